// The UI text input system over the engine manifest's UI tables with a hand-made face
// ('w' 20 px, 'x' 30 px, space 10 px at 32 px): typed text and keys through the window
// layer's callbacks, presses through the event log and the shared pointers, clipboard hooks
// replaced, the children's layout, the caret blink and its timed redraw.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../TextLayout/TextFixture.h"
#include "Host/Redraw.h"
#include "Host/FrameClock.h"
#include "Host/PublishedPointer.h"
#include "graphics/Input/Input.h"
#include "Ui/Documents/UiDoc.h"
#include "Ui/Input/UiEventLog.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/Input/UiInputSystem.h"
#include "Ui/NodeRows/NodeRowsSupport.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiCells.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/TextInput/CaretStops.h"
#include "Ui/TextInput/ShortcutChord.h"
#include "Ui/TextInput/UiTextInputState.h"
#include "Ui/TextInputSystem/UiTextInputSystem.h"
#include "Ui/TextStore/UiTextStore.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using noderowstest::CellOf;
using noderowstest::FloatOf;
namespace G = Oskeldar::Quorvane::Graphics;

namespace {

// Modifier bits for the key callback; they can be combined, as in kCtrl | kAlt, which is 6.
constexpr int kCtrl = 2, kShiftMod = 1, kAlt = 4;
// Packed colours as the tint cells hold them. Input sets its placeholder channels to 128 / 255,
// which encodes to 0x80 in every byte of kGrey.
constexpr uint32_t kWhite = 0xFFFFFFFFu, kGrey = 0x80808080u;

// The test's clipboard: a paste reads held, a copy or cut writes set, and sets counts the writes
// so that a copy that must not happen can be noticed.
struct Clip {
    std::string held;
    std::string set;
    int sets = 0;
};
// Global because the hooks installed in SetUp are lambdas that capture nothing.
Clip g_clip;

// Drives a real UiTextInputSystem one frame at a time. Characters and keys enter through the
// window callbacks, presses through the shared pointer record and the event log. Tick then runs
// the system, and the tests read the records, cells, notices and clipboard afterwards.
class TextInputs : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        // The registry is emptied before the face is registered, so faces of an earlier test do
        // not stay behind it.
        FontRegistry::ResetForTesting();
        font_ = TextTest::RegisterFace(TextTest::MakeFace());
        UiTextInputState::Clear();
        UiTextInputNotices::Clear();
        UiEventLog::Get().Clear();
        SharedInputRecords::Instance() = SharedInputRecords{};
        g_clip = {};
        UiTextInputClipboard::Hooks() = {[](void*, std::string& out, uint16_t, uint8_t) {
                                             out = g_clip.held;
                                             // An empty clipboard reports false, meaning there is
                                             // nothing to paste.
                                             return !out.empty();
                                         },
                                         [](void*, std::string_view t) {
                                             g_clip.set.assign(t);
                                             ++g_clip.sets;
                                         },
                                         nullptr};
        G::ResetInjectedInput();
        G::CaptureInputFrame();
        // Two swaps: the first moves leftover typing into the frame that the system reads, the
        // second replaces that frame with an empty one.
        G::SwapTextInputFrame();
        G::SwapTextInputFrame();
        ResetRedrawState();
        clock_.Init();
        canvas_ = Canvas(0);
    }
    void TearDown() override {
        // The hooks are static and would otherwise keep pointing at this test's clipboard.
        UiTextInputClipboard::Hooks() = UiTextInputClipboard::Defaults();
        G::ResetInjectedInput();
        G::CaptureInputFrame();
        G::SwapTextInputFrame();
        G::SwapTextInputFrame();
        UiTextInputState::Clear();
        UiTextInputNotices::Clear();
        UiTextInputActive::Set(false);
        SharedInputRecords::Instance() = SharedInputRecords{};
        FontRegistry::ResetForTesting();
    }
    uint64_t Canvas(int16_t layer) {
        const uint64_t c = uirowstest::NewEntities(1)[0];
        UiCanvasValues v;
        v.sortLayer = layer;
        EXPECT_GE(UiStore::SpawnCanvasRow(c, v, 1), 0);
        uint64_t row = 0;
        EXPECT_TRUE(UiStore::FindEntityRow(UiTables::kCanvas, c, row));
        // The size is written straight into the cells. Input encodes its x against the same width
        // of 800.
        uirowstest::Cells<uint16_t>("UiCanvas", "ui_cw")[row] = 800;
        uirowstest::Cells<uint16_t>("UiCanvas", "ui_ch")[row] = 600;
        return c;
    }
    // Gives a reference into the column, so a test can read or overwrite the cell in place. A
    // missing row fails the test and falls back to row 0.
    template <typename T>
    static T& Cell(uint64_t e, const char* column) {
        uint64_t row = 0;
        EXPECT_TRUE(UiStore::FindEntityRow(UiTables::kElement, e, row));
        return uirowstest::Cells<T>("UiElement", column)[row];
    }
    // An input 200 px wide at x 100 of the canvas, configured as a document would.
    uint64_t Input(uint64_t canvas, const std::string& value = "", uint8_t flags = 0, float width = 200,
                   const std::string& placeholder = "", uint8_t align = 0) {
        const uint64_t e = uirowstest::NewEntities(1)[0];
        UiElementValues v;
        v.parent = canvas;
        v.flags = 0x40;
        EXPECT_GE(UiStore::SpawnElementRow(e, v, 1), 0);
        Cell<uint64_t>(e, "ui_canvas") = canvas;
        Cell<uint16_t>(e, "ui_rx") = CanvasCoord::Encode(100, 800);
        // With the default inset of 2 px on each side, a width of 200 leaves 196 px for text.
        Cell<float>(e, "ui_dw") = width;
        UiTextInputValues settings;
        settings.flags = flags;
        for (float& c : settings.textColour) c = 1.0f;
        for (float& c : settings.placeholderColour) c = 128.0f / 255.0f;
        UiDocDecl style;
        style.font = uint8_t(font_);
        style.size_px_int = 32;
        style.ws = 3;  // spaces kept, as the document runtime styles inputs
        style.align = align;
        // Apply adds the input row and the record, so nothing else has to be set up before the
        // first tick.
        EXPECT_TRUE(UiTextInputState::Apply(e, settings, style, value, placeholder));
        return e;
    }
    bool Tick(float dt = 0.016f) {
        clock_.TickFixed(dt);
        const bool active = system_.TickOnce();
        // The log is cleared after the system has read it, so a press counts for one tick only.
        UiEventLog::Get().Clear();
        return active;
    }
    // Text and then keys of one frame, then the tick.
    bool Frame(const std::vector<std::pair<int, int>>& keys, const std::string& text = "") {
        // The character callback takes code points, so the UTF-8 is decoded first. C3 A9, for
        // example, gives (3 << 6) | 0x29 = 0xE9. The text must be well formed, because the lead
        // byte alone decides how many bytes are read.
        for (size_t i = 0; i < text.size();) {
            const auto c = static_cast<unsigned char>(text[i]);
            uint32_t cp = c;
            size_t n = 1;
            if (c >= 0xF0) cp = c & 0x07, n = 4;
            else if (c >= 0xE0) cp = c & 0x0F, n = 3;
            else if (c >= 0xC0) cp = c & 0x1F, n = 2;
            for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            G::InputCallbacks::Char(nullptr, cp);
            i += n;
        }
        // Keys go in after the text, so a frame with "?" and Enter submits a text that already
        // ends in the question mark.
        for (const auto& [key, mods] : keys) G::InputCallbacks::Key(nullptr, key, 0, 1 /* press */, mods);
        G::SwapTextInputFrame();
        const bool active = Tick();
        // Without this second swap a later bare Tick would read the same typing again.
        G::SwapTextInputFrame();
        return active;
    }
    bool Type(const std::string& text) { return Frame({}, text); }
    bool Key(int key, int mods = 0) { return Frame({{key, mods}}); }
    // A press of the mouse on `target` at canvas x, as the UI input system reports it.
    void Press(uint64_t target, float x, bool present = true) {
        // wasDown stays 1 until Release, and a drag depends on that. Target 0 is a press on empty
        // canvas; it pushes no event, so the system can see it only in the pointer record.
        SharedPointerRecord& p = SharedInputRecords::Instance().pointers[0];
        p.present = present;
        p.canvas = present ? canvas_ : 0;
        p.x = x, p.y = 10;
        p.pressTarget = target;
        p.wasDown = 1;
        if (target != 0 && present) UiEventLog::Get().Push({target, canvas_, kUiEventPress, 0, x, 10});
    }
    void Release() {
        // The release gets a tick of its own, so that the system sees the button up before a next
        // press.
        SharedInputRecords::Instance().pointers[0].wasDown = 0;
        Tick();
    }
    const UiTextInputRecord& R(uint64_t e) {
        const UiTextInputRecord* r = UiTextInputState::Find(e);
        EXPECT_NE(r, nullptr);
        // A missing record fails the test and yields this empty one, so the checks that follow do
        // not read through a null pointer.
        static UiTextInputRecord none;
        return r ? *r : none;
    }
    void Select(uint64_t e, uint32_t caret, uint32_t anchor) { UiTextInputState::SetSelection(e, caret, anchor); }
    uint64_t Focused(uint64_t canvas) {
        uint64_t f = 0;
        UiFocus::Get(canvas, f);
        return f;
    }
    std::vector<UiTextInputNotice> Notices() {
        std::vector<UiTextInputNotice> out;
        UiTextInputNotices::TakeAll(out);
        return out;
    }
    // Input reads this id, so a test can put another face here before it makes its inputs.
    uint32_t font_ = 0;
    uint64_t canvas_ = 0;
    FrameClock clock_;
    Systems::UiTextInputSystem system_;
};

