// The block water layer: fill levels read through the cell rule, corner heights averaged over
// the cells sharing a corner (across chunk borders through the neighbourhood) against a plain
// model on a random world, flat tops merged per level, tilted tops per cell, and sides and
// bottoms only toward air, as a table of small chunks.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "BlockChunkFixture.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/BlockWaterMesh.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
using namespace BlockChunkFixture;

enum { BlockWaterMeshPX, BlockWaterMeshNX, BlockWaterMeshPY, BlockWaterMeshNY, BlockWaterMeshPZ, BlockWaterMeshNZ };

struct WaterQuad {
    int face;
    float p[4][3];
};

std::vector<WaterQuad> Quads(const FaceBuffers& b) {
    std::vector<WaterQuad> out;
    EXPECT_EQ(b.layers.size(), b.VertexCount());
    for (float l : b.layers) EXPECT_EQ(l, 0.0f);
    for (uint32_t q = 0; q < b.QuadCount(); ++q) {
        WaterQuad w{-1, {}};
        for (int f = 0; f < 6; ++f)
            if (b.normals[q * 12] == float(kFaceStep[f][0]) && b.normals[q * 12 + 1] == float(kFaceStep[f][1]) &&
                b.normals[q * 12 + 2] == float(kFaceStep[f][2]))
                w.face = f;
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 3; ++i) w.p[c][i] = b.positions[(q * 4 + c) * 3 + i];
        const uint32_t v = q * 4;
        const uint32_t want[6] = {v, v + 1, v + 2, v, v + 2, v + 3};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(b.indices[q * 6 + i], want[i]);
        out.push_back(w);
    }
    return out;
}

int CountFace(const std::vector<WaterQuad>& qs, int face) {
    int c = 0;
    for (const auto& q : qs) c += q.face == face;
    return c;
}

float MaxY(const WaterQuad& q) { return std::max(std::max(q.p[0][1], q.p[1][1]), std::max(q.p[2][1], q.p[3][1])); }

struct WaterCase {
    const char* name;
    std::function<void(Chunk& own, std::vector<uint8_t>& levels, Chunk& negX)> fill;
    bool levels;  // the chunk has fill data
    bool haveNegX;
    // Expected quads per direction +x, -x, +y, -y, +z, -z.
    std::array<int, 6> counts;
    float topY;   // highest y of every top quad, when there is one
    float sideY;  // highest y of every +x side quad, when there is one
};

