#include "Shell/Chrome/ChromeDocument.h"

#include <algorithm>
#include <cmath>

#include "Shell/DevicePresets.h"
#include "Translate/UiDocWriter.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

namespace UiDoc = Target::QuorvaneUi::UiDoc;
using namespace ChromeColors;

std::string Num(float x) { return UiDoc::Number(x); }

std::string TextValue(std::string_view text) { return UiDoc::QuoteValue(UiDoc::LiteralText(text)); }

void ZPart(std::string& out, int z) {
    if (z == 0) return;
    out += " z=";
    out += std::to_string(z);
}

void RectPart(std::string& out, const ChromeRect& r) {
    out += " position=absolute left=";
    out += Num(r.x);
    out += " top=";
    out += Num(r.y);
    out += " w=";
    out += Num(r.w);
    out += " h=";
    out += Num(r.h);
}

ChromeRect RectOf(const ChromeItem& item) { return {item.x, item.y, item.w, item.h}; }

std::uint32_t CodePoints(std::string_view text) noexcept {
    std::uint32_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++n;
    return n;
}

// A count of code points that fit, rounded toward zero; 0 when there is no room.
std::uint32_t FitCount(float room, float advance) noexcept {
    if (!(room > 0)) return 0;
    const float n = room / advance;
    return n >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

// Byte offsets from outside the writer are kept inside the text and off continuation bytes,
// so no run splits a code point.
std::uint32_t SnapOffset(std::string_view text, std::uint32_t offset) noexcept {
    std::uint32_t o = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text.size()));
    while (o > 0 && o < text.size() && (static_cast<unsigned char>(text[o]) & 0xC0u) == 0x80u) --o;
    return o;
}

struct IconButtonStyle {
    std::string_view path;
    float size;
    float corner;
    std::uint32_t hover;
    std::uint32_t icon;
};

bool IconButtonFor(const ChromeModel& m, ChromeItemKind kind, IconButtonStyle& s) {
    using K = ChromeItemKind;
    switch (kind) {
        case K::NewTab: s = {ChromeIcons::kPlus, 18, 14, kTabHover, kText}; return true;
        case K::Split: s = {ChromeIcons::kSplit, 16, 0, kTabHover, kText}; return true;
        case K::Menu: s = {ChromeIcons::kDots, 18, 0, kTabHover, kText}; return true;
        case K::Fullscreen:
            s = {m.fullscreen ? ChromeIcons::kLeaveFullscreen : ChromeIcons::kEnterFullscreen, 16, 0, kTabHover, kText};
            return true;
        case K::Close: s = {ChromeIcons::kCross, 16, 0, kCloseHover, kText}; return true;
        case K::Back: s = {ChromeIcons::kArrowLeft, 18, 16, kButtonHover, m.can_go_back ? kText : kDisabled}; return true;
        case K::Forward:
            s = {ChromeIcons::kArrowRight, 18, 16, kButtonHover, m.can_go_forward ? kText : kDisabled};
            return true;
        case K::Reload: s = {ChromeIcons::kReload, 18, 16, kButtonHover, kText}; return true;
        case K::Stop: s = {ChromeIcons::kCross, 18, 16, kButtonHover, kText}; return true;
        case K::Picker: s = {ChromeIcons::kPicker, 18, 16, kButtonHover, m.picker ? kAccent : kText}; return true;
        case K::Device: s = {ChromeIcons::kPhone, 18, 16, kButtonHover, m.device_mode ? kAccent : kText}; return true;
        default: return false;
    }
}

}  // namespace

std::string ColorValueText(std::uint32_t rgb, float alpha) {
    std::string out;
    for (int shift : {16, 8, 0}) {
        out += Num(static_cast<float>((rgb >> shift) & 0xFFu) / 255.0f);
        out += ',';
    }
    out += Num(alpha);
    return out;
}

std::string HexColorText(std::uint32_t rgb) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "#";
    for (int shift = 20; shift >= 0; shift -= 4) out += kDigits[(rgb >> shift) & 0xFu];
    return out;
}

std::string TruncateToCodePoints(std::string_view text, std::uint32_t n) {
    if (CodePoints(text) <= n) return std::string(text);
    if (n == 0) return {};
    std::uint32_t end = 0;
    for (std::uint32_t i = 0; i + 1 < n; ++i) end = NextUtf8Boundary(text, end);
    std::string out(text.substr(0, end));
    out += "\xE2\x80\xA6";  // U+2026
    return out;
}

