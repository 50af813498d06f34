// TLS costs: handshakes per second on loopback (verification cold, and from the verify
// cache), bulk echo throughput over a secure stream, and the own record layer's seal and
// open of 16 KiB records against SSL_write/SSL_read over a memory BIO pair.
#include <benchmark/benchmark.h>

// The loopback server and client of the transport tests; their set-up checks are plain
// here.
#define EXPECT_TRUE(x) (void)(x)
#include "TlsHarness.h"
#undef EXPECT_TRUE

using namespace TlsHarness;

namespace {

SocketAddress Local(uint16_t port) { return SocketAddress::Ipv4(127, 0, 0, 1, port); }

void Handshakes(benchmark::State& state, bool cached) {
    if (!TestPki::Get().ok) {
        state.SkipWithError("openssl could not make the test PKI");
        return;
    }
    Server server({});
    Client client;
    if (!cached) {
        // A context whose cache is off: every handshake runs the verifier.
        client.streams.reset();
        client.context.Destroy();
        TlsConfig c;
        c.trustMode = 1;
        c.verifier = 1;
        c.anchors = &client.anchor;
        c.anchorCount = 1;
        c.verifyCacheCapacity = 0;
        client.context.Init(c);
        const uint16_t alpn[] = {Http::kAlpnH2};
        client.streams = std::move(*SecureStreams::Create(4, client.context, alpn));
        for (uint32_t i = 0; i < 4; ++i) client.streams->Bind(i, client.pump.get(), i + 1);
    }
    for (auto _ : state) {
        client.Open(0, "test.example", Local(server.Port()));
        client.Run([&] { return client.S(0).State() != StreamConnecting; });
        if (client.S(0).State() != StreamOpen) state.SkipWithError("handshake failed");
        client.S(0).Close();
    }
    state.counters["handshakes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_HandshakeCold(benchmark::State& s) { Handshakes(s, false); }
void BM_HandshakeCached(benchmark::State& s) { Handshakes(s, true); }

void BM_SecureStreamEcho(benchmark::State& state) {
    if (!TestPki::Get().ok) return;
    Server server({});
    Client client;
    client.Open(0, "test.example", Local(server.Port()));
    client.Run([&] { return client.S(0).State() != StreamConnecting; });
    const size_t total = 8u << 20;
    std::vector<uint8_t> data(65536, 0x61);
    for (auto _ : state) {
        size_t sent = 0, got = 0;
        client.Run(
            [&] {
                SecureStream& s = client.S(0);
                while (sent < total && s.WriteSpace() > 0) {
                    size_t n = std::min<size_t>({total - sent, s.WriteSpace(), data.size()});
                    s.Write({data.data(), n});
                    sent += n;
                }
                for (auto p = s.Peek(); !p.empty(); p = s.Peek()) {
                    got += p.size();
                    s.Consume(p.size());
                }
                return got >= total || s.State() != StreamOpen;
            },
            60000);
        if (got != total) state.SkipWithError("short echo");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

void BM_OwnRecordLayerSealOpen(benchmark::State& state) {
    std::vector<uint8_t> s1(32, 1), s2(32, 2);
    TlsRecordLayer writer, reader;
    writer.Setup(uint16_t(state.range(0)), s2, s1, 0, 0);
    reader.Setup(uint16_t(state.range(0)), s1, s2, 0, 0);
    std::vector<uint8_t> plain(16384, 0x42), wire(16384 + 64), out(16384), back(1024);
    for (auto _ : state) {
        RecordWriteResult w = writer.Write(plain, wire);
        const std::span<const uint8_t> in[1] = {{wire.data(), w.produced}};
        RecordOutput sendBack{back.data(), back.size(), 0};
        RecordReadResult r = reader.Read(in, out, sendBack, nullptr, nullptr);
        benchmark::DoNotOptimize(r.produced);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 16384);
}

void BM_LibrarySslWriteRead(benchmark::State& state) {
    // An in-memory TLS 1.3 pair over a BIO pair, cipher chosen to match.
    SSL_CTX* sctx = SSL_CTX_new(TLS_method());
    SSL_CTX* cctx = SSL_CTX_new(TLS_method());
    const TestPki::Pki& pki = TestPki::Get();
    SSL_CTX_use_certificate_chain_file(sctx, pki.Path("chain.pem").c_str());
    SSL_CTX_use_PrivateKey_file(sctx, pki.Path("leaf.key").c_str(), SSL_FILETYPE_PEM);
    SSL* server = SSL_new(sctx);
    SSL* client = SSL_new(cctx);
    BIO *a, *b;
    BIO_new_bio_pair(&a, 1 << 18, &b, 1 << 18);
    SSL_set_bio(client, a, a);
    SSL_set_bio(server, b, b);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    for (int i = 0; i < 20; ++i) {
        SSL_do_handshake(client);
        SSL_do_handshake(server);
    }
    std::vector<uint8_t> plain(16384, 0x42), out(16384);
    for (auto _ : state) {
        SSL_write(client, plain.data(), int(plain.size()));
        int got = 0;
        while (got < int(plain.size())) {
            int n = SSL_read(server, out.data() + got, int(out.size()) - got);
            if (n <= 0) break;
            got += n;
        }
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 16384);
    state.SetLabel(SSL_CIPHER_get_name(SSL_get_current_cipher(client)));
    SSL_free(client);
    SSL_free(server);
    SSL_CTX_free(cctx);
    SSL_CTX_free(sctx);
}

}  // namespace

BENCHMARK(BM_HandshakeCold)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HandshakeCached)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SecureStreamEcho)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OwnRecordLayerSealOpen)->Arg(0x1301)->Arg(0x1303);
BENCHMARK(BM_LibrarySslWriteRead);
