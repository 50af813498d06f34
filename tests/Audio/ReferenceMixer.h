/*
 * Calls such as Play, Stop, Bus and Publish set state and ramp targets, and Render turns them into
 * interleaved stereo, block by block. A block first converts the published emitters into per-frame
 * ramps, then lets each unskipped voice add its frames to its bus and the reverb send. The HRTF
 * and reverb passes follow over those buffers, and bus, mute and master gains with the soft clip
 * come last. Positions, filter memories and ramps carry over from block to block in Voice and
 * Mixer, so the calls must come in the order they take effect.
 */
#pragma once
// A naive model of the engine's mixer for the tests: frame by frame and voice by voice in
// slot order, straight from the mixing formulas (distance gain, pan, Doppler, fades,
// one-pole filters, interpolation, buses, mute, master, soft clip), with no lanes and no
// blocks of work other than the 256-frame spatial refresh. The reverb and the HRTF renderer
// are the library's own (tested on their own); they run after each block's frames, so
// their sums come in another order than the engine's.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Audio/AudioEngine.h"
#include "Audio/HrtfRenderer.h"
#include "Audio/StereoReverb.h"
#include "Audio/Spatializer.h"

namespace Oskeldar::Quorvane::Audio::Reference {

struct Voice {
    bool live = false, spatial = false, loop = false, stopping = false;
    uint32_t handle = 0;
    const float* pcm = nullptr;            // resident frames
    const std::vector<float>* stream = nullptr;  // a stream voice's whole clip, all buffered
    uint32_t length = 0, channels = 1, bus = 0, head = 0;
    size_t streamPos = 0;
    float frac = 0, fade = 0, fadeTarget = 0, fadeStep = 0;
    float dist = 1, panL = 1, panR = 1, send = 0, pitch = 1;
    float dDist = 0, dPanL = 0, dPanR = 0, dSend = 0, dPitch = 0;
    bool primed = false;
    // Filter memories and coefficients; a coefficient of 1 passes the sample unfiltered.
    float lpL = 0, lpR = 0, cL = 1, cR = 1;
    // Part of the voice routed to the HRTF renderer, 0 to 1; the panned signal keeps the rest.
    float share = 0, dShare = 0;
    // Frames for which the HRTF renderer still runs after the share has reached zero.
    int32_t tail = 0;
};

inline float Step(float v, float target, float step) {
    if (step == 0) return target;
    const float n = v + step;
    return (step > 0 && n >= target) || (step < 0 && n <= target) ? target : n;
}

// Flat at 1 up to minD, then minD / d, with a cosine taper to zero over the last tenth of the
// range. With 1 and 40, d = 10 gives 0.1, and d = 38, halfway through the taper, gives 0.5 / 38.
// The negated comparison also sends a NaN distance to 0.
inline float Distance(float d, float minD, float maxD) {
    if (!(d >= 0) || !(maxD > 0) || d >= maxD) return 0;
    const float r = std::max(minD, 0.0001f);
    const float g = d <= r ? 1.0f : r / d;
    const float f0 = 0.9f * maxD;
    if (d <= f0) return g;
    return maxD - f0 > 0 ? g * 0.5f * (1.0f + std::cos(float(M_PI) * (d - f0) / (maxD - f0))) : 0.0f;
}

// The unit vector points from emitter to listener, so a positive emitter speed along it means
// approach: 34.3 against c = 343 with a still listener gives 343 / 308.7, about 1.11. Capping both
// speeds at 0.99 c keeps the divisor positive. Coincident positions have no direction and give 1.
inline float Doppler(const float* lp, const float* lv, const float* ep, const float* ev, float c, float k) {
    if (!(c > 0) || !(k >= 0)) return 1;
    const float v[3] = {lp[0] - ep[0], lp[1] - ep[1], lp[2] - ep[2]};
    const float l2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (!(l2 > 0)) return 1;
    const float l = std::sqrt(l2);
    const float u[3] = {v[0] / l, v[1] / l, v[2] / l};
    const float cap = 0.99f * c;
    const float vl = std::min(k * (u[0] * lv[0] + u[1] * lv[1] + u[2] * lv[2]), cap);
    const float ve = std::min(k * (u[0] * ev[0] + u[1] * ev[1] + u[2] * ev[2]), cap);
    return std::clamp((c - std::max(-cap, vl)) / (c - std::max(-cap, ve)), 0.5f, 2.0f);
}

class Mixer {
public:
    Voice voices[128];
    float master = 1, masterTarget = 1, masterStep = 0;
    float busGain[5] = {1, 1, 1, 1, 1}, busTarget[5] = {1, 1, 1, 1, 1}, busStep[5] = {};
    float mute[5] = {1, 1, 1, 1, 1}, muteTarget[5] = {1, 1, 1, 1, 1}, muteStep[5] = {};
    // The requested mutes; the mute array holds the gains still ramping towards them.
    uint32_t muteMask = 0;
    bool hasScene = false;
    ListenerPose pose;
    std::vector<SpatialEmitter> emitters;
    float speed = 343, dopplerK = 1;
    ReverbSettings reverbSettings;
    EarlyReflectionSettings earlySettings;
    // Not owned; it must outlive its use here.
    const HrtfDataset* dataset = nullptr;  // set: spatialise through the HRTF backend
    std::unique_ptr<HrtfRenderer> hrtf = std::make_unique<HrtfRenderer>();
    std::unique_ptr<StereoReverb> reverb = std::make_unique<StereoReverb>();

