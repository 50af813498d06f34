// Code generation: one handler function per event node. A handler loops over the rows of a
// batch; at the top of each row every value its chain reads is computed into locals
// (depth-first over the data edges), then the statements run. Slot k of the parameters is
// the address of a float array with one entry per row.
#include <algorithm>
#include <array>
#include <mutex>

#include "Host/NumberText.h"
#include "Scripts/ScriptGraphCompiler.h"
#include "Scripts/WasmModuleWriter.h"
#include "Scripts/WasmRuntime.h"

namespace Oskeldar::Quorvane {
namespace {

using C = ScriptNodeCatalog;

// Names are matched exactly, including case. KeyCodes copies these codes into an array of fixed
// size, so a new entry needs that array enlarged.
struct NamedKey {
    std::string_view name;
    uint32_t code;
};

// GLFW key codes.
constexpr NamedKey kNamedKeys[] = {
    {"Space", 32},       {"Escape", 256},      {"Enter", 257},        {"Tab", 258},
    {"Backspace", 259},  {"Delete", 261},      {"Left", 263},         {"Right", 262},
    {"Up", 265},         {"Down", 264},        {"LeftShift", 340},    {"RightShift", 344},
    {"LeftControl", 341}, {"RightControl", 345}, {"LeftAlt", 342},    {"RightAlt", 346},
};

constexpr std::string_view kCycle =
    "feeds itself through a cycle of data edges, so its value would have to exist before it is computed";
constexpr std::string_view kNotValue = "is not something this compiler can evaluate as a value";
constexpr std::string_view kUnknownKey =
    "names a key this compiler does not know -- a mistyped key would otherwise compile into a test that is "
    "simply never true";
constexpr std::string_view kNoValue = "is fed by a node that produces no value";
constexpr std::string_view kWrongType =
    "is fed a value of the wrong type -- the graph's pin types and the edge disagree, and wasm has no coercion "
    "to fall back on";
constexpr std::string_view kBadLiteral =
    "carries an inline literal this compiler cannot read as a value of the pin's type";
constexpr std::string_view kNotStatement = "is not something this compiler can execute as a statement";

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The whole text must be consumed: "1.5x" stops after 3 of 4 characters and is refused. The output
// is written only on success.
bool CodeGenParseNumber(std::string_view text, float& out) {
    text = TrimBlanks(text);
    if (text.empty() || text.size() > 63) return false;
    // ReadFloatText would skip other white space; a literal may not start with it.
    if (text.front() == '\n' || text.front() == '\r' || text.front() == '\v' || text.front() == '\f') return false;
    size_t used = 0;
    float value = 0;
    if (!ReadFloatText(text, value, &used) || used != text.size()) return false;
    out = value;
    return true;
}

// The wasm locals that hold one computed node output in the current handler. A Vec3 uses all
// three, a number or a bool just the first; present stays false until EmitValue has stored the
// lanes.
struct Value {
    bool present = false;
    ScriptPinType type = ScriptPinType::Number;
    std::array<uint32_t, 3> locals{};
};

// Builds one module from one graph. Run declares the imports and the column plan, then Handler
// adds a function for each event node. A refusal is recorded as a diagnostic and generation
// carries on, so one compile can report several nodes. The writer and the plan last for the whole
// module, while f_, values_ and marks_ belong to the handler being built.
class Emitter {
public:
    Emitter(const ScriptGraph& g, const ScriptCompileOptions& o, ScriptCompileResult& r) : g_(g), opt_(o), r_(r) {}

