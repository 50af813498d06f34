#include "Audio/EmitterPropagation.h"

#include <algorithm>
#include <cmath>

#include "Audio/AudioPropagation.h"

namespace Oskeldar::Quorvane::Audio {

void UpdatePropagation(const PropagationGrid& grid, AcousticState& s, const float emitter[3], float distance,
                       float dt) {
    if (!AudioPropagation::Enabled()) {
        s.propagationGain = s.propagationTarget = s.pathLength = s.excessLength = s.detour = s.detourOcclusion = 0;
        s.detourOcclusionSet = 0;
        s.pathValid = s.propagationGainSet = s.directionSet = false;
        s.excessLengthSet = 0;
        return;
    }
    const PropagationQuery q = grid.Query(emitter);
    const bool hadPath = s.pathValid;
    if (q.hasPath && q.firstStep != kPropagationNoStep) {
        s.pathLength = q.pathLength;
        s.detour = q.detour;
        s.detourOcclusion = AudioPropagation::Smooth(
            s.detourOcclusion, AudioPropagation::OcclusionFromDetour(q.detour, q.lineMaxOccupancy, q.lineCrossesSolid),
            dt, s.detourOcclusionSet);
        s.propagationTarget = AudioPropagation::ExcessPathGain(q.pathLength, distance);
        s.excessLength = AudioPropagation::Smooth(s.excessLength, std::max(q.pathLength - distance, 0.0f), dt,
                                                  s.excessLengthSet);
        const GMath::f32x3 dir = AudioPropagation::DirectionVector(q.firstStep);
        if (s.directionSet) {
            const GMath::f32x3 from{s.pathDirection[0], s.pathDirection[1], s.pathDirection[2]};
            const GMath::f32x3 turned =
                AudioPropagation::SlerpDirection(from, dir, dt > 0 ? 1.0f - std::exp(-dt / 0.15f) : 0.0f);
            s.pathDirection[0] = turned.x, s.pathDirection[1] = turned.y, s.pathDirection[2] = turned.z;
        } else {
            s.pathDirection[0] = dir.x, s.pathDirection[1] = dir.y, s.pathDirection[2] = dir.z;
        }
        s.directionSet = s.pathValid = true;
    } else {
        s.propagationTarget = s.pathLength = s.excessLength = s.detour = s.detourOcclusion = 0;
        s.detourOcclusionSet = 0;
        s.pathValid = false;
    }
    // A path found where there was none starts at its gain: without one the gain has fallen
    // towards silence, and rising from there at 8 dB a second would keep the path unheard
    // for tens of seconds (as when the grid fills around a listener after a boot).
    if (q.inGrid && (!s.propagationGainSet || (s.pathValid && !hadPath))) {
        s.propagationGain = s.propagationTarget;
        s.propagationGainSet = true;
        return;
    }
    if (!q.inGrid && !s.propagationGainSet) return;
    s.propagationGain = SlewGainDb(s.propagationGain, s.propagationTarget, dt);
}

}  // namespace Oskeldar::Quorvane::Audio
