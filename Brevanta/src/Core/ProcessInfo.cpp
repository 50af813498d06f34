#include "Core/ProcessInfo.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "Host/ProcessMemory.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator stands in for glibc's, whose counters then stay at zero.
extern "C" std::size_t __sanitizer_get_heap_size();
#endif

namespace Oskeldar::Brevanta::Browser {

void AttachParentConsole() {}

std::optional<std::string> ReadEnvironmentVariable(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

std::filesystem::path ExecutableFolder() {
    // readlink cuts silently: grow the buffer until the name fits with room to spare.
    std::vector<char> buf(260);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (std::size_t(n) < buf.size()) {
            std::filesystem::path exe(std::string(buf.data(), std::size_t(n)));
            return exe.parent_path();
        }
        buf.resize(buf.size() * 2);
    }
}

std::uint32_t ThreadsFromStatus(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (line.rfind("Threads:", 0) == 0) {
            std::uint64_t v = 0;
            bool any = false;
            for (char c : line.substr(8)) {
                if (c >= '0' && c <= '9') {
                    v = v * 10 + std::uint64_t(c - '0');
                    any = true;
                    if (v > 0xFFFFFFFFull) return 0;
                } else if (any) {
                    break;
                }
            }
            return any ? std::uint32_t(v) : 0;
        }
        at = end + 1;
    }
    return 0;
}

ProcessMemoryStats QueryProcessMemoryStats() {
    ProcessMemoryStats s;
    Quorvane::ProcessMemory m = Quorvane::QueryProcessMemory();
    s.private_bytes = m.privateBytes;
    s.peak_private_bytes = m.peakPagefileBytes;
    s.working_set = m.workingSetBytes;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    s.heap_committed = __sanitizer_get_heap_size();
#else
    struct mallinfo2 mi = ::mallinfo2();
    s.heap_committed = std::uint64_t(mi.arena) + std::uint64_t(mi.hblkhd);
#endif
    s.heaps = 1;
    std::ifstream in("/proc/self/status");
    if (in) {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        s.threads = ThreadsFromStatus(text);
    }
    return s;
}

}  // namespace Oskeldar::Brevanta::Browser
