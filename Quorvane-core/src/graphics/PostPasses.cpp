/*
 * Draws full-screen passes by pairing a pipeline and its resource binding from the cache with the
 * caller's views. A pass checks its arguments first, then fills its constant buffer if it has one,
 * moves inputs to a readable state, binds the target and viewport, and ends in BindAndDraw. The
 * SMAA passes feed each other: the edge target is the input of the weight pass, whose target is an
 * input of the neighborhood blend. The back-buffer tonemap can swap in a plain pipeline, held with
 * its staging texture and counters in one static object that lasts until ReleasePlainOutput.
 */
#include "graphics/PostPasses.h"

#include "graphics/PipelineStateCache.h"
#include "graphics/SharedResources.h"

#include <cstring>
#include <initializer_list>

namespace Oskeldar::Quorvane::Graphics::PipelineStateCache {
namespace {

// The sibling when the VR set is active and the type has one, else the canonical pipeline.
IPipelineState* PickWithSibling(PipelineType type) {
    // A type without a sibling falls through to the canonical pipeline. Callers pair either result
    // with the binding from GetSRB(type), so a sibling must keep the same resource layout.
    if (VRFlippedActive())
        if (IPipelineState* sib = GetVRFlippedPSO(type)) return sib;
    return GetPSO(type);
}

bool WriteConstants(IDeviceContext* ctx, const char* name, const void* bytes, size_t size) {
    IBuffer* cb = ConstantBuffer(name);
    if (!cb) return false;
    // Discard gives the buffer fresh storage, so its old contents are gone and a caller must pass
    // the whole block, not just changed fields.
    ScopedBufferMap map(ctx, cb, MAP_WRITE, MAP_FLAG_DISCARD);
    if (map.data) std::memcpy(map.data, bytes, size);
    return true;
}

void TransitionInputs(IDeviceContext* ctx, std::initializer_list<ITextureView*> inputs) {
    StateTransitionDesc barriers[4];
    uint32_t n = 0;
    for (ITextureView* v : inputs) {
        if (!v || n == 4) continue;
        barriers[n].pResource = v->GetTexture();
        // Unknown tells the engine to use the state it tracks for the texture, and
        // UpdateResourceState stores the new one, so later automatic transitions start from the
        // right place.
        barriers[n].OldState = RESOURCE_STATE_UNKNOWN;
        barriers[n].NewState = RESOURCE_STATE_SHADER_RESOURCE;
        barriers[n].UpdateResourceState = true;
        ++n;
    }
    if (n) ctx->TransitionResourceStates(n, barriers);
}

void SetViewport(IDeviceContext* ctx, uint32_t w, uint32_t h) {
    Viewport vp;
    vp.Width = float(w);
    vp.Height = float(h);
    vp.MinDepth = 0.0f;
    vp.MaxDepth = 1.0f;
    // The target size goes along with the viewport because backends with a bottom-left origin need
    // the height to flip it.
    ctx->SetViewports(1, &vp, w, h);
}

void SetRenderTargetAndViewport(IDeviceContext* ctx, ITextureView* rtv, uint32_t w, uint32_t h,
                                std::initializer_list<ITextureView*> inputs) {
    // Inputs leave their earlier write state before the target is bound, as a texture drawn by the
    // previous pass may be an input of this one.
    TransitionInputs(ctx, inputs);
    ctx->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    SetViewport(ctx, w, h);
}

struct Input {
    const char* name;
    ITextureView* view;
};

void BindAndDraw(IDeviceContext* ctx, IPipelineState* pso, IShaderResourceBinding* srb,
                 std::initializer_list<Input> inputs) {
    ctx->SetPipelineState(pso);
    // A name the pipeline lacks gives a null variable and is skipped. This lets RunPostTonemap
    // pass the same list to the plain pipeline, whose resource list has no gradeLut.
    for (const Input& in : inputs)
        if (IShaderResourceVariable* v = srb->GetVariableByName(SHADER_TYPE_PIXEL, in.name)) v->Set(in.view);
    ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs da;
    // Three vertices and no vertex buffer: the vertex shader has to make the triangle from the
    // vertex index.
    da.NumVertices = 3;
    da.NumInstances = 1;
    da.Flags = DRAW_FLAG_VERIFY_STATES;
    ctx->Draw(da);
}

bool WriteSmaaMetrics(IDeviceContext* ctx, uint32_t w, uint32_t h) {
    // Texel size first, then the size in pixels: 1920 by 1080 gives about {0.00052, 0.00093, 1920,
    // 1080}. Both sizes must be above zero.
    const float metrics[4] = {1.0f / float(w), 1.0f / float(h), float(w), float(h)};
    return WriteConstants(ctx, "SmaaParams CB", metrics, sizeof metrics);
}

struct PlainOutput {
    RefCntAutoPtr<IPipelineState> pso;
    RefCntAutoPtr<IShaderResourceBinding> srb;
    // The sRGB twin of a UNORM back buffer the pass draws into, copied to the target after.
    RefCntAutoPtr<ITexture> staging;
    bool tried = false;
    uint32_t builds = 0, draws = 0, stagings = 0, copies = 0;
};
PlainOutput& Plain() {
    // Made at first use and kept until exit, so the device objects in it have to be dropped
    // through ReleasePlainOutput and not left to static destruction.
    static PlainOutput p;
    return p;
}

// The plain pass's render target for dst: dst itself when it has the pipeline's format,
// else the staging twin of dst's size (made again when that changes); null when none fits.
ITextureView* PlainTargetFor(ITextureView* dst) {
    PlainOutput& p = Plain();
    ITexture* t = dst->GetTexture();
    const TEXTURE_FORMAT want = p.pso->GetGraphicsPipelineDesc().RTVFormats[0];
    // Either the view or the texture may carry the wanted format; an sRGB view over a texture of
    // another format needs no twin.
    if (!t || dst->GetDesc().Format == want || t->GetDesc().Format == want) return dst;
    const TextureDesc& td = t->GetDesc();
    // The twin must differ from the target only in sRGB encoding, or the later copy would not be
    // valid. For example, a BGRA8_UNORM target maps to BGRA8_UNORM_SRGB and fits a pipeline of
    // that format, but not one made for RGBA8_UNORM_SRGB.
    if (PlainOutputFormat(td.Format) != want) return nullptr;
    if (!p.staging || p.staging->GetDesc().Width != td.Width || p.staging->GetDesc().Height != td.Height) {
        p.staging.Release();
        TextureDesc d;
        d.Name = "Plain output sRGB target";
        d.Type = RESOURCE_DIM_TEX_2D;
        d.Width = td.Width;
        d.Height = td.Height;
        d.Format = want;
        d.BindFlags = BIND_RENDER_TARGET;
        d.Usage = USAGE_DEFAULT;
        RenderDevice()->CreateTexture(d, nullptr, &p.staging);
        // After a failed creation staging stays null, so the next call tries again while this one
        // falls back to the general pipeline.
        if (!p.staging) return nullptr;
        ++p.stagings;
    }
    return p.staging->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
}

// The copy moves raw bytes without conversion: what the hardware encoded on writing the sRGB twin
// arrives unchanged in the UNORM target. Only the w by h corner at the origin is copied, the same
// area the viewport covered.
void CopyPlainStaging(IDeviceContext* ctx, ITextureView* dst, uint32_t w, uint32_t h) {
    PlainOutput& p = Plain();
    Box box;
    box.MaxX = w;
    box.MaxY = h;
    CopyTextureAttribs c;
    c.pSrcTexture = p.staging;
    c.pSrcBox = &box;
    c.pDstTexture = dst->GetTexture();
    c.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    c.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    ctx->CopyTexture(c);
    ++p.copies;
}

void ClearTarget(IDeviceContext* ctx, ITextureView* rtv) {
    const float zero[4] = {0, 0, 0, 0};
    ctx->ClearRenderTarget(rtv, zero, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

}  // namespace

bool ResolveMsaaDepth(IDeviceContext* ctx, ITextureView* src, ITextureView* dstDsv, uint32_t w, uint32_t h) {
    IPipelineState* pso = PickWithSibling(PipelineType::MsaaResolveDepth);
    IShaderResourceBinding* srb = GetSRB(PipelineType::MsaaResolveDepth);
    if (!ctx || !src || !dstDsv || !pso || !srb) return false;
    TransitionInputs(ctx, {src});
    // Depth only, with no colour target, to match the pipeline built with depthResolve; the
    // shader's depth output goes straight into dstDsv.
    ctx->SetRenderTargets(0, nullptr, dstDsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    SetViewport(ctx, w, h);
    BindAndDraw(ctx, pso, srb, {{"srcDepthMS", src}});
    return true;
}

bool RunPostPassthrough(IDeviceContext* ctx, ITextureView* src, ITextureView* dst, uint32_t w, uint32_t h) {
    // Comes before the pipeline lookup, so GetPSO sees the state after that work is finished.
    FinishLaterPostPasses();
    IPipelineState* pso = PickWithSibling(PipelineType::PostPassthrough);
    IShaderResourceBinding* srb = GetSRB(PipelineType::PostPassthrough);
    if (!ctx || !src || !dst || !pso || !srb) return false;
    SetRenderTargetAndViewport(ctx, dst, w, h, {src});
    BindAndDraw(ctx, pso, srb, {{"srcColor", src}});
    return true;
}

void BuildPlainOutput() {
    PlainOutput& p = Plain();
    if (p.tried) return;
    // Set before the attempt, so a failed build is not repeated on each frame; only
    // ReleasePlainOutput allows another.
    p.tried = true;
    if (CreatePostTonemapPlain(p.pso, p.srb)) ++p.builds;
}

uint32_t PlainOutputBuilds() { return Plain().builds; }
uint32_t PlainOutputDraws() { return Plain().draws; }
uint32_t PlainOutputStagings() { return Plain().stagings; }
uint32_t PlainOutputCopies() { return Plain().copies; }

void ReleasePlainOutput() {
    PlainOutput& p = Plain();
    p.staging.Release();
    p.srb.Release();
    p.pso.Release();
    p.tried = false;
    p.builds = p.draws = p.stagings = p.copies = 0;
}

bool RunPostTonemap(IDeviceContext* ctx, ITextureView* src, ITextureView* gradeLut, ITextureView* dst, uint32_t w,
                    uint32_t h, uint32_t variant, const void* params, bool plain) {
    // The variant is added to an enum value below, so a larger one would select an unrelated
    // pipeline.
    if (variant > 1) return false;
    if (variant == 0) FinishLaterPostPasses();
    // Relies on PostTonemapToBackbuffer directly following PostTonemap in PipelineType.
    const PipelineType type = PipelineType(int32_t(PipelineType::PostTonemap) + int32_t(variant));
    IPipelineState* pso = GetPSO(type);
    IShaderResourceBinding* srb = GetSRB(type);
    bool plainDrawn = false;
    // While the later post passes wait or build, the plain pipeline is theirs to make.
    if (plain && variant == 1 && pso && LaterPostPassesState() == 0) {
        BuildPlainOutput();
        PlainOutput& p = Plain();
        // Both halves are needed; if either is missing, the general pair fetched above stays in
        // use.
        if (p.pso && p.srb) {
            pso = p.pso;
            srb = p.srb;
            plainDrawn = true;
        }
    }
    // The grade LUT is required even when the plain pipeline was picked, because the general one
    // can still take over below and does read it.
    if (!ctx || !src || !gradeLut || !dst || !params || !pso || !srb || !ConstantBuffer("PostParams CB")) return false;
    ITextureView* target = dst;
    if (plainDrawn) {
        target = PlainTargetFor(dst);
        // No twin to draw into: the general pipeline writes dst as before.
        if (!target) {
            target = dst;
            pso = GetPSO(type);
            srb = GetSRB(type);
            plainDrawn = false;
        }
    }
    // Counted only after the fallback is settled, so a pass that returned to the general pipeline
    // does not add to it.
    if (plainDrawn) ++Plain().draws;
    // Reads 16 bytes, the size of PostParams. The result can be ignored since the buffer's
    // presence was checked above.
    WriteConstants(ctx, "PostParams CB", params, 16);
    SetRenderTargetAndViewport(ctx, target, w, h, {src, gradeLut});
    BindAndDraw(ctx, pso, srb, {{"srcColor", src}, {"gradeLut", gradeLut}});
    // The target differs from dst only when the twin was drawn into, so a direct draw costs no
    // copy.
    if (target != dst) CopyPlainStaging(ctx, dst, w, h);
    return true;
}

bool RunSsaoApply(IDeviceContext* ctx, ITextureView* srcColor, ITextureView* aoTex, ITextureView* sceneDepth,
                  uint32_t variant, ITextureView* dst, uint32_t w, uint32_t h, const void* params) {
    if (variant > 1) return false;
    // The half-resolution member must directly follow SsaoApply in the enum, as with the tonemap
    // pair.
    const PipelineType type = PipelineType(int32_t(PipelineType::SsaoApply) + int32_t(variant));
    IPipelineState* pso = GetPSO(type);
    IShaderResourceBinding* srb = GetSRB(type);
    if (!ctx || !srcColor || !aoTex || !sceneDepth || !dst || !params || !pso || !srb ||
        !ConstantBuffer("SsaoParams CB"))
        return false;
    // The caller's block must hold at least 32 bytes.
    WriteConstants(ctx, "SsaoParams CB", params, 32);
    SetRenderTargetAndViewport(ctx, dst, w, h, {srcColor, aoTex});
    BindAndDraw(ctx, pso, srb, {{"srcColor", srcColor}, {"aoTex", aoTex}, {"sceneDepth", sceneDepth}});
    return true;
}

bool RunSmaaEdges(IDeviceContext* ctx, ITextureView* colorTex, ITextureView* dst, uint32_t w, uint32_t h) {
    IPipelineState* pso = PickWithSibling(PipelineType::SmaaEdges);
    IShaderResourceBinding* srb = GetSRB(PipelineType::SmaaEdges);
    if (!ctx || !colorTex || !dst || !pso || !srb || !ConstantBuffer("SmaaParams CB")) return false;
    WriteSmaaMetrics(ctx, w, h);
    SetRenderTargetAndViewport(ctx, dst, w, h, {colorTex});
    // The edge shader of SMAA discards pixels without an edge, so zeros must be there first or old
    // edges would show through.
    ClearTarget(ctx, dst);
    BindAndDraw(ctx, pso, srb, {{"colorTex", colorTex}});
    return true;
}

bool RunSmaaBlendWeights(IDeviceContext* ctx, ITextureView* edgesTex, ITextureView* dst, uint32_t w, uint32_t h) {
    IPipelineState* pso = PickWithSibling(PipelineType::SmaaBlendWeights);
    IShaderResourceBinding* srb = GetSRB(PipelineType::SmaaBlendWeights);
    if (!ctx || !edgesTex || !dst || !pso || !srb || !ConstantBuffer("SmaaParams CB")) return false;
    WriteSmaaMetrics(ctx, w, h);
    SetRenderTargetAndViewport(ctx, dst, w, h, {edgesTex});
    // Zero weights mean no blending, so whatever the draw leaves untouched has no effect in the
    // neighborhood pass.
    ClearTarget(ctx, dst);
    BindAndDraw(ctx, pso, srb, {{"edgesTex", edgesTex}});
    return true;
}

bool RunSmaaNeighborhoodBlend(IDeviceContext* ctx, ITextureView* colorTex, ITextureView* blendTex, ITextureView* dst,
                              uint32_t w, uint32_t h) {
    IPipelineState* pso = GetPSO(PipelineType::SmaaNeighborhoodBlend);
    IShaderResourceBinding* srb = GetSRB(PipelineType::SmaaNeighborhoodBlend);
    if (!ctx || !colorTex || !blendTex || !dst || !pso || !srb || !ConstantBuffer("SmaaParams CB")) return false;
    WriteSmaaMetrics(ctx, w, h);
    // Needs the unfiltered colour as well as the weights, and dst must be a different texture from
    // both, since they are read while it is written.
    SetRenderTargetAndViewport(ctx, dst, w, h, {colorTex, blendTex});
    BindAndDraw(ctx, pso, srb, {{"colorTex", colorTex}, {"blendTex", blendTex}});
    return true;
}

bool RunCmaa2Resolve(IDeviceContext* ctx, ITextureView* aaColor, ITextureView* srcColor, ITextureView* dst, uint32_t w,
                     uint32_t h) {
    IPipelineState* pso = GetPSO(PipelineType::Cmaa2Resolve);
    IShaderResourceBinding* srb = GetSRB(PipelineType::Cmaa2Resolve);
    if (!ctx || !aaColor || !srcColor || !dst || !pso || !srb) return false;
    SetRenderTargetAndViewport(ctx, dst, w, h, {aaColor, srcColor});
    BindAndDraw(ctx, pso, srb, {{"aaColor", aaColor}, {"srcColor", srcColor}});
    return true;
}

}  // namespace Oskeldar::Quorvane::Graphics::PipelineStateCache
