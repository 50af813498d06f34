/*
 * Backs script loads and calls with two process-wide objects, each a static made on first use.
 * Latch refreshes the step and keys in place, while Begin opens a load in the report and Report
 * logs against the path it set.
 */
#include "Scripts/ScriptHost.h"

#include "Host/Log.h"
#include "Scripts/ScriptGraphCompiler.h"
#include "Scripts/WasmRuntime.h"
#include "graphics/Input/Input.h"

namespace Oskeldar::Quorvane {

ScriptHostInputs& ScriptHostInputs::Current() {
    static ScriptHostInputs inputs;
    return inputs;
}

void ScriptHostInputs::Latch(float deltaTime) {
    ScriptHostInputs& in = Current();
    in.deltaTime = deltaTime;
    uint32_t count = 0;
    const uint32_t* codes = ScriptGraphCompiler::KeyCodes(count);
    for (uint32_t i = 0; i < count; ++i)
        if (codes[i] < in.keys.size()) in.keys[codes[i]] = Graphics::IsKeyDown(int(codes[i])) ? 1 : 0;
}

ScriptLoadReport& ScriptLoadReport::Current() {
    static ScriptLoadReport report;
    return report;
}

void ScriptLoadReport::Begin(const std::string& assetPath) {
    path = assetPath;
    // modulesRunning, messagesReported and the call counters are not reset here because they count
    // across loads.
    textRead = compiled = instantiated = false;
    handlers = {};
    diagnosticCount = 0;
    firstDiagnostic.clear();
    moduleSize = 0;
    lastMessage.clear();
    runtimeName = std::string(WasmRuntime::Name());
    for (uint32_t i = 0; i < 3; ++i) capabilities[i] = WasmRuntime::Capability(i);
}

void ScriptLoadReport::Report(std::string_view text) {
    ++messagesReported;
    // The path comes from the last Begin, so a message sent before a new Begin is logged under the
    // previous asset.
    lastMessage = std::string(text);
    LogError("[Script] " + path + ": " + lastMessage);
}

}  // namespace Oskeldar::Quorvane
