#pragma once
// Memory of the TLS library. The network code binds a per-thread pool (one arena region
// with a bump cursor and 17 power-of-two free lists, 16 B to 1 MiB); without a pool the
// callbacks fall back to the heap. Every block carries a 16-byte header {owning pool or
// null, requested size}. A pool takes no lock: blocks are allocated and freed on the
// thread that owns it.
#include <cstdint>

namespace Oskeldar::Quorvane {

class Arena;

constexpr int kTlsMemClassCount = 17;           // 16 B .. 1 MiB
constexpr uint64_t kTlsMemMaxPooled = 1u << 20;  // larger requests fail with a pool bound
constexpr uint64_t kTlsMemHeader = 16;

struct TlsMemoryPool {
    Arena* arena = nullptr;
    uint8_t* region = nullptr;  // carved from arena
    uint64_t capacity = 0;      // bytes of the region
    uint64_t cursor = 0;        // bytes carved so far
    void* freeLists[kTlsMemClassCount] = {};
    uint64_t live = 0;          // blocks handed out and not yet freed

    // Carves a region of `capacity` bytes from the arena; false when it cannot.
    bool Init(Arena* owner, uint64_t regionBytes);
};

// Binds the pool that the callbacks serve on the calling thread (null: heap).
void BindTlsMemoryPool(TlsMemoryPool* pool);
TlsMemoryPool* BoundTlsMemoryPool();

void* TlsMemAlloc(uint64_t size);
void TlsMemFree(void* p);
void TlsMemFreeWipe(void* p);
uint64_t TlsMemSize(void* p);

// The table handed to the TLS library: allocate, free with wiping, size, free.
struct TlsMemoryCallbacks {
    void* (*alloc)(uint64_t);
    void (*freeWipe)(void*);
    uint64_t (*size)(void*);
    void (*free)(void*);
};
const TlsMemoryCallbacks& TlsMemoryCallbackTable();

// Counts calls that reached the callbacks from the TLS library's own allocator (through
// the hooks that executables linking it export). Zero means the library uses its own.
uint64_t TlsLibraryAllocationCount();
void NoteTlsLibraryAllocation();

}  // namespace Oskeldar::Quorvane
