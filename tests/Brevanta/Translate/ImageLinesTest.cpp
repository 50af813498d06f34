// Background image lines byte for byte, the checks of a url background layer, and the
// uniform corner of images, on pages translated by the real phases. Every document parses;
// the parsed image declarations carry the source and fit written.
#include "ElementLinePage.h"

using namespace TranslateTesting;

namespace {

void AddImageRow(PageHarness& h, std::uint32_t row, std::uint8_t kind, std::uint8_t format, const char* url) {
    h.AddImage(row, {.kind = kind, .format = format, .url = url, .width = 64, .height = 32, .aspect = 2.0});
}

Page::Setup ImageLinesBackground(const char* tag, std::uint8_t format = 1) {
    return [tag, format](PageHarness& h) { AddImageRow(h, h.All(Id(tag)).at(0), 1, format, "https://example.test/a.png"); };
}

// The line that starts with `head` (after its indent), or empty.
std::string LineStarting(const Page& p, const std::string& head) {
    std::istringstream in(p.out.text);
    for (std::string l; std::getline(in, l);) {
        const std::size_t start = l.find_first_not_of(' ');
        if (start != std::string::npos && l.compare(start, head.size(), head) == 0) return l.substr(start);
    }
    return {};
}

std::string BackgroundName(const Page& p, const char* tag, const char* prefix = "background") {
    return std::string(prefix) + "#" + std::to_string(p.h.page.nodes.treeOrder[p.h.All(Id(tag)).at(0)]);
}

const Ui::UiDocDecl* DeclNamed(const Page& p, const std::string& name) {
    for (const auto& d : p.parsed.declarations)
        if (d.name == name) return &d;
    return nullptr;
}

constexpr const char* kImageLinesBox = "position: relative; width: 200px; height: 100px; ";

}  // namespace

TEST(ImageLines, BackgroundImageKeysByteForByte) {
    struct Case {
        const char* style;
        const char* keys;  // after the name; "" for none
        int positionReports;
    } cases[] = {
        {"background-image: url(a.png); background-repeat: no-repeat; background-position: right 10px top 0; "
         "background-size: cover",
         " position=absolute left=0 top=0 w=100% h=100% z=2 src=https://example.test/a.png fit=cover fitpos=\"100%-10px 0\"", 0},
        {"background-image: url(a.png); background-position: center; background-size: cover", " position=absolute left=0 top=0 w=100% h=100% z=2 src=https://example.test/a.png fit=cover tile=repeat", 0},
        {"background-image: url(a.png); background-position: 50% 50%; background-size: contain",
         " position=absolute left=0 top=0 w=100% h=100% z=2 src=https://example.test/a.png fit=contain tile=repeat", 0},
        {"background-image: url(a.png); background-position: left top; background-size: contain",
         " position=absolute left=0 top=0 w=100% h=100% z=2 src=https://example.test/a.png fit=contain fitpos=\"0 0\" tile=repeat", 0},
        // a size of lengths and percentages is the tile's own, placed where the position says
        {"background-image: url(a.png); background-position: right 10px top 0; background-size: 50%",
         " position=absolute left=0 top=0 w=100% h=100% z=2 src=https://example.test/a.png fit=none fitpos=\"100%-10px 0\" tile=repeat tilesize=50%", 0},
        {"background-image: url(a.png)", " position=absolute left=0 top=0 w=100% h=100% z=2 src=https://example.test/a.png fit=none fitpos=\"0 0\" tile=repeat", 0},
    };
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kImageLinesBox) + c.style}}, {}, ImageLinesBackground("div"));
        const std::string name = BackgroundName(p, "div");
        EXPECT_EQ(LineStarting(p, "image " + name + " "), "image " + name + c.keys) << c.style << "\n" << p.out.text;
        EXPECT_EQ(p.Reports("background-position-x") + p.Reports("background-position-y"), c.positionReports) << c.style;
        const Ui::UiDocDecl* d = DeclNamed(p, name);
        ASSERT_NE(d, nullptr) << c.style;
        EXPECT_EQ(d->src, "https://example.test/a.png");
    }
}

