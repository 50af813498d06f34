#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Ui/Media/Raster/PathGeometry.h"
#include "Ui/Media/Vector/VectorData.h"
#include "VectorTestSupport.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace QvVectorTest;

namespace {

// Flattens one curve from (0, 0) and returns the number of chords.
size_t Chords(bool cubic, PolyPoint p1, PolyPoint p2, PolyPoint p3, double tol) {
    UiVectorData d;
    VectorPathBuilder b(d);
    b.BeginPath({});
    b.MoveTo(0, 0);
    if (cubic)
        b.CubicTo(p1.x, p1.y, p2.x, p2.y, p3.x, p3.y);
    else
        b.QuadTo(p1.x, p1.y, p2.x, p2.y);
    std::string m;
    EXPECT_TRUE(b.EndPath(m));
    PolylineSet s;
    std::vector<double> scratch;
    EXPECT_EQ(FlattenPath(d, 0, tol, s, scratch), FlattenStatus::kOk);
    return s.points.size() - 1;
}

TEST(PathGeometry, FlattenChordsFollowWangsBound) {
    // |c - 2 P1 + P2| = 100 for both.
    EXPECT_EQ(Chords(false, {50, 50}, {0, 100}, {}, 0.1), 16u);
    EXPECT_EQ(Chords(true, {50, 50}, {0, 100}, {0, 100}, 0.1), 28u);
    EXPECT_EQ(Chords(true, {1, 0}, {2, 0}, {3, 0}, 0.1), 1u);
    EXPECT_EQ(Chords(true, {1e6, 0}, {-1e6, 1e6}, {0, 0}, 1e-6), 1024u);
}

TEST(PathGeometry, FlattenedCurveStaysWithinTolerance) {
    // Chords of a quadratic against the curve sampled finely: the gap stays under the tolerance.
    UiVectorData d;
    VectorPathBuilder b(d);
    b.BeginPath({});
    b.MoveTo(0, 0);
    b.QuadTo(40, 80, 100, 0);
    std::string m;
    ASSERT_TRUE(b.EndPath(m));
    PolylineSet s;
    std::vector<double> scratch;
    ASSERT_EQ(FlattenPath(d, 0, 0.1, s, scratch), FlattenStatus::kOk);
    EXPECT_EQ(s.points.back().x, 100);
    double worst = 0;
    for (int i = 0; i <= 2000; ++i) {
        const double u = i / 2000.0, w = 1 - u;
        const PolyPoint c{2 * w * u * 40 + u * u * 100, 2 * w * u * 80};
        double best = 1e9;
        for (size_t k = 0; k + 1 < s.points.size(); ++k) {
            const PolyPoint a = s.points[k], e = s.points[k + 1];
            const double dx = e.x - a.x, dy = e.y - a.y;
            const double t = std::clamp(((c.x - a.x) * dx + (c.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            best = std::min(best, std::hypot(a.x + t * dx - c.x, a.y + t * dy - c.y));
        }
        worst = std::max(worst, best);
    }
    EXPECT_LE(worst, 0.1);
}

TEST(PathGeometry, CirclePointCounts) {
    const struct {
        double r;
        size_t n;
    } cases[] = {{1, 8}, {10, 23}, {100, 71}, {1000, 223}, {10000, 512}};
    for (const auto& c : cases) {
        PolylineSet out;
        StrokeSink sink;
        sink.out = &out;
        AddCirclePolygon(sink, {5, 5}, c.r, 0.1);
        EXPECT_EQ(out.points.size(), c.n) << c.r;
        EXPECT_NEAR(std::hypot(out.points[3].x - 5, out.points[3].y - 5), c.r, 1e-9);
    }
}

StrokeParams Params(double width, uint8_t cap, uint8_t join, double miter) { return {width / 2, cap, join, miter, 0.1}; }

PolylineSet Stroke(const std::vector<PolyPoint>& q, bool closed, const StrokeParams& p) {
    PolylineSet out;
    StrokeSink sink;
    sink.out = &out;
    StrokePolyline(sink, q, closed, p);
    return out;
}

double MaxDistance(const PolylineSet& s, PolyPoint c) {
    double m = 0;
    for (const PolyPoint& p : s.points) m = std::max(m, std::hypot(p.x - c.x, p.y - c.y));
    return m;
}

TEST(PathGeometry, MiterJoinsAndTheirLimit) {
    const std::vector<PolyPoint> tri = {{0, 0}, {100, 0}, {50, 80}};
    const PolylineSet mitred = Stroke(tri, true, Params(4, 0, 0, 4));
    const PolylineSet bevelled = Stroke(tri, true, Params(4, 0, 0, 1));
    // Three segment rectangles plus three joins: quadrilaterals under the limit, triangles past it.
    ASSERT_EQ(mitred.ContourCount(), 6u);
    ASSERT_EQ(bevelled.ContourCount(), 6u);
    for (size_t c = 3; c < 6; ++c) {
        EXPECT_EQ(mitred.bounds[c + 1] - mitred.bounds[c], 4u);
        EXPECT_EQ(bevelled.bounds[c + 1] - bevelled.bounds[c], 3u);
    }
    // The miter tip sits h / sin(theta / 2) from the corner; beyond it, a bevel reaches only h.
    const double theta = std::atan2(80, 50);  // interior angle at (0, 0)
    double tip = 0, bevel = 0;
    for (uint32_t i = mitred.bounds[3]; i < mitred.bounds[4]; ++i) tip = std::max(tip, std::hypot(mitred.points[i].x, mitred.points[i].y));
    for (uint32_t i = bevelled.bounds[3]; i < bevelled.bounds[4]; ++i)
        bevel = std::max(bevel, std::hypot(bevelled.points[i].x, bevelled.points[i].y));
    EXPECT_NEAR(tip, 2 / std::sin(theta / 2), 1e-9);
    EXPECT_NEAR(bevel, 2, 1e-9);
    EXPECT_FALSE(PointInPolylines(bevelled, 0, {-1.5, -0.3}));
    EXPECT_TRUE(PointInPolylines(mitred, 0, {-1.5, -0.3}));
}

TEST(PathGeometry, CapsOfAnOpenLine) {
    const std::vector<PolyPoint> line = {{0, 0}, {10, 0}};
    const PolylineSet butt = Stroke(line, false, Params(2, 0, 0, 4));
    ASSERT_EQ(butt.ContourCount(), 1u);
    const PolylineBox bb = PolylineBounds(butt);
    EXPECT_EQ(bb.min_x, 0);
    EXPECT_EQ(bb.max_x, 10);
    EXPECT_EQ(bb.min_y, -1);
    EXPECT_EQ(bb.max_y, 1);
    const PolylineBox sq = PolylineBounds(Stroke(line, false, Params(2, 2, 0, 4)));
    EXPECT_EQ(sq.min_x, -1);
    EXPECT_EQ(sq.max_x, 11);
    const PolylineSet round = Stroke(line, false, Params(2, 1, 0, 4));
    ASSERT_EQ(round.ContourCount(), 3u);  // the rectangle and a circle at each end
    EXPECT_NEAR(PolylineBounds(round).min_x, -1, 1e-12);
    EXPECT_TRUE(PointInPolylines(round, 0, {10.9, 0}));
    EXPECT_FALSE(PointInPolylines(butt, 0, {10.1, 0}));
}

TEST(PathGeometry, SinglePointAndReversal) {
    EXPECT_EQ(Stroke({{3, 3}}, false, Params(4, 0, 0, 4)).ContourCount(), 0u);
    const PolylineSet dot = Stroke({{3, 3}}, false, Params(4, 1, 0, 4));
    ASSERT_EQ(dot.ContourCount(), 1u);
    EXPECT_NEAR(MaxDistance(dot, {3, 3}), 2, 1e-12);
    EXPECT_EQ(Stroke({{3, 3}}, false, Params(4, 2, 0, 4)).points.size(), 4u);
    // A 180 degree turn: two segments and no join with miter or bevel, a circle with round.
    const std::vector<PolyPoint> back = {{0, 0}, {10, 0}, {5, 0}};
    EXPECT_EQ(Stroke(back, false, Params(2, 0, 0, 4)).ContourCount(), 2u);
    EXPECT_EQ(Stroke(back, false, Params(2, 0, 2, 4)).ContourCount(), 2u);
    EXPECT_EQ(Stroke(back, false, Params(2, 0, 1, 4)).ContourCount(), 3u);
}

std::vector<std::pair<double, double>> Dashes(const std::vector<float>& pattern, float offset) {
    const PolylineSet line = SetOf({{{0, 0}, {20, 0}}}, false);
    PolylineSet out;
    DashPath(line, pattern, offset, out);
    std::vector<std::pair<double, double>> d;
    for (size_t c = 0; c < out.ContourCount(); ++c) {
        EXPECT_EQ(out.closed[c], 0);
        d.push_back({out.points[out.bounds[c]].x, out.points[out.bounds[c + 1] - 1].x});
    }
    return d;
}

TEST(PathGeometry, DashPatterns) {
    using D = std::vector<std::pair<double, double>>;
    EXPECT_EQ(Dashes({5, 5}, 0), (D{{0, 5}, {10, 15}}));
    EXPECT_EQ(Dashes({5, 5}, 2), (D{{0, 3}, {8, 13}, {18, 20}}));
    EXPECT_EQ(Dashes({5, 5}, 7), (D{{3, 8}, {13, 18}}));
    EXPECT_EQ(Dashes({5, 5}, -3), (D{{3, 8}, {13, 18}}));
    EXPECT_EQ(Dashes({5}, 0), Dashes({5, 5}, 0));
    EXPECT_EQ(Dashes({1, 2, 3}, 0), Dashes({1, 2, 3, 1, 2, 3}, 0));
    EXPECT_EQ(Dashes({1, 2, 3}, 0), (D{{0, 1}, {3, 6}, {7, 9}, {12, 13}, {15, 18}, {19, 20}}));
    // Too many pieces: drawn solid (an exact copy).
    const PolylineSet long_line = SetOf({{{0, 0}, {1000, 0}}}, false);
    PolylineSet out;
    DashPath(long_line, {0.001f, 0.001f}, 0, out);
    EXPECT_EQ(out.points.size(), 2u);
    EXPECT_EQ(out.points[1].x, 1000);
}

TEST(PathGeometry, StrokePathDashesAndSkipsZeroWidth) {
    const PolylineSet line = SetOf({{{0, 0}, {20, 0}}}, false);
    VectorPathStyle s;
    s.stroke_width = 2;
    s.dash = {5, 5};
    PolylineSet out, scratch;
    ASSERT_TRUE(StrokePath(line, s, 0.1, out, scratch));
    EXPECT_EQ(out.ContourCount(), 2u);
    EXPECT_TRUE(PointInPolylines(out, 0, {2, 0.5}));
    EXPECT_FALSE(PointInPolylines(out, 0, {7, 0.5}));
    s.stroke_width = 0;
    out.Clear();
    ASSERT_TRUE(StrokePath(line, s, 0.1, out, scratch));
    EXPECT_EQ(out.points.size(), 0u);
}

TEST(PathGeometry, WindingAndRules) {
    // Two nested squares of one orientation.
    const PolylineSet nested = SetOf({Rect(0, 0, 10, 10), Rect(2, 2, 8, 8)});
    EXPECT_EQ(WindingNumber(nested, {5, 5}), 2 * WindingNumber(nested, {1, 5}));
    EXPECT_TRUE(PointInPolylines(nested, 0, {5, 5}));
    EXPECT_FALSE(PointInPolylines(nested, 1, {5, 5}));
    EXPECT_TRUE(PointInPolylines(nested, 1, {1, 5}));
    EXPECT_FALSE(PointInPolylines(nested, 0, {11, 5}));
}

TEST(PathGeometry, BoundsLengthAndClean) {
    EXPECT_EQ(PolylineBounds(PolylineSet{}).valid, 0);
    const PolylineBox one = PolylineBounds(SetOf({{{3, 4}}}));
    EXPECT_EQ(one.valid, 1);
    EXPECT_EQ(one.min_x, 3);
    EXPECT_EQ(one.max_y, 4);
    EXPECT_DOUBLE_EQ(PolylineLength(SetOf({Rect(0, 0, 3, 4)})), 14);
    EXPECT_DOUBLE_EQ(PolylineLength(SetOf({Rect(0, 0, 3, 4)}, false)), 10);
    std::vector<PolyPoint> out;
    const PolyPoint q[] = {{0, 0}, {0, 0}, {1, 0}, {1, 1e-13}, {0, 0}};
    CleanContour(q, 5, true, out);
    EXPECT_EQ(out.size(), 2u);
    CleanContour(q, 5, false, out);
    EXPECT_EQ(out.size(), 3u);
}

TEST(PathGeometry, StrokeCoversExactlyTheBandAroundALine) {
    // A property check against the distance to the polyline: inside the round-capped,
    // round-joined stroke outline exactly where a point lies within h of the centre line
    // (up to the circle tolerance).
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 100);
    for (int round = 0; round < 20; ++round) {
        std::vector<PolyPoint> q;
        for (int i = 0; i < 5; ++i) q.push_back({u(rng), u(rng)});
        const double h = 3;
        const PolylineSet s = Stroke(q, false, Params(2 * h, 1, 1, 4));
        for (int k = 0; k < 400; ++k) {
            const PolyPoint p{u(rng), u(rng)};
            double dist = 1e9;
            for (size_t i = 0; i + 1 < q.size(); ++i) {
                const double dx = q[i + 1].x - q[i].x, dy = q[i + 1].y - q[i].y;
                const double t = std::clamp(((p.x - q[i].x) * dx + (p.y - q[i].y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                dist = std::min(dist, std::hypot(q[i].x + t * dx - p.x, q[i].y + t * dy - p.y));
            }
            if (dist < h - 0.11) {
                EXPECT_TRUE(PointInPolylines(s, 0, p)) << dist;
            }
            if (dist > h + 1e-9) {
                EXPECT_FALSE(PointInPolylines(s, 0, p)) << dist;
            }
        }
    }
}

TEST(PathGeometry, PointBoundStopsFlatteningAndStroking) {
    // One path of lines, just at and just over the bound.
    for (const size_t lines : {PolylineSet::kMaxPoints - 1, PolylineSet::kMaxPoints}) {
        UiVectorData d;
        VectorPathBuilder b(d);
        b.BeginPath({});
        b.MoveTo(0, 0);
        for (size_t i = 0; i < lines; ++i) b.LineTo(static_cast<double>(i % 2), static_cast<double>(i % 3));
        std::string m;
        ASSERT_TRUE(b.EndPath(m));
        PolylineSet s;
        std::vector<double> scratch;
        const FlattenStatus st = FlattenPath(d, 0, 0.1, s, scratch);
        EXPECT_EQ(st, lines + 1 <= PolylineSet::kMaxPoints ? FlattenStatus::kOk : FlattenStatus::kTooManyPoints);
        EXPECT_LE(s.points.size(), PolylineSet::kMaxPoints);
    }
    // A stroke with round joins passes the bound long before its source does.
    std::vector<PolyPoint> zig;
    for (int i = 0; i < 20000; ++i) zig.push_back({i * 10.0, (i % 2) * 10.0});
    const PolylineSet src = SetOf({zig}, false);
    VectorPathStyle s;
    s.stroke_width = 2000;
    s.join = 1;
    PolylineSet out, scratch;
    EXPECT_FALSE(StrokePath(src, s, 0.1, out, scratch));
    EXPECT_LE(out.points.size(), PolylineSet::kMaxPoints);
}

}  // namespace
