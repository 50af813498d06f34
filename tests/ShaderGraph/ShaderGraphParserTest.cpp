/*
 * Feeds shader documents to the text parser and compares the resulting graph, header parts and
 * diagnostics with exact expectations. Well-formed documents mostly go through glslang as well, so
 * what the reader accepts is also held to be valid HLSL. Region bodies are wrapped by the
 * fixture's Document, which fixes the line on which the region starts, and expected messages count
 * lines from there. Node ids, automatic ids, default positions and the order of links and messages
 * are all part of what is checked, so a change to the order of the parser's steps shows up here.
 */
#include <gtest/gtest.h>

#include "ShaderGraph/ShaderGraphText.h"
#include "ShaderGraphFixture.h"

using namespace Oskeldar::Quorvane;
using namespace ShaderGraphFixture;
using P = ShaderGraphTextParser;

namespace {

// Joining line and message into one string lets a single comparison check the text, the position
// and the order of a whole list.
std::vector<std::string> Lines(const std::vector<ParseDiagnostic>& list) {
    std::vector<std::string> out;
    for (const ParseDiagnostic& d : list) out.push_back(std::to_string(d.line) + ": " + d.message);
    return out;
}

std::string At(uint32_t bodyLine, const std::string& message) {
    return std::to_string(kRegionLine + bodyLine) + ": " + message;
}

uint32_t Index(const ShaderGraph& g, uint32_t id) { return g.IndexOf(id); }

// Every well-formed document of the tests: the reader accepts it and so does glslang.
void ExpectValid(const std::string& text, ShaderGraph& graph) {
    // Both checks are non-fatal, so a document the reader refuses still gets glslang's opinion.
    // Warnings are not looked at, and the graph stays filled for the caller's own checks.
    const ParseReport report = P::Parse(text, graph);
    EXPECT_TRUE(report.ok) << ::testing::PrintToString(Lines(report.errors));
    std::string log;
    EXPECT_TRUE(GlslangAccepts(text, &log)) << text << "\n" << log;
}

// One complete document per catalogue type.
TEST(ShaderGraphParser, EveryCatalogueTypeCompiles) {
    // Several bodies carry no annotation for the node under test, so its type has to be recognised
    // from the shape of the statement alone.
    struct Case {
        const char* body;
        uint16_t type;
        // The id under which the tested node is looked up. In the body with only qv_albedo no id
        // is mentioned, so the master gets the automatic id 1.
        uint32_t id;
    } cases[] = {
        {"//! node 1 UV pos=(0,0)\nfloat2 n1_uv = input.uv;\n"
         "float4 n2_rgba = albedoMap.Sample(albedoMap_sampler, n1_uv);\nfloat4 qv_albedo = n2_rgba;\n", 0, 1},
        {"//! node 2 ConstFloat\nfloat n2_v = -0.5;\nfloat4 n3_out = float4(1,1,1,1) * n2_v;\nfloat4 qv_albedo = n3_out;\n", 1, 2},
        {"float4 n2_v = float4(1, 0, 0.5f, 1);\nfloat4 qv_albedo = n2_v;\n", 2, 2},
        {"float4 n3_rgba = albedoMap.Sample(albedoMap_sampler, float2(0.5, 0.5));\nfloat4 qv_albedo = n3_rgba;\n", 3,
         3},
        {"float4 n4_out = float4(0.5,0.5,0.5,1) * float4(1,1,1,1);\nfloat4 qv_albedo = n4_out;\n", 4, 4},
        {"float4 n4_out = float4(1,1,1,1) + /*!unconnected*/ float4(0,0,0,0);\nfloat4 qv_albedo = n4_out;\n", 5, 4},
        {"float4 n4_out = lerp(float4(0,0,0,1), float4(1,1,1,1), 0.25);\nfloat4 qv_albedo = n4_out;\n", 6, 4},
        {"float4 qv_albedo = float4(1, 0, 0, 1);\n", 7, 1},
        {"float4 n8_v = qv_prop0;\nfloat4 qv_albedo = n8_v;\n", 8, 8},
        {"float4 n8_v = qv_prop1;\nfloat4 qv_albedo = n8_v;\n", 9, 8},
        {"float4 n8_v = qv_prop2;\nfloat4 qv_albedo = n8_v;\n", 10, 8},
        {"//! node 8 Property3 name=tint\nfloat4 n8_v = qv_prop3;\nfloat4 qv_albedo = n8_v;\n", 11, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ShaderGraph g;
        ExpectValid(Document(c.body), g);
        // This has to stop the test on failure, since kNoIndex would otherwise be used as an index
        // into nodeTypes.
        ASSERT_NE(Index(g, c.id), kNoIndex);
        EXPECT_EQ(g.nodeTypes[Index(g, c.id)], c.type);
    }
    ShaderGraph g;
    ASSERT_TRUE(P::Parse(Document(cases[11].body), g).ok);
    // The name= value is stored as the resource name, although the statement itself goes on
    // reading qv_prop3.
    EXPECT_EQ(g.Text(g.resourceNames[Index(g, 8)]), "tint");
}

const char* kFullBody =
    "// the base colour\n"                                                      // 1
    "//! node 1 UV pos=(0,0)\n"                                                 // 2
    "float2 n1_uv = input.uv;\n"                                                // 3
    "//! node 3 TextureSample pos=(100, -20) tex=albedoMap texture=albedo_png\n"  // 4
    "float4 n3_rgba = albedoMap.Sample(albedoMap_sampler, n1_uv);\n"            // 5
    "\n"                                                                        // 6
    "float4 n2_v = float4(1, 0.5, 0.25f, 1);\n"                                 // 7
    "//! node 4 Multiply pos=(200,0)\n"                                         // 8
    "float4 n4_out = n3_rgba * n2_v;\n"                                         // 9
    "//! custom 20 pos=(300, 10)\n"                                             // 10
    "    float4 n20_tint = n4_out * 0.5;\n"                                     // 11
    "\n"                                                                        // 12
    "\tfloat4 n20_glow = n20_tint + qv_prop0; // glow\n"                        // 13
    "//! node 5 Lerp\n"                                                         // 14
    "float4 n5_out = lerp(n20_tint, /*!unconnected*/ float4(0,0,0,0), 0.5);\n"  // 15
    "float4 n6_out = n5_out + n20_glow;\n"                                      // 16
    "float4 qv_albedo = n6_out;\n";                                             // 17

TEST(ShaderGraphParser, GraphUsingEveryFeature) {
    ShaderGraph g;
    ShaderDocumentParts parts;
    const std::string text = Document(kFullBody);
    const ParseReport report = P::Parse(text, g, &parts);
    ASSERT_TRUE(report.ok) << ::testing::PrintToString(Lines(report.errors));
    // The comment after n20_glow raises no warning because it is part of a custom block's text.
    // The same comment behind a catalogue statement would be reported as dropped.
    EXPECT_TRUE(report.warnings.empty()) << ::testing::PrintToString(Lines(report.warnings));
    std::string log;
    EXPECT_TRUE(GlslangAccepts(text, &log)) << log;

    // Nodes stand in document order, not id order. The closing qv_albedo line names no id and gets
    // 21, one above the highest id mentioned, which is 20.
    EXPECT_EQ(g.nodeIds, (std::vector<uint32_t>{1, 3, 2, 4, 20, 5, 6, 21}));
    EXPECT_EQ(g.nodeTypes, (std::vector<uint16_t>{0, 3, 2, 4, kCustomNodeType, 6, 5, 7}));
    EXPECT_EQ(g.nodeX, (std::vector<float>{0, 100, 60, 200, 300, 60, 60, 60}));
    // Nodes without pos= form a column at x 60 that starts at y 420 and goes down by 90: node 2 at
    // 420, node 5 at 510, node 6 at 600 and the master at 690. Placed nodes do not use up a step.
    EXPECT_EQ(g.nodeY, (std::vector<float>{0, -20, 420, 0, 10, 510, 600, 690}));
    // Only the Lerp node, at index 5, has an input marked as unconnected.
    EXPECT_EQ(g.nodeFlags, (std::vector<uint16_t>{0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(g.Text(g.comments[0]), "// the base colour");
    EXPECT_EQ(g.Text(g.resourceNames[1]), "albedoMap");
    EXPECT_EQ(g.Text(g.secondAttributes[1]), "albedo_png");
    // The four values belong to node 2, the only node here with parameters; the f suffix of 0.25f
    // is accepted and dropped.
    EXPECT_EQ(std::vector<float>(g.params.begin(), g.params.end()), (std::vector<float>{1, 0.5f, 0.25f, 1}));
    // Indentation by spaces or a tab is stripped from the block's lines, while the blank line
    // between them and the closing comment survive.
    EXPECT_EQ(g.Text(g.customBodies[4]),
              "float4 n20_tint = n4_out * 0.5;\n\nfloat4 n20_glow = n20_tint + qv_prop0; // glow");
    EXPECT_EQ(g.GetInputLiteral(5, 2), "0.5");
    // The value written behind the unconnected marker is not stored as a literal. The node's flag
    // is what records it.
    EXPECT_EQ(g.GetInputLiteral(5, 1), "");

    std::vector<std::string> links;
    // Written as source.pin>destination.input, so 20.1>6.1 runs from the block's second output,
    // glow, to the second input of node 6.
    for (size_t i = 0; i < g.linkSourceIds.size(); ++i)
        links.push_back(std::to_string(g.linkSourceIds[i]) + "." + std::to_string(g.linkSourcePins[i]) + ">" +
                        std::to_string(g.linkDestinationIds[i]) + "." + std::to_string(g.linkDestinationInputs[i]));
    // The link into block 20 comes last although the block stands before node 5 in the text: links
    // into catalogue statements come first, those into custom blocks after them.
    EXPECT_EQ(links, (std::vector<std::string>{"1.0>3.0", "3.0>4.0", "2.0>4.1", "20.0>5.0", "5.0>6.0", "20.1>6.1",
                                               "6.0>21.0", "4.0>20.0"}));
    std::vector<std::string> pins;
    for (size_t i = 0; i < g.pinNodeIds.size(); ++i)
        pins.push_back(std::to_string(g.pinNodeIds[i]) + (g.pinDirections[i] ? " out " : " in ") +
                       std::string(ShaderValueType::Name(g.pinTypes[i])) + " " + std::string(g.Text(g.pinNames[i])));
    // A block's outputs are named by the part after n20_, its inputs by the full identifier they
    // refer to. The use of n20_tint inside its own block makes no input, and neither does
    // qv_prop0.
    EXPECT_EQ(pins, (std::vector<std::string>{"20 out float4 tint", "20 out float4 glow", "20 in float4 n4_out"}));

    EXPECT_EQ(parts.prefix, kPrefix.substr(0, kPrefix.size() - std::string_view("//! region graph\n").size()));
    EXPECT_EQ(parts.suffix, kSuffix.substr(std::string_view("//! endregion\n").size()));
    EXPECT_EQ(parts.name, "Test");
    EXPECT_EQ(parts.className, "Lit");
    EXPECT_EQ(parts.templateName, "");

    // The same document with CR LF line ends gives the same graph and report.
    std::string crlf;
    // Equality with g also means that no carriage return is left in the stored comment or in the
    // text of the custom block.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ShaderGraph g2;
    const ParseReport report2 = P::Parse(crlf, g2);
    EXPECT_TRUE(report2.ok);
    EXPECT_TRUE(g2 == g);
    EXPECT_EQ(Lines(report2.warnings), Lines(report.warnings));
}

// The header lines and the magic, before the region.
TEST(ShaderGraphParser, MagicAndHeader) {
    const std::string body = "//! region graph\nfloat4 qv_albedo = float4(1,1,1,1);\n//! endregion\n";
    // The name and class are what the parts must hold afterwards, also on failure. The magic needs
    // no particular version and may be indented, but must be on the first line. With two header
    // lines the attributes add up: name=A from one and class=Lit from the other. A header without
    // a name yields no class either, and an unclosed comment hides the class= behind it.
    struct Case {
        std::string text;
        std::vector<std::string> errors;
        const char* name;
        const char* cls;
    } cases[] = {
        {"//!qvshader v7\n//! shader name=A class=B\n" + body, {}, "A", "B"},
        {"  //!qvshader\n//! shader name=A\n" + body, {}, "A", ""},
        {"//!qvshade v1\n//! shader name=A\n" + body, {"1: missing '//!qvshader v1' magic on line 1"}, "", ""},
        {"\n//!qvshader v1\n//! shader name=A\n" + body, {"1: missing '//!qvshader v1' magic on line 1"}, "", ""},
        {"//!qvshader v1\n" + body + "//! shader name=A\n",
         {"1: missing '//! shader name=... class=...' header above the region"}, "", ""},
        {"//!qvshader v1\n//! shader name=A\n//! shader class=Lit template=T2\n" + body, {}, "A", "Lit"},
        {"//!qvshader v1\n//! shader class=Lit\n" + body, {"1: '//! shader' header is missing name="}, "", ""},
        {"//!qvshader v1\n//! shaders name=A\n" + body, {}, "A", ""},
        {"//!qvshader v1\n//! shader name=A /* open class=B\n" + body, {}, "A", ""},
        {"//! shader name=A\n" + body,
         {"1: missing '//!qvshader v1' magic on line 1",
          "1: missing '//! shader name=... class=...' header above the region"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ShaderGraph g;
        ShaderDocumentParts parts;
        const ParseReport report = P::Parse(c.text, g, &parts);
        EXPECT_EQ(report.ok, c.errors.empty());
        // In the last case both the magic and the header are reported, so the first failure does
        // not end the header checks.
        EXPECT_EQ(Lines(report.errors), c.errors);
        EXPECT_EQ(g.NodeCount(), 1u);  // the region is read even when the header fails
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.className, c.cls);
    }
    ShaderGraph g;
    ShaderDocumentParts parts;
    ASSERT_TRUE(P::Parse("//!qvshader v1\n//! shader name=A\n//! shader class=Lit template=T2\n" + body, g, &parts).ok);
    EXPECT_EQ(parts.templateName, "T2");
    // A region error stops everything else.
    const ParseReport report = P::Parse("//!qvshader v1\n//! shader name=A\n", g);
    EXPECT_EQ(Lines(report.errors), (std::vector<std::string>{"0: no '//! region graph' marker"}));
}

// One region body with its complete expected diagnostics. Errors decide whether the parse
// succeeds; warnings alone leave it successful.
struct RegionCase {
    const char* name;
    std::string body;
    std::vector<std::string> errors;    // "line: message", lines relative to the body via At()
    std::vector<std::string> warnings;
};

// Each malformed region with the messages, lines and order the reader gives.
TEST(ShaderGraphParser, RegionDiagnostics) {
    // At 200 characters the identifier alone is longer than the 159 characters some messages may
    // have, and with its surrounding words it also passes the 223 of the renaming message.
    const std::string longName(200, 'q');
    const std::vector<RegionCase> cases = {
        {"orphan, two annotations in a row",
         "//! node 4 Add\n//! node 5 Master\nfloat4 qv_albedo = float4(1,1,1,1);\n",
         {At(1, "orphaned annotation: no conforming statement follows (E2)")}, {}},
        {"orphan at the end", "float4 qv_albedo = float4(1,1,1,1);\n//! node 4 Add\n",
         {At(2, "orphaned annotation: no conforming statement follows (E2)")}, {}},
        {"orphan before code", "//! node 4 Add\nreturn;\nfloat4 qv_albedo = float4(1,1,1,1);\n",
         {At(1, "orphaned annotation: the next line is not a statement (E2)")}, {}},
        {"annotation id differs", "//! node 4 Multiply\nfloat4 n5_out = float4(1,0,0,1) * float4(0,1,0,1);\nfloat4 qv_albedo = float4(1,0,0,1);\n",
         {At(2, "annotation id 4 (line 16) does not match statement identifier 'n5_out' (line 17) (E2)")}, {}},
        {"renamed identifier",
         "//! node 4 Multiply\nfloat4 tint = float4(1,0,0,1) * float4(0,1,0,1);\nfloat4 qv_albedo = float4(1,0,0,1);\n",
         {At(2, "annotation '//! node 4' (line 16) is followed by a statement declaring 'tint' -- renaming a node's "
                "identifier is delete + recreate (X1); restore 'n4_<pin>' or remove the annotation (E2)")},
         {}},
        {"annotated type mismatch", "//! node 5 Add\nfloat3 n5_out = float4(1,0,0,1) + float4(0,1,0,1);\nfloat4 qv_albedo = float4(1,0,0,1);\n",
         {At(2, "statement does not match the annotated type 'Add': declared type mismatch: expected 'float4' (E2/E3)")},
         {}},
        {"trailing tokens", "//! node 5 Add\nfloat4 n5_out = float4(1,0,0,1) + float4(0,1,0,1) + float4(0,0,1,1);\nfloat4 qv_albedo = n5_out;\n",
         {At(2, "statement does not match the annotated type 'Add': unexpected trailing tokens after the type's "
                "pattern (E2/E3)")},
         {At(3, "reference to unknown node id 5 -- input 'albedo' left unconnected (L4)")}},
        {"annotation error", "//! node 5 Add pos=(1)\nfloat4 n5_out = float4(1,0,0,1) + float4(0,1,0,1);\nfloat4 qv_albedo = n5_out;\n",
         {At(1, "malformed pos=(x,y)")}, {}},
        {"duplicate id", "float4 n4_out = float4(1,0,0,1) + float4(0,1,0,1);\nfloat4 qv_albedo = n4_out;\n\n\n"
                         "//! node 4 Add\nfloat4 n4_out = float4(0,0,1,1) + float4(0,1,0,1);\n",
         {At(6, "duplicate node id 4 (first declared at line 16) (E1)")}, {}},
        {"id above the limit", "//! node 1000001 Add\nfloat4 n1000001_out = float4(1,0,0,1) + float4(0,1,0,1);\n"
                               "float4 qv_albedo = float4(1,0,0,1);\n",
         {At(2, "node id 1000001 exceeds the maximum (1000000)")}, {}},
        {"resource disagrees", "//! node 3 TextureSample tex=detailMap\n"
                               "float4 n3_rgba = albedoMap.Sample(albedoMap_sampler, float2(0,0));\n"
                               "float4 qv_albedo = n3_rgba;\n",
         {At(2, "annotation tex= disagrees with the statement's resource name (E2)")}, {}},
        {"no master", "float4 n4_out = float4(1,0,0,1) + float4(0,1,0,1);\n",
         {std::to_string(EndLine(1)) + ": region declares no Master statement (qv_albedo) (E5)"}, {}},
        {"two masters", "float4 qv_albedo = float4(1,0,0,1);\nfloat4 qv_albedo = float4(0,1,0,1);\n",
         {std::to_string(EndLine(2)) + ": region declares qv_albedo more than once (E1/E5)"}, {}},
        {"cycle", "float4 qv_albedo = n8_out;\nfloat4 n7_out = n8_out * float4(1,0,0,1);\nfloat4 n8_out = n7_out + float4(0,1,0,1);\n",
         {At(1, "cyclic references between nodes 9, 7, 8 (E4)")}, {}},
        {"warnings",
         "float4 n4_out = n9_out * n2_zz; // tail\nfloat4 qv_albedo = n4_out;\n//! custom 6\n"
         "foo n6_p = n4_out + n3_foo;\n",
         {},
         {At(1, "trailing comment on a statement line is dropped on regeneration (D2)"),
          At(3, "unknown declared type in custom block -- pin 'p' typed float"),
          At(1, "reference to unknown node id 9 -- input 'a' left unconnected (L4)"),
          At(1, "reference to unknown node id 2 -- input 'b' left unconnected (L4)"),
          At(3, "custom block references 'n3_foo' which resolves to no node output -- left as plain text")}},
        {"dangling comment", "float4 qv_albedo = float4(1,1,1,1);\n\n// end\n// comment\n\n", {},
         {At(3, "trailing comment with no following statement is dropped (D2)")}},
        {"no such output pin", "float4 n2_v = float4(1,1,1,1);\nfloat4 n4_out = n2_w * n2_v;\nfloat4 qv_albedo = n4_out;\n",
         {}, {At(2, "node 2 has no output pin 'w' -- input 'a' left unconnected (L4)")}},
        {"messages cut at their buffer",
         "float4 n2_v = float4(1,1,1,1);\nfloat4 n4_out = n2_" + longName + " * n2_v;\nfloat4 qv_albedo = n4_out;\n",
         {}, {At(2, ("node 2 has no output pin '" + longName).substr(0, 159))}},
        {"annotation id message cut at 159 characters",
         "//! node 4 Multiply\nfloat4 n5_" + longName + " = n1_v * n2_v;\nfloat4 qv_albedo = float4(1,0,0,1);\n",
         {At(2, ("annotation id 4 (line 16) does not match statement identifier 'n5_" + longName).substr(0, 159))},
         {}},
        {"renaming message cut at 223 characters",
         "//! node 4 Multiply\nfloat4 t" + longName + " = n1_v * n2_v;\nfloat4 qv_albedo = float4(1,0,0,1);\n",
         {At(2, ("annotation '//! node 4' (line 16) is followed by a statement declaring 't" + longName).substr(0, 223))},
         {}},
        {"errors in the order they arise",
         "//! node 2 Add pos=\nfloat4 n2_out = float4(1,0,0,1) + float4(0,1,0,1);\n//! node 2 Add\nfloat4 n2_out = float4(1,0,0,1) + n3_v;\n",
         {At(1, "malformed pos=(x,y)"), At(4, "duplicate node id 2 (first declared at line 17) (E1)"),
          std::to_string(EndLine(4)) + ": region declares no Master statement (qv_albedo) (E5)"},
         {}},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new graph for each case keeps nodes of an earlier body out of the result.
        ShaderGraph g;
        const ParseReport report = P::Parse(Document(c.body), g);
        EXPECT_EQ(report.ok, c.errors.empty());
        EXPECT_EQ(Lines(report.errors), c.errors);
        // Messages come in the order they arise, not sorted by line. In the warnings case the body
        // lines run 1, 3, 1, 1, 3: first what is noticed while reading statements, then unresolved
        // inputs of catalogue statements, then unresolved names in the custom block.
        EXPECT_EQ(Lines(report.warnings), c.warnings);
    }
}

TEST(ShaderGraphParser, UnannotatedStatementsAndIds) {
    ShaderGraph g;
    // n7_out becomes node 7; qv_albedo an automatic id above every mentioned id (9).
    ExpectValid(Document("float4 n4_out = float4(1,0,0,1) + float4(0,1,0,1);\nfloat4 n7_out = n4_out * /*!unconnected*/ 1;\n"
                         "float4 n9_out = n7_out + float4(0,0,1,1);\nfloat4 qv_albedo = n9_out;\n"),
                g);
    EXPECT_EQ(g.nodeIds, (std::vector<uint32_t>{4, 7, 9, 10}));
    // No node has a position here, so all four take the default column in document order.
    EXPECT_EQ(g.nodeY, (std::vector<float>{420, 510, 600, 690}));

    // An id above the limit is absent and raises no automatic id.
    const ParseReport report = P::Parse(Document("//! node 1000001 Add\nfloat4 n1000001_out = float4(1,0,0,1) + float4(0,1,0,1);\n"
                                                 "float4 qv_albedo = n1000001_out;\nfloat4 n3_v = qv_prop1;\n"),
                                        g);
    EXPECT_EQ(g.nodeIds, (std::vector<uint32_t>{4, 3}));  // qv_albedo took 4: only 3 was mentioned below the limit
    EXPECT_EQ(g.nodeTypes[0], ShaderNodeCatalog::kMaster);
    EXPECT_EQ(g.IndexOf(1000001), kNoIndex);
    // The graph has been filled although the parse failed. A caller that must keep its last good
    // graph therefore has to parse into a separate one first.
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(Lines(report.warnings),
              (std::vector<std::string>{At(3, "reference to unknown node id 1000001 -- input 'albedo' left unconnected (L4)")}));

    // Every input written as a literal or unconnected: no links, flag bit 0 where unconnected.
    ExpectValid(Document("float4 n2_out = float4(1,1,1,1) * /*!unconnected*/ float4(1, 1, 1, 1);\n"
                         "float4 n3_out = lerp(/*!unconnected*/ 0, float4(0,0,0,0), /*!unconnected*/ -1);\n"
                         "float4 n4_out = float4(0,0,0,0) + 2;\n"
                         "float4 qv_albedo = /*!unconnected*/ float4(0,0,0,1);\n"),
                g);
    // Neither a literal nor an unconnected input creates a link, so the links of the previous
    // parse must be gone as well.
    EXPECT_TRUE(g.linkSourceIds.empty());
    // The flag belongs to the node and not to the input: node 3 has two unconnected inputs and
    // still reads 1, like node 2 with one. Node 4 has literals only and stays 0.
    EXPECT_EQ(g.nodeFlags, (std::vector<uint16_t>{1, 1, 0, 1}));
    // A bare number is accepted on a float4 input and is kept as written.
    EXPECT_EQ(g.GetInputLiteral(4, 1), "2");
    EXPECT_EQ(g.GetInputLiteral(3, 1), "float4(0,0,0,0)");
}

TEST(ShaderGraphParser, CommentsAndCustomBlocks) {
    ShaderGraph g;
    // A comment between an annotation and its statement belongs to the node.
    ExpectValid(Document("//! node 4 Add pos=(5,6)\n// sum\n//   of two\nfloat4 n4_out = float4(1,0,0,1) + float4(0,1,0,1);\n"
                         "float4 qv_albedo = n4_out;\n"),
                g);
    // The comment lines are joined by a line break, and the spacing behind the slashes is kept.
    EXPECT_EQ(g.Text(g.comments[0]), "// sum\n//   of two");
    EXPECT_EQ(g.nodeX[0], 5.0f);

    // A catalogue line inside "//! custom" stays in the block; inside an unannotated block
    // it closes the block and becomes a node. Blank lines survive only inside the blocks.
    ExpectValid(Document("//! custom 10\nfloat4 n10_a = qv_prop0;\n\nfloat4 n11_out = n10_a + float4(0,1,0,1);\n"
                         "\n//! node 12 Master\nfloat4 qv_albedo = n10_a;\n"
                         "//! custom 14\nfloat4 n14_unused = qv_prop3;\n"),
                g);
    // The index is used to read the block's body below, so a missing block has to end the test
    // here.
    ASSERT_NE(g.IndexOf(10), kNoIndex);
    // Outside the block this line would conform to Add and become node 11. An explicit custom
    // annotation turns that recognition off until the next annotation.
    EXPECT_EQ(g.IndexOf(11), kNoIndex);
    // The final line break comes from the blank line between the block and the next annotation.
    EXPECT_EQ(g.Text(g.customBodies[g.IndexOf(10)]), "float4 n10_a = qv_prop0;\n\nfloat4 n11_out = n10_a + float4(0,1,0,1);\n");
    // The master's input resolves to the block's output n10_a. The last block has no inputs and
    // adds no link.
    EXPECT_EQ(g.FindInputLink(12, 0), 0u);

    // Id 12 is wanted twice: by the block's first line through n12_tmp and by the Multiply
    // statement that closes the block. The statement wins, and the block has to look for another
    // id among its own declarations.
    const std::string unannotated =
        "float4 n3_rgba = albedoMap.Sample(albedoMap_sampler, float2(0, 0));\n"  // 1
        "float4 n12_tmp = n3_rgba * 2;\n"                                        // 2 (Multiply pin is out: custom)
        "\n"                                                                     // 3
        "float4 n13_more = n3_rgba + n12_tmp + n3_foo;\n"                        // 4
        "float4 n12_out = n12_tmp * n3_rgba;\n"                                  // 5 closes the block
        "float4 qv_albedo = n12_out;\n";                                         // 6
    const std::string text = Document(unannotated);
    const ParseReport report = P::Parse(text, g);
    // n3_foo is never a node output: the warning; glslang rejects n3_foo too, so the valid
    // form below drops it.
    EXPECT_EQ(Lines(report.warnings),
              (std::vector<std::string>{At(5, "node 12 has no output pin 'tmp' -- input 'a' left unconnected (L4)"),
                                        At(2, "custom block references 'n3_foo' which resolves to no node output -- "
                                              "left as plain text")}));
    ASSERT_TRUE(report.ok);
    // 12 is taken by the Multiply statement, so the block takes 13 (its next output).
    EXPECT_EQ(g.nodeIds, (std::vector<uint32_t>{3, 13, 12, 14}));
    const uint32_t block = g.IndexOf(13);
    EXPECT_EQ(g.Text(g.customBodies[block]),
              "float4 n12_tmp = n3_rgba * 2;\n\nfloat4 n13_more = n3_rgba + n12_tmp + n3_foo;");
    std::vector<std::string> pins;
    for (size_t i = 0; i < g.pinNodeIds.size(); ++i)
        pins.push_back(std::to_string(g.pinNodeIds[i]) + (g.pinDirections[i] ? " out " : " in ") +
                       std::string(g.Text(g.pinNames[i])));
    // With id 13 only n13_more can be an output; n12_tmp stays plain text within the block. Two
    // uses of n3_rgba make one input pin, and n3_foo makes none.
    EXPECT_EQ(pins, (std::vector<std::string>{"13 out more", "13 in n3_rgba"}));
    const uint32_t link = g.FindInputLink(13, 0);
    ASSERT_NE(link, kNoIndex);
    // The block's single input leads back to the TextureSample node, whose rgba output is pin 0.
    EXPECT_EQ(g.linkSourceIds[link], 3u);
    EXPECT_EQ(g.linkSourcePins[link], 0u);

    std::string valid = unannotated;
    // The nine characters are the plus sign with a space on either side and the six-letter
    // identifier.
    valid.replace(valid.find(" + n3_foo"), 9, "");
    // The reader still warns about n12_tmp here, which does not count as a failure. For glslang it
    // is an ordinary variable declared two statements earlier.
    ExpectValid(Document(valid), g);

    // An unannotated block declaring n12_tmp with 12 free becomes node 12 with output tmp.
    ExpectValid(Document("float4 n12_tmp = qv_prop0 * 2;\nfloat4 qv_albedo = n12_tmp;\n"), g);
    // No catalogue statement claims 12 this time, so the block keeps the id of its first
    // declaration and the master follows with 13.
    EXPECT_EQ(g.nodeIds, (std::vector<uint32_t>{12, 13}));
    EXPECT_EQ(g.nodeTypes[0], kCustomNodeType);
    uint8_t pin = 9, type = 9;
    EXPECT_TRUE(g.FindOutputPin(12, "tmp", pin, type));
    // The first link runs from the block's tmp output to the master's only input.
    EXPECT_EQ(g.FindInputLink(13, 0), 0u);
}

}  // namespace
