// The fetch engine against curl on the same nginx on loopback: 1,000 keep-alive GETs of
// 10 KiB over HTTP/1.1 and HTTP/2 on TLS 1.3, one at a time (requests per second, p50 and
// p99 of each request's time); curl fetches the same URLs in one process, so it keeps its
// connection too. Every body's XXH3 digest is checked (curl's in a checking run before its
// timed one) before anything is reported. Then the time to a cache hit's body against a
// kept-alive loopback fetch, and the committed bytes per row with what the idle-memory
// release hands back.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Brevanta/Net/Transport/TestPki.h"
#include "Host/Arena.h"
#include "Net/Cache/HttpCache.h"
#include "Net/Fetch/FetchEngine.h"
#include "Support/LoopbackPeers.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;
namespace Q = Oskeldar::Quorvane;

namespace {

constexpr size_t kBodySize = 10240;
constexpr int kCount = 1000;

uint64_t Hash(std::span<const uint8_t> b) { return XXH3_64bits(b.data(), b.size()); }

struct Site {
    QvTest::ScratchDir dir{"brevanta-fetch-bench"};
    std::unique_ptr<QvTest::PeerProcess> nginx;
    std::string body;
    uint64_t hash = 0;
    bool ok = false;
    Site() {
        const TestPki::Pki& pki = TestPki::Get();
        if (!pki.ok) return;
        dir.MakeDir("root");
        for (size_t i = 0; i < kBodySize; ++i) body += char('a' + (i * 7 + i / 13) % 26);
        hash = XXH3_64bits(body.data(), body.size());
        dir.Write("root/ten.bin", body);
        const std::string root = dir / "root";
        const std::string servers =
            "  keepalive_requests 100000;\n"
            "  server {\n    listen 127.0.0.1:@PORT0@ ssl http2;\n    ssl_protocols TLSv1.3;\n"
            "    ssl_certificate " + pki.Path("chain.pem") + ";\n    ssl_certificate_key " + pki.Path("leaf.key") +
            ";\n    root " + root + ";\n    location /cached/ { add_header Cache-Control \"max-age=100000\"; }\n  }\n";
        dir.MakeDir("root/cached");
        dir.Write("root/cached/ten.bin", body);
        nginx = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec(dir / "nginx", servers, 1));
        ok = nginx->Ready();
    }
    std::string Url(const char* path) const { return "https://127.0.0.1:" + std::to_string(nginx->Port()) + path; }
};

Site& TheSite() {
    static Site s;
    return s;
}

const Net::SocketAddress g_closed = Net::SocketAddress::Ipv4(127, 0, 0, 1, 9);
std::span<const uint8_t> g_anchor;
Net::TlsConfig g_trust;

FetchEnginePtr MakeEngine(bool h2, HttpCache* cache = nullptr, uint32_t rows = 32) {
    g_anchor = TestPki::Get().root;
    g_trust = Net::TlsConfig{};
    g_trust.trustMode = 1;
    g_trust.verifier = 1;
    g_trust.anchors = &g_anchor;
    g_trust.anchorCount = 1;
    FetchEngineConfig c;
    c.rows = rows;
    c.streams = 4;
    c.http3 = false;
    c.offerHttp2 = h2;
    c.trust = &g_trust;
    c.dns.servers = &g_closed;
    c.dns.serverCount = 1;
    c.dns.serverDiscovery = nullptr;
    c.dns.systemFallback = 0;
    c.httpCache = cache;
    auto e = FetchEngine::Create(c, Q::VirtualMemoryBackend());
    return e ? std::move(*e) : FetchEnginePtr();
}

// One fetch to its end; false unless its body has the expected digest.
bool Fetch(FetchEngine& e, const std::string& url, uint64_t hash) {
    auto h = e.StepRow(url, {});
    if (!h) return false;
    const bool ok = e.RunFor(10000000).IsOk() && e.State(*h) == FetchRowState::Done && Hash(e.Body(*h)) == hash;
    e.Cancel(*h);
    return ok;
}

