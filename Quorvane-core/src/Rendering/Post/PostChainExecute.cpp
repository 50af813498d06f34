// Execution: the camera frame buffers of the frame, their targets and destinations, the
// stages of each plan, the output pass and the skip reports.
#include "Rendering/Post/ColorGradeLut.h"
#include "Rendering/Post/PostChain.h"

#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Host/Log.h"
#include "Rendering/ViewportPreviews.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GpuCompute.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/PostPasses.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Rendering {

using namespace Graphics;
namespace Cq = Ecs::DoDB::CameraQueries;
namespace Psc = Graphics::PipelineStateCache;

namespace {

// Runs parallel to Projections(): index i in both is the same camera, and PostTarget::cameraIndex
// refers to that index. CollectCameraEntries rebuilds both, so an index is good only until its
// next call.
std::vector<PostCameraEntry> g_entries;
// RunFrame resets the last-frame fields; RunOutput and CopyOutputToDestination raise the covered
// flag, and the other counters only grow.
PostChain::Counters g_stats;

std::vector<std::array<float, 16>>& Projections() {
    static std::vector<std::array<float, 16>> list;
    return list;
}

// Camera rows store some floats as raw bits. Copying the bytes avoids an aliasing violation;
// 0x3F800000 becomes 1.0.
float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

PostCameraEntry EntryFor(FrameBuffer* fb, uint64_t tags, uint8_t from3D) {
    PostCameraEntry e;
    e.frameBuffer = fb;
    e.tags = tags;
    e.hasColour = fb && fb->sceneColorRtv ? 1 : 0;
    e.from3D = from3D;
    return e;
}

// The reason text itself is the key, so a message built with changing numbers would log each time.
// The result is always false, which lets a pass report and fail in one return statement.
bool LogOnce(std::set<std::string>& seen, bool error, const char* prefix, const char* reason) {
    const std::string r = reason ? reason : "";
    if (seen.insert(r).second) {
        if (error) LogError(std::string(prefix) + r);
        else LogWarn(std::string(prefix) + r);
    }
    return false;
}

// A draw of w x h from the origin reaches every pixel of the view's texture.
bool CoversTarget(ITextureView* view, uint32_t w, uint32_t h) {
    ITexture* t = view ? view->GetTexture() : nullptr;
    return t && w >= t->GetDesc().Width && h >= t->GetDesc().Height;
}

// Any one of these being set counts, so Execute also frees a set that is only partly allocated.
bool HoldsAaWorkingSet(const FrameBuffer& fb) {
    return fb.aaBytes || fb.aaWorkingColor || fb.aaEdges || fb.aaBlendWeights || fb.aaBlendItemHeads ||
           fb.aaShapeCandidates;
}

bool HoldsSsaoWorkingSet(const FrameBuffer& fb) {
    return fb.ssaoBytes || fb.ssaoWorkingDepth || fb.ssaoAoTerm[0] || fb.ssaoAoTerm[1] || fb.ssaoScratch ||
           fb.ssaoFinal;
}

}  // namespace

