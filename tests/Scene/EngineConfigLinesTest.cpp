// The scene's configuration lines applied through the engine's own wiring: the host's
// post-process record and transition, and the render device's sample count on lavapipe
// before the startup resolution and on the live device with the switch at the next frame.
#include "Scene/EngineConfigEnv.h"

#include "Assets/Catalogue.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Assets/Repository/Texture2DArray.h"
#include "Assets/Sidecar.h"
#include "Scene/LoaderSupport.h"
#include "Rendering/Occlusion/OcclusionCuller.h"
#include "Scene/SceneConfig.h"
#include "graphics/GraphicsTestSupport.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SceneMsaa.h"
#include "graphics/SkySettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace Oskeldar::Quorvane {
namespace {

// Takes the lines as they stand under a scene's configs key, so each one needs its two-space
// indent and its newline. Nothing is reset here: what an earlier call applied stays in force until
// a test resets it.
void Apply(const std::string& lines) {
    const SidecarTree tree = Sidecar::Parse("configs:\n" + lines);
    Scene::ApplyConfigs(tree.children.at("configs"), EngineSceneConfig());
}

// The position of the first log message that starts with the text; -1 when none does.
long FirstIndex(const std::string& start) {
    const auto m = QvTest::LogMessages();
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i].rfind(start, 0) == 0) return long(i);
    return -1;
}

// The settings these tests read are process-wide, so a fresh temporary directory alone would not
// separate them; SetUp puts them back to their defaults as well.
class ConfigLines : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        Graphics::Detail::ResetSceneMsaaForTesting();
        FogSettings::Reset();
        PostProcess::ResetSettings();
        PostProcess::ResetTransition();
        Systems::BenchOrbitConfigs::Clear();
        Fishtank2DConfig::Reset();
        ScriptRegistry::ClearBasePath();
    }
    void TearDown() override {
        // A sample count requested by a config line would otherwise still stand when the next test
        // starts.
        Graphics::Detail::ResetSceneMsaaForTesting();
        QvTest::TempDirTest::TearDown();
    }
};

// The file order is Msaa, PostProcess, Fog, while the log must show Fog, Msaa, PostProcess, which
// is the sorted order of the keys.
TEST_F(ConfigLines, AppliedInKeyOrderWhateverTheFileOrder) {
    Apply("  Msaa:8\n  PostProcess:aa=smaa\n  Fog:0.1,0.2,0.3,10,20,0.5\n");
    const long fog = FirstIndex("[INFO]   Fog config set");
    const long msaa = FirstIndex("[INFO]   Msaa: 8x requested (applies at device init).");
    const long post = FirstIndex("[INFO]   PostProcess: passthrough 0");
    // FirstIndex gives -1 for a missing message, and -1 would pass the first "less than" below.
    // Once fog is known to be 0 or more, the two comparisons also prove that the other messages
    // exist.
    ASSERT_GE(fog, 0);
    EXPECT_LT(fog, msaa);
    EXPECT_LT(msaa, post);
    EXPECT_EQ(CurrentPostProcessSettings().aa, 4);
}

// Only 1, 4 and 8 are accepted, so 2 and 16 are refused although they are powers of two. When the
// value is empty, the message quotes the key itself, hence "Msaa" as the shown text.
TEST_F(ConfigLines, MsaaRefusals) {
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {{"  Msaa:2\n", "2"}, {"  Msaa:\n", "Msaa"}, {"  Msaa:16\n", "16"}, {"  Msaa:x4\n", "x4"}};
    for (const auto& c : cases) {
        Apply(c.line);
        // The log is not cleared between cases. The count of 1 holds because each case quotes a
        // different text.
        EXPECT_EQ(QvTest::LogCount(std::string("[ERROR]   Msaa: '") + c.shown +
                                   "' is not a sample count -- expected 1, 4 or 8. MSAA unchanged."),
                  1)
            << c.line;
    }
    // After four refusals the request is still the 0 left by SetUp, so a bad line does not even
    // store a fallback value.
    EXPECT_EQ(Graphics::SceneMsaa().startRequest, 0u);
}

