#pragma once
// Media query lists and container conditions: parsed into condition, query and feature
// records of the style context, and evaluated against a viewport or a container's size.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Css {

// The reader's media preferences in one byte, as the viewport and a stored page carry them;
// 0 answers as Chromium does by default (light, no preference).
//   bit 0     prefers-color-scheme: dark
//   bits 1-2  prefers-contrast: 1 more, 2 less, 3 custom
//   bit 3     prefers-reduced-motion: reduce
//   bit 4     prefers-reduced-transparency: reduce
//   bit 5     prefers-reduced-data: reduce

// Sets `feature`'s answer in `preferences` when `keyword` is one Media Queries 5 gives that
// preference (section 12); false, and nothing changed, otherwise. Both compare ASCII
// case-insensitively.
bool SetMediaPreference(uint8_t& preferences, std::string_view feature, std::string_view keyword);
// The keyword `feature` answers under `preferences`; empty when it is no preference feature.
std::string_view MediaPreferenceAnswer(uint8_t preferences, std::string_view feature);

struct ViewportValues {
    uint32_t width;        // CSS pixels
    uint32_t height;
    float rootFontSize;    // CSS pixels, the base of rem (and of em in media queries)
    uint8_t preferences = 0;
};

// What a query is evaluated against; sizes in 1/64 CSS px.
struct MediaEnvironment {
    int64_t width;
    int64_t height;
    double fontSize;
    uint8_t heightKnown;
    uint8_t preferences = 0;
};

constexpr uint8_t kReportInvalidMediaQuery = 9;
constexpr uint8_t kReportTooManyBreakpoints = 12;

// Appends one MediaConditionRecord for the tokens [first, end); returns its index.
Core::Result<uint32_t> ParseMediaQueryList(StyleContext& context, uint32_t reportContext, uint32_t first, uint32_t end,
                                           uint32_t enclosing);
Core::Result<uint32_t> ParseContainerQueryList(StyleContext& context, uint32_t reportContext, uint32_t first,
                                               uint32_t end, uint32_t enclosing, uint32_t nameOffset,
                                               uint32_t nameLength);

bool EvaluateQuery(const StyleContext& context, uint32_t query, const MediaEnvironment& env, float rootFontSize);
// One condition alone, without its enclosing chain.
bool EvaluateCondition(const StyleContext& context, uint32_t condition, const MediaEnvironment& env, float rootFontSize);
bool EvaluateContainerCondition(const StyleContext& context, uint32_t condition, float width, float height,
                                float fontSize, bool heightUsable, const ViewportValues& viewport);
// Tokenizes and evaluates a media list; the context is left exactly as it was.
bool EvaluateMediaText(StyleContext& context, std::string_view text, const ViewportValues& viewport);
// The same, telling a failure for room (ArenaFull, the table's demand set) apart from a
// list that does not hold or does not parse (false).
Core::Result<bool> EvaluateMediaTextStatus(StyleContext& context, std::string_view text, const ViewportValues& viewport);

// Width bands of one document: band starts in 1/64 px, band 0 at 0.
struct WidthBands {
    int64_t starts[64];
    uint32_t count;
    uint32_t current;
    uint8_t overflow;
};
// Fills the bands and, for every condition, one word whose bit i says it holds in band i.
Core::Status EvaluateMediaConditions(StyleContext& context, const ViewportValues& viewport, WidthBands& bands,
                                     uint64_t* words, uint32_t wordCapacity);

}  // namespace Oskeldar::Brevanta::Css
