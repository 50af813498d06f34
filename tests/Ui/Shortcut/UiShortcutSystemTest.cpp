// The UI shortcut system over the engine manifest's UI tables, with keys held through the
// window layer's injected key state: claims and conflicts, exact modifiers, the typing
// rule, focus by press, Tab, Escape and activation, stale focus and held marks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/FrameClock.h"
#include "graphics/Input/Input.h"
#include "Ui/Input/InputDevices.h"
#include "Ui/Input/UiEventLog.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/NodeRows/NodeRowsSupport.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiCells.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/Shortcut/UiShortcutSystem.h"
#include "Ui/TextInput/ShortcutChord.h"
#include "Ui/TextInput/UiTextInputState.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using noderowstest::CellOf;
namespace G = Oskeldar::Quorvane::Graphics;

namespace {

// Each test spawns canvases and elements, captures a set of held keys as one frame, ticks the
// shortcut system and checks click counts, focus and state bits. Frame comes before Tick, and the
// same key fires again only after a frame without it. Claims, conflicts, event log and typing
// state belong to the process, so SetUp clears them. The last test also calls the claim resolver
// directly with claims written by hand.
constexpr int kTab = 258, kEnter = 257, kEscape = 256, kKpEnter = 335, kSpace = 32, kShift = 340, kCtrl = 341;

class Shortcuts : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        UiEventLog::Get().Clear();
        UiTextInputState::Clear();
        ShortcutTables::Reset();
        G::ResetInjectedInput();
        Frame();  // no key edges left from before
    }
    // A tick can switch the typing flag on, as the typing test shows, so it is put back along with
    // the keys.
    void TearDown() override {
        G::ResetInjectedInput();
        Frame();
        UiTextInputState::Clear();
        UiTextInputActive::Set(false);
    }
    // The keys held now become this frame's state and press edges.
    static void Frame(std::initializer_list<int> held = {}) {
        // The set is built from nothing each time. A key named in two frames running counts as
        // held, with no second press edge.
        G::ResetInjectedInput();
        for (int k : held) G::InjectKey(k, true);
        G::CaptureInputFrame();
    }
    // The layer ranks a canvas when elements on different canvases claim the same chord.
    uint64_t Canvas(int16_t layer) {
        const uint64_t c = uirowstest::NewEntities(1)[0];
        UiCanvasValues v;
        v.sortLayer = layer;
        EXPECT_GE(UiStore::SpawnCanvasRow(c, v, 1), 0);
        return c;
    }
    // A chord of 0 claims nothing. In these tests z gives both the draw order and the order in
    // which Tab moves.
    uint64_t Element(uint64_t canvas, uint32_t chord = 0, int16_t z = 0, uint16_t flags = 0x40) {
        const uint64_t e = uirowstest::NewEntities(1)[0];
        UiElementValues v;
        v.parent = canvas;
        v.z = z;
        v.flags = flags;
        v.shortcut = chord;
        EXPECT_GE(UiStore::SpawnElementRow(e, v, 1), 0);
        // The canvas is written on its own, besides the parent set at spawn.
        Cell<uint64_t>("ui_canvas", e) = canvas;
        return e;
    }
    template <typename T>
    static T& Cell(const char* column, uint64_t e) {
        uint64_t row = 0;
        EXPECT_TRUE(UiStore::FindEntityRow(UiTables::kElement, e, row));
        return uirowstest::Cells<T>("UiElement", column)[row];
    }
    // A running total over the whole test, so a second press is expected to read 2.
    static uint32_t Clicks(uint64_t e) { return uint32_t(CellOf("UiElement", e, "ui_clicks")); }
    // A result of 0 means that nothing on the canvas has the focus; the success of the lookup is
    // checked separately.
    static uint64_t Focused(uint64_t canvas) {
        uint64_t f = 0;
        EXPECT_TRUE(UiFocus::Get(canvas, f));
        return f;
    }
    // One tick; the next frame's UI input system clears the event bits.
    void Tick() {
        // The clearing comes after the tick, so event bits that a test writes beforehand still
        // reach the system.
        system_.TickOnce();
        UiEvents::ClearColumn();
    }
    // Captures standard error around a single tick, so a message can be tied to the tick that
    // wrote it.
    std::string TickLogged() {
        ::testing::internal::CaptureStderr();
        Tick();
        return ::testing::internal::GetCapturedStderr();
    }
    static size_t Occurrences(const std::string& text, const std::string& what) {
        size_t n = 0;
        // Moves on by one character after a match, so overlapping matches count too: "aa" occurs
        // twice in "aaa".
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }
    Systems::UiShortcutSystem system_;
};

