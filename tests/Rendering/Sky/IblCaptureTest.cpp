// The environment lighting captured from the sky on lavapipe with the validation layer
// on: spherical harmonics of synthetic half-float cube-map skies against their closed
// forms, the prefiltered mips of a constant sky, and the rules of the per-frame update.
#include "SkyFixture.h"

#include "Host/FrameClock.h"
#include "graphics/SkySettings.h"

#include <functional>

namespace {
using namespace QvSkyTest;
using QvGfxTest::HalfToFloat;

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kEdge = 128;

// The direction through texel (k, j) of face f in the cube-map convention (+X, -X, +Y,
// -Y, +Z, -Z; s along the row, t down the face).
void Direction(int f, uint32_t k, uint32_t j, double d[3]) {
    const double s = 2 * (k + 0.5) / kEdge - 1, t = 2 * (j + 0.5) / kEdge - 1;
    const double v[6][3] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t}, {s, -1, -t}, {s, -t, 1}, {-s, -t, -1}};
    const double len = std::sqrt(v[f][0] * v[f][0] + v[f][1] * v[f][1] + v[f][2] * v[f][2]);
    for (int i = 0; i < 3; ++i) d[i] = v[f][i] / len;
}

uint16_t ToHalf(float v) {
    // Exact enough for the test's radiances (normal range, round to nearest).
    uint32_t b;
    std::memcpy(&b, &v, 4);
    const uint32_t sign = (b >> 16) & 0x8000u;
    int32_t e = int32_t((b >> 23) & 0xff) - 127 + 15;
    uint32_t m = b & 0x7fffffu;
    if ((b & 0x7fffffffu) == 0 || e <= 0) return uint16_t(sign);
    m += 0x1000u;
    if (m & 0x800000u) m = 0, e += 1;
    return uint16_t(sign | uint32_t(e) << 10 | (m >> 13));
}

// A 128-texel RGBA16F cube map with radiance fn(direction) in red, green and blue.
std::unique_ptr<SolidCube> HalfCube(const std::function<void(const double d[3], float rgb[3])>& fn) {
    auto c = std::make_unique<SolidCube>();
    std::vector<std::vector<uint16_t>> faces(6, std::vector<uint16_t>(size_t(kEdge) * kEdge * 4));
    TextureSubResData sub[6];
    for (int f = 0; f < 6; ++f) {
        for (uint32_t j = 0; j < kEdge; ++j)
            for (uint32_t k = 0; k < kEdge; ++k) {
                double d[3];
                Direction(f, k, j, d);
                float rgb[3];
                fn(d, rgb);
                uint16_t* t = faces[size_t(f)].data() + (size_t(j) * kEdge + k) * 4;
                for (int ch = 0; ch < 3; ++ch) t[ch] = ToHalf(rgb[ch]);
                t[3] = ToHalf(1.0f);
            }
        sub[f] = TextureSubResData{faces[size_t(f)].data(), uint64_t(kEdge) * 8, 0};
    }
    TextureDesc d;
    d.Name = "synthetic sky";
    d.Type = RESOURCE_DIM_TEX_CUBE;
    d.Width = d.Height = kEdge;
    d.ArraySize = 6;
    d.MipLevels = 1;
    d.Format = TEX_FORMAT_RGBA16_FLOAT;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    TextureData data{sub, 6};
    RenderDevice()->CreateTexture(d, &data, &c->cube.texture);
    if (c->cube.texture) c->cube.view = c->cube.texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
    c->id = CubemapBindings::Register(nullptr, &c->cube);
    return c;
}

std::array<float, 40> EnvBlock() {
    std::array<float, 40> out{};
    const std::vector<uint8_t> b = QvGpuTest::ReadBuffer(EnvironmentIBL::ConstantBuffer(), 0, 160);
    if (b.size() == 160) std::memcpy(out.data(), b.data(), 160);
    else ADD_FAILURE() << "EnvIBL CB read-back failed";
    return out;
}

bool IsFallback(const std::array<float, 40>& b) {
    for (int i = 0; i < 36; ++i)
        if (b[size_t(i)] != 0.0f) return false;
    return b[36] == 0.0f && b[37] == 6.0f && b[38] == 0.0f && b[39] == 0.0f;
}