    Mixer() {
        hrtf->Init();
        reverb->Init();
    }

    // The low 16 bits of the handle pick the slot, and whatever played there is overwritten. A
    // non-null stream takes precedence over pcm. A spatial voice starts at distance gain 0, so it
    // stays silent until a published emitter names it.
    void Play(VoiceHandle h, const float* pcm, const std::vector<float>* stream, uint32_t length, uint32_t ch,
              uint32_t bus, bool loop, uint32_t start, bool spatial, float gain) {
        Voice& v = voices[h & 0xFFFF];
        v = Voice{};
        hrtf->ResetVoice(h & 0xFFFF);
        v.live = true;
        v.handle = h;
        v.pcm = pcm;
        v.stream = stream;
        v.length = length;
        v.channels = ch;
        v.bus = bus;
        v.loop = loop;
        v.spatial = spatial;
        v.head = start < length ? start : 0;
        v.fadeTarget = gain;
        v.fadeStep = gain / (0.005f * 48000.0f);  // 5 ms
        v.dist = spatial ? 0.0f : 1.0f;
        v.panL = v.panR = spatial ? 0.70710677f : 1.0f;
    }
    void Stop(VoiceHandle h, float seconds) {
        Voice& v = voices[h & 0xFFFF];
        // A stale handle must not stop the voice that has since taken the slot.
        if (!v.live || v.handle != h) return;
        v.stopping = true;
        v.fadeTarget = 0;
        const float frames = seconds * 48000.0f;
        // Scaled from the current fade, so a stop during the fade-in still takes the full time.
        // Under one frame the fade drops to zero at once, and the next block frees the slot.
        v.fadeStep = frames >= 1 ? -v.fade / frames : 0.0f;
        if (v.fadeStep == 0) v.fade = 0;
    }
    void Master(float g, float seconds) {
        const float frames = seconds * 48000.0f;
        masterTarget = g;
        masterStep = frames >= 1 ? (g - master) / frames : 0.0f;
    }
    void Bus(uint32_t b, float g, float seconds) {
        const float frames = seconds * 48000.0f;
        busTarget[b] = g;
        busStep[b] = frames >= 1 ? (g - busGain[b]) / frames : 0.0f;
    }
    void Mute(uint32_t mask) {
        muteMask = mask;
        for (uint32_t b = 0; b < 5; ++b) {
            const float t = (mask >> b) & 1 ? 0.0f : 1.0f;
            // Repeating the same mask must not restart a ramp already under way; a changed bus
            // ramps over 960 frames from wherever its gain is now.
            if (t != muteTarget[b]) {
                muteTarget[b] = t;
                muteStep[b] = (t - mute[b]) / 960.0f;
            }
        }
    }
    void Publish(const ListenerPose& p, const std::vector<SpatialEmitter>& e, const ReverbSettings& r = {}) {
        hasScene = true;
        reverbSettings = r;
        pose = p;
        emitters.assign(e.begin(), e.begin() + std::min<size_t>(e.size(), 64));
    }

