// The script run system over tables of the real DoDB store: its warnings, each as often as
// it may come, with no runtime (as the product runs), and its handler runs with compiled
// modules running in Node.
#include <gtest/gtest.h>

#include <filesystem>

#include "Ecs/DoDB/Engine/StoreFixture.h"
#include "Host/FrameClock.h"
#include "Scripts/ScriptGraphText.h"
#include "Scripts/ScriptNodeKinds.h"
#include "Scripts/ScriptRegistry.h"
#include "Scripts/ScriptTestGraphs.h"
#include "Support/EngineTestSupport.h"
#include "Support/NodeWasmRuntime.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Systems/Scripts/ScriptRunSystem.h"

using namespace Oskeldar::Quorvane;
using namespace QvTest;
using Systems::ScriptRunSystem;

namespace {

// onStart and onUpdate both set hp: to 1 and to hp + 1.
void Counter(ScriptGraph& g, float startValue) {
    // Two separate exec chains share one graph, so the handlers can be told apart by their effect
    // on hp.
    const uint32_t start = AddScriptNode(g, C::OnStart), update = AddScriptNode(g, C::OnUpdate);
    const uint32_t setStart = AddScriptNode(g, C::SetNumber, "ScriptTestHealth");
    // The literal is cut to a whole number: a start value of 2.5 would be written as "2".
    g.SetInlineLiteral(setStart, 0, std::to_string(int(startValue)));
    g.ConnectExec(start, 0, setStart);
    const uint32_t hp = AddScriptNode(g, C::GetNumber, "ScriptTestHealth");
    const uint32_t one = AddConstNumber(g, 1), sum = AddScriptNode(g, C::AddNumber);
    const uint32_t set = AddScriptNode(g, C::SetNumber, "ScriptTestHealth");
    g.ConnectData(hp, 0, sum, 0);
    g.ConnectData(one, 0, sum, 1);
    // The getter, the constant and the sum have no exec link; they are evaluated for the setter
    // that consumes them.
    g.ConnectData(sum, 0, set, 0);
    g.ConnectExec(update, 0, set);
}

// pos += vel * deltaTime.
void Mover(ScriptGraph& g) {
    // SetPosition is the sole node on the exec chain, and the rest feeds it through data links.
    // There is no OnStart node, so this script shows up in the runtime's calls as updates only.
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    const uint32_t pos = AddScriptNode(g, C::GetPosition), vel = AddScriptNode(g, C::GetVelocity);
    const uint32_t dt = AddScriptNode(g, C::DeltaTime);
    const uint32_t scale = AddScriptNode(g, C::ScaleVec3), add = AddScriptNode(g, C::AddVec3);
    const uint32_t set = AddScriptNode(g, C::SetPosition);
    g.ConnectData(vel, 0, scale, 0);
    g.ConnectData(dt, 0, scale, 1);
    g.ConnectData(pos, 0, add, 0);
    g.ConnectData(scale, 0, add, 1);
    g.ConnectData(add, 0, set, 0);
    g.ConnectExec(ev, 0, set);
}

class ScriptRunSystemTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime());
        // Dropped here as well as in TearDown, so that a test can create "Things" whatever ran
        // before it.
        enginetest::DropAll();
        ScriptRegistry::Clear();
        std::filesystem::create_directories("scripts");
    }
    void TearDown() override {
        enginetest::DropAll();
        ScriptRegistry::Clear();
        TempDirTest::TearDown();
    }
    // Returns the interned id. SetUp clears the registry, so a test's first script is 1 and its
    // second 2, the values the rows then carry.
    static uint32_t WriteScript(const std::string& name, const ScriptGraph& g) {
        const std::string path = "scripts/" + name + ".qvscript";
        WriteWhole(path, "//!qvscript v1\n//! script name=" + name + "\n" + ScriptGraphText::Print(g).text);
        return ScriptRegistry::Intern(path);
    }
    static std::vector<std::string> ScriptLines() {
        std::vector<std::string> out;
        for (const std::string& m : LogMessages())
            if (m.find("[Script]") != std::string::npos) out.push_back(m);
        return out;
    }
    template <typename T>
    static T* Cells(const char* table, const char* column) {
        // The cast is unchecked, so T must match the column's kind. Vector columns are reached by
        // lane, as in `pos_2`. Callers fetch the pointer anew for each use and do not hold it
        // across a change to the table.
        return static_cast<T*>(Ecs::DoDB::TableHandle::FromName(table).GetColumnForWrite(column).data);
    }
    // Read-only, so also for a DIRTY column.
    static float Hp(uint32_t row) {
        return static_cast<const float*>(Ecs::DoDB::TableHandle::FromName("Things").GetColumn("hp").data)[row];
    }
    // Rows with the given script ids, entity ids 100 + row, all active.
    static void Scripted(const char* table, const std::vector<uint32_t>& ids, uint64_t tag = 1) {
        // Filling starts at row 0, so the table must be empty beforehand. Ids start at 100 in each
        // table, so two tables filled this way hold the same entity ids.
        enginetest::AddRows(table, ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            Cells<uint32_t>(table, "script_id")[i] = ids[i];
            Cells<uint64_t>(table, "entity_id")[i] = 100 + i;
            Cells<uint64_t>(table, "tags")[i] = tag;
        }
    }
    static void Ticks(ScriptRunSystem& s, int n) {
        for (int i = 0; i < n; ++i) s.Tick();
    }
};

