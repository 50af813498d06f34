// Applying documents to DoDB: a fresh spawn of a translated page of about 50,000 elements
// with 0, 1 and 7 workers against a reconcile of the same document onto an empty canvas
// and onto itself, and the walk of names a reconcile cannot skip (also in alternation with
// the reconcile onto itself); a reconcile of a 300-element document as a frame would re-apply it;
// and capture and restore of a 10,000-element tree. Each checks its outcome (counts and
// rows) before it times anything.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/ManifestTables.h"
#include "Jobs/JobScheduler.h"
#include "PageUidoc.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Ui/Documents/NamePlan.h"
#include "Ui/TextStore/UiTextStore.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

const char* const kTables[] = {"UiCanvas", "UiElement", "UiBox",      "UiFlex",     "UiImage",  "UiModel", "UiPaint",
                               "UiText",   "UiTextInput", "UiVector", "UiViewport", "UiTextSpan", "UiInline"};

int32_t RunStatement(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    return rc >= 0 ? 0 : int32_t(rc);
}

const std::string& SetupError() {
    static const std::string error = [] {
        if (!Ecs::DoDB::EnsureRuntime()) return std::string("DoDB did not start");
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunStatement});
        if (!ApplyManifestAtBoot(1, 0x01).applied) return std::string("the engine manifest was refused");
        return std::string();
    }();
    return error;
}

void EmptyStore() {
    for (const char* t : kTables) dodb_table_clear(t, std::strlen(t));
    EntityRegistry::Instance().Clear();
    EntityHandles::Instance().Clear();
    UiTextStore::Clear();
}

uint64_t ElementRows() { return Ecs::DoDB::TableHandle("UiElement", 9).RowCount(); }

// A translated page: sections of paragraphs with inline markup and list items.
const std::string& TranslatedPage() {
    static const std::string text = [] {
        std::string html = "<body>";
        for (int i = 0; i < 4200; ++i)
            html += "<div class=s><p>Para " + std::to_string(i) + " with <b>bold</b> and <i>it</i>.</p><ul><li>a<li>b</ul></div>";
        html += "</body>";
        const auto t = Oskeldar::Brevanta::PageUidoc::TranslateHtml(html, "file:///bench/page.html", 1280, 720);
        return t.ok ? t.output.text : std::string();
    }();
    return text;
}

std::string Document(uint32_t elements, const char* canvas) {
    std::string text = "canvas " + std::string(canvas) + " space=screen\n";
    for (uint32_t i = 0; i < elements; i += 3) {
        const std::string id = std::to_string(i);
        text += "  panel p" + id + " layout=vstack gap=2\n    text t" + id + " text=\"item " + id +
                "\" size=14\n    button b" + id + "\n";
    }
    return text;
}

bool Ready(benchmark::State& state, const UiDocParse& doc) {
    if (!SetupError().empty()) {
        state.SkipWithError(SetupError().c_str());
        return false;
    }
    if (!doc.ok || doc.declarations.size() < 2) {
        state.SkipWithError("the document did not parse");
        return false;
    }
    return true;
}

