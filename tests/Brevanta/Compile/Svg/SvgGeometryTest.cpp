// SVG geometry and writers: transforms, boxes, shape builders, arcs against the true
// ellipse, tight bounds against dense sampling, the viewBox transform, and the number
// writer against glibc's correctly rounded "%.6f".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "Compile/SvgGeometry.h"
#include "Compile/SvgParsers.h"

namespace {

using namespace Oskeldar::Brevanta::Compile;
constexpr double kPi = 3.14159265358979323846;

SvgTransform Rotation(double degrees, double scale = 1) {
    const double r = degrees * kPi / 180;
    return SvgTransform{scale * std::cos(r), scale * std::sin(r), -scale * std::sin(r), scale * std::cos(r), 0, 0};
}

TEST(SvgTransformOps, MultiplyIdentitySimilarityBoxes) {
    const SvgTransform id, t{2, 3, 5, 7, 11, 13};
    for (const SvgTransform& m : {SvgTransform::Multiply(id, t), SvgTransform::Multiply(t, id)}) {
        EXPECT_EQ(m.a, 2);
        EXPECT_EQ(m.d, 7);
        EXPECT_EQ(m.e, 11);
        EXPECT_EQ(m.f, 13);
    }
    const SvgTransform translate{1, 0, 0, 1, 10, 20}, scale{2, 0, 0, 3, 0, 0};
    double x, y;
    SvgTransform::Multiply(translate, scale).Map(1, 1, x, y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 23);
    SvgTransform::Multiply(scale, translate).Map(1, 1, x, y);
    EXPECT_EQ(x, 22);
    EXPECT_EQ(y, 63);
    EXPECT_TRUE(SvgTransform::IsIdentity(id));
    EXPECT_FALSE(SvgTransform::IsIdentity(SvgTransform{1, 0, 0, 1, 1e-12, 0}));
    for (double deg : {0.0, 17.0, 90.0, 135.0, 271.5})
        for (double s : {0.001, 1.0, 3.5, 1e4}) EXPECT_TRUE(SvgTransform::IsSimilarity(Rotation(deg, s))) << deg << " " << s;
    EXPECT_FALSE(SvgTransform::IsSimilarity(SvgTransform{2, 0, 0, 1, 0, 0}));
    EXPECT_FALSE(SvgTransform::IsSimilarity(SvgTransform{1, 0, 0.5, 1, 0, 0}));
    EXPECT_DOUBLE_EQ(SvgTransform::MeanScale(SvgTransform{2, 0, 0, 8, 5, 5}), 4);

    EXPECT_TRUE(SvgTransform::MapBox(Rotation(30), SvgBox{}).Empty());
    const SvgBox r = SvgTransform::MapBox(Rotation(90), SvgBox{0, 0, 2, 1});
    EXPECT_NEAR(r.minX, -1, 1e-12);
    EXPECT_NEAR(r.minY, 0, 1e-12);
    EXPECT_NEAR(r.maxX, 0, 1e-12);
    EXPECT_NEAR(r.maxY, 2, 1e-12);
    SvgBox u;
    SvgBox::Unite(u, SvgBox{});
    EXPECT_TRUE(u.Empty());
    SvgBox::Unite(u, SvgBox{1, 2, 3, 4});
    EXPECT_EQ(u.minX, 1);
    EXPECT_EQ(u.maxY, 4);
    SvgBox::Unite(u, SvgBox{-1, 3, 2, 9});
    EXPECT_EQ(u.minX, -1);
    EXPECT_EQ(u.minY, 2);
    EXPECT_EQ(u.maxX, 3);
    EXPECT_EQ(u.maxY, 9);
}

TEST(SvgShapes, ArcsRectsEllipsesAndTheirText) {
    SvgPath p;
    p.AppendArc(3, 4, 5, 5, 0, false, true, 3, 4);
    ASSERT_EQ(p.commands.size(), 1u);
    EXPECT_EQ(p.commands[0].kind, kSvgLineTo);
    p.commands.clear();
    p.AppendArc(0, 0, 0, 5, 0, false, true, 7, 8);
    ASSERT_EQ(p.commands.size(), 1u);
    EXPECT_EQ(p.commands[0].x0, 7);

    SvgPath half;
    half.AppendArc(0, 0, 1, 1, 0, true, true, 2, 0);
    ASSERT_EQ(half.commands.size(), 2u);
    EXPECT_EQ(half.commands[1].kind, kSvgCubicTo);
    EXPECT_NEAR(half.commands[1].x2, 2, 1e-12);
    EXPECT_NEAR(half.commands[1].y2, 0, 1e-12);

    // Radii too small for the chord are scaled up: the arc still reaches the end point.
    SvgPath small;
    small.AppendArc(0, 0, 1, 1, 30, false, false, 10, 0);
    ASSERT_FALSE(small.commands.empty());
    EXPECT_NEAR(small.commands.back().x2, 10, 1e-9);
    EXPECT_NEAR(small.commands.back().y2, 0, 1e-9);

    // Path data near the limit of a double: one line, no undefined behaviour.
    SvgPath huge;
    ASSERT_TRUE(ParseSvgPathData("M0 0 A1e308 1e308 0 0 1 1e308 1e308", huge));
    ASSERT_EQ(huge.commands.size(), 2u);
    EXPECT_EQ(huge.commands[1].kind, kSvgLineTo);
    EXPECT_EQ(huge.commands[1].x0, 1e308);

    SvgPath rect;
    rect.AppendRect(0, 0, 10, 20, 30, 2);  // rx clamped to 5
    ASSERT_EQ(rect.commands.size(), 10u);
    EXPECT_EQ(rect.commands[0].x0, 5);
    EXPECT_EQ(rect.commands[1].x0, 5);
    SvgPath sharp;
    sharp.AppendRect(1, 1, 10, 20, 3, 0);
    ASSERT_EQ(sharp.commands.size(), 5u);
    EXPECT_EQ(sharp.commands[0].x0, 1);
    EXPECT_EQ(sharp.commands[2].x0, 11);
    EXPECT_EQ(sharp.commands[2].y0, 21);
    SvgPath none;
    none.AppendRect(0, 0, 0, 5, 0, 0);
    none.AppendEllipse(0, 0, 1, 0);
    EXPECT_TRUE(none.commands.empty());
    SvgPath ellipse;
    ellipse.AppendEllipse(10, 20, 4, 2);
    ASSERT_EQ(ellipse.commands.size(), 6u);
    EXPECT_EQ(ellipse.commands[1].x0, 14);
    EXPECT_EQ(ellipse.commands[1].y0, 20 + 0.5522847498307936 * 2);
    EXPECT_EQ(ellipse.commands[5].kind, kSvgClose);

    SvgPath tri;
    ParseSvgPoints("0 0 10 0 5 8.5", true, tri);
    std::string text;
    SvgPath::WriteTransformed(tri, SvgTransform{}, text);
    EXPECT_EQ(text, "M 0 0 L 10 0 L 5 8.5 Z");
    text = "x";
    SvgPath::WriteTransformed(tri, SvgTransform{2, 0, 0, 2, 1, 0}, text);
    EXPECT_EQ(text, "x M 1 0 L 21 0 L 11 17 Z");
    SvgPath curve;
    ParseSvgPathData("M0 0 Q1 2 3 4 C5 6 7 8 9 10", curve);
    text.clear();
    SvgPath::WriteTransformed(curve, SvgTransform{}, text);
    EXPECT_EQ(text, "M 0 0 Q 1 2 3 4 C 5 6 7 8 9 10");

    std::string hex;
    AppendHexColor(SvgColor::Of(255, 0, 0, 255), hex);
    EXPECT_EQ(hex, "#ff0000");
    hex.clear();
    AppendHexColor(SvgColor::Of(255, 0, 0, 128), hex);
    EXPECT_EQ(hex, "#ff000080");
    EXPECT_EQ(ApplyOpacity(SvgColor::Of(1, 2, 3, 255), 0.5), SvgColor::Of(1, 2, 3, 128));
    EXPECT_EQ(ApplyOpacity(SvgColor::Of(1, 2, 3, 200), NAN).Alpha(), 0u);
    EXPECT_EQ(ApplyOpacity(SvgColor::Of(1, 2, 3, 200), 7).Alpha(), 200u);
    EXPECT_EQ(ApplyOpacity(SvgColor::Of(1, 2, 3, 200), -1).Alpha(), 0u);
}

TEST(SvgViewBoxes, Alignments) {
    const SvgViewBox box{0, 0, 100, 50};
    const auto meet = SvgViewBoxTransform(box, 200, 200, "xMidYMid");
    ASSERT_TRUE(meet);
    EXPECT_EQ(meet->a, 2);
    EXPECT_EQ(meet->d, 2);
    EXPECT_EQ(meet->e, 0);
    EXPECT_EQ(meet->f, 50);
    const auto slice = SvgViewBoxTransform(box, 200, 200, "xMidYMid slice");
    ASSERT_TRUE(slice);
    EXPECT_EQ(slice->a, 4);
    EXPECT_EQ(slice->e, -100);
    EXPECT_EQ(slice->f, 0);
    const auto none = SvgViewBoxTransform(box, 200, 200, "none");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->a, 2);
    EXPECT_EQ(none->d, 4);
    const auto defaulted = SvgViewBoxTransform(SvgViewBox{10, 0, 100, 50}, 200, 200, "");
    ASSERT_TRUE(defaulted);
    EXPECT_EQ(defaulted->e, -20);
    EXPECT_EQ(defaulted->f, 50);
    const auto maxed = SvgViewBoxTransform(box, 200, 200, "xMaxYMax");
    EXPECT_EQ(maxed->f, 100);
    const auto minned = SvgViewBoxTransform(box, 200, 200, "xMinYMin");
    EXPECT_EQ(minned->f, 0);
    EXPECT_FALSE(SvgViewBoxTransform(SvgViewBox{0, 0, 0, 50}, 200, 200, "xMidYMid"));
    EXPECT_FALSE(SvgViewBoxTransform(box, 200, 0, "xMidYMid"));
}