namespace PostChain {

// Turns resource ids into allocation flags. Id 8 asks for two things, the working colour and the
// CMAA buffers, while 9, 10 and 11 each switch on one attachment. A plan without any of them
// yields an empty request.
AaWorkingSetDesc AaRequest(const PostPlan& plan) {
    auto has = [&](uint8_t id) {
        for (uint32_t i = 0; i < plan.resourceCount; ++i)
            if (plan.resources[i].id == id) return uint8_t(1);
        return uint8_t(0);
    };
    AaWorkingSetDesc d;
    d.needWorkingColor = has(8);
    d.needEdges = has(9);
    d.needBlendWeights = has(10);
    d.needBlendItemHeads = has(11);
    d.needCmaaBuffers = has(8);
    return d;
}

const Counters& Stats() { return g_stats; }

bool LogSsaoSkipped(const char* reason) {
    static std::set<std::string> seen;
    return LogOnce(seen, false, "[Post] SSAO requested but skipped: ", reason);
}

bool LogOutputSkipped(const char* reason) {
    static std::set<std::string> seen;
    return LogOnce(seen, true, "[Post] output pass skipped -- the image on screen is NOT the scene: ", reason);
}

bool LogAaSkipped(const char* reason) {
    static std::set<std::string> seen;
    return LogOnce(seen, false, "[Post] post-AA requested but skipped: ", reason);
}

namespace {
// Callers pass this as a begin and end pointer pair with a fixed length of 1, so another name here
// needs the end pointer in AoKernel changed as well.
const char* const kAoSamplers[] = {"g_pointClamp"};

// One slot per kernel, tried once per process.
ComputeKernel* AoKernel(std::map<std::string, std::unique_ptr<ComputeKernel>>& slots, const char* name, const char* file,
                        const char* entry, const char* macro, int value) {
    // The name alone is the key. Two variants that differ only in macro value need different
    // names, or the second request would get the first one's kernel.
    auto& slot = slots[name];
    // A failed build fills the slot too, so later requests get the same unusable kernel without
    // compiling again. Callers therefore test IsUsable() rather than the pointer. Emptying the map
    // in ReleaseGpuObjects opens the slot for a new attempt.
    if (!slot) {
        ShaderMacroList macros;
        // Declared outside the condition so that the pointer given to Add stays valid through the
        // create call below.
        const std::string text = std::to_string(value);
        if (macro) macros.Add(macro, text.c_str());
        const std::string path = ResolveEnginePath(std::string("CoreShaders/HLSL/") + file);
        slot = std::make_unique<ComputeKernel>(GpuCompute::CreateComputeShader(
            name, path.c_str(), entry, macros, {kAoSamplers, kAoSamplers + 1}, SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC,
            {nullptr, nullptr}));
    }
    return slot.get();
}

std::map<std::string, std::unique_ptr<ComputeKernel>>& AoSlots() {
    static std::map<std::string, std::unique_ptr<ComputeKernel>> slots;
    return slots;
}

// Keyed by entry point, unlike the AO map, which is keyed by kernel name.
std::map<std::string, std::unique_ptr<ComputeKernel>>& Cmaa2Slots() {
    static std::map<std::string, std::unique_ptr<ComputeKernel>> slots;
    return slots;
}

// The chain's constant buffers, made on first use on the device of the time.
struct PostDeviceBuffers {
    // aoFull holds the constants for the frame buffer's size and aoPass those for the AO size;
    // they differ when AO runs at half resolution. All three are shared by every target and
    // rewritten before each use.
    RefCntAutoPtr<IBuffer> aoFull, aoPass, cmaa2Params;
};
PostDeviceBuffers& DeviceBuffers() {
    static PostDeviceBuffers buffers;
    return buffers;
}

// Maps Low..Ultra (2..5) to 0..3. Tier default, off and unknown values give -1, which RunSsao
// treats as a reason to skip.
int QualityLevel(uint8_t quality) {
    return quality >= kSsaoLow && quality <= kSsaoUltra ? int(quality) - int(kSsaoLow) : -1;
}

// Binds every (name, object) pair; a variable the kernel lacks or a missing object fails.
bool BindAll(ComputeKernel* k, std::initializer_list<std::pair<const char*, IDeviceObject*>> list) {
    // Variables set before a failing pair stay set, so a caller must not dispatch after false.
    if (!k || !k->IsUsable()) return false;
    for (const auto& [name, object] : list)
        if (!object || !k->SetVariable(name, object)) return false;
    return true;
}

// For a multisampled frame buffer the copy is current only after CopySceneDepth, which RunSsao
// calls before any kernel is bound.
ITextureView* AoDepthView(FrameBuffer* fb) {
    return fb->samples > 1 && fb->sceneDepthCopySrv ? fb->sceneDepthCopySrv.RawPtr() : fb->depthSrv.RawPtr();
}
}  // namespace

std::vector<XeGtaoDenoiseStep> XeGtaoDenoiseSteps(uint8_t denoisePasses) {
    // Zero passes still give one step, because only the last step writes the final term that the
    // apply draw reads. Three passes give: read 0 write 1, read 1 write 0, read 0 write final. The
    // first step reads term 0, where the main XeGTAO pass leaves its result.
    const uint32_t passes = std::max<uint32_t>(denoisePasses, 1);
    std::vector<XeGtaoDenoiseStep> steps(passes);
    for (uint32_t n = 0; n < passes; ++n) {
        steps[n].last = n + 1 == passes;
        steps[n].readTerm = uint8_t(n % 2);
        steps[n].writeTerm = steps[n].last ? int8_t(-1) : int8_t((n + 1) % 2);
    }
    return steps;
}

void AoSize(uint32_t w, uint32_t h, bool halfRes, uint32_t& aoW, uint32_t& aoH) {
    // Rounding up covers an odd last column and keeps a 1-pixel side at 1: 1919 becomes 960.
    aoW = halfRes ? (w + 1) / 2 : w;
    aoH = halfRes ? (h + 1) / 2 : h;
}

void Cmaa2EdgeGroups(uint32_t w, uint32_t h, uint32_t& x, uint32_t& y) {
    // Rounds up so the partial group at the edge is included: 1920 x 1080 gives 69 x 39 groups.
    x = (w + 27) / 28;
    y = (h + 27) / 28;
}

ComputeKernel* CreateClassicSsaoKernels(uint8_t quality) {
    static const char* const kNames[4] = {"ClassicSsaoLow", "ClassicSsaoMedium", "ClassicSsaoHigh", "ClassicSsaoUltra"};
    const int level = QualityLevel(quality);
    // A null return is possible only for a quality outside Low..Ultra; RunSsao has already refused
    // those before it dereferences the result.
    if (level < 0) return nullptr;
    // The sample count doubles per level: 8, 16, 32, 64.
    return AoKernel(AoSlots(), kNames[level], "ClassicSsao.hlsl", "CSMain", "CLASSIC_SSAO_SAMPLES", 8 << level);
}

ComputeKernel* CreateClassicSsaoBlur() {
    return AoKernel(AoSlots(), "ClassicSsaoBlur", "ClassicSsao.hlsl", "CSBlur", nullptr, 0);
}

ComputeKernel* CreateXeGtaoPrefilter() {
    return AoKernel(AoSlots(), "XeGtaoPrefilter", "XeGtao.hlsl", "CSPrefilterDepths", nullptr, 0);
}

ComputeKernel* CreateXeGtaoMain(int level) {
    static const char* const kNames[4] = {"XeGtaoMainLow", "XeGtaoMainMedium", "XeGtaoMainHigh", "XeGtaoMainUltra"};
    // The clamp keeps the name lookup inside the four entries; each level needs its own name
    // because the name selects the cached kernel.
    level = std::clamp(level, 0, 3);
    return AoKernel(AoSlots(), kNames[level], "XeGtao.hlsl", "CSMainPass", "XE_GTAO_QUALITY_LEVEL", level);
}

ComputeKernel* CreateXeGtaoDenoise(bool last) {
    // Both variants share one entry point and differ only in the macro, so the two names keep them
    // in separate slots.
    return AoKernel(AoSlots(), last ? "XeGtaoDenoiseLast" : "XeGtaoDenoise", "XeGtao.hlsl", "CSDenoise",
                    "XE_GTAO_DENOISE_FINAL", last ? 1 : 0);
}

// Two passes over the AO size: the first writes raw occlusion into the scratch texture, the second
// blurs it into the final term. If the blur cannot be bound the final term is not written, and the
// false result stops RunSsao before it applies it.
bool DispatchClassicSsao(FrameBuffer* fb, uint8_t quality, IBuffer* aoBuffer, IBuffer* fullBuffer) {
    const uint32_t aoW = fb->ssaoAoWidth, aoH = fb->ssaoAoHeight;
    ITextureView* depth = AoDepthView(fb);
    ComputeKernel* k = CreateClassicSsaoKernels(quality);
    if (!BindAll(k, {{"GTAOConstantBuffer", aoBuffer},
                     {"GTAODepthConstantBuffer", fullBuffer},
                     {"g_srcRawDepth", depth},
                     {"g_outAo", fb->ssaoScratchUav.RawPtr()}}))
        return false;
    // Groups cover 8 x 8 pixels, rounded up: a 961-wide AO texture needs 121 columns of groups.
    k->Dispatch((aoW + 7) / 8, (aoH + 7) / 8, 1);
    ComputeKernel* blur = CreateClassicSsaoBlur();
    if (!BindAll(blur, {{"GTAOConstantBuffer", aoBuffer},
                        {"g_srcRawDepth", depth},
                        {"g_srcRawAo", fb->ssaoScratchSrv.RawPtr()},
                        {"g_outAo", fb->ssaoFinalUav.RawPtr()}}))
        return false;
    blur->Dispatch((aoW + 7) / 8, (aoH + 7) / 8, 1);
    return true;
}

// Runs prefilter, main pass and denoise in that order, each reading what the one before wrote: the
// depth mip chain, then AO term 0 and the edges, then the final term. The scratch texture carries
// the edges here, whereas the classic path keeps raw AO in it.
bool DispatchXeGtao(FrameBuffer* fb, int level, uint8_t denoisePasses, IBuffer* fullBuffer, IBuffer* aoBuffer) {
    const uint32_t w = fb->width, h = fb->height, aoW = fb->ssaoAoWidth, aoH = fb->ssaoAoHeight;
    ComputeKernel* pre = CreateXeGtaoPrefilter();
    if (!BindAll(pre, {{"GTAOConstantBuffer", fullBuffer}, {"g_srcRawDepth", AoDepthView(fb)}})) return false;
    // The five mip outputs are separate shader variables, MIP0 to MIP4, so each is bound by a
    // built name. One missing view abandons the pass before anything is dispatched.
    for (uint32_t m = 0; m < 5; ++m) {
        char name[32];
        std::snprintf(name, sizeof name, "g_outWorkingDepthMIP%u", m);
        if (!BindAll(pre, {{name, fb->ssaoWorkingDepthMipUavs[m].RawPtr()}})) return false;
    }
    // The prefilter works on the full frame buffer in 16 x 16 groups even when the AO is half
    // size; only the later passes use the AO size.
    pre->Dispatch((w + 15) / 16, (h + 15) / 16, 1);
    ComputeKernel* main = CreateXeGtaoMain(level);
    if (!BindAll(main, {{"GTAOConstantBuffer", aoBuffer},
                        {"g_srcWorkingDepth", fb->ssaoWorkingDepthSrv.RawPtr()},
                        {"g_outWorkingAOTerm", fb->ssaoAoTermUav[0].RawPtr()},
                        {"g_outWorkingEdges", fb->ssaoScratchUav.RawPtr()}}))
        return false;
    main->Dispatch((aoW + 7) / 8, (aoH + 7) / 8, 1);
    for (const XeGtaoDenoiseStep& step : XeGtaoDenoiseSteps(denoisePasses)) {
        ComputeKernel* k = CreateXeGtaoDenoise(step.last);
        ITextureView* out = step.writeTerm < 0 ? fb->ssaoFinalUav.RawPtr() : fb->ssaoAoTermUav[step.writeTerm].RawPtr();
        if (!BindAll(k, {{"GTAOConstantBuffer", aoBuffer},
                         {"g_srcWorkingAOTerm", fb->ssaoAoTermSrv[step.readTerm].RawPtr()},
                         {"g_srcWorkingEdges", fb->ssaoScratchSrv.RawPtr()},
                         {"g_outFinalAOTerm", out}}))
            return false;
        // Denoise groups are 16 wide but 8 high, so the two roundings differ: 960 x 540 needs 60 x
        // 68 groups.
        k->Dispatch((aoW + 15) / 16, (aoH + 7) / 8, 1);
    }
    return true;
}

// Checks everything that can be refused before the expensive work, then computes the occlusion and
// applies it. The scene colour is written only by the draw at the end, so a false return from an
// earlier step leaves it without occlusion but intact, and Execute carries on with the next stage.
bool RunSsao(IDeviceContext* ctx, FrameBuffer* fb, const PostPlan& plan, const float* e) {
    const PostResourceEntry* finalEntry = nullptr;
    SsaoWorkingSetDesc request;
    request.enabled = 1;
    // The plan's resource list decides what is allocated. The first entry with id 4 is the final
    // AO buffer, and its halfRes flag sets the AO size; ids 5 and 6 switch on scratch and working
    // depth; each entry with id 7 adds one AO term.
    for (uint32_t i = 0; i < plan.resourceCount; ++i) {
        const PostResourceEntry& r = plan.resources[i];
        if (r.id == 4 && !finalEntry) finalEntry = &r;
        if (r.id == 5) request.needScratch = 1;
        if (r.id == 6) request.needWorkingDepth = 1;
        if (r.id == 7) ++request.aoTermCount;
    }
    if (!finalEntry) return LogSsaoSkipped("the plan declared no AO buffer");
    const bool half = finalEntry->halfRes != 0;
    const auto tiny = [](float v, float eps) { return v > -eps && v < eps; };
    // Refuses matrices the depth and view reconstruction would divide by. A 2D camera's all-zero
    // matrix fails on e[11]. The negated "> 0" tests also catch NaN, which passes the tiny checks,
    // and an infinite scale, whose reciprocal is 0.
    if (!e || tiny(e[11], 0.000001f) || !(std::fabs(e[14] / e[11]) > 0.0f) || tiny(e[5], 0.000000001f) ||
        tiny(e[0], 0.000000001f) || !(1.0f / std::fabs(e[0]) > 0.0f) || !(1.0f / std::fabs(e[5]) > 0.0f))
        return LogSsaoSkipped("the camera's projection is not a usable perspective -- orthographic (the Scene view in 2D "
                              "or Ortho mode), or never rendered");
    const uint8_t quality = plan.resolved.ssao;
    const bool classic = plan.resolved.technique == kAoClassicSsao;
    const int level = QualityLevel(quality);
    if (level < 0)
        return LogSsaoSkipped(classic ? "no classic-SSAO sample count for the resolved quality"
                                      : "no XeGTAO preset for the resolved quality");
    if (!ctx || !GpuCompute::IsAvailable()) return LogSsaoSkipped("GPU compute is unavailable");
    if (fb->samples > 1) fb->CopySceneDepth();
    // Asked for before any compute runs, so no occlusion is calculated that could not be applied.
    if (!Psc::GetPSO(half ? PipelineType::SsaoApplyHalfRes : PipelineType::SsaoApply))
        return LogSsaoSkipped("the SsaoApply PSO did not build");
    const uint8_t passes = plan.resolved.denoisePasses;
    if (classic) {
        if (!CreateClassicSsaoKernels(quality)->IsUsable() || !CreateClassicSsaoBlur()->IsUsable())
            return LogSsaoSkipped("a classic-SSAO compute kernel did not build");
    } else if (!CreateXeGtaoPrefilter()->IsUsable() || !CreateXeGtaoMain(level)->IsUsable() ||
               !CreateXeGtaoDenoise(true)->IsUsable() || (passes >= 2 && !CreateXeGtaoDenoise(false)->IsUsable())) {
        return LogSsaoSkipped("one or more XeGTAO compute kernels did not build");
    }
    const uint32_t w = fb->width, h = fb->height;
    uint32_t aoW = 0, aoH = 0;
    AoSize(w, h, half, aoW, aoH);
    if (!fb->EnsureSsaoWorkingSet(w, h, aoW, aoH, request))
        return LogSsaoSkipped("the AO working set could not be allocated (framebuffer smaller than the depth pyramid "
                              "needs?)");
    RefCntAutoPtr<IBuffer>& fullBuffer = DeviceBuffers().aoFull;
    RefCntAutoPtr<IBuffer>& aoBuffer = DeviceBuffers().aoPass;
    // Created on first use and kept for later frames; 96 bytes is the size of GTAOConstants,
    // asserted in the header.
    if (!fullBuffer) fullBuffer = GpuCompute::CreateDynamicConstantBuffer("GTAOConstants CB (prefilter)", 96);
    if (!aoBuffer) aoBuffer = GpuCompute::CreateDynamicConstantBuffer("GTAOConstants CB (ao)", 96);
    if (!fullBuffer || !aoBuffer) return false;
    // The same projection for two sizes: at half resolution a 1920-wide frame has a pixel size of
    // 1/1920 in one block and 1/960 in the other.
    const GTAOConstants full = GTAOConstants::Build(w, h, e, passes), ao = GTAOConstants::Build(aoW, aoH, e, passes);
    GpuCompute::WriteDynamicBuffer(fullBuffer, &full, sizeof full);
    GpuCompute::WriteDynamicBuffer(aoBuffer, &ao, sizeof ao);
    const bool dispatched =
        classic ? DispatchClassicSsao(fb, quality, aoBuffer, fullBuffer) : DispatchXeGtao(fb, level, passes, fullBuffer, aoBuffer);
    // The colour is copied because the apply draw reads it while writing the attachment it came
    // from.
    if (!dispatched || !fb->CopySceneColorToPostScratch(ctx)) return false;
    const SsaoParams params = SsaoParams::FromConstants(ao);
    // RunOutput prefers the resolved colour in the same way, so the occlusion lands in the image
    // that is read later. The MSAA resolve must come before this stage, or it would overwrite the
    // result.
    ITextureView* dst = fb->sceneColorResolveRtv ? fb->sceneColorResolveRtv.RawPtr() : fb->sceneColorRtv.RawPtr();
    return Psc::RunSsaoApply(ctx, fb->postScratchSrv, fb->ssaoFinalSrv, AoDepthView(fb), half ? 1u : 0u, dst, w, h,
                             &params);
}

}  // namespace PostChain

