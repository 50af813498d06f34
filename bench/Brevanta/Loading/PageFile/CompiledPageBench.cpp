// Writing and reading a compiled page file of a 1 MiB uidoc page with 500 inputs and 2,000
// links, raw and with Zstandard at levels 3 and 19. The page is read back and compared
// field by field before anything is timed; the counters give the raw and stored sizes.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "Loading/PageFile/CompiledPageFile.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::PageFile;

namespace {

struct Page {
    std::vector<std::string> texts;
    std::vector<InputValue> inputs;
    std::vector<LinkRunValue> runs;
    std::vector<std::string> targetTexts;
    std::vector<std::string_view> targets;
    std::string document;
    PageLayout layout;

    Page() {
        std::mt19937 rng(500);
        texts.reserve(1000);
        for (uint32_t i = 0; i < 500; ++i) {
            InputValue in;
            in.kind = i == 0 ? 0 : uint8_t(1 + i % 3);
            in.held = 1;
            in.fact_a = rng();
            for (auto& b : in.digest) b = uint8_t(rng());
            texts.push_back("https://site.test/assets/" + std::to_string(i) + (in.kind == 1 ? ".css" : ".png"));
            in.address = texts.back();
            if (in.kind >= 2) {
                texts.push_back("img/" + std::to_string(rng()) + ".png");
                in.file_path = texts.back();
            }
            inputs.push_back(in);
        }
        for (uint32_t i = 0; i < 2000; ++i) targetTexts.push_back("https://site.test/article/" + std::to_string(i));
        for (const std::string& t : targetTexts) targets.push_back(t);
        for (uint32_t i = 0; i < 2000; ++i) runs.push_back({i * 10, 3, i});
        while (document.size() < (1u << 20))
            document += "  row { text \"paragraph " + std::to_string(rng() % 100000) +
                        " of the page with some words\" style { color: #333; margin: 4px } }\n";
        document.resize(1u << 20);
        layout.viewport = ViewportFields{1280, 720, false, false, false, 0x3f800000u, 0x41800000u};
        layout.page_texts = {inputs[0].address, inputs[0].address, "https://site.test/", "Bench page"};
        layout.inputs = inputs;
        layout.link_runs = runs;
        layout.link_targets = targets;
        layout.document = document;
    }
};

const Page& ThePage() {
    static const Page page;
    return page;
}

bool ReadsBack(const std::vector<uint8_t>& file, const Page& p) {
    Core::Result<CompiledPageHeader> h = ReadCompiledPageHeader(file);
    if (!h.has_value()) return false;
    std::vector<uint8_t> storage;
    Core::Result<std::span<const uint8_t>> body = CompiledPagePayloadBody(h.value(), storage);
    if (!body.has_value()) return false;
    Core::Result<CompiledPageBody> b = ReadCompiledPageBody(h.value(), body.value());
    if (!b.has_value() || b.value().document != p.document || b.value().input_count != p.inputs.size()) return false;
    for (uint32_t i = 0; i < b.value().input_count; ++i)
        if (!(b.value().Input(i) == p.inputs[i])) return false;
    for (uint32_t i = 0; i < b.value().link_run_count; ++i)
        if (!(b.value().LinkRun(i) == p.runs[i]) || b.value().LinkTarget(i) != p.targets[i]) return false;
    return true;
}

void BM_Write(benchmark::State& state) {
    const Page& p = ThePage();
    const int level = int(state.range(0));
    Core::Result<std::vector<uint8_t>> first = EncodeCompiledPage(p.layout, level);
    if (!first.has_value() || !ReadsBack(first.value(), p)) {
        state.SkipWithError("the written page does not read back");
        return;
    }
    for (auto _ : state) {
        Core::Result<std::vector<uint8_t>> f = EncodeCompiledPage(p.layout, level);
        benchmark::DoNotOptimize(f);
    }
    state.counters["raw_bytes"] = double(CompiledPageBodySize(p.layout) + kHeaderSize);
    state.counters["file_bytes"] = double(first.value().size());
}

void BM_Read(benchmark::State& state) {
    const Page& p = ThePage();
    Core::Result<std::vector<uint8_t>> file = EncodeCompiledPage(p.layout, int(state.range(0)));
    if (!file.has_value() || !ReadsBack(file.value(), p)) {
        state.SkipWithError("the written page does not read back");
        return;
    }
    std::vector<uint8_t> storage;
    for (auto _ : state) {
        Core::Result<CompiledPageHeader> h = ReadCompiledPageHeader(file.value());
        Core::Result<std::span<const uint8_t>> body = CompiledPagePayloadBody(h.value(), storage);
        Core::Result<CompiledPageBody> b = ReadCompiledPageBody(h.value(), body.value());
        benchmark::DoNotOptimize(b);
    }
    state.counters["file_bytes"] = double(file.value().size());
}

}  // namespace

BENCHMARK(BM_Write)->Arg(0)->Arg(3)->Arg(19)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read)->Arg(0)->Arg(3)->Arg(19)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
