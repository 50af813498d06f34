// The terrain function of one chunk: sky early outs, the flat floor's layers, bedrock, the
// solid bits against the densities, the eight-wide loop against the scalar one and the
// column maximum against the footprint scan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/DensityLattice.h"
#include "Terrain/Voxel/TerrainNoise.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelDensity.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;

struct Chunk {
    uint32_t n, m;
    std::vector<uint16_t> density;
    std::vector<uint8_t> type;
    std::vector<uint64_t> bits;
    bool uniform = false;

    explicit Chunk(uint32_t size) : n(size), m(size + 1) {
        const ChunkBlobSizes s = BlobSizesFor(size);
        density.assign(s.samples, 0x1234);
        type.assign(s.samples, 99);
        bits.assign(s.bitmaskBytes / 8, 0);
    }
    bool Build(float x, float y, float z, float columnMax = -1,
               VoxelDensity::SampleLoop loop = VoxelDensity::SampleLoop::EightWide) {
        const float o[3] = {x, y, z};
        uniform = VoxelDensity::BuildChunk(o, n, m, density.data(), type.data(), bits.data(), columnMax, loop);
        return uniform;
    }
    uint32_t At(uint32_t ix, int32_t Y, float oy, uint32_t iz) const {
        return SampleIndex(m, ix, uint32_t(Y - int32_t(oy)), iz);
    }
    bool Bit(uint32_t s) const { return (bits[s >> 6] >> (s & 63)) & 1; }
};

class Density : public ::testing::Test {
protected:
    void SetUp() override {
        TerrainNoise::Reseed(kDefaultTerrainSeed);
        FlatTerrain::Floor() = FlatTerrainFloor{80.0f, 0};
    }
    void TearDown() override { FlatTerrain::Floor() = FlatTerrainFloor{80.0f, 0}; }
};

TEST_F(Density, SkyChunksAreEmptyAndUniform) {
    struct Case {
        bool flat;
        float floor, originY;
    } cases[] = {{false, 80, 224}, {false, 80, 204}, {true, 80, 96}, {true, 80, 83}};
    for (const Case& c : cases) {
        FlatTerrain::Floor() = FlatTerrainFloor{c.floor, uint8_t(c.flat)};
        Chunk k(32);
        EXPECT_TRUE(k.Build(0, c.originY, 0)) << c.originY;
        for (uint32_t s = 0; s < k.density.size(); ++s) {
            ASSERT_EQ(k.density[s], 0xBC00) << c.originY << " sample " << s;
            ASSERT_EQ(k.type[s], 0);
        }
        for (uint64_t w : k.bits) ASSERT_EQ(w, 0u);
    }
}

TEST_F(Density, FlatFloorLayers) {
    struct Case {
        float floor;
        int32_t Y;
        uint16_t half;
        uint8_t type;
        bool solid;
    } cases[] = {
        {80, 79, 0x3C00, 1, true}, {80, 80, 0x0000, 0, false}, {80, 73, 0x3C00, 2, true},
        {80, 70, 0x3C00, 3, true}, {80, 74, 0x3C00, 1, true},  {80, 71, 0x3C00, 2, true},
        {80.3f, 80, 0x34CD, 1, true}, {80, 90, 0xBC00, 0, false},
    };
    for (const Case& c : cases) {
        FlatTerrain::Floor() = FlatTerrainFloor{c.floor, 1};
        Chunk k(32);
        EXPECT_FALSE(k.Build(0, 64, 0));
        for (uint32_t ix : {0u, 17u, 32u}) {
            const uint32_t s = k.At(ix, c.Y, 64, 5);
            EXPECT_EQ(k.density[s], c.half) << c.floor << " Y " << c.Y;
            EXPECT_EQ(k.type[s], c.type) << c.floor << " Y " << c.Y;
            EXPECT_EQ(k.Bit(s), c.solid) << c.floor << " Y " << c.Y;
        }
    }
}

TEST_F(Density, BedrockIsSolidWhateverTheNoise) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> cell(-4000, 4000);
    for (int i = 0; i < 10; ++i) {
        Chunk k(32);
        const float x = float(cell(rng) * 32), z = float(cell(rng) * 32);
        k.Build(x, 0, z);
        for (uint32_t ix = 0; ix < k.m; ix += 4)
            for (uint32_t iz = 0; iz < k.m; iz += 4)
                for (int32_t Y : {0, 1, 2}) {
                    const uint32_t s = k.At(ix, Y, 0, iz);
                    EXPECT_EQ(k.density[s], 0x3C00) << x << "," << z << " Y " << Y;
                    EXPECT_TRUE(k.Bit(s));
                }
    }
}

