/*
 * Checks that graphs are written as HLSL text which the reader takes back without loss. Small
 * graphs are compared with exact text, then fixture documents and seeded random graphs go through
 * write, read and write again, where the second text must equal the first byte for byte. Some of
 * those documents are also handed to glslang. The last part compares the writer's node order with
 * a slow, plain implementation of the same rule, including on cycles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "ShaderGraph/ShaderGraphHlsl.h"
#include "ShaderGraph/ShaderGraphText.h"
#include "ShaderGraphFixture.h"

using namespace Oskeldar::Quorvane;
using namespace ShaderGraphFixture;

namespace {

uint16_t T(std::string_view name) { return ShaderNodeCatalog::FindByName(name); }

// The region body without its marker lines.
std::string Body(const ShaderGraph& g) {
    const std::string text = ShaderGraphHlsl::Generate(g);
    const std::string head = "//! region graph\n", tail = "//! endregion\n";
    // These are EXPECT checks because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns a string.
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_GE(text.size(), head.size() + tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    return text.substr(head.size(), text.size() - head.size() - tail.size());
}

// A document around the written body; the reader wants a Master statement.
std::string WithMaster(const std::string& body) { return Document(body + "float4 qv_albedo = float4(0, 0, 0, 1);\n"); }

// With no nodes, the head and tail markers still appear, so the region can be found and filled
// again later.
TEST(ShaderGraphWriter, EmptyGraphIsTheTwoMarkers) {
    ShaderGraph g;
    EXPECT_EQ(ShaderGraphHlsl::Generate(g), "//! region graph\n//! endregion\n");
}

// Six significant digits as "%g" keeps them, but without an exponent, which the reader
// would not take back.
TEST(ShaderGraphWriter, PositionsInPlainForm) {
    // The sign and the leading zeros are not among the significant digits: 1.5e-8 becomes
    // 0.000000015, and 12345678 becomes 12345700.
    const struct { float x; const char* text; } cases[] = {
        {12.0f, "12"},          {-3.0f, "-3"},       {0.5f, "0.5"},           {12345678.0f, "12345700"},
        {9999999.0f, "9999999"}, {1.5e-8f, "0.000000015"}, {-0.125f, "-0.125"},
        // The reader's overflow: written as the largest float, which reads back.
        {-INFINITY, "-340282000000000000000000000000000000000"}};
    for (const auto& c : cases) {
        ShaderGraph g;
        g.AddNodeWithId(1, T("UV"), c.x, 7, 0);
        // Fixes the layout as well: four spaces of indentation, the annotation first and its
        // statement on the next line.
        EXPECT_EQ(Body(g), std::string("    //! node 1 UV pos=(") + c.text + ",7)\n    float2 n1_uv = input.uv;\n")
            << c.text;
        // The exponent form reads back through the annotation reader.
        ShaderGraph back;
        ASSERT_TRUE(ShaderGraphTextParser::Parse(WithMaster(Body(g)), back).ok) << c.text;
        // Compared with the written text, not with c.x, since rounding has already changed some
        // values: 12345678 comes back as 12345700. Node 1 is at index 0 because its statement
        // comes before the Master one.
        EXPECT_EQ(back.nodeX[0], std::strtof(c.text, nullptr)) << c.text;
    }
}

TEST(ShaderGraphWriter, ParametersRoundTripInFixedForm) {
    const struct { float value; const char* text; } cases[] = {
        {0.5f, "0.50"},      {0.0f, "0.00"},   {1.0f, "1.00"},   {-0.25f, "-0.25"},
        {0.125f, "0.125"},   {0.004f, "0.004"}, {1e30f, "1000000015047466219876688855040.00"},
        {0.1f, "0.10"},      {INFINITY, "340282346638528859811704183484516925440.00"},      {1.0f / 3.0f, "0.33333334"}, {123456.789f, "123456.79"}, {-7.3f, "-7.30"},
    };
    for (const auto& c : cases) {
        ShaderGraph g;
        g.AddNodeWithId(2, T("ConstFloat"), 0, 0, 1);
        g.SetParams(2, &c.value, 1);
        EXPECT_EQ(Body(g), std::string("    //! node 2 ConstFloat pos=(0,0)\n    float n2_v = ") + c.text + ";\n");
        float back = -1;
        ASSERT_TRUE(ShaderGraphTextParser::ParseFloat(c.text, back));
        // Infinity has no plain decimal form, so it is written as the largest float and that is
        // what must come back.
        const float expected = std::isinf(c.value) ? std::numeric_limits<float>::max() : c.value;
        EXPECT_EQ(back, expected) << c.text;
        ShaderGraph parsed;
        ASSERT_TRUE(ShaderGraphTextParser::Parse(WithMaster(Body(g)), parsed).ok) << c.text;
        ASSERT_EQ(parsed.params.size(), 1u);
        EXPECT_EQ(parsed.params[0], expected) << c.text;
    }
    ShaderGraph g;
    // The node is added with a parameter count of 0, yet the pattern has four holes; the writer
    // fills the missing values with 0.00.
    g.AddNodeWithId(3, T("ConstFloat4"), 0, 0, 0);
    EXPECT_EQ(Body(g), "    //! node 3 ConstFloat4 pos=(0,0)\n    float4 n3_v = float4(0.00, 0.00, 0.00, 0.00);\n");
}

TEST(ShaderGraphWriter, InputsAttributesAndOrder) {
    ShaderGraph g;
    // Storage order differs from id order on purpose.
    g.AddNodeWithId(5, T("Multiply"), 0, 0, 0);
    g.AddNodeWithId(3, T("TextureSample"), 0, 0, 0);
    g.AddNodeWithId(1, T("UV"), 0, 0, 0);
    g.AddNodeWithId(8, T("Property0"), 0, 0, 0);
    g.AddNodeWithId(9, T("Master"), 0, 0, 0);
    // The arguments are source id, source pin, destination id and destination input, the same
    // order as the four link arrays below.
    g.Connect(1, 0, 3, 0);
    g.Connect(3, 0, 5, 0);
    // A link from an id that is not a node (the model's Connect refuses one).
    g.linkSourceIds.push_back(40);
    // The link arrays run in parallel, one entry per link in each, so a hand-made link must be
    // pushed to all four or the indices stop agreeing.
    g.linkSourcePins.push_back(0);
    g.linkDestinationIds.push_back(9);
    g.linkDestinationInputs.push_back(0);
    // An input with neither link nor literal gets the marker and a zero literal. A texture node
    // without a resource name falls back to texSampler in both the annotation and the statement.
    // The link from id 40 is still written, as n40_out, instead of being dropped.
    EXPECT_EQ(Body(g),
              "    //! node 1 UV pos=(0,0)\n    float2 n1_uv = input.uv;\n"
              "    //! node 3 TextureSample pos=(0,0) tex=texSampler\n"
              "    float4 n3_rgba = texSampler.Sample(texSampler_sampler, n1_uv);\n"
              "    //! node 5 Multiply pos=(0,0)\n    float4 n5_out = n3_rgba * /*!unconnected*/ float4(0,0,0,0);\n"
              "    //! node 8 Property0 pos=(0,0) name=prop0\n    float4 n8_v = qv_prop0;\n"
              "    //! node 9 Master pos=(0,0)\n    float4 qv_albedo = n40_out;\n");

    // Resource name, second attribute and a stored literal.
    ShaderGraph h;
    h.AddNodeWithId(3, T("TextureSample"), 0, 0, 0);
    h.SetResourceName(3, "albedoMap");
    h.SetSecondAttribute(3, "albedo_png");
    // A stored literal is written without the unconnected marker, since the reader drops a literal
    // that follows the marker.
    h.SetInputLiteral(3, 0, "float2(0.5, 0.5)");
    // The sampler name is built from the resource name, as the matcher demands, while the second
    // attribute shows up in the annotation alone.
    EXPECT_EQ(Body(h), "    //! node 3 TextureSample pos=(0,0) tex=albedoMap texture=albedo_png\n"
                       "    float4 n3_rgba = albedoMap.Sample(albedoMap_sampler, float2(0.5, 0.5));\n");
}

