/*
 * Derives reverb, early reflection and underwater filter settings from probe hits, zone records
 * and listener values. ProbeTable collects hits by index, and Analyse condenses them into the room
 * estimate that ReverbFromRoom turns into settings. BlendReverb mixes two sets of settings, and
 * SmoothReverb moves one toward another over time. Apart from the single ProbeTable, the functions
 * keep no changing state. Many tests are written as !(x > 0) so that a NaN takes the same way out
 * as zero.
 */
#include "Audio/AcousticEnvironment.h"

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane::Audio {

ProbeTable& ProbeTable::Instance() {
    static ProbeTable table;
    return table;
}

void ProbeTable::Clear() {
    for (uint32_t i = 0; i < kEntries; ++i) hits_[i] = ProbeHit{}, present_[i] = false;
    presentCount_ = 0;
}

void ProbeTable::Set(uint32_t index, const ProbeHit& hit) {
    if (index >= kEntries) return;
    // Counts an entry only the first time it is set; later hits replace the old one without
    // raising the count.
    if (!present_[index]) present_[index] = true, ++presentCount_;
    hits_[index] = hit;
}

// Misses count toward the miss fraction but not the averages: with ten entries present and four
// misses, the fraction is 0.4 and the means come from six hits. An empty table gives a fraction of
// 1, as if every probe had missed.
RoomEstimate ProbeTable::Analyse() const {
    RoomEstimate e;
    double distance = 0, low = 0, high = 0;
    uint32_t hits = 0;
    for (uint32_t i = 0; i < kEntries; ++i) {
        if (!present_[i]) continue;
        ++e.present;
        if (hits_[i].miss) {
            ++e.misses;
            continue;
        }
        distance += hits_[i].distance, low += hits_[i].absorptionLow, high += hits_[i].absorptionHigh, ++hits;
    }
    if (hits) {
        e.meanDistance = float(distance / hits);
        e.meanAbsorptionLow = float(low / hits);
        e.meanAbsorptionHigh = float(high / hits);
    }
    e.missFraction = e.present ? float(e.misses) / float(e.present) : 1.0f;
    return e;
}

float SkyHeight(float v) { return 160.0f * std::clamp(v, 0.0f, 1.0f) + 42.0f; }

const std::array<std::array<float, 3>, 64>& SphereProbeDirections() {
    static const std::array<std::array<float, 3>, 64> dirs = [] {
        std::array<std::array<float, 3>, 64> d{};
        for (int i = 0; i < 64; ++i) {
            // Heights fall in equal steps from 0.984375 to -0.984375, which gives each direction
            // an equal share of the sphere's surface; the half step keeps them off the poles. The
            // radius then makes each vector unit length.
            const float y = 1.0f - (float(i) + 0.5f) * 2.0f / 64.0f;
            const float r = std::sqrt(std::clamp(1.0f - y * y, 0.0f, 1.0f));
            const float theta = float(i) * 3.8832223f;
            d[size_t(i)] = {std::cos(theta) * r, y, std::sin(theta) * r};
        }
        return d;
    }();
    return dirs;
}

const std::array<std::array<float, 3>, 6>& AxisProbeDirections() {
    static const std::array<std::array<float, 3>, 6> dirs = {
        {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
    return dirs;
}

// `a` is the mean distance and `b` the mean absorption. Distance 5 with absorption 0.2 gives
// 0.2015 / 0.2231, about 0.9.
float EyringDecay(float a, float b) {
    if (!(a > 0)) return 0.2f;
    if (!(b > 0)) return 8.0f;
    if (b >= 1) return 0.2f;
    const float k = -std::log(1.0f - b);
    // An absorption too small to change 1.0f leaves a logarithm of zero, so the longest decay is
    // returned before the division.
    if (!(k > 0)) return 8.0f;
    return std::clamp(0.0403f * a / k, 0.2f, 8.0f);
}

ReverbSettings ReverbFromRoom(const RoomEstimate& e, float c) {
    ReverbSettings r;
    const float d = e.meanDistance;
    if (!(d > 0)) return r;
    const float speed = c > 1 ? c : 343.0f;
    r.decay = EyringDecay(d, e.meanAbsorptionLow);
    r.highDecay = EyringDecay(d, e.meanAbsorptionHigh);
    r.preDelay = std::clamp(d / speed, 0.0f, 0.12f);
    // A near-zero low absorption would blow up the ratio, so it counts as 1, meaning no damping.
    // Absorptions of 0.2 low and 0.3 high give 1.5 and a damping of 0.25.
    const float ratio = e.meanAbsorptionLow > 1e-4f ? e.meanAbsorptionHigh / e.meanAbsorptionLow : 1.0f;
    r.highDamping = std::clamp((ratio - 1.0f) * 0.5f, 0.0f, 1.0f);
    r.wet = 0.35f;
    return r;
}

// Rises in a straight line from 0 at 0.1 to 1 at 0.4, so 0.25 gives 0.5.
float Openness(float f) { return std::clamp((f - 0.1f) / 0.3f, 0.0f, 1.0f); }

ReverbSettings BlendReverb(const ReverbSettings& room, const ReverbSettings& preset, float o) {
    o = std::clamp(o, 0.0f, 1.0f);
    auto mix = [o](float a, float b) { return a + (b - a) * o; };
    const float wet = mix(room.wet, preset.wet);
    // A mix this quiet returns default settings rather than the mixed decay and delay.
    if (!(wet > 0.001f)) return {};
    return {mix(room.decay, preset.decay), mix(room.highDecay, preset.highDecay), mix(room.preDelay, preset.preDelay),
            mix(room.highDamping, preset.highDamping), wet};
}

// The values stand in the order BlendReverb fills them: decay, high decay, pre-delay, high
// damping, wet. Types without a case get the defaults.
ReverbSettings OutdoorReverbPreset(uint8_t surfaceType) {
    switch (surfaceType) {
        case 3:
        case 8: return {0.35f, 0.3f, 0.006f, 0.15f, 0.06f};
        case 5: return {0.25f, 0.25f, 0.004f, 0.05f, 0.05f};
        case 6: return {0.25f, 0.18f, 0.005f, 0.35f, 0.035f};
        default: return {};
    }
}

// Among the zones containing the point, the one with the nearest centre wins, whatever its radius;
// on a tie the earlier one stays. The border counts as inside, and zones without a positive radius
// are skipped.
ZoneMatch NearestReverbZone(const ReverbZoneRecord* zones, uint32_t count, const float p[3]) {
    ZoneMatch m;
    float best = 0;
    for (uint32_t i = 0; zones && i < count; ++i) {
        const ReverbZoneRecord& z = zones[i];
        if (!(z.radius > 0)) continue;
        const float dx = p[0] - z.position[0], dy = p[1] - z.position[1], dz = p[2] - z.position[2];
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (!(d2 <= z.radius * z.radius)) continue;
        if (!m.found || d2 < best) m.found = true, m.index = i, best = d2;
    }
    return m;
}

ReverbSettings ReverbFromZone(const ReverbZoneRecord& z) {
    const float wet = std::min(z.wet, 1.0f);
    if (!(z.rt60 > 0) || !(wet > 0.001f)) return {};
    ReverbSettings r;
    r.decay = std::clamp(z.rt60, 0.2f, 8.0f);
    // Taken from the clamped decay, so an rt60 of 10 gives 8 and 6.4.
    r.highDecay = r.decay * 0.8f;
    r.preDelay = std::clamp(z.predelayMs * 0.001f, 0.0f, 0.12f);
    r.highDamping = 0.2f;
    r.wet = wet;
    return r;
}

void SmoothReverb(ReverbSettings& s, const ReverbSettings& t, float dt) {
    if (dt > 0) {
        // The share of the gap closed depends only on elapsed time: two steps of 0.5 close as much
        // as one of 1, about 63 percent.
        const float k = 1.0f - std::exp(-dt);
        s.decay += (t.decay - s.decay) * k;
        s.highDecay += (t.highDecay - s.highDecay) * k;
        s.preDelay += (t.preDelay - s.preDelay) * k;
        s.highDamping += (t.highDamping - s.highDamping) * k;
        s.wet += (t.wet - s.wet) * k;
    }
    if (!(s.wet > 0.001f)) s = ReverbSettings{};
}

// Returns the index of the hit, not its place in `indices`, or -1. The limit shrinks with each
// nearer hit, and a surface at 32 or beyond is not taken.
int32_t NearestReflector(const ProbeHit hits[6], const uint8_t* indices, uint32_t count) {
    float limit = 32.0f;
    int32_t best = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t k = indices[i];
        if (k >= 6 || hits[k].miss) continue;
        if (hits[k].distance < limit) limit = hits[k].distance, best = k;
    }
    return best;
}

EarlyReflectionSettings EarlyReflectionsFromProbes(const ProbeHit hits[6], float c) {
    EarlyReflectionSettings e;
    const float speed = c > 1 ? c : 343.0f;
    // Each side leaves out one of the first two hits and shares the other four, so a nearest
    // surface among 2 to 5 gives both sides the same tap.
    static constexpr uint8_t kLeft[5] = {1, 2, 3, 4, 5};
    static constexpr uint8_t kRight[5] = {0, 2, 3, 4, 5};
    auto tap = [&](const uint8_t* side, float& delay, float& gain) {
        const int32_t k = NearestReflector(hits, side, 5);
        if (k < 0) return;
        const ProbeHit& h = hits[k];
        // The sound travels there and back: distance 4 at speed 343 gives about 0.023. With
        // absorption 0.2 the gain is 0.8 x 0.75 = 0.6. From distance 16 on the gain is 0, though
        // the delay is still set.
        delay = 2.0f * h.distance / speed;
        gain = std::clamp(1.0f - h.absorptionLow, 0.0f, 1.0f) * std::clamp(1.0f - h.distance / 16.0f, 0.0f, 1.0f);
    };
    tap(kLeft, e.leftDelay, e.leftGain);
    tap(kRight, e.rightDelay, e.rightGain);
    return e;
}

// Distance and occlusion raise the send, clear rays lower it. Wet 0.35 at half of `attMax`, full
// occlusion and all rays clear gives 0.35 x 0.575 x 1 x 0.4, about 0.08. Without rays or a
// positive `attMax`, that factor is 1.
float ReverbSend(float wet, float distance, float attMax, float occlusion, uint32_t clear, uint32_t rays) {
    if (!(wet > 0)) return 0;
    const float distanceFactor = attMax > 0 ? 0.15f + 0.85f * std::clamp(distance / attMax, 0.0f, 1.0f) : 1.0f;
    const float occlusionFactor = 0.3f + 0.7f * std::clamp(occlusion, 0.0f, 1.0f);
    const float clearFactor = rays ? 1.0f - 0.6f * float(std::min(clear, rays)) / float(rays) : 1.0f;
    return std::clamp(wet * distanceFactor * occlusionFactor * clearFactor, 0.0f, 1.0f);
}

UnderwaterFilter ListenerUnderwaterFilter(float u) {
    UnderwaterFilter f;
    if (!(u > 0)) return f;
    const float v = std::min(u, 1.0f);
    f.gain = std::pow(10.0f, -6.0f * v / 20.0f);
    // The power makes the cutoff fall by equal ratios: 24000 at 0, about 4382 at 0.5 and 800 at 1.
    f.cutoff = 24000.0f * std::pow(1.0f / 30.0f, v);
    f.pitch = 1.0f - 0.01999998f * v;
    return f;
}

// Depends only on the size of the difference, so swapping the arguments changes nothing. A
// difference of 1 gives a gain of about 0.25 and a cutoff of 1200; pitch keeps its default.
UnderwaterFilter SubmersionMismatch(float a, float b) {
    UnderwaterFilter f;
    const float delta = std::fabs(a - b);
    if (!(delta > 0)) return f;
    f.gain = std::pow(10.0f, -12.0f * delta / 20.0f);
    f.cutoff = 24000.0f * std::pow(0.05f, delta);
    return f;
}

}  // namespace Oskeldar::Quorvane::Audio
