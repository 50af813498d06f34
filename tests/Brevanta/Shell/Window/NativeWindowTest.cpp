// The takeover on a bare GLFW window that the test makes (no engine): the chained
// callbacks, the hit test, sizing, key routing and the text queue, the mouse buttons, the
// clipboard, fullscreen, the counters and the synthetic input. Real X events come from a
// second connection to the same X server (pointer warps, sent button events).
#include "Shell/Window/NativeWindow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "Shell/Input/WakeSignal.h"
#include "Support/XWindowTitle.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace {

using namespace Oskeldar::Brevanta::Browser;
namespace fs = std::filesystem;

// What reached the callbacks that were there before the takeover (the engine's, in the
// browser).
struct Reached {
    std::vector<int> keys;  // GLFW keys of presses
    std::vector<unsigned> chars;
    std::vector<std::pair<int, int>> buttons;  // button, action
    int moves = 0;
    int scrolls = 0;
};
Reached g_reached;

void PrevKey(GLFWwindow*, int key, int, int action, int) {
    if (action != GLFW_RELEASE) g_reached.keys.push_back(key);
}
void PrevChar(GLFWwindow*, unsigned cp) { g_reached.chars.push_back(cp); }
void PrevButton(GLFWwindow*, int b, int a, int) { g_reached.buttons.emplace_back(b, a); }
void PrevCursor(GLFWwindow*, double, double) { ++g_reached.moves; }
void PrevScroll(GLFWwindow*, double, double) { ++g_reached.scrolls; }

constexpr std::uint32_t kVkLeft = 0x25, kVkF4 = 0x73, kVkAlt = 0x12, kVkCtrl = 0x11, kVkShift = 0x10;

class NativeWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(glfwInit()) << "no X display: the window tests need one (Xvfb)"; }
    static void TearDownTestSuite() { glfwTerminate(); }

    void SetUp() override {
        g_reached = {};
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        window_ = glfwCreateWindow(800, 600, "bare", nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        glfwSetWindowPos(window_, 40, 30);
        glfwSetKeyCallback(window_, PrevKey);
        glfwSetCharCallback(window_, PrevChar);
        glfwSetMouseButtonCallback(window_, PrevButton);
        glfwSetCursorPosCallback(window_, PrevCursor);
        glfwSetScrollCallback(window_, PrevScroll);
        Settle();
        native_ = NativeWindow::TakeOver(window_);
        ASSERT_NE(native_, nullptr);
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override {
        native_.reset();
        if (window_) glfwDestroyWindow(window_);
        if (x_) XCloseDisplay(x_);
    }
    // Lets the X server's answers to the window's creation arrive and be handled.
    void Settle(int ms = 100) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            glfwWaitEventsTimeout(0.01);
        }
    }
    void WarpPointer(int x, int y) {
        XWarpPointer(x_, None, glfwGetX11Window(window_), 0, 0, 0, 0, x, y);
        XSync(x_, False);
    }
    // A real button event from the X server, as a mouse would make it.
    void SendButton(unsigned button, bool press, int x, int y) {
        XEvent ev{};
        ev.xbutton.type = press ? ButtonPress : ButtonRelease;
        ev.xbutton.display = x_;
        ev.xbutton.window = glfwGetX11Window(window_);
        ev.xbutton.root = DefaultRootWindow(x_);
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        ev.xbutton.button = button;
        ev.xbutton.same_screen = True;
        XSendEvent(x_, ev.xbutton.window, True, press ? ButtonPressMask : ButtonReleaseMask, &ev);
        XSync(x_, False);
    }

    // A real key event from the X server, as the keyboard would make it.
    void SendKey(unsigned long keysym, bool press) {
        XEvent ev{};
        ev.xkey.type = press ? KeyPress : KeyRelease;
        ev.xkey.display = x_;
        ev.xkey.window = glfwGetX11Window(window_);
        ev.xkey.root = DefaultRootWindow(x_);
        ev.xkey.keycode = XKeysymToKeycode(x_, keysym);
        ev.xkey.same_screen = True;
        XSendEvent(x_, ev.xkey.window, True, press ? KeyPressMask : KeyReleaseMask, &ev);
        XSync(x_, False);
    }

    GLFWwindow* window_ = nullptr;
    std::unique_ptr<NativeWindow> native_;
    Display* x_ = nullptr;
};

