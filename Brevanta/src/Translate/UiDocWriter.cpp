/*
 * Turns numbers, colours and strings into the characters of a uidoc document. Plain functions
 * format digits into a caller's buffer, and UiDocText wraps them: its writers make room first,
 * then store through a raw cursor into the target string. That string is kept longer than the text
 * written so far, so a run of writes must end with Finish. The scratch-string and UiDoc helpers
 * follow the same quoting and number rules, so a value reads the same by either route.
 */
#include "Translate/UiDocWriter.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Compile/SvgGeometry.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

namespace {

// Tab, newline, carriage return, space, double quote, '=' and backslash force a value into quotes.
// The escaped set must stay a subset: WriteQuoted copies the bytes before the first special one
// without looking for escapes.
constexpr bool IsSpecial(unsigned char c) noexcept {
    return c == 9 || c == 10 || c == 13 || c == 32 || c == 34 || c == 61 || c == 92;
}
constexpr bool IsEscaped(unsigned char c) noexcept { return c == 9 || c == 10 || c == 13 || c == 34 || c == 92; }

constexpr char EscapeChar(unsigned char c) noexcept { return c == 9 ? 't' : c == 10 ? 'n' : c == 13 ? 'r' : char(c); }

// 16 bytes per step: the compiler turns the fixed-width loop into vector compares.
template <bool (*Member)(unsigned char)>
std::size_t ScanFor(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // Bit k stands for byte i + k, so the lowest set bit is the first match: matches at
        // offsets 3 and 9 give 0x208, and countr_zero returns 3.
        unsigned hit = 0;
        for (unsigned k = 0; k < 16; ++k) hit |= unsigned(Member(p[i + k])) << k;
        if (hit) return i + std::size_t(std::countr_zero(hit));
    }
    for (; i < n; ++i)
        if (Member(p[i])) return i;
    // No match yields the size itself, which callers test for.
    return n;
}
bool SpecialMember(unsigned char c) { return IsSpecial(c); }
bool EscapedMember(unsigned char c) { return IsEscaped(c); }

// Doubles 10^-46 .. 10^7; index i holds 10^(i - 46).
struct PowerTable {
    double v[54];
    PowerTable() {
        for (int i = 0; i < 54; ++i) {
            char text[8];
            text[0] = '1';
            text[1] = 'e';
            const auto r = std::to_chars(text + 2, text + sizeof text, i - 46);
            // Parsing decimal text gives the double nearest to each power; repeated multiplication
            // would accumulate rounding error and could misjudge a value beside a power of ten.
            std::from_chars(text, r.ptr, v[i]);
        }
    }
};
const PowerTable& Powers() {
    static const PowerTable table;
    return table;
}

constexpr std::uint64_t kPow10[20] = {1ull,
                                      10ull,
                                      100ull,
                                      1000ull,
                                      10000ull,
                                      100000ull,
                                      1000000ull,
                                      10000000ull,
                                      100000000ull,
                                      1000000000ull,
                                      10000000000ull,
                                      100000000000ull,
                                      1000000000000ull,
                                      10000000000000ull,
                                      100000000000000ull,
                                      1000000000000000ull,
                                      10000000000000000ull,
                                      100000000000000000ull,
                                      1000000000000000000ull,
                                      10000000000000000000ull};

// Twelve bytes hold the longest text, such as 0.00392157 for 1 / 255. Entries have no terminator,
// so the length goes with them.
struct ChannelTable {
    char text[256][12];
    std::uint8_t length[256];
    ChannelTable() {
        for (int c = 0; c < 256; ++c) length[c] = std::uint8_t(FormatFloat(float(c) / 255.0f, text[c]));
    }
};
const ChannelTable& Channels() {
    static const ChannelTable table;
    return table;
}

}  // namespace