// Just "bounded", "B" and "b" grant profile B here. Everything else falls back to A without an
// error, including an empty value and " bounded", whose leading space is not trimmed.
TEST_F(ConfigLines, OcclusionProfile) {
    const struct {
        const char* value;
        char profile;
    } cases[] = {{"bounded", 'B'}, {"B", 'B'}, {"b", 'B'}, {"A", 'A'}, {"", 'A'}, {" bounded", 'A'}, {"exact", 'A'}};
    const std::string b = "[INFO] [Occlusion] content profile: B -- bounded-error culling granted by the scene; the "
                          "pixel-identical A/B invariant does NOT apply to this scene";
    for (const auto& c : cases) {
        // Several cases expect the same message, so a line left over from the previous case would
        // satisfy the check. The log is emptied and its state reset before each one.
        QvTest::WriteWhole("quorvane.log", "");
        Detail::ResetLogForTesting();
        Apply(std::string("  OcclusionProfile:") + c.value + "\n");
        EXPECT_EQ(OcclusionCuller::SceneContentProfile(), c.profile == 'B' ? 1 : 0) << c.value;
        EXPECT_TRUE(QvTest::LogHas(c.profile == 'B' ? b : "[INFO] [Occlusion] content profile: A")) << c.value;
        // The A line ends right after "A"; exactly one profile line is written.
        const std::string log = QvTest::ReadWhole("quorvane.log");
        EXPECT_EQ(log.find("content profile: A "), std::string::npos) << log;
        // The first and last occurrence being at the same position means there is one occurrence.
        // Zero would also compare equal, but the LogHas check above has ruled that out.
        EXPECT_EQ(log.find("content profile"), log.rfind("content profile")) << log;
    }
}

// Six values are the minimum: three colour parts, then three shape values. A seventh is optional
// and switches the fog; without it the fog is on.
TEST_F(ConfigLines, Fog) {
    Apply("  Fog:0.1,0.2,0.3,10,20,0.5\n");
    const FogSettings& f = FogSettings::Current();
    const float got[] = {f.red, f.green, f.blue, f.shapeA, f.shapeB, f.shapeC};
    const float want[] = {0.1f, 0.2f, 0.3f, 10, 20, 0.5f};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_TRUE(f.enabled);
    Apply("  Fog:0.1,0.2,0.3,10,20,0.5,0\n");
    EXPECT_FALSE(FogSettings::Current().enabled);
    // Back to the defaults, so that the checks below can tell an ignored line from one that was
    // partly applied.
    FogSettings::Reset();
    QvTest::WriteWhole("quorvane.log", "");
    Detail::ResetLogForTesting();
    // Five values are one too few. The whole line is dropped without a message: red stays at the
    // default 0.72 instead of becoming 0.1, and shapeB at 460 instead of 20.
    Apply("  Fog:0.1,0.2,0.3,10,20\n");
    EXPECT_EQ(FogSettings::Current().red, 0.72f);
    EXPECT_EQ(FogSettings::Current().shapeB, 460.0f);
    EXPECT_TRUE(FogSettings::Current().enabled);
    EXPECT_TRUE(QvTest::LogMessages().empty());
}

