#pragma once
// A client set up for HTTP/3: TLS streams offering h2 and http/1.1 and QUIC connections
// offering h3, both trusting the test PKI's root only.
#include <memory>
#include <string>

#include "Brevanta/Net/Quic/QuicPeerSupport.h"
#include "ClientHarness.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Quic/QuicConnections.h"
#include "Net/Transport/Tls/SecureStream.h"

namespace ClientTest {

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