TEST(ShaderGraphWriter, CyclesCommentsAndCustomBodies) {
    ShaderGraph g;
    g.AddNodeWithId(7, T("Add"), 0, 0, 0);
    g.AddNodeWithId(6, T("Multiply"), 0, 0, 0);
    g.AddNodeWithId(9, T("Master"), 0, 0, 0);
    g.Connect(7, 0, 6, 0);
    g.Connect(6, 0, 7, 0);
    g.Connect(7, 0, 9, 0);
    // The writer drops the blank line in the comment, indents both remaining lines and puts them
    // above the annotation.
    g.SetComment(6, "// first\n\n// second");
    const std::string body = Body(g);
    EXPECT_EQ(body,
              "    // first\n    // second\n"
              "    //! node 6 Multiply pos=(0,0)\n    float4 n6_out = n7_out * /*!unconnected*/ float4(0,0,0,0);\n"
              "    //! node 7 Add pos=(0,0)\n    float4 n7_out = n6_out + /*!unconnected*/ float4(0,0,0,0);\n"
              "    //! node 9 Master pos=(0,0)\n    float4 qv_albedo = n7_out;\n");
    // The result holds storage indices, not ids. Nodes 6 and 7 wait for each other, so nothing is
    // ready and the smallest id, 6 at index 1, goes first. That frees 7 at index 0, and then 9 at
    // index 2.
    EXPECT_EQ(ShaderGraphHlsl::TopologicalOrder(g), (std::vector<uint32_t>{1, 0, 2}));

    ShaderGraph c;
    c.AddNodeWithId(4, kCustomNodeType, 1.5f, 2, 0);
    // Unlike a comment, a custom body keeps its blank line, which comes out as bare indentation.
    // The final newline adds no extra line.
    c.SetCustomBody(4, "x\n\ny\n");
    c.AddCustomPin(4, ShaderGraph::kPinOutput, ShaderValueType::Float4, "first");
    c.AddCustomPin(4, ShaderGraph::kPinInput, ShaderValueType::Float4, "n1_v");
    c.AddCustomPin(4, ShaderGraph::kPinOutput, ShaderValueType::Float4, "glow");
    c.AddNodeWithId(5, T("Master"), 0, 0, 0);
    // Source pin 1 is the second output, glow: outputs are numbered by themselves, so the input
    // pin added between them does not count.
    c.Connect(4, 1, 5, 0);
    c.AddNodeWithId(6, kCustomNodeType, 0, 0, 0);  // empty body: the annotation alone
    EXPECT_EQ(Body(c), "    //! custom 4 pos=(1.5,2)\n    x\n    \n    y\n"
                       "    //! node 5 Master pos=(0,0)\n    float4 qv_albedo = n4_glow;\n"
                       "    //! custom 6 pos=(0,0)\n");
}

