// Seeded random graphs from the whole catalogue: events, chains with branches, shared value
// trees, literals and unconnected inputs. Sound ones must compile to modules the validator
// accepts; each planted fault must be refused with no module.
#include <gtest/gtest.h>

#include <random>

#include "ScriptNodeKinds.h"
#include "ScriptTestGraphs.h"
#include "WasmPeers.h"

using namespace Oskeldar::Quorvane;
using namespace QvTest;

namespace {

using P = ScriptPinType;

// Builds one graph from one seed. Nodes, events and value pools pile up in the members, so Build
// is meant to be called once per object. A seed repeats its graph with the same standard library,
// but the distributions may give other numbers with another one.
class RandomGraph {
public:
    explicit RandomGraph(uint32_t seed) : rng_(seed) {}

    ScriptGraph Build() {
        const uint16_t events[] = {C::OnStart, C::OnUpdate, C::OnUiEvent};
        bool any = false;
        for (uint16_t e : events) {
            // Chance comes first so that a number is drawn on every pass; swapping the operands
            // would shift the rest of the random sequence. While `any` is false nothing is
            // skipped, so OnStart is present in every graph.
            if (Chance(0.4) && any) continue;
            if (Chance(0.3)) g_.nextId += Pick(5);  // ids with gaps
            const uint32_t ev = AddScriptNode(g_, e);
            events_.push_back(ev);
            any = true;
            Chain(ev, 0, 0);
        }
        return g_;
    }

    // Valid only after Build, as front() on an empty vector is undefined.
    uint32_t FirstEvent() const { return events_.front(); }

private:
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    // Gives 0 to n - 1. `n` must be at least 1, because 0 - 1 wraps round to the largest uint32_t.
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

    // Varies the spelling as well as the value: padding in front, a tab behind, exponents and
    // hexadecimal floats all have to be accepted as inline numbers.
    std::string Number() {
        const char* forms[] = {"%g", "  %.3f", "%.2e\t", "%a"};
        char b[64];
        std::snprintf(b, sizeof b, forms[Pick(4)], std::uniform_real_distribution<double>(-100, 100)(rng_));
        return b;
    }

    void Input(uint32_t node, uint8_t pin, P type, int depth) {
        // About one input in ten stays unconnected, one in ten gets a literal, and the other eight
        // are fed by a node.
        if (Chance(0.2)) {
            if (Chance(0.5)) return;  // the type's zero
            if (type == P::Bool) g_.SetInlineLiteral(node, pin, Chance(0.5) ? "true" : " false");
            else if (type == P::Number) g_.SetInlineLiteral(node, pin, Number());
            else g_.SetInlineLiteral(node, pin, "ctx.vec3(" + Number() + "," + Number() + " , " + Number() + ")");
            return;
        }
        g_.ConnectData(Value(type, depth + 1), 0, node, pin);
    }

