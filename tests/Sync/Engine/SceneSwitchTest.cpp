// The pending scene switch: its refusal of a path with nothing at it, its fixed order of
// calls (recorded), and real switches of an engine booted as quorvane-run boots it
// (offscreen on lavapipe) between scene files written by the test, with the play session
// running across them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "Ecs/EntityRegistry.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/Scene.h"
#include "Engine/SceneLoad/SceneSwitch.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Support/EngineHostFixture.h"
#include "Sync/PlaySession.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

// Drives the pending scene switch in two settings: with a table of recording calls, where the
// sequence itself is compared, and in a booted engine, where entity names, log lines and the
// frame's redraw bits show the outcome. RequestSwitch stores a path; ProcessPendingSwitch, or the
// next engine frame, takes it and either refuses it with the world untouched or tears down, loads
// and rebuilds. After each outcome the tests look at the stored last scene, and where it matters
// at the play session. The recorders capture nothing and write to the state declared here, so it
// has to be reset before each test.
std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}
// When set, the recorded StopSceneVoices answers false, meaning that clip releases are still
// pending.
bool g_outstanding = false;
// When set, the recorded Load returns false and gives a reason.
bool g_loadFails = false;

// The entries are matched to the members of SceneSwitchCalls by position. Several share a
// signature, so swapping two would still compile and would record one call under the name of
// another.
SceneSwitchCalls RecordingCalls() {
    return {
        [] { Calls().push_back("ResetInjected"); },
        [] { Calls().push_back("ResetPerSceneCaches"); },
        [] { Calls().push_back("FadeOutAllVoices"); },
        [] { Calls().push_back("ReleaseStreamRings"); },
        [](uint32_t retries) {
            // The retry count goes into the text, so comparing with kOrder also pins the value 4.
            Calls().push_back("StopSceneVoices(" + std::to_string(retries) + ")");
            return !g_outstanding;
        },
        [] { Calls().push_back("ClearSwitchCache"); },
        [](Scene&) { Calls().push_back("TearDownSystems"); },
        [](Scene&, const std::string& path, std::string* failure) {
            Calls().push_back("Load " + path);
            // The caller may pass no place for the reason, hence the null check.
            if (g_loadFails && failure) *failure = "a recorded failure";
            return !g_loadFails;
        },
        [](Scene&) { Calls().push_back("CreateRenderSystems"); },
        [](Scene&) { Calls().push_back("CreateUpdateSystems"); },
        [] { Calls().push_back("EnsureSkyboxCubemap"); },
        [](Scene&) { Calls().push_back("ArmCsgAttach"); },
    };
}

// The whole line is compared, so a change of wording in the engine has to be made here too. This
// refusal comes before any teardown, unlike FailedLoad.
std::string Refusal(const std::string& path) {
    return "[Scene] refusing to switch to '" + path +
           "': no such scene file. The live world is untouched and the path was not stored as the last scene.";
}

// A failed load is found out only after the old scene is gone, so this text must say that the
// world is empty. `why` is followed by a full stop here and carries none itself.
std::string FailedLoad(const std::string& path, const std::string& why) {
    return "[Scene] the switch to '" + path + "' failed: " + why +
           ". The old scene was torn down, so the world is empty; the path was not stored as the last scene.";
}

// Voices are stopped before the switch cache is cleared, teardown comes before the load, and
// systems are created from the loaded scene. Load sits at index 7, which the directory test relies
// on.
const std::vector<std::string> kOrder = {
    "ResetInjected",   "ResetPerSceneCaches", "FadeOutAllVoices",    "ReleaseStreamRings",
    "StopSceneVoices(4)", "ClearSwitchCache", "TearDownSystems",     "Load scenes/next.qvscene",
    "CreateRenderSystems", "CreateUpdateSystems", "EnsureSkyboxCubemap", "ArmCsgAttach"};

