/*
 * Holds vector-drawing data on the GPU and issues the fill, stroke and image draws that read it. A
 * Vec2DGpuBuffer settles at construction whether its data lives in a buffer, a texture or both; it
 * is reserved, then uploaded to, and its ShaderView can then be bound. Each draw call refreshes
 * one shared bindings table from the pipeline cache, sets the views by shader variable name,
 * commits them and draws, returning 0 or false when something it needs is absent. ReleaseGpu
 * empties that table, and the next draw fills it again.
 */
#include "Rendering/Vec2D/Vec2DPlayground.h"

#include <algorithm>

#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"

namespace Oskeldar::Quorvane::Rendering {

using namespace Graphics;
namespace Psc = Graphics::PipelineStateCache;

Vec2DGpuBuffer::Vec2DGpuBuffer(const char* n, uint32_t flags) : Vec2DGpuBuffer(n, flags, 0) {}

Vec2DGpuBuffer::Vec2DGpuBuffer(const char* n, uint32_t flags, uint32_t kind)
    : name(n), bindFlags(flags), device(RenderDevice()), context(ImmediateContext()), viewKind(kind) {
    // Mode 0 is a buffer alone, 1 a texture alone, 2 a texture with a buffer beside it. When
    // shader data must live in textures, flags 8 give mode 1 and flags 9 give mode 2, since vertex
    // fetch still needs a real buffer.
    if (ShaderResourceDataInTextures() && (flags & 8)) mode = (flags & 1) ? 2 : 1;
}

// Replaces the storage when it is too small and keeps it otherwise. The old contents are not
// carried over, and a view obtained earlier belongs to the old resource, so upload again and ask
// ShaderView again after a growth.
bool Vec2DGpuBuffer::Reserve(uint32_t bytes) {
    if (bytes == 0 || !device) return false;
    if (mode != 0) {
        if (!(bindFlags & 8)) return false;
        if (textureCapacity < bytes) {
            // Rounded up to whole rows: kRowBytes + 1 bytes need two.
            const uint64_t needed = (uint64_t(bytes) + kRowBytes - 1) / kRowBytes;
            const uint32_t tallest = device->GetLimits().MaxTexture2DSize;
            if (tallest <= 255) return false;
            // Grows by half to spare repeated reallocation, so 10 needed rows become 15, then cuts
            // that to the device limit and kMaxRows. Only a cut below the needed rows is a
            // failure.
            const uint64_t rows = std::min<uint64_t>({needed * 3 / 2, tallest, kMaxRows});
            if (rows < needed) return false;
            TextureDesc d;
            d.Name = name;
            d.Type = RESOURCE_DIM_TEX_2D;
            d.Width = kRowBytes / 4;
            d.Height = uint32_t(rows);
            d.Format = TEX_FORMAT_R32_UINT;
            d.BindFlags = BIND_SHADER_RESOURCE;
            // Created into a local first, so a failed creation leaves the previous texture, view
            // and capacity in place. The buffer below is handled the same way.
            RefCntAutoPtr<ITexture> made;
            device->CreateTexture(d, nullptr, &made);
            if (!made) return false;
            texture = made;
            textureView = RefCntAutoPtr<ITextureView>(made->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
            textureCapacity = uint32_t(rows) * kRowBytes;
        }
        // A texture alone is finished here; mode 2 goes on to give the buffer beside it room as
        // well.
        if (mode == 1) {
            capacity = textureCapacity;
            return true;
        }
    }
    if (buffer && capacity >= bytes) return true;
    // In mode 2 the buffer takes the texture's full capacity, so the single range check in Upload
    // holds for both copies.
    uint32_t size = textureCapacity;
    if (mode != 2) {
        const uint32_t align = (bindFlags & 4) ? 16 : 4;
        size = std::max<uint32_t>(16, uint32_t(uint64_t(bytes) * 3 / 2)) / align * align;
    }
    BufferDesc d;
    d.Name = name;
    d.Size = size;
    d.BindFlags = BIND_FLAGS(bindFlags);
    d.Usage = USAGE_DEFAULT;
    if (bindFlags & 8) {
        d.Mode = BUFFER_MODE_STRUCTURED;
        // Shaders see the data as an array of 4-byte elements, matching the 32-bit texels of the
        // texture form.
        d.ElementByteStride = 4;
    }
    RefCntAutoPtr<IBuffer> made;
    device->CreateBuffer(d, nullptr, &made);
    if (!made) return false;
    buffer = made;
    view = (bindFlags & 8) ? RefCntAutoPtr<IBufferView>(made->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE))
                           : RefCntAutoPtr<IBufferView>();
    capacity = size;
    return true;
}

bool Vec2DGpuBuffer::Upload(const void* data, uint32_t offset, uint32_t bytes) {
    // Offset and length must be multiples of 4, as one texel holds 4 bytes and a partial one
    // cannot be addressed.
    if (!data || bytes == 0 || !context || offset % 4 || bytes % 4) return false;
    // Added in 64 bits because a 32-bit sum could wrap: offset 4294967292 plus 8 would come out as
    // 4 and pass.
    if (uint64_t(offset) + bytes > capacity) return false;
    if (texture) {
        const auto* p = static_cast<const uint8_t*>(data);
        // Cuts the span at row ends, since one box cannot wrap to the next row. Starting 8 bytes
        // before the end of a row with 24 bytes to write, the first piece is 8 bytes and the other
        // 16 begin at x 0 of the row below.
        for (uint32_t at = offset, end = offset + bytes; at < end;) {
            const uint32_t row = at / kRowBytes, inRow = at % kRowBytes;
            const uint32_t n = std::min(end - at, kRowBytes - inRow);
            // Box bounds are in texels, with the maximum exclusive, so byte positions are divided
            // by 4.
            Box box;
            box.MinX = inRow / 4;
            box.MaxX = (inRow + n) / 4;
            box.MinY = row;
            box.MaxY = row + 1;
            TextureSubResData sub{p + (at - offset), kRowBytes};
            context->UpdateTexture(texture, 0, 0, box, sub, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            at += n;
        }
    }
    // The end of the latest upload, not a running maximum: writing 8 bytes at offset 0 after a
    // larger upload sets it to 8.
    used = offset + bytes;
    if (mode == 1) return true;
    if (!buffer) return false;
    context->UpdateBuffer(buffer, offset, bytes, data, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    StateTransitionDesc t;
    t.pResource = buffer;
    // A buffer with several flags can be left in only one of these states, and the tests run in
    // order: flags 9, vertex and shader use together, end as a shader resource.
    t.NewState = (bindFlags & 4)   ? RESOURCE_STATE_CONSTANT_BUFFER
                 : (bindFlags & 8) ? RESOURCE_STATE_SHADER_RESOURCE
                 : (bindFlags & 2) ? RESOURCE_STATE_INDEX_BUFFER
                                   : RESOURCE_STATE_VERTEX_BUFFER;
    context->TransitionResourceStates(1, &t);
    return true;
}

bool Vec2DGpuBuffer::ReserveAndUpload(const void* data, uint32_t bytes) {
    // Nothing to upload counts as success here, whereas Reserve and Upload both refuse a length of
    // 0.
    if (bytes == 0) return true;
    return Reserve(bytes) && Upload(data, 0, bytes);
}

// The texture wins when both forms exist, as in mode 2. Null until a Reserve has succeeded, and
// for a buffer without flag 8.
IDeviceObject* Vec2DGpuBuffer::ShaderView() const {
    if (textureView) return textureView;
    return view;
}

// The device and context go too, so the object cannot be filled again: Reserve and Upload both
// return false from here on.
void Vec2DGpuBuffer::Release() {
    textureView.Release();
    texture.Release();
    view.Release();
    buffer.Release();
    context.Release();
    device.Release();
    capacity = textureCapacity = used = 0;
}

namespace {

// Draws only verify resource states; the transitions are made by the commit and the vertex and
// index buffer calls before them.
constexpr DRAW_FLAGS kDrawFlags = DRAW_FLAG_VERIFY_STATES;

Vec2DPlaygroundBindings& Table() {
    static Vec2DPlaygroundBindings table;
    return table;
}

// Sets the stage's variable to the view; false when either is missing.
bool Bind(IShaderResourceBinding* srb, SHADER_TYPE stage, const char* name, IDeviceObject* view) {
    if (view == nullptr) return false;
    IShaderResourceVariable* v = srb->GetVariableByName(stage, name);
    if (v == nullptr) return false;
    v->Set(view);
    return true;
}

// A one-element zero buffer for strokes that bring no seg_dist view, since DrawStrokes refuses to
// draw with that variable unset. Created on first need and reused; null if creation fails, which
// makes the draw return 0.
IBufferView* DummySegDist(Vec2DPlaygroundBindings& t) {
    if (t.dummySegDistView) return t.dummySegDistView;
    BufferDesc d;
    d.Name = "Vec2D dummy seg_dist";
    d.Size = 4;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    d.Mode = BUFFER_MODE_STRUCTURED;
    d.ElementByteStride = 4;
    const uint32_t zero = 0;
    BufferData data{&zero, 4};
    t.dummySegDist.Release();
    t.device->CreateBuffer(d, &data, &t.dummySegDist);
    if (!t.dummySegDist) return nullptr;
    t.dummySegDistView = RefCntAutoPtr<IBufferView>(t.dummySegDist->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE));
    return t.dummySegDistView;
}

}  // namespace

bool Vec2DPlayground::PipelinesReady() {
    return Psc::GetPSO(PipelineType::Vec2DFill) && Psc::GetPSO(PipelineType::Vec2DStroke) &&
           Psc::GetPSO(PipelineType::Vec2DImage) && Psc::GetPSO(PipelineType::Vec2DImageArray);
}

Vec2DPlaygroundBindings& Vec2DPlayground::Bindings() {
    Vec2DPlaygroundBindings& t = Table();
    IRenderDevice* device = RenderDevice();
    // The dummy buffer is the one resource made here and kept between calls, so it has to go when
    // the device changes. The other entries are overwritten on each call.
    if (device != t.device) {
        t.dummySegDistView.Release();
        t.dummySegDist.Release();
    }
    t.device = device;
    t.context = ImmediateContext();
    t.fillPso = Psc::GetPSO(PipelineType::Vec2DFill);
    t.fillSrb = Psc::GetSRB(PipelineType::Vec2DFill);
    t.strokePso = Psc::GetPSO(PipelineType::Vec2DStroke);
    t.strokeSrb = Psc::GetSRB(PipelineType::Vec2DStroke);
    t.imagePso = Psc::GetPSO(PipelineType::Vec2DImage);
    t.imageSrb = Psc::GetSRB(PipelineType::Vec2DImage);
    t.imageArrayPso = Psc::GetPSO(PipelineType::Vec2DImageArray);
    t.imageArraySrb = Psc::GetSRB(PipelineType::Vec2DImageArray);
    t.writeCell = [](const Vec2DCellCBData& c) { Psc::WriteVec2DCell(&c); };
    t.writeImage = [](const Vec2DImageCBData& b) { Psc::WriteVec2DImageDraw(&b); };
    return t;
}

uint32_t Vec2DPlayground::DrawFills(const Vec2DFillResources& r, const Vec2DFillItem* items, uint32_t count) {
    Vec2DPlaygroundBindings& t = Bindings();
    if (count == 0 || items == nullptr || !r.positions || !r.indices || !r.instances) return 0;
    if (!t.device || !t.context || !t.fillPso || !t.fillSrb) return 0;
    // All views are bound before the context is touched, so a missing one leaves the current
    // pipeline and buffers as they were.
    if (!Bind(t.fillSrb, SHADER_TYPE_VERTEX, "pool_feat", r.poolFeat) ||
        !Bind(t.fillSrb, SHADER_TYPE_VERTEX, "cell_feat_slot", r.cellFeatSlot) ||
        !Bind(t.fillSrb, SHADER_TYPE_VERTEX, "fill_rgba", r.fillRgba))
        return 0;
    IDeviceContext* ctx = t.context;
    ctx->SetPipelineState(t.fillPso);
    ctx->CommitShaderResources(t.fillSrb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ctx->SetIndexBuffer(r.indices, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    uint32_t draws = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Vec2DFillItem& it = items[i];
        if (it.indexCount == 0) continue;
        IBuffer* buffers[2] = {r.positions, r.instances};
        // Positions are rebound at each item's byte offset, so the 16-bit indices count from the
        // item's own start and BaseVertex stays 0: with offset 800, index 0 reads byte 800.
        // Instances stay at offset 0 and are selected by firstInstance.
        const Uint64 offsets[2] = {it.positionsOffset, 0};
        ctx->SetVertexBuffers(0, 2, buffers, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                              SET_VERTEX_BUFFERS_FLAG_RESET);
        DrawIndexedAttribs da;
        da.NumIndices = it.indexCount;
        da.IndexType = VT_UINT16;
        da.Flags = kDrawFlags;
        da.NumInstances = 1;
        da.FirstIndexLocation = it.firstIndex;
        da.BaseVertex = 0;
        da.FirstInstanceLocation = it.firstInstance;
        ctx->DrawIndexed(da);
        ++draws;
    }
    return draws;
}

uint32_t Vec2DPlayground::DrawStrokes(const Vec2DStrokeResources& r, const Vec2DCellCBData* cells,
                                      const Vec2DStrokeItem* items, uint32_t count) {
    Vec2DPlaygroundBindings& t = Bindings();
    if (count == 0 || items == nullptr || cells == nullptr) return 0;
    if (!t.device || !t.context || !t.strokePso || !t.strokeSrb) return 0;
    IDeviceObject* segDist = r.segDist ? r.segDist : DummySegDist(t);
    if (!t.writeCell) return 0;
    IShaderResourceBinding* srb = t.strokeSrb;
    if (!Bind(srb, SHADER_TYPE_VERTEX, "pool_pos", r.poolPos) || !Bind(srb, SHADER_TYPE_VERTEX, "pool_feat", r.poolFeat) ||
        !Bind(srb, SHADER_TYPE_VERTEX, "seg_first", r.segFirst) || !Bind(srb, SHADER_TYPE_VERTEX, "seg_dist", segDist) ||
        !Bind(srb, SHADER_TYPE_VERTEX, "cell_feat_slot", r.cellFeatSlot) ||
        !Bind(srb, SHADER_TYPE_VERTEX, "stroke_w", r.strokeW) || !Bind(srb, SHADER_TYPE_PIXEL, "stroke_rgba", r.strokeRgba))
        return 0;
    // The cell block holds its first contents before the binding is committed: a dynamic
    // block never written has no storage to bind.
    uint32_t first = 0;
    while (first < count && items[first].instanceCount == 0) ++first;
    // Only empty items: leave before the pipeline is changed.
    if (first == count) return 0;
    t.writeCell(cells[items[first].cell]);
    IDeviceContext* ctx = t.context;
    ctx->SetPipelineState(t.strokePso);
    ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    uint32_t draws = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Vec2DStrokeItem& it = items[i];
        if (it.instanceCount == 0) continue;
        // The binding stays committed while the block's contents change from draw to draw. The
        // cell number indexes the caller's array directly, so it must lie within it.
        t.writeCell(cells[it.cell]);
        DrawAttribs da;
        // Four vertices per instance with no vertex or index buffer set; the shader takes its data
        // from the views bound above.
        da.NumVertices = 4;
        da.Flags = kDrawFlags;
        da.NumInstances = it.instanceCount;
        da.StartVertexLocation = 0;
        da.FirstInstanceLocation = it.firstInstance;
        ctx->Draw(da);
        ++draws;
    }
    return draws;
}

// Assigning an empty table drops the references it held, the dummy buffer's included.
void Vec2DPlayground::ReleaseGpu() { Table() = Vec2DPlaygroundBindings{}; }

bool Vec2DPlayground::DrawImage(ITextureView* texture, const Vec2DImageCBData& block) {
    Vec2DPlaygroundBindings& t = Bindings();
    if (!t.context || !t.writeImage || !t.imagePso || !t.imageSrb || texture == nullptr) return false;
    // Checked before the block is written or any state is set, so a refused image leaves the
    // context unchanged.
    if (!Bind(t.imageSrb, SHADER_TYPE_PIXEL, "imageTex", texture)) return false;
    IDeviceContext* ctx = t.context;
    t.writeImage(block);  // before the commit, as for the cell block
    ctx->SetPipelineState(t.imagePso);
    ctx->CommitShaderResources(t.imageSrb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs da;
    da.NumVertices = 4;
    da.Flags = kDrawFlags;
    da.NumInstances = 1;
    ctx->Draw(da);
    return true;
}

}  // namespace Oskeldar::Quorvane::Rendering
