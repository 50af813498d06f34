// Schema discovery: minted names, statement texts, the JSON log lines and the policy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "QueryTestUtil.h"

using namespace querytest;
using dodbtest::Col;

namespace {

// Checks the texts discovery leaves behind: the CREATE TABLE statement passed to the statement
// runner and the JSON line appended to the log. MoversAt12 pins the source table's id, so minted
// names are known beforehand; attaching vel gives _disc_12_vel. Tests of the statement install
// RecordingRunner, which keeps the text and makes no table; without it the table is really made.
// LogFile points the log at a temporary file for one test, and ReadFile returns its bytes
// unchanged, or an empty string if it cannot be opened.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Ties the log path to a scope. The process id keeps parallel runs apart, a leftover file is
// removed first so that its absence proves nothing was logged, and the path is unset before the
// file goes.
struct LogFile {
    std::string path;
    LogFile() {
        path = (std::filesystem::temp_directory_path() / ("qv-disc-" + std::to_string(::getpid()) + ".jsonl")).string();
        std::filesystem::remove(path);
        dodb_set_discovery_log_path(path.c_str(), path.size());
    }
    ~LogFile() {
        dodb_set_discovery_log_path(nullptr, 0);
        std::filesystem::remove(path);
    }
};

std::vector<std::string> g_statements;
int64_t g_runnerResult = 0;
// Builds the string from text and length, so it needs no terminator. It returns g_runnerResult and
// leaves the catalogue alone, so the same attach can be asked for again in one test.
int64_t RecordingRunner(const char* text, uint64_t length, void*, uint64_t capacity) {
    g_statements.emplace_back(text, length);
    EXPECT_EQ(capacity, 512u);
    return g_runnerResult;
}

std::vector<std::string> ColumnNames(const dodb_table* t) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < t->columnCount; ++i) names.emplace_back(t->columns[i].name);
    return names;
}

// Twelve filler tables so the next one gets table id 12.
dodb_table* MoversAt12() {
    // Fills slots until the next free one is 12, so the count of fillers follows from what is
    // already in use. The donor of vel comes after Movers, or it would take that slot.
    for (int i = 0; dodb_free_table_slot() < 12; ++i) Table("filler" + std::to_string(i), {{"x", DODB_INT}});
    dodb_table* movers = Table("Movers", {Id(), Vec("pos", 3)});
    EXPECT_EQ(movers->slot, 12u);
    Table("Velocities", {Id(), Vec("vel", 2)});
    return movers;
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        Fresh();
        g_statements.clear();
        g_runnerResult = 0;
    }
    void TearDown() override {
        dodb_set_statement_runner(nullptr);
        dodb_set_composition_policy(DODB_POLICY_STRICT);
    }
};

TEST_F(Discovery, AttachMintsTableAndWritesByteExactLogLine) {
    LogFile log;
    dodb_table* movers = MoversAt12();
    const uint64_t before = dodb_catalog();
    ASSERT_EQ(dodb_discover_attach(movers, "vel"), 0);
    EXPECT_GT(dodb_catalog(), before);
    dodb_table* minted = dodb_find_table("_disc_12_vel", 12);
    ASSERT_NE(minted, nullptr);
    EXPECT_EQ(ColumnNames(minted),
              (std::vector<std::string>{"entity_id", "pos_0", "pos_1", "pos_2", "vel_0", "vel_1"}));
    EXPECT_EQ(minted->columns[4].lanes, 2u);
    EXPECT_EQ(ReadFile(log.path),
              "{\"version\":1,\"name\":\"_disc_12_vel\",\"columns\":\"entity_id UINT64, pos f32x3, vel f32x2\"}\n");
    EXPECT_TRUE(dodb_table_is_minted(minted->name));
}

