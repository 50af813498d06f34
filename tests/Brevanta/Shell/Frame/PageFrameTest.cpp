#include "Shell/Frame/PageFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Shell/Links/PageElementNames.h"
#include "Translate/UiDocWriter.h"
#include "Ui/Documents/UiDoc.h"

namespace {

using namespace Oskeldar::Brevanta::Browser;
using Oskeldar::Brevanta::Target::QuorvaneUi::UiDoc::Number;
namespace QUi = Oskeldar::Quorvane::Ui;

void ExpectParses(const std::string& doc) {
    const QUi::UiDocParse p = QUi::UiDoc::Parse(doc);
    EXPECT_TRUE(p.ok) << p.line << ": " << p.message << "\n" << doc;
}

PageCanvasHeader Header(std::string_view line) { return ParsePageCanvasHeader(line); }

TEST(PageCanvasHeader, ReadsTheFirstLineOnly) {
    struct Case {
        const char* text;
        uint32_t refw, refh;
        uint8_t height;
        const char* scroll;
    } cases[] = {
        {"canvas document space=screen refw=1280 refh=720 scale=pixel scroll=y", 1280, 720, 0, "y"},
        {"canvas d refw=980 scale=height\n  panel p refw=5 scroll=x", 980, 1080, 1, "none"},
        {"canvas d refw=4294967296 refh=-3 scale=Height", 1920, 1080, 0, "none"},
        {"canvas d refw=4294967295 refh=12a", 4294967295u, 1080, 0, "none"},
        {"canvas d refw= refh=0", 1920, 0, 0, "none"},
        {"canvas \"a refw=10 b\" refh=7", 1920, 7, 0, "none"},
        {"canvas d   text=\"x \\\" refw=3\" scroll=both", 1920, 1080, 0, "both"},
        {"", 1920, 1080, 0, "none"},
    };
    for (const Case& c : cases) {
        const PageCanvasHeader h = Header(c.text);
        EXPECT_EQ(h.refw, c.refw) << c.text;
        EXPECT_EQ(h.refh, c.refh) << c.text;
        EXPECT_EQ(h.scale_height, c.height) << c.text;
        EXPECT_EQ(h.scroll, c.scroll) << c.text;
    }
    const auto tokens = SplitUiDocTokens("  a  \"b c\\\" d\" e=\"f g\"  ");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[1], "\"b c\\\" d\"");
    EXPECT_EQ(tokens[2], "e=\"f g\"");
}

TEST(PageFrameGeometry, DesktopFillsBelowTheToolbar) {
    const PageFrameGeometry g = ComputePageFrameGeometry({1280, 800, 76, 1}, {}, {});
    EXPECT_EQ(g.scale, 1.0f);
    EXPECT_EQ(g.refw, 1280u);
    EXPECT_EQ(g.refh, 800u);
    EXPECT_EQ(g.scale_height, 1);
    EXPECT_EQ(g.top, 76.0f);
    EXPECT_EQ(g.height, 724.0f);
    EXPECT_EQ(g.fill, 1);
    // A preset of size 0 is desktop; a window below the toolbar keeps one row.
    const PageFrameGeometry z = ComputePageFrameGeometry({0, 10, 76, 0}, {1, 0, 844}, {});
    EXPECT_EQ(z.refw, 1u);
    EXPECT_EQ(z.refh, 77u);
    EXPECT_EQ(z.height, 1.0f);
    EXPECT_EQ(z.scale_height, 0);
}

