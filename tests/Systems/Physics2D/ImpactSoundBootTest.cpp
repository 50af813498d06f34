// Falling boxes booted as quorvane-run boots them, with audio on the null output device and
// its capture armed: "Physics2DStep" drops five reporting wooden boxes on a rock floor,
// "ImpactAudio2D" plays their first impacts and the audio system mixes them. Frames are
// paced by the audio thread's rendered frames (800 per 1/60 s frame), but that is only a
// lower bound: under load the device's clock runs ahead of the frames. So each frame notes
// the capture position before and after it; its voices start at the device period that
// follows their queueing, between those two plus one period.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../../Audio/AudioFixtures.h"
#include "../../Audio/Boot/AudioBootFixture.h"
#include "Audio/AudioClip.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioHost.h"
#include "Audio/AudioOutput.h"
#include "Audio/ClipLibrary.h"
#include "Ecs/EntityRegistry.h"
#include "Engine/EngineHost.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Physics/ImpactAudio2D.h"
#include "Support/EngineHostFixture.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr double kKnockHz[2] = {1000.0, 1500.0};
constexpr double kThudHz = 300.0;
constexpr float kHeights[5] = {0.5f, 1.0f, 2.0f, 3.0f, 4.0f};  // the boxes' lowest points

using QvAudioTest::AudioBoot;

// Goertzel power of one frequency over mono samples [begin, end) at 48 kHz.
double Power(const std::vector<float>& mono, size_t begin, size_t end, double hz) {
    const double w = 2.0 * M_PI * hz / 48000.0, k = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = begin; i < std::min(end, mono.size()); ++i) {
        const double s0 = double(mono[i]) + k * s1 - s2;
        s2 = s1, s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

class ImpactSoundBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Sounds");
        fs::create_directories(Dir() / "Assets/Scenes");
        const struct {
            const char* name;
            double hz;
            const char* uuid;
        } clips[] = {{"knock1", kKnockHz[0], "c1a1"}, {"knock2", kKnockHz[1], "c1a2"}, {"thud", kThudHz, "c1a3"}};
        for (const auto& c : clips) {
            const std::string path = (Dir() / "Assets/Sounds" / (std::string(c.name) + ".wav")).string();
            ASSERT_TRUE(QvAudioTest::Sox("-n -r 48000 -c 1 -b 16 '" + path + "' synth 0.05 sine " +
                                         std::to_string(int(c.hz)) + " gain -6"));
            QvTest::WriteWhole(path + ".mt", std::string("uuid:") + c.uuid + "\nresidency:decompressonload\n");
        }
    }
    void TearDown() override {
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
};

std::string BoxesScene() {
    std::string s = "configs:\n  Physics2D: 0, -9.81, 0.0041666667, 4, 4\n"
                    "  ImpactAudio2D:\n    - clips, knock, c1a1, c1a2\n    - clips, thud, c1a3\n"
                    "entities:\n"
                    "  View:\n    Camera2D: 10\n    Position2D: 0, 0\n"
                    "  Floor:\n    Position2D: 0, -0.5\n    Collider2D: box, 10, 0.5, 0, 0, rock\n";
    for (int i = 0; i < 5; ++i)
        s += "  Box" + std::to_string(i) + ":\n    Position2D: " + std::to_string(-4 + 2 * i) + ", " +
             std::to_string(0.5f + kHeights[i]) +
             "\n    Collider2D: box, 0.5, 0.5, 0, 0, wood\n    PhysicsBody2D: 1, 0, 0, ReportsCollisions|fixedrotation\n";
    s += "update:\n  -Physics2DStep\n  -ImpactAudio2D\n  -AudioSystem\n";
    return s;
}

struct Played {
    int frame;
    uint32_t clip;
    float gain;
};

// Capture positions (in frames) read just before and just after one engine frame.
struct FrameSpan {
    uint32_t before = 0, after = 0;
};

