#pragma once
// One lavapipe device for the program with the lit 3D families built once (which makes the
// sky pipelines and the environment-lighting resources), a DoDB runtime for skybox rows,
// solid-colour cube maps registered in the cube-map id table, and camera matrices looking
// along an axis.
#include "graphics/GpuTestFixture.h"

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Rendering/ScenePipelines/ScenePipelines.h"
#include "Rendering/Sky/SkyPassDraw.h"
#include "graphics/FrameBuffer.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SceneMsaa.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/Cubemap.h"

#include <stb/stb_image_write.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace QvSkyTest {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;

inline std::string ProgramDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

using Mat = std::array<float, 16>;

// A camera at the origin looking along f with up u: row-vector view (p' = p x V) whose
// view space looks down -Z; right = f x u.
struct Camera {
    float f[3], u[3], r[3];
    Mat view{};
};
inline Camera LookAlong(const float f[3], const float u[3]) {
    Camera c{};
    std::memcpy(c.f, f, 12);
    std::memcpy(c.u, u, 12);
    c.r[0] = f[1] * u[2] - f[2] * u[1];
    c.r[1] = f[2] * u[0] - f[0] * u[2];
    c.r[2] = f[0] * u[1] - f[1] * u[0];
    for (int i = 0; i < 3; ++i) {
        c.view[size_t(i * 4 + 0)] = c.r[i];
        c.view[size_t(i * 4 + 1)] = c.u[i];
        c.view[size_t(i * 4 + 2)] = -c.f[i];
    }
    c.view[15] = 1;
    return c;
}
// Right-handed perspective, clip depth -1 to 1, +Y up.
inline Mat Perspective(float fovY, float aspect, float n, float fz) {
    const float y = 1.0f / std::tan(fovY * 0.5f), x = y / aspect;
    return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, -(fz + n) / (fz - n), -1, 0, 0, -2 * fz * n / (fz - n), 0};
}
// The world direction through the centre of pixel (px, py) (row 0 at the top).
inline void PixelDirection(const Camera& c, const Mat& proj, uint32_t px, uint32_t py, uint32_t w, uint32_t h,
                           float out[3]) {
    const float x = ((float(px) + 0.5f) / float(w) * 2 - 1) / proj[0];
    const float y = (1 - (float(py) + 0.5f) / float(h) * 2) / proj[5];
    for (int i = 0; i < 3; ++i) out[i] = x * c.r[i] + y * c.u[i] + c.f[i];
    const float len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    for (int i = 0; i < 3; ++i) out[i] /= len;
}

// A cube map whose six faces are solid RGBA8 colours (+X, -X, +Y, -Y, +Z, -Z), with its
// id in the cube-map table; made directly, or through the cube-map loader from six PNG
// files the test writes.
struct SolidCube {
    CubemapTexture cube;
    uint32_t id = 0;
};
inline std::unique_ptr<SolidCube> MakeSolidCube(const uint8_t colours[6][4], uint32_t edge = 4) {
    auto c = std::make_unique<SolidCube>();
    std::vector<std::vector<uint8_t>> faces(6);
    TextureSubResData sub[6];
    for (int f = 0; f < 6; ++f) {
        for (uint32_t i = 0; i < edge * edge; ++i) faces[size_t(f)].insert(faces[size_t(f)].end(), colours[f], colours[f] + 4);
        sub[f] = TextureSubResData{faces[size_t(f)].data(), uint64_t(edge) * 4, 0};
    }
    TextureDesc d;
    d.Name = "sky test cube";
    d.Type = RESOURCE_DIM_TEX_CUBE;
    d.Width = d.Height = edge;
    d.ArraySize = 6;
    d.MipLevels = 1;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    TextureData data{sub, 6};
    RenderDevice()->CreateTexture(d, &data, &c->cube.texture);
    if (c->cube.texture) c->cube.view = c->cube.texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
    c->id = CubemapBindings::Register(nullptr, &c->cube);
    return c;
}

inline std::unique_ptr<SolidCube> LoadSolidCube(const uint8_t colours[6][4], uint32_t edge, const std::string& dir) {
    std::array<std::string, 6> paths;
    const char* names[6] = {"px", "nx", "py", "ny", "pz", "nz"};
    std::vector<uint8_t> px(size_t(edge) * edge * 4);
    for (int f = 0; f < 6; ++f) {
        for (size_t i = 0; i < px.size(); i += 4) std::memcpy(px.data() + i, colours[f], 4);
        paths[size_t(f)] = dir + "/" + names[f] + ".png";
        if (stbi_write_png(paths[size_t(f)].c_str(), int(edge), int(edge), 4, px.data(), int(edge) * 4) == 0) return nullptr;
    }
    auto c = std::make_unique<SolidCube>();
    CubemapTexture::LoadFaces(c->cube, paths);
    c->id = CubemapBindings::Register(nullptr, &c->cube);
    return c;
}

