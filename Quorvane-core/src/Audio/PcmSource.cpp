/*
 * Decodes audio on the main thread and passes it to the audio thread through a ring of frames.
 * Open sizes the storage and fills it, Refill tops it up, and Sample and Consume read and release
 * frames. Both positions only grow while the ring is open; their difference is the buffered
 * amount, and the remainder by capacity gives the storage index.
 */
#include "Audio/PcmSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Oskeldar::Quorvane::Audio {

std::unique_ptr<DecoderPcmSource> DecoderPcmSource::Finish(std::unique_ptr<Decoder> d, bool mono, float gainDb) {
    if (!d) return nullptr;
    std::unique_ptr<DecoderPcmSource> s(new DecoderPcmSource());
    s->decoder = std::move(d);
    s->open = 1;
    s->channels = mono ? 1 : 2;
    // -6 dB becomes about 0.501; 0 dB gives exactly 1, which lets Read skip the multiplication.
    s->gain = gainDb != 0.0f ? float(std::pow(10.0, double(gainDb) / 20.0)) : 1.0f;
    return s;
}

std::unique_ptr<DecoderPcmSource> DecoderPcmSource::OpenFile(const std::string& path, bool mono, float gainDb) {
    return Finish(Decoder::OpenFile(path, mono ? 1 : 2), mono, gainDb);
}

std::unique_ptr<DecoderPcmSource> DecoderPcmSource::OpenMemory(const void* bytes, size_t size, bool mono, float gainDb) {
    return Finish(Decoder::OpenMemory(bytes, size, mono ? 1 : 2), mono, gainDb);
}

DecoderPcmSource::~DecoderPcmSource() = default;

uint32_t DecoderPcmSource::Read(float* out, uint32_t frames) {
    if (!open || !out || frames == 0) return 0;
    const uint32_t got = uint32_t(decoder->Read(out, frames));
    if (got == 0) return 0;
    if (gain != 1.0f)
        for (size_t i = 0, n = size_t(got) * channels; i < n; ++i) out[i] *= gain;
    return got;
}

bool DecoderPcmSource::Rewind() { return open && decoder->SeekToStart(); }

uint32_t StreamRing::Fill() {
    if (!source) return 0;
    const uint64_t w = writePos.load(std::memory_order_relaxed);
    const uint64_t buffered = capacity ? w - readPos.load(std::memory_order_acquire) : 0;
    // With capacity 48000 and low water 12000, 15000 buffered frames cause no read, while 9000
    // make the loop write up to 39000.
    if (buffered >= lowWater || buffered >= capacity) return 0;
    uint64_t space = capacity - buffered;
    uint64_t pos = w;
    bool rewound = false;
    uint32_t added = 0;
    while (space > 0) {
        // 256 frames is the size of scratch, so one read must not ask for more.
        const uint32_t got = source->Read(scratch.data(), uint32_t(std::min<uint64_t>(space, 256)));
        if (got == 0) {
            // Only one rewind is allowed without data in between; a looping source that is empty
            // would otherwise never leave this loop.
            if (loop && !rewound && source->Rewind()) {
                ++wraps;
                rewound = true;
                continue;
            }
            // Stored after the last writePos, so a reader that acquires ended also sees the final
            // frames.
            ended.store(1, std::memory_order_release);
            break;
        }
        for (uint32_t f = 0; f < got; ++f) {
            // The remainder is taken per frame, so a chunk may cross the end of the storage.
            float* dst = storage.data() + size_t((pos + f) % capacity) * channels;
            std::memcpy(dst, scratch.data() + size_t(f) * channels, channels * sizeof(float));
        }
        pos += got;
        // Published after each chunk, letting the audio thread read it before the whole fill is
        // done.
        writePos.store(pos, std::memory_order_release);
        space -= got;
        added += got;
        rewound = false;
    }
    return added;
}

bool StreamRing::Open(std::unique_ptr<IPcmSource>&& src, bool loopSource, uint32_t capacityFrames, uint32_t lowWaterFrames) {
    // An open ring is closed even if the new source is then refused; src stays with the caller in
    // that case.
    Reset();
    if (!src || capacityFrames == 0) return false;
    source = std::move(src);
    loop = loopSource ? 1 : 0;
    wraps = 0;
    // Kept below capacity, so a refill that passes the threshold has room for at least one frame.
    lowWater = std::min(lowWaterFrames, capacityFrames - 1);
    const uint32_t c = source->Channels();
    channels = uint8_t(c == 0 ? 1 : c > 2 ? 2 : c);
    capacity = capacityFrames;
    storage.assign(size_t(capacity) * channels, 0.0f);
    writePos.store(0, std::memory_order_relaxed);
    readPos.store(0, std::memory_order_relaxed);
    ended.store(0, std::memory_order_relaxed);
    scratch.assign(size_t(256) * channels, 0.0f);
    Fill();
    return true;
}

uint32_t StreamRing::Refill() { return Fill(); }

void StreamRing::Reset() {
    source.reset();
    // 12000 frames are a quarter of a second at 48 kHz.
    lowWater = 12000;
    loop = 0;
    wraps = 0;
    capacity = 0;
    writePos.store(0, std::memory_order_relaxed);
    readPos.store(0, std::memory_order_relaxed);
    ended.store(0, std::memory_order_relaxed);
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<float>().swap(storage);
    std::vector<float>().swap(scratch);
}

uint32_t StreamRing::Available() const {
    if (capacity == 0) return 0;
    return uint32_t(writePos.load(std::memory_order_acquire) - readPos.load(std::memory_order_relaxed));
}

float StreamRing::Sample(uint32_t offset, uint32_t channel) const {
    if (capacity == 0 || channel >= channels) return 0.0f;
    const uint64_t r = readPos.load(std::memory_order_relaxed);
    // The offset counts from the oldest unread frame; one past the buffered data gives silence.
    if (offset >= writePos.load(std::memory_order_acquire) - r) return 0.0f;
    return storage[size_t((r + offset) % capacity) * channels + channel];
}

void StreamRing::Consume(uint32_t frames) {
    if (capacity == 0 || frames == 0) return;
    const uint64_t r = readPos.load(std::memory_order_relaxed);
    const uint64_t avail = writePos.load(std::memory_order_acquire) - r;
    // Limited to what is buffered: if readPos passed writePos, the unsigned differences would wrap
    // to huge values.
    readPos.store(r + std::min<uint64_t>(frames, avail), std::memory_order_release);
}

}  // namespace Oskeldar::Quorvane::Audio
