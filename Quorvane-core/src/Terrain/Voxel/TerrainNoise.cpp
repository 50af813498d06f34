/*
 * Computes seeded gradient noise and the terrain's surface height from it. Noise2 looks up a
 * permutation table while Noise3 hashes cell coordinates with the seed, and Fill sets both so they
 * change together. Height01 combines sums of Noise2 from the one shared instance, so a Reseed
 * alters the heights computed afterwards.
 */
#include "Terrain/Voxel/TerrainNoise.h"

#include <algorithm>
#include <cmath>

#include "Scene/LoaderSupport.h"
#include "Scene/SceneConfig.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {
constexpr uint32_t kPrimeX = 1759714724u;
constexpr uint32_t kPrimeY = 57673516u;
constexpr uint32_t kPrimeZ = 1078691860u;

float Lerp(float a, float b, float t) { return a + t * (b - a); }

// The low three bits pick one of eight directions, with one axis weighted double: g = 5 gives 2 *
// dx - dy.
float Grad2(int32_t h, float dx, float dy) {
    const int32_t g = h & 7;
    const float u = g < 4 ? dx : dy;
    const float v = g < 4 ? dy : dx;
    return ((g & 1) ? -u : u) + ((g & 2) ? -2.0f * v : 2.0f * v);
}

void Fill(TerrainNoise& noise, int32_t seed) {
    NoisePermutation p;
    NoisePermutation::Reseed(p, seed);
    // Fills 512 entries so that index 256, reached by X + 1 or A + 1, needs no further mask.
    for (int i = 0; i < 512; ++i) noise.table[i] = int32_t(p.table[size_t(i) % p.table.size()]);
    noise.seed = seed;
}

// One corner pass of Noise3 for one x; shared by the scalar and the 8-wide form so that
// both do the same operations in the same order.
inline float Noise3One(uint32_t seed, float x, float y, float z) {
    const float flx = std::floor(x), fly = std::floor(y), flz = std::floor(z);
    const float fx = x - flx, fy = y - fly, fz = z - flz;
    // Through 64 bits so that cells past 2^31 wrap instead of overflowing the conversion.
    const uint32_t base = seed + uint32_t(int64_t(flx)) * kPrimeX + uint32_t(int64_t(fly)) * kPrimeY +
                          uint32_t(int64_t(flz)) * kPrimeZ;
    float c[8];
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t j = 0; j < 2; ++j)
            for (uint32_t k = 0; k < 2; ++k) {
                uint32_t g = TerrainNoise::Hash(base + i * kPrimeX + j * kPrimeY + k * kPrimeZ);
                // Grad3 reads just the low four bits, so higher bits of the hash are folded into
                // them first.
                g ^= g >> 8;
                // The x step carries weight 4, so c[0] and c[4] differ only in x; the
                // interpolation below relies on this layout.
                c[i * 4 + j * 2 + k] = TerrainNoise::Grad3(g, fx - float(i), fy - float(j), fz - float(k));
            }
    const float ux = TerrainNoise::Fade(fx), uy = TerrainNoise::Fade(fy), uz = TerrainNoise::Fade(fz);
    // x first, then y, then z.
    const float x00 = Lerp(c[0], c[4], ux), x01 = Lerp(c[1], c[5], ux);
    const float x10 = Lerp(c[2], c[6], ux), x11 = Lerp(c[3], c[7], ux);
    const float y0 = Lerp(x00, x10, uy), y1 = Lerp(x01, x11, uy);
    return Lerp(y0, y1, uz);
}
// The configuration line re-seeds the noise as it re-seeds the generator.
[[maybe_unused]] const bool kSeedHooked = (SetTerrainSeedHook(&TerrainNoise::Reseed), true);
}  // namespace

// Built with the default seed on first use, and C++ makes that initialisation happen once even if
// threads race to it.
TerrainNoise& TerrainNoise::Instance() {
    static TerrainNoise noise = [] {
        TerrainNoise n;
        Fill(n, kDefaultTerrainSeed);
        return n;
    }();
    return noise;
}

void TerrainNoise::Reseed(int32_t seed) { Fill(Instance(), seed); }

