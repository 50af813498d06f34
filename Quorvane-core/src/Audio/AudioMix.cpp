// The render callback: commands, then blocks of at most 256 frames, each spatialised,
// mixed voice by voice into its bus, reverberated, summed over the buses and soft-clipped.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Audio/AudioEngine.h"
#include "Audio/MixRamp.h"
#include "Audio/PcmSource.h"
#include "Host/MonotonicClock.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

constexpr uint8_t kLoopBit = 0x01;
constexpr uint32_t kFlushDenormals = 0x8040;  // flush-to-zero and denormals-are-zero

// Restores the caller's MXCSR on every way out of the callback.
class DenormalGuard {
public:
    DenormalGuard() : saved_(_mm_getcsr()) {
        // Both bits are needed, hence the comparison with the whole mask. Decaying tails sink into
        // denormal numbers, which can slow the arithmetic badly.
        if ((saved_ & kFlushDenormals) != kFlushDenormals) _mm_setcsr(saved_ | kFlushDenormals);
    }
    ~DenormalGuard() { _mm_setcsr(saved_); }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    uint32_t saved_;
};

// A lock that never waits: Take swaps 0 for 1, and the destructor clears the flag only if this
// object won it, so a loser cannot release the running render. The destructor also frees it when
// renderHook throws.
class BusyFlag {
public:
    explicit BusyFlag(std::atomic<uint8_t>& flag) : flag_(flag) {}
    bool Take() {
        uint8_t expected = 0;
        taken_ = flag_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
        return taken_;
    }
    ~BusyFlag() {
        if (taken_) flag_.store(0, std::memory_order_release);
    }

private:
    std::atomic<uint8_t>& flag_;
    bool taken_ = false;
};

}  // namespace

void AudioEngine::RenderCallback(float* out, uint32_t frames) {
    if (!out) return;
    BusyFlag busy(renderBusy);
    if (!busy.Take()) return;
    const int64_t start = SteadyNowNs();
    callbackStartMicros = uint64_t(start) / 1000;
    poseAgeFlag = 0;
    DenormalGuard guard;
    // Taken once per callback, so a command queued during the mix waits for the next callback, not
    // the next block.
    ProcessCommands();
    if (renderHook) renderHook(*this);
    // 600 frames become blocks of 256, 256 and 88.
    for (uint32_t offset = 0; offset < frames;) {
        const uint32_t n = std::min(kBlockFrames, frames - offset);
        MixPeriod(out + 2 * size_t(offset), n);
        offset += n;
    }
    if (frames > 0) {
        // Percent of the buffer's playing time: 480 frames last 10 ms, so 2 ms of work is 20.
        // Smoothing moves a tenth of the way, from 0 to 2.
        const float load = float(double(SteadyNowNs() - start) / 1e9 * 100.0 / (double(frames) / 48000.0));
        const float previous = callbackLoad.load(std::memory_order_relaxed);
        callbackLoad.store(previous + (load - previous) * 0.1f, std::memory_order_relaxed);
    }
}

