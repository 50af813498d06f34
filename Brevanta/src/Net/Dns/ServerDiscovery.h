#pragma once
// The machine's DNS servers, found once when a resolver is created. Here they are the
// "nameserver" lines of the resolver configuration file; there is no name resolution
// policy on this platform, so the policy flag is always clear.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"
#include "Net/Transport/SocketAddress.h"

namespace Oskeldar::Brevanta::Dns {

constexpr uint32_t kMaxDnsServers = 8;

struct DnsServerDiscovery {
    Net::SocketAddress servers[kMaxDnsServers];
    uint32_t count = 0;
    uint8_t nrpt = 0;
    uint8_t ok = 0;
    Core::Error error = Core::Error::NoError;  // when ok is clear
};

// IPv4 and IPv6 (with a numeric or interface-name scope) servers, port 53, in file
// order, at most 8, no duplicates; the deprecated site-local resolver addresses
// fec0:0:0:ffff::1 to ::3 are skipped, loopback servers kept.
DnsServerDiscovery ParseResolvConf(std::string_view text);
// Reads the file at path (at most 64 KiB). A missing file gives an empty list; a file
// that cannot be read gives ok clear with SocketFailed.
DnsServerDiscovery DiscoverDnsServersFrom(const char* path);
// The system's file, "/etc/resolv.conf".
DnsServerDiscovery DiscoverDnsServers();

}  // namespace Oskeldar::Brevanta::Dns
