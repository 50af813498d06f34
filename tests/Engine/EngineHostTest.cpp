// The engine host booted whole under an X display, offscreen on the software Vulkan
// driver: boot and refusal, the hidden window shown with the first present, the boot
// timeline, frames, the ordered teardown, the engine-driven draw decision with its wake
// hook and timed redraws, the screenshot run, and the failed boots without a window or driver.
#include "Host/BootTimeline.h"
#include "Engine/EngineHost.h"
#include "Assets/MaterialFile.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Assets/Repository/Texture2DArray.h"
#include "Engine/SceneLoad/SceneLoad.h"
#include "Host/EngineServices.h"
#include "Host/Redraw.h"
#include "Engine/RenderFrame.h"
#include "graphics/Textures/Texture.h"
#include "graphics/Textures/TextureSwapQueue.h"
#include "Engine/Scene.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/ManifestTables.h"
#include "graphics/Input/Input.h"
#include "Engine/Window/Window.h"
#include "Jobs/JobScheduler.h"
#include "Support/EngineHostFixture.h"
#include "Support/EngineTestSupport.h"
#include "graphics/DrawVariantWarmup.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"
#include "graphics/ShaderLoader.h"
#include "Host/FileUtils.h"
#include "Host/Profiler.h"
#include "Host/ScreenPixels.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/UiPipelines/UiPipelines.h"
#include "graphics/Vk/VkLoader.h"

#define GLFW_INCLUDE_NONE
#include "Rendering/Registries/MeshRegistry.h"

#include <GLFW/glfw3.h>
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <bitset>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>

using namespace Oskeldar::Quorvane;

namespace {

EngineHostConfig EmptyWorld() { return QvTest::EmptyWorldConfig(); }

// The store's small pages come from few mappings: a process's first boot made ~8,000 when
// each page had its own, and a case never comes near that now, whichever case runs first.
class EngineHostTest : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        dodb_sys_release_pooled();
        mapsBefore_ = dodb_sys_page_maps();
    }
    void TearDown() override {
        QvTest::EngineHostFixture::TearDown();
        EXPECT_LE(dodb_sys_page_maps() - mapsBefore_, 256u) << "page mappings made by this case";
    }
    uint64_t mapsBefore_ = 0;
};

int CountPrefix(const std::string& prefix) {
    int n = 0;
    for (const auto& m : QvTest::LogMessages())
        if (m.rfind(prefix, 0) == 0) ++n;
    return n;
}

void BootRunAndRefuse() {
    const BootResult r = EngineHost::Boot(EmptyWorld());
    ASSERT_TRUE(r.ok) << r.message;
    EngineHost& host = EngineHost::Instance();
    EXPECT_TRUE(host.booted);
    ASSERT_NE(host.application, nullptr);
    EXPECT_STREQ(host.application->name, "HostTest");
    EXPECT_EQ(Application::Current(), host.application.get());
    EXPECT_GT(JobScheduler::WorkerCount(), 0u);
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Boot] render features: scene-output"));
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Scene] noDefaultScene -- booting with an empty world"));
    EXPECT_TRUE(QvTest::LogHas("[INFO] [DoDB] runtime initialized (WAL suppressed)"));
    EXPECT_TRUE(dodb_is_ready());
    EXPECT_EQ(CountPrefix("[INFO] [Jobs] DoDB external pool registered ("), 1);
    EXPECT_TRUE(QvTest::LogHas("[INFO] Application ready! HostTest"));
    EXPECT_EQ(CountPrefix("[INFO] Initialized in "), 1);

    // Hidden until the first present; the timeline appears exactly then, once.
    EXPECT_FALSE(host.application->window->IsVisible());
    EXPECT_EQ(CountPrefix("[INFO] [Boot] timeline, ms since the process started, private MB:"), 0);

    const BootResult again = EngineHost::Boot(EmptyWorld());
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.message, "EngineHost::Boot: already booted -- Shutdown() first");
    EXPECT_EQ(host.frameCounter, 0u);

    for (int i = 0; i < 5; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0)) << i;
    // The frame step publishes the framebuffer size for the systems (320 x 200 here).
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(host.application->window->Handle(), &fw, &fh);
    EXPECT_EQ(ScreenPixelWidth(), float(fw));
    EXPECT_EQ(ScreenPixelHeight(), float(fh));
    EXPECT_GT(fh, 0);
    EXPECT_TRUE(host.application->window->IsVisible());
    EXPECT_EQ(CountPrefix("[INFO] [Boot] timeline, ms since the process started, private MB:"), 1);
    EXPECT_EQ(host.frameCounter, 5u);
    EXPECT_EQ(PresentedFrameCount() >= 5, true);
    EXPECT_EQ(GetHostDrawStats().framesDrawn, 5u);  // run mode 0 draws every frame
    EXPECT_TRUE(host.drewThisFrame);
}

TEST_F(EngineHostTest, BootsEmptyWorldOffscreen) {
    BootRunAndRefuse();
    EXPECT_TRUE(Graphics::IsOffscreen());
}

// The same boot with the window's own swap chain on the X server.
TEST_F(EngineHostTest, BootsEmptyWorldPresentingToTheWindow) {
    ::unsetenv("QUORVANE_OFFSCREEN");
    BootRunAndRefuse();
    EXPECT_FALSE(Graphics::IsOffscreen());
}

// The host's asset teardown empties the repository and releases its GPU objects while
// the device is still there.
TEST_F(EngineHostTest, ShutdownDeletesTheRepositorysAssets) {
    namespace Repo = Assets::AssetsRepository;
    InstallSceneLoader();
    const BootResult r = EngineHost::Boot(EmptyWorld());
    ASSERT_TRUE(r.ok) << r.message;
    QvTest::WriteWhole("a.array", "layers:\n  -procedural~size=4\n");
    QvTest::WriteWhole("m.mat", "shader:Unlit\n");
    Texture2DArray* array = Repo::BuildTexture2DArrayFromManifest("a.array", true);
    ASSERT_NE(array, nullptr);
    ASSERT_NE(array->texture, nullptr);
    ASSERT_NE(Repo::GetMaterialByPath("m.mat"), nullptr);
    ASSERT_NE(Rendering::PrimitiveMeshCache::GetOrCreate(Rendering::PrimitiveKey{}), nullptr);
    ASSERT_EQ(Rendering::PrimitiveMeshCache::Count(), 1u);
    Graphics::RefCntAutoPtr<Graphics::ITexture> held(array->texture.RawPtr());
    const long before = held->GetReferenceCounters()->GetNumStrongRefs();
    ASSERT_TRUE(EngineHost::Frame(0));
    EngineHost::Shutdown();
    EXPECT_TRUE(Repo::Records().empty());
    EXPECT_TRUE(Repo::RecordsByPath().empty());
    EXPECT_LT(held->GetReferenceCounters()->GetNumStrongRefs(), before);
    EXPECT_EQ(Rendering::PrimitiveMeshCache::Count(), 0u) << "its meshes went with the repository";
    // The last reference: every device object holds the device, so dropping this one
    // unreleased would keep the device, its contexts and their pages (the mesh cache's
    // arena among them) alive in a cycle past the exit. The device goes with it here.
    held.Release();
}

TEST_F(EngineHostTest, ShutdownRunsInOrderAndRestoresDefaults) {
    std::vector<std::string> order;
    EngineServices& s = MutableEngineServices();
    s.audioShutdown = [&] { order.push_back("audio"); };
    s.releaseSkybox = [&] { order.push_back("skybox"); };
    s.deconstructAssets = [&] { order.push_back("assets"); };
    s.releaseSceneRendererGpu = [&] { order.push_back("scene renderers"); };
    s.syncShutdown = [&] { order.push_back("sync"); };
    s.unregisterDatabasePool = [&] {
        order.push_back(JobScheduler::WorkerCount() > 0 ? "pool (workers up)" : "pool (workers gone)");
    };
    s.xrShutdown = [&] { order.push_back(JobScheduler::WorkerCount() == 0 ? "xr (workers gone)" : "xr"); };
    s.writeDiscoveryDump = [&] { order.push_back(dodb_is_ready() ? "dump (db up)" : "dump"); };

    EngineHostConfig cfg = EmptyWorld();
    cfg.runMode = 1;
    ASSERT_TRUE(EngineHost::Boot(cfg).ok);
    ASSERT_TRUE(EngineHost::Frame(0));
    EngineHost::Shutdown();
    const std::vector<std::string> expected = {"audio", "skybox", "assets", "scene renderers", "sync",
                                               "pool (workers up)", "xr (workers gone)", "dump (db up)"};
    EXPECT_EQ(order, expected);

    EngineHost& host = EngineHost::Instance();
    EXPECT_FALSE(host.booted);
    EXPECT_EQ(host.application, nullptr);
    EXPECT_EQ(host.scene, nullptr);
    EXPECT_EQ(host.clock, nullptr);
    EXPECT_EQ(host.frameCounter, 0u);
    EXPECT_EQ(host.carriedRedrawBits, 0u);
    EXPECT_FALSE(host.inFrame || host.running || host.drewThisFrame);
    EXPECT_EQ(host.config.windowMode, 1);
    EXPECT_EQ(host.config.runMode, 0);
    EXPECT_TRUE(host.config.appName.empty());
    EXPECT_EQ(Application::Current(), nullptr);
    EXPECT_EQ(Graphics::RenderDevice(), nullptr);
    EXPECT_FALSE(EngineHost::Frame(0));  // after shutdown: nothing
    EngineHost::Shutdown();              // harmless
}

