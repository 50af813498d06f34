#pragma once
// Memory that image decodes write into. RingAllocator: at most 64 tagged allocations in one
// linear range, given back only in allocation order (the decode arena here, the UI upload
// ring of the GPU code with fences). DecodeArena: one 64 MiB block over a ring, for decoded
// pixels when no GPU staging memory is offered. ScratchPool: eight reusable 64-byte aligned
// buffers for per-decode scratch, capped at 64 MiB handed out at once.
//
// No locks: each instance is used from one thread (the UI image system's main thread).
#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

class RingAllocator {
public:
    static constexpr uint32_t kRecords = 64;
    struct Record {
        uint64_t Begin = 0, End = 0, Fence = 0;
        uint32_t Tag = 0;
        bool Released = false;
    };

    // Empties the ring and its peaks and sets the capacity; tags keep counting.
    void Reset(uint64_t capacity);
    bool Allocate(uint64_t size, uint64_t alignment, uint64_t& offset, uint32_t& tag);
    // Released at once (fence 0); frees what became free at the head.
    void Free(uint32_t tag);
    // Reusable once the fence value has completed; false when no unreleased record has the tag.
    bool MarkReleased(uint32_t tag, uint64_t fence);
    uint32_t ReleaseCompleted(uint64_t completedFence);
    // 0 placed; 1 larger than the ring; 2 ring full, the budget took it; 3 refused.
    uint8_t AllocateOrOverflow(struct OverflowBudget& budget, uint64_t size, uint64_t alignment, uint64_t& offset,
                               uint32_t& tag);

    uint32_t Head() const { return head_; }
    uint32_t Count() const { return count_; }
    uint64_t WriteOffset() const { return writeOffset_; }
    uint64_t OldestOffset() const { return oldestOffset_; }
    uint64_t Capacity() const { return capacity_; }
    uint64_t PeakUsed() const { return peakUsed_; }
    uint64_t PeakRequest() const { return peakRequest_; }
    uint32_t NextTag() const { return nextTag_; }
    // Live record i (0 = oldest), i < Count.
    const Record& Live(uint32_t i) const { return records_[(head_ + i) % kRecords]; }
    // Test seam for the tag wrap.
    void SetNextTagForTesting(uint32_t tag) { nextTag_ = tag == 0 ? 1 : tag; }

private:
    // Pops released head records whose fence is at most `fence`; counts them.
    uint32_t PopHead(uint64_t fence);

    Record records_[kRecords];
    uint32_t head_ = 0, count_ = 0;
    uint64_t writeOffset_ = 0, oldestOffset_ = 0, capacity_ = 0;
    uint64_t peakUsed_ = 0, peakRequest_ = 0;
    uint32_t nextTag_ = 1;
};

// Bytes that may go outside a full ring.
struct OverflowBudget {
    uint64_t Capacity = 0, Used = 0;
    void Init(uint64_t capacity) { Capacity = capacity; Used = 0; }
    uint64_t Release(uint64_t bytes) {
        Used -= bytes < Used ? bytes : Used;
        return Used;
    }
};

// Decoded output of one image. Buffer is the GPU staging object, null for arena memory.
struct PixelMemory {
    uint8_t* Pointer = nullptr;
    uint64_t Offset = 0, Size = 0;
    uint32_t Tag = 0;
    void* Buffer = nullptr;
};

class DecodeArena {
public:
    static constexpr uint64_t kBlockBytes = 67108864;  // 64 MiB
    DecodeArena() = default;
    ~DecodeArena();
    DecodeArena(const DecodeArena&) = delete;
    DecodeArena& operator=(const DecodeArena&) = delete;

    bool Allocate(uint64_t size, PixelMemory& out);  // 256-byte aligned
    void Free(const PixelMemory& memory);
    uint64_t Trim();  // the block's bytes when no allocation lives, else 0
    void ResetRing();
    const RingAllocator& Ring() const { return ring_; }
    const uint8_t* Block() const { return block_; }

private:
    uint8_t* block_ = nullptr;
    RingAllocator ring_;
};

struct ScratchSpan {
    uint8_t* Data = nullptr;
    uint64_t Size = 0;
};

class ScratchPool {
public:
    static constexpr uint32_t kSlots = 8;
    static constexpr uint64_t kCap = 67108864;          // bytes handed out at once
    static constexpr uint64_t kKeepBytes = 4194304;     // larger buffers are freed on release
    struct Slot {
        uint8_t* Memory = nullptr;
        uint64_t Capacity = 0, InUse = 0;
        bool Busy = false;
    };
    ScratchPool() = default;
    ~ScratchPool();
    ScratchPool(const ScratchPool&) = delete;
    ScratchPool& operator=(const ScratchPool&) = delete;

    bool Acquire(uint64_t size, int32_t& slot, ScratchSpan& span);
    void Release(int32_t slot);
    uint64_t Trim();
    void ReleaseAll();
    const Slot& At(uint32_t i) const { return slots_[i]; }
    uint64_t PeakTotal() const { return peakTotal_; }
    uint64_t PeakRequest = 0;  // largest request, kept by the caller

private:
    Slot slots_[kSlots];
    uint64_t peakTotal_ = 0;
};

}  // namespace Oskeldar::Quorvane::Ui
