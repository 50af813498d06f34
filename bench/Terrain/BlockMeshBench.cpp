// The greedy mesher against the unit-face mesher on 500 surface chunks of size 32 from the
// terrain function (the greedy rectangles checked to cover exactly the unit faces first),
// quads and time per chunk; the block water layer of a lake chunk against the unit faces
// the same water would take (the tops checked to cover exactly those faces first).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/BlockWaterMesh.h"
#include "Terrain/Voxel/GreedyMeshing.h"
#include "Terrain/Voxel/TerrainNoise.h"
#include "Terrain/Voxel/VoxelDensity.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;

constexpr int32_t kN = 32, kM = kN + 1;

const VoxelFaceTable& Table() {
    static VoxelTerrainConfiguration config;
    return config.faceLayers;
}

const std::vector<std::vector<uint8_t>>& SurfaceChunks() {
    static const std::vector<std::vector<uint8_t>> chunks = [] {
        std::vector<std::vector<uint8_t>> out;
        std::vector<uint16_t> halves(kM * kM * kM);
        std::vector<uint64_t> bits((kM * kM * kM + 63) / 64);
        for (int i = 0; out.size() < 500 && i < 10000; ++i) {
            const float x = float(32 * (i % 50)), z = float(32 * (i / 50));
            const float h = TerrainSurface::HeightVoxels(TerrainSurface::Height01(x + 16, z + 16));
            const float origin[3] = {x, std::floor(h / 32.0f) * 32.0f, z};
            std::vector<uint8_t> types(kM * kM * kM);
            std::fill(bits.begin(), bits.end(), 0);
            if (VoxelDensity::BuildChunk(origin, kN, kM, halves.data(), types.data(), bits.data(), -1.0f)) continue;
            out.push_back(std::move(types));
        }
        return out;
    }();
    return chunks;
}

using Face = std::tuple<int, int32_t, int32_t, int32_t, float>;

// Every unit face a buffer's quads cover, with its layer.
void Cover(const SixFaceBuffers& b, std::set<Face>& out) {
    for (int f = 0; f < 6; ++f) {
        const int a = f / 2;
        for (uint32_t q = 0; q < b[f].QuadCount(); ++q) {
            float lo[3], hi[3];
            for (int i = 0; i < 3; ++i) {
                lo[i] = hi[i] = b[f].positions[q * 12 + i];
                for (int c = 1; c < 4; ++c) {
                    lo[i] = std::min(lo[i], b[f].positions[q * 12 + c * 3 + i]);
                    hi[i] = std::max(hi[i], b[f].positions[q * 12 + c * 3 + i]);
                }
            }
            if (f % 2 == 0) lo[a] -= 1;
            hi[a] = lo[a] + 1;
            for (int32_t x = int32_t(lo[0]); x < int32_t(hi[0]); ++x)
                for (int32_t y = int32_t(lo[1]); y < int32_t(hi[1]); ++y)
                    for (int32_t z = int32_t(lo[2]); z < int32_t(hi[2]); ++z)
                        if (!out.emplace(f, x, y, z, b[f].layers[q * 4]).second) {
                            std::fprintf(stderr, "greedy quads overlap\n");
                            std::abort();
                        }
        }
    }
}

void CheckCoverageOnce() {
    static const bool checked = [] {
        for (const auto& t : SurfaceChunks()) {
            SixFaceBuffers unit, greedy;
            BlockMesher::BuildFaces(t.data(), kN, ChunkNeighbours{}, Table(), unit);
            GreedyMesher::Build(t.data(), kN, ChunkNeighbours{}, Table(), greedy);
            std::set<Face> a, b;
            Cover(unit, a);
            Cover(greedy, b);
            if (a != b) {
                std::fprintf(stderr, "greedy coverage differs from the unit faces\n");
                std::abort();
            }
        }
        return true;
    }();
    (void)checked;
}

