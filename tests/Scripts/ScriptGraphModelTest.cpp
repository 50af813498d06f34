/*
 * Checks the graph container, the node catalogue, the pin type helpers and the diagnostic text,
 * with no parsing involved. The graph keeps parallel node arrays: IndexOf turns an id into a slot,
 * and that slot is valid in nodeTypes, nodeFlags, paramOffsets and the text arrays alike. Edges,
 * literals and custom pins have arrays of their own and name nodes by id. Tests build a graph
 * through its calls, then read the arrays directly, so they fix the storage layout too.
 */
#include <gtest/gtest.h>

#include "ScriptNodeKinds.h"
#include "Scripts/ScriptGraph.h"

using namespace Oskeldar::Quorvane;

namespace {

TEST(ScriptGraphModel, AddingAnExistingIdChangesNothing) {
    ScriptGraph g;
    ASSERT_TRUE(g.AddNodeWithId(3, C::ConstVec3, 1, 2, 3));
    g.SetAttribute(3, "x");
    // A snapshot of the whole graph shows that a refused call leaves no partial change behind.
    const ScriptGraph before = g;
    EXPECT_FALSE(g.AddNodeWithId(3, C::AddNumber, 5, 6, 0));
    EXPECT_FALSE(g.AddCustomNodeWithId(3, 0, 0, "body"));
    EXPECT_EQ(g, before);
}

TEST(ScriptGraphModel, IdsAndNextId) {
    ScriptGraph g;
    EXPECT_EQ(g.nextId, 1u);
    // nextId runs one past the largest id so far: adding 7 moves it from 1 to 8, and AddNode then
    // hands out 8 and moves it to 9.
    ASSERT_TRUE(g.AddNodeWithId(7, C::OnStart, 0, 0, 0));
    EXPECT_EQ(g.nextId, 8u);
    EXPECT_EQ(g.AddNode(C::DeltaTime, 0, 0, 0), 8u);
    ASSERT_TRUE(g.AddNodeWithId(2, C::DeltaTime, 0, 0, 0));
    EXPECT_EQ(g.nextId, 9u);  // a smaller id does not lower it
    // Slots follow insertion order, not id order, so 7, 8 and 2 sit at 0, 1 and 2.
    EXPECT_EQ(g.IndexOf(7), 0u);
    EXPECT_EQ(g.IndexOf(8), 1u);
    EXPECT_EQ(g.IndexOf(2), 2u);
    // 5 is a gap below the largest id and 500 lies far above it; neither may resolve to a slot.
    EXPECT_EQ(g.IndexOf(5), kNoIndex);
    EXPECT_EQ(g.IndexOf(500), kNoIndex);
    // A Custom node may take id 0.
    EXPECT_TRUE(g.AddCustomNodeWithId(0, 0, 0, "x();"));
    EXPECT_EQ(g.IndexOf(0), 3u);
    g.Clear();
    EXPECT_EQ(g, ScriptGraph());
    EXPECT_EQ(g.nextId, 1u);
}

// An input holds at most one edge, while an output may feed several. Three accepted calls leave
// two edges, since b replaces a at input 0 of sum and also feeds input 1. The edges are found with
// DataEdgeInto, so their order in the arrays does not matter here.
TEST(ScriptGraphModel, DataEdgesKeepOnePerInputWithTheNewerSource) {
    ScriptGraph g;
    const uint32_t a = g.AddNode(C::DeltaTime, 0, 0, 0), b = g.AddNode(C::ConstNumber, 0, 0, 1);
    const uint32_t sum = g.AddNode(C::AddNumber, 0, 0, 0);
    EXPECT_TRUE(g.ConnectData(a, 0, sum, 0));
    EXPECT_TRUE(g.ConnectData(b, 0, sum, 1));
    EXPECT_TRUE(g.ConnectData(b, 0, sum, 0));
    EXPECT_FALSE(g.ConnectData(99, 0, sum, 0));
    EXPECT_FALSE(g.ConnectData(a, 0, 99, 0));
    ASSERT_EQ(g.dataSourceIds.size(), 2u);
    const uint32_t e0 = g.DataEdgeInto(sum, 0), e1 = g.DataEdgeInto(sum, 1);
    ASSERT_NE(e0, kNoIndex);
    EXPECT_EQ(g.dataSourceIds[e0], b);
    EXPECT_EQ(g.dataSourceIds[e1], b);
    EXPECT_EQ(g.DataEdgeInto(sum, 2), kNoIndex);
}

// An exec output has one successor and a node has one exec predecessor, so a new edge can push out
// an old one at either end.
TEST(ScriptGraphModel, ExecEdgesMoveAndReplace) {
    ScriptGraph g;
    const uint32_t ev = g.AddNode(C::OnUpdate, 0, 0, 0), other = g.AddNode(C::OnStart, 0, 0, 0);
    const uint32_t s1 = g.AddNode(C::SetPosition, 0, 0, 0), s2 = g.AddNode(C::SetVelocity, 0, 0, 0);
    const uint32_t s3 = g.AddNode(C::SetNumber, 0, 0, 0);
    ASSERT_TRUE(g.ConnectExec(ev, 0, s1));
    ASSERT_TRUE(g.ConnectExec(s1, 0, s2));
    ASSERT_TRUE(g.ConnectExec(s2, 0, s3));
    // An edge into s1 from another node removes the older one; the last edge fills its slot.
    ASSERT_TRUE(g.ConnectExec(other, 0, s1));
    // Slots 0 to 2 held ev to s1, s1 to s2 and s2 to s3. Removing the first moves s2 to s3 into
    // slot 0, and the new edge is appended at slot 2, so an edge index does not stay valid across
    // ConnectExec.
    ASSERT_EQ(g.execSourceIds.size(), 3u);
    EXPECT_EQ(g.execSourceIds[0], s2);
    EXPECT_EQ(g.execDestinationIds[0], s3);
    EXPECT_EQ(g.NextExec(ev, 0), kNoIndex);
    EXPECT_EQ(g.NextExec(other, 0), s1);
    EXPECT_EQ(g.ExecEdgeInto(s1), 2u);
    // Reconnecting one exec output moves its edge.
    ASSERT_TRUE(g.ConnectExec(other, 0, s3));
    EXPECT_EQ(g.NextExec(other, 0), s3);
    EXPECT_EQ(g.ExecEdgeInto(s1), kNoIndex);
    // That one call removed two edges, other to s1 for its source and s2 to s3 for its
    // destination, and added one: 3 - 2 + 1 = 2.
    EXPECT_EQ(g.execSourceIds.size(), 2u);
    for (uint32_t node : {s1, s2, s3}) {
        int into = 0;
        for (uint32_t d : g.execDestinationIds) into += d == node;
        EXPECT_LE(into, 1) << node;
    }
    EXPECT_FALSE(g.ConnectExec(ev, 0, 77));
}

// The nodes share one float array: v owns slots 0 to 2, n owns slot 3 and add owns none.
TEST(ScriptGraphModel, Parameters) {
    ScriptGraph g;
    const uint32_t v = g.AddNode(C::ConstVec3, 0, 0, 3);
    const uint32_t n = g.AddNode(C::ConstNumber, 0, 0, 1);
    const uint32_t add = g.AddNode(C::AddNumber, 0, 0, 0);
    const uint32_t vi = g.IndexOf(v);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(g.params[g.paramOffsets[vi] + k], 0.0f);
    const float five[5] = {1, 2, 3, 4, 5};
    const ScriptGraph beforeAdd = g;
    // With no parameters the call must do nothing, because the offset is kNoIndex and cannot serve
    // as an index.
    g.SetParams(add, five, 5);
    EXPECT_EQ(g, beforeAdd);
    EXPECT_EQ(g.paramOffsets[g.IndexOf(add)], kNoIndex);
    // No more values are taken than the node has parameters, so v gets 1, 2, 3 out of the five and
    // the array does not grow.
    g.SetParams(v, five, 5);
    g.SetParams(n, five + 4, 1);
    EXPECT_EQ(g.params, (std::vector<float>{1, 2, 3, 5}));
    g.SetParams(v, five + 3, 1);  // fewer values than parameters: the rest stay
    EXPECT_EQ(g.params, (std::vector<float>{4, 2, 3, 5}));
}

TEST(ScriptGraphModel, RefuseFlagOnlyOnCustomNodes) {
    ScriptGraph g;
    for (uint16_t t = 0; t < C::kCount; ++t) g.AddNode(t, 0, 0, C::Get(t).paramCount);
    for (uint32_t i = 0; i < g.NodeCount(); ++i) EXPECT_EQ(g.nodeFlags[i], 0) << i;
    // The flag comes from being a Custom node, not from the text: an empty body, a plausible
    // statement and a bare comment all get it.
    for (const char* body : {"", "ctx.setPosition(1);", "// nothing\n"}) {
        const uint32_t id = g.AddCustomNode(0, 0, body);
        EXPECT_EQ(g.nodeFlags[g.IndexOf(id)], ScriptGraph::kRefuseFlag);
        EXPECT_EQ(g.nodeTypes[g.IndexOf(id)], kCustomNodeType);
        EXPECT_EQ(g.Text(g.customBodies[g.IndexOf(id)]), body);
    }
}

TEST(ScriptGraphModel, TextsLiteralsAndPins) {
    ScriptGraph g;
    const uint32_t k = g.AddNode(C::KeyDown, 0, 0, 0);
    const uint32_t s = g.AddNode(C::SetNumber, 0, 0, 0);
    const uint32_t c = g.AddCustomNode(0, 0, "a");
    g.SetAttribute(k, "Enter");
    g.SetComment(k, "// one\n// two");
    // A second literal for the same node and pin replaces the first, so one entry with "3.5"
    // remains.
    g.SetInlineLiteral(s, 0, "2");
    g.SetInlineLiteral(s, 0, "3.5");
    // Calls that name the unknown node 99 are ignored and leave no literal or pin entry behind.
    g.SetInlineLiteral(99, 0, "4");
    g.SetAttribute(99, "ignored");
    g.AddCustomPin(c, ScriptGraph::kPinOutput, ScriptPinType::Vec3, "v");
    g.AddCustomPin(99, ScriptGraph::kPinOutput, ScriptPinType::Vec3, "v");
    EXPECT_EQ(g.Text(g.attributes[g.IndexOf(k)]), "Enter");
    EXPECT_EQ(g.Text(g.comments[g.IndexOf(k)]), "// one\n// two");
    EXPECT_EQ(g.InlineLiteral(s, 0), "3.5");
    EXPECT_EQ(g.literalNodeIds.size(), 1u);
    EXPECT_EQ(g.InlineLiteral(s, 1), "");
    EXPECT_EQ(g.pinNodeIds, std::vector<uint32_t>{c});
    EXPECT_EQ(g.Text(g.pinNames[0]), "v");
    const size_t pool = g.textPool.size();
    g.SetAttribute(k, "Tab");  // the pool only grows
    // "Tab" adds its three bytes while "Enter" stays in the pool, so graphs with equal texts can
    // still differ in textPool.
    EXPECT_EQ(g.textPool.size(), pool + 3);
    g.SetAttribute(k, "");
    EXPECT_EQ(g.Text(g.attributes[g.IndexOf(k)]), "");
}

TEST(ScriptGraphModel, CopyComparesEqualArrayByArray) {
    ScriptGraph g;
    const uint32_t e = g.AddNode(C::OnUpdate, 1, 2, 0), v = g.AddNode(C::ConstVec3, 3, 4, 3);
    const uint32_t s = g.AddNode(C::SetPosition, 5, 6, 0);
    const float p[3] = {1, 2, 3};
    g.SetParams(v, p, 3);
    g.ConnectExec(e, 0, s);
    g.ConnectData(v, 0, s, 0);
    g.SetComment(s, "// c");
    g.AddCustomNodeWithId(40, 0, 0, "x");
    const ScriptGraph copy = g;
    EXPECT_EQ(copy.nodeIds, g.nodeIds);
    EXPECT_EQ(copy.params, g.params);
    EXPECT_EQ(copy.textPool, g.textPool);
    EXPECT_EQ(copy.idMap, g.idMap);
    EXPECT_EQ(copy.nextId, 41u);
    EXPECT_EQ(copy, g);
    ScriptGraph changed = copy;
    // One changed float, the y of the ConstVec3 node, is enough to make two graphs unequal.
    changed.nodeY[1] = 9;
    EXPECT_NE(changed, g);
}

// One expected catalogue record. An empty attribute means the type has none.
struct CatalogRow {
    uint16_t index;
    const char* name;
    ScriptNodeKind kind;
    const char* pattern;
    ScriptPinType output;
    uint16_t inputs, params;
    const char* attribute;
    const char* attributeDefault;
};

TEST(ScriptNodeCatalog, RecordsAndLookup) {
    using K = ScriptNodeKind;
    using P = ScriptPinType;
    // The index is also the number stored in nodeTypes, so these rows fix positions as well as
    // contents: a record inserted early would change the meaning of later numbers.
    const CatalogRow rows[] = {
        {0, "OnStart", K::Event, "export function onStart(ctx)", P::Number, 0, 0, "", ""},
        {5, "KeyDown", K::Value, "ctx.keyDown($attr)", P::Bool, 0, 0, "key", "Space"},
        {7, "ConstVec3", K::Value, "ctx.vec3($p0, $p1, $p2)", P::Vec3, 0, 3, "", ""},
        {11, "ScaleVec3", K::Value, "ctx.scaleVec3($in0, $in1)", P::Vec3, 2, 0, "", ""},
        {13, "Equal", K::Value, "($in0 === $in1)", P::Bool, 2, 0, "", ""},
        {16, "Branch", K::Branch, "$in0", P::Number, 1, 0, "", ""},
        {19, "SetNumber", K::Statement, "ctx.setNumber($attr, $in0)", P::Number, 1, 0, "component", ""},
        {22, "SetVec3", K::Statement, "ctx.setVec3($attr, $in0)", P::Number, 1, 0, "component", ""},
        {23, "OnUiEvent", K::Event, "export function onUiEvent(ctx)", P::Number, 0, 0, "", ""},
        {25, "UiHoverEnter", K::Value, "ctx.uiHoverEnter()", P::Bool, 0, 0, "", ""},
    };
    for (const CatalogRow& r : rows) {
        const ScriptNodeType& t = C::Get(r.index);
        EXPECT_EQ(t.name, r.name);
        EXPECT_EQ(t.kind, r.kind) << r.name;
        EXPECT_EQ(t.pattern, r.pattern) << r.name;
        // Number in the Event, Statement and Branch rows is only a filler, as those kinds have no
        // output.
        if (t.kind == K::Value) {
            EXPECT_EQ(t.outputType, r.output) << r.name;
        }
        EXPECT_EQ(t.inputCount, r.inputs) << r.name;
        EXPECT_EQ(t.paramCount, r.params) << r.name;
        EXPECT_EQ(t.attributeName, r.attribute) << r.name;
        EXPECT_EQ(t.attributeDefault, r.attributeDefault) << r.name;
        EXPECT_EQ(C::FindByName(r.name), r.index);
    }
    EXPECT_EQ(C::Get(11).inputTypes[0], P::Vec3);
    EXPECT_EQ(C::Get(11).inputTypes[1], P::Number);
    EXPECT_EQ(C::Get(11).inputNames[1], "s");
    EXPECT_EQ(C::Get(16).inputTypes[0], P::Bool);
    // Every record is found under its own name, at its own index.
    for (uint16_t i = 0; i < C::kCount; ++i) EXPECT_EQ(C::FindByName(C::Get(i).name), i);
    // Lookup is exact in case and length, and 0xFFFF means not found.
    for (const char* miss : {"onStart", "ONSTART", "", "OnStart ", "Custom"}) EXPECT_EQ(C::FindByName(miss), 0xFFFF);
    // Values alone have an output; inputs past the count are empty.
    for (uint16_t i = 0; i < C::kCount; ++i) {
        const ScriptNodeType& t = C::Get(i);
        EXPECT_EQ(!t.outputName.empty(), t.kind == K::Value) << t.name;
        for (uint16_t k = t.inputCount; k < 4; ++k) EXPECT_TRUE(t.inputNames[k].empty()) << t.name;
    }
}

TEST(ScriptPinTypes, LanesAndDefaults) {
    EXPECT_EQ(ScriptPinLaneCount(ScriptPinType::Number), 1u);
    EXPECT_EQ(ScriptPinLaneCount(ScriptPinType::Vec3), 3u);
    EXPECT_EQ(ScriptPinLaneCount(ScriptPinType::Bool), 1u);
    EXPECT_EQ(ScriptPinLaneCount(static_cast<ScriptPinType>(9)), 1u);
    EXPECT_EQ(ScriptPinDefaultLiteral(ScriptPinType::Number), "0");
    EXPECT_EQ(ScriptPinDefaultLiteral(ScriptPinType::Vec3), "ctx.vec3(0, 0, 0)");
    EXPECT_EQ(ScriptPinDefaultLiteral(ScriptPinType::Bool), "false");
}

TEST(ScriptDiagnosticText, CutAt255Characters) {
    EXPECT_EQ(ScriptNodeMessage(12, "is odd"), "node 12 is odd");
    const std::string longText(300, 'x');
    // The limit covers the prefix too: 16 characters of prefix and 300 of text make 316, of which
    // 239 x's survive. The largest 32-bit id gives the longest prefix.
    const std::string cut = ScriptNodeMessage(4294967295u, longText);
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut.substr(0, 16), "node 4294967295 ");
}

}  // namespace
