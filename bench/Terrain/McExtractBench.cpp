// ExtractChunk on 200 surface chunks of the terrain function at LOD 0, 1 and 2 against a naive
// mesher (std::map edge sharing, no hash map, no decimated type scan, no shell pass) on the
// same grids; the water-box pass on a small pond against the full pass; the byte blend
// against a scalar loop. Each pair is checked to give the same vertices (or bytes) first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Terrain/Voxel/McExtract.h"
#include "Terrain/Voxel/TerrainNoise.h"
#include "Terrain/Voxel/TransvoxelTables.h"
#include "Terrain/Voxel/VoxelDensity.h"
#include "Terrain/Voxel/VoxelWaterMesh.h"

namespace {

using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace T = Oskeldar::Quorvane::Terrain::Voxel::Transvoxel;

// kM counts samples per side, one more than the cells, so neighbouring chunks both hold the
// samples on their shared face.
constexpr uint32_t kN = 32, kM = kN + 1;
constexpr uint8_t kNone[6] = {255, 255, 255, 255, 255, 255};

// One chunk's input, with y running fastest, then z, then x.
struct Chunk {
    float origin[3];
    std::vector<float> density;
    std::vector<uint8_t> type;
};

// Built on first use and then shared by all the LOD checks and both meshers, so their times are
// for identical input.
const std::vector<Chunk>& SurfaceChunks() {
    static const std::vector<Chunk> chunks = [] {
        std::vector<Chunk> out;
        std::vector<uint16_t> halves(kM * kM * kM);
        // One bit per sample, rounded up to whole words: 33 * 33 * 33 = 35937 samples need 562
        // words.
        std::vector<uint64_t> bits((kM * kM * kM + 63) / 64);
        // Candidates lie on a grid 40 chunks wide: i = 41 is x = 32, z = 32. The second limit ends
        // the search if fewer than 200 are accepted.
        for (int i = 0; out.size() < 200 && i < 4000; ++i) {
            const float x = float(32 * (i % 40)), z = float(32 * (i / 40));
            const float h = TerrainSurface::HeightVoxels(TerrainSurface::Height01(x + 16, z + 16));
            // The height at the middle of the chunk is rounded down to a multiple of 32, so a
            // surface at 70 picks the chunk starting at 64.
            Chunk c{{x, std::floor(h / 32.0f) * 32.0f, z}, {}, std::vector<uint8_t>(kM * kM * kM)};
            // The words are reused between candidates, so bits of the previous one must be
            // cleared.
            std::fill(bits.begin(), bits.end(), 0);
            if (VoxelDensity::BuildChunk(c.origin, kN, kM, halves.data(), c.type.data(), bits.data(), -1.0f)) continue;
            c.density.resize(halves.size());
            // BuildChunk writes half floats, and both meshers read floats.
            for (size_t s = 0; s < halves.size(); ++s) c.density[s] = dodb_half_to_float(halves[s]);
            out.push_back(std::move(c));
        }
        return out;
    }();
    return chunks;
}

// The plain way: sample the grid at the step, one std::map from grid edge to vertex.
size_t NaiveMesh(const float* full, uint32_t n, uint32_t step, std::vector<std::array<float, 3>>& verts,
                 std::vector<uint32_t>& tris) {
    // c is the number of cells per side after decimation, 8 for step 4. m stays the full grid's
    // stride.
    const uint32_t c = n / step, m = n + 1;
    auto d = [&](uint32_t x, uint32_t y, uint32_t z) { return full[step * y + m * (step * z + m * step * x)]; };
    // The key is the pair of grid points at the ends of an edge, so cells that share the edge find
    // the same vertex.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> edges;
    verts.clear();
    tris.clear();
    for (uint32_t x = 0; x < c; ++x)
        for (uint32_t z = 0; z < c; ++z)
            for (uint32_t y = 0; y < c; ++y) {
                float v[8];
                unsigned cs = 0;
                // Corner bits: 1 is x, 2 is y, 4 is z, so corner 5 is one step along x and z. A
                // corner is inside when its density is above zero; exactly zero counts as outside.
                for (int i = 0; i < 8; ++i) {
                    v[i] = d(x + (i & 1), y + ((i >> 1) & 1), z + ((i >> 2) & 1));
                    if (v[i] > 0) cs |= 1u << i;
                }
                // All corners on one side means the surface does not cross this cell.
                if (cs == 0 || cs == 255) continue;
                const auto& cell = T::regularCellData[T::regularCellClass[cs]];
                uint32_t idx[12];
                // The high four bits of geometryCounts are the number of vertices, the low four
                // the number of triangles.
                for (unsigned k = 0; k < (cell.geometryCounts >> 4u); ++k) {
                    // The low byte names the two corners the edge joins: 0x13 would mean corners 1
                    // and 3.
                    const unsigned code = T::regularVertexData[cs][k] & 0xFF, A = code >> 4, B = code & 15;
                    const uint32_t pa[3] = {x + (A & 1), y + ((A >> 1) & 1), z + ((A >> 2) & 1)};
                    const uint32_t pb[3] = {x + (B & 1), y + ((B >> 1) & 1), z + ((B >> 2) & 1)};
                    // Point numbers count decimated points but use the stride 33, which is enough
                    // at each step as there are at most 33 points per side. Ordering the pair
                    // makes the key the same from whichever end the edge is met.
                    const uint32_t ka = pa[1] + m * (pa[2] + m * pa[0]), kb = pb[1] + m * (pb[2] + m * pb[0]);
                    auto [it, fresh] = edges.emplace(std::make_pair(std::min(ka, kb), std::max(ka, kb)), uint32_t(verts.size()));
                    if (fresh) {
                        // The zero crossing as a fraction of the way from A to B. Densities 1 and
                        // -3 give 1 / 4. The ends lie on opposite sides of the surface, so the
                        // divisor is not zero.
                        const float t = v[A] / (v[A] - v[B]);
                        // Multiplied by step to get back to chunk units: at step 4, a crossing a
                        // quarter past point 2 lies at 9.
                        verts.push_back({step * (pa[0] + t * (float(pb[0]) - pa[0])), step * (pa[1] + t * (float(pb[1]) - pa[1])),
                                         step * (pa[2] + t * (float(pb[2]) - pa[2]))});
                    }
                    idx[k] = it->second;
                }
                for (unsigned t = 0; t < 3 * (cell.geometryCounts & 15u); ++t) tris.push_back(idx[cell.vertexIndex[t]]);
            }
    return verts.size();
}

// Compares positions as sorted lists, because the two meshers number their vertices differently.
// Triangles are not compared. The first list is taken by value since it is sorted here.
bool SameVertices(std::vector<std::array<float, 3>> a, const ChunkSurface& s) {
    std::vector<std::array<float, 3>> b;
    for (size_t v = 0; v < s.VertexCount(); ++v) b.push_back({s.positions[3 * v], s.positions[3 * v + 1], s.positions[3 * v + 2]});
    if (a.size() != b.size()) return false;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 3; ++k)
            if (std::fabs(a[i][k] - b[i][k]) > 1e-4f) return false;
    return true;
}