// Shared by the two cases that differ in cause, no script id at all and ids on inactive rows, but
// must read the same.
const std::string kNothing =
    "[WARN] [Script] the scene lists -ScriptRun but no entity carries a -Script: line, so there is nothing to run.";

TEST_F(ScriptRunSystemTest, WithoutARuntimeEachWarningComesOnce) {
    struct Case {
        const char* name;
        std::vector<uint32_t> ids;
        uint64_t tag;
        bool registerScript;
        std::vector<std::string> lines;  // prefixes of the [Script] lines after 100 ticks
    };
    // Id 0 means no script and tag 0 an inactive row. The {9, 0, 9} case puts the same unknown id
    // on two rows and still expects one line, so the warning goes by script and not by row.
    const Case cases[] = {
        {"no scripted entity", {0, 0}, 1, false, {kNothing}},
        {"every scripted entity inactive", {1, 1}, 0, true, {kNothing}},
        {"an id without a path", {9, 0, 9}, 1, false,
         {"[WARN] [Script] script id 9 names no asset path, so the entities carrying it run nothing."}},
        {"a script that cannot load", {1, 1, 0}, 1, true, {"[ERROR] [Script] scripts/counter.qvscript: "}},
    };
    for (const Case& c : cases) {
        // Each case needs its own tables, ids and log: without the Clear, the interned id would
        // depend on the cases before it, and without the log reset, earlier lines would be counted
        // again.
        enginetest::DropAll();
        ScriptRegistry::Clear();
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        if (c.registerScript) {
            ScriptGraph g;
            Counter(g, 1);
            ASSERT_EQ(WriteScript("counter", g), 1u);
        }
        enginetest::Create("Things", {{"script_id", DODB_UINT32}, {"entity_id", DODB_UINT64}, {"tags", DODB_UINT64},
                                      {"hp", DODB_FLOAT}});
        Scripted("Things", c.ids, c.tag);
        {
            // A new system for each case, so nothing one case has already warned about can silence
            // the next.
            ScriptRunSystem system;
            Ticks(system, 100);
        }
        const std::vector<std::string> lines = ScriptLines();
        // The exact count is what catches a warning repeated over the 100 ticks; the prefix check
        // after it only identifies the line.
        ASSERT_EQ(lines.size(), c.lines.size()) << c.name << ": " << (lines.empty() ? "" : lines.back());
        // rfind from position 0 can match only at the start, which makes it a prefix test.
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << c.name << ": " << lines[i];
        // Had Counter run, hp would have been set to 1 and then raised on each tick, so 0 shows
        // that neither handler touched the row.
        for (uint32_t row = 0; row < c.ids.size(); ++row)
            EXPECT_EQ(Hp(row), 0.0f) << c.name << " ran nothing";
    }
}

// Shared by the suite's tests, which is why its call record has to be emptied between them.
NodeWasmRuntime* gNode = nullptr;

class ScriptRunWithRuntime : public ScriptRunSystemTest {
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
        ScriptRunSystemTest::SetUp();
        // The record outlives a test along with the runtime, and the tests compare it whole.
        gNode->calls.clear();
    }
    // Kind 0 is an onStart run and 1 an onUpdate run. An entry stands for one handler run over a
    // table's rows, not for one row: two rows with the same script give {0, 1} on the first tick.
    static std::vector<uint32_t> Kinds() {
        std::vector<uint32_t> out;
        for (const auto& c : gNode->calls) out.push_back(c.kind);
        return out;
    }
};

TEST_F(ScriptRunWithRuntime, OnStartRunsOnceBeforeOnUpdateAndAgainWhenTheScriptChanges) {
    ScriptGraph a, b;
    Counter(a, 10);
    Counter(b, 50);
    ASSERT_EQ(WriteScript("a", a), 1u);
    ASSERT_EQ(WriteScript("b", b), 2u);
    // hp is declared DIRTY so that the test can read its dirty bits at the end.
    enginetest::Create("Things", {{"script_id", DODB_UINT32}, {"entity_id", DODB_UINT64}, {"tags", DODB_UINT64},
                                  {"hp", DODB_FLOAT, DODB_COL_DIRTY}});
    Scripted("Things", {1, 1});
    ScriptRunSystem system;
    system.Tick();
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(Hp(0), 11.0f) << "onStart set 10, then onUpdate added 1";
    Ticks(system, 2);
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{0, 1, 1, 1}));
    // 10 from onStart and three updates; a second onStart would have put it back to 10.
    EXPECT_EQ(Hp(1), 13.0f);

    // Only row 1 changes script, so row 0 serves as the control: it must go on counting without
    // another onStart.
    Cells<uint32_t>("Things", "script_id")[1] = 2;
    gNode->calls.clear();
    system.Tick();
    system.Tick();
    // Tick 1: script 1 updates row 0; script 2 starts and updates row 1. Tick 2: two updates.
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{1, 0, 1, 1, 1}));
    // Row 0 goes from 13 to 15 with two more updates. Row 1 drops its 13 when script 2's onStart
    // sets 50, and two updates make 52.
    EXPECT_EQ(Hp(0), 15.0f);
    EXPECT_EQ(Hp(1), 52.0f);
    // Keyed by entity id, 101 being row 1, with the script that was last started for it as the
    // value.
    EXPECT_EQ(system.Started().at(101), 2u);

    uint64_t dirtyRows = 0;
    const uint8_t* dirty = Ecs::DoDB::TableHandle::FromName("Things").DirtyBits("hp", &dirtyRows);
    ASSERT_NE(dirty, nullptr);
    // One bit per row, the lowest bit for row 0, so the mask 3 covers rows 0 and 1.
    EXPECT_EQ(dirty[0] & 3, 3) << "both written rows are dirty";
    EXPECT_EQ(Cells<uint64_t>("Things", "tags")[0], 1u) << "hp is no transform";
    EXPECT_TRUE(ScriptLines().size() == 2u) << "only the two load lines";
}

