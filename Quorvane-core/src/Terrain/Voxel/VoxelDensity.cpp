/*
 * Fills one chunk's density, type and solid-bit samples from terrain height and noise. BuildChunk
 * first tests whether the chunk lies wholly above the ground, then goes over the columns twice:
 * once to work out each column's height rule and the run of samples the noise can affect, and once
 * to evaluate them. Between the two, the lattice builds noise for the union of those runs. The
 * scalar and eight-wide evaluations must agree bit for bit, so a changed rule belongs in both, and
 * a changed height limit in NoiseDecides as well.
 */
#include "Terrain/Voxel/VoxelDensity.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <immintrin.h>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Host/CpuFeatures.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/DensityLattice.h"
#include "Terrain/Voxel/TerrainNoise.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {

// -1 as a half float: the sign bit set, the exponent at its bias and no fraction.
constexpr uint16_t kHalfMinusOne = 0xBC00;

// R is the surface height above the chunk's first sample, so R - iy is the depth below the
// surface, negative in the air. y0 is the world height of that sample, h the surface height cut to
// eight bits, and cover the type of the top layers.
struct ColumnRule {
    float R;
    int32_t y0;
    int32_t h;
    uint8_t cover;
};

// One sample's density before conversion and its type.
inline float SampleValue(const ColumnRule& col, uint32_t iy, float na, float nb, uint8_t* type) {
    const int32_t Y = col.y0 + int32_t(iy);
    const float d = col.R - float(iy);
    float v = d + 26.0f * na;
    // Noise above 0.3 carves a hollow: nb = 0.4 caps v at -2, which clamps to -1, or empty. Taking
    // the minimum means carving never adds ground.
    if (nb > 0.3f) v = std::min(v, -20.0f * (nb - 0.3f));
    v = std::clamp(v, -1.0f, 1.0f);
    // These limits override the noise, and their order matters: the floor below Y = 3 comes last,
    // so neither hollows nor the air limit can open it. With na between -1 and 1, a d below -27
    // would clamp to -1 anyway.
    if (d > 46.0f) v = 1.0f;
    if (d < -27.0f) v = -1.0f;
    if (Y < 3) v = 1.0f;
    if (v > 0.0f)
        *type = Y >= col.h - 6 ? col.cover : (Y >= col.h - 9 ? 2 : 3);
    else
        *type = (d <= 0.0f && Y < 65) ? 5 : 0;
    return v;
}

// SampleValue for the eight samples from iy, four lanes at a time: the same operations on the
// same values, so the same bits; the types from the values as SampleValue gives them.
inline void SampleValuesOfEight(const ColumnRule& col, uint32_t iy, const float* na, const float* nb, float* values,
                                uint8_t* types) {
    for (uint32_t q = 0; q < 8; q += 4) {
        const int32_t i = int32_t(iy + q);
        const __m128i lane = _mm_setr_epi32(i, i + 1, i + 2, i + 3);
        const __m128 d = _mm_sub_ps(_mm_set1_ps(col.R), _mm_cvtepi32_ps(lane));
        __m128 v = _mm_add_ps(d, _mm_mul_ps(_mm_set1_ps(26.0f), _mm_loadu_ps(na + iy + q)));
        const __m128 b = _mm_loadu_ps(nb + iy + q);
        const __m128 w = _mm_mul_ps(_mm_set1_ps(-20.0f), _mm_sub_ps(b, _mm_set1_ps(0.3f)));
        auto pick = [](__m128 mask, __m128 yes, __m128 no) {
            return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
        };
        // Both tests in one mask give the result of the scalar branch and its std::min; the nested
        // picks after it stand for std::clamp.
        v = pick(_mm_and_ps(_mm_cmpgt_ps(b, _mm_set1_ps(0.3f)), _mm_cmplt_ps(w, v)), w, v);
        const __m128 one = _mm_set1_ps(1.0f), minusOne = _mm_set1_ps(-1.0f);
        v = pick(_mm_cmplt_ps(v, minusOne), minusOne, pick(_mm_cmplt_ps(one, v), one, v));
        v = pick(_mm_cmpgt_ps(d, _mm_set1_ps(46.0f)), one, v);
        v = pick(_mm_cmplt_ps(d, _mm_set1_ps(-27.0f)), minusOne, v);
        const __m128i Y = _mm_add_epi32(_mm_set1_epi32(col.y0), lane);
        v = pick(_mm_castsi128_ps(_mm_cmplt_epi32(Y, _mm_set1_epi32(3))), one, v);
        _mm_storeu_ps(values + q, v);
    }
    // The stored values decide solid or empty here, so the types follow the final densities, after
    // the limits.
    for (uint32_t l = 0; l < 8; ++l) {
        const int32_t Y = col.y0 + int32_t(iy + l);
        if (values[l] > 0.0f)
            types[l] = Y >= col.h - 6 ? col.cover : (Y >= col.h - 9 ? 2 : 3);
        else
            types[l] = (col.R - float(iy + l) <= 0.0f && Y < 65) ? 5 : 0;
    }
}

