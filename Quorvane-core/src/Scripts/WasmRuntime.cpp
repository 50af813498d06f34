#include "Scripts/WasmRuntime.h"

namespace Oskeldar::Quorvane {

int32_t WasmRuntime::Instantiate(const uint8_t*, size_t, ScriptHostInputs*, std::string& error) {
    error = kAbsentText;
    return -1;
}

bool WasmRuntime::CallHandler(int32_t, uint32_t, const uint64_t*, uint32_t, std::string& error) {
    error = kAbsentText;
    return false;
}

std::string_view WasmRuntime::ExportName(uint32_t handlerIndex) {
    constexpr std::string_view kNames[] = {"onStart", "onUpdate", "onUiEvent"};
    return handlerIndex < 3 ? kNames[handlerIndex] : std::string_view();
}

bool WasmRuntime::HasExport(int32_t, uint32_t) { return false; }
void WasmRuntime::Release(int32_t) {}
std::string_view WasmRuntime::Name() { return "none"; }

}  // namespace Oskeldar::Quorvane
