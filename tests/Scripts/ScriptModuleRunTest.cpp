// Generated modules run in Node over five rows; each case compares the slot arrays the
// handler left with the same arithmetic done here in f32.
#include <gtest/gtest.h>

#include <functional>

#include "ScriptNodeKinds.h"
#include "ScriptTestGraphs.h"
#include "WasmPeers.h"

using namespace Oskeldar::Quorvane;
using namespace QvTest;

namespace {

// Every slot in the cases has to list exactly this many values, because the comparison loops index
// up to it without looking at the vector sizes.
constexpr uint32_t kRows = 5;
using Slots = std::vector<std::vector<float>>;

// One scenario from graph to result. `build` fills an empty graph, `columns` and `ops` are what
// the compiler should report about it, and `expect` works out the final slots from `input`. A slot
// is one float lane over all rows, so a vector takes three slots in a row.
struct RunCase {
    const char* name;
    std::function<void(ScriptGraph&)> build;
    std::vector<ScriptLaneColumn> columns;
    std::vector<ScriptComponentOp> ops;
    Slots input;                        // per slot, per row
    std::vector<uint32_t> keysDown;
    std::function<Slots(const Slots&)> expect;  // the slots after the handler
};

// pos += vel * deltaTime, as the canonical example script does.
void ScriptModuleRunMover(ScriptGraph& g) {
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    const uint32_t pos = AddScriptNode(g, C::GetPosition), vel = AddScriptNode(g, C::GetVelocity);
    const uint32_t dt = AddScriptNode(g, C::DeltaTime);
    const uint32_t scale = AddScriptNode(g, C::ScaleVec3), add = AddScriptNode(g, C::AddVec3);
    const uint32_t set = AddScriptNode(g, C::SetPosition);
    // Arguments run source node, output pin, target node, input pin. ScaleVec3 takes the vector on
    // pin 0 and the factor on pin 1.
    g.ConnectData(vel, 0, scale, 0);
    g.ConnectData(dt, 0, scale, 1);
    g.ConnectData(pos, 0, add, 0);
    g.ConnectData(scale, 0, add, 1);
    g.ConnectData(add, 0, set, 0);
    // Only the SetPosition is on the execution chain. The other nodes are reached backwards from
    // its input, so they need no execution links.
    g.ConnectExec(ev, 0, set);
}

// Handed to every run as the frame time and used again in the mover's expectation. Both sides must
// multiply by the same f32, since results are compared bit for bit.
constexpr float kScriptModuleRunDelta = 0.016666668f;

// if (hp > 10) { hp = 0.5; add Velocity }
void Threshold(ScriptGraph& g) {
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    const uint32_t hp = AddScriptNode(g, C::GetNumber, "ScriptTestHealth");
    const uint32_t ten = AddConstNumber(g, 10);
    const uint32_t gt = AddScriptNode(g, C::Greater);
    const uint32_t br = AddScriptNode(g, C::Branch);
    const uint32_t set = AddScriptNode(g, C::SetNumber, "ScriptTestHealth");
    const uint32_t add = AddScriptNode(g, C::AddComponent, "Velocity");
    g.ConnectData(hp, 0, gt, 0);
    g.ConnectData(ten, 0, gt, 1);
    g.ConnectData(gt, 0, br, 0);
    // Supplies input 0 of the SetNumber as text, in place of a connected node.
    g.SetInlineLiteral(set, 0, "0.5");
    g.ConnectExec(ev, 0, br);
    // Pin 0 is the true arm. Nothing hangs on pin 1, so rows that are not above the threshold
    // leave the handler as they came.
    g.ConnectExec(br, 0, set);
    g.ConnectExec(set, 0, add);
}

// Space down: hp = 1, else hp = 2.
void Key(ScriptGraph& g) {
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    // No attribute is given, and the cases expect this node to answer to key code 32.
    const uint32_t key = AddScriptNode(g, C::KeyDown);
    const uint32_t br = AddScriptNode(g, C::Branch);
    const uint32_t yes = AddScriptNode(g, C::SetNumber, "ScriptTestHealth");
    // Names the field in full where the other arm names only the component. Both have to resolve
    // to the same column: the case lists a single `hp`.
    const uint32_t no = AddScriptNode(g, C::SetNumber, "ScriptTestHealth.hp");
    g.SetInlineLiteral(yes, 0, "1");
    g.SetInlineLiteral(no, 0, "2");
    g.ConnectData(key, 0, br, 0);
    g.ConnectExec(ev, 0, br);
    g.ConnectExec(br, 0, yes);
    g.ConnectExec(br, 1, no);
}

// Clicked rows get hp 1; rows whose hover began get pair.first 1.
void UiBits(ScriptGraph& g) {
    const uint32_t ev = AddScriptNode(g, C::OnUiEvent);
    const uint32_t clicked = AddScriptNode(g, C::UiClicked), hover = AddScriptNode(g, C::UiHoverEnter);
    const uint32_t b1 = AddScriptNode(g, C::Branch), b2 = AddScriptNode(g, C::Branch);
    const uint32_t s1 = AddScriptNode(g, C::SetNumber, "ScriptTestHealth");
    const uint32_t s2 = AddScriptNode(g, C::SetNumber, "ScriptTestPair.first");
    g.SetInlineLiteral(s1, 0, "1");
    g.SetInlineLiteral(s2, 0, "1");
    g.ConnectData(clicked, 0, b1, 0);
    g.ConnectData(hover, 0, b2, 0);
    g.ConnectExec(ev, 0, b1);
    g.ConnectExec(b1, 0, s1);
    // Pin 2 goes on after the branch whichever arm was taken, so the second test also runs for
    // rows that were not clicked, and a row with both bits gets both writes.
    g.ConnectExec(b1, 2, b2);
    g.ConnectExec(b2, 0, s2);
}

// hp = hp + 1, then pair.first = hp: the Get reads the row as the handler found it.
void GetAfterSet(ScriptGraph& g) {
    const uint32_t ev = AddScriptNode(g, C::OnStart);
    const uint32_t get = AddScriptNode(g, C::GetNumber, "ScriptTestHealth");
    const uint32_t one = AddConstNumber(g, 1);
    const uint32_t sum = AddScriptNode(g, C::AddNumber);
    const uint32_t set = AddScriptNode(g, C::SetNumber, "ScriptTestHealth");
    // A second Get of the same field, evaluated for the copy that comes after the write. It must
    // still give the old value: a row starting at 1 ends with hp 2 and pair.first 1.
    const uint32_t get2 = AddScriptNode(g, C::GetNumber, "ScriptTestHealth");
    const uint32_t copy = AddScriptNode(g, C::SetNumber, "ScriptTestPair.first");
    g.ConnectData(get, 0, sum, 0);
    g.ConnectData(one, 0, sum, 1);
    g.ConnectData(sum, 0, set, 0);
    g.ConnectData(get2, 0, copy, 0);
    g.ConnectExec(ev, 0, set);
    g.ConnectExec(set, 0, copy);
}

// hp == 3: vel = (1.5, -2, 0.25); otherwise hp = hp * hp.
void Arithmetic(ScriptGraph& g) {
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    const uint32_t hp = AddScriptNode(g, C::GetNumber, "ScriptTestHealth");
    const uint32_t three = AddConstNumber(g, 3);
    const uint32_t eq = AddScriptNode(g, C::Equal);
    const uint32_t br = AddScriptNode(g, C::Branch);
    const uint32_t mul = AddScriptNode(g, C::MulNumber);
    const uint32_t set = AddScriptNode(g, C::SetNumber, "ScriptTestHealth");
    const uint32_t v = AddScriptNode(g, C::ConstVec3);
    const float p[3] = {1.5f, -2, 0.25f};
    g.SetParams(v, p, 3);
    const uint32_t setv = AddScriptNode(g, C::SetVec3, "Velocity");
    // One Get feeds three inputs, the comparison and both factors of the product, so this also
    // covers a value node with several readers.
    g.ConnectData(hp, 0, eq, 0);
    g.ConnectData(three, 0, eq, 1);
    g.ConnectData(eq, 0, br, 0);
    g.ConnectData(hp, 0, mul, 0);
    g.ConnectData(hp, 0, mul, 1);
    g.ConnectData(mul, 0, set, 0);
    g.ConnectData(v, 0, setv, 0);
    g.ConnectExec(ev, 0, br);
    g.ConnectExec(br, 1, set);   // hp != 3: hp = hp * hp
    g.ConnectExec(br, 0, setv);  // hp == 3: vel = (1.5, -2, 0.25)
}

// Gives a braced list a definite type, so that a slot nested in the initialisers below is read as
// a vector of five floats.
std::vector<float> Rows(std::initializer_list<float> v) { return v; }

// The x lane of `pos` in the mover. The 1e6 row makes rounding visible: it gains 3 * 0.0167, about
// 0.05, but floats there lie 0.0625 apart, so the sum lands on 1000000.0625.
const std::vector<float> kXs = {0, 1.25f, -3.5f, 1e6f, 7.75f};

std::vector<RunCase> Cases() {
    std::vector<RunCase> cases;
    // A column entry holds name, lane count, first slot and whether the script writes it. `pos`
    // takes slots 0 to 2 and `vel` slots 3 to 5, read only.
    cases.push_back({"mover", ScriptModuleRunMover, {{"pos", 3, 0, true}, {"vel", 3, 3, false}}, {},
                     {kXs, Rows({1, 2, 3, 4, 5}), Rows({-1, -2, -3, -4, -5}), Rows({10, 0.5f, -0.25f, 3, 1e-3f}),
                      Rows({0.1f, 0.2f, 0.3f, 0.4f, 0.5f}), Rows({100, -100, 1e5f, 7, 0})},
                     {},
                     [](const Slots& in) {
                         Slots out = in;
                         for (uint32_t l = 0; l < 3; ++l)
                             for (uint32_t r = 0; r < kRows; ++r) {
                                 // Kept as two f32 steps like the separate scale and add nodes.
                                 // Rounding once for both could change the last bit and fail the
                                 // comparison.
                                 const float step = in[3 + l][r] * kScriptModuleRunDelta;
                                 out[l][r] = in[l][r] + step;
                             }
                         return out;
                     }});
    // The component operation gets slot 1, after the single hp lane. Only 10.5 and 100 are above
    // 10, so those rows end with hp 0.5 and a 1 in the operation slot; the row at exactly 10 is
    // untouched.
    cases.push_back({"threshold", Threshold, {{"hp", 1, 0, true}}, {{"Velocity", true, 1}},
                     {Rows({5, 10, 10.5f, 100, -20}), Rows({0, 0, 0, 0, 0})},
                     {},
                     [](const Slots& in) {
                         Slots out = in;
                         for (uint32_t r = 0; r < kRows; ++r)
                             if (in[0][r] > 10) out[0][r] = 0.5f, out[1][r] = 1.0f;
                         return out;
                     }});
    // The "up" case holds two other keys down instead of none, so a handler that reacted to any
    // key would fail it.
    for (const bool down : {true, false})
        cases.push_back({down ? "space down" : "space up", Key, {{"hp", 1, 0, true}}, {},
                         {Rows({9, 9, 9, 9, 9})},
                         down ? std::vector<uint32_t>{32} : std::vector<uint32_t>{65, 257},
                         [down](const Slots&) { return Slots{std::vector<float>(kRows, down ? 1.0f : 2.0f)}; }});
    // Event bits arrive as whole numbers in a float lane. 1 counts as clicked, 16 as hover begun,
    // 17 as both, and 2 as neither, which gives the two expected columns.
    cases.push_back({"ui bits", UiBits, {{"ui_events", 1, 0, false}, {"hp", 1, 1, true}, {"pair_first", 1, 2, true}},
                     {},
                     {Rows({0, 1, 16, 17, 2}), Rows({0, 0, 0, 0, 0}), Rows({0, 0, 0, 0, 0})},
                     {},
                     [](const Slots& in) {
                         Slots out = in;
                         out[1] = Rows({0, 1, 0, 1, 0});
                         out[2] = Rows({0, 0, 1, 1, 0});
                         return out;
                     }});
    cases.push_back({"get after set", GetAfterSet, {{"hp", 1, 0, true}, {"pair_first", 1, 1, true}}, {},
                     {Rows({1, 2, 3, 4, 5}), Rows({0, 0, 0, 0, 0})},
                     {},
                     [](const Slots& in) {
                         Slots out = in;
                         // pair.first is taken from `in` and not from the `out` just written, as
                         // the copied value is the one from before the increment.
                         for (uint32_t r = 0; r < kRows; ++r) out[0][r] = in[0][r] + 1, out[1][r] = in[0][r];
                         return out;
                     }});
    // Rows holding 3 keep their hp and have the velocity replaced; the others square hp, so -3
    // becomes 9 and 0.5 becomes 0.25, and their velocity lanes stay at 9.
    cases.push_back({"arithmetic", Arithmetic, {{"hp", 1, 0, true}, {"vel", 3, 1, true}}, {},
                     {Rows({3, 2, -3, 3, 0.5f}), Rows({9, 9, 9, 9, 9}), Rows({9, 9, 9, 9, 9}), Rows({9, 9, 9, 9, 9})},
                     {},
                     [](const Slots& in) {
                         Slots out = in;
                         for (uint32_t r = 0; r < kRows; ++r) {
                             if (in[0][r] == 3) {
                                 out[1][r] = 1.5f, out[2][r] = -2, out[3][r] = 0.25f;
                             } else {
                                 out[0][r] = in[0][r] * in[0][r];
                             }
                         }
                         return out;
                     }});
    return cases;
}

class ScriptModuleRun : public WasmPeers {};

// Every case's module, in both memory widths, is run in one start of Node.
TEST_F(ScriptModuleRun, GeneratedModulesRunInNode) {
    // Has to outlive the loops below, because `of` keeps pointers into it. Being const, it cannot
    // grow and move its elements.
    const std::vector<RunCase> cases = Cases();
    std::vector<HandlerRun> runs;
    // `runs`, `of` and `names` are parallel lists that gain one entry per pass, so index i means
    // the same case in all three. Skipping a push for one case would pair results with the wrong
    // expectation.
    std::vector<const RunCase*> of;
    std::vector<std::string> names;
    for (const bool mem64 : {true, false}) {
        for (const RunCase& c : cases) {
            names.push_back(std::string(c.name) + (mem64 ? " (64-bit)" : " (32-bit)"));
            SCOPED_TRACE(names.back());
            ScriptGraph g;
            c.build(g);
            ScriptCompileOptions options;
            options.memory64 = mem64;
            const ScriptCompileResult r = CompileGraph(g, options);
            ASSERT_TRUE(r.ok) << DiagnosticTexts(r);
            EXPECT_EQ(r.laneColumns, c.columns);
            EXPECT_EQ(r.componentOps, c.ops);
            // The handler takes one parameter for each slot and one more, so the mover's six slots
            // make seven. A mismatch stops the test before a module is run with the wrong
            // arguments.
            ASSERT_EQ(r.handlerParamCount, c.input.size() + 1);
            ASSERT_EQ(r.exportNames.size(), 1u);
            const ChildResult valid = Validate(r.module);
            ASSERT_TRUE(valid.Ok()) << valid.err;
            HandlerRun run{r.module, r.exportNames[0], mem64, kScriptModuleRunDelta, c.keysDown, {}};
            // Values are handed over as bit patterns, so no float has to survive a trip through
            // decimal text.
            for (const auto& slot : c.input) {
                run.slots.emplace_back();
                for (float f : slot) run.slots.back().push_back(FloatBits(f));
            }
            runs.push_back(std::move(run));
            of.push_back(&c);
        }
    }
    std::string failure;
    // Runs the whole batch at once and leaves the results in the `slots` of the same entries,
    // overwriting the inputs put there above.
    ASSERT_TRUE(RunHandlers(runs, kRows, failure)) << failure;
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::vector<std::vector<uint32_t>>& slots = runs[i].slots;
        // Computed from the case's own input, since the slots in `runs` now hold results.
        const Slots expected = of[i]->expect(of[i]->input);
        // Bits are compared, not floats, so 0 and -0 count as different. The message turns them
        // back into floats for reading.
        for (size_t k = 0; k < slots.size(); ++k)
            for (uint32_t row = 0; row < kRows; ++row)
                EXPECT_EQ(slots[k][row], FloatBits(expected[k][row]))
                    << "slot " << k << " row " << row << ": " << BitsFloat(slots[k][row]) << " vs "
                    << expected[k][row];
    }
}

