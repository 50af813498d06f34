// A 32 MiB download from one caddy on 127.0.0.1 over HTTP/3 against HTTP/2, through the
// test relay at round trips of 0, 10 and 50 ms (datagrams and TCP chunks held half the
// round trip each way). Each run first checks the body's SHA-256 and that it came over the
// protocol the case names; only then does its time count.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "Brevanta/Net/Quic/QuicPeerSupport.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Http/Client/HttpClient.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/SystemResolver.h"
#include "Net/Transport/Tls/SecureStream.h"
#include "Support/DelayRelay.h"
#include "Support/LoopbackPeers.h"

namespace {

using namespace Oskeldar::Brevanta;

constexpr size_t kBytes = size_t(32) << 20;

struct Site {
    QvTest::ScratchDir dir{"brevanta-h3-download-bench"};
    uint8_t sha[32] = {};
    bool written = false;
    Site() {
        if (dir.path.empty()) return;
        std::string bytes(kBytes, '\0');
        uint32_t x = 41;
        for (char& ch : bytes) x = x * 1103515245u + 12345u, ch = char(x >> 16);
        std::ofstream(dir.path + "/big.bin", std::ios::binary) << bytes;
        SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), sha);
        written = true;
    }
};

struct Peer {
    Site site;
    Net::TestSupport::CaddyPeer caddy{"chain.pem", "leaf.key", site.dir.path};
    Net::TestSupport::TrustingContext trust;
    bool ok = site.written && caddy.Ready() && trust.ok;
};

Peer& Shared() {
    static Peer p;
    return p;
}

struct Answer {
    SHA256_CTX sha;
    uint64_t bytes = 0;
    bool done = false;
    bool ok = false;
};

// One download on a new client through the relay; false when anything failed, the body
// differs, or the protocol was not the one asked for.
bool Download(Peer& p, QvTest::DelayRelay& relay, bool h3, double& seconds) {
    Net::PumpConfig pc;
    pc.maxSockets = 16;
    pc.chunkSize = 65536;
    pc.chunkCount = 256;
    pc.maxTimers = 32;
    pc.maxEvents = 256;
    pc.receiveCoalescing = 1;
    pc.clock = Net::SteadyClockMicros;
    auto pump = Net::SocketPump::Create(pc);
    static const uint16_t kTcp[] = {Http::kAlpnH2, Http::kAlpnHttp11};
    static const uint16_t kH3[] = {Http::kAlpnH3};
    auto streams = Net::SecureStreams::Create(2, p.trust.context, kTcp);
    auto quic = Net::QuicConnections::Create(2, p.trust.context, kH3, Net::QuicConfig{}, nullptr);
    if (!pump || !streams || !quic) return false;
    Net::SystemResolver resolver;
    Http::HttpClientSettings s;
    s.max_requests = 4;
    s.max_connections = 2;
    s.exchange_timeout_us = 120'000'000;
    s.stream_source = streams->get();
    s.quic = h3 ? quic->get() : nullptr;
    auto client = Http::HttpClient::Create(s, pump->get(), &resolver, nullptr);
    if (!client) return false;
    Http::HttpClient& c = **client;
    const uint16_t port = relay.Port();
    if (h3) {
        Http::AltSvcParse v;
        v.alternatives[0] = {Http::kAlpnH3, port, 3600};
        v.count = 1;
        c.AltSvc().Apply("127.0.0.1", port, v, c.SteadySeconds());
    }
    Answer a;
    SHA256_Init(&a.sha);
    Http::HttpRequestSpec spec;
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/big.bin";
    spec.url = url;
    spec.user = reinterpret_cast<uint64_t>(&a);
    spec.callbacks.on_data = [](uint64_t u, Http::RequestHandle, std::span<const uint8_t> d) {
        Answer* x = reinterpret_cast<Answer*>(u);
        SHA256_Update(&x->sha, d.data(), d.size());
        x->bytes += d.size();
        return Core::Status::Ok();
    };
    spec.callbacks.on_complete = [](uint64_t u, Http::RequestHandle, Core::Status st) {
        Answer* x = reinterpret_cast<Answer*>(u);
        x->done = true;
        x->ok = st.IsOk();
    };
    const uint64_t start = Net::SteadyClockMicros();
    if (!c.Open(spec)) return false;
    const uint64_t end = start + 240'000'000;
    while (!a.done && Net::SteadyClockMicros() < end) {
        c.Flush();
        if ((*pump)->Poll(1)) c.OnPumpEvents((*pump)->Events());
        c.Flush();
    }
    const uint64_t took = Net::SteadyClockMicros() - start;
    uint8_t digest[32];
    SHA256_Final(digest, &a.sha);
    if (!a.ok || a.bytes != kBytes || std::memcmp(digest, p.site.sha, 32) != 0) return false;
    const bool overQuic = c.Counters().quicAttempts == 1 && c.Counters().http2Started == 0;
    const bool overTcp = c.Counters().quicAttempts == 0 && c.Counters().http2Started == 1;
    if (h3 ? !overQuic : !overTcp) return false;
    seconds = double(took) / 1e6;
    return true;
}

void Run(benchmark::State& state, bool h3) {
    Peer& p = Shared();
    if (!p.ok) return state.SkipWithError("caddy did not start");
    QvTest::DelayRelay relay(p.caddy.Port());
    if (!relay.Ready()) return state.SkipWithError("no relay");
    const uint32_t roundTripMs = uint32_t(state.range(0));
    relay.DelayUdp(roundTripMs / 2);
    relay.DelayTcp(roundTripMs / 2);
    for (auto _ : state) {
        double seconds = 0;
        if (!Download(p, relay, h3, seconds))
            return state.SkipWithError("the download failed, differed or took another protocol");
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_Download32MiBOverHttp3(benchmark::State& state) { Run(state, true); }
void BM_Download32MiBOverHttp2(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_Download32MiBOverHttp3)->Arg(0)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_Download32MiBOverHttp2)->Arg(0)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
