// Ogg Vorbis through stb_vorbis (Debian's libstb). A memory image is decoded in place; a
// file is decoded from its descriptor through a stdio stream we close. A decode error mid-stream ends the data.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <unistd.h>

#include "Audio/DecoderBackend.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

namespace Oskeldar::Quorvane::Audio {
namespace {

// stb_vorbis allocates only from the arena it is given (it leaks on some refused streams
// otherwise): the arena is ours, starts at 256 KiB and doubles on VORBIS_outofmem.
constexpr int kFirstArena = 256 << 10;
constexpr int kLargestArena = 32 << 20;

class VorbisBackend final : public DecoderBackend {
public:
    VorbisBackend(std::unique_ptr<ByteSource> bytes, stb_vorbis* v, std::unique_ptr<char[]> arena)
        : bytes_(std::move(bytes)), v_(v), arena_(std::move(arena)) {
        const stb_vorbis_info info = stb_vorbis_get_info(v_);
        channels_ = uint32_t(info.channels);
        rate_ = info.sample_rate;
        const unsigned int n = stb_vorbis_stream_length_in_samples(v_);
        length_ = n == 0 || n == 0xFFFFFFFFu ? kNoLength : uint64_t(n);
        stb_vorbis_seek_start(v_);
    }
    ~VorbisBackend() override {
        stb_vorbis_close(v_);
        if (file_) std::fclose(file_);
    }
    // The stdio stream of a file source, closed after the decoder.
    void AdoptFile(FILE* f) { file_ = f; }

    AudioFormat Format() const override { return AudioFormat::Vorbis; }
    uint32_t Channels() const override { return channels_; }
    uint32_t Rate() const override { return rate_; }
    uint64_t LengthFrames() const override { return length_; }
    bool Rewind() override {
        ended_ = false;
        return stb_vorbis_seek_start(v_) != 0;
    }
    uint64_t Read(float* out, uint64_t frames) override {
        uint64_t done = 0;
        while (done < frames && !ended_) {
            const uint64_t want = std::min<uint64_t>(frames - done, uint64_t(INT_MAX / 2) / channels_);
            const int got = stb_vorbis_get_samples_float_interleaved(v_, int(channels_), out + done * channels_,
                                                                     int(want * channels_));
            if (got <= 0) {
                ended_ = true;
                const int e = stb_vorbis_get_error(v_);
                failed_ = e != VORBIS__no_error && e != VORBIS_need_more_data;
                break;
            }
            done += uint64_t(got);
        }
        return done;
    }
    bool Failed() const override { return failed_; }

private:
    std::unique_ptr<ByteSource> bytes_;
    stb_vorbis* v_;
    std::unique_ptr<char[]> arena_;
    FILE* file_ = nullptr;
    uint32_t channels_ = 0;
    uint32_t rate_ = 0;
    uint64_t length_ = kNoLength;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<DecoderBackend> OpenVorbis(std::unique_ptr<ByteSource> bytes) {
    FILE* f = nullptr;
    if (!bytes->Data()) {
        const int fd = ::dup(bytes->Descriptor());
        if (fd < 0) return nullptr;
        f = ::fdopen(fd, "rb");
        if (!f) {
            ::close(fd);
            return nullptr;
        }
    } else if (bytes->Size() > uint64_t(INT_MAX)) {
        return nullptr;
    }
    for (int size = kFirstArena; size <= kLargestArena; size *= 2) {
        std::unique_ptr<char[]> arena(new char[size_t(size)]);
        const stb_vorbis_alloc alloc{arena.get(), size};
        int error = 0;
        stb_vorbis* v;
        if (f) {
            std::rewind(f);
            v = stb_vorbis_open_file(f, 0, &error, &alloc);
        } else {
            v = stb_vorbis_open_memory(bytes->Data(), int(bytes->Size()), &error, &alloc);
        }
        if (!v) {
            if (error == VORBIS_outofmem) continue;
            break;
        }
        const stb_vorbis_info info = stb_vorbis_get_info(v);
        if (info.channels <= 0 || info.sample_rate == 0) {
            stb_vorbis_close(v);
            break;
        }
        auto backend = std::make_unique<VorbisBackend>(std::move(bytes), v, std::move(arena));
        if (f) backend->AdoptFile(f);
        return backend;
    }
    if (f) std::fclose(f);
    return nullptr;
}

}  // namespace Oskeldar::Quorvane::Audio
