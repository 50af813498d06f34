#pragma once
// What the listener's surroundings do to every voice: the reverb estimated from probe rays
// (a room by the Eyring formula, blended towards an outdoor preset by how many probes
// escaped), reverb zones overriding it, two early-reflection taps from the axis probes, the
// reverb send of a voice and the underwater filters. Pure functions but for the probe
// table, which the main thread owns.
#include <array>
#include <cstdint>

#include "Audio/AcousticState.h"
#include "Audio/AudioTables.h"
#include "Audio/StereoReverb.h"

namespace Oskeldar::Quorvane::Audio {

struct RoomEstimate {
    float meanDistance = 0;
    float meanAbsorptionLow = 0;
    float meanAbsorptionHigh = 0;
    float missFraction = 1;
    uint32_t present = 0;
    uint32_t misses = 0;
};

class ProbeTable {
public:
    static constexpr uint32_t kEntries = 64;
    static ProbeTable& Instance();
    void Clear();
    // An index beyond the table is ignored.
    void Set(uint32_t index, const ProbeHit& hit);
    RoomEstimate Analyse() const;
    uint32_t PresentCount() const { return presentCount_; }
    bool Present(uint32_t index) const { return index < kEntries && present_[index]; }

private:
    ProbeHit hits_[kEntries];
    bool present_[kEntries] = {};
    uint32_t presentCount_ = 0;
};

// Above this height over a column the listener is under open sky.
float SkyHeight(float maxNum);
// A golden-angle spiral over the sphere, made once.
const std::array<std::array<float, 3>, 64>& SphereProbeDirections();
// +X, -X, +Y, -Y, +Z, -Z.
const std::array<std::array<float, 3>, 6>& AxisProbeDirections();

float EyringDecay(float meanFreePath, float absorption);
ReverbSettings ReverbFromRoom(const RoomEstimate& room, float speedOfSound);
float Openness(float missFraction);
ReverbSettings BlendReverb(const ReverbSettings& room, const ReverbSettings& preset, float openness);
ReverbSettings OutdoorReverbPreset(uint8_t surfaceType);

struct ZoneMatch {
    bool found = false;
    uint32_t index = 0;
};
// The nearest zone whose sphere holds the listener; ties keep the earlier zone.
ZoneMatch NearestReverbZone(const ReverbZoneRecord* zones, uint32_t count, const float listener[3]);
ReverbSettings ReverbFromZone(const ReverbZoneRecord& zone);
// A one-second time constant; all fields drop to 0 once the wet level is 0.001 or less.
void SmoothReverb(ReverbSettings& smoothed, const ReverbSettings& target, float dt);

// The index into `hits` of the nearest hit below 32 units among `indices`, or -1.
int32_t NearestReflector(const ProbeHit hits[6], const uint8_t* indices, uint32_t count);
// From the six axis hits in AxisProbeDirections order.
EarlyReflectionSettings EarlyReflectionsFromProbes(const ProbeHit hits[6], float speedOfSound);

float ReverbSend(float wet, float distance, float attMax, float occlusion, uint32_t clearRays, uint32_t rays);

struct UnderwaterFilter {
    float gain = 1;
    float cutoff = 0;  // Hz; 0 = no filter
    float pitch = 1;
};
UnderwaterFilter ListenerUnderwaterFilter(float amount);
// A source and a listener on different sides of a water surface; pitch stays 1.
UnderwaterFilter SubmersionMismatch(float listenerAmount, float emitterAmount);

}  // namespace Oskeldar::Quorvane::Audio
