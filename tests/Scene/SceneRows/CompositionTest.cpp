// Adding and removing columns on live entities through the policy, the deferred tables
// and the violation report, against the store started in process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Ecs/Composition.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/EntityRows.h"
#include "Ecs/SceneTables.h"
#include "SceneRowsFixture.h"

using namespace Oskeldar::Quorvane;
using scenerowstest::Insert;
using scenerowstest::Rows;
using scenerowstest::Statements;

namespace {

// No table here carries the bounding columns.
const char* const kCompositionManifest =
    "archetypes:\n"
    "  Base:\n    columns:\n      entity_id: UINT64\n      hp: INT32\n"
    "  BaseFov:\n    columns:\n      entity_id: UINT64\n      hp: INT32\n      fov: FLOAT32\n"
    "  Other:\n    columns:\n      entity_id: UINT64\n      ui_w: FLOAT32\n"
    "  Unused:\n    columns:\n      entity_id: UINT64\n      mass: FLOAT32\n";

// One file for the whole run: the refresh reads the manifest once per process.
const std::string& ManifestPath() {
    // The initializer runs at the first call and later calls return the stored path. The unnamed
    // stream is destroyed at the end of its statement, which flushes and closes the file before
    // the path is handed out.
    static const std::string path = [] {
        const std::string p = (std::filesystem::current_path() / "composition.archetypes.yaml").string();
        std::ofstream(p, std::ios::binary) << kCompositionManifest;
        return p;
    }();
    return path;
}

bool InTable(uint64_t entity, const char* table) {
    uint32_t row = 0;
    return Ecs::DoDB::TryFindEntityRowInTable(entity, table, &row);
}

// The text as a POSIX extended expression that matches only itself.
std::string Literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Death tests read their expected text as a regular expression. Unescaped, "[ERROR]" would
        // match a single letter from the set instead of the word in brackets.
        if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

// Opens with a space because it is appended straight after the last sentence of a violation
// message.
const std::string kCompositionTail =
    " Declare it, then re-run: an EDITOR build composes the same entity under DISCOVER and writes the exact block to "
    "paste into engine.archetypes.yaml at build/discovered-archetypes.yaml (#777).";

// The environment variable and the manifest member come from the same file, so the tables a test
// applies are the ones the refresh knows. Tests start under STRICT and choose DISCOVER themselves.
class Composition : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        env_ = std::make_unique<EcsTest::ScopedEnv>("QUORVANE_ENGINE_ARCHETYPE_MANIFEST", ManifestPath().c_str());
        manifest = EngineManifest::ReadFile(ManifestPath());
        ASSERT_EQ(manifest.archetypes.size(), 4u);
        dodb_set_composition_policy(DODB_POLICY_STRICT);
    }
    void TearDown() override {
        // The policy is set through a free function and outlives the fixture object, so a test
        // that chose DISCOVER puts it back here for whatever runs next in the process.
        dodb_set_composition_policy(DODB_POLICY_STRICT);
        env_.reset();
        SceneRows::TearDown();
    }
    // Tables named in deferred stay pending while the others are created at once. Clearing the log
    // last leaves Statements() with just what the test itself causes.
    void Apply(const std::vector<std::string>& deferred) {
        ASSERT_EQ(DeferredTables::ApplyManifest(manifest, deferred).failed, 0u);
        Statements().clear();
    }
    EngineManifest manifest;
    std::unique_ptr<EcsTest::ScopedEnv> env_;
};

TEST_F(Composition, StrictCreatesDeferredTablesOnlyWhenAMoveNeedsThem) {
    Apply({"BaseFov", "Unused"});
    Insert("Base", 7, 2);
    // Nothing pending is created before the store has refused the shape.
    const float fov = 60;
    // Base has hp, so the call is refused with -9, and the two pending tables must still be
    // pending afterwards.
    EXPECT_EQ(Ecs::Composition::AttachColumn(7, "hp", &fov), -9);  // already present
    EXPECT_EQ(DeferredTables::Count(), 2u);
    // Base's columns plus fov are exactly those of BaseFov. The count drops from 2 to 0, not to 1:
    // one needed table brings in the whole pending set, which is why Unused is found below
    // although no entity uses it.
    EXPECT_EQ(Ecs::Composition::AttachColumn(7, "fov", &fov), 0);
    EXPECT_EQ(DeferredTables::Count(), 0u);
    EXPECT_TRUE(InTable(7, "BaseFov"));
    EXPECT_FALSE(InTable(7, "Base"));
    EXPECT_EQ(Rows("Base"), 0u);
    EXPECT_TRUE(Ecs::DoDB::TableHandle::FromName("Unused").Found());
}

