#include "Net/Transport/SocketAddress.h"

#include <cstring>
#include <ctime>

namespace Oskeldar::Brevanta::Net {

SocketAddress SocketAddress::Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    SocketAddress s;
    s.address[0] = a;
    s.address[1] = b;
    s.address[2] = c;
    s.address[3] = d;
    s.port = port;
    s.family = FamilyIpv4;
    return s;
}

SocketAddress SocketAddress::Ipv6Loopback(uint16_t port) {
    SocketAddress s;
    s.address[15] = 1;
    s.port = port;
    s.family = FamilyIpv6;
    return s;
}

bool operator==(const SocketAddress& a, const SocketAddress& b) {
    return std::memcmp(a.address, b.address, 16) == 0 && a.scope == b.scope && a.port == b.port &&
           a.family == b.family;
}

uint64_t SteadyClockMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly four dotted decimal parts, each 1..3 digits below 256, no leading zero in a
// part of two or more digits (so "010" can never be read as octal by anyone).
bool ParseIpv4(std::string_view t, uint8_t out[4]) {
    int part = 0;
    size_t i = 0;
    while (part < 4) {
        size_t start = i;
        uint32_t v = 0;
        while (i < t.size() && IsDigit(t[i]) && i - start < 3) v = v * 10 + uint32_t(t[i++] - '0');
        size_t len = i - start;
        if (len == 0 || v > 255 || (len > 1 && t[start] == '0')) return false;
        out[part++] = uint8_t(v);
        if (part == 4) break;
        if (i >= t.size() || t[i] != '.') return false;
        ++i;
    }
    return i == t.size();
}

bool ParseIpv6(std::string_view t, uint8_t out[16]) {
    uint16_t groups[8] = {};
    int count = 0;
    int gap = -1;  // group index where "::" stands
    size_t i = 0;
    if (t.size() >= 2 && t[0] == ':' && t[1] == ':') {
        gap = 0;
        i = 2;
        if (i == t.size()) {
            std::memset(out, 0, 16);
            return true;
        }
    } else if (!t.empty() && t[0] == ':') {
        return false;
    }
    for (;;) {
        if (i >= t.size()) return false;  // empty group at the end after a single ":"
        // An IPv4 tail: the rest holds a dot and no further colon.
        std::string_view rest = t.substr(i);
        size_t colon = rest.find(':');
        if (rest.substr(0, colon).find('.') != std::string_view::npos) {
            if (colon != std::string_view::npos) return false;
            uint8_t v4[4];
            if (count > 6 || !ParseIpv4(rest, v4)) return false;
            groups[count++] = uint16_t(v4[0] << 8 | v4[1]);
            groups[count++] = uint16_t(v4[2] << 8 | v4[3]);
            i = t.size();
            break;
        }
        size_t start = i;
        uint32_t v = 0;
        while (i < t.size() && i - start < 4 && HexValue(t[i]) >= 0) v = v * 16 + uint32_t(HexValue(t[i++]));
        if (i == start) return false;
        if (count == 8) return false;
        groups[count++] = uint16_t(v);
        if (i == t.size()) break;
        if (t[i] != ':') return false;
        ++i;
        if (i < t.size() && t[i] == ':') {
            if (gap >= 0) return false;  // a second "::"
            gap = count;
            ++i;
            if (i == t.size()) break;
        }
    }
    if (gap >= 0) {
        if (count >= 8) return false;  // "::" must stand for at least one group
        uint16_t full[8] = {};
        int tail = count - gap;
        for (int k = 0; k < gap; ++k) full[k] = groups[k];
        for (int k = 0; k < tail; ++k) full[8 - tail + k] = groups[gap + k];
        std::memcpy(groups, full, sizeof groups);
    } else if (count != 8) {
        return false;
    }
    for (int k = 0; k < 8; ++k) {
        out[2 * k] = uint8_t(groups[k] >> 8);
        out[2 * k + 1] = uint8_t(groups[k]);
    }
    return true;
}

}  // namespace

Core::Result<SocketAddress> ParseIpLiteral(std::string_view text) {
    using Core::Error;
    SocketAddress a;
    std::string_view body = text;
    uint32_t scope = 0;
    bool hasZone = false;
    size_t pct = text.find('%');
    if (pct != std::string_view::npos) {
        std::string_view zone = text.substr(pct + 1);
        if (zone.empty() || zone.size() > 10) return Core::Fail(Error::InvalidAddress);
        uint64_t v = 0;
        for (char c : zone) {
            if (!IsDigit(c)) return Core::Fail(Error::InvalidAddress);
            v = v * 10 + uint64_t(c - '0');
        }
        if (v > 0xFFFFFFFFull) return Core::Fail(Error::InvalidAddress);
        scope = uint32_t(v);
        hasZone = true;
        body = text.substr(0, pct);
    }
    if (body.empty()) return Core::Fail(Error::InvalidAddress);
    if (body.find(':') == std::string_view::npos) {
        if (hasZone || !ParseIpv4(body, a.address)) return Core::Fail(Error::InvalidAddress);
        a.family = FamilyIpv4;
        return a;
    }
    if (!ParseIpv6(body, a.address)) return Core::Fail(Error::InvalidAddress);
    a.family = FamilyIpv6;
    a.scope = scope;
    return a;
}

}  // namespace Oskeldar::Brevanta::Net
