// Durability across SIGKILL: a child inserts rows and reports each insert that returned;
// the parent kills it at a random moment; a second child replays the log and reports the
// rows it found. They must be exactly the reported ones (plus at most the one in flight,
// whose record may be complete when its call had not yet returned), in order, never a
// half-written record replayed as data.
#include <csignal>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "DoDbTestUtil.h"
#include "Ecs/DoDB/DoDbWal.h"

namespace {

using namespace dodbtest;

int64_t CreateRunner(const char* text, uint64_t n) {
    std::string s(text, n);
    if (s != "CREATE durable") return 0;
    dodb_column_spec specs[3] = {};
    specs[0].name = "seq";
    specs[0].kind = DODB_BIGINT;
    specs[1].name = "text";
    specs[1].kind = DODB_VARCHAR;
    specs[2].name = "blob";
    specs[2].kind = DODB_BLOB;
    return dodb_table_create("durable", 7, specs, 3);
}

std::string Payload(int64_t seq, size_t n) {
    std::string s(n, 'a');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (seq * 31 + int64_t(i)) % 26);
    return s;
}

void StartStore(const std::string& wal) {
    dodb_shutdown();
    dodb_wal_set_statement_runner(CreateRunner);
    dodb_wal_set_path(wal.c_str(), wal.size());
    dodb_wal_suppress(0);
    if (dodb_init() != 0) _exit(3);
}

[[noreturn]] void Writer(const std::string& wal, int fd, uint32_t seed) {
    StartStore(wal);
    if (!dodb_find_table("durable", 7)) {
        CreateRunner("CREATE durable", 14);
        dodb_wal_log_statement("CREATE durable", 14);
        dodb_wal_sync();
    }
    std::mt19937 rng(seed);
    for (int64_t seq = int64_t(dodb_find_table("durable", 7)->rows);; ++seq) {
        std::string text = Payload(seq, rng() % 3000), blob = Payload(seq + 7, rng() % 5000);
        dodb_text_cell cell{};
        dodb_text_cell_set(&cell, text.data(), uint32_t(text.size()), dodb_cell_arena());
        dodb_blob_slot b{reinterpret_cast<uint8_t*>(blob.data()), uint32_t(blob.size()), 0};
        const void* cells[3] = {&seq, &cell, &b};
        int64_t got = dodb_insert_row("durable", 7, cells);
        if (got != seq) {
            fprintf(stderr, "insert %lld gave %lld\n", (long long)seq, (long long)got);
            _exit(4);
        }
        int64_t done = seq + 1;
        if (write(fd, &done, 8) != 8) _exit(5);
    }
}

[[noreturn]] void Reader(const std::string& wal, int fd) {
    StartStore(wal);
    int64_t rows = -1;
    dodb_table* t = dodb_find_table("durable", 7);
    if (t) {
        rows = int64_t(t->rows);
        for (int64_t r = 0; r < rows; ++r) {
            int64_t seq;
            std::memcpy(&seq, t->columns[0].data + 8 * r, 8);
            uint32_t len = 0;
            const uint8_t* text = dodb_text_cell_bytes(t->columns[1].data + 32 * r, &len);
            const auto* blob = reinterpret_cast<const dodb_blob_slot*>(t->columns[2].data + 16 * r);
            std::string wantText = Payload(seq, len), wantBlob = Payload(seq + 7, blob->length);
            bool ok = seq == r && std::memcmp(text, wantText.data(), len) == 0 &&
                      (blob->length == 0 || std::memcmp(blob->data, wantBlob.data(), blob->length) == 0);
            if (!ok) {
                rows = -2 - r;
                break;
            }
        }
    }
    if (write(fd, &rows, 8) != 8) _exit(5);
    _exit(0);
}

TEST(DoDbDurability, KilledWriterLosesNothingThatReturned) {
    char tmpl[] = "/tmp/dodb-kill-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::mt19937 rng(2026);
    for (int round = 0; round < 30; ++round) {
        std::string wal = dir + "/round" + std::to_string(round) + ".wal";
        int64_t reported = 0;
        // two lives of the writer on one log: the second continues after the first's rows
        for (int life = 0; life < 2; ++life) {
            int p[2];
            ASSERT_EQ(pipe(p), 0);
            pid_t w = fork();
            ASSERT_GE(w, 0);
            if (w == 0) {
                close(p[0]);
                Writer(wal, p[1], uint32_t(round * 2 + life));
            }
            close(p[1]);
            int64_t target = 1 + int64_t(rng() % 120);
            int64_t last = reported;
            int64_t v;
            // wait for some progress, then kill at a random moment inside the next inserts
            while (last < reported + target && read(p[0], &v, 8) == 8) last = v;
            usleep(useconds_t(rng() % 3000));
            kill(w, SIGKILL);
            int status = 0;
            waitpid(w, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited on its own: " << WEXITSTATUS(status);
            while (read(p[0], &v, 8) == 8) last = v;
            close(p[0]);
            ASSERT_GE(last, reported);
            reported = last;
            ASSERT_EQ(pipe(p), 0);
            pid_t r = fork();
            ASSERT_GE(r, 0);
            if (r == 0) {
                close(p[0]);
                Reader(wal, p[1]);
            }
            close(p[1]);
            int64_t rows = -100;
            ASSERT_EQ(read(p[0], &rows, 8), 8);
            close(p[0]);
            waitpid(r, &status, 0);
            ASSERT_GE(rows, 0) << "round " << round << ": replayed row " << (-2 - rows) << " is wrong";
            ASSERT_GE(rows, reported) << "round " << round << " life " << life;
            ASSERT_LE(rows, reported + 1) << "round " << round << " life " << life;
            reported = rows;  // the next life appends after what the log holds
        }
    }
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
