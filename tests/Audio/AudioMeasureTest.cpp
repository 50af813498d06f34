// Scenes played through the null output device, captured with the engine's capture and
// written by the WAV writer, then measured by sox: levels per channel, the Doppler shift.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Audio/AudioCapture.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioFixtures.h"
#include "Audio/AudioOutput.h"
#include "Audio/MixFixtures.h"
#include "Audio/NullOutputDevice.h"
#include "Audio/HrtfDataset.h"
#include "Audio/HrtfImage.h"
#include "Audio/PcmSource.h"

using namespace Oskeldar::Quorvane::Audio;
using namespace Oskeldar::Quorvane::Audio::MixTest;
using namespace QvAudioTest;

namespace {

// Checks the mix by numbers worked out beforehand. Sox makes the inputs in one folder that is
// created on first use and shared by the tests, Decode turns them into samples, and a test queues
// its voice and, if spatial, its snapshot before the device opens. CaptureThroughDevice then runs
// the device, closes it again and returns the WAV's path, or an empty string on failure. The last
// two helpers read levels or a frequency out of sox's text report. Since the device is closed on
// return, tests may then replace the engine or drop the samples they lent it.
FixtureFolder& AudioMeasureFolder() {
    static FixtureFolder folder;
    return folder;
}

// The whole clip decoded through our decoder layer, as 48 kHz float frames.
std::vector<float> Decode(const std::string& path, bool mono, uint32_t& channels) {
    auto source = DecoderPcmSource::OpenFile(path, mono, 0);
    std::vector<float> all;
    // A file that does not open gives an empty result and leaves channels untouched, which is why
    // callers check the size.
    if (!source) return all;
    channels = source->Channels();
    // Read counts frames, not floats, so both the buffer and the insert below multiply by the
    // channels.
    std::vector<float> chunk(4096 * channels);
    while (uint32_t got = source->Read(chunk.data(), 4096)) all.insert(all.end(), chunk.begin(), chunk.begin() + got * channels);
    return all;
}

// Runs the device until `frames` frames were captured and writes them; returns the file.
std::string CaptureThroughDevice(AudioEngine& e, uint32_t frames, const std::string& name) {
    // Arming before the device opens puts the very first period into the capture.
    e.ArmCapture(frames);
    if (!AudioOutput::EnsureOpen(&e, false)) return {};
    OutputDevice* dev = AudioOutput::Device();
    // The division drops a partial period, so one extra covers it and one is spare: 28800 / 256
    // gives 112, and 114 periods hold 29184 frames.
    const bool reached = dev->WaitForPeriods(frames / 256 + 2, 120'000'000'000);
    // The device is closed before the result is looked at, so a timeout does not leave it running
    // either.
    AudioOutput::Close();
    if (!reached || !e.CaptureComplete()) return {};
    const std::string folder = AudioMeasureFolder() / name;
    bool written = false;
    AudioCapture::PumpStep(e, folder, written);
    return written ? folder + "/audio_capture.wav" : std::string();
}

// sox's "RMS lev dB" for the left and right channel of a trimmed part of the file, after
// the given effects (a filter, say).
std::vector<double> AudioMeasureRmsDb(const std::string& wav, double start, double length, const std::string& effects = "") {
    std::ostringstream cmd;
    // Sox reports on stderr, and Capture appends its own 2>/dev/null to the command. The pipe
    // makes that redirect apply to cat; on sox itself it would discard the report. The effects
    // stand before trim, so a filter runs over the whole file and the window is cut from its
    // output.
    cmd << "sox '" << wav << "' -n " << effects << " trim " << start << " " << length << " stats 2>&1 | cat";
    std::istringstream lines(QvAudioTest::Capture(cmd.str()));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("RMS lev dB", 0) != 0) continue;
        // The label is 10 characters long; the columns after it are overall, left and right.
        std::istringstream fields(line.substr(10));
        std::string overall, left, right;
        fields >> overall >> left >> right;
        // A finite number for silence keeps averages and differences of levels usable.
        auto value = [](const std::string& s) { return s == "-inf" ? -1000.0 : std::strtod(s.c_str(), nullptr); };
        return {value(left), value(right)};
    }
    return {};
}

double RoughFrequency(const std::string& wav, double start, double length) {
    std::ostringstream cmd;
    // The left channel alone is measured, by sox's stat effect, whose report differs from that of
    // stats above.
    cmd << "sox '" << wav << "' -n remix 1 trim " << start << " " << length << " stat 2>&1 | cat";
    std::istringstream lines(QvAudioTest::Capture(cmd.str()));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("Rough   frequency:", 0) == 0) return std::strtod(line.substr(18).c_str(), nullptr);
    // Zero means that sox printed no frequency, and it fails the caller's comparison.
    return 0;
}

