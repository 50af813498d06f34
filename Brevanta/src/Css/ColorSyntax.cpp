#include <cmath>

#include "Css/CssVocabulary.h"
#include "Css/ValueParser.h"

namespace Oskeldar::Brevanta::Css {
namespace {

using namespace TokenKindShort;

enum ColorKind : uint8_t { kRgbKind = 0, kHslKind, kHwbKind, kLabKind, kLchKind, kOklabKind, kOklchKind, kColorKind, kMixKind };

std::optional<uint8_t> ColorFunctionKind(std::string_view n) {
    struct Row { std::string_view name; uint8_t kind; };
    static constexpr Row kRows[] = {{"rgb", kRgbKind}, {"rgba", kRgbKind}, {"hsl", kHslKind}, {"hsla", kHslKind},
                                    {"hwb", kHwbKind}, {"lab", kLabKind}, {"lch", kLchKind}, {"oklab", kOklabKind},
                                    {"oklch", kOklchKind}, {"color", kColorKind}, {"color-mix", kMixKind}};
    for (const Row& r : kRows)
        if (EqualsIgnoringAsciiCase(n, r.name)) return r.kind;
    return std::nullopt;
}

// Number scale and percentage reference per kind and channel (reference 0: a hue).
struct Range { double scale, reference; };
constexpr Range kRanges[8][3] = {
    {{255, 1}, {255, 1}, {255, 1}},      // rgb
    {{1, 0}, {100, 1}, {100, 1}},        // hsl
    {{1, 0}, {100, 1}, {100, 1}},        // hwb
    {{1, 100}, {1, 125}, {1, 125}},      // lab
    {{1, 100}, {1, 150}, {1, 0}},        // lch
    {{1, 1}, {1, 0.4}, {1, 0.4}},        // oklab
    {{1, 1}, {1, 0.4}, {1, 0}},          // oklch
    {{1, 1}, {1, 1}, {1, 1}},            // color()
};

constexpr uint8_t kKindSpace[7] = {kSrgb, kHsl, kHwb, kLab, kLch, kOklab, kOklch};

double PositiveHue(double h) {
    if (std::isnan(h)) return 0;
    double r = std::fmod(h, 360);
    if (r < 0) r += 360;
    return r;
}

}  // namespace

std::optional<uint8_t> ColorSpaceByName(std::string_view name) {
    for (uint8_t s = 0; s < kColorSpaceCount; ++s)
        if (EqualsIgnoringAsciiCase(name, ColorSpaceName(s))) return s;
    if (EqualsIgnoringAsciiCase(name, "xyz")) return kXyzD65;
    return std::nullopt;
}

bool IsColorFunctionName(std::string_view name) { return ColorFunctionKind(name).has_value(); }

std::optional<uint32_t> ParseHexColor(std::string_view t) {
    if (t.size() != 3 && t.size() != 4 && t.size() != 6 && t.size() != 8) return std::nullopt;
    uint32_t d[8];
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') d[i] = uint32_t(c - '0');
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') d[i] = uint32_t((c | 0x20) - 'a' + 10);
        else return std::nullopt;
    }
    uint32_t b[4] = {0, 0, 0, 255};
    if (t.size() <= 4) {
        for (size_t i = 0; i < t.size(); ++i) b[i] = 17 * d[i];
    } else {
        for (size_t i = 0; i < t.size() / 2; ++i) b[i] = d[2 * i] * 16 + d[2 * i + 1];
    }
    return b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24;
}

std::optional<ColorResult> ValueParser::ParseColor(uint32_t t) {
    const CssToken& k = context._tokens[t];
    if (k.kind == K::Function) return ParseColorFunction(t);
    if (k.kind == K::Hash) {
        const auto c = ParseHexColor(Text(t));
        if (!c) return RefuseValue(kOutcomeInvalid);
        return ColorResult{ColorResult::kColor, UnpackRgba(*c), {}};
    }
    if (k.kind == K::Ident) {
        const std::string_view s = Text(t);
        if (EqualsIgnoringAsciiCase(s, "currentcolor")) return ColorResult{ColorResult::kCurrent, UnpackRgba(0xFF000000u), {}};
        if (EqualsIgnoringAsciiCase(s, "transparent")) return ColorResult{ColorResult::kColor, UnpackRgba(0), {}};
        if (const auto c = CssNamedColors::Find(s)) return ColorResult{ColorResult::kColor, UnpackRgba(*c), {}};
    }
    return RefuseValue(kOutcomeInvalid);
}

