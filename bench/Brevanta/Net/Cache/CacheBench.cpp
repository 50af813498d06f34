// Decoding 16 MiB bodies in every coding through ContentDecoders, against a bare loop
// over the same library and against the gzip and zstd commands on the same files; and
// the HTTP cache's Lookup over 4,096 entries and Save of 4,096 entries (1,769,516
// bytes). Every decoder run checks its bytes against the original before it is timed,
// and a mismatch stops the benchmark with an error.
#include <benchmark/benchmark.h>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Host/Concat.h"
#include "Net/Cache/ContentDecoders.h"
#include "Net/Cache/HttpCache.h"

using Oskeldar::Quorvane::Concat;

using namespace Oskeldar::Brevanta::Fetch;
using Bytes = std::vector<uint8_t>;
extern char** environ;

namespace {

constexpr size_t kBody = 16 << 20;

// Markup-like text: words from a small vocabulary with random numbers, about 5:1 in gzip.
const Bytes& Body() {
    static const Bytes body = [] {
        static const char* words[] = {"<div class=\"item\">", "</div>", "<a href=\"/p/", "\">", "</a>", " the ", "and ",
                                      "<span>", "</span>", "\n", "price ", "lorem ", "ipsum ", "dolor "};
        std::mt19937_64 rng(5);
        Bytes b;
        b.reserve(kBody);
        while (b.size() < kBody) {
            std::string w = words[rng() % 14];
            if (rng() % 4 == 0) w += std::to_string(rng() % 100000);
            for (char c : w)
                if (b.size() < kBody) b.push_back(uint8_t(c));
        }
        return b;
    }();
    return body;
}

Bytes Gzip(const Bytes& in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes Brotli(const Bytes& in) {
    size_t n = BrotliEncoderMaxCompressedSize(in.size());
    Bytes out(n);
    BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, in.size(), in.data(), &n, out.data());
    out.resize(n);
    return out;
}

Bytes Zstd(const Bytes& in) {
    Bytes out(ZSTD_compressBound(in.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
    return out;
}

const Bytes& Encoded(uint8_t coding) {
    static const Bytes gz = Gzip(Body()), br = Brotli(Body()), zs = Zstd(Body());
    return coding == 8 ? gz : coding == 2 ? br : zs;
}

ContentDecoders& Decoders() {
    static ContentDecodersOwner d = std::move(*ContentDecoders::Create(Oskeldar::Quorvane::VirtualMemoryBackend()));
    return *d;
}

bool DecodeOnce(uint8_t coding, Bytes& out) {
    const uint8_t codings[] = {coding};
    ContentDecoders& d = Decoders();
    if (!d.Begin(codings, DecoderOutputMode::FixedBuffer, {})) return false;
    auto r = d.Decode(Encoded(coding), out);
    return r && r->finished && r->produced == kBody && d.Finish();
}

void BM_ContentDecoders(benchmark::State& state) {
    const uint8_t coding = uint8_t(state.range(0));
    Bytes out(kBody);
    if (!DecodeOnce(coding, out) || out != Body()) {
        state.SkipWithError("decoded bytes differ from the original");
        return;
    }
    for (auto _ : state) {
        if (!DecodeOnce(coding, out)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
    state.counters["ratio"] = double(kBody) / double(Encoded(coding).size());
}
BENCHMARK(BM_ContentDecoders)->Arg(8)->Arg(2)->Arg(13)->Unit(benchmark::kMillisecond);

// The same libraries called directly, one call into the whole buffer.
bool BareOnce(uint8_t coding, Bytes& out) {
    const Bytes& in = Encoded(coding);
    if (coding == 8) {
        z_stream z{};
        inflateInit2(&z, 31);
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = uInt(in.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        const int rc = inflate(&z, Z_FINISH);
        const bool ok = rc == Z_STREAM_END && z.total_out == kBody;
        inflateEnd(&z);
        return ok;
    }
    if (coding == 2) {
        size_t n = out.size();
        return BrotliDecoderDecompress(in.size(), in.data(), &n, out.data()) == BROTLI_DECODER_RESULT_SUCCESS && n == kBody;
    }
    return ZSTD_decompress(out.data(), out.size(), in.data(), in.size()) == kBody;
}

void BM_BareLibrary(benchmark::State& state) {
    const uint8_t coding = uint8_t(state.range(0));
    Bytes out(kBody);
    if (!BareOnce(coding, out) || out != Body()) {
        state.SkipWithError("decoded bytes differ from the original");
        return;
    }
    for (auto _ : state) {
        if (!BareOnce(coding, out)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
}
BENCHMARK(BM_BareLibrary)->Arg(8)->Arg(2)->Arg(13)->Unit(benchmark::kMillisecond);

struct Folder {
    std::string path;
    Folder() {
        char pattern[] = "/tmp/brcache-bench-XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// "<tool> -d -c <file>" with its output in a file; false unless it exits 0.
bool RunTool(const char* tool, const std::string& input, const std::string& output) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* argv[] = {const_cast<char*>(tool), const_cast<char*>("-d"), const_cast<char*>("-q"), const_cast<char*>("-c"),
                    const_cast<char*>(input.c_str()), nullptr};
    pid_t pid;
    const int rc = posix_spawnp(&pid, tool, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Command(benchmark::State& state) {
    const bool gzip = state.range(0) == 8;
    const char* tool = gzip ? "gzip" : "zstd";
    Folder f;
    const std::string in = f.path + (gzip ? "/body.gz" : "/body.zst"), out = f.path + "/body";
    {
        const Bytes& e = Encoded(uint8_t(state.range(0)));
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(e.data()), std::streamsize(e.size()));
    }
    if (!RunTool(tool, in, out)) {
        state.SkipWithError(Concat({tool, " is missing or failed"}).c_str());
        return;
    }
    std::ifstream r(out, std::ios::binary);
    const Bytes got((std::istreambuf_iterator<char>(r)), std::istreambuf_iterator<char>());
    if (got != Body()) {
        state.SkipWithError("decoded bytes differ from the original");
        return;
    }
    for (auto _ : state)
        if (!RunTool(tool, in, out)) state.SkipWithError("command failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
}
BENCHMARK(BM_Command)->Arg(8)->Arg(13)->Unit(benchmark::kMillisecond)->UseRealTime();

// A cache of 4,096 entries, each with its own URL.
struct FullCache {
    Folder folder;
    std::unique_ptr<HttpCache> cache;
    std::vector<std::string> urls;
    FullCache() {
        cache = std::move(*HttpCache::Create({folder.path, 4096, 268435456, 33554432}, Oskeldar::Quorvane::VirtualMemoryBackend()));
        std::vector<Oskeldar::Brevanta::Http::FieldLine> fields = {{"cache-control", "max-age=600"}};
        const CachePolicy p = *ParseCachePolicy(200, fields);
        const uint8_t body[16] = {};
        const uint8_t head[] = "HTTP/1.1 200 OK";
        for (int i = 0; i < 4096; ++i) {
            urls.push_back("https://site.test/assets/" + std::to_string(i) + ".css");
            if (!cache->Store({"site.test", true, urls.back()}, {}, p, head, body, 100, 100, {})) std::abort();
        }
    }
};

void BM_CacheLookup(benchmark::State& state) {
    FullCache c;
    // Each lookup finds its own entry.
    for (int i = 0; i < 4096; ++i)
        if (c.cache->Lookup({"site.test", true, c.urls[size_t(i)]}, {}, 200).id != uint64_t(i + 1)) {
            state.SkipWithError("lookup found another entry");
            return;
        }
    size_t i = 0;
    for (auto _ : state) {
        CacheLookupResult r = c.cache->Lookup({"site.test", true, c.urls[i]}, {}, 200);
        benchmark::DoNotOptimize(r);
        i = (i + 97) % 4096;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CacheLookup)->Unit(benchmark::kMicrosecond);

void BM_CacheSave(benchmark::State& state) {
    FullCache c;
    if (!c.cache->Save() || std::filesystem::file_size(c.folder.path + "/index") != 1769516) {
        state.SkipWithError("the saved index is not 1,769,516 bytes");
        return;
    }
    for (auto _ : state)
        if (!c.cache->Save()) state.SkipWithError("save failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * 1769516);
}
BENCHMARK(BM_CacheSave)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
