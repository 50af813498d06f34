#pragma once
// Small process-level services of the browser: the console, environment variables, the
// executable's folder and the process's memory and thread counters. Any thread may call.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Oskeldar::Brevanta::Browser {

// The standard streams stay as the parent set them up; there is no console to attach to.
void AttachParentConsole();

// The variable's value; missing when unset or set to an empty value.
std::optional<std::string> ReadEnvironmentVariable(const char* name);

// The folder of the running executable, whatever the length of its path; empty when
// /proc/self/exe cannot be read.
std::filesystem::path ExecutableFolder();

// Every field 0 when it cannot be read.
struct ProcessMemoryStats {
    std::uint64_t private_bytes = 0;
    std::uint64_t peak_private_bytes = 0;
    std::uint64_t working_set = 0;
    std::uint64_t heap_committed = 0;  // bytes the allocator holds from the system
    std::uint32_t heaps = 0;           // how many heaps were summarised (one here)
    std::uint32_t threads = 0;
};

ProcessMemoryStats QueryProcessMemoryStats();

// The "Threads:" count of a /proc/<pid>/status text; 0 when absent.
std::uint32_t ThreadsFromStatus(const std::string& status_text);

}  // namespace Oskeldar::Brevanta::Browser
