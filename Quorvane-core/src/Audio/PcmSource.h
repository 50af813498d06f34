#pragma once
// PCM sources and stream rings. A voice whose clip is decoded while it plays owns a
// StreamRing: decoded 48 kHz float frames that the main thread tops up from a PCM source
// once per engine frame and that the audio thread reads while mixing.
//
// Threads: a source and the ring's Open, Refill and Reset are the main thread's; Available,
// Sample and Consume the audio thread's. The ring is single producer, single consumer:
// samples are written below readPos + capacity and then writePos is published (release);
// the reader acquires writePos before reading samples below it and publishes readPos
// (release) after. Storage is sized at Open: neither side allocates afterwards.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Audio/Decoder.h"

namespace Oskeldar::Quorvane::Audio {

class IPcmSource {
public:
    virtual ~IPcmSource() = default;
    // Up to `frames` interleaved frames of Channels() samples; 0 at the end of the data.
    virtual uint32_t Read(float* out, uint32_t frames) = 0;
    // Back to the first frame.
    virtual bool Rewind() = 0;
    virtual uint32_t Channels() = 0;
};

// Decodes a file, or a whole file image in memory that it does not own (the bytes must
// outlive it), to 48 kHz float in one or two channels, with a fixed gain.
class DecoderPcmSource final : public IPcmSource {
public:
    static std::unique_ptr<DecoderPcmSource> OpenFile(const std::string& path, bool mono, float gainDb);
    static std::unique_ptr<DecoderPcmSource> OpenMemory(const void* bytes, size_t size, bool mono, float gainDb);
    ~DecoderPcmSource() override;

    uint32_t Read(float* out, uint32_t frames) override;
    bool Rewind() override;
    uint32_t Channels() override { return channels; }

    std::unique_ptr<Decoder> decoder;
    uint8_t open = 0;
    uint8_t channels = 1;
    float gain = 1.0f;

private:
    DecoderPcmSource() = default;
    static std::unique_ptr<DecoderPcmSource> Finish(std::unique_ptr<Decoder> decoder, bool mono, float gainDb);
};

struct StreamRing {
    std::vector<float> storage;  // capacity x channels samples
    uint32_t capacity = 0;       // frames; 0 = not open
    uint8_t channels = 1;        // 1 or 2
    std::atomic<uint64_t> writePos{0};  // frames written since Open (main thread)
    std::atomic<uint64_t> readPos{0};   // frames consumed since Open (audio thread)
    std::atomic<uint8_t> ended{0};      // the source is exhausted and did not loop
    std::unique_ptr<IPcmSource> source;
    uint8_t loop = 0;
    int32_t wraps = 0;           // times the source was rewound
    uint32_t lowWater = 12000;   // refill threshold in frames
    std::vector<float> scratch;  // 256 x channels samples for one source read
    // Kept by the stream-voice bookkeeping (main thread only): the voice reading the ring,
    // whether the command ring took its release, and the clip bytes its decoder reads.
    uint32_t voice = 0;
    bool releaseRequested = false;
    const void* encodedBytes = nullptr;

    // Takes the source over unless it refuses (no source, capacity 0); fills the ring.
    bool Open(std::unique_ptr<IPcmSource>&& src, bool loopSource, uint32_t capacityFrames, uint32_t lowWaterFrames);
    uint32_t Refill();
    // Only when no voice reads the ring.
    void Reset();

    uint32_t Available() const;
    float Sample(uint32_t offset, uint32_t channel) const;
    void Consume(uint32_t frames);

private:
    uint32_t Fill();
};

}  // namespace Oskeldar::Quorvane::Audio