GTAOConstants GTAOConstants::Build(uint32_t w, uint32_t h, const float* e, uint8_t denoisePasses) {
    GTAOConstants c;
    c.viewportSize[0] = int32_t(w);
    c.viewportSize[1] = int32_t(h);
    // A zero size gives 0 instead of an infinite reciprocal.
    c.viewportPixelSize[0] = w ? 1.0f / float(w) : 0.0f;
    c.viewportPixelSize[1] = h ? 1.0f / float(h) : 0.0f;
    c.denoiseBlurBeta = denoisePasses > 0 ? 1.2f : 10000.0f;
    // Without a matrix only the size and denoise fields are filled; the projection terms keep
    // their zero defaults.
    if (!e) return c;
    const auto tiny = [](float v, float eps) { return v > -eps && v < eps; };
    if (!tiny(e[11], 0.000001f)) {
        // Derives the two numbers that turn clip depth back into view depth. For near 1 and far 3,
        // ProjectionForCamera gives e[10] = 2, e[11] = 1 and e[14] = -3, so mul = 3 and add = 2;
        // mul / (add - depth) is then 1 at clip depth -1 and 3 at clip depth 1.
        float mul = -e[14] / e[11], add = e[10] / e[11];
        mul = std::fabs(mul);
        // Brings add to the sign of mul, which is not negative after fabs, so matrices of either
        // handedness yield the same form.
        if (mul * add < 0.0f) add = -add;
        c.depthUnpackConsts[0] = mul;
        c.depthUnpackConsts[1] = add;
    }
    const bool x0 = tiny(e[0], 0.000000001f), y0 = tiny(e[5], 0.000000001f);
    c.cameraTanHalfFov[0] = x0 ? 0.0f : 1.0f / std::fabs(e[0]);
    c.cameraTanHalfFov[1] = y0 ? 0.0f : 1.0f / std::fabs(e[5]);
    if (!x0 && !y0) {
        // Maps 0..1 texture coordinates to view-space slopes. For a centred projection x runs from
        // -1/e[0] to 1/e[0]; y has the opposite sign because texture rows run downwards. e[8] and
        // e[9] shift the result for an off-centre projection.
        c.ndcToViewMul[0] = 2.0f / e[0];
        c.ndcToViewMul[1] = -2.0f / e[5];
        c.ndcToViewAdd[0] = (e[8] - 1.0f) / e[0];
        c.ndcToViewAdd[1] = (e[9] + 1.0f) / e[5];
        c.ndcToViewMulXPixelSize[0] = w ? c.ndcToViewMul[0] / float(w) : 0.0f;
        c.ndcToViewMulXPixelSize[1] = h ? c.ndcToViewMul[1] / float(h) : 0.0f;
    }
    return c;
}

