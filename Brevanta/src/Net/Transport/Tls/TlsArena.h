#pragma once
// Binding of the TLS library's memory to an arena on the calling thread. While a pool is
// bound, every allocation the library makes on this thread comes from it (a request
// above 1 MiB then fails); without one the library uses the heap.
#include "Host/TlsMemory.h"

namespace Oskeldar::Brevanta::Net {

struct TlsArena {
    // Returns the previous binding. The first Bind on a thread first lets the library
    // set up its per-thread random and error state on the heap, so that no arena that is
    // later reset or released ever holds it.
    static Quorvane::TlsMemoryPool* Bind(Quorvane::TlsMemoryPool* pool);
    static void Restore(Quorvane::TlsMemoryPool* previous);
};

// Binds for a scope; on leaving, clears the library's error queue (whose strings may
// live in the bound pool) and restores the previous binding.
class TlsArenaScope {
public:
    explicit TlsArenaScope(Quorvane::TlsMemoryPool* pool) : previous_(TlsArena::Bind(pool)) {}
    ~TlsArenaScope();
    TlsArenaScope(const TlsArenaScope&) = delete;
    TlsArenaScope& operator=(const TlsArenaScope&) = delete;

private:
    Quorvane::TlsMemoryPool* previous_;
};

}  // namespace Oskeldar::Brevanta::Net
