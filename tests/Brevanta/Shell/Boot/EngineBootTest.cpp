// The browser's engine boot with the window creation hook, on the whole engine under the
// X server (offscreen on the software Vulkan driver): the environment it hands down, the
// hidden window at its predicted place with the browser's title, the first show, the
// painted window, and the two refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/ProcessInfo.h"
#include "Engine/EngineHost.h"
#include "Engine/Window/Window.h"
#include "Shell/Engine/BrowserBoot.h"
#include "Shell/Engine/WindowHook.h"
#include "Shell/Window/NativeWindow.h"
#include "Support/EngineTestSupport.h"
#include "Support/PngRead.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Support/XWindowTitle.h"

extern "C" Display* glfwGetX11Display(void);
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace {

using namespace Oskeldar::Brevanta::Browser;
using Oskeldar::Quorvane::EngineHost;
namespace fs = std::filesystem;

class EngineBoot : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        setenv("QUORVANE_OFFSCREEN", "1", 1);
        Oskeldar::Quorvane::Graphics::Detail::ResetBrandingWarningsForTesting();
        folder_ = fs::canonical(Dir()).string();
    }
    void TearDown() override {
        native_.reset();
        EngineHost::Shutdown();
        unsetenv("QUORVANE_SCREENSHOT");
        unsetenv("QUORVANE_SCENE");
        QvTest::TempDirTest::TearDown();
    }
    EngineBootRequest Request() {
        EngineBootRequest r;
        r.folder = folder_;
        r.ready = &ready_;
        r.predicted = PredictWindowRect(640, 400);
        return r;
    }
    static bool Visible(GLFWwindow* w) { return glfwGetWindowAttrib(w, GLFW_VISIBLE) == GLFW_TRUE; }
    static std::string Title(GLFWwindow* w) { return QvTest::ReadWindowTitle(glfwGetX11Display(), glfwGetX11Window(w)); }

    std::string folder_;
    bool ready_ = true;
    std::unique_ptr<NativeWindow> native_;
};

// The build puts the view scene and the window icon beside the programs.
TEST(FilesBesideTheProgram, IconAndViewScene) {
    const fs::path folder = ExecutableFolder();
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba((folder / "brevanta-256.png").string(), rgba, w, h)) << "no brevanta-256.png";
    EXPECT_EQ(w, 256u);
    EXPECT_EQ(h, 256u);
    // Transparent corners, the chrome's colour near the edge, the globe's ring.
    const auto at = [&](int x, int y) { return &rgba[(size_t(y) * 256 + size_t(x)) * 4]; };
    EXPECT_EQ(at(0, 0)[3], 0);
    EXPECT_EQ(at(128, 12)[0], 0x20);
    EXPECT_EQ(at(128, 12)[3], 255);
    EXPECT_EQ(at(128 - 77, 128)[2], 0xF8);  // on the ring, left of the centre

    std::ifstream in(folder / "BrevantaView.qvscene");
    ASSERT_TRUE(in) << "no BrevantaView.qvscene";
    std::vector<std::string> update, render;
    std::vector<std::string>* list = nullptr;
    bool camera = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "update:") list = &update;
        else if (line == "render:") list = &render;
        else if (!line.empty() && line[0] != ' ' && line[0] != '#') list = nullptr;
        else if (list && line.rfind("  -", 0) == 0) list->push_back(line.substr(3));
        if (line.find("-Camera2D:") != std::string::npos) camera = true;
    }
    EXPECT_TRUE(camera);
    // Producers before consumers, as the loader's order checks want them (the loader adds
    // UiInput and UiShortcut after a listed UiLayout itself).
    const std::vector<std::string> want_update = {"MoveByVelocity2D", "UiCanvasMetrics", "UiHierarchy", "UiLayout"};
    EXPECT_EQ(update, want_update);
    EXPECT_EQ(render, std::vector<std::string>{"UiScreenRendering"});
}

void CountShown(void* user) { ++*static_cast<int*>(user); }

