/*
 * Turns structured field text (RFC 9651) into values held in a caller's SfValueStore, and turns
 * such values back into text. A value refers to its parts by position and count within the store's
 * separate pools, so nested parts are appended before whatever refers to them. Parsing goes
 * through RunParse, which runs one Parser over the text and rolls every pool back to a mark if
 * anything fails. Serialising goes through Guarded, which likewise restores the writer's length,
 * so the inner routines simply return at the first error. References stay meaningful only until
 * the store is rolled back or cleared past them.
 */
#include "Net/Http/StructuredFields.h"

#include <cstring>

#include "Net/Http/Base64.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;

// Copies the entries to the end of the pool and returns their position and count, or changes
// nothing if they do not all fit. The entries are copied as raw bytes, so T must be trivially
// copyable.
template <class T>
Result<SfRef> AppendTo(SfPool<T>& pool, std::span<const T> src) {
    const uint64_t limit = pool.Limit();
    // Comparing used with the limit first keeps the subtraction from wrapping round.
    if (pool.used > limit || src.size() > limit - pool.used) return Fail(Error::ArenaFull);
    if (!src.empty()) std::memcpy(pool.base + pool.used, src.data(), src.size() * sizeof(T));
    SfRef r{pool.used, uint32_t(src.size())};
    pool.used += uint32_t(src.size());
    return r;
}

// Appends one entry and returns its index, which becomes the reference that a member or list
// stores.
template <class T>
Result<uint32_t> PushOne(SfPool<T>& pool, const T& v) {
    if (pool.used >= pool.Limit()) return Fail(Error::ArenaFull);
    pool.base[pool.used] = v;
    return pool.used++;
}

// An empty span stands both for an empty reference and for one outside the pool. Code that must
// tell them apart, as the serialisers do, calls Covers first.
template <class T>
std::span<const T> View(const SfPool<T>& pool, SfRef r) {
    if (!pool.Covers(r) || r.count == 0) return {};
    return {pool.base + r.first, r.count};
}

