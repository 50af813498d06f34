// The UI model renderer on lavapipe with the validation layer, driven by the real model
// state over the manifest's UI tables: constant buffer contents, uploads, the shared
// targets, the sample-count choice, a shader that fails to load, and the pixels of a
// generated cube read back through its element's sprite id.
#include "Ui/ModelGpu/UiModelRenderer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../../graphics/Textures/TextureTestSupport.h"
#include "Host/ScreenPixels.h"
#include "Host/ThreadFlags.h"
#include "Jobs/JobScheduler.h"
#include "ModelFiles.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using uirowstest::AppendRows;
using uirowstest::NewEntities;

namespace {

struct TablesBoot : uirowstest::UiTablesTest {
    static void Boot() { SetUpTestSuite(); }
    void TestBody() override {}
};

UiModelState& State() { return UiModelState::Instance(); }

uint32_t DenyFourSamples(Graphics::IRenderDevice*, uint32_t, uint32_t) { return 1 | 2; }

class UiModelGpu : public QvTexTest::GpuTextureTest {
protected:
    static void SetUpTestSuite() {
        GpuTextureTest::SetUpTestSuite();
        TablesBoot::Boot();
    }
    void SetUp() override {
        GpuTextureTest::SetUp();
        for (const std::string& name : uirowstest::UiTableNames())
            ASSERT_GE(dodb_table_clear(name.c_str(), name.size()), 0) << name;
        ClaimMainThread();
        SetScreenPixelSize(1080, 1080);
        UiModelRenderer::Release();
        State().Configure(UiModelRenderer::Hooks());
        char pattern[] = "/tmp/qv-uimodelgpu-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        canvas_ = NewEntities(1)[0];
        AppendRows("UiCanvas", {canvas_});
        const uint16_t height = 1080;
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_ch", &height, 2));
    }
    void TearDown() override {
        UiModelRenderer::Release();
        State().Configure(UiModelGpuHooks{});
        UiModelRenderer::Detail::SetSampleCountQuery(nullptr);
        UiModelRenderer::Detail::SetShaderDirectory("");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        GpuTextureTest::TearDown();
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    uint64_t Element(float w, float h, const std::string& src) {
        const uint64_t e = NewEntities(1)[0];
        AppendRows("UiElement", {e});
        AppendRows("UiModel", {e});
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_canvas", &canvas_, 8));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dw", &w, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dh", &h, 4));
        SetOrbit(e, 0.6f, 0.4f, 1.0f);
        State().SetSource(e, src);
        return e;
    }
    void SetOrbit(uint64_t e, float yaw, float pitch, float zoom) {
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kModel, e, "ui_mdl_yaw", &yaw, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kModel, e, "ui_mdl_pitch", &pitch, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kModel, e, "ui_mdl_zoom", &zoom, 4));
    }
    uint8_t Status(uint64_t e) {
        uint8_t s = 255;
        UiStore::ReadCell(UiTables::kModel, e, "ui_mdl_st", &s, 1);
        return s;
    }
    // Ticks until every element has left state 0, then draws the frame.
    bool Settle(const std::vector<uint64_t>& elements) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            State().Update(0);
            bool all = true;
            for (uint64_t e : elements) all = all && Status(e) != 0;
            if (all) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::vector<uint8_t> Pixels(uint64_t e, uint32_t& w, uint32_t& h) {
        uint32_t sprite = 0;
        EXPECT_TRUE(UiStore::ReadCell(UiTables::kElement, e, "ui_sprite", &sprite, 4));
        Graphics::Texture* t = SpriteTextureTable::Texture(sprite);
        std::vector<uint8_t> out;
        EXPECT_NE(t, nullptr) << "sprite " << sprite;
        if (!t) return out;
        EXPECT_TRUE(Graphics::GpuReadback::ReadTexelRows(t->texture, 4, out, w, h));
        return out;
    }
    std::string dir_;
    uint64_t canvas_ = 0;
};

const uint8_t* At(const std::vector<uint8_t>& p, uint32_t w, uint32_t x, uint32_t y) { return &p[(size_t(y) * w + x) * 4]; }

