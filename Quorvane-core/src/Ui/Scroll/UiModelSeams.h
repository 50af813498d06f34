#pragma once
// What the scroll system asks the UI model state first: whether the wheel zooms, or a
// pointer's drag orbits, a model element. Two installable slots; empty, they answer "not
// handled", so the scroll system keeps the wheel and the drag. Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

struct SharedPointerRecord;

namespace UiModel {
using WheelZoomSlot = bool (*)(const SharedPointerRecord& pointer, float wheelY);
using OrbitDragSlot = bool (*)(uint8_t pointer, const SharedPointerRecord& record, bool press);
// Null empties a slot.
void SetWheelZoom(WheelZoomSlot slot);
void SetOrbitDrag(OrbitDragSlot slot);
// True when a model element took the wheel or the drag.
bool WheelZoom(const SharedPointerRecord& pointer, float wheelY);
bool OrbitDrag(uint8_t pointer, const SharedPointerRecord& record, bool press);
}  // namespace UiModel

}  // namespace Oskeldar::Quorvane::Ui
