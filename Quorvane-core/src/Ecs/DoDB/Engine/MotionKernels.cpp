#include "Ecs/DoDB/Engine/MotionKernels.h"

// GCC 12 warns inside its own AVX-512 headers (_mm512_undefined_ps); nothing of ours.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "Ecs/DoDB/DoDbCore.h"

#define QV_AVX2 __attribute__((target("avx2,fma")))
#define QV_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma")))
#define QV_F16C __attribute__((target("avx2,fma,f16c")))
#define QV_F16C512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma,f16c")))

namespace {

// ---------------------------------------------------------------------------------------
// One row of each formula; the vector bodies mirror these operation by operation.

inline bool Unmasked(const float* m, uint64_t i) { return !m || !(m[i] <= 0.0f); }

inline void GravityRow(float* const* xyz, const float* s, const float* m, const float* v, uint64_t i) {
    if (!Unmasked(m, i)) return;
    float si = s[i];
    for (int l = 0; l < 3; ++l) {
        float p = v[l] * si;
        xyz[l][i] = xyz[l][i] + p;
    }
}

inline void DampingRow(float* const* xyz, const float* d, const float* m, float dt, uint64_t i) {
    if (!Unmasked(m, i)) return;
    float di = d[i] > 0.0f ? d[i] : 0.0f;
    float p = di * dt;
    float f = 1.0f - p;
    for (int l = 0; l < 3; ++l) xyz[l][i] = f > 0.0f ? xyz[l][i] * f : 0.0f;
}

struct Quat {
    float x, y, z, w;
};

inline Quat RotateRow(float qx, float qy, float qz, float qw, float ax, float ay, float az, float h) {
    float d = ax * qx;
    d = d + ay * qy;
    d = d + az * qz;
    float ex = qw * ax + (ay * qz - az * qy);
    float ey = qw * ay + (az * qx - ax * qz);
    float ez = qw * az + (ax * qy - ay * qx);
    qx = qx + ex * h;
    qy = qy + ey * h;
    qz = qz + ez * h;
    qw = qw - d * h;
    float s = qx * qx + qy * qy;
    s = s + qz * qz;
    s = s + qw * qw;
    if (s > 0.0f) {
        float r = 1.0f / std::sqrt(s);
        qx = qx * r;
        qy = qy * r;
        qz = qz * r;
        qw = qw * r;
    }
    return {qx, qy, qz, qw};
}

inline void RotateStore(float* const* q, const float* const* a, float h, uint64_t i) {
    Quat r = RotateRow(q[0][i], q[1][i], q[2][i], q[3][i], a[0][i], a[1][i], a[2][i], h);
    q[0][i] = r.x;
    q[1][i] = r.y;
    q[2][i] = r.z;
    q[3][i] = r.w;
}

inline void SetBits8(uint64_t* bitmap, uint64_t bit, uint32_t mask8) {
    if (!mask8) return;
    uint64_t w = bit >> 6;
    unsigned sh = unsigned(bit & 63);
    bitmap[w] |= uint64_t(mask8) << sh;
    if (sh > 56) bitmap[w + 1] |= uint64_t(mask8) >> (64 - sh);
}

inline void SetBit(uint64_t* bitmap, uint64_t bit) { bitmap[bit >> 6] |= uint64_t(1) << (bit & 63); }

// Ordered not-equal: a NaN component is not "moving" in the one-row form.
inline bool Moving(float v) { return v < 0.0f || v > 0.0f; }

// ---------------------------------------------------------------------------------------
// AVX2 bodies (8 lanes)

QV_AVX2 __m256 Unmasked8(const float* m, uint64_t i) {
    if (!m) return _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    return _mm256_cmp_ps(_mm256_loadu_ps(m + i), _mm256_setzero_ps(), _CMP_NLE_UQ);
}

QV_AVX2 void Gravity8(float* const* xyz, const float* s, const float* m, const float* v, uint64_t blocks) {
    const __m256 vx = _mm256_set1_ps(v[0]), vy = _mm256_set1_ps(v[1]), vz = _mm256_set1_ps(v[2]);
    for (uint64_t i = 0; i < blocks; i += 8) {
        __m256 keep = Unmasked8(m, i);
        __m256 si = _mm256_loadu_ps(s + i);
        const __m256 vv[3] = {vx, vy, vz};
        for (int l = 0; l < 3; ++l) {
            __m256 x = _mm256_loadu_ps(xyz[l] + i);
            __m256 n = _mm256_add_ps(x, _mm256_mul_ps(vv[l], si));
            _mm256_storeu_ps(xyz[l] + i, _mm256_blendv_ps(x, n, keep));
        }
    }
}

// The unscaled form: x + v, the same addition as the scalar rows.
QV_AVX2 void GravityUniform8(float* const* xyz, const float* m, const float* v, uint64_t blocks) {
    const __m256 vv[3] = {_mm256_set1_ps(v[0]), _mm256_set1_ps(v[1]), _mm256_set1_ps(v[2])};
    for (uint64_t i = 0; i < blocks; i += 8) {
        __m256 keep = Unmasked8(m, i);
        for (int l = 0; l < 3; ++l) {
            __m256 x = _mm256_loadu_ps(xyz[l] + i);
            _mm256_storeu_ps(xyz[l] + i, _mm256_blendv_ps(x, _mm256_add_ps(x, vv[l]), keep));
        }
    }
}

QV_AVX2 void Damping8(float* const* xyz, const float* d, const float* m, float dt, uint64_t blocks) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), vdt = _mm256_set1_ps(dt);
    for (uint64_t i = 0; i < blocks; i += 8) {
        __m256 keep = Unmasked8(m, i);
        // max(d, +0) gives +0 for NaN and -0 (the second operand wins those cases)
        __m256 di = _mm256_max_ps(_mm256_loadu_ps(d + i), zero);
        __m256 f = _mm256_sub_ps(one, _mm256_mul_ps(di, vdt));
        __m256 pos = _mm256_cmp_ps(f, zero, _CMP_GT_OQ);
        for (int l = 0; l < 3; ++l) {
            __m256 x = _mm256_loadu_ps(xyz[l] + i);
            __m256 n = _mm256_and_ps(pos, _mm256_mul_ps(x, f));
            _mm256_storeu_ps(xyz[l] + i, _mm256_blendv_ps(x, n, keep));
        }
    }
}

