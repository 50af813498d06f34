#pragma once
// Exact orientation arithmetic shared by the kernel's integer predicates.
#include <bit>
#include <cstdint>
#include <vector>

#include "Csg/Kernel/EarClip.h"

namespace Oskeldar::Quorvane::CsgGeom {

inline int BitLength(int64_t v) {
    uint64_t m = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    return 64 - std::countl_zero(m);
}

// a·b − c·d: exact when both products fit in 62 bits, otherwise only the sign (1, 0, −1)
// of the double-precision value, which is all an orientation test needs.
inline int64_t ExactCross(int64_t a, int64_t b, int64_t c, int64_t d) {
    if (BitLength(a) + BitLength(b) <= 62 && BitLength(c) + BitLength(d) <= 62) return a * b - c * d;
    double v = double(a) * double(b) - double(c) * double(d);
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

struct AxisPair {
    int first = 0;
    int second = 1;
};

// The two coordinate axes for 2D work on a face; a polygon counter-clockwise about the
// normal stays counter-clockwise in (first, second).
inline AxisPair DominantAxes(const float n[3]) {
    float ax = n[0] < 0 ? -n[0] : n[0], ay = n[1] < 0 ? -n[1] : n[1], az = n[2] < 0 ? -n[2] : n[2];
    if (ax >= ay && ax >= az) return n[0] > 0 ? AxisPair{1, 2} : AxisPair{2, 1};
    if (ay >= az) return n[1] > 0 ? AxisPair{2, 0} : AxisPair{0, 2};
    return n[2] > 0 ? AxisPair{0, 1} : AxisPair{1, 0};
}

// (b − a) × (c − a) on projected points.
inline int64_t Cross3(const EarClipPoint& a, const EarClipPoint& b, const EarClipPoint& c) {
    return ExactCross(int64_t(b.x) - a.x, int64_t(c.y) - a.y, int64_t(b.y) - a.y, int64_t(c.x) - a.x);
}

// Twice the signed area of a projected ring.
int64_t RingArea2(const EarClipPoint* points, uint32_t count);
bool IsConvexRing(const EarClipPoint* points, uint32_t count);
// Exact check that the triangles tile the rings (outer first, then holes) edge-manifold,
// with the rings as their boundary; `table` is working storage.
bool ValidateTriangulation(const std::vector<EarClipPoint>& points, const std::vector<uint32_t>& ringOffsets,
                           const uint32_t* weldedIds, const std::vector<uint32_t>& triangles,
                           std::vector<uint64_t>& table);
// Whether the height of triangle abc over its longest edge is at most t; `longest` is the
// edge index (0 ab, 1 bc, 2 ca).
bool IsSliver(const float* a, const float* b, const float* c, float t, int& longest);
bool IsGoodTriangle(const float* a, const float* b, const float* c, const float* n, float t);
// Whether p lies farther than t from the line through a and b.
bool OffLine(const float* a, const float* p, const float* b, float t);

}  // namespace Oskeldar::Quorvane::CsgGeom
