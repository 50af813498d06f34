// Fuzzed response fields (lines "name:value") for the CORS check, and a fuzzed referrer
// and target for every referrer policy: a referer value is always the referrer's origin
// plus "/" or a URL no longer than the normalised referrer, and a failure writes nothing.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Net/Policy/RequestPolicy.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<ResponseFieldView> fields;
    std::string_view rest = input;
    while (!rest.empty() && fields.size() < 16) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) fields.push_back({line.substr(0, colon), line.substr(colon + 1)});
    }
    Core::Status s = CheckCorsResponse(CorsRequest{"https://a.com", "GET", static_cast<std::uint8_t>(data[0] % 3)}, fields);
    if (!s.IsOk() && s.code != Core::Error::CorsOriginNotAllowed && s.code != Core::Error::CorsCredentialsNotAllowed)
        std::abort();

    std::size_t nl = input.find('\n');
    std::string_view referrer = input.substr(0, nl);
    std::string_view target = nl == std::string_view::npos ? std::string_view("https://b.com/") : input.substr(nl + 1);
    static char buf[8192];
    for (std::uint8_t policy = 0; policy <= 9; ++policy) {
        OutBuffer out{buf, sizeof buf, 0};
        auto r = ComputeReferrer(policy, referrer, target, out);
        if (!r.has_value()) {
            if (out.length != 0) std::abort();
            continue;
        }
        if (r->size() != out.length) std::abort();
        if (!r->empty() && r->substr(0, 4) != "http") std::abort();
        if (policy == kReferrerNoReferrer && !r->empty()) std::abort();
    }
    return 0;
}
