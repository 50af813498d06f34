#include "Net/Http/FieldRegistry.h"

#include <array>
#include <span>

#include "Net/Http/CompactValues.h"
#include "Net/Http/FieldCodecs.h"
#include "Net/Http/FieldVocabularies.h"
#include "Net/Http/MessageRecords.h"
#include "Net/Http/WordTable.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;

struct NameRow {
    std::string_view name;
    uint8_t kind;
};

constexpr NameRow kFieldNames[] = {
#include "Net/Http/FieldNames.inc"
};
static_assert(std::size(kFieldNames) == kFieldNameCount);

constexpr bool NamesAscend() {
    for (size_t i = 1; i < std::size(kFieldNames); ++i)
        if (CompareWords(kFieldNames[i - 1].name, kFieldNames[i].name, true) >= 0) return false;
    return true;
}
static_assert(NamesAscend(), "lookup by name needs the table in folded order");

constexpr size_t CountKind(uint8_t k) {
    size_t n = 0;
    for (const auto& r : kFieldNames) n += r.kind == k;
    return n;
}
static_assert(CountKind(0) == 119 && CountKind(1) == 35 && CountKind(2) == 34 && CountKind(3) == 18 &&
              CountKind(4) == 3 && CountKind(5) == 5);

constexpr std::array<std::string_view, 5> kConnectionSpecific = {"connection", "keep-alive", "proxy-connection",
                                                                 "transfer-encoding", "upgrade"};

Status AcceptDecode(CompactReader&, MessageTarget& t) {
    if (t.request == nullptr || t.response != nullptr) return Status::Fail(Error::InvalidStructure);
    return Status::Ok();
}

Status AcceptParse(std::string_view, ParseContext&, TextWriter&) {
    return Status::Fail(Error::SchemaCannotRepresent);
}

Status AcceptSerialize(const MessageTarget& t, TextWriter& out) {
    if (t.request == nullptr || t.response != nullptr) return Status::Fail(Error::InvalidStructure);
    auto text = AcceptForDestination(t.request->destination);
    if (!text) return Status::Fail(text.error());
    return AppendText(out, *text);
}

