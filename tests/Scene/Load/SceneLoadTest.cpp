// Scene::Load into DoDB started in process with the engine's own manifest: the per-scene
// resets in their order, the entity loop's steps and its reports, tile maps, the LOD and
// shadow-mesh blocks, UI items, and the system lists the loader builds around the update
// and render blocks, with recording systems in the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Assets/Sidecar.h"
#include "Audio/AudioClip.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioTables.h"
#include "Audio/OneShotPool.h"
#include "Audio/VoiceBudget.h"
#include "Host/FrameClock.h"
#include "Ecs/EntityIds.h"
#include "Ecs/Hierarchy.h"
#include "Ecs/EntityRegistry.h"
#include "Csg/CsgBrush.h"
#include "Csg/CsgDeferredAttach.h"
#include "Scene/SceneRows/LodChains.h"
#include "Scene/SceneRows/TilemapCell.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Csg/CsgSystems.h"
#include "Engine/Scene.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Scene/LineServices.h"
#include "Scene/Load/EntityLines.h"
#include "Scene/Load/SceneAudioRows.h"
#include "Scene/Load/SceneParticleRows.h"
#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Scene/Load/SceneLoadSteps.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Layout/DeferredItems.h"
#include "Ui/TextStore/UiTextStore.h"
#include "Support/AllocationCounter.h"
#include "Support/DamagedScenes.h"
#include "Support/EngineTestSupport.h"
#include "Ecs/Systems/SystemRegistry.h"
#include "Systems/Motion/OrbitalMotionConfig.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/SkySettings.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/WhiteTexture.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include <set>
#include "graphics/SkyPass.h"

using namespace Oskeldar::Quorvane;

namespace {

// One list for the whole process, because probes write to it from their destructors and so may
// outlive a local that a test could offer. SetUp empties it before each test; tests that look at
// one phase clear it again after the load.
std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
}

// A system that records its start, teardown notice and destruction under its name.
template <const char* Name, bool Ui = false> class Probe final : public Systems::ISystem {
public:
    void Tick() override {}
    // Start, teardown and destruction are recorded and ticks are not, so a test can compare the
    // whole list exactly even after systems have run.
    void Start() override { Events().push_back(std::string(Name) + ":start"); }
    void OnSceneTeardown() override { Events().push_back(std::string(Name) + ":teardown"); }
    const char* GetName() const override { return Name; }
    bool IsUiSystem() const override { return Ui; }
    ~Probe() override { Events().push_back(std::string(Name) + ":gone"); }
};

// These arrays are template arguments of Probe, which needs objects of static storage and makes
// each name a type of its own. The Ui names are spelled as the loader looks them up, since
// UiLayout in an update list is what brings the other two.
constexpr char kA[] = "TProbeA", kB[] = "TProbeB", kInput[] = "TProbeInput", kRender[] = "TProbeRender",
               kLayout[] = "UiLayout", kUiInput[] = "UiInput", kUiShortcut[] = "UiShortcut";

// SetUp calls this before each test, and TearDown leaves the registrations in place. The probes
// are registered ahead of Scene::Load, so for a name the loader registers too it is the probe that
// is created.
void RegisterProbes() {
    using Systems::SystemRegistry;
    SystemRegistry::Register(kA, Systems::kPhaseUpdate, Systems::MakeSystemFactory<Probe<kA>>());
    SystemRegistry::Register(kB, Systems::kPhaseUpdate, Systems::MakeSystemFactory<Probe<kB>>());
    SystemRegistry::Register(kInput, Systems::kPhaseInput, Systems::MakeSystemFactory<Probe<kInput, true>>());
    SystemRegistry::Register(kRender, Systems::kPhaseRender, Systems::MakeSystemFactory<Probe<kRender>>());
    // The UI names in least form: the UI systems that own them are not in this program.
    SystemRegistry::Register(kLayout, Systems::kPhaseUpdate, Systems::MakeSystemFactory<Probe<kLayout, true>>());
    SystemRegistry::Register(kUiInput, Systems::kPhaseUpdate, Systems::MakeSystemFactory<Probe<kUiInput, true>>());
    // UiShortcut keeps the default Ui = false, so it joins the update list but not the scene's
    // uiSystems; the UiLayout test counts on that difference.
    SystemRegistry::Register(kUiShortcut, Systems::kPhaseUpdate, Systems::MakeSystemFactory<Probe<kUiShortcut>>());
    Csg::RegisterCsgSystems();
}

// GetName gives what the system calls itself, which need not be the name in the scene file: the
// line -MoveByVelocity appears here as MoveByVelocitySystem, whereas a probe uses one name for
// both.
std::vector<std::string> Names(const Systems::SystemList& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.emplace_back(s->GetName());
    return out;
}

void WriteScene(const std::string& path, const std::string& text) { QvTest::WriteWhole(path, text); }

// Log lines written since the mark, "[LEVEL] message".
class LogMark {
public:
    LogMark() : at_(QvTest::LogMessages().size()) {}
    std::vector<std::string> Lines() const {
        std::vector<std::string> all = QvTest::LogMessages();
        // The mark is an index into the log, clamped to its present size, so a log cut short after
        // the mark gives no lines instead of an invalid range.
        return std::vector<std::string>(all.begin() + std::ptrdiff_t(std::min(at_, all.size())), all.end());
    }
    // Compares whole lines, level included. Tests that know only part of a message, or must show
    // that a text is absent, search Lines() instead.
    int Count(const std::string& line) const {
        const auto l = Lines();
        return int(std::count(l.begin(), l.end(), line));
    }

private:
    size_t at_;
};

// The services, LOD chains, mesh ids and events are process-wide, so the fixture saves or resets
// them round each test. The 2D physics slots, the sky settings and the audio engine are not
// covered here: a test that changes those has to see to them itself.
class SceneLoad : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        RegisterProbes();
        Events().clear();
        savedServices_ = InstalledEntityServices();
        savedMeshes_ = InstalledSceneMeshServices();
        // A fixed handle, so the camera test can recognise it as 0x77 in the Camera2D row.
        InstalledEntityServices().createFrameBuffer = [](uint32_t, uint32_t) { return uint64_t(0x77); };
        LodChains::Detail::ResetForTesting();
    }
    void TearDown() override {
        // The scene goes before the services are restored, so its systems are destroyed in the
        // surroundings they were created in.
        scene_.reset();
        // The last load's primitive meshes, which the next load would have taken.
        (void)Assets::AssetsRepository::ReleaseUncataloguedRuntimeAssets();
        // The identifier tests clear the callback themselves; this covers a test that ended early,
        // since a Grant left installed with its budget spent would refuse later tests their entity
        // ids.
        ClearEntityIdGrantCallback();
        InstalledEntityServices() = savedServices_;
        InstalledSceneMeshServices() = savedMeshes_;
        LodChains::Detail::ResetForTesting();
        Rendering::MeshRegistry::Reset();
        SceneRows::TearDown();
    }
    // The new scene is built first and then the assignment destroys the previous one, so a
    // reference from an earlier Fresh() is dead after this call and the old probes record their
    // :gone events here.
    Scene& Fresh() {
        scene_ = std::make_unique<Scene>();
        return *scene_;
    }
    std::unique_ptr<Scene> scene_;
    EntityServices savedServices_;
    SceneMeshServices savedMeshes_;
};

TEST_F(SceneLoad, AMissingFileResetsEverythingInOrderAndCreatesNothing) {
    std::vector<std::string> ran;
    std::vector<std::function<void()>> saved;
    // Each reset is swapped for a recorder of its name, including entries whose run is empty, so
    // the order of the full list is seen without running one real reset. The name is copied into
    // the lambda, while ran is held by reference, which is why the saved functions must be back
    // before the test ends.
    for (SceneResetEntry& e : SceneResetList()) {
        saved.push_back(e.run);
        e.run = [&ran, name = std::string(e.name)] { ran.push_back(name); };
    }
    const LogMark mark;
    Scene& scene = Fresh();
    ::testing::internal::CaptureStderr();
    Scene::Load(scene, "no-such.qvscene");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The failure to open goes to stderr, so that stream is captured round the load alone and
    // searched here.
    EXPECT_NE(err.find("Failed to open file: no-such.qvscene"), std::string::npos) << err;
    size_t i = 0;
    // The real resets go back before the first ASSERT, which could return from the test and leave
    // recorders with a dangling reference in the process-wide list.
    for (SceneResetEntry& e : SceneResetList()) e.run = saved[i++];
    std::vector<std::string> want;
    for (const SceneResetEntry& e : SceneResetList()) want.emplace_back(e.name);
    // The expected order is read from the list itself, so a new reset in the middle needs no
    // change here; only the first and last entries are fixed by name below.
    EXPECT_EQ(ran, want);
    ASSERT_GE(want.size(), 30u);
    EXPECT_EQ(want.front(), "GPU instance buffers");
    EXPECT_EQ(want.back(), "2D joint queue");
    // A load that could not open its file still runs to the end: it logs completion, keeps the
    // path in sourcePath and leaves loading false with empty system lists.
    EXPECT_EQ(mark.Count("[INFO] Scene::Load complete: no-such.qvscene"), 1);
    EXPECT_TRUE(scene.updateSystems.empty());
    EXPECT_TRUE(scene.inputSystems.empty());
    EXPECT_TRUE(scene.renderSystems.empty());
    EXPECT_EQ(scene.sourcePath, "no-such.qvscene");
    EXPECT_EQ(scene.sceneUpdateCount, 0u);
    EXPECT_FALSE(scene.loading);
    EXPECT_EQ(EntityRegistry::Instance().Snapshot().size(), 0u);
}

TEST_F(SceneLoad, EverySceneStartsTheDayNightClockAndSkyAfresh) {
    Graphics::SkyDayNightSettingsRecord& s = Graphics::SkyDayNightSettings();
    // Each value is set away from its default first, since a reset that did nothing would pass in
    // a fresh process. The scene file has no sky line, so the defaults can come only from the
    // load's own resets.
    s.timeOfDay = 0.9f;
    s.dayOfYear = 40;
    s.moonPhase = 0.7f;
    s.scrollX = 3.0f;
    SkyDayNightConfig::Current().lightIntensity = 0.5f;
    SkyDayNightConfig::Current().sunDirection[1] = -1.0f;
    WriteScene("sky.qvscene", "update:\n  -TProbeA\n");
    const LogMark mark;
    Scene::Load(Fresh(), "sky.qvscene");
    EXPECT_EQ(s.timeOfDay, 0.3f);
    EXPECT_EQ(s.dayOfYear, 172);
    EXPECT_EQ(s.moonPhase, 0.2f);
    EXPECT_EQ(s.scrollX, 0.0f);
    SkyDayNightConfig defaults;
    SkyDayNightConfig::SetDefaults(defaults);
    // memcmp covers the whole record, so a field added later is checked without a change here,
    // provided SetDefaults writes it.
    EXPECT_EQ(std::memcmp(&SkyDayNightConfig::Current(), &defaults, sizeof defaults), 0);
    EXPECT_EQ(mark.Count("[INFO] [Scene] no sky day-night reset in this build: skipped"), 0);
}

// The old scene's UI text, resolved parent chains and deferred UI work are gone after a
// load; every per-scene reset has its owner here but the five a UI program installs.
void CountDeferredRun(uint64_t) { ADD_FAILURE() << "a deferred item of the old scene ran"; }

