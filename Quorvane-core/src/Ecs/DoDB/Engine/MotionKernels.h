#pragma once
// Motion kernels over DoDB float columns (structure of arrays, one column per lane):
// gravity, damping, position integration (2D per lane, 3D with dirty marking) and
// rotation of (x, y, z, w) quaternions by angular velocities; and the C-layer entry
// points that check arguments, choose the path and finish the rows a kernel leaves.
//
// Every vector path computes the same operations in the same order as its scalar form,
// so a row's result does not depend on the path or on where it fell in a block. Which
// multiply-adds are fused is fixed per kernel (see the comments). Vector paths are chosen
// by the CPU flags of DoDB (g_dodb_cpu): 16 lanes with AVX-512, 8 with AVX2; with neither
// flag the same formulas run one row at a time.
#include <cstdint>

extern "C" {

// Block of dodb_kernel_move_by_velocity.
struct dodb_move_params {
    float* px;
    float* py;
    float* pz;
    const float* vx;
    const float* vy;
    const float* vz;
    float dt;
    uint64_t* dirty;  // may be null
    uint64_t first;   // bit index of row 0 of this call
    uint64_t count;
};

// Whole blocks of 8 only (the caller finishes n mod 8 rows):
// x[i] += v.x * s[i] (separate multiply and add) where m is null or m[i] is not <= 0.
void dodb_kernel_apply_gravity_scaled(float* const* xyz, const float* s, const float* m, const float* v3, uint64_t n);
// f = 1 - max(d[i], 0) * dt; lanes *= f when f > 0, else +0.0; mask as above.
void dodb_kernel_apply_damping(float* const* xyz, const float* d, const float* m, const float* dt, uint64_t n);
void dodb_kernel_add_constant(float* x, float c, uint64_t n);
void dodb_kernel_mul_constant(float* x, float c, uint64_t n);
// p[i] = fma(v[i], dt, p[i])
void dodb_kernel_move_by_velocity_2d(float* p, const float* v, float dt, uint64_t n);
// t = v[i] * dt; lo[i] += t; hi[i] += t
void dodb_kernel_translate_interval(float* lo, float* hi, const float* v, float dt, uint64_t n);
// p = fma(v, dt, p) per lane; with a bitmap, rows whose velocity is not zero are marked.
void dodb_kernel_move_by_velocity(const dodb_move_params* params);
// q' = q + h * (a * q), renormalised; separate operations. Whole blocks of 8 (or 16).
void dodb_kernel_rotate_by_angular_velocity(float* const* q4, const float* const* a3, float h, uint64_t n);
void dodb_kernel_rotate_by_angular_velocity_16(float* const* q4, const float* const* a3, float h, uint64_t n);

// Entry points: -9 for a missing pointer, 0 otherwise.
int64_t dodb_apply_gravity(const float* g, uint64_t n, const float* mask, float* const* xyz, float dt,
                           const float* scale);
int64_t dodb_apply_gravity_uniform(const float* g, uint64_t n, const float* mask, float* const* xyz, float dt);
int64_t dodb_apply_damping(float damping, uint64_t n, const float* mask, float* const* xyz, float dt,
                           const float* perRow);
int64_t dodb_apply_damping_scaled(uint64_t n, const float* mask, float* const* xyz, float dt, const float* perRow);
int64_t dodb_apply_damping_uniform(float damping, uint64_t n, const float* mask, float* const* xyz, float dt);
int64_t dodb_rotate_by_angular_velocity(float* const* q4, const float* const* a3, float dt, uint64_t n);
// FLOAT16 angular velocities; rows whose three values are all (+/-)0 stay untouched; the
// others are rotated and their bit (first + i) set in the dirty bitmap when one is given.
int64_t dodb_rotate_by_angular_velocity_half(float* qx, float* qy, float* qz, float* qw, const uint16_t* ax,
                                             const uint16_t* ay, const uint16_t* az, float dt, uint64_t n,
                                             uint64_t* dirty, uint64_t first);

// The same entries under the names the physics code uses.
int64_t dodb_rotate_by_angvel(float* const* q4, const float* const* a3, float dt, uint64_t n);
int64_t dodb_rotate_by_angvel_f16(float* qx, float* qy, float* qz, float* qw, const uint16_t* ax, const uint16_t* ay,
                                  const uint16_t* az, float dt, uint64_t n, uint64_t* dirty, uint64_t first);
int64_t dodb_add_scaled_vec3(const float* g, uint64_t n, const float* mask, float* const* xyz, float s,
                             const float* scale);
int64_t dodb_add_vec3(const float* g, uint64_t n, const float* mask, float* const* xyz, float s);
int64_t dodb_apply_damping_per_row(uint64_t n, const float* mask, float* const* xyz, float dt, const float* perRow);

// Exact widening of an IEEE binary16 value.
float dodb_half_to_float(uint16_t h);

}  // extern "C"
