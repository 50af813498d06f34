#include "Css/Color.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Css {
namespace {

using M3 = double[3][3];

// Matrices of the CSS Color Module Level 4 sample conversion code
// (https://www.w3.org/TR/css-color-4/#color-conversion-code, section 18 "Sample code for
// Color Conversions"; csswg-drafts css-color-4/conversions.js), named as there.
constexpr M3 lin_sRGB_to_XYZ = {{0.41239079926595934, 0.357584339383878, 0.1804807884018343},
                                {0.21263900587151027, 0.715168678767756, 0.07219231536073371},
                                {0.01933081871559182, 0.11919477979462598, 0.9505321522496607}};
constexpr M3 XYZ_to_lin_sRGB = {{3.2409699419045226, -1.537383177570094, -0.4986107602930034},
                                {-0.9692436362808796, 1.8759675015077202, 0.04155505740717559},
                                {0.05563007969699366, -0.20397695888897652, 1.0569715142428786}};
constexpr M3 lin_P3_to_XYZ = {{0.4865709486482162, 0.26566769316909306, 0.1982172852343625},
                              {0.2289745640697488, 0.6917385218365064, 0.079286914093745},
                              {0.0000000000000000, 0.04511338185890264, 1.043944368900976}};
constexpr M3 XYZ_to_lin_P3 = {{2.493496911941425, -0.9313836179191239, -0.40271078445071684},
                              {-0.8294889695615747, 1.7626640603183463, 0.023624685841943577},
                              {0.03584583024378447, -0.07617238926804182, 0.9568845240076872}};
constexpr M3 lin_ProPhoto_to_XYZ = {{0.7977604896723027, 0.13518583717574031, 0.0313493495815248},
                                    {0.2880711282292934, 0.7118432178101014, 0.00008565396060525902},
                                    {0.0, 0.0, 0.8251046025104601}};
constexpr M3 XYZ_to_lin_ProPhoto = {{1.3457989731028281, -0.25558010007997534, -0.05110628506753401},
                                    {-0.5446224939028347, 1.5082327413132781, 0.02053603239147973},
                                    {0.0, 0.0, 1.2119675456389454}};
constexpr M3 lin_a98rgb_to_XYZ = {{0.5766690429101305, 0.1855582379065463, 0.1882286462349947},
                                  {0.29734497525053605, 0.6273635662554661, 0.07529145849399788},
                                  {0.02703136138641234, 0.07068885253582723, 0.9913375368376388}};
constexpr M3 XYZ_to_lin_a98rgb = {{2.0415879038107465, -0.5650069742788596, -0.34473135077832956},
                                  {-0.9692436362808795, 1.8759675015077202, 0.04155505740717557},
                                  {0.013444280632031142, -0.11836239223101838, 1.0151749943912054}};
constexpr M3 lin_2020_to_XYZ = {{0.6369580483012914, 0.14461690358620832, 0.1688809751641721},
                                {0.2627002120112671, 0.6779980715188708, 0.05930171646986196},
                                {0.000000000000000, 0.028072693049087428, 1.060985057710791}};
constexpr M3 XYZ_to_lin_2020 = {{1.7166511879712674, -0.35567078377639233, -0.25336628137365974},
                                {-0.6666843518324892, 1.6164812366349395, 0.01576854581391113},
                                {0.017639857445310783, -0.042770613257808524, 0.9421031212354738}};
// Bradford chromatic adaptation.
constexpr M3 D65_to_D50 = {{1.0479298208405488, 0.022946793341019088, -0.05019222954313557},
                           {0.029627815688159344, 0.990434484573249, -0.01707382502938514},
                           {-0.009243058152591178, 0.015055144896577895, 0.7518742899580008}};
constexpr M3 D50_to_D65 = {{0.9554734527042182, -0.023098536874261423, 0.0632593086610217},
                           {-0.028369706963208136, 1.0099954580058226, 0.021041398966943008},
                           {0.012314001688319899, -0.020507696433477912, 1.3303659366080753}};
// OKLab, with the XYZ <-> LMS matrices recalculated for the D65 white of CSS Color 4.
constexpr M3 XYZtoLMS = {{0.8190224432164319, 0.3619062562801221, -0.12887378261216414},
                         {0.0329836671980271, 0.9292868468965546, 0.03614466816999844},
                         {0.048177199566046255, 0.26423952494422764, 0.6335478258136937}};
constexpr M3 LMStoOKLab = {{0.2104542553, 0.7936177850, -0.0040720468},
                           {1.9779984951, -2.4285922050, 0.4505937099},
                           {0.0259040371, 0.7827717662, -0.8086757660}};
constexpr M3 LMStoXYZ = {{1.2268798733741557, -0.5578149965554813, 0.28139105017721583},
                         {-0.04057576262431372, 1.1122868293970594, -0.07171106666151701},
                         {-0.07637294974672142, -0.4214933239627914, 1.5869240244272418}};
constexpr M3 OKLabtoLMS = {{0.99999999845051981432, 0.39633779217376785678, 0.21580375806075880339},
                           {1.0000000088817607767, -0.1055613423236563494, -0.063854174771705903402},
                           {1.0000000546724109177, -0.089484182094965759684, -1.2914855378640917399}};

// D50 white from its CIE chromaticities (0.3457, 0.3585).
const double kD50[3] = {0.3457 / 0.3585, 1.0, (1.0 - 0.3457 - 0.3585) / 0.3585};
constexpr double kKappa = 24389.0 / 27.0;
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kPi = 3.141592653589793;

// Left-to-right sums starting from 0, as the sample code's matrix product does.
Rgb3 Mul(const M3& m, Rgb3 v) {
    Rgb3 r;
    for (int i = 0; i < 3; ++i) {
        double s = 0;
        s = s + m[i][0] * v.v[0];
        s = s + m[i][1] * v.v[1];
        s = s + m[i][2] * v.v[2];
        r.v[i] = s;
    }
    return r;
}

template <typename F>
Rgb3 Each(Rgb3 v, F f) {
    return {{f(v.v[0]), f(v.v[1]), f(v.v[2])}};
}

double Signed(double x, double magnitude) { return x < 0 ? -magnitude : magnitude; }

double A98Decode(double x) { return Signed(x, std::pow(std::fabs(x), 563.0 / 256.0)); }
double A98Encode(double x) { return Signed(x, std::pow(std::fabs(x), 256.0 / 563.0)); }
double ProphotoDecode(double x) {
    const double a = std::fabs(x);
    return a <= 16.0 / 512.0 ? x / 16.0 : Signed(x, std::pow(a, 1.8));
}
double ProphotoEncode(double x) {
    const double a = std::fabs(x);
    return a >= 1.0 / 512.0 ? Signed(x, std::pow(a, 1.0 / 1.8)) : 16.0 * x;
}
constexpr double kRecAlpha = 1.09929682680944;
constexpr double kRecBeta = 0.018053968510807;
double Rec2020Decode(double x) {
    const double a = std::fabs(x);
    return a < kRecBeta * 4.5 ? x / 4.5 : Signed(x, std::pow((a + kRecAlpha - 1) / kRecAlpha, 1 / 0.45));
}
double Rec2020Encode(double x) {
    const double a = std::fabs(x);
    return a > kRecBeta ? Signed(x, kRecAlpha * std::pow(a, 0.45) - (kRecAlpha - 1)) : 4.5 * x;
}

Rgb3 LabToXyzD50(Rgb3 lab) {
    const double L = lab.v[0];
    const double fy = (L + 16) / 116;
    const double fx = lab.v[1] / 500 + fy;
    const double fz = fy - lab.v[2] / 200;
    const double x3 = std::pow(fx, 3), y3 = std::pow(fy, 3), z3 = std::pow(fz, 3);
    const double x = x3 > kEpsilon ? x3 : (116 * fx - 16) / kKappa;
    const double y = y3 > kEpsilon ? y3 : L / kKappa;
    const double z = z3 > kEpsilon ? z3 : (116 * fz - 16) / kKappa;
    return {{x * kD50[0], y * kD50[1], z * kD50[2]}};
}

Rgb3 XyzD50ToLab(Rgb3 xyz) {
    double f[3];
    for (int i = 0; i < 3; ++i) {
        const double v = xyz.v[i] / kD50[i];
        f[i] = v > kEpsilon ? std::cbrt(v) : (kKappa * v + 16) / 116;
    }
    return {{116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])}};
}

