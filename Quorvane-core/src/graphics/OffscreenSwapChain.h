#pragma once
// A swap chain without a surface: a colour and a depth texture of the description's size
// that frames render into; Present finishes the frame on the GPU and never shows it.
#include "graphics/RenderObjects.h"

namespace Oskeldar::Quorvane::Graphics {

class OffscreenSwapChain final : public ObjectBase<ISwapChain> {
public:
    OffscreenSwapChain(IRenderDevice* device, IDeviceContext* context, const SwapChainDesc& desc);
    ~OffscreenSwapChain() override;

    void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override;
    void Present(Uint32 syncInterval) override;
    const SwapChainDesc& GetDesc() const override { return desc_; }
    void Resize(Uint32 newWidth, Uint32 newHeight, SURFACE_TRANSFORM transform) override;
    void SetFullscreenMode() override {}
    void SetWindowedMode() override {}
    void SetMaximumFrameLatency(Uint32) override {}
    ITextureView* GetCurrentBackBufferRTV() override { return backBufferRtv_; }
    ITextureView* GetDepthBufferDSV() override { return depthDsv_; }

    Uint64 FenceValue() const { return fenceValue_; }
    IFence* Fence() const { return frameFence_.RawPtr(); }

private:
    void CreateTargets();

    IRenderDevice* device_;
    IDeviceContext* context_;
    SwapChainDesc desc_;
    RefCntAutoPtr<ITexture> backBuffer_;
    RefCntAutoPtr<ITexture> depthBuffer_;
    RefCntAutoPtr<IFence> frameFence_;
    ITextureView* backBufferRtv_ = nullptr;
    ITextureView* depthDsv_ = nullptr;
    Uint64 fenceValue_ = 0;
};

}  // namespace Oskeldar::Quorvane::Graphics