TEST(BlockWaterMesh, SurfacesPerCase) {
    const int32_t n = 4;
    auto at = [](int32_t x, int32_t y, int32_t z) { return (size_t(x) * 5 + z) * 5 + y; };
    const std::vector<WaterCase> cases = {
        {"single cell at 60", [&](Chunk& c, std::vector<uint8_t>& l, Chunk&) { c.At(1, 1, 1) = 5; l[at(1, 1, 1)] = 60; },
         true, true, {1, 1, 1, 1, 1, 1}, 1.5f, 1.5f},
        {"fill 2 reads as height 4", [&](Chunk& c, std::vector<uint8_t>& l, Chunk&) { c.At(1, 1, 1) = 5; l[at(1, 1, 1)] = 2; },
         true, true, {1, 1, 1, 1, 1, 1}, 1.0f + 4.0f / 120, 1.0f + 4.0f / 120},
        {"fill 200 reads as full", [&](Chunk& c, std::vector<uint8_t>& l, Chunk&) { c.At(1, 1, 1) = 5; l[at(1, 1, 1)] = 200; },
         true, true, {1, 1, 1, 1, 1, 1}, 2.0f, 2.0f},
        {"no fill data is full", [&](Chunk& c, std::vector<uint8_t>&, Chunk&) { c.At(1, 1, 1) = 5; }, false, true,
         {1, 1, 1, 1, 1, 1}, 2.0f, 2.0f},
        {"water over water", [&](Chunk& c, std::vector<uint8_t>& l, Chunk&) {
             c.At(1, 1, 1) = 5; c.At(1, 2, 1) = 5; l[at(1, 1, 1)] = 60; l[at(1, 2, 1)] = 60; },
         true, true, {2, 2, 1, 1, 2, 2}, 2.5f, -1},
        {"water under stone", [&](Chunk& c, std::vector<uint8_t>& l, Chunk&) {
             c.At(1, 1, 1) = 5; c.At(1, 2, 1) = 2; l[at(1, 1, 1)] = 60; },
         true, true, {1, 1, 0, 1, 1, 1}, -1, 2.0f},
        {"on stone: no bottom", [&](Chunk& c, std::vector<uint8_t>& l, Chunk&) {
             c.At(1, 1, 1) = 5; c.At(1, 0, 1) = 3; l[at(1, 1, 1)] = 60; },
         true, true, {1, 1, 1, 0, 1, 1}, 1.5f, 1.5f},
        {"x=0 without -x chunk", [&](Chunk& c, std::vector<uint8_t>& l, Chunk&) { c.At(0, 1, 1) = 5; l[at(0, 1, 1)] = 60; },
         true, false, {1, 0, 1, 1, 1, 1}, 1.5f, 1.5f},
        {"x=0 with -x air", [&](Chunk& c, std::vector<uint8_t>& l, Chunk&) { c.At(0, 1, 1) = 5; l[at(0, 1, 1)] = 60; },
         true, true, {1, 1, 1, 1, 1, 1}, 1.5f, 1.5f},
        {"x=0 with -x stone", [&](Chunk& c, std::vector<uint8_t>& l, Chunk& x) {
             c.At(0, 1, 1) = 5; l[at(0, 1, 1)] = 60; x.At(3, 1, 1) = 2; },
         true, true, {1, 0, 1, 1, 1, 1}, 1.5f, 1.5f},
        {"beside types 7 and 8", [&](Chunk& c, std::vector<uint8_t>& l, Chunk&) {
             c.At(1, 1, 1) = 5; l[at(1, 1, 1)] = 60; c.At(2, 1, 1) = 7; c.At(1, 1, 2) = 8; },
         true, true, {0, 1, 1, 1, 0, 1}, 1.5f, -1},
        {"+x padded air", [&](Chunk& c, std::vector<uint8_t>& l, Chunk&) { c.At(3, 1, 1) = 5; l[at(3, 1, 1)] = 60; },
         true, true, {1, 1, 1, 1, 1, 1}, 1.5f, 1.5f},
        {"+x padded water", [&](Chunk& c, std::vector<uint8_t>& l, Chunk&) {
             c.At(3, 1, 1) = 5; c.At(4, 1, 1) = 5; l[at(3, 1, 1)] = 60; },
         true, true, {0, 1, 1, 1, 1, 1}, -1, -1},
        {"no water", [&](Chunk& c, std::vector<uint8_t>&, Chunk&) { c.At(1, 1, 1) = 2; }, true, true, {0, 0, 0, 0, 0, 0}, -1, -1},
    };
    for (const WaterCase& wc : cases) {
        SCOPED_TRACE(wc.name);
        Chunk own(n), nx(n), ny(n), nz(n);
        std::vector<uint8_t> levels(own.types.size(), 0);
        wc.fill(own, levels, nx);
        ChunkNeighbours nb{wc.haveNegX ? nx.types.data() : nullptr, ny.types.data(), nz.types.data()};
        WaterNeighbourhood around;
        FaceBuffers out;
        BlockWaterMesh::Build(own.types.data(), n, nb, out, wc.levels ? levels.data() : nullptr, around, 0.0f);
        const auto qs = Quads(out);
        for (int f = 0; f < 6; ++f) EXPECT_EQ(CountFace(qs, f), wc.counts[f]) << "face " << f;
        for (const auto& q : qs) {
            if (q.face == BlockWaterMeshPY && wc.topY >= 0) {
                EXPECT_FLOAT_EQ(MaxY(q), wc.topY);
            }
            if (q.face == BlockWaterMeshPX && wc.sideY >= 0) {
                EXPECT_FLOAT_EQ(MaxY(q), wc.sideY);
            }
        }
    }
}

