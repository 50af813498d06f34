#pragma once
// The CPU side of the lit milestone scene: its scene file, the camera's rays and projection,
// and exact ray casts against its floor, cube and sphere, for booted tests that judge the
// engine's screenshots pixel by pixel.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "graphics/SkySettings.h"

namespace QvTest::Milestone {

using V3 = std::array<double, 3>;

constexpr int W = 1280, H = 720;
constexpr double kFovDeg = 60, kPitchDeg = 5;
constexpr V3 kEye = {0, 0.6, -5};
// The cube stands on the floor yawed by 45 degrees (the same shape for either sense of the
// turn); the sphere (radius 0.5) lies beside it; the floor's top is at height 0.
constexpr V3 kCube = {0, 0.5, 0}, kBall = {1.8, 0.5, 0.8};
constexpr double kBallRadius = 0.5, kFloorHalf = 10, kFloorThick = 0.1;

inline V3 Add(V3 a, V3 b, double s = 1) { return {a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]}; }
inline double Dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline std::string SceneText(const std::string& post, bool shadows, const std::string& sky = "ProceduralSkyRendering") {
    return "configs:\n  PostProcess:" + post + "\n  SkyClock: 0.3, 120" +
           "\nupdate:\n  -SkyDayNight\n  -WorldMatrix\nrender:\n  -ViewMatrix\n" +
           (shadows ? "  -ShadowRendering\n" : "") +
           "  -" + sky + "\n  -SortedSubmissionRendering\n"
           "entities:\n"
           "  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0.6, -5\n    Rotation2D: 5, 0\n    -PlayerTag\n"
           "  Sun:\n    DirectionalLight: 0.3, -1, 0.2\n    LightColor: 1, 1, 1\n"
           "  Floor:\n    Primitive: Cube, 1\n    Position: 0, -0.05, 0\n    Rotation: 0, 0, 0\n"
           "    Scale: 20, 0.1, 20\n    Material: 0, A11CE, 0.8, 0.8, 0.8\n"
           "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0.5, 0\n    Rotation: 0, 45, 0\n"
           "    Scale: 1, 1, 1\n    Material: 0, A11CE, 0.9, 0.9, 0.9\n"
           "  Ball:\n    Primitive: Sphere, 1\n    Position: 1.8, 0.5, 0.8\n    Rotation: 0, 0, 0\n"
           "    Scale: 1, 1, 1\n    Material: 0, A11CE, 0.9, 0.3, 0.2\n";
}

// The engine camera (left-handed, +Y up, looking along +Z, pitched down by kPitchDeg).
inline std::array<double, 2> Project(V3 p) {
    const double t = kPitchDeg * M_PI / 180, c = 1.0 / std::tan(kFovDeg * M_PI / 360);
    const V3 d = Add(p, kEye, -1);
    const double x = d[0], y = d[1] * std::cos(t) + d[2] * std::sin(t), z = d[2] * std::cos(t) - d[1] * std::sin(t);
    return {(c * H / W * x / z * 0.5 + 0.5) * W, (0.5 - c * y / z * 0.5) * H};
}

// The world direction through the picture point (px, py) (pixel i spans i .. i + 1).
inline V3 RayThrough(double px, double py) {
    const double t = kPitchDeg * M_PI / 180, c = 1.0 / std::tan(kFovDeg * M_PI / 360);
    const double xc = (px / W - 0.5) * 2 / (c * H / W), yc = (0.5 - py / H) * 2 / c;
    return {xc, yc * std::cos(t) - std::sin(t), yc * std::sin(t) + std::cos(t)};
}

// Slab test of a ray against an axis-aligned box given by its centre and half sizes.
inline std::optional<double> HitBox(V3 o, V3 d, V3 centre, V3 half) {
    double lo = 1e-6, hi = 1e30;
    for (int k = 0; k < 3; ++k) {
        const double a = (centre[size_t(k)] - half[size_t(k)] - o[size_t(k)]);
        const double b = (centre[size_t(k)] + half[size_t(k)] - o[size_t(k)]);
        if (std::abs(d[size_t(k)]) < 1e-12) {
            if (a > 0 || b < 0) return std::nullopt;
            continue;
        }
        double t0 = a / d[size_t(k)], t1 = b / d[size_t(k)];
        if (t0 > t1) std::swap(t0, t1);
        lo = std::max(lo, t0), hi = std::min(hi, t1);
    }
    return lo <= hi ? std::optional<double>(lo) : std::nullopt;
}

inline V3 YawLocal(V3 v) {
    const double s = std::sqrt(0.5);
    return {s * (v[0] - v[2]), v[1], s * (v[0] + v[2])};
}

inline std::optional<double> HitCube(V3 o, V3 d) {
    return HitBox(YawLocal(Add(o, kCube, -1)), YawLocal(d), {0, 0, 0}, {0.5, 0.5, 0.5});
}