uint32_t AudioEngine::MixPeriod(float* out, uint32_t n) {
    n = std::min(n, kBlockFrames);
    std::memset(out, 0, sizeof(float) * 2 * n);
    for (auto& b : busBuffer) std::memset(b, 0, sizeof(float) * 2 * n);
    std::memset(reverbInput, 0, sizeof(float) * 2 * n);
    // Sets the ramps that the loop below reads, send and hrtfShare among them, so it has to run
    // first.
    SpatializeVoice(n);

    uint32_t active = 0, reverbCount = 0, hrtfCount = 0;
    uint32_t perBus[kAudioBusCount] = {};
    for (uint32_t s = 0; s < kVoices; ++s) {
        if (tag[s] == 0) continue;
        const uint32_t b = bus[s] > 4 ? 0 : bus[s];
        // A send still at 0 but rising already counts, or the start of its ramp would be lost.
        const bool feedsReverb = send[s] > 0 || sendStep[s] > 0;
        if (feedsReverb) ++reverbCount;
        if (hrtfShare[s] > 0 || hrtfStep[s] > 0) ++hrtfCount;
        const bool muted = (muteMask >> b) & 1u;
        // A muted bus is still mixed until its mute gain reaches 0, so muting fades rather than
        // cuts.
        if (!muted || muteGain[b] > 0) {
            float* rin = feedsReverb ? reverbInput : nullptr;
            if (ring[s])
                MixStreamVoice(s, busBuffer[b], rin, n);
            else
                MixResidentVoice(s, busBuffer[b], rin, n);
        } else if (stopping[s]) {
            // No mixer runs for a silenced bus, so a stopping voice's fade advances here by the
            // whole block; otherwise it would never end and keep its slot. Gain 1 with step -0.005
            // over 256 frames gives -0.28, held at the target 0.
            const float x = fadeGain[s] + float(n) * fadeStep[s];
            if (fadeStep[s] == 0)
                fadeGain[s] = fadeTarget[s];
            else
                fadeGain[s] = fadeStep[s] > 0 ? std::min(x, fadeTarget[s]) : std::max(x, fadeTarget[s]);
        }
        const bool finished = stopping[s] && fadeGain[s] <= 0;
        bool ended;
        // The end flag is read before the fill level. In the other order the producer could add
        // its last frames between the two reads, and they would be cut off.
        if (ring[s])
            ended = ring[s]->ended.load(std::memory_order_acquire) && ring[s]->Available() == 0;
        else
            ended = !(flags[s] & kLoopBit) && playhead[s] >= length[s];
        if (finished || ended) {
            FreeVoice(s);
        } else {
            ++active;
            ++perBus[b];
        }
    }
    activeVoices.store(active, std::memory_order_relaxed);
    reverbVoices.store(reverbCount, std::memory_order_relaxed);
    hrtfVoices.store(hrtfCount, std::memory_order_relaxed);
    for (uint32_t b = 0; b < kAudioBusCount; ++b) busVoices[b].store(perBus[b], std::memory_order_relaxed);

    // Its output goes to bus 4, so it must precede MixBuses, which applies that bus's gain and
    // mute.
    if (reverb.enabled) reverb.Process(reverbInput, busBuffer[4], n);
    CheckPendingReleases();
    MixBuses(out, n);

    float peak = 0, sum = 0;
    for (uint32_t i = 0; i < 2 * n; i += 2) {
        masterGain = Ramp(masterGain, masterTarget, masterStep);
        for (uint32_t c = 0; c < 2; ++c) {
            float x = masterGain * out[i + c];
            const float a = std::fabs(x);
            // Soft clip: above 0.7 the excess e adds 0.3 * e / (e + 0.3), which approaches 0.3, so
            // the output stays within 1. An input of 1.0 gives 0.85. The curve starts with slope
            // 1, leaving no kink at 0.7.
            if (a > 0.7f) {
                const float e = a - 0.7f;
                x = std::copysign(0.7f + 0.3f * e / (e + 0.3f), x);
            }
            out[i + c] = x;
            peak = std::max(peak, std::fabs(x));
            sum += x * x;
        }
    }
    QueueMeter(2, 0, n ? std::sqrt(sum / float(2 * n)) : 0.0f, peak);
    AppendCapture(out, n);
    framesRendered.fetch_add(n, std::memory_order_relaxed);
    return n;
}

void AudioEngine::MixBuses(float* out, uint32_t n) {
    for (uint32_t b = 0; b < kAudioBusCount; ++b) {
        const float* in = busBuffer[b];
        float peak = 0, sum = 0;
        for (uint32_t j = 0; j < n; ++j) {
            // Both ramps advance once per frame even when the bus is silent, so fades keep their
            // timing.
            busGain[b] = Ramp(busGain[b], busTarget[b], busStep[b]);
            muteGain[b] = Ramp(muteGain[b], muteTarget[b], muteStep[b]);
            const float g = muteGain[b] * busGain[b];
            const float l = g * in[2 * j], r = g * in[2 * j + 1];
            out[2 * j] += l;
            out[2 * j + 1] += r;
            peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
            sum += l * l + r * r;
        }
        QueueMeter(3, b, n ? std::sqrt(sum / float(2 * n)) : 0.0f, peak);
    }
}

void AudioEngine::AppendCapture(const float* out, uint32_t n) {
    if (!captureArmed.load(std::memory_order_acquire)) return;
    const uint32_t have = capturedFrames.load(std::memory_order_relaxed);
    if (have >= captureTarget) return;
    // The last block is cut to fit: with a target of 1000 and 768 recorded, 232 frames are taken.
    const uint32_t take = std::min(n, captureTarget - have);
    captureBuffer.insert(captureBuffer.end(), out, out + 2 * size_t(take));  // within the armed reserve
    // Stored after the samples, with release, so a reader that sees the full count also sees the
    // data.
    capturedFrames.store(have + take, std::memory_order_release);
}

void AudioEngine::ArmCapture(uint32_t frames) {
    // Disarmed first and armed last: a mixer that sees the flag set also sees the emptied buffer,
    // the new target and the zero count. Zero frames leaves it disarmed.
    captureArmed.store(0, std::memory_order_release);
    captureBuffer.clear();
    captureBuffer.reserve(2 * size_t(frames));
    captureTarget = frames;
    capturedFrames.store(0, std::memory_order_relaxed);
    captureArmed.store(frames > 0 ? 1 : 0, std::memory_order_release);
}

}  // namespace Oskeldar::Quorvane::Audio