uint32_t PartialAlpha(const std::vector<uint8_t>& p) {
    uint32_t n = 0;
    for (size_t i = 3; i < p.size(); i += 4) n += p[i] != 0 && p[i] != 255 ? 1 : 0;
    return n;
}

TEST(UiModelConstants, DrawAndFrameBlocksAndVariants) {
    // Variant index = 3 x blended + face mode; double-sided wins over mirrored.
    const struct {
        bool blended, mirrored, doubleSided;
        uint32_t index;
    } variants[] = {{false, false, false, 0}, {false, true, false, 1}, {false, true, true, 2},
                    {true, false, false, 3},  {true, true, false, 4},  {true, false, true, 5}};
    for (const auto& v : variants)
        EXPECT_EQ(UiModelRenderer::VariantIndex(v.blended, v.mirrored, v.doubleSided), v.index);

    const float world[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, -1, 0, 5, 6, 7, 1};
    UiModelMaterial opaque;
    opaque.BaseColor[0] = 0.25f;
    float d[44];
    UiModelRenderer::DrawConstants(world, opaque, false, d);
    EXPECT_EQ(d[12], 5.0f);
    EXPECT_FLOAT_EQ(d[16], 0.5f);
    EXPECT_FLOAT_EQ(d[21], 0.25f);
    EXPECT_FLOAT_EQ(d[26], -1.0f);
    EXPECT_EQ(d[19], 0.0f);
    EXPECT_EQ(d[28], 0.25f);
    EXPECT_EQ(d[35], -1.0f) << "an opaque material has no cutoff";
    EXPECT_EQ(d[40], 0.0f) << "no normal texture";
    EXPECT_EQ(d[42], 0.0f);
    UiModelMaterial mask = opaque;
    mask.AlphaMode = 1;
    mask.AlphaCutoff = 0.5f;
    mask.Textures[2] = 0;
    mask.Unlit = 1;
    UiModelRenderer::DrawConstants(world, mask, true, d);
    EXPECT_EQ(d[35], 0.5f);
    EXPECT_EQ(d[40], 1.0f);
    EXPECT_EQ(d[41], 1.0f);
    EXPECT_EQ(d[42], 1.0f);

    UiModelCamera camera;
    UiModelCamera::Compute(camera, std::array<float, 3>{-1, -1, -1}.data(), std::array<float, 3>{1, 1, 1}.data(), 1.0f,
                           0.3f, 0.2f, 1.0f);
    float f[44];
    UiModelRenderer::FrameConstants(camera, f);
    EXPECT_EQ(f[5], camera.ViewProjection[5]);
    EXPECT_EQ(f[19], 1.0f);
    for (int row : {5, 7}) {
        const float* l = f + 4 * row;
        EXPECT_NEAR(l[0] * l[0] + l[1] * l[1] + l[2] * l[2], 1.0f, 1e-5) << row;
    }
    // The first light leans towards the camera's up and right.
    const float* l1 = f + 20;
    EXPECT_GT(l1[0] * camera.Up[0] + l1[1] * camera.Up[1] + l1[2] * camera.Up[2], 0.5f);
    EXPECT_EQ(f[24], 3.0f);
    EXPECT_EQ(f[40], 0.2f);
    EXPECT_EQ(UiModelRenderer::TextureBytes(256, 256), 262144u + 87381u);
}

