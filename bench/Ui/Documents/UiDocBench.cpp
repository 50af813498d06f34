// Parsing speed of whole documents: the largest document the format allows, a typical
// page, a size sweep whose fitted complexity should come out linear, and the cost of
// style values (the same panels with and without paint).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <string>

#include "Ui/Documents/UiDoc.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

// A parse result holds about 1.4 KB per declaration. glibc serves blocks above 32 MiB
// with fresh mappings and unmaps them on free, so a loop over the largest documents would
// time the kernel's page faults on new memory instead of the parser; the sweep keeps the
// heap warm at every size. BM_ParseMaxDeclarationsColdMemory shows the first-touch cost.
const bool kWarmHeap = [] {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

// Flat list of panels up to the declaration limit.
std::string MaxDeclarations() {
    std::string doc = "canvas c space=screen\n";
    for (int i = 1; i < 65535; ++i) doc += "  panel p" + std::to_string(i) + " x=" + std::to_string(i % 97) + " w=120 h=24\n";
    return doc;
}

// A page the translation might write: nested flex sections with boxes, borders, grid
// rows, paragraphs of spans and small vector icons. `elements` counts declarations.
std::string TypicalPage(int elements) {
    std::string doc = "canvas page space=screen scroll=y blend=display\n";
    doc += "  panel root position=fixed left=0 top=0 right=0 bottom=0 w=auto h=auto layout=flow tint=1,1,1,1\n";
    int n = 2;
    int section = 0;
    while (n < elements) {
        const std::string s = std::to_string(section++);
        doc += "    panel sec" + s + " layout=flex dir=column gap=8 pl=16 pr=16 pt=12 pb=12 ml=auto mr=auto maxw=960 w=100% h=auto "
               "bw=1 bc=0.8,0.8,0.8,1 tint=0.98,0.98,0.98,1\n";
        doc += "      panel grid" + s + " layout=grid tcols=\"repeat(auto-fill, minmax(120px, 1fr))\" gapx=12 gapy=8.5 w=auto h=auto\n";
        doc += "        button btn" + s + " w=fit-content h=32 pl=8 pr=8 corner=4 position=relative top=-1\n";
        doc += "        vector icon" + s + " w=16 h=16 preset=top-left\n";
        doc += "          path d=\"M2 2 L14 2 L14 14 Z a4 4 0 0 1 4 4\" fill=#336 stroke=#000 sw=1.5\n";
        doc += "      text para" + s + " w=100% h=auto ml=0 mt=4\n";
        doc += "        span a" + s + " text=\"Lorem ipsum dolor sit amet, \" size=15\n";
        doc += "        span b" + s + " text=\"consectetur\" weight=700 tint=0.1,0.2,0.6,1 deco=underline\n";
        doc += "        span c" + s + " text=\" adipiscing elit.\" size=15 tracking=0.2\n";
        n += 8;
    }
    return doc;
}

// One parse before timing so that the heap already holds a result's worth of pages.
void WarmUp(const std::string& doc) {
    UiDocParse p = UiDoc::Parse(doc);
    if (!p.ok) std::abort();
}

void BM_ParseMaxDeclarations(benchmark::State& state) {
    const std::string doc = MaxDeclarations();
    WarmUp(doc);
    for (auto _ : state) {
        UiDocParse p = UiDoc::Parse(doc);
        if (!p.ok) std::abort();
        benchmark::DoNotOptimize(p.declarations.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseMaxDeclarations)->Unit(benchmark::kMillisecond);

void BM_ParseMaxDeclarationsColdMemory(benchmark::State& state) {
    const std::string doc = MaxDeclarations();
    for (auto _ : state) {
        {
            UiDocParse p = UiDoc::Parse(doc);
            if (!p.ok) std::abort();
            benchmark::DoNotOptimize(p.declarations.data());
            state.PauseTiming();
        }
        malloc_trim(0);  // give the freed result back so the next parse touches new pages
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ParseMaxDeclarationsColdMemory)->Unit(benchmark::kMillisecond);

void BM_ParseTypicalPage(benchmark::State& state) {
    const std::string doc = TypicalPage(static_cast<int>(state.range(0)));
    WarmUp(doc);
    for (auto _ : state) {
        UiDocParse p = UiDoc::Parse(doc);
        if (!p.ok) std::abort();
        benchmark::DoNotOptimize(p.declarations.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseTypicalPage)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTypicalPage)->RangeMultiplier(2)->Range(1000, 64000)->Unit(benchmark::kMillisecond)->Complexity();

// 5,000 panels; with `styled` each also carries a background, a shadow, a clip and a
// transform.
constexpr int kStyleElements = 5000;

std::string Panels(bool styled) {
    std::string doc = "canvas c space=screen\n  panel root layout=flow\n";
    for (int i = 2; i < kStyleElements; ++i) {
        doc += "    panel p" + std::to_string(i) + " x=" + std::to_string(i % 97) + " w=120 h=24 tint=1,1,1,1 corner=4";
        if (styled)
            doc += " bg=\"linear-gradient(to right, #336 10%, rgba(0, 0, 0, 0.5)), radial-gradient(circle at 20px 50%, "
                   "white, transparent)\" shadow=\"0 2px 6px rgba(0, 0, 0, 0.3), inset 1px 1px red\" "
                   "clip=\"inset(2px 4px round 6px)\" transform=\"translate(4px, 2px) rotate(3deg) scale(1.02)\"";
        doc += "\n";
    }
    return doc;
}

// Every panel of the styled document holds its decoded paint; the plain one holds none.
void CheckPanels(const std::string& doc, bool styled) {
    const UiDocParse p = UiDoc::Parse(doc);
    if (!p.ok || p.declarations.size() != static_cast<size_t>(kStyleElements)) std::abort();
    for (size_t i = 2; i < p.declarations.size(); ++i) {
        const UiDocDecl& d = p.declarations[i];
        if (!styled) {
            if (d.paint) std::abort();
            continue;
        }
        if (!d.paint || d.paint->layers.size() != 2 || d.paint->shadows.size() != 2 || d.paint->clip.kind != 1 ||
            d.transform.e != 4.0f)
            std::abort();
    }
}

void ParsePanels(benchmark::State& state, bool styled) {
    const std::string doc = Panels(styled);
    CheckPanels(doc, styled);
    for (auto _ : state) {
        UiDocParse p = UiDoc::Parse(doc);
        if (!p.ok) std::abort();
        benchmark::DoNotOptimize(p.declarations.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStyleElements);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void BM_ParsePlainPanels(benchmark::State& state) { ParsePanels(state, false); }
void BM_ParseStyledPanels(benchmark::State& state) { ParsePanels(state, true); }
BENCHMARK(BM_ParsePlainPanels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseStyledPanels)->Unit(benchmark::kMillisecond);

}  // namespace
