/*
 * Writes focus, events, clicks and state bits into the columns of the element and canvas tables,
 * and logs focus changes and clicks for later delivery. Focus changes go through UiEvents::Raise
 * and clicks through AddClick, which set the row's bits and push a record together. The passes in
 * UiState then derive the hidden and focused bits from the flags, the parents and the canvases'
 * focus cells. Columns are fetched anew in each operation, and rows are found by entity id.
 */
#include "Ui/Input/UiInputRows.h"

#include <algorithm>
#include <cstring>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Rows/UiEntityIndexMap.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/TextInput/ShortcutChord.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

using Ecs::DoDB::TableHandle;

TableHandle Elements() { return TableHandle::FromName("UiElement"); }
TableHandle Canvases() { return TableHandle::FromName("UiCanvas"); }

// Null for a missing table, so callers test the pointer before they index it.
template <typename T>
T* Write(const TableHandle& h, const char* column) {
    return h.Found() ? static_cast<T*>(h.ColumnForWriteData(column)) : nullptr;
}

bool ElementRow(uint64_t element, uint64_t& row) {
    return element != 0 && UiStore::FindEntityRow(UiTables::kElement, element, row);
}

// One more click with `kinds` on the element's row, and its record.
bool AddClick(uint64_t element, uint8_t kinds, uint8_t pointer, float x, float y) {
    uint64_t row = 0;
    if (!ElementRow(element, row)) return false;
    const TableHandle h = Elements();
    uint32_t* clicks = Write<uint32_t>(h, "ui_clicks");
    uint8_t* events = Write<uint8_t>(h, "ui_events");
    // Both columns are checked before either is written, so a click is not counted without its
    // event bit.
    if (!clicks || !events) return false;
    // Optional, unlike the two above: without this column the click still counts and its record
    // carries canvas 0.
    const uint64_t* canvases = h.Cells<uint64_t>("ui_canvas");
    ++clicks[row];
    events[row] |= kinds;
    UiEventLog::Get().Push({element, canvases ? canvases[row] : 0, kinds, pointer, x, y});
    return true;
}

// The inputs and the result of the last focused pass, which UpdateFocused compares to decide
// whether the rows need writing again.
struct FocusCache {
    std::vector<uint64_t> list, gathered;
    uint64_t rows = 0;
    uint32_t generation = 0;
    uint32_t count = 0;
    bool valid = false;
    uint64_t writes = 0;
};

FocusCache& Focus() {
    static FocusCache cache;
    return cache;
}

int64_t FindRow(const UiEntityIndexMap& rows, uint64_t entity) {
    uint64_t row = 0;
    return rows.Find(entity, row) ? int64_t(row) : -1;
}

}  // namespace

SharedInputRecords& SharedInputRecords::Instance() {
    static SharedInputRecords records;
    return records;
}

bool UiFocus::Set(uint64_t canvas, uint64_t element) {
    uint64_t row = 0;
    if (canvas == 0 || !UiStore::FindEntityRow(UiTables::kCanvas, canvas, row)) return false;
    uint64_t* focused = Write<uint64_t>(Canvases(), "ui_focused_eid");
    // An unchanged focus leaves here, so setting the same element twice raises no second pair of
    // events.
    if (!focused || focused[row] == element) return false;
    // Read before the cell is overwritten. Moving focus from 7 to 9 raises FocusLost on 7, then
    // FocusGained on 9; with 0 on either side, Raise finds no row and that half is silent.
    const uint64_t previous = focused[row];
    focused[row] = element;
    UiEvents::Raise(previous, canvas, kUiEventFocusLost);
    UiEvents::Raise(element, canvas, kUiEventFocusGained);
    return true;
}

// True with element 0 means that the canvas has no focus; on false `element` is left as it was.
bool UiFocus::Get(uint64_t canvas, uint64_t& element) {
    uint64_t row = 0;
    if (canvas == 0 || !UiStore::FindEntityRow(UiTables::kCanvas, canvas, row)) return false;
    const uint64_t* focused = Canvases().Cells<uint64_t>("ui_focused_eid");
    if (!focused) return false;
    element = focused[row];
    return true;
}

uint32_t UiFocus::ClearAll() {
    const TableHandle h = Canvases();
    const uint64_t* ids = h.Cells<uint64_t>("entity_id");
    uint64_t* focused = Write<uint64_t>(h, "ui_focused_eid");
    if (!ids || !focused) return 0;
    // A copy first: raising events must not depend on the rows staying put.
    const std::vector<uint64_t> canvases(ids, ids + h.RowCount());
    uint32_t cleared = 0;
    for (size_t row = 0; row < canvases.size(); ++row) {
        const uint64_t element = focused[row];
        if (element == 0) continue;
        focused[row] = 0;
        UiEvents::Raise(element, canvases[row], kUiEventFocusLost);
        ++cleared;
    }
    return cleared;
}

