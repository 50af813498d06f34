// Accept-Language, Accept-Encoding, Content-Encoding and Vary (RFC 9110 sections 12.5.3,
// 12.5.4, 8.4, 12.5.5).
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

constexpr FieldId kFieldContentEncoding = 64, kFieldVary = 209;
constexpr uint64_t kLanguageItemMax = (676u << 11) | 2047u;
constexpr uint64_t kVaryCountLimit = 65536;


bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
uint16_t LetterPair(char a, char b) {
    return uint16_t((Quorvane::AsciiLower(a) - 'a') * 26 + (Quorvane::AsciiLower(b) - 'a') + 1);
}

// q=0, q=1, q=0.ddd, q=1.000 (RFC 9110 section 12.4.2), in thousandths.
Result<uint16_t> ParseWeight(sv p) {
    if (p.size() < 3 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') return Fail(Error::SchemaCannotRepresent);
    const sv w = p.substr(2);
    if (w.empty() || (w[0] != '0' && w[0] != '1')) return Fail(Error::SchemaCannotRepresent);
    if (w.size() == 1) return uint16_t(w[0] == '1' ? 1000 : 0);
    if (w[1] != '.' || w.size() > 5) return Fail(Error::SchemaCannotRepresent);
    uint16_t frac = 0, scale = 100;
    for (char c : w.substr(2)) {
        if (!IsDigit(c) || (w[0] == '1' && c != '0')) return Fail(Error::SchemaCannotRepresent);
        frac = uint16_t(frac + (c - '0') * scale);
        scale = uint16_t(scale / 10);
    }
    return uint16_t(w[0] == '1' ? 1000 : frac);
}

Result<LanguageRange> ParseLanguage(sv element) {
    const size_t semi = element.find(';');
    const sv range = TrimBlank(element.substr(0, semi));
    LanguageRange out;
    if (range.size() != 2 && range.size() != 5) return Fail(Error::SchemaCannotRepresent);
    if (!IsLetter(range[0]) || !IsLetter(range[1])) return Fail(Error::SchemaCannotRepresent);
    out.language = LetterPair(range[0], range[1]);
    if (range.size() == 5) {
        if (range[2] != '-' || !IsLetter(range[3]) || !IsLetter(range[4])) return Fail(Error::SchemaCannotRepresent);
        out.region = LetterPair(range[3], range[4]);
    }
    if (semi != sv::npos) {
        auto w = ParseWeight(TrimBlank(element.substr(semi + 1)));
        if (!w) return Fail(w.error());
        out.weight = *w;
    }
    return out;
}

// Names of the set codings in bit order.
Status WriteCodingSet(uint64_t set, TextWriter& out) {
    if (set & ~kContentCodingMask) return Err(Error::UnassignedBitSet);
    const uint64_t before = out.used;
    Status s = Status::Ok();
    bool first = true;
    for (uint8_t n = 1; s && n <= kContentCodingCount; ++n) {
        if (!(set >> (n - 1) & 1)) continue;
        if (!first) s = AppendText(out, ", ");
        first = false;
        if (s) s = AppendText(out, *ContentCodingName(n));
    }
    return KeepWriterOnFailure(out, before, s);
}

// A List entry of lower-case tokens.
template <class NameAt>
Status StoreTokenList(FieldSet& f, FieldId id, uint32_t count, NameAt nameAt) {
    SfValueStore& s = f.values;
    const uint32_t first = s.listMembers.used;
    for (uint32_t i = 0; i < count; ++i) {
        SfItem item;
        auto bare = TextBare(s, SfKind::Token, nameAt(i), true);
        if (!bare) return Err(bare.error());
        item.bare = *bare;
        auto at = s.AppendItems({&item, 1});
        if (!at) return Err(at.error());
        const SfMemberValue m{kSfMemberItem, at->first};
        auto pushed = s.AppendListMembers({&m, 1});
        if (!pushed) return Err(pushed.error());
    }
    GenericFieldValue v;
    v.form = kGenericList;
    v.members = {first, s.listMembers.used - first};
    return AddEntry(f, id, v);
}

}  // namespace

// ---- Accept-Language ----

Status AcceptLanguageParse(sv value, ParseContext&, TextWriter& out) {
    uint64_t count = 0;
    for (sv cursor = value; !cursor.empty();) {
        const sv element = NextListElement(cursor, ',');
        if (element.empty()) continue;
        auto r = ParseLanguage(element);
        if (!r) return Err(r.error());
        ++count;
    }
    if (count == 0) return Err(Error::SchemaCannotRepresent);
    const uint64_t before = out.used;
    Status s = WriteCompactVarint(out, count);
    for (sv cursor = value; s && !cursor.empty();) {
        const sv element = NextListElement(cursor, ',');
        if (element.empty()) continue;
        const LanguageRange l = *ParseLanguage(element);
        const bool weighted = l.weight != 1000;
        s = WriteCompactVarint(out, ((uint64_t(l.region) << 10 | l.language) << 1) | (weighted ? 1 : 0));
        if (s && weighted) s = WriteCompactVarint(out, l.weight);
    }
    return KeepWriterOnFailure(out, before, s);
}

