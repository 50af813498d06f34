#pragma once
// The vector extensions this processor offers and its OS saves the registers of, read once
// from CPUID and XGETBV. Not the compiler's cpu-supports builtin: clang (the fuzz build)
// does not know every feature name g++ does. Any thread.
namespace Oskeldar::Quorvane {

struct CpuFeatures {
    bool avx = false;   // with the YMM state saved by the OS
    bool fma = false;   // VEX-encoded: only with avx
    bool f16c = false;  // VEX-encoded: only with avx
    bool avx2 = false;
};
const CpuFeatures& Cpu();

}  // namespace Oskeldar::Quorvane