// One mip of one face of a cube texture, RGBA16F, through a staging copy.
std::vector<uint16_t> ReadCubeFace(ITexture* cube, uint32_t mip, uint32_t face) {
    const uint32_t edge = cube->GetDesc().Width >> mip;
    TextureDesc d;
    d.Name = "mip read";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = d.Height = edge;
    d.Format = TEX_FORMAT_RGBA16_FLOAT;
    d.Usage = USAGE_STAGING;
    d.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<ITexture> staging;
    RenderDevice()->CreateTexture(d, nullptr, &staging);
    std::vector<uint16_t> out;
    if (!staging) return out;
    IDeviceContext* ctx = ImmediateContext();
    CopyTextureAttribs c;
    c.pSrcTexture = cube;
    c.SrcMipLevel = mip;
    c.SrcSlice = face;
    c.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    c.pDstTexture = staging;
    c.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    ctx->CopyTexture(c);
    ctx->Flush();
    ctx->WaitForIdle();
    MappedTextureSubresource m;
    ctx->MapTextureSubresource(staging, 0, 0, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, m);
    if (!m.pData) return out;
    out.resize(size_t(edge) * edge * 4);
    for (uint32_t y = 0; y < edge; ++y)
        std::memcpy(out.data() + size_t(y) * edge * 4, static_cast<const uint8_t*>(m.pData) + m.Stride * y, edge * 8);
    ctx->UnmapTextureSubresource(staging, 0, 0);
    return out;
}

// The published sky state the snapshot reads, owned by the test.
SkyDayNightConfig& TestConfig() {
    static SkyDayNightConfig c = [] {
        SkyDayNightConfig v{};
        SkyDayNightConfig::SetDefaults(v);
        return v;
    }();
    return c;
}
const SkyDayNightConfig& TestConfigSource() { return TestConfig(); }

// The scene's sun as the renderer would pick it, owned by the test.
constexpr float kSceneSun[3] = {0.48f, 0.6f, -0.64f}, kSceneSunColour[3] = {3.0f, 2.5f, 2.0f};
bool TestSunSource(float toward[3], float colour[3]) {
    std::memcpy(toward, kSceneSun, 12);
    std::memcpy(colour, kSceneSunColour, 12);
    return true;
}

class IblCaptureTest : public SkyTest {
public:
    void SetUp() override {
        SkyTest::SetUp();
        EnvironmentIBL::Release();
        EnvironmentIBL::CreateResources();
        ASSERT_NE(EnvironmentIBL::ConstantBuffer(), nullptr);
        SkyPass::RegisterBuiltinSkyKinds();
        SkyDayNightConfig::SetDefaults(TestConfig());
        const float sun[3] = {0.0f, 0.6f, -0.8f};
        std::memcpy(TestConfig().sunDirection, sun, 12);
        EnvironmentIBL::SetSkyConfigSource(&TestConfigSource);
        // Any earlier capture is long past.
        EnvironmentIBL::Detail::AdvanceClockForTesting(10.0);
        EnvironmentIBL::Detail::FreezeClockForTesting(true);
    }
    void TearDown() override {
        EnvironmentIBL::Detail::FreezeClockForTesting(false);
        EnvironmentIBL::SetSkyConfigSource(nullptr);
        EnvironmentIBL::SetSunSource(nullptr);
        EnvironmentIBL::Detail::RefuseStagingMapsForTesting(0);
        SkyTest::TearDown();
    }
    // Frames until the read-back lands (the GPU drained between them); false if it never does.
    static bool FinishReadback() {
        for (int i = 0; i < 8 && EnvironmentIBL::ReadbackPending(); ++i) {
            ImmediateContext()->Flush();
            ImmediateContext()->WaitForIdle();
            EnvironmentIBL::Update();
        }
        return !EnvironmentIBL::ReadbackPending();
    }
    void UseCube(const SolidCube& cube) {
        SkyPass::Detail::ResetSkyboxQueryForTesting();
        DropTable("SkyboxRows");
        ASSERT_TRUE(MakeSkyboxRow("SkyboxRows", 0, cube.id));
        SkyPass::SetSkyShader("CubemapSkybox");
    }
};

