// HPACK decode of a typical 15-field response head, per field: the first response on a
// connection (literals, Huffman strings, entries inserted) and a repeated one (mostly
// indexed fields from the dynamic table).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Net/Http2/Hpack.h"

using namespace Oskeldar::Brevanta::Http;

namespace {

const std::vector<std::pair<std::string, std::string>> kHead = {
    {":status", "200"},
    {"date", "Wed, 16 Dec 2026 21:14:03 GMT"},
    {"content-type", "text/html; charset=utf-8"},
    {"content-length", "48213"},
    {"cache-control", "public, max-age=300, stale-while-revalidate=60"},
    {"etag", "W/\"bc35-18c6a1f2e40\""},
    {"last-modified", "Wed, 16 Dec 2026 20:58:41 GMT"},
    {"vary", "Accept-Encoding, Cookie"},
    {"content-encoding", "br"},
    {"strict-transport-security", "max-age=63072000; includeSubDomains; preload"},
    {"x-content-type-options", "nosniff"},
    {"referrer-policy", "strict-origin-when-cross-origin"},
    {"alt-svc", "h3=\":443\"; ma=86400"},
    {"server", "edge-7"},
    {"set-cookie", "sid=8f2c1e0a9b7d4c3e; Path=/; Secure; HttpOnly; SameSite=Lax"},
};

struct Memory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(131072);
    std::vector<HpackEntry> ring = std::vector<HpackEntry>(4096);
    std::vector<DecodedSlice> e = std::vector<DecodedSlice>(2048);
    std::vector<FieldId> ids = std::vector<FieldId>(2048);
    std::vector<uint8_t> kinds = std::vector<uint8_t>(2048);
    std::vector<uint16_t> codes = std::vector<uint16_t>(2048);
    std::vector<char> store = std::vector<char>(65536);
    DecodedFieldList list;
    Memory() {
        list.entries = e.data();
        list.ids = ids.data();
        list.kinds = kinds.data();
        list.codes = codes.data();
        list.entryCapacity = 2048;
        list.store = store.data();
        list.storeCapacity = store.size();
    }
};

// Two blocks as a server encoder writes them: the first and the second response.
std::vector<std::vector<uint8_t>> ServerBlocks() {
    std::vector<uint8_t> bytes(8192);
    std::vector<HpackEntry> ring(256);
    HpackEncoder enc;
    enc.Init(bytes, ring, 4096);
    std::vector<EncoderField> fields;
    for (auto& [n, v] : kHead) fields.push_back({n, v, kEncodeIncremental});
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> b(4096);
        TextWriter w{b.data(), b.size(), 0};
        enc.EncodeBlock(fields, w);
        b.resize(w.used);
        out.push_back(b);
    }
    return out;
}

void BM_HpackDecodeFirstResponse(benchmark::State& state) {
    const auto blocks = ServerBlocks();
    Memory m;
    HpackDecoder dec;
    for (auto _ : state) {
        dec.Init(m.bytes, m.ring, 65536);
        auto r = dec.DecodeBlock(blocks[0], m.list, 65536);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kHead.size()));
    state.counters["block_bytes"] = double(blocks[0].size());
}
BENCHMARK(BM_HpackDecodeFirstResponse);

void BM_HpackDecodeRepeatedResponse(benchmark::State& state) {
    const auto blocks = ServerBlocks();
    Memory m;
    HpackDecoder dec;
    dec.Init(m.bytes, m.ring, 65536);
    dec.DecodeBlock(blocks[0], m.list, 65536);
    for (auto _ : state) {
        auto r = dec.DecodeBlock(blocks[1], m.list, 65536);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kHead.size()));
    state.counters["block_bytes"] = double(blocks[1].size());
}
BENCHMARK(BM_HpackDecodeRepeatedResponse);

}  // namespace
