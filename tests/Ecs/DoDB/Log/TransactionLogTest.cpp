// Statements between BEGIN and COMMIT/ROLLBACK: their records wait for one sync at the
// closing statement (counted, not timed), replay brings back every change of a committed
// transaction, a COMMIT whose sync cannot be done (a file-size limit in a child process,
// as on a full disk) rolls the transaction back and says so, and the log checksum taken eight bytes a step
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

// The log may grow by `room` bytes past its end from BEGIN on, as on a disk that fills up
// during the transaction: the child reports BEGIN's code, the inserts acknowledged inside
// the transaction, COMMIT's code, the rows and checksum the session then answers, and
// COMMIT's message.
struct FailedCommit {
    int64_t codes[5] = {};
    std::string message;
};

FailedCommit RunFailedCommit(const std::string& wal, uint64_t room, int before, int inside) {
    FailedCommit got;
    int report[2];
    if (pipe(report) != 0) return got;
    const pid_t child = fork();
    if (child < 0) return got;
    if (child == 0) {
        int64_t codes[5] = {};
        dodb_detect_cpu_features();
        dodb_wal_set_path(wal.data(), wal.size());
        if (dodb_init() != 0) _exit(3);
        dodb_wal_suppress(0);
        if (Sql("CREATE TABLE t (id BIGINT, v BIGINT)") <= 0) _exit(3);
        for (int i = 0; i < before; ++i)
            if (InsertParams(i, i) < 0) _exit(3);
        codes[0] = Sql("BEGIN");
        signal(SIGXFSZ, SIG_IGN);
        const rlim_t size = rlim_t(dodb_wal_end_offset() + room);
        rlimit r{size, size};
        setrlimit(RLIMIT_FSIZE, &r);
        for (int i = 0; i < inside; ++i)
            if (InsertParams(100000 + i, i % 7) >= 0) ++codes[1];
        std::string message;
        codes[2] = Sql("COMMIT", &message);
        uint64_t rows = 0;
        codes[3] = dodb_table_rows("t", 1, &rows) == 0 ? int64_t(rows) : -1;
        codes[4] = Sum();
        bool ok = write(report[1], codes, sizeof codes) == sizeof codes;
        const uint32_t n = uint32_t(message.size());
        ok = ok && write(report[1], &n, 4) == 4 && write(report[1], message.data(), n) == ssize_t(n);
        _exit(ok ? 0 : 4);
    }
    close(report[1]);
    uint32_t n = 0;
    bool whole = read(report[0], got.codes, sizeof got.codes) == sizeof got.codes && read(report[0], &n, 4) == 4;
    got.message.assign(n, '\0');
    whole = whole && (n == 0 || read(report[0], got.message.data(), n) == ssize_t(n));
    close(report[0]);
    int status = 0;
    const bool exited = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!whole || !exited) got.codes[0] = -1;
    return got;
}

// A COMMIT whose sync fails rolls the transaction back: the session then answers what a
// restart from the log answers, the rows acknowledged before BEGIN and none of the
// transaction's, also when part of the transaction had already reached the file.
TEST_F(TransactionLog, ACommitWhoseSyncFailsLeavesTheSessionAsARestartWould) {
    struct Case {
        const char* what;
        uint64_t room;  // bytes the log may still grow after BEGIN
        int inside;     // inserts tried inside the transaction
    } cases[] = {
        {"no room at all: every record waits in the buffer", 0, 100},
        {"room for one buffer of records, which reaches the file", 100 * 1024, 3000},
    };
    for (const auto& c : cases) {
        const std::string wal = dir + "/full-" + std::to_string(c.room) + ".wal";
        const FailedCommit got = RunFailedCommit(wal, c.room, 300, c.inside);
        ASSERT_GT(got.codes[0], 0) << c.what << ": the child failed";
        EXPECT_GT(got.codes[1], 0) << c.what;
        EXPECT_EQ(got.codes[2], DODB_E_FAILED) << c.what;
        EXPECT_EQ(got.message, "the log could not be synced at COMMIT; the transaction was rolled back") << c.what;
        EXPECT_EQ(got.codes[3], 300) << c.what << ": the session keeps the acknowledged rows and no others";

        TransactionLogStartStore(wal);
        uint64_t rows = 0;
        ASSERT_EQ(dodb_table_rows("t", 1, &rows), 0);
        EXPECT_EQ(int64_t(rows), got.codes[3]) << c.what << ": the restart answers as the session did";
        EXPECT_EQ(Sum(), got.codes[4]) << c.what;
        ASSERT_EQ(dodb_shutdown(), 0);
    }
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
