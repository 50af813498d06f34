// The scan of a document's tokens for its sheets and images, on the 1.68 MB Sphinx index of
// every Python name and the 3.3 MB rustdoc page of Wrapping: whole, and fed as it would
// arrive in 64 KiB steps; beside the tokenizer alone over the same bytes, the scan's floor.
// Each checks the scan found the page's sheets before it times anything.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Compile/PreloadScanner.h"
#include "Host/Arena.h"
#include "Html/DocumentStorage.h"
#include "Html/Tokenizer.h"

using namespace Oskeldar::Brevanta;

namespace {

std::string ScanBenchFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

size_t Sheets(const std::vector<Compile::PreloadRequest>& found) {
    size_t n = 0;
    for (const Compile::PreloadRequest& q : found) n += q.kind == Compile::PreloadKind::Stylesheet;
    return n;
}

void BM_PreloadScan(benchmark::State& state, const std::string& path, size_t step, size_t wantSheets) {
    const std::string html = ScanBenchFile(path);
    if (html.empty()) return state.SkipWithError(("not installed: " + path).c_str());
    const auto run = [&] {
        Compile::PreloadScanner scanner("http://127.0.0.1/page.html", Compile::CompileViewport{});
        std::vector<Compile::PreloadRequest> found;
        for (size_t at = step; at < html.size(); at += step)
            for (auto& q : scanner.Scan(Bytes(html).first(at), false)) found.push_back(std::move(q));
        for (auto& q : scanner.Scan(Bytes(html), true)) found.push_back(std::move(q));
        return std::make_pair(found, scanner.ReadBytes());
    };
    const auto check = run();
    if (Sheets(check.first) < wantSheets) return state.SkipWithError("the scan missed the page's sheets");
    for (auto _ : state) benchmark::DoNotOptimize(run());
    state.counters["requests"] = double(check.first.size());
    state.counters["read_per_byte"] = double(check.second) / double(html.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(html.size()));
}

void BM_TokenizeOnly(benchmark::State& state, const std::string& path) {
    const std::string html = ScanBenchFile(path);
    if (html.empty()) return state.SkipWithError(("not installed: " + path).c_str());
    Html::DocumentStorage storage =
        Html::DocumentStorage::Create(Html::PlanDocumentStorage(html.size()), Oskeldar::Quorvane::VirtualMemoryBackend());
    for (auto _ : state) {
        Html::DomStorage dom;
        if (!dom.Reset(storage.Working())) return state.SkipWithError("no storage");
        Html::Tokenizer tokenizer;
        tokenizer.Init(Bytes(html), dom);
        size_t tokens = 0;
        for (;;) {
            auto t = tokenizer.NextToken();
            if (!t || t->type == Html::HtmlTokenType::EndOfFile) break;
            ++tokens;
            if (t->type == Html::HtmlTokenType::StartTag && (t->Name() == "script" || t->Name() == "style"))
                tokenizer.SetState(t->Name() == "script" ? Html::kScriptData : Html::kRawtext);
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(html.size()));
}

const std::string kPython = "/usr/share/doc/python3.11/html/genindex-all.html";
const std::string kRust = "/usr/share/doc/rust-doc/html/std/num/struct.Wrapping.html";

BENCHMARK_CAPTURE(BM_PreloadScan, python_whole, kPython, size_t(1) << 40, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreloadScan, python_64k_steps, kPython, 65536, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TokenizeOnly, python, kPython)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreloadScan, rust_whole, kRust, size_t(1) << 40, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreloadScan, rust_64k_steps, kRust, 65536, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TokenizeOnly, rust, kRust)->Unit(benchmark::kMillisecond);

}  // namespace
