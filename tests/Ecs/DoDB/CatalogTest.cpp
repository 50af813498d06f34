// Catalogue: slots, limits, names, kinds, composites, drop, dump, probe, counters, CPU flags.
#include <set>

#include "DoDbTestUtil.h"

namespace {

using namespace dodbtest;

class DoDbCatalog : public ::testing::Test {
protected:
    void SetUp() override { FreshStore(); }
};

TEST_F(DoDbCatalog, KindTable) {
    const uint32_t widths[18] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 0, 32, 16, 8, 64, 2, 0, 0};
    for (uint32_t k = 0; k < 18; ++k) EXPECT_EQ(dodb_kind_width(k), widths[k]) << k;
    struct Kw {
        const char* text;
        uint32_t kind;
    } kws[] = {{"INT8", 0},    {"tinyint", 0},   {"INT16", 1},     {"SmallInt", 1}, {"int", 2},
               {"INTEGER", 2}, {"INT32", 2},     {"BIGINT", 3},    {"INT64", 3},    {"UINT8", 4},
               {"UINT16", 5},  {"UINT32", 6},    {"UINT64", 7},    {"FLOAT", 8},    {"FLOAT32", 8},
               {"DOUBLE", 9},  {"FLOAT64", 9},   {"BOOL", 10},     {"BOOLEAN", 10}, {"VARCHAR", 11},
               {"BLOB", 12},   {"TIMESTAMP", 13}, {"MAT4", 14},    {"FLOAT16", 15}, {"ZEROSIZE", 17},
               {"TEXT", 0},    {"INT9", 0}};
    for (const auto& k : kws) EXPECT_EQ(dodb_kind_from_type_token(k.text, uint32_t(strlen(k.text))), k.kind) << k.text;
}

TEST_F(DoDbCatalog, KindForRange) {
    struct Case {
        int64_t mn, mx;
        uint32_t kind;
    } cases[] = {{0, 255, DODB_UINT8},          {0, 256, DODB_UINT16},       {0, 65535, DODB_UINT16},
                 {0, 70000, DODB_UINT32},       {0, 4294967295LL, DODB_UINT32}, {0, 5000000000LL, DODB_BIGINT},
                 {-1, 127, DODB_INT8},          {-128, 127, DODB_INT8},      {-129, 0, DODB_INT16},
                 {-1, 128, DODB_INT16},         {-32768, 32767, DODB_INT16}, {-32769, 0, DODB_INT},
                 {-2147483648LL, 2147483647LL, DODB_INT}, {-1, 2147483648LL, DODB_BIGINT}};
    for (const auto& c : cases) EXPECT_EQ(dodb_kind_for_range(c.mn, c.mx), c.kind) << c.mn << ".." << c.mx;
}

TEST_F(DoDbCatalog, NamesIgnoreAsciiCaseOnly) {
    dodb_table* t = MakeTable("abc", {{"Col", DODB_INT}});
    EXPECT_EQ(dodb_find_table("ABC", 3), t);
    EXPECT_EQ(dodb_find_table("Abc", 3), t);
    EXPECT_EQ(dodb_find_table("ab", 2), nullptr);
    EXPECT_EQ(dodb_find_table("abcd", 4), nullptr);
    EXPECT_EQ(dodb_find_table(nullptr, 3), nullptr);
    EXPECT_EQ(dodb_find_table("abc", 0), nullptr);
    std::string long64(64, 'a');
    EXPECT_EQ(dodb_find_table(long64.c_str(), 64), nullptr);
    EXPECT_EQ(dodb_find_column(t, "COL", 3), 0);
    EXPECT_EQ(dodb_find_column(t, "co", 2), -1);
    EXPECT_EQ(dodb_find_column(nullptr, "col", 3), -1);
    // bytes outside a-z are compared as they are
    dodb_table* u = MakeTable("caf\xC3\xA9", {{"x", DODB_INT}});
    EXPECT_EQ(dodb_find_table("CAF\xC3\xA9", 5), u);
    EXPECT_EQ(dodb_find_table("CAF\xC3\x89", 5), nullptr);
    // 63 characters is the longest name
    std::string n63(63, 'n');
    EXPECT_NE(MakeTable(n63, {{"x", DODB_INT}}), nullptr);
    EXPECT_NE(dodb_find_table(n63.c_str(), 63), nullptr);
    dodb_schema_column c{"x", 1, DODB_INT, 0, 0};
    EXPECT_EQ(dodb_create_table_expanded(long64.c_str(), 64, &c, 1, nullptr), DODB_E_INVALID);
    EXPECT_EQ(dodb_create_table_expanded("ABC", 3, &c, 1, nullptr), DODB_E_KIND);  // name taken
}

