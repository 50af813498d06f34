#include "Net/Cookies/CookieJar.h"

#include <algorithm>
#include <cstring>

#include "Host/Arena.h"
#include "Net/Url/Origin.h"

namespace Oskeldar::Brevanta::Fetch {
namespace {

using Core::Error;
using Core::Status;
using Quorvane::Arena;

constexpr std::uint64_t kTextSlot = 4096, kDomainSlot = 256, kPathSlot = 1024, kKeySlot = 256;
constexpr int kColumns = 16;
// One row of all 16 columns: 4096 + 256 + 1024 + 256 + 6 * 2 + 3 * 8 + 2 + 4.
constexpr std::uint64_t kRowBytes = 5674;
constexpr std::uint64_t kColumnSizes[kColumns] = {kTextSlot, kDomainSlot, kPathSlot, kKeySlot, 2, 2, 2, 2, 2, 2,
                                                  8, 8, 8, 1, 1, 4};
// memcpy of an empty view may see a null pointer, which memcpy must never be given.
void CopyView(char* to, std::string_view from) noexcept {
    if (!from.empty()) std::memcpy(to, from.data(), from.size());
}

static_assert(kTextSlot + kDomainSlot + kPathSlot + kKeySlot + 6 * 2 + 3 * 8 + 2 + 4 == kRowBytes);

}  // namespace

bool DomainMatch(std::string_view host, std::string_view domain) noexcept {
    if (host == domain) return true;
    return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
           host[host.size() - domain.size() - 1] == '.' && !IsIpAddressHost(host);
}

bool PathMatch(std::string_view cookiePath, std::string_view requestPath) noexcept {
    if (requestPath.substr(0, cookiePath.size()) != cookiePath) return false;
    return cookiePath.size() == requestPath.size() || (!cookiePath.empty() && cookiePath.back() == '/') ||
           requestPath[cookiePath.size()] == '/';
}

Core::Result<std::unique_ptr<CookieJar>> CookieJar::Create(const CookieJarLimits& limits, std::uint64_t commitLimit) {
    if (limits.max_cookies == 0 || limits.kept_after_purge == 0 || limits.max_per_site == 0 ||
        limits.kept_per_site == 0 || limits.kept_after_purge > limits.max_cookies ||
        limits.kept_per_site > limits.max_per_site || limits.max_partition_bytes < 4096)
        return Core::Fail(Error::CountOverBudget);
    // The rows plus pages for the header and the rounding of the 16 regions.
    const std::uint64_t reserve = std::uint64_t{limits.max_cookies} * kRowBytes + 41 * Quorvane::SystemPageSize();
    Arena* arena = Arena::Create(reserve, commitLimit, Quorvane::VirtualMemoryBackend(), Quorvane::ArenaCookies);
    if (!arena) return Core::Fail(Error::ArenaFull);
    std::unique_ptr<CookieJar> jar(new CookieJar());
    jar->limits_ = limits;
    jar->arena_ = arena;
    void* regions[kColumns];
    for (int i = 0; i < kColumns; ++i) {
        regions[i] = Arena::CarveRegion(arena, kColumnSizes[i] * limits.max_cookies);
        if (!regions[i]) return Core::Fail(Error::ArenaFull);
    }
    jar->text_ = static_cast<char*>(regions[0]);
    jar->domain_ = static_cast<char*>(regions[1]);
    jar->path_ = static_cast<char*>(regions[2]);
    jar->key_ = static_cast<char*>(regions[3]);
    jar->nameLength_ = static_cast<std::uint16_t*>(regions[4]);
    jar->valueLength_ = static_cast<std::uint16_t*>(regions[5]);
    jar->domainLength_ = static_cast<std::uint16_t*>(regions[6]);
    jar->pathLength_ = static_cast<std::uint16_t*>(regions[7]);
    jar->keyLength_ = static_cast<std::uint16_t*>(regions[8]);
    jar->siteLength_ = static_cast<std::uint16_t*>(regions[9]);
    jar->creation_ = static_cast<std::uint64_t*>(regions[10]);
    jar->lastAccess_ = static_cast<std::int64_t*>(regions[11]);
    jar->expiry_ = static_cast<std::int64_t*>(regions[12]);
    jar->flags_ = static_cast<std::uint8_t*>(regions[13]);
    jar->sameSite_ = static_cast<std::uint8_t*>(regions[14]);
    jar->scratch_ = static_cast<std::uint32_t*>(regions[15]);
    return jar;
}

CookieJar::~CookieJar() {
    if (arena_) Arena::Release(arena_);
}

bool CookieJar::Grow(std::uint32_t rows) noexcept {
    if (rows <= fit_) return true;
    void* regions[kColumns] = {text_,        domain_,     path_,       key_,      nameLength_, valueLength_,
                               domainLength_, pathLength_, keyLength_,  siteLength_, creation_,  lastAccess_,
                               expiry_,       flags_,      sameSite_,   scratch_};
    std::uint64_t fit = limits_.max_cookies;
    for (int i = 0; i < kColumns; ++i) {
        std::uint64_t n = Arena::GrowRegion(arena_, regions[i], kColumnSizes[i], rows, limits_.max_cookies);
        if (n == 0) return false;
        fit = std::min(fit, n);
    }
    fit_ = static_cast<std::uint32_t>(fit);
    return fit_ >= rows;
}

std::string_view CookieJar::Name(std::uint32_t r) const noexcept { return {text_ + r * kTextSlot, nameLength_[r]}; }
std::string_view CookieJar::Domain(std::uint32_t r) const noexcept {
    return {domain_ + r * kDomainSlot, domainLength_[r]};
}
std::string_view CookieJar::Path(std::uint32_t r) const noexcept { return {path_ + r * kPathSlot, pathLength_[r]}; }
std::string_view CookieJar::Key(std::uint32_t r) const noexcept { return {key_ + r * kKeySlot, keyLength_[r]}; }

Cookie CookieJar::Row(std::uint32_t r) const noexcept {
    Cookie c;
    c.name = Name(r);
    c.value = {text_ + r * kTextSlot + nameLength_[r], valueLength_[r]};
    c.domain = Domain(r);
    c.path = Path(r);
    c.partition_key = Key(r);
    c.site_length = siteLength_[r];
    c.expiry = expiry_[r];
    c.flags = flags_[r];
    c.same_site = sameSite_[r];
    c.creation = creation_[r];
    c.last_access = lastAccess_[r];
    return c;
}

void CookieJar::RemoveAt(std::uint32_t row) noexcept {
    if (row >= count_) return;
    const std::uint32_t last = --count_;
    if (row == last) return;
    std::memcpy(text_ + row * kTextSlot, text_ + last * kTextSlot, nameLength_[last] + valueLength_[last]);
    std::memcpy(domain_ + row * kDomainSlot, domain_ + last * kDomainSlot, domainLength_[last]);
    std::memcpy(path_ + row * kPathSlot, path_ + last * kPathSlot, pathLength_[last]);
    std::memcpy(key_ + row * kKeySlot, key_ + last * kKeySlot, keyLength_[last]);
    nameLength_[row] = nameLength_[last];
    valueLength_[row] = valueLength_[last];
    domainLength_[row] = domainLength_[last];
    pathLength_[row] = pathLength_[last];
    keyLength_[row] = keyLength_[last];
    siteLength_[row] = siteLength_[last];
    creation_[row] = creation_[last];
    lastAccess_[row] = lastAccess_[last];
    expiry_[row] = expiry_[last];
    flags_[row] = flags_[last];
    sameSite_[row] = sameSite_[last];
}

bool CookieJar::Matches(std::uint32_t r, const CookieUrl& url, const CookieContext& context) const noexcept {
    const std::uint8_t f = flags_[r];
    if (f & kCookieHostOnly ? url.host != Domain(r) : !DomainMatch(url.host, Domain(r))) return false;
    if (!PathMatch(Path(r), url.path)) return false;
    if ((f & kCookieSecure) && !url.secure) return false;
    if ((f & kCookieHttpOnly) && !context.http_api) return false;
    if ((f & kCookiePartitioned) &&
        (Key(r) != context.partition_key || ((f & kCookiePartitionHttps) != 0) != (context.partition_https != 0)))
        return false;
    const std::uint8_t ss = sameSite_[r];
    return context.same_site || ss == kSameSiteNone ||
           ((ss == kSameSiteLax || ss == kSameSiteUnspecified) && context.top_level_navigation);
}

std::uint32_t CookieJar::MatchSorted(const CookieUrl& url, const CookieContext& context, std::int64_t now) {
    std::uint32_t matched = 0;
    for (std::uint32_t r = 0; r < count_;) {
        if (expiry_[r] <= now) {
            RemoveAt(r);  // the row now holds another cookie
            continue;
        }
        if (Matches(r, url, context)) scratch_[matched++] = r;
        ++r;
    }
    // RFC 6265 section 5.4: longer paths first, then earlier creation.
    std::sort(scratch_, scratch_ + matched, [this](std::uint32_t a, std::uint32_t b) {
        if (pathLength_[a] != pathLength_[b]) return pathLength_[a] > pathLength_[b];
        return creation_[a] < creation_[b];
    });
    return matched;
}

std::uint32_t CookieJar::CookieHeaderWithin(const CookieUrl& url, const CookieContext& context, std::int64_t now,
                                            OutBuffer& out, std::uint32_t& leftOut) {
    const std::uint32_t matched = MatchSorted(url, context, now);
    const auto pair = [this](std::uint32_t r) -> std::uint64_t {
        return std::uint64_t(nameLength_[r]) + (nameLength_[r] ? 1u : 0u) + valueLength_[r];
    };
    // Each cookie after the first costs its pair and "; ".
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < matched; ++i) total += pair(scratch_[i]) + (i ? 2u : 0u);
    const std::uint64_t room = out.capacity - out.length;
    std::uint32_t from = 0;
    while (from < matched && total > room) {
        total -= pair(scratch_[from]) + (from + 1 < matched ? 2u : 0u);
        ++from;
    }
    leftOut = from;
    return WriteMatched(from, matched, now, out);
}