TEST_F(EngineHostTest, FailedDatabaseStartRefusesTheBoot) {
    MutableEngineServices().startDatabase = [] { return int64_t(-12); };
    const BootResult r = EngineHost::Boot(EmptyWorld());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "[DoDB] dodb_init failed (rc=-12) -- the engine cannot boot without its database");
    EXPECT_TRUE(QvTest::LogHas("[ERROR] " + r.message));
    EXPECT_FALSE(QvTest::LogHas("[INFO] [DoDB] runtime initialized (WAL suppressed)"));
    EngineHost& host = EngineHost::Instance();
    EXPECT_FALSE(host.booted);
    EXPECT_EQ(host.application, nullptr);
    EXPECT_EQ(JobScheduler::WorkerCount(), 0u);
    EXPECT_FALSE(EngineHost::Frame(0));

    MutableEngineServices().startDatabase = nullptr;  // a later boot is not held back
    const BootResult ok = EngineHost::Boot(EmptyWorld());
    EXPECT_TRUE(ok.ok) << ok.message;
    EXPECT_TRUE(EngineHost::Frame(0));
}

TEST_F(EngineHostTest, RefusedManifestLeavesTheHostUnbooted) {
    QvTest::WriteWhole("engine.archetypes.yaml", "version: 1\narchetypes:\n  Alpha:\n    columns:\n      x: FLOAT32\n");
    QvTest::WriteWhole("overlay.yaml", "version: 1\narchetypes:\n  Alpha:\n    columns:\n      y: FLOAT32\n");
    EngineHostConfig cfg = EmptyWorld();
    cfg.engineRoot = std::filesystem::current_path().string();
    cfg.manifestOverlays = {"overlay.yaml"};
    const BootResult r = EngineHost::Boot(cfg);
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.message.find("redeclares archetype 'Alpha'"), std::string::npos) << r.message;
    EXPECT_FALSE(EngineHost::Instance().booted);
    EXPECT_EQ(EngineHost::Instance().application, nullptr);
    EXPECT_TRUE(Oskeldar::Quorvane::EngineManifest::Overlays().empty());
}

// A manifest that does not validate refuses the boot with its message, whether the
// fault is in the main file or an overlay; names that differ only in case are one name.
TEST_F(EngineHostTest, InvalidManifestRefusesTheBoot) {
    struct Case {
        const char* main;
        const char* overlay;  // empty: no overlay
        const char* expected;
    };
    const std::string alpha = "version: 1\narchetypes:\n  Alpha:\n    columns:\n      entity_id: UINT64\n";
    const Case cases[] = {
        {"version: 1\narchetypes:\n  Alpha:\n    columns:\n      entity_id: UINT64\n      x: FLAOT32\n", "",
         "[DoDB] manifest validation failed: "},
        {alpha.c_str(), "version: 1\narchetypes:\n  Beta:\n    columns:\n      entity_id: UINT64\n      y: FLAOT32\n",
         "[DoDB] manifest validation failed: "},
        {alpha.c_str(), "version: 1\narchetypes:\n  ALPHA:\n    columns:\n      entity_id: UINT64\n",
         "redeclares archetype 'ALPHA' already declared by the engine manifest"},
        {"version: 1\narchetypes:\n  Alpha:\n    columns:\n      entity_id: UINT64\n  alpha:\n    columns:\n"
         "      entity_id: UINT64\n",
         "", "[DoDB] manifest validation failed: duplicate archetype name: alpha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.main + std::string(" + ") + c.overlay);
        QvTest::WriteWhole("engine.archetypes.yaml", c.main);
        EngineHostConfig cfg = EmptyWorld();
        cfg.engineRoot = std::filesystem::current_path().string();
        if (*c.overlay) {
            QvTest::WriteWhole("overlay.yaml", c.overlay);
            cfg.manifestOverlays = {"overlay.yaml"};
        }
        const BootResult r = EngineHost::Boot(cfg);
        ASSERT_FALSE(r.ok);
        EXPECT_NE(r.message.find(c.expected), std::string::npos) << r.message;
        EXPECT_FALSE(EngineHost::Instance().booted);
        EXPECT_EQ(EngineHost::Instance().application, nullptr);
        EXPECT_EQ(JobScheduler::WorkerCount(), 0u);
        EXPECT_FALSE(EngineHost::Frame(0));
    }
    // The engine boots again afterwards with its own manifest.
    const BootResult ok = EngineHost::Boot(EmptyWorld());
    EXPECT_TRUE(ok.ok) << ok.message;
}

// The manifest's tables are made in the real store through its SQL entry, with the
// columns the manifest declares; the UI-only boot makes the Ui* tables and Camera2D and
// defers the rest.
TEST_F(EngineHostTest, BootCreatesTheManifestTablesInTheStore) {
    const EngineManifest manifest = EngineManifest::Load();
    const size_t total = manifest.archetypes.size();
    ASSERT_GT(total, 20u);
    size_t uiTables = 0;
    for (const TableDecl& t : manifest.archetypes)
        if (t.name.rfind("Ui", 0) == 0 || t.name == "Camera2D") ++uiTables;

    ASSERT_TRUE(EngineHost::Boot(EmptyWorld()).ok);
    const std::string all = "[INFO] [DoDB] manifest applied: created=" + std::to_string(total) +
                            " already_present=0 failed=0 deferred=0 (of " + std::to_string(total) + " archetype tables)";
    EXPECT_TRUE(QvTest::LogHas(all)) << all;
    for (const TableDecl& t : manifest.archetypes) {
        dodb_table* table = dodb_find_table(t.name.data(), t.name.size());
        ASSERT_NE(table, nullptr) << t.name;
        for (const ColumnDecl& c : t.columns) {
            const std::string lane = c.name + "_0";
            EXPECT_TRUE(dodb_find_column(table, c.name.data(), c.name.size()) >= 0 ||
                        dodb_find_column(table, lane.data(), lane.size()) >= 0)
                << t.name << "." << c.name;
        }
    }
    EngineHost::Shutdown();

    EngineHostConfig ui = EmptyWorld();
    ui.uiFootprint = 1;
    ui.extraRenderSystems = {"UiScreenRendering"};
    ASSERT_TRUE(EngineHost::Boot(ui).ok);
    const std::string some = "[INFO] [DoDB] manifest applied: created=" + std::to_string(uiTables) +
                             " already_present=0 failed=0 deferred=" + std::to_string(total - uiTables) + " (of " +
                             std::to_string(total) + " archetype tables)";
    EXPECT_TRUE(QvTest::LogHas(some)) << some;
    EXPECT_NE(dodb_find_table("UiElement", 9), nullptr);
    EXPECT_NE(dodb_find_table("Camera2D", 8), nullptr);
    EXPECT_EQ(dodb_find_table("Renderable", 10), nullptr);
    DeferredTables::Clear();
}

TEST_F(EngineHostTest, BootServicesSeeTheConfiguredFeaturesAndStressRows) {
    ::setenv("QUORVANE_BENCH_STRESS", "", 1);
    ::setenv("QUORVANE_SCENE", "missing/Scene.qvscene", 1);
    std::vector<std::pair<uint32_t, std::string>> order;
    int spawned = 0;
    float lastX = -1, lastZ = -1;
    uint32_t reserved = 0;
    EngineServices& s = MutableEngineServices();
    s.reserveTableRows = [&](const std::string& table, uint32_t rows) {
        EXPECT_EQ(table, "PointMover");
        reserved = rows;
        return 0;
    };
    s.spawnPointMover = [&](float x, float, float z, float, float, float) {
        ++spawned;
        lastX = x;
        lastZ = z;
        return int64_t(spawned - 1);
    };
    s.bootFonts = [&] { order.emplace_back(0, Graphics::RenderDevice() ? "fonts after device" : "fonts"); };
    s.registerDatabasePool = [&] { order.emplace_back(0, JobScheduler::WorkerCount() ? "pool after workers" : "pool"); };
    EngineHostConfig cfg = EmptyWorld();
    cfg.extraRenderSystems = {"UiScreenRendering"};
    const BootResult r = EngineHost::Boot(cfg);
    ::unsetenv("QUORVANE_BENCH_STRESS");
    ::unsetenv("QUORVANE_SCENE");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Boot] render features: screen-ui, scene-output"));
    // A named scene file is taken as named: a missing one loads as an empty world, never
    // as the sample scene.
    EXPECT_EQ(EngineHost::Instance().application->bootScenePath, "missing/Scene.qvscene");
    EXPECT_EQ(CountPrefix("[INFO] [Scene] QUORVANE_SCENE override: "), 1);
    EXPECT_EQ(reserved, 10016u);
    EXPECT_EQ(spawned, 10000);
    EXPECT_EQ(lastX, 49.5f);
    EXPECT_EQ(lastZ, 49.5f);
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Bench] PointMover stress entities spawned (DoDB only): 10000 of 10000"));
    const std::vector<std::pair<uint32_t, std::string>> expected = {{0, "pool after workers"}, {0, "fonts after device"}};
    EXPECT_EQ(order, expected);
}

