// Adding and removing columns on live entities through the policy, the deferred tables
// and the violation report, against the store started in process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Ecs/Composition.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/EntityRows.h"
#include "SceneRowsFixture.h"

using namespace Oskeldar::Quorvane;
using scenerowstest::Insert;
using scenerowstest::Rows;
using scenerowstest::Statements;

namespace {

// No table here carries the bounding columns.
const char* const kManifest =
    "archetypes:\n"
    "  Base:\n    columns:\n      entity_id: UINT64\n      hp: INT32\n"
    "  BaseFov:\n    columns:\n      entity_id: UINT64\n      hp: INT32\n      fov: FLOAT32\n"
    "  Other:\n    columns:\n      entity_id: UINT64\n      ui_w: FLOAT32\n"
    "  Unused:\n    columns:\n      entity_id: UINT64\n      mass: FLOAT32\n";

// One file for the whole run: the refresh reads the manifest once per process.
const std::string& ManifestPath() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::current_path() / "composition.archetypes.yaml").string();
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before its path is handed out.
        std::ofstream(p, std::ios::binary) << kManifest;
        return p;
    }();
    return path;
}

// Only presence matters here, so the row index is thrown away.
bool InTable(uint64_t entity, const char* table) {
    uint32_t row = 0;
    return Ecs::DoDB::TryFindEntityRowInTable(entity, table, &row);
}

// The text as a POSIX extended expression that matches only itself.
std::string Literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Without the escapes, a text such as "[entity_id, hp]" would be read as a set of
        // characters and match nearly anything. It becomes "\[entity_id, hp\]" instead.
        if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

// It starts with a space because it is appended straight after the sentence that describes the
// violation. Attach and detach messages share it.
const std::string kTail =
    " Declare it, then re-run: an EDITOR build composes the same entity under DISCOVER and writes the exact block to "
    "paste into engine.archetypes.yaml at build/discovered-archetypes.yaml (#777).";

class Composition : public scenerowstest::SceneRows {
protected:
    // The variable is set to the same file that is parsed into manifest, so a refresh during a
    // move sees the same four archetypes the test applied.
    void SetUp() override {
        SceneRows::SetUp();
        env_ = std::make_unique<EcsTest::ScopedEnv>("QUORVANE_ENGINE_ARCHETYPE_MANIFEST", ManifestPath().c_str());
        manifest = EngineManifest::ReadFile(ManifestPath());
        ASSERT_EQ(manifest.archetypes.size(), 4u);
        dodb_set_composition_policy(DODB_POLICY_STRICT);
    }
    void TearDown() override {
        // One test switches to DISCOVER, and the policy belongs to the store rather than the
        // fixture, so it is put back here.
        dodb_set_composition_policy(DODB_POLICY_STRICT);
        env_.reset();
        SceneRows::TearDown();
    }
    void Apply(const std::vector<std::string>& deferred) {
        // Tables not named in deferred are created right away. A failed assertion returns from
        // this helper only; the calling test goes on.
        ASSERT_EQ(DeferredTables::ApplyManifest(manifest, deferred).failed, 0u);
        // The setup statements are dropped, so a test that looks at the record sees only what its
        // own moves caused.
        Statements().clear();
    }
    EngineManifest manifest;
    std::unique_ptr<EcsTest::ScopedEnv> env_;
};

}  // namespace

TEST_F(Composition, StrictCreatesDeferredTablesOnlyWhenAMoveNeedsThem) {
    Apply({"BaseFov", "Unused"});
    // The last argument equals the table's column count: 2 for Base and 3 for BaseFov.
    Insert("Base", 7, 2);
    // Nothing pending is created before the store has refused the shape.
    const float fov = 60;
    EXPECT_EQ(Ecs::Composition::AttachColumn(7, "hp", &fov), -9);  // already present
    EXPECT_EQ(DeferredTables::Count(), 2u);
    // Adding fov to entity_id and hp gives exactly BaseFov, which is still pending. STRICT refuses
    // the move at first, the pending tables are then created, and the move succeeds.
    EXPECT_EQ(Ecs::Composition::AttachColumn(7, "fov", &fov), 0);
    // All pending tables are created, not just the one that was needed, which is why Unused can be
    // found below.
    EXPECT_EQ(DeferredTables::Count(), 0u);
    EXPECT_TRUE(InTable(7, "BaseFov"));
    EXPECT_FALSE(InTable(7, "Base"));
    // The row is moved, not copied, so Base ends up empty.
    EXPECT_EQ(Rows("Base"), 0u);
    EXPECT_TRUE(Ecs::DoDB::TableHandle::FromName("Unused").Found());
}

TEST_F(Composition, DiscoverCreatesPendingTablesFirst) {
    Apply({"BaseFov", "Unused"});
    Insert("Base", 7, 2);
    // Under DISCOVER the store makes a missing table itself instead of refusing, so there is no
    // refusal to react to. Pending declarations have to be created before the move.
    dodb_set_composition_policy(DODB_POLICY_DISCOVER);
    EXPECT_TRUE(Ecs::Composition::IsDiscover());
    const float fov = 60;
    EXPECT_EQ(Ecs::Composition::AttachColumn(7, "fov", &fov), 0);
    EXPECT_EQ(DeferredTables::Count(), 0u);
    // The declared table was there before the move, so the store minted nothing.
    EXPECT_TRUE(InTable(7, "BaseFov"));
    const std::vector<std::string> creates = {"CREATE TABLE BaseFov (entity_id UINT64, hp INT32, fov FLOAT32);",
                                              "CREATE TABLE Unused (entity_id UINT64, mass FLOAT32);"};
    // Exactly the two declared tables appear, in manifest order. A table made up by the store
    // would not lead the entity to BaseFov.
    EXPECT_EQ(Statements(), creates);
}

