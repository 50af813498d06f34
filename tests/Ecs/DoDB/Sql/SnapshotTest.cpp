// Snapshots and the manifest, from files this test writes byte by byte: table loads with
// every column kind, heaps, NULL bitmaps, compound lanes, keys, foreign keys, named indexes
// and column extras; malformed images refused whole, mutated images never read outside
// themselves; dodb_init with a manifest (generations, fall-back names, the log it names,
// refused log names, the checkpoint replay resumes from).
#include "ChangeTestUtil.h"

#include <fstream>
#include <random>
#include <sys/stat.h>

#include "SnapshotWriter.h"

using namespace changetest;
using namespace snapwriter;

namespace {

class SnapshotStore : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dodb-snapshot-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dodb_shutdown();
        dodb_detect_cpu_features();
        ASSERT_EQ(dodb_store_arenas_ensure(), 0);
        ForgetTables();
        ASSERT_EQ(dodb_set_data_dir(dir.data(), dir.size()), 0);
        dodb_snapshot_restore_enable(1);
    }
    void TearDown() override {
        dodb_shutdown();
        ForgetTables();
        dodb_snapshot_restore_enable(0);
        dodb_set_data_dir("", 0);
        dodb_wal_set_path(nullptr, 0);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 std::streamsize(bytes.size()));
    }
    int64_t Init() {
        const int64_t rc = dodb_init();
        if (rc == 0) dodb_wal_suppress(0);
        return rc;
    }
    std::string dir;
};

// A table of every kind the loader reads, three rows.
Snapshot Items(const std::string& name = "items") {
    Snapshot s;
    s.table = name;
    s.rows = 3;
    SnapColumn id{"id", 2, 4};
    id.data = Cells<int32_t>({1, 2, 3});
    SnapColumn big{"big", 3, 8};
    big.data = Cells<int64_t>({-5, 1ll << 40, 7});
    big.range = true;
    big.low = -10;
    big.high = 1ll << 41;
    std::vector<SnapColumn> pos;
    for (int k = 0; k < 3; ++k) {
        SnapColumn p{"pos_" + std::to_string(k), 8, 4, 2u << 16, 1, 3};
        p.data = Cells<float>({float(k), float(10 + k), float(20 + k)});
        pos.push_back(p);
    }
    const std::string inline22(22, 'i'), long23(23, 'L');
    SnapColumn text{"name", 11, 32};
    text.data = TextCells({inline22, "", long23});
    text.nulls = {false, true, false};
    text.heap = {long23};  // the NULL row takes no entry
    SnapColumn flag{"flag", 10, 0};
    flag.data = {0b101};
    SnapColumn blob{"payload", 12, 16};
    blob.data.assign(48, 0);
    const uint32_t four = 4;
    std::memcpy(blob.data.data() + 16 + 8, &four, 4);
    blob.heap = {"blob"};
    SnapColumn def{"d1", 2, 4};
    def.data = Cells<int32_t>({9, 9, 9});
    def.encoding = 1;
    def.parameter = 9;
    SnapColumn def2{"d2", 11, 32};
    def2.data = TextCells({"x", "y", "z"});
    def2.encoding = 2;
    def2.parameterBlock = {'h', 'i'};
    s.columns = {id, big};
    s.columns.insert(s.columns.end(), pos.begin(), pos.end());
    s.columns.insert(s.columns.end(), {text, flag, blob, def, def2});
    s.keyColumn = 0;
    s.keys = {{1, 1, 0}};
    s.identity = true;
    s.nextIdentity = 50;
    s.indexes = {Link{0, 1, 0, 6, "by_big"}};
    return s;
}

