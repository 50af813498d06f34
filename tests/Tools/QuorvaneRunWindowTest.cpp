// The engine program in a person's hands: build/bin/quorvane-run started in a child process
// with a scene and no screenshot, its window found on the test's X server by the child's
// process id, looked at, driven with keys and closed as a window manager would, or ended
// with a signal. Every wait is on a state (a window, a picture, an exit) with a deadline.
#include "MachineWarnings.h"
#include "Support/CarriedRunDirTest.h"
#include "Support/EngineTestSupport.h"
#include "Support/XWindows.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using RunWindowClock = std::chrono::steady_clock;
constexpr int kWidth = 160, kHeight = 100;

// A lit red box straight ahead of a free-look camera, on black.
constexpr const char* kBoxScene =
    "configs:\n  PostProcess:passthrough=yes,tonemap=none\n"
    "entities:\n"
    "  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, -6\n    -PlayerTag\n"
    "  Sun:\n    DirectionalLight: 0.2, -0.5, 1\n    LightColor: 1, 1, 1\n"
    "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Rotation: 0, 0, 0\n    Scale: 1, 1, 1\n"
    "    Material: 0, 0, 0.9, 0.2, 0.1\n"
    "input:\n  -FreeLookCamera\n"
    "update:\n  -MoveByVelocity\n  -WorldMatrix\n"
    "render:\n  -ViewMatrix\n  -SortedSubmissionRendering\n";

// The running program: its console read as it comes, its end waited on.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                   const std::vector<std::string>& env) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            std::string program = QV_RUN_PROGRAM;
            argv.push_back(program.data());
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~RunningProgram() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    pid_t Pid() const { return pid_; }
    const std::string& Console() {
        Drain();
        return console_;
    }
    // Polls `done` (the console read first) until it holds or the deadline passes.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds within = std::chrono::seconds(90)) {
        const auto until = RunWindowClock::now() + within;
        for (;;) {
            Drain();
            if (done()) return true;
            if (Ended() || RunWindowClock::now() >= until) return false;
            pollfd p{out_, POLLIN, 0};
            ::poll(&p, 1, 20);
        }
    }
    // The exit status once the program has ended within the deadline.
    std::optional<int> EndedWithin(std::chrono::seconds within) {
        WaitUntil([&] { return Ended(); }, within);
        Drain();
        return status_;
    }
    bool Ended() {
        int status = 0;
        if (!status_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
    }

private:
    void Drain() {
        char buf[4096];
        ssize_t n;
        while (out_ >= 0 && (n = ::read(out_, buf, sizeof buf)) > 0) console_.append(buf, size_t(n));
    }
    pid_t pid_ = -1;
    int out_ = -1;
    std::string console_;
    std::optional<int> status_;
};

// Pixels of the picture that are the box's red.
int RedPixels(const std::vector<uint32_t>& rgb) {
    int n = 0;
    for (uint32_t p : rgb) {
        const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
        n += r > 60 && r > g + 40 && r > b + 40;
    }
    return n;
}

class QuorvaneRunWindow : public QvTest::CarriedRunDirTest {
protected:
    QuorvaneRunWindow() : CarriedRunDirTest(QV_RUN_PROGRAM) {}
    void SetUp() override {
        CarriedRunDirTest::SetUp();
        display_ = QvTest::OpenDisplay();
        ASSERT_NE(display_, nullptr) << "no X server to run the program on";
        QvTest::WriteWhole(Dir() / "box.qvscene", kBoxScene);
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
        CarriedRunDirTest::TearDown();
    }
    // The program's window, once it is up and shows the box.
    ::Window WindowShowingTheBox(RunningProgram& run, int* red) {
        ::Window window = 0;
        const bool shown = run.WaitUntil([&] {
            if (!window) {
                const std::vector<::Window> windows = QvTest::ClosableWindowsOf(display_, run.Pid());
                if (windows.empty()) return false;
                window = windows.front();
            }
            *red = RedPixels(QvTest::Capture(display_, window, kWidth, kHeight));
            return *red > 100;
        });
        EXPECT_TRUE(shown) << (window ? "the window never showed the box" : "no window of the program") << "\n"
                           << run.Console();
        return shown ? window : 0;
    }
    Display* display_ = nullptr;
};

