// Whole compiles (timing slot 33) of 20 pages of Debian's package documentation, with their
// local sheets and images read beforehand, and the memory kept after trimming, beside the
// time curl takes to fetch the same pages and their resources from nginx on loopback.
// Each page's bytes as nginx served them are checked against the file before timing.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Compile/PageCompile.h"
#include "Css/PhaseTimer.h"
#include "Host/Arena.h"
#include "Support/LoopbackPeers.h"

namespace {

namespace fs = std::filesystem;
namespace Q = Oskeldar::Quorvane;
using namespace Oskeldar::Brevanta;

const std::string kRoot = "/usr/share/doc";

std::optional<std::string> ReadFile(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pages, each with the local files its compile asked for (read once, up front).
struct Pages {
    std::vector<fs::path> pages;
    std::map<std::string, std::string> files;  // file:// URL -> bytes
    std::vector<std::vector<std::string>> resources;  // per page, paths under kRoot it loaded
    bool ok = false;

    Pages() {
        std::vector<fs::path> all;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(kRoot, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".html" && it->is_regular_file() && it->file_size() < (1u << 20)) all.push_back(it->path());
        std::sort(all.begin(), all.end());
        // Every n-th page, so that the 20 come from several packages.
        const std::size_t step = std::max<std::size_t>(1, all.size() / 20);
        for (std::size_t i = 0; i < all.size() && pages.size() < 20; i += step) pages.push_back(all[i]);
        for (const fs::path& p : pages) {
            std::vector<std::string> used;
            Compile::PageSource source = Source(p, &used);
            const std::string html = *ReadFile(p);
            auto page = Compile::ParseAndCompile({reinterpret_cast<const unsigned char*>(html.data()), html.size()}, source,
                                                 Compile::CompileMemory());
            if (!page) return;
            resources.push_back(used);
        }
        ok = pages.size() == 20;
    }

    Compile::PageSource Source(const fs::path& page, std::vector<std::string>* used) {
        Compile::PageSource s;
        s.url = "file://" + page.string();
        auto load = [this, used](std::string_view url) -> const std::string* {
            const std::string key(url);
            auto it = files.find(key);
            if (it == files.end()) {
                if (key.rfind("file://" + kRoot + "/", 0) != 0) return nullptr;
                auto bytes = ReadFile(key.substr(7));
                if (!bytes) return nullptr;
                it = files.emplace(key, std::move(*bytes)).first;
            }
            if (used) used->push_back(key.substr(7 + kRoot.size()));
            return &it->second;
        };
        s.sheet = [load](std::string_view url) -> std::optional<Compile::LoadedSheet> {
            if (const std::string* t = load(url)) return Compile::LoadedSheet{*t, std::string(url), {}};
            return std::nullopt;
        };
        s.image = [load](std::string_view url) -> std::optional<Compile::LoadedImage> {
            if (const std::string* t = load(url))
                return Compile::LoadedImage{std::string(url), {reinterpret_cast<const std::uint8_t*>(t->data()), t->size()}};
            return std::nullopt;
        };
        return s;
    }
};

Pages& ThePages() {
    static Pages p;
    return p;
}

void BM_CompileDocumentationPages(benchmark::State& state) {
    Pages& p = ThePages();
    if (!p.ok) {
        state.SkipWithError("fewer than 20 documentation pages under /usr/share/doc compile");
        return;
    }
    std::vector<std::string> html;
    std::vector<Compile::PageSource> sources;
    for (const fs::path& page : p.pages) {
        html.push_back(*ReadFile(page));
        sources.push_back(p.Source(page, nullptr));
    }
    std::uint64_t slots[Css::kCompileTimingSlots] = {};
    Compile::CompileMemory memory;
    Css::ThreadCompileTimings() = slots;
    for (auto _ : state)
        for (std::size_t i = 0; i < html.size(); ++i) {
            auto page = Compile::ParseAndCompile({reinterpret_cast<const unsigned char*>(html[i].data()), html[i].size()}, sources[i],
                                                 std::move(memory));
            if (!page) {
                Css::ThreadCompileTimings() = nullptr;
                state.SkipWithError("a page did not compile");
                return;
            }
            memory = std::move(page->memory);  // the next page reuses the tables
        }
    Css::ThreadCompileTimings() = nullptr;
    state.counters["compile_ms_per_page"] = double(slots[33]) / 1e6 / double(state.iterations()) / double(html.size());
    state.counters["style_kept_MiB"] = double(Q::ArenaCategoryStats(Q::ArenaStyle).committedBytes) / (1 << 20);
    state.counters["cascade_kept_MiB"] = double(Q::ArenaCategoryStats(Q::ArenaCascade).committedBytes) / (1 << 20);
}
BENCHMARK(BM_CompileDocumentationPages)->Unit(benchmark::kMillisecond)->Iterations(5);

bool Curl(std::vector<std::string> args, std::string& out) {
    int fd[2];
    if (pipe(fd) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], 1);
        close(fd[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fd[1]);
    out.clear();
    char buf[65536];
    for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    close(fd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

void BM_CurlDocumentationPages(benchmark::State& state) {
    Pages& p = ThePages();
    if (!p.ok) {
        state.SkipWithError("fewer than 20 documentation pages under /usr/share/doc compile");
        return;
    }
    QvTest::ScratchDir dir("compile-bench");
    QvTest::PeerProcess nginx(QvTest::NginxSpec(dir / "nginx",
                                                "  server { listen 127.0.0.1:@PORT0@; root " + kRoot + "; }\n", 1));
    if (!nginx.Ready()) {
        state.SkipWithError(("nginx: " + nginx.Failure()).c_str());
        return;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(nginx.Port());
    // The checking run: each page as nginx served it equals the file.
    for (const fs::path& page : p.pages) {
        std::string out;
        if (!Curl({"curl", "-sS", "--fail", base + page.string().substr(kRoot.size())}, out) || out != *ReadFile(page)) {
            state.SkipWithError("curl did not fetch a page intact");
            return;
        }
    }
    // One curl per page: the page, then its sheets and images on the same connection.
    std::vector<std::vector<std::string>> runs;
    std::size_t resources = 0;
    for (std::size_t i = 0; i < p.pages.size(); ++i) {
        std::vector<std::string> args = {"curl", "-sS", "--fail", "-o", "/dev/null", base + p.pages[i].string().substr(kRoot.size())};
        for (const std::string& r : p.resources[i]) args.insert(args.end(), {"-o", "/dev/null", base + r});
        resources += p.resources[i].size();
        runs.push_back(args);
    }
    for (auto _ : state)
        for (auto& args : runs) {
            std::string out;
            if (!Curl(args, out)) {
                state.SkipWithError("curl failed");
                return;
            }
        }
    state.counters["fetch_ms_per_page"] = benchmark::Counter(double(state.iterations()) * double(p.pages.size()),
                                                             benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["resources"] = double(resources);
}
BENCHMARK(BM_CurlDocumentationPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace


