// The script run system's component changes through the composition layer, under the
// Strict policy with a manifest of the test's own: an addition the table already carries or
// another archetype takes is applied at the end of the tick, one no archetype takes is
// warned about once and never reaches the store, and a removal and an addition recorded in
// that order are applied in that order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Ecs/Composition.h"
#include "Ecs/EngineManifest.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Scripts/ScriptGraphText.h"
#include "Scripts/ScriptNodeKinds.h"
#include "Scripts/ScriptRegistry.h"
#include "Scripts/ScriptTestGraphs.h"
#include "Support/EngineTestSupport.h"
#include "Support/NodeWasmRuntime.h"
#include "Systems/Scripts/ScriptRunSystem.h"

using namespace Oskeldar::Quorvane;
using namespace QvTest;

namespace {

// The column sets decide both outcomes: Walker plus `vel` is exactly WalkerVel, while Stuck has no
// `pos`, and Stuck plus `vel` matches no entry. Adding a fourth archetype with Stuck's columns and
// `vel` would remove the refusal the first test expects.
const char* const kManifest =
    "archetypes:\n"
    "  Walker:\n    columns:\n      entity_id: UINT64\n      script_id: UINT32\n      tags: UINT64\n"
    "      pos: VEC3\n"
    "  WalkerVel:\n    columns:\n      entity_id: UINT64\n      script_id: UINT32\n      tags: UINT64\n"
    "      pos: VEC3\n      vel: VEC3\n"
    "  Stuck:\n    columns:\n      entity_id: UINT64\n      script_id: UINT32\n      tags: UINT64\n"
    "      hp: FLOAT32\n";

// The row is only there because the lookup wants somewhere to put it; the answer is whether the
// entity was found.
bool InTable(uint64_t entity, const char* table) {
    uint32_t row = 0;
    return Ecs::DoDB::TryFindEntityRowInTable(entity, table, &row);
}

// `columns` counts stored lanes, not manifest entries, and a VEC3 takes three: Walker is 3 + 3 =
// 6, WalkerVel 3 + 3 + 3 = 9, Stuck 3 + 1 = 4. The ASSERT leaves this helper only, so the calling
// test goes on after a failure.
void Scripted(uint64_t entity, const char* table, uint32_t columns, uint32_t scriptId) {
    scenerowstest::Insert(table, entity, columns);
    uint32_t row = 0;
    ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(entity, table, &row));
    const Ecs::DoDB::TableHandle h = Ecs::DoDB::TableHandle::FromName(table);
    static_cast<uint32_t*>(h.GetColumnForWrite("script_id").data)[row] = scriptId;
    static_cast<uint64_t*>(h.GetColumnForWrite("tags").data)[row] = 1;
}

// Keeps the log's order, so the tests can address a line by its index.
std::vector<std::string> ScriptLines() {
    std::vector<std::string> out;
    for (const std::string& m : LogMessages())
        if (m.find("[Script]") != std::string::npos) out.push_back(m);
    return out;
}

// The id is the one interning hands out, 1 for the first path after a Clear, which is why the
// tests assert it before putting a literal 1 in the rows.
uint32_t WriteScript(const std::string& name, const ScriptGraph& g) {
    std::filesystem::create_directories("scripts");
    const std::string path = "scripts/" + name + ".qvscript";
    WriteWhole(path, "//!qvscript v1\n//! script name=" + name + "\n" + ScriptGraphText::Print(g).text);
    return ScriptRegistry::Intern(path);
}

// One runtime serves the whole suite: made in SetUpTestSuite, stopped and deleted in
// TearDownTestSuite.
NodeWasmRuntime* gNode = nullptr;