TEST_F(Composition, DiscoverCreatesPendingTablesFirst) {
    Apply({"BaseFov", "Unused"});
    Insert("Base", 7, 2);
    // Under DISCOVER the store mints a table for a shape it does not know instead of refusing it.
    // Waiting for a refusal, as STRICT does, would come too late, so pending tables must exist
    // before the move is tried.
    dodb_set_composition_policy(DODB_POLICY_DISCOVER);
    EXPECT_TRUE(Ecs::Composition::IsDiscover());
    const float fov = 60;
    EXPECT_EQ(Ecs::Composition::AttachColumn(7, "fov", &fov), 0);
    EXPECT_EQ(DeferredTables::Count(), 0u);
    // The declared table was there before the move, so the store minted nothing.
    EXPECT_TRUE(InTable(7, "BaseFov"));
    const std::vector<std::string> creates = {"CREATE TABLE BaseFov (entity_id UINT64, hp INT32, fov FLOAT32);",
                                              "CREATE TABLE Unused (entity_id UINT64, mass FLOAT32);"};
    EXPECT_EQ(Statements(), creates);
}

TEST_F(Composition, DetachMovesBackWithoutIndexStatements) {
    Apply({});
    Insert("BaseFov", 9, 3);
    EXPECT_FALSE(Ecs::Composition::IsDiscover());
    // Taking fov from {entity_id, hp, fov} leaves the column set of Base, a declared table, so
    // STRICT has nothing to object to.
    EXPECT_EQ(Ecs::Composition::DetachColumn(9, "fov"), 0);
    EXPECT_TRUE(InTable(9, "Base"));
    EXPECT_EQ(Rows("BaseFov"), 0u);
    // Nothing was deferred and no table here is bounded, so the move has neither a table to create
    // nor an index to rebuild.
    EXPECT_TRUE(Statements().empty());
    EXPECT_EQ(Ecs::Composition::DetachColumn(9, "fov"), -9);  // already absent
}

TEST_F(Composition, SeveralColumnsAndBadArguments) {
    Apply({});
    Insert("Base", 5, 2);
    const float fov = 10;
    const char* names[] = {"fov"};
    const void* values[] = {&fov};
    // A zero count, null names and null values give -9, the same code as a column already present.
    // The same arrays with a count of 1 succeed further down, so the arguments alone caused the
    // refusals.
    EXPECT_EQ(Ecs::Composition::AttachColumns(5, names, values, 0), -9);
    EXPECT_EQ(Ecs::Composition::AttachColumns(5, nullptr, values, 1), -9);
    EXPECT_EQ(Ecs::Composition::AttachColumns(5, names, nullptr, 1), -9);
    EXPECT_TRUE(InTable(5, "Base"));
    EXPECT_EQ(Ecs::Composition::AttachColumns(5, names, values, 1), 0);
    EXPECT_TRUE(InTable(5, "BaseFov"));
}

