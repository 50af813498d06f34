/*
 * Turns the fields of an HTTP request or response into one compact byte block and reads such a
 * block back into a record. A block holds a head (method, authority and target, or status), then
 * the field entries, then a closing kFieldNone byte. Encoder classes the lines, joins repeated
 * fields and tries the field's codec first, falling back to a generic value; Decoder reads the
 * same forms back. Generic values pass through the Write functions and GenericReader, which must
 * agree byte for byte. A failed encode rewinds the output, and a failed decode puts the record
 * back.
 */
#include "Net/Http/CompactFieldBlock.h"

#include <array>
#include <cstring>

#include "Net/Http/CompactValues.h"
#include "Net/Http/FieldVocabularies.h"
#include "Net/Http/HttpDate.h"
#include "Net/Http/ShortNames.h"
#include "Net/Http/WordTable.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;
using namespace ShortNames;

constexpr Status kOk = Status::Ok();
Status BlockErr(Error e) { return Status::Fail(e); }

// Returns the first failure from the enclosing function or lambda at once. Bytes already written
// stay in the output, so WriteGenericFieldValue and Encode keep the starting length and set it
// back.
#define BR_TRY(expr)                          \
    do {                                      \
        if (Status _s = (expr); !_s) return _s; \
    } while (0)

// Generic value header codes (high five bits of the header byte).
enum : uint8_t {
    // The low three bits beside the code hold a count for lists, dictionaries and parameters, and
    // flags for inner lists and items. Item codes are the kind plus 5, so kinds 0 to 7 fill codes
    // 5 to 12.
    kCodeText = 0, kCodeList = 1, kCodeDict = 2, kCodeInnerList = 3, kCodeParams = 4, kCodeFirstItem = 5,
};
// Code 13 gives 13 * 8 = 104, one past the last item code. The readers test for it first, which
// lets a later code - 5 stay within kinds 0 to 7.
constexpr uint8_t kFirstInvalidHeader = 104;  // code 13
// kFlagSign means zero or above for numbers and true for booleans; text kinds must leave it clear.
// kFlagNever belongs to no kind and is refused on reading.
constexpr uint8_t kFlagParams = 0x04, kFlagSign = 0x02, kFlagNever = 0x01;

