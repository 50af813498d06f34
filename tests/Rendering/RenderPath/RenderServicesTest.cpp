// The render services on lavapipe with the validation layer on: the boot request, the
// camera, sun-and-time and sky blocks read back from their constant buffers, the frame
// step's eviction of retired array views, and a shutdown that releases once.
#include "Rendering/RenderPath/RenderPathFixture.h"

#include "Scene/SceneRecords.h"
#include "graphics/SharedTextures/TextureArrayTable.h"
#include "graphics/SkySettings.h"

#include <thread>

namespace {
using namespace QvRenderPathTest;
namespace Rs = Oskeldar::Quorvane::Rendering::RenderServices;
namespace Fc = Oskeldar::Quorvane::Rendering::FrameConstants;
namespace Cm = Oskeldar::Quorvane::Rendering::CameraMatrices;

// The flush submits the recorded buffer writes before the copy is read. bytes has to be a multiple
// of four, since the floats are counted by division: 256 bytes give 64. An empty read gives an
// empty vector, which a size check has to catch before indexing.
std::vector<float> ReadFloats(const char* buffer, uint32_t bytes) {
    ImmediateContext()->Flush();
    const std::vector<uint8_t> b = QvGpuTest::ReadBuffer(Psc::ConstantBuffer(buffer), 0, bytes);
    std::vector<float> f(b.size() / 4);
    if (!b.empty()) std::memcpy(f.data(), b.data(), b.size());
    return f;
}

}  // namespace

TEST_F(RenderPathTest, RenderServicesBootRequestRefusesLitAndAntiAliasedBoots) {
    EXPECT_TRUE(Rs::RequestBootPipelinesOnWorker(3, 0x01));
    // 0x21 is the accepted 0x01 plus 0x20, and 0x41 below is 0x01 plus 0x40: one added bit is
    // enough for a refusal.
    EXPECT_FALSE(Rs::RequestBootPipelinesOnWorker(1, 0x21));
    // A refusal also withdraws the request accepted just before it; otherwise the stored flag
    // would still ask for a worker build.
    EXPECT_FALSE(Rs::StoredBootRequest().buildOnWorker);
    EXPECT_FALSE(Rs::RequestBootPipelinesOnWorker(1, 0x41));
    EXPECT_TRUE(Rs::RequestBootPipelinesOnWorker(2, 0x01));
    // The last accepted request replaces the stored one whole: profile 2, not the 3 of the first
    // call.
    const auto r = Rs::StoredBootRequest();
    EXPECT_TRUE(r.buildOnWorker);
    EXPECT_EQ(r.profile, 2u);
    EXPECT_EQ(r.features, 0x01u);
}

TEST_F(RenderPathTest, RenderServicesMatricesBlockHoldsPVTheProductAndTheProductWithoutTranslation) {
    const Mat proj = Perspective(1.1f, 1.5f, 0.2f, 50.0f);
    // Pass 0 has an identity view, where the products can be compared with the projection itself.
    // Pass 1 moves the view, so a translation left in the fourth matrix would show.
    for (int pass = 0; pass < 2; ++pass) {
        Mat view = Identity();
        if (pass == 1) view[12] = 3, view[13] = -2, view[14] = 5;
        Cm::Upload(view.data(), proj.data());
        const std::vector<float> cb = ReadFloats("Matrices CB", 256);
        // 64 floats are four matrices: projection at 0, view at 16, their product at 32 and the
        // product without translation at 48.
        ASSERT_EQ(cb.size(), 64u);
        const Mat vp = Multiply(view, proj);
        Mat v3 = view;
        // Clearing element 15 along with the translation makes the view's whole row 3 zero, and so
        // row 3 of the product, whatever the projection holds. Elements 12 to 15 can therefore be
        // compared with exactly 0.
        v3[12] = v3[13] = v3[14] = v3[15] = 0;
        const Mat vp3 = Multiply(v3, proj);
        for (int i = 0; i < 16; ++i) {
            EXPECT_FLOAT_EQ(cb[size_t(i)], proj[size_t(i)]);
            EXPECT_FLOAT_EQ(cb[size_t(16 + i)], view[size_t(i)]);
            // The products get a tolerance, because the test's own multiplication may round
            // differently from the one that filled the buffer.
            EXPECT_NEAR(cb[size_t(32 + i)], vp[size_t(i)], 1e-5);
            EXPECT_NEAR(cb[size_t(48 + i)], vp3[size_t(i)], 1e-5);
            if (pass == 0) {
                EXPECT_FLOAT_EQ(cb[size_t(32 + i)], proj[size_t(i)]) << "V = I: V x P = P";
            }
            if (i >= 12) EXPECT_EQ(cb[size_t(48 + i)], 0.0f) << "row 3 of the fourth matrix";
            else if (pass == 0) {
                EXPECT_FLOAT_EQ(cb[size_t(48 + i)], proj[size_t(i)]);
            }
        }
    }
}