TEST_F(IblCaptureTest, HarmonicsOfSyntheticSkies) {
    const double areaL00 = 0.282095 * 4 * kPi, areaL1 = 0.488603 * 4 * kPi / 3 * 2.0 / 3;
    const struct Case {
        const char* what;
        std::function<void(const double d[3], float rgb[3])> radiance;
        double want[9][3];
    } cases[] = {
        {"constant",
         [](const double*, float rgb[3]) { rgb[0] = 0.5f, rgb[1] = 1.0f, rgb[2] = 2.0f; },
         {{0.5 * areaL00, 1.0 * areaL00, 2.0 * areaL00}}},
        {"radiance y", [](const double* d, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = float(d[1]); },
         {{0, 0, 0}, {areaL1, areaL1, areaL1}}},
        {"radiance z", [](const double* d, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = float(d[2]); },
         {{0, 0, 0}, {0, 0, 0}, {areaL1, areaL1, areaL1}}},
    };
    for (const Case& c : cases) {
        SolidCube& cube = Keep(HalfCube(c.radiance));
        ASSERT_NE(cube.cube.view, nullptr);
        UseCube(cube);
        EnvironmentIBL::Detail::AdvanceClockForTesting(1.0);
        const uint64_t before = EnvironmentIBL::Detail::CaptureCount();
        EnvironmentIBL::Update();
        ASSERT_EQ(EnvironmentIBL::Detail::CaptureCount(), before + 1) << c.what;
        EXPECT_EQ(EnvironmentIBL::CapturedKind(), 2);
        ASSERT_TRUE(FinishReadback()) << c.what;
        EXPECT_FALSE(EnvironmentIBL::OnFallback());
        const auto b = EnvBlock();
        for (int i = 0; i < 9; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                const double want = c.want[i][ch], got = b[size_t(i * 4 + ch)];
                if (want != 0) EXPECT_NEAR(got, want, 2e-3 * std::abs(want)) << c.what << " coefficient " << i;
                else EXPECT_LT(std::abs(got), 2e-3) << c.what << " coefficient " << i;
            }
        for (int i = 0; i < 9; ++i) EXPECT_EQ(b[size_t(i * 4 + 3)], 0.0f);
        EXPECT_EQ(b[36], 1.0f) << c.what;
        EXPECT_EQ(b[37], 6.0f) << c.what;
    }
}

TEST_F(IblCaptureTest, PrefilteredMipsOfAConstantSky) {
    SolidCube& cube = Keep(HalfCube([](const double*, float rgb[3]) { rgb[0] = 0.75f, rgb[1] = 0.25f, rgb[2] = 1.5f; }));
    UseCube(cube);
    EnvironmentIBL::Update();
    ASSERT_TRUE(FinishReadback());
    ITexture* pre = EnvironmentIBL::PrefilteredTexture();
    ASSERT_NE(pre, nullptr);
    const float want[3] = {0.75f, 0.25f, 1.5f};
    for (uint32_t m = 0; m < 6; ++m)
        for (uint32_t f = 0; f < 6; ++f) {
            const std::vector<uint16_t> t = ReadCubeFace(pre, m, f);
            ASSERT_EQ(t.size(), size_t(128 >> m) * (128 >> m) * 4) << m;
            double worst = 0;
            for (size_t i = 0; i < t.size(); i += 4)
                for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, double(std::abs(HalfToFloat(t[i + ch]) - want[ch])));
            EXPECT_LE(worst, 1e-2) << "mip " << m << " face " << f;
        }
}