TEST_F(SnapshotStore, ATableLoadsWithEveryExtra) {
    ASSERT_EQ(Init(), 0);
    const std::vector<uint8_t> image = Items().Build();
    const uint64_t logBefore = dodb_wal_end_offset();
    ASSERT_EQ(dodb_snapshot_load_table(image.data(), image.size()), 0);
    EXPECT_EQ(dodb_wal_end_offset(), logBefore) << "loaded rows carry no log records";
    const dodb_table* t = dodb_table_find_exact("items", 5);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(dodb_table_find_exact("ITEMS", 5), nullptr);
    ASSERT_EQ(t->rows, 3u);
    EXPECT_EQ(StoredCell<int64_t>("items", "big", 1), 1ll << 40);
    EXPECT_EQ(StoredCell<float>("items", "pos_2", 2), 22.0f);
    EXPECT_EQ(StoredText("items", "name", 0), std::string(22, 'i'));
    EXPECT_TRUE(IsNull("items", "name", 1));
    EXPECT_EQ(StoredText("items", "name", 2), std::string(23, 'L'));
    EXPECT_TRUE(dodb_bit_get(StoredColumn("items", "flag")->data, 0));
    EXPECT_FALSE(dodb_bit_get(StoredColumn("items", "flag")->data, 1));
    const void* blob = nullptr;
    EXPECT_EQ(dodb_blob_read("items", 5, "payload", 7, 1, &blob), 4);
    EXPECT_EQ(std::memcmp(blob, "blob", 4), 0);
    const dodb_column* big = StoredColumn("items", "big");
    EXPECT_TRUE(big->hasCheck);
    EXPECT_EQ(big->checkMax, 1ll << 41);
    EXPECT_EQ(StoredColumn("items", "pos_1")->group, 1u);
    EXPECT_EQ(StoredColumn("items", "pos_1")->lanes, 3u);
    EXPECT_TRUE(StoredColumn("items", "d1")->flags & DODB_COL_HAS_DEFAULT);
    EXPECT_EQ(StoredColumn("items", "d1")->defaultValue, 9u);
    EXPECT_EQ(StoredColumn("items", "d2")->defaultLength, 2u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(StoredColumn("items", "d2")->defaultValue), "hi", 2), 0);
    EXPECT_EQ(t->specialColumn, 0);
    EXPECT_EQ(t->nextIdentity, 50);
    // The primary key holds: a second row with id 2 is refused.
    const int32_t two = 2;
    const void* cells[12] = {&two};
    EXPECT_EQ(dodb_insert_row("items", 5, cells), -24);
    EXPECT_EQ(dodb_index_drop_named("by_big", 6), 0) << "the named index was made";

    // A child with a foreign key into items, loaded while checks are suspended.
    Snapshot child;
    child.table = "child";
    child.rows = 1;
    SnapColumn ref{"item", 2, 4};
    ref.data = Cells<int32_t>({99});  // no such parent row: loads, checks were suspended
    child.columns = {ref};
    child.foreignKeys = {Link{0, 0, 0, 0, "items"}};
    const std::vector<uint8_t> ci = child.Build();
    ASSERT_EQ(dodb_snapshot_load_table(ci.data(), ci.size()), 0);
    const int32_t missing = 77;
    const void* row[1] = {&missing};
    EXPECT_LT(dodb_insert_row("child", 5, row), 0) << "the constraint is back after the load";
}

