// Entity rows: locate with the hint cache, listing, deletion order and spawn by shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include "Ecs/DoDB/DoDbEntityIndex.h"
#include "QueryTestUtil.h"

using namespace querytest;
using dodbtest::Col;

namespace {

class EntityRows : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    void TearDown() override { dodb_set_composition_policy(DODB_POLICY_STRICT); }
};

float g_pos[3] = {1.5f, 2.5f, 3.5f};
float g_fov = 70.0f;

TEST_F(EntityRows, LocateScansOnceThenServesFromCacheAndFollowsMoves) {
    dodb_table* a = Table("A", {Id(), {"hp", DODB_INT}});
    dodb_table* b = Table("B", {Id(), {"entity_generation", DODB_UINT64}});
    for (uint64_t e = 100; e < 110; ++e) PushEntity(a, e);
    dodb_entity_location loc{};
    const uint64_t scans = dodb_location_cache_scans();
    ASSERT_EQ(dodb_locate_entity(105, &loc), 0);
    EXPECT_EQ(loc.table, a->slot);
    EXPECT_EQ(loc.row, 5u);
    EXPECT_EQ(loc.generation, a->layoutEpoch);  // no generation column
    ASSERT_EQ(dodb_locate_entity(105, &loc), 0);
    EXPECT_EQ(dodb_location_cache_scans(), scans + 1);

    // the row moves: removed from A, appended to B with generation 0
    ASSERT_EQ(dodb_delete_row("A", 1, 5), 0);
    PushEntity(b, 105);
    ASSERT_EQ(dodb_locate_entity(105, &loc), 0);
    EXPECT_EQ(loc.table, b->slot);
    EXPECT_EQ(loc.row, 0u);
    EXPECT_EQ(loc.generation, 0u);
    EXPECT_EQ(dodb_location_cache_scans(), scans + 2);
    EXPECT_EQ(dodb_locate_entity(999, &loc), DODB_E_NO_ENTITY);
    EXPECT_EQ(dodb_locate_entity(105, nullptr), DODB_E_INVALID);
}

TEST_F(EntityRows, IntEntityColumnComparesLow32Bits) {
    dodb_table* t = Table("Narrow", {Id(DODB_INT)});
    PushEntity(t, 5);
    dodb_entity_location loc{};
    EXPECT_EQ(dodb_locate_entity(0x100000005ull, &loc), 0);
    EXPECT_EQ(loc.table, t->slot);
    // a float or text entity_id column does not count
    dodb_table* f = Table("Floaty", {{"entity_id", DODB_FLOAT}});
    (void)f;
    EXPECT_EQ(dodb_locate_entity_rows(0x100000005ull, &loc, 4), 1);
}

TEST_F(EntityRows, ListingReportsTotalBeyondCapacityAndRefusesUnavailableFirst) {
    dodb_table* a = Table("A", {Id()});
    dodb_table* b = Table("B", {Id()});
    PushEntity(a, 7);
    PushEntity(b, 8);
    PushEntity(b, 7);
    dodb_entity_location locs[4] = {};
    EXPECT_EQ(dodb_locate_entity_rows(7, locs, 1), 2);
    EXPECT_EQ(locs[0].table, a->slot);
    EXPECT_EQ(locs[1].table, 0u);  // nothing past the capacity
    EXPECT_EQ(dodb_locate_entity_rows(7, locs, 4), 2);
    EXPECT_EQ(locs[1].table, b->slot);
    EXPECT_EQ(locs[1].row, 1u);
    EXPECT_EQ(dodb_locate_entity_rows(7, nullptr, 4), DODB_E_INVALID);
    EXPECT_EQ(dodb_locate_entity_rows(7, locs, 0), DODB_E_INVALID);

    b->columns[0].codec = 1;  // stored compressed: unavailable
    dodb_entity_location untouched[2] = {};
    EXPECT_EQ(dodb_locate_entity_rows(7, untouched, 2), DODB_E_COMPRESSED);
    EXPECT_EQ(untouched[0].table, 0u);
    EXPECT_EQ(dodb_delete_entity_rows(7), DODB_E_COMPRESSED);
    EXPECT_EQ(a->rows, 1u);
    b->columns[0].codec = 0;
}

