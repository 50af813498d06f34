// The HTTP client against curl on the same nginx on loopback: a 256 MiB file and 1,000
// sequential 1 KiB GETs, over HTTP/1.1, HTTP/1.1 on TLS 1.3 and HTTP/2 on TLS 1.3. Each
// iteration starts a fresh client (curl: a fresh process), so connecting and the handshake
// count. Every body's XXH3 digest is checked before a rate is reported; wall time is the
// benchmark's, and "client_cpu_ms" is the CPU time of the client side per iteration (our
// process; for curl, the curl process plus our reading of its output).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Brevanta/Net/Transport/TestPki.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Http/Client/HttpClient.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/SystemResolver.h"
#include "Net/Transport/Tls/SecureStream.h"
#include "Net/Transport/Tls/TlsContext.h"
#include "Support/LoopbackPeers.h"

using namespace Oskeldar::Brevanta;

namespace {

// Times an in-process HTTP client and a forked curl against one shared nginx peer, and checks each
// body by digest. The site is built on first use: it writes both body files, records their digests
// and starts nginx with one port per protocol. A client request goes in through Open, is driven by
// a hand-written Flush, Poll and OnPumpEvents loop, and reports back through callbacks that feed a
// running digest. Curl's output comes through a pipe and is digested the same way. The last
// benchmark records memory counters instead of a rate.
constexpr size_t kBigSize = size_t(256) << 20;
constexpr size_t kSmallSize = 1024;
constexpr int kSmallCount = 1000;

// The values are used as the benchmark argument, the index into kNames and the index of the nginx
// port. Their order must therefore match the names below and the server blocks in Site.
enum Protocol { Http1 = 0, Http1Tls = 1, Http2Tls = 2 };
const char* const kNames[] = {"HTTP/1.1", "HTTP/1.1 TLS 1.3", "HTTP/2 TLS 1.3"};

uint64_t Hash(const std::string& s) { return XXH3_64bits(s.data(), s.size()); }

// Members are destroyed in reverse order, so the nginx process goes before the directory it serves
// from. ok becomes true only at the end of the constructor, once nginx reports ready.
struct Site {
    QvTest::ScratchDir dir{"brevanta-bench"};
    std::unique_ptr<QvTest::PeerProcess> nginx;
    // smallsHash covers 1,000 small bodies joined together, 1,024,000 bytes, because one curl
    // process writes its bodies back to back into a single pipe.
    uint64_t bigHash = 0, smallHash = 0, smallsHash = 0;
    bool ok = false;
    Site() {
        const TestPki::Pki& pki = TestPki::Get();
        // Leaves nginx null, which Ready uses to tell this failure from one of nginx itself.
        if (!pki.ok) return;
        dir.MakeDir("root");
        std::string big(kBigSize, '\0');
        // A fixed nonzero seed gives the same file on every run. The shifts and XORs below would
        // leave a zero state at zero for good.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        // Steps by eight bytes. The size is a multiple of eight, so the last copy ends exactly at
        // the end of the string.
        for (size_t i = 0; i < big.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(&big[i], &x, 8);
        }
        bigHash = Hash(big);
        dir.Write("root/big.bin", big);
        std::string small(kSmallSize, 's');
        // Repeats the alphabet: 1,024 bytes are 39 full rounds plus ten letters, so the body ends
        // in 'j'.
        for (size_t i = 0; i < small.size(); ++i) small[i] = char('a' + i % 26);
        smallHash = Hash(small);
        std::string smalls;
        for (int i = 0; i < kSmallCount; ++i) smalls += small;
        smallsHash = Hash(smalls);
        dir.Write("root/small.bin", small);
        const std::string root = dir / "root";
        const std::string tls = "    ssl_protocols TLSv1.3;\n    ssl_certificate " + pki.Path("chain.pem") +
                                ";\n    ssl_certificate_key " + pki.Path("leaf.key") + ";\n    root " + root + ";\n";
        // Three server blocks in the order of Protocol: plain, TLS, and TLS with HTTP/2. The count
        // passed to NginxSpec below must match the number of port placeholders. The keepalive
        // limit is far above 1,000, so nginx does not close a connection partway through the small
        // GETs because of its request count.
        const std::string servers = "  sendfile on;\n  keepalive_requests 100000;\n"
                                    "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + root + ";\n  }\n"
                                    "  server {\n    listen 127.0.0.1:@PORT1@ ssl;\n" + tls + "  }\n"
                                    "  server {\n    listen 127.0.0.1:@PORT2@ ssl http2;\n" + tls + "  }\n";
        nginx = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec(dir / "nginx", servers, 3));
        ok = nginx->Ready();
    }
    // Dereferences nginx, so it may be called only after Ready has succeeded. The protocol's value
    // picks the port.
    std::string Url(Protocol p, const char* path) const {
        return std::string(p == Http1 ? "http" : "https") + "://127.0.0.1:" + std::to_string(nginx->Port(size_t(p))) +
               path;
    }
};

