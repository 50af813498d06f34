#pragma once
// The audio decoder layer: one object opened on a file path or on a whole file image in
// memory (the image is neither copied nor owned, and must outlive the decoder), giving
// interleaved 32-bit float frames at 48000 Hz with one, two or the file's own channels.
// Formats: RIFF/WAVE (our reader), Ogg Vorbis (libvorbisfile), FLAC (libFLAC), MP3 (mpg123).
// Other rates pass through a band-limited resampler; 48 kHz files are passed through
// exactly. Every buffer is sized at open: reads never allocate (libFLAC may grow its own
// block buffers on a stream whose blocks grow past what its header announced).
// One decoder is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Oskeldar::Quorvane::Audio {

inline constexpr uint32_t kOutputRate = 48000;
// LengthFrames of a file whose length is not known before it is read to the end.
inline constexpr uint64_t kNoLength = ~uint64_t{0};

enum class AudioFormat : uint8_t { Wav, Vorbis, Flac, Mp3 };

class DecoderBackend;
class Resampler;

class Decoder {
public:
    // channels: 1 (the mean of the file's channels), 2 (mono doubled; of three or more, the
    // first two), or 0 for the file's own count. None when no format opens the bytes.
    static std::unique_ptr<Decoder> OpenFile(const std::string& path, uint32_t channels);
    static std::unique_ptr<Decoder> OpenMemory(const void* bytes, size_t size, uint32_t channels);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    uint32_t Channels() const { return channels_; }
    uint32_t FileChannels() const { return fileChannels_; }
    uint32_t FileRate() const { return fileRate_; }
    AudioFormat Format() const { return format_; }
    // Output frames (at 48 kHz) of the whole file, or kNoLength.
    uint64_t LengthFrames() const { return length_; }

    // Up to `frames` interleaved frames into out; fewer only at the end of the data (a
    // decode error mid-stream ends the data too, and sets Failed).
    uint64_t Read(float* out, uint64_t frames);
    // Back to the first frame, the resampler's state cleared.
    bool SeekToStart();
    bool Failed() const { return failed_; }

private:
    Decoder();
    static std::unique_ptr<Decoder> Open(std::unique_ptr<DecoderBackend> backend, uint32_t channels);
    // Native-rate frames in the output's channel count.
    uint64_t ReadConverted(float* out, uint64_t frames);

    std::unique_ptr<DecoderBackend> backend_;
    std::unique_ptr<Resampler> resampler_;
    std::unique_ptr<float[]> native_;  // kChunkFrames x fileChannels
    uint32_t channels_ = 0;
    uint32_t fileChannels_ = 0;
    uint32_t fileRate_ = 0;
    uint64_t length_ = kNoLength;
    AudioFormat format_ = AudioFormat::Wav;
    bool failed_ = false;
};

}  // namespace Oskeldar::Quorvane::Audio
