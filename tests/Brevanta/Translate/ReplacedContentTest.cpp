// Natural sizes, form control boxes, vector frames and model keys, and the sizes replaced
// elements and controls are written with, on pages translated by the real phases. Every
// document parses; sizes are read back from the parsed declarations.
#include <thread>

#include "ElementLinePage.h"

using namespace TranslateTesting;

namespace {

struct Image {
    std::uint32_t width = 0, height = 0;
    double aspect = 0;
    float density = 1;
    std::int32_t widthAttribute = -1, heightAttribute = -1;
};

// The page's first element of the tag gets an image row.
Page::Setup WithImage(const char* tag, Image i) {
    return [tag, i](PageHarness& h) {
        h.AddImage(h.All(Id(tag)).at(0), {.width = i.width,
                                          .height = i.height,
                                          .aspect = i.aspect,
                                          .density = i.density,
                                          .widthAttribute = i.widthAttribute,
                                          .heightAttribute = i.heightAttribute});
    };
}

Page::Setup Photo(std::uint32_t w, std::uint32_t h) { return WithImage("img", Image{w, h, double(w) / h}); }

// The element of the page's first SVG root.
std::uint32_t SvgRoot(const Page& p) {
    for (std::uint32_t r = 0; r < p.h.Rows(); ++r)
        if (p.h.page.nodes.kind[r] == 2) return PageHarness::ElementOf(*p.t, r);
    ADD_FAILURE() << "no svg root";
    return 0;
}

QU::ReplacedSize Sizes(const Page& p, const char* tag) { return p.t->_intrinsic[p.E(tag)]; }

void ExpectPx(const QU::Length& l, double px, const char* what) {
    EXPECT_EQ(l.kind, 2) << what;
    EXPECT_EQ(l.fraction, 0) << what;
    EXPECT_DOUBLE_EQ(l.px, px) << what;
}

// Box length indices of the parsed declaration.
constexpr int kNatW = Ui::UiBoxLen::kNaturalW;

}  // namespace

TEST(ReplacedContent, NaturalSizes) {
    {  // a density 2 source is half its pixel size
        Page p("<img>", {}, {}, WithImage("img", Image{200, 100, 2.0, 2}));
        const QU::NaturalSize n = p.t->IntrinsicSize(p.E("img"));
        EXPECT_DOUBLE_EQ(n.width, 100);
        EXPECT_DOUBLE_EQ(n.height, 50);
        EXPECT_DOUBLE_EQ(n.ratio, 2);
    }
    {  // without a ratio of its own, the attributes give one
        Page p("<img>", {}, {}, WithImage("img", Image{0, 0, 0, 1, 300, 100}));
        EXPECT_DOUBLE_EQ(p.t->IntrinsicSize(p.E("img")).ratio, 3);
    }
    {
        Page p("<video width=640 height=360></video>", {});
        const QU::NaturalSize n = p.t->IntrinsicSize(p.E("video"));
        EXPECT_NEAR(n.ratio, 1.7778, 1e-4);
        EXPECT_EQ(n.width, 0);
        EXPECT_EQ(n.height, 0);
    }
    {
        Page p("<video width=640 height=0></video>", {});
        EXPECT_EQ(p.t->IntrinsicSize(p.E("video")).ratio, 0);
    }
    struct Case {
        double d, n, want;
    } scales[] = {{1, 333, 333}, {0, 333, 333}, {-2, 333, 333}, {NAN, 333, 333},
                  {INFINITY, 333, 0}, {3, 100, 2133.0 / 64}, {1.5, 301, 12843.0 / 64}};
    for (const Case& c : scales) EXPECT_DOUBLE_EQ(QU::ScaleByDensity(c.n, c.d), c.want) << c.d << " " << c.n;
}

TEST(ReplacedContent, SvgNaturalSizes) {
    struct Case {
        const char* html;
        double w, h, r;
    } cases[] = {
        {"<svg width=100px viewBox='0 0 50 25'></svg>", 100, 50, 2},
        {"<svg width=50% viewBox='0 0 50 25'></svg>", 0, 0, 2},
        {"<svg width=120 height=40></svg>", 120, 40, 3},
        {"<svg height=40 viewBox=',0,,0 , 30 10'></svg>", 120, 40, 3},
        {"<svg width=1e2 height=50></svg>", 100, 50, 2},
        {"<svg width=-10 height=50 viewBox='0 0 0 5'></svg>", 0, 50, 0},
        {"<svg width=10em height=50></svg>", 0, 50, 0},
        {"<svg width=inf height=50></svg>", 0, 50, 0},
        {"<svg viewBox='0 0 40'></svg>", 0, 0, 0},
    };
    for (const Case& c : cases) {
        Page p(c.html, {});
        const QU::NaturalSize n = p.t->SvgIntrinsicSize(SvgRoot(p));
        EXPECT_DOUBLE_EQ(n.width, c.w) << c.html;
        EXPECT_DOUBLE_EQ(n.height, c.h) << c.html;
        EXPECT_DOUBLE_EQ(n.ratio, c.r) << c.html;
    }
}

