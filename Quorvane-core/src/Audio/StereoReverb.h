#pragma once
// The engine's one reverb: a 48 kHz eight-line feedback delay network with a stereo
// pre-delay and two early-reflection taps. Every parameter change ramps across exactly one
// block; the network switches itself off (and forgets its tail) one block after the wet
// gain has faded to 0. Audio thread only; fixed storage, nothing allocated.
#include <cstdint>

namespace Oskeldar::Quorvane::Audio {

// The zone's reverb as the spatial snapshot carries it; times in seconds.
struct ReverbSettings {
    float decay = 0;        // time to fall by 60 dB
    float highDecay = 0;    // the same above the damping corner; 0 = decay
    float preDelay = 0;
    float highDamping = 0;  // 0..1
    float wet = 0;
};

// Two taps of the undelayed input; delays in seconds.
struct EarlyReflectionSettings {
    float leftDelay = 0;
    float rightDelay = 0;
    float leftGain = 0;
    float rightGain = 0;
};

class StereoReverb {
public:
    static constexpr uint32_t kLineCount = 8;
    static constexpr uint32_t kLineCapacity = 2560;
    static constexpr uint32_t kLineLength[kLineCount] = {911, 1087, 1279, 1451, 1621, 1867, 2131, 2543};
    static constexpr uint32_t kPreRingFrames = 5760;  // 0.12 s
    static constexpr float kOutputTap = 0.3535534f;     // 1 / sqrt(8)

    void Init();
    void Clear();
    void ClearLines();
    void Configure(const ReverbSettings& reverb, const EarlyReflectionSettings& early, uint32_t frames);
    // Adds the reverb of interleaved stereo `input` into interleaved stereo `output`.
    void Process(const float* input, float* output, uint32_t frames);

    float lines[kLineCount][kLineCapacity];
    uint32_t position[kLineCount];
    float damp[kLineCount];
    float lowGain[kLineCount];
    float highGain[kLineCount];
    float lowStep[kLineCount];
    float highStep[kLineCount];
    float preRing[kPreRingFrames * 2];
    uint32_t writeIndex;
    uint32_t preDelay;
    uint32_t preDelayTarget;
    uint32_t tapL, tapR;
    float erGainL, erGainR;
    float erStepL, erStepR;
    float wet;
    float wetStep;
    float dampCoef;
    uint8_t enabled;
};

}  // namespace Oskeldar::Quorvane::Audio
