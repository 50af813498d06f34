/*
 * Turns a listener-space offset into per-ear gains, low-pass cutoffs and a flag for HRTF
 * rendering. The pan backend computes the full result, and the HRTF backend runs it first and then
 * overrides part of it for eligible voices. The spatialise calls keep no state between them, so a
 * caller must carry values such as the current pitch ratio itself. Degenerate vectors and unset
 * cutoffs are mapped to neutral values along the way.
 */
#include "Audio/Spatializer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Audio/HrtfDataset.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

// Constant initialisation makes both instances usable even from other static initialisers.
constinit PanSpatializer gPan;
constinit HrtfSpatializer gHrtf;

constexpr float kPi = 3.14159265358979323846f;
constexpr float kRearLoss = 0.2056717872619629f;  // 1 - 10^(-2/20): 2 dB straight behind

float ClampRatio(float r) { return std::clamp(r, 0.5f, 2.0f); }

// The air-absorption cutoff of the distance combined with the emitter's own.
float BaseCutoff(const SpatializerInput& in) {
    // At 100 units the distance allows 10000 Hz, at 50 units 20000 Hz; a distance of 0 sets no
    // limit.
    return CombineCutoffs(in.distance > 0.0f ? 1000000.0f / in.distance : 0.0f, in.extraCutoff);
}

}  // namespace

PanSpatializer& PanSpatializer::Instance() { return gPan; }
HrtfSpatializer& HrtfSpatializer::Instance() { return gHrtf; }
ISpatializerBackend& DefaultSpatializer() { return gPan; }

// (5000, 8000) gives 5000 and (0, 8000) gives 8000. Negative or NaN inputs count as open, too.
float CombineCutoffs(float a, float b) {
    if (a > 0.0f) return (b > 0.0f && b < a) ? b : a;
    return b > 0.0f ? b : 0.0f;
}

float LateralAmount(float x, float y, float z) {
    const float length = std::sqrt(x * x + y * y + z * z);
    // Written negated so that a NaN length is caught as well; an infinite x passes and is caught
    // as a NaN quotient below.
    if (!(length > 0.0f)) return 0.0f;
    const float s = x / length;
    if (std::isnan(s)) return 0.0f;
    return std::clamp(s, -1.0f, 1.0f);
}

float OnePoleCoefficient(float cutoffHz) {
    if (!(cutoffHz > 0.0f) || cutoffHz >= 24000.0f) return 1.0f;
    // 2500 Hz gives 1 - exp(-0.327), about 0.28.
    return std::min(1.0f, 1.0f - std::exp(-2.0f * kPi * cutoffHz / 48000.0f));
}

float PitchSlew(float current, float target, float seconds) {
    current = ClampRatio(current);
    target = ClampRatio(target);
    if (!(seconds > 0.0f)) return current;
    // The step is a ratio, so rises and falls are equally fast in pitch: over 0.1 s f is about
    // 1.122, and a move from 1 towards 2 stops at 1.122.
    const float f = std::exp2(seconds * 20.0f / 12.0f);
    if (!(f > 1.0f)) return target;
    if (target > current * f) return ClampRatio(current * f);
    if (target < current / f) return ClampRatio(current / f);
    return target;
}

// Expects a unit quaternion, as nothing is normalised here; another length would distort the
// vector.
GMath::f32x3 RotateIntoListenerSpace(GMath::f32x3 v, GMath::Quaternion q) {
    const float x = -q.x, y = -q.y, z = -q.z, w = q.w;
    const float xx = x * x, yy = y * y, zz = z * z;
    const float xy = x * y, xz = x * z, yz = y * z, wx = w * x, wy = w * y, wz = w * z;
    return {(1 - 2 * (yy + zz)) * v.x + 2 * (xy - wz) * v.y + 2 * (xz + wy) * v.z,
            2 * (xy + wz) * v.x + (1 - 2 * (xx + zz)) * v.y + 2 * (yz - wx) * v.z,
            2 * (xz - wy) * v.x + 2 * (yz + wx) * v.y + (1 - 2 * (xx + yy)) * v.z};
}