TEST_F(TextInputs, TypingSubmitAndEscapeQueueTheirNotices) {
    const uint64_t e = Input(canvas_);
    // The focus lives on the canvas; the system finds its keyboard input from there on the next
    // tick.
    ASSERT_TRUE(UiFocus::Set(canvas_, e));
    EXPECT_TRUE(Tick());
    EXPECT_TRUE(UiTextInputActive::Get());
    EXPECT_EQ(system_.KeyboardInput(), e);
    Type("h\xC3\xA9llo\t");
    EXPECT_EQ(R(e).text, "h\xC3\xA9llo") << "the tab is dropped";
    // Counted in bytes: h is 1, é is 2 and llo is 3, which makes 6.
    EXPECT_EQ(R(e).caret, 6u);
    const std::vector<UiTextInputNotice> typed = Notices();
    ASSERT_EQ(typed.size(), 1u) << "a frame that changed the text ends with one Edited";
    EXPECT_EQ(typed[0].kind, UiTextInputNoticeKind::Edited);
    Type("\t");
    EXPECT_EQ(UiTextInputNotices::Count(), 0u) << "a frame that changed nothing tells nothing";
    // Two frames: the first queues an Edited, the second starts by clearing it, so the Enter's
    // Submitted stands alone.
    Type("!");
    Frame({{257, 0}});
    std::vector<UiTextInputNotice> n = Notices();
    ASSERT_EQ(n.size(), 1u) << "the Edited of the earlier frame was cleared with its frame";
    EXPECT_EQ(n[0].kind, UiTextInputNoticeKind::Submitted);
    // Text and Enter in one frame: Edited first, then Submitted.
    Frame({{257, 0}}, "?");
    n = Notices();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].kind, UiTextInputNoticeKind::Edited);
    EXPECT_EQ(n[1].kind, UiTextInputNoticeKind::Submitted);
    // The notice carries the revision after the question mark went in, not the one from the start
    // of the frame.
    EXPECT_EQ(n[1].revision, R(e).revision);
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_submits"), 2u);
    EXPECT_EQ(R(e).text, "h\xC3\xA9llo!?");
    EXPECT_EQ(Focused(canvas_), e) << "submit leaves the focus";
    Key(256);
    n = Notices();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].kind, UiTextInputNoticeKind::Escaped);
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_escapes"), 1u);
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_rev"), R(e).revision);
}

TEST_F(TextInputs, AFullFieldTakesNothing) {
    // One piece is 20 bytes, mixing one, two and three byte characters with a combining accent.
    // 204 pieces make 4080 bytes, and 16 x fill the field to exactly 4096.
    const std::string piece = "caf\xC3\xA9 e\xCC\x81t\xC3\xA9 \xE2\x82\xAC" "10, ";
    std::string full;
    while (full.size() + piece.size() <= 4096) full += piece;
    while (full.size() < 4096) full += 'x';
    const uint64_t e = Input(canvas_, full);
    ASSERT_EQ(R(e).text, full);
    ASSERT_TRUE(UiFocus::Set(canvas_, e));
    Tick();
    // 2000 is 100 whole pieces, so the caret stands between two characters. Nothing is selected,
    // so a typed letter has no room to take over.
    Select(e, 2000, 2000);
    Tick();
    ASSERT_EQ(R(e).caret, R(e).anchor);
    Type("q");
    EXPECT_EQ(R(e).text, full);
    EXPECT_EQ(R(e).caret, R(e).anchor);
}

// The records outlive the system (a scene's new system starts its clock at 0): a click
// stamped by an earlier system is no first half of a double click, so a single press on the
// period of a full field places the caret and a keystroke there changes nothing.
TEST_F(TextInputs, AClickStampedByAnEarlierSystemIsNoDoubleClick) {
    const std::string full = "ww." + std::string(4093, 'w');
    const uint64_t e = Input(canvas_, full);
    ASSERT_TRUE(UiFocus::Set(canvas_, e));
    const float origin = 100 + 2;
    {
        Systems::UiTextInputSystem earlier;
        // The long step puts the earlier system's click at about 3 s, later than anything on the
        // new system's clock. Measured against that new clock the click's age would be negative,
        // which is below any double-click limit.
        clock_.TickFixed(3.0f);
        earlier.TickOnce();
        Select(e, 0, 0);
        clock_.TickFixed(0.016f);
        earlier.TickOnce();
        // The middle of the period is at 42.5 px, so 42 goes to its left side, stop 2.
        Press(e, origin + 42);  // on the period (40 to 45 px), nearer its left side
        clock_.TickFixed(0.016f);
        earlier.TickOnce();
        // Tick drives system_, so for the earlier system the log and the pointer are reset by
        // hand.
        UiEventLog::Get().Clear();
        SharedInputRecords::Instance().pointers[0].wasDown = 0;
        clock_.TickFixed(0.016f);
        earlier.TickOnce();
        ASSERT_EQ(R(e).caret, 2u);
        ASSERT_EQ(R(e).anchor, 2u);
    }
    Tick();
    Press(e, origin + 42);
    Tick();
    Release();
    EXPECT_EQ(R(e).caret, 2u);
    EXPECT_EQ(R(e).anchor, 2u) << "a single press selects nothing";
    // Had the press selected the period, its byte would have made room and the letter would have
    // replaced it.
    Type("q");
    // A plain truth check keeps the 4096 characters out of the failure message, which shows just
    // the first eight.
    EXPECT_TRUE(R(e).text == full) << "the field begins " << R(e).text.substr(0, 8);
    // Within this system's own clock the same spot twice is still a double click.
    Press(e, origin + 42);
    Tick();
    Release();
    EXPECT_EQ(R(e).anchor, 2u);
    EXPECT_EQ(R(e).caret, 3u);
}