// Takes the AO-size constants, not the full-size ones, because the texel size must describe the AO
// texture that the apply draw samples. strength and reserved0 keep their default of 1.
SsaoParams SsaoParams::FromConstants(const GTAOConstants& ao) {
    SsaoParams p;
    p.depthUnpack[0] = ao.depthUnpackConsts[0];
    p.depthUnpack[1] = ao.depthUnpackConsts[1];
    p.aoTexel[0] = ao.viewportPixelSize[0];
    p.aoTexel[1] = ao.viewportPixelSize[1];
    return p;
}

namespace PostChain {

Cmaa2Params MakeCmaa2Params(uint32_t w, uint32_t h) {
    Cmaa2Params p;
    // For 1920 x 1080 this gives 518400 shape candidates and 345600 blend locations.
    p.shapeCandidateCapacity = (w * h) / 4;
    p.blendLocationCapacity = (w * h + 3) / 6;
    return p;
}

ComputeKernel* CreateCmaa2Kernels(const char* name, const char* entryPoint) {
    // The entry point is the key, so name matters only to the request that creates the kernel.
    auto& slot = Cmaa2Slots()[entryPoint];
    if (!slot) {
        static const char* const kSamplers[] = {"g_gather_point_clamp_Sampler"};
        const std::string path = ResolveEnginePath("CoreShaders/HLSL/Cmaa2.hlsl");
        slot = std::make_unique<ComputeKernel>(GpuCompute::CreateComputeShader(
            name, path.c_str(), entryPoint, {}, {kSamplers, kSamplers + 1}, SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC,
            {nullptr, nullptr}));
    }
    return slot.get();
}

bool BindCmaa2Resources(ComputeKernel* kernel, FrameBuffer* fb, IBuffer* params) {
    if (!kernel || !kernel->IsUsable() || !fb) return false;
    auto uav = [](IBuffer* b) -> IDeviceObject* { return b ? b->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS) : nullptr; };
    // One table serves all five kernels. The colour is read from the scratch copy and written to
    // the working colour, so no kernel reads and writes the same texture.
    const std::pair<const char*, IDeviceObject*> table[] = {
        {"Cmaa2Params", params},
        {"g_inoutColorReadonly", fb->outputScratchSrv.RawPtr()},
        {"g_inoutColorWriteonly", fb->aaWorkingColorUav.RawPtr()},
        {"g_workingEdges", fb->aaEdgesUav.RawPtr()},
        {"g_workingDeferredBlendItemListHeads", fb->aaBlendItemHeadsUav.RawPtr()},
        {"g_workingShapeCandidates", uav(fb->aaShapeCandidates)},
        {"g_workingDeferredBlendLocationList", uav(fb->aaBlendLocationList)},
        {"g_workingDeferredBlendItemList", uav(fb->aaBlendItemList)},
        {"g_workingControlBuffer", uav(fb->aaControlBuffer)},
        {"g_workingExecuteIndirectBuffer", uav(fb->aaIndirectArgs)},
    };
    for (const auto& [name, object] : table) {
        // Unlike BindAll, a variable the kernel does not declare is skipped; a declared one with a
        // null object still fails.
        if (!kernel->bindings->GetVariableByName(SHADER_TYPE_COMPUTE, name)) continue;
        if (!object || !kernel->SetVariable(name, object)) return false;
    }
    return true;
}

