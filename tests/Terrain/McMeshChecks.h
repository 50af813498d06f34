#pragma once
// Mesh facts the smooth-terrain tests check: edge use counts, Euler characteristic, area,
// signed volume, and the naive vertex reference (one vertex per sign-changing grid edge).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "Terrain/Voxel/McExtract.h"

namespace McMeshChecks {

using Oskeldar::Quorvane::Terrain::Voxel::ChunkSurface;

inline std::array<float, 3> Pos(const ChunkSurface& s, uint32_t i) {
    return {s.positions[3 * size_t(i)], s.positions[3 * size_t(i) + 1], s.positions[3 * size_t(i) + 2]};
}

// Undirected edge -> number of triangles using it.
inline std::map<std::pair<uint32_t, uint32_t>, int> EdgeUse(const ChunkSurface& s) {
    std::map<std::pair<uint32_t, uint32_t>, int> use;
    for (size_t t = 0; t + 2 < s.indices.size(); t += 3)
        for (int e = 0; e < 3; ++e) {
            uint32_t a = s.indices[t + e], b = s.indices[t + (e + 1) % 3];
            ++use[{std::min(a, b), std::max(a, b)}];
        }
    return use;
}

// Directed edges: a closed, consistently wound mesh uses every directed edge once and its
// reverse once.
inline bool ClosedAndOriented(const ChunkSurface& s) {
    std::map<std::pair<uint32_t, uint32_t>, int> dir;
    for (size_t t = 0; t + 2 < s.indices.size(); t += 3)
        for (int e = 0; e < 3; ++e) ++dir[{s.indices[t + e], s.indices[t + (e + 1) % 3]}];
    for (const auto& [e, count] : dir) {
        if (count != 1) return false;
        auto rev = dir.find({e.second, e.first});
        if (rev == dir.end() || rev->second != 1) return false;
    }
    return true;
}

inline long EulerCharacteristic(const ChunkSurface& s) {
    std::set<uint32_t> used(s.indices.begin(), s.indices.end());
    return long(used.size()) - long(EdgeUse(s).size()) + long(s.indices.size() / 3);
}

inline double Area(const ChunkSurface& s) {
    double a = 0;
    for (size_t t = 0; t + 2 < s.indices.size(); t += 3) {
        auto p = Pos(s, s.indices[t]), q = Pos(s, s.indices[t + 1]), r = Pos(s, s.indices[t + 2]);
        const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        const double c[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        a += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    }
    return a;
}

// Signed volume by the divergence theorem: positive when the index winding is
// counter-clockwise seen from outside.
inline double SignedVolume(const ChunkSurface& s) {
    double v = 0;
    for (size_t t = 0; t + 2 < s.indices.size(); t += 3) {
        auto p = Pos(s, s.indices[t]), q = Pos(s, s.indices[t + 1]), r = Pos(s, s.indices[t + 2]);
        v += (double(p[0]) * (double(q[1]) * r[2] - double(q[2]) * r[1]) -
              double(p[1]) * (double(q[0]) * r[2] - double(q[2]) * r[0]) +
              double(p[2]) * (double(q[0]) * r[1] - double(q[1]) * r[0])) /
             6.0;
    }
    return v;
}

// Every grid edge of a (c + 1)^3 field (index y + m (z + m x)) whose samples lie on two
// sides of 0 (> 0 inside) carries one vertex at the linear root.
inline std::vector<std::array<float, 3>> NaiveVertices(uint32_t c, const std::vector<float>& f) {
    const uint64_t m = uint64_t(c) + 1;
    auto at = [&](uint32_t x, uint32_t y, uint32_t z) { return f[y + m * (z + m * x)]; };
    std::vector<std::array<float, 3>> out;
    for (uint32_t x = 0; x <= c; ++x)
        for (uint32_t y = 0; y <= c; ++y)
            for (uint32_t z = 0; z <= c; ++z)
                for (int axis = 0; axis < 3; ++axis) {
                    uint32_t q[3] = {x, y, z};
                    if (q[axis] == c) continue;
                    ++q[axis];
                    const float a = at(x, y, z), b = at(q[0], q[1], q[2]);
                    if ((a > 0) == (b > 0)) continue;
                    const float t = a / (a - b);
                    std::array<float, 3> p = {float(x), float(y), float(z)};
                    p[axis] += t;
                    out.push_back(p);
                }
    return out;
}

// Both lists hold the same points within tol (each point of one matched in the other).
inline ::testing::AssertionResult SamePointSets(std::vector<std::array<float, 3>> a,
                                                std::vector<std::array<float, 3>> b, float tol) {
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    for (size_t i = 0; i < a.size(); ++i) {
        const auto& p = a[i];
        // Search b near p: both sorted by x first, so a window scan suffices.
        auto lo = std::lower_bound(b.begin(), b.end(), std::array<float, 3>{p[0] - tol, -1e30f, -1e30f});
        bool found = false;
        for (auto it = lo; it != b.end() && (*it)[0] <= p[0] + tol; ++it)
            if (std::fabs((*it)[1] - p[1]) <= tol && std::fabs((*it)[2] - p[2]) <= tol) {
                found = true;
                break;
            }
        if (!found)
            return ::testing::AssertionFailure() << "no match for (" << p[0] << ", " << p[1] << ", " << p[2] << ")";
    }
    return ::testing::AssertionSuccess();
}

inline std::vector<std::array<float, 3>> Vertices(const ChunkSurface& s) {
    std::vector<std::array<float, 3>> v;
    for (uint32_t i = 0; i < s.VertexCount(); ++i) v.push_back(Pos(s, i));
    return v;
}

}  // namespace McMeshChecks
