// Input capture through the callbacks GLFW calls: queue limits, the event ring, key
// records with layout shortcuts, UTF-8 text against a reference encoder, and the
// pressed-this-frame rule.
#include "WindowTestSupport.h"

#include "graphics/Input/Input.h"
#include "Engine/Window/Window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <random>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane::Graphics;

namespace {

std::vector<uint32_t> g_redraws;
void RecordRedraw(uint32_t bits) { g_redraws.push_back(bits); }

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPerSceneCaches();
        g_redraws.clear();
        SetWindowRedrawHook(RecordRedraw);
    }
    void TearDown() override { SetWindowRedrawHook(nullptr); }
};

TEST_F(InputTest, PointerQueueKeepsAThousandTwentyFourEventsPerFrame) {
    for (int i = 0; i < 1025; ++i) InputCallbacks::CursorPos(nullptr, i, 2 * i);
    EXPECT_EQ(GetInputCounters().refusedPointerEvents, 1u);
    EXPECT_EQ(GetInputCounters().acceptedPointerEvents, 1024u);
    EXPECT_EQ(g_redraws.size(), 1024u);
    EXPECT_EQ(FrameInputEvents().second, 0u);
    SwapInputEventQueues();
    auto [events, n] = FrameInputEvents();
    ASSERT_EQ(n, 1024u);
    EXPECT_EQ(events[0].type, 2);
    EXPECT_EQ(events[1023].x, 1023.0f);
    EXPECT_EQ(events[1023].y, 2046.0f);
    EXPECT_LE(events[0].time, events[1023].time);
    auto recent = RecentPointerEvents();
    ASSERT_EQ(recent.size(), 32u);
    EXPECT_EQ(recent.front().x, 992.0f);
    EXPECT_EQ(recent.back().x, 1023.0f);
    // The next frame starts empty and takes events again.
    InputCallbacks::Scroll(nullptr, 1.5, -2.0);
    SwapInputEventQueues();
    ASSERT_EQ(FrameInputEvents().second, 1u);
    EXPECT_EQ(FrameInputEvents().first[0].type, 4);
    EXPECT_EQ(FrameInputEvents().first[0].dy, -2.0f);
}

TEST_F(InputTest, ButtonMaskFollowsPressAndRelease) {
    InputCallbacks::MouseButton(nullptr, 0, GLFW_PRESS, 0);
    InputCallbacks::MouseButton(nullptr, 2, GLFW_PRESS, 0);
    InputCallbacks::MouseButton(nullptr, 0, GLFW_RELEASE, 0);
    InputCallbacks::MouseButton(nullptr, 8, GLFW_PRESS, 0);  // ignored
    InputCallbacks::CursorPos(nullptr, 3, 4);
    SwapInputEventQueues();
    auto [e, n] = FrameInputEvents();
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(e[0].type, 0);
    EXPECT_EQ(e[0].buttons, 0x1);
    EXPECT_EQ(e[1].buttons, 0x5);
    EXPECT_EQ(e[2].type, 1);
    EXPECT_EQ(e[2].buttons, 0x4);
    EXPECT_EQ(e[3].buttons, 0x4);
    InputCallbacks::MouseButton(nullptr, 2, GLFW_RELEASE, 0);
}

// Reference encoder for the comparison below.
std::string Utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) s += char(cp);
    else if (cp < 0x800) { s += char(0xC0 | (cp >> 6)); s += char(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) { s += char(0xE0 | (cp >> 12)); s += char(0x80 | ((cp >> 6) & 0x3F)); s += char(0x80 | (cp & 0x3F)); }
    else { s += char(0xF0 | (cp >> 18)); s += char(0x80 | ((cp >> 12) & 0x3F)); s += char(0x80 | ((cp >> 6) & 0x3F)); s += char(0x80 | (cp & 0x3F)); }
    return s;
}