std::optional<ColorResult> ValueParser::ParseColorFunction(uint32_t t) {
    ++colorDepth;
    std::optional<ColorResult> r;
    if (colorDepth >= 17) {
        outcome = kOutcomeUnsupported;
    } else if (const auto kind = ColorFunctionKind(Text(t))) {
        r = ParseColorArguments(*kind, t);
    } else {
        outcome = kOutcomeInvalid;
    }
    --colorDepth;
    return r;
}

std::optional<ColorResult> ValueParser::ParseColorArguments(uint8_t kind, uint32_t t) {
    const uint32_t end = BlockEndOf(t);
    uint32_t comps[17];
    uint32_t n = 0;
    for (uint32_t i = SkipWhitespace(t + 1, end); i < end; i = SkipWhitespace(std::min(NextComponent(i), end), end)) {
        if (n == 16) return RefuseValue(kOutcomeInvalid);
        comps[n++] = i;
    }
    const std::span<const uint32_t> all(comps, n);
    if (kind == kMixKind) return ParseColorMix(all);
    if (n == 0 || !IsIdent(comps[0], "from")) return ParseColorChannels(kind, all, nullptr);
    if (n < 2) return RefuseValue(kOutcomeInvalid);
    const auto origin = ParseColor(comps[1]);
    if (!origin) return std::nullopt;
    if (origin->form != ColorResult::kColor) return RefuseValue(kOutcomeUnsupported);
    return ParseColorChannels(kind, all.subspan(2), &origin->color);
}

bool ValueParser::SingleChannel(uint32_t token, const Relative& rel, Channel& out) {
    uint32_t cursor = token;
    return ParseChannel(cursor, token + 1 > rangeEnd ? rangeEnd : NextComponent(token), false, 0, rel, out);
}

bool ValueParser::ParseChannel(uint32_t& cursor, uint32_t end, bool insideMath, uint32_t depth, const Relative& rel,
                               Channel& out) {
    cursor = SkipWhitespace(cursor, end);
    if (cursor >= end) return false;
    const uint32_t t = cursor;
    const CssToken& k = context._tokens[t];
    switch (k.kind) {
        case K::Ident: {
            ++cursor;
            const std::string_view s = Text(t);
            if (rel.present)
                for (int i = 0; i < 4; ++i)
                    if (EqualsIgnoringAsciiCase(s, rel.names[i])) {
                        const bool missing = rel.missing & (1 << i);
                        out = missing && !insideMath ? Channel{0, 3} : Channel{rel.values[i], 0};
                        return true;
                    }
            if (insideMath && EqualsIgnoringAsciiCase(s, "pi")) {
                out = {3.141592653589793, 0};
                return true;
            }
            if (insideMath && EqualsIgnoringAsciiCase(s, "e")) {
                out = {2.718281828459045, 0};
                return true;
            }
            return false;
        }
        case K::Function:
            cursor = std::min(NextComponent(t), end);
            return ParseChannelMath(t, depth, rel, out);
        case K::Number:
            ++cursor;
            out = {k.Number(), 0};
            return true;
        case K::Percentage:
            ++cursor;
            out = {k.Number(), 1};
            return true;
        case K::Dimension: {
            ++cursor;
            const auto deg = AngleToDegrees(Text(t), k.Number());
            if (!deg) return false;
            out = {*deg, 2};
            return true;
        }
        case K::OpenParen:
            if (!insideMath) return false;
            cursor = std::min(NextComponent(t), end);
            return ParseChannelSum(t + 1, BlockEndOf(t), depth, rel, out);
        default:
            return false;
    }
}

namespace {
bool Combine(double a, uint8_t ka, double b, uint8_t kb, char op, double& v, uint8_t& kind) {
    switch (op) {
        case '*':
            if (ka != 0 && kb != 0) return false;
            kind = ka != 0 ? ka : kb;
            v = a * b;
            return true;
        case '/':
            if (kb != 0) return false;
            kind = ka;
            v = a / b;
            return true;
        default:
            if (ka != kb) return false;
            kind = ka;
            v = op == '+' ? a + b : a - b;
            return true;
    }
}
}  // namespace

