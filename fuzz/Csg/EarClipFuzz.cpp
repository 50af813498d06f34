// Rings of i32 points from outside bytes: the ear clipper terminates, appends whole
// triangles of in-range indices after what the list held, and never more than the
// vertex count allows. Layout: flags (bit 0 KeepCollinear, bit 1 raw offsets), ring
// count, then per ring a u16 point count (or a raw u32 offset), then x, y pairs.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Csg/Kernel/EarClip.h"

using namespace Oskeldar::Quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    const uint32_t rings = data[1] % 40;
    const bool raw = flags & 2;
    size_t at = 2;
    EarClipPolygon poly;
    poly.ringCount = rings;
    std::vector<uint32_t> counts;
    for (uint32_t r = 0; r < rings + (raw ? 1 : 0); ++r) {
        uint32_t v = 0;
        const size_t width = raw ? 4 : 2;
        if (at + width <= size) std::memcpy(&v, data + at, width);
        at += width;
        counts.push_back(v);
    }
    for (; at + 8 <= size; at += 8) {
        EarClipPoint p;
        std::memcpy(&p.x, data + at, 4);
        std::memcpy(&p.y, data + at + 4, 4);
        poly.points.push_back(p);
    }
    if (raw) {
        poly.ringOffsets = counts;
    } else {
        poly.ringOffsets.push_back(0);
        for (uint32_t c : counts) poly.ringOffsets.push_back(poly.ringOffsets.back() + c);
    }
    EarClipTriangulator tri;
    tri.KeepCollinear = flags & 1;
    std::vector<uint32_t> out = {0xDEADu};
    const uint32_t n = tri.Triangulate(poly, out);
    if (out.size() != 1 + 3 * size_t(n) || out[0] != 0xDEADu) std::abort();
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i] >= poly.points.size()) std::abort();
    if (!raw && n > 0) {
        const uint64_t covered = std::min<uint64_t>(poly.ringOffsets.back(), poly.points.size());
        if (n > covered - 2 + 2 * uint64_t(rings - 1)) std::abort();
    }
    // A second call on the same triangulator gives the same triangles.
    std::vector<uint32_t> again;
    if (tri.Triangulate(poly, again) != n || !std::equal(again.begin(), again.end(), out.begin() + 1)) std::abort();
    return 0;
}
