#include "Core/ProgramLine.h"

#include <atomic>
#include <iostream>
#include <string>

#include "Host/Log.h"

namespace Oskeldar::Brevanta::Core {

namespace {
std::atomic<bool> g_details_to_console{true};
std::atomic<const char*> g_program_name{"brevanta-browser"};

std::string Prefixed(std::string_view text) {
    std::string line = g_program_name.load(std::memory_order_relaxed);
    line.append(": ").append(text);
    return line;
}
}  // namespace

// Through std::cerr, so that a program or test that points its buffer elsewhere still gets
// the line; one insertion reaches stderr as one write.
void ProgramLine(std::string_view text) {
    std::string line = Prefixed(text);
    line.push_back('\n');
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
}

void ProgramDetail(std::string_view text) {
    if (g_details_to_console.load(std::memory_order_relaxed)) {
        ProgramLine(text);
        return;
    }
    Quorvane::LogInfo(Prefixed(text));
}

void SetProgramDetailsToConsole(bool on) { g_details_to_console.store(on, std::memory_order_relaxed); }

void SetProgramName(const char* name) { g_program_name.store(name, std::memory_order_relaxed); }

}  // namespace Oskeldar::Brevanta::Core