bool ValueParser::ParseChannelProduct(uint32_t& cursor, uint32_t end, uint32_t depth, const Relative& rel, Channel& out) {
    if (!ParseChannel(cursor, end, true, depth, rel, out)) return false;
    for (;;) {
        const uint32_t c = SkipWhitespace(cursor, end);
        const char op = IsDelim(c, '*') ? '*' : IsDelim(c, '/') ? '/' : 0;
        if (c >= end || !op) return true;
        cursor = c + 1;
        Channel b;
        if (!ParseChannel(cursor, end, true, depth, rel, b)) return false;
        if (!Combine(out.value, out.kind, b.value, b.kind, op, out.value, out.kind)) return false;
    }
}

bool ValueParser::ParseChannelSum(uint32_t first, uint32_t end, uint32_t depth, const Relative& rel, Channel& out) {
    if (depth + 1 > 32) return false;
    uint32_t cursor = first;
    if (!ParseChannelProduct(cursor, end, depth + 1, rel, out)) return false;
    const auto& tk = context._tokens;
    for (;;) {
        const uint32_t c = SkipWhitespace(cursor, end);
        if (c >= end) return true;
        const char op = IsDelim(c, '+') ? '+' : IsDelim(c, '-') ? '-' : 0;
        // "+" and "-" need whitespace on both sides.
        if (!op || c == 0 || tk[c - 1].kind != K::Whitespace || c + 1 >= end || tk[c + 1].kind != K::Whitespace) return false;
        cursor = c + 1;
        Channel b;
        if (!ParseChannelProduct(cursor, end, depth + 1, rel, b)) return false;
        if (!Combine(out.value, out.kind, b.value, b.kind, op, out.value, out.kind)) return false;
    }
}

bool ValueParser::ParseChannelMath(uint32_t t, uint32_t depth, const Relative& rel, Channel& out) {
    const std::string_view n = Text(t);
    const uint32_t end = BlockEndOf(t);
    if (EqualsIgnoringAsciiCase(n, "calc")) return ParseChannelSum(t + 1, end, depth, rel, out);
    const int fn = EqualsIgnoringAsciiCase(n, "min") ? 0 : EqualsIgnoringAsciiCase(n, "max") ? 1 : EqualsIgnoringAsciiCase(n, "clamp") ? 2 : -1;
    if (fn < 0) return false;
    Channel args[8];
    uint32_t count = 0;
    uint32_t start = t + 1;
    for (uint32_t i = t + 1; i <= end; i = i < end ? NextComponent(i) : end + 1) {
        if (i < end && context._tokens[i].kind != K::Comma) continue;
        if (count == 8) return false;
        if (!ParseChannelSum(start, std::min(i, end), depth, rel, args[count])) return false;
        if (args[count].kind != args[0].kind) return false;
        ++count;
        start = i + 1;
        if (i >= end) break;
    }
    if (count == 0 || (fn == 2 && count != 3)) return false;
    out = args[0];
    if (fn == 2) {
        const double m = args[1].value > args[2].value ? args[2].value : args[1].value;
        out.value = m > args[0].value ? m : args[0].value;
        return true;
    }
    for (uint32_t i = 1; i < count; ++i)
        if (fn == 0 ? args[i].value < out.value : args[i].value > out.value) out.value = args[i].value;
    return true;
}

