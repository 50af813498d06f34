// The UI system wrappers on lavapipe with the validation layer: registration and names,
// the start hooks' callbacks, and vector and paint rasters turned into sprite textures
// whose texels read back as the raster's.
#include "Ui/Systems/UiSystems.h"

#include <gtest/gtest.h>

#include "../../graphics/Textures/TextureTestSupport.h"
#include "Systems/Engine/EngineSystems.h"
#include "Ecs/Systems/SystemRegistry.h"
#include "Ui/ImageGpu/UiImageGpu.h"
#include "Ui/ModelGpu/UiModelRenderer.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/Model/UiModelState.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Raster/CpuRaster.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Ui/Media/Vector/VectorRaster.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

void Settle() {
    QvTexTest::WarmReadback();
    Graphics::ImmediateContext()->Flush();
    Graphics::ImmediateContext()->WaitForIdle();
    Graphics::RenderDevice()->ReleaseStaleResources(true);
}

class UiSystemsTest : public QvTexTest::GpuTextureTest {
protected:
    void SetUp() override {
        GpuTextureTest::SetUp();
        SpriteTextureTable::Reset();
    }
    void TearDown() override {
        UiImageState::Instance().Configure({});
        UiVectorState::Instance().Configure({});
        UiPaintState::Instance().SetGpuHooks({});
        UiModelRenderer::Release();
        UiModelState::Instance().Configure({});
        UiImageGpu::ReleaseAll();
        SpriteTextureTable::Reset();
        GpuTextureTest::TearDown();
    }
};

TEST_F(UiSystemsTest, RegisteredNamesCreateTheirSystemsWithStartHooksRun) {
    Systems::RegisterEngineSystems();
    const struct {
        const char* registration;
        const char* name;
    } table[] = {{"UiHierarchy", "UiHierarchySystem"},
                 {"UiTextShape", "UiTextShapeSystem"},
                 {"UiImage", "UiImageSystem"},
                 {"UiVector", "UiVectorSystem"},
                 {"UiPaint", "UiPaintSystem"},
                 {"UiModel", "UiModelSystem"},
                 {"UiCanvasMetrics", "UiCanvasMetricsSystem"},
                 {"UiInput", "UiInputSystem"}};
    Systems::SystemList list;
    for (const auto& row : table) {
        ASSERT_EQ(Systems::SystemRegistry::Create(row.registration, Systems::kPhaseUpdate, list), 1) << row.registration;
        Systems::ISystem* s = Systems::FindSystem(list, row.name);
        ASSERT_NE(s, nullptr) << row.name;
        EXPECT_STREQ(s->GetName(), row.name);
        EXPECT_TRUE(s->IsUiSystem());
        s->Stop();
        s->OnSceneTeardown();
    }
    // "UiInput" brings the scroll system right after the input system.
    ASSERT_EQ(list.size(), 9u);
    EXPECT_STREQ(list.back()->GetName(), "UiScrollSystem");
    const UiImageGpuHooks& image = UiImageState::Instance().Hooks();
    const UiImageGpuHooks made = UiImageGpuHooks::Make();
    EXPECT_EQ(image.AcquireStaging, &UiImageGpu::AcquireStaging);
    EXPECT_EQ(image.CreateTexture, &UiImageGpu::CreateTexture);
    EXPECT_EQ(image.RowPitchAlignment, made.RowPitchAlignment);
    EXPECT_EQ(image.PlaneOffsetAlignment, made.PlaneOffsetAlignment);
    EXPECT_EQ(UiVectorState::Instance().TextureHooks().CreateTexture, &CreateVectorTexture);
    EXPECT_EQ(UiVectorState::Instance().TextureHooks().ReleaseTexture, &ReleaseVectorTexture);
    const UiPaintGpuHooks& paint = UiPaintState::Instance().GpuHooks();
    EXPECT_EQ(paint.createTexture, &CreatePaintTexture);
    EXPECT_EQ(paint.releaseTexture, &ReleaseUiTexture);
    EXPECT_EQ(paint.requestDisplayLayer, &StartDisplayLayerBuildHook);
    const UiModelGpuHooks& model = UiModelState::Instance().Hooks();
    EXPECT_EQ(model.UploadModel, &UiModelRenderer::UploadModel);
    EXPECT_EQ(model.ReleaseTarget, &UiModelRenderer::ReleaseTarget);
    EXPECT_EQ(model.RefusalText, nullptr);
    // No display-layer builder is installed here: the cache refuses, and the hook says so.
    const bool started = StartDisplayLayerBuildHook();
    EXPECT_FALSE(started);
    EXPECT_EQ(started, Graphics::PipelineStateCache::DisplayLayerBuildInFlight());
}

