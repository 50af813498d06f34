// QUIC handshakes with caddy on 127.0.0.1: the time of one handshake through the real
// socket pump, and what one connection's arena has committed once it is established
// (reported as counters). Every handshake is checked first: established, ALPN h3 and a
// suite caddy agreed to; a handshake that fails stops the benchmark with its code.
#include <benchmark/benchmark.h>

#include "Brevanta/Net/Quic/QuicPeerSupport.h"
#include "Core/Error.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Net;

namespace {

void BM_QuicHandshakeWithCaddy(benchmark::State& state) {
    TestSupport::CaddyPeer caddy;
    if (!caddy.Ready()) {
        state.SkipWithError(caddy.Failure().c_str());
        return;
    }
    TestSupport::QuicClient client;
    if (!client.ok) {
        state.SkipWithError("the QUIC client could not be made");
        return;
    }
    uint64_t committed = 0, blocks = 0;
    for (auto _ : state) {
        if (!client.Open(caddy.Port(), "127.0.0.1") || !client.Established() ||
            client.q->Table().Alpn(0) != Http::kAlpnH3 || !QuicCipherSupported(client.q->Table().Suite(0))) {
            const std::string why = std::string("handshake failed: ") + std::string(Core::ErrorName(client.q->Failure(0)));
            state.SkipWithError(why.c_str());
            return;
        }
        committed = client.q->Table().ArenaCommitted(0);
        blocks = client.q->Table().BlocksInUse(0);
        client.q->CloseGracefully(0, 0x100, SteadyClockMicros());
        client.q->Close(0);
        client.q->Bind(0, client.pump.get(), TestSupport::kQuicClientTag, {}, 0);
    }
    state.counters["arena_committed_bytes"] = double(committed);
    state.counters["allocator_blocks"] = double(blocks);
}

}  // namespace

BENCHMARK(BM_QuicHandshakeWithCaddy)->Unit(benchmark::kMillisecond)->Iterations(20);
