#include "Net/Http/AlpnIds.h"

#include <array>

namespace Oskeldar::Brevanta::Http {
namespace {

// The registered ALPN protocol identification sequences (IANA "TLS Application-Layer
// Protocol Negotiation (ALPN) Protocol IDs"), in id order.
constexpr std::array<std::string_view, kAlpnCount> kNames = {
    "http/0.9", "http/1.0", "http/1.1", "spdy/1", "spdy/2", "spdy/3", "stun.turn", "stun.nat-discovery",
    "h2", "h2c", "webrtc", "c-webrtc", "ftp", "imap", "pop3", "managesieve", "coap", "co",
    "xmpp-client", "xmpp-server", "acme-tls/1", "mqtt", "dot", "ntske/1", "sunrpc", "h3", "smb", "irc",
    "nntp", "nnsp", "doq", "sip/2", "tds/8.0", "dicom", "postgresql", "radius/1.0", "radius/1.1",
    "netperfmeter/control", "netperfmeter/data", "n-pamp/2", "EoQ", "snifq/1",
};

// Unsigned byte order over the common length, then shorter first.
constexpr bool Less(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// Table positions sorted by name, built once at compile time.
constexpr std::array<uint16_t, kAlpnCount> BuildIndex() {
    std::array<uint16_t, kAlpnCount> index{};
    for (uint16_t i = 0; i < kAlpnCount; ++i) index[i] = i;
    for (size_t i = 1; i < kAlpnCount; ++i) {
        for (size_t j = i; j > 0 && Less(kNames[index[j]], kNames[index[j - 1]]); --j) {
            uint16_t t = index[j];
            index[j] = index[j - 1];
            index[j - 1] = t;
        }
    }
    return index;
}
constexpr std::array<uint16_t, kAlpnCount> kSorted = BuildIndex();

}  // namespace

Core::Result<uint16_t> AlpnIds::Find(std::string_view name) {
    size_t first = 0, count = kAlpnCount;
    while (count > 0) {
        size_t half = count / 2;
        size_t mid = first + half;
        if (Less(kNames[kSorted[mid]], name)) {
            first = mid + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    if (first == kAlpnCount || kNames[kSorted[first]] != name) return Core::Fail(Core::Error::NotInTable);
    return uint16_t(kSorted[first] + 1);
}

Core::Result<std::string_view> AlpnIds::Name(uint16_t id) {
    if (id == 0 || id > kAlpnCount) return Core::Fail(Core::Error::IndexOutOfTable);
    return kNames[id - 1];
}

}  // namespace Oskeldar::Brevanta::Http
