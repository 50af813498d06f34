// Gradient backgrounds behind element lines: which layers go below and above the url
// layer, the bg keys written only when they differ from the engine's defaults, and the
// gradient text byte for byte, with interpolated gradients approximated by sRGB stops
// from the CSS engine's ramps. Every document parses, and the parsed paint record holds
// the layers and stops written.
#include <cmath>

#include "Css/Color.h"
#include "Css/GradientRamp.h"
#include "ElementLinePage.h"

using namespace TranslateTesting;

namespace {

constexpr const char* kBox = "position: relative; width: 200px; height: 100px; ";

void AddBackgroundRow(PageHarness& h, std::uint32_t row) {
    h.AddImage(row, {.kind = 1, .format = 1, .url = "https://example.test/a.png", .width = 64, .height = 32, .aspect = 2.0});
}

Page::Setup Background(const char* tag) {
    return [tag](PageHarness& h) { AddBackgroundRow(h, h.All(Id(tag)).at(0)); };
}

const QU::ExtraAttrRange* RunOf(const Page& p, std::uint32_t e) {
    for (const auto& r : p.t->_extraAttrRanges)
        if (r.element == e) return &r;
    return nullptr;
}

std::string_view Lower(const Page& p, const QU::ExtraAttrRange& r) {
    return std::string_view(p.t->_scratchText[1]).substr(r.start, r.split - r.start);
}
std::string_view Upper(const Page& p, const QU::ExtraAttrRange& r) {
    return std::string_view(p.t->_scratchText[1]).substr(r.split, r.end - r.split);
}

// The value of `key` in a line's keys, unquoted; empty when the key is absent.
std::string KeyValue(const std::string& keys, const std::string& key) {
    const std::size_t at = (" " + keys).find(" " + key + "=");
    if (at == std::string::npos) return {};
    std::size_t b = at + key.size() + 1;
    if (b < keys.size() && keys[b] == '"') {
        std::string out;
        for (++b; b < keys.size() && keys[b] != '"'; ++b) out.push_back(keys[b] == '\\' ? keys[++b] : keys[b]);
        return out;
    }
    return keys.substr(b, keys.find(' ', b) - b);
}

int ImageReports(const Page& p) { return p.Reports("background-image") - p.Reports("background-image", 0); }

// The stops of a parsed layer.
std::vector<Ui::UiPaintStop> StopsOf(const Ui::UiDocDecl& d, std::size_t layer) {
    std::vector<Ui::UiPaintStop> out;
    if (!d.paint || layer >= d.paint->layers.size()) return out;
    const auto& l = d.paint->layers[layer];
    for (std::uint32_t i = 0; i < l.stop_count; ++i) out.push_back(d.paint->stops.at(l.first_stop + i));
    return out;
}

}  // namespace