TEST_F(TextInputs, EditingKeys) {
    const uint64_t e = Input(canvas_, "ww wwx");
    ASSERT_TRUE(UiFocus::Set(canvas_, e));
    Tick();
    Select(e, 6, 6);
    Key(263, kCtrl);  // Ctrl+Left from inside the word: its start
    EXPECT_EQ(R(e).caret, 3u);
    // The word step would have gone further left; here the caret passes a single character, from 3
    // to 2.
    Key(263, kCtrl | kAlt);  // acts like no modifier: one character
    EXPECT_EQ(R(e).caret, 2u);
    Select(e, 6, 6);
    Key(259, kCtrl);  // Ctrl+Backspace at the end
    EXPECT_EQ(R(e).text, "ww ");
    // Caret 1, anchor 3: the caret is already at the left end, and Left only drops the selection
    // instead of moving on to 0.
    Select(e, 1, 3);
    Key(263);  // Left with a selection: its left end
    EXPECT_EQ(R(e).caret, 1u);
    EXPECT_EQ(R(e).anchor, 1u);
    Key(263, kShiftMod);
    EXPECT_EQ(R(e).caret, 0u);
    EXPECT_EQ(R(e).anchor, 1u);
    Key(269);
    EXPECT_EQ(R(e).caret, 3u);
    // Shift moves the caret and leaves the anchor, so the whole text is selected from the right
    // and Delete can clear it.
    Key(268, kShiftMod);
    EXPECT_EQ(R(e).caret, 0u);
    EXPECT_EQ(R(e).anchor, 3u);
    Key(261);  // Delete the selection
    EXPECT_EQ(R(e).text, "");
    Type("a-1");
    Key(259);
    EXPECT_EQ(R(e).text, "a-");
    Key(265);  // Up: a one-line field does nothing
    EXPECT_EQ(R(e).caret, 2u);
}

TEST_F(TextInputs, ClipboardCommands) {
    const uint64_t e = Input(canvas_, "copy me");
    ASSERT_TRUE(UiFocus::Set(canvas_, e));
    Tick();
    Key(65, kCtrl);  // Ctrl+A
    EXPECT_EQ(R(e).anchor, 0u);
    EXPECT_EQ(R(e).caret, 7u);
    Key(67, kCtrl);
    EXPECT_EQ(g_clip.set, "copy me");
    // The caret is at the left end this time; the cut still takes bytes 4 to 7 in text order.
    Select(e, 4, 7);
    Key(88, kCtrl);  // cut
    EXPECT_EQ(g_clip.set, " me");
    EXPECT_EQ(R(e).text, "copy");
    g_clip.held = "line one\nline two";
    Key(86, kCtrl);
    EXPECT_EQ(R(e).text, "copyline oneline two");
    // With everything selected the paste replaces the old text, so the limit applies to the pasted
    // part alone and 4096 of the 5000 letters go in.
    Key(65, kCtrl);
    g_clip.held = std::string(5000, 'p');
    Key(86, kCtrl);
    EXPECT_EQ(R(e).text, std::string(4096, 'p')) << "cut at the field's limit";
    const int sets = g_clip.sets;
    Select(e, 3, 3);
    Key(67, kCtrl);
    EXPECT_EQ(g_clip.sets, sets) << "nothing selected: nothing copied";
    UiTextInputClipboard::Hooks() = {};
    Key(86, kCtrl);
    EXPECT_EQ(R(e).text.size(), 4096u) << "no hook: paste does nothing";
}

// A masked input (flag bit 2) draws one bullet (12 px here) for each code point of its
// text: the caret, the selection and presses go by the bullets' widths while the text keeps
// what was typed; it copies and cuts nothing; its placeholder is drawn as written.
TEST_F(TextInputs, AMaskedInputDrawsABulletForEachCodePoint) {
    FontFace face = TextTest::MakeFace();
    face.glyphs.insert(face.glyphs.end() - 1, TextTest::Glyph(0x2022, 12));
    // This must come before the inputs are made, because Input puts font_ into their style.
    font_ = TextTest::RegisterFace(std::move(face));
    const std::string bullet = "\xe2\x80\xa2";
    // Four bytes but three code points, so caret offsets and bullet counts differ: offset 4 is
    // drawn after three bullets, at 36 px.
    const uint64_t e = Input(canvas_, "wx\xc3\xa9", 2);
    Tick();
    const UiTextInputRecord& r = R(e);
    ASSERT_NE(r.textChild, 0u);
    EXPECT_EQ(r.shownText, bullet + bullet + bullet);
    EXPECT_EQ(UiTextStore::CopyText(r.textChild), bullet + bullet + bullet);
    UiFocus::Set(canvas_, e);
    Tick();
    const float origin = 100 + 2;  // element x plus the default inset
    // Each step goes on from the state the previous one left, so their order matters. Key 0 means
    // that the step types its text instead.
    struct Step {
        const char* what;
        int key;
        const char* typed;
        const char* text;
        uint32_t caret;
        float caretX;  // from the inset
    } steps[] = {
        {"End: after the third bullet, past the two bytes of the last", 269, "", "wx\xc3\xa9", 4, 36},
        {"Left: before the last character", 263, "", "wx\xc3\xa9", 2, 24},
        {"typing inserts at the caret", 0, "w", "wxw\xc3\xa9", 3, 36},
        {"Backspace deletes the character before it", 259, "", "wx\xc3\xa9", 2, 24},
        {"Delete the one after it", 261, "", "wx", 2, 24},
        {"Home", 268, "", "wx", 0, 0},
    };
    for (const Step& s : steps) {
        if (s.key) Key(s.key);
        else Type(s.typed);
        EXPECT_EQ(r.text, s.text) << s.what;
        EXPECT_EQ(r.caret, s.caret) << s.what;
        EXPECT_FLOAT_EQ(FloatOf("UiElement", r.caretChild, "pos_0"), 2 + s.caretX) << s.what;
    }
    EXPECT_EQ(r.shownText, bullet + bullet);
    Key(65, kCtrl);
    EXPECT_FLOAT_EQ(FloatOf("UiElement", r.selectionChild, "pos_0"), 2.0f);
    // Two code points are left, and 2 * 12 = 24.
    EXPECT_FLOAT_EQ(r.selectionWidth, 24.0f) << "the selection covers the bullets";
    Key(67, kCtrl);
    Key(88, kCtrl);
    EXPECT_EQ(g_clip.sets, 0) << "a hidden text was copied";
    EXPECT_EQ(r.text, "wx") << "a hidden text was cut";
    // 40 ticks of 0.016 s are 0.64 s.
    for (int i = 0; i < 40; ++i) Tick();  // past any double-click window
    Press(e, origin + 13);  // just past the first bullet's middle: after it
    Tick();
    Release();
    EXPECT_EQ(r.caret, 1u);
    // Empty, it shows its placeholder as written.
    const uint64_t empty = Input(canvas_, "", 2, 200, "xx");
    Tick();
    EXPECT_EQ(R(empty).shownText, "xx");
}

