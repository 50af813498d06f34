#pragma once
// Peak resident growth of one call, from a reset high-water mark (Linux /proc).
#include <cstring>
#include <fstream>
#include <string>

namespace QvBench {

inline long StatusKiB(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

template <class F>
double PeakMiB(F&& f) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long base = StatusKiB("VmRSS:");
    f();
    return (StatusKiB("VmHWM:") - base) / 1024.0;
}

}  // namespace QvBench