TEST_F(SceneLoad, ALoadForgetsTheOldScenesUiTextChainsAndDeferredItems) {
    constexpr uint64_t kOldText = 0x7001, kOldElement = 0x7002, kOldCanvas = 0x7003;
    ASSERT_TRUE(Ui::UiTextStore::Upsert(kOldText, 0, "left over"));
    // Makes the element known to the hierarchy as a record of the old canvas. FindRecord then
    // proves that it is there, so its absence after the load means something.
    Ui::UiHierarchy::AdoptCanvasRecords(kOldCanvas, 0, {{kOldElement, 1, kOldCanvas}});
    Ui::UiHierarchyRecord record;
    ASSERT_TRUE(Ui::UiHierarchy::FindRecord(kOldElement, record));
    ASSERT_TRUE(Ui::UiDeferredItems::Queue(kOldElement, &CountDeferredRun));
    // The generation is compared for difference only, so the test does not care how the load
    // advances it.
    const uint32_t generation = Ui::UiHierarchy::Generation();
    WriteScene("switch.qvscene", "update:\n  -TProbeA\n");
    Scene::Load(Fresh(), "switch.qvscene");
    EXPECT_FALSE(Ui::UiTextStore::Has(kOldText));
    EXPECT_FALSE(Ui::UiHierarchy::FindRecord(kOldElement, record));
    EXPECT_NE(Ui::UiHierarchy::Generation(), generation);
    EXPECT_FALSE(Ui::UiHierarchy::IsCurrent());
    EXPECT_EQ(Ui::UiDeferredItems::Count(), 0u);
    // With the count at zero this has nothing to run. Were an item left, CountDeferredRun would
    // fail the test here.
    Ui::UiDeferredItems::Process();

    const std::vector<std::string> installedByPrograms = {"UI text input", "UI images", "UI vectors", "UI models",
                                                          "UI paint"};
    // An empty run means that nothing in this program resets that part of the old scene. The five
    // listed names are allowed to be empty; a new entry without a function fails here, with its
    // name in the message, until it gets an owner or joins the list.
    for (const SceneResetEntry& e : SceneResetList()) {
        if (e.run) continue;
        EXPECT_NE(std::find(installedByPrograms.begin(), installedByPrograms.end(), e.name), installedByPrograms.end())
            << "no owner resets \"" << e.name << "\" at a scene load";
    }
}

// The sun and lamp lines a user writes, lit by the two systems the update list names; the
// SkyClock line hands the sun to the clock: noon at the equinox on the equator, held still.
TEST_F(SceneLoad, TheSkyLightsTheSunRowAndTheLampReachesTheLightsBlock) {
    WriteScene("lights.qvscene",
               "configs:\n  SkyClock: 0.5, 0, 0, 80\n"
               "entities:\n  Sun:\n    DirectionalLight: 0, -1, 0\n    LightColor: 1, 1, 1\n"
               "  Lamp:\n    PointLight: 10, 4\n    Position: 1, 2, 3\n    LightColor: 0.5, 0.25, 1\n"
               "update:\n  -SkyDayNight\n  -PointLightGather\n");
    const LogMark mark;
    Scene& scene = Fresh();
    Scene::Load(scene, "lights.qvscene");
    ASSERT_EQ(Names(scene.updateSystems), (std::vector<std::string>{"SkyDayNightSystem", "PointLightGatherSystem"}));
    for (const std::string& l : mark.Lines()) EXPECT_EQ(l.find("SkyDayNight"), std::string::npos) << l;
    // One tick of each is enough, in list order: the sky system writes the sun's row and the
    // gather system fills the lights mirror.
    for (auto& system : scene.updateSystems) system->Tick();
    const uint64_t sun = EntityRegistry::Instance().FindByName("Sun");
    const float dir[3] = {scenerowstest::CellOf<float>("DirectionalLight", "dir_0", sun),
                          scenerowstest::CellOf<float>("DirectionalLight", "dir_1", sun),
                          scenerowstest::CellOf<float>("DirectionalLight", "dir_2", sun)};
    EXPECT_NEAR(dir[0], 0.0f, 1e-6);
    EXPECT_NEAR(dir[1], -1.0f, 1e-6);
    EXPECT_NEAR(dir[2], 0.0f, 1e-6);
    // The file gives the sun a LightColor of 1, 1, 1, and the expected value is 1.3 * 0.97 =
    // 1.261, so this check shows that the sky system wrote the row. The direction alone would not
    // show it, since the file's line is 0, -1, 0 too.
    EXPECT_NEAR(scenerowstest::CellOf<float>("DirectionalLight", "col_1", sun), 1.3f * 0.97f, 1e-6);
    uint32_t count = 0;
    float a[4], b[4];
    // In the mirror the count lies at byte 48, the first light's position at 64 and its colour at
    // 320. PointLight: 10, 4 is split between them: the 4 follows the position in a and the 10
    // follows the colour in b. Moving a field in that block means changing these offsets.
    std::memcpy(&count, Graphics::PipelineStateCache::LightsMirror() + 48, 4);
    std::memcpy(a, Graphics::PipelineStateCache::LightsMirror() + 64, 16);
    std::memcpy(b, Graphics::PipelineStateCache::LightsMirror() + 320, 16);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::vector<float>(a, a + 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<float>(b, b + 4), (std::vector<float>{0.5f, 0.25f, 1, 10}));
    // The SkyClock line changed the process-wide settings, so they are put back for the tests that
    // follow.
    Graphics::ResetSkyDayNightSettings();
}

TEST_F(SceneLoad, ALoadStartsWithTheProceduralSkyAndTheDefaultDayNightSettings) {
    Graphics::SkyPass::SetSkyShader("SpaceSky");
    Graphics::SkyDayNightSettingsRecord& s = Graphics::SkyDayNightSettings();
    s.timeOfDay = 0.9f;
    s.latitudeDegrees = -20.0f;
    s.paused = 1;
    Scene& scene = Fresh();
    // Nothing in an empty file can set the sky or the clock, so what is read after the load is the
    // work of the resets alone.
    WriteScene("sky.qvscene", "");
    Scene::Load(scene, "sky.qvscene");
    EXPECT_STREQ(Graphics::SkyPass::RequestedSkyShader(), "");
    EXPECT_EQ(Graphics::SkyPass::CurrentSkyName(), "ProceduralSky");
    const Graphics::SkyDayNightSettingsRecord defaults;
    EXPECT_EQ(Graphics::SkyDayNightSettings().timeOfDay, defaults.timeOfDay);
    EXPECT_EQ(Graphics::SkyDayNightSettings().latitudeDegrees, defaults.latitudeDegrees);
    EXPECT_EQ(Graphics::SkyDayNightSettings().paused, defaults.paused);
    // Looks through the whole log and not just this load's part, so a skipped reset reported by an
    // earlier load in this process fails the test too.
    for (const std::string& m : QvTest::LogMessages()) {
        EXPECT_EQ(m.find("no sky shader reset"), std::string::npos) << m;
        EXPECT_EQ(m.find("no sky day-night reset"), std::string::npos) << m;
    }
}

TEST_F(SceneLoad, TheFileIsReadAfterTheResetsAndALaterLineOfOneKeyWins) {
    // The last reset writes the file: a loader that read it earlier would see nothing.
    SceneResetEntry& last = SceneResetList().back();
    const std::function<void()> saved = last.run;
    // The original reset still runs, and the file is written after it, at the very end of the
    // list. The lambda refers to the local saved, so last.run must be restored before the test
    // returns.
    last.run = [&saved] {
        if (saved) saved();
        WriteScene("late.qvscene", "configs:\n  Script:first/\n  Script:second/\nupdate:\n  -TProbeA\n");
    };
    // Without this a file left by an earlier run would be found, and a loader that reads too early
    // would pass.
    std::filesystem::remove("late.qvscene");
    Scene& scene = Fresh();
    Scene::Load(scene, "late.qvscene");
    last.run = saved;
    EXPECT_EQ(Names(scene.updateSystems), std::vector<std::string>{"TProbeA"});
    EXPECT_EQ(ScriptRegistry::BasePath(), "second/");
}

TEST_F(SceneLoad, UiLayoutBringsUiInputAndUiShortcutAfterTheScenesOwnSystems) {
    // sceneCount counts just the systems the file lists, so it stays 2 where the loader adds more.
    // In the first case UiInput and UiShortcut follow as entries 3 and 4; in the second UiInput is
    // already listed and only UiShortcut is added; in the third only UiInput is, behind
    // UiShortcut. The fourth has no UiLayout and gains nothing.
    const struct {
        const char* update;
        std::vector<std::string> want;
        uint64_t sceneCount;
    } cases[] = {
        {"  -TProbeA\n  -UiLayout\n", {"TProbeA", "UiLayout", "UiInput", "UiShortcut"}, 2},
        {"  -UiInput\n  -UiLayout\n", {"UiInput", "UiLayout", "UiShortcut"}, 2},
        {"  -UiLayout\n  -UiShortcut\n", {"UiLayout", "UiShortcut", "UiInput"}, 2},
        {"  -TProbeA\n  -TProbeB\n", {"TProbeA", "TProbeB"}, 2},
    };
    for (const auto& c : cases) {
        WriteScene("lists.qvscene", std::string("update:\n") + c.update);
        Scene& scene = Fresh();
        Scene::Load(scene, "lists.qvscene");
        EXPECT_EQ(Names(scene.updateSystems), c.want) << c.update;
        EXPECT_EQ(scene.sceneUpdateCount, c.sceneCount) << c.update;
        // The UI list holds the update systems whose UI flag is set, in list order.
        std::vector<std::string> ui;
        // uiSystems holds plain pointers to systems that are also in updateSystems, so the two
        // lists must be emptied together; the test of Clear checks that this one is.
        for (Systems::ISystem* s : scene.uiSystems) ui.emplace_back(s->GetName());
        std::vector<std::string> wantUi;
        for (const std::string& n : c.want)
            if (n == "UiLayout" || n == "UiInput") wantUi.push_back(n);
        EXPECT_EQ(ui, wantUi) << c.update;
    }
}

TEST_F(SceneLoad, MissingNamesAreReportedByNameAndTheRestIsCreated) {
    // The blank after the dash belongs to the name: '- UiLayout' asks for ' UiLayout', which is
    // not registered, and so it does not bring UiInput and UiShortcut either. TProbeA is then the
    // whole update list.
    WriteScene("missing.qvscene", "update:\n  - UiLayout\n  -TProbeA\ninput:\n  -NoSuchInput\nrender:\n  -TProbeRender\n");
    const LogMark mark;
    Scene& scene = Fresh();
    Scene::Load(scene, "missing.qvscene");
    EXPECT_EQ(mark.Count("[WARN] missing.qvscene:2: Scene lists ' UiLayout' in its update: block, but no system is "
                         "registered under that name in this build. Ignoring."),
              1);
    EXPECT_EQ(mark.Count("[WARN] missing.qvscene:5: Scene lists 'NoSuchInput' in its input: block, but no system is "
                         "registered under that name in this build. Ignoring."),
              1);
    EXPECT_EQ(mark.Count("[INFO] (render mode: Editor)"), 1);
    EXPECT_EQ(mark.Count("[INFO] TProbeRender"), 1);
    EXPECT_EQ(Names(scene.updateSystems), std::vector<std::string>{"TProbeA"});
    EXPECT_EQ(Names(scene.renderSystems), std::vector<std::string>{"TProbeRender"});
    EXPECT_EQ(scene.sceneRenderCount, 1u);
}

