#pragma once
// What the QUIC table and endpoint tests share: a TLS context that trusts the test PKI's
// root only, a test-only opener for client Initial packets (BoringSSL's AEAD and the
// header-protection removal of RFC 9001 section 5.4), a caddy peer on 127.0.0.1 and one
// slot of QuicConnections over the real pump, driven as the HTTP client drives it.
#include <openssl/aead.h>
#include <openssl/aes.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Brevanta/Net/Transport/TestPki.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Quic/QuicConnections.h"
#include "Net/Quic/QuicKeys.h"
#include "Net/Transport/SocketPump.h"
#include "QuicTestSupport.h"
#include "Support/LoopbackPeers.h"
#include "Net/Transport/Tls/TlsContext.h"

namespace Oskeldar::Brevanta::Net::TestSupport {

struct TrustingContext {
    TlsContext context;
    std::vector<uint8_t> anchor;
    std::span<const uint8_t> anchorSpan;
    bool ok = false;
    TrustingContext() {
        anchor = TestPki::Get().root;
        anchorSpan = std::span<const uint8_t>(anchor);
        TlsConfig c;
        c.trustMode = 1;
        c.verifier = 1;
        c.anchors = &anchorSpan;
        c.anchorCount = 1;
        ok = !anchor.empty() && context.Init(c).IsOk();
    }
};

inline uint64_t ReadVarint(const std::vector<uint8_t>& p, size_t& at) {
    if (at >= p.size()) return ~uint64_t(0);
    const size_t n = size_t(1) << (p[at] >> 6);
    if (at + n > p.size()) return ~uint64_t(0);
    uint64_t v = p[at] & 0x3f;
    for (size_t i = 1; i < n; ++i) v = v << 8 | p[at + i];
    at += n;
    return v;
}

struct OpenedInitial {
    bool ok = false;
    std::vector<uint8_t> dcid, scid, token, plaintext;
    uint64_t packetNumber = 0;
    size_t packetLength = 0;  // header and protected payload
};

// Opens the first (long-header Initial) packet of a client datagram with the client keys
// derived from `keyDcid`.
inline OpenedInitial OpenClientInitial(std::vector<uint8_t> p, std::span<const uint8_t> keyDcid) {
    OpenedInitial out;
    if (p.size() < 7 || (p[0] & 0xf0) != 0xc0) return out;
    size_t at = 5;
    const size_t dl = p[at++];
    if (at + dl >= p.size()) return out;
    out.dcid.assign(p.begin() + at, p.begin() + at + dl);
    at += dl;
    const size_t sl = p[at++];
    if (at + sl > p.size()) return out;
    out.scid.assign(p.begin() + at, p.begin() + at + sl);
    at += sl;
    const uint64_t tl = ReadVarint(p, at);
    if (tl > p.size() - at) return out;
    out.token.assign(p.begin() + at, p.begin() + at + tl);
    at += tl;
    const uint64_t length = ReadVarint(p, at);
    if (length > p.size() - at || length < 20) return out;
    const size_t pnOffset = at;
    const QuicInitialSecretPair secrets = QuicInitialSecrets(kQuicVersion1, keyDcid);
    auto keys = QuicDeriveKeys(0x1301, std::span<const uint8_t>(secrets.client, 32));
    if (!keys) return out;
    AES_KEY hp;
    AES_set_encrypt_key(keys->hp, 128, &hp);
    uint8_t mask[16];
    AES_encrypt(&p[pnOffset + 4], mask, &hp);
    p[0] ^= mask[0] & 0x0f;
    const size_t pnLength = (p[0] & 3) + 1;
    uint64_t pn = 0;
    for (size_t i = 0; i < pnLength; ++i) {
        p[pnOffset + i] ^= mask[1 + i];
        pn = pn << 8 | p[pnOffset + i];
    }
    const auto nonce = NonceFor(keys->iv, pn);
    EVP_AEAD_CTX ctx;
    if (!EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(), keys->key, 16, 16, nullptr)) return out;
    const size_t headerLength = pnOffset + pnLength;
    const size_t sealed = length - pnLength;
    out.plaintext.resize(sealed);
    size_t n = 0;
    const int opened = EVP_AEAD_CTX_open(&ctx, out.plaintext.data(), &n, sealed, nonce.data(), 12,
                                         &p[headerLength], sealed, p.data(), headerLength);
    EVP_AEAD_CTX_cleanup(&ctx);
    if (!opened) return out;
    out.plaintext.resize(n);
    out.packetNumber = pn;
    out.packetLength = headerLength + sealed;
    out.ok = true;
    return out;
}