Core::Result<std::uint32_t> CookieJar::CookieHeader(const CookieUrl& url, const CookieContext& context,
                                                    std::int64_t now, OutBuffer& out) {
    const std::uint32_t matched = MatchSorted(url, context, now);
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < matched; ++i) {
        const std::uint32_t r = scratch_[i];
        total += (i ? 2u : 0u) + nameLength_[r] + (nameLength_[r] ? 1u : 0u) + valueLength_[r];
    }
    if (out.capacity - out.length < total) return Core::Fail(Error::BufferTooSmall);
    return WriteMatched(0, matched, now, out);
}

std::uint32_t CookieJar::WriteMatched(std::uint32_t from, std::uint32_t matched, std::int64_t now, OutBuffer& out) {
    for (std::uint32_t i = from; i < matched; ++i) {
        const std::uint32_t r = scratch_[i];
        const bool later = i > from;
        const std::uint64_t need = (later ? 2u : 0u) + nameLength_[r] + (nameLength_[r] ? 1u : 0u) + valueLength_[r];
        char* p = out.data + out.length;
        if (later) {
            *p++ = ';';
            *p++ = ' ';
        }
        std::memcpy(p, text_ + r * kTextSlot, nameLength_[r]);
        p += nameLength_[r];
        if (nameLength_[r]) *p++ = '=';
        std::memcpy(p, text_ + r * kTextSlot + nameLength_[r], valueLength_[r]);
        out.length += need;
    }
    for (std::uint32_t i = from; i < matched; ++i) lastAccess_[scratch_[i]] = now;
    return matched - from;
}