bool SfIsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsAlpha(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsLcAlpha(uint8_t c) { return c >= 'a' && c <= 'z'; }

// Does not check that a lies within the pool; the callers pass keys that this parse has stored
// itself.
bool SameBytes(const SfValueStore& s, SfRef a, std::string_view b) {
    if (a.count != b.size()) return false;
    return b.empty() || std::memcmp(s.bytes.base + a.first, b.data(), b.size()) == 0;
}

// How a parameter set or dictionary is read. Normal stores entries as they come and suffices when
// no key repeats. Otherwise the text is read twice more: Keys fixes the place of each key and
// notes where it occurs last, then Values stores just those last values.
enum class Pass { Normal, Keys, Values };
// Placeholders written by the Keys pass; while one is in place, the entry's number or index holds
// the ordinal of the key's last occurrence. The Values pass replaces them all, and the serialisers
// refuse them as unknown kinds.
constexpr uint8_t kPendingMember = 0xFF;
constexpr SfKind kPendingParam = SfKind(0xFF);

// A cursor over the text. A successful method leaves pos just past what it read; a failing one
// leaves pos and the pools wherever they were, because RunParse discards the whole attempt.
struct Parser {
    std::string_view text;
    size_t pos = 0;
    SfValueStore& store;

    bool AtEnd() const { return pos >= text.size(); }
    // Has no bounds test of its own, so callers check AtEnd first.
    uint8_t Peek() const { return uint8_t(text[pos]); }
    void SkipSp() {
        while (pos < text.size() && text[pos] == ' ') ++pos;
    }
    void SkipOws() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    }

    Status PushByte(uint8_t c) {
        auto r = PushOne(store.bytes, c);
        return r ? Status::Ok() : Status::Fail(r.error());
    }

    Result<std::string_view> Key() {
        if (AtEnd() || !IsSfKeyStart(Peek())) return Fail(Error::InvalidKey);
        const size_t start = pos++;
        while (!AtEnd() && IsSfKeyChar(Peek())) ++pos;
        return text.substr(start, pos - start);
    }

    Result<SfRef> CopyText(std::string_view s) {
        return store.AppendBytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    }

    // Integer or Decimal; kind and number filled in.
    Status Number(SfBareItem& out) {
        // The sign is kept apart and not counted in chars, which counts digits and the point.
        // Integers may have 15 digits; decimals may have 12 digits before the point and 1 to 3
        // after it.
        bool negative = false;
        if (!AtEnd() && Peek() == '-') {
            negative = true;
            ++pos;
        }
        if (AtEnd() || !SfIsDigit(Peek())) return Status::Fail(Error::StructuredFieldSyntax);
        bool decimal = false;
        size_t chars = 0, pointAt = 0;
        int64_t whole = 0, frac = 0;
        size_t fracDigits = 0;
        while (!AtEnd()) {
            const uint8_t c = Peek();
            if (SfIsDigit(c)) {
                if (decimal) {
                    frac = frac * 10 + (c - '0');
                    ++fracDigits;
                } else {
                    whole = whole * 10 + (c - '0');
                }
            } else if (c == '.' && !decimal) {
                // With 13 or more digits already read, the number could still be an integer but
                // not a decimal, so the point is what makes it fail.
                if (chars > 12) return Status::Fail(Error::DecimalOutOfRange);
                decimal = true;
                pointAt = chars;
            } else {
                break;
            }
            ++chars;
            ++pos;
            // Testing the length inside the loop stops after at most 16 digits, long before the
            // int64_t sums could overflow.
            if (!decimal && chars > 15) return Status::Fail(Error::IntegerOutOfRange);
            if (decimal && chars > 16) return Status::Fail(Error::DecimalOutOfRange);
        }
        (void)pointAt;
        if (!decimal) {
            out.kind = SfKind::Integer;
            out.number = negative ? -whole : whole;
            return Status::Ok();
        }
        if (fracDigits == 0) return Status::Fail(Error::StructuredFieldSyntax);
        if (fracDigits > 3) return Status::Fail(Error::DecimalOutOfRange);
        // Brings the fraction to thousandths: "1.5" has frac 5 and one digit, which grows to 500,
        // and the stored number is 1 * 1000 + 500 = 1500.
        for (size_t i = fracDigits; i < 3; ++i) frac *= 10;
        out.kind = SfKind::Decimal;
        out.number = whole * 1000 + frac;
        // The sign is applied to the finished sum, since the whole part of "-0.5" is 0 and could
        // not carry it; the result is -500.
        if (negative) out.number = -out.number;
        return Status::Ok();
    }

    Status String(SfBareItem& out) {
        ++pos;  // opening quote
        // Unescaped characters go straight into the byte pool. Nothing else is appended there
        // during the loop, so the string is one unbroken run from start, and escapes make it
        // shorter than its source text.
        const uint32_t start = store.bytes.used;
        for (;;) {
            if (AtEnd()) return Status::Fail(Error::InvalidString);
            uint8_t c = Peek();
            ++pos;
            if (c == '\\') {
                if (AtEnd()) return Status::Fail(Error::InvalidString);
                c = Peek();
                ++pos;
                // A backslash may precede just a quote or another backslash; anything else after
                // it is an error, not a literal.
                if (c != '"' && c != '\\') return Status::Fail(Error::InvalidString);
            } else if (c == '"') {
                break;
            } else if (c < 0x20 || c > 0x7E) {
                return Status::Fail(Error::InvalidString);
            }
            if (Status s = PushByte(c); !s) return s;
        }
        out.kind = SfKind::String;
        out.text = {start, store.bytes.used - start};
        return Status::Ok();
    }

    Status Token(SfBareItem& out) {
        // BareItem has already accepted the first character as a letter or "*", so it is stepped
        // over without a test.
        const size_t start = pos++;
        while (!AtEnd() && IsSfTokenChar(Peek())) ++pos;
        auto r = CopyText(text.substr(start, pos - start));
        if (!r) return Status::Fail(r.error());
        out.kind = SfKind::Token;
        out.text = *r;
        return Status::Ok();
    }

    Status ByteSequence(SfBareItem& out) {
        ++pos;
        const size_t close = text.find(':', pos);
        if (close == std::string_view::npos) return Status::Fail(Error::InvalidByteSequence);
        const std::string_view b64 = text.substr(pos, close - pos);
        pos = close + 1;
        SfPool<uint8_t>& pool = store.bytes;
        const uint32_t start = pool.used;
        // Decodes directly into the free end of the byte pool. The pool's own count moves after
        // success, so a failed attempt leaves no bytes counted.
        Base64Buffer buf{pool.base + start, uint64_t(pool.Limit()) - start, 0};
        Status s = Base64Decode(b64, true, buf);
        if (!s && s.code == Error::NonZeroBase64PadBits) {
            // Accept the text with its unused bits cleared.
            buf.used = 0;
            // The second attempt splits the text: complete groups of four decode as they are, and
            // the last two or three characters are rebuilt with their spare bits cleared. For
            // example "aGl=" ends in "l", value 37; clearing two bits gives 36, which is "k", and
            // "aGk=" decodes to the two bytes of "hi".
            const size_t eq = b64.find('=');
            const std::string_view data = b64.substr(0, eq == std::string_view::npos ? b64.size() : eq);
            const size_t whole = data.size() / 4 * 4;
            s = Base64Decode(data.substr(0, whole), false, buf);
            if (s) {
                static constexpr char kAlphabet[] =
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
                char tail[4] = {'=', '=', '=', '='};
                const size_t rest = data.size() - whole;
                for (size_t i = 0; i < rest; ++i) tail[i] = data[whole + i];
                const char* at = std::strchr(kAlphabet, tail[rest - 1]);
                int v = int(at - kAlphabet);
                // Two characters carry 12 bits for one byte and so have 4 spare; three carry 18
                // bits for two bytes and have 2 spare.
                v &= rest == 2 ? ~0x0F : ~0x03;
                tail[rest - 1] = kAlphabet[v];
                s = Base64Decode(std::string_view(tail, 4), false, buf);
            }
        }
        // The output buffer is the pool itself, so running out of buffer is reported as a full
        // arena.
        if (!s) return Status::Fail(s.code == Error::BufferTooSmall ? Error::ArenaFull : s.code);
        pool.used += uint32_t(buf.used);
        out.kind = SfKind::ByteSequence;
        out.text = {start, uint32_t(buf.used)};
        return Status::Ok();
    }

    Status Boolean(SfBareItem& out) {
        ++pos;
        if (AtEnd() || (Peek() != '0' && Peek() != '1')) return Status::Fail(Error::InvalidBoolean);
        out.kind = SfKind::Boolean;
        out.boolean = Peek() == '1';
        ++pos;
        return Status::Ok();
    }

    Status Date(SfBareItem& out) {
        ++pos;
        Status s = Number(out);
        // Number does the digits; its range errors pass through, and its syntax error becomes
        // InvalidDate. A decimal such as "@1.5" reads without error and is refused by the kind
        // test below.
        if (!s) {
            if (s.code == Error::IntegerOutOfRange || s.code == Error::DecimalOutOfRange) return s;
            return Status::Fail(Error::InvalidDate);
        }
        if (out.kind != SfKind::Integer) return Status::Fail(Error::InvalidDate);
        out.kind = SfKind::Date;
        return Status::Ok();
    }

    Status DisplayString(SfBareItem& out) {
        ++pos;
        if (AtEnd() || Peek() != '"') return Status::Fail(Error::InvalidDisplayString);
        ++pos;
        const uint32_t start = store.bytes.used;
        auto hex = [](uint8_t c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            // Capital hex digits are refused, which matches the lowercase escapes that
            // SerializeBare writes.
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        for (;;) {
            if (AtEnd()) return Status::Fail(Error::InvalidDisplayString);
            uint8_t c = Peek();
            ++pos;
            if (c == '%') {
                // pos never exceeds the text's length, so the subtraction cannot wrap, and both
                // digits are known to exist before they are read.
                if (text.size() - pos < 2) return Status::Fail(Error::InvalidDisplayString);
                const int hi = hex(uint8_t(text[pos])), lo = hex(uint8_t(text[pos + 1]));
                if (hi < 0 || lo < 0) return Status::Fail(Error::InvalidDisplayString);
                pos += 2;
                // The decoded byte bypasses the tests in the branches below, so "%22" stores a
                // quote without ending the string.
                c = uint8_t(hi * 16 + lo);
            } else if (c == '"') {
                break;
            } else if (c < 0x20 || c > 0x7E) {
                return Status::Fail(Error::InvalidDisplayString);
            }
            if (Status s = PushByte(c); !s) return s;
        }
        const SfRef r{start, store.bytes.used - start};
        // UTF-8 can be judged only on the joined bytes, because one character may span several
        // escapes, as in "%c3%a9".
        if (!IsValidUtf8(store.Bytes(r))) return Status::Fail(Error::InvalidDisplayString);
        out.kind = SfKind::DisplayString;
        out.text = r;
        return Status::Ok();
    }

    Status BareItem(SfBareItem& out) {
        // Starts from a blank item so that no field of an earlier value survives; the first
        // character alone then decides the type.
        out = SfBareItem{};
        if (AtEnd()) return Status::Fail(Error::StructuredFieldSyntax);
        const uint8_t c = Peek();
        if (c == '-' || SfIsDigit(c)) return Number(out);
        if (IsAlpha(c) || c == '*') return Token(out);
        switch (c) {
            case '"': return String(out);
            case ':': return ByteSequence(out);
            case '?': return Boolean(out);
            case '@': return Date(out);
            case '%': return DisplayString(out);
            default: return Status::Fail(Error::StructuredFieldSyntax);
        }
    }

    // One parameter set; repeated keys keep the first place and the last value.
    Result<SfRef> Parameters() {
        // Take ";a=1;b=2;a=3". Normal stops at the second "a" and is undone. Keys lists a and b,
        // with 2 and 1 as their last ordinals. Values discards the 1 at ordinal 0, keeps 2 for b
        // at ordinal 1 and 3 for a at ordinal 2. The result is a=3, b=2.
        const size_t start = pos;
        const SfMark mark = store.Mark();
        const uint32_t first = store.params.used;
        for (Pass pass : {Pass::Normal, Pass::Keys, Pass::Values}) {
            pos = start;
            bool repeated = false;
            uint32_t ordinal = 0;
            while (!AtEnd() && Peek() == ';') {
                ++pos;
                SkipSp();
                auto key = Key();
                if (!key) return Fail(key.error());
                // Find the key among this set's entries so far.
                uint32_t found = UINT32_MAX;
                // The search starts at this set's first entry, so equal keys in other sets do not
                // count. It is linear, so the cost grows with the square of the number of
                // parameters.
                for (uint32_t i = first; i < store.params.used; ++i)
                    if (SameBytes(store, store.params.base[i].key, *key)) {
                        found = i;
                        break;
                    }
                if (pass == Pass::Normal && found != UINT32_MAX) {
                    repeated = true;
                    break;
                }
                SfRef keyRef;
                // A key's text is stored once, at its first occurrence; in the Values pass it is
                // already there.
                if (pass != Pass::Values && found == UINT32_MAX) {
                    auto k = CopyText(*key);
                    if (!k) return Fail(k.error());
                    keyRef = *k;
                }
                // Taken after the key was copied, so rolling back to it drops the value's bytes
                // and keeps the key.
                const SfMark valueMark = store.Mark();
                SfBareItem value;
                if (!AtEnd() && Peek() == '=') {
                    ++pos;
                    if (Status s = BareItem(value); !s) return Fail(s.code);
                } else {
                    value.kind = SfKind::Boolean;
                    value.boolean = 1;
                }
                if (pass == Pass::Normal) {
                    auto r = PushOne(store.params, SfParam{keyRef, value});
                    if (!r) return Fail(r.error());
                } else if (pass == Pass::Keys) {
                    // In this pass the value is parsed only to find where it ends and to check it,
                    // so its storage is released at once.
                    store.Rollback(valueMark);
                    if (found == UINT32_MAX) {
                        SfParam pending{keyRef, SfBareItem{kPendingParam, 0, int64_t(ordinal), {}}};
                        auto r = PushOne(store.params, pending);
                        if (!r) return Fail(r.error());
                    } else {
                        // Each repeat overwrites the ordinal, which leaves the last occurrence
                        // when the pass ends.
                        store.params.base[found].value.number = ordinal;
                    }
                } else {
                    // found is always set here, since the Keys pass read the same text and stored
                    // every key in it.
                    SfParam& entry = store.params.base[found];
                    if (entry.value.kind == kPendingParam && entry.value.number == int64_t(ordinal))
                        entry.value = value;
                    else
                        store.Rollback(valueMark);
                }
                ++ordinal;
            }
            if (pass == Pass::Normal && !repeated) break;
            // Removes the entries of the abandoned pass, so Keys starts from the same store as
            // Normal did.
            if (pass == Pass::Normal) store.Rollback(mark);
        }
        return SfRef{first, store.params.used - first};
    }

    // Returns the item without storing it. The caller pushes it, which lets InnerList and Member
    // decide where it lands in the items pool.
    Result<SfItem> ItemWithParams() {
        SfItem item;
        if (Status s = BareItem(item.bare); !s) return Fail(s.code);
        auto p = Parameters();
        if (!p) return Fail(p.error());
        item.params = *p;
        return item;
    }

    // Items within the parentheses cannot be lists themselves and their parameters go to another
    // pool, so the items form one unbroken run that a single reference covers. "()" is valid and
    // gives a count of 0.
    Result<uint32_t> InnerList() {
        ++pos;  // "("
        const uint32_t first = store.items.used;
        for (;;) {
            SkipSp();
            if (AtEnd()) return Fail(Error::StructuredFieldSyntax);
            if (Peek() == ')') {
                ++pos;
                break;
            }
            auto item = ItemWithParams();
            if (!item) return Fail(item.error());
            auto r = PushOne(store.items, *item);
            if (!r) return Fail(r.error());
            // Requires a separator between items, so ("a""b") is refused, while spaces before the
            // closing parenthesis are accepted.
            if (AtEnd() || (Peek() != ' ' && Peek() != ')')) return Fail(Error::StructuredFieldSyntax);
        }
        SfInnerList list;
        list.items = {first, store.items.used - first};
        auto p = Parameters();
        if (!p) return Fail(p.error());
        list.params = *p;
        return PushOne(store.innerLists, list);
    }

    // A list member or dictionary value: an inner list or an item with parameters.
    Result<SfMemberValue> Member() {
        // The result pairs a type with an index, and the type decides whether that index belongs
        // to the innerLists pool or the items pool.
        if (!AtEnd() && Peek() == '(') {
            auto r = InnerList();
            if (!r) return Fail(r.error());
            return SfMemberValue{kSfMemberInnerList, *r};
        }
        auto item = ItemWithParams();
        if (!item) return Fail(item.error());
        auto r = PushOne(store.items, *item);
        if (!r) return Fail(r.error());
        return SfMemberValue{kSfMemberItem, *r};
    }

    // After a member: the end of the text, or "," and more text.
    Result<bool> NextMember() {
        SkipOws();
        if (AtEnd()) return false;
        if (Peek() != ',') return Fail(Error::StructuredFieldSyntax);
        ++pos;
        SkipOws();
        // A comma promises another member, so "a," is an error rather than a list of one. Tabs
        // count as blanks around the comma but not elsewhere in the syntax.
        if (AtEnd()) return Fail(Error::StructuredFieldSyntax);
        return true;
    }

    // Empty text skips the loop and succeeds with a count of 0.
    Result<SfRef> List() {
        const uint32_t first = store.listMembers.used;
        while (!AtEnd()) {
            auto m = Member();
            if (!m) return Fail(m.error());
            auto r = PushOne(store.listMembers, *m);
            if (!r) return Fail(r.error());
            auto more = NextMember();
            if (!more) return Fail(more.error());
            if (!*more) break;
        }
        return SfRef{first, store.listMembers.used - first};
    }

    Result<SfRef> Dictionary() {
        // Works in the three passes that Parameters uses, here over whole members: "a=1, b=2, a=3"
        // becomes a=3, b=2. Parameters of a member run their own passes inside each of these,
        // starting at the current end of the pool, so the two levels do not disturb each other.
        const size_t start = pos;
        const SfMark mark = store.Mark();
        const uint32_t first = store.dictMembers.used;
        for (Pass pass : {Pass::Normal, Pass::Keys, Pass::Values}) {
            pos = start;
            bool repeated = false;
            uint32_t ordinal = 0;
            while (!AtEnd()) {
                auto key = Key();
                if (!key) return Fail(key.error());
                uint32_t found = UINT32_MAX;
                for (uint32_t i = first; i < store.dictMembers.used; ++i)
                    if (SameBytes(store, store.dictMembers.base[i].key, *key)) {
                        found = i;
                        break;
                    }
                if (pass == Pass::Normal && found != UINT32_MAX) {
                    repeated = true;
                    break;
                }
                SfRef keyRef;
                if (pass != Pass::Values && found == UINT32_MAX) {
                    auto k = CopyText(*key);
                    if (!k) return Fail(k.error());
                    keyRef = *k;
                }
                // A member's value may have filled several pools with items, parameters and an
                // inner list; the mark covers all of them, so a superseded value disappears
                // entirely.
                const SfMark valueMark = store.Mark();
                SfMemberValue value;
                if (!AtEnd() && Peek() == '=') {
                    ++pos;
                    auto m = Member();
                    if (!m) return Fail(m.error());
                    value = *m;
                } else {
                    // A key without "=" means true and may still carry parameters, as in "a;x=1",
                    // so a Boolean item is stored for it.
                    SfItem item;
                    item.bare.kind = SfKind::Boolean;
                    item.bare.boolean = 1;
                    auto p = Parameters();
                    if (!p) return Fail(p.error());
                    item.params = *p;
                    auto r = PushOne(store.items, item);
                    if (!r) return Fail(r.error());
                    value = {kSfMemberItem, *r};
                }
                if (pass == Pass::Normal) {
                    auto r = PushOne(store.dictMembers, SfDictMember{keyRef, value});
                    if (!r) return Fail(r.error());
                } else if (pass == Pass::Keys) {
                    store.Rollback(valueMark);
                    if (found == UINT32_MAX) {
                        // Here the index holds the ordinal of the occurrence, not a pool position,
                        // until the Values pass puts the real member in its place.
                        auto r = PushOne(store.dictMembers, SfDictMember{keyRef, {kPendingMember, ordinal}});
                        if (!r) return Fail(r.error());
                    } else {
                        store.dictMembers.base[found].value.index = ordinal;
                    }
                } else {
                    SfDictMember& entry = store.dictMembers.base[found];
                    if (entry.value.type == kPendingMember && entry.value.index == ordinal)
                        entry.value = value;
                    else
                        store.Rollback(valueMark);
                }
                ++ordinal;
                auto more = NextMember();
                if (!more) return Fail(more.error());
                if (!*more) break;
            }
            if (pass == Pass::Normal && !repeated) break;
            if (pass == Pass::Normal) store.Rollback(mark);
        }
        return SfRef{first, store.dictMembers.used - first};
    }
};

Status EntryChecks(std::string_view text) {
    if (text.size() > kSfMaxFieldLength) return Status::Fail(Error::FieldValueTooLarge);
    // Bytes beyond ASCII are refused anywhere in the text; a display string carries them as
    // escapes.
    for (char c : text)
        if (uint8_t(c) >= 0x80) return Status::Fail(Error::StructuredFieldSyntax);
    return Status::Ok();
}

// Runs one parse as a unit. Spaces, though not tabs, are skipped at both ends, and any other text
// left over is an error even if the value itself was complete. The rollback therefore also covers
// a successful body with trailing text.
template <class F>
auto RunParse(std::string_view text, SfValueStore& store, F body) -> decltype(body(std::declval<Parser&>())) {
    if (Status s = EntryChecks(text); !s) return Fail(s.code);
    const SfMark mark = store.Mark();
    Parser p{text, 0, store};
    p.SkipSp();
    auto r = body(p);
    if (r) {
        p.SkipSp();
        if (!p.AtEnd()) r = Fail(Error::StructuredFieldSyntax);
    }
    if (!r) store.Rollback(mark);
    return r;
}

// --- serialising ---

struct Out {
    TextWriter& w;
    bool Put(std::string_view s) {
        // Each call writes its whole text or nothing; on false the caller returns kFull, and
        // Guarded removes what earlier calls wrote.
        if (w.Free() < s.size()) return false;
        if (!s.empty()) std::memcpy(w.data + w.used, s.data(), s.size());
        w.used += s.size();
        return true;
    }
    bool Put(char c) { return Put(std::string_view(&c, 1)); }
};

constexpr Status kFull = Status::Fail(Error::BufferTooSmall);

Status PutDecimalDigits(Out& o, uint64_t v) {
    // Twenty digits hold the largest 64-bit value. The digits come out lowest first and are then
    // reversed, and the do loop makes 0 give "0" instead of an empty text.
    char buf[20];
    int n = 0;
    do {
        buf[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    char rev[20];
    for (int i = 0; i < n; ++i) rev[i] = buf[n - 1 - i];
    return o.Put(std::string_view(rev, size_t(n))) ? Status::Ok() : kFull;
}

// Negating as unsigned gives the right magnitude even for the smallest int64_t, whose signed
// negation would overflow.
uint64_t SfMagnitude(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }

Status SerializeBare(const SfBareItem& b, const SfValueStore& store, Out& o) {
    switch (b.kind) {
        case SfKind::Integer:
        case SfKind::Date: {
            if (b.number > kSfNumberMax || b.number < -kSfNumberMax) return Status::Fail(Error::IntegerOutOfRange);
            if (b.kind == SfKind::Date && !o.Put('@')) return kFull;
            if (b.number < 0 && !o.Put('-')) return kFull;
            return PutDecimalDigits(o, SfMagnitude(b.number));
        }
        case SfKind::Decimal: {
            if (b.number > kSfNumberMax || b.number < -kSfNumberMax) return Status::Fail(Error::DecimalOutOfRange);
            const uint64_t m = SfMagnitude(b.number);
            // The sign is written on its own, because the whole part of a number such as -50 is 0
            // and would lose it; the result is "-0.05".
            if (b.number < 0 && !o.Put('-')) return kFull;
            if (Status s = PutDecimalDigits(o, m / 1000); !s) return s;
            char frac[3] = {char('0' + m / 100 % 10), char('0' + m / 10 % 10), char('0' + m % 10)};
            // Trailing zeros are dropped but one fraction digit always stays: 1500 gives "1.5" and
            // 2000 gives "2.0", which keeps it a decimal when read again.
            size_t n = 3;
            while (n > 1 && frac[n - 1] == '0') --n;
            if (!o.Put('.') || !o.Put(std::string_view(frac, n))) return kFull;
            return Status::Ok();
        }
        case SfKind::String: {
            if (!store.bytes.Covers(b.text)) return Status::Fail(Error::IndexOutOfTable);
            const std::string_view t = store.Text(b.text);
            for (char c : t)
                if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) return Status::Fail(Error::InvalidString);
            if (!o.Put('"')) return kFull;
            for (char c : t) {
                if ((c == '"' || c == '\\') && !o.Put('\\')) return kFull;
                if (!o.Put(c)) return kFull;
            }
            return o.Put('"') ? Status::Ok() : kFull;
        }
        case SfKind::Token: {
            if (!store.bytes.Covers(b.text)) return Status::Fail(Error::IndexOutOfTable);
            const std::string_view t = store.Text(b.text);
            if (t.empty() || !(IsAlpha(uint8_t(t[0])) || t[0] == '*')) return Status::Fail(Error::InvalidToken);
            for (char c : t)
                if (!IsSfTokenChar(uint8_t(c))) return Status::Fail(Error::InvalidToken);
            return o.Put(t) ? Status::Ok() : kFull;
        }
        case SfKind::ByteSequence: {
            if (!store.bytes.Covers(b.text)) return Status::Fail(Error::IndexOutOfTable);
            if (!o.Put(':')) return kFull;
            // The encoder appends to the same memory through its own count, which is copied back
            // to the writer after it succeeds.
            Base64Buffer buf{o.w.data, o.w.capacity, o.w.used};
            if (Status s = Base64Encode(store.Bytes(b.text), buf); !s) return s;
            o.w.used = buf.used;
            return o.Put(':') ? Status::Ok() : kFull;
        }
        case SfKind::Boolean: return o.Put(b.boolean ? "?1" : "?0") ? Status::Ok() : kFull;
        case SfKind::DisplayString: {
            if (!store.bytes.Covers(b.text)) return Status::Fail(Error::IndexOutOfTable);
            const auto bytes = store.Bytes(b.text);
            if (!IsValidUtf8(bytes)) return Status::Fail(Error::InvalidDisplayString);
            if (!o.Put("%\"")) return kFull;
            static constexpr char kHex[] = "0123456789abcdef";
            for (uint8_t c : bytes) {
                // Besides the quote and "%", everything outside printable ASCII is escaped, so a
                // two-byte character comes out as two escapes such as "%c3%a9".
                if (c < 0x20 || c == '"' || c == '%' || c >= 0x7F) {
                    const char e[3] = {'%', kHex[c >> 4], kHex[c & 15]};
                    if (!o.Put(std::string_view(e, 3))) return kFull;
                } else if (!o.Put(char(c))) {
                    return kFull;
                }
            }
            return o.Put('"') ? Status::Ok() : kFull;
        }
    }
    // Reached by a kind outside the enumeration, including a placeholder left in a parameter.
    return Status::Fail(Error::InvalidStructure);
}

Status CheckKey(std::string_view key) {
    if (key.empty() || !IsSfKeyStart(uint8_t(key[0]))) return Status::Fail(Error::InvalidKey);
    for (char c : key)
        if (!IsSfKeyChar(uint8_t(c))) return Status::Fail(Error::InvalidKey);
    return Status::Ok();
}

Status SerializeParams(SfRef ref, const SfValueStore& store, Out& o) {
    if (!store.params.Covers(ref)) return Status::Fail(Error::IndexOutOfTable);
    const auto params = store.Params(ref);
    for (size_t i = 0; i < params.size(); ++i) {
        const SfParam& p = params[i];
        if (!store.bytes.Covers(p.key)) return Status::Fail(Error::IndexOutOfTable);
        const std::string_view key = store.Text(p.key);
        if (Status s = CheckKey(key); !s) return s;
        // The parser never yields a repeated key, so one here means a malformed set, and writing
        // it would lose a value on the next parse. Earlier keys have already passed the Covers
        // test, so their text can be read directly.
        for (size_t j = 0; j < i; ++j)
            if (store.Text(params[j].key) == key) return Status::Fail(Error::InvalidStructure);
        if (!o.Put(';') || !o.Put(key)) return kFull;
        // True is written as the bare key, so ";a" parses back to the same value; false needs the
        // full ";a=?0".
        if (p.value.kind == SfKind::Boolean && p.value.boolean) continue;
        if (!o.Put('=')) return kFull;
        if (Status s = SerializeBare(p.value, store, o); !s) return s;
    }
    return Status::Ok();
}

Status SerializeItemIn(const SfItem& item, const SfValueStore& store, Out& o) {
    if (Status s = SerializeBare(item.bare, store, o); !s) return s;
    return SerializeParams(item.params, store, o);
}

// dictValue says that a key has just been written, so the "=" belongs to the value and is left out
// for true. In a list the same item is written as "?1".
Status SerializeMember(SfMemberValue m, const SfValueStore& store, Out& o, bool dictValue) {
    if (m.type == kSfMemberItem) {
        if (m.index >= store.items.Reach()) return Status::Fail(Error::IndexOutOfTable);
        const SfItem& item = store.items.base[m.index];
        if (dictValue) {
            if (item.bare.kind == SfKind::Boolean && item.bare.boolean) return SerializeParams(item.params, store, o);
            if (!o.Put('=')) return kFull;
        }
        return SerializeItemIn(item, store, o);
    }
    if (m.type != kSfMemberInnerList) return Status::Fail(Error::InvalidStructure);
    if (m.index >= store.innerLists.Reach()) return Status::Fail(Error::IndexOutOfTable);
    const SfInnerList& list = store.innerLists.base[m.index];
    if (!store.items.Covers(list.items)) return Status::Fail(Error::IndexOutOfTable);
    if (dictValue && !o.Put('=')) return kFull;
    if (!o.Put('(')) return kFull;
    const auto items = store.Items(list.items);
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0 && !o.Put(' ')) return kFull;
        if (Status s = SerializeItemIn(items[i], store, o); !s) return s;
    }
    if (!o.Put(')')) return kFull;
    return SerializeParams(list.params, store, o);
}