TEST_F(SceneLoad, FreeLookAndViewMatrixNamesCreateTheirSystemsInTheirPhases) {
    // No probe has one of these three names, so the systems created are the engine's own, one from
    // each block.
    WriteScene("look.qvscene", "input:\n  -FreeLookCamera\nupdate:\n  -MoveByVelocity\nrender:\n  -ViewMatrix\n");
    const LogMark mark;
    Scene& scene = Fresh();
    Scene::Load(scene, "look.qvscene");
    EXPECT_EQ(Names(scene.inputSystems), std::vector<std::string>{"FreeLookCameraSystem"});
    EXPECT_EQ(Names(scene.updateSystems), std::vector<std::string>{"MoveByVelocitySystem"});
    EXPECT_EQ(Names(scene.renderSystems), std::vector<std::string>{"ViewMatrixSystem"});
    for (const std::string& line : mark.Lines()) EXPECT_EQ(line.find("no system is registered"), std::string::npos) << line;
}

TEST_F(SceneLoad, MotionNamesCreateTheirSystemsAndALoadPutsTheOrbitalConfigurationBack) {
    WriteScene("motion.qvscene", "update:\n  -MoveByVelocity\n  -RotateByAngularVelocity\n  -OrbitalMotion\n  -DistanceToPlayerSquare\n");
    // The configuration is filled with values that differ from the expected ones: neither the
    // centre's 2, nor 5, nor 9, nor true is what the checks at the end ask for. Each of those
    // checks therefore proves a reset and cannot pass on an untouched record.
    Systems::OrbitalMotionConfig::Current() = {{1, 2, 3}, 5.0f, 9.0f, true};
    const LogMark mark;
    Scene& scene = Fresh();
    Scene::Load(scene, "motion.qvscene");
    EXPECT_EQ(Names(scene.updateSystems), (std::vector<std::string>{"MoveByVelocitySystem",
                                                                    "RotateByAngularVelocitySystem",
                                                                    "OrbitalMotionSystem",
                                                                    "DistanceToPlayerSquareSystem"}));
    for (const std::string& line : mark.Lines()) {
        EXPECT_EQ(line.find("no system is registered"), std::string::npos) << line;
        EXPECT_EQ(line.find("no bench orbit view reset"), std::string::npos) << line;
    }
    const Systems::OrbitalMotionConfig& c = Systems::OrbitalMotionConfig::Current();
    EXPECT_EQ(c.centre[1], 0.0f);
    EXPECT_EQ(c.strength, 0.0f);
    EXPECT_EQ(c.minRadius, 4.0f);
    EXPECT_FALSE(c.enabled);
}

TEST_F(SceneLoad, ListedCsgGetsItsBrushSystemAfterTheScenesOwnSystems) {
    // Csg stays at its listed place between the probes, and CsgBrush, which the file does not
    // list, is appended behind TProbeB. csgAttached is already true after the load, unlike in a
    // scene that waits for its first brush.
    WriteScene("csg.qvscene", "update:\n  -TProbeA\n  -Csg\n  -TProbeB\n");
    Scene& scene = Fresh();
    Scene::Load(scene, "csg.qvscene");
    EXPECT_EQ(Names(scene.updateSystems), (std::vector<std::string>{"TProbeA", "Csg", "TProbeB", "CsgBrush"}));
    EXPECT_TRUE(scene.csgAttached);
    EXPECT_EQ(scene.csgSystem, scene.FindSystem("Csg"));
    EXPECT_NE(scene.csgBrushSystem, nullptr);
}

TEST_F(SceneLoad, TheFirstBrushAttachesTheCsgSystemsOnce) {
    WriteScene("plain.qvscene", "update:\n  -TProbeA\n");
    Scene& scene = Fresh();
    Scene::Load(scene, "plain.qvscene");
    // TProbeB is created by code after the load, so it stands behind the scene's own system. When
    // the brush arrives, CsgBrush and Csg are inserted between TProbeA and TProbeB and not at the
    // end, which keeps them next to what the file listed.
    scene.CreateUpdateSystems(scene, {"TProbeB"});
    // Arming also starts the systems: the events show no start from Load itself, and both probes
    // start here in list order.
    scene.ArmCsgAttach();
    EXPECT_TRUE(scene.started);
    EXPECT_EQ(Events(), (std::vector<std::string>{"TProbeA:start", "TProbeB:start"}));
    const LogMark mark;
    // The call names no scene; the systems go to the one that ArmCsgAttach armed, which is why
    // arming has to come first.
    ASSERT_TRUE(CsgBrush::Attach(CsgBrushRecord{AllocateEntityId1(), 0, 0, {}}));
    EXPECT_EQ(Names(scene.updateSystems), (std::vector<std::string>{"TProbeA", "CsgBrush", "Csg", "TProbeB"}));
    EXPECT_EQ(mark.Count("[INFO] [Scene] first CSG brush: CSG systems attached"), 1);
    // The second brush must leave the four systems and the single log line as they are.
    ASSERT_TRUE(CsgBrush::Attach(CsgBrushRecord{AllocateEntityId1(), 1, 0, {}}));
    EXPECT_EQ(scene.updateSystems.size(), 4u);
    EXPECT_EQ(mark.Count("[INFO] [Scene] first CSG brush: CSG systems attached"), 1);
    // Another scene replaces this one: nothing stays armed at the old one.
    Fresh();
    // A pointer left here would lead the next brush into a destroyed scene. The local reference
    // scene is dead by now as well, so only the static accessor may be used.
    EXPECT_EQ(Scene::Armed(), nullptr);
}

TEST_F(SceneLoad, RenderSystemsAreRebuiltFromTheFileTheSceneCameFrom) {
    Scene& memory = Fresh();
    const LogMark mark;
    // A scene made in code has no sourcePath, so there is no render: block to read again; the call
    // warns and skips the rebuild.
    memory.RebuildRenderSystems();
    EXPECT_EQ(mark.Count("[WARN] [Scene] RebuildRenderSystems called on a scene with no source path (in-memory scene); "
                         "cannot re-read the render: block. Skipping."),
              1);
    WriteScene("render.qvscene", "render:\n  -TProbeRender\n");
    // This destroys the in-memory scene, so memory must not be used from here on.
    Scene& scene = Fresh();
    Scene::Load(scene, "render.qvscene");
    scene.ArmCsgAttach();
    Events().clear();
    scene.RebuildRenderSystems();
    // The old render system is destroyed before the new one starts, and it gets no teardown
    // notice: TProbeRender:teardown does not occur here, unlike with Clear and BroadcastTeardown.
    // What a render system must release on a rebuild therefore belongs in its destructor.
    EXPECT_EQ(Events(), (std::vector<std::string>{"TProbeRender:gone", "TProbeRender:start"}));
    EXPECT_EQ(mark.Count("[INFO] [Scene] Rebuilding render systems for mode: Editor"), 1);
    EXPECT_EQ(scene.renderSystems.size(), 1u);
}

TEST_F(SceneLoad, ClearAndTeardownReachEverySystemInOrder) {
    WriteScene("all.qvscene", "update:\n  -TProbeA\ninput:\n  -TProbeInput\nrender:\n  -TProbeRender\n");
    Scene& scene = Fresh();
    Scene::Load(scene, "all.qvscene");
    Events().clear();
    // The broadcast only tells the systems; it destroys none and leaves them in their lists, which
    // is why Clear below sends the notice a second time.
    scene.BroadcastTeardown();
    EXPECT_EQ(Events(), (std::vector<std::string>{"TProbeA:teardown", "TProbeInput:teardown", "TProbeRender:teardown"}));
    Events().clear();
    scene.Clear();
    // The notices all come before the first destruction, so the other systems still exist while
    // one handles its teardown. Mixing the two passes would break that.
    EXPECT_EQ(Events(), (std::vector<std::string>{"TProbeA:teardown", "TProbeInput:teardown", "TProbeRender:teardown",
                                                  "TProbeA:gone", "TProbeInput:gone", "TProbeRender:gone"}));
    // After Clear the counts are all ones instead of 0, which tells a cleared scene from one that
    // was loaded and got no systems: the missing-file test expects 0 there.
    EXPECT_EQ(scene.sceneUpdateCount, ~uint64_t(0));
    EXPECT_EQ(scene.sceneRenderCount, ~uint64_t(0));
    EXPECT_TRUE(scene.uiSystems.empty());
    EXPECT_FALSE(scene.started);
    // Loaded again: fresh systems, the same world.
    Scene::Load(scene, "all.qvscene");
    EXPECT_EQ(Names(scene.updateSystems), std::vector<std::string>{"TProbeA"});
    EXPECT_EQ(Names(scene.inputSystems), std::vector<std::string>{"TProbeInput"});
}

TEST_F(SceneLoad, EntitiesRunTheirStepsInOrderAndLandInTheirRows) {
    std::vector<std::string> steps;
    // The hook receives the name of each step as the loader runs it, for each entity in turn. It
    // holds the local steps by reference, and TearDown takes it out again by restoring the
    // services.
    InstalledEntityServices().traceStep = [&](const char* s) { steps.emplace_back(s); };
    InstalledEntityServices().loadRig = [](uint64_t) { return 1u; };
    WriteScene("entities.qvscene",
               "entities:\n"
               "  Cam:\n"
               "    -Camera2D:10\n"
               "  Kid:\n"
               "    Position2D: 1, 2\n"
               "    Parent: Nobody\n"
               "  Zed:\n"
               "    AudioSource: ABC\n"
               "    ParticleSystem: 1\n"
               "    ReverbZone: 1\n"
               "    Tilemap: 99\n"
               "    Rig: 5\n");
    const LogMark mark;
    Scene& scene = Fresh();
    Scene::Load(scene, "entities.qvscene");
    const uint64_t cam = EntityRegistry::Instance().FindByName("Cam");
    ASSERT_NE(cam, 0u);
    EXPECT_EQ(scenerowstest::CellOf<uint64_t>("Camera2D", "framebuffer_handle", cam), 0x77u);
    EXPECT_EQ(scenerowstest::CellOf<uint64_t>("Camera2D", "tags", cam), 0x3u);
    EXPECT_EQ(scenerowstest::Rows("Camera2D"), 1u);
    EXPECT_EQ(mark.Count("[WARN] entities.qvscene:6: Hierarchy: parent not found: Nobody"), 1);
    EXPECT_EQ(mark.Count("[WARN] entities.qvscene:11: -Tilemap on 'Zed': uuid not cataloged: 99"), 1);
    // Nine steps run for each of the three entities, camera or not, then come the five for Zed's
    // own lines: 3 * 9 + 5 = 32 names. Cam and Kid add none of their own. The names are compared
    // in order, so a step that is moved in the loader must be moved here too.
    const std::vector<std::string> common = {"name set", "lines",    "tags",        "2D marks",
                                             "materials", "default script", "spawn", "2D spawn", "body attach"};
    std::vector<std::string> want;
    for (int entity = 0; entity < 3; ++entity) want.insert(want.end(), common.begin(), common.end());
    for (const char* s : {"emitter", "particles", "reverb", "tile map", "rig parts"}) want.emplace_back(s);
    EXPECT_EQ(steps, want);
}

