#pragma once
// The engine booted as quorvane-run boots it (offscreen on lavapipe) with its audio on our
// null output device, a sox-made tone catalogued under the asset root, and the capture read
// back through sox.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Audio/AudioEngine.h"
#include "Audio/AudioOutput.h"
#include "Audio/NullOutputDevice.h"
#include "Engine/EngineHost.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "../AudioFixtures.h"
#include "Support/EngineHostFixture.h"

namespace QvAudioTest {

namespace fs = std::filesystem;

class AudioBoot : public QvTest::EngineHostFixture {
public:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Sounds");
        ASSERT_TRUE(Sox("-n -r 44100 -c 1 -b 16 '" + (Dir() / "Assets/Sounds/tone.wav").string() +
                    "' synth 2 sine 500 gain -12"));
        QvTest::WriteWhole(Dir() / "Assets/Sounds/tone.wav.mt", "uuid:ab12\n");
    }
    void TearDown() override {
        ::unsetenv("QUORVANE_AUDIO_CAPTURE_SECONDS");
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    static bool Boot() {
        Oskeldar::Quorvane::Ui::InstallUiProgramServices();
        Oskeldar::Quorvane::EngineHostConfig config;
        config.appName = "quorvane-run";
        config.enableAudio = true;
        config.probeXr = false;
        config.windowWidth = 160;
        config.windowHeight = 100;
        return Oskeldar::Quorvane::EngineHost::Boot(config).ok;
    }
    // Engine frames until the pump wrote the capture, against a deadline: the capture ends on
    // the device's clock, so a count of frames would run out first wherever frames are quick.
    static bool FramesUntilCapture() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists("debug/audio_capture.wav") && !Oskeldar::Quorvane::Audio::Engine().CaptureArmed()) return true;
            if (!Oskeldar::Quorvane::EngineHost::Frame(1.0 / 60.0)) return false;
        }
        ADD_FAILURE() << "the audio capture was not written within 120 s";
        return false;
    }
    static uint64_t RenderedFrames() {
        Oskeldar::Quorvane::Audio::EngineStats s{};
        Oskeldar::Quorvane::Audio::Engine().GetStats(s);
        return s.framesRendered;
    }
    // Waits (bounded) until the audio thread has rendered two more blocks: the one under way
    // now, then one begun after the call (the null device calls back one 256-frame block at a
    // time and takes commands at the start of each). A voice started or a snapshot published
    // before the call has by then ramped from its starting gains to the snapshot's, so a
    // capture armed next holds no start ramp. Unpaced engine frames on a loaded machine can
    // run far ahead of the mixer; a spatial voice's first block rises from silence and costs
    // a 4800-frame capture about 0.16 dB.
    static bool MixerCaughtUp() {
        const uint64_t from = RenderedFrames();
        return RenderedAtLeast(from + 2 * Oskeldar::Quorvane::Audio::AudioEngine::kBlockFrames);
    }
    // One engine frame of 1/60 s, begun once the audio thread rendered its 800 samples since
    // `from` (bounded), so frame time and output time move together.
    static bool PacedFrame(uint64_t from, uint64_t frame) {
        RenderedAtLeast(from + frame * 800);
        return Oskeldar::Quorvane::EngineHost::Frame(1.0 / 60.0);
    }
    // Waits (30 s at most) until the mixer has rendered `frames`. The null device renders a
    // block and then counts its period, so the wait sleeps on that count; yielding in a loop
    // instead kept a core busy in the scheduler for the whole capture. The device tells its
    // observers without their lock and may miss one of them by a period: the 2 ms slices
    // keep such a late wake-up shorter than a period. Without an open device it yields.
    static bool RenderedAtLeast(uint64_t frames) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (RenderedFrames() < frames && std::chrono::steady_clock::now() < deadline) {
            Oskeldar::Quorvane::Audio::OutputDevice* dev = Oskeldar::Quorvane::Audio::AudioOutput::Device();
            if (dev) dev->WaitForPeriods(dev->Periods() + 1, 2'000'000);
            else std::this_thread::yield();
        }
        return RenderedFrames() >= frames;
    }
    static double RmsDb(const std::string& path, const std::string& effects) {
        const std::string out = Capture("(sox '" + path + "' -n " + effects + " stats 2>&1)");
        const size_t at = out.find("RMS lev dB");
        return at == std::string::npos ? NAN : std::atof(out.c_str() + at + 10);
    }
};

}  // namespace QvAudioTest
