#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Compile/Markers.h"
#include "Css/CssVocabulary.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

std::uint16_t K(std::string_view name) {
    const auto id = Css::CssKeywords::Find(name);
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(0);
}

TEST(Markers, FormatTable) {
    struct Case {
        const char* style;
        std::int64_t value;
        const char* text;
    };
    const Case cases[] = {
        {"lower-roman", 3999, "mmmcmxcix"}, {"lower-roman", 4000, "4000"}, {"lower-roman", 0, "0"},
        {"lower-roman", 1994, "mcmxciv"},   {"upper-roman", 14, "XIV"},    {"upper-roman", -1, "-1"},
        {"lower-alpha", 1, "a"},            {"lower-alpha", 26, "z"},      {"lower-alpha", 27, "aa"},
        {"lower-alpha", 703, "aaa"},        {"lower-alpha", 0, "0"},       {"lower-alpha", -3, "-3"},
        {"lower-latin", 52, "az"},          {"upper-alpha", 28, "AB"},     {"upper-latin", 702, "ZZ"},
        {"lower-greek", 1, "α"},            {"lower-greek", 24, "ω"},      {"lower-greek", 25, "αα"},
        {"decimal-leading-zero", -5, "-05"}, {"decimal-leading-zero", 10, "10"},
        {"decimal-leading-zero", 0, "00"},  {"decimal-leading-zero", 9, "09"},
        {"decimal", -42, "-42"},            {"decimal", INT64_MIN, "-9223372036854775808"},
        {"georgian", 7, "7"},               {"disc", 5, "•"},              {"circle", 5, "◦"},
        {"square", 5, "▪"},                 {"none", 5, ""},
    };
    for (const Case& c : cases) {
        MarkerText t;
        EXPECT_EQ(FormatMarkerText(c.value, K(c.style), t), c.text) << c.style << " " << c.value;
        std::string s = "x";
        AppendMarker(c.value, K(c.style), s);
        EXPECT_EQ(s, std::string("x") + c.text);
    }
    // The longest outputs fit the 32-byte buffer.
    MarkerText greek;
    EXPECT_EQ(FormatMarkerText(INT64_MAX, K("lower-greek"), greek).size(), 28u);
    MarkerText again;
    FormatMarker(1, K("decimal"), again);
    FormatMarker(2, K("decimal"), again);
    EXPECT_EQ(again.View(), "12");  // FormatMarker appends; FormatMarkerText starts empty
    EXPECT_EQ(FormatMarkerText(3, K("decimal"), again), "3");
}

TEST(Markers, ParseHtmlIntegerTable) {
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {" +-5", -5},
        {"\t\n\f\r 42abc", 42},
        {"+7", 7},
        {"-0", 0},
        {"-9223372036854775808", INT32_MIN},
        {"9223372036854775807", INT32_MAX},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-+5", std::nullopt},
        {"++5", std::nullopt},
        {"5.9", 5},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(ParseHtmlInteger(text), want) << '"' << text << '"';
}

TEST(Markers, FromSeveralThreads) {
    const std::uint16_t roman = K("lower-roman"), alpha = K("upper-alpha");
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 1; i < 4000; ++i) {
                MarkerText a, b;
                if (FormatMarkerText(i, roman, a).empty() || FormatMarkerText(i + t, alpha, b).empty()) ++wrong[t];
                if (ParseHtmlInteger(std::to_string(i)) != i) ++wrong[t];
            }
        });
    for (auto& th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