// Links that would make an entity its own parent or close a cycle are refused aloud and
// leave the child at the root, however long the chain (the run-time walkers stop at 64
// links; the loader looks at the whole chain). Only the closing link of a cycle is refused.
TEST_F(SceneLoad, HierarchyCyclesAreRefusedAloudOverTheWholeChain) {
    // Picks the refusals out of the log, so that the lists below are complete: a link refused
    // without need fails the test as well as one let through.
    auto refusals = [](const LogMark& m) {
        std::vector<std::string> out;
        for (const std::string& l : m.Lines())
            if (l.find("cannot take") != std::string::npos) out.push_back(l);
        return out;
    };
    WriteScene("cycles.qvscene",
               "entities:\n"
               "  A:\n    Position: 0, 0, 0\n    Parent: B\n"
               "  B:\n    Position: 0, 0, 0\n    Parent: C\n"
               "  C:\n    Position: 0, 0, 0\n    Parent: A\n"
               "  Self:\n    Position: 0, 0, 0\n    Parent: Self\n");
    const LogMark mark;
    Scene::Load(Fresh(), "cycles.qvscene");
    EXPECT_EQ(refusals(mark),
              (std::vector<std::string>{
                  "[WARN] cycles.qvscene:10: Hierarchy: 'C' cannot take 'A' as its parent: that would make a cycle "
                  "-- kept at the root",
                  "[WARN] cycles.qvscene:13: Hierarchy: 'Self' cannot take 'Self' as its parent: an entity cannot be "
                  "its own parent -- kept at the root"}));

    // A ring of 100 links, longer than the walkers' cap: only the closing link is refused.
    std::string ring = "entities:\n";
    // i % 100 turns name(100) into N000, which closes the ring. The text is four characters and a
    // terminator, so the 8 bytes are enough for the range 0 to 100 used here.
    auto name = [](int i) {
        char b[8];
        std::snprintf(b, sizeof b, "N%03d", i % 100);
        return std::string(b);
    };
    for (int i = 0; i < 100; ++i) ring += "  " + name(i) + ":\n    Position: 0, 0, 0\n    Parent: " + name(i + 1) + "\n";
    WriteScene("ring.qvscene", ring);
    const LogMark ringMark;
    Scene::Load(Fresh(), "ring.qvscene");
    EXPECT_EQ(refusals(ringMark), (std::vector<std::string>{"[WARN] ring.qvscene:301: Hierarchy: 'N099' cannot take "
                                                            "'N000' as its parent: that would make a cycle -- kept at "
                                                            "the root"}));
}

// Lines whose engine service this build lacks are told once per kind and load, with their
// count; a service that is there takes its lines without a word.
TEST_F(SceneLoad, LinesWhoseServiceIsMissingAreToldOncePerKind) {
    // The slots are emptied here, so the test does not depend on what the program has installed;
    // TearDown restores them.
    EntityServices& s = InstalledEntityServices();
    s.audioClipByUuid = nullptr;
    s.declareEmitter = nullptr;
    s.declareParticles = nullptr;
    s.declareReverbZone = nullptr;
    s.loadRig = nullptr;
    s.shaderByUuid = nullptr;
    s.textureByUuid = nullptr;
    InstalledSceneMeshServices().meshByUuid = nullptr;
    WriteScene("missing.qvscene",
               "entities:\n"
               "  Speaker:\n    AudioSource: A1\n    ReverbZone: 1\n    Rig: 5\n"
               "  Speaker2:\n    AudioSource: A2\n    Mesh: 7\n"
               "  Speaker3:\n    AudioSource: A3\n    ParticleSystem: 9\n    Material: 3, 4\n");
    const LogMark mark;
    Scene::Load(Fresh(), "missing.qvscene");
    const std::vector<std::string> want = {
        "[WARN] missing.qvscene:3: -AudioSource on 'Speaker': no audio system in this build -- skipped (3 lines)",
        "[WARN] missing.qvscene:12: -Material on 'Speaker3': no shader loader in this build -- skipped (1 line)",
        "[WARN] missing.qvscene:12: -Material on 'Speaker3': no texture loader in this build -- skipped (1 line)",
        "[WARN] missing.qvscene:8: -Mesh on 'Speaker2': no mesh loader in this build -- skipped (1 line)",
        "[WARN] missing.qvscene:11: -ParticleSystem on 'Speaker3': no particle system in this build -- skipped (1 line)",
        "[WARN] missing.qvscene:4: -ReverbZone on 'Speaker': no audio system in this build -- skipped (1 line)",
        "[WARN] missing.qvscene:5: -Rig on 'Speaker': no rig loader in this build -- skipped (1 line)",
    };
    for (const std::string& w : want) EXPECT_EQ(mark.Count(w), 1) << w;

    // With the audio slots filled, AudioSource lines say nothing.
    s.audioClipByUuid = [](uint64_t) -> const void* { return nullptr; };
    // What silences the warning is that the slot is filled, not what it returns: the clip is null
    // and the result 0, and still the lines pass. The Rig slot stays empty and is reported again,
    // since the telling starts over with each load.
    s.declareEmitter = [](const AudioEmitterSpec&) -> int64_t { return 0; };
    const LogMark filled;
    Scene::Load(Fresh(), "missing.qvscene");
    for (const std::string& l : filled.Lines()) EXPECT_EQ(l.find("-AudioSource on"), std::string::npos) << l;
    EXPECT_EQ(filled.Count("[WARN] missing.qvscene:5: -Rig on 'Speaker': no rig loader in this build -- skipped (1 line)"),
              1);
}

// Every message about one line of the file names the file and the line, wherever the
// loader visits it (configuration lines, entity lines, block items, system names), also
// when the key order of the blocks differs from the file order.
// A camera that can see nothing (no field of view, or looking straight along its up
// vector) is named once at its line; a sound one, or one turned a little off the pole, is not.
TEST_F(SceneLoad, CamerasThatSeeNothingAreNamedAtTheirLine) {
    // Flat's field of view is 0. Down has two faults, 200 degrees and a pitch of -90, and gets a
    // line for each. Pole is caught by its pitch of 90, while Fine's 89 is far enough from the
    // pole to say nothing.
    WriteScene("cams.qvscene",
               "entities:\n"                          // 1
               "  Flat:\n"                            // 2
               "    PerspectiveCamera: 0, 0.1, 100\n"  // 3
               "    Position: 0, 0, 0\n"               // 4
               "  Pole:\n"                            // 5
               "    PerspectiveCamera: 60, 0.1, 100\n" // 6
               "    Position: 0, 5, 0\n"               // 7
               "    Rotation2D: 90, 0\n"               // 8
               "  Down:\n"                            // 9
               "    PerspectiveCamera: 200\n"          // 10
               "    Rotation2D: -90, 30\n"             // 11
               "  Fine:\n"                            // 12
               "    PerspectiveCamera: 60, 0.1, 100\n" // 13
               "    Rotation2D: 89, 0\n");             // 14
    const LogMark mark;
    Scene::Load(Fresh(), "cams.qvscene");
    // Selects by the phrase the camera warnings end with, so other messages of the load do not
    // matter, but a camera warning too many does.
    std::vector<std::string> named;
    for (const std::string& l : mark.Lines())
        if (l.find("stays black") != std::string::npos) named.push_back(l);
    // Entities are read in their own order, not the file's.
    std::sort(named.begin(), named.end());
    std::vector<std::string> want = {
        "[WARN] cams.qvscene:3: -PerspectiveCamera on 'Flat': a field of view of 0 degrees sees nothing (it must lie "
        "between 0 and 180) -- the picture stays black",
        "[WARN] cams.qvscene:8: -Rotation2D on 'Pole': a pitch of 90 degrees looks along the camera's up vector, so it "
        "has no view -- the picture stays black",
        "[WARN] cams.qvscene:10: -PerspectiveCamera on 'Down': a field of view of 200 degrees sees nothing (it must "
        "lie between 0 and 180) -- the picture stays black",
        "[WARN] cams.qvscene:11: -Rotation2D on 'Down': a pitch of -90 degrees looks along the camera's up vector, so "
        "it has no view -- the picture stays black",
    };
    std::sort(want.begin(), want.end());
    EXPECT_EQ(named, want);
}

