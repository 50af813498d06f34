#pragma once
// Memory counters of the current process, read from /proc.
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane {

struct ProcessMemory {
    uint64_t privateBytes = 0;
    uint64_t peakPagefileBytes = 0;
    uint64_t workingSetBytes = 0;
};

// All fields 0 when the counters cannot be read.
ProcessMemory QueryProcessMemory();

// The counters from the texts of /proc/self/status and /proc/self/statm (either may be
// empty) and the page size.
ProcessMemory ParseProcessMemory(const std::string& statusText, const std::string& statmText, uint64_t pageSize);

}  // namespace Oskeldar::Quorvane