// The stress count is a count of rows inserted: refused spawns are not counted. With its
// slot left empty the host installs the engine's own spawner, whose rows land in the
// PointMover table.
TEST_F(EngineHostTest, StressCountCountsInsertedRows) {
    struct Case {
        const char* what;
        int refuseEvery;  // 0: the engine's own spawner
        const char* line;
    };
    const Case cases[] = {
        {"engine spawner", 0, "[INFO] [Bench] PointMover stress entities spawned (DoDB only): 10000 of 10000"},
        {"every fourth refused", 4, "[INFO] [Bench] PointMover stress entities spawned (DoDB only): 7500 of 10000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Detail::ResetLogForTesting();
        std::filesystem::remove("quorvane.log");
        ::setenv("QUORVANE_BENCH_STRESS", "", 1);
        int calls = 0;
        MutableEngineServices().spawnPointMover = nullptr;
        if (c.refuseEvery > 0)
            MutableEngineServices().spawnPointMover = [&](float, float, float, float, float, float) {
                return ++calls % c.refuseEvery == 0 ? int64_t(-1) : int64_t(calls);
            };
        const BootResult r = EngineHost::Boot(EmptyWorld());
        ::unsetenv("QUORVANE_BENCH_STRESS");
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_TRUE(QvTest::LogHas(c.line));
        EXPECT_FALSE(QvTest::LogHas("[WARN] [Bench] no PointMover spawner installed: nothing spawned"));
        if (c.refuseEvery == 0) {
            uint64_t rows = 0;
            void* data = nullptr;
            dodb_rows_epoch epoch{};
            if (dodb_column_get("PointMover", 10, "vel_0", 5, &data, &epoch) >= 0) rows = epoch.rows;
            EXPECT_GE(rows, 10000u);
        }
        EngineHost::Shutdown();
    }
}

TEST_F(EngineHostTest, IdleMemoryReleaseOnlyWhenBootedAndOutsideFrames) {
    int released = 0;
    MutableEngineServices().releaseUiImages = [&] {
        ++released;
        return uint64_t(4096);
    };
    MutableEngineServices().releaseUiUploadRing = [] { return uint64_t(100); };
    IdleMemoryRelease before = EngineHost::ReleaseIdleMemory();
    EXPECT_FALSE(before.released);
    EXPECT_GT(before.privateBytesBefore, 0u);
    EXPECT_EQ(before.privateBytesBefore, before.privateBytesAfter);
    EXPECT_EQ(released, 0);
    ASSERT_TRUE(EngineHost::Boot(EmptyWorld()).ok);
    ASSERT_TRUE(EngineHost::Frame(0));
    // A page the store freed is kept for reuse until the idle release gives it back.
    void* page = dodb_sys_alloc(4096);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(dodb_sys_free(page), 0);
    ASSERT_GE(dodb_sys_pooled_bytes(), 4096u);
    const IdleMemoryRelease after = EngineHost::ReleaseIdleMemory();
    EXPECT_TRUE(after.released);
    EXPECT_EQ(dodb_sys_pooled_bytes(), 0u);
    EXPECT_EQ(after.uiImageBytes, 4196u);
    EXPECT_EQ(released, 1);
    ASSERT_TRUE(EngineHost::Frame(0));  // the host still draws after the release
}

// The boot builds its families through the pipeline slots, later features through the
// same slots, and the teardown releases every pipeline.
TEST_F(EngineHostTest, BootBuildsItsFamiliesThroughThePipelineSlots) {
    namespace Psc = Graphics::PipelineStateCache;
    Psc::Detail::ResetForTesting();
    Graphics::SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
    EngineHostConfig cfg = EmptyWorld();
    cfg.laterPostPassesAfterFirstFrame = true;
    ASSERT_TRUE(EngineHost::Boot(cfg).ok);
    const uint32_t generation = Psc::Generation();
    // A swap chain that took other formats than planned rebuilds the set once more.
    EXPECT_EQ(CountPrefix("[INFO]   Pipelines for scene-output at 1x in "),
              1 + CountPrefix("[INFO] [Render] the swapchain took "));
    EXPECT_EQ(Psc::BuiltFamilies(), 0x10u);
    // The boot makes the one post pass a first frame draws; the others follow that frame.
    EXPECT_TRUE(Psc::GetPSO(Graphics::PipelineType::PostTonemapToBackbuffer));
    EXPECT_EQ(Psc::GetPSO(Graphics::PipelineType::PostPassthrough), nullptr);
    EXPECT_EQ(Psc::GetPSO(Graphics::PipelineType::PostTonemap), nullptr);
    EXPECT_EQ(Psc::LaterPostPassesState(), 1);
    ASSERT_TRUE(EngineHost::Frame(0));
    EXPECT_EQ(Psc::LaterPostPassesState(), 2) << "the drawn frame starts their job";
    Psc::FinishLaterPostPasses();
    EXPECT_TRUE(Psc::GetPSO(Graphics::PipelineType::PostPassthrough));
    EXPECT_TRUE(Psc::GetPSO(Graphics::PipelineType::PostTonemap));
    EnsurePipelineFeatures(0x40);
    EXPECT_EQ(Psc::BuiltFamilies(), 0x50u);
    EXPECT_EQ(Psc::Generation(), generation + 1);
    EXPECT_TRUE(Psc::GetPSO(Graphics::PipelineType::SmaaEdges));
    EXPECT_EQ(CountPrefix("[INFO]   Pipelines for anti-aliasing at 1x in "), 1);
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EngineHost::Shutdown();
    EXPECT_EQ(Psc::GetPSO(Graphics::PipelineType::PostPassthrough), nullptr);
    EXPECT_EQ(Psc::GetSRB(Graphics::PipelineType::SmaaEdges), nullptr);
    Graphics::SetEngineRootDirectory("");
}

TEST_F(EngineHostTest, PipelineFeaturesAddOnlyWhatIsMissing) {
    uint32_t built = 0;
    std::vector<uint32_t> requests;
    EngineServices& s = MutableEngineServices();
    s.builtPipelineFamilies = [&] { return built; };
    s.buildPipelines = [&](int32_t, uint32_t mask) { built |= mask; };
    s.ensurePipelineFamilies = [&](uint32_t mask) {
        requests.push_back(mask);
        built |= mask;
    };
    EnsurePipelineFeatures(0x40);  // before the boot pipelines began: nothing
    EXPECT_TRUE(requests.empty());
    ASSERT_TRUE(EngineHost::Boot(EmptyWorld()).ok);
    EXPECT_EQ(GetPipelineFeatureMask(), 0x10u);  // built on the device worker
    EXPECT_TRUE(QvTest::LogHas("[INFO] Building the boot pipelines on the device worker..."));
    EnsurePipelineFeatures(0x10);
    EXPECT_TRUE(requests.empty());
    EnsurePipelineFeatures(0x41 | 0x10);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], 0x41u);
    EXPECT_EQ(GetPipelineFeatureMask(), 0x51u);
}

