// ComposeRequestBlock per request: the ten request fields of a navigation composed and
// stored as a compact block. Before timing, the block is decoded and written as HTTP/1
// text, which must hold the composed values.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/Http1Head.h"
#include "Net/Http/RequestFields.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;

namespace {

// Composes the request fields of one navigation into a compact block and reports the time and size
// per request. Fixed inputs go through ComposeRequestBlock once before timing. That block is then
// decoded and written as text, which is searched for the expected lines. The timed loop reuses the
// same buffers and scratch store with new writers.
const std::string_view kCodings[] = {"gzip", "deflate", "br", "zstd"};
// Weights are in thousandths: 900 is written as q=0.9 and 500 as q=0.5, while 1000 is written
// without a q.
const AcceptedLanguage kLanguages[] = {{"en-US", 1000}, {"en", 900}, {"de", 500}};

RequestFieldInputs Inputs() {
    RequestFieldInputs in;
    in.method = "GET";
    in.authority = "www.example.org";
    in.defaultAuthority = "www.example.org";
    in.target = "/articles/2026/12/field-composition?ref=home";
    in.destination = 3;
    in.mode = 3;
    // The check before timing expects this value to come out as same-site, the next as ?1 and the
    // urgency as u=0.
    in.site = 2;
    in.userActivated = 1;
    in.urgency = 0;
    in.codings = kCodings;
    in.languages = kLanguages;
    in.userAgent = "Mozilla/5.0 (X11; Linux x86_64) Brevanta/1.0";
    return in;
}

// The composed block written as HTTP/1 text.
std::string Written(const std::vector<uint8_t>& block) {
    // Owns the arrays that the record is attached to, so it must live as long as rec. A failed
    // decode or write returns an empty string, in which none of the expected lines is found.
    Testing::OwnedFields memory(4096, 32, 32, 128, 16);
    RequestRecord rec;
    memory.Attach(rec.fields);
    if (!DecodeRequestBlock(block, rec)) return {};
    std::vector<uint8_t> out(4096);
    TextWriter w{out.data(), out.size(), 0};
    if (!WriteHttp1RequestHead(rec, w)) return {};
    return std::string(w.Text());
}

void ComposeRequest(benchmark::State& state) {
    const RequestFieldInputs in = Inputs();
    Testing::OwnedStore scratch(128);
    std::vector<uint8_t> values(4096), block(4096);
    {
        TextWriter v{values.data(), values.size(), 0}, b{block.data(), block.size(), 0};
        if (!ComposeRequestBlock(in, v, scratch.store, b)) {
            state.SkipWithError("compose failed");
            return;
        }
        // Copies only the bytes in use, as the buffer itself is 4,096 bytes long.
        const std::string text = Written({block.begin(), block.begin() + long(b.used)});
        // The codings are expected in alphabetical order, although the input lists gzip first.
        for (const char* want : {"accept-encoding: br, deflate, gzip, zstd\r\n",
                                 "accept-language: en-US, en;q=0.9, de;q=0.5\r\n", "sec-fetch-site: same-site\r\n",
                                 "sec-fetch-user: ?1\r\n", "priority: u=0\r\n", "upgrade-insecure-requests: 1\r\n"})
            if (text.find(want) == std::string::npos) {
                state.SkipWithError("the composed block does not hold the composed fields");
                return;
            }
    }
    uint64_t size = 0;
    for (auto _ : state) {
        TextWriter v{values.data(), values.size(), 0}, b{block.data(), block.size(), 0};
        if (!ComposeRequestBlock(in, v, scratch.store, b)) state.SkipWithError("compose failed");
        size = b.used;
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["block_bytes"] = double(size);
    // An inverted rate: 500,000 requests in 1 s give 2 us each.
    state.counters["request_us"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ComposeRequest);

}  // namespace
