#pragma once
// Arenas: one reserved block of address space per component (the document store, style
// tables, fetch rows, the socket pump, HTTP, TLS, QUIC, decoders, cache, DNS, cookies,
// HSTS, CSP), carved into at most 64 page-rounded regions that commit on demand and
// released whole. Nothing is freed individually, so region addresses never move.
// The header lives inside the block: creating an arena is one reserve and one commit.
#include <cstdint>
#include <string_view>

namespace Oskeldar::Quorvane {

// Memory categories of the memory report; callers pass 0 to 14.
enum ArenaCategory : uint8_t {
    ArenaUnnamed = 0, ArenaDocument, ArenaStyle, ArenaCascade, ArenaFetchRows, ArenaPump,
    ArenaHttp, ArenaTls, ArenaQuic, ArenaDecoders, ArenaCache, ArenaDns, ArenaCookies,
    ArenaHsts, ArenaCsp,
};
constexpr int kArenaCategoryCount = 15;

struct ArenaBackend {
    void* (*reserve)(uint64_t size);              // address space only, or null
    bool (*commit)(void* address, uint64_t size); // read-write, zero-filled
    void (*release)(void* address, uint64_t size);
    void (*decommit)(void* address, uint64_t size);
};

struct ArenaRegion {
    uint64_t offset;     // from the block start
    uint64_t capacity;   // bytes, a multiple of the page size
    uint64_t committed;  // bytes, a multiple of the page size, at most capacity
};

struct ArenaStats {
    int64_t liveArenas;
    int64_t reservedBytes;
    int64_t committedBytes;
};

constexpr int kArenaMaxRegions = 64;

class Arena {
public:
    // reserve: bytes of regions, at most 2^47; commitLimit: most bytes committed in the
    // block, header included (UINT64_MAX for none). Null on failure.
    static Arena* Create(uint64_t reserve, uint64_t commitLimit, const ArenaBackend* backend,
                         ArenaCategory category);
    // A region of at least `size` bytes, uncommitted; GrowRegion before touching it.
    static void* CarveRegion(Arena* arena, uint64_t size);
    // Commits room for at least `minimum` elements (doubling the committed part) and
    // returns how many elements now fit, at most `maximum`; 0 on failure.
    static uint64_t GrowRegion(Arena* arena, void* regionStart, uint64_t elementSize,
                               uint64_t minimum, uint64_t maximum);
    // Decommits whole pages beyond `keep`; returns the region's committed bytes after.
    static uint64_t TrimRegion(Arena* arena, void* regionStart, uint64_t keep, uint64_t minimumRelease);
    static void Release(Arena* arena);

    uint64_t Reserved() const { return reserved_; }
    uint64_t Committed() const { return committed_; }
    uint64_t Cursor() const { return cursor_; }
    uint64_t CommitLimit() const { return commitLimit_; }
    uint32_t RegionCount() const { return regionCount_; }
    ArenaCategory Category() const { return category_; }
    const ArenaRegion& Region(uint32_t i) const { return regions_[i]; }

private:
    Arena() = default;
    ArenaRegion* FindRegion(void* start);

    const ArenaBackend* backend_;
    uint64_t reserved_;
    uint64_t cursor_;
    uint64_t committed_;
    uint64_t commitLimit_;
    uint32_t regionCount_;
    ArenaCategory category_;
    ArenaRegion regions_[kArenaMaxRegions];
};

// Deleter for owners: std::unique_ptr<Arena, ArenaDeleter>.
struct ArenaDeleter {
    void operator()(Arena* a) const { if (a) Arena::Release(a); }
};

std::string_view ArenaCategoryName(uint8_t category);
ArenaStats ArenaCategoryStats(uint8_t category);
uint64_t RoundUpToPage(uint64_t bytes);
uint64_t SystemPageSize();
const ArenaBackend* VirtualMemoryBackend();

}  // namespace Oskeldar::Quorvane
