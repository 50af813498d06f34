#include "Ui/Text/LineBreak.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <string>

namespace Oskeldar::Quorvane::Ui::LineBreak {
namespace {

// Iterators kept per thread: a page holds a handful of languages and strictness values.
constexpr size_t kMaxIterators = 8;

struct Cached {
    std::string locale;
    UBreakIterator* it = nullptr;
    uint64_t used = 0;
};

struct LineBreakScratch {
    Cached iterators[kMaxIterators];
    UBreakIterator* clusters = nullptr;
    uint64_t clock = 0;
    std::vector<UChar> utf16;
    std::vector<uint32_t> start16;  // each code point's first UTF-16 unit, then the length
    std::string locale;

    ~LineBreakScratch() {
        for (Cached& c : iterators)
            if (c.it) ubrk_close(c.it);
        if (clusters) ubrk_close(clusters);
    }
};

LineBreakScratch& LineBreakStatics() {
    thread_local LineBreakScratch s;
    return s;
}

// The text in the scratch's UTF-16 buffer; code points ICU cannot take become U+FFFD.
void ToUtf16(const uint32_t* cps, uint32_t n, LineBreakScratch& s) {
    s.utf16.resize(2 * size_t(n));
    s.start16.resize(size_t(n) + 1);
    UChar* out = s.utf16.data();
    uint32_t at = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t c = cps[i];
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        s.start16[i] = at;
        if (c < 0x10000) {
            out[at++] = UChar(c);
        } else {
            out[at++] = UChar(0xD7C0 + (c >> 10));
            out[at++] = UChar(0xDC00 | (c & 0x3FF));
        }
    }
    s.start16[n] = at;
    s.utf16.resize(at);
}

UBreakIterator* LineIterator(const std::string& locale, LineBreakScratch& s) {
    Cached* slot = &s.iterators[0];
    for (Cached& c : s.iterators) {
        if (c.it && c.locale == locale) {
            c.used = ++s.clock;
            return c.it;
        }
        if (c.used < slot->used) slot = &c;
    }
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_LINE, locale.c_str(), nullptr, 0, &status);
    if (U_FAILURE(status)) return nullptr;
    if (slot->it) ubrk_close(slot->it);
    slot->locale = locale;
    slot->it = it;
    slot->used = ++s.clock;
    return it;
}

// Marks out[i] for every boundary the iterator finds inside the scratch's text. The iterator
// keeps pointing at the buffer; every use sets its text first.
void MarkBoundaries(UBreakIterator* it, LineBreakScratch& s, std::vector<uint8_t>& out) {
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(it, s.utf16.data(), int32_t(s.utf16.size()), &status);
    if (U_FAILURE(status)) return;
    size_t cp = 0;
    const size_t n = out.size();
    for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) {
        while (cp < n && s.start16[cp] < uint32_t(b)) ++cp;
        if (cp >= n) break;
        if (s.start16[cp] == uint32_t(b)) out[cp] = 1;
    }
}

int32_t ClassOf(uint32_t c) {
    const int32_t lb = u_getIntPropertyValue(UChar32(c), UCHAR_LINE_BREAK);
    // Rule LB1: South East Asian marks resolve to combining marks.
    if (lb == U_LB_COMPLEX_CONTEXT) {
        const int8_t gc = u_charType(UChar32(c));
        if (gc == U_NON_SPACING_MARK || gc == U_COMBINING_SPACING_MARK) return U_LB_COMBINING_MARK;
    }
    return lb;
}

bool Joins(int32_t lb) { return lb == U_LB_COMBINING_MARK || lb == U_LB_ZWJ; }

