// The C row and cell entries on a log that cannot grow (a file-size limit in a child
// process, as on a full disk): an insert or BLOB write whose record cannot be written is
// refused with -65 and changes nothing, and every acknowledged row is there after replay.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "ToolProcess.h"

namespace {

using namespace toolproc;

class RowEntryLog : public TempDir {};

void StartStore(const std::string& wal) {
    dodb_detect_cpu_features();
    dodb_wal_set_path(wal.data(), wal.size());
    dodb_init();
    dodb_wal_suppress(0);
}

TEST_F(RowEntryLog, RefusedRecordsRefuseTheirChange) {
    const std::string wal = dir + "/rows.wal";
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // counts: acknowledged inserts, refused inserts, refusals that changed something,
        // acknowledged BLOB writes, refused BLOB writes
        int64_t counts[5] = {};
        chdir(dir.c_str());
        StartStore(wal);
        const std::string create = "CREATE TABLE t (n INT, b BLOB)";
        uint8_t out[64];
        if (dodb_exec(create.data(), create.size(), out, sizeof out) <= 0) _exit(3);
        signal(SIGXFSZ, SIG_IGN);
        rlimit r{32 * 1024, 32 * 1024};
        setrlimit(RLIMIT_FSIZE, &r);
        const std::string blob(300, 'b');
        for (int32_t i = 0; i < 400; ++i) {
            uint64_t before = 0, after = 0;
            dodb_table_rows("t", 1, &before);
            const dodb_blob_slot cell{reinterpret_cast<uint8_t*>(const_cast<char*>(blob.data())), 300, 300};
            const void* cells[2] = {&i, &cell};
            const int64_t rc = dodb_insert_row("t", 1, cells);
            dodb_table_rows("t", 1, &after);
            if (rc >= 0) ++counts[0];
            else if (rc == DODB_E_LOG_WRITE) ++counts[1];
            if (rc < 0 && after != before) ++counts[2];
            if (before == 0) continue;
            const dodb_byte_source src{blob.data(), 200};
            const int64_t w = dodb_blob_write("t", 1, "b", 1, 0, &src);
            if (w == 0) ++counts[3];
            else if (w == DODB_E_LOG_WRITE) ++counts[4];
        }
        const bool ok = write(report[1], counts, sizeof counts) == sizeof counts;
        _exit(ok ? 0 : 4);
    }
    close(report[1]);
    int64_t counts[5] = {};
    const ssize_t got = read(report[0], counts, sizeof counts);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(got, ssize_t(sizeof counts));
    EXPECT_GT(counts[0], 10);
    EXPECT_GT(counts[1], 10);
    EXPECT_EQ(counts[0] + counts[1], 400);
    EXPECT_EQ(counts[2], 0) << "a refused insert changed the table";
    EXPECT_GT(counts[4], 0);

    dodb_detect_cpu_features();
    dodb_wal_set_path(wal.data(), wal.size());
    ASSERT_EQ(dodb_init(), 0);
    uint64_t rows = 0;
    ASSERT_EQ(dodb_table_rows("t", 1, &rows), 0);
    EXPECT_EQ(int64_t(rows), counts[0]);
    EXPECT_EQ(dodb_last_replay_count(), 1 + counts[0] + counts[3]);
    dodb_shutdown();
}

}  // namespace