TEST(BackgroundLayers, GradientsByteForByte) {
    struct Case {
        const char* image;
        const char* bg;
    } cases[] = {
        {"linear-gradient(red, blue)", "linear-gradient(#ff0000, #0000ff)"},
        {"linear-gradient(to right, red 10%, blue)", "linear-gradient(90deg, #ff0000 10%, #0000ff)"},
        {"linear-gradient(red)", "linear-gradient(#ff0000, #ff0000)"},
        {"linear-gradient(to top right, red, blue)", "linear-gradient(to top right, #ff0000, #0000ff)"},
        {"linear-gradient(45deg, red, 50%, blue)", "linear-gradient(45deg, #ff0000, 50%, #0000ff)"},
        {"linear-gradient(red 50%, blue 10%)", "linear-gradient(#ff0000 50%, #0000ff 10%)"},
        {"linear-gradient(red 10px, blue calc(50% + 4px))", "linear-gradient(#ff0000 10px, #0000ff 50%+4px)"},
        {"linear-gradient(in srgb, red, blue)", "linear-gradient(#ff0000, #0000ff)"},
        {"linear-gradient(rgba(255, 0, 0, 0.5), currentcolor)", "linear-gradient(#ff000080, #008000)"},
        {"-webkit-linear-gradient(left, red, blue)", "linear-gradient(90deg, #ff0000, #0000ff)"},
        {"repeating-linear-gradient(red 0, blue 10px)", "repeating-linear-gradient(#ff0000 0, #0000ff 10px)"},
        {"radial-gradient(circle, red, blue)", "radial-gradient(circle, #ff0000, #0000ff)"},
        {"radial-gradient(closest-side at 0 0, red, blue)", "radial-gradient(closest-side at 0 0, #ff0000, #0000ff)"},
        {"radial-gradient(red, blue)", "radial-gradient(#ff0000, #0000ff)"},
        {"radial-gradient(circle 10px at 25% 75%, red, blue)", "radial-gradient(circle 10px at 25% 75%, #ff0000, #0000ff)"},
        {"radial-gradient(10px 20% at right 5px top 0, red, blue)",
         "radial-gradient(10px 20% at 100%-5px 0, #ff0000, #0000ff)"},
        {"repeating-radial-gradient(farthest-side, red, blue 20px)",
         "repeating-radial-gradient(farthest-side, #ff0000, #0000ff 20px)"},
        {"conic-gradient(red, blue 90deg)", "conic-gradient(#ff0000, #0000ff 90deg)"},
        {"conic-gradient(from 45deg at 10px 20px, red, blue)", "conic-gradient(from 45deg at 10px 20px, #ff0000, #0000ff)"},
        {"conic-gradient(red 0, 25%, blue)", "conic-gradient(#ff0000 0deg, 25%, #0000ff)"},
        // no interpolation room: the clamped end stop meets the start
        {"linear-gradient(in oklch, red 50%, blue 10%)", "linear-gradient(#ff0000 50%, #0000ff 50%)"},
        {"linear-gradient(in oklch, green)", "linear-gradient(#008000, #008000)"},
    };
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kBox) + "color: green; background-image: " + c.image}});
        const std::string keys = p.Keys("div");
        EXPECT_EQ(KeyValue(keys, "bg"), c.bg) << c.image << ": " << keys;
        EXPECT_EQ(ImageReports(p), 0) << c.image;
        const Ui::UiDocDecl& d = p.Decl("div");
        ASSERT_TRUE(d.paint) << keys;
        ASSERT_EQ(d.paint->layers.size(), 1u) << c.image;
        EXPECT_GE(d.paint->layers[0].stop_count, 2u) << c.image;
    }
}

TEST(BackgroundLayers, ParsedLayerHoldsThePreludeAndStops) {
    Page p("<div></div>", {{"div", std::string(kBox) + "background-image: radial-gradient(circle 10px at 25% 75%, "
                                                       "red 10%, 40%, blue)"}});
    const Ui::UiDocDecl& d = p.Decl("div");
    ASSERT_TRUE(d.paint);
    const Ui::UiPaintLayer& l = d.paint->layers.at(0);
    EXPECT_EQ(l.kind, 1);
    EXPECT_EQ(l.shape, 1);
    EXPECT_EQ(l.extent, 4);
    EXPECT_FLOAT_EQ(l.rx.px, 10);
    EXPECT_FLOAT_EQ(l.cx.pct, 25);
    EXPECT_FLOAT_EQ(l.cy.pct, 75);
    const auto stops = StopsOf(d, 0);
    ASSERT_EQ(stops.size(), 3u);
    EXPECT_EQ(stops[0].colour, 0xFF0000FFu);
    EXPECT_EQ(stops[0].kind, 2);
    EXPECT_FLOAT_EQ(stops[0].position.pct, 10);
    EXPECT_EQ(stops[1].kind, 3);  // the hint
    EXPECT_FLOAT_EQ(stops[1].position.pct, 40);
    EXPECT_EQ(stops[2].colour, 0xFFFF0000u);
    EXPECT_EQ(stops[2].kind, 0);

    Page q("<div></div>", {{"div", std::string(kBox) + "background-image: linear-gradient(to right, red, blue)"}});
    const Ui::UiPaintLayer& ql = q.Decl("div").paint->layers.at(0);
    EXPECT_EQ(ql.kind, 0);
    EXPECT_FLOAT_EQ(ql.angle, 90);
    EXPECT_EQ(ql.sides, 0);
}

