/*
 * Turns this tick's element rows and key state into clicks and focus moves. TickOnce rebuilds the
 * sorted canvases and one element list per canvas, settles focus from lost elements and presses,
 * and only then works out whether a text field is being typed into. ReportConflicts fills the
 * shared claim tables that the firing loop and MarkHeldShortcuts read, so it has to run before
 * both. Keys used up by a fired shortcut are remembered for the tick, which keeps NavigateFocus
 * from acting on them too.
 */
#include "Ui/Shortcut/UiShortcutSystem.h"

#include <algorithm>
#include <cstring>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Host/FrameClock.h"
#include "Host/Log.h"
#include "graphics/Input/Input.h"
#include "Ui/Draw/PaintContexts.h"
#include "Ui/Input/InputDevices.h"
#include "Ui/Input/UiEventLog.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/Input/UiInputSystem.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/TextInput/ShortcutChord.h"
#include "Ui/TextInput/UiTextInputState.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

using Ecs::DoDB::TableHandle;

// Two claims collide when these low 20 bits match; higher bits of a stored chord play no part in
// the contest.
constexpr uint32_t kChordMask = 0xFFFFF;
// Bits 16 to 19, compared as a group with the modifiers held now.
constexpr uint32_t kModifierMask = 0xF0000;

// Greater by canvas sort layer, canvas id, z, depth, entity, then the smaller row.
bool Beats(const ShortcutClaim& a, const ShortcutClaim& b) {
    // The first field that differs decides, so a claim on layer 2 beats one on layer 1 whatever
    // their z. The final row test separates claims equal in all else, which leaves exactly one
    // unbeaten claim per chord as long as rows are distinct.
    if (a.sortLayer != b.sortLayer) return a.sortLayer > b.sortLayer;
    if (a.canvas != b.canvas) return a.canvas > b.canvas;
    if (a.z != b.z) return a.z > b.z;
    if (a.depth != b.depth) return a.depth > b.depth;
    if (a.entity != b.entity) return a.entity > b.entity;
    return a.row < b.row;
}

// Either key of a left and right pair sets the same bit, so a chord cannot tell the two sides
// apart.
uint32_t HeldModifiers() {
    using Graphics::IsKeyDown;
    uint32_t m = 0;
    if (IsKeyDown(341) || IsKeyDown(345)) m |= ShortcutChord::kCtrl;
    if (IsKeyDown(340) || IsKeyDown(344)) m |= ShortcutChord::kShift;
    if (IsKeyDown(342) || IsKeyDown(346)) m |= ShortcutChord::kAlt;
    if (IsKeyDown(343) || IsKeyDown(347)) m |= ShortcutChord::kSuper;
    return m;
}

bool SameConflicts(const ShortcutConflict* a, uint32_t na, const ShortcutConflict* b, uint32_t nb) {
    // The lists are compared position by position, so the same conflicts in another order count as
    // different.
    if (na != nb) return false;
    for (uint32_t i = 0; i < na; ++i)
        if (a[i].chord != b[i].chord || a[i].winner != b[i].winner || a[i].claimants != b[i].claimants) return false;
    return true;
}

UiHitKey KeyOf(const ShortcutList& l, size_t i) {
    // The list keeps layer and z as uint16_t; the casts bring the sign back, so a z of -1 stored
    // as 65535 sorts below 0 again.
    return {int16_t(l.sortLayer[i]), int16_t(l.z[i]), l.depth[i], l.clip[i], l.entity[i]};
}

bool Focusable(const ShortcutList& l, size_t i) {
    // BuildLists admits only rows that pass the tag and 0x40 tests, so for its lists the state
    // bits are what rule an element out.
    return (l.tags[i] & 1) && (l.flags[i] & 0x40) && !(l.state[i] & 0x30);
}