#define BR_CODEC_ROW(id, Name, sides) \
    FieldCodecRow{id, FieldCodec{Name##Decode, Name##Parse, Name##Serialize}, sides}

// Codec rows of the later field families, in table order. Each family adds its rows here.
constexpr FieldCodecRow kSecondFamily[] = {
    BR_CODEC_ROW(8, AcceptEncoding, kCodecBoth),
    BR_CODEC_ROW(21, AccessControlMaxAge, kCodecBoth),
    BR_CODEC_ROW(25, Age, kCodecBoth),
    BR_CODEC_ROW(37, CacheControl, kCodecBoth),
    BR_CODEC_ROW(64, ContentEncoding, kCodecBoth),
    BR_CODEC_ROW(66, ContentLength, kCodecBoth),
    BR_CODEC_ROW(71, ContentType, kCodecBoth),
    BR_CODEC_ROW(80, Date, kCodecBoth),
    BR_CODEC_ROW(94, Expires, kCodecBoth),
    BR_CODEC_ROW(101, IfModifiedSince, kCodecBoth),
    BR_CODEC_ROW(105, IfUnmodifiedSince, kCodecBoth),
    BR_CODEC_ROW(113, LastModified, kCodecBoth),
    BR_CODEC_ROW(209, Vary, kCodecBoth),
};
constexpr FieldCodecRow kFirstFamily[] = {
    FieldCodecRow{10, FieldCodec{AcceptLanguageDecode, AcceptLanguageParse, AcceptLanguageRowSerialize}, kCodecRequest},
    BR_CODEC_ROW(16, AccessControlAllowCredentials, kCodecResponse),
    BR_CODEC_ROW(28, AltSvc, kCodecResponse),
    BR_CODEC_ROW(75, CrossOriginOpenerPolicy, kCodecResponse),
    BR_CODEC_ROW(92, ETag, kCodecResponse),
    BR_CODEC_ROW(100, IfMatch, kCodecRequest),
    BR_CODEC_ROW(102, IfNoneMatch, kCodecRequest),
    BR_CODEC_ROW(135, PermissionsPolicy, kCodecResponse),
    BR_CODEC_ROW(141, Priority, kCodecBoth),
    BR_CODEC_ROW(152, ReferrerPolicy, kCodecResponse),
    BR_CODEC_ROW(164, SecFetchDest, kCodecRequest),
    BR_CODEC_ROW(165, SecFetchMode, kCodecRequest),
    BR_CODEC_ROW(166, SecFetchSite, kCodecRequest),
    BR_CODEC_ROW(168, SecFetchUser, kCodecRequest),
    BR_CODEC_ROW(181, SetCookie, kCodecResponse),
    BR_CODEC_ROW(188, StrictTransportSecurity, kCodecResponse),
    BR_CODEC_ROW(204, UpgradeInsecureRequests, kCodecRequest),
    BR_CODEC_ROW(215, XContentTypeOptions, kCodecResponse),
    BR_CODEC_ROW(216, XFrameOptions, kCodecResponse),
};
#undef BR_CODEC_ROW

// A row's sides are those the block encoder types it on. Accept-Language decodes on
// both sides but is written only from requests, so a response keeps it generic.
struct CodecTable {
    std::array<const FieldCodec*, 256> slots{};
    std::array<uint8_t, 256> sides{};
    CodecTable() {
        slots[kFieldAccept] = &kAcceptCodec;
        sides[kFieldAccept] = kCodecRequest;
        const std::span<const FieldCodecRow> families[] = {kSecondFamily, kFirstFamily};
        for (const auto& family : families)
            for (const FieldCodecRow& row : family)
                if (row.id != 0 && row.id < slots.size()) {
                    slots[row.id] = &row.codec;
                    sides[row.id] = row.sides;
                }
    }
};

const CodecTable& Codecs() {
    static const CodecTable table;  // built once, by whichever thread asks first
    return table;
}

}  // namespace

const FieldCodec kAcceptCodec = {AcceptDecode, AcceptParse, AcceptSerialize};

Result<FieldId> FieldRegistry::Find(std::string_view name) {
    size_t first = 0, count = std::size(kFieldNames);
    while (count > 0) {
        const size_t half = count / 2;
        const size_t mid = first + half;
        if (CompareWords(kFieldNames[mid].name, name, true) < 0) {
            first = mid + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    if (first == std::size(kFieldNames) || CompareWords(kFieldNames[first].name, name, true) != 0)
        return Fail(Error::NotInTable);
    return FieldId(first + kFirstFieldId);
}

Result<std::string_view> FieldRegistry::Name(FieldId id) {
    if (id < kFirstFieldId || id > kLastFieldId) return Fail(Error::IndexOutOfTable);
    return kFieldNames[id - kFirstFieldId].name;
}

Result<FieldKind> FieldRegistry::Kind(FieldId id) {
    if (id < kFirstFieldId || id > kLastFieldId) return Fail(Error::IndexOutOfTable);
    return FieldKind(kFieldNames[id - kFirstFieldId].kind);
}

Result<const FieldCodec*> FieldRegistry::Codec(FieldId id) {
    const FieldCodec* c = Codecs().slots[id];
    if (c == nullptr || c->decode == nullptr || c->parse == nullptr) return Fail(Error::NotInTable);
    return c;
}

bool FieldRegistry::CodecServes(FieldId id, bool request) {
    return (Codecs().sides[id] & (request ? kCodecRequest : kCodecResponse)) != 0;
}

Result<bool> IsConnectionSpecific(std::string_view name) {
    for (std::string_view n : kConnectionSpecific)
        if (CompareWords(n, name, true) == 0) return true;
    return false;
}

}  // namespace Oskeldar::Brevanta::Http
