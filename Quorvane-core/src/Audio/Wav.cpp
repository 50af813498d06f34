// Our RIFF/WAVE reader: integer PCM of 8 (unsigned), 16, 24 and 32 bits, IEEE float of 32
// and 64 bits, and WAVE_FORMAT_EXTENSIBLE with the PCM or float sub-format. Chunks may come
// in any order before "data" (odd sizes padded, unknown chunks skipped); a "data" size past
// the file plays what is there, and a size of 0 or 0xFFFFFFFF (a file written as a stream)
// reads to the end with no length. Reads go through a raw buffer sized at open.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Audio/DecoderBackend.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint64_t kRawChunkFrames = 1024;
// The KSDATAFORMAT_SUBTYPE GUIDs' tail after the two-byte format code.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Assembling from bytes gives little-endian values whatever the host's byte order or the pointer's
// alignment.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Plays the sample data that OpenWav has located and checked. The constructor relies on those
// checks: frameBytes_ is a divisor and must not be 0. It is also declared before raw_, whose size
// is computed from it.
class WavBackend final : public DecoderBackend {
public:
    WavBackend(std::unique_ptr<ByteSource> bytes, uint16_t channels, uint32_t rate, uint16_t bits, bool isFloat,
               uint64_t dataOffset, uint64_t dataBytes, bool known)
        : bytes_(std::move(bytes)), channels_(channels), rate_(rate), bits_(bits), float_(isFloat),
          frameBytes_(uint32_t(channels) * bits / 8), dataOffset_(dataOffset), dataBytes_(dataBytes), known_(known),
          raw_(kRawChunkFrames * frameBytes_) {}

    AudioFormat Format() const override { return AudioFormat::Wav; }
    uint32_t Channels() const override { return channels_; }
    uint32_t Rate() const override { return rate_; }
    uint64_t LengthFrames() const override { return known_ ? dataBytes_ / frameBytes_ : kNoLength; }
    bool Rewind() override {
        // Resetting the counter is enough, because Read derives an absolute offset from it for
        // each access.
        frame_ = 0;
        return true;
    }

    uint64_t Read(float* out, uint64_t frames) override {
        uint64_t done = 0;
        while (done < frames) {
            uint64_t want = std::min(frames - done, kRawChunkFrames);
            // Cannot go below zero: frame_ advances by the frames actually read, and those are
            // limited to what remains.
            if (known_) want = std::min(want, dataBytes_ / frameBytes_ - frame_);
            if (want == 0) break;
            const size_t got = bytes_->ReadAt(dataOffset_ + frame_ * frameBytes_, raw_.data(), size_t(want * frameBytes_));
            // Bytes of an incomplete last frame are left out: 10 bytes of 4-byte frames give 2
            // frames.
            const uint64_t whole = got / frameBytes_;
            if (whole == 0) break;
            Convert(raw_.data(), whole * channels_, out + done * channels_);
            frame_ += whole;
            done += whole;
            // A short read ends this call. frame_ stands after the last whole frame, so a later
            // Read goes on from there.
            if (whole < want) break;
        }
        return done;
    }

private:
    void Convert(const uint8_t* p, uint64_t samples, float* out) const {
        switch (bits_) {
        case 8:
            // Unsigned with its middle at 128: 0 becomes -1, 128 becomes 0 and 255 about 0.992.
            for (uint64_t i = 0; i < samples; ++i) out[i] = (float(p[i]) - 128.0f) / 128.0f;
            break;
        case 16:
            for (uint64_t i = 0; i < samples; ++i) out[i] = float(int16_t(U16(p + 2 * i))) * (1.0f / 32768.0f);
            break;
        case 24:
            for (uint64_t i = 0; i < samples; ++i) {
                const uint8_t* s = p + 3 * i;
                // The sample is placed in the top three bytes so that the shift back down extends
                // its sign: FF FF FF becomes 0xFFFFFF00 and then -1.
                const int32_t v = int32_t((uint32_t(s[0]) << 8) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 24)) >> 8;
                out[i] = float(v) * (1.0f / 8388608.0f);
            }
            break;
        case 32:
            if (float_) {
                for (uint64_t i = 0; i < samples; ++i) {
                    // Float samples are copied bit for bit, so values beyond -1..1 pass through
                    // unclamped.
                    const uint32_t u = U32(p + 4 * i);
                    std::memcpy(out + i, &u, 4);
                }
            } else {
                // A double holds every 32-bit integer exactly, so the one rounding is the final
                // conversion to float.
                for (uint64_t i = 0; i < samples; ++i) out[i] = float(double(int32_t(U32(p + 4 * i))) * (1.0 / 2147483648.0));
            }
            break;
        case 64:
            // 64 bits means float here, as OpenWav refuses that width for PCM.
            for (uint64_t i = 0; i < samples; ++i) {
                const uint64_t u = uint64_t(U32(p + 8 * i)) | (uint64_t(U32(p + 8 * i + 4)) << 32);
                double d;
                std::memcpy(&d, &u, 8);
                out[i] = float(d);
            }
            break;
        }
    }

    std::unique_ptr<ByteSource> bytes_;
    uint16_t channels_;
    uint32_t rate_;
    uint16_t bits_;
    bool float_;
    uint32_t frameBytes_;
    uint64_t dataOffset_;
    uint64_t dataBytes_;  // whole frames that are there, when known_
    bool known_;
    uint64_t frame_ = 0;
    std::vector<uint8_t> raw_;
};

}  // namespace

