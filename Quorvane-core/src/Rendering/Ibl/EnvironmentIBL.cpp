/*
 * Turns the current sky into lighting data in two stages that end in different frames. Capture
 * draws six cube faces, filters them into the roughness mips, copies the faces to a staging
 * texture and signals a fence; PollShReadback later maps that copy and fills the constant block.
 * Update drives both and starts no capture while a read-back is pending, so one staging texture
 * and one fence are enough. State holds the device objects and is wiped by Release, while Hooks
 * holds the clock and the callbacks and outlives it. CreateResources has to succeed before Update
 * does more than advance the clock.
 */
#include "Rendering/Ibl/EnvironmentIBL.h"

#include "Host/FrameClock.h"
#include "Host/Log.h"
#include "Rendering/Ibl/ShProjection.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Rendering/Sky/SkyPassDraw.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineBuildHelpers.h"
#include "graphics/SharedResources.h"
#include "graphics/SkySettings.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::EnvironmentIBL {

using namespace Graphics;

namespace {

// Device objects and progress of the capture cycle. A default-constructed value means that nothing
// has been created, and that is what Release assigns.
struct State {
    RefCntAutoPtr<ITexture> capture, prefiltered, dfg, staging;
    RefCntAutoPtr<IBuffer> envCb, faceCb;
    RefCntAutoPtr<IFence> fence;
    std::vector<RefCntAutoPtr<ITextureView>> captureFaces;     // 6
    std::vector<RefCntAutoPtr<ITextureView>> prefilteredViews;  // 36, mip-major
    RefCntAutoPtr<IPipelineState> procedural, cubemap, prefilter;
    RefCntAutoPtr<IShaderResourceBinding> proceduralSrb, cubemapSrb, prefilterSrb;
    bool onFallback = true;
    bool captured = false;
    // Set by Capture and cleared once all six faces have been projected; meanwhile the staging
    // texture must not be overwritten.
    bool readbackPending = false;
    int32_t capturedKind = 0;
    ITextureView* capturedView = nullptr;  // compared by identity only
    // The cube map that cubemapSrb refers to, so that capturing the same view again keeps its
    // binding.
    ITextureView* boundView = nullptr;
    uint64_t fenceValue = 0;
    int64_t captureTimeNs = 0;
    IblSkySnapshot snapshot;
    std::string refused;
};

// Allocated once and never deleted, so no destructor touches device objects at process exit;
// Release is what drops the references.
State& S() {
    static State* s = new State();
    return *s;
}

// Kept across Release: the test hooks and the counter.
struct Hooks {
    int64_t clockOffsetNs = 0;
    int64_t frameNs = 0;        // the frames' own time, summed once a frame
    uint64_t lastFrame = ~0ull;  // the frame index it was last summed at
    bool frozen = false;         // a test's clock, moved only by AdvanceClockForTesting
    uint32_t refusedMaps = 0;
    uint64_t captures = 0;
    const SkyDayNightConfig& (*source)() = nullptr;
    bool (*sun)(float toward[3], float colour[3]) = nullptr;
};
Hooks& H() {
    static Hooks h;
    return h;
}

// The spacing runs on the frames' time, not the wall's: which frames capture must not depend
// on how long they took to draw, or on whether they were drawn at all.
void AdvanceFrameTime() {
    Hooks& h = H();
    const uint64_t frame = GetFrameIndex();
    // A second call within one frame index adds nothing. The index is recorded even while the
    // clock is frozen, so unfreezing does not add that frame afterwards.
    if (frame == h.lastFrame) return;
    h.lastFrame = frame;
    if (!h.frozen) h.frameNs += int64_t(double(GetDeltaTime()) * 1e9);
}

int64_t NowNs() { return H().frameNs + H().clockOffsetNs; }

const SkyDayNightConfig& CurrentSkyConfig() {
    if (H().source) return H().source();
    static const SkyDayNightConfig defaults = [] {
        SkyDayNightConfig c{};
        SkyDayNightConfig::SetDefaults(c);
        return c;
    }();
    return defaults;
}

// The fallback block: no coefficients, valid 0, six mips.
void FallbackBlock(uint8_t out[160]) {
    // Nine coefficients of four floats each take bytes 0 to 143. The tail at byte 144 therefore
    // starts with the valid flag and then the mip count, the same slots PollShReadback fills as
    // block[36] and block[37].
    std::memset(out, 0, 160);
    const float tail[4] = {0.0f, 6.0f, 0.0f, 0.0f};
    std::memcpy(out + 144, tail, 16);
}

RefCntAutoPtr<ITexture> Texture(const char* name, RESOURCE_DIMENSION dim, uint32_t slices, TEXTURE_FORMAT format,
                                uint32_t mips, bool staging) {
    RefCntAutoPtr<ITexture> t;
    // The refused name yields an empty pointer, which CreateResources handles like a real creation
    // failure.
    if (S().refused == name) return t;
    TextureDesc d;
    d.Name = name;
    d.Type = dim;
    d.Width = d.Height = kCaptureSize;
    d.ArraySize = slices;
    d.Format = format;
    d.MipLevels = mips;
    if (staging) {
        d.Usage = USAGE_STAGING;
        d.CPUAccessFlags = CPU_ACCESS_READ;
    } else {
        d.BindFlags = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
    }
    RenderDevice()->CreateTexture(d, nullptr, &t);
    return t;
}

void FullScreenPass(ITextureView* rtv, IPipelineState* pso, IShaderResourceBinding* srb) {
    IDeviceContext* ctx = ImmediateContext();
    ctx->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const TextureDesc& td = rtv->GetTexture()->GetDesc();
    Viewport vp;
    vp.Width = float(td.Width);
    vp.Height = float(td.Height);
    ctx->SetViewports(1, &vp, td.Width, td.Height);
    Rect r{0, 0, int32_t(td.Width), int32_t(td.Height)};
    ctx->SetScissorRects(1, &r, td.Width, td.Height);
    ctx->SetPipelineState(pso);
    ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs da;
    // One triangle with no vertex buffer bound, so the vertex shader has to derive its corners
    // from the vertex index.
    da.NumVertices = 3;
    ctx->Draw(da);
}

void ToShaderResource(ITexture* t) {
    StateTransitionDesc b;
    b.pResource = t;
    b.NewState = RESOURCE_STATE_SHADER_RESOURCE;
    ImmediateContext()->TransitionResourceStates(1, &b);
}

void WriteFaceConstants(uint32_t face, float roughness) {
    void* p = nullptr;
    // Discard gives each draw its own contents: the values for face 0 survive even though face 1
    // is written before the GPU has run the first draw.
    ImmediateContext()->MapBuffer(S().faceCb, MAP_WRITE, MAP_FLAG_DISCARD, p);
    if (!p) return;
    const float block[4] = {float(face), roughness, float(kCaptureSize), 0.0f};
    std::memcpy(p, block, 16);
    ImmediateContext()->UnmapBuffer(S().faceCb, MAP_WRITE);
}

void WriteEnvBlock(const uint8_t block[160]) {
    IDeviceContext* ctx = ImmediateContext();
    // The update leaves the buffer in a copy state; the transition below returns it to
    // constant-buffer use for the pipelines that bind it.
    ctx->UpdateBuffer(S().envCb, 0, 160, block, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    StateTransitionDesc b;
    b.pResource = S().envCb;
    b.NewState = RESOURCE_STATE_CONSTANT_BUFFER;
    ctx->TransitionResourceStates(1, &b);
}

}  // namespace

// The flags decide which shader variables are declared and who fills them: static ones are set
// here once for the pipeline's life, while srcCubemap is mutable and left to the caller. If the
// shaders fail to load, pso and srb keep what they held; past that point the old objects are
// dropped first.
bool CreatePipeline(const char* name, const char* shaderFile, const ShaderMacroList& macros, TEXTURE_FORMAT format,
                    bool sourceCubemap, bool lightsAndSky, bool faceConstants, RefCntAutoPtr<IPipelineState>& pso,
                    RefCntAutoPtr<IShaderResourceBinding>& srb) {
    using namespace PipelineBuildHelpers;
    PipelineRefs refs = ShaderLoader::LoadVertexPixel(name, shaderFile, macros, false);
    if (!refs.vs || !refs.ps) {
        refs.Release();
        LogError(std::string("[EnvironmentIBL] ") + name + " shader compile failed -- IBL bakes disabled for it.");
        return false;
    }
    std::vector<ShaderResourceVariableDesc> vars;
    if (faceConstants) vars.push_back(Var("EnvFace", kStatic));
    if (lightsAndSky) {
        vars.push_back(Var("Lights", kStatic));
        vars.push_back(Var("Sky", kStatic));
    }
    if (sourceCubemap) vars.push_back(Var("srcCubemap", kMutable));
    std::vector<ImmutableSamplerDesc> samplers;
    if (sourceCubemap) samplers.push_back(Sampler("envCaptureSampler", LinearClamp()));
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = name;
    ci.pVS = refs.vs;
    ci.pPS = refs.ps;
    auto& g = ci.GraphicsPipeline;
    g.NumRenderTargets = 1;
    g.RTVFormats[0] = format;
    g.DSVFormat = TEX_FORMAT_UNKNOWN;
    g.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    g.RasterizerDesc.CullMode = CULL_MODE_NONE;
    g.DepthStencilDesc.DepthEnable = false;
    g.DepthStencilDesc.DepthWriteEnable = false;
    auto& rl = ci.PSODesc.ResourceLayout;
    rl.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    rl.NumVariables = Uint32(vars.size());
    rl.Variables = vars.data();
    rl.NumImmutableSamplers = Uint32(samplers.size());
    rl.ImmutableSamplers = samplers.data();
    ci.PSODesc.SRBAllocationGranularity = 1;
    pso.Release();
    srb.Release();
    RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
    refs.Release();
    if (!pso) {
        LogError(std::string("[EnvironmentIBL] ") + name + " PSO creation failed -- IBL bakes disabled for it.");
        return false;
    }
    // A variable that the compiled shader does not use is not found, and is passed over.
    auto bind = [&](const char* variable, IDeviceObject* object) {
        if (IShaderResourceVariable* v = pso->GetStaticVariableByName(SHADER_TYPE_PIXEL, variable)) v->Set(object);
    };
    if (faceConstants) bind("EnvFace", S().faceCb);
    if (lightsAndSky) {
        bind("Lights", PipelineStateCache::ConstantBuffer("Lights CB"));
        bind("Sky", PipelineStateCache::ConstantBuffer("Sky CB"));
    }
    // Has to follow the static bindings, because the true argument copies them into the new
    // binding object.
    pso->CreateShaderResourceBinding(&srb, true);
    return srb != nullptr;
}

void CreateDfgLut() {
    State& s = S();
    if (!s.dfg) return;
    // The lookup takes no sky input, so its pipeline is not kept in State; only the texture
    // outlives the call.
    RefCntAutoPtr<IPipelineState> pso;
    RefCntAutoPtr<IShaderResourceBinding> srb;
    if (!CreatePipeline("EnvDfgLut", "CoreShaders/HLSL/EnvDfgLut.hlsl", ShaderMacroList{}, TEX_FORMAT_RG16_FLOAT, false,
                        false, false, pso, srb))
        return;
    FullScreenPass(s.dfg->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), pso, srb);
    ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    ToShaderResource(s.dfg);
}