TEST_F(Density, DeepChunkIsSolidAndUniform) {
    // The surface at the origin stands at about 136 voxels; a chunk from 0 to 32 lies far below.
    Chunk k(32);
    ASSERT_GT(TerrainSurface::MaxOverFootprint(0, 0, 32, 32), 0.6f);
    EXPECT_TRUE(k.Build(0, 0, 0));
    for (uint32_t s = 0; s < k.density.size(); ++s) ASSERT_TRUE(k.Bit(s)) << s;
}

// Noise is evaluated only on the lattice rows samples read where it decides the value: none
// for a chunk deep under the surface or on the flat floor, part of the lattice for a chunk
// whose lower or upper samples lie out of its reach.
TEST_F(Density, NoiseIsBuiltOnlyWhereItDecidesASample) {
    ASSERT_GT(TerrainSurface::MaxOverFootprint(0, 0, 32, 32), 0.6f);
    const uint64_t fullLattice = 10 * 10 * 10;  // (32 / 4 + 2)^3 for an aligned chunk
    auto pointsFor = [](float x, float y, float z) {
        Chunk k(32);
        const uint64_t before = VoxelDensity::NoisePointsBuilt();
        k.Build(x, y, z);
        return VoxelDensity::NoisePointsBuilt() - before;
    };
    EXPECT_EQ(pointsFor(0, 0, 0), 0u) << "deep chunk";
    // The chunk above reaches the noise with its upper samples only, the high one with its
    // lower ones.
    for (float y : {32.0f, 160.0f}) {
        SCOPED_TRACE(y);
        const uint64_t part = pointsFor(0, y, 0);
        EXPECT_GT(part, 0u);
        EXPECT_LT(part, fullLattice * 7 / 10) << "rows out of the reach of the noise were built";
    }
    FlatTerrain::Floor() = FlatTerrainFloor{80.0f, 1};
    EXPECT_EQ(pointsFor(0, 64, 0), 0u) << "flat floor";
}

TEST_F(Density, BitsTypesAndLoopsAgree) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> cell(-3000, 3000);
    std::uniform_int_distribution<int> layer(0, 6);
    int surfaceChunks = 0;
    for (int i = 0; i < 50; ++i) {
        const float x = float(cell(rng) * 32), y = float(layer(rng) * 32), z = float(cell(rng) * 32);
        Chunk wide(32), scalar(32), withMax(32);
        const bool u = wide.Build(x, y, z);
        scalar.Build(x, y, z, -1, VoxelDensity::SampleLoop::Scalar);
        withMax.Build(x, y, z, TerrainSurface::MaxOverFootprint(x, z, x + 32, z + 32));
        EXPECT_EQ(wide.density, scalar.density) << x << "," << y << "," << z;
        EXPECT_EQ(wide.type, scalar.type);
        EXPECT_EQ(wide.bits, scalar.bits);
        EXPECT_EQ(wide.density, withMax.density);
        EXPECT_EQ(wide.bits, withMax.bits);
        uint32_t set = 0;
        for (uint32_t s = 0; s < wide.density.size(); ++s) {
            const uint16_t h = wide.density[s];
            const bool negativeOrZero = (h & 0x8000) || h == 0;
            if (wide.Bit(s)) {
                ++set;
                ASSERT_FALSE(h & 0x8000) << s;
                ASSERT_NE(wide.type[s], 5);
                ASSERT_NE(wide.type[s], 0);
            } else {
                ASSERT_TRUE(negativeOrZero) << s << " half " << h;
                ASSERT_TRUE(wide.type[s] == 0 || wide.type[s] == 5) << int(wide.type[s]);
            }
            ASSERT_LE(wide.type[s], 5);
        }
        EXPECT_EQ(u, set == 0 || set == wide.density.size());
        if (!u) ++surfaceChunks;
        const uint32_t samples = uint32_t(wide.density.size());
        for (uint32_t s = samples; s < wide.bits.size() * 64; ++s) ASSERT_FALSE(wide.Bit(s)) << "past m^3: " << s;
    }
    EXPECT_GT(surfaceChunks, 0);
}