// Start time wraps to the fraction of a day (1.25 gives 0.25), a negative day length becomes 0,
// and day 900 is limited to 365. Latitude and day of year may be left out and then keep 48 and
// 172. Spaces after the commas are accepted.
TEST_F(ConfigLines, SkyClockSetsTheStartAndTheDayAndHandsTheSunToTheClock) {
    const struct {
        const char* line;
        float time, day, latitude;
        int32_t dayOfYear;
        bool warns;
    } cases[] = {
        {"0.45, 0", 0.45f, 0.0f, 48.0f, 172, false},
        {"1.25, 60, 10, 80", 0.25f, 60.0f, 10.0f, 80, false},
        {"0.5, -3, 0, 900", 0.5f, 0.0f, 0.0f, 365, false},
        {"noon, 30", 0.3f, 30.0f, 48.0f, 172, true},
    };
    for (const auto& c : cases) {
        // The "noon" case expects the default start of 0.3, which would be the previous case's 0.5
        // if the settings were carried over.
        Graphics::ResetSkyDayNightSettings();
        QvTest::WriteWhole("quorvane.log", "");
        Detail::ResetLogForTesting();
        Apply(std::string("  SkyClock: ") + c.line + "\n");
        const Graphics::SkyDayNightSettingsRecord& s = Graphics::SkyDayNightSettings();
        EXPECT_FLOAT_EQ(s.timeOfDay, c.time) << c.line;
        EXPECT_EQ(s.dayLengthSeconds, c.day) << c.line;
        EXPECT_EQ(s.latitudeDegrees, c.latitude) << c.line;
        EXPECT_EQ(s.dayOfYear, c.dayOfYear) << c.line;
        // The scene takes over the clock even when its start time cannot be read, as in the "noon"
        // case.
        EXPECT_EQ(s.clockFromScene, 1) << c.line;
        const auto m = QvTest::LogMessages();
        // Counts instead of searching, so that a bad value must warn exactly once and a good line
        // must not warn at all.
        EXPECT_EQ(std::count_if(m.begin(), m.end(),
                                [](const std::string& l) {
                                    return l.rfind("[WARN]", 0) == 0 && l.find("SkyClock") != std::string::npos &&
                                           l.find("is not a number") != std::string::npos;
                                }),
                  c.warns ? 1 : 0)
            << c.line;
    }
    // The fixture does not reset the sky settings, so the test has to clear them itself before it
    // ends.
    Graphics::ResetSkyDayNightSettings();
    EXPECT_EQ(Graphics::SkyDayNightSettings().clockFromScene, 0);
}

TEST_F(ConfigLines, FlatTerrainRenderPathScriptAndUnknownNames) {
    Apply("  FlatTerrain:5000\n");
    EXPECT_TRUE(QvTest::LogHas("[INFO]   FlatTerrain floor at Y=5000"));
    // The log reports the height as written, 5000, but the stored floor is limited to 4090.
    EXPECT_EQ(FlatTerrain::Floor().height, 4090.0f);
    Apply("  FlatTerrain:\n");
    // An unreadable height restores the default of 80; it does not keep the 4090 from the line
    // before.
    EXPECT_EQ(FlatTerrain::Floor().height, 80.0f);
    EXPECT_TRUE(QvTest::LogHas("[WARN] -FlatTerrain: 'FlatTerrain' is not a number -- keeping the default"));
    Apply("  RenderPath:forward\n  Script:Assets/Scripts/main.qvscript\n");
    EXPECT_TRUE(QvTest::LogHas("[INFO]   RenderPath config ignored (sorted is the only path)"));
    EXPECT_TRUE(QvTest::LogHas("[INFO]   Script config (scene default): Assets/Scripts/main.qvscript"));
    EXPECT_EQ(ScriptRegistry::BasePath(), "Assets/Scripts/main.qvscript");

    std::vector<std::string> seen;
    // Handlers are looked up by name in a shared table, so a block can be added at run time. This
    // one captures a local by reference and must be erased before the test returns.
    SceneConfigBlocks::Handlers()["Weather"].handler = [&](const SceneConfigBlocks::BlockContext& c) {
        seen.push_back(*c.name + "=" + (c.values->empty() ? "" : c.values->front()));
    };
    // Neither line below may log anything: the added handler is silent, and a name without a
    // handler is skipped without a warning.
    const size_t before = QvTest::LogMessages().size();
    Apply("  Weather:rain,3\n  fog:1,1,1,1,1,1\n");
    SceneConfigBlocks::Handlers().erase("Weather");
    EXPECT_EQ(seen, std::vector<std::string>{"Weather=rain"});
    EXPECT_EQ(QvTest::LogMessages().size(), before);  // "fog" is not "Fog"
    EXPECT_EQ(FogSettings::Current().red, 0.72f);
}

