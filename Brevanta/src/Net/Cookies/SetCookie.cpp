#include "Net/Cookies/SetCookie.h"

#include <cstring>

#include "Host/AsciiText.h"
#include "Net/Cookies/CookieJar.h"
#include "Net/Http/HttpDate.h"
#include "Net/Site/Site.h"

namespace Oskeldar::Brevanta::Fetch {
namespace {

using Core::Error;
using Core::Status;
using Quorvane::EqualsIgnoreAsciiCase;
using Quorvane::StartsWithIgnoreAsciiCase;

using Quorvane::TrimSpaceTab;

void ApplyAttribute(std::string_view name, std::string_view value, SetCookieRecord& r) noexcept {
    if (value.size() > 1024) return;  // oversized values are ignored, not errors
    if (EqualsIgnoreAsciiCase(name, "expires")) {
        Core::Result<std::int64_t> t = Http::ParseCookieDate(value);
        if (t.has_value()) {
            r.expires = *t;
            r.attributes |= kSetCookieExpires;
        }
    } else if (EqualsIgnoreAsciiCase(name, "max-age")) {
        if (value.empty()) return;
        bool negative = value[0] == '-';
        std::string_view digits = negative ? value.substr(1) : value;
        std::int64_t n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return;
            n = n * 10 + (c - '0');
            if (n > kCookieMaxAgeCap) n = kCookieMaxAgeCap;
        }
        r.max_age = negative ? -n : n;
        r.attributes |= kSetCookieMaxAge;
    } else if (EqualsIgnoreAsciiCase(name, "domain")) {
        r.domain = value;
        r.attributes |= kSetCookieDomain;
    } else if (EqualsIgnoreAsciiCase(name, "path")) {
        r.path = value;
        r.attributes |= kSetCookiePath;
    } else if (EqualsIgnoreAsciiCase(name, "secure")) {
        r.attributes |= kSetCookieSecure;
    } else if (EqualsIgnoreAsciiCase(name, "httponly")) {
        r.attributes |= kSetCookieHttpOnly;
    } else if (EqualsIgnoreAsciiCase(name, "partitioned")) {
        r.attributes |= kSetCookiePartitioned;
    } else if (EqualsIgnoreAsciiCase(name, "samesite")) {
        // An unknown value cancels an earlier valid one.
        r.same_site = EqualsIgnoreAsciiCase(value, "none")     ? kSameSiteNone
                      : EqualsIgnoreAsciiCase(value, "lax")    ? kSameSiteLax
                      : EqualsIgnoreAsciiCase(value, "strict") ? kSameSiteStrict
                                                               : kSameSiteUnspecified;
    }
}

bool ValidDomainBytes(std::string_view d) noexcept {
    if (d.empty() || d.front() == '.' || d.back() == '.' || d.find("..") != std::string_view::npos) return false;
    for (char c : d)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')) return false;
    return true;
}

std::string_view DefaultPath(std::string_view requestPath) noexcept {
    if (requestPath.empty() || requestPath[0] != '/') return "/";
    std::size_t last = requestPath.rfind('/');
    return last == 0 ? std::string_view("/") : requestPath.substr(0, last);
}

}  // namespace

Core::Result<SetCookieRecord> ParseSetCookie(std::string_view value) noexcept {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return Core::Fail(Error::CookieSyntax);
    }
    SetCookieRecord r;
    std::size_t semi = value.find(';');
    std::string_view pair = value.substr(0, semi);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
        r.value = TrimSpaceTab(pair);
    } else {
        r.name = TrimSpaceTab(pair.substr(0, eq));
        r.value = TrimSpaceTab(pair.substr(eq + 1));
    }
    if ((r.name.empty() && r.value.empty()) || r.name.size() + r.value.size() > 4096)
        return Core::Fail(Error::CookieSyntax);
    for (std::size_t pos = semi; pos != std::string_view::npos;) {
        std::size_t next = value.find(';', pos + 1);
        std::string_view piece = value.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1);
        std::size_t e = piece.find('=');
        std::string_view name = TrimSpaceTab(piece.substr(0, e));
        std::string_view attrValue = e == std::string_view::npos ? std::string_view() : TrimSpaceTab(piece.substr(e + 1));
        ApplyAttribute(name, attrValue, r);
        pos = next;
    }
    return r;
}

bool ComputeCookieDomain(std::string_view host, std::string_view attribute, CookieDomain& out) noexcept {
    auto take = [&](std::string_view d, bool hostOnly) {
        if (d.size() > sizeof out.domain) return false;
        std::memcpy(out.domain, d.data(), d.size());
        out.length = static_cast<std::uint32_t>(d.size());
        out.host_only = hostOnly ? 1 : 0;
        return true;
    };
    if (attribute.empty()) return take(host, true);
    if (attribute.size() > 254) return false;
    char lower[254];
    for (std::size_t i = 0; i < attribute.size(); ++i) {
        auto c = static_cast<unsigned char>(attribute[i]);
        if (c >= 0x80 || c == '%') return false;
        lower[i] = Quorvane::AsciiLower(attribute[i]);
    }
    std::string_view domain(lower, attribute.size());
    if (IsIpAddressHost(host)) return domain == host && take(host, true);
    if (domain.front() == '.') domain.remove_prefix(1);
    if (!ValidDomainBytes(domain) || !DomainMatch(host, domain)) return false;
    std::string_view hostSite = RegistrableDomain(host);
    if (hostSite.empty() || RegistrableDomain(domain) != hostSite) {
        // A public suffix (or a name above the host's site) only as the host itself.
        return domain == host && take(host, true);
    }
    return take(domain, false);
}

