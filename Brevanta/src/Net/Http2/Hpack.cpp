#include "Net/Http2/Hpack.h"

#include "Host/AsciiText.h"

#include <array>
#include <cstring>

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using Core::Status;

// ---- lowercase name -> FieldId ------------------------------------------------------

struct NameRow {
    std::string_view name;
    uint8_t kind;
};
constexpr NameRow kNames[] = {
#include "Net/Http/FieldNames.inc"
};
static_assert(std::size(kNames) == kFieldNameCount);

constexpr char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

constexpr uint32_t Fnv1a(std::string_view s, bool lower) {
    uint32_t h = 0x811C9DC5u;
    for (char c : s) {
        h ^= uint8_t(lower ? Lower(c) : c);
        h *= 0x01000193u;
    }
    return h;
}

struct NameTable {
    uint8_t slot[512] = {};  // row + 1, 0 empty
};

constexpr NameTable BuildNameTable() {
    NameTable t;
    for (unsigned row = 0; row < kFieldNameCount; ++row) {
        uint32_t s = Fnv1a(kNames[row].name, true) & 511;
        while (t.slot[s] != 0) s = (s + 1) & 511;
        t.slot[s] = uint8_t(row + 1);
    }
    return t;
}
constexpr NameTable kNameTable = BuildNameTable();

constexpr bool EqualsLowered(std::string_view lowercase, std::string_view registered) {
    if (lowercase.size() != registered.size()) return false;
    for (size_t i = 0; i < lowercase.size(); ++i)
        if (lowercase[i] != Lower(registered[i])) return false;
    return true;
}

constexpr FieldId LookupName(std::string_view name) {
    uint32_t s = Fnv1a(name, false) & 511;
    while (kNameTable.slot[s] != 0) {
        const unsigned row = kNameTable.slot[s] - 1u;
        if (EqualsLowered(name, kNames[row].name)) return FieldId(row + kFirstFieldId);
        s = (s + 1) & 511;
    }
    return 0;
}

constexpr uint8_t PseudoOf(std::string_view name) {
    if (name.empty() || name[0] != ':') return kPseudoNone;
    constexpr std::string_view kPseudo[] = {":authority", ":method", ":path", ":scheme", ":status", ":protocol"};
    for (unsigned i = 0; i < 6; ++i)
        if (name == kPseudo[i]) return uint8_t(i + 1);
    return kPseudoOther;
}

// ---- static table (RFC 7541 Appendix A) ------------------------------------------------

struct StaticSeed {
    std::string_view name;
    std::string_view value;
    uint8_t valueKind;
    uint16_t valueCode;
};