// The swap-interval debug keys: off unless switched on, never while the frame carries
// typed text, once per press rather than every frame the key is held.
TEST_F(EngineHostTest, SwapIntervalKeysStayQuietWhileTypingAndWhenOff) {
    ASSERT_TRUE(EngineHost::Boot(EmptyWorld()).ok);
    Application& app = *EngineHost::Instance().application;
    Scene& scene = *EngineHost::Instance().scene;
    const std::string note = "[INFO] [Application] swap-interval keys need a current GL context; the Vulkan window has none -- ignored.";
    std::bitset<384> none, v;
    v.set(GLFW_KEY_V);
    auto pressV = [&](bool withText) {
        if (withText) Graphics::InputCallbacks::Char(app.window->Handle(), 'v');
        Graphics::SwapTextInputFrame();
        Graphics::UpdateHeldState(none, 0);
        Graphics::UpdateHeldState(v, 0);
        TickInputSystems(app, scene);
    };
    Detail::ResetSwapIntervalKeysNoteForTesting();  // the note is once per process
    pressV(false);  // switch off by default
    EXPECT_EQ(QvTest::LogCount(note), 0);
    Detail::SetSwapIntervalKeysEnabled(true);
    pressV(true);  // typing a "v"
    EXPECT_EQ(QvTest::LogCount(note), 0);
    pressV(false);
    EXPECT_EQ(QvTest::LogCount(note), 1);
    for (int i = 0; i < 10; ++i) {  // held: no repeated action, no per-frame errors
        Graphics::SwapTextInputFrame();
        Graphics::UpdateHeldState(v, 0);
        TickInputSystems(app, scene);
    }
    Detail::SetSwapIntervalKeysEnabled(false);
    EXPECT_EQ(QvTest::LogCount(note), 1);
    EXPECT_EQ(CountPrefix("[ERROR] [Window] GLFW error"), 0);
}

class CountingRenderer : public Systems::ISystem {
public:
    void Tick() override { ++ticks; }
    const char* GetName() const override { return "UiScreenRenderingSystem"; }
    static inline int ticks = 0;
};

TEST_F(EngineHostTest, EngineDrivenModeDrawsOnlyWhenAsked) {
    EngineHostConfig cfg = EmptyWorld();
    cfg.runMode = 1;
    ASSERT_TRUE(EngineHost::Boot(cfg).ok);
    EngineHost& host = EngineHost::Instance();
    host.scene->renderSystems.emplace_back(new CountingRenderer());
    CountingRenderer::ticks = 0;

    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));  // boot bit: drawn
    EXPECT_TRUE(host.drewThisFrame);
    // Let the window settle: its first show and resize events ask for frames too.
    ASSERT_TRUE(QvTest::SettleHostDrawing());
    const HostDrawStats settled = GetHostDrawStats();
    const int ticksSettled = CountingRenderer::ticks;
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    HostDrawStats st = GetHostDrawStats();
    EXPECT_EQ(st.framesStepped, settled.framesStepped + 30);
    EXPECT_EQ(st.framesDrawn, settled.framesDrawn);  // nothing asked, nothing drawn
    EXPECT_EQ(CountingRenderer::ticks, ticksSettled);

    RequestRedraw(Redraw::kWindow);
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EXPECT_TRUE(host.drewThisFrame);
    EXPECT_EQ(GetHostDrawStats().framesDrawn, settled.framesDrawn + 1);
    EXPECT_EQ(CountingRenderer::ticks, ticksSettled + 1);

    // A refused draw carries the window bit to the next frame, then draws once opened.
    static bool gate;
    gate = false;  // a static keeps an earlier run's value
    host.config.drawGate = [](void*) { return gate; };
    RequestRedraw(Redraw::kWindow | Redraw::kInput);
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EXPECT_FALSE(host.drewThisFrame);
    EXPECT_EQ(host.carriedRedrawBits, Redraw::kWindow);
    gate = true;
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EXPECT_TRUE(host.drewThisFrame);
    EXPECT_EQ(GetHostDrawStats().lastBits, Redraw::kWindow);
    EXPECT_EQ(host.carriedRedrawBits, 0u);
}

// A display-layer build started while nothing draws (a screenshot run's closed gate, where
// the paint system asks for it and no extraction polls it) still ends within the frames.
TEST_F(EngineHostTest, ADisplayLayerBuildEndsBehindAClosedDrawGate) {
    EngineHostConfig cfg = EmptyWorld();
    cfg.runMode = 1;
    cfg.drawGate = [](void*) { return false; };
    ASSERT_TRUE(EngineHost::Boot(cfg).ok);
    namespace Psc = Graphics::PipelineStateCache;
    EnsurePipelineFeatures(0x01);  // the screen UI's families, which the display layer needs
    ASSERT_TRUE(Psc::StartDisplayLayerBuild()) << "state " << int(Psc::DisplayLayerState());
    const auto until = std::chrono::steady_clock::now() + QvTest::kBackgroundDeadline;
    while (Psc::DisplayLayerBuildInFlight() && std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        EXPECT_FALSE(EngineHost::Instance().drewThisFrame);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(Psc::DisplayLayerBuildInFlight()) << "the build never ended";
    EXPECT_EQ(Psc::DisplayLayerState(), 2);
}

// The index of the boot timeline's milestone, or -1.
int MilestoneIndex(const char* name) {
    const EngineBootTimeline& t = BootTimeline();
    for (uint64_t i = 0; i < t.count && i < EngineBootTimeline::kMaxEntries; ++i)
        if (std::string(t.entries[i].name) == name) return int(i);
    return -1;
}

// A boot begun early makes the render device and the boot pipelines on its worker while
// the program goes on with its own work; Boot finishes it with the window's own size, the
// boot pipelines built once for the swap chain the window then gets.
TEST_F(EngineHostTest, ABegunBootMakesTheDeviceWhileTheProgramWorks) {
    ::unsetenv("QUORVANE_OFFSCREEN");
    EngineHostConfig first = EmptyWorld();
    first.windowWidth = first.windowHeight = 0;  // the program does not know its window yet
    const BootResult begun = EngineHost::BeginBoot(first);
    ASSERT_TRUE(begun.ok) << begun.message;
    EngineHost& host = EngineHost::Instance();
    EXPECT_FALSE(host.booted);
    EXPECT_TRUE(host.bootBegun);
    // The device is on its way, and nothing the program's main thread needs is held.
    EXPECT_TRUE(Graphics::DeviceTaskPending() || Graphics::RenderDevice() != nullptr);
    EXPECT_FALSE(dodb_is_ready());
    EXPECT_EQ(host.application->window, nullptr);
    EXPECT_FALSE(EngineHost::Frame(1.0 / 60.0));
    const BootResult twice = EngineHost::BeginBoot(first);
    EXPECT_FALSE(twice.ok);
    EXPECT_EQ(twice.message, "EngineHost::Boot: already booted -- Shutdown() first");

    EngineHostConfig rest = EmptyWorld();
    rest.windowWidth = 360;
    rest.windowHeight = 240;
    const BootResult booted = EngineHost::Boot(rest);
    ASSERT_TRUE(booted.ok) << booted.message;
    EXPECT_TRUE(host.booted);
    EXPECT_FALSE(host.bootBegun);
    EXPECT_TRUE(dodb_is_ready());
    ASSERT_NE(host.application->window, nullptr);
    int w = 0, h = 0;
    glfwGetWindowSize(host.application->window->Handle(), &w, &h);
    EXPECT_EQ(w, 360);
    EXPECT_EQ(h, 240);
    // The device was started before the program came back, the rest after.
    const int started = MilestoneIndex("boot scene read"), resumed = MilestoneIndex("Host::Boot resumed");
    ASSERT_GE(started, 0);
    ASSERT_GE(resumed, 0);
    EXPECT_LT(started, resumed);
    EXPECT_LT(resumed, MilestoneIndex("dodb tables"));
    EXPECT_LT(resumed, MilestoneIndex("window"));
    EXPECT_EQ(CountPrefix("[INFO] Building the boot pipelines on the device worker..."), 1);
    EXPECT_EQ(CountPrefix("[INFO]   Pipelines for scene-output at 1x in "), 1);
    EXPECT_EQ(CountPrefix("[INFO] [Render] the swapchain took "), 0);
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EXPECT_EQ(GetHostDrawStats().framesDrawn, 1u);
    EngineHost::Shutdown();
    EXPECT_FALSE(host.bootBegun);
    EXPECT_FALSE(host.booted);
    // Boot alone still does both halves.
    ASSERT_TRUE(EngineHost::Boot(EmptyWorld()).ok);
    EXPECT_LT(MilestoneIndex("boot scene read"), MilestoneIndex("dodb tables"));
    EXPECT_EQ(MilestoneIndex("Host::Boot resumed"), -1);
}

// The display layer's pipelines start at boot only for a host that asks: the others start
// them with their first display-blended canvas.
TEST_F(EngineHostTest, TheDisplayLayerStartsAtBootOnlyWhenAsked) {
    namespace Psc = Graphics::PipelineStateCache;
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        EngineHostConfig cfg = EmptyWorld();
        cfg.extraRenderSystems = {"UiScreenRendering"};  // the screen UI's families at boot
        cfg.displayLayersAtBoot = asked;
        ASSERT_TRUE(EngineHost::Boot(cfg).ok);
        EXPECT_EQ(Psc::DisplayLayerState() != 0, asked) << "state " << int(Psc::DisplayLayerState());
        // Asked, the boot's own family build starts it once the screen UI stands, before
        // the boot's pipelines are all built.
        const int started = MilestoneIndex("display layer build started");
        EXPECT_EQ(started >= 0, asked);
        if (asked) {
            EXPECT_LT(started, MilestoneIndex("pipelines"));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (Psc::DisplayLayerBuildInFlight() && std::chrono::steady_clock::now() < until)
                ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
            EXPECT_EQ(Psc::DisplayLayerState(), 2);
        }
        EngineHost::Shutdown();
        Psc::Detail::ResetForTesting();
    }
}