// The curve point at t for a command starting at (px, py).
void PointAt(const SvgPathCommand& c, double px, double py, double t, double& x, double& y) {
    const double u = 1 - t;
    if (c.kind == kSvgQuadTo) {
        x = u * u * px + 2 * u * t * c.x0 + t * t * c.x1;
        y = u * u * py + 2 * u * t * c.y0 + t * t * c.y1;
    } else if (c.kind == kSvgCubicTo) {
        x = u * u * u * px + 3 * u * u * t * c.x0 + 3 * u * t * t * c.x1 + t * t * t * c.x2;
        y = u * u * u * py + 3 * u * u * t * c.y0 + 3 * u * t * t * c.y1 + t * t * t * c.y2;
    } else {
        x = px + (c.x0 - px) * t;
        y = py + (c.y0 - py) * t;
    }
}

TEST(SvgBounds, TightAgainstSampling) {
    SvgPath q;
    ASSERT_TRUE(ParseSvgPathData("M0 0 Q50 100 100 0", q));
    const SvgBox b = SvgPath::Bounds(q);
    EXPECT_EQ(b.minX, 0);
    EXPECT_EQ(b.minY, 0);
    EXPECT_EQ(b.maxX, 100);
    EXPECT_EQ(b.maxY, 50);
    EXPECT_TRUE(SvgPath::Bounds(SvgPath{}).Empty());

    std::mt19937 rng(7);
    std::uniform_real_distribution<double> c(-100, 100);
    for (int round = 0; round < 60; ++round) {
        SvgPath p;
        p.AppendMove(c(rng), c(rng));
        for (int k = 0; k < 4; ++k) {
            switch (rng() % 4) {
            case 0: p.AppendLineTo(c(rng), c(rng)); break;
            case 1: p.AppendQuad(c(rng), c(rng), c(rng), c(rng)); break;
            case 2: p.AppendCubic(c(rng), c(rng), c(rng), c(rng), c(rng), c(rng)); break;
            default: p.AppendClose(); break;
            }
        }
        const SvgBox box = SvgPath::Bounds(p);
        SvgBox sampled;
        double px = 0, py = 0, sx = 0, sy = 0;
        for (const SvgPathCommand& cmd : p.commands) {
            if (cmd.kind == kSvgClose) {
                px = sx, py = sy;
                continue;
            }
            if (cmd.kind == kSvgMoveTo) {
                sampled.Add(cmd.x0, cmd.y0);
                px = sx = cmd.x0, py = sy = cmd.y0;
                continue;
            }
            double x = 0, y = 0;
            for (int i = 0; i <= 10000; ++i) {
                PointAt(cmd, px, py, i / 10000.0, x, y);
                sampled.Add(x, y);
                ASSERT_GE(x, box.minX - 1e-9);
                ASSERT_LE(x, box.maxX + 1e-9);
                ASSERT_GE(y, box.minY - 1e-9);
                ASSERT_LE(y, box.maxY + 1e-9);
            }
            px = x, py = y;
        }
        const double size = std::max(box.maxX - box.minX, box.maxY - box.minY);
        EXPECT_LE(sampled.minX - box.minX, 1e-6 * size);
        EXPECT_LE(sampled.minY - box.minY, 1e-6 * size);
        EXPECT_LE(box.maxX - sampled.maxX, 1e-6 * size);
        EXPECT_LE(box.maxY - sampled.maxY, 1e-6 * size);
    }
}

