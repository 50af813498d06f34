#include "Ecs/DoDB/Engine/RecomposeKernels.h"

#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/MotionKernels.h"

#define QV_F16C __attribute__((target("avx2,fma,f16c")))
#define QV_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma")))

namespace {

thread_local DoDBRecomposePaths t_paths;

// maxps semantics (the second operand wins unordered pairs), so NaN scales give the same
// radius on every path.
inline float Max2(float a, float b) { return a > b ? a : b; }

struct Composed {
    float m[12];  // row-major 3x4
};

// The nine products, one row; the vector bodies repeat these operation by operation.
inline Composed ComposeRow(float sx, float sy, float sz, float x, float y, float z, float w, float px, float py,
                           float pz) {
    float x2 = x + x, y2 = y + y, z2 = z + z;
    float xx = x * x2, yy = y * y2, zz = z * z2;
    float xy = x * y2, xz = x * z2, yz = y * z2;
    float wx = w * x2, wy = w * y2, wz = w * z2;
    Composed c;
    c.m[0] = (1.0f - (yy + zz)) * sx;
    c.m[1] = (xy - wz) * sy;
    c.m[2] = (xz + wy) * sz;
    c.m[3] = px;
    c.m[4] = (xy + wz) * sx;
    c.m[5] = (1.0f - (xx + zz)) * sy;
    c.m[6] = (yz - wx) * sz;
    c.m[7] = py;
    c.m[8] = (xz - wy) * sx;
    c.m[9] = (yz + wx) * sy;
    c.m[10] = (1.0f - (xx + yy)) * sz;
    c.m[11] = pz;
    return c;
}

inline float Centre(const Composed& c, int k, float lx, float ly, float lz) {
    const float* r = c.m + 4 * k;
    return std::fma(lz, r[2], std::fma(ly, r[1], std::fma(lx, r[0], r[3])));
}

inline float RadiusProduct(float lr, float sx, float sy, float sz) {
    return lr * Max2(Max2(std::fabs(sx), std::fabs(sy)), std::fabs(sz));
}

inline uint32_t RowAt(const DoDBRecomposeArgs* a, uint64_t i) {
    return a->row_list ? a->row_list[i] : uint32_t(int64_t(a->first_row) + int64_t(i));
}

inline bool PageSkipped(const DoDBRecomposeArgs* a, uint32_t row) { return a->page_skip && a->page_skip[row >> 12]; }

inline bool Full(const DoDBRecomposeArgs* a) { return a->matrices || a->centre_x; }

bool Accept(const DoDBRecomposeArgs* a) {
    if (!a) return false;
    if (Full(a) && !(a->pos_x && a->pos_y && a->pos_z && a->rot_x && a->rot_y && a->rot_z && a->rot_w)) return false;
    if (!(a->scale_x && a->scale_y && a->scale_z)) return false;
    if (a->matrices ? !a->slot : !a->radius) return false;
    if (!a->ids != !a->id_source) return false;
    if (a->dirty_bits && a->flag_words) return false;
    if (a->radius) {
        if (!(a->extent_x && a->extent_y && a->extent_z && a->bounds_index && a->bounds)) return false;
        if (a->centre_x && !(a->centre_y && a->centre_z)) return false;
    }
    // A non-temporal store to an unaligned address faults.
    if (a->streaming && a->matrices && (reinterpret_cast<uintptr_t>(a->matrices) & 15u)) return false;
    return true;
}

inline Composed RowMatrix(const DoDBRecomposeArgs* a, uint32_t d, float sx, float sy, float sz) {
    return ComposeRow(sx, sy, sz, a->rot_x[d], a->rot_y[d], a->rot_z[d], a->rot_w[d], a->pos_x[d], a->pos_y[d],
                      a->pos_z[d]);
}

void OneRow(const DoDBRecomposeArgs* a, uint32_t d) {
    float sx = dodb_half_to_float(a->scale_x[d]), sy = dodb_half_to_float(a->scale_y[d]),
          sz = dodb_half_to_float(a->scale_z[d]);
    Composed c{};
    if (Full(a)) c = RowMatrix(a, d, sx, sy, sz);
    if (a->matrices) {
        uint32_t s = a->slot[d] & a->slot_mask;
        if (s < a->slot_capacity) {
            std::memcpy(a->matrices + size_t(s) * 12, c.m, sizeof c.m);
            if (a->ids) a->ids[s] = uint32_t(a->id_source[d]);
        }
    }
    if (!a->radius) return;
    uint32_t b = a->bounds_index[d];
    if (b >= a->bounds_count) return;
    const DoDBBoundsSphere& sp = a->bounds[b];
    if (!(sp.radius >= 0.0f)) return;
    uint16_t h = dodb_f32_to_f16_up(RadiusProduct(sp.radius, sx, sy, sz));
    a->radius[d] = a->extent_x[d] = a->extent_y[d] = a->extent_z[d] = h;
    if (a->centre_x) {
        a->centre_x[d] = Centre(c, 0, sp.cx, sp.cy, sp.cz);
        a->centre_y[d] = Centre(c, 1, sp.cx, sp.cy, sp.cz);
        a->centre_z[d] = Centre(c, 2, sp.cx, sp.cy, sp.cz);
    }
}

void ClearMarks(const DoDBRecomposeArgs* a, uint32_t d, uint64_t n) {
    if (a->dirty_bits) {
        uint64_t lo = d, hi = uint64_t(d) + n;  // [lo, hi)
        while (lo < hi) {
            uint64_t w = lo >> 6, bit = lo & 63;
            uint64_t take = 64 - bit < hi - lo ? 64 - bit : hi - lo;
            uint64_t mask = take == 64 ? ~uint64_t(0) : ((uint64_t(1) << take) - 1) << bit;
            a->dirty_bits[w] &= ~mask;
            lo += take;
        }
    } else if (a->flag_words) {
        for (uint64_t r = d; r < uint64_t(d) + n; ++r)
            if (a->flag_words[r] & a->flag_clear) a->flag_words[r] &= ~a->flag_clear;
    }
}

inline uint32_t MaskedSlot(const DoDBRecomposeArgs* a, uint64_t row) { return a->slot[row] & a->slot_mask; }

bool Contiguous(const DoDBRecomposeArgs* a, uint32_t d, uint64_t n) {
    if (!a->slot) return false;
    uint32_t s0 = MaskedSlot(a, d);
    return MaskedSlot(a, d + n - 1) == s0 + uint32_t(n - 1) && MaskedSlot(a, d + n / 2) == s0 + uint32_t(n / 2);
}

// ---------------------------------------------------------------------------------------
// Eight lanes. Every value is a vector of one component over rows r .. r+7.

struct Lanes8 {
    __m256 m[12];
};

QV_F16C inline __m256 Half8(const uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

QV_F16C inline __m128i HalfUp8(__m256 v) { return _mm256_cvtps_ph(v, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC); }

QV_F16C inline Lanes8 Compose8(__m256 sx, __m256 sy, __m256 sz, const float* rx, const float* ry, const float* rz,
                               const float* rw, const float* px, const float* py, const float* pz, uint64_t r) {
    __m256 x = _mm256_loadu_ps(rx + r), y = _mm256_loadu_ps(ry + r), z = _mm256_loadu_ps(rz + r),
           w = _mm256_loadu_ps(rw + r);
    __m256 x2 = _mm256_add_ps(x, x), y2 = _mm256_add_ps(y, y), z2 = _mm256_add_ps(z, z);
    __m256 xx = _mm256_mul_ps(x, x2), yy = _mm256_mul_ps(y, y2), zz = _mm256_mul_ps(z, z2);
    __m256 xy = _mm256_mul_ps(x, y2), xz = _mm256_mul_ps(x, z2), yz = _mm256_mul_ps(y, z2);
    __m256 wx = _mm256_mul_ps(w, x2), wy = _mm256_mul_ps(w, y2), wz = _mm256_mul_ps(w, z2);
    const __m256 one = _mm256_set1_ps(1.0f);
    Lanes8 o;
    o.m[0] = _mm256_mul_ps(_mm256_sub_ps(one, _mm256_add_ps(yy, zz)), sx);
    o.m[1] = _mm256_mul_ps(_mm256_sub_ps(xy, wz), sy);
    o.m[2] = _mm256_mul_ps(_mm256_add_ps(xz, wy), sz);
    o.m[3] = _mm256_loadu_ps(px + r);
    o.m[4] = _mm256_mul_ps(_mm256_add_ps(xy, wz), sx);
    o.m[5] = _mm256_mul_ps(_mm256_sub_ps(one, _mm256_add_ps(xx, zz)), sy);
    o.m[6] = _mm256_mul_ps(_mm256_sub_ps(yz, wx), sz);
    o.m[7] = _mm256_loadu_ps(py + r);
    o.m[8] = _mm256_mul_ps(_mm256_sub_ps(xz, wy), sx);
    o.m[9] = _mm256_mul_ps(_mm256_add_ps(yz, wx), sy);
    o.m[10] = _mm256_mul_ps(_mm256_sub_ps(one, _mm256_add_ps(xx, yy)), sz);
    o.m[11] = _mm256_loadu_ps(pz + r);
    return o;
}

QV_F16C inline __m256 Centre8(const Lanes8& c, int k, __m256 lx, __m256 ly, __m256 lz) {
    const __m256* r = c.m + 4 * k;
    return _mm256_fmadd_ps(lz, r[2], _mm256_fmadd_ps(ly, r[1], _mm256_fmadd_ps(lx, r[0], r[3])));
}

QV_F16C inline __m256 Radius8(__m256 lr, __m256 sx, __m256 sy, __m256 sz) {
    const __m256 abs = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 m = _mm256_max_ps(_mm256_and_ps(sx, abs), _mm256_and_ps(sy, abs));
    m = _mm256_max_ps(m, _mm256_and_ps(sz, abs));
    return _mm256_mul_ps(lr, m);
}

// Records of the eight lanes, transposed into a small aligned area: rec[j] is row r+j's.
struct alignas(32) Records8 {
    float f[8][12];
};

QV_F16C inline void Transpose(const Lanes8& c, Records8& out) {
    alignas(32) float col[12][8];
    for (int k = 0; k < 12; ++k) _mm256_store_ps(col[k], c.m[k]);
    for (int j = 0; j < 8; ++j)
        for (int k = 0; k < 12; ++k) out.f[j][k] = col[k][j];
}

// Blend of the masked lanes of v into the eight halves at p.
QV_F16C inline void BlendHalves(uint16_t* p, __m128i v, uint32_t mask) {
    if (mask == 0xff) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        return;
    }
    alignas(16) uint16_t h[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), v);
    for (int j = 0; j < 8; ++j)
        if (mask >> j & 1) p[j] = h[j];
}

