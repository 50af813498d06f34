/*
 * Turns each voice's mono blocks into two ear signals and mixes them into a shared stereo buffer.
 * SetDirection maps a vector to a grid index and delay and marks a crossfade when the index
 * changes; the next Render consumes that mark. Render joins the voice's history to the new input
 * in scratch, convolves each ear there and saves the newest 192 samples for the next block.
 * Scratch is shared by all voices, so Render calls on one renderer must not overlap.
 */
#include "Audio/HrtfRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Audio/HrtfDataset.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

constexpr float kDegrees = 57.295776f;

bool Usable(const HrtfDataset* d) { return d && d->directionCount > 0; }

}  // namespace

void HrtfRenderer::Init() { ResetAll(); }

void HrtfRenderer::ResetAll() {
    std::memset(static_cast<void*>(voices), 0, sizeof voices);
    std::memset(scratch, 0, sizeof scratch);
}

void HrtfRenderer::ResetVoice(uint32_t slot) {
    if (slot >= kSlots) return;
    // All-zero is the starting state: silent history, and initialised 0 so that the next
    // SetDirection does not fade from a stale direction.
    std::memset(static_cast<void*>(&voices[slot]), 0, sizeof voices[slot]);
}

void HrtfRenderer::SetDirection(uint32_t slot, const HrtfDataset* dataset, float x, float y, float z) {
    if (slot >= kSlots || !Usable(dataset)) return;
    const HrtfDataset& d = *dataset;
    float azimuth = 0.0f, elevation = 0.0f;
    const float l2 = x * x + y * y + z * z;
    if (l2 > 0.0f) {
        // Azimuth 0 is +z and grows towards +x, so (1, 0, 0) gives 90 degrees. A zero vector keeps
        // 0, 0.
        azimuth = std::atan2(x, z);
        elevation = std::asin(std::clamp(y / std::sqrt(l2), -1.0f, 1.0f));
    }
    float az = azimuth * kDegrees;
    if (std::isnan(az)) az = 0.0f;
    float a = std::fmod(az, 360.0f);
    if (a < 0.0f) a += 360.0f;
    const long columns = long(d.azimuthCount);
    // The modulo wraps the last half step back to column 0: with 72 columns, 358 degrees gives
    // 71.6, rounds to 72 and becomes 0.
    long column = std::lround(a / (360.0f / float(d.azimuthCount))) % columns;
    if (column < 0) column += columns;

    float el = elevation * kDegrees;
    if (std::isnan(el)) el = 0.0f;
    // Clamped before rounding: the start and step come from the file and may be extreme.
    float r = (el - d.elevationStart) / d.elevationStep;
    const float lastRow = float(d.elevationCount - 1);
    // The negated test also sends NaN to row 0. With start -40 and step 10, elevation 14 gives 5.4
    // and picks row 5.
    if (!(r > 0.0f)) r = 0.0f;
    if (r > lastRow) r = lastRow;
    const uint32_t row = uint32_t(std::min<long>(std::lround(r), long(d.elevationCount - 1)));

    const uint32_t index = row * d.azimuthCount + uint32_t(column);
    const float delay = d.delays[std::min<size_t>(index, size_t(d.directionCount) - 1)];
    HrtfVoiceState& v = voices[slot];
    if (!v.initialised) {
        v.previousDelay = delay;
        v.previousDirection = index;
        v.initialised = 1;
        v.crossfade = 0;
    } else {
        v.previousDelay = v.currentDelay;
        v.previousDirection = v.currentDirection;
        v.crossfade = index != v.currentDirection;
    }
    v.currentDelay = delay;
    v.currentDirection = index;
}

float HrtfRenderer::DotTaps(const float* samples, const float* taps) {
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t k = 0; k < 128; k += 8)
        for (uint32_t l = 0; l < 8; ++l) acc[l] += samples[k + l] * taps[k + l];
    // Floating-point addition is not associative, so another summing order can change the low bits
    // of the result.
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

void HrtfRenderer::ConvolveEar(const float* s, const float* taps, float delay, uint32_t n, float* out) {
    // Delay 2.25 splits into b = 2 and frac 0.25, so the output is 0.75 B(j) + 0.25 B(j - 1). At b
    // = 63 the earliest read is scratch[1].
    uint32_t b = delay >= 64.0f ? 63u : uint32_t(delay);
    const float frac = delay - float(b);
    // B(j) reads scratch[65 - b + j + k]: position 192 + t holds input sample t.
    const float* base = s + 65 - b;
    float previous = DotTaps(base - 1, taps);  // B(-1)
    for (uint32_t j = 0; j < n; ++j) {
        const float current = DotTaps(base + j, taps);
        out[j] = current + frac * (previous - current);
        previous = current;
    }
}

void HrtfRenderer::Render(uint32_t slot, const HrtfDataset* dataset, const float* input, float* output,
                          uint32_t frames) {
    if (slot >= kSlots || !Usable(dataset) || !input || !output || frames == 0) return;
    const HrtfDataset& d = *dataset;
    const uint32_t n = std::min(frames, kMaxFrames);
    HrtfVoiceState& v = voices[slot];
    constexpr uint32_t h = HrtfVoiceState::kHistory;
    std::memcpy(scratch, v.history, sizeof v.history);
    std::memcpy(scratch + h, input, n * sizeof(float));
    std::fill(scratch + h + n, scratch + kScratch, 0.0f);

    const uint32_t last = uint32_t(d.directionCount) - 1;
    // The stored indices may come from a larger dataset than the one passed now, so they are
    // bounded again before Taps.
    const uint32_t current = std::min(v.currentDirection, last);
    const uint32_t previous = std::min(v.previousDirection, last);
    const float step = 1.0f / float(n);
    float y[kMaxFrames], p[kMaxFrames];
    for (uint32_t ear = 0; ear < 2; ++ear) {
        // The signed delay holds back one ear at a time: -10 delays the left ear by 10 samples and
        // the right by 0.
        const float delay = std::max(ear == 0 ? -v.currentDelay : v.currentDelay, 0.0f);
        ConvolveEar(scratch, d.Taps(current, ear), delay, n, y);
        if (v.crossfade) {
            const float oldDelay = std::max(ear == 0 ? -v.previousDelay : v.previousDelay, 0.0f);
            ConvolveEar(scratch, d.Taps(previous, ear), oldDelay, n, p);
            // The weight of the new direction runs from 0 to (n - 1) / n, and the next block uses
            // the new direction alone.
            for (uint32_t i = 0; i < n; ++i) y[i] = p[i] + (float(i) * step) * (y[i] - p[i]);
        }
        // Adds to the buffer so that voices sum; the caller has to clear it before the first
        // voice.
        for (uint32_t i = 0; i < n; ++i) output[2 * i + ear] += y[i];
    }
    v.previousDirection = v.currentDirection;
    v.previousDelay = v.currentDelay;
    v.crossfade = 0;
    // These are the last 192 samples of history plus input: a block of 100 frames keeps 92 older
    // samples and the 100 new ones.
    std::memcpy(v.history, scratch + n, sizeof v.history);
}

}  // namespace Oskeldar::Quorvane::Audio
