// The text store's bulk paths against their one-by-one counterparts, and the rich-text
// pass on a frame where nothing changed. Each benchmark checks its result first.
//   MergeBatch of 100,000 records against 100,000 Upserts (ascending entities, the
//   cheapest order for Upsert); Resolve over 100,000 span rows with nothing dirty;
//   RemoveMany of 50,000 of 100,000 entries with two workers (main-thread time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/ManifestTables.h"
#include "Jobs/JobScheduler.h"
#include "Ui/RichRows/UiTextSpans.h"
#include "Ui/RichText/UiRichText.h"
#include "Ui/TextStore/UiTextStore.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr uint64_t kEntries = 100000;

int32_t RunStatement(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    return rc >= 0 ? 0 : int32_t(rc);
}

bool StartStore(benchmark::State& state) {
    static const std::string error = [] {
        if (!Ecs::DoDB::EnsureRuntime()) return std::string("DoDB did not start");
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunStatement});
        if (!ApplyManifestAtBoot(1, 0x01).applied) return std::string("the engine manifest was refused");
        return std::string();
    }();
    if (!error.empty()) state.SkipWithError(error.c_str());
    return error.empty();
}

std::string TextOf(uint64_t e) { return "text " + std::to_string(e); }

std::vector<UiTextBatchRecord> Records() {
    std::vector<UiTextBatchRecord> r;
    r.reserve(kEntries);
    for (uint64_t e = 1; e <= kEntries; ++e) r.push_back({e, 0, TextOf(e), 1});
    return r;
}

bool StoreHoldsAll() {
    if (UiTextStore::Count() != kEntries) return false;
    for (uint32_t i = 0; i < kEntries; ++i) {
        UiTextEntry* e = UiTextStore::EntryAt(i);
        if (e->entity != i + 1 || e->Text() != TextOf(i + 1) || e->textRevision != 1) return false;
    }
    return true;
}

void BM_MergeBatch(benchmark::State& state) {
    if (!StartStore(state)) return;
    UiTextStore::Clear();
    std::vector<UiTextBatchRecord> check = Records();
    UiTextStore::MergeBatch(check);
    if (!StoreHoldsAll()) return state.SkipWithError("the merged store is wrong");
    for (auto _ : state) {
        state.PauseTiming();
        UiTextStore::Clear();
        std::vector<UiTextBatchRecord> records = Records();
        state.ResumeTiming();
        benchmark::DoNotOptimize(UiTextStore::MergeBatch(records));
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kEntries));
}

void BM_Upserts(benchmark::State& state) {
    if (!StartStore(state)) return;
    UiTextStore::Clear();
    for (uint64_t e = 1; e <= kEntries; ++e) UiTextStore::Upsert(e, 0, TextOf(e));
    if (!StoreHoldsAll()) return state.SkipWithError("the upserted store is wrong");
    for (auto _ : state) {
        state.PauseTiming();
        UiTextStore::Clear();
        std::vector<std::string> texts;
        texts.reserve(kEntries);
        for (uint64_t e = 1; e <= kEntries; ++e) texts.push_back(TextOf(e));
        state.ResumeTiming();
        for (uint64_t e = 1; e <= kEntries; ++e) UiTextStore::Upsert(e, 0, texts[e - 1]);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kEntries));
}

void BM_ResolveUnchangedFrame(benchmark::State& state) {
    if (!StartStore(state)) return;
    UiTextStore::Clear();
    dodb_table_clear("UiTextSpan", 10);
    UiRowStage::TableStage stage("UiTextSpan", uint32_t(kEntries));
    UiTextSpanDesc d;
    for (uint64_t e = 1; e <= kEntries; ++e) {
        d.at = uint32_t(e);
        UiStore::StageTextSpan(stage, 1000000 + e, d);
    }
    UiRowStage all;
    all.groups.push_back({"UiTextSpan", {}});
    all.groups[0].stages.push_back(std::move(stage));
    if (!UiRowStage::Commit(all) || Ecs::DoDB::TableHandle("UiTextSpan", 10).RowCount() != kEntries)
        return state.SkipWithError("the span rows were not committed");
    UiRichText::NoteRowsChanged();
    UiRichText::Resolve();
    if (UiRichText::Resolve() != 0) return state.SkipWithError("an unchanged frame did work");
    for (auto _ : state) benchmark::DoNotOptimize(UiRichText::Resolve());
    state.SetItemsProcessed(int64_t(state.iterations() * kEntries));
}

void BM_RemoveManyTwoWorkers(benchmark::State& state) {
    if (!StartStore(state)) return;
    JobScheduler::Init(2);
    std::vector<uint64_t> drop;
    for (uint64_t e = 1; e <= kEntries; e += 2) drop.push_back(e);
    const auto fill = [] {
        UiTextStore::Clear();
        std::vector<UiTextBatchRecord> records = Records();
        UiTextStore::MergeBatch(records);
    };
    fill();
    if (UiTextStore::RemoveMany(drop) != drop.size() || UiTextStore::Count() != kEntries - drop.size() ||
        UiTextStore::EntryAt(0)->entity != 2)
        return state.SkipWithError("RemoveMany removed the wrong entries");
    for (auto _ : state) {
        state.PauseTiming();
        fill();
        state.ResumeTiming();
        benchmark::DoNotOptimize(UiTextStore::RemoveMany(drop));
    }
    state.SetItemsProcessed(int64_t(state.iterations() * drop.size()));
    JobScheduler::Shutdown();
}

BENCHMARK(BM_MergeBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upserts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveUnchangedFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveManyTwoWorkers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
