#pragma once
// Parsing of one set-cookie field and the acceptance rules of RFC 6265bis: domain and
// path resolution, secure origins, SameSite, HTTP-only, name prefixes and public
// suffixes. CookieJar::SetCookie (CookieJar.h) runs them in order.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Fetch {

constexpr std::int64_t kCookieMaxAgeCap = 34560000;  // 400 days, RFC 6265bis section 5.5

// Attribute bits.
constexpr std::uint8_t kSetCookieExpires = 1;
constexpr std::uint8_t kSetCookieMaxAge = 2;
constexpr std::uint8_t kSetCookieDomain = 4;
constexpr std::uint8_t kSetCookiePath = 8;
constexpr std::uint8_t kSetCookieSecure = 16;
constexpr std::uint8_t kSetCookieHttpOnly = 32;
constexpr std::uint8_t kSetCookiePartitioned = 64;

// Views point into the field value.
struct SetCookieRecord {
    std::string_view name;
    std::string_view value;
    std::string_view domain;  // the last Domain attribute
    std::string_view path;    // the last Path attribute
    std::int64_t expires = 0;  // seconds since 1970
    std::int64_t max_age = 0;  // seconds, within +-34,560,000
    std::uint8_t attributes = 0;
    std::uint8_t same_site = 0;  // 0 unspecified, 1 None, 2 Lax, 3 Strict
};

struct CookieDomain {
    char domain[256] = {};
    std::uint32_t length = 0;
    std::uint8_t host_only = 1;

    std::string_view View() const noexcept { return {domain, length}; }
};

// CookieSyntax for control bytes, an empty pair or a pair over 4,096 bytes.
Core::Result<SetCookieRecord> ParseSetCookie(std::string_view value) noexcept;
// False when the Domain attribute is refused for the host.
bool ComputeCookieDomain(std::string_view host, std::string_view attribute, CookieDomain& out) noexcept;
// "__Host-Http-", "__Http-", "__Host-" and "__Secure-"; false when the name's prefix
// asks for more than the cookie has.
bool CheckCookiePrefixes(const SetCookieRecord& record, bool hostOnly) noexcept;

}  // namespace Oskeldar::Brevanta::Fetch
