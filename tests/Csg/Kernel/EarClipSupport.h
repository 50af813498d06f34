#pragma once
// 128-bit checks of ear clipping output and random polygon makers for the tests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Csg/Kernel/EarClip.h"

namespace EarClipCheck {

using i128 = __int128;
using Oskeldar::Quorvane::EarClipPoint;
using Oskeldar::Quorvane::EarClipPolygon;

// Doubled signed area, positive counter-clockwise with y up.
inline i128 Orient(const EarClipPoint& a, const EarClipPoint& b, const EarClipPoint& c) {
    return i128(int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - i128(int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
}

inline i128 RingArea2(const EarClipPolygon& poly, uint32_t ring) {
    i128 sum = 0;
    uint32_t b = poly.ringOffsets[ring], e = poly.ringOffsets[ring + 1];
    for (uint32_t i = b; i < e; ++i) {
        const auto& p = poly.points[i];
        const auto& q = poly.points[i + 1 < e ? i + 1 : b];
        sum += i128(p.x) * q.y - i128(q.x) * p.y;
    }
    return sum < 0 ? -sum : sum;
}

// True when the interiors of two counter-clockwise triangles are disjoint: some edge of
// one has the whole other triangle on or right of its line.
inline bool InteriorsDisjoint(const EarClipPoint* t, const EarClipPoint* u) {
    for (int side = 0; side < 2; ++side) {
        const EarClipPoint* a = side ? u : t;
        const EarClipPoint* b = side ? t : u;
        for (int e = 0; e < 3; ++e) {
            bool allRight = true;
            for (int k = 0; k < 3 && allRight; ++k) allRight = Orient(a[e], a[(e + 1) % 3], b[k]) <= 0;
            if (allRight) return true;
        }
    }
    return false;
}

inline void AddRing(EarClipPolygon& poly, const std::vector<EarClipPoint>& ring) {
    if (poly.ringOffsets.empty()) poly.ringOffsets.push_back(uint32_t(poly.points.size()));
    poly.points.insert(poly.points.end(), ring.begin(), ring.end());
    poly.ringOffsets.push_back(uint32_t(poly.points.size()));
    poly.ringCount = uint32_t(poly.ringOffsets.size() - 1);
}

// A star-shaped ring around (cx, cy): one vertex per angular sector, radius in [rMin, rMax].
inline std::vector<EarClipPoint> StarRing(std::mt19937_64& rng, int n, double cx, double cy, double rMin, double rMax,
                                          bool clockwise) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<EarClipPoint> ring;
    const double step = 6.283185307179586 / n;
    for (int i = 0; i < n; ++i) {
        double a = step * (i + 0.1 + 0.8 * unit(rng));
        double r = rMin + (rMax - rMin) * unit(rng);
        ring.push_back({int32_t(std::llround(cx + r * std::cos(a))), int32_t(std::llround(cy + r * std::sin(a)))});
    }
    if (clockwise) std::reverse(ring.begin(), ring.end());
    return ring;
}

}  // namespace EarClipCheck
