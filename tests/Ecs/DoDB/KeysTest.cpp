// Composite unique keys and foreign keys.
#include <map>
#include <random>

#include "DoDbTestUtil.h"

namespace {

using namespace dodbtest;

class DoDbKeys : public ::testing::Test {
protected:
    void SetUp() override { FreshStore(); }
};

// Appends a row of up to three INT columns (nullptr = NULL).
void Row(dodb_table* t, const int32_t* a, const int32_t* b, const int32_t* c = nullptr) {
    PushRaw(t, {a, b, c});
}

TEST_F(DoDbKeys, CreateChecks) {
    dodb_table* t = MakeTable("k", {{"a", DODB_INT}, {"b", DODB_INT}, {"f", DODB_FLOAT}});
    uint32_t ab[2] = {0, 1}, aa[2] = {0, 0}, bad[1] = {7}, fl[1] = {2};
    EXPECT_EQ(dodb_key_create(t, aa, 2, 0), DODB_E_INVALID);
    EXPECT_EQ(dodb_key_create(t, ab, 0, 0), DODB_E_INVALID);
    EXPECT_EQ(dodb_key_create(t, ab, 5, 0), DODB_E_INVALID);
    EXPECT_EQ(dodb_key_create(t, bad, 1, 0), DODB_E_NO_COLUMN);
    EXPECT_EQ(dodb_key_create(t, fl, 1, 0), DODB_E_KIND);
    EXPECT_EQ(dodb_key_create(nullptr, ab, 2, 0), DODB_E_INVALID);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dodb_key_create(t, ab, 1 + (i % 2), i == 0), 0);
    EXPECT_EQ(dodb_key_create(t, ab, 2, 0), DODB_E_INVALID);  // all four records active
    EXPECT_TRUE(t->columns[0].flags & DODB_COL_NOT_NULL);     // primary key
    EXPECT_EQ(dodb_keys_column_used(t, 1), 1);
    EXPECT_EQ(dodb_keys_column_used(t, 2), 0);
    EXPECT_EQ(dodb_keys_check_drop_column(t, 0), DODB_E_INVALID);
    EXPECT_EQ(dodb_keys_check_drop_column(t, 2), 0);
}

TEST_F(DoDbKeys, NullsDuplicatesAndSwapDelete) {
    dodb_table* t = MakeTable("k", {{"a", DODB_INT}, {"b", DODB_INT}});
    uint32_t ab[2] = {0, 1};
    ASSERT_EQ(dodb_key_create(t, ab, 2, 0), 0);
    int32_t one = 1, two = 2, three = 3, four = 4;
    auto insert = [&](const int32_t* a, const int32_t* b) {
        const void* cells[2] = {a, b};
        int64_t r = dodb_keys_check_insert(t, cells);
        if (r == 0) {
            Row(t, a, b);
            EXPECT_EQ(dodb_keys_add_row(t, t->rows - 1), 0);
        }
        return r;
    };
    EXPECT_EQ(insert(&one, nullptr), 0);
    EXPECT_EQ(insert(&one, nullptr), 0);  // (1, NULL) twice: no part in uniqueness
    EXPECT_EQ(insert(&one, &two), 0);
    EXPECT_EQ(insert(&one, &two), DODB_E_DUPLICATE);
    EXPECT_EQ(insert(&two, &one), 0);
    EXPECT_EQ(insert(&three, &four), 0);
    ASSERT_EQ(t->rows, 5u);
    // delete row 2 (1,2): the last row (3,4) moves into its place
    dodb_keys_remove_row(t, 2);
    std::memcpy(t->columns[0].data + 8, t->columns[0].data + 16, 4);
    std::memcpy(t->columns[1].data + 8, t->columns[1].data + 16, 4);
    t->rows -= 1;
    EXPECT_EQ(insert(&three, &four), DODB_E_DUPLICATE);
    EXPECT_EQ(insert(&one, &two), 0);
}

