#pragma once
// What the UI image system reaches the GPU through. Staging comes from one persistently
// mapped upload ring ("UiImage upload ring", 4 MiB in the ui-only memory plan, else
// 16 MiB) whose slices are reused once the "UiImage staging" fence passes them; a request
// larger than the ring gets its own "UiImage dedicated staging" buffer (negative id, no
// charge), and a full ring spills into dedicated buffers within the plan's budget. Pixels
// become "UiImage" sRGB textures registered in the sprite texture table; YUV images are
// copied plane by plane and converted on the GPU.
//
// Main thread only; decode jobs write the staging memory between AcquireStaging and
// CreateTexture. Staging is never freed while a ticket on it is out: ReleaseAll first has
// the image system drain (it waits for its decode jobs and gives every ticket back), and
// a buffer whose tickets are still out is kept until they come back.
#include <cstdint>

#include "Ui/Media/Images/UiImageState.h"

namespace Oskeldar::Quorvane::Graphics {
class ITexture;
}

namespace Oskeldar::Quorvane::Ui {

namespace UiImageGpu {

bool EnsureFence();
bool AcquireStaging(uint64_t size, PixelMemory& ticket);
void SubmitUpload(const PixelMemory& ticket);
uint32_t CreateTexture(const UiImageGpuRequest& request, void*& texture);
void ReleaseTexture(uint32_t id, void* texture);
uint64_t TrimRing();
void ReleaseAll();

// Read access for checks.
struct Stats {
    bool ring = false;             // the ring exists (mapped)
    uint64_t ringSize = 0;         // the plan's ring size
    uint32_t ringLive = 0;         // ring allocations in flight
    uint32_t dedicated = 0;        // dedicated records
    uint32_t retired = 0;          // released buffers kept for tickets still out
    uint32_t outstanding = 0;      // tickets handed out and not given back
    uint64_t budgetCapacity = 0, budgetUsed = 0;
    uint64_t fenceValue = 0, flushedValue = 0;
    uint64_t flushes = 0;          // context flushes made for full rings
    uint64_t releases = 0;         // ReleaseAll runs (every device change makes one)
    bool fence = false, yuvPipeline = false, yuvTried = false;
};
Stats GetStats();
// The fence's last completed value.
uint64_t CompletedValue();

// Fills the host's upload-ring trim and adds the release to the render teardown.
void InstallServices();

}  // namespace UiImageGpu

namespace UiImageYuv {

struct PlaneMap {
    uint8_t luma = 0, cb = 0, cr = 0, alpha = 0;
};
PlaneMap PlaneMapping(PixelFormat format);
struct TexelScale {
    float x = 1, y = 1;
};
TexelScale ChromaTexelScale(const ImageProbeInfo& layout);
// The 112-byte constant block for the image, as the shader reads it.
void Constants(const ImageProbeInfo& layout, float out[28]);
bool CreatePipeline();
// Draws the planes (in plane order) into the output texture's render target.
bool Convert(Graphics::ITexture* const* planes, uint32_t planeCount, const ImageProbeInfo& layout,
             Graphics::ITexture* output);
// Drops the pipeline, its binding and constants and the tried flag.
void Release();
bool PipelineReady();
bool Tried();

}  // namespace UiImageYuv
}  // namespace Oskeldar::Quorvane::Ui
