// The body gather over 16,384 awake and 8,192 static bodies: a full build (every table
// bound, every slot filled) against a build that restores the layout and finds every
// static cell unchanged (only the awake tier refilled), on 0 and on 4 workers. Before
// timing, the reused build's lanes are checked equal to the full build's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Jobs/JobScheduler.h"
#include "Physics/Gather2D.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/PhysicsWorld2D.h"

using namespace Oskeldar::Quorvane;

namespace {

// Times the gather of body tables into scratch lanes, either in full or reusing the previous
// layout. World creates the two tables once per process, and every run reads them unchanged. Each
// run makes one full gather as the reference and a second gather that is built twice, so that the
// second build has an earlier one to reuse. The reuse switches live in a configuration shared by
// the whole process, so they are set before each kind of build and put back at the end.
constexpr uint32_t kAwake = 16384, kStatic = 8192, kBodies = kAwake + kStatic;

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// Returns the start of a column's data, or ends the process when there is none. T is not checked
// against the column's declared type, so the caller has to name the matching one.
template <typename T>
T* Col(const char* table, const char* column) {
    void* data = nullptr;
    dodb_rows_epoch re{};
    if (dodb_column_get(table, std::strlen(table), column, std::strlen(column), &data, &re) < 0 || !data)
        Fail("a column is missing");
    return static_cast<T*>(data);
}

// Fills only the columns that both tables share, so inv_mass is left to the caller. Rows are grown
// and committed before any column pointer is fetched.
void Table(const char* name, const char* columns, uint32_t rows) {
    const std::string sql = std::string("CREATE TABLE ") + name + " (" + columns + ")";
    if (dodb_exec_table_statement(sql.data(), sql.size(), rows) != 0) Fail("CREATE TABLE failed");
    if (dodb_table_grow(name, std::strlen(name), rows) < 0 || dodb_table_commit_rows(name, std::strlen(name), rows) < 0)
        Fail("rows refused");
    uint64_t* ids = Col<uint64_t>(name, "entity_id");
    float *x = Col<float>(name, "pos_0"), *y = Col<float>(name, "pos_1");
    float *d0 = Col<float>(name, "col_dim_0"), *d1 = Col<float>(name, "col_dim_1");
    uint8_t* type = Col<uint8_t>(name, "col_type");
    // The first letter of the name picks the id range: Bodies gets 1 to 16,384 and Walls starts at
    // 1,000,000, so no id occurs in both.
    const uint32_t base = name[0] == 'B' ? 1 : 1000000;
    for (uint32_t r = 0; r < rows; ++r) {
        ids[r] = base + r;
        // Rows lie on a grid 128 wide with a spacing of 3: row 130 is at x = 6, y = 3.
        x[r] = float(r % 128) * 3.0f;  // static rows: 8 to a 32-unit cell
        y[r] = float(r / 128) * 3.0f;
        d0[r] = 0.5f + float(r % 7) * 0.1f;
        d1[r] = 0.5f;
        type[r] = uint8_t(r & 1);
    }
}

// The tables persist between benchmarks, and creating them again would fail, hence the guard.
void World() {
    static bool made = false;
    if (made) return;
    made = true;
    if (!Ecs::DoDB::EnsureRuntime()) Fail("DoDB did not start");
    Table("Bodies", "entity_id UINT64, pos VEC2, vel VEC2, rot UINT16, col_type UINT8, col_dim VEC2, inv_mass FLOAT32",
          kAwake);
    float* m = Col<float>("Bodies", "inv_mass");
    for (uint32_t r = 0; r < kAwake; ++r) m[r] = 1.0f;
    Table("Walls", "entity_id UINT64, pos VEC2, col_type UINT8, col_dim VEC2", kStatic);
}

PhysicsWorldCeilings2D Ceilings() {
    PhysicsWorldCeilings2D c;
    c.awakeBodies = kAwake;
    c.sleepingBodies = 16;
    c.staticBodies = kStatic;
    c.staticCells = 2048;
    return c;
}

// Compares with == and no tolerance, since reused and refilled lanes must hold the same values.
// Only the lanes named here are covered; a new lane has to be added to be checked.
bool SameLanes(const BodyScratch2D& a, const BodyScratch2D& b) {
    return a.posX == b.posX && a.posY == b.posY && a.aabbMinX == b.aabbMinX && a.aabbMaxY == b.aabbMaxY &&
           a.invMass == b.invMass && a.invInertia == b.invInertia && a.halfExtentX == b.halfExtentX &&
           a.entityId == b.entityId && a.sourceRow == b.sourceRow && a.friction == b.friction;
}

void BM_GatherBuild(benchmark::State& state) {
    World();
    const bool reused = state.range(0) != 0;
    const uint32_t workers = uint32_t(state.range(1));
    if (workers) JobScheduler::Init(workers);
    Physics2DConfiguration& config = Physics2DConfiguration::Storage();
    Gather2D full;
    // The reference is built with both kinds of reuse off, before the switches are set for the
    // gather under test.
    config.reuseGatherLayout = 0;
    config.reuseUnchangedRanges = 0;
    if (!full.Reserve(Ceilings())) Fail("reserve failed");
    full.BuildUntracked();
    Gather2D gather;
    if (!gather.Reserve(Ceilings())) Fail("reserve failed");
    config.reuseGatherLayout = reused;
    config.reuseUnchangedRanges = reused;
    // The first call lays everything out and the second, over unchanged tables, is the one that
    // can reuse it; the checks below look at the second.
    gather.BuildTracked(1);
    const GatherReport2D second = gather.BuildTracked(1);
    // A failed check does not return: a skipped state makes the timing loop run zero times, and
    // the shutdown and configuration reset at the end are still reached.
    if (second.statics != kStatic || second.awake != kAwake) state.SkipWithError("not every body gathered");
    if (!SameLanes(full.scratch, gather.scratch)) state.SkipWithError("the lanes differ from the full build's");
    // With reuse, only the 16,384 awake rows may be filled; a full build would also fill the 8,192
    // static ones.
    if (reused && gather.rowsFilled != kAwake) state.SkipWithError("static cells were refilled");
    for (auto _ : state) {
        const GatherReport2D r = reused ? gather.BuildTracked(1) : gather.BuildUntracked();
        benchmark::DoNotOptimize(r);
    }
    // The inverted rate gives time per body: an iteration of about 246 microseconds over 24,576
    // bodies shows as 10 ns.
    state.counters["per body"] =
        benchmark::Counter(double(kBodies), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (workers) JobScheduler::Shutdown();
    // Later runs share this storage and must not inherit the switches.
    config = Physics2DConfiguration{};
}
BENCHMARK(BM_GatherBuild)
    ->ArgNames({"reused", "workers"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 4})
    ->Args({1, 4})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
