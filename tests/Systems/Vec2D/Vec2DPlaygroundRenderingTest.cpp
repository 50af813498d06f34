// The Vec2D playground's scene streams, as tables, and its data holders on lavapipe (with
// the device's shader data served through textures where a row asks for it): modes, the
// texture's rows, buffer sizes, refusals and the row-by-row texture upload; and the first
// build waiting for the Vec2D pipelines, made once even when it fails.
#include "Systems/Vec2D/Vec2DPlaygroundRendering.h"

#include "graphics/GpuTestFixture.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RefusingDevice.h"
#include "graphics/SharedResources.h"
#include "graphics/UiPipelines/UiPipelines.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using namespace Oskeldar::Quorvane::Rendering;
using Rendering::Systems::PackVec2DPoint;
using Rendering::Systems::Vec2DPlaygroundRenderingSystem;
namespace Psc = Graphics::PipelineStateCache;

namespace {

// Fixture for the playground tests. The device is started once for the suite, while each test
// begins with a reset pipeline cache that has only its constant buffers created. No Vec2D
// pipelines stand until a test calls BuildFamilies itself, which the first-build test depends on.
class Vec2DPlaygroundSystem : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        release = &ReleaseAll;
        QvGfxTest::DeviceSuite::Start(1, QV_GRAPHICS_SHADER_ROOT);
        InstallUiAndTwoDimensionalFamilies();
    }
    static void TearDownTestSuite() { StopDevice(); }
    // The playground's own GPU objects are released before the pipeline cache is emptied.
    static void ReleaseAll() {
        Vec2DPlayground::ReleaseGpu();
        Psc::ReleaseEverything();
    }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        Psc::Detail::ResetForTesting();
        Psc::CreateConstantBuffers();
    }
    void TearDown() override {
        // Two tests switch this setting on. Clearing it here keeps it from reaching the next test
        // even when a failed ASSERT leaves a test body early.
        Graphics::Detail::SetShaderResourceDataInTexturesForTesting(false);
        Psc::Detail::ResetForTesting();
        QvGpuTest::GpuFixture::TearDown();
    }
};

