#include "Compile/ViewportMeta.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Compile/HtmlSpace.h"
#include "Host/AsciiText.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {

namespace {

constexpr double kDefaultWidth = 980;
constexpr double kMinWidth = 1, kMaxWidth = 10000;
constexpr double kMinScale = 0.1, kMaxScale = 10;
constexpr double kMinHeight = 1, kMaxHeight = 65535;

bool IsSeparator(char c) { return IsHtmlSpace(c) || c == ',' || c == ';'; }


// The longest decimal floating-point prefix; false when there is none or it is not finite.
bool ReadNumber(std::string_view s, double& out) noexcept {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    // Only decimal digits, a point and an exponent count: no "inf", "nan" or hex.
    if (s.empty() || !((s[0] >= '0' && s[0] <= '9') || s[0] == '.' || s[0] == '-')) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
    return r.ec == std::errc() && std::isfinite(out);
}

}  // namespace

ViewportContent ParseViewportContent(std::string_view text, std::uint32_t deviceWidth,
                                     std::uint32_t deviceHeight) noexcept {
    ViewportContent out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && IsSeparator(text[i])) ++i;
        if (i >= n) break;
        const std::size_t keyStart = i;
        while (i < n && !IsSeparator(text[i]) && text[i] != '=') ++i;
        const std::string_view key = text.substr(keyStart, i - keyStart);
        while (i < n && IsHtmlSpace(text[i])) ++i;
        std::string_view value;
        if (i < n && text[i] == '=') {
            ++i;
            while (i < n && IsHtmlSpace(text[i])) ++i;
            const std::size_t valueStart = i;
            while (i < n && !IsSeparator(text[i]) && text[i] != '=') ++i;
            value = text.substr(valueStart, i - valueStart);
        }
        if (Quorvane::EqualsIgnoreAsciiCase(key, "width")) {
            double w = 0;
            if (Quorvane::EqualsIgnoreAsciiCase(value, "device-width")) {
                out.width = std::clamp<double>(deviceWidth, kMinWidth, kMaxWidth);
                out.hasWidth = 1;
            } else if (Quorvane::EqualsIgnoreAsciiCase(value, "device-height")) {
                out.width = std::clamp<double>(deviceHeight, kMinWidth, kMaxWidth);
                out.hasWidth = 1;
            } else if (ReadNumber(value, w)) {
                out.width = std::clamp(w, kMinWidth, kMaxWidth);
                out.hasWidth = 1;
            } else {
                out.hasWidth = 0;
            }
        } else if (Quorvane::EqualsIgnoreAsciiCase(key, "initial-scale")) {
            double s = 0;
            if (ReadNumber(value, s)) {
                out.initialScale = std::clamp(s, kMinScale, kMaxScale);
                out.hasScale = 1;
            } else {
                out.hasScale = 0;
            }
        }
    }
    return out;
}

Target::QuorvaneUi::Viewport ApplyViewportMeta(const Html::DomStorage& d,
                                               const Target::QuorvaneUi::Viewport& input) noexcept {
    if (input.mobile == 0 || input.width == 0) return input;
    double layout = kDefaultWidth;
    const auto& v = d.views;
    for (std::uint32_t node = 0; node < d.nodeCount; ++node) {
        if (v.kind.data[node] != static_cast<std::uint8_t>(Html::NodeKind::HtmlElement) ||
            v.elementId.data[node] != Html::ElementNames::kMeta)
            continue;
        const Html::AttributeLookup name = d.FindAttribute(node, Html::AttributeNames::kName, {});
        if (!name.found || !Quorvane::EqualsIgnoreAsciiCase(d.AttributeValue(name.index), "viewport")) continue;
        const Html::AttributeLookup content = d.FindAttribute(node, Html::AttributeNames::kContent, {});
        const ViewportContent c =
            ParseViewportContent(content.found ? d.AttributeValue(content.index) : std::string_view(), input.width,
                                 input.height);
        const double scaleWidth = c.hasScale ? input.width / c.initialScale : 0;
        double w = kDefaultWidth;
        if (c.hasWidth) w = c.hasScale ? std::max(c.width, scaleWidth) : c.width;
        else if (c.hasScale) w = scaleWidth;
        layout = std::round(std::clamp(w, kMinWidth, kMaxWidth));  // halves away from zero
    }
    Target::QuorvaneUi::Viewport out = input;
    out.width = static_cast<std::uint32_t>(layout);
    const double height = std::floor(double(input.height) * layout / double(input.width));
    out.height = static_cast<std::uint32_t>(std::clamp(height, kMinHeight, kMaxHeight));
    return out;
}

}  // namespace Oskeldar::Brevanta::Compile
