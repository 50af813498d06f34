// FLAC through libFLAC's stream decoder, reading our byte source. Each decoded block is
// kept in a buffer sized from the stream header's largest block; a block past that size,
// or one whose channel count differs from the header's, ends the data as an error.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Audio/DecoderBackend.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

// libFLAC pushes whole blocks into WriteCb, while Read is asked for any number of frames; pending_
// bridges the two. Read drains it and, once it is empty, has libFLAC decode one more step. The
// callbacks are static and find their object through the client pointer, so it must not move after
// Open.
class FlacBackend final : public DecoderBackend {
public:
    explicit FlacBackend(std::unique_ptr<ByteSource> bytes) : bytes_(std::move(bytes)), dec_(FLAC__stream_decoder_new()) {}
    // Runs before the members are destroyed, so a callback made while finishing still finds bytes_
    // alive.
    ~FlacBackend() override {
        if (dec_) {
            FLAC__stream_decoder_finish(dec_);
            FLAC__stream_decoder_delete(dec_);
        }
    }

    bool Open() {
        if (!dec_) return false;
        if (FLAC__stream_decoder_init_stream(dec_, ReadCb, SeekCb, TellCb, LengthCb, EofCb, WriteCb, MetadataCb, ErrorCb,
                                             this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        // Reading the metadata runs MetadataCb, which fills the fields tested next; a stream that
        // gave no STREAMINFO block is refused.
        if (!FLAC__stream_decoder_process_until_end_of_metadata(dec_) || !haveInfo_) return false;
        if (channels_ == 0 || rate_ == 0 || maxBlock_ == 0 || bits_ < 4 || bits_ > 32) return false;
        pending_.assign(size_t(maxBlock_) * channels_, 0.0f);
        return true;
    }

    AudioFormat Format() const override { return AudioFormat::Flac; }
    uint32_t Channels() const override { return channels_; }
    uint32_t Rate() const override { return rate_; }
    // STREAMINFO writes an unknown total as 0 samples.
    uint64_t LengthFrames() const override { return total_ ? total_ : kNoLength; }
    bool Failed() const override { return failed_; }

    // pos_ must be back at 0 before the metadata is read again, which leaves the decoder at the
    // first audio frame. Dropping the pending frames keeps the rest of the old block from being
    // played first.
    bool Rewind() override {
        if (!FLAC__stream_decoder_reset(dec_)) return false;
        pos_ = 0;
        pendingFrames_ = pendingAt_ = 0;
        ended_ = failed_ = false;
        return FLAC__stream_decoder_process_until_end_of_metadata(dec_) != 0;
    }

    uint64_t Read(float* out, uint64_t frames) override {
        uint64_t done = 0;
        while (done < frames) {
            // With a block of 4096 frames, four reads of 1024 are served from one decode. This
            // comes before the test of ended_, so a last block is still handed out in full.
            if (pendingAt_ < pendingFrames_) {
                const uint64_t n = std::min<uint64_t>(frames - done, pendingFrames_ - pendingAt_);
                std::memcpy(out + done * channels_, pending_.data() + pendingAt_ * channels_, n * channels_ * sizeof(float));
                pendingAt_ += n;
                done += n;
                continue;
            }
            if (ended_) break;
            // Cleared first because a step may deliver no block; the loop then simply steps again.
            pendingFrames_ = pendingAt_ = 0;
            const bool ok = FLAC__stream_decoder_process_single(dec_);
            const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(dec_);
            if (!ok || state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED) {
                // A plain end of stream leaves failed_ alone; a failed call or an abort, such as
                // WriteCb refusing a block, sets it.
                if (!ok || state == FLAC__STREAM_DECODER_ABORTED) failed_ = true;
                ended_ = true;
            }
        }
        return done;
    }

private:
    static FlacBackend* Self(void* c) { return static_cast<FlacBackend*>(c); }
    static FLAC__StreamDecoderReadStatus ReadCb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* c) {
        FlacBackend* s = Self(c);
        const size_t got = s->bytes_->ReadAt(s->pos_, buffer, *bytes);
        s->pos_ += got;
        *bytes = got;
        return got ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    static FLAC__StreamDecoderSeekStatus SeekCb(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* c) {
        // An offset equal to the size is allowed: it is the end position, where the next read
        // gives nothing.
        if (offset > Self(c)->bytes_->Size()) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        Self(c)->pos_ = offset;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamDecoderTellStatus TellCb(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* c) {
        *offset = Self(c)->pos_;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus LengthCb(const FLAC__StreamDecoder*, FLAC__uint64* length, void* c) {
        *length = Self(c)->bytes_->Size();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool EofCb(const FLAC__StreamDecoder*, void* c) { return Self(c)->pos_ >= Self(c)->bytes_->Size(); }
    static FLAC__StreamDecoderWriteStatus WriteCb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* c) {
        FlacBackend* s = Self(c);
        const uint32_t n = frame->header.blocksize;
        // A depth of 0 in the frame falls back to the stream header's.
        const uint32_t bits = frame->header.bits_per_sample ? frame->header.bits_per_sample : s->bits_;
        // The block size and channel count keep the writes below inside pending_, and the depth
        // keeps the shift in range.
        if (frame->header.channels != s->channels_ || n > s->maxBlock_ || bits < 4 || bits > 32)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        // At 16 bits the scale is 1 / 32768, so -32768 becomes -1.0 and 16384 becomes 0.5.
        const double scale = 1.0 / double(uint64_t{1} << (bits - 1));
        for (uint32_t ch = 0; ch < s->channels_; ++ch) {
            const FLAC__int32* in = buffer[ch];
            // libFLAC gives one array per channel. Starting at ch and stepping by the channel
            // count interleaves them: in stereo, frame 3 of channel 1 lands at index 7.
            float* o = s->pending_.data() + ch;
            for (uint32_t i = 0; i < n; ++i) o[size_t(i) * s->channels_] = float(double(in[i]) * scale);
        }
        s->pendingFrames_ = n;
        s->pendingAt_ = 0;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    // The first header's values stay for the object's life, so the size of pending_ and the counts
    // already given to the Decoder remain true.
    static void MetadataCb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* c) {
        if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        FlacBackend* s = Self(c);
        if (s->haveInfo_) return;  // a rewind reads the header again
        s->haveInfo_ = true;
        s->channels_ = m->data.stream_info.channels;
        s->rate_ = m->data.stream_info.sample_rate;
        s->bits_ = m->data.stream_info.bits_per_sample;
        s->maxBlock_ = m->data.stream_info.max_blocksize;
        s->total_ = m->data.stream_info.total_samples;
    }
    static void ErrorCb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* c) { Self(c)->failed_ = true; }

    std::unique_ptr<ByteSource> bytes_;
    FLAC__StreamDecoder* dec_;
    uint64_t pos_ = 0;
    bool haveInfo_ = false;
    uint32_t channels_ = 0, rate_ = 0, bits_ = 0, maxBlock_ = 0;
    uint64_t total_ = 0;
    std::vector<float> pending_;
    uint64_t pendingFrames_ = 0, pendingAt_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace

// When Open fails, the backend is destroyed here and the byte source with it.
std::unique_ptr<DecoderBackend> OpenFlac(std::unique_ptr<ByteSource> bytes) {
    auto backend = std::make_unique<FlacBackend>(std::move(bytes));
    if (!backend->Open()) return nullptr;
    return backend;
}

}  // namespace Oskeldar::Quorvane::Audio
