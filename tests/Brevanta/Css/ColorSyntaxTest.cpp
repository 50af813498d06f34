#include <gtest/gtest.h>

#include <string>

#include "Css/CssProperties.h"
#include "Css/Tokenizer.h"
#include "Css/ValueParser.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Css;

namespace {

struct Fixture {
    StyleContext ctx = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    // The declared value of `color` for the text, or the refusal outcome.
    std::pair<CssValue, uint8_t> Color(std::string_view text) {
        ctx.Reset();
        EXPECT_TRUE(Tokenize(text, ctx._tokens, ctx._text));
        auto r = ValueParser::ParseValue(ctx, *CssProperties::Find("color"), 0, ctx._tokens.count - 1, 0);
        EXPECT_TRUE(r);
        if (!r->accepted) return {CssValue{}, r->outcome};
        return {ctx._declarations[ctx._declarations.count - 1].value, 0};
    }
    uint32_t Packed(std::string_view text) {
        const auto [v, outcome] = Color(text);
        EXPECT_EQ(outcome, 0) << text;
        EXPECT_EQ(v.kind, CssValueKind::Color) << text;
        return v.b;
    }
    uint8_t Refused(std::string_view text) {
        const auto [v, outcome] = Color(text);
        EXPECT_NE(outcome, 0) << text;
        return outcome;
    }
};

}  // namespace

TEST(ColorSyntax, Hex) {
    EXPECT_EQ(ParseHexColor("abc"), 0xFFCCBBAAu);
    EXPECT_EQ(ParseHexColor("ABCD"), 0xDDCCBBAAu);
    EXPECT_EQ(ParseHexColor("102030"), 0xFF302010u);
    EXPECT_EQ(ParseHexColor("10203040"), 0x40302010u);
    EXPECT_FALSE(ParseHexColor("abcde"));
    EXPECT_FALSE(ParseHexColor("ab"));
    EXPECT_FALSE(ParseHexColor("abg"));
    Fixture f;
    EXPECT_EQ(f.Packed("#abc"), 0xFFCCBBAAu);
    EXPECT_EQ(f.Refused("#abcde"), kOutcomeInvalid);
}

TEST(ColorSyntax, FunctionForms) {
    Fixture f;
    struct Case { const char* text; uint32_t packed; };
    const Case cases[] = {
        {"rgb(255, 0, 0)", 0xFF0000FFu},
        {"rgb(255 0 0)", 0xFF0000FFu},
        {"RGBA(0, 0, 255, 0.5)", 0x80FF0000u},
        {"rgb(255 0% 0)", 0xFF0000FFu},
        {"rgb(100%, 50%, 0%)", 0xFF0080FFu},
        {"rgb(0 0 0 / 50%)", 0x80000000u},
        {"hsl(120 50 50)", 0xFF40BF40u},
        {"hsl(120, 50%, 50%)", 0xFF40BF40u},
        {"hsl(120deg 100% 25%)", 0xFF008000u},
        {"hsla(0.5turn 100% 50% / 1)", 0xFFFFFF00u},
        {"rgb(300 0 0)", 0xFF0000FFu},
        {"hwb(0 70% 70%)", 0xFF808080u},
        {"hwb(120 0% 0%)", 0xFF00FF00u},
        {"rgb(none 0 0)", 0xFF000000u},
        {"rgb(from red r g b / 0.5)", 0x800000FFu},
        {"rgb(from red calc(r / 2) g b)", 0xFF000080u},
        {"hsl(calc(pi * 1rad) 100% 50%)", 0xFFFFFF00u},
        {"hsl(from rgb(0 0 255) calc(h - 120) s l)", 0xFF00FF00u},
        {"color(display-p3 1 1 1)", 0xFFFFFFFFu},
        {"color(srgb 0 0.5 1)", 0xFFFF8000u},
        {"color(xyz 0.9505 1 1.089)", 0xFFFFFFFFu},
        {"lab(100 0 0)", 0xFFFFFFFFu},
        {"lch(50 -10 30)", 0xFF777777u},
        {"oklch(1 0 0)", 0xFFFFFFFFu},
        {"oklab(0 0 0)", 0xFF000000u},
        {"rgb(clamp(0, 300, 255) 0 0)", 0xFF0000FFu},
        {"rgb(min(10, 20) max(10, 20) 0)", 0xFF00140Au},
    };
    for (const auto& c : cases) EXPECT_EQ(f.Packed(c.text), c.packed) << c.text;
    for (const char* bad : {"rgb(255, 0%, 0)", "hsl(120, 50, 50%)", "rgb(none, 0, 0)", "hsl(calc(10+20) 50% 50%)",
                            "color(lab 1 2 3)", "rgb(1 2)", "rgb(1 2 3 4)", "rgb(1 2 3 / )", "rgb(1deg 0 0)",
                            "hsl(10% 50% 50%)", "rgb(1, 2, 3,)", "rgb(from)", "lab(50% 10 10 10 10)"})
        EXPECT_EQ(f.Refused(bad), kOutcomeInvalid) << bad;
    EXPECT_EQ(f.Refused("rgb(from currentcolor r g b)"), kOutcomeUnsupported);
    EXPECT_EQ(f.Refused("foo(1 2 3)"), kOutcomeUnsupported);  // not a colour function at all
}

