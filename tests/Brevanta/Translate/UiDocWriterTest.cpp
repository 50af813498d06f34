#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "Translate/UiDocWriter.h"
#include "Ui/Documents/UiDoc.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
using QU::UiDocText;

namespace {

std::string Written(const std::function<void(UiDocText&)>& f) {
    std::string s;
    UiDocText w(&s);
    f(w);
    w.Finish();
    return s;
}

std::string Float(float x) {
    char b[64];
    return std::string(b, QU::FormatFloat(x, b));
}
std::string Fixed(std::int64_t v) {
    char b[28];
    return std::string(b, QU::FormatFixed64(v, b));
}
std::string Scratch(const std::function<void(QU::ScratchText&)>& f) {
    QU::ScratchText s(std::pmr::new_delete_resource());
    f(s);
    return std::string(s);
}

struct UiDocWriterCase {
    const char* what;
    std::string got;
    std::string want;
};

TEST(UiDocWriter, ExamplesByteForByte) {
    const UiDocWriterCase cases[] = {
        {"value empty", Written([](auto& w) { w.WriteValue(""); }), "\"\""},
        {"value space", Written([](auto& w) { w.WriteValue("a b"); }), "\"a b\""},
        {"value equals", Written([](auto& w) { w.WriteValue("a=b"); }), "\"a=b\""},
        {"value bare", Written([](auto& w) { w.WriteValue("x"); }), "x"},
        {"value quotes", Written([](auto& w) { w.WriteValue("say \"hi\""); }), "\"say \\\"hi\\\"\""},
        {"value controls", Written([](auto& w) { w.WriteValue("a\tb\nc\rd"); }), "\"a\\tb\\nc\\rd\""},
        {"value backslash", Written([](auto& w) { w.WriteValue("a\\b"); }), "\"a\\\\b\""},
        {"value long", Written([](auto& w) { w.WriteValue("abcdefghijklmnopqrstuvwxyz \"q\""); }),
         "\"abcdefghijklmnopqrstuvwxyz \\\"q\\\"\""},
        {"text @", Written([](auto& w) { w.WriteTextValue("@home"); }), "@@home"},
        {"text @ quoted", Written([](auto& w) { w.WriteTextValue("@a b"); }), "\"@@a b\""},
        {"text trailing @", Written([](auto& w) { w.WriteTextValue("a@"); }), "a@"},
        {"literal @", QU::UiDoc::LiteralText("@x"), "@@x"},
        {"literal space", QU::UiDoc::LiteralText("a b"), "a b"},
        {"quote value", QU::UiDoc::QuoteValue("a b"), "\"a b\""},
        {"number", QU::UiDoc::Number(2.5f), "2.5"},
        {"name", Written([](auto& w) { w.WriteName("div", 7); }), "div#7"},
        {"name empty", Written([](auto& w) { w.WriteName("", 3); }), "#3"},
        {"name quoted", Written([](auto& w) { w.WriteName("my tag", 7); }), "\"my tag#7\""},
        {"float 16", Float(16), "16"},
        {"float 0.5", Float(0.5f), "0.5"},
        {"float -2.5", Float(-2.5f), "-2.5"},
        {"float 1/3", Float(1.0f / 3.0f), "0.333333"},
        {"float 2/3", Float(2.0f / 3.0f), "0.666667"},
        {"float 1234.5678", Float(1234.5678f), "1234.57"},
        {"float 123456.7", Float(123456.7f), "123457"},
        {"float 1234567.5", Float(1234567.5f), "1234568"},
        {"float 99999.95", Float(99999.95f), "100000"},
        {"float 1e-7", Float(1e-7f), "0.0000001"},
        {"float 1e10", Float(1e10f), "10000000000"},
        {"float 2^24", Float(16777216.0f), "16777216"},
        {"float -0", Float(-0.0f), "0"},
        {"float nan", Float(std::nanf("")), "0"},
        {"float inf", Float(INFINITY), "0"},
        {"fixed 96", Fixed(96), "1.5"},
        {"fixed -96", Fixed(-96), "-1.5"},
        {"fixed 1", Fixed(1), "0.015625"},
        {"fixed 33", Fixed(33), "0.515625"},
        {"fixed 64", Fixed(64), "1"},
        {"fixed 0", Fixed(0), "0"},
        {"colour red", Written([](auto& w) { w.WriteColour(0xFF0000FFu); }), "1,0,0,1"},
        {"colour white", Written([](auto& w) { w.WriteColour(0xFFFFFFFFu); }), "1,1,1,1"},
        {"channel 128", std::string(QU::ColourChannelText(128)), "0.501961"},
        {"channel 1", std::string(QU::ColourChannelText(1)), "0.00392157"},
        {"hex opaque", Scratch([](auto& s) { QU::ScratchString::AppendHexColour(s, 0xFF336699u); }), "#996633"},
        {"hex alpha", Scratch([](auto& s) { QU::ScratchString::AppendHexColour(s, 0x80FFFFFFu); }), "#ffffff80"},
        {"hex plain string", [] { std::string s = "x"; QU::AppendHexColor(s, 0x80FFFFFFu); return s; }(), "x#ffffff80"},
        {"len 50%", Scratch([](auto& s) { QU::ScratchString::AppendLengthPct(s, 0, 0.5); }), "50%"},
        {"len 50%+10", Scratch([](auto& s) { QU::ScratchString::AppendLengthPct(s, 10, 0.5); }), "50%+10px"},
        {"len 50%-10", Scratch([](auto& s) { QU::ScratchString::AppendLengthPct(s, -10, 0.5); }), "50%-10px"},
        {"len 12.5px", Scratch([](auto& s) { QU::ScratchString::AppendLengthPct(s, 12.5, 0); }), "12.5px"},
        {"len 0", Scratch([](auto& s) { QU::ScratchString::AppendLengthPct(s, 0, 0); }), "0"},
        {"scratch quoted", Scratch([](auto& s) { QU::ScratchString::AppendQuoted(s, "a \"b\""); }), "\"a \\\"b\\\"\""},
        {"scratch bare", Scratch([](auto& s) { QU::ScratchString::AppendQuoted(s, "ab"); }), "ab"},
    };
    for (const UiDocWriterCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(UiDocWriter, KeepsExistingTextAndFinishLeavesExactlyTheWrittenBytes) {
    std::string s = "canvas c\n";
    UiDocText w(&s);
    w.Indent(2);
    w.Append("panel ");
    w.WriteName("div", 1);
    for (int i = 0; i < 3000; ++i) {  // several growth steps
        w.Append(" k=");
        w.WriteFloat(float(i) / 7.0f);
    }
    w.Push('\n');
    EXPECT_GT(s.size(), w.Written());  // the target runs past the written bytes until Finish
    w.Finish();
    EXPECT_EQ(s.substr(0, 20), "canvas c\n  panel div");
    EXPECT_EQ(s.back(), '\n');
    EXPECT_EQ(s.size(), w.Written());
    EXPECT_EQ(s.find('\0'), std::string::npos);
}

TEST(UiDocWriter, ScansFindTheFirstMemberAtEveryPosition) {
    for (char special : std::string("\t\n\r \"=\\")) {
        for (std::size_t at = 0; at < 40; ++at) {
            std::string v(40, 'a');
            v[at] = special;
            EXPECT_EQ(UiDocText::FindSpecial(v), at);
            const bool escaped = special != ' ' && special != '=';
            EXPECT_EQ(UiDocText::EscapeScan(v), escaped ? at : v.size());
        }
    }
}

// The reference: the shortest round-trip digits of the exact double give floor(log10),
// then a correctly rounded fixed conversion with 5 - e decimals. Written into `buf` (512
// bytes): the sweep below makes eleven million of them, and string copies held its time.
std::string_view ReferenceFloat(float x, char* buf) {
    if (!std::isfinite(x) || x == 0) return "0";
    char* const end = buf + 512;
    char* o = buf;
    if (x < 0) *o++ = '-';
    const double a = std::fabs(double(x));
    if (a >= 8388608.0 || (a >= 1 && a == std::trunc(a)))
        return {buf, size_t(std::to_chars(o, end, a, std::chars_format::fixed, 0).ptr - buf)};
    const char* sciEnd = std::to_chars(o, end, a, std::chars_format::scientific).ptr;
    const char* mark = std::find(static_cast<const char*>(o), sciEnd, 'e') + 1;
    if (mark < sciEnd && *mark == '+') ++mark;
    int e = 0;
    std::from_chars(mark, sciEnd, e);
    const int p = std::clamp(5 - e, 0, 60);
    char* last = std::to_chars(o, end, a, std::chars_format::fixed, p).ptr;
    if (std::find(o, last, '.') != last) {
        while (last[-1] == '0') --last;
        if (last[-1] == '.') --last;
    }
    return {buf, size_t(last - buf)};
}

void ExpectFloatAgrees(float x) {
    char b[64], reference[512];
    const std::string_view got(b, QU::FormatFloat(x, b));
    ASSERT_EQ(got, ReferenceFloat(x, reference)) << std::hexfloat << x;
    // A plain scan: find_first_of searches the set once per character and held the sweep's time.
    ASSERT_TRUE(std::none_of(got.begin(), got.end(), [](char c) { return c == 'e' || c == '+' || c == 'E'; })) << got;
}

TEST(UiDocWriter, FormatFloatAgreesWithTheReference) {
    std::mt19937 rng(20261217);
    const long count = std::getenv("TRANSLATE_FLOAT_COUNT") ? std::atol(std::getenv("TRANSLATE_FLOAT_COUNT")) : 10000000;
    for (long i = 0; i < count; ++i) {
        const std::uint32_t bits = rng();
        const float x = std::bit_cast<float>(bits);
        if (!std::isfinite(x)) continue;
        ExpectFloatAgrees(x);
    }
    for (int k = -45; k <= 38; ++k) {
        const std::string text = "1e" + std::to_string(k);
        float p = 0;
        std::from_chars(text.data(), text.data() + text.size(), p);
        for (float x : {p, std::nextafter(p, 0.0f), std::nextafter(p, INFINITY), -p}) ExpectFloatAgrees(x);
    }
    for (std::uint32_t m = 1; m < (1u << 23); m = m * 3 + 1) ExpectFloatAgrees(std::bit_cast<float>(m));  // subnormals
    // Every exact halfway case: x * 10^p = k + 1/2 exactly means x = j / 2^(p+1) with j odd.
    long halfway = 0;
    for (int p = 0; p <= 10; ++p) {
        const double lo = std::pow(10.0, 5 - p), hi = p == 0 ? 8388608.0 : std::pow(10.0, 6 - p);
        const double step = std::ldexp(1.0, -(p + 1));
        double first = std::ceil(lo / step);
        if (std::fmod(first, 2.0) == 0) ++first;
        for (double j = first; j * step < hi && j * step < 8388608.0; j += 2) {  // odd j only
            const float x = float(j * step);
            if (double(x) != j * step || (p == 0 ? QU::DecimalExponent(x) < 5 : QU::DecimalExponent(x) != 5 - p)) continue;
            ExpectFloatAgrees(x);
            ++halfway;
        }
    }
    EXPECT_GT(halfway, 1000000);
}

TEST(UiDocWriter, FormatFixed64MatchesExactDivision) {
    auto reference = [](std::int64_t v) {
        // v / 64 exactly: scaled by 10^6 the quotient is an integer.
        const bool negative = v < 0;
        const unsigned __int128 m = negative ? (unsigned __int128)(-(__int128)v) : (unsigned __int128)v;
        const unsigned __int128 micro = m * 1000000 / 64;
        std::string whole;
        unsigned __int128 q = micro / 1000000;
        do {
            whole.insert(whole.begin(), char('0' + int(q % 10)));
            q /= 10;
        } while (q);
        std::string frac = std::to_string(std::uint64_t(micro % 1000000));
        frac.insert(frac.begin(), 6 - frac.size(), '0');
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        return (negative ? "-" : "") + whole + (frac.empty() ? "" : "." + frac);
    };
    for (std::int64_t v = -(1 << 20); v <= (1 << 20); ++v) ASSERT_EQ(Fixed(v), reference(v)) << v;
    for (std::int64_t v : {INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX - 63}) EXPECT_EQ(Fixed(v), reference(v)) << v;
}

TEST(UiDocWriter, NamesOfRandomPrefixesRoundTripThroughTheParser) {
    std::mt19937 rng(85);
    const std::string extra = "\t\n\r\"\\= ";
    for (int i = 0; i < 2000; ++i) {
        std::string prefix;
        const int n = int(rng() % 12);
        for (int k = 0; k < n; ++k) {
            prefix.push_back(rng() % 3 == 0 ? extra[rng() % extra.size()] : char(33 + rng() % 94));
        }
        const std::uint32_t number = rng() % 100000;
        std::string doc = "canvas document space=screen blend=display\n  panel ";
        UiDocText w(&doc);
        w.WriteName(prefix, number);
        w.Push('\n');
        w.Finish();
        const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(doc);
        ASSERT_TRUE(parsed.ok) << parsed.message << "\n" << doc;
        ASSERT_EQ(parsed.declarations.size(), 2u);
        EXPECT_EQ(parsed.declarations[1].name, prefix + "#" + std::to_string(number)) << doc;
    }
}

}  // namespace
