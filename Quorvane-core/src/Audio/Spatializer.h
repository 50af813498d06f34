#pragma once
// Spatialiser backends (constant-power pan, and the same pan routing eligible voices to the
// HRTF renderer) and the small listener-space functions of the spatialise step. Listener
// space: +x right, +y up, +z straight ahead. Everything here runs on the audio thread
// without allocating or blocking, except SetDataset (main thread, before the backend is used).
#include <cstdint>

#include "Host/GMath.h"

namespace Oskeldar::Quorvane::Audio {

class HrtfDataset;

struct SpatializerInput {
    float x = 0, y = 0, z = 0;  // listener to emitter, listener space, not normalised
    float distance = 0;         // world units
    float extraCutoff = 0;      // Hz, 0 = none
    uint8_t hrtfEligible = 0;
};

struct SpatializerOutput {
    float gainLeft = 0, gainRight = 0;      // 0..1
    float cutoffLeft = 0, cutoffRight = 0;  // Hz, 0 = no low-pass
    float hrtfWeight = 0;                   // 1 = render through HRTF
};

// One emitter of the spatial snapshot, in the snapshot's field order with its defaults.
struct SpatialEmitter {
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    float gain = 1;
    float pitchMultiplier = 1;
    float minDistance = 1;
    float maxDistance = 40;
    float extraCutoff = 0;  // Hz
    float reverbSend = 0;
    float occlusion = 0;    // carried, not read by the audio thread
    uint32_t unobstructedRays = 0;
    float directness = 1;
    float propagationDirection[3] = {0, 0, 0};
    uint32_t voice = 0;     // VoiceHandle
    uint64_t entityId = 0;
    uint32_t emitterFlags = 0;  // 0x10 = no Doppler
    uint8_t bus = 0;
    uint8_t hrtfWanted = 0;
};

class ISpatializerBackend {
public:
    virtual ~ISpatializerBackend() = default;
    virtual void Spatialize(const SpatializerInput& in, SpatializerOutput& out) const = 0;
    // The usable data set (directionCount > 0) or null.
    virtual const HrtfDataset* Dataset() const = 0;
    virtual const char* Name() const = 0;
};

class PanSpatializer final : public ISpatializerBackend {
public:
    constexpr PanSpatializer() = default;
    void Spatialize(const SpatializerInput& in, SpatializerOutput& out) const override;
    const HrtfDataset* Dataset() const override { return nullptr; }
    const char* Name() const override { return "Pan"; }
    static PanSpatializer& Instance();
};

class HrtfSpatializer final : public ISpatializerBackend {
public:
    constexpr HrtfSpatializer() = default;
    void Spatialize(const SpatializerInput& in, SpatializerOutput& out) const override;
    const HrtfDataset* Dataset() const override;
    const char* Name() const override { return "Hrtf"; }
    void SetDataset(const HrtfDataset* dataset) { dataset_ = dataset; }
    static HrtfSpatializer& Instance();

private:
    const HrtfDataset* dataset_ = nullptr;
};

// The pan instance.
ISpatializerBackend& DefaultSpatializer();

// The stricter positive cutoff of two; 0 stands for open.
float CombineCutoffs(float a, float b);
// x over the vector's length, clamped to -1..1; 0 for a zero vector or a NaN quotient.
float LateralAmount(float x, float y, float z);
// One-pole low-pass coefficient at 48 kHz; 1 (open) at or below 0 Hz and from 24 kHz.
float OnePoleCoefficient(float cutoffHz);
// Moves a pitch ratio towards its target by at most 20 semitones per second, both in 0.5..2.
float PitchSlew(float current, float target, float seconds);
// Rotates a world vector by the inverse (conjugate) of the listener orientation.
GMath::f32x3 RotateIntoListenerSpace(GMath::f32x3 v, GMath::Quaternion q);
// Yaw about +y times pitch about +x; angles in degrees of any size.
GMath::Quaternion OrientationFromPitchYaw(float pitchDegrees, float yawDegrees);
// Flags (hrtfWanted) the `budget` emitters nearest the listener among the first 64 records.
void SelectHrtfEmitters(SpatialEmitter* emitters, uint32_t count, GMath::f32x3 listener, uint32_t budget);

}  // namespace Oskeldar::Quorvane::Audio