TEST_F(InputTest, TextRecordsMatchAReferenceEncoderAndRefuseNonCharacters) {
    std::mt19937 rng(5);
    std::string expected;
    std::vector<uint32_t> accepted;
    for (int i = 0; i < 200; ++i) {
        uint32_t cp = rng() % 0x110100;  // some above the Unicode range
        InputCallbacks::Char(nullptr, cp);
        if (cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            accepted.push_back(cp);
            expected += Utf8(cp);
        }
    }
    InputCallbacks::Char(nullptr, 0xD800);
    InputCallbacks::Char(nullptr, 0x110000);
    SwapTextInputFrame();
    auto [recs, n] = FrameTextRecords();
    ASSERT_EQ(n, accepted.size());
    std::string joined;
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(recs[i].kind, 1);
        EXPECT_EQ(RecordText(recs[i]), Utf8(accepted[i]));
        joined += std::string(RecordText(recs[i]));
    }
    EXPECT_EQ(joined, expected);
    TextInputRecord outside;
    outside.kind = 1;
    outside.textOffset = 1u << 20;
    outside.textLength = 4;
    EXPECT_TRUE(RecordText(outside).empty());
}

TEST_F(InputTest, TextBufferLimits) {
    for (int i = 0; i < 300; ++i) InputCallbacks::Char(nullptr, 'a');
    EXPECT_EQ(GetInputCounters().refusedTextRecords, 44u);
    SwapTextInputFrame();
    EXPECT_EQ(FrameTextRecords().second, 256u);
    // 4-byte characters: 1024 fit into 4096 bytes, but the record limit stops at 256.
    ResetPerSceneCaches();
    for (int i = 0; i < 1100; ++i) InputCallbacks::Char(nullptr, 0x1F600);
    SwapTextInputFrame();
    EXPECT_EQ(FrameTextRecords().second, 256u);
    EXPECT_EQ(GetInputCounters().refusedTextRecords, 1100u - 256u);
}

TEST_F(InputTest, KeyRecordsAndShortcutKeysFromTheLayout) {
    if (!std::getenv("DISPLAY") || !glfwInit()) GTEST_SKIP() << "needs an X display for key names";
    InputCallbacks::Key(nullptr, GLFW_KEY_Z, glfwGetKeyScancode(GLFW_KEY_Z), GLFW_PRESS, GLFW_MOD_CONTROL);
    InputCallbacks::Key(nullptr, GLFW_KEY_Z, glfwGetKeyScancode(GLFW_KEY_Z), GLFW_REPEAT, GLFW_MOD_SHIFT | 0x30);
    InputCallbacks::Key(nullptr, GLFW_KEY_F1, glfwGetKeyScancode(GLFW_KEY_F1), GLFW_PRESS, GLFW_MOD_CONTROL);
    InputCallbacks::Key(nullptr, -1, 0, GLFW_PRESS, 0);  // unknown keys are ignored
    InputCallbacks::Key(nullptr, GLFW_KEY_Z, 0, GLFW_RELEASE, 0);
    SwapTextInputFrame();
    auto [r, n] = FrameTextRecords();
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(r[0].key, 0x5A);  // the character of the key, upper-cased
    EXPECT_EQ(r[0].mods, GLFW_MOD_CONTROL);
    EXPECT_EQ(r[0].repeat, 0);
    EXPECT_EQ(r[1].key, GLFW_KEY_Z);
    EXPECT_EQ(r[1].mods, GLFW_MOD_SHIFT);  // only the low four modifier bits
    EXPECT_EQ(r[1].repeat, 1);
    EXPECT_EQ(r[2].key, GLFW_KEY_F1);
    EXPECT_TRUE(RecordText(r[0]).empty());
    EXPECT_EQ(g_redraws.size(), 4u);  // three records and the release
    glfwTerminate();
}

TEST_F(InputTest, PressedOnlyInTheFirstHeldFrame) {
    std::bitset<384> held;
    held.set(GLFW_KEY_A);
    UpdateHeldState(held, 0x1);
    EXPECT_TRUE(WasKeyPressed(GLFW_KEY_A));
    EXPECT_TRUE(WasMouseButtonPressed(0));
    UpdateHeldState(held, 0x1);
    EXPECT_FALSE(WasKeyPressed(GLFW_KEY_A));
    EXPECT_FALSE(WasMouseButtonPressed(0));
    held.set(GLFW_KEY_B);
    UpdateHeldState(held, 0x3);
    EXPECT_FALSE(WasKeyPressed(GLFW_KEY_A));
    EXPECT_TRUE(WasKeyPressed(GLFW_KEY_B));
    EXPECT_TRUE(WasMouseButtonPressed(1));
    EXPECT_FALSE(WasKeyPressed(20));
    EXPECT_FALSE(WasKeyPressed(400));
    EXPECT_FALSE(WasMouseButtonPressed(8));
    // After a scene switch nothing counts as pressed until pressed again.
    ResetPerSceneCaches();
    EXPECT_FALSE(WasKeyPressed(GLFW_KEY_B));
    UpdateHeldState(held, 0x3);
    EXPECT_TRUE(WasKeyPressed(GLFW_KEY_B));
    // Without a window nothing is held.
    EXPECT_FALSE(IsKeyDown(GLFW_KEY_A));
    CaptureInputFrame();
    EXPECT_FALSE(WasKeyPressed(GLFW_KEY_A));
    ResetInjectedInput();
}

