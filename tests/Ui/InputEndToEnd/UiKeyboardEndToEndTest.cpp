// End to end under the X server, as a new user would try it: the engine host's window with
// a text field, a button and a scrolling list; the UiInput, UiShortcut (which brings the
// text input system) and UiScroll systems in the scene; xdotool clicking, typing, pressing
// Ctrl+A, Ctrl+C, Enter and Tab and turning the wheel, and xclip reading the X clipboard.
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Engine/EngineHost.h"
#include "Engine/Scene.h"
#include "Support/EngineHostFixture.h"
#include "Support/EngineTestSupport.h"
#include "Systems/Engine/EngineSystems.h"
#include "Ecs/Systems/SystemRegistry.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiCells.h"
#include "Ui/TextInput/UiTextInputState.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

// Binds each Latin-1 keysym the keymap lacks to a keycode that has none, on the test's X
// server, before xdotool starts (it reads the keymap once, when it starts).
bool BindSpareKeys(std::initializer_list<KeySym> wanted) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(display, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(display, KeyCode(lo), hi - lo + 1, &per);
    bool ok = map != nullptr;
    int next = lo;
    for (KeySym want : wanted) {
        if (!ok || XKeysymToKeycode(display, want) != 0) continue;
        while (next <= hi && std::any_of(map + (next - lo) * per, map + (next - lo + 1) * per,
                                         [](KeySym k) { return k != NoSymbol; }))
            ++next;
        if (next > hi) {
            ok = false;
            break;
        }
        KeySym bound[2] = {want, want};
        XChangeKeyboardMapping(display, next++, 2, bound, 1);
    }
    if (map) XFree(map);
    XSync(display, False);
    XCloseDisplay(display);
    return ok;
}

using uirowstest::Cells;

constexpr uint64_t kCanvas = 0x5201, kField = 0x5202, kButton = 0x5203, kList = 0x5204;