// One line can yield two entries. With a near mesh and a split distance of 300, the far entry is
// drawn from 300 on and the near entry from 0 to 300, each with its own mesh and scale.
TEST_F(ConfigLines, BenchOrbitAndItsNearRing) {
    Apply("  BenchOrbit:100,2,3,4,1.5,60,120,8,8000,12,,aa11,cc33,0.5,bb22,0.25,300,7\n");
    // Must stop the test on failure, because both entries are dereferenced next.
    ASSERT_EQ(Systems::BenchOrbitConfigs::Count(), 2u);
    const Systems::BenchOrbitParams& far = *Systems::BenchOrbitConfigs::Get(0);
    const Systems::BenchOrbitParams& near = *Systems::BenchOrbitConfigs::Get(1);
    EXPECT_EQ(far.count, 100u);
    EXPECT_EQ(far.classVariants, 4u);
    EXPECT_EQ(far.classBase, 7u);
    // The seed field is empty in this line. Further down, a missing field and the unreadable "x"
    // give the same default, while 42 is taken as written.
    EXPECT_EQ(far.seed, 0x9E3779B97F4A7C15ull);
    EXPECT_EQ(far.meshUuid, "aa11");
    EXPECT_EQ(far.texturePath, "cc33");
    EXPECT_EQ(far.scale, 0.5f);
    EXPECT_EQ(far.lodMin, 300.0f);
    EXPECT_EQ(far.lodMax, 0.0f);
    EXPECT_EQ(far.spawnCentreBody, 1);
    EXPECT_EQ(near.meshUuid, "bb22");
    // The near ring has no texture or count of its own in the line; it takes over cc33 and 100
    // from the far entry.
    EXPECT_EQ(near.texturePath, "cc33");
    EXPECT_EQ(near.scale, 0.25f);
    EXPECT_EQ(near.lodMin, 0.0f);
    EXPECT_EQ(near.lodMax, 300.0f);
    // Just one entry of the pair spawns the centre body, so the two rings do not both place one.
    EXPECT_EQ(near.spawnCentreBody, 0);
    EXPECT_EQ(near.count, 100u);
    EXPECT_TRUE(QvTest::LogHas("[INFO]   BenchOrbit config: 100 instances, mesh='aa11' scale=0.5 lod=[300,0]"));
    EXPECT_TRUE(QvTest::LogHas("[INFO]   BenchOrbit LOD near ring: mesh='bb22' scale=0.25 lod=[0,300]"));

    // Clearing makes index 0 the entry of the line applied next. The references far and near are
    // not used after this point.
    Systems::BenchOrbitConfigs::Clear();
    Apply("  BenchOrbit:5,1,1,1,1,1,1,1,1,1\n");
    ASSERT_EQ(Systems::BenchOrbitConfigs::Count(), 1u);
    EXPECT_EQ(Systems::BenchOrbitConfigs::Get(0)->seed, 0x9E3779B97F4A7C15ull);
    EXPECT_TRUE(QvTest::LogHas("[INFO]   BenchOrbit config: 5 instances, mesh='cube' scale=0.8 lod=[0,0]"));
    Systems::BenchOrbitConfigs::Clear();
    Apply("  BenchOrbit:5,1,1,1,1,1,1,1,1,1,42\n");
    EXPECT_EQ(Systems::BenchOrbitConfigs::Get(0)->seed, 42u);
    Systems::BenchOrbitConfigs::Clear();
    Apply("  BenchOrbit:5,1,1,1,1,1,1,1,1,1,x,,,,bb22,0.5,0\n");  // no split distance: no near ring
    EXPECT_EQ(Systems::BenchOrbitConfigs::Count(), 1u);
    EXPECT_EQ(Systems::BenchOrbitConfigs::Get(0)->seed, 0x9E3779B97F4A7C15ull);
    EXPECT_TRUE(QvTest::LogHas("[WARN] -BenchOrbit: 'x' is not a number -- keeping the default"));
}

