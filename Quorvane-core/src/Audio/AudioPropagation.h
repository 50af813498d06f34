#pragma once
// Shaping of the propagation solve's answers into what a voice needs: the extra
// attenuation of a longer path, an occlusion amount, smoothing, the arrival direction
// turned towards the path's opening, and the blend of the direct and the propagated path.
// Everything but Enabled is pure and safe on any thread.
#include <cstdint>

#include "Host/GMath.h"

namespace Oskeldar::Quorvane::Audio {

struct PathBlend {
    float gain = 0;             // the louder of the two contributions
    float cutoff = 0;           // Hz, 0 = open
    float occlusionWeight = 0;  // 0..1
    float propagatedShare = 0;  // propagated / (propagated + direct)
    uint8_t propagatedDominates = 0;
};

namespace AudioPropagation {

// QUORVANE_AUDIO_PROPAGATION, read once per process: off only when it begins with '0'.
bool Enabled();
float ExcessPathGain(float pathLength, float directDistance);
float OcclusionFromDetour(float detour, uint8_t lineMaxOccupancy, uint8_t lineCrossesSolid);
// First-order lag with a 0.15 s time constant; the first call (initialised 0) jumps.
float Smooth(float current, float target, float seconds, uint8_t& initialised);
GMath::f32x3 SlerpDirection(GMath::f32x3 from, GMath::f32x3 to, float t);
// Keeps the direct vector's length and turns it towards the propagation direction as the
// direct weight falls from 1 to 0.
GMath::f32x3 BendDirection(GMath::f32x3 direct, GMath::f32x3 propagation, float directWeight);
// The unit vector of a first-step neighbour index 0..25; the zero vector otherwise.
GMath::f32x3 DirectionVector(uint32_t firstStep);
PathBlend BlendPaths(float directGain, float directCutoff, uint8_t valid, float propagationGain,
                     float extraPathLength, float occlusion);

}  // namespace AudioPropagation
}  // namespace Oskeldar::Quorvane::Audio
