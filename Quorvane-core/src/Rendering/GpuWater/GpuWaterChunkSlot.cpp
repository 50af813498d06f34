/*
 * Holds the process's fixed array of GPU water chunk slots and puts a slot back to its empty state
 * for takeover.
 */
#include "Rendering/GpuWater/GpuWaterChunkSlot.h"

namespace Oskeldar::Quorvane::Rendering {

const std::array<const char*, GpuWaterChunkSlot::kBufferCount> GpuWaterChunkSlot::kBufferNames = {
    "GpuWater.currFill",  "GpuWater.prevFill",   "GpuWater.density",     "GpuWater.field", "GpuWater.flags",
    "GpuWater.soup",      "GpuWater.count",      "GpuWater.cellCounts",  "GpuWater.cellOffsets",
    "GpuWater.args",      "GpuWater.k1Params",   "GpuWater.mcParams",    "GpuWater.argsParams"};

// Clears both active and parked, so Free() is true afterwards until the new owner sets one.
void GpuWaterChunkSlot::ResetForTakeover() {
    active = 0;
    parked = 0;
    parkedFrames = 0;
    chunkKey = kNoChunk;
    chunkEntity = 0;
    dataFrame = 0;
    lastStep = -1.0f;
    hasWater = 0;
}

namespace {
std::array<GpuWaterChunkSlot, GpuWaterChunkSlot::kSlotCount> g_slots;
}  // namespace

// Returned by reference, so callers change the shared slots in place.
std::array<GpuWaterChunkSlot, GpuWaterChunkSlot::kSlotCount>& GpuWaterChunkSlots() { return g_slots; }

}  // namespace Oskeldar::Quorvane::Rendering
