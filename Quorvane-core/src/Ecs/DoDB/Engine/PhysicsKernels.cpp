/*
 * Computes inverse masses and inertias, box separations and contact terms over arrays the caller
 * owns; nothing is kept between calls, and the only shared state read is the CPU flag in
 * g_dodb_cpu. The shape kernels pair a one-row function with an eight-row one and let Columns
 * choose between them. Box pairs go through a gather kernel in groups of eight, with a one-pair
 * loop for the remainder and for large body numbers. Contact work runs in two stages: the geometry
 * call writes the lever arms, and the friction call takes them back as input together with the
 * same context and contact number.
 */
#include "Ecs/DoDB/Engine/PhysicsKernels.h"

// Column kernels of the 2D physics: shape masses and inertias, box-pair separations and
// the per-contact preparation terms. Each vector body repeats its one-row form operation
// by operation (no fused multiply-adds anywhere), which is what keeps the paths equal.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "Ecs/DoDB/DoDbCore.h"

// Enables these instructions for the marked functions alone, so unmarked code in this file does
// not require them. A marked function must run only on a CPU that has them, which is why the entry
// points with two paths ask Avx2() first.
#define QV_AVX2 __attribute__((target("avx2,fma")))

namespace {

bool Avx2() { return g_dodb_cpu.avx2 != 0; }

// Bits of single-precision pi (0x40490FDB) and the capsule's constants.
const float kPi = 3.14159265358979323846f;
// Derived constants are rounded to float once here, and the one-row and eight-row capsule forms
// read the same values.
const float kHalfPi = kPi / 2.0f;
const float kFourThirds = 4.0f / 3.0f;

// ---------------------------------------------------------------------------------------
// One-row forms. "Refused" rows (a non-positive input) give +0.

float MassCircleRow(float d, float r) {
    // Comparisons with NaN are false, so a NaN input passes this test and comes out as NaN unless
    // the other input is refused.
    if (d <= 0.0f || r <= 0.0f) return 0.0f;
    float area = kPi * (r * r);
    return 1.0f / (d * area);
}
// w and h act as half extents, since the area is 4wh. With d = 2, w = 1 and h = 0.5 the area is 2,
// the mass 4 and the result 0.25.
float MassBoxRow(float d, float w, float h) {
    if (d <= 0.0f || w <= 0.0f || h <= 0.0f) return 0.0f;
    float area = (4.0f * w) * h;
    return 1.0f / (d * area);
}
// The area is a full circle for the two round ends plus a 2r by 2h rectangle, so h is half the
// straight part. h = 0 is accepted and leaves just the circle, hence the strict test on h alone.
float MassCapsuleRow(float d, float r, float h) {
    if (d <= 0.0f || r <= 0.0f || h < 0.0f) return 0.0f;
    float area = (kPi * (r * r)) + ((4.0f * r) * h);
    return 1.0f / (d * area);
}
// m is the mass itself, not the inverse that the mass functions return. The result inverts
// m*r*r/2: m = 4 and r = 0.5 give t = 1 and a result of 2.
float InertiaCircleRow(float m, float r) {
    if (m <= 0.0f || r <= 0.0f) return 0.0f;
    float t = r * r;
    t = m * t;
    return 2.0f / t;
}
// Inverts m*(hx*hx + hy*hy)/3, the inertia of a solid box about its centre from half extents. With
// m = 3, hx = 1 and hy = 2, t becomes 15 and the result 0.2.
float InertiaBoxRow(float m, float hx, float hy) {
    if (m <= 0.0f || hx <= 0.0f || hy <= 0.0f) return 0.0f;
    float t = hx * hx + hy * hy;
    t = m * t;
    return 3.0f / t;
}
// j is the second moment of the area about the centre and a the area itself, so the inertia is
// m*j/a and its inverse a/(m*j). For m = r = h = 1, a is about 7.142, j about 10.046 and the
// result about 0.711.
float InertiaCapsuleRow(float m, float r, float h) {
    if (m <= 0.0f || r <= 0.0f || h < 0.0f) return 0.0f;
    float rr = r * r, hh = h * h;
    float a = (kPi * rr) + ((4.0f * r) * h);
    // The four terms are the rectangle's h cubed part, the round ends moved out by h, the mixed r
    // cubed times h part of both, and the circle about its own centre. At h = 0 just the last one
    // remains, which reduces the result to the circle's 2/(m*r*r).
    float j = ((kFourThirds * r) * hh) * h;
    j = j + (kPi * rr) * hh;
    j = j + ((4.0f * rr) * r) * h;
    j = j + (kHalfPi * rr) * rr;
    return a / (m * j);
}

// ---------------------------------------------------------------------------------------
// Eight-row bodies

QV_AVX2 inline __m256 Le0(__m256 v) { return _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LE_OQ); }
// Used for the capsule's h, where zero is a legal value.
QV_AVX2 inline __m256 Lt0(__m256 v) { return _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ); }