// An inline box draws its background layers on its own line: one bitmap layer as the
// picture of an image line, placed and tiled as a block's, with the box's colour and the
// gradients below the picture under it (flags 256), gradients above it over it (768);
// gradients alone on its panel. Gradients on both sides of the picture have no one line to
// be drawn on, and are reported with the picture.
TEST(ImageLines, InlineBoxesDrawTheirBackgroundLayers) {
    struct Case {
        const char* style;
        const char* line;    // the box's line starts so
        const char* keys[3];  // each found in the box's keys after its edges
        int reports;
    } cases[] = {
        {"background-image: url(a.png); background-repeat: no-repeat; background-position: left center",
         "image ", {" flags=0 src=https://example.test/a.png fit=none fitpos=\"0 50%\"", "", ""}, 0},
        {"background-image: url(a.png); background-repeat: repeat-x",
         "image ", {" src=https://example.test/a.png fit=none fitpos=\"0 0\" tile=\"repeat no-repeat\"", "", ""}, 0},
        {"background: #ffff00 url(a.png) no-repeat",
         "image ", {" tint=1,1,0,1 flags=256 src=https://example.test/a.png", "", ""}, 0},
        {"background-image: url(a.png), linear-gradient(red, blue); background-repeat: no-repeat",
         "image ", {" tint=0,0,0,0 flags=256 src=https://example.test/a.png", " bg=\"linear-gradient(", " bgrepeat=no-repeat"}, 0},
        {"background: linear-gradient(90deg, red, blue), radial-gradient(white, green) #0000ff",
         "panel ", {" tint=0,0,1,1", " bg=\"linear-gradient(90deg", ", radial-gradient("}, 0},
        // Gradients above the picture go over it, its colour still under it.
        {"background: linear-gradient(red, blue), url(a.png) #00ff00",
         "image ", {" tint=0,1,0,1 flags=768 src=https://example.test/a.png", " bg=\"linear-gradient(", ""}, 0},
        // With gradients on both sides of the picture, the gradients are reported with the
        // layers, the picture with the box.
        {"background-image: linear-gradient(red, blue), url(a.png), linear-gradient(white, black)", "panel ", {"", "", ""}, 2},
    };
    for (const Case& c : cases) {
        Page p("<p>a <span>b</span> c</p>", {{"span", std::string("display: inline; padding-left: 20px; ") + c.style}},
               [](Page& x) { x.Used("p", 400); }, ImageLinesBackground("span"));
        const std::string keys = p.Keys("span");
        EXPECT_TRUE(LineStarting(p, c.line + p.Name("span")).find(" inline=box iedge=20,0") != std::string::npos) << c.style << "\n" << p.out.text;
        for (const char* k : c.keys) EXPECT_NE(keys.find(k), std::string::npos) << c.style << ": " << k << " in " << keys;
        if (std::string_view(c.line) == "image ") EXPECT_EQ(p.Decl("span").src, "https://example.test/a.png") << c.style;
        else EXPECT_EQ(LineStarting(p, "image "), "") << c.style << "\n" << p.out.text;
        EXPECT_EQ(p.Reports("background-image"), c.reports) << c.style;
    }
}

TEST(ImageLines, RowsTheEngineCannotTake) {
    struct Case {
        std::uint8_t format;
        bool modern;
        bool written;
        int reports;
    } cases[] = {
        {1, false, true, 0}, {2, false, true, 0}, {3, false, true, 0}, {7, false, true, 0},
        {4, false, false, 1}, {4, true, true, 0}, {5, false, false, 1}, {5, true, true, 0},
        {0, false, true, 1},  // sniffing found nothing: written and reported
        {6, true, false, 1},
    };
    for (const Case& c : cases) {
        const auto modern = [&](Page& p) { const_cast<QU::Viewport*>(p.t->_viewport)->modern_image_formats = c.modern; };
        Page p("<div></div>", {{"div", std::string(kImageLinesBox) + "background-image: url(a.png); background-size: cover"}}, modern,
               ImageLinesBackground("div", c.format));
        const std::string name = BackgroundName(p, "div");
        const std::string line = LineStarting(p, "image " + name + " ");
        ASSERT_FALSE(line.empty()) << p.out.text;  // the box stays when its source cannot be shown
        EXPECT_EQ(line.find(" src="), c.written ? line.find(" src=https://example.test/a.png fit=cover") : std::string::npos)
            << int(c.format) << " " << line;
        EXPECT_EQ(line.find(" fit=") != std::string::npos, c.written) << line;
        int reports = 0;
        for (const auto& u : p.out.untranslated)
            if (u.code == 7) {
                ++reports;
                EXPECT_EQ(u.property, QU::PropertyId("background-image"));
                EXPECT_EQ(u.detail, 0);  // the page's only image row
            }
        EXPECT_EQ(reports, c.reports) << int(c.format);
    }
}