// A centred or right-aligned input moves a text that fits over by half or all of the room
// it leaves (the caret and presses with it); a text wider than the input scrolls as a
// left-aligned one does; justify is left.
TEST_F(TextInputs, AlignedInputsMoveATextThatFits) {
    struct Case {
        const char* what;
        uint8_t align;
        std::string value;
        float textX;  // the text child's x; inner width 196 from x 2
    } cases[] = {
        {"left", 0, "ww", 2},
        {"centred: (196 - 40) / 2 over", 1, "ww", 2 + 78},
        {"right: all of it", 2, "ww", 2 + 156},
        {"justify is left", 3, "ww", 2},
        {"a centred text that does not fit", 1, std::string(12, 'w'), 2},
    };
    for (const Case& c : cases) {
        const uint64_t e = Input(canvas_, c.value, 0, 200, "", c.align);
        Tick();
        const UiTextInputRecord& r = R(e);
        EXPECT_FLOAT_EQ(FloatOf("UiElement", r.textChild, "pos_0"), c.textX) << c.what;
        UiFocus::Set(canvas_, e);
        Tick();
        // For the text that does not fit, Home also brings the scroll back to 0, which the press
        // position below relies on.
        Key(268);  // Home: the caret at the text's start
        EXPECT_FLOAT_EQ(FloatOf("UiElement", r.caretChild, "pos_0"), c.textX) << c.what;
        for (int i = 0; i < 40; ++i) Tick();  // past any double-click window
        // The text child's x is relative to the input, which itself stands at 100 on the canvas.
        Press(e, 100 + c.textX + 29);  // 29 px in: nearer the first letter's end (20) than the second's (40)
        Tick();
        Release();
        EXPECT_EQ(r.caret, 1u) << c.what << ": a press goes by the moved text";
        // Focus is given up so that the next case starts with an unfocused canvas.
        UiFocus::Set(canvas_, 0);
        Tick();
    }
    // The placeholder of an empty centred input is centred: "xx" is 60 px.
    const uint64_t empty = Input(canvas_, "", 0, 200, "xx", 1);
    Tick();
    EXPECT_FLOAT_EQ(FloatOf("UiElement", R(empty).textChild, "pos_0"), 2 + 68.0f);
}

TEST_F(TextInputs, FocusingSelectsAllWithTheFlagOrByTab) {
    const uint64_t flagged = Input(canvas_, "www", 1);
    const uint64_t plain = Input(canvas_, "xx");
    Tick();
    UiFocus::Set(canvas_, flagged);
    // 25 px is nearest to the stop at 20, so a press that was allowed to place the caret would
    // leave it at 1.
    Press(flagged, 100 + 2 + 25);
    Tick();
    Release();
    EXPECT_EQ(R(flagged).anchor, 0u);
    EXPECT_EQ(R(flagged).caret, 3u) << "the focusing press keeps the select-all";
    // Focus by Tab: the shortcut system moved it; the Tab itself inserts nothing.
    UiFocus::Set(canvas_, plain);
    // Tab is given both as a held key and, below, as a key event, the way a real press shows up in
    // both.
    G::InjectKey(258, true);
    G::CaptureInputFrame();
    Key(258);
    // The held key is released again, so that later frames do not take Tab to be still down.
    G::ResetInjectedInput();
    G::CaptureInputFrame();
    EXPECT_EQ(R(plain).text, "xx");
    EXPECT_EQ(R(plain).anchor, 0u);
    EXPECT_EQ(R(plain).caret, 2u);
}

TEST_F(TextInputs, PressesPlaceTheCaretAndSelectWordsAndAll) {
    // The stops lie at 0, 20, 40, 50, 60, 80, 100, 105 and 125 px; the presses below are aimed by
    // these.
    const uint64_t e = Input(canvas_, "ww  ww.w");
    UiFocus::Set(canvas_, e);
    Tick();
    const float origin = 100 + 2;  // element x plus the default inset
    Press(e, origin + 29);  // between "w" (20) and "ww" (40): nearer the left
    Tick();
    Release();
    EXPECT_EQ(R(e).caret, 1u);
    for (int i = 0; i < 40; ++i) Tick();  // past the double-click window
    Press(e, origin + 31);
    Tick();
    Release();
    EXPECT_EQ(R(e).caret, 2u);
    Press(e, origin + 31);  // second press of a double click: the word
    // The second press selects the run of like characters under it: here the letters 0 to 2, later
    // the two spaces 2 to 4, then the period alone, 6 to 7.
    Tick();
    Release();
    EXPECT_EQ(R(e).anchor, 0u);
    EXPECT_EQ(R(e).caret, 2u);
    // One pixel from the last press, so it still belongs to the same series of clicks.
    Press(e, origin + 32);  // third, within 4 px: everything
    Tick();
    Release();
    EXPECT_EQ(R(e).anchor, 0u);
    EXPECT_EQ(R(e).caret, 8u);
    for (int i = 0; i < 40; ++i) Tick();  // past the double-click window
    Press(e, origin + 45);
    Tick();
    Release();
    Press(e, origin + 45);  // double on the space run
    Tick();
    Release();
    EXPECT_EQ(R(e).anchor, 2u);
    EXPECT_EQ(R(e).caret, 4u);
    for (int i = 0; i < 40; ++i) Tick();
    Press(e, origin + 102);  // "ww  ww" is 100 px: on the period
    Tick();
    Release();
    Press(e, origin + 102);
    Tick();
    Release();
    EXPECT_EQ(R(e).anchor, 6u);
    EXPECT_EQ(R(e).caret, 7u);
    for (int i = 0; i < 40; ++i) Tick();
    // Shift-click moves only the caret; a drag extends until the release.
    Select(e, 1, 1);
    G::InjectKey(340, true);
    // 80 px is exactly the stop after the fifth byte. The anchor stays at 1 because Shift is held.
    Press(e, origin + 80);
    Tick();
    G::ResetInjectedInput();
    EXPECT_EQ(R(e).anchor, 1u);
    EXPECT_EQ(R(e).caret, 5u);
    // Only the pointer record moves and no event is pushed, so the drag follows the record for as
    // long as wasDown is set.
    SharedInputRecords::Instance().pointers[0].x = origin + 140;
    Tick();
    EXPECT_EQ(R(e).caret, 8u) << "dragged past the end";
    Release();
    Tick();
    // The pointer moves back to the start with the button up; a drag still running would pull the
    // caret to 0.
    SharedInputRecords::Instance().pointers[0].x = origin;
    Tick();
    EXPECT_EQ(R(e).caret, 8u) << "released: the drag stopped";
    EXPECT_EQ(R(e).anchor, 1u);
}

TEST_F(TextInputs, PressesElsewhereBlurButAPressOffEveryCanvasDoesNot) {
    const uint64_t e = Input(canvas_, "w");
    const uint64_t other = uirowstest::NewEntities(1)[0];
    UiElementValues v;
    v.parent = canvas_;
    v.flags = 0x40;
    ASSERT_GE(UiStore::SpawnElementRow(other, v, 1), 0);
    UiFocus::Set(canvas_, e);
    Tick();
    // With no pointer present there is no canvas under the press, and the focus stays.
    Press(0, 0, false);
    Tick();
    Release();
    EXPECT_EQ(Focused(canvas_), e) << "no pointer present";
    Press(0, 700);  // empty canvas
    Tick();
    Release();
    EXPECT_EQ(Focused(canvas_), 0u);
    EXPECT_FALSE(Tick());
    UiFocus::Set(canvas_, e);
    Tick();
    // The element takes presses but is no text input. Nothing in the test moves the focus, so the
    // blur comes from the system.
    Press(other, 700);
    Tick();
    Release();
    EXPECT_EQ(Focused(canvas_), 0u);
}

