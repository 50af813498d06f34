#include "Ui/Fonts/SdfBake.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Oskeldar::Quorvane::Ui;

namespace {

// Records with a dummy field pointer: the packer only asks whether texels exist.
uint8_t g_texel;

std::vector<BakedGlyph> Cells(int n, int w, int h, bool texels = true) {
    std::vector<BakedGlyph> r(n);
    for (int i = 0; i < n; ++i) {
        r[i].codepoint = 0x41 + uint32_t(i);
        r[i].width = w;
        r[i].height = h;
        r[i].field = texels ? &g_texel : nullptr;
    }
    return r;
}

}  // namespace

TEST(ShelfPacker, ShelvesLeftToRight) {
    auto r = Cells(9, 56, 56);
    int h = 0;
    std::string err;
    ASSERT_TRUE(SdfBake::PackShelves(r, 512, h, err, false));
    const int xs[] = {1, 58, 115, 172, 229, 286, 343, 400};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(r[i].x, xs[i]);
        EXPECT_EQ(r[i].y, 1);
    }
    EXPECT_EQ(r[8].x, 1);
    EXPECT_EQ(r[8].y, 58);
    EXPECT_EQ(h, 116);  // 58 + 56 + 1 = 115, rounded up to 4
}

TEST(ShelfPacker, HeightsAndWidthRefusals) {
    struct Case {
        int w, h;
        int expectHeight;
    } cases[] = {{10, 10, 12}, {10, 11, 16}, {510, 3, 8}};
    for (const Case& c : cases) {
        auto r = Cells(1, c.w, c.h);
        int h = 0;
        std::string err;
        ASSERT_TRUE(SdfBake::PackShelves(r, 512, h, err, false)) << err;
        EXPECT_EQ(h, c.expectHeight) << c.w << "x" << c.h;
    }
    auto r = Cells(3, 20, 20);
    r[1].width = 511;
    int h = -1;
    std::string err;
    EXPECT_FALSE(SdfBake::PackShelves(r, 512, h, err, false));
    EXPECT_EQ(err, "glyph U+0042 is 511 px wide, wider than the 512 px atlas page");
    int w = 0;
    EXPECT_FALSE(SdfBake::PackGrowing(r, 512, w, h, err));  // doubling does not help a wide cell
    EXPECT_EQ(err, "glyph U+0042 is 511 px wide, wider than the 512 px atlas page");

    auto empty = Cells(4, 0, 0);
    auto boxOnly = Cells(4, 8, 8, false);
    EXPECT_TRUE(SdfBake::PackShelves(empty, 512, h, err, false));
    EXPECT_EQ(h, 4);
    EXPECT_TRUE(SdfBake::PackShelves(boxOnly, 512, h, err, false));
    EXPECT_EQ(h, 4);
}

TEST(ShelfPacker, DoublesTheWidthWhenTooTall) {
    // 100 shelves of 5 cells of 100 px: 41 rows per shelf at width 512 -> 4101 rows.
    auto r = Cells(500, 100, 40);
    int w = 0, h = 0;
    std::string err;
    ASSERT_TRUE(SdfBake::PackGrowing(r, 512, w, h, err)) << err;
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 4 * ((1 + 50 * 41 + 0 + 3) / 4));
    auto huge = Cells(4000, 100, 100);
    EXPECT_FALSE(SdfBake::PackGrowing(huge, 512, w, h, err));
    EXPECT_EQ(err.rfind("the packed atlas needs ", 0), 0u) << err;
    EXPECT_NE(err.find(" rows, over the 4096 cap"), std::string::npos);
}

TEST(ShelfPacker, WantedLayoutKeepsExactUvsWithinTheEncodingError) {
    auto r = Cells(40, 23, 31);
    for (int i = 0; i < 40; i += 3) r[i].field = nullptr;  // box-only glyphs
    std::vector<float> uvs;
    int w = 0, h = 0;
    std::string err;
    ASSERT_TRUE(SdfBake::PackWanted(r, 256, uvs, w, h, err)) << err;
    ASSERT_EQ(uvs.size(), 160u);
    // The full layout of every box, to learn its size.
    auto full = Cells(40, 23, 31, true);
    int fw = 0, fh = 0;
    ASSERT_TRUE(SdfBake::PackGrowing(full, 256, fw, fh, err));
    for (int i = 0; i < 40; ++i) {
        if (!r[i].field) {
            for (int k = 0; k < 4; ++k) EXPECT_EQ(uvs[4 * i + k], 0.0f);
            continue;
        }
        EXPECT_LE(std::fabs(uvs[4 * i + 0] - double(r[i].x) / w), fw / (2.0 * 65535) / w + 1e-6);
        EXPECT_LE(std::fabs(uvs[4 * i + 1] - double(r[i].y) / h), fh / (2.0 * 65535) / h + 1e-6);
        EXPECT_LE(std::fabs(uvs[4 * i + 2] - double(r[i].x + 23) / w), fw / (2.0 * 65535) / w + 1e-6);
        EXPECT_LE(std::fabs(uvs[4 * i + 3] - double(r[i].y + 31) / h), fh / (2.0 * 65535) / h + 1e-6);
    }
    // Box-only glyphs take no room in the real atlas.
    EXPECT_LT(h, fh);
}