std::size_t FormatUnsigned(std::uint64_t v, char* out) noexcept {
    char tmp[20];
    std::size_t n = 0;
    // The body runs once even for zero, which gives "0". Digits arrive lowest first and are
    // reversed below.
    do {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (std::size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return n;
}

std::size_t FormatSigned(std::int64_t v, char* out) noexcept {
    if (v >= 0) return FormatUnsigned(std::uint64_t(v), out);
    out[0] = '-';
    // Negating after the conversion to unsigned also covers the smallest int64, whose magnitude
    // has no signed form.
    return 1 + FormatUnsigned(0 - std::uint64_t(v), out + 1);
}

std::size_t FormatFixed64(std::int64_t v, char* out) noexcept {
    std::size_t n = 0;
    std::uint64_t m = std::uint64_t(v);
    if (v < 0) {
        out[n++] = '-';
        m = 0 - m;
    }
    n += FormatUnsigned(m >> 6, out + n);
    std::uint64_t r = m & 63;
    if (r != 0) {
        out[n++] = '.';
        // Long division by 64, which ends within six digits because 64 divides 10^6. For v = -100,
        // m is 100 and r is 36; the steps give 5, 6, 2, 5, so the text is -1.5625.
        while (r != 0) {
            r *= 10;
            out[n++] = char('0' + (r >> 6));
            r &= 63;
        }
    }
    return n;
}

int DecimalExponent(float x) noexcept {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x) & 0x7FFFFFFFu;
    const int biased = int(bits >> 23);
    int e2;
    if (biased == 0) {
        e2 = (31 - std::countl_zero(bits)) - 149;  // highest set mantissa bit
    } else {
        e2 = biased - 127;
    }
    // 1233 / 4096 approximates log10(2), so k is the exponent of 2^e2 and the answer is k or k +
    // 1. For 600 and 1000, e2 is 9 and k is 2; comparing with 10^3 gives 2 and 3. FormatFloat
    // calls this only below 2^23, where k + 1 is at most 7, the table's last power.
    const int k = (e2 * 1233) >> 12;
    const double a = std::bit_cast<float>(bits);
    return a < Powers().v[k + 1 + 46] ? k : k + 1;
}

std::size_t FormatFloat(float x, char* out) noexcept {
    // Infinities, NaN and negative zero also print as a bare 0, without a sign.
    if (!std::isfinite(x) || x == 0.0f) {
        out[0] = '0';
        return 1;
    }
    std::size_t n = 0;
    if (std::signbit(x)) out[n++] = '-';
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x) & 0x7FFFFFFFu;
    const float a = std::bit_cast<float>(bits);
    // From 2^23 up a float has no fraction bits. Whole values keep all their digits instead of
    // six: 1234567 prints in full.
    if (a >= 8388608.0f || (a >= 1.0f && a == std::trunc(a))) {
        if (a < 18446744073709551616.0f) return n + FormatUnsigned(std::uint64_t(a), out + n);
        // Integers this large are exact in a fixed conversion with no decimals.
        const auto r = std::to_chars(out + n, out + 64, double(a), std::chars_format::fixed, 0);
        return std::size_t(r.ptr - out);
    }
    const int e = DecimalExponent(a);
    // Decimals needed for six significant digits: 0.05 has exponent -2 and gets 7. With seven
    // integer digits p stops at 0, so the integer part is never cut.
    int p = 5 - e;
    if (p < 0) p = 0;
    if (p > 60) p = 60;
    // A 24-bit mantissa times 5^17 still fits in 64 bits; 5^18 could overflow.
    if (p <= 17) {
        const int biased = int(bits >> 23);
        const std::uint64_t mant = biased == 0 ? (bits & 0x7FFFFFu) : ((bits & 0x7FFFFFu) | 0x800000u);
        const int E = biased == 0 ? 1 : biased;
        // The value is mant * 2^(E - 150), so scaled by 10^p it is mant * 5^p shifted right by 150
        // - E - p. For 0.1f, p is 6, the shift is 21 and q becomes 100000, which prints as 0.1.
        std::uint64_t prod = mant;
        for (int i = 0; i < p; ++i) prod *= 5;
        const int shift = 150 - E - p;  // at least 1 for every value that reaches here
        std::uint64_t q = prod >> shift;
        const std::uint64_t rem = prod & ((std::uint64_t(1) << shift) - 1);
        const std::uint64_t half = std::uint64_t(1) << (shift - 1);
        if (rem > half || (rem == half && (q & 1))) ++q;
        const std::uint64_t scale = kPow10[p];
        n += FormatUnsigned(q / scale, out + n);
        std::uint64_t frac = q % scale;
        // Rounding can carry into the integer part: 0.9999999f gives q = 1000000 at p = 6 and
        // prints as 1, with no point.
        if (frac == 0) return n;
        int digits = p;
        while (frac % 10 == 0) {
            frac /= 10;
            --digits;
        }
        out[n++] = '.';
        char tmp[20];
        const std::size_t fd = FormatUnsigned(frac, tmp);
        // Restores the zeros lost when the fraction became an integer: for 0.05, frac is 5 and
        // digits is 2, so one zero goes first.
        for (std::size_t i = fd; i < std::size_t(digits); ++i) out[n++] = '0';
        std::memcpy(out + n, tmp, fd);
        return n + fd;
    }
    char* const start = out + n;
    const auto r = std::to_chars(start, out + 64, double(a), std::chars_format::fixed, p);
    char* end = r.ptr;
    while (end > start && end[-1] == '0') --end;
    if (end > start && end[-1] == '.') --end;
    return std::size_t(end - out);
}