class SceneSwitchOrder : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Replaces the table for the whole process; TearDown puts the default calls back, without
        // which the engine tests below would record instead of switching.
        SceneSwitchCallsInUse() = RecordingCalls();
        Calls().clear();
        g_outstanding = g_loadFails = false;
        fs::create_directories("scenes");
        // The recorded Load never opens the file, so its content does not matter here; it only has
        // to exist.
        QvTest::WriteWhole("scenes/next.qvscene", "entities:\n");
        // An earlier value to lose: a refused or failed switch must leave "old.qvscene" in place.
        QvTest::WriteWhole("editor.last-scene.txt", "old.qvscene\n");
    }
    void TearDown() override {
        SceneSwitchCallsInUse() = DefaultSceneSwitchCalls();
        // Play state is process-wide. Left active or held, it would change the log lines and
        // outcome of a later test.
        PlaySession::SetActive(false);
        PlaySession::DiscardHeld();
        TempDirTest::TearDown();
    }
    // The log covers only the processing, not the request, so the tests can compare complete lists
    // of messages.
    bool Switch(const std::string& path, std::string& log) {
        Scene::RequestSwitch(path);
        bool switched = false;
        log = QvTest::CaptureLog([&] { switched = Scene::ProcessPendingSwitch(scene_); });
        return switched;
    }
    Scene scene_;
};

TEST_F(SceneSwitchOrder, APathWithNothingAtItIsRefusedAndTheRequestIsGone) {
    // Play is on so that the test can show that a refusal leaves the session running.
    PlaySession::SetActive(true);
    for (const std::string path : {"scenes/missing.qvscene", "", "nowhere/at/all.qvscene"}) {
        SCOPED_TRACE(path);
        std::string log;
        EXPECT_FALSE(Switch(path, log));
        if (path.empty()) {
            // An empty request asks for nothing: no line at all.
            EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
        } else {
            EXPECT_EQ(QvTest::LogMessages(log, "ERROR"), std::vector<std::string>{Refusal(path)});
        }
        // The refusal comes before the first reset, not merely before the load.
        EXPECT_TRUE(Calls().empty());
        EXPECT_EQ(QvTest::ReadWhole("editor.last-scene.txt"), "old.qvscene\n");
        EXPECT_TRUE(PlaySession::IsActive());
        std::string taken;
        // The request is consumed even when refused; otherwise the same error would come back on
        // each frame.
        EXPECT_FALSE(Scene::TakePendingSwitchPath(taken));
    }
}

TEST_F(SceneSwitchOrder, AnExistingSceneIsLoadedInTheFixedOrderAndStoredAsTheLastScene) {
    std::string log;
    ASSERT_TRUE(Switch("scenes/next.qvscene", log));
    // Comparing the full list catches a missing, repeated or added call as well as a changed
    // order.
    EXPECT_EQ(Calls(), kOrder);
    EXPECT_EQ(QvTest::LogMessages(log, "INFO"), std::vector<std::string>{"[Scene] switching to scenes/next.qvscene"});
    EXPECT_TRUE(QvTest::LogMessages(log, "WARN").empty()) << log;
    EXPECT_EQ(QvTest::ReadWhole("editor.last-scene.txt"), "scenes/next.qvscene\n");
    // Taken once: the next frame has nothing to do.
    Calls().clear();
    EXPECT_FALSE(Scene::ProcessPendingSwitch(scene_));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(SceneSwitchOrder, OutstandingClipReleasesWarnAndTheSwitchGoesOn) {
    g_outstanding = true;
    std::string log;
    ASSERT_TRUE(Switch("scenes/next.qvscene", log));
    // The same twelve calls: a false answer from StopSceneVoices costs a warning and does not hold
    // up the load.
    EXPECT_EQ(Calls(), kOrder);
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"[Audio] scene switch: clip releases still outstanding after the bounded drain "
                                       "-- those buffers stay allocated rather than being freed under a live voice."});
}

