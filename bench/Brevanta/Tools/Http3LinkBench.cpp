// 32 MiB from one caddy over a link with a 50 ms round trip (tests/Support/DelayedLink.h:
// two network namespaces, 25 ms each way in wirefilter), fetched in turns by brevanta-fetch
// over HTTP/3, by brevanta-fetch over HTTP/2, by ngtcp2's example client gtlsclient over
// HTTP/3 and by curl over HTTP/2, each its own process in the client's namespace writing
// the body to a file. A run counts only once its file holds the served bytes (SHA-256 and
// length against the file's). Prints the median time of each and the ratios the HTTP/3
// client is held to: ours over our HTTP/2 (at most 1.5) and ours over gtlsclient (at most
// 1.2). BREVANTA_LINK_ROUNDS sets the number of turns (default 5); BREVANTA_LINK_BASELINE
// names another brevanta-fetch (an earlier build) to time over HTTP/3 in the same turns.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Brevanta/Net/Transport/TestPki.h"
#include "Net/Transport/Digest.h"
#include "Support/DelayedLink.h"
#include "Support/LoopbackPeers.h"

using namespace Oskeldar::Brevanta;

namespace {

constexpr uint64_t kLinkBytes = uint64_t(32) << 20;

std::string LinkBinDir() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    const std::string path(self, size_t(n));
    return path.substr(0, path.rfind('/'));
}