std::string_view ColourChannelText(std::uint8_t c) noexcept {
    const ChannelTable& t = Channels();
    return std::string_view(t.text[c], t.length[c]);
}

// --- builder ---

UiDocText::UiDocText(std::string* target) noexcept : target_(target) {
    // With the limit at the cursor there is no spare room, so the first non-empty write goes
    // through Grow.
    cursor_ = target_->data() + target_->size();
    limit_ = cursor_;
}

// The resize may move the string's storage, so the cursor is saved as an offset and both pointers
// are rebuilt.
void UiDocText::Grow(std::size_t needed) {
    const std::size_t written = Written();
    target_->resize(written + (needed > 4096 ? needed : 4096));
    cursor_ = target_->data() + written;
    limit_ = target_->data() + target_->size();
}

void UiDocText::Ensure(std::size_t n) {
    if (std::size_t(limit_ - cursor_) < n) Grow(n);
}

// Raises capacity only; the size and the written text stay as they were. Pointers are still
// rebuilt because reserve may reallocate.
void UiDocText::Reserve(std::size_t n) {
    const std::size_t written = Written();
    target_->reserve(written + n > target_->size() ? written + n : target_->size());
    cursor_ = target_->data() + written;
    limit_ = target_->data() + target_->size();
}

// The bytes must not lie inside the target, since Ensure may move its storage before the copy.
void UiDocText::Append(std::string_view bytes) {
    Ensure(bytes.size());
    if (!bytes.empty()) std::memcpy(cursor_, bytes.data(), bytes.size());
    cursor_ += bytes.size();
}

void UiDocText::Push(char c) {
    if (cursor_ == limit_) Grow(4096);
    *cursor_++ = c;
}

void UiDocText::Indent(std::size_t n) {
    Ensure(n);
    std::memset(cursor_, ' ', n);
    cursor_ += n;
}

// Writing may go on afterwards: the cursor meets the limit again, so the next write grows the
// string.
void UiDocText::Finish() {
    target_->resize(Written());
    cursor_ = target_->data() + target_->size();
    limit_ = cursor_;
}

std::size_t UiDocText::FindSpecial(std::string_view bytes) noexcept { return ScanFor<SpecialMember>(bytes); }
std::size_t UiDocText::EscapeScan(std::string_view bytes) noexcept { return ScanFor<EscapedMember>(bytes); }

// Writes the inside of a quoted string; callers add the quotes. raw goes out unescaped, and the
// first start bytes of value must need no escape. After that, clean runs are copied whole between
// escapes.
void UiDocText::WriteQuoted(std::string_view raw, std::string_view value, std::size_t start) {
    Append(raw);
    if (start > value.size()) start = value.size();
    Append(value.substr(0, start));
    std::size_t i = start;
    while (i < value.size()) {
        const std::size_t k = i + EscapeScan(value.substr(i));
        Append(value.substr(i, k - i));
        if (k == value.size()) break;
        Ensure(2);
        *cursor_++ = '\\';
        *cursor_++ = EscapeChar(static_cast<unsigned char>(value[k]));
        i = k + 1;
    }
}

void UiDocText::WriteValue(std::string_view value) {
    const std::size_t s = FindSpecial(value);
    // An empty value takes the quoted path and becomes "", so it stays visible.
    if (!value.empty() && s == value.size()) {
        Append(value);
        return;
    }
    Push('"');
    WriteQuoted({}, value, s);
    Push('"');
}

// A leading '@' is doubled to mark literal text: @home becomes @@home, and "@a b" becomes "@@a b"
// inside quotes.
void UiDocText::WriteTextValue(std::string_view value) {
    if (value.empty() || value[0] != '@') {
        WriteValue(value);
        return;
    }
    const std::size_t s = FindSpecial(value);
    if (s == value.size()) {
        Push('@');
        Append(value);
        return;
    }
    Push('"');
    WriteQuoted("@", value, s);
    Push('"');
}

