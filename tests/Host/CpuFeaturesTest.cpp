// The processor's features read from CPUID against g++'s own detection of the same names.
#include "Host/CpuFeatures.h"

#include <gtest/gtest.h>

namespace {

using Oskeldar::Quorvane::Cpu;

TEST(CpuFeatures, AgreeWithTheCompilersDetection) {
    struct Case {
        const char* name;
        bool ours, compilers;
    };
    const Case cases[] = {
        {"avx", Cpu().avx, bool(__builtin_cpu_supports("avx"))},
        {"fma", Cpu().fma, bool(__builtin_cpu_supports("fma"))},
        {"f16c", Cpu().f16c, bool(__builtin_cpu_supports("f16c"))},
        {"avx2", Cpu().avx2, bool(__builtin_cpu_supports("avx2"))},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ours, c.compilers) << c.name;
    // The VEX-encoded ones need the saved YMM state.
    if (!Cpu().avx) {
        EXPECT_FALSE(Cpu().f16c || Cpu().fma || Cpu().avx2);
    }
}

}  // namespace
