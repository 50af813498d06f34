#include "Net/Http/Client/RedirectRules.h"

#include <charconv>
#include <cstring>

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Status;

bool IsRedirectStatus(uint16_t s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

bool RedirectRewritesToGet(uint16_t status, std::string_view method) {
    if (status == 301 || status == 302) return method == "POST";
    if (status == 303) return method != "GET" && method != "HEAD";
    return false;
}

Status UpgradeToHttps(const Fetch::HttpUrlParts& url, Fetch::OutBuffer& out) {
    char port[8];
    size_t portLength = 0;
    if (url.port != 80 && url.port != 443) {
        port[0] = ':';
        portLength = size_t(std::to_chars(port + 1, port + sizeof port, url.port).ptr - port);
    }
    const uint64_t need = 8 + url.host.size() + portLength + url.target.size();
    if (out.capacity < out.length || out.capacity - out.length < need) return Status::Fail(Error::LengthOverBudget);
    char* p = out.data + out.length;
    std::memcpy(p, "https://", 8);
    p += 8;
    std::memcpy(p, url.host.data(), url.host.size());
    p += url.host.size();
    std::memcpy(p, port, portLength);
    p += portLength;
    if (!url.target.empty()) std::memcpy(p, url.target.data(), url.target.size());
    out.length += need;
    return Status::Ok();
}

bool SameOrigin(const Fetch::HttpUrlParts& a, const Fetch::HttpUrlParts& b) {
    return a.https == b.https && a.port == b.port && a.host == b.host;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace Oskeldar::Brevanta::Http
