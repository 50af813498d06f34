#include "Net/Http3/Qpack.h"

#include <algorithm>
#include <array>

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using Core::Status;

struct StaticSeed {
    std::string_view name;
    std::string_view value;
    uint8_t valueKind;
    uint16_t valueCode;
};

// The static table of RFC 9204 Appendix A, in its order (index 0 first). Value kinds:
// 1 status, 2 method, 3 scheme, 4 path, 5 content-coding set; method codes are the
// method table numbers of the message records.
constexpr StaticSeed kSeed[kQpackStaticCount] = {
    {":authority", "", 0, 0},
    {":path", "/", 4, 0},
    {"age", "0", 0, 0},
    {"content-disposition", "", 0, 0},
    {"content-length", "0", 0, 0},
    {"cookie", "", 0, 0},
    {"date", "", 0, 0},
    {"etag", "", 0, 0},
    {"if-modified-since", "", 0, 0},
    {"if-none-match", "", 0, 0},
    {"last-modified", "", 0, 0},
    {"link", "", 0, 0},
    {"location", "", 0, 0},
    {"referer", "", 0, 0},
    {"set-cookie", "", 0, 0},
    {":method", "CONNECT", 2, 6},
    {":method", "DELETE", 2, 8},
    {":method", "GET", 2, 9},
    {":method", "HEAD", 2, 10},
    {":method", "OPTIONS", 2, 21},
    {":method", "POST", 2, 24},
    {":method", "PUT", 2, 28},
    {":scheme", "http", 3, 1},
    {":scheme", "https", 3, 2},
    {":status", "103", 1, 103},
    {":status", "200", 1, 200},
    {":status", "304", 1, 304},
    {":status", "404", 1, 404},
    {":status", "503", 1, 503},
    {"accept", "*/*", 0, 0},
    {"accept", "application/dns-message", 0, 0},
    {"accept-encoding", "gzip, deflate, br", 5, 162},
    {"accept-ranges", "bytes", 0, 0},
    {"access-control-allow-headers", "cache-control", 0, 0},
    {"access-control-allow-headers", "content-type", 0, 0},
    {"access-control-allow-origin", "*", 0, 0},
    {"cache-control", "max-age=0", 0, 0},
    {"cache-control", "max-age=2592000", 0, 0},
    {"cache-control", "max-age=604800", 0, 0},
    {"cache-control", "no-cache", 0, 0},
    {"cache-control", "no-store", 0, 0},
    {"cache-control", "public, max-age=31536000", 0, 0},
    {"content-encoding", "br", 0, 0},
    {"content-encoding", "gzip", 0, 0},
    {"content-type", "application/dns-message", 0, 0},
    {"content-type", "application/javascript", 0, 0},
    {"content-type", "application/json", 0, 0},
    {"content-type", "application/x-www-form-urlencoded", 0, 0},
    {"content-type", "image/gif", 0, 0},
    {"content-type", "image/jpeg", 0, 0},
    {"content-type", "image/png", 0, 0},
    {"content-type", "text/css", 0, 0},
    {"content-type", "text/html; charset=utf-8", 0, 0},
    {"content-type", "text/plain", 0, 0},
    {"content-type", "text/plain;charset=utf-8", 0, 0},
    {"range", "bytes=0-", 0, 0},
    {"strict-transport-security", "max-age=31536000", 0, 0},
    {"strict-transport-security", "max-age=31536000; includesubdomains", 0, 0},
    {"strict-transport-security", "max-age=31536000; includesubdomains; preload", 0, 0},
    {"vary", "accept-encoding", 0, 0},
    {"vary", "origin", 0, 0},
    {"x-content-type-options", "nosniff", 0, 0},
    {"x-xss-protection", "1; mode=block", 0, 0},
    {":status", "100", 1, 100},
    {":status", "204", 1, 204},
    {":status", "206", 1, 206},
    {":status", "302", 1, 302},
    {":status", "400", 1, 400},
    {":status", "403", 1, 403},
    {":status", "421", 1, 421},
    {":status", "425", 1, 425},
    {":status", "500", 1, 500},
    {"accept-language", "", 0, 0},
    {"access-control-allow-credentials", "FALSE", 0, 0},
    {"access-control-allow-credentials", "TRUE", 0, 0},
    {"access-control-allow-headers", "*", 0, 0},
    {"access-control-allow-methods", "get", 0, 0},
    {"access-control-allow-methods", "get, post, options", 0, 0},
    {"access-control-allow-methods", "options", 0, 0},
    {"access-control-expose-headers", "content-length", 0, 0},
    {"access-control-request-headers", "content-type", 0, 0},
    {"access-control-request-method", "get", 0, 0},
    {"access-control-request-method", "post", 0, 0},
    {"alt-svc", "clear", 0, 0},
    {"authorization", "", 0, 0},
    {"content-security-policy", "script-src 'none'; object-src 'none'; base-uri 'none'", 0, 0},
    {"early-data", "1", 0, 0},
    {"expect-ct", "", 0, 0},
    {"forwarded", "", 0, 0},
    {"if-range", "", 0, 0},
    {"origin", "", 0, 0},
    {"purpose", "prefetch", 0, 0},
    {"server", "", 0, 0},
    {"timing-allow-origin", "*", 0, 0},
    {"upgrade-insecure-requests", "1", 0, 0},
    {"user-agent", "", 0, 0},
    {"x-forwarded-for", "", 0, 0},
    {"x-frame-options", "deny", 0, 0},
    {"x-frame-options", "sameorigin", 0, 0},
};

constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 0x01000193u;

constexpr uint32_t Fnv(uint32_t h, std::string_view bytes) {
    for (char c : bytes) h = (h ^ uint8_t(c)) * kFnvPrime;
    return h;
}
constexpr uint32_t FullHash(std::string_view name, std::string_view value) {
    return Fnv((Fnv(kFnvBasis, name) ^ 0x01u) * kFnvPrime, value);
}

// Open-addressed, 256 slots, probing onward by one; 0xFF marks an empty slot.
struct Lookup {
    std::array<uint8_t, 256> full{};
    std::array<uint8_t, 256> name{};
    unsigned fullCount = 0;
    unsigned nameCount = 0;
};

constexpr Lookup BuildLookup() {
    Lookup t;
    for (auto& s : t.full) s = 0xFF;
    for (auto& s : t.name) s = 0xFF;
    for (unsigned i = 0; i < kQpackStaticCount; ++i) {
        const StaticSeed& row = kSeed[i];
        if (!row.value.empty()) {
            uint32_t s = FullHash(row.name, row.value) & 255;
            while (t.full[s] != 0xFF) s = (s + 1) & 255;
            t.full[s] = uint8_t(i);
            ++t.fullCount;
        }
        uint32_t s = Fnv(kFnvBasis, row.name) & 255;
        bool seen = false;
        while (t.name[s] != 0xFF) {
            if (kSeed[t.name[s]].name == row.name) {
                seen = true;
                break;
            }
            s = (s + 1) & 255;
        }
        if (!seen) {
            t.name[s] = uint8_t(i);
            ++t.nameCount;
        }
    }
    return t;
}
constexpr Lookup kLookup = BuildLookup();
static_assert(kLookup.fullCount == 78);
static_assert(kLookup.nameCount == 52);

struct Rows {
    std::array<HpackStaticRow, kQpackStaticCount + 1> rows{};  // the last one stays empty
};

const Rows& StaticRows() {
    static const Rows rows = [] {
        Rows r;
        for (unsigned i = 0; i < kQpackStaticCount; ++i) {
            const StaticSeed& s = kSeed[i];
            const uint8_t kind = PseudoHeaderKind(s.name);
            const FieldId id = kind == kPseudoNone ? FieldIdByLowercaseName(s.name) : 0;
            r.rows[i] = HpackStaticRow{s.name, s.value, id, kind, s.valueKind, s.valueCode};
        }
        return r;
    }();
    return rows;
}

Core::Result<uint32_t> ReadIndex(ByteReader& reader, unsigned prefixBits) {
    auto v = ReadPrefixedInt(reader, prefixBits);
    if (!v) return Core::Fail(Error::QpackDecompressionFailed);
    return *v;
}

}  // namespace

const HpackStaticRow& QpackStatic(uint32_t index) {
    return StaticRows().rows[index < kQpackStaticCount ? index : kQpackStaticCount];
}

int QpackFindFull(std::string_view name, std::string_view value) {
    uint32_t s = FullHash(name, value) & 255;
    while (kLookup.full[s] != 0xFF) {
        const StaticSeed& row = kSeed[kLookup.full[s]];
        if (row.name == name && row.value == value) return kLookup.full[s];
        s = (s + 1) & 255;
    }
    return -1;
}

int QpackFindName(std::string_view name) {
    uint32_t s = Fnv(kFnvBasis, name) & 255;
    while (kLookup.name[s] != 0xFF) {
        if (kSeed[kLookup.name[s]].name == name) return kLookup.name[s];
        s = (s + 1) & 255;
    }
    return -1;
}

Core::Result<std::string_view> ReadQpackString(ByteReader& reader, unsigned prefixBits, uint8_t huffmanFlag,
                                               DecodedFieldList& list) {
    return ReadFieldString(reader, prefixBits, huffmanFlag, list);
}

Status CheckQpackEncoderStream(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes)
        if (b != 0x20) return Status::Fail(Error::QpackEncoderStreamError);
    return Status::Ok();
}

Status QpackDecoderStreamReader::Feed(std::span<const uint8_t> bytes) {
    // A stream id is below 2^62: 6 prefix bits and at most eight 7-bit groups.
    constexpr uint8_t kMaxContinuation = 8;
    for (uint8_t b : bytes) {
        if (inInteger) {
            if (++continuation > kMaxContinuation) return Status::Fail(Error::QpackDecoderStreamError);
            if ((b & 0x80) == 0) inInteger = false;
            continue;
        }
        if ((b & 0xC0) != 0x40) return Status::Fail(Error::QpackDecoderStreamError);
        if ((b & 0x3F) == 0x3F) {
            inInteger = true;
            continuation = 0;
        }
    }
    return Status::Ok();
}