TEST_F(Composition, ClassifiesAttaches) {
    Apply({});
    // Outcome 3 means the table has the column already. fov on Base gives 2, since together they
    // form the declared BaseFov; zz, which no declared table has, gives 1; an unknown table or a
    // null pointer gives 0.
    struct Case {
        const char* table;
        const char* component;
        uint8_t outcome;
    } cases[] = {{"Other", "ui_w", 3}, {"Base", "hp", 3}, {"Base", "fov", 2}, {"Base", "zz", 1},
                 {"Nope", "hp", 0},    {nullptr, "hp", 0}, {"Base", nullptr, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Ecs::Composition::ClassifyAttach(c.table, c.component), c.outcome)
            << (c.table ? c.table : "(null)") << " " << (c.component ? c.component : "(null)");
}

TEST_F(Composition, SoleArchetypeAndItsColumns) {
    Apply({});
    Insert("Base", 3, 2);
    Insert("Base", 4, 2);
    Insert("Other", 4, 2);
    // Entity 3 has one row, entity 4 has rows in Base and Other, and 99 has none. Two rows and no
    // row both come back as the empty string.
    EXPECT_EQ(Ecs::DoDB::ArchetypeOfSoleRow(3), "Base");
    EXPECT_EQ(Ecs::DoDB::ArchetypeOfSoleRow(4), "");
    EXPECT_EQ(Ecs::DoDB::ArchetypeOfSoleRow(99), "");
    // Names come in declaration order, the same form the violation report prints between its
    // brackets. An unknown table gives an empty list, not an error.
    EXPECT_EQ(Ecs::DoDB::ArchetypeColumnList("BaseFov"), "entity_id, hp, fov");
    EXPECT_EQ(Ecs::DoDB::ArchetypeColumnList("Nope"), "");
    EXPECT_EQ(Ecs::DoDB::ArchetypeColumnList(""), "");
}

using CompositionDeathTest = Composition;

TEST_F(CompositionDeathTest, StrictViolationWithoutASoleRowEndsTheProcess) {
    // The threadsafe style starts the test program again for the child and runs this test from its
    // beginning, so the child builds its own store instead of inheriting one through a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Apply({});
    Insert("Base", 7, 2);
    // With a second row the entity has no sole archetype, so the report cannot name a shape and
    // falls back to the wording below.
    Insert("Other", 7, 2);
    const float x = 1;
    const std::string line =
        "[ERROR] [Composition] VIOLATION: attaching 'x' on entity 7 needs an archetype engine.archetypes.yaml does not "
        "declare, and the composition policy is STRICT so the runtime will not mint one. The entity owns no single "
        "DoDB row, so the missing shape cannot be named here -- check the spawn first." +
        kCompositionTail;
    EXPECT_EXIT(Ecs::Composition::AttachColumn(7, "x", &x), ::testing::ExitedWithCode(EXIT_FAILURE), Literal(line));
}

TEST_F(CompositionDeathTest, StrictViolationNamesTheMissingShape) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Apply({});
    Insert("Base", 7, 2);
    // Entity 8 serves the detach case: without hp its row would be {entity_id, fov}, which no
    // table declares.
    Insert("BaseFov", 8, 3);
    const float x = 1;
    // Entity 7 has a single row, so the report can name Base and list its columns. The expected
    // text may start after the log prefix because the pattern can match anywhere in stderr.
    EXPECT_EXIT(Ecs::Composition::AttachColumn(7, "x", &x), ::testing::ExitedWithCode(EXIT_FAILURE),
                Literal("attaching 'x' on entity 7 needs an archetype engine.archetypes.yaml does not declare, and the "
                        "composition policy is STRICT so the runtime will not mint one. The missing archetype is "
                        "'Base' PLUS 'x', i.e. the columns [entity_id, hp] with that one." +
                        kCompositionTail));
    EXPECT_EXIT(Ecs::Composition::DetachColumn(8, "hp"), ::testing::ExitedWithCode(EXIT_FAILURE),
                Literal("removing 'hp' on entity 8 needs an archetype engine.archetypes.yaml does not declare, and "
                        "the composition policy is STRICT so the runtime will not mint one. The missing archetype is "
                        "'BaseFov' MINUS 'hp', i.e. the columns [entity_id, hp, fov] without that one." +
                        kCompositionTail));
}

