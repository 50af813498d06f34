// The brush overlap pass over 10,000 brushes (200 receivers among operands on a grid, each
// receiver overlapping about two dozen operands): unchanged frames, which walk the rows
// only, and frames with 1% of the brushes moving, which refit the index, build the tree,
// query the pairs and rebuild the receiver lists. The naive peer is the same pass with the
// pair search forced onto the all-pairs path. Both pair searches are checked to find the
// same pairs before anything is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Csg/BrushOverlap.h"
#include "Csg/CsgBrush.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/EntityRows.h"
#include "Ecs/ManifestTables.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Transforms/EntityTransforms.h"

using namespace Oskeldar::Quorvane;
namespace Overlap = Csg::BrushOverlap;

namespace {

constexpr uint32_t kBrushes = 10000;
constexpr uint32_t kMoving = kBrushes / 100;

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

GMath::f32x3 GridPosition(uint32_t i) { return {float(i % 22), float((i / 22) % 22), float(i / 484)}; }

// The store with the engine's tables, a brush row and a mover row per brush.
void MakeWorld() {
    static bool made = false;
    if (made) return;
    made = true;
    if (!Ecs::DoDB::EnsureRuntime()) Fail("DoDB did not start");
    InstallTableSqlExecutor({[] { return dodb_is_ready(); }, [](std::string_view sql, uint32_t capacity) {
                                 return dodb_exec_table_statement(sql.data(), sql.size(), capacity);
                             }});
    const EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
    if (DeferredTables::ApplyManifest(manifest, {}).failed != 0) Fail("the manifest's tables were refused");
    std::vector<Ecs::DoDB::TableColumnInfo> columns;
    if (!Ecs::DoDB::ListTableColumns("RenderableDynamic", columns)) Fail("no mover table");
    static const uint8_t zeros[64] = {};
    static const uint32_t noSlot = Rendering::kNoGpuSlot;
    std::vector<const void*> cells(columns.size(), zeros);
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].name == "gpu_slot") cells[c] = &noSlot;
    for (uint32_t i = 0; i < kBrushes; ++i) {
        const uint64_t e = i + 1;
        CsgBrushRecord r;
        r.entity = e;
        r.op = i % 50 == 0 ? 0 : 1;
        const float side = r.op == 0 ? 2.5f : 0.9f;
        r.primitive.size[0] = r.primitive.size[1] = r.primitive.size[2] = side;
        if (!CsgBrush::Attach(r)) Fail("a brush row was refused");
        cells[0] = &e;
        if (Ecs::DoDB::InsertRow("RenderableDynamic", cells.data()) < 0) Fail("a mover row was refused");
        Ecs::DoDB::PushEntityScaleToDoDB(e, GMath::f32x3{1, 1, 1});
        Ecs::DoDB::PushEntityPositionToDoDB(e, GridPosition(i));
    }
    Overlap::Update();

    // The tree and the all-pairs path find the same pairs.
    CsgBrushBvh tree, brute;
    brute.treeByteLimit = 64;
    std::vector<uint64_t> a(1 << 20), b(1 << 20);
    bool overflow = false;
    const uint32_t na = tree.QueryPairs(a.data(), uint32_t(a.size()), overflow);
    const uint32_t nb = brute.QueryPairs(b.data(), uint32_t(b.size()), overflow);
    std::set<uint64_t> sa, sb(b.begin(), b.begin() + nb);
    for (uint32_t i = 0; i < na; ++i) {
        const uint32_t x = uint32_t(a[i]), y = uint32_t(a[i] >> 32);
        sa.insert(CsgPairEntry(std::min(x, y), std::max(x, y)));
    }
    if (na == 0 || sa != sb) Fail("the tree and the all-pairs path disagree");
    std::fprintf(stderr, "%u brushes, %u overlapping pairs, %u receivers\n", kBrushes, na, Overlap::ReceiverCount());
}

// Moves 1% of the operands back and forth by 0.05 (a move changes every moved box).
void MoveSome(uint32_t frame) {
    const float shift = (frame & 1) ? 0.05f : 0.0f;
    for (uint32_t k = 0; k < kMoving; ++k) {
        const uint32_t i = (k * 97 + 1) % kBrushes;
        GMath::f32x3 p = GridPosition(i);
        p.x += shift;
        Ecs::DoDB::PushEntityPositionToDoDB(i + 1, p);
    }
}

void Unchanged(benchmark::State& state, bool allPairs) {
    MakeWorld();
    Overlap::State().finder.treeByteLimit = allPairs ? 64 : UINT64_MAX;
    Overlap::Update();
    const Csg::BrushOverlapCounters before = Overlap::State().counters;
    for (auto _ : state) Overlap::Update();
    // An unchanged frame is one pass over the rows and nothing else.
    const Csg::BrushOverlapCounters& c = Overlap::State().counters;
    if (c.rowPasses - before.rowPasses != state.iterations() || c.refits != before.refits ||
        c.rebuilds != before.rebuilds || c.searches != before.searches || c.adjacencies != before.adjacencies)
        Fail("an unchanged frame did more than one pass over the rows");
}

void Moving(benchmark::State& state, bool allPairs) {
    MakeWorld();
    Overlap::State().finder.treeByteLimit = allPairs ? 64 : UINT64_MAX;
    // Counted across calls: each frame must move the brushes away from where they are.
    static uint32_t frame = 0;
    const uint32_t first = frame;
    const uint32_t searches = Overlap::State().counters.searches;
    const uint32_t adjacencies = Overlap::State().counters.adjacencies;
    for (auto _ : state) {
        state.PauseTiming();
        MoveSome(++frame);
        state.ResumeTiming();
        Overlap::Update();
    }
    const Csg::BrushOverlapCounters& c = Overlap::State().counters;
    if (c.searches - searches < frame - first || c.adjacencies - adjacencies < frame - first)
        Fail("a moving frame did not search and rebuild the receiver lists");
    Overlap::State().finder.treeByteLimit = UINT64_MAX;
}

// The pair search alone over the written bounds columns.
void PairSearch(benchmark::State& state, bool allPairs) {
    MakeWorld();
    CsgBrushBvh finder;
    finder.treeByteLimit = allPairs ? 64 : UINT64_MAX;
    std::vector<uint64_t> out(1 << 16);
    bool overflow = false;
    uint32_t n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = finder.QueryPairs(out.data(), uint32_t(out.size()), overflow));
    if (n == 0 || overflow) Fail("the pair search found nothing or overflowed");
}

void BM_PairSearchTree(benchmark::State& s) { PairSearch(s, false); }
void BM_PairSearchAllPairs(benchmark::State& s) { PairSearch(s, true); }
void BM_OverlapUnchanged(benchmark::State& s) { Unchanged(s, false); }
void BM_OverlapUnchangedAllPairs(benchmark::State& s) { Unchanged(s, true); }
void BM_OverlapMoving1Percent(benchmark::State& s) { Moving(s, false); }
void BM_OverlapMoving1PercentAllPairs(benchmark::State& s) { Moving(s, true); }

}  // namespace

BENCHMARK(BM_PairSearchTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairSearchAllPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlapUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlapUnchangedAllPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlapMoving1Percent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlapMoving1PercentAllPairs)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
