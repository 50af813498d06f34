// Facts and shape of a 65,535-declaration document (paragraphs of spans, inline boxes and
// atomic items) with 0, 1 and 7 job workers, against the same steps run single-threaded
// in one chunk. Each run first checks that its results equal the single-threaded ones.
#include <benchmark/benchmark.h>

#include <string>

#include "Jobs/JobScheduler.h"
#include "Ui/DocApply/UiDocApply.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

const UiDocParse& Document() {
    static const UiDocParse doc = [] {
        std::string text = "canvas c space=screen\n";
        uint32_t count = 1, serial = 0;
        auto line = [&](int level, const std::string& body) {
            text += std::string(size_t(2 * level), ' ') + body + "\n";
            ++count;
        };
        while (count < 65535) {
            const std::string id = std::to_string(serial++);
            if (65535 - count < 6) {
                line(1, "panel tail" + id);
                continue;
            }
            line(1, "text t" + id + " size=14");
            line(2, "span a" + id + " text=\"word " + id + " \"");
            line(2, "panel b" + id + " inline=box");
            line(3, "span c" + id + " text=@@" + id);
            line(2, "image i" + id + " inline=atomic");
            line(2, "span d" + id + " text=\"é " + id + "\"");
        }
        return UiDoc::Parse(text);
    }();
    return doc;
}

void SingleThreaded(const UiDocParse& doc, UiDocFacts& f) {
    UiDoc::SizeFacts(f, uint32_t(doc.declarations.size()), 1);
    UiDoc::FactsRange(doc, 0, f);
    UiDoc::ShapeDocument(f);
}

bool Same(const UiDocFacts& a, const UiDocFacts& b) {
    if (a.parent != b.parent || a.flags != b.flags || a.nameHash != b.nameHash || a.order != b.order ||
        a.paragraphText != b.paragraphText || a.offset != b.offset || a.length != b.length || a.depth != b.depth ||
        a.shapeOk != b.shapeOk)
        return false;
    for (uint32_t i = 0; i < a.parent.size(); ++i)
        if (a.Piece(i) != b.Piece(i) || a.Name(i) != b.Name(i)) return false;
    return true;
}

void BM_FactsSingleThreaded(benchmark::State& state) {
    const UiDocParse& doc = Document();
    if (!doc.ok || doc.declarations.size() != 65535) {
        state.SkipWithError("the document did not parse");
        return;
    }
    for (auto _ : state) {
        UiDocFacts f;
        SingleThreaded(doc, f);
        benchmark::DoNotOptimize(f.order.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 65535);
}
BENCHMARK(BM_FactsSingleThreaded)->Unit(benchmark::kMillisecond);

void BM_FactsOnWorkers(benchmark::State& state) {
    const UiDocParse& doc = Document();
    const uint32_t workers = uint32_t(state.range(0));
    if (workers) JobScheduler::Init(workers);
    UiDocFacts reference, check;
    SingleThreaded(doc, reference);
    JobScheduler::Wait(UiDoc::SubmitShape(doc, check));
    if (JobScheduler::WorkerCount() != workers || !Same(reference, check)) {
        state.SkipWithError("the facts on the workers differ from the single-threaded facts");
    } else {
        for (auto _ : state) {
            UiDocFacts f;
            JobScheduler::Wait(UiDoc::SubmitShape(doc, f));
            benchmark::DoNotOptimize(f.order.data());
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * 65535);
    }
    if (workers) JobScheduler::Shutdown();
}
BENCHMARK(BM_FactsOnWorkers)->Arg(0)->Arg(1)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
