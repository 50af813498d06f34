#pragma once
// The cookies of one browsing session, in memory only (there is no cookie file), after
// RFC 6265bis with partitioned cookies. One arena of category "cookies" holds a table of
// fixed-size columns, max_cookies rows reserved up front and committed as the count grows:
// no allocation per cookie. Requests scan every row (at most a few thousand, cheap next
// to a round trip); eviction scans once per removed cookie.
//
// Not thread-safe: the loader thread owns the jar and calls every operation.
#include <cstdint>
#include <memory>
#include <string_view>

#include "Core/Status.h"
#include "Net/Url/HttpUrl.h"

namespace Oskeldar::Quorvane {
class Arena;
}

namespace Oskeldar::Brevanta::Fetch {

struct CookieJarLimits {
    std::uint32_t max_cookies = 3300;
    std::uint32_t kept_after_purge = 3000;  // after a full jar is purged
    std::uint32_t max_per_site = 180;       // within one partition
    std::uint32_t kept_per_site = 150;
    std::uint32_t max_partition_bytes = 10240;  // names and values of one site's partitioned
                                                // cookies in one partition; at least 4096
};

// The request URL as the jar sees it.
struct CookieUrl {
    std::string_view host;  // normalised
    std::string_view path;  // without the query
    std::uint8_t secure = 0;  // IsPotentiallyTrustworthy of scheme and host
};

// How the request relates to the page that makes it.
struct CookieContext {
    std::string_view partition_key;  // top-level site, at most 253 bytes
    std::uint8_t partition_https = 0;
    std::uint8_t same_site = 0;
    std::uint8_t top_level_navigation = 0;
    std::uint8_t http_api = 1;  // 0: a non-HTTP reader, blind to HTTP-only cookies
};

// Cookie flags.
constexpr std::uint8_t kCookieHostOnly = 1;
constexpr std::uint8_t kCookieSecure = 2;
constexpr std::uint8_t kCookieHttpOnly = 4;
constexpr std::uint8_t kCookiePersistent = 8;
constexpr std::uint8_t kCookiePartitioned = 16;
constexpr std::uint8_t kCookiePartitionHttps = 32;

// SameSite values.
constexpr std::uint8_t kSameSiteUnspecified = 0;
constexpr std::uint8_t kSameSiteNone = 1;
constexpr std::uint8_t kSameSiteLax = 2;
constexpr std::uint8_t kSameSiteStrict = 3;

constexpr std::int64_t kSessionExpiry = INT64_MAX;

// A complete cookie, or a stored one as read back; views own nothing.
struct Cookie {
    std::string_view name;           // name + value at most 4,096 bytes
    std::string_view value;
    std::string_view domain;         // lower-case, no leading '.', at most 253 bytes
    std::string_view path;           // at most 1,024 bytes
    std::string_view partition_key;  // empty unless partitioned
    std::uint16_t site_length = 0;   // the site is the last site_length bytes of domain
    std::int64_t expiry = kSessionExpiry;
    std::uint8_t flags = 0;
    std::uint8_t same_site = kSameSiteUnspecified;
    // Read back only.
    std::uint64_t creation = 0;
    std::int64_t last_access = 0;
};

// host equals domain, or ends with "." + domain and is no IP address.
bool DomainMatch(std::string_view host, std::string_view domain) noexcept;
// RFC 6265 section 5.1.4.
bool PathMatch(std::string_view cookiePath, std::string_view requestPath) noexcept;

class CookieJar {
public:
    // CountOverBudget for a zero limit, kept counts above their maxima or fewer than 4096
    // partition bytes; ArenaFull when the arena cannot be had (commitLimit bounds the
    // committed bytes, for tests of a full arena).
    static Core::Result<std::unique_ptr<CookieJar>> Create(const CookieJarLimits& limits,
                                                           std::uint64_t commitLimit = UINT64_MAX);
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    // Writes the cookie field's value; the number of cookies written, or BufferTooSmall
    // with the buffer and every last-access time unchanged.
    Core::Result<std::uint32_t> CookieHeader(const CookieUrl& url, const CookieContext& context,
                                             std::int64_t now, OutBuffer& out);
    // As CookieHeader, but when the whole field does not fit, whole cookies are left out,
    // longest path first (the order the field lists them), until the rest fits; their
    // count goes to `leftOut` and their last-access times stay as they were.
    std::uint32_t CookieHeaderWithin(const CookieUrl& url, const CookieContext& context, std::int64_t now,
                                     OutBuffer& out, std::uint32_t& leftOut);
    // One set-cookie field. A refusal leaves the jar as it was.
    Core::Status SetCookie(const CookieUrl& url, const CookieContext& context, std::string_view value,
                           std::int64_t now);