double PositiveFmod(double x, double m) {
    double r = std::fmod(x, m);
    if (r < 0) r += m;
    return r;
}

Rgb3 HslToRgb(double h, double s, double l) {
    h = PositiveFmod(h, 360);
    Rgb3 out;
    const double ns[3] = {0, 8, 4};
    for (int i = 0; i < 3; ++i) {
        const double k = std::fmod(ns[i] + h / 30, 12);
        const double a = s * std::min(l, 1 - l);
        out.v[i] = l - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
    }
    return out;
}

constexpr double kLchPowerless = 0.0015 + 1e-9;
constexpr double kOklchPowerless = 4e-6 + 1e-9;
constexpr double kHslPowerless = 1e-5 + 1e-9;

// Channel categories, for carrying missing channels between spaces.
constexpr uint8_t kCategories[kColorSpaceCount][3] = {
    {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2},
    {3, 6, 7}, {3, 4, 5}, {3, 6, 7}, {3, 4, 5}, {5, 4, 3}, {5, 8, 8},
};

bool LabLike(uint8_t s) { return s == kLab || s == kLch || s == kOklab || s == kOklch; }

}  // namespace

std::string_view ColorSpaceName(uint8_t space) {
    static constexpr std::string_view kNames[kColorSpaceCount] = {
        "srgb", "srgb-linear", "display-p3", "display-p3-linear", "a98-rgb", "prophoto-rgb", "rec2020", "xyz-d50",
        "xyz-d65", "lab", "lch", "oklab", "oklch", "hsl", "hwb"};
    return space < kColorSpaceCount ? kNames[space] : std::string_view();
}

