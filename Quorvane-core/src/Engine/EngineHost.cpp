#include "Engine/EngineHost.h"

#include "Assets/Catalogue.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/DoDBExternalPool.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/ComponentDescriptor.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/ManifestTables.h"
#include "Host/AssetWriteQueue.h"
#include "Host/BootTimeline.h"
#include "Host/FileUtils.h"
#include "Host/EngineServices.h"
#include "Engine/PipelineServices.h"
#include "Engine/SceneTableServices.h"
#include "Engine/DrawDecision.h"
#include "Engine/RenderFrame.h"
#include "Engine/Scene.h"
#include "Host/Log.h"
#include "Host/ProcessMemory.h"
#include "Host/ScreenPixels.h"
#include "Host/Profiler.h"
#include "Host/Startup.h"
#include "Host/ThreadFlags.h"
#include "graphics/Input/Input.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/Occlusion/OcclusionServices.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "graphics/TextureRoute.h"
#include "Rendering/ScenePipelines/ScenePipelines.h"
#include "graphics/UiPipelines/UiPipelines.h"
#include "Ui/Sprites/SpriteTextureTable.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cpuid.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace Oskeldar::Quorvane {

namespace {
std::atomic<bool> g_keepRunning{false};
Application* g_currentApplication = nullptr;
bool g_mainThreadMarked = false;
std::string g_bootFailure;  // set by Init when the boot cannot go on
std::string g_bootSceneFailure;  // set by Init when the boot scene was not loaded

int g_swapKeysSwitch = -1;  // -1 not read yet
bool g_swapKeysNoContextNoted = false;

std::string FormatFixed3(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}

bool EnvNonEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}


// The database start-up: the runtime's once-per-process start with its private log. A
// host booted again after a Shutdown in the same process finds the store closed and
// opens it again on the same private log, emptied first so nothing of the earlier boot
// is replayed.
int64_t StartDatabase() {
    if (!Ecs::DoDB::EnsureRuntime()) return Ecs::DoDB::InitResult();
    if (dodb_is_ready()) return 0;
    const std::string path = Ecs::DoDB::PrivateWalPath();
    if (!path.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        dodb_wal_set_path(path.data(), path.size());
    }
    const int64_t rc = dodb_init();
    if (rc >= 0) dodb_wal_suppress(1);
    return rc;
}

void HostRedrawHook(uint32_t bits) { RequestRedraw(bits); }

bool SwapKeysEnabled() {
    if (g_swapKeysSwitch < 0) g_swapKeysSwitch = EnvNonEmpty("QUORVANE_DEBUG_SWAP_INTERVAL_KEYS") ? 1 : 0;
    return g_swapKeysSwitch == 1;
}
}  // namespace

namespace Detail {
void SetSwapIntervalKeysEnabled(bool enabled) { g_swapKeysSwitch = enabled ? 1 : 0; }
void ResetSwapIntervalKeysNoteForTesting() { g_swapKeysNoContextNoted = false; }
}  // namespace Detail

// ---------------------------------------------------------------------------------------
// Processor probe

int32_t CpuInstructionLevel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return 4;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return 3;
    if (__builtin_cpu_supports("avx")) return 2;
    if (__builtin_cpu_supports("sse4.2")) return 1;
    return 0;
}

std::string CpuBrandString() {
    unsigned int regs[12] = {};
    unsigned int maxExt = __get_cpuid_max(0x80000000u, nullptr);
    if (maxExt < 0x80000004u) return "unknown";
    for (unsigned i = 0; i < 3; ++i) __get_cpuid(0x80000002u + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2], &regs[i * 4 + 3]);
    char text[49] = {};
    std::memcpy(text, regs, 48);
    std::string s(text);
    const size_t b = s.find_first_not_of(' ');
    const size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? "unknown" : s.substr(b, e - b + 1);
}

// ---------------------------------------------------------------------------------------
// Application

Application::Application(const char* appName) : name(appName) {
    LogLine::BeginInfo() << "CPU Instructions level: " << CpuInstructionLevel();
    LogLine::BeginInfo() << "Processor: " << CpuBrandString();
    g_currentApplication = this;
}

Application::~Application() {
    window.reset();  // shuts the render device down and terminates GLFW
    if (g_currentApplication == this) g_currentApplication = nullptr;
}

Application* Application::Current() { return g_currentApplication; }

// ---------------------------------------------------------------------------------------
// Helpers

std::string FormatDuration(uint64_t ns) {
    const float v = float(ns);
    if (ns <= 9999ull) return std::to_string(ns) + " ns";
    if (ns <= 9999999ull) return FormatFixed3(double(v / 1e3f)) + " us";
    if (ns <= 9999999999ull) return FormatFixed3(double(v / 1e6f)) + " ms";
    return FormatFixed3(double(v / 1e9f)) + " s";
}