GMath::Quaternion OrientationFromPitchYaw(float pitchDegrees, float yawDegrees) {
    // The half angle repeats every 720 degrees; reducing there first (fmod is exact) keeps
    // huge angles as accurate as small ones. An infinite or NaN angle stays NaN.
    const float p = std::fmod(pitchDegrees, 720.0f) * (kPi / 360.0f);
    // A yaw of 90 degrees with no pitch gives about (0, 0.707, 0, 0.707), which turns +z towards
    // +x.
    const float q = std::fmod(yawDegrees, 720.0f) * (kPi / 360.0f);
    const float sp = std::sin(p), cp = std::cos(p), sq = std::sin(q), cq = std::cos(q);
    return {cq * sp, sq * cp, -sp * sq, cp * cq};
}

void SelectHrtfEmitters(SpatialEmitter* emitters, uint32_t count, GMath::f32x3 listener, uint32_t budget) {
    if (!emitters) return;
    // Records past the 64th are not touched, so their hrtfWanted keeps its old value.
    const uint32_t n = std::min(count, 64u);
    const uint32_t k = std::min(std::min(budget, count), n);
    uint8_t order[64];
    float key[64];
    for (uint32_t i = 0; i < n; ++i) {
        SpatialEmitter& e = emitters[i];
        e.hrtfWanted = 0;
        const float dx = e.position[0] - listener.x, dy = e.position[1] - listener.y, dz = e.position[2] - listener.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        key[i] = std::isnan(d2) ? std::numeric_limits<float>::infinity() : d2;  // keeps the order strict
        // Insertion sort: stable, fixed storage, at most 64 records.
        uint32_t j = i;
        // Strictly greater keeps ties in record order: squared distances 9, 4, 4 with a budget of
        // 2 flag records 1 and 2.
        while (j > 0 && key[order[j - 1]] > key[i]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = uint8_t(i);
    }
    for (uint32_t i = 0; i < k; ++i) emitters[order[i]].hrtfWanted = 1;
}

void PanSpatializer::Spatialize(const SpatializerInput& in, SpatializerOutput& out) const {
    const float s = LateralAmount(in.x, in.y, in.z);
    // Maps s from -1..1 to 0..pi/2, so the squared gains sum to one: s = 0 gives 0.707 on each
    // side, s = 1 only the right. The clamps below remove tiny negative rounding at the ends.
    const float theta = (s + 1.0f) * 0.25f * kPi;
    const float left = std::max(std::cos(theta), 0.0f);
    const float right = std::max(std::sin(theta), 0.0f);
    float r = 1.0f;
    const float l2 = in.x * in.x + in.y * in.y + in.z * in.z;
    if (l2 > 0.0f) {
        // The cosine of the angle from straight behind; zero or less in front, where no loss
        // applies. Straight behind, r is about 0.794.
        const float b = std::max(-in.z / std::sqrt(l2), 0.0f);
        if (b > 0.0f) r = 1.0f - std::min(b, 1.0f) * kRearLoss;
    }
    out.gainLeft = left * r;
    out.gainRight = right * r;
    const float base = BaseCutoff(in);
    // Only the ear facing away is dulled: s = 0.5 limits the left to 5000 Hz and s = 1 to 2500 Hz,
    // unless the base cutoff is lower.
    out.cutoffLeft = s > 0.0f ? CombineCutoffs(2500.0f / std::min(s, 1.0f), base) : std::max(base, 0.0f);
    out.cutoffRight = -s > 0.0f ? CombineCutoffs(2500.0f / std::min(-s, 1.0f), base) : std::max(base, 0.0f);
    out.hrtfWeight = 0.0f;
}

const HrtfDataset* HrtfSpatializer::Dataset() const {
    return dataset_ && dataset_->directionCount > 0 ? dataset_ : nullptr;
}

void HrtfSpatializer::Spatialize(const SpatializerInput& in, SpatializerOutput& out) const {
    gPan.Spatialize(in, out);
    if (in.hrtfEligible && Dataset()) {
        out.hrtfWeight = 1.0f;
        // The pan's far-ear cutoff is dropped, leaving both ears the distance and emitter limit;
        // the pan gains stay in the output.
        out.cutoffLeft = out.cutoffRight = BaseCutoff(in);
    }
}

}  // namespace Oskeldar::Quorvane::Audio