std::string_view HueMethodName(uint8_t method) {
    static constexpr std::string_view kNames[4] = {"shorter", "longer", "increasing", "decreasing"};
    return method < 4 ? kNames[method] : std::string_view();
}

bool IsPolarSpace(uint8_t s) { return s == kLch || s == kOklch || s == kHsl || s == kHwb; }
uint8_t HueChannelIndex(uint8_t s) { return s == kHsl || s == kHwb ? 0 : 2; }
uint8_t BaseSpace(uint8_t s) {
    switch (s) {
        case kLch: return kLab;
        case kOklch: return kOklab;
        case kHsl: case kHwb: return kSrgb;
        default: return s;
    }
}

double SrgbDecode(double x) {
    const double a = std::fabs(x);
    return a <= 0.04045 ? x / 12.92 : Signed(x, std::pow((a + 0.055) / 1.055, 2.4));
}
double SrgbEncode(double x) {
    const double a = std::fabs(x);
    return a <= 0.0031308 ? 12.92 * x : Signed(x, 1.055 * std::pow(a, 1 / 2.4) - 0.055);
}

double HueOfRgb(double r, double g, double b) {
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double d = mx - mn;
    if (d <= 1e-9) return 0;
    if (mx == r) return PositiveFmod(60 * (g - b) / d, 360);
    if (mx == g) return 60 * ((b - r) / d + 2);
    return 60 * ((r - g) / d + 4);
}

Rgb3 ToXyzD65(uint8_t base, Rgb3 c) {
    switch (base) {
        case kSrgb: return Mul(lin_sRGB_to_XYZ, Each(c, SrgbDecode));
        case kSrgbLinear: return Mul(lin_sRGB_to_XYZ, c);
        case kDisplayP3: return Mul(lin_P3_to_XYZ, Each(c, SrgbDecode));
        case kDisplayP3Linear: return Mul(lin_P3_to_XYZ, c);
        case kA98Rgb: return Mul(lin_a98rgb_to_XYZ, Each(c, A98Decode));
        case kProphotoRgb: return Mul(D50_to_D65, Mul(lin_ProPhoto_to_XYZ, Each(c, ProphotoDecode)));
        case kRec2020: return Mul(lin_2020_to_XYZ, Each(c, Rec2020Decode));
        case kXyzD50: return Mul(D50_to_D65, c);
        case kXyzD65: return c;
        case kLab: return Mul(D50_to_D65, LabToXyzD50(c));
        case kOklab: return Mul(LMStoXYZ, Each(Mul(OKLabtoLMS, c), [](double v) { return std::pow(v, 3); }));
        default: return c;
    }
}