TEST_F(UiModelGpu, UploadsKeepTheirIndexWidthAndCountTextureBytes) {
    for (const bool wide : {false, true}) {
        UiModelData m;
        m.Vertices.resize(3);
        m.VertexCount = 3;
        if (wide) {
            m.Indices16 = {0, 1, 2};
            m.Indices32 = {0, 1, 2, 2, 1, 0};
        } else {
            m.Indices16 = {0, 1, 2};
        }
        UiModelTexture t;
        t.Width = t.Height = 256;
        t.RowStride = 1024;
        t.PixelBytes = 256 * 1024;
        t.Pixels.reset(static_cast<uint8_t*>(std::aligned_alloc(64, 256 * 1024)));
        std::memset(t.Pixels.get(), 200, 256 * 1024);
        m.Textures.push_back(std::move(t));
        m.Textures.emplace_back();  // no pixels: an empty entry
        uint64_t bytes = 0;
        const uint64_t handle = UiModelRenderer::UploadModel(&m, bytes);
        ASSERT_NE(handle, 0u);
        UiModelRenderer::ModelInfo info;
        ASSERT_TRUE(UiModelRenderer::DescribeModel(handle, info));
        EXPECT_EQ(info.indices32, wide);
        EXPECT_EQ(info.indexBytes, wide ? 24u : 6u);
        EXPECT_EQ(info.vertexBytes, 96u);
        EXPECT_EQ(info.textureBytes, 262144u + 87381u);
        EXPECT_EQ(info.textures, 2u);
        EXPECT_EQ(info.emptyTextures, 1u);
        EXPECT_EQ(bytes, info.totalBytes);
        EXPECT_EQ(bytes, info.vertexBytes + info.indexBytes + info.textureBytes);
        EXPECT_TRUE(m.Vertices.empty() && m.Indices16.empty() && !m.Textures[0].Pixels) << "the CPU copies are freed";
        UiModelRenderer::ReleaseModel(handle);
    }
    UiModelData empty;
    uint64_t bytes = 7;
    EXPECT_EQ(UiModelRenderer::UploadModel(&empty, bytes), 0u);
    EXPECT_EQ(bytes, 0u);
}

TEST_F(UiModelGpu, SharedTargetsOnlyGrowUntilTrimmed) {
    const std::string cube = Write("cube.glb", GltfTest::CubeGlb());
    const uint64_t a = Element(512, 128, cube);
    ASSERT_TRUE(Settle({a}));
    UiModelRenderer::RenderPass();
    const uint64_t b = Element(300, 200, cube);
    ASSERT_TRUE(Settle({b}));
    UiModelRenderer::RenderPass();
    UiModelRenderer::Stats s = UiModelRenderer::GetStats();
    ASSERT_TRUE(s.ready);
    EXPECT_EQ(s.sampleCount, 4u) << "lavapipe grants four samples";
    EXPECT_EQ(s.resolveSamplesMacro, "4");
    EXPECT_EQ(s.sharedWidth, 512u);
    EXPECT_EQ(s.sharedHeight, 200u);
    EXPECT_EQ(s.entriesDrawn, 2u);
    EXPECT_EQ(s.variantsTried, 1u) << "one opaque single-sided material: one pipeline";
    EXPECT_EQ(UiModelRenderer::TrimSharedTargets(), 3276800u);
    EXPECT_EQ(UiModelRenderer::TrimSharedTargets(), 0u);
    // The material's cube has no normal texture: float 40 of the last draw block.
    EXPECT_EQ(UiModelRenderer::Detail::LastDrawConstants()[40], 0.0f);
    EXPECT_EQ(UiModelRenderer::Detail::LastDrawConstants()[35], -1.0f);
}

TEST_F(UiModelGpu, ADoubleSidedMaterialOnAMirroredNodeUsesNoCulling) {
    GltfTest::CubeOptions o;
    o.DoubleSided = true;
    o.NodeScale[0] = -1;
    o.AlphaMode = "MASK";
    const uint64_t e = Element(64, 64, Write("mirror.glb", GltfTest::CubeGlb(o)));
    ASSERT_TRUE(Settle({e}));
    UiModelRenderer::RenderPass();
    EXPECT_EQ(UiModelRenderer::GetStats().variantsTried, 1u << 2);
    EXPECT_EQ(UiModelRenderer::Detail::LastDrawConstants()[35], 0.5f);
}

TEST_F(UiModelGpu, ADeviceWithoutFourSamplesResolvesOneSample) {
    UiModelRenderer::Detail::SetSampleCountQuery(&DenyFourSamples);
    ASSERT_TRUE(UiModelRenderer::CreatePipelines());
    const UiModelRenderer::Stats s = UiModelRenderer::GetStats();
    EXPECT_EQ(s.sampleCount, 1u);
    EXPECT_EQ(s.resolveSamplesMacro, "1");
}

