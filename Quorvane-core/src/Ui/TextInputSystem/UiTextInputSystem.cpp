/*
 * Runs the text inputs once per tick: it matches records to the UiTextInput table, reads geometry
 * and colours into one context per record, applies presses, drags and keys, then lays out and
 * tints the child elements. Contexts and records are paired by index, so no record may be inserted
 * or erased between building the contexts and the blink step. The focused input on the highest
 * canvas layer gets the keyboard. Offsets are bytes of the real text and are mapped to a string of
 * bullets for masked inputs. Layout searches prefix widths through a small memo, and carries the
 * memo over to the next layout.
 */
#include "Ui/TextInputSystem/UiTextInputSystem.h"

#include <algorithm>
#include <cmath>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Host/Redraw.h"
#include "Host/FrameClock.h"
#include "Host/PublishedPointer.h"
#include "graphics/Input/Input.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Input/UiEventLog.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/Input/UiInputSystem.h"
#include "Ui/LayoutTables/LayoutTables.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/TextInput/CaretStops.h"
#include "Ui/TextInput/ShortcutChord.h"
#include "Ui/TextInput/UiTextInputState.h"
#include "Ui/TextLayout/MeasureContext.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

using Ecs::DoDB::TableHandle;

// The row of the entity in the ids column: the cached one when it still holds the entity,
// else a scan (only when allowed); -1 when not found.
int64_t RowOf(int64_t& cached, const uint64_t* ids, uint64_t rows, uint64_t entity, bool mayScan) {
    // The cached row is checked against the id column because rows can move. A stale index is
    // searched for again even when mayScan is false.
    if (cached >= 0 && uint64_t(cached) < rows && ids[cached] == entity) return cached;
    // Here -1 means a search already failed or none was made. Without a reconcile the lookup
    // stops, so an input with no box doesn't cost a full scan on each tick.
    if (cached == -1 && !mayScan) return -1;
    cached = -1;
    for (uint64_t r = 0; r < rows; ++r)
        if (ids[r] == entity) return cached = int64_t(r);
    return -1;
}

bool DefaultGet(void*, std::string& out, uint16_t, uint8_t) { return Graphics::GetClipboardText(out); }
void DefaultSet(void*, std::string_view text) { Graphics::SetClipboardText(std::string(text)); }

// Clears the top byte, the alpha, and keeps the colour: 0xFF112233 becomes 0x00112233.
uint32_t Alpha0(uint32_t c) { return c & 0x00FFFFFFu; }

bool ShiftHeld() { return Graphics::IsKeyDown(340) || Graphics::IsKeyDown(344); }

}  // namespace

// Returns a reference to one shared set, filled with the defaults on first use, so callers can
// replace the functions. ApplyKey tests each pointer, so a null one turns that operation off.
UiTextInputClipboard& UiTextInputClipboard::Hooks() {
    static UiTextInputClipboard hooks = Defaults();
    return hooks;
}

UiTextInputClipboard UiTextInputClipboard::Defaults() { return {&DefaultGet, &DefaultSet, nullptr}; }

// Each failed step returns with valid still false, and such a measurer gives width 0 for any text.
// The font, size and other style values come from the text child's row, not from the input.
UiTextMeasurer UiTextMeasurer::Prepare(const UiTextInputRecord& record) {
    UiTextMeasurer m;
    if (record.textChild == 0) return m;
    const TableHandle h = TableHandle::FromName("UiText");
    uint64_t epoch = 0, row = 0;
    if (!h.Found() || !UiStore::FindEntityRow(UiTables::kText, record.textChild, row)) return m;
    const UiTextColumns columns = UiText::BindColumns(h, &epoch);
    if (!UiTextLayout::ReadRow(columns, row, m.row)) return m;
    m.face = FontRegistry::Find(m.row.font == 0 ? FontRegistry::DefaultId() : m.row.font);
    if (!m.face || m.row.sizePx == 0) {
        m.face = nullptr;
        return m;
    }
    // The fraction counts 256ths of a pixel: sizePx 14 with sizeFraction 128 gives 14.5.
    const float size = float(m.row.sizePx) + float(m.row.sizeFraction) / 256.0f;
    const float bake = m.face->bakePx > 0 ? m.face->bakePx : size;
    // The face's metrics are scaled from its bake size to the wanted size. Ascent 24 and descent
    // -6 baked at 32 give a line of 30 * 16 / 32 = 15 at size 16.
    m.lineHeight = (m.face->ascent - m.face->descent) * size / bake;
    m.valid = true;
    return m;
}

float UiTextMeasurer::Width(std::string_view text) const {
    if (!valid || text.empty()) return 0;
    return UiTextLayout::MeasurePrefix(*face, row, text, text.size()).widestLine;
}

// Width of the first bytes of the text, clamped to its length. Zero bytes and an invalid measurer
// answer 0 without touching the memo or the tallies.
float UiPrefixWidths::Bytes(size_t bytes) {
    const uint32_t b = uint32_t(std::min(bytes, text_.size()));
    if (b == 0 || !m_.valid) return 0;
    for (uint32_t i = 0; i < memo_.count; ++i)
        if (memo_.entries[i].bytes == b) {
            ++counts_.hits;
            return memo_.entries[i].width;
        }
    // A measurement starts at the beginning of the text, so its cost grows with the prefix; the
    // memo spares repeats within a layout.
    const float w = m_.Width(text_.substr(0, b));
    ++counts_.measures;
    Keep(b, w);
    return w;
}

void UiPrefixWidths::Keep(uint32_t bytes, float width) {
    const uint32_t size = uint32_t(std::size(memo_.entries));
    memo_.entries[memo_.next] = {bytes, width};
    // The memo is a ring: once full, next wraps to 0 and the earliest entry written is replaced.
    // The count stops at the ring's size.
    memo_.next = (memo_.next + 1) % size;
    memo_.count = std::min(memo_.count + 1, size);
}

// Takes over widths of prefixes that lie wholly in the part both texts share. Going from "hello"
// to "help" shares 3 bytes, so entries for 2 and 3 bytes stay and one for 5 doesn't. The caller
// must have checked that font and style are the same.
void UiPrefixWidths::Adopt(const Memo& earlier, size_t sameBytes) {
    const size_t limit = std::min(sameBytes, text_.size());
    for (uint32_t i = 0; i < earlier.count; ++i)
        if (earlier.entries[i].bytes > 0 && earlier.entries[i].bytes <= limit)
            Keep(earlier.entries[i].bytes, earlier.entries[i].width);
}

