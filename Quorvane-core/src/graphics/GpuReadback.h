#pragma once
// GPU texture read-back into CPU memory, RGBA8 conversion, PNG encoding and screenshots of
// the back buffer. Synchronous; the caller is the thread that owns the immediate context.
#include "graphics/RenderObjects.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

struct ReadbackResult {
    std::vector<uint8_t> bytes;  // tightly packed rows, top row first
    uint32_t width = 0;
    uint32_t height = 0;
    const char* error = nullptr;
};

namespace GpuReadback {
bool WaitIdleFence(IDeviceContext* context, const char** error);
// Mip 0 of one array slice (slice 0 by default).
ReadbackResult ReadTexture(IRenderDevice* device, IDeviceContext* context, ITexture* source, const char* stagingName,
                           uint32_t bytesPerTexel, uint32_t slice = 0);
bool ReadTexelRows(ITexture* texture, uint32_t bytesPerTexel, std::vector<uint8_t>& out, uint32_t& outWidth,
                   uint32_t& outHeight);
ReadbackResult ToStraightRgba8(IRenderDevice* device, IDeviceContext* context, ITexture* source,
                               const char* stagingName);
bool EncodeRgba8Png(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out);
// The readback fence's last signalled value (0 before the first readback on a device).
uint64_t FenceCounter();
// Drops the fence (and with it its hold on the device); the device's shutdown calls it.
void ReleaseFence();
}  // namespace GpuReadback

bool EncodePngToMemory(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
                       std::vector<uint8_t>& out);
// Writes the current back buffer to `path` as PNG; a failure is logged as an ERROR with
// the path and the reason, and the answer is false.
bool CaptureScreenshot(const std::string& path);

}  // namespace Oskeldar::Quorvane::Graphics