// In another colour space the segments become sRGB stops in increasing position whose
// colours are the mix at that position.
TEST(BackgroundLayers, InterpolatedGradientsBecomeSrgbStops) {
    namespace Css = Oskeldar::Brevanta::Css;
    struct Case {
        const char* image;
        std::uint8_t space, hue;
        double exponent;  // of the first segment
        std::size_t colours;
    } cases[] = {
        {"linear-gradient(in oklch, red, blue)", Css::kOklch, Css::kHueShorter, 1, 2},
        {"linear-gradient(in hsl longer hue, red, blue)", Css::kHsl, Css::kHueLonger, 1, 2},
        {"linear-gradient(in oklab, red, 25%, blue)", Css::kOklab, Css::kHueShorter, std::log(0.5) / std::log(0.25), 2},
        {"linear-gradient(in hsl longer hue, red, lime, blue)", Css::kHsl, Css::kHueLonger, 1, 3},
    };
    const std::uint32_t colours[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kBox) + "background-image: " + c.image}});
        const auto stops = StopsOf(p.Decl("div"), 0);
        ASSERT_GT(stops.size(), 2 * c.colours) << c.image << ": " << p.Keys("div");
        const double segment = 100.0 / double(c.colours - 1);
        std::vector<std::size_t> perSegment(c.colours - 1, 0);
        float last = -1;
        for (const auto& s : stops) {
            ASSERT_EQ(s.kind, 2) << c.image;  // every stop is positioned, no hint is left
            EXPECT_EQ(s.position.px, 0);
            EXPECT_GE(s.position.pct, last) << c.image;
            last = s.position.pct;
            const std::size_t k = std::min(std::size_t(s.position.pct / segment), c.colours - 2);
            const double t = (s.position.pct - double(k) * segment) / segment;
            if (t <= 0 || t >= 1) continue;
            ++perSegment[k];
            const double mixAt = std::pow(t, k == 0 ? c.exponent : 1);
            const Css::CssColor a = Css::UnpackRgba(c.colours == 2 ? colours[0] : colours[k]);
            const Css::CssColor b = Css::UnpackRgba(c.colours == 2 ? colours[2] : colours[k + 1]);
            EXPECT_EQ(s.colour, Css::PackRgba(Css::InterpolateForGradient(a, b, c.space, c.hue, mixAt)))
                << c.image << " at " << s.position.pct;
        }
        for (std::size_t n : perSegment) {
            EXPECT_GT(n, 0u) << c.image;
            EXPECT_LE(n, 512 / (c.colours - 1)) << c.image;  // the budget is shared by the segments
        }
        EXPECT_FLOAT_EQ(stops.front().position.pct, 0);
        EXPECT_FLOAT_EQ(stops.back().position.pct, 100);
        EXPECT_EQ(stops.front().colour, colours[0]);
        EXPECT_EQ(stops.back().colour, colours[2]);
    }
    // the budget of 512 samples is shared: 33 stops give each segment at most 16
    std::string many = "linear-gradient(in oklch longer hue";
    for (int i = 0; i < 33; ++i) many += i % 2 ? ", blue" : ", red";
    Page m("<div></div>", {{"div", std::string(kBox) + "background-image: " + many + ")"}});
    const auto stops = StopsOf(m.Decl("div"), 0);
    std::vector<std::size_t> perSegment(32, 0);
    for (const auto& s : stops) {
        const double at = s.position.pct / 100.0 * 32;
        const std::size_t k = std::min(std::size_t(at), std::size_t(31));
        if (at - double(k) > 1e-4 && at - double(k) < 1 - 1e-4) ++perSegment[k];
    }
    for (std::size_t n : perSegment) {
        EXPECT_GT(n, 4u);
        EXPECT_LE(n, 16u);
    }
    // a conic stop in degrees is a fraction of the turn on this path
    Page p("<div></div>", {{"div", std::string(kBox) + "background-image: conic-gradient(in oklab, red, blue 90deg)"}});
    const std::string bg = KeyValue(p.Keys("div"), "bg");
    EXPECT_EQ(bg.rfind(", #0000ff 25%)"), bg.size() - 14) << bg;
    EXPECT_EQ(bg.find("deg"), std::string::npos) << bg;
}