TEST(ImageLines, BeforeBlockNamesItsBackground) {
    const Page::Setup setup = [](PageHarness& h) {
        const std::uint32_t div = h.All(Id("div")).at(0);
        const std::uint32_t before = h.Generate(div, 1, "");
        h.Style(before, std::string("display: block; ") + kImageLinesBox + "background-image: url(b.png); background-size: cover");
        AddImageRow(h, before, 1, 1, "https://example.test/b.png");
    };
    Page p("<div></div>", {}, {}, setup);
    std::uint32_t before = 0;
    for (std::uint32_t r = 0; r < p.h.Rows(); ++r)
        if (p.h.page.nodes.pseudo[r] == 1) before = r;
    const std::string name = "before-background#" + std::to_string(p.h.page.nodes.treeOrder[before]);
    EXPECT_EQ(LineStarting(p, "image " + name + " "),
              "image " + name +
                  " position=absolute left=0 top=0 w=100% h=100% z=2 src=https://example.test/b.png fit=cover fitpos=\"0 0\" tile=repeat")
        << p.out.text;
}

TEST(ImageLines, UrlLayerChecks) {
    struct Case {
        const char* style;
        bool line;
        const char* reported;  // property reported, or nullptr
    } cases[] = {
        {"background-image: url(a.png), url(b.png)", true, nullptr},  // one row: one line
        {"background-image: url(a.png); background-repeat: no-repeat", true, nullptr},
        {"background-image: url(a.png); background-repeat: repeat-x", true, nullptr},
        {"background-image: url(a.png); background-repeat: space round", true, nullptr},
        {"background-image: url(a.png); background-origin: content-box", true, "background-origin"},
        {"background-image: url(a.png); background-clip: padding-box", true, "background-clip"},
        {"background-image: url(a.png); background-size: 10px 20px", true, nullptr},
        {"background-image: url(a.png); background-size: auto", true, nullptr},
        {"background-image: url(a.png); background-position: 0 0", true, nullptr},
        {"background-image: linear-gradient(red, blue)", false, nullptr},  // a gradient, not an image
    };
    const char* watched[] = {"background-image", "background-repeat", "background-origin", "background-clip",
                             "background-size", "background-position-x", "background-position-y"};
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kImageLinesBox) + c.style}}, {}, ImageLinesBackground("div"));
        EXPECT_EQ(LineStarting(p, "image " + BackgroundName(p, "div") + " ").empty(), !c.line) << c.style << "\n"
                                                                                              << p.out.text;
        for (const char* w : watched) {
            // reason 0 is a property no writer takes yet: not a check of this layer
            const int n = p.Reports(w) - p.Reports(w, 0);
            EXPECT_EQ(n, c.reported && std::string(c.reported) == w ? 1 : 0) << c.style << " " << w;
        }
    }
}

