// The terrain function of one chunk: sky early outs, the flat floor's layers, bedrock, the
// solid bits against the densities, the eight-wide loop against the scalar one and the
// column maximum against the footprint scan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Scene/SceneConfig.h"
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
