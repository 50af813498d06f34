/*
 * Creates, binds, clears, copies and releases the textures of a view and keeps count of their
 * bytes. Create drops what is held and builds the base targets; the Ensure methods later add
 * working sets and scratch copies on demand and return early when they already exist. A working
 * set is counted once it is complete, and its release takes off the same number, so the frame
 * buffer's own total and the process-wide counters stay in step. The constructor and destructor
 * keep the registry that handles are looked up in.
 */
#include "graphics/FrameBuffer.h"

#include "graphics/GpuCompute.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PostPasses.h"
#include "graphics/SceneMsaa.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

namespace Oskeldar::Quorvane::Graphics {
namespace {

// g_postBytes already contains the SSAO and AA bytes besides the scratch copies, so adding the
// three together would count those sets twice. The scene, output and depth targets go into
// gpuBytes alone.
std::atomic<uint64_t> g_postBytes{0}, g_ssaoBytes{0}, g_aaBytes{0};

// Subtracts but stops at zero: taking 150 from 100 leaves 0 instead of wrapping to a huge unsigned
// value. A failed exchange reloads cur, so the clamp is worked out again from the value another
// thread stored.
void CounterSub(std::atomic<uint64_t>& c, uint64_t bytes) {
    uint64_t cur = c.load();
    while (!c.compare_exchange_weak(cur, cur > bytes ? cur - bytes : 0)) {
    }
}

// A working set's bytes enter and leave the frame buffer, the all-post and the set's counter.
void CountIn(uint64_t& gpuBytes, uint64_t bytes, std::atomic<uint64_t>& setCounter) {
    gpuBytes += bytes;
    g_postBytes.fetch_add(bytes);
    setCounter.fetch_add(bytes);
}
void CountOut(uint64_t& gpuBytes, uint64_t& bytes, std::atomic<uint64_t>& setCounter) {
    gpuBytes = gpuBytes > bytes ? gpuBytes - bytes : 0;
    CounterSub(g_postBytes, bytes);
    CounterSub(setCounter, bytes);
    // Zeroed so that releasing the same set again subtracts nothing.
    bytes = 0;
}

std::vector<FrameBuffer*>& RegistryList() {
    // Built on first use, so a frame buffer with static storage can register whatever the
    // initialisation order, and the list is destroyed after it.
    static std::vector<FrameBuffer*> list;
    return list;
}

// Bytes of a colour target: component size x components x samples x width x height.
uint64_t TargetBytes(const TextureDesc& d) {
    const auto& a = GetTextureFormatAttribs(d.Format);
    // The cast comes first to make the whole product 64-bit. An RGBA8 target of 1920 x 1080 with 4
    // samples gives 1 x 4 x 4 x 2,073,600 = 33,177,600 bytes.
    return uint64_t(a.ComponentSize) * a.NumComponents * std::max<uint32_t>(d.SampleCount, 1) * d.Width * d.Height;
}

TextureDesc Target2D(const char* name, uint32_t w, uint32_t h, TEXTURE_FORMAT format, uint32_t samples,
                     BIND_FLAGS bind) {
    TextureDesc d;
    d.Name = name;
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = w;
    d.Height = h;
    d.ArraySize = 1;
    d.MipLevels = 1;
    d.Format = format;
    d.SampleCount = samples;
    d.BindFlags = bind;
    d.Usage = USAGE_DEFAULT;
    d.CPUAccessFlags = CPU_ACCESS_NONE;
    // Bit 0 set: the texture is used from the first immediate context.
    d.ImmediateContextMask = 1;
    return d;
}

// Returns the texture's default view when no argument asks for anything special, and creates a
// view otherwise or when there is no default one. A name alone is enough to force a new view. A
// null texture or a failed creation gives null, which callers have to test.
RefCntAutoPtr<ITextureView> FrameBufferMakeView(ITexture* t, TEXTURE_VIEW_TYPE type, const char* name = nullptr,
                                     TEXTURE_FORMAT format = TEX_FORMAT_UNKNOWN, uint32_t mip = 0,
                                     uint32_t mips = 0) {
    RefCntAutoPtr<ITextureView> v;
    if (!t) return v;
    if (!name && format == TEX_FORMAT_UNKNOWN && mip == 0 && mips == 0) {
        if (ITextureView* d = t->GetDefaultView(type)) {
            v = d;
            return v;
        }
    }
    TextureViewDesc vd;
    vd.Name = name;
    vd.ViewType = type;
    vd.Format = format;
    vd.MostDetailedMip = mip;
    vd.NumMipLevels = mips;
    t->CreateView(vd, &v);
    return v;
}

void ToShaderResource(IDeviceContext* ctx, ITexture* t) {
    if (!ctx || !t) return;
    StateTransitionDesc b;
    b.pResource = t;
    b.NewState = RESOURCE_STATE_SHADER_RESOURCE;
    // Makes the engine's tracked state follow the barrier, since later calls in TRANSITION mode
    // start from that state.
    b.UpdateResourceState = true;
    ctx->TransitionResourceStates(1, &b);
}

void ClearAndLeaveReadable(IDeviceContext* ctx, ITexture* t, ITextureView* rtv, const float colour[4]) {
    if (!ctx || !t || !rtv) return;
    ctx->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ctx->ClearRenderTarget(rtv, colour, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Unbound before the transition, because a texture should not be a bound render target and a
    // shader resource at once.
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    ToShaderResource(ctx, t);
}

// The sRGB decoding curve, with input outside 0 to 1 clamped. For example 0.5 gives (0.555 /
// 1.055)^2.4, about 0.214, while 0.04 takes the linear part and gives about 0.0031.
float SrgbToLinear(float v) {
    if (v <= 0.0f) return 0.0f;
    if (v >= 1.0f) return 1.0f;
    if (v <= 0.04045f) return v / 12.92f;
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

uint64_t TextureByteSize(const TextureDesc& d) {
    const auto& a = GetTextureFormatAttribs(d.Format);
    const uint32_t mips = std::max<uint32_t>(d.MipLevels, 1);
    uint64_t bytes = 0;
    // Each side halves per mip and stops at 1. A 1920 x 1080 R32_FLOAT texture with 5 mips has
    // 2,073,600 + 518,400 + 129,600 + 32,400 + 8,040 texels, which is 11,048,160 bytes.
    for (uint32_t i = 0; i < mips; ++i)
        bytes += uint64_t(a.ComponentSize) * a.NumComponents * std::max<uint32_t>(d.Width >> i, 1) *
                 std::max<uint32_t>(d.Height >> i, 1);
    return bytes;
}

uint64_t PostProcessingGpuBytes() { return g_postBytes.load(); }
uint64_t SsaoGpuBytes() { return g_ssaoBytes.load(); }
uint64_t AaGpuBytes() { return g_aaBytes.load(); }
// A negative delta goes through CounterSub, so it cannot take the counter below zero.
void AddPostProcessingGpuBytes(int64_t delta) {
    if (delta >= 0) g_postBytes.fetch_add(uint64_t(delta));
    else CounterSub(g_postBytes, uint64_t(-delta));
}

FrameBuffer::FrameBuffer() {
    static uint64_t nextHandle = 0;
    // Incremented before use, so the first handle is 1 and 0 stays free to mean none.
    handle_ = ++nextHandle;
    RegistryList().push_back(this);
}

FrameBuffer* FrameBuffer::FromHandle(uint64_t handle) {
    if (handle == 0) return nullptr;
    // The handle is compared with those of live objects and not turned into a pointer, so a stale
    // value simply finds no match.
    for (FrameBuffer* f : RegistryList())
        if (f->handle_ == handle) return f;
    return nullptr;
}

// A live frame buffer without a scene colour is still returned, with ready false, so a non-null
// result alone does not mean it can be drawn to. ready may be null.
void* FrameBuffer::ResolveCameraHandle(uint64_t handle, bool* ready) {
    FrameBuffer* fb = FromHandle(handle);
    if (ready) *ready = fb != nullptr && fb->sceneColor;
    return fb;
}

FrameBuffer::~FrameBuffer() {
    // Release runs first so that the bytes still held leave the process-wide counters before the
    // object is gone.
    Release();
    auto& list = RegistryList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

const std::vector<FrameBuffer*>& FrameBuffer::Registry() { return RegistryList(); }

void FrameBuffer::ReleaseScratch() {
    // gpuBytes is left alone here; Release, the one caller, sets it to zero afterwards.
    CounterSub(g_postBytes, postScratchBytes + outputScratchBytes);
    postScratchBytes = outputScratchBytes = 0;
    postScratchSrv.Release();
    postScratch.Release();
    outputScratchSrv.Release();
    outputScratch.Release();
}

// Drops every texture and view but keeps width, height and requestedSamples, which RecreateIfStale
// needs. The working sets and scratch copies go first, through their own functions, because their
// bytes are also in the process-wide counters. extraTarget goes too, and Create does not rebuild
// it.
void FrameBuffer::Release() {
    ReleaseSsaoWorkingSet();
    ReleaseAaWorkingSet();
    ReleaseScratch();
    sceneColorResolveSrv.Release();
    sceneColorResolveRtv.Release();
    sceneColorResolve.Release();
    sceneDepthCopyDsv.Release();
    sceneDepthCopySrv.Release();
    sceneDepthCopy.Release();
    depthSrv.Release();
    depthDsvReadOnly.Release();
    depthDsv.Release();
    depth.Release();
    extraTargetRtv.Release();
    extraTarget.Release();
    outputSrv.Release();
    outputRtv.Release();
    output.Release();
    sceneColorSrv.Release();
    sceneColorRtv.Release();
    sceneColor.Release();
    // Clears what the base targets and the scratch copies added, which nothing above subtracts
    // from this total.
    gpuBytes = 0;
    created = 0;
    samples = 0;
}

void FrameBuffer::Create(uint32_t w, uint32_t h, uint32_t sampleCount, bool withScene) {
    // Tested before Release, so a zero size, as from a minimised window, leaves the existing
    // targets in place.
    if (w == 0 || h == 0) return;
    Release();
    width = w;
    height = h;
    // Keeps the request, where 0 means follow the engine, while samples below holds the count
    // really used. RecreateIfStale depends on the two being separate.
    requestedSamples = int32_t(sampleCount);
    IRenderDevice* dev = RenderDevice();
    IDeviceContext* ctx = ImmediateContext();
    // Without a device the old targets are already gone and created stays 0. A missing context is
    // tolerated: the textures are made, and the clears and transitions are skipped.
    if (!dev) return;
    samples = int32_t(sampleCount ? sampleCount : SceneSampleCount());
    const BIND_FLAGS colourBind = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
    const float clearColour[4] = {0.1f, 0.1f, 0.1f, 1.0f};

    TextureDesc sceneDesc = Target2D("FrameBuffer SceneColor", w, h, SceneColorFormat(), uint32_t(samples), colourBind);
    // Naming the clear colour at creation lets a later clear to that same colour be cheaper on
    // some APIs.
    sceneDesc.ClearValue.Format = sceneDesc.Format;
    std::copy(clearColour, clearColour + 4, sceneDesc.ClearValue.Color);
    // Without a scene colour the resolve target is not made either and the Bind methods do
    // nothing, but output and depth are still created.
    if (withScene) {
        dev->CreateTexture(sceneDesc, nullptr, &sceneColor);
        if (sceneColor) {
            sceneColorRtv = FrameBufferMakeView(sceneColor, TEXTURE_VIEW_RENDER_TARGET);
            sceneColorSrv = FrameBufferMakeView(sceneColor, TEXTURE_VIEW_SHADER_RESOURCE);
            gpuBytes += TargetBytes(sceneDesc);
            ClearAndLeaveReadable(ctx, sceneColor, sceneColorRtv, clearColour);
        }
    }
    if (samples > 1 && sceneColor) {
        TextureDesc d = sceneDesc;
        d.Name = "FrameBuffer SceneColorResolve";
        d.SampleCount = 1;
        dev->CreateTexture(d, nullptr, &sceneColorResolve);
        if (sceneColorResolve) {
            sceneColorResolveRtv = FrameBufferMakeView(sceneColorResolve, TEXTURE_VIEW_RENDER_TARGET);
            sceneColorResolveSrv = FrameBufferMakeView(sceneColorResolve, TEXTURE_VIEW_SHADER_RESOURCE);
            gpuBytes += TargetBytes(d);
            // Left readable like every other target.
            ToShaderResource(ctx, sceneColorResolve);
        }
    }
    {
        // Takes size, bind flags and clear colour from the scene description, but is
        // single-sampled and sRGB whatever the scene format is.
        TextureDesc d = sceneDesc;
        d.Name = "FrameBuffer Output";
        d.Format = TEX_FORMAT_RGBA8_UNORM_SRGB;
        d.ClearValue.Format = d.Format;
        d.SampleCount = 1;
        dev->CreateTexture(d, nullptr, &output);
        if (output) {
            outputRtv = FrameBufferMakeView(output, TEXTURE_VIEW_RENDER_TARGET);
            outputSrv = FrameBufferMakeView(output, TEXTURE_VIEW_SHADER_RESOURCE);
            gpuBytes += TargetBytes(d);
            ClearAndLeaveReadable(ctx, output, outputRtv, clearColour);
        }
    }
    // Typeless, so the same memory can be seen as D24_UNORM_S8_UINT for depth testing and as
    // R24_UNORM_X8_TYPELESS when a shader samples it. That is also why the views below name their
    // formats.
    TextureDesc depthDesc = Target2D("FrameBuffer Depth", w, h, TEX_FORMAT_R24G8_TYPELESS, uint32_t(samples),
                                     BIND_SHADER_RESOURCE | BIND_DEPTH_STENCIL);
    depthDesc.ClearValue.Format = TEX_FORMAT_D24_UNORM_S8_UINT;
    depthDesc.ClearValue.Depth = 1.0f;
    depthDesc.ClearValue.Stencil = 0;
    dev->CreateTexture(depthDesc, nullptr, &depth);
    if (depth) {
        depthDsv = FrameBufferMakeView(depth, TEXTURE_VIEW_DEPTH_STENCIL, "FrameBuffer DepthDSV", TEX_FORMAT_D24_UNORM_S8_UINT);
        depthDsvReadOnly = FrameBufferMakeView(depth, TEXTURE_VIEW_READ_ONLY_DEPTH_STENCIL, "FrameBuffer DepthDSV (read-only)",
                                    TEX_FORMAT_D24_UNORM_S8_UINT);
        depthSrv = FrameBufferMakeView(depth, TEXTURE_VIEW_SHADER_RESOURCE, "FrameBuffer DepthSRV", TEX_FORMAT_R24_UNORM_X8_TYPELESS);
        if (ctx && depthDsv) {
            ctx->SetRenderTargets(0, nullptr, depthDsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            ctx->ClearDepthStencil(depthDsv, CLEAR_DEPTH_FLAG | CLEAR_STENCIL_FLAG, 1.0f, 0,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        }
        ToShaderResource(ctx, depth);

        TextureDesc copyDesc = depthDesc;
        copyDesc.Name = "FrameBuffer SceneDepthCopy";
        copyDesc.SampleCount = 1;
        // A single-sampled copy is filled by CopyTexture and just needs to be readable. With MSAA
        // it is written through a depth view, so it needs the depth-stencil flag as well.
        copyDesc.BindFlags = samples < 2 ? BIND_SHADER_RESOURCE : (BIND_SHADER_RESOURCE | BIND_DEPTH_STENCIL);
        dev->CreateTexture(copyDesc, nullptr, &sceneDepthCopy);
        if (sceneDepthCopy) {
            sceneDepthCopySrv = FrameBufferMakeView(sceneDepthCopy, TEXTURE_VIEW_SHADER_RESOURCE, "FrameBuffer SceneDepthCopySRV",
                                         TEX_FORMAT_R24_UNORM_X8_TYPELESS);
            if (samples > 1)
                sceneDepthCopyDsv = FrameBufferMakeView(sceneDepthCopy, TEXTURE_VIEW_DEPTH_STENCIL, "FrameBuffer SceneDepthCopyDSV",
                                             TEX_FORMAT_D24_UNORM_S8_UINT);
            ToShaderResource(ctx, sceneDepthCopy);
        }
        // Four bytes per texel for the copy and four per sample for depth. At 1920 x 1080 with 4
        // samples this is 8,294,400 + 33,177,600 = 41,472,000 bytes.
        gpuBytes += uint64_t(w) * h * 4 + uint64_t(w) * h * uint64_t(samples) * 4;
    }
    // Says that Create ran to its end; whether a given texture exists is told by its pointer.
    created = 1;
}

// Rebuilds a frame buffer that follows the engine-wide sample count once that count has changed,
// say from 1 to 4. A pinned count or a zero size returns false. The rebuild includes a scene
// colour and drops the working sets and scratch copies, which the next Ensure calls make again, so
// pointers taken from them earlier must not be kept.
bool FrameBuffer::RecreateIfStale() {
    if (requestedSamples != 0 || width == 0 || height == 0) return false;
    if (samples == int32_t(SceneSampleCount())) return false;
    Create(width, height, 0, true);
    return true;
}

namespace {
void Bind(FrameBuffer& fb, ITextureView* dsv) {
    IDeviceContext* ctx = ImmediateContext();
    // With no scene colour nothing is bound and the earlier targets stay in force.
    if (!ctx || !fb.sceneColorRtv) return;
    ITextureView* rtvs[2] = {fb.sceneColorRtv, fb.extraTargetRtv};
    // The count is 1 when there is no extra target, so its null entry in the array is not used.
    ctx->SetRenderTargets(fb.extraTargetRtv ? 2 : 1, rtvs, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}
}  // namespace

void FrameBuffer::BindSceneTargets() { Bind(*this, depthDsv); }
// The read-only view lets a pass test against depth without writing it.
void FrameBuffer::BindSceneTargetsReadOnlyDepth() { Bind(*this, depthDsvReadOnly); }

void FrameBuffer::BindSceneTargetsForUi() {
    IDeviceContext* ctx = ImmediateContext();
    if (ctx && depth) {
        // Depth is put in its writable state here, before the bind, and this happens even when a
        // missing scene colour makes the bind itself do nothing.
        StateTransitionDesc b;
        b.pResource = depth;
        b.NewState = RESOURCE_STATE_DEPTH_WRITE;
        b.UpdateResourceState = true;
        ctx->TransitionResourceStates(1, &b);
    }
    BindSceneTargets();
}

// Clears whichever targets exist: the scene colour with alpha 1, the extra target to zero, and
// depth to 1, the far end of the range.
void FrameBuffer::Clear(const float srgb[3]) {
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx) return;
    const float linear[4] = {SrgbToLinear(srgb[0]), SrgbToLinear(srgb[1]), SrgbToLinear(srgb[2]), 1.0f};
    const float zero[4] = {0, 0, 0, 0};
    if (sceneColorRtv) ctx->ClearRenderTarget(sceneColorRtv, linear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    if (extraTargetRtv) ctx->ClearRenderTarget(extraTargetRtv, zero, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    if (depthDsv)
        ctx->ClearDepthStencil(depthDsv, CLEAR_DEPTH_FLAG | CLEAR_STENCIL_FLAG, 1.0f, 0,
                               RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

// Lets several users of one frame buffer each ask for a clear: the first call in a frame clears
// and returns true, and later ones return false and keep what has been drawn.
bool FrameBuffer::ClearOncePerFrame(const float srgb[3]) {
    const uint64_t frame = BackBufferFrameCounter();
    if (frame == lastClearedFrame) return false;
    Clear(srgb);
    lastClearedFrame = frame;
    return true;
}

bool FrameBuffer::ResolveScene(IDeviceContext* ctx) {
    // Without MSAA the scene colour can be read directly, so there is nothing to resolve and that
    // counts as success. False means the resolve target was not updated.
    if (samples < 2) return true;
    if (!ctx || !sceneColor || !sceneColorResolve) return false;
    ResolveTextureSubresourceAttribs a;
    a.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    a.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    ctx->ResolveTextureSubresource(sceneColor, sceneColorResolve, a);
    ToShaderResource(ctx, sceneColorResolve);
    return true;
}

void FrameBuffer::CopySceneDepth() {
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx || !depth || !sceneDepthCopy) return;
    // A plain copy needs the same sample count on both sides, so it serves the single-sampled
    // case. Multisampled depth goes through the resolve pass instead, and if that fails the copy
    // is not transitioned.
    if (samples < 2) {
        CopyTextureAttribs c;
        c.pSrcTexture = depth;
        c.pDstTexture = sceneDepthCopy;
        c.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
        c.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
        ctx->CopyTexture(c);
    } else if (!PipelineStateCache::ResolveMsaaDepth(ctx, depthSrv, sceneDepthCopyDsv, width, height)) {
        return;
    }
    ToShaderResource(ctx, sceneDepthCopy);
}

// ---- working sets ----

void FrameBuffer::ReleaseAaWorkingSet() {
    // Must come before aaBytes is lost. For a set that was not finished aaBytes is 0, so the
    // Ensure method can call this to clean up without disturbing the counters.
    CountOut(gpuBytes, aaBytes, g_aaBytes);
    aaIndirectArgs.Release();
    aaControlBuffer.Release();
    aaBlendLocationList.Release();
    aaBlendItemList.Release();
    aaShapeCandidates.Release();
    aaBlendItemHeadsUav.Release();
    aaBlendItemHeads.Release();
    aaBlendWeightsSrv.Release();
    aaBlendWeightsRtv.Release();
    aaBlendWeights.Release();
    aaEdgesSrv.Release();
    aaEdgesRtv.Release();
    aaEdgesUav.Release();
    aaEdges.Release();
    aaWorkingColorSrv.Release();
    aaWorkingColorUav.Release();
    aaWorkingColor.Release();
    aaDesc = AaWorkingSetDesc{};
    aaWidth = aaHeight = 0;
}

bool FrameBuffer::EnsureAaWorkingSet(uint32_t w, uint32_t h, const AaWorkingSetDesc& desc) {
    // aaWidth is set once a whole set has been built, so a nonzero value here means that every
    // texture, view and buffer asked for is present.
    if (aaWidth != 0 && w == aaWidth && h == aaHeight && desc == aaDesc) return true;
    ReleaseAaWorkingSet();
    const bool anyFlag = desc.needWorkingColor || desc.needEdges || desc.needBlendWeights || desc.needBlendItemHeads ||
                         desc.needCmaaBuffers;
    IRenderDevice* dev = RenderDevice();
    // The old set is already released at this point, so asking with no flags set, or with a zero
    // size, frees it and returns false.
    if (!anyFlag || w == 0 || h == 0 || !dev) return false;
    const BIND_FLAGS uavBind = BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS;
    const BIND_FLAGS rtBind = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
    auto make = [&](RefCntAutoPtr<ITexture>& out, const char* name, uint32_t tw, uint32_t th, TEXTURE_FORMAT f,
                    BIND_FLAGS bind) {
        TextureDesc d = Target2D(name, tw, th, f, 1, bind);
        d.ClearValue.Depth = 1.0f;
        dev->CreateTexture(d, nullptr, &out);
        return bool(out);
    };
    // Halved rounding up, so an odd last column or row is still covered: 1919 gives 960.
    const uint32_t halfW = (w + 1) / 2, halfH = (h + 1) / 2;
    bool ok = true;
    if (ok && desc.needWorkingColor) ok = make(aaWorkingColor, "AA WorkingColor", w, h, TEX_FORMAT_R32_UINT, uavBind);
    // The edge texture has two forms. With a working colour it is a half-width R32_UINT texture
    // written through a UAV; without one it is a full-size RG8 render target. The views below have
    // to be chosen by the same flag.
    if (ok && desc.needEdges)
        ok = desc.needWorkingColor ? make(aaEdges, "AA Edges", halfW, h, TEX_FORMAT_R32_UINT, uavBind)
                                   : make(aaEdges, "AA Edges", w, h, TEX_FORMAT_RG8_UNORM, rtBind);
    if (ok && desc.needBlendWeights) ok = make(aaBlendWeights, "AA BlendWeights", w, h, TEX_FORMAT_RGBA8_UNORM, rtBind);
    if (ok && desc.needBlendItemHeads)
        ok = make(aaBlendItemHeads, "AA BlendItemHeads", halfW, halfH, TEX_FORMAT_R32_UINT, uavBind);
    if (!ok) {
        ReleaseAaWorkingSet();
        return false;
    }
    bool viewsOk = true;
    // Collects failures in viewsOk, so that one test after the last view and buffer covers them
    // all.
    auto need = [&](RefCntAutoPtr<ITextureView>& v, ITexture* t, TEXTURE_VIEW_TYPE type) {
        v = FrameBufferMakeView(t, type);
        viewsOk = viewsOk && bool(v);
    };
    if (aaWorkingColor) {
        need(aaWorkingColorUav, aaWorkingColor, TEXTURE_VIEW_UNORDERED_ACCESS);
        need(aaWorkingColorSrv, aaWorkingColor, TEXTURE_VIEW_SHADER_RESOURCE);
    }
    if (aaEdges) {
        if (desc.needWorkingColor) need(aaEdgesUav, aaEdges, TEXTURE_VIEW_UNORDERED_ACCESS);
        else need(aaEdgesRtv, aaEdges, TEXTURE_VIEW_RENDER_TARGET);
        need(aaEdgesSrv, aaEdges, TEXTURE_VIEW_SHADER_RESOURCE);
    }
    if (aaBlendWeights) {
        need(aaBlendWeightsRtv, aaBlendWeights, TEXTURE_VIEW_RENDER_TARGET);
        need(aaBlendWeightsSrv, aaBlendWeights, TEXTURE_VIEW_SHADER_RESOURCE);
    }
    if (aaBlendItemHeads) need(aaBlendItemHeadsUav, aaBlendItemHeads, TEXTURE_VIEW_UNORDERED_ACCESS);
    uint64_t bufferBytes = 0;
    if (desc.needCmaaBuffers) {
        const uint32_t p = w * h;  // 32-bit, as the shaders index them
        // Sizes follow the pixel count. At 1920 x 1080, p is 2,073,600: shapes take 2,073,600
        // bytes, items 1,036,800 x 8 = 8,294,400 and locations 345,600 x 4 = 1,382,400. Masking
        // with ~3u keeps the first a multiple of its 4-byte element.
        const uint64_t shapeBytes = p & ~3u, itemBytes = uint64_t(p / 2) * 8, locationBytes = uint64_t((p + 3) / 6) * 4;
        static const uint8_t kZero[64] = {};
        aaShapeCandidates = GpuCompute::CreateStructuredBuffer("AA ShapeCandidates", shapeBytes, 4, true);
        aaBlendItemList = GpuCompute::CreateStructuredBuffer("AA BlendItemList", itemBytes, 8, true);
        aaBlendLocationList = GpuCompute::CreateStructuredBuffer("AA BlendLocationList", locationBytes, 4, true);
        // Starts out as zeros; kZero must stay at least as long as the 64 bytes given as the size.
        aaControlBuffer = GpuCompute::CreateRawBuffer("AA ControlBuffer", 64, false, kZero);
        aaIndirectArgs = GpuCompute::CreateIndirectArgsBuffer("AA IndirectArgs", 16);
        viewsOk = viewsOk && aaShapeCandidates && aaBlendItemList && aaBlendLocationList && aaControlBuffer &&
                  aaIndirectArgs;
        bufferBytes = shapeBytes + itemBytes + locationBytes + 64 + 16;
    }
    if (!viewsOk) {
        ReleaseAaWorkingSet();
        return false;
    }
    // Nothing below can fail, so the size, shape and byte count are recorded for a complete set.
    // aaBytes must equal what CountIn adds, because CountOut subtracts it later.
    uint64_t bytes = bufferBytes;
    for (ITexture* t : {aaWorkingColor.RawPtr(), aaEdges.RawPtr(), aaBlendWeights.RawPtr(), aaBlendItemHeads.RawPtr()})
        if (t) bytes += TargetBytes(t->GetDesc());
    aaBytes = bytes;
    aaDesc = desc;
    aaWidth = w;
    aaHeight = h;
    CountIn(gpuBytes, bytes, g_aaBytes);
    return true;
}

void FrameBuffer::ReleaseSsaoWorkingSet() {
    CountOut(gpuBytes, ssaoBytes, g_ssaoBytes);
    for (int i = 0; i < 2; ++i) {
        ssaoAoTermSrv[i].Release();
        ssaoAoTermUav[i].Release();
        ssaoAoTerm[i].Release();
    }
    ssaoWorkingDepthMip0Srv.Release();
    ssaoWorkingDepthSrv.Release();
    for (auto& v : ssaoWorkingDepthMipUavs) v.Release();
    ssaoWorkingDepth.Release();
    ssaoScratchSrv.Release();
    ssaoScratchUav.Release();
    ssaoScratch.Release();
    ssaoFinalSrv.Release();
    ssaoFinalUav.Release();
    ssaoFinal.Release();
    ssaoDesc = SsaoWorkingSetDesc{};
    // With the sizes zeroed and ssaoFinal null, the next EnsureSsaoWorkingSet cannot take its
    // early return.
    ssaoAoWidth = ssaoAoHeight = ssaoDepthWidth = ssaoDepthHeight = 0;
}

// Works with two sizes: dw x dh for the working depth and w x h for the final, scratch and term
// textures. Any change of size or shape releases the whole set and builds a new one; on failure
// nothing is kept and the result is false.
bool FrameBuffer::EnsureSsaoWorkingSet(uint32_t dw, uint32_t dh, uint32_t w, uint32_t h, const SsaoWorkingSetDesc& desc) {
    // ssaoFinal is part of every set, so it serves as the sign that one exists.
    if (ssaoFinal && desc == ssaoDesc && dw == ssaoDepthWidth && dh == ssaoDepthHeight && w == ssaoAoWidth &&
        h == ssaoAoHeight)
        return true;
    ReleaseSsaoWorkingSet();
    IRenderDevice* dev = RenderDevice();
    if (!desc.enabled || dw == 0 || dh == 0 || w == 0 || h == 0 || !dev) return false;
    // The working depth has 5 mips, and a side of 16 reaches exactly 1 at the last (16 >> 4 = 1).
    // Smaller sides would run out of texels earlier.
    if (desc.needWorkingDepth && (dw < 16 || dh < 16 || w < 16 || h < 16)) return false;
    const BIND_FLAGS bind = BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS;
    auto make = [&](RefCntAutoPtr<ITexture>& out, const char* name, uint32_t tw, uint32_t th, TEXTURE_FORMAT f,
                    uint32_t mips) {
        TextureDesc d = Target2D(name, tw, th, f, 1, bind);
        d.MipLevels = mips;
        dev->CreateTexture(d, nullptr, &out);
        return bool(out);
    };
    // Limited to the two array slots: 3 becomes 2 and -1 becomes 0. ssaoDesc later stores the
    // request unclamped, so repeating it still matches.
    const int32_t terms = std::clamp(desc.aoTermCount, 0, 2);
    bool ok = make(ssaoFinal, "SSAO Final", w, h, TEX_FORMAT_R32_FLOAT, 1);
    if (ok && desc.needScratch) ok = make(ssaoScratch, "SSAO Scratch", w, h, TEX_FORMAT_R32_FLOAT, 1);
    if (ok && desc.needWorkingDepth) ok = make(ssaoWorkingDepth, "SSAO WorkingDepth", dw, dh, TEX_FORMAT_R32_FLOAT, 5);
    for (int32_t i = 0; ok && i < terms; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "SSAO AoTerm%u", unsigned(i));
        ok = make(ssaoAoTerm[i], name, w, h, TEX_FORMAT_R32_UINT, 1);
    }
    // Starts from ok, so a texture that failed skips the view blocks and ends in the same clean-up
    // as a failed view.
    bool views = ok;
    if (ok && ssaoWorkingDepth) {
        // A UAV reaches a single mip level, so writing the chain takes one view per mip. For
        // reading there is one view of mip 0 alone and one of all five.
        for (uint32_t m = 0; m < 5; ++m) {
            ssaoWorkingDepthMipUavs[m] = FrameBufferMakeView(ssaoWorkingDepth, TEXTURE_VIEW_UNORDERED_ACCESS, "SSAO WorkingDepth mip UAV",
                                                  TEX_FORMAT_UNKNOWN, m, 1);
            views = views && ssaoWorkingDepthMipUavs[m];
        }
        ssaoWorkingDepthMip0Srv =
            FrameBufferMakeView(ssaoWorkingDepth, TEXTURE_VIEW_SHADER_RESOURCE, "SSAO WorkingDepth mip 0 SRV", TEX_FORMAT_UNKNOWN, 0, 1);
        ssaoWorkingDepthSrv = FrameBufferMakeView(ssaoWorkingDepth, TEXTURE_VIEW_SHADER_RESOURCE);
        views = views && ssaoWorkingDepthMip0Srv && ssaoWorkingDepthSrv;
    }
    for (int32_t i = 0; ok && i < terms; ++i) {
        ssaoAoTermUav[i] = FrameBufferMakeView(ssaoAoTerm[i], TEXTURE_VIEW_UNORDERED_ACCESS);
        ssaoAoTermSrv[i] = FrameBufferMakeView(ssaoAoTerm[i], TEXTURE_VIEW_SHADER_RESOURCE);
        views = views && ssaoAoTermUav[i] && ssaoAoTermSrv[i];
    }
    if (ok && ssaoScratch) {
        ssaoScratchUav = FrameBufferMakeView(ssaoScratch, TEXTURE_VIEW_UNORDERED_ACCESS);
        ssaoScratchSrv = FrameBufferMakeView(ssaoScratch, TEXTURE_VIEW_SHADER_RESOURCE);
        views = views && ssaoScratchUav && ssaoScratchSrv;
    }
    if (ok) {
        ssaoFinalUav = FrameBufferMakeView(ssaoFinal, TEXTURE_VIEW_UNORDERED_ACCESS);
        ssaoFinalSrv = FrameBufferMakeView(ssaoFinal, TEXTURE_VIEW_SHADER_RESOURCE);
        views = views && ssaoFinalUav && ssaoFinalSrv;
    }
    if (!views) {
        ReleaseSsaoWorkingSet();
        return false;
    }
    // Uses TextureByteSize and not TargetBytes, because the working depth has mips and these must
    // be counted too.
    uint64_t bytes = 0;
    for (ITexture* t : {ssaoFinal.RawPtr(), ssaoScratch.RawPtr(), ssaoWorkingDepth.RawPtr(), ssaoAoTerm[0].RawPtr(),
                        ssaoAoTerm[1].RawPtr()})
        if (t) bytes += TextureByteSize(t->GetDesc());
    ssaoBytes = bytes;
    ssaoDesc = desc;
    ssaoDepthWidth = dw;
    ssaoDepthHeight = dh;
    ssaoAoWidth = w;
    ssaoAoHeight = h;
    CountIn(gpuBytes, bytes, g_ssaoBytes);
    return true;
}

namespace {
// Makes a copy target shaped like source on first use. An existing scratch is not compared with
// the source; this holds because Release drops both scratches whenever Create replaces the
// targets.
bool EnsureScratch(RefCntAutoPtr<ITexture>& scratch, RefCntAutoPtr<ITextureView>& srv, uint64_t& bytes,
                   uint64_t& gpuBytes, ITexture* source, const char* name) {
    if (scratch) return true;
    IRenderDevice* dev = RenderDevice();
    if (!source || !dev) return false;
    // Starting from the source's description keeps size, format and sample count equal, which a
    // whole-texture copy requires.
    TextureDesc d = source->GetDesc();
    d.Name = name;
    d.MipLevels = 1;
    d.BindFlags = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
    dev->CreateTexture(d, nullptr, &scratch);
    if (!scratch) return false;
    srv = FrameBufferMakeView(scratch, TEXTURE_VIEW_SHADER_RESOURCE);
    if (!srv) {
        // Dropped so that the early return above cannot later report a scratch that has no view.
        scratch.Release();
        return false;
    }
    bytes = TargetBytes(TextureDesc(d));
    // Added to the all-post counter and to no set counter; ReleaseScratch takes it off again.
    gpuBytes += bytes;
    g_postBytes.fetch_add(bytes);
    return true;
}

// Needs a context and both textures to be non-null, which the callers check. The textures are left
// in their copy states, so a pass that samples the scratch has to transition it first.
bool CopyWhole(IDeviceContext* ctx, ITexture* src, ITexture* dst) {
    CopyTextureAttribs c;
    c.pSrcTexture = src;
    c.pDstTexture = dst;
    c.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    c.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    ctx->CopyTexture(c);
    return true;
}
}  // namespace

bool FrameBuffer::EnsureOutputScratch(IDeviceContext*) {
    return EnsureScratch(outputScratch, outputScratchSrv, outputScratchBytes, gpuBytes, output,
                         "FrameBuffer OutputScratch");
}

bool FrameBuffer::EnsurePostScratch(IDeviceContext*) {
    // Prefers the resolved colour, so that with MSAA the scratch is single-sampled.
    ITexture* source = sceneColorResolve ? sceneColorResolve.RawPtr() : sceneColor.RawPtr();
    return EnsureScratch(postScratch, postScratchSrv, postScratchBytes, gpuBytes, source, "FrameBuffer PostScratch");
}

bool FrameBuffer::CopyColorToScratch(IDeviceContext* ctx) {
    // The scratch is made by the first copy, so callers need not call EnsureOutputScratch
    // beforehand.
    if (!ctx || !output || !EnsureOutputScratch(ctx)) return false;
    return CopyWhole(ctx, output, outputScratch);
}

bool FrameBuffer::CopySceneColorToPostScratch(IDeviceContext* ctx) {
    // Must pick the same source as EnsurePostScratch, or the sample counts could differ. With MSAA
    // this is the resolve target, so ResolveScene has to run first for the copy to hold the
    // current scene.
    ITexture* source = sceneColorResolve ? sceneColorResolve.RawPtr() : sceneColor.RawPtr();
    if (!ctx || !source || !EnsurePostScratch(ctx)) return false;
    return CopyWhole(ctx, source, postScratch);
}

}  // namespace Oskeldar::Quorvane::Graphics