// Keys typed before a press that moves the focus, in the same frame, edit the input they
// were typed into (a hidden one still copies nothing); keys typed after the press go where
// the press sent the focus.
TEST_F(TextInputs, KeysTypedBeforeAPressInTheSameFrameStayWithTheirInput) {
    struct Case {
        const char* what;
        bool ontoInput;
        uint8_t flags;
    } cases[] = {{"a press on the canvas", false, 0}, {"a press on another input", true, 0},
                 {"a hidden input, then a press on the canvas", false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t e = Input(canvas_, "ab", c.flags);
        const uint64_t f = Input(canvas_);
        UiFocus::Set(canvas_, e);
        Tick();
        g_clip = {};
        G::InputCallbacks::CursorPos(nullptr, 150, 10);
        // The queued order decides the outcome: select all, copy "ab", End, then c and x, and
        // Backspace takes the x away again, leaving "abc". The mouse press comes next, and the d
        // belongs to whatever it focused.
        G::InputCallbacks::Key(nullptr, 65 /* A */, 0, 1 /* press */, kCtrl);
        G::InputCallbacks::Key(nullptr, 67 /* C */, 0, 1 /* press */, kCtrl);
        G::InputCallbacks::Key(nullptr, 269 /* End */, 0, 1 /* press */, 0);
        G::InputCallbacks::Char(nullptr, 'c');
        G::InputCallbacks::Char(nullptr, 'x');
        G::InputCallbacks::Key(nullptr, 259 /* Backspace */, 0, 1 /* press */, 0);
        G::InputCallbacks::MouseButton(nullptr, 0, 1 /* press */, 0);
        G::InputCallbacks::Char(nullptr, 'd');
        // Both queues are handed over before the tick, so the system can place the mouse press
        // among the keys.
        G::SwapInputEventQueues();
        G::SwapTextInputFrame();
        if (c.ontoInput) {
            Press(f, 150);
            // By the time of the tick the focus is already on f. The keys from before the press
            // must still find their way to e.
            UiFocus::Set(canvas_, f);
        } else {
            Press(0, 700);
        }
        Tick();
        G::InputCallbacks::MouseButton(nullptr, 0, 0 /* release */, 0);
        G::SwapInputEventQueues();
        G::SwapTextInputFrame();
        Release();
        G::SwapInputEventQueues();
        EXPECT_EQ(R(e).text, "abc");
        // The hidden input takes the same edits as the others; only the copy is refused.
        EXPECT_EQ(g_clip.sets, c.flags & 2 ? 0 : 1);
        EXPECT_EQ(g_clip.set, c.flags & 2 ? "" : "ab");
        EXPECT_EQ(R(f).text, c.ontoInput ? "d" : "");
        EXPECT_EQ(Focused(canvas_), c.ontoInput ? f : 0u);
    }
}

TEST_F(TextInputs, TheHigherCanvasGetsTheKeys) {
    // Each canvas keeps a focus of its own, so both inputs are focused at once and the sort layer,
    // 5 against 0, decides who gets the keys.
    const uint64_t top = Canvas(5);
    const uint64_t low = Input(canvas_);
    const uint64_t high = Input(top);
    UiFocus::Set(canvas_, low);
    UiFocus::Set(top, high);
    Tick();
    Type("x");
    EXPECT_EQ(R(high).text, "x");
    EXPECT_EQ(R(low).text, "");
}

TEST_F(TextInputs, LayoutScrollsTheCaretIntoViewAndShowsThePlaceholder) {
    const uint64_t e = Input(canvas_, "", 0, 124, "xxxx");  // inner width 120
    Tick();
    const UiTextInputRecord& r = R(e);
    ASSERT_NE(r.textChild, 0u);
    EXPECT_EQ(r.shownText, "xxxx");
    EXPECT_EQ(CellOf("UiElement", r.textChild, "tint"), kGrey) << "the placeholder colour";
    EXPECT_EQ(FloatOf("UiElement", r.caretChild, "pos_0"), 2.0f) << "the caret at the left inset";
    EXPECT_EQ(UiTextStore::CopyText(r.textChild), "xxxx");
    UiFocus::Set(canvas_, e);
    Tick();
    // Six letters fill the 120 px and the caret needs 1 px more, so the text scrolls by 1.
    Type("wwwwww");  // 120 px: as wide as the inner width
    EXPECT_EQ(CellOf("UiElement", r.textChild, "tint"), kWhite);
    EXPECT_FLOAT_EQ(r.scrollX, 1.0f) << "scrolled by the caret width";
    EXPECT_FLOAT_EQ(FloatOf("UiElement", r.caretChild, "pos_0"), 2 + 120 - 1.0f) << "right edge minus the caret";
    EXPECT_FLOAT_EQ(FloatOf("UiTextInput", e, "ui_in_scx"), 1.0f);
    EXPECT_EQ(r.shownText, "wwwwww") << "a screen canvas is given the cut characters";
    Key(268);
    EXPECT_EQ(r.scrollX, 0.0f);
    Key(269);
    EXPECT_GT(r.scrollX, 0.0f);
    UiFocus::Set(canvas_, 0);
    Tick();
    // The caret is still at the end of the text; without focus it no longer holds the view there.
    EXPECT_EQ(r.scrollX, 0.0f) << "blurred: back to the start";
    EXPECT_FLOAT_EQ(FloatOf("UiElement", r.textChild, "pos_0"), 2.0f);
}

TEST_F(TextInputs, WorldCanvasesShowOnlyWholeCharacters) {
    const uint64_t world = Canvas(0);
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kCanvas, world, row));
    // The value 1 makes this a world canvas.
    uirowstest::Cells<uint8_t>("UiCanvas", "ui_space")[row] = 1;
    const uint64_t e = Input(world, "xxxxx", 0, 104);  // 100 px: three whole x and a third cut
    const uint64_t s = Input(canvas_, "xxxxx", 0, 104);
    Tick();
    // Three letters end at 90 px, inside the 100. The fourth would run to 120, so it is left out
    // here and handed to the screen canvas below.
    EXPECT_EQ(R(e).shownText, "xxx");
    EXPECT_EQ(R(s).shownText, "xxxx");
}

