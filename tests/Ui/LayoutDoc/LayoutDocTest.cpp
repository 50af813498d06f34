// Layout cases written as small uidoc documents, against rectangles worked by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ui/LayoutDoc/LayoutDoc.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

struct LayoutDocBox {
    const char* name;
    float x, y, w, h;
};

void ExpectLayout(const std::string& text, const std::vector<LayoutDocBox>& want, float w = -1, float h = -1) {
    UiLayoutDoc doc;
    std::string error;
    ASSERT_TRUE(UiLayoutDocs::FromText(text, doc, error)) << error;
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects(doc.Size());
    UiLayout::SolveCanvas(doc.Nodes(), doc.Containers(), w < 0 ? doc.width : w, h < 0 ? doc.height : h, cache,
                          rects.data(), nullptr);
    ASSERT_EQ(cache.last_valid, 1);
    for (const LayoutDocBox& b : want) {
        uint32_t i = 0;
        while (i < doc.Size() && doc.names[i] != b.name) ++i;
        ASSERT_LT(i, doc.Size()) << b.name;
        EXPECT_NEAR(rects[i].x, b.x, 1e-3) << b.name;
        EXPECT_NEAR(rects[i].y, b.y, 1e-3) << b.name;
        EXPECT_NEAR(rects[i].w, b.w, 1e-3) << b.name;
        EXPECT_NEAR(rects[i].h, b.h, 1e-3) << b.name;
    }
}

const char* const kCanvas = "canvas c space=screen w=400 h=300\n";

}  // namespace

TEST(LayoutDocs, Stacks) {
    ExpectLayout(std::string(kCanvas) +
                     "  panel bar layout=hstack gap=10 pad=5,5,5,5 main=center cross=end w=200 h=50 x=10 y=20 "
                     "anchors=0,0,0,0 pivot=0,0\n"
                     "    panel a w=30 h=10\n"
                     "    panel b w=40 h=20 z=-1\n"
                     "  panel col layout=vstack gap=4 main=space-between cross=stretch w=100 h=100 anchors=1,1,1,1 "
                     "pivot=1,1\n"
                     "    panel p w=10 h=20\n"
                     "    panel q w=10 h=30\n",
                 {{"bar", 10, 20, 200, 50},
                  // b sorts first by z; 70 px and one gap leave 110 free, centred: lead 55.
                  {"b", 70, 45, 40, 20},
                  {"a", 120, 55, 30, 10},
                  {"col", 300, 200, 100, 100},
                  {"p", 300, 200, 100, 20},
                  {"q", 300, 270, 100, 30}});
}

TEST(LayoutDocs, GridAndAnchors) {
    ExpectLayout(std::string(kCanvas) +
                     "  panel g layout=grid cols=2 cellw=50 cellh=40 gap=5 w=200 h=200 anchors=0,0,0,0 pivot=0,0\n"
                     "    panel c1\n"
                     "    panel c2\n"
                     "    panel c3 maxh=10\n"
                     "  panel fill anchors=0,0,1,1 w=-20 h=-20 pivot=1,1\n"
                     "  panel half w=50% h=25% anchors=0,0,0,0 pivot=0,0 x=100 y=50\n",
                 {{"c1", 0, 0, 50, 40},
                  {"c2", 55, 0, 50, 40},
                  {"c3", 0, 45, 50, 10},
                  // A negative size shrinks the anchored span; the pivot places the rest.
                  {"fill", 20, 20, 380, 280},
                  {"half", 100, 50, 200, 75}});
    // The canvas size given replaces the declared one.
    ExpectLayout(std::string(kCanvas) + "  panel fill anchors=0,0,1,1 w=0 h=0\n", {{"fill", 0, 0, 64, 32}}, 64, 32);
}

TEST(LayoutDocs, RefusedDocument) {
    UiLayoutDoc doc;
    std::string error;
    EXPECT_FALSE(UiLayoutDocs::FromText("canvas c\n", doc, error));
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
}

namespace {

uint32_t PixelAt(const std::vector<uint8_t>& img, uint32_t w, uint32_t x, uint32_t y) {
    const size_t k = (static_cast<size_t>(y) * w + x) * 4;
    return img[k] | img[k + 1] << 8 | static_cast<uint32_t>(img[k + 2]) << 16;
}

}  // namespace

// The painter takes the rectangles as given, so each case sets them by hand.
TEST(LayoutDocs, PaintCoverageAndOrder) {
    const std::string text =
        "canvas c space=screen w=8 h=4\n"
        "  panel flow layout=flow tint=0,0,1,1\n"
        "    panel pos position=relative tint=1,0,0,1\n"
        "      panel inner tint=1,1,0,1\n"
        "    panel side float=left tint=0,1,0,1\n"
        "    panel block tint=0,1,1,1\n"
        "  panel half tint=1,0,1,0.5\n";
    UiLayoutDoc doc;
    std::string error;
    ASSERT_TRUE(UiLayoutDocs::FromText(text, doc, error)) << error;
    ASSERT_EQ(doc.Size(), 6u);
    const std::vector<UiLayoutRect> rects = {
        {0, 0, 8, 4},          // flow
        {0, 0, 2, 1},          // pos: first in tree order, painted after block
        {0, 1, 1, 1},          // inner: a static child of pos, painted with it
        {2.5f, 0, 1, 1},       // side: only pixel 2 has its centre (2.5) in [2.5, 3.5)
        {0, 0, 6, 2},          // block: under the float and the positioned box
        {7, 3, 1, 1},          // half: half-transparent magenta over blue
    };
    const std::vector<uint8_t> img = UiLayoutDocs::PaintBoxes(doc, rects.data(), 8, 4);
    ASSERT_EQ(img.size(), 8u * 4u * 4u);
    struct Px {
        uint32_t x, y, rgb;
    };
    const Px want[] = {
        {0, 0, 0x0000FF},  // pos over block
        {0, 1, 0x00FFFF},  // inner over block
        {1, 1, 0xFFFF00},  // block: inner covers only x 0
        {1, 0, 0x0000FF},
        {2, 0, 0x00FF00},  // side over block
        {3, 0, 0xFFFF00},  // block again: the float's right edge 3.5 is pixel 3's centre
        {4, 0, 0xFFFF00},
        {6, 0, 0xFF0000},  // the flow container's own background
        {7, 3, 0xFF0080},  // (255 * 128 + 0 * 127 + 127) / 255 = 128 for red and blue over blue
    };
    for (const Px& p : want) EXPECT_EQ(PixelAt(img, 8, p.x, p.y), p.rgb) << p.x << "," << p.y;
}