// A move rebuilds the spatial index of each declared table with the six bounding columns
// (dropped where there is one, then made again over its rows), and of no other table: Crate,
// empty and without an index, runs nothing. In a child process,
// since the refresh reads its manifest once per process: here one with two bounded tables.
TEST_F(CompositionDeathTest, AMoveRebuildsTheIndexOfEveryBoundedTableOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = (std::filesystem::current_path() / "bounded.archetypes.yaml").string();
    const char* const bounds = "      bsx: FLOAT32\n      bsy: FLOAT32\n      bsz: FLOAT32\n"
                               "      bex: FLOAT32\n      bey: FLOAT32\n      bez: FLOAT32\n";
    // HalfBoxed has two of the six bounds and must be left alone. The chain is one statement, so
    // the stream has closed the file before move() reads it.
    std::ofstream(path, std::ios::binary)
        << kCompositionManifest << "  Boxed:\n    columns:\n      entity_id: UINT64\n" << bounds
        << "  Crate:\n    columns:\n      entity_id: UINT64\n" << bounds
        << "  HalfBoxed:\n    columns:\n      entity_id: UINT64\n      bsx: FLOAT32\n      bsy: FLOAT32\n";
    // Runs as the death test's statement, in the child, so it can replace the fixture's manifest
    // and end the process without disturbing the parent.
    const auto move = [&] {
        EcsTest::ScopedEnv env("QUORVANE_ENGINE_ARCHETYPE_MANIFEST", path.c_str());
        manifest = EngineManifest::ReadFile(path);
        Apply({});
        Insert("Boxed", 20, 7);
        Insert("Base", 7, 2);
        // Of the bounded tables Boxed alone has a row, hence one index. The result is kept for the
        // exit code.
        const bool indexed = SpatialIndexes::CreateAll(manifest).created == 1;
        Statements().clear();
        const float fov = 60;
        const int32_t code = Ecs::Composition::AttachColumn(7, "fov", &fov);
        // Entity 7 goes from Base to BaseFov, neither of them bounded, yet the index of Boxed is
        // rebuilt. The drop comes first because the new index reuses the name.
        const std::vector<std::string> want = {
            "DROP SPATIAL INDEX IF EXISTS Boxed_aabb_idx ON Boxed",
            "CREATE SPATIAL INDEX Boxed_aabb_idx ON Boxed (bsx, bsy, bsz, bex, bey, bez)"};
        std::string got;
        for (const std::string& sql : Statements()) got += sql + "; ";
        // Shows the code and the SQL when the test fails. The pattern below checks the code alone;
        // the statement list is judged through the exit status.
        std::fprintf(stderr, "code %d, statements: %s\n", code, got.c_str());
        // _Exit skips destructors and exit handlers, so no teardown in the child can alter the
        // status.
        std::_Exit(indexed && code == 0 && Statements() == want ? 0 : 1);
    };
    EXPECT_EXIT(move(), ::testing::ExitedWithCode(0), "code 0, statements: ");
}

// Six floats laid out as one f32x6 cell, so CellOf can read the column in one piece. Comparing
// bits is right for values that are copied and not computed.
struct Box {
    float v[6];
    bool operator==(const Box& o) const { return std::memcmp(v, o.v, sizeof(v)) == 0; }
};

std::string TableOf(uint64_t entity) {
    dodb_entity_location loc{};
    if (dodb_locate_entity(entity, &loc) < 0) return "";
    const dodb_table* t = dodb_catalogue_get()->slots[loc.table];
    // strnlen stops at 64 characters, so a name with no terminator within them is still read
    // within bounds.
    return t ? std::string(t->name, strnlen(t->name, 64)) : "";
}

struct RunnerScope {
    explicit RunnerScope(dodb_statement_runner r) { dodb_set_statement_runner(r); }
    // Leaves no runner set, whatever was set before. As a destructor it also runs when a failed
    // ASSERT leaves the test early.
    ~RunnerScope() { dodb_set_statement_runner(nullptr); }
};

