#include "Shell/Input/KeyDispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

#include "Core/Breadcrumbs.h"

namespace {

using namespace Oskeldar::Brevanta::Browser;
using Oskeldar::Brevanta::Crash::Breadcrumb;
using Oskeldar::Brevanta::Crash::Breadcrumbs;

// Modifier sets as bits: Ctrl 1, Shift 2, Alt 4.
KeyEvent Key(KeyKind kind, unsigned mods, std::uint8_t key = 0) {
    KeyEvent e;
    e.kind = kind;
    e.key = key;
    e.ctrl = mods & 1;
    e.shift = mods & 2;
    e.alt = mods & 4;
    return e;
}

constexpr unsigned C = 1, S = 2, A = 4;

// Every key the browser tells apart: each kind, and each letter and digit.
std::vector<KeyEvent> AllKeys(unsigned mods) {
    std::vector<KeyEvent> keys;
    for (int kind = 2; kind <= 23; ++kind) keys.push_back(Key(static_cast<KeyKind>(kind), mods));
    for (char c = 'A'; c <= 'Z'; ++c) keys.push_back(Key(KeyKind::LetterOrDigit, mods, c));
    for (char c = '0'; c <= '9'; ++c) keys.push_back(Key(KeyKind::LetterOrDigit, mods, c));
    return keys;
}

using KeyId = std::tuple<int, int, unsigned>;  // kind, key, modifiers

// The command table written out as every (key, modifier set) that runs a command.
std::map<KeyId, BrowserCommand> ExpectedCommands() {
    std::map<KeyId, BrowserCommand> m;
    auto put = [&](KeyKind kind, int key, std::vector<unsigned> mods, CommandCode code, std::uint32_t arg = 0) {
        for (unsigned mod : mods) m[{static_cast<int>(kind), key, mod}] = {code, arg};
    };
    const auto L = KeyKind::LetterOrDigit;
    put(L, 'T', {C}, CommandCode::NewTab);
    put(L, 'W', {C}, CommandCode::CloseTab);
    put(KeyKind::F4, 0, {C}, CommandCode::CloseTab);
    put(KeyKind::Tab, 0, {C}, CommandCode::NextTab);
    put(KeyKind::Tab, 0, {C | S}, CommandCode::PreviousTab);
    put(KeyKind::PageDown, 0, {C}, CommandCode::NextTab);
    put(KeyKind::PageUp, 0, {C}, CommandCode::PreviousTab);
    for (char d = '1'; d <= '8'; ++d) put(L, d, {C}, CommandCode::SelectTab, d - '1');
    put(L, '9', {C}, CommandCode::SelectLastTab);
    put(KeyKind::Left, 0, {A}, CommandCode::Back);
    put(KeyKind::BrowserBack, 0, {0, S}, CommandCode::Back);
    put(KeyKind::Right, 0, {A}, CommandCode::Forward);
    put(KeyKind::BrowserForward, 0, {0, S}, CommandCode::Forward);
    put(L, 'R', {C, C | S}, CommandCode::Reload);
    put(KeyKind::F5, 0, {0, C, S, C | S}, CommandCode::Reload);
    put(KeyKind::BrowserRefresh, 0, {0, S}, CommandCode::Reload);
    put(KeyKind::Escape, 0, {0}, CommandCode::Stop);
    put(L, 'L', {C}, CommandCode::FocusAddress);
    put(L, 'D', {A}, CommandCode::FocusAddress);
    put(KeyKind::F6, 0, {0, S}, CommandCode::FocusAddress);
    put(KeyKind::F11, 0, {0}, CommandCode::ToggleFullScreen);
    put(KeyKind::F12, 0, {0}, CommandCode::TogglePicker);
    put(L, 'C', {C | S}, CommandCode::TogglePicker);
    put(L, 'M', {C | S}, CommandCode::ToggleDeviceMode);
    return m;
}

TEST(KeyToCommand, EveryKeyUnderEveryModifierSetMatchesTheTable) {
    const auto expected = ExpectedCommands();
    size_t commands = 0;
    for (unsigned mods = 0; mods < 8; ++mods) {
        for (const KeyEvent& k : AllKeys(mods)) {
            auto it = expected.find({static_cast<int>(k.kind), k.key, mods});
            const BrowserCommand want = it == expected.end() ? BrowserCommand{} : it->second;
            const BrowserCommand got = KeyToCommand(k);
            EXPECT_EQ(static_cast<int>(got.code), static_cast<int>(want.code))
                << "kind " << static_cast<int>(k.kind) << " key " << static_cast<int>(k.key) << " mods " << mods;
            EXPECT_EQ(got.argument, want.argument) << "kind " << static_cast<int>(k.kind) << " mods " << mods;
            if (got.code != CommandCode::None) ++commands;
        }
    }
    EXPECT_EQ(commands, expected.size());  // every table row is reachable
}

TEST(KeyToCommand, NamedCases) {
    struct Case {
        KeyEvent key;
        CommandCode code;
        std::uint32_t argument;
    } cases[] = {
        {Key(KeyKind::LetterOrDigit, C | A, 'T'), CommandCode::None, 0},
        {Key(KeyKind::LetterOrDigit, C | S, 'C'), CommandCode::TogglePicker, 0},
        {Key(KeyKind::F5, C), CommandCode::Reload, 0},
        {Key(KeyKind::F5, S), CommandCode::Reload, 0},
        {Key(KeyKind::F5, A), CommandCode::None, 0},
        {Key(KeyKind::LetterOrDigit, C, '9'), CommandCode::SelectLastTab, 0},
        {Key(KeyKind::LetterOrDigit, C, '1'), CommandCode::SelectTab, 0},
        {Key(KeyKind::LetterOrDigit, C, '8'), CommandCode::SelectTab, 7},
        {Key(KeyKind::LetterOrDigit, C, '0'), CommandCode::None, 0},
        {Key(KeyKind::Left, A), CommandCode::Back, 0},
        {Key(KeyKind::Left, A | S), CommandCode::None, 0},
        {Key(KeyKind::Escape, 0), CommandCode::Stop, 0},
        {Key(KeyKind::Escape, S), CommandCode::None, 0},
        {Key(KeyKind::LetterOrDigit, C | S, 'T'), CommandCode::None, 0},
        {Key(KeyKind::Text, C), CommandCode::None, 0},
    };
    for (const Case& c : cases) {
        const BrowserCommand got = KeyToCommand(c.key);
        EXPECT_EQ(static_cast<int>(got.code), static_cast<int>(c.code)) << static_cast<int>(c.key.kind);
        EXPECT_EQ(got.argument, c.argument);
    }
}

TEST(KeyToScrollAction, ModifierOrderAndPlainKeys) {
    struct Row {
        KeyKind kind;
        unsigned mods;
        ScrollAction want;
    } rows[] = {
        {KeyKind::Home, C, ScrollAction::Top},
        {KeyKind::End, C, ScrollAction::Bottom},
        {KeyKind::Down, C, ScrollAction::None},
        {KeyKind::Space, S, ScrollAction::PageUp},
        {KeyKind::Down, S, ScrollAction::None},
        {KeyKind::Up, 0, ScrollAction::LineUp},
        {KeyKind::Down, 0, ScrollAction::LineDown},
        {KeyKind::PageUp, 0, ScrollAction::PageUp},
        {KeyKind::PageDown, 0, ScrollAction::PageDown},
        {KeyKind::Home, 0, ScrollAction::Top},
        {KeyKind::End, 0, ScrollAction::Bottom},
        {KeyKind::Space, 0, ScrollAction::PageDown},
        {KeyKind::Left, 0, ScrollAction::None},
        {KeyKind::Enter, 0, ScrollAction::None},
    };
    for (const Row& r : rows)
        EXPECT_EQ(KeyToScrollAction(Key(r.kind, r.mods)), r.want) << static_cast<int>(r.kind) << " " << r.mods;
    for (unsigned mods : {A, A | C, A | S, A | C | S})
        for (const KeyEvent& k : AllKeys(mods)) EXPECT_EQ(KeyToScrollAction(k), ScrollAction::None);
}

TEST(KeyToScrollAction, CtrlWithShiftScrollsNothing) {
    // Ctrl+Shift+Home and Ctrl+Shift+Space select in text fields; they never scroll.
    for (const KeyEvent& k : AllKeys(C | S)) EXPECT_EQ(KeyToScrollAction(k), ScrollAction::None);
}

TEST(ScrollTarget, StepsAndClamps) {
    struct Row {
        ScrollAction action;
        float offset, view, max, want;
    } rows[] = {
        {ScrollAction::PageDown, 0, 30, 1000, 40},      // page step at least 40
        {ScrollAction::PageDown, 100, 400, 1000, 450},  // 0.875 of the view
        {ScrollAction::PageUp, 500, 400, 1000, 150},
        {ScrollAction::PageUp, 100, 400, 1000, 0},
        {ScrollAction::LineDown, 980, 400, 1000, 1000},
        {ScrollAction::LineUp, 100, 400, 1000, 60},
        {ScrollAction::LineUp, 10, 400, 1000, 0},
        {ScrollAction::Top, 700, 400, 1000, 0},
        {ScrollAction::Bottom, 0, 400, 1000, 1000},
        {ScrollAction::Bottom, 0, 400, -50, 0},
        {ScrollAction::LineDown, 0, 400, -50, 0},
        {ScrollAction::None, 300, 400, 1000, 300},
    };
    for (const Row& r : rows)
        EXPECT_FLOAT_EQ(ScrollTarget(r.action, r.offset, r.view, r.max), r.want)
            << static_cast<int>(r.action) << " from " << r.offset;
    EXPECT_EQ(ScrollTarget(ScrollAction::LineDown, std::nanf(""), 400, 1000), 0.0f);
}

TEST(KeyBreadcrumb, KindModifiersAndLetterOnlyWithOneOfCtrlAndAlt) {
    struct Row {
        KeyEvent key;
        std::uint32_t mods;
        const char* text;
    } rows[] = {
        {Key(KeyKind::LetterOrDigit, 0, 'A'), 0, ""},
        {Key(KeyKind::LetterOrDigit, S, 'A'), 2, ""},
        {Key(KeyKind::LetterOrDigit, C, 'T'), 1, "T"},
        {Key(KeyKind::LetterOrDigit, A | S, 'D'), 6, "D"},
        {Key(KeyKind::LetterOrDigit, C | A, 'Q'), 5, ""},
        {Key(KeyKind::Enter, C), 1, ""},
    };
    for (const Row& r : rows) {
        Breadcrumbs store;
        RecordKeyBreadcrumb(r.key, store);
        Breadcrumb out[64];
        ASSERT_EQ(store.CopyRecent(out), 1u);
        EXPECT_EQ(out[0].kind, 9);
        EXPECT_EQ(out[0].a, static_cast<std::uint32_t>(r.key.kind));
        EXPECT_EQ(out[0].b, r.mods);
        EXPECT_EQ(out[0].Text(), r.text);
    }
}

TEST(KeyBreadcrumb, PointCoordinatesClampAndTruncate) {
    struct Row {
        float in;
        std::uint32_t want;
    } rows[] = {{-3.5f, 0}, {0.0f, 0}, {12.9f, 12}, {65534.9f, 65534}, {65535.0f, 65535}, {1e9f, 65535},
                {std::numeric_limits<float>::infinity(), 65535}, {std::nanf(""), 0}};
    for (const Row& r : rows) EXPECT_EQ(BreadcrumbCoordinate(r.in), r.want) << r.in;
}

}  // namespace