// The check before teardown asks only whether something is at the path. The recorded loader
// accepts the directory, so the switch succeeds and stores it; the real loader turns it down, as
// the engine test below shows.
TEST_F(SceneSwitchOrder, ADirectoryPassesTheExistenceCheckAndGoesToTheLoader) {
    std::string log;
    EXPECT_TRUE(Switch("scenes", log));
    // Fatal, since the next line reads index 7.
    ASSERT_GE(Calls().size(), 8u);
    EXPECT_EQ(Calls()[7], "Load scenes");
    EXPECT_EQ(QvTest::ReadWhole("editor.last-scene.txt"), "scenes\n");
}

TEST_F(SceneSwitchOrder, AFailedLoadIsNoSuccessAndIsNotStored) {
    g_loadFails = true;
    std::string log;
    EXPECT_FALSE(Switch("scenes/next.qvscene", log));
    // The calls after Load run on failure too, so render and update systems are created even for
    // the emptied world.
    EXPECT_EQ(Calls(), kOrder);
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"),
              std::vector<std::string>{FailedLoad("scenes/next.qvscene", "a recorded failure")});
    EXPECT_EQ(QvTest::ReadWhole("editor.last-scene.txt"), "old.qvscene\n");
}

TEST_F(SceneSwitchOrder, ASwitchDuringPlayDiscardsTheHeldWorld) {
    PlaySession::SetActive(true);
    PlaySession::Held().held = 1;  // what Enter leaves
    std::string log;
    ASSERT_TRUE(Switch("scenes/next.qvscene", log));
    EXPECT_FALSE(PlaySession::IsActive());
    EXPECT_EQ(PlaySession::Held().held, 0);
    // The discard is logged first: the held world is given up before the switch announces itself.
    EXPECT_EQ(QvTest::LogMessages(log, "INFO"),
              (std::vector<std::string>{"[Play] the held authored world was discarded -- the world was replaced "
                                        "outright, so there is nothing to put back.",
                                        "[Scene] switching to scenes/next.qvscene"}));
    // The switch ended play by itself. The next poll must not take that for an ordinary stop and
    // try to restore a world that is no longer held.
    const std::string next = QvTest::CaptureLog([] { PlaySession::Poll(); });
    EXPECT_TRUE(QvTest::LogMessages(next, "INFO").empty()) << next;
    EXPECT_TRUE(QvTest::LogMessages(next, "WARN").empty()) << next;
}

// --- the real engine ---

class SceneSwitchEngine : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        // Apart from the camera Eye, which First and Second share, the entity names differ between
        // the scene files, so looking up a name tells which scene is live.
        QvTest::WriteWhole(Dir() / "Assets/Scenes/First.qvscene",
                           "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 0, 10\n"
                           "  BoxOne:\n    Primitive: Cube, 1\n    Position: 1, 0, 0\n    Velocity: 0, 0, 0\n");
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Second.qvscene",
                           "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 0, 10\n"
                           "  BoxTwo:\n    Primitive: Cube, 2\n    Position: -1, 0, 0\n"
                           "  Ball:\n    Primitive: Sphere, 1\n    Position: 0, 2, 0\n");
        // The text before the NUL is 10 + 9 + 23 = 42 bytes long, the offset expected in the error
        // below. The NUL is added as a string of its own because one inside the literal would end
        // it early. Ghost stands before it, so anything kept from a half-read file would show.
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Broken.qvscene",
                           std::string("entities:\n  Ghost:\n    Primitive: Cube, 1\n") + std::string(1, '\0') + "\x89PNG");
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/First.qvscene", 1);
    }
    void TearDown() override {
        ::unsetenv("QUORVANE_SCENE");
        PlaySession::SetActive(false);
        PlaySession::DiscardHeld();
        QvTest::EngineHostFixture::TearDown();
    }
    static BootResult BootAsQuorvaneRun() {
        Ui::InstallUiProgramServices();
        EngineHostConfig config;
        config.appName = "quorvane-run";
        config.enableAudio = false;
        config.probeXr = false;
        config.windowWidth = 160;
        config.windowHeight = 100;
        return EngineHost::Boot(config);
    }
    // One frame after the request; its log and whether it carried the scene bit.
    static std::string FrameAfter(const std::string& request, bool& sceneBit) {
        // An empty request means an ordinary frame with no switch asked for.
        if (!request.empty()) Scene::RequestSwitch(request);
        const std::string log = QvTest::CaptureLog([] { EXPECT_TRUE(EngineHost::Frame(1.0 / 60.0)); });
        // Read straight after the frame, as the next one would replace these bits.
        sceneBit = (GetHostDrawStats().lastBits & Redraw::kBootOrScene) != 0;
        return log;
    }
    // An id of 0 means that no entity has the name.
    static bool Named(const char* name) { return EntityRegistry::Instance().FindByName(name) != 0; }
};

