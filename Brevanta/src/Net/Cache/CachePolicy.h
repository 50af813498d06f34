#pragma once
// The rules of the private HTTP cache as pure functions over header fields and times:
// what a response's caching fields say, whether it may be stored, how old and how fresh
// a stored response is (RFC 9111 section 4.2), which stored entry a request may use
// (the double-keyed cache key and the Vary digest), how a 304 refreshes stored fields,
// and the token that names one stored entry. Times are signed seconds since 1970; "now"
// always comes from the caller. Field names compare without regard to ASCII case.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/Http/MessageRecords.h"
#include "Net/Transport/Digest.h"

namespace Oskeldar::Brevanta::Fetch {

enum CachePolicyFlag : uint32_t {
    kCacheNoStore = 1u << 0,
    kCacheNoCache = 1u << 1,
    kCachePrivate = 1u << 2,
    kCachePublic = 1u << 3,
    kCacheMustRevalidate = 1u << 4,
    kCacheImmutable = 1u << 5,
    kCacheHasMaxAge = 1u << 6,
    kCacheHasStaleWhileRevalidate = 1u << 7,
    kCacheHasDate = 1u << 8,
    kCacheHasExpires = 1u << 9,
    kCacheExpiresInvalid = 1u << 10,
    kCacheHasLastModified = 1u << 11,
    kCacheHasAge = 1u << 12,
    kCacheHasEtag = 1u << 13,
    kCacheVaries = 1u << 14,
    kCacheVaryStar = 1u << 15,
    kCachePragmaNoCache = 1u << 16,
};
inline constexpr uint32_t kCachePolicyFlagMask = 0x1FFFF;
inline constexpr uint32_t kMaxVaryNames = 256;          // bytes of joined vary names
inline constexpr int64_t kDeltaSecondsMax = 2147483648;  // delta-seconds saturate here

struct CachePolicy {
    uint16_t status = 0;
    uint32_t flags = 0;  // CachePolicyFlag bits 0..16
    // Meaningful only with their flag, else 0.
    int64_t max_age = 0;                 // seconds
    int64_t stale_while_revalidate = 0;  // seconds
    int64_t date = 0;
    int64_t expires = 0;
    int64_t last_modified = 0;
    int64_t age = 0;  // seconds
    char vary[kMaxVaryNames] = {};  // lower-case names joined by ",", zero-filled
    uint32_t vary_length = 0;       // 0..256

    std::string_view VaryNames() const { return {vary, vary_length}; }
    bool Has(uint32_t flag) const { return (flags & flag) != 0; }
    bool IsStorable() const;
    int64_t FreshnessLifetime(int64_t responseTime) const;
    int64_t CurrentAge(int64_t requestTime, int64_t responseTime, int64_t now) const;
};

enum class CacheState : uint8_t { Fresh = 0, StaleWhileRevalidate = 1, Validate = 2 };

struct CacheLookupResult {
    uint64_t id = 0;  // 0: nothing matched
    CacheState state = CacheState::Validate;
    uint16_t status = 0;
    uint64_t body_size = 0;
    bool has_validator = false;  // etag or last-modified
};

using CacheDigest = Net::Sha256Value;
using CacheToken = std::array<uint8_t, 16>;

// Fails only with LengthOverBudget (vary names past 256 bytes).
Core::Result<CachePolicy> ParseCachePolicy(uint16_t status, std::span<const Http::FieldLine> fields);
bool IsHeuristicallyCacheable(uint16_t status);
CacheState CacheVerdict(const CachePolicy& policy, int64_t requestTime, int64_t responseTime, int64_t now);

CacheDigest CacheKeyDigest(std::string_view site, bool secure, std::string_view url);
CacheDigest VaryDigest(std::string_view varyNames, std::span<const Http::FieldLine> requestFields);

// The stored fields refreshed by a 304's fields; stops silently when `out` is full.
uint32_t MergeRevalidatedFields(std::span<const Http::FieldLine> stored, std::span<const Http::FieldLine> fresh,
                                std::span<Http::FieldLine> out);
// Equal but for "date", "age" and "expires".
bool SameStoredFields(std::span<const Http::FieldLine> a, std::span<const Http::FieldLine> b);

struct CacheEntryFacts {
    CacheDigest key{};
    uint64_t id = 0;
    uint64_t body_size = 0;
    uint16_t status = 0;
    uint8_t coding_count = 0;
    uint8_t codings[3] = {};
};
CacheToken EntryToken(std::span<const uint8_t, 16> salt, const CacheEntryFacts& entry, std::string_view bodyPath);

}  // namespace Oskeldar::Brevanta::Fetch
