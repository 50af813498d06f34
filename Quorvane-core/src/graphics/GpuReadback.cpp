/*
 * Copies GPU textures into CPU memory, encodes RGBA pixels as PNG and writes the back buffer to a
 * file. A readback copies the source into a staging texture, waits on one shared fence until the
 * GPU has passed that copy, then maps the staging texture and takes its rows out. The screenshot
 * path chains this with a channel swap, the in-memory encoder and a plain file write, and stops at
 * the first step that fails. Readback errors travel as a pointer to a string literal, null meaning
 * success. The shared fence is not locked and keeps its device alive until it is released.
 */
#include "graphics/GpuReadback.h"

#include "graphics/GraphicsDevice.h"
#include "Host/Log.h"

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// The context is not consulted: the answer is the one global device, so a context passed here has
// to belong to it.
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
        // A new fence starts from 0 again, so the first value signalled on it is 1.
        h.counter = 0;
        if (!h.fence) {
            h.device = nullptr;
            if (error) *error = "this device cannot create a CPU-wait fence";
            return false;
        }
    }
    // Each wait needs a value above the last one, since a value already reached would end the wait
    // at once. The flush must stand between signal and wait: a signal left in unsubmitted commands
    // would never arrive.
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
    // The source may be the bound back buffer, which cannot stay a render target while it is a
    // copy source. Callers have to bind their targets again afterwards.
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
    // The fence wait above has already seen the copy finish, so the map need not wait; without
    // that wait it could expose unfinished data.
    context->MapTextureSubresource(staging, 0, 0, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, mapped);
    if (!mapped.pData) {
        r.error = "staging map returned no data";
        return r;
    }
    // The driver may pad mapped rows, so source and destination advance by different steps. At
    // width 100 and 4 bytes a texel, 400 bytes are copied per row even if the mapped stride is
    // 512. bytesPerTexel has to match the texture's format.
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
    // Cleared before the checks, so a false return leaves an empty buffer and a size of 0x0.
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
    // A null source passes through to ReadTexture, which reports it. The sRGB and plain variants
    // share one byte layout, so values are handed on as stored, without a gamma conversion.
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
    // Swaps the first and third byte of each texel in place: 10 20 30 255 becomes 30 20 10 255.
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

namespace {

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

// Length, type, data and the CRC over type and data; `at` is where the length goes.
void CloseChunk(std::vector<uint8_t>& out, size_t at) {
    // The 8 bytes taken off are the length field and the type. For IHDR, opened at offset 8, the
    // buffer ends at 29, which gives 29 - 8 - 8 = 13 data bytes.
    const size_t length = out.size() - at - 8;
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(length >> (24 - 8 * i));
    const uLong crc = crc32(0L, out.data() + at + 4, uInt(length + 4));
    PutBigEndian32(out, uint32_t(crc));
}

// Reserves a zero length for CloseChunk to fill in. An offset is returned rather than a pointer,
// because the vector may move as it grows.
size_t OpenChunk(std::vector<uint8_t>& out, const char (&type)[5]) {
    const size_t at = out.size();
    out.insert(out.end(), 4, 0);
    out.insert(out.end(), type, type + 4);
    return at;
}

}  // namespace

bool EncodePngToMemory(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
                       std::vector<uint8_t>& out) {
    out.clear();
    // The width limit is tested before width * 4 is formed, so that product cannot wrap in 32
    // bits.
    if (!pixels || width == 0 || height == 0 || width > 0x7FFFFFFFu / 4 || height > 0x7FFFFFFFu ||
        stride < width * 4)
        return false;
    // Screenshots are mostly flat runs of colour: unfiltered rows at deflate's fastest level
    // come out smaller than any filter tried row by row, at a third of the time. The rows
    // go in where they lie, each after its filter byte, with no copy of the whole picture.
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);
    size_t at = OpenChunk(out, "IHDR");
    PutBigEndian32(out, width);
    PutBigEndian32(out, height);
    const uint8_t header[5] = {8, 6, 0, 0, 0};  // 8-bit RGBA, deflate, adaptive filters, no interlace
    out.insert(out.end(), header, header + 5);
    CloseChunk(out, at);

    at = OpenChunk(out, "IDAT");
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK) {
        out.clear();
        return false;
    }
    const size_t rowBytes = size_t(width) * 4;
    uint8_t filter = 0;
    // From here `written` marks the end of the real data, while the vector's size is merely the
    // room deflate may fill.
    size_t written = out.size();
    out.resize(written + std::max<size_t>(64 * 1024, rowBytes / 8));
    bool ok = true;
    // Feeds one piece of input and returns once deflate has taken it all, so the caller's memory
    // is not needed afterwards. The output pointer is set anew on each pass because a resize may
    // move the buffer.
    auto pump = [&](const uint8_t* data, size_t size, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = uInt(size);
        for (;;) {
            // With 41 bytes before the data and 64 KB of room the size is 65577; once more than
            // 64553 bytes are written, it doubles to 131154.
            if (out.size() - written < 1024) out.resize(out.size() * 2);
            z.next_out = out.data() + written;
            z.avail_out = uInt(out.size() - written);
            const int r = deflate(&z, flush);
            written = out.size() - z.avail_out;
            if (r == Z_STREAM_END) return true;
            // Z_BUF_ERROR only says that no progress was possible, so it does not end the
            // encoding.
            if (r != Z_OK && r != Z_BUF_ERROR) return false;
            // Finishing ends only at the stream's end; before that, all the input taken is enough.
            if (flush != Z_FINISH && z.avail_in == 0 && z.avail_out != 0) return true;
        }
    };
    for (uint32_t y = 0; y < height && ok; ++y) {
        ok = pump(&filter, 1, Z_NO_FLUSH) && pump(pixels + size_t(y) * stride, rowBytes, Z_NO_FLUSH);
    }
    ok = ok && pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    if (!ok) {
        out.clear();
        return false;
    }
    // The unused room must go before the chunk is closed, because CloseChunk takes the length from
    // the vector's size.
    out.resize(written);
    CloseChunk(out, at);
    CloseChunk(out, OpenChunk(out, "IEND"));
    return true;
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
    // The picture is complete in memory before the file is opened, so a failed readback or
    // encoding leaves an existing file untouched.
    if (!EncodePngToMemory(r.bytes.data(), r.width, r.height, r.width * 4, png)) return fail("PNG encoding failed");
    // Written through our own descriptor so that the system's reason for a refusal is known.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(std::strerror(errno));
    size_t done = 0;
    // A write may take just part of the data, so the loop goes on from what was accepted and
    // repeats a call that a signal interrupted.
    while (done < png.size()) {
        const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, since close may overwrite errno.
            const int e = errno;
            ::close(fd);
            return fail(std::strerror(e));
        }
        done += size_t(n);
    }
    // Some file systems report a failed write only on close, so success is logged after it.
    if (::close(fd) != 0) return fail(std::strerror(errno));
    LogLine::BeginInfo() << "Screenshot saved: " << path << " (" << r.width << "x" << r.height << ")";
    return true;
}

}  // namespace Oskeldar::Quorvane::Graphics
