#pragma once
// Building blocks of compact field values: the QUIC variable-length integer (RFC 9000
// section 16) and what is built on it (counted strings, zigzag signed values, bit sets,
// date deltas), 4-byte absolute dates, and the small text writers of field serialisers.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/Http/ByteBuffers.h"

namespace Oskeldar::Brevanta::Http {

class SfValueStore;
struct FieldEntry;

inline constexpr uint64_t kVarintMax = (uint64_t(1) << 62) - 1;
// The largest string any field codec stores.
inline constexpr uint64_t kCompactStringMax = 32768;

Core::Status WriteCompactVarint(TextWriter& w, uint64_t value);
Core::Result<uint64_t> ReadCompactVarint(CompactReader& r);

Core::Status WriteCompactString(TextWriter& w, std::string_view bytes, uint64_t maximum);
// The view points into the reader's bytes.
Core::Result<std::string_view> ReadCompactString(CompactReader& r, uint64_t maximum);

Core::Status WriteCompactSigned(TextWriter& w, int64_t value);
Core::Result<int64_t> ReadCompactSigned(CompactReader& r);

Core::Status WriteCompactBits(TextWriter& w, uint64_t bits, uint64_t allowed);
Core::Result<uint64_t> ReadCompactBits(CompactReader& r, uint64_t allowed);

// Unsigned seconds since 1970 in 4 bytes, least significant first.
Core::Status WriteCompactDate(TextWriter& w, int64_t seconds);
Core::Result<int64_t> ReadCompactDate(CompactReader& r);

// (seconds - reference) as a signed value; the reference is the message's Date.
Core::Status WriteCompactDateDelta(TextWriter& w, int64_t reference, int64_t seconds);
Core::Result<int64_t> ReadCompactDateDelta(CompactReader& r, int64_t reference);

Core::Status WriteCompactByte(TextWriter& w, uint8_t value);
Core::Result<uint8_t> ReadCompactByte(CompactReader& r);

Core::Status WriteDecimal(TextWriter& w, int64_t value);
Core::Status WriteUnsignedDecimal(TextWriter& w, uint64_t value);
Core::Status AppendText(TextWriter& w, std::string_view bytes);
// Room for `count` bytes that the caller fills in; BufferTooSmall leaves the writer as it was.
Core::Result<std::span<uint8_t>> ReserveText(TextWriter& w, uint64_t count);

// The text before the next separator (all of the rest without one), trimmed of spaces
// and tabs; the cursor moves past the separator.
std::string_view NextListElement(std::string_view& cursor, char separator);

// A stored generic field value as field-line text: raw text as it is, a bare Date item
// as an HTTP date, other items, lists and dictionaries by the structured serialisers.
Core::Status WriteStoredFieldText(TextWriter& w, const FieldEntry& entry, const SfValueStore& store);

}  // namespace Oskeldar::Brevanta::Http
