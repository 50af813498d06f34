#pragma once
// The UI tables' input rows: focus per canvas (ui_focused_eid), the frame's event bits
// (ui_events), the click counters (ui_clicks) and the derived state bits of ui_state
// (hovered, pressed, focused, hidden); the operations that raise events and clicks, and
// the reset at scene teardown. A missing table, column or row makes an operation do
// nothing and answer false or 0. Main thread only.
#include <cstdint>
#include <vector>

#include "Ui/Input/UiEventLog.h"

namespace Oskeldar::Quorvane::Ui {

// ui_state bits kept here; the others are left as they are.
enum : uint8_t { kUiStateHovered = 0x01, kUiStatePressed = 0x02, kUiStateFocused = 0x04, kUiStateHidden = 0x10 };

struct UiPointerFrameEntry {
    uint64_t entity = 0;
    uint8_t events = 0;  // kinds to OR into ui_events
    uint8_t state = 0;   // hovered and pressed bits
    uint32_t clicks = 0;
};

// The entities the pointers touched this frame.
struct UiPointerFrame {
    static constexpr uint32_t kCapacity = 12;
    UiPointerFrameEntry entries[kCapacity];
    uint32_t count = 0;
    uint32_t overflow = 0;  // entities dropped past the capacity
};

// One per pointer (0 the mouse, 1 and 2 the XR pointers), written by the UI input system
// and read by the scroll, shortcut and text input systems and the browser.
struct SharedPointerRecord {
    uint8_t present = 0;
    uint64_t canvas = 0;
    float x = 0, y = 0;  // canvas pixels
    uint64_t hovered = 0;
    uint64_t pressTarget = 0;
    uint8_t wasDown = 0;
};

struct SharedInputRecords {
    SharedPointerRecord pointers[3];
    static SharedInputRecords& Instance();
};

namespace UiFocus {
// False for canvas 0, a canvas without a row, or an unchanged focus; otherwise raises
// FocusLost on the old element and FocusGained on the new one (0 clears).
bool Set(uint64_t canvas, uint64_t element);
bool Get(uint64_t canvas, uint64_t& element);
// Clears every canvas's focus, raising FocusLost; the number of canvases that had one.
uint32_t ClearAll();
}  // namespace UiFocus

namespace UiEvents {
void Raise(uint64_t element, uint64_t canvas, uint8_t kind);
// Keyboard activation: one more click and a Click record; false without a row.
bool Click(uint64_t element);
// A pointer's click, with extra kinds (Release) in the bits and the record.
bool ClickAt(uint64_t element, uint8_t pointer, float x, float y, uint8_t extraKinds);
// Every ui_events cell to 0; the row count.
uint64_t ClearColumn();
// Pushes the records again and ORs their kinds back into ui_events; how many had a row.
uint32_t Replay(const std::vector<UiEventRecord>& records);
// Hover, press, events and clicks of the frame; the number of rows matched.
uint32_t ApplyPointerFrame(const UiPointerFrame& frame);
}  // namespace UiEvents

namespace UiState {
// Hidden: the own flag bit 0 or one of the first 64 ancestors'; the number hidden.
uint32_t UpdateHidden();
// Focused: the focused element of some canvas; touches no row while nothing changed.
uint32_t UpdateFocused();
// Rows the focused pass wrote since the process started, for the tests.
uint64_t FocusedPassWrites();
}  // namespace UiState

namespace UiElements {
bool CanvasOf(uint64_t element, uint64_t& canvas);
}

namespace UiCanvases {
bool ResolvedSize(uint64_t canvas, float& width, float& height);
}

namespace UiInputRows {
// At scene teardown: forgets the focus cache, notes a hierarchy change, zeroes the shared
// pointer records, clears every focus, empties the log, clears the text-input flag and
// runs the shortcut tables' reset when one is installed.
void Reset();
// The shortcut system's tables live above this library: their reset is installed here.
void SetShortcutTablesReset(void (*reset)());
}

}  // namespace Oskeldar::Quorvane::Ui