TEST_F(DoDbKeys, GrowthAndModel) {
    dodb_table* t = MakeTable("g", {{"a", DODB_INT}, {"s", DODB_VARCHAR}});
    uint32_t cols[2] = {0, 1};
    ASSERT_EQ(dodb_key_create(t, cols, 2, 0), 0);
    dodb_key_record* k = &dodb_keys_of(t)[0];
    EXPECT_EQ(k->capacity, 64u);
    std::mt19937 rng(21);
    std::map<std::pair<int, std::string>, int> model;
    for (int i = 0; i < 900; ++i) {
        int32_t a = int32_t(rng() % 40);
        std::string s = (rng() % 2) ? std::string(rng() % 30, 'x') : std::to_string(rng() % 20);
        dodb_text_cell cell = Text(s);
        const void* cells[2] = {&a, &cell};
        int64_t r = dodb_keys_check_insert(t, cells);
        bool dup = model.count({a, s}) > 0;
        ASSERT_EQ(r, dup ? DODB_E_DUPLICATE : 0) << i;
        if (!dup) {
            PushRaw(t, {&a, &cell});
            ASSERT_EQ(dodb_keys_add_row(t, t->rows - 1), 0);
            model[{a, s}] = 1;
            if (k->count == 55 && k->capacity == 64) {
                // the 56th row grows a 64-slot key without tombstones to 128
            }
        }
        if (t->rows == 56) {
            EXPECT_EQ(k->capacity, 128u);
        }
        if (t->rows >= t->capacity - 1) break;
    }
    EXPECT_EQ(k->count, t->rows);
    uint32_t cap = k->capacity;
    ASSERT_EQ(dodb_keys_reindex(t), 0);
    EXPECT_EQ(k->capacity, cap);
    EXPECT_EQ(k->count, t->rows);
    ASSERT_EQ(dodb_keys_rebuild_all(t), 0);
    EXPECT_EQ(k->count, t->rows);
    EXPECT_GE(uint64_t(k->capacity) * 7 / 8, t->rows + 1);
}

dodb_assignment Set(const char* col, int64_t v) {
    dodb_assignment a{};
    a.column = col;
    a.columnLength = uint32_t(strlen(col));
    a.value.kind = DODB_LIT_INTEGER;
    a.value.value = uint64_t(v);
    return a;
}

TEST_F(DoDbKeys, UpdateCheck) {
    dodb_table* t = MakeTable("u", {{"a", DODB_INT}, {"b", DODB_INT}, {"s", DODB_VARCHAR}});
    uint32_t a[1] = {0};
    ASSERT_EQ(dodb_key_create(t, a, 1, 0), 0);
    int32_t v1 = 1, v2 = 2;
    Row(t, &v1, &v1);
    Row(t, &v2, &v2);
    ASSERT_EQ(dodb_keys_rebuild_all(t), 0);
    uint64_t r0[1] = {0}, r1[1] = {1}, both[2] = {0, 1};
    dodb_assignment setA2 = Set("A", 2), setA1 = Set("a", 1), setA5 = Set("a", 5), setB = Set("b", 9);
    EXPECT_EQ(dodb_keys_check_update(t, r0, 1, &setA2, 1), DODB_E_DUPLICATE);
    EXPECT_EQ(dodb_keys_check_update(t, r1, 1, &setA1, 1), DODB_E_DUPLICATE);
    EXPECT_EQ(dodb_keys_check_update(t, r0, 1, &setA5, 1), 0);
    EXPECT_EQ(dodb_keys_check_update(t, both, 2, &setA5, 1), DODB_E_DUPLICATE);
    EXPECT_EQ(dodb_keys_check_update(t, nullptr, 0, &setA5, 1), DODB_E_DUPLICATE);
    EXPECT_EQ(dodb_keys_check_update(t, nullptr, 0, &setB, 1), 0);
    dodb_assignment unknown = Set("zz", 1);
    EXPECT_EQ(dodb_keys_check_update(t, r0, 1, &unknown, 1), 0);
    dodb_assignment text = setA5;
    text.value.kind = DODB_LIT_STRING;
    text.value.text = "x";
    text.value.textLength = 1;
    EXPECT_EQ(dodb_keys_check_update(t, r0, 1, &text, 1), DODB_E_EXPRESSION);
    // swapping two key values in one statement is fine when done as one update; the
    // check sees every affected row with its new value
    dodb_assignment setNull = setA5;
    setNull.value.kind = DODB_LIT_NULL;
    EXPECT_EQ(dodb_keys_check_update(t, nullptr, 0, &setNull, 1), 0);
}

