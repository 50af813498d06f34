// The engine booted as quorvane-run boots it (offscreen on lavapipe) with its audio on our
// null output device: the boot's audio lines, the capture that QUORVANE_AUDIO_CAPTURE_SECONDS
// arms written by the pump, and a catalogued clip heard in a capture at its level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Audio/AudioClip.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioHost.h"
#include "Audio/AudioStreams.h"
#include "Audio/ClipLibrary.h"
#include "Audio/HrtfDataset.h"
#include "Host/FileUtils.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Engine/EngineHost.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "../MixFixtures.h"
#include "AudioBootFixture.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

using QvAudioTest::AudioBoot;

TEST_F(AudioBoot, BootLinesCaptureAndCleanShutdown) {
    ::setenv("QUORVANE_AUDIO_CAPTURE_SECONDS", "0.1", 1);
    ASSERT_TRUE(Boot());
    EXPECT_TRUE(Audio::HostInitialised());
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Audio] tier 'Desktop': 64 audible / 64 HRTF, ladder 64->48->32, device "
                               "target 256x2 (10666 us)."));
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Audio] device up: null 48000 Hz, 256 frames/period."));
    ASSERT_TRUE(FramesUntilCapture());
    EXPECT_EQ(QvAudioTest::SoxiSamples("debug/audio_capture.wav"), 4800u);
    EXPECT_EQ(QvAudioTest::Capture("soxi -c debug/audio_capture.wav"), "2\n");
    EXPECT_EQ(QvAudioTest::Capture("soxi -r debug/audio_capture.wav"), "48000\n");
    EXPECT_EQ(QvAudioTest::Capture("soxi -b debug/audio_capture.wav"), "16\n");
    EngineHost::Shutdown();
    EXPECT_FALSE(Audio::HostInitialised());
    EXPECT_EQ(Audio::LoadedClipCount(), 0u);
    // Written once, when full; the exit after it has nothing left to write.
    EXPECT_EQ(QvTest::LinesStartingWith(QvTest::LogMessages(), "[INFO] [Audio] capture"), 1u);
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Audio] capture written to 'debug/audio_capture.wav' (full): 0.100 of 0.100 s."));
}

// A capture longer than the run (the program runs until it is closed) is written at the
// exit with what it holds, and the one INFO line says so and how much.
TEST_F(AudioBoot, ACaptureLongerThanTheRunIsWrittenAtExit) {
    ::setenv("QUORVANE_AUDIO_CAPTURE_SECONDS", "30", 1);
    ASSERT_TRUE(Boot());
    ASSERT_TRUE(RenderedAtLeast(9600));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EXPECT_FALSE(fs::exists("debug/audio_capture.wav")) << "not full yet";
    const uint64_t rendered = RenderedFrames();
    EngineHost::Shutdown();
    ASSERT_TRUE(fs::exists("debug/audio_capture.wav")) << "the exit wrote nothing";
    const uint64_t frames = QvAudioTest::SoxiSamples("debug/audio_capture.wav");
    EXPECT_GE(frames, rendered);
    EXPECT_LT(frames, 30u * 48000u);
    char line[160];
    std::snprintf(line, sizeof line, "[INFO] [Audio] capture written to 'debug/audio_capture.wav' (at exit): %.3f of 30.000 s.",
                  double(frames) / 48000.0);
    EXPECT_TRUE(QvTest::LogHas(line)) << line;
    EXPECT_EQ(QvTest::LinesStartingWith(QvTest::LogMessages(), "[INFO] [Audio] capture"), 1u);
}

TEST_F(AudioBoot, CataloguedClipIsHeardAtItsLevel) {
    ASSERT_TRUE(Boot());
    const Audio::AudioClip* clip = Audio::ClipByUuid(0xab12);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(Audio::ClipByUuid(0xab13), nullptr);
    EXPECT_EQ(Audio::ClipByUuid(0xab12), clip);
    ASSERT_EQ(clip->frames, 96000u);
    EXPECT_EQ(Audio::AudioClipRegistry::Get(Audio::AudioClipRegistry::IdFor(clip)), clip);
    const Audio::VoiceHandle h = Audio::StartClipVoice(*clip, 0, true, 0);
    ASSERT_NE(h, 0u);
    Audio::MixTest::Publish(Audio::Engine(), Audio::ListenerPose{}, {Audio::MixTest::Emitter(h, 0, 0, 1)});
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    ASSERT_TRUE(MixerCaughtUp());
    Audio::Engine().ArmCapture(4800);
    ASSERT_TRUE(FramesUntilCapture());
    // Equal pan at one metre: each side 3.01 dB under the clip.
    const double source = RmsDb("Assets/Sounds/tone.wav", "");
    for (const char* side : {"remix 1", "remix 2"}) {
        const double got = RmsDb("debug/audio_capture.wav", side);
        EXPECT_NEAR(got, source - 3.0103, 0.1) << side;
    }
    EngineHost::Shutdown();
    EXPECT_EQ(Audio::RetiredClipCount(), 0u);
}