Rgb3 FromXyzD65(uint8_t base, Rgb3 x) {
    switch (base) {
        case kSrgb: return Each(Mul(XYZ_to_lin_sRGB, x), SrgbEncode);
        case kSrgbLinear: return Mul(XYZ_to_lin_sRGB, x);
        case kDisplayP3: return Each(Mul(XYZ_to_lin_P3, x), SrgbEncode);
        case kDisplayP3Linear: return Mul(XYZ_to_lin_P3, x);
        case kA98Rgb: return Each(Mul(XYZ_to_lin_a98rgb, x), A98Encode);
        case kProphotoRgb: return Each(Mul(XYZ_to_lin_ProPhoto, Mul(D65_to_D50, x)), ProphotoEncode);
        case kRec2020: return Each(Mul(XYZ_to_lin_2020, x), Rec2020Encode);
        case kXyzD50: return Mul(D65_to_D50, x);
        case kXyzD65: return x;
        case kLab: return XyzD50ToLab(Mul(D65_to_D50, x));
        case kOklab: return Mul(LMStoOKLab, Each(Mul(XYZtoLMS, x), [](double v) { return std::cbrt(v); }));
        default: return x;
    }
}

Rgb3 ConvertChannels(const CssColor& color, uint8_t target) {
    Rgb3 c{{color.c[0], color.c[1], color.c[2]}};
    const uint8_t s = color.space;
    if (s == kLch && c.v[1] <= kLchPowerless) c.v[1] = 0;
    if (s == kOklch && c.v[1] <= kOklchPowerless) c.v[1] = 0;
    if (s == kHsl && std::fabs(c.v[1]) <= kHslPowerless) c.v[1] = 0;
    if (s == kLch || s == kOklch) {
        const double h = c.v[2] * kPi / 180;
        c = {{c.v[0], c.v[1] * std::cos(h), c.v[1] * std::sin(h)}};
    } else if (s == kHsl) {
        c = HslToRgb(c.v[0], c.v[1], c.v[2]);
    } else if (s == kHwb) {
        const double w = c.v[1], b = c.v[2];
        if (1 - w - b <= kHslPowerless) {
            const double grey = w / (w + b);
            c = {{grey, grey, grey}};
        } else {
            const Rgb3 pure = HslToRgb(c.v[0], 1, 0.5);
            for (int i = 0; i < 3; ++i) c.v[i] = pure.v[i] * (1 - w - b) + w;
        }
    }
    const uint8_t from = BaseSpace(s), to = BaseSpace(target);
    if (from == to) return c;
    return FromXyzD65(to, ToXyzD65(from, c));
}

Rgb3 ToPolarForm(uint8_t target, Rgb3 c) {
    if (target == kLch || target == kOklch) {
        const double h = PositiveFmod(std::atan2(c.v[2], c.v[1]) * 180 / kPi, 360);
        return {{c.v[0], std::hypot(c.v[1], c.v[2]), h}};
    }
    if (target == kHsl) {
        const double r = c.v[0], g = c.v[1], b = c.v[2];
        const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
        const double l = (mx + mn) / 2;
        const double m = std::min(l, 1 - l);
        if (mx - mn <= 1e-9 || std::fabs(m) <= 1e-9) return {{HueOfRgb(r, g, b), 0, l}};
        double s = (mx - l) / m;
        double h = HueOfRgb(r, g, b);
        if (s < 0) {
            s = -s;
            h = PositiveFmod(h + 180, 360);
        }
        return {{h, s, l}};
    }
    if (target == kHwb) {
        const double mx = std::max({c.v[0], c.v[1], c.v[2]}), mn = std::min({c.v[0], c.v[1], c.v[2]});
        return {{HueOfRgb(c.v[0], c.v[1], c.v[2]), mn, 1 - mx}};
    }
    return c;
}