// Value kinds: 1 status, 2 method, 3 scheme, 4 path, 5 content-coding set. Method codes
// are the method table numbers of the message records (GET 9, POST 24).
constexpr StaticSeed kStaticSeed[kHpackStaticCount] = {
    {":authority", "", 0, 0},
    {":method", "GET", 2, 9},
    {":method", "POST", 2, 24},
    {":path", "/", 4, 0},
    {":path", "/index.html", 4, 0},
    {":scheme", "http", 3, 1},
    {":scheme", "https", 3, 2},
    {":status", "200", 1, 200},
    {":status", "204", 1, 204},
    {":status", "206", 1, 206},
    {":status", "304", 1, 304},
    {":status", "400", 1, 400},
    {":status", "404", 1, 404},
    {":status", "500", 1, 500},
    {"accept-charset", "", 0, 0},
    {"accept-encoding", "gzip, deflate", 5, 160},
    {"accept-language", "", 0, 0},
    {"accept-ranges", "", 0, 0},
    {"accept", "", 0, 0},
    {"access-control-allow-origin", "", 0, 0},
    {"age", "", 0, 0},
    {"allow", "", 0, 0},
    {"authorization", "", 0, 0},
    {"cache-control", "", 0, 0},
    {"content-disposition", "", 0, 0},
    {"content-encoding", "", 0, 0},
    {"content-language", "", 0, 0},
    {"content-length", "", 0, 0},
    {"content-location", "", 0, 0},
    {"content-range", "", 0, 0},
    {"content-type", "", 0, 0},
    {"cookie", "", 0, 0},
    {"date", "", 0, 0},
    {"etag", "", 0, 0},
    {"expect", "", 0, 0},
    {"expires", "", 0, 0},
    {"from", "", 0, 0},
    {"host", "", 0, 0},
    {"if-match", "", 0, 0},
    {"if-modified-since", "", 0, 0},
    {"if-none-match", "", 0, 0},
    {"if-range", "", 0, 0},
    {"if-unmodified-since", "", 0, 0},
    {"last-modified", "", 0, 0},
    {"link", "", 0, 0},
    {"location", "", 0, 0},
    {"max-forwards", "", 0, 0},
    {"proxy-authenticate", "", 0, 0},
    {"proxy-authorization", "", 0, 0},
    {"range", "", 0, 0},
    {"referer", "", 0, 0},
    {"refresh", "", 0, 0},
    {"retry-after", "", 0, 0},
    {"server", "", 0, 0},
    {"set-cookie", "", 0, 0},
    {"strict-transport-security", "", 0, 0},
    {"transfer-encoding", "", 0, 0},
    {"user-agent", "", 0, 0},
    {"vary", "", 0, 0},
    {"via", "", 0, 0},
    {"www-authenticate", "", 0, 0},
};

struct StaticTables {
    std::array<HpackStaticRow, kHpackStaticCount + 1> rows{};
    std::array<uint8_t, 256> indexOfField{};
};

constexpr StaticTables BuildStatic() {
    StaticTables t;
    for (unsigned i = 0; i < kHpackStaticCount; ++i) {
        const StaticSeed& s = kStaticSeed[i];
        const uint8_t kind = PseudoOf(s.name);
        const FieldId id = kind == kPseudoNone ? LookupName(s.name) : 0;
        t.rows[i + 1] = HpackStaticRow{s.name, s.value, id, kind, s.valueKind, s.valueCode};
        if (id != 0 && t.indexOfField[id] == 0) t.indexOfField[id] = uint8_t(i + 1);
    }
    return t;
}
constexpr StaticTables kStatic = BuildStatic();

static_assert(kStatic.rows[16].id == kFieldAcceptEncoding);
static_assert(kStatic.rows[58].id == kFieldUserAgent);
static_assert(kStatic.rows[15].id == 0, "accept-charset is not registered");

}  // namespace

const HpackStaticRow& HpackStatic(uint32_t index) { return kStatic.rows[index <= kHpackStaticCount ? index : 0]; }
uint32_t HpackStaticIndexOfField(FieldId id) { return kStatic.indexOfField[id]; }

FieldId FieldIdByLowercaseName(std::string_view name) { return LookupName(name); }
uint8_t PseudoHeaderKind(std::string_view name) { return PseudoOf(name); }

// ---- field list ------------------------------------------------------------------------

Status DecodedFieldList::Append(std::string_view name, std::string_view value, FieldId id, uint8_t kind,
                                uint16_t code, uint64_t maxListSize) {
    const uint64_t grown = listSize + name.size() + value.size() + 32;
    if (grown > maxListSize || count >= entryCapacity) return Status::Fail(Error::HpackHeaderListTooLarge);
    entries[count] = DecodedSlice{name.data(), uint32_t(name.size()), value.data(), uint32_t(value.size())};
    ids[count] = id;
    kinds[count] = kind;
    codes[count] = code;
    ++count;
    listSize = grown;
    return Status::Ok();
}

Core::Result<std::string_view> CopyToStringStore(DecodedFieldList& list, std::string_view bytes) {
    if (list.storeCapacity - list.storeUsed < bytes.size()) return Core::Fail(Error::HpackHeaderListTooLarge);
    char* at = list.store + list.storeUsed;
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    list.storeUsed += bytes.size();
    return std::string_view(at, bytes.size());
}