namespace {

float FixedAdvance(float size, std::string_view family) noexcept {
    if (family == kChromeLogFont) return kChromeLogAdvance;
    return size == 14 ? kChromeAdvance14 : size == 12 ? kChromeAdvance12 : size * 0.54f;
}

float MeasuredWidth(const ChromeModel& model, std::string_view text, float size, std::string_view family) {
    return model.measure ? model.measure(text, size, family) : -1.0f;
}

}  // namespace

float ChromeTextWidthOf(const ChromeModel& model, std::string_view text, float size, std::string_view family) {
    const float measured = MeasuredWidth(model, text, size, family);
    if (measured >= 0) return measured;
    return static_cast<float>(CodePoints(text)) * FixedAdvance(size, family);
}

std::string FitChromeText(const ChromeModel& model, std::string_view text, float room, float size,
                          std::string_view family) {
    const float whole = MeasuredWidth(model, text, size, family);
    if (whole < 0) return TruncateToCodePoints(text, FitCount(room, FixedAdvance(size, family)));
    if (whole <= room) return std::string(text);
    // The most code points whose head and ellipsis fit; widths grow with the head.
    std::uint32_t lo = 0, hi = CodePoints(text);
    while (lo < hi) {
        const std::uint32_t mid = (lo + hi + 1) / 2;
        const float w = MeasuredWidth(model, TruncateToCodePoints(text, mid), size, family);
        if (w >= 0 && w <= room) lo = mid;
        else hi = mid - 1;
    }
    return TruncateToCodePoints(text, lo);
}

std::string ChromeMenuLabel(const ChromeItem& item) {
    switch (item.kind) {
        case ChromeItemKind::MenuAbout: return "About Brevanta";
        case ChromeItemKind::MenuProfile: return "Open profile folder";
        case ChromeItemKind::MenuClear: return "Clear cache and cookies";
        case ChromeItemKind::DeviceOff: return "Leave device mode";
        case ChromeItemKind::DevicePreset: {
            if (item.index >= kDevicePresets.size()) return {};
            const DevicePreset& p = kDevicePresets[item.index];
            std::string out(p.name);
            out += "  ";
            out += std::to_string(p.width);
            out += " \xC3\x97 ";  // U+00D7
            out += std::to_string(p.height);
            return out;
        }
        default: return {};
    }
}

std::pair<std::uint32_t, std::uint32_t> VisibleTextWindow(std::string_view text, std::uint32_t caret, float width) {
    const auto size = static_cast<std::uint32_t>(text.size());
    std::vector<std::uint32_t> starts;
    for (std::uint32_t o = 0; o < size; o = NextUtf8Boundary(text, o)) starts.push_back(o);
    const auto c = static_cast<std::uint32_t>(starts.size());
    const std::uint32_t n = std::max<std::uint32_t>(1, FitCount(width, kChromeAdvance14));
    if (n >= c) return {0, size};
    // With the caret past every start (typing at the end) the window is the text's tail.
    const auto p = static_cast<std::uint32_t>(std::lower_bound(starts.begin(), starts.end(), caret) - starts.begin());
    std::uint32_t first = p > n ? p - n + 1 : 0;
    first = std::min(first, c - n);
    return {starts[first], first + n == c ? size : starts[first + n]};
}

void WriteChromePanel(std::string& out, std::string_view name, const ChromeRect& rect, ChromeColor tint,
                      std::uint32_t flags, float corner, int z) {
    out += "    panel ";
    out += name;
    RectPart(out, rect);
    if (corner > 0) {
        out += " corner=";
        out += Num(corner);
    }
    ZPart(out, z);
    out += " flags=";
    out += std::to_string(flags);
    out += " tint=";
    out += ColorValueText(tint.rgb, tint.alpha);
    out += '\n';
}

void WriteChromeText(std::string& out, std::string_view name, float left, float top, float width, float size,
                     std::uint32_t rgb, std::string_view text, int z, std::string_view family) {
    out += "    text ";
    out += name;
    out += " position=absolute left=";
    out += Num(left);
    out += " top=";
    out += Num(top);
    out += " w=";
    out += Num(width);
    out += " h=auto";
    ZPart(out, z);
    out += " family=";
    out += UiDoc::QuoteValue(family);
    out += " size=";
    out += Num(size);
    out += " ws=pre tint=";
    out += ColorValueText(rgb, 1);
    out += " text=";
    out += TextValue(text);
    out += '\n';
}

void WriteChromeIcon(std::string& out, std::string_view name, const ChromeRect& rect, float iconSize,
                     std::string_view path, std::uint32_t rgb, float strokeWidth) {
    out += "    vector ";
    out += name;
    RectPart(out, {rect.x + (rect.w - iconSize) / 2, rect.y + (rect.h - iconSize) / 2, iconSize, iconSize});
    ZPart(out, 2);
    out += " viewbox=0,0,24,24\n      path d=";
    out += UiDoc::QuoteValue(path);
    out += " fill=none stroke=";
    out += HexColorText(rgb);
    out += " sw=";
    out += Num(strokeWidth);
    out += " cap=round join=round\n";
}

