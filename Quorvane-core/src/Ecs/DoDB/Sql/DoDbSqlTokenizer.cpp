// SQL tokenizer: one pass, no allocation. Words, numbers and plain strings point into the
// text; strings with doubled quotes and quoted identifiers are copied into a string pool.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Ecs/DoDB/Sql/DoDbSql.h"
#include "Host/AsciiText.h"

extern "C" {

// Searched from the top until the null word, so the last entry must stay last. Words must be in
// upper case with their exact length, because WordEquals folds only the SQL text. Synonyms share a
// number, as INT and INTEGER do with 25. The bound counts 100 words plus the terminator and must
// grow with a new entry.
const dodb_keyword_entry DoDbSqlKeywordTable[101] = {
    {"OR", 2, 17}, {"AS", 2, 23}, {"BY", 2, 20}, {"IS", 2, 134}, {"AND", 3, 16}, {"NOT", 3, 18},
    {"SET", 3, 11}, {"INT", 3, 25}, {"SUM", 3, 32}, {"MIN", 3, 34}, {"MAX", 3, 35}, {"AVG", 3, 36},
    {"ASC", 3, 95}, {"ON", 2, 93}, {"JOIN", 4, 92}, {"FROM", 4, 2}, {"DROP", 4, 9}, {"INTO", 4, 5},
    {"NULL", 4, 24}, {"BOOL", 4, 29}, {"BLOB", 4, 31}, {"DESC", 4, 96}, {"LIKE", 4, 106},
    {"ILIKE", 5, 129}, {"WHERE", 5, 3}, {"TABLE", 5, 8}, {"ORDER", 5, 19}, {"LIMIT", 5, 21},
    {"GROUP", 5, 22}, {"COUNT", 5, 33}, {"FLOAT", 5, 27}, {"BEGIN", 5, 13}, {"SELECT", 6, 1},
    {"INSERT", 6, 4}, {"DELETE", 6, 12}, {"UPDATE", 6, 10}, {"VALUES", 6, 6}, {"CREATE", 6, 7},
    {"COMMIT", 6, 14}, {"BIGINT", 6, 26}, {"DOUBLE", 6, 28}, {"INT8", 4, 40}, {"INT16", 5, 41},
    {"INT32", 5, 42}, {"INT64", 5, 43}, {"UINT8", 5, 44}, {"UINT16", 6, 45}, {"UINT32", 6, 46},
    {"UINT64", 6, 47}, {"VARCHAR", 7, 30}, {"FLOAT32", 7, 48}, {"FLOAT64", 7, 49},
    {"FLOAT16", 7, 51}, {"EXPLAIN", 7, 94}, {"ROLLBACK", 8, 15}, {"OPTIMIZE", 8, 99},
    {"TIMESTAMP", 9, 50}, {"LZ4", 3, 98}, {"COMPRESSED", 10, 97}, {"CHECK", 5, 100},
    {"RANGE", 5, 102}, {"BETWEEN", 7, 101}, {"IF", 2, 103}, {"EXISTS", 6, 104}, {"INDEX", 5, 107},
    {"SPATIAL", 7, 120}, {"WITH", 4, 121}, {"REFIT", 5, 122}, {"MAT4", 4, 123}, {"AOS", 3, 124},
    {"HAVING", 6, 125}, {"TO", 2, 111}, {"ADD", 3, 112}, {"ALTER", 5, 108}, {"RENAME", 6, 109},
    {"COLUMN", 6, 110}, {"CONSTRAINT", 10, 113}, {"TYPE", 4, 114}, {"UNIQUE", 6, 115},
    {"PRIMARY", 7, 117}, {"KEY", 3, 118}, {"USING", 5, 126}, {"BITMAP", 6, 127}, {"HASH", 4, 128},
    {"DIRTY", 5, 132}, {"SMALLINT", 8, 41}, {"TINYINT", 7, 40}, {"INTEGER", 7, 25},
    {"BOOLEAN", 7, 29}, {"ZEROSIZE", 8, 52}, {"TRUE", 4, 130}, {"FALSE", 5, 131},
    {"OFFSET", 6, 138}, {"IDENTITY", 8, 139}, {"GENERATED", 9, 140}, {"ALWAYS", 6, 141},
    {"DEFAULT", 7, 142}, {"REFERENCES", 10, 143}, {"RESTRICT", 8, 144}, {"CASCADE", 7, 145},
    {nullptr, 0, 0},
};

// The numbers after the length are the lane count and the composite number, which the tokenizer
// packs into the token value. The null word ends the search here too.
const dodb_composite_entry DoDbSqlCompositeTypeTable[13] = {
    {"VEC2", 4, 2, 1, 0},     {"VEC3", 4, 3, 2, 0},    {"VEC4", 4, 4, 3, 0},     {"QUATERNION", 10, 4, 4, 0},
    {"EULER", 5, 3, 5, 0},    {"POINT2D", 7, 2, 6, 0}, {"POINT3D", 7, 3, 7, 0},  {"BOX2D", 5, 4, 8, 0},
    {"BOX3D", 5, 6, 9, 0},    {"CIRCLE", 6, 3, 10, 0}, {"SPHERE", 6, 4, 11, 0},  {"MAT3", 4, 9, 12, 0},
    {nullptr, 0, 0, 0, 0},
};

}  // extern "C"

