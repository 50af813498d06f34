// One voice into its bus buffer for one block: interpolated (resident) or straight from the
// stream ring, a one-pole low-pass per ear, the fade ramp, the spatial lanes stepped per
// frame, the reverb send and the HRTF share with its filter tail.
#include <algorithm>
#include <cstring>

#include "Audio/AudioEngine.h"
#include "Audio/MixRamp.h"
#include "Audio/PcmSource.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

constexpr uint8_t kVoiceMixLoopBit = 0x01;
// Frames the filter keeps rendering after the share has fallen to zero. With blocks of 128 a tail
// of 191 goes to 63, then to 0.
constexpr int32_t kHrtfTailFrames = 191;

// The per-frame lanes of one voice, stepped in registers and landed at the block's end.
struct Lanes {
    float dist, panL, panR, share, send;
    float lpL, lpR;
};

// The per-frame steps of the lanes.
struct Steps {
    float dist, panL, panR, share, send;
};

// One frame of a voice's samples L and R: the per-ear low-pass, the lanes stepped, the dry
// pair into the bus, the HRTF share (when `hrtfScratch` is given) and the reverb send.
inline void MixFrame(Lanes& v, const Steps& d, float L, float R, float fade, float cL, float cR, uint32_t j,
                     float* busOut, float* reverbIn, float* hrtfScratch) {
    // At 0.25, a step from 0 to 1 gives 0.25, then 0.4375. At 1 or above the sample passes
    // straight through but still becomes the state, so a later drop in the coefficient starts from
    // the current signal.
    v.lpL = cL < 1 ? v.lpL + (L - v.lpL) * cL : L;
    v.lpR = cR < 1 ? v.lpR + (R - v.lpR) * cR : R;
    v.panL += d.panL;
    v.dist += d.dist;
    const float dryL = fade * v.dist * v.lpL * v.panL;
    v.share += d.share;
    busOut[2 * j] += dryL * (1 - v.share);
    v.panR += d.panR;
    const float dryR = fade * v.dist * v.lpR * v.panR;
    busOut[2 * j + 1] += dryR * (1 - v.share);
    if (hrtfScratch) hrtfScratch[j] = (v.lpL + v.lpR) * 0.5f * fade * v.dist * v.share;
    v.send += d.send;
    // The send taps the dry pair before the share is taken off, so moving a voice to HRTF leaves
    // its reverb level alone.
    if (reverbIn && v.send > 0) {
        reverbIn[2 * j] += dryL * v.send;
        reverbIn[2 * j + 1] += dryR * v.send;
    }
}

}  // namespace

void AudioEngine::MixResidentVoice(uint32_t s, float* busOut, float* reverbIn, uint32_t n) {
    const float* data = pcm[s];
    const uint32_t len = length[s];
    if (!data || len == 0) return;
    const bool hrtfOn = hrtfShare[s] > 0 || hrtfStep[s] != 0;
    const bool hrtfRun = hrtfOn || hrtfTail[s] > 0;
    // Cleared for the whole block because a voice that ends early leaves later frames unwritten,
    // and Render gets all n.
    if (hrtfRun) std::memset(hrtfScratch, 0, sizeof(float) * n);
    const bool loop = flags[s] & kVoiceMixLoopBit;
    const uint32_t ch = channels[s] == 2 ? 2 : 1;
    // Block-start values are kept because the lanes end at start plus n steps, computed once
    // below. That avoids rounding drift from repeated adds and still lands on target when the loop
    // breaks early at the end of the data.
    const float start[6] = {distGain[s], panL[s], panR[s], hrtfShare[s], send[s], pitch[s]};
    Lanes v{distGain[s], panL[s], panR[s], hrtfShare[s], send[s], lpStateL[s], lpStateR[s]};
    float fade = fadeGain[s], p = pitch[s], fr = frac[s];
    uint32_t head = playhead[s];
    const float cL = lpCoefL[s], cR = lpCoefR[s];
    const Steps d{distStep[s], panLStep[s], panRStep[s], hrtfStep[s], sendStep[s]};
    for (uint32_t j = 0; j < n; ++j) {
        // A fast voice can step past the end; looping keeps the overshoot, so head 101 in a
        // 100-frame clip resumes at 1.
        if (head >= len) {
            if (!loop) break;
            head %= len;
        }
        fade = Ramp(fade, fadeTarget[s], fadeStep[s]);
        p = std::clamp(p + pitchStep[s], 0.5f, 2.0f);
        uint32_t next = head + 1;
        // The last frame blends toward frame 0 when looping and toward itself otherwise, so no
        // read passes the end.
        if (next >= len) next = loop ? 0 : len - 1;
        const float* a = data + size_t(head) * ch;
        const float* b = data + size_t(next) * ch;
        const float L = a[0] + (b[0] - a[0]) * fr;
        const float R = ch == 2 ? a[1] + (b[1] - a[1]) * fr : L;
        MixFrame(v, d, L, R, fade, cL, cR, j, busOut, reverbIn, hrtfRun ? hrtfScratch : nullptr);
        fr += p;
        // At fraction 0.75 and pitch 1.5 the sum is 2.25: head moves two frames and 0.25 carries
        // over.
        while (fr >= 1) {
            fr -= 1;
            head += 1;
        }
    }
    frac[s] = fr;
    playhead[s] = head;
    pubPlayhead[s].store(head, std::memory_order_relaxed);
    fadeGain[s] = fade;
    lpStateL[s] = v.lpL;
    lpStateR[s] = v.lpR;
    const float fn = float(n);
    distGain[s] = start[0] + fn * distStep[s];
    panL[s] = start[1] + fn * panLStep[s];
    panR[s] = start[2] + fn * panRStep[s];
    send[s] = start[4] + fn * sendStep[s];
    pitch[s] = std::clamp(start[5] + fn * pitchStep[s], 0.5f, 2.0f);
    hrtfShare[s] = SnapShare(start[3] + fn * hrtfStep[s]);
    // Judged by the share at the block's start, so the tail is reloaded in the block where the
    // share reaches zero and counts down from the next one.
    hrtfTail[s] = hrtfOn ? kHrtfTailFrames : std::max<int32_t>(0, hrtfTail[s] - int32_t(n));
    if (hrtfRun && mixDataset) hrtf.Render(s, mixDataset, hrtfScratch, busOut, n);
}