TEST_F(DoDbCatalog, SlotsLimitAndReuse) {
    dodb_schema_column c{"x", 1, DODB_INT, 0, 0};
    uint64_t v0 = dodb_catalog();
    std::vector<dodb_table*> tables;
    for (int i = 0; i < 1024; ++i) {
        std::string name = "t" + std::to_string(i);
        dodb_table* t = nullptr;
        ASSERT_EQ(dodb_create_table_expanded(name.c_str(), uint32_t(name.size()), &c, 1, &t), 0) << i;
        tables.push_back(t);
    }
    EXPECT_EQ(tables[0]->slot, 1u);       // slot 1 first
    EXPECT_EQ(tables[1022]->slot, 1023u);
    EXPECT_EQ(tables[1023]->slot, 0u);    // slot 0 last
    EXPECT_EQ(dodb_catalogue_get()->tableCount, 1024u);
    EXPECT_EQ(dodb_catalog(), v0 + 1024);
    EXPECT_EQ(dodb_free_table_slot(), 1024u);
    EXPECT_EQ(dodb_create_table_expanded("full", 4, &c, 1, nullptr), DODB_E_CATALOG_FULL);
    // drop: count falls, version and epoch rise, slot empties and is reused
    dodb_table* victim = tables[500];
    uint32_t slot = victim->slot;
    uint64_t v = dodb_catalog(), e = victim->layoutEpoch;
    dodb_drop_table_record(victim);
    EXPECT_EQ(dodb_catalogue_get()->tableCount, 1023u);
    EXPECT_EQ(dodb_catalog(), v + 1);
    EXPECT_EQ(victim->layoutEpoch, e + 1);
    EXPECT_EQ(dodb_catalogue_get()->slots[slot], nullptr);
    EXPECT_EQ(dodb_find_table("t500", 4), nullptr);
    dodb_table* again = nullptr;
    ASSERT_EQ(dodb_create_table_expanded("again", 5, &c, 1, &again), 0);
    EXPECT_EQ(again->slot, slot);
    EXPECT_NE(again, victim);  // records are not reused
    // dropping twice is harmless
    dodb_drop_table_record(victim);
    EXPECT_EQ(dodb_catalogue_get()->tableCount, 1024u);
}

