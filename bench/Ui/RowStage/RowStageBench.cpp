// Staging and committing 65,535 elements (UiElement, UiBox and UiText rows) with 0, 1 and
// 7 workers, against spawning the same rows one by one through the row builder and
// against SQLite inserting them in one transaction with one prepared statement per table;
// and UiHierarchy::Update over 100,000 rows, full resolution and an unchanged frame. Each
// benchmark checks its tables against the reference before it times anything.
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
#include "Ecs/RowBuilder.h"
#include "Jobs/JobScheduler.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/RowStage/UiRowStage.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr uint64_t kElements = 65535;
constexpr uint64_t kHierarchyRows = 100000;
const char* const kTables[3] = {"UiElement", "UiBox", "UiText"};

int32_t RunStatement(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    return rc >= 0 ? 0 : int32_t(rc);
}

// One staged cell: a column, or the lanes x_0.. of one vector column.
struct Cell {
    std::string name;
    uint8_t type = 0;
    uint32_t lanes = 1;
    uint32_t size = 0;
    std::vector<std::string> laneNames;  // the table's column per lane
};

struct Layout {
    std::vector<Cell> cells;
    uint32_t rowBytes = 0;
    std::vector<uint8_t> values;  // kElements rows of rowBytes, cell after cell
};

struct Setup {
    bool ok = false;
    std::string error;
    Layout layouts[3];
};

// The staged value type of a column kind, as the row builder needs it.
uint8_t TypeForKind(uint32_t kind) {
    switch (kind) {
        case DODB_FLOAT: return UiRowStage::kFloat32;
        case DODB_FLOAT16: return UiRowStage::kFloat16;
        case DODB_INT16: return UiRowStage::kInt16;
        case DODB_UINT8: return UiRowStage::kUInt8;
        case DODB_UINT16: return UiRowStage::kUInt16;
        case DODB_UINT32: return UiRowStage::kUInt32;
        default: return UiRowStage::kUInt64;
    }
}

const Setup& TheSetup() {
    static const Setup setup = [] {
        Setup s;
        if (!Ecs::DoDB::EnsureRuntime()) {
            s.error = "DoDB did not start";
            return s;
        }
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunStatement});
        if (!ApplyManifestAtBoot(1, 0x01).applied) {
            s.error = "the engine manifest was refused";
            return s;
        }
        for (int t = 0; t < 3; ++t) {
            std::vector<Ecs::DoDB::TableColumnInfo> columns;
            if (!Ecs::DoDB::ListTableColumns(kTables[t], columns)) {
                s.error = std::string("no table ") + kTables[t];
                return s;
            }
            Layout& l = s.layouts[t];
            for (size_t i = 0; i < columns.size(); ++i) {
                const std::string& name = columns[i].name;
                if (name == "entity_id") continue;
                const Ecs::DoDB::TableHandle handle(kTables[t], std::strlen(kTables[t]));
                const uint8_t type = TypeForKind(handle.ColumnType(name.c_str()).kind);
                const bool isFloat = type == UiRowStage::kFloat32;
                if (name.size() > 2 && name.compare(name.size() - 2, 2, "_0") == 0 && i + 1 < columns.size() &&
                    columns[i + 1].name == name.substr(0, name.size() - 1) + "1" && isFloat) {
                    l.cells.push_back({name.substr(0, name.size() - 2), UiRowStage::kFloat32, 2, 4, {name, columns[i + 1].name}});
                    ++i;
                } else {
                    l.cells.push_back({name, type, 1, columns[i].width, {name}});
                }
            }
            for (const Cell& c : l.cells) l.rowBytes += c.lanes * c.size;
            l.values.resize(kElements * l.rowBytes);
            // Small integers, valid as floats too, so every peer stores them exactly.
            for (uint64_t r = 0; r < kElements; ++r) {
                uint8_t* row = l.values.data() + r * l.rowBytes;
                for (const Cell& c : l.cells) {
                    for (uint32_t lane = 0; lane < c.lanes; ++lane) {
                        const uint64_t v = (r * 7 + c.name.size() * 3 + lane) % 200;
                        if (c.type == UiRowStage::kFloat32) {
                            const float f = float(v);
                            std::memcpy(row, &f, 4);
                        } else {
                            std::memcpy(row, &v, c.size);
                        }
                        row += c.size;
                    }
                }
            }
        }
        s.ok = true;
        return s;
    }();
    return setup;
}

uint64_t EntityOf(uint64_t r) { return 0x100000000ull + r; }