// Whether SampleValue's result at iy depends on the noise; the same tests in the same order.
inline bool NoiseDecides(const ColumnRule& col, uint32_t iy) {
    const float d = col.R - float(iy);
    return !(d > 46.0f) && !(d < -27.0f) && !(col.y0 + int32_t(iy) < 3);
}

// Eight densities to halves in one conversion each four, rounding to nearest even as
// dodb_float_to_half_rne does for one.
__attribute__((target("f16c"))) void HalvesOfEight(const float* v, uint16_t* out) {
    const __m128i lo = _mm_cvtps_ph(_mm_loadu_ps(v), _MM_FROUND_TO_NEAREST_INT);
    const __m128i hi = _mm_cvtps_ph(_mm_loadu_ps(v + 4), _MM_FROUND_TO_NEAREST_INT);
    // Each conversion leaves its four halves in the low 64 bits, and the unpack joins the two.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(lo, hi));
}

// Relaxed order is enough because the counter is a plain tally that guards no other data.
std::atomic<uint64_t>& NoisePointCounter() {
    static std::atomic<uint64_t> points{0};
    return points;
}

}  // namespace

namespace VoxelDensity {

uint64_t NoisePointsBuilt() { return NoisePointCounter().load(std::memory_order_relaxed); }

// density and type need room for m * m * m samples. Bits in bitmask are only set, never cleared,
// so it must arrive zeroed. A negative columnMax means the peak is unknown and is looked up here.
// Returns true when the samples are all solid or all empty.
bool BuildChunk(const float origin[3], uint32_t n, uint32_t m, uint16_t* density, uint8_t* type, uint64_t* bitmask,
                float columnMax, SampleLoop loop) {
    // The x86-64 baseline lacks the conversion; older processors take the one-value path.
    const bool f16c = Cpu().f16c;
    const uint64_t voxels = uint64_t(m) * m * m;
    const FlatTerrainFloor flatFloor = FlatTerrain::Floor();
    const bool flat = flatFloor.enabled != 0;
    bool sky = false;
    if (flat) {
        sky = origin[1] >= flatFloor.height + 3.0f;
    } else if (origin[1] >= 204.0f) {
        sky = true;
    } else {
        const float s = columnMax >= 0.0f ? columnMax
                                          : TerrainSurface::MaxOverFootprint(origin[0], origin[2], origin[0] + float(n),
                                                                             origin[2] + float(n));
        // The highest surface, 160 * s + 16, plus 26 of noise swing and 2 to spare: s = 0.5 gives
        // 124. With s = 1 it gives 204, the limit tested earlier, which spares the height lookup.
        sky = origin[1] >= 160.0f * s + 16.0f + 26.0f + 2.0f;
    }
    if (sky) {
        // Eight halves a store: the one-at-a-time fill was a twentieth of a flight's build.
        const __m128i eight = _mm_set1_epi16(int16_t(kHalfMinusOne));
        uint64_t i = 0;
        for (; i + 8 <= voxels; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(density + i), eight);
        // Stores the rest one at a time: for m = 33, 35937 samples leave one after 4492 stores.
        for (; i < voxels; ++i) density[i] = kHalfMinusOne;
        std::fill(type, type + voxels, uint8_t(0));
        return true;
    }

    DensityLattice lattice;
    lattice.BuildSurface(origin, n);
    const int32_t y0 = int32_t(std::trunc(origin[1]));
    // Each column's rule and the samples whose value the noise decides: deep, high and
    // bedrock samples are set whatever it gives, so only the rows those samples read are built.
    struct ColumnPlan {
        ColumnRule rule;
        uint32_t noiseFirst, noiseEnd;
    };
    std::vector<ColumnPlan> plans(size_t(m) * m);
    // Starts as an empty range, first above end, which min and max then widen. If no column needs
    // noise it stays empty and none is built.
    uint32_t unionFirst = m, unionEnd = 0;
    for (uint32_t ix = 0; ix < m; ++ix)
        for (uint32_t iz = 0; iz < m; ++iz) {
            const float x = origin[0] + float(ix), z = origin[2] + float(iz);
            float a, b2;
            if (flat) {
                a = b2 = flatFloor.height;
            } else {
                const float H = 160.0f * lattice.Surface(x, z);
                a = H + 16.0f;
                b2 = H + 12.0f;
            }
            ColumnPlan& plan = plans[size_t(ix) * m + iz];
            ColumnRule& col = plan.rule;
            col.R = std::max(a, b2) - float(y0);
            col.y0 = y0;
            col.h = int32_t(uint32_t(int64_t(std::trunc(a))) & 0xFF);
            col.cover = col.h < 67 ? 4 : (col.h >= 130 ? 3 : 1);
            // First above end marks a column without noise. Flat terrain keeps this, so its na and
            // nb stay 0 and the height alone decides.
            plan.noiseFirst = m;
            plan.noiseEnd = 0;
            if (flat) continue;
            // The samples the noise decides are one run: d falls with iy and Y rises.
            uint32_t first = 0, end = m;
            while (first < m && !NoiseDecides(col, first)) ++first;
            while (end > first && !NoiseDecides(col, end - 1)) --end;
            // With R = 40, y0 = 0 and m = 33, only the samples below Y = 3 are fixed, so the run
            // is 3 to 33, end excluded.
            if (first < end) {
                plan.noiseFirst = first;
                plan.noiseEnd = end;
            }
            if (plan.noiseFirst < plan.noiseEnd) {
                unionFirst = std::min(unionFirst, plan.noiseFirst);
                unionEnd = std::max(unionEnd, plan.noiseEnd);
            }
        }
    if (unionFirst < unionEnd) {
        int64_t first, last;
        float unused;
        lattice.Cell(1, float(y0) + float(unionFirst), &first, &unused);
        // unionEnd is one past the last sample, hence the - 1 before looking up its cell.
        lattice.Cell(1, float(y0) + float(unionEnd - 1), &last, &unused);
        NoisePointCounter().fetch_add(lattice.BuildNoise(first, last + 1), std::memory_order_relaxed);
    }
    // Shared by all columns, so entries outside a column's run may hold an earlier column's noise.
    // They have no effect, since the height limits replace the value there.
    std::vector<float> na(m, 0.0f), nb(m, 0.0f);
    float values[8];
    uint64_t solid = 0;
    for (uint32_t ix = 0; ix < m; ++ix)
        for (uint32_t iz = 0; iz < m; ++iz) {
            const float x = origin[0] + float(ix), z = origin[2] + float(iz);
            const ColumnPlan& plan = plans[size_t(ix) * m + iz];
            const ColumnRule& col = plan.rule;
            if (plan.noiseFirst < plan.noiseEnd)
                lattice.SampleColumn(x, float(y0 + int32_t(plan.noiseFirst)), z, plan.noiseEnd - plan.noiseFirst,
                                     na.data() + plan.noiseFirst, nb.data() + plan.noiseFirst);
            // Same layout as SampleIndex, with y fastest, so a column's samples are contiguous.
            const uint64_t base = (uint64_t(ix) * m + iz) * m;
            uint32_t iy = 0;
            if (loop == SampleLoop::EightWide) {
                // Takes whole groups of eight and leaves iy for the scalar loop: m = 33 gives four
                // groups and one single sample.
                for (; iy + 8 <= m; iy += 8) {
                    uint8_t t8[8];
                    uint16_t h8[8];
                    SampleValuesOfEight(col, iy, na.data(), nb.data(), values, t8);
                    // HalvesOfEight uses F16C instructions, which a processor without them cannot
                    // execute, so the test has to stay ahead of the call.
                    if (f16c) {
                        HalvesOfEight(values, h8);
                    } else {
                        for (int l = 0; l < 8; ++l) h8[l] = dodb_float_to_half_rne(values[l]);
                    }
                    for (int l = 0; l < 8; ++l) {
                        const uint64_t s = base + iy + l;
                        density[s] = h8[l];
                        type[s] = t8[l];
                        if (values[l] > 0.0f) {
                            // Sample 70 is bit 6 of word 1. A value of exactly 0 counts as empty,
                            // as it does for the type.
                            bitmask[s >> 6] |= uint64_t(1) << (s & 63);
                            ++solid;
                        }
                    }
                }
            }
            for (; iy < m; ++iy) {
                const uint64_t s = base + iy;
                const float v = SampleValue(col, iy, na[iy], nb[iy], &type[s]);
                density[s] = dodb_float_to_half_rne(v);
                if (v > 0.0f) {
                    bitmask[s >> 6] |= uint64_t(1) << (s & 63);
                    ++solid;
                }
            }
        }
    return solid == 0 || solid == voxels;
}

}  // namespace VoxelDensity

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
