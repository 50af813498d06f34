#pragma once
// Gathers every text span and inline item onto its paragraph (the nearest ancestor with a
// text entry, at most 65 ancestors up) once per frame before shaping, and answers which
// link target, inline box or span lies under a point of a laid-out paragraph.
// Main thread only.
#include <cstdint>
#include <utility>
#include <vector>

#include "Ui/RichRows/UiRichRowsCommon.h"  // NoteRowsChanged
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui {

namespace UiRichText {

inline constexpr uint32_t kMaxAncestors = 65;

// (entity, parent) of every UiElement row, sorted by entity, then parent.
using ParentMap = std::vector<std::pair<uint64_t, uint64_t>>;
void BuildParentMap(ParentMap& out);

// The number of text entries whose spans or inline items changed; 0 without touching any
// entry when nothing relevant changed since the last run.
uint32_t Resolve();

// The nearest ancestor with a text entry, through the map, or 0.
uint64_t OwnerOf(const ParentMap& map, uint64_t entity);
// The same walk through the ui_parent cells.
uint64_t NearestTextAncestor(uint64_t entity);

uint64_t HitTest(uint64_t entity, float x, float y, float canvasWidth, float canvasHeight);
bool ContentOrigin(uint64_t entity, const UiTextEntry& entry, float canvasWidth, float canvasHeight, float origin[2]);
// The element's rectangle in canvas pixels: x, y, width, height.
bool ElementRect(uint64_t entity, float canvasWidth, float canvasHeight, float out[4]);

}  // namespace UiRichText

// Where content of size `used` starts in a box of size `room`: mode 1 centres, mode 2 ends.
float AlignOffset(uint32_t mode, float room, float used);

}  // namespace Oskeldar::Quorvane::Ui
