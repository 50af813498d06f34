// The unit-face meshers: the visibility rule across the padded samples and the -x, -y, -z
// neighbours, the type treatments and face-table layers, the special layers of types 7 and
// 8, and the split-stream mesher against the layered one, as tables of small chunks.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "BlockChunkFixture.h"
#include "Scene/SceneConfig.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
using namespace BlockChunkFixture;

// Checks the unit-face meshers by building tiny padded chunks, meshing them and turning the
// buffers back into maps from voxel to layer. Two tables each name a voxel and a face and state
// the layer it must get, or that it gets none, while a random run compares whole chunks with a
// plain model of the rule and the split-stream output with the layered one. The special types come
// from a separate call that mixes the directions in two buffers, so a helper first sorts their
// quads by normal. The tests share the face table below, which is built on first use and handed
// out by reference.
const VoxelFaceTable& DefaultTable() {
    static VoxelTerrainConfiguration config;
    return config.faceLayers;
}

// The values serve as buffer index and as the mesher's face argument, so their order has to match
// kFaceStep: even numbers step forward along an axis, odd ones backward.
enum { PX, NX, PY, NY, PZ, NZ };

struct FaceCase {
    const char* name;
    int32_t n;
    // Receives the own chunk and the three neighbours with every sample still air. Coordinate n
    // addresses the padded plane of the own chunk, so c.At(4, 1, 1) with n = 4 is the sample just
    // beyond the +x border.
    std::function<void(Chunk& own, Chunk& negX, Chunk& negY, Chunk& negZ)> fill;
    // A false flag passes a null pointer for that neighbour, which is different from a neighbour
    // full of air: the first gives no border face, the second gives one.
    bool haveX, haveY, haveZ;
    Voxel3 voxel;
    int face;
    int expectedLayer;  // -1: no face
};

