#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "Css/CssVocabulary.h"
#include "Html/NameTables.h"
#include "PageHarness.h"
#include "Translate/Translator.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Css = Oskeldar::Brevanta::Css;
namespace Names = Oskeldar::Brevanta::Html::ElementNames;
using Css::CssValue;
using TranslateTesting::PageHarness;

namespace {

// One page whose divs carry the given declaration texts, after the pre-pass.
struct ResolvePage {
    explicit ResolvePage(std::vector<std::string> styles, std::string_view extra = {}, QU::Viewport vp = {})
        : h(Html(styles.size(), extra)), block(1 << 20) {
        divs = h.All(Names::kDiv);
        for (std::size_t i = 0; i < styles.size(); ++i) h.Style(divs[i], styles[i]);
        h.Build();
        viewport = vp;
        t = std::make_unique<QU::Translator>(h.page, viewport, QU::DefaultOptions(), std::span<const QU::FontFaceEntry>{},
                                             out, block.data(), block.size(), nullptr);
        EXPECT_TRUE(t->BuildElements());
    }
    static std::string Html(std::size_t n, std::string_view extra) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "<div>d</div>";
        return s + std::string(extra);
    }
    std::uint32_t E(std::uint32_t row) const {
        const std::uint32_t e = PageHarness::ElementOf(*t, row);
        return e == QU::kNoIndex ? 0 : e;
    }
    std::uint32_t Div(std::size_t i) const { return E(divs[i]); }
    CssValue V(std::size_t i, const char* property) const { return t->Value(Div(i), QU::PropertyId(property)); }

    PageHarness h;
    std::vector<std::uint32_t> divs;
    std::vector<std::byte> block;
    QU::Viewport viewport;
    QU::TranslationOutput out;
    std::unique_ptr<QU::Translator> t;
};

TEST(ValueResolution, LengthsFromCssText) {
    struct Case {
        const char* css;
        double font;
        bool ok;
        double px, fraction;
    } cases[] = {
        {"width: 2em", 20, true, 40, 0},
        {"width: 50vmin", 16, true, 360, 0},
        {"width: 50vmax", 16, true, 640, 0},
        {"width: 10dvh", 16, true, 72, 0},
        {"width: 3rlh", 20, true, 57.6, 0},
        {"width: 2rem", 20, true, 32, 0},
        // The face's x and cap heights (Times New Roman's stand-in: 940 and 1341 of 2048).
        {"width: 1ex", 16, true, 16 * 940 / 2048.0, 0},
        {"width: 2cap", 16, true, 32 * 1341 / 2048.0, 0},
        {"width: 2ic", 20, true, 40, 0},  // no face here has U+6C34: 1em
        {"width: 2rex", 20, true, 32 * 940 / 2048.0, 0},
        {"width: 1rcap", 20, true, 16 * 1341 / 2048.0, 0},
        {"width: 1ric", 20, true, 16, 0},
        // Without a query container the viewport stands in.
        {"width: 1cqw", 16, true, 12.8, 0},
        {"width: 10cqb", 16, true, 72, 0},
        {"width: 10cqmin", 16, true, 72, 0},
        {"width: 10cqmax", 16, true, 128, 0},
        {"width: calc(50% + 10px)", 16, true, 10, 0.5},
        {"width: min(10px, 2em)", 16, true, 10, 0},
        {"width: max(10px, 2em)", 16, true, 32, 0},
        {"width: clamp(10px, 50px, 30px)", 16, true, 30, 0},
        {"width: min(10%, 20px)", 16, false, 0, 0},
        {"width: 25%", 16, true, 0, 0.25},
        {"width: auto", 16, false, 0, 0},
    };
    std::vector<std::string> styles;
    for (const Case& c : cases) styles.push_back(c.css);
    ResolvePage p(styles, {}, [] { QU::Viewport v; v.width = 1280; v.height = 720; v.font_size = 16; return v; }());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        p.t->_fontSize[p.Div(i)] = c.font;
        QU::Length acc;
        const bool ok = p.t->ResolveLengthPct(p.Div(i), p.V(i, "width"), acc);
        EXPECT_EQ(ok, c.ok) << c.css;
        if (!c.ok) continue;
        EXPECT_NEAR(acc.px, c.px, 1e-9) << c.css;
        EXPECT_NEAR(acc.fraction, c.fraction, 1e-12) << c.css;
        EXPECT_EQ(acc.kind, 2) << c.css;
    }
    // A basis lets percentages inside math functions resolve.
    const auto r = QU::EvalLength(*p.h.page.memory.styleContext, p.V(20, "width"), p.t->ContextOf(p.Div(20)), {400, true});
    EXPECT_TRUE(r.ok);
    EXPECT_DOUBLE_EQ(r.px, 20);
}

