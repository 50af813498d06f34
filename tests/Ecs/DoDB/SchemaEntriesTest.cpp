// Schema entries without SQL: create and drop, rename tables and columns, add, drop and
// retype columns. Every refusal is checked to leave the table's bytes as they were.
#include "Ecs/DoDB/DoDbCompress.h"
#include "SchemaTestUtil.h"

using namespace schematest;

namespace {

// The tests here drive the schema calls directly and compare return codes, column records and cell
// values with what is expected. The refusal tests share one pattern: build a small table, keep its
// Image, make a call that must fail, then compare the Image again. Successful changes are followed
// through two counters: the catalogue version from dodb_catalog and the table's layoutEpoch, which
// moves only when existing columns are dropped or retyped. Helpers such as Create, T, Insert, Cell
// and ToSpec come from the shared test utilities. A loop that reuses a table name needs either a
// failed create or FreshStore beforehand.
class DoDbSchemaEntries : public Fixture {};

// Gives a name of exactly n characters. The tests use 64, a length that is refused for tables and
// columns, both when they are created or added and when they are renamed.
std::string Name(size_t n) {
    return std::string(n, 'n');
}

// One table, "taken", exists before the cases run, so a refused create has a neighbour whose bytes
// could be damaged and whose name can collide.
TEST_F(DoDbSchemaEntries, CreateRefusalsChangeNothing) {
    ASSERT_EQ(Create("taken", {{"a", DODB_INT}}), 0);
    std::vector<Spec> many;
    std::vector<std::string> names;
    // All the strings are built before their c_str pointers are taken in the next loop. Doing both
    // in one loop would leave dangling pointers, because push_back may reallocate the vector and
    // move short strings along with their characters.
    for (int i = 0; i < 65; ++i) names.push_back("c" + std::to_string(i));
    for (int i = 0; i < 65; ++i) many.push_back({names[i].c_str(), DODB_INT});
    // The code separates two sorts of refusal. DODB_E_INVALID covers malformed requests, such as
    // bad counts, names or kinds and a second IDENTITY column. DODB_E_KIND covers well-formed
    // requests that clash, such as a flag the kind cannot carry or a name already in use. Names
    // clash regardless of case, so "A" meets "a" and "TAKEN" meets "taken".
    struct Case {
        const char* what;
        std::string table;
        std::vector<Spec> specs;
        int64_t code;
    } cases[] = {
        {"65 specifications", "t", many, DODB_E_INVALID},
        {"name of 64 characters", Name(64), {{"a", DODB_INT}}, DODB_E_INVALID},
        {"empty table name", "", {{"a", DODB_INT}}, DODB_E_INVALID},
        {"no specifications", "t", {}, DODB_E_INVALID},
        {"UNIQUE BLOB", "t", {{"a", DODB_INT}, {"b", DODB_BLOB, DODB_COL_UNIQUE}}, DODB_E_KIND},
        {"IDENTITY FLOAT", "t", {{"a", DODB_FLOAT, DODB_COL_IDENTITY}}, DODB_E_KIND},
        {"IDENTITY with a range", "t", {{"a", DODB_INT, DODB_COL_IDENTITY, true, 0, 9}}, DODB_E_KIND},
        {"range on FLOAT", "t", {{"a", DODB_FLOAT, 0, true, 0, 9}}, DODB_E_KIND},
        {"kind 16", "t", {{"a", DODB_KIND_NONE}}, DODB_E_INVALID},
        {"kind 18", "t", {{"a", 18}}, DODB_E_INVALID},
        {"null column name", "t", {{nullptr, DODB_INT}}, DODB_E_INVALID},
        {"empty column name", "t", {{"", DODB_INT}}, DODB_E_INVALID},
        {"two columns of one name", "t", {{"a", DODB_INT}, {"A", DODB_BIGINT}}, DODB_E_KIND},
        {"two IDENTITY columns", "t", {{"a", DODB_INT, DODB_COL_IDENTITY}, {"b", DODB_BIGINT, DODB_COL_IDENTITY}},
         DODB_E_INVALID},
        {"name in use", "TAKEN", {{"a", DODB_INT}}, DODB_E_KIND},
    };
    for (const auto& c : cases) {
        // The snapshot and version are taken anew for each case, so a failure is reported against
        // the case that caused it and does not spill over into the ones after it.
        std::vector<uint8_t> before = Image(T("taken"));
        uint64_t version = dodb_catalog();
        EXPECT_EQ(Create(c.table, c.specs), c.code) << c.what;
        EXPECT_EQ(Image(T("taken")), before) << c.what;
        EXPECT_EQ(dodb_catalog(), version) << c.what;
        EXPECT_EQ(dodb_catalogue_get()->tableCount, 1u) << c.what;
    }
    // A count of one with a null specification pointer must be refused before the pointer is read.
    EXPECT_EQ(dodb_table_create("t", 1, nullptr, 1), DODB_E_INVALID);
}

// Covers what create derives by itself: the narrowest kind for a range, the flags it keeps, the
// hash index and the identity position.
TEST_F(DoDbSchemaEntries, CreateKeepsFlagsRangesAndUniqueIndexes) {
    // These bits describe state that the store itself maintains, or are not wanted from a caller.
    // They are passed in with UNIQUE to show that create filters them out and does not store them.
    const uint32_t noise = DODB_COL_AOS | DODB_COL_HAS_NULLS | DODB_COL_HAS_DEFAULT | DODB_COL_SORTED | 0x20000000u;
    uint64_t version = dodb_catalog();
    // A BIGINT with a range is stored in a narrower kind that holds it. 0 to 300 has no negatives
    // and exceeds 255, so it becomes UINT16 with two bytes per cell; -5 to 5 needs a sign and fits
    // INT8. The check limits themselves stay as given.
    ASSERT_EQ(Create("t", {{"r", DODB_BIGINT, 0, true, 0, 300},
                           {"s", DODB_BIGINT, 0, true, -5, 5},
                           {"u", DODB_VARCHAR, DODB_COL_UNIQUE | noise},
                           {"n", DODB_INT, DODB_COL_NOT_NULL | DODB_COL_IDENTITY}}),
              0);
    EXPECT_EQ(dodb_catalog(), version + 1);
    dodb_table* t = T("t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->capacity, 1024u);
    EXPECT_EQ(t->rows, 0u);
    const dodb_column& r = t->columns[0];
    EXPECT_EQ(r.kind, uint32_t(DODB_UINT16));
    EXPECT_EQ(r.width, 2u);
    EXPECT_EQ(r.hasCheck, 1);
    EXPECT_EQ(r.checkMin, 0);
    EXPECT_EQ(r.checkMax, 300);
    EXPECT_EQ(t->columns[1].kind, uint32_t(DODB_INT8));
    // The comparison is exact, so a leaked noise bit fails here. DODB_COL_CREATED is added on the
    // UNIQUE column, while the NOT NULL IDENTITY column below does not carry it.
    EXPECT_EQ(t->columns[2].flags, uint32_t(DODB_COL_UNIQUE | DODB_COL_CREATED));
    EXPECT_NE(t->columns[2].hashIndex, nullptr);
    EXPECT_EQ(t->columns[3].flags, uint32_t(DODB_COL_NOT_NULL | DODB_COL_IDENTITY));
    // identityColumn counts from one, so the column at index 3 gives 4, and zero is left to mean
    // that the table has no identity column.
    EXPECT_EQ(t->identityColumn, 4u);
}

TEST_F(DoDbSchemaEntries, CreateThatRunsOutOfMemoryLeavesNoTable) {
    // the last allocations are the UNIQUE columns' hash indexes
    bool sawFailure = false, sawSuccess = false;
    // The failure point moves one allocation further on each round until the create gets through,
    // which exercises the cleanup after each partial state. Both flags must end up true; otherwise
    // the loop either never hit a failure or hit its bound of 40 without succeeding.
    for (int64_t n = 0; n < 40 && !sawSuccess; ++n) {
        dodb_sys_fail_allocs_after(n);
        int64_t rc = Create("t", {{"a", DODB_INT, DODB_COL_UNIQUE}, {"b", DODB_BIGINT, DODB_COL_UNIQUE | DODB_COL_DIRTY}});
        // Failure injection is switched off straight after the call, so the checks and the next
        // round run with working allocations.
        dodb_sys_fail_allocs_after(-1);
        if (rc == 0) {
            sawSuccess = true;
            EXPECT_NE(T("t")->columns[1].hashIndex, nullptr);
        } else {
            sawFailure = true;
            EXPECT_EQ(rc, DODB_E_INTERNAL) << n;
            EXPECT_EQ(T("t"), nullptr) << n;
            // A half-built table must not stay in the catalogue. If it did, the next round would
            // be refused for a name in use and not for memory.
            EXPECT_EQ(dodb_catalogue_get()->tableCount, 0u) << n;
        }
    }
    EXPECT_TRUE(sawFailure);
    EXPECT_TRUE(sawSuccess);
}

// While a RESTRICT foreign key points at a parent, both drop calls refuse it. IF EXISTS forgives
// only a missing table. Dropping the child first removes the obstacle, so the order of the last
// two drops matters.
TEST_F(DoDbSchemaEntries, DropAndDropIfExists) {
    ASSERT_EQ(Create("p", {{"id", DODB_INT}}), 0);
    ASSERT_EQ(Create("c", {{"pid", DODB_INT}}), 0);
    ASSERT_EQ(dodb_fk_add(T("c"), 0, T("p")->name, 0, DODB_FK_RESTRICT), 0);
    EXPECT_EQ(dodb_table_drop("nope", 4), DODB_E_NO_TABLE);
    EXPECT_EQ(dodb_table_drop_if_exists("nope", 4), 0);
    EXPECT_EQ(dodb_table_drop("P", 1), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_table_drop_if_exists("p", 1), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_table_drop("c", 1), 0);
    EXPECT_EQ(dodb_table_drop("p", 1), 0);
    EXPECT_EQ(dodb_catalogue_get()->tableCount, 0u);
}

TEST_F(DoDbSchemaEntries, RenameTable) {
    ASSERT_EQ(Create("alpha", {{"a", DODB_INT}}), 0);
    ASSERT_EQ(Create("beta", {{"a", DODB_INT}}), 0);
    ASSERT_EQ(Create("kid", {{"pid", DODB_INT}}), 0);
    ASSERT_EQ(dodb_fk_add(T("kid"), 0, T("alpha")->name, 0, DODB_FK_RESTRICT), 0);
    // The pointer is kept across the renames, because a rename changes the name inside the same
    // table record and does not move the table.
    dodb_table* t = T("alpha");
    std::vector<uint8_t> before = Image(t);
    EXPECT_EQ(dodb_table_rename(nullptr, 5, "x", 1), DODB_E_INVALID);
    EXPECT_EQ(dodb_table_rename("alpha", 5, "x", 0), DODB_E_INVALID);
    EXPECT_EQ(dodb_table_rename("alpha", 5, Name(64).c_str(), 64), DODB_E_INVALID);
    EXPECT_EQ(dodb_table_rename("gamma", 5, "x", 1), DODB_E_NO_TABLE);
    EXPECT_EQ(dodb_table_rename("alpha", 5, "BETA", 4), DODB_E_KIND);
    EXPECT_EQ(Image(t), before);

    uint64_t version = dodb_catalog(), epoch = t->layoutEpoch;
    EXPECT_EQ(dodb_table_rename("alpha", 5, "ALPHA", 5), 0);  // the same table under a new spelling
    EXPECT_STREQ(t->name, "ALPHA");
    EXPECT_EQ(dodb_table_rename("alpha", 5, "gamma", 5), 0);
    EXPECT_STREQ(t->name, "gamma");
    // The bytes after the five letters must be zero up to 64 in total. Stale characters left there
    // would make two equally named tables differ in their Image.
    EXPECT_EQ(std::memcmp(t->name + 5, std::string(59, '\0').data(), 59), 0);
    // The change of case counts as a rename too, so two successful calls raise the version by two,
    // while the layout epoch stays put because no column moved.
    EXPECT_EQ(dodb_catalog(), version + 2);
    EXPECT_EQ(t->layoutEpoch, epoch);
    EXPECT_EQ(T("alpha"), nullptr);
    EXPECT_EQ(T("gamma"), t);
    EXPECT_STREQ(dodb_fk_slot(0)->parentTable, "gamma");  // the foreign key followed
    EXPECT_EQ(dodb_table_drop("gamma", 5), DODB_E_FK_RESTRICT);
}

TEST_F(DoDbSchemaEntries, RenameColumn) {
    // A VEC3 column is stored as three lane columns named pos_0 to pos_2, which puts "id" at index
    // 3.
    dodb_table* v = dodbtest::MakeTable("v", {{"pos", DODB_FLOAT, DODB_VEC3 << DODB_COL_COMPOSITE_SHIFT}, {"id", DODB_INT}});
    ASSERT_NE(v, nullptr);
    std::vector<uint8_t> before = Image(v);
    // A lane cannot be renamed on its own, since its name belongs to the composite. A lane's name
    // still blocks others: renaming "id" to "POS_1" clashes with pos_1 despite the case.
    struct Case {
        const char* table;
        const char* column;
        std::string to;
        int64_t code;
    } cases[] = {
        {"v", "pos_0", "p", DODB_E_INVALID},
        {"v", "id", Name(64), DODB_E_INVALID},
        {"v", "id", "", DODB_E_INVALID},
        {"w", "id", "x", DODB_E_NO_TABLE},
        {"v", "nope", "x", DODB_E_NO_COLUMN},
        {"v", "id", "POS_1", DODB_E_KIND},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dodb_column_rename(c.table, 1, c.column, strlen(c.column), c.to.c_str(), c.to.size()), c.code)
            << c.column << " -> " << c.to;
        EXPECT_EQ(Image(v), before);
    }
    uint64_t version = dodb_catalog();
    // Respelling a column's own name must not be taken for a clash with itself. The second rename
    // then finds the column as "id" although it is now spelled "Id".
    EXPECT_EQ(dodb_column_rename("v", 1, "ID", 2, "Id", 2), 0);
    EXPECT_EQ(dodb_column_rename("v", 1, "id", 2, "entity_id", 9), 0);
    EXPECT_STREQ(v->columns[3].name, "entity_id");
    EXPECT_EQ(dodb_catalog(), version + 2);
}

// Works on a table that already holds five rows, because the hard part of adding a column is what
// those rows read afterwards.
TEST_F(DoDbSchemaEntries, AddColumn) {
    ASSERT_EQ(Create("t", {{"a", DODB_INT}}), 0);
    dodb_table* t = T("t");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Insert(t, {i * 10}), i);
    uint64_t version = dodb_catalog(), epoch = t->layoutEpoch;

