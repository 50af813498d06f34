// The write-ahead log across real dodb-sql processes: a second writer of one log is
// refused and writes nothing; a damaged record with valid ones after it keeps the rest in a
// sibling file while a torn tail is cut quietly; on a full disk every change the log cannot
// hold is refused and nothing acknowledged is lost.
#include <dirent.h>

#include <cstring>

#include "ToolProcess.h"

namespace {

using namespace toolproc;

class LogProcess : public TempDir {};

std::string Inserts(int who, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += "INSERT INTO t VALUES (" + std::to_string(who) + ", " + std::to_string(i) + ");\n";
    return s;
}

// The value printed under a one-column header `name` in the tool's output, after `after`.
std::string ValueAfter(const std::string& out, const std::string& after, const std::string& name) {
    const size_t at = out.find("> " + after);
    if (at == std::string::npos) return "<no such statement>";
    const size_t header = out.find("\n" + name + "\n", at);
    if (header == std::string::npos) return "<no header>";
    const size_t from = header + name.size() + 2;
    return out.substr(from, out.find('\n', from) - from);
}

std::vector<std::string> FilesLike(const std::string& dir, const std::string& part) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strstr(e->d_name, part.c_str())) out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

TEST_F(LogProcess, ASecondWriterIsRefusedAndWritesNothing) {
    const std::string wal = dir + "/two.wal";
    Live first = Start({"--wal", wal}, dir);
    ASSERT_TRUE(first.WaitFor("-- replayed 0 record(s)")) << first.seen;
    const std::string before = ReadFile(wal);
    const Finished second = RunTool({"--wal", wal}, "CREATE TABLE t (who INT, n INT);\n" + Inserts(2, 300), dir);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("the log " + wal + " is in use by process " + std::to_string(first.pid)),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out.find("changed"), std::string::npos) << "the refused writer ran statements";
    EXPECT_EQ(ReadFile(wal), before) << "the refused writer touched the log";

    const Finished a = first.Finish("CREATE TABLE t (who INT, n INT);\n" + Inserts(1, 300));
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(Count(a.out, "changed 1\n"), 300u);
    // the lock went with the first writer; a replay holds every row it acknowledged
    const Finished check = RunTool({"--wal", wal}, "SELECT COUNT(*) FROM t; SELECT COUNT(*) FROM t WHERE who = 1", dir);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(ValueAfter(check.out, "SELECT COUNT(*) FROM t\n", "count"), "300") << check.out;
    EXPECT_EQ(ValueAfter(check.out, "SELECT COUNT(*) FROM t WHERE who = 1", "count"), "300") << check.out;
}

// Record starts of a log the tool wrote (header 8 bytes, then length-prefixed records).
std::vector<size_t> RecordStarts(const std::string& log) {
    std::vector<size_t> at;
    for (size_t p = 8; p + 32 <= log.size();) {
        uint32_t len = 0;
        std::memcpy(&len, log.data() + p, 4);
        if (len < 32 || p + len > log.size()) break;
        at.push_back(p);
        p += len;
    }
    return at;
}