TEST_F(Shortcuts, TheHigherCanvasWinsAndTheConflictIsLoggedOnce) {
    const uint64_t low = Canvas(0), high = Canvas(5);
    const uint32_t chord = ShortcutChord::kCtrl | 83;  // Ctrl+S
    // The loser has the higher z, 50 against 0, which shows that the canvas layer is compared
    // before the draw order.
    const uint64_t a = Element(low, chord, 50), b = Element(high, chord);
    Frame({kCtrl, 83});
    const std::string log = TickLogged();
    EXPECT_EQ(Clicks(b), 1u);
    EXPECT_EQ(Clicks(a), 0u);
    const std::string line = "[Ui] shortcut Ctrl+S is claimed by 2 elements; entity " + std::to_string(b) +
                             " wins (highest canvas, then draw order).";
    EXPECT_EQ(Occurrences(log, line), 1u) << log;
    Frame({kCtrl, 83});  // held: no new press
    std::string again = TickLogged();
    // Letting go of S while Ctrl stays down makes the next frame a new press, which brings the
    // second click.
    Frame({kCtrl});
    again += TickLogged();
    Frame({kCtrl, 83});
    again += TickLogged();
    EXPECT_EQ(again.find("[Ui] shortcut"), std::string::npos) << "an unchanged conflict is not logged again";
    EXPECT_EQ(Clicks(b), 2u);
    // After the input rows' reset the tables are empty and the conflict is news again.
    UiInputRows::Reset();
    EXPECT_EQ(ShortcutTables::Instance().claimCount, 0u);
    // No key is held in this frame, yet the conflict is logged: it comes from the claims
    // themselves and not from a press.
    Frame();
    EXPECT_EQ(Occurrences(TickLogged(), line), 1u);
}

TEST_F(Shortcuts, ModifiersMustMatchExactlyAndKeyZeroClaimsNothing) {
    const uint64_t c = Canvas(0);
    const uint64_t save = Element(c, ShortcutChord::kCtrl | 83);
    const uint64_t none = Element(c, ShortcutChord::kCtrl | ShortcutChord::kShift);  // key code 0
    Frame({kCtrl, kShift, 83});
    Tick();
    EXPECT_EQ(Clicks(save), 0u) << "Ctrl+Shift is not Ctrl";
    // Claims are gathered whatever keys are down, so the count shows directly that the chord
    // without a key was left out.
    EXPECT_EQ(ShortcutTables::Instance().claimCount, 1u);
    EXPECT_EQ(ShortcutTables::Instance().claims[0].entity, save);
    // Releases S first. Otherwise the next check would pass merely because the key was still held
    // and had no press edge.
    Frame();
    Frame({83});
    Tick();
    EXPECT_EQ(Clicks(save), 0u) << "no modifier is not Ctrl either";
    Frame();
    Frame({kCtrl, 83});
    Tick();
    EXPECT_EQ(Clicks(save), 1u);
    EXPECT_EQ(Clicks(none), 0u);
}

