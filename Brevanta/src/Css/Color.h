#pragma once
// The colour record, conversion between the fifteen colour spaces (XYZ-D65 as the hub,
// Bradford adaptation between D50 and D65), CSS Color 4 interpolation, and the forms a
// colour takes inside a CssValue. No gamut mapping: packing clamps channel by channel.
#include <cstdint>
#include <string_view>

#include "Css/CssValue.h"

namespace Oskeldar::Brevanta::Css {

class StyleContext;

enum ColorSpace : uint8_t {
    kSrgb = 0, kSrgbLinear, kDisplayP3, kDisplayP3Linear, kA98Rgb, kProphotoRgb, kRec2020, kXyzD50, kXyzD65,
    kLab, kLch, kOklab, kOklch, kHsl, kHwb,
};
constexpr uint8_t kColorSpaceCount = 15;

enum HueMethod : uint8_t { kHueShorter = 0, kHueLonger, kHueIncreasing, kHueDecreasing };

// Missing bits: 1 << channel for channels 0..2, kMissingAlpha for alpha.
constexpr uint8_t kMissingAlpha = 1 << 3;

struct CssColor {
    double c[3];
    double alpha;
    uint8_t space;
    uint8_t missing;

    uint16_t SpaceWord() const { return uint16_t(space | missing << 8); }
};

struct Rgb3 {
    double v[3];
};

std::string_view ColorSpaceName(uint8_t space);
std::string_view HueMethodName(uint8_t method);
bool IsPolarSpace(uint8_t space);
uint8_t HueChannelIndex(uint8_t space);
uint8_t BaseSpace(uint8_t space);

double SrgbDecode(double x);
double SrgbEncode(double x);
double HueOfRgb(double r, double g, double b);

Rgb3 ToXyzD65(uint8_t baseSpace, Rgb3 channels);
Rgb3 FromXyzD65(uint8_t baseSpace, Rgb3 xyz);
// The colour's channels in the base space of `target` (no alpha, no missing bits).
Rgb3 ConvertChannels(const CssColor& color, uint8_t target);
Rgb3 ToPolarForm(uint8_t target, Rgb3 baseChannels);
uint8_t CarryMissingChannels(const CssColor& color, uint8_t target);
CssColor ConvertColor(const CssColor& color, uint8_t target);

// 8-bit sRGB, red in bits 0..7 and alpha in bits 24..31.
uint32_t PackRgba(const CssColor& color);
CssColor UnpackRgba(uint32_t packed);
struct UnitRgba {
    double r, g, b, a;
};
UnitRgba ClampToUnitSrgb(const CssColor& color);

void FillMissingFromOther(CssColor& a, CssColor& b);
CssColor InterpolateColors(const CssColor& first, const CssColor& second, double t, uint8_t space, uint8_t hueMethod);

// Colours inside values: packed (kind 7), current colour (64), own-space list (12, five
// items) and deferred color-mix() (14).
bool IsColorValue(const CssValue& v);
bool IsColorMixValue(const CssValue& v);
uint8_t ColorMixFunctionId();
CssColor ColorOfValue(const CssValue& v, const StyleContext& context, uint32_t currentColor);
CssColor ColorOfStoredValue(const CssValue& v, const StyleContext& context, uint32_t currentColor);
CssColor ResolveColorMix(const CssValue& v, const StyleContext& context, uint32_t currentColor);
uint32_t PackColorMixValue(const CssValue& v, const StyleContext& context, uint32_t currentColor);
// A channel as stored in a list item: magnitude clamped to the largest finite float, NaN kept.
float NarrowChannel(double v);

}  // namespace Oskeldar::Brevanta::Css
