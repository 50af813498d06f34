/*
 * Turns path lengths, detours and occupancy values into gains, an occlusion amount, a direction
 * and a cutoff for a voice. The functions are independent steps that keep no state between calls,
 * apart from the cached switch in Enabled and the flag the caller passes to Smooth. BendDirection
 * builds on SlerpDirection, and BlendPaths joins the direct and propagated results last.
 */
#include "Audio/AudioPropagation.h"

#include "Audio/NeighbourOffsets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Oskeldar::Quorvane::Audio::AudioPropagation {

namespace {

float Length(GMath::f32x3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

GMath::f32x3 Scale(GMath::f32x3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }

// The normalised vector, or the fallback when it is too short to normalise.
GMath::f32x3 NormalisedOr(GMath::f32x3 v, GMath::f32x3 fallback) {
    const float len = Length(v);
    // The negated comparison also sends a NaN length to the fallback.
    if (!(len > 1e-6f)) return fallback;
    return Scale(v, 1.0f / len);
}

bool ReadEnabled() {
    const char* value = std::getenv("QUORVANE_AUDIO_PROPAGATION");
    return value == nullptr || value[0] != '0';
}

}  // namespace

bool Enabled() {
    static const bool enabled = ReadEnabled();  // a function-local static: read once, thread-safe
    return enabled;
}

// Takes off 0.75 dB per unit of extra path, with a floor of 0.001 from 80 units on. A path of 30
// against a direct distance of 10 gives 20 extra units, -15 dB and a gain of about 0.178.
float ExcessPathGain(float pathLength, float directDistance) {
    const float e = pathLength - directDistance;
    if (!(e > 0)) return 1.0f;
    const float dB = -0.75f * e;
    if (dB <= -60.0f) return 0.001f;
    return std::pow(10.0f, dB / 20.0f);
}

// The detour maps linearly from 0 at 0.25 to 1 at 3.0. Unless the line crosses a solid, occupancy
// caps the result, from 0 at 102 up to 1 at 204. A detour of 1.625 gives 0.5, but an occupancy of
// 128 lowers that to 26/102, about 0.25.
float OcclusionFromDetour(float detour, uint8_t lineMaxOccupancy, uint8_t lineCrossesSolid) {
    float a = (detour - 0.25f) / 2.75f;
    if (!(a > 0)) a = 0;
    a = std::min(a, 1.0f);
    if (lineCrossesSolid) return a;
    if (lineMaxOccupancy <= 102) return 0;
    return std::min(a, std::min(1.0f, (static_cast<float>(lineMaxOccupancy) - 102.0f) / 102.0f));
}

float Smooth(float current, float target, float seconds, uint8_t& initialised) {
    if (!initialised) {
        initialised = 1;
        return target;
    }
    if (!(seconds > 0)) return current;
    // The exponential makes the result independent of block size: for a steady target, two steps
    // of 10 ms land where one of 20 ms does.
    return current + (1.0f - std::exp(-seconds / 0.15f)) * (target - current);
}

// Expects unit vectors, as the dot product is used directly as the cosine.
GMath::f32x3 SlerpDirection(GMath::f32x3 from, GMath::f32x3 to, float t) {
    if (!(t > 0)) return from;
    if (t >= 1) return to;
    const float dot = std::clamp(from.x * to.x + from.y * to.y + from.z * to.z, -1.0f, 1.0f);
    // For nearly opposite directions the plane of rotation is undefined and the sine is close to
    // zero, so the direction stays put.
    if (dot < -0.9999f) return from;
    // Almost parallel directions also have a tiny sine; a normalised linear mix avoids dividing by
    // it.
    if (dot > 0.9995f) {
        const GMath::f32x3 v{from.x + t * (to.x - from.x), from.y + t * (to.y - from.y), from.z + t * (to.z - from.z)};
        return NormalisedOr(v, from);
    }
    const float theta = std::acos(dot);
    const float s = std::sin(theta);
    const float a = std::sin((1 - t) * theta) / s;
    const float b = std::sin(t * theta) / s;
    return NormalisedOr({a * from.x + b * to.x, a * from.y + b * to.y, a * from.z + b * to.z}, from);
}

// With direct (0, 0, 4), propagation (1, 0, 0) and a weight of 0.5 the turn is 45 degrees, giving
// about (2.83, 0, 2.83), still of length 4.
GMath::f32x3 BendDirection(GMath::f32x3 direct, GMath::f32x3 propagation, float directWeight) {
    if (directWeight >= 1) return direct;
    const float dl = Length(direct);
    const float pl = Length(propagation);
    if (!(dl > 1e-6f) || !(pl > 1e-6f)) return direct;
    return Scale(SlerpDirection(Scale(direct, 1.0f / dl), Scale(propagation, 1.0f / pl), 1 - directWeight), dl);
}

GMath::f32x3 DirectionVector(uint32_t firstStep) {
    if (firstStep > 25) return {};
    const NeighbourOffset& o = NeighbourOffsets[firstStep];
    const GMath::f32x3 offset{float(o.dx), float(o.dy), float(o.dz)};
    return Scale(offset, 1.0f / Length(offset));
}

// An invalid path or a negative occlusion drops the propagated part. With a direct gain of 0.2,
// occlusion 0.8 and propagation gain 0.5, the propagated part is 0.4: it dominates, with a share
// of about 0.67. An extra length of 25 then gives a cutoff near 8829 Hz.
PathBlend BlendPaths(float directGain, float directCutoff, uint8_t valid, float propagationGain,
                     float extraPathLength, float occlusion) {
    PathBlend out;
    float p = 0;
    if (valid && !(occlusion < 0)) {
        out.occlusionWeight = std::min(occlusion, 1.0f);
        p = out.occlusionWeight * propagationGain;
    }
    out.gain = std::max(directGain, p);
    out.propagatedDominates = p > directGain ? 1 : 0;
    out.propagatedShare = p + directGain > 0 ? p / (p + directGain) : 0;
    if (out.propagatedDominates)
        out.cutoff = extraPathLength > 0 ? std::max(24000.0f * std::exp(-extraPathLength / 25.0f), 1000.0f) : 0.0f;
    else
        out.cutoff = directCutoff;
    return out;
}

}  // namespace Oskeldar::Quorvane::Audio::AudioPropagation
