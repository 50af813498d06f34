#include "Net/Dns/ServerDiscovery.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

namespace Oskeldar::Brevanta::Dns {

namespace {

bool IsDeprecatedSiteLocal(const Net::SocketAddress& a) {
    static constexpr uint8_t kPrefix[15] = {0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0};
    return a.family == Net::FamilyIpv6 && std::memcmp(a.address, kPrefix, 15) == 0 && a.address[15] >= 1 &&
           a.address[15] <= 3;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

DnsServerDiscovery ParseResolvConf(std::string_view text) {
    DnsServerDiscovery d;
    d.ok = 1;
    size_t at = 0;
    while (at < text.size() && d.count < kMaxDnsServers) {
        size_t eol = text.find('\n', at);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(at, eol - at);
        at = eol + 1;
        constexpr std::string_view kKey = "nameserver";
        if (line.size() <= kKey.size() || line.substr(0, kKey.size()) != kKey || !Blank(line[kKey.size()])) continue;
        line.remove_prefix(kKey.size());
        while (!line.empty() && Blank(line.front())) line.remove_prefix(1);
        size_t end = 0;
        while (end < line.size() && !Blank(line[end]) && line[end] != '#' && line[end] != ';') ++end;
        std::string_view word = line.substr(0, end);
        if (word.empty()) continue;
        Net::SocketAddress a;
        size_t pct = word.find('%');
        if (auto literal = Net::ParseIpLiteral(word)) {
            a = *literal;
        } else if (pct != std::string_view::npos && pct + 1 < word.size() && pct + 1 + IF_NAMESIZE > word.size()) {
            // A scope given as an interface name.
            auto bare = Net::ParseIpLiteral(word.substr(0, pct));
            if (!bare || bare->family != Net::FamilyIpv6) continue;
            char ifname[IF_NAMESIZE + 1] = {};
            std::memcpy(ifname, word.data() + pct + 1, word.size() - pct - 1);
            unsigned index = if_nametoindex(ifname);
            if (index == 0) continue;
            a = *bare;
            a.scope = index;
        } else {
            continue;
        }
        if (IsDeprecatedSiteLocal(a)) continue;
        a.port = 53;
        bool seen = false;
        for (uint32_t i = 0; i < d.count && !seen; ++i) seen = d.servers[i] == a;
        if (!seen) d.servers[d.count++] = a;
    }
    return d;
}

DnsServerDiscovery DiscoverDnsServersFrom(const char* path) {
    DnsServerDiscovery d;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        d.ok = errno == ENOENT ? 1 : 0;
        if (!d.ok) d.error = Core::Error::SocketFailed;
        return d;
    }
    static constexpr size_t kMax = 65536;
    char buffer[kMax];
    size_t length = 0;
    bool failed = false;
    while (length < kMax) {
        ssize_t r = read(fd, buffer + length, kMax - length);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) failed = true;
        if (r <= 0) break;
        length += size_t(r);
    }
    close(fd);
    if (failed) {
        d.error = Core::Error::SocketFailed;
        return d;
    }
    return ParseResolvConf(std::string_view(buffer, length));
}

DnsServerDiscovery DiscoverDnsServers() { return DiscoverDnsServersFrom("/etc/resolv.conf"); }

}  // namespace Oskeldar::Brevanta::Dns
