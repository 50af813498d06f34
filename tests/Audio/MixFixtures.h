#pragma once
// Small helpers of the mixer tests: an engine on the heap, clips made from formulas, a PCM
// source over a vector, and snapshot records.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Audio/AudioEngine.h"
#include "Audio/PcmSource.h"

namespace Oskeldar::Quorvane::Audio::MixTest {

// A deterministic clip of `frames` frames: two sines and a little hash noise per channel.
inline std::vector<float> Clip(uint32_t frames, uint32_t channels, float amplitude, uint32_t seed) {
    std::vector<float> v(size_t(frames) * channels);
    uint32_t h = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            h ^= h << 13, h ^= h >> 17, h ^= h << 5;
            const float noise = float(h & 0xFFFF) / 65535.0f - 0.5f;
            v[size_t(i) * channels + c] =
                amplitude * (0.6f * std::sin(0.013f * float(i) * float(seed + c + 1)) +
                             0.3f * std::sin(0.0017f * float(i) * float(c + 2)) + 0.1f * noise);
        }
    return v;
}

class VectorSource final : public IPcmSource {
public:
    VectorSource(const std::vector<float>& frames, uint32_t channels) : data_(frames), channels_(channels) {}
    uint32_t Read(float* out, uint32_t frames) override {
        const size_t left = data_.size() / channels_ - pos_;
        const uint32_t n = uint32_t(std::min<size_t>(frames, left));
        std::copy(data_.begin() + pos_ * channels_, data_.begin() + (pos_ + n) * channels_, out);
        pos_ += n;
        return n;
    }
    bool Rewind() override {
        pos_ = 0;
        return true;
    }
    uint32_t Channels() override { return channels_; }

private:
    std::vector<float> data_;
    uint32_t channels_;
    size_t pos_ = 0;
};

// A ring holding the whole clip (and so ended) unless `capacity` is smaller.
inline std::unique_ptr<StreamRing> RingOf(const std::vector<float>& clip, uint32_t channels, uint32_t capacity = 0) {
    auto ring = std::make_unique<StreamRing>();
    const uint32_t frames = uint32_t(clip.size() / channels);
    ring->Open(std::make_unique<VectorSource>(clip, channels), false, capacity ? capacity : frames + 1024, 12000);
    return ring;
}

inline SpatialEmitter Emitter(VoiceHandle voice, float x, float y, float z) {
    SpatialEmitter e;
    e.voice = voice;
    e.position[0] = x, e.position[1] = y, e.position[2] = z;
    return e;
}

inline void Publish(AudioEngine& engine, const ListenerPose& pose, const std::vector<SpatialEmitter>& emitters,
                    const ReverbSettings& reverb = {}) {
    engine.PublishSnapshot(pose, emitters.data(), uint32_t(emitters.size()), 343, 1, reverb, {});
}

}  // namespace Oskeldar::Quorvane::Audio::MixTest
