/*
 * Finds caret stops and word edges by decoding the text around a byte offset on each call.
 * Characters are the lowest layer: a forward decode and a backward step that agree on bad bytes,
 * each of which counts as one character. The stop test joins characters into clusters, and
 * stepping forward or back repeats character steps until that test holds. Word moves and selection
 * step by whole clusters and compare the class of each cluster's first code point, so they never
 * split a cluster they walk over.
 */
#include "Ui/TextInput/CaretStops.h"

#include <algorithm>

#include "Ui/Text/Utf8.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

constexpr CodePointRange kExtend[] = {
#include "Ui/TextInput/GraphemeExtendRanges.inc"
};

std::uint8_t ByteAt(std::string_view t, std::uint32_t i) { return static_cast<std::uint8_t>(t[i]); }
bool IsContinuation(std::uint8_t b) { return (b & 0xC0u) == 0x80u; }
std::uint32_t Len(std::string_view t) { return static_cast<std::uint32_t>(t.size()); }

bool IsRegionalIndicator(const DecodedChar& c) {
    return c.valid && c.codePoint >= 0x1F1E6 && c.codePoint <= 0x1F1FF;
}

// Back over at most three continuation bytes from pos, not below 0.
std::uint32_t BackOverContinuations(std::string_view t, std::uint32_t pos) {
    std::uint32_t p = pos;
    // Reads the byte at pos itself, so pos must be below the length. Three steps are enough
    // because a sequence has at most three continuation bytes.
    for (int i = 0; i < 3 && p > 0 && IsContinuation(ByteAt(t, p)); ++i) --p;
    return p;
}

}  // namespace

// The UI texts' decoder; a well-formed U+FFFD is three bytes, so length 1 marks a bad byte.
DecodedChar Utf8::DecodeAt(std::string_view t, std::uint32_t pos) {
    const std::uint64_t d = DecodeUtf8(t, pos);
    const std::uint32_t cp = Utf8CodePoint(d), len = Utf8Length(d);
    return {cp, len, !(cp == kReplacementCharacter && len == 1)};
}

std::uint32_t Utf8::PrevCharStart(std::string_view t, std::uint32_t pos) {
    if (pos == 0) return 0;
    pos = std::min(pos, Len(t));
    if (pos == 0) return 0;
    const std::uint32_t start = BackOverContinuations(t, pos - 1);
    const DecodedChar c = DecodeAt(t, start);
    // The walk back only proposes a start; the decode must end exactly at pos. For C3 A9 and pos
    // 2, start 0 plus length 2 matches. For "a" followed by a stray A9, start 0 plus length 1
    // gives 1, so the bad byte stands alone at 1.
    return start + c.length == pos ? start : pos - 1;
}

GraphemeExtendTable GraphemeExtendRanges() {
    return {kExtend, static_cast<std::uint32_t>(sizeof(kExtend) / sizeof(kExtend[0]))};
}

bool IsGraphemeExtend(std::uint32_t cp) {
    const auto* end = kExtend + sizeof(kExtend) / sizeof(kExtend[0]);
    // Finds the first range that starts above cp, so only the range before it can hold cp. This
    // depends on the table being sorted and free of overlaps.
    const auto* it = std::upper_bound(kExtend, end, cp, [](std::uint32_t v, const CodePointRange& r) {
        return v < static_cast<std::uint32_t>(r.first);
    });
    return it != kExtend && cp <= static_cast<std::uint32_t>((it - 1)->last);
}

std::uint32_t Grapheme::RegionalIndicatorsBefore(std::string_view t, std::uint32_t pos) {
    std::uint32_t count = 0;
    std::uint32_t p = std::min(pos, Len(t));
    while (p > 0) {
        const std::uint32_t start = Utf8::PrevCharStart(t, p);
        const DecodedChar c = Utf8::DecodeAt(t, start);
        // The length check keeps the count to indicators that touch one another without a gap.
        if (!IsRegionalIndicator(c) || start + c.length != p) break;
        ++count;
        p = start;
    }
    return count;
}

bool Grapheme::IsStop(std::string_view t, std::uint32_t pos) {
    const std::uint32_t n = Len(t);
    if (pos == 0) return true;
    if (pos > n) return false;
    if (pos == n) {
        // The end: only a character that would extend the previous one could deny it, and
        // there is none.
        return true;
    }
    // A continuation byte is inside a character only when a sequence decoded from an earlier start
    // covers it. A stray one is a character of its own and may still be a stop.
    if (IsContinuation(ByteAt(t, pos))) {
        const std::uint32_t start = BackOverContinuations(t, pos - 1);
        const DecodedChar c = Utf8::DecodeAt(t, start);
        if (pos > start && pos < start + c.length) return false;
    }
    const DecodedChar here = Utf8::DecodeAt(t, pos);
    if (here.valid && IsGraphemeExtend(here.codePoint)) return false;
    const DecodedChar before = Utf8::DecodeAt(t, Utf8::PrevCharStart(t, pos));
    // A zero width joiner holds on to whatever follows it, so joined emoji stay one cluster.
    if (before.valid && before.codePoint == 0x200D) return false;
    // Indicators pair up from the start of their run. In a run of four, one precedes the second
    // and three precede the fourth, so neither is a stop; two precede the third, which starts a
    // new flag.
    if (IsRegionalIndicator(here) && IsRegionalIndicator(before) && RegionalIndicatorsBefore(t, pos) % 2 == 1)
        return false;
    return true;
}