TEST_F(Vec2DPlaygroundSystem, TheSceneStreamsAsTheLayerBuildersMakeThem) {
    Psc::BuildFamilies(kFeatureVector2D);
    Vec2DPlaygroundRenderingSystem s;
    EXPECT_TRUE(s.BuildScene());
    const Rendering::Systems::Vec2DLayer& star = s.Layer(0);
    ASSERT_EQ(star.points.size(), 26u) << "two contours of 12 and their repeated first points";
    // The star is centred at x = -170. Its outer contour starts at radius 120, giving -50, and the
    // inner one at radius 48, giving -122.
    EXPECT_EQ(star.points[0], PackVec2DPoint(-50, 0));
    // Each contour is closed by repeating its first point, so the outer one fills indices 0 to 12
    // and the inner one starts at 13.
    EXPECT_EQ(star.points[12], star.points[0]);
    EXPECT_EQ(star.points[13], PackVec2DPoint(-122, 0));
    // Points lie 30 degrees apart and the second one is at radius 66: -170 + 57.16 rounds to -113,
    // and y is 33.
    EXPECT_EQ(star.points[1], PackVec2DPoint(int16_t(std::lround(-170 + 66 * std::cos(3.14159265 / 6))),
                                             int16_t(std::lround(66 * std::sin(3.14159265 / 6)))));
    ASSERT_EQ(star.segmentStarts.size(), 24u);
    // Index 12 must not start a segment, because a segment from 12 to 13 would join the two
    // contours. The inner starts therefore run from 13 to 24.
    for (uint16_t i = 0; i < 12; ++i) {
        EXPECT_EQ(star.segmentStarts[i], i);
        EXPECT_EQ(star.segmentStarts[12 + i], 13 + i);
    }
    EXPECT_TRUE(star.segmentDistances.empty()) << "no dash period";
    ASSERT_EQ(star.fillIndices.size(), 72u);
    // The fill is a band of 12 quads between the contours, two triangles each. The last quad wraps
    // to the first points instead of using the repeated ones: for i = 11 the indices are 11, 0,
    // 24, 0, 13, 24.
    for (uint32_t i = 0; i < 12; ++i) {
        const uint32_t j = (i + 1) % 12;
        const uint16_t want[6] = {uint16_t(i), uint16_t(j), uint16_t(13 + i), uint16_t(j), uint16_t(13 + j),
                                  uint16_t(13 + i)};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(star.fillIndices[6 * i + k], want[k]) << i << "," << k;
    }
    EXPECT_EQ(star.strokeWord, 768u);
    ASSERT_EQ(star.fillDraws.size(), 1u);
    EXPECT_EQ(star.fillDraws[0].indexCount, 72u);
    EXPECT_EQ(star.fillDraws[0].firstIndex, 0u);
    ASSERT_EQ(star.segmentDraws.size(), 1u);
    EXPECT_EQ(star.segmentDraws[0].instanceCount, 24u);

    const Rendering::Systems::Vec2DLayer& outline = s.Layer(1);
    // An open polyline: 8 points give 7 segments, with no closing point as in the star.
    const float zigzag[8][2] = {{10, -110}, {70, -20}, {130, -110}, {190, -20}, {250, -110}, {250, 60}, {130, 120}, {10, 60}};
    ASSERT_EQ(outline.points.size(), 8u);
    ASSERT_EQ(outline.segmentStarts.size(), 7u);
    ASSERT_EQ(outline.segmentDistances.size(), 7u);
    // The running length is kept unrounded and only the stored remainder is rounded, so errors do
    // not add up. The first segment is 108.17 long, so the second starts at 108.17 mod 24, stored
    // as 12; the third starts at 216.33, stored as 0.
    double along = 0;
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(outline.segmentStarts[i], i);
        EXPECT_EQ(outline.segmentDistances[i], uint16_t(std::lround(std::fmod(along, 24.0)))) << i;
        along += std::hypot(zigzag[i + 1][0] - zigzag[i][0], zigzag[i + 1][1] - zigzag[i][1]);
    }
    for (int16_t style : outline.styles) EXPECT_EQ(style, 1);
    EXPECT_EQ(outline.strokeWord, 0x0A0E0A00u);
    EXPECT_TRUE(outline.fillDraws.empty());
    EXPECT_EQ(outline.segmentDraws[0].instanceCount, 7u);
    EXPECT_TRUE(star.uploaded && outline.uploaded);
    // The 16-bit streams were uploaded padded to whole words.
    EXPECT_EQ(star.holders[1]->used, 52u);
    // Seven 16-bit values take 14 bytes and grow to 16, whereas 26 of them take 52 bytes, which is
    // already a whole number of words.
    EXPECT_EQ(outline.holders[3]->used, 16u);
    EXPECT_EQ(outline.holders[4]->used, 16u);
    // The image sits 130 right of and 20 above the centre, turned by 30 degrees.
    const Vec2DImageCBData block = Rendering::Systems::PlaygroundImageBlock(1280, 720);
    // 1280 / 2 + 130 = 770 and 720 / 2 - 20 = 340, with y growing downwards.
    EXPECT_EQ(block.words[0], 770.0f);
    EXPECT_EQ(block.words[1], 340.0f);
    EXPECT_FLOAT_EQ(block.words[2], 0.9f);
    // Corner offsets are turned first and rounded afterwards: -51.96 + 30 gives -22 here, and 30 +
    // 51.96 gives 82 below.
    EXPECT_EQ(block.words[4], std::round(-60 * std::cos(0.5235988f) + 60 * std::sin(0.5235988f)));
    EXPECT_EQ(block.words[11], std::round(60 * std::sin(0.5235988f) + 60 * std::cos(0.5235988f)));
}