    void Run() {
        // 65536 pages is all a 32-bit index reaches; a larger maximum would make the module invalid.
        uint32_t maximum = WasmModuleWriter::kNoMaximum;
        // Shared wasm memory must declare a maximum. For 64-bit memory it is at least 65536 pages:
        // a setting of 20 gives 65536, and 100000 stays 100000. For 32-bit memory the next line
        // fixes it at 65536.
        if (opt_.sharedMemory) maximum = std::max<uint32_t>(uint32_t(std::max(opt_.maximumPages, 0)), 65536u);
        if (opt_.sharedMemory && !opt_.memory64) maximum = 65536u;
        w_.AddMemoryImport("env", "memory", 1, maximum, opt_.sharedMemory, opt_.memory64);
        // Wasm numbers imported functions ahead of the module's own, so both imports are declared
        // before any handler is added.
        deltaTime_ = uint32_t(w_.AddFunctionImport("env", "deltaTime", {{}, {WasmType::F32}}));
        keyDown_ = uint32_t(w_.AddFunctionImport("env", "keyDown", {{WasmType::I32}, {WasmType::I32}}));
        const size_t before = r_.diagnostics.size();
        plan_ = ScriptBuildColumnPlan(g_, r_.diagnostics);
        // Handlers address columns by plan slot, so no code is generated from a plan that raised
        // diagnostics, and the module stays unset.
        if (r_.diagnostics.size() != before) return;
        r_.laneColumns = plan_.columns;
        r_.componentOps = plan_.ops;
        // One address parameter per slot, followed by the row count.
        r_.handlerParamCount = plan_.slotCount + 1;
        std::vector<uint32_t> events;
        for (uint32_t i = 0; i < g_.NodeCount(); ++i)
            if (g_.nodeTypes[i] < C::kCount && C::Get(g_.nodeTypes[i]).kind == ScriptNodeKind::Event)
                events.push_back(g_.nodeIds[i]);
        // Handlers are emitted in node id order, so their order in the module does not depend on
        // how the nodes are stored in the graph.
        std::sort(events.begin(), events.end());
        for (uint32_t id : events) Handler(id);
        r_.module = w_.Assemble();
        r_.error = w_.Error();
    }

private:
    void Refuse(uint32_t id, std::string_view message) {
        r_.diagnostics.push_back({0, id, ScriptNodeMessage(id, message)});
    }

    const ScriptNodeType* TypeOf(uint32_t index) const {
        const uint16_t t = g_.nodeTypes[index];
        return t < C::kCount ? &C::Get(t) : nullptr;
    }

    void Handler(uint32_t eventId) {
        const uint32_t s = plan_.slotCount;
        WasmFunctionType type;
        type.params.assign(s, opt_.memory64 ? WasmType::I64 : WasmType::I32);
        type.params.push_back(WasmType::I32);
        f_ = &w_.AddFunction(type);
        // Locals belong to a single function, so values computed for one handler mean nothing in
        // the next and everything is evaluated afresh.
        values_.assign(g_.NodeCount(), Value{});
        marks_.assign(g_.NodeCount(), 0);
        row_ = f_->AddLocal(WasmType::I32);
        end_ = f_->AddLocal(WasmType::I32);
        // Parameter s is the row count, as the slot addresses take parameters 0 to s - 1. The loop
        // counts in bytes of 4 per row: 3 rows give offsets 0, 4 and 8 and stop at 12. Wasm locals
        // start at zero, so row_ needs no initial store, and a count of 0 leaves before the first
        // row.
        f_->LocalGet(s);
        f_->I32Const(4);
        f_->Emit(WasmOp::I32Mul);
        f_->LocalSet(end_);
        f_->Block(WasmType::Empty);
        f_->Loop(WasmType::Empty);
        f_->LocalGet(row_);
        f_->LocalGet(end_);
        f_->Emit(WasmOp::I32GeS);
        // Depth 1 is the enclosing block, so this leaves the loop; the branch to depth 0 at the
        // bottom returns to its top.
        f_->BrIf(1);
        std::vector<uint32_t> chain;
        std::vector<uint8_t> seen(g_.NodeCount(), 0);
        // All inputs of the chain are evaluated before any statement, outside every If. Were a
        // value computed inside one arm, the other arm or the code after it could read a local
        // that was not set for this row.
        Collect(g_.NextExec(eventId, 0), seen, chain);
        for (uint32_t index : chain) EvaluateInputs(index);
        // EmitChain walks the same nodes again and stops at the first one marked as seen, so the
        // marks must be cleared between the walks.
        std::fill(seen.begin(), seen.end(), 0);
        EmitChain(g_.NextExec(eventId, 0), seen);
        f_->LocalGet(row_);
        f_->I32Const(4);
        f_->Emit(WasmOp::I32Add);
        f_->LocalSet(row_);
        f_->Br(0);
        f_->End();
        f_->End();
        const std::string_view name = ScriptGraphCompiler::ExportNameOf(g_.nodeTypes[g_.IndexOf(eventId)]);
        w_.AddExport(name, f_->FunctionIndex());
        r_.exportNames.emplace_back(name);
    }

    // Lists the statements reachable from an exec edge. On a Branch, outputs 0 and 1 are the two
    // arms and output 2 carries on after them. The seen marks end the walk when exec edges lead
    // back to an earlier node. EmitChain follows the same edges; a change to one walk must be made
    // in the other, or a statement may read an input that was not evaluated.
    void Collect(uint32_t id, std::vector<uint8_t>& seen, std::vector<uint32_t>& chain) {
        for (uint32_t index; (index = g_.IndexOf(id)) != kNoIndex && !seen[index];) {
            seen[index] = 1;
            chain.push_back(index);
            if (g_.nodeTypes[index] == C::Branch) {
                Collect(g_.NextExec(id, 0), seen, chain);
                Collect(g_.NextExec(id, 1), seen, chain);
                id = g_.NextExec(id, 2);
            } else {
                id = g_.NextExec(id, 0);
            }
        }
    }

