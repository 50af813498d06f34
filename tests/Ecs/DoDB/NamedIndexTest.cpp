// Index names: unique across the store, attached once, found and dropped by name, and kept
// in step with column drops, table renames and drops and index rebuilds.
#include "SchemaTestUtil.h"

using namespace schematest;

namespace {

// Both tables exist before each test, so a clash can be tried within one table and across two.
// Columns are addressed by position: in t1 pos is 0 and tag is 1, in t2 pos is 0 and s is 1.
class DoDbNamedIndex : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        ASSERT_EQ(Create("t1", {{"pos", DODB_INT}, {"tag", DODB_INT8}}), 0);
        ASSERT_EQ(Create("t2", {{"pos", DODB_INT}, {"s", DODB_VARCHAR}}), 0);
        // The rows are (0,0), (2,1), (4,0) and (6,1): pos never repeats, while tag takes only two
        // values.
        for (int64_t i = 0; i < 4; ++i) Insert(T("t1"), {i * 2, i % 2});
    }
    // Takes the table by name rather than by handle, so that unknown tables and columns can be
    // passed too. An empty name builds the index but leaves it unnamed.
    static int64_t Named(const char* table, const char* column, uint32_t kind, const std::string& name) {
        return dodb_index_create_named(table, strlen(table), column, strlen(column), kind, name.c_str(), name.size());
    }
    // The string is built from the returned length, so an unnamed index, which gives 0, reads as
    // "". The column is a position, so callers must follow any renumbering after a column drop.
    static std::string NameOf(const char* table, uint32_t column, uint32_t kind) {
        char out[64];
        uint32_t n = dodb_index_name_get(T(table), column, kind, out);
        return std::string(out, n);
    }
};

TEST_F(DoDbNamedIndex, NamesAreUniqueAcrossTables) {
    ASSERT_EQ(Named("t1", "pos", DODB_INDEX_HASH, "idx_pos"), 0);
    EXPECT_EQ(NameOf("t1", 0, DODB_INDEX_HASH), "idx_pos");
    // Names are compared without regard to case, so IDX_POS on t2 clashes with idx_pos on t1.
    EXPECT_EQ(Named("t2", "pos", DODB_INDEX_HASH, "IDX_POS"), DODB_E_INVALID);
    EXPECT_EQ(T("t2")->columns[0].hashIndex, nullptr);  // refused before anything was built
    // The clash also holds inside one table, for another column and another kind of index.
    EXPECT_EQ(Named("t1", "tag", DODB_INDEX_BITMAP, "Idx_Pos"), DODB_E_INVALID);
    // Asking again for the same column, kind and name is not a clash: the existing index already
    // satisfies the request.
    EXPECT_EQ(Named("t1", "pos", DODB_INDEX_HASH, "idx_POS"), 0);  // the index that holds it
    EXPECT_EQ(Named("t1", "pos", DODB_INDEX_BITMAP, "pos_bits"), 0);  // one column, two slots
    EXPECT_EQ(NameOf("t1", 0, DODB_INDEX_BITMAP), "pos_bits");
}

TEST_F(DoDbNamedIndex, CreateRefusals) {
    std::vector<uint8_t> before = Image(T("t1"));
    // Each of these four calls is wrong in one argument only (kind, name length, table, column),
    // so the returned code shows which check refused it. The image compared afterwards shows that
    // t1 was left as it was.
    EXPECT_EQ(Named("t1", "pos", 2, "x"), DODB_E_INVALID);
    EXPECT_EQ(Named("t1", "pos", DODB_INDEX_HASH, std::string(64, 'x')), DODB_E_INVALID);
    EXPECT_EQ(Named("nope", "pos", DODB_INDEX_HASH, "x"), DODB_E_NO_TABLE);
    EXPECT_EQ(Named("t1", "nope", DODB_INDEX_HASH, "x"), DODB_E_NO_COLUMN);
    EXPECT_EQ(Image(T("t1")), before);
    EXPECT_EQ(Named("t2", "s", DODB_INDEX_BITMAP, "s_bits"), 0);
    // 63 bytes is the longest name accepted; 64 was refused above.
    EXPECT_EQ(Named("t2", "pos", DODB_INDEX_HASH, std::string(63, 'y')), 0);
}

