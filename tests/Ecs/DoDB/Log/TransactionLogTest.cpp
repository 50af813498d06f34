// Statements between BEGIN and COMMIT/ROLLBACK: their records wait for one sync at the
// closing statement (counted, not timed), replay brings back every change of a committed
// transaction, a COMMIT whose sync cannot be done (a file-size limit in a child process,
// as on a full disk) reports a failure, and the log checksum taken eight bytes a step
// gives the byte loop's values.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbWal.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/DoDB/Sql/DoDbSql.h"
#include "ToolProcess.h"

namespace {

using namespace toolproc;

class TransactionLog : public TempDir {};

void TransactionLogStartStore(const std::string& wal) {
    dodb_detect_cpu_features();
    dodb_wal_set_path(wal.data(), wal.size());
    ASSERT_EQ(dodb_init(), 0);
    dodb_wal_suppress(0);
}

// The statement's result code, and its message for an error result.
int64_t Sql(const std::string& sql, std::string* message = nullptr) {
    uint8_t out[4096];
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out, sizeof out);
    if (message && rc == DODB_E_FAILED && out[0] == 4) {
        uint16_t n = 0;
        std::memcpy(&n, out + 1, 2);
        message->assign(reinterpret_cast<const char*>(out + 3), n);
    }
    return rc;
}

int64_t InsertParams(int64_t id, int64_t v) {
    const std::string sql = "INSERT INTO t VALUES (?, ?)";
    const dodb_param p[2] = {{DODB_BIGINT, 0, uint64_t(id), 0}, {DODB_BIGINT, 0, uint64_t(v), 0}};
    uint8_t out[64];
    return dodb_exec_params(sql.data(), sql.size(), out, sizeof out, p, 2);
}

int64_t Sum() {
    const dodb_table* t = dodb_find_table("t", 1);
    if (!t) return -1;
    int64_t s = 0;
    for (uint64_t r = 0; r < t->rows; ++r) {
        int64_t id, v;
        std::memcpy(&id, t->columns[0].data + r * 8, 8);
        std::memcpy(&v, t->columns[1].data + r * 8, 8);
        s += id * 1000003 + v;
    }
    return s;
}

TEST_F(TransactionLog, StatementsInATransactionWaitForOneSyncAtTheClosingStatement) {
    const std::string wal = dir + "/tx.wal";
    TransactionLogStartStore(wal);
    ASSERT_GT(Sql("CREATE TABLE t (id BIGINT, v BIGINT)"), 0);
    uint64_t syncs = dodb_wal_sync_count();
    for (int i = 0; i < 20; ++i) ASSERT_GE(InsertParams(i, i), 0);
    EXPECT_EQ(dodb_wal_sync_count(), syncs + 20) << "outside a transaction each change is synced";

    for (const char* close : {"COMMIT", "ROLLBACK"}) {
        syncs = dodb_wal_sync_count();
        ASSERT_GT(Sql("BEGIN"), 0);
        EXPECT_TRUE(dodb_wal_in_transaction());
        // more than the 64 KiB buffer holds, so some records reach the file before the sync
        for (int i = 0; i < 3000; ++i) ASSERT_GE(InsertParams(1000 + i, i % 7), 0);
        ASSERT_GT(Sql("UPDATE t SET v = v + 1 WHERE id < 10"), 0);
        ASSERT_GT(Sql("DELETE FROM t WHERE id = 1500"), 0);
        EXPECT_LT(Sql("INSERT INTO nowhere VALUES (1)"), 0);  // refused: no record kept
        EXPECT_EQ(dodb_wal_sync_count(), syncs) << close;
        ASSERT_GT(Sql(close), 0);
        EXPECT_EQ(dodb_wal_sync_count(), syncs + 1) << close;
        EXPECT_FALSE(dodb_wal_in_transaction());
    }
    const int64_t sum = Sum();
    uint64_t rows = 0;
    ASSERT_EQ(dodb_table_rows("t", 1, &rows), 0);
    ASSERT_EQ(dodb_shutdown(), 0);

    // a restart replays every change, and a transaction left open does not carry over
    TransactionLogStartStore(wal);
    uint64_t again = 0;
    ASSERT_EQ(dodb_table_rows("t", 1, &again), 0);
    EXPECT_EQ(again, rows);
    EXPECT_EQ(Sum(), sum);
    ASSERT_GT(Sql("BEGIN"), 0);
    ASSERT_EQ(dodb_shutdown(), 0);
    TransactionLogStartStore(wal);
    EXPECT_FALSE(dodb_wal_in_transaction());
    syncs = dodb_wal_sync_count();
    ASSERT_GE(InsertParams(9, 9), 0);
    EXPECT_EQ(dodb_wal_sync_count(), syncs + 1);
    ASSERT_EQ(dodb_shutdown(), 0);
}