void WriteIconButton(std::string& out, const ChromeModel& model, const ChromeItem& item, std::string_view path,
                     std::uint32_t iconRgb, std::uint32_t hoverRgb, float corner, float iconSize) {
    WriteChromePanel(out, item.name, RectOf(item), {hoverRgb, item.name == model.hovered ? 1.0f : 0.0f},
                     ChromeFlags::kItem, corner, 1);
    WriteChromeIcon(out, item.name + "Icon", RectOf(item), iconSize, path, iconRgb, 2);
}

void WriteChromeTab(std::string& out, const ChromeModel& model, std::span<const ChromeItem> items,
                    const ChromeItem& tab) {
    const std::uint32_t i = tab.index;
    const std::string number = std::to_string(i);
    const bool current = i == model.current_tab;
    const ChromeItem* close = FindChromeItemByName(items, ChromeItemName(ChromeItemKind::TabClose, i));
    const bool hovered = model.hovered == tab.name || (close && model.hovered == close->name);
    const float x = tab.x, y = tab.y, w = tab.w, h = tab.h;
    // The current tab reaches into the toolbar of the same colour.
    WriteChromePanel(out, tab.name, {x, y, w, current ? h + 6 : h},
                     {current ? kToolbar : kTabHover, current || hovered ? 1.0f : 0.0f}, ChromeFlags::kItem, 8, 1);
    const bool loading = i < model.tabs.size() && model.tabs[i].loading;
    WriteChromeIcon(out, "ChromeTabIcon" + number, {x + 10, y, 16, h}, 16,
                    loading ? ChromeIcons::kLoadingArc : ChromeIcons::kGlobe, loading ? kAccent : kDimText, 2);
    const std::string_view title = i < model.tabs.size() ? std::string_view(model.tabs[i].title) : std::string_view{};
    WriteChromeText(out, "ChromeTabTitle" + number, x + 34, y + (h - kChromeLine12) / 2, std::max(1.0f, w - 62), 12,
                    current ? kText : kDimText, FitChromeText(model, title, w - 62, 12, kChromeFont), 2,
                    kChromeFont);
    if (close && (current || hovered)) {
        WriteChromePanel(out, close->name, RectOf(*close), {kButtonHover, model.hovered == close->name ? 1.0f : 0.0f},
                         ChromeFlags::kItem, 10, 2);
        WriteChromeIcon(out, "ChromeTabCloseIcon" + number, RectOf(*close), 14, ChromeIcons::kCross, kText, 2.4f);
    }
}

void WriteAddressTextRun(std::string& out, std::string_view name, std::string_view text, std::uint32_t rgb,
                         std::size_t indent) {
    if (text.empty()) return;
    out.append(indent, ' ');
    out += "text ";
    out += name;
    out += " w=auto h=auto";
    ZPart(out, 3);
    out += " family=\"Segoe UI\" size=14 ws=pre tint=";
    out += ColorValueText(rgb, 1);
    out += " text=";
    out += TextValue(text);
    out += '\n';
}

void WriteAddressCaret(std::string& out) {
    out += "      panel ChromeCaret w=1 h=18";
    ZPart(out, 2);
    out += " flags=2 tint=";
    out += ColorValueText(kText, 1);
    out += '\n';
}

void WriteAddressInput(std::string& out, const ChromeModel& model, const ChromeItem& item) {
    out += "      input ChromeAddressInput w=";
    out += Num(std::max(1.0f, item.w - 28));
    out += " h=24";
    ZPart(out, 2);
    out += " flags=98 tint=";
    out += ColorValueText(kTabRow, 1);
    out += " family=\"Segoe UI\" size=14 color=";
    out += ColorValueText(kText, 1);
    out += " pcolor=";
    out += ColorValueText(kDimText, 1);
    out += " selectonfocus=1 placeholder=";
    out += TextValue("Search or type a URL");
    if (!model.address.text.empty()) {
        out += " value=";
        out += TextValue(model.address.text);
    }
    out += '\n';
}