class ScriptRunComposition : public scenerowstest::SceneRows {
protected:
    static void SetUpTestSuite() {
        gNode = new NodeWasmRuntime();
        ASSERT_EQ(gNode->Start(), "") << "the Node runtime would not start";
    }
    static void TearDownTestSuite() {
        gNode->Stop();
        delete gNode;
        gNode = nullptr;
    }
    void SetUp() override {
        SceneRows::SetUp();
        const std::string path = (std::filesystem::current_path() / "scripts.archetypes.yaml").string();
        std::ofstream(path, std::ios::binary) << kManifest;
        // Held in a member so that the variable stays set through the test body, until TearDown
        // resets it.
        env_ = std::make_unique<EcsTest::ScopedEnv>("QUORVANE_ENGINE_ARCHETYPE_MANIFEST", path.c_str());
        const EngineManifest manifest = EngineManifest::ReadFile(path);
        // Checked before anything is applied, so a manifest that parsed short fails here and not
        // as a puzzling move later.
        ASSERT_EQ(manifest.archetypes.size(), 3u);
        dodb_set_composition_policy(DODB_POLICY_STRICT);
        ASSERT_EQ(DeferredTables::ApplyManifest(manifest, {}).failed, 0u);
        // Ids and log lines both start afresh, since the tests rely on id 1 and on exact line
        // counts.
        ScriptRegistry::Clear();
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
    }
    void TearDown() override {
        ScriptRegistry::Clear();
        env_.reset();
        SceneRows::TearDown();
    }
    std::unique_ptr<EcsTest::ScopedEnv> env_;
};

TEST_F(ScriptRunComposition, AdditionsReachTheStoreOnlyWhereAnArchetypeTakesThem) {
    ScriptGraph g;
    // Either node may be added first, as the order of argument evaluation is not fixed; nothing
    // below reads their ids.
    g.ConnectExec(AddScriptNode(g, C::OnUpdate), 0, AddScriptNode(g, C::AddComponent, "Velocity"));
    ASSERT_EQ(WriteScript("add", g), 1u);
    Scripted(7, "Walker", 6, 1);
    Scripted(8, "Stuck", 4, 1);
    Systems::ScriptRunSystem system;
    system.Tick();
    EXPECT_TRUE(InTable(7, "WalkerVel")) << "moved at the end of the tick";
    EXPECT_FALSE(InTable(7, "Walker"));
    EXPECT_TRUE(InTable(8, "Stuck"));
    // Entity 7 now runs from WalkerVel and asks for a column it has, while entity 8 repeats its
    // refused addition on each tick; the line count below shows that neither adds another warning.
    for (int i = 0; i < 5; ++i) system.Tick();
    EXPECT_TRUE(InTable(7, "WalkerVel")) << "the table already carries vel: accepted, nothing moves";
    EXPECT_TRUE(InTable(8, "Stuck"));
    const std::vector<std::string> lines = ScriptLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "[WARN] [Script] script 1 adds `Velocity` to `Stuck`, and no archetype carries that combination. Under "
              "the Strict composition policy the store ABORTS rather than minting one, so this add is skipped "
              "instead. Declare the resulting archetype in the manifest, or run a build whose policy is Discover -- "
              "the editor's is.");
}

TEST_F(ScriptRunComposition, ARemovalThenAnAdditionAreAppliedInThatOrder) {
    ScriptGraph g;
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    const uint32_t remove = AddScriptNode(g, C::RemoveComponent, "Velocity");
    const uint32_t add = AddScriptNode(g, C::AddComponent, "Velocity");
    // The exec links fix the recording order: event, removal, addition.
    g.ConnectExec(ev, 0, remove);
    g.ConnectExec(remove, 0, add);
    ASSERT_EQ(WriteScript("swap", g), 1u);
    Scripted(9, "WalkerVel", 9, 1);
    Systems::ScriptRunSystem system;
    system.Tick();
    // Applied the other way round, the addition would change nothing and the removal would leave
    // the entity in Walker, so the final table tells the two orders apart.
    EXPECT_TRUE(InTable(9, "WalkerVel")) << "removed, then added back";
    EXPECT_FALSE(InTable(9, "Walker"));
    // Just the load line: both steps have an archetype to land in, Walker and then WalkerVel.
    EXPECT_EQ(ScriptLines().size(), 1u);
}

}  // namespace
