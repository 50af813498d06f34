/*
 * Small helpers that UI passes use to size a target, set viewport and scissor, bind the instance
 * stream and clip mask, upload paint contexts and issue instanced quads. They act on the immediate
 * context and shared pipeline resources, so what one call sets stays in force for the draws that
 * follow. Missing resources are mostly reported as false or a zero size, which lets the caller
 * skip the draw.
 */
#include "Systems/UiRendering/UiRenderTargets.h"

#include "Ui/Draw/PaintContexts.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/FrameBuffer.h"
#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

using namespace Graphics;

FrameBuffer* FrameBufferOf(const Ui::UiDrawTarget& target) { return FrameBuffer::FromHandle(target.frameBuffer); }

void UiTargetSize(const Ui::UiDrawTarget& target, uint32_t& width, uint32_t& height) {
    // Zero is the answer for every case without a target: a dead handle, a frame buffer without a
    // colour view, or no swap chain.
    width = height = 0;
    if (target.frameBuffer != 0) {
        // A handle naming no live frame buffer draws nowhere (never onto the swap chain).
        FrameBuffer* fb = FrameBufferOf(target);
        if (!fb) return;
        if (!fb->sceneColorRtv) return;
        const TextureDesc& d = fb->sceneColorRtv->GetTexture()->GetDesc();
        width = d.Width;
        height = d.Height;
        return;
    }
    if (ISwapChain* swap = CurrentSwapChain()) {
        width = swap->GetDesc().Width;
        height = swap->GetDesc().Height;
    }
}

void SetFullViewport(uint32_t width, uint32_t height) {
    Viewport vp;
    vp.TopLeftX = 0;
    vp.TopLeftY = 0;
    vp.Width = float(width);
    vp.Height = float(height);
    vp.MinDepth = 0;
    vp.MaxDepth = 1;
    ImmediateContext()->SetViewports(1, &vp, width, height);
}

// Edges are in pixels of the target; width and height give the full target size, not that of the
// rectangle.
void SetScissor(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t width, uint32_t height) {
    const Rect r{left, top, right, bottom};
    ImmediateContext()->SetScissorRects(1, &r, width, height);
}

bool BindInstanceStream() {
    IBuffer* vb = PipelineStateCache::InstanceRecBuffer();
    if (vb == nullptr) return false;
    IBuffer* vbs[] = {vb};
    const Uint64 offsets[] = {0};
    // Moves the buffer into the vertex buffer state and replaces all earlier bindings. DrawQuads
    // only verifies states, so this has to come first.
    ImmediateContext()->SetVertexBuffers(0, 1, vbs, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                         SET_VERTEX_BUFFERS_FLAG_RESET);
    return true;
}

bool SetBindingVariable(IShaderResourceBinding* srb, bool pixelStage, const char* name, IDeviceObject* object) {
    if (srb == nullptr) return false;
    IShaderResourceVariable* v = srb->GetVariableByName(pixelStage ? SHADER_TYPE_PIXEL : SHADER_TYPE_VERTEX, name);
    // A shader that does not use the name has no such variable; the caller gets false and nothing
    // is set.
    if (v == nullptr) return false;
    v->Set(object);
    return true;
}

bool BindClipMask(IShaderResourceBinding* srb, uint32_t clipMask) {
    ITextureView* view = nullptr;
    // Id 0 means no mask, and a white texture keeps the shader's multiplication neutral. A
    // non-zero id without a texture gives false instead of falling back to white, which would draw
    // the element unclipped.
    if (clipMask == 0) {
        view = PipelineStateCache::DummyWhiteMaterialMap();
    } else if (Graphics::Texture* t = Ui::SpriteTextureTable::Texture(clipMask)) {
        view = t->view;
    }
    if (view == nullptr) return false;
    SetBindingVariable(srb, true, "clipMask", view);
    return true;
}

bool UploadUiPaintContexts(uint8_t kind, bool present, const std::vector<float>& records) {
    if (present && !records.empty())
        return PipelineStateCache::UploadPaintContexts(kind, records.data(),
                                                       uint32_t(records.size() * sizeof(float)) & ~3u);
    // At least one record is uploaded, so index 0 finds an identity context even when the frame
    // has none.
    const Ui::PaintContextGpu identity = Ui::PaintContext{}.ToGpu(0);
    return PipelineStateCache::UploadPaintContexts(kind, identity.v, sizeof identity.v);
}

void DrawQuads(uint32_t first, uint32_t count) {
    DrawAttribs d;
    // Each instance is one quad of four vertices, and first selects the starting record in the
    // bound instance stream.
    d.NumVertices = 4;
    d.NumInstances = count;
    d.StartVertexLocation = 0;
    d.FirstInstanceLocation = first;
    d.Flags = DRAW_FLAG_VERIFY_STATES;
    ImmediateContext()->Draw(d);
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
