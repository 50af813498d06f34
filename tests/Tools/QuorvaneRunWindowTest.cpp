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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
        // A loaded machine may show the window only after the capture is whole, when a
        // read of it can still fail: the wait is for both.
        return std::filesystem::file_size(capture, ec) == whole && !ec && window &&
               picture.size() == size_t(kWidth) * kHeight;
    });
    ASSERT_TRUE(heard) << "no whole capture of " << kSeconds << " s and picture of the window\n" << run.Console();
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

// The voxel water scene's picture by colour: the terrain's grass tops and earth sides, and
// its water, with the water pixel farthest from a given pixel (the water's front as seen
// from its source).
struct VoxelWaterPicture {
    int grass = 0, earth = 0, water = 0, waterNearSource = 0;
    double front = -1;
};
VoxelWaterPicture ClassifyVoxelWater(const std::vector<uint32_t>& rgb, int w, double sourceX, double sourceY) {
    VoxelWaterPicture p;
    for (size_t i = 0; i < rgb.size(); ++i) {
        const int r = int(rgb[i] >> 16 & 0xFF), g = int(rgb[i] >> 8 & 0xFF), b = int(rgb[i] & 0xFF);
        const double x = double(i % size_t(w)) + 0.5, y = double(i / size_t(w)) + 0.5;
        p.grass += g > r + 40 && g > b + 40;
        p.earth += r > g + 10 && g > b + 10 && r > b + 30;
        if (b > r + 60 && b > g + 30) {
            ++p.water;
            const double d = std::hypot(x - sourceX, y - sourceY);
            p.waterNearSource += d < 8;
            p.front = std::max(p.front, d);
        }
    }
    return p;
}

// The values of a scene file's line "    key: a, b, c" (the first one), empty when absent.
std::vector<double> SceneLineValues(const std::string& text, const std::string& key) {
    std::vector<double> out;
    const size_t at = text.find(key + ":");
    if (at == std::string::npos) return out;
    const char* p = text.c_str() + at + key.size() + 1;
    for (;;) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p) break;
        out.push_back(v);
        p = end;
        while (*p == ' ' || *p == ',') ++p;
        if (*p == '\n' || !*p) break;
    }
    return out;
}

// The shipped voxel water scene in its window: block terrain streamed round a camera that
// looks down a hillside, and a water source on the slope. The picture shows the grass tops
// and earth sides of the terrain and the water's blue at the source; the water then runs:
// a later picture holds more water, and its front (the water pixel farthest from the
// source) has moved down the slope. The run is clean and ends with SIGTERM.
TEST_F(QuorvaneRunWindow, TheVoxelWaterSceneRunsWaterDownFromItsSource) {
    const std::string scene = std::string(QV_SAMPLE_SCENES) + "/VoxelWater.qvscene";
    const std::string text = QvTest::ReadWhole(scene);
    const std::vector<double> source = SceneLineValues(text, "VoxelWaterSource"),
                              eye = SceneLineValues(text, "    Position"), look = SceneLineValues(text, "Rotation2D"),
                              lens = SceneLineValues(text, "PerspectiveCamera");
    ASSERT_TRUE(source.size() >= 3 && eye.size() == 3 && look.size() == 2 && lens.size() == 3) << text;
    // The source's pixel: the free-look camera pitched down by look[0] degrees, turned by
    // look[1] round +y from +z, lens[0] degrees of vertical field of view.
    const double pitch = look[0] * M_PI / 180, yaw = look[1] * M_PI / 180, t = std::tan(lens[0] * M_PI / 360);
    const double d[3] = {source[0] - eye[0], source[1] - eye[1], source[2] - eye[2]};
    const double fwd[3] = {std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
    const double up[3] = {std::sin(yaw) * std::sin(pitch), std::cos(pitch), std::cos(yaw) * std::sin(pitch)};
    const double right[3] = {std::cos(yaw), 0, -std::sin(yaw)};
    const auto dot = [&](const double* a) { return a[0] * d[0] + a[1] * d[1] + a[2] * d[2]; };
    const double depth = dot(fwd);
    ASSERT_GT(depth, 1);
    const double sx = (0.5 + 0.5 * dot(right) / depth / (t * kWidth / kHeight)) * kWidth;
    const double sy = (0.5 - 0.5 * dot(up) / depth / t) * kHeight;

    struct rusage before {};
    ::getrusage(RUSAGE_CHILDREN, &before);
    const auto started = RunWindowClock::now();
    RunningProgram run({scene, "--window", "160x100"}, Dir(), {});
    ::Window window = 0;
    VoxelWaterPicture first, last;
    const auto look_ = [&](VoxelWaterPicture& out) {
        if (!window) {
            const std::vector<::Window> windows = QvTest::ClosableWindowsOf(display_, run.Pid());
            if (windows.empty()) return false;
            window = windows.front();
        }
        const std::vector<uint32_t> rgb = QvTest::Capture(display_, window, kWidth, kHeight);
        if (rgb.size() != size_t(kWidth) * kHeight) return false;
        out = ClassifyVoxelWater(rgb, kWidth, sx, sy);
        return true;
    };
    // The first picture with the terrain drawn and water at the source.
    const bool wet = run.WaitUntil(
        [&] { return look_(first) && first.grass > kWidth * kHeight / 4 && first.waterNearSource >= 10; },
        std::chrono::seconds(150));
    ASSERT_TRUE(wet) << "no terrain with water at the source's pixel (" << sx << ", " << sy << "): grass "
                     << first.grass << ", water " << first.water << ", at the source " << first.waterNearSource << "\n"
                     << run.Console();
    EXPECT_GT(first.earth, 200) << "the terrain's sides";
    // Then the flow: the front moves 12 pixels further from the source and the water covers
    // a fifth more of the picture (measured: the front from 15 to 29 pixels and the water
    // from 155 to 200 pixels within a second of the first picture).
    const bool ran = run.WaitUntil(
        [&] { return look_(last) && last.front >= first.front + 12 && last.water >= first.water * 6 / 5; },
        std::chrono::seconds(120));
    EXPECT_TRUE(ran) << "the water's front stayed at " << last.front << " pixels from the source (first "
                     << first.front << "), " << last.water << " water pixels (first " << first.water << ")\n"
                     << run.Console();
    ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
    const std::optional<int> status = run.EndedWithin(std::chrono::seconds(60));
    ASSERT_TRUE(status) << run.Console();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM) << run.Console();
    struct rusage after {};
    ::getrusage(RUSAGE_CHILDREN, &after);
    const auto seconds = [](const timeval& a, const timeval& b) {
        return double(b.tv_sec - a.tv_sec) + double(b.tv_usec - a.tv_usec) * 1e-6;
    };
    std::printf("the voxel water run: %.1f s of wall clock, %.1f s user and %.1f s system CPU; water front %.0f -> %.0f "
                "pixels, %d -> %d water pixels\n",
                std::chrono::duration<double>(RunWindowClock::now() - started).count(),
                seconds(before.ru_utime, after.ru_utime), seconds(before.ru_stime, after.ru_stime), first.front,
                last.front, first.water, last.water);
    EXPECT_NE(run.Console().find("[INFO]   VoxelWaterSource at ("), std::string::npos) << run.Console();
    for (const std::string& e : QvTest::LogMessages(run.Console(), "ERROR")) ADD_FAILURE() << "[ERROR] " << e;
    for (const std::string& w : QvTest::LogMessages(run.Console(), "WARN"))
        EXPECT_TRUE(QvTest::IsMachineWarning(w)) << "[WARN] " << w;
}

}  // namespace
