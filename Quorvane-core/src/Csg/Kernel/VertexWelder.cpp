/*
 * Maps nearby points to one index through a hash grid. Weld looks up the cells around a point,
 * walks each cell's chain of stored points, and returns a match or stores the point and links it
 * in. The table leads from a cell key to the first point of its chain, and next leads on from
 * there. Reset starts a new run, because the cell size follows from the tolerance.
 */
#include "Csg/Kernel/VertexWelder.h"

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane {

void VertexWelder::Reset(float tolerance) {
    toleranceSquared = tolerance * tolerance;
    inverseCellSize = 1.0f / std::max(tolerance, 1e-20f);
    points.clear();
    next.clear();
    taken = 0;
    // When the stamp wraps to 0, old slots could pass for current ones, so they are wiped once and
    // counting restarts at 1.
    if (++stamp == 0) {
        std::fill(slotStamps.begin(), slotStamps.end(), 0u);
        stamp = 1;
    }
}

namespace {
size_t WelderSlotOf(uint64_t key, size_t mask) { return size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & mask; }
}  // namespace

uint32_t VertexWelder::Head(uint64_t key) const {
    if (slotKeys.empty()) return kNone;
    const size_t mask = slotKeys.size() - 1;
    for (size_t i = WelderSlotOf(key, mask);; i = (i + 1) & mask) {
        // AddCell leaves at least half the slots free, so the probe ends at a free one, which
        // proves the key absent.
        if (slotStamps[i] != stamp) return kNone;
        if (slotKeys[i] == key) return slotHeads[i];
    }
}

void VertexWelder::AddCell(uint64_t key, uint32_t head) {
    // With 1024 slots, the 513th cell triggers the growth. Sizes stay powers of two, as the mask
    // requires.
    if (2 * (size_t(taken) + 1) > slotKeys.size()) {
        // Twice the slots, the taken ones placed again.
        std::vector<uint64_t> keys;
        std::vector<uint32_t> heads;
        for (size_t i = 0; i < slotKeys.size(); ++i)
            if (slotStamps[i] == stamp) keys.push_back(slotKeys[i]), heads.push_back(slotHeads[i]);
        const size_t size = std::max<size_t>(1024, 2 * slotKeys.size());
        slotKeys.assign(size, 0);
        slotHeads.assign(size, kNone);
        slotStamps.assign(size, 0);
        stamp = 1;
        taken = 0;
        for (size_t i = 0; i < keys.size(); ++i) AddCell(keys[i], heads[i]);
    }
    const size_t mask = slotKeys.size() - 1;
    size_t i = WelderSlotOf(key, mask);
    while (slotStamps[i] == stamp) i = (i + 1) & mask;
    slotKeys[i] = key;
    slotHeads[i] = head;
    slotStamps[i] = stamp;
    ++taken;
}

uint64_t VertexWelder::CellKey(int32_t x, int32_t y, int32_t z) {
    uint64_t key = 14695981039346656037ull;
    for (int32_t w : {x, y, z}) key = (key ^ uint64_t(uint32_t(w))) * 1099511628211ull;
    return key;
}

int32_t VertexWelder::Cell(float v) const {
    // Clamped so that a far or non-finite coordinate still lands in some cell.
    double c = std::floor(double(v) * double(inverseCellSize));
    // The negated test also catches NaN. Both limits stop one short of the int32 range, so Weld
    // can step to a neighbour cell without overflow.
    if (!(c >= -2147483647.0)) return c > 0 ? 2147483646 : -2147483647;
    return int32_t(std::min(c, 2147483646.0));
}

uint32_t VertexWelder::Weld(const float p[3]) {
    const int32_t cx = Cell(p[0]), cy = Cell(p[1]), cz = Cell(p[2]);
    const uint64_t own = CellKey(cx, cy, cz);
    uint32_t lastInOwn = kNone;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz) {
                const uint64_t key = CellKey(cx + dx, cy + dy, cz + dz);
                for (uint32_t q = Head(key); q != kNone; q = next[q]) {
                    const float* s = Point(q);
                    float ex = s[0] - p[0], ey = s[1] - p[1], ez = s[2] - p[2];
                    if (ex * ex + ey * ey + ez * ez <= toleranceSquared) return q;
                    if (key == own) lastInOwn = q;
                }
            }
    const uint32_t index = Count();
    points.insert(points.end(), p, p + 3);
    next.push_back(kNone);
    // A failed search has walked the whole own chain, so lastInOwn is its tail and appending there
    // keeps storage order.
    if (lastInOwn != kNone) next[lastInOwn] = index;
    else AddCell(own, index);
    return index;
}

}  // namespace Oskeldar::Quorvane
