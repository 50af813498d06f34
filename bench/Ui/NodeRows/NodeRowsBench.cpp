// 50,000 UiElement rows made three ways: staged through the element plan (no workers and
// four) and committed in bulk, spawned one by one through the row builder, and inserted
// by SQLite 3 with one prepared INSERT of the same cells in one transaction. Before any
// timing each way's table is checked against the others.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityRows.h"
#include "Ecs/ManifestTables.h"
#include "Jobs/JobScheduler.h"
#include "Ui/NodeRows/UiColumns.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/RowStage/UiRowStage.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr uint64_t kRows = 50000;

int32_t RunStatement(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    return rc >= 0 ? 0 : int32_t(rc);
}

uint64_t EntityOf(uint64_t r) { return 0x200000000ull + r; }

UiElementValues ValuesOf(uint64_t r) {
    UiElementValues v;
    v.parent = EntityOf(r / 8);
    v.anchorMax[0] = v.anchorMax[1] = 1.0f;
    v.position[0] = float(r % 640);
    v.position[1] = float(r % 480);
    v.sizeDelta[0] = float(r % 200) + 0.5f;
    v.sizeDelta[1] = 24.0f;
    v.units = uint8_t(r % 16);
    v.pivot[0] = v.pivot[1] = 0.5f;
    v.rotation = float(r % 360);
    v.z = int16_t(r % 100);
    v.grow = float(r % 3);
    v.tint[0] = v.tint[1] = v.tint[2] = v.tint[3] = 1.0f;
    v.flags = uint16_t(r & 0xFF);
    v.scrollAxes = uint8_t(r % 4);
    return v;
}

const std::string& SetupError() {
    static const std::string error = [] {
        if (!Ecs::DoDB::EnsureRuntime()) return std::string("DoDB did not start");
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunStatement});
        if (!ApplyManifestAtBoot(1, 0x01).applied) return std::string("the engine manifest was refused");
        if (!Ecs::DoDB::TableHandle("UiElement", 9).Found()) return std::string("no table UiElement");
        return std::string();
    }();
    return error;
}

void ClearElements() { dodb_table_clear("UiElement", 9); }

std::vector<uint8_t> ElementCells() {
    const Ecs::DoDB::TableHandle handle("UiElement", 9);
    std::vector<Ecs::DoDB::TableColumnInfo> columns;
    Ecs::DoDB::ListTableColumns("UiElement", columns);
    std::vector<uint8_t> out;
    for (const auto& c : columns) {
        const auto view = handle.GetColumn(c.name.c_str());
        const auto* p = static_cast<const uint8_t*>(view.data);
        if (p) out.insert(out.end(), p, p + handle.RowCount() * view.width);
    }
    return out;
}

struct StageJob : ParallelForJob {
    UiRowStage* stage = nullptr;
    uint32_t chunks = 1;
    void Execute(uint32_t chunk) override {
        const uint64_t per = (kRows + chunks - 1) / chunks;
        UiRowStage::TableStage& s = stage->groups[0].stages[chunk];
        for (uint64_t r = chunk * per; r < kRows && r < (chunk + 1) * per; ++r)
            UiStore::StageElementRow(s, EntityOf(r), ValuesOf(r), 0, 0, 0);
    }
};

bool StageAndCommit(uint32_t workers) {
    const uint32_t chunks = workers + 1;
    UiRowStage stage;
    UiRowStage::TableGroup group;
    group.table = "UiElement";
    for (uint32_t c = 0; c < chunks; ++c) group.stages.emplace_back("UiElement", uint32_t(kRows / chunks + 1));
    stage.groups.push_back(std::move(group));
    StageJob job;
    job.stage = &stage;
    job.chunks = chunks;
    if (workers == 0) job.Execute(0);
    else JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, chunks, 1));
    return UiRowStage::Commit(stage);
}

bool SpawnEach() {
    for (uint64_t r = 0; r < kRows; ++r)
        if (UiStore::SpawnElementRow(EntityOf(r), ValuesOf(r), 0) < 0) return false;
    return true;
}

// The spawned table is the reference of the other two ways.
const std::vector<uint8_t>& Reference(std::string& error) {
    static std::vector<uint8_t> cells;
    static bool made = false;
    if (!made) {
        made = true;
        ClearElements();
        if (!SpawnEach()) error = "a single spawn was refused";
        else cells = ElementCells();
    }
    if (cells.empty() && error.empty()) error = "the single spawns made no rows";
    return cells;
}

