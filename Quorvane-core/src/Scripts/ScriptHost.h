#pragma once
// Process-wide state behind script loads and calls: the host inputs every instance reads
// through its "deltaTime" and "keyDown" imports, and the load report every message of a
// load or call goes through. Main thread, unsynchronised.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Oskeldar::Quorvane {

struct ScriptHostInputs {
    float deltaTime = 0;
    std::array<uint8_t, 512> keys{};  // by GLFW key code; only the compiler's key codes are refreshed

    static ScriptHostInputs& Current();
    // Stores the step and refreshes each compiler key code in 0..511 from the key state.
    static void Latch(float deltaTime);
};

struct ScriptLoadReport {
    // The most recent load.
    std::string path;
    std::string runtimeName;
    std::array<bool, 3> capabilities{};
    bool textRead = false;
    bool compiled = false;
    uint32_t diagnosticCount = 0;
    std::string firstDiagnostic;
    uint32_t moduleSize = 0;
    bool instantiated = false;
    std::array<bool, 3> handlers{};
    std::string lastMessage;
    // The process.
    uint32_t modulesRunning = 0;
    uint32_t messagesReported = 0;
    std::array<uint64_t, 3> callsByKind{};  // onStart, onUpdate, onUiEvent
    uint64_t callsSucceeded = 0;
    uint64_t rowsPassed = 0;
    uint64_t callsFailed = 0;

    static ScriptLoadReport& Current();
    // Starts a load of `path`: clears the per-load fields, records the runtime.
    void Begin(const std::string& assetPath);
    // ERROR "[Script] " + path + ": " + text; kept as the last message.
    void Report(std::string_view text);
};

}  // namespace Oskeldar::Quorvane
