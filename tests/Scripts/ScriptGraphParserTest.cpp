/*
 * Feeds small scripts to the parser and compares the graph and the diagnostics with expected ones.
 * Read wraps a body in a fixed head and region markers, calls ScriptGraphText::Parse and returns
 * graph and report together. Where a whole graph is expected, a second one is built by hand
 * through ScriptGraph calls and both are compared through DescribeScriptGraph. A parse with errors
 * can still leave nodes in the graph, and several tests read them; ScriptAsset::ParseText, tested
 * last, keeps its old document instead.
 */
#include <gtest/gtest.h>

#include "ScriptGraphDescribe.h"
#include "ScriptNodeKinds.h"
#include "Scripts/ScriptAsset.h"
#include "Scripts/ScriptGraphText.h"

using namespace Oskeldar::Quorvane;
using namespace QvTest;

namespace {

// Lines 1-3 are the magic, the header and the region marker: the body starts at line 4.
std::string Script(const std::string& body) {
    // The body must end in a newline, or the end marker would join its last line.
    return "//!qvscript v1\n//! script name=Test\n//! region graph\n" + body + "//! endregion\n";
}

// Writes each diagnostic as "line: message" in the order reported, so one string comparison checks
// count, order, line and wording; an empty string means there were none.
std::string ScriptGraphParserEntries(const std::vector<ParseDiagnostic>& list) {
    std::string s;
    for (const ParseDiagnostic& d : list) s += std::to_string(d.line) + ": " + d.message + "\n";
    return s;
}

struct Parsed {
    ScriptGraph graph;
    ParseReport report;
};

Parsed Read(const std::string& body) {
    Parsed p;
    p.report = ScriptGraphText::Parse(Script(body), p.graph);
    return p;
}

constexpr const char* kStartHandler = "//! node 1 OnStart pos=(0,0)\nexport function onStart(ctx) {\n}\n";

TEST(ScriptGraphParser, RegionLocatorErrorStandsAlone) {
    ScriptGraph g;
    const ParseReport r = ScriptGraphText::Parse("no magic\n//! region graph\nfoo();\n", g);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ScriptGraphParserEntries(r.errors), "2: no '//! endregion' marker\n");
    EXPECT_TRUE(r.warnings.empty());
}

TEST(ScriptGraphParser, HeadChecks) {
    struct Case {
        const char* head;
        const char* errors;
        const char* name;
    };
    // The first row shows that v2 raises no error and that a name ends at a space. A blank first
    // line or a byte order mark counts as missing magic, a quoted name counts as no name, and of
    // two headers the later one wins.
    const Case cases[] = {
        {"//!qvscript v2\n//! script name=Mover kind=x\n", "", "Mover"},
        {"\n//! script name=A\n", "1: missing '//!qvscript v1' magic on line 1\n", ""},
        {"\xEF\xBB\xBF//!qvscript v1\n//! script name=A\n", "1: missing '//!qvscript v1' magic on line 1\n", ""},
        {"//!qvscript v1\n", "1: missing '//! script name=...' header above the region\n", ""},
        {"//!qvscript v1\n//! script name=\"A\"\n", "1: '//! script' header is missing name=\n", ""},
        {"//!qvscript v1\n//! script name=A\n//! script name=B\n", "", "B"},
        {"x\n", "1: missing '//!qvscript v1' magic on line 1\n1: missing '//! script name=...' header above the region\n", ""},
    };
    for (const Case& c : cases) {
        ScriptGraph g;
        // The marker value lets the test see that a failed parse leaves head untouched.
        std::string head = "unset", tail = "unset", name = "unset";
        const std::string text = std::string(c.head) + "//! region graph\n" + kStartHandler + "//! endregion\n// tail\n";
        const ParseReport r = ScriptGraphText::Parse(text, g, &head, &tail, &name);
        EXPECT_EQ(ScriptGraphParserEntries(r.errors), c.errors) << c.head;
        EXPECT_EQ(r.ok, std::string(c.errors).empty());
        if (r.ok) {
            // head ends just before the region marker, and tail starts after the line of the end
            // marker.
            EXPECT_EQ(head, c.head);
            EXPECT_EQ(tail, "// tail\n");
            EXPECT_EQ(name, c.name);
        } else {
            EXPECT_EQ(head, "unset");
        }
    }
}

