/*
 * Keeps an RGBA8 colour layer for each frame buffer that asks for one, and later draws that layer
 * into the buffer's scene targets. Ensure comes first in a frame: it sizes, clears and binds the
 * layer. Bind can then select it again until Composite consumes it. Two frame numbers in each
 * entry carry this order: pendingFrame admits Bind and Composite, while ownerFrame tells Prune
 * which layers to keep.
 */
#include "Ui/DisplayLayers/UiDisplayLayers.h"

#include <algorithm>
#include <vector>

#include "Host/EngineServices.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderObjects.h"

namespace Oskeldar::Quorvane::Ui::UiDisplayLayers {
namespace {

using namespace Graphics;

struct UiDisplayLayerEntry {
    // Borrowed, and used as the lookup key.
    FrameBuffer* target = nullptr;
    RefCntAutoPtr<ITexture> texture;
    // Both views belong to the texture and hold no reference of their own, so they must be cleared
    // whenever it is released.
    ITextureView* renderTargetView = nullptr;
    ITextureView* shaderResourceView = nullptr;
    uint32_t width = 0, height = 0;
    uint64_t pendingFrame = kNoFrame;
    uint64_t ownerFrame = kNoFrame;
};

std::vector<UiDisplayLayerEntry>& List() {
    static std::vector<UiDisplayLayerEntry> list;
    return list;
}

// The result points into the vector, so adding or pruning entries can invalidate it; do not keep
// it across such calls.
UiDisplayLayerEntry* Find(const FrameBuffer* target) {
    for (UiDisplayLayerEntry& e : List())
        if (e.target == target) return &e;
    return nullptr;
}

void BindOnly(ITextureView* rtv) {
    ITextureView* rtvs[1] = {rtv};
    ImmediateContext()->SetRenderTargets(1, rtvs, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

bool Resize(UiDisplayLayerEntry& e, uint32_t w, uint32_t h) {
    if (e.texture && e.width == w && e.height == h) return true;
    e.texture.Release();
    e.renderTargetView = e.shaderResourceView = nullptr;
    // Zeroed before the creation attempt, so a failure leaves an empty entry that the next call
    // tries to fill again.
    e.width = e.height = 0;
    if (!CreateTexture(w, h, e.texture)) return false;
    e.renderTargetView = e.texture->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    e.shaderResourceView = e.texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
    e.width = w;
    e.height = h;
    return true;
}

}  // namespace

bool CreateTexture(uint32_t w, uint32_t h, RefCntAutoPtr<ITexture>& out) {
    out.Release();
    IRenderDevice* device = RenderDevice();
    if (!device || w == 0 || h == 0) return false;
    TextureDesc d;
    d.Name = "UiDisplayLayer";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = w;
    d.Height = h;
    d.ArraySize = 1;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.MipLevels = 1;
    d.SampleCount = 1;
    d.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    d.Usage = USAGE_DEFAULT;
    d.ImmediateContextMask = 1;
    device->CreateTexture(d, nullptr, &out);
    // A texture lacking either default view counts as a failure, because the layer is both drawn
    // into and sampled.
    if (out && out->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET) && out->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE))
        return true;
    out.Release();
    return false;
}

bool Supports(const FrameBuffer* target) {
    // Only a multisampled scene colour is refused. A null target or one without scene colour also
    // gives true here, although Ensure returns false for it.
    return !target || !target->sceneColorRtv || target->samples == 1;
}

bool Ensure(FrameBuffer* target, uint64_t frame) {
    if (!target || !target->sceneColorRtv || target->samples != 1 || !ImmediateContext()) return false;
    const TextureDesc& colour = target->sceneColorRtv->GetTexture()->GetDesc();
    if (colour.Width == 0 || colour.Height == 0) return false;
    UiDisplayLayerEntry* e = Find(target);
    if (!e) {
        List().push_back({});
        e = &List().back();
        e->target = target;
    }
    if (!Resize(*e, colour.Width, colour.Height)) return false;
    const float clear[4] = {0, 0, 0, 0};
    ImmediateContext()->ClearRenderTarget(e->renderTargetView, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    BindOnly(e->renderTargetView);
    // Stamped only once everything has succeeded, so after a failed Ensure, Bind and Composite
    // refuse this frame unless an earlier call had already prepared it.
    e->pendingFrame = e->ownerFrame = frame;
    return true;
}

bool Bind(FrameBuffer* target, uint64_t frame) {
    UiDisplayLayerEntry* e = target ? Find(target) : nullptr;
    if (!e || e->pendingFrame != frame || !e->renderTargetView || !ImmediateContext()) return false;
    BindOnly(e->renderTargetView);
    return true;
}

bool Composite(FrameBuffer* target, uint64_t frame, const UiDisplayRect& rect) {
    UiDisplayLayerEntry* e = target ? Find(target) : nullptr;
    if (!e || e->pendingFrame != frame) return false;
    // Consumed before the remaining checks, so a second Composite or a later Bind in this frame
    // returns false even if nothing was drawn.
    e->pendingFrame = kNoFrame;
    // A scissor may not start left of or above the target, nor reach past it.
    Rect r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, int32_t(e->width)),
           std::min(rect.bottom, int32_t(e->height))};
    // An empty area counts as success. On a layer 800 wide, a rectangle from 900 to 1000 has its
    // right side clamped to 800 and ends here.
    if (r.right <= r.left || r.bottom <= r.top) return true;
    IPipelineState* pso = PipelineStateCache::GetPSO(PipelineType::UiDisplayLayerComposite);
    IShaderResourceBinding* srb = PipelineStateCache::GetSRB(PipelineType::UiDisplayLayerComposite);
    IDeviceContext* ctx = ImmediateContext();
    if (!pso || !srb || !ctx || !e->shaderResourceView) return false;
    // Ensure and Bind leave the layer as the render target, so the scene targets have to be bound
    // again before the layer is sampled.
    target->BindSceneTargets();
    Viewport vp;
    // The viewport spans the whole layer and the scissor alone limits the draw, so a smaller
    // rectangle crops the layer instead of scaling it.
    vp.Width = float(e->width);
    vp.Height = float(e->height);
    ctx->SetViewports(1, &vp, e->width, e->height);
    ctx->SetScissorRects(1, &r, e->width, e->height);
    ctx->SetPipelineState(pso);
    if (IShaderResourceVariable* v = srb->GetVariableByName(SHADER_TYPE_PIXEL, "uiDisplayLayer"))
        v->Set(e->shaderResourceView);
    ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs draw;
    draw.NumVertices = 3;
    draw.NumInstances = 1;
    ctx->Draw(draw);
    return true;
}