uint8_t CarryMissingChannels(const CssColor& color, uint8_t target) {
    const uint8_t s = color.space, m = color.missing;
    uint8_t out = m & kMissingAlpha;
    for (int i = 0; i < 3; ++i) {
        if (!(m & (1 << i))) continue;
        const uint8_t cat = kCategories[s][i];
        if (cat == 8) continue;
        for (int j = 0; j < 3; ++j)
            if (kCategories[target][j] == cat) out |= uint8_t(1 << j);
    }
    const uint8_t setA = LabLike(target) ? 0b110 : target == kHsl ? 0b011 : 0;
    if ((LabLike(s) && (m & 0b110) == 0b110) || (s == kHsl && (m & 0b011) == 0b011)) out |= setA;
    const uint8_t setB = (target == kLch || target == kOklch) ? 0b011 : (target == kHsl || target == kHwb) ? 0b110 : 0;
    if (((s == kLch || s == kOklch) && (m & 0b011) == 0b011) || ((s == kHsl || s == kHwb) && (m & 0b110) == 0b110))
        out |= setB;
    if ((m & 0b111) == 0b111) out |= 0b111;
    return out;
}

CssColor ConvertColor(const CssColor& color, uint8_t target) {
    if (color.space == target) return color;
    const Rgb3 ch = ToPolarForm(target, ConvertChannels(color, target));
    CssColor r{{ch.v[0], ch.v[1], ch.v[2]}, color.alpha, target, CarryMissingChannels(color, target)};
    if (target == kLch && r.c[1] <= kLchPowerless) { r.missing |= 4; r.c[1] = 0; }
    if (target == kOklch && r.c[1] <= kOklchPowerless) { r.missing |= 4; r.c[1] = 0; }
    if (target == kHsl && std::fabs(r.c[1]) <= kHslPowerless) { r.missing |= 1; r.c[1] = 0; }
    if (target == kHwb && 1 - r.c[1] - r.c[2] <= kHslPowerless) r.missing |= 1;
    for (int i = 0; i < 3; ++i)
        if (r.missing & (1 << i)) r.c[i] = 0.0;
    return r;
}

UnitRgba ClampToUnitSrgb(const CssColor& color) {
    const CssColor s = ConvertColor(color, kSrgb);
    auto unit = [](double v, bool missing) {
        if (missing || std::isnan(v)) return 0.0;
        return std::clamp(v, 0.0, 1.0);
    };
    return {unit(s.c[0], s.missing & 1), unit(s.c[1], s.missing & 2), unit(s.c[2], s.missing & 4),
            unit(s.alpha, s.missing & kMissingAlpha)};
}

uint32_t PackRgba(const CssColor& color) {
    const UnitRgba u = ClampToUnitSrgb(color);
    auto channel = [](double v) { return uint32_t(std::round(255 * v + 1e-9)); };
    const float a = static_cast<float>(u.a) * 255.0f;
    return channel(u.r) | channel(u.g) << 8 | channel(u.b) << 16 | uint32_t(std::round(a)) << 24;
}

CssColor UnpackRgba(uint32_t p) {
    return CssColor{{(p & 0xFF) / 255.0, (p >> 8 & 0xFF) / 255.0, (p >> 16 & 0xFF) / 255.0}, (p >> 24) / 255.0, kSrgb, 0};
}

void FillMissingFromOther(CssColor& a, CssColor& b) {
    for (int i = 0; i < 4; ++i) {
        const uint8_t bit = uint8_t(1 << i);
        double& va = i < 3 ? a.c[i] : a.alpha;
        double& vb = i < 3 ? b.c[i] : b.alpha;
        const bool ma = a.missing & bit, mb = b.missing & bit;
        if (ma && !mb) {
            va = vb;
            a.missing &= uint8_t(~bit);
        } else if (mb && !ma) {
            vb = va;
            b.missing &= uint8_t(~bit);
        }
    }
}

