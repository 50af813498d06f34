// The Chromium comparison checks itself: boxes at given pixel coordinates, written once as
// anchored uidoc panels and once as absolutely positioned HTML boxes, give the same image.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Ui/LayoutDoc/ChromiumCompare.h"

namespace {

struct Box {
    int parent;  // index into the case's boxes, -1 for the canvas
    float x, y, w, h;
    uint32_t rgb;  // 0xRRGGBB
};

std::string Hex(uint32_t rgb) {
    char s[8];
    std::snprintf(s, sizeof s, "#%06x", rgb);
    return s;
}

std::string Number(float v) {
    char s[32];
    std::snprintf(s, sizeof s, "%g", v);
    return s;
}

std::string Uidoc(const std::vector<Box>& boxes, int w, int h) {
    std::string t = "canvas c space=screen w=" + std::to_string(w) + " h=" + std::to_string(h) + "\n";
    std::vector<int> depth(boxes.size(), 1);
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        if (b.parent >= 0) depth[i] = depth[b.parent] + 1;
        char tint[64];
        std::snprintf(tint, sizeof tint, "%g,%g,%g,1", (b.rgb >> 16 & 255) / 255.0, (b.rgb >> 8 & 255) / 255.0,
                      (b.rgb & 255) / 255.0);
        t += std::string(2 * depth[i], ' ') + "panel b" + std::to_string(i) + " anchors=0,0,0,0 pivot=0,0 x=" +
             Number(b.x) + " y=" + Number(b.y) + " w=" + Number(b.w) + " h=" + Number(b.h) + " tint=" + tint + "\n";
    }
    return t;
}

std::string Html(const std::vector<Box>& boxes) {
    std::vector<std::string> inner(boxes.size());
    for (size_t k = boxes.size(); k-- > 0;) {
        const Box& b = boxes[k];
        const std::string c = Hex(b.rgb);
        inner[k] = "<div style=\"position:absolute;left:" + Number(b.x) + "px;top:" + Number(b.y) +
                   "px;width:" + Number(b.w) + "px;height:" + Number(b.h) + "px;background:" + c +
                   ";border:0 solid " + c + "\">" + inner[k] + "</div>";
        if (b.parent >= 0) inner[b.parent] = inner[k] + inner[b.parent];
    }
    std::string body;
    for (size_t k = 0; k < boxes.size(); ++k)
        if (boxes[k].parent < 0) body += inner[k];
    return "<!doctype html><html><head><style>html,body{margin:0;background:#fff}</style></head><body>" + body +
           "</body></html>";
}

const std::vector<Box> kBoxes = {
    {-1, 10, 20, 100, 50, 0xff0000}, {0, 5, 5, 20, 10, 0x00ff00},   {0, 60, 30, 50, 40, 0x0000ff},
    {2, 10, 10, 10, 10, 0xffff00},   {-1, 150, 0, 50, 150, 0xff00ff}, {-1, 0, 100, 160, 20, 0x00ffff},
};

}  // namespace

TEST(ChromiumHarness, Cases) {
    struct Case {
        const char* name;
        std::vector<Box> solver, page;
        bool same;       // no pixel may differ outside the seams of fractional edges
        bool seams;      // some pixel lies on a fractional edge
        uint32_t moved;  // a colour the report must name when the two differ
    };
    std::vector<Box> shifted = kBoxes;
    shifted[3].x += 3;  // the yellow box 3 px further right in the page only
    std::vector<Box> fractional = kBoxes;
    fractional[2].x = 60.5f;
    fractional[5].h = 20.25f;
    const Case cases[] = {
        {"whole pixels", kBoxes, kBoxes, true, false, 0},
        {"a box moved in the page", kBoxes, shifted, false, false, 0xffff00},
        {"fractional edges", fractional, fractional, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QvTest::LayoutComparison r = QvTest::CompareWithChromium(Uidoc(c.solver, 200, 150), Html(c.page));
        if (r.missing) GTEST_SKIP() << r.failure;
        ASSERT_TRUE(r.ran) << r.failure;
        if (c.same) {
            EXPECT_EQ(r.differing, 0u) << r.report << r.boxes;
        } else {
            EXPECT_GT(r.differing, 0u);
            EXPECT_NE(r.report.find(Hex(c.moved)), std::string::npos) << r.report;
        }
        if (!c.seams) {
            EXPECT_EQ(r.seam_pixels, 0u) << r.report;
        }
    }
}