namespace {
struct Cmaa2Kernel {
    const char* name;
    const char* entry;
};
// DispatchCmaa2 addresses these by position, so the order is part of its logic.
constexpr Cmaa2Kernel kCmaa2Kernels[5] = {{"Cmaa2Prefill", "CSCmaa2Prefill"},
                                          {"Cmaa2Edges", "EdgesColor2x2CS"},
                                          {"Cmaa2DispatchArgs", "ComputeDispatchArgsCS"},
                                          {"Cmaa2Candidates", "ProcessCandidatesCS"},
                                          {"Cmaa2Apply", "DeferredColorApply2x2CS"}};
}  // namespace

bool DispatchCmaa2(FrameBuffer* fb, IBuffer* params) {
    if (!fb || !fb->aaIndirectArgs) return false;
    const uint32_t w = fb->width, h = fb->height;
    ComputeKernel* k[5];
    // All five are fetched first, but each is checked only when bound, so an unusable later kernel
    // would stop the sequence midway. RunCmaa2 tests them all beforehand.
    for (int i = 0; i < 5; ++i) k[i] = CreateCmaa2Kernels(kCmaa2Kernels[i].name, kCmaa2Kernels[i].entry);
    auto bound = [&](int i) { return BindCmaa2Resources(k[i], fb, params); };
    if (!bound(0)) return false;
    k[0]->Dispatch((w + 7) / 8, (h + 7) / 8, 1);
    if (!bound(1)) return false;
    uint32_t gx = 0, gy = 0;
    Cmaa2EdgeGroups(w, h, gx, gy);
    k[1]->Dispatch(gx, gy, 1);
    if (!bound(2)) return false;
    // Runs before the candidates step because that step takes its group count from the indirect
    // buffer.
    k[2]->Dispatch(2, 1, 1);
    if (!bound(3)) return false;
    k[3]->DispatchIndirect(fb->aaIndirectArgs, 0);
    if (!bound(2)) return false;
    // The same kernel runs again with group counts 1, 2 instead of 2, 1. Both indirect dispatches
    // read their arguments at offset 0, so this run has to sit between them: earlier it would
    // disturb the candidates step, later the apply step would use old counts.
    k[2]->Dispatch(1, 2, 1);
    if (!bound(4)) return false;
    k[4]->DispatchIndirect(fb->aaIndirectArgs, 0);
    return true;
}

bool RunCmaa2(IDeviceContext* ctx, FrameBuffer* fb, const PostPlan& plan) {
    if (!ctx || !GpuCompute::IsAvailable())
        return LogAaSkipped("GPU compute is unavailable, so CMAA2 cannot run (the plan should have resolved to SMAA)");
    // Requesting every kernel here means a single failed build is reported before any working
    // texture is allocated.
    for (const Cmaa2Kernel& k : kCmaa2Kernels)
        if (!CreateCmaa2Kernels(k.name, k.entry)->IsUsable())
            return LogAaSkipped("one or more CMAA2 compute kernels did not build");
    if (!Psc::GetPSO(PipelineType::Cmaa2Resolve)) return LogAaSkipped("the Cmaa2Resolve PSO did not build");
    if (!fb->EnsureAaWorkingSet(fb->width, fb->height, AaRequest(plan)))
        return LogAaSkipped("the CMAA2 working set could not be allocated");
    RefCntAutoPtr<IBuffer>& params = DeviceBuffers().cmaa2Params;
    if (!params) params = GpuCompute::CreateDynamicConstantBuffer("Cmaa2Params CB", sizeof(Cmaa2Params));
    if (!params) return LogAaSkipped("the Cmaa2Params CB could not be created");
    const Cmaa2Params values = MakeCmaa2Params(fb->width, fb->height);
    GpuCompute::WriteDynamicBuffer(params, &values, sizeof values);
    // The copy comes first since the kernels read the scratch colour. They write only working
    // resources; the output attachment changes in the resolve draw, so a failure before that
    // leaves the image without anti-aliasing but complete.
    if (!fb->CopyColorToScratch(ctx) || !DispatchCmaa2(fb, params)) return false;
    return Psc::RunCmaa2Resolve(ctx, fb->aaWorkingColorSrv, fb->outputScratchSrv, fb->outputRtv, fb->width, fb->height);
}

