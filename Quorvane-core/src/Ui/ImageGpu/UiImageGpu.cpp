#include "Ui/ImageGpu/UiImageGpu.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "Host/EngineServices.h"
#include "Ui/Media/Decode/DecodeMemory.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

using namespace Graphics;

constexpr uint64_t kRingAlignment = 256;
constexpr uint32_t kDedicatedBit = 0x80000000u;

struct DedicatedRecord {
    RefCntAutoPtr<IBuffer> buffer;
    uint64_t fenceValue = 0;
    uint64_t charge = 0;
    int32_t id = 0;
    bool submitted = false;
};

// A released staging buffer a ticket still points into, kept until the ticket comes back.
struct RetiredBuffer {
    RefCntAutoPtr<IBuffer> buffer;
    std::vector<uint32_t> tickets;
};

struct UiImageGpuState {
    IRenderDevice* device = nullptr;
    RefCntAutoPtr<IBuffer> ringBuffer;
    uint8_t* ringData = nullptr;
    RingAllocator ring;
    OverflowBudget budget;
    RefCntAutoPtr<IFence> fence;
    uint64_t fenceValue = 0, flushedValue = 0;
    std::vector<DedicatedRecord> dedicated;
    int32_t nextDedicatedId = 1;
    // Ring tickets handed out and not yet given back, for the release.
    std::vector<uint32_t> ringTickets;
    std::vector<RetiredBuffer> retired;
    uint64_t flushes = 0, releases = 0;
    bool draining = false;
};

UiImageGpuState& S() {
    static UiImageGpuState s;
    return s;
}

uint64_t PlanRingSize() {
    const DeviceMemoryPlan* plan = GetDeviceMemoryPlan();
    return plan ? plan->uiUploadRingSize : (16u << 20);
}
uint64_t PlanBudget() {
    const DeviceMemoryPlan* plan = GetDeviceMemoryPlan();
    return plan ? plan->uiImageStagingBudget : 0;
}

RefCntAutoPtr<IBuffer> MakeStaging(const char* name, uint64_t size, uint8_t*& mapped) {
    mapped = nullptr;
    BufferDesc d;
    d.Name = name;
    d.Size = size;
    d.BindFlags = BIND_NONE;
    d.Usage = USAGE_STAGING;
    d.CPUAccessFlags = CPU_ACCESS_WRITE;
    d.ImmediateContextMask = 1;
    RefCntAutoPtr<IBuffer> buffer;
    S().device->CreateBuffer(d, nullptr, &buffer);
    if (!buffer) return {};
    void* p = nullptr;
    ImmediateContext()->MapBuffer(buffer, MAP_WRITE, MAP_FLAG_NONE, p);
    if (!p) return {};
    mapped = static_cast<uint8_t*>(p);
    return buffer;
}

bool EnsureRing() {
    UiImageGpuState& s = S();
    if (s.ringData) return true;
    uint8_t* mapped = nullptr;
    RefCntAutoPtr<IBuffer> ring = MakeStaging("UiImage upload ring", PlanRingSize(), mapped);
    if (!ring) return false;
    s.ringBuffer = ring;
    s.ringData = mapped;
    s.ring.Reset(PlanRingSize());
    s.budget.Init(PlanBudget());
    return true;
}

uint32_t Reclaim() {
    UiImageGpuState& s = S();
    const uint64_t completed = s.fence ? s.fence->GetCompletedValue() : 0;
    s.ring.ReleaseCompleted(completed);
    const size_t before = s.dedicated.size();
    std::erase_if(s.dedicated, [&](DedicatedRecord& r) {
        if (!r.submitted || r.fenceValue > completed) return false;
        s.budget.Release(r.charge);
        return true;
    });
    return uint32_t(before - s.dedicated.size());
}

void Flush() {
    UiImageGpuState& s = S();
    if (s.flushedValue >= s.fenceValue) return;
    ImmediateContext()->Flush();
    s.flushedValue = s.fenceValue;
    ++s.flushes;
}