QV_AVX2 void AddConst8(float* x, float c, uint64_t n) {
    const __m256 vc = _mm256_set1_ps(c);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, _mm256_add_ps(_mm256_loadu_ps(x + i), vc));
    for (; i < n; ++i) x[i] = x[i] + c;
}

QV_AVX2 void MulConst8(float* x, float c, uint64_t n) {
    const __m256 vc = _mm256_set1_ps(c);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), vc));
    for (; i < n; ++i) x[i] = x[i] * c;
}

QV_AVX2 void Move2D8(float* p, const float* v, float dt, uint64_t n) {
    const __m256 vdt = _mm256_set1_ps(dt);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(p + i, _mm256_fmadd_ps(_mm256_loadu_ps(v + i), vdt, _mm256_loadu_ps(p + i)));
    for (; i < n; ++i) p[i] = std::fmaf(v[i], dt, p[i]);
}

QV_AVX2 void Translate8(float* lo, float* hi, const float* v, float dt, uint64_t n) {
    const __m256 vdt = _mm256_set1_ps(dt);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 t = _mm256_mul_ps(_mm256_loadu_ps(v + i), vdt);
        _mm256_storeu_ps(lo + i, _mm256_add_ps(_mm256_loadu_ps(lo + i), t));
        _mm256_storeu_ps(hi + i, _mm256_add_ps(_mm256_loadu_ps(hi + i), t));
    }
    for (; i < n; ++i) {
        float t = v[i] * dt;
        lo[i] = lo[i] + t;
        hi[i] = hi[i] + t;
    }
}

