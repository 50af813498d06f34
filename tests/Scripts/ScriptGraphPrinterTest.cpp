/*
 * Builds small script graphs by hand, prints them through ScriptGraphText::Print and compares the
 * result with the exact text expected. Where the line table matters, it is checked too: r.lines
 * holds one entry per printed line, giving the id of the node that line belongs to. Graphs are
 * filled with the Node helper first and connected afterwards, because an edge names nodes by id.
 * Larger layouts have a test of their own, while short single-node expansions sit in the
 * kExpansions table that one test walks.
 */
#include <gtest/gtest.h>

#include "ScriptNodeKinds.h"
#include "ScriptTestGraphs.h"
#include "Scripts/ScriptGraphText.h"

using namespace Oskeldar::Quorvane;
using namespace QvTest;

namespace {

// Takes the parameter count from the kind's own entry, so a test names just the type. The id is
// returned even when AddNodeWithId refuses it; the refusal shows up as a failed expectation, and
// the test runs on. The default position explains the many pos=(60,420) in the expected texts.
uint32_t Node(ScriptGraph& g, uint32_t id, uint16_t type, float x = 60, float y = 420) {
    EXPECT_TRUE(g.AddNodeWithId(id, type, x, y, C::Get(type).paramCount));
    return id;
}

// The update handler that moves each row by its velocity times the frame time.
ScriptGraph Canonical() {
    ScriptGraph g;
    const uint16_t types[] = {C::OnUpdate, C::GetPosition, C::GetVelocity, C::DeltaTime,
                              C::ScaleVec3, C::AddVec3, C::SetPosition};
    // Ids are the array index plus one and y grows by 90 per node, so SetPosition at index 6
    // becomes node 7 at y = 420 + 540 = 960. The edges below and the expected text rely on this
    // numbering.
    for (uint32_t i = 0; i < 7; ++i) Node(g, i + 1, types[i], 60, 420 + 90.0f * i);
    // Arguments run source node, source output, target node, target input. This edge and the next
    // fill inputs 0 and 1 of node 5, hence ctx.scaleVec3(n3_value, n4_value); swapping the last
    // arguments would swap the operands.
    g.ConnectData(3, 0, 5, 0);
    g.ConnectData(4, 0, 5, 1);
    g.ConnectData(2, 0, 6, 0);
    g.ConnectData(5, 0, 6, 1);
    g.ConnectData(6, 0, 7, 0);
    g.ConnectExec(1, 0, 7);
    return g;
}

TEST(ScriptGraphPrinter, EmptyGraphIsTheMarkers) {
    const ScriptPrintedRegion r = ScriptGraphText::Print(ScriptGraph());
    EXPECT_EQ(r.text, "//! region graph\n//! endregion\n");
    // A line that no node owns, such as the two region markers, carries 0xFFFFFFFF in the table.
    EXPECT_EQ(r.lines, (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu}));
}

TEST(ScriptGraphPrinter, CanonicalExampleByteForByte) {
    const std::string expected =
        "//! region graph\n"
        "//! node 1 OnUpdate pos=(60,420)\n"
        "export function onUpdate(ctx) {\n"
        "    //! node 2 GetPosition pos=(60,510)\n"
        "    const n2_value = ctx.getPosition();\n"
        "    //! node 3 GetVelocity pos=(60,600)\n"
        "    const n3_value = ctx.getVelocity();\n"
        "    //! node 4 DeltaTime pos=(60,690)\n"
        "    const n4_value = ctx.deltaTime();\n"
        "    //! node 5 ScaleVec3 pos=(60,780)\n"
        "    const n5_out = ctx.scaleVec3(n3_value, n4_value);\n"
        "    //! node 6 AddVec3 pos=(60,870)\n"
        "    const n6_out = ctx.addVec3(n2_value, n5_out);\n"
        "    //! node 7 SetPosition pos=(60,960)\n"
        "    ctx.setPosition(n6_out);\n"
        "}\n"
        "//! endregion\n";
    const ScriptGraph g = Canonical();
    const ScriptPrintedRegion r = ScriptGraphText::Print(g);
    EXPECT_EQ(r.text, expected);
    const uint32_t none = 0xFFFFFFFFu;
    // Seventeen printed lines give seventeen entries; the final line feed adds none. A node owns
    // its marker line and its statement, and the closing brace goes back to event node 1, although
    // node 7 was printed just before it.
    EXPECT_EQ(r.lines, (std::vector<uint32_t>{none, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 1, none}));
    EXPECT_EQ(ScriptGraphText::Print(g).text, expected);  // printing changes nothing
}