// An image keeps its own size, at the layer's position, drawn once or tiled from there with
// each axis's repeat.
TEST(ImageLines, AnImageSitsAtItsPositionOnceOrTiled) {
    struct Case {
        const char* style;
        const char* attributes;
    } cases[] = {
        {"background-repeat: no-repeat", "fit=none fitpos=\"0 0\""},
        {"background-repeat: no-repeat no-repeat; background-position: right 4px bottom 25%", "fit=none fitpos=\"100%-4px 75%\""},
        {"background-repeat: repeat", "fit=none fitpos=\"0 0\" tile=repeat"},
        {"background-position: 7px 50%", "fit=none fitpos=\"7px 50%\" tile=repeat"},
        {"background-repeat: repeat-x", "fit=none fitpos=\"0 0\" tile=\"repeat no-repeat\""},
        {"background-repeat: repeat-y", "fit=none fitpos=\"0 0\" tile=\"no-repeat repeat\""},
        {"background-repeat: space round", "fit=none fitpos=\"0 0\" tile=\"space round\""},
        {"background-repeat: round; background-size: contain", "fit=contain fitpos=\"0 0\" tile=round"},
        {"background-repeat: no-repeat; background-size: 10px 20px", "fit=none fitpos=\"0 0\" tilesize=\"10px 20px\""},
        {"background-size: 50%", "fit=none fitpos=\"0 0\" tile=repeat tilesize=50%"},
    };
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kImageLinesBox) + "background-image: url(a.png); " + c.style}}, {},
               ImageLinesBackground("div"));
        const std::string line = LineStarting(p, "image " + BackgroundName(p, "div") + " ");
        EXPECT_NE(line.find(std::string("src=https://example.test/a.png ") + c.attributes), std::string::npos)
            << c.style << "\n" << line;
    }
}

TEST(ImageLines, UnsupportedOriginReportedOnceForManyElements) {
    const Page::Setup setup = [](PageHarness& h) {
        for (std::uint32_t row : h.All(Id("div"))) AddImageRow(h, row, 1, 1, "https://example.test/a.png");
    };
    const std::string style = std::string(kImageLinesBox) + "background-image: url(a.png); background-origin: content-box";
    Page p("<div></div><div></div><div></div>", {{"div", style}, {"div", style}, {"div", style}}, {}, setup);
    EXPECT_EQ(p.Reports("background-origin", 1), 1);
    int lines = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string name = "background#" + std::to_string(p.h.page.nodes.treeOrder[p.h.All(Id("div")).at(i)]);
        lines += !LineStarting(p, "image " + name + " ").empty();
    }
    EXPECT_EQ(lines, 3);
}

// Each url layer is an image line of its own, the lowest first so that the topmost paints
// last, with its own position and repeat; gradients above every url ride on the top line,
// those below the lowest on the box, and one between two urls is reported.
TEST(ImageLines, UrlLayersAreLinesOfTheirOwn) {
    const Page::Setup setup = [](PageHarness& h) {
        const std::uint32_t row = h.All(Id("div")).at(0);
        AddImageRow(h, row, 1, 1, "https://example.test/a.png");
        AddImageRow(h, row, 1, 1, "https://example.test/b.png");
    };
    struct Case {
        const char* background;
        bool between;
    } cases[] = {
        {"linear-gradient(red, blue), url(a.png) no-repeat 10px 50%, url(b.png) repeat-y right, "
         "linear-gradient(green, white) #eee", false},
        {"url(a.png) no-repeat 10px 50%, linear-gradient(red, blue), url(b.png) repeat-y right", true},
    };
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kImageLinesBox) + "background: " + c.background}}, {}, setup);
        const std::string number = std::to_string(p.h.page.nodes.treeOrder[p.h.All(Id("div")).at(0)]);
        const std::string top = LineStarting(p, "image background#" + number + " ");
        const std::string second = LineStarting(p, "image background-2#" + number + " ");
        ASSERT_FALSE(top.empty()) << p.out.text;
        ASSERT_FALSE(second.empty()) << p.out.text;
        EXPECT_NE(top.find("src=https://example.test/a.png fit=none fitpos=\"10px 50%\""), std::string::npos) << top;
        EXPECT_EQ(top.find(" tile="), std::string::npos) << top;
        EXPECT_NE(second.find("src=https://example.test/b.png fit=none fitpos=\"100% 50%\" tile=\"no-repeat repeat\""),
                  std::string::npos)
            << second;
        EXPECT_LT(p.out.text.find(second), p.out.text.find(top)) << p.out.text;
        EXPECT_EQ(Has(top, " bg=\"linear-gradient(#ff0000, #0000ff)\""), !c.between) << top;
        EXPECT_EQ(p.Reports("background-image") - p.Reports("background-image", 0), c.between ? 1 : 0) << c.background;
        if (!c.between) {
            EXPECT_TRUE(Has(p.Keys("div"), " bg=\"linear-gradient(#008000, #ffffff)\"")) << p.Keys("div");
        }
    }
}