TEST_F(Vec2DPlaygroundSystem, TextureRowsAreBoundByTheDevicesTallestTexture) {
    Graphics::Detail::SetShaderResourceDataInTexturesForTesting(true);
    struct Row {
        uint32_t tallest, bytes;
        bool made;
        uint32_t rows;
    } rows[] = {
        {255, 5000, false, 0},           // a device this small serves no data texture
        {256, 5000, true, 7},            // 1.5 x 5 rows
        {300, 250 * 1024, true, 300},    // 375 wanted, the device's height kept
        {300, 301 * 1024, false, 0},     // not even the rows needed fit
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.tallest << " rows, " << r.bytes << " bytes");
        // The wrapper reports altered limits over the real device, so a small maximum height can
        // be tried on any hardware. The holder keeps pointers to these locals and is declared
        // last, so it is destroyed first.
        QvGpuTest::RefusingDevice device(RenderDevice());
        Graphics::DeviceLimits limits = RenderDevice()->GetLimits();
        limits.MaxTexture2DSize = r.tallest;
        device.limits = &limits;
        GpuDataHolder tex("Vec2D test tallest", 8);
        tex.device = &device;
        EXPECT_EQ(tex.Reserve(r.bytes), r.made);
        EXPECT_EQ(bool(tex.texture), r.made);
        if (r.made) {
            EXPECT_EQ(tex.texture->GetDesc().Height, r.rows);
            // A row is 256 texels of 4 bytes, which makes 1024 bytes.
            EXPECT_EQ(tex.textureCapacity, r.rows * 1024u);
        }
    }
}

TEST_F(Vec2DPlaygroundSystem, HoldersTakeTheirModesSizesAndRefusals) {
    Graphics::Detail::SetShaderResourceDataInTexturesForTesting(true);
    struct ModeRow {
        uint32_t flags, mode;
    } modes[] = {{8 | 1, 2}, {8, 1}, {1, 0}, {2, 0}, {4, 0}};
    // Flag 8 asks for shader data. Alone it gives mode 1, a texture only; together with flag 1 it
    // gives mode 2, a texture and a buffer. Without flag 8 the mode is 0 even while the texture
    // setting is on.
    for (const ModeRow& r : modes) EXPECT_EQ(GpuDataHolder("h", r.flags).mode, r.mode) << r.flags;

    GpuDataHolder tex("Vec2D test texture", 8);
    // A reservation of zero bytes is refused, yet uploading an empty stream succeeds, even with a
    // null pointer.
    EXPECT_FALSE(tex.Reserve(0));
    EXPECT_TRUE(tex.ReserveAndUpload(nullptr, 0));
    ASSERT_TRUE(tex.Reserve(5000));
    ASSERT_TRUE(tex.texture);
    EXPECT_EQ(tex.texture->GetDesc().Width, 256u);
    EXPECT_EQ(tex.texture->GetDesc().Height, 7u) << "1.5 x 5 rows, rounded down";
    EXPECT_EQ(tex.texture->GetDesc().Format, TEX_FORMAT_R32_UINT);
    EXPECT_EQ(tex.textureCapacity, 7u * 1024u);
    EXPECT_FALSE(tex.buffer) << "mode 1 keeps no buffer";
    const std::vector<uint8_t> bytes(64, 7);
    // Offset and size must both be multiples of the 4-byte texel: here the size breaks the rule,
    // and on the next line the offset does. The third call would end at 7172, beyond the 7168
    // bytes reserved.
    EXPECT_FALSE(tex.Upload(bytes.data(), 0, 6));
    EXPECT_FALSE(tex.Upload(bytes.data(), 2, 8));
    EXPECT_FALSE(tex.Upload(bytes.data(), 7 * 1024 - 4, 8)) << "past the capacity";
    EXPECT_FALSE(tex.Upload(nullptr, 0, 8));
    // Row by row: 1200 bytes from byte 1000 cross into the second row.
    std::vector<uint32_t> words(300);
    // Every word differs, so a row written to the wrong place shows up in the comparison.
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = 0xA5000000u + i;
    // The range splits into 24 bytes at the end of row 0, all 1024 bytes of row 1 and the first
    // 152 bytes of row 2, so it covers a partial start, a full row and a partial end.
    ASSERT_TRUE(tex.Upload(words.data(), 1000, 1200));
    const ReadbackResult back = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), tex.texture, "rows", 4);
    ASSERT_EQ(back.error, nullptr);
    ASSERT_EQ(back.bytes.size(), 7u * 1024u);
    EXPECT_EQ(std::memcmp(back.bytes.data() + 1000, words.data(), 1200), 0);
    EXPECT_TRUE(tex.Reserve(7000)) << "covered: the texture stays";
    EXPECT_EQ(tex.textureCapacity, 7u * 1024u);

    GpuDataHolder both("Vec2D test both", 8 | 1);
    ASSERT_TRUE(both.Reserve(5000));
    ASSERT_TRUE(both.texture && both.buffer);
    // That is 7168 bytes, not the 7500 that growing 5000 by half would give.
    EXPECT_EQ(both.buffer->GetDesc().Size, 7u * 1024u) << "the buffer has the texture's size";

    Graphics::Detail::SetShaderResourceDataInTexturesForTesting(false);
    GpuDataHolder plain("Vec2D test vertices", 1);
    ASSERT_TRUE(plain.Reserve(100));
    EXPECT_EQ(plain.capacity, 148u) << "1.5 x 100 rounded down to 4";
    IBuffer* first = plain.buffer;
    // 120 still fits in 148, while the 200 asked for next does not and leads to a new buffer of
    // 300 bytes.
    EXPECT_TRUE(plain.Reserve(120));
    EXPECT_EQ(plain.buffer.RawPtr(), first) << "large enough: kept";
    EXPECT_TRUE(plain.Reserve(200));
    EXPECT_NE(plain.buffer.RawPtr(), first);
    EXPECT_EQ(plain.capacity, 300u);
    GpuDataHolder constant("Vec2D test constants", 4);
    ASSERT_TRUE(constant.Reserve(40));
    EXPECT_EQ(constant.capacity, 48u) << "60 rounded down to 16";
    GpuDataHolder tiny("Vec2D test tiny", 8);
    ASSERT_TRUE(tiny.Reserve(4));
    // Growing 4 bytes by half gives only 6, so the 16 here is a minimum size.
    EXPECT_EQ(tiny.capacity, 16u);
    // The texture holder still offers its view after the setting was turned off; the holder made
    // since then offers its buffer's view.
    EXPECT_FALSE(tex.ShaderView() == nullptr);
    EXPECT_EQ(static_cast<IDeviceObject*>(tiny.view.RawPtr()), tiny.ShaderView());
}

