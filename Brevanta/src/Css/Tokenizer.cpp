/*
 * Turns CSS text into a flat table of tokens, with the decoded text of names, strings and URLs
 * appended to a second table. Text is first checked for length and UTF-8, then one Scanner walks
 * it: it skips comments, adds a token, lets the token's first byte choose a consuming method, and
 * links block openers to their closers. Tokens refer to text by offset and to each other by index.
 * The scanning code is compiled twice, with SSE2 steps or with plain byte loops, and both must
 * yield the same tokens. When a table cannot grow, both are cut back to their size at entry.
 */
#include "Css/Tokenizer.h"

#include <emmintrin.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "Css/PhaseTimer.h"

namespace Oskeldar::Brevanta::Css {

// Returns a reference to the pointer itself, so a caller can install or clear the slots for its
// own thread; it is null until then.
uint64_t*& ThreadCompileTimings() noexcept {
    thread_local uint64_t* slots = nullptr;
    return slots;
}

namespace {

using namespace TokenKindShort;

// Classes for the first byte of a token, on which Consume switches. They sort bytes only by how a
// token may begin, so a digit is its own class although it may also continue a name.
enum ByteClass : uint8_t {
    kOther = 0, kSpace, kSingle, kDigit, kNameStart, kQuote, kHashSign, kPlusDot, kMinus, kLess, kAt, kBackslash,
};

// Bytes left at kOther, such as "*", "/" or "!", become one-byte delimiters. NUL counts as a name
// start because it is replaced by U+FFFD, which may begin a name, and bytes from 0x80 up are
// accepted whole, without decoding the character.
constexpr std::array<uint8_t, 256> MakeClasses() {
    std::array<uint8_t, 256> c{};
    for (int i = 0; i < 256; ++i) {
        if (i == '\t' || i == '\n' || i == '\f' || i == '\r' || i == ' ') c[i] = kSpace;
        else if (i == '(' || i == ')' || i == ',' || i == ':' || i == ';' || i == '[' || i == ']' || i == '{' || i == '}') c[i] = kSingle;
        else if (i >= '0' && i <= '9') c[i] = kDigit;
        else if ((i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z') || i == '_' || i == 0 || i >= 0x80) c[i] = kNameStart;
        else if (i == '"' || i == '\'') c[i] = kQuote;
        else if (i == '#') c[i] = kHashSign;
        else if (i == '+' || i == '.') c[i] = kPlusDot;
        else if (i == '-') c[i] = kMinus;
        else if (i == '<') c[i] = kLess;
        else if (i == '@') c[i] = kAt;
        else if (i == '\\') c[i] = kBackslash;
    }
    return c;
}
constexpr std::array<uint8_t, 256> kClass = MakeClasses();

constexpr bool IsSpace(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
constexpr bool IsNewline(unsigned char c) { return c == '\n' || c == '\f' || c == '\r'; }
constexpr bool IsNameStart(unsigned char c) { return kClass[c] == kNameStart; }
// Bytes a name run copies as they are (NUL and backslash interrupt a run).
constexpr bool IsNameRunByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c >= 0x80;
}
constexpr bool IsHex(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// Requires a byte that IsHex accepted. Setting bit 0x20 folds case, so "B" becomes "b" and gives
// 11.
constexpr int HexValue(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
// The space, control bytes and DEL are excluded as well as the quotes, parentheses and backslash,
// so ConsumeUrl regains control at whichever byte needs a decision.
constexpr bool IsUrlRunByte(unsigned char c) {
    return c >= 0x80 || (c > 0x20 && c != '"' && c != '\'' && c != '(' && c != ')' && c != '\\' && c != 0x7F);
}
constexpr bool IsStringRunByte(unsigned char c, unsigned char quote) {
    return c != quote && c != '\\' && c != '\n' && c != '\f' && c != '\r' && c != 0;
}

// Powers up to 1e15 are exact as doubles, which NumberValue depends on for its single division.
constexpr double kPow10[16] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// ---- 16-byte scanners: each returns the offset of the first byte at or after `i` that
// does not belong to the run (or `n`).

inline size_t ScanWhile(const unsigned char* s, size_t i, size_t n, auto pred) {
    while (i < n && pred(s[i])) ++i;
    return i;
}

// Reads 16 bytes from any alignment, so a caller must first check that i + 16 <= n.
inline __m128i Load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Set1(char c) { return _mm_set1_epi8(c); }
// Mask of ASCII bytes in [lo, hi] (bytes of 0x80 and above are negative and never in range).
inline __m128i TokenizerInRange(__m128i v, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, Set1(char(lo - 1))), _mm_cmplt_epi8(v, Set1(char(hi + 1))));
}
// The mask must have a zero among its low 16 bits, since the count of trailing zeros is undefined
// for 0. Callers therefore test for 0xFFFF first.
inline size_t FirstZeroBit(unsigned mask) { return static_cast<size_t>(__builtin_ctz(~mask & 0xFFFF)); }

// The vector loop takes whole blocks of 16 and the scalar loop finishes the tail, so the mask here
// must accept the same bytes as IsSpace. The same pairing holds for the scanners below: change
// both halves together.
template <bool V>
size_t ScanSpace(const unsigned char* s, size_t i, size_t n) {
    if constexpr (V) {
        while (i + 16 <= n) {
            const __m128i v = Load16(s + i);
            __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, Set1(' ')), TokenizerInRange(v, '\t', '\r'));
            // \t \n \v \f \r: exclude vertical tab
            m = _mm_andnot_si128(_mm_cmpeq_epi8(v, Set1('\v')), m);
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(m));
            if (mask != 0xFFFF) return i + FirstZeroBit(mask);
            i += 16;
        }
    }
    return ScanWhile(s, i, n, IsSpace);
}

template <bool V>
size_t ScanName(const unsigned char* s, size_t i, size_t n) {
    if constexpr (V) {
        while (i + 16 <= n) {
            const __m128i v = Load16(s + i);
            // Folding case lets one range test cover both letter ranges. It brings in no other
            // ASCII byte: "@" becomes 0x60 and "[" becomes 0x7B, just outside "a" to "z".
            const __m128i lower = _mm_or_si128(v, Set1(0x20));
            __m128i m = _mm_or_si128(TokenizerInRange(lower, 'a', 'z'), TokenizerInRange(v, '0', '9'));
            m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, Set1('-')), _mm_cmpeq_epi8(v, Set1('_'))));
            // As signed bytes, 0x80 and above are negative, so this one comparison admits the
            // bytes of multi-byte characters.
            m = _mm_or_si128(m, _mm_cmplt_epi8(v, _mm_setzero_si128()));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(m));
            if (mask != 0xFFFF) return i + FirstZeroBit(mask);
            i += 16;
        }
    }
    return ScanWhile(s, i, n, IsNameRunByte);
}

