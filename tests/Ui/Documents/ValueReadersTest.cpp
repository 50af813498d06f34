#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>

#include "Ui/Documents/ValueReaders.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::UiDoc;

TEST(ValueReaders, Decimal) {
    struct Case {
        const char* text;
        double value;
        bool pct;
    };
    const Case ok[] = {{"+5", 5, false}, {"-0.25", -0.25, false}, {".5", 0.5, false}, {"5.", 5, false},
                       {"150%", 150, true}, {"-0", 0, false}, {"007", 7, false}};
    for (const Case& c : ok) {
        double v = 0;
        bool p = false;
        ASSERT_TRUE(ReadDecimal(c.text, v, p)) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        EXPECT_EQ(p, c.pct) << c.text;
    }
    for (const char* bad : {"", "+", "-", ".", "1e3", "5px", "--5", "%", "1 ", " 1", "1%%", "1.2.3", "+-1", "0x10"}) {
        double v = 0;
        bool p = false;
        EXPECT_FALSE(ReadDecimal(bad, v, p)) << bad;
    }
    float f = 0;
    bool p = false;
    ASSERT_TRUE(ReadNumber("150%", f, p));
    EXPECT_FLOAT_EQ(f, 1.5f);
    EXPECT_TRUE(p);
}

TEST(ValueReaders, DecimalMatchesCorrectlyRoundedParse) {
    std::mt19937 rng(3);
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        if (rng() % 3 == 0) text += "-";
        const int intDigits = static_cast<int>(rng() % 8);
        const int fracDigits = static_cast<int>(rng() % 7);
        for (int k = 0; k < intDigits; ++k) text += static_cast<char>('0' + rng() % 10);
        if (fracDigits || intDigits == 0) {
            text += ".";
            for (int k = 0; k < std::max(fracDigits, intDigits == 0 ? 1 : 0); ++k) text += static_cast<char>('0' + rng() % 10);
        }
        double v = 0, model = 0;
        bool pct = false;
        ASSERT_TRUE(ReadDecimal(text, v, pct)) << text;
        const char* first = text.data() + (text[0] == '-' ? 1 : 0);
        std::from_chars(first, text.data() + text.size(), model);
        if (text[0] == '-') model = -model;
        EXPECT_NEAR(v, model, std::fabs(model) * 1e-13 + 1e-15) << text;
    }
}

TEST(ValueReaders, IntegersAndBooleans) {
    int64_t v = 0;
    EXPECT_TRUE(ReadInteger("+7", 0, 255, v));
    EXPECT_EQ(v, 7);
    for (const char* bad : {"256", "-1", "1.0", "", "+", "1 "}) EXPECT_FALSE(ReadInteger(bad, 0, 255, v)) << bad;
    // Digits past 2^48 - 1 are accepted and leave the value unchanged.
    ASSERT_TRUE(ReadInteger("99999999999999999999999", INT64_MIN, INT64_MAX, v));
    EXPECT_GE(v, (int64_t{1} << 48) - 1);
    EXPECT_LT(v, (int64_t{1} << 52));
    uint8_t b = 9;
    EXPECT_TRUE(ReadBool("true", b));
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(ReadBool("0", b));
    EXPECT_EQ(b, 0);
    for (const char* bad : {"True", "yes", "", "2"}) EXPECT_FALSE(ReadBool(bad, b)) << bad;
}

TEST(ValueReaders, ListsAndColours) {
    uint32_t c = 0;
    ASSERT_TRUE(ReadPackedColour("1,0.5,0,2", c));
    EXPECT_EQ(c & 0xFF, 255u);
    EXPECT_EQ((c >> 8) & 0xFF, 128u);
    EXPECT_EQ((c >> 16) & 0xFF, 0u);
    EXPECT_EQ(c >> 24, 255u);
    for (const char* bad : {"1,1,1", "1,1,1,1,", "1,,1,1", "1,1,1,50%", ",1,1,1"}) EXPECT_FALSE(ReadPackedColour(bad, c)) << bad;
    float two[2];
    EXPECT_TRUE(ReadNumberList("-1,2.5", 2, two));
    EXPECT_EQ(two[1], 2.5f);
    float px = 0;
    EXPECT_TRUE(ReadPxNumber("12.5px", px));
    EXPECT_EQ(px, 12.5f);
    EXPECT_FALSE(ReadPxNumber("px", px));
    EXPECT_FALSE(ReadPxNumber("5%px", px));
    EXPECT_FALSE(ReadPxNumber("5", px));
}