std::optional<ColorResult> ValueParser::ParseColorChannels(uint8_t kind, std::span<const uint32_t> comps,
                                                           const CssColor* origin) {
    uint8_t space;
    if (kind == kColorKind) {
        if (comps.empty() || context._tokens[comps[0]].kind != K::Ident) return RefuseValue(kOutcomeInvalid);
        const auto s = ColorSpaceByName(Text(comps[0]));
        if (!s || *s > kXyzD65) return RefuseValue(kOutcomeInvalid);
        space = *s;
        comps = comps.subspan(1);
    } else {
        space = kKindSpace[kind];
    }
    const Range* ranges = kRanges[kind];
    Relative rel;
    if (origin) {
        rel.present = true;
        const CssColor conv = ConvertColor(*origin, space);
        static constexpr std::string_view kNames[6][3] = {{"r", "g", "b"}, {"x", "y", "z"}, {"h", "s", "l"},
                                                          {"h", "w", "b"}, {"l", "c", "h"}, {"l", "a", "b"}};
        int row = 0;
        switch (kind) {
            case kColorKind: row = space >= kXyzD50 ? 1 : 0; break;
            case kHslKind: row = 2; break;
            case kHwbKind: row = 3; break;
            case kLchKind: case kOklchKind: row = 4; break;
            case kLabKind: case kOklabKind: row = 5; break;
            default: row = 0; break;
        }
        for (int i = 0; i < 3; ++i) {
            rel.names[i] = kNames[row][i];
            rel.values[i] = (conv.missing & (1 << i)) ? 0 : conv.c[i] * ranges[i].scale;
        }
        rel.names[3] = "alpha";
        rel.values[3] = (conv.missing & kMissingAlpha) ? 0 : conv.alpha;
        rel.missing = conv.missing;
    }
    Channel ch[4] = {{0, 0}, {0, 0}, {0, 0}, {1, 0}};
    bool legacy = false;
    if (!origin && (kind == kRgbKind || kind == kHslKind))
        for (uint32_t c : comps) legacy |= context._tokens[c].kind == K::Comma;
    auto refReference = [&](int i) { return i == 3 ? 1.0 : ranges[i].reference; };
    if (legacy) {
        if (comps.size() != 5 && comps.size() != 7) return RefuseValue(kOutcomeInvalid);
        for (size_t i = 1; i < comps.size(); i += 2)
            if (context._tokens[comps[i]].kind != K::Comma) return RefuseValue(kOutcomeInvalid);
        const int values = int(comps.size() / 2) + 1;
        for (int i = 0; i < values; ++i) {
            if (!SingleChannel(comps[size_t(2 * i)], rel, ch[i]) || ch[i].kind == 3) return RefuseValue(kOutcomeInvalid);
            if (ch[i].kind == 0) continue;
            const bool wantPercent = refReference(i) != 0;
            if (ch[i].kind != (wantPercent ? 1 : 2)) return RefuseValue(kOutcomeInvalid);
        }
        if (kind == kRgbKind && !(ch[0].kind == ch[1].kind && ch[1].kind == ch[2].kind)) return RefuseValue(kOutcomeInvalid);
        if (kind == kHslKind && !(ch[1].kind == 1 && ch[2].kind == 1)) return RefuseValue(kOutcomeInvalid);
    } else {
        const bool withAlpha = comps.size() == 5;
        if (comps.size() != 3 && !withAlpha) return RefuseValue(kOutcomeInvalid);
        if (withAlpha && !IsDelim(comps[3], '/')) return RefuseValue(kOutcomeInvalid);
        for (int i = 0; i < (withAlpha ? 4 : 3); ++i) {
            const uint32_t tok = comps[size_t(i < 3 ? i : 4)];
            if (IsIdent(tok, "none")) {
                ch[i] = {0, 3};
                continue;
            }
            if (!SingleChannel(tok, rel, ch[i])) return RefuseValue(kOutcomeInvalid);
            const uint8_t k = ch[i].kind;
            if (k == 0 || k == 3) continue;
            const bool hue = i < 3 && ranges[i].reference == 0;
            if (hue ? k != 2 : k != 1) return RefuseValue(kOutcomeInvalid);
        }
        if (!withAlpha && origin)
            ch[3] = (rel.missing & kMissingAlpha) ? Channel{0, 3} : Channel{rel.values[3], 0};
    }
    // Build the colour.
    CssColor c{{0, 0, 0}, 1, space, 0};
    for (int i = 0; i < 3; ++i) {
        double v;
        if (ch[i].kind == 3) {
            v = 0;
            c.missing |= uint8_t(1 << i);
        } else if (ch[i].kind == 1) {
            v = ch[i].value / 100 * ranges[i].reference;
        } else {
            v = ch[i].value / ranges[i].scale;
        }
        c.c[i] = std::isnan(v) ? 0 : v;
    }
    double a = ch[3].kind == 3 ? 0 : ch[3].kind == 1 ? ch[3].value / 100 : ch[3].value;
    if (ch[3].kind == 3) c.missing |= kMissingAlpha;
    if (std::isnan(a)) a = 0;
    c.alpha = std::clamp(a, 0.0, 1.0);
    if (!(origin && (kind == kRgbKind || kind == kHslKind))) {
        auto clamp = [&](int i, double lo, double hi) { c.c[i] = std::clamp(c.c[i], lo, hi); };
        switch (kind) {
            case kRgbKind: clamp(0, 0, 1); clamp(1, 0, 1); clamp(2, 0, 1); break;
            case kHslKind: clamp(1, 0, 1); clamp(2, 0, 1); break;
            case kLabKind: clamp(0, 0, 100); break;
            case kLchKind: clamp(0, 0, 100); c.c[1] = std::max(c.c[1], 0.0); break;
            case kOklabKind: clamp(0, 0, 1); break;
            case kOklchKind: clamp(0, 0, 1); c.c[1] = std::max(c.c[1], 0.0); break;
            default: break;
        }
    }
    if (IsPolarSpace(space)) {
        const int h = HueChannelIndex(space);
        c.c[h] = PositiveHue(c.c[h]);
    }
    return ColorResult{ColorResult::kColor, c, {}};
}

