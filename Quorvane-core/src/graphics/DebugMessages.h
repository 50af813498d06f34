#pragma once
// The render layer's debug-message callback: prints what a developer should see on
// standard error, silently counts the messages that signal a lost device, and counts
// errors for the validation summary printed at shutdown on request.
#include "graphics/GraphicsTypes.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane::Graphics {

struct DebugMessageStats {
    std::atomic<uint64_t> errors{0};
    std::atomic<uint64_t> deviceLossConfirmedVuids{0};
};

DebugMessageStats& GetDebugMessageStats();

void VulkanDebugCallback(DEBUG_MESSAGE_SEVERITY severity, const char* message, const char* function,
                         const char* file, int line);

// Writes the text's bytes unchanged to standard error (flag set) or standard output.
void WriteConsoleText(bool toStandardError, const std::string& text);

// "[VulkanValidationFinal] vulkanErrors=N deviceLossConfirmedVuids=M"
void LogValidationSummary();

}  // namespace Oskeldar::Quorvane::Graphics
