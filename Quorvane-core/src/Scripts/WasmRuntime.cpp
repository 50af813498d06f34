/*
 * Forwards runtime calls through a single pointer to a hook table, which starts at a built-in
 * table whose instantiate and call fail with a fixed text. Installing another table redirects the
 * calls that follow.
 */
#include "Scripts/WasmRuntime.h"

namespace Oskeldar::Quorvane {
namespace {

int32_t AbsentInstantiate(const uint8_t*, size_t, ScriptHostInputs*, std::string& error) {
    error = WasmRuntime::kAbsentText;
    return -1;
}

bool AbsentCall(int32_t, uint32_t, const uint64_t*, uint32_t, std::string& error) {
    error = WasmRuntime::kAbsentText;
    return false;
}

// With no instance ever handed out, no export exists and release has nothing to free, so neither
// needs an error text.
bool AbsentExport(int32_t, uint32_t) { return false; }
void AbsentRelease(int32_t) {}

// Initialised by position, so the values have to follow the field order of WasmRuntimeHooks;
// hasExport comes before callHandler.
const WasmRuntimeHooks kAbsent{"none", {false, false, true}, false, true, 0,
                               AbsentInstantiate, AbsentExport, AbsentCall, AbsentRelease};

// Returns the pointer itself by reference so that InstallHooks can replace it. Only the address is
// kept, so an installed table has to outlive its use.
const WasmRuntimeHooks*& Installed() {
    static const WasmRuntimeHooks* hooks = &kAbsent;
    return hooks;
}

}  // namespace

const WasmRuntimeHooks& WasmRuntime::Hooks() { return *Installed(); }

const WasmRuntimeHooks* WasmRuntime::InstallHooks(const WasmRuntimeHooks* hooks) {
    const WasmRuntimeHooks* previous = Installed();
    // The pointer is never null, so Hooks can dereference it unchecked, and the returned previous
    // table can be passed back to restore it.
    Installed() = hooks ? hooks : &kAbsent;
    return previous;
}

int32_t WasmRuntime::Instantiate(const uint8_t* bytes, size_t count, ScriptHostInputs* inputs, std::string& error) {
    return Hooks().instantiate(bytes, count, inputs, error);
}

bool WasmRuntime::CallHandler(int32_t instance, uint32_t handlerIndex, const uint64_t* slotAddresses,
                              uint32_t rowCount, std::string& error) {
    return Hooks().callHandler(instance, handlerIndex, slotAddresses, rowCount, error);
}

std::string_view WasmRuntime::ExportName(uint32_t handlerIndex) {
    constexpr std::string_view kNames[] = {"onStart", "onUpdate", "onUiEvent"};
    return handlerIndex < 3 ? kNames[handlerIndex] : std::string_view();
}

bool WasmRuntime::HasExport(int32_t instance, uint32_t handlerIndex) { return Hooks().hasExport(instance, handlerIndex); }
void WasmRuntime::Release(int32_t instance) { Hooks().release(instance); }
std::string_view WasmRuntime::Name() { return Hooks().name; }
bool WasmRuntime::Capability(uint32_t index) { return index < 3 && Hooks().capabilities[index]; }

}  // namespace Oskeldar::Quorvane