TEST_F(InputTest, ATapBetweenTwoCapturesAndAnInjectedKeyCountAsPressed) {
    ResetPerSceneCaches();
    CaptureInputFrame();
    // Pressed and released again before the frame polls the keys: still this frame's press.
    InputCallbacks::Key(nullptr, GLFW_KEY_TAB, 0, GLFW_PRESS, 0);
    InputCallbacks::Key(nullptr, GLFW_KEY_TAB, 0, GLFW_RELEASE, 0);
    CaptureInputFrame();
    EXPECT_TRUE(WasKeyPressed(GLFW_KEY_TAB));
    EXPECT_FALSE(IsKeyDown(GLFW_KEY_TAB));
    CaptureInputFrame();
    EXPECT_FALSE(WasKeyPressed(GLFW_KEY_TAB)) << "once";
    InputCallbacks::Key(nullptr, GLFW_KEY_TAB, 0, GLFW_REPEAT, 0);
    CaptureInputFrame();
    EXPECT_FALSE(WasKeyPressed(GLFW_KEY_TAB)) << "a repeat is no new press";
    // An injected key is held until let go, and presses once.
    InjectKey(GLFW_KEY_Q, true);
    EXPECT_TRUE(IsKeyDown(GLFW_KEY_Q));
    CaptureInputFrame();
    EXPECT_TRUE(WasKeyPressed(GLFW_KEY_Q));
    CaptureInputFrame();
    EXPECT_FALSE(WasKeyPressed(GLFW_KEY_Q));
    EXPECT_TRUE(IsKeyDown(GLFW_KEY_Q));
    InjectKey(GLFW_KEY_Q, false);
    EXPECT_FALSE(IsKeyDown(GLFW_KEY_Q));
    InjectKey(GLFW_KEY_Q, true);
    ResetInjectedInput();
    EXPECT_FALSE(IsKeyDown(GLFW_KEY_Q));
    InjectKey(9999, true);  // outside the key codes: ignored
    EXPECT_FALSE(IsKeyDown(9999));
    SwapTextInputFrame();
    SwapTextInputFrame();
    CaptureInputFrame();
}

// An injected button is held until let go; a click let go before the next frame still
// presses once, so a posted click is never lost between two polls.
TEST_F(InputTest, InjectedMouseButtonsHoldAndPressOnce) {
    InjectMouseButton(0, true);
    EXPECT_TRUE(IsMouseButtonDown(0));
    EXPECT_FALSE(IsMouseButtonDown(1));
    CaptureInputFrame();
    EXPECT_TRUE(WasMouseButtonPressed(0));
    CaptureInputFrame();
    EXPECT_FALSE(WasMouseButtonPressed(0)) << "a held button presses once";
    EXPECT_TRUE(IsMouseButtonDown(0));
    InjectMouseButton(0, false);
    EXPECT_FALSE(IsMouseButtonDown(0));
    CaptureInputFrame();
    EXPECT_FALSE(WasMouseButtonPressed(0));
    // Pressed and let go between two frames.
    InjectMouseButton(0, true);
    InjectMouseButton(0, false);
    EXPECT_FALSE(IsMouseButtonDown(0));
    CaptureInputFrame();
    EXPECT_TRUE(WasMouseButtonPressed(0));
    CaptureInputFrame();
    EXPECT_FALSE(WasMouseButtonPressed(0));
    InjectMouseButton(2, true);
    ResetInjectedInput();
    EXPECT_FALSE(IsMouseButtonDown(2));
    InjectMouseButton(8, true);  // outside the buttons: ignored
    EXPECT_FALSE(IsMouseButtonDown(8));
    CaptureInputFrame();
}