    // Of these flags only NOT_NULL may survive. IDENTITY, DIRTY and RLE are dropped, which is why
    // the zone map, the pending dirty bits and the table's identityColumn are checked to be unset
    // below.
    dodb_column_spec nn = ToSpec({"n", DODB_INT, DODB_COL_NOT_NULL | DODB_COL_DIRTY | DODB_COL_IDENTITY | DODB_COL_RLE});
    ASSERT_EQ(dodb_column_add("t", 1, &nn), 0);
    ASSERT_EQ(t->columnCount, 2u);
    const dodb_column& n = t->columns[1];
    EXPECT_STREQ(n.name, "n");
    // HAS_NULLS is masked out of the comparison because the store may set it for the existing
    // rows, which have no value in the new column even though it is NOT NULL.
    EXPECT_EQ(n.flags & ~uint32_t(DODB_COL_HAS_NULLS), uint32_t(DODB_COL_NOT_NULL));
    for (uint64_t r = 0; r < 5; ++r) EXPECT_FALSE(dodb_bit_get(n.validity, r)) << r;  // the rows read NULL
    // Row 5 does not exist yet, but its validity bit is already set. Only the rows present at the
    // time of the add are marked NULL.
    EXPECT_TRUE(dodb_bit_get(n.validity, 5));
    EXPECT_EQ(n.zoneMap, nullptr);
    EXPECT_EQ(n.dirtyPending, nullptr);
    EXPECT_EQ(t->identityColumn, 0u);
    EXPECT_EQ(dodb_catalog(), version + 1);
    // Adding appends a column and leaves the existing ones where they were, so the catalogue
    // version moves but the layout epoch does not.
    EXPECT_EQ(t->layoutEpoch, epoch);
    EXPECT_EQ(Cell(t->columns[0], 4), 40);

