// brevanta-fetch against curl, one 1 GiB download each written with -o, from the same
// nginx on loopback over HTTP/1.1 and HTTP/2 on TLS 1.3, and from caddy over HTTP/3 (curl
// 7.88 has no HTTP/3, so its time there is HTTP/2 from the same caddy). Each run is its own
// process, three of each in turn: the median wall time and the largest peak resident
// memory (wait4's ru_maxrss) of both, their time ratio, after both files were found to hold
// the served bytes (SHA-256 of each against the file's).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Brevanta/Net/Transport/TestPki.h"
#include "Net/Transport/Digest.h"
#include "Support/LoopbackPeers.h"

using namespace Oskeldar::Brevanta;

namespace {

constexpr uint64_t kSize = uint64_t(1) << 30;

std::string BinDir() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    const std::string path(self, size_t(n));
    return path.substr(0, path.rfind('/'));
}

Net::Sha256Value DigestFile(const std::string& path, uint64_t* length) {
    Net::Sha256 sha;
    *length = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::vector<uint8_t> chunk(1 << 20);
        for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;) {
            sha.Update({chunk.data(), n});
            *length += n;
        }
        std::fclose(f);
    }
    return sha.Final();
}

struct Site {
    QvTest::ScratchDir dir{"brevanta-fetch-tool-bench"};
    std::unique_ptr<QvTest::PeerProcess> nginx, caddy;
    Net::Sha256Value digest{};
    bool ok = false;
    Site() {
        const TestPki::Pki& pki = TestPki::Get();
        if (!pki.ok) return;
        dir.MakeDir("root");
        // xorshift bytes: nothing a coding or a repeat could shorten.
        FILE* f = std::fopen((dir / "root/huge.bin").c_str(), "wb");
        if (!f) return;
        std::vector<uint64_t> chunk(1 << 17);
        uint64_t x = 88172645463325252ull;
        for (uint64_t done = 0; done < kSize; done += chunk.size() * 8) {
            for (uint64_t& w : chunk) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                w = x;
            }
            std::fwrite(chunk.data(), 8, chunk.size(), f);
        }
        std::fclose(f);
        uint64_t length = 0;
        digest = DigestFile(dir / "root/huge.bin", &length);
        const std::string tls = "    ssl_protocols TLSv1.3;\n    ssl_certificate " + pki.Path("chain.pem") +
                                ";\n    ssl_certificate_key " + pki.Path("leaf.key") + ";\n";
        const std::string root = "    root " + (dir / "root") + ";\n";
        const std::string servers = "  server {\n    listen 127.0.0.1:@PORT0@;\n" + root + "  }\n" +
                                    "  server {\n    listen 127.0.0.1:@PORT1@ ssl http2;\n" + tls + root + "  }\n";
        nginx = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec(dir / "nginx", servers, 2));
        caddy = std::make_unique<QvTest::PeerProcess>(
            QvTest::CaddySpec(dir / "caddy", pki.Path("chain.pem"), pki.Path("leaf.key"), "", dir / "root"));
        ok = length == kSize && nginx->Ready();
    }
};

Site& Shared() {
    static Site s;
    return s;
}

struct Run {
    double seconds = 0;
    double peakMb = 0;
    int status = -1;
};

Run RunProgram(const std::vector<std::string>& argv) {
    Run r;
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> p;
        for (const std::string& a : argv) p.push_back(const_cast<char*>(a.c_str()));
        p.push_back(nullptr);
        execvp(p[0], p.data());
        _exit(127);
    }
    int st = 0;
    struct rusage use {};
    if (wait4(pid, &st, 0, &use) != pid) return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    r.peakMb = double(use.ru_maxrss) / 1024.0;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// 0 HTTP/1.1, 1 HTTP/2, 2 HTTP/3.
void BM_FetchToolAgainstCurl1GiB(benchmark::State& state) {
    Site& site = Shared();
    if (!site.ok) return state.SkipWithError("nginx did not start or the file could not be made");
    const int protocol = int(state.range(0));
    if (protocol == 2 && (site.caddy->Missing() || !site.caddy->Ready()))
        return state.SkipWithError("caddy did not start");
    const std::string ca = TestPki::Get().Path("root.pem");
    const std::string url = protocol == 0   ? "http://127.0.0.1:" + std::to_string(site.nginx->Port(0)) + "/huge.bin"
                            : protocol == 1 ? "https://127.0.0.1:" + std::to_string(site.nginx->Port(1)) + "/huge.bin"
                                            : "https://127.0.0.1:" + std::to_string(site.caddy->Port(0)) + "/huge.bin";
    const std::string ours = site.dir / "ours.bin", theirs = site.dir / "curl.bin";
    std::vector<std::string> tool{BinDir() + "/brevanta-fetch", "-o", ours, "--ca", ca};
    std::vector<std::string> curl{"curl", "-s", "-o", theirs, "--cacert", ca};
    tool.push_back(protocol == 0 ? "--http1.1" : protocol == 1 ? "--http2" : "--http3");
    curl.push_back(protocol == 0 ? "--http1.1" : "--http2");
    tool.push_back(url);
    curl.push_back(url);
    Run a, b;
    std::vector<double> oursTimes, curlTimes;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            const Run x = RunProgram(tool), y = RunProgram(curl);
            oursTimes.push_back(x.seconds);
            curlTimes.push_back(y.seconds);
            a.peakMb = std::max(a.peakMb, x.peakMb);
            b.peakMb = std::max(b.peakMb, y.peakMb);
            a.status = x.status != 0 ? x.status : a.status == -1 ? 0 : a.status;
            b.status = y.status != 0 ? y.status : b.status == -1 ? 0 : b.status;
        }
    }
    std::sort(oursTimes.begin(), oursTimes.end());
    std::sort(curlTimes.begin(), curlTimes.end());
    a.seconds = oursTimes[oursTimes.size() / 2];
    b.seconds = curlTimes[curlTimes.size() / 2];
    uint64_t oursLength = 0, curlLength = 0;
    const bool oursSame = DigestFile(ours, &oursLength) == site.digest && oursLength == kSize;
    const bool curlSame = DigestFile(theirs, &curlLength) == site.digest && curlLength == kSize;
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
    if (a.status != 0 || !oursSame) return state.SkipWithError("brevanta-fetch's file is not the served one");
    if (b.status != 0 || !curlSame) return state.SkipWithError("curl's file is not the served one");
    state.counters["ours_s"] = a.seconds;
    state.counters["curl_s"] = b.seconds;
    state.counters["time_ratio"] = a.seconds / b.seconds;
    state.counters["ours_peak_MB"] = a.peakMb;
    state.counters["curl_peak_MB"] = b.peakMb;
    state.SetLabel(protocol == 0 ? "HTTP/1.1" : protocol == 1 ? "HTTP/2 on TLS 1.3" : "HTTP/3 (curl: HTTP/2, same caddy)");
}
BENCHMARK(BM_FetchToolAgainstCurl1GiB)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
