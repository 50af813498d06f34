/*
 * Computes vector, quaternion and matrix results for n rows, choosing the instruction set at run
 * time from g_dodb_cpu. Vector and quaternion routines read each component from its own array;
 * their shared formulas are written against a small set of operations that the namespaces one,
 * eight and sixteen each define under the same names. ScalarTail and MaskedTail then walk the rows
 * in blocks and finish the remainder. Matrix routines use packed 16-float matrices and have a
 * scalar and an AVX2 form with matching operation order. The extern "C" functions at the end are
 * the entry points and do no checking of pointers.
 */
#include "Ecs/DoDB/Engine/VectorKernels.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"

// The row formulas are written once (VectorKernelRows.inc) and compiled three times: one
// row at a time, 8 lanes and 16 lanes. The vector copies are compiled for their
// instruction sets only, so the rest of the file runs on any processor.

namespace Oskeldar::Quorvane::DoDB::VectorKernelLanes {

namespace one {
using V = float;
// A single row is never partial, so this mask is empty and the masked load and store ignore it. It
// exists so that the shared formulas compile at this width.
struct Mask {};
inline V Set(float v) { return v; }
inline V Ld(const float* p) { return *p; }
inline V LdM(const float* p, Mask) { return *p; }
inline void St(float* p, V v) { *p = v; }
inline void StM(float* p, Mask, V v) { *p = v; }
inline Mask TailMask(uint64_t) { return {}; }
inline V Add(V a, V b) { return a + b; }
inline V Sub(V a, V b) { return a - b; }
inline V Mul(V a, V b) { return a * b; }
inline V Div(V a, V b) { return a / b; }
inline V Sqrt(V a) { return std::sqrt(a); }
// Rounds once, as the fused vector instructions do. Writing a * b + c could round twice and give a
// different last bit from the wider lanes.
inline V Fma(V a, V b, V c) { return std::fma(a, b, c); }
inline V Fnma(V a, V b, V c) { return std::fma(-a, b, c); }
inline V Abs(V a) { return std::fabs(a); }
// Returns b when either operand is NaN or when the two compare equal, which is also the rule of
// the vector minimum instructions. Swapping the operands would change those cases.
inline V Min(V a, V b) { return a < b ? a : b; }
// The comparison is strict, so d equal to -0.0 or NaN leaves b unchanged; the vector forms use an
// ordered less-than to get the same result.
inline V NegateWhereNegative(V b, V d) { return d < 0.0f ? -b : b; }
inline V SelectGreater(V x, V k, V p, V q) { return x > k ? p : q; }
#include "Ecs/DoDB/Engine/VectorKernelRows.inc"
}  // namespace one

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace eight {
using V = __m256;
using Mask = __m256i;
inline V Set(float v) { return _mm256_set1_ps(v); }
// Unaligned loads and stores are used throughout, so a column needs no 32-byte alignment.
inline V Ld(const float* p) { return _mm256_loadu_ps(p); }
// Masked-off lanes read as zero and their memory is not touched, so a partial block may end at the
// last element of an array.
inline V LdM(const float* p, Mask m) { return _mm256_maskload_ps(p, m); }
inline void St(float* p, V v) { _mm256_storeu_ps(p, v); }
inline void StM(float* p, Mask m, V v) { _mm256_maskstore_ps(p, m, v); }
inline V Add(V a, V b) { return _mm256_add_ps(a, b); }
inline V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
inline V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
inline V Div(V a, V b) { return _mm256_div_ps(a, b); }
inline V Sqrt(V a) { return _mm256_sqrt_ps(a); }
inline V Fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
inline V Fnma(V a, V b, V c) { return _mm256_fnmadd_ps(a, b, c); }
// -0.0f has only the sign bit set, so and-not clears the sign and keeps the other bits.
inline V Abs(V a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
inline V Min(V a, V b) { return _mm256_min_ps(a, b); }
inline V NegateWhereNegative(V b, V d) {
    const V negative = _mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_LT_OQ);
    return _mm256_xor_ps(b, _mm256_and_ps(negative, _mm256_set1_ps(-0.0f)));
}
// The blend takes its second operand where the mask is set, hence q before p. Equal or NaN inputs
// select q, as in the scalar form.
inline V SelectGreater(V x, V k, V p, V q) { return _mm256_blendv_ps(q, p, _mm256_cmp_ps(x, k, _CMP_GT_OQ)); }

// Eight all-ones words then eight zeros: eight words from 8 - r mask the first r lanes.
alignas(32) constexpr int32_t kLaneMask8[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
// For r = 3 the load starts at word 5 and yields three all-ones words followed by five zeros. r
// must stay within 0 to 8, or the load leaves the table.
inline Mask TailMask(uint64_t r) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLaneMask8 + 8 - r)); }
#include "Ecs/DoDB/Engine/VectorKernelRows.inc"
}  // namespace eight
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// GCC 12 takes the placeholder operand of its own 512-bit square root and minimum for an
// uninitialised read.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma")
#endif
namespace sixteen {
using V = __m512;
using Mask = __mmask16;
inline V Set(float v) { return _mm512_set1_ps(v); }
inline V Ld(const float* p) { return _mm512_loadu_ps(p); }
inline V LdM(const float* p, Mask m) { return _mm512_maskz_loadu_ps(m, p); }
inline void St(float* p, V v) { _mm512_storeu_ps(p, v); }
inline void StM(float* p, Mask m, V v) { _mm512_mask_storeu_ps(p, m, v); }
// For r = 5 this gives 31, the low five bits. The shift is done in 32 bits, so r = 16 still yields
// a full mask of 65535.
inline Mask TailMask(uint64_t r) { return static_cast<Mask>((1u << r) - 1u); }
inline V Add(V a, V b) { return _mm512_add_ps(a, b); }
inline V Sub(V a, V b) { return _mm512_sub_ps(a, b); }
inline V Mul(V a, V b) { return _mm512_mul_ps(a, b); }
inline V Div(V a, V b) { return _mm512_div_ps(a, b); }
inline V Sqrt(V a) { return _mm512_sqrt_ps(a); }
inline V Fma(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
inline V Fnma(V a, V b, V c) { return _mm512_fnmadd_ps(a, b, c); }
inline V Abs(V a) { return _mm512_abs_ps(a); }
inline V Min(V a, V b) { return _mm512_min_ps(a, b); }
inline V NegateWhereNegative(V b, V d) {
    const Mask negative = _mm512_cmp_ps_mask(d, _mm512_setzero_ps(), _CMP_LT_OQ);
    // The sign flips only in lanes whose mask bit is set; the others are copied from the first
    // operand, b.
    return _mm512_mask_xor_ps(b, negative, b, _mm512_set1_ps(-0.0f));
}
inline V SelectGreater(V x, V k, V p, V q) { return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(x, k, _CMP_GT_OQ), q, p); }
#include "Ecs/DoDB/Engine/VectorKernelRows.inc"
}  // namespace sixteen
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Which path a routine takes, by DoDB's processor flags.
enum class Path { One, Eight, Sixteen };
inline Path Chosen() {
    // The wider path is tested first, since a processor with both flags would otherwise stop at
    // Eight. The 16-lane path also runs 8-lane blocks, so the avx512 flag has to imply AVX2 and
    // FMA, and the avx2 flag has to imply FMA.
    if (g_dodb_cpu.avx512) return Path::Sixteen;
    if (g_dodb_cpu.avx2) return Path::Eight;
    return Path::One;
}

