// Cache-Control, Age, Content-Length, Access-Control-Max-Age and Content-Type.
#include <array>

#include "Host/AsciiText.h"
#include "Net/Http/CodecSupport.h"
#include "Net/Http/FieldCodecs.h"
#include "Net/Http/FieldVocabularies.h"
#include "Net/Http/ShortNames.h"
#include "Net/Http/StructuredFields.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;
using namespace CodecDetail;
using namespace ShortNames;

namespace {

constexpr FieldId kFieldAccessControlMaxAge = 21, kFieldAge = 25, kFieldCacheControl = 37,
                  kFieldContentLength = 66, kFieldContentType = 71;
constexpr uint64_t kLengthLimit = 999'999'999'999'999;  // below 10^15
constexpr uint64_t kSecondsLimit = 0xFFFFFFFF;


// ---- Cache-Control (RFC 9111 section 5.2) ----

struct CacheDirectives {
    uint16_t set = 0;
    std::array<uint32_t, 16> values{};
};

Result<CacheDirectives> ParseDirectives(sv value) {
    CacheDirectives d;
    sv cursor = value;
    while (!cursor.empty()) {
        const sv element = NextListElement(cursor, ',');
        if (element.empty()) continue;
        if (element.find('"') != sv::npos) return Fail(Error::SchemaCannotRepresent);
        const size_t eq = element.find('=');
        auto bit = CacheDirectiveByName(element.substr(0, eq));
        if (!bit) return Fail(Error::NotInTable);
        if (d.set >> *bit & 1) return Fail(Error::SchemaCannotRepresent);
        d.set = uint16_t(d.set | (1u << *bit));
        const bool takesValue = (kCacheDirectivesWithValue >> *bit) & 1;
        if (takesValue != (eq != sv::npos)) return Fail(Error::SchemaCannotRepresent);
        if (takesValue) {
            const sv digits = element.substr(eq + 1);
            if (digits.empty() || digits.size() > 10) return Fail(Error::SchemaCannotRepresent);
            uint64_t n = 0;
            for (char c : digits) {
                if (!IsDigit(c)) return Fail(Error::SchemaCannotRepresent);
                n = n * 10 + uint64_t(c - '0');
            }
            if (n > kSecondsLimit) return Fail(Error::SchemaCannotRepresent);
            d.values[*bit] = uint32_t(n);
        }
    }
    return d;
}

// A Dictionary of the set directives in bit order: Integer values, Boolean true otherwise.
Status StoreDirectivesEntry(FieldSet& f, const CacheDirectives& d) {
    SfValueStore& s = f.values;
    std::array<SfDictMember, 16> members;
    uint32_t n = 0;
    for (uint8_t bit = 0; bit < 16; ++bit) {
        if (!(d.set >> bit & 1)) continue;
        SfItem item;
        if ((kCacheDirectivesWithValue >> bit) & 1) {
            item.bare.kind = SfKind::Integer;
            item.bare.number = d.values[bit];
        } else {
            item.bare.kind = SfKind::Boolean;
            item.bare.boolean = 1;
        }
        auto at = s.AppendItems({&item, 1});
        if (!at) return Err(at.error());
        auto key = TextBare(s, SfKind::Token, *CacheDirectiveName(bit), false);
        if (!key) return Err(key.error());
        members[n++] = SfDictMember{key->text, SfMemberValue{kSfMemberItem, at->first}};
    }
    auto ref = s.AppendDictMembers({members.data(), n});
    if (!ref) return Err(ref.error());
    GenericFieldValue v;
    v.form = kGenericDictionary;
    v.members = *ref;
    return AddEntry(f, kFieldCacheControl, v);
}

Status DecodeNumberInto(CompactReader& r, MessageTarget& t, FieldId id) {
    FieldSet* f = TargetFields(t);
    if (f == nullptr) return Err(Error::InvalidStructure);
    auto n = ReadCompactVarint(r);
    if (!n) return Err(n.error());
    const bool seconds = id == kFieldAccessControlMaxAge;
    if (seconds ? *n > kSecondsLimit : *n > kLengthLimit)
        return Err(seconds ? Error::TimeOutOfRange : Error::IntegerOutOfRange);
    if (t.response != nullptr && id == kFieldContentLength) {
        t.response->contentLength = *n;
        return Status::Ok();
    }
    if (t.response != nullptr && id == kFieldAccessControlMaxAge) {
        t.response->accessControlMaxAge = uint32_t(*n);
        return Status::Ok();
    }
    return AddNumberEntry(*f, id, SfKind::Integer, int64_t(*n));
}

Status ParseNumber(sv value, uint64_t limit, TextWriter& out) {
    auto n = ParseBoundedDecimal(value, limit);
    if (!n) return Err(n.error());
    return WriteCompactVarint(out, *n);
}

}  // namespace

