#pragma once
// The terrain's noise: 2D gradient noise over a seeded permutation table for the surface,
// and 3D hashed gradient noise for caves and overhangs, with the surface function both the
// spawner and the density build use. Process-wide state; main thread for reseeding, any
// thread for reading once seeded.
#include <cstdint>

namespace Oskeldar::Quorvane::Terrain::Voxel {

inline constexpr int32_t kDefaultTerrainSeed = 5489;

class TerrainNoise {
public:
    int32_t table[512] = {};
    int32_t seed = 0;

    // The process-wide state, built with the default seed on first use.
    static TerrainNoise& Instance();
    // Rebuilds the table through the scene loader's permutation shuffle.
    static void Reseed(int32_t seed);

    float Noise2(float x, float y) const;
    static float Fbm2(const TerrainNoise& noise, float x, float y, int octaves);
    float Noise3(float x, float y, float z) const;
    // Eight x values at one (y, z): the same results as Noise3 bit for bit.
    void Noise3x8(const float* x, float y, float z, float* out) const;

    static uint32_t Hash(uint32_t a);
    static float Grad3(uint32_t g, float dx, float dy, float dz);
    static float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
};

namespace TerrainSurface {
// Surface in [0, 1] at world (x, z); the height in voxels is 160 s + 16.
float Height01(float x, float z);
inline float HeightVoxels(float s) { return 160.0f * s + 16.0f; }
// The largest Height01 over the 4-voxel lattice covering [x0, x1] x [z0, z1] plus one
// extra point on each + side, starting from 0.
float MaxOverFootprint(float x0, float z0, float x1, float z1);
}  // namespace TerrainSurface

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
