// Date, Expires, Last-Modified, If-Modified-Since and If-Unmodified-Since (RFC 9110
// sections 6.6.1, 8.8.2, 13.1.3, 13.1.4; RFC 9111 section 5.3).
#include "Net/Http/CodecSupport.h"
#include "Net/Http/FieldCodecs.h"
#include "Net/Http/HttpDate.h"
#include "Net/Http/ShortNames.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Status;
using namespace CodecDetail;
using namespace ShortNames;

namespace {

constexpr FieldId kFieldExpires = 94, kFieldIfModifiedSince = 101, kFieldIfUnmodifiedSince = 105,
                  kFieldLastModified = 113;
// A delta must land in years 0000..9999.
constexpr int64_t kDeltaDateMin = -62167219200, kDeltaDateMax = 253402300799;


// A two-digit year is placed against the message's Date when there is one.
Core::Result<int64_t> ParseValue(sv value, const ParseContext& c) {
    return ParseHttpDate(TrimBlank(value), c.hasDate ? c.date : WallClockSeconds());
}

Status ParseAbsolute(sv value, ParseContext& c, TextWriter& out, bool setsContext) {
    auto d = ParseValue(value, c);
    if (!d) return Err(d.error());
    Status s = WriteCompactDate(out, *d);
    if (s && setsContext) {
        c.hasDate = 1;
        c.date = *d;
    }
    return s;
}

Status ParseDelta(sv value, ParseContext& c, TextWriter& out, bool expires) {
    if (!c.hasDate) return Err(Error::TimeDeltaBeforeDate);
    auto d = ParseValue(value, c);
    int64_t at;
    if (d) {
        at = *d;
    } else if (expires) {
        if (__builtin_sub_overflow(c.date, 1, &at)) return Err(Error::TimeOutOfRange);  // an invalid Expires means already expired
    } else {
        return Err(d.error());
    }
    return WriteCompactDateDelta(out, c.date, at);
}

Status DecodeAbsolute(CompactReader& r, MessageTarget& t, FieldId id) {
    DecodeScope scope(r, t);
    FieldSet* f = TargetFields(t);
    if (f == nullptr) return Err(Error::InvalidStructure);
    auto d = ReadCompactDate(r);
    if (!d) return Err(d.error());
    if (id == kFieldDate) {
        t.hasDate = 1;
        t.date = *d;
        if (t.response != nullptr) {
            t.response->hasDate = 1;
            t.response->date = *d;
            return Status::Ok();
        }
    }
    return scope.Finish(AddNumberEntry(*f, id, SfKind::Date, *d));
}

Status DecodeDelta(CompactReader& r, MessageTarget& t, FieldId id) {
    DecodeScope scope(r, t);
    FieldSet* f = TargetFields(t);
    if (f == nullptr) return Err(Error::InvalidStructure);
    if (!t.hasDate) return Err(Error::TimeDeltaBeforeDate);
    auto d = ReadCompactDateDelta(r, t.date);
    if (!d) return Err(d.error());
    if (*d < kDeltaDateMin || *d > kDeltaDateMax) return scope.Finish(Err(Error::TimeOutOfRange));
    if (t.response != nullptr) {
        (id == kFieldExpires ? t.response->expires : t.response->lastModified) = *d;
        return Status::Ok();
    }
    return scope.Finish(AddNumberEntry(*f, id, SfKind::Date, *d));
}

Status WriteDate(TextWriter& out, int64_t seconds) { return FormatHttpDate(seconds, out.data, out.capacity, out.used); }

// The stored entry, else the response's typed member (none for the conditional dates).
Status SerializeDate(const MessageTarget& t, TextWriter& out, FieldId id) {
    Status s;
    if (WriteStored(t, id, out, s)) return s;
    if (t.response == nullptr) return Err(Error::InvalidStructure);
    switch (id) {
        case kFieldDate: return WriteDate(out, t.response->date);
        case kFieldExpires: return WriteDate(out, t.response->expires);
        case kFieldLastModified: return WriteDate(out, t.response->lastModified);
        default: return Err(Error::InvalidStructure);
    }
}

}  // namespace

Status DateParse(sv value, ParseContext& c, TextWriter& out) { return ParseAbsolute(value, c, out, true); }
Status IfModifiedSinceParse(sv value, ParseContext& c, TextWriter& out) { return ParseAbsolute(value, c, out, false); }
Status IfUnmodifiedSinceParse(sv value, ParseContext& c, TextWriter& out) {
    return ParseAbsolute(value, c, out, false);
}
Status ExpiresParse(sv value, ParseContext& c, TextWriter& out) { return ParseDelta(value, c, out, true); }
Status LastModifiedParse(sv value, ParseContext& c, TextWriter& out) { return ParseDelta(value, c, out, false); }

Status DateDecode(CompactReader& r, MessageTarget& t) { return DecodeAbsolute(r, t, kFieldDate); }
Status IfModifiedSinceDecode(CompactReader& r, MessageTarget& t) { return DecodeAbsolute(r, t, kFieldIfModifiedSince); }
Status IfUnmodifiedSinceDecode(CompactReader& r, MessageTarget& t) {
    return DecodeAbsolute(r, t, kFieldIfUnmodifiedSince);
}
Status ExpiresDecode(CompactReader& r, MessageTarget& t) { return DecodeDelta(r, t, kFieldExpires); }
Status LastModifiedDecode(CompactReader& r, MessageTarget& t) { return DecodeDelta(r, t, kFieldLastModified); }

Status DateSerialize(const MessageTarget& t, TextWriter& out) { return SerializeDate(t, out, kFieldDate); }
Status ExpiresSerialize(const MessageTarget& t, TextWriter& out) { return SerializeDate(t, out, kFieldExpires); }
Status LastModifiedSerialize(const MessageTarget& t, TextWriter& out) {
    return SerializeDate(t, out, kFieldLastModified);
}
Status IfModifiedSinceSerialize(const MessageTarget& t, TextWriter& out) {
    return SerializeDate(t, out, kFieldIfModifiedSince);
}
Status IfUnmodifiedSinceSerialize(const MessageTarget& t, TextWriter& out) {
    return SerializeDate(t, out, kFieldIfUnmodifiedSince);
}

}  // namespace Oskeldar::Brevanta::Http
