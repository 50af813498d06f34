// The UI script run system over a `UiElement` table of the real DoDB store: what it does
// without the table or its column, its warnings, the event groups, and with compiled
// modules running in Node, `onUiEvent` for the elements that received an event and the
// canvases of the elements a writing script ran on.
#include <gtest/gtest.h>

#include <filesystem>

#include "Ecs/DoDB/Engine/StoreFixture.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Ecs/Systems/SystemRegistry.h"
#include "Scripts/ScriptNodeKinds.h"
#include "Systems/Engine/EngineSystems.h"
#include "Scripts/ScriptGraphText.h"
#include "Scripts/ScriptRegistry.h"
#include "Scripts/ScriptTestGraphs.h"
#include "Support/EngineTestSupport.h"
#include "Support/NodeWasmRuntime.h"
#include "Systems/Scripts/UiScriptRunSystem.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"

using namespace Oskeldar::Quorvane;
using namespace QvTest;
using Systems::UiScriptRunSystem;

namespace {

// Clicked: hp = 1 when `writes`, else nothing.
void OnClick(ScriptGraph& g, bool writes) {
    // The event feeds the branch and UiClicked is its condition, so the set node hangs on exec
    // output 0, the clicked side. Without `writes` the branch leads nowhere: the script still runs
    // on an event but changes no column.
    const uint32_t ev = AddScriptNode(g, C::OnUiEvent);
    const uint32_t clicked = AddScriptNode(g, C::UiClicked), br = AddScriptNode(g, C::Branch);
    g.ConnectData(clicked, 0, br, 0);
    g.ConnectExec(ev, 0, br);
    if (!writes) return;
    const uint32_t set = AddScriptNode(g, C::SetNumber, "ScriptTestHealth");
    g.SetInlineLiteral(set, 0, "1");
    g.ConnectExec(br, 0, set);
}

// Gives a test an empty store, script registry and dirty canvas set. They outlive a single test,
// so both SetUp and TearDown clear them; script ids then count from 1 again.
class UiScriptRun : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime());
        enginetest::DropAll();
        ScriptRegistry::Clear();
        Ui::UiDirtyCanvases::Clear();
        // WriteScript writes to this relative directory, so it has to exist before the first
        // script is saved.
        std::filesystem::create_directories("scripts");
    }
    void TearDown() override {
        enginetest::DropAll();
        ScriptRegistry::Clear();
        Ui::UiDirtyCanvases::Clear();
        TempDirTest::TearDown();
    }
    // Saves the graph as a script asset and returns its registry id, the value a row's `script_id`
    // must hold to run it. The first script after a Clear gets 1.
    static uint32_t WriteScript(const std::string& name, const ScriptGraph& g) {
        const std::string path = "scripts/" + name + ".qvscript";
        WriteWhole(path, "//!qvscript v1\n//! script name=" + name + "\n" + ScriptGraphText::Print(g).text);
        return ScriptRegistry::Intern(path);
    }
    // The filter matches a tag that ends in `Script]`, such as `[UiScript]`, at whatever level it
    // was logged, so unrelated engine messages do not disturb the exact comparisons.
    static std::vector<std::string> Lines() {
        std::vector<std::string> out;
        for (const std::string& m : LogMessages())
            if (m.find("Script]") != std::string::npos) out.push_back(m);
        return out;
    }
    // T has to match the type the column was created with, because the cast from the raw data
    // pointer checks nothing.
    template <typename T>
    static T* Cells(const char* column) {
        return static_cast<T*>(Ecs::DoDB::TableHandle::FromName("UiElement").GetColumnForWrite(column).data);
    }
    // Row i takes entity 200 + i and canvas 50 + i. The three vectors run in parallel and `ids`
    // sets the row count, so the others must be at least as long. `hp` is not filled, and the
    // tests rely on it starting at 0.
    static void Elements(const std::vector<uint32_t>& ids, const std::vector<uint8_t>& events,
                         const std::vector<uint64_t>& tags) {
        enginetest::Create("UiElement", {{"script_id", DODB_UINT32}, {"entity_id", DODB_UINT64}, {"tags", DODB_UINT64},
                                         {"ui_canvas", DODB_UINT64}, {"ui_events", DODB_UINT8}, {"hp", DODB_FLOAT}});
        enginetest::AddRows("UiElement", ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            Cells<uint32_t>("script_id")[i] = ids[i];
            Cells<uint64_t>("entity_id")[i] = 200 + i;
            Cells<uint64_t>("tags")[i] = tags[i];
            Cells<uint64_t>("ui_canvas")[i] = 50 + i;
            Cells<uint8_t>("ui_events")[i] = events[i];
        }
    }
};