std::string ResolveBootScene() {
    const char* v = std::getenv("QUORVANE_SCENE");
    // A named file that is missing is an empty world, never the sample scene.
    if (v && *v) return v;
    return AssetsRepository::AssetRootPath("Assets") + "/Scenes/SampleScene.qvscene";
}

// The manifest's tables and the query layer's minted tables are made through the
// store's SQL entry. An existing table answers "table already exists", which the
// manifest counts as already present (-9).
int32_t RunTableStatement(std::string_view sql, uint32_t capacity) {
    return dodb_exec_table_statement(sql.data(), sql.size(), capacity);
}

void InstallDatabaseStatements() {
    dodb_set_statement_runner(&dodb_exec);
    InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunTableStatement});
}

std::string BootDoDB(int32_t uiFootprint, uint32_t mask) {
    const EngineServices& s = Services();
    const int64_t rc = s.startDatabase ? s.startDatabase() : StartDatabase();
    if (rc < 0) {
        // Every table, UI document and system lives in the database: an engine without it
        // is no engine, so the boot is refused rather than reported as successful.
        std::string message = "[DoDB] dodb_init failed (rc=" + std::to_string(rc) + ") -- the engine cannot boot without its database";
        LogError(message);
        return message;
    }
    LogInfo("[DoDB] runtime initialized (WAL suppressed)");
    InstallDatabaseStatements();
    // A world without its tables is no world either: a refused manifest refuses the boot.
    ManifestBootResult manifest = ApplyManifestAtBoot(uint32_t(uiFootprint), mask);
    if (!manifest.applied) {
        dodb_shutdown();
        return manifest.error;
    }
    return {};
}

void TickIfEnabled(Systems::ISystem* system) {
    if (system && system->enabled) system->Tick();
}

void TickUpdateSystems(Application&, Scene& scene) {
    for (auto& system : scene.updateSystems) TickIfEnabled(system.get());
}

void TickInputSystems(Application& app, Scene& scene) {
    for (auto& system : scene.inputSystems) TickIfEnabled(system.get());
    // Debug keys for the swap interval: V for 0, Ctrl+V for 1. Behind a switch, on the
    // press only, and never while the frame carries typed or pasted text, so that typing
    // a "v" or pasting does not change presentation.
    if (!SwapKeysEnabled() || !app.window || !app.window->Handle()) return;
    if (!Graphics::WasKeyPressed(GLFW_KEY_V) || Graphics::FrameTextRecords().second != 0) return;
    const int interval = Graphics::IsKeyDown(GLFW_KEY_LEFT_CONTROL) ? 1 : 0;
    if (glfwGetCurrentContext() != nullptr) {
        glfwSwapInterval(interval);
    } else if (!g_swapKeysNoContextNoted) {
        g_swapKeysNoContextNoted = true;
        LogInfo("[Application] swap-interval keys need a current GL context; the Vulkan window has none -- ignored.");
    }
}

// ---------------------------------------------------------------------------------------
// Host record

EngineHost::EngineHost() = default;
namespace {
// What a host still booted at static destruction leaves alive; see ~EngineHost.
struct LeftRunning {
    std::unique_ptr<Application> application;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<FrameClock> clock;
};
LeftRunning* g_leftRunning = nullptr;
}  // namespace

// A program that returns from main (or calls exit) without Shutdown destroys this host
// among the statics, after the device, texture tables and other engine statics made later
// than it are gone: tearing the application and its window down then would reach into them.
// The process is ending, so what is still running is left to it (reachable, not leaked).
EngineHost::~EngineHost() {
    if (!booted) return;
    g_leftRunning = new LeftRunning{std::move(application), std::move(scene), std::move(clock)};
}

EngineHost& EngineHost::Instance() {
    static EngineHost host;
    return host;
}

bool EngineHost::KeepRunning() { return g_keepRunning.load(); }
void EngineHost::StopRunning() { g_keepRunning.store(false); }
void EngineHost::OfferUndrawnScreenshotFrame() { Instance().undrawnShotFrameOffered = true; }