TEST_F(DoDbNamedIndex, SetNameOnceAndCheck) {
    ASSERT_EQ(Named("t1", "pos", DODB_INDEX_HASH, ""), 0);
    const DoDbHashIndex* x = T("t1")->columns[0].hashIndex;
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(NameOf("t1", 0, DODB_INDEX_HASH), "");
    ASSERT_EQ(Named("t2", "pos", DODB_INDEX_HASH, "other"), 0);
    const DoDbHashIndex* y = T("t2")->columns[0].hashIndex;

    // The first argument is the index that would bear the name, and a name it already holds does
    // not count as taken. With null there is no such index, so a name in use is refused whoever
    // holds it.
    EXPECT_EQ(dodb_index_name_check(x, "", 0), 0);
    EXPECT_EQ(dodb_index_name_check(x, "free", 4), 0);
    EXPECT_EQ(dodb_index_name_check(x, "OTHER", 5), DODB_E_INVALID);
    EXPECT_EQ(dodb_index_name_check(y, "other", 5), 0);  // its own
    EXPECT_EQ(dodb_index_name_check(nullptr, "other", 5), DODB_E_INVALID);
    EXPECT_EQ(dodb_index_name_check(nullptr, "free", 4), 0);
    EXPECT_EQ(dodb_index_name_check(x, std::string(64, 'a').c_str(), 64), DODB_E_INVALID);

    // An empty name succeeds without using up the single naming: "first" can still be attached
    // below.
    EXPECT_EQ(dodb_index_set_name(x, "", 0), 0);
    EXPECT_EQ(NameOf("t1", 0, DODB_INDEX_HASH), "");
    EXPECT_EQ(dodb_index_set_name(x, "other", 5), DODB_E_INVALID);
    EXPECT_EQ(dodb_index_set_name(x, "first", 5), 0);
    EXPECT_EQ(dodb_index_name_set(x, "FIRST", 5), 0);  // the same name again
    // Once named, an index accepts only its own name again, in any case. A different one is
    // refused and the old name stays.
    EXPECT_EQ(dodb_index_set_name(x, "second", 6), DODB_E_INVALID);
    EXPECT_EQ(NameOf("t1", 0, DODB_INDEX_HASH), "first");
    EXPECT_EQ(dodb_index_set_name(nullptr, "n", 1), DODB_E_INVALID);
    // A pointer that is not null but belongs to no index gets the same refusal as null.
    int notAnIndex = 0;
    EXPECT_EQ(dodb_index_set_name(&notAnIndex, "n", 1), DODB_E_INVALID);
}

TEST_F(DoDbNamedIndex, DropByNameOfHashAndBitmap) {
    ASSERT_EQ(Named("t1", "pos", DODB_INDEX_HASH, "h"), 0);
    ASSERT_EQ(Named("t1", "tag", DODB_INDEX_BITMAP, "b"), 0);
    EXPECT_EQ(dodb_index_drop_named("nope", 4), DODB_E_NO_COLUMN);
    // The length decides, not the text: with 0 the name is empty and matches nothing, although "h"
    // exists.
    EXPECT_EQ(dodb_index_drop_named("h", 0), DODB_E_NO_COLUMN);
    // A name too long to exist is simply not found here, whereas creating an index with it is an
    // invalid argument.
    EXPECT_EQ(dodb_index_drop_named(std::string(64, 'h').c_str(), 64), DODB_E_NO_COLUMN);
    uint64_t epoch = T("t1")->layoutEpoch;
    EXPECT_EQ(dodb_index_drop_named("H", 1), 0);
    EXPECT_EQ(T("t1")->columns[0].hashIndex, nullptr);
    // One drop by name raises the layout epoch by exactly one.
    EXPECT_EQ(T("t1")->layoutEpoch, epoch + 1);
    EXPECT_EQ(dodb_index_drop_by_name("b", 1), 0);
    EXPECT_EQ(T("t1")->columns[1].bitmapIndex, nullptr);
    EXPECT_EQ(dodb_index_drop_named("h", 1), DODB_E_NO_COLUMN);
    // a new index in the same place starts unnamed; the old names are free again
    ASSERT_EQ(dodb_hash_index_create("t1", 2, "pos", 3), 0);
    EXPECT_EQ(NameOf("t1", 0, DODB_INDEX_HASH), "");
    EXPECT_EQ(Named("t2", "pos", DODB_INDEX_HASH, "h"), 0);
}