TEST(BackgroundLayers, SubKeysOnlyWhenTheyDifferFromTheDefaults) {
    struct Case {
        const char* style;
        std::vector<std::pair<const char*, const char*>> keys;  // key and value; absent keys must be missing
    } cases[] = {
        {"background-image: linear-gradient(red, blue)", {}},
        {"background: linear-gradient(red, blue)", {}},
        // per layer through the shorthand; one box keyword gives origin and clip
        {"background: linear-gradient(red, blue) no-repeat, linear-gradient(lime, white) repeat-x content-box",
         {{"bgrepeat", "no-repeat, repeat-x"}, {"bgorigin", "padding-box, content-box"}, {"bgclip", "border-box, content-box"}}},
        {"background-image: linear-gradient(red, blue); background-size: 10px 20%", {{"bgsize", "10px 20%"}}},
        {"background-image: linear-gradient(red, blue); background-position: right 10px top 0",
         {{"bgpos", "100%-10px 0"}}},
        {"background-image: linear-gradient(red, blue); background-repeat: no-repeat", {{"bgrepeat", "no-repeat"}}},
        {"background-image: linear-gradient(red, blue); background-origin: content-box", {{"bgorigin", "content-box"}}},
        {"background-image: linear-gradient(red, blue); background-clip: padding-box", {{"bgclip", "padding-box"}}},
    };
    const char* all[] = {"bgsize", "bgpos", "bgrepeat", "bgorigin", "bgclip"};
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kBox) + c.style}});
        const std::string keys = p.Keys("div");
        EXPECT_FALSE(KeyValue(keys, "bg").empty()) << c.style << ": " << keys;
        for (const char* k : all) {
            const char* want = nullptr;
            for (const auto& [key, value] : c.keys)
                if (std::string(key) == k) want = value;
            EXPECT_EQ(KeyValue(keys, k), want ? want : "") << c.style << " " << k << ": " << keys;
        }
        EXPECT_EQ(ImageReports(p), 0) << c.style;
    }
    // the parsed layers take the values written, layer by layer
    Page p("<div></div>", {{"div", std::string(kBox) + "background: linear-gradient(red, blue) no-repeat, "
                                                       "linear-gradient(lime, white) repeat-x content-box"}});
    const Ui::UiDocDecl& d = p.Decl("div");
    ASSERT_TRUE(d.paint);
    ASSERT_EQ(d.paint->layers.size(), 2u);
    EXPECT_EQ(d.paint->layers[0].repeat_x, 1);
    EXPECT_EQ(d.paint->layers[0].repeat_y, 1);
    EXPECT_EQ(d.paint->layers[1].repeat_x, 0);
    EXPECT_EQ(d.paint->layers[1].repeat_y, 1);
    EXPECT_EQ(d.paint->layers[0].origin, 1);
    EXPECT_EQ(d.paint->layers[1].origin, 2);
    EXPECT_EQ(d.paint->layers[1].clip, 2);
}