BootResult EngineHost::BeginBoot(const EngineHostConfig& cfg) {
    EngineHost& host = Instance();
    if (host.booted || host.bootBegun) return {false, "EngineHost::Boot: already booted -- Shutdown() first"};
    ClaimMainThread();
    InstallPipelineServices();
    InstallSceneTableServices();
    ResetBootTimeline();
    ResetEmptySlotNotes();
    BootMilestone("Host::Boot entered");
    ReadOcclusionSwitch(std::getenv("QUORVANE_OCCLUSION"));

    std::string mainPath;
    if (!cfg.engineRoot.empty()) mainPath = (std::filesystem::path(cfg.engineRoot) / "engine.archetypes.yaml").string();
    std::vector<std::string> overlays;
    for (const auto& o : cfg.manifestOverlays) overlays.push_back(std::filesystem::path(o).string());
    EngineManifest::SetSources(std::move(overlays), mainPath);
    const EngineManifest manifest = EngineManifest::Load();
    if (!manifest.error.empty()) {
        EngineManifest::SetSources({}, {});
        return {false, manifest.error};
    }
    // Scenes, scripts and the row builder name components through the catalogue; a
    // program linked without it would boot into a world nothing can be spawned in.
    const size_t descriptors = ComponentDescriptorRegistry::Descriptors().size();
    LogLine::BeginInfo() << "[Ecs] component catalogue: " << descriptors << " descriptors, "
                         << ComponentDescriptorRegistry::Infos().size() << " infos, "
                         << ComponentDescriptorRegistry::MarkedNames().size() << " UI-owned";
    if (descriptors == 0) {
        EngineManifest::SetSources({}, {});
        std::string message = "[Ecs] the component catalogue is empty -- the program was linked without it";
        LogError(message);
        return {false, message};
    }

    if (!g_mainThreadMarked) g_mainThreadMarked = true;
    Profiler::SetThreadName("Main");

    host.config = cfg;
    // Shaders and the other data files are found under the engine root: the configured
    // one, else the program's folder, where the build puts them.
    host.engineRoot = cfg.engineRoot.empty() ? ProgramDirectory() : cfg.engineRoot;
    Graphics::SetEngineRootDirectory(host.engineRoot);
    LogLine::BeginInfo() << "[Host] engine root: " << host.engineRoot;
    host.application = std::make_unique<Application>(nullptr);
    host.application->config = cfg;
    host.application->name = host.application->config.appName.empty() ? "Quorvane" : host.application->config.appName.c_str();

    host.scene = std::make_unique<Scene>();
    host.scene->seed = RandomU64();
    host.clock = std::make_unique<FrameClock>();
    host.clock->Init();
    host.frameCounter = 0;
    g_keepRunning.store(true);

    Graphics::SetWindowRedrawHook(HostRedrawHook);
    JobScheduler::SetRedrawRequestHook(HostRedrawHook);

    g_bootFailure.clear();
    g_bootSceneFailure.clear();
    InitStart(*host.application, *host.scene);
    host.bootBegun = true;
    return {true, {}};
}

BootResult EngineHost::Boot(const EngineHostConfig& cfg) {
    EngineHost& host = Instance();
    if (host.booted) return {false, "EngineHost::Boot: already booted -- Shutdown() first"};
    if (!host.bootBegun) {
        const BootResult begun = BeginBoot(cfg);
        if (!begun.ok) return begun;
    } else {
        BootMilestone("Host::Boot resumed");
        // The window and the rest follow these options; the device was started on the first.
        EngineHostConfig finish = cfg;
        const EngineHostConfig& first = host.config;
        finish.allRenderFeatures = first.allRenderFeatures;
        finish.extraRenderSystems = first.extraRenderSystems;
        finish.noDefaultScene = first.noDefaultScene;
        finish.pipelineBoot = first.pipelineBoot;
        finish.swapChainOption = first.swapChainOption;
        finish.uiFootprint = first.uiFootprint;
        finish.presentPacing = first.presentPacing;
        finish.probeXr = first.probeXr;
        host.config = finish;
        host.application->config = finish;
        host.application->name =
            host.application->config.appName.empty() ? "Quorvane" : host.application->config.appName.c_str();
    }
    host.bootBegun = false;

    InitFinish(*host.application, *host.scene);
    if (!g_bootFailure.empty()) {
        Graphics::PipelineStateCache::SetDisplayLayerStartWithScreenUi(false);
        Graphics::PipelineStateCache::SetLaterPostPassesAfterFirstFrame(false);
        host.scene.reset();
        host.clock.reset();
        host.application.reset();
        host.config = EngineHostConfig{};
        Graphics::SetWindowRedrawHook(nullptr);
        JobScheduler::SetRedrawRequestHook(nullptr);
        EngineManifest::SetSources({}, {});
        ResetPipelineBootState();
        host.engineRoot.clear();
        Graphics::SetEngineRootDirectory({});
        g_keepRunning.store(false);
        return {false, g_bootFailure};
    }

    Graphics::ResetPerSceneCaches();
    // A first frame whose post chain writes the whole back buffer never reads the swap
    // chain's depth: that memory is left untouched.
    const Graphics::ISwapChain* chain = Graphics::CurrentSwapChain();
    const EngineServices& s = Services();
    const bool covered = chain && Graphics::GetRenderProfile() == 0 && s.runPostChain &&
                         CallOr(s.postChainWillCoverBackBuffer, false, chain->GetDesc().Width, chain->GetDesc().Height);
    if (Graphics::SubmitFirstFrameTargets(!covered)) BootMilestone("first frame targets submitted");
    if (Graphics::PipelineStateCache::WarmFirstFrameVariants() > 0) BootMilestone("first frame variants warmed");
    ResetHostDrawState(host.config.runMode == 1, host.application->window && host.application->window->Handle());
    RequestRedraw(Redraw::kBootOrScene);

    BootMilestone("Host::Boot done");
    host.clock->lastFrameTime = SteadyNowNs();
    host.clock->deltaTime = 0.0f;
    host.booted = true;
    host.running = true;
    return {true, {}, g_bootSceneFailure};
}

