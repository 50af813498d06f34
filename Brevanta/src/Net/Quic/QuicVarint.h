#pragma once
// QUIC variable-length integers (RFC 9000 section 16): the top two bits of the first
// byte give the length (1, 2, 4 or 8 bytes, big-endian), values below 2^62.
#include <cstdint>

#include "Core/Status.h"
#include "Net/Http/ByteBuffers.h"

namespace Oskeldar::Brevanta::Net {

constexpr uint64_t kQuicVarintLimit = uint64_t(1) << 62;

// Truncated when bytes are missing; the position moves only on success.
Core::Result<uint64_t> ReadQuicVarint(Http::CompactReader& r);
// The shortest form; VarintOutOfRange for 2^62 or more, BufferTooSmall without room.
Core::Status WriteQuicVarint(Http::TextWriter& w, uint64_t value);
// A frame's type and length varints, both or neither.
Core::Status WriteFrameHeader(Http::TextWriter& w, uint64_t type, uint64_t length);
uint32_t QuicVarintLength(uint64_t value);

// Collects one varint whose bytes may arrive over several deliveries.
struct QuicVarintAccumulator {
    uint8_t bytes[8] = {};
    uint8_t count = 0;

    // Takes bytes from [p, end) until the varint is whole, advancing p; true with the
    // value once it is.
    bool Take(const uint8_t*& p, const uint8_t* end, uint64_t& value);
    void Clear() { count = 0; }
};

}  // namespace Oskeldar::Brevanta::Net
