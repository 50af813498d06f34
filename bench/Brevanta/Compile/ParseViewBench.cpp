// The parse driver with the DOM view on HTML I's generated 1 MiB and 16 MiB documents, in
// one compile memory reused across parses as the loader does. Before timing, each
// document's text must come to as many bytes as parse5's text nodes on the same input,
// and the element counts must agree (Node.js, run once through
// bench/Brevanta/Html/parse5/elements.mjs; its parse5 comes from that folder's npm install,
// see run-comparison.sh there); without the reference nothing is timed. The text shape's
// misnested inline elements are the exception for the count: parse5 reopens them in every
// paragraph (the adoption agency the reduced tree builder does not have).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "../Html/BenchInputs.h"
#include "Compile/DomView.h"
#include "Compile/ParseDocument.h"

using namespace Oskeldar::Brevanta;
namespace HtmlBench = Oskeldar::Brevanta::Html::Bench;

namespace {

struct Reference {
    long long elements = -1;
    long long textBytes = -1;
};

// parse5's counts for the document; elements -1 with the reason in `why` when unavailable.
Reference Parse5Counts(const std::string& doc, const std::string& name, std::string& why) {
    const std::string path = "/tmp/br-compile-bench-" + name + ".html";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(doc.data(), static_cast<std::streamsize>(doc.size()));
    }
    const std::string script = BR_PARSE5_DIR "/elements.mjs";
    const std::string command = "node " + script + " " + path + " 2>&1";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) {
        why = "cannot run node";
        return {};
    }
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    const int status = pclose(p);
    std::remove(path.c_str());
    Reference r;
    if (!got || status != 0 || std::sscanf(line, "%lld %lld", &r.elements, &r.textBytes) != 2) {
        why = std::string("parse5 reference unavailable (") + script + "): " + (got ? line : "no output");
        return {};
    }
    return r;
}

void BM_ParseWithView(benchmark::State& state, HtmlBench::Shape shape, std::size_t mib) {
    const std::string& doc = HtmlBench::CachedDocument(shape, mib);
    const auto bytes = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(doc.data()), doc.size());
    std::string why;
    const Reference reference = Parse5Counts(doc, std::string(HtmlBench::ShapeName(shape)) + std::to_string(mib), why);
    if (reference.elements < 0) {
        state.SkipWithError(why.c_str());
        return;
    }
    Compile::CompileMemory memory;
    {
        auto page = Html::ParseDocument(bytes, std::move(memory));
        if (!page) {
            state.SkipWithError("parse failed");
            return;
        }
        long long textBytes = 0;
        for (std::uint32_t n = 0; n < page->document->nodeCount; ++n) textBytes += page->document->NodeText(n).size();
        const long long elements = page->view->ElementCount();
        if (textBytes != reference.textBytes || (shape != HtmlBench::Shape::Text && elements != reference.elements)) {
            const std::string e = "differs from parse5: elements " + std::to_string(elements) + " / " +
                                  std::to_string(reference.elements) + ", text bytes " + std::to_string(textBytes) +
                                  " / " + std::to_string(reference.textBytes);
            state.SkipWithError(e.c_str());
            return;
        }
        state.counters["parse5_elements"] = static_cast<double>(reference.elements);
        memory = std::move(page->memory);
    }
    std::uint32_t elements = 0;
    for (auto _ : state) {
        auto page = Html::ParseDocument(bytes, std::move(memory));
        if (!page) {
            state.SkipWithError("parse failed");
            return;
        }
        elements = page->view->ElementCount();
        benchmark::DoNotOptimize(elements);
        memory = std::move(page->memory);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(doc.size()));
    state.counters["elements"] = elements;
}

void Register() {
    for (auto shape : {HtmlBench::Shape::Text, HtmlBench::Shape::Attributes, HtmlBench::Shape::Tables})
        for (std::size_t mib : {1, 16}) {
            const std::string name =
                std::string("ParseWithView/") + HtmlBench::ShapeName(shape) + "/" + std::to_string(mib) + "MiB";
            benchmark::RegisterBenchmark(name.c_str(), BM_ParseWithView, shape, mib)->Unit(benchmark::kMillisecond);
        }
}
const int kRegistered = (Register(), 0);

}  // namespace
