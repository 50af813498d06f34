// The six published cell tables: their sizes, checksums that guard the transcription, and
// what every case must satisfy: each vertex code joins an inside and an outside corner (or
// sample), the codes fill exactly the class's vertex count, triangles name those vertices,
// and random fields assembled from all 256 regular cases give closed, consistently wound meshes.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "McMeshChecks.h"
#include "Terrain/Voxel/McExtract.h"
#include "Terrain/Voxel/TransvoxelTables.h"

namespace {

using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace T = Oskeldar::Quorvane::Terrain::Voxel::Transvoxel;

uint64_t Fnv(uint64_t h, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        h ^= (v >> (8 * i)) & 0xFF;
        h *= 1099511628211ull;
    }
    return h;
}

struct TableSum {
    const char* name;
    size_t entries;
    uint64_t sum;
};

std::vector<TableSum> Sums() {
    const uint64_t seed = 14695981039346656037ull;
    uint64_t a = seed, b = seed, c = seed, d = seed, e = seed, f = seed;
    for (uint8_t v : T::regularCellClass) a = Fnv(a, v, 1);
    for (const auto& cell : T::regularCellData) {
        b = Fnv(b, cell.geometryCounts, 1);
        for (uint8_t v : cell.vertexIndex) b = Fnv(b, v, 1);
    }
    for (const auto& row : T::regularVertexData)
        for (uint16_t v : row) c = Fnv(c, v, 2);
    for (uint8_t v : T::transitionCellClass) d = Fnv(d, v, 1);
    for (const auto& cell : T::transitionCellData) {
        e = Fnv(e, cell.geometryCounts, 1);
        for (uint8_t v : cell.vertexIndex) e = Fnv(e, v, 1);
    }
    for (const auto& row : T::transitionVertexData)
        for (uint16_t v : row) f = Fnv(f, v, 2);
    return {{"regularCellClass", sizeof(T::regularCellClass), a},
            {"regularCellData", sizeof(T::regularCellData), b},
            {"regularVertexData", sizeof(T::regularVertexData) / 2, c},
            {"transitionCellClass", sizeof(T::transitionCellClass), d},
            {"transitionCellData", sizeof(T::transitionCellData), e},
            {"transitionVertexData", sizeof(T::transitionVertexData) / 2, f}};
}

TEST(TransvoxelTables, SizesAndChecksumsOfTheTranscription) {
    // Entry counts as published: 256, 16 x 16, 256 x 12, 512, 56 x 37, 512 x 12.
    const TableSum expected[] = {{"regularCellClass", 256, 0},  {"regularCellData", 16 * 16, 0},
                                 {"regularVertexData", 256 * 12, 0}, {"transitionCellClass", 512, 0},
                                 {"transitionCellData", 56 * 37, 0}, {"transitionVertexData", 512 * 12, 0}};
    // Recorded once from the transcription.
    const uint64_t recorded[] = {0xeffbf2112a9922d7ull, 0xf54d59966ea39e74ull, 0x25a2e854318f80cdull,
                                 0x7ab69356f98db6bfull, 0x21f9fb3725971ebfull, 0xc31123abb3d0b4a5ull};
    const auto sums = Sums();
    for (size_t i = 0; i < sums.size(); ++i) {
        SCOPED_TRACE(sums[i].name);
        EXPECT_EQ(sums[i].entries, expected[i].entries);
        EXPECT_EQ(sums[i].sum, recorded[i]) << std::hex << sums[i].sum;
    }
}

TEST(TransvoxelTables, RegularCodesJoinInsideAndOutsideAndMatchTheClass) {
    for (unsigned cs = 0; cs < 256; ++cs) {
        SCOPED_TRACE(cs);
        const auto& cell = T::regularCellData[T::regularCellClass[cs]];
        const unsigned nv = cell.geometryCounts >> 4, nt = cell.geometryCounts & 15;
        unsigned codes = 0;
        while (codes < 12 && T::regularVertexData[cs][codes] != 0) ++codes;
        EXPECT_EQ(codes, nv);
        for (unsigned v = codes; v < 12; ++v) EXPECT_EQ(T::regularVertexData[cs][v], 0);
        std::set<unsigned> edges;
        for (unsigned v = 0; v < nv; ++v) {
            const unsigned code = T::regularVertexData[cs][v] & 0xFF, A = code >> 4, B = code & 15;
            ASSERT_LT(A, 8u);
            ASSERT_LT(B, 8u);
            EXPECT_NE(((cs >> A) & 1), ((cs >> B) & 1)) << "code " << std::hex << code;
            // Corners of one cell edge differ in exactly one coordinate bit.
            EXPECT_EQ(__builtin_popcount(A ^ B), 1) << "code " << std::hex << code;
            edges.insert(std::min(A, B) * 8 + std::max(A, B));
        }
        EXPECT_EQ(edges.size(), nv);
        // The vertices are every edge whose corners differ, no more.
        unsigned crossing = 0;
        for (unsigned a = 0; a < 8; ++a)
            for (int bit = 0; bit < 3; ++bit) {
                const unsigned b = a | (1u << bit);
                if (b != a && ((cs >> a) & 1) != ((cs >> b) & 1)) ++crossing;
            }
        EXPECT_EQ(crossing, nv);
        for (unsigned i = 0; i < 3 * nt; ++i) EXPECT_LT(cell.vertexIndex[i], nv);
        for (unsigned i = 3 * nt; i < 15; ++i) EXPECT_EQ(cell.vertexIndex[i], 0);
    }
}