QV_AVX2 void Move3D8(const dodb_move_params& p) {
    const __m256 vdt = _mm256_set1_ps(p.dt), zero = _mm256_setzero_ps();
    uint64_t i = 0, n = p.count;
    for (; i + 8 <= n; i += 8) {
        __m256 vx = _mm256_loadu_ps(p.vx + i), vy = _mm256_loadu_ps(p.vy + i), vz = _mm256_loadu_ps(p.vz + i);
        _mm256_storeu_ps(p.px + i, _mm256_fmadd_ps(vx, vdt, _mm256_loadu_ps(p.px + i)));
        _mm256_storeu_ps(p.py + i, _mm256_fmadd_ps(vy, vdt, _mm256_loadu_ps(p.py + i)));
        _mm256_storeu_ps(p.pz + i, _mm256_fmadd_ps(vz, vdt, _mm256_loadu_ps(p.pz + i)));
        if (p.dirty) {
            __m256 still = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(vx, zero, _CMP_EQ_OQ), _mm256_cmp_ps(vy, zero, _CMP_EQ_OQ)),
                                         _mm256_cmp_ps(vz, zero, _CMP_EQ_OQ));
            uint32_t moving = uint32_t(~_mm256_movemask_ps(still)) & 0xFFu;
            SetBits8(p.dirty, p.first + i, moving);
        }
    }
    for (; i < n; ++i) {
        float vx = p.vx[i], vy = p.vy[i], vz = p.vz[i];
        p.px[i] = std::fmaf(vx, p.dt, p.px[i]);
        p.py[i] = std::fmaf(vy, p.dt, p.py[i]);
        p.pz[i] = std::fmaf(vz, p.dt, p.pz[i]);
        if (p.dirty && (Moving(vx) || Moving(vy) || Moving(vz))) SetBit(p.dirty, p.first + i);
    }
}

// The rotation of eight rows; `active` selects the rows that are stored.
struct Q8 {
    __m256 x, y, z, w;
};

// Inlined into its callers: a struct of vectors is not passed between functions.
QV_AVX2 inline __attribute__((always_inline)) Q8 Rotate8(Q8 q, __m256 ax, __m256 ay, __m256 az, __m256 h) {
    __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ax, q.x), _mm256_mul_ps(ay, q.y)), _mm256_mul_ps(az, q.z));
    __m256 ex = _mm256_add_ps(_mm256_mul_ps(q.w, ax), _mm256_sub_ps(_mm256_mul_ps(ay, q.z), _mm256_mul_ps(az, q.y)));
    __m256 ey = _mm256_add_ps(_mm256_mul_ps(q.w, ay), _mm256_sub_ps(_mm256_mul_ps(az, q.x), _mm256_mul_ps(ax, q.z)));
    __m256 ez = _mm256_add_ps(_mm256_mul_ps(q.w, az), _mm256_sub_ps(_mm256_mul_ps(ax, q.y), _mm256_mul_ps(ay, q.x)));
    q.x = _mm256_add_ps(q.x, _mm256_mul_ps(ex, h));
    q.y = _mm256_add_ps(q.y, _mm256_mul_ps(ey, h));
    q.z = _mm256_add_ps(q.z, _mm256_mul_ps(ez, h));
    q.w = _mm256_sub_ps(q.w, _mm256_mul_ps(d, h));
    __m256 s = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(q.x, q.x), _mm256_mul_ps(q.y, q.y)),
                                           _mm256_mul_ps(q.z, q.z)),
                             _mm256_mul_ps(q.w, q.w));
    __m256 ok = _mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_GT_OQ);
    __m256 r = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_sqrt_ps(s));
    q.x = _mm256_blendv_ps(q.x, _mm256_mul_ps(q.x, r), ok);
    q.y = _mm256_blendv_ps(q.y, _mm256_mul_ps(q.y, r), ok);
    q.z = _mm256_blendv_ps(q.z, _mm256_mul_ps(q.z, r), ok);
    q.w = _mm256_blendv_ps(q.w, _mm256_mul_ps(q.w, r), ok);
    return q;
}

QV_AVX2 void RotateBlocks8(float* const* q, const float* const* a, float h, uint64_t blocks) {
    const __m256 vh = _mm256_set1_ps(h);
    for (uint64_t i = 0; i < blocks; i += 8) {
        Q8 in{_mm256_loadu_ps(q[0] + i), _mm256_loadu_ps(q[1] + i), _mm256_loadu_ps(q[2] + i), _mm256_loadu_ps(q[3] + i)};
        Q8 out = Rotate8(in, _mm256_loadu_ps(a[0] + i), _mm256_loadu_ps(a[1] + i), _mm256_loadu_ps(a[2] + i), vh);
        _mm256_storeu_ps(q[0] + i, out.x);
        _mm256_storeu_ps(q[1] + i, out.y);
        _mm256_storeu_ps(q[2] + i, out.z);
        _mm256_storeu_ps(q[3] + i, out.w);
    }
}

