// The number readers against glibc's strtof and strtoul in the C locale, on generated
// texts, in the process's C locale and again under a decimal-comma locale.
#include "Host/NumberText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <random>
#include <string>

namespace Oskeldar::Quorvane {
namespace {

// Builds a text from blanks, sign, body and tail, each of which may be empty or malformed.
// Repeated empty entries in the tables make plain numbers more frequent.
std::string Generate(std::mt19937& rng) {
    static const char* const blanks[] = {"", "", "", " ", "\t", "\n ", "\v\f\r"};
    static const char* const signs[] = {"", "", "-", "+", "--", "+-"};
    static const char* const specials[] = {"inf", "INF", "Infinity", "infinit", "nan", "NaN", "nan()",
                                           "nan(123)", "nan(abc_9)", "nan(", "in", "na", "iNfInItY"};
    static const char* const tails[] = {"", "", "", "abc", "m", ",5", " 1", "e", "e+", "p", "x", ".", "..", "\xC3\xA9"};
    // The table is taken by reference, so sizeof sees the whole array and not a pointer.
    auto pick = [&](auto& table) { return std::string(table[rng() % (sizeof table / sizeof table[0])]); };
    // May return no digits at all, which is how texts such as "0x", "." or "1e" arise.
    auto digits = [&](int maxCount, bool hex) {
        std::string s;
        const int n = int(rng() % (maxCount + 1));
        // One table for both: UndefinedBehaviorSanitizer sized a conditional of two literals
        // by the shorter one and reported the hexadecimal digits as read past its end.
        static const char kDigits[] = "0123456789abcdefABCDEF";
        // The first 10 characters are the decimal digits; all 22 add both cases of the hexadecimal
        // letters.
        for (int i = 0; i < n; ++i) s.push_back(kDigits[rng() % (hex ? 22 : 10)]);
        return s;
    };
    std::string s = pick(blanks) + pick(signs);
    switch (rng() % 6) {
    case 0: s += pick(specials); break;
    case 1: {  // hexadecimal
        s += (rng() % 2) ? "0x" : "0X";
        s += digits(12, true);
        if (rng() % 2) s += "." + digits(8, true);
        if (rng() % 2) s += std::string((rng() % 2) ? "p" : "P") + pick(signs) + digits(4, false);
        break;
    }
    // Exponents run from 30 to 59 with either sign, around the largest float (about 3.4e38) and
    // the smallest subnormal (about 1.4e-45).
    case 2: {  // near and past the float range
        s += digits(3, false) + "." + digits(3, false) + "e" + pick(signs) + std::to_string(30 + rng() % 30);
        break;
    }
    default: {
        if (rng() % 5) s += digits(rng() % 3 ? 6 : 40, false);
        if (rng() % 2) s += "." + digits(10, false);
        // One exponent in eight may have up to 12 digits, more than an int holds.
        if (rng() % 3 == 0) s += std::string((rng() % 2) ? "e" : "E") + pick(signs) + digits(rng() % 8 ? 2 : 12, false);
        break;
    }
    }
    return s + pick(tails);
}

// Compares floats by representation, since == would treat -0 and 0 as equal and a NaN as unlike
// itself.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

void CompareWithCLibrary(const char* label) {
    // An explicit locale object keeps the reference on a decimal point even when the process
    // locale uses a comma.
    locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    ASSERT_NE(c, nullptr);
    std::mt19937 rng(20261217);
    // Ten mismatches end the loop, so a broken reader does not flood the log.
    int mismatches = 0;
    for (int n = 0; n < 200000 && mismatches < 10; ++n) {
        const std::string text = Generate(rng);
        char* end = nullptr;
        const float want = strtof_l(text.c_str(), &end, c);
        // strtof leaves end at the start when it converts nothing; an overflow still counts as
        // read, giving infinity.
        const bool wantOk = end != text.c_str();
        // A marker value, to show below that a failed read leaves the output untouched.
        float got = -12345.0f;
        size_t used = 0;
        const bool ok = ReadFloatText(text, got, &used);
        const bool same = ok == wantOk && (!ok || (Bits(got) == Bits(want) && used == size_t(end - text.c_str())));
        if (!same) {
            ++mismatches;
            ADD_FAILURE() << label << ": '" << text << "' strtof " << wantOk << " " << want << " (" << std::hex
                          << Bits(want) << "), read " << ok << " " << got << " (" << Bits(got) << std::dec << ") used "
                          << used << " vs " << (end - text.c_str());
        }
        if (!ok) {
            EXPECT_EQ(got, -12345.0f) << text;
        }

        // The unsigned reader is strtoul restricted to bare digits and the u32 range.
        const std::string digitsText = text.substr(0, text.find_first_not_of("0123456789"));
        // Most generated texts are not bare digits, so the leading digit run is tried too: "12abc"
        // must be refused, "12" read.
        for (const std::string& u : {text, digitsText}) {
            // strtoul sets errno on overflow but never clears it.
            errno = 0;
            char* uend = nullptr;
            const unsigned long wantU = strtoul_l(u.c_str(), &uend, 10, c);
            // strtoul itself accepts blanks, signs and tails, so these are ruled out here.
            // 4294967295 passes, 4294967296 does not.
            const bool wantUOk = !u.empty() && u.find_first_not_of("0123456789") == std::string::npos &&
                                 errno != ERANGE && wantU <= 0xFFFFFFFFul;
            uint32_t gotU = 77;
            const bool okU = ReadUnsignedText(u, gotU);
            if (okU != wantUOk || (okU && gotU != wantU)) {
                ++mismatches;
                ADD_FAILURE() << label << ": unsigned '" << u << "' strtoul " << wantUOk << " " << wantU << ", read " << okU
                              << " " << gotU;
            }
        }
    }
    freelocale(c);
}

TEST(NumberText, AgreesWithTheCLibrary) { CompareWithCLibrary("C locale"); }

TEST(NumberText, AgreesUnderADecimalCommaLocale) {
    // Copied, because the next setlocale call may overwrite the returned string.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the locale de_DE.UTF-8 is not installed (locales-all)";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    CompareWithCLibrary("de_DE.UTF-8");
    float v = 0;
    // The comma ends the number, so 1 is read and the rest left over.
    EXPECT_TRUE(ReadFloatText("1,5", v));
    EXPECT_EQ(v, 1.0f);
    EXPECT_TRUE(ReadFloatText("1.5", v));
    EXPECT_EQ(v, 1.5f);
    // The locale is process-wide and would otherwise affect later tests.
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace Oskeldar::Quorvane