void ClearTables() {
    for (const char* t : kTables) dodb_table_clear(t, std::strlen(t));
    dodb_table_clear("UiCanvas", 8);
}

// The live cells of the three tables (entity ids included), for comparing peers.
std::vector<uint8_t> Cells() {
    std::vector<uint8_t> out;
    for (const char* t : kTables) {
        const Ecs::DoDB::TableHandle handle(t, std::strlen(t));
        std::vector<Ecs::DoDB::TableColumnInfo> columns;
        Ecs::DoDB::ListTableColumns(t, columns);
        const uint64_t rows = handle.RowCount();
        for (const auto& c : columns) {
            const auto view = handle.GetColumn(c.name.c_str());
            const auto* p = static_cast<const uint8_t*>(view.data);
            if (p) out.insert(out.end(), p, p + rows * view.width);
        }
    }
    return out;
}

struct StageJob : ParallelForJob {
    UiRowStage* stage = nullptr;
    uint32_t jobs = 1;
    void Execute(uint32_t index) override {
        const Setup& s = TheSetup();
        const uint64_t per = (kElements + jobs - 1) / jobs;
        for (int t = 0; t < 3; ++t) {
            UiRowStage::TableStage& st = stage->groups[t].stages[index];
            const Layout& l = s.layouts[t];
            for (uint64_t r = index * per; r < kElements && r < (index + 1) * per; ++r) {
                st.BeginRow(EntityOf(r));
                const uint8_t* v = l.values.data() + r * l.rowBytes;
                for (const Cell& c : l.cells) {
                    st.AddCell(c.name.c_str(), c.type, c.lanes, v);
                    v += c.lanes * c.size;
                }
                st.EndRow();
            }
        }
    }
};

// Stages every element in one job per thread and commits.
bool StageAndCommit(uint32_t workers, uint64_t* stageBytes) {
    const uint32_t jobs = workers + 1;
    UiRowStage stage;
    for (int t = 0; t < 3; ++t) {
        UiRowStage::TableGroup g;
        g.table = kTables[t];
        for (uint32_t j = 0; j < jobs; ++j) g.stages.emplace_back(kTables[t], uint32_t(kElements / jobs + 1));
        stage.groups.push_back(std::move(g));
    }
    StageJob job;
    job.stage = &stage;
    job.jobs = jobs;
    if (workers == 0) job.Execute(0);
    else JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, jobs, 1));
    if (stageBytes) {
        *stageBytes = 0;
        for (const auto& g : stage.groups)
            for (const auto& st : g.stages) *stageBytes += st.BufferBytes();
    }
    return UiRowStage::Commit(stage);
}

std::string& LastRefusal() {
    static std::string text;
    return text;
}

bool SpawnOneByOne() {
    const Setup& s = TheSetup();
    Ecs::RowBuilder builder;
    for (uint64_t r = 0; r < kElements; ++r)
        for (int t = 0; t < 3; ++t) {
            const Layout& l = s.layouts[t];
            builder.Clear();
            const uint8_t* v = l.values.data() + r * l.rowBytes;
            for (const Cell& c : l.cells)
                for (uint32_t lane = 0; lane < c.lanes; ++lane, v += c.size)
                    if (!builder.SetColumn(c.laneNames[lane].c_str(), uint32_t(c.type), 1, v)) return false;
            uint32_t table = 0, matches = 0;
            const int64_t rc = builder.SpawnByShape(EntityOf(r), &table, &matches);
            if (rc < 0) {
                LastRefusal() = std::string(kTables[t]) + " code " + std::to_string(rc);
                return false;
            }
        }
    return true;
}

// The row builder's tables are the reference for the commit.
const std::vector<uint8_t>& ReferenceCells(std::string& error) {
    static std::vector<uint8_t> cells;
    static bool made = false;
    if (!made) {
        made = true;
        ClearTables();
        if (!SpawnOneByOne()) error = "the row builder refused a row: " + LastRefusal();
        else cells = Cells();
    }
    if (cells.empty() && error.empty()) error = "the row builder produced no rows";
    return cells;
}