    uint32_t Value(P type, int depth) {
        auto& pool = made_[int(type)];
        // Reusing a finished node is what makes value trees shared. It cannot close a loop,
        // because a node enters the pool only once its own inputs are complete.
        if (!pool.empty() && Chance(0.25)) return pool[Pick(uint32_t(pool.size()))];
        // Statements ask for values at depth 1, so operators can occur at depths 1 to 3 and depth
        // 4 forces a leaf. Without that limit the recursion would be bounded by chance alone.
        const bool leaf = depth > 3 || Chance(0.4);
        uint16_t t = 0;
        if (type == P::Number) {
            const uint16_t leaves[] = {C::DeltaTime, C::ConstNumber, C::GetNumber};
            const uint16_t ops[] = {C::AddNumber, C::MulNumber};
            t = leaf ? leaves[Pick(3)] : ops[Pick(2)];
        } else if (type == P::Vec3) {
            const uint16_t leaves[] = {C::GetPosition, C::GetVelocity, C::ConstVec3, C::GetVec3};
            const uint16_t ops[] = {C::AddVec3, C::ScaleVec3};
            t = leaf ? leaves[Pick(4)] : ops[Pick(2)];
        } else {
            const uint16_t leaves[] = {C::KeyDown, C::UiClicked, C::UiHoverEnter};
            const uint16_t ops[] = {C::Greater, C::Equal};
            t = leaf ? leaves[Pick(3)] : ops[Pick(2)];
        }
        const char* keys[] = {"", "Space", "Q", "5", "LeftShift", "Escape", "Down"};
        const char* attribute = t == C::KeyDown ? keys[Pick(7)]
                                : t == C::GetNumber ? (Chance(0.5) ? "ScriptTestHealth" : "ScriptTestPair.first")
                                : t == C::GetVec3 ? (Chance(0.5) ? "Velocity" : "ScriptTestPair.second")
                                                  : "";
        const uint32_t id = AddScriptNode(g_, t, attribute);
        const ScriptNodeType& record = C::Get(t);
        for (uint16_t k = 0; k < record.paramCount; ++k) {
            // Steps of 1/8 from -100 to 149.875, all exact in f32.
            const float v = float(Pick(2000)) / 8 - 100;
            // Parameters of all nodes lie in one flat array, so the id is first turned into an
            // index and then into that node's offset.
            const uint32_t index = g_.IndexOf(id);
            g_.params[g_.paramOffsets[index] + k] = v;
        }
        for (uint8_t pin = 0; pin < record.inputCount; ++pin) Input(id, pin, record.inputTypes[pin], depth);
        // Must stay after the input loop. Put earlier, the node could be picked as its own
        // ancestor, and a graph meant to be sound would contain a cycle.
        pool.push_back(id);
        return id;
    }

    // Adds up to three statements after the given pin. `from` and `pin` mark the open end of the
    // chain and move on with each statement.
    void Chain(uint32_t from, uint8_t pin, int depth) {
        const uint32_t length = Pick(4);
        for (uint32_t n = 0; n < length; ++n) {
            const uint16_t statements[] = {C::SetPosition, C::SetVelocity, C::SetNumber, C::SetVec3,
                                           C::AddComponent, C::RemoveComponent, C::Branch};
            // Branch has to stay last in the list: at depth 3 only the first six entries can be
            // drawn, which stops the nesting.
            uint16_t t = statements[Pick(depth < 3 ? 7 : 6)];
            const char* attribute = t == C::SetNumber ? "ScriptTestHealth"
                                    : t == C::SetVec3 ? "ScriptTestPair.second"
                                    : t == C::AddComponent ? "Velocity"
                                    : t == C::RemoveComponent ? "Position"
                                                              : "";
            const uint32_t id = AddScriptNode(g_, t, attribute);
            const ScriptNodeType& record = C::Get(t);
            for (uint8_t k = 0; k < record.inputCount; ++k) Input(id, k, record.inputTypes[k], 0);
            g_.ConnectExec(from, pin, id);
            if (t == C::Branch) {
                Chain(id, 0, depth + 1);
                if (Chance(0.6)) Chain(id, 1, depth + 1);
                // The chain goes on from pin 2, the exit that follows both arms. Pins 0 and 1
                // belong to the nested chains.
                from = id;
                pin = 2;
            } else {
                from = id;
                pin = 0;
            }
        }
    }