TEST(PageFrameGeometry, DeviceModeCentresThePhone) {
    const PageFrameGeometry g = ComputePageFrameGeometry({1280, 800, 76, 0}, {1, 390, 844}, {});
    const float o = 692.0f / 844.0f;
    EXPECT_FLOAT_EQ(g.scale, 1.0f / o);
    EXPECT_EQ(g.width, 390.0f);
    EXPECT_EQ(g.height, 844.0f);
    EXPECT_EQ(g.refw, 1561u);
    EXPECT_EQ(g.refh, 976u);
    EXPECT_EQ(Number(g.left), "585.578");
    EXPECT_EQ(Number(g.top), "112.208");
    EXPECT_EQ(g.scale_height, 1);
    EXPECT_EQ(g.fill, 0);

    const PageFrameGeometry tiny = ComputePageFrameGeometry({40, 90, 76, 0}, {1, 390, 844}, {});
    EXPECT_FLOAT_EQ(tiny.scale, 10.0f);
    const PageFrameGeometry huge = ComputePageFrameGeometry({4000, 3000, 76, 0}, {1, 390, 844}, {});
    EXPECT_EQ(huge.scale, 1.0f);
    EXPECT_EQ(huge.scale_height, 0);
    EXPECT_EQ(huge.refw, 4000u);
    EXPECT_EQ(huge.left, (4000 - 390) * 0.5f);

    // A page laid out at 980 and scaled by height keeps its width inside the frame.
    PageCanvasHeader wide;
    wide.refw = 980;
    wide.scale_height = 1;
    const PageFrameGeometry w = ComputePageFrameGeometry({4000, 3000, 76, 0}, {1, 390, 844}, wide);
    EXPECT_FLOAT_EQ(w.scale, 980.0f / 390.0f);
    EXPECT_FLOAT_EQ(w.width, 980.0f);
    EXPECT_FLOAT_EQ(w.height, 844.0f * 980.0f / 390.0f);
}

const char* kPage =
    "canvas page space=screen refw=1280 refh=720 scale=pixel scroll=y\n"
    "  fontface f1 family=A src=/a.ttf\n"
    "  panel document w=100% h=auto\n"
    "    panel b1 w=10 h=10\n"
    "  panel fixed1 position=fixed left=10% top=0 right=5 w=20 h=20\n"
    "  fontface f2 family=B src=/b.ttf\n";

TEST(FramePageDocument, WrapsThePageInTheFrame) {
    const PageFrameGeometry g = ComputePageFrameGeometry({1280, 800, 76, 0}, {}, {});
    uint32_t dropped = 99;
    const std::string out = FramePageDocument(kPage, g, 120, dropped);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(out,
              "canvas page space=screen refw=1280 refh=800 scale=pixel\n"
              "  fontface f1 family=A src=/a.ttf\n"
              "  fontface f2 family=B src=/b.ttf\n"
              "  panel PageFrame position=absolute left=0 top=76 right=0 bottom=0 w=auto h=auto flags=64 scroll=y "
              "scrollbar=overlay scrolly=120\n"
              "    panel document w=100% h=auto\n"
              "      panel b1 w=10 h=10\n"
              "    panel fixed1 position=fixed left=10% top=76 right=5 w=20 h=20\n");
    ExpectParses(out);
    EXPECT_EQ(FramePageDocument(kPage, g), FramePageDocument(kPage, g, 0, dropped));
    EXPECT_EQ(FramePageDocument("", g, 5, dropped), "");
    // Three leading spaces still count as depth 1 for a font face; deeper ones move down.
    EXPECT_EQ(FramePageDocument("canvas d\n  panel a\n   fontface x\n    fontface y\n", g),
              "canvas d refw=1280 refh=800 scale=pixel\n   fontface x\n  panel PageFrame position=absolute left=0 "
              "top=76 right=0 bottom=0 w=auto h=auto flags=96\n    panel a\n      fontface y\n");
}

TEST(FramePageDocument, ScrollModes) {
    const PageFrameGeometry g = ComputePageFrameGeometry({1280, 800, 76, 0}, {1, 390, 844}, {});
    struct Case {
        const char* canvas;
        float y;
        const char* tail;
    } cases[] = {
        {"canvas d space=screen", 50, " flags=96"},
        {"canvas d space=screen scroll=none", 50, " flags=96"},
        {"canvas d space=screen scroll=y", 0, " flags=64 scroll=y scrollbar=overlay"},
        {"canvas d space=screen scroll=x", 50, " flags=64 scroll=x scrollbar=overlay"},
        {"canvas d space=screen scroll=both", 2.5f, " flags=64 scroll=both scrollbar=overlay scrolly=2.5"},
    };
    for (const Case& c : cases) {
        const std::string page = std::string(c.canvas) + "\n  panel p w=1 h=1\n";
        uint32_t dropped = 0;
        const std::string out = FramePageDocument(page, g, c.y, dropped);
        const std::string want = "  panel PageFrame position=absolute left=585.578 top=112.208 w=390 h=844" +
                                 std::string(c.tail) + "\n";
        EXPECT_NE(out.find("\n" + want), std::string::npos) << c.canvas << "\n" << out;
        EXPECT_EQ(out.substr(0, out.find('\n')), "canvas d space=screen refw=1561 refh=976 scale=height");
        ExpectParses(out);
    }
}

