// The WAV writer byte by byte and through soxi, the capture append inside the mixer, and
// the pump's capture step writing "debug/audio_capture.wav" and disarming.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "Audio/AudioCapture.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioFixtures.h"
#include "Audio/MixFixtures.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane::Audio;
using namespace Oskeldar::Quorvane::Audio::MixTest;
using namespace QvAudioTest;

namespace {

// Follows captured audio from the mixer's output to the bytes of a 16-bit WAV file. ArmCapture
// starts a recording, RenderCallback fills it, and PumpStep writes the file and disarms once the
// capture is complete, while ExitStep also writes a partial one. The small readers here decode the
// little-endian header and samples, so the writer is checked without its own code. Where soxi is
// asked as well, an independent program confirms the header.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
// The same 16 bits read as two's complement: 0x8001 becomes -32767.
int16_t S16(const std::vector<uint8_t>& b, size_t at) { return int16_t(U16(b, at)); }

// Inside these tests the fixture's name hides the function QvAudioTest::Capture, which is why
// calls to that function are fully qualified.
struct Capture : QvTest::TempDirTest {};

TEST_F(Capture, OneStereoFrameIsA48ByteFile) {
    const float frame[2] = {0.5f, -1.0f};
    ASSERT_TRUE(AudioCapture::WriteWav("one.wav", frame, 1, 2, 48000));
    const std::vector<uint8_t> b = ReadBytes("one.wav");
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    // The RIFF size leaves out its own 8-byte header: 48 - 8 = 40.
    EXPECT_EQ(U32(b, 4), 40u);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(U32(b, 16), 16u);
    EXPECT_EQ(U16(b, 20), 1u);
    EXPECT_EQ(U16(b, 22), 2u);
    EXPECT_EQ(U32(b, 24), 48000u);
    // Byte rate is 48000 frames * 2 channels * 2 bytes, and the next field is the 4 bytes of one
    // frame.
    EXPECT_EQ(U32(b, 28), 192000u);
    EXPECT_EQ(U16(b, 32), 4u);
    EXPECT_EQ(U16(b, 34), 16u);
    EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
    EXPECT_EQ(U32(b, 40), 4u);
    EXPECT_EQ(S16(b, 44), 16384);  // 16383.5 rounds away from zero
    EXPECT_EQ(S16(b, 46), -32767);
    // sox reads the header the same way.
    EXPECT_EQ(QvAudioTest::Capture("soxi -r one.wav"), "48000\n");
    EXPECT_EQ(QvAudioTest::Capture("soxi -c one.wav"), "2\n");
    EXPECT_EQ(QvAudioTest::Capture("soxi -b one.wav"), "16\n");
    EXPECT_EQ(QvAudioTest::Capture("soxi -s one.wav"), "1\n");
    EXPECT_EQ(QvAudioTest::Capture("soxi -e one.wav"), "Signed Integer PCM\n");
}

TEST_F(Capture, SamplesClampAndRoundHalfAwayFromZero) {
    // Inputs are given in units of one output step. 0.5 and -2.5 steps must become 1 and -3;
    // rounding ties to even would give 0 and -2. The negative limit is -32767, because the scale
    // is 32767 on both sides.
    struct Case {
        float in;
        int16_t want;
    } cases[] = {{2.0f, 32767},          {-3.0f, -32767},          {1.0f, 32767},  {-1.0f, -32767}, {0.0f, 0},
                 {0.5f / 32767, 1},     {-0.5f / 32767, -1},      {0.49f / 32767, 0}, {1.5f / 32767, 2},
                 {-2.5f / 32767, -3}};
    std::vector<float> in;
    for (const Case& k : cases) in.push_back(k.in);
    ASSERT_TRUE(AudioCapture::WriteWav("c.wav", in.data(), uint32_t(in.size()), 1, 22050));
    const std::vector<uint8_t> b = ReadBytes("c.wav");
    ASSERT_EQ(b.size(), 44 + 2 * in.size());
    EXPECT_EQ(U32(b, 24), 22050u);
    EXPECT_EQ(U32(b, 28), 44100u);
    EXPECT_EQ(U16(b, 32), 2u);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(S16(b, 44 + 2 * i), cases[i].want) << in[i];
    // Nothing written for no frames.
    EXPECT_FALSE(AudioCapture::WriteWav("none.wav", in.data(), 0, 2, 48000));
    EXPECT_FALSE(std::filesystem::exists("none.wav"));
    // WriteWav does not create a missing folder; it reports failure.
    EXPECT_FALSE(AudioCapture::WriteWav("no-dir/x.wav", in.data(), 1, 1, 48000));
}

TEST_F(Capture, ArmedCaptureHoldsTheFirstFramesAndThePumpWritesAndDisarms) {
    auto e = std::make_unique<AudioEngine>();
    const auto clip = Clip(60000, 2, 0.5f, 3);
    auto ring = RingOf(clip, 2);
    e->PlayStream(ring.get(), 1, 0);
    e->ArmCapture(48000);
    bool written = false;
    std::vector<float> mixed;
    std::vector<float> out(2 * 600);
    // 84 callbacks of 600 frames run, though the capture is full after 80, so the extra 2400
    // frames show that a full buffer takes no more.
    while (mixed.size() < 2 * 50000) {
        e->RenderCallback(out.data(), 600);
        mixed.insert(mixed.end(), out.begin(), out.end());
        if (!e->CaptureComplete()) {
            AudioCapture::PumpStep(*e, AudioCapture::DefaultFolder(), written);  // not complete: nothing
            EXPECT_FALSE(written);
            EXPECT_EQ(e->CaptureArmed(), 1);
        }
    }
    ASSERT_TRUE(e->CaptureComplete());
    ASSERT_EQ(e->CapturedFrames(), 48000u);
    // Compared bit for bit: the capture holds exactly what the callback handed out, before any
    // clamping or rounding.
    EXPECT_EQ(std::memcmp(e->CaptureBuffer(), mixed.data(), 2 * 48000 * sizeof(float)), 0);
    EXPECT_FALSE(std::filesystem::exists("debug"));
    AudioCapture::PumpStep(*e, AudioCapture::DefaultFolder(), written);
    EXPECT_TRUE(written);
    EXPECT_EQ(e->CaptureArmed(), 0);
    EXPECT_EQ(SoxiSamples("debug/audio_capture.wav"), 48000u);
    const std::vector<uint8_t> b = ReadBytes("debug/audio_capture.wav");
    ASSERT_EQ(b.size(), 44u + 4 * 48000);
    // First, middle and last sample. The index counts single samples over both channels, so each
    // takes 2 bytes after the 44-byte header.
    for (size_t i : {size_t(0), size_t(12345), size_t(2 * 48000 - 1)}) {
        const float c = std::clamp(mixed[i], -1.0f, 1.0f);
        EXPECT_EQ(S16(b, 44 + 2 * i), int16_t(std::lround(c * 32767.0f))) << i;
    }

    // An unwritable folder: the write fails and the capture is disarmed all the same.
    e->ArmCapture(100);
    // One block of 256 frames overruns the 100 asked for and must complete the capture.
    e->RenderCallback(out.data(), 256);
    ASSERT_TRUE(e->CaptureComplete());
    QvTest::WriteWhole("plain-file", "x");  // a file where the folder should be: even root cannot write there
    AudioCapture::PumpStep(*e, std::filesystem::path("plain-file") / "debug", written);
    // The flag was true from the earlier write, so the failed step must have reset it.
    EXPECT_FALSE(written);
    EXPECT_EQ(e->CaptureArmed(), 0);
}

// At exit a capture that is not full is written with the frames it holds; one that holds none
// writes no file; one already written is not written again.
TEST_F(Capture, TheExitStepWritesWhatAnUnfinishedCaptureHolds) {
    auto e = std::make_unique<AudioEngine>();
    std::vector<float> out(2 * 256);
    bool written = false;
    e->ArmCapture(48000);
    // Armed but never rendered: the step disarms and does not even create the folder.
    AudioCapture::ExitStep(*e, "empty", written);
    EXPECT_FALSE(written);
    EXPECT_EQ(e->CaptureArmed(), 0);
    EXPECT_FALSE(std::filesystem::exists("empty"));
    e->ArmCapture(48000);
    // Three blocks make 768 of 48000 frames. Nothing is playing, yet the silent frames count as
    // captured.
    for (int i = 0; i < 3; ++i) e->RenderCallback(out.data(), 256);
    ASSERT_FALSE(e->CaptureComplete());
    AudioCapture::PumpStep(*e, "debug", written);
    EXPECT_FALSE(std::filesystem::exists("debug")) << "not full: the pump waits";
    AudioCapture::ExitStep(*e, "debug", written);
    EXPECT_TRUE(written);
    EXPECT_EQ(e->CaptureArmed(), 0);
    EXPECT_EQ(SoxiSamples("debug/audio_capture.wav"), 768u);
    // The file is removed so that a second write would be visible.
    std::filesystem::remove("debug/audio_capture.wav");
    AudioCapture::ExitStep(*e, "debug", written);
    EXPECT_FALSE(std::filesystem::exists("debug/audio_capture.wav")) << "disarmed: nothing more";
}

}  // namespace
