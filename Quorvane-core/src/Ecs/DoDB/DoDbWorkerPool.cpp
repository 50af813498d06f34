#include "Ecs/DoDB/DoDbWorkerPool.h"

#include <atomic>

namespace {
// Published together under one acquire/release pair: readers see a matching triple.
struct Hooks {
    dodb_pool_dispatch_fn dispatch;
    dodb_pool_wait_fn wait;
    void* user;
};
Hooks g_slots[2];
std::atomic<uint32_t> g_current{0};
}  // namespace

extern "C" {

int64_t dodb_set_worker_pool(dodb_pool_dispatch_fn dispatch, dodb_pool_wait_fn wait, void* user) {
    if ((dispatch == nullptr) != (wait == nullptr)) return -9;
    uint32_t next = g_current.load(std::memory_order_relaxed) ^ 1u;
    g_slots[next] = Hooks{dispatch, wait, dispatch ? user : nullptr};
    g_current.store(next, std::memory_order_release);
    return 0;
}

int64_t dodb_get_worker_pool(dodb_pool_dispatch_fn* outDispatch, dodb_pool_wait_fn* outWait, void** outUser) {
    const Hooks& h = g_slots[g_current.load(std::memory_order_acquire)];
    if (outDispatch) *outDispatch = h.dispatch;
    if (outWait) *outWait = h.wait;
    if (outUser) *outUser = h.user;
    return 0;
}

void dodb_pool_run_chunks(dodb_chunk_fn function, void* arguments, uint64_t stride, uint64_t count, void* second) {
    if (!function) return;
    dodb_pool_dispatch_fn dispatch = nullptr;
    dodb_pool_wait_fn wait = nullptr;
    void* user = nullptr;
    dodb_get_worker_pool(&dispatch, &wait, &user);
    auto* base = static_cast<unsigned char*>(arguments);
    if (!dispatch || !wait || count < 2) {
        for (uint64_t i = 0; i < count; ++i) function(base ? base + i * stride : nullptr, second);
        return;
    }
    for (uint64_t i = 0; i < count; ++i) dispatch(user, function, base ? base + i * stride : nullptr, second);
    wait(user);
}

}  // extern "C"