float TerrainNoise::Noise2(float x, float y) const {
    const float flx = std::floor(x), fly = std::floor(y);
    // The mask also wraps negative cells, -1 to 255, so the pattern repeats every 256 cells.
    const int32_t X = int32_t(flx) & 255;
    const int32_t Y = int32_t(fly);  // not masked: the sum below is
    const float fx = x - flx, fy = y - fly;
    const int32_t A = (table[X] + Y) & 255, B = (table[X + 1] + Y) & 255;
    const int32_t h00 = table[A], h01 = table[A + 1], h10 = table[B], h11 = table[B + 1];
    const float ux = Fade(fx), uy = Fade(fy);
    const float a = Lerp(Grad2(h00, fx, fy), Grad2(h10, fx - 1.0f, fy), ux);
    const float b = Lerp(Grad2(h01, fx, fy - 1.0f), Grad2(h11, fx - 1.0f, fy - 1.0f), ux);
    return Lerp(a, b, uy);
}

// Each octave doubles the frequency and halves the weight. Four octaves weigh 0.5 + 0.25 + 0.125 +
// 0.0625 = 0.9375 in total.
float TerrainNoise::Fbm2(const TerrainNoise& noise, float x, float y, int octaves) {
    float sum = 0.0f, amplitude = 0.5f;
    for (int o = 0; o < octaves; ++o) {
        sum += amplitude * noise.Noise2(x, y);
        x *= 2.0f;
        y *= 2.0f;
        amplitude *= 0.5f;
    }
    return sum;
}

// Relies on unsigned arithmetic wrapping modulo 2^32.
uint32_t TerrainNoise::Hash(uint32_t a) {
    const uint32_t t = (a ^ (a >> 8)) - 1255572915u;
    return (t ^ (t << 8)) * 458671337u;
}

// Adds two of the three offsets with signs from the two lowest bits: h = 13 gives -dy + dz.
float TerrainNoise::Grad3(uint32_t g, float dx, float dy, float dz) {
    const uint32_t h = g & 15;
    const float u = h < 8 ? dx : dy;
    const float v = h < 4 ? dy : ((h == 12 || h == 14) ? dx : dz);
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

float TerrainNoise::Noise3(float x, float y, float z) const { return Noise3One(uint32_t(seed), x, y, z); }

void TerrainNoise::Noise3x8(const float* x, float y, float z, float* out) const {
    const uint32_t s = uint32_t(seed);
    for (int l = 0; l < 8; ++l) out[l] = Noise3One(s, x[l], y, z);
}

namespace TerrainSurface {
float Height01(float x, float z) {
    const TerrainNoise& n = TerrainNoise::Instance();
    // Moves the sum from around -1..1 into 0..1. The clamp must precede pow, which gives NaN for a
    // negative base with a fractional exponent.
    const float p = std::clamp((TerrainNoise::Fbm2(n, 0.0022f * x, 0.0022f * z, 4) + 1.0f) * 0.5f, 0.0f, 1.0f);
    const float q = std::pow(p, 0.85f);
    // Highest where the noise crosses zero, which forms ridges along those lines.
    const float r = 1.0f - std::fabs(TerrainNoise::Fbm2(n, 0.0035f * x, 0.0035f * z, 4));
    // Moves q toward r * r with weight 0.8 * q, so low ground barely changes and high ground takes
    // on the ridges. With q = 0.5 and r = 1 the height is 0.7.
    return std::clamp((r * r - q) * q * 0.8f + q, 0.0f, 1.0f);
}

float MaxOverFootprint(float x0, float z0, float x1, float z1) {
    const int32_t bx = int32_t(std::floor(x0 / 4.0f)), bz = int32_t(std::floor(z0 / 4.0f));
    // The + 2 adds the lattice point past the far edge: x0 = 5 and x1 = 13 sample x = 4, 8, 12 and
    // 16, enclosing the footprint. The result is the maximum at these points, not of the
    // continuous surface between them.
    const int32_t ni = int32_t(std::floor(x1 / 4.0f)) - bx + 2, nj = int32_t(std::floor(z1 / 4.0f)) - bz + 2;
    float best = 0.0f;
    for (int32_t i = 0; i < ni; ++i)
        for (int32_t j = 0; j < nj; ++j) best = std::max(best, Height01(float(4 * (bx + i)), float(4 * (bz + j))));
    return best;
}
}  // namespace TerrainSurface

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
