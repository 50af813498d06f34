// The terrain noise against values worked out here from the formulas, independently of
// the engine's code: 64-bit integers masked to 32 bits and double arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "Scene/LoaderSupport.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneValues.h"
#include "Terrain/Voxel/TerrainNoise.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;

constexpr uint64_t kMask = 0xFFFFFFFFull;

uint64_t RefHash(uint64_t a) {
    const uint64_t t = ((a ^ (a >> 8)) + (1ull << 32) - 1255572915ull) & kMask;
    return ((t ^ ((t << 8) & kMask)) * 458671337ull) & kMask;
}

double RefGrad(uint64_t g, double dx, double dy, double dz) {
    const uint64_t h = g % 16;
    const double u = h < 8 ? dx : dy;
    const double v = h < 4 ? dy : ((h == 12 || h == 14) ? dx : dz);
    return (h % 2 ? -u : u) + ((h / 2) % 2 ? -v : v);
}

double RefFade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }

double RefNoise3(int64_t seed, double x, double y, double z) {
    const double fl[3] = {std::floor(x), std::floor(y), std::floor(z)};
    const double f[3] = {x - fl[0], y - fl[1], z - fl[2]};
    const uint64_t primes[3] = {1759714724ull, 57673516ull, 1078691860ull};
    uint64_t base = uint64_t(seed) & kMask;
    for (int a = 0; a < 3; ++a) base = (base + (uint64_t(int64_t(fl[a])) & kMask) * primes[a]) & kMask;
    double w[2][2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) {
                uint64_t g = RefHash((base + i * primes[0] + j * primes[1] + k * primes[2]) & kMask);
                g ^= g >> 8;
                w[i][j][k] = RefGrad(g, f[0] - i, f[1] - j, f[2] - k);
            }
    const double ux = RefFade(f[0]), uy = RefFade(f[1]), uz = RefFade(f[2]);
    double acc = 0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                acc += w[i][j][k] * (i ? ux : 1 - ux) * (j ? uy : 1 - uy) * (k ? uz : 1 - uz);
    return acc;
}

class Noise : public ::testing::Test {
protected:
    void SetUp() override { TerrainNoise::Reseed(kDefaultTerrainSeed); }
    void TearDown() override { TerrainNoise::Reseed(kDefaultTerrainSeed); }
};

TEST_F(Noise, ZeroAtEveryIntegerPoint) {
    const TerrainNoise& n = TerrainNoise::Instance();
    for (int x = -40; x <= 40; x += 3)
        for (int y = -300; y <= 300; y += 37) {
            EXPECT_EQ(n.Noise2(float(x), float(y)), 0.0f) << x << "," << y;
            for (int z = -9; z <= 9; z += 6) EXPECT_EQ(n.Noise3(float(x), float(y), float(z)), 0.0f);
        }
    EXPECT_EQ(TerrainNoise::Fbm2(n, 0.37f, 1.9f, 0), 0.0f);
    EXPECT_NE(TerrainNoise::Fbm2(n, 0.37f, 1.9f, 4), 0.0f);
}

TEST_F(Noise, SurfaceAtTheOrigin) {
    const float s = TerrainSurface::Height01(0, 0);
    EXPECT_NEAR(s, 0.75238f, 1e-5f);
    EXPECT_NEAR(TerrainSurface::HeightVoxels(s), 136.38f, 1e-2f);
    EXPECT_GE(TerrainSurface::MaxOverFootprint(0, 0, 32, 32), s);
}

TEST_F(Noise, HashAndNoise3MatchTheFormulas) {
    const uint32_t inputs[] = {0u, 1u, 255u, 256u, 0x12345678u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    for (uint32_t a : inputs) EXPECT_EQ(uint64_t(TerrainNoise::Hash(a)), RefHash(a)) << a;
    struct Case {
        float x, y, z;
    } cases[] = {{0.5f, 0.25f, 0.75f}, {-3.3f, 12.6f, 7.1f}, {100.9f, -0.01f, -55.5f}, {2.2e6f, 3.5f, -1.7e6f}, {2147483904.0f, 0.5f, -2147483904.0f}};
    for (int32_t seed : {5489, 7, -1}) {
        TerrainNoise::Reseed(seed);
        for (const Case& c : cases)
            EXPECT_NEAR(TerrainNoise::Instance().Noise3(c.x, c.y, c.z), RefNoise3(seed, c.x, c.y, c.z), 2e-5)
                << seed << " " << c.x;
    }
}

TEST_F(Noise, EightWideEqualsScalarBitForBit) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> near0(-300.0f, 300.0f);
    std::uniform_real_distribution<float> far(2147483000.0f, 2147484000.0f);
    const TerrainNoise& n = TerrainNoise::Instance();
    uint64_t mismatches = 0;
    for (int round = 0; round < 125000; ++round) {
        float x[8], out[8];
        const bool big = round % 5 == 0;
        for (float& v : x) v = big ? (round % 2 ? far(rng) : -far(rng)) + near0(rng) / 1024.0f : near0(rng);
        const float y = near0(rng), z = big ? far(rng) : near0(rng);
        n.Noise3x8(x, y, z, out);
        for (int l = 0; l < 8; ++l) {
            const float s = n.Noise3(x[l], y, z);
            if (std::memcmp(&s, &out[l], 4) != 0) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(Noise, ReseedUsesTheLoadersPermutation) {
    int32_t t5489[512];
    std::memcpy(t5489, TerrainNoise::Instance().table, sizeof t5489);
    TerrainNoise::Reseed(7);
    EXPECT_EQ(TerrainNoise::Instance().seed, 7);
    NoisePermutation p;
    NoisePermutation::Reseed(p, 7);
    ASSERT_EQ(p.table.size(), 512u);
    bool differs = false;
    for (int i = 0; i < 512; ++i) {
        EXPECT_EQ(TerrainNoise::Instance().table[i], int32_t(p.table[i])) << i;
        differs |= TerrainNoise::Instance().table[i] != t5489[i];
    }
    EXPECT_TRUE(differs);
}

struct NoAssets : SceneAssetSource {
    Graphics::Texture* TextureByUuid(uint64_t) override { return nullptr; }
    Shader* ShaderByUuid(uint64_t) override { return nullptr; }
    Texture2DArray* TextureArrayByUuid(uint64_t) override { return nullptr; }
};

TEST_F(Noise, TheConfigurationLineReseedsTheNoise) {
    struct Case {
        const char* seedValue;
        int32_t seed;
    } cases[] = {{"11", 11}, {nullptr, 5489}, {"7", 7}};
    for (const Case& c : cases) {
        TerrainNoise::Reseed(3);
        std::vector<std::string> values = {"1a", "2b", "4", "32", "256"};
        if (c.seedValue) values.push_back(c.seedValue);
        NoAssets assets;
        Scene::ParseVoxelTerrainConfiguration(values, false, assets);
        EXPECT_EQ(TerrainNoise::Instance().seed, c.seed);
        NoisePermutation p;
        NoisePermutation::Reseed(p, c.seed);
        EXPECT_EQ(TerrainNoise::Instance().table[100], int32_t(p.table[100])) << c.seed;
    }
    VoxelTerrainConfiguration::Declared() = false;
}

}  // namespace