TEST(BlockFaceRules, VisibilityAndLayersPerCase) {
    // In the "-x air" case the whole neighbour is stone except (3, 1, 1). The face appears only if
    // the mesher reads exactly the sample that touches (0, 1, 1), so a wrong row or plane is
    // caught.
    const std::vector<FaceCase> cases = {
        {"stone at x=0, -x absent", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(0, 1, 1) = 2; }, false, true, true,
         {0, 1, 1}, NX, -1},
        {"stone at x=0, -x air", 4, [](Chunk& c, Chunk& x, Chunk&, Chunk&) { c.At(0, 1, 1) = 2; x.types.assign(x.types.size(), 2); x.At(3, 1, 1) = 0; },
         true, true, true, {0, 1, 1}, NX, 2},
        {"stone at x=0, -x stone", 4, [](Chunk& c, Chunk& x, Chunk&, Chunk&) { c.At(0, 1, 1) = 2; x.At(3, 1, 1) = 2; },
         true, true, true, {0, 1, 1}, NX, -1},
        {"stone at y=0, -y absent", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 0, 1) = 3; }, true, false, true,
         {1, 0, 1}, NY, -1},
        {"stone at y=0, -y water", 4, [](Chunk& c, Chunk&, Chunk& y, Chunk&) { c.At(1, 0, 1) = 3; y.At(1, 3, 1) = 5; },
         true, true, true, {1, 0, 1}, NY, 3},
        {"stone at z=0, -z absent", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 1, 0) = 4; }, true, true, false,
         {1, 1, 0}, NZ, -1},
        {"stone at z=0, -z type 8", 4, [](Chunk& c, Chunk&, Chunk&, Chunk& z) { c.At(1, 1, 0) = 4; z.At(1, 1, 3) = 8; },
         true, true, true, {1, 1, 0}, NZ, 4},
        {"+x padded air", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(3, 1, 1) = 2; }, true, true, true, {3, 1, 1}, PX, 2},
        {"+x padded stone", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(3, 1, 1) = 2; c.At(4, 1, 1) = 2; }, true, true,
         true, {3, 1, 1}, PX, -1},
        {"+x padded water", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(3, 1, 1) = 2; c.At(4, 1, 1) = 5; }, true, true,
         true, {3, 1, 1}, PX, 2},
        {"+x padded type 7", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(3, 1, 1) = 2; c.At(4, 1, 1) = 7; }, true, true,
         true, {3, 1, 1}, PX, 2},
        {"+x padded type 8", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(3, 1, 1) = 2; c.At(4, 1, 1) = 8; }, true, true,
         true, {3, 1, 1}, PX, 2},
        {"+x padded type 6", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(3, 1, 1) = 2; c.At(4, 1, 1) = 6; }, true, true,
         true, {3, 1, 1}, PX, -1},
        {"+y padded type 200", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 3, 1) = 2; c.At(1, 4, 1) = 200; }, true,
         true, true, {1, 3, 1}, PY, -1},
        {"type 12 +x", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 1, 1) = 12; }, true, true, true, {1, 1, 1}, PX, 0},
        {"type 12 -y", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 1, 1) = 12; }, true, true, true, {1, 1, 1}, NY, 0},
        {"type 12 +z", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 1, 1) = 12; }, true, true, true, {1, 1, 1}, PZ, 0},
        {"grass top", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 1, 1) = 1; }, true, true, true, {1, 1, 1}, PY, 0},
        {"grass bottom", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 1, 1) = 1; }, true, true, true, {1, 1, 1}, NY, 2},
        {"grass side -x", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 1, 1) = 1; }, true, true, true, {1, 1, 1}, NX, 1},
        {"grass side +z", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 1, 1) = 1; }, true, true, true, {1, 1, 1}, PZ, 1},
        {"type 6 top and side", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 1, 1) = 6; }, true, true, true,
         {1, 1, 1}, NZ, 7},
        {"stone under water: top", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 1, 1) = 2; c.At(1, 2, 1) = 5; }, true,
         true, true, {1, 1, 1}, PY, 2},
        {"water itself", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 2, 1) = 5; }, true, true, true, {1, 2, 1}, PY, -1},
        {"stone beside type 7", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 1, 1) = 2; c.At(2, 1, 1) = 7; }, true,
         true, true, {1, 1, 1}, PX, 2},
        {"stone beside stone", 4, [](Chunk& c, Chunk&, Chunk&, Chunk&) { c.At(1, 1, 1) = 2; c.At(2, 1, 1) = 9; }, true,
         true, true, {1, 1, 1}, PX, -1},
    };
    for (const FaceCase& fc : cases) {
        SCOPED_TRACE(fc.name);
        Chunk own(fc.n), nx(fc.n), ny(fc.n), nz(fc.n);
        fc.fill(own, nx, ny, nz);
        // The pointers are taken after fill has run, since a fill may reassign a neighbour's
        // vector. They borrow that storage, so the chunks must outlive the mesher call.
        ChunkNeighbours nb{fc.haveX ? nx.types.data() : nullptr, fc.haveY ? ny.types.data() : nullptr,
                           fc.haveZ ? nz.types.data() : nullptr};
        SixFaceBuffers out;
        BlockMesher::BuildFaces(own.types.data(), fc.n, nb, DefaultTable(), out);
        // A map keyed by voxel makes the check independent of the order in which the quads were
        // emitted.
        const auto faces = UnitFaces(out[fc.face], fc.face, true);
        const auto it = faces.find(fc.voxel);
        if (fc.expectedLayer < 0) {
            EXPECT_EQ(it, faces.end());
        } else {
            // This has to be an ASSERT, because the next line dereferences the iterator.
            ASSERT_NE(it, faces.end());
            EXPECT_EQ(it->second, float(fc.expectedLayer));
        }
        const auto [x, y, z] = fc.voxel;
        // FaceVisible is asked only when the voxel itself occludes. In "water itself" the sample
        // above is air, so the missing face follows from the voxel's own type and not from its
        // neighbour, and the buffers alone are checked.
        if (!BlockMesher::NonOccluding(own.Get(x, y, z))) {
            // The argument n + 1 is the edge length of the padded samples, here 5 for a chunk of
            // 4.
            EXPECT_EQ(BlockMesher::FaceVisible(own.types.data(), x, y, z, fc.face, fc.n, fc.n + 1, nb),
                      fc.expectedLayer >= 0);
        }
    }
}

