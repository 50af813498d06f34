// Arenas, bitmaps, column storage and table records.
#include <dirent.h>
#include <random>
#include <set>

#include "DoDbTestUtil.h"
#include "Ecs/DoDB/DoDbStore.h"
#include "Ecs/DoDB/DoDbWal.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

using namespace dodbtest;

TEST(DoDbArena, SizeClasses) {
    struct Case {
        uint64_t n;
        int cls;
    } cases[] = {{0, -1}, {1, 0}, {32, 0}, {33, 1}, {64, 1}, {65, 2}, {1u << 20, 15}, {(1u << 20) + 1, -1}};
    for (const auto& c : cases) EXPECT_EQ(dodb_arena_size_class(c.n), c.cls) << c.n;
}

TEST(DoDbArena, ClassBlocksFreeListsAndBump) {
    dodb_arena* a = dodb_arena_create();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->bytesInUse, sizeof(dodb_arena));
    EXPECT_EQ(a->chunkCount, 1u);
    uint64_t base = a->bytesInUse;
    void* p33 = dodb_arena_alloc(a, 33, 8);
    EXPECT_EQ(a->bytesInUse, base + 64);  // a 33-byte request takes a 64-byte block
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p33) % 16, 0u);
    void* p40 = dodb_arena_alloc(a, 40, 8);
    dodb_arena_free(a, p40, 40);
    EXPECT_EQ(dodb_arena_alloc(a, 50, 8), p40);  // same class: the freed block comes back
    // 1 MiB is class 15; one byte more is bump-allocated and ignored when freed
    uint64_t before = a->bytesInUse;
    void* big = dodb_arena_alloc(a, 1u << 20, 16);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(a->bytesInUse, before + (1u << 20));
    void* bigger = dodb_arena_alloc(a, (1u << 20) + 1, 16);
    ASSERT_NE(bigger, nullptr);
    uint64_t inUse = a->bytesInUse;
    dodb_arena_free(a, bigger, (1u << 20) + 1);
    EXPECT_EQ(a->bytesInUse, inUse);
    // zero bytes: an aligned position, nothing consumed
    uint64_t z = a->bytesInUse;
    EXPECT_NE(dodb_arena_alloc(a, 0, 64), nullptr);
    EXPECT_EQ(a->bytesInUse, z);
    // alignment above 16 is honoured exactly
    void* al = dodb_arena_alloc(a, 10, 256);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(al) % 256, 0u);
    EXPECT_EQ(dodb_arena_alloc(a, 10, 3), nullptr);  // not a power of two
    dodb_arena_destroy(a);
}

TEST(DoDbArena, ChunksDoubleToLimitAndReset) {
    dodb_arena* a = dodb_arena_create();
    ASSERT_NE(a, nullptr);
    auto chunkSize = [](const dodb_arena_chunk* c) { return uint64_t(c->end - reinterpret_cast<const uint8_t*>(c)); };
    EXPECT_EQ(chunkSize(a->current), 2u << 20);
    // fill the first chunk beyond its remainder
    ASSERT_NE(dodb_arena_alloc(a, (2u << 20) - 4096, 16), nullptr);
    ASSERT_NE(dodb_arena_alloc(a, 8192, 16), nullptr);
    EXPECT_EQ(a->chunkCount, 2u);
    EXPECT_EQ(chunkSize(a->current), 4u << 20);
    // a request larger than twice the current chunk gets request + 96
    ASSERT_NE(dodb_arena_alloc(a, 20u << 20, 16), nullptr);
    EXPECT_EQ(chunkSize(a->current), (20u << 20) + 96);
    // doubling stops at 64 MiB
    ASSERT_NE(dodb_arena_alloc(a, 40u << 20, 16), nullptr);
    ASSERT_NE(dodb_arena_alloc(a, 40u << 20, 16), nullptr);
    EXPECT_LE(chunkSize(a->current), 64u << 20);
    dodb_arena_reset(a);
    EXPECT_EQ(a->bytesInUse, sizeof(dodb_arena));
    EXPECT_EQ(a->chunkCount, 1u);
    EXPECT_EQ(a->current, a->first);
    for (void* f : a->freeLists) EXPECT_EQ(f, nullptr);
    dodb_arena_destroy(a);
}

