#include "Shell/Input/GlfwKeys.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <set>

// After gtest: Xlib defines macros (None, Bool) that gtest's own names would meet.
#include <X11/Xlib.h>

namespace {

using namespace Oskeldar::Brevanta::Browser;

TEST(GlfwKeys, EveryBrowserKeyFromItsGlfwKey) {
    const BrowserKeyScancodes none;
    struct Row {
        int glfw;
        KeyKind kind;
    } rows[] = {
        {GLFW_KEY_ENTER, KeyKind::Enter},      {GLFW_KEY_KP_ENTER, KeyKind::Enter},
        {GLFW_KEY_ESCAPE, KeyKind::Escape},    {GLFW_KEY_TAB, KeyKind::Tab},
        {GLFW_KEY_BACKSPACE, KeyKind::Backspace}, {GLFW_KEY_DELETE, KeyKind::Delete},
        {GLFW_KEY_LEFT, KeyKind::Left},        {GLFW_KEY_RIGHT, KeyKind::Right},
        {GLFW_KEY_UP, KeyKind::Up},            {GLFW_KEY_DOWN, KeyKind::Down},
        {GLFW_KEY_HOME, KeyKind::Home},        {GLFW_KEY_END, KeyKind::End},
        {GLFW_KEY_PAGE_UP, KeyKind::PageUp},   {GLFW_KEY_PAGE_DOWN, KeyKind::PageDown},
        {GLFW_KEY_SPACE, KeyKind::Space},      {GLFW_KEY_F4, KeyKind::F4},
        {GLFW_KEY_F5, KeyKind::F5},            {GLFW_KEY_F6, KeyKind::F6},
        {GLFW_KEY_F11, KeyKind::F11},          {GLFW_KEY_F12, KeyKind::F12},
    };
    for (const Row& r : rows) {
        auto id = ClassifyGlfwKey(r.glfw, 0, none);
        ASSERT_TRUE(id.has_value()) << r.glfw;
        EXPECT_EQ(id->kind, r.kind) << r.glfw;
        EXPECT_EQ(id->key, 0);
    }
    EXPECT_EQ(ClassifyGlfwKey(GLFW_KEY_A, 0, none), (KeyIdentity{KeyKind::LetterOrDigit, 'A'}));
    EXPECT_EQ(ClassifyGlfwKey(GLFW_KEY_Z, 0, none), (KeyIdentity{KeyKind::LetterOrDigit, 'Z'}));
    EXPECT_EQ(ClassifyGlfwKey(GLFW_KEY_0, 0, none), (KeyIdentity{KeyKind::LetterOrDigit, '0'}));
    EXPECT_EQ(ClassifyGlfwKey(GLFW_KEY_9, 0, none), (KeyIdentity{KeyKind::LetterOrDigit, '9'}));
    for (int other : {GLFW_KEY_F1, GLFW_KEY_F3, GLFW_KEY_F7, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_KP_1, GLFW_KEY_INSERT,
                      GLFW_KEY_APOSTROPHE, GLFW_KEY_UNKNOWN})
        EXPECT_FALSE(ClassifyGlfwKey(other, 0, none).has_value()) << other;
    // A keymap without the browser keys must not turn an unknown key with scancode -1 into one.
    EXPECT_FALSE(ClassifyGlfwKey(GLFW_KEY_UNKNOWN, -1, none).has_value());
}

TEST(GlfwKeys, ScriptVirtualKeysReachTheirGlfwKeys) {
    struct Row {
        std::uint32_t vk;
        int glfw;
    } rows[] = {{0x22, GLFW_KEY_PAGE_DOWN}, {0x21, GLFW_KEY_PAGE_UP}, {0x24, GLFW_KEY_HOME}, {0x23, GLFW_KEY_END},
                {0x20, GLFW_KEY_SPACE},     {0x28, GLFW_KEY_DOWN},    {0x26, GLFW_KEY_UP},   {0x25, GLFW_KEY_LEFT},
                {0x27, GLFW_KEY_RIGHT},     {0x0D, GLFW_KEY_ENTER},   {0x1B, GLFW_KEY_ESCAPE}, {0x75, GLFW_KEY_F6}};
    for (const Row& r : rows) EXPECT_EQ(GlfwKeyOfVirtualKey(r.vk), r.glfw) << r.vk;
    for (std::uint32_t other : {0u, 0x41u, 0x74u, 0xFFFFu}) EXPECT_EQ(GlfwKeyOfVirtualKey(other), GLFW_KEY_UNKNOWN);
}

TEST(GlfwKeys, BrowserKeysComeByScancodeFromTheXKeymap) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) GTEST_SKIP() << "no X display";
    const BrowserKeyScancodes codes = FindBrowserKeyScancodes(display);
    ASSERT_GT(codes.back, 0) << "the X keymap has no XF86Back";
    ASSERT_GT(codes.forward, 0);
    ASSERT_GT(codes.refresh, 0);
    EXPECT_EQ(std::set<int>({codes.back, codes.forward, codes.refresh}).size(), 3u);
    EXPECT_EQ(ClassifyGlfwKey(GLFW_KEY_UNKNOWN, codes.back, codes), (KeyIdentity{KeyKind::BrowserBack, 0}));
    EXPECT_EQ(ClassifyGlfwKey(GLFW_KEY_UNKNOWN, codes.forward, codes), (KeyIdentity{KeyKind::BrowserForward, 0}));
    EXPECT_EQ(ClassifyGlfwKey(GLFW_KEY_UNKNOWN, codes.refresh, codes), (KeyIdentity{KeyKind::BrowserRefresh, 0}));
    // The scancode of an ordinary key never reads as a browser key.
    const int a = XKeysymToKeycode(display, 'a');
    EXPECT_FALSE(ClassifyGlfwKey(GLFW_KEY_UNKNOWN, a, codes).has_value());
    EXPECT_FALSE(FindBrowserKeyScancodes(nullptr).back >= 0);
    XCloseDisplay(display);
}

}  // namespace
