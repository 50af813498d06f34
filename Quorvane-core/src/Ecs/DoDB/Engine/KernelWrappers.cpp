#include "Ecs/DoDB/Engine/KernelWrappers.h"

#include <cstring>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/MotionKernels.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {

void MoveByVelocityKernel(float* px, float* py, float* pz, const float* vx, const float* vy, const float* vz, float dt,
                          uint64_t* dirty, uint64_t first, uint64_t count) {
    if (!px || !py || !pz || !vx || !vy || !vz || count == 0) return;
    dodb_move_params p{px, py, pz, vx, vy, vz, dt, dirty, first, count};
    dodb_kernel_move_by_velocity(&p);
}

void RotateByAngularVelocityKernel(float* rx, float* ry, float* rz, float* rw, const uint16_t* ax, const uint16_t* ay,
                                   const uint16_t* az, float dt, uint64_t* dirty, uint64_t first, uint64_t count) {
    if (!rx || !ry || !rz || !rw || !ax || !ay || !az || count == 0) return;
    (void)dodb_rotate_by_angular_velocity_half(rx, ry, rz, rw, ax, ay, az, dt, count, dirty, first);
}

void RotateByAngularVelocityF32Kernel(float* rx, float* ry, float* rz, float* rw, const float* ax, const float* ay,
                                      const float* az, float dt, uint64_t count) {
    if (!rx || !ry || !rz || !rw || !ax || !ay || !az || count == 0) return;
    float* const q[4] = {rx, ry, rz, rw};
    const float* const a[3] = {ax, ay, az};
    (void)dodb_rotate_by_angular_velocity(q, a, dt, count);
}

namespace DirtyBits {
void SetRange(uint8_t* bits, uint64_t first, uint64_t end) {
    if (bits && end > first) dodb_bits_set_range(bits, first, end);
}
}  // namespace DirtyBits

void MarkDirty(const char* table, const char* column, uint64_t first, uint64_t count) {
    if (count == 0 || !table || !*table || !column || !*column) return;
    (void)dodb_column_mark_dirty(table, std::strlen(table), column, std::strlen(column), first, count);
}

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