// ---- integers and strings (RFC 7541 sections 5.1 and 5.2) ------------------------------

Core::Result<uint32_t> ReadPrefixedInt(ByteReader& reader, unsigned prefixBits) {
    if (reader.Remaining() == 0) return Core::Fail(Error::HpackInvalidInteger);
    const uint32_t max = (1u << prefixBits) - 1;
    uint64_t pos = reader.position;
    uint64_t value = reader.data[pos++] & max;
    if (value < max) {
        reader.position = pos;
        return uint32_t(value);
    }
    for (unsigned shift = 0; shift <= 28; shift += 7) {
        if (pos >= reader.size) return Core::Fail(Error::HpackInvalidInteger);
        const uint8_t b = reader.data[pos++];
        value += uint64_t(b & 0x7F) << shift;
        if (value > 0xFFFFFFFFull) return Core::Fail(Error::HpackInvalidInteger);
        if ((b & 0x80) == 0) {
            reader.position = pos;
            return uint32_t(value);
        }
    }
    return Core::Fail(Error::HpackInvalidInteger);
}

Status WritePrefixedInt(TextWriter& out, uint8_t pattern, unsigned prefixBits, uint32_t value) {
    const uint32_t max = (1u << prefixBits) - 1;
    uint8_t tmp[6];
    unsigned n = 0;
    if (value < max) {
        tmp[n++] = uint8_t(pattern | value);
    } else {
        tmp[n++] = uint8_t(pattern | max);
        uint32_t rest = value - max;
        while (rest >= 0x80) {
            tmp[n++] = uint8_t(0x80 | (rest & 0x7F));
            rest >>= 7;
        }
        tmp[n++] = uint8_t(rest);
    }
    if (out.Free() < n) return Status::Fail(Error::BufferTooSmall);
    std::memcpy(out.data + out.used, tmp, n);
    out.used += n;
    return Status::Ok();
}

Core::Result<std::string_view> ReadHpackString(ByteReader& reader, DecodedFieldList& list) {
    return ReadFieldString(reader, 7, 0x80, list);
}

Core::Result<std::string_view> ReadFieldString(ByteReader& reader, unsigned prefixBits, uint8_t huffmanFlag,
                                               DecodedFieldList& list) {
    const uint64_t start = reader.position;
    if (reader.Remaining() == 0) return Core::Fail(Error::Truncated);
    const bool huffman = (reader.data[reader.position] & huffmanFlag) != 0;
    auto length = ReadPrefixedInt(reader, prefixBits);
    if (!length) return Core::Fail(length.error());
    if (*length > reader.Remaining()) {
        reader.position = start;
        return Core::Fail(Error::Truncated);
    }
    const uint8_t* bytes = reader.data + reader.position;
    if (!huffman) {
        reader.position += *length;
        return std::string_view(reinterpret_cast<const char*>(bytes), *length);
    }
    const uint64_t room = list.storeCapacity - list.storeUsed;
    const uint64_t span = std::min<uint64_t>(uint64_t(*length) * 8 / 5, room);
    uint8_t* out = reinterpret_cast<uint8_t*>(list.store + list.storeUsed);
    auto decoded = HuffmanDecode({bytes, *length}, {out, size_t(span)});
    if (!decoded) {
        reader.position = start;
        return Core::Fail(decoded.error() == Error::LengthOverBudget ? Error::HpackHeaderListTooLarge
                                                                     : decoded.error());
    }
    list.storeUsed += *decoded;
    reader.position += *length;
    return std::string_view(reinterpret_cast<const char*>(out), *decoded);
}

Status WriteStringLiteral(TextWriter& out, std::string_view text, bool allowHuffman) {
    const uint64_t before = out.used;
    const uint64_t hl = allowHuffman && !text.empty() ? HuffmanLength(text) : ~uint64_t(0);
    if (hl <= text.size()) {
        Status s = WritePrefixedInt(out, 0x80, 7, uint32_t(hl));
        if (s) s = HuffmanEncode(text, out);
        if (!s) out.used = before;
        return s;
    }
    Status s = WritePrefixedInt(out, 0x00, 7, uint32_t(text.size()));
    if (s && out.Free() < text.size()) s = Status::Fail(Error::BufferTooSmall);
    if (!s) {
        out.used = before;
        return s;
    }
    if (!text.empty()) std::memcpy(out.data + out.used, text.data(), text.size());
    out.used += text.size();
    return Status::Ok();
}

