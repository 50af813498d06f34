#include "Ecs/DoDB/Engine/RenderQueryKernels.h"

#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/MotionKernels.h"

#define QV_F16C __attribute__((target("avx2,fma,f16c")))
#define QV_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma,f16c")))

namespace {

// ---------------------------------------------------------------------------------------
// One row; the vector body below repeats it operation by operation.

inline float PlaneDist(const float* pl, float x, float y, float z) {
    float t = pl[0] * x;
    t = std::fma(pl[1], y, t);
    t = std::fma(pl[2], z, t);
    return t + pl[3];
}

bool WindowKeeps(const DoDBCullParams* p, uint64_t r) {
    if (!p->lod_min) return true;
    float d2;
    if (p->compute_distances) {
        float dx = p->camera[0] - p->centre[0][r], dy = p->camera[1] - p->centre[1][r],
              dz = p->camera[2] - p->centre[2][r];
        d2 = dx * dx;
        d2 = std::fma(dy, dy, d2);
        d2 = std::fma(dz, dz, d2);
    } else if (p->distance) {
        d2 = p->distance[r];
    } else {
        return true;  // nothing to measure against
    }
    float lo = dodb_half_to_float(p->lod_min[r]), hi = dodb_half_to_float(p->lod_max[r]);
    lo = lo * lo;
    hi = hi * hi;
    return !(d2 < lo || hi < d2);
}

bool RowVisible(const DoDBCullParams* p, uint64_t r) {
    const float* pl = p->planes;
    if (!p->centre[0]) {
        for (int k = 0; k < 6; ++k)
            if (PlaneDist(pl + 4 * k, p->pv_x[k][r], p->pv_y[k][r], p->pv_z[k][r]) < 0.0f) return false;
        return true;
    }
    float x = p->centre[0][r], y = p->centre[1][r], z = p->centre[2][r];
    float rad = dodb_half_to_float(p->radius[r]);
    bool outside = false, straddle = false;
    float dist[6];
    for (int k = 0; k < 6; ++k) {
        dist[k] = PlaneDist(pl + 4 * k, x, y, z);
        outside |= dist[k] < -rad;
        straddle |= dist[k] < rad;
    }
    if (outside) return false;
    if (straddle) {
        float ex = dodb_half_to_float(p->extent[0][r]), ey = dodb_half_to_float(p->extent[1][r]),
              ez = dodb_half_to_float(p->extent[2][r]);
        for (int k = 0; k < 6; ++k) {
            const float* n = p->abs_normals + 3 * k;
            float proj = n[0] * ex;
            proj = std::fma(n[1], ey, proj);
            proj = std::fma(n[2], ez, proj);
            if (dist[k] + proj < 0.0f) return false;
        }
    }
    return WindowKeeps(p, r);
}

// ---------------------------------------------------------------------------------------
// Eight lanes

QV_F16C inline __m256 Half8(const uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

QV_F16C inline __m256 Dist8(const float* pl, __m256 x, __m256 y, __m256 z) {
    __m256 t = _mm256_mul_ps(_mm256_set1_ps(pl[0]), x);
    t = _mm256_fmadd_ps(_mm256_set1_ps(pl[1]), y, t);
    t = _mm256_fmadd_ps(_mm256_set1_ps(pl[2]), z, t);
    return _mm256_add_ps(t, _mm256_set1_ps(pl[3]));
}

QV_F16C uint32_t Group8(const DoDBCullParams* p, uint64_t r) {
    const float* pl = p->planes;
    const __m256 zero = _mm256_setzero_ps();
    if (!p->centre[0]) {
        __m256 out = zero;
        for (int k = 0; k < 6; ++k) {
            __m256 d = Dist8(pl + 4 * k, _mm256_loadu_ps(p->pv_x[k] + r), _mm256_loadu_ps(p->pv_y[k] + r),
                             _mm256_loadu_ps(p->pv_z[k] + r));
            out = _mm256_or_ps(out, _mm256_cmp_ps(d, zero, _CMP_LT_OQ));
        }
        return ~uint32_t(_mm256_movemask_ps(out)) & 0xffu;
    }
    __m256 x = _mm256_loadu_ps(p->centre[0] + r), y = _mm256_loadu_ps(p->centre[1] + r),
           z = _mm256_loadu_ps(p->centre[2] + r);
    __m256 rad = Half8(p->radius + r);
    __m256 neg = _mm256_xor_ps(rad, _mm256_set1_ps(-0.0f));
    __m256 outside = zero, straddle = zero, dist[6];
    for (int k = 0; k < 6; ++k) {
        dist[k] = Dist8(pl + 4 * k, x, y, z);
        outside = _mm256_or_ps(outside, _mm256_cmp_ps(dist[k], neg, _CMP_LT_OQ));
        straddle = _mm256_or_ps(straddle, _mm256_cmp_ps(dist[k], rad, _CMP_LT_OQ));
        if (_mm256_movemask_ps(outside) == 0xff) return 0;
    }
    uint32_t out = uint32_t(_mm256_movemask_ps(outside));
    uint32_t visible = ~out & 0xffu;
    uint32_t str = uint32_t(_mm256_movemask_ps(straddle)) & ~out;
    if (str) {
        __m256 ex = Half8(p->extent[0] + r), ey = Half8(p->extent[1] + r), ez = Half8(p->extent[2] + r);
        __m256 boxOut = zero;
        for (int k = 0; k < 6; ++k) {
            const float* n = p->abs_normals + 3 * k;
            __m256 proj = _mm256_mul_ps(_mm256_set1_ps(n[0]), ex);
            proj = _mm256_fmadd_ps(_mm256_set1_ps(n[1]), ey, proj);
            proj = _mm256_fmadd_ps(_mm256_set1_ps(n[2]), ez, proj);
            boxOut = _mm256_or_ps(boxOut, _mm256_cmp_ps(_mm256_add_ps(dist[k], proj), zero, _CMP_LT_OQ));
        }
        visible &= ~(str & uint32_t(_mm256_movemask_ps(boxOut)));
    }
    if (p->lod_min && (p->compute_distances || p->distance)) {
        __m256 d2;
        if (p->compute_distances) {
            __m256 dx = _mm256_sub_ps(_mm256_set1_ps(p->camera[0]), x);
            __m256 dy = _mm256_sub_ps(_mm256_set1_ps(p->camera[1]), y);
            __m256 dz = _mm256_sub_ps(_mm256_set1_ps(p->camera[2]), z);
            d2 = _mm256_mul_ps(dx, dx);
            d2 = _mm256_fmadd_ps(dy, dy, d2);
            d2 = _mm256_fmadd_ps(dz, dz, d2);
        } else {
            d2 = _mm256_loadu_ps(p->distance + r);
        }
        __m256 lo = Half8(p->lod_min + r), hi = Half8(p->lod_max + r);
        lo = _mm256_mul_ps(lo, lo);
        hi = _mm256_mul_ps(hi, hi);
        __m256 drop = _mm256_or_ps(_mm256_cmp_ps(d2, lo, _CMP_LT_OQ), _mm256_cmp_ps(hi, d2, _CMP_LT_OQ));
        visible &= ~uint32_t(_mm256_movemask_ps(drop));
    }
    return visible & 0xffu;
}

// Sixteen lanes, two mask bytes a step; distances are never computed on this path.
QV_AVX512 inline __m512 Half16(const uint16_t* p) {
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

QV_AVX512 inline __m512 Dist16(const float* pl, __m512 x, __m512 y, __m512 z) {
    __m512 t = _mm512_mul_ps(_mm512_set1_ps(pl[0]), x);
    t = _mm512_fmadd_ps(_mm512_set1_ps(pl[1]), y, t);
    t = _mm512_fmadd_ps(_mm512_set1_ps(pl[2]), z, t);
    return _mm512_add_ps(t, _mm512_set1_ps(pl[3]));
}

QV_AVX512 uint32_t Group16(const DoDBCullParams* p, uint64_t r) {
    const float* pl = p->planes;
    const __m512 zero = _mm512_setzero_ps();
    if (!p->centre[0]) {
        __mmask16 out = 0;
        for (int k = 0; k < 6; ++k) {
            __m512 d = Dist16(pl + 4 * k, _mm512_loadu_ps(p->pv_x[k] + r), _mm512_loadu_ps(p->pv_y[k] + r),
                              _mm512_loadu_ps(p->pv_z[k] + r));
            out |= _mm512_cmp_ps_mask(d, zero, _CMP_LT_OQ);
        }
        return ~uint32_t(out) & 0xffffu;
    }
    __m512 x = _mm512_loadu_ps(p->centre[0] + r), y = _mm512_loadu_ps(p->centre[1] + r),
           z = _mm512_loadu_ps(p->centre[2] + r);
    __m512 rad = Half16(p->radius + r);
    __m512 neg = _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(rad), _mm512_set1_epi32(INT32_MIN)));
    __mmask16 outside = 0, straddle = 0;
    __m512 dist[6];
    for (int k = 0; k < 6; ++k) {
        dist[k] = Dist16(pl + 4 * k, x, y, z);
        outside |= _mm512_cmp_ps_mask(dist[k], neg, _CMP_LT_OQ);
        straddle |= _mm512_cmp_ps_mask(dist[k], rad, _CMP_LT_OQ);
        if (outside == 0xffff) return 0;
    }
    uint32_t visible = ~uint32_t(outside) & 0xffffu;
    uint32_t str = uint32_t(straddle) & visible;
    if (str) {
        __m512 ex = Half16(p->extent[0] + r), ey = Half16(p->extent[1] + r), ez = Half16(p->extent[2] + r);
        __mmask16 boxOut = 0;
        for (int k = 0; k < 6; ++k) {
            const float* n = p->abs_normals + 3 * k;
            __m512 proj = _mm512_mul_ps(_mm512_set1_ps(n[0]), ex);
            proj = _mm512_fmadd_ps(_mm512_set1_ps(n[1]), ey, proj);
            proj = _mm512_fmadd_ps(_mm512_set1_ps(n[2]), ez, proj);
            boxOut |= _mm512_cmp_ps_mask(_mm512_add_ps(dist[k], proj), zero, _CMP_LT_OQ);
        }
        visible &= ~(str & uint32_t(boxOut));
    }
    if (p->lod_min && p->distance) {
        __m512 d2 = _mm512_loadu_ps(p->distance + r);
        __m512 lo = Half16(p->lod_min + r), hi = Half16(p->lod_max + r);
        lo = _mm512_mul_ps(lo, lo);
        hi = _mm512_mul_ps(hi, hi);
        visible &= ~uint32_t(_mm512_cmp_ps_mask(d2, lo, _CMP_LT_OQ) | _mm512_cmp_ps_mask(hi, d2, _CMP_LT_OQ));
    }
    return visible & 0xffffu;
}

QV_AVX512 void CullGroups16(const DoDBCullParams* p) {
    uint64_t groups = p->count / 8, g = 0;
    for (; g + 2 <= groups; g += 2) {
        uint32_t bits = Group16(p, p->first_row + 8 * g);
        p->mask_out[g] = uint8_t(bits);
        p->mask_out[g + 1] = uint8_t(bits >> 8);
    }
    if (g < groups) p->mask_out[g] = uint8_t(Group8(p, p->first_row + 8 * g));
}

QV_F16C void CullGroups(const DoDBCullParams* p) {
    uint64_t groups = p->count / 8;
    for (uint64_t g = 0; g < groups; ++g) p->mask_out[g] = uint8_t(Group8(p, p->first_row + 8 * g));
}

inline int64_t KeyAt(const void* keys, uint64_t width, uint64_t i) {
    switch (width) {
        case 1: return static_cast<const int8_t*>(keys)[i];
        case 2: return static_cast<const int16_t*>(keys)[i];
        case 4: return static_cast<const int32_t*>(keys)[i];
        case 8: return static_cast<const int64_t*>(keys)[i];
        default: return 0;
    }
}

}  // namespace