TEST_F(TextInputs, SelectionColourAndTheCaretBlinkWithItsRedraw) {
    const uint64_t e = Input(canvas_, "wwww");
    const uint64_t idle = Input(canvas_, "x");
    (void)idle;
    Tick();
    // INT64_MAX stands for no deadline.
    EXPECT_EQ(RedrawDeadline(), INT64_MAX) << "no focused input: no timed redraw";
    UiFocus::Set(canvas_, e);
    Tick(0.0f);
    const UiTextInputRecord& r = R(e);
    EXPECT_EQ(CellOf("UiElement", r.caretChild, "tint"), kWhite) << "shown";
    EXPECT_NE(RedrawDeadline(), INT64_MAX);
    // The first redraw is due when the shown half of the blink ends, at about 0.53 s. So 0.6 s
    // falls in the hidden half, and 1.1 s is past two halves, about 1.06 s.
    EXPECT_NEAR(SecondsUntilRedrawDeadline(), 0.531, 0.05);
    Tick(0.3f);
    EXPECT_EQ(CellOf("UiElement", r.caretChild, "tint"), kWhite);
    Tick(0.3f);  // 0.6 s
    // Hiding clears the alpha byte alone and leaves the colour bytes as they are.
    EXPECT_EQ(CellOf("UiElement", r.caretChild, "tint"), kWhite & 0x00FFFFFFu) << "hidden";
    Tick(0.5f);  // 1.1 s: a new period
    EXPECT_EQ(CellOf("UiElement", r.caretChild, "tint"), kWhite);
    Select(e, 4, 1);
    Tick(0.0f);
    EXPECT_EQ(CellOf("UiElement", r.caretChild, "tint") >> 24, 0u) << "transparent with a selection";
    EXPECT_EQ(CellOf("UiElement", r.selectionChild, "tint"), kSelectionColour);
    // Red sits in the lowest byte and alpha in the highest, so the colour is 0x66FF8533.
    EXPECT_EQ(kSelectionColour, 51u | 133u << 8 | 255u << 16 | 102u << 24);
    // The selection starts at the smaller of caret 4 and anchor 1, which is one letter or 20 px
    // in.
    EXPECT_FLOAT_EQ(FloatOf("UiElement", r.selectionChild, "pos_0"), 2 + 20.0f);
}

TEST_F(TextInputs, InsetsComeFromTheBoxAndAFontChangeLaysOutOnce) {
    const uint64_t e = Input(canvas_, "w");
    UiBoxValues box;
    ASSERT_TRUE(UiStore::AddUiBox(e, box));
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kBox, e, row));
    // Both cells count in 1/64 px, so these are 5 px of padding and 3 px of border.
    uirowstest::Cells<int32_t>("UiBox", "ui_pdl")[row] = 5 * 64;
    uirowstest::Cells<uint16_t>("UiBox", "ui_bdl")[row] = 3 * 64;
    uirowstest::Cells<uint32_t>("UiBox", "ui_bunits")[row] = 0x10;  // left padding a percentage
    // The box cells are written by hand. Setting the selection makes the next tick lay the input
    // out again, which picks them up.
    UiTextInputState::SetSelection(e, 0, 0);
    Tick();
    EXPECT_EQ(FloatOf("UiElement", R(e).caretChild, "pos_0"), 3.0f) << "only the border counts";
    uirowstest::Cells<uint32_t>("UiBox", "ui_bunits")[row] = 0;
    UiTextInputState::SetSelection(e, 0, 0);
    Tick();
    // Border 3 plus padding 5. With a box present, the default inset of 2 is not added.
    EXPECT_EQ(FloatOf("UiElement", R(e).caretChild, "pos_0"), 8.0f);
    Tick();
    const uint32_t before = system_.Stats().layouts;
    // The statistics cover the last tick only, so an idle tick reads 0.
    EXPECT_EQ(before, 0u) << "idle: no layout";
    TextTest::RegisterFace(TextTest::MakeFace());  // the registry moves on
    Tick();
    EXPECT_EQ(system_.Stats().layouts, 1u);
    Tick();
    EXPECT_EQ(system_.Stats().layouts, 0u);
}

TEST_F(TextInputs, AWideCanvasGivesAWideCaret) {
    const uint64_t wide = uirowstest::NewEntities(1)[0];
    ASSERT_GE(UiStore::SpawnCanvasRow(wide, UiCanvasValues{}, 1), 0);
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kCanvas, wide, row));
    CurrentFrameViewport().width = 1000;
    // 2000 canvas units over 1000 pixels make a pixel 2 units wide, and a caret 2 wide comes out
    // as one pixel.
    uirowstest::Cells<uint16_t>("UiCanvas", "ui_cw")[row] = 2000;
    const uint64_t e = Input(wide, "w");
    UiFocus::Set(wide, e);
    Tick();
    EXPECT_EQ(R(e).caretWidth, 2.0f);
    // The viewport is shared by the tests, so its width is put back.
    CurrentFrameViewport().width = 1920;
}

TEST_F(TextInputs, RecordsFollowTheRows) {
    const uint64_t e = Input(canvas_, "w");
    Tick();
    // Saved before the row goes, because the record with this id is erased on the next tick.
    const uint64_t child = R(e).caretChild;
    ASSERT_TRUE(UiStore::RemoveUiTextInput(e));
    Tick();
    EXPECT_EQ(UiTextInputState::Find(e), nullptr);
    EXPECT_FALSE(UiStore::HasUiElement(child));
    ASSERT_TRUE(UiStore::AddUiTextInput(e, UiTextInputValues{}));
    Tick();
    ASSERT_NE(UiTextInputState::Find(e), nullptr) << "a row without a record gets one";
    EXPECT_NE(R(e).caretChild, 0u);
}