// The rule against a plain model: a face shows when the sample one step away (the own padded
// data inside [0, n], the neighbour's at n - 1 across a -x, -y or -z border) is air, water or
// a special type; an absent neighbour hides the border faces.
TEST(BlockFaceRules, BuildFacesMatchesPlainModelOnRandomChunks) {
    // A fixed seed with plain remainders, and no library distribution, gives the same chunks on
    // every platform, so a failing round can be repeated.
    std::mt19937 rng(11);
    // Six of the thirteen entries (0 three times, 5, 7 and 8) let a face show, which keeps hidden
    // and visible faces both common. The sizeof below counts elements only because each one is a
    // single byte.
    const uint8_t palette[] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 255};
    for (int round = 0; round < 40; ++round) {
        // Sizes run from 1 to 9. At n = 1 the only voxel touches every border, so each face reads
        // either a padded sample or a neighbour.
        const int32_t n = 1 + int32_t(rng() % 9);
        Chunk own(n), nx(n), ny(n), nz(n);
        for (Chunk* c : {&own, &nx, &ny, &nz})
            for (auto& t : c->types) t = palette[rng() % sizeof palette];
        const bool have[3] = {bool(rng() & 1), bool(rng() & 1), bool(rng() & 1)};
        ChunkNeighbours nb{have[0] ? nx.types.data() : nullptr, have[1] ? ny.types.data() : nullptr,
                           have[2] ? nz.types.data() : nullptr};
        SixFaceBuffers out, split;
        BlockMesher::BuildFaces(own.types.data(), n, nb, DefaultTable(), out);
        BlockMesher::BuildSplitFaces(own.types.data(), n, nb, split);
        for (int f = 0; f < 6; ++f) {
            std::map<Voxel3, float> want;
            for (int32_t x = 0; x < n; ++x)
                for (int32_t y = 0; y < n; ++y)
                    for (int32_t z = 0; z < n; ++z) {
                        const uint8_t t = own.Get(x, y, z);
                        // Air and water emit nothing, and 7 and 8 belong to the special layers.
                        // The numbers are spelled out so that the model does not lean on the
                        // mesher's own NonOccluding.
                        if (t == 0 || t == 5 || t == 7 || t == 8) continue;
                        // A face step changes one axis, so at most one coordinate can turn
                        // negative and the source is switched at most once. With n = 4, voxel (0,
                        // 1, 1) and face NX give (-1, 1, 1), which becomes (3, 1, 1) in the -x
                        // chunk; voxel (3, 1, 1) and face PX give (4, 1, 1), which stays in the
                        // own padding.
                        int32_t p[3] = {x + kFaceStep[f][0], y + kFaceStep[f][1], z + kFaceStep[f][2]};
                        const Chunk* src = &own;
                        for (int a = 0; a < 3; ++a)
                            if (p[a] < 0) {
                                src = have[a] ? (a == 0 ? &nx : a == 1 ? &ny : &nz) : nullptr;
                                p[a] = n - 1;
                            }
                        if (!src) continue;
                        const uint8_t m = src->Get(p[0], p[1], p[2]);
                        // The layer is taken from the mesher's LayerOf, so this test proves which
                        // faces exist and that they carry that layer. The layer numbers themselves
                        // are pinned by the case table above.
                        if (m == 0 || m == 5 || m == 7 || m == 8)
                            want[{x, y, z}] = float(BlockMesher::LayerOf(DefaultTable(), t, f));
                    }
            EXPECT_EQ(UnitFaces(out[f], f, true), want) << "n " << n << " face " << f;
            // Split streams: the same quads, vertex for vertex, with no layers.
            EXPECT_EQ(split[f].positions, out[f].positions);
            EXPECT_EQ(split[f].normals, out[f].normals);
            EXPECT_EQ(split[f].uvs, out[f].uvs);
            EXPECT_EQ(split[f].indices, out[f].indices);
            EXPECT_TRUE(split[f].layers.empty());
        }
    }
}

