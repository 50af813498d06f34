#pragma once
// Direct 128-tap HRTF convolution of each voice's mono signal into both ears, one ear
// delayed by the direction's inter-ear delay (integer plus linearly interpolated fraction).
// The nearest grid direction is used; a change of direction crossfades linearly across one
// block. Audio thread only; fixed storage in the engine context, nothing allocated.
#include <cstdint>

namespace Oskeldar::Quorvane::Audio {

class HrtfDataset;

struct HrtfVoiceState {
    static constexpr uint32_t kHistory = 192;  // 128 taps + 63 delay + 1 for interpolation
    float history[kHistory];
    uint32_t currentDirection;
    uint32_t previousDirection;
    float currentDelay;
    float previousDelay;
    uint8_t initialised;
    uint8_t crossfade;
};

class HrtfRenderer {
public:
    static constexpr uint32_t kSlots = 128;
    static constexpr uint32_t kMaxFrames = 256;
    static constexpr uint32_t kScratch = HrtfVoiceState::kHistory + kMaxFrames;  // 448

    void Init();
    void ResetAll();
    void ResetVoice(uint32_t slot);
    // Picks the nearest direction of `dataset` for the listener-space vector (x, y, z).
    void SetDirection(uint32_t slot, const HrtfDataset* dataset, float x, float y, float z);
    // Adds min(frames, 256) frames of both ear signals into interleaved stereo `output`.
    void Render(uint32_t slot, const HrtfDataset* dataset, const float* input, float* output, uint32_t frames);

    // n samples of one ear from `scratch` (history then input), taps time-reversed, delay >= 0.
    static void ConvolveEar(const float* scratch, const float* reversedTaps, float delay, uint32_t n, float* out);
    // The 128-tap dot product at one scratch position, laid out for 8-wide vectors.
    static float DotTaps(const float* samples, const float* reversedTaps);

    HrtfVoiceState voices[kSlots];
    float scratch[kScratch];
};

}  // namespace Oskeldar::Quorvane::Audio