bool RunSmaa(IDeviceContext* ctx, FrameBuffer* fb, const PostPlan& plan) {
    if (!Psc::GetPSO(PipelineType::SmaaEdges) || !Psc::GetPSO(PipelineType::SmaaBlendWeights) ||
        !Psc::GetPSO(PipelineType::SmaaNeighborhoodBlend))
        return LogAaSkipped("one or more SMAA PSOs did not build (no baked WGSL on web, or the Area/Search lookup "
                            "tables failed to upload)");
    if (!fb->EnsureAaWorkingSet(fb->width, fb->height, AaRequest(plan)))
        return LogAaSkipped("the SMAA working set could not be allocated");
    if (!fb->CopyColorToScratch(ctx)) return false;
    const uint32_t w = fb->width, h = fb->height;
    // The order is fixed: edges feed the weights, and the weights feed the blend. The blend reads
    // the scratch copy because it writes the output attachment itself. The short circuit stops at
    // the first failing draw, so the attachment is not touched unless the first two succeeded.
    return Psc::RunSmaaEdges(ctx, fb->outputScratchSrv, fb->aaEdgesRtv, w, h) &&
           Psc::RunSmaaBlendWeights(ctx, fb->aaEdgesSrv, fb->aaBlendWeightsRtv, w, h) &&
           Psc::RunSmaaNeighborhoodBlend(ctx, fb->outputScratchSrv, fb->aaBlendWeightsSrv, fb->outputRtv, w, h);
}

void ProjectionForCamera(const PostCameraLens& lens, float out[16]) {
    // Cleared first, so both early returns leave a zero matrix, which RunSsao recognises as
    // unusable.
    std::fill(out, out + 16, 0.0f);
    float w = lens.viewportW, h = lens.viewportH;
    // Written as a negation so that NaN is caught too. If either side is unusable, both are taken
    // from the swap chain, which keeps the aspect ratio consistent.
    if (!(w > 0.0f) || !(h > 0.0f)) {
        ISwapChain* chain = CurrentSwapChain();
        if (!chain) return;
        w = float(chain->GetDesc().Width);
        h = float(chain->GetDesc().Height);
    }
    if (!(w > 0.0f) || !(h > 0.0f)) return;
    const float t = 1.0f / std::tan(lens.fov * 0.5f);
    const float n = lens.nearPlane, f = lens.farPlane;
    // A vertical field of view of 90 degrees gives t = 1, so a 1920 x 1080 view has out[0] =
    // 0.5625 and out[5] = 1.
    out[0] = t * h / w;
    out[5] = t;
    out[10] = (f + n) / (f - n);
    out[11] = 1.0f;
    out[14] = -2.0f * f * n / (f - n);
}

PostProcessSettings SettingsFor2DTargets(const PostProcessSettings& s) {
    PostProcessSettings d = s;
    d.ev = 0.0f;
    // Must be kTonemapNone rather than 0, since 0 asks for the tier's default operator. Everything
    // else, including the grading paths and the anti-aliasing mode, carries over.
    d.tonemap = kTonemapNone;
    return d;
}

PostTargetList BuildTargetList(const PostCameraEntry* entries, uint32_t count, const FrameBuffer* excluded,
                               const PostOutputDestination& destination) {
    // Turns camera entries into at most 16 distinct targets. For a frame buffer shared by several
    // cameras the first entry wins, and CollectCameraEntries puts 3D cameras first, so a shared
    // buffer gets the 3D settings and that camera's projection.
    PostTargetList list;
    const std::vector<uint64_t>& previews = Ui::UiViewportFrameBuffers();
    for (uint32_t i = 0; i < count && list.count < PostTargetList::kMaxTargets; ++i) {
        const PostCameraEntry& e = entries[i];
        FrameBuffer* fb = e.frameBuffer;
        if (!fb || fb == excluded || !fb->sceneColorRtv) continue;
        PostOutputDestination dest = destination;
        const uint64_t handle = fb->Handle();
        if (std::find(previews.begin(), previews.end(), handle) != previews.end()) {
            // A frame buffer shown in a preview is processed only for an entry with tag bit 0 set,
            // and then into its own output attachment, so it does not draw over the shared
            // destination.
            if ((e.tags & 1u) == 0) continue;
            dest = PostOutputDestination{nullptr, 0};
        }
        bool listed = false;
        for (uint32_t k = 0; k < list.count && !listed; ++k) listed = list.targets[k].frameBuffer == fb;
        if (listed) continue;
        // Stores the index into the entry list, not into this shorter list, because the
        // projections are looked up by entry.
        list.targets[list.count++] = PostTarget{fb, i, dest, e.from3D};
    }
    return list;
}