// Whole 16- or 8-lane blocks, then the rest one row at a time (a 16-lane run may take one
// 8-lane block first).
template <class B16, class B8, class B1>
void ScalarTail(uint64_t n, B16 b16, B8 b8, B1 b1) {
    // With n = 29, the 16-lane path takes rows 0-15 in one block, 16-23 in an 8-lane block and
    // 24-28 singly. The 8-lane path takes three blocks and then five single rows.
    uint64_t i = 0;
    const Path path = Chosen();
    if (path == Path::Sixteen)
        for (; i + 16 <= n; i += 16) b16(i);
    if (path != Path::One)
        for (; i + 8 <= n; i += 8) b8(i);
    for (; i < n; ++i) b1(i);
}

// 16-lane blocks with the rest one row at a time, or 8-lane blocks with one masked block.
template <class B16, class B8, class T8, class B1>
void MaskedTail(uint64_t n, B16 b16, B8 b8, T8 t8, B1 b1) {
    // With n = 29, the 16-lane path does one block and 13 single rows, while the 8-lane path does
    // three blocks and one masked block of 5 rows.
    uint64_t i = 0;
    switch (Chosen()) {
    case Path::Sixteen:
        for (; i + 16 <= n; i += 16) b16(i);
        break;
    case Path::Eight:
        for (; i + 8 <= n; i += 8) b8(i);
        if (i < n) t8(i, n - i);
        // The masked block has finished the rows without advancing i, so leaving by break would
        // compute them a second time in the scalar loop.
        return;
    case Path::One:
        break;
    }
    for (; i < n; ++i) b1(i);
}

}  // namespace Oskeldar::Quorvane::DoDB::VectorKernelLanes