TEST_F(UiModelGpu, PipelinesThatCannotBeMadeSayItOnceAndMakeNothing) {
    UiModelRenderer::Detail::SetShaderDirectory(dir_ + "/none");
    const std::string line = "[ERROR] [UiModel] the model pipelines could not be made; model elements draw nothing";
    const int before = QvTest::LogCount(line);
    EXPECT_FALSE(UiModelRenderer::CreatePipelines());
    EXPECT_FALSE(UiModelRenderer::CreatePipelines());
    uint64_t target = 1;
    EXPECT_EQ(UiModelRenderer::CreateTarget(16, 16, target), 0u);
    EXPECT_EQ(target, 0u);
    UiModelData m;
    m.Vertices.resize(3);
    m.Indices16 = {0, 1, 2};
    uint64_t bytes = 1;
    EXPECT_EQ(UiModelRenderer::UploadModel(&m, bytes), 0u);
    EXPECT_EQ(QvTest::LogCount(line), before + 1);
    const uint64_t e = Element(32, 32, Write("cube.glb", GltfTest::CubeGlb()));
    ASSERT_TRUE(Settle({e}));
    EXPECT_EQ(Status(e), 2) << "the GPU refused the model";
}

TEST_F(UiModelGpu, TheCubeIsDrawnIntoItsElementTarget) {
    const std::string cube = Write("cube.glb", GltfTest::CubeGlb());
    uint32_t partial[2] = {0, 0};
    std::vector<uint8_t> first;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "4 samples" : "1 sample");
        if (run == 1) {
            UiModelRenderer::Release();
            UiModelRenderer::Detail::SetSampleCountQuery(&DenyFourSamples);
            State().Configure(UiModelRenderer::Hooks());
        }
        const uint64_t e = Element(256, 256, cube);
        ASSERT_TRUE(Settle({e}));
        ASSERT_EQ(Status(e), 1);
        UiModelRenderer::RenderPass();
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> p = Pixels(e, w, h);
        ASSERT_EQ(w, 256u);
        ASSERT_EQ(h, 256u);
        const uint8_t* c = At(p, w, 128, 128);
        EXPECT_EQ(c[3], 255) << "the centre is covered";
        EXPECT_GT(int(c[0]) + c[1] + c[2], 30) << "and lit, not black";
        for (const auto& [x, y] : {std::pair{0u, 0u}, {255u, 0u}, {0u, 255u}, {255u, 255u}}) {
            const uint8_t* k = At(p, w, x, y);
            EXPECT_EQ(k[0] + k[1] + k[2] + k[3], 0) << x << "," << y;
        }
        partial[run] = PartialAlpha(p);
        if (run == 0) first = p;
        if (run == 1) continue;
        // An unchanged key draws nothing: a marker cleared into the target stays.
        uint32_t sprite = 0;
        ASSERT_TRUE(UiStore::ReadCell(UiTables::kElement, e, "ui_sprite", &sprite, 4));
        Graphics::ITexture* target = SpriteTextureTable::Texture(sprite)->texture;
        const float marker[4] = {0, 1, 0, 1};
        Graphics::ImmediateContext()->ClearRenderTarget(target->GetDefaultView(Graphics::TEXTURE_VIEW_RENDER_TARGET),
                                                        marker, Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        State().Update(0.1f);
        UiModelRenderer::RenderPass();
        std::vector<uint8_t> kept = Pixels(e, w, h);
        EXPECT_EQ(At(kept, w, 0, 0)[1], 255) << "nothing was drawn";
        // Turning the orbit draws a different picture.
        SetOrbit(e, 1.4f, -0.3f, 1.0f);
        State().Update(0);
        UiModelRenderer::RenderPass();
        const std::vector<uint8_t> turned = Pixels(e, w, h);
        EXPECT_EQ(At(turned, w, 0, 0)[1], 0) << "redrawn";
        EXPECT_NE(turned, first);
        ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kModel, e));
        State().ForgetElement(e);
        State().Update(0);
    }
    EXPECT_GT(partial[0], 20u) << "four samples give the silhouette partial alpha";
    EXPECT_EQ(partial[1], 0u) << "one sample does not";
}

}  // namespace