TEST(ValueResolution, SnapEdgesAndLimits) {
    EXPECT_EQ(QU::SnapToSixtyFourth(0.33333333 * 300, 300), 100.0);
    EXPECT_EQ(QU::SnapToSixtyFourth(-0.33333333 * 300, 300), -100.0);
    EXPECT_EQ(QU::SnapToSixtyFourth(10.01, 0), 10.0);
    ResolvePage p({"width: 1px"});
    const std::uint32_t e = p.Div(0);
    p.t->_borders[e] = {1, 2, 3, 4};
    p.t->_paddings[e].v[0] = QU::Length{2, 0, 0.1};
    p.t->_paddings[e].v[2] = QU::Length{2, 5, 0};
    EXPECT_TRUE(std::isnan(p.t->EdgeExtras(e, false, NAN)));
    EXPECT_DOUBLE_EQ(p.t->EdgeExtras(e, false, 200), 1 + 3 + 20 + 5);
    EXPECT_TRUE(std::isnan(p.t->EdgeExtras(e, true, 200)));  // vertical paddings are none
    p.t->_minMax[e].v[0] = QU::Length{2, 50, 0};
    p.t->_minMax[e].v[1] = QU::Length{2, 0, 0.5};
    const QU::Limits known = p.t->MinMaxLimits(e, 0, 400, 10);
    EXPECT_DOUBLE_EQ(known.min, 40);
    EXPECT_DOUBLE_EQ(known.max, 190);
    const QU::Limits unknown = p.t->MinMaxLimits(e, 0, NAN, 10);
    EXPECT_TRUE(std::isinf(unknown.max));
}

TEST(ValueResolution, PositionsAndShadowLengths) {
    ResolvePage p({"width: 1px"});
    auto& styles = *p.h.page.memory.styleContext;
    auto keyword = [](const char* name) { return CssValue::Keyword(*Css::CssKeywords::Find(name)); };
    auto list = [&](std::initializer_list<CssValue> items) {
        const std::uint32_t first = styles._listValues.count;
        for (const CssValue& v : items) EXPECT_TRUE(styles._listValues.Append(v));
        return CssValue::List(std::uint16_t(items.size()), first);
    };
    const std::uint32_t e = p.Div(0);
    const std::uint16_t pos = QU::PropertyId("object-position");
    struct Pos {
        CssValue v;
        const char* want;
    } positions[] = {
        {list({keyword("right"), CssValue::Length(1, 10 * 64)}), "100%-10px"},
        {keyword("center"), "50%"},
        {keyword("left"), "0"},
        {keyword("bottom"), "100%"},
        {list({keyword("left"), CssValue::Percentage(250000)}), "25%"},
        {CssValue::Length(1, 7 * 64), "7px"},
    };
    for (const Pos& c : positions) {
        QU::ScratchText s(&p.t->_arena);
        EXPECT_TRUE(p.t->AppendPosition(e, pos, c.v, s));
        EXPECT_EQ(std::string(s), c.want);
    }
    QU::ScratchText bad(&p.t->_arena);
    EXPECT_FALSE(p.t->AppendPosition(e, pos, CssValue::Length(45, 10000), bad));  // fr is no length

    const std::uint16_t shadow = QU::PropertyId("box-shadow");
    auto px = [](int v) { return CssValue::Length(1, v * 64); };
    struct Shadow {
        std::vector<CssValue> lengths;
        const char* want;
    } shadows[] = {
        {{px(2), px(3), px(0), px(0)}, "2px 3px"},
        {{px(0), px(0), px(4)}, "0 0 4px"},
        {{CssValue::Length(3, 10000), px(0)}, "16px 0"},
    };
    for (const Shadow& c : shadows) {
        QU::ScratchText s(&p.t->_arena);
        EXPECT_TRUE(p.t->AppendShadowLengths(e, shadow, c.lengths, s));
        EXPECT_EQ(std::string(s), c.want);
    }
    ASSERT_EQ(p.out.approximations.size(), 1u);  // only the em length
    EXPECT_EQ(p.out.approximations[0].property, shadow);
    EXPECT_EQ(p.out.approximations[0].value, "1em");
    EXPECT_DOUBLE_EQ(p.out.approximations[0].px, 16);
}

