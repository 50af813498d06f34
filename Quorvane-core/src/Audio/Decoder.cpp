/*
 * Opens a sound from a file or from memory, picks the format by its first bytes and serves frames
 * at the output rate. The byte source is handed to a format backend and the backend to a Decoder,
 * by ownership. Reads run the other way: Read asks the resampler, if there is one, which calls
 * back into ReadConverted, which pulls native frames from the backend. Channels are therefore
 * mixed before the rate changes, and the resampler is built for the output's channel count.
 */
#include "Audio/Decoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Audio/DecoderBackend.h"
#include "Audio/Resampler.h"
#include "Host/FileUtils.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

// Native frames converted per step: the size of the one scratch buffer of a decoder.
constexpr uint64_t kChunkFrames = 1024;

class MemorySource final : public ByteSource {
public:
    MemorySource(const void* bytes, size_t size) : data_(static_cast<const uint8_t*>(bytes)), size_(size) {}
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, void* dst, size_t n) override {
        // Tested first because the subtraction below is unsigned and would wrap. With 100 bytes,
        // 20 asked for at offset 90 give 10.
        if (offset >= size_) return 0;
        const size_t k = size_t(std::min<uint64_t>(n, size_ - offset));
        std::memcpy(dst, data_ + offset, k);
        return k;
    }
    const uint8_t* Data() const override { return data_; }

private:
    const uint8_t* data_;
    uint64_t size_;
};

// Owns the descriptor and closes it. pread takes the offset with each call, so reading neither
// uses nor moves the descriptor's own position.
class FileSource final : public ByteSource {
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, void* dst, size_t n) override {
        size_t done = 0;
        // pread may return less than asked, so it is repeated until n bytes, the end or an error;
        // a call interrupted by a signal is retried.
        while (done < n) {
            const ssize_t k = ::pread(fd_, static_cast<uint8_t*>(dst) + done, n - done, off_t(offset + done));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            done += size_t(k);
        }
        return done;
    }
    int Descriptor() const override { return fd_; }

private:
    int fd_;
    uint64_t size_;
};

// For example FF FB 90 00 passes: the sync bits are set, version bits 3, layer bits 1, bit rate
// index 9 and rate index 0.
bool IsMp3Start(const uint8_t* h, size_t n) {
    if (n >= 3 && std::memcmp(h, "ID3", 3) == 0) return true;
    // An MPEG audio frame header: 11 sync bits, a version other than the reserved one,
    // layer III, a bit rate index other than 15 and a rate index other than 3.
    return n >= 4 && h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && ((h[1] >> 3) & 3) != 1 && ((h[1] >> 1) & 3) == 1 &&
           (h[2] >> 4) != 15 && ((h[2] >> 2) & 3) != 3;
}

std::unique_ptr<DecoderBackend> OpenAny(std::unique_ptr<ByteSource> bytes) {
    uint8_t h[12] = {};
    // Read by offset, so nothing is consumed and the backend can start at byte 0. The tests on n
    // keep a short file's zero padding from being taken for data.
    const size_t n = bytes->ReadAt(0, h, sizeof h);
    if (n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) return OpenWav(std::move(bytes));
    if (n >= 4 && std::memcmp(h, "OggS", 4) == 0) return OpenVorbis(std::move(bytes));
    if (n >= 4 && std::memcmp(h, "fLaC", 4) == 0) return OpenFlac(std::move(bytes));
    // Tried last, as a few header bits are a much weaker mark than the four-letter tags above.
    if (IsMp3Start(h, n)) return OpenMp3(std::move(bytes));
    return nullptr;
}

}  // namespace

std::unique_ptr<ByteSource> MemoryByteSource(const void* bytes, size_t size) {
    return std::make_unique<MemorySource>(bytes, size);
}

std::unique_ptr<ByteSource> FileByteSource(const std::string& path) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileSource>(fd, uint64_t(st.st_size));
}

