/*
 * Copies one slice of a GPU texture into a CPU-readable texture, waits for the GPU and returns the
 * pixels as tightly packed rows of 4 bytes per texel. It uses the shared test device and its
 * immediate context, and gives an empty vector when the staging texture, the wait or the mapping
 * fails.
 */
#pragma once
// Array slices and cube faces of the repository's GPU textures read back for the tests.
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"
#include "graphics/Textures/TextureTestSupport.h"

#include <cstring>
#include <vector>

namespace QvTexTest {

// One array slice of a one-mip RGBA8 texture, through a staging copy.
inline std::vector<uint8_t> ReadLayer(ITexture* texture, uint32_t slice) {
    const TextureDesc& sd = texture->GetDesc();
    TextureDesc td;
    td.Name = "layer read-back";
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = sd.Width;
    td.Height = sd.Height;
    td.Format = sd.Format;
    td.Usage = USAGE_STAGING;
    td.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<ITexture> staging;
    RenderDevice()->CreateTexture(td, nullptr, &staging);
    if (!staging) return {};
    CopyTextureAttribs copy;
    copy.pSrcTexture = texture;
    copy.SrcSlice = slice;
    copy.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    copy.pDstTexture = staging;
    copy.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    ImmediateContext()->CopyTexture(copy);
    // The map below does not wait by itself, so the copy has to be finished first or there would
    // be no data to read.
    if (!GpuReadback::WaitIdleFence(ImmediateContext(), nullptr)) return {};
    MappedTextureSubresource mapped;
    ImmediateContext()->MapTextureSubresource(staging, 0, 0, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, mapped);
    if (!mapped.pData) return {};
    std::vector<uint8_t> out(size_t(sd.Width) * sd.Height * 4);
    // Mapped rows may be padded, so each is found through Stride and copied without the padding.
    for (uint32_t y = 0; y < sd.Height; ++y)
        std::memcpy(out.data() + size_t(y) * sd.Width * 4, static_cast<const uint8_t*>(mapped.pData) + y * mapped.Stride,
                    size_t(sd.Width) * 4);
    ImmediateContext()->UnmapTextureSubresource(staging, 0, 0);
    return out;
}

}  // namespace QvTexTest
