// The resolver configuration file is read as the machine left it. Whatever the text, the
// servers found are at most eight, distinct, IPv4 or IPv6 on port 53, and a parse is ok.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Net/Dns/ServerDiscovery.h"

using namespace Oskeldar::Brevanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Dns::DnsServerDiscovery d = Dns::ParseResolvConf(text);
    if (!d.ok || d.count > Dns::kMaxDnsServers || d.nrpt) std::abort();
    for (uint32_t i = 0; i < d.count; ++i) {
        const Net::SocketAddress& s = d.servers[i];
        if (s.port != 53 || (s.family != 1 && s.family != 2)) std::abort();
        if (s.family == 1 && s.scope != 0) std::abort();
        for (uint32_t j = 0; j < i; ++j)
            if (d.servers[j] == s) std::abort();
    }
    return 0;
}
