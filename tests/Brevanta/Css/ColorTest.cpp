#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Css/Color.h"
#include "Css/StyleContext.h"

using namespace Oskeldar::Brevanta::Css;

namespace {
#include "ColorReference.inc"

CssColor Make(uint8_t space, double a, double b, double c, double alpha = 1, uint8_t missing = 0) {
    return CssColor{{a, b, c}, alpha, space, missing};
}
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
}  // namespace

TEST(CssColor, ConversionsAgreeWithReference) {
    int rows = 0;
    for (const auto& r : kColorReference) {
        ++rows;
        const CssColor c = ConvertColor(Make(r.from, r.in[0], r.in[1], r.in[2]), r.to);
        SCOPED_TRACE(std::string(ColorSpaceName(r.from)) + " -> " + std::string(ColorSpaceName(r.to)));
        const bool powerless = IsPolarSpace(r.to) && (c.missing & (1 << HueChannelIndex(r.to)));
        if (powerless && r.to != kHwb) {
            // A near-grey colour: the reference keeps the tiny colourfulness, we drop it.
            EXPECT_EQ(c.c[1], 0.0);
            EXPECT_LT(std::fabs(r.out[1]), 2e-5);
        }
        for (int i = 0; i < 3; ++i) {
            if (c.missing & (1 << i)) continue;
            if (powerless && i == 1 && r.to != kHwb) continue;
            // Same formulas, same operation order, same libm: the same bits.
            EXPECT_TRUE(SameBits(c.c[i], r.out[i])) << i << ": " << c.c[i] << " vs " << r.out[i];
        }
        EXPECT_EQ(c.space, r.to);
        EXPECT_EQ(c.alpha, 1.0);
    }
    EXPECT_EQ(rows, 21 * 14);
}

TEST(CssColor, RoundTripsThroughEverySpace) {
    const CssColor start = Make(kSrgb, 0.3, 0.55, 0.8, 0.7);
    for (uint8_t s = 0; s < kColorSpaceCount; ++s) {
        const CssColor back = ConvertColor(ConvertColor(start, s), kSrgb);
        // The published prophoto and Bradford matrices are inverse to about 1e-7 only.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back.c[i], start.c[i], 1e-6) << ColorSpaceName(s);
        EXPECT_EQ(back.alpha, 0.7);
        EXPECT_EQ(back.missing, 0);
    }
}

TEST(CssColor, DocumentedCases) {
    // Same space: bit for bit, missing bits included.
    const CssColor odd = Make(kOklch, 0.5, 0.1, 123.456, 0.3, kMissingAlpha | 2);
    const CssColor same = ConvertColor(odd, kOklch);
    EXPECT_TRUE(std::memcmp(&same, &odd, sizeof odd) == 0);

    EXPECT_EQ(PackRgba(Make(kDisplayP3, 1, 1, 1)), 0xFFFFFFFFu);
    const CssColor red = ConvertColor(Make(kSrgb, 1, 0, 0), kOklch);
    EXPECT_NEAR(red.c[2], 29.2, 0.05);
    EXPECT_EQ(red.missing, 0);

    const CssColor grey = ConvertColor(Make(kHsl, 120, 0, 0.5), kLch);
    EXPECT_TRUE(grey.missing & 4);
    EXPECT_EQ(grey.c[1], 0.0);
    EXPECT_EQ(grey.c[2], 0.0);
    // lch with a tiny chroma snaps to 0 first: its hue has no effect.
    const CssColor a = ConvertColor(Make(kLch, 50, 0.001, 30), kSrgb);
    const CssColor b = ConvertColor(Make(kLch, 50, 0, 0), kSrgb);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(SameBits(a.c[i], b.c[i]));

    const Rgb3 hwb = ConvertChannels(Make(kHwb, 0, 0.6, 0.6), kSrgb);
    for (double v : hwb.v) EXPECT_EQ(v, 0.5);

    const CssColor labMissing = ConvertColor(Make(kLab, 50, 0, 0, 1, 0b110), kOklch);
    EXPECT_EQ(labMissing.missing & 0b110, 0b110);
    const CssColor hslMissing = ConvertColor(Make(kHsl, 0, 0, 0.5, 1, 0b011), kLab);
    EXPECT_EQ(hslMissing.missing & 0b110, 0b110);
    const CssColor allMissing = ConvertColor(Make(kSrgb, 0, 0, 0, 1, 0b111), kHwb);
    EXPECT_EQ(allMissing.missing & 0b111, 0b111);
    // Missing channels are carried by category and read as 0.
    const CssColor greenMissing = ConvertColor(Make(kSrgb, 0.2, 0.9, 0.4, 1, 0b010), kDisplayP3);
    EXPECT_EQ(greenMissing.missing, 0b010);
    EXPECT_EQ(greenMissing.c[1], 0.0);
    const CssColor lMissing = ConvertColor(Make(kLch, 50, 30, 40, 1, 0b001), kHsl);
    EXPECT_EQ(lMissing.missing & 0b100, 0b100);  // lightness travels to hsl's L

    EXPECT_EQ(PackRgba(Make(kSrgb, 0, 0, 0, 0.5)) >> 24, 0x80u);
    EXPECT_EQ(PackRgba(Make(kSrgb, 1.0000001, 0, 0)) & 0xFF, 0xFFu);
    EXPECT_EQ(PackRgba(Make(kSrgb, std::nan(""), 0.5, 0, std::nan(""))), 0x00008000u);
    EXPECT_EQ(PackRgba(Make(kSrgb, std::numeric_limits<double>::infinity(), -1, 0.2, 1)), 0xFF3300FFu);
    EXPECT_EQ(HueOfRgb(0.2, 0.2, 0.2), 0);
    EXPECT_EQ(HueOfRgb(0, 0, 1), 240);
    EXPECT_EQ(HueOfRgb(1, 0, 0.5), 330);
}