    // Blocks are counted from the start of each call, so 600 frames become 256, 256 and 88. Ramps
    // are spread over the actual block length, which makes the split audible in the result.
    void Render(float* out, uint32_t frames) {
        for (uint32_t at = 0; at < frames; at += 256) Block(out + 2 * at, std::min(256u, frames - at));
    }

private:
    void Spatialise(uint32_t n) {
        // Cleared first so that a voice without an emitter in this scene holds its last gains and
        // pitch instead of continuing the old ramp.
        for (Voice& v : voices) v.dDist = v.dPanL = v.dPanR = v.dSend = v.dPitch = v.dShare = 0;
        if (!hasScene) return;
        reverb->Configure(reverbSettings, earlySettings, n);
        HrtfSpatializer backend;
        backend.SetDataset(dataset);
        const GMath::Quaternion q{pose.orientation[0], pose.orientation[1], pose.orientation[2], pose.orientation[3]};
        for (const SpatialEmitter& e : emitters) {
            Voice& v = voices[e.voice & 0xFFFF];
            if ((e.voice & 0xFFFF) >= 128 || !v.live || v.handle != e.voice || !v.spatial) continue;
            const float d[3] = {e.position[0] - pose.position[0], e.position[1] - pose.position[1],
                                e.position[2] - pose.position[2]};
            const float distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const float level = Distance(distance, e.minDistance, e.maxDistance) * e.gain;
            const GMath::f32x3 local = RotateIntoListenerSpace({d[0], d[1], d[2]}, q);
            SpatializerInput in{local.x, local.y, local.z, distance, e.extraCutoff, uint8_t(e.hrtfWanted != 0)};
            SpatializerOutput o;
            backend.Spatialize(in, o);
            const float share = dataset ? o.hrtfWeight : 0.0f;
            if (share > 0) hrtf->SetDirection(e.voice & 0xFFFF, dataset, local.x, local.y, local.z);
            v.dShare = (share - v.share) / float(n);
            if (v.stream) {
                // Frame reads streams one frame at a time without resampling, so they get no
                // pitch.
                v.pitch = 1;
                v.primed = true;
            } else {
                const float ratio = (e.emitterFlags & 0x10) ? 1.0f
                                                            : Doppler(pose.position, pose.velocity, e.position,
                                                                      e.velocity, speed, dopplerK);
                const float target = std::clamp(ratio * e.pitchMultiplier, 0.5f, 2.0f);
                // The first emitter sets the pitch directly; only later changes are limited by
                // PitchSlew.
                if (!v.primed) v.pitch = target, v.primed = true;
                v.dPitch = (PitchSlew(v.pitch, target, float(n) / 48000.0f) - v.pitch) / float(n);
            }
            v.dDist = (level - v.dist) / float(n);
            v.dPanL = (o.gainLeft - v.panL) / float(n);
            v.dPanR = (o.gainRight - v.panR) / float(n);
            v.dSend = (std::clamp(e.reverbSend, 0.0f, 1.0f) - v.send) / float(n);
            // Unlike the gains, the coefficients change at once at the block start.
            v.cL = OnePoleCoefficient(o.cutoffLeft);
            v.cR = OnePoleCoefficient(o.cutoffRight);
        }
    }

