#include "Host/ProcessMemory.h"

#include <charconv>
#include <cstdio>
#include <unistd.h>

namespace Oskeldar::Quorvane {
namespace {

std::string ReadSmallFile(const char* path) {
    std::string text;
    FILE* f = std::fopen(path, "r");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

// The value of a "Key:   123 kB" line in bytes; false when the key is absent.
bool StatusKiB(const std::string& text, const char* key, uint64_t& bytes) {
    std::string needle = std::string(key) + ":";
    size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        if (pos == 0 || text[pos - 1] == '\n') break;
        pos += needle.size();
    }
    if (pos == std::string::npos) return false;
    const char* p = text.data() + pos + needle.size();
    const char* end = text.data() + text.size();
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    uint64_t kib = 0;
    auto [next, ec] = std::from_chars(p, end, kib);
    if (ec != std::errc() || next == p) return false;
    bytes = kib * 1024;
    return true;
}

}  // namespace

// How the Windows counters map onto Linux:
// - private usage (committed private memory) -> RssAnon + VmSwap: the process's own
//   anonymous pages, resident or swapped out; without RssAnon, statm's
//   (resident - shared) pages;
// - peak page-file usage (the high-water mark of private usage) -> VmHWM, the peak
//   resident set: Linux keeps no peak of private memory alone;
// - working set -> VmRSS, or statm's resident pages.
ProcessMemory ParseProcessMemory(const std::string& statusText, const std::string& statmText, uint64_t pageSize) {
    ProcessMemory m;
    uint64_t statmResident = 0, statmShared = 0;
    bool haveStatm = false;
    {
        const char* p = statmText.data();
        const char* end = p + statmText.size();
        uint64_t fields[3] = {0, 0, 0};
        int i = 0;
        for (; i < 3 && p < end; ++i) {
            while (p < end && *p == ' ') ++p;
            auto [next, ec] = std::from_chars(p, end, fields[i]);
            if (ec != std::errc() || next == p) break;
            p = next;
        }
        if (i == 3) {
            haveStatm = true;
            statmResident = fields[1];
            statmShared = fields[2];
        }
    }

    uint64_t anon = 0, swap = 0, hwm = 0, rss = 0;
    if (StatusKiB(statusText, "RssAnon", anon)) {
        StatusKiB(statusText, "VmSwap", swap);
        m.privateBytes = anon + swap;
    } else if (haveStatm) {
        m.privateBytes = (statmResident > statmShared ? statmResident - statmShared : 0) * pageSize;
    }
    if (StatusKiB(statusText, "VmRSS", rss))
        m.workingSetBytes = rss;
    else if (haveStatm)
        m.workingSetBytes = statmResident * pageSize;
    if (StatusKiB(statusText, "VmHWM", hwm)) m.peakPagefileBytes = hwm;
    return m;
}

ProcessMemory QueryProcessMemory() {
    long page = ::sysconf(_SC_PAGESIZE);
    return ParseProcessMemory(ReadSmallFile("/proc/self/status"), ReadSmallFile("/proc/self/statm"),
                              page > 0 ? uint64_t(page) : 4096);
}

}  // namespace Oskeldar::Quorvane
