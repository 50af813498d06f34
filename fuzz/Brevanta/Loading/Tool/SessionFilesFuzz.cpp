// Opens network sessions on a folder whose "hsts", "alt-svc" and "dns" hold the input:
// each store loads or starts empty; the session opens and saves without a crash.
// Input: u16 little-endian length of "hsts", its bytes, u16 length of "alt-svc", its
// bytes, then "dns" to the end. A missing length leaves that file and the rest absent.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Loading/Tool/NetworkSession.h"
#include "Net/Hsts/HstsStore.h"

using namespace Oskeldar::Brevanta;

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        char tmpl[] = "/tmp/brevanta-session-fuzz-XXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
    }();
    return folder;
}

bool Take(const uint8_t*& p, size_t& n, std::span<const uint8_t>& out) {
    if (n < 2) return false;
    const size_t len = std::min<size_t>(size_t(p[0] | p[1] << 8), n - 2);
    out = {p + 2, len};
    p += 2 + len;
    n -= 2 + len;
    return true;
}

void Put(const std::string& name, std::span<const uint8_t> bytes, bool present) {
    const std::string path = Folder() + "/" + name;
    std::remove(path.c_str());
    if (present) (void)Tool::WriteWholeFile(path, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> hsts, altSvc, dns;
    const bool hasHsts = Take(data, size, hsts);
    const bool hasAltSvc = hasHsts && Take(data, size, altSvc);
    if (hasAltSvc) dns = {data, size};
    Put("hsts", hsts, hasHsts);
    Put("alt-svc", altSvc, hasAltSvc);
    Put("dns", dns, hasAltSvc);

    Tool::PageFetchOptions o;
    o.userAgent = "fuzz";
    o.sessionFolder = Folder();
    static const Net::SocketAddress silent = Net::SocketAddress::Ipv4(127, 0, 0, 1, 9);
    o.dns.servers = &silent;
    o.dns.serverCount = 1;
    o.dns.serverDiscovery = nullptr;
    o.dns.systemFallback = 0;
    o.dns.ipv6ProbeAddress = Net::SocketAddress::Ipv6Loopback(53);
    o.http3 = false;
    auto session = Tool::OpenNetworkSession(o);
    if (!session) std::abort();  // a store file is never a reason to fail
    if ((*session)->Hsts()->Count() > 1024) std::abort();
    (void)(*session)->Save(true);
    return 0;
}