Decoder::Decoder() = default;
Decoder::~Decoder() = default;

std::unique_ptr<Decoder> Decoder::OpenFile(const std::string& path, uint32_t channels) {
    auto bytes = FileByteSource(path);
    if (!bytes) return nullptr;
    return Open(OpenAny(std::move(bytes)), channels);
}

std::unique_ptr<Decoder> Decoder::OpenMemory(const void* bytes, size_t size, uint32_t channels) {
    if (!bytes || size == 0) return nullptr;
    return Open(OpenAny(MemoryByteSource(bytes, size)), channels);
}

std::unique_ptr<Decoder> Decoder::Open(std::unique_ptr<DecoderBackend> backend, uint32_t channels) {
    if (!backend || channels > 2) return nullptr;
    std::unique_ptr<Decoder> d(new Decoder());
    d->fileChannels_ = backend->Channels();
    d->fileRate_ = backend->Rate();
    d->format_ = backend->Format();
    // This also keeps a zero rate out of the length division below.
    if (d->fileChannels_ == 0 || d->fileRate_ == 0 || d->fileRate_ < kMinInputRate || d->fileRate_ > kMaxInputRate) return nullptr;
    d->channels_ = channels ? channels : d->fileChannels_;
    d->native_.reset(new float[kChunkFrames * d->fileChannels_]);
    const uint64_t native = backend->LengthFrames();
    // 1000 frames at 44100 Hz give 48000000 / 44100 = 1088, rounded down.
    if (native != kNoLength) d->length_ = d->fileRate_ == kOutputRate ? native : native * kOutputRate / d->fileRate_;
    d->backend_ = std::move(backend);
    if (d->fileRate_ != kOutputRate) {
        // The bare pointer stays good: the Decoder sits on the heap, cannot be copied, and owns
        // the resampler that calls it.
        Decoder* self = d.get();
        d->resampler_ = std::make_unique<Resampler>(d->fileRate_, kOutputRate, d->channels_,
                                                    [self](float* out, uint64_t frames) { return self->ReadConverted(out, frames); });
    }
    return d;
}

uint64_t Decoder::ReadConverted(float* out, uint64_t frames) {
    const uint32_t inCh = fileChannels_;
    if (channels_ == inCh) {
        // Equal channel counts decode straight into out, with no scratch buffer and no mixing.
        const uint64_t got = backend_->Read(out, frames);
        if (backend_->Failed()) failed_ = true;
        return got;
    }
    uint64_t done = 0;
    while (done < frames) {
        // Each step is capped by the scratch buffer: 2500 frames are asked for as 1024, 1024 and
        // 452 when the backend fills every request.
        const uint64_t got = backend_->Read(native_.get(), std::min(frames - done, kChunkFrames));
        if (got == 0) break;
        const float* in = native_.get();
        float* o = out + done * channels_;
        for (uint64_t i = 0; i < got; ++i, in += inCh) {
            if (channels_ == 1) {
                double sum = 0.0;  // the mean rounded once
                for (uint32_t c = 0; c < inCh; ++c) sum += in[c];
                o[i] = float(sum / double(inCh));
            } else if (inCh == 1) {
                o[2 * i] = o[2 * i + 1] = in[0];
            } else {
                o[2 * i] = in[0];
                o[2 * i + 1] = in[1];
            }
        }
        done += got;
    }
    if (backend_->Failed()) failed_ = true;
    return done;
}

uint64_t Decoder::Read(float* out, uint64_t frames) {
    if (!out || frames == 0) return 0;
    return resampler_ ? resampler_->Read(out, frames) : ReadConverted(out, frames);
}

bool Decoder::SeekToStart() {
    if (!backend_->Rewind()) return false;
    failed_ = false;
    // Without this, input kept from before the seek would run into the first frames after it.
    if (resampler_) resampler_->Reset();
    return true;
}

}  // namespace Oskeldar::Quorvane::Audio