QV_F16C inline void BlendFloats(float* p, __m256 v, __m256 mask) {
    _mm256_storeu_ps(p, _mm256_blendv_ps(_mm256_loadu_ps(p), v, mask));
}

// Gathered local spheres of eight rows; mask holds the lanes with usable bounds.
struct Spheres8 {
    __m256 cx, cy, cz, r, mask;
    uint32_t bits;
};

QV_F16C inline Spheres8 Gather8(const DoDBRecomposeArgs* a, uint64_t r) {
    alignas(32) float cx[8], cy[8], cz[8], rr[8];
    alignas(32) int32_t m[8];
    uint32_t bits = 0;
    for (int j = 0; j < 8; ++j) {
        uint32_t b = a->bounds_index[r + j];
        bool ok = b < a->bounds_count && a->bounds[b].radius >= 0.0f;
        const DoDBBoundsSphere s = ok ? a->bounds[b] : DoDBBoundsSphere{0, 0, 0, 0};
        cx[j] = s.cx;
        cy[j] = s.cy;
        cz[j] = s.cz;
        rr[j] = s.radius;
        m[j] = ok ? -1 : 0;
        bits |= uint32_t(ok) << j;
    }
    return {_mm256_load_ps(cx), _mm256_load_ps(cy), _mm256_load_ps(cz), _mm256_load_ps(rr),
            _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(m))), bits};
}

