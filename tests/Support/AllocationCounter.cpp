// Counts every call of the global operator new and the bytes it was asked for, so tests can prove a path allocates
// nothing in steady state. A test program that wants it lists this file among its sources.
#include "Support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// These atomics are constant-initialized, so allocations made by static initializers before main
// are counted too. Relaxed order keeps each counter exact by itself but orders nothing between
// them: another thread may see a call counted before its bytes.
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_bytes{0};
std::atomic<uint64_t> g_largest{0};
std::atomic<void (*)(void*)> g_freeObserver{nullptr};

// Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends as soon as
// the stored value is at least `size`: if 64 is stored and requests of 100 and 200 race, a 100
// that loses to the 200 sees 200 and stops.
void NoteSize(std::size_t size) {
    uint64_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

// The observer runs before the free, while the block is still allocated, and on the thread that
// deletes. An exception leaving it would end the program, as this function is noexcept.
void ReleaseCounted(void* p) noexcept {
    if (auto* observe = g_freeObserver.load(std::memory_order_relaxed); observe && p) observe(p);
    std::free(p);
}
}

namespace QvTest {
// This count and the byte total have no reset, so a caller measures a stretch of code by the
// difference of two readings.
uint64_t AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }
uint64_t AllocatedBytes() { return g_bytes.load(std::memory_order_relaxed); }
uint64_t LargestAllocation() { return g_largest.load(std::memory_order_relaxed); }
void ResetLargestAllocation() { g_largest.store(0, std::memory_order_relaxed); }
void SetFreeObserver(void (*observer)(void*)) { g_freeObserver.store(observer, std::memory_order_relaxed); }
}  // namespace QvTest

void* operator new(std::size_t size) {
    // Counted before malloc is tried, so a request that fails is in the numbers as well.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
    NoteSize(size);
    // malloc(0) may return null, which would read here as out of memory; asking for one byte
    // avoids that, while the byte count still grows by 0.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
    NoteSize(size);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Every form is replaced, so no block is ever freed by a different allocator than the one
// that made it (AddressSanitizer checks that).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
    NoteSize(size);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
    NoteSize(size);
    return std::malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t a) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
    NoteSize(size);
    std::size_t al = static_cast<std::size_t>(a);
    // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 *
    // 64 = 128, and 0 bytes become one full 64. The counters keep the requested 100 or 0.
    if (void* p = std::aligned_alloc(al, (size + al - 1) / al * al != 0 ? (size + al - 1) / al * al : al)) return p;
    throw std::bad_alloc();
}
// Forwards without counting, since the called form counts the request once.
void* operator new[](std::size_t size, std::align_val_t a) { return operator new(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return operator new(size, a);
    } catch (const std::bad_alloc&) {
        // The throwing form reports failure by bad_alloc, which must become null here because this
        // form is noexcept.
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t& n) noexcept {
    return operator new(size, a, n);
}
// Size and alignment go unused in all these forms: free takes blocks of both malloc and
// aligned_alloc by pointer alone.
void operator delete(void* p, std::align_val_t) noexcept { ReleaseCounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ReleaseCounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ReleaseCounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ReleaseCounted(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { ReleaseCounted(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { ReleaseCounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ReleaseCounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ReleaseCounted(p); }
void operator delete(void* p) noexcept { ReleaseCounted(p); }
void operator delete[](void* p) noexcept { ReleaseCounted(p); }
void operator delete(void* p, std::size_t) noexcept { ReleaseCounted(p); }
void operator delete[](void* p, std::size_t) noexcept { ReleaseCounted(p); }
