#pragma once
// QPACK field sections (RFC 9204) used without a dynamic table in either direction: the
// connection announces a table capacity of 0, so the encoder writes static references
// and literals only and the decoder refuses every dynamic reference. The integer,
// string, Huffman and field-list primitives are HPACK's.
#include <cstdint>
#include <span>
#include <string_view>

#include "Net/Http2/Hpack.h"

namespace Oskeldar::Brevanta::Http {

inline constexpr uint32_t kQpackStaticCount = 99;

// Row 0..98 of the static table with the facts a decoded field carries (same columns as
// HPACK's rows); any other index gives an empty row.
const HpackStaticRow& QpackStatic(uint32_t index);
// Encoder lookups: the static index of an exact name and value match (rows with a
// value only), or of the lowest row with the name; -1 when there is none.
int QpackFindFull(std::string_view name, std::string_view value);
int QpackFindName(std::string_view name);

class QpackDecoder {
public:
    // tableCapacity is the capacity this side announced (0 here).
    static Core::Result<HpackBlockResult> DecodeSection(std::span<const uint8_t> section, uint32_t tableCapacity,
                                                        DecodedFieldList& list, uint64_t maxListSize);
};

class QpackEncoder {
public:
    static Core::Status EncodeSection(std::span<const EncoderField> fields, TextWriter& out);
};

// What the peer may send on its QPACK streams towards a side that announced a table
// capacity of 0 and inserts nothing. Encoder stream: only Set Dynamic Table Capacity 0
// (the byte 0x20); anything else is QpackEncoderStreamError. Decoder stream: Stream
// Cancellations (01, a 6-bit-prefix stream id, possibly split across deliveries) are
// accepted and ignored, since this side cancels streams; Section Acknowledgment and
// Insert Count Increment can never be valid and are QpackDecoderStreamError.
Core::Status CheckQpackEncoderStream(std::span<const uint8_t> bytes);

struct QpackDecoderStreamReader {
    uint8_t continuation = 0;  // bytes of a stream id read past its prefix
    bool inInteger = false;

    Core::Status Feed(std::span<const uint8_t> bytes);
};

// A string literal whose length has the given prefix and whose Huffman flag is the given
// bit of the first byte at the reader's position.
Core::Result<std::string_view> ReadQpackString(ByteReader& reader, unsigned prefixBits, uint8_t huffmanFlag,
                                               DecodedFieldList& list);

}  // namespace Oskeldar::Brevanta::Http