TEST(ReplacedContent, FormControlKinds) {
    struct Case {
        const char* html;
        const char* tag;
        int kind;
    } cases[] = {
        {"<input>", "input", 1},           {"<input type=EMAIL>", "input", 1}, {"<input type=bogus>", "input", 1},
        {"<input type=image>", "input", 0}, {"<textarea></textarea>", "textarea", 2},
        {"<input type=Radio>", "input", 3}, {"<input type=checkbox>", "input", 3}, {"<input type=range>", "input", 4},
        {"<select></select>", "select", 5}, {"<input type=reset>", "input", 6}, {"<input type=button>", "input", 6},
        {"<input type=datetime-local>", "input", 7}, {"<input type=file>", "input", 7}, {"<img>", "img", 0},
    };
    for (const Case& c : cases) {
        Page p(c.html, {});
        EXPECT_EQ(p.t->FormControlKind(p.E(c.tag)), c.kind) << c.html;
    }
}

TEST(ReplacedContent, FormControlBoxes) {
    // Arial rounds its average advance. It is drawn here by Liberation Sans, whose own
    // advances Chromium sizes the control by: round(1187 × 16 / 2048) × 19 + round(3780 × 16 / 2048)
    {
        Page p("<input>", {{"input", "font-family: Arial; font-size: 16px"}});
        const QU::ControlBox b = p.t->FormControlSize(p.E("input"), 1);
        EXPECT_DOUBLE_EQ(b.width, 9 * 19 + 30);
        EXPECT_TRUE(b.exact);
        ExpectPx(Sizes(p, "input").width, 201, "input width");
        EXPECT_FLOAT_EQ(p.Decl("input").size[0], 201);
        EXPECT_EQ(p.Reports("width"), 0);
    }
    {
        Page p("<input size=3>", {{"input", "font-family: Arial; font-size: 16px"}});
        EXPECT_DOUBLE_EQ(p.t->FormControlSize(p.E("input"), 1).width, 9 * 2 + 30);
    }
    {
        Page p("<textarea cols=40></textarea>", {{"textarea", "font-family: 'Courier New'; font-size: 13px"}});
        const QU::ControlBox b = p.t->FormControlSize(p.E("textarea"), 2);
        EXPECT_DOUBLE_EQ(b.width, std::ceil(40 * 1229 * 13 / 2048.0) + 15);
        EXPECT_FALSE(b.exact);  // this family's advance does not round
    }
    {  // the default label of a submit is six characters, a given one its own length
        Page p("<input type=submit><input type=submit value='OK'><input type=reset>",
               {{"input", "font-family: Arial; font-size: 16px"},
                {"input", "font-family: Arial; font-size: 16px"},
                {"input", "font-family: Arial; font-size: 16px"}});
        EXPECT_DOUBLE_EQ(p.t->FormControlSize(p.E("input", 0), 6).width, 6 * 9);
        EXPECT_DOUBLE_EQ(p.t->FormControlSize(p.E("input", 1), 6).width, 2 * 9);
        EXPECT_DOUBLE_EQ(p.t->FormControlSize(p.E("input", 2), 6).width, 5 * 9);
        EXPECT_FALSE(p.t->FormControlSize(p.E("input", 0), 6).exact);
    }
    {  // checkbox and range boxes are fixed
        Page p("<input type=checkbox>", {});
        const QU::ControlBox b = p.t->FormControlSize(p.E("input"), 3);
        EXPECT_EQ(b.width, 13);
        EXPECT_EQ(b.height, 13);
        EXPECT_EQ(p.t->FormControlSize(p.E("input"), 4).width, 129);
    }
}