    // 70000 is above 65535, the UINT16 limit, so the range 0 to 70000 is stored as UINT32.
    // Narrowing thus works on add just as it does on create.
    dodb_column_spec u = ToSpec({"u", DODB_BIGINT, DODB_COL_UNIQUE, true, 0, 70000});
    ASSERT_EQ(dodb_column_add("t", 1, &u), 0);
    EXPECT_EQ(t->columns[2].kind, uint32_t(DODB_UINT32));
    EXPECT_EQ(t->columns[2].checkMax, 70000);
    ASSERT_NE(t->columns[2].hashIndex, nullptr);
    EXPECT_EQ(t->columns[2].hashIndex->count, 0u);  // NULL rows are not keys
    dodb_column_spec b = ToSpec({"flag", DODB_BOOL});
    ASSERT_EQ(dodb_column_add("t", 1, &b), 0);
    // BOOL cells are single bits, so the width in bytes is zero although the column does have
    // data. Code that multiplies a row by the width cannot reach them; they are read with
    // dodb_bit_get.
    EXPECT_EQ(t->columns[3].width, 0u);
    ASSERT_NE(t->columns[3].data, nullptr);
    // The values follow column order, a, n, u and flag, and the result is the new row's index.
    // This shows that all the added columns accept rows.
    EXPECT_EQ(Insert(t, {1, 2, 3, 1}), 5);
    EXPECT_EQ(Cell(t->columns[2], 5), 3);
    EXPECT_TRUE(dodb_bit_get(t->columns[3].data, 5));