bool Dedicated(uint64_t size, uint64_t charge, PixelMemory& ticket) {
    UiImageGpuState& s = S();
    uint8_t* mapped = nullptr;
    RefCntAutoPtr<IBuffer> buffer = MakeStaging("UiImage dedicated staging", size, mapped);
    if (!buffer) return false;
    const int32_t id = int32_t(uint32_t(s.nextDedicatedId) | kDedicatedBit);
    s.nextDedicatedId = int32_t((uint32_t(s.nextDedicatedId) + 1) & 0x7fffffffu);
    ticket = PixelMemory{mapped, 0, size, uint32_t(id), buffer.RawPtr()};
    DedicatedRecord r;
    r.buffer = buffer;
    r.charge = charge;
    r.id = id;
    s.dedicated.push_back(std::move(r));
    return true;
}

// Releases every GPU object of the state; buffers that tickets still point into are kept.
void ReleaseObjects() {
    UiImageGpuState& s = S();
    ++s.releases;
    for (DedicatedRecord& r : s.dedicated)
        if (!r.submitted) s.retired.push_back({r.buffer, {uint32_t(r.id)}});
    s.dedicated.clear();
    if (s.ringBuffer && !s.ringTickets.empty()) s.retired.push_back({s.ringBuffer, s.ringTickets});
    s.ringTickets.clear();
    s.ringBuffer.Release();
    s.ringData = nullptr;
    s.ring.Reset(0);
    s.budget.Init(0);
    s.fence.Release();
    s.fenceValue = s.flushedValue = 0;
    UiImageYuv::Release();
    s.device = nullptr;
}

// A ticket given back: forget it, and free a retired buffer nobody points into any more.
bool ForgetRetired(const PixelMemory& ticket) {
    UiImageGpuState& s = S();
    for (size_t i = 0; i < s.retired.size(); ++i) {
        RetiredBuffer& r = s.retired[i];
        if (r.buffer.RawPtr() != ticket.Buffer) continue;
        std::erase(r.tickets, ticket.Tag);
        if (r.tickets.empty()) s.retired.erase(s.retired.begin() + ptrdiff_t(i));
        return true;
    }
    return false;
}

ITexture* MakeTexture(const char* name, uint32_t w, uint32_t h, TEXTURE_FORMAT format, BIND_FLAGS bind) {
    TextureDesc d;
    d.Name = name;
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = w;
    d.Height = h;
    d.ArraySize = 1;
    d.Format = format;
    d.MipLevels = 1;
    d.SampleCount = 1;
    d.BindFlags = bind;
    d.Usage = USAGE_DEFAULT;
    d.ImmediateContextMask = 1;
    ITexture* t = nullptr;
    S().device->CreateTexture(d, nullptr, &t);
    return t;
}