// Focus order: canvas sort layer, z, depth, entity.
bool FocusBefore(const ShortcutList& l, size_t a, size_t b) {
    // Compared as signed values for the same reason as in KeyOf; unsigned, a negative layer would
    // come last.
    if (l.sortLayer[a] != l.sortLayer[b]) return int16_t(l.sortLayer[a]) < int16_t(l.sortLayer[b]);
    if (l.z[a] != l.z[b]) return int16_t(l.z[a]) < int16_t(l.z[b]);
    if (l.depth[a] != l.depth[b]) return l.depth[a] < l.depth[b];
    return l.entity[a] < l.entity[b];
}

}  // namespace

// Compares each claim with the others, which is quadratic but bounded by the caller's 256 claims.
// Three claims on one chord give one winner, two losers, one contested chord and a conflict with 3
// claimants. The winners array needs room for count entries.
ShortcutResolution ResolveShortcutClaims(const ShortcutClaim* claims, uint32_t count, uint8_t* winners,
                                         ShortcutConflict* conflicts, uint32_t limit) {
    ShortcutResolution r;
    r.claims = count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t chord = claims[i].chord & kChordMask;
        bool beaten = false;
        uint32_t claimants = 1;
        // The scan goes on after a defeat is known; only the winner's claimant count is used, and
        // a winner has seen the full list.
        for (uint32_t j = 0; j < count; ++j) {
            if (j == i || (claims[j].chord & kChordMask) != chord) continue;
            ++claimants;
            if (Beats(claims[j], claims[i])) beaten = true;
        }
        winners[i] = beaten ? 0 : 1;
        if (beaten) {
            ++r.losers;
            continue;
        }
        ++r.winners;
        if (claimants < 2) continue;
        ++r.contested;
        // Contests past the limit are still in r.contested, so that number can exceed r.conflicts.
        if (r.conflicts < limit) conflicts[r.conflicts++] = {chord, claims[i].entity, claimants};
    }
    return r;
}

// The input rows' reset clears these tables too; installed with this library.
[[maybe_unused]] const bool kResetInstalled = [] {
    UiInputRows::SetShortcutTablesReset(&ShortcutTables::Reset);
    return true;
}();

// Built on the first call, so it is ready whenever the reset hook or a tick first asks for it.
ShortcutTables& ShortcutTables::Instance() {
    static ShortcutTables* t = new ShortcutTables();  // lives to exit
    return *t;
}

void ShortcutTables::Reset() {
    ShortcutTables& t = Instance();
    // The old claims stay in the array; a count of 0 is what puts them out of reach.
    t.claimCount = 0;
    t.claimsSeen = 0;
    std::memset(t.winners, 0, sizeof t.winners);
    t.conflictCount = 0;
    t.reportedCount = 0;
    // Makes the next ReportConflicts log its conflicts even if they equal the ones logged before
    // the reset.
    t.reportedValid = false;
    t.fired = 0;
}

// The vectors are parallel columns sharing one index, and Size looks at entity alone, so a column
// added to the list must be cleared here as well. Clearing keeps the capacity for the next tick's
// fill.
void ShortcutList::Clear() {
    for (auto* v : {&entity, &tags}) v->clear();
    for (auto* v : {&rx, &ry, &rw, &rh, &flags, &z, &sortLayer}) v->clear();
    for (auto* v : {&state, &depth, &events}) v->clear();
    clip.clear();
    shortcut.clear();
    row.clear();
}

}  // namespace Oskeldar::Quorvane::Ui

