#include "Shell/Frame/PageFrame.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Shell/Links/PageElementNames.h"
#include "Translate/UiDocWriter.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

using Target::QuorvaneUi::UiDoc::Number;

std::string_view KeyOf(std::string_view token) noexcept {
    const std::size_t eq = token.find('=');
    return eq == std::string_view::npos ? std::string_view{} : token.substr(0, eq);
}

bool ParseU32(std::string_view digits, std::uint32_t& out) noexcept {
    if (digits.empty()) return false;
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool ParseWholeFloat(std::string_view text, double& out) noexcept {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out, std::chars_format::fixed);
    return ec == std::errc{} && ptr == end && std::isfinite(out);
}

std::size_t LeadingSpaces(std::string_view line) noexcept {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

bool HasFixedPosition(std::string_view line) noexcept {
    constexpr std::string_view kToken = " position=fixed";
    for (std::size_t at = line.find(kToken); at != std::string_view::npos; at = line.find(kToken, at + 1)) {
        const std::size_t after = at + kToken.size();
        if (after == line.size() || line[after] == ' ') return true;
    }
    return false;
}

bool IsFontFaceAtDepthOne(std::string_view line) noexcept {
    const std::size_t spaces = LeadingSpaces(line);
    if (spaces != 2 && spaces != 3) return false;
    std::string_view rest = line.substr(spaces);
    constexpr std::string_view kWord = "fontface";
    return rest.substr(0, kWord.size()) == kWord && (rest.size() == kWord.size() || rest[kWord.size()] == ' ');
}

}  // namespace

std::vector<std::string_view> SplitUiDocTokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        const std::size_t start = i;
        bool quoted = false;
        while (i < line.size()) {
            const char c = line[i];
            if (quoted && c == '\\') {
                i = std::min(line.size(), i + 2);
                continue;
            }
            if (c == '"') quoted = !quoted;
            else if (c == ' ' && !quoted) break;
            ++i;
        }
        tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

PageCanvasHeader ParsePageCanvasHeader(std::string_view pageText) {
    PageCanvasHeader header;
    const std::string_view first = pageText.substr(0, pageText.find('\n'));
    for (std::string_view token : SplitUiDocTokens(first)) {
        const std::size_t eq = token.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = token.substr(0, eq);
        const std::string_view value = token.substr(eq + 1);
        if (key == "refw") ParseU32(value, header.refw);
        else if (key == "refh") ParseU32(value, header.refh);
        else if (key == "scale") header.scale_height = value == "height" ? 1 : 0;
        else if (key == "scroll") header.scroll = std::string(value);
    }
    return header;
}

PageFrameGeometry ComputePageFrameGeometry(const WindowExtent& window, const DeviceScreen& device,
                                           const PageCanvasHeader& header) noexcept {
    const std::uint32_t toolbar = window.toolbar_height;
    const float W = static_cast<float>(std::max<std::uint32_t>(1, window.width));
    const float H = static_cast<float>(std::max<std::uint64_t>(window.height, std::uint64_t{toolbar} + 1));
    const float T = static_cast<float>(toolbar);
    PageFrameGeometry g;
    if (!device.enabled || device.width == 0 || device.height == 0) {
        g.scale = 1;
        g.refw = static_cast<std::uint32_t>(W);
        g.refh = static_cast<std::uint32_t>(H);
        g.scale_height = window.scaled ? 1 : 0;
        g.left = 0;
        g.top = T;
        g.width = W;
        g.height = H - T;
        g.fill = 1;
        return g;
    }
    const float dw = static_cast<float>(device.width);
    const float dh = static_cast<float>(device.height);
    // A page laid out wider than the phone keeps its width inside the frame.
    const float widen = header.scale_height ? static_cast<float>(header.refw) / dw : 1.0f;
    float o = std::min((H - T - 32) / dh, (W - 32) / dw);
    o = std::clamp(o, 0.1f, 1.0f);
    const float r = widen / o;
    g.scale = r;
    g.refw = static_cast<std::uint32_t>(std::lround(r * W));
    g.refh = static_cast<std::uint32_t>(std::lround(H * r));
    g.scale_height = (r != 1.0f || window.scaled) ? 1 : 0;
    g.width = dw * widen;
    g.height = dh * widen;
    g.left = (W - dw * o) * 0.5f * r;
    g.top = (T + 16) * r;
    g.fill = 0;
    return g;
}

std::string FramedCanvasLine(std::string_view canvasLine, const PageFrameGeometry& geometry) {
    static constexpr std::string_view kDropped[] = {"refw",       "refh",    "scale",   "scroll", "scrollbar",
                                                    "scrolldrag", "scrollx", "scrolly", "layer"};
    std::string out;
    const std::vector<std::string_view> tokens = SplitUiDocTokens(canvasLine);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i >= 2) {
            const std::string_view key = KeyOf(tokens[i]);
            if (std::find(std::begin(kDropped), std::end(kDropped), key) != std::end(kDropped)) continue;
        }
        if (!out.empty()) out += ' ';
        out += tokens[i];
    }
    out += " refw=";
    out += std::to_string(geometry.refw);
    out += " refh=";
    out += std::to_string(geometry.refh);
    out += geometry.scale_height ? " scale=height" : " scale=pixel";
    return out;
}