// Runs the body against the writer and takes back all its output if it fails, so a caller never
// sees a partly written field.
template <class F>
Status Guarded(TextWriter& out, F body) {
    const uint64_t before = out.used;
    Out o{out};
    Status s = body(o);
    if (!s) out.used = before;
    return s;
}

}  // namespace

bool IsSfTokenChar(uint8_t c) {
    if (IsAlpha(c) || SfIsDigit(c)) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
        case '.': case '^': case '_': case '`': case '|': case '~': case ':': case '/':
            return true;
        default:
            return false;
    }
}

bool IsSfKeyStart(uint8_t c) { return IsLcAlpha(c) || c == '*'; }
bool IsSfKeyChar(uint8_t c) {
    return IsLcAlpha(c) || SfIsDigit(c) || c == '_' || c == '-' || c == '.' || c == '*';
}

bool IsValidUtf8(std::span<const uint8_t> s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        // lo and hi bound the first continuation byte alone. After 0xE0 or 0xF0 the raised lower
        // bound refuses overlong forms; after 0xED the lowered upper bound refuses surrogates, and
        // after 0xF4 it refuses code points above U+10FFFF. Lead bytes 0xC0 and 0xC1 match no
        // branch, since they could only begin overlong forms.
        uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // Counts the bytes after the lead byte, so a sequence cut off by the end of the text fails
        // before anything past the end is read.
        if (s.size() - i - 1 < n) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (size_t k = 2; k <= n; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += n + 1;
    }
    return true;
}

