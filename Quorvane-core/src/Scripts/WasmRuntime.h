#pragma once
// The WebAssembly runtime compiled scripts run through: one table of functions, which this
// build fills with its answers (no runtime: every instantiation and call fails with one
// text, so the run systems report instead of running). A test may install another table
// for its own length; no product code does. Main thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace Oskeldar::Quorvane {

struct ScriptHostInputs;

struct WasmRuntimeHooks {
    std::string_view name;
    bool capabilities[3] = {false, false, true};
    // The module form the runtime takes, handed to the compiler.
    bool sharedMemory = false;
    bool memory64 = true;
    int32_t maximumPages = 0;
    int32_t (*instantiate)(const uint8_t* bytes, size_t count, ScriptHostInputs* inputs, std::string& error) = nullptr;
    bool (*hasExport)(int32_t instance, uint32_t handlerIndex) = nullptr;
    bool (*callHandler)(int32_t instance, uint32_t handlerIndex, const uint64_t* slotAddresses, uint32_t rowCount,
                        std::string& error) = nullptr;
    void (*release)(int32_t instance) = nullptr;
};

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
    // Index 0..2; false past them.
    static bool Capability(uint32_t index);
    static const WasmRuntimeHooks& Hooks();
    // Installs a table (nullptr: this build's own) and returns the one it replaces.
    static const WasmRuntimeHooks* InstallHooks(const WasmRuntimeHooks* hooks);
};

}  // namespace Oskeldar::Quorvane
