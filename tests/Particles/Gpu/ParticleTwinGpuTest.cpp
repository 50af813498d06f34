// The shader helpers of "Particle.hlsli", run by a compute kernel on lavapipe over 100,000
// random states and inputs, equal their C++ twin: the integer outputs bit for bit, the
// float outputs within a small number of ulps (the kernel's transcendental functions and
// fused multiply-adds are the GPU's own).
#include <cmath>
#include <cstring>
#include <random>

#include "Host/FileUtils.h"
#include "Particles/ParticleShaderTwin.h"
#include "graphics/GpuCompute.h"
#include "graphics/GpuTestFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace T = ParticleTwin;

namespace {

// Generates input records, runs the CSTwin kernel once over them, reads the output buffer back and
// replays each state on the CPU through ParticleTwin, slot by slot. Kernel and replay share two
// agreements that must change together: the layout of the input floats and output words, and the
// order of the random calls, since these advance rs and shift whatever is drawn next. Differences
// are gathered as counts and worst distances during the loop and judged after it. A second test
// needs no GPU and checks the twin's ranges, means, smoothness and a few fixed values.
constexpr uint32_t kCount = 100000;
// The kernel text repeats this stride as the literal 24, so the two must change together.
constexpr uint32_t kWords = 24;  // outputs per state

// Entry point CSTwin: one state and one input record per thread.
constexpr const char* kKernel = R"(
StructuredBuffer<float4> QvTwinIn;     // 2 per thread: noise position + angle, cone direction + colour value
RWStructuredBuffer<uint> QvTwinOut;    // 24 per thread
cbuffer QvTwinConsts { uint qv_twinCount; uint qv_twinPad0; uint qv_twinPad1; uint qv_twinPad2; };

[numthreads(64, 1, 1)]
void CSTwin(uint3 tid : SV_DispatchThreadID)
{
    uint i = tid.x;
    if (i >= qv_twinCount) return;
    float4 a = QvTwinIn[i * 2];
    float4 b = QvTwinIn[i * 2 + 1];
    uint rs = i * 2654435761u + 12345u;
    uint o = i * 24;
    QvTwinOut[o + 0] = QvRandU32(rs);
    QvTwinOut[o + 1] = QvRandBam(rs);
    QvTwinOut[o + 2] = asuint(QvRand01(rs));
    QvTwinOut[o + 3] = asuint(QvRandRange(rs, -3.0, 5.0));
    float3 s = QvRandUnitSphere(rs);
    QvTwinOut[o + 4] = asuint(s.x);
    QvTwinOut[o + 5] = asuint(s.y);
    QvTwinOut[o + 6] = asuint(s.z);
    float3 c = QvConeDir(rs, b.xyz, a.w);
    QvTwinOut[o + 7] = asuint(c.x);
    QvTwinOut[o + 8] = asuint(c.y);
    QvTwinOut[o + 9] = asuint(c.z);
    float3 n = QvValueNoise3(a.xyz);
    QvTwinOut[o + 10] = asuint(n.x);
    QvTwinOut[o + 11] = asuint(n.y);
    QvTwinOut[o + 12] = asuint(n.z);
    uint packed = QvPackRgba(float4(b.w, a.w, b.w * 0.5, 1.0 - b.w));
    QvTwinOut[o + 13] = packed;
    float4 u = QvUnpackRgba(packed ^ (i * 40503u));
    QvTwinOut[o + 14] = asuint(u.x);
    QvTwinOut[o + 15] = asuint(u.w);
    QvTwinOut[o + 16] = rs;
    QvTwinOut[o + 17] = QvHash32(i);
}
)";

struct Inputs {
    std::vector<float> data;  // 8 floats per state
};