TEST_F(NativeWindowTest, SecondTakeOverIsRefusedAndReleasePutsTheCallbacksBack) {
    EXPECT_EQ(NativeWindow::TakeOver(window_), nullptr);
    EXPECT_EQ(NativeWindow::TakeOver(nullptr), nullptr);
    EXPECT_EQ(NativeWindow::Current(), native_.get());
    // The first one still works.
    native_->PostChar('q');
    EXPECT_EQ(g_reached.chars, std::vector<unsigned>{'q'});
    native_->Release();
    EXPECT_EQ(NativeWindow::Current(), nullptr);
    EXPECT_EQ(glfwSetKeyCallback(window_, PrevKey), &PrevKey);
    EXPECT_EQ(glfwSetCharCallback(window_, PrevChar), &PrevChar);
    EXPECT_EQ(glfwSetMouseButtonCallback(window_, PrevButton), &PrevButton);
    EXPECT_EQ(glfwSetCursorPosCallback(window_, PrevCursor), &PrevCursor);
    EXPECT_EQ(glfwSetScrollCallback(window_, PrevScroll), &PrevScroll);
    // A new takeover is possible once the first is released.
    auto again = NativeWindow::TakeOver(window_);
    EXPECT_NE(again, nullptr);
}

TEST(HitTestTable, BandCaptionAndClient) {
    const auto caption = [](float x, float y) { return y < 36 && x > 100; };
    struct Case {
        double x, y;
        bool band;
        HitCode want;
    } cases[] = {
        {5, 5, true, HitCode::TopLeft},      {6, 6, true, HitCode::Client},
        {794, 5, true, HitCode::TopRight},   {793, 40, true, HitCode::Client},
        {400, 0, true, HitCode::Top},        {0, 300, true, HitCode::Left},
        {799, 300, true, HitCode::Right},    {400, 599, true, HitCode::Bottom},
        {0, 599, true, HitCode::BottomLeft}, {799, 599, true, HitCode::BottomRight},
        {200, 20, true, HitCode::Caption},   {200, 40, true, HitCode::Client},
        {5, 5, false, HitCode::Client},      {200, 3, false, HitCode::Caption},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HitTest(c.x, c.y, 800, 600, c.band, 1.0f, caption), c.want) << c.x << "," << c.y << " " << c.band;
    // Without a caption test every point outside the band is client.
    EXPECT_EQ(HitTest(200, 20, 800, 600, true, 1.0f, nullptr), HitCode::Client);
    // The caption test gets logical pixels; left wins in a window narrower than 12.
    EXPECT_EQ(HitTest(400, 40, 800, 600, true, 2.0f, caption), HitCode::Caption);
    EXPECT_EQ(HitTest(5, 300, 10, 600, true, 1.0f, nullptr), HitCode::Left);
}

TEST_F(NativeWindowTest, HitTestOfTheWindowAndPressesInTheBand) {
    native_->caption_test = [](float, float y) { return y < 36; };
    EXPECT_EQ(native_->HitTestClient(5, 5), HitCode::TopLeft);
    EXPECT_EQ(native_->HitTestClient(6, 6), HitCode::Caption);
    EXPECT_EQ(native_->HitTestClient(300, 300), HitCode::Client);
    // A left press in the band goes to the window manager, never to the engine; none runs
    // under Xvfb, so the request is counted as unhandled.
    native_->PostClick({3, 300}, true);
    native_->PostClick({3, 300}, false);
    EXPECT_EQ(native_->move_resize_requests + native_->move_resize_unhandled, 1u);
    EXPECT_TRUE(native_->PeekInput().left_presses.empty());
    EXPECT_EQ(g_reached.buttons, (std::vector<std::pair<int, int>>{{GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE}}));
    // Fullscreen: no band, the caption still counts.
    native_->ToggleFullscreen();
    Settle();
    ASSERT_TRUE(native_->Fullscreen());
    EXPECT_EQ(native_->HitTestClient(5, 5), HitCode::Caption);
    EXPECT_EQ(native_->HitTestClient(3, 300), HitCode::Client);
    native_->ToggleFullscreen();
}