// A scene named on the command line wins over QUORVANE_SCENE; the program draws it until
// the window is closed, then shuts down and says how many frames it ran, and writes no
// screenshot.
TEST_F(QuorvaneRunWindow, RunsTheNamedSceneUntilTheWindowIsClosed) {
    RunningProgram run({"box.qvscene", "--window", "160x100"}, Dir(), {"QUORVANE_SCENE=elsewhere.qvscene"});
    int red = 0;
    const ::Window window = WindowShowingTheBox(run, &red);
    ASSERT_NE(window, 0u);
    EXPECT_FALSE(run.Ended()) << run.Console();
    QvTest::SendDelete(display_, window);
    const std::optional<int> status = run.EndedWithin(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "still running 60 s after its window was closed\n" << run.Console();
    ASSERT_TRUE(WIFEXITED(*status)) << run.Console();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << run.Console();
    EXPECT_NE(run.Console().find("[INFO] Scene::Load complete: box.qvscene\n"), std::string::npos) << run.Console();
    EXPECT_EQ(run.Console().find("elsewhere.qvscene"), std::string::npos) << run.Console();
    EXPECT_NE(run.Console().find(" frames (window closed)\n"), std::string::npos) << run.Console();
    EXPECT_FALSE(std::filesystem::exists(Dir() / "quorvane-run.png"));
}

// W held flies the free-look camera towards the box, which grows in the window; Escape
// then ends the run through the normal exit.
TEST_F(QuorvaneRunWindow, TheFreeLookKeysFlyTheCameraAndEscapeEndsTheRun) {
    RunningProgram run({"box.qvscene", "--window", "160x100"}, Dir(), {});
    int before = 0;
    const ::Window window = WindowShowingTheBox(run, &before);
    ASSERT_NE(window, 0u);
    QvTest::SendKey(display_, window, XK_w, true);
    int after = 0;
    const bool nearer = run.WaitUntil([&] {
        after = RedPixels(QvTest::Capture(display_, window, kWidth, kHeight));
        return after > before * 2;
    });
    QvTest::SendKey(display_, window, XK_w, false);
    EXPECT_TRUE(nearer) << "the box stayed at " << after << " pixels from " << before << "\n" << run.Console();
    QvTest::SendKey(display_, window, XK_Escape, true);
    const std::optional<int> status = run.EndedWithin(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "still running 60 s after Escape\n" << run.Console();
    ASSERT_TRUE(WIFEXITED(*status)) << run.Console();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << run.Console();
    EXPECT_NE(run.Console().find(" frames (Escape)\n"), std::string::npos) << run.Console();
}

// SIGTERM is a window close: the normal shutdown runs (its archetype dump is written) and
// the status is 128 + the signal's number.
TEST_F(QuorvaneRunWindow, SigtermEndsTheRunThroughTheNormalShutdown) {
    RunningProgram run({"box.qvscene", "--window", "160x100", "--discover"}, Dir(), {});
    int red = 0;
    ASSERT_NE(WindowShowingTheBox(run, &red), 0u);
    ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
    const std::optional<int> status = run.EndedWithin(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "still running 60 s after the signal\n" << run.Console();
    ASSERT_TRUE(WIFEXITED(*status)) << "killed by the signal, no shutdown\n" << run.Console();
    EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM) << run.Console();
    EXPECT_TRUE(std::filesystem::is_regular_file(Dir() / "build" / "discovered-archetypes.yaml")) << run.Console();
}

// --frames N alone runs N frames and exits by itself, with no screenshot.
TEST_F(QuorvaneRunWindow, FramesAloneRunsThatManyAndExits) {
    RunningProgram run({"box.qvscene", "--window", "160x100", "--frames", "75"}, Dir(), {});
    const std::optional<int> status = run.EndedWithin(std::chrono::seconds(120));
    ASSERT_TRUE(status) << run.Console();
    ASSERT_TRUE(WIFEXITED(*status)) << run.Console();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << run.Console();
    EXPECT_NE(run.Console().find("\nquorvane-run: 75 frames\n"), std::string::npos) << run.Console();
    EXPECT_FALSE(std::filesystem::exists(Dir() / "quorvane-run.png"));
}

// The amplitude of one frequency in a run of samples (Goertzel's filter).
double ToneAmplitude(const std::vector<int16_t>& samples, double hertz) {
    const double w = 2 * M_PI * hertz / 48000, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t v : samples) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / double(samples.size());
}

// The shipped audio scene, heard through the null device's capture: a sphere on each side
// of the camera (blue on the left, orange on the right), each playing its own looped tone;
// the left channel carries the left sphere's 330 Hz over the right one, the right
// channel the right sphere's 550 Hz. The run is clean and ends with SIGTERM.
TEST_F(QuorvaneRunWindow, TheAudioSceneSoundsEachEmitterOnItsOwnSide) {
    constexpr double kSeconds = 4;
    const std::string scene = std::string(QV_SAMPLE_SCENES) + "/Audio.qvscene";
    RunningProgram run({scene, "--window", "160x100"}, Dir(), {"QUORVANE_AUDIO_CAPTURE_SECONDS=4"});
    ::Window window = 0;
    std::vector<uint32_t> picture;
    const std::filesystem::path capture = Dir() / "debug" / "audio_capture.wav";
    const uintmax_t whole = 44 + uintmax_t(kSeconds * 48000) * 4;
    std::error_code ec;
    const bool heard = run.WaitUntil([&] {
        if (!window) {
            const std::vector<::Window> windows = QvTest::ClosableWindowsOf(display_, run.Pid());
            if (!windows.empty()) window = windows.front();
        }
        if (window) picture = QvTest::Capture(display_, window, kWidth, kHeight);
        return std::filesystem::file_size(capture, ec) == whole && !ec && window;
    });
    ASSERT_TRUE(heard) << "no whole capture of " << kSeconds << " s\n" << run.Console();
    ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
    const std::optional<int> status = run.EndedWithin(std::chrono::seconds(60));
    ASSERT_TRUE(status) << run.Console();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM) << run.Console();
    for (const std::string& e : QvTest::LogMessages(run.Console(), "ERROR")) ADD_FAILURE() << "[ERROR] " << e;
    for (const std::string& w : QvTest::LogMessages(run.Console(), "WARN"))
        EXPECT_TRUE(QvTest::IsMachineWarning(w)) << "[WARN] " << w;
    // Full before the run was closed: written then, once, and not again at the exit.
    const std::vector<std::string> infos = QvTest::LogMessages(run.Console(), "INFO");
    EXPECT_EQ(QvTest::LinesStartingWith(infos, "[Audio] capture"), 1u) << run.Console();
    EXPECT_NE(std::find(infos.begin(), infos.end(),
                        "[Audio] capture written to 'debug/audio_capture.wav' (full): 4.000 of 4.000 s."),
              infos.end())
        << run.Console();
    // The two emitters in the picture: blue left of the middle, orange right of it.
    ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight) << "the window's picture could not be read";
    int blueLeft = 0, orangeRight = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t p = picture[size_t(y) * kWidth + size_t(x)];
            const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
            blueLeft += x < kWidth / 2 && b > r + 80 && b > g + 30;
            orangeRight += x >= kWidth / 2 && r > b + 80 && r > g + 40;
        }
    EXPECT_GT(blueLeft, 40);
    EXPECT_GT(orangeRight, 40);
    // The tones in the last second of the capture (they start once the scene is loaded), in
    // tenths of a second: the clearest tenth counts, since a mixer starved by a loaded
    // machine (or a sanitizer) leaves silent blocks in the device's capture.
    const std::string bytes = QvTest::ReadWhole(capture);
    ASSERT_EQ(bytes.size(), whole);
    double lowLeft = 0, lowRight = 0, highLeft = 0, highRight = 0;
    for (size_t tenth = 0; tenth < 10; ++tenth) {
        std::vector<int16_t> left, right;
        const size_t first = bytes.size() - (10 - tenth) * 4800 * 4;
        for (size_t at = first; at < first + 4800 * 4; at += 4) {
            int16_t l = 0, r = 0;
            std::memcpy(&l, bytes.data() + at, 2);
            std::memcpy(&r, bytes.data() + at + 2, 2);
            left.push_back(l);
            right.push_back(r);
        }
        const double ll = ToneAmplitude(left, 330), hr = ToneAmplitude(right, 550);
        if (ll + hr <= lowLeft + highRight) continue;
        lowLeft = ll, highRight = hr;
        lowRight = ToneAmplitude(right, 330), highLeft = ToneAmplitude(left, 550);
    }
    // Through the shipped head's responses, 37 degrees off the nose: a low tone bends round
    // the head, so its ears differ by 2.5 to 4 dB (1.35 and 1.56 times measured), far less
    // than a constant-power pan's 2.5 times.
    EXPECT_GT(lowLeft, 500) << "the left tone is heard";
    EXPECT_GT(highRight, 500) << "the right tone is heard";
    EXPECT_GT(lowLeft, 1.25 * lowRight) << lowLeft << " against " << lowRight;
    EXPECT_GT(highRight, 1.25 * highLeft) << highRight << " against " << highLeft;
}

}  // namespace
