#pragma once
// The on-disk form of the HTTP cache: the "index" file (one 432-byte record per entry
// after a 44-byte header, little-endian), per entry a head file "e<hex>.h" and a body
// file "e<hex>.b", the checks applied when they are read, and the sweep that deletes
// files the index does not know. The index table lives in the cache's arena as one
// column per record field, reserved for the cache's maximum entries.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Host/Arena.h"
#include "Net/Cache/CachePolicy.h"
#include "Net/Cache/Files.h"

namespace Oskeldar::Brevanta::Fetch {

inline constexpr uint32_t kIndexHeaderSize = 44;    // version 3
inline constexpr uint32_t kIndexHeaderSizeV2 = 28;  // version 2 has no salt
inline constexpr uint32_t kIndexRecordSize = 432;
inline constexpr uint32_t kHeadHeaderSize = 48;
inline constexpr uint32_t kMaxHeadBytes = 65536;
inline constexpr uint64_t kIndexCounterMax = (uint64_t(1) << 62) - 1;

struct CacheIndexLimits {
    uint32_t max_entries = 0;
    uint64_t max_total = 0;  // body bytes of all entries
    uint64_t max_entry = 0;  // body bytes of one entry
    uint32_t max_head = kMaxHeadBytes;
};

// One column per record field; entries have no order (removal moves the last into the
// freed slot). Columns commit as the row count grows.
struct CacheIndexTable {
    Quorvane::Arena* arena = nullptr;
    uint32_t capacity = 0;  // rows each column can hold
    uint32_t count = 0;
    uint64_t next_id = 1;
    uint64_t next_use = 1;
    uint64_t total_body = 0;
    uint8_t salt[16] = {};

    CacheDigest* key = nullptr;
    CacheDigest* vary_digest = nullptr;
    uint16_t* vary_length = nullptr;
    char (*vary)[kMaxVaryNames] = nullptr;
    uint64_t* id = nullptr;
    uint64_t* body_size = nullptr;
    uint8_t (*codings)[4] = nullptr;  // three ids in header order, then the count
    uint32_t* head_length = nullptr;
    uint16_t* status = nullptr;
    uint32_t* flags = nullptr;
    int64_t* max_age = nullptr;
    int64_t* stale_while_revalidate = nullptr;
    int64_t* date = nullptr;
    int64_t* expires = nullptr;
    int64_t* last_modified = nullptr;
    int64_t* age = nullptr;
    int64_t* request_time = nullptr;
    int64_t* response_time = nullptr;
    int64_t* last_used = nullptr;
    uint64_t* use_sequence = nullptr;
    uint64_t* scratch_id = nullptr;  // sorted copies of the ids

    static constexpr uint64_t kRowBytes = 440;  // every column's element
    // Carves the columns for `capacity` rows; false when the arena has no room.
    bool Carve(Quorvane::Arena* a, uint32_t capacity);
    // Commits every column for `rows` rows; ArenaFull when that cannot be had.
    Core::Status Reserve(uint32_t rows);
    // Moves row `from` into row `to`.
    void MoveRow(uint32_t from, uint32_t to);
    // The row of an id, or count.
    uint32_t Find(uint64_t entryId) const;
    CachePolicy Policy(uint32_t row) const;
    // The freshness columns of a row (flags masked to what the index keeps, max-age to age)
    // from a policy; status and vary names are the caller's.
    void SetFreshness(uint32_t row, const CachePolicy& policy);
    // Ids sorted into the scratch column.
    void SortIds();
    bool HasSortedId(uint64_t entryId) const;
};

uint64_t CacheIndexFileSize(uint64_t entries);
// What an index record may hold: vary names of lower-case letters, digits, "," and
// token punctuation; codings br, deflate, gzip, x-gzip and zstd.
bool IsIndexableVaryNames(std::string_view names);
bool IsStoredCoding(uint8_t coding);
// CacheEntryCorrupt for any failed check (ArenaFull when the table cannot grow); the
// table's count stays 0 then.
Core::Status ReadCacheIndex(std::span<const uint8_t> file, const CacheIndexLimits& limits, CacheIndexTable& table);
Core::Status WriteCacheIndex(const CacheIndexTable& table, std::span<uint8_t> out);

// The head file bytes into `out`: 48-byte header, then the head. Result: bytes written.
Core::Result<uint64_t> WriteHeadFile(uint64_t id, const CacheDigest& key, std::span<const uint8_t> head,
                                     std::span<uint8_t> out);
Core::Result<std::span<const uint8_t>> CheckHeadFile(std::span<const uint8_t> file, uint64_t id, const CacheDigest& key,
                                                     uint32_t headLength);

// kind 'h' or 'b'.
Core::Result<FixedPath> EntryFilePath(std::string_view folder, uint64_t id, char kind);
// The id of an entry file name ("e" + 1..16 lower-case hex digits + ".b" or ".h"), else 0.
uint64_t EntryFileId(std::string_view name);
// Deletes "index.tmp" and entry files of ids the table does not hold; true when every
// deletion succeeded.
bool SweepCacheFolder(std::string_view folder, CacheIndexTable& table);

}  // namespace Oskeldar::Brevanta::Fetch