    std::mt19937 rng_;
    ScriptGraph g_;
    std::vector<uint32_t> events_;
    // One pool per pin type, indexed by the enum's value. The pools last for the whole graph, so
    // chains of different events can share a value node.
    std::vector<uint32_t> made_[3];
};

// Puts `statement` at the head of the event's chain.
void Prepend(ScriptGraph& g, uint32_t event, uint32_t statement, uint8_t nextPin) {
    // The old head is read before the event is linked to the new statement, or the rest of the
    // chain would be lost. An event with an empty chain gives kNoIndex and needs no second link.
    const uint32_t head = g.NextExec(event, 0);
    if (head != kNoIndex) g.ConnectExec(statement, nextPin, head);
    g.ConnectExec(event, 0, statement);
}

enum class Fault { None, WrongType, Cycle, UnknownKey };

// Adds the fault and returns how its diagnostic should begin. The faulty statement goes to the
// head of an event's chain because value nodes that nothing reaches are not evaluated and would
// not be refused.
std::string Plant(ScriptGraph& g, uint32_t event, Fault fault) {
    switch (fault) {
        case Fault::WrongType: {
            const uint32_t dt = AddScriptNode(g, C::DeltaTime), set = AddScriptNode(g, C::SetPosition);
            g.ConnectData(dt, 0, set, 0);
            Prepend(g, event, set, 0);
            return "node " + std::to_string(set) + " is fed a value of the wrong type";
        }
        case Fault::Cycle: {
            // Each node feeds input 1 of the other. The statement reads `a`, so the walk enters
            // the loop there and the message is expected to name `a`, not `b`.
            const uint32_t a = AddScriptNode(g, C::AddNumber), b = AddScriptNode(g, C::MulNumber);
            const uint32_t set = AddScriptNode(g, C::SetNumber, "ScriptTestHealth");
            g.ConnectData(a, 0, b, 1);
            g.ConnectData(b, 0, a, 1);
            g.ConnectData(a, 0, set, 0);
            Prepend(g, event, set, 0);
            return "node " + std::to_string(a) + " feeds itself through a cycle";
        }
        case Fault::UnknownKey: {
            // Lower case on purpose: the sound graphs use "Q", so this shows that key names are
            // case-sensitive.
            const uint32_t key = AddScriptNode(g, C::KeyDown, "q"), br = AddScriptNode(g, C::Branch);
            g.ConnectData(key, 0, br, 0);
            Prepend(g, event, br, 2);
            return "node " + std::to_string(key) + " names a key this compiler does not know";
        }
        default: return {};
    }
}

class ScriptRandomGraphs : public WasmPeers {};

TEST_F(ScriptRandomGraphs, SoundGraphsValidateAndFaultsAreRefused) {
    const Fault faults[] = {Fault::None, Fault::WrongType, Fault::Cycle, Fault::UnknownKey};
    uint32_t compiled = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        RandomGraph random(seed);
        ScriptGraph g = random.Build();
        // Multiples of 4 stay sound. The options below depend on multiples of 3 and 5, so sound
        // graphs meet all four combinations: seed 4 is 64-bit unshared, 12 is 32-bit unshared, 20
        // is 64-bit shared and 60 is 32-bit shared.
        const Fault fault = faults[seed % 4];
        const std::string planted = Plant(g, random.FirstEvent(), fault);
        ScriptCompileOptions options = BuildOptions();
        options.memory64 = seed % 3 != 0;
        options.sharedMemory = seed % 5 == 0;
        const ScriptCompileResult r = CompileGraph(g, options);
        if (fault != Fault::None) {
            EXPECT_FALSE(r.ok) << "seed " << seed;
            EXPECT_TRUE(r.module.empty()) << "seed " << seed;
            bool found = false;
            // A match at position 0 is a prefix test, so a diagnostic may say more after the
            // planted text, and other diagnostics may stand beside it.
            for (const ScriptDiagnostic& d : r.diagnostics) found = found || d.text.rfind(planted, 0) == 0;
            EXPECT_TRUE(found) << "seed " << seed << ": " << planted << "\n" << DiagnosticTexts(r);
            continue;
        }
        ASSERT_TRUE(r.ok) << "seed " << seed << "\n" << DiagnosticTexts(r);
        const ChildResult valid = Validate(r.module);
        ASSERT_TRUE(valid.Ok()) << "seed " << seed << ": " << valid.err;
        ++compiled;
    }
    // 300 seeds hold 75 multiples of 4. The count would expose a change to the loop that quietly
    // skipped sound graphs.
    EXPECT_EQ(compiled, 75u);
}

}  // namespace