namespace {
// Runs in the device worker after the device exists: the boot pipelines of a UI-only
// feature mask are built there while the main thread makes the window.
int32_t g_workerMode = 0;
uint32_t g_workerMask = 0;
void BuildPipelinesOnDeviceWorker() {
    if (!Graphics::RenderDevice()) return;
    LogInfo("Building the boot pipelines on the device worker...");
    Graphics::ConfigureRenderStartup();
    CallIf(Services().buildPipelines, g_workerMode, g_workerMask);
    SetWorkerPipelinesMs(BootTimelineNowMs());
}

// Takes down what a boot that cannot go on has started, so that Boot returns the failure
// to its program (which has its own shutdown to run) instead of ending the process. The
// device worker and the job workers are still running here and are joined first.
// The device worker starts the display layer's pipeline jobs while the window is still
// being made: they use the device and its shader cache, so they end before either goes.
void EndDeviceWork() {
    Graphics::JoinDeviceTask();
    CallIf(Services().finishDisplayLayerBuild);
}

void FailBoot(Application& app, std::string failure) {
    EndDeviceWork();
    app.window.reset();
    Graphics::GraphicsDevice::Shutdown();
    DoDBExternalPool::Unregister();
    JobScheduler::Shutdown();
    dodb_shutdown();
    g_bootFailure = std::move(failure);
}

struct BlockingWorkScope {
    BlockingWorkScope() { Graphics::AddBlockingWorkDepth(1); }
    ~BlockingWorkScope() { Graphics::AddBlockingWorkDepth(-1); }
};

void BootAssets(const EngineHostConfig& cfg) {
    const EngineServices& s = Services();
    CallIf(s.scanAssetRoots, cfg.scanProjectAssets);
    CallIf(s.loadAssetCatalogue);
    CallIf(s.loadLocalization);
    BootMilestone("assets and language");
}
}  // namespace

namespace {
int64_t g_initStarted = 0;
uint32_t g_initMask = 0;
bool g_initPipelinesOnWorker = false;
}  // namespace

