#pragma once
// Selector lists to records: one SelectorRecord per complex selector, its compounds
// subject first, classes, attribute tests and functional pseudo-classes, with packed
// specificity and CSS nesting expanded against the enclosing rule's selectors.
#include <cstdint>
#include <string_view>

#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Css {

// The enclosing style rule's selectors; all zero at the top of a sheet.
struct ParentRange {
    uint32_t firstSelector = 0;
    uint32_t selectorCount = 0;
    uint32_t nested = 0;
};

// {value, ok}: ok 1 with value 1 accepted / 0 invalid; ok 0 with value ArenaFull.
struct SelectorStatus {
    uint8_t value;
    uint8_t ok;
};

constexpr uint32_t PackSpecificity(uint32_t a, uint32_t b, uint32_t c) {
    return (std::min(a, 1023u) << 20) | (std::min(b, 1023u) << 10) | std::min(c, 1023u);
}
constexpr uint32_t SpecificityA(uint32_t s) { return s >> 20; }
constexpr uint32_t SpecificityB(uint32_t s) { return (s >> 10) & 1023; }
constexpr uint32_t SpecificityC(uint32_t s) { return s & 1023; }

constexpr uint8_t kReportInvalidSelector = 6;
constexpr uint8_t kReportUnsupportedSelector = 7;

// Parses the tokens [first, end) as a selector list; the list's selectors are the records
// of `_selectors` from `outFirst` to the new count. An invalid list or a full table leaves
// the selector tables at their counts at entry.
SelectorStatus ParseSelectorList(StyleContext& context, uint32_t sheet, uint32_t first, uint32_t end,
                                 uint32_t& outFirst, ParentRange parent);

// The value test of one attribute selector against the element's attribute value.
bool MatchAttributeValue(const StyleContext& context, const AttributeSelectorRecord& record, std::string_view value);

struct AnPlusB {
    int32_t a;
    int32_t b;
    bool ok;
};
// An+B over the tokens [first, end) of `context`.
AnPlusB ParseAnPlusB(const StyleContext& context, uint32_t first, uint32_t end);

}  // namespace Oskeldar::Brevanta::Css