TEST_F(DoDbCatalog, CompositeLanes) {
    dodb_table* t = MakeTable("body", {{"id", DODB_INT},
                                       {"pos", DODB_FLOAT, DODB_COL_DIRTY | (uint32_t(DODB_VEC3) << 16)},
                                       {"m", DODB_FLOAT, uint32_t(DODB_MAT3) << 16},
                                       {"v", DODB_FLOAT16, 0, 4},
                                       {"q", DODB_FLOAT, DODB_COL_AOS | (uint32_t(DODB_QUATERNION) << 16)}});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->columnCount, 1u + 3 + 9 + 4 + 1);
    const char* lanes[] = {"pos_0", "pos_1", "pos_2"};
    for (int i = 0; i < 3; ++i) {
        const dodb_column& c = t->columns[1 + i];
        EXPECT_STREQ(c.name, lanes[i]);
        EXPECT_EQ(c.group, 1u);
        EXPECT_EQ(c.lanes, 3u);
        EXPECT_EQ(c.kind, uint32_t(DODB_FLOAT));
        EXPECT_EQ((c.flags >> 16) & 0xFF, uint32_t(DODB_VEC3));
    }
    EXPECT_STREQ(t->columns[4].name, "m_0");
    EXPECT_STREQ(t->columns[12].name, "m_8");
    EXPECT_EQ(t->columns[12].group, 2u);
    EXPECT_EQ(t->columns[13].group, 3u);  // plain vector lanes: composite number 0
    EXPECT_EQ((t->columns[13].flags >> 16) & 0xFF, 0u);
    EXPECT_EQ(t->columns[13].width, 2u);
    const dodb_column& q = t->columns[17];
    EXPECT_STREQ(q.name, "q");
    EXPECT_EQ(q.width, 16u);
    EXPECT_EQ(q.group, 0u);
    // Described, the AOS column is a one-member group after the lane groups, with its
    // element kind and lane count; lane groups and plain columns read as stored.
    dodb_column_descriptor d[18] = {};
    ASSERT_EQ(dodb_table_describe("body", 4, d, 18), 18);
    const struct {
        size_t column;
        uint32_t kind, width, group, lanes;
    } described[] = {{0, DODB_INT, 4, 0, 0},      {1, DODB_FLOAT, 4, 1, 3},   {12, DODB_FLOAT, 4, 2, 9},
                     {13, DODB_FLOAT16, 2, 3, 4}, {17, DODB_FLOAT, 16, 4, 4}};
    for (const auto& e : described) {
        EXPECT_EQ(d[e.column].kind, e.kind) << e.column;
        EXPECT_EQ(d[e.column].width, e.width) << e.column;
        EXPECT_EQ(d[e.column].group, e.group) << e.column;
        EXPECT_EQ(d[e.column].lanes, e.lanes) << e.column;
    }
    // DIRTY: only pos_0 owns the bitmaps, the others share them
    EXPECT_EQ(dodb_column_dirty_mode(t, 1), 1);
    EXPECT_EQ(dodb_column_dirty_mode(t, 2), 2);
    EXPECT_EQ(dodb_column_dirty_mode(t, 3), 2);
    EXPECT_EQ(dodb_column_dirty_mode(t, 0), 0);
    EXPECT_NE(t->columns[1].dirtyPending, nullptr);
    EXPECT_EQ(t->columns[2].dirtyPending, t->columns[1].dirtyPending);
    EXPECT_EQ(t->columns[3].dirtyScanned, t->columns[1].dirtyScanned);
    // too many lanes or a stem without room for the suffix is refused
    std::string stem(62, 's');
    dodb_schema_column longStem{stem.c_str(), 62, DODB_FLOAT, uint32_t(DODB_VEC2) << 16, 0};
    EXPECT_EQ(dodb_create_table_expanded("ls", 2, &longStem, 1, nullptr), DODB_E_INVALID);
    dodb_schema_column big{"b", 1, DODB_FLOAT, 0, 65};
    EXPECT_EQ(dodb_create_table_expanded("big", 3, &big, 1, nullptr), DODB_E_INVALID);
    dodb_schema_column none{"n", 1, DODB_KIND_NONE, 0, 0};
    EXPECT_EQ(dodb_create_table_expanded("kn", 2, &none, 1, nullptr), DODB_E_INVALID);
}

TEST_F(DoDbCatalog, DirtyBitmapsGrowKeepingBits) {
    dodb_table* t = MakeTable("d", {{"p", DODB_FLOAT, DODB_COL_DIRTY, 2}});
    dodb_bit_set(t->columns[0].dirtyPending, 1000);
    ASSERT_EQ(dodb_dirty_bitmaps_grow(t, 1024, 100000), 0);
    EXPECT_TRUE(dodb_bit_get(t->columns[0].dirtyPending, 1000));
    EXPECT_FALSE(dodb_bit_get(t->columns[0].dirtyPending, 99999));
    EXPECT_EQ(t->columns[1].dirtyPending, t->columns[0].dirtyPending);
    EXPECT_EQ(dodb_dirty_bitmaps_grow(nullptr, 1, 2), -1);
}

TEST_F(DoDbCatalog, DumpIsByteExact) {
    dodb_table* t = MakeTable("abc", {{"id", DODB_INT}, {"name", DODB_VARCHAR}});
    t->rows = 2;
    MakeTable("zz", {{"flag", DODB_BOOL}});
    const uint8_t want[] = {2, 0,                                                  // table count
                            3, 'a', 'b', 'c', 2, 0, 0, 0, 2, 0,                    // abc, 2 rows, 2 columns
                            2, 2, 'i', 'd', 11, 4, 'n', 'a', 'm', 'e',             // INT id, VARCHAR name
                            2, 'z', 'z', 0, 0, 0, 0, 1, 0, 10, 4, 'f', 'l', 'a', 'g'};
    Guarded g(sizeof(want));
    EXPECT_EQ(dodb_catalog_dump(g.data(), sizeof(want)), sizeof(want));
    EXPECT_EQ(std::memcmp(g.data(), want, sizeof(want)), 0);
    EXPECT_TRUE(g.intact());
    // every capacity below the full size: never past the capacity, truncation detectable
    for (size_t cap = 0; cap < sizeof(want); ++cap) {
        Guarded h(cap);
        uint64_t n = dodb_catalog_dump(h.data(), cap);
        ASSERT_TRUE(h.intact()) << cap;
        ASSERT_LE(n, cap);
        if (cap < 2) {
            ASSERT_EQ(n, 0u);
            continue;
        }
        ASSERT_GE(n, 2u);
        ASSERT_EQ(std::memcmp(h.data() + 2, want + 2, n - 2), 0) << cap;
        uint16_t count;
        std::memcpy(&count, h.data(), 2);
        ASSERT_GE(count, 1u);
        ASSERT_LE(count, 2u);
    }
    Guarded two(2);
    EXPECT_EQ(dodb_catalog_dump(two.data(), 2), 2u);
    EXPECT_EQ(two.data()[0], 1);  // the table at which the dump stopped is counted
    EXPECT_EQ(dodb_catalog_dump(nullptr, 100), 0u);
}