TEST_F(Shortcuts, TypingLetsOnlyTextInputChordsFireAndTabStillMoves) {
    const uint64_t c = Canvas(0);
    const uint64_t field = Element(c, 0, 1);
    const uint64_t plain = Element(c, ShortcutChord::kCtrl | 83, 2);
    const uint64_t live = Element(c, ShortcutChord::kCtrl | ShortcutChord::kTextInput | 76, 3);
    const uint64_t enter = Element(c, 0, 4);
    // Gives the element a text input state, which is what makes its focus count as typing.
    UiTextInputState::FindOrCreate(field);
    ASSERT_TRUE(UiFocus::Set(c, field));
    Frame({kCtrl, 83});
    Tick();
    EXPECT_TRUE(UiTextInputActive::Get());
    EXPECT_EQ(Clicks(plain), 0u);
    // The key differs from the one in the last frame, so it is a new press without an empty frame
    // between.
    Frame({kCtrl, 76});
    Tick();
    EXPECT_EQ(Clicks(live), 1u);
    // While the field is typing, none of these keys may clear the focus or activate the field.
    for (int key : {kEscape, kEnter, kKpEnter, kSpace}) {
        Frame();
        Frame({key});
        Tick();
        EXPECT_EQ(Focused(c), field) << key;
        EXPECT_EQ(Clicks(field), 0u) << key;
    }
    Frame();
    Frame({kTab});
    Tick();
    EXPECT_EQ(Focused(c), plain) << "Tab moves on while typing";
    // Back to the element with the lowest z, so that Shift+Tab has to wrap around to the one at z
    // 4.
    ASSERT_TRUE(UiFocus::Set(c, field));
    Frame();
    Frame({kShift, kTab});
    Tick();
    EXPECT_EQ(Focused(c), enter) << "Shift+Tab from the first wraps to the last";
}

TEST_F(Shortcuts, TabWrapsShiftTabFromNothingGoesLastAndEscapeClears) {
    const uint64_t c = Canvas(0);
    const uint64_t first = Element(c, 0, 1), mid = Element(c, 0, 2), last = Element(c, 0, 3);
    // With z 10 this one would be last in the order, so Shift+Tab landing on the element at z 3
    // proves that it is skipped.
    Cell<uint8_t>("ui_state", Element(c, 0, 10)) = 0x20;  // culled: not focusable
    Frame({kShift, kTab});
    Tick();
    EXPECT_EQ(Focused(c), last);
    Frame();
    Frame({kTab});
    Tick();
    EXPECT_EQ(Focused(c), first) << "Tab on the last wraps";
    Frame();
    Frame({kTab});
    Tick();
    EXPECT_EQ(Focused(c), mid);
    Frame();
    Frame({kEscape});
    Tick();
    EXPECT_EQ(Focused(c), 0u);
    Frame();
    Frame({kCtrl, kTab});
    Tick();
    EXPECT_EQ(Focused(c), 0u) << "a modifier other than Shift stops navigation";
}

TEST_F(Shortcuts, ActivationAndConsumedKeys) {
    const uint64_t c = Canvas(0);
    const uint64_t target = Element(c, 0, 1);
    // The chord is the bare Enter key with no modifier, so it competes with Enter's usual job of
    // activating the focused element.
    const uint64_t onEnter = Element(c, kEnter, 2);
    ASSERT_TRUE(UiFocus::Set(c, target));
    Frame({kEnter});
    Tick();
    EXPECT_EQ(Clicks(onEnter), 1u);
    EXPECT_EQ(Clicks(target), 0u) << "the Enter shortcut consumed the key";
    // No shortcut claims these two keys, so each one activates the focused element.
    for (int key : {kSpace, kKpEnter}) {
        Frame();
        Frame({key});
        Tick();
    }
    EXPECT_EQ(Clicks(target), 2u);
    // Button 0 of the right-hand device, written straight into the press table.
    Frame();
    // The entry holds the frame index plus one, which leaves 0 free to mean no press. It is set
    // back to 0 below because the table outlasts this test.
    InputDevices::PressEntry(1, 0) = GetFrameIndex() + 1;
    Tick();
    EXPECT_EQ(Clicks(target), 3u);
    InputDevices::PressEntry(1, 0) = 0;
    bool clickLogged = false;
    for (const UiEventRecord& r : UiEventLog::Get().events)
        if (r.entity == target && (r.kind & kUiEventClick)) clickLogged = true;
    EXPECT_TRUE(clickLogged);
}

