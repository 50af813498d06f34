// The endpoint pick as a table, the choice and its warnings over replaced endpoint lists,
// and the null output device: its description, its timer thread's pace, the re-pick's log
// lines and the failing seams; the ALSA device over alsa-lib's own PCM list.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Audio/AudioEngine.h"
#include "Audio/AudioOutput.h"
#include "Audio/NullOutputDevice.h"
#include "Host/MonotonicClock.h"
#include "Support/EngineTestSupport.h"
#include "Support/LoopbackPeers.h"
#include "Support/PrivateSoundServer.h"
#include "Support/WaitFor.h"
#include "MixFixtures.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;

namespace {

constexpr const char* kOverride = "QUORVANE_AUDIO_OUTPUT_DEVICE";

TEST(OutputEndpointPicker, PickTable) {
    const std::vector<std::string> two = {"Speakers (Onboard)", "Headphones (USB)"};
    const std::vector<std::string> vr = {"Speakers", "Rift Audio", "Oculus Virtual Audio Device"};
    const std::vector<std::string> plain = {"Speakers", "HDMI Output"};
    struct Case {
        const std::vector<std::string>* names;
        const char* override;
        bool vr;
        int32_t index;
        uint8_t code;
    } cases[] = {
        {&two, "headphones", false, 1, 1}, {&two, "", false, -1, 0},          {&two, nullptr, false, -1, 0},
        {&vr, nullptr, true, 2, 2},        {&vr, "rift", true, 1, 1},         {&vr, "Missing", true, -1, 4},
        {&plain, nullptr, true, -1, 3},    {&plain, "hdmi", false, 1, 1},     {&plain, "x", false, -1, 4},
        {&vr, "", true, 2, 2},             {&two, "SPEAKERS (ONBOARD)", false, 0, 0 + 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.override ? k.override : "(none)") << " vr " << k.vr);
        const EndpointChoice c = OutputEndpointPicker::Pick(k.names->data(), uint32_t(k.names->size()), k.override, k.vr);
        EXPECT_EQ(c.index, k.index);
        EXPECT_EQ(c.code, k.code);
    }
    EXPECT_EQ(OutputEndpointPicker::FindSubstring(two.data(), 2, ""), -1);
    EXPECT_EQ(OutputEndpointPicker::FindSubstring(two.data(), 2, "(usb)"), 1);
    EXPECT_EQ(OutputEndpointPicker::FindSubstring(two.data(), 1, "usb"), -1);  // only the first name
    EXPECT_EQ(OutputEndpointPicker::FindSubstring(nullptr, 2, "usb"), -1);
    const char* names[] = {"system-default", "override", "hmd-heuristic", "hmd-not-found", "override-not-found"};
    for (uint8_t code = 0; code < 5; ++code) EXPECT_STREQ(OutputEndpointPicker::ResultName(code), names[code]);
    EXPECT_STREQ(OutputEndpointPicker::ResultName(9), "system-default");
    EXPECT_STREQ(PumpModeName(AudioPumpMode::SoftwarePull), "software-pull");
}

struct Output : QvTest::TempDirTest {
    std::unique_ptr<AudioEngine> e = std::make_unique<AudioEngine>();
    std::optional<std::string> backend;  // QUORVANE_AUDIO_BACKEND as the case found it
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        unsetenv(kOverride);
        if (const char* v = std::getenv("QUORVANE_AUDIO_BACKEND")) backend = v;
        NullOutput::ResetSeamsForTesting();
    }
    void TearDown() override {
        AudioOutput::Close();
        NullOutput::ResetSeamsForTesting();
        unsetenv(kOverride);
        if (backend) setenv("QUORVANE_AUDIO_BACKEND", backend->c_str(), 1);
        else unsetenv("QUORVANE_AUDIO_BACKEND");
        QvTest::PrivateSoundServer::ForgetClients();
        QvTest::TempDirTest::TearDown();
    }
};

