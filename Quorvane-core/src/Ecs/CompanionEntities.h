#pragma once
// Entities other systems create on behalf of an owner entity: one single companion per
// owner, and four numbered slots per owner (0 = empty). The scene reset empties both maps
// without destroying any entity. Process-wide, main thread only; construction on first
// use is thread-safe.
#include <array>
#include <cstdint>
#include <unordered_map>

namespace Oskeldar::Quorvane::Ecs::CompanionEntity {

using SingleMap = std::unordered_map<uint64_t, uint64_t>;                 // owner -> companion
using SlotsMap = std::unordered_map<uint64_t, std::array<uint64_t, 4>>;  // owner -> four companions

SingleMap& Map();
SlotsMap& SlotMap();
void Clear();
void ClearSlots();

}  // namespace Oskeldar::Quorvane::Ecs::CompanionEntity
