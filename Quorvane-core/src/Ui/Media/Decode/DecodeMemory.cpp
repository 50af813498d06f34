#include "Ui/Media/Decode/DecodeMemory.h"

#include <cstdlib>
#include <new>

namespace Oskeldar::Quorvane::Ui {
namespace {
uint64_t RoundUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
}  // namespace

void RingAllocator::Reset(uint64_t capacity) {
    for (Record& r : records_) r = Record{};
    head_ = count_ = 0;
    writeOffset_ = oldestOffset_ = 0;
    capacity_ = capacity;
    peakUsed_ = peakRequest_ = 0;
}

bool RingAllocator::Allocate(uint64_t size, uint64_t alignment, uint64_t& offset, uint32_t& tag) {
    if (size == 0 || count_ == kRecords) return false;
    if (alignment == 0) alignment = 1;
    uint64_t at = 0;
    if (count_ == 0) {
        if (size > capacity_) return false;
    } else if (oldestOffset_ < writeOffset_) {
        at = RoundUp(writeOffset_, alignment);
        // Compared as at > capacity - size so that a huge size cannot wrap the sum.
        if (size > capacity_ || at > capacity_ - size) {
            if (size > oldestOffset_) return false;
            at = 0;
        }
    } else {
        at = RoundUp(writeOffset_, alignment);
        if (size > oldestOffset_ || at > oldestOffset_ - size) return false;
    }
    if (count_ == 0) oldestOffset_ = at;
    Record& r = records_[(head_ + count_) % kRecords];
    r = Record{at, at + size, 0, nextTag_, false};
    tag = nextTag_;
    nextTag_ = nextTag_ == UINT32_MAX ? 1 : nextTag_ + 1;
    ++count_;
    writeOffset_ = at + size;
    offset = at;
    const uint64_t used = writeOffset_ - oldestOffset_ + (oldestOffset_ >= writeOffset_ ? capacity_ : 0);
    if (used > peakUsed_) peakUsed_ = used;
    if (size > peakRequest_) peakRequest_ = size;
    return true;
}

uint32_t RingAllocator::PopHead(uint64_t fence) {
    uint32_t removed = 0;
    while (count_ > 0) {
        Record& r = records_[head_];
        if (!r.Released || r.Fence > fence) break;
        r = Record{};
        head_ = (head_ + 1) % kRecords;
        --count_;
        ++removed;
    }
    if (removed) {
        if (count_ == 0) {
            oldestOffset_ = writeOffset_ = 0;
            head_ = 0;
        } else {
            oldestOffset_ = records_[head_].Begin;
        }
    }
    return removed;
}

void RingAllocator::Free(uint32_t tag) {
    if (tag == 0) return;
    for (uint32_t i = 0; i < count_; ++i) {
        Record& r = records_[(head_ + i) % kRecords];
        if (r.Tag == tag) {
            r.Released = true;
            r.Fence = 0;
            break;
        }
    }
    PopHead(0);
}

bool RingAllocator::MarkReleased(uint32_t tag, uint64_t fence) {
    if (tag == 0) return false;
    for (uint32_t i = 0; i < count_; ++i) {
        Record& r = records_[(head_ + i) % kRecords];
        if (r.Tag == tag && !r.Released) {
            r.Released = true;
            r.Fence = fence;
            return true;
        }
    }
    return false;
}

uint32_t RingAllocator::ReleaseCompleted(uint64_t completedFence) { return PopHead(completedFence); }

uint8_t RingAllocator::AllocateOrOverflow(OverflowBudget& budget, uint64_t size, uint64_t alignment,
                                          uint64_t& offset, uint32_t& tag) {
    if (size > capacity_) return 1;
    if (Allocate(size, alignment, offset, tag)) return 0;
    if (budget.Used > budget.Capacity || budget.Capacity - budget.Used < size) return 3;
    budget.Used += size;
    return 2;
}

DecodeArena::~DecodeArena() { std::free(block_); }

bool DecodeArena::Allocate(uint64_t size, PixelMemory& out) {
    if (!block_) {
        block_ = static_cast<uint8_t*>(std::aligned_alloc(4096, kBlockBytes));
        if (!block_) return false;
        ring_.Reset(kBlockBytes);
    }
    uint64_t offset = 0;
    uint32_t tag = 0;
    if (!ring_.Allocate(size, 256, offset, tag)) return false;
    out = PixelMemory{block_ + offset, offset, size, tag, nullptr};
    return true;
}

void DecodeArena::Free(const PixelMemory& memory) {
    if (memory.Tag != 0) ring_.Free(memory.Tag);
}

uint64_t DecodeArena::Trim() {
    if (!block_ || ring_.Count() != 0) return 0;
    std::free(block_);
    block_ = nullptr;
    ring_.Reset(0);
    return kBlockBytes;
}

void DecodeArena::ResetRing() { ring_.Reset(block_ ? kBlockBytes : 0); }

ScratchPool::~ScratchPool() {
    for (Slot& s : slots_) std::free(s.Memory);
}

bool ScratchPool::Acquire(uint64_t size, int32_t& slot, ScratchSpan& span) {
    slot = -1;
    span = ScratchSpan{};
    uint64_t total = 0;
    for (const Slot& s : slots_) total += s.InUse;
    // A request of any size is served when nothing else is in use.
    if (size != 0 && total != 0 && total + size > kCap) return false;
    int best = -1;
    for (uint32_t i = 0; i < kSlots; ++i) {
        const Slot& s = slots_[i];
        if (s.Busy || s.Capacity < size) continue;
        if (best < 0 || s.Capacity < slots_[best].Capacity) best = int(i);
    }
    if (best < 0) {
        for (uint32_t i = 0; i < kSlots; ++i) {
            if (slots_[i].Busy) continue;
            if (best < 0 || slots_[i].Capacity > slots_[best].Capacity) best = int(i);
        }
    }
    if (best < 0) return false;
    Slot& s = slots_[best];
    if (s.Capacity < size) {
        const uint64_t bytes = RoundUp(size, 64);
        uint8_t* memory = static_cast<uint8_t*>(std::aligned_alloc(64, bytes));
        std::free(s.Memory);
        s.Memory = memory;
        s.Capacity = memory ? bytes : 0;
        if (!memory) return false;
    }
    s.Busy = true;
    s.InUse = size;
    uint64_t inUse = 0;
    for (const Slot& t : slots_) inUse += t.InUse;
    if (inUse > peakTotal_) peakTotal_ = inUse;
    slot = best;
    if (size != 0) span = ScratchSpan{s.Memory, size};
    return true;
}

void ScratchPool::Release(int32_t slot) {
    if (slot < 0 || uint32_t(slot) >= kSlots) return;
    Slot& s = slots_[slot];
    s.Busy = false;
    s.InUse = 0;
    if (s.Capacity > kKeepBytes) {
        std::free(s.Memory);
        s.Memory = nullptr;
        s.Capacity = 0;
    }
}

uint64_t ScratchPool::Trim() {
    uint64_t freed = 0;
    for (Slot& s : slots_) {
        if (s.Busy) continue;
        freed += s.Capacity;
        std::free(s.Memory);
        s.Memory = nullptr;
        s.Capacity = 0;
    }
    return freed;
}

void ScratchPool::ReleaseAll() {
    for (Slot& s : slots_) {
        s.Busy = false;
        s.InUse = 0;
    }
    peakTotal_ = 0;
}

}  // namespace Oskeldar::Quorvane::Ui