    std::vector<uint8_t> before = Image(t);
    struct Case {
        const char* table;
        Spec spec;
        int64_t code;
    } cases[] = {
        {"t", {"A", DODB_INT}, DODB_E_KIND},
        {"t", {"x", DODB_BLOB, DODB_COL_UNIQUE}, DODB_E_KIND},
        {"t", {"x", DODB_DOUBLE, 0, true, 0, 5}, DODB_E_KIND},
        {"t", {"x", DODB_KIND_NONE}, DODB_E_INVALID},
        {"t", {nullptr, DODB_INT}, DODB_E_INVALID},
        {"t", {"", DODB_INT}, DODB_E_INVALID},
        {"q", {"x", DODB_INT}, DODB_E_NO_TABLE},
    };
    for (const auto& c : cases) {
        dodb_column_spec s = ToSpec(c.spec);
        EXPECT_EQ(dodb_column_add(c.table, 1, &s), c.code) << (c.spec.name ? c.spec.name : "null");
        EXPECT_EQ(Image(t), before);
    }
    EXPECT_EQ(dodb_column_add("t", 1, nullptr), DODB_E_INVALID);
    // The specification holds only a pointer to the name, so the string needs a variable that
    // outlives the call.
    std::string longName = Name(64);
    dodb_column_spec l = ToSpec({longName.c_str(), DODB_INT});
    EXPECT_EQ(dodb_column_add("t", 1, &l), DODB_E_INVALID);

    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i) names.push_back("m" + std::to_string(i));
    // Fills the table up to 64 columns, the most it takes. Four exist already, so the loop adds m4
    // to m63, and the next add must be refused without touching the table.
    for (uint32_t i = t->columnCount; i < 64; ++i) {
        dodb_column_spec s = ToSpec({names[i].c_str(), DODB_INT8});
        ASSERT_EQ(dodb_column_add("t", 1, &s), 0);
    }
    before = Image(t);
    dodb_column_spec s = ToSpec({"one_more", DODB_INT});
    EXPECT_EQ(dodb_column_add("t", 1, &s), DODB_E_INVALID);
    EXPECT_EQ(Image(t), before);
}

