#pragma once
// The bump arena of one translation over the thread's scratch block, the report-once
// sets on it, and the thread's scratch record. Every container of a translation lives
// here: about 1 KiB per kept node plus 16 KiB, grown to the largest earlier need with
// 12.5% headroom, so repeated translations on a thread reuse one block. One thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

#include "Translate/Nested.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

class ScratchArena final : public std::pmr::memory_resource {
public:
    ScratchArena(std::byte* block, std::uint64_t blockSize) noexcept : block_(block), blockSize_(blockSize) {}
    ~ScratchArena() override;
    ScratchArena(const ScratchArena&) = delete;
    ScratchArena& operator=(const ScratchArena&) = delete;

    std::uint64_t Used() const noexcept { return used_; }
    std::uint64_t OverflowBytes() const noexcept { return overflowBytes_; }
    std::size_t OverflowCount() const noexcept { return overflow_.size(); }
    const std::byte* Block() const noexcept { return block_; }

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void*, std::size_t, std::size_t) noexcept override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    struct Outside {
        void* pointer;
        std::size_t size;
        std::size_t alignment;
    };
    std::byte* block_;
    std::uint64_t blockSize_;
    std::uint64_t used_ = 0;
    std::uint64_t overflowBytes_ = 0;
    std::vector<Outside> overflow_;
};

// Open-addressing set of two-word keys: 64 buckets at the start, linear probing, doubled
// when the keys exceed half the buckets. The first word's top bit marks a used bucket,
// so a key must carry no data there.
class ReportSet {
public:
    explicit ReportSet(std::pmr::memory_resource* arena);
    // True when the key was new.
    bool Insert(std::uint64_t a, std::uint64_t b);
    std::size_t Buckets() const noexcept { return buckets_.size() / 2; }
    std::size_t Count() const noexcept { return count_; }

private:
    std::pmr::vector<std::uint64_t> buckets_;  // pairs
    std::size_t count_ = 0;
};


// One per thread, created on the thread's first translation.
struct TranslateScratch {
    std::unique_ptr<std::byte[]> block;
    std::uint64_t capacity = 0;
    std::uint64_t peak = 0;
    std::unique_ptr<NestedCache> nested;

    struct Reserved {
        std::byte* block;
        std::uint64_t capacity;
    };
    // want = max(request, peak); a block that must grow becomes want + want / 8.
    Reserved Reserve(std::uint64_t request);

    static TranslateScratch& ForThread();
};

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