    // The steps SetCookie is made of.
    Core::Status Insert(const Cookie& cookie, std::uint64_t creation, std::int64_t now);
    std::int64_t FindSame(const Cookie& cookie) const noexcept;  // row, or -1
    void RemoveAt(std::uint32_t row) noexcept;
    bool ShadowsSecureCookie(const Cookie& cookie) const noexcept;
    bool Matches(std::uint32_t row, const CookieUrl& url, const CookieContext& context) const noexcept;
    std::uint64_t TakeCreationSequence() noexcept { return nextCreation_++; }

    std::uint32_t Count() const noexcept { return count_; }
    Cookie Row(std::uint32_t row) const noexcept;
    const CookieJarLimits& Limits() const noexcept { return limits_; }

private:
    struct Group {
        bool whole = true;
        std::string_view site;
        std::string_view key;
        std::uint8_t partitionHttps = 0;  // kCookiePartitionHttps or 0
    };
    CookieJar() = default;
    // The rows a request gets, in the field's order, into scratch_ (expired rows removed).
    std::uint32_t MatchSorted(const CookieUrl& url, const CookieContext& context, std::int64_t now);
    // Writes scratch_[from, matched), which must fit, and marks them accessed.
    std::uint32_t WriteMatched(std::uint32_t from, std::uint32_t matched, std::int64_t now, OutBuffer& out);
    bool Grow(std::uint32_t rows) noexcept;
    bool InGroup(std::uint32_t row, const Group& group) const noexcept;
    void Purge(const Group& group, std::uint32_t max, std::uint32_t kept, std::uint64_t byteLimit,
               std::int64_t now) noexcept;
    std::string_view Domain(std::uint32_t row) const noexcept;
    std::string_view Path(std::uint32_t row) const noexcept;
    std::string_view Key(std::uint32_t row) const noexcept;
    std::string_view Name(std::uint32_t row) const noexcept;

    CookieJarLimits limits_;
    Quorvane::Arena* arena_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t fit_ = 0;  // rows committed in every column
    std::uint64_t nextCreation_ = 1;
    char* text_ = nullptr;     // 4,096 bytes a row: name then value
    char* domain_ = nullptr;   // 256
    char* path_ = nullptr;     // 1,024
    char* key_ = nullptr;      // 256
    std::uint16_t* nameLength_ = nullptr;
    std::uint16_t* valueLength_ = nullptr;
    std::uint16_t* domainLength_ = nullptr;
    std::uint16_t* pathLength_ = nullptr;
    std::uint16_t* keyLength_ = nullptr;
    std::uint16_t* siteLength_ = nullptr;
    std::uint64_t* creation_ = nullptr;
    std::int64_t* lastAccess_ = nullptr;
    std::int64_t* expiry_ = nullptr;
    std::uint8_t* flags_ = nullptr;
    std::uint8_t* sameSite_ = nullptr;
    std::uint32_t* scratch_ = nullptr;  // rows matched by CookieHeader
};

}  // namespace Oskeldar::Brevanta::Fetch
