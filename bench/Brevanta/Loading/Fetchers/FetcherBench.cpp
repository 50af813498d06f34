// The network page fetcher's two costs on the loader thread, against nginx on loopback:
// the cold session set-up (boot stage 5) on a profile whose stores are full (256 DNS
// entries, 1,024 HSTS entries, a cache index of 4,096 entries), and a one-megabyte page
// fetched through the fetcher against curl fetching the same address. Each checks its
// result before it times anything: the set-up reads back every entry written, and both
// fetches hold the served bytes.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Profile.h"
#include "Loading/Fetchers/PageFetchers.h"
#include "Loading/Tool/NetworkSession.h"
#include "Net/Cache/HttpCache.h"
#include "Net/Dns/DnsResolver.h"
#include "Net/Hsts/HstsStore.h"
#include "Net/Http/HttpDate.h"
#include "Support/LoopbackPeers.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Browser;

namespace {

constexpr int kDnsEntries = 256;
constexpr int kHstsEntries = 1024;
constexpr int kCacheEntries = 4096;
constexpr size_t kPageBytes = 1 << 20;

std::string BigPage() {
    std::string s = "<!doctype html><title>big</title>\n";
    for (int i = 0; s.size() < kPageBytes - 64; ++i) s += "<p>paragraph " + std::to_string(i) + " of the long page</p>\n";
    s.resize(kPageBytes - 8, ' ');
    return s + "</html>\n";
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Site {
    QvTest::ScratchDir dir{"brevanta-fetcher-bench"};
    std::unique_ptr<QvTest::PeerProcess> nginx;
    std::string page = BigPage();
    Site() {
        dir.MakeDir("root");
        dir.MakeDir("root/c");
        dir.Write("root/big.html", page);
        dir.Write("root/c/one.html", "<p>cached</p>\n");
        // Every /c/<n> answers the same small page, cacheable for a day; the big page is
        // never stored, so each fetch goes to the server.
        const std::string servers =
            "  types { text/html html; }\n  keepalive_requests 100000;\n"
            "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + (dir / "root") + ";\n"
            "    location /c/ { default_type text/html; add_header Cache-Control \"max-age=86400\"; try_files /c/one.html =404; }\n"
            "    location = /big.html { add_header Cache-Control \"no-store\"; }\n  }\n";
        nginx = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec(dir / "nginx", servers, 1));
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(nginx->Port()) + path; }
};

Site& TheSite() {
    static Site s;
    return s;
}

const Net::SocketAddress g_closed = Net::SocketAddress::Ipv4(127, 0, 0, 1, 9);

// A profile whose stores were filled once by a session over its cache folder.
struct FullProfile {
    QvTest::ScratchDir dir{"brevanta-fetcher-profile"};
    ProfilePaths paths;
    std::string failure;
    FullProfile() {
        paths = MakeProfilePaths(dir / "profile", 1, false);
        auto made = CreateProfileDirectories(paths.profile, 1);
        if (!made) {
            failure = made.error();
            return;
        }
        Tool::PageFetchOptions o;
        o.userAgent = kBrowserUserAgent;
        o.http3 = false;
        const std::string folder = paths.cache.string();
        o.sessionFolder = folder;
        o.discover = [](uint32_t, const Tool::Snapshot&) { return std::vector<Tool::ResourceRequest>{}; };
        auto session = Tool::OpenNetworkSession(o);
        if (!session) {
            failure = session.error();
            return;
        }
        Tool::NetworkSession& s = **session;
        const int64_t now = Http::WallClockSeconds();
        for (int i = 0; i < kHstsEntries; ++i)
            (void)s.Hsts()->ProcessHeader("host" + std::to_string(i) + ".hsts.example", "max-age=31536000", now);
        Dns::DnsResolver* resolver = s.Engine().OwnResolver();
        if (!resolver) {
            failure = "the session has no resolver of its own";
            return;
        }
        for (int i = 0; i < kDnsEntries; ++i) {
            auto name = Dns::DnsName::FromText("host" + std::to_string(i) + ".dns.example");
            if (!name) continue;
            auto slot = resolver->Cache().Store(*name, 1, Dns::CachePositive, 86400, Net::SteadyClockMicros());
            if (slot) resolver->Cache().AddAddress(*slot, Net::SocketAddress::Ipv4(127, 0, 0, 1, 0));
        }
        for (int i = 0; i < kCacheEntries; ++i) {
            auto r = Tool::RunPageFetch(TheSite().Url("/c/" + std::to_string(i)), s, "", "", o);
            if (!r) {
                failure = r.error().text;
                return;
            }
        }
        if (auto failed = s.Save(true)) failure = *failed;
    }
};

void BM_ColdSessionOnFullStores(benchmark::State& state) {
    if (!TheSite().nginx->Ready()) {
        state.SkipWithError(TheSite().nginx->Failure().c_str());
        return;
    }
    static FullProfile profile;
    if (!profile.failure.empty()) {
        state.SkipWithError(profile.failure.c_str());
        return;
    }
    {
        auto fetcher = MakeNetworkPageFetcher(profile.paths, 1, FetcherSettings{}, nullptr);
        if (auto failed = fetcher->SetUpSession()) {
            state.SkipWithError(failed->c_str());
            return;
        }
        const Tool::NetworkSession* s = fetcher->Session();
        Dns::DnsResolver* resolver = s->Engine().OwnResolver();
        if (s->Hsts()->Count() != uint32_t(kHstsEntries) || s->Cache()->Count() != uint32_t(kCacheEntries) || !resolver ||
            resolver->Cache().LiveCount(Net::SteadyClockMicros()) != uint32_t(kDnsEntries)) {
            const std::string why = "the stores did not read back as written: " + std::to_string(s->Hsts()->Count()) +
                                    " HSTS, " + std::to_string(s->Cache()->Count()) + " cache, " +
                                    std::to_string(resolver ? resolver->Cache().LiveCount(Net::SteadyClockMicros()) : 0) +
                                    " DNS";
            state.SkipWithError(why.c_str());
            return;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto fetcher = MakeNetworkPageFetcher(profile.paths, 1, FetcherSettings{}, nullptr);
        state.ResumeTiming();
        fetcher->PrepareSession();
        state.PauseTiming();
        if (fetcher->Session() == nullptr) state.SkipWithError("a timed set-up failed");
        fetcher.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ColdSessionOnFullStores)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_FetcherOneMegabytePage(benchmark::State& state) {
    if (!TheSite().nginx->Ready()) {
        state.SkipWithError(TheSite().nginx->Failure().c_str());
        return;
    }
    QvTest::ScratchDir dir("brevanta-fetcher-fetch");
    const ProfilePaths paths = MakeProfilePaths(dir / "profile", 1, false);
    auto fetcher = MakeNetworkPageFetcher(paths, 1, FetcherSettings{}, nullptr);
    const std::string url = TheSite().Url("/big.html");
    auto check = fetcher->Fetch(url, Viewport{}, 1);
    if (!check || std::string(check->snapshot.documentBody.begin(), check->snapshot.documentBody.end()) != TheSite().page) {
        state.SkipWithError(check ? "the fetched body is not the served page" : check.error().text.c_str());
        return;
    }
    std::uint64_t id = 2;
    for (auto _ : state) {
        auto r = fetcher->Fetch(url, Viewport{}, id++);
        if (!r || r->snapshot.documentBody.size() != kPageBytes) {
            state.SkipWithError("a timed fetch failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageBytes));
}
BENCHMARK(BM_FetcherOneMegabytePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

bool Curl(std::vector<std::string> args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

void BM_CurlOneMegabytePage(benchmark::State& state) {
    if (!TheSite().nginx->Ready()) {
        state.SkipWithError(TheSite().nginx->Failure().c_str());
        return;
    }
    QvTest::ScratchDir dir("brevanta-fetcher-curl");
    const std::vector<std::string> args = {"curl", "-sS", "--fail", "--http1.1", "-o", dir / "big.html",
                                           TheSite().Url("/big.html")};
    if (!Curl(args) || ReadAll(dir / "big.html") != TheSite().page) {
        state.SkipWithError("curl did not fetch the served page");
        return;
    }
    for (auto _ : state)
        if (!Curl(args)) {
            state.SkipWithError("a timed curl run failed");
            return;
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageBytes));
}
BENCHMARK(BM_CurlOneMegabytePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