void WriteAddressBox(std::string& out, const ChromeModel& model, const ChromeItem& item) {
    const AddressFieldState& a = model.address;
    out += "    panel ChromeAddress";
    RectPart(out, RectOf(item));
    out += " corner=";
    out += Num(item.h / 2);
    ZPart(out, 1);
    out += " flags=98 tint=";
    out += ColorValueText(kTabRow, 1);
    if (a.focused) {
        out += " bw=2 bc=";
        out += ColorValueText(kAccent, 1);
    }
    out += " layout=flex aitems=center pl=14 pr=14\n";
    if (model.engine_address) {
        WriteAddressInput(out, model, item);
        return;
    }
    const std::string_view text = a.text;
    if (text.empty()) {
        if (a.focused) WriteAddressCaret(out);
        WriteAddressTextRun(out, "ChromeAddressPlaceholder", "Search or type a URL", kDimText, 6);
        return;
    }
    const std::uint32_t caret = SnapOffset(text, a.caret);
    const std::uint32_t anchor = SnapOffset(text, a.anchor);
    const auto [A, B] = VisibleTextWindow(text, caret, item.w - 28);
    const std::uint32_t lo = std::clamp(std::min(caret, anchor), A, B);
    const std::uint32_t hi = std::clamp(std::max(caret, anchor), A, B);
    if (a.focused && lo != hi) {
        WriteAddressTextRun(out, "ChromeAddressBefore", text.substr(A, lo - A), kText, 6);
        out += "      panel ChromeAddressSelection w=auto h=auto";
        ZPart(out, 2);
        out += " flags=2 tint=";
        out += ColorValueText(kSelection, 1);
        out += " layout=flow\n";
        WriteAddressTextRun(out, "ChromeAddressSelected", text.substr(lo, hi - lo), kSelectedText, 8);
        WriteAddressTextRun(out, "ChromeAddressAfter", text.substr(hi, B - hi), kText, 6);
        return;
    }
    const std::uint32_t d = std::clamp(caret, A, B);
    WriteAddressTextRun(out, "ChromeAddressBefore", text.substr(A, d - A), kText, 6);
    if (a.focused) WriteAddressCaret(out);
    WriteAddressTextRun(out, "ChromeAddressAfter", text.substr(d, B - d), kText, 6);
}

void WritePickBox(std::string& out, const ChromeModel& model, const PickBox& box) {
    out += "    panel ChromePickBox";
    RectPart(out, {box.x, box.y, box.w, box.h});
    ZPart(out, 5);
    out += " flags=2 tint=";
    out += ColorValueText(kAccent, 0.22f);
    out += " bw=1 bc=";
    out += ColorValueText(kAccent, 1);
    out += '\n';
    const float x = std::max(0.0f, box.x);
    const float y = box.y - 20 >= kChromeBandHeight ? box.y - 20 : box.y + box.h;
    const float w = ChromeTextWidthOf(model, box.label, 12, kChromeFont) + 16;
    WriteChromePanel(out, "ChromePickLabel", {x, y, w, 20}, {kTabRow, 1}, ChromeFlags::kDecoration, 3, 5);
    WriteChromeText(out, "ChromePickLabelText", x + 8, y + (20 - kChromeLine12) / 2, w, 12, kAccent, box.label, 6,
                    kChromeFont);
}

// Marks the element just written hidden: overlays that come and go keep their nodes, so
// showing one again changes its cells, not the chrome's structure.
void HideLastElement(std::string& out) {
    if (!out.empty() && out.back() == '\n') out.insert(out.size() - 1, " hidden=1");
}

void WriteStatusBubble(std::string& out, const ChromeModel& model) {
    const bool hidden = model.status.empty();
    const std::string_view status = hidden ? std::string_view(" ") : std::string_view(model.status);
    const float y = static_cast<float>(model.height) - 24 - ChromeLogHeight(model);
    // The text box is 4 px wider than the room the text is fitted to, so the layout's own
    // rounding never wraps it.
    // A text that fits is kept whole (not fitted again to a room rounded from its own width).
    const float natural = ChromeTextWidthOf(model, status, 12, kChromeFont);
    const float widest = static_cast<float>(model.width) * 0.6f;
    const bool whole = natural + 20 <= widest;
    const float w = whole ? natural + 20 : widest;
    WriteChromePanel(out, "ChromeStatus", {0, y, w, 24}, {kToolbar, 1}, ChromeFlags::kDecoration, 4, 5);
    if (hidden) HideLastElement(out);
    const std::string shown = whole ? std::string(status) : FitChromeText(model, status, w - 20, 12, kChromeFont);
    WriteChromeText(out, "ChromeStatusText", 10, y + (24 - kChromeLine12) / 2, w - 16, 12, kText, shown, 6,
                    kChromeFont);
    if (hidden) HideLastElement(out);
}