// A table of skybox rows: entity_id, shader_id and cubemap_id, one row; with cubemapLanes
// above 1 the cube-map column is vector-valued (cubemap_id_0 .. _n-1, the first written).
inline bool MakeSkyboxRow(const char* table, uint32_t shaderId, uint32_t cubemapId, uint32_t cubemapLanes = 0) {
    const std::string names[3] = {"entity_id", "shader_id", "cubemap_id"};
    std::vector<dodb_schema_column> schema;
    for (int i = 0; i < 3; ++i)
        schema.push_back({names[i].c_str(), uint32_t(names[i].size()), i == 0 ? uint32_t(DODB_UINT64) : uint32_t(DODB_UINT32),
                        0, i == 2 ? cubemapLanes : 0u});
    dodb_table* t = nullptr;
    const uint32_t len = uint32_t(std::strlen(table));
    if (dodb_create_table_expanded(table, len, schema.data(), uint32_t(schema.size()), &t) != 0) return false;
    if (dodb_table_grow(table, len, 1) < 0 || dodb_table_commit_rows(table, len, 1) < 0) return false;
    const Ecs::DoDB::TableHandle h(table, len);
    auto* s = static_cast<uint32_t*>(h.ColumnData("shader_id"));
    auto* c = static_cast<uint32_t*>(h.ColumnData(cubemapLanes > 1 ? "cubemap_id_0" : "cubemap_id"));
    if (!s || !c) return false;
    s[0] = shaderId;
    c[0] = cubemapId;
    return true;
}
inline void DropTable(const char* table) { dodb_table_drop(table, std::strlen(table)); }

class SkyTest : public QvGpuTest::GpuFixture {
public:
    static constexpr uint32_t W = 48, H = 48;

    static void SetUpTestSuite() {
        release = &ReleaseAll;
        QvGfxTest::DeviceSuite::Start(1, ProgramDir());
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime());
        InstallSceneFamilies();
        SetRenderProfile(0);
        SetEngineRootDirectory(ProgramDir());
        Psc::CreateConstantBuffers();
        ResetSceneConstants();
        Psc::Detail::ResetForTesting();
        testing::internal::CaptureStdout();
        Psc::BuildFamilies(kFeatureLit3D);
        testing::internal::GetCapturedStdout();
    }
    static void TearDownTestSuite() { StopDevice(); }
    static void ReleaseAll() {
        for (auto& c : Cubes()) c->cube.ReleaseGpu();
        EnvironmentIBL::Release();
        SkyPass::Release();
        Psc::ReleaseMaterialBindingsGpu();
        Rendering::GpuInstanceTable::ReleaseAll();
        Psc::ReleaseEverything();
    }
    // Cube maps live for the program: the id table keeps their addresses.
    static std::vector<std::unique_ptr<SolidCube>>& Cubes() {
        static std::vector<std::unique_ptr<SolidCube>> cubes;
        return cubes;
    }
    static SolidCube& Keep(std::unique_ptr<SolidCube> c) {
        Cubes().push_back(std::move(c));
        return *Cubes().back();
    }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        ASSERT_NE(Psc::GetPSO(PipelineType::ProceduralSky), nullptr);
        SkyPass::Detail::ResetForTesting();
        SkyPass::Detail::ResetSkyboxQueryForTesting();
        SkyPass::Release();
        fb_.Create(W, H, 1, true);
        ASSERT_NE(fb_.sceneColorRtv, nullptr);
        ASSERT_NE(fb_.depthDsv, nullptr);
    }
    void TearDown() override {
        SkyPass::Detail::ResetSkyboxQueryForTesting();
        for (const char* t : {"SkyboxRows", "SkyboxRowsB"}) DropTable(t);
        SkyPass::ResetCubemapSrbCache();
        if (ImmediateContext()) {
            ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
            ImmediateContext()->Flush();
            ImmediateContext()->WaitForIdle();
        }
        fb_.Release();
        QvGpuTest::GpuFixture::TearDown();
    }

    // Clears the scene colour to a marker and the depth to 1.
    void ClearTarget(const float linear[4]) {
        IDeviceContext* ctx = ImmediateContext();
        ITextureView* rtv = fb_.sceneColorRtv;
        ctx->SetRenderTargets(1, &rtv, fb_.depthDsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        ctx->ClearRenderTarget(rtv, linear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        ctx->ClearDepthStencil(fb_.depthDsv, CLEAR_DEPTH_FLAG, 1.0f, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }

    // The scene colour as stored: RGBA per pixel in [0, 1] of the format's encoding (sRGB
    // bytes for an 8-bit target, linear halves for a float one).
    std::vector<std::array<double, 4>> ReadScene() {
        ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        const bool half = fb_.sceneColor->GetDesc().Format == TEX_FORMAT_RGBA16_FLOAT;
        ReadbackResult r =
            GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), fb_.sceneColor, "sky read", half ? 8 : 4);
        std::vector<std::array<double, 4>> out(size_t(W) * H);
        if (r.bytes.size() < out.size() * (half ? 8 : 4)) {
            ADD_FAILURE() << "read-back failed " << r.error;
            return out;
        }
        for (size_t i = 0; i < out.size(); ++i)
            for (int c = 0; c < 4; ++c) {
                if (half) {
                    uint16_t hv;
                    std::memcpy(&hv, r.bytes.data() + i * 8 + c * 2, 2);
                    out[i][size_t(c)] = QvGfxTest::HalfToFloat(hv);
                } else {
                    out[i][size_t(c)] = r.bytes[i * 4 + c] / 255.0;
                }
            }
        return out;
    }
    bool SrgbTarget() const { return fb_.sceneColor->GetDesc().Format == TEX_FORMAT_RGBA8_UNORM_SRGB; }

    FrameBuffer fb_;
};

}  // namespace QvSkyTest
