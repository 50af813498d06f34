#pragma once
// Process-wide objects set up before main: the random generator for asset and resource
// ids, the start-up reference times, the sRGB decoding table, and small utilities.
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane {

// Next value of the process-wide MT19937-64 generator, seeded once from the random
// device. Not locked: one thread at a time.
uint64_t RandomU64();

// Hexadecimal text to a number as `std::istringstream >> std::hex` reads it into a
// uint64_t: leading blanks skipped, an optional sign (a minus wraps modulo 2^64), an
// optional 0x/0X, stops at the first non-digit; no number gives 0, more than 64 bits
// gives UINT64_MAX.
uint64_t ParseHexU64(const std::string& text);

// Steady-clock nanoseconds taken at static initialisation.
int64_t StartupSteadyNs();
// Milliseconds that had passed since the process was created when StartupSteadyNs was
// taken; 0 when the process times cannot be read.
double StartupProcessAgeMs();

// 256 entries: the sRGB transfer of i / 255 to linear light.
const float* SrgbToLinearTable();

}  // namespace Oskeldar::Quorvane