inline std::optional<double> HitBall(V3 o, V3 d) {
    const V3 m = Add(o, kBall, -1);
    const double a = Dot(d, d), b = Dot(m, d), c = Dot(m, m) - kBallRadius * kBallRadius, q = b * b - a * c;
    if (q < 0) return std::nullopt;
    const double t = (-b - std::sqrt(q)) / a;
    return t > 1e-6 ? std::optional<double>(t) : std::nullopt;
}

inline std::optional<double> HitFloor(V3 o, V3 d) {
    return HitBox(o, d, {0, -kFloorThick / 2, 0}, {kFloorHalf, kFloorThick / 2, kFloorHalf});
}

enum class Seen { Sky, Floor, Cube, Ball };

// What the camera ray through the picture point meets first; `at` gets the point.
inline Seen Trace(double px, double py, V3* at = nullptr) {
    const V3 d = RayThrough(px, py);
    Seen what = Seen::Sky;
    double best = 1e30;
    const auto take = [&](std::optional<double> t, Seen s) {
        if (t && *t < best) best = *t, what = s;
    };
    take(HitFloor(kEye, d), Seen::Floor);
    take(HitCube(kEye, d), Seen::Cube);
    take(HitBall(kEye, d), Seen::Ball);
    if (at && what != Seen::Sky) *at = Add(kEye, d, best);
    return what;
}

// Whether the floor point sees the sun (unit vector towards it) past the cube and sphere.
inline bool SunReaches(V3 p, V3 toSun) { return !HitCube(p, toSun) && !HitBall(p, toSun); }

// The cube's outline in the picture: the convex hull of its eight projected corners.
inline std::vector<std::array<double, 2>> CubeOutline() {
    std::vector<std::array<double, 2>> pts;
    const double s = std::sqrt(0.5);
    for (int i = 0; i < 8; ++i) {
        const double lx = (i & 1) ? 0.5 : -0.5, ly = (i & 2) ? 0.5 : -0.5, lz = (i & 4) ? 0.5 : -0.5;
        pts.push_back(Project({kCube[0] + s * (lx + lz), kCube[1] + ly, kCube[2] + s * (lz - lx)}));
    }
    std::sort(pts.begin(), pts.end());
    const auto cross = [](auto o, auto a, auto b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    };
    std::vector<std::array<double, 2>> hull(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); hull[k++] = pts[i++])
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
    for (size_t i = pts.size() - 1, t = k + 1; i > 0; hull[k++] = pts[--i])
        while (k >= t && cross(hull[k - 2], hull[k - 1], pts[i - 1]) <= 0) --k;
    hull.resize(k - 1);
    return hull;
}

// The exact share of pixel (x, y) that the convex polygon covers: the polygon clipped by the
// pixel's four sides, then its area.
inline double Coverage(const std::vector<std::array<double, 2>>& poly, int x, int y) {
    std::vector<std::array<double, 2>> p = poly;
    const double lim[4] = {double(x), double(x + 1), double(y), double(y + 1)};
    for (int side = 0; side < 4 && !p.empty(); ++side) {
        const int axis = side / 2;
        const bool keepAbove = side % 2 == 0;
        const auto inside = [&](const std::array<double, 2>& q) {
            return keepAbove ? q[size_t(axis)] >= lim[side] : q[size_t(axis)] <= lim[side];
        };
        std::vector<std::array<double, 2>> out;
        for (size_t i = 0; i < p.size(); ++i) {
            const auto a = p[i], b = p[(i + 1) % p.size()];
            if (inside(a)) out.push_back(a);
            if (inside(a) != inside(b)) {
                const double t = (lim[side] - a[size_t(axis)]) / (b[size_t(axis)] - a[size_t(axis)]);
                out.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])});
            }
        }
        p = out;
    }
    double area = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const auto a = p[i], b = p[(i + 1) % p.size()];
        area += a[0] * b[1] - a[1] * b[0];
    }
    return std::abs(area) / 2;
}

// The unit vector towards the sun the day/night clock has reached after `ticks` frames of
// 1/60 s from its defaults (the scene's SkyClock line hands it the sun row).
inline V3 SunAfter(int ticks) {
    Oskeldar::Quorvane::Graphics::SkyDayNightSettingsRecord s;
    for (int i = 0; i < ticks; ++i) Oskeldar::Quorvane::Graphics::AdvanceSkyDayNight(s, 1.0f / 60.0f);
    const auto c = Oskeldar::Quorvane::SkyDayNightConfig::Compute(s);
    const V3 d = {c.sunDirection[0], c.sunDirection[1], c.sunDirection[2]};
    const double l = std::sqrt(Dot(d, d));
    return {d[0] / l, d[1] / l, d[2] / l};
}

}  // namespace QvTest::Milestone