bool RunOutput(IDeviceContext* ctx, FrameBuffer* fb, const PostPlan& plan, const PostOutputDestination& destination,
               const PostProcessSettings& settings, bool gradePlanned) {
    ITextureView* target = destination.view ? destination.view : fb->outputRtv.RawPtr();
    if (!target) return LogOutputSkipped("the framebuffer has no display-space output attachment");
    ITextureView* source = fb->sceneColorResolveSrv ? fb->sceneColorResolveSrv.RawPtr() : fb->sceneColorSrv.RawPtr();
    if (!source) return LogOutputSkipped("the framebuffer has no scene colour SRV");
    static const std::string kNone;
    // Runs even without a grade stage, then with empty paths that load the identity, because the
    // table has to exist for binding. It must come before Srv(), which only returns what Upload
    // created.
    const bool active = ColorGradeLut::Upload(gradePlanned ? settings.lut : kNone, gradePlanned ? settings.lutb : kNone,
                                              plan.resolved.lutBlend);
    ITextureView* lut = ColorGradeLut::Srv();
    if (!lut)
        return LogOutputSkipped("the colour-grading LUT texture does not exist -- the output pass binds it "
                                "unconditionally, so the 32^3 TEXTURE_3D creation must have failed");
    PostParams params;
    // Each step of ev doubles or halves the light: 1 gives 2.0, -1 gives 0.5, and 0 gives exactly
    // 1, which the plain test below relies on.
    params.exposureScale = std::exp2(plan.resolved.ev);
    params.tonemap = plan.resolved.tonemap;
    // These are 31/32 and 0.5/32. They map 0 to the centre of the first of 32 texels (0.015625)
    // and 1 to the centre of the last (0.984375), so the ends of the range are not mixed with edge
    // filtering.
    params.lutScale = active ? 0.96875f : 0.0f;
    params.lutOffset = active ? 0.015625f : 0.0f;
    // The draw covers the frame buffer, cut to the target when the target is smaller (a
    // window shrunk before its frame buffers followed).
    uint32_t w = fb->width, h = fb->height;
    if (ITexture* t = target->GetTexture()) {
        w = std::min<uint32_t>(w, t->GetDesc().Width);
        h = std::min<uint32_t>(h, t->GetDesc().Height);
    }
    const bool plain = params.exposureScale == 1.0f && params.tonemap == kTonemapNone && !active;
    if (!Psc::RunPostTonemap(ctx, source, lut, target, w, h, destination.toBackBuffer ? 1u : 0u, &params, plain))
        return LogOutputSkipped("the PostTonemap PSO did not build -- a shader compile failure, or a profile that "
                                "never creates it, in which case this pass should not be running at all (#1670)");
    // A draw smaller than the back buffer does not raise the flag, and it does not clear one
    // raised by an earlier target of the frame.
    if (destination.toBackBuffer && CoversTarget(target, w, h)) g_stats.lastFrameCoveredBackBuffer = 1;
    ++g_stats.outputDraws;
    g_stats.lastParams = params;
    return true;
}

bool CopyOutputToDestination(IDeviceContext* ctx, FrameBuffer* fb, const PostOutputDestination& destination) {
    if (!ctx || !fb || !fb->output || !fb->outputSrv || !destination.view) return false;
    ITexture* target = destination.view->GetTexture();
    if (!target) return false;
    const TextureDesc& to = target->GetDesc();
    const TextureDesc& from = fb->output->GetDesc();
    // A raw copy does no conversion or scaling, so it is allowed only when format and both
    // dimensions agree.
    if (to.Format == from.Format && to.Width == from.Width && to.Height == from.Height) {
        CopyTextureAttribs c;
        c.pSrcTexture = fb->output;
        c.pDstTexture = target;
        c.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
        c.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
        ctx->CopyTexture(c);
        if (destination.toBackBuffer) g_stats.lastFrameCoveredBackBuffer = 1;
        return true;
    }
    // Another format or size: the output pass's back-buffer pipeline with nothing but the
    // encode to the target's format.
    ITextureView* lut = ColorGradeLut::Srv();
    if (!lut) return false;
    PostParams params;
    params.exposureScale = 1.0f;
    params.tonemap = kTonemapNone;
    // Limits the draw to the area both images have; a 1280 x 720 target takes only that much of a
    // larger frame.
    const uint32_t w = std::min<uint32_t>(fb->width, to.Width), h = std::min<uint32_t>(fb->height, to.Height);
    if (!Psc::RunPostTonemap(ctx, fb->outputSrv, lut, destination.view, w, h, 1u, &params)) return false;
    if (destination.toBackBuffer && CoversTarget(destination.view, w, h)) g_stats.lastFrameCoveredBackBuffer = 1;
    return true;
}

// Resolves the settings into a plan for this one target, runs the stages in plan order, then
// delivers the image and frees working sets the plan no longer uses. A stage that fails does not
// stop the ones after it.
void Execute(IDeviceContext* ctx, FrameBuffer* fb, const PostProcessSettings& settings, const float projection[16],
             const PostOutputDestination& destination) {
    if (!ctx || !fb || !fb->sceneColorRtv) return;
    const PlatformTier tier = ChooseTier();
    AnnounceTier(tier);
    const PostCaps caps = BuildCaps();
    const bool aaBuilt = (Psc::BuiltFamilies() & 0x40u) != 0;
    // The gate takes its argument by rvalue, so it gets a copy and the caller's settings, reused
    // for other targets, stay unchanged.
    const PostProcessSettings gated = ApplyAaFamilyGate(PostProcessSettings(settings), aaBuilt);
    const PostPlan plan = BuildPlan(gated, tier, caps);
    // Counted only past the early return; RunFrame compares this number to learn whether the
    // target was processed.
    ++g_stats.targetsExecuted;
    // Anti-aliasing works on the output attachment, so with a back-buffer destination the
    // output pass writes the attachment and the finished image is copied over afterwards.
    const bool viaOutput = plan.Has(PostStage::AntiAlias) && destination.view && fb->outputRtv;
    // An empty destination makes RunOutput choose the frame buffer's own attachment and leaves the
    // back-buffer flag for the later copy to raise.
    const PostOutputDestination outputDest = viaOutput ? PostOutputDestination{} : destination;
    bool outputDrawn = false;
    for (uint32_t i = 0; i < plan.stageCount; ++i) {
        switch (PostStage(plan.stages[i])) {
            case PostStage::Passthrough:
                Psc::FinishLaterPostPasses();
                if (Psc::GetPSO(PipelineType::PostPassthrough) && fb->CopySceneColorToPostScratch(ctx)) {
                    ITextureView* dst =
                        fb->sceneColorResolveRtv ? fb->sceneColorResolveRtv.RawPtr() : fb->sceneColorRtv.RawPtr();
                    Psc::RunPostPassthrough(ctx, fb->postScratchSrv, dst, fb->width, fb->height);
                }
                break;
            case PostStage::MsaaResolve:
                if (fb->samples > 1) fb->ResolveScene(ctx);
                break;
            case PostStage::Ssao: RunSsao(ctx, fb, plan, projection); break;
            case PostStage::Output:
                outputDrawn = RunOutput(ctx, fb, plan, outputDest, gated, plan.Has(PostStage::Grade));
                break;
            case PostStage::Grade: break;  // the output pass grades
            case PostStage::AntiAlias:
                if (plan.resolved.aa == kAaCmaa2) RunCmaa2(ctx, fb, plan);
                else if (plan.resolved.aa == kAaSmaa) RunSmaa(ctx, fb, plan);
                else if (plan.resolved.aa != kAaOff) LogAaSkipped("the AA mode reached the executor unresolved");
                break;
        }
    }
    // Depends on the output pass, not on anti-aliasing: a failed AA step still delivers the image,
    // whereas a skipped output pass would leave only old attachment contents to copy.
    if (viaOutput && outputDrawn) CopyOutputToDestination(ctx, fb, destination);
    // Frees memory when a setting is switched off. A stage that was planned but skipped keeps its
    // set, so a passing failure does not cause reallocation.
    if (!plan.Has(PostStage::AntiAlias) && HoldsAaWorkingSet(*fb)) fb->ReleaseAaWorkingSet();
    if (!plan.Has(PostStage::Ssao) && HoldsSsaoWorkingSet(*fb)) fb->ReleaseSsaoWorkingSet();
}