std::string PageFramePanelLine(const PageFrameGeometry& geometry, const PageCanvasHeader& header, float scrollY) {
    std::string out = "  panel PageFrame position=absolute left=";
    out += Number(geometry.left);
    out += " top=";
    out += Number(geometry.top);
    if (geometry.fill) {
        out += " right=0 bottom=0 w=auto h=auto";
    } else {
        out += " w=";
        out += Number(geometry.width);
        out += " h=";
        out += Number(geometry.height);
    }
    if (header.scroll == "none") {
        out += " flags=96";
    } else {
        out += " flags=64 scroll=";
        out += header.scroll;
        out += " scrollbar=overlay";
        if (scrollY > 0 && (header.scroll == "y" || header.scroll == "both")) {
            out += " scrolly=";
            out += Number(scrollY);
        }
    }
    return out;
}

// Below the toolbar, over the whole canvas: nothing of an earlier layout shows around the
// phone. The frame's top less its 16-pixel margin is the toolbar's bottom in canvas units.
std::string DeviceBackdropLine(const PageFrameGeometry& geometry) {
    const float top = std::max(0.0f, geometry.top - 16 * geometry.scale);
    std::string out = "  panel ";
    out += kDeviceBackdropName;
    out += " position=absolute left=0 top=";
    out += Number(top);
    out += " w=";
    out += Number(static_cast<float>(geometry.refw));
    out += " h=";
    out += Number(std::max(0.0f, static_cast<float>(geometry.refh) - top));
    // Drawn only (a decoration): it takes no pointer or scroll.
    out += " flags=2 tint=";
    for (int shift : {16, 8, 0}) {
        out += Number(static_cast<float>((kDeviceBackdrop >> shift) & 0xFFu) / 255.0f);
        out += ',';
    }
    out += "1";
    return out;
}

std::string RebaseFixedLine(std::string_view line, const PageFrameGeometry& geometry) {
    const std::size_t spaces = LeadingSpaces(line);
    std::string out(line.substr(0, spaces));
    const double right = geometry.fill ? 0.0 : double(geometry.refw) - geometry.left - geometry.width;
    const double bottom = geometry.fill ? 0.0 : double(geometry.refh) - geometry.top - geometry.height;
    bool first = true;
    for (std::string_view token : SplitUiDocTokens(line.substr(spaces))) {
        if (!first) out += ' ';
        first = false;
        const std::string_view key = KeyOf(token);
        double offset = 0;
        bool edge = true;
        if (key == "left") offset = geometry.left;
        else if (key == "top") offset = geometry.top;
        else if (key == "right") offset = right;
        else if (key == "bottom") offset = bottom;
        else edge = false;
        double value = 0;
        if (edge && ParseWholeFloat(token.substr(key.size() + 1), value)) {
            out += key;
            out += '=';
            out += Number(static_cast<float>(value + offset));
        } else {
            out += token;
        }
    }
    return out;
}

std::string FramePageDocument(std::string_view pageText, const PageFrameGeometry& geometry, float scrollY,
                              std::uint32_t& droppedLines) {
    droppedLines = 0;
    std::string out;
    if (pageText.empty()) return out;
    const std::vector<std::string_view> lines = SplitLines(pageText);
    const PageCanvasHeader header = ParsePageCanvasHeader(pageText);
    out.reserve(pageText.size() + lines.size() * 2 + 256);
    out += FramedCanvasLine(lines[0], geometry);
    out += '\n';
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (IsFontFaceAtDepthOne(lines[i])) {
            out += lines[i];
            out += '\n';
        }
    }
    if (!geometry.fill) {
        out += DeviceBackdropLine(geometry);
        out += '\n';
    }
    out += PageFramePanelLine(geometry, header, scrollY);
    out += '\n';
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (IsFontFaceAtDepthOne(line)) continue;
        // One level more would pass the runtime's limit of 64 levels.
        if (LeadingSpaces(line) / 2 >= 64) {
            ++droppedLines;
            continue;
        }
        out += "  ";
        if (HasFixedPosition(line)) out += RebaseFixedLine(line, geometry);
        else out += line;
        out += '\n';
    }
    return out;
}

std::string FramePageDocument(std::string_view pageText, const PageFrameGeometry& geometry) {
    std::uint32_t dropped = 0;
    return FramePageDocument(pageText, geometry, 0, dropped);
}

std::optional<std::size_t> PickLinkAt(std::span<const UiElementBox> boxes, const PageElementIndex& index, float x,
                                      float y) {
    std::optional<std::size_t> best;
    float bestArea = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const UiElementBox& b = boxes[i];
        if (!(b.x <= x && x < b.x + b.width && b.y <= y && y < b.y + b.height)) continue;
        if (ClassifyElementName(index, b.name).kind != NameKind::Element) continue;
        const float area = b.width * b.height;
        if (!best || area <= bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

std::string_view FindElementLine(std::string_view documentText, std::string_view name) noexcept {
    std::size_t start = 0;
    while (start < documentText.size()) {
        std::size_t end = documentText.find('\n', start);
        if (end == std::string_view::npos) end = documentText.size();
        std::string_view line = documentText.substr(start, end - start);
        line.remove_prefix(LeadingSpaces(line));
        const std::size_t firstEnd = line.find(' ');
        if (firstEnd != std::string_view::npos) {
            const std::size_t secondEnd = line.find(' ', firstEnd + 1);
            const std::string_view second =
                line.substr(firstEnd + 1, secondEnd == std::string_view::npos ? std::string_view::npos
                                                                               : secondEnd - firstEnd - 1);
            if (second == name) return line;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace Oskeldar::Brevanta::Browser
