#pragma once
// Band-limited rate conversion to 48000 Hz: a Kaiser-windowed sinc (pass band to 0.45 of
// the lower of the two rates, stop band from 0.5 of it, designed for 100 dB) applied as a
// polyphase filter on the rational ratio of the rates. Output frame n sits exactly at input
// time n * rate / 48000 (no delay); the signal is taken as silent before its first frame
// and after its last, and the output ends at floor(input frames * 48000 / rate) frames.
// The filter state lives across reads; Reset starts over. All storage is sized at
// construction; the tables of a rate are made once per process and shared (any thread).
// Input rates from kMinInputRate to kMaxInputRate (the filter grows with the ratio when it
// shrinks the rate).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Oskeldar::Quorvane::Audio {

// Files outside this range are refused: nothing below 1 kHz is sound worth converting.
inline constexpr uint32_t kMinInputRate = 1000;
inline constexpr uint32_t kMaxInputRate = 768000;

struct ResamplerTable;

class Resampler {
public:
    // pull(out, frames) delivers up to `frames` input frames of `channels` samples; 0 ends.
    using Pull = std::function<uint64_t(float* out, uint64_t frames)>;
    Resampler(uint32_t inputRate, uint32_t outputRate, uint32_t channels, Pull pull);

    uint64_t Read(float* out, uint64_t frames);
    void Reset();
    // Half the filter's length in input frames.
    uint32_t HalfWidth() const { return half_; }

private:
    bool Fill(int64_t needLast);

    uint32_t channels_;
    uint64_t up_;    // L: output frames per ratio period
    uint64_t down_;  // M: input frames per ratio period
    uint32_t half_;  // W
    uint32_t taps_;  // 2W
    std::shared_ptr<const ResamplerTable> table_;
    std::vector<float> rowScratch_;
    std::vector<float> buffer_;  // input frames [bufStart_, bufStart_ + bufCount_), one plane a channel
    std::vector<float> pulled_;  // one interleaved chunk as pulled
    uint64_t bufCapacity_;       // frames
    int64_t bufStart_ = 0;
    uint64_t bufCount_ = 0;
    uint64_t outIndex_ = 0;
    uint64_t inputTotal_ = 0;
    bool ended_ = false;
    Pull pull_;
};

}  // namespace Oskeldar::Quorvane::Audio