QV_F16C uint64_t RotateHalf8(float* const* q, const uint16_t* const* a, float h, uint64_t n, uint64_t* dirty,
                             uint64_t first) {
    const __m256 vh = _mm256_set1_ps(h);
    const __m128i magnitude = _mm_set1_epi16(0x7FFF);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i hx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a[0] + i));
        __m128i hy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a[1] + i));
        __m128i hz = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a[2] + i));
        __m128i any = _mm_and_si128(_mm_or_si128(_mm_or_si128(hx, hy), hz), magnitude);
        __m128i zero16 = _mm_cmpeq_epi16(any, _mm_setzero_si128());
        __m256 still = _mm256_castsi256_ps(_mm256_cvtepi16_epi32(zero16));
        uint32_t activeBits = uint32_t(~_mm256_movemask_ps(still)) & 0xFFu;
        if (!activeBits) continue;
        Q8 in{_mm256_loadu_ps(q[0] + i), _mm256_loadu_ps(q[1] + i), _mm256_loadu_ps(q[2] + i), _mm256_loadu_ps(q[3] + i)};
        Q8 out = Rotate8(in, _mm256_cvtph_ps(hx), _mm256_cvtph_ps(hy), _mm256_cvtph_ps(hz), vh);
        _mm256_storeu_ps(q[0] + i, _mm256_blendv_ps(out.x, in.x, still));
        _mm256_storeu_ps(q[1] + i, _mm256_blendv_ps(out.y, in.y, still));
        _mm256_storeu_ps(q[2] + i, _mm256_blendv_ps(out.z, in.z, still));
        _mm256_storeu_ps(q[3] + i, _mm256_blendv_ps(out.w, in.w, still));
        if (dirty) SetBits8(dirty, first + i, activeBits);
    }
    return i;
}

// ---------------------------------------------------------------------------------------
// AVX-512 bodies (16 lanes), used where a kernel offers them

QV_AVX512 void AddConst16(float* x, float c, uint64_t n) {
    const __m512 vc = _mm512_set1_ps(c);
    uint64_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(x + i, _mm512_add_ps(_mm512_loadu_ps(x + i), vc));
    AddConst8(x + i, c, n - i);
}

QV_AVX512 void MulConst16(float* x, float c, uint64_t n) {
    const __m512 vc = _mm512_set1_ps(c);
    uint64_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(x + i, _mm512_mul_ps(_mm512_loadu_ps(x + i), vc));
    MulConst8(x + i, c, n - i);
}

QV_AVX512 void Move2D16(float* p, const float* v, float dt, uint64_t n) {
    const __m512 vdt = _mm512_set1_ps(dt);
    uint64_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(p + i, _mm512_fmadd_ps(_mm512_loadu_ps(v + i), vdt, _mm512_loadu_ps(p + i)));
    Move2D8(p + i, v + i, dt, n - i);
}

QV_AVX512 void Translate16(float* lo, float* hi, const float* v, float dt, uint64_t n) {
    const __m512 vdt = _mm512_set1_ps(dt);
    uint64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m512 t = _mm512_mul_ps(_mm512_loadu_ps(v + i), vdt);
        _mm512_storeu_ps(lo + i, _mm512_add_ps(_mm512_loadu_ps(lo + i), t));
        _mm512_storeu_ps(hi + i, _mm512_add_ps(_mm512_loadu_ps(hi + i), t));
    }
    Translate8(lo + i, hi + i, v + i, dt, n - i);
}