TEST(ScriptGraphParser, AnnotationReachesItsStatementOverBlankAndCommentLines) {
    const Parsed p = Read(
        "//! node 1 OnStart pos=(1,2)\n"
        "export function onStart(ctx) {\n"
        "    //! node 2 SetPosition pos=(3,4)\n"
        "\n"
        "    // moves it\n"
        "    ctx.setPosition(ctx.vec3(1, 2, 3));\n"
        "}\n");
    EXPECT_TRUE(p.report.ok) << ScriptGraphParserEntries(p.report.errors);
    ScriptGraph e;
    e.AddNodeWithId(1, C::OnStart, 1, 2, 0);
    e.AddNodeWithId(2, C::SetPosition, 3, 4, 0);
    e.SetComment(2, "// moves it");
    // An argument that is not a node reference stays as source text in a literal; no ConstVec3
    // node is made for it.
    e.SetInlineLiteral(2, 0, "ctx.vec3(1, 2, 3)");
    e.ConnectExec(1, 0, 2);
    EXPECT_EQ(DescribeScriptGraph(p.graph), DescribeScriptGraph(e));
}

TEST(ScriptGraphParser, OrphanedAnnotationBeforeABrace) {
    const Parsed p = Read(
        "export function onStart(ctx) {\n"
        "//! node 5 SetPosition\n"
        "}\n");
    EXPECT_EQ(ScriptGraphParserEntries(p.report.errors), "5: orphaned annotation: no conforming statement follows\n");
    EXPECT_EQ(p.graph.NodeCount(), 1u);
}

// foo() fits no pattern and opens a Custom block. The block then takes in the statements up to the
// closing brace, even the setPosition call that would have matched by itself.
TEST(ScriptGraphParser, UnmatchedStatementOpensOneCustomBlock) {
    const Parsed p = Read(
        "export function onStart(ctx) {\n"
        "    foo();\n"
        "    ctx.setPosition(ctx.vec3(0, 0, 0));\n"
        "    const y = 5;\n"
        "}\n");
    EXPECT_TRUE(p.report.ok) << ScriptGraphParserEntries(p.report.errors);
    EXPECT_EQ(ScriptGraphParserEntries(p.report.warnings),
              "5: statements the node vocabulary cannot express are preserved as a Custom node -- the graph "
              "round-trips them but cannot be compiled until they are replaced\n");
    ScriptGraph e;
    // Nodes without pos= are placed in a column at x 60, starting at y 420 and going on in steps
    // of 90.
    e.AddNodeWithId(1, C::OnStart, 60, 420, 0);
    e.AddCustomNodeWithId(2, 60, 510, "foo();\nctx.setPosition(ctx.vec3(0, 0, 0));\nconst y = 5;");
    e.ConnectExec(1, 0, 2);
    EXPECT_EQ(DescribeScriptGraph(p.graph), DescribeScriptGraph(e));
}

TEST(ScriptGraphParser, CustomBodyKeepsInnerBlankLinesOnly) {
    const Parsed p = Read(
        "export function onStart(ctx) {\n"
        "    //! custom 3 pos=(0,0)\n"
        "    a();\n"
        "\n"
        "        b();\n"
        "   \n"
        "\n"
        "    //! node 4 AddComponent pos=(0,0)\n"
        "    ctx.addComponent(\"Velocity\");\n"
        "}\n");
    EXPECT_TRUE(p.report.ok) << ScriptGraphParserEntries(p.report.errors);
    // The common indent of four spaces is removed, so b() keeps its extra four. The empty line
    // between the statements stays, while the two blank ones before the next annotation are cut.
    EXPECT_EQ(p.graph.Text(p.graph.customBodies[p.graph.IndexOf(3)]), "a();\n\n    b();");
}

TEST(ScriptGraphParser, DuplicateIdIsReportedAndNotAdded) {
    const Parsed p = Read(
        "//! node 5 OnStart\n"
        "export function onStart(ctx) {\n"
        "//! node 5 SetPosition\n"
        "ctx.setPosition(ctx.vec3(0, 0, 0));\n"
        "}\n");
    // Both numbers are those of the statements, at 7 and 5, not of the annotations above them, at
    // 6 and 4.
    EXPECT_EQ(ScriptGraphParserEntries(p.report.errors), "7: duplicate node id 5 (first declared at line 5)\n");
    EXPECT_EQ(p.graph.NodeCount(), 1u);
}