TEST(DoDbArena, RandomBlocksNeverOverlap) {
    dodb_arena* a = dodb_arena_create();
    std::mt19937_64 rng(7);
    struct Block {
        uint8_t* p;
        uint64_t n;
        uint8_t tag;
    };
    std::vector<Block> live;
    for (int i = 0; i < 20000; ++i) {
        if (!live.empty() && rng() % 3 == 0) {
            size_t k = rng() % live.size();
            for (uint64_t j = 0; j < live[k].n; ++j) ASSERT_EQ(live[k].p[j], live[k].tag);
            dodb_arena_free(a, live[k].p, live[k].n);
            live[k] = live.back();
            live.pop_back();
            continue;
        }
        uint64_t n = 1 + rng() % 3000;
        auto* p = static_cast<uint8_t*>(dodb_arena_alloc(a, n, 8));
        ASSERT_NE(p, nullptr);
        uint8_t tag = uint8_t(rng());
        std::memset(p, tag, n);
        live.push_back({p, n, tag});
    }
    for (const auto& b : live)
        for (uint64_t j = 0; j < b.n; ++j) ASSERT_EQ(b.p[j], b.tag);
    dodb_arena_destroy(a);
}

TEST(DoDbBitmap, SizesAndGrowth) {
    EXPECT_EQ(dodb_bitmap_bytes(0), 4096u);
    EXPECT_EQ(dodb_bitmap_bytes(32736), 4096u);  // 4092 + 4 bytes
    EXPECT_EQ(dodb_bitmap_bytes(32737), 8192u);
    uint8_t* b = dodb_bitmap_alloc_set(12);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xFF);  // whole bytes are filled
    EXPECT_EQ(b[2], 0x00);
    b[1] = 0x0F;
    uint8_t* g = dodb_bitmap_grow_set(b, 12, 40000);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g[1], 0x0F);  // bits past the old count in the old last byte keep their values
    for (int i = 2; i < 5000; ++i) ASSERT_EQ(g[i], 0xFF) << i;
    EXPECT_EQ(g[5000], 0);
    uint8_t* z = dodb_bitmap_grow(g, 40000, 80000);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z[4999], 0xFF);
    EXPECT_EQ(z[5000], 0);
    EXPECT_EQ(z[9999], 0);
    dodb_bitmap_free(z);
}

TEST(DoDbBitmap, SetRangeMatchesBitLoop) {
    std::mt19937 rng(3);
    for (int i = 0; i < 500; ++i) {
        uint64_t a = rng() % 300, b = a + rng() % 300;
        std::vector<uint8_t> x(128, 0), y(128, 0);
        dodb_bits_set_range(x.data(), a, b);
        for (uint64_t r = a; r < b; ++r) dodb_bit_set(y.data(), r);
        ASSERT_EQ(x, y) << a << " " << b;
    }
}

TEST(DoDbStorage, TableRecordAndGrowth) {
    FreshStore();
    dodb_table* t = MakeTable("T", {{"i", DODB_INT}, {"b", DODB_BOOL}, {"z", DODB_ZEROSIZE}, {"v", DODB_VARCHAR}});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->capacity, 1024u);
    EXPECT_EQ(t->rows, 0u);
    EXPECT_EQ(t->specialColumn, -1);
    EXPECT_EQ(t->columns[0].storageBytes, 4096u);
    EXPECT_EQ(t->columns[0].fd, -1);
    EXPECT_EQ(t->columns[3].storageBytes, 32768u);
    EXPECT_EQ(t->columns[1].width, 0u);
    EXPECT_NE(t->columns[1].data, nullptr);  // 1,024-bit array
    EXPECT_EQ(t->columns[2].data, nullptr);
    EXPECT_EQ(t->columns[2].validity, nullptr);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(t->columns[0].validity[i], 0xFF);
    // growth copies exactly the live rows
    int32_t vals[3] = {5, 6, 7};
    std::memcpy(t->columns[0].data, vals, 12);
    std::memset(t->columns[0].data + 12, 0x77, 100);
    ASSERT_EQ(dodb_column_grow_double(&t->columns[0], 3, 1024), 0);
    EXPECT_EQ(t->columns[0].storageBytes, 8192u);
    EXPECT_EQ(std::memcmp(t->columns[0].data, vals, 12), 0);
    EXPECT_EQ(t->columns[0].data[12], 0);
    EXPECT_EQ(dodb_column_resize(&t->columns[1], 0, 4096), -1);  // bit-packed: refused
    ASSERT_EQ(dodb_column_resize(&t->columns[3], 0, 5000), 0);
    EXPECT_EQ(t->columns[3].storageBytes, dodb_column_storage_bytes(5000, 32));
}

TEST(DoDbStorage, AosWidth) {
    FreshStore();
    dodb_column_def defs[1] = {{"m", DODB_FLOAT, DODB_COL_AOS | (4u << 24)}};
    dodb_table* t = dodb_table_record_create(dodb_catalog_arena(), "aos", 3, 1, defs, 5);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->columns[0].width, 16u);
    EXPECT_EQ(t->columns[0].flags, uint32_t(DODB_COL_AOS));
    EXPECT_EQ(dodb_table_record_create(nullptr, "x", 1, 1, defs, 0), nullptr);
}