TEST_F(SceneSwitchEngine, FramesSwitchScenesRefuseMissingOnesAndReportFailedLoads) {
    const BootResult boot = BootAsQuorvaneRun();
    ASSERT_TRUE(boot.ok) << boot.message;
    bool bit = false;
    // The first frames may carry the scene bit from the boot itself. Once it is gone, a set bit
    // must come from a switch.
    for (int i = 0; i < 3; ++i) FrameAfter("", bit);
    EXPECT_FALSE(bit);
    ASSERT_TRUE(Named("BoxOne"));

    const std::string second = "Assets/Scenes/Second.qvscene";
    std::string log = FrameAfter(second, bit);
    EXPECT_TRUE(bit);
    const std::vector<std::string> info = QvTest::LogMessages(log, "INFO");
    // Searched for rather than compared as a list, since other INFO lines may appear in the same
    // frame.
    EXPECT_NE(std::find(info.begin(), info.end(), "[Scene] switching to " + second), info.end()) << log;
    EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
    EXPECT_TRUE(Named("BoxTwo"));
    EXPECT_TRUE(Named("Ball"));
    EXPECT_FALSE(Named("BoxOne"));
    EXPECT_EQ(QvTest::ReadWhole("editor.last-scene.txt"), second + "\n");
    FrameAfter("", bit);
    EXPECT_FALSE(bit);

    // This file was never written, so the switch is refused: no scene bit, and the second scene
    // stays live.
    log = FrameAfter("Assets/Scenes/Third.qvscene", bit);
    EXPECT_FALSE(bit);
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"), std::vector<std::string>{Refusal("Assets/Scenes/Third.qvscene")});
    EXPECT_TRUE(Named("BoxTwo"));
    EXPECT_EQ(QvTest::ReadWhole("editor.last-scene.txt"), second + "\n");

    // Both paths exist and so get past the first check; the loader rejects them after the
    // teardown.
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"Assets/Scenes/Broken.qvscene", "the file holds a NUL byte at offset 42, so it is not scene text"},
        {"Assets/Scenes", "it is not a regular file"},
    };
    for (const auto& [path, why] : broken) {
        SCOPED_TRACE(path);
        // Second is loaded again in each round, because the failed load of the round before left
        // the world empty.
        ASSERT_GE(FrameAfter(second, bit).size(), 0u);
        ASSERT_TRUE(Named("BoxTwo"));
        log = FrameAfter(path, bit);
        EXPECT_EQ(QvTest::LogMessages(log, "ERROR"), std::vector<std::string>{FailedLoad(path, why)}) << log;
        // BoxTwo went with the teardown. Ghost must be absent too: nothing read ahead of the error
        // may stay behind.
        EXPECT_FALSE(Named("BoxTwo"));
        EXPECT_FALSE(Named("Ghost"));
        EXPECT_EQ(QvTest::ReadWhole("editor.last-scene.txt"), second + "\n");
        // The host goes on with the emptied world.
        FrameAfter("", bit);
    }
}

