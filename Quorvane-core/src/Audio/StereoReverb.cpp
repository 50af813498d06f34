/*
 * Computes the reverb frame by frame from gains that Configure aims and Process moves. Init comes
 * first: it zeroes the object and sets the damping coefficient. For a block, Configure turns
 * settings into per-frame steps from the current gains to their targets; Process applies the
 * steps, settles the gains and zeroes the steps. Both calls need the same frame count: with steps
 * made for 256 frames, a 128-frame Process covers half the way.
 */
#include "Audio/StereoReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Oskeldar::Quorvane::Audio {
namespace {

constexpr float kStereoReverbSampleRate = 48000.0f;
constexpr float kSilent = 0.00001f;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Seconds to frames, truncated, inside the pre-delay ring; 0 for a non-positive or NaN time.
uint32_t RingFrames(float seconds) {
    if (!(seconds > 0.0f)) return 0;
    // The cap keeps the delay below the ring size, because 5760 would wrap onto the frame just
    // written; 0.5 s asks for 24000 frames and gets 5759.
    const float frames = std::min(seconds * kStereoReverbSampleRate, float(StereoReverb::kPreRingFrames - 1));
    return uint32_t(frames);
}

}  // namespace

void StereoReverb::Init() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    dampCoef = float(1.0 - std::exp(-2.0 * M_PI * 1500.0 / 48000.0));
}

void StereoReverb::Clear() {
    // The coefficient has to outlive the wipe: at 0, damp would stay at 0 in Process and the whole
    // line signal would take the high gain.
    const float keep = dampCoef;
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    dampCoef = keep;
}

void StereoReverb::ClearLines() {
    std::memset(lines, 0, sizeof lines);
    std::memset(position, 0, sizeof position);
    std::memset(damp, 0, sizeof damp);
    std::memset(preRing, 0, sizeof preRing);
    writeIndex = 0;
}

void StereoReverb::Configure(const ReverbSettings& r, const EarlyReflectionSettings& e, uint32_t frames) {
    if (frames == 0) return;
    const float inv = 1.0f / float(frames);
    const bool active = r.decay > 0.0f && r.wet > kSilent;
    float wetTarget = 0.0f;
    if (active) {
        const float t = Clamp(r.decay, 0.01f, 60.0f);
        const float th = r.highDecay > 0.0f ? Clamp(r.highDecay, 0.01f, 60.0f) : t;
        // Clamp lets NaN through, as both its comparisons fail, so NaN is replaced first. Full
        // damping halves the high gain.
        const float keep = 1.0f - 0.5f * Clamp(std::isnan(r.highDamping) ? 0.0f : r.highDamping, 0.0f, 1.0f);
        for (uint32_t k = 0; k < kLineCount; ++k) {
            const double len = kLineLength[k];
            // A line loses 60 dB over t seconds, so one pass of len frames multiplies by 10^(-3
            // len / (48000 t)): 911 frames at t = 1 give about 0.877. The cap below 1 keeps the
            // loop decaying.
            const float low = Clamp(float(std::pow(10.0, -3.0 * len / (double(t) * kStereoReverbSampleRate))), 0.0f, 0.9999f);
            const float high = Clamp(float(std::pow(10.0, -3.0 * len / (double(th) * kStereoReverbSampleRate))), 0.0f, 0.9999f);
            lowStep[k] = (low - lowGain[k]) * inv;
            highStep[k] = (high * keep - highGain[k]) * inv;
        }
        preDelayTarget = RingFrames(r.preDelay);
        wetTarget = 1.0f;
    } else {
        // The line gains hold during a fade-out, so the tail keeps its own decay under the falling
        // wet gain.
        for (uint32_t k = 0; k < kLineCount; ++k) lowStep[k] = highStep[k] = 0.0f;
    }
    wetStep = (wetTarget - wet) * inv;
    tapL = RingFrames(e.leftDelay);
    tapR = RingFrames(e.rightDelay);
    auto gain = [](float g) { return std::isnan(g) ? 0.0f : Clamp(g, 0.0f, 1.0f); };
    const float targetL = active ? gain(e.leftGain) : 0.0f;
    const float targetR = active ? gain(e.rightGain) : 0.0f;
    erStepL = (targetL - erGainL) * inv;
    erStepR = (targetR - erGainR) * inv;
    if (active || wetTarget > 0.0f) {
        enabled = 1;
    } else if (enabled && wet <= kSilent && wetTarget <= kSilent) {
        // wet is what the previous block reached, so the lines are wiped on a Configure after the
        // fade has been processed, not while it is still heard.
        ClearLines();
        wet = 0.0f;
        wetStep = 0.0f;
        enabled = 0;
    }
}

