#pragma once
// The records of the cascade's tables. Plain data, copied and compared bytewise, so the
// tables can live in arena regions and be cut back by count.
#include <cstdint>

#include "Css/CssValue.h"

namespace Oskeldar::Brevanta::Css {

struct PropertyEntry {
    PropertyEntry() = default;
    constexpr PropertyEntry(uint16_t p, CssValue v, uint16_t from = 0) : property(p), inherited(from), value(v) {}
    uint16_t property;
    // 1: the parent's computed value, taken by inheritance; 0: the element's own, even when
    // it equals the parent's (an own `2em` resolves against the element's own font size).
    uint16_t inherited;
    CssValue value;  // kind 0 never stands in a row
};
static_assert(sizeof(PropertyEntry) == 16);

struct RowRecord {
    uint32_t first;
    uint32_t count;
    uint32_t hash;
};

// Kind 0: the state is present, kind 2: it is absent (value = the element tested);
// kind 1: the band being computed equals the value.
struct StateCondition {
    uint8_t kind;
    uint8_t state;
    uint8_t unused[2];
    uint32_t value;
};

struct StateSet {
    StateCondition conditions[4];
    uint8_t count;

    // Every required condition holds in the present list; kind-1 conditions are not
    // read here (the variant selection adds the band rule).
    static bool Satisfies(const StateSet& required, const StateSet& present) {
        for (uint32_t i = 0; i < required.count && i < 4; ++i) {
            const StateCondition& c = required.conditions[i];
            bool found = false;
            for (uint32_t j = 0; j < present.count && j < 4; ++j) {
                const StateCondition& p = present.conditions[j];
                const uint8_t want = c.kind == 2 ? 0 : c.kind;
                if (p.kind == want && p.state == c.state && p.value == c.value) {
                    found = true;
                    break;
                }
            }
            if (found == (c.kind == 2)) return false;
        }
        return true;
    }
};

struct CascadeEntry {
    uint32_t layoutRow;
    uint32_t boxRow;
    uint32_t textRow;
    uint32_t variantFirst;
    uint32_t variantCount;
    uint32_t customScope;
    uint32_t scopeVariantFirst;
    uint32_t scopeVariantCount;
    uint64_t variantBands;
    uint64_t scopeVariantBands;
};

struct GeneratedEntry {
    uint32_t element;
    uint8_t kind;  // pseudo-element kind 1, 2 or 3
    CascadeEntry entry;
};

struct VariantRecord {
    StateSet set;  // its count doubles as the priority
    uint32_t layoutRow;
    uint32_t boxRow;
    uint32_t textRow;
};

struct ScopeVariantRecord {
    StateSet set;
    uint32_t customScope;
};

struct MatchedRule {
    uint64_t bands;
    uint32_t firstDeclaration;
    uint32_t declarationCount;
    uint32_t specificity;
    uint32_t sheet;       // 0xFFFFFFFF unless the style attribute's
    uint32_t layerOrder;
    uint8_t origin;       // 0 user agent, 1 author, 2 presentational hint
    uint8_t inlineStyle;
    uint16_t condition;   // 1 + index into _matchConditions, 0 = every state
};

// Compared field by field as unsigned numbers; the greater key wins.
struct CascadeKey {
    uint8_t precedence;
    uint8_t inlineStyle;
    uint32_t layer;
    uint32_t specificity;
    uint32_t declaration;
};

struct CustomValueRecord {
    uint32_t name;
    uint32_t textOffset;
    uint32_t textLength;
    uint8_t valid;
    uint8_t resetsInChildren;
};

struct CustomScopeRecord {
    uint32_t parent;  // scope number = record index + 1, 0 = none
    uint32_t firstValue;
    uint32_t valueCount;
    uint32_t resettingValues;
};

struct CustomCandidate {
    uint32_t name;
    uint8_t precedence;
    uint8_t inlineStyle;
    uint32_t layer;
    uint32_t specificity;
    uint32_t declaration;
    uint32_t source;  // 0xFFFFFFFF for a reset candidate
    uint8_t state;
    uint8_t inCycle;
    uint8_t hasValue;
    uint32_t visit;
    uint32_t lowLink;
    uint32_t below;
    uint32_t textOffset;
    uint32_t textLength;
};

struct SubstitutionRecord {
    uint16_t property;
    uint8_t valid;
    uint8_t kind;
    uint32_t textOffset;
    uint32_t textLength;
    uint32_t first;
    uint32_t count;
    uint32_t hash;
    uint32_t registration;
};

struct SharingRecord {
    uint32_t hash;
    uint32_t firstWord;
    uint32_t wordCount;
    uint32_t element;
    uint32_t overflowReports;  // reports of a state set with too many conditions
    CascadeEntry entry;
};

// A conditional has() result, kept by the matcher: the anchor row, the element and the
// conditions under which it holds. The cascade only sizes and empties the list.
struct HasWitness {
    uint32_t row;
    uint32_t element;
    StateSet set;
};

struct ContainerSize {
    uint32_t element;
    float width;
    float height;
    uint32_t extra;
};

// What a pass is computed for: viewport, container sizes sorted by element index and the
// variant mode (0 state and width variants, 1 none, 2 until the first size container).
// New substituted text a style pass keeps at most (custom values and var() results).
constexpr uint64_t kDefaultCustomTextBudget = uint64_t(16) << 20;

struct StyleEnvironment {
    uint32_t viewportWidth;
    uint32_t viewportHeight;
    float rootFontSize;
    const ContainerSize* containers;
    uint32_t containerCount;
    uint8_t variantMode;
    uint64_t customTextBudget = kDefaultCustomTextBudget;
    uint8_t mediaPreferences = 0;  // the reader's preference features, packed as the media queries read them
};

}  // namespace Oskeldar::Brevanta::Css