void EngineHost::InitStart(Application& app, Scene&) {
    g_initStarted = SteadyNowNs();
    BootMilestone("init entered");
    BlockingWorkScope blocking;
    const EngineServices& s = Services();
    const EngineHostConfig& cfg = app.config;

    Assets::FileSystemWriteBackend::Install();
    Graphics::TextureRoute();

    JobScheduler::Init(0);
    BootMilestone("job workers");

    app.bootScenePath = ResolveBootScene();
    if (EnvNonEmpty("QUORVANE_SCENE")) LogLine::BeginInfo() << "[Scene] QUORVANE_SCENE override: " << app.bootScenePath;

    uint32_t mask = 0;
    if (cfg.allRenderFeatures == 1 || CallOr(s.psoDumpRequested, false) || EnvNonEmpty("QUORVANE_DUMP_WGSL") ||
        EnvNonEmpty("QUORVANE_DUMP_PREBOUND_WGSL")) {
        mask = 0x7f;
    } else {
        mask = RenderSystemMask(cfg.extraRenderSystems) | 0x10;
        if (!cfg.noDefaultScene) mask |= CallOr(s.sceneFileRenderMask, 0u, app.bootScenePath);
    }
    LogLine::BeginInfo() << "[Boot] render features: " << RenderSystemMaskNames(mask);

    Graphics::SetDeviceMemoryPlan(int32_t(mask), cfg.uiFootprint);
    Graphics::SetRenderProfile(cfg.pipelineBoot);
    // The mirrored-winding siblings are drawn only by the VR renderer, which a boot picks
    // in VR render mode alone; elsewhere each would be a whole pipeline build for nothing.
    Graphics::PipelineStateCache::SetVRSiblingsEnabled(Graphics::GetRenderMode() == Graphics::RenderMode::VR);
    Graphics::SetStartWithoutVsync(cfg.swapChainOption);
    Graphics::SetPresentPacingMode(cfg.presentPacing);
    Graphics::InstallTextureTables();
    Ui::SpriteTextureTable::ListenToBindlessTable();
    Graphics::InstallUiAndTwoDimensionalFamilies();
    Graphics::InstallSceneFamilies();
    Rendering::MaterialRegistry::InstallTableListeners();

    bool pipelinesOnWorker = false;
    Graphics::PipelineStateCache::SetDisplayLayerStartWithScreenUi(cfg.displayLayersAtBoot);
    if (!cfg.probeXr) {
        (void)Graphics::RenderStateCache::BeginCheckingArchives();
        // The request is always made, so that a lit boot clears a request left from before.
        const bool workerAccepts = CallOr(s.canBuildOnDeviceWorker, true, cfg.pipelineBoot, mask);
        if ((mask & 0x60) == 0 && workerAccepts) {
            g_workerMode = cfg.pipelineBoot;
            g_workerMask = mask;
            pipelinesOnWorker = true;
            SetPipelinesOnDeviceWorker(true);
            // A UI-only first frame draws the tone map into the back buffer and no other
            // post pass: the others may wait for it (a lit set builds on this thread, and
            // its worker bindings want every pass at once).
            Graphics::PipelineStateCache::SetLaterPostPassesAfterFirstFrame(cfg.laterPostPassesAfterFirstFrame);
            Graphics::GraphicsDevice::BeginCreatingDeviceThen(BuildPipelinesOnDeviceWorker);
        } else {
            Graphics::GraphicsDevice::BeginCreatingDevice();
        }
    }
    g_initMask = mask;
    g_initPipelinesOnWorker = pipelinesOnWorker;
    BootMilestone("boot scene read");
}