    // A post-order walk: the sources of a node are emitted before the node itself. Marks are 0 for
    // untouched, 1 for in progress and 2 for done. Meeting a 1 means the data edges have come back
    // to a node still waiting for its inputs, and a 2 lets a value feeding several pins be
    // computed once per row.
    void EvaluateInputs(uint32_t index) {
        const ScriptNodeType* t = TypeOf(index);
        const uint32_t id = g_.nodeIds[index];
        for (uint8_t pin = 0; t && pin < t->inputCount; ++pin) {
            const uint32_t edge = g_.DataEdgeInto(id, pin);
            if (edge == kNoIndex) continue;
            const uint32_t source = g_.IndexOf(g_.dataSourceIds[edge]);
            if (source == kNoIndex || marks_[source] == 2) continue;
            if (marks_[source] == 1) {
                Refuse(g_.nodeIds[source], kCycle);
                continue;
            }
            marks_[source] = 1;
            EvaluateInputs(source);
            EmitValue(source);
            marks_[source] = 2;
        }
    }

    // Pushes lane `lane` of input `pin` of the node at `index`.
    void Input(uint32_t index, uint8_t pin, uint32_t lane) {
        const uint32_t id = g_.nodeIds[index];
        const ScriptPinType type = TypeOf(index)->inputTypes[pin];
        const uint32_t edge = g_.DataEdgeInto(id, pin);
        if (edge != kNoIndex) {
            const uint32_t source = g_.IndexOf(g_.dataSourceIds[edge]);
            if (source == kNoIndex || !values_[source].present) {
                Refuse(id, kNoValue);
                return f_->I32Const(0);
            }
            // Types must match exactly, since a bool is held in an i32 local and a number in an
            // f32 local.
            if (values_[source].type != type) {
                Refuse(id, kWrongType);
                return f_->I32Const(0);
            }
            return f_->LocalGet(values_[source].locals[type == ScriptPinType::Vec3 ? lane : 0]);
        }
        // An unconnected pin takes its inline literal. With no literal the lanes stay zero, giving
        // 0, false or a zero vector.
        float lanes[3] = {0, 0, 0};
        const std::string_view literal = g_.InlineLiteral(id, pin);
        if (!literal.empty() && !ScriptGraphCompiler::ParseLiteral(type, literal, lanes)) Refuse(id, kBadLiteral);
        if (type == ScriptPinType::Bool) return f_->I32Const(lanes[0] != 0 ? 1 : 0);
        f_->F32Const(lanes[type == ScriptPinType::Vec3 ? lane : 0]);
    }

    // Pushes the address of the current row's float in the given slot. The row offset is 32-bit,
    // so with 64-bit memory it is widened before being added to the 64-bit slot address.
    void Address(uint32_t slot) {
        f_->LocalGet(slot);
        f_->LocalGet(row_);
        if (opt_.memory64) {
            f_->Emit(WasmOp::I64ExtendI32U);
            f_->Emit(WasmOp::I64Add);
        } else {
            f_->Emit(WasmOp::I32Add);
        }
    }

    // The node's first slot; a refusal (and slot 0) when the plan cannot serve it.
    uint32_t Slot(uint32_t index) {
        const uint32_t slot = plan_.SlotOf(g_, index);
        if (slot != kNoIndex) return slot;
        // The lookup does not say why it failed, so the column request is resolved again just to
        // obtain the text of the refusal.
        const ScriptColumnRequest q = ScriptNodeColumnRequest(g_, index);
        const ScriptColumnResolution r = ScriptPlanColumns(q.text, q.lanes, q.writes);
        Refuse(g_.nodeIds[index], r.ok ? "names a column the plan does not hold" : r.refusal);
        return 0;
    }

    // A parameter the node does not carry reads as 0.
    float Param(uint32_t index, uint32_t k) const {
        return k < g_.paramCounts[index] ? g_.params[g_.paramOffsets[index] + k] : 0.0f;
    }