    // One voice's contribution to frame j of the block, advancing its state by that frame.
    static void Frame(Voice& v, uint32_t j, bool& done, float& l, float& r, float& mono, float* send) {
        l = r = mono = 0;
        float L, R;
        if (v.stream) {
            const size_t avail = v.stream->size() / v.channels - v.streamPos;
            // Steps even past the last buffered frame, so a fade on a stream keeps moving.
            v.fade = Step(v.fade, v.fadeTarget, v.fadeStep);
            if (j >= avail) return;
            L = (*v.stream)[(v.streamPos + j) * v.channels];
            R = v.channels == 2 ? (*v.stream)[(v.streamPos + j) * 2 + 1] : L;
        } else {
            if (done) return;
            if (v.head >= v.length) {
                if (!v.loop) {
                    done = true;
                    return;
                }
                // Pitch can carry the head beyond the end: with length 100, head 101 resumes at
                // frame 1.
                v.head %= v.length;
            }
            v.fade = Step(v.fade, v.fadeTarget, v.fadeStep);
            v.pitch = std::clamp(v.pitch + v.dPitch, 0.5f, 2.0f);
            uint32_t next = v.head + 1;
            // The last frame interpolates towards frame 0 in a loop and towards itself otherwise.
            if (next >= v.length) next = v.loop ? 0 : v.length - 1;
            const float* a = v.pcm + size_t(v.head) * v.channels;
            const float* b = v.pcm + size_t(next) * v.channels;
            L = a[0] + (b[0] - a[0]) * v.frac;
            R = v.channels == 2 ? a[1] + (b[1] - a[1]) * v.frac : L;
        }
        v.lpL = v.cL < 1 ? v.lpL + (L - v.lpL) * v.cL : L;
        v.lpR = v.cR < 1 ? v.lpR + (R - v.lpR) * v.cR : R;
        // Each ramp steps before use, so the block's last frame lands on the target.
        v.panL += v.dPanL;
        v.dist += v.dDist;
        const float dryL = v.fade * v.dist * v.lpL * v.panL;
        v.share += v.dShare;
        l = dryL * (1 - v.share);
        v.panR += v.dPanR;
        const float dryR = v.fade * v.dist * v.lpR * v.panR;
        r = dryR * (1 - v.share);
        // The HRTF input is the mean of both filtered channels without pan gains.
        mono = (v.lpL + v.lpR) * 0.5f * v.fade * v.dist * v.share;
        v.send += v.dSend;
        // Taken before the share split and the bus gains, so neither lowers the reverb send.
        if (send && v.send > 0) send[0] += dryL * v.send, send[1] += dryR * v.send;
        if (!v.stream) {
            v.frac += v.pitch;
            while (v.frac >= 1) v.frac -= 1, v.head += 1;
        }
    }

    float busBlock[5][512];
    float sendBlock[512];
    float scratch[128][256];