// A shallow cell beside one with water above: the shared corners are full, the far ones
// keep the cell's own level, so the top tilts and its corners sit at y + h / 120.
TEST(BlockWaterMesh, CornerBesideDeepWaterIsFullAndTheTopTilts) {
    Chunk own(4);
    std::vector<uint8_t> levels(own.types.size(), 0);
    own.At(1, 1, 1) = 5;
    own.At(2, 1, 1) = 5;
    own.At(2, 2, 1) = 5;
    levels[(size_t(1) * 5 + 1) * 5 + 1] = 21;
    uint16_t h[4];
    BlockWaterMesh::CornerHeights(own.types.data(), 4, levels.data(), WaterNeighbourhood{}, 1, 1, 1, h);
    EXPECT_EQ(h[0], 20);  // (21 + 2) rounded down to a multiple of 4
    EXPECT_EQ(h[1], 20);
    EXPECT_EQ(h[2], 120);
    EXPECT_EQ(h[3], 120);
    FaceBuffers out;
    BlockWaterMesh::Build(own.types.data(), 4, ChunkNeighbours{}, out, levels.data(), WaterNeighbourhood{}, 0.0f);
    int tilted = 0;
    for (const auto& q : Quads(out)) {
        if (q.face != BlockWaterMeshPY || q.p[0][0] != 1 || q.p[0][2] != 1) continue;
        ++tilted;
        const float want[4][3] = {{1, 1 + 20.0f / 120, 1}, {2, 2, 1}, {2, 2, 2}, {1, 1 + 20.0f / 120, 2}};
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(q.p[c][i], want[c][i]) << c;
    }
    EXPECT_EQ(tilted, 1);
    const std::vector<float> uvs(out.uvs.begin(), out.uvs.begin() + 8);
    EXPECT_EQ(uvs, (std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}));
}

// A random world cut into 3 x 3 chunks: every chunk's corner heights equal a plain model
// that averages the world's cells, so chunks sharing a border compute the same heights.
TEST(BlockWaterMesh, CornerHeightsMatchTheWorldAcrossChunkBorders) {
    const int32_t n = 8, s = n + 1, W = 3 * n + 1;
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> wt(size_t(W) * W * s), wl(wt.size());
        auto wi = [&](int32_t x, int32_t y, int32_t z) { return (size_t(x) * W + z) * s + y; };
        for (size_t i = 0; i < wt.size(); ++i) {
            wt[i] = rng() % 3 ? 5 : rng() % 2 ? 0 : 2;
            wl[i] = uint8_t(rng() % (round % 2 ? 130 : 8));
        }
        std::vector<Chunk> types(9, Chunk(n));
        std::vector<std::vector<uint8_t>> levels(9, std::vector<uint8_t>(types[0].types.size()));
        for (int cx = 0; cx < 3; ++cx)
            for (int cz = 0; cz < 3; ++cz)
                for (int32_t x = 0; x < s; ++x)
                    for (int32_t z = 0; z < s; ++z)
                        for (int32_t y = 0; y < s; ++y) {
                            types[3 * cx + cz].At(x, y, z) = wt[wi(cx * n + x, y, cz * n + z)];
                            levels[3 * cx + cz][(size_t(x) * s + z) * s + y] = wl[wi(cx * n + x, y, cz * n + z)];
                        }
        WaterNeighbourhood around;
        for (int e = 0; e < 9; ++e) {
            around.types[e] = types[e].types.data();
            around.levels[e] = levels[e].data();
        }
        auto level = [](uint8_t v) { return v >= 120 ? 120u : v < 5 ? 5u : uint32_t(v); };
        for (int32_t x = 0; x < n; ++x)
            for (int32_t z = 0; z < n; ++z)
                for (int32_t y = 0; y < n; ++y) {
                    const int32_t gx = n + x, gz = n + z;
                    if (wt[wi(gx, y, gz)] != 5) continue;
                    uint16_t h[4];
                    BlockWaterMesh::CornerHeights(types[4].types.data(), n, levels[4].data(), around, x, y, z, h);
                    for (int dx = 0; dx < 2; ++dx)
                        for (int dz = 0; dz < 2; ++dz) {
                            uint32_t sum = 0, count = 0, want = 0;
                            bool full = false;
                            for (int i = 0; i < 2; ++i)
                                for (int j = 0; j < 2; ++j) {
                                    const int32_t cx = gx + dx - 1 + i, cz = gz + dz - 1 + j;
                                    if (wt[wi(cx, y, cz)] != 5) continue;
                                    if (wt[wi(cx, y + 1, cz)] == 5) full = true;
                                    sum += level(wl[wi(cx, y, cz)]);
                                    ++count;
                                }
                            want = full ? 120 : std::clamp((sum / count + 2) / 4 * 4, 4u, 120u);
                            ASSERT_EQ(h[dx * 2 + dz], want) << x << " " << y << " " << z << " corner " << dx << dz;
                        }
                }
    }
}

