// Time to the first response byte of a fresh HTTP client against caddy on 127.0.0.1: with
// a cold Alt-Svc store the request goes over TCP, TLS and HTTP/2; with the origin's h3
// entry remembered it goes over QUIC and HTTP/3. Each run first checks that the answer
// is caddy's and that it came over the protocol the case names.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "Brevanta/Net/Quic/QuicPeerSupport.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Http/Client/HttpClient.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/SystemResolver.h"
#include "Net/Transport/Tls/SecureStream.h"

namespace {

using namespace Oskeldar::Brevanta;

struct Peer {
    Net::TestSupport::CaddyPeer caddy;
    Net::TestSupport::TrustingContext trust;
    bool ok = caddy.Ready() && trust.ok;
};

Peer& Shared() {
    static Peer p;
    return p;
}

struct Answer {
    uint64_t firstByteAt = 0;
    std::string body;
    bool done = false;
    bool ok = false;
};

// One request on a new client; false when anything failed or the protocol was not the one
// asked for.
bool FirstByte(Peer& p, bool remembered, double& seconds) {
    Net::PumpConfig pc;
    pc.maxSockets = 16;
    pc.chunkSize = 16384;
    pc.chunkCount = 256;
    pc.maxTimers = 32;
    pc.maxEvents = 256;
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
    s.stream_source = streams->get();
    s.quic = quic->get();
    auto client = Http::HttpClient::Create(s, pump->get(), &resolver, nullptr);
    if (!client) return false;
    Http::HttpClient& c = **client;
    const uint16_t port = p.caddy.Port();
    if (remembered) {
        Http::AltSvcParse v;
        v.alternatives[0] = {Http::kAlpnH3, port, 3600};
        v.count = 1;
        c.AltSvc().Apply("127.0.0.1", port, v, c.SteadySeconds());
    }
    Answer a;
    Http::HttpRequestSpec spec;
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    spec.url = url;
    spec.user = reinterpret_cast<uint64_t>(&a);
    spec.callbacks.on_data = [](uint64_t u, Http::RequestHandle, std::span<const uint8_t> d) {
        Answer* x = reinterpret_cast<Answer*>(u);
        if (!x->firstByteAt) x->firstByteAt = Net::SteadyClockMicros();
        x->body.append(reinterpret_cast<const char*>(d.data()), d.size());
        return Core::Status::Ok();
    };
    spec.callbacks.on_complete = [](uint64_t u, Http::RequestHandle, Core::Status st) {
        Answer* x = reinterpret_cast<Answer*>(u);
        x->done = true;
        x->ok = st.IsOk();
    };
    const uint64_t start = Net::SteadyClockMicros();
    if (!c.Open(spec)) return false;
    const uint64_t end = start + 10000000;
    while (!a.done && Net::SteadyClockMicros() < end) {
        c.Flush();
        if ((*pump)->Poll(1)) c.OnPumpEvents((*pump)->Events());
        c.Flush();
    }
    if (!a.ok || a.body != "hello from caddy" || !a.firstByteAt) return false;
    const bool overQuic = c.Counters().quicAttempts == 1 && c.Counters().http2Started == 0;
    const bool overTcp = c.Counters().quicAttempts == 0 && c.Counters().http2Started == 1;
    if (remembered ? !overQuic : !overTcp) return false;
    seconds = double(a.firstByteAt - start) / 1e6;
    return true;
}

void Run(benchmark::State& state, bool remembered) {
    Peer& p = Shared();
    if (!p.ok) return state.SkipWithError("caddy did not start");
    for (auto _ : state) {
        double seconds = 0;
        if (!FirstByte(p, remembered, seconds))
            return state.SkipWithError("the request failed or took another protocol");
        state.SetIterationTime(seconds);
    }
}

void BM_FirstByteColdAltSvcOverHttp2(benchmark::State& state) { Run(state, false); }
void BM_FirstByteRememberedH3(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_FirstByteColdAltSvcOverHttp2)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(BM_FirstByteRememberedH3)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

}  // namespace