QV_AVX512 void RotateBlocks16(float* const* q, const float* const* a, float h, uint64_t blocks) {
    const __m512 vh = _mm512_set1_ps(h), one = _mm512_set1_ps(1.0f);
    for (uint64_t i = 0; i < blocks; i += 16) {
        __m512 qx = _mm512_loadu_ps(q[0] + i), qy = _mm512_loadu_ps(q[1] + i), qz = _mm512_loadu_ps(q[2] + i),
               qw = _mm512_loadu_ps(q[3] + i);
        __m512 ax = _mm512_loadu_ps(a[0] + i), ay = _mm512_loadu_ps(a[1] + i), az = _mm512_loadu_ps(a[2] + i);
        __m512 d = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(ax, qx), _mm512_mul_ps(ay, qy)), _mm512_mul_ps(az, qz));
        __m512 ex = _mm512_add_ps(_mm512_mul_ps(qw, ax), _mm512_sub_ps(_mm512_mul_ps(ay, qz), _mm512_mul_ps(az, qy)));
        __m512 ey = _mm512_add_ps(_mm512_mul_ps(qw, ay), _mm512_sub_ps(_mm512_mul_ps(az, qx), _mm512_mul_ps(ax, qz)));
        __m512 ez = _mm512_add_ps(_mm512_mul_ps(qw, az), _mm512_sub_ps(_mm512_mul_ps(ax, qy), _mm512_mul_ps(ay, qx)));
        qx = _mm512_add_ps(qx, _mm512_mul_ps(ex, vh));
        qy = _mm512_add_ps(qy, _mm512_mul_ps(ey, vh));
        qz = _mm512_add_ps(qz, _mm512_mul_ps(ez, vh));
        qw = _mm512_sub_ps(qw, _mm512_mul_ps(d, vh));
        __m512 s = _mm512_add_ps(
            _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(qx, qx), _mm512_mul_ps(qy, qy)), _mm512_mul_ps(qz, qz)),
            _mm512_mul_ps(qw, qw));
        __mmask16 ok = _mm512_cmp_ps_mask(s, _mm512_setzero_ps(), _CMP_GT_OQ);
        __m512 r = _mm512_div_ps(one, _mm512_sqrt_ps(s));
        _mm512_storeu_ps(q[0] + i, _mm512_mask_mul_ps(qx, ok, qx, r));
        _mm512_storeu_ps(q[1] + i, _mm512_mask_mul_ps(qy, ok, qy, r));
        _mm512_storeu_ps(q[2] + i, _mm512_mask_mul_ps(qz, ok, qz, r));
        _mm512_storeu_ps(q[3] + i, _mm512_mask_mul_ps(qw, ok, qw, r));
    }
}

bool Avx2() { return g_dodb_cpu.avx2 != 0; }
bool Avx512() { return g_dodb_cpu.avx512 != 0 && g_dodb_cpu.avx2 != 0; }

}  // namespace