TEST(ColorSyntax, ColorMix) {
    Fixture f;
    EXPECT_EQ(f.Packed("color-mix(in srgb, red, blue)"), 0xFF800080u);
    EXPECT_EQ(f.Packed("color-mix(in srgb, red 25%, blue)"), 0xFFBF0040u);
    EXPECT_EQ(f.Packed("color-mix(in srgb, red, blue 75%)"), 0xFFBF0040u);
    EXPECT_EQ(f.Packed("color-mix(in srgb, 25% red, blue)"), 0xFFBF0040u);
    EXPECT_EQ(f.Packed("color-mix(in srgb, red 0%, blue 0%)") >> 24, 0u);
    EXPECT_EQ(f.Packed("color-mix(in srgb, red 20%, blue 20%)"), 0x66800080u);
    // Default space oklab; longer hue in hsl passes through green.
    const uint32_t ok = f.Packed("color-mix(red, blue)");
    EXPECT_EQ(ok, f.Packed("color-mix(in oklab, red, blue)"));
    EXPECT_NE(f.Packed("color-mix(in hsl longer hue, red, blue)"), f.Packed("color-mix(in hsl, red, blue)"));
    EXPECT_EQ(f.Packed("color-mix(in hsl longer hue, red, blue)") & 0xFF00, 0xFF00u);
    EXPECT_EQ(f.Refused("color-mix(in srgb hue, red, blue)"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("color-mix(in srgb shorter hue, red, blue)"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("color-mix(in srgb, red 101%, blue)"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("color-mix(in srgb, red)"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("color-mix(in srgb, red, blue, green)"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("color-mix(in nowhere, red, blue)"), kOutcomeInvalid);

    const auto [deferred, outcome] = f.Color("color-mix(in srgb, currentcolor 30%, blue)");
    ASSERT_EQ(outcome, 0);
    ASSERT_EQ(deferred.kind, CssValueKind::Function);
    EXPECT_TRUE(IsColorMixValue(deferred));
    const CssValue share = f.ctx._listValues[deferred.a + 1];
    EXPECT_FLOAT_EQ(share.FloatB(), 0.7f);
    EXPECT_EQ(f.ctx._listValues[deferred.a + 3].kind, CssValueKind::CurrentColor);
    EXPECT_EQ(PackColorMixValue(deferred, f.ctx, 0xFF0000FFu), PackRgba(InterpolateColors(UnpackRgba(0xFF0000FFu),
                                                                        UnpackRgba(0xFFFF0000u), 0.7f, kSrgb, 0)));
    // A nested deferred mix.
    const auto [nested, o2] = f.Color("color-mix(in srgb, color-mix(in srgb, currentcolor, white), black)");
    ASSERT_EQ(o2, 0);
    EXPECT_EQ(PackColorMixValue(nested, f.ctx, 0xFFFFFFFFu), 0xFF808080u);
}

TEST(ColorSyntax, NestingDepthAndOwnSpace) {
    Fixture f;
    auto nest = [](int levels) {
        std::string s = "red";
        for (int i = 0; i < levels; ++i) s = "color-mix(in srgb, " + s + ", red)";
        return s;
    };
    EXPECT_EQ(f.Packed(nest(16)), 0xFF0000FFu);
    EXPECT_EQ(f.Refused(nest(17)), kOutcomeUnsupported);

    // Own-space values keep the function's space; plain legacy hsl is stored through srgb when grey.
    f.ctx.Reset();
    ASSERT_TRUE(Tokenize("color(display-p3 1 0 0) hsl(0 0% 50%) hsl(120 100% 50%)", f.ctx._tokens, f.ctx._text));
    auto p3 = ValueParser::ParseColorValue(f.ctx, 0, true, f.ctx._tokens.count);
    ASSERT_TRUE(p3 && p3->ok && p3->ownSpace);
    EXPECT_EQ(ColorOfValue(*p3->ownSpace, f.ctx, 0).space, kDisplayP3);
    const uint32_t greyAt = f.ctx._tokens[0].Match() + 2;
    auto grey = ValueParser::ParseColorValue(f.ctx, greyAt, true, f.ctx._tokens.count);
    ASSERT_TRUE(grey && grey->ok && grey->ownSpace);
    EXPECT_EQ(ColorOfValue(*grey->ownSpace, f.ctx, 0).space, kSrgb);
    auto green = ValueParser::ParseColorValue(f.ctx, f.ctx._tokens[greyAt].Match() + 2, true, f.ctx._tokens.count);
    ASSERT_TRUE(green && green->ok && green->ownSpace);
    EXPECT_EQ(ColorOfValue(*green->ownSpace, f.ctx, 0).space, kHsl);
    EXPECT_EQ(green->packed, CssValue::Color(0xFF00FF00u));
}
