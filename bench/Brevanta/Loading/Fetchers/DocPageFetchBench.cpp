// The fetch phase of large documentation pages, as --timings reports it (the load's time
// less the compiles made while it ran), against curl fetching the same resources over
// loopback in the same run. nginx serves /usr/share/doc on 127.0.0.1; each load runs in a
// fresh profile (no cache, no warm connection), as curl starts cold too. Before anything
// is timed, each page must load with its sheets, and curl's copy of the document must be
// the installed file. Reported per page: the median fetch phase, the median of curl
// --parallel over the document and every resource the page fetched (its wall time, and its
// longest transfer as curl times it, without the process start), the ratios, curl on
// the document alone, and the load's discovery compiles; and the same load with its requests
// left to the discovery's compiles ("unspeculated").
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Loading/Fetchers/PageLoad.h"
#include "Loading/Fetchers/TabMemory.h"
#include "Support/ChildProgram.h"
#include "Support/DelayRelay.h"
#include "Support/LoopbackPeers.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Browser;

namespace {

constexpr int kRuns = 9;

std::string DocFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

uint64_t NowMicros() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

struct DocSite {
    QvTest::ScratchDir dir{"brevanta-doc-fetch-bench"};
    std::unique_ptr<QvTest::PeerProcess> nginx;
    DocSite() {
        const std::string servers =
            "  types { text/html html; text/css css; image/png png; image/svg+xml svg; application/javascript js;\n"
            "          font/woff2 woff2; image/x-icon ico; }\n  keepalive_requests 100000;\n"
            "  server {\n    listen 127.0.0.1:@PORT0@;\n    root /usr/share/doc;\n  }\n";
        nginx = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec(dir / "nginx", servers, 1));
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(nginx->Port()) + path;
    }
};

DocSite& TheDocSite() {
    static DocSite s;
    return s;
}

