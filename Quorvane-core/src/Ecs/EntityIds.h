#pragma once
// Entity identifiers: blocks of consecutive 64-bit ids from one process-wide counter
// that starts at 1, or, while a grant callback is installed, from the ranges it grants.
// 0 means "no entity". Callable from any thread.
#include <cstdint>

namespace Oskeldar::Quorvane {

// (count, out first id) -> true when first .. first + count - 1 are the caller's.
using EntityIdGrantCallback = bool (*)(uint32_t count, uint64_t* outFirst);

// Reserves count consecutive ids and returns the first; 0 when count is 0, the grant
// callback refused, or the 32-bit counter cannot hold the whole block (ids are never
// handed out twice, so an exhausted counter refuses with an error line).
uint64_t AllocateEntityId(uint32_t count);
uint64_t AllocateEntityId1();
bool TryAllocateEntityId(uint64_t* out);
bool TryAllocateEntityIds(uint32_t count, uint64_t* outFirst);
void SetEntityIdGrantCallback(EntityIdGrantCallback callback);
void ClearEntityIdGrantCallback();

namespace Ecs::Testing {
// Moves the counter (tests of exhaustion only); returns the previous value.
uint32_t ExchangeEntityIdCounter(uint32_t value);
}

}  // namespace Oskeldar::Quorvane