void CreateResources() {
    State& s = S();
    // envCb doubles as the mark that creation went through: a repeated call does nothing, and a
    // call after Release builds everything anew.
    if (!RenderDevice() || !ImmediateContext() || s.envCb) return;
    s.capture = Texture("IBL env capture", RESOURCE_DIM_TEX_CUBE, 6, TEX_FORMAT_RGBA16_FLOAT, 1, false);
    s.prefiltered = Texture("IBL prefiltered env", RESOURCE_DIM_TEX_CUBE, 6, TEX_FORMAT_RGBA16_FLOAT, kPrefilterMips, false);
    s.dfg = Texture("IBL DFG LUT", RESOURCE_DIM_TEX_2D, 1, TEX_FORMAT_RG16_FLOAT, 1, false);
    s.staging = Texture("IBL SH readback staging", RESOURCE_DIM_TEX_2D_ARRAY, 6, TEX_FORMAT_RGBA16_FLOAT, 1, true);
    uint8_t fallback[160];
    FallbackBlock(fallback);
    BufferDesc cb;
    cb.Name = "EnvIBL CB";
    cb.Size = 160;
    cb.BindFlags = BIND_UNIFORM_BUFFER;
    cb.Usage = USAGE_DEFAULT;
    // The buffer starts out as the fallback block, so a pipeline that binds it before the first
    // capture reads defined values.
    BufferData init{fallback, 160};
    RenderDevice()->CreateBuffer(cb, &init, &s.envCb);
    BufferDesc face;
    face.Name = "EnvFace CB";
    face.Size = 16;
    face.BindFlags = BIND_UNIFORM_BUFFER;
    face.Usage = USAGE_DYNAMIC;
    face.CPUAccessFlags = CPU_ACCESS_WRITE;
    RenderDevice()->CreateBuffer(face, nullptr, &s.faceCb);
    FenceDesc fd;
    fd.Name = "IBL readback fence";
    fd.Type = FENCE_TYPE_CPU_WAIT_ONLY;
    RenderDevice()->CreateFence(fd, &s.fence);
    // All or nothing: one missing object drops the others too, which also clears envCb and so
    // keeps Update idle.
    if (!s.capture || !s.prefiltered || !s.dfg || !s.staging || !s.envCb || !s.faceCb || !s.fence) {
        LogError("[EnvironmentIBL] resource creation failed -- AmbientIBL stays on the fallback hemisphere.");
        Release();
        return;
    }
    for (uint32_t f = 0; f < 6; ++f) {
        TextureViewDesc v;
        v.ViewType = TEXTURE_VIEW_RENDER_TARGET;
        v.FirstArraySlice = f;
        v.NumArraySlices = 1;
        s.capture->CreateView(v, &s.captureFaces.emplace_back());
    }
    // Mip outside and face inside give the index mip * 6 + face that Capture uses: mip 2, face 3
    // is view 15.
    for (uint32_t m = 0; m < kPrefilterMips; ++m)
        for (uint32_t f = 0; f < 6; ++f) {
            TextureViewDesc v;
            v.ViewType = TEXTURE_VIEW_RENDER_TARGET;
            v.MostDetailedMip = m;
            v.NumMipLevels = 1;
            v.FirstArraySlice = f;
            v.NumArraySlices = 1;
            s.prefiltered->CreateView(v, &s.prefilteredViews.emplace_back());
        }
    ShaderMacroList procedural;
    procedural.Add("CAPTURE_PROCEDURAL", "1");
    // A pipeline failure does not undo the resources; Capture checks for the objects it needs and
    // returns without them.
    CreatePipeline("EnvCaptureProcedural", "CoreShaders/HLSL/EnvCapture.hlsl", procedural, TEX_FORMAT_RGBA16_FLOAT,
                   false, true, true, s.procedural, s.proceduralSrb);
    CreatePipeline("EnvCaptureCubemap", "CoreShaders/HLSL/EnvCapture.hlsl", ShaderMacroList{}, TEX_FORMAT_RGBA16_FLOAT,
                   true, false, true, s.cubemap, s.cubemapSrb);
    // The prefilter reads the same capture texture until Release, so its source is bound once
    // here.
    if (CreatePipeline("EnvPrefilter", "CoreShaders/HLSL/EnvPrefilter.hlsl", ShaderMacroList{}, TEX_FORMAT_RGBA16_FLOAT,
                       true, false, true, s.prefilter, s.prefilterSrb))
        if (IShaderResourceVariable* v = s.prefilterSrb->GetVariableByName(SHADER_TYPE_PIXEL, "srcCubemap"))
            v->Set(s.capture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    CreateDfgLut();
    ToShaderResource(s.capture);
    ToShaderResource(s.prefiltered);
    s.onFallback = true;
}

// Assigning an empty State drops the references. The refused name is carried over, so a refusal
// set beforehand still applies to the next CreateResources.
void Release() {
    State& s = S();
    const std::string refused = s.refused;
    s = State{};
    s.refused = refused;
}

IblSkySnapshot SnapshotOf(const SkyDayNightConfig& c) {
    IblSkySnapshot out;
    const float v[11] = {c.sunDirection[0], c.sunDirection[1], c.sunDirection[2], c.dayFactor, c.nightFactor[0],
                         c.zenithColour[0], c.zenithColour[1], c.zenithColour[2], c.horizonColour[0],
                         c.horizonColour[1], c.horizonColour[2]};
    std::memcpy(out.v, v, sizeof v);
    return out;
}

bool SnapshotChanged(const IblSkySnapshot& a, const IblSkySnapshot& b) {
    // For unit vectors 0.99985 is the cosine of about one degree, so a smaller turn of the sun
    // does not count as a change.
    const float dot = a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
    if (dot < 0.99985f) return true;
    // Each value is compared on its own and differences are not summed: 0.50 to 0.53 is a change,
    // 0.50 to 0.51 is not.
    for (int i = 3; i < 11; ++i)
        if (std::fabs(a.v[i] - b.v[i]) > 0.02f) return true;
    return false;
}

void SetSkyConfigSource(const SkyDayNightConfig& (*source)()) { H().source = source; }
void SetSunSource(bool (*source)(float toward[3], float colour[3])) { H().sun = source; }

void Capture(int32_t kind, ITextureView* cubemap) {
    State& s = S();
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx || (kind != 1 && kind != 2)) return;
    IPipelineState* pso = kind == 1 ? s.procedural.RawPtr() : s.cubemap.RawPtr();
    // Returning here leaves the captured flag and the timestamp alone, so Update asks again on its
    // next call.
    if (!pso || !(kind == 1 ? s.proceduralSrb : s.cubemapSrb) || !s.prefilter || !s.prefilterSrb) return;
    // A mutable variable takes its resource once per binding object, so another cube map needs a
    // new binding. The old one is replaced only after the new one is complete.
    if (kind == 2 && cubemap != s.boundView) {
        if (!cubemap) return;
        RefCntAutoPtr<IShaderResourceBinding> srb;
        s.cubemap->CreateShaderResourceBinding(&srb, true);
        IShaderResourceVariable* v = srb ? srb->GetVariableByName(SHADER_TYPE_PIXEL, "srcCubemap") : nullptr;
        if (!v) return;
        v->Set(cubemap);
        s.cubemapSrb = srb;
        s.boundView = cubemap;
    }
    IShaderResourceBinding* srb = kind == 1 ? s.proceduralSrb.RawPtr() : s.cubemapSrb.RawPtr();
    if (kind == 1) {
        // The frame step runs before this frame's renderers write the sky and light blocks,
        // and a dynamic block written last frame lives in memory its submission gave back:
        // write both again, from the published sky state and the light block's CPU copy
        // with the scene's sun of this frame in it.
        Rendering::FrameConstants::WriteSky(CurrentSkyConfig());
        uint8_t block[kLightsCbBytes];
        std::memcpy(block, PipelineStateCache::LightsMirror(), kLightsCbBytes);
        float toward[3], colour[3];
        if (H().sun && H().sun(toward, colour)) {
            // The direction goes to bytes 0 to 11 and the colour to bytes 16 to 27; the float
            // between them keeps its mirrored value.
            std::memcpy(block + 0, toward, 12);
            std::memcpy(block + 16, colour, 12);
        }
        void* p = nullptr;
        if (IBuffer* lights = PipelineStateCache::ConstantBuffer("Lights CB")) {
            ctx->MapBuffer(lights, MAP_WRITE, MAP_FLAG_DISCARD, p);
            if (p) {
                std::memcpy(p, block, kLightsCbBytes);
                ctx->UnmapBuffer(lights, MAP_WRITE);
            }
        }
    }
    for (uint32_t f = 0; f < 6; ++f) {
        WriteFaceConstants(f, 0.0f);
        FullScreenPass(s.captureFaces[f], pso, srb);
    }
    // The capture is read by the prefilter from here on.
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    ToShaderResource(s.capture);
    for (uint32_t m = 0; m < kPrefilterMips; ++m)
        for (uint32_t f = 0; f < 6; ++f) {
            // The divisor is the index of the last mip: mip 0 gets roughness 0, mip 3 gets 0.6 and
            // mip 5 gets 1.
            WriteFaceConstants(f, float(m) / 5.0f);
            FullScreenPass(s.prefilteredViews[m * 6 + f], s.prefilter, s.prefilterSrb);
        }
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    ToShaderResource(s.prefiltered);
    // The CPU gets the unfiltered faces, because the projection does its own integration over the
    // sphere.
    for (uint32_t f = 0; f < 6; ++f) {
        CopyTextureAttribs c;
        c.pSrcTexture = s.capture;
        c.SrcSlice = f;
        c.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
        c.pDstTexture = s.staging;
        c.DstSlice = f;
        c.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
        ctx->CopyTexture(c);
    }
    ToShaderResource(s.capture);
    // The signal has to come after the copies, so that reaching the value proves they are
    // finished. The flush submits the work now; otherwise the fence could not complete until some
    // later submission.
    ctx->EnqueueSignal(s.fence, ++s.fenceValue);
    ctx->Flush();
    s.captured = true;
    s.readbackPending = true;
    s.capturedKind = kind;
    s.capturedView = kind == 2 ? cubemap : nullptr;
    // Update compares later skies with this capture and not with the previous frame, so a slow
    // drift adds up until it crosses a limit.
    s.snapshot = SnapshotOf(CurrentSkyConfig());
    s.captureTimeNs = NowNs();
    H().captures += 1;
}