// A network fetcher in a profile of its own, as a first visit has it.
struct ColdBrowser {
    QvTest::ScratchDir profile{"brevanta-doc-fetch-profile"};
    std::shared_ptr<TabMemory> memory = std::make_shared<TabMemory>();
    std::unique_ptr<NetworkPageFetcher> network;
    std::unique_ptr<InternalPageFetcher> internal;
    BrevantaPageCompiler compiler;
    explicit ColdBrowser(bool speculative = true) {
        FetcherSettings s;
        s.page_store = false;
        s.speculative_requests = speculative;
        s.memory = memory;
        const std::uint32_t pid = std::uint32_t(::getpid());
        network = MakeNetworkPageFetcher(MakeProfilePaths(profile / "p", pid, false), pid, s, nullptr);
        internal = std::make_unique<InternalPageFetcher>(*network, profile / "p");
    }
    LoadResult Load(const std::string& url) {
        LoadRequest r;
        r.id = 1;
        r.url = url;
        r.memory = memory;
        return LoadPage(r, *internal, compiler, {}, [] { return NowMicros(); });
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// curl --parallel over the URLs into the files; the wall time in ms, negative on a
// failure. `transfers`: the longest transfer as curl times it, without its process start.
double TimedCurl(const std::vector<std::string>& urls, const std::string& folder, double* transfers = nullptr) {
    std::vector<std::string> args = {"curl", "-sS", "--no-progress-meter", "--http1.1", "--parallel", "--parallel-max", "32",
                                     "-w", "%{time_total}\n"};
    for (size_t i = 0; i < urls.size(); ++i) args.insert(args.end(), {"-o", folder + "/" + std::to_string(i), urls[i]});
    const uint64_t t0 = NowMicros();
    const QvTest::ChildResult r = QvTest::RunChild(args, 30000);
    const double ms = double(NowMicros() - t0) / 1000.0;
    if (transfers) {
        *transfers = 0;
        std::istringstream lines(r.out);
        for (double seconds = 0; lines >> seconds;) *transfers = std::max(*transfers, seconds * 1000.0);
    }
    return r.Ok() ? ms : -1;
}

// `oneWayMs`: both the browser and curl reach nginx through a relay that holds every chunk
// this long each way.
void DocPageFetch(benchmark::State& state, const std::string& path, size_t wantSheets, uint32_t oneWayMs = 0) {
    DocSite& site = TheDocSite();
    if (!site.nginx->Ready()) return state.SkipWithError(site.nginx->Failure().c_str());
    const std::string file = "/usr/share/doc" + path;
    const std::string bytes = DocFileBytes(file);
    if (bytes.empty()) return state.SkipWithError(("not installed: " + file).c_str());
    std::unique_ptr<QvTest::DelayRelay> relay;
    if (oneWayMs != 0) {
        relay = std::make_unique<QvTest::DelayRelay>(site.nginx->Port());
        if (!relay->Ready()) return state.SkipWithError("no relay");
        relay->DelayTcp(oneWayMs);
    }
    const std::string url = relay ? "http://127.0.0.1:" + std::to_string(relay->Port()) + path : site.Url(path);
    std::vector<std::string> urls;
    size_t sheets = 0;
    {
        ColdBrowser b;
        const LoadResult r = b.Load(url);
        if (!r.error.empty() || !r.page || !r.page->compiled) return state.SkipWithError(("the page did not load: " + r.error).c_str());
        for (const Tool::ResourceSummary& s : r.page->resources) {
            urls.push_back(s.url);
            sheets += s.kind == Tool::ResourceKind::Stylesheet && s.fetched && s.status == 200;
        }
    }
    if (sheets < wantSheets)
        return state.SkipWithError(("the page came with " + std::to_string(sheets) + " sheets, not " +
                                    std::to_string(wantSheets)).c_str());
    QvTest::ScratchDir files("brevanta-doc-fetch-curl");
    if (TimedCurl(urls, files.path) < 0 || DocFileBytes(files / "0") != bytes)
        return state.SkipWithError("curl's copy of the document is not the installed file");
    std::vector<double> fetch, curl, curlDocument, curlTransfers, discovery, compiles, fetchWithout, discoveryWithout,
        compilesWithout;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            ColdBrowser b;
            const LoadResult r = b.Load(url);
            if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
            fetch.push_back(double(r.fetch_us) / 1000.0);
            discovery.push_back(double(r.discovery_us) / 1000.0);
            compiles.push_back(double(r.discovery_compiles));
            // The same load with every request left to the discovery's compiles.
            ColdBrowser plain(false);
            const LoadResult p = plain.Load(url);
            if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
            fetchWithout.push_back(double(p.fetch_us) / 1000.0);
            discoveryWithout.push_back(double(p.discovery_us) / 1000.0);
            compilesWithout.push_back(double(p.discovery_compiles));
            double transfers = 0;
            const double all = TimedCurl(urls, files.path, &transfers);
            curlTransfers.push_back(transfers);
            const double one = TimedCurl({url}, files.path);
            if (all < 0 || one < 0) return state.SkipWithError("a timed curl run failed");
            curl.push_back(all);
            curlDocument.push_back(one);
        }
    }
    state.counters["fetch_ms"] = Median(fetch);
    state.counters["curl_ms"] = Median(curl);
    state.counters["fetch_per_curl"] = Median(fetch) / std::max(0.001, Median(curl));
    state.counters["curl_document_ms"] = Median(curlDocument);
    state.counters["curl_transfers_ms"] = Median(curlTransfers);
    state.counters["fetch_per_curl_transfers"] = Median(fetch) / std::max(0.001, Median(curlTransfers));
    state.counters["discovery_ms"] = Median(discovery);
    state.counters["discovery_compiles"] = Median(compiles);
    state.counters["unspeculated_fetch_ms"] = Median(fetchWithout);
    state.counters["unspeculated_discovery_ms"] = Median(discoveryWithout);
    state.counters["unspeculated_compiles"] = Median(compilesWithout);
    state.counters["resources"] = double(urls.size());
    state.counters["document_KiB"] = double(bytes.size()) / 1024.0;
}

// The Sphinx index of every Python name: 1.68 MB, two sheets.
void BM_FetchPythonIndex(benchmark::State& state) { DocPageFetch(state, "/python3.11/html/genindex-all.html", 2); }
BENCHMARK(BM_FetchPythonIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Django's index: 586 KB, a sheet whose @imports bring three more.
void BM_FetchDjangoIndex(benchmark::State& state) { DocPageFetch(state, "/python-django-doc/html/genindex.html", 5); }
BENCHMARK(BM_FetchDjangoIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The two indexes again with a 20 ms round trip on every connection.
void BM_FetchPythonIndexRoundTrip20(benchmark::State& state) { DocPageFetch(state, "/python3.11/html/genindex-all.html", 2, 10); }
BENCHMARK(BM_FetchPythonIndexRoundTrip20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
void BM_FetchDjangoIndexRoundTrip20(benchmark::State& state) { DocPageFetch(state, "/python-django-doc/html/genindex.html", 5, 10); }
BENCHMARK(BM_FetchDjangoIndexRoundTrip20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The largest rustdoc API page: 3.3 MB.
void BM_FetchRustWrapping(benchmark::State& state) { DocPageFetch(state, "/rust-doc/html/std/num/struct.Wrapping.html", 1); }
BENCHMARK(BM_FetchRustWrapping)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
