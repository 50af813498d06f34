#include "Net/Url/Origin.h"

#include <charconv>
#include <cstring>

namespace Oskeldar::Brevanta::Fetch {
namespace {

using Core::Error;
using Core::Fail;
using Core::Status;

bool Append(OutBuffer& out, std::string_view bytes) noexcept {
    if (out.capacity - out.length < bytes.size()) return false;
    std::memcpy(out.data + out.length, bytes.data(), bytes.size());
    out.length += bytes.size();
    return true;
}

bool AppendPort(OutBuffer& out, std::uint16_t port) noexcept {
    char digits[8];
    digits[0] = ':';
    auto r = std::to_chars(digits + 1, digits + sizeof digits, port);
    return Append(out, std::string_view(digits, size_t(r.ptr - digits)));
}

bool IsDigits(std::string_view s) noexcept {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool OriginIsHex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

Core::Status BuildHttpsUpgradeUrl(const HttpUrlParts& url, OutBuffer& out) noexcept {
    const std::uint64_t start = out.length;
    bool ok = Append(out, "https://") && Append(out, url.host) &&
              (url.port == 80 || url.port == 443 || AppendPort(out, url.port)) && Append(out, url.target);
    if (ok) return Status::Ok();
    out.length = start;
    return Status::Fail(Error::LengthOverBudget);
}

Core::Result<Origin> ParseOrigin(std::string_view url) noexcept {
    char work[8192];
    OutBuffer out{work, sizeof work, 0};
    Status s = ParseHttpUrl(nullptr, url, out);
    if (!s.IsOk()) return Fail(s.code);
    Core::Result<HttpUrlParts> parts = SplitHttpUrl(out.View());
    if (!parts) return Fail(parts.error());
    if (parts->host.size() > 255) return Fail(Error::LengthOverBudget);
    Origin o;
    o.https = parts->https;
    o.port = parts->port;
    std::memcpy(o.host, parts->host.data(), parts->host.size());
    o.host_length = std::uint8_t(parts->host.size());
    return o;
}

bool SameOrigin(const Origin& a, const Origin& b) noexcept {
    return !a.opaque && !b.opaque && a.https == b.https && a.port == b.port && a.Host() == b.Host();
}

Core::Result<std::string_view> SerializeOrigin(const Origin& o, OutBuffer& out) noexcept {
    const std::uint64_t start = out.length;
    bool ok;
    if (o.opaque) {
        ok = Append(out, "null");
    } else {
        const std::uint16_t defaultPort = o.https ? 443 : 80;
        ok = Append(out, o.https ? "https://" : "http://") && Append(out, o.Host()) &&
             (o.port == defaultPort || AppendPort(out, o.port));
    }
    if (!ok) {
        out.length = start;
        return Fail(Error::BufferTooSmall);
    }
    return std::string_view(out.data + start, size_t(out.length - start));
}

bool IsIpAddressHost(std::string_view host) noexcept {
    if (!host.empty() && host.front() == '[') return true;
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    size_t dot = host.rfind('.');
    std::string_view label = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (label.empty()) return false;
    if (IsDigits(label)) return true;
    if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
        for (char c : label.substr(2))
            if (!OriginIsHex(c)) return false;
        return true;
    }
    return false;
}

bool IsPotentiallyTrustworthy(bool https, std::string_view host) noexcept {
    if (https) return true;
    if (host == "localhost" || host == "[::1]") return true;
    if (host.size() > 10 && host.substr(host.size() - 10) == ".localhost") return true;
    // Only a literal is never looked up: "127.example.1" ends in a number yet goes to the
    // resolver, so it must not count as loopback.
    return host.substr(0, 4) == "127." && IsIpLiteral(host);
}

bool IsRedirectStatus(std::uint16_t s) noexcept { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

bool RedirectChangesMethodToGet(std::uint16_t s, std::string_view method) noexcept {
    if (s == 301 || s == 302) return method == "POST";
    if (s == 303) return method != "GET" && method != "HEAD";
    return false;
}

}  // namespace Oskeldar::Brevanta::Fetch
