// MP3 through mpg123, reading our byte source through its replaced reader. Output is 32-bit
// float in the stream's own rate and channel count; the stream is scanned at open so that
// the length is exact. A stream whose format changes mid-way ends there.
#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "Audio/DecoderBackend.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

// mpg123 passes back the handle given to mpg123_open_handle, which is the backend's reader_; the
// cast holds only while Open passes a ByteCursor there.
ssize_t Mp3ReadCb(void* h, void* dst, size_t n) { return ssize_t(static_cast<ByteCursor*>(h)->Read(dst, n)); }

off_t Mp3SeekCb(void* h, off_t offset, int whence) { return off_t(static_cast<ByteCursor*>(h)->Seek(offset, whence)); }

// The library keeps a pointer to reader_ for as long as mh_ is open, so an opened backend must
// stay at one address; OpenMp3 creates it on the heap and passes on only the pointer.
class Mp3Backend final : public DecoderBackend {
public:
    explicit Mp3Backend(std::unique_ptr<ByteSource> bytes) : bytes_(std::move(bytes)) { reader_.bytes = bytes_.get(); }
    // The handle is closed in the destructor body, before reader_ and bytes_ are destroyed, so
    // mpg123 never holds a dead reader. mh_ is null when mpg123_new failed or Open never ran.
    ~Mp3Backend() override {
        if (mh_) {
            mpg123_close(mh_);
            mpg123_delete(mh_);
        }
    }

    bool Open() {
        static std::once_flag once;
        std::call_once(once, [] { mpg123_init(); });
        int err = 0;
        mh_ = mpg123_new(nullptr, &err);
        if (!mh_) return false;
        mpg123_param(mh_, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
        // Clears the accepted formats, then allows float alone at every rate mpg123 supports, so
        // the decoder cannot choose an integer encoding that Read would misinterpret.
        mpg123_format_none(mh_);
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i) mpg123_format(mh_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        if (mpg123_replace_reader_handle(mh_, Mp3ReadCb, Mp3SeekCb, nullptr) != MPG123_OK) return false;
        if (mpg123_open_handle(mh_, &reader_) != MPG123_OK) return false;
        long rate = 0;
        int channels = 0, encoding = 0;
        // Parses far enough to learn the format, and also clears the flag that would make the
        // first decoding call return MPG123_NEW_FORMAT, which Read treats as the end.
        if (mpg123_getformat(mh_, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0 ||
            encoding != MPG123_ENC_FLOAT_32)
            return false;
        mpg123_format_none(mh_);
        mpg123_format(mh_, rate, channels, MPG123_ENC_FLOAT_32);
        rate_ = uint32_t(rate);
        channels_ = uint32_t(channels);
        // A failed scan or a length of 0 or less does not refuse the stream: length_ stays
        // kNoLength.
        if (mpg123_scan(mh_) == MPG123_OK) {
            const off_t n = mpg123_length(mh_);
            if (n > 0) length_ = uint64_t(n);
        }
        return mpg123_seek(mh_, 0, SEEK_SET) >= 0;
    }

    AudioFormat Format() const override { return AudioFormat::Mp3; }
    uint32_t Channels() const override { return channels_; }
    uint32_t Rate() const override { return rate_; }
    uint64_t LengthFrames() const override { return length_; }
    bool Failed() const override { return failed_; }
    bool Rewind() override {
        // Both flags must drop, or Read would return 0 at once after an earlier end or failure.
        ended_ = failed_ = false;
        return mpg123_seek(mh_, 0, SEEK_SET) >= 0;
    }
    uint64_t Read(float* out, uint64_t frames) override {
        uint64_t done = 0;
        const size_t frameBytes = size_t(channels_) * sizeof(float);
        while (done < frames && !ended_) {
            size_t got = 0;
            // One request covers at most 1,048,576 frames, which is 8 MiB of stereo float; the
            // loop collects the rest.
            const size_t want = size_t(std::min<uint64_t>(frames - done, 1u << 20)) * frameBytes;
            const int rc = mpg123_read(mh_, reinterpret_cast<unsigned char*>(out + done * channels_), want, &got);
            // Counted before the result is examined, because mpg123 can deliver the last samples
            // together with a code other than MPG123_OK.
            done += got / frameBytes;
            if (rc == MPG123_OK) {
                // Success without data would otherwise keep this loop spinning.
                if (got == 0) ended_ = true;
                continue;
            }
            ended_ = true;
            // Only MPG123_DONE is a normal end; the frames decoded before a failure are still
            // returned.
            failed_ = rc != MPG123_DONE;
        }
        return done;
    }

private:
    std::unique_ptr<ByteSource> bytes_;
    ByteCursor reader_;
    mpg123_handle* mh_ = nullptr;
    uint32_t rate_ = 0, channels_ = 0;
    uint64_t length_ = kNoLength;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace

// The byte source is consumed even when the result is null: it goes with the rejected backend.
std::unique_ptr<DecoderBackend> OpenMp3(std::unique_ptr<ByteSource> bytes) {
    auto backend = std::make_unique<Mp3Backend>(std::move(bytes));
    if (!backend->Open()) return nullptr;
    return backend;
}

}  // namespace Oskeldar::Quorvane::Audio
