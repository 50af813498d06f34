// From declarations to CREATE TABLE statements, deferral, and the manifest step of the
// DoDB boot, against a recording double of the SQL seam.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Ecs/ManifestTables.h"
#include "TestSupport.h"

using namespace Oskeldar::Quorvane;
using EcsTest::ScopedEnv;
using EcsTest::ScratchDir;

namespace {

// Records every statement and answers from a script (by table name), 0 by default.
struct RecordingStore {
    // While false, Create has to give up before the execute callback is reached, so no statement
    // is recorded.
    bool ready = true;
    std::vector<std::string> statements;
    std::vector<uint32_t> capacities;
    // The return value stands for the store's result code. Tests replace it to make chosen tables
    // succeed, fail or already exist.
    std::function<int32_t(const std::string&)> answer = [](const std::string&) { return 0; };

    // Both callbacks capture this, so the double has to stay alive, and at the same address, for
    // as long as it is installed. The fixture uninstalls it in TearDown, before store_ is
    // destroyed.
    void Install() {
        InstallTableSqlExecutor({[this] { return ready; },
                                 [this](std::string_view sql, uint32_t capacity) {
                                     // The SQL arrives as a view, so it is copied into an owned
                                     // string that can still be compared after the call returns.
                                     statements.emplace_back(sql);
                                     capacities.push_back(capacity);
                                     return answer(std::string(sql));
                                 }});
    }
};

// The table name of a recorded "CREATE TABLE <name> (...)".
std::string TableOf(const std::string& sql) {
    // The prefix is 13 characters long. In "CREATE TABLE T (entity_id UINT64);" the next space is
    // at index 14, which leaves the one character "T". A name containing a space would be cut
    // short, so this helper suits plain names only.
    const size_t start = std::string("CREATE TABLE ").size();
    return sql.substr(start, sql.find(' ', start) - start);
}

std::vector<std::string> TablesOf(const std::vector<std::string>& statements) {
    std::vector<std::string> names;
    for (const std::string& s : statements) names.push_back(TableOf(s));
    return names;
}

// The default is the smallest useful declaration, a lone entity_id key, for tests that care about
// names and result codes rather than columns.
TableDecl ManifestTablesDecl(std::string name, std::vector<ColumnDecl> columns = {{"entity_id", ManifestColumnType::UInt64}}) {
    TableDecl t;
    t.name = std::move(name);
    t.columns = std::move(columns);
    return t;
}

// Names are added in the given order and repeats are kept, which lets a test declare the same
// archetype twice.
EngineManifest ManifestWith(const std::vector<std::string>& names) {
    EngineManifest m;
    for (const std::string& n : names) m.archetypes.push_back(ManifestTablesDecl(n));
    return m;
}

// Log lines as the engine writes them: "<date> <time> [LEVEL] text".
bool HasLine(const std::string& output, const std::string& level, const std::string& text) {
    // Matching starts at the level's bracket, so the date and time before it don't matter. It runs
    // through the newline, so extra text at the end of the line makes the match fail.
    return output.find("[" + level + "] " + text + "\n") != std::string::npos;
}

// The executor and the deferred list are reached through free and static functions, so their state
// outlives a single test. Clearing the list on both sides keeps one test's tables from showing up
// in the next.
class ManifestTables : public ::testing::Test {
protected:
    void SetUp() override {
        DeferredTables::Clear();
        store_.Install();
    }
    void TearDown() override {
        // The executor goes first because its callbacks still point into store_, which dies with
        // the fixture.
        InstallTableSqlExecutor({});
        DeferredTables::Clear();
    }
    RecordingStore store_;
};

TEST(CreateTableSql, TextOfADeclaration) {
    struct Case {
        TableDecl table;
        std::string sql;
    };
    // One column per type code, named after its number, so a mismatch in the expected text shows
    // directly which code maps to the wrong SQL type. Several codes share a spelling, for example
    // 17, 18, 20 and 23 all give f32x4.
    std::vector<ColumnDecl> all;
    for (int code = 0; code <= 26; ++code)
        all.push_back({"c" + std::to_string(code), static_cast<ManifestColumnType>(code)});
    // The two flags after a column's type add "aos" and then "DIRTY". With both set, pos ends in
    // "aos DIRTY"; with false and true, d gets DIRTY alone. Code 40 lies outside the known range
    // and falls back to FLOAT32. A table without columns still yields a statement, with empty
    // parentheses.
    const std::vector<Case> cases = {
        {ManifestTablesDecl("Probe", {{"entity_id", ManifestColumnType::UInt64}, {"pos", ManifestColumnType::Vec3, true, true}}),
         "CREATE TABLE Probe (entity_id UINT64, pos f32x3 aos DIRTY);"},
        {ManifestTablesDecl("Q", {{"rot", ManifestColumnType::Quaternion}, {"odd", static_cast<ManifestColumnType>(40)},
                    {"d", ManifestColumnType::Float16, false, true}}),
         "CREATE TABLE Q (rot f32x4, odd FLOAT32, d FLOAT16 DIRTY);"},
        {ManifestTablesDecl("All", all),
         "CREATE TABLE All (c0 BOOL, c1 UINT8, c2 UINT16, c3 UINT32, c4 UINT64, c5 INT8, c6 INT16, c7 INT32, c8 INT64, "
         "c9 FLOAT32, c10 FLOAT64, c11 FLOAT16, c12 VARCHAR, c13 BLOB, c14 TIMESTAMP, c15 f32x2, c16 f32x3, c17 f32x4, "
         "c18 f32x4, c19 f32x3, c20 f32x4, c21 f32x6, c22 f32x3, c23 f32x4, c24 f32x9, c25 f32x16, c26 ZEROSIZE);"},
        {ManifestTablesDecl("Empty", {}), "CREATE TABLE Empty ();"},
    };
    // The free function and the member must produce the same text, so each case is checked through
    // both.
    for (const Case& c : cases) {
        EXPECT_EQ(Ecs::DoDB::BuildCreateTableSql(c.table), c.sql);
        EXPECT_EQ(c.table.CreateTableSql(), c.sql);
    }
}

TEST_F(ManifestTables, CreateGoesThroughTheSeam) {
    // A positive code that means nothing special shows that Create hands the store's answer back
    // unchanged.
    store_.answer = [](const std::string&) { return 7; };
    EXPECT_EQ(ManifestTablesDecl("T").Create(), 7);
    ASSERT_EQ(store_.statements.size(), 1u);
    EXPECT_EQ(store_.statements[0], "CREATE TABLE T (entity_id UINT64);");
    EXPECT_EQ(store_.capacities[0], 1024u);

    // Not usable: -9 and nothing executed.
    store_.ready = false;
    // Two different states give -9 here: an executor that reports itself not ready, and no
    // executor at all. In both, the statement count stays at the one from the first call.
    EXPECT_EQ(ManifestTablesDecl("T").Create(), -9);
    InstallTableSqlExecutor({});
    EXPECT_EQ(ManifestTablesDecl("T").Create(), -9);
    EXPECT_FALSE(TableSqlExecutorReady());
    EXPECT_EQ(store_.statements.size(), 1u);

    // Names that would change the statement never reach it.
    store_.ready = true;
    // The double has to be installed again because the empty executor replaced it above. Setting
    // ready alone would leave Create answering -9 instead of reaching the name check.
    store_.Install();
    // Spliced into the statement, this name would close the column list early and start a second
    // statement. It is refused with -22 before any SQL runs, and column names get the same check
    // in the next case.
    EXPECT_EQ(ManifestTablesDecl("T (x UINT8); DROP TABLE U").Create(), -22);
    EXPECT_EQ(ManifestTablesDecl("T", {{"a UINT8, b", ManifestColumnType::UInt8}}).Create(), -22);
    EXPECT_EQ(store_.statements.size(), 1u);
}

// Result codes sort into three counts: zero or more is created, -9 is already present, and the
// other negative code used here, -3, is failed. A failure does not stop the tables after it, since
// Counted still runs after Broken.
TEST_F(ManifestTables, ApplyCountsAndDefers) {
    store_.answer = [](const std::string& sql) {
        const std::string t = TableOf(sql);
        if (t == "Present") return -9;
        if (t == "Broken") return -3;
        if (t == "Counted") return 12;
        return 0;
    };
    // Later is declared twice and Twice is named twice in the defer list, so duplicates are
    // covered from both sides. Counted answers 12, which still counts as created and with A makes
    // 2.
    EngineManifest m = ManifestWith({"A", "Present", "Later", "Broken", "Counted", "Later", "Twice"});
    TableCreationCounts counts = DeferredTables::ApplyManifest(m, {"Later", "Twice", "Twice"});
    EXPECT_EQ(counts.created, 2u);
    EXPECT_EQ(counts.alreadyPresent, 1u);
    EXPECT_EQ(counts.failed, 1u);
    // Deferred names send nothing to the store, and the remaining tables keep their manifest
    // order.
    EXPECT_EQ(TablesOf(store_.statements), (std::vector<std::string>{"A", "Present", "Broken", "Counted"}));
    ASSERT_EQ(DeferredTables::Count(), 2u);  // a name deferred twice is listed once
    EXPECT_EQ(DeferredTables::List()[0].name, "Later");
    EXPECT_EQ(DeferredTables::List()[1].name, "Twice");
    EXPECT_EQ(DeferredTables::PendingCount(), 2u);
}

TEST_F(ManifestTables, NamesAUiBootDefers) {
    // The rule keeps names that begin with exactly "Ui", including the bare "Ui", and the exact
    // name "Camera2D". U is shorter than the prefix, UI and uiBox differ in case, and Camera2DX
    // only starts like the camera's name, so those are deferred along with Renderable.
    EngineManifest m = ManifestWith({"UiCanvas", "Camera2D", "Renderable", "U", "Ui", "UI", "Camera2DX", "uiBox"});
    EXPECT_EQ(DeferredTables::DeferredNames(m),
              (std::vector<std::string>{"Renderable", "U", "UI", "Camera2DX", "uiBox"}));
    // For a manifest without overlay tables the boot list and the name rule give the same result.
    EXPECT_EQ(DeferredTables::BootDeferList(m), DeferredTables::DeferredNames(m));
}

TEST_F(ManifestTables, FirstUseCreatesOnceAndLogs) {
    store_.answer = [](const std::string& sql) {
        const std::string t = TableOf(sql);
        // Good gets 0, Bad gets a real failure, and There gets the already present code, which
        // first use treats as success because the table is usable either way.
        return t == "Bad" ? -5 : t == "There" ? -9 : 0;
    };
    // Everything declared is also deferred, so applying the manifest must not execute a statement.
    DeferredTables::ApplyManifest(ManifestWith({"Good", "Bad", "There", "Kept"}), {"Good", "Bad", "There", "Kept"});
    ASSERT_EQ(DeferredTables::Count(), 4u);
    EXPECT_TRUE(store_.statements.empty());

    // Both streams are captured because INFO lines are expected on stdout, while the check for the
    // ERROR line accepts either stream.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(DeferredTables::CreateOnFirstUse("Nope"));
    EXPECT_FALSE(DeferredTables::CreateOnFirstUse("good"));  // exact names only
    EXPECT_TRUE(DeferredTables::CreateOnFirstUse("Good"));
    // The entry was taken off the list by the first call, so a repeated use returns false and
    // neither runs SQL nor logs again.
    EXPECT_FALSE(DeferredTables::CreateOnFirstUse("Good"));  // gone from the list
    EXPECT_FALSE(DeferredTables::CreateOnFirstUse("Bad"));
    EXPECT_TRUE(DeferredTables::CreateOnFirstUse("There"));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(HasLine(out, "INFO", "[DoDB] created the deferred table Good on its first use (failed=0)")) << out;
    // A failure is an error, not a creation.
    EXPECT_TRUE(HasLine(err + out, "ERROR",
                        "[DoDB] the deferred table Bad could not be created on its first use (code -5) -- writes to it "
                        "keep failing"))
        << err << out;
    EXPECT_EQ((err + out).find("created the deferred table Bad"), std::string::npos) << out;
    EXPECT_TRUE(HasLine(out, "INFO", "[DoDB] created the deferred table There on its first use (failed=0)")) << out;
    // A name that was never deferred is an ordinary miss and leaves no trace in the log.
    EXPECT_EQ(out.find("Nope"), std::string::npos);
    // Six calls led to three statements. The unknown name, the wrong case and the second use of
    // Good stopped at the list lookup.
    EXPECT_EQ(TablesOf(store_.statements), (std::vector<std::string>{"Good", "Bad", "There"}));
    ASSERT_EQ(DeferredTables::Count(), 1u);  // a failed table is not put back
    EXPECT_EQ(DeferredTables::List()[0].name, "Kept");
}

TEST_F(ManifestTables, CreateAllEmptiesTheListFirst) {
    std::vector<uint32_t> seen;
    store_.answer = [&seen](const std::string& sql) {
        // The list length is sampled while each statement runs. Four zeros show that all entries
        // were taken off before the first table was created, so a lookup made during creation
        // finds nothing left to create again.
        seen.push_back(DeferredTables::Count());
        return TableOf(sql) == "B" ? -9 : TableOf(sql) == "C" ? -1 : 0;
    };
    DeferredTables::ApplyManifest(ManifestWith({"A", "B", "C", "D"}), {"A", "B", "C", "D"});
    TableCreationCounts counts = DeferredTables::CreateAll();
    // A and D answer 0, B answers -9 and C answers -1, giving 2, 1 and 1. C is not put back after
    // failing, so the list ends up empty.
    EXPECT_EQ(counts.created, 2u);
    EXPECT_EQ(counts.alreadyPresent, 1u);
    EXPECT_EQ(counts.failed, 1u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(DeferredTables::Count(), 0u);
    EXPECT_EQ(TablesOf(store_.statements), (std::vector<std::string>{"A", "B", "C", "D"}));
    // With nothing pending a second call does no work and returns zero counts.
    counts = DeferredTables::CreateAll();
    EXPECT_EQ(counts.created + counts.alreadyPresent + counts.failed, 0u);
}

// Mode must be 1, and the mask needs bit 0x01 or 0x02. Bits 0x10 and 0x40 are tolerated but don't
// suffice: 0x53 passes while 0x10 alone does not. Bits 0x04, 0x20 and 0x80 each rule it out, as
// 0x05, 0x21 and 0x81 show. Modes 0 and 2 fail even with mask 0x11.
TEST(ManifestBoot, UiOnlyBootCondition) {
    struct Case {
        uint32_t mode, mask;
        bool ui;
    };
    const Case cases[] = {{1, 0x01, true},  {1, 0x02, true},  {1, 0x13, true},  {1, 0x53, true}, {1, 0x51, true},
                          {1, 0x10, false}, {1, 0x00, false}, {1, 0x05, false}, {1, 0x81, false}, {0, 0x11, false},
                          {2, 0x11, false}, {1, 0x20 | 0x01, false}};
    for (const Case& c : cases) EXPECT_EQ(IsUiOnlyBoot(c.mode, c.mask), c.ui) << c.mode << " " << c.mask;
}

// Indentation is part of the format, and the text ends inside the archetypes block with a newline,
// so a test can append another archetype at two spaces. Of the five tables, Renderable and
// PointMover are the ones a UI boot defers.
const std::string kBootManifest =
    "archetypes:\n"
    "  Renderable:\n"
    "    columns:\n"
    "      entity_id: UINT64\n"
    "      pos: VEC3 DIRTY\n"
    "  UiCanvas:\n"
    "    columns:\n"
    "      entity_id: UINT64\n"
    "  Camera2D:\n"
    "    columns:\n"
    "      entity_id: UINT64\n"
    "  UiText:\n"
    "    columns:\n"
    "      entity_id: UINT64\n"
    "  PointMover:\n"
    "    columns:\n"
    "      entity_id: UINT64\n";

class ManifestBootStep : public ManifestTables {
protected:
    void SetUp() override {
        ManifestTables::SetUp();
        // Overlay sources are static state as well, so they are emptied before and after each
        // test. An overlay left behind would add tables to the next boot.
        EngineManifest::SetSources({}, "");
    }
    void TearDown() override {
        EngineManifest::SetSources({}, "");
        ManifestTables::TearDown();
    }
    struct Run {
        ManifestBootResult result;
        std::string out, err;
    };
    // Captures wrap only the boot call, so the test's own output stays out of the text. Both must
    // be ended before returning, because GoogleTest allows one active capture per stream.
    Run Boot(uint32_t mode, uint32_t mask) {
        Run run;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run.result = ApplyManifestAtBoot(mode, mask);
        run.err = testing::internal::GetCapturedStderr();
        run.out = testing::internal::GetCapturedStdout();
        return run;
    }
    ScratchDir dir_;
};

TEST_F(ManifestBootStep, NormalBootCreatesEveryTable) {
    const std::string path = dir_.Write("m.yaml", kBootManifest);
    ScopedEnv env("QUORVANE_ENGINE_ARCHETYPE_MANIFEST", path.c_str());
    // UiText pretends to exist already, so the five tables split into 4 created and 1 already
    // present.
    store_.answer = [](const std::string& sql) { return TableOf(sql) == "UiText" ? -9 : 0; };
    // Mask 0x11 would qualify for a UI boot, but mode 0 does not, so nothing is deferred.
    Run run = Boot(0, 0x11);
    EXPECT_TRUE(run.result.applied);
    EXPECT_TRUE(HasLine(run.out, "INFO",
                        "[DoDB] manifest applied: created=4 already_present=1 failed=0 deferred=0 (of 5 archetype "
                        "tables)"))
        << run.out;
    EXPECT_EQ(store_.statements,
              (std::vector<std::string>{"CREATE TABLE Renderable (entity_id UINT64, pos f32x3 DIRTY);",
                                        "CREATE TABLE UiCanvas (entity_id UINT64);",
                                        "CREATE TABLE Camera2D (entity_id UINT64);",
                                        "CREATE TABLE UiText (entity_id UINT64);",
                                        "CREATE TABLE PointMover (entity_id UINT64);"}));
    EXPECT_EQ(DeferredTables::Count(), 0u);
}

TEST_F(ManifestBootStep, UiBootCreatesOnlyUiTablesAndCamera2D) {
    const std::string path = dir_.Write("m.yaml", kBootManifest);
    // ToolPanel has neither the Ui prefix nor the camera's name. Coming from an overlay is what
    // gets it created at boot.
    const std::string overlay = dir_.Write("o.yaml", "archetypes:\n  ToolPanel:\n    columns:\n      entity_id: UINT64\n");
    ScopedEnv env("QUORVANE_ENGINE_ARCHETYPE_MANIFEST", path.c_str());
    // The overlay has to be registered before the boot call, which is when the sources are read.
    EngineManifest::SetSources({overlay}, "");
    Run run = Boot(1, 0x11);
    // Five tables plus one from the overlay make 6, of which Renderable and PointMover wait. That
    // leaves 4 created.
    EXPECT_TRUE(HasLine(run.out, "INFO",
                        "[DoDB] manifest applied: created=4 already_present=0 failed=0 deferred=2 (of 6 archetype "
                        "tables)"))
        << run.out;
    // Overlay tables are never deferred.
    EXPECT_EQ(TablesOf(store_.statements), (std::vector<std::string>{"UiCanvas", "Camera2D", "UiText", "ToolPanel"}));
    ASSERT_EQ(DeferredTables::Count(), 2u);
    EXPECT_EQ(DeferredTables::List()[0].name, "Renderable");
    EXPECT_EQ(DeferredTables::List()[1].name, "PointMover");
    // First use creates the deferred table with its full declaration.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(DeferredTables::CreateOnFirstUse("Renderable"));
    // The captured text is dropped; the capture only keeps the creation line out of the test
    // output and has to be ended.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(store_.statements.back(), "CREATE TABLE Renderable (entity_id UINT64, pos f32x3 DIRTY);");
}

TEST_F(ManifestBootStep, RefusedManifestsCreateNothing) {
    struct Case {
        const char* what;
        std::string main;
        std::string overlay;  // empty: none
        std::string error;    // the ERROR line's text; <main>/<overlay> stand for the paths
    };
    // The smallest valid column block, so each case fails for its stated reason and not for
    // missing columns.
    const std::string id = "    columns:\n      entity_id: UINT64\n";
    const std::vector<Case> cases = {
        {"overlay redeclares", kBootManifest, "archetypes:\n  Camera2D:\n" + id,
         "[DoDB] manifest overlay refused: manifest overlay '<overlay>' redeclares archetype 'Camera2D' already declared "
         "by the engine manifest -- an overlay adds, it never overrides"},
        {"zero archetypes", "# nothing yet\n", "",
         "[DoDB] manifest at <main> loaded zero archetypes -- file missing or unreadable? (searched: "
         "$QUORVANE_ENGINE_ARCHETYPE_MANIFEST, the build-time source path, ./engine.archetypes.yaml, the program's "
         "folder)"},
        {"invalid", kBootManifest + "  Renderable:\n" + id, "",
         "[DoDB] manifest validation failed: duplicate archetype name: Renderable"},
        {"malformed line", kBootManifest + "  Broken:\n" + id + "      pos: VEC3 DIRT\n", "",
         "[DoDB] manifest validation failed: <main>: archetype 'Broken' column 'pos' has unknown modifier 'DIRT' "
         "(expected 'AOS' or 'DIRTY')"},
        {"malformed overlay", kBootManifest, "archetypes:\n  Extra:\n" + id + "\tnoise\n",
         "[DoDB] manifest validation failed: <overlay>: tab in indentation at line 5"},
        {"hostile name in an overlay", kBootManifest, "archetypes:\n  X(a UINT8);DROP TABLE Renderable;--:\n" + id,
         "[DoDB] manifest validation failed: archetype 'X(a UINT8);DROP TABLE Renderable;--' name is not a plain "
         "identifier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string main = dir_.Write("main.yaml", c.main);
        const std::string overlay = dir_.Write("overlay.yaml", c.overlay);
        ScopedEnv env("QUORVANE_ENGINE_ARCHETYPE_MANIFEST", main.c_str());
        // The overlay file is written in each case, but it is registered only when the case has
        // text for it. Otherwise an empty overlay would take part in cases about the main file.
        EngineManifest::SetSources(c.overlay.empty() ? std::vector<std::string>{} : std::vector<std::string>{overlay}, "");
        store_.statements.clear();
        Run run = Boot(0, 0x11);
        std::string error = c.error;
        // Paths are known only at run time, so the placeholders are filled in here. One
        // replacement per token is enough because no message repeats a token.
        for (auto [token, value] : {std::pair<std::string, std::string>{"<main>", main}, {"<overlay>", overlay}})
            if (size_t at = error.find(token); at != std::string::npos) error.replace(at, token.size(), value);
        EXPECT_FALSE(run.result.applied);
        EXPECT_TRUE(HasLine(run.err, "ERROR", error)) << run.err;
        EXPECT_EQ(run.out.find("manifest applied"), std::string::npos);
        // A refusal covers the whole manifest: the valid tables in it are neither created nor
        // deferred.
        EXPECT_TRUE(store_.statements.empty());
        EXPECT_EQ(DeferredTables::Count(), 0u);
    }
}

}  // namespace
