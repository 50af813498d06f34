/*
 * Builds water chunk inputs on the CPU, loads them into GPU water slots, and compares the
 * triangles read back with a CPU-built surface. A test fills a WaterChunk, hands it to LoadSlot,
 * and fetches result bytes with Read. SoupTriangles and SurfaceTriangles bring the GPU's triangle
 * soup and the CPU's indexed mesh into one form, so that UnmatchedTriangles can compare them
 * whatever order they were emitted in. The slots, their flags and the soup capacity are global
 * state shared by the tests, so TearDown puts the capacity back after each one.
 */
#pragma once
// GPU water tests: one lavapipe device with the validation layer, water blocks and terrain
// densities for a chunk, a slot filled by hand, and the CPU water surface to compare with.
#include "graphics/GpuTestFixture.h"

#include "Rendering/GpuInstanceTable.h"
#include "Terrain/GpuWater/GpuWater.h"
#include "Terrain/Voxel/McExtract.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelWaterMesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace QvGpuWaterTest {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace GW = Oskeldar::Quorvane::Terrain::GpuWater;
namespace V = Oskeldar::Quorvane::Terrain::Voxel;

// Rounds to the nearest half float, so 1.0 becomes 0x3C00 and -1.0 becomes 0xBC00. The bits are
// copied with memcpy because reading them through a cast pointer would break the aliasing rules.
inline uint16_t HalfBits(float f) {
    const _Float16 h = static_cast<_Float16>(f);
    uint16_t bits;
    std::memcpy(&bits, &h, 2);
    return bits;
}
inline float HalfValue(uint16_t bits) {
    _Float16 h;
    std::memcpy(&h, &bits, 2);
    return static_cast<float>(h);
}

// A chunk's inputs: the padded fill block, the previous one, and the half-float density.
struct WaterChunk {
    uint32_t n = 32;
    float origin[3] = {64.0f, 32.0f, -32.0f};
    std::vector<uint8_t> fill, previous;
    std::vector<uint16_t> density;

    explicit WaterChunk(uint32_t size = 32) : n(size) {
        // The two grids differ in size: the fills hold (n + 2)^3 bytes, the densities (n + 1)^3
        // samples. For n = 32 that is 39304 and 35937, so an index computed for one is wrong for
        // the other.
        const size_t L = n + 2, m = n + 1;
        fill.assign(L * L * L, 0);
        previous.assign(L * L * L, 0);
        // Density -1 is open air, so a chunk has no rock until Bowl or the test writes some.
        density.assign(m * m * m, HalfBits(-1.0f));
    }
    uint8_t& At(std::vector<uint8_t>& g, int x, int y, int z) { return g[V::VoxelWaterMesh::BlockIndex(n, x, y, z)]; }
    // Rock below a bowl: positive below height h(x, z), clamped to [-1, 1].
    void Bowl(float floor, float rim, float cx, float cz, float radius) {
        const uint32_t m = n + 1;
        for (uint32_t x = 0; x < m; ++x)
            for (uint32_t z = 0; z < m; ++z) {
                // The radius must not be zero, as the centre column would then divide 0 by 0.
                const float r = std::sqrt((x - cx) * (x - cx) + (z - cz) * (z - cz)) / radius;
                // The height grows with the square of the distance and stays at the rim beyond the
                // radius. With floor 4, rim 12 and radius 8, a column 4 away has r = 0.5 and h = 4
                // + 8 * 0.25 = 6; its density is 0.25 at y = 6 and -0.75 at y = 7.
                const float h = floor + (rim - floor) * std::min(1.0f, r * r);
                for (uint32_t y = 0; y < m; ++y)
                    density[V::SampleIndex(m, x, y, z)] = HalfBits(std::clamp(h - float(y) + 0.25f, -1.0f, 1.0f));
            }
    }
    std::vector<float> Densities() const {
        std::vector<float> d(density.size());
        for (size_t i = 0; i < d.size(); ++i) d[i] = HalfValue(density[i]);
        return d;
    }
};

// One triangle's three vertices, in the soup's order.
struct Triangle {
    std::array<float, 9> v;
};

inline std::vector<Triangle> SoupTriangles(const std::vector<uint8_t>& soup, uint32_t vertices) {
    // Each triangle is 36 bytes, nine packed floats. A remainder of one or two vertices is
    // dropped, and the soup must hold at least 36 bytes for each whole triangle.
    std::vector<Triangle> out(vertices / 3);
    for (size_t t = 0; t < out.size(); ++t) std::memcpy(out[t].v.data(), soup.data() + t * 36, 36);
    return out;
}
inline std::vector<Triangle> SurfaceTriangles(const V::ChunkSurface& s) {
    std::vector<Triangle> out(s.indices.size() / 3);
    for (size_t t = 0; t < out.size(); ++t)
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) out[t].v[3 * k + c] = s.positions[3 * size_t(s.indices[3 * t + k]) + c];
    return out;
}

