#pragma once
// The WebAssembly runtime hooks compiled scripts run through. This build carries no
// runtime: every instantiation and call fails with one text, so the run systems report
// instead of running. Stateless; any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace Oskeldar::Quorvane {

struct ScriptHostInputs;

class WasmRuntime {
public:
    static constexpr std::string_view kAbsentText =
        "no WebAssembly runtime on this platform -- compiled scripts run in the web build";

    // An instance handle, or -1 with `error` set.
    static int32_t Instantiate(const uint8_t* bytes, size_t count, ScriptHostInputs* inputs, std::string& error);
    static bool CallHandler(int32_t instance, uint32_t handlerIndex, const uint64_t* slotAddresses,
                            uint32_t rowCount, std::string& error);
    // "onStart", "onUpdate", "onUiEvent" for 0..2; empty for any other index.
    static std::string_view ExportName(uint32_t handlerIndex);
    static bool HasExport(int32_t instance, uint32_t handlerIndex);
    static void Release(int32_t instance);
    static std::string_view Name();
};

}  // namespace Oskeldar::Quorvane