std::int64_t CookieJar::FindSame(const Cookie& c) const noexcept {
    for (std::uint32_t r = 0; r < count_; ++r) {
        if (Name(r) != c.name || Domain(r) != c.domain || Path(r) != c.path) continue;
        if ((flags_[r] & kCookieHostOnly) != (c.flags & kCookieHostOnly)) continue;
        if (flags_[r] & kCookiePartitioned) {
            if (!(c.flags & kCookiePartitioned) || Key(r) != c.partition_key ||
                (flags_[r] & kCookiePartitionHttps) != (c.flags & kCookiePartitionHttps))
                continue;
        } else if (!c.partition_key.empty() || (c.flags & kCookiePartitioned)) {
            continue;
        }
        return r;
    }
    return -1;
}

bool CookieJar::ShadowsSecureCookie(const Cookie& c) const noexcept {
    for (std::uint32_t r = 0; r < count_; ++r) {
        if (!(flags_[r] & kCookieSecure) || Name(r) != c.name) continue;
        if (!DomainMatch(Domain(r), c.domain) && !DomainMatch(c.domain, Domain(r))) continue;
        if (PathMatch(Path(r), c.path)) return true;
    }
    return false;
}

bool CookieJar::InGroup(std::uint32_t r, const Group& g) const noexcept {
    if (g.whole) return true;
    std::string_view domain = Domain(r);
    if (domain.substr(domain.size() - siteLength_[r]) != g.site) return false;
    if (!(flags_[r] & kCookiePartitioned)) return g.key.empty() && !g.partitionHttps;
    return Key(r) == g.key && (flags_[r] & kCookiePartitionHttps) == g.partitionHttps;
}