TEST_F(EngineBoot, HiddenUntilTheBrowserShowsItAtThePredictedPlace) {
    fs::copy_file(ExecutableFolder() / "brevanta-256.png", Dir() / "brevanta-256.png");
    const fs::path inherited = Dir() / "inherited.png";
    setenv("QUORVANE_SCREENSHOT", inherited.c_str(), 1);
    fs::current_path("/");
    const EngineBootRequest request = Request();
    const EngineBootResult r = BootEngineForBrowser(request);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "");
    // The environment the engine booted with, whatever the working directory was.
    EXPECT_EQ(getenv("QUORVANE_SCREENSHOT"), nullptr);
    ASSERT_NE(getenv("QUORVANE_SCENE"), nullptr);
    EXPECT_EQ(std::string(getenv("QUORVANE_SCENE")), folder_ + "/BrevantaView.qvscene");
    EXPECT_EQ(fs::current_path().string(), folder_);
    EXPECT_FALSE(WindowCreationHook::Installed());

    GLFWwindow* w = FindEngineWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(WindowCreationHook::Window(), w);
    EXPECT_TRUE(IsGlfwWindow(glfwGetX11Window(w)));
    EXPECT_FALSE(IsGlfwWindow(DefaultRootWindow(glfwGetX11Display())));
    EXPECT_FALSE(IsGlfwWindow(0));
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetWindowPos(w, &x, &y);
    glfwGetWindowSize(w, &width, &height);
    EXPECT_EQ(x, request.predicted->x);
    EXPECT_EQ(y, request.predicted->y);
    EXPECT_EQ(width, request.predicted->width);
    EXPECT_EQ(height, request.predicted->height);
    EXPECT_EQ(glfwGetWindowAttrib(w, GLFW_DECORATED), GLFW_FALSE);
    EXPECT_EQ(Title(w), "Brevanta");
    for (const std::string& m : QvTest::LogMessages())
        EXPECT_EQ(m.find("[Branding]"), std::string::npos) << "the browser's icon was not taken: " << m;

    // Drawn and presented, the engine would show it: the hook holds that back.
    EXPECT_FALSE(Visible(w));
    for (int i = 0; i < 62; ++i) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0)) << i;
        ASSERT_FALSE(Visible(w)) << "frame " << i;
    }
    EngineHost::ShowWindow();
    EXPECT_FALSE(Visible(w));
    EXPECT_FALSE(fs::exists(inherited)) << "an inherited screenshot path reached the engine";

    // The engine's own title never shows; the browser's does.
    EngineHost::Instance().application->window->SetTitle("Quorvane engine title");
    EXPECT_EQ(Title(w), "Brevanta");
    native_ = NativeWindow::TakeOver(w);
    ASSERT_NE(native_, nullptr);
    native_->SetTitle("Example Domain - Brevanta");
    EXPECT_EQ(Title(w), "Example Domain - Brevanta");
    EngineHost::Instance().application->window->SetTitle("again");
    EXPECT_EQ(Title(w), "Example Domain - Brevanta");

    int shown = 0;
    ASSERT_TRUE(ShowEngineWindow(false, CountShown, &shown));
    EXPECT_TRUE(Visible(w));
    EXPECT_EQ(shown, 0) << "the shown callback runs at the next event pump, not at once";
    EngineHost::PumpEvents();
    EXPECT_EQ(shown, 1);
    EngineHost::PumpEvents();
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(WindowCreationHook::ShowFirstTime(true, CountShown, &shown));
    EXPECT_FALSE(ShowEngineWindow(true, CountShown, &shown));
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EXPECT_EQ(shown, 1);
    WindowCreationHook::Hide();
    EXPECT_FALSE(Visible(w));
    native_->Release();
}