TEST_F(Vec2DPlaygroundSystem, TheFirstBuildWaitsForTheVec2DPipelines) {
    Vec2DPlaygroundRenderingSystem s;
    // A tick without pipelines leaves the scene empty and unbuilt, so a later tick can still build
    // it.
    s.Tick();
    EXPECT_FALSE(s.Built()) << "no Vec2D pipelines yet";
    EXPECT_EQ(s.Layer(0).points.size(), 0u);
    Psc::BuildFamilies(kFeatureVector2D);
    s.Tick();
    EXPECT_TRUE(s.Built());
    const size_t points = s.Layer(0).points.size();
    EXPECT_EQ(points, 26u);
    // Building again would append the points a second time and leave 52.
    s.Tick();
    EXPECT_EQ(s.Layer(0).points.size(), points) << "built once";
}

TEST_F(Vec2DPlaygroundSystem, AFailedBuildIsNotRetried) {
    Vec2DPlaygroundRenderingSystem s;
    Psc::BuildFamilies(kFeatureVector2D);
    // The star layer's points go to a device that makes no buffer.
    QvGpuTest::RefusingDevice refusing(RenderDevice());
    GpuDataHolder& points = *s.Layer(0).holders[0];
    // The holder exists as soon as the system is constructed, so its device can be swapped before
    // the first tick creates the buffer.
    points.device = &refusing;
    s.Tick();
    // Built means that the build was attempted, not that each upload succeeded.
    EXPECT_TRUE(s.Built());
    EXPECT_GT(refusing.refused, 0);
    EXPECT_FALSE(s.Layer(0).uploaded);
    EXPECT_TRUE(s.Layer(1).uploaded) << "the outline's upload is its own";
    // With the real device back a retry could succeed, so a layer that stays without its upload
    // shows that none was made. It also keeps the holder from pointing at the refusing device,
    // which is destroyed before the system.
    points.device = RenderDevice();
    for (int frame = 0; frame < 3; ++frame) s.Tick();
    EXPECT_FALSE(s.Layer(0).uploaded) << "built once, failed or not";
    EXPECT_FALSE(points.buffer);
    EXPECT_EQ(s.Layer(0).points.size(), 26u) << "no second ring appended";
}

}  // namespace