namespace Oskeldar::Quorvane::Systems {

using namespace Ui;
using Ecs::DoDB::TableHandle;

void UiShortcutSystem::BuildCanvases() {
    canvases_.clear();
    const TableHandle h = TableHandle::FromName("UiCanvas");
    const uint64_t* ids = h.Cells<uint64_t>("entity_id");
    const int16_t* layer = h.Cells<int16_t>("ui_sort_layer");
    const uint64_t* focused = h.Cells<uint64_t>("ui_focused_eid");
    const uint64_t* tags = h.Cells<uint64_t>("tags");
    const uint8_t* space = h.Cells<uint8_t>("ui_space");
    // Leaves no canvases, after which BuildLists erases its lists and the rest of the tick has no
    // claims or focus to work on.
    if (!ids || !layer || !focused || !tags || !space) return;
    uint32_t screens = 0;
    for (uint64_t r = 0, n = h.RowCount(); r < n; ++r) {
        if (!(tags[r] & 1)) continue;
        const bool screen = space[r] == 0;
        // Only the first eight screen canvases in row order are taken; canvases with another
        // ui_space value are not capped.
        if (screen && screens >= 8) continue;
        screens += screen;
        canvases_.push_back({ids[r], layer[r], focused[r], uint8_t(screen)});
    }
    // Ascending, with the canvas id breaking ties, so the topmost canvas is last. NavigateFocus
    // relies on this when it keeps the last match.
    std::sort(canvases_.begin(), canvases_.end(), [](const ShortcutCanvas& a, const ShortcutCanvas& b) {
        return a.sortLayer != b.sortLayer ? a.sortLayer < b.sortLayer : a.canvas < b.canvas;
    });
}

void UiShortcutSystem::BuildLists() {
    for (auto it = lists_.begin(); it != lists_.end();) {
        // Lists of canvases still present are emptied but kept, which reuses their storage; the
        // others are erased, with the iterator taken from erase so the walk stays valid.
        it->second.Clear();
        const bool listed = std::any_of(canvases_.begin(), canvases_.end(),
                                        [&](const ShortcutCanvas& c) { return c.canvas == it->first; });
        it = listed ? std::next(it) : lists_.erase(it);
    }
    UiElementView view;
    // Returning here leaves the lists empty, so DropStaleFocus then finds no focused element
    // present and clears the focus.
    if (!view.Bind("UiElement") || view.rows == 0 || !view.IsComplete()) return;
    const TableHandle h = TableHandle::FromName("UiElement");
    const uint8_t* events = h.Cells<uint8_t>("ui_events");
    const uint32_t* shortcut = h.Cells<uint32_t>("ui_shortcut");
    if (!events || !shortcut) return;
    PaintContextResult pc;
    if (PaintContextViewUsable(view))
        pc = PaintContextCache::Instance().Get(GetFrameIndex(), &view, 1, UiPaintState::Instance().DrawView());
    using C = UiElementView;
    const uint64_t* ids = view.Col<uint64_t>(C::kEntityId);
    const uint64_t* canvasOf = view.Col<uint64_t>(C::kCanvas);
    const uint64_t* tags = view.Col<uint64_t>(C::kTags);
    const uint16_t* flags = view.Col<uint16_t>(C::kFlags);
    const uint8_t* state = view.Col<uint8_t>(C::kState);
    for (uint64_t r = 0; r < view.rows; ++r) {
        // A hidden element never enters a list, so it can neither claim a chord nor hold focus
        // past DropStaleFocus.
        if (!(tags[r] & 1) || !(flags[r] & 0x40) || (state[r] & kUiStateHidden)) continue;
        const auto c = std::find_if(canvases_.begin(), canvases_.end(),
                                    [&](const ShortcutCanvas& k) { return k.canvas == canvasOf[r]; });
        if (c == canvases_.end()) continue;
        ShortcutList& l = lists_[c->canvas];
        l.entity.push_back(ids[r]);
        l.rx.push_back(view.Col<uint16_t>(C::kRx)[r]);
        l.ry.push_back(view.Col<uint16_t>(C::kRy)[r]);
        l.rw.push_back(view.Col<uint16_t>(C::kRw)[r]);
        l.rh.push_back(view.Col<uint16_t>(C::kRh)[r]);
        l.flags.push_back(flags[r]);
        l.state.push_back(state[r]);
        l.depth.push_back(view.Col<uint8_t>(C::kDepth)[r]);
        l.events.push_back(events[r]);
        l.z.push_back(uint16_t(view.Col<int16_t>(C::kZ)[r]));
        l.sortLayer.push_back(uint16_t(c->sortLayer));
        l.tags.push_back(tags[r]);
        UiScissor clip;
        // The clip stays at its default unless the paint contexts cover this row; only screen
        // canvases look it up.
        if (c->screen && pc.set && pc.hasContexts && !pc.set->viewFirst.empty()) {
            // The context arrays are indexed from the view's first entry: with a first entry of
            // 10, row 3 reads clip 13.
            const uint64_t e = pc.set->viewFirst[0] + r;
            if (e < pc.set->clip.size()) clip = pc.set->clip[e];
        }
        l.clip.push_back(clip);
        l.shortcut.push_back(shortcut[r]);
        // The table row is kept so that MarkHeldShortcuts can write the state without searching
        // for the entity.
        l.row.push_back(uint32_t(r));
    }
}

// Clears the focus of a canvas whose focused element is not in its list. It runs before
// FocusPressed, so a press is compared with a focus that is still valid.
void UiShortcutSystem::DropStaleFocus() {
    for (ShortcutCanvas& c : canvases_) {
        if (c.focused == 0) continue;
        const auto it = lists_.find(c.canvas);
        const bool present =
            it != lists_.end() && std::find(it->second.entity.begin(), it->second.entity.end(), c.focused) !=
                                      it->second.entity.end();
        if (present) continue;
        UiFocus::Set(c.canvas, 0);
        // The local copy must follow, since the typing test in TickOnce reads it rather than
        // UiFocus.
        c.focused = 0;
    }
}

// Gives each canvas's focus to the topmost element with a click or press event this tick. A canvas
// without such an event keeps its focus.
void UiShortcutSystem::FocusPressed() {
    for (ShortcutCanvas& c : canvases_) {
        const auto it = lists_.find(c.canvas);
        if (it == lists_.end()) continue;
        const ShortcutList& l = it->second;
        bool found = false;
        size_t best = 0;
        for (size_t i = 0; i < l.Size(); ++i) {
            if (!(l.events[i] & (kUiEventClick | kUiEventPress))) continue;
            if (!found || IsAbove(KeyOf(l, i), KeyOf(l, best))) best = i, found = true;
        }
        // Pressing the element that already has focus is not counted as a change.
        if (!found || l.entity[best] == c.focused) continue;
        if (UiFocus::Set(c.canvas, l.entity[best])) {
            c.focused = l.entity[best];
            ++stats_.focusChanges;
        }
    }
}

// Gathers the claims of the listed elements, resolves them and logs the conflicts when they differ
// from the last logged set. The claims and winners left in the tables are what the rest of the
// tick fires and marks.
void UiShortcutSystem::ReportConflicts() {
    ShortcutTables& t = ShortcutTables::Instance();
    t.claimCount = 0;
    for (const ShortcutCanvas& c : canvases_) {
        const auto it = lists_.find(c.canvas);
        if (it == lists_.end()) continue;
        const ShortcutList& l = it->second;
        for (size_t i = 0; i < l.Size(); ++i) {
            // A chord with modifiers but no key is not a claim.
            if ((l.shortcut[i] & ShortcutChord::kKeyMask) == 0) continue;
            // Runs on across ticks until Reset, unlike claimCount, which starts again each time.
            ++t.claimsSeen;
            // A claim beyond the array's 256 entries is counted as seen but takes no part in the
            // contest, so it neither fires nor gets a held mark.
            if (t.claimCount >= ShortcutTables::kMaxClaims) continue;
            t.claims[t.claimCount++] = {l.entity[i], l.shortcut[i], c.canvas, c.sortLayer, int16_t(l.z[i]), l.depth[i],
                                        l.row[i]};
        }
    }
    const ShortcutResolution r =
        ResolveShortcutClaims(t.claims, t.claimCount, t.winners, t.conflicts, ShortcutTables::kMaxConflicts);
    t.conflictCount = r.conflicts;
    stats_.claims = r.claims;
    stats_.contested = r.contested;
    // Keeps a lasting conflict from being logged every tick. An empty set is remembered too, so a
    // conflict that goes away and comes back is logged again.
    if (t.reportedValid && SameConflicts(t.conflicts, t.conflictCount, t.reported, t.reportedCount)) return;
    for (uint32_t i = 0; i < t.conflictCount; ++i) {
        const ShortcutConflict& k = t.conflicts[i];
        LogLine::BeginWarn()
            .AppendText("[Ui] shortcut ")
            .AppendString(ShortcutChord::Describe(k.chord))
            .AppendText(" is claimed by ")
            .AppendUInt(k.claimants)
            .AppendText(" elements; entity ")
            .AppendU64(k.winner)
            .AppendText(" wins (highest canvas, then draw order).");
    }
    std::copy(t.conflicts, t.conflicts + t.conflictCount, t.reported);
    t.reportedCount = t.conflictCount;
    t.reportedValid = true;
}

bool UiShortcutSystem::Consumed(uint16_t key) const {
    return std::find(consumed_.begin(), consumed_.end(), key) != consumed_.end();
}

// Shared by firing and held marks, so an element is marked only under the conditions in which its
// chord could fire.
bool UiShortcutSystem::Passes(const ShortcutClaim& claim, bool typing, uint32_t modifiers) const {
    if (typing && !(claim.chord & ShortcutChord::kTextInput)) return false;
    // The match is exact: with Ctrl and Shift held, a chord asking for Ctrl alone does not pass.
    return (claim.chord & kModifierMask) == modifiers;
}

void UiShortcutSystem::NavigateFocus(bool typing, bool textInputActive, uint32_t modifiers) {
    (void)typing;
    // The loop overwrites the choice, so the last canvas with listed elements, the topmost,
    // receives the keys.
    const ShortcutCanvas* canvas = nullptr;
    for (const ShortcutCanvas& c : canvases_) {
        const auto it = lists_.find(c.canvas);
        if (it != lists_.end() && it->second.Size() > 0) canvas = &c;
    }
    if (!canvas) return;
    uint64_t focus = 0;
    if (!UiFocus::Get(canvas->canvas, focus)) return;
    const ShortcutList& l = lists_.at(canvas->canvas);
    using Graphics::WasKeyPressed;
    // Tested ahead of the modifiers, so held modifier keys do not block this activation.
    if (focus != 0 && !textInputActive && InputDevices::PressedThisFrame(1, 0)) {
        if (UiEvents::Click(focus)) ++stats_.activations;
        return;
    }
    if (modifiers & ~ShortcutChord::kShift) return;
    const bool shift = (modifiers & ShortcutChord::kShift) != 0;
    // Tab is handled before the text input test below, so it can still move focus out of a field
    // being typed in.
    if (!Consumed(258) && WasKeyPressed(258)) {
        std::vector<size_t> order;
        for (size_t i = 0; i < l.Size(); ++i)
            if (Focusable(l, i)) order.push_back(i);
        if (order.empty()) return;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return FocusBefore(l, a, b); });
        // This default also does the wrapping. With order A, B, C and focus on C, Tab finds no
        // next entry and keeps A; with focus on B, Shift+Tab picks A. No focus, or a focus outside
        // the order, starts at the same end.
        size_t pick = shift ? order.back() : order.front();
        for (size_t k = 0; focus != 0 && k < order.size(); ++k) {
            if (l.entity[order[k]] != focus) continue;
            if (shift && k > 0) pick = order[k - 1];
            if (!shift && k + 1 < order.size()) pick = order[k + 1];
            break;
        }
        if (UiFocus::Set(canvas->canvas, l.entity[pick])) ++stats_.focusChanges;
        return;
    }
    // From here on the keys are left alone while a text field is active or Shift is held.
    if (shift || textInputActive) return;
    if (!Consumed(256) && WasKeyPressed(256)) {
        if (UiFocus::Set(canvas->canvas, 0)) ++stats_.focusChanges;
        return;
    }
    if (focus == 0) return;
    // Returns after the first usable key, so Enter and Space pressed in one frame click once.
    for (const uint16_t key : {uint16_t(257), uint16_t(335), uint16_t(32)}) {
        if (Consumed(key) || !WasKeyPressed(key)) continue;
        if (UiEvents::Click(focus)) ++stats_.activations;
        return;
    }
}