// The input files are made once for the suite, while the engine and the decoded sine are new for
// each test. TearDown closes the device before the fixture's members are destroyed.
struct Measure : ::testing::Test {
    static void SetUpTestSuite() {
        ASSERT_TRUE(AudioMeasureFolder().Ok());
        // The division binds tighter than the plus signs, so the folder and the name are joined
        // into a path first.
        ASSERT_TRUE(Sox("-n -r 48000 -c 1 -b 32 -e floating-point '" + AudioMeasureFolder() / "sine.wav" +
                        "' synth 2 sine 1000 vol 0.5"));
        ASSERT_TRUE(Sox("-n -r 48000 -c 1 -b 32 -e floating-point '" + AudioMeasureFolder() / "noise.wav" +
                        "' synth 0.5 whitenoise vol 0.5"));
    }
    std::unique_ptr<AudioEngine> e = std::make_unique<AudioEngine>();
    std::vector<float> sine;
    uint32_t channels = 0;
    void SetUp() override {
        NullOutput::ResetSeamsForTesting();
        sine = Decode(AudioMeasureFolder() / "sine.wav", true, channels);
        ASSERT_EQ(channels, 1u);
        // Two seconds at 48 kHz are 96000 frames.
        ASSERT_EQ(sine.size(), 96000u);
    }
    void TearDown() override { AudioOutput::Close(); }
};

// The RMS of a sine is its peak times 0.7071, here 0.354 or about -9.03 dB.
const double kSineDb = 20 * std::log10(0.5 * 0.70710678);

TEST_F(Measure, NonSpatialSineKeepsItsLevelOnBothChannels) {
    // The voice gets a raw pointer, so the ring is held here until the capture is done.
    auto ring = RingOf(sine, 1);
    ASSERT_NE(e->PlayStream(ring.get(), 1, 0), 0u);
    const std::string wav = CaptureThroughDevice(*e, 28800, "plain");
    ASSERT_FALSE(wav.empty());
    const auto db = AudioMeasureRmsDb(wav, 0.1, 0.4);
    ASSERT_EQ(db.size(), 2u);
    EXPECT_NEAR(db[0], kSineDb, 0.1);
    EXPECT_NEAR(db[1], kSineDb, 0.1);
}

TEST_F(Measure, SpatialLevelsFollowDistanceAndPan) {
    // Gain falls as one over the distance, and a source straight ahead gets 0.7071 per channel. At
    // 2 that is -9.03 - 6.02 - 3.01 = -18.06 dB on both sides. Fully to the right at 2, the right
    // channel has -15.05 dB and the left nothing.
    struct Case {
        const char* name;
        float x, z;
        double left, right;  // dB; -1000 stands for silence
    } cases[] = {
        {"ahead2", 0, 2, kSineDb + 20 * std::log10(0.5 * 0.70710678), kSineDb + 20 * std::log10(0.5 * 0.70710678)},
        {"ahead4", 0, 4, kSineDb + 20 * std::log10(0.25 * 0.70710678), kSineDb + 20 * std::log10(0.25 * 0.70710678)},
        {"right2", 2, 0, -1000, kSineDb + 20 * std::log10(0.5)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new engine keeps the voice of the previous case out of this one; the device is already
        // closed at this point.
        e = std::make_unique<AudioEngine>();
        const VoiceHandle v = e->PlayResident(sine.data(), 96000, 1, 0, 1, 0);
        ASSERT_NE(v, 0u);
        Publish(*e, ListenerPose{}, {Emitter(v, k.x, 0, k.z)});
        const std::string wav = CaptureThroughDevice(*e, 28800, k.name);
        ASSERT_FALSE(wav.empty());
        const auto db = AudioMeasureRmsDb(wav, 0.1, 0.4);
        ASSERT_EQ(db.size(), 2u);
        // Silence is tested as a bound, since any level below -90 dB will do, not just the -1000
        // marker.
        if (k.left < -900)
            EXPECT_LT(db[0], -90.0);
        else
            EXPECT_NEAR(db[0], k.left, 0.1);
        EXPECT_NEAR(db[1], k.right, 0.1);  // ahead4 sits 6.02 dB below ahead2
    }
}

TEST_F(Measure, ApproachingEmitterRaisesTheSineBySoxsCount) {
    const VoiceHandle v = e->PlayResident(sine.data(), 96000, 1, 0, 1, 0);
    SpatialEmitter rec = Emitter(v, 0, 0, 10);
    rec.velocity[2] = -34.3f;  // towards the listener at a tenth of the speed of sound
    Publish(*e, ListenerPose{}, {rec});
    const std::string wav = CaptureThroughDevice(*e, 33600, "doppler");
    ASSERT_FALSE(wav.empty());
    // The pitch rises by c / (c - v) = 343 / (343 - 34.3) = 1.111, so 1000 Hz becomes about 1111
    // Hz.
    EXPECT_NEAR(RoughFrequency(wav, 0.1, 0.5), 1000.0 * 343 / 308.7, 5.0);
}

TEST_F(Measure, ReverbTailDecaysBy60DbInItsDecayTime) {
    uint32_t ch = 0;
    const std::vector<float> noise = Decode(AudioMeasureFolder() / "noise.wav", true, ch);
    ASSERT_EQ(noise.size(), 24000u);
    const VoiceHandle v = e->PlayResident(noise.data(), 24000, 1, 0, 0, 0);
    SpatialEmitter rec = Emitter(v, 0, 0, 1);
    rec.reverbSend = 0.5f;
    ReverbSettings reverb;
    reverb.decay = 1;
    reverb.wet = 0.5f;
    Publish(*e, ListenerPose{}, {rec}, reverb);
    // 96000 frames are 2 s, which contains the last window, from 1.88 to 1.92 s.
    const std::string wav = CaptureThroughDevice(*e, 96000, "reverb");
    ASSERT_FALSE(wav.empty());
    // The dry clip ends at 0.5 s; sox sees the tail after it, window by window.
    std::vector<double> t, level;
    for (double at = 0.52; at < 1.9; at += 0.04) {
        const auto db = AudioMeasureRmsDb(wav, at, 0.04);
        ASSERT_EQ(db.size(), 2u);
        t.push_back(at);
        level.push_back(0.5 * (db[0] + db[1]));
    }
    // A tail that starts too quiet would make the fit below measure something other than the
    // decay.
    ASSERT_GT(level[0], -40.0) << "no tail after the clip";
    // A line through the windows from 5 to 35 dB below the first, extrapolated to 60 dB.
    double n = 0, st = 0, sl = 0, stt = 0, stl = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        // At the expected 60 dB per second a window of 0.04 s drops 2.4 dB, so this 30 dB range
        // holds about 12 windows.
        if (level[i] > level[0] - 5 || level[i] < level[0] - 35) continue;
        n += 1, st += t[i], sl += level[i], stt += t[i] * t[i], stl += t[i] * level[i];
    }
    // Enough points for a line also keep the divisor below from being zero.
    ASSERT_GE(n, 5.0);
    // This is the least-squares slope of level over time.
    const double slope = (n * stl - st * sl) / (n * stt - st * st);  // dB per second
    // The tolerance accepts slopes from about -52 to -71 dB per second.
    EXPECT_NEAR(-60.0 / slope, 1.0, 0.15) << "slope " << slope << " dB/s";
}