TEST_F(Composition, DetachMovesBackWithoutIndexStatements) {
    Apply({});
    Insert("BaseFov", 9, 3);
    EXPECT_FALSE(Ecs::Composition::IsDiscover());
    // Taking fov away from BaseFov leaves entity_id and hp, which is the declared shape Base, so
    // STRICT allows the move.
    EXPECT_EQ(Ecs::Composition::DetachColumn(9, "fov"), 0);
    EXPECT_TRUE(InTable(9, "Base"));
    EXPECT_EQ(Rows("BaseFov"), 0u);
    // Both tables already exist and neither has bounding columns, so the move needs no SQL at all.
    EXPECT_TRUE(Statements().empty());
    EXPECT_EQ(Ecs::Composition::DetachColumn(9, "fov"), -9);  // already absent
}

TEST_F(Composition, SeveralColumnsAndBadArguments) {
    Apply({});
    Insert("Base", 5, 2);
    const float fov = 10;
    const char* names[] = {"fov"};
    const void* values[] = {&fov};
    // A zero count, null names and null values each give -9 and leave the entity where it was,
    // which is checked before the valid call.
    EXPECT_EQ(Ecs::Composition::AttachColumns(5, names, values, 0), -9);
    EXPECT_EQ(Ecs::Composition::AttachColumns(5, nullptr, values, 1), -9);
    EXPECT_EQ(Ecs::Composition::AttachColumns(5, names, nullptr, 1), -9);
    EXPECT_TRUE(InTable(5, "Base"));
    EXPECT_EQ(Ecs::Composition::AttachColumns(5, names, values, 1), 0);
    EXPECT_TRUE(InTable(5, "BaseFov"));
}

TEST_F(Composition, ClassifiesAttaches) {
    Apply({});
    // Outcome 3 means the table already has the column, 2 that adding it leads to a declared
    // archetype, 1 that no declared archetype fits, and 0 that the table is unknown or an argument
    // is null. Base with fov gives 2 because BaseFov exists; Base with zz gives 1.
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
    EXPECT_EQ(Ecs::DoDB::ArchetypeOfSoleRow(3), "Base");
    // Two rows are as unhelpful as none: entity 4 lives in Base and Other, so there is no single
    // archetype to name, and the answer is empty, as for the unknown entity 99.
    EXPECT_EQ(Ecs::DoDB::ArchetypeOfSoleRow(4), "");
    EXPECT_EQ(Ecs::DoDB::ArchetypeOfSoleRow(99), "");
    EXPECT_EQ(Ecs::DoDB::ArchetypeColumnList("BaseFov"), "entity_id, hp, fov");
    EXPECT_EQ(Ecs::DoDB::ArchetypeColumnList("Nope"), "");
    EXPECT_EQ(Ecs::DoDB::ArchetypeColumnList(""), "");
}

using CompositionDeathTest = Composition;

TEST_F(CompositionDeathTest, StrictViolationWithoutASoleRowEndsTheProcess) {
    // In this style the child process starts the test program again and runs this test from the
    // beginning, setup included. It therefore has its own store and does not inherit the parent's
    // threads in mid-run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Apply({});
    // Rows in two tables leave no single starting shape, so the message can't say which archetype
    // is missing and points to the spawn instead.
    Insert("Base", 7, 2);
    Insert("Other", 7, 2);
    const float x = 1;
    const std::string line =
        "[ERROR] [Composition] VIOLATION: attaching 'x' on entity 7 needs an archetype engine.archetypes.yaml does not "
        "declare, and the composition policy is STRICT so the runtime will not mint one. The entity owns no single "
        "DoDB row, so the missing shape cannot be named here -- check the spawn first." +
        kTail;
    // The process must end with the failure code, and its error output must contain the whole
    // line, so both the exit and the wording are checked.
    EXPECT_EXIT(Ecs::Composition::AttachColumn(7, "x", &x), ::testing::ExitedWithCode(EXIT_FAILURE), Literal(line));
}

TEST_F(CompositionDeathTest, StrictViolationNamesTheMissingShape) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Apply({});
    Insert("Base", 7, 2);
    // Entity 8 starts in the wider table so that the detach below has something to remove.
    Insert("BaseFov", 8, 3);
    const float x = 1;
    EXPECT_EXIT(Ecs::Composition::AttachColumn(7, "x", &x), ::testing::ExitedWithCode(EXIT_FAILURE),
                Literal("attaching 'x' on entity 7 needs an archetype engine.archetypes.yaml does not declare, and the "
                        "composition policy is STRICT so the runtime will not mint one. The missing archetype is "
                        "'Base' PLUS 'x', i.e. the columns [entity_id, hp] with that one." +
                        kTail));
    // Without hp, BaseFov would be entity_id and fov, which no archetype declares. The message
    // lists the columns before the removal, so hp still appears in the brackets. The first
    // violation ended only its own child process, so this one starts from untouched rows.
    EXPECT_EXIT(Ecs::Composition::DetachColumn(8, "hp"), ::testing::ExitedWithCode(EXIT_FAILURE),
                Literal("removing 'hp' on entity 8 needs an archetype engine.archetypes.yaml does not declare, and "
                        "the composition policy is STRICT so the runtime will not mint one. The missing archetype is "
                        "'BaseFov' MINUS 'hp', i.e. the columns [entity_id, hp, fov] without that one." +
                        kTail));
}
