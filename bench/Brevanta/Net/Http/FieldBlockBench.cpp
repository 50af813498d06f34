// Encode and decode of one realistic 20-field response head as a compact field block,
// per head; the counters give the block's size against the same head as HTTP/1 text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Net/Http/CompactFieldBlock.h"

using namespace Oskeldar::Brevanta::Http;

namespace {

// The head of a typical HTML document response from a CDN-fronted site.
const std::vector<std::pair<std::string, std::string>> kHead = {
    {"Date", "Wed, 16 Dec 2026 21:14:03 GMT"},
    {"Content-Type", "text/html; charset=utf-8"},
    {"Content-Length", "48213"},
    {"Cache-Control", "public, max-age=300, stale-while-revalidate=60"},
    {"ETag", "W/\"bc35-18c6a1f2e40\""},
    {"Last-Modified", "Wed, 16 Dec 2026 20:58:41 GMT"},
    {"Vary", "Accept-Encoding, Cookie"},
    {"Content-Encoding", "br"},
    {"Strict-Transport-Security", "max-age=63072000; includeSubDomains; preload"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "SAMEORIGIN"},
    {"Referrer-Policy", "strict-origin-when-cross-origin"},
    {"Content-Security-Policy", "default-src 'self'; img-src 'self' data: https://img.example.net; frame-ancestors 'none'"},
    {"Permissions-Policy", "camera=(), microphone=(), geolocation=(self)"},
    {"Alt-Svc", "h3=\":443\"; ma=86400"},
    {"Set-Cookie", "session=8f2a61c0d9e34b7a; Path=/; Secure; HttpOnly; SameSite=Lax"},
    {"Set-Cookie", "prefs=compact; Path=/; Max-Age=31536000; Secure"},
    {"Age", "112"},
    {"Accept-Ranges", "bytes"},
    {"X-Cache", "HIT from edge-ams-3"},
};

std::vector<FieldLine> Lines() {
    std::vector<FieldLine> l;
    for (const auto& [n, v] : kHead) l.push_back({n, v});
    return l;
}

size_t Http1Size() {
    size_t n = std::string("HTTP/1.1 200 OK\r\n").size() + 2;
    for (const auto& [k, v] : kHead) n += k.size() + 2 + v.size() + 2;
    return n;
}

struct Pools {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16384);
    std::vector<SfItem> items = std::vector<SfItem>(512);
    std::vector<SfParam> params = std::vector<SfParam>(512);
    std::vector<SfInnerList> inner = std::vector<SfInnerList>(64);
    std::vector<SfMemberValue> list = std::vector<SfMemberValue>(512);
    std::vector<SfDictMember> dict = std::vector<SfDictMember>(512);
    SfValueStore Store() {
        SfValueStore s;
        s.bytes = {bytes.data(), bytes.size(), 0};
        s.items = {items.data(), items.size(), 0};
        s.params = {params.data(), params.size(), 0};
        s.innerLists = {inner.data(), inner.size(), 0};
        s.listMembers = {list.data(), list.size(), 0};
        s.dictMembers = {dict.data(), dict.size(), 0};
        return s;
    }
};

void Counters(benchmark::State& state, size_t block) {
    state.counters["block_bytes"] = double(block);
    state.counters["http1_bytes"] = double(Http1Size());
    state.counters["block_vs_http1"] = double(block) / double(Http1Size());
    state.counters["head_us"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void EncodeResponseHead(benchmark::State& state) {
    const auto lines = Lines();
    Pools scratchMem;
    SfValueStore scratch = scratchMem.Store();
    std::vector<uint8_t> out(65536);
    const EncoderContext keep{UnkeptResponseFields(), true, false, 0, nullptr};
    size_t size = 0;
    for (auto _ : state) {
        TextWriter w{out.data(), out.size(), 0};
        if (!EncodeResponseBlock(200, lines, keep, scratch, w)) state.SkipWithError("encode failed");
        size = w.used;
        benchmark::DoNotOptimize(out.data());
    }
    Counters(state, size);
}
BENCHMARK(EncodeResponseHead);

void DecodeResponseHead(benchmark::State& state) {
    const auto lines = Lines();
    Pools scratchMem, recordMem;
    SfValueStore scratch = scratchMem.Store();
    std::vector<uint8_t> out(65536);
    TextWriter w{out.data(), out.size(), 0};
    const EncoderContext keep{UnkeptResponseFields(), true, false, 0, nullptr};
    if (!EncodeResponseBlock(200, lines, keep, scratch, w)) {
        state.SkipWithError("encode failed");
        return;
    }
    std::vector<uint8_t> text(8192);
    std::vector<TextRef> strings(32);
    std::vector<FieldEntry> entries(64);
    ResponseRecord rec;
    rec.fields.text = text.data();
    rec.fields.textCapacity = text.size();
    rec.fields.strings = strings.data();
    rec.fields.stringCapacity = strings.size();
    rec.fields.entries = entries.data();
    rec.fields.entryCapacity = entries.size();
    rec.fields.values = recordMem.Store();
    for (auto _ : state) {
        rec.fields.Clear();
        if (!DecodeResponseBlock({out.data(), size_t(w.used)}, rec)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(rec.fields.entryCount);
    }
    Counters(state, w.used);
}
BENCHMARK(DecodeResponseHead);

}  // namespace
