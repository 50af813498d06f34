// The record side of the fetch-metadata, policy, cookie, alternative-service and
// entity-tag codecs: which record a field belongs to, the member it fills, and the fields
// whose whole value is one byte or nothing at all.
#include "Net/Http/CodecSupport.h"
#include "Net/Http/FieldCodecs.h"
#include "Net/Http/ShortNames.h"
#include "Net/Http/WordTable.h"
#include "Net/Http/FieldVocabularies.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Result;
using Core::Status;
using namespace CodecDetail;
using namespace ShortNames;

namespace {


bool IsResponse(const MessageTarget& t) { return TargetFields(t) != nullptr && t.response != nullptr; }
bool IsRequest(const MessageTarget& t) { return TargetFields(t) != nullptr && t.request != nullptr; }

// One byte checked against [low, high]; the reader moves only when it is stored.
Result<uint8_t> ReadByteIn(CompactReader& r, uint8_t low, uint8_t high, Error outside) {
    CompactReader probe = r;
    auto b = ReadCompactByte(probe);
    if (!b) return Core::Fail(b.error());
    if (*b < low || *b > high) return Core::Fail(outside);
    r = probe;
    return *b;
}

Status WriteName(Result<sv> name, TextWriter& out) {
    if (!name) return Err(Error::IndexOutOfTable);
    return AppendText(out, *name);
}

Status SerializeTag(const MessageTarget& t, uint32_t index, TextWriter& out) {
    const FieldSet& f = *TargetFields(t);
    if (index == 0 || index > f.stringCount) return Err(Error::IndexOutOfTable);
    auto text = f.StringAt(index);
    if (!text) return Err(Error::IndexOutOfTable);
    return AppendText(out, *text);
}

}  // namespace

// ---- Accept-Language: written only for requests ----

Status AcceptLanguageRowSerialize(const MessageTarget& t, TextWriter& out) {
    if (!IsRequest(t)) return Err(Error::InvalidStructure);
    return AcceptLanguageSerialize(t, out);
}

// ---- presence and flag fields ----

Status AccessControlAllowCredentialsParse(sv value, ParseContext&, TextWriter&) {
    return TrimBlank(value) == "true" ? Status::Ok() : Err(Error::SchemaCannotRepresent);
}
Status AccessControlAllowCredentialsDecode(CompactReader&, MessageTarget& t) {
    if (!IsResponse(t)) return Err(Error::InvalidStructure);
    t.response->allowCredentials = 1;
    return Status::Ok();
}
Status AccessControlAllowCredentialsSerialize(const MessageTarget& t, TextWriter& out) {
    if (!IsResponse(t)) return Err(Error::InvalidStructure);
    return AppendText(out, "true");
}

Status XContentTypeOptionsParse(sv value, ParseContext&, TextWriter&) {
    sv cursor = value;
    const bool nosniff = CompareWords(NextListElement(cursor, ','), "nosniff", true) == 0;
    return nosniff ? Status::Ok() : Err(Error::SchemaCannotRepresent);
}
Status XContentTypeOptionsDecode(CompactReader&, MessageTarget& t) {
    if (!IsResponse(t)) return Err(Error::InvalidStructure);
    t.response->noSniff = 1;
    return Status::Ok();
}
Status XContentTypeOptionsSerialize(const MessageTarget& t, TextWriter& out) {
    if (!IsResponse(t)) return Err(Error::InvalidStructure);
    return AppendText(out, "nosniff");
}

Status UpgradeInsecureRequestsParse(sv value, ParseContext&, TextWriter&) {
    return TrimBlank(value) == "1" ? Status::Ok() : Err(Error::SchemaCannotRepresent);
}
Status UpgradeInsecureRequestsDecode(CompactReader&, MessageTarget& t) {
    return IsRequest(t) ? Status::Ok() : Err(Error::InvalidStructure);
}
Status UpgradeInsecureRequestsSerialize(const MessageTarget& t, TextWriter& out) {
    if (!IsRequest(t)) return Err(Error::InvalidStructure);
    return AppendText(out, "1");
}

Status SecFetchUserDecode(CompactReader&, MessageTarget& t) {
    return IsRequest(t) ? Status::Ok() : Err(Error::InvalidStructure);
}
Status SecFetchUserSerialize(const MessageTarget& t, TextWriter& out) {
    if (!IsRequest(t)) return Err(Error::InvalidStructure);
    return AppendText(out, "?1");
}

// ---- one-byte fields ----

Status CrossOriginOpenerPolicyDecode(CompactReader& r, MessageTarget& t) {
    if (!IsResponse(t)) return Err(Error::InvalidStructure);
    auto b = ReadByteIn(r, 1, kOpenerPolicyCount, Error::IndexOutOfTable);
    if (!b) return Err(b.error());
    t.response->openerPolicy = *b;
    return Status::Ok();
}
Status CrossOriginOpenerPolicySerialize(const MessageTarget& t, TextWriter& out) {
    if (!IsResponse(t)) return Err(Error::InvalidStructure);
    return WriteName(OpenerPolicyName(t.response->openerPolicy), out);
}

Status XFrameOptionsDecode(CompactReader& r, MessageTarget& t) {
    if (!IsResponse(t)) return Err(Error::InvalidStructure);
    auto b = ReadByteIn(r, 1, kFrameOptionCount, Error::IndexOutOfTable);
    if (!b) return Err(b.error());
    t.response->frameOption = *b;
    return Status::Ok();
}
Status XFrameOptionsSerialize(const MessageTarget& t, TextWriter& out) {
    if (!IsResponse(t)) return Err(Error::InvalidStructure);
    return WriteName(FrameOptionName(t.response->frameOption), out);
}