void PollShReadback() {
    State& s = S();
    if (!s.readbackPending || !s.fence || s.fence->GetCompletedValue() < s.fenceValue) return;
    IDeviceContext* ctx = ImmediateContext();
    // Local to the call: if a later face cannot be mapped, the sums of the earlier ones are
    // dropped and the next call starts again at face 0, so no face is counted twice.
    float sh[9][3] = {};
    for (uint32_t f = 0; f < 6; ++f) {
        MappedTextureSubresource mapped;
        if (H().refusedMaps > 0) {
            H().refusedMaps -= 1;
            return;
        }
        ctx->MapTextureSubresource(s.staging, 0, f, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, mapped);
        if (!mapped.pData) return;
        // The mapped stride is passed on because rows may be padded beyond their 128 * 8 = 1024
        // bytes of texels.
        ProjectFaceVectorised(f, static_cast<const uint8_t*>(mapped.pData), size_t(mapped.Stride), kCaptureSize, sh);
        ctx->UnmapTextureSubresource(s.staging, 0, f);
    }
    ConvolveCosineLobe(sh);
    float block[40] = {};
    // Coefficient i takes floats 4i to 4i + 2 and leaves the fourth at 0: coefficient 2, channel 1
    // lands in block[9].
    for (int i = 0; i < 9; ++i)
        for (int ch = 0; ch < 3; ++ch) block[i * 4 + ch] = sh[i][ch];
    block[36] = 1.0f;
    block[37] = float(kPrefilterMips);
    WriteEnvBlock(reinterpret_cast<const uint8_t*>(block));
    s.onFallback = false;
    s.readbackPending = false;
}

