#include "graphics/DebugMessages.h"

#include "Host/Log.h"

#include <cstring>

namespace Oskeldar::Quorvane::Graphics {
namespace {
// Tested in this order; the first is a layout complaint that follows a lost device.
constexpr const char* kInvalidLayoutMarker = "InvalidImageLayout";
constexpr const char* kConfirmedLossVuids[] = {
    "VUID-vkResetCommandBuffer-commandBuffer-00045",
    "VUID-vkBeginCommandBuffer-commandBuffer-00049",
    "VUID-vkQueueSubmit-pCommandBuffers",
    "VUID-vkResetFences-pFences-01123",
    "VUID-vkResetDescriptorPool-descriptorPool-00313",
};
}  // namespace

DebugMessageStats& GetDebugMessageStats() {
    static DebugMessageStats stats;
    return stats;
}

void WriteConsoleText(bool toStandardError, const std::string& text) { WriteToStdStream(toStandardError, text); }

void VulkanDebugCallback(DEBUG_MESSAGE_SEVERITY severity, const char* message, const char* function,
                         const char* file, int line) {
    if (severity == DEBUG_MESSAGE_SEVERITY_INFO) return;
    const char* text = message ? message : "";
    const bool invalidLayout = std::strstr(text, kInvalidLayoutMarker) != nullptr;
    bool confirmedLoss = false;
    for (const char* vuid : kConfirmedLossVuids)
        if (std::strstr(text, vuid)) {
            confirmedLoss = true;
            break;
        }
    auto& stats = GetDebugMessageStats();
    if (!invalidLayout && !confirmedLoss &&
        (severity == DEBUG_MESSAGE_SEVERITY_ERROR || severity == DEBUG_MESSAGE_SEVERITY_FATAL_ERROR))
        stats.errors.fetch_add(1);
    if (invalidLayout) return;
    if (confirmedLoss) {
        stats.deviceLossConfirmedVuids.fetch_add(1);
        return;
    }
    const char* word = severity == DEBUG_MESSAGE_SEVERITY_FATAL_ERROR ? "FATAL ERROR"
                       : severity == DEBUG_MESSAGE_SEVERITY_ERROR     ? "ERROR"
                                                                      : "WARNING";
    std::string out = "Diligent Engine: ";
    out += word;
    out += ": ";
    out += text;
    if (function && file) {
        out += " [";
        out += function;
        out += "(), ";
        out += file;
        out += ":";
        out += std::to_string(line);
        out += "]";
    }
    // A program that keeps the engine's problems off its console keeps the driver's too.
    if (!LogProblemsToConsole()) {
        LogWrite(out, severity == DEBUG_MESSAGE_SEVERITY_WARNING ? 1 : 2, 0);
        return;
    }
    out += "\n";
    WriteConsoleText(true, out);
}

void LogValidationSummary() {
    auto& stats = GetDebugMessageStats();
    LogLine::BeginInfo() << "[VulkanValidationFinal] vulkanErrors=" << stats.errors.load()
                         << " deviceLossConfirmedVuids=" << stats.deviceLossConfirmedVuids.load();
}

}  // namespace Oskeldar::Quorvane::Graphics