// Both sides read this one array, so the values drawn need not agree between standard libraries.
Inputs MakeInputs() {
    std::mt19937 rng(20261219);
    std::uniform_real_distribution<float> pos(-300.0f, 300.0f), unit(-1.0f, 1.0f), angle(0.0f, 3.14159265f),
        colour(-0.2f, 1.2f);
    Inputs in;
    in.data.resize(size_t(kCount) * 8);
    for (uint32_t i = 0; i < kCount; ++i) {
        float* a = &in.data[size_t(i) * 8];
        a[0] = pos(rng);
        a[1] = pos(rng);
        a[2] = pos(rng);
        // Every 97th state gets a zero angle and every 89th a zero direction, the two edge cases
        // of the cone; state 0 has both.
        a[3] = i % 97 == 0 ? 0.0f : angle(rng);
        a[4] = i % 89 == 0 ? 0.0f : unit(rng);
        a[5] = i % 89 == 0 ? 0.0f : unit(rng);
        a[6] = i % 89 == 0 ? 0.0f : unit(rng);
        // Reaches past 0..1 at both ends, so packing must limit its channels; -0.2 also yields 1.2
        // through the 1 - value channel.
        a[7] = colour(rng);
    }
    return in;
}

// Components of unit vectors come from the GPU's own sine and cosine: their error is
// measured in ulps of 1.0 (2^-23), the scale of the vector, not of a component near zero.
double UnitUlps(float a, float b) { return std::fabs(double(a) - double(b)) * 8388608.0; }

// Distance in representable floats; the two zeros are one value.
int64_t Ulps(float a, float b) {
    if (a == b) return 0;
    // A NaN has no distance, so the largest value is returned and exceeds the limit being tested.
    if (std::isnan(a) || std::isnan(b)) return INT64_MAX;
    auto key = [](float f) {
        int32_t i;
        std::memcpy(&i, &f, 4);
        // Float bits order negative numbers backwards, so they are mirrored below zero: the
        // negative float nearest zero gets key -1, the positive one gets 1, and they lie 2 apart.
        // Keys at the far ends differ by more than 32 bits can hold, hence int64_t.
        return i < 0 ? int64_t(INT32_MIN) - i : int64_t(i);
    };
    return std::llabs(key(a) - key(b));
}

