#pragma once
// Registrable domains ("h.co.uk" for "a.b.h.co.uk"), sites and the schemeful same-site
// test, over the public suffix table. Used on every request (cookies, sec-fetch-site,
// cache keys, HSTS), so nothing here allocates: the host is reversed into a 256-byte
// stack area and each candidate suffix costs one table lookup. Any thread may call.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Net/Site/SuffixTable.h"
#include "Net/Url/Origin.h"

namespace Oskeldar::Brevanta::Fetch {

constexpr std::size_t kNoPublicSuffix = static_cast<std::size_t>(-1);

// Offset where the host's public suffix begins, the longest rule winning and an exception
// undoing its wildcard; kNoPublicSuffix when no rule matches. The host must be valid,
// non-IP and at most 256 bytes (longer hosts give kNoPublicSuffix).
std::size_t PublicSuffixStart(const SuffixTable& table, std::string_view host) noexcept;

// Empty when the host has none (IP address, single label, public suffix, malformed, over
// 256 bytes). The view points into `host`, without its trailing '.'.
std::string_view RegistrableDomain(const SuffixTable& table, std::string_view host) noexcept;
std::string_view RegistrableDomain(std::string_view host) noexcept;

// The registrable domain, else the host less one trailing '.'.
std::string_view SiteOf(std::string_view host) noexcept;

// Schemeful: different scheme flags are never same-site.
bool SameSite(bool httpsA, std::string_view hostA, bool httpsB, std::string_view hostB) noexcept;

// 0 same origin, 1 same site, 2 cross site (also whenever either origin is opaque).
std::uint8_t SiteRelation(const Origin& a, const Origin& b) noexcept;

}  // namespace Oskeldar::Brevanta::Fetch