// Rewrites the held bit in the ui_state column from the claims and keys of this tick.
void UiShortcutSystem::MarkHeldShortcuts(bool typing, uint32_t modifiers) {
    const TableHandle h = TableHandle::FromName("UiElement");
    const auto view = h.GetColumnForWrite("ui_state");
    const uint64_t* ids = h.Cells<uint64_t>("entity_id");
    // The column is written through a byte pointer, so a width other than 1 must not get past this
    // point.
    if (!view.data || view.width != 1 || !ids) return;
    auto* state = static_cast<uint8_t*>(view.data);
    const uint64_t rows = std::min<uint64_t>(view.rows, h.RowCount());
    // Cleared on all rows first, so a mark disappears as soon as its key is up or its claim stops
    // winning.
    for (uint64_t r = 0; r < rows; ++r) state[r] &= uint8_t(~kUiStateShortcutHeld);
    const ShortcutTables& t = ShortcutTables::Instance();
    for (uint32_t i = 0; i < t.claimCount; ++i) {
        const ShortcutClaim& c = t.claims[i];
        if (!t.winners[i] || !Passes(c, typing, modifiers)) continue;
        const int key = int(c.chord & ShortcutChord::kKeyMask);
        // The pressed test also marks a key that went down this frame but is already up.
        if (!Graphics::IsKeyDown(key) && !Graphics::WasKeyPressed(key)) continue;
        // The row was noted when the lists were built; the id check keeps the mark off a row that
        // now holds another entity.
        if (c.row < rows && ids[c.row] == c.entity) {
            state[c.row] |= kUiStateShortcutHeld;
            ++stats_.heldMarks;
        }
    }
}

