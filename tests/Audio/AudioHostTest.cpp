// The audio host over the process-wide engine and our null output device (its thread
// runs while the host is up): boot lines, settings and scene gains, the failing device,
// the HRTF data set files, the render-mode hand-over and shutdown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Assets/Catalogue.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioHost.h"
#include "Audio/AudioOutput.h"
#include "Audio/AudioStreams.h"
#include "Audio/HrtfDataset.h"
#include "Audio/ListenerPose.h"
#include "Audio/NullOutputDevice.h"
#include "Audio/Spatializer.h"
#include "AudioFixtures.h"
#include "HrtfImage.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;
using namespace Oskeldar::Quorvane::Audio::NullOutput;

namespace {

// Boots the audio host several times in one process and checks it by its exact log lines, by the
// state of the process-wide engine and by the counts of live streams. The engine, the scene gain
// and the memory of a tried HRTF load outlive a single test, so the fixture resets them and shuts
// the host down afterwards. Two tests make the device fail, which leaves the engine without a
// device thread. The texts below are compared whole, so new wording in the host has to be repeated
// here. In the tier line, 10666 us is 2 x 256 / 48000 s cut to whole microseconds.
const char* kTier =
    "[INFO] [Audio] tier 'Desktop': 64 audible / 64 HRTF, ladder 64->48->32, device target 256x2 (10666 us).";
const char* kNullDevice = "[INFO] [Audio] playing to the null device (nothing is heard): QUORVANE_AUDIO_BACKEND=null.";
const char* kDeviceUp = "[INFO] [Audio] device up: null 48000 Hz, 256 frames/period.";
const char* kNoDevice = "[WARN] [Audio] no output device -- running silent (deviceUp=false, pumpMode=offline).";
const char* kNoHrtf =
    "[WARN] [Audio] no HRTF dataset at 'core/hrtf/ku100.qvhrtf' -- binaural rendering falls back to constant-power "
    "pan. Bake one with tools/audio/bake_hrtf.";

// The tests write and delete relative paths, the whole core folder among them, so they rely on the
// base fixture's folder being the working one. That is why the base SetUp runs first and the base
// TearDown last.
class Host : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        setenv("QUORVANE_AUDIO_BACKEND", "null", 1);  // never the desktop's speakers
        ResetSeamsForTesting();
        // The host tries the HRTF file once and remembers the outcome. Without this a test would
        // inherit the data set, or the miss, of the one before.
        ResetHrtfLoadForTesting();
        // The scene gain survives a test too: SettingsAndSceneMasterMultiply leaves it at 2.
        ApplySceneConfiguration(1.0f);
    }
    void TearDown() override {
        // Shutdown precedes the resets, so a running device is closed before its seams change.
        // Some tests have shut down already, so this call must also work on a host that is down.
        Shutdown();
        ResetSeamsForTesting();
        ResetHrtfLoadForTesting();
        QvTest::TempDirTest::TearDown();
    }
    // The lines come back in log order and pile up over the boots of a test, so a test with
    // several boots compares against an earlier count.
    static std::vector<std::string> AudioLines() {
        std::vector<std::string> out;
        for (const std::string& m : QvTest::LogMessages())
            if (m.find("[Audio]") != std::string::npos) out.push_back(m);
        return out;
    }
    static void WriteFile(const std::string& path, const std::string& text) {
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        // A bare file name has an empty parent path, for which there is no folder to create.
        if (!folder.empty()) std::filesystem::create_directories(folder);
        // Binary mode keeps the image bytes and the CR LF of a sidecar exactly as given.
        std::ofstream(path, std::ios::binary) << text;
    }
    static void WriteImage(const QvAudioTest::HrtfImageSpec& spec) {
        const std::vector<uint8_t> image = QvAudioTest::MakeHrtfImage(spec);
        WriteFile(kHrtfDatasetPath, std::string(image.begin(), image.end()));
    }
    // The master gain the audio side reaches once the queued commands ran.
    static float EngineMaster() {
        // 256 frames of two channels make 512 floats.
        std::vector<float> out(512);
        // Offline, this call and the four below render 5 x 256 = 1280 frames, so that a queued
        // gain can arrive. In Callback mode the device thread renders, and a call from here would
        // be a second renderer on the same engine.
        if (PumpMode() != AudioPumpMode::Callback) Engine().RenderCallback(out.data(), 256);
        for (int i = 0; i < 4 && PumpMode() != AudioPumpMode::Callback; ++i) Engine().RenderCallback(out.data(), 256);
        EngineStats s;
        Engine().GetStats(s);
        return s.masterGain;
    }
};