void Update() {
    // Comes before the early return, so frame time advances even while no resources exist.
    AdvanceFrameTime();
    State& s = S();
    if (!s.envCb) return;
    PollShReadback();
    // Going on would let Capture overwrite the staging faces before they have been read.
    if (s.readbackPending) return;
    ITextureView* view = nullptr;
    const int32_t kind = Graphics::SkyPass::SkySourceForIbl(&view);
    // With no sky to capture, the block is rewritten only on the change to the fallback. Clearing
    // captured lets the next sky be captured at once, without the 0.25 s spacing.
    if (kind == 0) {
        if (!s.onFallback) {
            uint8_t fallback[160];
            FallbackBlock(fallback);
            WriteEnvBlock(fallback);
            s.onFallback = true;
        }
        s.captured = false;
        return;
    }
    const bool changed = kind != s.capturedKind || (kind == 2 && view != s.capturedView);
    if (s.captured) {
        // The spacing holds for every kind of change, a new cube map or a switch of kind included;
        // the change is picked up on the first call after it has passed.
        if (NowNs() - s.captureTimeNs < 250'000'000) return;
        if (!changed) {
            // The same cube map view is taken to have the same contents, whereas a procedural sky
            // has its values compared.
            if (kind == 2) return;
            if (!SnapshotChanged(s.snapshot, SnapshotOf(CurrentSkyConfig()))) return;
        }
    }
    Capture(kind, view);
}