TEST(ReplacedContent, SelectAndNaturalWidth) {
    // The longest option has nine characters ("abcdéfghi" counts é once); a percentage
    // width leaves the natural width to write, and the inexact size is reported.
    Page p("<div><select><option>ab</option><optgroup><option>abcd\xc3\xa9<b></b>fghi</option></optgroup>"
           "</select></div>",
           {{"div", "float: left"}, {"select", "font-family: Arial; font-size: 16px; width: 50%"}});
    const std::uint32_t s = p.E("select");
    EXPECT_EQ(p.t->LongestOptionLength(s), 9u);
    const QU::ControlBox b = p.t->FormControlSize(s, 5);
    EXPECT_DOUBLE_EQ(b.width, 9 * 9 + 20);
    EXPECT_FALSE(b.exact);
    EXPECT_TRUE(Has(p.Keys("select"), "natw=101")) << p.Keys("select");
    EXPECT_DOUBLE_EQ(Px(p.Decl("select"), kNatW), 101);
    EXPECT_EQ(p.Reports("width"), 1);
}

TEST(ReplacedContent, NaturalWidthOnlyWherePixelsAreMissing) {
    {  // a pixel width needs no natural width
        Page p("<input>", {{"input", "font-family: Arial; font-size: 16px; width: 100px"}});
        EXPECT_EQ(p.Keys("input").find("natw"), std::string::npos) << p.Keys("input");
    }
    {  // an image is not a control
        Page p("<div><img></div>", {{"div", "float: left"}, {"img", "width: 50%"}}, {}, Photo(80, 40));
        EXPECT_EQ(p.Keys("img").find("natw"), std::string::npos) << p.Keys("img");
    }
}

TEST(ReplacedContent, ModelKeys) {
    const auto model = [](std::uint8_t orbit, std::uint8_t autoplay, std::uint8_t loop) {
        return [=](PageHarness& h) {
            auto& m = h.page.models;
            m.row.push_back(h.All(Id("div")).at(0));
            m.state.push_back(2);
            m.data.push_back("glTF");
            m.loaded.push_back("https://example.test/duck model.glb");
            m.format.push_back(1);
            m.size.push_back(4);
            m.orbit.push_back(orbit);
            m.autoplay.push_back(autoplay);
            m.loop.push_back(loop);
            m.firstAttempt.push_back(0);
            m.attempts.push_back(0);
        };
    };
    {
        Page p("<div></div>", {{"div", "width: 200px; height: 100px; background-color: red"}}, {}, model(1, 1, 0));
        const std::string keys = p.Keys("div");
        EXPECT_NE(keys.find(" stage=orbit autoplay=1 loop=0"), std::string::npos) << keys;
        EXPECT_NE(keys.find("src=\"https://example.test/duck model.glb\""), std::string::npos) << keys;
        EXPECT_EQ(p.Reports("background-color"), 1);
        EXPECT_EQ(p.Decl("div").model_src, "https://example.test/duck model.glb");
        EXPECT_NE(p.Decl("div").stage, 0);
    }
    {
        Page p("<div></div>", {{"div", "width: 200px; height: 100px"}}, {}, model(0, 0, 1));
        EXPECT_NE(p.Keys("div").find(" stage=none autoplay=0 loop=1"), std::string::npos) << p.Keys("div");
    }
}

TEST(ReplacedContent, SvgImageFrames) {
    const double box[4] = {0, 0, 50.5, 25};
    struct Case {
        const char* style;
        const char* par;
        const char* want;
        const char* reported;
    } cases[] = {
        {"object-fit: cover", "", " viewbox=0,0,50.5,25 vfit=\"xMidYMid slice snapped\"", nullptr},
        {"object-fit: none", "", " viewbox=0,0,50.5,25 vfit=\"xMidYMid snapped\"", "object-fit"},
        {"object-fit: contain; object-position: 10px 20px", "", " viewbox=0,0,50.5,25 vfit=\"xMidYMid snapped\"",
         "object-position"},
        {"object-fit: fill", "xMinYMin meet", " viewbox=0,0,50.5,25 vfit=\"xMinYMin meet snapped\"", nullptr},
        {"object-fit: fill", "", " viewbox=0,0,50.5,25 vfit=\"xMidYMid snapped\"", nullptr},
    };
    for (const Case& c : cases) {
        Page p("<img>", {{"img", c.style}}, {}, Photo(50, 25));
        const std::pair<std::uint8_t, std::uint16_t> lost[] = {{5, QU::PropertyId("filter")}};
        QU::NestedFrame d;
        d.hasViewBox = true;
        std::copy(box, box + 4, d.viewBox);
        d.preserveAspectRatio = c.par;
        d.untranslated = lost;
        const std::size_t before = p.out.text.size();
        QU::UiDocEmitter(*p.t).WriteSvgImage(p.E("img"), d);
        EXPECT_EQ(std::string(p.out.text.c_str() + before), c.want) << c.style;
        if (c.reported) {
            EXPECT_EQ(p.Reports(c.reported), 1) << c.style;
        }
        EXPECT_EQ(p.Reports("filter", 5), 1) << c.style;
    }
    {  // an inline root with the default fit writes no fit
        Page p("<img>", {}, {}, Photo(50, 25));
        const std::size_t before = p.out.text.size();
        QU::UiDocEmitter(*p.t).WriteVectorFrame(false, box, "xMidYMid");
        EXPECT_EQ(std::string(p.out.text.c_str() + before), "");
    }
}