TEST_F(LogProcess, DamageInTheMiddleIsKeptAsideATornTailIsCutQuietly) {
    const std::string wal = dir + "/d.wal";
    const Finished made = RunTool({"--wal", wal}, "CREATE TABLE t (who INT, n INT);\n" + Inserts(1, 10), dir);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string pristine = ReadFile(wal);
    const std::vector<size_t> starts = RecordStarts(pristine);
    ASSERT_EQ(starts.size(), 11u);
    struct Case {
        const char* what;
        size_t record;   // the record changed
        bool flip;       // flip one payload bit, else cut the file inside the record
        bool kept;       // valid records follow: the rest is kept aside
        const char* rows;
    } cases[] = {
        {"bit flipped in the fourth record", 3, true, true, "2"},
        {"bit flipped in the first insert", 1, true, true, "0"},
        {"bit flipped in the last record", 10, true, false, "9"},
        {"file cut inside the last record", 10, false, false, "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& f : FilesLike(dir, ".damaged-")) unlink(f.c_str());
        std::string log = pristine;
        const size_t at = starts[c.record];
        if (c.flip) log[at + 33] = char(log[at + 33] ^ 0x10);
        else log.resize(at + 20);
        WriteFile(wal, log);
        const Finished r = RunTool({"--wal", wal}, "SELECT COUNT(*) FROM t", dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ValueAfter(r.out, "SELECT COUNT(*) FROM t", "count"), c.rows) << r.out;
        EXPECT_EQ(ReadFile(wal), log.substr(0, at)) << "the log is cut at the bad record";
        const auto kept = FilesLike(dir, "d.wal.damaged-");
        if (!c.kept) {
            EXPECT_TRUE(kept.empty());
            EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
            // A whole last record that fails its checksum is dropped with one warning; a
            // file that ends inside a record is a torn tail and says nothing.
            if (c.flip)
                EXPECT_NE(r.err.find("whole record at offset " + std::to_string(at) + " whose checksum fails; it was dropped"),
                          std::string::npos)
                    << r.err;
            else
                EXPECT_EQ(r.err.find("WARN"), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(ReadFile(kept[0]), log.substr(at)) << "every byte from the bad record on is kept";
        EXPECT_NE(r.out.find("-- damaged record at offset " + std::to_string(at) + "; the rest was kept in " + kept[0]),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(Count(r.err, "[WARN]"), 1u) << r.err;
        EXPECT_NE(r.err.find(wal + " has a damaged record at offset " + std::to_string(at)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("kept in " + kept[0]), std::string::npos) << r.err;
    }
    // when the rest cannot be copied aside (here a file-size limit below its size), the log
    // stays as it is and the store does not start
    for (const auto& f : FilesLike(dir, ".damaged-")) unlink(f.c_str());
    std::string log = pristine;
    log[starts[3] + 33] = char(log[starts[3] + 33] ^ 0x10);
    WriteFile(wal, log);
    const Finished r = RunTool({"--wal", wal}, "SELECT COUNT(*) FROM t", dir, long(log.size() - starts[3]) / 2);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the store did not start from " + wal), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("could not be copied aside"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("> SELECT"), std::string::npos) << "no statement ran";
    EXPECT_EQ(ReadFile(wal), log) << "the damaged log was left as it was";
    EXPECT_TRUE(FilesLike(dir, "d.wal.damaged-").empty());
}

// A log file capped as on a full disk: each change either is acknowledged and survives
// the next start, or is refused with -65 and one ERROR line and leaves the store as it was.
TEST_F(LogProcess, AFullDiskRefusesChangesAndLosesNothingAcknowledged) {
    const std::string wal = dir + "/full.wal";
    const std::string text(120, 'x');
    std::string script = "CREATE TABLE t (n INT, s VARCHAR);\n";
    for (int i = 0; i < 1500; ++i) script += "INSERT INTO t VALUES (" + std::to_string(i) + ", '" + text + "');\n";
    script += "UPDATE t SET n = n + 1000000 WHERE n = 0;\nSELECT COUNT(*) FROM t;\nSELECT COUNT(*) FROM t WHERE n > 999999";
    const Finished r = RunTool({"--wal", wal}, script, dir, 64 * 1024);
    EXPECT_EQ(r.status, 1) << "refused statements make the run fail";
    const size_t acknowledged = Count(r.out, "changed 1\n");
    const size_t refused = Count(r.out, "error -65 DODB_E_LOG_WRITE");
    EXPECT_GT(acknowledged, 100u);
    EXPECT_GT(refused, 100u);
    EXPECT_EQ(acknowledged + refused, 1501u) << r.out.substr(0, 2000);
    EXPECT_EQ(Count(r.err, "[ERROR]"), refused);
    // within the run the refused inserts left nothing behind
    EXPECT_EQ(ValueAfter(r.out, "SELECT COUNT(*) FROM t\n", "count"), std::to_string(acknowledged - 1)) << r.out;
    const std::string updated = ValueAfter(r.out, "SELECT COUNT(*) FROM t WHERE n > 999999", "count");

    const Finished again = RunTool({"--wal", wal}, "SELECT COUNT(*) FROM t; SELECT COUNT(*) FROM t WHERE n > 999999", dir);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ValueAfter(again.out, "SELECT COUNT(*) FROM t\n", "count"), std::to_string(acknowledged - 1));
    EXPECT_EQ(ValueAfter(again.out, "SELECT COUNT(*) FROM t WHERE n > 999999", "count"), updated);
    EXPECT_LE(ReadFile(wal).size(), 64u * 1024);
}

}  // namespace
