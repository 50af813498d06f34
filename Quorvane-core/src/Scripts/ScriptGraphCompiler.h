#pragma once
// Turns a script document into a WebAssembly module, or refuses it with one diagnostic per
// problem. A compile is one call with local state; the component registry is only read and
// the key table is built once, so compiles may run on any thread.
#include <cstdint>
#include <string_view>

#include "Scripts/ScriptColumnPlan.h"
#include "Scripts/ScriptGraph.h"

namespace Oskeldar::Quorvane {

struct ScriptCompileOptions {
    bool sharedMemory = false;
    bool memory64 = false;   // lane addresses i64, memory imported with a 64-bit index
    int32_t maximumPages = 0;  // read only for a shared memory
};

class ScriptGraphCompiler {
public:
    static ScriptCompileResult Compile(const ScriptDocument& document, const ScriptCompileOptions& options);
    static ScriptColumnResolution PlanColumns(std::string_view request, uint32_t lanes, bool writes) {
        return ScriptPlanColumns(request, lanes, writes);
    }
    // 65..90, 48..57, then the sixteen named keys in table order; built once per process.
    static const uint32_t* KeyCodes(uint32_t& count);
    // The code of a key name ("Space" when empty); false for a name that is no key.
    static bool KeyCode(std::string_view name, uint32_t& code);
    // A literal of the pin type; false when the text does not read as one.
    static bool ParseLiteral(ScriptPinType type, std::string_view text, float lanes[3]);
    // "onStart", "onUpdate", "onUiEvent" for the event types; empty for any other type.
    static std::string_view ExportNameOf(uint16_t eventType);
};

// Emission after the checks: imports, column plan, one handler per event node in ascending
// id, assembly. Refusals are appended to the result's diagnostics.
void ScriptEmitModule(const ScriptGraph& graph, const ScriptCompileOptions& options, ScriptCompileResult& result);

}  // namespace Oskeldar::Quorvane