TEST_F(NativeWindowTest, FullscreenEnteredAndLeftRestoresPlacement) {
    int x0 = 0, y0 = 0, w0 = 0, h0 = 0;
    glfwGetWindowPos(window_, &x0, &y0);
    glfwGetWindowSize(window_, &w0, &h0);
    ASSERT_EQ(w0, 800);
    native_->ToggleFullscreen();
    Settle();
    EXPECT_TRUE(native_->Fullscreen());
    EXPECT_EQ(glfwGetWindowMonitor(window_), glfwGetPrimaryMonitor());
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    int w = 0, h = 0;
    glfwGetWindowSize(window_, &w, &h);
    EXPECT_EQ(w, mode->width);
    EXPECT_EQ(h, mode->height);
    native_->ToggleFullscreen();
    Settle();
    EXPECT_FALSE(native_->Fullscreen());
    int x1 = 0, y1 = 0, w1 = 0, h1 = 0;
    glfwGetWindowPos(window_, &x1, &y1);
    glfwGetWindowSize(window_, &w1, &h1);
    EXPECT_EQ(std::make_pair(x1, y1), std::make_pair(x0, y0));
    EXPECT_EQ(std::make_pair(w1, h1), std::make_pair(w0, h0));
}

TEST_F(NativeWindowTest, ResizeClientKeepsTheMinimumAndCentring) {
    native_->ResizeClient(300, 200);
    Settle(50);
    EXPECT_EQ(native_->ClientWidth(), 480);
    EXPECT_EQ(native_->ClientHeight(), 320);
    native_->ResizeClient(700, 500);
    Settle(50);
    EXPECT_EQ(native_->ClientWidth(), 700);
    EXPECT_EQ(native_->ClientHeight(), 500);
    // Centred on the work area of its monitor.
    int wx = 0, wy = 0, ww = 0, wh = 0;
    glfwGetMonitorWorkarea(glfwGetPrimaryMonitor(), &wx, &wy, &ww, &wh);
    native_->CentreOnWorkArea(640, 400);
    Settle(50);
    int x = 0, y = 0;
    glfwGetWindowPos(window_, &x, &y);
    EXPECT_EQ(x, wx + (ww - 640) / 2);
    EXPECT_EQ(y, wy + (wh - 400) / 2);
    EXPECT_EQ(native_->ClientWidth(), 640);
}