TEST_F(IblCaptureTest, UpdateRules) {
    // A space sky keeps the fallback contents.
    SkyPass::SetSkyShader("SpaceSky");
    EnvironmentIBL::Update();
    EXPECT_FALSE(EnvironmentIBL::Captured());
    EXPECT_TRUE(IsFallback(EnvBlock()));

    // The procedural sky is captured on its first frame.
    SkyPass::SetSkyShader("ProceduralSky");
    uint64_t n = EnvironmentIBL::Detail::CaptureCount();
    EnvironmentIBL::Update();
    EXPECT_EQ(EnvironmentIBL::Detail::CaptureCount(), ++n);
    EXPECT_EQ(EnvironmentIBL::CapturedKind(), 1);
    ASSERT_TRUE(FinishReadback());
    EXPECT_EQ(EnvBlock()[36], 1.0f);

    // Small moves of the sun and colours are not captured again; a 2-degree turn is.
    EnvironmentIBL::Detail::AdvanceClockForTesting(1.0);
    const float a = float(0.5 * kPi / 180), b = float(2.0 * kPi / 180);
    const float s0[3] = {0.0f, 0.6f, -0.8f};
    auto turn = [&](float angle) {  // about the x axis
        SkyDayNightConfig& c = TestConfig();
        c.sunDirection[0] = s0[0];
        c.sunDirection[1] = s0[1] * std::cos(angle) - s0[2] * std::sin(angle);
        c.sunDirection[2] = s0[1] * std::sin(angle) + s0[2] * std::cos(angle);
    };
    turn(a);
    TestConfig().dayFactor += 0.015f;
    TestConfig().zenithColour[1] += 0.015f;
    EnvironmentIBL::Update();
    EXPECT_EQ(EnvironmentIBL::Detail::CaptureCount(), n) << "moved below the thresholds";
    turn(b);
    EnvironmentIBL::Update();
    EXPECT_EQ(EnvironmentIBL::Detail::CaptureCount(), ++n) << "turned by 2 degrees";
    ASSERT_TRUE(FinishReadback());
    // A colour moved by more than 0.02 is captured again too, once 0.25 s have passed.
    TestConfig().horizonColour[2] += 0.05f;
    EnvironmentIBL::Update();
    EXPECT_EQ(EnvironmentIBL::Detail::CaptureCount(), n) << "within 0.25 s";
    EnvironmentIBL::Detail::AdvanceClockForTesting(0.3);
    EnvironmentIBL::Update();
    EXPECT_EQ(EnvironmentIBL::Detail::CaptureCount(), ++n) << "horizon colour";
    ASSERT_TRUE(FinishReadback());

    // Switching to a cube-map sky captures once 0.25 s have passed, with the sun still.
    SolidCube& cube = Keep(HalfCube([](const double*, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 0.5f; }));
    UseCube(cube);
    EnvironmentIBL::Update();
    EXPECT_EQ(EnvironmentIBL::Detail::CaptureCount(), n) << "within 0.25 s";
    EnvironmentIBL::Detail::AdvanceClockForTesting(0.3);
    EnvironmentIBL::Update();
    EXPECT_EQ(EnvironmentIBL::Detail::CaptureCount(), ++n) << "switched to the cube map";
    EXPECT_EQ(EnvironmentIBL::CapturedKind(), 2);
    ASSERT_TRUE(FinishReadback());
    // ... and never again while its view stays, whatever the sun does.
    turn(float(kPi / 4));
    for (int i = 0; i < 3; ++i) {
        EnvironmentIBL::Detail::AdvanceClockForTesting(5.0);
        EnvironmentIBL::Update();
    }
    EXPECT_EQ(EnvironmentIBL::Detail::CaptureCount(), n) << "same cube map";

    // Back to a space sky: the fallback contents again.
    SkyPass::SetSkyShader("SpaceSky");
    EnvironmentIBL::Update();
    EXPECT_TRUE(IsFallback(EnvBlock()));
    EXPECT_TRUE(EnvironmentIBL::OnFallback());
}

// The 0.25 s between captures are frame time, summed once a frame: frames of 0.1 s capture a
// moved sky on the third after the last capture however fast they run, and a second update
// within one frame adds nothing.
TEST_F(IblCaptureTest, CapturesAreSpacedByFrameTime) {
    SkyPass::SetSkyShader("ProceduralSky");
    uint64_t n = EnvironmentIBL::Detail::CaptureCount();
    EnvironmentIBL::Update();
    ASSERT_EQ(EnvironmentIBL::Detail::CaptureCount(), ++n);
    ASSERT_TRUE(FinishReadback());
    EnvironmentIBL::Detail::FreezeClockForTesting(false);
    FrameClock clock;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TestConfig().horizonColour[2] += 0.05f;
        for (int frame = 1; frame <= 3; ++frame) {
            clock.TickFixed(0.1f);
            EnvironmentIBL::Update();
            EnvironmentIBL::Update();
            EXPECT_EQ(EnvironmentIBL::Detail::CaptureCount(), frame < 3 ? n : n + 1) << "frame " << frame;
        }
        ++n;
        ASSERT_TRUE(FinishReadback());
    }
}