TEST(ReplacedSizing, Defaults) {
    {
        Page p("<img>", {});
        ExpectPx(Sizes(p, "img").width, 300, "img");
        ExpectPx(Sizes(p, "img").height, 150, "img");
        EXPECT_FLOAT_EQ(p.Decl("img").size[0], 300);
        EXPECT_FLOAT_EQ(p.Decl("img").size[1], 150);
    }
    {
        Page p("<audio></audio>", {});
        ExpectPx(Sizes(p, "audio").width, 0, "audio");
        ExpectPx(Sizes(p, "audio").height, 0, "audio");
    }
}

TEST(ReplacedSizing, NaturalSizeWithinLimits) {
    {
        Page p("<img>", {{"img", "max-width: 400px"}}, {}, Photo(800, 600));
        ExpectPx(Sizes(p, "img").width, 400, "w");
        ExpectPx(Sizes(p, "img").height, 300, "h");
        EXPECT_EQ(p.t->_intrinsicFixed[p.E("img")], 1);
        EXPECT_FLOAT_EQ(p.Decl("img").size[1], 300);
    }
    {  // the fluid image: natural width, height and ratio left to the engine
        Page p("<div><img></div>", {{"div", "float: left"}, {"img", "max-width: 100%"}}, {}, Photo(800, 600));
        const std::uint32_t img = p.E("img");
        ExpectPx(Sizes(p, "img").width, 800, "w");
        EXPECT_EQ(Sizes(p, "img").height.kind, 1);
        EXPECT_EQ(p.t->_aspectFlags[img][1], 3);
        EXPECT_EQ(p.t->_intrinsicFixed[img], 0);
        EXPECT_TRUE(Has(p.Keys("img"), "aspect=auto,800/600")) << p.Keys("img");
    }
    {  // a known container resolves the maximum, so the table applies
        Page p("<div><img></div>", {{"div", "width: 500px"}, {"img", "max-width: 100%"}}, {}, Photo(800, 600));
        ExpectPx(Sizes(p, "img").width, 500, "w");
        ExpectPx(Sizes(p, "img").height, 375, "h");
    }
}

TEST(ReplacedSizing, RatioWithoutNaturalSize) {
    struct Case {
        const char* ratio;
        double w, h;
    } alone[] = {{"aspect-ratio: 3", 300, 100}, {"aspect-ratio: 1.5", 225, 150}, {"aspect-ratio: 2", 300, 150}};
    for (const Case& c : alone) {  // outside a flow container of known width
        Page p("<div><img></div>", {{"div", "float: left"}, {"img", c.ratio}});
        ExpectPx(Sizes(p, "img").width, c.w, c.ratio);
        ExpectPx(Sizes(p, "img").height, c.h, c.ratio);
        EXPECT_EQ(p.Reports("width"), 1) << c.ratio;
    }
    {  // in a 600 px flow container with side margins
        Page p("<div><img></div>", {{"div", "width: 600px"}, {"img", "aspect-ratio: 2; margin: 0 20px"}});
        ExpectPx(Sizes(p, "img").width, 560, "w");
        ExpectPx(Sizes(p, "img").height, 280, "h");
        EXPECT_TRUE(p.Approximated("height"));
        EXPECT_EQ(p.Reports("width"), 0);
    }
    {  // an image in a line of a 600 px container fills it too, in pixels
        Page p("<div><img></div>", {{"div", "width: 600px"}, {"img", "display: inline-block; aspect-ratio: 2"}});
        const QU::ReplacedSize s = Sizes(p, "img");
        EXPECT_DOUBLE_EQ(s.width.fraction, 0.0);
        ExpectPx(s.width, 600, "w");
        ExpectPx(s.height, 300, "h");
        EXPECT_EQ(p.Reports("width"), 0);
    }
    {  // the full container width is written as a percentage
        Page p("<div><img></div>", {{"div", "width: 600px"}, {"img", "aspect-ratio: 3"}});
        const QU::ReplacedSize s = Sizes(p, "img");
        EXPECT_EQ(s.width.kind, 2);
        EXPECT_DOUBLE_EQ(s.width.fraction, 1.0);
        ExpectPx(s.height, 200, "h");
        EXPECT_TRUE(p.Decl("img").place_flags & 4);  // a fraction of the parent
        EXPECT_FLOAT_EQ(p.Decl("img").size[0], 1);
    }
}

