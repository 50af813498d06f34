// The per-frame collection of impacts and their playback.
#include <algorithm>
#include <bit>
#include <cstring>

#include "Audio/AudioTables.h"
#include "Audio/OneShotPool.h"
#include "Physics/ImpactAudio2D.h"

namespace Oskeldar::Quorvane {
namespace {
constexpr size_t kPruneAbove = 4096;

struct SpeedScale {
    float a, b;
};

// Solves t = a * log2(speed) + b so that minSpeed gives 0 and fullSpeed gives 1. With 0.35 and 12
// the logs are about -1.51 and 3.58 and the range 5.10, so a is about 0.196 and b about 0.297.
SpeedScale ScaleOf(const ImpactAudio2DConfig& c) {
    const float lo = ImpactAudio2D::FastLog2(c.minSpeed);
    const float range = ImpactAudio2D::FastLog2(c.fullSpeed) - lo;
    if (range > 1e-6f) {
        const float a = 1.0f / range;
        return {a, -lo * a};
    }
    // With fullSpeed at or below minSpeed there is no range to divide by; t is then 1 for every
    // speed, so all impacts get maxGain and fastPitch.
    return {0.0f, 1.0f};
}

// One speed; the eight-wide loop runs the same expression so both agree bit for bit.
inline void MapOne(const ImpactAudio2DConfig& c, SpeedScale k, float s, float& gain, float& pitch,
                   uint8_t& audible) {
    // Equal ratios of speed give equal steps: with the default settings 2.05, the geometric middle
    // of 0.35 and 12, gives t of about 0.5, a gain of 0.525 and a pitch of 1.0.
    float t = k.a * ImpactAudio2D::FastLog2(s) + k.b;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    gain = c.minGain + t * (c.maxGain - c.minGain);
    pitch = c.slowPitch + t * (c.fastPitch - c.slowPitch);
    audible = s >= c.minSpeed ? 1 : 0;
}
}  // namespace

float ImpactAudio2D::FastLog2(float s) {
    // Splits the float into exponent and mantissa: 12 is 1.5 * 2^3, so e is 3 and m is 1.5, and
    // the polynomial stands for log2(m) between 1 and 2. The sign bit is dropped, and 0 gives
    // about -127 instead of minus infinity, so the sums stay finite.
    const auto bits = std::bit_cast<uint32_t>(s);
    const float e = float(int32_t((bits >> 23) & 0xFFu) - 127);
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
    return ((((-0.08161351f * m + 0.6451218f) * m - 2.1206145f) * m + 4.070018f) * m - 2.5128236f) + e;
}

void ImpactAudio2D::MapSpeedsScalar(const ImpactAudio2DConfig& c, const float* speeds, size_t n, float* gains,
                                    float* pitches, uint8_t* audible) {
    const SpeedScale k = ScaleOf(c);
    for (size_t i = 0; i < n; ++i) MapOne(c, k, speeds[i], gains[i], pitches[i], audible[i]);
}

void ImpactAudio2D::MapSpeeds(const ImpactAudio2DConfig& c, const float* speeds, size_t n, float* gains,
                              float* pitches, uint8_t* audible) {
    const SpeedScale k = ScaleOf(c);
    const float minGain = c.minGain, gainSpan = c.maxGain - c.minGain;
    const float slowPitch = c.slowPitch, pitchSpan = c.fastPitch - c.slowPitch, minSpeed = c.minSpeed;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        float t[8];
        for (int l = 0; l < 8; ++l) {
            const float v = k.a * FastLog2(speeds[i + l]) + k.b;
            t[l] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        }
        for (int l = 0; l < 8; ++l) {
            gains[i + l] = minGain + t[l] * gainSpan;
            pitches[i + l] = slowPitch + t[l] * pitchSpan;
            audible[i + l] = speeds[i + l] >= minSpeed ? 1 : 0;
        }
    }
    for (; i < n; ++i) MapOne(c, k, speeds[i], gains[i], pitches[i], audible[i]);
}

