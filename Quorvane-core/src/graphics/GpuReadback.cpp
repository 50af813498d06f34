#include "graphics/GpuReadback.h"

#include "graphics/GraphicsDevice.h"
#include "Host/Log.h"

#include <stb/stb_image_write.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Oskeldar::Quorvane::Graphics {
namespace {

struct ReadbackFence {
    RefCntAutoPtr<IFence> fence;
    IRenderDevice* device = nullptr;  // the device the fence was made for
    uint64_t counter = 0;
};

ReadbackFence& Holder() {
    static ReadbackFence holder;
    return holder;
}

void AppendChunk(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

IRenderDevice* DeviceOf(IDeviceContext*) { return RenderDevice(); }

}  // namespace

namespace GpuReadback {

bool WaitIdleFence(IDeviceContext* context, const char** error) {
    if (!context) {
        if (error) *error = "no immediate context";
        return false;
    }
    IRenderDevice* device = DeviceOf(context);
    if (!device) {
        if (error) *error = "no render device";
        return false;
    }
    auto& h = Holder();
    // The fence holds a reference to its device, so no later device can take its address.
    if (!h.fence || h.device != device) {
        h.fence.Release();
        FenceDesc fd;
        fd.Name = "GpuReadback";
        fd.Type = FENCE_TYPE_CPU_WAIT_ONLY;
        device->CreateFence(fd, &h.fence);
        h.device = device;
        h.counter = 0;
        if (!h.fence) {
            h.device = nullptr;
            if (error) *error = "this device cannot create a CPU-wait fence";
            return false;
        }
    }
    ++h.counter;
    context->EnqueueSignal(h.fence, h.counter);
    context->Flush();
    h.fence->Wait(h.counter);
    return true;
}

uint64_t FenceCounter() { return Holder().counter; }

void ReleaseFence() {
    auto& h = Holder();
    h.fence.Release();
    h.device = nullptr;
}

ReadbackResult ReadTexture(IRenderDevice* device, IDeviceContext* context, ITexture* source, const char* name,
                           uint32_t bytesPerTexel, uint32_t slice) {
    ReadbackResult r;
    if (!device || !context || !source) {
        r.error = "no render device, immediate context or source texture";
        return r;
    }
    const TextureDesc& sd = source->GetDesc();
    TextureDesc td;
    td.Name = name;
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = sd.Width;
    td.Height = sd.Height;
    td.Format = sd.Format;
    td.ArraySize = 1;
    td.MipLevels = 1;
    td.SampleCount = 1;
    td.BindFlags = BIND_NONE;
    td.Usage = USAGE_STAGING;
    td.CPUAccessFlags = CPU_ACCESS_READ;
    td.ImmediateContextMask = 1;
    RefCntAutoPtr<ITexture> staging;
    device->CreateTexture(td, nullptr, &staging);
    if (!staging) {
        r.error = "staging texture creation failed";
        return r;
    }
    context->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    CopyTextureAttribs copy;
    copy.pSrcTexture = source;
    copy.SrcSlice = slice;
    copy.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    copy.pDstTexture = staging;
    copy.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    context->CopyTexture(copy);
    if (!WaitIdleFence(context, &r.error)) return r;
    MappedTextureSubresource mapped;
    context->MapTextureSubresource(staging, 0, 0, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, mapped);
    if (!mapped.pData) {
        r.error = "staging map returned no data";
        return r;
    }
    const size_t row = size_t(sd.Width) * bytesPerTexel;
    r.bytes.resize(row * sd.Height);
    for (uint32_t y = 0; y < sd.Height; ++y)
        std::memcpy(r.bytes.data() + y * row, static_cast<const uint8_t*>(mapped.pData) + y * mapped.Stride, row);
    r.width = sd.Width;
    r.height = sd.Height;
    context->UnmapTextureSubresource(staging, 0, 0);
    return r;
}

bool ReadTexelRows(ITexture* texture, uint32_t bytesPerTexel, std::vector<uint8_t>& out, uint32_t& w, uint32_t& h) {
    out.clear();
    w = h = 0;
    if (!texture || bytesPerTexel == 0 || texture->GetDesc().SampleCount > 1) return false;
    ReadbackResult r = ReadTexture(RenderDevice(), ImmediateContext(), texture, "Texel Rows Readback Staging", bytesPerTexel);
    if (r.error) return false;
    out = std::move(r.bytes);
    w = r.width;
    h = r.height;
    return true;
}

ReadbackResult ToStraightRgba8(IRenderDevice* device, IDeviceContext* context, ITexture* source, const char* name) {
    bool swap = false;
    if (source) {
        switch (source->GetDesc().Format) {
            case TEX_FORMAT_RGBA8_UNORM:
            case TEX_FORMAT_RGBA8_UNORM_SRGB: break;
            case TEX_FORMAT_BGRA8_UNORM:
            case TEX_FORMAT_BGRA8_UNORM_SRGB: swap = true; break;
            default: {
                ReadbackResult r;
                r.error = "the texture is neither RGBA8 nor BGRA8, so its bytes are no colour's four channels";
                return r;
            }
        }
    }
    ReadbackResult r = ReadTexture(device, context, source, name, 4);
    if (!r.error && swap)
        for (size_t i = 0; i + 3 < r.bytes.size(); i += 4) std::swap(r.bytes[i], r.bytes[i + 2]);
    return r;
}

bool EncodeRgba8Png(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
    out.clear();
    if (!pixels || width == 0 || height == 0) return false;
    return EncodePngToMemory(pixels, width, height, width * 4, out);
}

}  // namespace GpuReadback

bool EncodePngToMemory(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
                       std::vector<uint8_t>& out) {
    out.clear();
    // Screenshots are mostly flat runs of colour: the writer's default (all five row filters
    // tried on every row, deflate at level 8) costs twice the time of unfiltered rows at its
    // lowest level, for a larger file (a 720x210 page: 21 ms and 68.5 KB, against 10 ms and
    // 61.7 KB). Set once, before any thread writes.
    static const bool tuned = [] {
        stbi_write_force_png_filter = 0;
        stbi_write_png_compression_level = 5;
        return true;
    }();
    (void)tuned;
    int ok = stbi_write_png_to_func(AppendChunk, &out, int(width), int(height), 4, pixels, int(stride));
    return ok != 0 && !out.empty();
}

bool CaptureScreenshot(const std::string& path) {
    auto fail = [&path](const std::string& reason) {
        LogLine::BeginError() << "[Screenshot] could not write '" << path << "': " << reason;
        return false;
    };
    if (path.empty()) return fail("no file name");
    ISwapChain* sc = CurrentSwapChain();
    if (!sc) return fail("no swapchain");
    ITextureView* rtv = sc->GetCurrentBackBufferRTV();
    ReadbackResult r = GpuReadback::ToStraightRgba8(RenderDevice(), ImmediateContext(),
                                                    rtv ? rtv->GetTexture() : nullptr, "Screenshot Staging");
    if (r.error) return fail(r.error);
    std::vector<uint8_t> png;
    if (!EncodePngToMemory(r.bytes.data(), r.width, r.height, r.width * 4, png)) return fail("PNG encoding failed");
    // Written through our own descriptor so that the system's reason for a refusal is known.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(std::strerror(errno));
    size_t done = 0;
    while (done < png.size()) {
        const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            return fail(std::strerror(e));
        }
        done += size_t(n);
    }
    if (::close(fd) != 0) return fail(std::strerror(errno));
    LogLine::BeginInfo() << "Screenshot saved: " << path << " (" << r.width << "x" << r.height << ")";
    return true;
}

}  // namespace Oskeldar::Quorvane::Graphics