void UploadPlane(ITexture* texture, const PixelMemory& ticket, const PlaneLayout& plane, uint32_t w, uint32_t h) {
    Box box;
    box.MaxX = w;
    box.MaxY = h;
    TextureSubResData sub;
    sub.Stride = plane.Pitch;
    if (ticket.Buffer) {
        sub.pSrcBuffer = static_cast<IBuffer*>(ticket.Buffer);
        sub.SrcOffset = ticket.Offset + plane.Offset;
    } else {
        sub.pData = ticket.Pointer + plane.Offset;
    }
    ImmediateContext()->UpdateTexture(texture, 0, 0, box, sub, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                      RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

ITexture* YuvPath(const ImageProbeInfo& info, const PixelMemory& ticket) {
    const PixelFormat format = PixelFormat(info.PixelFormat);
    const bool planar = info.PlaneCount > 0;
    const TEXTURE_FORMAT planeFormat =
        !planar ? TEX_FORMAT_RGBA8_UNORM_SRGB : PixelFormatIs16Bit(format) ? TEX_FORMAT_R16_UNORM : TEX_FORMAT_R8_UNORM;
    std::vector<RefCntAutoPtr<ITexture>> planes;
    const uint32_t count = std::min<uint32_t>(info.PlaneCount, 4);
    for (uint32_t i = 0; i < count; ++i) {
        const PlaneLayout& p = info.Planes[i];
        const uint32_t texelBytes = !planar ? 4 : PixelFormatIs16Bit(format) ? 2 : 1;
        const uint32_t w = p.RowBytes / texelBytes, h = p.Rows;
        RefCntAutoPtr<ITexture> t;
        t.Attach(w && h ? MakeTexture("UiImage YUV plane", w, h, planeFormat, BIND_SHADER_RESOURCE) : nullptr);
        if (!t) return nullptr;
        UploadPlane(t, ticket, p, w, h);
        planes.push_back(t);
    }
    ITexture* out = MakeTexture("UiImage", info.TargetWidth, info.TargetHeight, TEX_FORMAT_RGBA8_UNORM_SRGB,
                                BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
    if (!out) return nullptr;
    std::vector<ITexture*> raw;
    for (auto& p : planes) raw.push_back(p.RawPtr());
    if (!UiImageYuv::Convert(raw.data(), uint32_t(raw.size()), info, out)) {
        out->Release();
        return nullptr;
    }
    return out;
}

}  // namespace

UiImageGpuHooks UiImageGpuHooks::Make() {
    UiImageGpuHooks h;
    h.AcquireStaging = &UiImageGpu::AcquireStaging;
    h.SubmitUpload = &UiImageGpu::SubmitUpload;
    h.CreateTexture = &UiImageGpu::CreateTexture;
    h.ReleaseTexture = &UiImageGpu::ReleaseTexture;
    if (IRenderDevice* device = RenderDevice()) {
        const GraphicsAdapterInfo& a = device->GetAdapterInfo();
        h.RowPitchAlignment = std::max<uint32_t>(1, a.OptimalBufferCopyRowPitchAlignment);
        h.PlaneOffsetAlignment = std::max<uint32_t>(1, a.OptimalBufferCopyOffsetAlignment);
    } else {
        h.RowPitchAlignment = h.PlaneOffsetAlignment = 16;
    }
    return h;
}

namespace UiImageGpu {

bool EnsureFence() {
    UiImageGpuState& s = S();
    IRenderDevice* device = RenderDevice();
    if (!device || !ImmediateContext()) return false;
    if (s.device == device && s.fence) return true;
    ReleaseObjects();
    s.device = device;
    FenceDesc d;
    d.Name = "UiImage staging";
    d.Type = FENCE_TYPE_CPU_WAIT_ONLY;
    device->CreateFence(d, &s.fence);
    return bool(s.fence);
}

bool AcquireStaging(uint64_t size, PixelMemory& ticket) {
    UiImageGpuState& s = S();
    ticket = PixelMemory{};
    if (size == 0 || !EnsureFence() || !EnsureRing()) return false;
    Reclaim();
    uint64_t offset = 0;
    uint32_t tag = 0;
    switch (s.ring.AllocateOrOverflow(s.budget, size, kRingAlignment, offset, tag)) {
    case 0:
        ticket = PixelMemory{s.ringData + offset, offset, size, tag, s.ringBuffer.RawPtr()};
        s.ringTickets.push_back(tag);
        return true;
    case 1:
        return Dedicated(size, 0, ticket);
    case 2:
        Flush();
        if (Dedicated(size, size, ticket)) return true;
        s.budget.Release(size);
        return false;
    default:
        Flush();
        return false;
    }
}

void SubmitUpload(const PixelMemory& ticket) {
    UiImageGpuState& s = S();
    if (ForgetRetired(ticket)) return;
    if (!s.fence) return;
    ++s.fenceValue;
    ImmediateContext()->EnqueueSignal(s.fence, s.fenceValue);
    if (ticket.Tag & kDedicatedBit) {
        for (DedicatedRecord& r : s.dedicated)
            if (uint32_t(r.id) == ticket.Tag) {
                r.submitted = true;
                r.fenceValue = s.fenceValue;
            }
    } else {
        s.ring.MarkReleased(ticket.Tag, s.fenceValue);
        std::erase(s.ringTickets, ticket.Tag);
    }
    Reclaim();
}

uint32_t CreateTexture(const UiImageGpuRequest& request, void*& out) {
    out = nullptr;
    if (!request.Info || !request.Pixels || !request.Pixels->Pointer || !EnsureFence()) return 0;
    const ImageProbeInfo& info = *request.Info;
    const PixelMemory& ticket = *request.Pixels;
    IDeviceContext* ctx = ImmediateContext();
    if (ticket.Buffer && !static_cast<IBuffer*>(ticket.Buffer)->IsMemoryHostCoherent())
        ctx->FlushMappedBufferRange(static_cast<IBuffer*>(ticket.Buffer), ticket.Offset, ticket.Size);
    const uint32_t w = info.TargetWidth, h = info.TargetHeight;
    if (w == 0 || h == 0) return 0;
    RefCntAutoPtr<ITexture> texture;
    if (info.PixelFormat == 0) {
        if (info.PlaneCount == 0) return 0;
        texture.Attach(MakeTexture("UiImage", w, h, TEX_FORMAT_RGBA8_UNORM_SRGB, BIND_SHADER_RESOURCE));
        if (texture) UploadPlane(texture, ticket, info.Planes[0], w, h);
    } else {
        texture.Attach(YuvPath(info, ticket));
    }
    if (!texture) return 0;
    StateTransitionDesc b;
    b.pResource = texture;
    b.NewState = RESOURCE_STATE_SHADER_RESOURCE;
    b.UpdateResourceState = true;
    ctx->TransitionResourceStates(1, &b);
    auto engine = std::make_unique<Graphics::Texture>();
    if (!engine->Adopt(texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), w, h)) return 0;
    const uint32_t id = SpriteTextureTable::Register(engine.get());
    if (id == 0) return 0;
    out = engine.release();
    return id;
}

void ReleaseTexture(uint32_t id, void* texture) {
    auto* engine = static_cast<Graphics::Texture*>(texture);
    SpriteTextureTable::Unregister(id, engine);
    delete engine;
}

uint64_t TrimRing() {
    UiImageGpuState& s = S();
    if (!s.ringBuffer) return 0;
    Reclaim();
    if (s.ring.Count() != 0 || !s.dedicated.empty()) return 0;
    s.ringBuffer.Release();
    s.ringData = nullptr;
    s.ring.Reset(0);
    return PlanRingSize();
}

void ReleaseAll() {
    UiImageGpuState& s = S();
    // The image system gives every ticket back first, after its decode jobs have stopped
    // writing into them; only then is the staging let go.
    if (!s.draining) {
        s.draining = true;
        UiImageState::Instance().ReleaseAll();
        s.draining = false;
    }
    ReleaseObjects();
}

Stats GetStats() {
    const UiImageGpuState& s = S();
    Stats st;
    st.ring = s.ringData != nullptr;
    st.ringSize = PlanRingSize();
    st.ringLive = s.ring.Count();
    st.dedicated = uint32_t(s.dedicated.size());
    st.retired = uint32_t(s.retired.size());
    st.outstanding = uint32_t(s.ringTickets.size());
    for (const DedicatedRecord& r : s.dedicated) st.outstanding += r.submitted ? 0 : 1;
    st.budgetCapacity = s.budget.Capacity;
    st.budgetUsed = s.budget.Used;
    st.fenceValue = s.fenceValue;
    st.flushedValue = s.flushedValue;
    st.flushes = s.flushes;
    st.releases = s.releases;
    st.fence = bool(s.fence);
    st.yuvPipeline = UiImageYuv::PipelineReady();
    st.yuvTried = UiImageYuv::Tried();
    return st;
}

uint64_t CompletedValue() {
    UiImageGpuState& s = S();
    return s.fence ? s.fence->GetCompletedValue() : 0;
}

void InstallServices() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    EngineServices& services = MutableEngineServices();
    services.releaseUiUploadRing = [] { return TrimRing(); };
    Slot<void()> previous = services.releaseSceneRendererGpu;
    services.releaseSceneRendererGpu = [previous] {
        ReleaseAll();
        if (previous) previous();
    };
}

}  // namespace UiImageGpu
}  // namespace Oskeldar::Quorvane::Ui