TEST_F(DoDbSchemaEntries, AddColumnOutOfMemoryReleasesEverything) {
    ASSERT_EQ(Create("t", {{"a", DODB_INT}}), 0);
    dodb_table* t = T("t");
    std::vector<uint8_t> before = Image(t);
    dodb_column_spec u = ToSpec({"u", DODB_INT, DODB_COL_UNIQUE});
    // All five rounds are expected to fail, so this relies on a UNIQUE add making at least five
    // allocations. If the add came to need fewer, a round would succeed and the bound would have
    // to follow.
    for (int64_t n = 0; n < 5; ++n) {
        dodb_sys_fail_allocs_after(n);
        int64_t rc = dodb_column_add("t", 1, &u);
        dodb_sys_fail_allocs_after(-1);
        EXPECT_EQ(rc, DODB_E_INTERNAL) << n;
        EXPECT_EQ(Image(t), before) << n;
    }
    // The same add succeeds once memory is available, which shows that no leftover column or name
    // from the failed rounds stands in its way.
    EXPECT_EQ(dodb_column_add("t", 1, &u), 0);
}

// Dropping a column closes the gap, so positions stored elsewhere must move too. The test places
// an identity column, a special column and a UNIQUE text column behind the one it drops.
TEST_F(DoDbSchemaEntries, DropColumn) {
    ASSERT_EQ(Create("one", {{"a", DODB_INT}}), 0);
    EXPECT_EQ(dodb_column_drop("one", 3, "a", 1), DODB_E_INVALID);  // the only column
    ASSERT_EQ(Create("t", {{"x", DODB_INT8}, {"y", DODB_INT16}, {"id", DODB_BIGINT, DODB_COL_IDENTITY},
                           {"z", DODB_VARCHAR, DODB_COL_UNIQUE}}),
              0);
    dodb_table* t = T("t");
    for (int i = 0; i < 3; ++i) {
        int64_t y = 100 + i, id = 1000 + i, x = -i;
        dodb_text_cell z = dodbtest::Text("z" + std::to_string(i));
        const void* cells[] = {&x, &y, &id, &z};
        ASSERT_EQ(dodb_row_insert(t, cells, dodb_cell_arena()), i);
    }
    // specialColumn is set by hand to the last column. Unlike identityColumn it counts from zero
    // and uses -1 for none, so the two need different adjustments when a column goes.
    t->specialColumn = 3;
    EXPECT_EQ(dodb_column_drop("t", 1, "nope", 4), DODB_E_NO_COLUMN);
    EXPECT_EQ(dodb_column_drop("u", 1, "x", 1), DODB_E_NO_TABLE);
    EXPECT_EQ(dodb_column_drop("t", 1, nullptr, 1), DODB_E_INVALID);

    uint64_t version = dodb_catalog(), epoch = t->layoutEpoch;
    // With x gone, id moves from index 2 to 1, so identityColumn goes from 3 to 2, and z moves
    // from index 3 to 2, so specialColumn does the same.
    ASSERT_EQ(dodb_column_drop("t", 1, "X", 1), 0);
    EXPECT_EQ(t->columnCount, 3u);
    EXPECT_EQ(t->identityColumn, 2u);  // moved down with its column
    EXPECT_EQ(t->specialColumn, 2);
    EXPECT_STREQ(t->columns[0].name, "y");
    EXPECT_EQ(Cell(t->columns[0], 2), 102);
    EXPECT_EQ(Cell(t->columns[1], 1), 1001);
    // The hash index must travel with its column: looking up "z2" by name still finds row 2 after
    // z has moved.
    EXPECT_EQ(dodb_hash_index_find_string("t", 1, "z", 1, "z2", 2), 2);
    EXPECT_EQ(t->layoutEpoch, epoch + 1);
    EXPECT_EQ(dodb_catalog(), version + 1);
    EXPECT_EQ(t->columns[3].data, nullptr);  // the freed last record is clear

    ASSERT_EQ(dodb_column_drop("t", 1, "id", 2), 0);
    EXPECT_EQ(t->identityColumn, 0u);
    // z is the special column itself, now at index 1. Dropping it resets specialColumn instead of
    // leaving it to point at a neighbour or past the end.
    ASSERT_EQ(dodb_column_drop("t", 1, "z", 1), 0);
    EXPECT_EQ(t->specialColumn, -1);
    EXPECT_EQ(t->columnCount, 1u);
}

TEST_F(DoDbSchemaEntries, DropColumnRefusesKeysForeignKeysAndLanes) {
    dodb_table* v = dodbtest::MakeTable("v", {{"id", DODB_INT}, {"pos", DODB_FLOAT, DODB_VEC3 << DODB_COL_COMPOSITE_SHIFT},
                                              {"a", DODB_INT}, {"b", DODB_INT}, {"free", DODB_INT}});
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(Create("kid", {{"pid", DODB_INT}}), 0);
    // Positions count lanes: id is 0, the three lanes of pos are 1 to 3, and a and b are 4 and 5.
    uint32_t key[] = {4, 5};
    ASSERT_EQ(dodb_key_create(v, key, 2, 0), 0);
    ASSERT_EQ(dodb_fk_add(T("kid"), 0, v->name, 0, DODB_FK_RESTRICT), 0);
    std::vector<uint8_t> before = Image(v);
    // One column per reason for refusal: pos_1 is a lane of a composite, a and b form the key, and
    // id is the parent side of the foreign key.
    for (const char* c : {"pos_1", "a", "b", "id"}) {
        EXPECT_EQ(dodb_column_drop("v", 1, c, strlen(c)), DODB_E_INVALID) << c;
        EXPECT_EQ(Image(v), before) << c;
    }
    EXPECT_EQ(dodb_column_drop("kid", 3, "pid", 3), DODB_E_INVALID);
    // a column before the key and the parent column: their positions follow
    dodb_column_spec tail = ToSpec({"tail", DODB_INT});
    ASSERT_EQ(dodb_column_add("v", 1, &tail), 0);
    ASSERT_EQ(dodb_column_drop("v", 1, "free", 4), 0);
    EXPECT_EQ(dodb_keys_of(v)[0].columns[0], 4);
    EXPECT_EQ(dodb_fk_slot(0)->parentColumn, 0);
}