TEST(CssColor, PackAndUnpack) {
    for (uint32_t v : {0u, 0xFFFFFFFFu, 0x80402010u, 0x12345678u, 0xFF993366u})
        EXPECT_EQ(PackRgba(UnpackRgba(v)), v);
    // Channel rounding is half away from zero in 64 bits, alpha in 32-bit floats.
    EXPECT_EQ(PackRgba(Make(kSrgb, 0.5 / 255, 1.5 / 255, 127.5 / 255)) & 0xFFFFFF, 0x800201u);
    const UnitRgba u = ClampToUnitSrgb(Make(kSrgb, -2, 0.25, 9, 3, 0));
    EXPECT_EQ(u.r, 0);
    EXPECT_EQ(u.g, 0.25);
    EXPECT_EQ(u.b, 1);
    EXPECT_EQ(u.a, 1);
}

TEST(CssColor, Interpolation) {
    const CssColor red = Make(kSrgb, 1, 0, 0, 1), blue = Make(kSrgb, 0, 0, 1, 0);
    const CssColor mid = InterpolateColors(red, blue, 0.5, kSrgb, kHueShorter);
    EXPECT_EQ(mid.c[0], 1.0);
    EXPECT_EQ(mid.c[2], 0.0);
    EXPECT_EQ(mid.alpha, 0.5);

    struct HueCase { double h1, h2; uint8_t method; double mid; };
    const HueCase cases[] = {
        {350, 10, kHueShorter, 0}, {350, 10, kHueLonger, 180}, {10, 350, kHueIncreasing, 180},
        {10, 350, kHueDecreasing, 0}, {10, 350, kHueShorter, 0}, {10, 350, kHueLonger, 180},
        {350, 10, kHueIncreasing, 0}, {350, 10, kHueDecreasing, 180}, {0, 180, kHueShorter, 90},
        {0, 180, kHueLonger, 90}, {90, 90, kHueLonger, 270}, {90, 90, kHueShorter, 90},
    };
    for (const auto& h : cases) {
        const CssColor m = InterpolateColors(Make(kOklch, 0.6, 0.1, h.h1), Make(kOklch, 0.6, 0.1, h.h2), 0.5, kOklch, h.method);
        EXPECT_NEAR(m.c[2], h.mid, 1e-9) << h.h1 << " " << h.h2 << " " << HueMethodName(h.method);
        EXPECT_NEAR(m.c[1], 0.1, 1e-12);
    }
    // hsl keeps its hue in channel 0.
    const CssColor hm = InterpolateColors(Make(kHsl, 350, 0.5, 0.5), Make(kHsl, 10, 0.5, 0.5), 0.25, kHsl, kHueShorter);
    EXPECT_NEAR(hm.c[0], 355, 1e-9);

    // Missing alpha takes the other's; both missing interpolate as 1 and stay missing.
    const CssColor none = Make(kSrgb, 1, 0, 0, 0, kMissingAlpha), some = Make(kSrgb, 0, 1, 0, 0.4);
    EXPECT_NEAR(InterpolateColors(none, some, 0.5, kSrgb, 0).alpha, 0.4, 1e-15);
    const CssColor both = InterpolateColors(none, Make(kSrgb, 0, 1, 0, 0, kMissingAlpha), 0.3, kSrgb, 0);
    EXPECT_EQ(both.alpha, 1.0);
    EXPECT_TRUE(both.missing & kMissingAlpha);
    // White has no hue in oklch: the mix keeps blue's hue.
    const CssColor blueOk = ConvertColor(Make(kSrgb, 0, 0, 1), kOklch);
    for (double t : {0.1, 0.5, 0.9}) {
        const CssColor m = InterpolateColors(Make(kSrgb, 1, 1, 1), Make(kSrgb, 0, 0, 1), t, kOklch, kHueShorter);
        EXPECT_NEAR(m.c[2], blueOk.c[2], 1e-9) << t;
    }
    // Both alphas 0: alpha 0, channels left premultiplied.
    const CssColor zero = InterpolateColors(Make(kSrgb, 1, 1, 1, 0), Make(kSrgb, 1, 0, 1, 0), 0.5, kSrgb, 0);
    EXPECT_EQ(zero.alpha, 0);
    EXPECT_EQ(zero.c[0], 0);
    // FillMissingFromOther is symmetric and leaves double-missing channels missing.
    CssColor x = Make(kSrgb, 0, 0.5, 0, 1, 0b001), y = Make(kSrgb, 0.7, 0, 0.2, 1, 0b110);
    FillMissingFromOther(x, y);
    EXPECT_EQ(x.c[0], 0.7);
    EXPECT_EQ(y.c[1], 0.5);
    EXPECT_EQ(y.c[2], 0.0);
    EXPECT_EQ(x.missing, 0);
    EXPECT_EQ(y.missing, 0);
}

