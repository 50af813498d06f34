#pragma once
// Crash handling: fault signals are reported by a reporter thread started in advance
// (text report and dump into the crash folder), guarded by a watchdog thread that ends
// the process on a fixed schedule even when the report hangs.
#include <cstdint>
#include <string>

#include "Core/CrashTest.h"

namespace Oskeldar::Brevanta::Crash {

// Test switch values; 0 leaves the crash path as it ships.
enum : std::uint8_t {
    kCrashSwitchOff = 0,
    kCrashSwitchHangDump = 1,     // the dump writer never finishes: only the watchdog ends the process
    kCrashSwitchFailDump = 2,     // the dump fails after it was started
    kCrashSwitchSmallBuffer = 3,  // the report buffer holds 1,024 bytes, to show the cut
};

struct CrashHandlerSettings {
    std::string program;       // cut to 31 bytes
    std::string crash_folder;  // UTF-8 path; made absolute at installation
    bool write_minidumps = true;
    std::uint8_t test_switch = kCrashSwitchOff;
    std::string version;  // cut to 63 bytes; empty prints "unknown"
};

// Installs everything once and returns true; later calls only re-assert the handlers.
bool InstallCrashHandler(const CrashHandlerSettings& settings);

// Installs our fault handlers again where another component replaced one; after the first
// time a replacement is recorded as the breadcrumb mark "filter-replaced".
void EnsureTopLevelFilter();

// A 65,536-byte alternate signal stack for the calling thread (kept until it exits), so a
// stack overflow there can still be reported. True when it is in place.
bool ReserveOverflowStack();

// How many reporter threads the installation started (0 before, 2 after).
int CrashReporterThreads() noexcept;

// Provokes the fault of the kind on the calling thread; `abort` follows when it survives.
// The loader kind faults like null-read: the caller posts it to the loader thread.
[[noreturn]] void RaiseCrashTestFault(CrashTestKind kind);

}  // namespace Oskeldar::Brevanta::Crash