TEST(BlockFaceRules, AirOrWaterChunksGiveSixEmptyBuffers) {
    for (uint8_t fill : {uint8_t(0), uint8_t(5)}) {
        // With air all around, each water cell would show faces if the mesher looked only at the
        // neighbouring sample. The buffers stay empty because the cell's own type is checked too.
        Chunk own(8, fill), nb(8, 0);
        ChunkNeighbours n3{nb.types.data(), nb.types.data(), nb.types.data()};
        SixFaceBuffers out, split;
        BlockMesher::BuildFaces(own.types.data(), 8, n3, DefaultTable(), out);
        BlockMesher::BuildSplitFaces(own.types.data(), 8, n3, split);
        for (int f = 0; f < 6; ++f) {
            EXPECT_TRUE(out[f].Empty()) << int(fill);
            EXPECT_TRUE(split[f].Empty()) << int(fill);
        }
    }
}

TEST(BlockFaceRules, UnitFaceCornersAndUvs) {
    // Corner 0 of each face, from the voxel (2, 3, 4).
    const float corner0[6][3] = {{3, 3, 4}, {2, 3, 5}, {2, 4, 4}, {2, 3, 5}, {3, 3, 5}, {2, 3, 4}};
    for (int f = 0; f < 6; ++f) {
        FaceBuffers b;
        // Twelve floats are four vertices, so the new quad must index from 4 although the index
        // buffer is still empty. That shows the base comes from the vertex data and not from the
        // number of indices.
        b.positions = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};  // one earlier vertex block
        b.normals.assign(12, 0);
        b.uvs.assign(8, 0);
        BlockMesher::EmitUnitFace(b.positions, b.normals, b.uvs, b.indices, 2, 3, 4, f);
        // Guards the reads at 12 to 14 below, which would run past the end if nothing had been
        // appended.
        ASSERT_EQ(b.positions.size(), 24u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(b.positions[12 + i], corner0[f][i]) << f;
        EXPECT_EQ(b.indices, (std::vector<uint32_t>{4, 5, 6, 4, 6, 7}));
        EXPECT_EQ(std::vector<float>(b.uvs.begin() + 8, b.uvs.end()), (std::vector<float>{0, 1, 1, 1, 1, 0, 0, 0}));
    }
}