TEST_F(DoDbCatalog, Probe) {
    Guarded g(25);
    EXPECT_EQ(dodb_catalog_probe(g.data()), 9);
    const uint8_t empty[9] = {0xDD, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(g.data(), empty, 9), 0);
    EXPECT_EQ(g.data()[9], 0xA5);
    MakeTable("a_rather_long_table_name", {{"x", DODB_INT}});
    EXPECT_EQ(dodb_catalog_probe(g.data()), 25);
    EXPECT_EQ(g.data()[1], 1);
    EXPECT_EQ(g.data()[5], 1);  // slot 1
    EXPECT_EQ(std::memcmp(g.data() + 9, "a_rather_long_ta", 16), 0);
    EXPECT_TRUE(g.intact());
    EXPECT_EQ(dodb_catalog_probe(nullptr), DODB_E_INVALID);
}

TEST_F(DoDbCatalog, CountersStatsNoops) {
    uint64_t a = dodb_next_transaction_id(), b = dodb_next_transaction_id();
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(dodb_next_sequence_value(), 1u);
    uint64_t bytes = 0, chunks = 0;
    EXPECT_EQ(dodb_arena_stats(&bytes, &chunks), 0);
    EXPECT_GT(bytes, 0u);
    EXPECT_GE(chunks, 1u);
    EXPECT_EQ(dodb_arena_stats(nullptr, nullptr), 0);
    EXPECT_EQ(dodb_cell_arena_stats(&bytes, nullptr), 0);
    EXPECT_EQ(dodb_noop_a() | dodb_noop_b() | dodb_noop_c(), 0);
}

TEST_F(DoDbCatalog, CpuFlagsAndForcing) {
    dodb_detect_cpu_features();
    int native = dodb_cpu_force_level(-1);
    EXPECT_EQ(dodb_cpu_force_level(0), 0);
    EXPECT_EQ(g_dodb_cpu.avx2, 0);
    EXPECT_EQ(g_dodb_cpu.avx512, 0);
    EXPECT_LE(dodb_cpu_force_level(2), native);  // never above what the machine has
    EXPECT_EQ(dodb_cpu_force_level(-1), native);
    if (g_dodb_cpu.avx512) {
        EXPECT_TRUE(g_dodb_cpu.avx2);
    }
}

TEST(DoDbStatusTable, ExactlyTheListedCodes) {
    const int32_t want[] = {0,   -1,  -2,  -3,  -4,  -5,  -7,  -8,  -9,  -10, -11, -12, -13, -19, -20,
                            -21, -22, -23, -24, -25, -26, -27, -28, -32, -33, -34, -35, -36, -37, -38,
                            -39, -40, -41, -42, -43, -44, -45, -46, -47, -48, -49, -50, -51, -52, -53,
                            -54, -55, -56, -58, -59, -60, -61, -62, -63, -64, -65};
    ASSERT_EQ(dodb_status_count(), sizeof(want) / sizeof(want[0]));
    std::set<int32_t> seen;
    for (uint32_t i = 0; i < dodb_status_count(); ++i) {
        EXPECT_EQ(dodb_status_at(i), want[i]);
        EXPECT_TRUE(seen.insert(dodb_status_at(i)).second);
        EXPECT_NE(dodb_status_text(dodb_status_at(i)), nullptr);
    }
    for (int32_t c : {-6, -14, -18, -29, -31, -57, -66, 1}) EXPECT_EQ(dodb_status_text(c), nullptr) << c;
}

}  // namespace