bool BlockIsControl(uint8_t c) { return (c < 0x20 && c != '\t') || c == 0x7F; }
// Bytes are compared unsigned, so UTF-8 bytes from 0x80 up do not count as controls; a tab passes
// too.
bool HasControl(sv t) {
    for (char c : t)
        if (BlockIsControl(uint8_t(c))) return true;
    return false;
}
bool IsVisible(sv t) {  // non-empty, 0x21..0x7E
    if (t.empty()) return false;
    for (char c : t)
        if (uint8_t(c) < 0x21 || uint8_t(c) > 0x7E) return false;
    return true;
}
// An empty text passes, unlike in IsVisible, since an empty string is a legal item value.
bool IsPrintable(sv t) {  // 0x20..0x7E
    for (char c : t)
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) return false;
    return true;
}
bool BlockIsToken(sv t) {
    if (t.empty()) return false;
    for (char c : t)
        if (!IsHttpTokenChar(uint8_t(c))) return false;
    return true;
}
bool IsSfToken(sv t) {
    if (t.empty()) return false;
    const uint8_t c0 = uint8_t(t[0]);
    if (!((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z') || c0 == '*')) return false;
    for (char c : t)
        if (!IsSfTokenChar(uint8_t(c))) return false;
    return true;
}
bool IsSfKey(sv t) {
    if (t.empty() || !IsSfKeyStart(uint8_t(t[0]))) return false;
    for (char c : t)
        if (!IsSfKeyChar(uint8_t(c))) return false;
    return true;
}
bool FoldedEqual(sv a, sv b) { return CompareWords(a, b, true) == 0; }

// The decoder's test by id. Names, in the encoder and in unregistered entries, go through
// IsConnectionSpecific instead.
bool ConnectionSpecificId(FieldId id) {
    return id == kFieldConnection || id == kFieldKeepAlive || id == kFieldTransferEncoding || id == kFieldUpgrade;
}

// ---- generic values: writing ----

Status WriteCount(TextWriter& w, uint8_t code, uint64_t n) {
    // Counts 1 to 7 fit in the low bits: a list of three is 1 << 3 | 3 = 0x0B, one byte. Zero, or
    // eight and more, leaves the low bits zero and follows as a varint, so an empty list is 0x08
    // and then a varint 0.
    if (n >= 1 && n <= 7) return WriteCompactByte(w, uint8_t(code << 3 | n));
    BR_TRY(WriteCompactByte(w, uint8_t(code << 3)));
    return WriteCompactVarint(w, n);
}

// Negates in unsigned arithmetic, since negating the lowest int64_t as a signed value would
// overflow; here it yields 2^63, which then meets the range check.
uint64_t BlockMagnitude(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }

// Writes the header and payload that GenericReader::Bare reads. Range and content checks come
// before the header byte. hasParams merely sets the flag: the caller must write the parameter
// block itself right after.
Status WriteBare(const SfBareItem& b, bool hasParams, const SfValueStore& s, TextWriter& w) {
    const uint8_t kind = uint8_t(b.kind);
    // A kind above 7 would give a header of 104 or more, which the readers refuse.
    if (kind > 7) return BlockErr(Error::InvalidStructure);
    uint8_t header = uint8_t((kind + kCodeFirstItem) << 3) | (hasParams ? kFlagParams : 0);
    switch (b.kind) {
        case SfKind::Integer:
        case SfKind::Date:
            if (BlockMagnitude(b.number) > uint64_t(kSfNumberMax)) return BlockErr(Error::IntegerOutOfRange);
            // Zero is written with the flag set; -5 goes out as magnitude 5 with the flag clear.
            if (b.number >= 0) header |= kFlagSign;
            BR_TRY(WriteCompactByte(w, header));
            return WriteCompactVarint(w, BlockMagnitude(b.number));
        case SfKind::Decimal: {
            uint64_t m = BlockMagnitude(b.number), d = 1000;
            if (m > uint64_t(kSfNumberMax)) return BlockErr(Error::DecimalOutOfRange);
            // The number counts thousandths. Factors of ten shared with the denominator are cut:
            // 1500 over 1000 becomes 15 over 10, and 0 ends as 0 over 1 because d > 1 stops the
            // loop. Bare rebuilds the number through DecimalFromRatio.
            while (m % 10 == 0 && d > 1) {
                m /= 10;
                d /= 10;
            }
            if (b.number >= 0) header |= kFlagSign;
            BR_TRY(WriteCompactByte(w, header));
            BR_TRY(WriteCompactVarint(w, m));
            return WriteCompactVarint(w, d);
        }
        case SfKind::Boolean:
            if (b.boolean) header |= kFlagSign;
            return WriteCompactByte(w, header);
        default: break;
    }
    // The reference is checked before Text turns it into a view, as it may not lie within this
    // store. The three kinds tested below have content rules; another kind's bytes are written as
    // they are.
    if (!s.bytes.Covers(b.text)) return BlockErr(Error::IndexOutOfTable);
    const sv text = s.Text(b.text);
    if (b.kind == SfKind::String && !IsPrintable(text)) return BlockErr(Error::InvalidString);
    if (b.kind == SfKind::Token && !IsSfToken(text)) return BlockErr(Error::InvalidToken);
    if (b.kind == SfKind::DisplayString && !IsValidUtf8(text)) return BlockErr(Error::InvalidUtf8);
    BR_TRY(WriteCompactByte(w, header));
    return WriteCompactString(w, text, kCompactStringMax);
}

Status WriteParams(SfRef ref, const SfValueStore& s, TextWriter& w) {
    if (!s.params.Covers(ref)) return BlockErr(Error::IndexOutOfTable);
    const auto params = s.Params(ref);
    BR_TRY(WriteCount(w, kCodeParams, params.size()));
    for (size_t i = 0; i < params.size(); ++i) {
        if (!s.bytes.Covers(params[i].key)) return BlockErr(Error::IndexOutOfTable);
        const sv key = s.Text(params[i].key);
        if (!IsSfKey(key)) return BlockErr(Error::InvalidKey);
        // Keys must be unique within one block. The earlier keys have already passed the Covers
        // test, so their text can be read here.
        for (size_t j = 0; j < i; ++j)
            if (s.Text(params[j].key) == key) return BlockErr(Error::InvalidStructure);
        BR_TRY(WriteCompactString(w, key, kCompactStringMax));
        // A parameter value cannot have parameters of its own, so the flag is false;
        // GenericReader::Params refuses a value header that has it set.
        BR_TRY(WriteBare(params[i].value, false, s, w));
    }
    return kOk;
}

Status WriteItem(const SfItem& item, const SfValueStore& s, TextWriter& w) {
    if (!s.params.Covers(item.params)) return BlockErr(Error::IndexOutOfTable);
    // Flag and block go together: without parameters the flag stays clear and nothing follows, so
    // a plain item spends no byte on a count.
    const bool hasParams = item.params.count > 0;
    BR_TRY(WriteBare(item.bare, hasParams, s, w));
    return hasParams ? WriteParams(item.params, s, w) : kOk;
}

// A member is an item or an inner list, found by index in the store's pool for its type. Inner
// lists hold SfItem values, so lists cannot nest deeper than this one level.
Status WriteMember(SfMemberValue m, const SfValueStore& s, TextWriter& w) {
    if (m.type == kSfMemberItem) {
        if (m.index >= s.items.Reach()) return BlockErr(Error::IndexOutOfTable);
        return WriteItem(s.items.base[m.index], s, w);
    }
    if (m.type != kSfMemberInnerList) return BlockErr(Error::InvalidStructure);
    if (m.index >= s.innerLists.Reach()) return BlockErr(Error::IndexOutOfTable);
    const SfInnerList& list = s.innerLists.base[m.index];
    if (!s.items.Covers(list.items) || !s.params.Covers(list.params)) return BlockErr(Error::IndexOutOfTable);
    const bool hasParams = list.params.count > 0;
    // The low bits carry flags here, so the count cannot be packed as WriteCount does: the header
    // is 0x18, or 0x1C with parameters, and the count follows as a varint even when small.
    BR_TRY(WriteCompactByte(w, uint8_t(kCodeInnerList << 3) | (hasParams ? kFlagParams : 0)));
    BR_TRY(WriteCompactVarint(w, list.items.count));
    for (const SfItem& item : s.Items(list.items)) BR_TRY(WriteItem(item, s, w));
    return hasParams ? WriteParams(list.params, s, w) : kOk;
}

Status WriteGenericBody(const GenericFieldValue& v, const SfValueStore& s, TextWriter& w) {
    switch (v.form) {
        case kGenericText:
            // Text is the fall-back form for values that did not parse, so controls are the one
            // thing refused; GenericReader::Value makes the same test.
            if (HasControl(v.text)) return BlockErr(Error::InvalidString);
            BR_TRY(WriteCompactByte(w, 0x00));
            return WriteCompactString(w, v.text, kCompactStringMax);
        case kGenericItem: return WriteItem(v.item, s, w);
        case kGenericList: {
            if (!s.listMembers.Covers(v.members)) return BlockErr(Error::IndexOutOfTable);
            const auto members = s.ListMembers(v.members);
            BR_TRY(WriteCount(w, kCodeList, members.size()));
            for (SfMemberValue m : members) BR_TRY(WriteMember(m, s, w));
            return kOk;
        }
        case kGenericDictionary: {
            if (!s.dictMembers.Covers(v.members)) return BlockErr(Error::IndexOutOfTable);
            const auto members = s.DictMembers(v.members);
            BR_TRY(WriteCount(w, kCodeDict, members.size()));
            for (size_t i = 0; i < members.size(); ++i) {
                if (!s.bytes.Covers(members[i].key)) return BlockErr(Error::IndexOutOfTable);
                const sv key = s.Text(members[i].key);
                if (!IsSfKey(key)) return BlockErr(Error::InvalidKey);
                for (size_t j = 0; j < i; ++j)
                    if (s.Text(members[j].key) == key) return BlockErr(Error::InvalidStructure);
                BR_TRY(WriteCompactString(w, key, kCompactStringMax));
                BR_TRY(WriteMember(members[i].value, s, w));
            }
            return kOk;
        }
        default: return BlockErr(Error::InvalidStructure);
    }
}

// ---- generic values: reading ----

struct GenericReader {
    // Reader and store are borrowed and left part way on failure; ReadGenericFieldValue notes
    // where both stood and puts them back.
    CompactReader& r;
    SfValueStore& s;

    // The inverse of WriteCount: low bits 1 to 7 are the count, 0 means a varint follows. Each
    // counted element takes at least one byte, so a count above the bytes left is refused before a
    // loop starts: 1000 with 10 bytes left is Truncated.
    Result<uint64_t> Count(uint8_t low) {
        uint64_t n = low;
        if (low == 0) {
            auto v = ReadCompactVarint(r);
            if (!v) return v;
            n = *v;
        }
        if (n > r.Remaining()) return Fail(Error::Truncated);
        return n;
    }

    // firstKeyOwner is the pool index where the current block of parameters or dictionary members
    // began, so a key is compared within its own block and may repeat in another. The caller
    // pushes the new owner after this returns, so a key does not meet itself.
    Result<SfRef> Key(uint32_t firstKeyOwner, bool params) {
        auto key = ReadCompactString(r, kCompactStringMax);
        if (!key) return Fail(key.error());
        if (!IsSfKey(*key)) return Fail(Error::InvalidKey);
        if (params) {
            for (uint32_t i = firstKeyOwner; i < s.params.used; ++i)
                if (s.Text(s.params.base[i].key) == *key) return Fail(Error::InvalidStructure);
        } else {
            for (uint32_t i = firstKeyOwner; i < s.dictMembers.used; ++i)
                if (s.Text(s.dictMembers.base[i].key) == *key) return Fail(Error::InvalidStructure);
        }
        return s.AppendBytes({reinterpret_cast<const uint8_t*>(key->data()), key->size()});
    }

    // The payload of an item whose header was read; parameters not included.
    Status Bare(uint8_t header, SfBareItem& out) {
        // Needs a header with a code from 5 to 12; the callers test this beforehand, since a
        // smaller code would not give a kind.
        const uint8_t code = header >> 3, flags = header & 7;
        out = SfBareItem{};
        out.kind = SfKind(code - kCodeFirstItem);
        if (flags & kFlagNever) return BlockErr(Error::UnassignedBitSet);
        const bool sign = flags & kFlagSign;
        switch (out.kind) {
            case SfKind::Integer:
            case SfKind::Date: {
                auto m = ReadCompactVarint(r);
                if (!m) return BlockErr(m.error());
                if (*m > uint64_t(kSfNumberMax)) return BlockErr(Error::IntegerOutOfRange);
                // The cast and the negation both fit because the magnitude was just bounded by
                // kSfNumberMax. Magnitude 5 without the flag gives -5.
                out.number = sign ? int64_t(*m) : -int64_t(*m);
                return kOk;
            }
            case SfKind::Decimal: {
                auto m = ReadCompactVarint(r);
                if (!m) return BlockErr(m.error());
                auto d = ReadCompactVarint(r);
                if (!d) return BlockErr(d.error());
                auto v = DecimalFromRatio(int64_t(*m), *d);
                if (!v) return BlockErr(v.error());
                out.number = sign ? *v : -*v;
                return kOk;
            }
            case SfKind::Boolean: out.boolean = sign; return kOk;
            default: break;
        }
        // Text has no sign, so the bit is refused rather than ignored.
        if (sign) return BlockErr(Error::UnassignedBitSet);
        auto text = ReadCompactString(r, kCompactStringMax);
        if (!text) return BlockErr(text.error());
        if (out.kind == SfKind::String && !IsPrintable(*text)) return BlockErr(Error::InvalidString);
        if (out.kind == SfKind::Token && !IsSfToken(*text)) return BlockErr(Error::InvalidToken);
        if (out.kind == SfKind::DisplayString && !IsValidUtf8(*text)) return BlockErr(Error::InvalidUtf8);
        auto ref = s.AppendBytes({reinterpret_cast<const uint8_t*>(text->data()), text->size()});
        if (!ref) return BlockErr(ref.error());
        out.text = *ref;
        return kOk;
    }

    // Reads the block that follows an item or inner list whose params flag is set. Parameter
    // values are bare, so nothing else enters the params pool during the loop, and the run from
    // first to used is this block alone.
    Result<SfRef> Params() {
        auto h = ReadCompactByte(r);
        if (!h) return Fail(h.error());
        if (*h >= kFirstInvalidHeader) return Fail(Error::InvalidGenericType);
        if ((*h >> 3) != kCodeParams) return Fail(Error::InvalidStructure);
        auto n = Count(*h & 7);
        if (!n) return Fail(n.error());
        const uint32_t first = s.params.used;
        for (uint64_t i = 0; i < *n; ++i) {
            SfParam p;
            auto key = Key(first, true);
            if (!key) return Fail(key.error());
            p.key = *key;
            auto vh = ReadCompactByte(r);
            if (!vh) return Fail(vh.error());
            if (*vh >= kFirstInvalidHeader) return Fail(Error::InvalidGenericType);
            if ((*vh >> 3) < kCodeFirstItem || (*vh & kFlagParams)) return Fail(Error::InvalidStructure);
            if (Status st = Bare(*vh, p.value); !st) return Fail(st.code);
            auto pushed = s.AppendParams({&p, 1});
            if (!pushed) return Fail(pushed.error());
        }
        return SfRef{first, s.params.used - first};
    }

    Result<SfItem> Item(uint8_t header) {
        SfItem item;
        if (Status st = Bare(header, item.bare); !st) return Fail(st.code);
        if (header & kFlagParams) {
            auto p = Params();
            if (!p) return Fail(p.error());
            item.params = *p;
        }
        return item;
    }

    // Reads a list or dictionary member and returns its place in the store. An inner list is
    // pushed after its items and parameters, because it holds their ranges.
    Result<SfMemberValue> Member() {
        auto h = ReadCompactByte(r);
        if (!h) return Fail(h.error());
        if (*h >= kFirstInvalidHeader) return Fail(Error::InvalidGenericType);
        const uint8_t code = *h >> 3;
        if (code == kCodeInnerList) {
            // The low bits may be 0 or 4 here. They hold no count, hence Count(0) below, which
            // forces the varint that WriteMember wrote.
            if ((*h & 7) != 0 && (*h & 7) != kFlagParams) return Fail(Error::UnassignedBitSet);
            auto n = Count(0);
            if (!n) return Fail(n.error());
            const uint32_t first = s.items.used;
            for (uint64_t i = 0; i < *n; ++i) {
                auto ih = ReadCompactByte(r);
                if (!ih) return Fail(ih.error());
                if (*ih >= kFirstInvalidHeader) return Fail(Error::InvalidGenericType);
                if ((*ih >> 3) < kCodeFirstItem) return Fail(Error::InvalidStructure);
                auto item = Item(*ih);
                if (!item) return Fail(item.error());
                auto pushed = s.AppendItems({&*item, 1});
                if (!pushed) return Fail(pushed.error());
            }
            SfInnerList list;
            // The items of this list sit side by side, since Item appends bytes and parameters but
            // no items; a start and a length describe them.
            list.items = {first, s.items.used - first};
            if (*h & kFlagParams) {
                auto p = Params();
                if (!p) return Fail(p.error());
                list.params = *p;
            }
            auto pushed = s.AppendInnerLists({&list, 1});
            if (!pushed) return Fail(pushed.error());
            return SfMemberValue{kSfMemberInnerList, pushed->first};
        }
        if (code < kCodeFirstItem) return Fail(Error::InvalidStructure);
        auto item = Item(*h);
        if (!item) return Fail(item.error());
        auto pushed = s.AppendItems({&*item, 1});
        if (!pushed) return Fail(pushed.error());
        return SfMemberValue{kSfMemberItem, pushed->first};
    }

    // Reads one whole value and takes its form from the header code: 0 is text, 1 a list, 2 a
    // dictionary, 5 to 12 a single item. Inner lists and parameter blocks cannot stand alone and
    // are refused at this level.
    Result<GenericFieldValue> Value() {
        auto h = ReadCompactByte(r);
        if (!h) return Fail(h.error());
        if (*h >= kFirstInvalidHeader) return Fail(Error::InvalidGenericType);
        const uint8_t code = *h >> 3;
        GenericFieldValue v;
        switch (code) {
            case kCodeText: {
                if ((*h & 7) != 0) return Fail(Error::UnassignedBitSet);
                auto text = ReadCompactString(r, kCompactStringMax);
                if (!text) return Fail(text.error());
                if (HasControl(*text)) return Fail(Error::InvalidString);
                v.form = kGenericText;
                // Unlike keys and string items, the text is not copied into the store: the value
                // keeps what ReadCompactString returned.
                v.text = *text;
                return v;
            }
            case kCodeList: {
                auto n = Count(*h & 7);
                if (!n) return Fail(n.error());
                const uint32_t first = s.listMembers.used;
                for (uint64_t i = 0; i < *n; ++i) {
                    auto m = Member();
                    if (!m) return Fail(m.error());
                    auto pushed = s.AppendListMembers({&*m, 1});
                    if (!pushed) return Fail(pushed.error());
                }
                v.form = kGenericList;
                // Members may push items, inner lists and parameters but no list members, so the
                // run from first is unbroken.
                v.members = {first, s.listMembers.used - first};
                return v;
            }
            case kCodeDict: {
                auto n = Count(*h & 7);
                if (!n) return Fail(n.error());
                const uint32_t first = s.dictMembers.used;
                for (uint64_t i = 0; i < *n; ++i) {
                    SfDictMember d;
                    auto key = Key(first, false);
                    if (!key) return Fail(key.error());
                    d.key = *key;
                    auto m = Member();
                    if (!m) return Fail(m.error());
                    d.value = *m;
                    auto pushed = s.AppendDictMembers({&d, 1});
                    if (!pushed) return Fail(pushed.error());
                }
                v.form = kGenericDictionary;
                v.members = {first, s.dictMembers.used - first};
                return v;
            }
            case kCodeInnerList:
            case kCodeParams: return Fail(Error::InvalidStructure);
            default: {
                auto item = Item(*h);
                if (!item) return Fail(item.error());
                v.form = kGenericItem;
                v.item = *item;
                return v;
            }
        }
    }
};

// ---- encoding ----

constexpr size_t kKeptClasses = 128;

// State for encoding one block. CheckLines must run first: it fills the classes, counts and named
// table that the other methods rely on. Repeated lines of a field then merge into one entry at its
// first line, Set-Cookie apart.
struct Encoder {
    std::span<const FieldLine> lines;
    const EncoderContext& ctx;
    SfValueStore& scratch;
    TextWriter& out;
    bool request = false;
    bool destinationKnown = false;
    uint8_t destination = 0;
    // Handed to the codecs' parse; hasDate and date are filled once a codec has taken the Date
    // field.
    ParseContext parse{};

    // Classes of the first 128 lines. Class works out later ones again on demand, so this array
    // does not limit the number of lines.
    std::array<FieldLineClass, kKeptClasses> classes{};
    // Lines per registered id; Value uses it to see whether there is anything to join.
    std::array<uint32_t, 256> idCount{};
    std::array<uint32_t, kMaxNamedFields> named{};  // first line of each distinct name
    std::array<uint32_t, kMaxNamedFields> namedCount{};
    uint32_t namedUsed = 0;
    std::array<bool, 256> handled{};

    FieldLineClass Class(size_t i) const {
        return i < kKeptClasses ? classes[i] : ClassifyFieldLine(lines[i], ctx, uint32_t(i));
    }
    // Position of the line's name among the distinct unregistered names.
    uint32_t NameSlot(size_t i) const {
        // UINT32_MAX means a new name, which can occur only while CheckLines is still filling the
        // table.
        for (uint32_t k = 0; k < namedUsed; ++k)
            if (FoldedEqual(lines[named[k]].name, lines[i].name)) return k;
        return UINT32_MAX;
    }

    // Checks every line before anything is written, even those dropped later, so one bad name or
    // oversized value fails the whole block. Names must be known to be tokens before the second
    // loop hands them to ClassifyFieldLine.
    Status CheckLines() {
        uint64_t total = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const FieldLine& l = lines[i];
            if (!BlockIsToken(l.name)) return BlockErr(Error::InvalidFieldName);
            if (l.value.size() > kSfMaxFieldLength) return BlockErr(Error::FieldValueTooLarge);
            total += l.name.size() + l.value.size();
            if (total > kMaxBlockLength) return BlockErr(Error::HeaderBlockTooLarge);
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            const FieldLineClass c = ClassifyFieldLine(lines[i], ctx, uint32_t(i));
            if (i < kKeptClasses) classes[i] = c;
            if (c == kFieldNamed) {
                uint32_t slot = NameSlot(i);
                if (slot == UINT32_MAX) {
                    if (namedUsed == kMaxNamedFields) return BlockErr(Error::TooManyNamedFields);
                    slot = namedUsed++;
                    named[slot] = uint32_t(i);
                }
                ++namedCount[slot];
            } else if (c != kFieldNone) {
                ++idCount[c];
            }
        }
        return kOk;
    }

    bool SameField(size_t i, FieldLineClass c, uint32_t slot) const {
        if (Class(i) != c) return false;
        return c != kFieldNamed || NameSlot(i) == slot;
    }

    // The field's value: this line's, or every line of the field from here on joined.
    Result<sv> Value(size_t i, FieldLineClass c, uint32_t slot) {
        // A single line, or a Set-Cookie line, gives its own value without a copy. Otherwise the
        // pieces are joined in line order: "a" and "b" become "a, b". i must be the field's first
        // line, or earlier pieces would be missing. The joined text lives in scratch and holds
        // until Handle rolls back.
        const uint32_t count = c == kFieldNamed ? namedCount[slot] : idCount[c];
        if (count <= 1 || c == kFieldSetCookie) return lines[i].value;
        const uint32_t start = scratch.bytes.used;
        bool firstPiece = true;
        for (size_t j = i; j < lines.size(); ++j) {
            if (!SameField(j, c, slot)) continue;
            const sv v = lines[j].value;
            if (!firstPiece) {
                static constexpr uint8_t kSep[] = {',', ' '};
                auto r = scratch.AppendBytes(kSep);
                if (!r) return Fail(r.error());
            }
            firstPiece = false;
            auto r = scratch.AppendBytes({reinterpret_cast<const uint8_t*>(v.data()), v.size()});
            if (!r) return Fail(r.error());
        }
        return scratch.Text({start, scratch.bytes.used - start});
    }

    Status Generic(sv value, FieldKind kind) {
        auto g = ParseGenericFieldValue(value, kind, scratch);
        if (!g) return BlockErr(g.error());
        return WriteGenericFieldValue(*g, scratch, out);
    }

    // Scratch is given back after each field, whether it worked or not, so the store needs room
    // for the largest field rather than for the sum of them.
    Status Handle(size_t i, FieldLineClass c) {
        const SfMark mark = scratch.Mark();
        Status s = HandleIn(i, c);
        scratch.Rollback(mark);
        return s;
    }

    // Chooses the entry form: marker, name and generic value for an unregistered field; id and
    // generic value where there is no codec; id and the codec's bytes; or kFieldGeneric, id and
    // generic value where the codec cannot be used.
    Status HandleIn(size_t i, FieldLineClass c) {
        const uint32_t slot = c == kFieldNamed ? NameSlot(i) : 0;
        auto value = Value(i, c, slot);
        if (!value) return BlockErr(value.error());
        if (c == kFieldNamed) {
            const sv name = lines[i].name;
            BR_TRY(WriteCompactByte(out, kFieldNamed));
            BR_TRY(WriteCompactString(out, name, kCompactStringMax));
            // The name was written last, so it is the final name.size() bytes and can be lowered
            // in place. Decoder::Named refuses capitals, so "X-Foo" must go out as "x-foo".
            for (uint64_t k = out.used - name.size(); k < out.used; ++k) out.data[k] = uint8_t(FoldAscii(char(out.data[k])));
            return Generic(*value, FieldKind::Unstructured);
        }
        const FieldKind kind = *FieldRegistry::Kind(c);
        auto codec = FieldRegistry::Codec(c);
        if (!codec) {
            BR_TRY(WriteCompactByte(out, c));
            return Generic(*value, kind);
        }
        // A field typed only on the other side would not decode into this record.
        if (!FieldRegistry::CodecServes(c, request)) {
            // After the id alone, Decoder::Fields would hand the bytes to the codec; the marker
            // makes it read a generic value.
            BR_TRY(WriteCompactByte(out, kFieldGeneric));
            BR_TRY(WriteCompactByte(out, c));
            return Generic(*value, kind);
        }
        const uint64_t idAt = out.used;
        BR_TRY(WriteCompactByte(out, c));
        Status r;
        // With a known destination, an Accept equal to the value AcceptForDestination gives needs
        // the id byte alone, with no payload. A different one is made to fail here so that it
        // takes the generic form below.
        if (c == kFieldAccept && destinationKnown) {
            auto accept = AcceptForDestination(destination);
            r = accept && *accept == *value ? kOk : BlockErr(Error::SchemaCannotRepresent);
        } else {
            r = (*codec)->parse(*value, parse, out);
        }
        if (r) {
            // Later codecs see this date through parse. It is set only when the codec took the
            // Date, because Decoder::Fields likewise sets its base date only for a Date in codec
            // form.
            if (c == kFieldDate) {
                if (auto d = ParseHttpDateNow(*value)) {
                    parse.hasDate = 1;
                    parse.date = *d;
                }
            }
            // The id and a single zero byte are an empty policy: with idAt 40, used is 42 and byte
            // 41 is 0, and used goes back to 40. Without a drop list in force the entry stays.
            if (c == kFieldPermissionsPolicy && ctx.hasDropList && !ctx.keepAll && out.used == idAt + 2 &&
                out.data[idAt + 1] == 0)
                out.used = idAt;  // an empty policy is not kept
            return kOk;
        }
        // Lack of room is passed up, so that a full buffer is not mistaken for a value the codec
        // cannot hold. After another error the id and any partial output are cut off, and the
        // entry starts again in generic form.
        if (r.code == Error::BufferTooSmall || r.code == Error::ArenaFull) return r;
        out.used = idAt;
        BR_TRY(WriteCompactByte(out, kFieldGeneric));
        BR_TRY(WriteCompactByte(out, c));
        return Generic(*value, kind);
    }

    Status Fields() {
        // The Date goes first: codecs store other dates relative to it.
        for (size_t i = 0; i < lines.size(); ++i) {
            // The first Date line starts the entry and Value joins any others to it. Marking the
            // id handled keeps the second loop from writing it again.
            if (Class(i) != kFieldDate || handled[kFieldDate]) continue;
            handled[kFieldDate] = true;
            BR_TRY(Handle(i, kFieldDate));
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            const FieldLineClass c = Class(i);
            if (c == kFieldNone) continue;
            if (c == kFieldNamed) {
                // An unregistered field is written at its first line, from which Value collects
                // the rest. NameSlot finds a slot here because CheckLines has entered the name.
                if (named[NameSlot(i)] != i) continue;
            } else {
                // Set-Cookie gets an entry per line, as its values cannot be joined with commas;
                // CheckId makes the same exception for repeats.
                if (handled[c] && c != kFieldSetCookie) continue;
                handled[c] = true;
            }
            BR_TRY(Handle(i, c));
        }
        return WriteCompactByte(out, kFieldNone);
    }
};

// The shared course of both encoders. Lines are checked before head writes the method or status,
// and the fields follow. Scratch is rolled back in either case, and a failure returns the output
// length to where it began, so the caller gets a whole block or none.
template <class Head>
Status Encode(std::span<const FieldLine> lines, const EncoderContext& ctx, SfValueStore& scratch, TextWriter& out,
              bool request, Head head) {
    const uint64_t begin = out.used;
    const SfMark mark = scratch.Mark();
    Encoder e{lines, ctx, scratch, out};
    e.request = request;
    e.parse.scratch = &scratch;
    Status s = e.CheckLines();
    if (s && request) {
        for (const FieldLine& l : lines) {
            // The first such line decides. A value DestinationByName does not find still sets
            // destinationKnown, with destination 0.
            if (FoldedEqual(l.name, "sec-fetch-dest")) {
                auto d = DestinationByName(l.value);
                e.destination = d ? *d : 0;
                e.destinationKnown = true;
                break;
            }
        }
    }
    if (s) s = head();
    if (s) s = e.Fields();
    scratch.Rollback(mark);
    if (!s) out.used = begin;
    return s;
}

// ---- decoding ----

// A decode writes into the free tails of the record's arrays and moves the result to the
// front only once it has succeeded, so a failed decode leaves the old content intact.
template <class T>
void OpenTail(T*& base, uint64_t& capacity, uint64_t used) {
    // Clamped so that the tail cannot start past the end of the array. With capacity 100 and 30
    // used, base moves up by 30 and capacity drops to 70: a decode has just the free part to work
    // in, although the old content goes away on success.
    const uint64_t u = used < capacity ? used : capacity;
    base += u;
    capacity -= u;
}

// An array missing here would be overwritten from its front and lost when a decode fails, so a new
// FieldSet array needs a line both here and in CloseWindow. Clear comes last because the calls
// above read the old counts.
void OpenWindow(FieldSet& f) {
    OpenTail(f.text, f.textCapacity, f.textUsed);
    OpenTail(f.strings, f.stringCapacity, f.stringCount);
    OpenTail(f.entries, f.entryCapacity, f.entryCount);
    OpenTail(f.languages, f.languageCapacity, f.languageCount);
    OpenTail(f.vary, f.varyCapacity, f.varyCount);
    OpenTail(f.cookies, f.cookieCapacity, f.cookieCount);
    OpenTail(f.altSvc, f.altSvcCapacity, f.altSvcCount);
    OpenTail(f.permissions, f.permissionsCapacity, f.permissionsCount);
    OpenTail(f.values.bytes.base, f.values.bytes.capacity, f.values.bytes.used);
    OpenTail(f.values.items.base, f.values.items.capacity, f.values.items.used);
    OpenTail(f.values.params.base, f.values.params.capacity, f.values.params.used);
    OpenTail(f.values.innerLists.base, f.values.innerLists.capacity, f.values.innerLists.used);
    OpenTail(f.values.listMembers.base, f.values.listMembers.capacity, f.values.listMembers.used);
    OpenTail(f.values.dictMembers.base, f.values.dictMembers.capacity, f.values.dictMembers.used);
    f.Clear();
}

template <class T>
void MoveFront(T*& base, uint64_t& capacity, uint64_t used, T* origBase, uint64_t origCapacity) {
    // The ranges can overlap, as when 50 new elements move down over 10 old ones, hence memmove.
    // Elements move as raw bytes, so their types must allow that. Ranges kept as index and count,
    // like SfRef, stay right because they count from the base.
    if (used != 0 && base != origBase) std::memmove(static_cast<void*>(origBase), base, used * sizeof(T));
    base = origBase;
    capacity = origCapacity;
}

// o is the field set from before OpenWindow and supplies the original bases and capacities; the
// counts in f are the new ones and stay.
void CloseWindow(FieldSet& f, const FieldSet& o) {
    MoveFront(f.text, f.textCapacity, f.textUsed, o.text, o.textCapacity);
    MoveFront(f.strings, f.stringCapacity, f.stringCount, o.strings, o.stringCapacity);
    MoveFront(f.entries, f.entryCapacity, f.entryCount, o.entries, o.entryCapacity);
    MoveFront(f.languages, f.languageCapacity, f.languageCount, o.languages, o.languageCapacity);
    MoveFront(f.vary, f.varyCapacity, f.varyCount, o.vary, o.varyCapacity);
    MoveFront(f.cookies, f.cookieCapacity, f.cookieCount, o.cookies, o.cookieCapacity);
    MoveFront(f.altSvc, f.altSvcCapacity, f.altSvcCount, o.altSvc, o.altSvcCapacity);
    MoveFront(f.permissions, f.permissionsCapacity, f.permissionsCount, o.permissions, o.permissionsCapacity);
    auto pool = [](auto& p, const auto& q) { MoveFront(p.base, p.capacity, p.used, q.base, q.capacity); };
    pool(f.values.bytes, o.values.bytes);
    pool(f.values.items, o.values.items);
    pool(f.values.params, o.values.params);
    pool(f.values.innerLists, o.values.innerLists);
    pool(f.values.listMembers, o.values.listMembers);
    pool(f.values.dictMembers, o.values.dictMembers);
}

struct Decoder {
    CompactReader r;
    FieldSet& f;
    MessageTarget target;
    // One bit per id in four 64-bit words: id 70 is bit 6 of word 1. Fields copies it to presence
    // when the block ends well.
    std::array<uint64_t, 4> seen{};

    bool Seen(FieldId id) const { return (seen[id >> 6] >> (id & 63)) & 1; }

    // Reads a generic value into the next entry. name is the index of an interned name for an
    // unregistered field and 0 for a registered one. The limit is 65535 entries even in a larger
    // array.
    Status StoreGeneric(FieldId id, uint32_t name) {
        const uint64_t cap = f.entryCapacity < 65535 ? f.entryCapacity : 65535;
        if (f.entryCount >= cap) return BlockErr(Error::ArenaFull);
        auto v = ReadGenericFieldValue(r, f.values);
        if (!v) return BlockErr(v.error());
        f.entries[f.entryCount++] = FieldEntry{id, name, *v};
        return kOk;
    }

    // Runs for typed and generic entries alike, so a field cannot appear once in each form. The
    // bit is set after the refusals.
    Status CheckId(uint64_t id) {
        if (id < kFirstFieldId || id > kLastFieldId) return BlockErr(Error::IndexOutOfTable);
        if (ConnectionSpecificId(FieldId(id))) return BlockErr(Error::ConnectionSpecificField);
        if (Seen(FieldId(id)) && id != kFieldSetCookie) return BlockErr(Error::DuplicateField);
        seen[id >> 6] |= uint64_t(1) << (id & 63);
        return kOk;
    }

    // Accepts the spelling the encoder produces: a lower-case token without a registered id. A
    // registered name spelled out here would get round CheckId and its duplicate test, so it is
    // refused.
    Status Named() {
        auto name = ReadCompactString(r, kCompactStringMax);
        if (!name) return BlockErr(name.error());
        if (!BlockIsToken(*name)) return BlockErr(Error::InvalidFieldName);
        for (char c : *name)
            if (c >= 'A' && c <= 'Z') return BlockErr(Error::InvalidFieldName);
        if (FieldRegistry::Find(*name)) return BlockErr(Error::InvalidFieldName);
        if (*IsConnectionSpecific(*name)) return BlockErr(Error::ConnectionSpecificField);
        if (f.namedCount >= kMaxNamedFields) return BlockErr(Error::TooManyNamedFields);
        auto index = f.Intern(*name);
        if (!index) return BlockErr(index.error());
        ++f.namedCount;
        return StoreGeneric(kFieldNone, *index);
    }

    Status Fields(int64_t* responseDate) {
        for (;;) {
            auto b = ReadCompactByte(r);
            if (!b) return BlockErr(Error::Truncated);
            const uint8_t first = *b;
            if (first == kFieldNone) {
                // The marker must be the last byte of the block. Running out of bytes before it is
                // Truncated, so a cut block does not pass for a complete one.
                if (r.Remaining() != 0) return BlockErr(Error::TrailingBytes);
                f.presence = seen;
                return kOk;
            }
            if (first == kFieldNamed) {
                BR_TRY(Named());
                continue;
            }
            if (first == kFieldGeneric) {
                auto id = ReadCompactByte(r);
                if (!id) return BlockErr(Error::Truncated);
                if (*id == 0) return BlockErr(Error::ZeroIdInsideValue);
                BR_TRY(CheckId(*id));
                BR_TRY(StoreGeneric(*id, 0));
                continue;
            }
            // No entry may start with this marker, so both outcomes are errors; the number after
            // it just picks which.
            if (first == kFieldReserved) {
                auto v = ReadCompactVarint(r);
                if (!v) return BlockErr(v.error());
                return BlockErr(*v == 0 ? Error::ZeroIdInsideValue : Error::IndexOutOfTable);
            }
            BR_TRY(CheckId(first));
            auto codec = FieldRegistry::Codec(first);
            if (!codec) {
                BR_TRY(StoreGeneric(first, 0));
                continue;
            }
            BR_TRY((*codec)->decode(r, target));
            // Codecs that follow can resolve dates against target. For a response the decoded date
            // is fetched from the record; for a request target.date stays as the codec left it.
            if (first == kFieldDate) {
                target.hasDate = 1;
                if (responseDate != nullptr) target.date = *responseDate;
            }
        }
    }
};


// The first byte holds the method number in its low seven bits, and its top bit tells whether an
// authority follows: 0x82 is method 2 with an authority. Then come the method name if the number
// is 0, the authority, the target and the fields.
Status DecodeRequestIn(std::span<const uint8_t> block, RequestRecord& rec) {
    Decoder d{CompactReader{block.data(), block.size(), 0}, rec.fields, {}};
    d.target.request = &rec;
    auto b = ReadCompactByte(d.r);
    if (!b) return BlockErr(Error::Truncated);
    const uint8_t number = *b & 0x7F;
    if (number > kMethodCount) return BlockErr(Error::IndexOutOfTable);
    if (number == 0) {
        auto name = ReadCompactString(d.r, kCompactStringMax);
        if (!name) return BlockErr(name.error());
        // A method the table has must be sent by number, so its spelled-out name is refused.
        if (!BlockIsToken(*name) || MethodTable::Find(*name)) return BlockErr(Error::InvalidMethod);
    }
    rec.method = number;
    sv authority;
    if (*b & 0x80) {
        auto a = ReadCompactString(d.r, kCompactStringMax);
        if (!a) return BlockErr(a.error());
        if (!IsVisible(*a)) return BlockErr(Error::InvalidStructure);
        authority = *a;
    }
    auto t = ReadCompactString(d.r, kCompactStringMax);
    if (!t) return BlockErr(t.error());
    if (!IsVisible(*t)) return BlockErr(Error::InvalidStructure);
    if (!authority.empty()) {
        auto a = rec.fields.CopyText(authority);
        if (!a) return BlockErr(a.error());
        rec.authority = *a;
    }
    auto target = rec.fields.CopyText(*t);
    if (!target) return BlockErr(target.error());
    rec.target = *target;
    return d.Fields(nullptr);
}

// A non-zero first byte is a StatusCodeTable number; zero means the status itself follows as a
// varint.
Status DecodeResponseIn(std::span<const uint8_t> block, ResponseRecord& rec) {
    Decoder d{CompactReader{block.data(), block.size(), 0}, rec.fields, {}};
    d.target.response = &rec;
    auto b = ReadCompactByte(d.r);
    if (!b) return BlockErr(Error::Truncated);
    if (*b != 0) {
        auto code = StatusCodeTable::Code(*b);
        if (!code) return BlockErr(code.error());
        rec.status = *code;
    } else {
        auto v = ReadCompactVarint(d.r);
        if (!v) return BlockErr(v.error());
        // The range test comes first, so the cast cannot cut a large number down to a plausible
        // one: 65736 would become 200. A status the table has must use its number.
        if (*v < 100 || *v > 599 || StatusCodeTable::Find(uint16_t(*v))) return BlockErr(Error::InvalidStatusCode);
        rec.status = uint16_t(*v);
    }
    return d.Fields(&rec.date);
}

// Runs body on an emptied record whose arrays are the free tails of the old ones. On failure the
// saved struct goes back, and what it points to is still there because the writes went behind it.
// On success CloseWindow moves the new content over the old.
template <class Record, class Body>
Status Decode(std::span<const uint8_t> block, Record& rec, Body body) {
    if (block.size() > kMaxBlockLength) return BlockErr(Error::HeaderBlockTooLarge);
    const Record saved = rec;
    rec = Record{};
    rec.fields = saved.fields;
    OpenWindow(rec.fields);
    Status s = body(block, rec);
    if (!s) {
        rec = saved;
        return s;
    }
    CloseWindow(rec.fields, saved.fields);
    return s;
}

}  // namespace

// Used for field names and methods. Spaces, controls and bytes from 0x80 up fail.
bool IsHttpTokenChar(uint8_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
        case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

// kFieldNone drops the line, kFieldNamed spells out its name, and another result is its registered
// id. Connection-specific names and the drop list come first, so a known class cannot bring such a
// line back. IsConnectionSpecific's result is read unchecked, so the name must be one it accepts;
// CheckLines lets only tokens through.
FieldLineClass ClassifyFieldLine(const FieldLine& line, const EncoderContext& ctx, uint32_t index) {
    if (*IsConnectionSpecific(line.name)) return kFieldNone;
    if (ctx.hasDropList && !ctx.keepAll)
        for (sv name : ctx.drop)
            if (FoldedEqual(name, line.name)) return kFieldNone;
    // knownClasses runs parallel to the lines, so index must be the line's place in that same
    // list. A class up to kFieldGeneric is treated as an unregistered name.
    if (index < ctx.knownCount && ctx.knownClasses != nullptr) {
        const FieldLineClass c = ctx.knownClasses[index];
        return c <= kFieldGeneric ? kFieldNamed : c;
    }
    auto id = FieldRegistry::Find(line.name);
    return id ? *id : kFieldNamed;
}

// Tries the grammar of the field's kind first and falls back to plain text, so an odd value can
// still be carried if it has no control bytes. Parsed parts go into store, and the result refers
// to them there.
Result<GenericFieldValue> ParseGenericFieldValue(sv text, FieldKind kind, SfValueStore& store) {
    if (text.size() > kSfMaxFieldLength) return Fail(Error::FieldValueTooLarge);
    GenericFieldValue v;
    Error e = Error::InvalidStructure;
    switch (kind) {
        case FieldKind::Unstructured:
        case FieldKind::Item:
            if (auto r = ParseSfItem(text, store)) {
                v.form = kGenericItem;
                v.item = *r;
                return v;
            } else {
                e = r.error();
            }
            break;
        case FieldKind::List:
            if (auto r = ParseSfList(text, store)) {
                v.form = kGenericList;
                v.members = *r;
                return v;
            } else {
                e = r.error();
            }
            break;
        case FieldKind::Dictionary:
            if (auto r = ParseSfDictionary(text, store)) {
                v.form = kGenericDictionary;
                v.members = *r;
                return v;
            } else {
                e = r.error();
            }
            break;
        case FieldKind::UriReference:
            // A URI reference is kept as a String item without being parsed. One with a byte such
            // as 0xC3 is not printable ASCII but has no control either, so it ends as plain text
            // below.
            if (!IsPrintable(text)) {
                e = Error::InvalidString;
            } else if (auto r = store.AppendBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()})) {
                v.form = kGenericItem;
                v.item.bare.kind = SfKind::String;
                v.item.bare.text = *r;
                return v;
            } else {
                e = r.error();
            }
            break;
        case FieldKind::HttpDate:
            if (auto r = ParseHttpDateNow(text)) {
                v.form = kGenericItem;
                v.item.bare.kind = SfKind::Date;
                v.item.bare.number = *r;
                return v;
            } else {
                e = r.error();
            }
            break;
        default: return Fail(Error::InvalidStructure);
    }
    // A full store says nothing about the text, so it is reported instead of being hidden by the
    // text form; InvalidStructure is final too.
    if (e == Error::ArenaFull || e == Error::InvalidStructure) return Fail(e);
    if (HasControl(text)) return Fail(Error::InvalidString);
    v = GenericFieldValue{};
    v.form = kGenericText;
    // The text is not copied, so the caller's bytes must stay valid while the value is in use.
    v.text = text;
    return v;
}

