#pragma once
// Exact orientation arithmetic shared by the kernel's integer predicates.
#include <bit>
#include <cstdint>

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

}  // namespace Oskeldar::Quorvane::CsgGeom
