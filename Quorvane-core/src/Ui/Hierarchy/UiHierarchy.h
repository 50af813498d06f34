#pragma once
// Every UI element's canvas and depth, resolved from the ui_parent chains of UiElement.
// Update writes ui_depth and ui_canvas (and ui_parent 0 for an element it detaches)
// straight into the columns, without dirty bits, and marks the canvases whose elements
// changed instead. A resolution runs only after a parent write, a change in the number of
// UiElement or UiCanvas rows, or a resolution that detached something; otherwise Update
// costs two row-count reads. Main thread only.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

class UiEntityIndexMap;

struct UiHierarchyRecord {
    uint64_t entity = 0;
    int32_t depth = 0;   // 0..63
    uint64_t canvas = 0; // 0: unresolved, detached or without a parent
    bool operator==(const UiHierarchyRecord&) const = default;
};

namespace UiHierarchy {

inline constexpr int32_t kMaxDepth = 63;

// States of Resolve.
enum : uint8_t { kUnvisited = 0, kOnStack = 1, kResolved = 2, kUnresolvable = 3 };

// Number of UiElement rows resolved; the cached count when nothing changed; 0 when the
// table or one of its needed columns is missing.
uint32_t Update();
// Every ui_parent writer calls this after writing.
void NoteParentWrite();
// A scene load: forgets every record and report, so the next Update resolves afresh even
// when the new scene has as many element and canvas rows as the old one.
void ClearCache();
uint32_t Generation();
bool IsCurrent();
// The fast path after a whole canvas was spawned fresh: the canvas's records are replaced
// by the given ones. True when `expected` records were removed and the list now covers
// every UiElement row; on false the caller calls NoteParentWrite.
bool AdoptCanvasRecords(uint64_t canvas, uint64_t expected, const std::vector<UiHierarchyRecord>& records);
// The records sorted by canvas, depth, entity; rebuilt at most once per change.
const std::vector<UiHierarchyRecord>& SortedCanvases();
bool FindRecord(uint64_t entity, UiHierarchyRecord& out);

// One walk per row with an explicit stack: depth, root canvas and state (above) per row.
// `index` maps entity ids to rows; the vectors are resized to n.
void Resolve(const uint64_t* parents, uint64_t n, const UiEntityIndexMap& index, std::vector<int32_t>& depth,
             std::vector<uint64_t>& root, std::vector<uint8_t>& state, std::vector<uint32_t>& stack);
// Writes the WARN line for the entity unless it was reported since it last resolved soundly.
void Report(uint64_t entity, const char* message);

}  // namespace UiHierarchy
}  // namespace Oskeldar::Quorvane::Ui
