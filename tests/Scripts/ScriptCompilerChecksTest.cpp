/*
 * Checks what the compiler reports when it refuses a graph: the wording, the node, the line and
 * the order of the messages. A table of small graphs covers the individual checks, and each
 * builder starts from an empty graph, so node ids count up from 1 unless set by hand. Structural
 * checks come before the column plan, and the plan comes before code generation; a failure in an
 * earlier stage hides the messages of later ones. The remaining tests follow a node to its line,
 * either through the text the graph prints as or through the file it was read from.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ScriptNodeKinds.h"
#include "ScriptTestGraphs.h"
#include "Scripts/ScriptAsset.h"
#include "Scripts/ScriptGraphText.h"

using namespace Oskeldar::Quorvane;
using namespace QvTest;

namespace {

// These messages lack their "node N " prefix, which On adds. The tests compare whole texts, so
// changing the compiler's wording means changing it here too.
const std::string kCustom =
    "holds JavaScript the graph cannot represent -- it is preserved verbatim but cannot be compiled; replace it "
    "with graph nodes before running this script";
const std::string kSecond =
    "is a second handler for the same event -- one module cannot export the same name twice, so pick one and "
    "merge the chains";
const std::string kUnreachable =
    "sits in an exec chain no event handler reaches, so it would never run -- wire it to OnStart or OnUpdate, "
    "or delete it";
const std::string kCycle =
    "feeds itself through a cycle of data edges, so its value would have to exist before it is computed";
const std::string kNoValue = "is fed by a node that produces no value";
const std::string kWrongType =
    "is fed a value of the wrong type -- the graph's pin types and the edge disagree, and wasm has no coercion "
    "to fall back on";
const std::string kNotValue = "is not something this compiler can evaluate as a value";
const std::string kNotStatement = "is not something this compiler can execute as a statement";

// Keeps the order of the diagnostics but drops their lines, so the table below pins sequence and
// wording while later tests pin the line numbers.
std::vector<std::string> Texts(const ScriptCompileResult& r) {
    std::vector<std::string> t;
    for (const ScriptDiagnostic& d : r.diagnostics) t.push_back(d.text);
    return t;
}

std::string On(uint32_t id, const std::string& message) { return "node " + std::to_string(id) + " " + message; }

// The builder is a plain function pointer, so the lambdas in the table cannot capture anything;
// each one creates all it needs inside the graph it is given.
struct CheckCase {
    const char* name;
    void (*build)(ScriptGraph&);
    std::vector<std::string> expected;  // empty: compiles
};

const CheckCase kCases[] = {
    {"second handler",
     [](ScriptGraph& g) {
         // The first OnUpdate, node 3, stands and node 9 is reported. Node 10 hangs on the refused
         // handler but still counts as reached, so it gets no message of its own.
         g.AddNodeWithId(3, C::OnUpdate, 0, 0, 0);
         g.AddNodeWithId(9, C::OnUpdate, 0, 0, 0);
         g.AddNodeWithId(10, C::SetPosition, 0, 0, 0);
         g.AddNodeWithId(11, C::OnStart, 0, 0, 0);
         g.ConnectExec(9, 0, 10);
     },
     {On(9, kSecond)}},
    {"unreachable statement, isolated value",
     [](ScriptGraph& g) {
         // SetPosition and Branch are statements without a handler, so both are reported.
         // AddNumber is a value that nothing reads, which is no error.
         AddScriptNode(g, C::SetPosition);
         AddScriptNode(g, C::AddNumber);
         AddScriptNode(g, C::Branch);
     },
     {On(1, kUnreachable), On(3, kUnreachable)}},
    {"custom and unreachable stop before the plan",
     [](ScriptGraph& g) {
         // Nodes 2 and 3 also carry component names that the plan would refuse. Their absence from
         // the expected list shows that the plan is not run once a structural check has failed.
         g.AddCustomNode(0, 0, "doThings();");
         AddScriptNode(g, C::SetNumber, "Nope");
         AddScriptNode(g, C::GetNumber, "");
     },
     {On(1, kCustom), On(2, kUnreachable)}},
    {"exec loop",
     [](ScriptGraph& g) {
         // An exec loop that the event can enter compiles without a message. The next case has the
         // same two statements in a loop, but there the event's edge is lost, so both become
         // unreachable.
         const uint32_t ev = AddScriptNode(g, C::OnUpdate);
         const uint32_t a = AddScriptNode(g, C::SetPosition), b = AddScriptNode(g, C::SetVelocity);
         g.ConnectExec(ev, 0, a);
         g.ConnectExec(a, 0, b);
         // ConnectExec keeps one edge into a node, so a reachable loop is written directly.
         g.execSourceIds.push_back(b);
         g.execSourcePins.push_back(0);
         g.execDestinationIds.push_back(a);
     },
     {}},
    {"exec loop without entry",
     [](ScriptGraph& g) {
         const uint32_t ev = AddScriptNode(g, C::OnUpdate);
         const uint32_t a = AddScriptNode(g, C::SetPosition), b = AddScriptNode(g, C::SetVelocity);
         g.ConnectExec(ev, 0, a);
         g.ConnectExec(a, 0, b);
         g.ConnectExec(b, 0, a);  // takes a's edge from the event
     },
     {On(2, kUnreachable), On(3, kUnreachable)}},
    {"value cycle",
     [](ScriptGraph& g) {
         const uint32_t ev = AddScriptNode(g, C::OnUpdate);
         const uint32_t a = AddScriptNode(g, C::AddNumber), b = AddScriptNode(g, C::MulNumber);
         const uint32_t set = AddScriptNode(g, C::SetNumber, "ScriptTestHealth");
         // The setter reads node 2, node 2 reads node 3, and node 3 reads node 2 again. The cycle
         // is reported on node 2, where evaluation came in, and node 3 is told that its input has
         // no value. The setter, node 4, gets no message.
         g.ConnectData(b, 0, a, 0);
         g.ConnectData(a, 0, b, 0);
         g.ConnectData(a, 0, set, 0);
         g.ConnectExec(ev, 0, set);
     },
     {On(2, kCycle), On(3, kNoValue)}},
    {"value nodes and events on a chain",
     [](ScriptGraph& g) {
         const uint32_t ev = AddScriptNode(g, C::OnUpdate);
         const uint32_t dt = AddScriptNode(g, C::DeltaTime);
         const uint32_t other = AddScriptNode(g, C::OnStart);
         // DeltaTime yields a value and OnStart is an event, so neither can run as a step. Both
         // are reported, which shows that the chain is followed past the first bad node.
         g.ConnectExec(ev, 0, dt);
         g.ConnectExec(dt, 0, other);
     },
     {On(2, kNotStatement), On(3, kNotStatement)}},
    {"wrong type and not a value",
     [](ScriptGraph& g) {
         const uint32_t ev = AddScriptNode(g, C::OnUpdate);
         const uint32_t dt = AddScriptNode(g, C::DeltaTime);
         const uint32_t set = AddScriptNode(g, C::SetPosition);
         const uint32_t stmt = AddScriptNode(g, C::SetVelocity);
         const uint32_t br = AddScriptNode(g, C::Branch);
         g.ConnectData(dt, 0, set, 0);    // Number into Vec3
         // One bad edge gives two messages: the branch that reads it has no value, and the
         // statement it comes from cannot be evaluated.
         g.ConnectData(stmt, 0, br, 0);   // a statement as a value
         g.ConnectExec(ev, 0, set);
         g.ConnectExec(set, 0, br);
         g.ConnectExec(br, 2, stmt);
     },
     {On(3, kWrongType), On(5, kNoValue), On(4, kNotValue)}},  // by line: the branch prints first
    {"two messages on one node sort by text",
     [](ScriptGraph& g) {
         const uint32_t ev = AddScriptNode(g, C::OnUpdate);
         const uint32_t pos = AddScriptNode(g, C::GetPosition);
         const uint32_t add = AddScriptNode(g, C::AddNumber);
         const uint32_t set = AddScriptNode(g, C::SetNumber, "ScriptTestHealth");
         g.ConnectData(pos, 0, add, 0);  // Vec3 into Number: raised first
         // Both messages belong to node 3 and so to the same line. The text decides the order, and
         // "carries" sorts before "is fed", although the type error is raised first.
         g.SetInlineLiteral(add, 1, "x");
         g.ConnectData(add, 0, set, 0);
         g.ConnectExec(ev, 0, set);
     },
     {On(3, "carries an inline literal this compiler cannot read as a value of the pin's type"), On(3, kWrongType)}},
    {"edge from a missing node",
     [](ScriptGraph& g) {
         const uint32_t ev = AddScriptNode(g, C::OnUpdate);
         const uint32_t set = AddScriptNode(g, C::SetNumber, "ScriptTestHealth");
         g.ConnectExec(ev, 0, set);
         // A data edge is one entry in each of these four vectors, at the same index. Node 50 does
         // not exist, so the message falls on the node that reads the edge.
         g.dataSourceIds.push_back(50);
         g.dataSourcePins.push_back(0);
         g.dataDestinationIds.push_back(set);
         g.dataDestinationPins.push_back(0);
     },
     {On(2, kNoValue)}},
    {"value shared by two handlers fails once",
     [](ScriptGraph& g) {
         const uint32_t up = AddScriptNode(g, C::OnUpdate), start = AddScriptNode(g, C::OnStart);
         // Both handlers evaluate this key test, and its failure must still appear once. Neither
         // branch gets a message about its missing input.
         const uint32_t key = AddScriptNode(g, C::KeyDown, "esc");
         const uint32_t b1 = AddScriptNode(g, C::Branch), b2 = AddScriptNode(g, C::Branch);
         g.ConnectData(key, 0, b1, 0);
         g.ConnectData(key, 0, b2, 0);
         g.ConnectExec(up, 0, b1);
         g.ConnectExec(start, 0, b2);
     },
     {On(3, "names a key this compiler does not know -- a mistyped key would otherwise compile into a test that "
            "is simply never true")}},
    {"plan refusal on an unused value",
     [](ScriptGraph& g) {
         AddScriptNode(g, C::OnUpdate);
         // Nothing reads this value, yet the plan looks at every component request in the graph,
         // not only at those a handler uses.
         AddScriptNode(g, C::GetVec3, "ScriptTestTag");
     },
     {On(2, "names component 'ScriptTestTag', which has no fields (a tag carries no value to read or write)")}},
};

TEST(ScriptCompilerChecks, Cases) {
    for (const CheckCase& c : kCases) {
        ScriptGraph g;
        c.build(g);
        const ScriptCompileResult r = CompileGraph(g);
        EXPECT_EQ(Texts(r), c.expected) << c.name;
        EXPECT_EQ(r.ok, c.expected.empty()) << c.name;
        // A refused compile hands out neither a module nor export names, so a caller cannot pick
        // up a partial result.
        if (!c.expected.empty()) {
            EXPECT_TRUE(r.module.empty()) << c.name;
            EXPECT_TRUE(r.exportNames.empty()) << c.name;
        } else {
            EXPECT_FALSE(r.module.empty()) << c.name;
        }
        // rfind with position 0 can match only at the start, which makes it a prefix test. Each
        // text must name the same node as its nodeId field.
        for (const ScriptDiagnostic& d : r.diagnostics)
            EXPECT_EQ(d.text.rfind("node " + std::to_string(d.nodeId) + " ", 0), 0u) << d.text;
    }
}

TEST(ScriptCompilerChecks, ColumnsWithheldOnARefusedPlan) {
    ScriptGraph g;
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    const uint32_t set = AddScriptNode(g, C::SetPosition);
    // This is node 3, which is why the edge below can use the literal id. Writing to UiEvents is
    // refused because the engine derives that component.
    AddScriptNode(g, C::SetNumber, "UiEvents");
    g.ConnectExec(ev, 0, set);
    g.ConnectExec(set, 0, 3);
    const ScriptCompileResult r = CompileGraph(g);
    EXPECT_FALSE(r.ok);
    // SetPosition alone would plan without trouble, but a single refusal withholds the whole plan,
    // not just the column at fault.
    EXPECT_TRUE(r.laneColumns.empty());
    EXPECT_TRUE(r.componentOps.empty());
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].nodeId, 3u);
}

TEST(ScriptCompilerChecks, LinesComeFromThePrintedRegionAndTheHead) {
    ScriptGraph g;
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    const uint32_t set = AddScriptNode(g, C::SetNumber, "Nope");
    g.ConnectExec(ev, 0, set);
    ScriptDocument doc;
    doc.graph = g;
    // The head has three line breaks and the printed graph follows it, so each reported line is
    // the printed one plus 3.
    doc.head = "//!qvscript v1\n//! script name=Mover\n\n";
    struct Step {
        uint32_t node;
        const char* comment;
        uint32_t line;
    };
    // 1 marker, 2 event annotation, 3 handler, 4 statement annotation; then comments move it.
    const Step steps[] = {
        {0, "", 4},
        {2, "// first\n// second", 4},  // the node's own comment starts its lines
        {1, "// about the handler\n\n// more", 6},
    };
    for (const Step& step : steps) {
        // Node 0 stands for no change. The first step measures the graph before it has any
        // comment.
        if (step.node) doc.graph.SetComment(step.node, step.comment);
        const ScriptCompileResult r = ScriptGraphCompiler::Compile(doc, BuildOptions());
        ASSERT_EQ(r.diagnostics.size(), 1u) << DiagnosticTexts(r);
        EXPECT_EQ(r.diagnostics[0].nodeId, set);
        EXPECT_EQ(r.diagnostics[0].line, step.line + 3) << step.comment;
    }
    // A value nothing reads prints at the top level, ahead of the handlers.
    const uint32_t idle = doc.graph.AddNode(C::DeltaTime, 0, 0, 0);
    doc.graph.SetComment(idle, "// idle");
    doc.head = "";
    const ScriptCompileResult r = ScriptGraphCompiler::Compile(doc, BuildOptions());
    ASSERT_EQ(r.diagnostics.size(), 1u);
    // The commented idle value adds three lines ahead of the handler, so the statement moves from
    // 6 to 9. The head is empty now, so no offset is added.
    EXPECT_EQ(r.diagnostics[0].line, 9u);
}

// A script read from a file names the line of the node's statement in the file, however
// its author spaced it, not the line the graph would print at.
TEST(ScriptCompilerChecks, AReadScriptNamesTheLinesOfItsFile) {
    ScriptGraph g;
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    const uint32_t set = AddScriptNode(g, C::SetNumber, "Nope");
    g.ConnectExec(ev, 0, set);
    // The file text below is made from the compiler's own printing, so it parses back to the same
    // graph and differs only in spacing and comments.
    const std::string printed = ScriptGraphText::Print(g).text;
    // The author's spacing: blank lines and free comments ahead of and inside the region.
    std::string spaced;
    size_t start = 0;
    for (size_t end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = printed.substr(start, end - start + 1);
        // Three blank lines go in front of each line that mentions the component. They move the
        // statement away from where printing alone would put it.
        if (line.find("Nope") != std::string::npos) spaced += "\n\n\n";
        spaced += line;
    }
    const std::string text = "//!qvscript v1\n//! script name=Mover\n// notes\n\n// more notes\n" + spaced;
    // Lines count from 1, so number is raised before the line is examined. The search is for the
    // call itself, because the diagnostic names the line of the statement and not that of an
    // annotation above it.
    uint32_t statementLine = 0, number = 0;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        ++number;
        if (text.substr(at, end - at).find("ctx.setNumber(") != std::string::npos) statementLine = number;
    }
    ScriptDocument doc;
    const ParseReport parsed = ScriptAsset::ParseText(doc, text);
    ASSERT_TRUE(parsed.ok) << text;
    const ScriptCompileResult r = ScriptGraphCompiler::Compile(doc, BuildOptions());
    ASSERT_EQ(r.diagnostics.size(), 1u) << DiagnosticTexts(r);
    EXPECT_EQ(r.diagnostics[0].nodeId, set);
    EXPECT_EQ(r.diagnostics[0].line, statementLine) << text;
    // The same document compiled from the graph alone falls back to the printed lines.
    ScriptDocument built;
    // Only the graph and the head are copied. What the parser recorded about the lines of the file
    // stays behind in doc, so the compiler has to work from the printed layout.
    built.graph = doc.graph;
    built.head = doc.head;
    const ScriptCompileResult printedLines = ScriptGraphCompiler::Compile(built, BuildOptions());
    ASSERT_EQ(printedLines.diagnostics.size(), 1u);
    EXPECT_NE(printedLines.diagnostics[0].line, statementLine);
}

TEST(ScriptCompilerChecks, FifthPrintedLineWithThreeHeadBreaks) {
    // A chain no event enters: 1 marker, 2 "{" (node 1's), 3-4 node 1, 5 node 2's annotation.
    ScriptGraph g;
    const uint32_t first = AddScriptNode(g, C::SetPosition);
    const uint32_t second = AddScriptNode(g, C::SetVelocity);
    g.ConnectExec(first, 0, second);
    ScriptDocument doc;
    doc.graph = g;
    doc.head = "//!qvscript v1\n//! script name=Walk\n\n";
    const ScriptCompileResult r = ScriptGraphCompiler::Compile(doc, BuildOptions());
    ASSERT_EQ(r.diagnostics.size(), 2u) << DiagnosticTexts(r);
    EXPECT_EQ(r.diagnostics[0], (ScriptDiagnostic{5, first, On(first, kUnreachable)}));
    EXPECT_EQ(r.diagnostics[1], (ScriptDiagnostic{8, second, On(second, kUnreachable)}));
    const ScriptPrintedRegion printed = ScriptGraphText::Print(g);
    ASSERT_GE(printed.lines.size(), 5u);
    // lines holds one node id for each printed line and counts from 0, so index 4 is the fifth
    // line.
    EXPECT_EQ(printed.lines[4], second);
}

TEST(ScriptCompilerChecks, SortedByLineNodeAndTextThenCollapsed) {
    ScriptGraph g;
    const uint32_t key = AddScriptNode(g, C::KeyDown, "nope");
    const uint32_t up = AddScriptNode(g, C::OnUpdate), start = AddScriptNode(g, C::OnStart);
    const uint32_t b1 = AddScriptNode(g, C::Branch), b2 = AddScriptNode(g, C::Branch);
    g.ConnectData(key, 0, b1, 0);
    g.ConnectData(key, 0, b2, 0);
    // "maybe" is no Bool, but pin 0 of b2 is connected, and the edge takes precedence. The literal
    // is not read, and no message about it is expected.
    g.SetInlineLiteral(b2, 0, "maybe");
    g.ConnectExec(up, 0, b1);
    g.ConnectExec(start, 0, b2);
    g.ConnectData(up, 0, b1, 0);  // an event as a value replaces the key on b1
    const ScriptCompileResult r = CompileGraph(g);
    // Printed: 1 marker; OnUpdate 2-7 (its branch at 4); OnStart 8-, the key inside it at 10.
    std::vector<uint32_t> lines;
    for (const ScriptDiagnostic& d : r.diagnostics) lines.push_back(d.line);
    EXPECT_EQ(lines, (std::vector<uint32_t>{2, 4, 10}));
    EXPECT_EQ(Texts(r), (std::vector<std::string>{On(up, kNotValue), On(b1, kNoValue),
                                                  On(key, "names a key this compiler does not know -- a mistyped "
                                                          "key would otherwise compile into a test that is "
                                                          "simply never true")}));
}

TEST(ScriptCompilerChecks, SharedFailingValueReportsOnce) {
    ScriptGraph g;
    // Both branches keep their edge from the key here, so it belongs to neither handler alone and
    // is printed ahead of them.
    const uint32_t key = AddScriptNode(g, C::KeyDown, "nope");
    const uint32_t up = AddScriptNode(g, C::OnUpdate), start = AddScriptNode(g, C::OnStart);
    const uint32_t b1 = AddScriptNode(g, C::Branch), b2 = AddScriptNode(g, C::Branch);
    g.ConnectData(key, 0, b1, 0);
    g.ConnectData(key, 0, b2, 0);
    g.ConnectExec(up, 0, b1);
    g.ConnectExec(start, 0, b2);
    const ScriptCompileResult r = CompileGraph(g);
    // Each handler runs into the same bad key, and the two equal diagnostics collapse into one.
    ASSERT_EQ(r.diagnostics.size(), 1u) << DiagnosticTexts(r);
    EXPECT_EQ(r.diagnostics[0].nodeId, key);
    EXPECT_EQ(r.diagnostics[0].line, 2u);  // top level: used by two handlers
}

}  // namespace
