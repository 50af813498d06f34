// Ogg Vorbis through stb_vorbis (Debian's libstb). A memory image is decoded in place; a
// file is decoded from its descriptor through stdio. A decode error mid-stream ends the data.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <unistd.h>

#include "Audio/DecoderBackend.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

namespace Oskeldar::Quorvane::Audio {
namespace {

class VorbisBackend final : public DecoderBackend {
public:
    VorbisBackend(std::unique_ptr<ByteSource> bytes, stb_vorbis* v) : bytes_(std::move(bytes)), v_(v) {
        const stb_vorbis_info info = stb_vorbis_get_info(v_);
        channels_ = uint32_t(info.channels);
        rate_ = info.sample_rate;
        const unsigned int n = stb_vorbis_stream_length_in_samples(v_);
        length_ = n == 0 || n == 0xFFFFFFFFu ? kNoLength : uint64_t(n);
        stb_vorbis_seek_start(v_);
    }
    ~VorbisBackend() override { stb_vorbis_close(v_); }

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
    uint32_t channels_ = 0;
    uint32_t rate_ = 0;
    uint64_t length_ = kNoLength;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<DecoderBackend> OpenVorbis(std::unique_ptr<ByteSource> bytes) {
    int error = 0;
    stb_vorbis* v = nullptr;
    if (const uint8_t* data = bytes->Data()) {
        if (bytes->Size() > uint64_t(INT_MAX)) return nullptr;
        v = stb_vorbis_open_memory(data, int(bytes->Size()), &error, nullptr);
    } else {
        const int fd = ::dup(bytes->Descriptor());
        if (fd < 0) return nullptr;
        FILE* f = ::fdopen(fd, "rb");
        if (!f) {
            ::close(fd);
            return nullptr;
        }
        // The decoder owns the stream from here; it closes it on a failed open too.
        v = stb_vorbis_open_file(f, 1, &error, nullptr);
    }
    if (!v) return nullptr;
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    if (info.channels <= 0 || info.sample_rate == 0) {
        stb_vorbis_close(v);
        return nullptr;
    }
    return std::make_unique<VorbisBackend>(std::move(bytes), v);
}

}  // namespace Oskeldar::Quorvane::Audio