TEST_F(ConfigLines, Fishtank2DAndPhysics2D) {
    Apply("  Fishtank2D:300,0.2,4,-1\n  Physics2D:0,-20\n");
    Fishtank2DConfig f;
    ASSERT_TRUE(Fishtank2DConfig::TryGet(f));
    EXPECT_EQ(f.count, 300u);
    EXPECT_EQ(f.floorY, -1.0f);
    EXPECT_TRUE(QvTest::LogHas("[INFO]   Fishtank2D config: 300 bodies, half 0.2, interior half-width 4, floor y -1"));
    // The line gives gravity alone; substep length, substep limit and iteration count are the
    // defaults.
    EXPECT_TRUE(QvTest::LogHas("[INFO]   Physics2D config: gravity (0, -20), substep <= 0.00416667 s, <= 8 per frame, "
                               "4 solver iterations"));
    EXPECT_EQ(Physics2DConfiguration::Storage().gravityY, -20.0f);
    // This storage is not among those the fixture resets, so the gravity of -20 would reach later
    // tests.
    Physics2DConfiguration::Reset();
}

TEST_F(ConfigLines, PostProcessReplacesTheCurrentSettingsAndCancelsATransition) {
    // Sets a value that differs from the default and marks a transition as running, so that both
    // effects of the line can be seen.
    CurrentPostProcessSettings().ssao = 5;
    CurrentPostProcessTransition().active = 1;
    // Splitting at commas gives "passthrough=yes", "lut=Assets/warm", "teal.png" and two empty
    // tokens. The bad token is reported while the valid ones still apply, and the empty ones are
    // skipped silently.
    Apply("  PostProcess:passthrough=yes,lut=Assets/warm,teal.png,,\n");
    const PostProcessSettings& s = CurrentPostProcessSettings();
    EXPECT_EQ(s.passthrough, 1);
    EXPECT_EQ(s.ssao, 1);  // replaced whole, not merged
    EXPECT_EQ(s.lut, "Assets/warm");
    EXPECT_EQ(CurrentPostProcessTransition().active, 0);
    EXPECT_EQ(CurrentPostProcessTransition().cancelled, 1u);
    EXPECT_EQ(CurrentPostProcessTransition().reason, "the scene's -PostProcess: line was applied");
    EXPECT_EQ(QvTest::LogCount("[ERROR]   PostProcess: 'teal.png' is not a key=value token and was IGNORED. A comma "
                               "inside a value splits the line -- escape it as %2C (e.g. "
                               "lut=Assets/warm%2Cteal.png)."),
              1);
    EXPECT_EQ(QvTest::LogCount("[ERROR]   PostProcess: '' is not a key=value token and was IGNORED. A comma inside a "
                               "value splits the line -- escape it as %2C (e.g. lut=Assets/warm%2Cteal.png)."),
              0);
    EXPECT_TRUE(QvTest::LogHas("[INFO]   PostProcess: passthrough 1"));
    // Nothing running: nothing is counted.
    Apply("  PostProcess:aa=auto\n");
    EXPECT_EQ(CurrentPostProcessTransition().cancelled, 1u);
    // The second line names only aa, so passthrough falls back to its default.
    EXPECT_EQ(CurrentPostProcessSettings().passthrough, 0);
}

// The render device on lavapipe: the startup request, then the live device.
class MsaaLines : public QvTest::TempDirTest {
public:
    // The device is started once for the suite and shared, so each test has to leave it usable for
    // the next.
    static void SetUpTestSuite() { QvGfxTest::DeviceSuite::Start(1, QV_GRAPHICS_SHADER_ROOT); }
    // Cached pipeline states belong to the device, so their release is handed to Stop as part of
    // the shutdown.
    static void TearDownTestSuite() {
        QvGfxTest::DeviceSuite::Stop([] { Graphics::PipelineStateCache::ReleaseEverything(); });
    }
    // Runs the startup resolution again from defaults. The environment variable is removed so that
    // the machine running the test cannot choose the sample count, and the resets also discard any
    // earlier request.
    static void ResolveStartup() {
        Graphics::Detail::ResetRenderSettingsForTesting();
        Graphics::Detail::ResetSceneMsaaForTesting();
        ::unsetenv("QUORVANE_MSAA");
        Graphics::ConfigureRenderStartup();
    }
};