TEST_F(SceneSwitchEngine, PlayHeldAcrossFramesIsDiscardedByASwitch) {
    const BootResult boot = BootAsQuorvaneRun();
    ASSERT_TRUE(boot.ok) << boot.message;
    bool bit = false;
    FrameAfter("", bit);
    // This only asks for play; the world is detached and held by the frame that follows.
    PlaySession::SetActive(true);
    std::string log = FrameAfter("", bit);
    ASSERT_EQ(PlaySession::Held().held, 1) << log;
    const std::vector<std::string> info = QvTest::LogMessages(log, "INFO");
    ASSERT_FALSE(info.empty());
    // Once: the boot's later pipeline job may log beside it, from its own thread.
    EXPECT_EQ(QvTest::LinesStartingWith(info, "[Play] detached -- authored world held ("), 1u) << log;

    log = FrameAfter("Assets/Scenes/Second.qvscene", bit);
    EXPECT_TRUE(bit);
    EXPECT_FALSE(PlaySession::IsActive());
    EXPECT_EQ(PlaySession::Held().held, 0);
    EXPECT_NE(log.find("[Play] the held authored world was discarded"), std::string::npos) << log;
    log = FrameAfter("", bit);
    // A later frame must stay silent about play. A restore here would put First's entities over
    // the scene just loaded.
    EXPECT_EQ(log.find("[Play]"), std::string::npos) << log;
    EXPECT_TRUE(Named("BoxTwo"));
}

TEST_F(SceneSwitchEngine, PlayOnAndOffPutsTheBootedWorldBack) {
    const BootResult boot = BootAsQuorvaneRun();
    ASSERT_TRUE(boot.ok) << boot.message;
    bool bit = false;
    FrameAfter("", bit);
    const uint64_t box = EntityRegistry::Instance().FindByName("BoxOne");
    ASSERT_NE(box, 0u);
    // The second round shows that a restored world can be held and restored again, with the entity
    // id from before the first round.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        PlaySession::SetActive(true);
        std::string log = FrameAfter("", bit);
        ASSERT_EQ(PlaySession::Held().held, 1) << log;
        // Position and name are both changed, so the restore has to bring back the transform and
        // the name lookup alike.
        Ecs::DoDB::PushEntityPositionToDoDB(box, GMath::f32x3{40, 50, 60});
        EntityRegistry::Instance().SetName(box, "Moved");
        FrameAfter("", bit);
        GMath::f32x3 at{};
        ASSERT_TRUE(Ecs::DoDB::TryReadEntityPositionFromDoDB(box, at));
        // Proves that the edit had landed and outlived a frame; otherwise finding the old position
        // later would mean nothing.
        ASSERT_EQ(at.x, 40.0f);
        // As with the start, the restore happens in the next frame, not in this call.
        PlaySession::SetActive(false);
        log = FrameAfter("", bit);
        const std::vector<std::string> info = QvTest::LogMessages(log, "INFO");
        ASSERT_FALSE(info.empty()) << log;
        EXPECT_EQ(QvTest::LinesStartingWith(info, "[Play] restored the authored world ("), 1u) << log;
        EXPECT_TRUE(QvTest::LogMessages(log, "WARN").empty()) << log;
        EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
        ASSERT_TRUE(Ecs::DoDB::TryReadEntityPositionFromDoDB(box, at));
        // First.qvscene places BoxOne at 1, 0, 0.
        EXPECT_EQ(at.x, 1.0f);
        EXPECT_EQ(at.y, 0.0f);
        // The entity comes back under the same id, not as a new one, and the name it had during
        // play no longer finds anything.
        EXPECT_EQ(EntityRegistry::Instance().FindByName("BoxOne"), box);
        EXPECT_EQ(EntityRegistry::Instance().FindByName("Moved"), 0u);
    }
}

}  // namespace
