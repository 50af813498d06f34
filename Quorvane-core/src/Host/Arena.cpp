#include "Host/Arena.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace Oskeldar::Quorvane {
namespace {

constexpr uint64_t kMaxReserve = uint64_t(1) << 47;  // 128 TiB

struct CategoryCounters {
    std::atomic<int64_t> live{0};
    std::atomic<int64_t> reserved{0};
    std::atomic<int64_t> committed{0};
};

CategoryCounters g_stats[kArenaCategoryCount];

CategoryCounters& Stats(uint8_t category) {
    return g_stats[category < kArenaCategoryCount ? category : 0];
}

constexpr std::string_view kCategoryNames[kArenaCategoryCount] = {
    "unnamed", "document", "style", "cascade", "fetch rows", "pump", "http", "tls",
    "quic", "decoders", "cache", "dns", "cookies", "hsts", "csp",
};

// Reservations are PROT_NONE and MAP_NORESERVE so that they cost address space only.
void* VmReserve(uint64_t size) {
    void* p = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
bool VmCommit(void* address, uint64_t size) {
    return ::mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
}
void VmRelease(void* address, uint64_t size) { ::munmap(address, size); }
// Drops the pages (they read back as zeros) and makes the range inaccessible again.
void VmDecommit(void* address, uint64_t size) {
    ::madvise(address, size, MADV_DONTNEED);
    ::mprotect(address, size, PROT_NONE);
}

const ArenaBackend kVirtualMemoryBackend{VmReserve, VmCommit, VmRelease, VmDecommit};

}  // namespace

uint64_t SystemPageSize() {
    static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

uint64_t RoundUpToPage(uint64_t bytes) {
    uint64_t page = SystemPageSize();
    return (bytes + page - 1) / page * page;
}

const ArenaBackend* VirtualMemoryBackend() { return &kVirtualMemoryBackend; }

std::string_view ArenaCategoryName(uint8_t category) {
    return category < kArenaCategoryCount ? kCategoryNames[category] : kCategoryNames[0];
}

ArenaStats ArenaCategoryStats(uint8_t category) {
    CategoryCounters& c = Stats(category);
    return {c.live.load(), c.reserved.load(), c.committed.load()};
}

Arena* Arena::Create(uint64_t reserve, uint64_t commitLimit, const ArenaBackend* backend,
                     ArenaCategory category) {
    if (!backend) return nullptr;
    uint64_t header = RoundUpToPage(sizeof(Arena));
    if (reserve > kMaxReserve || header > commitLimit) return nullptr;
    uint64_t total = RoundUpToPage(reserve) + header;
    void* base = backend->reserve(total);
    if (!base) return nullptr;
    if (!backend->commit(base, header)) {
        backend->release(base, total);
        return nullptr;
    }
    Arena* a = new (base) Arena();
    a->backend_ = backend;
    a->reserved_ = total;
    a->cursor_ = header;
    a->committed_ = header;
    a->commitLimit_ = commitLimit;
    a->regionCount_ = 0;
    a->category_ = category;
    std::fill(std::begin(a->regions_), std::end(a->regions_), ArenaRegion{0, 0, 0});
    CategoryCounters& s = Stats(category);
    s.live.fetch_add(1);
    s.reserved.fetch_add(static_cast<int64_t>(total));
    s.committed.fetch_add(static_cast<int64_t>(header));
    return a;
}

void* Arena::CarveRegion(Arena* a, uint64_t size) {
    if (!a || size == 0 || size > kMaxReserve || a->regionCount_ >= kArenaMaxRegions) return nullptr;
    uint64_t capacity = RoundUpToPage(size);
    if (capacity > a->reserved_ - a->cursor_) return nullptr;
    a->regions_[a->regionCount_++] = ArenaRegion{a->cursor_, capacity, 0};
    void* start = reinterpret_cast<uint8_t*>(a) + a->cursor_;
    a->cursor_ += capacity;
    return start;
}

ArenaRegion* Arena::FindRegion(void* start) {
    auto* base = reinterpret_cast<uint8_t*>(this);
    auto* p = static_cast<uint8_t*>(start);
    if (p < base) return nullptr;
    uint64_t offset = static_cast<uint64_t>(p - base);
    ArenaRegion* first = regions_;
    ArenaRegion* last = regions_ + regionCount_;
    ArenaRegion* it = std::lower_bound(first, last, offset,
                                       [](const ArenaRegion& r, uint64_t off) { return r.offset < off; });
    return (it != last && it->offset == offset) ? it : nullptr;
}

uint64_t Arena::GrowRegion(Arena* a, void* start, uint64_t e, uint64_t m, uint64_t maxCount) {
    if (!a || e == 0 || m > maxCount) return 0;
    ArenaRegion* r = a->FindRegion(start);
    if (!r) return 0;
    if (m > UINT64_MAX / e) return 0;
    uint64_t need = e * m;
    if (need <= r->committed) return std::min(maxCount, r->committed / e);
    uint64_t needPages = RoundUpToPage(need);
    if (needPages > r->capacity) return 0;
    uint64_t room = a->commitLimit_ > a->committed_ ? a->commitLimit_ - a->committed_ : 0;
    uint64_t doubled = r->committed > UINT64_MAX / 2 ? UINT64_MAX : 2 * r->committed;
    uint64_t target = std::min(r->capacity, RoundUpToPage(std::max(need, doubled)));
    if (target - r->committed > room) {
        target = needPages;
        if (target - r->committed > room) return 0;
    }
    uint64_t grow = target - r->committed;
    if (!a->backend_->commit(reinterpret_cast<uint8_t*>(a) + r->offset + r->committed, grow)) return 0;
    a->committed_ += grow;
    Stats(a->category_).committed.fetch_add(static_cast<int64_t>(grow));
    r->committed = target;
    return std::min(maxCount, target / e);
}

uint64_t Arena::TrimRegion(Arena* a, void* start, uint64_t keep, uint64_t minimumRelease) {
    if (!a) return 0;
    ArenaRegion* r = a->FindRegion(start);
    if (!r) return 0;
    uint64_t newCommitted = RoundUpToPage(std::min(r->committed, keep));
    uint64_t excess = r->committed - newCommitted;
    if (excess == 0 || excess < minimumRelease) return r->committed;
    a->backend_->decommit(reinterpret_cast<uint8_t*>(a) + r->offset + newCommitted, excess);
    a->committed_ -= excess;
    Stats(a->category_).committed.fetch_sub(static_cast<int64_t>(excess));
    r->committed = newCommitted;
    return newCommitted;
}

void Arena::Release(Arena* a) {
    if (!a) return;
    CategoryCounters& s = Stats(a->category_);
    s.live.fetch_sub(1);
    s.reserved.fetch_sub(static_cast<int64_t>(a->reserved_));
    s.committed.fetch_sub(static_cast<int64_t>(a->committed_));
    const ArenaBackend* backend = a->backend_;
    uint64_t reserved = a->reserved_;
    a->~Arena();
    backend->release(a, reserved);
}

}  // namespace Oskeldar::Quorvane