SfMark SfValueStore::Mark() const {
    return {bytes.used, items.used, params.used, innerLists.used, listMembers.used, dictMembers.used};
}

// Counts are only ever lowered: a mark above the present count is ignored, so entries that are no
// longer counted cannot come back. The bytes themselves stay until they are overwritten.
void SfValueStore::Rollback(const SfMark& m) {
    auto lower = [](uint32_t& used, uint32_t mark) {
        if (mark < used) used = mark;
    };
    lower(bytes.used, m.bytes);
    lower(items.used, m.items);
    lower(params.used, m.params);
    lower(innerLists.used, m.innerLists);
    lower(listMembers.used, m.listMembers);
    lower(dictMembers.used, m.dictMembers);
}

void SfValueStore::Clear() { Rollback(SfMark{}); }

Result<SfRef> SfValueStore::AppendBytes(std::span<const uint8_t> s) { return AppendTo(bytes, s); }
Result<SfRef> SfValueStore::AppendItems(std::span<const SfItem> s) { return AppendTo(items, s); }
Result<SfRef> SfValueStore::AppendParams(std::span<const SfParam> s) { return AppendTo(params, s); }
Result<SfRef> SfValueStore::AppendInnerLists(std::span<const SfInnerList> s) { return AppendTo(innerLists, s); }
Result<SfRef> SfValueStore::AppendListMembers(std::span<const SfMemberValue> s) { return AppendTo(listMembers, s); }
Result<SfRef> SfValueStore::AppendDictMembers(std::span<const SfDictMember> s) { return AppendTo(dictMembers, s); }

