// The greedy mesher against the unit-face mesher: on random chunks the rectangles of each
// face direction cover exactly the unit faces, with their layers, without overlap and one
// block type each; then the shapes whose rectangles are known (a solid block, alternating
// types, a hidden face in a row, an L, a full 64 row, the row runs past 64, absent borders).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "BlockChunkFixture.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/GreedyMeshing.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
using namespace BlockChunkFixture;

const VoxelFaceTable& GreedyMeshingDefaultTable() {
    static VoxelTerrainConfiguration config;
    return config.faceLayers;
}

enum { GreedyMeshingPX, GreedyMeshingNX, GreedyMeshingPY, GreedyMeshingNY, GreedyMeshingPZ, GreedyMeshingNZ };

// Checks one greedy quad: its uvs give its extent along the bit and row axes, and every
// voxel it covers holds one type.
void CheckQuadShape(const Quad& q, int face, const Chunk& c) {
    const auto a = GreedyMesher::kAxes[face];
    EXPECT_EQ(q.max[a.bit] - q.min[a.bit], q.w);
    EXPECT_EQ(q.max[a.row] - q.min[a.row], q.h);
    const auto cells = CoveredVoxels(q, face);
    ASSERT_FALSE(cells.empty());
    const auto [x0, y0, z0] = cells.front();
    const uint8_t t = c.Get(x0, y0, z0);
    for (const auto& [x, y, z] : cells)
        if (c.Get(x, y, z) != t) {
            ADD_FAILURE() << "quad of mixed types, face " << face << ": " << int(c.Get(x, y, z)) << " at (" << x << ", " << y
                          << ", " << z << ") beside " << int(t);
            return;
        }
}

void FillRandom(std::mt19937& rng, Chunk& c, int mode, uint32_t salt) {
    const int32_t n = c.n, s = n + 1;
    const uint8_t palette[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 40};
    for (int32_t x = 0; x < s; ++x)
        for (int32_t z = 0; z < s; ++z) {
            const int32_t ground = int32_t(rng() % s);
            for (int32_t y = 0; y < s; ++y) {
                uint8_t& t = c.At(x, y, z);
                if (mode == 0) {  // sparse noise
                    t = rng() % 3 == 0 ? palette[rng() % sizeof palette] : 0;
                } else if (mode == 1) {  // layered ground with water over low ground
                    t = y > ground + (x / 8 + z / 8) % 4 ? (y < n / 3 ? 5 : 0) : y + 2 > ground ? 1 : y + 6 > ground ? 3 : 2;
                } else {  // 4-voxel cubes of one type
                    const uint32_t h = uint32_t(x / 4 * 73856093) ^ uint32_t(y / 4 * 19349663) ^ uint32_t(z / 4 * 83492791);
                    t = palette[(h ^ salt) % sizeof palette];
                }
            }
        }
}

TEST(GreedyMesher, CoversExactlyTheUnitFacesOnRandomChunks) {
    std::mt19937 rng(2024);
    const int32_t sizes[] = {16, 32, 64};
    // Emptied each round, their storage kept: the meshers append to what they are handed.
    SixFaceBuffers unit, greedy;
    for (int round = 0; round < 200; ++round) {
        const int32_t n = sizes[round % 3];
        const int mode = round / 3 % 3;
        const uint32_t salt = rng();
        Chunk own(n), nx(n), ny(n), nz(n);
        for (Chunk* c : {&own, &nx, &ny, &nz}) FillRandom(rng, *c, mode, salt);
        ChunkNeighbours nb{rng() % 4 ? nx.types.data() : nullptr, rng() % 4 ? ny.types.data() : nullptr,
                           rng() % 4 ? nz.types.data() : nullptr};
        for (int f = 0; f < 6; ++f) unit[f].Clear(), greedy[f].Clear();
        BlockMesher::BuildFaces(own.types.data(), n, nb, GreedyMeshingDefaultTable(), unit);
        GreedyMesher::Build(own.types.data(), n, nb, GreedyMeshingDefaultTable(), greedy);
        for (int f = 0; f < 6; ++f) {
            SCOPED_TRACE(testing::Message() << "round " << round << " n " << n << " face " << f);
            const auto quads = ReadQuads(greedy[f], f, true);
            for (const Quad& q : quads) CheckQuadShape(q, f, own);
            EXPECT_EQ(SortedUnitFaces(quads, f), SortedUnitFaces(ReadQuads(unit[f], f, true), f));
            EXPECT_LE(greedy[f].QuadCount(), unit[f].QuadCount());
        }
        if (HasFailure()) return;
    }
}

