#pragma once
// Origins of http and https URLs, the https upgrade of an http URL, host classification
// and the two redirect tests of the HTTP client. No allocation: results are fixed-size
// records or bytes appended to a caller-owned OutBuffer.
#include "Net/Url/HttpUrl.h"

#include <cstdint>
#include <string_view>

namespace Oskeldar::Brevanta::Fetch {

struct Origin {
    std::uint8_t https = 0;
    std::uint8_t opaque = 0;  // serialised as "null"; never set by ParseOrigin
    std::uint16_t port = 0;   // effective port
    char host[255] = {};      // lower-cased, IPv6 brackets kept
    std::uint8_t host_length = 0;

    std::string_view Host() const noexcept { return {host, host_length}; }
};

// "https://" + host (+ ":" port unless 80 or 443) + target. A full buffer gives
// LengthOverBudget and leaves it unchanged.
Core::Status BuildHttpsUpgradeUrl(const HttpUrlParts& url, OutBuffer& out) noexcept;

Core::Result<Origin> ParseOrigin(std::string_view url) noexcept;
bool SameOrigin(const Origin& a, const Origin& b) noexcept;
// The view over exactly the bytes written ("null" for an opaque origin).
Core::Result<std::string_view> SerializeOrigin(const Origin& origin, OutBuffer& out) noexcept;

// The host ends in a number (the IPv4 test of the URL standard) or is an IPv6 literal.
bool IsIpAddressHost(std::string_view host) noexcept;
bool IsPotentiallyTrustworthy(bool https, std::string_view host) noexcept;

bool IsRedirectStatus(std::uint16_t status) noexcept;
bool RedirectChangesMethodToGet(std::uint16_t status, std::string_view method) noexcept;

}  // namespace Oskeldar::Brevanta::Fetch
