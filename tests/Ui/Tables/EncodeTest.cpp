// The shared cell encodings and the compact length agreement tests, case by case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "Ui/Documents/UiDoc.h"
#include "Ui/Tables/UiEncode.h"

using namespace Oskeldar::Quorvane::Ui;

TEST(UiEncode, TheCellEncodingsOfTheUiTables) {
    struct Case {
        const char* what;
        uint64_t got;
        uint64_t want;
    };
    const UiEncode::BoxLengthCell full = UiEncode::BoxLengthPercent(100.0);
    const Case cases[] = {
        {"100 % value", full.value, 16777216u},
        {"100 % sets its unit bit", full.percent, 1},
        {"auto", UiEncode::kAutoLength.value, 0x80000000u},
        {"auto leaves the unit bit", UiEncode::kAutoLength.percent, 0},
        {"content", UiEncode::kContentLength.value, 0x80000001u},
        {"content leaves the unit bit", UiEncode::kContentLength.percent, 0},
        {"-40000000 px", UiEncode::BoxLengthPx(-40000000.0).value, 0x80000002u},
        {"40000000 px", UiEncode::BoxLengthPx(40000000.0).value, 2147483647u},
        {"10 px", UiEncode::BoxLengthPx(10.0).value, 640u},
        {"px leaves the unit bit", UiEncode::BoxLengthPx(10.0).percent, 0},
        {"-1/64 px", UiEncode::BoxLengthPx(-1.0 / 64.0).value, 0xFFFFFFFFu},
        {"anchor -0.5", UiEncode::Fraction16(-0.5), 0},
        {"anchor 2", UiEncode::Fraction16(2.0), 65535},
        {"anchor 0.5", UiEncode::Fraction16(0.5), 32768},
        {"pivot 0.5", UiEncode::Fraction8(0.5), 128},
        {"pivot 3", UiEncode::Fraction8(3.0), 255},
        {"rotation 360", UiEncode::TurnAngle(360.0), 0},
        {"rotation -90", UiEncode::TurnAngle(-90.0), 49152},
        {"rotation 90", UiEncode::TurnAngle(90.0), 16384},
        {"rotation 720.5", UiEncode::TurnAngle(720.5), 91},
        {"weight 50", UiEncode::FontWeight(50), 1},
        {"weight 450", UiEncode::FontWeight(450), 5},
        {"weight 449", UiEncode::FontWeight(449), 4},
        {"weight 1000", UiEncode::FontWeight(1000), 9},
        {"line height 1.5 mode 2", UiEncode::LineHeight(2, 1.5), 1500},
        {"line height 20 px mode 3", UiEncode::LineHeight(3, 20.0), 1280},
        {"line height mode 1", UiEncode::LineHeight(1, 1.5), 0},
        {"line height mode 0", UiEncode::LineHeight(0, 20.0), 0},
        {"line height negative", UiEncode::LineHeight(3, -2.0), 0},
        {"line height huge", UiEncode::LineHeight(3, 5000.0), 65535},
        {"aspect low nibble 12", UiEncode::VectorAspect(12), 5},
        {"aspect keeps the scaling bits", UiEncode::VectorAspect(0x1C), 0x15},
        {"aspect 9 stays", UiEncode::VectorAspect(9), 9},
        {"aspect masked to six bits", UiEncode::VectorAspect(0xC3), 3},
        {"signed 8.8 -1.5", uint16_t(UiEncode::Signed88(-1.5)), 0xFE80},
        {"signed 8.8 clamps high", uint16_t(UiEncode::Signed88(1000.0)), 0x7FFF},
        {"signed 8.8 clamps low", uint16_t(UiEncode::Signed88(-1000.0)), 0x8001},
        {"unsigned 8.8 1.0", UiEncode::Unsigned88(1.0), 256},
        {"unsigned 8.8 negative", UiEncode::Unsigned88(-3.0), 0},
        {"unsigned 8.8 clamps high", UiEncode::Unsigned88(300.0), 65535},
        {"colour red in the lowest byte", UiEncode::PackRgba8(1.0f, 0.0f, 0.0f, 0.0f), 0x000000FFu},
        {"colour alpha in the highest byte", UiEncode::PackRgba8(0.0f, 0.0f, 0.0f, 1.0f), 0xFF000000u},
        {"colour channels clamp", UiEncode::PackRgba8(2.0f, -1.0f, 0.5f, 1.0f), 0xFF8000FFu},
        {"length 64ths rounds away", uint16_t(UiEncode::Length64(-1.0 / 128.0)), 0xFFFF},
        {"length 64ths clamps", uint16_t(UiEncode::Length64(-1e9)), 0x8001},
        {"ui_img_oxp default", uint64_t(UiColumnDefault::kImageObjectPercent), 50},
        {"ui_shrink default", UiColumnDefault::kShrink, 256},
        {"alignment flex-end", UiAlign::kFlexEnd, 10},
        {"alignment baseline", UiAlign::kBaseline, 8},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(UiEncode, TheDocumentReadersConvertThroughTheSharedEncoding) {
    for (double px : {0.0, 10.0, -3.3, 1e12, -1e12, 0.0078125}) {
        EXPECT_EQ(UiLength::FromPx(px), UiEncode::BoxLengthFromPx(px)) << px;
    }
    EXPECT_EQ(UiLength::FromPx(std::nan("")), 2147483647) << "NaN saturates high";
}

TEST(UiBoxCompact, SizeAgreement) {
    struct Case {
        int32_t exact;
        bool percent;
        int16_t compact;
        bool fraction;
        bool agrees;
    };
    const Case cases[] = {
        {640, false, 10, false, true},
        {640, false, 11, false, false},
        {16777216, true, 256, true, true},
        {16777216, true, 256, false, false},
        {static_cast<int32_t>(0x80000000u), false, 0, false, false},
        {static_cast<int32_t>(0x80000000u), false, -32768, false, false},
        {static_cast<int32_t>(0x80000001u), false, 0, false, false},
        {95, false, 1, false, true},
        {96, false, 1, false, false},
        {96, false, 2, false, true},
        {-96, false, -2, false, true},
        {2147483647, false, 32767, false, true},
        {static_cast<int32_t>(0x80000002u), false, -32768, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UiBox::CompactSizeAgrees(c.exact, c.percent, c.compact, c.fraction), c.agrees)
            << c.exact << " " << c.percent << " " << c.compact << " " << c.fraction;
}

TEST(UiBoxCompact, ClampAgreement) {
    struct Case {
        int32_t exact;
        bool percent;
        uint16_t compact;
        bool agrees;
    };
    const Case cases[] = {
        {16777216, true, 0, true},
        {16777216, true, 256, false},
        {0, true, 0, true},
        {5000000, false, 65535, true},
        {5000000, false, 0, false},
        {640, false, 10, true},
        {-640, false, 0, true},
        {static_cast<int32_t>(0x80000000u), false, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UiBox::CompactClampAgrees(c.exact, c.percent, c.compact), c.agrees)
            << c.exact << " " << c.percent << " " << c.compact;
}
