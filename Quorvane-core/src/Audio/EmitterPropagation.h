#pragma once
// The per-emitter step from the propagation solve to an emitter's acoustic state: path
// length, detour and its occlusion, the excess length, the gain target and a direction
// that turns towards the path's opening. Main thread.
#include "Audio/AcousticState.h"
#include "Audio/PropagationGrid.h"

namespace Oskeldar::Quorvane::Audio {

// With propagation off every propagation field is zeroed and invalid. An emitter outside
// the grid whose gain was never set keeps it unset.
void UpdatePropagation(const PropagationGrid& grid, AcousticState& state, const float emitter[3], float distance,
                       float dt);

}  // namespace Oskeldar::Quorvane::Audio