// ---- dynamic table ---------------------------------------------------------------------

void HpackDynamicTable::Init(std::span<uint8_t> byteStore, std::span<HpackEntry> ringStore, uint32_t maximumSize) {
    bytes = byteStore.data();
    byteCapacity = byteStore.size();
    uint32_t cap = 1;
    while (uint64_t(cap) * 2 <= ringStore.size()) cap *= 2;
    ring = ringStore.data();
    ringCapacity = ringStore.empty() ? 0 : cap;
    mask = ringCapacity ? ringCapacity - 1 : 0;
    maximum = maximumSize;
    limit = maximumSize;
    size = 0;
    head = 0;
    count = 0;
    writeOffset = 0;
}

void HpackDynamicTable::EvictOldest() {
    const HpackEntry& e = ring[head];
    size -= e.nameLength + e.valueLength + 32;
    head = (head + 1) & mask;
    if (--count == 0) writeOffset = 0;
}

Status HpackDynamicTable::Insert(std::string_view name, std::string_view value, FieldId id, uint8_t kind) {
    const uint64_t length = name.size() + value.size();
    while (count > 0 && uint64_t(limit) < uint64_t(size) + length + 32) EvictOldest();
    if (length + 32 > limit) return Status::Ok();  // too large: the table stays empty
    if (count >= ringCapacity) return Status::Fail(Error::ArenaFull);
    if (byteCapacity - writeOffset < length) writeOffset = 0;
    if (byteCapacity < length) return Status::Fail(Error::ArenaFull);
    // A name or value may point into this very table (an indexed name being re-inserted);
    // memmove keeps such overlaps safe.
    uint8_t* at = bytes + writeOffset;
    if (!name.empty()) std::memmove(at, name.data(), name.size());
    if (!value.empty()) std::memmove(at + name.size(), value.data(), value.size());
    ring[(head + count) & mask] =
        HpackEntry{uint32_t(writeOffset), uint32_t(name.size()), uint32_t(value.size()), id, kind, 0};
    writeOffset += length;
    size += uint32_t(length + 32);
    ++count;
    return Status::Ok();
}

void HpackDynamicTable::SetLimit(uint32_t newLimit) {
    limit = newLimit < maximum ? newLimit : maximum;
    while (count > 0 && size > limit) EvictOldest();
}

Core::Result<HpackEntryView> HpackEntryByIndex(const HpackDynamicTable& table, uint32_t index) {
    if (index == 0) return Core::Fail(Error::HpackInvalidIndex);
    if (index <= kHpackStaticCount) {
        const HpackStaticRow& r = kStatic.rows[index];
        return HpackEntryView{r.name, r.value, r.id, r.kind, r.valueCode, false};
    }
    const uint64_t k = uint64_t(index) - kHpackStaticCount;
    if (k > table.count) return Core::Fail(Error::HpackInvalidIndex);
    const HpackEntry& e = table.Entry(uint32_t(k));
    return HpackEntryView{table.EntryName(e), table.EntryValue(e), e.id, e.kind, 0, true};
}

// ---- decoder ---------------------------------------------------------------------------

void HpackDecoder::Init(std::span<uint8_t> byteStore, std::span<HpackEntry> ringStore, uint32_t maximumSize) {
    table_.Init(byteStore, ringStore, maximumSize);
    sizeUpdateRequired_ = 0;
}