TEST_F(EntityRows, DeletionRemovesHighestRowFirst) {
    dodb_table* t = Table("T", {Id(), {"tag", DODB_INT}});
    // rows 0..9 hold 10..19 except rows 3 and 7, which hold entity 1
    for (uint64_t r = 0; r < 10; ++r) PushEntity(t, r == 3 || r == 7 ? 1 : 10 + r);
    EXPECT_EQ(dodb_delete_entity_rows(1), 2);
    // removing 7 first moves 19 into 7, then removing 3 moves 18 into 3
    std::vector<uint64_t> ids;
    for (uint64_t r = 0; r < t->rows; ++r) ids.push_back(IdAt(t, r));
    EXPECT_EQ(ids, (std::vector<uint64_t>{10, 11, 12, 18, 14, 15, 16, 19}));
    EXPECT_EQ(dodb_delete_entity_rows(1), 0);
}

TEST_F(EntityRows, RandomTablesAgreeWithAMapModel) {
    std::mt19937_64 rng(1234);
    std::vector<dodb_table*> tables;
    for (int i = 0; i < 5; ++i) tables.push_back(Table("R" + std::to_string(i), {Id(), {"v", DODB_INT}}));
    std::map<uint64_t, std::vector<std::pair<uint32_t, uint64_t>>> model;  // entity -> {table, row}
    for (int i = 0; i < 3000; ++i) {
        dodb_table* t = tables[rng() % tables.size()];
        const uint64_t e = 1 + rng() % 200;
        model[e].push_back({t->slot, t->rows});
        PushEntity(t, e);
    }
    for (auto& [e, rows] : model) std::sort(rows.begin(), rows.end());
    std::vector<dodb_entity_location> out(64);
    for (uint64_t e = 1; e <= 201; ++e) {
        const int64_t n = dodb_locate_entity_rows(e, out.data(), out.size());
        const auto it = model.find(e);
        const size_t expected = it == model.end() ? 0 : it->second.size();
        ASSERT_EQ(n, int64_t(expected)) << e;
        for (size_t k = 0; k < std::min<size_t>(expected, out.size()); ++k) {
            EXPECT_EQ(out[k].table, it->second[k].first);
            EXPECT_EQ(out[k].row, it->second[k].second);
        }
        dodb_entity_location first{};
        if (expected) {
            ASSERT_EQ(dodb_locate_entity(e, &first), 0);
            EXPECT_EQ(first.table, it->second[0].first);
            EXPECT_EQ(first.row, it->second[0].second);
        }
    }
    // delete half the entities and compare the row totals
    uint64_t expectedRows = 3000;
    for (uint64_t e = 1; e <= 200; e += 2) {
        const size_t n = model.count(e) ? model[e].size() : 0;
        EXPECT_EQ(dodb_delete_entity_rows(e), int64_t(n));
        expectedRows -= n;
    }
    uint64_t rows = 0;
    for (dodb_table* t : tables) {
        rows += t->rows;
        for (uint64_t r = 0; r < t->rows; ++r) EXPECT_EQ(IdAt(t, r) % 2, 0u);
    }
    EXPECT_EQ(rows, expectedRows);
}