namespace Oskeldar::Quorvane::DoDB::MatrixRows {

// One row per step, scalar: the same roundings as the vector forms below.
namespace one {

// Weights the four rows of m by the components of v and adds them, so row 3 acts as the
// translation. With v = (1, 2, 3, 1) and an identity matrix whose last row is (5, 6, 7, 1), the
// result is (6, 8, 10, 1). out is written while v is still being read, so they must not overlap.
inline void Mat4MulVec4(float* out, const float* m, const float* v) {
    for (int c = 0; c < 4; ++c)
        out[c] = std::fma(v[3], m[12 + c], std::fma(v[2], m[8 + c], std::fma(v[1], m[4 + c], v[0] * m[c])));
}

// Row r of the result is row r of b used as weights over the rows of a, which is the product b
// times a in row-major terms. The inputs are read again after the first store, so out must not
// overlap either one.
inline void Mat4Mul(float* out, const float* a, const float* b) {
    for (int r = 0; r < 4; ++r) {
        const float* br = b + 4 * r;
        for (int c = 0; c < 4; ++c)
            out[4 * r + c] =
                std::fma(br[3], a[12 + c], std::fma(br[2], a[8 + c], std::fma(br[1], a[4 + c], br[0] * a[c])));
    }
}

// The dot-product instruction's order: products rounded, then (p0 + p1) + (p2 + p3).
inline void Mat4MulDp(float* out, const float* a, const float* b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const float* br = b + 4 * r;
            const float p0 = br[0] * a[c], p1 = br[1] * a[4 + c], p2 = br[2] * a[8 + c], p3 = br[3] * a[12 + c];
            // Float addition is not associative, so this grouping has to stay for the result to
            // match the dot-product form.
            out[4 * r + c] = (p0 + p1) + (p2 + p3);
        }
}

// Moves the box centre through the whole matrix and the half-extents through its absolute values;
// without the absolute values a negative entry would shrink or invert the box. For an x range of 0
// to 2 with m[0] = -1, m[12] = 5 and the other x terms zero, the centre goes from 1 to 4, the
// half-extent stays 1 and the result is 3 to 5.
inline void TransformAabb(float lo[3], float hi[3], const float* m, const float mn[3], const float mx[3]) {
    float c[3], e[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = (mn[k] + mx[k]) * 0.5f;
        e[k] = (mx[k] - mn[k]) * 0.5f;
    }
    for (int k = 0; k < 3; ++k) {
        const float cw = ((c[0] * m[k] + c[1] * m[4 + k]) + c[2] * m[8 + k]) + m[12 + k];
        const float ew = (std::fabs(m[k]) * e[0] + std::fabs(m[4 + k]) * e[1]) + std::fabs(m[8 + k]) * e[2];
        lo[k] = cw - ew;
        hi[k] = cw + ew;
    }
}

}  // namespace one