// A scene whose update list holds the audio system: its emitter row is heard at the distance
// gain of its position, centred and then, moved by a row write, on the right only.
TEST_F(AudioBoot, SceneEmitterIsHeardWhereItsRowPutsIt) {
    QvTest::WriteWhole(Dir() / "audio.qvscene",
                       "entities:\n  Speaker:\n    -Position:0,0,10\n    -AudioSource:ab12,1,1,40,loop\n"
                       "update:\n  -AudioSystem\n");
    ::setenv("QUORVANE_SCENE", (Dir() / "audio.qvscene").c_str(), 1);
    ASSERT_TRUE(Boot());
    for (const std::string& line : QvTest::LogMessages())
        EXPECT_FALSE(line.rfind("[WARN]", 0) == 0 && line.find("AudioSystem") != std::string::npos) << line;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    const auto rows = Ecs::DoDB::TableHandle::FromName("AudioEmitter");
    ASSERT_EQ(rows.RowCount(), 1u);
    ASSERT_NE(rows.Cells<uint32_t>("voice_id")[0], 0u) << "the system started the row's voice";
    const double source = RmsDb("Assets/Sounds/tone.wav", "");
    const double g = 20 * std::log10(double(Audio::DistanceGain(10, 1, 40)));
    ASSERT_TRUE(MixerCaughtUp());
    Audio::Engine().ArmCapture(4800);
    ASSERT_TRUE(FramesUntilCapture());
    for (const char* side : {"remix 1", "remix 2"})
        EXPECT_NEAR(RmsDb("debug/audio_capture.wav", side), source + g - 3.0103, 0.2) << side;

    float* x = static_cast<float*>(rows.ColumnForWriteData("pos_0"));
    float* z = static_cast<float*>(rows.ColumnForWriteData("pos_2"));
    ASSERT_TRUE(x && z);
    x[0] = 10, z[0] = 0;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    std::filesystem::remove("debug/audio_capture.wav");
    ASSERT_TRUE(MixerCaughtUp());  // the moved row's snapshot is in the mix, not the old pan
    Audio::Engine().ArmCapture(4800);
    ASSERT_TRUE(FramesUntilCapture());
    const double right = RmsDb("debug/audio_capture.wav", "remix 2");
    const double left = RmsDb("debug/audio_capture.wav", "remix 1");
    EXPECT_NEAR(right, source + g, 0.2);
    EXPECT_TRUE(left < right - 60 || std::isinf(left)) << left;
    EngineHost::Shutdown();
}

// The HRTF image the build ships beside the programs, put under the working folder's asset
// root: an emitter on the listener's left is heard through it, the left ear louder by the
// level difference of the image's direction (noise through each ear's taps keeps the
// ratio of their energies).
// The host loads a data set once a process: this test's boot tries again, and the tests
// after it pan as before.
struct HrtfBoot : AudioBoot {
    void SetUp() override {
        AudioBoot::SetUp();
        Audio::ResetHrtfLoadForTesting();
    }
    void TearDown() override {
        AudioBoot::TearDown();
        Audio::ResetHrtfLoadForTesting();
    }
};

TEST_F(HrtfBoot, AnEmitterOnTheLeftIsHeardWithTheShippedDataSetsLevelDifference) {
    const std::string shipped = ProgramDirectory() + "/core/hrtf/ku100.qvhrtf";
    std::vector<uint8_t> image;
    ASSERT_TRUE(ReadWholeFile(shipped, image)) << shipped << " was not baked";
    fs::create_directories(Dir() / "core/hrtf");
    fs::copy_file(shipped, Dir() / "core/hrtf/ku100.qvhrtf");
    fs::copy_file(shipped + ".mt", Dir() / "core/hrtf/ku100.qvhrtf.mt");
    Audio::HrtfDataset set;
    ASSERT_EQ(set.Parse(image.data(), image.size()), Audio::HrtfLoadResult::Ok);
    // Azimuth 270 degrees (column 54 of 72), elevation 0 (row 4 from -40 in steps of 10).
    const uint32_t d = 4 * set.azimuthCount + 54;
    double energy[2] = {0, 0};
    for (uint32_t e = 0; e < 2; ++e)
        for (uint32_t k = 0; k < Audio::HrtfDataset::kTaps; ++k) energy[e] += double(set.Taps(d, e)[k]) * set.Taps(d, e)[k];
    const double expected = 10 * std::log10(energy[0] / energy[1]);

    ASSERT_TRUE(QvAudioTest::Sox("-n -r 48000 -c 1 -b 16 '" + (Dir() / "Assets/Sounds/noise.wav").string() +
                                 "' synth 4 whitenoise gain -9"));
    QvTest::WriteWhole(Dir() / "Assets/Sounds/noise.wav.mt", "uuid:ab13\n");
    QvTest::WriteWhole(Dir() / "left.qvscene",
                       "entities:\n  Speaker:\n    -Position:-2,0,0\n    -AudioSource:ab13,1,1,40,loop\n"
                       "update:\n  -AudioSystem\n");
    ::setenv("QUORVANE_SCENE", (Dir() / "left.qvscene").c_str(), 1);
    ASSERT_TRUE(Boot());
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Audio] HRTF dataset 'MIT KEMAR (libmysofa default.sofa)' loaded: 1008 "
                               "directions (72 az x 14 el), 128 taps."));
    EXPECT_STREQ(Audio::Engine().Spatializer().Name(), "Hrtf");
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    ASSERT_TRUE(MixerCaughtUp());
    Audio::Engine().ArmCapture(24000);
    ASSERT_TRUE(FramesUntilCapture());
    const double heard = RmsDb("debug/audio_capture.wav", "remix 1") - RmsDb("debug/audio_capture.wav", "remix 2");
    EXPECT_GT(heard, 10.0) << "the left ear is the near one";
    // Half a second of noise through two different filters: runs measured 11.69 to 11.93 dB.
    EXPECT_NEAR(heard, expected, 0.3);
    std::printf("left emitter: %.2f dB louder on the left (the image's direction: %.2f dB)\n", heard, expected);
    EngineHost::Shutdown();
}

}  // namespace
