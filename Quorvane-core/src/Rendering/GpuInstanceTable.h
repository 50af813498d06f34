#pragma once
// The world transform and entity id of every renderable instance, in GPU buffers that
// shaders index by the row's gpu_slot. Two process-wide tables: static (written when an
// instance spawns, rewritten on demand) and dynamic (the moving rows, recomposed every
// frame and uploaded as one dirty range, or written on the GPU through the UAV).
//
// gpu_slot: 0xFFFFFFFF = no slot (ignored everywhere); bit 31 set = dynamic table; bits 0
// to 30 = the slot index. A transform record is the first three rows of the world matrix
// (48 bytes): record float 4r + c = matrix element 4c + r of the column-major 4 x 4.
// Capacity starts at 4096 and doubles; it never shrinks.
//
// Main thread only, no locks; the only parallel use is recompose jobs writing disjoint
// records through the pointers DynamicMirror returns, joined before MarkDynamicDirty. Jobs
// that may still run when their scheduler returns are waited for through SetPendingWorkWait
// before any other use of the dynamic table.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {
class IBufferView;
class IRenderDevice;
}  // namespace Oskeldar::Quorvane::Graphics

namespace Oskeldar::Quorvane::Rendering {

inline constexpr uint32_t kNoGpuSlot = 0xFFFFFFFFu;
inline constexpr uint32_t kDynamicSlotBit = 0x80000000u;

struct GpuInstanceTableSnapshot {
    struct Table {
        uint32_t count = 0;
        std::vector<uint32_t> freeList;
        std::vector<float> records;  // 12 floats a slot, [0, count)
        std::vector<uint32_t> ids;   // [0, count)
    };
    Table staticTable;
    Table dynamicTable;
    bool appendOnly = true;
};

// What a slot is written from: a column-major 4 x 4 world matrix and the entity id.
struct GpuInstance {
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    uint32_t entity = 0;
};

namespace GpuInstanceTable {
inline constexpr uint32_t kInitialCapacity = 4096;
inline constexpr uint32_t kRecordFloats = 12;

// A null instance writes nothing (and allocates no slot).
uint32_t AllocateSlot(uint8_t kind /* 0 dynamic, 1 static */, const GpuInstance* instance);
void FreeSlot(uint32_t slot);
void WriteSlot(uint32_t slot, const GpuInstance* instance);
void WriteDynamicDeferred(uint32_t slot, const GpuInstance* instance);
void WriteDynamicMirror(uint32_t slot, const float matrix[16], uint32_t entityId);
void UploadDirty();
void MarkDynamicDirty();
void SetDirtySuppressed(bool suppressed);
void EnsureDynamic(uint32_t rows);
bool DynamicMirror(float** records, uint32_t** ids, uint32_t* capacity);
bool ReadSlot(uint32_t slot, float matrix[16]);
uint32_t EntityOfSlot(uint32_t slot);
uint32_t DynamicCount();
bool DynamicAppendOnly();
void ClearAppendOnly();
// After the moving rows were resorted with their gpu_slot column: row i takes the record
// and id of slots[i]; both buffers then hold the new order.
void ReorderDynamic(const uint32_t* slots, uint32_t rows);
int64_t FirstOutOfOrder(const uint32_t* slots, uint32_t rows);
void ClearDynamic();
void ClearAll();
void CaptureSnapshot(GpuInstanceTableSnapshot& out);
void RestoreSnapshot(const GpuInstanceTableSnapshot& snapshot);
void TransitionDynamicForRead();
Graphics::IBufferView* StaticXforms();
Graphics::IBufferView* StaticEntityIds();
Graphics::IBufferView* DynamicXforms();
Graphics::IBufferView* DynamicEntityIds();
Graphics::IBufferView* DynamicXformsUav();
uint32_t Generation();

// For diagnostics and tests.
uint32_t StaticCount();
uint32_t Capacity(uint8_t kind);
uint32_t DirtyFirst();
uint32_t DirtyEnd();
size_t FreeListSize(uint8_t kind);
// Drops both tables' GPU objects and mirrors (the render teardown, before the device goes).
void ReleaseAll();
// The wait for jobs that may still write dynamic records (null: none); every operation on
// the dynamic table but WriteDynamicMirror and MarkDynamicDirty calls it first.
void SetPendingWorkWait(void (*wait)());

namespace Detail {
// Test seam: the device the tables create their buffers on (null: the engine's device).
void SetDeviceForTesting(Graphics::IRenderDevice* device);
}  // namespace Detail
}  // namespace GpuInstanceTable

}  // namespace Oskeldar::Quorvane::Rendering