// Scale, rotation (w, x, y, z) and translation to a row-major matrix, one set of roundings
// for both paths.
inline void ComposeTrsRows(float rows[16], float px, float py, float pz, float w, float x, float y, float z, float sx,
                           float sy, float sz) {
    // Expects a unit quaternion, since nothing here normalises it. For w = z = 0.7071, x = y = 0
    // and sx = 3, zz and zw are about 0.5 and sx2 is 6, so the first row comes out as about (0, 3,
    // 0): the x axis turned onto y and scaled.
    const float xx = x * x, yy = y * y, zz = z * z;
    const float xy = x * y, xz = x * z, xw = x * w, yz = y * z, yw = y * w, zw = z * w;
    const float sx2 = sx + sx, sy2 = sy + sy, sz2 = sz + sz;
    // The diagonal term sx * (1 - 2(yy + zz)) is rearranged to sx - (yy + zz) * sx2, so that one
    // fused operation computes it.
    const float r[16] = {std::fma(-(yy + zz), sx2, sx),
                         (xy + zw) * sx2,
                         (xz - yw) * sx2,
                         0.0f,
                         (xy - zw) * sy2,
                         std::fma(-(xx + zz), sy2, sy),
                         (yz + xw) * sy2,
                         0.0f,
                         (xz + yw) * sz2,
                         (yz - xw) * sz2,
                         std::fma(-(xx + yy), sz2, sz),
                         0.0f,
                         px,
                         py,
                         pz,
                         1.0f};
    for (int k = 0; k < 16; ++k) rows[k] = r[k];
}

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace vec {

inline __m128 Row(const float* p) { return _mm_loadu_ps(p); }
// Forms one output row from four broadcast weights, nesting the fused operations in the same order
// as the scalar code. Changing the nesting on one side would let the two paths differ in their
// last bits.
inline __m128 Combine(const float* weights, const float* m) {
    return _mm_fmadd_ps(_mm_set1_ps(weights[3]), Row(m + 12),
                        _mm_fmadd_ps(_mm_set1_ps(weights[2]), Row(m + 8),
                                     _mm_fmadd_ps(_mm_set1_ps(weights[1]), Row(m + 4),
                                                  _mm_mul_ps(_mm_set1_ps(weights[0]), Row(m)))));
}

void Mat4MulVec4(float* out, const float* m, const float* v, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) _mm_storeu_ps(out + 4 * i, Combine(v + 4 * i, m + 16 * i));
}

void Mat4Mul(float* out, const float* a, const float* b, uint64_t n) {
    // The rows of a are loaded again for each r, after earlier rows of out have been stored, so
    // out must not overlap a.
    for (uint64_t i = 0; i < n; ++i)
        for (int r = 0; r < 4; ++r) _mm_storeu_ps(out + 16 * i + 4 * r, Combine(b + 16 * i + 4 * r, a + 16 * i));
}

// Element k of row r of B in the low half and of row r + 1 in the high half.
inline __m256 PairWeight(const float* rows, int k) {
    // The cast leaves the upper half undefined, and the insert then fills it with the weight from
    // the following row.
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(rows[k])), _mm_set1_ps(rows[4 + k]), 1);
}

// Rows r and r + 1 in one 256-bit register, each half as in Mat4Mul.
void Mat4MulWide(float* out, const float* a, const float* b, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        const float* A = a + 16 * i;
        const float* B = b + 16 * i;
        __m256 arow[4];
        // Each row of A is repeated in both halves, so the two output rows differ only through
        // their weights.
        for (int k = 0; k < 4; ++k) arow[k] = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(A + 4 * k));
        // Steps by two because each pass stores eight floats: r = 0 writes rows 0 and 1, r = 2
        // writes rows 2 and 3.
        for (int r = 0; r < 4; r += 2) {
            const __m256 row = _mm256_fmadd_ps(
                PairWeight(B + 4 * r, 3), arow[3],
                _mm256_fmadd_ps(PairWeight(B + 4 * r, 2), arow[2],
                                _mm256_fmadd_ps(PairWeight(B + 4 * r, 1), arow[1],
                                                _mm256_mul_ps(PairWeight(B + 4 * r, 0), arow[0]))));
            _mm256_storeu_ps(out + 16 * i + 4 * r, row);
        }
    }
}

void Mat4MulDp(float* out, const float* a, const float* b, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        const float* A = a + 16 * i;
        __m128 c0 = Row(A), c1 = Row(A + 4), c2 = Row(A + 8), c3 = Row(A + 12);
        // After the transpose, c0 to c3 hold the columns of A, so a dot product with a row of B
        // gives one output element.
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        for (int r = 0; r < 4; ++r) {
            const __m128 br = Row(b + 16 * i + 4 * r);
            // The high half of each constant includes all four products, and the low half names
            // the single lane that receives the sum. The other lanes are zero, so OR can merge the
            // four results into one row.
            const __m128 e = _mm_or_ps(_mm_or_ps(_mm_dp_ps(br, c0, 0xF1), _mm_dp_ps(br, c1, 0xF2)),
                                       _mm_or_ps(_mm_dp_ps(br, c2, 0xF4), _mm_dp_ps(br, c3, 0xF8)));
            _mm_storeu_ps(out + 16 * i + 4 * r, e);
        }
    }
}