// Ids written in annotations or in names such as n12_value are all collected before new ones are
// given out. The largest is 30, so the handler gets 31 and the Custom block 32, although the
// handler stands first. Positions follow source order instead: 420, 510, 600, 690.
TEST(ScriptGraphParser, ImplicitIdsAndAutomaticPositions) {
    const Parsed p = Read(
        "export function onStart(ctx) {\n"
        "    const n12_value = 5;\n"
        "    //! node 30 SetPosition\n"
        "    ctx.setPosition(ctx.vec3(0, 0, 0));\n"
        "    foo();\n"
        "}\n");
    EXPECT_TRUE(p.report.ok) << ScriptGraphParserEntries(p.report.errors);
    ScriptGraph e;
    e.AddNodeWithId(31, C::OnStart, 60, 420, 0);
    e.AddNodeWithId(12, C::ConstNumber, 60, 510, 1);
    const float five = 5;
    e.SetParams(12, &five, 1);
    e.AddNodeWithId(30, C::SetPosition, 60, 600, 0);
    e.SetInlineLiteral(30, 0, "ctx.vec3(0, 0, 0)");
    e.AddCustomNodeWithId(32, 60, 690, "foo();");
    // Node 12 is a value and takes no part in the exec chain, which runs from the handler straight
    // to 30.
    e.ConnectExec(31, 0, 30);
    e.ConnectExec(30, 0, 32);
    EXPECT_EQ(DescribeScriptGraph(p.graph), DescribeScriptGraph(e));
}

TEST(ScriptGraphParser, BranchArmsAndTheChainAfterThem) {
    const Parsed p = Read(
        "export function onStart(ctx) {\n"                // 4
        "    //! node 3 Branch\n"                         // 5
        "    if (true) {\n"                               // 6
        "        //! node 4 SetPosition\n"                // 7
        "        ctx.setPosition(ctx.vec3(1, 0, 0));\n"   // 8
        "    } else {\n"                                  // 9
        "        //! node 5 SetPosition\n"                // 10
        "        ctx.setPosition(ctx.vec3(2, 0, 0));\n"   // 11
        "    } else {\n"                                  // 12
        "    }\n"                                         // 13
        "    //! node 6 SetVelocity\n"                    // 14
        "    ctx.setVelocity(ctx.vec3(0, 0, 0));\n"       // 15
        "}\n");
    EXPECT_EQ(ScriptGraphParserEntries(p.report.errors), "12: '} else {' does not close the 'then' arm of a branch\n");
    // 7 is the handler's automatic id, one above the largest written id, 6. The exec outputs of a
    // Branch are 0 for the then arm, 1 for the else arm and 2 for what follows both.
    EXPECT_EQ(p.graph.NextExec(7, 0), 3u);
    EXPECT_EQ(p.graph.NextExec(3, 0), 4u);
    EXPECT_EQ(p.graph.NextExec(3, 1), 5u);
    EXPECT_EQ(p.graph.NextExec(3, 2), 6u);
    EXPECT_EQ(p.graph.InlineLiteral(3, 0), "true");
    EXPECT_EQ(p.graph.execSourceIds.size(), 4u);
}

TEST(ScriptGraphParser, NestedHandlerErrorsButOwnsItsBlock) {
    const Parsed p = Read(
        "//! node 1 OnStart\n"
        "export function onStart(ctx) {\n"
        "//! node 2 OnUpdate\n"
        "export function onUpdate(ctx) {\n"
        "//! node 3 SetPosition\n"
        "ctx.setPosition(ctx.vec3(0, 0, 0));\n"
        "}\n"
        "}\n");
    EXPECT_EQ(ScriptGraphParserEntries(p.report.errors), "7: event handlers must be declared at the top level of the region\n");
    // The nested handler still opens a block of its own and the first closing brace ends it, so
    // node 3 hangs on 2 and handler 1 stays empty.
    EXPECT_EQ(p.graph.NextExec(2, 0), 3u);
    EXPECT_EQ(p.graph.NextExec(1, 0), kNoIndex);
}