CssColor InterpolateColors(const CssColor& first, const CssColor& second, double t, uint8_t space, uint8_t hueMethod) {
    CssColor a = ConvertColor(first, space), b = ConvertColor(second, space);
    FillMissingFromOther(a, b);
    const bool polar = IsPolarSpace(space);
    const int hue = HueChannelIndex(space);
    if (polar && !(a.missing & (1 << hue))) {
        double& h1 = a.c[hue];
        double& h2 = b.c[hue];
        const double d = h2 - h1;
        switch (hueMethod) {
            case kHueLonger:
                if (d > 0 && d < 180) h1 += 360;
                else if (d > -180 && d <= 0) h2 += 360;
                break;
            case kHueIncreasing:
                if (d < 0) h2 += 360;
                break;
            case kHueDecreasing:
                if (d > 0) h1 += 360;
                break;
            default:
                if (d > 180) h1 += 360;
                else if (d < -180) h2 += 360;
                break;
        }
    }
    const double alpha1 = (a.missing & kMissingAlpha) ? 1.0 : a.alpha;
    const double alpha2 = (b.missing & kMissingAlpha) ? 1.0 : b.alpha;
    CssColor r{{0, 0, 0}, (1 - t) * alpha1 + t * alpha2, space, a.missing};
    for (int i = 0; i < 3; ++i) {
        if (a.missing & (1 << i)) continue;
        if (polar && i == hue) {
            r.c[i] = PositiveFmod((1 - t) * a.c[i] + t * b.c[i], 360);
        } else {
            double v = alpha1 * a.c[i] * (1 - t) + alpha2 * b.c[i] * t;
            if (r.alpha != 0) v = v / r.alpha;
            r.c[i] = v;
        }
    }
    return r;
}

float NarrowChannel(double v) {
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    constexpr double kMax = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(v, -kMax, kMax));
}

uint8_t ColorMixFunctionId() {
    static const uint8_t id = CssFunctions::Find("color-mix").value_or(0);
    return id;
}

bool IsColorMixValue(const CssValue& v) {
    return v.kind == CssValueKind::Function && (v.b & 0xFF) == ColorMixFunctionId();
}

bool IsColorValue(const CssValue& v) {
    return v.kind == CssValueKind::Color || v.kind == CssValueKind::List || v.kind == CssValueKind::CurrentColor ||
           IsColorMixValue(v);
}

CssColor ColorOfStoredValue(const CssValue& v, const StyleContext& ctx, uint32_t current) {
    if (v.kind == CssValueKind::CurrentColor) return UnpackRgba(current);
    if (v.kind == CssValueKind::Function) return ResolveColorMix(v, ctx, current);
    CssColor c{{0, 0, 0}, 1, kSrgb, 0};
    if (uint64_t(v.a) + 5 > ctx._listValues.count) return c;
    const CssValue* items = ctx._listValues.items + v.a;
    const uint32_t word = items[0].a;
    c.space = uint8_t(word & 0xFF);
    if (c.space >= kColorSpaceCount) c.space = kSrgb;
    c.missing = uint8_t(word >> 8 & 0x0F);
    for (int i = 0; i < 3; ++i) c.c[i] = items[1 + i].FloatB();
    c.alpha = items[4].FloatB();
    return c;
}

CssColor ColorOfValue(const CssValue& v, const StyleContext& ctx, uint32_t current) {
    if (v.kind == CssValueKind::Color) return UnpackRgba(v.b);
    return ColorOfStoredValue(v, ctx, current);
}

CssColor ResolveColorMix(const CssValue& v, const StyleContext& ctx, uint32_t current) {
    // Bounded recursion: a deferred mix can only refer to items stored before it.
    if (uint64_t(v.a) + 5 > ctx._listValues.count) return UnpackRgba(current);
    const CssValue* items = ctx._listValues.items + v.a;
    auto operand = [&](const CssValue& item) {
        if (item.kind == CssValueKind::Function && item.a >= v.a) return UnpackRgba(current);
        return ColorOfStoredValue(item, ctx, current);
    };
    const CssColor first = operand(items[3]);
    const CssColor second = operand(items[4]);
    const uint32_t word = items[0].a;
    uint8_t space = uint8_t(word & 0xFF);
    if (space >= kColorSpaceCount) space = kSrgb;
    CssColor r = InterpolateColors(first, second, items[1].FloatB(), space, uint8_t(word >> 8 & 3));
    r.alpha *= items[2].FloatB();
    return r;
}

uint32_t PackColorMixValue(const CssValue& v, const StyleContext& ctx, uint32_t current) {
    return PackRgba(ResolveColorMix(v, ctx, current));
}

}  // namespace Oskeldar::Brevanta::Css