// Built on the first call, which comes from Ready ahead of the timed loop, so writing the files
// and starting nginx stay out of the results.
Site& TheSite() {
    static Site s;
    return s;
}

// User plus system time in milliseconds: 1 s and 250,000 us give 1000 + 250 = 1250. With
// RUSAGE_CHILDREN a child counts only after it has been waited for.
double CpuMs(int who) {
    rusage u{};
    getrusage(who, &u);
    return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1e3 +
           (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1e3;
}

// One client with its own pump, TLS context and streams.
struct Client {
    Net::TlsContext tls;
    // A member and not a local, because the TLS configuration is given its address.
    std::span<const uint8_t> anchor;
    std::unique_ptr<Net::SocketPump> pump;
    std::unique_ptr<Net::SecureStreams> streams;
    Net::SystemResolver resolver;
    std::unique_ptr<Http::HttpClient> client;
    bool ok = false;

    // Each failed step returns early with ok still false and the later members null. Callers must
    // test ok before Get, which dereferences both client and pump.
    explicit Client(Protocol p) {
        anchor = TestPki::Get().root;
        Net::TlsConfig c;
        c.trustMode = 1;
        c.verifier = 1;
        c.anchors = &anchor;
        c.anchorCount = 1;
        if (!tls.Init(c)) return;
        Net::PumpConfig pc;
        pc.maxSockets = 64;
        // With the chunk count below, this comes to 65,536 x 512 bytes, or 32 MiB of chunks.
        pc.chunkSize = 65536;
        pc.chunkCount = 512;
        pc.maxTimers = 128;
        pc.maxEvents = 512;
        pc.clock = Net::SteadyClockMicros;
        auto made = Net::SocketPump::Create(pc);
        if (!made) return;
        pump = std::move(*made);
        // Offers a single protocol, so a TLS connection cannot settle on a different one from the
        // one the result is labelled with.
        const uint16_t alpn[] = {p == Http2Tls ? Http::kAlpnH2 : Http::kAlpnHttp11};
        auto s = Net::SecureStreams::Create(16, tls, alpn);
        if (!s) return;
        streams = std::move(*s);
        Http::HttpClientSettings hs;
        // A raw pointer: streams keeps the ownership and has to outlive the client.
        hs.stream_source = streams.get();
        auto made2 = Http::HttpClient::Create(hs, pump.get(), &resolver, nullptr);
        if (!made2) return;
        client = std::move(*made2);
        ok = true;
    }
    // The client goes first, while the resolver, streams and pump it was given still exist. The
    // declaration order then frees streams before the pump and the TLS context.
    ~Client() { client.reset(); }

    // The collected result of one request. It owns a heap-allocated hash state that the destructor
    // frees, so it must not be copied: two copies would free the same state.
    struct Body {
        XXH3_state_t* state = XXH3_createState();
        uint64_t bytes = 0;
        bool done = false;
        Core::Status status;
        Body() { XXH3_64bits_reset(state); }
        ~Body() { XXH3_freeState(state); }
    };

    // Fetches the URL; false unless it completed with the expected digest.
    bool Get(const std::string& url, uint64_t hash) {
        // The callbacks receive this local's address as an integer. It stays valid because the
        // loop below does not end until on_complete has set done.
        Body b;
        Http::HttpRequestSpec spec;
        spec.url = url;
        spec.user = reinterpret_cast<uint64_t>(&b);
        // Digests each piece as it arrives, so the 256 MiB body is not gathered in memory.
        spec.callbacks.on_data = [](uint64_t u, Http::RequestHandle, std::span<const uint8_t> d) {
            Body& body = *reinterpret_cast<Body*>(u);
            body.bytes += d.size();
            XXH3_64bits_update(body.state, d.data(), d.size());
            return Core::Status::Ok();
        };
        spec.callbacks.on_complete = [](uint64_t u, Http::RequestHandle, Core::Status s) {
            reinterpret_cast<Body*>(u)->done = true;
            reinterpret_cast<Body*>(u)->status = s;
        };
        if (!client->Open(spec)) return false;
        // Nothing else drives the client, so this loop has to. It flushes before waiting and again
        // after handling events, and it reads the events only when Poll reports some.
        while (!b.done) {
            client->Flush();
            if (pump->Poll(1000)) client->OnPumpEvents(pump->Events());
            client->Flush();
        }
        // A body that is cut short but reported as successful still fails here, on its digest.
        return b.status.IsOk() && XXH3_64bits_digest(b.state) == hash;
    }
};

// curl with the arguments, its output read here and digested.
bool Curl(std::vector<std::string> args, uint64_t hash) {
    int out[2];
    if (pipe(out) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        std::vector<char*> argv;
        // The pointers refer to the strings in args, which is this function's own copy. execvp
        // needs the null pointer that ends the array.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Returns only on failure. _exit then leaves without running the exit handlers and stdio
        // flushes inherited from the parent, and 127 reaches the status check below as a failure.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent must drop its write end, or read would never see the end of the output after curl
    // exits.
    close(out[1]);
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    std::vector<char> buf(1 << 20);
    // Drains the pipe before waiting. In the other order curl would block on a full pipe while the
    // parent waited for it to exit.
    for (ssize_t n; (n = read(out[0], buf.data(), buf.size())) > 0;) XXH3_64bits_update(state, buf.data(), size_t(n));
    close(out[0]);
    const uint64_t got = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    int st = 0;
    // Reaping the child also adds its CPU time to RUSAGE_CHILDREN, which the curl benchmarks read.
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 && got == hash;
}

// The options only; callers append the URLs. Both TLS variants trust the same test PKI root as the
// in-process client, and --fail turns an HTTP error status into a nonzero exit.
std::vector<std::string> CurlArgs(Protocol p) {
    std::vector<std::string> a = {"curl", "-sS", "--fail", p == Http2Tls ? "--http2" : "--http1.1"};
    if (p != Http1) a.insert(a.end(), {"--tlsv1.3", "--cacert", TestPki::Get().Path("root.pem")});
    return a;
}

// Must come first in each benchmark, since it builds the site and guards the later use of its
// nginx pointer.
bool Ready(benchmark::State& state) {
    if (!TheSite().ok) {
        state.SkipWithError(TheSite().nginx ? TheSite().nginx->Failure().c_str() : "the test PKI could not be made");
        return false;
    }
    return true;
}

void BM_ClientLargeFile(benchmark::State& state) {
    if (!Ready(state)) return;
    const Protocol p = Protocol(state.range(0));
    state.SetLabel(kNames[p]);
    const Site& site = TheSite();
    // Read after Ready, so the CPU time spent generating and hashing the files is not charged to
    // the client.
    const double cpu = CpuMs(RUSAGE_SELF);
    for (auto _ : state) {
        Client c(p);
        if (!c.ok || !c.Get(site.Url(p, "/big.bin"), site.bigHash)) {
            state.SkipWithError("the body did not arrive intact");
            return;
        }
    }
    state.counters["client_cpu_ms"] = (CpuMs(RUSAGE_SELF) - cpu) / double(state.iterations());
    // Counts the bytes of all iterations: three of them make 768 MiB, which the library divides by
    // the elapsed time.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigSize));
}
// DenseRange(0, 2) gives one run per Protocol value. Real time is needed for a fair rate, as the
// work of curl and nginx is not in this process's own CPU time.
BENCHMARK(BM_ClientLargeFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlLargeFile(benchmark::State& state) {
    if (!Ready(state)) return;
    const Protocol p = Protocol(state.range(0));
    state.SetLabel(kNames[p]);
    const Site& site = TheSite();
    std::vector<std::string> args = CurlArgs(p);
    args.push_back(site.Url(p, "/big.bin"));
    // Children's time is cumulative over the process, so earlier curl runs are in this baseline
    // and cancel out in the subtraction.
    const double cpu = CpuMs(RUSAGE_SELF) + CpuMs(RUSAGE_CHILDREN);
    for (auto _ : state)
        if (!Curl(args, site.bigHash)) {
            state.SkipWithError("curl's body did not arrive intact");
            return;
        }
    state.counters["client_cpu_ms"] = (CpuMs(RUSAGE_SELF) + CpuMs(RUSAGE_CHILDREN) - cpu) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigSize));
}
BENCHMARK(BM_CurlLargeFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ClientThousandSmallGets(benchmark::State& state) {
    if (!Ready(state)) return;
    const Protocol p = Protocol(state.range(0));
    state.SetLabel(kNames[p]);
    const Site& site = TheSite();
    const std::string url = site.Url(p, "/small.bin");
    const double cpu = CpuMs(RUSAGE_SELF);
    for (auto _ : state) {
        // One client serves all 1,000 GETs, so its setup is paid once per iteration, as with the
        // single curl process.
        Client c(p);
        // Get returns only when its request is complete, so the requests run strictly one after
        // another.
        for (int i = 0; i < kSmallCount; ++i)
            if (!c.ok || !c.Get(url, site.smallHash)) {
                state.SkipWithError("a body did not arrive intact");
                return;
            }
    }
    state.counters["client_cpu_ms"] = (CpuMs(RUSAGE_SELF) - cpu) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * kSmallCount);
}
BENCHMARK(BM_ClientThousandSmallGets)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlThousandSmallGets(benchmark::State& state) {
    if (!Ready(state)) return;
    const Protocol p = Protocol(state.range(0));
    state.SetLabel(kNames[p]);
    const Site& site = TheSite();
    std::vector<std::string> args = CurlArgs(p);
    // All 1,000 URLs go to one curl process, which fetches them in turn. Its joined output is
    // therefore compared with smallsHash.
    for (int i = 0; i < kSmallCount; ++i) args.push_back(site.Url(p, "/small.bin"));
    const double cpu = CpuMs(RUSAGE_SELF) + CpuMs(RUSAGE_CHILDREN);
    for (auto _ : state)
        if (!Curl(args, site.smallsHash)) {
            state.SkipWithError("curl's bodies did not arrive intact");
            return;
        }
    state.counters["client_cpu_ms"] = (CpuMs(RUSAGE_SELF) + CpuMs(RUSAGE_CHILDREN) - cpu) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * kSmallCount);
}
BENCHMARK(BM_CurlThousandSmallGets)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The fetch engine's settings: 32 requests, 16 connections, 6 per origin, 8 KiB URLs,
// 16 KiB request buffers, 128 KiB response buffers, 256 field slots; 32 requests at once.
void BM_CommittedMemoryWithFetchEngineSettings(benchmark::State& state) {
    if (!Ready(state)) return;
    const Site& site = TheSite();
    for (auto _ : state) {
        Client c(Http1);
        if (!c.ok) {
            state.SkipWithError("client not created");
            return;
        }
        // Taken before any request is opened, to set against the figure after the 32 requests.
        const double created = double(c.client->CommittedBytes());
        // Held by pointer, so that each Body keeps its address as the vector grows; the requests
        // carry those addresses in spec.user.
        std::vector<std::unique_ptr<Client::Body>> bodies;
        const std::string url = site.Url(Http1, "/small.bin");
        for (int i = 0; i < 32; ++i) {
            bodies.push_back(std::make_unique<Client::Body>());
            Http::HttpRequestSpec spec;
            spec.url = url;
            spec.user = reinterpret_cast<uint64_t>(bodies.back().get());
            spec.callbacks.on_data = [](uint64_t u, Http::RequestHandle, std::span<const uint8_t> d) {
                Client::Body& b = *reinterpret_cast<Client::Body*>(u);
                b.bytes += d.size();
                XXH3_64bits_update(b.state, d.data(), d.size());
                return Core::Status::Ok();
            };
            spec.callbacks.on_complete = [](uint64_t u, Http::RequestHandle, Core::Status s) {
                reinterpret_cast<Client::Body*>(u)->done = true;
                reinterpret_cast<Client::Body*>(u)->status = s;
            };
            if (!c.client->Open(spec)) {
                state.SkipWithError("open failed");
                return;
            }
        }
        // Polling starts only after all 32 requests are open. The flag is worked out afresh in
        // each round, and the loop ends once every body is done.
        for (bool all = false; !all;) {
            c.client->Flush();
            if (c.pump->Poll(1000)) c.client->OnPumpEvents(c.pump->Events());
            c.client->Flush();
            all = true;
            for (auto& b : bodies) all = all && b->done;
        }
        for (auto& b : bodies)
            if (!b->status.IsOk() || XXH3_64bits_digest(b->state) != site.smallHash) {
                state.SkipWithError("a body did not arrive intact");
                return;
            }
        state.counters["committed_at_create"] = created;
        state.counters["committed_after_32_requests"] = double(c.client->CommittedBytes());
        state.counters["reserved"] = double(c.client->ReservedBytes());
    }
}
// One iteration is enough, as the counters are byte totals read from the client and not rates.
BENCHMARK(BM_CommittedMemoryWithFetchEngineSettings)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