TEST(ValueReaders, Quantisation) {
    EXPECT_EQ(Quantize64(1.0 / 128), 1.0f / 64);   // 0.5 rounds away from zero
    EXPECT_EQ(Quantize64(-1.0 / 128), -1.0f / 64);
    EXPECT_EQ(Quantize64(1000), 32767.0f / 64);
    EXPECT_EQ(Quantize64(-1000), -32767.0f / 64);
    EXPECT_EQ(QuantizeLineHeight(2, 1.2345f), 1.235f);
    EXPECT_EQ(QuantizeLineHeight(3, 100000.0f), 65535.0f / 64);
    EXPECT_EQ(QuantizeLineHeight(2, -1.0f), 0.0f);
    EXPECT_EQ(UiLength::FromPx(1e12), UiBoxLen::kSatHigh);
    EXPECT_EQ(UiLength::FromPx(-1e12), UiBoxLen::kSatLow);
    EXPECT_EQ(UiLength::FromPx(-0.5 / 64), 0);
    EXPECT_EQ(FractionToFixed24(1.0), 16777216);
}

TEST(ValueReaders, FontSizeAndLineHeight) {
    uint16_t whole = 0;
    uint8_t frac = 0;
    float w = 0;
    ASSERT_TRUE(ReadFontSize("0", whole, frac, w));
    EXPECT_EQ(whole, 0);
    EXPECT_EQ(frac, 1);
    ASSERT_TRUE(ReadFontSize("65534.5", whole, frac, w));
    EXPECT_EQ(whole, 65534);
    EXPECT_EQ(frac, 128);
    EXPECT_EQ(w, 65534.5f);
    EXPECT_FALSE(ReadFontSize("65534.999", whole, frac, w));  // 65535 as a float
    for (const char* bad : {"-1", "10%", "65535"}) EXPECT_FALSE(ReadFontSize(bad, whole, frac, w)) << bad;
    uint8_t kind = 0;
    float v = 0;
    ASSERT_TRUE(ReadLineHeight("normal", kind, v));
    EXPECT_EQ(kind, 1);
    ASSERT_TRUE(ReadLineHeight("20.01px", kind, v));
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(v, 1281.0f / 64);
    ASSERT_TRUE(ReadLineHeight("1.5", kind, v));
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(v, 1.5f);
    EXPECT_FALSE(ReadLineHeight("150%", kind, v));
    EXPECT_FALSE(ReadLineHeight("-1px", kind, v));
    uint8_t code = 0;
    ASSERT_TRUE(ReadInlineVAlign("text-bottom", code, v));
    EXPECT_EQ(code, 7);
    ASSERT_TRUE(ReadInlineVAlign("-3px", code, v));
    EXPECT_EQ(code, 8);
    EXPECT_EQ(v, -3.0f);
    EXPECT_FALSE(ReadInlineVAlign("Middle", code, v));
}

TEST(ValueReaders, GridAndRatio) {
    int16_t g[2];
    ASSERT_TRUE(ReadGridPlacement("2/span3", g));
    EXPECT_EQ(g[0], 2);
    EXPECT_EQ(g[1], 0x4003);
    ASSERT_TRUE(ReadGridPlacement("auto/-10000", g));
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], -10000);
    for (const char* bad : {"0", "span0", "span", "span 2", "1/", "10001", "1/2/3"}) EXPECT_FALSE(ReadGridPlacement(bad, g)) << bad;
    float r = 0;
    EXPECT_TRUE(ReadRatio("16/9", r));
    EXPECT_FLOAT_EQ(r, 1.7777778f);
    EXPECT_TRUE(ReadRatio("2", r));
    for (const char* bad : {"0", "1/0", "-1/2", "50%/1", "1/", "/2"}) EXPECT_FALSE(ReadRatio(bad, r)) << bad;
}

TEST(ValueReaders, ViewBoxAndFit) {
    float vb[4];
    ASSERT_TRUE(ReadViewBox("0,0,24,1e1", vb));
    EXPECT_EQ(vb[3], 10.0f);
    for (const char* bad : {"0,0,24", "0,0,0,5", "0,0,5,-1", "0, 0,5,5", "0,0,5,5,"}) EXPECT_FALSE(ReadViewBox(bad, vb)) << bad;
    uint8_t fit = 0;
    ASSERT_TRUE(ReadVectorFit("xMidYMid slice snapped", fit));
    EXPECT_EQ(fit, 53);
    ASSERT_TRUE(ReadVectorFit("none slice", fit));
    EXPECT_EQ(fit, 0);
    ASSERT_TRUE(ReadVectorFit("xMaxYMax meet", fit));
    EXPECT_EQ(fit, 9);
    ASSERT_TRUE(ReadVectorFit("xMinYMin", fit));
    EXPECT_EQ(fit, 1);
    for (const char* bad : {"xmidymid", "xMidYMid crop", " snapped", "xMidYMid  slice", ""}) EXPECT_FALSE(ReadVectorFit(bad, fit)) << bad;
}