TEST_F(UiScriptRun, WithoutTheTableOrItsColumnNothingHappensAndNothingIsWarned) {
    {
        UiScriptRunSystem s;
        for (int i = 0; i < 10; ++i) s.Tick();
    }
    enginetest::Create("UiElement", {{"entity_id", DODB_UINT64}});
    enginetest::AddRows("UiElement", 2);
    {
        UiScriptRunSystem s;
        for (int i = 0; i < 10; ++i) s.Tick();
    }
    // The streamed message is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(Lines().empty()) << Lines().front();
    enginetest::DropAll();
    // Both rows are active and have an event, so script id 0, meaning no script, is the only
    // reason nothing runs. A hundred ticks must give one warning.
    Elements({0, 0}, {1, 1}, {1, 1});
    UiScriptRunSystem s;
    for (int i = 0; i < 100; ++i) s.Tick();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"[WARN] [UiScript] the scene lists -UiScriptRun but no UI element "
                                                 "carries a -Script: line, so there is nothing to run."}));
    EXPECT_TRUE(s.EventGroups().empty());
}

TEST_F(UiScriptRun, EventGroupsHoldActiveElementsWithAnEventThisFrame) {
    // Rows 0 to 2 share script 3 and row 3 has script 4. Row 0 passes, row 1 has event bits 0, row
    // 2 has bits 16 but tag 0, and row 3 passes, which leaves the groups 3: {0} and 4: {3}.
    Elements({3, 3, 3, 4}, {1, 0, 16, 1}, {1, 1, 0, 1});
    UiScriptRunSystem s;
    // Five ticks show that the groups are rebuilt and not appended to, and that an unknown id is
    // reported once and not per frame.
    for (int i = 0; i < 5; ++i) s.Tick();
    ASSERT_EQ(s.EventGroups().size(), 2u);
    EXPECT_EQ(s.EventGroups()[0].scriptId, 3u);
    EXPECT_EQ(s.EventGroups()[0].rows, (std::vector<uint32_t>{0})) << "row 1 has no event, row 2 is inactive";
    EXPECT_EQ(s.EventGroups()[1].rows, (std::vector<uint32_t>{3}));
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "[WARN] [UiScript] script id 3 names no asset path, so the UI elements carrying it run nothing.",
                           "[WARN] [UiScript] script id 4 names no asset path, so the UI elements carrying it run nothing."}));
}

// One Node runtime serves the whole suite. It is a plain pointer because the static suite hooks
// create and delete it.
NodeWasmRuntime* gUiScriptRunSystemNode = nullptr;

class UiScriptRunWithRuntime : public UiScriptRun {
protected:
    static void SetUpTestSuite() {
        gUiScriptRunSystemNode = new NodeWasmRuntime();
        ASSERT_EQ(gUiScriptRunSystemNode->Start(), "") << "the Node runtime would not start";
    }
    static void TearDownTestSuite() {
        gUiScriptRunSystemNode->Stop();
        delete gUiScriptRunSystemNode;
        gUiScriptRunSystemNode = nullptr;
    }
    void SetUp() override {
        UiScriptRun::SetUp();
        // The call log belongs to the shared runtime, so calls left by an earlier test would
        // otherwise be counted here.
        gUiScriptRunSystemNode->calls.clear();
    }
};

