/*
 * Compiles small script graphs and checks the WebAssembly that comes out. Most tests pass the
 * result through Wat, which has the module validated and turned into text by outside tools, then
 * search that text for exact instructions or count how often one occurs. Key codes and literals
 * are also tested by direct calls into the compiler, which need no graph. The last test pins what
 * the runtime layer answers in a build without a WebAssembly engine. The searches depend on
 * function indices and line layout, so an added import or a reordered emission changes many
 * expectations at once.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <thread>

#include "ScriptNodeKinds.h"
#include "ScriptTestGraphs.h"
#include "Scripts/WasmRuntime.h"
#include "WasmPeers.h"

using namespace Oskeldar::Quorvane;
using namespace QvTest;

namespace {

class ScriptCodeGen : public WasmPeers {
protected:
    // The module as text, after wasm-validate accepted it.
    std::string Wat(const ScriptCompileResult& r) {
        EXPECT_TRUE(r.ok) << DiagnosticTexts(r);
        // EXPECT_TRUE records a failure but does not stop the test, so a refused compile has to
        // leave here by hand. The caller gets an empty text, in which its searches for
        // instructions then fail as well.
        if (!r.ok) return {};
        const ChildResult valid = Validate(r.module);
        EXPECT_TRUE(valid.Ok()) << valid.err;
        // wasm2wat rejects 64-bit memories and shared memories unless these two features are
        // switched on, and the tests compile modules of both kinds.
        const ChildResult text = RunChild({"wasm2wat", "--enable-memory64", "--enable-threads", Save(r.module)});
        EXPECT_TRUE(text.Ok()) << text.err;
        std::string flat;  // without the indentation, which follows block depth
        // Spaces are dropped only at the start of a line, so those between an instruction and its
        // operand stay. That lets a search span two instructions, such as "i32.const 0\nif", at
        // whatever depth they were nested.
        bool lineStart = true;
        for (char ch : text.out) {
            if (lineStart && ch == ' ') continue;
            lineStart = ch == '\n';
            flat += ch;
        }
        return flat;
    }
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // This counts substrings, not whole instructions: "f32.load" also matches a load printed with
    // an offset, and "i64." matches every instruction with that prefix.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(ScriptCodeGen, HandlersInAscendingEventId) {
    // The nodes are added in the order 4, 2 so that insertion order and id order disagree. The
    // exports must follow the ids: onUpdate (2) before onStart (4).
    ScriptGraph h;
    ASSERT_TRUE(h.AddNodeWithId(4, C::OnStart, 0, 0, 0));
    ASSERT_TRUE(h.AddNodeWithId(2, C::OnUpdate, 0, 0, 0));
    const ScriptCompileResult r = CompileGraph(h);
    EXPECT_EQ(r.exportNames, (std::vector<std::string>{"onUpdate", "onStart"}));
    // No node here touches a component, so the handler has no lane addresses and keeps just its
    // trailing i32 parameter.
    EXPECT_EQ(r.handlerParamCount, 1u);
    const std::string wat = Wat(r);
    // Imported functions are numbered before defined ones in WebAssembly. deltaTime and keyDown
    // take 0 and 1, so the first handler is function 2, even though this graph uses neither
    // import.
    EXPECT_NE(wat.find("(export \"onUpdate\" (func 2))"), std::string::npos) << wat;
    EXPECT_NE(wat.find("(export \"onStart\" (func 3))"), std::string::npos) << wat;
    EXPECT_LT(wat.find("(export \"onUpdate\""), wat.find("(export \"onStart\""));
    EXPECT_NE(wat.find("(import \"env\" \"memory\" (memory (;0;) i64 1))"), std::string::npos) << wat;
    EXPECT_NE(wat.find("(import \"env\" \"deltaTime\" (func (;0;) (type 0)))"), std::string::npos) << wat;
    EXPECT_NE(wat.find("(import \"env\" \"keyDown\" (func (;1;) (type 1)))"), std::string::npos) << wat;
}

TEST_F(ScriptCodeGen, MemoryImportFollowsTheOptions) {
    struct Case {
        bool shared, is64;
        int32_t maximumPages;
        const char* memory;
    };
    // An unshared memory ignores maximumPages, as the 7 in the first row shows. A shared memory
    // must declare a maximum: in the 64-bit rows 70000 is kept, while 100 is raised to 65536.
    const Case cases[] = {
        {false, true, 7, "(memory (;0;) i64 1))"},
        {false, false, 0, "(memory (;0;) 1))"},
        {true, false, 0, "(memory (;0;) 1 65536 shared))"},
        // A 32-bit memory cannot declare more than 65536 pages.
        {true, false, 70000, "(memory (;0;) 1 65536 shared))"},
        {true, true, 70000, "(memory (;0;) i64 1 70000 shared))"},
        {true, true, 100, "(memory (;0;) i64 1 65536 shared))"},
    };
    ScriptGraph g;
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    // SetPosition brings three lanes into the signature. Without an address parameter the check on
    // pointer width below would have nothing to match.
    const uint32_t set = AddScriptNode(g, C::SetPosition);
    g.ConnectExec(ev, 0, set);
    for (const Case& c : cases) {
        ScriptCompileOptions o;
        o.sharedMemory = c.shared;
        o.memory64 = c.is64;
        o.maximumPages = c.maximumPages;
        const std::string wat = Wat(CompileGraph(g, o));
        EXPECT_NE(wat.find(c.memory), std::string::npos) << c.memory << "\n" << wat;
        // Three lane addresses take the width of the memory's index type, while the last parameter
        // stays i32 in both forms.
        EXPECT_NE(wat.find(c.is64 ? "(param i64 i64 i64 i32)" : "(param i32 i32 i32 i32)"), std::string::npos);
    }
}

TEST_F(ScriptCodeGen, SixtyFourBitAddresses) {
    ScriptGraph g;
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    const uint32_t get = AddScriptNode(g, C::GetVelocity);
    const uint32_t set = AddScriptNode(g, C::SetPosition);
    g.ConnectExec(ev, 0, set);
    // Copying a Vec3 from velocity to position needs three loads and three stores, which gives the
    // six addresses counted below.
    g.ConnectData(get, 0, set, 0);
    const ScriptCompileResult r = CompileGraph(g);
    // Three position lanes, three velocity lanes and the trailing i32 make 3 + 3 + 1 = 7.
    EXPECT_EQ(r.handlerParamCount, 7u);
    const std::string wat = Wat(r);
    EXPECT_NE(wat.find("(func (;2;) (type 2) (param i64 i64 i64 i64 i64 i64 i32)"), std::string::npos) << wat;
    // Six lane reads and writes, each addressed through the 64-bit forms.
    EXPECT_EQ(Count(wat, "i64.extend_i32_u"), 6u);
    EXPECT_EQ(Count(wat, "i64.add"), 6u);
    EXPECT_EQ(Count(wat, "f32.load"), 3u);
    EXPECT_EQ(Count(wat, "f32.store"), 3u);
    EXPECT_EQ(Count(wat, "i32.add"), 1u);  // the row step alone
    // Default options give an unshared memory with 32-bit addresses. The six address additions
    // then become i32.add and join the row step: 6 + 1 = 7.
    ScriptCompileOptions narrow;
    const std::string wat32 = Wat(CompileGraph(g, narrow));
    EXPECT_EQ(Count(wat32, "i64."), 0u);
    EXPECT_EQ(Count(wat32, "i32.add"), 7u);
}

struct KeyCase {
    const char* key;
    int32_t code;  // -1: refused
};

TEST_F(ScriptCodeGen, KeyNames) {
    // Letters and digits compile to their ASCII codes, so "7" gives 55. Names match exactly: lower
    // case, a leading space and two letters in a row are all refused.
    const KeyCase cases[] = {{"7", 55}, {"", 32}, {"A", 65}, {"Z", 90}, {"0", 48}, {"Space", 32},
                             {"RightAlt", 346}, {"Left", 263}, {"Right", 262}, {"a", -1}, {"space", -1},
                             {"F1", -1}, {"AB", -1}, {" A", -1}};
    for (const KeyCase& c : cases) {
        ScriptGraph g;
        const uint32_t ev = AddScriptNode(g, C::OnUpdate);
        const uint32_t key = AddScriptNode(g, C::KeyDown, c.key);
        const uint32_t br = AddScriptNode(g, C::Branch);
        // The key test has to feed a statement on a handler's chain, otherwise no code would be
        // generated for it and there would be no call to look for.
        g.ConnectExec(ev, 0, br);
        g.ConnectData(key, 0, br, 0);
        const ScriptCompileResult r = CompileGraph(g);
        if (c.code < 0) {
            EXPECT_FALSE(r.ok) << c.key;
            EXPECT_TRUE(r.module.empty());
            EXPECT_EQ(DiagnosticTexts(r),
                      "4: node 2 names a key this compiler does not know -- a mistyped key would otherwise compile "
                      "into a test that is simply never true\n")
                << c.key;
            continue;
        }
        const std::string wat = Wat(r);
        // The code is pushed directly before the call, and function 1 is the keyDown import, so
        // this pins both the argument and the function that receives it.
        EXPECT_NE(wat.find("i32.const " + std::to_string(c.code) + "\ncall 1"), std::string::npos)
            << c.key << "\n" << wat;
    }
}

TEST(ScriptKeyCodes, FiftyTwoInOrderBuiltOnce) {
    std::vector<uint32_t> expected;
    // 26 letters, 10 digits and 16 named keys make the 52 entries. The order is part of the
    // expectation and is not purely numeric: 263 stands before 262, and 265 before 264.
    for (uint32_t c = 65; c <= 90; ++c) expected.push_back(c);
    for (uint32_t c = 48; c <= 57; ++c) expected.push_back(c);
    for (uint32_t c : {32, 256, 257, 258, 259, 261, 263, 262, 265, 264, 340, 344, 341, 345, 342, 346})
        expected.push_back(c);
    const uint32_t* seen[4] = {};
    uint32_t counts[4] = {};
    std::vector<std::thread> threads;
    // Four threads ask for the table at about the same time, so its first construction may be
    // contended. t is captured by value because the loop variable changes while the threads run,
    // and each thread writes only its own two array elements.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { seen[t] = ScriptGraphCompiler::KeyCodes(counts[t]); });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(counts[t], 52u);
        // Equal pointers show that the callers share one table. Equal contents alone would also
        // hold if each call had built its own.
        EXPECT_EQ(seen[t], seen[0]);
        EXPECT_EQ(std::vector<uint32_t>(seen[t], seen[t] + counts[t]), expected);
    }
    // Every listed code is one a key name compiles to.
    uint32_t code = 0;
    EXPECT_TRUE(ScriptGraphCompiler::KeyCode("Escape", code));
    EXPECT_EQ(code, 256u);
}

// The expected lanes are read only when ok is true, so refused rows leave them zeroed.
struct LiteralCase {
    ScriptPinType type;
    const char* text;
    bool ok;
    float lanes[3];
};

TEST(ScriptLiterals, ReadByPinType) {
    using P = ScriptPinType;
    const float inf = std::numeric_limits<float>::infinity();
    const LiteralCase cases[] = {
        {P::Vec3, "ctx.vec3(1, 2.5 ,3)", true, {1, 2.5f, 3}},
        {P::Vec3, " \tctx.vec3(-1,0x10,1e1)\t", true, {-1, 16, 10}},
        {P::Vec3, "vec3(1,2,3)", false, {}},
        {P::Vec3, "ctx.vec3(1,2)", false, {}},
        {P::Vec3, "ctx.vec3(1,2,3,4)", false, {}},
        {P::Vec3, "ctx.vec3(1,,3)", false, {}},
        {P::Vec3, "ctx.vec3(1,2,3", false, {}},
        {P::Vec3, "ctx.vec3 (1,2,3)", false, {}},
        {P::Number, "1e3", true, {1000}},
        {P::Number, "  -2.5  ", true, {-2.5f}},
        {P::Number, "0x1p4", true, {16}},
        {P::Number, "inf", true, {inf}},
        {P::Number, "-Infinity", true, {-inf}},
        {P::Number, "12abc", false, {}},
        {P::Number, "1,5", false, {}},
        {P::Number, "", false, {}},
        {P::Number, "   ", false, {}},
        {P::Number, "1 2", false, {}},
        {P::Number, "\n1", false, {}},
        {P::Bool, "true", true, {1}},
        {P::Bool, " false ", true, {0}},
        {P::Bool, "True", false, {}},
        {P::Bool, "1", false, {}},
    };
    // A one followed by 62 zeros is 63 characters long and is still read, although 1e62 lies far
    // beyond the range of a float. One more zero makes 64 characters and is refused, so the limit
    // concerns the length of the text, not its value.
    const std::string sixtyThree = "1" + std::string(62, '0');
    // German uses a decimal comma, and the C library's number parsing follows the current locale.
    // Running the same table twice shows that "2.5" keeps its meaning and "1,5" stays refused. The
    // machine must have the German locale installed, or the assertion below ends the test.
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        const bool set = std::setlocale(LC_ALL, locale) != nullptr;
        ASSERT_TRUE(set) << locale;
        for (const LiteralCase& c : cases) {
            // No row expects a 7, so a lane that the parser accepted but did not write shows up in
            // the comparison.
            float lanes[3] = {7, 7, 7};
            EXPECT_EQ(ScriptGraphCompiler::ParseLiteral(c.type, c.text, lanes), c.ok) << c.text << " " << locale;
            if (!c.ok) continue;
            for (uint32_t l = 0; l < ScriptPinLaneCount(c.type); ++l) EXPECT_EQ(lanes[l], c.lanes[l]) << c.text;
        }
        float v = 0;
        EXPECT_TRUE(ScriptGraphCompiler::ParseLiteral(P::Number, sixtyThree, &v));
        EXPECT_FALSE(ScriptGraphCompiler::ParseLiteral(P::Number, sixtyThree + "0", &v));
        float nan = 0;
        EXPECT_TRUE(ScriptGraphCompiler::ParseLiteral(P::Number, "nan", &nan));
        // NaN compares unequal to itself, so it cannot be a row of the table, which uses
        // EXPECT_EQ.
        EXPECT_TRUE(std::isnan(nan));
    }
    // The locale belongs to the whole process, so it is put back before other tests run.
    std::setlocale(LC_ALL, "C");
}

TEST_F(ScriptCodeGen, LiteralsBecomeConstants) {
    ScriptGraph g;
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    const uint32_t set = AddScriptNode(g, C::SetPosition);
    g.ConnectExec(ev, 0, set);
    g.SetInlineLiteral(set, 0, "ctx.vec3(1, 2.5 ,3)");
    const std::string wat = Wat(CompileGraph(g));
    // wasm2wat prints floats in hexadecimal: 2.5 is 1.25 * 2, written 0x1.4p+1, and 3 is 1.5 * 2,
    // written 0x1.8p+1.
    const size_t a = wat.find("f32.const 0x1p+0"), b = wat.find("f32.const 0x1.4p+1"), c = wat.find("f32.const 0x1.8p+1");
    ASSERT_NE(a, std::string::npos) << wat;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // npos is the largest size_t, so a missing constant would still pass as "later". With c known
    // to be found, a < b < c proves that b was found too.
    ASSERT_NE(c, std::string::npos) << wat;
    // An unreadable literal refuses the consumer, once however many lanes it feeds.
    g.SetInlineLiteral(set, 0, "vec3(1,2,3)");
    const ScriptCompileResult bad = CompileGraph(g);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(DiagnosticTexts(bad),
              "4: node 2 carries an inline literal this compiler cannot read as a value of the pin's type\n");
}

TEST_F(ScriptCodeGen, BranchArms) {
    // Then arm only: no else. Both arms into one statement: it lands in the then arm.
    ScriptGraph g;
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    const uint32_t br = AddScriptNode(g, C::Branch);
    const uint32_t then = AddScriptNode(g, C::SetPosition);
    const uint32_t after = AddScriptNode(g, C::SetVelocity);
    g.ConnectExec(ev, 0, br);
    g.ConnectExec(br, 0, then);
    // Exec pins 0 and 1 of a Branch are its two arms. Pin 2 continues with what follows the
    // branch, whichever arm ran.
    g.ConnectExec(br, 2, after);
    std::string wat = Wat(CompileGraph(g));
    EXPECT_EQ(Count(wat, "else"), 0u) << wat;
    EXPECT_EQ(Count(wat, "\nif"), 1u) << wat;
    EXPECT_EQ(Count(wat, "f32.store"), 6u);
    // The branch's condition is the unconnected Bool's zero.
    EXPECT_NE(wat.find("i32.const 0\nif"), std::string::npos) << wat;
    // Statements after the branch come after its end.
    EXPECT_LT(wat.find("\nend\n"), wat.rfind("f32.store"));

    // Both arms meeting in one statement needs two edges into it, which ConnectExec never
    // makes; a graph's columns can still hold them.
    ScriptGraph k;
    const uint32_t ev3 = AddScriptNode(k, C::OnUpdate);
    const uint32_t br3 = AddScriptNode(k, C::Branch);
    const uint32_t s1 = AddScriptNode(k, C::SetPosition);
    const uint32_t s2 = AddScriptNode(k, C::SetVelocity);
    k.ConnectExec(ev3, 0, br3);
    k.ConnectExec(br3, 0, s1);
    k.ConnectExec(s1, 0, s2);
    // One exec edge is one entry at the same index in these three vectors, so all three must grow
    // together.
    k.execSourceIds.push_back(br3);
    k.execSourcePins.push_back(1);
    k.execDestinationIds.push_back(s2);
    const ScriptCompileResult both = CompileGraph(k);
    wat = Wat(both);
    // Three stores for s1 and three for s2. Nine would mean that s2 had been generated again in
    // the else arm.
    EXPECT_EQ(Count(wat, "f32.store"), 6u) << wat;
    // The else arm is empty: the last store, else, end (wasm2wat drops an empty else).
    const std::vector<uint8_t> tail = {0x38, 0x02, 0x00, 0x05, 0x0B};
    EXPECT_NE(std::search(both.module.begin(), both.module.end(), tail.begin(), tail.end()), both.module.end());
}

TEST(ScriptWasmRuntime, ThisBuildHasNone) {
    std::string error;
    const uint8_t bytes[8] = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(WasmRuntime::Instantiate(bytes, 8, nullptr, error), -1);
    EXPECT_EQ(error, "no WebAssembly runtime on this platform -- compiled scripts run in the web build");
    // Clearing the text proves that CallHandler sets the message itself and that it is not left
    // over from Instantiate.
    error.clear();
    const uint64_t slots[2] = {64, 128};
    EXPECT_FALSE(WasmRuntime::CallHandler(0, 1, slots, 5, error));
    EXPECT_EQ(error, "no WebAssembly runtime on this platform -- compiled scripts run in the web build");
    EXPECT_FALSE(WasmRuntime::HasExport(0, 0));
    // No instance was ever created, so this just has to return without effect on the calls that
    // follow.
    WasmRuntime::Release(0);
    EXPECT_EQ(WasmRuntime::Name(), "none");
    // Export names are answered even without an engine. An index past the last of the three gives
    // an empty name.
    EXPECT_EQ(WasmRuntime::ExportName(0), "onStart");
    EXPECT_EQ(WasmRuntime::ExportName(1), "onUpdate");
    EXPECT_EQ(WasmRuntime::ExportName(2), "onUiEvent");
    EXPECT_EQ(WasmRuntime::ExportName(3), "");
}

}  // namespace
