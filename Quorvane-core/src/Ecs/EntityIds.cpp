#include "Ecs/EntityIds.h"

#include <atomic>
#include <string>

#include "Host/Log.h"

namespace Oskeldar::Quorvane {

namespace {

std::atomic<uint32_t> g_counter{1};
std::atomic<EntityIdGrantCallback> g_grant{nullptr};
std::atomic<uint32_t> g_exhaustedLogged{0};

}  // namespace

uint64_t AllocateEntityId(uint32_t count) {
    if (count == 0) return 0;
    if (EntityIdGrantCallback grant = g_grant.load(std::memory_order_acquire)) {
        uint64_t first = 0;
        if (grant(count, &first)) return first;
        LogError("AllocateEntityId: the granted reserve refused " + std::to_string(count) +
                 " id(s); this create FAILS. A v4 session mints only from granted ranges -- see the `eid` object in "
                 "/sync/status for the reserve's grant/spend counters.");
        return 0;
    }
    // A plain fetch-and-add would wrap past 0xFFFFFFFF into 0 and then into ids in use;
    // the block is taken only while it fits below 2^32, so ids stay unique.
    uint32_t current = g_counter.load(std::memory_order_relaxed);
    for (;;) {
        if (current == 0 || uint64_t(current) + count > (uint64_t(1) << 32)) {
            if (g_exhaustedLogged.exchange(1) == 0)
                LogError("AllocateEntityId: the 32-bit id counter cannot hold " + std::to_string(count) +
                         " more id(s); this create FAILS -- ids are never reused within a process.");
            return 0;
        }
        const uint32_t next = uint32_t(uint64_t(current) + count);  // 0 once the last id is taken
        if (g_counter.compare_exchange_weak(current, next, std::memory_order_relaxed)) return current;
    }
}

uint64_t AllocateEntityId1() { return AllocateEntityId(1); }

bool TryAllocateEntityId(uint64_t* out) {
    const uint64_t id = AllocateEntityId(1);
    if (out) *out = id;
    return id != 0;
}

bool TryAllocateEntityIds(uint32_t count, uint64_t* outFirst) {
    const uint64_t id = AllocateEntityId(count);
    if (outFirst) *outFirst = id;
    return id != 0;
}

void SetEntityIdGrantCallback(EntityIdGrantCallback callback) { g_grant.store(callback, std::memory_order_release); }
void ClearEntityIdGrantCallback() { g_grant.store(nullptr, std::memory_order_release); }

namespace Ecs::Testing {
uint32_t ExchangeEntityIdCounter(uint32_t value) {
    g_exhaustedLogged.store(0);
    return g_counter.exchange(value);
}
}  // namespace Ecs::Testing

}  // namespace Oskeldar::Quorvane