class DoDbForeignKeys : public ::testing::Test {
protected:
    void SetUp() override {
        FreshStore();
        parent = MakeTable("Parent", {{"id", DODB_INT, DODB_COL_UNIQUE}, {"name", DODB_VARCHAR, DODB_COL_UNIQUE}});
        child = MakeTable("child", {{"pid", DODB_INT}, {"pname", DODB_VARCHAR}, {"f", DODB_FLOAT}});
    }
    dodb_fk_reference Ref(const char* table, const char* col, uint32_t action = DODB_FK_RESTRICT) {
        return dodb_fk_reference{1, table, uint32_t(strlen(table)), col, uint32_t(strlen(col)), action};
    }
    dodb_table* parent = nullptr;
    dodb_table* child = nullptr;
};

TEST_F(DoDbForeignKeys, DeclarationCodes) {
    dodb_fk_reference none{};
    EXPECT_EQ(dodb_fk_add_reference(child, 0, &none), 0);
    dodb_fk_reference cascade = Ref("parent", "id", DODB_FK_CASCADE);
    EXPECT_EQ(dodb_fk_add_reference(child, 0, &cascade), DODB_E_FK_ACTION);
    dodb_fk_reference setNull = Ref("parent", "id", DODB_FK_SET_NULL);
    EXPECT_EQ(dodb_fk_add_reference(child, 0, &setNull), DODB_E_FK_ACTION);
    dodb_fk_reference missing = Ref("nowhere", "id");
    EXPECT_EQ(dodb_fk_add_reference(child, 0, &missing), DODB_E_FK_REFERENCE);
    dodb_fk_reference noCol = Ref("parent", "nope");
    EXPECT_EQ(dodb_fk_add_reference(child, 0, &noCol), DODB_E_FK_REFERENCE);
    dodb_fk_reference nullName{1, nullptr, 0, "id", 2, 0};
    EXPECT_EQ(dodb_fk_add_reference(child, 0, &nullName), DODB_E_INVALID);
    dodb_fk_reference ok = Ref("PARENT", "ID");
    EXPECT_EQ(dodb_fk_add_reference(child, 9, &ok), DODB_E_FK_REFERENCE);
    EXPECT_EQ(dodb_fk_add_reference(child, 2, &ok), DODB_E_KIND);  // FLOAT child column
    EXPECT_EQ(dodb_fk_add_reference(child, 1, &ok), DODB_E_KIND);  // text against INT
    dodb_table* np = MakeTable("np", {{"id", DODB_INT}});
    dodb_fk_reference notUnique = Ref("np", "id");
    EXPECT_EQ(dodb_fk_add_reference(child, 0, &notUnique), DODB_E_FK_REFERENCE);
    (void)np;
    parent->columns[0].codec = 1;
    EXPECT_EQ(dodb_fk_add_reference(child, 0, &ok), DODB_E_FK_UNAVAILABLE);
    parent->columns[0].codec = 0;
    EXPECT_EQ(dodb_fk_add_reference(child, 0, &ok), 0);
    EXPECT_EQ(dodb_fk_live_count(), 1u);
    // a second REFERENCES on the same child column replaces the first
    dodb_fk_reference byName = Ref("parent", "name");
    child->columns[0].kind = DODB_VARCHAR;
    EXPECT_EQ(dodb_fk_add_reference(child, 0, &byName), 0);
    EXPECT_EQ(dodb_fk_live_count(), 1u);
    EXPECT_EQ(dodb_fk_slot(0)->parentColumn, 1u);
    child->columns[0].kind = DODB_INT;
}

TEST_F(DoDbForeignKeys, ExistingOrphansRefuseTheConstraint) {
    int32_t five = 5;
    PushRaw(child, {&five, nullptr, nullptr});
    dodb_fk_reference ok = Ref("parent", "id");
    EXPECT_EQ(dodb_fk_add_reference(child, 0, &ok), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_fk_live_count(), 0u);
    PushRaw(parent, {&five, nullptr});
    EXPECT_EQ(dodb_fk_add_reference(child, 0, &ok), 0);
}