void TransformAabb(float* const* lo, float* const* hi, const float* matrices, const float* const* mn,
                   const float* const* mx, uint64_t n) {
    const __m128 half = _mm_set1_ps(0.5f), sign = _mm_set1_ps(-0.0f);
    for (uint64_t i = 0; i < n; ++i) {
        const float* m = matrices + 16 * i;
        const __m128 r0 = Row(m), r1 = Row(m + 4), r2 = Row(m + 8), r3 = Row(m + 12);
        float c[3], e[3];
        for (int k = 0; k < 3; ++k) {
            // The corner components live in separate arrays, so centre and half-extent are
            // computed one scalar at a time, with the same operations as the scalar form.
            c[k] = _mm_cvtss_f32(_mm_mul_ss(_mm_add_ss(_mm_set_ss(mn[k][i]), _mm_set_ss(mx[k][i])), half));
            e[k] = _mm_cvtss_f32(_mm_mul_ss(_mm_sub_ss(_mm_set_ss(mx[k][i]), _mm_set_ss(mn[k][i])), half));
        }
        const __m128 cw = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(c[0]), r0), _mm_mul_ps(_mm_set1_ps(c[1]), r1)),
                       _mm_mul_ps(_mm_set1_ps(c[2]), r2)),
            r3);
        // Clearing the sign bit of each matrix row gives the absolute values that the half-extents
        // need.
        const __m128 ew = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_andnot_ps(sign, r0), _mm_set1_ps(e[0])),
                                                _mm_mul_ps(_mm_andnot_ps(sign, r1), _mm_set1_ps(e[1]))),
                                     _mm_mul_ps(_mm_andnot_ps(sign, r2), _mm_set1_ps(e[2])));
        alignas(16) float l[4], h[4];
        _mm_store_ps(l, _mm_sub_ps(cw, ew));
        _mm_store_ps(h, _mm_add_ps(cw, ew));
        // Only x, y and z are copied out; the fourth lane comes from the last matrix column and
        // has no place in the box.
        for (int k = 0; k < 3; ++k) {
            lo[k][i] = l[k];
            hi[k][i] = h[k];
        }
    }
}

// Streaming stores where the output is 16-byte aligned (plain ones otherwise), the next
// cache line of each input lane prefetched, and a store fence at the end.
void ComposeTrs(float* out, const float* const* p, const float* const* q, const float* const* s, uint64_t n) {
    // One test covers the whole run, because the output advances by 64 bytes per matrix and 16 per
    // row. The streaming store faults on an address that is not 16-byte aligned.
    const bool aligned = (reinterpret_cast<uintptr_t>(out) & 15u) == 0;
    for (uint64_t i = 0; i < n; ++i) {
        if ((i & 15) == 0) {  // once per 64 bytes of each lane
            // Sixteen floats fill 64 bytes, so each prefetch asks for the block after the current
            // one. Near the end it may point past the array, which does no harm because a prefetch
            // is only a hint and does not fault.
            for (int k = 0; k < 4; ++k) _mm_prefetch(reinterpret_cast<const char*>(q[k] + i) + 64, _MM_HINT_T0);
            for (int k = 0; k < 3; ++k) _mm_prefetch(reinterpret_cast<const char*>(p[k] + i) + 64, _MM_HINT_T0);
        }
        alignas(16) float rows[16];
        ComposeTrsRows(rows, p[0][i], p[1][i], p[2][i], q[0][i], q[1][i], q[2][i], q[3][i], s[0][i], s[1][i], s[2][i]);
        float* m = out + 16 * i;
        for (int r = 0; r < 4; ++r) {
            const __m128 row = _mm_load_ps(rows + 4 * r);
            if (aligned) _mm_stream_ps(m + 4 * r, row);
            else _mm_storeu_ps(m + 4 * r, row);
        }
    }
    // Streaming stores are weakly ordered. The fence makes them visible before any store that
    // follows, such as a flag telling another thread that the matrices are ready.
    _mm_sfence();
}

}  // namespace vec
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace Oskeldar::Quorvane::DoDB::MatrixRows

using namespace Oskeldar::Quorvane::DoDB;
namespace L = VectorKernelLanes;
namespace MR = MatrixRows;

// One routine's dispatch: every lane width's block over the same arguments, by the tail
// convention its formula takes.
#define QV_VK_SCALAR_TAIL(Block, ...)                                          \
    L::ScalarTail(                                                             \
        n, [&](uint64_t i) { L::sixteen::Block<false>(__VA_ARGS__, i, 0); }, \
        [&](uint64_t i) { L::eight::Block<false>(__VA_ARGS__, i, 0); },      \
        [&](uint64_t i) { L::one::Block<false>(__VA_ARGS__, i, 0); })
