#pragma once
// Element-wise vector routines over float columns (structure of arrays): distances, vec3
// operations, quaternions with the scalar part first (w, x, y, z; lane 0 is w) and 4x4
// row-major matrices in the row-vector convention (p * M, translation in row 3).
//
// A "triple" or "quadruple" is an array of three or four column pointers in lane order.
// fma(a, b, c) is a*b + c with one rounding and fnma(a, b, c) is c - a*b with one rounding;
// every other operation rounds on its own, so the 16-lane (AVX-512), 8-lane (AVX2) and
// one-row paths give the same bits for a row wherever it falls. With neither flag of DoDB
// (g_dodb_cpu) set every routine runs one row at a time. Rows past n are neither read nor
// written. Borrowed pointers only; nothing allocates, locks or logs.
#include <cstdint>

extern "C" {

// out = fma(dz, dz, fma(dy, dy, dx*dx)) with d = a - b.
void dodb_kernel_distance_sq_pairs(float* out, const float* const* a, const float* const* b, uint64_t n);
// The square root of the above.
void dodb_kernel_distance(float* out, const float* const* a, const float* const* b, uint64_t n);
// fma(az, bz, fma(ay, by, ax*bx)).
void dodb_kernel_dot3(float* out, const float* const* a, const float* const* b, uint64_t n);
// fma(z, z, fma(y, y, x*x)) and its square root.
void dodb_kernel_length3_sq(float* out, const float* x, const float* y, const float* z, uint64_t n);
void dodb_kernel_length3(float* out, const float* x, const float* y, const float* z, uint64_t n);
// in * (1 / sqrt(length squared)); a zero vector gives NaN lanes.
void dodb_kernel_normalize3(float* const* out, const float* const* in, uint64_t n);
// out.x = fnma(az, by, ay*bz), out.y = fnma(ax, bz, az*bx), out.z = fnma(ay, bx, ax*by).
void dodb_kernel_cross3(float* const* out, const float* const* a, const float* const* b, uint64_t n);
// fma(b - a, t, a) per lane.
void dodb_kernel_lerp3(float* const* out, const float* const* a, const float* const* b, float t, uint64_t n);
// p = fma(v, dt, p) with the old v, then v = fma(a, dt, v).
void dodb_kernel_integrate_euler3(float* const* position, float* const* velocity, const float* const* acceleration,
                                  float dt, uint64_t n);
// The Hamilton product a * b.
void dodb_kernel_quat_mul(float* const* out, const float* const* a, const float* const* b, uint64_t n);
// in * (1 / sqrt(fma(z, z, fma(y, y, fma(x, x, w*w))))).
void dodb_kernel_quat_normalize(float* const* out, const float* const* in, uint64_t n);
// v + 2 q x (q x v + w v), in two fused cross products.
void dodb_kernel_quat_rotate3(float* const* out, const float* const* q, const float* const* v, uint64_t n);
// fma(b - a, t, a) per lane, normalised; no sign flip.
void dodb_kernel_quat_nlerp(float* const* out, const float* const* a, const float* const* b, float t, uint64_t n);
// Along the shorter arc (b negated when the dot product is negative), by polynomial
// arc-cosine and sine; the normalised lerp's weights above a dot product of 0.9995.
void dodb_kernel_quat_slerp(float* const* out, const float* const* a, const float* const* b, float t, uint64_t n);

// One row per step from here. Matrices are 16 floats row by row, vectors 4 floats.
// Scale, then rotation (w, x, y, z), then translation; written with streaming stores.
void dodb_kernel_compose_trs4x4(float* out, const float* const* position, const float* const* rotation,
                                const float* const* scale, uint64_t n);
// out = fma(v.w, M.row3, fma(v.z, M.row2, fma(v.y, M.row1, v.x * M.row0))).
void dodb_kernel_mat4_mul_vec4(float* out, const float* matrices, const float* vectors, uint64_t n);
// The world box of each local box under its matrix (centre and extent, no fused steps).
void dodb_kernel_transform_aabb(float* const* out_min, float* const* out_max, const float* matrices,
                                const float* const* in_min, const float* const* in_max, uint64_t n);
// out = B * A: row r of out is row r of B times A (a point goes through B, then A). _wide
// computes two rows per step with the same operations; _dp forms each element by the
// processor's four-term dot-product instruction, in its own summation order.
void dodb_kernel_mat4_mul(float* out, const float* a, const float* b, uint64_t n);
void dodb_kernel_mat4_mul_wide(float* out, const float* a, const float* b, uint64_t n);
void dodb_kernel_mat4_mul_dp(float* out, const float* a, const float* b, uint64_t n);

}  // extern "C"
