// Every entry given a null pointer, a bad name length or a bad row answers its code and
// changes nothing: neither the catalogue version, the table's rows and epoch, nor the
// bytes around output buffers.
#include <functional>

#include "DoDbTestUtil.h"
#include "Ecs/DoDB/DoDbWal.h"

namespace {

using namespace dodbtest;

class DoDbBadInput : public StoreFixture {};

struct Snapshot {
    uint64_t version, rows, epoch, capacity, walEnd, walFill;
    bool operator==(const Snapshot&) const = default;
};

TEST_F(DoDbBadInput, EntriesAnswerTheirCodesAndChangeNothing) {
    Create("t", {{"i", DODB_INT, DODB_COL_UNIQUE}, {"b", DODB_BLOB, 0}, {"s", DODB_VARCHAR, 0},
                 {"d", DODB_FLOAT, DODB_COL_DIRTY}});
    int32_t one = 1;
    const void* row[4] = {&one, nullptr, nullptr, nullptr};
    ASSERT_EQ(dodb_insert_row("t", 1, row), 0);
    dodb_table* t = dodb_find_table("t", 1);
    auto snap = [&] {
        return Snapshot{dodb_catalog(), t->rows, t->layoutEpoch, t->capacity, dodb_wal_end_offset(), dodb_wal_fill()};
    };
    const std::string n64(64, 't');
    dodb_byte_source src{"x", 1};
    Guarded out(256);
    void* p = out.data();
    auto* u64 = reinterpret_cast<uint64_t*>(out.data());
    auto* re = reinterpret_cast<dodb_rows_epoch*>(out.data());
    struct Case {
        const char* what;
        int64_t code;
        std::function<int64_t()> call;
    };
    std::vector<Case> cases = {
        {"rows null out", DODB_E_INVALID, [&] { return dodb_table_rows("t", 1, nullptr); }},
        {"rows long name", DODB_E_NO_TABLE, [&] { return dodb_table_rows(n64.data(), 64, u64); }},
        {"rows null name", DODB_E_NO_TABLE, [&] { return dodb_table_rows(nullptr, 1, u64); }},
        {"describe small", DODB_E_SMALL_BUFFER,
         [&] { return dodb_table_describe("t", 1, static_cast<dodb_column_descriptor*>(p), 3); }},
        {"describe null", DODB_E_INVALID, [&] { return dodb_table_describe("t", 1, nullptr, 9); }},
        {"get no column", DODB_E_NO_COLUMN, [&] { return dodb_column_get("t", 1, "zz", 2, &p, re); }},
        {"get empty name", DODB_E_NO_COLUMN, [&] { return dodb_column_get("t", 1, "", 0, &p, re); }},
        {"dirty null out", DODB_E_INVALID, [&] { return dodb_column_get_dirty("t", 1, "d", 1, nullptr, nullptr, re); }},
        {"write cell null", DODB_E_INVALID, [&] { return dodb_column_write_cell("t", 1, "i", 1, 0, nullptr, 4); }},
        {"write cell row", DODB_E_BOUND, [&] { return dodb_column_write_cell("t", 1, "i", 1, 1, &one, 4); }},
        {"write cell size", DODB_E_INVALID, [&] { return dodb_column_write_cell("t", 1, "i", 1, 0, &one, 2); }},
        {"scan null", DODB_E_INVALID, [&] { return dodb_dirty_scan("t", 1, "d", 1, nullptr, nullptr, nullptr, nullptr); }},
        {"clear token 0", DODB_E_STALE, [&] { return dodb_dirty_clear("t", 1, "d", 1, 0); }},
        {"blob null src", DODB_E_INVALID, [&] { return dodb_blob_write("t", 1, "b", 1, 0, nullptr); }},
        {"blob row", DODB_E_INVALID, [&] { return dodb_blob_write("t", 1, "b", 1, 1, &src); }},
        {"blob kind", DODB_E_KIND, [&] { return dodb_blob_write("t", 1, "s", 1, 0, &src); }},
        {"blob read null", DODB_E_INVALID, [&] { return dodb_blob_read("t", 1, "b", 1, 0, nullptr); }},
        {"text null", DODB_E_INVALID, [&] { return dodb_text_write("t", 1, "s", 1, 0, nullptr); }},
        {"text row", DODB_E_INVALID, [&] { return dodb_text_write("t", 1, "s", 1, 7, &src); }},
        {"insert null cells", DODB_E_INVALID, [&] { return dodb_insert_row("t", 1, nullptr); }},
        {"insert no table", DODB_E_NO_TABLE, [&] { return dodb_insert_row(n64.data(), 64, row); }},
        {"insert duplicate", DODB_E_DUPLICATE, [&] { return dodb_insert_row("t", 1, row); }},
        {"delete row", DODB_E_INVALID, [&] { return dodb_delete_row("t", 1, 1); }},
        {"commit over", DODB_E_BOUND, [&] { return dodb_table_commit_rows("t", 1, 100000); }},
        {"commit indexed", DODB_E_INVALID, [&] { return dodb_table_commit_rows("t", 1, 0); }},
        {"zonemap null", DODB_E_INVALID, [&] { return dodb_column_zonemap_entry("t", 1, "i", 1, 0, nullptr); }},
        {"zonemap index", DODB_E_BOUND, [&] { return dodb_column_rebuild_zonemap("t", 1, 4); }},
        {"move null", DODB_E_INVALID, [&] { return dodb_row_move(nullptr, 1, 0, "t", 1, nullptr); }},
        {"move same", DODB_E_INVALID, [&] { return dodb_row_move("t", 1, 0, "t", 1, nullptr); }},
        {"with column null", DODB_E_INVALID, [&] { return dodb_tables_with_column("i", 1, nullptr, 0, nullptr); }},
        {"probe null", DODB_E_INVALID, [&] { return dodb_column_probe_match(nullptr, nullptr, 0, nullptr); }},
        {"create null", DODB_E_INVALID, [&] { return dodb_table_create("u", 1, nullptr, 1); }},
        {"create long", DODB_E_INVALID,
         [&] {
             dodb_column_spec s{};
             s.name = "a";
             s.kind = DODB_INT;
             return dodb_table_create(n64.data(), 64, &s, 1);
         }},
        {"drop missing", DODB_E_NO_TABLE, [&] { return dodb_table_drop("zz", 2); }},
        {"probe record null", DODB_E_INVALID, [&] { return dodb_catalog_probe(nullptr); }},
        {"wal path null", DODB_E_INVALID, [&] { return dodb_wal_set_path(nullptr, 4); }},
        {"data dir null", DODB_E_INVALID, [&] { return dodb_set_data_dir(nullptr, 4); }},
        {"spatial missing", DODB_E_NO_TABLE, [&] { return dodb_spatial_rebuild_by_name("zz", 2); }},
    };
    for (const auto& c : cases) {
        std::memset(out.data(), 0x3C, out.size);
        Snapshot before = snap();
        EXPECT_EQ(c.call(), c.code) << c.what;
        EXPECT_TRUE(snap() == before) << c.what;
        EXPECT_TRUE(out.intact()) << c.what;
    }
    EXPECT_EQ(dodb_blob_cell(nullptr, 1, "b", 1, 0, 8), nullptr);
    EXPECT_EQ(dodb_blob_cell("t", 1, "b", 1, 5, 8), nullptr);
    EXPECT_EQ(dodb_blob_cell("t", 1, "s", 1, 0, 8), nullptr);
    EXPECT_EQ(t->rows, 1u);
}

}  // namespace