std::span<const uint8_t> SfValueStore::Bytes(SfRef r) const { return View(bytes, r); }
std::string_view SfValueStore::Text(SfRef r) const {
    auto b = View(bytes, r);
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}
std::span<const SfItem> SfValueStore::Items(SfRef r) const { return View(items, r); }
std::span<const SfParam> SfValueStore::Params(SfRef r) const { return View(params, r); }
std::span<const SfInnerList> SfValueStore::InnerLists(SfRef r) const { return View(innerLists, r); }
std::span<const SfMemberValue> SfValueStore::ListMembers(SfRef r) const { return View(listMembers, r); }
std::span<const SfDictMember> SfValueStore::DictMembers(SfRef r) const { return View(dictMembers, r); }

// The item is returned by value and is not in the items pool; just its text and parameters are in
// the store, so the store must be kept with it.
Result<SfItem> ParseSfItem(std::string_view text, SfValueStore& store) {
    return RunParse(text, store, [](Parser& p) { return p.ItemWithParams(); });
}

Result<SfRef> ParseSfList(std::string_view text, SfValueStore& store) {
    return RunParse(text, store, [](Parser& p) { return p.List(); });
}

Result<SfRef> ParseSfDictionary(std::string_view text, SfValueStore& store) {
    return RunParse(text, store, [](Parser& p) { return p.Dictionary(); });
}

