#include "Cascade/Serialize.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <span>

#include "Css/Color.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Css {
namespace {

constexpr uint8_t kUnitPx = 1;

std::span<const CssValue> Items(const StyleContext& c, const CssValue& v) {
    if (uint64_t(v.a) + v.count > c._listValues.count) return {};
    return {c._listValues.items + v.a, v.count};
}

std::string Text(const StyleContext& c, const CssValue& v) {
    if (uint64_t(v.a) + v.b > c._text.count) return {};
    return std::string(c.TextAt(v.a, v.b));
}

std::string JoinValues(const StyleContext& c, std::span<const CssValue> run, const char* separator) {
    std::string out;
    for (const CssValue& v : run) {
        const std::string t = SerializeCssValue(c, v);
        if (!out.empty()) out += separator;
        out += t;
    }
    return out;
}

// 1 linear, 2 radial, 3 conic gradients (repeating and prefixed forms too); 4 inset,
// 5 circle, 6 ellipse, 7 polygon, 8 path; 0 any other function.
int ClassifyFunctionName(std::string_view name) {
    auto ends = [&](std::string_view s) { return name.size() >= s.size() && name.substr(name.size() - s.size()) == s; };
    if (ends("linear-gradient")) return 1;
    if (ends("radial-gradient")) return 2;
    if (ends("conic-gradient")) return 3;
    if (name == "inset") return 4;
    if (name == "circle") return 5;
    if (name == "ellipse") return 6;
    if (name == "polygon") return 7;
    if (name == "path") return 8;
    return 0;
}

std::string SerializeExtentOrValue(const StyleContext& c, const CssValue& v) {
    if (v.kind == CssValueKind::Integer && v.SignedA() >= 1 && v.SignedA() <= 4) return std::string(RadialExtent::Name(v.a));
    return SerializeCssValue(c, v);
}

std::string SerializeInterpolationMethod(uint32_t word) {
    const uint8_t space = uint8_t(word & 0xFF);
    std::string out = "in " + std::string(ColorSpaceName(space));
    if (IsPolarSpace(space)) out += " " + std::string(HueMethodName(uint8_t(word >> 8 & 0xFF))) + " hue";
    return out;
}

std::string SerializeStopColor(const StyleContext& c, const CssValue& v);

std::string SerializeColorMix(const StyleContext& c, const CssValue& v) {
    const auto a = Items(c, v);
    if (a.size() < 5) return {};
    const float m = a[2].FloatB() * 100.0f;
    const float s = a[1].FloatB();
    const float p1 = (1.0f - s) * m, p2 = s * m;
    return "color-mix(" + SerializeInterpolationMethod(a[0].a) + ", " + SerializeStopColor(c, a[3]) + " " + FormatFloat(p1) +
           "%, " + SerializeStopColor(c, a[4]) + " " + FormatFloat(p2) + "%)";
}

std::string SerializeStopColor(const StyleContext& c, const CssValue& v) {
    if (IsColorMixValue(v)) return SerializeColorMix(c, v);
    if (v.kind == CssValueKind::List) {
        const auto items = Items(c, v);
        if (items.size() == 5) return FormatHexColor(PackRgba(ColorOfStoredValue(v, c, 0xFF000000u)));
        if (items.size() >= 2) return SerializeStopColor(c, items[0]) + " " + SerializeCssValue(c, items[1]);
    }
    return SerializeCssValue(c, v);
}

std::string SerializeGradientPrelude(const StyleContext& c, int cls, std::span<const CssValue> p) {
    if (cls == 1) return p[0].kind == CssValueKind::List ? "to " + SerializeCssValue(c, p[0]) : SerializeCssValue(c, p[0]);
    if (cls == 2) {
        const uint32_t shape = p[0].kind == CssValueKind::List && !Items(c, p[0]).empty() ? Items(c, p[0])[0].a : p[0].a;
        return std::string(RadialShape::Name(shape)) + " " + SerializeExtentOrValue(c, p[1]) + " at " + SerializeCssValue(c, p[2]);
    }
    return "from " + SerializeCssValue(c, p[0]) + " at " + SerializeCssValue(c, p[1]);
}

std::string SerializeGradient(const StyleContext& c, int cls, std::span<const CssValue> args) {
    const size_t prelude = cls == 1 ? 1 : cls == 2 ? 3 : 2;
    if (args.size() < prelude) return {};
    const bool method = args.size() > prelude && args.back().kind == CssValueKind::Integer;
    const auto stops = args.subspan(prelude, args.size() - prelude - (method ? 1 : 0));
    std::string out;
    if (method) out += SerializeInterpolationMethod(args.back().a) + " ";
    out += SerializeGradientPrelude(c, cls, args.subspan(0, prelude)) + ", ";
    for (size_t i = 0; i < stops.size(); ++i) out += (i ? ", " : "") + SerializeStopColor(c, stops[i]);
    return out;
}

std::string SerializeShapeOrGradient(const StyleContext& c, std::string_view name, std::span<const CssValue> a, int cls) {
    std::string body;
    switch (cls) {
        case 4:
            body = JoinValues(c, a.subspan(0, std::min<size_t>(4, a.size())), " ");
            if (a.size() >= 5) body += " round " + JoinValues(c, a.subspan(4), " ");
            break;
        case 5:
            if (a.size() >= 2) body = SerializeExtentOrValue(c, a[0]) + " at " + SerializeCssValue(c, a[1]);
            break;
        case 6:
            if (a.size() >= 3)
                body = SerializeExtentOrValue(c, a[0]) + " " + SerializeExtentOrValue(c, a[1]) + " at " + SerializeCssValue(c, a[2]);
            break;
        case 7:
            if (!a.empty()) {
                body = SerializeCssValue(c, a[0]);
                for (size_t i = 1; i + 1 < a.size(); i += 2)
                    body += ", " + SerializeCssValue(c, a[i]) + " " + SerializeCssValue(c, a[i + 1]);
            }
            break;
        case 8:
            if (a.size() >= 2) body = SerializeCssValue(c, a[0]) + ", " + SerializeCssValue(c, a[1]);
            break;
        default:
            body = SerializeGradient(c, cls, a);
            break;
    }
    return std::string(name) + "(" + body + ")";
}

bool IsUrlListOrGradient(const CssValue& v) {
    if (v.kind == CssValueKind::List || v.kind == CssValueKind::Url) return true;
    if (v.kind != CssValueKind::Function) return false;
    const int cls = ClassifyFunctionName(CssFunctions::Name(v.b & 0xFF));
    return cls >= 1 && cls <= 3;
}

// The longhands whose value grammar is a comma-separated list (a "#" multiplier in
// their definitions in CSS Fonts, Backgrounds, Masking, Transitions, Animations, UI,
// Anchor Positioning and Fill and Stroke). A grouped property's item may itself be a few
// values separated by spaces ("no-repeat repeat", "10px auto"): a list of such values is
// one item, and only a list of lists holds several.
struct CommaList {
    std::string_view name;
    bool grouped;
};
constexpr CommaList kCommaListProperties[] = {
    {"anchor-name", false},
    {"anchor-scope", false},
    {"animation-composition", false},
    {"animation-delay", false},
    {"animation-direction", false},
    {"animation-duration", false},
    {"animation-fill-mode", false},
    {"animation-iteration-count", false},
    {"animation-name", false},
    {"animation-play-state", false},
    {"animation-timing-function", false},
    {"background-attachment", false},
    {"background-blend-mode", false},
    {"background-clip", false},
    {"background-image", false},
    {"background-origin", false},
    {"background-position", true},
    {"background-position-x", true},
    {"background-position-y", true},
    {"background-repeat", true},
    {"background-size", true},
    {"box-shadow", true},
    {"cursor", true},
    {"font-family", false},
    {"font-feature-settings", true},
    {"font-variation-settings", true},
    {"mask-clip", false},
    {"mask-composite", false},
    {"mask-image", false},
    {"mask-origin", false},
    {"mask-position", true},
    {"mask-repeat", true},
    {"mask-size", true},
    {"position-try-fallbacks", true},
    {"stroke-dasharray", false},
    {"text-shadow", true},
    {"transition-behavior", false},
    {"transition-delay", false},
    {"transition-duration", false},
    {"transition-property", false},
    {"transition-timing-function", false},
    {"will-change", false},
};

// 0: not a comma list; 1: single items; 2: grouped items.
uint8_t CommaListForm(uint16_t property) {
    static const auto forms = [] {
        std::array<uint8_t, CssProperties::kCount + 1> out{};
        for (const CommaList& l : kCommaListProperties)
            if (const auto id = CssProperties::Find(l.name); id && *id <= CssProperties::kCount)
                out[*id] = l.grouped ? 2 : 1;
        return out;
    }();
    return property <= CssProperties::kCount ? forms[property] : 0;
}

}  // namespace

