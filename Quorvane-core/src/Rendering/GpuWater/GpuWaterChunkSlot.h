#pragma once
// One of the 16 chunk slots of the GPU water: which chunk it holds, its step and draw
// state, the water's cell box and the 13 buffers made for its resolution. The empty state
// is not all zeros: no chunk is the key with every bit set, and a last step of -1 makes
// the next simulation pass step the slot whatever factor it wants. A record owns its
// buffer references; moving one in hands them over and releases what the slot held.
#include <array>
#include <cstdint>

#include "graphics/RenderObjects.h"

namespace Oskeldar::Quorvane::Rendering {

struct GpuWaterChunkSlot {
    static constexpr uint64_t kNoChunk = ~uint64_t(0);
    static constexpr uint32_t kBufferCount = 13;
    static constexpr uint32_t kSlotCount = 16;
    // The buffers' names, in the order of `buffers`.
    static const std::array<const char*, kBufferCount> kBufferNames;

    uint8_t active = 0;
    uint8_t parked = 0;
    uint32_t parkedFrames = 0;
    uint64_t chunkKey = kNoChunk;
    float origin[3] = {0, 0, 0};
    uint64_t chunkEntity = 0;
    uint32_t resolution = 0;
    uint64_t dataFrame = 0;
    float lastStep = -1.0f;
    uint8_t hasWater = 0;
    uint8_t freshThisFrame = 0;
    int32_t cellBox[6] = {0, 0, 0, 0, 0, 0};
    std::array<Graphics::RefCntAutoPtr<Graphics::IBuffer>, kBufferCount> buffers;

    GpuWaterChunkSlot() = default;
    GpuWaterChunkSlot(const GpuWaterChunkSlot&) = delete;
    GpuWaterChunkSlot& operator=(const GpuWaterChunkSlot&) = delete;
    GpuWaterChunkSlot(GpuWaterChunkSlot&&) noexcept = default;
    GpuWaterChunkSlot& operator=(GpuWaterChunkSlot&&) noexcept = default;

    bool Free() const { return !active && !parked; }
    // Takeover for another chunk and reset: no chunk, never stepped; keeps the origin,
    // resolution, cell box and buffers, so a chunk of the same resolution reuses them.
    void ResetForTakeover();
};

// The process-wide table, made during static initialisation.
std::array<GpuWaterChunkSlot, GpuWaterChunkSlot::kSlotCount>& GpuWaterChunkSlots();

}  // namespace Oskeldar::Quorvane::Rendering