TEST_F(SnapshotStore, MalformedImagesAreRefusedWhole) {
    ASSERT_EQ(Init(), 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
    };
    std::vector<Case> cases;
    const std::vector<uint8_t> good = Items().Build();
    cases.push_back({"255 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 255)});
    auto with = [&](const char* what, auto change) {
        Snapshot s = Items();
        change(s);
        cases.push_back({what, s.Build()});
    };
    auto patched = [&](const char* what, size_t at, uint32_t value) {
        std::vector<uint8_t> b = good;
        Put32(b, at, value);
        cases.push_back({what, b});
    };
    patched("no columns", 80, 0);
    patched("65 columns", 80, 65);
    with("a third lane named _3", [](Snapshot& s) { s.columns[4].name = "pos_3"; });
    with("a lane of another kind", [](Snapshot& s) { s.columns[3].kind = 2; });
    with("a group of the wrong lane count", [](Snapshot& s) {
        for (int k = 2; k < 5; ++k) s.columns[k].lanes = 2;
    });
    with("flag bit 0x08", [](Snapshot& s) { s.columns[0].flags |= 0x08; });
    with("a width other than the kind's", [](Snapshot& s) { s.columns[0].width = 8; });
    with("a long text without a heap", [](Snapshot& s) { s.columns[5].heap.clear(); });
    with("a heap entry past the heap", [](Snapshot& s) { s.columns[5].heap = {"short"}; });
    with("five composite keys", [](Snapshot& s) { s.keys.assign(5, {1, 0, 0}); });
    with("a key column past the table", [](Snapshot& s) { s.keys = {{1, 0, 40}}; });
    with("an index kind 2", [](Snapshot& s) { s.indexes[0].a = 2; });
    with("an 8-byte default on a text column", [](Snapshot& s) { s.columns[5].encoding = 1; });
    with("a text default on an INT column", [](Snapshot& s) {
        s.columns[0].encoding = 2;
        s.columns[0].parameterBlock = {'x'};
    });
    with("an index name of 64", [](Snapshot& s) { s.indexes[0].length = 64; });
    const size_t dataAt = 256 + 88;
    patched("column data past the end", dataAt, uint32_t(good.size() - 4));
    patched("a NULL bitmap past the end", 256 + 160 * 5 + 104, uint32_t(good.size()));
    patched("a heap past the end", 256 + 160 * 5 + 136, uint32_t(good.size() - 8));
    {
        std::vector<uint8_t> b = good;
        b[0] = 'X';
        cases.push_back({"magic", b});
    }
    for (const Case& c : cases) {
        const std::string before = DumpAll();
        const int64_t rc = dodb_snapshot_load_table(c.image.data(), c.image.size());
        EXPECT_EQ(rc, -33) << c.what;
        EXPECT_EQ(DumpAll(), before) << c.what << ": a refused image makes nothing";
    }
}

TEST_F(SnapshotStore, MutatedImagesLoadOrAreRefused) {
    ASSERT_EQ(Init(), 0);
    const std::vector<uint8_t> good = Items().Build();
    std::mt19937 g(21);
    size_t loaded = 0, refused = 0;
    for (int i = 0; i < 10000; ++i) {
        std::vector<uint8_t> b = good;
        const int edits = 1 + int(g() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = g() % b.size();
            b[at] = g() % 3 ? uint8_t(g()) : uint8_t(b[at] ^ (1u << (g() % 8)));
        }
        if (g() % 8 == 0) b.resize(g() % b.size());
        const int64_t rc = dodb_snapshot_load_table(b.data(), b.size());
        (rc == 0 ? loaded : refused) += 1;
        dodb_catalogue* cat = dodb_catalogue_get();
        for (uint32_t s = 0; s < kDoDbMaxTables; ++s)
            if (dodb_table* t = cat->slots[s]) {
                const std::string n(t->name, strnlen(t->name, 64));
                dodb_table_drop(n.data(), n.size());
            }
        for (const char* index : {"by_big"}) dodb_index_drop_named(index, strlen(index));
    }
    EXPECT_GT(loaded, 0u);
    EXPECT_GT(refused, 0u);
}

TEST_F(SnapshotStore, InitLoadsTheManifestsSnapshotsAndResumesTheLog) {
    // A log of its own: a table, then two rows; the checkpoint lies after the first row.
    ASSERT_EQ(dodb_wal_set_path((dir + "/run.wal").c_str(), dir.size() + 8), 0);
    ASSERT_EQ(Init(), 0);
    ASSERT_GT(ChangeExec("CREATE TABLE w (id INT)").rc, 0);
    ASSERT_GT(ChangeExec("INSERT INTO w VALUES (1)").rc, 0);
    ASSERT_EQ(dodb_sync(), 0);
    const uint64_t checkpoint = dodb_wal_end_offset();
    ASSERT_GT(ChangeExec("INSERT INTO w VALUES (2)").rc, 0);
    ASSERT_EQ(dodb_sync(), 0);
    dodb_shutdown();
    ForgetTables();

    Snapshot w;
    w.table = "w";
    w.rows = 1;
    SnapColumn id{"id", 2, 4};
    id.data = Cells<int32_t>({1});
    w.columns = {id};
    Snapshot other = Items();
    Write("t_12.snap", Items("gen0").Build());
    Write("t_5.g7.snap", w.Build());
    Write("dodb.manifest", Manifest(7, "run.wal", checkpoint, {5, 12}));
    struct stat before{};
    ASSERT_EQ(stat((dir + "/run.wal").c_str(), &before), 0);
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(std::string(dodb_wal_path()), dir + "/run.wal");
    ASSERT_NE(dodb_table_find_exact("gen0", 4), nullptr) << "t_12.g7.snap is missing: t_12.snap";
    ASSERT_NE(Table("w"), nullptr);
    ASSERT_EQ(Table("w")->rows, 2u) << "the snapshot's row, then the log from the checkpoint";
    EXPECT_EQ(StoredCell<int32_t>("w", "id", 1), 2);
    struct stat after{};
    ASSERT_EQ(stat((dir + "/run.wal").c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size) << "loading wrote nothing to the log";
    dodb_shutdown();
    ForgetTables();

    // Both names of a listed table missing: the start fails.
    Write("dodb.manifest", Manifest(7, "run.wal", checkpoint, {5, 99}));
    EXPECT_EQ(dodb_init(), -33);
    EXPECT_FALSE(dodb_is_ready());
    ForgetTables();
}

TEST_F(SnapshotStore, ManifestsNamingNoPlainLogAreNotApplied) {
    Write("t_1.snap", Items().Build());
    for (const std::string& name : {std::string("dodb.wal"), std::string(""), std::string("../x.wal"),
                                    std::string("a/b.wal"), std::string(".."), std::string("a\x01.wal"),
                                    std::string("a\\b.wal")}) {
        SCOPED_TRACE(name);
        Write("dodb.manifest", Manifest(0, name, 8, {1}));
        EXPECT_EQ(dodb_manifest_load(), 0);
        ASSERT_EQ(dodb_set_data_dir(dir.data(), dir.size()), 0);
        ASSERT_EQ(Init(), 0);
        EXPECT_EQ(std::string(dodb_wal_path()), dir + "/dodb.wal");
        EXPECT_EQ(dodb_table_find_exact("items", 5), nullptr) << "no snapshot was loaded";
        dodb_shutdown();
        ForgetTables();
    }
    Write("dodb.manifest", Manifest(0, "good.wal", 8, {1}));
    EXPECT_EQ(dodb_manifest_load(), 1);
    EXPECT_EQ(std::string(dodb_wal_path()), dir + "/good.wal");
}

TEST_F(SnapshotStore, PathsAndTheEntriesCodes) {
    char out[128];
    struct Case {
        uint32_t id, generation;
        const char* want;
    };
    for (Case c : {Case{0, 0, "/d/t_0.snap"}, Case{12, 7, "/d/t_12.g7.snap"}, Case{4294967295u, 10, "/d/t_4294967295.g10.snap"}}) {
        EXPECT_EQ(dodb_snapshot_path(out, "/d", 2, c.id, c.generation), int64_t(strlen(c.want)));
        EXPECT_STREQ(out, c.want);
    }
    EXPECT_EQ(dodb_snapshot_load_all(), -34) << "the store is not open";
    dodb_set_data_dir("", 0);
    ASSERT_EQ(dodb_wal_set_path((dir + "/x.wal").c_str(), dir.size() + 6), 0);
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(dodb_snapshot_load_all(), -32) << "no data directory";
}

// With QV_WRITE_SNAPSHOT_SEEDS=<folder>, writes the fuzz seeds.
TEST(SnapshotSeeds, Write) {
    const char* folder = getenv("QV_WRITE_SNAPSHOT_SEEDS");
    if (!folder) GTEST_SKIP() << "QV_WRITE_SNAPSHOT_SEEDS is not set";
    auto put = [&](const std::string& name, const std::vector<uint8_t>& b) {
        std::ofstream(std::string(folder) + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    };
    put("items.snap", Items().Build());
    Snapshot small;
    small.table = "s";
    small.rows = 2;
    SnapColumn c{"v", 3, 8};
    c.data = Cells<int64_t>({1, 2});
    small.columns = {c};
    put("small.snap", small.Build());
    put("manifest", Manifest(3, "run.wal", 8, {1, 2}));
}

}  // namespace