// A non-null view says only that the texture exists, not that a sky has been captured into it.
ITextureView* PrefilteredEnvSrv() {
    return S().prefiltered ? S().prefiltered->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE) : nullptr;
}
ITextureView* DfgLutSrv() { return S().dfg ? S().dfg->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE) : nullptr; }
IBuffer* ConstantBuffer() { return S().envCb; }
ITexture* DfgLutTexture() { return S().dfg; }
ITexture* PrefilteredTexture() { return S().prefiltered; }
bool OnFallback() { return S().onFallback; }
// Turns true as soon as a capture is recorded, which is before its coefficients arrive; OnFallback
// turns false only once they are written.
bool Captured() { return S().captured; }
bool ReadbackPending() { return S().readbackPending; }
int32_t CapturedKind() { return S().capturedKind; }

namespace Detail {
// Takes effect when a texture is next created; textures that already exist stay. Null clears the
// refusal.
void RefuseTextureForTesting(const char* name) { S().refused = name ? name : ""; }
void AdvanceClockForTesting(double seconds) { H().clockOffsetNs += int64_t(seconds * 1e9); }
void FreezeClockForTesting(bool frozen) { H().frozen = frozen; }
void RefuseStagingMapsForTesting(uint32_t count) { H().refusedMaps = count; }
uint64_t CaptureCount() { return H().captures; }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::EnvironmentIBL
