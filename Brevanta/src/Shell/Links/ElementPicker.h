#pragma once
// What the element picker says about a page element: a selector-like description, the
// computed style as "property: value" lines, the report of one pick with the picker's
// 64-line log; and the shown page's links in view for scripted runs. A pick runs on a
// click (pages of up to some 10,000 elements); the rest are small pure functions.
// Main thread by use; nothing here keeps state but the log its caller owns.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Shell/Frame/UiElementBox.h"
#include "Shell/Links/PageLinks.h"

namespace Oskeldar::Brevanta::Compile {
class CompiledPage;
}

namespace Oskeldar::Brevanta::Browser {

struct PageElementIndex;

// The element's local name, "#" and its id when it has one, "." and each class name in
// attribute order: div#main.nav.wide. Empty for a node that is no element.
std::string DescribeElement(const Compile::CompiledPage& page, std::uint32_t node);
// Every computed (property, value) pair of the element's three lists as "name: value",
// sorted by byte order; empty when the element has no computed style.
std::vector<std::string> ComputedStyleLines(const Compile::CompiledPage& page, std::uint32_t node);

// x, y, width and height each rounded half away from zero: "120×18".
std::string PickPair(float first, float second);
// description + "  " + width×height + " at " + x×y + "  tree index " + number.
std::string PickLine(std::string_view description, const UiElementBox& box, std::uint32_t number);
// description + "  " + width×height + "  #" + number: the hover box's label.
std::string PickerLabel(std::string_view description, float width, float height, std::uint32_t number);

// One pick: its line, its computed style lines, the one-line summary of them and the
// uidoc line of the box's name.
struct PickReport {
    std::string pick_line;
    std::vector<std::string> computed;  // the sorted "property: value" lines
    std::string computed_line;          // "computed:" then " L;" for each line L
    std::string uidoc_line;             // "UIDOC: " then the element's line of the text
};
// `picked` is the box the pick chose (on screen, its name an element's); the box of the
// same name in `document_boxes` gives the rectangle, else the picked box's own.
PickReport MakePickReport(const Compile::CompiledPage& page, const PageElementIndex& index,
                          const UiElementBox& picked, std::span<const UiElementBox> document_boxes,
                          std::string_view uidoc_text);
// Standard error's lines of a report, each begun "brevanta-browser: ".
std::string FormatPickReport(const PickReport& report);

inline constexpr std::size_t kPickerLogLines = 64;
// The report's three lines appended; the oldest dropped past 64.
void AppendPickerLog(std::vector<std::string>& log, const PickReport& report);

// One link of the shown page drawn in view (centre in canvas pixels until the caller
// divides it by the frame scale).
struct LinkInView {
    std::string url;  // absolute, without fragment
    float x = 0, y = 0;
    std::uint8_t same_document = 0;
    std::uint8_t same_site = 0;
    std::int32_t order = 0;  // the element's node number
};

// The links behind the boxes that overlap `visible` by at least 4 x 4 pixels, one per
// URL and fragment, by node number with an element before its parts; links refused and
// links to the page itself (without a fragment) left out.
std::vector<LinkInView> CollectVisibleLinks(const Compile::CompiledPage& page, const PageElementIndex& index,
                                            std::span<const UiElementBox> boxes, std::string_view page_url,
                                            std::string_view base_url, const ClipRect& visible);

// Scheme and authority ("https://host:8080"); the whole text when no "/" follows the
// "://"; empty without "://" or with nothing after it.
std::string_view SiteOfUrl(std::string_view url) noexcept;

}  // namespace Oskeldar::Brevanta::Browser