// The fixture documents of the reader: parse, write, parse again gives the same graph, and
// writing that graph gives the same text byte for byte; the written document compiles.
TEST(ShaderGraphWriter, FixtureDocumentsRoundTrip) {
    // The bodies vary what the reader tolerates: missing annotations, missing positions, comments
    // above or below an annotation, an f suffix, tabs and blank lines in custom code. The first
    // parse therefore differs in layout from what is written.
    const std::string bodies[] = {
        "//! node 1 UV pos=(0,0)\nfloat2 n1_uv = input.uv;\n"
        "//! node 3 TextureSample pos=(100, -20) tex=albedoMap texture=albedo_png\n"
        "float4 n3_rgba = albedoMap.Sample(albedoMap_sampler, n1_uv);\n"
        "// tint\nfloat4 n2_v = float4(1, 0.5, 0.25f, 1);\n"
        "//! node 4 Multiply pos=(200,0)\nfloat4 n4_out = n3_rgba * n2_v;\n"
        "//! custom 20 pos=(300, 10)\n    float4 n20_tint = n4_out * 0.5;\n\n"
        "\tfloat4 n20_glow = n20_tint + qv_prop0; // glow\n"
        "//! node 5 Lerp\nfloat4 n5_out = lerp(n20_tint, /*!unconnected*/ float4(0,0,0,0), 0.5);\n"
        "//! node 6 Master\nfloat4 qv_albedo = n5_out;\n",
        "//! node 4 Add pos=(5,6)\n// sum\n//   of two\nfloat4 n4_out = float4(1,0,0,1) + float4(0,1,0,1);\n"
        "float4 qv_albedo = n4_out;\n",
        "//! node 2 ConstFloat pos=(12345678,-0.5)\nfloat n2_v = 0.125;\n"
        "//! node 8 Property2 name=glow\nfloat4 n8_v = qv_prop2;\n"
        "//! node 9 Multiply\nfloat4 n9_out = n8_v * n8_v;\nfloat4 qv_albedo = n9_out;\n",
        // Numbers beyond the float range read as infinities.
        "//! node 1 UV pos=(100, -28888888888888888888888888888888888888888888888888)\nfloat2 n1_uv = input.uv;\n"
        "//! node 2 ConstFloat\nfloat n2_v = 1000000000000000000000000000000000000000000.0;\n"
        "//! node 3 Master\nfloat4 qv_albedo = float4(1, 0, 0, 1);\n",
    };
    for (const std::string& body : bodies) {
        ShaderGraph first;
        ASSERT_TRUE(ShaderGraphTextParser::Parse(Document(body), first).ok) << body;
        const std::string written = ShaderGraphHlsl::Generate(first);
        // 17 and 14 are the lengths of the two marker lines, newline included. Generate writes
        // both markers itself, so the fixture's copies are cut off to keep them from appearing
        // twice.
        const std::string document = std::string(kPrefix.substr(0, kPrefix.size() - 17)) + written +
                                     std::string(kSuffix.substr(14));
        ShaderGraph second;
        const ParseReport report = ShaderGraphTextParser::Parse(document, second);
        ASSERT_TRUE(report.ok) << written;
        ShaderGraph third;
        ASSERT_TRUE(ShaderGraphTextParser::Parse(
                        std::string(kPrefix.substr(0, kPrefix.size() - 17)) + ShaderGraphHlsl::Generate(second) +
                            std::string(kSuffix.substr(14)),
                        third)
                        .ok);
        // The second and third graphs are compared, not the first, because an infinity in the
        // first has become the largest float by the time it is read back.
        EXPECT_TRUE(second == third) << written;
        EXPECT_EQ(ShaderGraphHlsl::Generate(second), written);
        EXPECT_EQ(second.NodeCount(), first.NodeCount());
        // Applies that same change to the original parameters by hand; copysign keeps a negative
        // infinity negative.
        std::vector<float> expected = first.params;
        for (float& v : expected)
            if (std::isinf(v)) v = std::copysign(std::numeric_limits<float>::max(), v);
        EXPECT_EQ(second.params, expected);
        std::string log;
        EXPECT_TRUE(GlslangAccepts(document, &log)) << document << "\n" << log;
    }
}

