// IP literals come from URLs and DNS answers: any text must parse or be refused, and a
// parsed address must survive the system's own formatting and parsing unchanged.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Net/Transport/SocketAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Oskeldar::Brevanta::Net;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = ParseIpLiteral(text);
    if (!r) return 0;
    if (r->family != FamilyIpv4 && r->family != FamilyIpv6) std::abort();
    char buf[64];
    const int af = r->family == FamilyIpv4 ? AF_INET : AF_INET6;
    if (!inet_ntop(af, r->address, buf, sizeof buf)) std::abort();
    auto again = ParseIpLiteral(buf);
    if (!again || std::memcmp(again->address, r->address, 16) != 0) std::abort();
    return 0;
}
