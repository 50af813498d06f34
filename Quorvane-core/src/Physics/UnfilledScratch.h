#pragma once
// Scratch the queries and sorts write before anything reads it: resized without a fill, so
// a reservation of millions of records touches only the pages a step later reaches, not
// every page of the ceiling.
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace Oskeldar::Quorvane {

template <typename T>
struct UnfilledAllocator : std::allocator<T> {
    UnfilledAllocator() = default;
    template <typename U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    // An element added by resize is left as it is; any other construction is the usual one.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <typename T>
using UnfilledVector = std::vector<T, UnfilledAllocator<T>>;

// Holds n unfilled records, the old contents dropped rather than copied.
template <typename T>
void ResizeUnfilled(UnfilledVector<T>& v, size_t n) {
    UnfilledVector<T>().swap(v);
    v.resize(n);
}

}  // namespace Oskeldar::Quorvane