TEST_F(DoDbNamedIndex, FirstMatchIsInCatalogueOrder) {
    ASSERT_EQ(Named("t2", "pos", DODB_INDEX_HASH, "n1"), 0);
    dodb_table* t = nullptr;
    // Both start at 9, a value no expected result has, so the 0 checked for column must have been
    // written by the find. The match is in t2, so the search has to go past t1.
    uint32_t column = 9, kind = 9;
    ASSERT_EQ(dodb_index_name_find("N1", 2, &t, &column, &kind), 0);
    EXPECT_EQ(t, T("t2"));
    EXPECT_EQ(column, 0u);
    EXPECT_EQ(kind, uint32_t(DODB_INDEX_HASH));
    EXPECT_EQ(dodb_index_name_find("n2", 2, &t, &column, &kind), DODB_E_NO_COLUMN);
}

TEST_F(DoDbNamedIndex, ColumnDropForgetsAndRenumbers) {
    ASSERT_EQ(Named("t1", "pos", DODB_INDEX_HASH, "gone"), 0);
    ASSERT_EQ(Named("t1", "tag", DODB_INDEX_BITMAP, "kept"), 0);
    // Dropping column 0 moves tag from position 1 to 0, and its index name has to move with it.
    ASSERT_EQ(dodb_column_drop("t1", 2, "pos", 3), 0);
    EXPECT_EQ(dodb_index_drop_named("gone", 4), DODB_E_NO_COLUMN);
    EXPECT_EQ(dodb_index_name_check(nullptr, "gone", 4), 0);
    EXPECT_EQ(NameOf("t1", 0, DODB_INDEX_BITMAP), "kept");  // tag is column 0 now
    dodb_column_spec s = ToSpec({"fresh", DODB_INT});
    ASSERT_EQ(dodb_column_add("t1", 2, &s), 0);
    // fresh lands at position 1, where "kept" stood before the drop, so a name left behind there
    // would show up on this new index.
    ASSERT_EQ(dodb_hash_index_create("t1", 2, "fresh", 5), 0);
    EXPECT_EQ(NameOf("t1", 1, DODB_INDEX_HASH), "");  // the dropped column's name did not come back
    EXPECT_EQ(dodb_index_drop_named("kept", 4), 0);
    EXPECT_EQ(T("t1")->columns[0].bitmapIndex, nullptr);
}

TEST_F(DoDbNamedIndex, RenamedTableKeepsItsNames) {
    ASSERT_EQ(Named("t1", "tag", DODB_INDEX_BITMAP, "tags"), 0);
    ASSERT_EQ(dodb_table_rename("t1", 2, "renamed", 7), 0);
    // The table and the column both change their names, yet the index name still leads to the
    // index at column 1.
    ASSERT_EQ(dodb_column_rename("renamed", 7, "tag", 3, "label", 5), 0);
    EXPECT_EQ(dodb_index_name_check(nullptr, "tags", 4), DODB_E_INVALID);
    EXPECT_EQ(dodb_index_drop_named("tags", 4), 0);
    EXPECT_EQ(T("renamed")->columns[1].bitmapIndex, nullptr);
}

TEST_F(DoDbNamedIndex, TableDropAndResetForgetNames) {
    ASSERT_EQ(Named("t1", "pos", DODB_INDEX_HASH, "p"), 0);
    ASSERT_EQ(dodb_table_drop("t1", 2), 0);
    EXPECT_EQ(dodb_index_name_check(nullptr, "p", 1), 0);
    EXPECT_EQ(dodb_index_drop_named("p", 1), DODB_E_NO_COLUMN);
    // The new table has the same name and the same first column as the dropped one, so a leftover
    // name would reappear here.
    ASSERT_EQ(Create("t1", {{"pos", DODB_INT}}), 0);
    ASSERT_EQ(dodb_hash_index_create("t1", 2, "pos", 3), 0);
    EXPECT_EQ(NameOf("t1", 0, DODB_INDEX_HASH), "");
    ASSERT_EQ(Named("t2", "pos", DODB_INDEX_HASH, "p"), 0);
    // "p" is still held by t2 at this point; that t3 can take it afterwards shows that the reset
    // cleared it.
    dodbtest::FreshStore();
    ASSERT_EQ(Create("t3", {{"pos", DODB_INT}}), 0);
    EXPECT_EQ(Named("t3", "pos", DODB_INDEX_HASH, "p"), 0);
}