TEST_F(SceneLoad, MessagesAboutOneLineNameTheFileAndTheLine) {
    InstalledSceneMeshServices().meshByUuid = nullptr;
    // The physics slots are emptied so that well-formed 2D lines report the absent service. The
    // fixture does not save them, so they are put back right after the load, ahead of the ASSERT
    // further down.
    const Physics2D::Slots physics = Physics2D::InstalledSlots();
    Physics2D::InstalledSlots() = {};
    WriteScene("table.qvscene",
               "configs:\n"                     // 1
               "  Msaa:3\n"                     // 2
               "  FlatTerrain:abc\n"            // 3
               "  PostProcess:bloom\n"          // 4
               "  ImpactAudio2D:\n"             // 5
               "    -nonsense\n"                // 6
               "entities:\n"                    // 7
               "  Bad:\n"                       // 8
               "    Position:1,x,3\n"           // 9
               "    Primitive:Cube,a,1,1\n"     // 10
               "    CsgBrush:carve\n"           // 11
               "    AudioSource:\n"             // 12
               "    Collider2D:triangle\n"      // 13
               "    Joint2D:hinge,Body,1\n"     // 14
               "    Parent:Nobody\n"            // 15
               "  # a comment and a blank line count\n"
               "\n"
               "  Body:\n"                      // 18
               "    Primitive:Blob\n"           // 19
               "    CsgBrush:add,-4\n"          // 20
               "    Collider2D:box,1,1\n"       // 21
               "    Joint2D:rope,Bad,2\n"       // 22
               "    Position:0,0,0\n"           // 23
               "  Spinner:\n"                    // 24
               "    Position:1,2,3\n"           // 25
               "    AngularVelocity:1,1,1\n"    // 26
               "lods:\n"                        // 27
               "  -\n"                          // 28
               "  -A,3\n"                       // 29
               "shadowmeshes:\n"                // 30
               "  -1,2\n"                       // 31
               "update:\n"                      // 32
               "  -TProbeA\n"                   // 33
               "  -NoSuchTableSystem\n");       // 34
    const LogMark mark;
    Scene::Load(Fresh(), "table.qvscene");
    Physics2D::InstalledSlots() = physics;
    std::vector<std::string> placed, unplaced;
    // WARN and ERROR lines are split by whether they name table.qvscene. unplaced has to be empty,
    // so a message that loses its place fails the test even if its wording is right.
    for (const std::string& l : mark.Lines()) {
        if (l.rfind("[WARN]", 0) != 0 && l.rfind("[ERROR]", 0) != 0) continue;  // INFO, the log's banner
        (l.find("table.qvscene:") != std::string::npos ? placed : unplaced).push_back(l);
    }
    std::sort(placed.begin(), placed.end());
    std::vector<std::string> want = {
        "[WARN] table.qvscene:10: -Primitive on 'Bad': 'a' is not a number -- keeping the default",
        "[ERROR] table.qvscene:11: -CsgBrush on entity 'Bad': 'carve' is not one of add|subtract|intersect -- the "
        "entity spawns without CSG participation",
        "[ERROR] table.qvscene:19: -Primitive on entity 'Body': 'Blob' is not a type name followed by one of the "
        "documented parameter counts (0, 1, 3, 4 or 5) -- the entity spawns without a mesh",
        "[ERROR] table.qvscene:20: -CsgBrush on entity 'Body': '-4' is not a non-negative integer order -- using 0",
        "[ERROR] table.qvscene:2: Msaa: '3' is not a sample count -- expected 1, 4 or 8. MSAA unchanged.",
        "[ERROR] table.qvscene:4: PostProcess: 'bloom' is not a key=value token and was IGNORED. A comma inside a "
        "value splits the line -- escape it as %2C (e.g. lut=Assets/warm%2Cteal.png).",
        "[WARN] table.qvscene:12: -AudioSource on 'Bad' carries no clip uuid -- skipping the emitter",
        "[WARN] table.qvscene:13: -Collider2D on 'Bad' is malformed -- skipping that line",
        "[WARN] table.qvscene:14: -Joint2D on 'Bad' is malformed -- skipping that line",
        "[WARN] table.qvscene:15: Hierarchy: parent not found: Nobody",
        "[WARN] table.qvscene:21: -Collider2D on 'Body': no 2D physics in this build -- skipped (1 line)",
        "[WARN] table.qvscene:22: -Joint2D on 'Body': no 2D physics in this build -- skipped (1 line)",
        "[WARN] table.qvscene:29: lods: no mesh loader in this build -- skipped (1 line)",
        "[WARN] table.qvscene:31: shadowmeshes: no mesh loader in this build -- skipped (1 line)",
        "[WARN] table.qvscene:34: Scene lists 'NoSuchTableSystem' in its update: block, but no system is registered "
        "under that name in this build. Ignoring.",
        "[WARN] table.qvscene:3: -FlatTerrain: 'abc' is not a number -- keeping the default",
        "[WARN] table.qvscene:5: -ImpactAudio2D: no 2D physics in this build -- skipped (1 line)",
        "[WARN] table.qvscene:6: -ImpactAudio2D row 'nonsense' is malformed -- skipping that row",
        "[WARN] table.qvscene:9: -Position on 'Bad': 'x' is not a number -- keeping the default",
    };
    // The mirror names an unrouted shape once a process, for its first entity.
    static int run = 0;
    // The program runs its tests twice in one process, so Spinner's line is expected in the first
    // round and must be absent in the second.
    if (run++ == 0)
        want.push_back("[WARN] table.qvscene:24: 'Spinner': [DoDBMirror] no engine branch claims this entity and no "
                       "archetype carries {pos angvel tags}, so it holds no row. Declare an archetype with those "
                       "columns and it will route there.");
    std::sort(want.begin(), want.end());
    // A brush without a recipe is named by its id, which differs from run to run.
    const std::string brush = "[ERROR] table.qvscene:18: CsgBrush on entity ";
    const auto at =
        std::find_if(placed.begin(), placed.end(), [&](const std::string& l) { return l.rfind(brush, 0) == 0; });
    ASSERT_NE(at, placed.end());
    EXPECT_NE(at->find(" ignored: CSG operands must be primitives"), std::string::npos) << *at;
    placed.erase(at);
    // Bad's shape {pos tags} is told only when no earlier test of this process met it.
    std::erase(placed, "[WARN] table.qvscene:8: 'Bad': [DoDBMirror] no engine branch claims this entity and no "
                       "archetype carries {pos tags}, so it holds no row. Declare an archetype with those columns and "
                       "it will route there.");
    // Both lists are sorted, so the order of the messages is free but their number is not: a
    // message given twice fails.
    EXPECT_EQ(placed, want);
    EXPECT_EQ(unplaced, std::vector<std::string>{});

    // A configuration line read by its own block parser.
    WriteScene("voxel.qvscene", "configs:\n  VoxelTerrainConfiguration:x\n");
    const LogMark voxel;
    Scene::Load(Fresh(), "voxel.qvscene");
    EXPECT_EQ(voxel.Count("[WARN] voxel.qvscene:2: -VoxelTerrainConfiguration: 'x' is malformed -- line ignored"), 1);

    // A load that names no file, and a tree made in code, put no place in front.
    const LogMark bare;
    // The tree is built without a file, and LoadAll gets an empty scene name, so the message has
    // to start at -Position, with neither a file name nor a line number in front.
    SidecarTree entities;
    entities.Child("Loose").Child("Position").value = "1,y,3";
    (void)EntityLines::LoadAll(entities, "");
    EXPECT_EQ(bare.Count("[WARN] -Position on 'Loose': 'y' is not a number -- keeping the default"), 1);
}

// The joints the 2D physics attached are counted in one line (the loader once logged the
// attach step's line a second time).
TEST_F(SceneLoad, AttachedJointsAreCountedInOneLine) {
    const Physics2D::Slots physics = Physics2D::InstalledSlots();
    // attached is 6 for a joint whose partner has an id, yet the log says 1 joint(s): the loader
    // counts joints and does not add up this value. B's partner Nobody does not exist, so that
    // joint is not counted.
    Physics2D::InstalledSlots().attachJoint = [](uint64_t, uint64_t partner, const Joint2DSpec&) {
        Physics2DAttachResult r;
        r.attached = partner != 0 ? 6 : 0;
        return r;
    };
    WriteScene("joints.qvscene", "entities:\n  A:\n    Joint2D:rope,B,2\n  B:\n    Joint2D:rope,Nobody,2\n");
    const LogMark mark;
    Scene::Load(Fresh(), "joints.qvscene");
    Physics2D::InstalledSlots() = physics;
    int counted = 0;
    // Counts by a phrase and not by the whole line, so a second summary fails even if its number
    // differs from the first.
    for (const std::string& l : mark.Lines()) counted += l.find("joint(s) attached") != std::string::npos;
    EXPECT_EQ(counted, 1);
    EXPECT_EQ(mark.Count("[INFO]   1 joint(s) attached"), 1);
}

// The boot reads a scene's feature mask and then loads it: one parse serves both. Counted
// in bytes asked of operator new: the mask read and the load together cost a load alone
// plus far less than one parse of the file.
TEST_F(SceneLoad, TheBootsMaskReadAndLoadParseTheFileOnce) {
    std::string text = "render:\n  -TProbeRender\nentities:\n";
    for (int i = 0; i < 20000; ++i)
        text += "  E" + std::to_string(i) + ":\n    Position: " + std::to_string(i) + ", 2, 3\n    Velocity: 1, 0, 0\n";
    WriteScene("big.qvscene", text);
    // AllocatedBytes is a running total, so each cost is the difference between two readings. The
    // lone parse and the lone load are measured first, to give the numbers that the combined run
    // is compared with.
    uint64_t at = QvTest::AllocatedBytes();
    (void)Sidecar::ReadFile("big.qvscene");
    const uint64_t parse = QvTest::AllocatedBytes() - at;
    at = QvTest::AllocatedBytes();
    Scene::Load(Fresh(), "big.qvscene");
    const uint64_t loadAlone = QvTest::AllocatedBytes() - at;
    at = QvTest::AllocatedBytes();
    const uint32_t mask = Scene::FileFeatureMask("big.qvscene");
    Scene::Load(Fresh(), "big.qvscene");
    const uint64_t both = QvTest::AllocatedBytes() - at;
    EXPECT_EQ(mask, Scene::FileFeatureMask("big.qvscene"));
    ASSERT_GT(parse, 1000000u);
    // A second parse would add the whole of parse to the load, ten times the margin allowed here.
    // The ASSERT before it makes sure that the margin is at least 100000 bytes, so that small
    // differences between two loads cannot use it up.
    EXPECT_LT(both, loadAlone + parse / 10) << "parse " << parse << ", load " << loadAlone << ", both " << both;
    // A load of another file does not take the kept tree.
    (void)Scene::FileFeatureMask("big.qvscene");
    WriteScene("small.qvscene", "entities:\n  Only:\n    Position: 1, 2, 3\n");
    Scene::Load(Fresh(), "small.qvscene");
    // The mask of big.qvscene was read just before, and its tree may still be kept. Only must
    // exist, and E5, which stands in the big file alone, must not.
    EXPECT_NE(EntityRegistry::Instance().FindByName("Only"), 0u);
    EXPECT_EQ(EntityRegistry::Instance().FindByName("E5"), 0u);
}

// Unknown component names are named at most 100 a load; the rest are counted in one line.
TEST_F(SceneLoad, UnknownComponentNamesAreNamedAHundredALoad) {
    static int run = 0;  // names warn once per process, so each repeat takes new ones
    // The x ends the run number, so run 1 with name 10 (NoSuchComp1x10) cannot be confused with a
    // name of run 11.
    const std::string stem = "NoSuchComp" + std::to_string(run++) + "x";
    std::string text = "entities:\n  Many:\n";
    for (int i = 0; i < 250; ++i) text += "    -" + stem + std::to_string(i) + ":1\n";
    WriteScene("unknown.qvscene", text);
    const LogMark mark;
    Scene::Load(Fresh(), "unknown.qvscene");
    int named = 0;
    // Each named where it first stands: line 3 + i for name i.
    for (const std::string& l : mark.Lines())
        named += l.rfind("[WARN] unknown.qvscene:", 0) == 0 && l.find(": [Scene] -" + stem) != std::string::npos;
    EXPECT_EQ(mark.Count("[WARN] unknown.qvscene:3: [Scene] -" + stem + "0: no component declares that short name -- "
                         "check the spelling, or the component is not compiled into this build (first seen on 'Many')"),
              1);
    EXPECT_EQ(named, 100);
    // 250 names are met and 100 are printed, which leaves 150 for this one line.
    EXPECT_EQ(mark.Count("[WARN] [Scene] ... and 150 more unknown component names"), 1);
    // The next load starts its own count.
    const LogMark again;
    Scene::Load(Fresh(), "unknown.qvscene");
    // The names past the hundredth were not printed, yet the process knows them after the first
    // load: the second load names none of them and has no rest to count.
    for (const std::string& l : again.Lines()) EXPECT_EQ(l.find(stem), std::string::npos) << l;
    EXPECT_EQ(again.Count("[WARN] [Scene] ... and 150 more unknown component names"), 0);
}

// How many more ids Grant may give out. A test sets it before it installs the callback, and 0
// refuses from the first request.
uint32_t g_grantsLeft = 0;
// Gives a block of count ids or nothing at all: a request larger than what is left is refused and
// leaves the budget and *first untouched. With 4 left, four single requests succeed and the fifth
// is refused.
bool Grant(uint32_t count, uint64_t* first) {
    // Static, so ids keep rising over the whole process and no two tests receive the same one from
    // here.
    static uint64_t next = 0x10000000;
    if (g_grantsLeft < count) return false;
    g_grantsLeft -= count;
    *first = next;
    next += count;
    return true;
}

TEST_F(SceneLoad, EntitiesWithoutIdentifiersAreReportedOnce) {
    // The wording differs for one entity and for several: '2 entities were' and '1 entity was'.
    // There is one message for the whole load, not one for each entity.
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"entities:\n  A:\n    Position: 1\n  B:\n    Position: 2\n", " entities were"},
        {"entities:\n  A:\n    Position: 1\n", " entity was"},
    };
    for (const auto& c : cases) {
        WriteScene("ids.qvscene", c.text);
        g_grantsLeft = 0;
        SetEntityIdGrantCallback(&Grant);
        const LogMark mark;
        Scene& scene = Fresh();
        Scene::Load(scene, "ids.qvscene");
        ClearEntityIdGrantCallback();
        // The expected number follows from the text: the scene that has a B holds two entities.
        const std::string n = std::string(c.text).find("B:") != std::string::npos ? "2" : "1";
        EXPECT_EQ(mark.Count("[ERROR] [Scene] " + n + c.line +
                             " NOT loaded from ids.qvscene: no entity id could be allocated. A v4 sync session mints "
                             "only from server-granted ranges -- see the `eid` object in /sync/status."),
                  1);
        EXPECT_EQ(EntityRegistry::Instance().FindByName("A"), 0u);
    }
}

