#pragma once
// How a compiled page's uidoc text is shown: its canvas line rewritten for the window and
// its content moved into the "PageFrame" panel that fills the window below the toolbar or
// shows a phone screen centred and scaled to fit. The framing runs once per page, window,
// device or scroll change on pages of up to some 100,000 lines; the text is copied once.
// Pure functions; main thread by use, safe from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Shell/DevicePresets.h"
#include "Shell/Frame/UiElementBox.h"

namespace Oskeldar::Brevanta::Browser {

struct PageElementIndex;

struct PageCanvasHeader {
    std::uint32_t refw = 1920;
    std::uint32_t refh = 1080;
    std::uint8_t scale_height = 0;
    std::string scroll = "none";
};

struct PageFrameGeometry {
    float scale = 1;  // canvas units per logical window pixel
    std::uint32_t refw = 1, refh = 1;
    std::uint8_t scale_height = 0;
    float left = 0, top = 0, width = 0, height = 0;  // the frame panel, canvas units
    std::uint8_t fill = 1;                            // fills the canvas below the toolbar
};

// Tokens separated by spaces; a double quote starts or ends a stretch where spaces do not
// separate and a backslash protects the next character. Views into the line.
std::vector<std::string_view> SplitUiDocTokens(std::string_view line);
// Lines cut at line feeds; a final line feed adds no empty line.
std::vector<std::string_view> SplitLines(std::string_view text);

PageCanvasHeader ParsePageCanvasHeader(std::string_view pageText);
PageFrameGeometry ComputePageFrameGeometry(const WindowExtent& window, const DeviceScreen& device,
                                           const PageCanvasHeader& header) noexcept;

std::string FramedCanvasLine(std::string_view canvasLine, const PageFrameGeometry& geometry);
std::string PageFramePanelLine(const PageFrameGeometry& geometry, const PageCanvasHeader& header, float scrollY);
std::string RebaseFixedLine(std::string_view line, const PageFrameGeometry& geometry);

// In device mode the canvas around the phone screen is covered by a backdrop panel of
// this colour (0xRRGGBB, the chrome's tab row), written before the frame panel.
inline constexpr std::uint32_t kDeviceBackdrop = 0x202124;
inline constexpr std::string_view kDeviceBackdropName = "PageDeviceBackdrop";
std::string DeviceBackdropLine(const PageFrameGeometry& geometry);

// droppedLines counts the lines too deep to nest one level further.
std::string FramePageDocument(std::string_view pageText, const PageFrameGeometry& geometry, float scrollY,
                              std::uint32_t& droppedLines);
// The blank page's form.
std::string FramePageDocument(std::string_view pageText, const PageFrameGeometry& geometry);

// x and y in canvas units (the pointer times the geometry's scale).
std::optional<std::size_t> PickLinkAt(std::span<const UiElementBox> boxes, const PageElementIndex& index, float x,
                                      float y);
std::string_view FindElementLine(std::string_view documentText, std::string_view name) noexcept;

}  // namespace Oskeldar::Brevanta::Browser