std::vector<std::string> Speakers(uint32_t n) {
    std::vector<std::string> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back("Speaker " + std::to_string(i));
    return v;
}

TEST_F(Output, ChoiceOverReplacedListsAndItsWarnings) {
    NullOutput::SetEndpointNamesForTesting(std::vector<std::string>{"Speakers (Onboard)", "Headphones (USB)"});
    setenv(kOverride, "headphones", 1);
    ASSERT_TRUE(AudioOutput::OpenDevice(e.get(), false));
    EXPECT_EQ(AudioOutput::Describe().endpointName, "Headphones (USB)");
    EXPECT_EQ(AudioOutput::Describe().choice, 1);
    EXPECT_EQ(AudioOutput::EnumeratedCount(), 2u);
    AudioOutput::Close();
    EXPECT_EQ(AudioOutput::Describe().choice, 0);

    // An override naming nothing warns with the count on every open.
    setenv(kOverride, "nothing here", 1);
    const std::string warn =
        "[WARN] [Audio] $QUORVANE_AUDIO_OUTPUT_DEVICE names an endpoint that is not present -- opening the system "
        "default instead. 2 playback endpoint(s) enumerated.";
    ASSERT_TRUE(AudioOutput::OpenDevice(e.get(), false));
    EXPECT_EQ(AudioOutput::Describe().endpointName, "Speakers (Onboard)");
    EXPECT_EQ(AudioOutput::Describe().choice, 4);
    AudioOutput::Close();
    ASSERT_TRUE(AudioOutput::OpenDevice(e.get(), false));
    EXPECT_EQ(QvTest::LogCount(warn), 2);
    AudioOutput::Close();

    // An empty playback name reads "unknown"; a long one is cut to 95 characters.
    const std::string longName = "Output " + std::string(120, 'x');
    NullOutput::SetEndpointNamesForTesting(std::vector<std::string>{"", longName});
    unsetenv(kOverride);
    ASSERT_TRUE(AudioOutput::OpenDevice(e.get(), false));
    EXPECT_EQ(AudioOutput::Describe().endpointName, "unknown");
    AudioOutput::Close();
    setenv(kOverride, "output", 1);
    ASSERT_TRUE(AudioOutput::OpenDevice(e.get(), false));
    EXPECT_EQ(AudioOutput::Describe().endpointName, longName.substr(0, 95));
    AudioOutput::Close();

    // A failing enumeration keeps the system default and reports nothing enumerated.
    NullOutput::SetEnumerationFailsForTesting(true);
    ASSERT_TRUE(AudioOutput::OpenDevice(e.get(), true));
    EXPECT_EQ(AudioOutput::EnumeratedCount(), 0u);
    EXPECT_EQ(AudioOutput::Describe().choice, 0);
    EXPECT_EQ(AudioOutput::Describe().endpointName, "Null Output");
}