TEST_F(SceneLoad, TileMapCellsStopAtTheFirstRefusedIdentifier) {
    InstalledEntityServices().cataloguePath = [](uint64_t uuid) {
        return uuid == 0xAB ? std::string("Maps/Map.qvtilemap") : std::string();
    };
    // Fills a 3 x 2 map with five cells, one less than the grid holds, so the 5 in the log is the
    // number of cells given and not width * height.
    InstalledEntityServices().loadTilemap = [](const std::string&, TilemapContent& out, std::string&) {
        out.width = 3;
        out.height = 2;
        for (int i = 0; i < 5; ++i) {
            TilemapCell c;
            c.position[0] = float(i);
            c.spriteId = 1;
            c.rotation = 16384;
            out.cells.push_back(c);
        }
        return true;
    };
    WriteScene("map.qvscene", "entities:\n  Map:\n    Tilemap: AB\n");
    g_grantsLeft = 4;  // the map itself, then three cells
    SetEntityIdGrantCallback(&Grant);
    const LogMark mark;
    Scene& scene = Fresh();
    Scene::Load(scene, "map.qvscene");
    ClearEntityIdGrantCallback();
    // Cells 0 to 2 take the three ids that are left after the map's own, and they stay in the
    // world although the map is incomplete.
    EXPECT_EQ(mark.Count("[INFO]   -Tilemap on 'Map': 3x2, 3 of 5 cell rows"), 1);
    for (int i = 0; i < 3; ++i) EXPECT_NE(EntityRegistry::Instance().FindByName("Map_cell" + std::to_string(i)), 0u) << i;
    EXPECT_EQ(EntityRegistry::Instance().FindByName("Map_cell3"), 0u);

    InstalledEntityServices().loadTilemap = [](const std::string&, TilemapContent&, std::string& error) {
        error = "bad header";
        return false;
    };
    Scene& again = Fresh();
    Scene::Load(again, "map.qvscene");
    EXPECT_EQ(mark.Count("[ERROR] map.qvscene:3: -Tilemap on 'Map': Maps/Map.qvtilemap: bad header"), 1);
}

TEST_F(SceneLoad, LodChainsTakeAtMostEightLevelsAtTheirSwitchDistances) {
    // Static, so the lambdas below can use them without a capture. Their bounds are set again each
    // time because the test runs twice in one process.
    static Graphics::Mesh meshes[9];
    for (Graphics::Mesh& m : meshes)
        for (int i = 0; i < 3; ++i) m.bounds.min[i] = 0, m.bounds.max[i] = 0;
    meshes[0].bounds.max[0] = 3;
    meshes[0].bounds.max[1] = 4;  // diagonal 5
    InstalledSceneMeshServices().meshByUuid = [](uint64_t uuid) -> Graphics::Mesh* {
        return uuid == 0xA ? &meshes[0] : uuid == 0xB ? &meshes[8] : nullptr;
    };
    // A has meshes for levels 0 to 7 and B has none, so -B, 3 gives no chain although B's own mesh
    // exists. A asks for 12 levels and gets 8. The later lines -A and -A, 1 leave that chain as it
    // is.
    InstalledSceneMeshServices().lodMesh = [](uint64_t uuid, uint32_t level) -> Graphics::Mesh* {
        return uuid == 0xA && level < 8 ? &meshes[level] : nullptr;
    };
    WriteScene("lods.qvscene", "lods:\n  -A, 12\n  -B, 3\n  -A\n  -A, 1\n");
    const LogMark mark;
    Scene& scene = Fresh();
    Scene::Load(scene, "lods.qvscene");
    EXPECT_EQ(mark.Count("[INFO] Scene: wired 1 LOD chain(s)."), 1);
    const uint32_t base = Rendering::MeshRegistry::IdOf(&meshes[0]);
    EXPECT_EQ(LodChains::ChainLength(base), 8u);
    EXPECT_EQ(LodChains::ChainLength(Rendering::MeshRegistry::IdOf(&meshes[8])), 0u);
    const float f[8] = {0.5f, 0.2f, 0.08f, 0.04f, 0.02f, 0.015f, 0.012f, 0.01f};
    for (int j = 0; j < 8; ++j) {
        // The switch distance is the bounds diagonal over 1.1547 times the level's factor: level 0
        // gives 5 / (1.1547 * 0.5) = 8.66 and level 7 gives 5 / (1.1547 * 0.01) = 433. The
        // distances grow with the level. The comparison is exact, so the loader's float arithmetic
        // must round in the same way.
        const float want = 5.0f / (1.1547f * f[j]);
        EXPECT_EQ(LodChains::EntryAt(base, uint32_t(j)).distance, want) << j;
        EXPECT_EQ(LodChains::EntryAt(base, uint32_t(j)).meshId, Rendering::MeshRegistry::IdOf(&meshes[j])) << j;
    }
}

TEST_F(SceneLoad, ShadowMeshesAndUiItems) {
    static Graphics::Mesh a, b;
    // Only 1 and 2 are known. The line -1, 3 names a mesh that is not found and -1 names no second
    // mesh at all, so one pair is registered, and the two failing lines neither overwrite nor
    // remove it.
    InstalledSceneMeshServices().meshByUuid = [](uint64_t uuid) -> Graphics::Mesh* {
        return uuid == 1 ? &a : uuid == 2 ? &b : nullptr;
    };
    ShadowMeshMap()[99] = 98;  // from an earlier load
    WriteScene("shadow.qvscene", "shadowmeshes:\n  -1, 2\n  -1, 3\n  -1\nui:\n  -   \n");
    const LogMark mark;
    Scene& scene = Fresh();
    Scene::Load(scene, "shadow.qvscene");
    EXPECT_EQ(mark.Count("[INFO] Scene: registered 1 shadow mesh(es)."), 1);
    // The size of 1 also shows that the old pair of 99 and 98 is gone.
    ASSERT_EQ(ShadowMeshMap().size(), 1u);
    EXPECT_EQ(ShadowMeshMap().at(Rendering::MeshRegistry::IdOf(&a)), Rendering::MeshRegistry::IdOf(&b));
    // A ui: item of blanks alone names no document, so not even a count of applied documents is
    // logged.
    for (const std::string& l : mark.Lines()) EXPECT_EQ(l.find("UI document(s) applied"), std::string::npos) << l;
    // Without the block the map is still emptied.
    WriteScene("shadow.qvscene", "update:\n");
    Scene& next = Fresh();
    Scene::Load(next, "shadow.qvscene");
    EXPECT_TRUE(ShadowMeshMap().empty());
}

// AudioSource and ReverbZone lines become rows of their entities through the installed
// audio slots; a second load of the same file replaces them.
TEST_F(SceneLoad, AudioLinesBecomeEmitterAndReverbZoneRows) {
    static const Audio::AudioClip clip;
    EntityServices& s = InstalledEntityServices();
    // This fills the audio slots, so it has to come before the clip lookup is replaced; the other
    // way round it would overwrite the test's own.
    InstallAudioRowServices(s);
    // In place of the catalogue's clip loading, which knows no uuid here.
    s.audioClipByUuid = [](uint64_t uuid) -> const void* { return uuid == 0xC11B ? &clip : nullptr; };
    WriteScene("audio.qvscene",
               "entities:\n"
               "  Speaker:\n    -Position:1,2,3\n    -Velocity:0,0,4\n    -AudioSource:C11B,0.5,2,30,loop\n"
               "  Hall:\n    -Position:7,8,9\n    -ReverbZone:12,1.5,0.4,30\n"
               "  Plain:\n    -AudioSource:C11B\n");
    // The id is asked for before the first load, so the rows must carry the id this clip already
    // has.
    const uint32_t clipId = Audio::AudioClipRegistry::IdFor(&clip);
    // The second round loads the same file into a new scene. Row counts that stay at 2 and 1 show
    // that the old rows were removed and not added to.
    for (int load = 0; load < 2; ++load) {
        const LogMark mark;
        Scene::Load(Fresh(), "audio.qvscene");
        for (const std::string& l : mark.Lines()) EXPECT_EQ(l.find("refused"), std::string::npos) << l;
        const auto emitters = Ecs::DoDB::TableHandle::FromName("AudioEmitter");
        ASSERT_TRUE(emitters.Found());
        ASSERT_EQ(emitters.RowCount(), 2u) << "load " << load;
        // The cell pointers lead into the table, so they are fetched anew in each round; those of
        // the first round are of no use once the next load has replaced the rows.
        const uint64_t* entity = emitters.Cells<uint64_t>("entity_id");
        const float* f[] = {emitters.Cells<float>("pos_0"), emitters.Cells<float>("pos_1"), emitters.Cells<float>("pos_2"),
                            emitters.Cells<float>("vel_0"), emitters.Cells<float>("vel_1"), emitters.Cells<float>("vel_2")};
        const uint32_t* clipIds = emitters.Cells<uint32_t>("clip_id");
        const float* gain = emitters.Cells<float>("gain");
        const float* pitch = emitters.Cells<float>("pitch");
        const float* attMin = emitters.Cells<float>("att_min");
        const float* attMax = emitters.Cells<float>("att_max");
        const float* priority = emitters.Cells<float>("priority");
        const uint8_t* bus = emitters.Cells<uint8_t>("bus_id");
        const uint32_t* aflags = emitters.Cells<uint32_t>("aflags");
        const uint32_t* voice = emitters.Cells<uint32_t>("voice_id");
        const float* occl = emitters.Cells<float>("occl");
        const uint64_t* tags = emitters.Cells<uint64_t>("tags");
        ASSERT_TRUE(entity && clipIds && gain && pitch && attMin && attMax && priority && bus && aflags && voice && occl && tags);
        // The loader's spawn order decides the row order; the looping row is the speaker's.
        const uint32_t r = aflags[0] == 3u ? 0 : 1, plain = 1 - r;
        // Position and velocity come from the entity's own lines, not from AudioSource. The
        // numbers after the clip uuid go to gain, att_min and att_max in that order, and loop
        // turns aflags from 2 into 3.
        const float want[] = {1, 2, 3, 0, 0, 4};
        for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(f[i][r], want[i]) << i;
        EXPECT_NE(entity[r], 0u);
        EXPECT_EQ(clipIds[r], clipId);
        EXPECT_NE(clipId, 0u);
        EXPECT_FLOAT_EQ(gain[r], 0.5f);
        EXPECT_FLOAT_EQ(pitch[r], 1);
        EXPECT_FLOAT_EQ(attMin[r], 2);
        EXPECT_FLOAT_EQ(attMax[r], 30);
        EXPECT_FLOAT_EQ(priority[r], 1);
        EXPECT_EQ(bus[r], 0);
        EXPECT_EQ(aflags[r], 3u);
        EXPECT_EQ(voice[r], 0u);
        EXPECT_FLOAT_EQ(occl[r], 0);
        EXPECT_EQ(tags[r], kDefaultTagWord);
        // Only the uuid: the line's defaults.
        EXPECT_FLOAT_EQ(gain[plain], 1);
        EXPECT_FLOAT_EQ(attMin[plain], 1);
        EXPECT_FLOAT_EQ(attMax[plain], 40);
        EXPECT_EQ(aflags[plain], 2u);
        EXPECT_NE(entity[plain], entity[r]);

        const auto zones = Ecs::DoDB::TableHandle::FromName("AudioReverbZone");
        ASSERT_TRUE(zones.Found());
        ASSERT_EQ(zones.RowCount(), 1u);
        const float* zf[] = {zones.Cells<float>("pos_0"), zones.Cells<float>("pos_1"), zones.Cells<float>("pos_2"),
                             zones.Cells<float>("zone_radius"), zones.Cells<float>("rt60"), zones.Cells<float>("wet"),
                             zones.Cells<float>("predelay_ms")};
        // After Hall's position the four numbers of ReverbZone:12,1.5,0.4,30 fill zone_radius,
        // rt60, wet and predelay_ms in that order.
        const float zwant[] = {7, 8, 9, 12, 1.5f, 0.4f, 30};
        for (int i = 0; i < 7; ++i) {
            ASSERT_NE(zf[i], nullptr) << i;
            EXPECT_FLOAT_EQ(zf[i][0], zwant[i]) << i;
        }
        const uint64_t* zoneEntity = zones.Cells<uint64_t>("entity_id");
        ASSERT_NE(zoneEntity, nullptr);
        EXPECT_NE(zoneEntity[0], 0u);
        EXPECT_NE(zoneEntity[0], entity[r]);
        EXPECT_EQ(zones.Cells<uint64_t>("tags")[0], kDefaultTagWord);
    }
}