// Each output frame takes one ring frame, with no pitch or interpolation; a short ring leaves the
// rest of the block without dry output.
void AudioEngine::MixStreamVoice(uint32_t s, float* busOut, float* reverbIn, uint32_t n) {
    StreamRing* r = ring[s];
    if (!r) return;
    const uint32_t m = std::min(n, r->Available());
    const bool hrtfOn = hrtfShare[s] > 0 || hrtfStep[s] != 0;
    const bool hrtfRun = hrtfOn || hrtfTail[s] > 0;
    if (hrtfRun) std::memset(hrtfScratch, 0, sizeof(float) * n);
    const bool stereo = r->channels == 2;
    const float start[5] = {distGain[s], panL[s], panR[s], hrtfShare[s], send[s]};
    Lanes v{distGain[s], panL[s], panR[s], hrtfShare[s], send[s], lpStateL[s], lpStateR[s]};
    float fade = fadeGain[s];
    const float cL = lpCoefL[s], cR = lpCoefR[s];
    const Steps d{distStep[s], panLStep[s], panRStep[s], hrtfStep[s], sendStep[s]};
    for (uint32_t j = 0; j < m; ++j) {
        fade = Ramp(fade, fadeTarget[s], fadeStep[s]);
        const float L = r->Sample(j, 0);
        const float R = stereo ? r->Sample(j, 1) : L;
        MixFrame(v, d, L, R, fade, cL, cR, j, busOut, reverbIn, hrtfRun ? hrtfScratch : nullptr);
    }
    // The fade runs on through frames the ring couldn't fill, so a stop still completes on a
    // starved stream.
    for (uint32_t j = m; j < n; ++j) fade = Ramp(fade, fadeTarget[s], fadeStep[s]);
    r->Consume(m);
    fadeGain[s] = fade;
    lpStateL[s] = v.lpL;
    lpStateR[s] = v.lpR;
    const float fn = float(n);
    distGain[s] = start[0] + fn * distStep[s];
    panL[s] = start[1] + fn * panLStep[s];
    panR[s] = start[2] + fn * panRStep[s];
    send[s] = start[4] + fn * sendStep[s];
    hrtfShare[s] = SnapShare(start[3] + fn * hrtfStep[s]);
    hrtfTail[s] = hrtfOn ? kHrtfTailFrames : std::max<int32_t>(0, hrtfTail[s] - int32_t(n));
    if (hrtfRun && mixDataset) hrtf.Render(s, mixDataset, hrtfScratch, busOut, n);
    // Counts short blocks, not missing frames, and leaves out a stream already marked as ended.
    if (m < n && !r->ended.load(std::memory_order_acquire)) streamUnderruns.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace Oskeldar::Quorvane::Audio