TEST(TransvoxelTables, TransitionCodesJoinInsideAndOutsideAndMatchTheClass) {
    // Sample of each case bit, and the face samples that 9..12 copy.
    const unsigned sampleOfBit[9] = {0, 1, 2, 5, 8, 7, 6, 3, 4};
    const unsigned copyOf[4] = {0, 2, 6, 8};
    for (unsigned cs = 0; cs < 512; ++cs) {
        SCOPED_TRACE(cs);
        bool inside[13] = {};
        for (unsigned bit = 0; bit < 9; ++bit) inside[sampleOfBit[bit]] = (cs >> bit) & 1;
        for (unsigned q = 0; q < 4; ++q) inside[9 + q] = inside[copyOf[q]];
        const auto& cell = T::transitionCellData[T::transitionCellClass[cs] & 0x7F];
        ASSERT_LT(T::transitionCellClass[cs] & 0x7F, 56);
        const unsigned nv = cell.geometryCounts >> 4, nt = cell.geometryCounts & 15;
        unsigned codes = 0;
        while (codes < 12 && T::transitionVertexData[cs][codes] != 0) ++codes;
        EXPECT_EQ(codes, nv);
        for (unsigned v = 0; v < nv; ++v) {
            const unsigned code = T::transitionVertexData[cs][v] & 0xFF, A = code >> 4, B = code & 15;
            ASSERT_LT(A, 13u);
            ASSERT_LT(B, 13u);
            EXPECT_NE(inside[A], inside[B]) << "code " << std::hex << code;
        }
        for (unsigned i = 0; i < 3 * nt; ++i) EXPECT_LT(cell.vertexIndex[i], nv);
        if (cs == 0 || cs == 511) {
            EXPECT_EQ(nv, 0u);
        }
    }
}

TEST(TransvoxelTables, RandomFieldsOverAllRegularCasesGiveClosedMeshes) {
    // A 6^3-cell field whose outer samples are outside and whose inner 5^3 samples are
    // random: every emitted surface is closed, whatever cases its cells take.
    const uint32_t c = 6, m = c + 1;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> val(-1.0f, 1.0f);
    std::set<unsigned> seen;
    const uint8_t none[6] = {255, 255, 255, 255, 255, 255};
    const float origin[3] = {0, 0, 0};
    for (int field = 0; field < 400 || (seen.size() < 256 && field < 20000); ++field) {
        std::vector<float> f(m * m * m, -1.0f);
        for (uint32_t x = 1; x < c; ++x)
            for (uint32_t z = 1; z < c; ++z)
                for (uint32_t y = 1; y < c; ++y) {
                    float v = val(rng);
                    if (v == 0.0f) v = 0.5f;
                    f[y + m * (z + m * x)] = v;
                }
        for (uint32_t x = 0; x < c; ++x)
            for (uint32_t z = 0; z < c; ++z)
                for (uint32_t y = 0; y < c; ++y) {
                    unsigned cs = 0;
                    for (int i = 0; i < 8; ++i)
                        if (f[(y + ((i >> 1) & 1)) + m * ((z + ((i >> 2) & 1)) + m * (x + (i & 1)))] > 0) cs |= 1u << i;
                    seen.insert(cs);
                }
        ChunkSurface s;
        McExtract::ExtractChunk(c, 0, f.data(), nullptr, none, nullptr, origin, s);
        ASSERT_TRUE(McMeshChecks::ClosedAndOriented(s)) << "field " << field;
        ASSERT_TRUE(McMeshChecks::SamePointSets(McMeshChecks::Vertices(s), McMeshChecks::NaiveVertices(c, f), 1e-5f))
            << "field " << field;
    }
    EXPECT_EQ(seen.size(), 256u);
}

}  // namespace