extern "C" {

void dodb_kernel_apply_gravity_scaled(float* const* xyz, const float* s, const float* m, const float* v3, uint64_t n) {
    uint64_t blocks = n & ~uint64_t(7);
    if (Avx2()) {
        Gravity8(xyz, s, m, v3, blocks);
        return;
    }
    for (uint64_t i = 0; i < blocks; ++i) GravityRow(xyz, s, m, v3, i);
}

void dodb_kernel_apply_damping(float* const* xyz, const float* d, const float* m, const float* dt, uint64_t n) {
    uint64_t blocks = n & ~uint64_t(7);
    if (Avx2()) {
        Damping8(xyz, d, m, *dt, blocks);
        return;
    }
    for (uint64_t i = 0; i < blocks; ++i) DampingRow(xyz, d, m, *dt, i);
}

void dodb_kernel_add_constant(float* x, float c, uint64_t n) {
    if (Avx512()) return AddConst16(x, c, n);
    if (Avx2()) return AddConst8(x, c, n);
    for (uint64_t i = 0; i < n; ++i) x[i] = x[i] + c;
}

void dodb_kernel_mul_constant(float* x, float c, uint64_t n) {
    if (Avx512()) return MulConst16(x, c, n);
    if (Avx2()) return MulConst8(x, c, n);
    for (uint64_t i = 0; i < n; ++i) x[i] = x[i] * c;
}

void dodb_kernel_move_by_velocity_2d(float* p, const float* v, float dt, uint64_t n) {
    if (Avx512()) return Move2D16(p, v, dt, n);
    if (Avx2()) return Move2D8(p, v, dt, n);
    for (uint64_t i = 0; i < n; ++i) p[i] = std::fmaf(v[i], dt, p[i]);
}

void dodb_kernel_translate_interval(float* lo, float* hi, const float* v, float dt, uint64_t n) {
    if (Avx512()) return Translate16(lo, hi, v, dt, n);
    if (Avx2()) return Translate8(lo, hi, v, dt, n);
    for (uint64_t i = 0; i < n; ++i) {
        float t = v[i] * dt;
        lo[i] = lo[i] + t;
        hi[i] = hi[i] + t;
    }
}

void dodb_kernel_move_by_velocity(const dodb_move_params* p) {
    if (!p || p->count == 0 || !p->px || !p->py || !p->pz || !p->vx || !p->vy || !p->vz) return;
    if (Avx2()) return Move3D8(*p);
    // One row at a time, with the block rule of the vector path for whole blocks of
    // eight, so that marking does not depend on the path.
    uint64_t blocks = p->count & ~uint64_t(7);
    for (uint64_t i = 0; i < p->count; ++i) {
        float vx = p->vx[i], vy = p->vy[i], vz = p->vz[i];
        p->px[i] = std::fmaf(vx, p->dt, p->px[i]);
        p->py[i] = std::fmaf(vy, p->dt, p->py[i]);
        p->pz[i] = std::fmaf(vz, p->dt, p->pz[i]);
        if (!p->dirty) continue;
        bool moving = i < blocks ? !(vx == 0.0f && vy == 0.0f && vz == 0.0f) : (Moving(vx) || Moving(vy) || Moving(vz));
        if (moving) SetBit(p->dirty, p->first + i);
    }
}

void dodb_kernel_rotate_by_angular_velocity(float* const* q4, const float* const* a3, float h, uint64_t n) {
    uint64_t blocks = n & ~uint64_t(7);
    if (Avx2()) return RotateBlocks8(q4, a3, h, blocks);
    for (uint64_t i = 0; i < blocks; ++i) RotateStore(q4, a3, h, i);
}

void dodb_kernel_rotate_by_angular_velocity_16(float* const* q4, const float* const* a3, float h, uint64_t n) {
    uint64_t blocks = n & ~uint64_t(15);
    if (Avx512()) return RotateBlocks16(q4, a3, h, blocks);
    if (Avx2()) return RotateBlocks8(q4, a3, h, blocks);
    for (uint64_t i = 0; i < blocks; ++i) RotateStore(q4, a3, h, i);
}

// ---------------------------------------------------------------------------------------
// Entry points

int64_t dodb_apply_gravity_uniform(const float* g, uint64_t n, const float* mask, float* const* xyz, float dt) {
    if (!g || !xyz || !xyz[0] || !xyz[1] || !xyz[2]) return -9;
    if (n == 0 || !(dt > 0.0f)) return 0;
    const float v[3] = {g[0] * dt, g[1] * dt, g[2] * dt};
    if (!mask) {
        for (int l = 0; l < 3; ++l) dodb_kernel_add_constant(xyz[l], v[l], n);
        return 0;
    }
    uint64_t i = 0;
    if (Avx2() && n >= 8) {
        i = n & ~uint64_t(7);
        GravityUniform8(xyz, mask, v, i);
    }
    for (; i + 4 <= n; i += 4)
        for (uint64_t k = i; k < i + 4; ++k)
            if (Unmasked(mask, k))
                for (int l = 0; l < 3; ++l) xyz[l][k] = xyz[l][k] + v[l];
    for (; i < n; ++i)
        if (Unmasked(mask, i))
            for (int l = 0; l < 3; ++l) xyz[l][i] = xyz[l][i] + v[l];
    return 0;
}

int64_t dodb_apply_gravity(const float* g, uint64_t n, const float* mask, float* const* xyz, float dt,
                           const float* scale) {
    if (!g || !xyz || !xyz[0] || !xyz[1] || !xyz[2]) return -9;
    if (n == 0 || !(dt > 0.0f)) return 0;
    if (!scale) return dodb_apply_gravity_uniform(g, n, mask, xyz, dt);
    const float v[3] = {g[0] * dt, g[1] * dt, g[2] * dt};
    uint64_t done = 0;
    if (Avx2() && n >= 8) {
        done = n & ~uint64_t(7);
        dodb_kernel_apply_gravity_scaled(xyz, scale, mask, v, done);
    }
    for (uint64_t i = done; i < n; ++i) GravityRow(xyz, scale, mask, v, i);
    return 0;
}

int64_t dodb_apply_damping_uniform(float damping, uint64_t n, const float* mask, float* const* xyz, float dt) {
    if (!xyz || !xyz[0] || !xyz[1] || !xyz[2]) return -9;
    if (n == 0 || !(dt > 0.0f) || !(damping > 0.0f)) return 0;
    float f = 1.0f - damping * dt;
    if (!(f > 0.0f)) f = 0.0f;
    if (!mask) {
        for (int l = 0; l < 3; ++l) dodb_kernel_mul_constant(xyz[l], f, n);
        return 0;
    }
    for (uint64_t i = 0; i < n; ++i)
        if (Unmasked(mask, i))
            for (int l = 0; l < 3; ++l) xyz[l][i] = xyz[l][i] * f;
    return 0;
}

int64_t dodb_apply_damping_scaled(uint64_t n, const float* mask, float* const* xyz, float dt, const float* perRow) {
    if (!xyz || !xyz[0] || !xyz[1] || !xyz[2] || !perRow) return -9;
    if (n == 0 || !(dt > 0.0f)) return 0;
    uint64_t done = 0;
    if (Avx2() && n >= 8) {
        done = n & ~uint64_t(7);
        dodb_kernel_apply_damping(xyz, perRow, mask, &dt, done);
    }
    for (uint64_t i = done; i < n; ++i) DampingRow(xyz, perRow, mask, dt, i);
    return 0;
}

int64_t dodb_apply_damping(float damping, uint64_t n, const float* mask, float* const* xyz, float dt,
                           const float* perRow) {
    if (!perRow) return dodb_apply_damping_uniform(damping, n, mask, xyz, dt);
    return dodb_apply_damping_scaled(n, mask, xyz, dt, perRow);
}

int64_t dodb_rotate_by_angular_velocity(float* const* q4, const float* const* a3, float dt, uint64_t n) {
    if (!q4 || !a3 || !q4[0] || !q4[1] || !q4[2] || !q4[3] || !a3[0] || !a3[1] || !a3[2]) return -9;
    if (n == 0) return 0;
    float h = dt * 0.5f;
    uint64_t done = 0;
    if (Avx512() && n > 15) {
        done = n & ~uint64_t(15);
        dodb_kernel_rotate_by_angular_velocity_16(q4, a3, h, done);
    } else if (Avx2() && n > 7) {
        done = n & ~uint64_t(7);
        dodb_kernel_rotate_by_angular_velocity(q4, a3, h, done);
    }
    for (uint64_t i = done; i < n; ++i) RotateStore(q4, a3, h, i);
    return 0;
}

int64_t dodb_rotate_by_angular_velocity_half(float* qx, float* qy, float* qz, float* qw, const uint16_t* ax,
                                             const uint16_t* ay, const uint16_t* az, float dt, uint64_t n,
                                             uint64_t* dirty, uint64_t first) {
    if (!qx || !qy || !qz || !qw || !ax || !ay || !az) return -9;
    if (n == 0) return 0;
    float h = dt * 0.5f;
    float* const q[4] = {qx, qy, qz, qw};
    const uint16_t* const a[3] = {ax, ay, az};
    uint64_t i = 0;
    if (Avx2() && g_dodb_cpu.f16c) i = RotateHalf8(q, a, h, n, dirty, first);
    for (; i < n; ++i) {
        if (((ax[i] | ay[i] | az[i]) & 0x7FFFu) == 0) continue;
        Quat r = RotateRow(qx[i], qy[i], qz[i], qw[i], dodb_half_to_float(ax[i]), dodb_half_to_float(ay[i]),
                           dodb_half_to_float(az[i]), h);
        qx[i] = r.x;
        qy[i] = r.y;
        qz[i] = r.z;
        qw[i] = r.w;
        if (dirty) SetBit(dirty, first + i);
    }
    return 0;
}

int64_t dodb_rotate_by_angvel(float* const* q4, const float* const* a3, float dt, uint64_t n) {
    return dodb_rotate_by_angular_velocity(q4, a3, dt, n);
}

int64_t dodb_rotate_by_angvel_f16(float* qx, float* qy, float* qz, float* qw, const uint16_t* ax, const uint16_t* ay,
                                  const uint16_t* az, float dt, uint64_t n, uint64_t* dirty, uint64_t first) {
    return dodb_rotate_by_angular_velocity_half(qx, qy, qz, qw, ax, ay, az, dt, n, dirty, first);
}

int64_t dodb_add_scaled_vec3(const float* g, uint64_t n, const float* mask, float* const* xyz, float s,
                             const float* scale) {
    return dodb_apply_gravity(g, n, mask, xyz, s, scale);
}

int64_t dodb_add_vec3(const float* g, uint64_t n, const float* mask, float* const* xyz, float s) {
    return dodb_apply_gravity_uniform(g, n, mask, xyz, s);
}

int64_t dodb_apply_damping_per_row(uint64_t n, const float* mask, float* const* xyz, float dt, const float* perRow) {
    return dodb_apply_damping_scaled(n, mask, xyz, dt, perRow);
}

}  // extern "C"