TEST_F(MsaaLines, BeforeStartupAndOnTheLiveDevice) {
    ASSERT_NE(Graphics::RenderDevice(), nullptr) << "no Vulkan device (lavapipe expected)";
    // After this reset an Msaa line counts as a startup request again, although the device already
    // exists.
    Graphics::Detail::ResetSceneMsaaForTesting();
    Apply("  Msaa:8\n");
    EXPECT_TRUE(QvTest::LogHas("[INFO]   Msaa: 8x requested (applies at device init)."));
    EXPECT_EQ(Graphics::SceneMsaa().startRequest, 8u);

    ResolveStartup();
    // The 8x request did not survive ResolveStartup, so the live part starts from 1x.
    ASSERT_EQ(Graphics::SceneSampleCount(), 1u);
    Apply("  Msaa:1\n");
    EXPECT_TRUE(QvTest::LogHas("[INFO]   Msaa: 1x, already active."));
    // Asking for the count already in effect leaves no switch waiting for the next frame.
    EXPECT_EQ(Graphics::SceneMsaa().pendingRequest, 0u);
    // The result is a bit mask in which the bit of value 4 stands for four samples. Without it the
    // live switch cannot be tested, and the rest is skipped.
    if (!(Graphics::GetTextureFormatSampleCounts(Graphics::RenderDevice(), Graphics::SceneColorFormat(),
                                                 Graphics::BIND_RENDER_TARGET) &
          4u))
        GTEST_SKIP() << "the device has no 4x scene colour";
    Apply("  Msaa:4\n");
    EXPECT_TRUE(QvTest::LogHas("[INFO]   Msaa: 4x requested, 1x in effect -- applying at the next frame boundary "
                               "(rebuilds the scene pipeline states and every camera framebuffer)."));
    EXPECT_EQ(Graphics::SceneSampleCount(), 1u);  // nothing changes inside the load
    EXPECT_TRUE(Graphics::ApplyMsaaSwitch());     // the next frame boundary
    EXPECT_EQ(Graphics::SceneSampleCount(), 4u);
    // A direct request also waits for ApplyMsaaSwitch. Returning to 1x leaves the shared device as
    // it was found.
    EXPECT_EQ(Graphics::RequestSceneMsaa(1), 259u);
    EXPECT_TRUE(Graphics::ApplyMsaaSwitch());
    EXPECT_EQ(Graphics::SceneSampleCount(), 1u);
}

// The terrain line's texture array is the repository's, built once from its manifest.
TEST_F(MsaaLines, TerrainArrayLinesReachTheRepository) {
    ASSERT_NE(Graphics::RenderDevice(), nullptr) << "no Vulkan device (lavapipe expected)";
    std::filesystem::create_directories("Assets");
    QvTest::WriteWhole("Assets/terrain.array", "layers:\n  -procedural~size=4\n  -procedural~color=FF00FF00\n");
    // The sidecar gives the array the uuid that the config line names in hexadecimal. It has to be
    // on disk before the scan.
    QvTest::WriteWhole("Assets/terrain.array.mt", "uuid:A77B\n");
    AssetsRepository::ScanAssetRoots(true);
    Apply("  VoxelTerrainConfigurationArray:0,A77B,6,16,128\n");
    Texture2DArray* array = VoxelTerrainConfiguration::Storage().textureArray;
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->layerCount, 2u);
    // The same pointer, not an equal copy: the configuration refers to an array that the
    // repository holds.
    EXPECT_EQ(array, Assets::AssetsRepository::Get<Texture2DArray>(0xA77B));
    // An unknown uuid names nothing.
    Apply("  VoxelTerrainConfigurationArray:0,BADA,6,16,128\n");
    // The earlier array is replaced by null; an unknown uuid does not leave the old one in place.
    EXPECT_EQ(VoxelTerrainConfiguration::Storage().textureArray, nullptr);
    EXPECT_TRUE(QvTest::LogHas("[WARN] Invalid asset UUID BADA"));
    // The configuration is global and is reset before the repository is torn down, so it cannot
    // keep pointing at an array that is gone. All this happens while the suite's device is still
    // running.
    VoxelTerrainConfiguration::Storage() = VoxelTerrainConfiguration{};
    Assets::AssetsRepository::Deconstruct();
    AssetsRepository::ClearCatalogue();
}

}  // namespace
}  // namespace Oskeldar::Quorvane