// Shows where a value is declared. Node 3 is read in two handlers and node 5 by nobody, so both
// stand at region level, ahead of the handlers. Node 4 has a single reader inside the else arm and
// is declared there, right before that reader. Statements no event reaches, here node 10, follow
// the handlers in a bare block, together with node 11, which feeds them.
TEST(ScriptGraphPrinter, PlacementOfStatementsAndValues) {
    ScriptGraph g;
    Node(g, 1, C::OnUpdate);
    Node(g, 2, C::OnStart);
    Node(g, 3, C::DeltaTime);   // read in both handlers
    Node(g, 4, C::UiClicked);   // read only in an else arm
    Node(g, 5, C::GetVelocity); // read by nothing
    Node(g, 6, C::SetNumber);
    Node(g, 7, C::SetNumber);
    Node(g, 8, C::Branch);
    Node(g, 9, C::SetNumber);
    Node(g, 10, C::SetPosition);  // no event
    Node(g, 11, C::GetPosition);
    g.SetAttribute(6, "ScriptTestHealth");
    g.SetAttribute(7, "ScriptTestHealth");
    g.SetAttribute(9, "ScriptTestHealth");
    g.ConnectData(3, 0, 6, 0);
    g.ConnectData(3, 0, 7, 0);
    g.ConnectData(4, 0, 9, 0);
    g.ConnectData(11, 0, 10, 0);
    g.ConnectExec(1, 0, 6);
    g.ConnectExec(2, 0, 8);
    // On a Branch, exec output 0 leads to the if arm and output 1 to the else arm, so node 7
    // prints in the first and node 9 in the second. Input 0 of the branch is left open on purpose,
    // which prints as the marked default false.
    g.ConnectExec(8, 0, 7);
    g.ConnectExec(8, 1, 9);
    const std::string expected =
        "//! region graph\n"
        "//! node 3 DeltaTime pos=(60,420)\n"
        "const n3_value = ctx.deltaTime();\n"
        "//! node 5 GetVelocity pos=(60,420)\n"
        "const n5_value = ctx.getVelocity();\n"
        "//! node 1 OnUpdate pos=(60,420)\n"
        "export function onUpdate(ctx) {\n"
        "    //! node 6 SetNumber pos=(60,420) component=ScriptTestHealth\n"
        "    ctx.setNumber(\"ScriptTestHealth\", n3_value);\n"
        "}\n"
        "//! node 2 OnStart pos=(60,420)\n"
        "export function onStart(ctx) {\n"
        "    //! node 8 Branch pos=(60,420)\n"
        "    if (/*!unconnected*/ false) {\n"
        "        //! node 7 SetNumber pos=(60,420) component=ScriptTestHealth\n"
        "        ctx.setNumber(\"ScriptTestHealth\", n3_value);\n"
        "    } else {\n"
        "        //! node 4 UiClicked pos=(60,420)\n"
        "        const n4_value = ctx.uiClicked();\n"
        "        //! node 9 SetNumber pos=(60,420) component=ScriptTestHealth\n"
        "        ctx.setNumber(\"ScriptTestHealth\", n4_value);\n"
        "    }\n"
        "}\n"
        "{\n"
        "    //! node 11 GetPosition pos=(60,420)\n"
        "    const n11_value = ctx.getPosition();\n"
        "    //! node 10 SetPosition pos=(60,420)\n"
        "    ctx.setPosition(n11_value);\n"
        "}\n"
        "//! endregion\n";
    EXPECT_EQ(ScriptGraphText::Print(g).text, expected);
}