TEST(DoDbStorage, AllocationFailureLeavesNoRecord) {
    FreshStore();
    dodb_column_def defs[2] = {{"a", DODB_INT, 0}, {"b", DODB_INT, 0}};
    dodb_sys_fail_allocs_after(2);
    dodb_table* t = dodb_table_record_create(dodb_catalog_arena(), "x", 1, 2, defs, 1);
    dodb_sys_fail_allocs_after(-1);
    EXPECT_EQ(t, nullptr);
    // growth failure keeps the old storage
    t = MakeTable("g", {{"a", DODB_BIGINT}});
    uint8_t* old = t->columns[0].data;
    old[0] = 42;
    dodb_sys_fail_allocs_after(0);
    EXPECT_EQ(dodb_column_grow_double(&t->columns[0], 1, 1024), -1);
    dodb_sys_fail_allocs_after(-1);
    EXPECT_EQ(t->columns[0].data, old);
    EXPECT_EQ(old[0], 42);
}

TEST(DoDbStorage, DataDirectoryColumnFiles) {
    FreshStore();
    char tmpl[] = "/tmp/dodb-cols-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    dodb_store_set_data_dir(dir.c_str(), dir.size());
    DoDbStoreState().columnFileCounter = 0;
    ASSERT_EQ(dodb_column_file_path(), int64_t(dir.size() + 15));
    EXPECT_EQ(std::string(dodb_column_file_path_buffer()), dir + "/col_000000.tmp");
    ASSERT_EQ(dodb_column_file_path(), int64_t(dir.size() + 15));
    EXPECT_EQ(std::string(dodb_column_file_path_buffer()), dir + "/col_000001.tmp");
    // a name taken by someone else is skipped, not truncated
    std::string taken = dir + "/col_000002.tmp";
    int64_t fd = dodb_sys_open(taken.c_str(), DODB_O_RDWR | DODB_O_CREAT, 0600);
    ASSERT_EQ(dodb_sys_write(fd, "keep", 4), 4);
    dodb_sys_close(fd);
    dodb_column_storage st = dodb_column_storage_alloc(1024, 8);
    ASSERT_NE(st.data, nullptr);
    EXPECT_GE(st.fd, 3);
    EXPECT_EQ(st.bytes, 8192u);
    EXPECT_EQ(std::string(dodb_column_file_path_buffer()), dir + "/col_000003.tmp");
    // The mapped file has no name left in the folder; the name someone else took stays.
    EXPECT_LT(dodb_sys_open((dir + "/col_000003.tmp").c_str(), DODB_O_RDONLY, 0), 0);
    fd = dodb_sys_open(taken.c_str(), DODB_O_RDONLY, 0);
    EXPECT_EQ(dodb_sys_lseek(fd, 0, 2), 4);
    dodb_sys_close(fd);
    // a file-backed column grows in place of its file, content kept
    dodb_column col{};
    col.kind = DODB_BIGINT;
    col.width = 8;
    col.data = st.data;
    col.storageBytes = st.bytes;
    col.fd = st.fd;
    for (int i = 0; i < 1024; ++i) std::memcpy(col.data + i * 8, &i, 4);
    ASSERT_EQ(dodb_column_grow_double(&col, 1024, 1024), 0);
    EXPECT_EQ(col.storageBytes, 16384u);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(std::memcmp(col.data + i * 8, &i, 4), 0);
    EXPECT_EQ(dodb_sys_lseek(col.fd, 0, 2), 16384);
    dodb_sys_free(col.data);
    dodb_sys_close(col.fd);
    // a directory over 220 bytes falls back to anonymous memory
    // (a folder of its own for each repeat: the warning below is once per folder and process)
    static int repeat = 0;
    std::string longDir = "/tmp/" + std::string(230, 'd') + std::to_string(repeat++);
    dodb_store_set_data_dir(longDir.c_str(), longDir.size());
    EXPECT_EQ(dodb_column_file_path(), -1);
    // ... and says so once for that folder.
    testing::internal::CaptureStderr();
    dodb_column_storage anon = dodb_column_storage_alloc(10, 4);
    dodb_column_storage again = dodb_column_storage_alloc(10, 4);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(anon.fd, -1);
    EXPECT_NE(anon.data, nullptr);
    const size_t first = said.find("no column file could be made in " + longDir);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("no column file", first + 1), std::string::npos) << said;
    dodb_sys_free(anon.data);
    dodb_sys_free(again.data);
    dodb_store_set_data_dir(nullptr, 0);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