// The host's work inside the boot runs once, on the calling thread, with the render device
// made and before the boot waits for the pipelines; a boot without it records no such step.
TEST_F(EngineHostTest, TheHostsWorkWhilePipelinesBuildRunsOnceWithTheDevice) {
    struct Seen {
        int calls = 0;
        bool device = false, pipelines = false, caller = false;
        std::thread::id thread;
    };
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "given" : "not given");
        Seen seen;
        seen.thread = std::this_thread::get_id();
        EngineHostConfig cfg = EmptyWorld();
        cfg.extraRenderSystems = {"UiScreenRendering"};
        if (given) {
            cfg.whilePipelinesBuild = [](void* user) {
                Seen& s = *static_cast<Seen*>(user);
                ++s.calls;
                s.device = Graphics::RenderDevice() != nullptr;
                // The pipeline is read only once the device task is joined: before that the
                // device worker may still be writing it.
                s.pipelines = !Graphics::DeviceTaskPending() &&
                              Graphics::PipelineStateCache::GetPSO(Graphics::PipelineType::UiScreen) != nullptr;
                s.caller = std::this_thread::get_id() == s.thread;
            };
            cfg.whilePipelinesBuildUserData = &seen;
        }
        ASSERT_TRUE(EngineHost::BeginBoot(cfg).ok);
        ASSERT_TRUE(EngineHost::Boot(cfg).ok);
        const int step = MilestoneIndex("host work while the pipelines build");
        if (given) {
            EXPECT_EQ(seen.calls, 1);
            EXPECT_TRUE(seen.device);
            EXPECT_FALSE(seen.pipelines) << "the boot had already waited for the pipelines";
            EXPECT_TRUE(seen.caller);
            EXPECT_GT(step, MilestoneIndex("window and render device"));
            EXPECT_LT(step, MilestoneIndex("pipelines"));
        } else {
            EXPECT_EQ(step, -1);
        }
        EngineHost::Shutdown();
    }
}

// The boot hands what it recorded (the targets' first clears) and a clear of the first
// frame's back buffer to the driver before it returns, so that the driver's first touch of
// that memory runs while the host prepares its first frame; nothing of the boot's is left
// for the first frame to submit. Both swap chains: the offscreen one and the window's.
TEST_F(EngineHostTest, TheBootSubmitsTheFirstFramesTargetsBeforeItReturns) {
    for (const bool offscreen : {true, false}) {
        SCOPED_TRACE(offscreen ? "offscreen" : "window");
        if (!offscreen) ::unsetenv("QUORVANE_OFFSCREEN");
        EngineHostConfig cfg = EmptyWorld();
        cfg.extraRenderSystems = {"UiScreenRendering"};
        // Stands for a target made during the boot: its clear is recorded, not submitted.
        bool recorded = false;
        cfg.whilePipelinesBuild = [](void* user) {
            const float black[4] = {0, 0, 0, 1};
            Graphics::BeginBackBufferFrame(black);
            *static_cast<bool*>(user) = Graphics::ImmediateContext()->HasUnsubmittedCommands();
        };
        cfg.whilePipelinesBuildUserData = &recorded;
        ASSERT_TRUE(EngineHost::Boot(cfg).ok);
        Graphics::IDeviceContext* ctx = Graphics::ImmediateContext();
        ASSERT_NE(ctx, nullptr);
        EXPECT_TRUE(recorded);
        EXPECT_FALSE(ctx->HasUnsubmittedCommands()) << "the boot left its recorded work to the first frame";
        const int submitted = MilestoneIndex("first frame targets submitted");
        EXPECT_GT(submitted, MilestoneIndex("boot fonts"));
        EXPECT_LT(submitted, MilestoneIndex("Host::Boot done"));
        // Work recorded later goes out the same way, without a frame.
        const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
        Graphics::BeginBackBufferFrame(grey);
        EXPECT_TRUE(ctx->HasUnsubmittedCommands());
        EXPECT_TRUE(Graphics::SubmitFirstFrameTargets());
        EXPECT_FALSE(ctx->HasUnsubmittedCommands());
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        EngineHost::Shutdown();
        EXPECT_FALSE(Graphics::SubmitFirstFrameTargets()) << "no swap chain after the shutdown";
    }
}

// The boot draws the pipelines its first frame uses once, tiny, into scratch targets and
// submits that as soon as its pipelines stand (before the fonts and the scene, not at its
// end) and before any frame began; the display layer's members follow once their groups
// are built (in the boot's later steps or the frames after it, here frames that draw
// nothing, as the browser's hidden ones), each listed draw exactly once.
TEST_F(EngineHostTest, TheFirstFramesDrawVariantsAreWarmedBeforeItIsDrawn) {
    namespace Psc = Graphics::PipelineStateCache;
    EngineHostConfig cfg = EmptyWorld();
    cfg.extraRenderSystems = {"UiScreenRendering"};
    cfg.displayLayersAtBoot = true;
    bool draws = false;
    cfg.drawGate = [](void* user) { return *static_cast<bool*>(user); };
    cfg.drawGateUserData = &draws;
    ASSERT_TRUE(EngineHost::Boot(cfg).ok);
    Graphics::IDeviceContext* ctx = Graphics::ImmediateContext();
    ASSERT_NE(ctx, nullptr);
    const int warmed = MilestoneIndex("variants warmed with the boot pipelines");
    ASSERT_GE(warmed, 0) << "the boot warmed nothing once its pipelines stood";
    EXPECT_GT(warmed, MilestoneIndex("pipelines"));
    EXPECT_LT(warmed, MilestoneIndex("boot fonts")) << "the warm-up waited for the boot's later steps";
    EXPECT_LT(warmed, MilestoneIndex("Host::Boot done"));
    EXPECT_GE(Graphics::WarmedDrawCount(), 1u);
    EXPECT_EQ(Graphics::FirstWarmupFrame(), int64_t(Graphics::BackBufferFrameCounter())) << "a frame began first";
    EXPECT_FALSE(ctx->HasUnsubmittedCommands()) << "the warm-up was left to the first frame to submit";

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Psc::DisplayLayerBuildInFlight() && std::chrono::steady_clock::now() < until)
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    ASSERT_EQ(Psc::DisplayLayerState(), 2);
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    const uint32_t w = Graphics::CurrentSwapChain()->GetDesc().Width, h = Graphics::CurrentSwapChain()->GetDesc().Height;
    size_t listed = 1;  // the post pass into the back buffer
    for (uint32_t g = 0; g < Psc::kDisplayLayerGroups; ++g) {
        std::vector<Graphics::WarmDraw> group;
        Psc::DisplayLayerWarmDraws(g, w, h, group);
        listed += group.size();
    }
    EXPECT_GT(listed, 1u);
    EXPECT_EQ(Graphics::WarmedDrawCount(), listed);
    // Asked again once every group is built (a group may finish between the boot's warm-up
    // and any earlier ask), nothing already recorded is recorded again.
    ASSERT_LT(FirstFramePresentedMs(), 0.0) << "a frame was presented, so nothing would be warmed";
    EXPECT_EQ(Psc::WarmFirstFrameVariants(), 0u) << "the same draws were recorded twice";
    EXPECT_EQ(Graphics::WarmedDrawCount(), listed);
    EXPECT_FALSE(ctx->HasUnsubmittedCommands());
    draws = true;
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EXPECT_TRUE(EngineHost::Instance().drewThisFrame);
    EngineHost::Shutdown();
    EXPECT_EQ(Graphics::WarmedDrawCount(), 0u);
    EXPECT_EQ(Graphics::FirstWarmupFrame(), -1);
}