Core::Result<HpackBlockResult> QpackDecoder::DecodeSection(std::span<const uint8_t> section, uint32_t tableCapacity,
                                                           DecodedFieldList& list, uint64_t maxListSize) {
    list.Clear();
    ByteReader reader{section.data(), section.size(), 0};
    auto required = ReadIndex(reader, 8);
    if (!required) return Core::Fail(required.error());
    if (reader.Remaining() == 0) return Core::Fail(Error::QpackDecompressionFailed);
    const bool negative = (reader.data[reader.position] & 0x80) != 0;
    auto delta = ReadIndex(reader, 7);
    if (!delta) return Core::Fail(delta.error());
    // Nothing is ever inserted on our side, so any reference to inserted entries is bad.
    if (*required != 0) return Core::Fail(Error::QpackDecompressionFailed);
    if (tableCapacity == 0 && (negative || *delta != 0)) return Core::Fail(Error::QpackDecompressionFailed);

    const HpackStaticRow* rows = StaticRows().rows.data();
    while (reader.Remaining() > 0) {
        const uint8_t first = reader.data[reader.position];
        if (first & 0x80) {
            auto index = ReadIndex(reader, 6);
            if (!index) return Core::Fail(index.error());
            if ((first & 0x40) == 0 || *index >= kQpackStaticCount) return Core::Fail(Error::QpackInvalidIndex);
            const HpackStaticRow& row = rows[*index];
            Status s = list.Append(row.name, row.value, row.id, row.kind, row.valueCode, maxListSize);
            if (!s) return Core::Fail(s.code);
            continue;
        }
        std::string_view name;
        FieldId id = 0;
        uint8_t kind = 0;
        if ((first & 0xC0) == 0x40) {
            auto index = ReadIndex(reader, 4);
            if (!index) return Core::Fail(index.error());
            if ((first & 0x10) == 0 || *index >= kQpackStaticCount) return Core::Fail(Error::QpackInvalidIndex);
            const HpackStaticRow& row = rows[*index];
            name = row.name;
            id = row.id;
            kind = row.kind;
        } else if ((first & 0xE0) == 0x20) {
            auto n = ReadQpackString(reader, 3, 0x08, list);
            if (!n) return Core::Fail(n.error());
            name = *n;
            kind = PseudoHeaderKind(name);
            id = kind == kPseudoNone ? FieldIdByLowercaseName(name) : 0;
        } else {
            return Core::Fail(Error::QpackInvalidIndex);  // post-base forms
        }
        if (reader.Remaining() == 0) return Core::Fail(Error::Truncated);
        auto value = ReadQpackString(reader, 7, 0x80, list);
        if (!value) return Core::Fail(value.error());
        Status s = list.Append(name, *value, id, kind, 0, maxListSize);
        if (!s) return Core::Fail(s.code);
    }
    return HpackBlockResult{list.count, list.listSize};
}

Status QpackEncoder::EncodeSection(std::span<const EncoderField> fields, TextWriter& out) {
    const uint64_t start = out.used;
    auto fail = [&](Status s) {
        out.used = start;
        return s;
    };
    if (out.Free() < 2) return Status::Fail(Error::BufferTooSmall);
    out.data[out.used++] = 0x00;
    out.data[out.used++] = 0x00;
    for (const EncoderField& f : fields) {
        const bool never = f.mode == kEncodeNeverIndexed;
        if (!f.value.empty() && !never) {
            const int full = QpackFindFull(f.name, f.value);
            if (full >= 0) {
                Status s = WritePrefixedInt(out, 0xC0, 6, uint32_t(full));
                if (!s) return fail(s);
                continue;
            }
        }
        const int named = QpackFindName(f.name);
        Status s;
        if (named >= 0) {
            s = WritePrefixedInt(out, never ? 0x70 : 0x50, 4, uint32_t(named));
        } else {
            const uint8_t pattern = never ? 0x30 : 0x20;
            const uint64_t hl = f.name.empty() ? ~uint64_t(0) : HuffmanLength(f.name);
            if (hl < f.name.size()) {
                s = WritePrefixedInt(out, pattern | 0x08, 3, uint32_t(hl));
                if (s) s = HuffmanEncode(f.name, out);
            } else {
                s = WritePrefixedInt(out, pattern, 3, uint32_t(f.name.size()));
                if (s) {
                    if (out.Free() < f.name.size()) {
                        s = Status::Fail(Error::BufferTooSmall);
                    } else {
                        std::copy(f.name.begin(), f.name.end(), out.data + out.used);
                        out.used += f.name.size();
                    }
                }
            }
        }
        if (s) s = WriteStringLiteral(out, f.value);
        if (!s) return fail(s);
    }
    return Status::Ok();
}

}  // namespace Oskeldar::Brevanta::Http
