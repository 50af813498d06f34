#include "Csg/Kernel/VertexWelder.h"

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane {

void VertexWelder::Reset(float tolerance) {
    toleranceSquared = tolerance * tolerance;
    inverseCellSize = 1.0f / std::max(tolerance, 1e-20f);
    points.clear();
    next.clear();
    cells.clear();
}

uint64_t VertexWelder::CellKey(int32_t x, int32_t y, int32_t z) {
    uint64_t key = 14695981039346656037ull;
    for (int32_t w : {x, y, z}) key = (key ^ uint64_t(uint32_t(w))) * 1099511628211ull;
    return key;
}

int32_t VertexWelder::Cell(float v) const {
    // Clamped so that a far or non-finite coordinate still lands in some cell.
    double c = std::floor(double(v) * double(inverseCellSize));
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
                auto it = cells.find(key);
                if (it == cells.end()) continue;
                for (uint32_t q = it->second; q != kNone; q = next[q]) {
                    const float* s = Point(q);
                    float ex = s[0] - p[0], ey = s[1] - p[1], ez = s[2] - p[2];
                    if (ex * ex + ey * ey + ez * ez <= toleranceSquared) return q;
                    if (key == own) lastInOwn = q;
                }
            }
    const uint32_t index = Count();
    points.insert(points.end(), p, p + 3);
    next.push_back(kNone);
    if (lastInOwn != kNone) next[lastInOwn] = index;
    else cells[own] = index;
    return index;
}

}  // namespace Oskeldar::Quorvane