// A change of sign at the same width flips the top bit, which adds or subtracts half the range and
// keeps the order of values. For INT8, -128 becomes 0, -1 becomes 127, 0 becomes 128 and 127
// becomes 255. Going back restores the original values.
TEST_F(DoDbSchemaEntries, AlterTypeFlipsTheTopBitBothWays) {
    ASSERT_EQ(Create("t", {{"v", DODB_INT8, 0, false}}), 0);
    dodb_table* t = T("t");
    for (int64_t x : {-128, -1, 0, 127}) Insert(t, {x});
    uint64_t epoch = t->layoutEpoch, version = dodb_catalog();
    ASSERT_EQ(dodb_column_alter_type("t", 1, "v", 1, DODB_UINT8), 0);
    dodb_column& c = t->columns[0];
    EXPECT_EQ(c.kind, uint32_t(DODB_UINT8));
    std::vector<int64_t> got;
    for (uint64_t r = 0; r < 4; ++r) got.push_back(Cell(c, r));
    EXPECT_EQ(got, (std::vector<int64_t>{0, 127, 128, 255}));
    // The width is unchanged, yet the layout epoch rises, because the same bytes now mean
    // different values.
    EXPECT_EQ(t->layoutEpoch, epoch + 1);
    EXPECT_EQ(dodb_catalog(), version + 1);
    ASSERT_EQ(dodb_column_alter_type("t", 1, "v", 1, DODB_INT8), 0);
    got.clear();
    for (uint64_t r = 0; r < 4; ++r) got.push_back(Cell(c, r));
    EXPECT_EQ(got, (std::vector<int64_t>{-128, -1, 0, 127}));
}

TEST_F(DoDbSchemaEntries, AlterTypeTable) {
    // Widening between signed kinds keeps the value. Changing sign at the same width shifts it by
    // half the range: INT16 -1 plus 32768 gives 32767, and UINT32 4294967295 minus 2147483648
    // gives 2147483647.
    struct Case {
        uint32_t from, to;
        int64_t value, expect;
    } cases[] = {
        {DODB_INT8, DODB_INT16, -5, -5},          {DODB_INT8, DODB_INT, -128, -128},
        {DODB_INT8, DODB_BIGINT, -1, -1},         {DODB_INT16, DODB_INT, -32768, -32768},
        {DODB_INT16, DODB_BIGINT, 300, 300},      {DODB_INT, DODB_BIGINT, -2147483647 - 1, -2147483647 - 1},
        {DODB_INT16, DODB_UINT16, -1, 32767},     {DODB_UINT16, DODB_INT16, 0, -32768},
        {DODB_INT, DODB_UINT32, 0, 2147483648LL}, {DODB_UINT32, DODB_INT, 4294967295LL, 2147483647},
        {DODB_BIGINT, DODB_UINT64, -1, INT64_MAX}, {DODB_UINT64, DODB_BIGINT, 0, INT64_MIN},
    };
    for (const auto& k : cases) {
        // The cases all create a table named "t", so the store is emptied first.
        dodbtest::FreshStore();
        ASSERT_EQ(Create("t", {{"v", k.from}, {"w", DODB_INT}}), 0);
        dodb_table* t = T("t");
        Insert(t, {k.value, 7});
        // Row 1 is NULL in v but has a value in w. This checks that the conversion keeps the
        // validity bit and leaves the neighbouring column alone.
        Insert(t, {0, 8}, {false, true});
        ASSERT_EQ(dodb_column_alter_type("t", 1, "v", 1, k.to), 0) << k.from << "->" << k.to;
        EXPECT_EQ(t->columns[0].width, dodb_kind_width(k.to));
        EXPECT_EQ(Cell(t->columns[0], 0), k.expect) << k.from << "->" << k.to;
        EXPECT_FALSE(dodb_bit_get(t->columns[0].validity, 1));
        EXPECT_EQ(Cell(t->columns[1], 1), 8);
        EXPECT_EQ(Insert(t, {k.value, 9}), 2);  // rows still arrive in the new width
    }
}