    void Block(float* out, uint32_t n) {
        Spatialise(n);
        bool skip[128], done[128] = {}, feeds[128], hrtfOn[128];
        float start[128][6];
        std::fill(&busBlock[0][0], &busBlock[0][0] + 5 * 512, 0.0f);
        std::fill(sendBlock, sendBlock + 512, 0.0f);
        for (uint32_t s = 0; s < 128; ++s) {
            Voice& v = voices[s];
            // A muted bus keeps mixing until its ramp reaches zero. After that its voices are
            // frozen, and unmuting resumes them at the same position.
            skip[s] = !v.live || (((muteMask >> v.bus) & 1) && !(mute[v.bus] > 0));
            // The ramp counts too, since a send or share rising from zero is still zero here.
            feeds[s] = v.send > 0 || v.dSend > 0;
            hrtfOn[s] = v.share > 0 || v.dShare != 0;
            start[s][0] = v.dist, start[s][1] = v.panL, start[s][2] = v.panR, start[s][3] = v.send;
            start[s][4] = v.pitch, start[s][5] = v.share;
        }
        for (uint32_t j = 0; j < n; ++j) {
            for (uint32_t s = 0; s < 128; ++s) {
                if (skip[s]) continue;
                float l, r;
                Frame(voices[s], j, done[s], l, r, scratch[s][j], feeds[s] ? sendBlock + 2 * j : nullptr);
                busBlock[voices[s].bus][2 * j] += l;
                busBlock[voices[s].bus][2 * j + 1] += r;
            }
        }
        for (uint32_t s = 0; s < 128; ++s) {
            Voice& v = voices[s];
            if (!v.live || skip[s]) continue;
            const float share = start[s][5] + float(n) * v.dShare;
            // Snapping removes rounding residue; otherwise a share ramped to zero could keep the
            // HRTF pass running.
            v.share = !(share > 0.00001f) ? 0.0f : !(share < 0.99999f) ? 1.0f : share;
            const bool run = hrtfOn[s] || v.tail > 0;
            // Evaluated after run, so the block that uses up the tail is still rendered: with
            // 100-frame blocks, 191 falls to 91, then 0, and both blocks run.
            v.tail = hrtfOn[s] ? 191 : std::max<int32_t>(0, v.tail - int32_t(n));
            if (run && dataset) hrtf->Render(s, dataset, scratch[s], busBlock[v.bus], n);
        }
        // Runs ahead of the bus loop, so bus 4's gain and mute apply to its output.
        if (reverb->enabled) reverb->Process(sendBlock, busBlock[4], n);
        for (uint32_t j = 0; j < n; ++j) {
            float o[2] = {0, 0};
            for (uint32_t b = 0; b < 5; ++b) {
                busGain[b] = Step(busGain[b], busTarget[b], busStep[b]);
                mute[b] = Step(mute[b], muteTarget[b], muteStep[b]);
                o[0] += mute[b] * busGain[b] * busBlock[b][2 * j];
                o[1] += mute[b] * busGain[b] * busBlock[b][2 * j + 1];
            }
            master = Step(master, masterTarget, masterStep);
            for (float x : o) {
                x *= master;
                const float a = std::fabs(x);
                // Above 0.7 the curve bends towards 1 without a jump: an input of 1 gives 0.7 +
                // 0.3 * 0.3 / 0.6 = 0.85.
                if (a > 0.7f) x = std::copysign(0.7f + 0.3f * (a - 0.7f) / ((a - 0.7f) + 0.3f), x);
                *out++ = x;
            }
        }
        for (uint32_t s = 0; s < 128; ++s) {
            Voice& v = voices[s];
            if (!v.live) continue;
            if (!skip[s]) {
                const float fn = float(n);
                // Recomputed from the saved start values, which drops the rounding built up by
                // adding the step frame after frame.
                v.dist = start[s][0] + fn * v.dDist;
                v.panL = start[s][1] + fn * v.dPanL;
                v.panR = start[s][2] + fn * v.dPanR;
                v.send = start[s][3] + fn * v.dSend;
                if (v.stream)
                    v.streamPos += std::min<size_t>(n, v.stream->size() / v.channels - v.streamPos);
                else
                    v.pitch = std::clamp(start[s][4] + fn * v.dPitch, 0.5f, 2.0f);
            } else if (v.stopping) {
                // Frame did not run for a skipped voice, so its fade moves a whole block at once;
                // without this a voice stopped on a muted bus would never end.
                const float x = v.fade + float(n) * v.fadeStep;
                v.fade = v.fadeStep == 0 ? v.fadeTarget
                                         : (v.fadeStep > 0 ? std::min(x, v.fadeTarget) : std::max(x, v.fadeTarget));
            }
            const bool ended = v.stream ? v.streamPos * v.channels >= v.stream->size() : !v.loop && v.head >= v.length;
            // The stopping test matters because a fresh voice also has fade 0. Looping resident
            // voices end only through Stop.
            if ((v.stopping && v.fade <= 0) || ended) {
                v = Voice{};
                hrtf->ResetVoice(s);
            }
        }
    }
};

}  // namespace Oskeldar::Quorvane::Audio::Reference
