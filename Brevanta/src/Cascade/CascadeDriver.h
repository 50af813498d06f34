#pragma once
// The per-element driver: the base cascade of every element, its state and width-band
// variants, the per-pass sharing cache and the entries of pseudo-elements.
#include <cstdint>
#include <string_view>

#include "Cascade/CascadeMemory.h"

namespace Oskeldar::Brevanta::Css {

// Pass flags of CascadeOutput.
constexpr uint8_t kPassNoMoreVariants = 1;
constexpr uint8_t kPassSkippedVariants = 2;
constexpr uint8_t kPassHasContainerConditions = 4;
constexpr uint8_t kReportVariantTooLarge = 13;

// A presentational hint: a ready value, or text parsed as a value of the property; the
// word goes into every resulting declaration (as its source offset).
struct PresentationalHint {
    uint16_t property;
    CssValue value;
    std::string_view text;  // parsed when not empty
    uint32_t word;
};
struct DeclarationRange {
    uint32_t first;
    uint32_t count;
};
// Appends the hints' declarations; a refused value or an over-long text drops its hint.
Core::Result<DeclarationRange> AppendHintDeclarations(StyleContext& context, const PresentationalHint* hints,
                                                      uint32_t count);

// Empties the sharing cache and the per-pass flags and notes whether the context has
// container conditions.
void BeginPass(const StyleContext& context, CascadeOutput& output);
// Fills the element's entry from the matches in `_matches`; `parent` is null for the root.
Core::Status CascadeElement(StyleContext& context, const CascadeEntry* parent, CascadeOutput& output,
                            uint32_t element);
// One pseudo-element (kind 1, 2 or 3) of the element just cascaded, from its own matches.
Core::Status CascadeGenerated(StyleContext& context, CascadeOutput& output, uint32_t element, uint8_t kind);

// Counters of the sharing cache since BeginPass.
struct SharingCounts {
    uint32_t lookups;
    uint32_t hits;
};
SharingCounts SharingCountsOf(const CascadeOutput& output);

}  // namespace Oskeldar::Brevanta::Css