// The true template argument marks a partial block and comes with its row count; full blocks pass
// 0, which they do not need. The name n is taken from the calling function, so a routine using
// these macros must have a parameter called n.
#define QV_VK_MASKED_TAIL(Block, ...)                                                    \
    L::MaskedTail(                                                                       \
        n, [&](uint64_t i) { L::sixteen::Block<false>(__VA_ARGS__, i, 0); },           \
        [&](uint64_t i) { L::eight::Block<false>(__VA_ARGS__, i, 0); },                \
        [&](uint64_t i, uint64_t rows) { L::eight::Block<true>(__VA_ARGS__, i, rows); }, \
        [&](uint64_t i) { L::one::Block<false>(__VA_ARGS__, i, 0); })

extern "C" {

void dodb_kernel_distance_sq_pairs(float* out, const float* const* a, const float* const* b, uint64_t n) {
    QV_VK_MASKED_TAIL(DistanceSqPairsBlock, out, a, b);
}

void dodb_kernel_distance(float* out, const float* const* a, const float* const* b, uint64_t n) {
    QV_VK_MASKED_TAIL(DistanceBlock, out, a, b);
}

void dodb_kernel_dot3(float* out, const float* const* a, const float* const* b, uint64_t n) {
    QV_VK_SCALAR_TAIL(Dot3Block, out, a, b);
}

void dodb_kernel_length3_sq(float* out, const float* x, const float* y, const float* z, uint64_t n) {
    QV_VK_SCALAR_TAIL(Length3SqBlock, out, x, y, z);
}

void dodb_kernel_length3(float* out, const float* x, const float* y, const float* z, uint64_t n) {
    QV_VK_MASKED_TAIL(Length3Block, out, x, y, z);
}

void dodb_kernel_normalize3(float* const* out, const float* const* in, uint64_t n) {
    QV_VK_MASKED_TAIL(Normalize3Block, out, in);
}

void dodb_kernel_cross3(float* const* out, const float* const* a, const float* const* b, uint64_t n) {
    QV_VK_SCALAR_TAIL(Cross3Block, out, a, b);
}

// The single t applies to every row; there is no per-row weight.
void dodb_kernel_lerp3(float* const* out, const float* const* a, const float* const* b, float t, uint64_t n) {
    QV_VK_SCALAR_TAIL(Lerp3Block, out, a, b, t);
}

// Position and velocity are passed as writable lanes and acceleration as read-only ones, with one
// dt shared by the rows.
void dodb_kernel_integrate_euler3(float* const* position, float* const* velocity, const float* const* acceleration,
                                  float dt, uint64_t n) {
    QV_VK_SCALAR_TAIL(IntegrateEuler3Block, position, velocity, acceleration, dt);
}

void dodb_kernel_quat_mul(float* const* out, const float* const* a, const float* const* b, uint64_t n) {
    QV_VK_SCALAR_TAIL(QuatMulBlock, out, a, b);
}

void dodb_kernel_quat_normalize(float* const* out, const float* const* in, uint64_t n) {
    QV_VK_MASKED_TAIL(QuatNormalizeBlock, out, in);
}

void dodb_kernel_quat_rotate3(float* const* out, const float* const* q, const float* const* v, uint64_t n) {
    QV_VK_SCALAR_TAIL(QuatRotate3Block, out, q, v);
}

void dodb_kernel_quat_nlerp(float* const* out, const float* const* a, const float* const* b, float t, uint64_t n) {
    QV_VK_MASKED_TAIL(QuatNlerpBlock, out, a, b, t);
}

#undef QV_VK_SCALAR_TAIL
#undef QV_VK_MASKED_TAIL

// 16-lane blocks, then one 8-lane block when 8 or more rows remain, then a masked block.
void dodb_kernel_quat_slerp(float* const* out, const float* const* a, const float* const* b, float t, uint64_t n) {
    uint64_t i = 0;
    const L::Path path = L::Chosen();
    if (path == L::Path::One) {
        // Returns from this branch so that a processor without AVX2 never reaches the 8-lane
        // masked block at the end.
        for (; i < n; ++i) L::one::QuatSlerpBlock<false>(out, a, b, t, i, 0);
        return;
    }
    if (path == L::Path::Sixteen) {
        for (; i + 16 <= n; i += 16) L::sixteen::QuatSlerpBlock<false>(out, a, b, t, i, 0);
        // A single test is enough, because fewer than 16 rows remain here. With n = 29 the steps
        // are 16 rows, 8 rows and a masked block of 5.
        if (i + 8 <= n) {
            L::eight::QuatSlerpBlock<false>(out, a, b, t, i, 0);
            i += 8;
        }
    } else {
        for (; i + 8 <= n; i += 8) L::eight::QuatSlerpBlock<false>(out, a, b, t, i, 0);
    }
    // Skipped when the count divides evenly, so the masked block is always given 1 to 7 rows.
    if (i < n) L::eight::QuatSlerpBlock<true>(out, a, b, t, i, n - i);
}

void dodb_kernel_compose_trs4x4(float* out, const float* const* position, const float* const* rotation,
                                const float* const* scale, uint64_t n) {
    if (g_dodb_cpu.avx2) return MR::vec::ComposeTrs(out, position, rotation, scale, n);
    // Uses the same ComposeTrsRows as the AVX2 path, so the choice of path affects only how the
    // values are stored. The rotation lanes are ordered w, x, y, z.
    for (uint64_t i = 0; i < n; ++i)
        MR::ComposeTrsRows(out + 16 * i, position[0][i], position[1][i], position[2][i], rotation[0][i], rotation[1][i],
                           rotation[2][i], rotation[3][i], scale[0][i], scale[1][i], scale[2][i]);
}

void dodb_kernel_mat4_mul_vec4(float* out, const float* matrices, const float* vectors, uint64_t n) {
    // The matrix routines have no 16-lane form, so a processor with AVX-512 also uses the AVX2
    // one.
    if (g_dodb_cpu.avx2) return MR::vec::Mat4MulVec4(out, matrices, vectors, n);
    for (uint64_t i = 0; i < n; ++i) MR::one::Mat4MulVec4(out + 4 * i, matrices + 16 * i, vectors + 4 * i);
}

void dodb_kernel_transform_aabb(float* const* out_min, float* const* out_max, const float* matrices,
                                const float* const* in_min, const float* const* in_max, uint64_t n) {
    if (g_dodb_cpu.avx2) return MR::vec::TransformAabb(out_min, out_max, matrices, in_min, in_max, n);
    for (uint64_t i = 0; i < n; ++i) {
        // Both corners are copied before any output of the row is written, so the output lanes may
        // be the input lanes themselves.
        const float mn[3] = {in_min[0][i], in_min[1][i], in_min[2][i]};
        const float mx[3] = {in_max[0][i], in_max[1][i], in_max[2][i]};
        float lo[3], hi[3];
        MR::one::TransformAabb(lo, hi, matrices + 16 * i, mn, mx);
        for (int k = 0; k < 3; ++k) {
            out_min[k][i] = lo[k];
            out_max[k][i] = hi[k];
        }
    }
}

void dodb_kernel_mat4_mul(float* out, const float* a, const float* b, uint64_t n) {
    if (g_dodb_cpu.avx2) return MR::vec::Mat4Mul(out, a, b, n);
    for (uint64_t i = 0; i < n; ++i) MR::one::Mat4Mul(out + 16 * i, a + 16 * i, b + 16 * i);
}

void dodb_kernel_mat4_mul_wide(float* out, const float* a, const float* b, uint64_t n) {
    // Either branch rounds exactly as dodb_kernel_mat4_mul does, so the two routines differ in
    // speed and not in result.
    if (g_dodb_cpu.avx2) return MR::vec::Mat4MulWide(out, a, b, n);
    for (uint64_t i = 0; i < n; ++i) MR::one::Mat4Mul(out + 16 * i, a + 16 * i, b + 16 * i);
}

void dodb_kernel_mat4_mul_dp(float* out, const float* a, const float* b, uint64_t n) {
    if (g_dodb_cpu.avx2) return MR::vec::Mat4MulDp(out, a, b, n);
    // Needs its own scalar form, because falling back to one::Mat4Mul would round in a different
    // order from the dot-product path.
    for (uint64_t i = 0; i < n; ++i) MR::one::Mat4MulDp(out + 16 * i, a + 16 * i, b + 16 * i);
}

}  // extern "C"