// The typographic letter units of word-break: keep-all and break-all (CSS Text 3, 5.2):
// letters, numbers and ideographs; break-all adds the South East Asian letters.
bool Letter(int32_t lb, bool southEastAsian) {
    switch (lb) {
        case U_LB_ALPHABETIC:
        case U_LB_HEBREW_LETTER:
        case U_LB_NUMERIC:
        case U_LB_AMBIGUOUS:
        case U_LB_IDEOGRAPHIC:
        case U_LB_H2:
        case U_LB_H3:
        case U_LB_JL:
        case U_LB_JV:
        case U_LB_JT:
        case U_LB_CONDITIONAL_JAPANESE_STARTER: return true;
        case U_LB_COMPLEX_CONTEXT: return southEastAsian;
        default: return false;
    }
}

// keep-all takes the opportunities between two letters away (dictionary breaks of South East
// Asian words stay); break-all adds one between any two letters. A combining mark counts as
// the character it follows (rule LB9) and never starts a line.
void ApplyWordBreak(const uint32_t* cps, uint32_t n, uint8_t wordBreak, std::vector<uint8_t>& out) {
    const bool all = wordBreak == 1;
    int32_t base = U_LB_ALPHABETIC;  // rule LB10: a mark at the start counts as a letter
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t lb = ClassOf(cps[i]);
        if (i > 0 && !Joins(lb) && Letter(base, all) && Letter(lb, all)) out[i] = all ? 1 : 0;
        if (!Joins(lb)) base = lb;
    }
}

#if U_ICU_VERSION_MAJOR_NUM < 74
bool EastAsian(uint32_t c) {
    const int32_t ea = u_getIntPropertyValue(UChar32(c), UCHAR_EAST_ASIAN_WIDTH);
    return ea == U_EA_FULLWIDTH || ea == U_EA_WIDE || ea == U_EA_HALFWIDTH;
}

bool KeepsWithNext(int32_t lb) {
    switch (lb) {
        case U_LB_OPEN_PUNCTUATION:
        case U_LB_GLUE:
        case U_LB_WORD_JOINER:
        case U_LB_BREAK_BEFORE:
        case U_LB_QUOTATION:
        case U_LB_SPACE:
        case U_LB_COMBINING_MARK:
        case U_LB_ZWJ: return true;
        default: return false;
    }
}

bool KeepsWithPrevious(int32_t lb, bool strict) {
    switch (lb) {
        case U_LB_CLOSE_PUNCTUATION:
        case U_LB_CLOSE_PARENTHESIS:
        case U_LB_EXCLAMATION:
        case U_LB_INFIX_NUMERIC:
        case U_LB_BREAK_SYMBOLS:
        case U_LB_NONSTARTER:
        case U_LB_BREAK_AFTER:
        case U_LB_HYPHEN:
        case U_LB_GLUE:
        case U_LB_WORD_JOINER:
        case U_LB_ZWSPACE:
        case U_LB_COMBINING_MARK:
        case U_LB_ZWJ:
        case U_LB_SPACE:
        case U_LB_QUOTATION:
        case U_LB_INSEPARABLE:
        case U_LB_MANDATORY_BREAK:
        case U_LB_CARRIAGE_RETURN:
        case U_LB_LINE_FEED:
        case U_LB_NEXT_LINE: return true;
        case U_LB_CONDITIONAL_JAPANESE_STARTER: return strict;
        default: return false;
    }
}

// Rule LB19a of Unicode 15.1, which this ICU predates: a quotation mark between two East Asian
// characters no longer holds on to them, so a line may start at an opening mark “ or after a
// closing mark ” there (LB15a and LB15b still keep an opening mark with what follows and a
// closing one with what precedes it). Chinese prose quotes this way in nearly every paragraph.
void ApplyEastAsianQuotes(const uint32_t* cps, uint32_t n, bool strict, std::vector<uint8_t>& out) {
    for (uint32_t q = 1; q + 1 < n; ++q) {
        const uint32_t before = cps[q - 1], after = cps[q + 1];
        // Nothing below U+1100 is wide: Latin paragraphs pay a comparison a character.
        if (before < 0x1100 || after < 0x1100) continue;
        if (u_getIntPropertyValue(UChar32(cps[q]), UCHAR_LINE_BREAK) != U_LB_QUOTATION) continue;
        if (!EastAsian(before) || !EastAsian(after)) continue;
        const int8_t gc = u_charType(UChar32(cps[q]));
        if (gc == U_INITIAL_PUNCTUATION && !KeepsWithNext(ClassOf(before))) out[q] = 1;
        if (gc == U_FINAL_PUNCTUATION && !KeepsWithPrevious(ClassOf(after), strict)) out[q + 1] = 1;
    }
}
#endif

}  // namespace