void WriteChromeMenu(std::string& out, const ChromeModel& model, std::span<const ChromeItem> items,
                     std::size_t dismiss) {
    const float W = static_cast<float>(model.width);
    const float H = static_cast<float>(model.height);
    WriteChromePanel(out, "ChromeDismiss", {0, 0, W, H}, {kTabRow, 0}, ChromeFlags::kItem, 0, 8);
    const std::span<const ChromeItem> entries = items.subspan(dismiss + 1);
    const bool device = model.menu == MenuState::Device;
    WriteChromePanel(out, "ChromeMenuFrame",
                     {device ? W - 248 : W - 286, device ? 76.0f : 36.0f, 240,
                      static_cast<float>(entries.size()) * 32 + 8},
                     {kMenuFrame, 1}, ChromeFlags::kDecoration, 8, 9);
    for (const ChromeItem& e : entries) {
        WriteChromePanel(out, e.name, RectOf(e), {kMenuHover, e.name == model.hovered ? 1.0f : 0.0f},
                         ChromeFlags::kItem, 0, 10);
        const bool active =
            e.kind == ChromeItemKind::DevicePreset && model.device_mode && e.index == model.device_preset;
        WriteChromeText(out, e.name + "Text", e.x + 16, e.y + (e.h - kChromeLine13) / 2, 208, 13,
                        active ? kAccent : kText, ChromeMenuLabel(e), 11, kChromeFont);
    }
}

void WriteChromeLog(std::string& out, const ChromeModel& model, const ChromeItem& item) {
    WriteChromePanel(out, "ChromeLog", RectOf(item), {kTabRow, 1}, ChromeFlags::kItem, 0, 5);
    const std::size_t k = std::min<std::size_t>(8, model.log.size());
    const std::size_t from = model.log.size() - k;
    for (std::size_t i = 0; i < k; ++i) {
        WriteChromeText(out, "ChromeLogLine" + std::to_string(i), 8, item.y + 6 + 17 * static_cast<float>(i),
                        item.w - 16, 12, i + 1 == k ? kText : kDimText, FitChromeText(model, model.log[from + i], item.w - 16, 12, kChromeLogFont),
                        6, kChromeLogFont);
    }
}

std::string WriteChromeDocument(const ChromeModel& model, std::span<const ChromeItem> items) {
    std::string out;
    out.reserve(4096 + items.size() * 256);
    out += "canvas BrowserChrome space=screen refw=";
    out += std::to_string(std::max<std::uint32_t>(1, model.width));
    out += " refh=";
    out += std::to_string(std::max<std::uint32_t>(1, model.height));
    out += model.scaled ? " scale=height" : " scale=pixel";
    out += " layer=10 blend=display\n";
    out += "  panel ChromeRoot preset=top-left w=100% h=100% flags=0 layout=flow\n";
    const float W = static_cast<float>(model.width);
    WriteChromePanel(out, "ChromeTabRow", {0, 0, W, 36}, {kTabRow, 1}, ChromeFlags::kItem, 0, 0);
    WriteChromePanel(out, "ChromeToolbar", {0, 36, W, 40}, {kToolbar, 1}, ChromeFlags::kItem, 0, 0);
    std::size_t dismiss = items.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ChromeItem& item = items[i];
        IconButtonStyle style{};
        if (item.kind == ChromeItemKind::Tab) WriteChromeTab(out, model, items, item);
        else if (item.kind == ChromeItemKind::Address) WriteAddressBox(out, model, item);
        else if (item.kind == ChromeItemKind::Log) WriteChromeLog(out, model, item);
        else if (IconButtonFor(model, item.kind, style))
            WriteIconButton(out, model, item, style.path, style.icon, style.hover, style.corner, style.size);
        else if (item.kind == ChromeItemKind::Dismiss && dismiss == items.size()) dismiss = i;
    }
    // The bar keeps its node between loads: a load's start and end change its cells, not
    // the chrome's structure, so the chrome is not laid out whole for it.
    const bool progress = model.progress > 0;
    WriteChromePanel(out, "ChromeProgress", {0, 74, progress ? std::min(1.0f, model.progress) * W : 0.0f, 2},
                     {kAccent, 1}, ChromeFlags::kDecoration, 0, 2);
    if (!progress) HideLastElement(out);
    WriteChromePanel(out, "ChromeLinkHover", model.link_hover, {kAccent, 0.14f}, ChromeFlags::kDecoration, 3, 1);
    if (!model.link_hover_shown) HideLastElement(out);
    if (model.pick_box) WritePickBox(out, model, *model.pick_box);
    WriteStatusBubble(out, model);
    if (dismiss < items.size()) WriteChromeMenu(out, model, items, dismiss);
    return out;
}

}  // namespace Oskeldar::Brevanta::Browser
