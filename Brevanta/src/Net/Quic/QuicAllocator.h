#pragma once
// All of ngtcp2's memory for one connection: power-of-two size classes from 16 bytes to
// 16 MiB (21 classes), each block after a 16-byte header {class size, class index},
// one free list per class, carved from a region of the connection's arena that commits
// on demand. Nothing touches the process heap; the arena is released whole.
#include <cstddef>
#include <cstdint>

namespace Oskeldar::Quorvane {
class Arena;
}

struct ngtcp2_mem;

namespace Oskeldar::Brevanta::Net {

constexpr uint32_t kQuicSizeClasses = 21;
constexpr uint64_t kQuicSmallestBlock = 16;
constexpr uint64_t kQuicLargestBlock = uint64_t(16) << 20;

class QuicSizeClassAllocator {
public:
    // Carves a region of regionBytes from the arena; false when it cannot.
    bool Init(Quorvane::Arena* arena, uint64_t regionBytes);

    void* Malloc(size_t size);
    void Free(void* p);
    void* Calloc(size_t count, size_t size);
    void* Realloc(void* p, size_t size);

    // The memory functions for ngtcp2, with this allocator as their user data.
    void FillMem(ngtcp2_mem* mem);

    uint64_t BlocksInUse() const { return inUse_; }
    uint64_t BytesCarved() const { return used_; }

private:
    struct Header {
        uint64_t classSize;
        uint64_t classIndex;
    };
    Quorvane::Arena* arena_ = nullptr;
    uint8_t* region_ = nullptr;
    uint64_t capacity_ = 0;
    uint64_t committed_ = 0;
    uint64_t used_ = 0;
    uint64_t inUse_ = 0;
    void* free_[kQuicSizeClasses] = {};
};

}  // namespace Oskeldar::Brevanta::Net