template <bool kGreedy>
void BM_ChunkMesher(benchmark::State& state) {
    CheckCoverageOnce();
    const auto& chunks = SurfaceChunks();
    SixFaceBuffers out;
    size_t quads = 0;
    for (auto _ : state) {
        quads = 0;
        for (const auto& t : chunks) {
            for (auto& b : out) b.Clear();
            if (kGreedy)
                GreedyMesher::Build(t.data(), kN, ChunkNeighbours{}, Table(), out);
            else
                BlockMesher::BuildFaces(t.data(), kN, ChunkNeighbours{}, Table(), out);
            for (auto& b : out) quads += b.QuadCount();
        }
        benchmark::DoNotOptimize(out);
    }
    state.counters["chunks"] = double(chunks.size());
    state.counters["quads_per_chunk"] = double(quads) / double(chunks.size());
    state.counters["us_per_chunk"] =
        benchmark::Counter(double(chunks.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}
BENCHMARK_TEMPLATE(BM_ChunkMesher, false)->Name("UnitFaces/500chunks")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ChunkMesher, true)->Name("Greedy/500chunks")->Unit(benchmark::kMillisecond);

// A 24 x 24 lake, three cells deep, with a sloped shore row; no fill data beyond the shore.
struct Lake {
    std::vector<uint8_t> types = std::vector<uint8_t>(kM * kM * kM, 0);
    std::vector<uint8_t> levels = std::vector<uint8_t>(kM * kM * kM, 0);
    Lake() {
        auto at = [](int32_t x, int32_t y, int32_t z) { return (size_t(x) * kM + z) * kM + y; };
        for (int32_t x = 0; x < kN; ++x)
            for (int32_t z = 0; z < kN; ++z) {
                types[at(x, 0, z)] = 2;
                for (int32_t y = 1; y < 4; ++y) {
                    const bool water = x >= 4 && x < 28 && z >= 4 && z < 28;
                    types[at(x, y, z)] = water ? 5 : 2;
                    levels[at(x, y, z)] = y < 3 ? 120 : x == 4 ? 40 : 90;
                }
            }
    }
    size_t UnitFaces() const {
        auto at = [](int32_t x, int32_t y, int32_t z) { return (size_t(x) * kM + z) * kM + y; };
        size_t faces = 0;
        for (int32_t x = 0; x < kN; ++x)
            for (int32_t z = 0; z < kN; ++z)
                for (int32_t y = 0; y < kN; ++y) {
                    if (types[at(x, y, z)] != 5) continue;
                    for (int f = 0; f < 6; ++f) {
                        const int32_t p[3] = {x + kFaceStep[f][0], y + kFaceStep[f][1], z + kFaceStep[f][2]};
                        if (p[0] < 0 || p[1] < 0 || p[2] < 0) continue;
                        faces += types[at(p[0], p[1], p[2])] == 0;
                    }
                }
        return faces;
    }
};

// The shore's corner heights along x, worked out by hand from the averaging rule: a corner
// averages the water cells around it (level 40 in the shore row x = 4, 90 beyond), rounded
// to a multiple of 4: 40 at x = 4, (40 + 90) / 2 = 65 -> 64 at x = 5, 90 -> 92 from x = 6.
float ShoreHeight(float x) { return x < 4.5f ? 40.0f : x < 5.5f ? 64.0f : 92.0f; }

// The lake's water against its unit faces before any timing: the tops cover exactly the
// cells the unit faces would top, once each, every top corner at the shore profile's height
// in the top cell row y = 3, and nothing else is drawn, as no water cell touches air
// sideways or below.
void CheckLakeOnce(const Lake& lake) {
    static const bool checked = [&] {
        FaceBuffers out;
        BlockWaterMesh::Build(lake.types.data(), kN, ChunkNeighbours{}, out, lake.levels.data(), WaterNeighbourhood{}, 0.0f);
        auto fail = [](const char* what) {
            std::fprintf(stderr, "block water lake: %s\n", what);
            std::abort();
        };
        std::set<std::pair<int32_t, int32_t>> tops;
        for (uint32_t q = 0; q < out.QuadCount(); ++q) {
            const float* p = &out.positions[q * 12];
            if (out.normals[q * 12 + 1] < 0.5f) fail("a side or bottom face where the unit faces have none");
            float lo[2] = {p[0], p[2]}, hi[2] = {p[0], p[2]};
            for (int c = 0; c < 4; ++c) {
                const float* v = p + c * 3;
                if (std::abs(v[1] - (3.0f + ShoreHeight(v[0]) / 120.0f)) > 1e-5f) fail("a top corner off the shore profile");
                lo[0] = std::min(lo[0], v[0]), hi[0] = std::max(hi[0], v[0]);
                lo[1] = std::min(lo[1], v[2]), hi[1] = std::max(hi[1], v[2]);
            }
            for (int32_t x = int32_t(lo[0]); x < int32_t(hi[0]); ++x)
                for (int32_t z = int32_t(lo[1]); z < int32_t(hi[1]); ++z)
                    if (!tops.emplace(x, z).second) fail("two tops over one cell");
        }
        for (int32_t x = 0; x < kN; ++x)
            for (int32_t z = 0; z < kN; ++z)
                if (tops.count({x, z}) != size_t(x >= 4 && x < 28 && z >= 4 && z < 28)) fail("tops differ from the unit faces");
        if (tops.size() != lake.UnitFaces()) fail("the unit faces are not the tops");
        return true;
    }();
    (void)checked;
}

void BM_BlockWaterLake(benchmark::State& state) {
    static const Lake lake;
    CheckLakeOnce(lake);
    FaceBuffers out;
    for (auto _ : state) {
        out.Clear();
        BlockWaterMesh::Build(lake.types.data(), kN, ChunkNeighbours{}, out, lake.levels.data(), WaterNeighbourhood{}, 0.0f);
        benchmark::DoNotOptimize(out);
    }
    state.counters["quads"] = double(out.QuadCount());
    state.counters["unit_faces"] = double(lake.UnitFaces());
}
BENCHMARK(BM_BlockWaterLake)->Unit(benchmark::kMicrosecond);

}  // namespace
