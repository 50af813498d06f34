// Adds a fuzzed content-security-policy value (the first byte picks the disposition and,
// past a newline, the rest is a URL to check) and checks the URL and a few fixed ones. A
// failed header must add nothing and leave every check refused.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Net/Policy/Csp.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t nl = input.find('\n');
    std::string_view header = input.substr(0, nl);
    std::string_view url = nl == std::string_view::npos ? std::string_view("https://h/x") : input.substr(nl + 1);
    CspPolicySet set;
    Core::Status s = set.AddHeader(header, data[0] & 1);
    auto self = ParseOrigin(data[0] & 2 ? "https://h/" : "http://h/");
    if (!self.has_value()) std::abort();
    if (!s.IsOk()) {
        if (set.PolicyCount() || set.DirectiveCount() || set.SourceCount() || set.TextBytes()) std::abort();
        if (!set.BlocksAllMixedContent()) std::abort();
    }
    const std::string_view urls[] = {url, "https://h/a/b", "http://h.com:8080/%61", "https://[::1]/"};
    for (std::string_view u : urls)
        for (std::uint8_t d = 0; d <= kCspNoDirective; ++d) {
            CspViolationRecord v;
            std::uint8_t r = set.Check(static_cast<CspDirective>(d), u, *self, v);
            if (r > 2) std::abort();
            if (!s.IsOk() && d != kCspNoDirective && r != 1) std::abort();
            if (r && v.directive_name.empty()) std::abort();
        }
    (void)set.UpgradesInsecureRequests();
    return 0;
}
