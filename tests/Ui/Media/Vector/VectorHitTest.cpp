#include <gtest/gtest.h>

#include <random>

#include "Ui/Media/Vector/VectorData.h"
#include "Ui/Media/Vector/VectorHit.h"
#include "Ui/Media/Vector/VectorRaster.h"
#include "VectorTestSupport.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace QvVectorTest;

namespace {

bool Hits(const UiVectorData& d, PolyPoint p) {
    std::vector<VectorHitShape> shapes;
    BuildVectorHitShapes(d, shapes);
    return VectorHitTest(shapes, p);
}

TEST(VectorHit, FilledSquare) {
    UiVectorData d;
    AddPolygon(d, Rect(10, 10, 20, 20));
    EXPECT_TRUE(Hits(d, {15, 15}));
    EXPECT_FALSE(Hits(d, {21, 15}));
    EXPECT_FALSE(Hits(d, {15, 9}));
}

TEST(VectorHit, StrokesHitAlongTheirBand) {
    UiVectorData d;
    VectorPathStyle s;
    s.fill_kind = 0;
    s.stroke_kind = 1;
    s.stroke_width = 4;
    AddPolygon(d, Rect(10, 10, 50, 50), s);
    EXPECT_TRUE(Hits(d, {30, 11.9}));
    EXPECT_TRUE(Hits(d, {30, 8.1}));
    EXPECT_FALSE(Hits(d, {30, 12.1}));
    EXPECT_FALSE(Hits(d, {30, 7.9}));
    EXPECT_FALSE(Hits(d, {30, 30}));
    UiVectorData thin;
    s.stroke_width = 0;
    AddPolygon(thin, Rect(10, 10, 50, 50), s);
    EXPECT_FALSE(Hits(thin, {30, 10}));
}

TEST(VectorHit, ClipsDamageAndOpacity) {
    UiVectorData d;
    const uint16_t ref = static_cast<uint16_t>(d.FindOrAddClip("c") + 1);
    VectorPathStyle clip;
    clip.kind = 1;
    clip.clip_ref = ref;
    AddPolygon(d, Rect(0, 0, 50, 100), clip);
    VectorPathStyle drawn;
    drawn.clip_ref = ref;
    AddPolygon(d, Rect(20, 20, 80, 80), drawn);
    EXPECT_TRUE(Hits(d, {30, 30}));
    EXPECT_FALSE(Hits(d, {60, 30}));  // outside the clip
    EXPECT_FALSE(Hits(d, {10, 10}));  // the clip path itself is never hit

    UiVectorData three;
    AddPolygon(three, Rect(0, 0, 10, 10));
    AddPolygon(three, Rect(20, 0, 30, 10));
    VectorPathStyle faded;
    faded.opacity = 0;
    AddPolygon(three, Rect(40, 0, 50, 10), faded);
    three.coords[three.coord_offsets[2] - 1] |= 0x80;  // damage the second path
    std::vector<VectorHitShape> shapes;
    BuildVectorHitShapes(three, shapes);
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_TRUE(VectorHitTest(shapes, {5, 5}));
    EXPECT_FALSE(VectorHitTest(shapes, {25, 5}));
    EXPECT_TRUE(VectorHitTest(shapes, {45, 5}));
    EXPECT_TRUE(shapes[1].fill_shape.points.empty());
}

TEST(VectorHit, ToleranceFollowsTheViewbox) {
    UiVectorData d;
    EXPECT_DOUBLE_EQ(VectorHitTolerance(d), 0.1);
    d.viewbox[2] = 1000;
    d.viewbox[3] = 500;
    EXPECT_DOUBLE_EQ(VectorHitTolerance(d), 1000.0 / 2048);
    // The tolerance reaches the flattening: a circle-like quadratic gets fewer chords.
    auto chords = [](UiVectorData& s) {
        VectorPathBuilder b(s);
        b.BeginPath({});
        b.MoveTo(0, 0);
        b.QuadTo(50, 100, 100, 0);
        std::string m;
        EXPECT_TRUE(b.EndPath(m));
        std::vector<VectorHitShape> shapes;
        BuildVectorHitShapes(s, shapes);
        return shapes[0].fill_shape.points.size() - 1;
    };
    UiVectorData none;
    EXPECT_EQ(chords(none), 23u);  // ceil(sqrt(0.25 * 200 / 0.1))
    EXPECT_EQ(chords(d), 11u);     // ceil(sqrt(0.25 * 200 / (1000 / 2048)))
}

TEST(VectorHit, HugeStrokeGivesANeverHitShape) {
    UiVectorData d;
    VectorPathStyle s;
    s.stroke_kind = 1;
    s.stroke_width = 5000;
    s.join = 1;
    std::vector<PolyPoint> zig;
    for (int i = 0; i < 20000; ++i) zig.push_back({i * 10.0, (i % 2) * 10.0});
    AddPolygon(d, zig, s, false);
    AddPolygon(d, Rect(-50, -50, -40, -40));
    std::vector<VectorHitShape> shapes;
    BuildVectorHitShapes(d, shapes);
    EXPECT_FALSE(VectorHitTest(shapes, {15, 5}));
    EXPECT_TRUE(VectorHitTest(shapes, {-45, -45}));
}

TEST(VectorHit, AgreesWithTheRasterAwayFromEdges) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 48);
    for (int doc = 0; doc < 100; ++doc) {
        UiVectorData d;
        const int paths = 1 + doc % 4;
        for (int p = 0; p < paths; ++p) {
            std::vector<PolyPoint> poly;
            for (int k = 0; k < 3 + (doc + p) % 5; ++k) poly.push_back({u(rng), u(rng)});
            VectorPathStyle s;
            s.rule = (doc + p) % 2;
            AddPolygon(d, poly, s);
        }
        VectorRaster r;
        std::string m;
        ASSERT_TRUE(UiRasterizer::RasterVector({&d, 48, 48, 0, 0, 0}, r, m)) << m;
        std::vector<VectorHitShape> shapes;
        BuildVectorHitShapes(d, shapes);
        for (uint32_t y = 1; y + 1 < 48; ++y)
            for (uint32_t x = 1; x + 1 < 48; ++x) {
                // Away from edges: the whole 3 x 3 neighbourhood is fully in or fully out.
                bool all_in = true, all_out = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const uint8_t a = r.pixels[((y + dy) * 48 + (x + dx)) * 4 + 3];
                        all_in = all_in && a == 255;
                        all_out = all_out && a == 0;
                    }
                if (!all_in && !all_out) continue;
                EXPECT_EQ(VectorHitTest(shapes, {x + 0.5, y + 0.5}), all_in) << doc << " at " << x << "," << y;
            }
    }
}

}  // namespace