// In device mode a backdrop panel covers the canvas below the toolbar before the frame, so
// nothing of an earlier layout shows around the phone; a desktop frame has none.
TEST(FramePageDocument, DeviceModeCoversTheCanvasAroundThePhone) {
    const std::string page = "canvas d space=screen scroll=y\n  panel p w=1 h=1\n";
    const PageFrameGeometry phone = ComputePageFrameGeometry({1024, 768, 76, 0}, {1, 390, 844}, {});
    const std::string out = FramePageDocument(page, phone);
    const std::vector<std::string_view> lines = SplitLines(out);
    ASSERT_GE(lines.size(), 4u) << out;
    EXPECT_EQ(lines[2].rfind("  panel PageFrame ", 0), 0u) << out;
    const std::vector<std::string_view> tokens = SplitUiDocTokens(lines[1]);
    ASSERT_EQ(tokens.size(), 9u) << lines[1];
    EXPECT_EQ(tokens[0], "panel");
    EXPECT_EQ(tokens[1], "PageDeviceBackdrop");
    EXPECT_EQ(tokens[2], "position=absolute");
    EXPECT_EQ(tokens[3], "left=0");
    const auto number = [](std::string_view token) { return std::stof(std::string(token.substr(token.find('=') + 1))); };
    // The toolbar's 76 window pixels in canvas units, then the rest of the canvas.
    const float top = 76 * phone.scale;
    EXPECT_NEAR(number(tokens[4]), top, 0.01f);
    EXPECT_NEAR(number(tokens[5]), float(phone.refw), 0.01f);
    EXPECT_NEAR(number(tokens[6]), float(phone.refh) - top, 0.01f);
    EXPECT_EQ(tokens[7], "flags=2");
    EXPECT_EQ(tokens[8], "tint=0.12549,0.129412,0.141176,1");
    ExpectParses(out);
    const std::string desktop = FramePageDocument(page, ComputePageFrameGeometry({1024, 768, 76, 0}, {}, {}));
    EXPECT_EQ(desktop.find("PageDeviceBackdrop"), std::string::npos);
}

TEST(FramePageDocument, DeepLinesAreDroppedAndCounted) {
    const PageFrameGeometry g = ComputePageFrameGeometry({800, 600, 76, 0}, {}, {});
    std::string page = "canvas d space=screen\n";
    for (int depth = 1; depth <= 66; ++depth) page += std::string(depth * 2, ' ') + "panel p" + std::to_string(depth) + "\n";
    page += std::string(129, ' ') + "panel odd\n";  // depth 64 with a stray space
    uint32_t dropped = 0;
    const std::string out = FramePageDocument(page, g, 0, dropped);
    EXPECT_EQ(dropped, 4u);
    EXPECT_NE(out.find("\n" + std::string(128, ' ') + "panel p63\n"), std::string::npos);
    EXPECT_EQ(out.find("panel p64"), std::string::npos);
    EXPECT_EQ(out.find("odd"), std::string::npos);
    ExpectParses(out);
}