TEST_F(RenderPathTest, RenderServicesLightsBlockCarriesDirectionColourGrowingSecondsAndTheConstants) {
    const float dir[3] = {0.1f, 0.9f, -0.4f}, colour[3] = {0.8f, 0.7f, 0.6f};
    Fc::WriteSunAndTime(dir, colour);
    const std::vector<float> a = ReadFloats("Lights CB", 48);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Fc::WriteSunAndTime(dir, colour);
    const std::vector<float> b = ReadFloats("Lights CB", 48);
    // Twelve floats in rows of four: direction from 0, colour from 4, then seconds and the two
    // constants at 8 to 10. Lanes 3, 7 and 11 are not checked.
    ASSERT_EQ(b.size(), 12u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(b[size_t(i)], dir[i]);
        EXPECT_FLOAT_EQ(b[size_t(4 + i)], colour[i]);
    }
    // sleep_for waits at least 30 ms, so 0.025 leaves 5 ms for rounding. There is no upper bound,
    // since a busy machine may sleep longer.
    EXPECT_GE(b[8] - a[8], 0.025f) << "seconds since the first call grow";
    EXPECT_FLOAT_EQ(b[9], 0.01f);
    EXPECT_FLOAT_EQ(b[10], 1000.0f);
}

TEST_F(RenderPathTest, RenderServicesSkyBlockFromTheDefaults) {
    // The sky settings and the sun defaults are shared state, so both are reset before the write;
    // the literal numbers expected below rest on that.
    ResetSkyDayNightSettings();
    SkySunDefaults() = SkySunDefaultsRecord{};
    Oskeldar::Quorvane::SkyDayNightConfig c;
    Oskeldar::Quorvane::SkyDayNightConfig::SetDefaults(c);
    Fc::WriteSky(c);
    const std::vector<float> s = ReadFloats("Sky CB", 160);
    ASSERT_EQ(s.size(), 40u);
    auto row = [&](int r) { return std::array<float, 4>{s[size_t(r * 4)], s[size_t(r * 4 + 1)], s[size_t(r * 4 + 2)], s[size_t(r * 4 + 3)]}; };
    using A = std::array<float, 4>;
    // Ten rows of four lanes. Row 0 repeats the sun's y in its w lane, and the two night factors
    // are split between the w lanes of rows 3 and 5.
    const A want[10] = {
        {c.sunDirection[0], c.sunDirection[1], c.sunDirection[2], c.sunDirection[1]},
        {c.moonDirection[0], c.moonDirection[1], c.moonDirection[2], c.moonPhase},
        {c.zenithColour[0], c.zenithColour[1], c.zenithColour[2], c.dayFactor},
        {c.horizonColour[0], c.horizonColour[1], c.horizonColour[2], c.nightFactor[0]},
        {c.sunlightColour[0], c.sunlightColour[1], c.sunlightColour[2], 2.4f},
        {0.72f, 0.78f, 0.92f, c.nightFactor[1]},
        {c.cloudOffset[0], c.cloudOffset[1], 0.42f, 0.22f},
        {c.moonVisibility, 1.0f, 4.0f, 0.0f},
        {c.horizonColour[0], c.horizonColour[1], c.horizonColour[2], 250.0f},
        {460.0f, 1.0f, 1.0f, 0.0f},
    };
    for (int r = 0; r < 10; ++r)
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(row(r)[size_t(k)], want[r][size_t(k)]) << "row " << r << " lane " << k;
    // Without driveSky row 8 takes the sun defaults' colour and row 9 z is 0.
    SkyDayNightSettings().driveSky = 0;
    // Written again from the same c, so the setting alone accounts for the change. Float 32 opens
    // row 8 (8 x 4), and float 38 is the z lane of row 9 (9 x 4 + 2).
    Fc::WriteSky(c);
    const std::vector<float> off = ReadFloats("Sky CB", 160);
    EXPECT_FLOAT_EQ(off[32], 0.72f);
    EXPECT_FLOAT_EQ(off[33], 0.82f);
    EXPECT_FLOAT_EQ(off[34], 0.92f);
    EXPECT_FLOAT_EQ(off[38], 0.0f);
    // driveSky was changed in shared settings and would otherwise carry over into later tests.
    ResetSkyDayNightSettings();
}

