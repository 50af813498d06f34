// Generated rows: numbering, per-kind values against a reference written here from the
// generator's formulas, capacity growth, text sources, the log record and its replay in a
// fresh child process, and the checks and indexes generated rows share with inserts.
#include "ChangeTestUtil.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Ecs/DoDB/DoDbWal.h"

using namespace changetest;

namespace {

// Generates rows in a store and compares the stored cells, the log and the indexes with what
// inserts or a hand-written generator would give. Gen returns the number of rows made or a
// negative code, and Select returns a table's encoded result bytes, so two tables or two processes
// can be compared as strings. ReplayInChild copies the log, forks, rebuilds the store from that
// copy in the child and passes the results back through a report file.
class GenerateRows : public SqlStore {
protected:
    int64_t Gen(const char* table, uint64_t n) { return dodb_generate_rows(table, strlen(table), n); }
    std::string Select(const std::string& table) {
        ChangeResult r = ChangeExec("SELECT * FROM " + table, 1 << 22);
        EXPECT_GT(r.rc, 0) << r.message();
        return std::string(r.bytes.begin(), r.bytes.end());
    }
    // Replays a copy of the log in a fresh child process and returns what `SELECT *` gives
    // there for each table, and the number of generated-rows records replayed.
    std::vector<std::string> ReplayInChild(const std::vector<std::string>& tables, int* generatedRecords = nullptr) {
        // Syncing comes before the copy, because the copy takes the log as a plain file and can
        // hold just what has reached it.
        EXPECT_EQ(dodb_sync(), 0);
        const std::string copy = dir + "/replay.wal", report = dir + "/replay.out";
        {
            std::ifstream in(walPath, std::ios::binary);
            std::ofstream out(copy, std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
        }
        const pid_t pid = fork();
        if (pid == 0) {
            // Static because the hook below is a lambda without captures, which can still count
            // into a static variable.
            static int generated = 0;
            // The child inherits the parent's open store. It has to shut that down, forget the
            // tables and point the log at the copy before dodb_init, so that its tables come from
            // the replay alone.
            dodb_shutdown();
            ForgetTables();
            dodb_wal_set_generator([](const char* t, uint32_t n, uint64_t rows, uint64_t seed) {
                ++generated;
                return dodb_generate_rows_replay_hook(t, n, rows, seed);
            });
            dodb_wal_set_path(copy.c_str(), copy.size());
            if (dodb_init() != 0) _exit(3);
            std::ofstream out(report, std::ios::binary | std::ios::trunc);
            out << generated << '\n';
            for (const std::string& t : tables) {
                const std::string s = Select(t);
                // The size goes in front because the result is binary and may itself contain
                // newlines; the reader drops one newline after the number and then takes exactly
                // that many bytes.
                out << s.size() << '\n' << s;
            }
            // _exit flushes no C++ streams, so the report must be closed first. It is used to skip
            // the exit handlers and destructors the child inherited from the parent.
            out.close();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the replaying child failed";
        std::ifstream in(report, std::ios::binary);
        int records = -1;
        in >> records;
        in.get();
        if (generatedRecords) *generatedRecords = records;
        std::vector<std::string> out;
        for (size_t i = 0; i < tables.size(); ++i) {
            size_t n = 0;
            in >> n;
            in.get();
            std::string s(n, '\0');
            in.read(s.data(), std::streamsize(n));
            out.push_back(s);
        }
        return out;
    }
};

// The generator as written in its description, for the golden rows.
struct GenerateRowsReference {
    uint64_t x = 0x123456789ABCDEF0ull;
    uint64_t Next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
    std::string Word() {
        // One draw decides both length and capital: its low two bits give 5 to 8 letters, bits
        // from 8 up the first letter. The small letters come from a separate multiply-and-add
        // sequence started at the same draw.
        const uint64_t d = Next();
        const int length = int(d & 3) + 5;
        std::string w(1, char('A' + (d >> 8) % 26));
        uint64_t y = d;
        for (int i = 1; i < length; ++i) {
            y = y * 0x5851F42D4C957F2Dull + 1;
            w += char('a' + (uint32_t(y) >> 16) % 26);
        }
        // The word's last value becomes the generator state, so the draws after a word depend on
        // its length. Leaving this out would break the rows after the first.
        x = y;
        return w;
    }
};

TEST_F(GenerateRows, TheGoldenRowsFollowTheFormulas) {
    Ok("CREATE TABLE g (a INT, b INT, c BIGINT, d UINT8, e FLOAT, f DOUBLE, g BOOL, h VARCHAR)");
    ASSERT_EQ(Gen("g", 5), 5);
    GenerateRowsReference ref;
    // One generator runs through the cells row by row in column order, so the calls to ref must
    // keep this order. The first INT column is the row number and draws nothing; the second maps a
    // draw to 18 to 80.
    for (uint64_t r = 0; r < 5; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(StoredCell<int32_t>("g", "a", r), int32_t(r + 1));
        EXPECT_EQ(StoredCell<int32_t>("g", "b", r), int32_t(ref.Next() % 63 + 18));
        EXPECT_EQ(StoredCell<uint64_t>("g", "c", r), ref.Next());
        EXPECT_EQ(StoredCell<uint8_t>("g", "d", r), uint8_t(ref.Next()));
        EXPECT_EQ(StoredCell<float>("g", "e", r), float(ref.Next() % 100));
        EXPECT_EQ(StoredCell<double>("g", "f", r), double(ref.Next() % 100));
        const bool bit = ref.Next() & 1;
        EXPECT_EQ(dodb_bit_get(StoredColumn("g", "g")->data, r), bit);
        EXPECT_EQ(StoredText("g", "h", r), ref.Word());
    }
}

TEST_F(GenerateRows, NumberingSeedsCapacityAndTextSources) {
    Ok("CREATE TABLE n (id INT, v INT)");
    ASSERT_EQ(Gen("n", 3), 3);
    for (uint64_t r = 0; r < 3; ++r) EXPECT_EQ(StoredCell<int32_t>("n", "id", r), int32_t(r + 1));
    EXPECT_EQ(Gen("n", 0), 0);

    for (const char* t : {"s1", "s2"}) Ok(std::string("CREATE TABLE ") + t + " (id INT, v BIGINT, w VARCHAR, b BOOL)");
    ASSERT_EQ(Gen("s1", 50), 50);
    ASSERT_EQ(Gen("s2", 50), 50);
    // Equal bytes mean that the table's name and place in the store do not influence the draws.
    EXPECT_EQ(Select("s1"), Select("s2"));

    Ok("CREATE TABLE cap (id INT)");
    ASSERT_EQ(Gen("cap", 1000), 1000);
    EXPECT_EQ(Table("cap")->capacity, 1024u);
    ASSERT_EQ(Gen("cap", 100), 100);
    // 1100 rows no longer fit in 1024, so the capacity doubles.
    EXPECT_EQ(Table("cap")->capacity, 2048u);

    Ok("CREATE TABLE txt (id INT, name VARCHAR)");
    ASSERT_EQ(Gen("txt", 1), 1);
    const char* strings[] = {"alpha", "a string longer than twenty-two bytes"};
    const uint64_t lengths[] = {5, strlen(strings[1])};
    ASSERT_EQ(dodb_generate_rows_text("txt", 3, 4, strings, lengths, 2, 1), 4);
    for (uint64_t r = 1; r < 5; ++r) EXPECT_EQ(StoredText("txt", "name", r), strings[r % 2]) << r;
}

TEST_F(GenerateRows, ReplayDrawsTheSameRowsInAFreshProcess) {
    Ok("CREATE TABLE r (id INT, v INT, w VARCHAR, b BOOL, d DOUBLE)");
    Ok("CREATE TABLE rt (id INT, name VARCHAR)");
    ASSERT_EQ(Gen("r", 700), 700);
    Ok("INSERT INTO r (id, v) VALUES (9999, 20)");
    ASSERT_EQ(Gen("r", 300), 300);
    const char* strings[] = {"x", "y", "a string longer than twenty-two bytes"};
    const uint64_t lengths[] = {1, 1, strlen(strings[2])};
    ASSERT_EQ(dodb_generate_rows_text("rt", 2, 10, strings, lengths, 3, 1), 10);
    int generated = -1;
    const std::vector<std::string> replayed = ReplayInChild({"r", "rt"}, &generated);
    EXPECT_EQ(generated, 2) << "one record per call without a text source, none with one";
    EXPECT_EQ(replayed[0], Select("r"));
    EXPECT_EQ(replayed[1], Select("rt")) << "text-source rows are logged as rows";
    // Two replays of a BOOL table give the same bits.
    EXPECT_EQ(ReplayInChild({"r"})[0], replayed[0]);
}

TEST_F(GenerateRows, BoolCellsDoNotDependOnEarlierStorage) {
    Ok("CREATE TABLE b1 (id INT, f BOOL)");
    Ok("CREATE TABLE b2 (id INT, f BOOL)");
    ASSERT_EQ(Gen("b1", 200), 200);
    // Whatever bits storage past the row count holds, generating must not see them.
    for (int i = 0; i < 200; ++i) ASSERT_GE(dodb_delete_row("b1", 2, 0), 0);
    ASSERT_EQ(Table("b1")->rows, 0u);
    // 25 bytes are the 200 bits of the deleted rows. With them set to one, a generator that just
    // ORs its bits in would leave b1 different from b2.
    std::memset(StoredColumn("b1", "f")->data, 0xFF, 25);
    ASSERT_EQ(Gen("b1", 200), 200);
    ASSERT_EQ(Gen("b2", 200), 200);
    size_t set = 0;
    for (uint64_t r = 0; r < 200; ++r) {
        EXPECT_EQ(dodb_bit_get(StoredColumn("b1", "f")->data, r), dodb_bit_get(StoredColumn("b2", "f")->data, r)) << r;
        set += dodb_bit_get(StoredColumn("b2", "f")->data, r);
    }
    EXPECT_GT(set, 50u);
    EXPECT_LT(set, 150u);
}

TEST_F(GenerateRows, GeneratedRowsPassTheChecksOfInserts) {
    // The second INT column takes only the 63 values 18 to 80.
    Ok("CREATE TABLE u (id INT, v INT UNIQUE)");
    // 3 lies outside 18 to 80, so the refusal comes from the generated rows themselves: 100 rows
    // cannot have distinct values out of 63. The dump shows that no row of the failed batch stays.
    Ok("INSERT INTO u VALUES (500, 3)");
    const std::string before = DumpAll();
    EXPECT_EQ(Gen("u", 100), -24);
    EXPECT_EQ(DumpAll(), before);

    Ok("CREATE TABLE h (id INT, big BIGINT UNIQUE)");
    ASSERT_EQ(Gen("h", 20), 20);
    const uint64_t v5 = StoredCell<uint64_t>("h", "big", 5);
    EXPECT_EQ(dodb_hash_index_find("h", 1, "big", 3, v5), 5);
    // The cast matters because BIGINT is signed: a draw of 2^63 or more has to be written as a
    // negative literal to name the stored value.
    EXPECT_LT(ChangeExec("INSERT INTO h VALUES (77, " + std::to_string(int64_t(v5)) + ")").rc, 0)
        << "the UNIQUE check sees generated rows";

    Ok("CREATE TABLE rng (id INT, v INT CHECK (v BETWEEN 0 AND 40))");
    const std::string beforeRange = DumpAll();
    // Draws from 41 to 80 break the range, and one such row refuses all 50.
    EXPECT_EQ(Gen("rng", 50), -20);
    EXPECT_EQ(DumpAll(), beforeRange);

    Ok("CREATE TABLE ident (id INT IDENTITY, v INT)");
    ASSERT_EQ(Gen("ident", 100), 100);
    Ok("INSERT INTO ident (v) VALUES (20)");
    // Ids 1 to 100 were generated, so the identity counter must have moved along for the insert to
    // get 101.
    EXPECT_EQ(StoredCell<int32_t>("ident", "id", 100), 101);

    Ok("CREATE TABLE parent (id INT PRIMARY KEY)");
    Ok("CREATE TABLE child (id INT, p INT REFERENCES parent(id))");
    const char* one[] = {"s"};
    const uint64_t len[] = {1};
    const std::string beforeRefusals = DumpAll();
    EXPECT_EQ(Gen("nope", 5), -2);
    EXPECT_EQ(Gen("child", 5), -59);
    EXPECT_EQ(dodb_generate_rows_text("u", 1, 5, one, len, 0, 1), -9);
    EXPECT_EQ(DumpAll(), beforeRefusals);
}

}  // namespace