TEST_F(ImpactSoundBoot, FallingBoxesKnockOnceEachLouderTheHigherTheyFell) {
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Boxes.qvscene", BoxesScene());
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Boxes.qvscene", 1);
    std::map<uint64_t, std::vector<Played>> played;  // by the dynamic box's entity id
    std::vector<uint64_t> boxes;
    uint64_t start = 0;
    const int frames = 3 * 60;
    std::vector<FrameSpan> spans(frames);
    uint32_t period = 0;
    const std::string log = QvTest::CaptureLog([&] {
        Ui::InstallUiProgramServices();
        EngineHostConfig config;
        config.appName = "quorvane-run";
        config.enableAudio = true;
        config.probeXr = false;
        config.windowWidth = 160;
        config.windowHeight = 100;
        ASSERT_TRUE(EngineHost::Boot(config).ok);
        ASSERT_TRUE(Audio::HostInitialised());
        for (int i = 0; i < 5; ++i) boxes.push_back(EntityRegistry::Instance().FindByName(("Box" + std::to_string(i)).c_str()));
        // The first frame can take far longer than the rest while the device keeps time, so
        // the capture is armed after it: no box lands that early. It starts
        // at the audio thread's next block; frame f is paced to begin no earlier than
        // (f - 1) * 800 samples after that.
        period = Audio::AudioOutput::Describe().periodFrames;
        {
            // The checks read the capture and the played impacts, never a picture: the frames
            // the audio thread paces are undrawn (the wait for the capture's file is not).
            QvTest::UndrawnFrames undrawn;
            for (int f = 0; f < frames; ++f) {
                if (f == 1) {
                    Audio::Engine().ArmCapture(48000 * 4);
                    start = AudioBoot::RenderedFrames();
                }
                if (f > 0) AudioBoot::RenderedAtLeast(start + uint64_t(f - 1) * 800);
                spans[size_t(f)].before = f > 0 ? Audio::Engine().CapturedFrames() : 0;
                ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
                spans[size_t(f)].after = f > 0 ? Audio::Engine().CapturedFrames() : 0;
                for (const ImpactRecord2D& r : ImpactAudio2DConfig::Instance().selection)
                    played[r.staticA ? r.entityB : r.entityA].push_back({f, r.clipId, r.gain});
            }
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(fs::exists("debug/audio_capture.wav") && !Audio::Engine().CaptureArmed()) &&
               std::chrono::steady_clock::now() < until)
            ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    });
    std::string summary;
    for (const std::string& m : QvTest::LogMessages(log, "INFO"))
        if (m.rfind("  ImpactAudio2D: ", 0) == 0) summary = m;
    EXPECT_EQ(summary.rfind("  ImpactAudio2D: 2 profiles clipped, ", 0), 0u) << log;
    EXPECT_NE(summary.find(" 0 clips unresolved, "), std::string::npos) << summary;
    EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
    for (const std::string& w : QvTest::LogMessages(log, "WARN"))
        EXPECT_EQ(w.find("but no system is registered under that name"), std::string::npos) << w;

    // Each box sounds first in the frame its fall time gives, the knock's clips only, louder
    // the higher it fell, never twice within the cooldown, and not once it rests.
    ASSERT_EQ(boxes.size(), 5u);
    const ImpactAudio2DConfig& state = ImpactAudio2DConfig::Instance();
    const std::vector<uint32_t> knocks = {Audio::AudioClipRegistry::IdFor(Audio::ClipByUuid(0xc1a1)),
                                          Audio::AudioClipRegistry::IdFor(Audio::ClipByUuid(0xc1a2))};
    ASSERT_NE(knocks[0], 0u);
    ASSERT_NE(knocks[1], 0u);
    ASSERT_GT(period, 0u);
    float lastGain = 0;
    std::vector<int> firstFrames;
    int lastSounding = 0;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Played>& p = played[boxes[size_t(i)]];
        ASSERT_FALSE(p.empty());
        const float fall = std::sqrt(2.0f * kHeights[i] / 9.81f);
        EXPECT_NEAR(float(p[0].frame + 1) / 60.0f, fall, 2.0f / 60.0f);
        EXPECT_GT(p[0].gain, lastGain);
        lastGain = p[0].gain;
        firstFrames.push_back(p[0].frame);
        for (size_t k = 0; k < p.size(); ++k) {
            EXPECT_TRUE(std::find(knocks.begin(), knocks.end(), p[k].clip) != knocks.end()) << p[k].clip;
            if (k > 0) {
                EXPECT_GE(float(p[k].frame - p[k - 1].frame) / 60.0f, state.cooldown) << k;
            }
            EXPECT_LT(p[k].frame, 2 * 60) << "a sound after the boxes came to rest";
            lastSounding = std::max(lastSounding, p[k].frame);
        }
    }

    // The capture: knock tones (not the thud's) just after each first impact's sample, and
    // silence once everything rests.
    const std::vector<float> stereo = QvAudioTest::SoxF32("debug/audio_capture.wav", (Dir() / "capture.f32").string());
    ASSERT_EQ(stereo.size(), size_t(48000) * 4 * 2);
    std::vector<float> mono(stereo.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = stereo[2 * i] + stereo[2 * i + 1];
    constexpr size_t kClip = 2400, kLongest = size_t(kClip / 0.88) + 1;  // 0.05 s, slowest pitch
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // No voice of this frame can start before its first capture position, nor after the
        // period that began once the frame had queued it.
        ASSERT_GT(firstFrames[size_t(i)], 0);
        const FrameSpan& span = spans[size_t(firstFrames[size_t(i)])];
        const size_t begin = span.before, end = size_t(span.after) + period + kLongest;
        ASSERT_LT(end, mono.size()) << "the capture ended before frame " << firstFrames[size_t(i)] << "'s sounds";
        // Impacts play pitched by 0.88 to 1.12: the strongest line of each clip's band.
        const auto band = [&](double lo, double hi) {
            double best = 0;
            for (double hz = lo; hz <= hi; hz += 5) best = std::max(best, Power(mono, begin, end, hz));
            return best;
        };
        const double knock = std::max(band(kKnockHz[0] * 0.85, kKnockHz[0] * 1.15), band(kKnockHz[1] * 0.85, kKnockHz[1] * 1.15));
        const double thud = band(kThudHz * 0.85, kThudHz * 1.15);
        size_t heard = begin;  // where sound first shows, for the failure message
        while (heard < mono.size() && std::abs(mono[heard]) < 1e-4f) ++heard;
        EXPECT_GT(knock, 1.0) << "no knock in samples [" << begin << ", " << end << "); the first sound from "
                              << begin << " is at " << heard;
        EXPECT_GT(knock, 100.0 * thud);
    }
    // Silence from 0.2 s after the boxes rest, or once the last sound played out if the
    // device ran that far ahead of the frames.
    const size_t lastEnd = size_t(spans[size_t(lastSounding)].after) + period + kLongest;
    float lateEnergy = 0;
    const size_t quietFrom = std::max(size_t(2.2 * 48000), lastEnd + kClip);
    ASSERT_LT(quietFrom + 4800, mono.size()) << "the capture ended before the boxes' rest could be heard";
    for (size_t s = quietFrom; s < mono.size(); ++s) lateEnergy = std::max(lateEnergy, std::abs(mono[s]));
    EXPECT_LT(lateEnergy, 1e-4f) << "a sound once the boxes rest";
    EngineHost::Shutdown();
}

}  // namespace