TEST_F(ScriptModuleRun, NoEventsGiveImportsOnly) {
    ScriptGraph g;
    // Neither node is reached by an event. The GetPosition still counts towards the parameters:
    // three lanes and the usual extra one make the 4 expected below.
    const uint32_t a = AddScriptNode(g, C::AddNumber);
    AddScriptNode(g, C::GetPosition);
    g.SetInlineLiteral(a, 0, "junk");  // nothing evaluates it
    const ScriptCompileResult r = CompileGraph(g);
    ASSERT_TRUE(r.ok) << DiagnosticTexts(r);
    EXPECT_TRUE(r.exportNames.empty());
    EXPECT_EQ(r.handlerParamCount, 4u);
    const ChildResult valid = Validate(r.module);
    ASSERT_TRUE(valid.Ok()) << valid.err;
    const ChildResult dump = Objdump(r.module);
    ASSERT_TRUE(dump.Ok()) << dump.err;
    // The dump is searched as text: the import section must list three entries, and the words for
    // exports and code must be absent altogether.
    EXPECT_NE(dump.out.find("Import[3]"), std::string::npos) << dump.out;
    EXPECT_EQ(dump.out.find("Export"), std::string::npos) << dump.out;
    EXPECT_EQ(dump.out.find("Code"), std::string::npos) << dump.out;
}

}  // namespace