    void EmitValue(uint32_t index) {
        const ScriptNodeType* t = TypeOf(index);
        // Returning here leaves the value not present, so a pin that reads it is refused as well,
        // by Input.
        if (t == nullptr || t->kind != ScriptNodeKind::Value) return Refuse(g_.nodeIds[index], kNotValue);
        Value v;
        v.type = t->outputType;
        const uint32_t lanes = ScriptPinLaneCount(v.type);
        const uint8_t localType = v.type == ScriptPinType::Bool ? WasmType::I32 : WasmType::F32;
        for (uint32_t l = 0; l < lanes; ++l) v.locals[l] = f_->AddLocal(localType);
        const uint16_t type = g_.nodeTypes[index];
        for (uint32_t l = 0; l < lanes; ++l) {
            // Each case must push exactly one value of the lane's type, because the LocalSet after
            // the switch pops it. A new value node needs its case here.
            switch (type) {
                case C::DeltaTime: f_->Call(deltaTime_); break;
                case C::GetPosition: case C::GetVelocity: case C::GetVec3: case C::GetNumber:
                    // The lanes of a vector lie in consecutive slots, each with its own float
                    // array: lane 2 of a column at slot 5 is read through slot 7.
                    Address(Slot(index) + l);
                    f_->F32Load(0, 2);
                    break;
                case C::KeyDown: {
                    uint32_t code = 0;
                    if (!ScriptGraphCompiler::KeyCode(ScriptNodeAttribute(g_, index), code)) {
                        Refuse(g_.nodeIds[index], kUnknownKey);
                        code = 0;
                    }
                    f_->I32Const(int32_t(code));
                    f_->Call(keyDown_);
                    break;
                }
                case C::UiClicked: case C::UiHoverEnter:
                    // The flags are stored as a float, so the number is cut to an integer and one
                    // bit is tested. A stored 17 satisfies both nodes, as 17 & 1 and 17 & 16 are
                    // both non-zero; a stored 2 satisfies neither.
                    Address(Slot(index));
                    f_->F32Load(0, 2);
                    f_->Emit(WasmOp::I32TruncF32U);
                    f_->I32Const(type == C::UiClicked ? 1 : 16);
                    f_->Emit(WasmOp::I32And);
                    f_->I32Const(0);
                    f_->Emit(WasmOp::I32Ne);
                    break;
                case C::ConstNumber: case C::ConstVec3: f_->F32Const(Param(index, l)); break;
                case C::AddNumber: case C::MulNumber: case C::AddVec3:
                    Input(index, 0, l);
                    Input(index, 1, l);
                    f_->Emit(type == C::MulNumber ? WasmOp::F32Mul : WasmOp::F32Add);
                    break;
                case C::ScaleVec3:
                    Input(index, 0, l);
                    // The factor is a plain number, so its lane 0 is used for each lane of the
                    // vector.
                    Input(index, 1, 0);
                    f_->Emit(WasmOp::F32Mul);
                    break;
                case C::Greater: case C::Equal:
                    Input(index, 0, 0);
                    Input(index, 1, 0);
                    // Both are plain float comparisons: Equal has no tolerance, and a NaN operand
                    // makes either one false.
                    f_->Emit(type == C::Greater ? WasmOp::F32Gt : WasmOp::F32Eq);
                    break;
                default: break;
            }
            f_->LocalSet(v.locals[l]);
        }
        v.present = true;
        values_[index] = v;
    }

    void EmitChain(uint32_t id, std::vector<uint8_t>& seen) {
        for (uint32_t index; (index = g_.IndexOf(id)) != kNoIndex && !seen[index];) {
            seen[index] = 1;
            if (g_.nodeTypes[index] == C::Branch) {
                // The If takes the condition pushed just before it. The Else is written only when
                // output 1 is connected, and the walk goes on from output 2 after the End, so
                // those statements run whichever arm was taken.
                Input(index, 0, 0);
                f_->If(WasmType::Empty);
                EmitChain(g_.NextExec(id, 0), seen);
                const uint32_t elseId = g_.NextExec(id, 1);
                if (elseId != kNoIndex) {
                    f_->Else();
                    EmitChain(elseId, seen);
                }
                f_->End();
                id = g_.NextExec(id, 2);
                continue;
            }
            EmitStatement(index);
            id = g_.NextExec(id, 0);
        }
    }