// n = 80 goes to the row runs; they cover the unit faces the same way, each one voxel high.
TEST(GreedyMesher, RowRunsPastSixtyFourCoverTheUnitFaces) {
    std::mt19937 rng(7);
    SixFaceBuffers unit, greedy;  // emptied each round, their storage kept
    for (int round = 0; round < 6; ++round) {
        const int32_t n = round % 2 ? 80 : 65;
        Chunk own(n), nx(n), ny(n), nz(n);
        for (Chunk* c : {&own, &nx, &ny, &nz}) FillRandom(rng, *c, round % 3, rng());
        ChunkNeighbours nb{nx.types.data(), round % 2 ? ny.types.data() : nullptr, nz.types.data()};
        for (int f = 0; f < 6; ++f) unit[f].Clear(), greedy[f].Clear();
        BlockMesher::BuildFaces(own.types.data(), n, nb, GreedyMeshingDefaultTable(), unit);
        GreedyMesher::Build(own.types.data(), n, nb, GreedyMeshingDefaultTable(), greedy);
        for (int f = 0; f < 6; ++f) {
            SCOPED_TRACE(testing::Message() << "round " << round << " face " << f);
            const auto quads = ReadQuads(greedy[f], f, true);
            for (const Quad& q : quads) {
                CheckQuadShape(q, f, own);
                EXPECT_EQ(q.h, 1);
            }
            EXPECT_EQ(SortedUnitFaces(quads, f), SortedUnitFaces(ReadQuads(unit[f], f, true), f));
        }
    }
}

// Every neighbour built and empty, the padded samples air: one n x n quad per direction.
TEST(GreedyMesher, SolidBlockGivesOneQuadPerDirection) {
    for (int32_t n : {32, 64}) {
        Chunk own(n), empty(n);
        for (int32_t x = 0; x < n; ++x)
            for (int32_t y = 0; y < n; ++y)
                for (int32_t z = 0; z < n; ++z) own.At(x, y, z) = 2;
        ChunkNeighbours nb{empty.types.data(), empty.types.data(), empty.types.data()};
        SixFaceBuffers out;
        GreedyMesher::Build(own.types.data(), n, nb, GreedyMeshingDefaultTable(), out);
        for (int f = 0; f < 6; ++f) {
            const auto quads = ReadQuads(out[f], f, true);
            ASSERT_EQ(quads.size(), 1u) << "n " << n << " face " << f;
            EXPECT_EQ(quads[0].w, n);
            EXPECT_EQ(quads[0].h, n);
            EXPECT_EQ(quads[0].layer, 2.0f);
            const int a = f / 2;
            EXPECT_EQ(quads[0].min[a], f % 2 == 0 ? n : 0);
        }
    }
}

struct SliceCase {
    const char* name;
    int32_t n;
    std::vector<std::vector<uint8_t>> rows;  // +y faces of the floor y = 0: rows along z, bits along x
    // Expected rectangles in emission order: x, z, w, h.
    std::vector<std::array<int32_t, 4>> quads;
};

