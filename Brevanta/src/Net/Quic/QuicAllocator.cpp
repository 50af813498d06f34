#include "Net/Quic/QuicAllocator.h"

#include <cstring>

#include "Host/Arena.h"
#include "Net/Quic/Ngtcp2Adapter.h"

namespace Oskeldar::Brevanta::Net {

using Quorvane::Arena;

namespace {

int ClassOf(size_t size) {
    if (size == 0 || size > kQuicLargestBlock) return -1;
    int k = 0;
    while ((kQuicSmallestBlock << k) < size) ++k;
    return k;
}

}  // namespace

bool QuicSizeClassAllocator::Init(Arena* arena, uint64_t regionBytes) {
    *this = QuicSizeClassAllocator{};
    if (!arena || regionBytes == 0) return false;
    void* r = Arena::CarveRegion(arena, regionBytes);
    if (!r) return false;
    arena_ = arena;
    region_ = static_cast<uint8_t*>(r);
    capacity_ = Quorvane::RoundUpToPage(regionBytes);
    return true;
}

void* QuicSizeClassAllocator::Malloc(size_t size) {
    const int k = ClassOf(size);
    if (k < 0 || !region_) return nullptr;
    const uint64_t classSize = kQuicSmallestBlock << k;
    if (void* p = free_[k]) {
        std::memcpy(&free_[k], p, sizeof(void*));
        ++inUse_;
        return p;
    }
    const uint64_t need = sizeof(Header) + classSize;
    if (need > capacity_ - used_) return nullptr;
    if (used_ + need > committed_) {
        const uint64_t fit = Arena::GrowRegion(arena_, region_, 1, used_ + need, capacity_);
        if (fit < used_ + need) return nullptr;
        committed_ = fit;
    }
    auto* h = reinterpret_cast<Header*>(region_ + used_);
    h->classSize = classSize;
    h->classIndex = uint64_t(k);
    used_ += need;
    ++inUse_;
    return h + 1;
}

void QuicSizeClassAllocator::Free(void* p) {
    if (!p) return;
    const auto* h = static_cast<const Header*>(p) - 1;
    const uint64_t k = h->classIndex;
    std::memcpy(p, &free_[k], sizeof(void*));
    free_[k] = p;
    --inUse_;
}

void* QuicSizeClassAllocator::Calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* p = Malloc(count * size);
    if (p) std::memset(p, 0, count * size);
    return p;
}

void* QuicSizeClassAllocator::Realloc(void* p, size_t size) {
    if (!p) return Malloc(size);
    if (size == 0) {
        Free(p);
        return nullptr;
    }
    const auto* h = static_cast<const Header*>(p) - 1;
    if (size <= h->classSize) return p;
    void* q = Malloc(size);
    if (!q) return nullptr;
    std::memcpy(q, p, h->classSize);
    Free(p);
    return q;
}

void QuicSizeClassAllocator::FillMem(ngtcp2_mem* mem) {
    mem->user_data = this;
    mem->malloc = [](size_t size, void* self) { return static_cast<QuicSizeClassAllocator*>(self)->Malloc(size); };
    mem->free = [](void* p, void* self) { static_cast<QuicSizeClassAllocator*>(self)->Free(p); };
    mem->calloc = [](size_t n, size_t size, void* self) {
        return static_cast<QuicSizeClassAllocator*>(self)->Calloc(n, size);
    };
    mem->realloc = [](void* p, size_t size, void* self) {
        return static_cast<QuicSizeClassAllocator*>(self)->Realloc(p, size);
    };
}

}  // namespace Oskeldar::Brevanta::Net