// The table is set up so that its columns have different obstacles: d has a default, i is the
// parent of a foreign key and id is IDENTITY. A second table supplies a composite lane.
TEST_F(DoDbSchemaEntries, AlterTypeRefusalsChangeNothing) {
    ASSERT_EQ(Create("t", {{"u8", DODB_UINT8}, {"i", DODB_INT}, {"d", DODB_INT}, {"id", DODB_INT, DODB_COL_IDENTITY}}), 0);
    ASSERT_EQ(Create("kid", {{"pid", DODB_INT}}), 0);
    dodb_table* t = T("t");
    Insert(t, {200, -3, 4, 1});
    dodb_literal five{DODB_LIT_INTEGER, 0, 5, nullptr, 0};
    ASSERT_EQ(dodb_default_from_literal(&t->columns[2], &five), 0);
    ASSERT_EQ(dodb_fk_add(T("kid"), 0, t->name, 1, DODB_FK_RESTRICT), 0);
    dodb_table* v = dodbtest::MakeTable("v", {{"pos", DODB_INT, DODB_VEC2 << DODB_COL_COMPOSITE_SHIFT}});
    // The snapshots come after the default and the foreign key have been set, since those steps
    // may change the table themselves.
    std::vector<uint8_t> before = Image(t), beforeV = Image(v);
    // Unsigned widening and a change to the same kind are refused along with FLOAT. IDENTITY rules
    // out the change of sign to UINT32 but not widening, as the call after the loop shows.
    struct Case {
        const char* table;
        const char* column;
        uint32_t kind;
        int64_t code;
    } cases[] = {
        {"t", "u8", DODB_UINT16, DODB_E_KIND}, {"t", "id", DODB_FLOAT, DODB_E_KIND},
        {"t", "u8", DODB_UINT8, DODB_E_KIND},  {"t", "u8", DODB_KIND_NONE, DODB_E_INVALID},
        {"t", "u8", 18, DODB_E_INVALID},       {"t", "d", DODB_BIGINT, DODB_E_DEFAULT},
        {"t", "i", DODB_BIGINT, DODB_E_FK_RESTRICT}, {"t", "id", DODB_UINT32, DODB_E_KIND},
        {"v", "pos_0", DODB_BIGINT, DODB_E_KIND},    {"t", "nope", DODB_BIGINT, DODB_E_NO_COLUMN},
        {"q", "i", DODB_BIGINT, DODB_E_NO_TABLE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dodb_column_alter_type(c.table, 1, c.column, strlen(c.column), c.kind), c.code) << c.column;
        EXPECT_EQ(Image(t), before) << c.column;
        EXPECT_EQ(Image(v), beforeV) << c.column;
    }
    EXPECT_EQ(dodb_column_alter_type("t", 1, "id", 2, DODB_BIGINT), 0);  // IDENTITY may widen
}

TEST_F(DoDbSchemaEntries, AlterTypeOfAUniqueColumnKeepsItsIndexOrRefuses) {
    ASSERT_EQ(Create("t", {{"u", DODB_INT8, DODB_COL_UNIQUE}}), 0);
    dodb_table* t = T("t");
    for (int64_t x : {-7, 3, 9}) ASSERT_GE(Insert(t, {x}), 0);
    Insert(t, {0}, {false});
    Insert(t, {0}, {false});  // NULLs do not collide
    ASSERT_EQ(dodb_column_alter_type("t", 1, "u", 1, DODB_INT16), 0);
    dodb_column& c = t->columns[0];
    EXPECT_TRUE(c.flags & DODB_COL_UNIQUE);
    ASSERT_NE(c.hashIndex, nullptr);
    // The index is searched with a 32-bit key, so the negative value is passed as its 32-bit
    // pattern. The index must have been rebuilt from the widened cells for -7 to be found in row
    // 0.
    EXPECT_EQ(dodb_hash_index_find("t", 1, "u", 1, uint32_t(-7)), 0);
    EXPECT_EQ(dodb_hash_index_find("t", 1, "u", 1, 9), 2);
    // This call is given a cell in the column's present width, hence an int16_t after the change
    // from INT8.
    int16_t dup = 9;
    const void* cells[] = {&dup};
    EXPECT_EQ(dodb_insert_row("t", 1, cells), DODB_E_DUPLICATE);

    // values that already repeat (written past the index) cannot form a unique index
    int16_t nine = 9;
    // Row 0 held -7 and now holds 9, the same as row 2, while the index still knows the old value.
    // The snapshot below is taken after this write, so it contains the repeated value.
    std::memcpy(c.data + 0 * 2, &nine, 2);
    std::vector<uint8_t> before = Image(t);
    // Widening to BIGINT needs new storage, whereas UINT16 has the same width and is converted in
    // place. The two calls therefore test different ways back after the duplicate is found.
    EXPECT_EQ(dodb_column_alter_type("t", 1, "u", 1, DODB_BIGINT), DODB_E_DUPLICATE);
    EXPECT_EQ(Image(t), before);
    EXPECT_EQ(dodb_column_alter_type("t", 1, "u", 1, DODB_UINT16), DODB_E_DUPLICATE);
    EXPECT_EQ(Image(t), before);  // the in-place flip was undone
    EXPECT_TRUE(c.flags & DODB_COL_UNIQUE);
}

