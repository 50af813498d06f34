/*
 * Checks how component requests on script nodes become columns and parameter slots. The first test
 * runs a table of request texts through PlanColumns, one request at a time. The others build whole
 * graphs with Add, run ScriptBuildColumnPlan and compare the merged columns, the component
 * operations, the slot numbers and the diagnostics. Lanes take the first slots in order of first
 * request, and each add or remove operation takes one slot after them.
 */
#include <gtest/gtest.h>

#include "ScriptNodeKinds.h"
#include "Scripts/ScriptGraphCompiler.h"

using namespace Oskeldar::Quorvane;

namespace {

// A row is either a resolution or a refusal, chosen by whether column is null. laneCount is
// compared only for the first kind and refusal only for the second.
struct ResolveCase {
    const char* request;
    uint32_t lanes;
    bool writes;
    const char* column;  // null: refused with `refusal`
    uint32_t laneCount;
    const char* refusal;
};

// Each of the ten refusal kinds once, then resolutions.
const ResolveCase kResolveCases[] = {
    {"", 1, false, nullptr, 0, "names no component -- set its `component` attribute"},
    {"Nope", 1, false, nullptr, 0, "names component 'Nope', which is not registered"},
    {"ScriptTestTag", 1, false, nullptr, 0,
     "names component 'ScriptTestTag', which has no fields (a tag carries no value to read or write)"},
    {"Position.w", 1, false, nullptr, 0, "names field 'w' on component 'Position', which has no such field"},
    {"ScriptTestPair", 1, false, nullptr, 0,
     "names component 'ScriptTestPair', which has 2 fields -- say which, as 'ScriptTestPair.first'"},
    {"ScriptTestAsset", 1, false, nullptr, 0,
     "names 'ScriptTestAsset', which holds an asset reference (.qvscript) rather than a quantity -- a script "
     "cannot compute with an id, and f32 cannot carry one exactly"},
    {"ScriptTestNoStore.loose", 1, false, nullptr, 0,
     "names component 'ScriptTestNoStore', which has no DoDB storage -- a script can only reach data the store "
     "holds"},
    {"ScriptTestSpan", 3, false, nullptr, 0,
     "names component 'ScriptTestSpan', whose storage spans several columns -- 'span_x' is only the "
     "representative one, so there is no single column a script could address"},
    {"UiEvents", 1, true, nullptr, 0,
     "writes component 'UiEvents', which the engine derives -- the value would be recomputed before anything "
     "could read it"},
    {"Position", 1, false, nullptr, 0,
     "names 'Position', which occupies 3 lane(s), but this node handles 1 -- use the matching Get/Set node type"},
    // Resolutions.
    {"Position", 3, true, "pos", 3, ""},
    {"Position.", 3, false, "pos", 3, ""},
    {"Position.value", 3, false, "pos", 3, ""},
    {"UiEvents", 1, false, "ui_events", 1, ""},
    {"ScriptTestPair.second", 3, true, "pair_second", 3, ""},
    {"ScriptTestPair.first", 1, false, "pair_first", 1, ""},
    // Further dots belong to the field name.
    {"ScriptTestPair.first.x", 1, false, nullptr, 0,
     "names field 'first.x' on component 'ScriptTestPair', which has no such field"},
    {"ScriptTestNoStore.opaque", 1, false, nullptr, 0,
     "names component 'ScriptTestNoStore', which has no DoDB storage -- a script can only reach data the store "
     "holds"},
    {"position", 3, false, nullptr, 0, "names component 'position', which is not registered"},
    {"Velocity", 1, true, nullptr, 0,
     "names 'Velocity', which occupies 3 lane(s), but this node handles 1 -- use the matching Get/Set node type"},
};

TEST(ScriptColumnPlan, Resolution) {
    for (const ResolveCase& c : kResolveCases) {
        // The lane count comes from the node type that asks. "Position" therefore resolves with 3
        // lanes and is refused with 1, though the text is the same.
        const ScriptColumnResolution r = ScriptGraphCompiler::PlanColumns(c.request, c.lanes, c.writes);
        EXPECT_EQ(r.ok, c.column != nullptr) << c.request;
        if (c.column) {
            EXPECT_EQ(r.column, c.column) << c.request;
            EXPECT_EQ(r.laneCount, c.laneCount) << c.request;
        } else {
            EXPECT_EQ(r.refusal, c.refusal) << c.request;
        }
    }
}

uint32_t Add(ScriptGraph& g, uint16_t type, const char* attribute = "") {
    // Ids are handed out from 1 in the order of the calls, and the expected messages below rely on
    // that. The parameter count comes from the node kind, so callers do not have to know it.
    const uint32_t id = g.AddNode(type, 0, 0, C::Get(type).paramCount);
    g.SetAttribute(id, attribute);
    return id;
}

TEST(ScriptColumnPlan, PositionThenUiEvents) {
    ScriptGraph g;
    Add(g, C::GetPosition);
    Add(g, C::DeltaTime);
    Add(g, C::SetPosition);
    Add(g, C::UiClicked);
    Add(g, C::UiHoverEnter);
    std::vector<ScriptDiagnostic> d;
    const ScriptColumnPlan plan = ScriptBuildColumnPlan(g, d);
    EXPECT_TRUE(d.empty());
    // Each entry holds the column, its lane count, its first slot and whether it is written.
    // GetPosition and SetPosition merge into one written entry with slots 0 to 2, so ui_events
    // starts at 3 and the total is 4.
    const std::vector<ScriptLaneColumn> expected = {{"pos", 3, 0, true}, {"ui_events", 1, 3, false}};
    EXPECT_EQ(plan.columns, expected);
    EXPECT_EQ(plan.slotCount, 4u);
    // SlotOf takes a node's index, not its id. Index 4 is UiHoverEnter, which shares the column
    // that UiClicked asked for first.
    EXPECT_EQ(plan.SlotOf(g, 4), 3u);
    EXPECT_EQ(plan.SlotOf(g, 0), 0u);
    // DeltaTime reads no component, so it has no slot.
    EXPECT_EQ(plan.SlotOf(g, 1), kNoIndex);
}

TEST(ScriptColumnPlan, WrittenWhenAnyRequestWrites) {
    ScriptGraph g;
    // The bare component name and "ScriptTestHealth.hp" lead to the same column, as do GetVelocity
    // and "Velocity.". Merging goes by the resolved column, not by the text.
    Add(g, C::GetNumber, "ScriptTestHealth");
    Add(g, C::GetVelocity);
    Add(g, C::SetNumber, "ScriptTestHealth.hp");
    Add(g, C::GetVec3, "Velocity.");
    std::vector<ScriptDiagnostic> d;
    const ScriptColumnPlan plan = ScriptBuildColumnPlan(g, d);
    EXPECT_TRUE(d.empty());
    // hp comes first because it was requested first. It counts as written although that first
    // request only reads: a later write marks the existing entry.
    const std::vector<ScriptLaneColumn> expected = {{"hp", 1, 0, true}, {"vel", 3, 1, false}};
    EXPECT_EQ(plan.columns, expected);
    EXPECT_EQ(plan.slotCount, 4u);
}

TEST(ScriptColumnPlan, OperationsTakeSlotsAfterTheLanesAndAreNotMerged) {
    ScriptGraph g;
    const uint32_t add1 = Add(g, C::AddComponent, "Velocity");
    Add(g, C::GetPosition);
    const uint32_t remove = Add(g, C::RemoveComponent, "Velocity");
    const uint32_t add2 = Add(g, C::AddComponent, "Velocity");
    Add(g, C::UiClicked);
    std::vector<ScriptDiagnostic> d;
    const ScriptColumnPlan plan = ScriptBuildColumnPlan(g, d);
    EXPECT_TRUE(d.empty());
    // pos takes slots 0 to 2 and ui_events slot 3, so the operations begin at 4, even though an
    // AddComponent node was added before either. The flag is true for an add and false for a
    // remove.
    const std::vector<ScriptComponentOp> ops = {{"Velocity", true, 4}, {"Velocity", false, 5}, {"Velocity", true, 6}};
    EXPECT_EQ(plan.ops, ops);
    EXPECT_EQ(plan.slotCount, 7u);
    // Code generation stores into the first operation of the same kind and component.
    EXPECT_EQ(plan.OpSlotOf(g, g.IndexOf(add1)), 4u);
    // The second add has its own entry with slot 6, but the lookup by kind and component finds the
    // first match, slot 4.
    EXPECT_EQ(plan.OpSlotOf(g, g.IndexOf(add2)), 4u);
    EXPECT_EQ(plan.OpSlotOf(g, g.IndexOf(remove)), 5u);
}

TEST(ScriptColumnPlan, RefusalsBecomeDiagnosticsOnEveryRequestingNode) {
    ScriptGraph g;
    const uint32_t bad = Add(g, C::GetNumber, "Position");
    Add(g, C::GetNumber, "UiEvents");
    const uint32_t derived = Add(g, C::SetNumber, "UiEvents");
    const uint32_t empty = Add(g, C::AddComponent);
    const uint32_t unknown = Add(g, C::RemoveComponent, "Ghost");
    const uint32_t pair = Add(g, C::SetVec3, "ScriptTestPair");
    Add(g, C::GetPosition);
    std::vector<ScriptDiagnostic> d;
    const ScriptColumnPlan plan = ScriptBuildColumnPlan(g, d);
    // Column requests are checked first, in node order (1, 3, 6), and component operations after
    // them (4, 5). The line is 0 because the plan works on a bare graph and does not place
    // messages in a text.
    const std::vector<ScriptDiagnostic> expected = {
        {0, bad, ScriptNodeMessage(bad, ScriptGraphCompiler::PlanColumns("Position", 1, false).refusal)},
        {0, derived, ScriptNodeMessage(derived, ScriptGraphCompiler::PlanColumns("UiEvents", 1, true).refusal)},
        {0, pair,
         "node 6 names component 'ScriptTestPair', which has 2 fields -- say which, as 'ScriptTestPair.first'"},
        {0, empty, "node 4 names no component -- set its `component` attribute"},
        {0, unknown, "node 5 names component 'Ghost', which is not registered"},
    };
    EXPECT_EQ(d, expected);
    // The GetNumber on UiEvents is planned, and GetPosition after it.
    const std::vector<ScriptLaneColumn> columns = {{"ui_events", 1, 0, false}, {"pos", 3, 1, false}};
    EXPECT_EQ(plan.columns, columns);
}

TEST(ScriptColumnPlan, LongComponentNamesAreCut) {
    ScriptGraph g;
    const std::string name(300, 'Q');
    Add(g, C::GetNumber, name.c_str());
    std::vector<ScriptDiagnostic> d;
    ScriptBuildColumnPlan(g, d);
    ASSERT_EQ(d.size(), 1u);
    // The message is limited to 255 characters. "node 1 names component '" takes 24 of them, which
    // leaves room for 231 of the 300 letters, so the closing quote and the reason are cut off.
    EXPECT_EQ(d[0].text.size(), 255u);
    EXPECT_EQ(d[0].text, ("node 1 names component '" + name).substr(0, 255));
}

}  // namespace