// The release count goes up once per build: a second Shutdown in a row adds nothing, and one after
// a rebuild adds one again.
TEST_F(RenderPathTest, RenderServicesFrameStepSelectsTheRouteAndShutdownReleasesOnce) {
    Rs::FrameStep();
    EXPECT_TRUE(Srp::UseInstancedNonBindless());
    const uint32_t releases = Rs::ReleaseCount();
    Rs::Shutdown();
    Rs::Shutdown();
    EXPECT_EQ(Rs::ReleaseCount(), releases + 1);
    EXPECT_EQ(Psc::GetPSO(PipelineType::PBRStandardInstanced), nullptr);
    EXPECT_FALSE(Srp::UseInstancedNonBindless()) << "the texture-array family is gone";
    // The suite setup will not run again for the remaining tests, so the reset and the rebuild
    // have to happen here.
    Psc::Detail::ResetForTesting();
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(Psc::GetPSO(PipelineType::PBRStandardInstanced), nullptr);
    Rs::Shutdown();
    EXPECT_EQ(Rs::ReleaseCount(), releases + 2) << "a new build is released again";
    // Built a last time and left standing, because the fixture's SetUp asserts that the instanced
    // pipeline exists.
    Psc::Detail::ResetForTesting();
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    testing::internal::GetCapturedStdout();
}

TEST_F(RenderPathTest, RenderServicesARetiredBucketViewLeavesTheBindingCacheInTheFrameStepThatHandsItOut) {
    TextureArrayTable& arrays = TextureArrayTable::Instance();
    arrays.SetEnabled(true);
    // Views retired by earlier tests are handed out first.
    for (int i = 0; i < 4; ++i) Rs::FrameStep();
    std::vector<std::unique_ptr<Texture>> textures;
    std::vector<uint8_t> texels(32 * 32 * 4, 120);
    // The texture is moved into the vector, which keeps it alive while its layer is in use. EXPECT
    // is used because ASSERT returns no value and cannot stand in a lambda that returns one.
    auto place = [&] {
        auto t = std::make_unique<Texture>();
        Texture::MipSpan span{texels.data(), texels.size()};
        EXPECT_TRUE(t->CreateCooked(32, 32, 0, &span, 1));
        const uint32_t word = arrays.Place(t.get());
        textures.push_back(std::move(t));
        return word;
    };
    place();
    arrays.Flush();
    // A placed texture keeps its word; it is answered once the layer was copied.
    const uint32_t word = arrays.Place(textures[0].get());
    ASSERT_NE(word, 0u);
    // The upper 16 bits name the bucket: a word of 0x00020005 belongs to bucket 2.
    const uint32_t bucket = word >> 16;
    ITextureView* first = arrays.ArrayView(bucket);
    ASSERT_NE(first, nullptr);
    const size_t before = Psc::MaterialSrbCount();
    ASSERT_NE(Psc::GetMaterialSrb(PipelineType::PBRStandardInstancedTexArray, first, nullptr), nullptr);
    ASSERT_EQ(Psc::MaterialSrbCount(), before + 1);
    // More layers than the array holds: the bucket is made again and its old view retired.
    // Growth is seen through the capacity: the new view may be allocated where the retired
    // one's object lived, so its address proves nothing.
    const uint32_t capacity = arrays.LayerCapacity(bucket);
    // Twelve tries bound the loop, so a bucket that does not grow fails the assertion below
    // instead of taking textures for ever.
    for (int i = 0; i < 12 && arrays.LayerCapacity(bucket) == capacity; ++i) {
        place();
        arrays.Flush();
    }
    ASSERT_GT(arrays.LayerCapacity(bucket), capacity) << "the bucket grew";
    EXPECT_EQ(Psc::MaterialSrbCount(), before + 1) << "still cached until a frame step hands the view out";
    // The binding has to go in the step that hands out its view: a later view may be allocated at
    // the same address, and a leftover binding could then be taken for its own.
    Rs::FrameStep();
    // Bindings of other buckets' views that the same flushes retired may go with it.
    EXPECT_LE(Psc::MaterialSrbCount(), before);
    textures.clear();
    Rs::FrameStep();
}