void StereoReverb::Process(const float* input, float* output, uint32_t n) {
    if (!enabled || !input || !output || n == 0) return;
    // The pre-delay moves by at most 8 frames per call: going from 0 to 960 takes 120 calls.
    if (preDelay < preDelayTarget) preDelay = std::min(preDelay + 8, preDelayTarget);
    else if (preDelay > preDelayTarget) preDelay = preDelay - std::min(preDelay - preDelayTarget, 8u);

    float startLow[kLineCount], startHigh[kLineCount];
    std::memcpy(startLow, lowGain, sizeof startLow);
    std::memcpy(startHigh, highGain, sizeof startHigh);
    const float startErL = erGainL, startErR = erGainR, startWet = wet;

    for (uint32_t i = 0; i < n; ++i) {
        preRing[2 * writeIndex] = input[2 * i];
        preRing[2 * writeIndex + 1] = input[2 * i + 1];
        const uint32_t read = (writeIndex + kPreRingFrames - preDelay) % kPreRingFrames;
        const float m = 0.5f * (preRing[2 * read] + preRing[2 * read + 1]);
        float raw[kLineCount], filtered[kLineCount];
        float sum = 0.0f;
        for (uint32_t k = 0; k < kLineCount; ++k) {
            raw[k] = lines[k][position[k]];
            // damp follows the lows and the remainder is the highs, which lets the two bands decay
            // at different rates.
            damp[k] += (raw[k] - damp[k]) * dampCoef;
            filtered[k] = highGain[k] * (raw[k] - damp[k]) + lowGain[k] * damp[k];
            sum += filtered[k];
        }
        // Subtracting a quarter of the sum from eight lines keeps their total energy: a lone 1
        // becomes 0.75 and seven times -0.25, whose squares add up to 1. The decay thus comes from
        // the line gains.
        const float mean = 0.25f * sum;
        for (uint32_t k = 0; k < kLineCount; ++k) {
            lines[k][position[k]] = m + (filtered[k] - mean);
            position[k] = position[k] + 1 == kLineLength[k] ? 0 : position[k] + 1;
        }
        const uint32_t readL = (writeIndex + kPreRingFrames - tapL) % kPreRingFrames;
        const uint32_t readR = (writeIndex + kPreRingFrames - tapR) % kPreRingFrames;
        const float eL = preRing[2 * readL];
        const float eR = preRing[2 * readR + 1];
        output[2 * i] += (erGainL * eL + kOutputTap * (raw[0] + raw[2] + raw[4] + raw[6])) * wet;
        output[2 * i + 1] += (erGainR * eR + kOutputTap * (raw[1] + raw[3] + raw[5] + raw[7])) * wet;
        writeIndex = writeIndex + 1 == kPreRingFrames ? 0 : writeIndex + 1;
        for (uint32_t k = 0; k < kLineCount; ++k) {
            lowGain[k] += lowStep[k];
            highGain[k] += highStep[k];
        }
        erGainL += erStepL;
        erGainR += erStepR;
        wet += wetStep;
    }

    // Settle on the exact block-end values so rounding in the per-frame sums never drifts.
    const float fn = float(n);
    for (uint32_t k = 0; k < kLineCount; ++k) {
        lowGain[k] = Clamp(startLow[k] + fn * lowStep[k], 0.0f, 0.9999f);
        highGain[k] = Clamp(startHigh[k] + fn * highStep[k], 0.0f, 0.9999f);
        lowStep[k] = highStep[k] = 0.0f;
    }
    erGainL = Clamp(startErL + fn * erStepL, 0.0f, 1.0f);
    erGainR = Clamp(startErR + fn * erStepR, 0.0f, 1.0f);
    wet = Clamp(startWet + fn * wetStep, 0.0f, 1.0f);
    erStepL = erStepR = wetStep = 0.0f;
}

}  // namespace Oskeldar::Quorvane::Audio