Status AcceptLanguageDecode(CompactReader& r, MessageTarget& t) {
    DecodeScope scope(r, t);
    FieldSet* f = TargetFields(t);
    if (f == nullptr) return Err(Error::InvalidStructure);
    auto count = ReadCompactVarint(r);
    if (!count) return Err(count.error());
    if (*count == 0) return scope.Finish(Err(Error::InvalidStructure));
    if (f->languageCount > f->languageCapacity || *count > f->languageCapacity - f->languageCount)
        return scope.Finish(Err(Error::CountOverBudget));
    for (uint64_t i = 0; i < *count; ++i) {
        auto item = ReadCompactVarint(r);
        if (!item) return scope.Finish(Err(item.error()));
        LanguageRange l;
        l.language = uint16_t((*item >> 1) & 1023);
        l.region = uint16_t(*item >> 11);
        if (*item > kLanguageItemMax || l.language < 1 || l.language > 676 || l.region > 676)
            return scope.Finish(Err(Error::InvalidStructure));
        if (*item & 1) {
            auto w = ReadCompactVarint(r);
            if (!w) return scope.Finish(Err(w.error()));
            if (*w >= 1000) return scope.Finish(Err(Error::InvalidStructure));  // 1000 is written by a clear bit
            l.weight = uint16_t(*w);
        }
        f->languages[f->languageCount++] = l;
    }
    return Status::Ok();
}

Status AcceptLanguageSerialize(const MessageTarget& t, TextWriter& out) {
    const FieldSet* f = TargetFields(t);
    if (f == nullptr) return Err(Error::InvalidStructure);
    if (f->languageCount > f->languageCapacity) return Err(Error::IndexOutOfTable);
    const uint64_t before = out.used;
    Status s = Status::Ok();
    for (uint32_t i = 0; s && i < f->languageCount; ++i) {
        const LanguageRange& l = f->languages[i];
        if (l.language < 1 || l.language > 676 || l.region > 676 || l.weight > 1000) {
            s = Err(Error::InvalidStructure);
            break;
        }
        char text[16];
        size_t n = 0;
        text[n++] = char('a' + (l.language - 1) / 26);
        text[n++] = char('a' + (l.language - 1) % 26);
        if (l.region != 0) {
            text[n++] = '-';
            text[n++] = char('A' + (l.region - 1) / 26);
            text[n++] = char('A' + (l.region - 1) % 26);
        }
        if (l.weight != 1000) {
            for (char c : sv(";q=0.")) text[n++] = c;
            const char digits[3] = {char('0' + l.weight / 100), char('0' + l.weight / 10 % 10), char('0' + l.weight % 10)};
            size_t keep = 3;
            while (keep > 0 && digits[keep - 1] == '0') --keep;
            if (keep == 0) --n;  // q=0: no "."
            for (size_t k = 0; k < keep; ++k) text[n++] = digits[k];
        }
        if (i != 0) s = AppendText(out, ", ");
        if (s) s = AppendText(out, sv(text, n));
    }
    return KeepWriterOnFailure(out, before, s);
}

// ---- Accept-Encoding ----

Status AcceptEncodingParse(sv value, ParseContext&, TextWriter& out) {
    uint64_t set = 0;
    for (sv cursor = value; !cursor.empty();) {
        const sv element = NextListElement(cursor, ',');
        if (element.empty()) continue;
        if (element.find(';') != sv::npos) return Err(Error::SchemaCannotRepresent);
        auto n = ContentCodingByName(element);
        if (!n) return Err(Error::NotInTable);
        const uint64_t bit = uint64_t(1) << (*n - 1);
        if (set & bit) return Err(Error::SchemaCannotRepresent);
        set |= bit;
    }
    return WriteCompactBits(out, set, kContentCodingMask);
}

Status AcceptEncodingDecode(CompactReader& r, MessageTarget& t) {
    DecodeScope scope(r, t);
    FieldSet* f = TargetFields(t);
    if (f == nullptr) return Err(Error::InvalidStructure);
    auto set = ReadCompactBits(r, kContentCodingMask);
    if (!set) return Err(set.error());
    if (t.request != nullptr) {
        t.request->hasAcceptEncoding = 1;
        t.request->acceptEncoding = uint16_t(*set);
        return Status::Ok();
    }
    std::array<uint8_t, kContentCodingCount> codings{};
    uint32_t n = 0;
    for (uint8_t c = 1; c <= kContentCodingCount; ++c)
        if (*set >> (c - 1) & 1) codings[n++] = c;
    return scope.Finish(
        StoreTokenList(*f, kFieldAcceptEncoding, n, [&](uint32_t i) { return *ContentCodingName(codings[i]); }));
}

Status AcceptEncodingSerialize(const MessageTarget& t, TextWriter& out) {
    Status s;
    if (WriteStored(t, kFieldAcceptEncoding, out, s)) return s;
    if (t.request == nullptr || !t.request->hasAcceptEncoding) return Err(Error::InvalidStructure);
    return WriteCodingSet(t.request->acceptEncoding, out);
}

