#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "CascadeHarness.h"
#include "Cascade/Rows.h"
#include "Css/CssProperties.h"

using namespace CascadeHarness;

namespace {

uint16_t Id(const char* name) { return *CssProperties::Find(name); }
CssValue Px(double px) { return CssValue::Length(1, int32_t(std::lround(px * 64))); }
CssValue Em(double em) { return CssValue::Length(3, int32_t(std::lround(em * 10000))); }
CssValue Kw(const char* name) { return CssValue::Keyword(*CssKeywords::Find(name)); }
CssValue Rgb(uint32_t r, uint32_t g, uint32_t b) { return CssValue::Color(r | g << 8 | b << 16 | 0xFFu << 24); }
const CssValue kAbsent = CssValue::Simple(CssValueKind::Initial);  // marks "not in the row"

// A root html element with a body, a div#x.c inside and a p.c inside the div.
struct Tree {
    int html, body, div, p;
};
Tree MakeTree(Document& d) {
    Tree t;
    t.html = d.Add(-1, "html");
    t.body = d.Add(t.html, "body");
    t.div = d.Add(t.body, "div", {"c"}, "x");
    t.p = d.Add(t.div, "p", {"c"});
    return t;
}

struct Case {
    const char* what;
    std::string userAgent;  // a user-agent origin sheet of the case's own
    std::string author;
    std::string style;      // the div's style attribute
    std::vector<PropertyValuePair> hints;  // the div's presentational hints
    char element;           // 'h' html, 'b' body, 'd' div, 'p' p
    const char* property;
    CssValue expected;      // kAbsent: the row holds no entry for the property
    bool builtInSheet = false;
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Harness h;
        const Tree t = MakeTree(h.doc);
        h.doc.elements[size_t(t.div)].style = c.style;
        h.doc.elements[size_t(t.div)].hints = c.hints;
        std::vector<Sheet> sheets;
        if (!c.userAgent.empty()) sheets.push_back({0, c.userAgent});
        sheets.push_back({1, c.author});
        ASSERT_TRUE(h.Prepare(sheets, c.builtInSheet)) << c.what;
        const PassResult r = h.Run(CascadeLimits::ForDocument(4));
        ASSERT_TRUE(r.ok) << c.what << ": " << r.table;
        const int e = c.element == 'h' ? t.html : c.element == 'b' ? t.body : c.element == 'd' ? t.div : t.p;
        const CssValue* v = h.memory.Output().FindCascaded(h.Entry(e), Id(c.property));
        if (c.expected == kAbsent) {
            EXPECT_EQ(v, nullptr) << c.what;
        } else {
            ASSERT_NE(v, nullptr) << c.what;
            EXPECT_TRUE(ValuesEqual(h.context, *v, c.expected))
                << c.what << ": kind " << int(v->kind) << " aux " << int(v->aux) << " a " << v->a << " b " << v->b;
        }
    }
}

}  // namespace

TEST(CascadeTest, PrecedenceOverHarnessDocuments) {
    const uint16_t width = Id("width");
    RunCases({
        {"the later of two equal declarations wins", "", "div { width: 1px } div { width: 2px }", "", {}, 'd', "width", Px(2)},
        {"specificity beats order", "", "#x { width: 1px } div { width: 2px }", "", {}, 'd', "width", Px(1)},
        {"style attribute beats any rule of its class", "", "@layer a { #x.c { width: 1px } } #x.c#x { width: 3px }",
         "width: 5px", {}, 'd', "width", Px(5)},
        {"an important rule beats a normal style attribute", "", "div { width: 1px !important }", "width: 5px", {}, 'd', "width", Px(1)},
        {"an important style attribute beats an important rule", "", "#x { width: 1px !important }", "width: 5px !important", {}, 'd', "width", Px(5)},
        {"normal: the later layer wins", "", "@layer a, b; @layer b { div { width: 2px } } @layer a { #x { width: 1px } }", "", {}, 'd', "width", Px(2)},
        {"important: the earlier layer wins", "", "@layer a, b; @layer a { div { width: 1px !important } } @layer b { #x { width: 2px !important } }", "", {}, 'd', "width", Px(1)},
        {"unlayered normal beats layered", "", "div { width: 3px } @layer a { #x#x { width: 1px } }", "", {}, 'd', "width", Px(3)},
        {"layered important beats unlayered important", "", "#x { width: 3px !important } @layer a { div { width: 1px !important } }", "", {}, 'd', "width", Px(1)},
        {"user-agent important beats author important", "div { width: 1px !important }", "#x { width: 2px !important }", "", {}, 'd', "width", Px(1)},
        {"author normal beats user-agent normal", "#x { width: 1px }", "div { width: 2px }", "", {}, 'd', "width", Px(2)},
        {"a hint loses to an author normal declaration", "", "div { width: 2px }", "", {{width, 0, Px(7)}}, 'd', "width", Px(2)},
        {"a hint beats the user-agent sheet", "#x { width: 1px }", "", "", {{width, 0, Px(7)}}, 'd', "width", Px(7)},
        {"a user-agent important beats a hint", "#x { width: 1px !important }", "", "", {{width, 0, Px(7)}}, 'd', "width", Px(1)},
    });
}