TEST(Reports, OncePerPropertyAndValueWithTheRecordFields) {
    ResolvePage p({"width: 3em", "width: 3em", "width: 4px"});
    const std::uint16_t width = QU::PropertyId("width"), height = QU::PropertyId("height");
    const CssValue v = p.V(0, "width");
    p.t->ReportUnsupportedValue(p.Div(0), width, v);
    p.t->ReportUnsupportedValue(p.Div(1), width, v);
    p.t->ReportUnsupportedValue(p.Div(1), height, v);
    ASSERT_EQ(p.out.untranslated.size(), 2u);
    const auto& u = p.out.untranslated[0];
    EXPECT_EQ(u.source, 3);
    EXPECT_EQ(u.code, 1);
    EXPECT_EQ(u.node, std::int32_t(p.h.page.nodes.node[p.divs[0]]));
    EXPECT_EQ(u.sheet, -1);
    EXPECT_EQ(u.index, -1);
    EXPECT_EQ(u.property, width);
    EXPECT_EQ(u.detail, 0);
    EXPECT_EQ(u.value, v);
    EXPECT_EQ(p.out.untranslated[1].property, height);

    // Values that differ only in the highest bits of their record stay apart.
    CssValue high = CssValue::Length(1, 64);
    high.b = 0x80000000u;
    p.t->ReportUnsupportedValue(p.Div(0), width, CssValue::Length(1, 64));
    p.t->ReportUnsupportedValue(p.Div(0), width, high);
    EXPECT_EQ(p.out.untranslated.size(), 4u);

    p.t->ReportUnsupported(p.Div(2), width);  // not deduplicated
    p.t->ReportUnsupported(p.Div(2), width);
    EXPECT_EQ(p.out.untranslated.size(), 6u);
    EXPECT_EQ(p.out.untranslated[5].code, 5);
    EXPECT_EQ(p.out.untranslated[5].value, p.V(2, "width"));
    p.t->ReportOnce(p.Div(2), width, true);
    p.t->ReportOnce(p.Div(2), width, true);
    p.t->ReportOnce(p.Div(1), width, false);
    EXPECT_EQ(p.out.untranslated.size(), 7u);
    EXPECT_EQ(p.t->ReportWithDetail(p.Div(2), width, v, 42), 42);
    EXPECT_EQ(p.out.untranslated.back().code, 11);
    EXPECT_EQ(p.out.untranslated.back().index, 42);

    // The approximation note: the element's name and the value's CSS text.
    const QU::ResolvedPct r = p.t->ResolveLengthPctNoted(p.Div(0), width, v);
    EXPECT_TRUE(r.ok);
    EXPECT_DOUBLE_EQ(r.px, 48);
    p.t->ResolveLengthPctNoted(p.Div(1), width, v);  // same value: no second note
    p.t->ResolveLengthPctNoted(p.Div(2), width, p.V(2, "width"));  // px: no note
    ASSERT_EQ(p.out.approximations.size(), 1u);
    EXPECT_EQ(p.out.approximations[0].element, "div#" + std::to_string(p.h.page.nodes.treeOrder[p.divs[0]]));
    EXPECT_EQ(p.out.approximations[0].value, "3em");
    EXPECT_DOUBLE_EQ(p.out.approximations[0].px, 48);
}