TEST(ImageLines, UniformCornerOfAnImage) {
    struct Case {
        const char* radius;
        const char* corner;  // " corner=N" or nullptr for none
        const char* clip;    // the rounded clip of corners `corner` cannot carry, or nullptr
    } cases[] = {
        {"border-radius: 8px", " corner=8", nullptr},
        {"border-radius: 0.5em", " corner=8", nullptr},  // 16 px font
        {"border-radius: 4px 4px 0 0", nullptr, " clip=\"inset(0 round 4px 4px 0 0) own\""},
        {"border-radius: 300px", nullptr, " clip=\"inset(0 round 300px) own\""},
        {"border-radius: 10%", nullptr, " clip=\"inset(0 round 10%) own\""},
        {"border-radius: 0", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const Page::Setup photo = [](PageHarness& h) { AddImageRow(h, h.All(Id("img")).at(0), 0, 1, "https://example.test/p.png"); };
        Page p("<img>", {{"img", std::string("display: inline-block; width: 64px; height: 32px; font-size: 16px; ") + c.radius}},
               {}, photo);
        const std::string keys = p.Keys("img");
        ASSERT_NE(keys.find(" src=https://example.test/p.png"), std::string::npos) << keys;
        if (c.corner) {
            EXPECT_TRUE(Has(keys, c.corner)) << c.radius << ": " << keys;
            EXPECT_EQ(p.Decl("img").corner, 8);
        } else {
            EXPECT_EQ(keys.find(" corner="), std::string::npos) << c.radius << ": " << keys;
        }
        if (c.clip) {
            EXPECT_TRUE(Has(keys, c.clip)) << c.radius << ": " << keys;
            ASSERT_TRUE(p.Decl("img").paint) << keys;
            EXPECT_EQ(p.Decl("img").paint->clip.kind, 1) << keys;  // parsed as a rounded inset
        } else {
            EXPECT_EQ(keys.find(" clip="), std::string::npos) << c.radius << ": " << keys;
        }
        EXPECT_EQ(p.Reports("border-top-left-radius"), 0) << c.radius;
    }
}

// Layers of attachment fixed sit in a panel of the box's own size that clips them: a url
// layer as an image of the window's size inside it, gradients below the url layers on a
// panel of the window's size, taken off the box's own keys. Scrolling layers stay as they were.
TEST(ImageLines, FixedLayersAreDrawnAgainstTheWindow) {
    struct Case {
        const char* background;
        bool image, fixedImage, fixedGradient, ownGradient;
    } cases[] = {
        {"linear-gradient(red, blue) fixed", false, false, true, false},
        {"url(a.png) no-repeat fixed 640px 120px", true, true, false, false},
        {"url(a.png) fixed, linear-gradient(red, blue) fixed", true, true, true, false},
        {"url(a.png) fixed, linear-gradient(red, blue)", true, true, false, true},
        {"url(a.png), linear-gradient(red, blue) fixed", true, false, true, false},
        {"url(a.png), linear-gradient(red, blue)", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.background);
        Page p("<div></div>", {{"div", std::string("width: 200px; height: 100px; background: ") + c.background}}, {},
               c.image ? ImageLinesBackground("div") : Page::Setup{});
        const std::string number = std::to_string(p.h.page.nodes.treeOrder[p.h.All(Id("div")).at(0)]);
        const std::string window = LineStarting(p, "panel window#" + number + " ");
        const std::string fixed = LineStarting(p, "panel fixed#" + number + " ");
        const std::string image = LineStarting(p, "image background#" + number + " ");
        EXPECT_EQ(!window.empty(), c.fixedImage || c.fixedGradient) << p.out.text;
        if (!window.empty()) {
            EXPECT_EQ(window, "panel window#" + number + " position=absolute left=0 top=0 w=100% h=100% flags=32");
            // The box holds what it clips.
            EXPECT_NE(p.Keys("div").find("position=relative"), std::string::npos) << p.Keys("div");
        }
        EXPECT_EQ(fixed.empty(), !c.fixedGradient) << p.out.text;
        if (c.fixedGradient) {
            EXPECT_EQ(fixed, "panel fixed#" + number +
                                 " position=fixed left=0 top=0 w=100% h=100% flags=0 bg=\"linear-gradient(#ff0000, #0000ff)\"");
        }
        EXPECT_EQ(Has(p.Keys("div"), " bg=\"linear-gradient(#ff0000, #0000ff)\""), c.ownGradient) << p.Keys("div");
        ASSERT_EQ(image.empty(), !c.image) << p.out.text;
        if (c.image) {
            EXPECT_TRUE(image.starts_with("image background#" + number +
                                          (c.fixedImage ? " position=fixed" : " position=absolute") +
                                          " left=0 top=0 w=100% h=100% "))
                << image;
            // Inside the window, one level deeper than it; else beside it, at its level.
            const auto indent = [&](const std::string& line) {
                const std::size_t at = p.out.text.find(line);
                const std::size_t start = p.out.text.rfind('\n', at) + 1;
                return at - start;
            };
            if (!window.empty()) {
                EXPECT_EQ(indent(image), indent(window) + (c.fixedImage ? 2 : 0)) << p.out.text;
            }
        }
        if (std::string_view(c.background).find("640px") != std::string_view::npos) {
            EXPECT_NE(image.find("fitpos=\"640px 120px\""), std::string::npos) << image;
        }
    }
}

// Fixed and scrolling url layers of one box: every url layer lies in the window panel, in
// its order, each drawn against the window when it is fixed and against the box when not.
TEST(ImageLines, MixedFixedAndScrollingUrlLayers) {
    const Page::Setup setup = [](PageHarness& h) {
        const std::uint32_t row = h.All(Id("div")).at(0);
        AddImageRow(h, row, 1, 1, "https://example.test/a.png");
        AddImageRow(h, row, 1, 1, "https://example.test/b.png");
    };
    for (const bool topFixed : {true, false}) {
        SCOPED_TRACE(topFixed);
        const std::string background = topFixed ? "url(a.png) no-repeat fixed, url(b.png)" : "url(a.png), url(b.png) fixed";
        Page p("<div></div>", {{"div", std::string(kImageLinesBox) + "background: " + background}}, {}, setup);
        const std::string number = std::to_string(p.h.page.nodes.treeOrder[p.h.All(Id("div")).at(0)]);
        const std::string window = LineStarting(p, "panel window#" + number + " ");
        const std::string top = LineStarting(p, "image background#" + number + " ");
        const std::string second = LineStarting(p, "image background-2#" + number + " ");
        ASSERT_FALSE(window.empty()) << p.out.text;
        ASSERT_FALSE(top.empty() || second.empty()) << p.out.text;
        EXPECT_TRUE(Has(top, topFixed ? " position=fixed" : " position=absolute")) << top;
        EXPECT_TRUE(Has(second, topFixed ? " position=absolute" : " position=fixed")) << second;
        const auto indent = [&](const std::string& line) {
            const std::size_t at = p.out.text.find(line);
            return at - (p.out.text.rfind('\n', at) + 1);
        };
        EXPECT_EQ(indent(top), indent(window) + 2) << p.out.text;
        EXPECT_EQ(indent(second), indent(window) + 2) << p.out.text;
        EXPECT_LT(p.out.text.find(second), p.out.text.find(top)) << p.out.text;
    }
}

// The canvas's box draws its fixed layers over the whole window: the body's window panel is
// fixed at the window's size when the root has no background of its own.
TEST(ImageLines, TheCanvasBoxFixedLayersFillTheWindow) {
    for (const bool rootBackground : {false, true}) {
        SCOPED_TRACE(rootBackground);
        Page p("<div></div>", {{"body", "background: linear-gradient(red, blue) fixed"},
                               {"html", rootBackground ? "background-color: rgb(9, 9, 9)" : ""},
                               {"div", "background: linear-gradient(red, blue) fixed"}});
        const auto number = [&](const char* tag) { return std::to_string(p.h.page.nodes.treeOrder[p.h.All(Id(tag)).at(0)]); };
        const std::string body = LineStarting(p, "panel window#" + number("body") + " ");
        const std::string div = LineStarting(p, "panel window#" + number("div") + " ");
        ASSERT_FALSE(body.empty() || div.empty()) << p.out.text;
        EXPECT_TRUE(Has(body, rootBackground ? " position=absolute" : " position=fixed")) << body;
        EXPECT_TRUE(Has(div, " position=absolute")) << div;
    }
}

// A box made to hold its fixed gradients keeps its absolutely positioned descendants out of
// its subtree, at its own level after it, as a box with an image line does.
TEST(ImageLines, FixedGradientBoxHoldsNoPositionedDescendant) {
    Page p("<div><p><b></b></p></div>", {{"div", "width: 200px; height: 100px; background: linear-gradient(red, blue) fixed"},
                                         {"b", "position: absolute; left: 0; top: 0; width: 10px; height: 10px"}});
    const auto lineOf = [&](const char* tag) {
        const std::string head = std::string("panel ") + tag + "#" +
                                 std::to_string(p.h.page.nodes.treeOrder[p.h.All(Id(tag)).at(0)]) + " ";
        const std::size_t at = p.out.text.find(head);
        EXPECT_NE(at, std::string::npos) << head << "\n" << p.out.text;
        return at;
    };
    const auto indent = [&](std::size_t at) { return at - (p.out.text.rfind('\n', at) + 1); };
    const std::size_t div = lineOf("div"), para = lineOf("p"), b = lineOf("b");
    ASSERT_TRUE(div != std::string::npos && para != std::string::npos && b != std::string::npos);
    EXPECT_GT(b, para);
    EXPECT_EQ(indent(b), indent(div)) << p.out.text;
}

// The root's scrolling background, else the body's, is drawn under everything the root
// holds, over the root's box: its gradients on a panel of that box, over a second panel whose
// content box is the root's box and which reaches a window height below it (laid out that
// much higher and drawn shifted down, so the page grows no longer), and its url layers as
// images of the root's box at least a window high when lengths place them. The element the
// layers came from no longer draws them; fixed layers keep their window panel, and a box
// that is neither root nor body keeps its own.
TEST(ImageLines, TheCanvasTakesTheScrollingBackground) {
    struct Case {
        const char* html;
        const char* body;
        const char* imageOn;  // the element given a url row; "" for none
        const char* source;   // whose layers the root's lines draw; "" for none
        bool bodyGradient;    // the body's own line keeps a bg
        bool panelGradient;   // the canvas panels draw a gradient
        bool runsOn;          // the canvas image is at least a window high
    } cases[] = {
        {"", "margin: 40px; background: linear-gradient(red, blue)", "", "body", false, true, false},
        {"", "background: url(a.png) 13px 7px", "body", "body", false, false, true},
        {"", "background: url(a.png) 0 50%", "body", "body", false, false, false},
        {"", "background: url(a.png), linear-gradient(red, blue)", "body", "body", false, true, true},
        {"background: url(a.png) 5px 3px", "background: linear-gradient(red, blue)", "html", "html", true, false, true},
        {"background: linear-gradient(red, blue)", "", "", "html", false, true, false},
        {"background-color: rgb(9, 9, 9)", "background: linear-gradient(red, blue)", "", "", true, false, false},
        {"", "background: linear-gradient(red, blue) fixed", "", "", false, false, false},
        {"", "background: url(a.png) fixed", "body", "", false, false, false},
        {"", "background: url(a.png), linear-gradient(red, blue) fixed", "body", "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.html) + " | " + c.body);
        Page p("<div></div>",
               {{"body", c.body}, {"html", c.html}, {"div", "height: 50px; background: linear-gradient(red, lime)"}}, {},
               *c.imageOn ? ImageLinesBackground(c.imageOn) : Page::Setup{});
        const auto number = [&](const char* tag) { return std::to_string(p.h.page.nodes.treeOrder[p.h.All(Id(tag)).at(0)]); };
        // The div keeps its own gradient whatever the canvas draws.
        EXPECT_TRUE(Has(p.Keys("div"), " bg=\"linear-gradient(#ff0000, #00ff00)\"")) << p.Keys("div");
        EXPECT_EQ(p.Keys("body").find(" bg=") != std::string::npos, c.bodyGradient) << p.Keys("body");
        // A source whose layers the canvas draws keeps none of them, nor holds boxes for them.
        if (c.panelGradient) {
            EXPECT_FALSE(Has(p.Keys(c.source), " bg=")) << p.Keys(c.source);
        }
        if (*c.imageOn && std::string_view(c.source) == "body") {
            EXPECT_FALSE(Has(p.Keys("body"), "position=relative")) << p.Keys("body");
        }
        const std::string source = *c.source ? number(c.source) : std::string();
        const std::size_t repeat = p.out.text.find("panel canvasrepeat#"), panel = p.out.text.find("panel canvasbg#");
        EXPECT_EQ(repeat != std::string::npos, c.panelGradient) << p.out.text;
        EXPECT_EQ(panel != std::string::npos, c.panelGradient) << p.out.text;
        const auto indent = [&](std::size_t pos) { return pos - (p.out.text.rfind('\n', pos) + 1); };
        const std::size_t root = p.out.text.find("panel html#"), body = p.out.text.find("panel body#");
        ASSERT_TRUE(root != std::string::npos && body != std::string::npos);
        if (c.panelGradient) {
            const std::string gradient = " flags=0 bg=\"linear-gradient(#ff0000, #0000ff)\" bgorigin=content-box";
            EXPECT_EQ(LineStarting(p, "panel canvasrepeat#"),
                      "panel canvasrepeat#" + source + " position=absolute left=0 top=-720 w=100% h=100% maxh=720 pb=720"
                      " transform=\"translate(0, 720px)\"" + gradient);
            EXPECT_EQ(LineStarting(p, "panel canvasbg#"),
                      "panel canvasbg#" + source + " position=absolute left=0 top=0 w=100% h=100%" + gradient);
            // Under the root, before what it holds, the repeat lowest.
            EXPECT_EQ(indent(repeat), indent(root) + 2) << p.out.text;
            EXPECT_EQ(indent(panel), indent(root) + 2) << p.out.text;
            EXPECT_LT(repeat, panel);
            EXPECT_LT(panel, body);
        }
        const std::size_t image = *c.imageOn ? p.out.text.find("image background#" + number(c.imageOn) + " ") : std::string::npos;
        EXPECT_EQ(image != std::string::npos, *c.imageOn != 0) << p.out.text;
        if (image == std::string::npos) continue;
        const std::string line = p.out.text.substr(image, p.out.text.find('\n', image) - image);
        EXPECT_EQ(p.out.text.find("image background#" + number(c.imageOn) + " ", image + 1), std::string::npos)
            << "one line a layer\n" << p.out.text;
        if (source.empty()) {
            EXPECT_GT(image, body) << "a url layer beside a fixed one stays with the body\n" << p.out.text;
            continue;
        }
        // Beside the panels at the body's level, so that the body's own box lies over it.
        EXPECT_EQ(indent(image), indent(root) + 2) << p.out.text;
        EXPECT_LT(image, body) << p.out.text;
        if (panel != std::string::npos) {
            EXPECT_GT(image, panel);
        }
        EXPECT_TRUE(line.starts_with("image background#" + source + " position=absolute left=0 top=0 w=100% h=100%" +
                                     (c.runsOn ? " minh=720 " : " src=")))
            << line;
        EXPECT_TRUE(Has(p.Keys("html"), "position=relative")) << p.Keys("html");
    }
}