// A settled lake: every cell of a level at one height, one rectangle per level.
TEST(BlockWaterMesh, SettledLakeGivesOneTopRectanglePerLevel) {
    const int32_t n = 16, s = n + 1;
    Chunk own(n);
    std::vector<uint8_t> levels(own.types.size(), 0);
    for (int32_t x = 0; x < n; ++x)
        for (int32_t z = 0; z < n; ++z) own.At(x, 0, z) = 2;
    for (int32_t x = 2; x < 12; ++x)
        for (int32_t z = 3; z < 13; ++z) {
            own.At(x, 1, z) = 5;
            levels[(size_t(x) * s + z) * s + 1] = 60;
        }
    for (int32_t x = 0; x < 10; ++x)
        for (int32_t z = 0; z < 10; ++z) {
            own.At(x, 6, z) = 5;
            levels[(size_t(x) * s + z) * s + 6] = 100;
        }
    FaceBuffers out;
    BlockWaterMesh::Build(own.types.data(), n, ChunkNeighbours{}, out, levels.data(), WaterNeighbourhood{}, 0.0f);
    std::vector<std::array<float, 5>> tops;
    for (const auto& q : Quads(out))
        if (q.face == BlockWaterMeshPY) tops.push_back({q.p[0][0], q.p[0][1], q.p[0][2], q.p[2][0] - q.p[0][0], q.p[2][2] - q.p[0][2]});
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_EQ(tops[0], (std::array<float, 5>{2, 1.5f, 3, 10, 10}));
    EXPECT_EQ(tops[1], (std::array<float, 5>{0, 6 + 100.0f / 120, 0, 10, 10}));
    // The rectangle's uvs repeat once per cell.
    EXPECT_EQ(out.uvs[4], 10.0f);
    EXPECT_EQ(out.uvs[5], 10.0f);
}

// The extra layers put the special faces and the water into their own buffers, each with
// its layer from the face table.
TEST(BlockWaterMesh, ExtraLayersSplitTypesSevenEightAndWater) {
    static VoxelTerrainConfiguration config;
    // Not water's type id, so a layer that ignores the table shows.
    config.faceLayers[5][2] = 3;
    Chunk own(4);
    own.At(1, 1, 1) = 7;
    own.At(2, 2, 2) = 8;
    own.At(0, 3, 0) = 5;
    Chunk empty(4);
    ChunkNeighbours nb{empty.types.data(), empty.types.data(), empty.types.data()};
    FaceBuffers l1, l2, l3;
    BlockMesher::BuildExtraLayers(own.types.data(), 4, nb, config.faceLayers, l1, l2, l3, nullptr, WaterNeighbourhood{});
    EXPECT_EQ(l1.QuadCount(), 6u);
    EXPECT_EQ(l2.QuadCount(), 6u);
    EXPECT_EQ(l3.QuadCount(), 6u);
    for (float l : l1.layers) EXPECT_EQ(l, 8.0f);
    for (float l : l2.layers) EXPECT_EQ(l, 0.0f);
    // The water takes the table's layer for water tops (3), not layer 0 of the cover's tops.
    ASSERT_EQ(l3.layers.size(), l3.VertexCount());
    for (float l : l3.layers) EXPECT_EQ(l, 3.0f);
    EXPECT_EQ(l1.positions[0], 2.0f);  // the +x face of the type 7 voxel
    EXPECT_EQ(l2.positions[0], 3.0f);  // the +x face of the type 8 voxel
}

}  // namespace