TEST(Names, PrefixesOfEveryKindOfNode) {
    ResolvePage p({"width: 1px"}, "<svg><circle></circle></svg><x-thing>t</x-thing>");
    PageHarness& h = p.h;
    (void)h;
    // Generated rows need a second page: Generate must run before Build.
    PageHarness g("<div>d</div><input>");
    const std::uint32_t div = g.Find(Names::kDiv);
    g.Generate(div, 1, "b");
    g.Generate(div, 2, "a");
    g.Generate(g.Find(52), 3, "p");
    g.Build();
    std::vector<std::byte> block(1 << 20);
    QU::TranslationOutput out;
    QU::Viewport vp;
    QU::Translator t(g.page, vp, QU::DefaultOptions(), {}, out, block.data(), block.size(), nullptr);
    ASSERT_TRUE(t.BuildElements());
    std::multiset<std::string> generated;
    for (std::uint32_t e = 0; e < t.Count(); ++e)
        if (g.page.nodes.pseudo[t._node[e]]) generated.insert(std::string(t.NamePrefix(e)));
    EXPECT_EQ(generated, (std::multiset<std::string>{"before", "before-text", "after", "after-text", "placeholder",
                                                     "placeholder"}));

    std::set<std::string> prefixes;
    for (std::uint32_t e = 0; e < p.t->Count(); ++e) prefixes.insert(std::string(p.t->NamePrefix(e)));
    for (const char* want : {"div", "svg", "circle", "x-thing", "text", "body"})
        EXPECT_TRUE(prefixes.count(want)) << want;
    const std::uint32_t e = p.Div(0);
    EXPECT_EQ(p.t->NodeName(e), "div#" + std::to_string(p.h.page.nodes.treeOrder[p.divs[0]]));
}

TEST(Predicates, InlineContentEdgesAndRecursion) {
    ResolvePage p({"width: 1px"}, "<span>   </span><span>\n</span><span></span><span>x</span>");
    const auto spans = p.h.All(*Names::Lookup(1, "span"));
    ASSERT_EQ(spans.size(), 4u);
    QU::Translator& t = *p.t;
    for (std::uint32_t row : spans) t._boxClass[p.E(row)] = 2;
    for (std::uint32_t e = 0; e < t.Count(); ++e)
        if (t.Namespace(e) == 0) t._boxClass[e] = 4;
    struct Case {
        std::size_t span;
        std::uint8_t ws;
        bool want;
    } cases[] = {{0, 0, false}, {0, 3, true}, {0, 2, true}, {1, 0, false}, {1, 4, true}, {2, 0, false}, {3, 0, true}};
    for (const Case& c : cases) {
        const std::uint32_t e = p.E(spans[c.span]);
        t._textStyle[e].whiteSpace = c.ws;
        EXPECT_EQ(t.HasVisibleInlineContent(e, 0), c.want) << c.span << " ws " << int(c.ws);
        t._textStyle[e].whiteSpace = 0;
    }
    const std::uint32_t empty = p.E(spans[2]);
    t._paddings[empty].v[0] = QU::Length{2, 1, 0};
    EXPECT_TRUE(t.HasVisibleInlineContent(empty, 0));
    EXPECT_TRUE(t.HasInlineEdges(empty));
    t._paddings[empty].v[0] = QU::Length{2, 0, 0};
    t._margins[empty].v[0] = QU::Length{1, 0, 0};  // auto is no edge
    EXPECT_FALSE(t.HasInlineEdges(empty));
    t._borders[empty][3] = NAN;
    EXPECT_TRUE(t.HasInlineEdges(empty));
    t._borders[empty][3] = 0;
    t._position[p.E(spans[3])] = 3;
    EXPECT_FALSE(t.HasVisibleInlineContent(p.E(spans[3]), 0));  // absolute boxes are not inline content
}

TEST(Predicates, HasInlineContentStopsAtDepthSixtyFive) {
    for (int depth : {60, 70}) {
        std::string html;
        for (int i = 0; i < depth; ++i) html += "<span>";
        PageHarness h(html);
        h.Build();
        std::vector<std::byte> block(1 << 20);
        QU::TranslationOutput out;
        QU::Viewport vp;
        QU::Translator t(h.page, vp, QU::DefaultOptions(), {}, out, block.data(), block.size(), nullptr);
        ASSERT_TRUE(t.BuildElements());
        std::uint32_t first = QU::kNoIndex;
        for (std::uint32_t e = 0; e < t.Count(); ++e) {
            if (t.IsHtml(e, *Names::Lookup(1, "span"))) {
                t._boxClass[e] = 0;
                if (first == QU::kNoIndex) first = e;
            }
        }
        ASSERT_NE(first, QU::kNoIndex);
        EXPECT_EQ(t.HasInlineContent(first, 0), depth > 65) << depth;
    }
}