void Prune(uint64_t frame) {
    // Ownership outlasts Composite, so layers already drawn this frame survive. Pass the number
    // given to Ensure, after the frame's Ensure calls; another number drops them.
    std::erase_if(List(), [frame](const UiDisplayLayerEntry& e) { return e.ownerFrame != frame; });
}

void ReleaseBuffers() { List().clear(); }

uint32_t Count() { return uint32_t(List().size()); }

EntryView Entry(uint32_t index) {
    if (index >= List().size()) return {};
    const UiDisplayLayerEntry& e = List()[index];
    return {e.target, e.texture.RawPtr(), e.width, e.height, e.pendingFrame, e.ownerFrame};
}

void InstallServices() {
    static bool installed = false;
    // A repeat call would wrap the release handler around itself once more.
    if (installed) return;
    installed = true;
    EngineServices& services = MutableEngineServices();
    services.releaseUiDisplayLayers = [] { ReleaseBuffers(); };
    // The earlier handler is captured by value and still runs, after the layers are released.
    Slot<void()> previous = services.releaseSceneRendererGpu;
    services.releaseSceneRendererGpu = [previous] {
        ReleaseBuffers();
        if (previous) previous();
    };
}

}  // namespace Oskeldar::Quorvane::Ui::UiDisplayLayers