std::unique_ptr<DecoderBackend> OpenWav(std::unique_ptr<ByteSource> bytes) {
    uint8_t head[12];
    if (bytes->ReadAt(0, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return nullptr;
    const uint64_t size = bytes->Size();
    uint64_t at = 12;
    bool haveFormat = false;
    uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t rate = 0;
    // Walks the chunks. The offset has 64 bits, so adding a chunk size near 4 GiB cannot wrap, and
    // the walk ends when less than a chunk header is left.
    while (at + 8 <= size) {
        uint8_t ch[8];
        if (bytes->ReadAt(at, ch, 8) != 8) return nullptr;
        const uint32_t chunkSize = U32(ch + 4);
        const uint64_t body = at + 8;
        if (std::memcmp(ch, "fmt ", 4) == 0) {
            if (chunkSize < 16) return nullptr;
            uint8_t f[40] = {};
            // The first 16 bytes are common to the accepted formats; the extensible fields need
            // all 40. A chunk of 18 bytes is read as 16.
            const size_t want = chunkSize >= 40 ? 40 : 16;
            if (bytes->ReadAt(body, f, want) != want) return nullptr;
            tag = U16(f);
            channels = U16(f + 2);
            rate = U32(f + 4);
            blockAlign = U16(f + 12);
            bits = U16(f + 14);
            if (tag == kTagExtensible) {
                // The sub-format GUID fills bytes 24 to 39: two bytes of format code, then the
                // 14-byte tail. Once the tail matches, the code takes the place of the extensible
                // tag, and the checks under "data" see plain PCM or float.
                if (chunkSize < 40 || std::memcmp(f + 26, kSubFormatTail, sizeof kSubFormatTail) != 0) return nullptr;
                tag = U16(f + 24);
            }
            haveFormat = true;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            // The format must be known by now, because the walk stops at "data".
            if (!haveFormat || channels == 0 || rate == 0) return nullptr;
            const bool isFloat = tag == kTagFloat;
            if (tag == kTagPcm) {
                if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
            } else if (isFloat) {
                if (bits != 32 && bits != 64) return nullptr;
            } else {
                return nullptr;  // compressed formats (ADPCM and the like)
            }
            // Samples have to be packed without padding: 2 channels of 24 bits need 6. As channels
            // and bits are not 0 here, passing this also means blockAlign is not 0 for the modulo
            // below.
            if (uint32_t(blockAlign) != uint32_t(channels) * bits / 8) return nullptr;
            const bool streamed = chunkSize == 0 || chunkSize == 0xFFFFFFFFu;
            // Not negative, since the loop condition guarantees that body lies within size.
            const uint64_t there = size - body;
            uint64_t dataBytes = streamed ? there : std::min<uint64_t>(chunkSize, there);
            // Cut to whole frames: 1001 bytes with 4-byte frames become 1000.
            dataBytes -= dataBytes % blockAlign;
            // For a streamed file the byte count is passed but not used as a limit; Read goes on
            // until the source runs short.
            return std::make_unique<WavBackend>(std::move(bytes), channels, rate, bits, isFloat, body, dataBytes, !streamed);
        }
        // Odd chunks are followed by a pad byte: a body at 20 with size 5 puts the next header at
        // 26.
        at = body + uint64_t(chunkSize) + (chunkSize & 1u);
    }
    return nullptr;  // no "data" chunk
}

}  // namespace Oskeldar::Quorvane::Audio