QV_AVX2 void MassCircle8(const float* d, const float* r, float* out) {
    __m256 vd = _mm256_loadu_ps(d), vr = _mm256_loadu_ps(r);
    // Each bad lane becomes all ones. The arithmetic below still runs on such lanes and may divide
    // by zero, which does no harm because the mask discards the quotient.
    __m256 bad = _mm256_or_ps(Le0(vd), Le0(vr));
    __m256 area = _mm256_mul_ps(_mm256_set1_ps(kPi), _mm256_mul_ps(vr, vr));
    __m256 v = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(vd, area));
    // andnot keeps v where the mask is clear and yields all-zero bits, that is +0, where it is
    // set.
    _mm256_storeu_ps(out, _mm256_andnot_ps(bad, v));
}
QV_AVX2 void MassBox8(const float* d, const float* w, const float* h, float* out) {
    __m256 vd = _mm256_loadu_ps(d), vw = _mm256_loadu_ps(w), vh = _mm256_loadu_ps(h);
    __m256 bad = _mm256_or_ps(_mm256_or_ps(Le0(vd), Le0(vw)), Le0(vh));
    // Multiplies in the order (4*w)*h, as MassBoxRow does; another grouping could round
    // differently and make results depend on the path taken.
    __m256 area = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(4.0f), vw), vh);
    __m256 v = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(vd, area));
    _mm256_storeu_ps(out, _mm256_andnot_ps(bad, v));
}
QV_AVX2 void MassCapsule8(const float* d, const float* r, const float* h, float* out) {
    __m256 vd = _mm256_loadu_ps(d), vr = _mm256_loadu_ps(r), vh = _mm256_loadu_ps(h);
    // h uses the strict test, so a capsule with h = 0 keeps its value here as in MassCapsuleRow.
    __m256 bad = _mm256_or_ps(_mm256_or_ps(Le0(vd), Le0(vr)), Lt0(vh));
    __m256 area = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kPi), _mm256_mul_ps(vr, vr)),
                                _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(4.0f), vr), vh));
    __m256 v = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(vd, area));
    _mm256_storeu_ps(out, _mm256_andnot_ps(bad, v));
}
QV_AVX2 void InertiaCircle8(const float* m, const float* r, float* out) {
    __m256 vm = _mm256_loadu_ps(m), vr = _mm256_loadu_ps(r);
    __m256 bad = _mm256_or_ps(Le0(vm), Le0(vr));
    __m256 t = _mm256_mul_ps(vm, _mm256_mul_ps(vr, vr));
    _mm256_storeu_ps(out, _mm256_andnot_ps(bad, _mm256_div_ps(_mm256_set1_ps(2.0f), t)));
}
QV_AVX2 void InertiaBox8(const float* m, const float* hx, const float* hy, float* out) {
    __m256 vm = _mm256_loadu_ps(m), vx = _mm256_loadu_ps(hx), vy = _mm256_loadu_ps(hy);
    __m256 bad = _mm256_or_ps(_mm256_or_ps(Le0(vm), Le0(vx)), Le0(vy));
    __m256 t = _mm256_add_ps(_mm256_mul_ps(vx, vx), _mm256_mul_ps(vy, vy));
    t = _mm256_mul_ps(vm, t);
    _mm256_storeu_ps(out, _mm256_andnot_ps(bad, _mm256_div_ps(_mm256_set1_ps(3.0f), t)));
}
QV_AVX2 void InertiaCapsule8(const float* m, const float* r, const float* h, float* out) {
    __m256 vm = _mm256_loadu_ps(m), vr = _mm256_loadu_ps(r), vh = _mm256_loadu_ps(h);
    __m256 bad = _mm256_or_ps(_mm256_or_ps(Le0(vm), Le0(vr)), Lt0(vh));
    __m256 rr = _mm256_mul_ps(vr, vr), hh = _mm256_mul_ps(vh, vh);
    __m256 pi = _mm256_set1_ps(kPi), four = _mm256_set1_ps(4.0f);
    __m256 a = _mm256_add_ps(_mm256_mul_ps(pi, rr), _mm256_mul_ps(_mm256_mul_ps(four, vr), vh));
    // The terms of j are built and added in the same sequence as in InertiaCapsuleRow. Float
    // addition is not associative, so reordering one of the two functions alone can change the
    // last bits.
    __m256 j = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(kFourThirds), vr), hh), vh);
    j = _mm256_add_ps(j, _mm256_mul_ps(_mm256_mul_ps(pi, rr), hh));
    j = _mm256_add_ps(j, _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(four, rr), vr), vh));
    j = _mm256_add_ps(j, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(kHalfPi), rr), rr));
    _mm256_storeu_ps(out, _mm256_andnot_ps(bad, _mm256_div_ps(a, _mm256_mul_ps(vm, j))));
}