void EngineHost::InitFinish(Application& app, Scene& scene) {
    const int64_t started = g_initStarted;
    BlockingWorkScope blocking;
    const EngineServices& s = Services();
    const EngineHostConfig& cfg = app.config;
    const uint32_t mask = g_initMask;
    const bool pipelinesOnWorker = g_initPipelinesOnWorker;
    g_bootFailure = BootDoDB(cfg.uiFootprint, mask);
    if (!g_bootFailure.empty()) {
        EndDeviceWork();
        Graphics::GraphicsDevice::Shutdown();
        JobScheduler::Shutdown();
        return;
    }
    if (s.registerDatabasePool) s.registerDatabasePool(); else if (dodb_is_ready()) DoDBExternalPool::Register();
    BootMilestone("dodb tables");

    if (cfg.probeXr) CallIf(s.xrBootProbe);
    if (cfg.enableAudio) CallIf(s.audioInitialize);
    BootMilestone("xr and audio");

    if (!cfg.probeXr) BootAssets(cfg);

    const bool hidden = cfg.windowMode == 1 || cfg.windowMode == 2;
    const int32_t w = (cfg.windowWidth > 0 && cfg.windowHeight > 0) ? cfg.windowWidth : 960;
    const int32_t h = (cfg.windowWidth > 0 && cfg.windowHeight > 0) ? cfg.windowHeight : 540;
    const char* selector = cfg.canvasSelector.empty() ? "#canvas" : cfg.canvasSelector.c_str();
    app.window = std::make_unique<Graphics::Window>(app.name, w, h, hidden, selector, !cfg.canvasSelector.empty(),
                                                    cfg.windowMode == 2, cfg.windowBackground);
    if (hidden) app.window->MarkShowAfterFirstPresent();

    if (!app.window->Handle()) {
        LogError("[Application] no window could be created -- aborting init.");
        FailBoot(app, "no window could be created (is DISPLAY set to a running X server?)");
        return;
    }
    Graphics::Branding::ApplyAppIcon(*app.window, cfg.iconPath);
    BootMilestone("window icon");
    Graphics::InstallPointerCallbacks(app.window->Handle());
    Graphics::InstallKeyCallbacks(app.window->Handle());

    if (!Graphics::RenderDevice()) {
        LogError(
            "[Application] Vulkan render device unavailable -- aborting init (is another Quorvane instance already "
            "running, or did the GPU driver fail?).");
        FailBoot(app, "no Vulkan render device could be created");
        return;
    }
    BootMilestone("window and render device");

    if (!pipelinesOnWorker) Graphics::ConfigureRenderStartup();
    if (cfg.whilePipelinesBuild) {
        cfg.whilePipelinesBuild(cfg.whilePipelinesBuildUserData);
        BootMilestone("host work while the pipelines build");
    }
    BuildBootPipelines(cfg.pipelineBoot, mask);
    BootMilestone("pipelines");
    // Started by the boot build once the screen UI stood, unless a rebuild since took it down.
    const double early = Graphics::PipelineStateCache::DisplayLayerStartedWithScreenUiMs();
    Graphics::PipelineStateCache::SetDisplayLayerStartWithScreenUi(false);
    Graphics::PipelineStateCache::SetLaterPostPassesAfterFirstFrame(false);
    if (cfg.displayLayersAtBoot) {
        if (Graphics::PipelineStateCache::StartDisplayLayerBuild()) BootMilestone("display layer build started");
        else if (early >= 0.0) BootMilestoneAt("display layer build started", early);
    }
    // The driver compiles a variant on its queue thread at the first draw with it, and that
    // thread is idle through the rest of the boot: the warm-up goes out as soon as each
    // pipeline stands (the display layer's groups once their jobs are done), not at the end.
    if (Graphics::PipelineStateCache::WarmFirstFrameVariants() > 0) BootMilestone("variants warmed with the boot pipelines");
    Graphics::PumpEventsDuringBlockingWork();
    Graphics::GpuProfiler::CreateQueries(Graphics::RenderDevice());
    // Long shader and pipeline builds keep the window answering.
    Graphics::SetBlockingWorkPump(&Graphics::PumpEventsDuringBlockingWork);

    if (cfg.probeXr) BootAssets(cfg);
    CallIf(s.bootFonts);
    BootMilestone("boot fonts");
    Graphics::PipelineStateCache::WarmFirstFrameVariants();
    Graphics::PumpEventsDuringBlockingWork();

    LogLine::BeginInfo() << "Application ready! " << app.name;

    if (cfg.noDefaultScene) {
        LogInfo("[Scene] noDefaultScene -- booting with an empty world");
    } else {
        std::string why;
        if (!CallOr(s.loadScene, true, scene, app.bootScenePath, &why)) {
            LogError("[Scene] the boot scene '" + app.bootScenePath + "' was not loaded: " + why +
                     ". The engine goes on with an empty world.");
            g_bootSceneFailure = why.empty() ? std::string("the scene loader refused it") : why;
        }
        BootMilestone("scene");
        Graphics::PipelineStateCache::WarmFirstFrameVariants();
        Graphics::PumpEventsDuringBlockingWork();
    }

    Scene::CreateRenderSystems(scene, cfg.extraRenderSystems);
    Scene::CreateUpdateSystems(scene, cfg.extraUpdateSystems);

    if (std::getenv("QUORVANE_BENCH_STRESS") != nullptr) {
        CallIf(s.reserveTableRows, std::string("PointMover"), 10016u);
        // Only rows the spawner really inserted count; a refusal is negative.
        uint32_t spawned = 0;
        if (s.spawnPointMover) {
            for (uint32_t i = 0; i < 10000; ++i) {
                const float x = float(i % 100) * 0.5f;
                const float z = std::floor(float(i / 100)) * 0.5f;
                if (s.spawnPointMover(x, 0.0f, z, 0.5f, float(i % 7) * 0.01f, float(i % 5) * 0.01f) >= 0) ++spawned;
            }
        } else {
            LogWarn("[Bench] no PointMover spawner installed: nothing spawned");
        }
        LogLine::BeginInfo() << "[Bench] PointMover stress entities spawned (DoDB only): " << spawned << " of 10000";
    }

    {
        const EngineManifest again = EngineManifest::Load();
        uint32_t counts[4] = {0, 0, 0, 0};
        if (!again.archetypes.empty() && s.createSpatialIndexes && s.createSpatialIndexes(counts))
            LogLine::BeginInfo() << "[DoDB] spatial indexes: created=" << counts[0] << " already_present=" << counts[1]
                                 << " skipped=" << counts[2] << " failed=" << counts[3];
    }

    EnsureSkyboxCubemap();
    BootMilestone("skybox");

    CallIf(s.armCsgAttach, scene);
    BootMilestone("init done");
    LogLine::BeginInfo() << "Initialized in " << FormatDuration(uint64_t(SteadyNowNs() - started));
}

void EngineHost::EnsureSkyboxCubemap() {
    const EngineServices& s = Services();
    if (!CallOr(s.skyboxLoaded, false) && Instance().config.pipelineBoot == 0 &&
        (GetPipelineFeatureMask() & 0x20) != 0 && s.loadSkyboxCubemap) {
        s.loadSkyboxCubemap();
        LogInfo("[Skybox] cubemap faces loaded for the first lit scene");
    }
    if (CallOr(s.skyboxLoaded, false)) {
        const uint32_t id = CallOr(s.registerSkyboxPair, 0u);
        CallIf(s.spawnSkyboxRow, id, id);
    }
}