// Undoes the kernel's asuint: the bits are copied, not converted.
float ParticleTwinGpuF(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

class ParticleTwinGpu : public QvGpuTest::GpuFixture {
public:
    // GoogleTest calls this pair once per suite, not once per test.
    static void SetUpTestSuite() { StartDevice(nullptr); }
    static void TearDownTestSuite() { StopDevice(); }
};

TEST_F(ParticleTwinGpu, IncludeFunctionsEqualTheirCppTwin) {
    const std::string include = readTextFile(std::string(QV_GRAPHICS_SHADER_ROOT) + "/CoreShaders/HLSL/Particle.hlsli");
    ASSERT_FALSE(include.empty());
    std::vector<uint8_t> got;
    const Inputs in = MakeInputs();
    {
        // The include text is placed in front of the kernel, so the helpers are defined before
        // CSTwin uses them.
        ComputeKernel k = GpuCompute::CreateComputeShaderFromSource("ParticleTwin", include + kKernel, "CSTwin", {},
                                                                    {nullptr, nullptr},
                                                                    SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, {nullptr, nullptr});
        ASSERT_TRUE(k.IsUsable());
        // Stride 16 is one float4 and stride 4 below is one uint, as the kernel declares the two
        // buffers.
        auto input = GpuCompute::CreateStructuredBuffer("QvTwinIn", in.data.size() * 4, 16, true);
        GpuCompute::UpdateBuffer(input, in.data.data(), in.data.size() * 4);
        auto output = GpuCompute::CreateStructuredBuffer("QvTwinOut", uint64_t(kCount) * kWords * 4, 4, false);
        const uint32_t consts[4] = {kCount, 0, 0, 0};
        auto cb = GpuCompute::CreateConstantBuffer("QvTwinConsts", sizeof consts, consts);
        ASSERT_TRUE(k.SetVariable("QvTwinConsts", cb));
        ASSERT_TRUE(k.BindBufferSRV("QvTwinIn", input));
        ASSERT_TRUE(k.BindBufferUAV("QvTwinOut", output));
        // Rounds up to whole groups of 64: 100,000 states need 1563 groups, or 100,032 threads,
        // and the last 32 return at the kernel's count test.
        k.Dispatch((kCount + 63) / 64, 1, 1);
        got = QvGpuTest::ReadBuffer(output, 0, uint64_t(kCount) * kWords * 4);
    }
    // The loop copies out of got by offset without a bounds check, so the size must be right
    // first.
    ASSERT_EQ(got.size(), size_t(kCount) * kWords * 4);

    uint64_t integerMismatches = 0;
    int64_t worstRand = 0, worstNoise = 0, worstUnpack = 0;
    double worstTrig = 0;
    double meanX = 0, meanY = 0, meanZ = 0, worstLength = 0;
    uint64_t coneChecked = 0;
    for (uint32_t i = 0; i < kCount; ++i) {
        uint32_t w[kWords];
        std::memcpy(w, &got[size_t(i) * kWords * 4], sizeof w);
        const float* a = &in.data[size_t(i) * 8];
        const float* b = a + 4;
        // Same seed formula as the kernel; unsigned arithmetic wraps modulo 2^32 on both sides.
        uint32_t rs = i * 2654435761u + 12345u;
        integerMismatches += T::RandU32(rs) != w[0];
        integerMismatches += T::RandBam(rs) != w[1];
        worstRand = std::max(worstRand, Ulps(T::Rand01(rs), ParticleTwinGpuF(w[2])));
        worstRand = std::max(worstRand, Ulps(T::RandRange(rs, -3.0f, 5.0f), ParticleTwinGpuF(w[3])));
        const T::Float3 s = T::RandUnitSphere(rs);
        worstTrig = std::max({worstTrig, UnitUlps(s.x, ParticleTwinGpuF(w[4])), UnitUlps(s.y, ParticleTwinGpuF(w[5])), UnitUlps(s.z, ParticleTwinGpuF(w[6]))});
        // The means and the length use the GPU's vectors, so they test the kernel's output itself
        // and not just its agreement with the twin.
        meanX += ParticleTwinGpuF(w[4]);
        meanY += ParticleTwinGpuF(w[5]);
        meanZ += ParticleTwinGpuF(w[6]);
        worstLength = std::max(worstLength, std::fabs(std::sqrt(double(ParticleTwinGpuF(w[4])) * ParticleTwinGpuF(w[4]) + double(ParticleTwinGpuF(w[5])) * ParticleTwinGpuF(w[5]) +
                                                                double(ParticleTwinGpuF(w[6])) * ParticleTwinGpuF(w[6])) - 1.0));
        const T::Float3 c = T::ConeDir(rs, {b[0], b[1], b[2]}, a[3]);
        worstTrig = std::max({worstTrig, UnitUlps(c.x, ParticleTwinGpuF(w[7])), UnitUlps(c.y, ParticleTwinGpuF(w[8])), UnitUlps(c.z, ParticleTwinGpuF(w[9]))});
        const T::Float3 n = T::ValueNoise3({a[0], a[1], a[2]});
        worstNoise = std::max({worstNoise, Ulps(n.x, ParticleTwinGpuF(w[10])), Ulps(n.y, ParticleTwinGpuF(w[11])), Ulps(n.z, ParticleTwinGpuF(w[12]))});
        const uint32_t packed = T::PackRgba(b[3], a[3], b[3] * 0.5f, 1.0f - b[3]);
        integerMismatches += packed != w[13];
        // The XOR varies the bytes from state to state. For the largest index, 99,999, the product
        // still fits 32 bits and reaches the top byte that channel 3 reads.
        const uint32_t flipped = packed ^ (i * 40503u);
        worstUnpack = std::max({worstUnpack, Ulps(T::UnpackChannel(flipped, 0), ParticleTwinGpuF(w[14])),
                                Ulps(T::UnpackChannel(flipped, 3), ParticleTwinGpuF(w[15]))});
        // The final state matches only if both sides advanced rs alike through all the calls
        // above.
        integerMismatches += rs != w[16];
        integerMismatches += T::Hash32(i) != w[17];
        // Angle 0 gives the direction itself; a zero direction gives +Y.
        if (a[3] == 0.0f || (b[0] == 0.0f && b[1] == 0.0f && b[2] == 0.0f)) {
            ++coneChecked;
            const float len = T::Length({b[0], b[1], b[2]});
            const T::Float3 d = len > 0 ? T::Float3{b[0] / len, b[1] / len, b[2] / len} : T::Float3{0, 1, 0};
            if (a[3] == 0.0f) {
                EXPECT_NEAR(ParticleTwinGpuF(w[7]), d.x, 1e-6f);
                EXPECT_NEAR(ParticleTwinGpuF(w[8]), d.y, 1e-6f);
                EXPECT_NEAR(ParticleTwinGpuF(w[9]), d.z, 1e-6f);
            }
            if (len == 0.0f) {
                // The y component is the cosine of the angle to +Y, so it may not fall below the
                // cosine of the cone's angle; the small slack absorbs rounding.
                EXPECT_GT(ParticleTwinGpuF(w[8]), std::cos(a[3]) - 1e-5f) << "cone around +Y";
            }
        }
    }
    EXPECT_EQ(integerMismatches, 0u);
    EXPECT_LE(worstRand, 1);
    EXPECT_LE(worstUnpack, 1);
    EXPECT_LE(worstTrig, 1) << "sphere and cone directions";
    EXPECT_LE(worstNoise, 1) << "value noise";
    // Guards against the cone checks being skipped unnoticed: the indices alone give 1031 + 1124 -
    // 12 = 2143 cases.
    EXPECT_GT(coneChecked, 1000u);
    // A component of a uniform unit vector has variance 1/3, so the mean of 100,000 has a standard
    // error near 0.0018 and 0.01 leaves over five of them.
    EXPECT_LT(std::fabs(meanX / kCount), 0.01);
    EXPECT_LT(std::fabs(meanY / kCount), 0.01);
    EXPECT_LT(std::fabs(meanZ / kCount), 0.01);
    EXPECT_LT(worstLength, 1e-5);
}

// The twin alone: uniform output, and the noise is smooth (small steps give small changes)
// and takes both signs.
TEST(ParticleTwin, DistributionsOfTheTwin) {
    // A fixed seed makes the statistical limits below pass or fail the same way on each run.
    uint32_t rs = 7;
    double sum = 0;
    uint32_t bamHigh = 0;
    for (int i = 0; i < 100000; ++i) {
        const float u = T::Rand01(rs);
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        sum += u;
        bamHigh += T::RandBam(rs) >= 32768;
        const float r = T::RandRange(rs, 2.0f, 3.0f);
        ASSERT_GE(r, 2.0f);
        // The upper end itself is accepted here, unlike for Rand01.
        ASSERT_LE(r, 3.0f);
    }
    EXPECT_NEAR(sum / 100000, 0.5, 0.005);
    EXPECT_NEAR(bamHigh / 100000.0, 0.5, 0.01);
    // Start at the opposite extremes so that sampled values replace them.
    float lo = 1, hi = -1;
    for (int i = 0; i < 2000; ++i) {
        const T::Float3 p{i * 0.037f, i * 0.011f - 5.0f, 3.0f};
        const T::Float3 q{p.x + 0.001f, p.y, p.z};
        const float v = T::ValueNoise3(p).x;
        // A step of 0.001 may change the value by less than 0.01, which a jump at a lattice border
        // would break.
        EXPECT_LT(std::fabs(v - T::ValueNoise3(q).x), 0.01f);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_LT(lo, -0.3f);
    EXPECT_GT(hi, 0.3f);
    // The polynomial sine and cosine against the C library's over whole turns.
    for (int i = -4000; i <= 4000; ++i) {
        // Covers -4 to 4 turns in thousandths, so negative angles and whole-turn wrapping are
        // included.
        const float turns = i / 1000.0f;
        const T::SinCos sc = T::SinCosTurns(turns);
        EXPECT_NEAR(sc.s, std::sin(turns * 6.283185307179586), 4e-7) << turns;
        EXPECT_NEAR(sc.c, std::cos(turns * 6.283185307179586), 4e-7) << turns;
    }
    // The first channel is the lowest byte: 1 gives FF, 0 gives 00, 0.5 rounds 127.5 up to 80, and
    // 2 is limited to FF.
    EXPECT_EQ(T::PackRgba(1, 0, 0.5f, 2), 0xFF80'00FFu);
    EXPECT_FLOAT_EQ(T::UnpackChannel(0x80FF0000u, 2), 1.0f);
}

}  // namespace