    void EmitStatement(uint32_t index) {
        switch (g_.nodeTypes[index]) {
            case C::SetPosition: case C::SetVelocity: case C::SetVec3: {
                const uint32_t slot = Slot(index);
                for (uint32_t l = 0; l < 3; ++l) {
                    // A wasm store takes the address first and then the value, which fixes the
                    // order of these two calls. Input reads locals or constants, so storing one
                    // lane cannot change the lanes still to be written.
                    Address(slot + l);
                    Input(index, 0, l);
                    f_->F32Store(0, 2);
                }
                return;
            }
            case C::SetNumber:
                Address(Slot(index));
                Input(index, 0, 0);
                f_->F32Store(0, 2);
                return;
            case C::AddComponent: case C::RemoveComponent: {
                const uint32_t slot = plan_.OpSlotOf(g_, index);
                Address(slot == kNoIndex ? 0 : slot);
                // The handler changes no component itself: it writes 1 into the operation's slot
                // for this row, as a mark to be read after the call.
                f_->F32Const(1.0f);
                f_->F32Store(0, 2);
                return;
            }
            // Event and value nodes end up here too when an exec edge leads to them.
            default: Refuse(g_.nodeIds[index], kNotStatement);
        }
    }

    const ScriptGraph& g_;
    const ScriptCompileOptions& opt_;
    ScriptCompileResult& r_;
    WasmModuleWriter w_;
    ScriptColumnPlan plan_;
    uint32_t deltaTime_ = 0, keyDown_ = 1;
    WasmFunctionBuilder* f_ = nullptr;
    uint32_t row_ = 0, end_ = 0;
    std::vector<Value> values_;
    std::vector<uint8_t> marks_;
};

}  // namespace

const uint32_t* ScriptGraphCompiler::KeyCodes(uint32_t& count) {
    static std::once_flag once;
    // 26 letters, 10 digits and 16 named keys make 52. The fill does not check the bound, so the
    // size must grow with the table. The array is static and filled once, so the returned pointer
    // stays valid.
    static std::array<uint32_t, 52> codes{};
    std::call_once(once, [] {
        size_t n = 0;
        for (uint32_t c = 'A'; c <= 'Z'; ++c) codes[n++] = c;
        for (uint32_t c = '0'; c <= '9'; ++c) codes[n++] = c;
        for (const NamedKey& k : kNamedKeys) codes[n++] = k.code;
    });
    count = static_cast<uint32_t>(codes.size());
    return codes.data();
}

bool ScriptGraphCompiler::KeyCode(std::string_view name, uint32_t& code) {
    // A key node with no name tests the space bar. Single letters must be upper case: "A" gives
    // 65, while "a" is unknown.
    if (name.empty()) name = "Space";
    if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9'))) {
        code = uint8_t(name[0]);
        return true;
    }
    for (const NamedKey& k : kNamedKeys) {
        if (k.name == name) {
            code = k.code;
            return true;
        }
    }
    return false;
}

bool ScriptGraphCompiler::ParseLiteral(ScriptPinType type, std::string_view text, float lanes[3]) {
    if (type == ScriptPinType::Bool) {
        const std::string_view t = TrimBlanks(text);
        if (t != "true" && t != "false") return false;
        lanes[0] = t == "true" ? 1.0f : 0.0f;
        return true;
    }
    if (type != ScriptPinType::Vec3) return CodeGenParseNumber(text, lanes[0]);
    std::string_view t = TrimBlanks(text);
    constexpr std::string_view kOpen = "ctx.vec3(";
    if (t.size() < kOpen.size() + 1 || t.substr(0, kOpen.size()) != kOpen || t.back() != ')') return false;
    // "ctx.vec3(1, 2, 3)" leaves "1, 2, 3". The first two rounds need a comma and the third must
    // find none, so two or four numbers are refused. The numbers are gathered in v, so the
    // caller's lanes stay unchanged when a later one fails.
    t = t.substr(kOpen.size(), t.size() - kOpen.size() - 1);
    float v[3];
    for (int k = 0; k < 3; ++k) {
        const size_t comma = t.find(',');
        if ((comma == std::string_view::npos) != (k == 2)) return false;
        if (!CodeGenParseNumber(t.substr(0, comma), v[k])) return false;
        if (k < 2) t.remove_prefix(comma + 1);
    }
    std::copy(v, v + 3, lanes);
    return true;
}

std::string_view ScriptGraphCompiler::ExportNameOf(uint16_t eventType) {
    // The event-export table: handler indices 0, 1, 2 name the exports the runtime calls.
    switch (eventType) {
        case C::OnStart: return WasmRuntime::ExportName(0);
        case C::OnUpdate: return WasmRuntime::ExportName(1);
        case C::OnUiEvent: return WasmRuntime::ExportName(2);
        default: return {};
    }
}

// Fills the result through the emitter: module, diagnostics, column plan and export names.
// Diagnostics are appended, so entries already in the result are kept.
void ScriptEmitModule(const ScriptGraph& graph, const ScriptCompileOptions& options, ScriptCompileResult& result) {
    Emitter(graph, options, result).Run();
}

}  // namespace Oskeldar::Quorvane