TEST(SvgArcs, RandomArcsFollowTheEllipse) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> c(-50, 50), r(0.5, 40), rot(-360, 360);
    for (int round = 0; round < 2000; ++round) {
        const double x1 = c(rng), y1 = c(rng), x2 = c(rng), y2 = c(rng), phiDeg = rot(rng);
        double rx = r(rng), ry = r(rng);
        const bool large = rng() % 2, sweep = rng() % 2;
        SvgPath p;
        p.AppendArc(x1, y1, rx, ry, phiDeg, large, sweep, x2, y2);
        ASSERT_FALSE(p.commands.empty());
        ASSERT_LE(p.commands.size(), 4u);
        EXPECT_NEAR(p.commands.back().x2, x2, 1e-9);
        EXPECT_NEAR(p.commands.back().y2, y2, 1e-9);
        // The true ellipse: centre and (scaled) radii by the implementation notes,
        // computed here independently.
        const double phi = phiDeg * kPi / 180, cp = std::cos(phi), sp = std::sin(phi);
        const double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
        const double xp = cp * dx + sp * dy, yp = -sp * dx + cp * dy;
        const double lam = xp * xp / (rx * rx) + yp * yp / (ry * ry);
        double k = 0;
        if (lam > 1) rx *= std::sqrt(lam), ry *= std::sqrt(lam);
        else k = std::sqrt(std::max(0.0, (rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp) /
                                              (rx * rx * yp * yp + ry * ry * xp * xp)));
        if (large == sweep) k = -k;
        const double cxp = k * rx * yp / ry, cyp = -k * ry * xp / rx;
        const double cx = cp * cxp - sp * cyp + (x1 + x2) / 2, cy = sp * cxp + cp * cyp + (y1 + y2) / 2;
        double px = x1, py = y1;
        for (const SvgPathCommand& cmd : p.commands) {
            double mx, my;
            PointAt(cmd, px, py, 0.5, mx, my);
            // Back into the ellipse's frame: (u/rx)^2 + (v/ry)^2 is 1 on the ellipse.
            const double ux = cp * (mx - cx) + sp * (my - cy), vy = -sp * (mx - cx) + cp * (my - cy);
            const double radius = std::hypot(ux / rx, vy / ry);
            EXPECT_NEAR(radius, 1, 1e-4) << round;
            px = cmd.x2, py = cmd.y2;
        }
    }
}