TEST(ScriptGraphParser, UnresolvedReferenceWarnsOnly) {
    const Parsed p = Read(std::string(kStartHandler) + "{\nctx.setPosition(n99_value);\n}\n");
    EXPECT_TRUE(p.report.ok) << ScriptGraphParserEntries(p.report.errors);
    // The statement has no annotation and still becomes a node, since it matches a pattern and no
    // Custom block is open. Only the edge is missing, which is why the parse stays ok.
    EXPECT_EQ(ScriptGraphParserEntries(p.report.warnings), "8: 'n99_value' resolves to no node output -- input 'value' left unconnected\n");
    EXPECT_EQ(p.graph.dataSourceIds.size(), 0u);
}

TEST(ScriptGraphParser, WholeRegionChecks) {
    struct Case {
        std::string body;
        const char* errors;
    };
    const Case cases[] = {
        {"export function onUpdate(ctx) {\n}\nexport function onUpdate(ctx) {\n}\n",
         "8: event 'OnUpdate' is declared more than once (one handler per event)\n"},
        {"const n1_value = 1;\nconst n2_value = ctx.deltaTime();\n",
         "6: region declares no event handler -- a script with no trigger can never run\n"},
        {std::string(kStartHandler) +
             "//! node 4 AddNumber\nconst n4_out = (n5_out + 1);\n"
             "//! node 5 AddNumber\nconst n5_out = (n4_out + 1);\n"
             "//! node 6 AddNumber\nconst n6_out = (n5_out + 2);\n",
         "8: cyclic references between nodes 4, 5, 6\n"},
        {"}\n" + std::string(kStartHandler), "4: '}' closes a block that was never opened\n"},
        {"export function onStart(ctx) {\nif (true) {\n",
         "6: block opened at line 5 is never closed\n6: block opened at line 4 is never closed\n"},
        {"export function onStart(ctx) {\n} else {\n}\n",
         "5: '} else {' does not close the 'then' arm of a branch\n"},
        {std::string(kStartHandler) + "//! node 9 SetNumber component=Score\nctx.setNumber(\"Health\", 1);\n",
         "8: annotation component= disagrees with the statement's string literal\n"},
        {std::string(kStartHandler) + "//! node 9 SetNumber\nctx.setPosition(n2_value);\n",
         "8: statement does not match the annotated type 'SetNumber': expression does not match the type's pattern\n"},
        {std::string(kStartHandler) + "//! node 9 SetNumber\nif x {\n",
         "7: orphaned annotation: the next line is not a statement\n"},
        {std::string(kStartHandler) + "//! node 9 SetNumber\n", "7: orphaned annotation: no conforming statement follows\n"},
        {std::string(kStartHandler) + "//! node 1000001 DeltaTime\nconst n1000001_value = ctx.deltaTime();\n",
         "8: node id 1000001 exceeds the maximum (1000000)\n"},
        {std::string(kStartHandler) + "//! node 2 Nope\n", "7: unknown node type 'Nope'\n"},
    };
    for (const Case& c : cases) {
        const Parsed p = Read(c.body);
        // The full list is compared, so a case also fails when its fault sets off further errors.
        EXPECT_EQ(ScriptGraphParserEntries(p.report.errors), c.errors) << c.body;
        EXPECT_FALSE(p.report.ok);
    }
}

TEST(ScriptGraphParser, WarningsOfCommentsAndDirectives) {
    const Parsed p = Read(std::string(kStartHandler) +
                          "//! custom 7 colour=red\nfoo();\n"
                          "//! node 8 DeltaTime\nconst n8_value = ctx.deltaTime(); // dropped\n"
                          "// nothing follows\n");
    EXPECT_TRUE(p.report.ok) << ScriptGraphParserEntries(p.report.errors);
    EXPECT_EQ(ScriptGraphParserEntries(p.report.warnings),
              "7: unknown annotation attribute 'colour' ignored\n"
              "10: trailing comment on a statement line is dropped on regeneration\n"
              "11: trailing comment with no following statement is dropped\n"
              "7: statements the node vocabulary cannot express are preserved as a Custom node -- the graph "
              "round-trips them but cannot be compiled until they are replaced\n");
}