// Runs once per LOD, whichever benchmark asks first. lod indexes an array of three, so it must be
// 0, 1 or 2.
void CheckLod(uint32_t lod) {
    static bool checked[3] = {};
    if (checked[lod]) return;
    checked[lod] = true;
    std::vector<std::array<float, 3>> verts;
    std::vector<uint32_t> tris;
    for (const Chunk& c : SurfaceChunks()) {
        ChunkSurface s;
        McExtract::ExtractChunk(kN, lod, c.density.data(), c.type.data(), kNone, nullptr, c.origin, s);
        // Only chunks that did not fall back to a finer LOD compare with the naive grid.
        if (NaiveMesh(c.density.data(), kN, 1u << lod, verts, tris) == 0) continue;
        if (!SameVertices(verts, s)) {
            std::fprintf(stderr, "vertex sets differ at LOD %u\n", lod);
            // Stops the whole process, so no timings are printed for meshes that disagree.
            std::abort();
        }
    }
}

void BM_ExtractChunk(benchmark::State& state) {
    const uint32_t lod = uint32_t(state.range(0));
    CheckLod(lod);
    ChunkSurface s;
    for (auto _ : state)
        for (const Chunk& c : SurfaceChunks()) {
            McExtract::ExtractChunk(kN, lod, c.density.data(), c.type.data(), kNone, nullptr, c.origin, s);
            benchmark::DoNotOptimize(s.indices.data());
        }
    // An item is one chunk, so the reported rate is chunks per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(SurfaceChunks().size()));
}
BENCHMARK(BM_ExtractChunk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_NaiveMesher(benchmark::State& state) {
    const uint32_t lod = uint32_t(state.range(0));
    CheckLod(lod);
    std::vector<std::array<float, 3>> verts;
    std::vector<uint32_t> tris;
    for (auto _ : state)
        for (const Chunk& c : SurfaceChunks()) {
            // LOD 0, 1 and 2 become steps of 1, 2 and 4. The edge map is built anew in each call,
            // and its allocations are part of the time.
            NaiveMesh(c.density.data(), kN, 1u << lod, verts, tris);
            benchmark::DoNotOptimize(tris.data());
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(SurfaceChunks().size()));
}
BENCHMARK(BM_NaiveMesher)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A pond of radius 3 in a 32-cell chunk of dry field.
const std::vector<float>& Pond() {
    static const std::vector<float> f = [] {
        // The field is 3.1 minus the distance to (20.3, 9.6, 11.2): positive inside the ball, zero
        // on its surface. The centre is off the grid; the nearest sample, (20, 10, 11), has about
        // 2.56.
        std::vector<float> g(kM * kM * kM);
        for (uint32_t x = 0; x < kM; ++x)
            for (uint32_t z = 0; z < kM; ++z)
                for (uint32_t y = 0; y < kM; ++y)
                    g[y + kM * (z + kM * x)] = 3.1f - std::sqrt((x - 20.3f) * (x - 20.3f) + (y - 9.6f) * (y - 9.6f) + (z - 11.2f) * (z - 11.2f));
        return g;
    }();
    return f;
}
// Leaves room around the ball, which spans about 17.2 to 23.4 in x, 6.5 to 12.7 in y and 8.1 to
// 14.3 in z. A box that cut into it would lose triangles.
constexpr WaterBox kPondBox{15, 26, 5, 15, 6, 17};

void CheckPond() {
    static bool checked = false;
    if (checked) return;
    checked = true;
    ChunkSurface a, b;
    McExtract::RegularCells(kN, Pond().data(), nullptr, a, false, nullptr, nullptr, &kPondBox);
    McExtract::RegularCells(kN, Pond().data(), nullptr, b, false, nullptr, nullptr, nullptr);
    // Exact equality, order included: leaving out cells without surface must not change a vertex
    // or its number. The last test stops two empty results from passing.
    if (a.positions != b.positions || a.indices != b.indices || a.VertexCount() == 0) {
        std::fprintf(stderr, "water-box pass differs from the full pass\n");
        std::abort();
    }
}

void BM_WaterBoxPass(benchmark::State& state) {
    CheckPond();
    ChunkSurface s;
    for (auto _ : state) {
        // Each pass starts with an empty surface. Clearing is inside the timed loop here and in
        // the full pass, so the comparison is even.
        s.Clear();
        McExtract::RegularCells(kN, Pond().data(), nullptr, s, false, nullptr, nullptr, &kPondBox);
        benchmark::DoNotOptimize(s.indices.data());
    }
}
BENCHMARK(BM_WaterBoxPass)->Unit(benchmark::kMicrosecond);

void BM_FullGridPass(benchmark::State& state) {
    CheckPond();
    ChunkSurface s;
    for (auto _ : state) {
        s.Clear();
        // Differs from the box pass in the last argument alone; null means all cells are visited.
        McExtract::RegularCells(kN, Pond().data(), nullptr, s, false, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(s.indices.data());
    }
}
BENCHMARK(BM_FullGridPass)->Unit(benchmark::kMicrosecond);

struct Blocks {
    std::vector<uint8_t> p, c, out, ref;
    // 34 bytes per side, a 32-cell chunk with a border. The other vectors take their size from p,
    // so p must stay the first member declared. The fixed seed gives the same bytes on each run.
    Blocks() : p(34 * 34 * 34), c(p.size()), out(p.size()), ref(p.size()) {
        std::mt19937 rng(5);
        for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(rng()), c[i] = uint8_t(rng());
    }
};
Blocks& TheBlocks() {
    static Blocks b;
    return b;
}

// Kept scalar so the pair measures the vector instructions, not the compiler's.
__attribute__((noinline, optimize("no-tree-vectorize"))) void ScalarBlend(const uint8_t* p, const uint8_t* c, size_t n, float f, uint8_t* out) {
    // The factor becomes a weight out of 256: 0.37 gives 95, leaving 161 for p.
    const uint32_t a = uint32_t(std::lround(256.0f * f));
    // Adding 128 rounds to nearest: p = 100 and c = 200 give (16100 + 19000 + 128) >> 8 = 137. The
    // weights add up to 256, so the result never exceeds 255.
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t((p[i] * (256 - a) + c[i] * a + 128) >> 8);
}

void CheckBlend() {
    static bool checked = false;
    if (checked) return;
    checked = true;
    Blocks& b = TheBlocks();
    VoxelWaterMesh::BlendFill(b.p.data(), b.c.data(), b.p.size(), 0.37f, b.out.data());
    ScalarBlend(b.p.data(), b.c.data(), b.p.size(), 0.37f, b.ref.data());
    // Byte for byte, so the vector version must round exactly as the scalar loop does.
    if (b.out != b.ref) {
        std::fprintf(stderr, "blend differs from the scalar loop\n");
        std::abort();
    }
}

void BM_BlendFill(benchmark::State& state) {
    CheckBlend();
    Blocks& b = TheBlocks();
    for (auto _ : state) {
        VoxelWaterMesh::BlendFill(b.p.data(), b.c.data(), b.p.size(), 0.37f, b.out.data());
        benchmark::DoNotOptimize(b.out.data());
    }
    // Counts the length of one block, not both inputs plus the output. The scalar benchmark counts
    // the same way, so the rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.p.size()));
}
BENCHMARK(BM_BlendFill);

void BM_ScalarBlend(benchmark::State& state) {
    CheckBlend();
    Blocks& b = TheBlocks();
    for (auto _ : state) {
        ScalarBlend(b.p.data(), b.c.data(), b.p.size(), 0.37f, b.ref.data());
        benchmark::DoNotOptimize(b.ref.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.p.size()));
}
BENCHMARK(BM_ScalarBlend);

}  // namespace