void EngineHost::PublishViewportAndPointer(const ViewportAndPointer& frame) {
    Oskeldar::Quorvane::PublishViewportAndPointer(frame);
}

bool EngineHost::Frame(double fixedDt) {
    EngineHost& host = Instance();
    if (!host.booted || host.inFrame) return false;
    host.inFrame = true;
    Application& app = *host.application;
    Graphics::Window& window = *app.window;
    Scene& scene = *host.scene;
    FrameClock& clock = *host.clock;
    const EngineServices& s = Services();
    const bool engineDecides = host.config.runMode == 1;

    // Stamped only if this frame turns out to be the first one drawn.
    const double frameBegunMs = FirstFramePresentedMs() < 0.0 ? BootTimelineNowMs() : 0.0;
    window.PollEvents();
    window.RefreshSize();

    uint32_t bits = 0;
    if (engineDecides) {
        bits = TakeRedrawBits(SteadyNowNs()) | host.carriedRedrawBits;
        host.carriedRedrawBits = 0;
    }

    CallIf(s.audioPumpFrame);
    const bool switched = CallOr(s.processPendingSceneSwitch, false, scene);
    const uint64_t oldCounter = host.frameCounter++;
    if (switched) bits |= Redraw::kBootOrScene;

    Profiler::BeginFrame(uint16_t(oldCounter));
    CallIf(s.renderServicesFrameStep);

    if (fixedDt > 0.0)
        clock.TickFixed(float(fixedDt));
    else
        clock.Tick();

    Graphics::SwapInputEventQueues();
    Graphics::SwapTextInputFrame();
    Graphics::CaptureInputFrame();

    {
        // The framebuffer, not the window: they differ on scaled displays.
        int fw = window.width, fh = window.height;
        if (window.Handle()) glfwGetFramebufferSize(window.Handle(), &fw, &fh);
        if (fw > 0 && fh > 0) SetScreenPixelSize(uint32_t(fw), uint32_t(fh));
    }
    const auto cursor = Graphics::GetCursorPosition();
    EngineHost::PublishViewportAndPointer({float(window.width), float(window.height), cursor.first, cursor.second, 1, 1});

    Assets::AssetWriteQueue::Pump();
    CallIf(s.sceneRenderingFrameStep);
    CallIf(s.applyMsaaSwitch);
    if (CurrentPostProcessSettings().aa != 1) EnsurePipelineFeatures(0x40);
    CallIf(s.playSessionPoll);
    CallIf(s.syncStep);

    clock.MarkUpdateBegin();
    TickInputSystems(app, scene);
    TickUpdateSystems(app, scene);
    clock.MarkUpdateEnd();
    // The paint system may start the display-layer build on a frame that extracts nothing
    // (a closed draw gate, a canvas the extraction passes over); it ends here all the same.
    Graphics::PipelineStateCache::SettleDisplayLayerBuild();
    Graphics::PipelineStateCache::SettleLaterPostPasses();
    // Before anything of this frame is bound: the groups that finished since the last one.
    Graphics::PipelineStateCache::WarmFirstFrameVariants();

    AdvancePostProcessTransition(clock.DeltaTime());

    DrawDecision decision;
    if (engineDecides) decision = RedrawDecision(scene, bits);
    decision.bits = bits;

    const bool gateOpen = !host.config.drawGate || host.config.drawGate(host.config.drawGateUserData);
    const bool offered = std::exchange(host.undrawnShotFrameOffered, false);
    // Checked before the count, which is spent only on a frame left undrawn.
    const bool mayGoUndrawn = (offered && ScreenshotFrameMayGoUndrawn(scene)) ||
                              (host.config.undrawnScreenshotCountdown && NoPictureWorkWaitsForADrawnFrame());
    const bool undrawn = decision.draw && gateOpen && HasScreenshotRequest() && mayGoUndrawn &&
                         CountScreenshotFrameUndrawn();
    bool drew = false;
    if (decision.draw && gateOpen && !undrawn) {
        host.drewThisFrame = true;
        drew = true;
        if (s.uiExtractionFrame && s.uiExtractionFrame() == GetTotalFrames()) CallIf(s.uiSetDamage, decision.damage);
        if (FirstFramePresentedMs() < 0.0) {
            BootMilestoneAt("first drawn frame begun", frameBegunMs);
            BootMilestone("first drawn frame updated");
        }
        clock.MarkRenderBegin();
        RenderFrame(app, window, scene);
        clock.MarkRenderEnd();
        // A frame is out: the post passes it had no use for build beside the next ones.
        Graphics::PipelineStateCache::StartLaterPostPasses();
    } else {
        host.drewThisFrame = false;
        if (decision.draw && CallOr(s.glyphMasksEnabled, false)) CallIf(s.uiExtract);
    }
    if (engineDecides && decision.draw && !drew) host.carriedRedrawBits |= decision.bits & Redraw::kForceFull;

    RecordDrawOutcome(decision, drew, HasScreenshotRequest());
    Profiler::Flush();
    if (undrawn && host.config.undrawnScreenshotCountdown)
        Graphics::FlushAndIdleGpu();
    else if (!drew)
        SubmitUndrawnFrameWork();

    PublishFrameStatistics(FrameStatistics{clock.FramesPerSecond(), clock.DeltaTime() * 1000.0f,
                                           clock.UpdateTimeMicroseconds(), clock.RenderTimeMicroseconds()});

    if (g_keepRunning.load() && !window.ShouldClose()) {
        host.inFrame = false;
        host.running = true;
        return true;
    }
    host.running = false;
    host.inFrame = false;
    return false;
}