// Random graphs built through the model: written, read back and written again. Positions
// come from values the compact form keeps exactly, parameters from any finite float.
TEST(ShaderGraphWriter, SeededRandomGraphsRoundTrip) {
    // A fixed seed makes failures repeatable. The raw generator output is used with a modulo
    // because the standard fixes mt19937's sequence but leaves the results of its distributions to
    // the library.
    std::mt19937 rng(20261219);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const char* names[] = {"UV", "ConstFloat", "ConstFloat4", "TextureSample", "Multiply", "Add", "Lerp",
                           "Property0", "Property1", "Property2", "Property3"};
    const char* comments[] = {"", "// a", "// one\n// two", "// x\n\n// y"};
    for (int round = 0; round < 200; ++round) {
        ShaderGraph g;
        const uint32_t count = 1 + pick(12);
        std::vector<uint32_t> ids;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t id = 1 + pick(60);
            // A repeated id is skipped, so a graph may have fewer nodes than count, but at least
            // one.
            if (g.IndexOf(id) != kNoIndex) continue;
            const uint16_t type = T(names[pick(std::size(names))]);
            // The cast to int comes before the subtraction, as unsigned values would wrap below
            // zero. The results run from -500 to 499.75 in quarters and need no more than six
            // significant digits; y stays within -100000 to 99999 for the same reason.
            const float x = static_cast<float>(static_cast<int>(pick(4000)) - 2000) * 0.25f;
            const float y = static_cast<float>(static_cast<int>(pick(200000)) - 100000);
            g.AddNodeWithId(id, type, x, y, ShaderNodeCatalog::Get(type).paramCount);
            float values[4];
            for (float& v : values) {
                // Random bits reach the whole float range, including NaN and infinities, which the
                // check after the copy replaces.
                uint32_t bits = static_cast<uint32_t>(rng());
                std::memcpy(&v, &bits, 4);
                // Nine decimals keep every float of magnitude 0.1 and more.
                if (!std::isfinite(v) || std::fabs(v) > 1e30f || std::fabs(v) < 0.1f)
                    v = static_cast<float>(pick(1000)) / 7.0f;
                // About a third become eighths, such as 0.125, to cover short decimals and whole
                // numbers beside the long ones.
                if (pick(3) == 0) v = static_cast<float>(pick(100)) / 8.0f;
            }
            g.SetParams(id, values, 4);
            g.SetComment(id, comments[pick(std::size(comments))]);
            if (type == T("TextureSample")) g.SetResourceName(id, pick(2) ? "albedoMap" : "detailMap");
            if (type == T("Property1") && pick(2)) g.SetResourceName(id, "tint");
            ids.push_back(id);
        }
        // Ordinary ids end at 60, so a Master id from 100 up can take a link from any of them.
        const uint32_t master = 100 + pick(5);
        g.AddNodeWithId(master, T("Master"), 0, 0, 0);
        ids.push_back(master);
        // Links only from smaller to larger ids of matching type, so the text is valid HLSL.
        for (uint32_t id : ids) {
            const uint16_t type = g.nodeTypes[g.IndexOf(id)];
            const CatalogType& row = ShaderNodeCatalog::Get(type);
            for (uint8_t pin = 0; pin < row.inputCount; ++pin) {
                std::vector<uint32_t> sources;
                for (uint32_t s : ids) {
                    const uint16_t st = g.nodeTypes[g.IndexOf(s)];
                    // Requiring a smaller source id rules out cycles and self links, so each
                    // source is declared before it is used. The types must be equal because the
                    // text goes through a real compiler.
                    if (s < id && st != T("Master") && ShaderNodeCatalog::Get(st).outputType == row.inputTypes[pin])
                        sources.push_back(s);
                }
                // With a source available, three of four inputs are linked; half of the others get
                // a literal and the rest stay empty, so the three written forms of an input all
                // occur.
                if (!sources.empty() && pick(4) != 0)
                    g.Connect(sources[pick(sources.size())], 0, id, pin);
                else if (pick(2) == 0)
                    g.SetInputLiteral(id, pin, row.inputTypes[pin] == ShaderValueType::Float2 ? "float2(0.5, 0.25)"
                                               : row.inputTypes[pin] == ShaderValueType::Float ? "0.75"
                                                                                              : "float4(1, 0, 0, 1)");
            }
        }
        const std::string written = ShaderGraphHlsl::Generate(g);
        ShaderGraph back;
        const std::string document = std::string(kPrefix.substr(0, kPrefix.size() - 17)) + written +
                                     std::string(kSuffix.substr(14));
        const ParseReport report = ShaderGraphTextParser::Parse(document, back);
        ASSERT_TRUE(report.ok) << written;
        ASSERT_EQ(back.NodeCount(), g.NodeCount()) << written;
        for (uint32_t i = 0; i < g.NodeCount(); ++i) {
            const uint32_t id = g.nodeIds[i];
            // The reader stores nodes in the order of the text, not in the order they were added
            // here, so nodes are paired by id.
            const uint32_t j = back.IndexOf(id);
            ASSERT_NE(j, kNoIndex) << id;
            EXPECT_EQ(back.nodeTypes[j], g.nodeTypes[i]);
            EXPECT_EQ(back.nodeX[j], g.nodeX[i]) << written;
            EXPECT_EQ(back.nodeY[j], g.nodeY[i]);
            std::string comment(g.Text(g.comments[i]));
            // Brings the expected comment to the form the writer leaves: "// x\n\n// y" becomes
            // "// x\n// y". Removing one newline at a time also handles longer runs.
            for (size_t at; (at = comment.find("\n\n")) != std::string::npos;) comment.erase(at, 1);
            EXPECT_EQ(back.Text(back.comments[j]), comment) << written;
            for (uint16_t k = 0; k < g.paramCounts[i]; ++k)
                EXPECT_EQ(back.params[back.paramOffsets[j] + k], g.params[g.paramOffsets[i] + k]) << written;
            const CatalogType& row = ShaderNodeCatalog::Get(g.nodeTypes[i]);
            for (uint8_t pin = 0; pin < row.inputCount; ++pin) {
                // These are link indices, which may differ between the graphs. So the next check
                // asks whether both have a link, and the one after compares source ids.
                const uint32_t a = g.FindInputLink(id, pin), b = back.FindInputLink(id, pin);
                ASSERT_EQ(a == kNoIndex, b == kNoIndex) << written;
                if (a != kNoIndex) {
                    EXPECT_EQ(back.linkSourceIds[b], g.linkSourceIds[a]);
                }
                // An input left empty is written as a marked zero literal; equality here shows
                // that the zero does not come back as a stored literal.
                EXPECT_EQ(back.GetInputLiteral(id, pin), g.GetInputLiteral(id, pin)) << written;
            }
            // A node without a name is written with the catalog default, so the reader may hold
            // that name where the original holds nothing. Both sides are reduced to the name in
            // effect.
            EXPECT_EQ(back.Text(back.resourceNames[j]).empty() ? row.defaultResourceName : back.Text(back.resourceNames[j]),
                      g.Text(g.resourceNames[i]).empty() ? row.defaultResourceName : g.Text(g.resourceNames[i]));
        }
        EXPECT_EQ(ShaderGraphHlsl::Generate(back), written);
        // Compiles rounds 0, 40, 80, 120 and 160, which keeps the test quick.
        if (round % 40 == 0) {
            std::string log;
            EXPECT_TRUE(GlslangAccepts(document, &log)) << document << "\n" << log;
        }
    }
}

}  // namespace