TEST(Predicates, ContainmentStretchAndValues) {
    ResolvePage p({"contain: strict", "contain: size layout", "contain: style", "display: flex; align-items: stretch",
            "display: grid", "flex-direction: column-reverse", "border-top-left-radius: 0; border-bottom-left-radius: 3px",
            "content: url(a.png)"},
           "<img><video></video>");
    QU::Translator& t = *p.t;
    EXPECT_EQ(t.Containment(p.Div(0)), 14u);
    EXPECT_EQ(t.Containment(p.Div(1)), 6u);
    EXPECT_EQ(t.Containment(p.Div(2)), 0u);
    EXPECT_TRUE(t.IsColumnFlex(p.Div(5)));
    EXPECT_FALSE(t.IsColumnFlex(p.Div(3)));
    EXPECT_TRUE(t.HasRoundedCorners(p.Div(6)));
    EXPECT_FALSE(t.HasRoundedCorners(p.Div(0)));
    EXPECT_TRUE(t.ContentHasUrl(p.Div(7)));
    EXPECT_FALSE(t.ContentHasUrl(p.Div(0)));

    // A flex row item: align-self auto under align-items stretch.
    const std::uint32_t flex = p.Div(3), grid = p.Div(4);
    const std::uint32_t item = t.Children(flex)[0], gridItem = t.Children(grid)[0];
    t._innerLayout[flex] = 1;
    t._innerLayout[grid] = 2;
    EXPECT_TRUE(t.StretchesInAxis(item, 1));
    EXPECT_FALSE(t.StretchesInAxis(item, 0));
    t._margins[item].v[1].kind = 1;  // auto top margin
    EXPECT_FALSE(t.StretchesInAxis(item, 1));
    // A grid item whose justify-self is legacy stretches horizontally.
    const std::uint16_t js = QU::PropertyId("justify-self");
    const auto& map = *t._slotMap;
    t._values[t._valueBase[gridItem][map.Group(js) - 1] + map.Slot(js)] = CssValue::Keyword(*Css::CssKeywords::Find("legacy"));
    EXPECT_TRUE(t.StretchesInAxis(gridItem, 0));
    t._position[gridItem] = 3;
    EXPECT_FALSE(t.StretchesInAxis(gridItem, 0));

    const std::uint32_t img = p.E(p.h.Find(Names::kImg)), video = p.E(p.h.Find(110));
    EXPECT_FALSE(t.IsReplacedMedia(img));
    t._innerLayout[img] = 3;
    EXPECT_TRUE(t.IsReplacedMedia(img));
    EXPECT_FALSE(t.IsReplacedMedia(video));
    t._imageRow[video] = 0;
    EXPECT_TRUE(t.IsReplacedMedia(video));
}

}  // namespace

namespace {

TEST(ValueResolution, InheritSourceStopsAtAnOwnValue) {
    PageHarness h("<div><p><b>x</b></p></div>");
    h.Style(h.Find(Names::kDiv), "color: red");
    h.Style(h.Find(Names::kP), "color: red");
    h.Style(h.Find(*Names::Lookup(1, "b")), "color: blue");
    h.Build();
    std::vector<std::byte> block(1 << 20);
    QU::TranslationOutput out;
    QU::Viewport vp;
    QU::Translator t(h.page, vp, QU::DefaultOptions(), {}, out, block.data(), block.size(), nullptr);
    ASSERT_TRUE(t.BuildElements());
    const std::uint16_t color = QU::PropertyId("color");
    const std::uint32_t div = PageHarness::ElementOf(t, h.Find(Names::kDiv)), p = PageHarness::ElementOf(t, h.Find(Names::kP)),
                        b = PageHarness::ElementOf(t, h.Find(*Names::Lookup(1, "b")));
    // The harness's rows are all own values: an own value equal to the parent's is the
    // element's own (the climb through inherited values is tested through the cascade).
    EXPECT_EQ(t.InheritSource(p, color), p);
    EXPECT_EQ(t.InheritSource(b, color), b);
    EXPECT_EQ(t.InheritSource(0, color), 0u);  // the root has no parent
    // Text takes everything from its element.
    const std::uint32_t x = b + 1;
    ASSERT_EQ(t.Namespace(x), 0);
    EXPECT_EQ(t.InheritSource(x, color), b);
    EXPECT_EQ(t.InheritSource(div, color), div);
}

}  // namespace