void BM_FreshSpawnPage(benchmark::State& state) {
    const UiDocParse doc = UiDoc::Parse(TranslatedPage());
    if (!Ready(state, doc)) return;
    const uint32_t workers = uint32_t(state.range(0));
    if (workers) JobScheduler::Init(workers);
    EmptyStore();
    const UiDocApplyResult first = UiDoc::ApplyParsed(doc, false, true);
    const UiDocApplyResult second = UiDoc::ApplyParsed(doc, false, true);
    if (!first.ok || !second.ok || uint64_t(first.spawnedCount) + 1 != doc.declarations.size() ||
        second.deletedCount + 1 != doc.declarations.size() || ElementRows() + 1 != doc.declarations.size()) {
        state.SkipWithError("the fresh spawn did not give one row per element");
    } else {
        for (auto _ : state) benchmark::DoNotOptimize(UiDoc::ApplyParsed(doc, false, true).ok);
        state.counters["elements"] = double(doc.declarations.size() - 1);
    }
    if (workers) JobScheduler::Shutdown();
    EmptyStore();
}
BENCHMARK(BM_FreshSpawnPage)->Arg(0)->Arg(1)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ReconcilePageOntoEmptyCanvas(benchmark::State& state) {
    const UiDocParse doc = UiDoc::Parse(TranslatedPage());
    if (!Ready(state, doc)) return;
    EmptyStore();
    const UiDocApplyResult r = UiDoc::ApplyParsed(doc, false, false);
    if (!r.ok || uint64_t(r.spawnedCount) + 1 != doc.declarations.size() || ElementRows() + 1 != doc.declarations.size()) {
        state.SkipWithError("the reconcile did not spawn one row per element");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        EmptyStore();
        state.ResumeTiming();
        benchmark::DoNotOptimize(UiDoc::ApplyParsed(doc, false, false).ok);
    }
    EmptyStore();
}
BENCHMARK(BM_ReconcilePageOntoEmptyCanvas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReconcilePageOntoItself(benchmark::State& state) {
    const UiDocParse doc = UiDoc::Parse(TranslatedPage());
    if (!Ready(state, doc)) return;
    EmptyStore();
    UiDoc::ApplyParsed(doc, false, false);
    const UiDocApplyResult r = UiDoc::ApplyParsed(doc, false, false);
    if (!r.ok || r.spawnedCount != 0 || r.deletedCount != 0) {
        state.SkipWithError("the second reconcile spawned or deleted");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(UiDoc::ApplyParsed(doc, false, false).ok);
    EmptyStore();
}
BENCHMARK(BM_ReconcilePageOntoItself)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The walk a reconcile cannot skip, with nothing read or written beyond it: the canvas's
// tree listed with its names, and the document's names matched against that list.
void BM_NameWalkOfThePage(benchmark::State& state) {
    const UiDocParse doc = UiDoc::Parse(TranslatedPage());
    if (!Ready(state, doc)) return;
    EmptyStore();
    UiDoc::ApplyParsed(doc, false, false);
    const std::string& name = doc.declarations[0].name;
    const uint64_t canvas = EntityRegistry::Instance().FindByName(name);
    const UiDoc::UiDocInventory inventory = UiDoc::Inventory(canvas, name);
    const UiDocNamePlan plan = UiDoc::ReconcileNames(doc.declarations, inventory.records);
    uint64_t kept = 0;
    for (const UiDocNameAction& a : plan.actions) kept += a.action == UiDocNameAction::kUpdate ? 1 : 0;
    if (plan.refused || kept != doc.declarations.size()) {
        state.SkipWithError("the walk did not match every name");
        return;
    }
    for (auto _ : state) {
        const UiDoc::UiDocInventory inv = UiDoc::Inventory(canvas, name);
        benchmark::DoNotOptimize(UiDoc::ReconcileNames(doc.declarations, inv.records).actions.size());
    }
    EmptyStore();
}
BENCHMARK(BM_NameWalkOfThePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The two above in alternation, so that the load of a shared machine falls on both alike:
// the time is the reconcile's, `walk_ms` the walk's, `ratio` the one over the other.
void BM_ReconcileOntoItselfAgainstTheWalk(benchmark::State& state) {
    const UiDocParse doc = UiDoc::Parse(TranslatedPage());
    if (!Ready(state, doc)) return;
    EmptyStore();
    UiDoc::ApplyParsed(doc, false, false);
    const UiDocApplyResult r = UiDoc::ApplyParsed(doc, false, false);
    if (!r.ok || r.spawnedCount != 0 || r.deletedCount != 0 || !r.before.empty()) {
        state.SkipWithError("the second reconcile changed something");
        return;
    }
    const std::string& name = doc.declarations[0].name;
    const uint64_t canvas = EntityRegistry::Instance().FindByName(name);
    double walk = 0, reconcile = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            const UiDoc::UiDocInventory inv = UiDoc::Inventory(canvas, name);
            benchmark::DoNotOptimize(UiDoc::ReconcileNames(doc.declarations, inv.records).actions.size());
        }
        const auto walked = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(UiDoc::ApplyParsed(doc, false, false).ok);
        const auto done = std::chrono::steady_clock::now();
        walk += std::chrono::duration<double>(walked - start).count();
        const double took = std::chrono::duration<double>(done - walked).count();
        reconcile += took;
        state.SetIterationTime(took);
    }
    state.counters["walk_ms"] = benchmark::Counter(1000 * walk / double(state.iterations()));
    state.counters["ratio"] = walk > 0 ? reconcile / walk : 0;
    EmptyStore();
}
BENCHMARK(BM_ReconcileOntoItselfAgainstTheWalk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_ReconcileSmallDocumentEveryFrame(benchmark::State& state) {
    const UiDocParse doc = UiDoc::Parse(Document(300, "chrome"));
    if (!Ready(state, doc)) return;
    EmptyStore();
    UiDoc::ApplyParsed(doc, false, false);
    const UiDocApplyResult r = UiDoc::ApplyParsed(doc, false, false);
    if (!r.ok || r.spawnedCount != 0 || r.deletedCount != 0 || ElementRows() != 300) {
        state.SkipWithError("the 300-element document did not reconcile onto itself");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(UiDoc::ApplyParsed(doc, false, false).ok);
    EmptyStore();
}
BENCHMARK(BM_ReconcileSmallDocumentEveryFrame)->Unit(benchmark::kMicrosecond);

void BM_CaptureAndRestore(benchmark::State& state) {
    const UiDocParse doc = UiDoc::Parse(Document(10000, "tree"));
    if (!Ready(state, doc)) return;
    EmptyStore();
    const UiDocApplyResult r = UiDoc::ApplyParsed(doc, false, true);
    std::vector<UiDocCaptured> snapshot;
    UiDoc::CaptureCanvas(r.canvas, snapshot);
    std::vector<UiDocWarning> warnings;
    UiDoc::RestoreCanvas(r.canvas, snapshot, warnings);
    if (!r.ok || snapshot.size() != 10003 || !warnings.empty() || ElementRows() != 10002) {
        state.SkipWithError("capture and restore did not give the tree back");
        return;
    }
    for (auto _ : state) {
        const uint64_t canvas = EntityRegistry::Instance().FindByName("tree");
        UiDoc::CaptureCanvas(canvas, snapshot);
        UiDoc::RestoreCanvas(canvas, snapshot, warnings);
    }
    state.counters["records"] = double(snapshot.size());
    EmptyStore();
}
BENCHMARK(BM_CaptureAndRestore)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
