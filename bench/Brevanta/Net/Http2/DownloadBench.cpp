// A 256 MiB download on one HTTP/2 stream over loopback TLS from nginx, against
// `curl --http2` fetching the same file from the same server. Bytes per second, after
// each body's SHA-256 matched the file's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include "Brevanta/Net/Http2/Http2LoopbackServers.h"

namespace {

using namespace Http2Loopback;

// Measures one large HTTP/2 download, by an in-process driver and by a forked curl, from a shared
// nginx. The fixture writes the file, computes its digest and starts the server on first use,
// ahead of the timed loops. Both benchmarks digest the body as it arrives and set a rate only if
// size and digest match in each iteration.
constexpr size_t kSize = size_t(256) << 20;

struct Fixture {
    Site site;
    std::unique_ptr<ServerProcess> nginx;
    Net::Sha256Value expected{};
    bool ok = false;
    Fixture() {
        if (!TestPki::Get().ok) return;
        // The file is this 1 MiB chunk written 256 times, so the whole body need not be held in
        // memory.
        std::string chunk(1 << 20, '\0');
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 2654435761u) >> 13);
        FILE* f = std::fopen((site.Root() + "/big.bin").c_str(), "wb");
        if (!f) return;
        for (size_t i = 0; i < kSize / chunk.size(); ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
        std::fclose(f);
        Net::Sha256 whole;
        // Hashes the chunks from memory and not the file read back, so an incomplete write shows
        // up as a mismatch in the benchmarks.
        for (size_t i = 0; i < kSize / chunk.size(); ++i)
            whole.Update({reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()});
        expected = whole.Final();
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
        // A new driver for each iteration, so its setup is part of the measured time.
        Driver d;
        std::vector<Fetch> f(1);
        f[0].path = "/big.bin";
        f[0].keepBody = false;
        Net::Sha256 digest;
        // Must outlive Run, as the fetch holds a pointer to it.
        f[0].digest = &digest;
        // The tests run in this order, so the digest is finished only after a successful run with
        // the full byte count.
        if (!d.Run(fx.nginx->Port(), f, 120000) || f[0].bytes != kSize || digest.Final() != fx.expected) {
            state.SkipWithError("the body did not arrive intact");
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
        // curl's output comes through a pipe and is digested here, as ours is.
        int out[2];
        if (pipe(out) != 0) return state.SkipWithError("no pipe");
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execlp("curl", "curl", "--http2", "-sS", "--fail", "--cacert", TestPki::Get().Path("root.pem").c_str(),
                   url.c_str(), nullptr);
            // Reached only if curl could not be started; the status check in the parent then
            // fails.
            _exit(127);
        }
        // Without this close the read loop would not see the end of the output.
        close(out[1]);
        Net::Sha256 digest;
        std::vector<uint8_t> buf(1 << 20);
        uint64_t bytes = 0;
        // Reads to the end before waitpid, since curl would block on a full pipe if it were not
        // drained.
        for (ssize_t n; (n = read(out[0], buf.data(), buf.size())) > 0; bytes += uint64_t(n))
            digest.Update({buf.data(), size_t(n)});
        close(out[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0 || bytes != kSize || digest.Final() != fx.expected) {
            state.SkipWithError("curl's body did not arrive intact");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_CurlHttp2Download256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