TEST_F(Discovery, StatementGoesThroughInstalledRunnerAndFailureLogsNothing) {
    LogFile log;
    dodb_table* movers = MoversAt12();
    dodb_set_statement_runner(&RecordingRunner);
    // An arbitrary error: the attach hands it back unchanged, and the log is written after a
    // success only.
    g_runnerResult = -5;
    EXPECT_EQ(dodb_discover_attach(movers, "vel"), -5);
    ASSERT_EQ(g_statements.size(), 1u);
    EXPECT_EQ(g_statements[0], "CREATE TABLE _disc_12_vel (entity_id UINT64, pos f32x3, vel f32x2)");
    EXPECT_FALSE(std::filesystem::exists(log.path));
    g_runnerResult = 0;
    EXPECT_EQ(dodb_discover_attach(movers, "vel"), 0);
    EXPECT_EQ(ReadFile(log.path).substr(0, 36), "{\"version\":1,\"name\":\"_disc_12_vel\",\"");
}

TEST_F(Discovery, AttachWithoutDonorAndDetachOfMissingComponentRunNothing) {
    dodb_table* movers = MoversAt12();
    dodb_set_statement_runner(&RecordingRunner);
    EXPECT_EQ(dodb_discover_attach(movers, "health"), DODB_E_POLICY);
    // vel has a donor and health has none; one missing donor refuses the whole set before a
    // statement is run.
    const char* two[] = {"vel", "health"};
    EXPECT_EQ(dodb_discover_attach_many(movers, two, 2), DODB_E_POLICY);
    EXPECT_EQ(dodb_discover_detach(movers, "vel"), DODB_E_INVALID);
    // "po" is a prefix of pos, not a component of the table
    EXPECT_EQ(dodb_discover_detach(movers, "po"), DODB_E_INVALID);
    EXPECT_TRUE(g_statements.empty());
    EXPECT_EQ(dodb_discover_detach(movers, "pos"), 0);
    ASSERT_EQ(g_statements.size(), 1u);
    // Detaching takes all three pos lanes, and the name gets _no_ in front of the component.
    EXPECT_EQ(g_statements[0], "CREATE TABLE _disc_12_no_pos (entity_id UINT64)");
}

TEST_F(Discovery, AttachManyNameIsOrderFreeAndColumnsSortByName) {
    dodb_table* movers = MoversAt12();
    Table("Spins", {Id(), {"spin", DODB_FLOAT}});
    dodb_set_statement_runner(&RecordingRunner);
    const char* ab[] = {"vel", "spin"};
    const char* ba[] = {"spin", "vel"};
    ASSERT_EQ(dodb_discover_attach_many(movers, ab, 2), 0);
    ASSERT_EQ(dodb_discover_attach_many(movers, ba, 2), 0);
    ASSERT_EQ(g_statements.size(), 2u);
    EXPECT_EQ(g_statements[0], g_statements[1]);
    const std::string& s = g_statements[0];
    EXPECT_EQ(s.rfind("CREATE TABLE _disc_multi_", 0), 0u);
    // 16 lowercase hex digits, then the column list: source, then spin before vel
    const std::string hex = s.substr(25, 16);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(s.substr(41), " (entity_id UINT64, pos f32x3, spin FLOAT, vel f32x2)");
}

TEST_F(Discovery, ShapeTableNameAndColumnList) {
    LogFile log;
    float pos[3] = {1, 2, 3}, fov = 60;
    // A lane count of 0 stands for a plain column, written FLOAT, where 3 is written f32x3.
    dodb_shape_column shape[] = {{"pos", DODB_FLOAT, 3, pos}, {"fov", DODB_FLOAT, 0, &fov}};
    ASSERT_EQ(dodb_create_shape_table(shape, 2, 5), 0);
    const std::string line = ReadFile(log.path);
    EXPECT_EQ(line.rfind("{\"version\":1,\"name\":\"_shape_5_", 0), 0u) << line;
    EXPECT_NE(line.find("\",\"columns\":\"entity_id UINT64, pos f32x3, fov FLOAT\"}\n"), std::string::npos) << line;
    EXPECT_EQ(dodb_shape_table_count(shape, 2), 1);
}

