#include "Net/Cache/ContentDecoders.h"

namespace Oskeldar::Brevanta::Fetch {
namespace {

struct BlockHeader {
    uint64_t size;      // payload bytes, a multiple of 64
    uint64_t previous;  // offset of the block before, kNone for the first
    uint64_t free;
};

BlockHeader* At(uint8_t* base, uint64_t offset) { return reinterpret_cast<BlockHeader*>(base + offset); }

}  // namespace

void* DecoderHeap::Allocate(uint64_t size) {
    if (!arena || !base || size > capacity) return nullptr;
    const uint64_t need = size <= kHeader ? kHeader : (size + 63) & ~uint64_t(63);
    for (uint64_t off = 0; off < top;) {
        BlockHeader* h = At(base, off);
        if (h->free && h->size >= need) {
            const uint64_t left = h->size - need;
            // A smaller leftover stays inside the block: a split would leave a useless sliver.
            if (left >= 2 * kHeader) {
                const uint64_t split = off + kHeader + need;
                BlockHeader* n = At(base, split);
                n->size = left - kHeader;
                n->previous = off;
                n->free = 1;
                const uint64_t after = split + kHeader + n->size;
                if (after < top)
                    At(base, after)->previous = split;
                else
                    last = split;
                h->size = need;
            }
            h->free = 0;
            ++allocations;
            return base + off + kHeader;
        }
        off += kHeader + h->size;
    }
    const uint64_t newTop = top + kHeader + need;
    if (newTop > capacity || Arena::GrowRegion(arena, base, 1, newTop, capacity) == 0) return nullptr;
    BlockHeader* h = At(base, top);
    h->size = need;
    h->previous = last;
    h->free = 0;
    last = top;
    top = newTop;
    ++allocations;
    return base + last + kHeader;
}

void DecoderHeap::Free(void* payload) {
    if (!payload) return;
    uint64_t off = uint64_t(static_cast<uint8_t*>(payload) - base) - kHeader;
    BlockHeader* h = At(base, off);
    h->free = 1;
    const uint64_t next = off + kHeader + h->size;
    if (next < top && At(base, next)->free) {
        h->size += kHeader + At(base, next)->size;
        const uint64_t after = off + kHeader + h->size;
        if (after < top)
            At(base, after)->previous = off;
        else
            last = off;
    }
    if (h->previous != kNone && At(base, h->previous)->free) {
        const uint64_t p = h->previous;
        BlockHeader* ph = At(base, p);
        ph->size += kHeader + h->size;
        const uint64_t after = p + kHeader + ph->size;
        if (after < top)
            At(base, after)->previous = p;
        else
            last = p;
        off = p;
        h = ph;
    }
    if (off == last) {
        top = off;
        last = h->previous;
    }
}

void* DecoderHeap::AllocateCallback(void* heap, size_t size) { return static_cast<DecoderHeap*>(heap)->Allocate(size); }

void* DecoderHeap::AllocateItemsCallback(void* heap, unsigned items, unsigned size) {
    return static_cast<DecoderHeap*>(heap)->Allocate(uint64_t(items) * uint64_t(size));
}

void DecoderHeap::FreeCallback(void* heap, void* payload) { static_cast<DecoderHeap*>(heap)->Free(payload); }

}  // namespace Oskeldar::Brevanta::Fetch
