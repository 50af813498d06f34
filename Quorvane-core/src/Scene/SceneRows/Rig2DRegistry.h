#pragma once
// The rigs of the loaded scene by small id (0: no rig; the entry at 0 is an empty rig),
// each loaded once per uuid from its rig text with a sprite texture id per slot. The
// scene load clears it, so ids hold within one scene. Main thread only, no locks: lookups
// must not overlap a load or a clear.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Import/Rig2D/Rig2D.h"

namespace Oskeldar::Quorvane::Rig2DRegistry {

// The id of the rig text catalogued under `uuid`; 0 (WARN or ERROR, nothing remembered)
// when it is not catalogued or does not load.
uint32_t Load(uint64_t uuid);
// Null for 0 or an id past the table.
const Rig2D* Get(uint32_t id);
// Empty for 0 or an id past the table.
const std::vector<uint32_t>& SlotTextures(uint32_t id);
// Only the empty rig 0 stays; the uuid map is emptied.
void Clear();
// Validates the rig; an empty texture list becomes one 0 per slot, another length than
// the slot count gives 0, as does an invalid rig.
uint32_t Register(Rig2D rig, std::vector<uint32_t> slotTextures = {});
const std::unordered_map<uint64_t, uint32_t>& IdsByUuid();

}  // namespace Oskeldar::Quorvane::Rig2DRegistry