// The plain searches over the caret stops' prefix widths, as the layout made them before.
size_t PlainLastAtMost(const UiTextMeasurer& m, std::string_view t, const std::vector<uint32_t>& stops, float v) {
    // Finds the last stop whose prefix is at most v wide, or 0 if none is. For widths 0, 30, 60
    // and v 45 that is index 1. The stops must not be empty, since size() - 1 would wrap around.
    size_t lo = 0, hi = stops.size() - 1;
    while (lo < hi) {
        // The middle is rounded up because lo = mid has to make progress: with lo 0 and hi 1,
        // rounding down would repeat mid 0 forever.
        const size_t mid = (lo + hi + 1) / 2;
        if (m.Width(t.substr(0, stops[mid])) <= v) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}
size_t PlainFirstAtLeast(const UiTextMeasurer& m, std::string_view t, const std::vector<uint32_t>& stops, float v) {
    // The mirror search: the first stop at least v wide, or the last stop if none is. For widths
    // 0, 30, 60 and v 45 that is index 2. Among stops of equal width it picks the earliest, where
    // the search above picks the latest.
    size_t lo = 0, hi = stops.size() - 1;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (m.Width(t.substr(0, stops[mid])) >= v) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// Texts of the face's letters, spaces (kept), a kerned pair, an accent (a fallback glyph)
// and a combining mark (no advance, so equal widths at neighbouring stops).
std::string RandomText(std::mt19937& rng, size_t maxPieces) {
    static const char* const pieces[] = {"w", "x", " ", "wx", "\xC3\xA9", "x\xCC\x81", "-", "."};
    std::string t;
    // Between 0 and maxPieces pieces, both included, so the text can be empty.
    const size_t n = rng() % (maxPieces + 1);
    for (size_t i = 0; i < n; ++i) t += pieces[rng() % std::size(pieces)];
    return t;
}

TEST_F(TextInputs, SliceSearchesFromAGuessGiveThePlainSearchsStops) {
    // The input serves only to get a record whose style the measurer can be prepared from.
    const uint64_t e = Input(canvas_, "w");
    Tick();
    const UiTextMeasurer m = UiTextMeasurer::Prepare(R(e));
    ASSERT_TRUE(m.valid);
    // A fixed seed with plain modulo gives the same texts on every platform, which the standard
    // distributions do not promise.
    std::mt19937 rng(1137);
    std::vector<std::string> texts = {"w", "wx", "w x w", "xxxxx", "wxwxwx  x", "x\xCC\x81\xCC\x81w", "   "};
    for (int i = 0; i < 120; ++i) texts.push_back(RandomText(rng, 24));
    size_t compared = 0;
    for (const std::string& t : texts) {
        std::vector<uint32_t> stops;
        Grapheme::Stops(t, stops);
        if (stops.empty()) continue;
        const size_t n = stops.size();
        std::vector<float> values = {-1.0f, 0.0f, 1e6f};
        for (uint32_t s : stops) {
            const float w = m.Width(std::string_view(t).substr(0, s));
            // The exact prefix width, half a pixel to either side and the neighbouring floats,
            // where a wrong comparison would pick the next stop.
            values.insert(values.end(), {w, w - 0.5f, w + 0.5f, std::nextafter(w, -1.0f), std::nextafter(w, 1e9f)});
        }
        for (int k = 0; k < 8; ++k) values.push_back(float(rng() % 4000) / 4.0f - 5.0f);
        for (const float v : values) {
            const size_t last = PlainLastAtMost(m, t, stops, v), first = PlainFirstAtLeast(m, t, stops, v);
            // Guesses may be absent, at either end, past the last stop or random. None of them may
            // change the result, only the work done.
            std::vector<size_t> hints = {UiPrefixWidths::kNoHint, 0, n - 1, n + 7, size_t(rng() % n)};
            for (const size_t a : {last, first})
                for (const size_t d : {0, 1, 3})
                    hints.insert(hints.end(), {a + d, a >= d ? a - d : 0});
            for (const size_t h : hints) {
                // New objects for each guess, so no widths or tallies carry over from the one
                // before.
                UiPrefixWidths lw(m, t, stops), fw(m, t, stops);
                ASSERT_EQ(lw.LastAtMost(v, h), last) << "'" << t << "' v " << v << " hint " << h;
                ASSERT_EQ(fw.FirstAtLeast(v, h), first) << "'" << t << "' v " << v << " hint " << h;
                if (h == last) {
                    EXPECT_EQ(lw.Tally().fallbacks, 0u) << "a right guess needs no search";
                }
                if (h == first) {
                    EXPECT_EQ(fw.Tally().fallbacks, 0u);
                }
                // Even after a failed guess, no more prefixes are measured than there are stops.
                EXPECT_LE(lw.Tally().measures, n);
                ++compared;
            }
        }
    }
    // Guards against loops that skip everything and so pass without a comparison.
    EXPECT_GT(compared, 10000u);
}

TEST_F(TextInputs, AWrongSliceGuessFallsBackToTheWholeSearch) {
    const uint64_t e = Input(canvas_, "w");
    Tick();
    const UiTextMeasurer m = UiTextMeasurer::Prepare(R(e));
    const std::string t(64, 'x');  // 30 px a stop: widths strictly grow
    std::vector<uint32_t> stops;
    Grapheme::Stops(t, stops);
    ASSERT_EQ(stops.size(), 65u);
    struct Case {
        float v;
        size_t hint, last, first, fallbacks;
    };
    // Stop i is 30 * i px wide. 300 is stop 10 for both searches, while 315 lies between 10 and
    // 11. A guess one stop off is still corrected without a fallback, but one from 40 is not.
    const Case cases[] = {
        {300, 10, 10, 10, 0},  {300, 11, 10, 10, 0},  {300, 9, 10, 10, 0},   {315, 10, 10, 11, 0},
        {315, 11, 10, 11, 0},  {300, 40, 10, 10, 1},  {300, 0, 10, 10, 1},   {300, 64, 10, 10, 1},
        {-5, 30, 0, 0, 1},     {1e5f, 30, 64, 64, 1}, {1e5f, 64, 64, 64, 0}, {-5, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        UiPrefixWidths lw(m, t, stops), fw(m, t, stops);
        EXPECT_EQ(lw.LastAtMost(k.v, k.hint), k.last) << k.v << " from " << k.hint;
        EXPECT_EQ(fw.FirstAtLeast(k.v, k.hint), k.first) << k.v << " from " << k.hint;
        // The flag holds for each of the two searches, so their sum is either 0 or 2.
        EXPECT_EQ(lw.Tally().fallbacks + fw.Tally().fallbacks, (k.fallbacks ? 1u : 0u) + (k.fallbacks ? 1u : 0u))
            << k.v << " from " << k.hint;
        if (k.fallbacks == 0) {
            EXPECT_LE(lw.Tally().measures + fw.Tally().measures, 6u);
        }
    }
    UiPrefixWidths w(m, t, stops);
    EXPECT_EQ(w.At(20), 600.0f);
    // Each x is one byte, so 20 bytes and stop 20 are the same prefix. This is the hit counted
    // below.
    EXPECT_EQ(w.Bytes(20), 600.0f);
    EXPECT_EQ(w.Bytes(500), 64 * 30.0f) << "clamped to the text";
    EXPECT_EQ(w.Tally().measures, 2u) << "the same prefix is measured once";
    EXPECT_EQ(w.Tally().hits, 1u);
    EXPECT_EQ(w.StopAt(20), 20u);
    EXPECT_EQ(w.StopAt(900), 64u);
}

// The layout, from the record's text, caret, anchor and the scroll it started from, as the
// plain searches give it: scroll, shown slice, text x, caret x, selection x and width.
struct PlainLayout {
    float scroll = 0, textX = 0, caretX = 0, selectionX = 0, selectionWidth = 0;
    std::string shown;
};
// W is the inner width without the insets, and startScroll is the scroll before the frame, because
// the layout moves on from the old scroll instead of computing it afresh.
PlainLayout LayOutPlainly(const UiTextMeasurer& m, const UiTextInputRecord& r, float startScroll, float W, bool world) {
    PlainLayout p;
    const std::string_view t = r.text;
    const auto width = [&](uint32_t upTo) { return m.Width(t.substr(0, std::min<size_t>(upTo, t.size()))); };
    // Inset 2 and caret width 1 hold for inputs without a box on the fixture's canvases. V is the
    // room left beside the caret.
    const float inset = 2, caretW = 1, V = std::max(0.0f, W - caretW), g = width(r.caret);
    // A caret left of the view pulls the scroll back to itself, and one past the right end pushes
    // it on. With W 120, a caret at 120 and scroll 0, V is 119 and the scroll becomes 1.
    float s = std::min(g, startScroll);
    if (g > s + V) s = g - V;
    // The scroll may not go past the end of the text, so deleting there pulls the text back into
    // view.
    p.scroll = std::max(0.0f, std::min(s, std::max(0.0f, width(uint32_t(t.size())) - V)));
    const float D = inset - p.scroll;
    std::vector<uint32_t> stops;
    Grapheme::Stops(t, stops);
    const float L = p.scroll, R = p.scroll + W;
    // A world canvas takes the stops inside the view, so just whole characters are shown. A screen
    // canvas takes the stops around it, cut characters included.
    size_t from = world ? PlainFirstAtLeast(m, t, stops, L) : PlainLastAtMost(m, t, stops, L);
    size_t to = world ? PlainLastAtMost(m, t, stops, R) : PlainFirstAtLeast(m, t, stops, R);
    // A narrow world field can hold no whole character. With W 20 and scroll 5 over 30 px letters,
    // from is 1 and to is 0; the slice is then empty.
    if (to < from) to = from;
    p.shown = std::string(t.substr(stops[from], stops[to] - stops[from]));
    p.textX = m.Width(t.substr(0, stops[from])) + D;
    const auto clampIn = [&](float v) { return std::clamp(v, inset, inset + W); };
    const float a = clampIn(width(std::min(r.caret, r.anchor)) + D), b = clampIn(width(std::max(r.caret, r.anchor)) + D);
    // The upper bound leaves room for the whole caret. The max keeps it from falling below the
    // lower one, which std::clamp does not allow.
    p.caretX = std::clamp(g + D, inset, std::max(inset, inset + W - caretW));
    p.selectionX = a, p.selectionWidth = b - a;
    return p;
}

TEST_F(TextInputs, RandomEditsLayOutAsThePlainSearchesDo) {
    const uint64_t world = Canvas(1);
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kCanvas, world, row));
    uirowstest::Cells<uint8_t>("UiCanvas", "ui_space")[row] = 1;
    std::mt19937 rng(4096);
    static const char* const typed[] = {"w", "x", " ", "wx", "\xC3\xA9", "x\xCC\x81"};
    const int keys[] = {259, 261, 262, 263, 268, 269};
    size_t compared = 0;
    for (const uint64_t canvas : {canvas_, world}) {
        for (int field = 0; field < 4; ++field) {
            // Widths from 44 to 303, so the inner width is 40 or more and longer texts have to
            // scroll.
            const float width = 44 + float(rng() % 260);
            const uint64_t e = Input(canvas, RandomText(rng, 40), 0, width);
            ASSERT_TRUE(UiFocus::Set(canvas, e));
            Tick();
            const UiTextMeasurer m = UiTextMeasurer::Prepare(R(e));
            ASSERT_TRUE(m.valid);
            for (int frame = 0; frame < 120; ++frame) {
                // Read before the input, because the frame's layout replaces it.
                const float startScroll = R(e).scrollX;
                // Half of the frames type, four in ten press a key and one in ten sets a
                // selection.
                const uint32_t pick = rng() % 10;
                if (pick < 5) {
                    std::string text;
                    for (uint32_t k = 0, n = 1 + rng() % 4; k < n; ++k) text += typed[rng() % std::size(typed)];
                    Type(text);
                } else if (pick < 9) {
                    Key(keys[rng() % std::size(keys)], (rng() % 3 == 0) ? kShiftMod : 0);
                } else {
                    const uint32_t size = uint32_t(R(e).text.size());
                    // Random byte offsets can land inside a character; SetSelection moves them
                    // back to a stop.
                    Select(e, size ? rng() % (size + 1) : 0, size ? rng() % (size + 1) : 0);
                    Tick();
                }
                if (system_.Stats().layouts == 0) continue;
                const UiTextInputRecord& r = R(e);
                // An empty text shows the placeholder, which the plain layout does not model.
                if (r.text.empty()) continue;
                const PlainLayout p = LayOutPlainly(m, r, startScroll, width - 4, canvas == world);
                // Compared exactly: reused widths must be the very floats that a fresh measurement
                // gives.
                ASSERT_EQ(r.scrollX, p.scroll) << "'" << r.text << "' caret " << r.caret;
                ASSERT_EQ(r.shownText, p.shown) << "'" << r.text << "' caret " << r.caret;
                ASSERT_EQ(r.shownTextX, p.textX);
                ASSERT_EQ(r.caretX, p.caretX);
                ASSERT_EQ(r.selectionX, p.selectionX);
                ASSERT_EQ(r.selectionWidth, p.selectionWidth);
                ++compared;
            }
            UiFocus::Set(canvas, 0);
            Tick();
        }
    }
    // Out of 960 frames, 8 fields of 120 each, more than half must really have been compared.
    EXPECT_GT(compared, 500u);
}

TEST_F(TextInputs, ALongFieldsKeystrokeStartsFromTheLastSlice) {
    const uint64_t e = Input(canvas_, std::string(200, 'x'), 0, 304);  // 300 px: ten x
    ASSERT_TRUE(UiFocus::Set(canvas_, e));
    Tick();
    Key(269);
    Type("w");
    // Copied, because every tick starts its statistics anew.
    const Systems::UiTextInputSystem::Statistics typed = system_.Stats();
    EXPECT_EQ(typed.layouts, 1u);
    EXPECT_EQ(typed.fallbacks, 0u) << "the slice moved by one stop";
    EXPECT_LE(typed.measures, 4u) << "the caret and the slice ends, no search";
    EXPECT_GT(typed.reused, 0u);
    const std::string shownAtEnd = R(e).shownText;
    EXPECT_EQ(shownAtEnd.back(), 'w');
    Key(268);
    EXPECT_EQ(R(e).scrollX, 0.0f);
    EXPECT_EQ(R(e).shownText, std::string(10, 'x')) << "ten x fill the 300 px";
    EXPECT_GT(system_.Stats().fallbacks, 0u) << "the slice jumped: the guess failed";
    Key(269);
    Type("w");
    const uint32_t guessed = system_.Stats().measures;
    EXPECT_EQ(R(e).shownText.substr(R(e).shownText.size() - 2), "ww");
    // Selects the last w, so the x typed next replaces it and the text ends in "wx".
    Select(e, R(e).caret, R(e).caret - 1);
    system_.SetSliceGuesses(false);
    Type("x");
    // With guesses off there is nothing to fall back from, so this stays 0 while the number of
    // measurements goes up.
    EXPECT_EQ(system_.Stats().fallbacks, 0u);
    EXPECT_GT(system_.Stats().measures, guessed + 4) << "the whole searches measure more";
    EXPECT_EQ(R(e).shownText.substr(R(e).shownText.size() - 2), "wx");
}

TEST_F(TextInputs, CarriedWidthsFollowTheTextAndTheStyle) {
    const uint64_t e = Input(canvas_, std::string(60, 'x'), 0, 304);
    ASSERT_TRUE(UiFocus::Set(canvas_, e));
    Tick();
    Key(269);
    const auto check = [&](float startScroll, const char* step) {
        // Prepared anew on each call, since the last step changes the style and an old measurer
        // would still give the former widths.
        const UiTextMeasurer m = UiTextMeasurer::Prepare(R(e));
        ASSERT_TRUE(m.valid) << step;
        const PlainLayout p = LayOutPlainly(m, R(e), startScroll, 300, false);
        EXPECT_EQ(R(e).scrollX, p.scroll) << step;
        EXPECT_EQ(R(e).shownText, p.shown) << step;
        EXPECT_EQ(R(e).shownTextX, p.textX) << step;
        EXPECT_EQ(R(e).caretX, p.caretX) << step;
    };
    float start = R(e).scrollX;
    Type("w");  // widths up to the end carried, the end's remeasured
    check(start, "typed at the end");
    EXPECT_GT(system_.Stats().reused, 0u);
    start = R(e).scrollX;
    // Caret 1 and anchor 0 select the first letter, so the next character typed changes the text
    // from its first byte on.
    Select(e, 1, 0);
    Type("w");  // the first character changes: no carried prefix holds
    check(start, "the first character replaced");
    start = R(e).scrollX;
    UiTextInputValues settings;
    UiDocDecl style;
    style.font = uint8_t(font_);
    style.size_px_int = 16;
    style.ws = 3;
    // The text is passed back unchanged and only the size differs. Widths carried over by text
    // alone would be twice too large here.
    ASSERT_TRUE(UiTextInputState::Apply(e, settings, style, R(e).text, ""));
    Tick();
    EXPECT_EQ(system_.Stats().layouts, 1u);
    check(start, "half the size: the same text measures anew");
    // The caret stands after the first w. That is 20 px at the old size, where the scroll had
    // moved back to, and 10 px at half the size.
    EXPECT_LT(R(e).scrollX, start);
}

}  // namespace
