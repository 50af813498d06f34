#include "Host/TlsMemory.h"

#include "Host/Arena.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Oskeldar::Quorvane {
namespace {

struct BlockHeader {
    TlsMemoryPool* pool;
    uint64_t size;
};
static_assert(sizeof(BlockHeader) == kTlsMemHeader);

thread_local TlsMemoryPool* t_pool = nullptr;
std::atomic<uint64_t> g_libraryAllocations{0};

int ClassIndex(uint64_t size) {
    uint64_t s = size < 16 ? 16 : size;
    int idx = 0;
    uint64_t c = 16;
    while (c < s) {
        c <<= 1;
        ++idx;
    }
    return idx;
}

BlockHeader* HeaderOf(void* p) { return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(p) - kTlsMemHeader); }

const TlsMemoryCallbacks kCallbacks{TlsMemAlloc, TlsMemFreeWipe, TlsMemSize, TlsMemFree};

}  // namespace

bool TlsMemoryPool::Init(Arena* owner, uint64_t regionBytes) {
    void* r = Arena::CarveRegion(owner, regionBytes);
    if (!r) return false;
    arena = owner;
    region = static_cast<uint8_t*>(r);
    uint64_t cap = 0;
    for (uint32_t i = 0; i < owner->RegionCount(); ++i) {
        const ArenaRegion& reg = owner->Region(i);
        if (reinterpret_cast<uint8_t*>(owner) + reg.offset == region) cap = reg.capacity;
    }
    capacity = cap;
    cursor = 0;
    for (void*& f : freeLists) f = nullptr;
    live = 0;
    return true;
}

void BindTlsMemoryPool(TlsMemoryPool* pool) { t_pool = pool; }
TlsMemoryPool* BoundTlsMemoryPool() { return t_pool; }

void* TlsMemAlloc(uint64_t size) {
    TlsMemoryPool* pool = t_pool;
    if (!pool) {
        if (size > UINT64_MAX - kTlsMemHeader) return nullptr;
        auto* h = static_cast<BlockHeader*>(std::malloc(size + kTlsMemHeader));
        if (!h) return nullptr;
        h->pool = nullptr;
        h->size = size;
        return reinterpret_cast<uint8_t*>(h) + kTlsMemHeader;
    }
    if (size > kTlsMemMaxPooled) return nullptr;
    int cls = ClassIndex(size);
    uint64_t classSize = uint64_t(16) << cls;
    BlockHeader* h;
    if (void* f = pool->freeLists[cls]) {
        pool->freeLists[cls] = *static_cast<void**>(f);
        h = HeaderOf(f);
    } else {
        uint64_t block = classSize + kTlsMemHeader;
        if (pool->cursor + block > pool->capacity) return nullptr;
        if (Arena::GrowRegion(pool->arena, pool->region, 1, pool->cursor + block, pool->capacity) == 0) return nullptr;
        h = reinterpret_cast<BlockHeader*>(pool->region + pool->cursor);
        pool->cursor += block;
    }
    h->pool = pool;
    h->size = size;
    ++pool->live;
    return reinterpret_cast<uint8_t*>(h) + kTlsMemHeader;
}

void TlsMemFree(void* p) {
    if (!p) return;
    BlockHeader* h = HeaderOf(p);
    TlsMemoryPool* pool = h->pool;
    if (!pool) {
        std::free(h);
        return;
    }
    int cls = ClassIndex(h->size);
    *static_cast<void**>(p) = pool->freeLists[cls];
    pool->freeLists[cls] = p;
    --pool->live;
}

void TlsMemFreeWipe(void* p) {
    if (!p) return;
    // volatile stores so the wipe of memory about to be freed is not optimised away.
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(p);
    uint64_t n = HeaderOf(p)->size;
    for (uint64_t i = 0; i < n; ++i) bytes[i] = 0;
    TlsMemFree(p);
}

uint64_t TlsMemSize(void* p) { return p ? HeaderOf(p)->size : 0; }

const TlsMemoryCallbacks& TlsMemoryCallbackTable() { return kCallbacks; }

uint64_t TlsLibraryAllocationCount() { return g_libraryAllocations.load(std::memory_order_relaxed); }
void NoteTlsLibraryAllocation() { g_libraryAllocations.fetch_add(1, std::memory_order_relaxed); }

}  // namespace Oskeldar::Quorvane
