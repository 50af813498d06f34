// The spatial snapshot's triple buffer and the once-per-block placement of spatial voices.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Audio/AudioEngine.h"
#include "Audio/AudioPropagation.h"
#include "Audio/HrtfDataset.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

constexpr uint8_t kSpatialBit = 0x02;
constexpr uint32_t kNoDoppler = 0x10;
// Sits above the two index bits in latestSnapshot: a value of 6 means that slot 2 holds data the
// reader has not taken yet.
constexpr uint32_t kFresh = 4;

}  // namespace

// Falls off as minD / d, with a cosine fade to zero over the last tenth of maxD. With limits of 1
// and 100, a distance of 10 gives 0.1, and 95 gives 1/95 times 0.5, about 0.0053. A negative or
// NaN distance gives silence.
float DistanceGain(float d, float minD, float maxD) {
    if (!(d >= 0) || !(maxD > 0) || d >= maxD) return 0;
    const float r = std::max(minD, 0.0001f);
    const float g = d <= r ? 1.0f : r / d;
    const float fadeStart = 0.9f * maxD;
    if (d <= fadeStart) return g;
    const float span = maxD - fadeStart;
    if (!(span > 0)) return 0;
    return g * 0.5f * (1.0f + std::cos(float(M_PI) * (d - fadeStart) / span));
}

// The unit vector runs from emitter to listener, so an approaching emitter shrinks the denominator
// and raises the pitch. At c = 343 and k = 1, an emitter closing at 34.3 gives 343 / 308.7, about
// 1.11.
float DopplerRatio(const float lp[3], const float lv[3], const float ep[3], const float ev[3], float c, float k) {
    if (!(c > 0) || !(k >= 0)) return 1;
    const float v[3] = {lp[0] - ep[0], lp[1] - ep[1], lp[2] - ep[2]};
    const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (!(len2 > 0)) return 1;
    const float len = std::sqrt(len2);
    const float u[3] = {v[0] / len, v[1] / len, v[2] / len};
    // Holding both speeds below c keeps the denominator positive, even for an emitter faster than
    // sound.
    const float cap = 0.99f * c;
    const float vl = std::min(k * (u[0] * lv[0] + u[1] * lv[1] + u[2] * lv[2]), cap);
    const float ve = std::min(k * (u[0] * ev[0] + u[1] * ev[1] + u[2] * ev[2]), cap);
    const float ratio = (c - std::max(-cap, vl)) / (c - std::max(-cap, ve));
    return std::clamp(ratio, 0.5f, 2.0f);
}

void AudioEngine::PublishSnapshot(const ListenerPose& pose, const SpatialEmitter* emitters, uint32_t count,
                                  float speedOfSound, float dopplerFactor, const ReverbSettings& reverbSettings,
                                  const EarlyReflectionSettings& earlySettings) {
    // The shared pose slot is written here only while Main owns it; the snapshot carries the pose
    // in either case.
    if (poseSlot.Owner() == PoseOwner::Main) WriteListenerPose(pose);
    SpatialSnapshot& w = snapshots[writerSnapshot];
    w.sequence += 1;
    w.pose = pose;
    std::memcpy(w.busGain, busGainMirror, sizeof w.busGain);
    w.muteMask = muteMaskMirror;
    w.speedOfSound = speedOfSound;
    w.dopplerFactor = dopplerFactor;
    w.reverb = publishedReverb = reverbSettings;
    w.early = publishedEarly = earlySettings;
    // A null list publishes zero emitters, and emitters beyond kMaxEmitters are dropped.
    const uint32_t n = emitters ? std::min(count, SpatialSnapshot::kMaxEmitters) : 0;
    std::copy(emitters, emitters + n, w.emitters);
    w.emitterCount = n;
    // The copy has to be made before the exchange below, after which the reader may own w.
    snapshots[3] = w;
    hasSnapshot.store(1, std::memory_order_release);
    // Hands over the filled slot and takes back whichever one was waiting, so neither side blocks
    // or touches a slot the other holds. With writer slot 0 and slot 1 waiting, latestSnapshot
    // becomes 4 and slot 1 is filled next.
    writerSnapshot = latestSnapshot.exchange(writerSnapshot | kFresh, std::memory_order_acq_rel) & 3;
}