TEST_F(IblCaptureTest, ReadbackWaitsForTheStagingMapAndDiesWithRelease) {
    SkyPass::SetSkyShader("ProceduralSky");
    EnvironmentIBL::Detail::RefuseStagingMapsForTesting(1);
    EnvironmentIBL::Update();
    ASSERT_TRUE(EnvironmentIBL::ReadbackPending());
    ImmediateContext()->Flush();
    ImmediateContext()->WaitForIdle();
    EnvironmentIBL::Update();  // the map yields no data
    EXPECT_TRUE(EnvironmentIBL::ReadbackPending());
    EXPECT_TRUE(IsFallback(EnvBlock()));
    EnvironmentIBL::Update();
    EXPECT_FALSE(EnvironmentIBL::ReadbackPending());
    EXPECT_EQ(EnvBlock()[36], 1.0f);

    // A release while a read-back is pending drops it; the next creation starts on the fallback.
    EnvironmentIBL::Detail::AdvanceClockForTesting(1.0);
    TestConfig().horizonColour[0] += 0.5f;
    EnvironmentIBL::Update();
    ASSERT_TRUE(EnvironmentIBL::ReadbackPending());
    ImmediateContext()->Flush();
    ImmediateContext()->WaitForIdle();
    EnvironmentIBL::Release();
    EXPECT_FALSE(EnvironmentIBL::ReadbackPending());
    EXPECT_FALSE(EnvironmentIBL::Captured());
    EXPECT_EQ(EnvironmentIBL::CapturedKind(), 0);
    EnvironmentIBL::CreateResources();
    EXPECT_TRUE(EnvironmentIBL::OnFallback());
    EXPECT_FALSE(EnvironmentIBL::ReadbackPending());
    EXPECT_TRUE(IsFallback(EnvBlock()));
}

TEST_F(IblCaptureTest, HarmonicsOfTheProceduralSkyMatchItsFormula) {
    // A day sky published as the sky state, and the sun written through the light block.
    SkyDayNightConfig config{};
    SkyDayNightConfig::SetDefaults(config);
    const float zenith[3] = {0.25f, 0.45f, 0.85f}, horizon[3] = {0.8f, 0.6f, 0.4f};
    std::memcpy(config.zenithColour, zenith, 12);
    std::memcpy(config.horizonColour, horizon, 12);
    config.dayFactor = 0.7f;
    config.nightFactor[0] = 0.3f;
    TestConfig() = config;
    const float sun[3] = {0.3f, 0.8f, -0.52f}, sunColour[3] = {1.0f, 0.9f, 0.7f};
    Rendering::FrameConstants::WriteSunAndTime(sun, sunColour);
    // A submission between the light block's write and the capture, as a frame boundary
    // makes: the capture writes both blocks again for itself.
    ImmediateContext()->Flush();
    ImmediateContext()->WaitForIdle();
    SkyPass::SetSkyShader("ProceduralSky");
    EnvironmentIBL::Update();
    ASSERT_EQ(EnvironmentIBL::CapturedKind(), 1);
    const std::vector<uint8_t> skyCb = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("Sky CB"), 0, 160);
    const std::vector<uint8_t> lightsCb = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("Lights CB"), 0, 32);
    ASSERT_EQ(skyCb.size(), 160u);
    ASSERT_EQ(lightsCb.size(), 32u);
    float sky[40], lights[8];
    std::memcpy(sky, skyCb.data(), 160);
    std::memcpy(lights, lightsCb.data(), 32);
    EXPECT_EQ(std::memcmp(lights, sun, 12), 0);
    EXPECT_EQ(std::memcmp(lights + 4, sunColour, 12), 0);
    EXPECT_EQ(std::memcmp(sky + 8, zenith, 12), 0) << "the sky block of the published state";
    ASSERT_TRUE(FinishReadback());
    const auto b = EnvBlock();

    // The capture's formula toward each texel of the six faces, projected in double
    // precision with the texels' solid angles.
    auto clamp01 = [](double v) { return std::min(1.0, std::max(0.0, v)); };
    const double sunLen = std::sqrt(double(lights[0]) * lights[0] + double(lights[1]) * lights[1] + double(lights[2]) * lights[2]);
    auto area = [](double p, double q) { return std::atan2(p * q, std::sqrt(p * p + q * q + 1)); };
    double want[9][3] = {};
    for (int f = 0; f < 6; ++f)
        for (uint32_t j = 0; j < kEdge; ++j)
            for (uint32_t k = 0; k < kEdge; ++k) {
                double d[3];
                Direction(f, k, j, d);
                const double up = clamp01(d[1] * 0.5 + 0.5);
                const double disc = sunLen > 1e-6 ? std::pow(clamp01((d[0] * lights[0] + d[1] * lights[1] + d[2] * lights[2]) / sunLen), 64.0) : 0.0;
                const double s = 2.0 * k / kEdge - 1, t = 2.0 * j / kEdge - 1, e = 2.0 / kEdge;
                const double w = area(s, t) - area(s, t + e) - area(s + e, t) + area(s + e, t + e);
                const double x = d[0], y = d[1], z = d[2];
                const double basis[9] = {0.282095,     0.488603 * y,     0.488603 * z,
                                         0.488603 * x, 1.092548 * x * y, 1.092548 * y * z,
                                         0.315392 * (3 * z * z - 1), 1.092548 * x * z, 0.546274 * (x * x - y * y)};
                for (int ch = 0; ch < 3; ++ch) {
                    const double day = sky[20 + ch] + (sky[8 + ch] - sky[20 + ch]) * up;
                    const double nightSky = sky[12 + ch] * up;
                    const double c = nightSky + (day - nightSky) * clamp01(sky[11]) + lights[4 + ch] * disc;
                    for (int i = 0; i < 9; ++i) want[i][ch] += c * w * basis[i];
                }
            }
    const double lobe[9] = {1, 2.0 / 3, 2.0 / 3, 2.0 / 3, 0.25, 0.25, 0.25, 0.25, 0.25};
    for (int i = 0; i < 9; ++i)
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(b[size_t(i * 4 + ch)], want[i][ch] * lobe[i], 2e-3 * std::max(1.0, std::abs(want[0][ch])))
                << "coefficient " << i << " channel " << ch;
    EXPECT_EQ(b[36], 1.0f);
}