// Nodes are added as 9, 4, 12, 6, yet the chains come out by the id of their head, so insertion
// order must not leak into the text. Chains that have an entry come first: loop head 6 prints
// after 9 despite its smaller id.
TEST(ScriptGraphPrinter, ChainsWithoutEvents) {
    ScriptGraph g;
    Node(g, 9, C::SetPosition);
    Node(g, 4, C::SetVelocity);
    // A loop with no entry: 12 -> 6 -> 12, headed by its smallest id.
    Node(g, 12, C::SetPosition);
    Node(g, 6, C::SetVelocity);
    // Both nodes now have an incoming exec edge, so neither qualifies as a chain start. Printing
    // begins at 6, follows its edge to 12 and stops there, since the edge from 12 leads to a node
    // already printed.
    g.ConnectExec(12, 0, 6);
    g.ConnectExec(6, 0, 12);
    const std::string text = ScriptGraphText::Print(g).text;
    const std::string expected =
        "//! region graph\n"
        "{\n    //! node 4 SetVelocity pos=(60,420)\n    ctx.setVelocity(/*!unconnected*/ ctx.vec3(0, 0, 0));\n}\n"
        "{\n    //! node 9 SetPosition pos=(60,420)\n    ctx.setPosition(/*!unconnected*/ ctx.vec3(0, 0, 0));\n}\n"
        "{\n    //! node 6 SetVelocity pos=(60,420)\n    ctx.setVelocity(/*!unconnected*/ ctx.vec3(0, 0, 0));\n"
        "    //! node 12 SetPosition pos=(60,420)\n    ctx.setPosition(/*!unconnected*/ ctx.vec3(0, 0, 0));\n}\n"
        "//! endregion\n";
    EXPECT_EQ(text, expected);
}

// Once the event has lost its edge, its handler prints with an empty body. Branch 2 heads the loop
// 2 -> 3 -> 2 as the smaller id, and node 3 appears inside its arm. The edge back to 2 prints
// nothing; following it would nest the branch without end. With exec output 1 unused there is no
// else part.
TEST(ScriptGraphPrinter, AnArmLoopingIntoItsBranchPrintsOnce) {
    ScriptGraph g;
    Node(g, 1, C::OnUpdate);
    Node(g, 2, C::Branch);
    Node(g, 3, C::SetPosition);
    g.ConnectExec(1, 0, 2);
    g.ConnectExec(2, 0, 3);
    g.ConnectExec(3, 0, 2);  // takes the branch's edge from the event: a loop with no entry
    const std::string text = ScriptGraphText::Print(g).text;
    const std::string expected =
        "//! region graph\n"
        "//! node 1 OnUpdate pos=(60,420)\nexport function onUpdate(ctx) {\n}\n"
        "{\n    //! node 2 Branch pos=(60,420)\n    if (/*!unconnected*/ false) {\n"
        "        //! node 3 SetPosition pos=(60,420)\n"
        "        ctx.setPosition(/*!unconnected*/ ctx.vec3(0, 0, 0));\n    }\n}\n"
        "//! endregion\n";
    EXPECT_EQ(text, expected);
}

// One row of the table. build is a plain function pointer, so the lambdas used for it cannot
// capture anything.
struct ExpansionCase {
    const char* name;
    void (*build)(ScriptGraph&);
    std::vector<std::string> lines;  // expected lines between the markers
};