QV_F16C void Bounds8(const DoDBRecomposeArgs* a, uint64_t r, __m256 sx, __m256 sy, __m256 sz, const Lanes8* c) {
    Spheres8 s = Gather8(a, r);
    if (!s.bits) return;
    __m128i h = HalfUp8(Radius8(s.r, sx, sy, sz));
    BlendHalves(a->radius + r, h, s.bits);
    BlendHalves(a->extent_x + r, h, s.bits);
    BlendHalves(a->extent_y + r, h, s.bits);
    BlendHalves(a->extent_z + r, h, s.bits);
    if (a->centre_x && c) {
        BlendFloats(a->centre_x + r, Centre8(*c, 0, s.cx, s.cy, s.cz), s.mask);
        BlendFloats(a->centre_y + r, Centre8(*c, 1, s.cx, s.cy, s.cz), s.mask);
        BlendFloats(a->centre_z + r, Centre8(*c, 2, s.cx, s.cy, s.cz), s.mask);
    }
}

QV_F16C void WriteBlock(float* dst, const Records8& rec, bool streaming) {
    const float* src = &rec.f[0][0];
    if (streaming) {
        for (int k = 0; k < 96; k += 4) _mm_stream_ps(dst + k, _mm_load_ps(src + k));
    } else {
        for (int k = 0; k < 96; k += 8) _mm256_storeu_ps(dst + k, _mm256_load_ps(src + k));
    }
}

