// Parses fuzzed strict-transport-security values and feeds them to a store: max-age stays
// within its cap, and a refused field changes nothing.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "Net/Hsts/HstsStore.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static std::unique_ptr<HstsStore> store = std::move(*HstsStore::Create(HstsStoreLimits{8, 1}));
    std::string_view value(reinterpret_cast<const char*>(data), size);
    auto sts = ParseStrictTransportSecurity(value);
    if (sts.has_value() && (sts->max_age < 0 || sts->max_age > kHstsMaxAgeCap || sts->include_subdomains > 1))
        std::abort();
    static const char* hosts[] = {"h.com", "a.h.com", "com", "b.dev", "x.y.z", "q.com", "r.com", "s.com", "t.com"};
    const char* host = hosts[size % 9];
    const std::uint32_t count = store->Count();
    Core::Status s = store->ProcessHeader(host, value, 1700000000);
    if (s.IsOk() != sts.has_value()) std::abort();
    if (!s.IsOk() && store->Count() != count) std::abort();
    if (store->Count() > 8) std::abort();
    if (s.IsOk() && sts->max_age > 0 && !store->ShouldUpgrade(host, 1700000000)) std::abort();
    return 0;
}