TEST_F(EntityRows, SpawnNeedsExactColumnSetAndPrefersDeclaredTables) {
    dodb_table* wider = Table("Wider", {Id(), Vec("pos", 3), {"fov", DODB_FLOAT}, {"extra", DODB_INT}});
    dodb_shape_column shape[] = {{"pos", DODB_FLOAT, 3, g_pos}, {"fov", DODB_FLOAT, 1, &g_fov}};
    uint32_t table = 0, candidates = 99;
    const uint32_t tablesBefore = dodb_catalogue_get()->tableCount;
    const uint64_t versionBefore = dodb_catalog();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(dodb_spawn_by_shape(1, shape, 2, &table, &candidates), DODB_E_POLICY);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no discovery record either
    EXPECT_EQ(candidates, 0u);
    EXPECT_EQ(dodb_catalogue_get()->tableCount, tablesBefore);  // Strict mints nothing
    EXPECT_EQ(dodb_catalog(), versionBefore);

    dodb_set_composition_policy(DODB_POLICY_DISCOVER);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(dodb_spawn_by_shape(1, shape, 2, &table, &candidates), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const dodb_table* minted = dodb_catalogue_get()->slots[table];
    ASSERT_NE(minted, nullptr);
    EXPECT_EQ(std::string(minted->name).rfind("_shape_5_", 0), 0u);
    EXPECT_NE(log.find(minted->name), std::string::npos);
    EXPECT_EQ(minted->rows, 1u);
    EXPECT_EQ(wider->rows, 0u);
    float cell;
    std::memcpy(&cell, minted->columns[2].data, 4);
    EXPECT_EQ(cell, 2.5f);

    // a declared table of the same shape created later wins
    dodb_table* declared = Table("Camera", {Id(), {"fov", DODB_FLOAT}, Vec("pos", 3)});
    ASSERT_EQ(dodb_spawn_by_shape(2, shape, 2, &table, &candidates), 0);
    EXPECT_EQ(table, declared->slot);
    EXPECT_EQ(candidates, 2u);
    EXPECT_EQ(dodb_shape_table_count(shape, 2), 2);
    std::memcpy(&cell, declared->columns[1].data, 4);
    EXPECT_EQ(cell, 70.0f);
    std::memcpy(&cell, declared->columns[4].data, 4);
    EXPECT_EQ(cell, 3.5f);
    // a kind mismatch is not a candidate
    dodb_shape_column doubleFov[] = {{"pos", DODB_FLOAT, 3, g_pos}, {"fov", DODB_DOUBLE, 1, &g_pos}};
    dodb_set_composition_policy(DODB_POLICY_STRICT);
    EXPECT_EQ(dodb_shape_table_count(doubleFov, 2), 0);
    // nor is an AOS column for one lane of its kind: the cell is six floats wide
    Table("Boxed", {Id(), {"bounds", DODB_FLOAT, DODB_COL_AOS, 6}});
    dodb_shape_column oneFloat[] = {{"bounds", DODB_FLOAT, 1, &g_fov}};
    EXPECT_EQ(dodb_shape_table_count(oneFloat, 1), 0);
    EXPECT_EQ(dodb_spawn_by_shape(3, oneFloat, 1, &table, &candidates), DODB_E_POLICY);
}

TEST_F(EntityRows, InvalidShapesAppendNothing) {
    dodb_table* t = Table("Any", {Id(), Vec("pos", 3)});
    const uint64_t one = 1, zero = 0;
    static float lanes64[64] = {};
    struct Case {
        const char* what;
        std::vector<dodb_shape_column> shape;
        uint64_t entity;
    };
    const std::vector<Case> cases = {
        {"entity 0", {{"pos", DODB_FLOAT, 3, g_pos}}, 0},
        {"generation holding 1", {{"pos", DODB_FLOAT, 3, g_pos}, {"entity_generation", DODB_UINT64, 1, &one}}, 5},
        {"generation of a wrong kind", {{"entity_generation", DODB_INT, 1, &zero}}, 5},
        {"two columns named pos", {{"pos", DODB_FLOAT, 3, g_pos}, {"pos", DODB_FLOAT, 1, g_pos}}, 5},
        {"lane name equal to an earlier column", {{"pos_1", DODB_FLOAT, 1, g_pos}, {"pos", DODB_FLOAT, 3, g_pos}}, 5},
        {"65 columns", {{"big", DODB_FLOAT, 64, lanes64}}, 5},
        {"a column named entity_id", {{"entity_id", DODB_UINT64, 1, &one}}, 5},
        {"BOOL with two lanes", {{"flags", DODB_BOOL, 2, &one}}, 5},
        {"text kind", {{"label", DODB_VARCHAR, 1, &one}}, 5},
        {"null values", {{"pos", DODB_FLOAT, 3, nullptr}}, 5},
        {"empty name", {{"", DODB_FLOAT, 1, g_pos}}, 5},
    };
    dodb_set_composition_policy(DODB_POLICY_DISCOVER);
    const uint32_t tables = dodb_catalogue_get()->tableCount;
    for (const Case& c : cases) {
        EXPECT_EQ(dodb_spawn_by_shape(c.entity, c.shape.data(), uint32_t(c.shape.size()), nullptr, nullptr),
                  DODB_E_INVALID)
            << c.what;
    }
    EXPECT_EQ(dodb_shape_table_count(nullptr, 1), DODB_E_INVALID);
    EXPECT_EQ(dodb_catalogue_get()->tableCount, tables);
    EXPECT_EQ(t->rows, 0u);
    // a generation column holding 0 is fine for a table that has one
    Table("Gen", {Id(), {"entity_generation", DODB_UINT64}});
    dodb_shape_column gen[] = {{"entity_generation", DODB_UINT64, 1, &zero}};
    EXPECT_EQ(dodb_spawn_by_shape(9, gen, 1, nullptr, nullptr), 0);
}

TEST_F(EntityRows, UnavailableColumnRefusesSpawnBeforeAnyChange) {
    dodb_table* t = Table("Movers", {Id(), Vec("pos", 3)});
    dodb_shape_column shape[] = {{"pos", DODB_FLOAT, 3, g_pos}};
    t->columns[2].codec = 1;
    EXPECT_EQ(dodb_spawn_by_shape(3, shape, 1, nullptr, nullptr), DODB_E_COMPRESSED);
    EXPECT_EQ(t->rows, 0u);
    t->columns[2].codec = 0;
    EXPECT_EQ(dodb_spawn_by_shape(3, shape, 1, nullptr, nullptr), 0);
    EXPECT_EQ(t->rows, 1u);
}

TEST_F(EntityRows, CachedLocateAllocatesNothing) {
    dodb_table* t = Table("Hot", {Id()});
    for (uint64_t e = 1; e <= 1000; ++e) PushEntity(t, e);
    dodb_entity_location loc{};
    for (uint64_t e = 1; e <= 1000; ++e) ASSERT_EQ(dodb_locate_entity(e, &loc), 0);
    const uint64_t scans = dodb_location_cache_scans();
    const uint64_t before = AllocationCount();
    for (int round = 0; round < 10; ++round)
        for (uint64_t e = 1; e <= 1000; ++e) ASSERT_EQ(dodb_locate_entity(e, &loc), 0);
    EXPECT_EQ(AllocationCount(), before);
    EXPECT_EQ(dodb_location_cache_scans(), scans);
    EXPECT_LE(dodb_location_cache_fill(), kDoDbLocationCacheLimit);
}

// Fills the hint cache to its limit; false (and what differed, on stderr) otherwise.
bool FillHintCacheAndStillFind() {
    dodb_table* t = Table("Many", {Id()});
    constexpr uint64_t kEntities = 16000;
    for (uint64_t e = 1; e <= kEntities; ++e) PushEntity(t, 1000000 + e);
    dodb_entity_location loc{};
    for (uint64_t e = 1; e <= kEntities; ++e) {
        if (dodb_locate_entity(1000000 + e, &loc) != 0 || loc.row != e - 1) {
            std::fprintf(stderr, "entity %llu: not found at row %llu\n", (unsigned long long)(1000000 + e),
                         (unsigned long long)(e - 1));
            return false;
        }
    }
    bool ok = true;
    if (dodb_location_cache_fill() != kDoDbLocationCacheLimit) {
        std::fprintf(stderr, "fill %u, want %u\n", dodb_location_cache_fill(), kDoDbLocationCacheLimit);
        ok = false;
    }
    // entities past the limit are still found, by scanning
    const uint64_t scans = dodb_location_cache_scans();
    if (dodb_locate_entity(1000000 + kEntities, &loc) != 0 || loc.row != kEntities - 1) {
        std::fprintf(stderr, "the last entity is not found at row %llu\n", (unsigned long long)(kEntities - 1));
        ok = false;
    }
    if (dodb_location_cache_scans() != scans + 1) {
        std::fprintf(stderr, "scans %llu, want %llu\n", (unsigned long long)dodb_location_cache_scans(),
                     (unsigned long long)(scans + 1));
        ok = false;
    }
    return ok;
}

// The hint cache lives for the process and is never emptied: a full one would leave later
// tests (and repeats) of this process nothing to cache in, so it is filled in a fresh child.
TEST_F(EntityRows, HintCacheStopsAtSevenEighthsAndStaysCorrect) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(FillHintCacheAndStillFind() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Every row of every table whose entity_id holds `e`, in catalogue and row order: the scan
// the entity index must answer like.
std::vector<std::pair<uint32_t, uint64_t>> ScanRows(const std::vector<dodb_table*>& tables, uint64_t e) {
    std::vector<std::pair<uint32_t, uint64_t>> out;
    std::vector<dodb_table*> bySlot = tables;
    std::sort(bySlot.begin(), bySlot.end(), [](auto* a, auto* b) { return a->slot < b->slot; });
    for (dodb_table* t : bySlot) {
        for (uint64_t r = 0; r < t->rows; ++r) {
            uint64_t v = 0;
            if (t->columns[0].kind == DODB_INT) {
                int32_t x;
                std::memcpy(&x, t->columns[0].data + r * 4, 4);
                if (x == int32_t(uint32_t(e))) out.push_back({t->slot, r});
                continue;
            }
            std::memcpy(&v, t->columns[0].data + r * 8, 8);
            if (v == e) out.push_back({t->slot, r});
        }
    }
    return out;
}

void ExpectIndexedRowsEqualScan(const std::vector<dodb_table*>& tables, uint64_t e) {
    std::vector<dodb_entity_location> out(128);
    const auto want = ScanRows(tables, e);
    const int64_t n = dodb_locate_entity_rows(e, out.data(), out.size());
    ASSERT_EQ(n, int64_t(want.size())) << "entity " << e;
    for (size_t k = 0; k < want.size() && k < out.size(); ++k) {
        EXPECT_EQ(out[k].table, want[k].first) << "entity " << e;
        EXPECT_EQ(out[k].row, want[k].second) << "entity " << e;
    }
}

TEST_F(EntityRows, TheEntityIndexAnswersAsTheScanThroughSpawnsMovesDeletesAndGrowth) {
    std::mt19937_64 rng(77);
    std::vector<dodb_table*> tables;
    for (int i = 0; i < 3; ++i) tables.push_back(Table("X" + std::to_string(i), {Id(), {"v", DODB_INT}}));
    tables.push_back(Table("Narrow32", {Id(DODB_INT), {"v", DODB_INT}}));
    const uint64_t kEntities = 900;  // a few rows an entity over the run
    for (int i = 0; i < 400; ++i) PushEntity(tables[rng() % tables.size()], 1 + rng() % kEntities);
    for (uint64_t e = 1; e <= 40; ++e) ExpectIndexedRowsEqualScan(tables, e);
    const uint64_t builds = dodb_entity_index_builds();

    // tracked changes only: appends (growing every table past 1,024 rows), deletes that
    // move the last row into the hole, moves between tables, whole-entity deletes
    for (int round = 0; round < 70; ++round) {
        for (int op = 0; op < 300; ++op) {
            dodb_table* t = tables[rng() % tables.size()];
            const uint32_t kind = rng() % 10;
            if (kind < 7 || t->rows == 0) {
                PushEntity(t, 1 + rng() % kEntities);
            } else if (kind < 8) {
                ASSERT_EQ(dodb_delete_row(t->name, strnlen(t->name, 64), rng() % t->rows), 0);
            } else if (kind < 9) {
                const uint64_t r = rng() % t->rows;
                const uint64_t e = t->columns[0].kind == DODB_INT ? uint32_t(IdAt(t, r)) : IdAt(t, r);
                ASSERT_EQ(dodb_delete_row(t->name, strnlen(t->name, 64), r), 0);
                PushEntity(tables[rng() % tables.size()], e);
            } else {
                ASSERT_GE(dodb_delete_entity_rows(1 + rng() % kEntities), 0);
            }
        }
        for (int q = 0; q < 30; ++q) ExpectIndexedRowsEqualScan(tables, 1 + rng() % (kEntities + 5));
    }
    for (dodb_table* t : tables) EXPECT_GT(t->rows, kDoDbInitialCapacity) << t->name;
    EXPECT_EQ(dodb_entity_index_builds(), builds) << "a tracked change made an index rebuild";

    // untracked changes: a truncate moves the layout epoch; the look-ups right after it
    // scan, and a run of them rebuilds the index once
    ASSERT_GE(dodb_table_truncate("X0", 2, 10), 0);
    for (uint64_t e = 1; e <= 30; ++e) ExpectIndexedRowsEqualScan(tables, e);
    EXPECT_EQ(dodb_entity_index_builds(), builds + 1);
    // untracked changes between single look-ups do not rebuild at every look-up
    for (int i = 0; i < 40; ++i) {
        ASSERT_GE(dodb_table_truncate("X0", 2, 10 - i / 8), 0);
        ExpectIndexedRowsEqualScan(tables, 1 + uint64_t(i));
    }
    EXPECT_LE(dodb_entity_index_builds(), builds + 1 + 40 / 8);

    // a raw write to an id cell: the listed row no longer holds the entity and is not listed
    dodb_table* x1 = tables[1];
    const uint64_t old = IdAt(x1, 3);
    const uint64_t fresh = kEntities + 1000;
    std::memcpy(x1->columns[0].data + 3 * 8, &fresh, 8);
    ExpectIndexedRowsEqualScan(tables, old);
    ExpectIndexedRowsEqualScan(tables, fresh);

    // a dropped table's slot taken by a new table: nothing of the old index answers
    dodb_table* x2 = tables[2];
    const uint64_t some = IdAt(x2, 0);
    ASSERT_EQ(dodb_table_drop("X2", 2), 0);
    tables.erase(tables.begin() + 2);
    tables.push_back(Table("X2", {Id(), {"v", DODB_INT}}));
    ExpectIndexedRowsEqualScan(tables, some);
    PushEntity(tables.back(), some);
    ExpectIndexedRowsEqualScan(tables, some);
    dodb_entity_location first{};
    ASSERT_EQ(dodb_locate_entity(some, &first), 0);
}

}  // namespace