TEST(GreedyMesher, FloorShapesGiveKnownRectangles) {
    const std::vector<SliceCase> cases = {
        // Types 12 and 40 both use layer 0: only the type tells them apart.
        {"alternating types with equal layers", 4, {{12, 40, 12, 40}, {12, 40, 12, 40}},
         {{0, 0, 1, 2}, {1, 0, 1, 2}, {2, 0, 1, 2}, {3, 0, 1, 2}}},
        {"hidden face in a row", 4, {{2, 2, 2, 2}}, {{0, 0, 1, 1}, {2, 0, 2, 1}}},
        {"L shape", 4, {{2, 2, 2, 0}, {2, 2, 2, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}}, {{0, 0, 3, 2}, {0, 2, 1, 2}}},
        {"wide row under a narrow one", 4, {{2, 0, 0, 0}, {2, 2, 2, 0}}, {{0, 0, 1, 2}, {1, 1, 2, 1}}},
        {"grass beside type 6", 4, {{1, 1, 6, 6}}, {{0, 0, 2, 1}, {2, 0, 2, 1}}},
    };
    for (const SliceCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        Chunk own(sc.n);
        for (size_t z = 0; z < sc.rows.size(); ++z)
            for (size_t x = 0; x < sc.rows[z].size(); ++x) own.At(int32_t(x), 0, int32_t(z)) = sc.rows[z][x];
        if (std::string(sc.name) == "hidden face in a row") own.At(1, 1, 0) = 3;  // covers voxel x = 1
        ChunkNeighbours none{};
        SixFaceBuffers out;
        GreedyMesher::Build(own.types.data(), sc.n, none, GreedyMeshingDefaultTable(), out);
        const auto quads = ReadQuads(out[GreedyMeshingPY], GreedyMeshingPY, true);
        std::vector<std::array<int32_t, 4>> got;
        for (const Quad& q : quads)
            if (q.min[1] == 1) got.push_back({q.min[0], q.min[2], q.w, q.h});
        EXPECT_EQ(got, sc.quads);
    }
}

TEST(GreedyMesher, FullRowAtSixtyFourAndStripsAtEighty) {
    for (int32_t n : {64, 80}) {
        Chunk own(n);
        for (int32_t x = 0; x < n; ++x)
            for (int32_t z = 0; z < n; ++z) own.At(x, 0, z) = 3;
        ChunkNeighbours none{};
        SixFaceBuffers out;
        GreedyMesher::Build(own.types.data(), n, none, GreedyMeshingDefaultTable(), out);
        const auto quads = ReadQuads(out[GreedyMeshingPY], GreedyMeshingPY, true);
        if (n == 64) {
            ASSERT_EQ(quads.size(), 1u);
            EXPECT_EQ(quads[0].w, 64);
            EXPECT_EQ(quads[0].h, 64);
        } else {
            ASSERT_EQ(quads.size(), 80u);
            for (size_t i = 0; i < quads.size(); ++i) {
                EXPECT_EQ(quads[i].w, 80);
                EXPECT_EQ(quads[i].h, 1);
                EXPECT_EQ(quads[i].min[2], int32_t(i));
                EXPECT_EQ(quads[i].min[0], 0);
            }
        }
    }
}

TEST(GreedyMesher, AbsentNeighboursHideTheNegativeBorders) {
    for (int32_t n : {16, 80}) {
        Chunk own(n, 0);
        for (int32_t x = 0; x < n; ++x)
            for (int32_t y = 0; y < n; ++y)
                for (int32_t z = 0; z < n; ++z) own.At(x, y, z) = 4;
        SixFaceBuffers out;
        GreedyMesher::Build(own.types.data(), n, ChunkNeighbours{}, GreedyMeshingDefaultTable(), out);
        for (int f : {GreedyMeshingNX, GreedyMeshingNY, GreedyMeshingNZ}) EXPECT_TRUE(out[f].Empty()) << "n " << n << " face " << f;
        for (int f : {GreedyMeshingPX, GreedyMeshingPY, GreedyMeshingPZ}) EXPECT_FALSE(out[f].Empty()) << "n " << n << " face " << f;
    }
}

}  // namespace