TEST_F(Host, BootLogsTierAndDeviceAndOnlyOnce) {
    ASSERT_TRUE(Initialize());
    EXPECT_TRUE(HostInitialised());
    // The order counts as well: the data set is tried before the device comes up.
    EXPECT_EQ(AudioLines(), (std::vector<std::string>{kTier, kNoHrtf, kNullDevice, kDeviceUp}));
    EXPECT_EQ(PumpMode(), AudioPumpMode::Callback);
    EXPECT_EQ(Engine().poseSlot.Owner(), PoseOwner::Main);
    EXPECT_STREQ(Engine().Spatializer().Name(), "Pan");
    // Initialize on a running host returns false and logs nothing, so the count stays at 4.
    EXPECT_FALSE(Initialize());
    EXPECT_EQ(AudioLines().size(), 4u);
    PumpFrame();
    PumpFrame();
    Shutdown();
    EXPECT_FALSE(HostInitialised());
    EXPECT_EQ(PumpMode(), AudioPumpMode::Offline);
    // A second boot does not try the missing data set again.
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(QvTest::LogCount(kNoHrtf), 1);
    // The tier is logged at each of the two boots, the missing data set at the first alone.
    EXPECT_EQ(QvTest::LogCount(kTier), 2);
}

TEST_F(Host, SettingsAndSceneMasterMultiply) {
    WriteFile(kEditorAudioSettingsFile, "master 0.5\n");
    // Without a device the pump mode is offline, so EngineMaster renders the blocks itself and the
    // gain does not depend on a thread's timing.
    SetDeviceInitFailsForTesting(true);
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(HostAudioSettings().master, 0.5f);
    // The scene gain is limited to 0..4 and then multiplied by the settings' 0.5. A scene value of
    // 8 is applied as 4 and reaches the engine as 2; -1 is applied as 0.
    struct Case {
        float scene, applied, engine;
    } cases[] = {{8, 4, 2.0f}, {-1, 0, 0.0f}, {1, 1, 0.5f}, {2, 2, 1.0f}};
    for (const Case& c : cases) {
        ApplySceneConfiguration(c.scene);
        EXPECT_EQ(AppliedSceneGain(), c.applied) << c.scene;
        EXPECT_FLOAT_EQ(EngineMaster(), c.engine) << c.scene;
    }
}

TEST_F(Host, FailingDeviceRunsSilentAndShutdownFreesRings) {
    SetDeviceInitFailsForTesting(true);
    ASSERT_TRUE(Initialize());
    EXPECT_EQ(QvTest::LogCount(kNoDevice), 1);
    EXPECT_EQ(QvTest::LogCount(kDeviceUp), 0);
    EXPECT_EQ(PumpMode(), AudioPumpMode::Offline);
    // Rings that nothing acknowledged yet: shutdown frees them with the device closed.
    ASSERT_TRUE(QvAudioTest::Sox("-n -r 48000 -c 1 -b 16 tone.wav synth 1 sine 440"));
    for (int i = 0; i < 2; ++i) ASSERT_NE(StartStreamingVoice("tone.wav", 0, 1, true, true, 0, false), 0u);
    ASSERT_EQ(ActiveStreamCount(), 2u);
    PumpFrame();
    // Nothing renders in this test, so no acknowledgement can arrive and the pump has to keep both
    // rings.
    EXPECT_EQ(ActiveStreamCount(), 2u);
    Shutdown();
    EXPECT_FALSE(HostInitialised());
    EXPECT_EQ(ActiveStreamCount(), 0u);
    // The rings are really gone, not just moved to the list of pending releases.
    EXPECT_EQ(PendingReleaseCount(), 0u);
    PumpFrame();  // not initialised: nothing
}

