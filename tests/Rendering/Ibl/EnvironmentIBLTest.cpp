// The image-based-lighting resources on lavapipe with the validation layer on: the
// fallback constants read back, the DFG table against a CPU importance-sampled reference,
// and the refusal of one texture.
#include "graphics/GpuTestFixture.h"

#include "Rendering/Ibl/EnvironmentIBL.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SharedResources.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;
using QvGfxTest::HalfToFloat;
using QvGfxTest::LogMessages;

// The split-sum integral in double precision: GGX importance sampling over a Hammersley
// set, separable Smith visibility with k = alpha / 2 (alpha = roughness squared).
void ReferenceDfg(double nDotV, double roughness, double& scale, double& bias) {
    // The reference follows the usual split: scale is the factor for the base reflectance and bias
    // is the part added to it. nDotV must be above zero because it divides the visibility term
    // further down.
    const double pi = 3.14159265358979323846;
    // The view vector lies in the xz plane with the normal along +z, so its y is zero and hy drops
    // out of the dot product below.
    const double vx = std::sqrt(1.0 - nDotV * nDotV), vz = nDotV;
    const double alpha = roughness * roughness, k = alpha / 2.0;
    auto g1 = [&](double d) { return d / (d * (1.0 - k) + k); };
    const uint32_t n = 16384;
    double a = 0, b = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The five swaps reverse the 32 bits and the multiplier is 2 to the power -32, which gives
        // the second Hammersley coordinate. For i = 1 the reversed value is 0x80000000 and x2 is
        // 0.5; for i = 2 it is 0.25.
        uint32_t bits = i;
        bits = (bits << 16u) | (bits >> 16u);
        bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
        bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
        bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
        bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
        const double x1 = double(i) / n, x2 = double(bits) * 2.3283064365386963e-10;
        const double phi = 2 * pi * x1;
        const double cosT = std::sqrt((1 - x2) / (1 + (alpha * alpha - 1) * x2)), sinT = std::sqrt(1 - cosT * cosT);
        const double hx = sinT * std::cos(phi), hy = sinT * std::sin(phi), hz = cosT;
        const double vDotH = vx * hx + vz * hz;
        // This is the z of the view vector reflected about the half vector. At or below zero the
        // light is under the surface and the sample adds nothing, yet it still counts in the
        // division by n.
        const double lz = 2 * vDotH * hz - vz;
        (void)hy;
        if (lz <= 0) continue;
        const double vh = std::max(0.0, vDotH);
        // The GGX density is missing on purpose: it cancels against the sampling probability and
        // leaves G * vDotH / (nDotH * nDotV). The lower bound keeps the divisor off zero.
        const double gVis = g1(nDotV) * g1(lz) * vh / std::max(hz * nDotV, 1e-12);
        // Schlick's Fresnel weight splits the sample in two, so a and b together add up to the
        // plain sum of gVis.
        const double fc = std::pow(1 - vh, 5);
        a += (1 - fc) * gVis;
        b += fc * gVis;
    }
    scale = a / n;
    bias = b / n;
}

class EnvironmentIblTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice(&ReleaseAll); }
    static void TearDownTestSuite() { StopDevice(); }
    // Static, so that its address can be passed to StartDevice as a plain function.
    static void ReleaseAll() {
        EnvironmentIBL::Release();
        Psc::ReleaseEverything();
    }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        Psc::CreateConstantBuffers();
        // CreateResources keeps what already exists, as the first test shows, so each test has to
        // start from released resources.
        EnvironmentIBL::Release();
    }
    // GoogleTest runs this after a failed ASSERT as well, so a test that stops early still
    // releases its resources.
    void TearDown() override {
        EnvironmentIBL::Detail::RefuseTextureForTesting("");
        EnvironmentIBL::Release();
        QvGpuTest::GpuFixture::TearDown();
    }
};