// Starts and stops over one data folder leave only the log there; column-file names a
// killed store left behind are removed by the next start, and its logged data is intact.
TEST(DoDbStorage, ADataFolderKeepsOnlyWhatTheStoreNeeds) {
    char tmpl[] = "/tmp/dodb-folder-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    auto names = [&] {
        std::vector<std::string> out;
        if (DIR* d = opendir(dir.c_str())) {
            while (const dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.emplace_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // Stands in for the SQL layer: a logged statement is the name of a table to make.
    static const auto create = [](const char* text, uint64_t n) -> int64_t {
        dodb_column_spec spec{};
        spec.name = "v";
        spec.kind = DODB_BIGINT;
        return dodb_table_create(text, n, &spec, 1);
    };
    dodb_shutdown();
    dodb_wal_set_statement_runner(create);
    ASSERT_EQ(dodb_set_data_dir(dir.c_str(), dir.size()), 0);
    for (int run = 0; run < 10; ++run) {
        ASSERT_EQ(dodb_init(), 0) << run;
        const std::string name = "t" + std::to_string(run);
        ASSERT_GE(create(name.data(), name.size()), 0);
        ASSERT_EQ(dodb_wal_log_statement(name.data(), name.size()), 0);
        for (int64_t v = 0; v < 3000; ++v) {
            const void* cells[1] = {&v};
            ASSERT_GE(dodb_insert_row(name.data(), name.size(), cells), 0);
        }
        dodb_shutdown();
        EXPECT_EQ(names(), std::vector<std::string>{"dodb.wal"}) << run;
    }
    // Names a store left when it was killed between making and unlinking them.
    for (const char* left : {"col_000000.tmp", "col_000017.tmp", "col_123456.tmp"}) {
        const int64_t fd = dodb_sys_open((dir + "/" + left).c_str(), DODB_O_RDWR | DODB_O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        dodb_sys_close(fd);
    }
    const int64_t other = dodb_sys_open((dir + "/col_1.tmp").c_str(), DODB_O_RDWR | DODB_O_CREAT, 0600);
    ASSERT_GE(other, 0);
    dodb_sys_close(other);
    ASSERT_EQ(dodb_init(), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"col_1.tmp", "dodb.wal"}));
    uint64_t rows = 0;
    EXPECT_EQ(dodb_table_rows("t9", 2, &rows), 0);
    EXPECT_EQ(rows, 3000u);
    dodb_shutdown();
    dodb_wal_set_statement_runner(nullptr);
    dodb_set_data_dir(nullptr, 0);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

// A store started again in the same process takes back what the earlier start's tables
// held (columns and table records), instead of keeping one whole store per start.
TEST(DoDbStorage, ARestartTakesBackTheEarlierStartsPages) {
    char tmpl[] = "/tmp/dodb-restart-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string wal = std::string(tmpl) + "/dodb.wal";
    dodb_shutdown();
    dodb_set_data_dir(nullptr, 0);
    dodb_wal_set_path(wal.data(), wal.size());
    dodb_wal_suppress(1);
    constexpr int kStarts = 5;
    uint64_t started[kStarts] = {};
    uint64_t filled = 0;
    for (int run = 0; run < kStarts; ++run) {
        ASSERT_EQ(dodb_init(), 0) << run;
        started[run] = dodb_sys_allocated_bytes();
        for (const char* name : {"a", "b", "c"}) {
            dodb_column_spec spec[2] = {};
            spec[0].name = "v";
            spec[0].kind = DODB_BIGINT;
            spec[1].name = "w";
            spec[1].kind = DODB_DOUBLE;
            ASSERT_GE(dodb_table_create(name, 1, spec, 2), 0) << run;
            for (int64_t v = 0; v < 20000; ++v) {
                const double w = double(v);
                const void* cells[2] = {&v, &w};
                ASSERT_GE(dodb_insert_row(name, 1, cells), 0) << run;
            }
        }
        filled = dodb_sys_allocated_bytes();
        dodb_shutdown();
    }
    dodb_wal_suppress(0);
    dodb_wal_set_path(nullptr, 0);
    std::string cmd = "rm -rf '" + std::string(tmpl) + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    const uint64_t tables = filled - started[kStarts - 1];
    ASSERT_GT(tables, 3u * 20000u * 16u);
    for (int run = 2; run < kStarts; ++run)
        EXPECT_LT(started[run], started[1] + tables / 4)
            << "start " << run << ": " << started[run] << " B against " << started[1] << " B, tables "
            << tables << " B";
}

TEST(DoDbStorage, CopyBytesOnEveryPath) {
    std::mt19937 rng(11);
    std::vector<uint8_t> src(1000), dst(1000);
    for (auto& b : src) b = uint8_t(rng());
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        for (uint64_t n : {0u, 1u, 31u, 32u, 33u, 127u, 128u, 129u, 999u}) {
            std::fill(dst.begin(), dst.end(), 0xCC);
            dodb_copy_bytes(dst.data(), src.data(), n);
            ASSERT_EQ(std::memcmp(dst.data(), src.data(), n), 0) << LevelName(level) << " " << n;
            if (n < dst.size()) {
                ASSERT_EQ(dst[n], 0xCC);
            }
        }
    }
    dodb_cpu_force_level(-1);
}

}  // namespace