QV_F16C void FullX8(const DoDBRecomposeArgs* a, uint32_t first, uint64_t n) {
    for (uint64_t r = first; r < uint64_t(first) + n; r += 8) {
        __m256 sx = Half8(a->scale_x + r), sy = Half8(a->scale_y + r), sz = Half8(a->scale_z + r);
        Lanes8 c = Compose8(sx, sy, sz, a->rot_x, a->rot_y, a->rot_z, a->rot_w, a->pos_x, a->pos_y, a->pos_z, r);
        if (a->matrices) {
            Records8 rec;
            Transpose(c, rec);
            uint32_t s0 = MaskedSlot(a, r);
            bool block = uint64_t(s0) + 8 <= a->slot_capacity;
            for (uint32_t j = 0; block && j < 8; ++j) block = MaskedSlot(a, r + j) == s0 + j;
            if (block) {
                WriteBlock(a->matrices + size_t(s0) * 12, rec, a->streaming != 0);
                if (a->ids)
                    for (uint32_t j = 0; j < 8; ++j) a->ids[s0 + j] = uint32_t(a->id_source[r + j]);
            } else {
                for (uint32_t j = 0; j < 8; ++j) {
                    uint32_t s = MaskedSlot(a, r + j);
                    if (s >= a->slot_capacity) continue;
                    std::memcpy(a->matrices + size_t(s) * 12, rec.f[j], 48);
                    if (a->ids) a->ids[s] = uint32_t(a->id_source[r + j]);
                }
            }
        }
        if (a->radius) Bounds8(a, r, sx, sy, sz, &c);
    }
    _mm_sfence();
}

QV_F16C void BoundsX8(const DoDBRecomposeArgs* a, uint32_t first, uint64_t n) {
    for (uint64_t r = first; r < uint64_t(first) + n; r += 8)
        Bounds8(a, r, Half8(a->scale_x + r), Half8(a->scale_y + r), Half8(a->scale_z + r), nullptr);
}

QV_F16C void BlockKernel(const DoDBRecomposeBlockArgs* k) {
    const __m256 lx = _mm256_set1_ps(k->local_centre[0]), ly = _mm256_set1_ps(k->local_centre[1]),
                 lz = _mm256_set1_ps(k->local_centre[2]), lr = _mm256_set1_ps(k->local_radius);
    for (uint64_t r = k->first_row; r < uint64_t(k->first_row) + k->count; r += 8) {
        __m256 sx = Half8(k->scale[0] + r), sy = Half8(k->scale[1] + r), sz = Half8(k->scale[2] + r);
        Lanes8 c = Compose8(sx, sy, sz, k->rot[0], k->rot[1], k->rot[2], k->rot[3], k->pos[0], k->pos[1], k->pos[2], r);
        for (int a = 0; a < 3; ++a) _mm256_storeu_ps(k->centre[a] + r, Centre8(c, a, lx, ly, lz));
        __m128i h = HalfUp8(Radius8(lr, sx, sy, sz));
        for (int a = 0; a < 4; ++a) _mm_storeu_si128(reinterpret_cast<__m128i*>(k->radius[a] + r), h);
        Records8 rec;
        Transpose(c, rec);
        uint32_t slot[8];
        bool live[8];
        for (int j = 0; j < 8; ++j) {
            slot[j] = k->slot[r + j] & k->slot_mask;
            live[j] = slot[j] < k->slot_capacity;
        }
        // the first 32 bytes of all eight records, then the last 16
        for (int j = 0; j < 8; ++j)
            if (live[j]) _mm256_storeu_ps(k->matrices + size_t(slot[j]) * 12, _mm256_loadu_ps(rec.f[j]));
        for (int j = 0; j < 8; ++j)
            if (live[j]) _mm_storeu_ps(k->matrices + size_t(slot[j]) * 12 + 8, _mm_loadu_ps(rec.f[j] + 8));
        if (k->ids)
            for (int j = 0; j < 8; ++j)
                if (live[j]) k->ids[slot[j]] = uint32_t(k->id_source[r + j]);
    }
}

