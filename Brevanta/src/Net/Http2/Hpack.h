#pragma once
// HPACK header compression (RFC 7541) and the field-section primitives it shares with
// QPACK: prefixed integers, string literals with the static Huffman code, the decoded
// field list with its size accounting, pseudo-header kinds, the lowercase name lookup
// in the field registry, name and value checks, and the content-length and status
// parsers. Nothing here allocates: every table and store is memory handed in by the
// owner (an HTTP/2 connection carves it from its arena).
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/Http/ByteBuffers.h"
#include "Net/Http/FieldRegistry.h"
#include "Net/Http/ContentLength.h"

namespace Oskeldar::Brevanta::Http {

enum PseudoKind : uint8_t {
    kPseudoNone = 0,
    kPseudoAuthority = 1,
    kPseudoMethod = 2,
    kPseudoPath = 3,
    kPseudoScheme = 4,
    kPseudoStatus = 5,
    kPseudoProtocol = 6,
    kPseudoOther = 7,
};

enum FieldEncodeMode : uint8_t {
    kEncodeIncremental = 0,
    kEncodeWithoutIndexing = 1,
    kEncodeNeverIndexed = 2,
};

struct EncoderField {
    std::string_view name;  // lowercase
    std::string_view value;
    FieldEncodeMode mode = kEncodeIncremental;
};

struct DecodedSlice {
    const char* name = nullptr;
    uint32_t nameLength = 0;
    const char* value = nullptr;
    uint32_t valueLength = 0;

    std::string_view Name() const { return {name, nameLength}; }
    std::string_view Value() const { return {value, valueLength}; }
};

// The output of a decoder: parallel arrays plus a store for strings that cannot point
// into the input (Huffman output, copies out of a dynamic table). Refilled from its
// start by every decode.
struct DecodedFieldList {
    DecodedSlice* entries = nullptr;
    FieldId* ids = nullptr;
    uint8_t* kinds = nullptr;
    uint16_t* codes = nullptr;
    uint32_t entryCapacity = 0;
    uint32_t count = 0;
    uint64_t listSize = 0;
    char* store = nullptr;
    uint64_t storeCapacity = 0;
    uint64_t storeUsed = 0;

    void Clear() {
        count = 0;
        listSize = 0;
        storeUsed = 0;
    }
    Core::Status Append(std::string_view name, std::string_view value, FieldId id, uint8_t kind, uint16_t code,
                        uint64_t maxListSize);
};

// Copies bytes into the list's string store; HpackHeaderListTooLarge when it is full.
Core::Result<std::string_view> CopyToStringStore(DecodedFieldList& list, std::string_view bytes);

struct HpackEntry {
    uint32_t nameOffset = 0;
    uint32_t nameLength = 0;
    uint32_t valueLength = 0;
    FieldId id = 0;
    uint8_t kind = 0;
    uint16_t zero = 0;
};

// Entries live in a ring (power-of-two slots) and their bytes in a store that should
// hold twice the maximum size; with a ring of more than maximum / 32 slots a wrapped
// write never overlaps a live entry.
struct HpackDynamicTable {
    uint8_t* bytes = nullptr;
    uint64_t byteCapacity = 0;
    HpackEntry* ring = nullptr;
    uint32_t ringCapacity = 0;
    uint32_t mask = 0;
    uint32_t maximum = 0;
    uint32_t limit = 0;
    uint32_t size = 0;
    uint32_t head = 0;
    uint32_t count = 0;
    uint64_t writeOffset = 0;