Status WriteGenericFieldValue(const GenericFieldValue& value, const SfValueStore& store, TextWriter& out) {
    const uint64_t before = out.used;
    Status s = WriteGenericBody(value, store, out);
    if (!s) out.used = before;
    return s;
}

// Failure undoes both sides: the store goes back to the mark, and the reader to the first byte of
// the value.
Result<GenericFieldValue> ReadGenericFieldValue(CompactReader& reader, SfValueStore& store) {
    const SfMark mark = store.Mark();
    const uint64_t at = reader.position;
    GenericReader g{reader, store};
    auto v = g.Value();
    if (!v) {
        store.Rollback(mark);
        reader.position = at;
    }
    return v;
}

// An authority that is empty or equal to defaultAuthority is left out, and the decoded record then
// has none, so whoever reads the block must know the same default.
Status EncodeRequestBlock(sv method, sv authority, sv defaultAuthority, sv target, std::span<const FieldLine> lines,
                          const EncoderContext& context, SfValueStore& scratch, TextWriter& out) {
    return Encode(lines, context, scratch, out, true, [&]() -> Status {
        auto number = MethodTable::Find(method);
        if (!number && !BlockIsToken(method)) return BlockErr(Error::InvalidMethod);
        const bool withAuthority = !authority.empty() && authority != defaultAuthority;
        if (withAuthority && !IsVisible(authority)) return BlockErr(Error::InvalidStructure);
        if (!IsVisible(target)) return BlockErr(Error::InvalidStructure);
        // The checks are done before this first byte. A known method gives its number, plus 0x80
        // when an authority follows; an unknown one with an authority gives 0x80 and then its
        // name.
        BR_TRY(WriteCompactByte(out, uint8_t((number ? *number : 0) | (withAuthority ? 0x80 : 0))));
        if (!number) BR_TRY(WriteCompactString(out, method, kCompactStringMax));
        if (withAuthority) BR_TRY(WriteCompactString(out, authority, kCompactStringMax));
        return WriteCompactString(out, target, kCompactStringMax);
    });
}

Status EncodeResponseBlock(uint16_t status, std::span<const FieldLine> lines, const EncoderContext& context,
                           SfValueStore& scratch, TextWriter& out) {
    return Encode(lines, context, scratch, out, false, [&]() -> Status {
        auto number = StatusCodeTable::Find(status);
        if (number) return WriteCompactByte(out, *number);
        // Only NotInTable leads to the long form, a zero byte and a varint; another error is
        // passed up.
        if (number.error() != Error::NotInTable) return BlockErr(number.error());
        BR_TRY(WriteCompactByte(out, 0));
        return WriteCompactVarint(out, status);
    });
}

Status DecodeRequestBlock(std::span<const uint8_t> block, RequestRecord& record) {
    return Decode(block, record, DecodeRequestIn);
}

Status DecodeResponseBlock(std::span<const uint8_t> block, ResponseRecord& record) {
    return Decode(block, record, DecodeResponseIn);
}

}  // namespace Oskeldar::Brevanta::Http