void EightRows(const DoDBRecomposeArgs* a, uint32_t d, uint64_t n) {
    if (a->matrices && a->centre_x && a->radius && !Contiguous(a, d, n)) {
        uint32_t b = a->bounds_index[d];
        bool shared = b < a->bounds_count && a->bounds[b].radius >= 0.0f;
        for (uint64_t j = 1; shared && j < n; ++j) shared = a->bounds_index[d + j] == b;
        if (shared) {
            const DoDBBoundsSphere& s = a->bounds[b];
            DoDBRecomposeBlockArgs k{{a->scale_x, a->scale_y, a->scale_z},
                                     {a->rot_x, a->rot_y, a->rot_z, a->rot_w},
                                     {a->pos_x, a->pos_y, a->pos_z},
                                     a->matrices,
                                     a->ids,
                                     a->slot,
                                     a->id_source,
                                     a->slot_mask,
                                     a->slot_capacity,
                                     d,
                                     uint32_t(n),
                                     {a->centre_x, a->centre_y, a->centre_z},
                                     {a->radius, a->extent_x, a->extent_y, a->extent_z},
                                     {s.cx, s.cy, s.cz},
                                     s.radius};
            dodb_kernel_recompose_world_matrices(&k);
            ++t_paths.block_runs;
            return;
        }
    }
    if (Full(a)) {
        dodb_recompose_full_x8(a, d, n);
        ++t_paths.full_runs;
    } else {
        dodb_recompose_bounds_x8(a, d, n);
        ++t_paths.bounds_runs;
    }
}

inline uint32_t HalfBits(uint32_t sign, uint32_t h) { return sign | h; }

QV_AVX512 void Distance16(float* out, const float* x, const float* y, const float* z, const float* p, uint64_t n) {
    const __m512 px = _mm512_set1_ps(p[0]), py = _mm512_set1_ps(p[1]), pz = _mm512_set1_ps(p[2]);
    for (uint64_t i = 0; i + 16 <= n; i += 16) {
        __m512 dx = _mm512_sub_ps(_mm512_loadu_ps(x + i), px);
        __m512 dy = _mm512_sub_ps(_mm512_loadu_ps(y + i), py);
        __m512 dz = _mm512_sub_ps(_mm512_loadu_ps(z + i), pz);
        _mm512_storeu_ps(out + i, _mm512_fmadd_ps(dz, dz, _mm512_fmadd_ps(dy, dy, _mm512_mul_ps(dx, dx))));
    }
}

alignas(32) const int32_t kTailMask[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

__attribute__((target("avx2,fma"))) void Distance8(float* out, const float* x, const float* y, const float* z,
                                                   const float* p, uint64_t n) {
    const __m256 px = _mm256_set1_ps(p[0]), py = _mm256_set1_ps(p[1]), pz = _mm256_set1_ps(p[2]);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(x + i), px);
        __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(y + i), py);
        __m256 dz = _mm256_sub_ps(_mm256_loadu_ps(z + i), pz);
        _mm256_storeu_ps(out + i, _mm256_fmadd_ps(dz, dz, _mm256_fmadd_ps(dy, dy, _mm256_mul_ps(dx, dx))));
    }
    if (uint64_t r = n - i) {
        __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTailMask + 8 - r));
        __m256 dx = _mm256_sub_ps(_mm256_maskload_ps(x + i, m), px);
        __m256 dy = _mm256_sub_ps(_mm256_maskload_ps(y + i, m), py);
        __m256 dz = _mm256_sub_ps(_mm256_maskload_ps(z + i, m), pz);
        _mm256_maskstore_ps(out + i, m, _mm256_fmadd_ps(dz, dz, _mm256_fmadd_ps(dy, dy, _mm256_mul_ps(dx, dx))));
    }
}

