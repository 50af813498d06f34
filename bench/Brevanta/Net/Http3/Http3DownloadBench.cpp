// A 256 MiB download from caddy on 127.0.0.1 over HTTP/3 (one request on one QUIC
// connection) against the same file over HTTP/2 from the same caddy. Bytes per second and
// the process's CPU seconds per download, after each body's SHA-256 matched the file's.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>

#include "Brevanta/Net/Http2/Http2LoopbackServers.h"
#include "Brevanta/Net/Http3/Http3CaddyClient.h"

namespace {

constexpr size_t kSize = size_t(256) << 20;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Fixture {
    QvTest::ScratchDir site{"brevanta-h3-bench"};
    std::unique_ptr<Oskeldar::Brevanta::Net::TestSupport::CaddyPeer> caddy;
    std::string expected;
    bool ok = false;
    Fixture() {
        if (site.path.empty()) return;
        std::string chunk(1 << 20, '\0');
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 2654435761u) >> 13);
        FILE* f = std::fopen((site.path + "/big.bin").c_str(), "wb");
        if (!f) return;
        SHA256_CTX whole;
        SHA256_Init(&whole);
        for (size_t i = 0; i < kSize / chunk.size(); ++i) {
            std::fwrite(chunk.data(), 1, chunk.size(), f);
            SHA256_Update(&whole, chunk.data(), chunk.size());
        }
        std::fclose(f);
        uint8_t d[32];
        SHA256_Final(d, &whole);
        expected = Oskeldar::Brevanta::Net::TestSupport::Hex(d, 32);
        caddy = std::make_unique<Oskeldar::Brevanta::Net::TestSupport::CaddyPeer>("chain.pem", "leaf.key", site.path);
        ok = caddy->Ready();
    }
};

Fixture& Shared() {
    static Fixture f;
    return f;
}

void BM_Http3Download256MiB(benchmark::State& state) {
    Fixture& fx = Shared();
    if (!fx.ok) return state.SkipWithError("caddy did not start");
    double cpu = 0;
    for (auto _ : state) {
        const double before = CpuSeconds();
        Oskeldar::Brevanta::Net::TestSupport::H3Client c;
        c.keepBodies = false;
        if (!c.Connect(fx.caddy->Port()) || !c.Get(0, "/big.bin"))
            return state.SkipWithError("the HTTP/3 connection did not start");
        if (!c.Run([&] { return c.responses[0].done; }, 120000)) return state.SkipWithError("the download timed out");
        auto& r = c.responses[0];
        uint8_t d[32];
        SHA256_Final(d, &r.sha);
        if (r.end.code != 0 || r.bytes != kSize || Oskeldar::Brevanta::Net::TestSupport::Hex(d, 32) != fx.expected)
            return state.SkipWithError("the body did not arrive intact");
        cpu += CpuSeconds() - before;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    state.counters["cpu_s"] = benchmark::Counter(cpu / double(state.iterations()));
}
BENCHMARK(BM_Http3Download256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Http2Download256MiB(benchmark::State& state) {
    Fixture& fx = Shared();
    if (!fx.ok) return state.SkipWithError("caddy did not start");
    double cpu = 0;
    for (auto _ : state) {
        const double before = CpuSeconds();
        Http2Loopback::Driver d;
        std::vector<Http2Loopback::Fetch> f(1);
        f[0].path = "/big.bin";
        f[0].keepBody = false;
        Oskeldar::Brevanta::Net::Sha256 digest;
        f[0].digest = &digest;
        if (!d.Run(fx.caddy->Port(), f, 120000) || f[0].bytes != kSize)
            return state.SkipWithError("the HTTP/2 download failed");
        const auto v = digest.Final();
        if (Oskeldar::Brevanta::Net::TestSupport::Hex(v.data(), v.size()) != fx.expected)
            return state.SkipWithError("the body did not arrive intact");
        cpu += CpuSeconds() - before;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    state.counters["cpu_s"] = benchmark::Counter(cpu / double(state.iterations()));
}
BENCHMARK(BM_Http2Download256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