TEST_F(DoDbForeignKeys, InsertWriteDeleteAndDrop) {
    dodb_fk_reference ok = Ref("parent", "id");
    ASSERT_EQ(dodb_fk_add_reference(child, 0, &ok), 0);
    int32_t p1 = 1, p2 = 2, orphan = 9;
    const void* nullRow[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(dodb_fk_check_insert(child, nullRow), 0);  // NULL child with an empty parent
    const void* r1[3] = {&p1, nullptr, nullptr};
    EXPECT_EQ(dodb_fk_check_insert(child, r1), DODB_E_FK_RESTRICT);
    PushRaw(parent, {&p1, nullptr});
    PushRaw(parent, {&p2, nullptr});
    EXPECT_EQ(dodb_fk_check_insert(child, r1), 0);
    PushRaw(child, {&p1, nullptr, nullptr});
    const void* ro[3] = {&orphan, nullptr, nullptr};
    EXPECT_EQ(dodb_fk_check_insert(child, ro), DODB_E_FK_RESTRICT);
    // suspension lets orphans in but not parent deletes
    EXPECT_EQ(dodb_fk_suspend(1), 0u);
    EXPECT_EQ(dodb_fk_check_insert(child, ro), 0);
    EXPECT_EQ(dodb_fk_check_delete(parent, nullptr, 0), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_fk_suspend(0), 1u);
    // cell writes: child to a missing parent, parent key away from a referenced value
    EXPECT_EQ(dodb_fk_check_write(child, 0, 0, &orphan, 4, 0), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_fk_check_write(child, 0, 0, &p2, 4, 0), 0);
    EXPECT_EQ(dodb_fk_check_write(parent, 0, 0, &p1, 4, 0), 0);  // to its own value
    EXPECT_EQ(dodb_fk_check_write(parent, 0, 0, &orphan, 4, 0), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_fk_check_write(parent, 0, 1, &orphan, 4, 0), 0);  // row 1 (2) is unreferenced
    EXPECT_EQ(dodb_column_write_cell("parent", 6, "id", 2, 0, &orphan, 4), DODB_E_FK_RESTRICT);
    int32_t still;
    std::memcpy(&still, parent->columns[0].data, 4);
    EXPECT_EQ(still, 1);
    // deletes: row 0 referenced, row 1 not; the whole table refused
    uint64_t row0[1] = {0}, row1[1] = {1};
    EXPECT_EQ(dodb_fk_check_delete(parent, row0, 1), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_fk_check_delete(parent, row1, 1), 0);
    EXPECT_EQ(dodb_fk_delete_rows(parent, 1, 2), 0);
    EXPECT_EQ(dodb_fk_delete_rows(parent, 0, 1), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_fk_delete_rows(parent, 0, UINT64_MAX), DODB_E_FK_RESTRICT);
    // a reference to no parent row still blocks deleting the whole parent table
    std::memcpy(child->columns[0].data, &orphan, 4);
    EXPECT_EQ(dodb_fk_check_delete(parent, row0, 1), 0);
    EXPECT_EQ(dodb_fk_check_delete(parent, nullptr, 0), DODB_E_FK_RESTRICT);
    // schema checks
    EXPECT_EQ(dodb_fk_table_is_child(child), 1);
    EXPECT_EQ(dodb_fk_table_is_child(parent), 0);
    EXPECT_EQ(dodb_fk_check_drop(parent), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_fk_check_drop(child), 0);
    EXPECT_EQ(dodb_fk_check_drop_column(parent, 0), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_fk_check_drop_column(parent, 1), 0);
    EXPECT_EQ(dodb_fk_check_alter_column(child, 0), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_fk_column_referenced(child, 2), 0);
    dodb_drop_table_record(child);
    EXPECT_EQ(dodb_fk_live_count(), 0u);
    EXPECT_EQ(dodb_fk_check_drop(parent), 0);
}

TEST_F(DoDbForeignKeys, UpdateCheck) {
    dodb_fk_reference ok = Ref("parent", "id");
    ASSERT_EQ(dodb_fk_add_reference(child, 0, &ok), 0);
    int32_t p1 = 1, p2 = 2;
    PushRaw(parent, {&p1, nullptr});
    PushRaw(parent, {&p2, nullptr});
    PushRaw(child, {&p1, nullptr, nullptr});
    dodb_assignment same = Set("id", 1), moved = Set("id", 7), childTo2 = Set("pid", 2), childTo9 = Set("pid", 9);
    uint64_t row0[1] = {0}, row1[1] = {1};
    EXPECT_EQ(dodb_fk_check_update(parent, row0, 1, &same, 1), 0);
    EXPECT_EQ(dodb_fk_check_update(parent, row0, 1, &moved, 1), DODB_E_FK_RESTRICT);
    EXPECT_EQ(dodb_fk_check_update(parent, row1, 1, &moved, 1), 0);
    EXPECT_EQ(dodb_fk_check_update(child, nullptr, 0, &childTo2, 1), 0);
    EXPECT_EQ(dodb_fk_check_update(child, nullptr, 0, &childTo9, 1), DODB_E_FK_RESTRICT);
    dodb_assignment unknown = Set("zz", 1);
    EXPECT_EQ(dodb_fk_check_update(child, nullptr, 0, &unknown, 1), DODB_E_EXPRESSION);
    dodb_assignment wrong = childTo2;
    wrong.value.kind = DODB_LIT_STRING;
    wrong.value.text = "2";
    wrong.value.textLength = 1;
    EXPECT_EQ(dodb_fk_check_update(child, nullptr, 0, &wrong, 1), DODB_E_EXPRESSION);
    dodb_assignment toNull = childTo9;
    toNull.value.kind = DODB_LIT_NULL;
    EXPECT_EQ(dodb_fk_check_update(child, nullptr, 0, &toNull, 1), 0);
    EXPECT_EQ(dodb_fk_check_update(parent, row0, 0, &moved, 1), 0);  // an empty row list
}

TEST_F(DoDbForeignKeys, SelfReferenceLimitRenameAndColumnDrop) {
    dodb_table* self = MakeTable("tree", {{"id", DODB_INT, DODB_COL_UNIQUE}, {"up", DODB_INT}});
    dodb_fk_reference up = Ref("tree", "id");
    ASSERT_EQ(dodb_fk_add_reference(self, 1, &up), 0);
    EXPECT_EQ(dodb_fk_check_drop(self), 0);  // a table that references itself can be dropped
    dodb_fk_rename_table(self, "forest", 6);
    EXPECT_STREQ(dodb_fk_slot(0)->childTable, "forest");
    EXPECT_STREQ(dodb_fk_slot(0)->parentTable, "forest");
    std::strcpy(self->name, "forest");  // the record follows after the registry
    dodb_fk_rename_table(self, "tree", 4);
    std::strcpy(self->name, "tree");
    EXPECT_STREQ(dodb_fk_slot(0)->childTable, "tree");
    dodb_fk_column_dropped(self, 0);
    EXPECT_EQ(dodb_fk_slot(0)->childColumn, 0u);
    dodb_fk_reset();
    // 64 constraints fit, the 65th is refused with -60
    std::vector<dodb_table*> kids;
    for (int i = 0; i < 65; ++i) {
        std::string n = "kid" + std::to_string(i);
        dodb_table* k = MakeTable(n, {{"pid", DODB_INT}});
        dodb_fk_reference ok = Ref("parent", "id");
        EXPECT_EQ(dodb_fk_add_reference(k, 0, &ok), i < 64 ? 0 : DODB_E_FK_REFERENCE) << i;
    }
    EXPECT_EQ(dodb_fk_live_count(), 64u);
    EXPECT_EQ(dodb_fk_add(child, 0, parent->name, 0, 1), DODB_E_FK_ACTION);
    EXPECT_EQ(dodb_fk_register(nullptr, 0, parent->name, 0, 0), DODB_E_INVALID);
}

}  // namespace