extern "C" {

void dodb_kernel_cull_blocks(const DoDBCullParams* params) {
    if (g_dodb_cpu.avx512 && !params->compute_distances)
        CullGroups16(params);
    else
        CullGroups(params);
}

void dodb_render_query_cull(const DoDBCullParams* p) {
    uint64_t whole = p->count & ~uint64_t(7);
    uint64_t i = 0;
    if (whole && g_dodb_cpu.avx2 && g_dodb_cpu.f16c) {
        DoDBCullParams q = *p;
        q.count = whole;
        dodb_kernel_cull_blocks(&q);
        i = whole;
    }
    for (; i < p->count; i += 8) {
        uint32_t bits = 0;
        for (uint64_t j = 0; j < 8 && i + j < p->count; ++j)
            if (RowVisible(p, p->first_row + i + j)) bits |= 1u << j;
        p->mask_out[i / 8] = uint8_t(bits);
    }
}

int32_t dodb_kernel_compact_visible(const DoDBCompactParams* p) {
    uint32_t n = *p->emitted;
    if (n >= p->capacity) return 1;
    for (uint64_t i = 0; i < p->rows; ++i) {
        if (!p->visibility[i]) continue;
        if (n >= p->capacity) {
            *p->emitted = n;
            return 1;
        }
        p->out[n].key = p->keys ? KeyAt(p->keys, p->key_width, i) : 0;
        p->out[n].index = p->index_tag | i;
        ++n;
    }
    *p->emitted = n;
    return 0;
}

void dodb_kernel_radix_sort_keys(const DoDBSortParams* p) {
    if (p->count < 2) return;
    DoDBKeyIndex* src = p->records;
    DoDBKeyIndex* dst = p->scratch;
    const uint32_t invert = p->ascending ? 0u : 0xffu;
    for (int k = 0; k < 8; ++k) {
        uint32_t counts[256] = {};
        auto digit = [&](const DoDBKeyIndex& r) {
            uint32_t d = uint32_t(uint64_t(r.key) >> (8 * k)) & 0xffu;
            if (k == 7) d ^= 0x80u;
            return d ^ invert;
        };
        for (uint32_t i = 0; i < p->count; ++i) ++counts[digit(src[i])];
        uint32_t sum = 0;
        for (uint32_t& c : counts) {
            uint32_t t = c;
            c = sum;
            sum += t;
        }
        for (uint32_t i = 0; i < p->count; ++i) dst[counts[digit(src[i])]++] = src[i];
        DoDBKeyIndex* t = src;
        src = dst;
        dst = t;
    }
}

}  // extern "C"