TEST(ReplacedSizing, DeferredRatio) {
    {  // a 50% height against an unknown height: the width waits for the engine
        Page p("<main><img></main>", {{"main", "display: grid"}, {"img", "height: 50%"}}, {}, Photo(200, 100));
        const std::uint32_t img = p.E("img");
        EXPECT_EQ(Sizes(p, "img").width.kind, 1);
        EXPECT_EQ(p.t->_aspectFlags[img][1], 3);
        EXPECT_EQ(p.Reports("width"), 0);
    }
    {  // padding refuses the deferral: the width is reported and the natural width used
        Page p("<main><img></main>", {{"main", "display: grid"}, {"img", "height: 50%; padding: 4px"}}, {},
               Photo(200, 100));
        const std::uint32_t img = p.E("img");
        ExpectPx(Sizes(p, "img").width, 200, "w");
        EXPECT_EQ(p.t->_aspectFlags[img][1], 0);
        EXPECT_EQ(p.Reports("width"), 1);
    }
}

TEST(ReplacedSizing, FormControls) {
    {  // a border-box checkbox inline adds its padding and border
        Page p("<p><input type=checkbox></p>",
               {{"input", "display: inline-block; box-sizing: border-box; padding: 2px; border: 1px solid red"}});
        ExpectPx(Sizes(p, "input").width, 13 + 6, "w");
        ExpectPx(Sizes(p, "input").height, 13 + 6, "h");
    }
    {  // content-box: the control box alone
        Page p("<p><input type=checkbox></p>", {{"input", "display: inline-block; padding: 2px"}});
        ExpectPx(Sizes(p, "input").width, 13, "w");
    }
    {  // a text input in a stretching flex column keeps its auto width
        Page p("<section><input></section>",
               {{"section", "display: flex; flex-direction: column"}, {"input", "font-family: Arial; font-size: 16px"}});
        EXPECT_EQ(Sizes(p, "input").width.kind, 1);
        EXPECT_TRUE(Has(p.Keys("input"), "natw=201")) << p.Keys("input");
    }
}

TEST(ReplacedSizing, FlexMinimum) {
    struct Case {
        const char* style;
        double minw;
    } cases[] = {
        {"height: 100px", 200},
        {"height: 100px; width: 150px", 150},
        {"height: 100px; max-width: 120px", 120},
    };
    for (const Case& c : cases) {
        Page p("<section><img></section>", {{"section", "display: flex"}, {"img", c.style}}, {}, Photo(400, 200));
        const std::uint32_t img = p.E("img");
        EXPECT_EQ(p.t->_needsMinMain[img], 1) << c.style;
        ExpectPx(p.t->_minMax[img].v[0], c.minw, c.style);
        EXPECT_EQ(p.Decl("img").min_max_px[0], c.minw) << c.style;
    }
    {  // clipping removes the automatic minimum
        Page p("<section><img></section>", {{"section", "display: flex"}, {"img", "height: 100px; overflow: hidden"}},
               {}, Photo(400, 200));
        EXPECT_EQ(p.t->_needsMinMain[p.E("img")], 0);
    }
}

TEST(ReplacedSizing, ConstraintTableTie) {
    // maxH / h equals maxW / w: the second branch, width maxW.
    const QU::ReplacedBox b = QU::ConstrainReplacedSize(400, 200, {0, 200}, {0, 100});
    EXPECT_DOUBLE_EQ(b.width, 200);
    EXPECT_DOUBLE_EQ(b.height, 100);
    const QU::ReplacedBox c = QU::ConstrainReplacedSize(300, 100, {0, 100}, {0, 1000.0 / 30});
    EXPECT_DOUBLE_EQ(c.width, 100);
}

