#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <string>
#include <thread>

#include "Ui/Media/Raster/PathGeometry.h"
#include "Ui/Media/Vector/VectorData.h"
#include "Ui/Media/Vector/VectorRaster.h"
#include "VectorTestSupport.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace QvVectorTest;

namespace {

struct Result {
    bool ok = false;
    std::string message;
    VectorRaster raster;
    const uint8_t* At(uint32_t x, uint32_t y) const { return raster.pixels.data() + (size_t{y} * raster.width + x) * 4; }
};

Result Raster(const UiVectorData* d, uint32_t w, uint32_t h, uint8_t aspect = 0, double lw = 0, double lh = 0) {
    Result r;
    VectorRasterRequest q{d, w, h, aspect, lw, lh};
    r.ok = UiRasterizer::RasterVector(q, r.raster, r.message);
    if (!r.ok) {
        EXPECT_EQ(r.raster.width, 0u);
        EXPECT_TRUE(r.raster.pixels.empty());
    }
    return r;
}

VectorPathStyle VectorRasterFill(uint32_t colour) {
    VectorPathStyle s;
    s.fill = colour;
    return s;
}

void ExpectPixel(const Result& r, uint32_t x, uint32_t y, std::array<int, 4> want) {
    const uint8_t* p = r.At(x, y);
    EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), want) << x << "," << y;
}

TEST(VectorRaster, Messages) {
    EXPECT_EQ(Raster(nullptr, 10, 10).message, "no vector data");
    UiVectorData d;
    for (auto [w, h] : {std::pair{0u, 10u}, {4097u, 4097u}, {10u, 0u}, {4097u, 1u}}) {
        const Result r = Raster(&d, w, h);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "a vector rasterizes at 1..4096 px per side");
    }
    const Result wide = Raster(&d, 4096, 1);
    EXPECT_TRUE(wide.ok);
    EXPECT_EQ(wide.raster.pixels.size(), 4096u * 4);
}

TEST(VectorRaster, DamagedFourthPath) {
    UiVectorData d;
    for (int i = 0; i < 4; ++i) AddPolygon(d, Rect(i, 0, i + 1, 1), VectorRasterFill(0xff0000ffu));
    d.coords[d.coord_offsets[4] - 1] |= 0x80;  // the fourth path's last varint runs past its range
    const Result r = Raster(&d, 8, 8);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "path 3 has corrupt coordinates");
}

TEST(VectorRaster, NoDrawnPathsIsTransparent) {
    UiVectorData d;
    VectorPathStyle clip = VectorRasterFill(0xff0000ffu);
    clip.kind = 1;
    clip.clip_ref = static_cast<uint16_t>(d.FindOrAddClip("c") + 1);
    AddPolygon(d, Rect(0, 0, 5, 5), clip);  // a clip path is never visible
    const Result r = Raster(&d, 7, 3);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.raster.width, 7u);
    EXPECT_EQ(r.raster.height, 3u);
    for (uint8_t b : r.raster.pixels) EXPECT_EQ(b, 0);
}

TEST(VectorRaster, CoverageAndColours) {
    UiVectorData d;
    AddPolygon(d, Rect(1, 1, 2, 2), VectorRasterFill(0xff0000ffu));      // full red pixel (1, 1)
    AddPolygon(d, Rect(4, 1, 4.5, 2), VectorRasterFill(0xff0000ffu));    // half red pixel (4, 1)
    AddPolygon(d, Rect(6, 1, 7, 2), VectorRasterFill(0xff0000ffu));      // red (6, 1) ...
    AddPolygon(d, Rect(8, 1, 9, 2), VectorRasterFill(0xffff0000u));      // ... blue (8, 1), gap at (7, 1)
    const Result r = Raster(&d, 10, 4);
    ASSERT_TRUE(r.ok) << r.message;
    ExpectPixel(r, 1, 1, {255, 0, 0, 255});
    ExpectPixel(r, 4, 1, {255, 0, 0, 128});
    ExpectPixel(r, 7, 1, {127, 0, 127, 0});
    ExpectPixel(r, 1, 0, {255, 0, 0, 0});  // bled from below only
    ExpectPixel(r, 0, 3, {0, 0, 0, 0});
}

TEST(VectorRaster, OpacityAndStrokeOverFill) {
    UiVectorData d;
    VectorPathStyle zero = VectorRasterFill(0xff0000ffu);
    zero.opacity = 0;
    AddPolygon(d, Rect(0, 0, 2, 2), zero);
    VectorPathStyle half = VectorRasterFill(0xff0000ffu);
    half.opacity = 128;
    AddPolygon(d, Rect(4, 0, 6, 2), half);
    VectorPathStyle framed = VectorRasterFill(0xff0000ffu);
    framed.stroke_kind = 1;
    framed.stroke = 0xff00ff00u;
    framed.stroke_width = 2;
    AddPolygon(d, Rect(10, 2, 20, 12), framed);
    VectorPathStyle none = VectorRasterFill(0xff0000ffu);
    none.fill_kind = 0;
    none.stroke_kind = 1;
    none.stroke_width = 0;
    AddPolygon(d, Rect(0, 10, 4, 14), none);
    const Result r = Raster(&d, 24, 16);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.At(1, 1)[3], 0);
    EXPECT_EQ(r.At(5, 1)[3], 128);
    ExpectPixel(r, 5, 1, {255, 0, 0, 128});
    ExpectPixel(r, 10, 7, {0, 255, 0, 255});  // the stroke lies over the fill's edge
    ExpectPixel(r, 15, 7, {255, 0, 0, 255});
    ExpectPixel(r, 9, 7, {0, 255, 0, 255});
    EXPECT_EQ(r.At(2, 12)[3], 0);
}