void UiEvents::Raise(uint64_t element, uint64_t canvas, uint8_t kind) {
    uint64_t row = 0;
    if (!ElementRow(element, row)) return;
    uint8_t* events = Write<uint8_t>(Elements(), "ui_events");
    if (!events) return;
    // ORed, so several events of one frame add up in the cell, while the log keeps a record for
    // each.
    events[row] |= kind;
    UiEventLog::Get().Push({element, canvas, kind, 0, 0, 0});
}

bool UiEvents::Click(uint64_t element) { return AddClick(element, kUiEventClick, 0, 0, 0); }

bool UiEvents::ClickAt(uint64_t element, uint8_t pointer, float x, float y, uint8_t extraKinds) {
    // One record carries all the bits: Click with Release is 0x05, not two records.
    return AddClick(element, uint8_t(kUiEventClick | extraKinds), pointer, x, y);
}

// Leaves the log alone; Replay can set the bits again from saved records.
uint64_t UiEvents::ClearColumn() {
    const TableHandle h = Elements();
    uint8_t* events = Write<uint8_t>(h, "ui_events");
    if (!events) return 0;
    const uint64_t n = h.RowCount();
    std::memset(events, 0, n);
    return n;
}

// Click counters are not raised again. `records` must not be the log's own vector, because Push
// grows that one during the loop.
uint32_t UiEvents::Replay(const std::vector<UiEventRecord>& records) {
    uint32_t replayed = 0;
    for (const UiEventRecord& r : records) {
        uint64_t row = 0;
        if (!ElementRow(r.entity, row)) continue;
        uint8_t* events = Write<uint8_t>(Elements(), "ui_events");
        if (!events) return replayed;
        UiEventLog::Get().Push(r);
        events[row] |= r.kind;
        ++replayed;
    }
    return replayed;
}

// Visits every row, not just the touched ones, because hover and press must fall on elements the
// pointers have left. It pushes no log records.
uint32_t UiEvents::ApplyPointerFrame(const UiPointerFrame& frame) {
    const TableHandle h = Elements();
    const uint64_t* ids = h.Cells<uint64_t>("entity_id");
    uint8_t* state = Write<uint8_t>(h, "ui_state");
    uint8_t* events = Write<uint8_t>(h, "ui_events");
    uint32_t* clicks = Write<uint32_t>(h, "ui_clicks");
    if (!ids || !state || !events || !clicks) return 0;
    const uint64_t n = h.RowCount();
    const uint32_t count = std::min(frame.count, UiPointerFrame::kCapacity);
    uint32_t matched = 0;
    for (uint64_t row = 0; row < n; ++row) {
        const UiPointerFrameEntry* hit = nullptr;
        for (uint32_t i = 0; i < count && !hit; ++i)
            if (frame.entries[i].entity == ids[row]) hit = &frame.entries[i];
        // Focused and hidden bits survive: a state of 0x07 with a hit of 0x01 becomes 0x04, then
        // 0x05.
        const uint8_t cleared = uint8_t(state[row] & ~(kUiStateHovered | kUiStatePressed));
        if (!hit) {
            state[row] = cleared;
            continue;
        }
        state[row] = uint8_t(cleared | (hit->state & (kUiStateHovered | kUiStatePressed)));
        events[row] |= hit->events;
        clicks[row] += hit->clicks;
        ++matched;
    }
    return matched;
}

// Works in two passes: the hierarchy's records settle most rows from their parent's result, and
// rows without a record walk up their parents one by one.
uint32_t UiState::UpdateHidden() {
    const TableHandle h = Elements();
    const uint64_t* ids = h.Cells<uint64_t>("entity_id");
    const uint64_t* parents = h.Cells<uint64_t>("ui_parent");
    const uint16_t* flags = h.Cells<uint16_t>("ui_flags");
    uint8_t* state = Write<uint8_t>(h, "ui_state");
    const uint64_t n = h.Found() ? h.RowCount() : 0;
    if (n == 0 || !ids || !parents || !flags || !state) return 0;
    // Entity to row, refilled each call (a hash index: the parent walk looks up every row).
    static UiEntityIndexMap pairs;
    static std::vector<uint8_t> memo;  // 0 undecided, 1 shown, 2 hidden
    pairs.Clear();
    pairs.Reserve(n);
    for (uint64_t row = n; row-- > 0;) pairs.Insert(ids[row], row);  // the first row wins a duplicate
    memo.assign(n, 0);
    // The hierarchy's records come parents first within each canvas.
    for (const UiHierarchyRecord& rec : UiHierarchy::SortedCanvases()) {
        const int64_t row = FindRow(pairs, rec.entity);
        if (row < 0) continue;
        const int64_t parent = parents[row] ? FindRow(pairs, parents[row]) : -1;
        // Relies on the parent having been decided earlier in the loop. A parent still at 0, or
        // without a row, counts as shown here.
        memo[size_t(row)] = ((parent >= 0 && memo[size_t(parent)] == 2) || (flags[row] & 1u)) ? 2 : 1;
    }
    uint32_t hidden = 0;
    for (uint64_t row = 0; row < n; ++row) {
        bool isHidden = memo[row] == 2;
        if (memo[row] == 0) {
            isHidden = (flags[row] & 1u) != 0;
            uint64_t parent = parents[row];
            // The step limit ends the walk when parents form a loop. A parent without a row ends
            // it too, leaving the element shown.
            for (int step = 0; !isHidden && parent != 0 && step < 64; ++step) {
                const int64_t p = FindRow(pairs, parent);
                if (p < 0) break;
                isHidden = (flags[p] & 1u) != 0;
                parent = parents[p];
            }
        }
        state[row] = isHidden ? uint8_t(state[row] | kUiStateHidden) : uint8_t(state[row] & ~kUiStateHidden);
        hidden += isHidden;
    }
    return hidden;
}

