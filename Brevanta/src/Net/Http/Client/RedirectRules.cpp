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

}  // namespace Oskeldar::Brevanta::Http
