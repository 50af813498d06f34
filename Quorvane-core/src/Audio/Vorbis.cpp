// Ogg Vorbis through libvorbisfile, reading our byte source. Not stb_vorbis: it crashes on
// hostile setup headers (a codebook size that overflows), and clip files come from
// outside; libvorbis refuses them. A chained stream whose channel count
// or rate changes ends where it changes; a decode error mid-stream ends the data.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "Audio/DecoderBackend.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

// Follows fread: the result counts whole items, not bytes, and an item size of 0 gives 0 instead
// of a division by zero.
size_t VorbisReadCb(void* dst, size_t size, size_t count, void* h) {
    return size ? static_cast<ByteCursor*>(h)->Read(dst, size * count) / size : 0;
}

int VorbisSeekCb(void* h, ogg_int64_t offset, int whence) { return static_cast<ByteCursor*>(h)->Seek(offset, whence) < 0 ? -1 : 0; }

long VorbisTellCb(void* h) { return long(static_cast<ByteCursor*>(h)->pos); }

// vf_ keeps a pointer to reader_, and reader_ one to the source in bytes_, so the object must stay
// where it was opened; OpenVorbis creates it on the heap for that.
class VorbisBackend final : public DecoderBackend {
public:
    explicit VorbisBackend(std::unique_ptr<ByteSource> bytes) : bytes_(std::move(bytes)) { reader_.bytes = bytes_.get(); }
    ~VorbisBackend() override {
        if (open_) ov_clear(&vf_);
    }

    bool Open() {
        // No close callback: bytes_ owns the source and frees it after the destructor has run
        // ov_clear.
        const ov_callbacks cb{VorbisReadCb, VorbisSeekCb, nullptr, VorbisTellCb};
        if (ov_open_callbacks(&reader_, &vf_, nullptr, 0, cb) != 0) return false;
        open_ = true;
        const vorbis_info* info = ov_info(&vf_, -1);
        // open_ is already set here, so a refusal still gets its ov_clear from the destructor.
        if (!info || info->channels <= 0 || info->rate <= 0 || info->rate > INT_MAX) return false;
        channels_ = uint32_t(info->channels);
        rate_ = uint32_t(info->rate);
        const ogg_int64_t n = ov_pcm_total(&vf_, -1);
        // A negative total is an error code; length_ then stays kNoLength and the stream can still
        // be read.
        if (n > 0) length_ = uint64_t(n);
        return true;
    }

    AudioFormat Format() const override { return AudioFormat::Vorbis; }
    uint32_t Channels() const override { return channels_; }
    uint32_t Rate() const override { return rate_; }
    uint64_t LengthFrames() const override { return length_; }
    bool Failed() const override { return failed_; }
    bool Rewind() override {
        ended_ = failed_ = false;
        return ov_pcm_seek(&vf_, 0) == 0;
    }
    uint64_t Read(float* out, uint64_t frames) override {
        uint64_t done = 0;
        while (done < frames && !ended_) {
            float** pcm = nullptr;
            int section = 0;
            // May deliver fewer frames than asked, hence the loop. The 4096 bound also keeps the
            // count inside int.
            const long got = ov_read_float(&vf_, &pcm, int(std::min<uint64_t>(frames - done, 4096)), &section);
            if (got == OV_HOLE) continue;  // a gap in the pages: the data goes on after it
            if (got <= 0) {
                ended_ = true;
                // 0 is the regular end of the stream; a negative code is a decode error.
                failed_ = got < 0;
                break;
            }
            const vorbis_info* info = ov_info(&vf_, section);
            // Checked before copying, since out is laid out for channels_ and pcm has just as many
            // planes as the current section has channels. The frames just decoded are dropped.
            if (!info || uint32_t(info->channels) != channels_ || uint32_t(info->rate) != rate_) {
                ended_ = true;
                break;
            }
            float* o = out + done * channels_;
            // Planar to interleaved: in stereo, frame 3 of channel 1 lands in o[7].
            for (long i = 0; i < got; ++i)
                for (uint32_t c = 0; c < channels_; ++c) o[size_t(i) * channels_ + c] = pcm[c][i];
            done += uint64_t(got);
        }
        return done;
    }

private:
    std::unique_ptr<ByteSource> bytes_;
    ByteCursor reader_;
    OggVorbis_File vf_{};
    bool open_ = false;
    uint32_t channels_ = 0, rate_ = 0;
    uint64_t length_ = kNoLength;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<DecoderBackend> OpenVorbis(std::unique_ptr<ByteSource> bytes) {
    auto backend = std::make_unique<VorbisBackend>(std::move(bytes));
    if (!backend->Open()) return nullptr;
    return backend;
}

}  // namespace Oskeldar::Quorvane::Audio