TEST_F(Shortcuts, PressFocusesTheTopmostAndHidingDropsTheFocus) {
    const uint64_t c = Canvas(0);
    const uint64_t under = Element(c, 0, 1), over = Element(c, 0, 4);
    // One element has a press and the other a click. Either takes the focus, so the higher z
    // decides.
    Cell<uint8_t>("ui_events", under) = kUiEventPress;
    Cell<uint8_t>("ui_events", over) = kUiEventClick;
    Tick();
    EXPECT_EQ(Focused(c), over);
    EXPECT_NE(CellOf("UiElement", over, "ui_state") & kUiStateFocused, 0u) << "in the same tick";
    // Cleared by hand so that the second tick has no press that could give the focus back.
    Cell<uint8_t>("ui_events", under) = 0;
    Cell<uint8_t>("ui_events", over) = 0;
    Cell<uint8_t>("ui_state", over) |= kUiStateHidden;
    Tick();
    EXPECT_EQ(Focused(c), 0u);
}

TEST_F(Shortcuts, HeldMarksFollowTheWinningChord) {
    const uint64_t c = Canvas(0);
    const uint64_t e = Element(c, ShortcutChord::kCtrl | 83);
    Frame({kCtrl, 83});
    Tick();
    // The mark follows the keys being down and not the press edge, so it lasts through the second
    // frame and ends when S is released, even with Ctrl still held.
    EXPECT_NE(CellOf("UiElement", e, "ui_state") & kUiStateShortcutHeld, 0u);
    Frame({kCtrl, 83});
    Tick();
    EXPECT_NE(CellOf("UiElement", e, "ui_state") & kUiStateShortcutHeld, 0u) << "still held";
    Frame({kCtrl});
    Tick();
    EXPECT_EQ(CellOf("UiElement", e, "ui_state") & kUiStateShortcutHeld, 0u);
}

TEST_F(Shortcuts, ClaimsAndConflictsStopAtTheirLimits) {
    std::vector<ShortcutClaim> claims;
    // Forty keys with two claims each, which differ only in entity and row. The claim of entity
    // 200 + i stands at the odd index and wins.
    for (uint32_t i = 0; i < 40; ++i) {
        claims.push_back({100 + i, 65 + i, 1, 0, 0, 0, 2 * i});
        claims.push_back({200 + i, 65 + i, 1, 0, 0, 0, 2 * i + 1});
    }
    std::vector<uint8_t> winners(claims.size());
    ShortcutConflict conflicts[32];
    const ShortcutResolution r =
        ResolveShortcutClaims(claims.data(), uint32_t(claims.size()), winners.data(), conflicts, 32);
    EXPECT_EQ(r.contested, 40u);
    // Just 32 of the 40 contested chords fit in the array given, but the winner flags still cover
    // every claim.
    EXPECT_EQ(r.conflicts, 32u);
    EXPECT_EQ(r.winners, 40u);
    EXPECT_EQ(r.losers, 40u);
    EXPECT_TRUE(winners[1]) << "the higher entity wins on equal layer, canvas, z and depth";
    EXPECT_FALSE(winners[0]);
    EXPECT_EQ(conflicts[0].winner, 200u);
    EXPECT_EQ(conflicts[0].claimants, 2u);
    // Equal in everything but the row: the smaller row wins.
    const ShortcutClaim twins[2] = {{7, 65, 1, 0, 0, 0, 9}, {7, 65, 1, 0, 0, 0, 3}};
    uint8_t w[2] = {};
    ResolveShortcutClaims(twins, 2, w, conflicts, 32);
    EXPECT_FALSE(w[0]);
    EXPECT_TRUE(w[1]);

    const uint64_t c = Canvas(0);
    // The 300 claims share 26 keys. The first 256 are kept, at least nine for each key, so every
    // key is contested, and the 26 conflicts stay below the limit of 32.
    for (uint32_t i = 0; i < 300; ++i) Element(c, 65 + (i % 26));
    ::testing::internal::CaptureStderr();
    Tick();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ShortcutTables::Instance().claimCount, 256u);
    EXPECT_EQ(ShortcutTables::Instance().claimsSeen, 300u);
    EXPECT_EQ(ShortcutTables::Instance().conflictCount, 26u);
    EXPECT_EQ(Occurrences(log, "[Ui] shortcut "), 26u);
}

}  // namespace