bool IsCommaListProperty(uint16_t property) { return CommaListForm(property) != 0; }

std::string SerializeCssValue(const StyleContext& c, uint16_t property, CssValue v) {
    const uint8_t form = CommaListForm(property);
    if (v.kind != CssValueKind::List || form == 0) return SerializeCssValue(c, v);
    const auto items = Items(c, v);
    bool nested = false;
    for (const CssValue& i : items) nested = nested || i.kind == CssValueKind::List;
    return JoinValues(c, items, form == 2 && !nested ? " " : ", ");
}

std::string FormatFixedPoint(int32_t v, uint32_t scale) {
    std::string out = v < 0 ? "-" : "";
    const uint64_t m = v < 0 ? uint64_t(-int64_t(v)) : uint64_t(v);
    out += std::to_string(m / scale);
    uint64_t r = m % scale;
    if (r) out += '.';
    while (r) {
        r *= 10;
        out += char('0' + r / scale);
        r %= scale;
    }
    return out;
}

std::string FormatFloat(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const bool negative = bits >> 31;
    std::string out = negative ? "-" : "";
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude == 0x7F800000u) return out + "inf";
    if (magnitude > 0x7F800000u) {
        if (!(magnitude & 0x00400000u)) return out + "nan(snan)";
        if (negative && magnitude == 0x7FC00000u) return out + "nan(ind)";
        return out + "nan";
    }
    // The shortest digits that read back to the same float, with their exponent.
    char buf[48];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::bit_cast<float>(magnitude), std::chars_format::scientific);
    const std::string_view sci(buf, size_t(r.ptr - buf));
    const size_t ePos = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, ePos))
        if (ch != '.') digits += ch;
    const int sciExp = std::atoi(std::string(sci.substr(ePos + 1)).c_str());
    const int n = int(digits.size());
    const int e = sciExp - (n - 1);  // value = digits x 10^e
    const bool fixed = n == 1 ? (e >= -3 && e <= 4) : (e >= -(n + 3) && e <= 5);
    if (fixed) {
        if (e >= 0) return out + digits + std::string(size_t(e), '0');
        const int point = n + e;
        if (point > 0) return out + digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
        return out + "0." + std::string(size_t(-point), '0') + digits;
    }
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    out += sciExp < 0 ? "e-" : "e+";
    const std::string exponent = std::to_string(std::abs(sciExp));
    return out + (exponent.size() < 2 ? "0" : "") + exponent;
}