    void Init(std::span<uint8_t> byteStore, std::span<HpackEntry> ringStore, uint32_t maximumSize);
    Core::Status Insert(std::string_view name, std::string_view value, FieldId id, uint8_t kind);
    void SetLimit(uint32_t newLimit);
    // k = 1 is the newest entry.
    const HpackEntry& Entry(uint32_t k) const { return ring[(head + count - k) & mask]; }
    std::string_view EntryName(const HpackEntry& e) const {
        return {reinterpret_cast<const char*>(bytes) + e.nameOffset, e.nameLength};
    }
    std::string_view EntryValue(const HpackEntry& e) const {
        return {reinterpret_cast<const char*>(bytes) + e.nameOffset + e.nameLength, e.valueLength};
    }

private:
    void EvictOldest();
};

struct HpackBlockResult {
    uint32_t count = 0;
    uint64_t listSize = 0;
};

class HpackDecoder {
public:
    void Init(std::span<uint8_t> byteStore, std::span<HpackEntry> ringStore, uint32_t maximumSize);
    Core::Result<HpackBlockResult> DecodeBlock(std::span<const uint8_t> block, DecodedFieldList& list,
                                               uint64_t maxListSize);
    void RequireSizeUpdate() { sizeUpdateRequired_ = 1; }
    const HpackDynamicTable& Table() const { return table_; }

private:
    HpackDynamicTable table_;
    uint8_t sizeUpdateRequired_ = 0;
};

struct HpackMatch {
    uint32_t index = 0;
    bool exact = false;
};

class HpackEncoder {
public:
    void Init(std::span<uint8_t> byteStore, std::span<HpackEntry> ringStore, uint32_t cap);
    void SetPeerMaxSize(uint32_t value);
    Core::Status EncodeBlock(std::span<const EncoderField> fields, TextWriter& out);
    Core::Status EncodeField(const EncoderField& field, TextWriter& out);
    HpackMatch FindMatch(std::string_view name, std::string_view value) const;
    const HpackDynamicTable& Table() const { return table_; }
    // Plain literals only; Huffman is chosen per string otherwise (tests of the plain
    // RFC examples switch it off).
    void SetHuffman(bool on) { huffman_ = on; }

private:
    HpackDynamicTable table_;
    uint32_t cap_ = 0;
    uint32_t pending_ = 0;
    uint32_t smallest_ = 0;
    uint8_t updatePending_ = 0;
    bool huffman_ = true;
};

// The 61 rows of RFC 7541 Appendix A with the facts a decoded field carries.
struct HpackStaticRow {
    std::string_view name;
    std::string_view value;
    FieldId id;
    uint8_t kind;
    uint8_t valueKind;
    uint16_t valueCode;
};
inline constexpr uint32_t kHpackStaticCount = 61;
const HpackStaticRow& HpackStatic(uint32_t index);  // 1..61
// Lowest static index whose name carries the id, 0 when none.
uint32_t HpackStaticIndexOfField(FieldId id);

struct HpackEntryView {
    std::string_view name;
    std::string_view value;
    FieldId id = 0;
    uint8_t kind = 0;
    uint16_t code = 0;
    bool copy = false;  // dynamic: later insertions may overwrite the bytes
};
Core::Result<HpackEntryView> HpackEntryByIndex(const HpackDynamicTable& table, uint32_t index);

// Byte reader over a block; position advances only on success.
using ByteReader = CompactReader;

Core::Result<uint32_t> ReadPrefixedInt(ByteReader& reader, unsigned prefixBits);
Core::Status WritePrefixedInt(TextWriter& out, uint8_t pattern, unsigned prefixBits, uint32_t value);
Core::Result<std::string_view> ReadHpackString(ByteReader& reader, DecodedFieldList& list);
// A string literal whose length has the given prefix and whose Huffman flag is the given
// bit of the first byte (HPACK: 7 and 0x80; QPACK names: 3 and 0x08).
Core::Result<std::string_view> ReadFieldString(ByteReader& reader, unsigned prefixBits, uint8_t huffmanFlag,
                                               DecodedFieldList& list);
Core::Status WriteStringLiteral(TextWriter& out, std::string_view text, bool allowHuffman = true);

Core::Result<uint64_t> HuffmanDecode(std::span<const uint8_t> input, std::span<uint8_t> output);
Core::Status HuffmanEncode(std::string_view text, TextWriter& out);
uint64_t HuffmanLength(std::string_view text);

FieldId FieldIdByLowercaseName(std::string_view name);
uint8_t PseudoHeaderKind(std::string_view name);
bool IsLowercaseFieldName(std::string_view name);
bool IsValidFieldValue(std::string_view value);
// A received field value without the spaces and tabs at either end. Servers send them
// although HTTP/2 and HTTP/3 call such a field malformed; HTTP/1.1 trims them too, so a
// response reads the same over every protocol. NUL, CR and LF still refuse the field.
void TrimReceivedValue(DecodedSlice& field);
bool IsConnectionSpecificLine(FieldId id, std::string_view name, std::string_view value);
Core::Result<uint16_t> ParseStatusCode(std::string_view value);

inline constexpr FieldId kFieldAuthorization = 35;
inline constexpr FieldId kFieldContentLength = 66;
inline constexpr FieldId kFieldCookie = 72;
inline constexpr FieldId kFieldProxyAuthorization = 144;
inline constexpr FieldId kFieldTe = 193;

}  // namespace Oskeldar::Brevanta::Http
