#pragma once
// Custom-property scopes as the variant pass sees them: equality of two scopes, the
// names that differ between two value lists, and the scope an entry uses in a state.
#include <cstdint>

#include "Cascade/CascadeMemory.h"

namespace Oskeldar::Brevanta::Css {

// Equal when the same number, or both records have the same parent and pairwise equal
// values (name, valid flag, text bytes).
bool ScopesEqual(const StyleContext& context, const CascadeOutput& output, uint32_t a, uint32_t b);
// Through the output's comparison memo when it is enabled; valid for one pass.
bool ScopesEqualMemo(const StyleContext& context, CascadeOutput& output, uint32_t a, uint32_t b);
// Forgets memo answers about scopes above `count` (their numbers are about to be reused).
void ForgetScopesAbove(CascadeOutput& output, uint32_t count);

struct CustomValueSpan {
    const CustomValueRecord* items;
    uint32_t count;
};
// A scope's own values (name order); empty for scope 0.
CustomValueSpan OwnValues(const CascadeOutput& output, uint32_t scope);
// Merges the two name-ordered lists and appends each name that is in one only, or in
// both with another valid flag or text; false when the table is full.
bool AppendDifferingNames(const StyleContext& context, CustomValueSpan a, CustomValueSpan b,
                          ArenaTable<uint32_t>& diffs);

// The diff of a variant scope: {base, n, n names} in `_scopeDiffs`, named by the position
// of its count word; 0 when the applicable parent scope is a variant scope without one.
Core::Result<uint32_t> ScopeDiff(const StyleContext& context, CascadeOutput& output, uint32_t variantScope,
                                 uint32_t applicableScope, uint32_t baseScope, uint32_t parentScope,
                                 uint32_t parentDiff);
// The diff noted for a scope, 0 when none.
uint32_t DiffOfScope(const CascadeOutput& output, uint32_t scope);

// The entry's custom scope under the state list at the band: its scope variant of the
// most conditions that holds, else its base scope; 0 for no entry.
uint32_t ScopeForState(const CascadeOutput& output, const CascadeEntry* entry, const StateSet& list, uint32_t band);

}  // namespace Oskeldar::Brevanta::Css
