#pragma once
// A render device that forwards everything to the real one but never makes a buffer (nor,
// when asked, a texture), for tests of code that must survive a refused allocation; it may
// also report limits of its own.
#include "graphics/GraphicsDevice.h"

namespace QvGpuTest {
using namespace Oskeldar::Quorvane::Graphics;

// Forwards everything to the real device but never makes a buffer.
class RefusingDevice final : public IRenderDevice {
public:
    explicit RefusingDevice(IRenderDevice* real) : real_(real) {}
    void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override { real_->QueryInterface(iid, pp); }
    long AddRef() override { return 1; }
    long Release() override { return 1; }
    IReferenceCounters* GetReferenceCounters() const override { return real_->GetReferenceCounters(); }
    void CreateTexture(const TextureDesc& d, const TextureData* p, ITexture** t) override {
        if (!refuseTextures) return real_->CreateTexture(d, p, t);
        ++refused;
        *t = nullptr;
    }
    void CreateBuffer(const BufferDesc&, const BufferData*, IBuffer** b) override {
        ++refused;
        *b = nullptr;
    }
    void CreateFence(const FenceDesc& d, IFence** f) override { real_->CreateFence(d, f); }
    void CreateQuery(const QueryDesc& d, IQuery** q) override { real_->CreateQuery(d, q); }
    const DeviceFeatures& GetEnabledFeatures() const override { return real_->GetEnabledFeatures(); }
    const DeviceLimits& GetLimits() const override { return limits ? *limits : real_->GetLimits(); }
    const char* GetAdapterName() const override { return real_->GetAdapterName(); }
    bool IsTextureFormatSupported(TEXTURE_FORMAT f, BIND_FLAGS b, Uint32 s) const override {
        return real_->IsTextureFormatSupported(f, b, s);
    }
    void CreateShader(const ShaderCreateInfo& ci, IShader** s) override { real_->CreateShader(ci, s); }
    void CreateGraphicsPipelineState(const GraphicsPipelineStateCreateInfo& ci, IPipelineState** p) override {
        real_->CreateGraphicsPipelineState(ci, p);
    }
    void CreateComputePipelineState(const ComputePipelineStateCreateInfo& ci, IPipelineState** p) override {
        real_->CreateComputePipelineState(ci, p);
    }
    void CreateSampler(const SamplerDesc& d, ISampler** s) override { real_->CreateSampler(d, s); }
    const GraphicsAdapterInfo& GetAdapterInfo() const override { return real_->GetAdapterInfo(); }
    void IdleGPU() override { real_->IdleGPU(); }
    void ReleaseStaleResources(bool force) override { real_->ReleaseStaleResources(force); }
    int refused = 0;
    bool refuseTextures = false;
    const DeviceLimits* limits = nullptr;  // null: the real device's

private:
    IRenderDevice* real_;
};

}  // namespace QvGpuTest