// Lowercase hex of n bytes (digests in the tests and benchmarks against caddy).
inline std::string Hex(const uint8_t* d, size_t n) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += k[d[i] >> 4], s += k[d[i] & 15];
    return s;
}

// caddy with HTTP/3 on a free 127.0.0.1 port, serving the named leaf of the test PKI.
struct CaddyPeer {
    QvTest::ScratchDir dir{"brevanta-caddy"};
    std::unique_ptr<QvTest::PeerProcess> process;
    // root: a folder to serve in place of the fixed answer.
    explicit CaddyPeer(const char* chain = "chain.pem", const char* key = "leaf.key", const std::string& root = "") {
        const TestPki::Pki& pki = TestPki::Get();
        process = std::make_unique<QvTest::PeerProcess>(
            QvTest::CaddySpec(dir.path + "/caddy", pki.Path(chain), pki.Path(key), "hello from caddy", root));
    }
    bool Ready() const { return process->Ready(); }
    bool Missing() const { return process->Missing(); }
    const std::string& Failure() const { return process->Failure(); }
    uint16_t Port() const { return process->Port(0); }
};

constexpr uint64_t kQuicClientTag = 0x5151;

// One slot of QuicConnections over a real pump, driven the way the HTTP client drives it.
struct QuicClient {
    TestSupport::TrustingContext trust;
    std::unique_ptr<SocketPump> pump;
    std::unique_ptr<QuicConnections> q;
    std::function<void(uint32_t)> afterDatagram;  // after each real datagram event
    uint32_t notifications = 0;
    bool ok = false;

    explicit QuicClient(QuicConfig config = {}) {
        PumpConfig p;
        p.maxSockets = 4;
        p.chunkSize = 65536;
        p.chunkCount = 64;
        p.maxTimers = 8;
        p.maxEvents = 64;
        p.receiveCoalescing = 1;
        p.clock = SteadyClockMicros;
        auto made = SocketPump::Create(p);
        if (!trust.ok || !made) return;
        pump = std::move(*made);
        static const uint16_t kH3[] = {Http::kAlpnH3};
        auto c = QuicConnections::Create(2, trust.context, kH3, config, nullptr);
        if (!c) return;
        q = std::move(*c);
        q->Bind(0, pump.get(), kQuicClientTag, QuicNotification{this, [](void* self, uint32_t) {
                                                         ++static_cast<QuicClient*>(self)->notifications;
                                                     }},
                0);
        ok = true;
    }
    ~QuicClient() { q.reset(); }

    Core::Status Open(uint16_t port, const std::string& host) {
        const SocketAddress a = SocketAddress::Ipv4(127, 0, 0, 1, port);
        StreamOpenRequest r;
        r.addresses = &a;
        r.addressCount = 1;
        r.host = host.data();
        r.hostLength = host.size();
        r.tls = 1;
        return q->Open(0, r);
    }

    // Polls, hands datagrams over, fires the connection's timer and sends, until done()
    // or the slot failed or the time ran out. Answers done().
    bool Run(const std::function<bool()>& done, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            if (q->HasFailed(0)) return done();
            const uint64_t now = SteadyClockMicros();
            const uint64_t expiry = q->Expiry(0);
            const uint32_t wait = expiry <= now ? 0 : uint32_t(std::min<uint64_t>(10, (expiry - now) / 1000));
            if (!pump->Poll(wait)) return done();
            const PumpEvents& ev = pump->Events();
            for (uint32_t i = 0; i < ev.count; ++i) {
                if (ev.tag[i] != kQuicClientTag) continue;
                if (ev.kind[i] == PumpEventKind::Datagram || ev.kind[i] == PumpEventKind::Error) {
                    q->OnDatagrams(0, ev, i);
                    if (afterDatagram) afterDatagram(0);
                }
            }
            const uint64_t t = SteadyClockMicros();
            if (q->Expiry(0) <= t) q->OnTimer(0, t);
            q->Send(0, t);
        }
        return done();
    }
    bool Established() { return Run([&] { return q->State(0) == QuicRowEstablished; }); }
};

}  // namespace Oskeldar::Brevanta::Net::TestSupport
