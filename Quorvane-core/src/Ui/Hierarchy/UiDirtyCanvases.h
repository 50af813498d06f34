#pragma once
// Canvases whose layout must be redone and canvases whose scroll state was written, each
// in insertion order without duplicates and without 0; the layout takes both every frame.
// Main thread only.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

namespace UiDirtyCanvases {
void Mark(uint64_t canvas);
void MarkScrolled(uint64_t canvas);
// An element whose text content changed: its canvas's layout measures it again
// (incrementally where it can) rather than solving the canvas in full.
void MarkText(uint64_t element);
// Replaces the caller's list with the elements marked by MarkText and empties it.
void TakeText(std::vector<uint64_t>& out);
// Replaces the caller's list with the dirty list and empties it.
void Take(std::vector<uint64_t>& out);
// Appends the scrolled canvases not in the caller's list yet and empties the scrolled list.
void TakeScrolled(std::vector<uint64_t>& out);
void Clear();
uint32_t Count();
}  // namespace UiDirtyCanvases

// Bumped by the layout when an element's culled flag changes; the image system reads it.
namespace UiCullGeneration {
uint32_t Get();
void Bump();
}  // namespace UiCullGeneration

}  // namespace Oskeldar::Quorvane::Ui