// The first drawn frame stamps its parts in the boot timeline, in the order they run,
// from where that frame began (not an earlier frame that drew nothing) to its present;
// a later frame adds none. The window's swap chain also stamps its submit and hand-over.
TEST_F(EngineHostTest, TheFirstDrawnFrameStampsItsPartsInOrder) {
    for (const bool offscreen : {true, false}) {
        SCOPED_TRACE(offscreen ? "offscreen" : "window");
        if (!offscreen) ::unsetenv("QUORVANE_OFFSCREEN");
        EngineHostConfig cfg = EmptyWorld();
        cfg.extraRenderSystems = {"UiScreenRendering"};
        bool draws = false;
        cfg.drawGate = [](void* user) { return *static_cast<bool*>(user); };
        cfg.drawGateUserData = &draws;
        ASSERT_TRUE(EngineHost::Boot(cfg).ok);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        ASSERT_FALSE(EngineHost::Instance().drewThisFrame);
        EXPECT_EQ(MilestoneIndex("first drawn frame begun"), -1) << "a frame that drew nothing stamped it";
        EXPECT_EQ(MilestoneIndex("first frame's scene recorded"), -1);
        const double undrawnEndMs = BootTimelineNowMs();
        draws = true;
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        ASSERT_TRUE(EngineHost::Instance().drewThisFrame);
        ASSERT_GE(FirstFramePresentedMs(), 0.0);
        std::vector<const char*> parts = {"Host::Boot done", "first drawn frame begun", "first drawn frame updated",
                                          "first frame's scene recorded", "first frame's post chain recorded",
                                          "first frame presenting"};
        if (!offscreen) {
            parts.push_back("first frame submitted");
            parts.push_back("first frame handed to the window system");
        }
        const EngineBootTimeline& t = BootTimeline();
        int previous = -1;
        for (const char* part : parts) {
            SCOPED_TRACE(part);
            const int at = MilestoneIndex(part);
            ASSERT_GT(at, previous);
            EXPECT_LE(t.entries[at].ms, t.firstFrameMs);
            previous = at;
        }
        EXPECT_EQ(previous, int(t.count) - 1) << "something was stamped after the present began";
        EXPECT_GE(t.entries[MilestoneIndex("first drawn frame begun")].ms, undrawnEndMs)
            << "the drawn frame's start came from a frame before it";
        if (offscreen) {
            EXPECT_EQ(MilestoneIndex("first frame submitted"), -1);
        }
        const uint64_t count = t.count;
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        ASSERT_TRUE(EngineHost::Instance().drewThisFrame);
        EXPECT_EQ(t.count, count) << "a frame after the first present stamped the timeline";
        EngineHost::Shutdown();
    }
}

// A draw is recorded once per pipeline, sampled shape and constants: the format and whether
// each side is a power of two, not the side's length, and the bytes a constant buffer holds
// (the driver folds values its shader branches on into the variant); a pipeline that is
// not built records nothing.
TEST_F(EngineHostTest, ADrawVariantIsWarmedOncePerPipelineAndSampledShape) {
    EngineHostConfig cfg = EmptyWorld();
    cfg.extraRenderSystems = {"UiScreenRendering"};
    ASSERT_TRUE(EngineHost::Boot(cfg).ok);
    Graphics::IDeviceContext* ctx = Graphics::ImmediateContext();
    ASSERT_NE(ctx, nullptr);
    using Graphics::PipelineType;
    using Graphics::WarmTextureShape;
    struct Case {
        const char* what;
        PipelineType type;
        Graphics::TEXTURE_FORMAT format;
        uint32_t width, height;
        std::vector<uint8_t> constants;  // the screen pass's constant buffer, none when empty
        uint32_t recorded;
    };
    const Case cases[] = {
        {"a new shape", PipelineType::UiScreen, Graphics::TEX_FORMAT_RGBA8_UNORM, 16, 16, {}, 1},
        {"the same again", PipelineType::UiScreen, Graphics::TEX_FORMAT_RGBA8_UNORM, 16, 16, {}, 0},
        {"longer sides, still powers of two", PipelineType::UiScreen, Graphics::TEX_FORMAT_RGBA8_UNORM, 64, 32, {}, 0},
        {"sides without a power of two", PipelineType::UiScreen, Graphics::TEX_FORMAT_RGBA8_UNORM, 14, 18, {}, 1},
        {"only the height without", PipelineType::UiScreen, Graphics::TEX_FORMAT_RGBA8_UNORM, 16, 18, {}, 1},
        {"another format", PipelineType::UiScreen, Graphics::TEX_FORMAT_RGBA8_UNORM_SRGB, 16, 16, {}, 1},
        {"a shape drawn before, with constants", PipelineType::UiScreen, Graphics::TEX_FORMAT_RGBA8_UNORM, 16, 16,
         {1, 0, 0, 0}, 1},
        {"the same constants again", PipelineType::UiScreen, Graphics::TEX_FORMAT_RGBA8_UNORM, 16, 16, {1, 0, 0, 0}, 0},
        {"other constants", PipelineType::UiScreen, Graphics::TEX_FORMAT_RGBA8_UNORM, 16, 16, {2, 0, 0, 0}, 1},
        {"a pipeline never built here", PipelineType::UiScreenBindless, Graphics::TEX_FORMAT_RGBA8_UNORM, 16, 16, {}, 0},
    };
    uint32_t total = Graphics::WarmedDrawCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Graphics::WarmDraw> draw{{c.type, {{"texSampler", WarmTextureShape(c.format, c.width, c.height)}}}};
        if (!c.constants.empty()) draw[0].constants.push_back({"UiScreen", c.constants});
        EXPECT_EQ(Graphics::WarmDrawVariants(draw), c.recorded);
        total += c.recorded;
        EXPECT_EQ(Graphics::WarmedDrawCount(), total);
        EXPECT_FALSE(ctx->HasUnsubmittedCommands());
    }
    // The frame after them draws as before.
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EXPECT_TRUE(EngineHost::Instance().drewThisFrame);
}

// A drawn frame swaps the queued textures' staged images in before anything else.
TEST_F(EngineHostTest, ADrawnFrameSwapsQueuedTexturesIn) {
    EngineHostConfig cfg = EmptyWorld();
    cfg.runMode = 1;
    ASSERT_TRUE(EngineHost::Boot(cfg).ok);
    EngineHost& host = EngineHost::Instance();
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    {
        Graphics::Texture t, staged;
        const std::vector<uint8_t> texels(16, 7);
        ASSERT_TRUE(t.CreateR8(4, 4, texels.data()));
        ASSERT_TRUE(staged.CreateR8(4, 4, texels.data()));
        t.SetPendingTexture(staged.texture);
        t.SetPendingView(staged.view);
        Graphics::TextureSwapQueue::Queue(&t);
        RequestRedraw(Redraw::kWindow);
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        EXPECT_TRUE(host.drewThisFrame);
        EXPECT_EQ(t.texture, staged.texture);
        EXPECT_EQ(t.pendingTexture, nullptr);
        EXPECT_EQ(Graphics::TextureSwapQueue::Count(), 0u);
    }
}

