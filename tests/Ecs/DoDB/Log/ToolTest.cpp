// dodb-sql as it ships: a script in, the decoded results out, compared with a golden file;
// the store it starts is ready (BEGIN numbers 1 then 2) on a private log removed at exit,
// or on none; a cut row set says so.
#include "ToolProcess.h"
#include "Support/WaitFor.h"

namespace {

using namespace toolproc;

class Tool : public TempDir {};

TEST_F(Tool, ScriptMatchesItsGoldenOutput) {
    const std::string script = std::string(DODB_GOLDEN_DIR) + "/session.sql";
    const std::string golden = ReadFile(std::string(DODB_GOLDEN_DIR) + "/session.out");
    ASSERT_FALSE(golden.empty());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {"file, private log", {script}, ""},
        {"standard input, private log", {}, ReadFile(script)},
        {"file, no log", {"--no-wal", script}, ""},
    };
    for (const Case& c : cases) {
        const Finished r = RunTool(c.args, c.input, dir);
        EXPECT_EQ(r.status, 1) << c.what << ": the script has failing statements";
        EXPECT_EQ(r.out, golden) << c.what;
        EXPECT_EQ(system(("ls " + dir + " | grep -q '^dodb-sql-.*\\.wal$'").c_str()) == 0, false)
            << c.what << ": the private log outlived the run";
    }
}

TEST_F(Tool, PrivateLogRecordsTheRunAndAFailureFreeRunExitsZero) {
    Live l = Start({}, dir);
    ASSERT_GT(l.pid, 0);
    // while it runs, its private log exists under its process id
    const std::string path = dir + "/dodb-sql-" + std::to_string(l.pid) + ".wal";
    QvTest::WaitFor([&] { return access(path.c_str(), F_OK) == 0; });
    EXPECT_EQ(access(path.c_str(), F_OK), 0) << "the store logs to a file of its own";
    const Finished r = l.Finish("CREATE TABLE t (a INT); INSERT INTO t VALUES (1); SELECT * FROM t");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "> CREATE TABLE t (a INT)\ndone\n> INSERT INTO t VALUES (1)\nchanged 1\n> SELECT * FROM t\na\n1\n");
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "removed at exit";
}

TEST_F(Tool, ACutRowSetSaysSo) {
    std::string script = "CREATE TABLE t (a INT);\n";
    for (int at = 0; at < 50001; at += 1000) {
        script += "INSERT INTO t VALUES ";
        for (int k = at; k < at + 1000 && k < 50001; ++k) script += (k > at ? ", (" : "(") + std::to_string(k) + ")";
        script += ";\n";
    }
    script += "SELECT a FROM t WHERE a < 50000;\nSELECT a FROM t;\n";
    const Finished r = RunTool({"--no-wal"}, script, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Count(r.out, "(cut at 50000 rows)\n"), 1u);
    EXPECT_NE(r.out.find("\n49999\n(cut at 50000 rows)\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n49999\n> SELECT a FROM t\n"), std::string::npos) << "the whole result is not marked";
}

}  // namespace