TEST(CascadeTest, LayerOrderPutsSublayersFirstAndUnlayeredLast) {
    Harness h;
    MakeTree(h.doc);
    ASSERT_TRUE(h.Prepare({{1, "@layer A, B, C; @layer B.x { p { width: 1px } }"}}, false));
    ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(4)).ok);
    const StyleContext& c = h.context;
    ASSERT_EQ(c._layers.count, 4u);
    std::map<std::string, uint32_t> order;
    for (uint32_t i = 0; i < 4; ++i) {
        std::string name(c.TextAt(c._layers[i].nameOffset, c._layers[i].nameLength));
        if (c._layers[i].parentLayer) name = std::string(c.TextAt(c._layers[c._layers[i].parentLayer - 1].nameOffset,
                                                                 c._layers[c._layers[i].parentLayer - 1].nameLength)) + "." + name;
        order[name] = h.memory.Output().layerOrder.items[i + 1];
    }
    EXPECT_EQ(order["A"], 0u);
    EXPECT_EQ(order["B.x"], 1u);
    EXPECT_EQ(order["B"], 2u);
    EXPECT_EQ(order["C"], 3u);
    EXPECT_EQ(h.memory.Output().layerOrder.items[0], 4u);
}

TEST(CascadeTest, AnimationSnapshot) {
    const std::string frames = "@keyframes k { from { width: 1px } to { width: 2px } } ";
    auto anim = [&](const std::string& more) { return frames + "div { animation-name: k; animation-duration: 1s; " + more + " }"; };
    RunCases({
        {"forwards shows the 100% block", "", anim("animation-fill-mode: forwards"), "", {}, 'd', "width", Px(2)},
        {"reverse shows the 0% block", "", anim("animation-fill-mode: forwards; animation-direction: reverse"), "", {}, 'd', "width", Px(1)},
        {"two alternate iterations end at 0%", "", anim("animation-fill-mode: both; animation-iteration-count: 2; animation-direction: alternate"), "", {}, 'd', "width", Px(1)},
        {"without a forwards fill nothing changes", "", anim("animation-fill-mode: backwards"), "", {}, 'd', "width", kAbsent},
        {"an important declaration keeps its value", "", anim("animation-fill-mode: forwards") + " #x { width: 9px !important }", "", {}, 'd', "width", Px(9)},
        {"an animation beats a normal declaration", "", anim("animation-fill-mode: forwards") + " #x { width: 9px }", "", {}, 'd', "width", Px(2)},
        {"an infinite count shows nothing", "", anim("animation-fill-mode: forwards; animation-iteration-count: infinite"), "", {}, 'd', "width", kAbsent},
        {"a fractional count shows nothing", "", anim("animation-fill-mode: forwards; animation-iteration-count: 1.5"), "", {}, 'd', "width", kAbsent},
        {"a list of animations shows nothing", "", frames + "div { animation-name: k, k; animation-duration: 1s; animation-fill-mode: forwards }", "", {}, 'd', "width", kAbsent},
        {"paused with a negative delay, unfinished, shows nothing", "", anim("animation-fill-mode: forwards; animation-play-state: paused; animation-delay: -0.5s"), "", {}, 'd', "width", kAbsent},
        {"paused with a positive delay and backwards shows the first frame", "", anim("animation-fill-mode: backwards; animation-play-state: paused; animation-delay: 2s"), "", {}, 'd', "width", Px(1)},
        {"the later of two keyframes rules of one name is used", "", anim("animation-fill-mode: forwards") + " @keyframes k { to { width: 5px } }", "", {}, 'd', "width", Px(5)},
        {"names compare byte for byte", "", "@keyframes K { to { width: 5px } } div { animation-name: k; animation-duration: 1s; animation-fill-mode: forwards }", "", {}, 'd', "width", kAbsent},
    });
}

TEST(CascadeTest, AnimationFrameChooser) {
    struct F {
        float iterations;
        int32_t delay;
        const char* direction;
        const char* fill;
        bool paused;
        int offset;  // -1: not applied
    };
    const F cases[] = {
        {1, 0, "normal", "forwards", false, 65535}, {1, 0, "reverse", "both", false, 0},
        {2, 0, "alternate", "forwards", false, 0},  {2, 0, "alternate-reverse", "forwards", false, 65535},
        {3, 0, "alternate", "forwards", false, 65535}, {0, 0, "reverse", "forwards", false, 65535},
        {1, 0, "normal", "none", false, -1},        {-1, 0, "normal", "forwards", false, -1},
        {NAN, 0, "normal", "forwards", false, -1},  {1, 500, "normal", "backwards", true, 0},
        {1, 500, "reverse", "both", true, 65535},   {1, 500, "normal", "forwards", true, -1},
        {1, 0, "normal", "none", true, 0},          {1, -2000, "normal", "forwards", true, 65535},
        {1, -2000, "normal", "none", true, -1},
    };
    for (const F& f : cases) {
        const AnimationTiming t{1000, f.delay, f.iterations, *CssKeywords::Find(f.direction), *CssKeywords::Find(f.fill),
                                uint8_t(f.paused)};
        const AnimationFrame r = ChooseAnimationFrame(t);
        EXPECT_EQ(r.apply ? int(r.offset) : -1, f.offset) << f.iterations << " " << f.delay << " " << f.direction << " " << f.fill;
    }
}