namespace {

// Error state is kept per thread, so a caller must read it on the thread that ran the failing
// call. The tokenizer does not clear the code or the position when it starts; a value left by an
// earlier call stays until it is taken or overwritten.
thread_local int64_t t_lastError = 0;
thread_local int64_t t_errorPosition = -1;
thread_local char t_errorMessage[160] = {};
// Tokens for quoted identifiers and for strings with doubled quotes point into this buffer. They
// become stale at the next dodb_sql_tokenize on the same thread and must not outlive the thread.
thread_local uint8_t t_pool[kDoDbStringPoolBytes];
thread_local uint32_t t_poolUsed = 0;

inline bool TokenizerIsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool TokenizerIsWordByte(uint8_t c) { return TokenizerIsLetter(c) || Oskeldar::Quorvane::IsAsciiDigit(c) || c == '_'; }
inline uint8_t Upper(uint8_t c) { return uint8_t(Oskeldar::Quorvane::AsciiUpper(char(c))); }

// Only p is folded, so a lower-case letter in upperWord would not match anything.
bool WordEquals(const char* upperWord, uint32_t wordLength, const uint8_t* p, uint64_t n) {
    if (wordLength != n) return false;
    for (uint64_t i = 0; i < n; ++i)
        if (uint8_t(upperWord[i]) != Upper(p[i])) return false;
    return true;
}

// The compact vector notation: I8 U8 I16 I32 I64 U16 U32 U64 F32 F64, 'x', 1-64 lanes.
bool VectorNotation(const uint8_t* p, uint64_t n, uint64_t* packed) {
    // The shortest valid form has four characters, as in I8x4.
    if (n < 4) return false;
    // Scans back over the trailing digits to find the lane count. In F32x16, d stops at 4, p[3] is
    // the 'x' and the first three bytes name the element.
    uint64_t d = n;
    while (d > 0 && Oskeldar::Quorvane::IsAsciiDigit(p[d - 1])) --d;
    if (d == n || d < 2 || (p[d - 1] != 'x' && p[d - 1] != 'X')) return false;
    uint32_t lanes = 0;
    for (uint64_t i = d; i < n; ++i) {
        lanes = lanes * 10 + uint32_t(p[i] - '0');
        // Checking inside the loop also keeps lanes from overflowing on a long run of digits.
        if (lanes > 64) return false;
    }
    if (lanes < 1) return false;
    const uint64_t prefix = d - 1;
    static const struct { const char* text; uint32_t kind; } kElements[] = {
        {"I8", 0}, {"U8", 4}, {"I16", 1}, {"I32", 2}, {"I64", 3},
        {"U16", 5}, {"U32", 6}, {"U64", 7}, {"F32", 8}, {"F64", 9},
    };
    for (const auto& e : kElements) {
        if (WordEquals(e.text, uint32_t(std::strlen(e.text)), p, prefix)) {
            *packed = uint64_t(e.kind) | (uint64_t(lanes) << 32);
            return true;
        }
    }
    return false;
}

// Digits are taken while the mantissa is below this limit, so it ends with at most 19 digits. The
// largest result is 10^19 - 1, which still fits in 64 bits.
constexpr uint64_t kTen18 = 1000000000000000000ull;

// A decimal literal's double bits, correctly rounded from all its digits so that a value
// written with its shortest round-trip text reads back to the same bits. The range test runs
// on the first 19 significant digits and the decimal exponent: -20 when out of range.
int64_t DecimalBits(const char* first, const char* last, uint64_t mantissa, int64_t exponent, bool negative,
                    uint64_t* out) {
    double v = 0.0;
    // Zero has to skip this block because the scaling loop below would not end for it. It also
    // means that 0e999999 is plain zero and not a range error.
    if (mantissa != 0) {
        uint64_t m = mantissa;
        int64_t e = exponent;
        // Scales to exactly 19 digits so that the exponent alone decides the order, with m needed
        // only at the boundary exponents. For 1.5, mantissa 15 with exponent -1 becomes
        // 1500000000000000000 with exponent -18.
        while (m < kTen18) { m *= 10; --e; }
        if (e > 290 || (e == 290 && m > 0x18F2B061AEA0711Full)) return DODB_E_BOUND;
        if (e < -342 || (e == -342 && m <= 0x22485E6FA4750E90ull)) return DODB_E_BOUND;
        // The sign is applied after the parse; leaving it in the text as well would negate twice
        // and make -2.0 positive.
        if (negative) ++first;
        // Parses the written text and not m, because digits after the nineteenth can still decide
        // the rounding.
        const std::from_chars_result r = std::from_chars(first, last, v);
        // a value the range test let through but that rounds past the finite range
        if (r.ec == std::errc::result_out_of_range) v = e > 0 ? 1.7976931348623157e308 : 0.0;
        if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return DODB_E_FAILED;
        if (std::isinf(v) || std::isnan(v)) v = 1.7976931348623157e308;
        // A literal with a nonzero digit that passed the range test does not collapse to zero; it
        // becomes the smallest subnormal.
        if (v == 0.0) v = 4.9406564584124654e-324;
    }
    // Runs for zero too, so -0.0 keeps its sign bit.
    if (negative) v = -v;
    std::memcpy(out, &v, 8);
    return 0;
}

}  // namespace