// The loop sleeps in the window system's wait; a request from another thread ends the
// wait through the wake hook, and a timed request is due at its deadline.
TEST_F(EngineHostTest, WakeHookEndsTheWaitAndTimedRedrawFallsDue) {
    EngineHostConfig cfg = EmptyWorld();
    cfg.runMode = 1;
    ASSERT_TRUE(EngineHost::Boot(cfg).ok);
    for (int i = 0; i < 5; ++i) EngineHost::Frame(1.0 / 60.0);
    TakeRedrawBits(SteadyNowNs());  // start idle

    const auto t0 = std::chrono::steady_clock::now();
    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RequestRedraw(Redraw::kBackgroundDone);
    });
    glfwWaitEventsTimeout(10.0);
    other.join();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(waited, 5.0);
    EXPECT_EQ(PendingRedrawBits() & Redraw::kBackgroundDone, Redraw::kBackgroundDone);
    EngineHost::Frame(1.0 / 60.0);

    const auto t1 = std::chrono::steady_clock::now();
    RequestRedrawAfter(0.2);
    uint32_t bits = 0;
    while (std::chrono::steady_clock::now() - t1 < std::chrono::seconds(5)) {
        const double left = SecondsUntilRedrawDeadline();
        if (left > 0) glfwWaitEventsTimeout(left);
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        bits = GetHostDrawStats().lastBits;
        if (bits & Redraw::kTimedDue) break;
        if (RedrawDeadline() == INT64_MAX) RequestRedrawAfter(0.2 - std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count());
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    EXPECT_TRUE(bits & Redraw::kTimedDue);
    EXPECT_GE(elapsed, 0.195);
    EXPECT_LT(elapsed, 2.0);
}

TEST_F(EngineHostTest, ScreenshotOnSixtyFirstDrawnFrameEndsTheRun) {
    ::setenv("QUORVANE_SCREENSHOT", "shot.png", 1);
    Detail::ResetFrameRenderingForTesting();
    EngineHostConfig cfg = EmptyWorld();
    static int gateCalls = 0;
    gateCalls = 0;
    cfg.drawGate = [](void*) { return (++gateCalls % 2) == 0; };  // every other frame refused
    ASSERT_TRUE(EngineHost::Boot(cfg).ok);
    int steps = 0;
    while (EngineHost::Frame(1.0 / 60.0)) {
        ++steps;
        ASSERT_LT(steps, 400);
    }
    ++steps;
    EXPECT_EQ(GetHostDrawStats().framesDrawn, 61u);
    EXPECT_EQ(steps, 122);
    EXPECT_FALSE(HasScreenshotRequest());
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load("shot.png", &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    size_t off = 0;
    for (int i = 0; i < w * h; ++i)
        if (px[i * 4] != 0 || px[i * 4 + 1] != 0 || px[i * 4 + 2] != 0 || px[i * 4 + 3] != 255) ++off;
    stbi_image_free(px);
    EXPECT_EQ(off, 0u);
}

namespace QuadDraw {
using namespace Oskeldar::Quorvane::Graphics;

// A render system that draws a magenta quad over the middle half of the back buffer,
// with a pipeline built on its first tick for the swap chain's format.
class QuadSystem final : public Systems::ISystem {
public:
    void Tick() override {
        IRenderDevice* device = Graphics::RenderDevice();
        IDeviceContext* context = Graphics::ImmediateContext();
        ISwapChain* swapChain = Graphics::CurrentSwapChain();
        if (!device || !context || !swapChain) return;
        if (!pso_) {
            static const char* kSource =
                "float4 VSMain(uint id : SV_VertexID) : SV_POSITION {\n"
                "  const float2 c[6] = { float2(-0.5, -0.5), float2(0.5, -0.5), float2(0.5, 0.5),\n"
                "                        float2(-0.5, -0.5), float2(0.5, 0.5), float2(-0.5, 0.5) };\n"
                "  return float4(c[id], 0, 1);\n"
                "}\n"
                "float4 PSMain() : SV_TARGET { return float4(1, 0, 1, 1); }\n";
            RefCntAutoPtr<IShader> vs, ps;
            for (auto [type, entry, out] : {std::tuple{SHADER_TYPE_VERTEX, "VSMain", &vs},
                                            std::tuple{SHADER_TYPE_PIXEL, "PSMain", &ps}}) {
                ShaderCreateInfo ci;
                ci.Desc.Name = entry;
                ci.Desc.ShaderType = type;
                ci.EntryPoint = entry;
                ci.Source = kSource;
                ci.SourceLanguage = SHADER_SOURCE_LANGUAGE_HLSL;
                device->CreateShader(ci, out);
            }
            if (!vs || !ps) return;
            GraphicsPipelineStateCreateInfo ci;
            ci.PSODesc.Name = "Quad";
            ci.GraphicsPipeline.NumRenderTargets = 1;
            ci.GraphicsPipeline.RTVFormats[0] = swapChain->GetDesc().ColorBufferFormat;
            ci.GraphicsPipeline.DSVFormat = swapChain->GetDesc().DepthBufferFormat;
            ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
            ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
            ci.pVS = vs;
            ci.pPS = ps;
            device->CreateGraphicsPipelineState(ci, &pso_);
            if (!pso_) return;
            pso_->CreateShaderResourceBinding(&srb_, true);
        }
        context->SetPipelineState(pso_);
        context->CommitShaderResources(srb_, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        DrawAttribs da;
        da.NumVertices = 6;
        context->Draw(da);
        ++draws;
    }
    const char* GetName() const override { return "QuadSystem"; }
    int draws = 0;

private:
    RefCntAutoPtr<IPipelineState> pso_;
    RefCntAutoPtr<IShaderResourceBinding> srb_;
};
}  // namespace QuadDraw
using QuadDraw::QuadSystem;

// Booted from a folder outside the source tree, the host points the graphics layer at
// the program's folder, where the build put the core shaders: a pipeline family loads.
TEST_F(EngineHostTest, ShadersLoadFromTheProgramsFolder) {
    ASSERT_TRUE(EngineHost::Boot(EmptyWorld()).ok);
    EXPECT_EQ(EngineHost::Instance().engineRoot, ProgramDirectory());
    EXPECT_EQ(Graphics::ResolveEnginePath("CoreShaders/HLSL/FullScreenColour.hlsl"),
              ProgramDirectory() + "/CoreShaders/HLSL/FullScreenColour.hlsl");
    Graphics::PipelineRefs refs = Graphics::ShaderLoader::LoadVertexPixel("Fill", "CoreShaders/HLSL/FullScreenColour.hlsl", {}, false);
    EXPECT_TRUE(refs.vs && refs.ps);
    EXPECT_FALSE(QvTest::LogHas("[ERROR] Failed to read shader file: CoreShaders/HLSL/FullScreenColour.hlsl"));
    EngineHost::Shutdown();
    EXPECT_EQ(Graphics::ResolveEnginePath("CoreShaders/HLSL/FullScreenColour.hlsl"), "CoreShaders/HLSL/FullScreenColour.hlsl");
}

// A subsystem slot still empty when the host uses it says so, once per boot and name;
// an installed slot says nothing.
TEST_F(EngineHostTest, EmptySlotsSayTheirNameOnce) {
    const char* const lines[] = {"[INFO] [Host] no scene renderer installed: skipped",
                                 "[INFO] [Host] no font system installed: skipped",
                                 "[INFO] [Host] no audio system installed: skipped"};
    ASSERT_TRUE(EngineHost::Boot(EmptyWorld()).ok);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    for (const char* line : lines) EXPECT_EQ(QvTest::LogCount(line), 1) << line;
    EngineHost::Shutdown();

    int steps = 0, fonts = 0;
    MutableEngineServices().sceneRenderingFrameStep = [&] { ++steps; };
    MutableEngineServices().bootFonts = [&] { ++fonts; };
    ASSERT_TRUE(EngineHost::Boot(EmptyWorld()).ok);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(fonts, 1);
    EXPECT_EQ(QvTest::LogCount(lines[0]), 1);  // from the first boot only
    EXPECT_EQ(QvTest::LogCount(lines[1]), 1);
    EXPECT_EQ(QvTest::LogCount(lines[2]), 2);  // still empty: reported again for this boot
    EXPECT_STREQ(Services().sceneRenderingFrameStep.What(), "scene renderer");
}

// The host installs the window-event pump for long builds and the GPU profiler times the
// frame's passes: GPU zones appear in the frame records.
TEST_F(EngineHostTest, BlockingWorkPumpAndGpuZonesAreInstalled) {
    EXPECT_EQ(Graphics::BlockingWorkPump(), nullptr);
    ASSERT_TRUE(EngineHost::Boot(EmptyWorld()).ok);
    EXPECT_EQ(Graphics::BlockingWorkPump(), &Graphics::PumpEventsDuringBlockingWork);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    const uint64_t frames = Profiler::FrameCount();
    ASSERT_GE(frames, 30u);
    int gpuZones = 0;
    for (uint64_t f = frames - 30; f < frames; ++f) {
        ProfilerFrameRecord record;
        if (!Profiler::CopyFrameRecord(f, record)) continue;
        const ProfilerThreadRecord* gpu = record.FindThread("GPU");
        if (!gpu) continue;
        for (size_t i = 0; i < gpu->zone.size(); ++i) {
            ZoneInfo info;
            ASSERT_TRUE(Profiler::GetZoneInfo(gpu->zone[i], info));
            EXPECT_EQ(info.name, "Scene passes");
            EXPECT_TRUE(gpu->flags[i] & Profiler::kGpuZoneFlag);
            EXPECT_GE(gpu->end[i], gpu->start[i]);
            ++gpuZones;
        }
    }
    EXPECT_GE(gpuZones, 10);  // a zone the GPU finishes late may be dropped as stale
    EngineHost::Shutdown();
    EXPECT_EQ(Graphics::BlockingWorkPump(), nullptr);
}

// The screenshot holds what was drawn: the quad in its colour, the clear colour around it.
TEST_F(EngineHostTest, ScreenshotHoldsTheDrawnQuad) {
    ::setenv("QUORVANE_SCREENSHOT", "quad.png", 1);
    Detail::ResetFrameRenderingForTesting();
    ASSERT_TRUE(EngineHost::Boot(EmptyWorld()).ok);
    auto quad = std::make_unique<QuadSystem>();
    QuadSystem* system = quad.get();
    EngineHost::Instance().scene->renderSystems.push_back(std::move(quad));
    int steps = 0;
    while (EngineHost::Frame(1.0 / 60.0)) ASSERT_LT(++steps, 400);
    EXPECT_EQ(system->draws, 61);
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load("quad.png", &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 200);
    size_t inside = 0, outside = 0, wrongInside = 0, wrongOutside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = px + (size_t(y) * w + x) * 4;
            // Two pixels of margin around the quad's edges (x 80..240, y 50..150).
            const bool in = x >= 82 && x < 238 && y >= 52 && y < 148;
            const bool out = x < 78 || x >= 242 || y < 48 || y >= 152;
            if (in) {
                ++inside;
                if (p[0] != 255 || p[1] != 0 || p[2] != 255 || p[3] != 255) ++wrongInside;
            } else if (out) {
                ++outside;
                if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 255) ++wrongOutside;
            }
        }
    stbi_image_free(px);
    EXPECT_GT(inside, 10000u);
    EXPECT_GT(outside, 10000u);
    EXPECT_EQ(wrongInside, 0u);
    EXPECT_EQ(wrongOutside, 0u);
}

