#include <gtest/gtest.h>

#include <cmath>

#include "Ui/Media/Raster/PathGeometry.h"
#include "Ui/Media/Vector/VectorData.h"
#include "Ui/Media/Vector/VectorPaint.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

const double kIdentity[6] = {1, 0, 0, 1, 0, 0};
const PolylineBox kBox10{0, 0, 10, 10, 1};

void ExpectColour(const PaintColour& c, float r, float g, float b, float a, float tol = 1e-6f) {
    EXPECT_NEAR(c[0], r, tol);
    EXPECT_NEAR(c[1], g, tol);
    EXPECT_NEAR(c[2], b, tol);
    EXPECT_NEAR(c[3], a, tol);
}

VectorPaint Gradient(VectorGradient g, const PolylineBox& box = kBox10, const double* inv = kIdentity) {
    UiVectorData d;
    d.AddGradient(g, "g");
    return UiRasterizer::ResolvePaint(d, 2, 0, box, inv);
}

VectorGradient BlackToWhite() {
    VectorGradient g;
    g.coords[0] = 0, g.coords[1] = 0, g.coords[2] = 1, g.coords[3] = 0;
    g.stops = {{0, 0xff000000u}, {1, 0xffffffffu}};
    return g;
}

TEST(VectorPaint, SolidColoursArePremultiplied) {
    UiVectorData d;
    ExpectColour(UiRasterizer::ResolvePaint(d, 1, 0xff0000ffu, kBox10, kIdentity).Evaluate(3, 3), 1, 0, 0, 1);
    ExpectColour(UiRasterizer::ResolvePaint(d, 1, 0x800000ffu, kBox10, kIdentity).Evaluate(3, 3), 128 / 255.f, 0, 0, 128 / 255.f);
    EXPECT_EQ(UiRasterizer::ResolvePaint(d, 0, 0xff0000ffu, kBox10, kIdentity).kind, 0);
    EXPECT_EQ(UiRasterizer::ResolvePaint(d, 7, 0xff0000ffu, kBox10, kIdentity).kind, 0);
    EXPECT_EQ(UiRasterizer::ResolvePaint(d, 2, 0, kBox10, kIdentity).kind, 0);  // no such gradient
}

TEST(VectorPaint, LinearBoxUnits) {
    const VectorPaint p = Gradient(BlackToWhite());
    ASSERT_EQ(p.kind, 2);
    ExpectColour(p.Evaluate(2.5, 7), 0.25f, 0.25f, 0.25f, 1);
    // User units with a view of scale 2: pixel 5 is user 2.5 and the gradient spans 0..1.
    VectorGradient g = BlackToWhite();
    g.units = 1;
    g.coords[2] = 10;
    const double inv[6] = {0.5, 0, 0, 0.5, 0, 0};
    ExpectColour(Gradient(g, kBox10, inv).Evaluate(5, 0), 0.25f, 0.25f, 0.25f, 1);
    // The gradient's own transform: scale 2 along x stretches the ramp.
    g.xf[0] = 2;
    ExpectColour(Gradient(g, kBox10, inv).Evaluate(10, 0), 0.25f, 0.25f, 0.25f, 1);
}

TEST(VectorPaint, Spreads) {
    VectorPaint p = Gradient(BlackToWhite());
    const struct {
        uint8_t spread;
        double t, want;
    } cases[] = {{2, 1.25, 0.25}, {1, 1.25, 0.75}, {1, -0.25, 0.25}, {0, 1.25, 1}, {0, -3, 0}, {2, -0.25, 0.75}, {1, 2.5, 0.5}};
    for (const auto& c : cases) {
        p.spread = c.spread;
        EXPECT_NEAR(p.LookupStops(c.t)[0], c.want, 1e-6) << int(c.spread) << " " << c.t;
    }
}

TEST(VectorPaint, HardStops) {
    VectorGradient g = BlackToWhite();
    g.stops = {{0, 0xffffffffu}, {0.5f, 0xff0000ffu}, {0.5f, 0xffff0000u}, {1, 0xff000000u}};
    const VectorPaint p = Gradient(g);
    ExpectColour(p.LookupStops(0.5), 1, 0, 0, 1);
    const PaintColour above = p.LookupStops(0.6);
    ExpectColour(above, 0, 0, 0.8f, 1, 1e-5f);
    ExpectColour(p.LookupStops(0.25), 1, 0.5f, 0.5f, 1, 1e-5f);
}

TEST(VectorPaint, DegenerateAndUnusableGradients) {
    VectorGradient same = BlackToWhite();
    same.coords[2] = 0;
    EXPECT_EQ(Gradient(same).kind, 4);
    ExpectColour(Gradient(same).Evaluate(123, -5), 1, 1, 1, 1);
    VectorGradient radial = BlackToWhite();
    radial.type = 1;
    radial.coords[2] = 0;
    EXPECT_EQ(Gradient(radial).kind, 4);
    const PolylineBox flat{0, 5, 10, 5, 1};
    EXPECT_EQ(Gradient(BlackToWhite(), flat).kind, 0);
    EXPECT_EQ(Gradient(BlackToWhite(), PolylineBox{}).kind, 0);
    VectorGradient singular = BlackToWhite();
    singular.xf[3] = 0;
    EXPECT_EQ(Gradient(singular).kind, 0);
    VectorGradient empty = BlackToWhite();
    empty.stops.clear();
    EXPECT_EQ(Gradient(empty).kind, 0);
    ExpectColour(VectorPaint{}.Evaluate(1, 1), 0, 0, 0, 0);
}

TEST(VectorPaint, RadialGradients) {
    VectorGradient g = BlackToWhite();
    g.type = 1;
    g.units = 1;
    // Centre (50, 50), r 40, focus at the centre with radius 0: t is the distance / 40.
    const float geo[6] = {50, 50, 40, 50, 50, 0};
    std::copy(geo, geo + 6, g.coords);
    const VectorPaint p = Gradient(g);
    ASSERT_EQ(p.kind, 3);
    ExpectColour(p.Evaluate(50, 70), 0.5f, 0.5f, 0.5f, 1, 1e-6f);
    ExpectColour(p.Evaluate(80, 50), 0.75f, 0.75f, 0.75f, 1, 1e-6f);
    ExpectColour(p.Evaluate(150, 50), 1, 1, 1, 1);
    // A focal circle outside the end circle: only the cone between them is painted.
    const float outside[6] = {50, 50, 10, 90, 50, 0};
    std::copy(outside, outside + 6, g.coords);
    const VectorPaint cone = Gradient(g);
    ExpectColour(cone.Evaluate(50, 5), 0, 0, 0, 0);    // no circle of the family reaches here
    ExpectColour(cone.Evaluate(130, 50), 0, 0, 0, 0);  // behind the focus, negative radii only
    EXPECT_GT(cone.Evaluate(50, 50)[3], 0.99f);        // the end circle's centre
    EXPECT_NEAR(cone.Evaluate(70, 50)[0], 2.0f / 3, 1e-5);  // on the circle of t = 2/3 (the larger root)
}

}  // namespace
