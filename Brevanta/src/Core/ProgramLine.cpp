#include "Core/ProgramLine.h"

#include <atomic>
#include <iostream>
#include <string>

#include "Host/Log.h"

namespace Oskeldar::Brevanta::Core {

namespace {
std::atomic<bool> g_details_to_console{true};
}  // namespace

// Through std::cerr, so that a program or test that points its buffer elsewhere still gets
// the line; one insertion reaches stderr as one write.
void ProgramLine(std::string_view text) {
    std::string line = "brevanta-browser: ";
    line.append(text).push_back('\n');
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
}

void ProgramDetail(std::string_view text) {
    if (g_details_to_console.load(std::memory_order_relaxed)) {
        ProgramLine(text);
        return;
    }
    Quorvane::LogInfo("brevanta-browser: " + std::string(text));
}

void SetProgramDetailsToConsole(bool on) { g_details_to_console.store(on, std::memory_order_relaxed); }

}  // namespace Oskeldar::Brevanta::Core