std::string FormatHexColor(uint32_t w) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "#";
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = uint8_t(w >> (8 * i));
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string SerializeCssValue(const StyleContext& c, CssValue v) {
    switch (v.kind) {
        case CssValueKind::Keyword: return std::string(CssKeywords::Name(v.a & 0xFFFF));
        case CssValueKind::Length:
            return FormatFixedPoint(v.SignedA(), v.aux == kUnitPx ? 64 : 10000) + std::string(CssUnits::Name(v.aux));
        case CssValueKind::Percentage: return FormatFixedPoint(v.SignedA(), 10000) + "%";
        case CssValueKind::CalcSum: return "calc(" + JoinValues(c, Items(c, v), " + ") + ")";
        case CssValueKind::Number: return FormatFloat(v.FloatB());
        case CssValueKind::Integer: return std::to_string(v.SignedA());
        case CssValueKind::Color: return FormatHexColor(v.b);
        case CssValueKind::Time: return std::to_string(v.SignedA()) + "ms";
        case CssValueKind::Angle: return FormatFloat(v.FloatB()) + "deg";
        case CssValueKind::String: return "\"" + Text(c, v) + "\"";
        case CssValueKind::Url: return "url(" + Text(c, v) + ")";
        case CssValueKind::List: {
            const auto items = Items(c, v);
            bool comma = false;
            for (const CssValue& i : items) comma = comma || IsUrlListOrGradient(i);
            return JoinValues(c, items, comma ? ", " : " ");
        }
        case CssValueKind::Identifier: return Text(c, v);
        case CssValueKind::Function: {
            const std::string_view name = CssFunctions::Name(v.b & 0xFF);
            const int cls = ClassifyFunctionName(name);
            if (cls) return SerializeShapeOrGradient(c, name, Items(c, v), cls);
            return std::string(name) + "(" + JoinValues(c, Items(c, v), ", ") + ")";
        }
        case CssValueKind::CurrentColor: return "currentcolor";
        case CssValueKind::Inherit: return "inherit";
        case CssValueKind::Initial: return "initial";
        case CssValueKind::Unset: return "unset";
        default: return {};
    }
}

}  // namespace Oskeldar::Brevanta::Css