// Sets per-frame slopes that carry each voice from its current values to this block's targets in
// the given number of frames.
void AudioEngine::SpatializeVoice(uint32_t frames) {
    const HrtfDataset* dataset = spatializer->Dataset();
    // mixDataset keeps the last non-null dataset. When there is none now, share below is 0 and the
    // HRTF part ramps out over the block.
    if (dataset) mixDataset = dataset;
    // The flag is tested first because an exchange without new data would bring back the older
    // slot the reader gave up before.
    if (latestSnapshot.load(std::memory_order_acquire) & kFresh)
        readerSnapshot = latestSnapshot.exchange(readerSnapshot, std::memory_order_acq_rel) & 3;
    const SpatialSnapshot* snap = hasSnapshot.load(std::memory_order_acquire) ? &snapshots[readerSnapshot] : nullptr;
    // Done before the early returns, so a voice without an emitter in this snapshot holds its
    // values instead of continuing the last block's ramp.
    for (uint32_t s = 0; s < kVoices; ++s)
        distStep[s] = panLStep[s] = panRStep[s] = hrtfStep[s] = sendStep[s] = pitchStep[s] = 0;

    ListenerPose pose;
    // If the read fails, the last pose that was read successfully is used again.
    if (listenerPose.Read(pose)) lastGoodPose = pose;
    pose = lastGoodPose;
    // A time of 0 means the pose has no stamp, and the last test keeps the unsigned subtraction
    // from wrapping.
    if (!poseAgeFlag && pose.time != 0 && callbackStartMicros >= pose.time) {
        poseAgeFlag = 1;
        const uint64_t age = callbackStartMicros - pose.time;
        if (!poseAges.Push(uint32_t(std::min<uint64_t>(age, 4294967295u))))
            poseAgeOverflow.fetch_add(1, std::memory_order_relaxed);
    }
    if (!snap || frames == 0) return;

    reverb.Configure(snap->reverb, snap->early, frames);
    const float fn = float(frames);
    const GMath::Quaternion q{pose.orientation[0], pose.orientation[1], pose.orientation[2], pose.orientation[3]};
    const uint32_t count = std::min(snap->emitterCount, SpatialSnapshot::kMaxEmitters);
    for (uint32_t i = 0; i < count; ++i) {
        const SpatialEmitter& e = snap->emitters[i];
        const uint32_t s = e.voice & 0xFFFF;
        // The low 16 bits select the slot, but the whole handle must equal the tag. This skips an
        // emitter whose voice has ended and whose slot now belongs to another voice.
        if (s >= kVoices || tag[s] != e.voice || e.voice == 0 || !(flags[s] & kSpatialBit)) continue;
        const GMath::f32x3 d{e.position[0] - pose.position[0], e.position[1] - pose.position[1],
                             e.position[2] - pose.position[2]};
        const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const float level = DistanceGain(distance, e.minDistance, e.maxDistance) * e.gain;
        // Bending changes only where the sound arrives from; level keeps using the straight-line
        // distance.
        const GMath::f32x3 arrival =
            e.directness >= 1 ? d
                              : AudioPropagation::BendDirection(
                                    d, {e.propagationDirection[0], e.propagationDirection[1], e.propagationDirection[2]},
                                    e.directness);
        const GMath::f32x3 local = RotateIntoListenerSpace(arrival, q);
        SpatializerInput in;
        in.x = local.x;
        in.y = local.y;
        in.z = local.z;
        in.distance = distance;
        in.extraCutoff = e.extraCutoff;
        in.hrtfEligible = e.hrtfWanted != 0;
        SpatializerOutput out;
        spatializer->Spatialize(in, out);
        const float share = dataset ? out.hrtfWeight : 0.0f;
        if (share > 0) hrtf.SetDirection(s, dataset, local.x, local.y, local.z);
        // A share going from 0.5 to 1 over 256 frames gives a step of about 0.00195.
        hrtfStep[s] = (share - hrtfShare[s]) / fn;
        float slewed = 1;
        // Voices fed from a ring stay at pitch 1, with neither Doppler nor the emitter's
        // multiplier.
        if (ring[s]) {
            pitch[s] = 1;
            pitchPrimed[s] = 1;
        } else {
            const float ratio = (e.emitterFlags & kNoDoppler)
                                    ? 1.0f
                                    : DopplerRatio(pose.position, pose.velocity, e.position, e.velocity,
                                                   snap->speedOfSound, snap->dopplerFactor);
            const float target = std::clamp(ratio * e.pitchMultiplier, 0.5f, 2.0f);
            // The first block jumps to the target, so that a new voice does not glide from a pitch
            // left in the slot.
            if (!pitchPrimed[s]) {
                pitch[s] = target;
                pitchPrimed[s] = 1;
            }
            slewed = PitchSlew(pitch[s], target, float(frames) / 48000.0f);
            pitchStep[s] = (slewed - pitch[s]) / fn;
        }
        distStep[s] = (level - distGain[s]) / fn;
        panLStep[s] = (out.gainLeft - panL[s]) / fn;
        panRStep[s] = (out.gainRight - panR[s]) / fn;
        sendStep[s] = (std::clamp(e.reverbSend, 0.0f, 1.0f) - send[s]) / fn;
        // Unlike the gains, the filter coefficients change at once at the start of the block.
        lpCoefL[s] = OnePoleCoefficient(out.cutoffLeft);
        lpCoefR[s] = OnePoleCoefficient(out.cutoffRight);
        // The published values are this block's targets, not the ramped values. Relaxed stores
        // give no order between them, so a reader may see fields from two different blocks.
        pubDistGain[s].store(level, std::memory_order_relaxed);
        pubDistance[s].store(distance, std::memory_order_relaxed);
        pubPanL[s].store(out.gainLeft, std::memory_order_relaxed);
        pubPanR[s].store(out.gainRight, std::memory_order_relaxed);
        pubCutoffL[s].store(out.cutoffLeft, std::memory_order_relaxed);
        pubCutoffR[s].store(out.cutoffRight, std::memory_order_relaxed);
        pubPitch[s].store(slewed, std::memory_order_relaxed);
        pubHrtfActive[s].store(share > 0 ? 1u : 0u, std::memory_order_relaxed);
    }
}

}  // namespace Oskeldar::Quorvane::Audio