// The browser begins the boot before it knows where its window goes: the device is made
// meanwhile, and the boot finishes with the window at the predicted place, caught by the
// hook, and the display layer's pipelines asked for at boot.
TEST_F(EngineBoot, ABootBegunBeforeThePredictionFinishesAtThePredictedPlace) {
    EngineBootRequest first;
    first.folder = folder_;
    first.ready = &ready_;
    const EngineBootResult begun = BeginEngineBootForBrowser(first);
    ASSERT_TRUE(begun.ok) << begun.text;
    EXPECT_TRUE(EngineHost::Instance().bootBegun);
    EXPECT_FALSE(EngineHost::Instance().booted);
    EXPECT_EQ(FindEngineWindow(), nullptr);
    EXPECT_EQ(fs::current_path().string(), folder_);
    const EngineBootResult again = BeginEngineBootForBrowser(first);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.text, "Quorvane refused to boot: EngineHost::Boot: already booted -- Shutdown() first");

    const EngineBootRequest request = Request();
    const EngineBootResult r = BootEngineForBrowser(request);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(EngineHost::Instance().booted);
    EXPECT_TRUE(EngineHost::Instance().config.displayLayersAtBoot);
    EXPECT_TRUE(EngineHost::Instance().config.laterPostPassesAfterFirstFrame);
    GLFWwindow* w = FindEngineWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(WindowCreationHook::Window(), w);
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetWindowPos(w, &x, &y);
    glfwGetWindowSize(w, &width, &height);
    EXPECT_EQ(x, request.predicted->x);
    EXPECT_EQ(y, request.predicted->y);
    EXPECT_EQ(width, request.predicted->width);
    EXPECT_EQ(height, request.predicted->height);
    EXPECT_EQ(Title(w), "Brevanta");
    EXPECT_FALSE(Visible(w));
    EXPECT_FALSE(WindowCreationHook::Installed());
}

TEST_F(EngineBoot, PaintedWindowShowsDuringTheBootOnce) {
    EngineBootRequest request = Request();
    int painted = 0;
    request.paint = PaintRequest{kPaintedWindowColour, CountShown, &painted};
    ready_ = false;  // nothing drawn yet: the painted window is all there is
    const EngineBootResult r = BootEngineForBrowser(request);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(EngineHost::Instance().config.windowMode, 2);
    EXPECT_EQ(EngineHost::Instance().config.windowBackground, 0x202124u);
    GLFWwindow* w = FindEngineWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(Visible(w));
    EXPECT_EQ(painted, 1);
    ready_ = true;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    int shown = 0;
    EXPECT_TRUE(ShowEngineWindow(false, CountShown, &shown));
    EngineHost::PumpEvents();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(painted, 1);
}

TEST_F(EngineBoot, RefusalsSayWhyAndLeaveTheHookDisarmed) {
    EngineBootRequest missing = Request();
    missing.folder = folder_ + "/not here";
    const EngineBootResult a = BootEngineForBrowser(missing);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "cannot enter " + folder_ + "/not here");
    const EngineBootResult early = BeginEngineBootForBrowser(missing);
    EXPECT_FALSE(early.ok);
    EXPECT_EQ(early.text, "cannot enter " + folder_ + "/not here");
    EXPECT_FALSE(EngineHost::Instance().bootBegun);
    EXPECT_FALSE(EngineHost::Instance().booted);
    EXPECT_FALSE(WindowCreationHook::Installed());

    Oskeldar::Quorvane::EngineHostConfig plain;
    plain.noDefaultScene = true;
    plain.enableAudio = false;
    plain.probeXr = false;
    plain.windowWidth = 320;
    plain.windowHeight = 200;
    ASSERT_TRUE(EngineHost::Boot(plain).ok);
    const EngineBootResult b = BootEngineForBrowser(Request());
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.text, "Quorvane refused to boot: EngineHost::Boot: already booted -- Shutdown() first");
    EXPECT_FALSE(WindowCreationHook::Installed());
    // The engine's window was made before the hook was armed: it is not caught.
    EXPECT_EQ(WindowCreationHook::Window(), nullptr);
}

}  // namespace