TEST(ReplacedSizing, SameFromFourThreads) {
    const auto run = [] {
        Page p("<div><img><input><select><option>abc</option></select></div>",
               {{"div", "float: left"},
                {"img", "max-width: 100%"},
                {"input", "font-family: Arial; font-size: 16px"},
                {"select", "width: 50%"}},
               {}, Photo(800, 600));
        return p.out.text;
    };
    const std::string want = run();
    std::string got[4];
    std::thread threads[4];
    for (int i = 0; i < 4; ++i) threads[i] = std::thread([&, i] { got[i] = run(); });
    for (auto& t : threads) t.join();
    for (const std::string& g : got) EXPECT_EQ(g, want);
}

namespace {

Page::Setup WithFormat(std::uint8_t format) {
    return [format](PageHarness& h) {
        WithImage("img", Image{64, 32, 2.0})(h);
        h.page.images.format.back() = format;
    };
}

// What the image source keys append for the page's img, with the modern-format flag given.
std::string SourceKeys(Page& p, bool modern) {
    const std::uint32_t img = p.E("img");
    const_cast<QU::Viewport*>(p.t->_viewport)->modern_image_formats = modern ? 1 : 0;
    const std::size_t before = p.out.text.size();
    QU::UiDocEmitter(*p.t).WriteImageSource(img, p.t->_imageRow[img], p.t->ObjectFitCode(img), 0,
                                            p.t->ObjectPosition(img));
    return std::string(p.out.text.c_str() + before);
}

int FormatReports(const Page& p) {
    int n = 0;
    for (const auto& u : p.out.untranslated) n += u.code == 7 && u.index == 0;
    return n;
}

}  // namespace

TEST(ImageSource, FormatsTheEngineTakes) {
    struct Case {
        std::uint8_t format;
        bool modern;
        const char* want;
        int reports;
    } cases[] = {
        {1, false, " src=https://example.test/a.png fit=fill", 0},
        {7, false, " src=https://example.test/a.png fit=fill", 0},
        {4, false, "", 1},
        {4, true, " src=https://example.test/a.png fit=fill", 0},
        {5, false, "", 1},
        {0, false, " src=https://example.test/a.png fit=fill", 1},
        {6, true, "", 1},
    };
    for (const Case& c : cases) {
        Page p("<img>", {}, {}, WithFormat(c.format));
        const int before = FormatReports(p);
        EXPECT_EQ(SourceKeys(p, c.modern), c.want) << int(c.format);
        EXPECT_EQ(FormatReports(p) - before, c.reports) << int(c.format);
    }
}

// A fetched image is named by its file, which the engine reads; the address stays only
// when nothing was fetched.
TEST(ImageSource, TheFetchedFileWinsOverTheAddress) {
    Page p("<img>", {}, {}, [](PageHarness& h) {
        WithFormat(1)(h);
        h.page.images.loaded.back() = "/tmp/page files/a.png";
    });
    EXPECT_EQ(SourceKeys(p, false), " src=\"/tmp/page files/a.png\" fit=fill");
}

TEST(ImageSource, FitAndPosition) {
    struct Case {
        const char* style;
        const char* want;
    } cases[] = {
        {"object-fit: cover; object-position: right 10px top 0", " fit=cover fitpos=\"100%-10px 0\""},
        {"object-fit: contain; object-position: 50% 50%", " fit=contain"},
        {"object-fit: fill; object-position: 10px 20px", " fit=fill"},
    };
    for (const Case& c : cases) {
        Page p("<img>", {{"img", c.style}}, {}, WithFormat(1));
        const std::string keys = SourceKeys(p, false);
        EXPECT_NE(keys.find(c.want), std::string::npos) << c.style << ": " << keys;
    }
    {  // the element line carries them
        Page p("<img>", {{"img", "object-fit: cover"}}, {}, WithFormat(2));
        EXPECT_NE(p.Keys("img").find(" src=https://example.test/a.png fit=cover"), std::string::npos)
            << p.Keys("img");
    }
}

TEST(ReplacedSizing, AudioFromRatioTakesTheSmallestBox) {
    // From the minimum height through the ratio: floor(20 × 2) wide, then 40 / 2 high.
    Page p("<div><audio></audio></div>", {{"div", "float: left"}, {"audio", "aspect-ratio: 2; min-height: 20px"}});
    ExpectPx(Sizes(p, "audio").width, 40, "w");
    ExpectPx(Sizes(p, "audio").height, 20, "h");
    EXPECT_EQ(p.Reports("width"), 0);
}