template <bool V>
size_t ScanUrl(const unsigned char* s, size_t i, size_t n) {
    if constexpr (V) {
        while (i + 16 <= n) {
            const __m128i v = Load16(s + i);
            __m128i bad = _mm_cmpeq_epi8(v, Set1('"'));
            bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, Set1('\'')));
            bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, Set1('(')));
            bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, Set1(')')));
            bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, Set1('\\')));
            bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, Set1(0x7F)));
            // The range starts at 0, so its lower test is "greater than -1", which keeps the
            // negative non-ASCII bytes out of the stop mask.
            bad = _mm_or_si128(bad, TokenizerInRange(v, 0, 0x20));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
            if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
            i += 16;
        }
    }
    return ScanWhile(s, i, n, IsUrlRunByte);
}

// Stops at a NUL or a newline as well as at the quote and backslash, because ConsumeString must
// replace the first and end the token at the second.
template <bool V>
size_t ScanString(const unsigned char* s, size_t i, size_t n, unsigned char quote) {
    if constexpr (V) {
        while (i + 16 <= n) {
            const __m128i v = Load16(s + i);
            __m128i stop = _mm_cmpeq_epi8(v, Set1(char(quote)));
            stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, Set1('\\')));
            stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, Set1('\n')));
            stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, Set1('\f')));
            stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, Set1('\r')));
            stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
            if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
            i += 16;
        }
    }
    while (i < n && IsStringRunByte(s[i], quote)) ++i;
    return i;
}