TEST_F(Density, WaterAboveALowSurface) {
    // A column whose surface lies well below the sea: every empty sample up to Y 64 is water.
    float bestX = 0, bestZ = 0, best = 2;
    for (int x = -200; x <= 200; ++x)
        for (int z = -200; z <= 200; z += 4) {
            const float s = TerrainSurface::Height01(float(x * 64), float(z * 64));
            if (s < best) best = s, bestX = float(x * 64), bestZ = float(z * 64);
        }
    ASSERT_LT(160 * best + 16, 40.0f) << "no low column found";
    Chunk k(32);
    const float ox = std::floor(bestX / 32) * 32, oz = std::floor(bestZ / 32) * 32;
    k.Build(ox, 64, oz);
    const uint32_t ix = uint32_t(bestX - ox), iz = uint32_t(bestZ - oz);
    EXPECT_EQ(k.type[k.At(ix, 64, 64, iz)], 5);
    EXPECT_EQ(k.type[k.At(ix, 65, 64, iz)], 0);
    EXPECT_FALSE(k.Bit(k.At(ix, 64, 64, iz)));
}

// The per-sample rule worked out from the noise fields at a lattice column (x and z on the
// 4-voxel lattice, so only the y interpolation remains), for a chunk whose origin y is y0.
struct SampleRef {
    float v;
    uint8_t type;
    float d;
};
SampleRef ReferenceSample(float x, int32_t Y, float z, int32_t y0) {
    const TerrainNoise& noise = TerrainNoise::Instance();
    const int32_t lo = int32_t(std::floor(float(y0) / 4.0f)) * 4;
    const int32_t cell = std::min((Y - lo) / 4, 9);  // the lattice's last full cell at n = 32
    const float Y0 = float(lo + 4 * cell), fy = (float(Y) - Y0) / 4.0f;
    auto field = [&](float s, float sy) {
        const float a = noise.Noise3(s * x, sy * Y0, s * z), b = noise.Noise3(s * x, sy * (Y0 + 4.0f), s * z);
        return a + fy * (b - a);
    };
    const float na = field(0.022f, 0.06f), nb = field(0.045f, 0.06f);
    const float H = 160.0f * TerrainSurface::Height01(x, z);
    const float d = (H + 16.0f - float(y0)) - float(Y - y0);
    float v = d + 26.0f * na;
    if (nb > 0.3f) v = std::min(v, -20.0f * (nb - 0.3f));
    v = std::clamp(v, -1.0f, 1.0f);
    if (d > 46.0f) v = 1.0f;
    if (d < -27.0f) v = -1.0f;
    if (Y < 3) v = 1.0f;
    const int32_t h = int32_t(H + 16.0f) & 0xFF;
    const uint8_t cover = h < 67 ? 4 : (h >= 130 ? 3 : 1);
    uint8_t type = 0;
    if (v > 0.0f)
        type = Y >= h - 6 ? cover : (Y >= h - 9 ? 2 : 3);
    else
        type = (d <= 0.0f && Y < 65) ? 5 : 0;
    return {v, type, d};
}

TEST_F(Density, LatticeSamplesFollowTheRuleIncludingCavesAndTheBedrockEdge) {
    // Every lattice column of chunks under the sea level, against the rule worked out here: the
    // bedrock stops at Y = 2 (Y = 3 is the function's), an empty pocket below the surface is
    // a cave (type 0) even under the sea level, an empty sample above the surface is water.
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> cell(-3000, 3000);
    std::vector<std::pair<float, float>> origins;
    for (int i = 0; i < 60; ++i) origins.push_back({float(cell(rng) * 32), float(cell(rng) * 32)});
    float lowX = 0, lowZ = 0, low = 2;  // and a chunk around a sea floor
    for (int x = -200; x <= 200; ++x)
        for (int z = -200; z <= 200; z += 4) {
            const float h = TerrainSurface::Height01(float(x * 64), float(z * 64));
            if (h < low) low = h, lowX = float(x * 64), lowZ = float(z * 64);
        }
    origins.push_back({std::floor(lowX / 32) * 32, std::floor(lowZ / 32) * 32});
    int emptyAtThree = 0, caves = 0, water = 0, checked = 0;
    for (const auto& [x, z] : origins) {
        for (int32_t oy : {0, 32}) {
            Chunk k(32);
            k.Build(x, float(oy), z);
            for (uint32_t ix = 0; ix <= 32; ix += 4)
                for (uint32_t iz = 0; iz <= 32; iz += 4)
                    for (uint32_t iy = 0; iy <= 32; ++iy) {
                        const int32_t Y = oy + int32_t(iy);
                        if (Y % 4 != 0 && Y != 3 && Y != 2) continue;
                        const SampleRef r = ReferenceSample(x + float(ix), Y, z + float(iz), oy);
                        if (std::fabs(r.d) < 0.01f) continue;  // on the surface: left to rounding
                        const uint32_t s = k.At(ix, Y, float(oy), iz);
                        ++checked;
                        ASSERT_EQ(k.density[s], dodb_float_to_half_rne(r.v))
                            << x + ix << "," << Y << "," << z + iz << " v " << r.v;
                        ASSERT_EQ(k.type[s], r.type) << x + ix << "," << Y << "," << z + iz;
                        ASSERT_EQ(k.Bit(s), r.v > 0.0f);
                        if (Y == 3 && r.v <= 0.0f) ++emptyAtThree;
                        if (r.v <= 0.0f && r.d > 0.0f && Y < 65) ++caves;
                        if (r.type == 5) ++water;
                    }
        }
    }
    EXPECT_GT(checked, 90000);
    EXPECT_GT(emptyAtThree, 0) << "no empty sample at Y = 3 met";
    EXPECT_GT(caves, 0) << "no cave pocket under the sea level met";
    EXPECT_GT(water, 0) << "no water sample met";
}

