#pragma once
// HTTP Strict Transport Security (RFC 6797): the hosts of the session that asked for https,
// taken from strict-transport-security fields of secure responses, asked before every http
// request, and saved to and loaded from the "hsts" file (magic "BRVH", version 1). At most
// max_hosts rows in four columns of one arena of category "hsts"; lookups are linear scans
// over a thousand rows at most.
//
// Not thread-safe: the loader thread owns the store.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/Url/HttpUrl.h"

namespace Oskeldar::Quorvane {
class Arena;
}

namespace Oskeldar::Brevanta::Fetch {

constexpr std::int64_t kHstsMaxAgeCap = 31536000;  // 365 days
constexpr std::uint32_t kHstsFileMaxEntries = 65536;
constexpr std::uint64_t kHstsFileMaxBytes = 12 + 65536ull * 263;

struct HstsStoreLimits {
    std::uint32_t max_hosts = 1024;
    std::uint8_t use_preload_list = 1;
};

struct StsDirectives {
    std::int64_t max_age = 0;  // seconds, at most 31,536,000
    std::uint8_t include_subdomains = 0;
};

// RFC 6797 section 6.1; InvalidStructure for anything the grammar refuses, a missing or
// repeated max-age and a repeated or valued includeSubDomains.
Core::Result<StsDirectives> ParseStrictTransportSecurity(std::string_view value) noexcept;

// The built-in preload table; any thread may call.
bool IsPreloadedHsts(std::string_view host) noexcept;

struct HstsEntry {
    std::string_view host;
    std::int64_t expiry = 0;  // seconds since 1970
    std::uint8_t include_subdomains = 0;
};

class HstsStore {
public:
    // CountOverBudget for max_hosts 0; ArenaFull (commitLimit bounds committed bytes).
    static Core::Result<std::unique_ptr<HstsStore>> Create(const HstsStoreLimits& limits,
                                                           std::uint64_t commitLimit = UINT64_MAX);
    ~HstsStore();
    HstsStore(const HstsStore&) = delete;
    HstsStore& operator=(const HstsStore&) = delete;

    // A failure changes nothing.
    Core::Status ProcessHeader(std::string_view host, std::string_view value, std::int64_t now);
    bool ShouldUpgrade(std::string_view host, std::int64_t now) const noexcept;
    // The live entries stored; on failure the store is empty, or unchanged when the file
    // holds more live entries than max_hosts.
    Core::Result<std::uint32_t> Load(std::span<const std::uint8_t> file, std::int64_t now);
    // 12 bytes plus 263 a stored entry always suffice; BufferTooSmall leaves `out` as it was.
    Core::Status Serialize(std::int64_t now, OutBuffer& out) const;

    std::uint32_t Count() const noexcept { return count_; }
    HstsEntry Entry(std::uint32_t row) const noexcept;

private:
    HstsStore() = default;
    bool Grow(std::uint32_t rows) noexcept;
    std::int64_t Find(std::string_view host) const noexcept;
    void RemoveAt(std::uint32_t row) noexcept;
    void Write(std::uint32_t row, std::string_view host, std::int64_t expiry, std::uint8_t include) noexcept;
    Core::Status Put(std::string_view host, std::int64_t expiry, std::uint8_t include, std::int64_t now);

    HstsStoreLimits limits_;
    Quorvane::Arena* arena_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t fit_ = 0;
    char* hosts_ = nullptr;  // 256 bytes a row: lower case, no trailing '.'
    std::uint8_t* hostLength_ = nullptr;
    std::int64_t* expiry_ = nullptr;
    std::uint8_t* include_ = nullptr;
};

}  // namespace Oskeldar::Brevanta::Fetch