// The events must stay in place for the whole call, since candidates holds pointers to them, and
// the returned list is the state's own, overwritten by the next call. now has to come from one
// clock that doesn't run backwards, as it is compared with the times stored in lastSound.
const std::vector<ImpactRecord2D>& ImpactAudio2D::CollectImpacts(ImpactAudio2DConfig& c,
                                                                 const CollisionEvent2D* events, size_t n,
                                                                 float now) {
    c.counters = {};
    c.candidates.clear();
    c.speeds.clear();
    c.records.clear();
    c.selection.clear();

    // An entry past its cooldown would no longer hold a sound back, so dropping it changes nothing
    // that is heard.
    if (c.lastSound.size() > kPruneAbove)
        std::erase_if(c.lastSound, [&](const auto& entry) { return now - entry.second >= c.cooldown; });

    for (size_t i = 0; i < n; ++i) {
        const CollisionEvent2D& e = events[i];
        if (e.kind != kCollisionBegan) {
            ++c.counters.notBegun;
            continue;
        }
        if (e.notSolid) {
            ++c.counters.notSolid;
            continue;
        }
        ++c.counters.considered;
        c.candidates.push_back(&e);
        // A negative approachSpeed means the bodies were closing: -3 becomes speed 3, while a
        // separating pair becomes 0.
        c.speeds.push_back(e.approachSpeed < 0.0f ? -e.approachSpeed : 0.0f);
    }
    const size_t m = c.candidates.size();
    c.gains.resize(m);
    c.pitches.resize(m);
    c.audible.resize(m);
    if (m != 0) MapSpeeds(c, c.speeds.data(), m, c.gains.data(), c.pitches.data(), c.audible.data());

    for (size_t i = 0; i < m; ++i) {
        if (!c.audible[i]) {
            ++c.counters.tooSlow;
            continue;
        }
        const CollisionEvent2D& e = *c.candidates[i];
        const uint32_t ma = e.materialA < ImpactAudio2DConfig::kMaterials ? e.materialA : 0;
        const uint32_t mb = e.materialB < ImpactAudio2DConfig::kMaterials ? e.materialB : 0;
        const uint16_t key = c.pairs[ma][mb];
        // Dropped before the ordering, so an impact with no clips takes no voice and starts no
        // cooldown.
        if (key >= c.profiles.size() || c.profiles[key].clips.empty()) {
            ++c.counters.noProfile;
            continue;
        }
        ImpactRecord2D r;
        r.entityA = e.a;
        r.entityB = e.b;
        r.staticA = e.staticA;
        r.staticB = e.staticB;
        r.profileKey = key;
        r.point[0] = e.point[0];
        r.point[1] = e.point[1];
        r.speed = c.speeds[i];
        r.gain = c.gains[i];
        r.pitch = c.pitches[i];
        r.gainAgain = c.gains[i];
        c.records.push_back(r);
    }

    // Loudest first, ties by entity a then b. A heap gives that order one record at a time,
    // so once the voice limit is reached the rest are counted without being ordered.
    c.order.clear();
    for (uint32_t i = 0; i < c.records.size(); ++i)
        c.order.push_back({c.records[i].gain, i, c.records[i].entityA, c.records[i].entityB});
    // The heap puts on top what this orders last, so it answers whether l comes out after r: of
    // two records at gain 0.8 with entityA 5 and 9, the 5 comes first.
    const auto later = [](const ImpactOrderKey2D& l, const ImpactOrderKey2D& r) {
        if (l.gain != r.gain) return l.gain < r.gain;
        if (l.entityA != r.entityA) return l.entityA > r.entityA;
        return l.entityB > r.entityB;
    };
    std::make_heap(c.order.begin(), c.order.end(), later);

    auto cooling = [&](uint64_t id, uint8_t isStatic) {
        // A static body such as a floor has no cooldown, or one landing would mute the others on
        // it.
        if (isStatic) return false;
        const auto it = c.lastSound.find(id);
        return it != c.lastSound.end() && now - it->second < c.cooldown;
    };
    auto end = c.order.end();
    while (end != c.order.begin()) {
        if (c.selection.size() >= c.maxVoices) {
            c.counters.overVoiceLimit += uint32_t(end - c.order.begin());
            break;
        }
        // pop_heap moves the loudest to the last place of the range; stepping end back then points
        // at it and takes it out of the heap.
        std::pop_heap(c.order.begin(), end, later);
        --end;
        ImpactRecord2D& r = c.records[end->record];
        if (cooling(r.entityA, r.staticA) || cooling(r.entityB, r.staticB)) {
            ++c.counters.coolingDown;
            continue;
        }
        // Stored at once, so a quieter record of the same frame that shares a moving entity finds
        // a time difference of 0 and is held back when cooldown is above 0.
        if (!r.staticA) c.lastSound[r.entityA] = now;
        if (!r.staticB) c.lastSound[r.entityB] = now;
        ImpactProfile2D& profile = c.profiles[r.profileKey];
        // Drawn only for chosen records, so skipped ones don't use up the shuffle bag.
        const int32_t index = Draw(profile);
        r.clipId = index < 0 ? 0 : profile.clips[size_t(index)];
        c.selection.push_back(r);
    }
    c.counters.selected = uint32_t(c.selection.size());
    return c.selection;
}

void ImpactAudio2D::PlayImpact(const ImpactAudio2DConfig& c, const std::vector<ImpactRecord2D>& selection) {
    for (const ImpactRecord2D& r : selection) {
        if (r.clipId == 0) continue;
        // One setting sends the whole selection to either player; both get the same gain, pitch,
        // distances, bus and priority.
        if (c.emitterVoices) {
            Audio::ImpactVoiceRequest q;
            q.gain = r.gain;
            q.pitch = r.pitch;
            q.attMin = c.minDistance;
            q.attMax = c.maxDistance;
            q.priority = r.gainAgain;
            q.bus = c.bus;
            Audio::StartImpactVoice(r.clipId, r.point, q);
        } else {
            Audio::OneShotRequest q;
            std::memcpy(q.position, r.point, sizeof q.position);
            q.gain = r.gain;
            q.pitch = r.pitch;
            q.attMin = c.minDistance;
            q.attMax = c.maxDistance;
            q.priority = r.gainAgain;
            q.bus = c.bus;
            Audio::PlayImpactOneShot(r.clipId, q);
        }
    }
}

}  // namespace Oskeldar::Quorvane
