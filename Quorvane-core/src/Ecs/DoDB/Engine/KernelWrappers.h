#pragma once
// Thin engine wrappers that feed DoDB column arrays to the motion kernels and mark rows
// dirty. They return silently when a pointer or the count is missing.
#include <cstdint>

namespace Oskeldar::Quorvane::Ecs::DoDB {

void MoveByVelocityKernel(float* px, float* py, float* pz, const float* vx, const float* vy, const float* vz, float dt,
                          uint64_t* dirty, uint64_t first, uint64_t count);
// Angular velocities are FLOAT16 lanes.
void RotateByAngularVelocityKernel(float* rx, float* ry, float* rz, float* rw, const uint16_t* ax, const uint16_t* ay,
                                   const uint16_t* az, float dt, uint64_t* dirty, uint64_t first, uint64_t count);
// Angular velocities are FLOAT32 lanes; every row is integrated (no dirty marks).
void RotateByAngularVelocityF32Kernel(float* rx, float* ry, float* rz, float* rw, const float* ax, const float* ay,
                                      const float* az, float dt, uint64_t count);

namespace DirtyBits {
// Sets bits [first, end) of a dirty bitmap (row r is bit r mod 8 of byte r / 8).
void SetRange(uint8_t* bits, uint64_t first, uint64_t end);
}  // namespace DirtyBits

// Sets the dirty bits of rows [first, first + count) (clamped to the row count) of a
// DIRTY column; nothing for other columns.
void MarkDirty(const char* table, const char* column, uint64_t first, uint64_t count);

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