void BM_StageAndCommit(benchmark::State& state) {
    const Setup& s = TheSetup();
    if (!s.ok) return state.SkipWithError(s.error.c_str());
    std::string error;
    const std::vector<uint8_t>& reference = ReferenceCells(error);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    const uint32_t workers = uint32_t(state.range(0));
    if (workers > 0) JobScheduler::Init(workers);
    ClearTables();
    uint64_t stageBytes = 0;
    const bool ok = StageAndCommit(workers, &stageBytes);
    if (!ok || Cells() != reference) {
        JobScheduler::Shutdown();
        return state.SkipWithError("the committed tables differ from the row builder's");
    }
    for (auto _ : state) {
        state.PauseTiming();
        ClearTables();
        state.ResumeTiming();
        if (!StageAndCommit(workers, nullptr)) {
            JobScheduler::Shutdown();
            return state.SkipWithError("a commit failed");
        }
    }
    JobScheduler::Shutdown();
    state.counters["stage_bytes"] = double(stageBytes);
    state.counters["per_element"] =
        benchmark::Counter(double(state.iterations() * kElements), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StageAndCommit)->Arg(0)->Arg(1)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RowBuilderOneByOne(benchmark::State& state) {
    const Setup& s = TheSetup();
    if (!s.ok) return state.SkipWithError(s.error.c_str());
    std::string error;
    const std::vector<uint8_t>& reference = ReferenceCells(error);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        ClearTables();
        state.ResumeTiming();
        if (!SpawnOneByOne()) return state.SkipWithError("the row builder refused a row");
    }
    if (Cells() != reference) return state.SkipWithError("the row builder's tables changed between runs");
    state.counters["per_element"] =
        benchmark::Counter(double(state.iterations() * kElements), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RowBuilderOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime();

// One SQLite table per UI table with the same columns (lanes spelled out), filled in
// one transaction with one prepared statement per table.
bool SqliteInsert(sqlite3* db, bool create, bool fill) {
    const Setup& s = TheSetup();
    for (int t = 0; t < 3; ++t) {
        const Layout& l = s.layouts[t];
        std::string columns = "entity_id INTEGER";
        for (const Cell& c : l.cells)
            for (uint32_t lane = 0; lane < c.lanes; ++lane)
                columns += ", " + (c.lanes == 1 ? c.name : c.name + "_" + std::to_string(lane)) +
                           (c.type == UiRowStage::kFloat32 ? " REAL" : " INTEGER");
        const std::string table = kTables[t];
        if (create && sqlite3_exec(db, ("CREATE TABLE " + table + " (" + columns + ")").c_str(), nullptr, nullptr,
                                   nullptr) != SQLITE_OK)
            return false;
    }
    if (!fill) return true;
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    for (int t = 0; t < 3; ++t) {
        const Layout& l = s.layouts[t];
        uint32_t count = 1;
        for (const Cell& c : l.cells) count += c.lanes;
        std::string marks = "?";
        for (uint32_t i = 1; i < count; ++i) marks += ",?";
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, ("INSERT INTO " + std::string(kTables[t]) + " VALUES (" + marks + ")").c_str(), -1,
                               &insert, nullptr) != SQLITE_OK)
            return false;
        for (uint64_t r = 0; r < kElements; ++r) {
            sqlite3_bind_int64(insert, 1, int64_t(EntityOf(r)));
            const uint8_t* v = l.values.data() + r * l.rowBytes;
            int index = 2;
            for (const Cell& c : l.cells)
                for (uint32_t lane = 0; lane < c.lanes; ++lane, v += c.size) {
                    if (c.type == UiRowStage::kFloat32) {
                        float f = 0;
                        std::memcpy(&f, v, 4);
                        sqlite3_bind_double(insert, index++, f);
                    } else {
                        uint64_t x = 0;
                        std::memcpy(&x, v, c.size);
                        sqlite3_bind_int64(insert, index++, int64_t(x));
                    }
                }
            if (sqlite3_step(insert) != SQLITE_DONE) {
                sqlite3_finalize(insert);
                return false;
            }
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    }
    return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The same totals from both stores: rows and the sum of ui_fpx over UiText.
bool SqliteAgrees(sqlite3* db) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*), SUM(ui_fpx) FROM UiText", -1, &q, nullptr) != SQLITE_OK) return false;
    bool ok = sqlite3_step(q) == SQLITE_ROW;
    const int64_t rows = ok ? sqlite3_column_int64(q, 0) : -1;
    const int64_t sum = ok ? sqlite3_column_int64(q, 1) : -1;
    sqlite3_finalize(q);
    const Ecs::DoDB::TableHandle text("UiText", 6);
    const auto view = text.GetColumn("ui_fpx");
    if (!view.data || view.width != 2) return false;
    int64_t ours = 0;
    for (uint64_t r = 0; r < view.rows; ++r) ours += static_cast<const uint16_t*>(view.data)[r];
    return ok && rows == int64_t(kElements) && int64_t(view.rows) == rows && sum == ours;
}