TEST_F(Output, VrSearchesTheFirst64NamesAndWarnsOncePerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QvTest::TempDirTest::SetUp();
            std::vector<std::string> names = Speakers(70);
            names[66] = "Oculus Audio";  // beyond the 64 searched
            NullOutput::SetEndpointNamesForTesting(names);
            bool ok = AudioOutput::OpenDevice(e.get(), true);
            ok = ok && AudioOutput::Describe().choice == 3 && AudioOutput::EnumeratedCount() == 70 &&
                 AudioOutput::Describe().endpointName == "Speaker 0";
            AudioOutput::Close();
            ok = ok && AudioOutput::OpenDevice(e.get(), true);
            AudioOutput::Close();
            const std::string warn =
                "[WARN] [Audio] VR mode found no HMD playback endpoint among 64 enumerated device(s) -- opening the "
                "system default. Searched for a case-insensitive substring match on: Oculus / Rift / Quest / Index "
                "HMD / Vive / Windows Mixed Reality / Valve VR Radio / Pico / Varjo. Set "
                "$QUORVANE_AUDIO_OUTPUT_DEVICE to name it explicitly.";
            ok = ok && QvTest::LogCount(warn) == 1;
            names[10] = "Meta Quest 3";
            NullOutput::SetEndpointNamesForTesting(names);
            ok = ok && AudioOutput::OpenDevice(e.get(), true) && AudioOutput::Describe().choice == 2 &&
                 AudioOutput::Describe().endpointName == "Meta Quest 3";
            AudioOutput::Close();
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(Output, FailingDeviceRunsOfflineAndTheRepickSaysSo) {
    struct Case {
        bool initFails, startFails;
    } cases[] = {{true, false}, {false, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "init " << k.initFails << " start " << k.startFails);
        NullOutput::SetDeviceInitFailsForTesting(k.initFails);
        NullOutput::SetDeviceStartFailsForTesting(k.startFails);
        EXPECT_FALSE(AudioOutput::OpenDevice(e.get(), false));
        EXPECT_EQ(PumpMode(), AudioPumpMode::Offline);
        EXPECT_STREQ(PumpModeName(PumpMode()), "offline");
        const DeviceDescription d = AudioOutput::Describe();
        EXPECT_FALSE(d.up);
        EXPECT_EQ(d.backend, "none");
        EXPECT_EQ(d.sampleRate, 48000u);
        EXPECT_EQ(d.periodFrames, 256u);
        EXPECT_EQ(d.periodCount, 2u);
        EXPECT_EQ(d.endpointName, "none");
        EXPECT_EQ(AudioOutput::Device(), nullptr);
        EXPECT_FALSE(AudioOutput::OpenEndpoint(e.get(), false));
    }
    EXPECT_EQ(QvTest::LogCount("[WARN] [Audio] the endpoint re-pick could not open a device -- running silent "
                               "(deviceUp=false). Voice state is intact; the next transition tries again."),
              2);
    NullOutput::ResetSeamsForTesting();
    EXPECT_TRUE(AudioOutput::EnsureOpen(e.get(), false));
    EXPECT_EQ(PumpMode(), AudioPumpMode::Callback);
    EXPECT_STREQ(PumpModeName(PumpMode()), "callback");
}

// Device-thread call times, recorded from inside the render callback.
constexpr uint32_t kMaxCalls = 4096;
int64_t g_callNs[kMaxCalls];
uint64_t g_callFrames[kMaxCalls];
uint64_t g_callShiftedNs[kMaxCalls];
std::atomic<uint32_t> g_calls{0};
std::atomic<OutputDevice*> g_device{nullptr};

// The pace: 1875 periods in 10 s. The machine's own wake-ups can stall the thread by more
// than the two periods it may lose; the device then restarts from now, moving its schedule
// later by the stall, which it counts. The periods called plus the time the restarts moved
// the schedule by (in periods) must still make 1875, and with no stall the calls alone.
TEST_F(Output, DeviceThreadPullsOnePeriodEvery256FramesOfTime) {
    g_calls = 0;
    g_device = nullptr;
    e->renderHook = [](AudioEngine& engine) {
        OutputDevice* dev = g_device.load(std::memory_order_acquire);
        const uint32_t i = g_calls.load(std::memory_order_relaxed);
        if (!dev || i >= kMaxCalls) return;
        g_callNs[i] = SteadyNowNs();
        g_callFrames[i] = engine.framesRendered.load(std::memory_order_relaxed);
        g_callShiftedNs[i] = dev->ShiftedNs();
        g_calls.store(i + 1, std::memory_order_release);
    };
    ASSERT_TRUE(AudioOutput::EnsureOpen(e.get(), false));
    const DeviceDescription d = AudioOutput::Describe();
    EXPECT_TRUE(d.up);
    EXPECT_EQ(d.backend, "null");
    EXPECT_EQ(d.sampleRate, 48000u);
    EXPECT_EQ(d.periodFrames, 256u);
    EXPECT_EQ(d.periodCount, 2u);
    EXPECT_EQ(d.endpointName, "Null Output");
    EXPECT_EQ(AudioOutput::EnumeratedCount(), 1u);
    OutputDevice* dev = AudioOutput::Device();
    ASSERT_NE(dev, nullptr);
    g_device = dev;
    // Wait on the device's own count until the recorded calls span more than 10 s.
    uint64_t target = dev->Periods() + 1875 + 16;
    for (int round = 0; round < 8; ++round) {
        ASSERT_TRUE(dev->WaitForPeriods(target, 60'000'000'000));
        const uint32_t have = g_calls.load(std::memory_order_acquire);
        if (have > 10 && g_callNs[have - 1] > g_callNs[9] + 10'050'000'000) break;
        target += 200;
    }
    const uint32_t calls = g_calls.load(std::memory_order_acquire);
    ASSERT_GT(calls, 1885u);
    const int64_t t0 = g_callNs[9];
    uint32_t end = 10;
    while (end < calls && g_callNs[end] < t0 + 10'000'000'000) ++end;
    ASSERT_LT(end, calls);
    const double period = 256.0 / 48000.0 * 1e9;
    const double dropped = double(g_callShiftedNs[end] - g_callShiftedNs[9]) / period;
    // A restart shifts the schedule by the stall's length, which is no whole number of
    // periods: each can leave up to one period between the calls lost and the shift counted
    // (6 restarts gave 2.13 periods over).
    const double restarts = double(dev->Underruns());
    EXPECT_NEAR(double(end - 9) + dropped, 1875.0, 2.0 + restarts) << "calls " << end - 9 << ", dropped " << dropped;
    EXPECT_NEAR(double(g_callFrames[end] - g_callFrames[9]) + 256.0 * dropped, 480000.0, 512.0 + 256.0 * restarts);
    if (dropped == 0) {
        EXPECT_NEAR(double(end - 9), 1875.0, 2.0);
    }
    std::printf("device pace: %u calls and %.1f periods lost to %llu restarts in 10 s\n", end - 9, dropped,
                (unsigned long long)dev->Underruns());
    g_device = nullptr;
    AudioOutput::Close();
    const uint32_t after = g_calls.load();
    EXPECT_EQ(AudioOutput::Device(), nullptr);
    EXPECT_EQ(g_calls.load(), after);  // joined: no call after the close
}

TEST_F(Output, StalledPeriodRestartsTheTimingWithoutCatchingUp) {
    g_calls = 0;
    e->renderHook = [](AudioEngine&) {
        const uint32_t i = g_calls.load(std::memory_order_relaxed);
        if (i >= kMaxCalls) return;
        g_callNs[i] = SteadyNowNs();
        g_calls.store(i + 1, std::memory_order_release);
        if (i == 20) {  // a callback that takes 30 ms, over five periods
            const int64_t until = g_callNs[i] + 30'000'000;
            while (SteadyNowNs() < until) {
            }
        }
    };
    ASSERT_TRUE(AudioOutput::EnsureOpen(e.get(), false));
    OutputDevice* dev = AudioOutput::Device();
    ASSERT_TRUE(dev->WaitForPeriods(40, 60'000'000'000));
    EXPECT_GE(dev->Underruns(), 1u);
    // The call after the stall runs at once (its deadline passed); the next waits a whole
    // period from there instead of bursting through the missed deadlines.
    EXPECT_GT(g_callNs[22] - g_callNs[21], 4'000'000);
    EXPECT_GT(g_callNs[23] - g_callNs[21], 9'000'000);
    AudioOutput::Close();
}

TEST_F(Output, RepickLogsTheNewEndpoint) {
    ASSERT_TRUE(AudioOutput::OpenDevice(e.get(), false));
    ASSERT_TRUE(AudioOutput::OpenEndpoint(e.get(), true));  // into VR: no headset among the names
    ASSERT_TRUE(AudioOutput::OpenEndpoint(e.get(), false));  // and out again
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Audio] output endpoint now 'Null Output' (hmd-not-found), 256 frames x 2."));
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Audio] output endpoint now 'Null Output' (system-default), 256 frames x 2."));
    EXPECT_EQ(PumpMode(), AudioPumpMode::Callback);
}

// Without a sound server the ALSA device opens; the picker reads ALSA's own PCM names, and
// the override picks alsa-lib's "null" PCM, which every installation defines.
TEST_F(Output, AlsaPcmNamesMeetThePicker) {
    setenv("QUORVANE_AUDIO_BACKEND", "alsa", 1);
    setenv(kOverride, "null", 1);
    ASSERT_TRUE(AudioOutput::OpenDevice(e.get(), false));
    const DeviceDescription d = AudioOutput::Describe();
    EXPECT_EQ(d.backend, "alsa");
    EXPECT_EQ(d.choice, 1);
    EXPECT_EQ(d.endpointName.rfind("null: ", 0), 0u) << d.endpointName;
    EXPECT_GT(AudioOutput::EnumeratedCount(), 1u);
    OutputDevice* dev = AudioOutput::Device();
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(dev->WaitForPeriods(8, 30'000'000'000));
    std::printf("alsa: '%s', %u frames x %u\n", d.endpointName.c_str(), d.periodFrames, d.periodCount);
    for (const std::string& m : QvTest::LogMessages()) EXPECT_EQ(m.find("null device"), std::string::npos) << m;
    AudioOutput::Close();
}

// The picker over a sound server's real sink list: the override names the second sink by
// its description, and what the engine plays is heard on that sink's monitor only.
TEST_F(Output, TheOverrideNamesASinkOfTheSoundServer) {
    for (const char* program : {"pulseaudio", "parec"})
        ASSERT_TRUE(QvTest::ProgramExists(program)) << program << " is missing: tools/install-deps.sh installs it";
    const std::string dir = (std::filesystem::current_path() / "pulse").string();
    std::filesystem::create_directories(dir);
    QvTest::PrivateSoundServer server(dir, "qvphones", "Headphones");
    ASSERT_TRUE(server.Start()) << QvTest::ReadWhole(server.LogPath());
    server.PointClientsHere();
    setenv("QUORVANE_AUDIO_BACKEND", "pulse", 1);
    setenv(kOverride, "headphones", 1);
    const std::vector<float> clip = MixTest::Clip(48000, 1, 0.5f, 3);
    const VoiceHandle voice = e->PlayResident(clip.data(), 48000, 1, 0, 1, 0);
    ASSERT_NE(voice, 0u);
    MixTest::Publish(*e, ListenerPose{}, {MixTest::Emitter(voice, 0, 0, 1)});
    ASSERT_TRUE(AudioOutput::OpenDevice(e.get(), false));
    const DeviceDescription d = AudioOutput::Describe();
    EXPECT_EQ(d.backend, "pulse");
    EXPECT_EQ(d.endpointName, "Headphones");
    EXPECT_EQ(d.choice, 1);
    EXPECT_EQ(AudioOutput::EnumeratedCount(), 2u);
    QvTest::MonitorRecorder phones(server, dir + "/phones.raw", "qvphones");
    QvTest::MonitorRecorder other(server, dir + "/other.raw");
    ASSERT_TRUE(QvTest::WaitFor([&] { return phones.Frames() > 9600 && other.Frames() > 9600; }));
    AudioOutput::Close();
    phones.Stop();
    other.Stop();
    server.Stop();
    QvTest::PrivateSoundServer::ForgetClients();
    const auto peak = [](const std::vector<float>& v) {
        float p = 0;
        for (float x : v) p = std::max(p, std::fabs(x));
        return p;
    };
    EXPECT_GT(peak(phones.Samples()), 0.1f);
    EXPECT_EQ(peak(other.Samples()), 0.0f);
}

}  // namespace