void EngineHost::PumpEvents() {
    EngineHost& host = Instance();
    if (!host.booted || !host.application || !host.application->window) return;
    host.application->window->PollEvents();
    host.application->window->RefreshSize();
}

void EngineHost::ShowWindow() {
    EngineHost& host = Instance();
    if (host.booted && host.application && host.application->window) host.application->window->Show();
}

std::string EngineHost::ResolvePath(const std::string& path) {
    return (std::filesystem::path(Instance().engineRoot) / path).string();
}

IdleMemoryRelease EngineHost::ReleaseIdleMemory() {
    IdleMemoryRelease r;
    r.privateBytesBefore = r.privateBytesAfter = QueryProcessMemory().privateBytes;
    EngineHost& host = Instance();
    if (!host.booted || host.inFrame) return r;
    const EngineServices& s = Services();
    r.uiImageBytes = CallOr(s.releaseUiImages, uint64_t(0));
    r.uiSpriteBytes = CallOr(s.releaseUiModels, uint64_t(0));
    r.glyphMaskBytes = CallOr(s.releaseGlyphMaskPages, uint64_t(0));
    Graphics::WaitGpuIdleAndReleaseStale();
    r.uiImageBytes += CallOr(s.releaseUiUploadRing, uint64_t(0));
    CallIf(s.releaseUiDisplayLayers);
    Graphics::WaitGpuIdleAndReleaseStale();
    // The store keeps freed small pages for its next tables; an idle process gives them back.
    dodb_sys_release_pooled();
    ::malloc_trim(0);
    r.released = true;
    r.privateBytesAfter = QueryProcessMemory().privateBytes;
    return r;
}

void EngineHost::Teardown(Application&, Scene& scene) {
    const EngineServices& s = Services();
    scene.BroadcastTeardown();
    CallIf(s.resetUiInputRows);
    Assets::AssetWriteQueue::Flush();
    CallIf(s.audioShutdown);
    CallIf(s.releaseSkybox);
    CallIf(s.deconstructAssets);
    CallIf(s.releaseSceneRendererGpu);
    Graphics::PipelineStateCache::ReleaseEverything();
    Graphics::PipelineStateCache::ReleaseMaterialBindingsGpu();
    Graphics::GpuProfiler::Reset();
    ReleaseUndrawnFramePacing();
    Graphics::SetBlockingWorkPump(nullptr);
    CallIf(s.syncShutdown);
    if (s.unregisterDatabasePool) s.unregisterDatabasePool(); else DoDBExternalPool::Unregister();
    JobScheduler::Shutdown();
    CallIf(s.xrShutdown);
    CallIf(s.writeDiscoveryDump);
    DeferredTables::Clear();
    dodb_shutdown();  // the runtime removes its private log at process exit
}

void EngineHost::Shutdown() {
    EngineHost& host = Instance();
    if (!host.booted) return;
    SetMainLoopWakeHook(nullptr);
    Teardown(*host.application, *host.scene);
    host.scene.reset();
    host.clock.reset();
    host.application.reset();
    Graphics::SetWindowRedrawHook(nullptr);
    JobScheduler::SetRedrawRequestHook(nullptr);
    EngineManifest::SetSources({}, {});
    ResetFrameClockGlobals();
    ResetHostDrawStateAtShutdown();
    ResetPipelineBootState();
    host.config = EngineHostConfig{};
    host.engineRoot.clear();
    Graphics::SetEngineRootDirectory({});
    host.frameCounter = 0;
    host.booted = host.inFrame = host.running = host.drewThisFrame = false;
    host.carriedRedrawBits = 0;
}

}  // namespace Oskeldar::Quorvane
