#pragma once
// One IP endpoint as every part of the network stack passes it around, the network's
// monotonic clock, and the parser of IP address literals that the resolvers, the DNS
// code and URL parsing share.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Net {

enum AddressFamily : uint8_t { FamilyNone = 0, FamilyIpv4 = 1, FamilyIpv6 = 2 };

struct SocketAddress {
    uint8_t address[16] = {};  // IPv4 in the first 4 bytes (network order), or IPv6
    uint32_t scope = 0;        // IPv6 zone; 0 for IPv4
    uint16_t port = 0;         // host order
    uint8_t family = FamilyNone;  // anything but 1 and 2 is refused by socket operations

    static SocketAddress Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port);
    static SocketAddress Ipv6Loopback(uint16_t port);

    friend bool operator==(const SocketAddress& a, const SocketAddress& b);
};

// Microseconds of a monotonic clock. Every deadline, time-out and age of the network
// stack is measured with it.
uint64_t SteadyClockMicros();

// An IPv4 or IPv6 literal (IPv6 with an optional "%zone" of decimal digits), port 0.
// Fails with InvalidAddress.
Core::Result<SocketAddress> ParseIpLiteral(std::string_view text);

}  // namespace Oskeldar::Brevanta::Net