TEST(ScriptGraphParser, CustomBlockDeclaringAnOutputBecomesThatNode) {
    const Parsed p = Read(
        "//! node 1 OnStart\n"
        "export function onStart(ctx) {\n"
        "    let t = n2_value;\n"
        "    const n8_out = t * 2;\n"
        "    //! node 9 AddNumber\n"
        "    const n9_out = (n8_out + 1);\n"
        "}\n"
        "//! node 2 DeltaTime\n"
        "const n2_value = ctx.deltaTime();\n");
    EXPECT_TRUE(p.report.ok) << ScriptGraphParserEntries(p.report.errors);
    ScriptGraph e;
    e.AddNodeWithId(1, C::OnStart, 60, 420, 0);
    // The block takes id 8 from the name n8_out, and what follows "n8_" names its output pin.
    // n2_value, which the block reads but does not declare, becomes an input pin. Its declaration
    // stands further down, so a reference may point forward.
    e.AddCustomNodeWithId(8, 60, 510, "let t = n2_value;\nconst n8_out = t * 2;");
    e.AddCustomPin(8, ScriptGraph::kPinOutput, ScriptPinType::Number, "out");
    e.AddCustomPin(8, ScriptGraph::kPinInput, ScriptPinType::Number, "n2_value");
    e.AddNodeWithId(9, C::AddNumber, 60, 600, 0);
    e.AddNodeWithId(2, C::DeltaTime, 60, 690, 0);
    e.ConnectExec(1, 0, 8);
    // Pins are numbered separately for each direction: this is output 0 of node 8, and the next
    // call connects to its input 0.
    e.ConnectData(8, 0, 9, 0);
    e.ConnectData(2, 0, 8, 0);
    e.SetInlineLiteral(9, 1, "1");
    EXPECT_EQ(DescribeScriptGraph(p.graph), DescribeScriptGraph(e));
}

TEST(ScriptGraphParser, MessagesAreCutToTheirBuffers) {
    // The name carries id 6 while the annotation says 5, which is the error wanted here; its
    // length makes the message overflow.
    const std::string identifier = "n6_" + std::string(300, 'x');
    const Parsed p = Read(std::string(kStartHandler) + "//! node 5 ConstNumber\nconst " + identifier + " = 1;\n");
    ASSERT_EQ(p.report.errors.size(), 1u);
    const std::string full = "annotation id 5 (line 7) does not match statement identifier '" + identifier +
                             "' (line 8) -- renaming a node's identifier is delete + recreate, not a rename";
    EXPECT_EQ(p.report.errors[0].message, full.substr(0, 191));

    // 999999 is below the limit of 1000000, so the repeated id is the only error.
    const Parsed d = Read(std::string(kStartHandler) +
                          "//! node 999999 DeltaTime\nconst n999999_value = ctx.deltaTime();\n"
                          "//! node 999999 DeltaTime\nconst n999999_value = ctx.deltaTime();\n");
    ASSERT_EQ(d.report.errors.size(), 1u);
    EXPECT_EQ(d.report.errors[0].message, "duplicate node id 999999 (first declared at line 8)");
    EXPECT_LE(d.report.errors[0].message.size(), 95u);
}

TEST(ScriptGraphParser, ParseTextKeepsTheDocumentOnErrors) {
    ScriptDocument doc;
    const std::string good = Script(kStartHandler) + "// tail\n";
    ASSERT_TRUE(ScriptAsset::ParseText(doc, good).ok);
    EXPECT_EQ(doc.name, "Test");
    EXPECT_EQ(doc.head, "//!qvscript v1\n//! script name=Test\n");
    EXPECT_EQ(doc.tail, "// tail\n");
    const std::string before = DescribeScriptGraph(doc.graph);
    const std::string bad = "//!qvscript v1\n//! script name=Other\n//! region graph\n" + std::string(kStartHandler) +
                            "}\n//! endregion\n";
    const ParseReport r = ScriptAsset::ParseText(doc, bad);
    EXPECT_EQ(ScriptGraphParserEntries(r.errors), "7: '}' closes a block that was never opened\n");
    EXPECT_EQ(DescribeScriptGraph(doc.graph), before);
    EXPECT_EQ(doc.name, "Test");
    EXPECT_EQ(doc.tail, "// tail\n");
    EXPECT_EQ(doc.graph.NodeCount(), 1u);
}

}  // namespace
