// The write-ahead log: file header, record format and checksums, the buffer, the records
// the C entries write (and do not write after a refusal), and replay of good, torn,
// corrupt and foreign files.
#include <fstream>
#include <iterator>

#include "DoDbTestUtil.h"
#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/DoDbWal.h"

namespace {

using namespace dodbtest;

std::vector<uint8_t> ReadFile(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The log's bytes: while the store holds the log open, the file runs on in the zeros laid
// ahead of the log's end, which are checked and left out.
std::vector<uint8_t> LogBytes(const std::string& p) {
    std::vector<uint8_t> b = ReadFile(p);
    const uint64_t end = dodb_wal_end_offset();
    if (!dodb_wal_is_open() || b.size() <= end) return b;
    for (uint64_t i = end; i < b.size(); ++i) {
        if (b[i]) {
            ADD_FAILURE() << "byte " << i << " past the log's end " << end << " is not zero";
            break;
        }
    }
    b.resize(end);
    return b;
}

void WriteFile(const std::string& p, const std::vector<uint8_t>& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

uint32_t BitwiseCrc(uint32_t c, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c;
}

std::vector<std::string> g_ran;

// Stands in for the SQL layer: "CREATE name" makes a table (v BIGINT UNIQUE, s VARCHAR,
// b BLOB, h INT16, f BOOL); anything else is only recorded.
int64_t FakeRunner(const char* text, uint64_t n) {
    std::string s(text, n);
    g_ran.push_back(s);
    if (s.rfind("CREATE ", 0) == 0) {
        std::string name = s.substr(7);
        dodb_column_spec specs[5] = {};
        const char* names[5] = {"v", "s", "b", "h", "f"};
        uint32_t kinds[5] = {DODB_BIGINT, DODB_VARCHAR, DODB_BLOB, DODB_INT16, DODB_BOOL};
        for (int i = 0; i < 5; ++i) {
            specs[i].name = names[i];
            specs[i].kind = kinds[i];
        }
        specs[0].flags = DODB_COL_UNIQUE;
        return dodb_table_create(name.data(), name.size(), specs, 5);
    }
    return 0;
}

class DoDbWalTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        g_ran.clear();
        dodb_wal_set_statement_runner(FakeRunner);
    }
    void TearDown() override {
        dodb_wal_set_statement_runner(nullptr);
        StoreFixture::TearDown();
    }
    // What the SQL layer does after a successful change statement.
    void Statement(const std::string& s) {
        FakeRunner(s.data(), s.size());
        ASSERT_EQ(dodb_wal_log_statement(s.data(), s.size()), 0);
        ASSERT_EQ(dodb_wal_sync(), 0);
    }
    int64_t Insert(const char* table, int64_t v, const std::string& s, const std::string& blob, int16_t h, bool f) {
        dodb_text_cell text = Text(s);
        dodb_blob_slot b{reinterpret_cast<uint8_t*>(const_cast<char*>(blob.data())), uint32_t(blob.size()), 0};
        uint8_t fb = f;
        const void* cells[5] = {&v, &text, &b, &h, &fb};
        return dodb_insert_row(table, strlen(table), cells);
    }
    // Restart: a fresh catalogue and a replay of the file.
    int64_t Restart() {
        dodb_shutdown();
        g_ran.clear();
        EXPECT_EQ(dodb_init(), 0);
        return dodb_last_replay_count();
    }
};

TEST_F(DoDbWalTest, FreshAndShortFilesGetAHeader) {
    auto bytes = LogBytes(walPath);
    const std::vector<uint8_t> header{'D', 'O', 'D', 'B', 1, 0, 0, 0};
    EXPECT_EQ(bytes, header);
    dodb_shutdown();
    WriteFile(walPath, {'D', 'O', 'D', 1, 0});
    ASSERT_EQ(dodb_init(), 0);
    EXPECT_EQ(LogBytes(walPath), header);
}

TEST_F(DoDbWalTest, ForeignFilesAreRefusedUntouched) {
    dodb_shutdown();
    std::vector<uint8_t> foreign{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    WriteFile(walPath, foreign);
    EXPECT_EQ(dodb_init(), DODB_E_PARAMETER);
    EXPECT_FALSE(dodb_is_ready());
    EXPECT_EQ(LogBytes(walPath), foreign);
    std::vector<uint8_t> v2{'D', 'O', 'D', 'B', 2, 0, 0, 0, 9, 9, 9, 9};
    WriteFile(walPath, v2);
    EXPECT_EQ(dodb_init(), DODB_E_PARAMETER);
    EXPECT_EQ(LogBytes(walPath), v2);
    EXPECT_EQ(dodb_wal_log_statement("x", 1), 0);  // buffered: nothing can reach the file
    EXPECT_EQ(dodb_wal_sync(), -1);
    EXPECT_EQ(LogBytes(walPath), v2);
}

TEST_F(DoDbWalTest, RecordFormatAndChecksum) {
    EXPECT_EQ(dodb_crc32_update(0, "abc", 3), 0xCA6598D0u);
    ASSERT_EQ(dodb_wal_log_statement("Z", 1), 0);
    ASSERT_EQ(dodb_wal_sync(), 0);
    auto b = LogBytes(walPath);
    ASSERT_EQ(b.size(), 8u + 36u);
    const uint8_t* r = b.data() + 8;
    uint32_t len, f16, row, crc;
    std::memcpy(&len, r, 4);
    std::memcpy(&f16, r + 16, 4);
    std::memcpy(&row, r + 20, 4);
    std::memcpy(&crc, r + 24, 4);
    EXPECT_EQ(len, 36u);
    EXPECT_EQ(r[4], 7);
    EXPECT_EQ(f16, 0xFFFFFFFFu);
    EXPECT_EQ(row, 0xFFFFFFFFu);
    EXPECT_EQ(r[32], 'Z');
    EXPECT_EQ(r[33] | r[34] | r[35], 0);
    uint32_t want = BitwiseCrc(BitwiseCrc(0, r + 4, 20), r + 32, 4);
    EXPECT_EQ(crc, want);
}

TEST_F(DoDbWalTest, BufferLimits) {
    std::string big(65504, 's');
    EXPECT_EQ(dodb_wal_log_statement(big.data(), big.size()), 0);
    EXPECT_EQ(dodb_wal_fill(), 65536u);
    std::string over(65505, 's');
    EXPECT_EQ(dodb_wal_log_statement(over.data(), over.size()), DODB_E_INVALID);
    ASSERT_EQ(dodb_wal_flush(), 0);
    std::string a(65536 - 32 - 40, 'a');
    ASSERT_EQ(dodb_wal_log_statement(a.data(), a.size()), 0);
    uint64_t end = dodb_wal_end_offset();
    ASSERT_EQ(dodb_wal_log_statement(std::string(8, 'b').data(), 8), 0);  // exactly fills the buffer
    EXPECT_EQ(dodb_wal_end_offset(), end);
    ASSERT_EQ(dodb_wal_log_statement("c", 1), 0);  // one more flushes first
    EXPECT_GT(dodb_wal_end_offset(), end);
    EXPECT_EQ(dodb_wal_log_generated_rows("t", 0, 1, 1), DODB_E_INVALID);
    EXPECT_EQ(dodb_wal_log_generated_rows(std::string(65, 't').data(), 65, 1, 1), DODB_E_INVALID);
}

TEST_F(DoDbWalTest, InsertsAreLoggedRefusalsAreNot) {
    Statement("CREATE t");
    uint64_t size0 = LogBytes(walPath).size();
    ASSERT_EQ(Insert("t", 1, "short", "", 1, true), 0);
    uint64_t size1 = LogBytes(walPath).size();
    EXPECT_GT(size1, size0);
    EXPECT_EQ(Insert("t", 1, "again", "", 1, true), DODB_E_DUPLICATE);
    EXPECT_EQ(LogBytes(walPath).size(), size1);
    std::string huge(kDoDbWalRecordLimit, 'h');
    EXPECT_EQ(Insert("t", 2, "x", huge, 0, false), DODB_E_LOG_LIMIT);
    EXPECT_GT(dodb_wal_refused_bytes(), int64_t(kDoDbWalRecordLimit));
    EXPECT_EQ(dodb_find_table("t", 1)->rows, 1u);
    EXPECT_EQ(LogBytes(walPath).size(), size1);
    EXPECT_EQ(dodb_wal_record_limit(), 16777216);
    dodb_byte_source src{huge.data(), uint32_t(huge.size())};
    EXPECT_EQ(dodb_blob_write("t", 1, "b", 1, 0, &src), DODB_E_LOG_LIMIT);
    const void* out = nullptr;
    EXPECT_EQ(dodb_blob_read("t", 1, "b", 1, 0, &out), 0);
    // suppressed: nothing is written at all
    dodb_wal_suppress(1);
    ASSERT_EQ(Insert("t", 3, "quiet", "", 0, false), 1);
    EXPECT_EQ(LogBytes(walPath).size(), size1);
    dodb_wal_suppress(0);
}

TEST_F(DoDbWalTest, ReplayRestoresRowsAndBlobs) {
    Statement("CREATE t");
    std::string longText(100, 'L'), blob = "blob bytes";
    ASSERT_EQ(Insert("t", 10, "inline", "", -5, true), 0);
    ASSERT_EQ(Insert("t", 11, longText, blob, 300, false), 1);
    dodb_text_cell none{};
    int64_t v = 12;
    const void* sparse[5] = {&v, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(dodb_insert_row("t", 1, sparse), 2);
    (void)none;
    dodb_byte_source src{"new blob", 8};
    ASSERT_EQ(dodb_blob_write("t", 1, "b", 1, 0, &src), 0);
    EXPECT_EQ(Restart(), 5);  // statement, three rows, one BLOB write
    ASSERT_EQ(g_ran.size(), 1u);
    dodb_table* t = dodb_find_table("t", 1);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->rows, 3u);
    int64_t got;
    std::memcpy(&got, t->columns[0].data + 8, 8);
    EXPECT_EQ(got, 11);
    EXPECT_EQ(dodb_text_cell_equals(t->columns[1].data + 32, longText.data(), 100), 1);
    EXPECT_EQ(dodb_text_cell_equals(t->columns[1].data, "inline", 6), 1);
    int16_t h;
    std::memcpy(&h, t->columns[3].data + 2, 2);
    EXPECT_EQ(h, 300);
    std::memcpy(&h, t->columns[3].data, 2);
    EXPECT_EQ(h, -5);
    EXPECT_TRUE(dodb_bit_get(t->columns[4].data, 0));
    EXPECT_FALSE(dodb_bit_get(t->columns[1].validity, 2));
    const void* out = nullptr;
    EXPECT_EQ(dodb_blob_read("t", 1, "b", 1, 0, &out), 8);
    EXPECT_EQ(std::memcmp(out, "new blob", 8), 0);
    EXPECT_EQ(dodb_blob_read("t", 1, "b", 1, 1, &out), 10);
    EXPECT_EQ(dodb_hash_index_find_u64(t->columns[0].hashIndex, 12), 2);
}

TEST_F(DoDbWalTest, TornTailIsCutAndAppendsContinueThere) {
    Statement("CREATE t");
    ASSERT_EQ(Insert("t", 1, "a", "", 0, false), 0);
    uint64_t good = LogBytes(walPath).size();
    ASSERT_EQ(Insert("t", 2, "b", "xyz", 0, false), 1);
    dodb_shutdown();
    auto bytes = LogBytes(walPath);
    for (uint64_t cut = good + 1; cut < bytes.size(); cut += 7) {
        WriteFile(walPath, std::vector<uint8_t>(bytes.begin(), bytes.begin() + int64_t(cut)));
        EXPECT_EQ(Restart(), 2) << cut;
        EXPECT_EQ(LogBytes(walPath).size(), good);
        EXPECT_EQ(dodb_find_table("t", 1)->rows, 1u);
        dodb_shutdown();
    }
    WriteFile(walPath, std::vector<uint8_t>(bytes.begin(), bytes.begin() + int64_t(good) + 5));
    Restart();
    ASSERT_EQ(Insert("t", 3, "c", "", 0, false), 1);
    EXPECT_EQ(Restart(), 3);
    EXPECT_EQ(dodb_find_table("t", 1)->rows, 2u);
}

// A synced append writes into zeros laid ahead of the log's end, so the file is longer than
// the log while it is open; a close cuts them off, and so does the next start after a
// process that ended without closing: its whole records replay, a record torn by the end
// (its missing bytes still zeros) goes quietly, and appends continue at the log's end.
TEST_F(DoDbWalTest, ZerosLaidAheadAreCutAtCloseAndAtTheNextStart) {
    Statement("CREATE t");
    for (int i = 0; i < 2; ++i) Statement("CREATE u" + std::to_string(i));
    const uint64_t lastStart = dodb_wal_end_offset();
    Statement("CREATE u2");
    const uint64_t end = dodb_wal_end_offset();
    const std::vector<uint8_t> file = ReadFile(walPath);
    ASSERT_GT(file.size(), end) << "no zeros were laid ahead of the log's end";
    const std::vector<uint8_t> log = LogBytes(walPath);
    dodb_shutdown();
    EXPECT_EQ(ReadFile(walPath), log) << "a close leaves the log alone";

    struct Case {
        const char* what;
        uint64_t keep;  // bytes of the log kept before the zeros
        int64_t replayed;
        uint64_t endAfter;
    } cases[] = {
        {"ended after its last sync", end, 4, end},
        {"ended inside the last record's write", lastStart + 36, 3, lastStart},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> left(file.size(), 0);
        std::copy(log.begin(), log.begin() + int64_t(c.keep), left.begin());
        WriteFile(walPath, left);
        EXPECT_EQ(Restart(), c.replayed) << c.what;
        EXPECT_EQ(dodb_wal_end_offset(), c.endAfter) << c.what;
        EXPECT_TRUE(LogBytes(walPath) == std::vector<uint8_t>(log.begin(), log.begin() + int64_t(c.endAfter)))
            << c.what;
        EXPECT_EQ(dodb_last_replay_damaged_at(), -1) << c.what << ": nothing was kept aside";
        Statement("CREATE v");
        EXPECT_EQ(Restart(), c.replayed + 1) << c.what << ": the append after the cut replays";
        dodb_shutdown();
    }
}

TEST_F(DoDbWalTest, CorruptRecordStopsReplay) {
    Statement("CREATE t");
    ASSERT_EQ(Insert("t", 1, "a", "", 0, false), 0);
    uint64_t second = LogBytes(walPath).size();
    ASSERT_EQ(Insert("t", 2, "b", "", 0, false), 1);
    ASSERT_EQ(Insert("t", 3, "c", "", 0, false), 2);
    dodb_shutdown();
    auto bytes = LogBytes(walPath);
    bytes[second + 40] ^= 0x01;  // inside the second row record's payload
    WriteFile(walPath, bytes);
    EXPECT_EQ(Restart(), 2);
    EXPECT_EQ(dodb_find_table("t", 1)->rows, 1u);
    EXPECT_EQ(LogBytes(walPath).size(), second);  // the good record after it is gone too
}

// A last record written whole whose checksum fails is cut as a torn tail is, but said
// once with its offset (it may hold an acknowledged change); a torn tail stays silent.
TEST_F(DoDbWalTest, AWholeLastRecordThatFailsItsChecksumIsDroppedAloud) {
    Statement("CREATE t");
    ASSERT_EQ(Insert("t", 1, "a", "", 0, false), 0);
    const uint64_t good = LogBytes(walPath).size();
    ASSERT_EQ(Insert("t", 2, "b", "", 0, false), 1);
    dodb_shutdown();
    const auto bytes = LogBytes(walPath);
    auto flipped = bytes;
    flipped[good + 40] ^= 0x01;
    WriteFile(walPath, flipped);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Restart(), 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ends with a whole record at offset " + std::to_string(good) + " whose checksum fails; it was dropped"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(walPath), std::string::npos) << err;
    EXPECT_EQ(LogBytes(walPath).size(), good);
    EXPECT_EQ(dodb_find_table("t", 1)->rows, 1u);
    dodb_shutdown();

    WriteFile(walPath, std::vector<uint8_t>(bytes.begin(), bytes.end() - 3));
    testing::internal::CaptureStderr();
    EXPECT_EQ(Restart(), 2);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("checksum"), std::string::npos) << err;
    EXPECT_EQ(LogBytes(walPath).size(), good);
}

// A program without the SQL library cannot replay statement records: the store does not
// start, the log is left byte for byte, and the line names the record kind and the runner.
TEST_F(DoDbWalTest, StatementRecordsWithoutARunnerAreRefusedUntouched) {
    Statement("CREATE t");
    ASSERT_EQ(Insert("t", 1, "a", "", 0, false), 0);
    dodb_shutdown();
    const auto bytes = LogBytes(walPath);
    dodb_wal_set_statement_runner(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_NE(dodb_init(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("holds SQL statement records (the first at offset 8) but this program has no statement runner"),
              std::string::npos)
        << err;
    EXPECT_EQ(dodb_find_table("t", 1), nullptr);
    dodb_shutdown();
    EXPECT_EQ(LogBytes(walPath), bytes);
    // With the runner back, everything is there.
    dodb_wal_set_statement_runner(FakeRunner);
    EXPECT_EQ(Restart(), 2);
    ASSERT_NE(dodb_find_table("t", 1), nullptr);
    EXPECT_EQ(dodb_find_table("t", 1)->rows, 1u);
}

TEST_F(DoDbWalTest, BlobRecordWithBadChecksumLeavesTheCell) {
    Statement("CREATE t");
    ASSERT_EQ(Insert("t", 1, "a", "old", 0, false), 0);
    uint64_t before = LogBytes(walPath).size();
    dodb_byte_source src{"new!", 4};
    ASSERT_EQ(dodb_blob_write("t", 1, "b", 1, 0, &src), 0);
    dodb_shutdown();
    auto bytes = LogBytes(walPath);
    EXPECT_EQ(bytes[before + 4], 9);
    bytes[bytes.size() - 1] ^= 0x40;
    WriteFile(walPath, bytes);
    EXPECT_EQ(Restart(), 2);
    const void* out = nullptr;
    EXPECT_EQ(dodb_blob_read("t", 1, "b", 1, 0, &out), 3);
    EXPECT_EQ(std::memcmp(out, "old", 3), 0);
    EXPECT_EQ(LogBytes(walPath).size(), before);
}

TEST_F(DoDbWalTest, StatementPaddingUnknownTablesAndTypes) {
    std::string padded("UPDATE x\0\0\0\0", 12), zeros(8, '\0');
    ASSERT_EQ(dodb_wal_log_statement(padded.data(), padded.size()), 0);
    ASSERT_EQ(dodb_wal_log_statement(zeros.data(), zeros.size()), 0);
    Statement("CREATE gone");
    ASSERT_EQ(Insert("gone", 1, "a", "", 0, false), 0);
    Statement("CREATE kept");
    ASSERT_EQ(Insert("kept", 1, "a", "", 0, false), 0);
    ASSERT_EQ(dodb_wal_sync(), 0);
    dodb_shutdown();
    // replay in a store where "gone" is never created: its row is skipped, not a stop
    auto bytes = LogBytes(walPath);
    std::string all(bytes.begin(), bytes.end());
    size_t at = all.find("CREATE gone");
    ASSERT_NE(at, std::string::npos);
    all.replace(at, 11, "CREATE nope");
    bytes.assign(all.begin(), all.end());
    // the statement's checksum must be right again: rewrite that record whole
    uint64_t rec = at - 32;
    uint32_t len;
    std::memcpy(&len, &bytes[rec], 4);
    uint32_t crc = BitwiseCrc(BitwiseCrc(0, &bytes[rec + 4], 20), &bytes[rec + 32], len - 32);
    std::memcpy(&bytes[rec + 24], &crc, 4);
    WriteFile(walPath, bytes);
    EXPECT_EQ(Restart(), 6);
    ASSERT_GE(g_ran.size(), 2u);
    EXPECT_EQ(g_ran[0], "UPDATE x");  // without the padding zeros; the all-zero one ran nothing
    EXPECT_EQ(dodb_find_table("gone", 4), nullptr);
    ASSERT_NE(dodb_find_table("kept", 4), nullptr);
    EXPECT_EQ(dodb_find_table("kept", 4)->rows, 1u);
    // a record of a type nothing writes is a bad record, never executed
    dodb_shutdown();
    bytes = LogBytes(walPath);
    uint64_t goodEnd = bytes.size();
    uint8_t odd[36] = {};
    uint32_t l = 36;
    std::memcpy(odd, &l, 4);
    odd[4] = 12;
    std::memcpy(odd + 32, "DROP", 4);
    uint32_t c = BitwiseCrc(BitwiseCrc(0, odd + 4, 20), odd + 32, 4);
    std::memcpy(odd + 24, &c, 4);
    bytes.insert(bytes.end(), odd, odd + 36);
    WriteFile(walPath, bytes);
    EXPECT_EQ(Restart(), 6);
    for (const auto& s : g_ran) EXPECT_NE(s, "DROP");
    EXPECT_EQ(LogBytes(walPath).size(), goodEnd);
}

// A row record whose descriptor hands fixed bytes to a BLOB or text column (bytes that
// would be taken for a pointer) is skipped, not inserted.
TEST_F(DoDbWalTest, FixedBytesNeverBecomeCellPointers) {
    Statement("CREATE t");
    for (uint8_t target : {1, 2}) {  // column s (VARCHAR) or b (BLOB)
        std::vector<uint8_t> d;
        auto put32 = [&](uint32_t v) { d.insert(d.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
        put32(1);
        d.push_back('t');
        put32(5);
        int64_t v = 5;
        d.push_back(1);
        d.insert(d.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8);
        for (uint8_t col = 1; col < 5; ++col) {
            if (col != target) {
                d.push_back(0);
                continue;
            }
            d.push_back(1);
            for (int k = 0; k < (col == 1 ? 32 : 16); ++k) d.push_back(0x41);
        }
        std::vector<uint8_t> payload;
        uint32_t D = uint32_t(d.size());
        payload.insert(payload.end(), reinterpret_cast<uint8_t*>(&D), reinterpret_cast<uint8_t*>(&D) + 4);
        payload.insert(payload.end(), d.begin(), d.end());
        while (payload.size() % 4) payload.push_back(0);
        std::vector<uint8_t> rec(32, 0);
        uint32_t len = uint32_t(32 + payload.size()), ff = 0xFFFFFFFFu;
        std::memcpy(&rec[0], &len, 4);
        rec[4] = 10;
        std::memcpy(&rec[16], &ff, 4);
        std::memcpy(&rec[20], &ff, 4);
        rec.insert(rec.end(), payload.begin(), payload.end());
        uint32_t crc = BitwiseCrc(BitwiseCrc(0, &rec[4], 20), &rec[32], rec.size() - 32);
        std::memcpy(&rec[24], &crc, 4);
        dodb_wal_close();
        auto bytes = LogBytes(walPath);
        bytes.insert(bytes.end(), rec.begin(), rec.end());
        WriteFile(walPath, bytes);
        EXPECT_EQ(Restart(), 1 + target) << int(target);  // counted as processed
        EXPECT_EQ(dodb_find_table("t", 1)->rows, 0u) << int(target);
    }
}

TEST_F(DoDbWalTest, Checkpoints) {
    Statement("CREATE t");
    ASSERT_EQ(Insert("t", 1, "a", "", 0, false), 0);
    dodb_wal_close();
    uint64_t size = LogBytes(walPath).size();
    ASSERT_EQ(dodb_wal_open(), 0);
    dodb_wal_set_checkpoint(size);
    EXPECT_EQ(dodb_wal_replay(), 0);
    EXPECT_EQ(dodb_wal_end_offset(), size);
    // past the end: clamped, so a later record is not hidden behind a gap
    dodb_wal_set_checkpoint(size + 1000);
    EXPECT_EQ(dodb_wal_replay(), 0);
    EXPECT_EQ(dodb_wal_end_offset(), size);
    ASSERT_EQ(Insert("t", 2, "b", "", 0, false), 1);
    EXPECT_EQ(LogBytes(walPath).size(), dodb_wal_end_offset());
    EXPECT_EQ(Restart(), 3);
    EXPECT_EQ(dodb_find_table("t", 1)->rows, 2u);
}

TEST_F(DoDbWalTest, ReopenAndDetach) {
    std::string other = dir + "/other.wal";
    EXPECT_EQ(dodb_wal_reopen(other.c_str(), other.size()), 0);
    EXPECT_TRUE(dodb_wal_is_open());
    EXPECT_EQ(ReadFile(other).size(), 8u);
    EXPECT_EQ(dodb_wal_detach(), 0);
    EXPECT_FALSE(dodb_wal_is_open());
    EXPECT_EQ(dodb_sync(), -1);
    EXPECT_EQ(dodb_flush(), 0);
    EXPECT_EQ(dodb_wal_set_path(nullptr, 3), DODB_E_INVALID);
    EXPECT_EQ(dodb_wal_reopen(nullptr, 3), DODB_E_INVALID);
}

}  // namespace