// The quotes enclose the number too: prefix "my item" with 3 gives "my item#3" as one quoted name.
void UiDocText::WriteName(std::string_view prefix, std::uint32_t n) {
    const std::size_t s = FindSpecial(prefix);
    if (s == prefix.size()) {
        Append(prefix);
        Push('#');
        WriteUnsigned(n);
        return;
    }
    Push('"');
    WriteQuoted({}, prefix, s);
    Push('#');
    WriteUnsigned(n);
    Push('"');
}

void UiDocText::WriteUnsigned(std::uint64_t v) {
    Ensure(20);
    cursor_ += FormatUnsigned(v, cursor_);
}
void UiDocText::WriteSigned(std::int64_t v) {
    Ensure(21);
    cursor_ += FormatSigned(v, cursor_);
}
void UiDocText::WriteFixed64(std::int64_t v) {
    Ensure(28);
    cursor_ += FormatFixed64(v, cursor_);
}
void UiDocText::WriteFloat(float x) {
    Ensure(64);
    cursor_ += FormatFloat(x, cursor_);
}

// Channels go out from the lowest byte up, so 0xFF0000FF gives 1,0,0,1. The single Ensure covers
// four texts of at most ten bytes and three commas.
void UiDocText::WriteColour(std::uint32_t rgba) {
    const ChannelTable& t = Channels();
    Ensure(4 * 12);
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = std::uint8_t(rgba >> (8 * i));
        if (i) *cursor_++ = ',';
        std::memcpy(cursor_, t.text[c], t.length[c]);
        cursor_ += t.length[c];
    }
}

// --- scratch strings ---

namespace ScratchString {

// Must keep the same rule as UiDocText::WriteValue, including quotes around an empty value.
void AppendQuoted(ScratchText& s, std::string_view value) {
    const std::size_t special = UiDocText::FindSpecial(value);
    if (!value.empty() && special == value.size()) {
        s.append(value);
        return;
    }
    s.push_back('"');
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (IsEscaped(c)) {
            s.push_back('\\');
            s.push_back(EscapeChar(c));
        } else {
            s.push_back(char(c));
        }
    }
    s.push_back('"');
}

void AppendHexColour(ScratchText& s, std::uint32_t rgba) {
    char buf[9];
    s.append(buf, Compile::FormatHexColor(Compile::SvgColor{rgba}, buf));
}

void AppendFloat(ScratchText& s, float x) {
    char buf[64];
    s.append(buf, FormatFloat(x, buf));
}

// A negative px brings its own minus, so only a positive one needs '+': 0.5 with 8 gives 50%+8px,
// with -8 it gives 50%-8px. Two zeros give 0.
void AppendLengthPct(ScratchText& s, double px, double fraction) {
    bool wrote = false;
    if (fraction != 0.0 || std::isnan(fraction)) {
        AppendFloat(s, float(fraction * 100.0));
        s.push_back('%');
        wrote = true;
    }
    if (px != 0.0) {
        if (wrote && px > 0) s.push_back('+');
        AppendFloat(s, float(px));
        s.append("px");
        wrote = true;
    }
    if (!wrote) s.push_back('0');
}

void AppendAttribute(ScratchText& s, std::string_view key, std::string_view value) {
    s.push_back(' ');
    s.append(key.data(), key.size());
    s.push_back('=');
    AppendQuoted(s, value);
}

}  // namespace ScratchString

void AppendHexColor(std::string& s, std::uint32_t rgba) {
    // One writer for both string kinds: format into a small arena-less buffer first.
    char buf[16];
    // The longest form, #rrggbbaa, has nine characters. With the null resource upstream,
    // outgrowing buf would throw std::bad_alloc instead of reaching the heap.
    std::pmr::monotonic_buffer_resource none(buf, sizeof buf, std::pmr::null_memory_resource());
    ScratchText t(&none);
    t.reserve(9);
    ScratchString::AppendHexColour(t, rgba);
    s.append(t);
}

namespace UiDoc {

std::string LiteralText(std::string_view text) {
    std::string out;
    if (!text.empty() && text[0] == '@') out.push_back('@');
    out.append(text);
    return out;
}

std::string QuoteValue(std::string_view value) {
    std::string out;
    UiDocText w(&out);
    w.WriteValue(value);
    // Without this the returned string would keep the builder's unused tail.
    w.Finish();
    return out;
}

std::string Number(float x) {
    char buf[64];
    return std::string(buf, FormatFloat(x, buf));
}

}  // namespace UiDoc

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
