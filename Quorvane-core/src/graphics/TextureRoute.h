#pragma once
// Process-wide render settings: the preferred way of binding material textures
// (QUORVANE_TEXTURE_ROUTE), the render mode, and the GPU profiler's duration-query pool
// that turns GPU zone timings into samples of the frame profiler.
#include "graphics/RenderObjects.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace Oskeldar::Quorvane::Graphics {

enum class TextureRouteKind : uint8_t { PerMaterial = 0, TexArray = 1, Bindless = 2 };

void TextureRoute();
std::string TextureRouteName();
const char* TextureRouteKindName(TextureRouteKind route);
TextureRouteKind SelectedTextureRoute();
bool BindlessRouteSelected();
bool ArrayRouteAllowed();

enum class RenderMode : uint8_t { Editor = 0, VR = 1 };
RenderMode GetRenderMode();
const char* RenderModeName(uint8_t mode);

struct GpuProfiler {
    static constexpr int kSlots = 64;
    static constexpr uint64_t kStalePolls = 8;

    std::mutex lock;
    int64_t slotFrame[kSlots];
    uint32_t slotStart[kSlots];
    uint16_t slotZone[kSlots];
    uint8_t slotEnded[kSlots];
    uint64_t slotBeginFrame[kSlots];
    uint64_t slotFenceValue[kSlots];
    uint32_t slotGeneration[kSlots];
    uint64_t pollFrame = 0;
    uint64_t statResolved = 0;
    uint64_t statRecorded = 0;
    uint64_t statExpired = 0;
    uint64_t statTooEarly = 0;
    uint64_t statNoFrequency = 0;
    uint64_t statLostAfterFence = 0;
    uint64_t statStaleEnded = 0;
    uint64_t statStaleOpen = 0;
    RefCntAutoPtr<IRenderDevice> device;
    RefCntAutoPtr<IQuery> queries[kSlots];
    RefCntAutoPtr<IFence> fence;
    uint64_t fenceValue = 0;  // the last value a zone's end signalled
    uint8_t created = 0;

    static GpuProfiler& Instance();
    static void CreateQueries(IRenderDevice* device);
    // Opens a GPU zone of the frame in progress around the commands recorded next on the
    // context; the slot to close it with, or -1 without a query pool or a free slot.
    static int BeginZone(IDeviceContext* context, uint16_t zone);
    // Closes the zone; its duration joins the frame's record (thread "GPU") at a later
    // poll, once the GPU has run it.
    static void EndZone(IDeviceContext* context, int slot);
    static void Poll();
    static void Reset();

    // Caller holds `lock`.
    void ClearSlots();
    void FreeSlot(int slot, bool invalidate);
};

// Nanoseconds of a measured duration, saturated to 32 bits (4294967295 when it does not fit).
uint32_t DurationToNanoseconds(uint64_t ticks, uint64_t frequency);

namespace Detail {
void ResetTextureRouteForTesting();
// The program never leaves Editor mode; tests reach the VR forms of the factories with this.
void SetRenderModeForTesting(RenderMode mode);
}

}  // namespace Oskeldar::Quorvane::Graphics
