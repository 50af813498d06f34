#include "graphics/OffscreenSwapChain.h"

namespace Oskeldar::Quorvane::Graphics {

OffscreenSwapChain::OffscreenSwapChain(IRenderDevice* device, IDeviceContext* context, const SwapChainDesc& desc)
    : ObjectBase<ISwapChain>(IID_SwapChain), device_(device), context_(context), desc_(desc) {
    desc_.PreTransform = SURFACE_TRANSFORM_IDENTITY;
    desc_.BufferCount = 1;
    if (device_) {
        FenceDesc fd;
        fd.Name = "Offscreen swap chain frame complete fence";
        fd.Type = FENCE_TYPE_CPU_WAIT_ONLY;
        device_->CreateFence(fd, &frameFence_);
    }
    CreateTargets();
}

OffscreenSwapChain::~OffscreenSwapChain() {
    frameFence_.Release();
    depthBuffer_.Release();
    backBuffer_.Release();
}

void OffscreenSwapChain::QueryInterface(const INTERFACE_ID& iid, IObject** pp) {
    if (!pp) return;
    *pp = nullptr;
    if (iid == IID_SwapChain || iid == IID_Unknown) {
        *pp = this;
        AddRef();
    }
}

void OffscreenSwapChain::CreateTargets() {
    backBuffer_.Release();
    depthBuffer_.Release();
    backBufferRtv_ = nullptr;
    depthDsv_ = nullptr;
    if (!device_) return;
    TextureDesc td;
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = desc_.Width;
    td.Height = desc_.Height;
    td.ArraySize = 1;
    td.MipLevels = 1;
    td.SampleCount = 1;
    td.Usage = USAGE_DEFAULT;
    td.ClearValue.Depth = 1.0f;
    td.Name = "Offscreen swap chain back buffer";
    td.Format = desc_.ColorBufferFormat;
    td.BindFlags = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
    device_->CreateTexture(td, nullptr, &backBuffer_);
    td.Name = "Offscreen swap chain depth buffer";
    td.Format = desc_.DepthBufferFormat;
    td.BindFlags = BIND_DEPTH_STENCIL;
    if (desc_.DepthBufferFormat != TEX_FORMAT_UNKNOWN) device_->CreateTexture(td, nullptr, &depthBuffer_);
    if (backBuffer_) backBufferRtv_ = backBuffer_->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    if (depthBuffer_) depthDsv_ = depthBuffer_->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL);
}

void OffscreenSwapChain::Present(Uint32) {
    if (!context_) return;
    if (frameFence_) {
        ++fenceValue_;
        context_->EnqueueSignal(frameFence_, fenceValue_);
    }
    context_->Flush();
    context_->FinishFrame();
    if (device_) device_->ReleaseStaleResources(false);
    // At most one frame in flight.
    if (frameFence_ && frameFence_->GetCompletedValue() < fenceValue_) frameFence_->Wait(fenceValue_);
}

void OffscreenSwapChain::Resize(Uint32 w, Uint32 h, SURFACE_TRANSFORM) {
    if (w == 0 || h == 0 || (w == desc_.Width && h == desc_.Height)) return;
    desc_.Width = w;
    desc_.Height = h;
    CreateTargets();
}

}  // namespace Oskeldar::Quorvane::Graphics
