/*
 * Exercises the graph container and the node catalogue directly, without any shader text. The
 * graph keeps parallel arrays indexed by node position, while callers name nodes by id, so the
 * tests repeatedly add nodes, act through ids and then read the arrays by index. Calls with an
 * unknown id must leave the graph as it was. The catalogue test pins the type numbers and names
 * that the other tests write as bare numbers.
 */
#include <gtest/gtest.h>

#include "ShaderGraph/ShaderGraph.h"

using namespace Oskeldar::Quorvane;

namespace {

TEST(ShaderGraphModel, IdsAndAutomaticIds) {
    ShaderGraph g;
    EXPECT_EQ(g.nextId, 1u);
    // The map from id to index is addressed by the id itself, so a first node with id 50 makes it
    // 51 entries long, and the unused ids below hold kNoIndex.
    ASSERT_TRUE(g.AddNodeWithId(50, 4, 1, 2, 0));
    EXPECT_EQ(g.idMap.size(), 51u);
    EXPECT_EQ(g.idMap[10], kNoIndex);
    EXPECT_EQ(g.AddNode(0, 0, 0, 0), 51u);
    EXPECT_EQ(g.IndexOf(51), 1u);
    EXPECT_EQ(g.IndexOf(50), 0u);
    EXPECT_EQ(g.IndexOf(7), kNoIndex);
    // This id lies beyond the end of the map, unlike 7, which is a hole inside it. Both have to
    // read as absent.
    EXPECT_EQ(g.IndexOf(5000), kNoIndex);

    // A refused duplicate must have no side effects, so the whole graph is compared and not just
    // the node count.
    const ShaderGraph before = g;
    EXPECT_FALSE(g.AddNodeWithId(50, 1, 9, 9, 1));
    EXPECT_TRUE(g == before);

    // A lower id never lowers the next automatic id.
    ASSERT_TRUE(g.AddNodeWithId(3, 0, 0, 0, 0));
    EXPECT_EQ(g.nextId, 52u);
    g.Clear();
    EXPECT_EQ(g.NodeCount(), 0u);
    EXPECT_TRUE(g.idMap.empty());
    EXPECT_EQ(g.AddNode(0, 0, 0, 0), 1u);
}

TEST(ShaderGraphModel, LinksReplaceAndRefuseUnknownIds) {
    ShaderGraph g;
    const uint32_t a = g.AddNode(1, 0, 0, 1), b = g.AddNode(1, 0, 0, 1), m = g.AddNode(4, 0, 0, 0);
    EXPECT_TRUE(g.Connect(a, 0, m, 1));
    // An input holds one link at most: the second source takes over the existing entry, so b
    // stands at index 0 and no entry is added.
    EXPECT_TRUE(g.Connect(b, 0, m, 1));
    ASSERT_EQ(g.linkSourceIds.size(), 1u);
    EXPECT_EQ(g.linkSourceIds[0], b);
    EXPECT_EQ(g.FindInputLink(m, 1), 0u);
    EXPECT_EQ(g.FindInputLink(m, 0), kNoIndex);
    EXPECT_TRUE(g.Connect(a, 0, m, 0));
    EXPECT_EQ(g.FindInputLink(m, 0), 1u);
    // A refused link must also spare the link already on that input, which is why a is still the
    // source at index 1 below.
    EXPECT_FALSE(g.Connect(99, 0, m, 0));
    EXPECT_FALSE(g.Connect(a, 0, 99, 0));
    EXPECT_EQ(g.linkSourceIds.size(), 2u);
    EXPECT_EQ(g.linkSourceIds[1], a);
}

TEST(ShaderGraphModel, ParametersCopyAtMostTheNodesCount) {
    ShaderGraph g;
    const uint32_t c4 = g.AddNode(2, 0, 0, ShaderNodeCatalog::Get(2).paramCount);
    const uint32_t c1 = g.AddNode(1, 0, 0, ShaderNodeCatalog::Get(1).paramCount);
    const uint32_t none = g.AddNode(4, 0, 0, 0);
    EXPECT_EQ(g.paramCounts[0], 4u);
    EXPECT_EQ(g.paramOffsets[2], kNoIndex);
    const float six[] = {1, 2, 3, 4, 5, 6};
    g.SetParams(c4, six, 6);
    // Only two floats remain from six + 4 although the count says 6, so the copy has to stop at
    // the node's single parameter and takes just the 5.
    g.SetParams(c1, six + 4, 6);
    g.SetParams(none, six, 6);
    EXPECT_EQ(g.params, (std::vector<float>{1, 2, 3, 4, 5}));
    const float two[] = {8, 9};
    const uint32_t second = g.AddNode(2, 0, 0, 4);
    g.SetParams(second, two, 2);
    // The second ConstFloat4 starts after the 4 + 1 values already stored. It receives two values,
    // and its other two slots read 0.
    EXPECT_EQ(std::vector<float>(g.params.begin() + 5, g.params.end()), (std::vector<float>{8, 9, 0, 0}));
}

TEST(ShaderGraphModel, OutputPins) {
    ShaderGraph g;
    const uint32_t custom = g.AddNode(kCustomNodeType, 0, 0, 0);
    g.AddCustomPin(custom, ShaderGraph::kPinInput, ShaderValueType::Float, "a");
    g.AddCustomPin(custom, ShaderGraph::kPinOutput, ShaderValueType::Float2, "a");
    g.AddCustomPin(custom, ShaderGraph::kPinOutput, ShaderValueType::Float3, "b");
    // Output pins are numbered apart from inputs and in the order added, so this is output 2. The
    // lookup of "a" must still return output 0 with Float2, because the first match wins and the
    // input of the same name is passed over.
    g.AddCustomPin(custom, ShaderGraph::kPinOutput, ShaderValueType::Uint, "a");
    g.AddCustomPin(99, ShaderGraph::kPinOutput, ShaderValueType::Uint, "z");
    EXPECT_EQ(g.pinNodeIds.size(), 4u);
    // The value 9 is neither a pin nor a type expected here, so a lookup that reports success
    // without writing its results is caught.
    uint8_t pin = 9, type = 9;
    ASSERT_TRUE(g.FindOutputPin(custom, "a", pin, type));
    EXPECT_EQ(pin, 0);
    EXPECT_EQ(type, ShaderValueType::Float2);
    ASSERT_TRUE(g.FindOutputPin(custom, "b", pin, type));
    EXPECT_EQ(pin, 1);
    EXPECT_EQ(type, ShaderValueType::Float3);
    EXPECT_FALSE(g.FindOutputPin(custom, "c", pin, type));

    const uint32_t tex = g.AddNode(3, 0, 0, 0);
    ASSERT_TRUE(g.FindOutputPin(tex, "rgba", pin, type));
    EXPECT_EQ(pin, 0);
    EXPECT_EQ(type, ShaderValueType::Float4);
    // Catalogue pin names have to match whole and in case.
    for (const char* name : {"uv", "RGBA", "rgb", ""}) EXPECT_FALSE(g.FindOutputPin(tex, name, pin, type)) << name;
    EXPECT_FALSE(g.FindOutputPin(77, "rgba", pin, type));
}

TEST(ShaderGraphModel, TextsLiteralsFlagsAndCopies) {
    ShaderGraph g;
    const uint32_t n = g.AddNode(4, 0, 0, 0);
    g.SetInputLiteral(n, 1, "float4(1,1,1,1)");
    g.SetInputLiteral(n, 1, "0.5");
    g.SetInputLiteral(42, 0, "1");
    EXPECT_EQ(g.literalNodeIds.size(), 1u);
    EXPECT_EQ(g.GetInputLiteral(n, 1), "0.5");
    EXPECT_EQ(g.GetInputLiteral(n, 0), "");
    g.SetComment(n, "// first");
    g.SetComment(n, "// second");
    g.SetResourceName(n, "albedoMap");
    g.SetSecondAttribute(n, "tx");
    g.SetCustomBody(n, "x = 1;");
    EXPECT_EQ(g.Text(g.comments[0]), "// second");
    EXPECT_EQ(g.Text(g.resourceNames[0]), "albedoMap");
    EXPECT_EQ(g.Text(g.secondAttributes[0]), "tx");
    EXPECT_EQ(g.Text(g.customBodies[0]), "x = 1;");
    EXPECT_EQ(g.nodeFlags[0], 0);
    g.MarkInputUnconnected(n);
    g.MarkInputUnconnected(1234);
    EXPECT_EQ(g.nodeFlags[0], 1);

    ShaderGraph copy;
    // The target starts with a node of its own, so equality afterwards proves that copying
    // replaces the content and does not add to it.
    copy.AddNode(1, 5, 5, 1);
    copy.CopyFrom(g);
    EXPECT_TRUE(copy == g);
    // Changing the copy's texts, nodes and links must not reach g, whose next id stays 2 after its
    // single node.
    copy.SetComment(n, "// changed");
    copy.AddNode(0, 0, 0, 0);
    copy.Connect(n, 0, n, 0);
    EXPECT_EQ(g.Text(g.comments[0]), "// second");
    EXPECT_EQ(g.NodeCount(), 1u);
    EXPECT_TRUE(g.linkSourceIds.empty());
    EXPECT_EQ(g.nextId, 2u);
}

TEST(ShaderGraphCatalog, ValueTypesAndRows) {
    const char* names[] = {"float", "float2", "float3", "float4", "uint", "float", "float"};
    const char* defaults[] = {"0.0", "float2(0,0)", "float3(0,0,0)", "float4(0,0,0,0)", "0u", "0.0", "0.0"};
    // The codes 7 and 255 name no value type and fall back to float with the literal 0.0.
    const uint8_t codes[] = {0, 1, 2, 3, 4, 7, 255};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(ShaderValueType::Name(codes[i]), names[i]);
        EXPECT_EQ(ShaderValueType::DefaultLiteral(codes[i]), defaults[i]);
    }
    const char* rows[] = {"UV", "ConstFloat", "ConstFloat4", "TextureSample", "Multiply", "Add",
                          "Lerp", "Master", "Property0", "Property1", "Property2", "Property3"};
    // A row's position is the type number stored in the graph, so inserting or moving a row
    // changes the meaning of the numbers used throughout these tests.
    for (uint16_t i = 0; i < 12; ++i) EXPECT_EQ(ShaderNodeCatalog::FindByName(rows[i]), i);
    EXPECT_EQ(ShaderNodeCatalog::FindByName("multiply"), 0xFFFF);
    EXPECT_EQ(ShaderNodeCatalog::FindByName(""), 0xFFFF);
    const CatalogType& master = ShaderNodeCatalog::Get(ShaderNodeCatalog::kMaster);
    EXPECT_EQ(master.fixedIdentifier, "qv_albedo");
    const CatalogType& tex = ShaderNodeCatalog::Get(3);
    EXPECT_EQ(tex.pattern, "$tex.Sample($tex_sampler, $in0)");
    EXPECT_EQ(tex.firstAttributeKey, "tex");
    EXPECT_EQ(tex.secondAttributeKey, "texture");
    EXPECT_EQ(tex.defaultResourceName, "texSampler");
    const CatalogType& lerp = ShaderNodeCatalog::Get(6);
    EXPECT_EQ(lerp.inputCount, 3);
    EXPECT_EQ(lerp.inputNames[2], "t");
    EXPECT_EQ(lerp.inputTypes[2], ShaderValueType::Float);
    // The pattern spells out qv_prop3 and has no placeholder, so the resource name of a property
    // node does not alter the statement.
    EXPECT_EQ(ShaderNodeCatalog::Get(11).defaultResourceName, "prop3");
    EXPECT_EQ(ShaderNodeCatalog::Get(11).pattern, "qv_prop3");
}

}  // namespace
