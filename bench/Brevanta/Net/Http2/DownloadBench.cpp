// A 256 MiB download on one HTTP/2 stream over loopback TLS from nginx, against
// `curl --http2` fetching the same file from the same server. Bytes per second.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "Brevanta/Net/Http2/Http2LoopbackServers.h"

namespace {

using namespace Http2Loopback;

constexpr size_t kSize = size_t(256) << 20;

struct Fixture {
    Site site;
    std::unique_ptr<ServerProcess> nginx;
    bool ok = false;
    Fixture() {
        if (!TestPki::Get().ok) return;
        std::string chunk(1 << 20, '\0');
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 2654435761u) >> 13);
        FILE* f = std::fopen((site.Root() + "/big.bin").c_str(), "wb");
        if (!f) return;
        for (size_t i = 0; i < kSize / chunk.size(); ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
        std::fclose(f);
        nginx = StartNginx(site);
        ok = nginx->Ready();
    }
};

Fixture& Shared() {
    static Fixture f;
    return f;
}

void BM_Http2Download256MiB(benchmark::State& state) {
    Fixture& fx = Shared();
    if (!fx.ok) {
        state.SkipWithError("nginx did not start");
        return;
    }
    for (auto _ : state) {
        Driver d;
        std::vector<Fetch> f(1);
        f[0].path = "/big.bin";
        f[0].keepBody = false;
        if (!d.Run(fx.nginx->Port(), f, 120000) || f[0].bytes != kSize) {
            state.SkipWithError("download failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_Http2Download256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CurlHttp2Download256MiB(benchmark::State& state) {
    Fixture& fx = Shared();
    if (!fx.ok) {
        state.SkipWithError("nginx did not start");
        return;
    }
    const std::string url = "https://127.0.0.1:" + std::to_string(fx.nginx->Port()) + "/big.bin";
    for (auto _ : state) {
        const int rc = TestPki::Run({"curl", "--http2", "-sS", "--fail", "--cacert", TestPki::Get().Path("root.pem"),
                                     "-o", "/dev/null", url},
                                    "/");
        if (rc != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_CurlHttp2Download256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
