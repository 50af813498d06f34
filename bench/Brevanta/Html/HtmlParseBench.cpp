// Parse throughput and committed memory per input MiB on generated 1 MiB and 16 MiB
// documents. The parse reuses one storage, as the page loader does across pages.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchInputs.h"
#include "Host/Arena.h"
#include "Html/DocumentStorage.h"
#include "Html/TreeBuilder.h"

using namespace Oskeldar::Brevanta::Html;
namespace Q = Oskeldar::Quorvane;

namespace {

void BM_Parse(benchmark::State& state, Bench::Shape shape, std::size_t mib, bool fastRuns) {
    const std::string& doc = Bench::CachedDocument(shape, mib);
    const auto bytes = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(doc.data()), doc.size());
    const std::int64_t before = Q::ArenaCategoryStats(Q::ArenaDocument).committedBytes;
    DocumentStorage storage = DocumentStorage::Create(PlanDocumentStorage(doc.size()), Q::VirtualMemoryBackend());
    std::uint32_t nodes = 0;
    for (auto _ : state) {
        storage.TryReuse(PlanDocumentStorage(doc.size()));
        auto dom = TreeBuilder::Build(bytes, storage.Working(), TreeBuilder::Options{fastRuns});
        if (!dom) {
            state.SkipWithError("parse failed");
            return;
        }
        nodes = dom->nodeCount;
        benchmark::DoNotOptimize(nodes);
    }
    const std::int64_t committed = Q::ArenaCategoryStats(Q::ArenaDocument).committedBytes - before;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
    state.counters["nodes"] = nodes;
    state.counters["committed_per_input_MiB"] =
        benchmark::Counter(static_cast<double>(committed) / (static_cast<double>(doc.size()) / (1 << 20)),
                           benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

void Register() {
    for (auto shape : {Bench::Shape::Text, Bench::Shape::Attributes, Bench::Shape::Tables}) {
        for (std::size_t mib : {1, 16}) {
            for (bool fast : {true, false}) {
                std::string name = std::string("HtmlParse/") + Bench::ShapeName(shape) + "/" + std::to_string(mib) +
                                   "MiB/" + (fast ? "fast" : "plain");
                benchmark::RegisterBenchmark(name.c_str(), BM_Parse, shape, mib, fast)->Unit(benchmark::kMillisecond);
            }
        }
    }
}

const int kRegistered = (Register(), 0);

}  // namespace