extern "C" {

int64_t dodb_sql_last_error(void) { return t_lastError; }
void dodb_sql_set_last_error(int64_t code) { t_lastError = code; }
// Reads and clears in one step, so that a later caller does not mistake this error for its own.
int64_t dodb_sql_take_error(void) {
    int64_t c = t_lastError;
    t_lastError = 0;
    return c;
}
int64_t dodb_sql_error_position(void) { return t_errorPosition; }
void dodb_sql_set_error_position(int64_t position) { t_errorPosition = position; }
void dodb_sql_set_error_message(const char* text) {
    // Text beyond 159 bytes is cut to leave room for the terminator; a null text empties the
    // message.
    const size_t n = text ? strnlen(text, sizeof(t_errorMessage) - 1) : 0;
    if (n) std::memcpy(t_errorMessage, text, n);
    t_errorMessage[n] = 0;
}
// The pointer refers to the thread's own buffer, and the next tokenize or set call on that thread
// changes what it shows.
const char* dodb_sql_error_message(void) { return t_errorMessage; }

// Returns the number of tokens, the END token included, or -1 on failure. Callers should test for
// -1 and not for the last error, which some failure paths leave as it was. The tokens array needs
// room for kDoDbMaxTokens entries, the only bound that is checked.
int64_t dodb_sql_tokenize(const char* text, uint64_t length, dodb_token* tokens) {
    t_poolUsed = 0;
    t_errorMessage[0] = 0;
    if (!tokens || (!text && length)) return -1;
    // Tokens store offsets and lengths in 32 bits, so a longer text could not be addressed.
    if (length > 0xFFFFFFFFull) {
        t_lastError = DODB_E_FAILED;
        return -1;
    }
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    uint64_t count = 0;
    uint64_t i = 0;
    auto emit = [&](uint32_t kind, uint64_t start, uint64_t len, uint32_t flags, uint64_t value) -> bool {
        if (count >= kDoDbMaxTokens) {
            t_lastError = DODB_E_TOKENS;
            return false;
        }
        tokens[count++] = dodb_token{kind, uint32_t(start), uint32_t(len), flags, value};
        return true;
    };
    while (i < length) {
        const uint8_t c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') { ++i; continue; }
        if (TokenizerIsLetter(c) || c == '_') {
            uint64_t j = i + 1;
            while (j < length && TokenizerIsWordByte(s[j])) ++j;
            const uint8_t* w = s + i;
            const uint64_t n = j - i;
            uint32_t kind = DODB_TOK_IDENT;
            uint64_t value = 0;
            // Keywords are tried first, then named composites, then the compact notation. A word
            // in the keyword table, such as MAT4, therefore does not become a vector type token.
            for (const dodb_keyword_entry* k = DoDbSqlKeywordTable; k->word; ++k) {
                if (WordEquals(k->word, k->length, w, n)) { kind = k->number; break; }
            }
            if (kind == DODB_TOK_IDENT) {
                for (const dodb_composite_entry* k = DoDbSqlCompositeTypeTable; k->word; ++k) {
                    if (WordEquals(k->word, k->length, w, n)) {
                        kind = DODB_TOK_VECTOR_TYPE;
                        // Lanes take bits 32 to 39 and the composite number starts at bit 40. VEC3
                        // has 3 lanes and number 2, so its upper half is 0x203.
                        value = uint64_t(DODB_FLOAT) | (uint64_t(k->lanes) << 32) | (uint64_t(k->composite) << 40);
                        break;
                    }
                }
            }
            if (kind == DODB_TOK_IDENT && VectorNotation(w, n, &value)) kind = DODB_TOK_VECTOR_TYPE;
            if (!emit(kind, i, n, 0, value)) return -1;
            i = j;
            continue;
        }
        // A minus directly before a digit belongs to the number, whatever comes before it: "a-1"
        // gives a name and the integer -1, while "a - 1" gives a name, a minus and 1. The parser
        // has to accept both forms.
        if (Oskeldar::Quorvane::IsAsciiDigit(c) || (c == '-' && i + 1 < length && Oskeldar::Quorvane::IsAsciiDigit(s[i + 1]))) {
            const uint64_t start = i;
            const bool negative = c == '-';
            if (negative) ++i;
            uint64_t integer = 0;
            bool overflow = false;
            uint64_t mantissa = 0;
            int64_t exponent = 0;
            bool decimal = false;
            while (i < length && Oskeldar::Quorvane::IsAsciiDigit(s[i])) {
                const uint64_t d = s[i] - '0';
                uint64_t t;
                // The integer and the decimal reading are built side by side, because a '.' or an
                // exponent may still follow. An overflow is only noted here, since it does not
                // matter if the number turns out to be decimal.
                if (__builtin_mul_overflow(integer, 10ull, &t) || __builtin_add_overflow(t, d, &t)) overflow = true;
                integer = integer * 10 + d;
                // Once the mantissa is full, each further integer digit only raises the exponent,
                // so a 20-digit number without leading zeros keeps 19 digits and exponent 1.
                if (mantissa < kTen18) mantissa = mantissa * 10 + d;
                else ++exponent;
                ++i;
            }
            if (i < length && s[i] == '.') {
                decimal = true;
                ++i;
                while (i < length && Oskeldar::Quorvane::IsAsciiDigit(s[i])) {
                    // Each fraction digit taken lowers the exponent: 12.34 gives mantissa 1234 and
                    // exponent -2. Later digits change neither, as they lie below the precision
                    // the range test uses.
                    if (mantissa < kTen18) {
                        mantissa = mantissa * 10 + uint64_t(s[i] - '0');
                        --exponent;
                    }
                    ++i;
                }
            }
            if (i < length && (s[i] == 'e' || s[i] == 'E')) {
                decimal = true;
                ++i;
                bool expNegative = false;
                if (i < length && (s[i] == '+' || s[i] == '-')) {
                    expNegative = s[i] == '-';
                    ++i;
                }
                // An exponent without digits, as in "1e" or "1e+", is an error and is not split
                // into a number and a name.
                if (i >= length || !Oskeldar::Quorvane::IsAsciiDigit(s[i])) {
                    t_lastError = DODB_E_FAILED;
                    return -1;
                }
                int64_t written = 0;
                while (i < length && Oskeldar::Quorvane::IsAsciiDigit(s[i])) {
                    // Further digits are ignored once the value is this large, which prevents
                    // signed overflow.
                    if (written < 1000000000000ll) written = written * 10 + (s[i] - '0');
                    ++i;
                }
                exponent += expNegative ? -written : written;
            }
            uint32_t flags = negative ? 1u : 0u;
            uint64_t value;
            uint32_t kind;
            if (decimal) {
                kind = DODB_TOK_DECIMAL;
                int64_t rc = DecimalBits(text + start, text + i, mantissa, exponent, negative, &value);
                if (rc < 0) {
                    t_lastError = rc;
                    return -1;
                }
            } else {
                kind = DODB_TOK_INTEGER;
                // Bit 0 marks a minus sign and bit 1 a magnitude above 64 bits.
                // 18446744073709551616 wraps to value 0, so the flag is the only sign that the
                // value is wrong.
                if (overflow) flags |= 2u;
                // Negative integers are stored in two's complement: -5 becomes 0xFFFFFFFFFFFFFFFB
                // with bit 0 of the flags set.
                value = negative ? uint64_t(0) - integer : integer;
            }
            if (!emit(kind, start, i - start, flags, value)) return -1;
            continue;
        }
        if (c == '\'') {
            const uint64_t start = i + 1;
            uint64_t j = start;
            bool doubled = false;
            for (;;) {
                if (j >= length) {
                    t_lastError = DODB_E_FAILED;
                    return -1;
                }
                if (s[j] == '\'') {
                    // A doubled quote is one quote inside the string, so the scan goes past both
                    // and looks on for the closing one.
                    if (j + 1 < length && s[j + 1] == '\'') { doubled = true; j += 2; continue; }
                    break;
                }
                ++j;
            }
            if (!doubled) {
                // A value of 0 tells the reader to take the text at the token's offset in the SQL.
                // A pooled string has its pointer in value instead, and its length is that of the
                // copy.
                if (!emit(DODB_TOK_STRING, start, j - start, 0, 0)) return -1;
            } else {
                uint8_t* copy = t_pool + t_poolUsed;
                uint32_t n = 0;
                for (uint64_t k = start; k < j; ++k) {
                    // The pool is shared by the whole statement, so the room left depends on the
                    // tokens before this one.
                    if (t_poolUsed + n >= kDoDbStringPoolBytes) {
                        t_lastError = DODB_E_FAILED;
                        return -1;
                    }
                    copy[n++] = s[k];
                    // Skips the second quote of a pair: 'it''s' is copied as it's, with length 5 -
                    // 1 = 4.
                    if (s[k] == '\'') ++k;
                }
                t_poolUsed += n;
                if (!emit(DODB_TOK_STRING, start, n, 0, dodb_node_bits(copy))) return -1;
            }
            i = j + 1;
            continue;
        }
        if (c == '"') {
            const uint64_t start = i;
            uint64_t j = i + 1;
            // A quoted identifier is copied even when it has no doubled quotes, so its value is a
            // pool pointer. Unlike a string token, its start is the offset of the opening quote.
            uint8_t* copy = t_pool + t_poolUsed;
            uint32_t n = 0;
            for (;;) {
                if (j >= length) return -1;
                if (s[j] == '"') {
                    if (j + 1 < length && s[j + 1] == '"') {
                        if (t_poolUsed + n >= kDoDbStringPoolBytes) return -1;
                        copy[n++] = '"';
                        j += 2;
                        continue;
                    }
                    break;
                }
                if (t_poolUsed + n >= kDoDbStringPoolBytes) return -1;
                copy[n++] = s[j++];
            }
            // An empty quoted name is refused.
            if (n == 0) return -1;
            t_poolUsed += n;
            if (!emit(DODB_TOK_QUOTED_IDENT, start, n, 0, dodb_node_bits(copy))) return -1;
            i = j + 1;
            continue;
        }
        uint32_t kind = 0;
        uint64_t width = 1;
        switch (c) {
            case '=': kind = DODB_TOK_EQ; break;
            case '<':
                if (i + 1 < length && s[i + 1] == '=') { kind = DODB_TOK_LE; width = 2; }
                else if (i + 1 < length && s[i + 1] == '>') { kind = DODB_TOK_NE; width = 2; }
                else kind = DODB_TOK_LT;
                break;
            case '>':
                if (i + 1 < length && s[i + 1] == '=') { kind = DODB_TOK_GE; width = 2; }
                else kind = DODB_TOK_GT;
                break;
            case '!':
                if (i + 1 < length && s[i + 1] == '=') { kind = DODB_TOK_NE; width = 2; break; }
                // A '!' without '=' is no operator and ends the run.
                return -1;
            case '(': kind = DODB_TOK_LPAREN; break;
            case ')': kind = DODB_TOK_RPAREN; break;
            case ',': kind = DODB_TOK_COMMA; break;
            case '*': kind = DODB_TOK_STAR; break;
            case ';': kind = DODB_TOK_SEMICOLON; break;
            case '.': kind = DODB_TOK_DOT; break;
            case '&': kind = DODB_TOK_AMP; break;
            case '?': kind = DODB_TOK_PARAM; break;
            case '+': kind = DODB_TOK_PLUS; break;
            // Reached only when no digit follows, because the number branch above takes the other
            // case.
            case '-': kind = DODB_TOK_MINUS; break;
            case '/': kind = DODB_TOK_SLASH; break;
            default: break;
        }
        if (c >= 0x80) {
            // skipping it would turn a name such as «ét» into another name
            t_lastError = DODB_E_FAILED;
            // Gives callers the zero-based byte offset of the offending byte, the same one the
            // message prints.
            t_errorPosition = int64_t(i);
            std::snprintf(t_errorMessage, sizeof(t_errorMessage),
                          "byte 0x%02X at offset %llu: names that are not quoted are ASCII", unsigned(c),
                          static_cast<unsigned long long>(i));
            return -1;
        }
        if (kind == 0) { ++i; continue; }  // other bytes that start no token are skipped
        // A two-character operator is anchored at its second character.
        if (!emit(kind, i + width - 1, width, 0, 0)) return -1;
        i += width;
    }
    // END sits at the text's length with width 0 and counts towards the token limit, so the text
    // "a" returns 2 and an empty text returns 1.
    if (!emit(DODB_TOK_END, length, 0, 0, 0)) return -1;
    return int64_t(count);
}

}  // extern "C"