// Offset of the next "*/" at or after i, or n when there is none.
template <bool V>
size_t FindCommentEnd(const unsigned char* s, size_t i, size_t n) {
    for (;;) {
        if constexpr (V) {
            while (i + 16 <= n) {
                const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load16(s + i), Set1('*'))));
                if (mask != 0) {
                    i += static_cast<size_t>(__builtin_ctz(mask));
                    break;
                }
                i += 16;
            }
        }
        while (i < n && s[i] != '*') ++i;
        // A star in the last byte cannot close the comment; returning here also keeps s[i + 1] in
        // bounds.
        if (i + 1 >= n) return n;
        if (s[i + 1] == '/') return i;
        ++i;
    }
}

// Skips blocks of pure ASCII by testing their top bits, then decodes one character at a time and
// retries the skip after each.
template <bool V>
bool Utf8Valid(const unsigned char* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        if constexpr (V) {
            while (i + 16 <= n && _mm_movemask_epi8(Load16(s + i)) == 0) i += 16;
            // The skip may have ended exactly at the end of the text, where s[i] must not be read.
            if (i >= n) break;
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        // Lead bytes 0xC0 and 0xC1 could only begin overlong forms and those above 0xF4 would pass
        // U+10FFFF, so they fail here, as does a stray continuation byte.
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // Catches what the lead byte alone cannot show: overlong forms, surrogates and values too
        // large. For example E0 80 80 decodes to 0, below 0x800, and ED A0 80 decodes to the
        // surrogate 0xD800.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// An opener waiting for its closer. It is held by token index, and the closing kind is worked out
// once, when the block opens.
struct OpenBlock {
    uint32_t opener;
    K closer;
};

// Makes one pass over text that must already be valid UTF-8. It borrows the text and both tables,
// so they must outlive it. A failed append sets failed_, and Run then stops without undoing
// anything; the caller cuts the tables back.
template <bool V>
class Scanner {
public:
    Scanner(std::string_view text, ArenaTable<CssToken>& tokens, ArenaTable<char>& out)
        : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), tokens_(tokens), out_(out) {}

    bool Run() {
        for (;;) {
            SkipComments();
            CssToken* t = tokens_.Extend(1);
            if (!t) return false;
            const uint32_t index = tokens_.count - 1;
            *t = CssToken{};
            // The token starts out as the end marker and Consume overwrites the kind, so the end
            // of the text needs no separate append.
            t->kind = K::EndOfInput;
            t->start = static_cast<uint32_t>(pos_);
            if (pos_ >= n_) {
                // Blocks still open on the stack are matched to the EndOfInput token, so a reader
                // that follows the match of an unclosed block lands on the end of the table.
                t->end = static_cast<uint32_t>(pos_);
                while (depth_ > 0) tokens_.items[stack_[--depth_].opener].SetMatch(index);
                return !failed_;
            }
            Consume(*t);
            // Append failures are tested once per token, which is why the consuming methods can go
            // on calling Put without checking a result.
            if (failed_) return false;
            // Consume may have appended text but never tokens, so `t` stays valid.
            t->end = static_cast<uint32_t>(pos_);
            Link(*t, index);
        }
    }

private:
    void SkipComments() {
        while (pos_ + 1 < n_ && s_[pos_] == '/' && s_[pos_ + 1] == '*') {
            const size_t e = FindCommentEnd<V>(s_, pos_ + 2, n_);
            // An unclosed comment swallows the rest of the text.
            pos_ = e >= n_ ? n_ : e + 2;
        }
    }

    // Records matches on openers only. A closer that does not fit the innermost open block is
    // ignored and pops nothing: in "([)" the ")" meets a block waiting for "]", so both openers
    // end up matched to EndOfInput.
    void Link(CssToken& t, uint32_t index) {
        K closer;
        switch (t.kind) {
            case K::Function: case K::OpenParen: closer = K::CloseParen; break;
            case K::OpenSquare: closer = K::CloseSquare; break;
            case K::OpenCurly: closer = K::CloseCurly; break;
            case K::CloseParen: case K::CloseSquare: case K::CloseCurly:
                // While blocks beyond the stack are open, a closer is compared with the innermost
                // of those only and must not close a block on the stack.
                if (!deeper_.empty()) {
                    if (deeper_.back() == uint8_t(t.kind)) deeper_.pop_back();
                    return;
                }
                if (depth_ > 0 && stack_[depth_ - 1].closer == t.kind) tokens_.items[stack_[--depth_].opener].SetMatch(index);
                return;
            default: return;
        }
        // Blocks past the stack stay unmatched, but their closers are still paired off so
        // that matching resumes once the nesting falls back under the limit.
        if (depth_ == kMaxOpenBlocks || !deeper_.empty()) {
            deeper_.push_back(uint8_t(closer));
            return;
        }
        stack_[depth_++] = {index, closer};
    }

    // Gives 0 past the end, which a real NUL in the text also gives. Where the two differ, callers
    // ask Has as well.
    unsigned char At(size_t i) const { return i < n_ ? s_[i] : 0; }
    bool Has(size_t i) const { return i < n_; }

    // A backslash at the very end counts as a valid escape and yields U+FFFD; one before a newline
    // does not.
    bool ValidEscape(size_t i) const { return Has(i) && s_[i] == '\\' && (!Has(i + 1) || !IsNewline(s_[i + 1])); }
    // Looks ahead without consuming. After a leading "-" it needs a name start, a second "-" or an
    // escape, so "-a" and "--" begin identifiers while "-1" and a lone "-" do not.
    bool StartsIdent(size_t i) const {
        if (!Has(i)) return false;
        const unsigned char c = s_[i];
        if (IsNameStart(c)) return true;
        if (c == '-') return Has(i + 1) && (IsNameStart(s_[i + 1]) || s_[i + 1] == '-' || ValidEscape(i + 1));
        return ValidEscape(i);
    }
    // A sign needs a digit, or a dot and a digit, after it: "+.5" starts a number, "+." does not.
    bool StartsNumber(size_t i) const {
        if (!Has(i)) return false;
        const unsigned char c = s_[i];
        auto digit = [&](size_t k) { return Has(k) && s_[k] >= '0' && s_[k] <= '9'; };
        if (digit(i)) return true;
        if (c == '+' || c == '-') return digit(i + 1) || (At(i + 1) == '.' && digit(i + 2));
        if (c == '.') return digit(i + 1);
        return false;
    }

    // Once an append has failed, later ones do nothing, so no text is written after a gap. The
    // bytes are added at the end of the table, so a token's text stays contiguous as long as
    // nothing else appends between BeginText and EndText.
    void Put(const void* p, size_t k) {
        if (failed_ || k == 0) return;
        if (!out_.Reserve(uint64_t(out_.count) + k)) {
            failed_ = true;
            return;
        }
        std::memcpy(out_.items + out_.count, p, k);
        out_.count += static_cast<uint32_t>(k);
    }
    void PutReplacement() { Put("\xEF\xBF\xBD", 3); }
    // Encodes as UTF-8. For U+00E9 the two bytes are 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. The
    // caller must have ruled out surrogates and values above 0x10FFFF.
    void PutCodePoint(uint32_t cp) {
        char b[4];
        size_t k;
        if (cp < 0x80) { b[0] = char(cp); k = 1; }
        else if (cp < 0x800) { b[0] = char(0xC0 | cp >> 6); b[1] = char(0x80 | (cp & 0x3F)); k = 2; }
        else if (cp < 0x10000) { b[0] = char(0xE0 | cp >> 12); b[1] = char(0x80 | (cp >> 6 & 0x3F)); b[2] = char(0x80 | (cp & 0x3F)); k = 3; }
        else { b[0] = char(0xF0 | cp >> 18); b[1] = char(0x80 | (cp >> 12 & 0x3F)); b[2] = char(0x80 | (cp >> 6 & 0x3F)); b[3] = char(0x80 | (cp & 0x3F)); k = 4; }
        Put(b, k);
    }
    // Trusts the lead byte, which works because the text was validated and pos_ stands at the
    // start of a character.
    size_t Utf8Length(unsigned char c) const { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

    // After the backslash.
    void ConsumeEscape() {
        if (!Has(pos_)) {
            PutReplacement();
            return;
        }
        if (IsHex(s_[pos_])) {
            uint32_t cp = 0;
            // At most six hex digits belong to the escape, which also keeps cp below 0x1000000.
            // One whitespace after them is swallowed as a terminator, with CR LF counted as one:
            // "\41 B" gives "AB".
            for (int k = 0; k < 6 && Has(pos_) && IsHex(s_[pos_]); ++k) cp = cp * 16 + HexValue(s_[pos_++]);
            if (Has(pos_) && IsSpace(s_[pos_])) {
                if (s_[pos_] == '\r' && At(pos_ + 1) == '\n' && Has(pos_ + 1)) pos_ += 2;
                else ++pos_;
            }
            // Zero, surrogates and values beyond Unicode cannot be written as text, so they turn
            // into U+FFFD.
            if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) PutReplacement();
            else PutCodePoint(cp);
            return;
        }
        if (s_[pos_] == 0) {
            ++pos_;
            PutReplacement();
            return;
        }
        // A non-hex escape stands for the next character itself, and that may take several bytes.
        const size_t k = std::min(Utf8Length(s_[pos_]), n_ - pos_);
        Put(s_ + pos_, k);
        pos_ += k;
    }

    // Appends a whole name, alternating between runs copied in bulk and single NULs or escapes
    // that need decoding. It stops at the first byte that fits neither. It does not test whether a
    // name may start here; callers do that.
    void ConsumeName() {
        for (;;) {
            const size_t e = ScanName<V>(s_, pos_, n_);
            Put(s_ + pos_, e - pos_);
            pos_ = e;
            if (!Has(pos_)) return;
            if (s_[pos_] == 0) {
                ++pos_;
                PutReplacement();
            } else if (ValidEscape(pos_)) {
                ++pos_;
                ConsumeEscape();
            } else {
                return;
            }
        }
    }

    void BeginText(CssToken& t) { t.textOffset = out_.count; }
    void EndText(CssToken& t) { t.textLength = out_.count - t.textOffset; }

    // Reads a name, then lets the next byte decide: without "(" it is an identifier, with "(" a
    // function, or a URL token when the name is "url" and no quote follows.
    void ConsumeIdentLike(CssToken& t) {
        BeginText(t);
        ConsumeName();
        EndText(t);
        if (At(pos_) != '(' || !Has(pos_)) {
            t.kind = K::Ident;
            return;
        }
        ++pos_;
        // The name is read back from the decoded text, so a spelling with escapes such as "\75
        // rl(" is recognised as "url" too.
        const std::string_view name(out_.items + t.textOffset, t.textLength);
        const bool isUrl = name.size() == 3 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 'r' && (name[2] | 0x20) == 'l';
        if (!isUrl) {
            t.kind = K::Function;
            return;
        }
        size_t j = pos_;
        while (Has(j) && IsSpace(s_[j])) ++j;
        if (Has(j) && (s_[j] == '"' || s_[j] == '\'')) {
            // A quoted argument makes this an ordinary function. Of the spaces before the quote
            // one is left for the next token: in "url(  'a')" pos_ goes from 4 to 5, so a
            // Whitespace token precedes the string.
            if (j > pos_) pos_ = j - 1;
            t.kind = K::Function;
            return;
        }
        // This works because the name is the last text appended; nothing may be put into out_
        // between reading it and this line.
        out_.count = t.textOffset;  // the url token's text is the URL, not the name
        ConsumeUrl(t);
    }

    // Starts after the "(". The end of the text closes the token as ")" does. Whitespace is
    // skipped at the front and allowed before the end, but anything else after it, as in "url(a
    // b)", makes the token bad.
    void ConsumeUrl(CssToken& t) {
        t.kind = K::Url;
        BeginText(t);
        pos_ = ScanSpace<V>(s_, pos_, n_);
        for (;;) {
            const size_t e = ScanUrl<V>(s_, pos_, n_);
            Put(s_ + pos_, e - pos_);
            pos_ = e;
            if (!Has(pos_)) break;
            const unsigned char c = s_[pos_];
            if (c == ')') {
                ++pos_;
                break;
            }
            if (IsSpace(c)) {
                pos_ = ScanSpace<V>(s_, pos_, n_);
                if (!Has(pos_)) break;
                if (s_[pos_] == ')') {
                    ++pos_;
                    break;
                }
                BadUrl(t);
                return;
            }
            if (c == 0) {
                ++pos_;
                PutReplacement();
                continue;
            }
            if (c == '\\') {
                if (ValidEscape(pos_)) {
                    ++pos_;
                    ConsumeEscape();
                    continue;
                }
                BadUrl(t);
                return;
            }
            BadUrl(t);  // quote, "(", control byte or DEL
            return;
        }
        EndText(t);
    }

    void BadUrl(CssToken& t) {
        t.kind = K::BadUrl;
        // Reads on to the closing ")" so that the remains of the URL do not come out as tokens of
        // their own.
        while (Has(pos_)) {
            if (s_[pos_] == ')') {
                ++pos_;
                break;
            }
            if (ValidEscape(pos_)) {
                ++pos_;
                ConsumeEscape();  // an escaped ")" does not close it; the text is dropped below
                continue;
            }
            ++pos_;
        }
        // Drops the part of the URL already copied as well as what the escapes above appended.
        out_.CutBack(t.textOffset);
        t.textLength = 0;
    }

    // The text excludes the quotes. Reaching the end of the text still gives a String.
    void ConsumeString(CssToken& t) {
        const unsigned char quote = s_[pos_++];
        t.kind = K::String;
        BeginText(t);
        for (;;) {
            const size_t e = ScanString<V>(s_, pos_, n_, quote);
            Put(s_ + pos_, e - pos_);
            pos_ = e;
            if (!Has(pos_)) break;
            const unsigned char c = s_[pos_];
            if (c == quote) {
                ++pos_;
                break;
            }
            if (IsNewline(c)) {
                // The newline is not consumed, so it becomes the next Whitespace token. The text
                // read up to it is kept.
                t.kind = K::BadString;
                break;
            }
            if (c == 0) {
                ++pos_;
                PutReplacement();
                continue;
            }
            // backslash
            if (!Has(pos_ + 1)) {
                // A backslash as the last byte is dropped and adds nothing, unlike in a name,
                // where it gives U+FFFD.
                ++pos_;
                continue;
            }
            const unsigned char next = s_[pos_ + 1];
            if (IsNewline(next)) {
                // An escaped newline continues the string on the next line and adds nothing to it.
                // The step covers the backslash and the newline, three bytes for CR LF.
                pos_ += (next == '\r' && At(pos_ + 2) == '\n' && Has(pos_ + 2)) ? 3 : 2;
                continue;
            }
            ++pos_;
            ConsumeEscape();
        }
        EndText(t);
    }

    // Finds the extent of the number first and converts it afterwards, then looks at what follows
    // to tell a dimension, a percentage and a plain number apart.
    void ConsumeNumeric(CssToken& t) {
        const size_t start = pos_;
        bool negative = false;
        if (s_[pos_] == '+' || s_[pos_] == '-') negative = s_[pos_++] == '-';
        auto digits = [&] {
            const size_t b = pos_;
            while (Has(pos_) && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            return pos_ - b;
        };
        const size_t intStart = pos_;
        const size_t intDigits = digits();
        size_t fracStart = pos_, fracDigits = 0;
        bool fraction = false, exponent = false;
        // The dot belongs to the number only if a digit follows: "1.em" gives the number 1, a "."
        // delimiter and the identifier "em".
        if (At(pos_) == '.' && Has(pos_ + 1) && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
            ++pos_;
            fracStart = pos_;
            fracDigits = digits();
            fraction = true;
        }
        int64_t writtenExp = 0;
        if (Has(pos_) && (s_[pos_] | 0x20) == 'e') {
            size_t k = pos_ + 1;
            bool expNeg = false;
            if (Has(k) && (s_[k] == '+' || s_[k] == '-')) expNeg = s_[k++] == '-';
            // Without a digit here pos_ has not moved, so the "e" is left for the unit: "12em" is
            // 12 with the unit "em", while "1e3px" is 1000 with the unit "px".
            if (Has(k) && s_[k] >= '0' && s_[k] <= '9') {
                exponent = true;
                pos_ = k;
                constexpr int64_t kCap = int64_t(1) << 40;
                while (Has(pos_) && s_[pos_] >= '0' && s_[pos_] <= '9') {
                    // Capping at each digit keeps a very long exponent from overflowing. The cap
                    // times ten still fits easily in 64 bits.
                    writtenExp = std::min(kCap, writtenExp * 10 + (s_[pos_] - '0'));
                    ++pos_;
                }
                if (expNeg) writtenExp = -writtenExp;
            }
        }
        // Tells how the number was written, not its value: "1.0" and "1e3" are not integers.
        t.integer = !fraction && !exponent;
        t.SetNumber(NumberValue(start, pos_, negative, intStart, intDigits, fracStart, fracDigits, exponent, writtenExp));
        if (StartsIdent(pos_)) {
            t.kind = K::Dimension;
            BeginText(t);
            ConsumeName();
            EndText(t);
        } else if (At(pos_) == '%' && Has(pos_)) {
            ++pos_;
            t.kind = K::Percentage;
        } else {
            t.kind = K::Number;
        }
    }

    double NumberValue(size_t start, size_t end, bool negative, size_t intStart, size_t intDigits, size_t fracStart,
                       size_t fracDigits, bool exponent, int64_t writtenExp) const {
        // With at most 15 digits, m is below 2^53 and exact, and so is the power of ten, so one
        // division gives the correctly rounded result. For "-1.25", m is 125, divided by 100 and
        // then negated.
        if (!exponent && intDigits + fracDigits <= 15) {
            uint64_t m = 0;
            for (size_t k = 0; k < intDigits; ++k) m = m * 10 + (s_[intStart + k] - '0');
            for (size_t k = 0; k < fracDigits; ++k) m = m * 10 + (s_[fracStart + k] - '0');
            const double v = double(m) / kPow10[fracDigits];
            return negative ? -v : v;
        }
        const char* b = reinterpret_cast<const char*>(s_ + start);
        // from_chars accepts a leading minus but not a plus.
        if (*b == '+') ++b;
        double v = 0;
        const auto r = std::from_chars(b, reinterpret_cast<const char*>(s_ + end), v, std::chars_format::general);
        if (r.ec != std::errc::result_out_of_range) return v;
        // Out of range: decide between zero and the largest finite double from the
        // decimal exponent of the first non-zero digit.
        int64_t lead = 0;
        // lead is the power of ten of the first non-zero digit: 2 for "250", -3 for "0.001".
        // Adding the written exponent tells the two cases apart: "250e400" gives 402 and becomes
        // the largest double, "0.001e-400" gives -403 and becomes zero. The sign is kept in both.
        bool found = false;
        for (size_t k = 0; k < intDigits && !found; ++k)
            if (s_[intStart + k] != '0') {
                lead = int64_t(intDigits - k) - 1;
                found = true;
            }
        for (size_t k = 0; k < fracDigits && !found; ++k)
            if (s_[fracStart + k] != '0') {
                lead = -int64_t(k) - 1;
                found = true;
            }
        constexpr int64_t kCap = int64_t(1) << 40;
        const int64_t estimate = std::clamp<int64_t>(lead + writtenExp, -kCap, kCap);
        const double mag = estimate < 0 ? 0.0 : std::numeric_limits<double>::max();
        return negative ? -mag : mag;
    }

    void Delimiter(CssToken& t, unsigned char c) {
        t.kind = K::Delimiter;
        t.delimiter = c;
        ++pos_;
    }

    // Requires pos_ < n_. Each path moves pos_ on by at least one byte, which lets Run terminate
    // and bounds the token count by the text length.
    void Consume(CssToken& t) {
        const unsigned char c = s_[pos_];
        switch (kClass[c]) {
            case kSpace:
                t.kind = K::Whitespace;
                pos_ = ScanSpace<V>(s_, pos_, n_);
                return;
            case kSingle:
                ++pos_;
                switch (c) {
                    case '(': t.kind = K::OpenParen; break;
                    case ')': t.kind = K::CloseParen; break;
                    case ',': t.kind = K::Comma; break;
                    case ':': t.kind = K::Colon; break;
                    case ';': t.kind = K::Semicolon; break;
                    case '[': t.kind = K::OpenSquare; break;
                    case ']': t.kind = K::CloseSquare; break;
                    case '{': t.kind = K::OpenCurly; break;
                    default: t.kind = K::CloseCurly; break;
                }
                return;
            case kDigit:
                ConsumeNumeric(t);
                return;
            case kNameStart:
                ConsumeIdentLike(t);
                return;
            case kQuote:
                ConsumeString(t);
                return;
            case kHashSign:
                // The "#" needs just one name byte after it, so "#1a" is a Hash too, but hashIsId
                // is false for it because "1a" cannot start an identifier.
                if (Has(pos_ + 1) && (IsNameRunByte(s_[pos_ + 1]) || s_[pos_ + 1] == 0 || ValidEscape(pos_ + 1))) {
                    ++pos_;
                    t.kind = K::Hash;
                    t.hashIsId = StartsIdent(pos_);
                    BeginText(t);
                    ConsumeName();
                    EndText(t);
                } else {
                    Delimiter(t, c);
                }
                return;
            case kPlusDot:
                if (StartsNumber(pos_)) ConsumeNumeric(t);
                else Delimiter(t, c);
                return;
            case kMinus:
                // The order matters: "--" also starts an identifier, so "-->" must be tested
                // before StartsIdent or it would be read as the name "--" followed by ">".
                if (StartsNumber(pos_)) ConsumeNumeric(t);
                else if (At(pos_ + 1) == '-' && At(pos_ + 2) == '>' && Has(pos_ + 2)) {
                    t.kind = K::Cdc;
                    pos_ += 3;
                } else if (StartsIdent(pos_)) ConsumeIdentLike(t);
                else Delimiter(t, c);
                return;
            case kLess:
                if (Has(pos_ + 3) && s_[pos_ + 1] == '!' && s_[pos_ + 2] == '-' && s_[pos_ + 3] == '-') {
                    t.kind = K::Cdo;
                    pos_ += 4;
                } else {
                    Delimiter(t, c);
                }
                return;
            case kAt:
                // "@" needs a full identifier start after it, so "@1" is a delimiter and then a
                // number.
                if (StartsIdent(pos_ + 1)) {
                    ++pos_;
                    t.kind = K::AtKeyword;
                    BeginText(t);
                    ConsumeName();
                    EndText(t);
                } else {
                    Delimiter(t, c);
                }
                return;
            case kBackslash:
                // Fails only before a newline; the backslash is then a delimiter and the newline
                // becomes whitespace.
                if (ValidEscape(pos_)) ConsumeIdentLike(t);
                else Delimiter(t, c);
                return;
            default:
                Delimiter(t, c);
                return;
        }
    }

    const unsigned char* s_;
    size_t n_;
    size_t pos_ = 0;
    ArenaTable<CssToken>& tokens_;
    ArenaTable<char>& out_;
    bool failed_ = false;
    // Stays empty unless nesting passes kMaxOpenBlocks, so ordinary text causes no allocation for
    // it.
    std::vector<uint8_t> deeper_;  // closer kinds of the open blocks past the stack, innermost last
    uint32_t depth_ = 0;
    OpenBlock stack_[kMaxOpenBlocks];
};

// Appends to whatever the tables already hold. Failures of length, encoding or token space are
// found before anything is appended.
template <bool V>
Core::Status TokenizeWith(std::string_view text, ArenaTable<CssToken>& tokens, ArenaTable<char>& out) {
    PhaseTimer timer(kTimingTokenize);
    if (text.size() > kMaxCssTextBytes) return Core::Status::Fail(Core::Error::LengthOverBudget);
    if (!Utf8Valid<V>(reinterpret_cast<const unsigned char*>(text.data()), text.size()))
        return Core::Status::Fail(Core::Error::InvalidUtf8);
    // Each token takes at least one byte and EndOfInput takes none, so "a b" can need at most 3 +
    // 1 tokens.
    const uint64_t worst = uint64_t(tokens.count) + text.size() + 1;
    if (tokens.limit < worst) {
        // demand keeps the largest token count asked for so far, so a smaller request does not
        // lower it.
        tokens.demand = std::max(tokens.demand, worst);
        return Core::Status::Fail(Core::Error::ArenaFull);
    }
    const uint32_t tokensBefore = tokens.count, textBefore = out.count;
    if (!tokens.Reserve(worst)) return Core::Status::Fail(Core::Error::ArenaFull);
    Scanner<V> scanner(text, tokens, out);
    if (!scanner.Run()) {
        // Removes the tokens and text of the failed run only, leaving those of earlier calls in
        // place.
        tokens.CutBack(tokensBefore);
        out.CutBack(textBefore);
        return Core::Status::Fail(Core::Error::ArenaFull);
    }
    return Core::Status::Ok();
}

}  // namespace

Core::Status Tokenize(std::string_view text, ArenaTable<CssToken>& tokens, ArenaTable<char>& textTable) {
    return TokenizeWith<true>(text, tokens, textTable);
}
// Produces the same result as Tokenize without the 16-byte steps.
Core::Status TokenizeScalar(std::string_view text, ArenaTable<CssToken>& tokens, ArenaTable<char>& textTable) {
    return TokenizeWith<false>(text, tokens, textTable);
}
bool IsValidUtf8(std::string_view text) noexcept {
    return Utf8Valid<true>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace Oskeldar::Brevanta::Css