TEST_F(UiScriptRunWithRuntime, AClickRunsOnUiEventForThatElementAndMarksItsCanvasWhenTheScriptWrites) {
    // Both cases run inside one test, where SetUp runs only once, so the loop resets the same
    // state by hand. Clearing the registry is what makes the second script get id 1 too.
    for (const bool writes : {true, false}) {
        enginetest::DropAll();
        ScriptRegistry::Clear();
        Ui::UiDirtyCanvases::Clear();
        gUiScriptRunSystemNode->calls.clear();
        ScriptGraph g;
        OnClick(g, writes);
        ASSERT_EQ(WriteScript(writes ? "button" : "looker", g), 1u);
        Elements({1, 1}, {0, 0}, {1, 1});
        UiScriptRunSystem s;
        s.Tick();
        EXPECT_TRUE(gUiScriptRunSystemNode->calls.empty()) << "no event, no call";
        EXPECT_EQ(Ui::UiDirtyCanvases::Count(), 0u);

        // Only row 0 gets the event, although both rows carry the script, so the single call must
        // cover one row.
        Cells<uint8_t>("ui_events")[0] = 1;
        s.Tick();
        ASSERT_EQ(gUiScriptRunSystemNode->calls.size(), 1u);
        EXPECT_EQ(gUiScriptRunSystemNode->calls[0].kind, 2u);
        EXPECT_EQ(gUiScriptRunSystemNode->calls[0].rows, 1u);
        const float* hp = static_cast<const float*>(Ecs::DoDB::TableHandle::FromName("UiElement").GetColumn("hp").data);
        EXPECT_EQ(hp[0], writes ? 1.0f : 0.0f);
        EXPECT_EQ(hp[1], 0.0f);
        std::vector<uint64_t> dirty;
        Ui::UiDirtyCanvases::Take(dirty);
        // Row 0 sits on canvas 50. The script without a write was called as well but leaves no
        // canvas marked, so marking follows the write and not the run.
        EXPECT_EQ(dirty, writes ? std::vector<uint64_t>{50} : std::vector<uint64_t>{});
        EXPECT_EQ(Cells<uint64_t>("tags")[0], 1u) << "tags are only read";
        EXPECT_EQ(Cells<uint64_t>("tags")[1], 1u);
    }
}

TEST_F(UiScriptRunWithRuntime, AColumnDroppedUnderTheBindingWarnsOnceAndSkipsTheElements) {
    ScriptGraph g;
    OnClick(g, true);
    ASSERT_EQ(WriteScript("button", g), 1u);
    Elements({1, 1}, {1, 1}, {1, 1});
    UiScriptRunSystem s;
    // The first tick must bind `hp` and make its call before the column goes; otherwise the later
    // ticks would not test a binding that has lost its column.
    s.Tick();
    ASSERT_EQ(gUiScriptRunSystemNode->calls.size(), 1u);
    // 9 and 2 are the lengths of the two names.
    ASSERT_EQ(dodb_column_drop("UiElement", 9, "hp", 2), 0);
    for (int i = 0; i < 5; ++i) s.Tick();
    EXPECT_EQ(gUiScriptRunSystemNode->calls.size(), 1u) << "the elements are skipped";
    const std::vector<std::string> lines = Lines();
    // Five skipped ticks add a single warning. The line before it is counted, but its text is not
    // checked.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[WARN] [UiScript] `UiElement.hp` was bound and could not be acquired this frame, so the "
                        "elements carrying this script are skipped.");
}

TEST_F(UiScriptRun, ListedBeforeUiInputItWarnsWhenCreatedAndStillRuns) {
    Systems::RegisterEngineUpdateSystems();
    // Script id 0 brings out the nothing-to-run warning on a tick, which the last check uses as
    // proof that the system ran.
    Elements({0}, {0}, {1});
    Systems::SystemList list;
    uint8_t made = 0;
    const std::string log = CaptureLog([&] {
        // Creation happens inside the capture because the order warning comes from Create and not
        // from Tick. No -UiInput has been added to the list at this point.
        made = Systems::SystemRegistry::Create("UiScriptRun", Systems::kPhaseUpdate, list);
        for (auto& sys : list) sys->Tick();
    });
    ASSERT_EQ(made, 1u) << log;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list.front()->GetName(), "UiScriptRunSystem");
    EXPECT_NE(log.find("[Ui] -UiScriptRun is listed before -UiInput (or without it). `ui_events` is frame-scoped, so "
                       "OnUiEvent would dispatch on LAST frame's edges. List -UiInput first."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[UiScript] the scene lists -UiScriptRun but no UI element carries a -Script: line"),
              std::string::npos)
        << "the system ticked: " << log;
}

TEST(UiScriptRunSystemClass, IsProvidedToTheClassTable) {
    ASSERT_TRUE(Systems::SystemClassInBuild("UiScriptRunSystem"));
    // MakeSystemClass hands over a raw pointer that the caller must delete, hence the unique_ptr.
    std::unique_ptr<Systems::ISystem> s(Systems::MakeSystemClass("UiScriptRunSystem"));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetName(), "UiScriptRunSystem");
    EXPECT_TRUE(s->IsUiSystem());
}

}  // namespace