bool CheckCookiePrefixes(const SetCookieRecord& r, bool hostOnly) noexcept {
    const bool secure = r.attributes & kSetCookieSecure;
    const bool httpOnly = r.attributes & kSetCookieHttpOnly;
    const bool hostCondition = secure && hostOnly && !(r.attributes & kSetCookieDomain) &&
                               (r.attributes & kSetCookiePath) && r.path == "/";
    if (r.name.empty())
        return !StartsWithIgnoreAsciiCase(r.value, "__Secure-") && !StartsWithIgnoreAsciiCase(r.value, "__Host-");
    if (StartsWithIgnoreAsciiCase(r.name, "__Host-Http-")) return hostCondition && httpOnly;
    if (StartsWithIgnoreAsciiCase(r.name, "__Http-")) return secure && httpOnly;
    if (StartsWithIgnoreAsciiCase(r.name, "__Host-")) return hostCondition;
    if (StartsWithIgnoreAsciiCase(r.name, "__Secure-")) return secure;
    return true;
}

Status CookieJar::SetCookie(const CookieUrl& url, const CookieContext& context, std::string_view value,
                            std::int64_t now) {
    Core::Result<SetCookieRecord> parsed = ParseSetCookie(value);
    if (!parsed.has_value()) return Status::Fail(parsed.error());
    const SetCookieRecord& r = *parsed;
    if (url.host.empty() || url.host.size() > 253) return Status::Fail(Error::CookieDomainMismatch);
    CookieDomain domain;
    if (!ComputeCookieDomain(url.host, r.domain, domain)) return Status::Fail(Error::CookieDomainMismatch);

    Cookie c;
    c.name = r.name;
    c.value = r.value;
    c.domain = domain.View();
    if (r.attributes & kSetCookieMaxAge) {
        c.expiry = r.max_age <= 0 ? INT64_MIN : now + r.max_age;
    } else if (r.attributes & kSetCookieExpires) {
        std::int64_t cap = now + kCookieMaxAgeCap;
        c.expiry = r.expires < cap ? r.expires : cap;
    }
    c.path = (r.attributes & kSetCookiePath) && !r.path.empty() && r.path[0] == '/' ? r.path : DefaultPath(url.path);
    if (c.path.size() > 1024) return Status::Fail(Error::LengthOverBudget);

    const bool secure = r.attributes & kSetCookieSecure;
    const bool httpOnly = r.attributes & kSetCookieHttpOnly;
    const bool partitioned = r.attributes & kSetCookiePartitioned;
    c.flags = static_cast<std::uint8_t>((domain.host_only ? kCookieHostOnly : 0) | (secure ? kCookieSecure : 0) |
                                        (httpOnly ? kCookieHttpOnly : 0) |
                                        (c.expiry != kSessionExpiry ? kCookiePersistent : 0));
    if (partitioned) {
        c.flags |= kCookiePartitioned | (context.partition_https ? kCookiePartitionHttps : 0);
        c.partition_key = context.partition_key;
        if (c.partition_key.size() > 253) return Status::Fail(Error::LengthOverBudget);
    }
    c.same_site = r.same_site;
    std::string_view site = RegistrableDomain(c.domain);
    c.site_length = static_cast<std::uint16_t>(site.empty() ? c.domain.size() : site.size());

    if ((r.same_site == kSameSiteNone && !secure) || (secure && !url.secure) || (partitioned && !secure))
        return Status::Fail(Error::CookieNotSecure);
    if (httpOnly && !context.http_api) return Status::Fail(Error::CookieHttpOnly);
    if (r.same_site != kSameSiteNone && !context.same_site && !(context.top_level_navigation && context.http_api))
        return Status::Fail(Error::CookieSameSiteBlocked);
    if (!CheckCookiePrefixes(r, domain.host_only != 0)) return Status::Fail(Error::CookiePrefixMismatch);
    if (!secure && !url.secure && ShadowsSecureCookie(c)) return Status::Fail(Error::CookieNotSecure);

    std::uint64_t creation = TakeCreationSequence();
    std::int64_t same = FindSame(c);
    if (same >= 0) {
        auto row = static_cast<std::uint32_t>(same);
        if ((Row(row).flags & kCookieHttpOnly) && !context.http_api) return Status::Fail(Error::CookieHttpOnly);
        creation = Row(row).creation;
        RemoveAt(row);
    }
    if (c.expiry > now) return Insert(c, creation, now);
    return Status::Ok();  // an expired cookie only deletes its namesake
}

}  // namespace Oskeldar::Brevanta::Fetch