const ExpansionCase kExpansions[] = {
    {"parameters",
     [](ScriptGraph& g) {
         Node(g, 1, C::ConstNumber);
         Node(g, 2, C::ConstVec3);
         // Parameters print with two decimals: 3.14159 becomes 3.14 and -0.5 becomes -0.50.
         const float pi = 3.14159f, v[3] = {1, -0.5f, 0};
         g.SetParams(1, &pi, 1);
         g.SetParams(2, v, 3);
     },
     {"//! node 1 ConstNumber pos=(60,420)", "const n1_value = 3.14;", "//! node 2 ConstVec3 pos=(60,420)",
      "const n2_value = ctx.vec3(1.00, -0.50, 0.00);"}},
    {"unconnected and literal inputs",
     [](ScriptGraph& g) {
         Node(g, 1, C::AddNumber);
         Node(g, 2, C::AddNumber);
         // A literal is printed as given, so input 1 of node 2 reads 2, without the unconnected
         // mark that node 1 shows on both inputs.
         g.SetInlineLiteral(2, 1, "2");
         g.SetInlineLiteral(2, 0, "");
     },
     {"//! node 1 AddNumber pos=(60,420)", "const n1_out = (/*!unconnected*/ 0 + /*!unconnected*/ 0);",
      "//! node 2 AddNumber pos=(60,420)", "const n2_out = (/*!unconnected*/ 0 + 2);"}},
    {"empty key is Space",
     [](ScriptGraph& g) { Node(g, 5, C::KeyDown); },
     {"//! node 5 KeyDown pos=(60,420) key=Space", "const n5_value = ctx.keyDown(\"Space\");"}},
    {"two-line comment",
     [](ScriptGraph& g) {
         Node(g, 3, C::DeltaTime);
         // The blank line between the two comment lines is dropped, and the comment is printed
         // above the node's marker line.
         g.SetComment(3, "// first\n\n// second\n");
     },
     {"// first", "// second", "//! node 3 DeltaTime pos=(60,420)", "const n3_value = ctx.deltaTime();"}},
    {"custom body",
     [](ScriptGraph& g) {
         // Body lines are indented by four spaces on top of their own indentation, so "  log" ends
         // up with six, while a blank line stays in place without trailing spaces. Zero is a
         // usable node id.
         g.AddCustomNodeWithId(0, -5.5f, 7, "const n0_speed = 2;\n\n  log(n0_speed);\n");
         g.AddCustomPin(0, ScriptGraph::kPinOutput, ScriptPinType::Number, "speed");
         Node(g, 4, C::MulNumber);
         g.ConnectData(0, 0, 4, 0);
         // With no name to use for output 3, the printed reference falls back to n0_out, whereas
         // declared output 0 gives n0_speed.
         g.ConnectData(0, 3, 4, 1);  // no such declared output
     },
     {"//! node 4 MulNumber pos=(60,420)", "const n4_out = (n0_speed * n0_out);", "{",
      "    //! custom 0 pos=(-5.5,7) compile=refuse", "    const n0_speed = 2;", "", "      log(n0_speed);",
      "}"}},
    {"custom outputs feeding a value",
     [](ScriptGraph& g) {
         g.AddCustomNodeWithId(8, 0, 0, "x();");
         g.AddCustomPin(8, ScriptGraph::kPinInput, ScriptPinType::Number, "in");
         g.AddCustomPin(8, ScriptGraph::kPinOutput, ScriptPinType::Number, "a");
         g.AddCustomPin(8, ScriptGraph::kPinOutput, ScriptPinType::Number, "b");
         Node(g, 9, C::AddNumber);
         // Outputs are counted apart from inputs: index 1 is b, even though the input pin was
         // added before a and b.
         g.ConnectData(8, 1, 9, 0);
         g.ConnectData(77, 0, 9, 1);  // refused: no node 77
     },
     {"//! node 9 AddNumber pos=(60,420)", "const n9_out = (n8_b + /*!unconnected*/ 0);", "{",
      "    //! custom 8 pos=(0,0) compile=refuse", "    x();", "}"}},
    {"attributes the reader could not take",
     [](ScriptGraph& g) {
         // Positions never use an exponent and keep about six significant digits: 1.5e7 prints as
         // 15000000, 1e-8 as 0.00000001 and -1.23456789e7 as -12345700. The name Position.x
         // reaches the call but gets no component= on the marker line, unlike hp in node 3.
         Node(g, 1, C::GetNumber, 1.5e7f, 420);
         g.SetAttribute(1, "Position.x");
         Node(g, 2, C::GetVec3, 1e-8f, 420);
         Node(g, 3, C::GetNumber, 2.5f, -1.23456789e7f);
         g.SetAttribute(3, "hp");
     },
     {"//! node 1 GetNumber pos=(15000000,420)", "const n1_value = ctx.getNumber(\"Position.x\");",
      "//! node 2 GetVec3 pos=(0.00000001,420)", "const n2_value = ctx.getVec3(\"\");",
      "//! node 3 GetNumber pos=(2.5,-12345700) component=hp", "const n3_value = ctx.getNumber(\"hp\");"}},
};