namespace {
// The frame's camera entries and their projections, from the camera rows.
void CollectCameraEntries() {
    auto& projections = Projections();
    g_entries.clear();
    projections.clear();

    static Ecs::DoDB::ArchetypeQuery* q3 = nullptr;
    static Ecs::DoDB::ArchetypeQuery* q2 = nullptr;
    // Both queries are created together, so a non-null q3 implies a non-null q2. When either is no
    // longer built, both are replaced.
    if (!q3 || !q3->Built() || !q2->Built()) {
        delete q3;
        delete q2;
        const auto s3 = Cq::Camera3DSlots(true);
        const auto s2 = Cq::Camera2DSlots(true);
        q3 = new Ecs::DoDB::ArchetypeQuery(s3.data(), uint32_t(s3.size()));
        q2 = new Ecs::DoDB::ArchetypeQuery(s2.data(), uint32_t(s2.size()));
    }
    static std::vector<Cq::Camera3DRecord> cams3;
    static std::vector<Cq::Camera2DRecord> cams2;
    Cq::Collect3DCameras(*q3, cams3);
    Cq::Collect2DCameras(*q2, cams2);
    for (const Cq::Camera3DRecord& c : cams3) {
        PostCameraLens lens;
        lens.fov = c.fov;
        lens.viewportW = FromBits(c.viewportW);
        lens.viewportH = FromBits(c.viewportH);
        lens.nearPlane = FromBits(c.nearPlane);
        lens.farPlane = FromBits(c.farPlane);
        std::array<float, 16> m{};
        ProjectionForCamera(lens, m.data());
        // Each camera must add exactly one matrix and one entry; a skipped push would shift every
        // later camera onto the wrong projection.
        projections.push_back(m);
        // The camera queries resolved the row's handle through the frame-buffer registry.
        g_entries.push_back(EntryFor(static_cast<FrameBuffer*>(c.frameBuffer), c.tags, 1));
    }
    for (const Cq::Camera2DRecord& c : cams2) {
        // The zero matrix keeps the two lists aligned and makes RunSsao refuse 2D cameras.
        projections.push_back(std::array<float, 16>{});
        // A null frame buffer is tolerated here; BuildTargetList drops the entry.
        g_entries.push_back(EntryFor(FrameBuffer::FromHandle(c.framebufferHandle), c.tags, 0));
    }
}
}  // namespace

bool WillCoverBackBuffer(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return false;
    CollectCameraEntries();
    const PostTargetList list =
        BuildTargetList(g_entries.data(), uint32_t(g_entries.size()), nullptr, PostOutputDestination{nullptr, 1});
    for (uint32_t i = 0; i < list.count; ++i) {
        const PostTarget& t = list.targets[i];
        // One single target must be large enough in both directions; two that cover half each do
        // not count.
        if (t.destination.toBackBuffer && t.frameBuffer->width >= width && t.frameBuffer->height >= height) return true;
    }
    return false;
}

void RunFrame(FrameBuffer* excluded, const PostProcessSettings& settings, const PostOutputDestination& destination) {
    IDeviceContext* ctx = ImmediateContext();
    // Cleared before the context check, so a frame that cannot run reports the back buffer as not
    // covered.
    g_stats.lastFrameCoveredBackBuffer = 0;
    if (!ctx) return;
    auto& projections = Projections();
    g_stats.lastFrameCount = 0;
    CollectCameraEntries();

    const PostTargetList list = BuildTargetList(g_entries.data(), uint32_t(g_entries.size()), excluded, destination);
    const PostProcessSettings settings2D = SettingsFor2DTargets(settings);
    for (uint32_t i = 0; i < list.count; ++i) {
        const PostTarget& t = list.targets[i];
        const PostProcessSettings& s = t.from3D ? settings : settings2D;
        const float* projection = projections[t.cameraIndex].data();
        const uint64_t before = g_stats.targetsExecuted;
        Execute(ctx, t.frameBuffer, s, projection, t.destination);
        // Execute returns nothing, so the changed counter is the sign that it got past its checks.
        // The record array holds as many entries as the target list can, so the index stays in
        // range.
        if (g_stats.targetsExecuted != before) {
            ExecutedTarget& e = g_stats.lastFrame[g_stats.lastFrameCount++];
            e.frameBuffer = t.frameBuffer;
            std::copy(projection, projection + 16, e.projection);
            // These are the requested values after the 2D adjustment, not the ones the plan
            // resolved.
            e.ev = s.ev;
            e.tonemap = s.tonemap;
            e.toBackBuffer = t.destination.toBackBuffer;
        }
    }
}

// Clearing the maps destroys the kernels, so pointers obtained earlier from the Create functions
// are invalid afterwards. Nothing is remade here: kernels, buffers and the grading table come back
// on their next request.
void ReleaseGpuObjects() {
    AoSlots().clear();
    Cmaa2Slots().clear();
    DeviceBuffers() = PostDeviceBuffers{};
    ColorGradeLut::Release();
}

}  // namespace PostChain
}  // namespace Oskeldar::Quorvane::Rendering