TEST(CssColor, ValueForms) {
    StyleContext ctx = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    auto own = [&](uint8_t space, uint8_t missing, float a, float b, float c, float alpha) {
        const uint32_t first = ctx._listValues.count;
        CssValue* items = ctx._listValues.Extend(5);
        items[0] = CssValue::Integer(space | missing << 8);
        items[1] = CssValue::Number(a);
        items[2] = CssValue::Number(b);
        items[3] = CssValue::Number(c);
        items[4] = CssValue::Number(alpha);
        return CssValue::List(5, first);
    };
    const CssValue green = own(kDisplayP3, 0, 0, 1, 0, 1);
    EXPECT_TRUE(IsColorValue(green));
    const CssColor g = ColorOfValue(green, ctx, 0);
    EXPECT_EQ(g.space, kDisplayP3);
    EXPECT_EQ(g.c[1], 1.0);
    EXPECT_EQ(ColorOfValue(CssValue::Color(0xFF0000FFu), ctx, 0).c[0], 1.0);
    EXPECT_EQ(ColorOfValue(CssValue::Simple(CssValueKind::CurrentColor), ctx, 0xFF00FF00u).c[1], 1.0);

    // color-mix(in srgb, currentcolor 50%, blue) with an alpha multiplier of 0.5.
    const CssValue blue = own(kSrgb, 0, 0, 0, 1, 1);
    const uint32_t first = ctx._listValues.count;
    CssValue* m = ctx._listValues.Extend(5);
    m[0] = CssValue::Integer(kSrgb);
    m[1] = CssValue::Number(0.5f);
    m[2] = CssValue::Number(0.5f);
    m[3] = CssValue::Simple(CssValueKind::CurrentColor);
    m[4] = blue;
    const CssValue mix = CssValue::Function(ColorMixFunctionId(), 5, first);
    EXPECT_EQ(ColorMixFunctionId(), 21);
    EXPECT_TRUE(IsColorMixValue(mix));
    EXPECT_TRUE(IsColorValue(mix));
    EXPECT_FALSE(IsColorValue(CssValue::Function(22, 0, 0)));
    EXPECT_FALSE(IsColorValue(CssValue::Number(1)));
    EXPECT_EQ(PackColorMixValue(mix, ctx, 0xFF0000FFu), 0x80800080u);
    EXPECT_EQ(PackColorMixValue(mix, ctx, 0xFF00FF00u), 0x80808000u);
    EXPECT_EQ(NarrowChannel(1e300), std::numeric_limits<float>::max());
    EXPECT_EQ(NarrowChannel(-1e300), -std::numeric_limits<float>::max());
    EXPECT_TRUE(std::isnan(NarrowChannel(std::nan(""))));
}