std::uint32_t Grapheme::Next(std::string_view t, std::uint32_t pos) {
    const std::uint32_t n = Len(t);
    if (pos >= n) return n;
    // A decoded length is at least 1 even for bad bytes, so the walk always advances.
    std::uint32_t p = pos + Utf8::DecodeAt(t, pos).length;
    while (p < n && !IsStop(t, p)) p += Utf8::DecodeAt(t, p).length;
    return std::min(p, n);
}

std::uint32_t Grapheme::Prev(std::string_view t, std::uint32_t pos) {
    std::uint32_t p = std::min(pos, Len(t));
    if (p == 0) return 0;
    p = Utf8::PrevCharStart(t, p);
    while (p > 0 && !IsStop(t, p)) p = Utf8::PrevCharStart(t, p);
    return p;
}

void Grapheme::Stops(std::string_view t, std::vector<std::uint32_t>& out) {
    const std::uint32_t n = Len(t);
    std::uint32_t p = 0;
    out.push_back(0);
    while (p < n) {
        p = Next(t, p);
        out.push_back(p);
    }
}

TextClass TextWords::ClassOf(std::uint32_t cp) {
    if (cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
        cp == 0x205F || cp == 0x3000)
        return TextClass::Space;
    if (cp < 0x80) {
        const bool word = (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || cp == '_';
        return word ? TextClass::Word : TextClass::Punct;
    }
    // What no test here names counts as Word, including letters of other scripts and the U+FFFD
    // that a bad byte decodes to.
    if ((cp >= 0xA1 && cp <= 0xBF) || cp == 0xD7 || cp == 0xF7 || (cp >= 0x2010 && cp <= 0x202E) ||
        (cp >= 0x2030 && cp <= 0x205E) || (cp >= 0x3001 && cp <= 0x3003) || (cp >= 0x3008 && cp <= 0x3011))
        return TextClass::Punct;
    return TextClass::Word;
}

TextClass TextWords::ClassAt(std::string_view t, std::uint32_t pos) {
    return ClassOf(Utf8::DecodeAt(t, pos).codePoint);
}

std::uint32_t TextWords::NextWordStart(std::string_view t, std::uint32_t pos) {
    const std::uint32_t n = Len(t);
    if (pos >= n) return n;
    std::uint32_t p = pos;
    const TextClass c = ClassAt(t, p);
    // From 1 in "foo  bar" this passes "oo", then both spaces, and returns 5. Starting on a space,
    // only the spaces are skipped.
    if (c != TextClass::Space)
        while (p < n && ClassAt(t, p) == c) p = Grapheme::Next(t, p);
    while (p < n && ClassAt(t, p) == TextClass::Space) p = Grapheme::Next(t, p);
    return p;
}

std::uint32_t TextWords::PrevWordStart(std::string_view t, std::uint32_t pos) {
    std::uint32_t p = std::min(pos, Len(t));
    if (p == 0) return 0;
    while (p > 0) {
        const std::uint32_t q = Grapheme::Prev(t, p);
        if (ClassAt(t, q) != TextClass::Space) break;
        p = q;
    }
    if (p == 0) return 0;
    // The loop above stopped on a cluster that is not a space, and its class decides how far back
    // to go. From 5 in "foo  bar" the spaces lead to 3, then the word to 0.
    const TextClass c = ClassAt(t, Grapheme::Prev(t, p));
    while (p > 0) {
        const std::uint32_t q = Grapheme::Prev(t, p);
        if (ClassAt(t, q) != c) break;
        p = q;
    }
    return p;
}

TextRange TextWords::WordAt(std::string_view t, std::uint32_t pos) {
    const std::uint32_t n = Len(t);
    if (n == 0) return {0, 0};
    // At the end the last cluster is taken, and an offset inside a cluster moves back to its
    // start, so the range grows from a stop.
    if (pos >= n) pos = Grapheme::Prev(t, n);
    else if (!Grapheme::IsStop(t, pos)) pos = Grapheme::Prev(t, pos);
    const TextClass c = ClassAt(t, pos);
    TextRange r{pos, Grapheme::Next(t, pos)};
    // Punctuation is selected one cluster at a time: position 1 in "a--b" gives 1 to 2. Words and
    // runs of spaces grow both ways.
    if (c == TextClass::Punct) return r;
    while (r.anchor > 0) {
        const std::uint32_t q = Grapheme::Prev(t, r.anchor);
        if (ClassAt(t, q) != c) break;
        r.anchor = q;
    }
    while (r.caret < n && ClassAt(t, r.caret) == c) r.caret = Grapheme::Next(t, r.caret);
    return r;
}

}  // namespace Oskeldar::Quorvane::Ui
