#pragma once
// What happened to UI elements this frame: the event records that the input, shortcut and
// focus code push and the browser, the text input and the handlers read, with the mark of
// what has been delivered. Main thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

// Bits of a record's kind and of the ui_events column.
enum UiEventKind : uint8_t {
    kUiEventClick = 0x01,
    kUiEventPress = 0x02,
    kUiEventRelease = 0x04,
    kUiEventReleaseOutside = 0x08,
    kUiEventEnter = 0x10,
    kUiEventLeave = 0x20,
    kUiEventFocusGained = 0x40,
    kUiEventFocusLost = 0x80,
};

struct UiEventRecord {
    uint64_t entity = 0;  // never 0 in the log
    uint64_t canvas = 0;  // 0 when none is known
    uint8_t kind = 0;     // never 0 in the log
    uint8_t pointer = 0;  // 0 the mouse, 1 and 2 the XR pointers
    float x = 0, y = 0;   // canvas pixels; 0 without a pointer
};

struct UiEventLog {
    std::vector<UiEventRecord> events;  // in push order
    size_t deliveredMark = 0;           // everything before it was taken

    static UiEventLog& Get();
    static UiEventLog& Instance() { return Get(); }

    // Drops a record without an entity or a kind.
    void Push(const UiEventRecord& record);
    void Clear();
    // Appends what came after the mark to `out` and moves the mark to the end.
    void TakeNew(std::vector<UiEventRecord>& out);
};

}  // namespace Oskeldar::Quorvane::Ui