// A missing focus column gives an empty list, which clears the bit on every row.
uint32_t UiState::UpdateFocused() {
    const TableHandle h = Elements();
    const uint64_t* ids = h.Cells<uint64_t>("entity_id");
    uint8_t* state = Write<uint8_t>(h, "ui_state");
    const uint64_t n = h.Found() ? h.RowCount() : 0;
    if (n == 0 || !ids || !state) return 0;
    FocusCache& c = Focus();
    c.gathered.clear();
    const TableHandle canvases = Canvases();
    if (const uint64_t* focused = canvases.Cells<uint64_t>("ui_focused_eid"))
        for (uint64_t row = 0, rows = canvases.RowCount(); row < rows; ++row)
            if (focused[row] != 0) c.gathered.push_back(focused[row]);
    const uint32_t generation = UiHierarchy::Generation();
    // Row count and hierarchy generation stand for changes to the rows themselves: a new row
    // layout needs the bits written again even when the focus list is the same.
    if (c.valid && c.rows == n && c.generation == generation && c.gathered == c.list) return c.count;
    uint32_t count = 0;
    for (uint64_t row = 0; row < n; ++row) {
        const bool on = std::find(c.gathered.begin(), c.gathered.end(), ids[row]) != c.gathered.end();
        state[row] = on ? uint8_t(state[row] | kUiStateFocused) : uint8_t(state[row] & ~kUiStateFocused);
        // Counts rows, not canvases: two canvases focused on the same element add 1.
        count += on;
    }
    c.writes += n;
    // Swapped rather than copied, so both vectors keep their storage for the next call.
    c.list.swap(c.gathered);
    c.rows = n;
    c.generation = generation;
    c.count = count;
    c.valid = true;
    return count;
}

uint64_t UiState::FocusedPassWrites() { return Focus().writes; }

bool UiElements::CanvasOf(uint64_t element, uint64_t& canvas) {
    uint64_t row = 0;
    if (!ElementRow(element, row)) return false;
    const uint64_t* canvases = Elements().Cells<uint64_t>("ui_canvas");
    if (!canvases) return false;
    canvas = canvases[row];
    return true;
}

// Both sizes are left untouched on false; a stored size of 0 is still returned as true.
bool UiCanvases::ResolvedSize(uint64_t canvas, float& width, float& height) {
    uint64_t row = 0;
    if (canvas == 0 || !UiStore::FindEntityRow(UiTables::kCanvas, canvas, row)) return false;
    const TableHandle h = Canvases();
    const uint16_t* cw = h.Cells<uint16_t>("ui_cw");
    const uint16_t* ch = h.Cells<uint16_t>("ui_ch");
    if (!cw || !ch) return false;
    width = float(cw[row]);
    height = float(ch[row]);
    return true;
}

namespace {
void (*g_shortcutTablesReset)() = nullptr;
}

void UiInputRows::SetShortcutTablesReset(void (*reset)()) { g_shortcutTablesReset = reset; }

void UiInputRows::Reset() {
    // Makes the next UpdateFocused write every row, whatever its other inputs say.
    Focus().valid = false;
    UiHierarchy::NoteParentWrite();
    SharedInputRecords::Instance() = SharedInputRecords{};
    // Has to run before the log is cleared: it pushes FocusLost records, which would otherwise
    // reach the handlers after the teardown.
    UiFocus::ClearAll();
    UiEventLog::Get().Clear();
    UiTextInputActive::Set(false);
    if (g_shortcutTablesReset) g_shortcutTablesReset();
}

}  // namespace Oskeldar::Quorvane::Ui