Status CacheControlParse(sv value, ParseContext&, TextWriter& out) {
    auto d = ParseDirectives(value);
    if (!d) return Err(d.error());
    const uint64_t before = out.used;
    Status s = WriteCompactBits(out, d->set, 0xFFFF);
    for (uint8_t bit = 0; s && bit < 16; ++bit)
        if ((d->set >> bit & 1) && ((kCacheDirectivesWithValue >> bit) & 1)) s = WriteCompactVarint(out, d->values[bit]);
    return KeepWriterOnFailure(out, before, s);
}

Status CacheControlDecode(CompactReader& r, MessageTarget& t) {
    DecodeScope scope(r, t);
    FieldSet* f = TargetFields(t);
    if (f == nullptr) return Err(Error::InvalidStructure);
    auto set = ReadCompactBits(r, 0xFFFF);
    if (!set) return scope.Finish(Err(set.error()));
    CacheDirectives d;
    d.set = uint16_t(*set);
    for (uint8_t bit = 0; bit < 16; ++bit) {
        if (!(d.set >> bit & 1) || !((kCacheDirectivesWithValue >> bit) & 1)) continue;
        auto v = ReadCompactVarint(r);
        if (!v) return scope.Finish(Err(v.error()));
        if (*v > kSecondsLimit) return scope.Finish(Err(Error::TimeOutOfRange));
        d.values[bit] = uint32_t(*v);
    }
    if (t.response != nullptr && (d.set & kCacheDirectivesStaleAndFresh) == 0) {
        t.response->cacheControl = {d.set, d.values[1], d.values[13]};
        return Status::Ok();
    }
    return scope.Finish(StoreDirectivesEntry(*f, d));
}

Status CacheControlSerialize(const MessageTarget& t, TextWriter& out) {
    Status s;
    if (WriteStored(t, kFieldCacheControl, out, s)) return s;
    if (t.response == nullptr) return Err(Error::InvalidStructure);
    const CacheControl& cc = t.response->cacheControl;
    if (cc.directives & kCacheDirectivesStaleAndFresh) return Err(Error::InvalidStructure);
    const uint64_t before = out.used;
    s = Status::Ok();
    bool first = true;
    for (uint8_t bit = 0; s && bit < 16; ++bit) {
        if (!(cc.directives >> bit & 1)) continue;
        if (!first) s = AppendText(out, ", ");
        first = false;
        if (s) s = AppendText(out, *CacheDirectiveName(bit));
        if (s && (bit == 1 || bit == 13)) {
            s = AppendText(out, "=");
            if (s) s = WriteUnsignedDecimal(out, bit == 1 ? cc.maxAge : cc.sMaxAge);
        }
    }
    return KeepWriterOnFailure(out, before, s);
}

// ---- Age, Content-Length (RFC 9110 section 8.6), Access-Control-Max-Age ----

Status AgeParse(sv value, ParseContext&, TextWriter& out) { return ParseNumber(value, kLengthLimit, out); }
Status ContentLengthParse(sv value, ParseContext&, TextWriter& out) { return ParseNumber(value, kLengthLimit, out); }
Status AccessControlMaxAgeParse(sv value, ParseContext&, TextWriter& out) {
    return ParseNumber(value, kSecondsLimit, out);
}

Status AgeDecode(CompactReader& r, MessageTarget& t) {
    DecodeScope scope(r, t);
    return scope.Finish(DecodeNumberInto(r, t, kFieldAge));
}
Status ContentLengthDecode(CompactReader& r, MessageTarget& t) {
    DecodeScope scope(r, t);
    return scope.Finish(DecodeNumberInto(r, t, kFieldContentLength));
}
Status AccessControlMaxAgeDecode(CompactReader& r, MessageTarget& t) {
    DecodeScope scope(r, t);
    return scope.Finish(DecodeNumberInto(r, t, kFieldAccessControlMaxAge));
}

Status AgeSerialize(const MessageTarget& t, TextWriter& out) {
    Status s;
    if (WriteStored(t, kFieldAge, out, s)) return s;
    return Err(Error::InvalidStructure);
}

Status ContentLengthSerialize(const MessageTarget& t, TextWriter& out) {
    Status s;
    if (WriteStored(t, kFieldContentLength, out, s)) return s;
    if (t.response == nullptr) return Err(Error::InvalidStructure);
    return WriteUnsignedDecimal(out, t.response->contentLength);
}

Status AccessControlMaxAgeSerialize(const MessageTarget& t, TextWriter& out) {
    Status s;
    if (WriteStored(t, kFieldAccessControlMaxAge, out, s)) return s;
    if (t.response == nullptr) return Err(Error::InvalidStructure);
    return WriteUnsignedDecimal(out, t.response->accessControlMaxAge);
}