// The CSS engine takes background-size per layer only as one value for all, so the per-layer
// form is put into the element's values and the visual style collected again.
TEST(BackgroundLayers, SizesPerLayer) {
    namespace Css = Oskeldar::Brevanta::Css;
    const Page::Hook perLayer = [](Page& x) {
        Css::StyleContext& ctx = *x.h.page.memory.styleContext;
        auto& list = ctx._listValues;
        const std::uint32_t items = list.count;
        ASSERT_TRUE(list.Append(Css::CssValue::Keyword(QU::KeywordId("auto"))));
        ASSERT_TRUE(list.Append(Css::CssValue::Percentage(500000)));
        const std::uint32_t layers = list.count;
        ASSERT_TRUE(list.Append(Css::CssValue::List(1, items)));
        ASSERT_TRUE(list.Append(Css::CssValue::List(1, items + 1)));
        const std::uint32_t e = x.E("div");
        QU::Translator& t = *x.t;
        const std::uint16_t size = QU::PropertyId("background-size");
        t._values[t._valueBase[e][t._slotMap->Group(size) - 1] + t._slotMap->Slot(size)] = Css::CssValue::List(2, layers);
        t._scratchText[1].clear();
        t._extraAttrRanges.clear();
        t._flags[e] &= std::uint8_t(~0x20);
        t.CollectVisualStyle(e);
    };
    Page p("<div></div>", {{"div", std::string(kBox) + "background-image: linear-gradient(red, blue), "
                                                       "linear-gradient(lime, white)"}},
           perLayer);
    EXPECT_EQ(KeyValue(p.Keys("div"), "bgsize"), "auto, 50%") << p.Keys("div");
    EXPECT_TRUE(Has(p.Keys("div"), " bgsize=\"auto, 50%\""));
    const Ui::UiDocDecl& d = p.Decl("div");
    ASSERT_TRUE(d.paint);
    ASSERT_EQ(d.paint->layers.size(), 2u);
    EXPECT_EQ(d.paint->layers[0].width_auto, 1);
    EXPECT_EQ(d.paint->layers[1].width_auto, 0);
    EXPECT_FLOAT_EQ(d.paint->layers[1].width.pct, 50);
}

// The longhands' comma lists as the sheet gives them, one item a layer; a shorter list
// repeats from its start.
TEST(BackgroundLayers, LonghandListsPerLayer) {
    struct Case {
        const char* style;
        const char* key;
        const char* value;
    } cases[] = {
        {"background-size: 10px 20px, auto", "bgsize", "10px 20px, auto, 10px 20px"},
        {"background-repeat: no-repeat, repeat-x", "bgrepeat", "no-repeat, repeat-x, no-repeat"},
        {"background-position: right 4px top, 0 50%, center", "bgpos", "100%-4px 0, 0 50%, 50% 50%"},
        {"background: linear-gradient(red, blue) 0 0 / 40px 20px, linear-gradient(lime, white) center / 50%, "
         "linear-gradient(#eee, #ccc)", "bgsize", "40px 20px, 50%, auto"},
    };
    for (const Case& c : cases) {
        std::string style = std::string(kBox) + c.style;
        if (std::string_view(c.style).substr(0, 11) != "background:")
            style += "; background-image: linear-gradient(red, blue), linear-gradient(lime, white), linear-gradient(#eee, #ccc)";
        Page p("<div></div>", {{"div", style}});
        EXPECT_EQ(KeyValue(p.Keys("div"), c.key), c.value) << c.style << ": " << p.Keys("div");
        EXPECT_EQ(ImageReports(p), 0) << c.style;
        ASSERT_TRUE(p.Decl("div").paint) << c.style;
        EXPECT_EQ(p.Decl("div").paint->layers.size(), 3u) << c.style;
    }
}