TEST(ScriptGraphPrinter, Expansions) {
    for (const ExpansionCase& c : kExpansions) {
        ScriptGraph g;
        c.build(g);
        std::string expected = "//! region graph\n";
        for (const std::string& line : c.lines) expected += line + "\n";
        expected += "//! endregion\n";
        const ScriptPrintedRegion r = ScriptGraphText::Print(g);
        EXPECT_EQ(r.text, expected) << c.name;
        // The two extra entries are the region markers. This holds because each string in lines
        // stands for exactly one printed line.
        EXPECT_EQ(r.lines.size(), c.lines.size() + 2) << c.name;
    }
}

TEST(ScriptGraphPrinter, CommentLinesBelongToTheirNode) {
    ScriptGraph g;
    Node(g, 1, C::OnStart);
    Node(g, 2, C::SetVelocity);
    g.ConnectExec(1, 0, 2);
    g.SetComment(2, "// one\n// two");
    const ScriptPrintedRegion r = ScriptGraphText::Print(g);
    EXPECT_EQ(r.text,
              "//! region graph\n//! node 1 OnStart pos=(60,420)\nexport function onStart(ctx) {\n    // one\n"
              "    // two\n    //! node 2 SetVelocity pos=(60,420)\n"
              "    ctx.setVelocity(/*!unconnected*/ ctx.vec3(0, 0, 0));\n}\n//! endregion\n");
    const uint32_t none = 0xFFFFFFFFu;
    // Entries 3 to 6 are the two comment lines, the marker and the statement, all owned by node 2;
    // the brace after them belongs to node 1.
    EXPECT_EQ(r.lines, (std::vector<uint32_t>{none, 1, 1, 2, 2, 2, 2, 1, none}));
}

// The table must count physical lines, not statements. The attribute splits node 1's statement in
// two, giving three entries with its marker. The literal holds two line feeds, so node 2 takes
// four entries, one of them for an empty line. Counting one entry per statement would shift the
// owner of everything below.
TEST(ScriptGraphPrinter, TableFollowsLineFeedsInsideTexts) {
    ScriptGraph g;
    Node(g, 1, C::GetNumber);
    g.SetAttribute(1, "a\nb");
    Node(g, 2, C::AddNumber);
    g.SetInlineLiteral(2, 0, "1\n\n2");
    const ScriptPrintedRegion r = ScriptGraphText::Print(g);
    EXPECT_EQ(r.text,
              "//! region graph\n//! node 1 GetNumber pos=(60,420)\nconst n1_value = ctx.getNumber(\"a\nb\");\n"
              "//! node 2 AddNumber pos=(60,420)\nconst n2_out = (1\n\n2 + /*!unconnected*/ 0);\n//! endregion\n");
    const uint32_t none = 0xFFFFFFFFu;
    EXPECT_EQ(r.lines, (std::vector<uint32_t>{none, 1, 1, 1, 2, 2, 2, 2, none}));
}

}  // namespace
