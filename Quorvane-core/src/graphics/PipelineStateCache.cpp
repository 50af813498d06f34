#include "graphics/PipelineStateCache.h"

#include "graphics/PipelineBuildHelpers.h"

#include "Host/BootTimeline.h"
#include "Host/Log.h"
#include "Jobs/JobScheduler.h"
#include "graphics/DisplayLayerBuild.h"
#include "graphics/DrawVariantWarmup.h"
#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PostParams.h"
#include "graphics/PostPasses.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SceneMsaa.h"
#include "graphics/SceneServices.h"
#include "graphics/SharedResources.h"
#include "graphics/VertexLayout.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {
namespace PipelineStateCache {
namespace {

constexpr int32_t kN = kPipelineTypeCount;

struct LayoutKey {
    int32_t type = 0;
    uint64_t fingerprint = 0;
    bool vr = false;
    bool operator==(const LayoutKey&) const = default;
};
struct LayoutKeyHash {
    size_t operator()(const LayoutKey& k) const {
        return size_t(k.fingerprint ^ (uint64_t(uint32_t(k.type)) << 56) ^ (k.vr ? 0x9e3779b97f4a7c15ull : 0));
    }
};
struct WorkerKey {
    uint32_t worker = 0;
    int32_t type = 0;
    uint64_t fingerprint = 0;
    bool operator==(const WorkerKey&) const = default;
};
struct WorkerKeyHash {
    size_t operator()(const WorkerKey& k) const {
        return size_t(k.fingerprint ^ ((uint64_t(k.worker) ^ (uint64_t(uint32_t(k.type)) << 8)) << 48));
    }
};
struct LayoutEntry {
    RefCntAutoPtr<IPipelineState> pso;
    RefCntAutoPtr<IShaderResourceBinding> srb;
};
using WorkerRow = std::vector<RefCntAutoPtr<IShaderResourceBinding>>;

struct State {
    RefCntAutoPtr<IPipelineState> psos[kN];
    RefCntAutoPtr<IShaderResourceBinding> srbs[kN];
    RefCntAutoPtr<IPipelineState> siblings[kN];
    RenderFeatureMask built = 0;
    bool vrSiblingsEnabled = true;
    bool vrFlippedActive = false;
    uint8_t displayLayerState = 0;
    FamilyCreator steps[size_t(FamilyStep::Count)] = {};
    LayoutCreator layoutCreators[kN] = {};
    std::unordered_map<LayoutKey, LayoutEntry, LayoutKeyHash> layoutPipelines;
    std::unordered_set<LayoutKey, LayoutKeyHash> warnedLayouts;
    std::mutex workerMutex;
    std::unordered_map<WorkerKey, RefCntAutoPtr<IShaderResourceBinding>, WorkerKeyHash> workerLayoutSrbs;
    std::vector<RefCntAutoPtr<IBuffer>> workerPerDraw;
    std::vector<WorkerRow> workerSrbs;
};
std::atomic<uint32_t> g_generation{0};
std::atomic<uint32_t> g_mirrorsMade{0};

State& PipelineStateCacheStatics() {
    static State s;
    return s;
}

bool Valid(PipelineType t) { return int32_t(t) >= 0 && int32_t(t) < kN; }
int32_t I(PipelineType t) { return int32_t(t); }

void RunStep(FamilyStep step) {
    if (FamilyCreator c = PipelineStateCacheStatics().steps[size_t(step)]) c();
}

void BindStaticTextures(IPipelineState* pso, const StaticTextureBinding* textures, size_t count, bool report) {
    for (size_t i = 0; i < count; ++i) {
        const StaticTextureBinding& t = textures[i];
        IShaderResourceVariable* v = pso->GetStaticVariableByName(SHADER_TYPE(t.shaderStages), t.name);
        if (v) {
            if (t.view) v->Set(t.view, SET_SHADER_RESOURCE_FLAG_NONE);
        } else if (report) {
            LogWarn(std::string("    Static texture '") + (t.name ? t.name : "") +
                    "' not found in PSO -- it will read as unbound.");
        }
    }
}

}  // namespace

// ---- build driver ----

void SetFamilyCreator(FamilyStep step, FamilyCreator creator) {
    if (step < FamilyStep::Count) PipelineStateCacheStatics().steps[size_t(step)] = creator;
}

namespace {
FamilyCreator g_twoDimensionalSet = nullptr;
std::atomic<bool> g_startWithScreenUi{false};
std::atomic<double> g_startedWithScreenUiMs{-1.0};
std::atomic<bool> g_laterPostAfterFirstFrame{false};
// Written by the boot's build on the device worker, read by the main thread once joined.
std::atomic<uint8_t> g_laterPostState{0};
JobHandle g_laterPostJob;
FamilyCreator g_releaseOutsideSlots = nullptr;

void BuildLaterPostPasses() {
    CreatePostTonemap(false);
    CreatePostPassthrough();
    BuildPlainOutput();
}

// Slots 75 and 77 only: nothing reads them while the job runs (readers finish it first).
struct LaterPostPassesJob : Jobs::Job {
    void Execute() override {
        const auto start = std::chrono::steady_clock::now();
        BuildLaterPostPasses();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        LogInfo("  PostTonemap, PostPassthrough and the plain output built after the first frame in " +
                std::to_string(ms) + " ms.");
    }
};
}  // namespace

void SetLaterPostPassesAfterFirstFrame(bool on) { g_laterPostAfterFirstFrame.store(on); }
void SetOutsideSlotsRelease(FamilyCreator release) { g_releaseOutsideSlots = release; }
uint8_t LaterPostPassesState() { return g_laterPostState.load(); }

bool StartLaterPostPasses() {
    if (g_laterPostState.load() != 1) return false;
    g_laterPostState.store(2);
    g_laterPostJob = JobScheduler::SubmitJobImpl(LaterPostPassesJob{}, {}, AccessDecl{}, JobLane::Background);
    return true;
}

bool SettleLaterPostPasses() {
    if (g_laterPostState.load() != 2) return false;
    if (g_laterPostJob && !g_laterPostJob->IsDone()) return true;
    FinishLaterPostPasses();
    // New pipelines since the boot's archive: keep them for the next start.
    RenderStateCache::Persist();
    return false;
}

void FinishLaterPostPasses() {
    const uint8_t state = g_laterPostState.load();
    if (state == 0) return;
    if (state == 2) {
        if (g_laterPostJob) JobScheduler::Wait(g_laterPostJob);
        g_laterPostJob = JobHandle{};
    } else {
        LogCreating("PostTonemap, PostPassthrough and the plain output PSOs on first use");
        BuildLaterPostPasses();
    }
    g_laterPostState.store(0);
}
void SetTwoDimensionalSetBuilder(FamilyCreator builder) { g_twoDimensionalSet = builder; }

void SetDisplayLayerStartWithScreenUi(bool on) {
    g_startWithScreenUi.store(on);
    g_startedWithScreenUiMs.store(-1.0);
}
double DisplayLayerStartedWithScreenUiMs() { return g_startedWithScreenUiMs.load(); }

namespace {
// The TwoDimensional profile's set; without its builder nothing is built or claimed.
void BuildTwoDimensionalSet() {
    if (!g_twoDimensionalSet) return;
    g_twoDimensionalSet();
    PipelineStateCacheStatics().built = kFeatureSprite2D | kFeatureVector2D;
}

void InitializeSteps(int32_t profile, RenderFeatureMask families, bool finish) {
    const auto start = std::chrono::steady_clock::now();
    LogCreating("constant buffers");
    CreateConstantBuffers();
    if (finish) ResetSceneConstants();
    PipelineStateCacheStatics().built = 0;
    if (profile == 1) BuildTwoDimensionalSet();
    else BuildFamilies(families);
    AllPsosCreatedLog(start);
}
}  // namespace

void Initialize(int32_t profile, RenderFeatureMask families) { InitializeSteps(profile, families, false); }

void InitializeAndFinish(int32_t profile, RenderFeatureMask families) {
    InitializeSteps(profile, families, true);
    PsoDump::Run();
}

void FinishBootBuild() {
    ResetSceneConstants();
    PsoDump::Run();
}

void BuildFamilies(RenderFeatureMask families) {
    if (GetRenderProfile() == 1) return;
    State& s = PipelineStateCacheStatics();
    families &= ~s.built;
    if (families == 0) return;
    const auto start = std::chrono::steady_clock::now();
    CreateAllFamilies(families);
    s.built |= families;
    if (s.built & kFeatureLit3D) {
        // Every built slot gets worker bindings, so none may still be waiting or building.
        FinishLaterPostPasses();
        CreatePerWorkerResources();
    }
    const uint32_t generation = g_generation.fetch_add(1) + 1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const RenderStateCacheStats st = GetRenderStateCacheStats();
    LogLine::BeginInfo() << "  Pipelines for " << RenderFeatureNames(families) << " at " << SceneSampleCount() << "x in "
                         << ms << " ms; created: " << RenderFeatureNames(s.built) << ", generation " << generation
                         << "; since boot " << double(st.shaderTime) / 1e6 << " ms in shaders, "
                         << double(st.pipelineTime) / 1e6 << " ms in pipelines, " << st.hits << " cache hits.";
}

void CreateAllFamilies(RenderFeatureMask f) {
    // The steps of families built elsewhere run through their installed creators.
    if (f & kFeatureLit3D) RunStep(FamilyStep::Scene);
    if (f & kFeatureSprite2D) {
        LogCreating("Sprite2D PSO");
        RunStep(FamilyStep::Sprite2D);
        LogCreating("Sprite2D bindless PSO (#355)");
        RunStep(FamilyStep::Sprite2DBindless);
    }
    if (f & kFeatureVector2D) {
        LogCreating("Vec2D PSOs (#1235)");
        RunStep(FamilyStep::Vec2D);
    }
    if (f & kFeatureScreenUi) {
        LogCreating("UiScreen PSO (#1161)");
        RunStep(FamilyStep::UiScreen);
        LogCreating("UiScreen bindless PSO (#1161)");
        RunStep(FamilyStep::UiScreenBindless);
        LogCreating("UiTextScreen PSO (#1167)");
        RunStep(FamilyStep::UiTextScreen);
        if (g_startWithScreenUi.load() && StartDisplayLayerBuild()) g_startedWithScreenUiMs.store(BootTimelineNowMs());
    }
    if (f & kFeatureWorldUi) {
        LogCreating("UiWorld PSO (#1164)");
        RunStep(FamilyStep::UiWorld);
        LogCreating("UiWorld bindless PSO (#1164)");
        RunStep(FamilyStep::UiWorldBindless);
        LogCreating("UiTextWorld PSO (#1224)");
        RunStep(FamilyStep::UiTextWorld);
    }
    if (f & kFeatureSceneOutput) {
        LogCreating("PostTonemap PSOs");
        CreatePostTonemap(true);
        if (g_laterPostAfterFirstFrame.load() && !PsoDump::IsEnabled()) {
            g_laterPostState.store(1);
        } else {
            CreatePostTonemap(false);
            LogCreating("PostPassthrough PSO");
            CreatePostPassthrough();
        }
    }
    if (f & kFeatureAntiAliasing) {
        LogCreating("SMAA PSOs");
        CreateSmaa(1);
        CreateSmaa(2);
        CreateSmaa(3);
        LogCreating("Cmaa2Resolve PSO");
        CreateCmaa2Resolve();
    }
}

RenderFeatureMask BuiltFamilies() { return PipelineStateCacheStatics().built; }
uint32_t Generation() { return g_generation.load(); }

void RebuildAll() {
    ReleaseAll();
    State& s = PipelineStateCacheStatics();
    if (GetRenderProfile() == 1) {
        BuildTwoDimensionalSet();
    } else {
        const RenderFeatureMask families = s.built;
        s.built = 0;
        BuildFamilies(families);
    }
    RenderStateCache::Persist();
}

void ReleaseAll() {
    State& s = PipelineStateCacheStatics();
    // A build in flight writes slots 53 to 60: it has to finish before anything goes.
    FinishDisplayLayerBuild();
    s.displayLayerState = 0;
    if (g_releaseOutsideSlots) g_releaseOutsideSlots();
    // A job in flight writes slots 75 and 77; passes still waiting are simply not built.
    if (g_laterPostState.load() == 2) FinishLaterPostPasses();
    g_laterPostState.store(0);
    s.layoutPipelines.clear();
    s.warnedLayouts.clear();
    {
        std::lock_guard<std::mutex> lock(s.workerMutex);
        s.workerLayoutSrbs.clear();
    }
    for (WorkerRow& row : s.workerSrbs)
        for (auto& srb : row) srb.Release();
    s.workerSrbs.clear();
    for (auto& srb : s.srbs) srb.Release();
    for (auto& pso : s.psos) pso.Release();
    for (auto& pso : s.siblings) pso.Release();
    ReleasePlainOutput();
}

void ReleaseEverything() {
    ShaderGraph::ReleaseGpu();
    ReleaseAll();
    PipelineStateCacheStatics().workerPerDraw.clear();
    ReleaseFrameUploadBuffers();
    ReleaseSharedBuffersBeforeLookupTables();
    SmaaLookupTables::Release();
    ColourGrading::ReleaseLut();
    ReleaseSharedBuffersAfterLookupTables();
    SkyPass::Release();
}

// ---- creator tail ----

void LogCreating(const char* what) {
    PumpBlockingWork();
    LogInfo(std::string("  Creating ") + (what ? what : "") + "...");
}

void AllPsosCreatedLog(std::chrono::steady_clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    LogInfo("  All PSOs created. (" + std::to_string(ms) + " ms)");
}

void SetStaticVariable(IPipelineState* pso, uint32_t stages, const char* name, IDeviceObject* object) {
    if (!pso) return;
    if (IShaderResourceVariable* v = pso->GetStaticVariableByName(SHADER_TYPE(stages), name)) {
        v->Set(object, SET_SHADER_RESOURCE_FLAG_NONE);
        return;
    }
    LogWarn(std::string("    Static variable '") + (name ? name : "") + "' not found in PSO -- it will read as unbound.");
}

void FinalizePSO(GraphicsPipelineStateCreateInfo& ci, PipelineType type, const StaticVariableBinding* vars,
                 size_t varCount, PipelineOutPair* out, const StaticTextureBinding* textures, size_t textureCount) {
    State& s = PipelineStateCacheStatics();
    if (!out && !Valid(type)) return;
    RefCntAutoPtr<IPipelineState>* psoSlot = out ? out->pso : std::addressof(s.psos[I(type)]);
    RefCntAutoPtr<IShaderResourceBinding>* srbSlot = out ? out->srb : std::addressof(s.srbs[I(type)]);
    if (!psoSlot || !srbSlot) return;
    if (out && s.vrFlippedActive)
        ci.GraphicsPipeline.RasterizerDesc.FrontCounterClockwise = !ci.GraphicsPipeline.RasterizerDesc.FrontCounterClockwise;
    psoSlot->Release();
    CreatePipelineCached(ci, &(*psoSlot));
    IPipelineState* pso = psoSlot->RawPtr();
    if (!pso) {
        // A slot holds a pipeline with its binding or nothing: the old binding goes too.
        srbSlot->Release();
        if (!out) {
            s.siblings[I(type)].Release();
            PsoDump::RecordCreateInfo(type, ci, nullptr);
        }
        return;
    }
    for (size_t i = 0; i < varCount; ++i) SetStaticVariable(pso, vars[i].shaderStages, vars[i].name, vars[i].object);
    BindStaticTextures(pso, textures, textureCount, true);
    srbSlot->Release();
    pso->CreateShaderResourceBinding(&(*srbSlot), true);
    if (out) return;
    PsoDump::RecordCreateInfo(type, ci, pso);
    CreateVRFlippedSibling(ci, type, ci.PSODesc.Name);
    if (IPipelineState* sib = s.siblings[I(type)].RawPtr()) {
        for (size_t i = 0; i < varCount; ++i) SetStaticVariable(sib, vars[i].shaderStages, vars[i].name, vars[i].object);
        BindStaticTextures(sib, textures, textureCount, false);
    }
}

void FinalizePSO(GraphicsPipelineStateCreateInfo& ci, PipelineType type, const std::vector<StaticVariableBinding>& vars,
                 PipelineOutPair* out, const std::vector<StaticTextureBinding>& textures) {
    FinalizePSO(ci, type, vars.data(), vars.size(), out, textures.data(), textures.size());
}

void CreateVRFlippedSibling(const GraphicsPipelineStateCreateInfo& ci, PipelineType type, const char* name) {
    State& s = PipelineStateCacheStatics();
    // A screen pipeline's mirror would never be drawn, yet costs a full pipeline build
    // (on a software driver, on the boot's path to its first frame).
    if (!s.vrSiblingsEnabled || !Valid(type) || DrawnOnScreenOnly(type)) return;
    GraphicsPipelineStateCreateInfo copy = ci;
    const std::string siblingName = std::string(name ? name : "?") + " (VR-flipped)";
    copy.PSODesc.Name = siblingName.c_str();
    copy.GraphicsPipeline.RasterizerDesc.FrontCounterClockwise = !ci.GraphicsPipeline.RasterizerDesc.FrontCounterClockwise;
    s.siblings[I(type)].Release();
    CreatePipelineCached(copy, &s.siblings[I(type)]);
    if (s.siblings[I(type)]) g_mirrorsMade.fetch_add(1, std::memory_order_relaxed);
    if (!s.siblings[I(type)])
        LogWarn(std::string("[PipelineStateCache] ") + (name ? name : "?") +
                " VR-flipped sibling creation failed -- VR eyes will render this family inside-out.");
}

// ---- presets ----

using PipelineBuildHelpers::AlphaBlend;

void ApplySceneTargetStates(GraphicsPipelineStateCreateInfo& ci, bool blend) {
    auto& g = ci.GraphicsPipeline;
    g.NumRenderTargets = 1;
    g.RTVFormats[0] = SceneColorFormat();
    g.DSVFormat = PlannedDepthFormat();
    g.SmplDesc.Count = uint8_t(SceneSampleCount());
    g.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    g.RasterizerDesc.FrontCounterClockwise = PipelineBuildHelpers::kMeshFrontCounterClockwise;
    g.DepthStencilDesc.DepthEnable = true;
    if (blend) {
        g.RasterizerDesc.CullMode = CULL_MODE_NONE;
        AlphaBlend(g.BlendDesc.RenderTargets[0]);
        g.DepthStencilDesc.DepthWriteEnable = true;
        g.DepthStencilDesc.DepthFunc = COMPARISON_FUNC_LESS;
    } else {
        g.RasterizerDesc.CullMode = CULL_MODE_BACK;
    }
}

void ApplyOverlayState(GraphicsPipelineStateCreateInfo& ci) {
    auto& g = ci.GraphicsPipeline;
    g.NumRenderTargets = 1;
    if (GetRenderProfile() != 0) {
        g.RTVFormats[0] = PlannedColorFormat();
        g.DSVFormat = PlannedDepthFormat();
        g.SmplDesc.Count = 1;
    } else {
        g.RTVFormats[0] = SceneColorFormat();
        g.DSVFormat = TEX_FORMAT_D24_UNORM_S8_UINT;
        g.SmplDesc.Count = uint8_t(SceneSampleCount());
    }
    g.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    g.RasterizerDesc.CullMode = CULL_MODE_NONE;
    g.RasterizerDesc.ScissorEnable = true;
    g.DepthStencilDesc.DepthEnable = false;
    g.DepthStencilDesc.DepthWriteEnable = false;
    AlphaBlend(g.BlendDesc.RenderTargets[0]);
}

void Apply2DState(GraphicsPipelineStateCreateInfo& ci) {
    ApplyOverlayState(ci);
    ci.GraphicsPipeline.RasterizerDesc.ScissorEnable = false;
}

bool IsDxcLoaded() { return false; }

// ---- lookups ----

IPipelineState* GetPSO(PipelineType type) {
    if (!Valid(type)) return nullptr;
    State& s = PipelineStateCacheStatics();
    if (s.vrFlippedActive && s.siblings[I(type)]) return s.siblings[I(type)];
    return s.psos[I(type)];
}

IShaderResourceBinding* GetSRB(PipelineType type) { return Valid(type) ? PipelineStateCacheStatics().srbs[I(type)].RawPtr() : nullptr; }
IPipelineState* GetVRFlippedPSO(PipelineType type) { return Valid(type) ? PipelineStateCacheStatics().siblings[I(type)].RawPtr() : nullptr; }

namespace {
bool Built(int32_t t) { return bool(PipelineStateCacheStatics().psos[t]); }
}  // namespace

// The bindless signatures need DXC, which this platform lacks: those families never exist.
bool BindlessMeshFamilyReady() { return false; }
bool TexArrayFamilyReady() { return Built(40) && Built(41) && Built(42); }
bool Sprite2DBindlessReady() { return false; }
bool UiScreenBindlessReady() { return false; }
bool UiWorldBindlessReady() { return false; }
bool DisplayLayerTextReady() { return PipelineStateCacheStatics().displayLayerState == 2 && Built(56) && Built(57); }

// ---- the display-layer build ----

namespace {
FamilyCreator g_displayLayerBuilder = nullptr;
FamilyCreator g_firstUseBuilder = nullptr;
GroupCreator g_displayLayerGroups = nullptr;
uint32_t g_displayLayerGroupCount = 0;
std::vector<JobHandle> g_displayLayerJobs;
// The groups still building and when the build started, for the one "built in" line.
std::atomic<uint32_t> g_groupsLeft{0};
std::chrono::steady_clock::time_point g_displayLayerStart;
}  // namespace

void SetDisplayLayerBuilder(FamilyCreator builder) { g_displayLayerBuilder = builder; }
void SetDisplayLayerGroups(GroupCreator builder, uint32_t count) {
    g_displayLayerGroups = builder;
    g_displayLayerGroupCount = builder ? count : 0;
}
uint32_t DisplayLayerBuildJobs() { return uint32_t(g_displayLayerJobs.size()); }
void SetFirstUseBuilder(FamilyCreator builder) { g_firstUseBuilder = builder; }

void BuildFirstUsePipelines() {
    if (g_firstUseBuilder) g_firstUseBuilder();
}

void BuildDisplayLayerPipelines() {
    if (g_displayLayerBuilder) g_displayLayerBuilder();
}

bool StartDisplayLayerBuild() {
    State& s = PipelineStateCacheStatics();
    if (s.displayLayerState != 0 || !Built(44) || !Built(48)) return false;
    CreateUiTextConstants();
    s.displayLayerState = 1;
    if (PsoDump::IsEnabled()) {
        BuildDisplayLayerPipelines();
        return true;
    }
    if (g_displayLayerGroupCount == 0) {
        g_displayLayerJobs.push_back(
            JobScheduler::SubmitJobImpl(UiDisplayLayerBuildJob{}, {}, AccessDecl{}, JobLane::Background));
        return true;
    }
    g_displayLayerStart = std::chrono::steady_clock::now();
    g_groupsLeft.store(g_displayLayerGroupCount);
    for (uint32_t g = 0; g < g_displayLayerGroupCount; ++g) {
        UiDisplayLayerBuildJob job;
        job.group = g;
        g_displayLayerJobs.push_back(JobScheduler::SubmitJobImpl(job, {}, AccessDecl{}, JobLane::Background));
    }
    return true;
}

bool PollDisplayLayerBuild() {
    StartDisplayLayerBuild();
    SettleDisplayLayerBuild();
    return PipelineStateCacheStatics().displayLayerState == 2;
}

bool SettleDisplayLayerBuild() {
    if (PipelineStateCacheStatics().displayLayerState == 1 &&
        std::all_of(g_displayLayerJobs.begin(), g_displayLayerJobs.end(), [](const JobHandle& j) { return !j || j->IsDone(); }))
        FinishDisplayLayerBuild();
    return PipelineStateCacheStatics().displayLayerState == 1;
}

void FinishDisplayLayerBuild() {
    State& s = PipelineStateCacheStatics();
    if (s.displayLayerState != 1) return;
    for (JobHandle& job : g_displayLayerJobs) JobScheduler::Wait(job);
    g_displayLayerJobs.clear();
    // The bindless member exists only beside the bindless screen pipeline (45), which is
    // built against the screen signature.
    const bool usable = Built(53) && (!Built(45) || Built(54)) && Built(55) && Built(60);
    s.displayLayerState = usable ? 2 : 3;
    if (!usable) LogWarn("[PipelineStateCache] the display layer's pipelines were refused; the screen UI stays in linear light.");
    if (FirstFramePresentedMs() >= 0.0) RenderStateCache::Persist();
}

namespace {
WarmDrawList g_displayLayerWarmDraws = nullptr;
}  // namespace

void SetDisplayLayerWarmDraws(WarmDrawList list) { g_displayLayerWarmDraws = list; }

uint32_t WarmFirstFrameVariants() {
    ISwapChain* chain = CurrentSwapChain();
    if (!chain || FirstFramePresentedMs() >= 0.0) return 0;
    const uint32_t w = chain->GetDesc().Width, h = chain->GetDesc().Height;
    std::vector<WarmDraw> draws;
    // The scene colour and the colour-grading table (a 32-sided cube) into the back buffer.
    TextureDesc lut = WarmTextureShape(TEX_FORMAT_RGBA8_UNORM, 32, 32);
    lut.Type = RESOURCE_DIM_TEX_3D;
    lut.ArraySize = 32;
    // Its constants as a UI-only frame writes them (the defaults: exposure scale 1, no
    // operator, no grade): the shader branches on them.
    const PostParams plainOutput;
    std::vector<uint8_t> params(sizeof(plainOutput));
    std::memcpy(params.data(), &plainOutput, sizeof(plainOutput));
    draws.push_back({PipelineType::PostTonemapToBackbuffer,
                     {{"srcColor", WarmTextureShape(SceneColorFormat(), w, h)}, {"gradeLut", lut}},
                     {{"PostParams", std::move(params)}}});
    if (g_displayLayerWarmDraws) {
        // A group's slots are final once its job is done (and all of them once the build is).
        const bool all = PipelineStateCacheStatics().displayLayerState == 2;
        for (uint32_t g = 0; g < g_displayLayerGroupCount; ++g) {
            const bool done = all || (PipelineStateCacheStatics().displayLayerState == 1 && g < g_displayLayerJobs.size() &&
                                      g_displayLayerJobs[g] && g_displayLayerJobs[g]->IsDone());
            if (done) g_displayLayerWarmDraws(g, w, h, draws);
        }
    }
    return WarmDrawVariants(draws);
}

bool DisplayLayerBuildInFlight() { return PipelineStateCacheStatics().displayLayerState == 1; }

bool DisplayLayerUsable() {
    const State& s = PipelineStateCacheStatics();
    // The slots are read only once no build job writes them.
    if (s.displayLayerState == 1 || !Built(51) || !Built(52)) return false;
    return s.displayLayerState != 2 || (Built(58) && Built(59));
}

uint8_t DisplayLayerState() { return PipelineStateCacheStatics().displayLayerState; }

bool BindlessVariantOf(PipelineType instanced, PipelineType& out) {
    const int32_t t = I(instanced);
    if (t < 33 || t > 35) return false;
    out = PipelineType(t + 3);
    return Built(t + 3);
}

bool TexArrayVariantOf(PipelineType instanced, PipelineType& out) {
    const int32_t t = I(instanced);
    if (t < 33 || t > 35) return false;
    out = PipelineType(t + 7);
    return Built(t + 7);
}

bool PipelineTypeForShader(const std::string& name, uint8_t materialClass, PipelineType& out) {
    if (name == "TriplanarLit") out = materialClass == 3 ? PipelineType::TriplanarLitBlend : PipelineType::TriplanarLit;
    else if (name == "ProceduralSky") out = PipelineType::ProceduralSky;
    else if (name == "SolidColor") out = PipelineType::SolidColor;
    else if (name == "VertexColor") out = PipelineType::VertexColor;
    else if (name == "GrassVertexColor") out = PipelineType::GrassVertexColor;
    else if (name == "VegetationPacked") out = PipelineType::VegetationPacked;
    else if (name == "PBRStandard" || name == "AlbedoTexture")
        out = materialClass == 1 ? PipelineType::PBRStandardCutout
              : materialClass == 3 ? PipelineType::PBRStandardBlend
                                   : PipelineType::PBRStandard;
    else return false;
    return true;
}

uint32_t MirroredPipelinesMade() { return g_mirrorsMade.load(std::memory_order_relaxed); }
void SetVRSiblingsEnabled(bool enabled) { PipelineStateCacheStatics().vrSiblingsEnabled = enabled; }
void SetVRFlippedActive(bool active) { PipelineStateCacheStatics().vrFlippedActive = active; }
bool VRFlippedActive() { return PipelineStateCacheStatics().vrFlippedActive; }

// ---- layout-specific pipelines ----

void SetLayoutCreator(PipelineType type, LayoutCreator creator) {
    if (Valid(type)) PipelineStateCacheStatics().layoutCreators[I(type)] = creator;
}

namespace {
IPipelineState* CanonicalOrSibling(PipelineType type) {
    State& s = PipelineStateCacheStatics();
    if (s.vrFlippedActive && s.siblings[I(type)]) return s.siblings[I(type)];
    return s.psos[I(type)];
}
}  // namespace

IPipelineState* GetPSOForLayout(PipelineType type, const VertexLayout& layout) {
    if (!Valid(type)) return nullptr;
    State& s = PipelineStateCacheStatics();
    const VertexLayout* canonical = DefaultLayoutForType(type);
    const uint64_t fp = LayoutFingerprint(layout);
    if (!canonical || LayoutFingerprint(*canonical) == fp) return CanonicalOrSibling(type);
    const LayoutKey warnKey{I(type), fp, false};
    if (s.warnedLayouts.count(warnKey)) return CanonicalOrSibling(type);
    if (!LayoutProvidesShaderRoles(type, layout)) {
        LogWarn("GetPSOForLayout(type=" + std::to_string(I(type)) + ", layoutHash=" + std::to_string(fp) +
                "): override layout missing one or more shader-required attribute roles. Falling back to canonical PSO "
                "so the IA matches the shader. Inspect the mesh's vertexLayout in its .mt. (this warning fires once "
                "per type+layout)");
        s.warnedLayouts.insert(warnKey);
        return CanonicalOrSibling(type);
    }
    const LayoutKey key{I(type), fp, s.vrFlippedActive};
    if (auto it = s.layoutPipelines.find(key); it != s.layoutPipelines.end()) return it->second.pso;
    LayoutCreator creator = s.layoutCreators[I(type)];
    if (!creator) return GetPSO(type);
    LayoutEntry entry;
    PipelineOutPair pair{std::addressof(entry.pso), std::addressof(entry.srb)};
    creator(type, &layout, &pair);
    if (entry.pso) {
        IPipelineState* p = entry.pso;
        s.layoutPipelines.emplace(key, std::move(entry));
        return p;
    }
    s.warnedLayouts.insert(warnKey);
    return CanonicalOrSibling(type);
}

IShaderResourceBinding* GetSRBForLayout(PipelineType type, const VertexLayout& layout) {
    if (!Valid(type)) return nullptr;
    State& s = PipelineStateCacheStatics();
    const VertexLayout* canonical = DefaultLayoutForType(type);
    const uint64_t fp = LayoutFingerprint(layout);
    if (canonical && LayoutFingerprint(*canonical) != fp) {
        const LayoutKey key{I(type), fp, s.vrFlippedActive};
        auto it = s.layoutPipelines.find(key);
        if (it == s.layoutPipelines.end()) {
            GetPSOForLayout(type, layout);
            it = s.layoutPipelines.find(key);
        }
        if (it != s.layoutPipelines.end() && it->second.srb) return it->second.srb;
    }
    return GetSRB(type);
}

LayoutPsoMapView LayoutPsoMap() { return LayoutPsoMapView{}; }
size_t LayoutPsoMapView::Size() const { return PipelineStateCacheStatics().layoutPipelines.size(); }
IPipelineState* LayoutPsoMapView::Find(PipelineType type, uint64_t fingerprint, bool vrFlipped) const {
    auto it = PipelineStateCacheStatics().layoutPipelines.find(LayoutKey{I(type), fingerprint, vrFlipped});
    return it == PipelineStateCacheStatics().layoutPipelines.end() ? nullptr : it->second.pso.RawPtr();
}
IShaderResourceBinding* LayoutPsoMapView::FindSrb(PipelineType type, uint64_t fingerprint, bool vrFlipped) const {
    auto it = PipelineStateCacheStatics().layoutPipelines.find(LayoutKey{I(type), fingerprint, vrFlipped});
    return it == PipelineStateCacheStatics().layoutPipelines.end() ? nullptr : it->second.srb.RawPtr();
}

// ---- per-worker resources ----

namespace {
bool IsBindlessType(int32_t k) { return k == 26 || k == 36 || k == 37 || k == 38 || k == 45 || k == 47; }

void BindPerDraw(IShaderResourceBinding* srb, IBuffer* buffer) {
    if (!srb || !buffer) return;
    for (SHADER_TYPE stage : {SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL})
        if (IShaderResourceVariable* v = srb->GetVariableByName(stage, "PerDraw"))
            if (v->GetType() != SHADER_RESOURCE_VARIABLE_TYPE_STATIC) v->Set(buffer);
}
}  // namespace

void CreatePerWorkerResources() {
    State& s = PipelineStateCacheStatics();
    const uint32_t n = DeferredContextCount();
    if (n == 0) return;
    LogInfo("  Allocating per-worker render resources for " + std::to_string(n) + " workers...");
    s.workerPerDraw.resize(n);
    IRenderDevice* dev = RenderDevice();
    for (uint32_t i = 0; i < n; ++i) {
        if (s.workerPerDraw[i] || !dev) continue;
        const std::string name = "PerDraw CB (worker " + std::to_string(i) + ")";
        BufferDesc d;
        d.Name = name.c_str();
        d.Size = 128;
        d.BindFlags = BIND_UNIFORM_BUFFER;
        d.Usage = USAGE_DYNAMIC;
        d.CPUAccessFlags = CPU_ACCESS_WRITE;
        d.ImmediateContextMask = 1;
        dev->CreateBuffer(d, nullptr, &s.workerPerDraw[i]);
    }
    s.workerSrbs.resize(n);
    for (uint32_t j = 0; j < n; ++j) {
        s.workerSrbs[j].resize(kN);
        for (int32_t k = 0; k < kN; ++k) {
            if (IsBindlessType(k) || !s.psos[k]) continue;
            s.workerSrbs[j][k].Release();
            s.psos[k]->CreateShaderResourceBinding(&s.workerSrbs[j][k], true);
            BindPerDraw(s.workerSrbs[j][k], s.workerPerDraw[j]);
        }
    }
    LogInfo("  Per-worker render resources ready.");
}

IBuffer* WorkerPerDrawBuffer(uint32_t worker) {
    State& s = PipelineStateCacheStatics();
    return worker < s.workerPerDraw.size() ? s.workerPerDraw[worker].RawPtr() : nullptr;
}

IShaderResourceBinding* WorkerSRB(uint32_t worker, PipelineType type) {
    State& s = PipelineStateCacheStatics();
    if (worker >= s.workerSrbs.size() || !Valid(type)) return nullptr;
    const WorkerRow& row = s.workerSrbs[worker];
    return size_t(I(type)) < row.size() ? row[I(type)].RawPtr() : nullptr;
}

IShaderResourceBinding* GetWorkerSRB(uint32_t worker, PipelineType type, const VertexLayout& layout) {
    State& s = PipelineStateCacheStatics();
    if (worker >= s.workerSrbs.size()) return nullptr;
    const VertexLayout* canonical = Valid(type) ? DefaultLayoutForType(type) : nullptr;
    const uint64_t fp = LayoutFingerprint(layout);
    if (canonical && LayoutFingerprint(*canonical) != fp) {
        std::lock_guard<std::mutex> lock(s.workerMutex);
        const WorkerKey key{worker, I(type), fp};
        if (auto it = s.workerLayoutSrbs.find(key); it != s.workerLayoutSrbs.end()) return it->second;
        IPipelineState* pso = GetPSOForLayout(type, layout);
        if (!pso) return WorkerSRB(worker, type);
        RefCntAutoPtr<IShaderResourceBinding> srb;
        pso->CreateShaderResourceBinding(&srb, true);
        if (!srb) return WorkerSRB(worker, type);
        BindPerDraw(srb, WorkerPerDrawBuffer(worker));
        IShaderResourceBinding* raw = srb;
        s.workerLayoutSrbs.emplace(key, std::move(srb));
        return raw;
    }
    return WorkerSRB(worker, type);
}

namespace Detail {
void ResetForTesting() {
    ReleaseAll();
    State& s = PipelineStateCacheStatics();
    s.built = 0;
    s.vrSiblingsEnabled = true;
    s.vrFlippedActive = false;
    s.workerPerDraw.clear();
    SetDisplayLayerStartWithScreenUi(false);
    SetLaterPostPassesAfterFirstFrame(false);
}
}  // namespace Detail

}  // namespace PipelineStateCache

void UiDisplayLayerBuildJob::Execute() {
    namespace Psc = PipelineStateCache;
    if (group == kWhole || !Psc::g_displayLayerGroups) {
        Psc::BuildDisplayLayerPipelines();
    } else {
        Psc::g_displayLayerGroups(group);
        if (Psc::g_groupsLeft.fetch_sub(1) == 1) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  Psc::g_displayLayerStart)
                                .count();
            LogInfo("  Display layer pipelines built in " + std::to_string(ms) + " ms.");
        }
    }
    JobScheduler::RequestRedraw(JobScheduler::kRedrawBackgroundDone);
}

}  // namespace Oskeldar::Quorvane::Graphics
