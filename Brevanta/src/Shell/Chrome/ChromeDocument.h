#pragma once
// The browser chrome as one uidoc document, written from the model and the items laid out
// from it. Every hit region becomes an element named like its item, so the engine's hover
// and click reports map back by name; names stay stable across rebuilds so the engine
// updates elements in place. Rebuilt whenever the model changes (a few times a second
// while typing or loading); a document is a few kilobytes. Pure; any thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "Shell/Chrome/ChromeModel.h"

namespace Oskeldar::Brevanta::Browser {

struct ChromeColor {
    std::uint32_t rgb = 0;  // 0xRRGGBB
    float alpha = 1;
};

namespace ChromeColors {
inline constexpr std::uint32_t kTabRow = 0x202124;      // tab row, address box, log, pick label, dismiss
inline constexpr std::uint32_t kToolbar = 0x35363a;     // toolbar, current tab, status bubble
inline constexpr std::uint32_t kTabHover = 0x2d2e31;    // hovered tab; new-tab and window buttons
inline constexpr std::uint32_t kButtonHover = 0x4a4b4f; // navigation, picker, device, tab close
inline constexpr std::uint32_t kCloseHover = 0xe81123;
inline constexpr std::uint32_t kText = 0xe8eaed;
inline constexpr std::uint32_t kDimText = 0x9aa0a6;
inline constexpr std::uint32_t kDisabled = 0x5f6368;
inline constexpr std::uint32_t kAccent = 0x8ab4f8;
inline constexpr std::uint32_t kSelection = 0x3b5b8c;
inline constexpr std::uint32_t kSelectedText = 0xffffff;
inline constexpr std::uint32_t kMenuFrame = 0x292a2d;
inline constexpr std::uint32_t kMenuHover = 0x3c4043;
}  // namespace ChromeColors

namespace ChromeFlags {
inline constexpr std::uint32_t kItem = 66;       // bars and panels standing for items
inline constexpr std::uint32_t kDecoration = 2;  // drawn only
inline constexpr std::uint32_t kAddress = 98;    // the address box and its input
}  // namespace ChromeFlags

inline constexpr std::string_view kChromeFont = "Segoe UI";
inline constexpr std::string_view kChromeLogFont = "Consolas";
// Fixed per-code-point advances, for a model without a measure or a face not yet loaded.
inline constexpr float kChromeAdvance12 = 12 * 0.54f;  // 6.48
inline constexpr float kChromeAdvance14 = 7.56f;
inline constexpr float kChromeLogAdvance = 6.6f;
inline constexpr float kChromeLine12 = 15.96f;
inline constexpr float kChromeLine13 = 17.29f;

namespace ChromeIcons {
inline constexpr std::string_view kArrowLeft = "M20 12H4M10 6L4 12L10 18";
inline constexpr std::string_view kArrowRight = "M4 12H20M14 6L20 12L14 18";
inline constexpr std::string_view kReload = "M19.5 12A7.5 7.5 0 1 1 17.3 6.7M19 3.5V8H14.5";
inline constexpr std::string_view kCross = "M6 6L18 18M18 6L6 18";
inline constexpr std::string_view kPlus = "M12 5V19M5 12H19";
inline constexpr std::string_view kDots = "M12 5.5V5.6M12 12V12.1M12 18.5V18.6";
inline constexpr std::string_view kEnterFullscreen = "M4 9V4H9M15 4H20V9M20 15V20H15M9 20H4V15";
inline constexpr std::string_view kLeaveFullscreen = "M9 4V9H4M20 9H15V4M15 20V15H20M4 15H9V20";
inline constexpr std::string_view kSplit = "M3 5H21V19H3ZM12 5V19";
inline constexpr std::string_view kPicker = "M4 4H14V9M4 4V14H9M12 12L20 15.5L16.5 16.5L15.5 20Z";
inline constexpr std::string_view kPhone =
    "M8 3H16A1.5 1.5 0 0 1 17.5 4.5V19.5A1.5 1.5 0 0 1 16 21H8A1.5 1.5 0 0 1 6.5 19.5V4.5A1.5 1.5 0 0 1 8 3ZM11 18H13";
inline constexpr std::string_view kGlobe = "M12 3A9 9 0 1 1 11.99 3ZM3 12H21M12 3C8.5 7 8.5 17 12 21M12 3C15.5 7 15.5 17 12 21";
inline constexpr std::string_view kLoadingArc = "M12 3A9 9 0 0 1 21 12";
}  // namespace ChromeIcons

std::string WriteChromeDocument(const ChromeModel& model, std::span<const ChromeItem> items);

// Values.
std::string ColorValueText(std::uint32_t rgb, float alpha);
std::string HexColorText(std::uint32_t rgb);
std::string TruncateToCodePoints(std::string_view text, std::uint32_t n);
// A text's width through the model's measure, else by the fixed advance of its size and font.
float ChromeTextWidthOf(const ChromeModel& model, std::string_view text, float size, std::string_view family);
// The text, or its longest head with an ellipsis, that is at most `room` wide.
std::string FitChromeText(const ChromeModel& model, std::string_view text, float room, float size,
                          std::string_view family);
std::string ChromeMenuLabel(const ChromeItem& item);
// The byte range [first, second) of the text shown in a box `width` wide, keeping the caret
// in view.
std::pair<std::uint32_t, std::uint32_t> VisibleTextWindow(std::string_view text, std::uint32_t caret, float width);

// Line writers; each appends whole lines.
void WriteChromePanel(std::string& out, std::string_view name, const ChromeRect& rect, ChromeColor tint,
                      std::uint32_t flags, float corner, int z);
void WriteChromeText(std::string& out, std::string_view name, float left, float top, float width, float size,
                     std::uint32_t rgb, std::string_view text, int z, std::string_view family);
void WriteChromeIcon(std::string& out, std::string_view name, const ChromeRect& rect, float iconSize,
                     std::string_view path, std::uint32_t rgb, float strokeWidth);
void WriteIconButton(std::string& out, const ChromeModel& model, const ChromeItem& item, std::string_view path,
                     std::uint32_t iconRgb, std::uint32_t hoverRgb, float corner, float iconSize);
void WriteChromeTab(std::string& out, const ChromeModel& model, std::span<const ChromeItem> items,
                    const ChromeItem& tab);
void WriteAddressBox(std::string& out, const ChromeModel& model, const ChromeItem& item);
void WriteAddressInput(std::string& out, const ChromeModel& model, const ChromeItem& item);
void WriteAddressTextRun(std::string& out, std::string_view name, std::string_view text, std::uint32_t rgb,
                         std::size_t indent);
void WriteAddressCaret(std::string& out);
void WritePickBox(std::string& out, const ChromeModel& model, const PickBox& box);
void WriteStatusBubble(std::string& out, const ChromeModel& model);
void WriteChromeMenu(std::string& out, const ChromeModel& model, std::span<const ChromeItem> items,
                     std::size_t dismiss);
void WriteChromeLog(std::string& out, const ChromeModel& model, const ChromeItem& item);

}  // namespace Oskeldar::Brevanta::Browser
