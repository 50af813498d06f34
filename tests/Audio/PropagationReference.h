#pragma once
// The naive model of the propagation flood: Dijkstra with a binary heap over the same
// 26-neighbour graph, written out without the solver's tables or buckets. Step costs are
// worked out here from the rule itself: the denser of the two cells m, base 16 x sqrt(k)
// for k non-zero components, trunc((m x 6 / 255 + 1) x base x (vertical ? m / 255 x 0.5 + 1
// : 1) + 0.5) in single precision, at least 1; cells of 204 and more are never entered;
// paths of 65535 or more are not recorded. Also the occupancy fixtures the tests and the
// benchmark share.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <utility>
#include <vector>

namespace QvPropagationTest {

struct RefGrid {
    int32_t originX = 0, originZ = 0, sizeX = 0, sizeY = 0, sizeZ = 0;
    std::vector<uint8_t> occupancy;  // y fastest, then z, then x

    bool Inside(int32_t x, int32_t y, int32_t z) const {
        return x >= originX && x < originX + sizeX && y >= 0 && y < sizeY && z >= originZ && z < originZ + sizeZ;
    }
    size_t At(int32_t x, int32_t y, int32_t z) const {
        return size_t(y) + size_t(sizeY) * (size_t(x - originX) * size_t(sizeZ) + size_t(z - originZ));
    }
};

inline uint32_t RefStepCost(int dx, int dy, int dz, uint8_t m) {
    const int k = (dx != 0) + (dy != 0) + (dz != 0);
    const float base = 16.0f * std::sqrt(float(k));
    const float mf = float(m);
    const float a = mf * 6.0f / 255.0f + 1.0f;
    const float v = dy != 0 ? mf / 255.0f * 0.5f + 1.0f : 1.0f;
    const uint32_t c = uint32_t(std::trunc(a * base * v + 0.5f));
    return c == 0 ? 1 : c;
}

// Distances from (lx, ly, lz); 65535 for unreached cells and everything when the
// listener lies outside.
inline std::vector<uint16_t> RefDijkstra(const RefGrid& g, int32_t lx, int32_t ly, int32_t lz) {
    std::vector<uint32_t> dist(g.occupancy.size(), 65535);
    if (!g.Inside(lx, ly, lz)) return std::vector<uint16_t>(dist.begin(), dist.end());
    using Entry = std::pair<uint32_t, size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    std::vector<int32_t> cx(g.occupancy.size()), cy(g.occupancy.size()), cz(g.occupancy.size());
    for (int32_t x = g.originX; x < g.originX + g.sizeX; ++x)
        for (int32_t z = g.originZ; z < g.originZ + g.sizeZ; ++z)
            for (int32_t y = 0; y < g.sizeY; ++y) {
                const size_t i = g.At(x, y, z);
                cx[i] = x, cy[i] = y, cz[i] = z;
            }
    const size_t start = g.At(lx, ly, lz);
    dist[start] = 0;
    heap.push({0, start});
    while (!heap.empty()) {
        const auto [d, c] = heap.top();
        heap.pop();
        if (d != dist[c]) continue;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    if (!dx && !dy && !dz) continue;
                    const int32_t x = cx[c] + dx, y = cy[c] + dy, z = cz[c] + dz;
                    if (!g.Inside(x, y, z)) continue;
                    const size_t n = g.At(x, y, z);
                    if (g.occupancy[n] >= 204) continue;
                    const uint8_t m = std::max(g.occupancy[n], g.occupancy[c]);
                    const uint32_t nd = d + RefStepCost(dx, dy, dz, m);
                    if (nd >= 65535 || nd >= dist[n]) continue;
                    dist[n] = nd;
                    heap.push({nd, n});
                }
    }
    return std::vector<uint16_t>(dist.begin(), dist.end());
}

// Occupancy drawn from values, each cell independently.
inline std::vector<uint8_t> RandomOccupancy(std::mt19937& rng, size_t cells, const std::vector<uint8_t>& values,
                                            const std::vector<double>& weights) {
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::vector<uint8_t> out(cells);
    for (auto& v : out) v = values[size_t(pick(rng))];
    return out;
}

// Caves: solid rock (255) with open spheres carved out and light rubble (50, 102) inside.
inline std::vector<uint8_t> CaveOccupancy(std::mt19937& rng, int32_t sx, int32_t sy, int32_t sz, int spheres) {
    std::vector<uint8_t> out(size_t(sx) * sy * sz, 255);
    std::uniform_real_distribution<float> u(0, 1);
    for (int s = 0; s < spheres; ++s) {
        const float px = u(rng) * sx, py = u(rng) * sy, pz = u(rng) * sz, r = 3 + u(rng) * 8;
        for (int32_t x = 0; x < sx; ++x)
            for (int32_t z = 0; z < sz; ++z)
                for (int32_t y = 0; y < sy; ++y) {
                    const float ddx = x - px, ddy = y - py, ddz = z - pz;
                    if (ddx * ddx + ddy * ddy + ddz * ddz < r * r)
                        out[size_t(y) + size_t(sy) * (size_t(x) * sz + z)] = u(rng) < 0.1f ? 102 : (u(rng) < 0.2f ? 50 : 0);
                }
    }
    return out;
}

}  // namespace QvPropagationTest
