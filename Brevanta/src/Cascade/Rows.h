#pragma once
// Interned property rows: hashing and equality of values that reach into the style
// context's texts and lists, and the inheritance rules that decide what a child takes
// from its parent's rows.
#include <cstdint>

#include "Cascade/CascadeMemory.h"
#include "Cascade/CascadeScratch.h"

namespace Oskeldar::Brevanta::Css {

constexpr uint64_t kCascadeHashMultiplier = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kCascadeHashSeed = 0x243f6a8885a308d3ull;
constexpr uint16_t kPropertyFontSize = 169;
constexpr uint16_t kPropertyLetterSpacing = 220;
constexpr uint16_t kPropertyWordSpacing = 421;

uint32_t HashEntries(const StyleContext& context, const PropertyEntry* entries, uint32_t count);
uint64_t HashValue(const StyleContext& context, CssValue value, uint64_t running, uint64_t extra);
bool ValuesEqual(const StyleContext& context, CssValue x, CssValue y);
// Each looks into list items too.
bool HasPercentage(const StyleContext& context, CssValue value);
bool HasFontRelative(const StyleContext& context, CssValue value);      // em ex cap ch ic lh
bool HasRootFontRelative(const StyleContext& context, CssValue value);  // rem rex rcap rch ric rlh

// An inherited value that must be recomputed in the child rather than copied.
bool NeedsRecompute(const StyleContext& context, uint16_t property, CssValue value, bool parentIsRoot);
// Merges the element's own group list (sorted, kind 0 = back to initial) with the
// inherited entries of the parent's row into `out` (room for 427); returns the count.
uint32_t MergeInherited(const StyleContext& context, const ListedValue* own, uint32_t ownCount,
                        const PropertyEntry* parent, uint32_t parentCount, bool parentIsRoot, ListedValue* out);
// The parent's row may be shared when it holds only inherited entries none of which
// needs recomputing.
bool RowInheritsUnchanged(const StyleContext& context, const PropertyEntry* row, uint32_t count, bool parentIsRoot);

}  // namespace Oskeldar::Brevanta::Css

namespace Oskeldar::Brevanta::Css {

// One group's row of an element: the parent's row when the element declares nothing in
// the group and the parent's row passes unchanged, else the interned merge. `parentRow`
// is null for the root; `merge` has room for 427 entries.
Core::Result<uint32_t> ChooseGroupRow(RowStore& store, const StyleContext& context, const ListedValue* own,
                                      uint32_t ownCount, const uint32_t* parentRow, bool parentIsRoot,
                                      ListedValue* merge);

}  // namespace Oskeldar::Brevanta::Css