// A render system that begins a stand-in display-layer build on one of its draws and
// notes, per draw, whether that frame was drawn while the build was in flight.
bool g_fakeBuildInFlight = false;
int g_fakeBuildJoins = 0;

class BuildStartingSystem final : public Systems::ISystem {
public:
    explicit BuildStartingSystem(int startAt) : startAt_(startAt) {}
    void Tick() override {
        ++draws;
        if (draws == startAt_) g_fakeBuildInFlight = true;
        lastDrawnDuringBuild = g_fakeBuildInFlight;
    }
    const char* GetName() const override { return "BuildStartingSystem"; }
    int draws = 0;
    bool lastDrawnDuringBuild = false;

private:
    int startAt_;
};

// The picture is the 61st drawn frame however long the display-layer build takes (a build
// that outlasted the countdown once held the capture for as many frames as it ran, and a
// run's frame budget with it); the captured frame is never drawn while the build runs.
// Only a build begun in the capture frame itself moves the capture one frame on.
TEST_F(EngineHostTest, TheScreenshotWaitsForTheDisplayLayerBuildNotForFrames) {
    struct Case {
        const char* what;
        int startAt;  // the draw that begins the build; 0: none
        int draws;
        int joins;
    } cases[] = {
        {"no build", 0, 61, 0},
        {"a build from the first frame, still running at the countdown's end", 1, 61, 1},
        {"a build begun in the last counted frame", 60, 61, 1},
        {"a build begun in the capture frame", 61, 62, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("QUORVANE_SCREENSHOT", "held.png", 1);
        Detail::ResetFrameRenderingForTesting();
        std::filesystem::remove("held.png");
        g_fakeBuildInFlight = false;
        g_fakeBuildJoins = 0;
        // The boot fills only the slots left empty, so the stand-in stays.
        MutableEngineServices().displayLayerBuildInFlight = [] { return g_fakeBuildInFlight; };
        MutableEngineServices().finishDisplayLayerBuild = [] {
            ++g_fakeBuildJoins;
            g_fakeBuildInFlight = false;
        };
        ASSERT_TRUE(EngineHost::Boot(EmptyWorld()).ok);
        auto system = std::make_unique<BuildStartingSystem>(c.startAt);
        BuildStartingSystem* watch = system.get();
        EngineHost::Instance().scene->renderSystems.push_back(std::move(system));
        int steps = 0;
        while (EngineHost::Frame(1.0 / 60.0) && ++steps < 1000) {
        }
        EXPECT_EQ(watch->draws, c.draws);
        EXPECT_EQ(g_fakeBuildJoins, c.joins);
        EXPECT_FALSE(watch->lastDrawnDuringBuild);
        EXPECT_TRUE(std::filesystem::is_regular_file("held.png"));
        EngineHost::Shutdown();
    }
}

TEST_F(EngineHostTest, EmptyScreenshotVariableStillCountsDown) {
    ::setenv("QUORVANE_SCREENSHOT", "", 1);
    Detail::ResetFrameRenderingForTesting();
    EXPECT_TRUE(HasScreenshotRequest());
    EXPECT_EQ(Detail::ScreenshotCountdown(), 60);
}

using EngineHostDeathTest = EngineHostTest;

// A boot without a window system or a Vulkan driver says why and returns the failure to
// its program, which ends the run itself (here with code 3 and the message).
TEST_F(EngineHostDeathTest, AFailedWindowOrDeviceIsReturnedToTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto boot = [] {
        const BootResult r = EngineHost::Boot(EmptyWorld());
        std::fprintf(stderr, "returned ok=%d: %s\n", int(r.ok), r.message.c_str());
        std::fflush(stderr);
        std::_Exit(r.ok ? 0 : 3);
    };
    EXPECT_EXIT(
        {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            boot();
        },
        ::testing::ExitedWithCode(3),
        "\\[ERROR\\] \\[Application\\] no window could be created -- aborting init\\.(.|\n)*"
        "returned ok=0: no window could be created \\(is DISPLAY set to a running X server\\?\\)");
    EXPECT_EXIT(
        {
            Graphics::Vk::SetLoaderLibraryNameForTesting("libvulkan-not-installed.so.1");
            boot();
        },
        ::testing::ExitedWithCode(3),
        "\\[ERROR\\] \\[Application\\] Vulkan render device unavailable -- aborting init \\(is another Quorvane "
        "instance already running, or did the GPU driver fail\\?\\)\\.(.|\n)*"
        "returned ok=0: no Vulkan render device could be created");
}

// A program that returns from main (or calls exit) after a boot without Shutdown: the
// child below boots, draws and exits with 7 while the host still runs; its statics are
// destroyed with the engine up. The exit status must be the program's own, not a crash.
TEST_F(EngineHostTest, ExitWithoutShutdownKeepsTheExitStatus) {
    if (std::getenv("QV_TEST_EXIT_BOOTED")) {
        if (!EngineHost::Boot(EmptyWorld()).ok) std::_Exit(3);
        for (int i = 0; i < 3; ++i)
            if (!EngineHost::Frame(1.0 / 60.0)) std::_Exit(4);
        std::exit(7);
    }
    // What Shutdown would free is still held at that exit by design: the child alone runs
    // without the leak check.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
    for (const char* present : {"1", ""}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("QV_TEST_EXIT_BOOTED", "1", 1);
            ::setenv("ASAN_OPTIONS", noLeakCheck.c_str(), 1);
            if (*present) ::setenv("QUORVANE_OFFSCREEN", "1", 1);
            else ::unsetenv("QUORVANE_OFFSCREEN");
            ::execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=EngineHostTest.ExitWithoutShutdownKeepsTheExitStatus",
                    static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << (*present ? "offscreen" : "window") << ": ended by signal "
                                       << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 7) << (*present ? "offscreen" : "window");
        }
    }
}

}  // namespace