// The column carries both a hash index and a bitmap index, so the moving failure point can fall in
// the new cells or in either rebuild. Until the change succeeds, the table must stay byte for byte
// as it was.
TEST_F(DoDbSchemaEntries, AlterTypeOutOfMemoryLeavesTheColumn) {
    bool sawSuccess = false;
    for (int64_t n = 0; n < 12 && !sawSuccess; ++n) {
        dodbtest::FreshStore();
        ASSERT_EQ(Create("t", {{"u", DODB_INT8, DODB_COL_UNIQUE}}), 0);
        dodb_table* t = T("t");
        ASSERT_EQ(dodb_bitmap_index_create("t", 1, "u", 1), 0);
        for (int64_t x : {1, 2, 3}) Insert(t, {x});
        std::vector<uint8_t> before = Image(t);
        dodb_sys_fail_allocs_after(n);
        int64_t rc = dodb_column_alter_type("t", 1, "u", 1, DODB_INT);
        dodb_sys_fail_allocs_after(-1);
        if (rc == 0) {
            sawSuccess = true;
            // After the successful round both indexes must answer for the new width: value 3 is in
            // row 2, and value 2 occurs once.
            EXPECT_EQ(dodb_hash_index_find("t", 1, "u", 1, 3), 2);
            EXPECT_EQ(dodb_bitmap_index_count("t", 1, "u", 1, 2), 1);
        } else {
            EXPECT_EQ(rc, DODB_E_INTERNAL) << n;
            EXPECT_EQ(Image(t), before) << n;
        }
    }
    EXPECT_TRUE(sawSuccess);
}

TEST_F(DoDbSchemaEntries, AlterTypeRebuildsOrDropsTheBitmapIndex) {
    ASSERT_EQ(Create("t", {{"s", DODB_INT8}, {"w", DODB_INT}}), 0);
    dodb_table* t = T("t");
    for (int64_t x : {-1, -1, 5, 0}) Insert(t, {x, x});
    ASSERT_EQ(dodb_bitmap_index_create("t", 1, "s", 1), 0);
    ASSERT_EQ(dodb_bitmap_index_create("t", 1, "w", 1), 0);
    ASSERT_EQ(dodb_column_alter_type("t", 1, "s", 1, DODB_UINT8), 0);
    ASSERT_NE(t->columns[0].bitmapIndex, nullptr);
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "s", 1, 127), 2);  // -1 flipped
    // No row holds -1 any more, so a count above zero would mean that the index still answered
    // from the old values.
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "s", 1, -1), 0);
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "s", 1, 128), 1);
    ASSERT_EQ(dodb_column_alter_type("t", 1, "s", 1, DODB_INT8), 0);
    ASSERT_EQ(dodb_column_alter_type("t", 1, "s", 1, DODB_INT16), 0);
    // The two steps back through INT8 to INT16 restore -1 and then widen it, so both rows must be
    // counted under the original value again.
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "s", 1, -1), 2);
    // BIGINT has no bitmap index: the old one goes rather than answering for old values
    ASSERT_EQ(dodb_column_alter_type("t", 1, "w", 1, DODB_BIGINT), 0);
    EXPECT_EQ(t->columns[1].bitmapIndex, nullptr);
    EXPECT_EQ(dodb_bitmap_index_count("t", 1, "w", 1, 5), DODB_E_CHECK_UNSUPPORTED);
}

// The limits must shift along with the cells, or rows that were valid would fall outside them.
// Adding 128 turns -10 to 10 into 118 to 138.
TEST_F(DoDbSchemaEntries, AlterTypeMovesTheCheckRangeWithTheValues) {
    ASSERT_EQ(Create("t", {{"v", DODB_BIGINT, 0, true, -10, 10}}), 0);
    dodb_table* t = T("t");
    ASSERT_EQ(t->columns[0].kind, uint32_t(DODB_INT8));
    ASSERT_EQ(dodb_column_alter_type("t", 1, "v", 1, DODB_UINT8), 0);
    EXPECT_EQ(t->columns[0].checkMin, 118);
    EXPECT_EQ(t->columns[0].checkMax, 138);
    ASSERT_EQ(dodb_column_alter_type("t", 1, "v", 1, DODB_INT8), 0);
    EXPECT_EQ(t->columns[0].checkMin, -10);
    EXPECT_EQ(t->columns[0].checkMax, 10);
    // Widening leaves the values alone, so the limits stay as they are too.
    ASSERT_EQ(dodb_column_alter_type("t", 1, "v", 1, DODB_BIGINT), 0);
    EXPECT_EQ(t->columns[0].checkMin, -10);
}

TEST_F(DoDbSchemaEntries, AlterTypeOfACompressedColumn) {
    ASSERT_EQ(Create("t", {{"v", DODB_INT}}), 0);
    dodb_table* t = T("t");
    // The integer division gives runs of ten equal values, from -3 up to 6, which suit run-length
    // coding.
    for (int64_t i = 0; i < 100; ++i) Insert(t, {i / 10 - 3});
    ASSERT_EQ(dodb_column_compress(t, 0, DODB_CODEC_RLE), 0);
    // Makes sure the column really is compressed; otherwise the rest would test only the plain
    // conversion.
    ASSERT_NE(t->columns[0].codec, 0);
    ASSERT_EQ(dodb_column_alter_type("t", 1, "v", 1, DODB_BIGINT), 0);
    // The change of type leaves the column uncompressed, so its cells can be read directly again.
    // The step of 7 samples rows at different places within the runs.
    EXPECT_EQ(t->columns[0].codec, 0);
    for (uint64_t r = 0; r < 100; r += 7) EXPECT_EQ(Cell(t->columns[0], r), int64_t(r / 10) - 3) << r;
}

}  // namespace