TEST_F(TransactionLog, ACommitWhoseSyncFailsReportsFailure) {
    const std::string wal = dir + "/full.wal";
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // results: BEGIN's code, acknowledged inserts, COMMIT's code, then its message
        int64_t codes[3] = {};
        dodb_detect_cpu_features();
        dodb_wal_set_path(wal.data(), wal.size());
        if (dodb_init() != 0) _exit(3);
        dodb_wal_suppress(0);
        if (Sql("CREATE TABLE t (id BIGINT, v BIGINT)") <= 0) _exit(3);
        codes[0] = Sql("BEGIN");
        // the log may not grow past its size now: the buffered records cannot be written
        signal(SIGXFSZ, SIG_IGN);
        const rlim_t size = rlim_t(dodb_wal_end_offset());
        rlimit r{size, size};
        setrlimit(RLIMIT_FSIZE, &r);
        for (int i = 0; i < 100; ++i)
            if (InsertParams(i, i) >= 0) ++codes[1];
        std::string message;
        codes[2] = Sql("COMMIT", &message);
        bool ok = write(report[1], codes, sizeof codes) == sizeof codes;
        const uint32_t n = uint32_t(message.size());
        ok = ok && write(report[1], &n, 4) == 4 && write(report[1], message.data(), n) == ssize_t(n);
        _exit(ok ? 0 : 4);
    }
    close(report[1]);
    int64_t codes[3] = {};
    uint32_t n = 0;
    bool got = read(report[0], codes, sizeof codes) == sizeof codes && read(report[0], &n, 4) == 4;
    std::string message(n, '\0');
    got = got && (n == 0 || read(report[0], message.data(), n) == ssize_t(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(got);
    EXPECT_GT(codes[0], 0);
    EXPECT_EQ(codes[1], 100) << "inside a transaction the records wait in the buffer";
    EXPECT_EQ(codes[2], DODB_E_FAILED);
    EXPECT_NE(message.find("the log could not be synced at COMMIT"), std::string::npos) << message;

    // the log still ends with its last whole record: the table is there, without the rows
    TransactionLogStartStore(wal);
    uint64_t rows = 99;
    ASSERT_EQ(dodb_table_rows("t", 1, &rows), 0);
    EXPECT_EQ(rows, 0u);
    ASSERT_EQ(dodb_shutdown(), 0);
}

TEST(LogChecksum, EightBytesAStepGiveTheByteLoopsValues) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    std::mt19937_64 rng(8);
    std::vector<uint8_t> bytes(600);
    for (auto& b : bytes) b = uint8_t(rng());
    for (uint64_t offset = 0; offset < 8; ++offset) {
        for (uint64_t length = 0; length <= 300; ++length) {
            const uint32_t seed = uint32_t(rng());
            uint32_t want = seed;
            for (uint64_t i = 0; i < length; ++i) want = table[(want ^ bytes[offset + i]) & 0xFF] ^ (want >> 8);
            ASSERT_EQ(dodb_crc32_update(seed, bytes.data() + offset, length), want) << offset << " " << length;
        }
    }
    // the standard check value of "123456789" (initial and final inversion)
    EXPECT_EQ(~dodb_crc32_update(~0u, "123456789", 9), 0xCBF43926u);
}

}  // namespace
