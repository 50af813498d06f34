/*
 * Checks that script graphs survive the trip through their text form, in both directions. One test
 * parses untidy hand-written texts and compares each result with a graph built in code; another
 * prints seeded random graphs, parses them and prints them again. RandomScript keeps one graph and
 * one list of usable outputs, and offers a node's output only after its inputs are wired, so data
 * edges run from earlier nodes to later ones. Graphs are compared through their
 * DescribeScriptGraph form, and a last test fixes where a comment is printed after a Custom body.
 */
#include <gtest/gtest.h>

#include <random>

#include "ScriptGraphDescribe.h"
#include "ScriptNodeKinds.h"
#include "Scripts/ScriptGraphText.h"

using namespace Oskeldar::Quorvane;
using namespace QvTest;

namespace {

// Compared for equality with each warning of the random test, so any change to the parser's
// wording has to be made here too.
constexpr const char* kCustomWarning =
    "statements the node vocabulary cannot express are preserved as a Custom node -- the graph round-trips them "
    "but cannot be compiled until they are replaced";

// One "line: message" entry per diagnostic, in list order. An empty list gives an empty string,
// which is how the table below states that no errors are expected.
std::string ScriptTextRoundTripEntries(const std::vector<ParseDiagnostic>& list) {
    std::string s;
    for (const ParseDiagnostic& d : list) s += std::to_string(d.line) + ": " + d.message + "\n";
    return s;
}

// One text that the printer would not write itself, with the graph it must still be read as.
struct NonCanonical {
    const char* name;
    // Text after the region line of the head. Empty means the test supplies the printed mover with
    // CR LF line ends.
    std::string region;
    // A plain function pointer, so the builders in the table must be lambdas without captures. The
    // graph is built only when the test calls it.
    ScriptGraph (*expected)();
    // The complete expected error list in ScriptTextRoundTripEntries form. Warnings are not
    // compared in this table.
    const char* errors;
};

// Builds position + velocity * delta time: nodes 3 and 4 feed the scale in 5, nodes 2 and 5 feed
// the sum in 6, and 7 stores it. Only nodes 1 and 7 are on the execution chain; the others are
// reached through data edges.
ScriptGraph ScriptTextRoundTripMover() {
    ScriptGraph g;
    const uint16_t types[] = {C::OnUpdate, C::GetPosition, C::GetVelocity, C::DeltaTime,
                              C::ScaleVec3, C::AddVec3, C::SetPosition};
    // Ids are the array index plus one, which the connections below rely on: types[4], ScaleVec3,
    // is node 5.
    for (uint32_t i = 0; i < 7; ++i) g.AddNodeWithId(i + 1, types[i], 60, 420 + 90.0f * i, 0);
    g.ConnectData(3, 0, 5, 0);
    g.ConnectData(4, 0, 5, 1);
    g.ConnectData(2, 0, 6, 0);
    g.ConnectData(5, 0, 6, 1);
    g.ConnectData(6, 0, 7, 0);
    g.ConnectExec(1, 0, 7);
    return g;
}

// Expects text with bare line feeds; a line end that already had a carriage return would get a
// second one.
std::string CrLf(std::string s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

const NonCanonical kNonCanonical[] = {
    {"without spaces",
     "//! node 1 OnUpdate pos=(0,0)\nexport function onUpdate(ctx){\n//! node 4 DeltaTime pos=(1,1)\n"
     "const n4_value=ctx.deltaTime( );\n//! node 5 SetNumber pos=(2,2) component=Score\n"
     "ctx.setNumber('Score',n4_value);\n}\n",
     [] {
         ScriptGraph g;
         g.AddNodeWithId(1, C::OnUpdate, 0, 0, 0);
         g.AddNodeWithId(4, C::DeltaTime, 1, 1, 0);
         g.AddNodeWithId(5, C::SetNumber, 2, 2, 0);
         g.SetAttribute(5, "Score");
         g.ConnectData(4, 0, 5, 0);
         g.ConnectExec(1, 0, 5);
         return g;
     },
     ""},
    {"CR LF line ends",
     "",  // the printed mover, filled in by the test
     ScriptTextRoundTripMover, ""},
    {"forward references and comments around a directive",
     "// handler\n//! node 1 OnStart pos=(0,0)\n// after its directive\nexport function onStart(ctx) {\n"
     "    //! node 2 SetPosition pos=(0,1)\n    // a\n\n    // b\n    ctx.setPosition(n3_value);\n}\n"
     "//! node 3 ConstVec3 pos=(0,2)\nconst n3_value = ctx.vec3(1, -2.5, 0.25);\n",
     [] {
         ScriptGraph g;
         g.AddNodeWithId(1, C::OnStart, 0, 0, 0);
         // Comment lines above and below the directive are joined into one comment, in text order.
         g.SetComment(1, "// handler\n// after its directive");
         g.AddNodeWithId(2, C::SetPosition, 0, 1, 0);
         // The blank line between the two comment lines is dropped, and so is their indentation.
         g.SetComment(2, "// a\n// b");
         g.AddNodeWithId(3, C::ConstVec3, 0, 2, 3);
         const float v[3] = {1, -2.5f, 0.25f};
         g.SetParams(3, v, 3);
         // The text uses n3_value before the line that declares it, so the edge can be made only
         // once node 3 is known.
         g.ConnectData(3, 0, 2, 0);
         g.ConnectExec(1, 0, 2);
         return g;
     },
     ""},
    {"implicit Custom block with braces in strings and comments",
     "//! node 1 OnStart pos=(0,0)\nexport function onStart(ctx) {\n    const s = \"}}\";\n"
     "    const t = `}`;\n        /* } */ log('{', s, n1_x);\n}\n",
     [] {
         ScriptGraph g;
         g.AddNodeWithId(1, C::OnStart, 0, 0, 0);
         // The block has no directive, so the reader picks id 2 and the position (60, 420). The
         // indentation shared by the lines is removed: the third line had eight spaces and keeps
         // four. The braces in the strings and the comment must not close the handler, and n1_x
         // adds no data edge.
         g.AddCustomNodeWithId(2, 60, 420, "const s = \"}}\";\nconst t = `}`;\n    /* } */ log('{', s, n1_x);");
         g.ConnectExec(1, 0, 2);
         return g;
     },
     ""},
    {"stray brace at the top level",
     "}\n//! node 1 OnStart pos=(0,0)\nexport function onStart(ctx) {\n    //! node 2 AddComponent pos=(5,5)\n"
     "    ctx.addComponent(\"Velocity\");\n}\n",
     [] {
         ScriptGraph g;
         g.AddNodeWithId(1, C::OnStart, 0, 0, 0);
         g.AddNodeWithId(2, C::AddComponent, 5, 5, 0);
         g.SetAttribute(2, "Velocity");
         g.ConnectExec(1, 0, 2);
         return g;
     },
     "4: '}' closes a block that was never opened\n"},
};

TEST(ScriptTextRoundTrip, NonCanonicalTextsReadAsTheirGraphs) {
    for (const NonCanonical& c : kNonCanonical) {
        // The head uses the same line ends as the region that follows, so the CR LF case is
        // consistent from its first line.
        const std::string head = c.name == std::string("CR LF line ends") ? "//!qvscript v1\r\n//! script name=M\r\n//! region graph\r\n"
                                                                           : "//!qvscript v1\n//! script name=M\n//! region graph\n";
        // The head already ends with the region line, so the printed one is cut off: "//! region
        // graph" is 16 characters and its line end makes 17. The cut must come before CrLf, which
        // would make that line one character longer.
        std::string region = c.region.empty() ? CrLf(ScriptGraphText::Print(ScriptTextRoundTripMover()).text.substr(17)) : c.region;
        // The hand-written regions leave out the closing line, while the printed mover brings its
        // own.
        if (region.find("//! endregion") == std::string::npos) region += "//! endregion\n";
        ScriptGraph g;
        const ParseReport r = ScriptGraphText::Parse(head + region, g);
        EXPECT_EQ(ScriptTextRoundTripEntries(r.errors), c.errors) << c.name;
        EXPECT_EQ(DescribeScriptGraph(g), DescribeScriptGraph(c.expected())) << c.name;
    }
}

// Seeded random graphs within what the text carries: every node in its handler's, arm's or
// bare block's chain or a value; no comment on a Custom node right after another.
class RandomScript {
public:
    explicit RandomScript(uint32_t seed) : rng_(seed) {}

    // Call it once per object: it adds to g_ and returns a copy, so a second call would extend the
    // first graph.
    ScriptGraph Build() {
        // Between one and six values come first, so that the chains below have outputs to refer
        // to.
        const uint32_t values = 1 + Below(6);
        for (uint32_t i = 0; i < values; ++i) AddValue();
        const uint16_t events[] = {C::OnStart, C::OnUpdate, C::OnUiEvent};
        bool any = false;
        for (uint16_t e : events) {
            // Each handler is skipped on half the draws, except that OnUiEvent is kept when
            // neither earlier one was made. So the graph has at least one handler.
            if (Below(2) == 0 && (any || e != C::OnUiEvent)) continue;
            any = true;
            const uint32_t id = Fresh();
            g_.AddNodeWithId(id, e, Pos(), Pos(), 0);
            Comment(id);
            Chain(id, 0, 0);
        }
        if (!any) {
            const uint32_t id = Fresh();
            g_.AddNodeWithId(id, C::OnStart, Pos(), Pos(), 0);
            Chain(id, 0, 0);
        }
        // Up to two more values are added after the handlers. No handler node can refer to them,
        // but a later value or the bare chain can.
        for (uint32_t i = Below(3); i > 0; --i) AddValue();
        if (Below(3) == 0) Chain(kNoIndex, 0, 0);
        return g_;
    }

    // Read it after Build; the test expects exactly one parser warning for each Custom node
    // counted here.
    uint32_t customCount = 0;

private:
    // Gives 0 to n - 1, so n must be at least 1: with 0 the unsigned bound would wrap around. The
    // mapping from engine to range is left to the standard library, so a seed may give a different
    // graph on another one.
    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

    // Draws from 1 to 900 until an id is free. The id is taken only when the node is added, so add
    // the node before asking for another. Chain's limits on length and depth keep the graph well
    // below 900 nodes, so the loop can end.
    uint32_t Fresh() {
        for (;;) {
            const uint32_t id = 1 + Below(900);
            if (g_.IndexOf(id) == kNoIndex) return id;
        }
    }

    // Mixes a large coordinate, halves from -1999.5 to 1999.5 and whole numbers from -3000 to
    // 2999, all exact in a float. The draw is cast to int before subtracting, because an unsigned
    // result could not go below zero.
    float Pos() {
        switch (Below(5)) {
            case 0: return 1.5e7f;
            case 1: return float(int(Below(4000)) - 2000) + 0.5f;
            default: return float(int(Below(6000)) - 3000);
        }
    }

    void Comment(uint32_t id) {
        const uint32_t k = Below(4);
        if (k == 1) g_.SetComment(id, "// note " + std::to_string(id));
        // The open brace in the comment has no partner, so a reader that counted braces in
        // comments would lose track of the block.
        if (k == 2) g_.SetComment(id, "// first\n// second { line");
    }

    std::string Literal(ScriptPinType type) {
        switch (type) {
            case ScriptPinType::Vec3: return Below(2) ? "ctx.vec3(1, -2, 0.5)" : "ctx.vec3(0, 0, 0)";
            case ScriptPinType::Bool: return Below(2) ? "true" : "false";
            default: return Below(2) ? "-2" : "1.5";
        }
    }

    // Each input is wired, given a literal or left open, with equal chance; a wire drawn while no
    // output exists also leaves it open. The types of the two ends are not matched, because these
    // graphs are only printed and parsed, not compiled.
    void Inputs(uint32_t id, const ScriptNodeType& t) {
        for (uint8_t k = 0; k < t.inputCount; ++k) {
            const uint32_t pick = Below(3);
            if (pick == 0 && !outputs_.empty()) {
                const auto& [source, pin] = outputs_[Below(uint32_t(outputs_.size()))];
                g_.ConnectData(source, pin, id, k);
            } else if (pick == 1) {
                g_.SetInlineLiteral(id, k, Literal(t.inputTypes[k]));
            }
        }
    }

    // A type without an attribute uses no random draw. The component names include a dot, a digit
    // and a leading underscore to vary what the reader must accept.
    void Attribute(uint32_t id, const ScriptNodeType& t) {
        if (t.attributeName.empty()) return;
        const char* keys[] = {"Space", "A", "Left"};
        const char* components[] = {"Score", "Health2", "Position.x", "_v"};
        g_.SetAttribute(id, t.attributeName == "key" ? keys[Below(3)] : components[Below(4)]);
    }

    void AddValue() {
        static const uint16_t types[] = {C::DeltaTime, C::GetPosition, C::GetVelocity, C::KeyDown, C::ConstNumber,
                                         C::ConstVec3, C::AddNumber,   C::MulNumber,   C::AddVec3, C::ScaleVec3,
                                         C::Greater,   C::Equal,       C::GetNumber,   C::GetVec3, C::UiClicked,
                                         C::UiHoverEnter};
        // The bound must equal the length of the array above; the same holds for the 6 in Chain.
        const uint16_t type = types[Below(16)];
        const ScriptNodeType& t = C::Get(type);
        const uint32_t id = Fresh();
        g_.AddNodeWithId(id, type, Pos(), Pos(), t.paramCount);
        float params[3];
        // Gives -1000 to 1000 in steps of 0.01: a draw of 100025 becomes 25 and then 0.25. Most
        // such steps have no exact float, so the printed text needs enough digits to give the same
        // value back.
        for (float& p : params) p = float(int(Below(200001)) - 100000) / 100.0f;
        g_.SetParams(id, params, t.paramCount);
        Attribute(id, t);
        Inputs(id, t);
        Comment(id);
        // Added last, so that Inputs could not wire the node to itself.
        outputs_.push_back({id, 0});
    }

    uint32_t AddCustom() {
        const uint32_t id = Fresh();
        std::string body = "let t = 1;";
        std::vector<std::string> references;
        // Returns the identifier of a random earlier output, such as n12_out for Custom node 12,
        // and records it the first time it is used. Without any output it returns the literal 0,
        // which needs no pin.
        auto reference = [&] {
            if (outputs_.empty()) return std::string("0");
            const auto& [source, pin] = outputs_[Below(uint32_t(outputs_.size()))];
            const uint32_t index = g_.IndexOf(source);
            const std::string name = g_.nodeTypes[index] == kCustomNodeType
                                         ? "out"
                                         : std::string(C::Get(g_.nodeTypes[index]).outputName);
            const std::string identifier = "n" + std::to_string(source) + "_" + name;
            if (std::find(references.begin(), references.end(), identifier) == references.end())
                references.push_back(identifier);
            return identifier;
        };
        // The lone braces inside the quotes here and inside the backticks below are text, not
        // blocks, and must not end the body early.
        if (Below(2)) body += "\nif (t) {\n    log(\"}\", " + reference() + ");\n}";
        if (Below(2)) body += "\n\n// inside\nt = `{` + " + reference() + ";";
        const bool output = Below(2) == 0;
        // The declared name holds the node's own id, so the id has to be drawn before the body is
        // written.
        if (output) body += "\nconst n" + std::to_string(id) + "_out = t * " + reference() + ";";
        g_.AddCustomNodeWithId(id, Pos(), Pos(), body);
        if (output) g_.AddCustomPin(id, ScriptGraph::kPinOutput, ScriptPinType::Number, "out");
        // Input pins follow the order of first use in the body, one per distinct identifier, and k
        // is both the pin index and the position in the list.
        for (size_t k = 0; k < references.size(); ++k) {
            g_.AddCustomPin(id, ScriptGraph::kPinInput, ScriptPinType::Number, references[k]);
            uint32_t source = 0;
            std::string_view pin;
            // Takes the source id back out of the identifier, so the edge and the name in the body
            // cannot disagree.
            GraphTextMarkers::ParseNodeIdentifier(references[k], source, pin);
            g_.ConnectData(source, 0, id, uint8_t(k));
        }
        Comment(id);
        ++customCount;
        if (output) outputs_.push_back({id, 0});
        return id;
    }

    // A chain entered from (owner, pin), or a bare chain when the owner is kNoIndex.
    void Chain(uint32_t owner, uint8_t pin, uint32_t depth) {
        // A handler or arm may be empty and has up to three nodes; a bare chain has one to four,
        // since an empty one would leave nothing in the text.
        const uint32_t length = (owner == kNoIndex ? 1 : 0) + Below(4);
        uint32_t last = kNoIndex;
        bool lastIsBranch = false, lastIsCustom = false;
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t id = 0;
            bool branch = false;
            const uint32_t pick = Below(8);
            // A draw of 1 counts as Custom only in the last place, which makes Custom bodies more
            // common at the end of a chain. Branches stop at depth 2, and there a draw of 2 gives
            // an ordinary action node.
            if (pick == 0 || (i + 1 == length && pick == 1)) {
                id = AddCustom();
                // Comment lines between two Custom bodies belong to the first.
                if (lastIsCustom) g_.SetComment(id, "");
            } else if (pick == 2 && depth < 2) {
                id = Fresh();
                g_.AddNodeWithId(id, C::Branch, Pos(), Pos(), 0);
                Inputs(id, C::Get(C::Branch));
                Comment(id);
                branch = true;
            } else {
                static const uint16_t types[] = {C::SetPosition, C::SetVelocity, C::SetNumber,
                                                 C::SetVec3,     C::AddComponent, C::RemoveComponent};
                const uint16_t type = types[Below(6)];
                id = Fresh();
                g_.AddNodeWithId(id, type, Pos(), Pos(), 0);
                Attribute(id, C::Get(type));
                Inputs(id, C::Get(type));
                Comment(id);
            }
            if (last != kNoIndex)
                g_.ConnectExec(last, lastIsBranch ? 2 : 0, id);
            else if (owner != kNoIndex)
                g_.ConnectExec(owner, pin, id);
            // These locals belong to one chain. The recursive calls below have their own, so after
            // the arms are filled the next node still continues from the Branch, through its pin 2
            // rather than pins 0 and 1 of the arms.
            last = id;
            lastIsBranch = branch;
            lastIsCustom = g_.nodeTypes[g_.IndexOf(id)] == kCustomNodeType;
            if (branch) {
                Chain(id, 0, depth + 1);
                if (Below(2)) Chain(id, 1, depth + 1);
            }
        }
    }

    std::mt19937 rng_;
    ScriptGraph g_;
    // Node id and output pin of each value that can be referred to, shared by all handlers and
    // arms.
    std::vector<std::pair<uint32_t, uint8_t>> outputs_;
};

TEST(ScriptTextRoundTrip, PrintedRandomGraphsReadBackUnchanged) {
    const std::string head = "//!qvscript v1\n//! script name=Random\n// free text\n";
    const std::string tail = "// after the region\n";
    uint32_t customs = 0, branches = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        RandomScript random(seed);
        const ScriptGraph g = random.Build();
        const std::string printed = ScriptGraphText::Print(g).text;
        ScriptGraph back;
        std::string readHead, readTail, name;
        // The text outside the region must come back exactly: the lines before it in readHead and
        // those after it in readTail.
        const ParseReport r = ScriptGraphText::Parse(head + printed + tail, back, &readHead, &readTail, &name);
        // The seed and the printed text go into the message, so a failing graph can be looked at
        // without a debugger.
        ASSERT_TRUE(r.ok) << seed << "\n" << ScriptTextRoundTripEntries(r.errors) << printed;
        std::string expectedWarnings;
        for (const ParseDiagnostic& w : r.warnings) EXPECT_EQ(w.message, kCustomWarning) << seed;
        EXPECT_EQ(r.warnings.size(), random.customCount) << seed << "\n" << ScriptTextRoundTripEntries(r.warnings);
        ASSERT_EQ(DescribeScriptGraph(back), DescribeScriptGraph(g)) << seed << "\n" << printed;
        // Printing the parsed graph must give the same text, which also catches differences that
        // the description might not show.
        EXPECT_EQ(ScriptGraphText::Print(back).text, printed) << seed;
        EXPECT_EQ(readHead, head);
        EXPECT_EQ(readTail, tail);
        EXPECT_EQ(name, "Random");
        customs += random.customCount;
        for (uint16_t t : g.nodeTypes) branches += t == C::Branch;
    }
    // The generator reached the forms the test is about.
    EXPECT_GT(customs, 50u);
    EXPECT_GT(branches, 50u);
}

}  // namespace

