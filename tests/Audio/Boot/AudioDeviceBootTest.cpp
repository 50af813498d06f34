// The engine booted as quorvane-run boots it, playing through a PulseAudio server of the
// test's own (a null sink whose monitor parec records): the recording holds what the
// mixer's capture holds, and the server's sudden end moves the engine to the null device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Audio/AudioEngine.h"
#include "Audio/AudioOutput.h"
#include "Audio/OutputDevice.h"
#include "Engine/EngineHost.h"
#include "AudioBootFixture.h"
#include "Support/LoopbackPeers.h"
#include "Support/PrivateSoundServer.h"
#include "Support/WaitFor.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

using QvAudioTest::AudioBoot;

// Normalised correlation of `frames` capture frames from `at` against the recording's
// from `lag` on, both channels together.
double CorrelationAt(const std::vector<float>& capture, size_t at, const std::vector<float>& rec, size_t lag,
                     size_t frames) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < 2 * frames; ++i) {
        const double x = capture[2 * at + i], y = rec[2 * lag + i];
        xy += x * y, xx += x * x, yy += y * y;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// Where each block of the capture was heard in the recording: the best-correlated lag from
// the previous block's on (the first block's over the whole recording). A period that
// reaches the server late is an underrun: the server plays silence and the later frames
// are heard later, so the lag only grows.
struct BlockMatch {
    size_t lag;
    double correlation;
};
std::vector<BlockMatch> MatchBlocks(const std::vector<float>& capture, const std::vector<float>& rec, size_t block) {
    std::vector<BlockMatch> out;
    const size_t captureFrames = capture.size() / 2, recFrames = rec.size() / 2;
    size_t from = 0, to = recFrames;
    for (size_t at = 0; at + block <= captureFrames; at += block) {
        BlockMatch best{from, -2};
        for (size_t lag = from; lag < to && lag + block <= recFrames; ++lag) {
            const double c = CorrelationAt(capture, at, rec, lag, block);
            if (c > best.correlation) best = {lag, c};
        }
        out.push_back(best);
        from = best.lag + block;
        to = from + 9600;
    }
    return out;
}

double RmsOf(const std::vector<float>& v, size_t from, size_t count) {
    double s = 0;
    for (size_t i = from; i < from + count; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(count));
}

struct DeviceBoot : AudioBoot {
    std::optional<std::string> backend;  // QUORVANE_AUDIO_BACKEND as the case found it
    void SetUp() override {
        AudioBoot::SetUp();
        if (const char* v = std::getenv("QUORVANE_AUDIO_BACKEND")) backend = v;
    }
    void TearDown() override {
        QvTest::PrivateSoundServer::ForgetClients();
        if (backend) ::setenv("QUORVANE_AUDIO_BACKEND", backend->c_str(), 1);
        else ::unsetenv("QUORVANE_AUDIO_BACKEND");
        AudioBoot::TearDown();
    }
};

TEST_F(DeviceBoot, ASceneIsHeardThroughTheSoundServerUntilItGoesAway) {
    for (const char* program : {"pulseaudio", "parec"})
        ASSERT_TRUE(QvTest::ProgramExists(program)) << program << " is missing: tools/install-deps.sh installs it";
    // Noise, so that one lag alone lines the recording up with the capture.
    ASSERT_TRUE(QvAudioTest::Sox("-n -r 48000 -c 1 -b 16 '" + (Dir() / "Assets/Sounds/noise.wav").string() +
                                 "' synth 4 whitenoise gain -9"));
    QvTest::WriteWhole(Dir() / "Assets/Sounds/noise.wav.mt", "uuid:ab13\n");
    QvTest::WriteWhole(Dir() / "noise.qvscene",
                       "entities:\n  Speaker:\n    -Position:2,0,3\n    -AudioSource:ab13,1,1,40,loop\n"
                       "update:\n  -AudioSystem\n");
    ::setenv("QUORVANE_SCENE", (Dir() / "noise.qvscene").c_str(), 1);
    fs::create_directories(Dir() / "pulse");
    QvTest::PrivateSoundServer server((Dir() / "pulse").string());
    ASSERT_TRUE(server.Start()) << QvAudioTest::Capture("cat '" + server.LogPath() + "'");
    server.PointClientsHere();
    ::setenv("QUORVANE_AUDIO_BACKEND", "pulse", 1);

    ASSERT_TRUE(Boot());
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Audio] device up: pulse 48000 Hz, 256 frames/period."));
    const Audio::DeviceDescription d = Audio::AudioOutput::Describe();
    EXPECT_EQ(d.backend, "pulse");
    EXPECT_EQ(d.endpointName, "Null Output");  // the null sink's description, from the server's list
    EXPECT_EQ(Audio::AudioOutput::EnumeratedCount(), 1u);
    for (const std::string& line : QvTest::LogMessages())
        EXPECT_EQ(line.find("null device"), std::string::npos) << line;

    QvTest::MonitorRecorder recorder(server, (Dir() / "monitor.raw").string());
    ASSERT_TRUE(QvTest::WaitFor([&] { return EngineHost::Frame(1.0 / 60.0) && recorder.Frames() > 4800; }))
        << "parec recorded nothing of the sink's monitor";
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    ASSERT_TRUE(MixerCaughtUp());
    constexpr uint32_t kCaptured = 24000;
    Audio::Engine().ArmCapture(kCaptured);
    ASSERT_TRUE(FramesUntilCapture());
    // Half a second more through the device: the captured frames have passed the server's
    // buffer by then, whatever its latency.
    ASSERT_TRUE(RenderedAtLeast(RenderedFrames() + 24000));
    const uint64_t latency = Audio::AudioOutput::Device()->LatencyFrames();
    recorder.Stop();

    const std::vector<float> capture =
        QvAudioTest::SoxF32("debug/audio_capture.wav", (Dir() / "capture.f32").string());
    ASSERT_EQ(capture.size(), 2u * kCaptured);
    const std::vector<float> rec = recorder.Samples();
    ASSERT_GT(rec.size(), 2u * kCaptured);
    const std::vector<BlockMatch> blocks = MatchBlocks(capture, rec, 960);
    ASSERT_EQ(blocks.size(), 25u);
    size_t heard = 0, underruns = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        // Exact but for the capture's 16-bit rounding (about 1e-7 off).
        if (blocks[b].correlation > 0.9999) ++heard;
        else std::printf("block %zu: correlation %.6f at lag %zu\n", b, blocks[b].correlation, blocks[b].lag);
        if (b > 0 && blocks[b].lag != blocks[b - 1].lag + 960) ++underruns;
    }
    // A loaded machine may delay a period past the server's buffer (most runs at a load of
    // 105 on 15 cores had none, some 2 or 3, one beside a whole test suite 15): the blocks
    // either side of such a gap, and at most one more that the server's catching up cut
    // into, are not heard whole; every other block is heard as mixed, at its level. Noise
    // never correlates past 0.9999, so a fifth of the blocks heard whole is no accident.
    EXPECT_GE(heard + 2 * underruns + 1, blocks.size()) << heard << " blocks heard, " << underruns << " underruns";
    EXPECT_GE(heard, blocks.size() / 5);
    std::vector<float> a, b;
    for (size_t k = 0; k < blocks.size(); ++k) {
        if (blocks[k].correlation <= 0.9999) continue;
        a.insert(a.end(), capture.begin() + 2 * 960 * k, capture.begin() + 2 * 960 * (k + 1));
        b.insert(b.end(), rec.begin() + 2 * blocks[k].lag, rec.begin() + 2 * (blocks[k].lag + 960));
    }
    ASSERT_FALSE(a.empty());
    EXPECT_NEAR(20 * std::log10(RmsOf(b, 0, b.size()) / RmsOf(a, 0, a.size())), 0.0, 0.001);
    std::printf("monitor: %zu of %zu blocks heard as mixed (first at lag %zu frames), %zu underruns, server latency "
                "%llu frames\n",
                heard, blocks.size(), blocks[0].lag, underruns, (unsigned long long)latency);

    // The server ends under the running engine: one WARN, the null device, frames go on.
    server.Kill();
    ASSERT_TRUE(QvTest::WaitFor([] {
        return EngineHost::Frame(1.0 / 60.0) && Audio::AudioOutput::Describe().backend == "null";
    })) << "the engine stayed on the lost device";
    int warnings = 0;
    for (const std::string& line : QvTest::LogMessages())
        if (line.rfind("[WARN] [Audio] the output device 'Null Output' (pulse) went away: ", 0) == 0) ++warnings;
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(Audio::AudioOutput::Describe().up);
    Audio::OutputDevice* dev = Audio::AudioOutput::Device();
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(dev->WaitForPeriods(dev->Periods() + 8, 30'000'000'000));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EngineHost::Shutdown();
}

}  // namespace