void BM_StageAndCommit(benchmark::State& state) {
    if (!SetupError().empty()) return state.SkipWithError(SetupError().c_str());
    std::string error;
    const std::vector<uint8_t>& reference = Reference(error);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    const uint32_t workers = uint32_t(state.range(0));
    if (workers > 0) JobScheduler::Init(workers);
    ClearElements();
    if (!StageAndCommit(workers) || ElementCells() != reference) {
        JobScheduler::Shutdown();
        return state.SkipWithError("the committed rows differ from the single spawns");
    }
    for (auto _ : state) {
        state.PauseTiming();
        ClearElements();
        state.ResumeTiming();
        if (!StageAndCommit(workers)) {
            JobScheduler::Shutdown();
            return state.SkipWithError("a commit failed");
        }
    }
    JobScheduler::Shutdown();
    state.counters["per_row"] =
        benchmark::Counter(double(state.iterations() * kRows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StageAndCommit)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpawnElementRow(benchmark::State& state) {
    if (!SetupError().empty()) return state.SkipWithError(SetupError().c_str());
    std::string error;
    const std::vector<uint8_t>& reference = Reference(error);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        ClearElements();
        state.ResumeTiming();
        if (!SpawnEach()) return state.SkipWithError("a single spawn was refused");
    }
    if (ElementCells() != reference) return state.SkipWithError("the single spawns changed between runs");
    state.counters["per_row"] =
        benchmark::Counter(double(state.iterations() * kRows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpawnElementRow)->Unit(benchmark::kMillisecond)->UseRealTime();

// The element plan's cells of every row, as SQLite takes them (vector writes by lane).
struct PlannedRows {
    std::vector<std::string> columns;
    std::vector<uint8_t> types;  // plan value type per column
    std::vector<std::vector<uint8_t>> cells;  // per row, the column bytes in order
};

struct Collect {
    PlannedRows* rows = nullptr;
    bool first = false;
    std::vector<uint8_t>* row = nullptr;
    bool Write(const char* name, uint8_t type, uint32_t lanes, const void* values) {
        static const uint32_t size[8] = {4, 2, 2, 1, 2, 4, 8, 0};
        const auto* p = static_cast<const uint8_t*>(values);
        for (uint32_t l = 0; l < lanes; ++l) {
            if (first) {
                rows->columns.push_back(lanes == 1 ? std::string(name) : std::string(name) + "_" + std::to_string(l));
                rows->types.push_back(type);
            }
            std::vector<uint8_t> cell(8, 0);
            std::memcpy(cell.data(), p + l * size[type], size[type]);
            row->insert(row->end(), cell.begin(), cell.end());
        }
        return true;
    }
};

const PlannedRows& Planned() {
    static const PlannedRows planned = [] {
        PlannedRows out;
        out.cells.resize(kRows);
        for (uint64_t r = 0; r < kRows; ++r) {
            Collect c{&out, r == 0, &out.cells[r]};
            UiColumns::Element(c, ValuesOf(r), 0, 0, 0);
        }
        return out;
    }();
    return planned;
}

bool SqliteInsert(sqlite3* db, bool create, bool fill) {
    const PlannedRows& p = Planned();
    if (create) {
        std::string columns = "entity_id INTEGER";
        for (size_t i = 0; i < p.columns.size(); ++i)
            columns += ", " + p.columns[i] + (p.types[i] == UiValueType::kF32 ? " REAL" : " INTEGER");
        if (sqlite3_exec(db, ("CREATE TABLE UiElement (" + columns + ")").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
    }
    if (!fill) return true;
    std::string marks = "?";
    for (size_t i = 0; i < p.columns.size(); ++i) marks += ",?";
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, ("INSERT INTO UiElement VALUES (" + marks + ")").c_str(), -1, &insert, nullptr) != SQLITE_OK)
        return false;
    for (uint64_t r = 0; r < kRows; ++r) {
        sqlite3_bind_int64(insert, 1, int64_t(EntityOf(r)));
        const uint8_t* cell = p.cells[r].data();
        for (size_t i = 0; i < p.columns.size(); ++i, cell += 8) {
            if (p.types[i] == UiValueType::kF32) {
                float f = 0;
                std::memcpy(&f, cell, 4);
                sqlite3_bind_double(insert, int(i) + 2, f);
            } else if (p.types[i] == UiValueType::kI16) {
                int16_t v = 0;
                std::memcpy(&v, cell, 2);
                sqlite3_bind_int64(insert, int(i) + 2, v);
            } else {
                uint64_t v = 0;
                std::memcpy(&v, cell, 8);
                sqlite3_bind_int64(insert, int(i) + 2, int64_t(v));
            }
        }
        if (sqlite3_step(insert) != SQLITE_DONE) {
            sqlite3_finalize(insert);
            return false;
        }
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Row count and the sums of ui_sdx, rot and tint agree with the committed table.
bool SqliteAgrees(sqlite3* db) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*), SUM(ui_sdx), SUM(rot), SUM(tint) FROM UiElement", -1, &q, nullptr) !=
        SQLITE_OK)
        return false;
    const bool row = sqlite3_step(q) == SQLITE_ROW;
    int64_t theirs[4] = {-1, -1, -1, -1};
    for (int i = 0; row && i < 4; ++i) theirs[i] = sqlite3_column_int64(q, i);
    sqlite3_finalize(q);
    const Ecs::DoDB::TableHandle t("UiElement", 9);
    const auto sdx = t.GetColumn("ui_sdx");
    const auto rot = t.GetColumn("rot");
    const auto tint = t.GetColumn("tint");
    if (!sdx.data || !rot.data || !tint.data) return false;
    int64_t ours[4] = {int64_t(t.RowCount()), 0, 0, 0};
    for (uint64_t r = 0; r < t.RowCount(); ++r) {
        ours[1] += static_cast<const int16_t*>(sdx.data)[r];
        ours[2] += static_cast<const uint16_t*>(rot.data)[r];
        ours[3] += static_cast<const uint32_t*>(tint.data)[r];
    }
    return row && std::memcmp(ours, theirs, sizeof ours) == 0;
}

void BM_SqlitePreparedInsert(benchmark::State& state) {
    if (!SetupError().empty()) return state.SkipWithError(SetupError().c_str());
    std::string error;
    Reference(error);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    ClearElements();
    if (!StageAndCommit(0)) return state.SkipWithError("a commit failed");
    {
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        const bool ok = SqliteInsert(db, true, true) && SqliteAgrees(db);
        sqlite3_close(db);
        if (!ok) return state.SkipWithError("SQLite's rows differ from the committed rows");
    }
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        const bool created = SqliteInsert(db, true, false);
        state.ResumeTiming();
        const bool ok = created && SqliteInsert(db, false, true);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
        if (!ok) return state.SkipWithError("SQLite refused a row");
    }
    state.counters["per_row"] =
        benchmark::Counter(double(state.iterations() * kRows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SqlitePreparedInsert)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