Core::Result<HpackBlockResult> HpackDecoder::DecodeBlock(std::span<const uint8_t> block, DecodedFieldList& list,
                                                         uint64_t maxListSize) {
    list.Clear();
    ByteReader reader{block.data(), block.size(), 0};
    if (sizeUpdateRequired_ && (block.empty() || (block[0] & 0xE0) != 0x20))
        return Core::Fail(Error::HpackInvalidTableSize);
    bool fieldSeen = false;
    while (reader.Remaining() > 0) {
        const uint8_t first = reader.data[reader.position];
        if (first & 0x80) {
            auto index = ReadPrefixedInt(reader, 7);
            if (!index) return Core::Fail(index.error());
            auto entry = HpackEntryByIndex(table_, *index);
            if (!entry) return Core::Fail(entry.error());
            std::string_view name = entry->name, value = entry->value;
            if (entry->copy) {
                auto n = CopyToStringStore(list, name);
                if (!n) return Core::Fail(n.error());
                auto v = CopyToStringStore(list, value);
                if (!v) return Core::Fail(v.error());
                name = *n;
                value = *v;
            }
            Status s = list.Append(name, value, entry->id, entry->kind, entry->code, maxListSize);
            if (!s) return Core::Fail(s.code);
            fieldSeen = true;
            continue;
        }
        if ((first & 0xE0) == 0x20) {
            auto newSize = ReadPrefixedInt(reader, 5);
            if (!newSize) return Core::Fail(newSize.error());
            if (fieldSeen || *newSize > table_.maximum) return Core::Fail(Error::HpackInvalidTableSize);
            table_.SetLimit(*newSize);
            sizeUpdateRequired_ = 0;
            continue;
        }
        const bool incremental = (first & 0xC0) == 0x40;
        auto index = ReadPrefixedInt(reader, incremental ? 6 : 4);
        if (!index) return Core::Fail(index.error());
        std::string_view name;
        FieldId id = 0;
        uint8_t kind = 0;
        if (*index == 0) {
            auto n = ReadHpackString(reader, list);
            if (!n) return Core::Fail(n.error());
            name = *n;
            kind = PseudoOf(name);
            id = kind == kPseudoNone ? LookupName(name) : 0;
        } else {
            auto entry = HpackEntryByIndex(table_, *index);
            if (!entry) return Core::Fail(entry.error());
            name = entry->name;
            id = entry->id;
            kind = entry->kind;
            if (entry->copy) {
                auto n = CopyToStringStore(list, name);
                if (!n) return Core::Fail(n.error());
                name = *n;
            }
        }
        if (reader.Remaining() == 0) return Core::Fail(Error::Truncated);
        auto value = ReadHpackString(reader, list);
        if (!value) return Core::Fail(value.error());
        Status s = list.Append(name, *value, id, kind, 0, maxListSize);
        if (!s) return Core::Fail(s.code);
        fieldSeen = true;
        if (incremental) {
            s = table_.Insert(name, *value, id, kind);
            if (!s) return Core::Fail(s.code);
        }
    }
    return HpackBlockResult{list.count, list.listSize};
}

// ---- encoder ---------------------------------------------------------------------------

void HpackEncoder::Init(std::span<uint8_t> byteStore, std::span<HpackEntry> ringStore, uint32_t cap) {
    const uint32_t initial = cap < 4096 ? cap : 4096;
    table_.Init(byteStore, ringStore, cap);
    table_.SetLimit(initial);
    cap_ = cap;
    pending_ = initial;
    smallest_ = initial;
    updatePending_ = 0;
}

void HpackEncoder::SetPeerMaxSize(uint32_t value) {
    const uint32_t next = value < cap_ ? value : cap_;
    const bool was = updatePending_ != 0;
    pending_ = next;
    if (next < smallest_) smallest_ = next;
    if (was || next != table_.limit) updatePending_ = 1;
}

Status HpackEncoder::EncodeBlock(std::span<const EncoderField> fields, TextWriter& out) {
    if (updatePending_) {
        if (smallest_ < pending_) {
            Status s = WritePrefixedInt(out, 0x20, 5, smallest_);
            if (!s) return s;
            table_.SetLimit(smallest_);
        }
        Status s = WritePrefixedInt(out, 0x20, 5, pending_);
        if (!s) return s;
        table_.SetLimit(pending_);
        smallest_ = pending_;
        updatePending_ = 0;
    }
    for (const EncoderField& f : fields) {
        Status s = EncodeField(f, out);
        if (!s) return s;
    }
    return Status::Ok();
}