// Whole blocks straight from the columns, the rest through zero-filled blocks of eight
// so that no read or write goes past `count`.
template <int Inputs, typename Block, typename Row>
void Columns(const float* const* in, uint32_t count, float* out, Block block, Row row) {
    // Without AVX2 each row is read before its result is written, and the block path also loads
    // its inputs before storing, so out may be the very same array as an input. An array that
    // overlaps out at an offset is a different matter: later rows could read results.
    if (!Avx2()) {
        for (uint32_t i = 0; i < count; ++i) {
            // Callers with two inputs pass an array of two pointers, so in[2] must not be touched;
            // the discarded branch keeps that read from being compiled for them.
            if constexpr (Inputs == 2) out[i] = row(in[0][i], in[1][i], 0.0f);
            else out[i] = row(in[0][i], in[1][i], in[2][i]);
        }
        return;
    }
    uint32_t i = 0;
    // Two-input callers get a null third pointer, which their lambdas ignore. With count = 19 the
    // blocks start at 0 and 8, leaving three rows.
    for (; i + 8 <= count; i += 8) block(in[0] + i, in[1] + i, Inputs == 3 ? in[2] + i : nullptr, out + i);
    uint32_t rest = count - i;
    if (!rest) return;
    // Unused lanes stay zero, so the block refuses them and yields 0 there. Lanes do not influence
    // each other, and the last copy takes just the first `rest` results.
    float pad[3][8] = {}, res[8];
    for (int k = 0; k < Inputs; ++k) std::memcpy(pad[k], in[k] + i, rest * sizeof(float));
    block(pad[0], pad[1], pad[2], res);
    std::memcpy(out + i, res, rest * sizeof(float));
}

// ---------------------------------------------------------------------------------------
// Box-pair separations

struct Box {
    // Centre, half extents, then cosine and sine of the rotation.
    float x, y, hx, hy, c, s;
};

inline Box LoadBox(const float* x, const float* y, const float* hx, const float* hy, const float* c,
                   const float* s, uint32_t i) {
    return {x[i], y[i], hx[i], hy[i], c[i], s[i]};
}

// Half the length of the box's shadow on the axis (ux, uy), which must be a unit vector: each half
// extent is weighted by how far its own axis leans along u. An unrotated box with hx = 2 and hy =
// 1 gives 2 on the axis (1, 0).
inline float Projected(const Box& b, float ux, float uy) {
    return b.hx * std::fabs(b.c * ux + b.s * uy) + b.hy * std::fabs((-b.s) * ux + b.c * uy);
}