TEST(FramePageDocument, SameTextFromSeveralThreads) {
    const PageFrameGeometry g = ComputePageFrameGeometry({1280, 800, 76, 0}, {1, 390, 844}, ParsePageCanvasHeader(kPage));
    uint32_t dropped = 0;
    const std::string want = FramePageDocument(kPage, g, 12.5f, dropped);
    std::vector<int> same(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                uint32_t d = 7;
                const PageFrameGeometry mine =
                    ComputePageFrameGeometry({1280, 800, 76, 0}, {1, 390, 844}, ParsePageCanvasHeader(kPage));
                same[t] += FramePageDocument(kPage, mine, 12.5f, d) == want && d == 0;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(same, (std::vector<int>(4, 500)));
}

TEST(RebaseFixedLine, MovesNumericEdgesOnly) {
    const PageFrameGeometry desk = ComputePageFrameGeometry({1280, 800, 76, 0}, {}, {});
    EXPECT_EQ(RebaseFixedLine("    panel f  position=fixed left=10 top=0 right=1.5 bottom=2 lefty=3 text=\"a  b\"", desk),
              "    panel f position=fixed left=10 top=76 right=1.5 bottom=2 lefty=3 text=\"a  b\"");
    EXPECT_EQ(RebaseFixedLine("  panel f left=10% top=1e3 right=x bottom=", desk),
              "  panel f left=10% top=1e3 right=x bottom=");
    const PageFrameGeometry dev = ComputePageFrameGeometry({1280, 800, 76, 0}, {1, 390, 844}, {});
    const float right = float(dev.refw) - dev.left - dev.width;
    const float bottom = float(dev.refh) - dev.top - dev.height;
    EXPECT_EQ(RebaseFixedLine("  panel f left=0 top=-4 right=0 bottom=1", dev),
              "  panel f left=" + Number(dev.left) + " top=" + Number(dev.top - 4) + " right=" + Number(right) +
                  " bottom=" + Number(bottom + 1));
    // Only the exact token is a fixed element.
    uint32_t dropped = 0;
    const std::string out =
        FramePageDocument("canvas d space=screen\n  panel a position=fixedx top=0\n  panel b position=fixed top=0\n",
                          desk, 0, dropped);
    EXPECT_NE(out.find("panel a position=fixedx top=0\n"), std::string::npos);
    EXPECT_NE(out.find("panel b position=fixed top=76\n"), std::string::npos);
}

TEST(PageFrameLookups, FindElementLineBySecondToken) {
    const std::string doc = "canvas c space=screen\n  panel a#1 w=1\n  text b#2\n   panel  x\n";
    EXPECT_EQ(FindElementLine(doc, "b#2"), "text b#2");
    EXPECT_EQ(FindElementLine(doc, "a#1"), "panel a#1 w=1");
    EXPECT_EQ(FindElementLine(doc, "c"), "canvas c space=screen");
    EXPECT_EQ(FindElementLine(doc, "x"), "");
    EXPECT_EQ(FindElementLine(doc, "a"), "");
    EXPECT_TRUE(FindElementLine(doc, "zz").empty());
}

TEST(PageFrameLookups, PickLinkAtSmallestLaterElement) {
    PageElementIndex index;
    index.elementOfNumber = {kNoIndex, 0, 1, kNoIndex};
    index.textOfNumber = {0, 0, 0, 1};
    index.names = {"a", "div"};
    index.nodes = {1, 2};
    const std::vector<UiElementBox> boxes = {
        {"div#2", 0, 0, 100, 100},   // 0
        {"a#1", 10, 10, 20, 20},     // 1
        {"a#1", 10, 10, 20, 20},     // 2: same area, later
        {"text#3", 10, 10, 1, 1},    // 3: a text run
        {"after#1", 10, 10, 2, 2},   // 4: a part
        {"span#9", 10, 10, 3, 3},    // 5: unmatched
    };
    EXPECT_EQ(PickLinkAt(boxes, index, 15, 15), std::optional<std::size_t>(2));
    EXPECT_EQ(PickLinkAt(boxes, index, 50, 50), std::optional<std::size_t>(0));
    EXPECT_EQ(PickLinkAt(boxes, index, 30, 15), std::optional<std::size_t>(0));  // right edge is outside
    EXPECT_EQ(PickLinkAt(boxes, index, 100, 5), std::nullopt);
    EXPECT_EQ(PickLinkAt({}, index, 1, 1), std::nullopt);
}

}  // namespace