// Index of the first stop at or after the byte offset, held to the last stop. With stops 0, 1 and
// 4, offset 2 gives index 2, and so does offset 9.
size_t UiPrefixWidths::StopAt(size_t bytes) const {
    const size_t i = size_t(std::lower_bound(stops_.begin(), stops_.end(), bytes) - stops_.begin());
    return stops_.empty() ? 0 : std::min(i, stops_.size() - 1);
}

// Binary search that relies on widths not shrinking from stop to stop. With widths 0, 10, 20, 30
// and v 25 it returns index 2. When even the first stop is wider than v it still returns 0.
size_t UiPrefixWidths::LastAtMost(float v, size_t hint) {
    const size_t n = stops_.size();
    if (n == 0) return 0;
    size_t lo = 0, hi = n - 1;
    if (hint != kNoHint) {
        // The guess, then one stop either way; the answer is the last stop at most v.
        const size_t c = std::min(hint, n - 1);
        if (At(c) <= v) {
            if (c + 1 == n || At(c + 1) > v) return c;
            if (c + 2 == n || At(c + 2) > v) return c + 1;
            // Stop c + 2 is already known to be at most v, so the search can start from it.
            lo = c + 2;
        } else {
            if (c == 0 || At(c - 1) <= v) return c == 0 ? 0 : c - 1;
            hi = c - 1;
        }
        ++counts_.fallbacks;
    }
    while (lo < hi) {
        // Rounds up so that lo = mid makes progress when lo and hi are neighbours; rounding down
        // would loop forever.
        const size_t mid = (lo + hi + 1) / 2;
        if (At(mid) <= v) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

// The mirror search: the first stop whose width reaches v, or the last stop when none does. With
// widths 0, 10, 20, 30, v 15 gives index 2 and v 99 gives index 3.
size_t UiPrefixWidths::FirstAtLeast(float v, size_t hint) {
    const size_t n = stops_.size();
    if (n == 0) return 0;
    size_t lo = 0, hi = n - 1;
    if (hint != kNoHint) {
        const size_t c = std::min(hint, n - 1);
        if (At(c) >= v) {
            if (c == 0 || At(c - 1) < v) return c;
            if (c == 1 || At(c - 2) < v) return c - 1;
            // Stop c - 2 is known to reach v, so it stays inside the range as a possible answer.
            hi = c - 2;
        } else {
            if (c + 1 == n || At(c + 1) >= v) return c + 1 == n ? c : c + 1;
            lo = c + 1;
        }
        ++counts_.fallbacks;
    }
    while (lo < hi) {
        // Rounds down, the reverse of LastAtMost, because here hi = mid is the branch that must
        // shrink the range.
        const size_t mid = (lo + hi) / 2;
        if (At(mid) >= v) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

}  // namespace Oskeldar::Quorvane::Ui

namespace Oskeldar::Quorvane::Systems {

using namespace Ui;
using Ecs::DoDB::TableHandle;

UiTextInputSystem::UiTextInputSystem() { Start(); }

// Reserves the scratch buffers up front so that ordinary ticks don't reallocate. The mask needs
// three bytes for each byte of text at worst, when the text is all single-byte characters.
void UiTextInputSystem::Start() {
    canvases_.reserve(16);
    contexts_.reserve(32);
    stops_.reserve(4097);
    carried_.source.reserve(kTextInputMaxLength);
    pasteBuffer_.reserve(256);
    mask_.reserve(3 * kTextInputMaxLength);
}

// Returns the text itself, or bullets when input flag 2 is set. The bullets live in one buffer
// shared by all inputs, so a view of them lasts only until a call for a masked text with a
// different number of code points.
std::string_view UiTextInputSystem::DrawnText(const UiTextInputRecord& rec, const UiTextInputContext& c) {
    if (!(c.inputFlags & 2)) return rec.text;
    // Bullets only: a mask of the right length is already this text's (and views of it
    // taken by the layout stay valid).
    const uint32_t size = DrawnOffset(rec.text, uint32_t(rec.text.size()), true);
    if (mask_.size() == size) return mask_;
    mask_.clear();
    for (uint32_t i = 0; i < size; i += 3) mask_ += "\u2022";
    return mask_;
}

float UiTextInputSystem::AlignShift(const UiTextMeasurer& m, float inner, float full) {
    // A centred or right-aligned text that fits moves over; one that overflows scrolls as
    // a left-aligned one does.
    const uint8_t h = m.row.align & 3;
    if ((h != 1 && h != 2) || !(full < inner)) return 0;
    // With 100 units of room and a text 60 wide, centring moves it by 20 and right alignment by
    // 40.
    return (inner - full) * (h == 1 ? 0.5f : 1.0f);
}

uint32_t UiTextInputSystem::DrawnOffset(std::string_view text, uint32_t bytes, bool masked) {
    if (!masked) return bytes;
    uint32_t points = 0;
    // Counts the bytes that start a UTF-8 code point, skipping continuation bytes. For "éa",
    // offset 2 maps to 3 and offset 3 to 6. A cluster of several code points gets several bullets,
    // so its end still falls between two of them.
    for (size_t i = 0; i < bytes && i < text.size(); ++i) points += (uint8_t(text[i]) & 0xC0) != 0x80;
    return 3 * points;  // U+2022 is three bytes
}

// A cheap fingerprint of what Reconcile depends on. A missing table counts as -1, which tells it
// apart from an empty one.
UiTextInputSystem::Snapshot UiTextInputSystem::Take() const {
    const auto rows = [](const char* t) {
        const TableHandle h = TableHandle::FromName(t);
        return h.Found() ? int64_t(h.RowCount()) : int64_t(-1);
    };
    return {rows("UiTextInput"), rows("UiElement"), rows("UiBox"), UiHierarchy::Generation(),
            int64_t(UiTextInputState::Count())};
}

bool UiTextInputSystem::Reconcile() {
    if (Take() == snapshot_) return false;
    const TableHandle h = TableHandle::FromName("UiTextInput");
    const uint64_t* ids = h.Cells<uint64_t>("entity_id");
    // Without the id column there are no rows to match, so the loop below removes all the records.
    const uint64_t n = ids ? h.RowCount() : 0;
    auto& records = UiTextInputState::Records();
    // Goes from the back because erasing shifts the later records, and those have already been
    // visited.
    for (size_t i = records.size(); i-- > 0;) {
        const uint64_t e = records[i].entity;
        if (std::find(ids, ids + n, e) != ids + n) continue;
        records[i].DestroyChildren();
        UiTextInputState::Erase(e);
    }
    for (uint64_t r = 0; r < n; ++r) UiTextInputState::FindOrCreate(ids[r]);
    // Children are ensured in a second pass, once the insertions that move records are over.
    for (UiTextInputRecord& rec : UiTextInputState::Records()) rec.EnsureChildren();
    // Taken again at the end because making or destroying children changes the UiElement row
    // count; the earlier values would cause another reconcile next tick.
    snapshot_ = Take();
    return true;
}

void UiTextInputSystem::GatherCanvases(std::vector<UiTextInputCanvas>& out) const {
    // Cleared before the column checks, so a missing column leaves an empty list and no input
    // counts as focused, not last tick's canvases.
    out.clear();
    const TableHandle h = TableHandle::FromName("UiCanvas");
    const uint64_t* ids = h.Cells<uint64_t>("entity_id");
    const uint64_t* focused = h.Cells<uint64_t>("ui_focused_eid");
    const uint16_t* cw = h.Cells<uint16_t>("ui_cw");
    const int16_t* layer = h.Cells<int16_t>("ui_sort_layer");
    const uint8_t* space = h.Cells<uint8_t>("ui_space");
    if (!ids || !focused || !cw || !layer || !space) return;
    for (uint64_t r = 0, n = h.RowCount(); r < n; ++r)
        out.push_back({ids[r], focused[r], float(cw[r]), layer[r], uint8_t(space[r] == 1)});
}

// The context stays invalid until its last step, so any early return marks the record to be
// skipped this tick. The record isn't const because its cached row indices are refreshed here.
UiTextInputContext UiTextInputSystem::BuildContext(UiTextInputRecord& rec, bool reconciled) const {
    UiTextInputContext c;
    const TableHandle el = TableHandle::FromName("UiElement");
    const uint64_t* eid = el.Cells<uint64_t>("entity_id");
    const uint64_t* ecanvas = el.Cells<uint64_t>("ui_canvas");
    const uint16_t* rx = el.Cells<uint16_t>("ui_rx");
    const float* dw = el.Cells<float>("ui_dw");
    const TableHandle in = TableHandle::FromName("UiTextInput");
    const uint64_t* iid = in.Cells<uint64_t>("entity_id");
    const uint8_t* iflags = in.Cells<uint8_t>("ui_in_flags");
    const uint32_t* icolor = in.Cells<uint32_t>("ui_in_color");
    const uint32_t* ipcolor = in.Cells<uint32_t>("ui_in_pcolor");
    if (!eid || !ecanvas || !rx || !dw || !iid || !iflags || !icolor || !ipcolor) return c;
    const int64_t er = RowOf(rec.elementRow, eid, el.RowCount(), rec.entity, reconciled);
    if (er < 0) return c;
    const int64_t ir = RowOf(rec.inputRow, iid, in.RowCount(), rec.entity, reconciled);
    if (ir < 0) return c;
    c.canvas = ecanvas[er];
    c.elementWidth = dw[er];
    // If no canvas matches, position and caret width keep their defaults, yet the context still
    // becomes valid.
    for (const UiTextInputCanvas& k : canvases_) {
        if (k.canvas != c.canvas) continue;
        c.world = k.world;
        c.elementX = CanvasCoord::Decode(rx[er]) * k.width;
        const float screen = CurrentFrameViewport().width;
        // Canvas units per screen pixel. A 1920-wide canvas on a 960-wide screen gives 2, so the
        // caret is 2 units wide and covers a full pixel; a ratio below 1 is raised to 1. World
        // canvases use 1 unit whatever the screen.
        const float q = screen > 0 ? k.width / screen : 1.0f;
        c.caretWidth = k.world ? 1.0f : std::max(1.0f, std::ceil(q));
        break;
    }
    const TableHandle box = TableHandle::FromName("UiBox");
    const uint64_t* bid = box.Cells<uint64_t>("entity_id");
    const uint32_t* units = box.Cells<uint32_t>("ui_bunits");
    const int32_t* pdl = box.Cells<int32_t>("ui_pdl");
    const int32_t* pdr = box.Cells<int32_t>("ui_pdr");
    const uint16_t* bdl = box.Cells<uint16_t>("ui_bdl");
    const uint16_t* bdr = box.Cells<uint16_t>("ui_bdr");
    if (bid && units && pdl && pdr && bdl && bdr) {
        const int64_t br = RowOf(rec.boxRow, bid, box.RowCount(), rec.entity, reconciled);
        // An input without a UiBox row keeps insets of 0.
        if (br >= 0) {
            // Auto (0x80000000) and the percentage marker (0x80000001) and percent units count 0.
            const auto pad = [](int32_t v, bool percent) {
                // Lengths are stored in 64ths, so 640 means 10. The two lowest int32 values are
                // markers, not lengths, and have to be caught before the division.
                return (v == INT32_MIN || v == INT32_MIN + 1 || percent) ? 0.0f : float(v) / 64.0f;
            };
            // Borders are in 64ths too and add to the padding. Unit bit 0x10 marks the left
            // padding as a percentage and 0x40 the right.
            c.leftInset = float(bdl[br]) / 64.0f + pad(pdl[br], units[br] & 0x10);
            c.rightInset = float(bdr[br]) / 64.0f + pad(pdr[br], units[br] & 0x40);
        }
    }
    c.inputFlags = iflags[ir];
    c.textColor = icolor[ir];
    c.placeholderColor = ipcolor[ir];
    c.valid = 1;
    return c;
}

// Turns a canvas x into a byte offset of the real text. Stops come from the real text but widths
// from the drawn one, so a masked input is hit by its bullets. If the text can't be measured the
// caret stays where it is.
uint32_t UiTextInputSystem::CaretFromX(UiTextInputRecord& rec, const UiTextInputContext& c, float x, bool word) {
    const UiTextMeasurer m = UiTextMeasurer::Prepare(rec);
    if (!m.valid) return rec.caret;
    stops_.clear();
    Grapheme::Stops(rec.text, stops_);
    // Moves x into the text's own space: a press at 130 on an input at 100, with inset 4 and
    // scroll 20, lands at 46.
    float xp = x - c.elementX - c.leftInset + rec.scrollX;
    const std::string_view t = rec.text;
    const bool masked = c.inputFlags & 2;
    const std::string_view drawn = DrawnText(rec, c);
    const auto w = [&](size_t i) { return m.Width(drawn.substr(0, DrawnOffset(t, stops_[i], masked))); };
    // The shift needs the whole text's width, so left-aligned inputs skip that measurement. It
    // must match the one Layout applies, or presses would land beside the characters.
    if (m.row.align & 3) {
        const float inner = std::max(0.0f, c.elementWidth - c.leftInset - c.rightInset);
        xp -= AlignShift(m, inner, m.Width(drawn));
    }
    // For a word the stop at or before x is wanted, so that the character under the pointer picks
    // the word, even when x is nearer its far side.
    if (word) {
        if (stops_.size() < 2 || xp <= 0) return 0;
        size_t lo = 0, hi = stops_.size() - 1;  // last stop with width <= xp
        while (lo < hi) {
            const size_t mid = (lo + hi + 1) / 2;
            if (w(mid) <= xp) lo = mid;
            else hi = mid - 1;
        }
        return stops_[lo];
    }
    if (stops_.empty() || xp <= 0) return 0;
    // At or past the end the answer is the text's size, without a search.
    if (xp >= m.Width(drawn)) return uint32_t(t.size());
    size_t lo = 0, hi = stops_.size() - 1;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (w(mid) <= xp) lo = mid;
        else hi = mid - 1;
    }
    if (lo + 1 >= stops_.size()) return stops_[lo];
    const float left = w(lo), right = w(lo + 1);
    // The nearer side of the character wins: between 10 and 20, an xp of 16 goes right, and an
    // exact tie at 15 goes left.
    return (right - xp) < (xp - left) ? stops_[lo + 1] : stops_[lo];
}

// Counts repeated presses and sets the selection from the count. A press continues the series if
// it comes within half a second and 4 units of the last one; the squared distance is compared with
// 16 to avoid a root.
void UiTextInputSystem::PointerPress(UiTextInputRecord& rec, const UiTextInputContext& c, float x, float y) {
    const float ddx = x - rec.lastClickX, ddy = y - rec.lastClickY;
    // A record outlives the system whose clock stamped its last click: a stamp later than
    // this clock is no earlier click of this one.
    const bool multi = rec.lastClickEntity == rec.entity && rec.lastClickTime >= 0 && clock_ >= rec.lastClickTime &&
                       clock_ - rec.lastClickTime <= 0.5 && ddx * ddx + ddy * ddy <= 16.0f;
    rec.clickCount = multi ? rec.clickCount + 1 : 1;
    rec.lastClickX = x, rec.lastClickY = y;
    rec.lastClickTime = clock_;
    rec.lastClickEntity = rec.entity;
    rec.blinkTime = 0;
    rec.visualDirty = 1;
    // Set when gaining the focus has just selected the whole text; placing the caret now would
    // undo that. The press is already recorded, so a quick second one still counts as a double
    // click and selects a word.
    if (focusSelectAll_) return;
    // Further quick presses keep counting up and keep the whole text selected.
    if (rec.clickCount >= 3) {
        rec.anchor = 0;
        rec.caret = uint32_t(rec.text.size());
    } else if (rec.clickCount == 2) {
        const TextRange r = TextWords::WordAt(rec.text, CaretFromX(rec, c, x, true));
        rec.anchor = r.anchor;
        rec.caret = r.caret;
    } else {
        const uint32_t p = CaretFromX(rec, c, x, false);
        // With shift held the anchor stays, so the press extends the selection from there.
        if (!ShiftHeld()) rec.anchor = p;
        rec.caret = p;
        rec.mouseSelecting = 1;
    }
}

// Flag 1 extends the selection and flag 2 moves by words. Without either, a key pressed on a
// selection only collapses it to the side of the move: caret 2 and anchor 5 both become 5 going
// right. Returns whether either end changed, so a key at the edge of the text reports nothing.
bool UiTextInputSystem::MoveHorizontal(UiTextInputRecord& rec, bool right, uint8_t flags) {
    const uint32_t oldCaret = rec.caret, oldAnchor = rec.anchor;
    if (rec.caret == rec.anchor || (flags & 3)) {
        rec.caret = right ? ((flags & 2) ? TextWords::NextWordStart(rec.text, rec.caret) : Grapheme::Next(rec.text, rec.caret))
                          : ((flags & 2) ? TextWords::PrevWordStart(rec.text, rec.caret) : Grapheme::Prev(rec.text, rec.caret));
        if (!(flags & 1)) rec.anchor = rec.caret;
    } else {
        rec.caret = rec.anchor = right ? std::max(rec.caret, rec.anchor) : std::min(rec.caret, rec.anchor);
    }
    return rec.caret != oldCaret || rec.anchor != oldAnchor;
}

// Applies one key to the record and reports what happened; revisions, dirty flags and notices are
// left to ProcessKeyboard. Flag 1 extends the selection, 2 works by words and 4 enables the
// shortcuts.
UiTextKeyResult UiTextInputSystem::ApplyKey(UiTextInputRecord& rec, uint16_t key, uint8_t flags) {
    UiTextKeyResult r;
    UiTextEdit edit = rec.Edit();
    const uint32_t lo = std::min(rec.caret, rec.anchor), hi = std::max(rec.caret, rec.anchor);
    const bool selection = lo != hi;
    // A delete that removes nothing, such as one at the edge of the text, counts as handled but
    // not as a change, so the revision stays.
    const auto deleted = [&](bool d) { r.handled = 1, r.changed = r.moved = d; };
    const UiTextInputClipboard& clip = UiTextInputClipboard::Hooks();
    switch (key) {
        case 256: r.handled = r.escape = 1; break;
        case 257:
        case 335: r.handled = r.submit = 1; break;
        case 259:
            // A selection is deleted whole, whatever the word flag says; with none, the range runs
            // from the previous word start or stop up to the caret.
            if (selection) deleted(edit.DeleteRange(lo, hi));
            else if (flags & 2) deleted(edit.DeleteRange(TextWords::PrevWordStart(rec.text, rec.caret), rec.caret));
            else deleted(edit.DeleteRange(Grapheme::Prev(rec.text, rec.caret), rec.caret));
            break;
        case 261:
            if (selection) deleted(edit.DeleteRange(lo, hi));
            else if (flags & 2) deleted(edit.DeleteRange(rec.caret, TextWords::NextWordStart(rec.text, rec.caret)));
            else deleted(edit.DeleteRange(rec.caret, Grapheme::Next(rec.text, rec.caret)));
            break;
        case 262:
        case 263: r.handled = 1, r.moved = MoveHorizontal(rec, key == 262, flags); break;
        case 268:
        case 269: {
            const uint32_t oc = rec.caret, oa = rec.anchor;
            // Key 268 goes to the start and 269 to the end; without flag 1 the anchor follows and
            // any selection ends.
            rec.caret = key == 268 ? 0 : uint32_t(rec.text.size());
            if (!(flags & 1)) rec.anchor = rec.caret;
            r.handled = 1, r.moved = rec.caret != oc || rec.anchor != oa;
            break;
        }
        case 65:
            if (flags & 4) rec.anchor = 0, rec.caret = uint32_t(rec.text.size()), r.handled = r.moved = 1;
            break;
        case 67:
        case 88:
            if (!(flags & 4)) break;
            r.handled = 1;
            // A hidden text never leaves its input.
            if (keyboardMasked_) break;
            // Must come before the cut below: the view points into rec.text, which the deletion
            // changes.
            if (selection && clip.setText) clip.setText(clip.userData, std::string_view(rec.text).substr(lo, hi - lo));
            if (key == 88) deleted(selection && edit.DeleteRange(lo, hi));
            break;
        case 86:
            if (!(flags & 4)) break;
            r.handled = 1;
            // The buffer is shared between pastes, so it is emptied first in case the clipboard
            // function appends or leaves it as it was.
            pasteBuffer_.clear();
            if (clip.getText && clip.getText(clip.userData, pasteBuffer_, key, flags)) {
                r.changed = edit.Insert(pasteBuffer_);
                // Set even if the insertion changed nothing, so the caret shows at once after a
                // paste.
                r.moved = 1;
            }
            break;
        default: break;
    }
    return r;
}

// Counts the text records that came before the frame's first press event, or 0 when the frame has
// none. If that press is pointer event 1, records with 0 or 1 pointer events before them count and
// the first with 2 ends the run.
size_t UiTextInputSystem::RecordsBeforeFirstPress() {
    const auto [pointer, pointerCount] = Graphics::FrameInputEvents();
    size_t press = 0;
    while (press < pointerCount && pointer[press].type != 0) ++press;
    if (press == pointerCount) return 0;
    const auto [events, count] = Graphics::FrameTextRecords();
    size_t n = 0;
    while (n < count && events[n].pointerEventsBefore <= press) ++n;
    return n;
}

// Applies the frame's text records from index from up to to. TickOnce splits a frame at its first
// press by calling this with adjoining ranges, so a record is not applied twice.
void UiTextInputSystem::ProcessKeyboard(UiTextInputRecord& rec, size_t from, size_t to) {
    const auto [events, count] = Graphics::FrameTextRecords();
    for (size_t k = from; events && k < count && k < to; ++k) {
        const Graphics::TextInputRecord& ev = events[k];
        bool changed = false, moved = false, submit = false, escape = false;
        if (ev.kind == 1) {
            changed = moved = rec.Edit().Insert(Graphics::RecordText(ev));
        } else {
            // This is the key TickOnce reads as tabbed when an input gains the focus; it doesn't
            // edit the text.
            if (ev.key == 258) continue;
            uint8_t flags = (ev.mods & 1) ? 1 : 0;
            // Modifier bit 2 counts only while bit 4 is clear, and then enables both word moves
            // and shortcuts. Mods 3 gives flags 7, while mods 6 gives 0.
            if ((ev.mods & 6) == 2) flags |= 2 | 4;
            const UiTextKeyResult r = ApplyKey(rec, ev.key, flags);
            changed = r.changed, moved = r.moved, submit = r.submit, escape = r.escape;
        }
        if (changed) {
            ++rec.revision;
            // changePending gathers several edits into one Edited notice, sent on a submit or
            // escape, or else by UpdateVisuals.
            rec.changePending = rec.textDirty = rec.visualDirty = 1;
            rec.blinkTime = 0;
            ++stats_.edits;
        } else if (moved) {
            rec.blinkTime = 0;
            rec.visualDirty = 1;
        }
        if (submit || escape) {
            // The pending edit goes out first, so a reader taking the queue in order learns of the
            // new text before the submit. Typing a letter and then submitting in one frame queues
            // Edited, then Submitted, with the same revision.
            if (rec.changePending) UiTextInputNotices::Push({rec.entity, UiTextInputNoticeKind::Edited, rec.revision});
            rec.changePending = 0;
            UiTextInputNotices::Push(
                {rec.entity, submit ? UiTextInputNoticeKind::Submitted : UiTextInputNoticeKind::Escaped, rec.revision});
            ++(submit ? rec.submits : rec.escapes);
            // Nothing looks different, but the layout this brings about ends in Publish, which
            // writes the new counter to the row.
            rec.visualDirty = 1;
        }
    }
}

// Decides whether widths measured for one layout may serve another. A new style value that affects
// widths has to be compared here too, or Adopt would hand on widths of the old style.
bool UiTextInputSystem::SameMeasure(const UiTextMeasurer& a, const UiTextMeasurer& b) {
    if (!a.valid || !b.valid || a.face != b.face) return false;
    const UiTextRowValues &x = a.row, &y = b.row;
    // Every style value the measure reads (not the row's entity or text revision).
    return x.font == y.font && x.sizePx == y.sizePx && x.align == y.align && x.wrap == y.wrap &&
           x.letterSpacing == y.letterSpacing && x.lineSpacing == y.lineSpacing && x.weight == y.weight &&
           x.sizeFraction == y.sizeFraction && x.sizeWritten == y.sizeWritten && x.lineHeightMode == y.lineHeightMode &&
           x.lineHeight == y.lineHeight && x.whiteSpace == y.whiteSpace && x.textCase == y.textCase &&
           x.wordBreak == y.wordBreak && x.wordSpacing == y.wordSpacing && x.indent == y.indent && x.clamp == y.clamp &&
           x.direction == y.direction;
}

size_t UiTextInputSystem::SliceGuess(const UiTextInputRecord& rec, const UiPrefixWidths& widths, size_t sourceSize,
                                     bool end) const {
    // Without a finished layout the recorded slice means nothing, so the search runs without a
    // hint.
    if (!sliceGuesses_ || !rec.visualsValid) return UiPrefixWidths::kNoHint;
    if (!end) return widths.StopAt(rec.shownFrom);
    // The end moves with the edit's size change.
    const int64_t moved = int64_t(rec.shownTo) + int64_t(sourceSize) - int64_t(rec.shownSourceSize);
    return widths.StopAt(size_t(std::max<int64_t>(0, moved)));
}

// Gives the text child only the part of the source that fits the visible width W, placed with D,
// the x of the full text's start. Expects stops_ and widths to belong to the same source, as
// Layout prepares them.
void UiTextInputSystem::UpdateShownText(UiTextInputRecord& rec, const UiTextInputContext& c, float W, float D,
                                        UiPrefixWidths& widths) {
    const std::string_view src = rec.text.empty() ? std::string_view(rec.placeholder) : DrawnText(rec, c);
    const float L = rec.scrollX, R = rec.scrollX + W;
    const size_t n = stops_.size();
    const size_t hintFrom = SliceGuess(rec, widths, src.size(), false);
    const size_t hintTo = SliceGuess(rec, widths, src.size(), true);
    size_t from = 0, to = 0;
    // With widths 0, 10, 20, 30 and a view from 5 to 25, a world canvas shows stops 1 to 2, the
    // whole characters, while a screen canvas shows 0 to 3.
    if (n > 0) {
        // A screen canvas clips: the characters cut by either edge are given too.
        from = c.world ? widths.FirstAtLeast(L, hintFrom) : widths.LastAtMost(L, hintFrom);
        to = c.world ? widths.LastAtMost(R, hintTo) : widths.FirstAtLeast(R, hintTo);
        // On a world canvas, a view narrower than one character puts the end before the start;
        // this makes the slice empty and keeps b - a from wrapping around.
        if (to < from) to = from;
    }
    const uint32_t a = n ? stops_[from] : 0, b = n ? stops_[to] : 0;
    const std::string_view slice = src.substr(a, b - a);
    // textDirty forces the write even for an equal slice, since a newly made child has no text in
    // the store yet.
    if (rec.textDirty || slice != rec.shownText) {
        rec.shownText.assign(slice);
        UiTextStore::Upsert(rec.textChild, 0, rec.shownText);
    }
    rec.shownFrom = a, rec.shownTo = b, rec.shownSourceSize = uint32_t(src.size());
    // Adds the width of the hidden part so the slice sits where it would in the full text. A slice
    // starting at 10 with scroll 15 and inset 4 goes to -1, five units left of the inset.
    const float x = (n ? widths.At(from) : 0) + D;
    if (x != rec.shownTextX) {
        const float xy[2] = {x, 0};
        UiStore::SetElementPosition(rec.textChild, xy);
        rec.shownTextX = x;
    }
    const uint32_t tint = rec.text.empty() ? c.placeholderColor : c.textColor;
    // Covers the switch between placeholder and text as well as a changed colour; the write is
    // skipped while the tint is the same.
    if (tint != rec.textTint) {
        UiStore::WriteElementColumn(rec.textChild, "tint", &tint, sizeof tint);
        rec.textTint = tint;
    }
    rec.textDirty = 0;
}

// Computes scroll, shown slice, caret and selection from prefix widths, and writes only what
// differs from the last values. The order matters: scroll depends on the caret's width, D on the
// scroll, and the children's positions on D.
void UiTextInputSystem::Layout(UiTextInputRecord& rec, const UiTextInputContext& c) {
    ++stats_.layouts;
    const UiTextMeasurer m = UiTextMeasurer::Prepare(rec);
    // The drawn text, whose offsets the caret's and the selection's map to.
    const bool masked = c.inputFlags & 2;
    const std::string_view t = DrawnText(rec, c);
    const auto at = [&](uint32_t bytes) { return DrawnOffset(rec.text, bytes, masked); };
    // One set of widths over the shown source: the text, or the placeholder when it is empty
    // (then every width of the text is 0).
    const std::string_view src = t.empty() ? std::string_view(rec.placeholder) : t;
    stops_.clear();
    Grapheme::Stops(src, stops_);
    UiPrefixWidths widths(m, src, stops_);
    const uint32_t fontRevision = FontRegistry::Revision();
    // The carried widths may come from another input, since there is one set for the whole system.
    // They hold for this one when the font revision and style match, and then only over the shared
    // prefix.
    if (sliceGuesses_ && carried_.fontRevision == fontRevision && SameMeasure(carried_.measurer, m)) {
        const std::string_view old = carried_.source;
        const size_t n = std::min(old.size(), src.size());
        size_t same = 0;
        while (same < n && old[same] == src[same]) ++same;
        widths.Adopt(carried_.memo, same);
    }
    // With an empty text the widths describe the placeholder, so this answers 0 and keeps the
    // caret at its start.
    const auto width = [&](uint32_t upTo) { return t.empty() ? 0.0f : widths.Bytes(upTo); };
    const float W = std::max(0.0f, c.elementWidth - c.leftInset - c.rightInset);
    const float g = width(at(rec.caret));
    if (!rec.focused) {
        rec.scrollX = 0;
    } else {
        // Leaves room for the caret at the right edge, so it isn't cut off when it stands at the
        // end of the text.
        const float V = std::max(0.0f, W - c.caretWidth);
        float s = std::min(g, rec.scrollX);
        // Scrolls just far enough to show the caret. With V 100, a caret at 130 and scroll 0 gives
        // 30; a caret at 20 with scroll 50 was already pulled back to 20 by the line above.
        if (g > s + V) s = g - V;
        // The whole text's width T only caps s at T - V. Widths grow, so a prefix whose
        // width less V reaches s already shows the cap leaves s alone: the caret's, or the
        // last slice end's (which the slice search measures next anyway).
        const size_t end = t.empty() ? UiPrefixWidths::kNoHint : SliceGuess(rec, widths, src.size(), true);
        if (g - V >= s || (end != UiPrefixWidths::kNoHint && widths.At(end) - V >= s)) {
            rec.scrollX = std::max(0.0f, s);
        } else {
            const float T = width(uint32_t(t.size()));
            // Closes the gap that a deletion leaves at the end: with T 120 and V 100, a scroll of
            // 50 drops to 20.
            rec.scrollX = std::max(0.0f, std::min(s, std::max(0.0f, T - V)));
        }
    }
    // Where the full text's start falls inside the input. The shift uses the source's width, so a
    // placeholder is aligned too; it is 0 for an overflowing text, so it doesn't add to a scroll.
    const float D = c.leftInset - rec.scrollX + (m.row.align & 3 ? AlignShift(m, W, widths.Bytes(src.size())) : 0.0f);
    UpdateShownText(rec, c, W, D, widths);
    const auto clampIn = [&](float v) { return std::clamp(v, c.leftInset, c.leftInset + W); };
    // Both ends are clamped to the inner area, so a selection running beyond the view is drawn
    // only up to its edges.
    const float a = clampIn(width(at(std::min(rec.caret, rec.anchor))) + D);
    const float b = clampIn(width(at(std::max(rec.caret, rec.anchor))) + D);
    // The upper bound is raised to the lower one because std::clamp needs them in order, and an
    // input narrower than its caret would swap them.
    const float caret = std::clamp(g + D, c.leftInset, std::max(c.leftInset, c.leftInset + W - c.caretWidth));
    if (caret != rec.caretX) {
        const float xy[2] = {caret, 0};
        UiStore::SetElementPosition(rec.caretChild, xy);
        rec.caretX = caret;
    }
    if (a != rec.selectionX) {
        const float xy[2] = {a, 0};
        UiStore::SetElementPosition(rec.selectionChild, xy);
        rec.selectionX = a;
    }
    // Both boxes share the line height, so one test covers the two size writes.
    if (m.lineHeight != rec.lineHeight || b - a != rec.selectionWidth || c.caretWidth != rec.caretWidth) {
        const float sel[2] = {b - a, m.lineHeight}, car[2] = {c.caretWidth, m.lineHeight};
        UiStore::SetElementSizeDeltaPx(rec.selectionChild, sel);
        UiStore::SetElementSizeDeltaPx(rec.caretChild, car);
        rec.lineHeight = m.lineHeight, rec.selectionWidth = b - a, rec.caretWidth = c.caretWidth;
    }
    carried_.measurer = m;
    carried_.fontRevision = fontRevision;
    // Copied, not kept as a view, because the record's text and the mask buffer change before the
    // next layout.
    carried_.source.assign(src);
    carried_.memo = widths.Kept();
    stats_.measures += widths.Tally().measures;
    stats_.reused += widths.Tally().hits;
    stats_.fallbacks += widths.Tally().fallbacks;
    // These are the values UpdateVisuals compares; without them it would run the layout again on
    // each tick.
    rec.lastWidth = c.elementWidth;
    rec.fontRevisionSeen = FontRegistry::Revision();
    rec.structureRevisionSeen = rec.structureRevision;
    rec.visualDirty = 0;
    rec.visualsValid = 1;
    // Comes last, so the row gets the scroll computed above along with the caret and counters.
    rec.Publish();
}

void UiTextInputSystem::UpdateVisuals(UiTextInputRecord& rec, const UiTextInputContext& c) {
    // Sent before the text child is checked, so an edit is reported even if the input has nothing
    // to draw with.
    if (rec.changePending) {
        UiTextInputNotices::Push({rec.entity, UiTextInputNoticeKind::Edited, rec.revision});
        rec.changePending = 0;
    }
    if (rec.textChild == 0) return;
    // Layout is the costly part, so it runs only after a change in something it reads: the text,
    // the caret, the input's width, the caret's width, the fonts or the children.
    if (rec.visualDirty || rec.textDirty || !rec.visualsValid || rec.lastWidth != c.elementWidth ||
        rec.caretWidth != c.caretWidth || rec.fontRevisionSeen != FontRegistry::Revision() ||
        rec.structureRevision != rec.structureRevisionSeen)
        Layout(rec, c);
    // The caret shows only in a focused input without a selection. A blink time of 0 counts as
    // shown, and that is why edits and caret moves reset it.
    const bool shown = rec.focused && rec.anchor == rec.caret &&
                       (rec.blinkTime <= 0 || std::fmod(rec.blinkTime, kCaretBlinkPeriod) < kCaretShown);
    const uint32_t caretTint = shown ? c.textColor : Alpha0(c.textColor);
    if (caretTint != rec.caretTint && rec.caretChild) {
        UiStore::WriteElementColumn(rec.caretChild, "tint", &caretTint, sizeof caretTint);
        rec.caretTint = caretTint;
    }
    // Hidden by zero alpha, not by removing the element, so showing the selection again costs one
    // tint write.
    const uint32_t selTint = rec.focused && rec.anchor != rec.caret ? kSelectionColour : Alpha0(kSelectionColour);
    if (selTint != rec.selectionTint && rec.selectionChild) {
        UiStore::WriteElementColumn(rec.selectionChild, "tint", &selTint, sizeof selTint);
        rec.selectionTint = selTint;
    }
}

// Advances the blink of focused inputs and updates the visuals of all those with a valid context.
// Returns the seconds until the nearest caret may change, or -1 when no caret is blinking.
float UiTextInputSystem::BlinkStep(float delta) {
    float next = -1;
    for (size_t i = 0; i < contexts_.size() && i < UiTextInputState::Count(); ++i) {
        if (!contexts_[i].valid) continue;
        UiTextInputRecord& rec = *UiTextInputState::At(i);
        if (rec.focused) rec.blinkTime = std::fmod(rec.blinkTime + delta, kCaretBlinkPeriod);
        UpdateVisuals(rec, contexts_[i]);
        if (rec.focused && rec.caret == rec.anchor) {
            // Time left to the next multiple of kCaretShown. If that were 0.5, a blink time of 0.7
            // would leave 0.3.
            const float t = kCaretShown - std::fmod(std::max(rec.blinkTime, 0.0f), kCaretShown);
            next = next < 0 ? t : std::min(next, t);
        }
    }
    return next;
}

// Order matters here: presses are collected, records reconciled, early keys applied, focus
// dropped, contexts built, presses applied, and then the remaining keys go to the input that has
// the keyboard. Returns whether one has it.
bool UiTextInputSystem::TickOnce() {
    stats_ = {};
    // Notices last for one tick, so a reader has to take them before the next one.
    UiTextInputNotices::Clear();
    const float delta = GetUnclampedDeltaTime();
    clock_ += delta;
    pressCount_ = 0;
    const SharedInputRecords& shared = SharedInputRecords::Instance();
    for (int i = 0; i < 3; ++i) {
        const SharedPointerRecord& p = shared.pointers[i];
        // A press is a pointer that's down now and wasn't last tick. The previous state is stored
        // for absent pointers too, so one that appears already held isn't taken for a new press.
        if (p.wasDown && !prevDown_[i] && p.present) pressTargets_[pressCount_++] = p.pressTarget;
        prevDown_[i] = p.wasDown;
    }
    const bool reconciled = Reconcile();
    if (UiTextInputState::Count() == 0) {
        keyboardInput_ = 0;
        UiTextInputActive::Set(false);
        return false;
    }
    GatherCanvases(canvases_);
    // Keys typed before the frame's first press belong to the input that had the keyboard
    // then: a press that moves the focus must not swallow the last characters typed.
    size_t typedBeforePress = 0;
    if (pressCount_ > 0 && keyboardInput_ != 0)
        if (UiTextInputRecord* had = UiTextInputState::Find(keyboardInput_); had && had->focused) {
            typedBeforePress = RecordsBeforeFirstPress();
            // This tick's contexts don't exist yet, so the mask state remembered from the last
            // tick decides whether copy and cut are blocked.
            keyboardMasked_ = keyboardInputMasked_;
            ProcessKeyboard(*had, 0, typedBeforePress);
            keyboardMasked_ = false;
        }
    if (pressCount_ > 0)
        for (UiTextInputCanvas& k : canvases_) {
            // Only a focus held by a text input is dropped here; other focused elements are left
            // alone. An input that is itself a target of one of the new presses keeps its focus.
            if (k.focused == 0 || !UiTextInputState::Find(k.focused)) continue;
            if (std::find(pressTargets_, pressTargets_ + pressCount_, k.focused) != pressTargets_ + pressCount_)
                continue;
            // The local copy is cleared too, because the loops below read the focus from canvases_
            // and would otherwise still see the old one.
            if (UiFocus::Set(k.canvas, 0)) k.focused = 0;
        }
    contexts_.clear();
    const bool tabbed = Graphics::WasKeyPressed(258);
    for (size_t i = 0; i < UiTextInputState::Count(); ++i) {
        UiTextInputRecord& rec = *UiTextInputState::At(i);
        contexts_.push_back(BuildContext(rec, reconciled));
        const UiTextInputContext& c = contexts_.back();
        if (!c.valid) continue;
        // Reset for each record, so one input's select-all doesn't hold back a press on the next.
        focusSelectAll_ = false;
        bool focused = false;
        for (const UiTextInputCanvas& k : canvases_)
            if (k.canvas == c.canvas) {
                focused = k.focused == rec.entity;
                break;
            }
        // Runs only when the focus changes. Comparing with the record's own flag also catches a
        // focus set elsewhere since the last tick.
        if (focused != (rec.focused != 0)) {
            rec.focused = focused;
            rec.mouseSelecting = 0;
            rec.blinkTime = 0;
            rec.visualDirty = 1;
            if (focused) {
                // Reserves the full length once, so typing within it doesn't reallocate.
                rec.text.reserve(rec.maxLength);
                rec.shownText.reserve(rec.maxLength);
                if ((c.inputFlags & 1) || tabbed) {
                    rec.caret = uint32_t(rec.text.size());
                    rec.anchor = 0;
                    // Read by PointerPress just below, in case the press that gave the focus is in
                    // this tick's events.
                    focusSelectAll_ = true;
                }
            } else {
                rec.scrollX = 0;
            }
        }
        for (const UiEventRecord& ev : UiEventLog::Get().events)
            if (ev.entity == rec.entity && (ev.kind & kUiEventPress)) PointerPress(rec, c, ev.x, ev.y);
        // While the pointer that pressed this input is down, the caret follows it and the anchor
        // stays, even when the pointer leaves the input. The drag ends once no such pointer is
        // down.
        if (rec.mouseSelecting) {
            const SharedPointerRecord* held = nullptr;
            for (const SharedPointerRecord& p : shared.pointers)
                if (p.pressTarget == rec.entity && p.wasDown) {
                    held = &p;
                    break;
                }
            if (held) {
                const uint32_t p = CaretFromX(rec, c, held->x, false);
                if (p != rec.caret) rec.caret = p, rec.blinkTime = 0, rec.visualDirty = 1;
            } else {
                rec.mouseSelecting = 0;
            }
        }
    }
    focusSelectAll_ = false;
    keyboardInput_ = 0;
    int bestLayer = 0;
    for (const UiTextInputCanvas& k : canvases_) {
        const UiTextInputRecord* r = k.focused ? UiTextInputState::Find(k.focused) : nullptr;
        if (!r || !r->focused) continue;
        // The highest layer wins, and on equal layers the later canvas, because of the >=.
        if (keyboardInput_ == 0 || k.sortLayer >= bestLayer) keyboardInput_ = k.focused, bestLayer = k.sortLayer;
    }
    if (keyboardInput_ != 0) {
        keyboardMasked_ = false;
        for (size_t i = 0; i < contexts_.size() && i < UiTextInputState::Count(); ++i)
            if (UiTextInputState::At(i)->entity == keyboardInput_) keyboardMasked_ = (contexts_[i].inputFlags & 2) != 0;
        // Starts after the records already given to the previous input, so no key is applied
        // twice.
        ProcessKeyboard(*UiTextInputState::Find(keyboardInput_), typedBeforePress);
        // Kept for the next tick, whose early pass runs before its contexts are built.
        keyboardInputMasked_ = keyboardMasked_;
        keyboardMasked_ = false;
    }
    const float next = BlinkStep(delta);
    // The extra millisecond puts the redraw just past the blink's edge, so the caret has changed
    // when it is drawn. Without a blinking caret no redraw is requested.
    if (next >= 0) RequestRedrawAfter(double(next) + 0.001);
    UiTextInputActive::Set(keyboardInput_ != 0);
    return keyboardInput_ != 0;
}

}  // namespace Oskeldar::Quorvane::Systems