// A positive value is a gap along that axis, a negative one an overlap; one positive value out of
// four proves the boxes apart. Unrotated boxes with all half extents 1 and centres 3 apart in x
// give 1, -2, 1, -2.
void SeparationRow(const Box& a, const Box& b, float* out) {
    float dx = b.x - a.x, dy = b.y - a.y;
    const float axes[4][2] = {{a.c, a.s}, {-a.s, a.c}, {b.c, b.s}, {-b.s, b.c}};
    for (int k = 0; k < 4; ++k) {
        float ux = axes[k][0], uy = axes[k][1];
        float ra = Projected(a, ux, uy), rb = Projected(b, ux, uy);
        float dist = std::fabs(dx * ux + dy * uy);
        out[k] = dist - (ra + rb);
    }
}

struct Box8 {
    __m256 x, y, hx, hy, c, s;
};

// -0.0f has just the sign bit set, so clearing that bit gives the absolute value.
QV_AVX2 inline __attribute__((always_inline)) __m256 Abs8(__m256 v) {
    return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
}
QV_AVX2 inline __attribute__((always_inline)) __m256 Projected8(const Box8& b, __m256 ux, __m256 uy) {
    // Flipping the sign bit matches the unary minus of the scalar form, also for zero, where 0 - s
    // would give +0 instead of -0.
    __m256 ns = _mm256_xor_ps(b.s, _mm256_set1_ps(-0.0f));
    __m256 px = Abs8(_mm256_add_ps(_mm256_mul_ps(b.c, ux), _mm256_mul_ps(b.s, uy)));
    __m256 py = Abs8(_mm256_add_ps(_mm256_mul_ps(ns, ux), _mm256_mul_ps(b.c, uy)));
    return _mm256_add_ps(_mm256_mul_ps(b.hx, px), _mm256_mul_ps(b.hy, py));
}

// Handles whole groups of eight and leaves the output of a remainder untouched, so the caller must
// deal with the rest. Body numbers must be below 2^31 because the gathers treat them as signed.
QV_AVX2 void Separations8(const BroadphasePair2D* pairs, uint32_t count, const float* const* col, float* out) {
    // A pair is two 32-bit numbers, so the even positions from base are the eight bodyA values and
    // the same positions from base + 1 the bodyB values.
    const __m256i stride = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const int* base = reinterpret_cast<const int*>(pairs + i);
        __m256i ia = _mm256_i32gather_epi32(base, stride, 4);
        __m256i ib = _mm256_i32gather_epi32(base + 1, stride, 4);
        Box8 a, b;
        // These tables must list the fields in the order of col: x, y, hx, hy, c, s. The loop
        // relies on position alone to match them.
        __m256* fa[6] = {&a.x, &a.y, &a.hx, &a.hy, &a.c, &a.s};
        __m256* fb[6] = {&b.x, &b.y, &b.hx, &b.hy, &b.c, &b.s};
        for (int k = 0; k < 6; ++k) {
            *fa[k] = _mm256_i32gather_ps(col[k], ia, 4);
            *fb[k] = _mm256_i32gather_ps(col[k], ib, 4);
        }
        __m256 dx = _mm256_sub_ps(b.x, a.x), dy = _mm256_sub_ps(b.y, a.y);
        const __m256 axes[4][2] = {{a.c, a.s}, {_mm256_xor_ps(a.s, sign), a.c}, {b.c, b.s}, {_mm256_xor_ps(b.s, sign), b.c}};
        __m256 sep[4];
        for (int k = 0; k < 4; ++k) {
            __m256 ux = axes[k][0], uy = axes[k][1];
            __m256 ra = Projected8(a, ux, uy), rb = Projected8(b, ux, uy);
            __m256 dist = Abs8(_mm256_add_ps(_mm256_mul_ps(dx, ux), _mm256_mul_ps(dy, uy)));
            sep[k] = _mm256_sub_ps(dist, _mm256_add_ps(ra, rb));
        }
        // 4x8 (axis, pair) to 8x4 (pair, axis)
        __m256 t0 = _mm256_unpacklo_ps(sep[0], sep[1]), t1 = _mm256_unpackhi_ps(sep[0], sep[1]);
        // Unpacking works inside each 128-bit half, so t0 and t2 hold pairs 0, 1 and 4, 5, while
        // t1 and t3 hold pairs 2, 3 and 6, 7.
        __m256 t2 = _mm256_unpacklo_ps(sep[2], sep[3]), t3 = _mm256_unpackhi_ps(sep[2], sep[3]);
        // 0x44 joins the low two floats of both sources and 0xEE the high two. p0 then holds pairs
        // 0 and 4, p1 pairs 1 and 5, p2 pairs 2 and 6, and p3 pairs 3 and 7, with the four axes in
        // order.
        __m256 p0 = _mm256_shuffle_ps(t0, t2, 0x44), p1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        __m256 p2 = _mm256_shuffle_ps(t1, t3, 0x44), p3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        // Widened before multiplying, since i * 4 in 32 bits would wrap from 2^30 pairs on.
        float* o = out + size_t(i) * 4;
        // 0x20 takes the low halves and 0x31 the high ones, which puts pairs 0 to 7 in memory in
        // ascending order.
        _mm256_storeu_ps(o, _mm256_permute2f128_ps(p0, p1, 0x20));
        _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
        _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
        _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
    }
}