HpackMatch HpackEncoder::FindMatch(std::string_view name, std::string_view value) const {
    uint32_t staticName = 0;
    const FieldId id = LookupName(name);
    if (id != 0) {
        const uint32_t index = kStatic.indexOfField[id];
        if (index != 0) {
            if (kStatic.rows[index].value == value) return {index, true};
            staticName = index;
        }
    } else {
        for (uint32_t i = 1; i <= kHpackStaticCount; ++i) {
            const HpackStaticRow& r = kStatic.rows[i];
            if (r.name != name) continue;
            if (r.value == value) return {i, true};
            if (staticName == 0) staticName = i;
        }
    }
    uint32_t dynamicName = 0;
    for (uint32_t k = 1; k <= table_.count; ++k) {
        const HpackEntry& e = table_.Entry(k);
        if (table_.EntryName(e) != name) continue;
        if (table_.EntryValue(e) == value) return {kHpackStaticCount + k, true};
        if (dynamicName == 0) dynamicName = kHpackStaticCount + k;
    }
    return {staticName != 0 ? staticName : dynamicName, false};
}

Status HpackEncoder::EncodeField(const EncoderField& field, TextWriter& out) {
    const uint64_t before = out.used;
    const HpackMatch m = FindMatch(field.name, field.value);
    if (m.exact) return WritePrefixedInt(out, 0x80, 7, m.index);
    uint8_t pattern = 0x40;
    unsigned prefix = 6;
    if (field.mode == kEncodeWithoutIndexing) {
        pattern = 0x00;
        prefix = 4;
    } else if (field.mode == kEncodeNeverIndexed) {
        pattern = 0x10;
        prefix = 4;
    }
    Status s = WritePrefixedInt(out, pattern, prefix, m.index);
    if (s && m.index == 0) s = WriteStringLiteral(out, field.name, huffman_);
    if (s) s = WriteStringLiteral(out, field.value, huffman_);
    if (!s) {
        out.used = before;
        return s;
    }
    if (field.mode == kEncodeIncremental) {
        const uint8_t kind = PseudoOf(field.name);
        s = table_.Insert(field.name, field.value, kind == kPseudoNone ? LookupName(field.name) : 0, kind);
    }
    return s;
}

// ---- checks and parsers ----------------------------------------------------------------

bool IsLowercaseFieldName(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) continue;
        if (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr) continue;
        return false;
    }
    return true;
}

bool IsValidFieldValue(std::string_view value) {
    for (char c : value)
        if (c == '\0' || c == '\n' || c == '\r') return false;
    if (value.empty()) return true;
    auto ws = [](char c) { return c == ' ' || c == '\t'; };
    return !ws(value.front()) && !ws(value.back());
}

void TrimReceivedValue(DecodedSlice& field) {
    const std::string_view v = Quorvane::TrimSpaceTab(field.Value());
    field.value = v.data();
    field.valueLength = uint32_t(v.size());
}

bool IsConnectionSpecificLine(FieldId id, std::string_view name, std::string_view value) {
    if (id == kFieldConnection || id == kFieldKeepAlive || id == kFieldTransferEncoding || id == kFieldUpgrade)
        return true;
    if (id == kFieldTe) return value != "trailers";
    return id == 0 && name == "proxy-connection";
}

Core::Result<uint16_t> ParseStatusCode(std::string_view value) {
    if (value.size() != 3) return Core::Fail(Error::InvalidStatusCode);
    uint16_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return Core::Fail(Error::InvalidStatusCode);
        n = uint16_t(n * 10 + (c - '0'));
    }
    if (n < 100) return Core::Fail(Error::InvalidStatusCode);
    return n;
}

}  // namespace Oskeldar::Brevanta::Http
