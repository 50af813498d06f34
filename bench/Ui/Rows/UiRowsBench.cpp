// Row lookup by entity on a 100,000-row UiElement table against std::unordered_map, and
// the wanted code points of a document of 65,535 declarations. Each benchmark checks its
// answers against the reference before it times anything.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/ManifestTables.h"
#include "Support/AllocationCounter.h"
#include "Ui/DocText/WantedCodePoints.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Text/Utf8.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr uint64_t kRows = 100000;
constexpr size_t kLookups = 1000000;

int32_t RunStatement(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    return rc >= 0 ? 0 : int32_t(rc);
}

struct RowsSetup {
    bool ok = false;
    std::string error;
    std::vector<uint64_t> probes;  // entity ids in lookup order
    std::unordered_map<uint64_t, uint32_t> reference;
};

const RowsSetup& Rows() {
    static const RowsSetup setup = [] {
        RowsSetup s;
        if (!Ecs::DoDB::EnsureRuntime()) {
            s.error = "DoDB did not start";
            return s;
        }
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunStatement});
        if (!ApplyManifestAtBoot(1, 0x01).applied) {
            s.error = "the engine manifest was refused";
            return s;
        }
        const Ecs::DoDB::TableHandle table("UiElement", 9);
        if (!table.Found() || dodb_table_grow("UiElement", 9, kRows) < 0 ||
            dodb_table_commit_rows("UiElement", 9, kRows) < 0) {
            s.error = "no 100,000-row UiElement table";
            return s;
        }
        auto* ids = static_cast<uint64_t*>(table.ColumnForWriteData("entity_id"));
        std::mt19937_64 rng(7);
        for (uint64_t i = 0; i < kRows; ++i) {
            ids[i] = (rng() | 1) >> 1;  // distinct with overwhelming likelihood, never 0
            s.reference[ids[i]] = uint32_t(i);
        }
        if (s.reference.size() != kRows) {
            s.error = "entity ids collided";
            return s;
        }
        for (size_t i = 0; i < kLookups; ++i) s.probes.push_back(ids[rng() % kRows]);
        s.ok = true;
        return s;
    }();
    return setup;
}

void BM_FindEntityRow(benchmark::State& state) {
    const RowsSetup& s = Rows();
    if (!s.ok) return state.SkipWithError(s.error.c_str());
    for (uint64_t e : s.probes) {
        uint64_t row = 0;
        if (!UiStore::FindEntityRow(UiTables::kElement, e, row) || row != s.reference.at(e))
            return state.SkipWithError("FindEntityRow disagrees with the reference map");
    }
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = QvTest::AllocationCount();
        uint64_t sum = 0;
        for (uint64_t e : s.probes) {
            uint64_t row = 0;
            UiStore::FindEntityRow(UiTables::kElement, e, row);
            sum += row;
        }
        allocations += QvTest::AllocationCount() - before;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * s.probes.size()));
    state.counters["per_lookup"] = benchmark::Counter(double(state.iterations() * s.probes.size()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = double(allocations);
}
BENCHMARK(BM_FindEntityRow)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapLookup(benchmark::State& state) {
    const RowsSetup& s = Rows();
    if (!s.ok) return state.SkipWithError(s.error.c_str());
    const std::unordered_map<uint64_t, uint32_t>& map = s.reference;
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint64_t e : s.probes) sum += map.find(e)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * s.probes.size()));
    state.counters["per_lookup"] = benchmark::Counter(double(state.iterations() * s.probes.size()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UnorderedMapLookup)->Unit(benchmark::kMillisecond);

// A canvas, 3,276 text elements with 19 spans each and 15 more spans: 65,535 declarations.
std::string LargeDocument(std::set<uint32_t>& codePoints) {
    static const char* const kWords[] = {"Stra\xC3\x9F" "e", "\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1",
                                         "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "caf\xC3\xA9",
                                         "\xE6\x9D\xB1\xE4\xBA\xAC", "\xEF\xAC\x81nal", "na\xC3\xAFve",
                                         "\xF0\x9F\x98\x80 ok"};
    std::string doc = "canvas c space=screen\n";
    uint32_t declarations = 1, n = 0;
    while (declarations < 65535) {
        doc += "  text t" + std::to_string(n) + "\n";
        ++declarations;
        for (int k = 0; k < 19 && declarations < 65535; ++k, ++declarations) {
            const char* word = kWords[(n * 19 + k) % std::size(kWords)];
            doc += "    span s" + std::to_string(n) + "_" + std::to_string(k) + " text=\"" + word + " " +
                   std::to_string(n % 97) + "\"\n";
        }
        ++n;
    }
    for (const char* w : kWords)
        for (size_t p = 0; p < std::strlen(w);) {
            const uint64_t d = DecodeUtf8(w, p);
            codePoints.insert(Utf8CodePoint(d));
            p += Utf8Length(d);
        }
    for (const char* extra : {" ", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) codePoints.insert(uint8_t(*extra));
    return doc;
}

void BM_WantedCodePoints(benchmark::State& state) {
    std::set<uint32_t> expected;
    const UiDocParse doc = UiDoc::Parse(LargeDocument(expected));
    if (!doc.ok) return state.SkipWithError(("the document was refused: " + doc.message).c_str());
    if (doc.declarations.size() != 65535) return state.SkipWithError("not 65,535 declarations");
    if (UiDoc::WantedCodePoints(doc) != std::vector<uint32_t>(expected.begin(), expected.end()))
        return state.SkipWithError("wanted code points disagree with the set of the texts");
    for (auto _ : state) benchmark::DoNotOptimize(UiDoc::WantedCodePoints(doc));
    state.counters["declarations"] = double(doc.declarations.size());
}
BENCHMARK(BM_WantedCodePoints)->Unit(benchmark::kMillisecond);

}  // namespace