int64_t AddRow(const char* table, uint64_t entity) {
    const uint64_t n = std::strlen(table);
    const Ecs::DoDB::TableHandle h(table, n);
    if (!h.Found()) return -1;
    const uint64_t row = h.RowCount();
    if (dodb_table_grow(table, n, 1) < 0 || dodb_table_commit_rows(table, n, 1) < 0) return -1;
    auto* ids = static_cast<uint64_t*>(h.ColumnForWriteData("entity_id"));
    if (!ids) return -1;
    ids[row] = entity;
    return int64_t(row);
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// An interactive element on the canvas at (x, y) of size (w, h) in window pixels.
int64_t Element(uint64_t e, float x, float y, float w, float h, int16_t z) {
    const int64_t r = AddRow("UiElement", e);
    if (r < 0) return r;
    Cells<uint64_t>("UiElement", "ui_canvas")[r] = kCanvas;
    Cells<uint64_t>("UiElement", "ui_parent")[r] = kCanvas;
    Cells<uint64_t>("UiElement", "tags")[r] = 1;
    Cells<uint16_t>("UiElement", "ui_flags")[r] = 0x40;
    Cells<int16_t>("UiElement", "ui_z")[r] = z;
    Cells<uint16_t>("UiElement", "ui_rx")[r] = PackUiPosition(x / 320);
    Cells<uint16_t>("UiElement", "ui_ry")[r] = PackUiPosition(y / 200);
    Cells<uint16_t>("UiElement", "ui_rw")[r] = PackUiPosition(w / 320);
    Cells<uint16_t>("UiElement", "ui_rh")[r] = PackUiPosition(h / 200);
    Cells<float>("UiElement", "ui_dw")[r] = w;
    Cells<float>("UiElement", "ui_dh")[r] = h;
    return r;
}

class UiKeyboardEndToEnd : public QvTest::TempDirTest {
protected:
    void TearDown() override {
        UiTextInputState::Clear();
        EngineHost::Shutdown();
        QvTest::TempDirTest::TearDown();
    }
    static void Frames(int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(QvTest::PumpedFrame());
    }
    static uint64_t Focused() {
        uint64_t f = 0;
        UiFocus::Get(kCanvas, f);
        return f;
    }
};

TEST_F(UiKeyboardEndToEnd, TypeCopySubmitTabAndWheel) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display";
    ASSERT_TRUE(Shell("command -v xdotool >/dev/null")) << "xdotool is not installed";
    ASSERT_TRUE(Shell("command -v xclip >/dev/null")) << "xclip is not installed";
    ::setenv("QUORVANE_OFFSCREEN", "1", 1);
    Systems::RegisterEngineSystems();
    const BootResult boot = EngineHost::Boot(QvTest::EmptyWorldConfig("UiKeyboardEndToEnd"));
    ASSERT_TRUE(boot.ok) << boot.message;
    EngineHost::ShowWindow();
    Scene& scene = *EngineHost::Instance().scene;
    for (const char* name : {"UiInput", "UiShortcut"})
        ASSERT_GE(Systems::SystemRegistry::Create(name, Systems::kPhaseUpdate, scene.updateSystems), 1) << name;

    const int64_t cr = AddRow("UiCanvas", kCanvas);
    ASSERT_GE(cr, 0);
    Cells<uint16_t>("UiCanvas", "ui_cw")[cr] = 320;
    Cells<uint16_t>("UiCanvas", "ui_ch")[cr] = 200;
    Cells<uint64_t>("UiCanvas", "tags")[cr] = 1;
    ASSERT_GE(Element(kField, 10, 10, 200, 30, 1), 0);
    ASSERT_GE(Element(kButton, 220, 10, 80, 30, 2), 0);
    const int64_t lr = Element(kList, 10, 60, 300, 120, 3);
    ASSERT_GE(lr, 0);
    Cells<uint8_t>("UiElement", "ui_scroll")[lr] = 2;
    Cells<float>("UiElement", "ui_cey")[lr] = 1000;
    ASSERT_TRUE(UiStore::AddUiTextInput(kField, UiTextInputValues{}));

    Frames(5);
    ASSERT_NE(UiTextInputState::Find(kField), nullptr) << "the text input system keeps a record for the row";
    const std::string window = "$(xdotool search --sync --onlyvisible --name UiKeyboardEndToEnd | head -1)";
    ASSERT_TRUE(Shell("xdotool mousemove --sync --window " + window + " 50 25"));
    Frames(5);
    ASSERT_TRUE(Shell("xdotool mousedown 1"));
    Frames(5);
    ASSERT_TRUE(Shell("xdotool mouseup 1"));
    ASSERT_TRUE(QvTest::FramesUntil([] { return Focused() == kField; }, QvTest::PumpedFrame))
        << "the click focused the field";
    // xdotool would map a spare key to each character missing from the keymap only while
    // it types it, and a window that reads the press after the mapping is undone (a slow
    // frame on a loaded machine) finds no character there: both are bound for good first.
    ASSERT_TRUE(BindSpareKeys({0xE9, 0xF6})) << "no spare keycodes for \u00e9 and \u00f6";
    const std::string typed = "h\xC3\xA9llo w\xC3\xB6rld";
    ASSERT_TRUE(Shell("(xdotool type --delay 120 '" + typed + "' &)"));
    QvTest::FramesUntil([&] { return UiTextInputState::Find(kField)->text == typed; }, QvTest::PumpedFrame);
    EXPECT_EQ(UiTextInputState::Find(kField)->text, typed);
    ASSERT_TRUE(Shell("xdotool key --delay 40 ctrl+a ctrl+c"));

    // xclip asks the window for the clipboard; the window answers while it pumps events. Until
    // the window has read ctrl+c another owner (or none) answers, so a read that ends with no
    // text is made again.
    const std::string out = (Dir() / "clip.txt").string(), read = (Dir() / "read").string();
    const std::string xclip = "(timeout 20 xclip -o -selection clipboard > " + out + " 2>/dev/null; touch " + read + ") &";
    ASSERT_TRUE(Shell(xclip));
    std::string clip;
    QvTest::FramesUntil([&] {
        clip = QvTest::ReadWhole(out);
        if (clip.empty() && access(read.c_str(), F_OK) == 0) {
            std::remove(read.c_str());
            EXPECT_TRUE(Shell(xclip));
        }
        return !clip.empty();
    }, QvTest::PumpedFrame);
    EXPECT_EQ(clip, "h\xC3\xA9llo w\xC3\xB6rld");

    // A double click on a word selects it, sent whole between two frames (quick) or
    // press by press while the frames go on (held); a click at the end first places the
    // caret there, and half a second passes so it is no part of the double click. The held
    // presses come from one xdotool, whose own pauses keep them apart: four processes
    // started one after another on a loaded machine would space them past a double click.
    const std::string sent = (Dir() / "sent").string();
    const struct {
        const char* name;
        std::string command;
    } doubles[] = {
        {"quick", "xdotool click --repeat 2 --delay 80 1"},
        {"held", "(xdotool mousedown 1 sleep 0.04 mouseup 1 sleep 0.08 mousedown 1 sleep 0.04 mouseup 1; touch " +
                     sent + ") &"},
    };
    for (const auto& d : doubles) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(Shell("xdotool mousemove --sync --window " + window + " 200 25 click 1"));
        EXPECT_TRUE(QvTest::FramesUntil([] {
            const UiTextInputRecord* rec = UiTextInputState::Find(kField);
            return rec->caret == rec->anchor;
        }, QvTest::PumpedFrame)) << "the click placed the caret";
        ASSERT_TRUE(Shell("xdotool mousemove --sync --window " + window + " 14 25"));
        Frames(60);
        std::remove(sent.c_str());
        ASSERT_TRUE(Shell(d.command));
        const auto ended = [&] { return d.command.back() != '&' || access(sent.c_str(), F_OK) == 0; };
        ASSERT_TRUE(QvTest::FramesUntil(ended, QvTest::PumpedFrame)) << "xdotool never ended";
        EXPECT_TRUE(QvTest::FramesUntil([] {
            const UiTextInputRecord* rec = UiTextInputState::Find(kField);
            return rec->clickCount >= 2 && rec->caret != rec->anchor;
        }, QvTest::PumpedFrame)) << "the double click selected nothing";
        const UiTextInputRecord* rec = UiTextInputState::Find(kField);
        const uint32_t from = std::min(rec->anchor, rec->caret), to = std::max(rec->anchor, rec->caret);
        const std::string selected = rec->text.substr(from, to - from);
        EXPECT_TRUE(selected == "h\xC3\xA9llo" || selected == "w\xC3\xB6rld") << "a whole word: '" << selected << "'";
        EXPECT_EQ(rec->clickCount, 2u);
    }

    ASSERT_TRUE(Shell("xdotool key Return"));
    bool submitted = false;
    std::string submittedText;
    QvTest::FramesUntil([&] {
        std::vector<UiTextInputNotice> notices;
        UiTextInputNotices::TakeAll(notices);
        for (const UiTextInputNotice& n : notices)
            if (n.entity == kField && n.kind == UiTextInputNoticeKind::Submitted) {
                submitted = true;
                UiTextInputState::GetText(kField, submittedText);
            }
        return submitted;
    }, QvTest::PumpedFrame);
    EXPECT_TRUE(submitted);
    EXPECT_EQ(submittedText, "h\xC3\xA9llo w\xC3\xB6rld");

    ASSERT_TRUE(Shell("xdotool key Tab"));
    EXPECT_TRUE(QvTest::FramesUntil([] { return Focused() == kButton; }, QvTest::PumpedFrame))
        << "Tab moved on to the next interactive element";

    ASSERT_TRUE(Shell("xdotool mousemove --sync --window " + window + " 150 120"));
    Frames(5);
    ASSERT_TRUE(Shell("xdotool click 5"));
    QvTest::FramesUntil([&] { return Cells<float>("UiElement", "ui_scy")[lr] != 0.0f; }, QvTest::PumpedFrame);
    Frames(10);  // room for a second, wrong step
    EXPECT_EQ(Cells<float>("UiElement", "ui_scy")[lr], 100.0f) << "one wheel step";
    ASSERT_TRUE(Shell("xdotool click 5"));
    QvTest::FramesUntil([&] { return Cells<float>("UiElement", "ui_scy")[lr] != 100.0f; }, QvTest::PumpedFrame);
    Frames(10);
    EXPECT_EQ(Cells<float>("UiElement", "ui_scy")[lr], 200.0f);
}

}  // namespace