// count is the end index, not a length, and out is addressed by the absolute pair number. Callers
// therefore pass the unshifted arrays even when from is not 0.
void SeparationsScalar(const BroadphasePair2D* pairs, uint32_t from, uint32_t count, const float* const* col,
                       float* out) {
    for (uint32_t i = from; i < count; ++i) {
        Box a = LoadBox(col[0], col[1], col[2], col[3], col[4], col[5], pairs[i].bodyA);
        Box b = LoadBox(col[0], col[1], col[2], col[3], col[4], col[5], pairs[i].bodyB);
        SeparationRow(a, b, out + size_t(i) * 4);
    }
}

// ---------------------------------------------------------------------------------------
// Contact preparation

struct V3 {
    float x, y, z;
};
inline V3 Load3(const float* const* c, uint32_t i) { return {c[0][i], c[1][i], c[2][i]}; }
inline V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 Add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The parentheses fix the order of the additions, which Dot4 repeats.
inline float Dot(V3 a, V3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
// The zero in the fourth slot matches the unused lane of the four-lane forms, so both write the
// same layout.
inline void Store4(float* o, V3 v) {
    o[0] = v.x;
    o[1] = v.y;
    o[2] = v.z;
    o[3] = 0.0f;
}

// Four-lane forms for one contact: (x, y, z, 0) in a register, each lane rounded as the
// scalar form rounds it; dot products add x and y first, then z.
QV_AVX2 inline __m128 Load3x(const float* const* c, uint32_t i) { return _mm_setr_ps(c[0][i], c[1][i], c[2][i], 0.0f); }
// The shuffles give a1 = (y, z, x) and b1 = (z, x, y), and the reverse for the subtracted product.
// The fourth lane stays in place and becomes 0*0 - 0*0 = 0 when both inputs have zero there.
QV_AVX2 inline __m128 Cross4(__m128 a, __m128 b) {
    __m128 a1 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1)), b1 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
    __m128 a2 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2)), b2 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
    return _mm_sub_ps(_mm_mul_ps(a1, b1), _mm_mul_ps(a2, b2));
}
QV_AVX2 inline float Dot4(__m128 a, __m128 b) {
    alignas(16) float m[4];
    _mm_store_ps(m, _mm_mul_ps(a, b));
    // The fourth product is left out, so whatever the spare lane holds cannot reach the sum.
    return (m[0] + m[1]) + m[2];
}

}  // namespace

