#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Cascade/CascadeRun.h"
#include "Compile/Dimension.h"
#include "Compile/ViewportMeta.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

struct DimensionCase {
    const char* text;
    bool parses;
    std::uint32_t integer;
    const char* numberText;
    bool percent;
};

TEST(Dimension, ParseTable) {
    const DimensionCase cases[] = {
        {" 300 ", true, 300, "300", false},
        {"\t\n\f\r300.75 ", true, 300, "300.75", false},
        {"300.", true, 300, "300", false},
        {"50%", true, 50, "50", true},
        {"4294967295", true, 4294967295u, "4294967295", false},
        {"100px", true, 100, "100", false},
        {"50 %", true, 50, "50", false},
        {"1.5.6", true, 1, "1.5", false},
        {"12.5%", true, 12, "12.5", true},
        {"0", true, 0, "0", false},
        {"007", true, 7, "007", false},
        {"4294967296", false, 0, "", false},
        {"99999999999999999999", false, 0, "", false},
        {"-5", false, 0, "", false},
        {"+5", false, 0, "", false},
        {".5", false, 0, "", false},
        {"", false, 0, "", false},
        {"   ", false, 0, "", false},
        {"px", false, 0, "", false},
    };
    for (const DimensionCase& c : cases) {
        const auto v = ParseDimensionValue(c.text);
        ASSERT_EQ(v.has_value(), c.parses) << '"' << c.text << '"';
        if (!v) continue;
        EXPECT_EQ(v->integer, c.integer) << c.text;
        EXPECT_EQ(v->numberText, c.numberText) << c.text;
        EXPECT_EQ(v->percent, c.percent) << c.text;
        EXPECT_EQ(ParseDimensionInteger(c.text), c.percent ? std::nullopt : std::optional<std::uint32_t>(c.integer))
            << c.text;
    }
}

TEST(Dimension, CssValues) {
    const auto percent = ParseDimensionValue("50%");
    ASSERT_TRUE(percent);
    const Css::CssValue p = DimensionToCssValue(*percent);
    EXPECT_EQ(p.kind, Css::CssValueKind::Percentage);
    EXPECT_EQ(static_cast<std::int32_t>(p.a), 500000);

    const auto length = ParseDimensionValue("12.5");
    ASSERT_TRUE(length);
    const Css::CssValue l = DimensionToCssValue(*length);
    EXPECT_EQ(l.kind, Css::CssValueKind::Length);
    EXPECT_EQ(l.aux, 1);  // px
    EXPECT_EQ(static_cast<std::int32_t>(l.a), 800);  // 12.5 x 64
    EXPECT_EQ(DimensionDeclarationLength("width:", *length), 13u);
    EXPECT_EQ(DimensionDeclarationLength("height:", *percent), 7u + 2u + 1u + 1u);

    // The number text is read correctly rounded, not through the integer.
    const auto fine = ParseDimensionValue("0.015625");
    ASSERT_TRUE(fine);
    EXPECT_EQ(static_cast<std::int32_t>(DimensionToCssValue(*fine).a), 1);
    // Saturates rather than wrapping.
    const auto huge = ParseDimensionValue("4294967295");
    ASSERT_TRUE(huge);
    EXPECT_EQ(static_cast<std::int32_t>(DimensionToCssValue(*huge).a), INT32_MAX);
}

TEST(Dimension, ParsersFromSeveralThreads) {
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 20000; ++i) {
                const std::string text = std::to_string(i + t) + (i % 2 ? "%" : ".5");
                const auto v = ParseDimensionValue(text);
                if (!v || v->integer != static_cast<std::uint32_t>(i + t) || v->percent != (i % 2 == 1)) ++wrong[t];
                const ViewportContent c = ParseViewportContent("width=" + std::to_string(1 + i % 9999), 390, 844);
                if (!c.hasWidth || c.width != 1 + i % 9999) ++wrong[t];
            }
        });
    for (auto& th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