TEST_F(IblCaptureTest, ACaptureOnAnUndrawnFrameCarriesTheScenesSun) {
    // No frame drew yet: the light block the renderer last wrote holds no sun.
    const float none[3] = {0.0f, 0.0f, 0.0f};
    Rendering::FrameConstants::WriteSunAndTime(none, none);
    SkyPass::SetSkyShader("ProceduralSky");
    auto capture = [](const char* what) {
        EnvironmentIBL::Release();
        EnvironmentIBL::CreateResources();
        EnvironmentIBL::Update();
        EXPECT_EQ(EnvironmentIBL::CapturedKind(), 1) << what;
        const std::vector<uint8_t> cb = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("Lights CB"), 0, 32);
        std::array<float, 8> lights{};
        if (cb.size() == 32) std::memcpy(lights.data(), cb.data(), 32);
        else ADD_FAILURE() << what << ": Lights CB read-back failed";
        EXPECT_TRUE(FinishReadback()) << what;
        return std::make_pair(lights, EnvBlock());
    };
    const auto [unlitLights, unlit] = capture("without the sun source");
    EXPECT_EQ(std::memcmp(unlitLights.data(), none, 12), 0) << "the light block's copy";
    EnvironmentIBL::SetSunSource(&TestSunSource);
    const auto [litLights, lit] = capture("with the sun source");
    EXPECT_EQ(std::memcmp(litLights.data(), kSceneSun, 12), 0) << "the capture's sun direction";
    EXPECT_EQ(std::memcmp(litLights.data() + 4, kSceneSunColour, 12), 0) << "the capture's sun colour";
    // The sun adds a lobe toward it: the first-order bands (y, z, x) gain along kSceneSun.
    for (int ch = 0; ch < 3; ++ch) {
        const double gain = lit[size_t(ch)] - unlit[size_t(ch)];
        EXPECT_GT(gain, 0.01) << "channel " << ch;
        const double g[3] = {lit[size_t(12 + ch)] - unlit[size_t(12 + ch)], lit[size_t(4 + ch)] - unlit[size_t(4 + ch)],
                             lit[size_t(8 + ch)] - unlit[size_t(8 + ch)]};
        const double len = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
        ASSERT_GT(len, 0.0) << "channel " << ch;
        EXPECT_GT((g[0] * kSceneSun[0] + g[1] * kSceneSun[1] + g[2] * kSceneSun[2]) / len, 0.99) << "channel " << ch;
    }
}

}  // namespace
