// Component attach and detach: rows moved between tables with cells carried over, the
// generation rule, policy refusals, the probe, the transition cache (hits, reset on a
// schema change, colliding name hashes) and a removal that fails after the append.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <algorithm>
#include <random>

#include "QueryTestUtil.h"

using namespace querytest;
using dodbtest::Col;

namespace {

// Moves entities between tables by attaching and detaching components, then checks both ends: row
// counts, ids and cells. A test declares the source table and the tables it may lead to, fills the
// source, makes the call and reads cells back by column name through Lane and U64. A successful
// move appends to the target and removes from the source, so a row number holds until the next
// move. The policy, the transition cache and the forced-removal count are library state that the
// tests share.
class Composition : public ::testing::Test {
protected:
    void SetUp() override {
        Fresh();
        Table("first_slot_filler", {{"x", DODB_INT}});  // slot 0 is never cached
    }
    // Runs after a failed ASSERT too, so a test that switched the policy or left a forced failure
    // pending cannot change the next one.
    void TearDown() override {
        dodb_set_composition_policy(DODB_POLICY_STRICT);
        dodb_composition_fail_removals(0);
    }
};

// Reads one float by copying bytes from row * 4, for columns that are a plain 4-byte lane. A
// missing column gives -1, a value no test here expects, so a wrong table shows up as a failed
// compare. The row is not checked against t->rows.
float Lane(const dodb_table* t, const char* col, uint64_t row) {
    int64_t c = dodb_table_find_column_exact(t, col);
    float v = -1;
    if (c >= 0) std::memcpy(&v, t->columns[c].data + row * 4, 4);
    return v;
}
uint64_t U64(const dodb_table* t, const char* col, uint64_t row) {
    int64_t c = dodb_table_find_column_exact(t, col);
    uint64_t v = 0;
    if (c >= 0) std::memcpy(&v, t->columns[c].data + row * 8, 8);
    return v;
}

// Appends entity e with pos = (e, e + 1, e + 2) to a table whose columns 1..3 are pos.
void PushPos(dodb_table* t, uint64_t e) {
    // One pointer per column, all aimed at zeros first, so columns behind pos, such as a
    // generation or fov, have a valid source as well.
    std::vector<const void*> cells(t->columnCount, nullptr);
    static const uint8_t zeros[64] = {};
    for (auto& c : cells) c = zeros;
    float pos[3] = {float(e), float(e + 1), float(e + 2)};
    cells[0] = &e;
    for (int k = 0; k < 3; ++k) cells[1 + k] = &pos[k];
    // Being in a helper, this ASSERT leaves PushPos and not the test that called it.
    ASSERT_GE(dodb_insert_row(t->name, strnlen(t->name, 64), cells.data()), 0);
}

// A bare name counts as lane 0, the same as _0. A suffix has to be a number from 0 to 63 without a
// leading zero, and case matters.
TEST(ComponentLanes, MembershipOfNames) {
    struct Case {
        const char* column;
        const char* component;
        int64_t lane;
    } cases[] = {{"pos", "pos", 0},     {"pos_0", "pos", 0},  {"pos_2", "pos", 2},   {"pos_63", "pos", 63},
                 {"pos_64", "pos", -1}, {"pos_", "pos", -1},  {"pos_01", "pos", -1}, {"posx", "pos", -1},
                 {"Pos_1", "pos", -1},  {"po", "pos", -1},    {"pos_1a", "pos", -1}, {"pos", "", -1}};
    for (const Case& c : cases) EXPECT_EQ(dodb_column_lane_of(c.column, c.component), c.lane) << c.column;
}

TEST_F(Composition, AttachMovesTheRowAndCopiesCells) {
    dodb_table* a = Table("A", {Id(), Vec("pos", 3)});
    dodb_table* b = Table("B", {Id(), Vec("pos", 3), {"fov", DODB_FLOAT}});
    PushPos(a, 40);
    PushPos(a, 41);
    const float fov = 70.0f;
    ASSERT_EQ(dodb_entity_attach(40, "fov", &fov), 0);
    ASSERT_EQ(a->rows, 1u);
    EXPECT_EQ(IdAt(a, 0), 41u);
    ASSERT_EQ(b->rows, 1u);
    EXPECT_EQ(IdAt(b, 0), 40u);
    EXPECT_EQ(Lane(b, "pos_0", 0), 40.0f);
    EXPECT_EQ(Lane(b, "pos_2", 0), 42.0f);
    EXPECT_EQ(Lane(b, "fov", 0), 70.0f);
    // These five refusals must leave the tables alone; a stray row from one of them would upset
    // the counts after the detach.
    EXPECT_EQ(dodb_entity_attach(40, "fov", &fov), DODB_E_INVALID) << "already present";
    EXPECT_EQ(dodb_entity_detach(41, "fov"), DODB_E_INVALID) << "absent";
    EXPECT_EQ(dodb_entity_attach(999, "fov", &fov), DODB_E_NO_ENTITY);
    EXPECT_EQ(dodb_entity_attach(41, "", &fov), DODB_E_INVALID);
    EXPECT_EQ(dodb_entity_attach(41, "fov", nullptr), DODB_E_INVALID);
    // and back
    ASSERT_EQ(dodb_entity_detach(40, "fov"), 0);
    EXPECT_EQ(b->rows, 0u);
    ASSERT_EQ(a->rows, 2u);
    // The return is an append, so 40 now sits behind 41, in row 1, where pos_1 is 40 + 1.
    EXPECT_EQ(IdAt(a, 1), 40u);
    EXPECT_EQ(Lane(a, "pos_1", 1), 41.0f);
}

TEST_F(Composition, GenerationRule) {
    dodb_table* plain = Table("P", {Id(), Vec("pos", 3)});
    dodb_table* g1 = Table("G1", {Id(), Vec("pos", 3), {"entity_generation", DODB_UINT64}});
    dodb_table* g2 = Table("G2", {Id(), Vec("pos", 3), {"entity_generation", DODB_UINT64}, {"fov", DODB_FLOAT}});
    // fov and entity_generation stand in the other order than in G2, so a move that matched cells
    // by position would mix them up.
    dodb_table* g3 = Table("G3", {Id(), Vec("pos", 3), {"fov", DODB_FLOAT}, {"entity_generation", DODB_UINT64},
                                  {"hp", DODB_INT}});
    PushPos(plain, 5);
    PushPos(g1, 6);
    const float fov = 1;
    const int32_t hp = 3;
    // from a table without the column: 1
    ASSERT_EQ(dodb_entity_attach(5, "entity_generation", &fov), 0) << "a generation-only component";
    ASSERT_EQ(g1->rows, 2u);
    EXPECT_EQ(U64(g1, "entity_generation", 1), 1u);
    // two migrations: +2
    const uint64_t before = U64(g1, "entity_generation", 0);
    // Entity 6 goes from G1 to G2 and on to G3, gaining one each time. Its start value is read
    // beforehand because the row leaves G1 with the first move; G2 must end up empty.
    ASSERT_EQ(dodb_entity_attach(6, "fov", &fov), 0);
    ASSERT_EQ(dodb_entity_attach(6, "hp", &hp), 0);
    ASSERT_EQ(g3->rows, 1u);
    EXPECT_EQ(U64(g3, "entity_generation", 0), before + 2);
    EXPECT_EQ(g2->rows, 0u);
}

TEST_F(Composition, BoolBitsStayWithTheirEntity) {
    dodb_table* a = Table("A", {Id(), {"flag", DODB_BOOL}, {"w", DODB_INT}});
    dodb_table* b = Table("B", {Id(), {"flag", DODB_BOOL}, {"w", DODB_INT}, {"fov", DODB_FLOAT}});
    // Twelve rows need more than one byte of packed bits, so the copies cross a byte boundary.
    for (uint64_t e = 1; e <= 12; ++e) {
        uint8_t flag = (e % 3) == 0;
        int32_t w = int32_t(e * 10);
        const void* cells[3] = {&e, &flag, &w};
        ASSERT_GE(dodb_insert_row("A", 1, cells), 0);
    }
    const float fov = 2;
    // Going from the last row down means no removal has to fill a gap. B receives the rows in
    // reverse, 12 first, which is why the check reads the id per row and derives the flag from it.
    for (uint64_t e = 12; e >= 1; --e) ASSERT_EQ(dodb_entity_attach(e, "fov", &fov), 0);
    ASSERT_EQ(b->rows, 12u);
    EXPECT_EQ(a->rows, 0u);
    for (uint64_t r = 0; r < 12; ++r) {
        uint64_t e = IdAt(b, r);
        EXPECT_EQ(dodb_bit_get(b->columns[1].data, r), (e % 3) == 0) << e;
    }
}

TEST_F(Composition, PolicyProbeAndArguments) {
    dodb_table* a = Table("A", {Id(), Vec("pos", 3)});
    Table("B", {Id(), Vec("pos", 3), Vec("vel", 2)});
    PushPos(a, 9);
    const float v = 1;
    // At this point no table holds pos together with fov, and the strict policy does not make one.
    EXPECT_EQ(dodb_entity_attach(9, "fov", &v), DODB_E_POLICY);
    EXPECT_EQ(a->rows, 1u) << "the entity stays";
    const float vel[2] = {1, 2};
    // vel_0 is a lane of vel, so the two names overlap. Entity 12345 does not exist either;
    // getting DODB_E_INVALID instead of DODB_E_NO_ENTITY proves which check comes first.
    const char* names[] = {"vel", "vel_0"};
    const void* values[] = {vel, vel};
    EXPECT_EQ(dodb_entity_attach_many(12345, names, values, 2), DODB_E_INVALID) << "checked before the lookup";
    // The probe answers 2 for a component the table already has, 1 where another table fits the
    // result (A plus vel is B) and 0 where none does.
    EXPECT_EQ(dodb_composition_probe("A", 1, "pos", 3), 2);
    EXPECT_EQ(dodb_composition_probe("A", 1, "vel", 3), 1);
    EXPECT_EQ(dodb_composition_probe("A", 1, "fov", 3), 0);
    EXPECT_EQ(dodb_composition_probe("Nope", 4, "fov", 3), DODB_E_NO_TABLE);
    EXPECT_EQ(dodb_composition_probe("A", 1, "fov", 0), DODB_E_INVALID);
    EXPECT_EQ(dodb_composition_probe(nullptr, 1, "fov", 3), DODB_E_INVALID);
    // attach many: both components at once
    Table("C", {Id(), Vec("pos", 3), Vec("vel", 2), {"fov", DODB_FLOAT}});
    const float fov = 33;
    const char* two[] = {"vel", "fov"};
    const void* twoValues[] = {vel, &fov};
    // Both are added in one move: B lacks fov, so the row must go straight to C, with pos_2 = 9 +
    // 2 = 11 carried along.
    ASSERT_EQ(dodb_entity_attach_many(9, two, twoValues, 2), 0);
    const dodb_table* c = dodb_find_table("C", 1);
    ASSERT_EQ(c->rows, 1u);
    EXPECT_EQ(Lane(c, "vel_1", 0), 2.0f);
    EXPECT_EQ(Lane(c, "fov", 0), 33.0f);
    EXPECT_EQ(Lane(c, "pos_2", 0), 11.0f);
}

TEST_F(Composition, AosCellIsNeverCutToALaneOfItsKind) {
    dodb_table* a = Table("A", {Id(), {"bounds", DODB_FLOAT, DODB_COL_AOS, 6}});
    dodb_table* b = Table("B", {Id(), {"bounds", DODB_FLOAT}, {"fov", DODB_FLOAT}});
    const uint64_t e = 8;
    const float bounds[6] = {1, 2, 3, 4, 5, 6}, fov = 3;
    const void* cells[] = {&e, bounds};
    ASSERT_GE(dodb_insert_row("A", 1, cells), 0);
    // B has a namesake for every column of A, but its one-float cell would drop five lanes
    EXPECT_EQ(dodb_entity_attach(8, "fov", &fov), DODB_E_INVALID);
    EXPECT_EQ(b->rows, 0u);
    ASSERT_EQ(a->rows, 1u);
    EXPECT_EQ(std::memcmp(a->columns[1].data, bounds, sizeof(bounds)), 0);
}

TEST_F(Composition, DiscoverMintsTheTarget) {
    dodb_set_composition_policy(DODB_POLICY_DISCOVER);
    dodb_table* a = Table("A", {Id(), Vec("pos", 3)});
    // Donor supplies the type of fov; it is no target itself, having no pos.
    Table("Donor", {Id(), {"fov", DODB_FLOAT}});
    PushPos(a, 3);
    const float fov = 5;
    ASSERT_EQ(dodb_entity_attach(3, "fov", &fov), 0);
    dodb_entity_location loc{};
    ASSERT_EQ(dodb_locate_entity(3, &loc), 0);
    const dodb_table* t = dodb_catalogue_get()->slots[loc.table];
    EXPECT_TRUE(dodb_table_is_minted(t->name));
    EXPECT_EQ(Lane(t, "fov", loc.row), 5.0f);
}

TEST_F(Composition, TransitionCacheHitsAndResets) {
    dodb_table* a = Table("A", {Id(), Vec("pos", 3)});
    Table("B", {Id(), Vec("pos", 3), {"fov", DODB_FLOAT}});
    for (uint64_t e = 1; e <= 3; ++e) PushPos(a, e);
    const float fov = 1;
    // The counter may already be above zero, so differences are compared. The first attach misses
    // and fills the cache, the second hits.
    const uint64_t hits = dodb_transition_hits();
    ASSERT_EQ(dodb_entity_attach(1, "fov", &fov), 0);
    EXPECT_EQ(dodb_transition_hits(), hits);
    ASSERT_EQ(dodb_entity_attach(2, "fov", &fov), 0);
    EXPECT_EQ(dodb_transition_hits(), hits + 1) << "the second attach between the same tables";
    Table("Unrelated", {{"q", DODB_INT}});
    ASSERT_EQ(dodb_entity_attach(3, "fov", &fov), 0);
    EXPECT_EQ(dodb_transition_hits(), hits + 1) << "a new table emptied the cache";
}

// Two component names with one FNV-1a hash share a cache key; the hit is checked, so each
// still finds its own table and no component's data is lost.
TEST_F(Composition, CollidingNameHashesNeverShareATransition) {
    auto fnv = [](const std::string& s) {
        uint32_t h = 0x811C9DC5u;
        for (unsigned char c : s) h = (h ^ c) * 0x01000193u;
        return h;
    };
    // random eight-letter names: about 18 colliding pairs are expected among 400,000
    std::mt19937 rng(9);
    // 400,000 names make about 80 billion pairs; over 2^32 hash values that is 18.6 expected
    // collisions. The fixed seed, used without a distribution, gives the same names with any
    // standard library.
    std::vector<std::string> names(400000);
    std::vector<std::pair<uint32_t, uint32_t>> hashes;
    for (uint32_t i = 0; i < names.size(); ++i) {
        for (int k = 0; k < 8; ++k) names[i] += char('a' + rng() % 26);
        hashes.push_back({fnv(names[i]), i});
    }
    // Sorting puts equal hashes next to each other, so one pass over neighbours finds a pair. The
    // names are compared too, since a name drawn twice would also share its hash.
    std::sort(hashes.begin(), hashes.end());
    std::string x, y;
    for (size_t i = 1; i < hashes.size() && x.empty(); ++i)
        if (hashes[i].first == hashes[i - 1].first && names[hashes[i].second] != names[hashes[i - 1].second]) {
            x = names[hashes[i - 1].second];
            y = names[hashes[i].second];
        }
    ASSERT_FALSE(x.empty());
    ASSERT_EQ(fnv(x), fnv(y));
    dodb_table* s = Table("S", {Id(), {"a", DODB_INT}});
    dodb_table* tx = Table("TX", {Id(), {"a", DODB_INT}, {x, DODB_FLOAT}});
    dodb_table* ty = Table("TY", {Id(), {"a", DODB_INT}, {y, DODB_FLOAT}});
    dodb_table* both = Table("XY", {Id(), {"a", DODB_INT}, {x, DODB_FLOAT}, {y, DODB_FLOAT}});
    for (uint64_t e = 1; e <= 2; ++e) PushEntity(s, e);
    const float v = 8;
    // Attaching x caches a step from S under a hash that y shares; entity 2 would land in TX if
    // the hit were taken on the hash alone.
    ASSERT_EQ(dodb_entity_attach(1, x.c_str(), &v), 0);
    ASSERT_EQ(dodb_entity_attach(2, y.c_str(), &v), 0);
    EXPECT_EQ(tx->rows, 1u);
    EXPECT_EQ(ty->rows, 1u);
    EXPECT_EQ(IdAt(ty, 0), 2u);
    // detach: entity 3 loses x (to TY), entity 4 loses y and must land in TX
    for (uint64_t e = 3; e <= 4; ++e) PushEntity(both, e);
    ASSERT_EQ(dodb_entity_detach(3, x.c_str()), 0);
    ASSERT_EQ(dodb_entity_detach(4, y.c_str()), 0);
    ASSERT_EQ(tx->rows, 2u);
    EXPECT_EQ(IdAt(tx, 1), 4u);
    EXPECT_EQ(ty->rows, 2u);
    EXPECT_EQ(IdAt(ty, 1), 3u);
}

TEST_F(Composition, FailedRemovalLeavesTheEntityInItsTable) {
    dodb_table* a = Table("A", {Id(), Vec("pos", 3)});
    dodb_table* b = Table("B", {Id(), Vec("pos", 3), {"fov", DODB_FLOAT}});
    // Entity 70 occupies row 0 of B, so taking back the append must hit row 1 and nothing else.
    PushPos(b, 70);
    PushPos(a, 8);
    PushPos(a, 9);
    const float fov = 4;
    // Covers one removal: the source row stays, and the retry further down succeeds without a
    // reset.
    dodb_composition_fail_removals(1);
    EXPECT_EQ(dodb_entity_attach(8, "fov", &fov), DODB_E_INTERNAL);
    EXPECT_EQ(b->rows, 1u) << "the appended row was taken back";
    EXPECT_EQ(IdAt(b, 0), 70u);
    ASSERT_EQ(a->rows, 2u);
    dodb_entity_location loc{};
    ASSERT_EQ(dodb_locate_entity_rows(8, &loc, 1), 1);
    EXPECT_EQ(loc.table, a->slot);
    EXPECT_EQ(Lane(a, "pos_0", loc.row), 8.0f);
    ASSERT_EQ(dodb_entity_attach(8, "fov", &fov), 0) << "and the next try goes through";
    EXPECT_EQ(b->rows, 2u);
}

// Each thread migrates its own entities between its own tables, right after a schema
// change: both see the new catalogue version and reset the shared cache.
TEST_F(Composition, TwoThreadsThroughASchemaChange) {
    const char* src[2] = {"L0", "R0"};
    const char* dst[2] = {"L1", "R1"};
    const char* comp[2] = {"fovl", "fovr"};
    // Side s owns its two tables, its component and the ids from s * 1000, so the threads share
    // library state but no row.
    for (int s = 0; s < 2; ++s) {
        dodb_table* t = Table(src[s], {Id(), Vec("pos", 3)});
        Table(dst[s], {Id(), Vec("pos", 3), {comp[s], DODB_FLOAT}});
        for (uint64_t e = 0; e < 200; ++e) PushPos(t, uint64_t(s) * 1000 + e);
    }
    dodb_entity_location loc{};
    for (int s = 0; s < 2; ++s)
        for (uint64_t e = 0; e < 200; ++e) ASSERT_EQ(dodb_locate_entity(uint64_t(s) * 1000 + e, &loc), 0);
    const float fov = 1;
    // Fills the cache with the L0 to L1 step, which the new table then makes stale before the
    // threads start. Entity 199 is already moved, so both loops start at 198: L1 ends with 200
    // rows, and R1 with 199 because 1199 stays in R0.
    ASSERT_EQ(dodb_entity_attach(199, "fovl", &fov), 0);
    Table("Change", {{"z", DODB_INT}});
    // One counter per thread, read after both joins, so no lock is needed.
    int64_t failures[2] = {};
    auto run = [&](int s) {
        // from the last row down, so no removal moves another entity's row
        for (uint64_t e = 199; e-- > 0;)
            if (dodb_entity_attach(uint64_t(s) * 1000 + e, comp[s], &fov) != 0) ++failures[s];
    };
    std::thread left(run, 0), right(run, 1);
    left.join();
    right.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    EXPECT_EQ(dodb_find_table("L1", 2)->rows, 200u);
    EXPECT_EQ(dodb_find_table("R1", 2)->rows, 199u);
}

}  // namespace