void LocaleOf(const Rules& rules, std::string& out) {
    out.clear();
    std::string_view primary = rules.language.substr(0, rules.language.find_first_of("-_"));
    if (primary.size() > 8) primary = {};
    std::string lower;
    for (char c : primary) lower.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : c);
    const char* strictness = rules.lineBreak == 1 ? "loose" : rules.lineBreak == 3 ? "strict" : "normal";
    if (rules.lineBreak == 0 && lower != "zh") lower.clear();
    out = lower;
    out += "@lb=";
    out += strictness;
}

namespace {

// The iterator's answer with CSS Text's rules on top.
void Compute(const uint32_t* cps, uint32_t n, const Rules& rules, std::vector<uint8_t>& out) {
    out.assign(n, 0);
    if (n < 2) return;
    if (rules.lineBreak == 4) {
        // anywhere: around every grapheme cluster, whatever the word-break and the classes say.
        ClusterStarts(cps, n, out);
        out[0] = 0;
        return;
    }
    LineBreakScratch& s = LineBreakStatics();
    ToUtf16(cps, n, s);
    LocaleOf(rules, s.locale);
    UBreakIterator* it = LineIterator(s.locale, s);
    if (!it) it = LineIterator("", s);
    if (it) {
        MarkBoundaries(it, s, out);
    } else {
        for (uint32_t i = 1; i < n; ++i) out[i] = cps[i - 1] == 0x20 && cps[i] != 0x20;
    }
#if U_ICU_VERSION_MAJOR_NUM < 74
    ApplyEastAsianQuotes(cps, n, rules.lineBreak == 3, out);
#endif
    if (rules.wordBreak == 1 || rules.wordBreak == 2) ApplyWordBreak(cps, n, rules.wordBreak, out);
    out[0] = 0;
}

bool Holds(const Memo& m, const uint32_t* cps, uint32_t n, const Rules& rules) {
    return m.marks.size() == n && m.wordBreak == rules.wordBreak && m.lineBreak == rules.lineBreak &&
           m.language == rules.language && std::equal(cps, cps + n, m.codePoints.begin());
}

}  // namespace

void Opportunities(const uint32_t* cps, uint32_t n, const Rules& rules, std::vector<uint8_t>& out, Memo* memo) {
    if (memo && Holds(*memo, cps, n, rules)) {
        out.assign(memo->marks.begin(), memo->marks.end());
        return;
    }
    Compute(cps, n, rules, out);
    if (memo) {
        memo->codePoints.assign(cps, cps + n);
        memo->wordBreak = rules.wordBreak;
        memo->lineBreak = rules.lineBreak;
        memo->language.assign(rules.language.data(), rules.language.size());
        memo->marks = out;
    }
}

void ClusterStarts(const uint32_t* cps, uint32_t n, std::vector<uint8_t>& out) {
    out.assign(n, 0);
    if (n == 0) return;
    out[0] = 1;
    LineBreakScratch& s = LineBreakStatics();
    if (!s.clusters) {
        UErrorCode status = U_ZERO_ERROR;
        s.clusters = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) s.clusters = nullptr;
    }
    if (!s.clusters) {
        out.assign(n, 1);
        return;
    }
    ToUtf16(cps, n, s);
    MarkBoundaries(s.clusters, s, out);
}

}  // namespace Oskeldar::Quorvane::Ui::LineBreak