std::string Glibc(double v) {
    char buf[400];
    snprintf(buf, sizeof buf, "%.6f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

TEST(SvgNumbersOut, CompactNumbersAgreeWithGlibc) {
    auto compact = [](double v) {
        std::string s;
        AppendCompactNumber(v, s);
        return s;
    };
    EXPECT_EQ(compact(0.5), "0.5");
    EXPECT_EQ(compact(2), "2");
    EXPECT_EQ(compact(1.0 / 3), "0.333333");
    EXPECT_EQ(compact(-0.0000001), "0");
    EXPECT_EQ(compact(-0.0), "0");
    EXPECT_EQ(compact(1234567.25), "1234567.25");
    EXPECT_EQ(compact(1e20), "100000000000000000000");
    EXPECT_EQ(compact(NAN), "0");
    EXPECT_EQ(compact(INFINITY), "0");
    EXPECT_EQ(compact(-INFINITY), "0");
    std::mt19937_64 rng(1234);
    std::uniform_int_distribution<int> exponent(-30, 307);
    std::uniform_real_distribution<double> mantissa(1, 10);
    for (int i = 0; i < 1000000; ++i) {
        double v;
        if (i % 4 == 0) {
            uint64_t bits = rng();
            std::memcpy(&v, &bits, 8);  // any bit pattern, NaNs and infinities included
            if (!std::isfinite(v)) {
                ASSERT_EQ(compact(v), "0");
                continue;
            }
        } else {
            v = mantissa(rng) * std::pow(10.0, exponent(rng)) * ((rng() & 1) ? -1 : 1);
        }
        ASSERT_EQ(compact(v), Glibc(v)) << v;
    }
}

}  // namespace