namespace {

// The ordering rule step by step: the ready node with the smallest id, else the remaining
// node with the smallest id; its links then lower their targets' counts.
std::vector<uint32_t> ReferenceOrder(const ShaderGraph& g) {
    const uint32_t n = g.NodeCount();
    std::vector<uint32_t> degree(n, 0), order;
    // Counts links, not distinct sources, so a repeated link counts twice. A source that is not a
    // node counts too, and since nothing ever lowers that count, its target can be taken only by
    // the fallback.
    for (uint32_t target : g.linkDestinationIds)
        if (g.IndexOf(target) != kNoIndex) ++degree[g.IndexOf(target)];
    std::vector<bool> taken(n, false);
    for (uint32_t step = 0; step < n; ++step) {
        // best is the ready node with the smallest id and any is the smallest id left; any is
        // always set here, because one node is taken per step and there are n steps.
        uint32_t best = kNoIndex, any = kNoIndex;
        for (uint32_t i = 0; i < n; ++i) {
            if (taken[i]) continue;
            if (any == kNoIndex || g.nodeIds[i] < g.nodeIds[any]) any = i;
            if (degree[i] == 0 && (best == kNoIndex || g.nodeIds[i] < g.nodeIds[best])) best = i;
        }
        const uint32_t pick = best != kNoIndex ? best : any;
        taken[pick] = true;
        order.push_back(pick);
        for (size_t l = 0; l < g.linkSourceIds.size(); ++l) {
            const uint32_t t = g.IndexOf(g.linkDestinationIds[l]);
            // A repeated link lowers the count once per entry, matching how it was counted. A self
            // link keeps its node from being ready until the fallback picks it.
            if (g.linkSourceIds[l] == g.nodeIds[pick] && t != kNoIndex && degree[t] > 0) --degree[t];
        }
    }
    return order;
}

// Link ids run up to 45 but node ids end at 40, so some links are certain to miss when they draw
// 41 to 45.
TEST(ShaderGraphWriter, OrderMatchesTheRuleOnRandomCycles) {
    std::mt19937 rng(77);
    for (int round = 0; round < 300; ++round) {
        ShaderGraph g;
        const uint32_t count = 1 + rng() % 20;
        for (uint32_t k = 0; k < count; ++k) g.AddNodeWithId(1 + rng() % 40, ShaderNodeCatalog::FindByName("Add"), 0, 0, 0);
        const uint32_t links = rng() % 40;
        for (uint32_t l = 0; l < links; ++l) {
            // Raw links: cycles, self links, repeats and ids that are not nodes.
            g.linkSourceIds.push_back(1 + rng() % 45);
            g.linkSourcePins.push_back(0);
            g.linkDestinationIds.push_back(1 + rng() % 45);
            g.linkDestinationInputs.push_back(static_cast<uint8_t>(rng() % 2));
        }
        // The whole order is compared, not merely its validity, because the written text depends
        // on how ties and cycles are broken.
        EXPECT_EQ(ShaderGraphHlsl::TopologicalOrder(g), ReferenceOrder(g)) << round;
    }
}

}  // namespace
