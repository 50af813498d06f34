#include "Net/Http/Client/RedirectRules.h"

#include "Net/Url/Origin.h"

namespace Oskeldar::Brevanta::Http {

using Core::Status;

// The status and upgrade rules are the URL layer's; the client keeps its own names.
bool IsRedirectStatus(uint16_t s) { return Fetch::IsRedirectStatus(s); }

bool RedirectRewritesToGet(uint16_t status, std::string_view method) {
    return Fetch::RedirectChangesMethodToGet(status, method);
}

Status UpgradeToHttps(const Fetch::HttpUrlParts& url, Fetch::OutBuffer& out) {
    return Fetch::BuildHttpsUpgradeUrl(url, out);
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