// Each ParticleSystem line becomes one row of its entity, read back by SQL: the effect
// uuid, rate, clamped capacity and seed (the entity id's low word with bit 0 set when the
// line gives none), the placement, and zero bindings and accumulator.
TEST_F(SceneLoad, ParticleLinesBecomeParticleSystemRows) {
    InstallParticleRowServices(InstalledEntityServices());
    // A capacity of 3000 becomes 3072, the next multiple of 1024; 0 becomes 1024 and 99999999 is
    // held at 4194304, while 1024 is kept. A negative rate of -5 is stored as given. The uuid is
    // read as hexadecimal, so 1F is 0x1F.
    struct Case {
        const char* line;
        uint64_t asset;
        double rate;
        uint32_t capacity;
        int64_t seed;  // -1: the entity id's low 32 bits | 1
    } cases[] = {
        {"1F, 50, 3000, 7", 0x1F, 50, 3072, 7},
        {"1F, 50, 3000", 0x1F, 50, 3072, -1},
        {"0, 10, 0", 0, 10, 1024, -1},
        {"0, 10, 99999999", 0, 10, 4194304, -1},
        {"2A, -5, 1024, 3", 0x2A, -5, 1024, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        WriteScene("particles.qvscene", std::string("entities:\n  Fire:\n    -Position: 5, 0, 2\n    -ParticleSystem: ") +
                                            c.line + "\n");
        const LogMark mark;
        Scene::Load(Fresh(), "particles.qvscene");
        for (const std::string& l : mark.Lines()) EXPECT_EQ(l.find("ParticleSystem"), std::string::npos) << l;
        const resultdecode::Result r = resultdecode::Exec(
            "SELECT entity_id, asset, capacity, seed, perm_id, system_slot, pool_id, spawn_base, spawn_rate, "
            "spawn_accum, pos_0, pos_1, pos_2 FROM ParticleSystem");
        ASSERT_TRUE(r.decoded) << r.message;
        // The query has no WHERE, so one row also means that the load of the round before left
        // nothing behind.
        ASSERT_EQ(r.rows.size(), 1u);
        const uint64_t entity = r.at(0, 0).u;
        EXPECT_NE(entity, 0u);
        EXPECT_EQ(r.at(0, 1).u, c.asset);
        EXPECT_EQ(r.at(0, 2).i, c.capacity);
        // Setting bit 0 keeps the default seed from being 0 even when the id's low word is: 0x10
        // gives 0x11, and 0 gives 1.
        EXPECT_EQ(r.at(0, 3).i, c.seed >= 0 ? c.seed : int64_t((entity & 0xFFFFFFFFu) | 1u));
        // Columns 4 to 7 are perm_id, system_slot, pool_id and spawn_base, counted in the SELECT
        // above. A column added there shifts these indices and those below.
        for (size_t z = 4; z <= 7; ++z) EXPECT_EQ(r.at(0, z).i, 0) << r.columns[z].name;
        EXPECT_DOUBLE_EQ(r.at(0, 8).d, c.rate);
        EXPECT_DOUBLE_EQ(r.at(0, 9).d, 0);
        const double pos[] = {5, 0, 2};
        for (size_t k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(r.at(0, 10 + k).d, pos[k]);
    }
}

// A second load runs the audio teardown from its reset entry: the old scene's voices get their
// stops, the cursors and the one-shot pool are empty and only the new scene's rows remain.
TEST_F(SceneLoad, ASecondLoadTearsDownTheFirstScenesAudio) {
    static Audio::AudioClip clip;
    clip.frames = 48000;
    clip.samples.assign(48000, 0.25f);
    EntityServices& s = InstalledEntityServices();
    InstallAudioRowServices(s);
    s.audioClipByUuid = [](uint64_t uuid) -> const void* { return uuid == 0xC11B ? &clip : nullptr; };
    WriteScene("first.qvscene", "entities:\n  Speaker:\n    -Position:0,0,3\n    -AudioSource:C11B,1,1,40,loop\n");
    WriteScene("second.qvscene", "entities:\n  Other:\n    -Position:0,0,9\n    -AudioSource:C11B\n");
    // The engine is shared by the whole process. It is reset first, so that the voice, the cursor
    // and the commands seen below come from this test.
    Audio::Engine().Reset();
    Audio::VoiceBudget::Instance().SetTier(Audio::GetPlatformProfile(0));
    Scene::Load(Fresh(), "first.qvscene");
    FrameClock clock;
    clock.Init();
    clock.TickFixed(0.05f);
    {
        Audio::AudioSystem system;
        // One update gives the looping emitter its voice: the system publishes one and the row's
        // voice_id becomes nonzero, so that the second load has something to stop.
        system.Update();
        ASSERT_EQ(system.PublishedCount(), 1u);
    }
    const auto first = Ecs::DoDB::TableHandle::FromName("AudioEmitter");
    // Voice and entity are copied out now, since the second load replaces the row they stand in.
    const uint32_t voice = first.Cells<uint32_t>("voice_id")[0];
    const uint64_t oldEntity = first.Cells<uint64_t>("entity_id")[0];
    ASSERT_NE(voice, 0u);
    ASSERT_EQ(Audio::PlaybackCursorMap::Instance().Count(), 1u);
    Audio::OneShotRecord r;
    r.pcm = clip.samples.data();
    r.frames = clip.frames;
    // A one-shot is in the pool as well, so finding it empty after the load is the teardown's
    // work.
    ASSERT_GE(Audio::OneShotPool::Instance().Acquire(r), 0);
    Audio::Engine().ProcessCommands();  // the play is applied; what is queued next is the load's

    Scene::Load(Fresh(), "second.qvscene");
    bool stopped = false;
    Audio::VoiceCommand c;
    // Drains the commands the load has queued. The stop looked for has kind 2, the old voice's
    // slot, which is the low 16 bits of its voice_id, and a fade of 0, so it ends the voice at
    // once.
    while (Audio::Engine().commands.Pop(c))
        if (c.kind == 2 && c.slot == (voice & 0xFFFF) && c.fade == 0.0f) stopped = true;
    EXPECT_TRUE(stopped);
    EXPECT_EQ(Audio::PlaybackCursorMap::Instance().Count(), 0u);
    EXPECT_EQ(Audio::OneShotPool::Instance().Count(), 0u);
    const auto second = Ecs::DoDB::TableHandle::FromName("AudioEmitter");
    ASSERT_EQ(second.RowCount(), 1u);
    EXPECT_NE(second.Cells<uint64_t>("entity_id")[0], oldEntity);
    // No audio system has updated since the load, so the new row has no voice yet.
    EXPECT_EQ(second.Cells<uint32_t>("voice_id")[0], 0u);
    Audio::Engine().Reset();
    ResetFrameClockGlobals();
}

// A material line without shader or texture keeps its colour as a material of its own on
// the white texture, as does a mesh without any material; a renderable left on the default
// material is reported as not drawn.
TEST_F(SceneLoad, AColourOnlyMaterialIsARecordOfItsOwnAndTheDefaultIsReported) {
    const std::string body = "    Position: 0, 0, 0\n    Rotation: 0, 0, 0\n    Scale: 1, 1, 1\n    Mesh: 1\n";
    static Graphics::Mesh mesh;
    InstalledEntityServices().meshByUuid = [](uint64_t uuid) -> Graphics::Mesh* { return uuid == 1 ? &mesh : nullptr; };
    // A texture that cannot be found leaves that material nothing to draw with.
    InstalledEntityServices().textureByUuid = [](uint64_t) -> Graphics::Texture* { return nullptr; };
    // Material: 0, 0, 1, 0, 0 has no shader, no texture and the colour red. Lost names texture
    // 5A5A, which is not found, and unlike a line with texture 0 it does not fall back on the
    // white texture.
    WriteScene("colours.qvscene", "entities:\n  Red:\n" + body + "    Material: 0, 0, 1, 0, 0\n  Green:\n" + body +
                                      "    Material: 0, 0, 0, 1, 0\n  Plain:\n" + body + "    Material: 0\n  Lost:\n" +
                                      body + "    Material: 0, 5A5A, 0, 0, 1\n  Bare:\n" + body);
    const LogMark mark;
    Scene& scene = Fresh();
    Scene::Load(scene, "colours.qvscene");
    // The material is not read from a column of its own: it is decoded from the entity's sort_key
    // by the batch registry, and the low 24 bits are compared. EXPECT is used here because ASSERT
    // needs a function that returns void.
    auto materialOf = [](const char* name) -> uint32_t {
        const uint64_t entity = EntityRegistry::Instance().FindByName(name);
        EXPECT_NE(entity, 0u) << name;
        const auto key = scenerowstest::CellOf<uint16_t>("RenderableDynamic", "sort_key", entity);
        uint32_t material = 0, meshId = 0;
        EXPECT_TRUE(Rendering::BatchRegistry::Decode(key, material, meshId)) << name;
        return material & 0xFFFFFFu;
    };
    // A colour of three numbers gets alpha 1, and Plain, whose line gives no colour, is white.
    const struct {
        const char* name;
        float colour[4];
    } coloured[] = {{"Red", {1, 0, 0, 1}}, {"Green", {0, 1, 0, 1}}, {"Plain", {1, 1, 1, 1}}};
    std::set<uint32_t> ids;
    for (const auto& c : coloured) {
        const uint32_t id = materialOf(c.name);
        EXPECT_NE(id, 0u) << c.name;
        ids.insert(id);
        const Rendering::MaterialRecord r = Rendering::MaterialRegistry::Get(id);
        EXPECT_EQ(r.albedo, Graphics::WhiteMaterialTexture()) << c.name;
        EXPECT_EQ(r.shader, nullptr) << c.name;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r.colour[i], c.colour[i]) << c.name << " channel " << i;
    }
    EXPECT_EQ(ids.size(), 3u) << "each colour is its own record";
    // A mesh without a material line, whose model brings none, draws as the empty line does.
    EXPECT_EQ(materialOf("Bare"), materialOf("Plain"));
    const uint64_t lost = EntityRegistry::Instance().FindByName("Lost");
    EXPECT_EQ(materialOf("Lost"), 0u);
    // Placed at the entity's own line, the twentieth.
    const std::string warn = "[WARN] colours.qvscene:20: entity " + std::to_string(lost) +
                             " is a renderable whose material resolves to 0 (no shader and no texture): it is not drawn";
    int undrawn = 0;
    for (const std::string& l : mark.Lines()) undrawn += l.find("material resolves to 0") != std::string::npos;
    EXPECT_EQ(undrawn, 1) << "only the entity whose texture is missing";
    EXPECT_EQ(mark.Count(warn), 1) << [&] {
        std::string all;
        for (const std::string& l : mark.Lines()) all += l + "\n";
        return all;
    }();
    // The same scene loaded again reports its own undrawn entity once.
    const LogMark again;
    Scene::Load(Fresh(), "colours.qvscene");
    // The reload made the entity again, so the expected text is built from a new lookup and not
    // from the first load's id.
    const uint64_t lostAgain = EntityRegistry::Instance().FindByName("Lost");
    EXPECT_EQ(again.Count("[WARN] colours.qvscene:20: entity " + std::to_string(lostAgain) +
                          " is a renderable whose material resolves to 0 (no shader and no texture): it is not drawn"),
              1);
}

// The scene's Script line names the script of every entity without a script line of its own.
TEST_F(SceneLoad, EntitiesWithoutTheirOwnScriptRunTheScenesDefault) {
    const std::string body = "    Position: 0, 0, 0\n    Rotation: 0, 0, 0\n    Scale: 1, 1, 1\n    Mesh: 1\n    Material: 0\n";
    static Graphics::Mesh mesh;
    InstalledEntityServices().meshByUuid = [](uint64_t uuid) -> Graphics::Mesh* { return uuid == 1 ? &mesh : nullptr; };
    // A and C have no Script line and B has its own. A and C must share script id 1, so the
    // default is interned once and not again for each entity that falls back on it.
    WriteScene("scripted.qvscene",
               std::string("configs:\n  Script:scripts/default.qvscript\n") +
               "entities:\n  A:\n" + body + "  B:\n" + body + "    Script: scripts/own.qvscript\n  C:\n" + body);
    Scene& scene = Fresh();
    Scene::Load(scene, "scripted.qvscene");
    const uint32_t fallback = ScriptRegistry::Intern("scripts/default.qvscript");
    const uint32_t own = ScriptRegistry::Intern("scripts/own.qvscript");
    EXPECT_EQ(fallback, 1u);  // interned for A, before B's own
    EXPECT_EQ(own, 2u);
    // An empty path for id 3 shows that the load interned no third script.
    EXPECT_EQ(ScriptRegistry::PathOf(3), "");
    const std::pair<const char*, uint32_t> entities[] = {{"A", fallback}, {"B", own}, {"C", fallback}};
    for (const auto& [name, id] : entities) {
        const uint64_t entity = EntityRegistry::Instance().FindByName(name);
        ASSERT_NE(entity, 0u) << name;
        EXPECT_EQ(scenerowstest::CellOf<uint32_t>("RenderableDynamic", "script_id", entity), id) << name;
    }
}

// A file that is no scene fails the load with its reason and gives an empty world, on the
// boot's path (the feature mask read first, its read kept for the load) as on a switch's
// (the load alone); the load still completes.
TEST_F(SceneLoad, FilesThatAreNoSceneFailTheLoadOnTheBootsPathToo) {
    for (const QvTest::DamagedScene& d : QvTest::DamagedScenes())
        for (const bool maskFirst : {false, true}) {
            SCOPED_TRACE(d.what + (maskFirst ? ", mask read first" : ", load alone"));
            WriteScene("damaged.qvscene", d.bytes);
            // A damaged file has the feature mask 0. After the mask read Load may work from the
            // kept result, so the reason must come out the same on this path as when Load reads
            // the file itself.
            if (maskFirst) {
                EXPECT_EQ(Scene::FileFeatureMask("damaged.qvscene"), 0u);
            }
            const LogMark mark;
            // The starting text shows that Load writes to why in both outcomes: the reason on
            // failure, and an empty string on success further down.
            std::string why = "unchanged";
            EXPECT_FALSE(Scene::Load(Fresh(), "damaged.qvscene", &why));
            EXPECT_EQ(why, d.why);
            EXPECT_EQ(EntityRegistry::Instance().FindByName("X"), 0u);
            EXPECT_EQ(mark.Count("[INFO] Scene::Load complete: damaged.qvscene"), 1);
        }
    // A scene after them is one again.
    WriteScene("damaged.qvscene", "entities:\n  X:\n    Position: 1, 2, 3\n");
    (void)Scene::FileFeatureMask("damaged.qvscene");
    std::string why = "unchanged";
    // The file name is the one used for the damaged texts, so nothing kept from those reads may be
    // served for the new content.
    EXPECT_TRUE(Scene::Load(Fresh(), "damaged.qvscene", &why));
    EXPECT_EQ(why, "");
    EXPECT_NE(EntityRegistry::Instance().FindByName("X"), 0u);
}

// What the text reader drops or merges without a word is named where it stands: blocks
// under a key no loader reads (once per key, at its first line), a byte-order mark that
// would glue itself to the first key, an entity name given twice, and lines at an
// indentation no open block takes. Each case's WARN lines are the whole list.
TEST_F(SceneLoad, NamesWhatTheTextReaderPassesOver) {
    // These are the fixed parts of the messages; the cases put the line number and the name in
    // front. noBlock begins with the quote that closes the key.
    const std::string noBlock =
        "' is no scene block (configs, entities, input, lods, render, shadowmeshes, ui, update) -- its lines are not read";
    const std::string merged = ") -- the two make one entity: their lines are merged, and a line both give takes the later value";
    const std::string indent = "[Scene] no open block takes this line's indentation -- ";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> warnings;  // after "[WARN] passed.qvscene:"
        std::vector<std::string> named;     // entities the load makes
        std::vector<std::string> unnamed;   // entities it must not make
    };
    const Case cases[] = {
        {"misspelt blocks",
         "entites:\n  Box:\n    Position: 1, 2, 3\nrendr:\n  -UiScreenRendering\nentites:\n  Ball:\n"
         "entities:\n  Cube:\n    Position: 0\n",
         {"1: [Scene] 'entites" + noBlock, "4: [Scene] 'rendr" + noBlock},
         {"Cube"},
         {"Box", "Ball"}},
        {"a blank before the colon", "entities :\n  Box:\n    Position: 1\n", {"1: [Scene] 'entities " + noBlock}, {}, {"Box"}},
        {"a byte-order mark", "\xEF\xBB\xBF" "entities:\n  Box:\n    Position: 1, 2, 3\n", {}, {"Box"}, {}},
        {"one name twice",
         "entities:\n  Box:\n    Position: 1, 2, 3\n  Ball:\n    Position: 0\n  Box:\n    Scale: 2\n"
         "entities:\n  Ball:\n    Scale: 3\n",
         {"6: [Scene] a second entity named 'Box' (the earlier one at line 2" + merged,
          "9: [Scene] a second entity named 'Ball' (the earlier one at line 4" + merged},
         {"Box", "Ball"},
         {}},
        {"non-finite coordinates",
         "entities:\n  Box:\n    Position: nan, 2, 3\n    Scale2D:1,inf\n    Angle2D: -nan\n    Velocity: 1, 2, 3\n",
         // In the order the loader reads an entity's lines: by key.
         {"5: -Angle2D on 'Box': ' -nan' is not a finite number -- keeping the default",
          "3: -Position on 'Box': ' nan' is not a finite number -- keeping the default",
          "4: -Scale2D on 'Box': 'inf' is not a finite number -- keeping the default"},
         {"Box"},
         {}},
        {"wrong indentations",
         "  stray: 1\nentities:\n  Box:\n    Position: 1, 2, 3\n      Scale: 2\n    -Static\n      -Inactive\n"
         "    -Occluder\n   Ball:\n     Position: 0\n\n  # between\n  Cube:\n    Position: 1\n",
         {"1: " + indent + "it is not read", "5: " + indent + "it is not read", "7: " + indent + "it is not read",
          "9: " + indent + "it and the line after it (line 10) are not read"},
         {"Box", "Cube"},
         {"Ball"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteScene("passed.qvscene", c.text);
        const LogMark mark;
        std::string why = "unchanged";
        EXPECT_TRUE(Scene::Load(Fresh(), "passed.qvscene", &why));
        EXPECT_EQ(why, "");
        // A line that starts with the 22 characters '[WARN] passed.qvscene:' is cut after them;
        // other warnings are kept whole, so one without a place shows up as a difference from the
        // expected list.
        std::vector<std::string> warnings;
        // The mirror names an unrouted shape once a process, so whether it speaks here depends on test order.
        for (const std::string& l : mark.Lines())
            if (l.rfind("[WARN] ", 0) == 0 && l.find("[DoDBMirror]") == std::string::npos)
                warnings.push_back(l.rfind("[WARN] passed.qvscene:", 0) == 0 ? l.substr(22) : l);
        EXPECT_EQ(warnings, c.warnings);
        for (const std::string& name : c.named) EXPECT_NE(EntityRegistry::Instance().FindByName(name), 0u) << name;
        for (const std::string& name : c.unnamed) EXPECT_EQ(EntityRegistry::Instance().FindByName(name), 0u) << name;
    }
}

// A file of many misplaced lines names the first hundred runs and counts the rest.
TEST_F(SceneLoad, MisplacedLinesAreNamedAHundredALoad) {
    std::string text = "entities:\n  First:\n    Position: 1\n      Scale: 2\n      Velocity: 1\n      Angle2D: 1\n";
    for (int i = 0; i < 130; ++i) text += "  E" + std::to_string(i) + ":\n    Position: 1\n      Scale: 2\n      Velocity: 1\n";
    WriteScene("misplaced.qvscene", text);
    const LogMark mark;
    EXPECT_TRUE(Scene::Load(Fresh(), "misplaced.qvscene"));
    int named = 0;
    for (const std::string& l : mark.Lines()) named += l.find("no open block takes this line's indentation") != std::string::npos;
    EXPECT_EQ(named, 100);
    const std::string head = "[WARN] misplaced.qvscene:";
    const std::string indent = ": [Scene] no open block takes this line's indentation -- ";
    EXPECT_EQ(mark.Count(head + "4" + indent + "it and the 2 lines after it, to line 6, are not read"), 1);
    EXPECT_EQ(mark.Count(head + "9" + indent + "it and the line after it (line 10) are not read"), 1);
    // First and E0 to E98 are named; E99 to E129 have two lines each.
    EXPECT_EQ(mark.Count("[WARN] [Scene] ... and 62 more lines whose indentation no open block takes, not read"), 1);
    // The limit holds for the messages alone: entities after the hundredth run are still read and
    // made.
    EXPECT_NE(EntityRegistry::Instance().FindByName("E129"), 0u);
}

// A load takes the last scene's primitive meshes from the repository: reloading a scene of
// primitives keeps the count of runtime meshes where one load leaves it.
TEST_F(SceneLoad, EachLoadTakesTheLastScenesPrimitiveMeshes) {
    WriteScene("shapes.qvscene",
               "entities:\n  Box:\n    Position:0,0,0\n    Primitive:Cube,1\n"
               "  Ball:\n    Position:2,0,0\n    Primitive:Sphere,1\n");
    namespace Repo = Assets::AssetsRepository;
    Scene::Load(Fresh(), "shapes.qvscene");
    // The count is taken after one load and must not move over the next two. If a load did not
    // first release the meshes of the scene before it, the cube and the sphere would be added
    // again each time and the count would climb.
    const unsigned once = Repo::RuntimeMeshCount();
    ASSERT_GE(once, 2u) << "the two primitive lines made their meshes";
    for (int load = 0; load < 2; ++load) {
        Scene::Load(Fresh(), "shapes.qvscene");
        EXPECT_EQ(Repo::RuntimeMeshCount(), once) << "load " << load + 2;
    }
}

}  // namespace