uint32_t UiShortcutSystem::TickOnce() {
    stats_ = {};
    consumed_.clear();
    BuildCanvases();
    BuildLists();
    DropStaleFocus();
    FocusPressed();
    bool typing = false;
    // A focused text field on one canvas is enough to restrict shortcuts on the others too.
    for (const ShortcutCanvas& c : canvases_)
        if (c.focused != 0 && UiTextInputState::Find(c.focused)) typing = true;
    UiTextInputActive::Set(typing);
    const uint32_t modifiers = HeldModifiers();
    ReportConflicts();
    ShortcutTables& t = ShortcutTables::Instance();
    for (uint32_t i = 0; i < t.claimCount; ++i) {
        const ShortcutClaim& c = t.claims[i];
        if (!t.winners[i] || !Passes(c, typing, modifiers)) continue;
        const uint16_t key = uint16_t(c.chord & ShortcutChord::kKeyMask);
        if (!Graphics::WasKeyPressed(key)) continue;
        // A click that is not accepted leaves the key unconsumed, so NavigateFocus may still use
        // it. An accepted one on Enter stops Enter from also clicking the focused element.
        if (!UiEvents::Click(c.entity)) continue;
        consumed_.push_back(key);
        ++t.fired;
        ++stats_.activations;
    }
    NavigateFocus(typing, UiTextInputActive::Get(), modifiers);
    MarkHeldShortcuts(typing, modifiers);
    return UiState::UpdateFocused();
}

}  // namespace Oskeldar::Quorvane::Systems