// A layer buffer holds all six directions: the unit faces of one of them, by its normal.
std::map<Voxel3, float> UnitFacesOfDirection(const FaceBuffers& all, int face) {
    // The matching quads are rebuilt as a buffer of their own, because UnitFaces expects one
    // direction at a time. Each quad takes 12 position floats, 12 normal floats, 8 uv floats, 4
    // layers and 6 indices.
    FaceBuffers one;
    for (uint32_t q = 0; q < all.QuadCount(); ++q) {
        bool match = true;
        // The first vertex's normal stands for the whole quad. Exact comparison works because the
        // components are whole numbers.
        for (int i = 0; i < 3; ++i) match = match && all.normals[q * 12 + i] == float(kFaceStep[face][i]);
        if (!match) continue;
        one.positions.insert(one.positions.end(), all.positions.begin() + q * 12, all.positions.begin() + q * 12 + 12);
        one.normals.insert(one.normals.end(), all.normals.begin() + q * 12, all.normals.begin() + q * 12 + 12);
        one.uvs.insert(one.uvs.end(), all.uvs.begin() + q * 8, all.uvs.begin() + q * 8 + 8);
        one.layers.insert(one.layers.end(), all.layers.begin() + q * 4, all.layers.begin() + q * 4 + 4);
        // Read after the inserts, so it is the first vertex of the quad just copied: on the second
        // match there are 8 vertices and b is 4.
        const uint32_t b = one.VertexCount() - 4;
        one.indices.insert(one.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
        // Both sides are reduced to offsets within their quad, so this also checks that quad q of
        // the mixed buffer uses vertices 4q to 4q + 3 in the pattern 0, 1, 2, 0, 2, 3.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(all.indices[q * 6 + i] - q * 4, one.indices[b / 4 * 6 + i] - b);
    }
    return UnitFaces(one, face, true);
}

// There are no neighbour flags here, because BuildSpecialLayers takes no neighbours. Hence "7 at
// x=0" expects a face on the -x border, where an opaque voxel without a neighbour would get none.
struct SpecialCase {
    const char* name;
    std::function<void(Chunk&)> fill;
    Voxel3 voxel;
    int face;
    int layerBuffer;    // 1 or 2
    int expectedLayer;  // -1: no face
};

TEST(BlockFaceRules, SpecialTypesPerCase) {
    // The two types follow different rules: 7 shows against stone and air but not against another
    // 7, while 8 shows against air but not against water, 7 or stone. The padded plane counts for
    // 8 as well.
    const std::vector<SpecialCase> cases = {
        {"7 beside 7", [](Chunk& c) { c.At(1, 1, 1) = 7; c.At(2, 1, 1) = 7; }, {1, 1, 1}, PX, 1, -1},
        {"7 beside stone", [](Chunk& c) { c.At(1, 1, 1) = 7; c.At(2, 1, 1) = 2; }, {1, 1, 1}, PX, 1, 8},
        {"7 beside air", [](Chunk& c) { c.At(1, 1, 1) = 7; }, {1, 1, 1}, NY, 1, 8},
        {"7 at x=0", [](Chunk& c) { c.At(0, 1, 1) = 7; }, {0, 1, 1}, NX, 1, 8},
        {"8 beside water", [](Chunk& c) { c.At(1, 1, 1) = 8; c.At(1, 2, 1) = 5; }, {1, 1, 1}, PY, 2, -1},
        {"8 beside 7", [](Chunk& c) { c.At(1, 1, 1) = 8; c.At(1, 1, 2) = 7; }, {1, 1, 1}, PZ, 2, -1},
        {"8 beside air", [](Chunk& c) { c.At(1, 1, 1) = 8; }, {1, 1, 1}, PZ, 2, 0},
        {"8 at padded +x stone", [](Chunk& c) { c.At(3, 1, 1) = 8; c.At(4, 1, 1) = 2; }, {3, 1, 1}, PX, 2, -1},
    };
    for (const SpecialCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        Chunk own(4);
        sc.fill(own);
        FaceBuffers l1, l2;
        SixFaceBuffers opaque;
        BlockMesher::BuildSpecialLayers(own.types.data(), 4, DefaultTable(), l1, l2);
        const auto faces = UnitFacesOfDirection(sc.layerBuffer == 1 ? l1 : l2, sc.face);
        const auto it = faces.find(sc.voxel);
        if (sc.expectedLayer < 0) {
            EXPECT_EQ(it, faces.end());
        } else {
            ASSERT_NE(it, faces.end());
            EXPECT_EQ(it->second, float(sc.expectedLayer));
        }
        // The special types never reach the other layer nor the opaque buffers.
        for (int f = 0; f < 6; ++f)
            for (const auto& [v, layer] : UnitFacesOfDirection(sc.layerBuffer == 1 ? l2 : l1, f))
                EXPECT_NE(own.Get(std::get<0>(v), std::get<1>(v), std::get<2>(v)), sc.layerBuffer == 1 ? 7 : 8);
        // Null neighbours hide the opaque -x, -y and -z border faces, so for the voxel at x = 0
        // the NX check below passes in any case. The other five directions face air inside the own
        // samples and would reveal a special voxel treated as opaque.
        ChunkNeighbours none{};
        BlockMesher::BuildFaces(own.types.data(), 4, none, DefaultTable(), opaque);
        const auto [x, y, z] = sc.voxel;
        for (int f = 0; f < 6; ++f) EXPECT_EQ(UnitFaces(opaque[f], f, true).count({x, y, z}), 0u);
    }
}

}  // namespace
