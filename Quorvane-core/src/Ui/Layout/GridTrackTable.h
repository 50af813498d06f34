#pragma once
// The grid track sets of every grid container, by entity: track lists are of variable
// length and live beside the UI tables instead of in a column. The revision rises on
// every change of content, so the layout rebuilds grid records only when tracks changed.
// Main thread only.
#include <cstdint>
#include <vector>

#include "Ui/Layout/GridTracks.h"

namespace Oskeldar::Quorvane::Ui {

namespace UiGridTrackTable {

// Entity 0 is ignored. A set whose four lists are all empty erases the entry; a set equal
// to the stored one changes nothing (values compare as floats, so NaN never equals).
void Set(uint64_t entity, const UiGridTrackSet& set);
// Valid until the next write to the table; null without an entry.
const UiGridTrackSet* Find(uint64_t entity);
// 1 when an entry was erased.
uint32_t Erase(uint64_t entity);
// `ascendingIds` sorted ascending; one revision step when anything was erased.
void EraseMany(const std::vector<uint64_t>& ascendingIds);
void Clear();
uint32_t Revision();
uint64_t Count();

}  // namespace UiGridTrackTable
}  // namespace Oskeldar::Quorvane::Ui