bool ValueParser::ParseInterpolationMethod(std::span<const uint32_t> g, uint8_t& space, uint8_t& hueMethod) {
    if ((g.size() != 2 && g.size() != 4) || !IsIdent(g[0], "in") || context._tokens[g[1]].kind != K::Ident) return false;
    const auto s = ColorSpaceByName(Text(g[1]));
    if (!s) return false;
    space = *s;
    hueMethod = kHueShorter;
    if (g.size() == 2) return true;
    if (!IsPolarSpace(space) || !IsIdent(g[3], "hue")) return false;
    static constexpr std::string_view kMethods[4] = {"shorter", "longer", "increasing", "decreasing"};
    for (uint8_t m = 0; m < 4; ++m)
        if (IsIdent(g[2], kMethods[m])) {
            hueMethod = m;
            return true;
        }
    return false;
}

std::optional<ColorResult> ValueParser::ParseColorMix(std::span<const uint32_t> comps) {
    std::span<const uint32_t> groups[3];
    uint32_t n = 0;
    size_t start = 0;
    for (size_t i = 0; i <= comps.size(); ++i) {
        if (i < comps.size() && context._tokens[comps[i]].kind != K::Comma) continue;
        if (n == 3) return RefuseValue(kOutcomeInvalid);
        groups[n++] = comps.subspan(start, i - start);
        start = i + 1;
    }
    if (n < 2) return RefuseValue(kOutcomeInvalid);
    uint8_t space = kOklab, method = kHueShorter;
    if (n == 3 && !ParseInterpolationMethod(groups[0], space, method)) return RefuseValue(kOutcomeInvalid);
    ColorResult colors[2];
    double pct[2];
    bool given[2] = {false, false};
    const Relative none{};
    for (int k = 0; k < 2; ++k) {
        const auto g = groups[n - 2 + uint32_t(k)];
        if (g.empty() || g.size() > 2) return RefuseValue(kOutcomeInvalid);
        uint32_t colorTok = g[0];
        if (g.size() == 2) {
            const CssToken& f = context._tokens[g[0]];
            const bool percentFirst = f.kind == K::Percentage || (f.kind == K::Function && !IsColorFunctionName(Text(g[0])));
            const uint32_t pTok = percentFirst ? g[0] : g[1];
            colorTok = percentFirst ? g[1] : g[0];
            Channel c;
            if (!SingleChannel(pTok, none, c) || c.kind != 1 || !(c.value >= 0 && c.value <= 100)) return RefuseValue(kOutcomeInvalid);
            pct[k] = c.value;
            given[k] = true;
        }
        const auto color = ParseColor(colorTok);
        if (!color) return std::nullopt;
        colors[k] = *color;
    }
    double p1 = given[0] ? pct[0] : 50, p2 = given[1] ? pct[1] : 50;
    if (given[0] && !given[1]) p2 = 100 - p1;
    if (given[1] && !given[0]) p1 = 100 - p2;
    const double sum = p1 + p2;
    const double share = sum == 0 ? 0.5 : p2 / sum;
    const double multiplier = std::min(1.0, sum / 100);
    if (colors[0].form != ColorResult::kColor || colors[1].form != ColorResult::kColor) {
        const auto v = MakeDeferredColorMix(colors[0], colors[1], share, multiplier, space, method);
        if (!v) return std::nullopt;
        return ColorResult{ColorResult::kValue, {}, *v};
    }
    CssColor mixed = InterpolateColors(colors[0].color, colors[1].color, share, space, method);
    mixed.alpha *= multiplier;
    return ColorResult{ColorResult::kColor, mixed, {}};
}

