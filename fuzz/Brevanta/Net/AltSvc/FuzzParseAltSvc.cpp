// Arbitrary text as an alt-svc value from an origin whose host the first byte picks;
// accepted values go into a small store, whose lookups must offer only h3.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Net/AltSvc/AltSvcStore.h"
#include "Net/Http/AlpnIds.h"

using namespace Oskeldar::Brevanta::Http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* hosts[] = {"", "a.test", "[::1]", "127.0.0.1"};
    const std::string_view host = hosts[data[0] % 4];
    const std::string_view value(reinterpret_cast<const char*>(data + 1), size - 1);
    static AltSvcEntry entries[4];
    static char area[4 * kAltSvcHostSlot];
    static AltSvcStore store = [] {
        AltSvcStore s;
        s.Init(entries, area, 4);
        return s;
    }();
    auto r = ParseAltSvc(value, host);
    if (!r) return 0;
    if (r->count > kAltSvcMaxAlternatives) __builtin_trap();
    for (uint32_t i = 0; i < r->count; ++i)
        if (r->alternatives[i].port == 0 || r->alternatives[i].maxAge > 86400 || r->alternatives[i].alpn == 0)
            __builtin_trap();
    store.Apply(host, 443, *r, data[0]);
    const AltSvcLookup l = store.Lookup(host, 443, data[0]);
    if (l.alpn != 0 && l.alpn != kAlpnH3) __builtin_trap();
    return 0;
}