TEST_F(ScriptRunWithRuntime, BindingFailuresWarnOncePerTableAndRebindWhenTheColumnComes) {
    ScriptGraph g;
    Mover(g);
    ASSERT_EQ(WriteScript("mover", g), 1u);
    for (const char* t : {"Left", "Right"}) {
        // `vel` gets two lanes, `vel_0` and `vel_1`, where the script needs three; that missing
        // lane is the binding failure.
        enginetest::Create(t, {{"script_id", DODB_UINT32}, {"entity_id", DODB_UINT64}, {"tags", DODB_UINT64},
                               {"pos", DODB_FLOAT, 0, 3}, {"vel", DODB_FLOAT, 0, 2}});
        Scripted(t, {1, 1});
    }
    ScriptRunSystem system;
    Ticks(system, 20);
    const std::vector<std::string> lines = ScriptLines();
    // One load line and one warning for each table: neither the 20 ticks nor the two rows in a
    // table multiply them.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "[WARN] [Script] script id 1 (scripts/mover.qvscript) is skipped: `Left` does not carry "
                        "the column `vel_2`.");
    EXPECT_EQ(lines[2], "[WARN] [Script] script id 1 (scripts/mover.qvscript) is skipped: `Right` does not carry "
                        "the column `vel_2`.");
    // A table that fails to bind is skipped before the handler is called, so the runtime sees
    // nothing.
    EXPECT_TRUE(gNode->calls.empty());

    dodb_column_spec spec{};
    spec.name = "vel_2";
    spec.kind = DODB_FLOAT;
    ASSERT_EQ(dodb_column_add("Left", 4, &spec), 0);
    // Row 1 keeps a velocity of 0, so it shows that each row moves by its own value.
    Cells<float>("Left", "vel_2")[0] = 3.0f;
    FrameClock clock;
    clock.Init();
    for (int i = 0; i < 5; ++i) {
        // The clock goes first because the script reads deltaTime during the tick. 0.0625 is a
        // power of two, so the steps add up without rounding and the result can be compared
        // exactly.
        clock.TickFixed(0.0625f);
        system.Tick();
    }
    // Done ahead of the ASSERTs, which could otherwise return early and leave this step in the
    // globals for later tests.
    ResetFrameClockGlobals();
    ASSERT_EQ(gNode->calls.size(), 5u) << "Left binds again; Right still lacks the column";
    // The column changed the catalogue, which restarts the bindings' warnings: Right warns
    // again, Left binds and does not.
    const std::vector<std::string> after = ScriptLines();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[3], lines[2]);
    EXPECT_EQ(Cells<float>("Left", "pos_2")[0], 0.9375f) << "five steps of 3 x 0.0625";
    EXPECT_EQ(Cells<float>("Left", "pos_2")[1], 0.0f);
    // The mover bit is added to the active bit, not put in its place. Right was never written, so
    // its tags keep the plain 1.
    EXPECT_EQ(Cells<uint64_t>("Left", "tags")[0], 1u | kScriptMoverDirtyTag) << "pos written: the mover-dirty bit";
    EXPECT_EQ(Cells<uint64_t>("Right", "tags")[0], 1u);
}

}  // namespace

// Uses no fixture: creating the class by name needs neither tables nor a runtime.
TEST(ScriptRunSystemClass, IsProvidedToTheClassTable) {
    ASSERT_TRUE(Systems::SystemClassInBuild("ScriptRunSystem"));
    // The factory's raw pointer is owned here from the start, so a failing check does not leak it.
    std::unique_ptr<Systems::ISystem> s(Systems::MakeSystemClass("ScriptRunSystem"));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetName(), "ScriptRunSystem");
    EXPECT_FALSE(s->IsUiSystem());
    // The name alone could come from another class; the cast checks the actual type.
    EXPECT_NE(dynamic_cast<ScriptRunSystem*>(s.get()), nullptr);
}