TEST_F(Measure, FarEarLosesTheHighsThroughTheHrtf) {
    HrtfImageSpec spec;
    // Ear 1 (right, near) an impulse; ear 0 (left, far) an eight-tap average, a low-pass.
    spec.tap = [](uint32_t, uint32_t ear, uint32_t k) { return ear == 1 ? (k == 0 ? 1.0f : 0.0f) : (k < 8 ? 0.125f : 0.0f); };
    // The far ear's eight taps add up to 8 x 0.125 = 1, so low frequencies keep their level, while
    // the average has nulls at multiples of 48000 / 8 = 6 kHz.
    const auto image = MakeHrtfImage(spec);
    HrtfDataset set;
    ASSERT_EQ(set.Parse(image.data(), image.size()), HrtfLoadResult::Ok);
    HrtfSpatializer backend;
    backend.SetDataset(&set);
    // The engine holds plain pointers to the backend and through it to the data set, so both have
    // to live until the capture has closed the device.
    e->spatializer = &backend;
    uint32_t ch = 0;
    const std::vector<float> noise = Decode(AudioMeasureFolder() / "noise.wav", true, ch);
    const VoiceHandle v = e->PlayResident(noise.data(), 24000, 1, 0, 1, 0);
    SpatialEmitter rec = Emitter(v, 2, 0, 0);  // fully lateral, right
    rec.hrtfWanted = 1;
    Publish(*e, ListenerPose{}, {rec});
    const std::string wav = CaptureThroughDevice(*e, 28800, "lateral");
    ASSERT_FALSE(wav.empty());
    // The low 16 bits of a handle are the voice's slot. This confirms that the voice went through
    // the HRTF and not through the pan fallback.
    EXPECT_EQ(e->pubHrtfActive[v & 0xFFFF].load(), 1u);
    // In sox, sinc 5k is a high-pass, so what remains is the band that the average weakens.
    const auto high = AudioMeasureRmsDb(wav, 0.1, 0.4, "sinc 5k");
    ASSERT_EQ(high.size(), 2u);
    // The near ear must be clearly audible, or the difference below would prove nothing.
    EXPECT_GT(high[1], -60.0);
    EXPECT_LE(high[0], high[1] - 6.0) << "far " << high[0] << " near " << high[1];
}

}  // namespace
