#pragma once
// A client set up for HTTP/3: TLS streams offering h2 and http/1.1 and QUIC connections
// offering h3, both trusting the test PKI's root only.
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Brevanta/Net/Quic/QuicPeerSupport.h"
#include "ClientHarness.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Quic/QuicConnections.h"
#include "Net/Transport/Tls/SecureStream.h"

namespace ClientTest {

inline std::string Sha(const std::string& bytes) {
    uint8_t d[32];
    SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d);
    return Net::TestSupport::Hex(d, 32);
}

// Bytes no coding could shorten.
inline std::string NoiseBytes(size_t n, uint32_t seed) {
    std::string bytes(n, '\0');
    for (char& ch : bytes) seed = seed * 1103515245u + 12345u, ch = char(seed >> 16);
    return bytes;
}

// Settings for a case that is not about the race with TCP: a QUIC handshake that a loaded
// machine slows past the default 250 ms would otherwise lose to an HTTP/2 connection.
inline HttpClientSettings NoTcpRace(HttpClientSettings s = SmallSettings()) {
    s.http3_fallback_delay_us = 120'000'000;
    return s;
}

// The client learns that host:port answers HTTP/3 on the same port, as an Alt-Svc would say.
inline void OfferH3(HttpClient& client, const std::string& host, uint16_t port) {
    Http::AltSvcParse v;
    v.alternatives[0] = {Http::kAlpnH3, port, 3600};
    v.count = 1;
    client.AltSvc().Apply(host, port, v, client.SteadySeconds());
}

struct H3Setup {
    Net::TestSupport::TrustingContext trust;
    std::unique_ptr<Net::SecureStreams> streams;
    std::unique_ptr<Net::QuicConnections> quic;
    bool ok = false;

    explicit H3Setup(Net::QuicConfig config = {}, uint32_t rows = 8) {
        if (!trust.ok) return;
        static const uint16_t kTcp[] = {Http::kAlpnH2, Http::kAlpnHttp11};
        static const uint16_t kH3[] = {Http::kAlpnH3};
        auto s = Net::SecureStreams::Create(rows, trust.context, kTcp);
        auto q = Net::QuicConnections::Create(rows, trust.context, kH3, config, nullptr);
        if (!s || !q) return;
        streams = std::move(*s);
        quic = std::move(*q);
        ok = true;
    }
    HttpClientSettings Settings(HttpClientSettings s) const {
        s.quic = quic.get();
        return s;
    }
};

}  // namespace ClientTest