TEST(BackgroundLayers, UrlLayerSplitsTheGradients) {
    Page p("<div></div>", {{"div", std::string(kBox) + "background-image: linear-gradient(red, blue), url(a.png), "
                                                       "linear-gradient(lime, white)"}},
           {}, Background("div"));
    const std::uint32_t e = p.E("div");
    const QU::ExtraAttrRange* r = RunOf(p, e);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Lower(p, *r), " bg=\"linear-gradient(#00ff00, #ffffff)\"");
    EXPECT_EQ(Upper(p, *r), " bg=\"linear-gradient(#ff0000, #0000ff)\"");
    // the element's own line carries the lower layer, the image line the upper one
    EXPECT_EQ(KeyValue(p.Keys("div"), "bg"), "linear-gradient(#00ff00, #ffffff)");
    const std::string image = "background#" + std::to_string(p.h.page.nodes.treeOrder[p.h.All(Id("div")).at(0)]);
    const Ui::UiDocDecl* upper = nullptr;
    for (const auto& d : p.parsed.declarations)
        if (d.name == image) upper = &d;
    ASSERT_NE(upper, nullptr) << p.out.text;
    ASSERT_TRUE(upper->paint);
    ASSERT_EQ(StopsOf(*upper, 0).size(), 2u);
    EXPECT_EQ(StopsOf(*upper, 0)[0].colour, 0xFF0000FFu);
    EXPECT_EQ(ImageReports(p), 0);

    // only gradients above the image: the run starts at its split
    Page q("<div></div>", {{"div", std::string(kBox) + "background-image: linear-gradient(red, blue), url(a.png)"}}, {},
           Background("div"));
    const QU::ExtraAttrRange* only = RunOf(q, q.E("div"));
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->start, only->split);
    EXPECT_EQ(Upper(q, *only), " bg=\"linear-gradient(#ff0000, #0000ff)\"");
    EXPECT_EQ(q.Reports("background-origin") + q.Reports("background-clip"), 0);
}

TEST(BackgroundLayers, UpperLayersTakeThePaddingBox) {
    struct Case {
        const char* style;
        std::vector<const char*> reported;
        bool written;
    } cases[] = {
        {"border: 2px solid black; background: linear-gradient(red, blue), url(a.png)", {"background-clip"}, true},
        {"border: 2px solid black; background: linear-gradient(red, blue) padding-box, url(a.png)", {}, true},
        {"padding: 4px; background: linear-gradient(red, blue) content-box padding-box, url(a.png)",
         {"background-origin"}, true},
        {"padding: 4px; background: linear-gradient(red, blue) padding-box content-box, url(a.png)",
         {"background-clip"}, true},
        {"padding: 4px; background: linear-gradient(red, blue), url(a.png)", {}, true},
        // the url layer reports the clip it cannot show; the gradient above it fails
        {"background-image: linear-gradient(red, blue), url(a.png); background-clip: text",
         {"background-image", "background-clip"}, false},
    };
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kBox) + c.style}}, {}, Background("div"));
        const QU::ExtraAttrRange* r = RunOf(p, p.E("div"));
        EXPECT_EQ(r != nullptr && !Upper(p, *r).empty(), c.written) << c.style;
        for (const char* w : {"background-image", "background-origin", "background-clip"}) {
            const bool want = std::find_if(c.reported.begin(), c.reported.end(),
                                           [&](const char* x) { return std::string(x) == w; }) != c.reported.end();
            EXPECT_EQ(p.Reports(w) - p.Reports(w, 0), want ? 1 : 0) << c.style << " " << w;
        }
        if (r) {
            EXPECT_EQ(Upper(p, *r).find("bgclip"), std::string_view::npos) << c.style;
            EXPECT_EQ(Upper(p, *r).find("bgorigin"), std::string_view::npos) << c.style;
        }
    }
}

