#pragma once
// HttpCache: the browser's private disk-backed HTTP cache. An in-memory index of at most
// the configured entries lives in the cache's own arena and is mirrored by the "index"
// file at each Save; every entry has a head file and a body file in the cache folder.
// Lookups scan the key digest column (at most the maximum entries) and allocate nothing;
// eviction is least-recently-used by a use sequence number. The index in memory is
// authoritative: a crash loses what changed since the last Save, and the next start
// sweeps away the files of entries the old index does not list.
//
// Not thread-safe: the loader thread owns the cache.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Host/Arena.h"
#include "Net/Cache/CacheFiles.h"
#include "Net/Cache/CachePolicy.h"
#include "Net/Cache/Files.h"
#include "Net/Http/MessageRecords.h"

namespace Oskeldar::Brevanta::Fetch {

struct HttpCacheConfig {
    std::string_view folder;              // UTF-8, not empty
    uint32_t max_entries = 4096;          // 1..1,048,576
    uint64_t max_total = 268435456;       // body bytes of all entries, not 0
    uint64_t max_entry = 33554432;        // body bytes of one entry, at most max_total
};

struct CacheKeyParts {
    std::string_view site;  // the row's registrable domain
    bool secure = false;
    std::string_view url;   // the whole normalised request URL
};

struct CacheLookupWithToken {
    CacheLookupResult result;
    CacheToken token{};  // zeros when nothing matched
    FixedPath body_path; // empty when nothing matched
};

class HttpCache {
public:
    static Core::Result<std::unique_ptr<HttpCache>> Create(const HttpCacheConfig& config,
                                                           const Quorvane::ArenaBackend* backend);
    ~HttpCache();
    HttpCache(const HttpCache&) = delete;
    HttpCache& operator=(const HttpCache&) = delete;

    CacheLookupResult Lookup(const CacheKeyParts& key, std::span<const Http::FieldLine> requestFields, int64_t now);
    // Entries with vary names are found only through Lookup.
    CacheLookupResult LookupById(uint64_t id, int64_t now);
    CacheLookupWithToken LookupByIdWithToken(uint64_t id, int64_t now);
    CacheToken TokenOf(uint64_t id) const;
    std::span<const uint8_t> CodingsOf(uint64_t id) const;
    // The body path of an entry stored without content codings.
    Core::Result<FixedPath> FindEntry(uint64_t id) const;
    Core::Result<MappedFile> MapBody(uint64_t id) const;
    // The stored body size of the entry whose body file is at `path`; IndexOutOfTable when
    // no entry has that file.
    Core::Result<uint64_t> BodyFileSize(std::string_view path) const;
    Core::Result<std::span<const uint8_t>> ReadHead(uint64_t id, std::span<uint8_t> buffer) const;

    // codings: ids in header order, at most three of br, deflate, gzip, x-gzip, zstd.
    Core::Result<uint64_t> Store(const CacheKeyParts& key, std::span<const Http::FieldLine> requestFields,
                                 const CachePolicy& policy, std::span<const uint8_t> head, std::span<const uint8_t> body,
                                 int64_t requestTime, int64_t responseTime, std::span<const uint8_t> codings);
    Core::Status Refresh(uint64_t id, const CachePolicy& policy, std::span<const uint8_t> head, int64_t requestTime,
                         int64_t responseTime, bool headUnchanged);
    bool SameEntry(uint64_t id, const CachePolicy& policy, std::span<const uint8_t> body,
                   std::span<const uint8_t> codings) const;
    void Remove(uint64_t id);
    Core::Status Save();

    uint64_t BytesWritten() const { return bytesWritten_; }
    bool Loaded() const { return loaded_; }
    bool Dirty() const { return dirty_; }
    bool Touched() const { return touched_; }
    bool DeletionFailed() const { return deletionFailed_; }
    uint32_t Count() const { return table_.count; }
    uint64_t TotalBodyBytes() const { return table_.total_body; }
    const CacheIndexTable& Index() const { return table_; }
    std::span<const uint8_t, 16> Salt() const { return std::span<const uint8_t, 16>(table_.salt, 16); }

private:
    HttpCache() = default;
    CacheLookupResult Use(uint32_t row, int64_t now);
    void RemoveRow(uint32_t row);
    void Sweep();
    CacheEntryFacts Facts(uint32_t row) const;
    FixedPath PathOf(uint64_t id, char kind) const;

    HttpCacheConfig config_;
    FixedPath folder_, index_;
    Quorvane::Arena* arena_ = nullptr;
    CacheIndexTable table_;
    uint8_t* headScratch_ = nullptr;  // 65,584 bytes: a head file being written
    uint8_t* indexBuffer_ = nullptr;  // CacheIndexFileSize(max entries), committed at Save
    uint64_t indexBufferCapacity_ = 0;
    bool loaded_ = false;
    bool dirty_ = false;
    bool touched_ = false;
    bool deletionFailed_ = false;
    uint64_t bytesWritten_ = 0;
};

}  // namespace Oskeldar::Brevanta::Fetch
