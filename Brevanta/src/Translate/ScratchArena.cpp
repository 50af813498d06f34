#include "Translate/ScratchArena.h"

#include <new>

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

ScratchArena::~ScratchArena() {
    for (const Outside& o : overflow_) ::operator delete(o.pointer, std::align_val_t(o.alignment));
}

void* ScratchArena::do_allocate(std::size_t bytes, std::size_t alignment) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block_) + used_;
    const std::uint64_t pad = at % alignment == 0 ? 0 : alignment - at % alignment;
    if (block_ && blockSize_ - used_ >= pad && blockSize_ - used_ - pad >= bytes) {
        void* p = block_ + used_ + pad;
        used_ += pad + bytes;
        return p;
    }
    overflow_.reserve(overflow_.size() + 1);  // grows by exactly one entry
    void* p = ::operator new(bytes, std::align_val_t(alignment));
    overflow_.push_back(Outside{p, bytes, alignment});
    overflowBytes_ += bytes;
    return p;
}

ReportSet::ReportSet(std::pmr::memory_resource* arena) : buckets_(128, 0, arena) {}

namespace {
std::size_t Hash(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t h = a * 0x9e3779b97f4a7c15ull;
    h ^= (b + 0x243f6a8885a308d3ull) * 0xc2b2ae3d27d4eb4full;
    h ^= h >> 29;
    return std::size_t(h);
}
}  // namespace

bool ReportSet::Insert(std::uint64_t a, std::uint64_t b) {
    a |= std::uint64_t(1) << 63;
    std::size_t n = buckets_.size() / 2;
    std::size_t i = Hash(a, b) & (n - 1);
    while (buckets_[2 * i] != 0) {
        if (buckets_[2 * i] == a && buckets_[2 * i + 1] == b) return false;
        i = (i + 1) & (n - 1);
    }
    buckets_[2 * i] = a;
    buckets_[2 * i + 1] = b;
    ++count_;
    if (count_ > n / 2) {
        std::pmr::vector<std::uint64_t> old(std::move(buckets_));
        buckets_ = std::pmr::vector<std::uint64_t>(old.size() * 2, 0, old.get_allocator());
        n *= 2;
        for (std::size_t k = 0; k < old.size(); k += 2) {
            if (old[k] == 0) continue;
            std::size_t j = Hash(old[k], old[k + 1]) & (n - 1);
            while (buckets_[2 * j] != 0) j = (j + 1) & (n - 1);
            buckets_[2 * j] = old[k];
            buckets_[2 * j + 1] = old[k + 1];
        }
    }
    return true;
}

TranslateScratch::Reserved TranslateScratch::Reserve(std::uint64_t request) {
    const std::uint64_t want = request > peak ? request : peak;
    if (capacity < want) {
        block.reset();
        const std::uint64_t size = want + want / 8;
        block.reset(new std::byte[size]);  // 16-byte aligned by operator new
        capacity = size;
    }
    return Reserved{block.get(), capacity};
}

TranslateScratch& TranslateScratch::ForThread() {
    thread_local TranslateScratch scratch;
    return scratch;
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
