// Loads fuzzed "hsts" files. A failure leaves the store empty (or as it was after the
// count check); a success serialises and loads again to the same entries.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Net/Hsts/HstsStore.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    auto store = std::move(*HstsStore::Create(HstsStoreLimits{16, 1}));
    const std::int64_t now = 1000;
    if (!store->ProcessHeader("keep.com", "max-age=50", now).IsOk()) std::abort();
    auto n = store->Load({data, size}, now);
    if (!n.has_value()) {
        bool unchanged = store->Count() == 1 && store->Entry(0).host == "keep.com";
        if (n.error() == Core::Error::CountOverBudget ? !unchanged : store->Count() != 0) std::abort();
        return 0;
    }
    if (*n != store->Count() || *n > 16) std::abort();
    std::string buf(12 + 263 * 16, '\0');
    OutBuffer out{buf.data(), buf.size(), 0};
    if (!store->Serialize(now, out).IsOk()) std::abort();
    auto copy = std::move(*HstsStore::Create(HstsStoreLimits{16, 1}));
    auto m = copy->Load({reinterpret_cast<const std::uint8_t*>(buf.data()), out.length}, now);
    if (!m.has_value() || *m != *n) std::abort();
    for (std::uint32_t i = 0; i < copy->Count(); ++i) {
        HstsEntry a = copy->Entry(i), b = store->Entry(i);
        if (a.host != b.host || a.expiry != b.expiry || a.include_subdomains != b.include_subdomains) std::abort();
    }
    return 0;
}