Status SerializeSfItem(const SfItem& item, const SfValueStore& store, TextWriter& out) {
    return Guarded(out, [&](Out& o) { return SerializeItemIn(item, store, o); });
}

// An empty reference writes nothing and succeeds, the counterpart of parsing empty text as an
// empty list.
Status SerializeSfList(SfRef members, const SfValueStore& store, TextWriter& out) {
    return Guarded(out, [&](Out& o) {
        if (!store.listMembers.Covers(members)) return Status::Fail(Error::IndexOutOfTable);
        const auto list = store.ListMembers(members);
        for (size_t i = 0; i < list.size(); ++i) {
            if (i > 0 && !o.Put(", ")) return kFull;
            if (Status s = SerializeMember(list[i], store, o, false); !s) return s;
        }
        return Status::Ok();
    });
}

Status SerializeSfDictionary(SfRef members, const SfValueStore& store, TextWriter& out) {
    return Guarded(out, [&](Out& o) {
        if (!store.dictMembers.Covers(members)) return Status::Fail(Error::IndexOutOfTable);
        const auto dict = store.DictMembers(members);
        for (size_t i = 0; i < dict.size(); ++i) {
            // Tested before the key is read, because Text would turn a bad reference into an empty
            // key and hide the real error. It also lets the duplicate search below rely on all
            // earlier keys.
            if (!store.bytes.Covers(dict[i].key)) return Status::Fail(Error::IndexOutOfTable);
            const std::string_view key = store.Text(dict[i].key);
            if (Status s = CheckKey(key); !s) return s;
            for (size_t j = 0; j < i; ++j)
                if (store.Text(dict[j].key) == key) return Status::Fail(Error::InvalidStructure);
            if (i > 0 && !o.Put(", ")) return kFull;
            if (!o.Put(key)) return kFull;
            if (Status s = SerializeMember(dict[i].value, store, o, true); !s) return s;
        }
        return Status::Ok();
    });
}