// ---- Content-Encoding ----

Status ContentEncodingParse(sv value, ParseContext&, TextWriter& out) {
    const sv v = TrimBlank(value);
    if (v.find(',') != sv::npos) return Err(Error::SchemaCannotRepresent);
    auto n = ContentCodingByName(v);
    if (!n) return Err(Error::NotInTable);
    return WriteCompactByte(out, *n);
}

Status ContentEncodingDecode(CompactReader& r, MessageTarget& t) {
    DecodeScope scope(r, t);
    FieldSet* f = TargetFields(t);
    if (f == nullptr) return Err(Error::InvalidStructure);
    auto n = ReadCompactByte(r);
    if (!n) return Err(n.error());
    auto name = ContentCodingName(*n);
    if (!name) return scope.Finish(Err(Error::IndexOutOfTable));
    if (t.response != nullptr) {
        t.response->contentEncoding = *n;
        return Status::Ok();
    }
    GenericFieldValue v;
    v.form = kGenericItem;
    auto bare = TextBare(f->values, SfKind::Token, *name, true);
    if (!bare) return scope.Finish(Err(bare.error()));
    v.item.bare = *bare;
    return scope.Finish(AddEntry(*f, kFieldContentEncoding, v));
}

Status ContentEncodingSerialize(const MessageTarget& t, TextWriter& out) {
    Status s;
    if (WriteStored(t, kFieldContentEncoding, out, s)) return s;
    if (t.response == nullptr) return Err(Error::InvalidStructure);
    auto name = ContentCodingName(t.response->contentEncoding);
    if (!name) return Err(name.error());
    return AppendText(out, *name);
}

// ---- Vary ----

Status VaryParse(sv value, ParseContext&, TextWriter& out) {
    uint64_t count = 0;
    for (sv cursor = value; !cursor.empty();) {
        const sv element = NextListElement(cursor, ',');
        if (element.empty()) continue;
        if (!FieldRegistry::Find(element)) return Err(Error::NotInTable);  // "*" included
        if (++count >= kVaryCountLimit) return Err(Error::SchemaCannotRepresent);
    }
    const uint64_t before = out.used;
    Status s = WriteCompactVarint(out, count);
    for (sv cursor = value; s && !cursor.empty();) {
        const sv element = NextListElement(cursor, ',');
        if (!element.empty()) s = WriteCompactByte(out, *FieldRegistry::Find(element));
    }
    return KeepWriterOnFailure(out, before, s);
}

Status VaryDecode(CompactReader& r, MessageTarget& t) {
    DecodeScope scope(r, t);
    FieldSet* f = TargetFields(t);
    if (f == nullptr) return Err(Error::InvalidStructure);
    auto count = ReadCompactVarint(r);
    if (!count) return Err(count.error());
    if (*count >= kVaryCountLimit) return scope.Finish(Err(Error::CountOverBudget));
    if (r.Remaining() < *count) return scope.Finish(Err(Error::Truncated));
    const uint8_t* ids = r.data + r.position;
    for (uint64_t i = 0; i < *count; ++i) {
        if (ids[i] == 0) return scope.Finish(Err(Error::ZeroIdInsideValue));
        if (ids[i] < kFirstFieldId || ids[i] > kLastFieldId) return scope.Finish(Err(Error::IndexOutOfTable));
    }
    r.position += *count;
    if (t.request != nullptr)
        return scope.Finish(StoreTokenList(*f, kFieldVary, uint32_t(*count),
                                           [&](uint32_t i) { return *FieldRegistry::Name(ids[i]); }));
    if (f->varyCount > f->varyCapacity || *count > f->varyCapacity - f->varyCount)
        return scope.Finish(Err(Error::CountOverBudget));
    for (uint64_t i = 0; i < *count; ++i) f->vary[f->varyCount++] = ids[i];
    return Status::Ok();
}

Status VarySerialize(const MessageTarget& t, TextWriter& out) {
    Status s;
    if (WriteStored(t, kFieldVary, out, s)) return s;
    if (t.response == nullptr) return Err(Error::InvalidStructure);
    const FieldSet& f = t.response->fields;
    if (f.varyCount > f.varyCapacity) return Err(Error::IndexOutOfTable);
    const uint64_t before = out.used;
    s = Status::Ok();
    for (uint32_t i = 0; s && i < f.varyCount; ++i) {
        auto name = FieldRegistry::Name(f.vary[i]);
        if (!name) {
            s = Err(name.error());
            break;
        }
        if (i != 0) s = AppendText(out, ", ");
        for (size_t k = 0; s && k < name->size(); ++k) {
            const char c = Quorvane::AsciiLower((*name)[k]);
            s = AppendText(out, sv(&c, 1));
        }
    }
    return KeepWriterOnFailure(out, before, s);
}

}  // namespace Oskeldar::Brevanta::Http