// A minted table keeps an AOS column whole: every lane of every row moved into it, with
// the statement through the store's SQL entry (as the host runs it) and made directly.
TEST_F(Composition, MintedTablesKeepAosColumnsWhole) {
    Apply({});
    dodb_set_composition_policy(DODB_POLICY_DISCOVER);
    const struct {
        const char* label;
        dodb_statement_runner runner;
    } cases[] = {{"sql", &dodb_exec}, {"direct", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RunnerScope runner(c.runner);
        const std::string create = "CREATE TABLE Boxed (entity_id UINT64, hp INT32, bounds f32x6 AOS)";
        ASSERT_GE(dodb_exec_table_statement(create.data(), create.size(), 16), 0);
        const Box a{{1, 2, 3, 4, 5, 6}}, b{{11, 12, 13, 14, 15, 16}}, d{{31, 32, 33, 34, 35, 36}};
        const int32_t hp = 9;
        for (const auto& [entity, box] : {std::pair{21u, &a}, std::pair{22u, &b}}) {
            // The pair holds a four-byte unsigned, but entity_id is UINT64, so the cell pointer
            // needs this eight-byte copy.
            const uint64_t e = entity;
            const void* cells[] = {&e, &hp, box->v};
            ASSERT_GE(Ecs::DoDB::InsertRow("Boxed", cells), 0);
        }
        Insert("Other", 23, 2);
        const float fov = 60, mass = 2, w = 3;

        // the source's AOS column carried into a table with one more column
        ASSERT_EQ(Ecs::Composition::AttachColumn(21, "fov", &fov), 0);
        ASSERT_EQ(Ecs::Composition::AttachColumn(22, "fov", &fov), 0);
        // Both entities now have the same columns, so the table minted for 21 is reused for 22.
        // Box a is read back with two rows present, which would expose lanes of one row
        // overwriting those of the other.
        const std::string withFov = TableOf(21);
        ASSERT_TRUE(dodb_table_is_minted(withFov.c_str())) << withFov;
        EXPECT_EQ(TableOf(22), withFov);
        EXPECT_EQ(scenerowstest::CellOf<Box>(withFov.c_str(), "bounds", 21), a);
        EXPECT_EQ(scenerowstest::CellOf<Box>(withFov.c_str(), "bounds", 22), b);
        EXPECT_EQ(scenerowstest::CellOf<float>(withFov.c_str(), "fov", 22), fov);
        // ... into one with a column less, and into one with two more
        ASSERT_EQ(Ecs::Composition::DetachColumn(21, "hp"), 0);
        EXPECT_TRUE(dodb_table_is_minted(TableOf(21).c_str()));
        EXPECT_EQ(scenerowstest::CellOf<Box>(TableOf(21).c_str(), "bounds", 21), a);
        const char* names[] = {"mass", "ui_w"};
        const void* values[] = {&mass, &w};
        ASSERT_EQ(Ecs::Composition::AttachColumns(22, names, values, 2), 0);
        EXPECT_EQ(scenerowstest::CellOf<Box>(TableOf(22).c_str(), "bounds", 22), b);
        EXPECT_EQ(scenerowstest::CellOf<float>(TableOf(22).c_str(), "ui_w", 22), w);
        // an AOS column lent by a donor (Boxed) takes the whole attached value
        ASSERT_EQ(Ecs::Composition::AttachColumn(23, "bounds", d.v), 0);
        EXPECT_TRUE(dodb_table_is_minted(TableOf(23).c_str()));
        EXPECT_EQ(scenerowstest::CellOf<Box>(TableOf(23).c_str(), "bounds", 23), d);
        // ui_w came along from the row in Other: still 0, not the 3 given to entity 22.
        EXPECT_EQ(scenerowstest::CellOf<float>(TableOf(23).c_str(), "ui_w", 23), 0.0f);

        // the next case starts from the declared tables alone
        dodb_catalogue* cat = dodb_catalogue_get();
        for (uint32_t i = 0; i < kDoDbMaxTables; ++i) {
            dodb_table* t = cat->slots[i];
            // Boxed is named separately because a CREATE statement made it, not a move. If these
            // tables stayed, the second case would find the first one's minted tables instead of
            // making its own.
            if (t && (dodb_table_is_minted(t->name) || std::string(t->name) == "Boxed")) {
                // Copied first, since t->name belongs to the table being dropped.
                const std::string name(t->name, strnlen(t->name, 64));
                ASSERT_GE(dodb_table_drop(name.data(), name.size()), 0) << name;
            }
        }
    }
}

}  // namespace