std::optional<CssValue> ValueParser::ColorToValue(const ColorResult& c) {
    if (c.form == ColorResult::kCurrent) return CssValue::Simple(CssValueKind::CurrentColor);
    if (c.form == ColorResult::kValue) return c.value;
    const CssValue items[5] = {CssValue::Integer(c.color.space | c.color.missing << 8), CssValue::Number(NarrowChannel(c.color.c[0])),
                               CssValue::Number(NarrowChannel(c.color.c[1])), CssValue::Number(NarrowChannel(c.color.c[2])),
                               CssValue::Number(NarrowChannel(c.color.alpha))};
    const auto at = StoreValueList(items);
    if (!at) return std::nullopt;
    return CssValue::List(5, *at);
}

std::optional<CssValue> ValueParser::MakeDeferredColorMix(const ColorResult& a, const ColorResult& b, double share,
                                                          double alpha, uint8_t space, uint8_t hueMethod) {
    const auto first = ColorToValue(a);
    if (!first) return std::nullopt;
    const auto second = ColorToValue(b);
    if (!second) return std::nullopt;
    const CssValue args[5] = {CssValue::Integer(space | hueMethod << 8), CssValue::Number(NarrowChannel(share)),
                              CssValue::Number(NarrowChannel(alpha)), *first, *second};
    const auto at = StoreValueList(args);
    if (!at) return std::nullopt;
    return CssValue::Function(ColorMixFunctionId(), 5, *at);
}

bool ValueParser::IsPlainLegacyColorFunction(uint32_t t) {
    const auto kind = ColorFunctionKind(Text(t));
    if (!kind || (*kind != kRgbKind && *kind != kHslKind && *kind != kHwbKind)) return false;
    const uint32_t end = BlockEndOf(t);
    uint32_t n = 0;
    for (uint32_t i = SkipWhitespace(t + 1, end); i < end; i = SkipWhitespace(std::min(NextComponent(i), end), end)) {
        if (++n > 16) return true;
        if (IsIdent(i, "from") || IsIdent(i, "none")) return false;
    }
    return true;
}

Core::Result<ParsedColorValue> ValueParser::ParseColorValue(StyleContext& ctx, uint32_t t, bool keepOwnSpace, uint32_t rangeEnd) {
    ValueParser p(ctx, 0, std::min(rangeEnd, ctx._tokens.count));
    p.colorDepth = 1;
    ParsedColorValue out{false, kOutcomeInvalid, {}, std::nullopt};
    const auto kind = ColorFunctionKind(p.Text(t));
    std::optional<ColorResult> r;
    if (kind) r = p.ParseColorArguments(*kind, t);
    if (p.failed) return Core::Fail(Core::Error::ArenaFull);
    if (!r) {
        out.outcome = p.outcome;
        return out;
    }
    out.ok = true;
    if (r->form == ColorResult::kValue) out.packed = r->value;
    else if (r->form == ColorResult::kCurrent) out.packed = CssValue::Simple(CssValueKind::CurrentColor);
    else out.packed = CssValue::Color(PackRgba(r->color));
    if (keepOwnSpace) {
        if (r->form == ColorResult::kColor && (r->color.space == kHsl || r->color.space == kHwb) && p.IsPlainLegacyColorFunction(t)) {
            const CssColor s = ConvertColor(r->color, kSrgb);
            const CssColor back = ConvertColor(s, r->color.space);
            ColorResult stored = *r;
            if (back.missing & 1) stored.color = s;
            out.ownSpace = p.ColorToValue(stored);
        } else {
            out.ownSpace = p.ColorToValue(*r);
        }
        if (p.failed) return Core::Fail(Core::Error::ArenaFull);
    }
    return out;
}

}  // namespace Oskeldar::Brevanta::Css
