// The contact solver's per-thread scratch slots. Slots are swapped by atomic exchange, so
// no two threads ever hold the same buffer; a thread finding its slot empty allocates.
#include <atomic>
#include <cstdint>

#include "Ecs/DoDB/DoDB.h"

namespace {

constexpr uint32_t kSlots = 32;
std::atomic<void*> g_solverScratchSlots[kSlots];
std::atomic<uint32_t> g_nextSlot{0};

uint32_t ThreadSlot() {
    thread_local uint32_t slot = g_nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return slot;
}

uint64_t SizeOf(void* buffer) { return *static_cast<const uint64_t*>(buffer); }

}  // namespace

extern "C" {

void* dodb_solver_scratch_take(void) { return g_solverScratchSlots[ThreadSlot()].exchange(nullptr, std::memory_order_acq_rel); }

void dodb_solver_scratch_put(void* buffer) {
    if (!buffer) return;
    std::atomic<void*>& slot = g_solverScratchSlots[ThreadSlot()];
    void* previous = slot.exchange(buffer, std::memory_order_acq_rel);
    if (!previous) return;
    if (SizeOf(previous) <= SizeOf(buffer)) {
        dodb_mem_free(previous, SizeOf(previous));
        return;
    }
    // keep the larger buffer: put the old one back and free whatever came out
    void* out = slot.exchange(previous, std::memory_order_acq_rel);
    if (out) dodb_mem_free(out, SizeOf(out));
}

uint64_t dodb_solver_scratch_release_all(void) {
    uint64_t freed = 0;
    for (auto& slot : g_solverScratchSlots) {
        void* buffer = slot.exchange(nullptr, std::memory_order_acq_rel);
        if (!buffer) continue;
        uint64_t size = SizeOf(buffer);
        dodb_mem_free(buffer, size);
        freed += size;
    }
    return freed;
}

}  // extern "C"
