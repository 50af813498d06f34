#pragma once
// The water of up to 16 voxel chunks simulated and drawn on the GPU: the water-flow
// snapshots and the chunks' terrain densities go into a slot's buffers, three compute
// stages turn them into a water field, a triangle soup and its draw arguments, and the
// soup is drawn with the GPU-mesh water pipeline. A chunk on the GPU has no CPU water mesh;
// a slot given up hands its chunk back to the CPU mesher and keeps drawing until the CPU
// mesh exists. Main thread only.
#include <array>
#include <cstdint>
#include <vector>

#include "Rendering/GpuWater/GpuWaterChunkSlot.h"
#include "graphics/GpuCompute.h"

namespace Oskeldar::Quorvane::Terrain::GpuWater {

using Rendering::GpuWaterChunkSlot;
using Rendering::GpuWaterChunkSlots;

inline constexpr uint32_t kSoupCapacity = 262144;  // vertices of 12 bytes
inline constexpr uint32_t kTableWords = 3584;
inline constexpr uint64_t kStaleSteps = 25;
inline constexpr int32_t kHandBackFrames = 120;
inline constexpr uint32_t kTimerQueries = 8;

// Buffer positions in a slot's `buffers`, in creation order.
enum Buffer : uint32_t {
    kCurrFill, kPrevFill, kDensity, kField, kFlags, kSoup, kCount, kCellCounts, kCellOffsets, kArgs,
    kFieldParams, kMcParams, kArgsParams
};

struct FieldParams {
    int32_t n;
    float originY;
    int32_t xlo, xhi, zlo, zhi, ylo, yhi;
    float alpha;
    uint32_t hasPrevious;
    uint32_t pad[2];
};
static_assert(sizeof(FieldParams) == 48);
struct McParams {
    int32_t n;
    int32_t xlo, xhi, ylo, yhi, zlo, zhi;
    uint32_t capacity;
};
static_assert(sizeof(McParams) == 32);
struct ArgsParams {
    uint32_t capacity, pad[3];
};
static_assert(sizeof(ArgsParams) == 16);

// Cell box: x lo, x hi, y lo, y hi, z lo, z hi.
struct CellBox {
    int32_t v[6];
};

struct Plane {
    float a, b, c, d;
};
struct Frustum {
    Plane planes[6];
};

struct GpuWaterStats {
    uint8_t anyActive = 0;
    uint32_t activeSlots = 0;
    uint32_t slotCapacity = GpuWaterChunkSlot::kSlotCount;
    uint32_t culledSlots = 0;
    uint64_t dispatches = 0, uploads = 0, evictions = 0, noSlotFailures = 0;
    float lastGpuMicros = 0.0f, smoothedGpuMicros = 0.0f;
    uint64_t gpuTimeSamples = 0;
};

// Process-wide switches, both on by default: the GPU water itself, and blending the last
// two water steps (off: every dispatch uses the newest grid alone).
uint8_t& Enabled();
uint8_t& InterpolateWater();

// The two per-slot flags the slot record lacks.
struct SlotFlags {
    uint8_t hasPrevious = 0;
    uint8_t visible = 0;
};
std::array<SlotFlags, GpuWaterChunkSlot::kSlotCount>& Flags();

void Simulate(const Frustum* frusta, uint32_t count);
void Draw(const float view[16], Graphics::ITextureView* sceneDepth);
void Stats(GpuWaterStats& out);
void Release();
bool PrepareChunk(uint32_t slot, uint64_t key, const char** reason);
// A free slot, or a stale one reset for reuse; -1 when none (a stale slot with water is
// handed back instead and frees itself later).
int32_t AllocateSlot();

// The regular-cell tables widened to words, in table order.
const std::vector<uint32_t>& TableWords();
// The box of a padded (n + 2)^3 fill grid's nonzero cells with its margins; false when dry.
bool CellBounds(const uint8_t* grid, uint32_t n, CellBox& out);
bool FrustumVisible(const Frustum* frusta, uint32_t count, const float lo[3], const float hi[3]);
bool EnsureBuffers(GpuWaterChunkSlot& slot, uint32_t n);
// The three stages for a slot whose buffers hold its grids; nothing without kernels or tables.
void Dispatch(uint32_t slot, float alpha);
bool CreateKernels();

namespace Detail {
// The counters Stats reports, writable by the tests.
struct Counters {
    uint64_t dispatches = 0, uploads = 0, evictions = 0, noSlotFailures = 0;
};
Counters& Count();
// The process-wide tables buffer and the five kernels (tests break one to see Dispatch refuse).
Graphics::IBuffer* TablesBuffer();
Graphics::ComputeKernel& Kernel(int i);  // field, count, scan, emit, args
// The capacity written into McParams (tests lower it).
uint32_t& McCapacity();
// Releases the kernels and tables before a test's device goes.
void ReleaseKernels();
void ReleaseTablesForTesting();
// The 128-byte per-draw block of a slot and the slots Draw would draw, farthest first.
void PerDrawBlock(const GpuWaterChunkSlot& slot, uint8_t out[128]);
std::vector<uint32_t> DrawOrder(const float view[16]);
void MeterBegin();
void MeterEnd();
void MeterPoll();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Terrain::GpuWater