TEST_F(Host, HrtfDatasetFiles) {
    QvAudioTest::HrtfImageSpec good;
    good.azimuths = 72;
    good.elevations = 2;
    // The name is the text after the colon without its blanks and CR, and other lines of the
    // sidecar are ignored. A key without a colon, a blank value or no sidecar gives 'unnamed'. An
    // empty image file counts as a missing one. The direction count is 72 x 2 = 144.
    struct Case {
        const char* name;
        bool image, badMagic;
        const char* sidecar;  // null: none
        const char* line;
        const char* backend;
    } cases[] = {
        {"bad magic", true, true, nullptr,
         "[ERROR] [Audio] HRTF dataset 'core/hrtf/ku100.qvhrtf' rejected: bad-magic -- binaural rendering falls back "
         "to constant-power pan.",
         "Pan"},
        {"named", true, false, "hrtfDataset:   My Head\r\nother: x\n",
         "[INFO] [Audio] HRTF dataset 'My Head' loaded: 144 directions (72 az x 2 el), 128 taps.", "Hrtf"},
        {"eleven characters", true, false, "hrtfDataset",
         "[INFO] [Audio] HRTF dataset 'unnamed' loaded: 144 directions (72 az x 2 el), 128 taps.", "Hrtf"},
        {"key and blanks", true, false, "hrtfDataset: \t \n",
         "[INFO] [Audio] HRTF dataset 'unnamed' loaded: 144 directions (72 az x 2 el), 128 taps.", "Hrtf"},
        {"no sidecar", true, false, nullptr,
         "[INFO] [Audio] HRTF dataset 'unnamed' loaded: 144 directions (72 az x 2 el), 128 taps.", "Hrtf"},
        {"empty image", false, false, nullptr, kNoHrtf, "Pan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shutdown();
        // Without the reset, later cases would keep the outcome of the first.
        ResetHrtfLoadForTesting();
        // This also removes the last case's sidecar, whose name a case without one would otherwise
        // pick up.
        std::filesystem::remove_all("core");
        QvAudioTest::HrtfImageSpec spec = good;
        if (c.badMagic) std::memcpy(spec.magic, "QVHRTF02", 8);
        if (c.image) WriteImage(spec);
        else WriteFile(kHrtfDatasetPath, "");
        if (c.sidecar) WriteFile(std::string(kHrtfDatasetPath) + ".mt", c.sidecar);
        const size_t before = AudioLines().size();
        ASSERT_TRUE(Initialize());
        const std::vector<std::string> lines = AudioLines();
        // A boot logs four lines here: tier, data set, null device, device up. The data set's line
        // is therefore at before + 1.
        ASSERT_EQ(lines.size(), before + 4);
        EXPECT_EQ(lines[before + 1], c.line);
        EXPECT_STREQ(Engine().Spatializer().Name(), c.backend);
        // A second boot keeps what the first loaded and tries nothing again.
        std::filesystem::remove_all("core");
        Shutdown();
        ASSERT_TRUE(Initialize());
        // The second boot adds three lines, 4 + 3 = 7, as the data set's line is absent. That
        // holds for rejected and empty images too.
        EXPECT_EQ(AudioLines().size(), before + 7);
        EXPECT_STREQ(Engine().Spatializer().Name(), c.backend);
    }
}

// A program that keeps its data beside it (the fallback folder of the asset roots) finds the
// image there when the working folder has none, and names the path it read.
TEST_F(Host, HrtfDatasetBesideTheProgram) {
    QvAudioTest::HrtfImageSpec spec;
    spec.azimuths = 8;
    spec.elevations = 3;
    const std::string beside = (std::filesystem::current_path() / "program").string();
    const std::vector<uint8_t> image = QvAudioTest::MakeHrtfImage(spec);
    WriteFile(beside + "/" + kHrtfDatasetPath, std::string(image.begin(), image.end()));
    WriteFile(beside + "/" + kHrtfDatasetPath + ".mt", "hrtfDataset: Beside\n");
    AssetsRepository::SetFallbackRootFolder(beside);
    const bool booted = Initialize();
    // The root is put back ahead of the assertion, which would leave the test at once and keep the
    // changed root for later tests.
    AssetsRepository::SetFallbackRootFolder("");
    ASSERT_TRUE(booted);
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Audio] HRTF dataset 'Beside' loaded: 24 directions (8 az x 3 el), 128 taps."));
    EXPECT_STREQ(Engine().Spatializer().Name(), "Hrtf");
    Shutdown();
    // Without it, the path the WARN names is the one read: beside the program.
    ResetHrtfLoadForTesting();
    std::filesystem::remove_all(beside);
    AssetsRepository::SetFallbackRootFolder(beside);
    const bool again = Initialize();
    AssetsRepository::SetFallbackRootFolder("");
    ASSERT_TRUE(again);
    EXPECT_TRUE(QvTest::LogHas("[WARN] [Audio] no HRTF dataset at '" + beside + "/" + kHrtfDatasetPath +
                               "' -- binaural rendering falls back to constant-power pan. Bake one with "
                               "tools/audio/bake_hrtf."));
}

TEST_F(Host, RenderModeHandsTheSlotOverOnce) {
    ASSERT_TRUE(Initialize());
    // The engine is process-wide, so the reference still holds after the Shutdown below.
    AudioEngine& e = Engine();
    // Claims are compared with this starting count, because booting may already have claimed the
    // slot.
    const uint32_t claims = e.poseSlot.claims.load();
    OnRenderModeChanged(true);
    EXPECT_TRUE(HostVrMode());
    EXPECT_EQ(e.poseSlot.Owner(), PoseOwner::Latch);
    const uint32_t afterFirst = e.poseSlot.claims.load();
    EXPECT_EQ(afterFirst, claims + 1);
    // Repeating the current mode claims nothing and logs no second endpoint line.
    OnRenderModeChanged(true);
    EXPECT_EQ(e.poseSlot.claims.load(), afterFirst);
    EXPECT_EQ(QvTest::LogCount("[INFO] [Audio] output endpoint now 'Null Output' (hmd-not-found), 256 frames x 2."), 1);
    OnRenderModeChanged(false);
    EXPECT_FALSE(HostVrMode());
    EXPECT_EQ(e.poseSlot.Owner(), PoseOwner::Main);
    for (const std::string& m : AudioLines()) EXPECT_EQ(m.find("[ERROR]"), std::string::npos) << m;
    // Shutting down in VR mode has to return the slot to Main by itself, since no further mode
    // change follows.
    OnRenderModeChanged(true);
    Shutdown();
    EXPECT_EQ(e.poseSlot.Owner(), PoseOwner::Main);
    EXPECT_FALSE(HostVrMode());
}

}  // namespace