void BM_SqliteOneTransaction(benchmark::State& state) {
    const Setup& s = TheSetup();
    if (!s.ok) return state.SkipWithError(s.error.c_str());
    ClearTables();
    if (!StageAndCommit(0, nullptr)) return state.SkipWithError("a commit failed");
    {
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        const bool ok = SqliteInsert(db, true, true) && SqliteAgrees(db);
        sqlite3_close(db);
        if (!ok) return state.SkipWithError("SQLite's tables differ from the commit's");
    }
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        const bool created = SqliteInsert(db, true, false);  // schema only, untimed
        state.ResumeTiming();
        const bool ok = created && SqliteInsert(db, false, true);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
        if (!ok) return state.SkipWithError("SQLite refused a row");
    }
    state.counters["per_element"] =
        benchmark::Counter(double(state.iterations() * kElements), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SqliteOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100,000 elements under 100 canvases, in chains of depth up to 9.
bool FillHierarchy() {
    ClearTables();
    const uint64_t canvases = 100;
    if (dodb_table_grow("UiCanvas", 8, canvases) < 0 || dodb_table_commit_rows("UiCanvas", 8, canvases) < 0 ||
        dodb_table_grow("UiElement", 9, kHierarchyRows) < 0 ||
        dodb_table_commit_rows("UiElement", 9, kHierarchyRows) < 0)
        return false;
    const Ecs::DoDB::TableHandle canvas("UiCanvas", 8);
    const Ecs::DoDB::TableHandle element("UiElement", 9);
    auto* cids = static_cast<uint64_t*>(canvas.ColumnForWriteData("entity_id"));
    auto* ids = static_cast<uint64_t*>(element.ColumnForWriteData("entity_id"));
    auto* parents = static_cast<uint64_t*>(element.ColumnForWriteData("ui_parent"));
    if (!cids || !ids || !parents) return false;
    for (uint64_t c = 0; c < canvases; ++c) cids[c] = 0x200000000ull + c;
    for (uint64_t r = 0; r < kHierarchyRows; ++r) {
        ids[r] = 0x300000000ull + r;
        parents[r] = r % 10 == 0 ? cids[(r / 10) % canvases] : ids[r - 1];
    }
    UiHierarchy::NoteParentWrite();
    return true;
}

bool HierarchyAgrees() {
    const Ecs::DoDB::TableHandle element("UiElement", 9);
    const auto* depth = static_cast<const uint8_t*>(element.GetColumn("ui_depth").data);
    const auto* canvas = static_cast<const uint64_t*>(element.GetColumn("ui_canvas").data);
    for (uint64_t r = 0; r < kHierarchyRows; ++r)
        if (depth[r] != r % 10 || canvas[r] != 0x200000000ull + (r / 10) % 100) return false;
    return true;
}

void BM_HierarchyFullResolution(benchmark::State& state) {
    const Setup& s = TheSetup();
    if (!s.ok) return state.SkipWithError(s.error.c_str());
    if (!FillHierarchy()) return state.SkipWithError("no 100,000-row UiElement table");
    if (UiHierarchy::Update() != kHierarchyRows || !HierarchyAgrees())
        return state.SkipWithError("the resolution disagrees with the constructed chains");
    for (auto _ : state) {
        UiHierarchy::NoteParentWrite();
        benchmark::DoNotOptimize(UiHierarchy::Update());
    }
}
BENCHMARK(BM_HierarchyFullResolution)->Unit(benchmark::kMillisecond);

void BM_HierarchyUnchangedFrame(benchmark::State& state) {
    const Setup& s = TheSetup();
    if (!s.ok) return state.SkipWithError(s.error.c_str());
    if (!FillHierarchy()) return state.SkipWithError("no 100,000-row UiElement table");
    if (UiHierarchy::Update() != kHierarchyRows || !HierarchyAgrees())
        return state.SkipWithError("the resolution disagrees with the constructed chains");
    const uint32_t generation = UiHierarchy::Generation();
    for (auto _ : state) benchmark::DoNotOptimize(UiHierarchy::Update());
    if (UiHierarchy::Generation() != generation) return state.SkipWithError("an unchanged frame resolved again");
}
BENCHMARK(BM_HierarchyUnchangedFrame);

}  // namespace