// A column sampled off the lattice equals the trilinear blend of the eight lattice values
// around each sample, computed here directly per sample, for whole chunk columns (across
// every lattice row) and for single samples as the mesher's shell asks for them.
TEST_F(Density, ColumnSamplesAreTheTrilinearBlendOfTheLattice) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int compared = 0;
    for (const auto& [ox, oy, oz, n] : {std::tuple{-96.0f, 0.0f, 64.0f, 32u}, {1250.0f, 37.0f, -3001.0f, 32u},
                                        {7.5f, -20.0f, 3.25f, 64u}, {-640.0f, 96.0f, 512.0f, 255u}}) {
        SCOPED_TRACE(::testing::Message() << ox << "," << oy << "," << oz << " n " << n);
        const float origin[3] = {ox, oy, oz};
        DensityLattice L;
        L.Build(origin, n, false);
        const auto blend = [&](const std::vector<float>& f, float x, float y, float z) {
            int64_t i[3];
            float t[3];
            L.Cell(0, x, &i[0], &t[0]);
            L.Cell(1, y, &i[1], &t[1]);
            L.Cell(2, z, &i[2], &t[2]);
            float v[2][2];
            for (int dy = 0; dy < 2; ++dy)
                for (int dz = 0; dz < 2; ++dz) {
                    const float a = L.At(f, i[0], i[1] + dy, i[2] + dz), b = L.At(f, i[0] + 1, i[1] + dy, i[2] + dz);
                    v[dy][dz] = a + t[0] * (b - a);
                }
            const float lo = v[0][0] + t[1] * (v[1][0] - v[0][0]), hi = v[0][1] + t[1] * (v[1][1] - v[0][1]);
            return lo + t[2] * (hi - lo);
        };
        const uint32_t m = n + 1;
        std::vector<float> na(m), nb(m);
        for (int c = 0; c < 24; ++c) {
            const float x = ox + unit(rng) * float(n), z = oz + unit(rng) * float(n);
            const float y0 = c % 2 ? std::trunc(oy) : oy + unit(rng) * float(n) * 0.5f;
            const uint32_t count = c % 3 == 0 ? 1u : m - uint32_t(y0 - oy);
            L.SampleColumn(x, y0, z, count, na.data(), nb.data());
            for (uint32_t iy = 0; iy < count; ++iy, ++compared) {
                const float y = y0 + float(iy);
                ASSERT_EQ(na[iy], blend(L.A, x, y, z)) << x << "," << y << "," << z;
                ASSERT_EQ(nb[iy], blend(L.B, x, y, z)) << x << "," << y << "," << z;
            }
        }
    }
    EXPECT_GT(compared, 2000);
}

TEST_F(Density, ChunkSizeOfAFullByte) {
    FlatTerrain::Floor() = FlatTerrainFloor{100.0f, 1};
    Chunk k(255);
    ASSERT_EQ(k.m, 256u);
    ASSERT_EQ(k.density.size(), 256u * 256u * 256u);
    EXPECT_FALSE(k.Build(0, 0, 0));
    EXPECT_EQ(k.density[k.At(3, 99, 0, 200)], 0x3C00);
    EXPECT_EQ(k.density[k.At(255, 100, 0, 255)], 0x0000);
    EXPECT_EQ(k.density[k.At(0, 255, 0, 0)], 0xBC00);
}

}  // namespace