// An injected cursor position is what a window's cursor callback would give: a queued
// cursor-moved event, the position the host reads, and the place of the button events
// after it; reset, the window (none here: 0, 0) answers again.
TEST_F(InputTest, AnInjectedCursorPositionActsAsThePointerMoved) {
    SwapInputEventQueues();
    SwapInputEventQueues();
    InputCallbacks::MouseButton(nullptr, 1, GLFW_PRESS, 0);
    InjectCursorPosition(37.5f, 12.25f);
    EXPECT_EQ(GetCursorPosition(), std::make_pair(37.5f, 12.25f));
    InputCallbacks::MouseButton(nullptr, 1, GLFW_RELEASE, 0);
    InjectCursorPosition(5.0f, 90.0f);
    SwapInputEventQueues();
    const auto [events, count] = FrameInputEvents();
    ASSERT_EQ(count, 4u);
    struct Want {
        uint8_t type;
        float x, y;
        uint8_t buttons;
    } const want[] = {{0, 0, 0, 2}, {2, 37.5f, 12.25f, 2}, {1, 37.5f, 12.25f, 0}, {2, 5.0f, 90.0f, 0}};
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(events[i].type, want[i].type) << i;
        EXPECT_EQ(events[i].x, want[i].x) << i;
        EXPECT_EQ(events[i].y, want[i].y) << i;
        EXPECT_EQ(events[i].buttons, want[i].buttons) << i;
    }
    EXPECT_EQ(GetCursorPosition(), std::make_pair(5.0f, 90.0f));
    ResetInjectedInput();
    EXPECT_EQ(GetCursorPosition(), std::make_pair(0.0f, 0.0f));
    SwapInputEventQueues();
}

// Button edges that come between two captures: each capture shows at most one change of
// the frame's state (P pressed in that frame, D held, U up), so a press and release inside
// one frame gap is a press in that frame and a release in the next, and two clicks in one
// gap are two. Edges come through the window's callback (no window: nothing held once
// they are read) or injected (held until let go).
TEST_F(InputTest, ButtonEdgesBetweenCapturesAreShownOneAFrame) {
    struct Case {
        const char* name;
        bool injected;
        std::vector<std::string> gaps;  // per capture: the edges before it, + press, - release
        const char* frames;
    };
    const Case cases[] = {
        {"a quick click", false, {"+-", "", ""}, "PUU"},
        {"two quick clicks in one gap", false, {"+-+-", "", "", "", ""}, "PUPUU"},
        {"a quick injected click", true, {"+-", "", ""}, "PUU"},
        {"held over frames", true, {"+", "", "-", ""}, "PDUU"},
        {"let go and pressed again between frames", true, {"+", "-+", "", "-", ""}, "PUPUU"},
        {"an edge given twice", true, {"++", "--", ""}, "PUU"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetPerSceneCaches();
        ResetInjectedInput();
        CaptureInputFrame();
        std::string seen;
        for (const std::string& gap : c.gaps) {
            for (const char edge : gap) {
                if (c.injected) InjectMouseButton(0, edge == '+');
                else InputCallbacks::MouseButton(nullptr, 0, edge == '+' ? GLFW_PRESS : GLFW_RELEASE, 0);
            }
            g_redraws.clear();
            CaptureInputFrame();
            const bool down = IsMouseButtonDownInFrame(0);
            seen += WasMouseButtonPressed(0) ? (down ? 'P' : '?') : (down ? 'D' : 'U');
            // A change still to show asks for the frame that shows it, since no new edge will.
            const size_t next = seen.size();
            if (next == c.gaps.size())
                EXPECT_TRUE(g_redraws.empty()) << "the last capture";
            else if (c.gaps[next].empty()) {
                EXPECT_EQ(!g_redraws.empty(), (c.frames[next] != 'U') != down) << "capture " << next;
            }
        }
        EXPECT_EQ(seen, c.frames);
        EXPECT_FALSE(IsMouseButtonDownInFrame(1));
    }
    ResetInjectedInput();
    ResetPerSceneCaches();
}

TEST_F(InputTest, InputClockStartsAtTheFirstCall) {
    double a = InputClockSeconds(), b = InputClockSeconds();
    EXPECT_GE(a, 0.0);
    EXPECT_GE(b, a);
}

}  // namespace
