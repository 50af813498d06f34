// One play session's cost: Enter (capture every table, the names, the depths and the
// batch identities) and Leave (restore, empty the tables made during play, put the names
// and depths back) for scenes of 10,000, 100,000 and 1,000,000 rows, against the 16.7 ms
// of a 60 Hz frame. Four tables share the rows (entity id, tags, sort key and three
// floats a row); a tenth of the entities are named and parented. Each size is checked
// once first: a played change comes back as authored. No render device: the GPU slot
// state is empty.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/ManifestTables.h"
#include "Host/Log.h"
#include "Rendering/BatchRegistry.h"
#include "Sync/PlaySession.h"

using namespace Oskeldar::Quorvane;

namespace {

constexpr int kTables = 4;
constexpr double kFrameMs = 1000.0 / 60.0;

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

std::string TableName(int t) { return "scene" + std::to_string(t); }

int64_t Sql(const std::string& text) {
    static std::vector<uint8_t> out(1 << 16);
    return dodb_exec(text.data(), text.size(), out.data(), out.size());
}

template <typename T>
T* Column(const std::string& table, const char* column) {
    void* data = nullptr;
    uint8_t* dirty = nullptr;
    dodb_rows_epoch e{};
    if (dodb_column_get_dirty(table.data(), table.size(), column, std::strlen(column), &data, &dirty, &e) != 0 || !data)
        Fail("no cells");
    return static_cast<T*>(data);
}

void MakeScene(uint64_t rows) {
    if (!Ecs::DoDB::EnsureRuntime()) Fail("DoDB did not start");
    InstallTableSqlExecutor({[] { return dodb_is_ready(); }, [](std::string_view sql, uint32_t capacity) {
                                 return dodb_exec_table_statement(sql.data(), sql.size(), capacity);
                             }});
    SetLogInfoToConsole(false);
    Rendering::BatchRegistry::Clear();
    for (uint32_t b = 0; b < 64; ++b) Rendering::BatchRegistry::Intern(Rendering::MaterialKey(0, b + 1), b + 1);
    EntityRegistry::Instance().Clear();
    Ecs::Hierarchy::Clear();
    uint64_t entity = 1;
    for (int t = 0; t < kTables; ++t) {
        const std::string n = TableName(t);
        dodb_table_drop(n.data(), n.size());
        if (Sql("CREATE TABLE " + n +
                " (entity_id UINT64, tags UINT64, sort_key UINT16, px FLOAT32, py FLOAT32, pz FLOAT32)") < 0)
            Fail("no table");
        const uint64_t share = rows / kTables;
        const int64_t first = dodb_table_grow(n.data(), n.size(), share);
        if (first < 0) Fail("no rows");
        uint64_t* ids = Column<uint64_t>(n, "entity_id") + first;
        uint64_t* tags = Column<uint64_t>(n, "tags") + first;
        uint16_t* keys = Column<uint16_t>(n, "sort_key") + first;
        float* lanes[3] = {Column<float>(n, "px") + first, Column<float>(n, "py") + first, Column<float>(n, "pz") + first};
        for (uint64_t r = 0; r < share; ++r, ++entity) {
            ids[r] = entity;
            tags[r] = 3;
            keys[r] = uint16_t(r % 64);
            for (int l = 0; l < 3; ++l) lanes[l][r] = float(r) * 0.5f + float(l);
            if (entity % 10 == 0) {
                EntityRegistry::Instance().SetName(entity, "e" + std::to_string(entity));
                Ecs::Hierarchy::Remember(entity, int32_t(entity % 7) + 1);
            }
        }
        if (dodb_table_commit_rows(n.data(), n.size(), share) < 0) Fail("no commit");
    }
}

void Flip(bool on) {
    PlaySession::SetActive(on);
    PlaySession::Poll();
}

// A played change must come back, or nothing below is worth timing.
void CheckRoundTrip(benchmark::State& state) {
    const std::string n = TableName(1);
    const float authored = Column<float>(n, "py")[5];
    Flip(true);
    if (PlaySession::Held().held != 1) return state.SkipWithError("nothing held");
    Column<float>(n, "py")[5] = authored + 100.0f;
    EntityRegistry::Instance().SetName(20, "played");
    Flip(false);
    if (Column<float>(n, "py")[5] != authored) return state.SkipWithError("the row did not come back");
    if (EntityRegistry::Instance().NameOf(20) != "e20") state.SkipWithError("the name did not come back");
}

void BM_EnterAndLeave(benchmark::State& state) {
    const uint64_t rows = uint64_t(state.range(0));
    MakeScene(rows);
    CheckRoundTrip(state);
    uint64_t held = 0;
    for (auto _ : state) {
        Flip(true);
        held = PlaySession::Held().held_bytes;
        Flip(false);
    }
    state.counters["held_bytes"] = double(held);
    state.counters["rows"] = double(rows);
    // Time of one Enter + Leave over one frame's time.
    state.counters["frame_share"] = benchmark::Counter(
        kFrameMs / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EnterOnly(benchmark::State& state) {
    MakeScene(uint64_t(state.range(0)));
    for (auto _ : state) {
        Flip(true);
        state.PauseTiming();
        Flip(false);
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_EnterAndLeave)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnterOnly)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