TEST_F(UiSystemsTest, TheShortcutRegistrationMakesTheShortcutSystem) {
    Systems::RegisterEngineSystems();
    Systems::SystemList list;
    ASSERT_GE(Systems::SystemRegistry::Create("UiShortcut", Systems::kPhaseUpdate, list), 1);
    Systems::ISystem* s = Systems::FindSystem(list, "UiShortcutSystem");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list.front()->GetName(), "UiShortcutSystem");
    EXPECT_STREQ(list.back()->GetName(), "UiTextInputSystem") << "appended after it";
    EXPECT_TRUE(s->IsUiSystem());
    EXPECT_TRUE(list.back()->IsUiSystem());
}

TEST_F(UiSystemsTest, EmptyRastersMakeNothing) {
    Settle();
    const int64_t live = Graphics::LiveDeviceObjectCount();
    const uint32_t slots = SpriteTextureTable::Count();
    VectorRaster v;
    void* vt = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateVectorTexture(v, vt), 0u);
    EXPECT_EQ(vt, nullptr);
    v.width = 0;
    v.height = 4;
    v.pixels.assign(16, 9);
    EXPECT_EQ(CreateVectorTexture(v, vt), 0u);
    v.width = 4;
    v.height = 4;
    v.pixels.assign(20, 9);  // shorter than 4 x 4 texels
    EXPECT_EQ(CreateVectorTexture(v, vt), 0u);
    UiRasterImage p;
    Graphics::Texture* pt = nullptr;
    EXPECT_EQ(CreatePaintTexture(p, pt), 0u);
    p.width = 3;
    p.height = 0;
    p.rgba16f.assign(12, 0);
    EXPECT_EQ(CreatePaintTexture(p, pt), 0u);
    EXPECT_EQ(pt, nullptr);
    Settle();
    EXPECT_EQ(Graphics::LiveDeviceObjectCount(), live);
    EXPECT_EQ(SpriteTextureTable::Count(), slots) << "no slot handed out";
}

TEST_F(UiSystemsTest, RastersBecomeRegisteredTexturesWithTheirTexels) {
    Settle();
    const int64_t live = Graphics::LiveDeviceObjectCount();
    constexpr uint32_t W = 5, H = 3;
    VectorRaster v;
    v.width = W;
    v.height = H;
    for (uint32_t i = 0; i < W * H * 4; ++i) v.pixels.push_back(uint8_t(i * 9 + 3));
    void* vt = nullptr;
    const uint32_t vs = CreateVectorTexture(v, vt);
    ASSERT_NE(vs, 0u);
    auto* vtex = static_cast<Graphics::Texture*>(vt);
    EXPECT_EQ(SpriteTextureTable::Texture(vs), vtex);
    EXPECT_STREQ(vtex->texture->GetDesc().Name, "QVTEX cooked texture");
    EXPECT_EQ(vtex->texture->GetDesc().Format, Graphics::TEX_FORMAT_RGBA8_UNORM_SRGB);
    EXPECT_EQ(vtex->texture->GetDesc().MipLevels, 1u);
    EXPECT_EQ(QvTexTest::ReadLevel(vtex->texture, 0, 4), v.pixels);

    UiRasterImage half;
    half.width = W;
    half.height = H;
    for (uint32_t i = 0; i < W * H * 4; ++i) half.rgba16f.push_back(uint16_t(0x3800 + i));  // around 0.5
    Graphics::Texture* ht = nullptr;
    const uint32_t hs = CreatePaintTexture(half, ht);
    ASSERT_NE(hs, 0u);
    EXPECT_NE(hs, vs);
    EXPECT_NE(ht->id, vtex->id) << "fresh asset ids";
    EXPECT_STREQ(ht->texture->GetDesc().Name, "Linear RGBA16F texture");
    const std::vector<uint8_t> halfBytes = QvTexTest::ReadLevel(ht->texture, 0, 8);
    ASSERT_EQ(halfBytes.size(), half.rgba16f.size() * 2);
    EXPECT_EQ(std::memcmp(halfBytes.data(), half.rgba16f.data(), halfBytes.size()), 0);

    UiRasterImage bytes;
    bytes.width = W;
    bytes.height = H;
    bytes.rgba8 = v.pixels;
    Graphics::Texture* bt = nullptr;
    const uint32_t bs = CreatePaintTexture(bytes, bt);
    ASSERT_NE(bs, 0u);
    EXPECT_STREQ(bt->texture->GetDesc().Name, "QVTEX cooked texture");
    EXPECT_EQ(QvTexTest::ReadLevel(bt->texture, 0, 4), bytes.rgba8);

    ReleaseVectorTexture(vs, vt);
    ReleaseUiTexture(hs, ht);
    ReleaseUiTexture(bs, bt);
    for (uint32_t s : {vs, hs, bs}) EXPECT_EQ(SpriteTextureTable::Texture(s), nullptr);
    ReleaseUiTexture(bs, nullptr);  // only unregisters
    Settle();
    EXPECT_EQ(Graphics::LiveDeviceObjectCount(), live);
}

}  // namespace