TEST_F(Discovery, TypeNamesAndJsonEscaping) {
    struct Case {
        uint32_t kind;
        const char* type;
        const char* lane;
    };
    // A null lane name marks kinds without a lane form, and kind 11 has no name at all;
    // EXPECT_STREQ treats two nulls as equal.
    const Case cases[] = {{0, "INT8", "i8"},       {3, "BIGINT", "i64"}, {7, "UINT64", "u64"},
                          {9, "DOUBLE", "f64"},    {10, "BOOL", nullptr}, {11, nullptr, nullptr},
                          {13, "TIMESTAMP", nullptr}, {15, "FLOAT16", nullptr}, {17, "ZEROSIZE", nullptr}};
    for (const Case& c : cases) {
        EXPECT_STREQ(dodb_type_name(c.kind), c.type) << c.kind;
        EXPECT_STREQ(dodb_lane_type_name(c.kind), c.lane) << c.kind;
    }
    const char in[] = "a\x01\"\\\t\n\r\x1f\xc3\xa9";
    char out[64];
    int64_t n = dodb_json_escape(in, sizeof(in) - 1, out, sizeof(out));
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(out, size_t(n)), "a\\u0001\\\"\\\\\\t\\n\\r\\u001f\xc3\xa9");
    EXPECT_EQ(dodb_json_escape(in, sizeof(in) - 1, out, 4), DODB_E_SMALL_BUFFER);
}

TEST_F(Discovery, LogRecordsOnlyWellFormedStatementsAndFallsBackToStderr) {
    LogFile log;
    WriteDiscoveryLog("CREATE TABLE x", 14);                  // too short
    WriteDiscoveryLog("CREATE TABLE abc (a INT", 23);         // no closing parenthesis
    WriteDiscoveryLog("CREATE TABLE abcdef(a INT)", 26);      // no " ("
    EXPECT_FALSE(std::filesystem::exists(log.path));
    // A control byte in a table name does not reject the statement; it is escaped in the record.
    const std::string text = std::string("CREATE TABLE a\x01z (b INT)");
    WriteDiscoveryLog(text.data(), text.size());
    EXPECT_EQ(ReadFile(log.path), "{\"version\":1,\"name\":\"a\\u0001z\",\"columns\":\"b INT\"}\n");

    const std::string dir = std::filesystem::temp_directory_path().string();
    dodb_set_discovery_log_path(dir.c_str(), dir.size());  // a folder cannot be appended to
    ::testing::internal::CaptureStderr();
    WriteDiscoveryLog("CREATE TABLE tt (b INT)", 23);
    // A failed append costs no record: a warning goes first and the line follows.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "DoDB: discovery-log file append failed; record follows on stderr\n"
              "{\"version\":1,\"name\":\"tt\",\"columns\":\"b INT\"}\n");
    // With no path set stderr is the normal target, so the warning is absent.
    dodb_set_discovery_log_path(nullptr, 0);
    ::testing::internal::CaptureStderr();
    WriteDiscoveryLog("CREATE TABLE tt (b INT)", 23);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "{\"version\":1,\"name\":\"tt\",\"columns\":\"b INT\"}\n");
}

TEST_F(Discovery, ComponentNamesThatAreNotIdentifiersNeverReachStatementText) {
    dodb_table* movers = MoversAt12();
    dodb_table* donor = Table("Evil", {Id(), {"x", DODB_INT}});
    ASSERT_NE(donor, nullptr);
    // A donor table whose column spells SQL: attaching it must not splice that text.
    std::strcpy(donor->columns[1].name, "x); DROP TABLE Movers; --");
    dodb_set_statement_runner(&RecordingRunner);
    // The donor has a column of exactly this name, so a missing donor is not the reason; that
    // would give DODB_E_POLICY. The recording runner shows that no statement was sent.
    EXPECT_EQ(dodb_discover_attach(movers, "x); DROP TABLE Movers; --"), DODB_E_INVALID);
    EXPECT_EQ(dodb_discover_detach(movers, "pos); DROP TABLE Movers; --"), DODB_E_INVALID);
    EXPECT_TRUE(g_statements.empty());
}

}  // namespace