extern "C" {

// A null array makes the call return without writing, and no status tells the caller; this holds
// for the void column kernels below as well.
void dodb_inv_mass_circle(const float* density, const float* r, uint32_t count, float* out) {
    if (!density || !r || !out) return;
    const float* in[2] = {density, r};
    // The lambda drops the unused third pointer so that a two-input block fits the call made in
    // Columns.
    Columns<2>(in, count, out, [](const float* a, const float* b, const float*, float* o) { MassCircle8(a, b, o); },
               [](float a, float b, float) { return MassCircleRow(a, b); });
}

void dodb_inv_mass_box(const float* density, const float* w, const float* h, uint32_t count, float* out) {
    if (!density || !w || !h || !out) return;
    const float* in[3] = {density, w, h};
    Columns<3>(in, count, out, MassBox8, MassBoxRow);
}

void dodb_inv_mass_capsule(const float* density, const float* r, const float* h, uint32_t count, float* out) {
    if (!density || !r || !h || !out) return;
    const float* in[3] = {density, r, h};
    Columns<3>(in, count, out, MassCapsule8, MassCapsuleRow);
}

void dodb_kernel_inv_inertia_circle(const float* m, const float* r, uint32_t count, float* out) {
    if (!m || !r || !out) return;
    const float* in[2] = {m, r};
    Columns<2>(in, count, out, [](const float* a, const float* b, const float*, float* o) { InertiaCircle8(a, b, o); },
               [](float a, float b, float) { return InertiaCircleRow(a, b); });
}

void dodb_kernel_inv_inertia_box(const float* m, const float* hx, const float* hy, uint32_t count, float* out) {
    if (!m || !hx || !hy || !out) return;
    const float* in[3] = {m, hx, hy};
    Columns<3>(in, count, out, InertiaBox8, InertiaBoxRow);
}

void dodb_kernel_inv_inertia_capsule(const float* m, const float* r, const float* h, uint32_t count, float* out) {
    if (!m || !r || !h || !out) return;
    const float* in[3] = {m, r, h};
    Columns<3>(in, count, out, InertiaCapsule8, InertiaCapsuleRow);
}

int64_t dodb_inv_inertia_box(const float* m, const float* hx, const float* hy, uint32_t count, float* out) {
    // The count is tested before the pointers, so an empty call with null arrays succeeds.
    if (count == 0) return 0;
    if (!m || !hx || !hy || !out) return -9;
    if (Avx2()) {
        dodb_kernel_inv_inertia_box(m, hx, hy, count, out);
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) out[i] = InertiaBoxRow(m[i], hx[i], hy[i]);
    return 0;
}

int64_t dodb_inv_inertia_disc(const float* m, const float* r, uint32_t count, float* out) {
    if (count == 0) return 0;
    if (!m || !r || !out) return -9;
    if (Avx2()) {
        dodb_kernel_inv_inertia_circle(m, r, count, out);
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) out[i] = InertiaCircleRow(m[i], r[i]);
    return 0;
}

// Same result and status codes as the disc entry, under a second name.
int64_t dodb_inv_inertia_circle(const float* m, const float* r, uint32_t count, float* out) {
    return dodb_inv_inertia_disc(m, r, count, out);
}

void dodb_kernel_box_pair_separation(const BroadphasePair2D* pairs, uint32_t count, const float* x,
                                     const float* y, const float* hx, const float* hy, const float* c,
                                     const float* s, float* out) {
    if (!pairs || !out || !x || !y || !hx || !hy || !c || !s) return;
    // The order of this array is a contract with Separations8 and LoadBox, which pick columns by
    // index.
    const float* col[6] = {x, y, hx, hy, c, s};
    uint32_t done = 0;
    // Gathers take signed 32-bit indices: bodies at or above 2^31 go the one-pair way.
    if (Avx2()) {
        for (; done + 8 <= count; done += 8) {
            bool small = true;
            // One large body number sends just its own group of eight to the scalar loop; later
            // groups are tested afresh.
            for (uint32_t k = done; k < done + 8; ++k) small = small && pairs[k].bodyA < 0x80000000u && pairs[k].bodyB < 0x80000000u;
            if (small) Separations8(pairs + done, 8, col, out + size_t(done) * 4);
            else SeparationsScalar(pairs, done, done + 8, col, out);
        }
    }
    // Finishes what the groups left: of 20 pairs, the last 4. Without AVX2 done is still 0 and
    // this loop does all the work.
    SeparationsScalar(pairs, done, count, col, out);
}

// Just b is checked here because it is dereferenced; the callee checks the columns, pairs and out.
void dodb_kernel_box_separations_2d(const BroadphasePair2D* pairs, uint32_t count, const BoxColumns2D* b, float* out) {
    if (!b) return;
    dodb_kernel_box_pair_separation(pairs, count, b->x, b->y, b->hx, b->hy, b->cos, b->sin, out);
}

void dodb_box_separations_2d(const BroadphasePair2D* pairs, uint32_t count, const BoxColumns2D* b, float* out) {
    if (!pairs || !b || !out || !b->x || !b->y || !b->hx || !b->hy || !b->cos || !b->sin) return;
    const float* col[6] = {b->x, b->y, b->hx, b->hy, b->cos, b->sin};
    SeparationsScalar(pairs, 0, count, col, out);
}

// Neither the pointers nor the body numbers are checked, so both bodies must be valid indices into
// all the context's columns. out needs room for 24 floats.
void dodb_kernel_contact_prepare(const dodb_contact_context* ctx, uint32_t contact, float* out) {
    const PhysicsContact2D& c = ctx->contacts[contact];
    V3 p{c.point[0], c.point[1], c.point[2]}, n{c.normal[0], c.normal[1], c.normal[2]};
    V3 ra = Sub(p, Load3(ctx->position, c.bodyA)), rb = Sub(p, Load3(ctx->position, c.bodyB));
    // Velocity of the body at the contact point: that of its centre plus angular velocity cross
    // lever arm.
    V3 va = Add(Load3(ctx->velocity, c.bodyA), Cross(Load3(ctx->angular, c.bodyA), ra));
    V3 vb = Add(Load3(ctx->velocity, c.bodyB), Cross(Load3(ctx->angular, c.bodyB), rb));
    V3 an = Cross(ra, n), bn = Cross(rb, n);
    Store4(out, ra);
    Store4(out + 4, rb);
    Store4(out + 8, an);
    Store4(out + 12, bn);
    // Velocity of A relative to B along the normal. As the normal points from B to A, a negative
    // value means the bodies approach.
    out[16] = Dot(Sub(va, vb), n);
    out[17] = Dot(an, an);
    out[18] = Dot(bn, bn);
    for (int k = 19; k < 24; ++k) out[k] = 0.0f;
}

void dodb_kernel_contact_tangent(const dodb_contact_context* ctx, uint32_t contact, const float* rArB, float* out) {
    // Clearing first makes the early return below a complete, all-zero answer. It also means rArB
    // must not overlap out, or the lever arms would be wiped before they are read.
    std::memset(out, 0, 64);
    const PhysicsContact2D& c = ctx->contacts[contact];
    V3 n{c.normal[0], c.normal[1], c.normal[2]};
    // Index 3 is the padding after the first arm, so the second starts at 4.
    V3 ra{rArB[0], rArB[1], rArB[2]}, rb{rArB[4], rArB[5], rArB[6]};
    V3 va = Add(Load3(ctx->velocity, c.bodyA), Cross(Load3(ctx->angular, c.bodyA), ra));
    V3 vb = Add(Load3(ctx->velocity, c.bodyB), Cross(Load3(ctx->angular, c.bodyB), rb));
    V3 vr = Sub(va, vb);
    // Subtracting the normal part relies on n having unit length. For vr = (3, -2, 0) and n = (0,
    // 1, 0), along is -2, vt is (3, 0, 0), len is 3 and t is (1, 0, 0).
    float along = Dot(vr, n);
    V3 vt = Sub(vr, V3{along * n.x, along * n.y, along * n.z});
    float q = Dot(vt, vt);
    // q is a squared speed, so the cutoff corresponds to 1e-6. It also keeps the division below
    // away from zero.
    if (q <= 1e-12f) return;
    float len = std::sqrt(q);
    float inv = 1.0f / len;
    V3 t{vt.x * inv, vt.y * inv, vt.z * inv};
    V3 at = Cross(ra, t), bt = Cross(rb, t);
    Store4(out, t);
    Store4(out + 4, at);
    Store4(out + 8, bt);
    out[12] = len;
    out[13] = Dot(at, at);
    out[14] = Dot(bt, bt);
    // Tells a computed axis from the all-zero result of the early return.
    out[15] = 1.0f;
}

void dodb_solver_contact_geometry_3d(const dodb_contact_context* ctx, uint32_t contact, float* out) {
    dodb_kernel_contact_prepare(ctx, contact, out);
}
void dodb_solver_friction_axis_3d(const dodb_contact_context* ctx, uint32_t contact, const float* rArB, float* out) {
    dodb_kernel_contact_tangent(ctx, contact, rArB, out);
}

// Contains no CPU test and no scalar fallback, so the caller must already know that AVX2 is
// present. The same goes for the friction form below.
QV_AVX2 void dodb_kernel_contact_geometry_3d(const dodb_contact_context* ctx, uint32_t contact, float* out) {
    const PhysicsContact2D& c = ctx->contacts[contact];
    __m128 p = _mm_setr_ps(c.point[0], c.point[1], c.point[2], 0.0f);
    __m128 n = _mm_setr_ps(c.normal[0], c.normal[1], c.normal[2], 0.0f);
    __m128 ra = _mm_sub_ps(p, Load3x(ctx->position, c.bodyA)), rb = _mm_sub_ps(p, Load3x(ctx->position, c.bodyB));
    __m128 va = _mm_add_ps(Load3x(ctx->velocity, c.bodyA), Cross4(Load3x(ctx->angular, c.bodyA), ra));
    __m128 vb = _mm_add_ps(Load3x(ctx->velocity, c.bodyB), Cross4(Load3x(ctx->angular, c.bodyB), rb));
    __m128 an = Cross4(ra, n), bn = Cross4(rb, n);
    // The fourth lanes are zero by construction here, so storing whole registers fills the padding
    // slots correctly.
    _mm_storeu_ps(out, ra);
    _mm_storeu_ps(out + 4, rb);
    _mm_storeu_ps(out + 8, an);
    _mm_storeu_ps(out + 12, bn);
    out[16] = Dot4(_mm_sub_ps(va, vb), n);
    out[17] = Dot4(an, an);
    out[18] = Dot4(bn, bn);
    for (int k = 19; k < 24; ++k) out[k] = 0.0f;
}

QV_AVX2 void dodb_kernel_friction_axis_3d(const dodb_contact_context* ctx, uint32_t contact, const float* rArB,
                                          float* out) {
    std::memset(out, 0, 64);
    const PhysicsContact2D& c = ctx->contacts[contact];
    __m128 n = _mm_setr_ps(c.normal[0], c.normal[1], c.normal[2], 0.0f);
    __m128 ra = _mm_setr_ps(rArB[0], rArB[1], rArB[2], 0.0f), rb = _mm_setr_ps(rArB[4], rArB[5], rArB[6], 0.0f);
    __m128 va = _mm_add_ps(Load3x(ctx->velocity, c.bodyA), Cross4(Load3x(ctx->angular, c.bodyA), ra));
    __m128 vb = _mm_add_ps(Load3x(ctx->velocity, c.bodyB), Cross4(Load3x(ctx->angular, c.bodyB), rb));
    __m128 vr = _mm_sub_ps(va, vb);
    // The normal speed is broadcast to all lanes, including the fourth, where it multiplies the
    // zero of n.
    __m128 vt = _mm_sub_ps(vr, _mm_mul_ps(_mm_set1_ps(Dot4(vr, n)), n));
    float q = Dot4(vt, vt);
    if (q <= 1e-12f) return;
    float len = std::sqrt(q);
    __m128 t = _mm_mul_ps(vt, _mm_set1_ps(1.0f / len));
    __m128 at = Cross4(ra, t), bt = Cross4(rb, t);
    _mm_storeu_ps(out, t);
    _mm_storeu_ps(out + 4, at);
    _mm_storeu_ps(out + 8, bt);
    // An infinite or NaN normal speed times the zero lane of n gives NaN, which would travel
    // through t into the padding. Resetting the slots keeps them 0, as Store4 does in the scalar
    // form.
    out[3] = out[7] = out[11] = 0.0f;
    out[12] = len;
    out[13] = Dot4(at, at);
    out[14] = Dot4(bt, bt);
    out[15] = 1.0f;
}

}  // extern "C"