TEST_F(EnvironmentIblTest, ResourcesAndTheirFallbackConstants) {
    EnvironmentIBL::CreateResources();
    ASSERT_NE(EnvironmentIBL::ConstantBuffer(), nullptr);
    EXPECT_NE(EnvironmentIBL::PrefilteredEnvSrv(), nullptr);
    EXPECT_NE(EnvironmentIBL::DfgLutSrv(), nullptr);
    EXPECT_TRUE(EnvironmentIBL::OnFallback());
    for (const std::string& m : LogMessages()) EXPECT_EQ(m.find("[EnvironmentIBL]"), std::string::npos) << m;
    const std::vector<uint8_t> cb = QvGpuTest::ReadBuffer(EnvironmentIBL::ConstantBuffer(), 0, 160);
    ASSERT_EQ(cb.size(), 160u);
    // The buffer is 144 zero bytes followed by four floats, 160 in all. Comparing bytes is
    // stricter than comparing floats: -0.0f would fail here because of its sign bit.
    for (size_t i = 0; i < 144; ++i) ASSERT_EQ(cb[i], 0) << i;
    float tail[4];
    std::memcpy(tail, cb.data() + 144, 16);
    EXPECT_EQ(tail[0], 0.0f);
    EXPECT_EQ(tail[1], 6.0f);
    EXPECT_EQ(tail[2], 0.0f);
    EXPECT_EQ(tail[3], 0.0f);
    const TextureDesc& pd = EnvironmentIBL::PrefilteredEnvSrv()->GetTexture()->GetDesc();
    // Six levels from an edge of 128 are 128, 64, 32, 16, 8 and 4. The second tail float above
    // carries the same 6.
    EXPECT_EQ(pd.MipLevels, 6u);
    EXPECT_EQ(pd.Width, 128u);
    // A second call makes nothing new.
    IBuffer* before = EnvironmentIBL::ConstantBuffer();
    EnvironmentIBL::CreateResources();
    EXPECT_EQ(EnvironmentIBL::ConstantBuffer(), before);
}

TEST_F(EnvironmentIblTest, DfgTableMatchesTheCpuIntegral) {
    EnvironmentIBL::CreateResources();
    ITexture* dfg = EnvironmentIBL::DfgLutTexture();
    ASSERT_NE(dfg, nullptr);
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), dfg, "dfg read", 4);
    // A texel is two half floats, so the table takes 128 * 128 * 4 = 65536 bytes. The indexing
    // below relies on rows without padding.
    ASSERT_GE(r.bytes.size(), size_t(128) * 128 * 4) << r.error;
    double worst = 0;
    for (uint32_t j = 0; j < 16; ++j)
        for (uint32_t i = 0; i < 16; ++i) {
            // Samples every eighth texel from 4 to 124 on both axes, 256 in all, since each one
            // costs 16384 reference samples.
            const uint32_t x = 4 + 8 * i, y = 4 + 8 * j;
            uint16_t h[2];
            std::memcpy(h, r.bytes.data() + (size_t(y) * 128 + x) * 4, 4);
            double scale = 0, bias = 0;
            // The column is nDotV and the row is roughness, both taken at texel centres: x = 4
            // gives 4.5 / 128 = 0.03515625.
            ReferenceDfg(std::max((x + 0.5) / 128.0, 1e-4), (y + 0.5) / 128.0, scale, bias);
            worst = std::max({worst, std::abs(HalfToFloat(h[0]) - scale), std::abs(HalfToFloat(h[1]) - bias)});
            EXPECT_NEAR(HalfToFloat(h[0]), scale, 0.02) << x << "," << y;
            EXPECT_NEAR(HalfToFloat(h[1]), bias, 0.02) << x << "," << y;
        }
    // Goes into the test report as a number to follow; the pass or fail decision rests on the 0.02
    // tolerance above.
    RecordProperty("worst_difference", std::to_string(worst));
}

TEST_F(EnvironmentIblTest, ARefusedTextureLeavesTheFallback) {
    // The refusal must be in place before CreateResources runs. One refused texture is enough to
    // leave the constant buffer and both views null, not just the DFG view.
    EnvironmentIBL::Detail::RefuseTextureForTesting("IBL DFG LUT");
    EnvironmentIBL::CreateResources();
    EXPECT_EQ(EnvironmentIBL::ConstantBuffer(), nullptr);
    EXPECT_EQ(EnvironmentIBL::PrefilteredEnvSrv(), nullptr);
    EXPECT_EQ(EnvironmentIBL::DfgLutSrv(), nullptr);
    EXPECT_TRUE(QvGfxTest::LogHas(
        "[ERROR] [EnvironmentIBL] resource creation failed -- AmbientIBL stays on the fallback hemisphere."));
}

}  // namespace