TEST(BackgroundLayers, BackgroundsThatCannotBeWrittenAreReported) {
    struct Case {
        const char* html;
        const char* tag;
        const char* style;
    } cases[] = {
        {"<div></div>", "div", "background-image: linear-gradient(red, blue); background-clip: text"},
        {"<p><span>a</span></p>", "span", "display: inline; background-image: linear-gradient(red, blue); background-clip: text"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Page p(c.html, {{c.tag, std::string(i == 1 ? "" : kBox) + c.style}});
        EXPECT_EQ(p.out.text.find(" bg="), std::string::npos) << c.style << "\n" << p.out.text;
        EXPECT_EQ(ImageReports(p), 1) << c.style;
    }
    // a failed pass leaves the attribute text as it was: only the shadow stays
    Page p("<div></div>", {{"div", std::string(kBox) + "background-image: linear-gradient(red, blue); "
                                                       "background-clip: text; box-shadow: 1px 1px black"}});
    const QU::ExtraAttrRange* r = RunOf(p, p.E("div"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Lower(p, *r), " shadow=\"1px 1px\"");
    EXPECT_EQ(std::string_view(p.t->_scratchText[1]), " shadow=\"1px 1px\"");
}

// Two url layers are two image lines: the gradient above both rides on the top one's line,
// the one below both stays on the box.
TEST(BackgroundLayers, TwoUrlLayersKeepTheGradientsAboveAndBelow) {
    const Page::Setup rows = [](PageHarness& h) {
        AddBackgroundRow(h, h.All(Id("div")).at(0));
        AddBackgroundRow(h, h.All(Id("div")).at(0));
    };
    Page p("<div></div>", {{"div", std::string(kBox) + "background-image: linear-gradient(red, blue), url(a.png), "
                                                       "url(b.png), linear-gradient(lime, white)"}},
           {}, rows);
    EXPECT_EQ(KeyValue(p.Keys("div"), "bg"), "linear-gradient(#00ff00, #ffffff)");
    EXPECT_EQ(ImageReports(p), 0);
    const std::string number = std::to_string(p.h.page.nodes.treeOrder[p.h.All(Id("div")).at(0)]);
    const std::size_t top = p.out.text.find("image background#" + number + " ");
    const std::size_t lower = p.out.text.find("image background-2#" + number + " ");
    ASSERT_NE(top, std::string::npos) << p.out.text;
    ASSERT_NE(lower, std::string::npos) << p.out.text;
    EXPECT_LT(lower, top);
    EXPECT_NE(p.out.text.find("bg=\"linear-gradient(#ff0000, #0000ff)\"", top), std::string::npos) << p.out.text;
    ASSERT_TRUE(p.Decl("div").paint);
    EXPECT_EQ(p.Decl("div").paint->layers.size(), 1u);
}

TEST(BackgroundLayers, MaskDropsTheGradientLayers) {
    Page p("<div></div>", {{"div", std::string(kBox) + "mask-image: url(m.png); "
                                                       "background-image: linear-gradient(red, blue)"}});
    EXPECT_EQ(KeyValue(p.Keys("div"), "bg"), "");
    EXPECT_EQ(ImageReports(p), 0);
}

// Values at the edges of what the CSS engine stores: the gradient is written so that the
// engine reads it, or reported; the document parses either way.
TEST(BackgroundLayers, ExtremeValuesAreWrittenReadablyOrReported) {
    const char* const images[] = {
        "linear-gradient(3e38deg, red, blue)",
        "linear-gradient(red -3e38px, blue 3e38px)",
        "linear-gradient(in oklch, red calc(100% - 1e9px), blue)",
        "linear-gradient(in oklch, red 1e30px, 50%, blue -1e30px)",
        "conic-gradient(from -3e38deg at -1e30px 1e30%, red, blue 1e30deg)",
        "radial-gradient(1e30px 1e30% at 1e-30px 0, red, blue)",
        "repeating-conic-gradient(in hsl longer hue, red 0, blue 1e-30deg)",
    };
    std::size_t reached = 0;
    for (const char* image : images) {
        Page p("<div></div>", {{"div", std::string(kBox) + "background-image: " + image}});
        // a value the CSS engine refused leaves nothing to translate
        if (p.t->Value(p.E("div"), QU::PropertyId("background-image")).kind != Oskeldar::Brevanta::Css::CssValueKind::Function)
            continue;
        ++reached;
        const std::string bg = KeyValue(p.Keys("div"), "bg");
        EXPECT_TRUE(!bg.empty() || ImageReports(p) == 1) << image << ": " << p.Keys("div");
        if (!bg.empty()) {
            EXPECT_EQ(p.Decl("div").paint->layers.size(), 1u) << image;
        }
    }
    EXPECT_GE(reached, std::size(images) / 2);
}