Status ReferrerPolicyDecode(CompactReader& r, MessageTarget& t) {
    if (!IsResponse(t)) return Err(Error::InvalidStructure);
    auto b = ReadByteIn(r, 0, kReferrerPolicyCount - 1, Error::IndexOutOfTable);
    if (!b) return Err(b.error());
    t.response->referrerPolicy = *b;
    return Status::Ok();
}
Status ReferrerPolicySerialize(const MessageTarget& t, TextWriter& out) {
    if (!IsResponse(t)) return Err(Error::InvalidStructure);
    return WriteName(ReferrerPolicyName(t.response->referrerPolicy), out);
}

Status SecFetchDestDecode(CompactReader& r, MessageTarget& t) {
    if (!IsRequest(t)) return Err(Error::InvalidStructure);
    auto b = ReadByteIn(r, 0, kDestinationCount - 1, Error::IndexOutOfTable);
    if (!b) return Err(b.error());
    t.request->destination = *b;
    return Status::Ok();
}
Status SecFetchDestSerialize(const MessageTarget& t, TextWriter& out) {
    if (!IsRequest(t)) return Err(Error::InvalidStructure);
    if (t.request->destination == 0) return AppendText(out, "empty");
    return WriteName(DestinationName(t.request->destination), out);
}

Status SecFetchModeDecode(CompactReader& r, MessageTarget& t) {
    if (!IsRequest(t)) return Err(Error::InvalidStructure);
    auto b = ReadByteIn(r, 0, kFetchModeCount - 1, Error::IndexOutOfTable);
    if (!b) return Err(b.error());
    t.request->fetchMode = *b;
    return Status::Ok();
}
Status SecFetchModeSerialize(const MessageTarget& t, TextWriter& out) {
    if (!IsRequest(t)) return Err(Error::InvalidStructure);
    return WriteName(FetchModeName(t.request->fetchMode), out);
}

Status SecFetchSiteDecode(CompactReader& r, MessageTarget& t) {
    if (!IsRequest(t)) return Err(Error::InvalidStructure);
    auto b = ReadByteIn(r, 0, kFetchSiteCount - 1, Error::IndexOutOfTable);
    if (!b) return Err(b.error());
    t.request->fetchSite = *b;
    return Status::Ok();
}
Status SecFetchSiteSerialize(const MessageTarget& t, TextWriter& out) {
    if (!IsRequest(t)) return Err(Error::InvalidStructure);
    return WriteName(FetchSiteName(t.request->fetchSite), out);
}

Status PriorityDecode(CompactReader& r, MessageTarget& t) {
    if (TargetFields(t) == nullptr) return Err(Error::InvalidStructure);
    auto b = ReadByteIn(r, 0, 15, Error::UnassignedBitSet);
    if (!b) return Err(b.error());
    (t.request != nullptr ? t.request->priority : t.response->priority) = *b;
    return Status::Ok();
}
Status PrioritySerialize(const MessageTarget& t, TextWriter& out) {
    if (TargetFields(t) == nullptr) return Err(Error::InvalidStructure);
    const uint8_t p = t.request != nullptr ? t.request->priority : t.response->priority;
    if (p > 15) return Err(Error::UnassignedBitSet);
    const uint64_t before = out.used;
    Status s = AppendText(out, "u=");
    if (s) s = WriteUnsignedDecimal(out, p & 7);
    if (s && (p & 8)) s = AppendText(out, ", i");
    return KeepWriterOnFailure(out, before, s);
}

// ---- entity tags ----

Status ETagParse(sv value, ParseContext&, TextWriter& out) { return ParseEntityTag(value, out); }
Status ETagDecode(CompactReader& r, MessageTarget& t) {
    if (!IsResponse(t)) return Err(Error::InvalidStructure);
    auto index = DecodeEntityTag(r, t.response->fields);
    if (!index) return Err(index.error());
    t.response->etag = *index;
    return Status::Ok();
}
Status ETagSerialize(const MessageTarget& t, TextWriter& out) {
    if (!IsResponse(t)) return Err(Error::InvalidStructure);
    return SerializeTag(t, t.response->etag, out);
}

Status IfMatchParse(sv value, ParseContext&, TextWriter& out) { return ParseEntityTag(value, out); }
Status IfMatchDecode(CompactReader& r, MessageTarget& t) {
    if (!IsRequest(t)) return Err(Error::InvalidStructure);
    auto index = DecodeEntityTag(r, t.request->fields);
    if (!index) return Err(index.error());
    t.request->ifMatch = *index;
    return Status::Ok();
}
Status IfMatchSerialize(const MessageTarget& t, TextWriter& out) {
    if (!IsRequest(t)) return Err(Error::InvalidStructure);
    return SerializeTag(t, t.request->ifMatch, out);
}

Status IfNoneMatchParse(sv value, ParseContext&, TextWriter& out) { return ParseEntityTag(value, out); }
Status IfNoneMatchDecode(CompactReader& r, MessageTarget& t) {
    if (!IsRequest(t)) return Err(Error::InvalidStructure);
    auto index = DecodeEntityTag(r, t.request->fields);
    if (!index) return Err(index.error());
    t.request->ifNoneMatch = *index;
    return Status::Ok();
}
Status IfNoneMatchSerialize(const MessageTarget& t, TextWriter& out) {
    if (!IsRequest(t)) return Err(Error::InvalidStructure);
    return SerializeTag(t, t.request->ifNoneMatch, out);
}

}  // namespace Oskeldar::Brevanta::Http