TEST(VectorRaster, ClipGroupsUniteTheirMembers) {
    UiVectorData d;
    const uint16_t ref = static_cast<uint16_t>(d.FindOrAddClip("c") + 1);
    VectorPathStyle clip;
    clip.kind = 1;
    clip.clip_ref = ref;
    AddPolygon(d, Rect(2, 2, 2.5, 3), clip);  // two disjoint halves of pixel (2, 2)
    AddPolygon(d, Rect(2.5, 2, 3, 3), clip);
    AddPolygon(d, Rect(6, 0, 8, 8), clip);
    VectorPathStyle drawn = VectorRasterFill(0xff0000ffu);
    drawn.clip_ref = ref;
    AddPolygon(d, Rect(0, 0, 5, 5), drawn);
    VectorPathStyle stray = VectorRasterFill(0xffff0000u);
    stray.clip_ref = 9;  // past the clip names: unclipped
    AddPolygon(d, Rect(0, 6, 4, 8), stray);
    const Result r = Raster(&d, 10, 10);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.At(2, 2)[3], std::lround(0.75 * 255));
    EXPECT_EQ(r.At(0, 0)[3], 0);  // inside the path, outside the clip
    EXPECT_EQ(r.At(4, 4)[3], 0);
    EXPECT_EQ(r.At(6, 3)[3], 0);  // inside the clip, outside the path
    ExpectPixel(r, 1, 7, {0, 0, 255, 255});
    std::vector<VectorPathRender> records;
    std::vector<ClipGroup> groups;
    std::string m;
    ASSERT_TRUE(UiRasterizer::FillPaths(d, ViewTransform{}, 10, 10, records, groups, m));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].members, (std::vector<uint32_t>{0, 1, 2}));
}

TEST(VectorRaster, SnappedAspectScalesTheLayoutFit) {
    UiVectorData d;
    d.viewbox[2] = 10;
    d.viewbox[3] = 5;
    AddPolygon(d, Rect(0, 0, 1, 1), VectorRasterFill(0xff0000ffu));  // 10 x 10 layout px, 20 x 20 raster px
    const Result r = Raster(&d, 200, 100, 0x25, 100, 50);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.At(19, 19)[3], 255);
    EXPECT_EQ(r.At(20, 5)[3], 0);
    EXPECT_EQ(r.At(5, 20)[3], 0);
    // A square layout: fitted (and centred) in 100 x 100, then stretched to the pixels.
    const Result square = Raster(&d, 200, 100, 0x25, 100, 100);
    EXPECT_EQ(square.At(5, 30)[3], 255);
    EXPECT_EQ(square.At(5, 5)[3], 0);
    const Result plain = Raster(&d, 200, 100, 0x05, 100, 100);  // no snap bit: fit to the pixels
    EXPECT_EQ(plain.At(5, 5)[3], 255);
}

TEST(VectorRaster, SeveralJobsAtOnceAgree) {
    UiVectorData d;
    VectorPathStyle s = VectorRasterFill(0xff3366ccu);
    s.stroke_kind = 1;
    s.stroke_width = 3;
    s.join = 1;
    AddPolygon(d, {{5, 5}, {60, 10}, {30, 58}}, s);
    const Result one = Raster(&d, 64, 64);
    std::vector<Result> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) results[t] = Raster(&d, 64, 64);
        });
    for (auto& th : threads) th.join();
    for (const Result& r : results) EXPECT_EQ(r.raster.pixels, one.raster.pixels);
}

long ResidentMiB() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return -1;
}

TEST(VectorRaster, HostilePathFailsAtThePointBound) {
    {
        // Three million wiggling cubics: each flattens to several chords.
        UiVectorData d;
        VectorPathBuilder b(d);
        b.BeginPath(VectorRasterFill(0xff0000ffu));
        b.MoveTo(0, 0);
        for (int i = 0; i < 3000000; ++i) b.CubicTo(0, 20, 1, -20, i % 2, 0);
        std::string m;
        ASSERT_TRUE(b.EndPath(m)) << m;
        const Result r = Raster(&d, 1024, 1024);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "path 0 has more than 4194304 points");
    }
    EXPECT_LT(ResidentMiB(), 1024);
    {
        // At the bound: the first point and 4,194,303 lines, back and forth along the top
        // edge of a square (horizontal, so they add no edges) and then round the square.
        UiVectorData d;
        VectorPathBuilder b(d);
        b.BeginPath(VectorRasterFill(0xff0000ffu));
        b.MoveTo(0, 0);
        for (int i = 0; i < 4194301; ++i) b.LineTo(i % 2 ? 0 : 8, 0);
        b.LineTo(8, 8);
        b.LineTo(0, 8);
        std::string m;
        ASSERT_TRUE(b.EndPath(m));
        const Result r = Raster(&d, 16, 16);
        ASSERT_TRUE(r.ok) << r.message;
        ExpectPixel(r, 4, 4, {255, 0, 0, 255});
        EXPECT_EQ(r.At(12, 4)[3], 0);
    }
}

}  // namespace
