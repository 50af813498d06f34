#include "Net/Quic/QuicVarint.h"

namespace Oskeldar::Brevanta::Net {

using Core::Error;
using Core::Status;

namespace {

uint64_t Decode(const uint8_t* p, uint32_t length) {
    uint64_t v = p[0] & 0x3f;
    for (uint32_t i = 1; i < length; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

uint32_t QuicVarintLength(uint64_t value) {
    if (value < 64) return 1;
    if (value <= 0x3fff) return 2;
    if (value < (uint64_t(1) << 30)) return 4;
    return 8;
}

Core::Result<uint64_t> ReadQuicVarint(Http::CompactReader& r) {
    if (r.Remaining() == 0) return Core::Fail(Error::Truncated);
    const uint8_t* p = r.data + r.position;
    const uint32_t length = 1u << (p[0] >> 6);
    if (r.Remaining() < length) return Core::Fail(Error::Truncated);
    r.position += length;
    return Decode(p, length);
}

Status WriteQuicVarint(Http::TextWriter& w, uint64_t value) {
    if (value >= kQuicVarintLimit) return Status::Fail(Error::VarintOutOfRange);
    const uint32_t length = QuicVarintLength(value);
    if (w.Free() < length) return Status::Fail(Error::BufferTooSmall);
    uint8_t* out = w.data + w.used;
    for (uint32_t i = 0; i < length; ++i) out[i] = uint8_t(value >> (8 * (length - 1 - i)));
    out[0] |= uint8_t((length == 1 ? 0 : length == 2 ? 1 : length == 4 ? 2 : 3) << 6);
    w.used += length;
    return Status::Ok();
}

Status WriteFrameHeader(Http::TextWriter& w, uint64_t type, uint64_t length) {
    const uint64_t mark = w.used;
    Status s = WriteQuicVarint(w, type);
    if (s) s = WriteQuicVarint(w, length);
    if (!s) w.used = mark;
    return s;
}

bool QuicVarintAccumulator::Take(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
    while (p < end) {
        bytes[count++] = *p++;
        const uint32_t length = 1u << (bytes[0] >> 6);
        if (count == length) {
            value = Decode(bytes, length);
            count = 0;
            return true;
        }
    }
    return false;
}

}  // namespace Oskeldar::Brevanta::Net