// ---- Content-Type (RFC 9110 section 8.3) ----

Status ContentTypeParse(sv value, ParseContext&, TextWriter& out) {
    const sv text = TrimBlank(value);
    const size_t semi = text.find(';');
    sv essence = TrimBlank(text.substr(0, semi));
    if (IsJavaScriptMediaType(essence)) essence = "text/javascript";
    auto type = MediaTypeByName(essence);
    if (!type) return Err(Error::NotInTable);
    uint8_t encoding = 0;
    bool haveCharset = false;
    sv rest = semi == sv::npos ? sv() : text.substr(semi + 1);
    while (!rest.empty()) {
        while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
        if (rest.empty()) break;
        if (rest.front() == ';') {
            rest.remove_prefix(1);
            continue;
        }
        if (haveCharset || !Quorvane::StartsWithIgnoreAsciiCase(rest, "charset="))
            return Err(Error::SchemaCannotRepresent);
        rest.remove_prefix(8);
        sv label;
        if (!rest.empty() && rest.front() == '"') {
            const size_t close = rest.find('"', 1);
            if (close == sv::npos) return Err(Error::SchemaCannotRepresent);
            label = rest.substr(1, close - 1);
            if (label.find('\\') != sv::npos) return Err(Error::SchemaCannotRepresent);
            rest.remove_prefix(close + 1);
        } else {
            size_t end = 0;
            while (end < rest.size() && rest[end] != ';' && !IsBlank(rest[end])) ++end;
            label = rest.substr(0, end);
            rest.remove_prefix(end);
        }
        while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
        if (!rest.empty() && rest.front() != ';') return Err(Error::SchemaCannotRepresent);
        auto e = CharacterEncodingByLabel(label);
        if (!e) return Err(Error::NotInTable);
        encoding = *e;
        haveCharset = true;
    }
    const uint64_t before = out.used;
    Status s = WriteCompactVarint(out, *type);
    if (s) s = WriteCompactByte(out, encoding);
    return KeepWriterOnFailure(out, before, s);
}

Status ContentTypeDecode(CompactReader& r, MessageTarget& t) {
    DecodeScope scope(r, t);
    FieldSet* f = TargetFields(t);
    if (f == nullptr) return Err(Error::InvalidStructure);
    auto type = ReadCompactVarint(r);
    if (!type) return scope.Finish(Err(type.error()));
    if (*type < 1 || *type > kMediaTypeCount) return scope.Finish(Err(Error::IndexOutOfTable));
    auto encoding = ReadCompactByte(r);
    if (!encoding) return scope.Finish(Err(encoding.error()));
    if (*encoding != 0 && !CharacterEncodingName(*encoding)) return scope.Finish(Err(Error::IndexOutOfTable));
    if (t.response != nullptr) {
        t.response->contentType = {uint16_t(*type), *encoding};
        return Status::Ok();
    }
    GenericFieldValue v;
    v.form = kGenericItem;
    auto name = TextBare(f->values, SfKind::Token, *MediaTypeName(uint16_t(*type)), true);
    if (!name) return scope.Finish(Err(name.error()));
    v.item.bare = *name;
    if (*encoding != 0) {
        SfParam p;
        auto key = TextBare(f->values, SfKind::Token, "charset", false);
        if (!key) return scope.Finish(Err(key.error()));
        auto label = TextBare(f->values, SfKind::Token, *CharacterEncodingName(*encoding), false);
        if (!label) return scope.Finish(Err(label.error()));
        p.key = key->text;
        p.value = *label;
        auto params = f->values.AppendParams({&p, 1});
        if (!params) return scope.Finish(Err(params.error()));
        v.item.params = *params;
    }
    return scope.Finish(AddEntry(*f, kFieldContentType, v));
}

Status ContentTypeSerialize(const MessageTarget& t, TextWriter& out) {
    Status s;
    if (WriteStored(t, kFieldContentType, out, s)) return s;
    if (t.response == nullptr) return Err(Error::InvalidStructure);
    const ContentType& ct = t.response->contentType;
    auto name = MediaTypeName(ct.mediaType);
    if (!name) return Err(name.error());
    const uint64_t before = out.used;
    s = AppendText(out, *name);
    if (s && ct.encoding != 0) {
        auto e = CharacterEncodingName(ct.encoding);
        s = e ? AppendText(out, ";charset=") : Err(e.error());
        if (s) s = AppendText(out, *e);
    }
    return KeepWriterOnFailure(out, before, s);
}

}  // namespace Oskeldar::Brevanta::Http