double Micros(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

void Percentiles(benchmark::State& state, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}

bool Ready(benchmark::State& state) {
    if (!TheSite().ok) {
        state.SkipWithError(TheSite().nginx ? TheSite().nginx->Failure().c_str() : "the test PKI could not be made");
        return false;
    }
    return true;
}

void BM_EngineThousandGets(benchmark::State& state) {
    if (!Ready(state)) return;
    const bool h2 = state.range(0) != 0;
    state.SetLabel(h2 ? "HTTP/2 TLS 1.3" : "HTTP/1.1 TLS 1.3");
    const Site& site = TheSite();
    const std::string url = site.Url("/ten.bin");
    auto e = MakeEngine(h2);
    if (!e || !Fetch(*e, url, site.hash)) {
        state.SkipWithError("the engine's body did not arrive intact");
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            const auto a = std::chrono::steady_clock::now();
            if (!Fetch(*e, url, site.hash)) {
                state.SkipWithError("a body did not arrive intact");
                return;
            }
            us.push_back(Micros(a, std::chrono::steady_clock::now()));
        }
    }
    Percentiles(state, us);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
    state.counters["requests_per_s"] = benchmark::Counter(double(state.iterations()) * kCount, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineThousandGets)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// curl with the arguments; its standard output.
bool Curl(std::vector<std::string> args, std::string& out) {
    int p[2];
    if (pipe(p) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(p[1]);
    out.clear();
    char buf[65536];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

void BM_CurlThousandGets(benchmark::State& state) {
    if (!Ready(state)) return;
    const bool h2 = state.range(0) != 0;
    state.SetLabel(h2 ? "HTTP/2 TLS 1.3" : "HTTP/1.1 TLS 1.3");
    const Site& site = TheSite();
    const std::vector<std::string> base = {"curl", "-sS", "--fail", h2 ? "--http2" : "--http1.1", "--tlsv1.3",
                                           "--cacert", TestPki::Get().Path("root.pem")};
    // The checking run: every body as nginx served it.
    std::vector<std::string> check = base;
    for (int i = 0; i < kCount; ++i) check.push_back(site.Url("/ten.bin"));
    std::string out, expected;
    for (int i = 0; i < kCount; ++i) expected += site.body;
    if (!Curl(check, out) || out != expected) {
        state.SkipWithError("curl's bodies did not arrive intact");
        return;
    }
    // The timed run: bodies dropped, each request's time written.
    std::vector<std::string> timed = base;
    timed.insert(timed.end(), {"-w", "%{time_total}\\n"});
    for (int i = 0; i < kCount; ++i) timed.insert(timed.end(), {"-o", "/dev/null", site.Url("/ten.bin")});
    std::vector<double> us;
    for (auto _ : state) {
        if (!Curl(timed, out)) {
            state.SkipWithError("curl failed");
            return;
        }
        std::istringstream in(out);
        int lines = 0;
        for (double s; in >> s; ++lines) us.push_back(s * 1e6);
        if (lines != kCount) {
            state.SkipWithError("curl did not report every request");
            return;
        }
    }
    Percentiles(state, us);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
    state.counters["requests_per_s"] = benchmark::Counter(double(state.iterations()) * kCount, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CurlThousandGets)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Time to the body: a fresh cache entry (range 1) against a kept-alive network fetch (0).
void BM_TimeToBody(benchmark::State& state) {
    if (!Ready(state)) return;
    const bool cached = state.range(0) != 0;
    state.SetLabel(cached ? "cache hit" : "loopback fetch");
    const Site& site = TheSite();
    QvTest::ScratchDir folder{"brevanta-fetch-bench-cache"};
    auto cache = HttpCache::Create({folder.path, 64, 1 << 24, 1 << 22}, Q::VirtualMemoryBackend());
    if (!cache) {
        state.SkipWithError("no cache");
        return;
    }
    auto e = MakeEngine(true, cached ? cache->get() : nullptr);
    const std::string url = site.Url("/cached/ten.bin");
    if (!e || !Fetch(*e, url, site.hash) || !Fetch(*e, url, site.hash)) {
        state.SkipWithError("the body did not arrive intact");
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        const auto a = std::chrono::steady_clock::now();
        auto h = e->StepRow(url, {});
        if (!h || !e->RunFor(10000000).IsOk() || e->State(*h) != FetchRowState::Done) {
            state.SkipWithError("the fetch failed");
            return;
        }
        const std::span<const uint8_t> body = e->Body(*h);
        us.push_back(Micros(a, std::chrono::steady_clock::now()));
        if (Hash(body) != site.hash || (cached && e->CacheUse(*h) != CacheUse::Fresh)) {
            state.SkipWithError("the body is not the served one");
            return;
        }
        e->Cancel(*h);
    }
    Percentiles(state, us);
}
BENCHMARK(BM_TimeToBody)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

// Committed bytes of the "fetch rows" category per row after every row fetched a body, and
// what releasing the idle rows' memory gives back.
void BM_RowMemory(benchmark::State& state) {
    if (!Ready(state)) return;
    const Site& site = TheSite();
    constexpr uint32_t kRows = 32;
    for (auto _ : state) {
        state.PauseTiming();
        auto e = MakeEngine(true, nullptr, kRows);
        const int64_t before = Q::ArenaCategoryStats(Q::ArenaFetchRows).committedBytes;
        std::vector<FetchRowHandle> handles;
        for (uint32_t i = 0; i < kRows; ++i) {
            auto h = e->StepRow(site.Url("/ten.bin"), {});
            if (!h) break;
            handles.push_back(*h);
        }
        if (!e->RunFor(10000000).IsOk() || handles.size() != kRows) {
            state.SkipWithError("the fetches failed");
            return;
        }
        for (FetchRowHandle h : handles)
            if (Hash(e->Body(h)) != site.hash) {
                state.SkipWithError("a body is not the served one");
                return;
            }
        const int64_t used = Q::ArenaCategoryStats(Q::ArenaFetchRows).committedBytes - before;
        for (FetchRowHandle h : handles) e->Cancel(h);
        state.ResumeTiming();
        const uint64_t released = e->ReleaseIdleRowMemory();
        state.counters["committed_per_row"] = double(used) / kRows;
        state.counters["released_per_row"] = double(released) / kRows;
    }
}
BENCHMARK(BM_RowMemory)->Unit(benchmark::kMicrosecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