namespace {

// A node after a Custom body carries its comment below its directive: above it, the lines
// would join the body.
TEST(ScriptTextRoundTrip, CommentOfANodeAfterACustomBodyStaysItsOwn) {
    ScriptGraph g;
    g.AddNodeWithId(1, C::OnStart, 0, 0, 0);
    // The Custom body has no closing mark of its own, so the directive of node 3 is what ends it.
    g.AddCustomNodeWithId(2, 0, 1, "log(1);");
    g.AddNodeWithId(3, C::AddComponent, 0, 2, 0);
    g.SetAttribute(3, "Velocity");
    g.SetComment(3, "// then move");
    g.ConnectExec(1, 0, 2);
    g.ConnectExec(2, 0, 3);
    const std::string printed = ScriptGraphText::Print(g).text;
    EXPECT_NE(printed.find("    log(1);\n    //! node 3 AddComponent pos=(0,2) component=Velocity\n    // then move\n"),
              std::string::npos)
        << printed;
    ScriptGraph back;
    // No region line is added here, because the printed text starts with its own.
    const ParseReport r = ScriptGraphText::Parse("//!qvscript v1\n//! script name=C\n" + printed, back);
    EXPECT_TRUE(r.ok) << ScriptTextRoundTripEntries(r.errors);
    EXPECT_EQ(DescribeScriptGraph(back), DescribeScriptGraph(g));
}

}  // namespace
