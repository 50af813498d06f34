#include "Host/Startup.h"
#include "Host/MonotonicClock.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <unistd.h>

namespace Oskeldar::Quorvane {
namespace {

std::mt19937_64& Generator() {
    static std::mt19937_64 gen{std::random_device{}()};
    return gen;
}


// Process creation from /proc/self/stat (field 22, clock ticks since boot) against the
// boot-time clock.
double ReadProcessAgeMs() {
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return 0.0;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name may hold blanks and parentheses: fields count from the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0.0;
    int field = 2;
    unsigned long long start = 0;
    for (const char* c = p + 1; *c; ++c) {
        if (*c == ' ') {
            ++field;
            if (field == 22) {
                start = 0;
                for (const char* d = c + 1; *d >= '0' && *d <= '9'; ++d) start = start * 10 + unsigned(*d - '0');
                break;
            }
        }
    }
    long ticks = ::sysconf(_SC_CLK_TCK);
    timespec ts{};
    if (ticks <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0.0;
    double nowMs = double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
    double startMs = double(start) * 1000.0 / double(ticks);
    return nowMs > startMs ? nowMs - startMs : 0.0;
}

struct StartupTimes {
    int64_t steadyNs = SteadyNowNs();
    double ageMs = ReadProcessAgeMs();
};

StartupTimes& Times() {
    static StartupTimes t;
    return t;
}

// Touch the reference times during static initialisation so they mark the start.
[[maybe_unused]] const bool g_timesTaken = (Times(), Generator(), true);

struct SrgbTable {
    float v[256];
    SrgbTable() {
        for (int i = 0; i < 256; ++i) {
            double c = i / 255.0;
            v[i] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
    }
};

}  // namespace

uint64_t RandomU64() {
    static std::uniform_int_distribution<uint64_t> dist(0, UINT64_MAX);
    return dist(Generator());
}

uint64_t ParseHexU64(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // "0x" with no digit after it reads as no number, which is 0 either way.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        int d = digit(text[i]);
        if (d < 0) break;
        if (value > (UINT64_MAX >> 4)) overflow = true;
        value = (value << 4) | uint64_t(d);
    }
    if (overflow) return UINT64_MAX;
    return negative ? uint64_t(0) - value : value;  // unsigned extraction wraps a minus sign
}

int64_t StartupSteadyNs() { return Times().steadyNs; }
double StartupProcessAgeMs() { return Times().ageMs; }

const float* SrgbToLinearTable() {
    static const SrgbTable table;
    return table.v;
}

}  // namespace Oskeldar::Quorvane