Net::Sha256Value LinkDigestFile(const std::string& path, uint64_t* length) {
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

struct LinkSite {
    QvTest::ScratchDir dir{"brevanta-h3-link-bench"};
    QvTest::DelayedLink link{25};
    std::unique_ptr<QvTest::PeerProcess> caddy;
    Net::Sha256Value digest{};
    std::string failure;
    LinkSite() {
        const TestPki::Pki& pki = TestPki::Get();
        if (!pki.ok) {
            failure = "no test PKI";
            return;
        }
        if (!link.Ready()) {
            failure = "no delayed link: " + link.Failure();
            return;
        }
        dir.MakeDir("root");
        dir.MakeDir("gtls");
        FILE* f = std::fopen((dir / "root/big.bin").c_str(), "wb");
        if (!f) {
            failure = "the served file could not be written";
            return;
        }
        // xorshift bytes: nothing a coding could shorten.
        std::vector<uint64_t> chunk(1 << 17);
        uint64_t x = 88172645463325252ull;
        for (uint64_t done = 0; done < kLinkBytes; done += chunk.size() * 8) {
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
        digest = LinkDigestFile(dir / "root/big.bin", &length);
        QvTest::PeerSpec far = QvTest::CaddySpec(dir / "caddy", pki.Path("chain.pem"), pki.Path("leaf.key"), "",
                                                  dir / "root", QvTest::DelayedLink::kFarAddress);
        far.netns = link.FarNetns();
        caddy = std::make_unique<QvTest::PeerProcess>(far);
        if (!caddy->Ready()) failure = caddy->Failure();
        if (length != kLinkBytes) failure = "the served file could not be written";
    }
    bool Ok() const { return failure.empty(); }
};

LinkSite& SharedLink() {
    static LinkSite s;
    return s;
}

struct Turn {
    double seconds = 0;
    int status = -1;
};

// One program in the client's namespace, its output thrown away; its wall time.
Turn RunNear(int netns, const std::vector<std::string>& argv) {
    std::vector<char*> p;
    for (const std::string& a : argv) p.push_back(const_cast<char*>(a.c_str()));
    p.push_back(nullptr);
    Turn t;
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (setns(netns, CLONE_NEWNET) != 0) _exit(126);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execvp(p[0], p.data());
        _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return t;
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    t.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return t;
}

struct LinkClient {
    const char* name;
    std::vector<std::string> argv;
    std::string output;
    std::vector<double> times;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_Http3Over50msLink32MiB(benchmark::State& state) {
    LinkSite& site = SharedLink();
    if (!site.Ok()) return state.SkipWithError(site.failure.c_str());
    if (!QvTest::ProgramExists("gtlsclient")) return state.SkipWithError("gtlsclient (ngtcp2-client) is not installed");
    const std::string ca = TestPki::Get().Path("root.pem");
    const std::string far = QvTest::DelayedLink::kFarAddress;
    const std::string port = std::to_string(site.caddy->Port(0));
    const std::string url = "https://" + far + ":" + port + "/big.bin";
    const std::string tool = LinkBinDir() + "/brevanta-fetch";
    std::vector<LinkClient> clients = {
        {"ours HTTP/3", {tool, "--http3", "--ca", ca, "-o", site.dir / "h3.bin", url}, site.dir / "h3.bin", {}},
        {"ours HTTP/2", {tool, "--http2", "--ca", ca, "-o", site.dir / "h2.bin", url}, site.dir / "h2.bin", {}},
        {"gtlsclient HTTP/3",
         {"gtlsclient", "-q", "--exit-on-all-streams-close", "--download=" + (site.dir / "gtls"), far, port, url},
         site.dir / "gtls/big.bin",
         {}},
        {"curl HTTP/2", {"curl", "-s", "--http2", "--cacert", ca, "-o", site.dir / "curl.bin", url}, site.dir / "curl.bin", {}},
    };
    // Another build of the tool (the one before a change, say), timed over HTTP/3 in the
    // same rounds.
    if (const char* other = std::getenv("BREVANTA_LINK_BASELINE"))
        clients.push_back({"baseline HTTP/3", {other, "--http3", "--ca", ca, "-o", site.dir / "base.bin", url},
                           site.dir / "base.bin", {}});
    const char* rounds = std::getenv("BREVANTA_LINK_ROUNDS");
    const int turns = std::max(1, rounds ? std::atoi(rounds) : 5);
    for (auto _ : state) {
        for (int round = 0; round < turns; ++round) {
            // A different client goes first in each round, so that none always meets the
            // machine at the same moment.
            for (size_t k = 0; k < clients.size(); ++k) {
                LinkClient& c = clients[(k + size_t(round)) % clients.size()];
                std::remove(c.output.c_str());
                const Turn t = RunNear(site.link.NearNetns(), c.argv);
                uint64_t length = 0;
                const bool same = LinkDigestFile(c.output, &length) == site.digest && length == kLinkBytes;
                if (t.status != 0 || !same) {
                    const std::string why = std::string(c.name) + ": exit " + std::to_string(t.status) +
                                            (same ? "" : ", the file is not the served one");
                    return state.SkipWithError(why.c_str());
                }
                c.times.push_back(t.seconds);
                std::printf("round %d  %-18s %.3f s\n", round + 1, c.name, t.seconds);
                std::fflush(stdout);
            }
        }
    }
    const double h3 = Median(clients[0].times), h2 = Median(clients[1].times), gtls = Median(clients[2].times),
                 curl = Median(clients[3].times);
    state.counters["ours_h3_s"] = h3;
    state.counters["ours_h2_s"] = h2;
    state.counters["gtlsclient_s"] = gtls;
    state.counters["curl_h2_s"] = curl;
    state.counters["h3_over_h2"] = h3 / h2;
    state.counters["h3_over_gtlsclient"] = h3 / gtls;
    if (clients.size() > 4) {
        const double base = Median(clients[4].times);
        state.counters["baseline_h3_s"] = base;
        std::printf("baseline HTTP/3 (%s): median %.3f s, over ours HTTP/2 %.2f, over gtlsclient %.2f\n",
                    clients[4].argv[0].c_str(), base, base / h2, base / gtls);
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "median of %d: ours HTTP/3 / ours HTTP/2 %.2f (target <= 1.5), ours HTTP/3 / gtlsclient %.2f "
                  "(target <= 1.2), curl HTTP/2 %.2f s; link round trip checked at %.1f ms",
                  turns, h3 / h2, h3 / gtls, curl, double(site.link.MeasuredRoundTripUs()) / 1000.0);
    std::printf("%s\n", line);
    state.SetLabel(line);
}
BENCHMARK(BM_Http3Over50msLink32MiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