TEST(PredictedPlacement, CentredScaledAndCut) {
    struct Case {
        int w, h, wx, wy, ww, wh;
        float scale;
        WindowRect want;
    } cases[] = {
        {1280, 800, 0, 0, 1920, 1080, 1.0f, {320, 140, 1280, 800, 1.0f}},
        {1280, 800, 0, 0, 1920, 1080, 1.5f, {0, 0, 1920, 1080, 1.5f}},
        {1000, 600, 100, 50, 1820, 1030, 1.25f, {385, 190, 1250, 750, 1.25f}},
        {0, -5, 0, 0, 1000, 1000, 1.0f, {499, 499, 1, 1, 1.0f}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CentreInWorkArea(c.w, c.h, c.wx, c.wy, c.ww, c.wh, c.scale), c.want) << c.w << "x" << c.h;
    // On the X server's primary monitor.
    const WindowRect r = PredictWindowRect(640, 400);
    int wx = 0, wy = 0, ww = 0, wh = 0;
    glfwGetMonitorWorkarea(glfwGetPrimaryMonitor(), &wx, &wy, &ww, &wh);
    EXPECT_EQ(r.width, std::min(640, ww));
    EXPECT_EQ(r.x, wx + (ww - r.width) / 2);
}

TEST_F(NativeWindowTest, TypedTextUnderCaptureFormsTextEventsBetweenKeys) {
    native_->keyboard_capture = true;
    native_->PostChar('a');
    native_->PostChar('b');
    native_->PostKey(kVkLeft, true);
    native_->PostKey(kVkLeft, false);
    native_->PostChar('c');
    native_->PostChar(0x0D);  // Enter's character is a control: no text
    const NativeInput in = native_->TakeInput();
    ASSERT_EQ(in.key_events.size(), 3u);
    EXPECT_EQ(in.key_events[0].kind, KeyKind::Text);
    EXPECT_EQ(in.key_events[0].text, "ab");
    EXPECT_EQ(in.key_events[1].kind, KeyKind::Left);
    EXPECT_EQ(in.key_events[2].text, "c");
    EXPECT_TRUE(g_reached.chars.empty());
    EXPECT_TRUE(g_reached.keys.empty());
    EXPECT_EQ(native_->typed_characters, 3u);
    EXPECT_TRUE(native_->TakeInput().key_events.empty());
}

TEST_F(NativeWindowTest, KeysFromTheXServerGoThroughTheChain) {
    glfwShowWindow(window_);
    Settle();
    // Not captured: the engine gets the key and its character; the batch lists the key.
    SendKey(XK_a, true);
    SendKey(XK_a, false);
    Settle(100);
    EXPECT_EQ(g_reached.keys, std::vector<int>{GLFW_KEY_A});
    EXPECT_EQ(g_reached.chars, std::vector<unsigned>{'a'});
    NativeInput in = native_->TakeInput();
    ASSERT_EQ(in.key_events.size(), 1u);
    EXPECT_EQ(in.key_events[0].kind, KeyKind::LetterOrDigit);
    EXPECT_EQ(in.key_events[0].key, 'A');
    // Captured: nothing reaches the engine, the text joins the batch after its key.
    native_->keyboard_capture = true;
    SendKey(XK_b, true);
    SendKey(XK_b, false);
    Settle(100);
    EXPECT_EQ(g_reached.keys.size(), 1u);
    in = native_->TakeInput();
    ASSERT_EQ(in.key_events.size(), 2u);
    EXPECT_EQ(in.key_events[0].key, 'B');
    EXPECT_EQ(in.key_events[1].text, "b");
}

TEST_F(NativeWindowTest, SurrogatesPairOrVanish) {
    native_->keyboard_capture = true;
    struct Case {
        std::vector<std::uint32_t> units;
        std::string text;
    } cases[] = {
        {{0xDC00}, ""},                      // a lone low half
        {{0xD83D, 'x'}, "x"},                // a high half followed by an ordinary unit
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},  // U+1F600
        {{0xD83D, 0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xE9}, "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        for (std::uint32_t u : c.units) native_->PostChar(u);
        const NativeInput in = native_->TakeInput();
        std::string text;
        for (const KeyEvent& e : in.key_events) text += e.text;
        EXPECT_EQ(text, c.text) << c.units.size();
    }
}

TEST_F(NativeWindowTest, KeyRoutingBetweenBrowserAndEngine) {
    // Under capture F4 alone is the browser's; Alt+F4 always goes on.
    native_->keyboard_capture = true;
    native_->PostKey(kVkF4, true);
    native_->PostKey(kVkF4, false);
    EXPECT_TRUE(g_reached.keys.empty());
    native_->PostKey(kVkAlt, true);
    native_->PostKey(kVkF4, true);
    native_->PostKey(kVkF4, false);
    native_->PostKey(kVkAlt, false);
    EXPECT_EQ(g_reached.keys, std::vector<int>{GLFW_KEY_F4});
    NativeInput in = native_->TakeInput();
    ASSERT_EQ(in.key_events.size(), 2u);
    EXPECT_FALSE(in.key_events[0].alt);
    EXPECT_TRUE(in.key_events[1].alt);

    // Without capture: shortcuts and scroll keys are the browser's, the rest the engine's.
    native_->keyboard_capture = false;
    g_reached.keys.clear();
    native_->PostKey(kVkCtrl, true);
    native_->PostKey('T', true);  // new tab
    native_->PostKey('T', false);
    native_->PostKey('A', true);  // Ctrl+A: no browser command
    native_->PostKey(kVkCtrl, false);
    native_->PostKey(0x22, true);  // PageDown scrolls
    native_->PostKey('Q', true);
    EXPECT_EQ(g_reached.keys, (std::vector<int>{GLFW_KEY_LEFT_CONTROL, GLFW_KEY_A, GLFW_KEY_Q}));
    in = native_->TakeInput();
    ASSERT_EQ(in.key_events.size(), 4u);
    EXPECT_TRUE(in.key_events[0].ctrl);
    EXPECT_EQ(in.key_events[0].key, 'T');

    // The engine-drawn field keeps its editing keys; shortcuts that are not editing keys
    // are the browser's.
    native_->engine_field_focus = true;
    g_reached.keys.clear();
    native_->PostKey(0x22, true);  // PageDown: no command, so the field's
    native_->PostKey(0x74, true);  // F5 reloads
    native_->PostKey(kVkLeft, true);
    EXPECT_EQ(g_reached.keys, (std::vector<int>{GLFW_KEY_PAGE_DOWN, GLFW_KEY_LEFT}));
    // Alt+F4, Ctrl, Ctrl+A, Q, PageDown and Left went on; releases are not key downs.
    EXPECT_EQ(native_->unhandled_keys, 6u);
}

TEST_F(NativeWindowTest, CharactersWithAltNeverReachTheEngine) {
    native_->PostChar('x');
    native_->PostKey(kVkAlt, true);
    native_->PostChar('f');
    native_->PostKey(kVkAlt, false);
    native_->PostKey(kVkShift, true);
    native_->PostChar('Y');
    native_->PostKey(kVkShift, false);
    EXPECT_EQ(g_reached.chars, (std::vector<unsigned>{'x', 'Y'}));
    // Outside capture a pair still reaches the engine as one code point.
    native_->PostChar(0xD83D);
    native_->PostChar(0xDE00);
    native_->PostChar(0xDC00);
    EXPECT_EQ(g_reached.chars.back(), 0x1F600u);
    EXPECT_EQ(g_reached.chars.size(), 3u);
}

TEST_F(NativeWindowTest, MouseButtonsFromTheXServer) {
    glfwShowWindow(window_);
    Settle();
    // X buttons 8 and 9 are GLFW's buttons 4 and 5: back and forward, never passed on.
    SendButton(8, true, 100, 100);
    SendButton(8, false, 100, 100);
    SendButton(9, true, 100, 100);
    SendButton(9, false, 100, 100);
    WarpPointer(120, 110);  // a mouse moves before it clicks
    SendButton(2, false, 120, 110);  // middle release
    Settle(100);
    const NativeInput in = native_->TakeInput();
    EXPECT_EQ(in.back_presses, 1u);
    EXPECT_EQ(in.forward_presses, 1u);
    ASSERT_EQ(in.middle_releases.size(), 1u);
    EXPECT_EQ(in.middle_releases[0], (PointF{120, 110}));
    EXPECT_EQ(g_reached.buttons, (std::vector<std::pair<int, int>>{{GLFW_MOUSE_BUTTON_MIDDLE, GLFW_RELEASE}}));
}

TEST_F(NativeWindowTest, PressHookConsumesThePressAndRecordsItsRelease) {
    native_->press_hook = [](float x, float) { return x < 200; };
    native_->PostClick({100, 100}, true);
    native_->PostClick({110, 105}, false);
    EXPECT_TRUE(g_reached.buttons.empty());
    NativeInput in = native_->TakeInput();
    EXPECT_TRUE(in.left_presses.empty());
    ASSERT_EQ(in.left_releases.size(), 1u);
    EXPECT_EQ(in.left_releases[0], (PointF{110, 105}));
    // An unconsumed press reaches the engine and is listed; its release is not.
    native_->PostClick({300, 100}, true);
    native_->PostClick({300, 100}, false);
    in = native_->TakeInput();
    ASSERT_EQ(in.left_presses.size(), 1u);
    EXPECT_EQ(in.left_presses[0], (PointF{300, 100}));
    EXPECT_TRUE(in.left_releases.empty());
    EXPECT_EQ(g_reached.buttons.size(), 2u);
    // The wheel reaches the engine and is counted.
    native_->PostWheel({300, 100}, true);
    EXPECT_EQ(native_->wheel_turns, 1u);
    EXPECT_EQ(g_reached.scrolls, 1);
}

TEST_F(NativeWindowTest, ClipboardRoundTripsUtf8) {
    const std::string text = "h\xC3\xA9llo \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x99\x82";
    native_->SetClipboardText(text);
    EXPECT_EQ(native_->ClipboardText(), text);
}

TEST_F(NativeWindowTest, MessagesCountEventsAndNotIdleness) {
    glfwShowWindow(window_);
    Settle(200);
    const std::uint64_t before = native_->messages;
    Settle(200);
    EXPECT_EQ(native_->messages, before) << "no event arrived, yet the counter moved";
    WarpPointer(200, 150);
    WarpPointer(220, 160);
    Settle(100);
    EXPECT_GT(native_->messages, before);
    EXPECT_GT(native_->mouse_moves, 0u);
    EXPECT_GT(g_reached.moves, 0);
}

TEST_F(NativeWindowTest, IdleWaitEndsOnAPointerMoveOverTheWindow) {
    glfwShowWindow(window_);
    WarpPointer(10, 10);  // the move below must change the position
    Settle();
    WakeSignal wake;
    wake.Create();
    std::thread mover([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Display* d = XOpenDisplay(nullptr);
        XWarpPointer(d, None, glfwGetX11Window(window_), 0, 0, 0, 0, 333, 222);
        XSync(d, False);
        XCloseDisplay(d);
    });
    const auto start = std::chrono::steady_clock::now();
    IdleWait(*native_, wake, std::nullopt);
    const auto waited = std::chrono::steady_clock::now() - start;
    mover.join();
    EXPECT_LT(waited, std::chrono::seconds(5));
    const std::uint32_t moves = native_->mouse_moves;
    glfwPollEvents();  // the event was left for the engine's pump
    EXPECT_GT(native_->mouse_moves, moves);
}

TEST_F(NativeWindowTest, CursorMovedByUserTellsARealMoveApart) {
    glfwShowWindow(window_);
    Settle();
    EXPECT_FALSE(native_->CursorMovedByUser());  // no synthetic position yet
    native_->MoveCursorTo({150, 120});
    Settle(50);
    EXPECT_FALSE(native_->CursorMovedByUser());
    const auto at = native_->CursorPosition();
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(*at, (PointF{150, 120}));
    WarpPointer(400, 300);
    EXPECT_TRUE(native_->CursorMovedByUser());
    // Outside the client area there is no position.
    WarpPointer(-20, 50);
    EXPECT_FALSE(native_->CursorPosition().has_value());
    WarpPointer(800, 50);
    EXPECT_FALSE(native_->CursorPosition().has_value());
}

// A window that opens under the pointer hears where it rests (the enter reports it) and
// counts that as no move; the first real move counts.
TEST_F(NativeWindowTest, APointerRestingWhereTheWindowOpenedHasNotMoved) {
    native_.reset();
    WarpPointer(300, 200);
    Settle(50);
    native_ = NativeWindow::TakeOver(window_);
    ASSERT_NE(native_, nullptr);
    glfwShowWindow(window_);
    Settle(200);
    EXPECT_FALSE(native_->PointerMovedSinceOpen()) << native_->mouse_moves << " positions reported";
    WarpPointer(300, 200);
    Settle(50);
    EXPECT_FALSE(native_->PointerMovedSinceOpen());
    WarpPointer(310, 205);
    Settle(50);
    EXPECT_TRUE(native_->PointerMovedSinceOpen());
    // A move the program asks for counts, even onto the resting spot.
    native_.reset();
    native_ = NativeWindow::TakeOver(window_);
    ASSERT_NE(native_, nullptr);
    Settle(50);
    EXPECT_FALSE(native_->PointerMovedSinceOpen());
    const std::optional<PointF> at = native_->CursorPosition();
    ASSERT_TRUE(at.has_value());
    native_->MoveCursorTo(*at);
    EXPECT_TRUE(native_->PointerMovedSinceOpen());
}

TEST_F(NativeWindowTest, RequestCloseEndsTheRun) {
    EXPECT_FALSE(glfwWindowShouldClose(window_));
    native_->RequestClose();
    EXPECT_TRUE(glfwWindowShouldClose(window_));
}

TEST_F(NativeWindowTest, CursorKindsAndTitle) {
    native_->SetCursorKind(CursorKind::Hand);
    EXPECT_EQ(native_->Cursor(), CursorKind::Hand);
    native_->SetCursorKind(CursorKind::IBeam);
    EXPECT_EQ(native_->Cursor(), CursorKind::IBeam);
    native_->SetTitle("A page \xE2\x80\x94 Brevanta");
    glfwPollEvents();
    EXPECT_EQ(QvTest::ReadWindowTitle(x_, glfwGetX11Window(window_)), "A page \xE2\x80\x94 Brevanta");
}

TEST_F(NativeWindowTest, OpenInShellHandsThePathOverAsOneArgument) {
    const fs::path dir = fs::temp_directory_path() / ("br-native-open-" + std::to_string(getpid()));
    fs::create_directories(dir / "bin");
    std::ofstream(dir / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << (dir / "args").string()
                                            << "\"\n";
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir);
    const std::string path = (dir / "My Profile; rm -rf x $(touch x)").string();
    const bool ok = native_->OpenInShell(path);
    fs::current_path(old_cwd);
    setenv("PATH", old_path.c_str(), 1);
    std::ifstream in(dir / "args");
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_TRUE(ok);
    EXPECT_EQ(got.str(), "1\n" + path + "\n");
    EXPECT_FALSE(fs::exists(dir / "x"));
    fs::remove_all(dir);
}

}  // namespace