TEST_F(DoDbNamedIndex, NamesSurviveIndexRebuilds) {
    dodb_table* t = T("t1");
    ASSERT_EQ(Named("t1", "tag", DODB_INDEX_BITMAP, "tb"), 0);
    ASSERT_EQ(Named("t1", "pos", DODB_INDEX_HASH, "ph"), 0);
    ASSERT_NE(t->columns[1].bitmapIndex, nullptr);
    // The loop below stops at the first growth. Its rows carry on the fixture's even numbers, the
    // next pos being 8 with 4 rows present, so pos stays distinct.
    const uint64_t before = t->columns[1].bitmapIndex->rowCapacity;
    EXPECT_EQ(before, 1024u);
    while (t->capacity == 1024) Insert(t, {int64_t(t->rows) * 2, 1});  // growth rebuilds the bitmap index
    // Rebuilt for the grown capacity (its record may sit at the old one's address: the store
    // reuses freed pages).
    ASSERT_NE(t->columns[1].bitmapIndex, nullptr);
    EXPECT_EQ(t->columns[1].bitmapIndex->rowCapacity, t->capacity);
    EXPECT_GT(t->capacity, before);
    ASSERT_EQ(dodb_table_clear("t1", 2), 0);  // clear rebuilds both
    EXPECT_EQ(NameOf("t1", 1, DODB_INDEX_BITMAP), "tb");
    EXPECT_EQ(NameOf("t1", 0, DODB_INDEX_HASH), "ph");
    ASSERT_EQ(dodb_column_alter_type("t1", 2, "tag", 3, DODB_INT16), 0);  // bitmap rebuilt for the new kind
    EXPECT_EQ(NameOf("t1", 1, DODB_INDEX_BITMAP), "tb");
    ASSERT_EQ(dodb_column_alter_type("t1", 2, "pos", 3, DODB_BIGINT), 0);
    EXPECT_EQ(NameOf("t1", 0, DODB_INDEX_HASH), "ph");
}

TEST_F(DoDbNamedIndex, KindChangeWithoutABitmapForgetsItsName) {
    ASSERT_EQ(Named("t1", "pos", DODB_INDEX_BITMAP, "pb"), 0);
    // The change of type succeeds even though the column ends up with no bitmap index. The name
    // must go with the index, or it would stay taken with nothing to drop.
    ASSERT_EQ(dodb_column_alter_type("t1", 2, "pos", 3, DODB_BIGINT), 0);
    EXPECT_EQ(T("t1")->columns[0].bitmapIndex, nullptr);
    EXPECT_EQ(dodb_index_name_check(nullptr, "pb", 2), 0);
}

TEST_F(DoDbNamedIndex, PrefixEqualIgnoringCase) {
    // Only the first 7 bytes are compared, so the longer second string still matches.
    EXPECT_EQ(dodb_name_prefix_equal_ci("Idx_Pos", "IDX_POSITION", 7), 1);
    EXPECT_EQ(dodb_name_prefix_equal_ci("idx_pos", "idx_pot", 7), 0);
    EXPECT_EQ(dodb_name_prefix_equal_ci("a", "b", 0), 1);
    EXPECT_EQ(dodb_name_prefix_equal_ci(nullptr, "b", 1), 0);
    // These two characters differ by 0x20, just as 'A' and 'a' do, so folding by that bit alone
    // would wrongly make them equal.
    EXPECT_EQ(dodb_name_prefix_equal_ci("[", "{", 1), 0);  // folding touches letters only
}

}  // namespace