// Returns the ratio in thousandths, rounded to nearest with ties going to the even digit. It does
// long division: the whole part first, then three fraction digits, each from the remainder of the
// step before.
Result<int64_t> DecimalFromRatio(int64_t numerator, uint64_t denominator) {
    if (denominator == 0) return Fail(Error::InvalidDecimal);
    const uint64_t mag = SfMagnitude(numerator);
    const uint64_t q = mag / denominator;
    // A decimal has at most 12 digits before its point; this bound also keeps value below 10^15
    // while the three digits are added.
    if (q >= 1'000'000'000'000ull) return Fail(Error::DecimalOutOfRange);
    uint64_t r = mag % denominator;
    uint64_t value = q;
    for (int d = 0; d < 3; ++d) {
        // Ten times the remainder, divided by the denominator, one addition at a time.
        uint64_t digit = 0, acc = 0;
        // Multiplying r by ten could overflow with a large denominator, so r is added ten times
        // instead. acc stays below the denominator throughout, and each time a sum would reach it,
        // the denominator is taken off and digit goes up by one.
        for (int k = 0; k < 10; ++k) {
            if (acc >= denominator - r) {
                acc -= denominator - r;
                ++digit;
            } else {
                acc += r;
            }
        }
        value = value * 10 + digit;
        r = acc;
    }
    const uint64_t rest = denominator - r;  // r < denominator
    // Comparing r with rest asks whether the remainder exceeds half the denominator without
    // doubling it. 1/16 is 62.5 thousandths and stays at 62, as 62 is even; 3/16 is 187.5 and goes
    // up to 188.
    if (r > rest || (r == rest && (value & 1) != 0)) ++value;
    // Tested again because rounding can carry 999999999999.999 up to a thirteenth whole digit.
    if (value >= 1'000'000'000'000'000ull) return Fail(Error::DecimalOutOfRange);
    const int64_t v = int64_t(value);
    return numerator < 0 ? -v : v;
}

}  // namespace Oskeldar::Brevanta::Http