inline float DistanceRow(float x, float y, float z, const float* p) {
    float dx = x - p[0], dy = y - p[1], dz = z - p[2];
    return std::fma(dz, dz, std::fma(dy, dy, dx * dx));
}

}  // namespace

extern "C" {

uint16_t dodb_f32_to_f16_up(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    uint32_t sign = (b >> 16) & 0x8000u, a = b & 0x7fffffffu;
    bool positive = !sign;
    if (a > 0x7f800000u) return uint16_t(HalfBits(sign, 0x7e00u | ((a & 0x7fffffu) >> 13)));  // quieted, truncated
    if (a == 0x7f800000u) return uint16_t(HalfBits(sign, 0x7c00u));
    if (a == 0) return uint16_t(sign);
    int e = int(a >> 23) - 127;
    if (e >= 16) return uint16_t(HalfBits(sign, positive ? 0x7c00u : 0x7bffu));
    if ((a >> 23) == 0) return uint16_t(HalfBits(sign, positive ? 1u : 0u));  // single subnormal
    uint32_t m = (a & 0x7fffffu) | 0x800000u;
    uint32_t h, dropped;
    if (e >= -14) {
        h = (uint32_t(e + 15) << 10) | ((m >> 13) & 0x3ffu);
        dropped = m & 0x1fffu;
    } else {
        unsigned shift = unsigned(13 + (-14 - e));  // at least 14
        h = shift < 32 ? m >> shift : 0;
        dropped = shift < 32 ? m & ((1u << shift) - 1) : m;
    }
    if (dropped && positive) ++h;  // may carry into the exponent, up to infinity
    return uint16_t(HalfBits(sign, h));
}

void dodb_recompose_full_x8(const DoDBRecomposeArgs* args, uint32_t first, uint64_t n) { FullX8(args, first, n); }

void dodb_recompose_bounds_x8(const DoDBRecomposeArgs* args, uint32_t first, uint64_t n) {
    BoundsX8(args, first, n);
}

void dodb_kernel_recompose_world_matrices(const DoDBRecomposeBlockArgs* args) { BlockKernel(args); }

int64_t dodb_world_matrix_recompose(const DoDBRecomposeArgs* a) {
    t_paths = {};
    if (!Accept(a)) return -9;
    const bool vector = g_dodb_cpu.avx2 && g_dodb_cpu.f16c;
    int64_t done = 0;
    uint64_t i = 0;
    while (i < a->count) {
        uint32_t d = RowAt(a, i);
        bool skipped = PageSkipped(a, d);
        if (vector && !skipped && a->count - i >= 8) {
            uint64_t len = 1;
            while (i + len < a->count) {
                uint32_t r = RowAt(a, i + len);
                if (r != d + uint32_t(len)) break;
                if ((r & 4095u) == 0 && PageSkipped(a, r)) break;
                ++len;
            }
            if (len >= 8) {
                uint64_t n = len & ~uint64_t(7);
                EightRows(a, d, n);
                ClearMarks(a, d, n);
                t_paths.eight_rows += n;
                done += int64_t(n);
                i += n;
                continue;
            }
        }
        if (skipped) {
            uint32_t page = d >> 12;
            if (a->row_list) {
                do ++i;
                while (i < a->count && (a->row_list[i] >> 12) == page);
            } else {
                uint64_t left = ((uint64_t(page) + 1) << 12) - d;
                i += left < a->count - i ? left : a->count - i;
            }
            continue;
        }
        OneRow(a, d);
        ClearMarks(a, d, 1);
        ++t_paths.one_row;
        ++done;
        ++i;
    }
    return done;
}

DoDBRecomposePaths dodb_recompose_last_paths(void) { return t_paths; }

void dodb_kernel_distance_sq(float* out, const float* const* xyz, const float* point, uint64_t n) {
    const float *x = xyz[0], *y = xyz[1], *z = xyz[2];
    uint64_t i = 0;
    if (g_dodb_cpu.avx512) {
        Distance16(out, x, y, z, point, n);
        i = n & ~uint64_t(15);
    } else if (g_dodb_cpu.avx2) {
        Distance8(out, x, y, z, point, n);
        return;
    }
    for (; i < n; ++i) out[i] = DistanceRow(x[i], y[i], z[i], point);
}

}  // extern "C"