void CookieJar::Purge(const Group& g, std::uint32_t max, std::uint32_t kept, std::uint64_t byteLimit,
                      std::int64_t now) noexcept {
    std::uint32_t members = 0;
    std::uint64_t bytes = 0;
    for (std::uint32_t r = 0; r < count_;) {
        if (!InGroup(r, g)) {
            ++r;
            continue;
        }
        if (expiry_[r] <= now) {
            RemoveAt(r);
            continue;
        }
        ++members;
        bytes += nameLength_[r] + valueLength_[r];
        ++r;
    }
    const std::uint32_t target = members > max ? kept : max;
    while (members > target || bytes > byteLimit) {
        std::int64_t victim = -1;
        for (std::uint32_t r = 0; r < count_; ++r) {
            if (!InGroup(r, g)) continue;
            if (victim < 0) {
                victim = r;
                continue;
            }
            auto v = static_cast<std::uint32_t>(victim);
            const bool rs = flags_[r] & kCookieSecure, vs = flags_[v] & kCookieSecure;
            // Non-secure first, then the least recently used, then the oldest.
            if (rs != vs ? !rs
                         : lastAccess_[r] != lastAccess_[v] ? lastAccess_[r] < lastAccess_[v]
                                                            : creation_[r] < creation_[v])
                victim = r;
        }
        if (victim < 0) break;
        auto v = static_cast<std::uint32_t>(victim);
        --members;
        bytes -= nameLength_[v] + valueLength_[v];
        RemoveAt(v);
    }
}

Status CookieJar::Insert(const Cookie& c, std::uint64_t creation, std::int64_t now) {
    if (c.name.size() + c.value.size() > kTextSlot || c.domain.size() >= kDomainSlot || c.path.size() > kPathSlot ||
        c.partition_key.size() >= kKeySlot || c.site_length > c.domain.size())
        return Status::Fail(Error::LengthOverBudget);
    if (count_ == limits_.max_cookies)
        Purge(Group{}, limits_.max_cookies - 1, limits_.kept_after_purge - 1, UINT64_MAX, now);
    if (!Grow(count_ + 1)) return Status::Fail(Error::ArenaFull);
    const std::uint32_t r = count_++;
    CopyView(text_ + r * kTextSlot, c.name);
    CopyView(text_ + r * kTextSlot + c.name.size(), c.value);
    CopyView(domain_ + r * kDomainSlot, c.domain);
    CopyView(path_ + r * kPathSlot, c.path);
    CopyView(key_ + r * kKeySlot, c.partition_key);
    nameLength_[r] = static_cast<std::uint16_t>(c.name.size());
    valueLength_[r] = static_cast<std::uint16_t>(c.value.size());
    domainLength_[r] = static_cast<std::uint16_t>(c.domain.size());
    pathLength_[r] = static_cast<std::uint16_t>(c.path.size());
    keyLength_[r] = static_cast<std::uint16_t>(c.partition_key.size());
    siteLength_[r] = c.site_length;
    creation_[r] = creation;
    lastAccess_[r] = now;
    expiry_[r] = c.expiry;
    flags_[r] = c.flags;
    sameSite_[r] = c.same_site;
    Group g;
    g.whole = false;
    g.site = c.domain.substr(c.domain.size() - c.site_length);
    g.key = c.partition_key;
    g.partitionHttps = c.flags & kCookiePartitionHttps;
    // The group's view must survive the removals below: copy the site and key.
    char site[256], key[256];
    CopyView(site, g.site);
    CopyView(key, g.key);
    g.site = {site, g.site.size()};
    g.key = {key, g.key.size()};
    Purge(g, limits_.max_per_site, limits_.kept_per_site,
          (c.flags & kCookiePartitioned) ? limits_.max_partition_bytes : UINT64_MAX, now);
    return Status::Ok();
}

}  // namespace Oskeldar::Brevanta::Fetch