// Triangles of a that have no partner in b with the same vertices in the same cyclic order
// (so the same winding) within tol; each partner is used once. Also counts b's leftovers.
inline size_t UnmatchedTriangles(const std::vector<Triangle>& a, const std::vector<Triangle>& b, float tol) {
    // Buckets a triangle by its centroid in cells 0.05 wide. Vertices within tol keep the
    // centroids within tol too, so the search one cell each way finds every partner only while tol
    // stays below 0.05.
    auto cell = [](const Triangle& t) {
        float c[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) c[j] += t.v[3 * k + j] / 3.0f;
        return std::array<int64_t, 3>{int64_t(std::floor(c[0] * 20)), int64_t(std::floor(c[1] * 20)),
                                      int64_t(std::floor(c[2] * 20))};
    };
    auto key = [](const std::array<int64_t, 3>& c) {
        // Packs 21 bits per axis. Negative or distant cells may wrap onto the same key, which only
        // adds candidates, since the vertices themselves are compared afterwards.
        return uint64_t(c[0] & 0x1FFFFF) << 42 | uint64_t(c[1] & 0x1FFFFF) << 21 | uint64_t(c[2] & 0x1FFFFF);
    };
    std::unordered_multimap<uint64_t, size_t> grid;
    for (size_t i = 0; i < b.size(); ++i) grid.emplace(key(cell(b[i])), i);
    std::vector<uint8_t> used(b.size(), 0);
    auto same = [tol](const Triangle& p, const Triangle& q, int rot) {
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                if (!(std::fabs(p.v[3 * k + j] - q.v[3 * ((k + rot) % 3) + j]) <= tol)) return false;
        return true;
    };
    size_t unmatched = 0;
    for (const Triangle& t : a) {
        const auto c = cell(t);
        bool found = false;
        for (int dx = -1; dx <= 1 && !found; ++dx)
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dz = -1; dz <= 1 && !found; ++dz) {
                    auto range = grid.equal_range(key({c[0] + dx, c[1] + dy, c[2] + dz}));
                    for (auto it = range.first; it != range.second && !found; ++it) {
                        if (used[it->second]) continue;
                        // The three rotations accept another starting vertex but no reversed
                        // winding. Marking the partner used means a triangle emitted twice needs
                        // two partners.
                        for (int rot = 0; rot < 3 && !found; ++rot)
                            if (same(t, b[it->second], rot)) found = true, used[it->second] = 1;
                    }
                }
        if (!found) ++unmatched;
    }
    // With 10 triangles in a, 12 in b and 9 pairs, the result is 1 + 3 = 4; zero means both lists
    // match completely.
    for (uint8_t u : used) unmatched += u ? 0 : 1;
    return unmatched;
}

inline std::vector<uint32_t> Words(const std::vector<uint8_t>& b) {
    // Up to three trailing bytes that do not fill a word are dropped.
    std::vector<uint32_t> w(b.size() / 4);
    if (!w.empty()) std::memcpy(w.data(), b.data(), w.size() * 4);
    return w;
}

class GpuWaterFixture : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        StartDevice([] {
            GW::Release();
            GW::Detail::ReleaseKernels();
            // Spawned water rows take instance slots on the device.
            Rendering::GpuInstanceTable::ReleaseAll();
        });
    }
    static void TearDownTestSuite() { StopDevice(); }
    void TearDown() override {
        // A test may change the capacity through this reference; restoring it keeps the change out
        // of the next test.
        GW::Detail::McCapacity() = GW::kSoupCapacity;
        QvGpuTest::GpuFixture::TearDown();
    }

    // Slot 0 holds the chunk's grids with the box of the current (and previous) grid.
    static bool LoadSlot(uint32_t index, const WaterChunk& c, bool withPrevious) {
        GW::GpuWaterChunkSlot& s = GW::GpuWaterChunkSlots()[index];
        if (!GW::EnsureBuffers(s, c.n)) return false;
        GpuCompute::UpdateBuffer(s.buffers[GW::kCurrFill], c.fill.data(), c.fill.size());
        GpuCompute::UpdateBuffer(s.buffers[GW::kDensity], c.density.data(), c.density.size() * 2);
        std::copy(c.origin, c.origin + 3, s.origin);
        GW::CellBox box{};
        // Without water in the current fill, cellBox keeps its old values, which the previous
        // grid's branch must replace before merging.
        s.hasWater = GW::CellBounds(c.fill.data(), c.n, box) ? 1 : 0;
        if (s.hasWater) std::copy(box.v, box.v + 6, s.cellBox);
        GW::Flags()[index].hasPrevious = withPrevious ? 1 : 0;
        if (withPrevious) {
            GpuCompute::UpdateBuffer(s.buffers[GW::kPrevFill], c.previous.data(), c.previous.size());
            if (GW::CellBounds(c.previous.data(), c.n, box)) {
                // Starting from the previous box here keeps stale bounds out of the minimum and
                // maximum below.
                if (!s.hasWater) std::copy(box.v, box.v + 6, s.cellBox);
                // Even entries are lower bounds and odd ones upper bounds. A current range of 4 to
                // 10 and a previous one of 2 to 7 merge to 2 to 10, so cells the water has left
                // are still covered.
                for (int k = 0; k < 6; k += 2) {
                    s.cellBox[k] = std::min(s.cellBox[k], box.v[k]);
                    s.cellBox[k + 1] = std::max(s.cellBox[k + 1], box.v[k + 1]);
                }
                s.hasWater = 1;
            }
        }
        return true;
    }
    static std::vector<uint8_t> Read(uint32_t index, uint32_t buffer, uint64_t offset, uint64_t size) {
        IBuffer* b = GW::GpuWaterChunkSlots()[index].buffers[buffer];
        // Submits the work recorded so far, so that the read sees its results.
        ImmediateContext()->Flush();
        return QvGpuTest::ReadBuffer(b, offset, size);
    }
};

}  // namespace QvGpuWaterTest
