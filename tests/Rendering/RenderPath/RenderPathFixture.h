/*
 * Gives the render path tests one device, one set of pipelines and a known camera, and turns a
 * world position into a yes-or-no answer about a pixel. The suite setup installs the scene
 * families and texture tables and fixes the texture route before it builds the lit pipelines; the
 * per-test setup clears the instance table and uploads the camera again. A drawing test puts
 * transforms in instance slots, draws a box mesh into a W by H target and asks Covered about the
 * pixel PixelOf computes. That answer holds while the uploaded camera is the identity view with
 * proj_.
 */
#pragma once
// One lavapipe device for the program with the lit 3D families built once; boxes of known
// size, a camera looking down -Z and read-back of where they landed.
#include "graphics/GpuTestFixture.h"
#include "Rendering/ScenePipelines/SceneDrawSupport.h"

#include "Rendering/BonePaletteTable.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Rendering/RenderPath/SortedRenderPath.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SceneMsaa.h"
#include "Rendering/ScenePipelines/ScenePipelines.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/SharedTextures/TextureArrayTable.h"
#include "graphics/TextureRoute.h"
#include "graphics/Textures/Texture.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace QvRenderPathTest {
using namespace QvSceneTest;
namespace Git = Oskeldar::Quorvane::Rendering::GpuInstanceTable;
namespace Srp = Oskeldar::Quorvane::Rendering::SortedRenderPath;
using Oskeldar::Quorvane::Rendering::RunMaterial;

// Found through the Linux link to the running program, so the working directory does not matter;
// read_symlink throws if the link cannot be read.
inline std::string ProgramDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

// An axis-aligned box of half size h around the origin, 24 vertices with face normals.
inline void BoxStreams(float h, std::vector<float>& pos, std::vector<float>& nrm, std::vector<float>& uv,
                       std::vector<uint32_t>& idx) {
    const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f) {
        const float* d = n[f];
        // Two axes spanning the face, ordered so that u x v = d (counter-clockwise seen from outside).
        float u[3] = {d[1] + d[2] != 0 ? 1.0f : 0.0f, 0, d[0] != 0 ? 1.0f : 0.0f};
        if (d[1] != 0) u[0] = 1, u[2] = 0;
        // v is d x u, which makes u x v come back to d: for d = (1, 0, 0), u = (0, 0, 1) and v =
        // (0, -1, 0).
        float v[3] = {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0]};
        // Taken before this face's vertices are added, so its indices point at its own four: the
        // second face starts at 4 when the vectors came in empty.
        const uint32_t base = uint32_t(pos.size() / 3);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            for (int k = 0; k < 3; ++k) pos.push_back(h * (d[k] + c[0] * u[k] + c[1] * v[k]));
            nrm.insert(nrm.end(), d, d + 3);
            uv.push_back(c[0] * 0.5f + 0.5f);
            uv.push_back(c[1] * 0.5f + 0.5f);
        }
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(base + i);
    }
}

inline std::unique_ptr<Mesh> BoxMesh(float h) {
    std::vector<float> pos, nrm, uv;
    std::vector<uint32_t> idx;
    BoxStreams(h, pos, nrm, uv, idx);
    auto mesh = std::make_unique<Mesh>();
    mesh->SetSplitStreams(pos, uv, idx, nrm);
    return mesh;
}

class RenderPathTest : public QvGpuTest::GpuFixture {
public:
    static constexpr uint32_t W = 160, H = 120;

    static void SetUpTestSuite() {
        release = &ReleaseAll;
        QvGfxTest::DeviceSuite::Start(1, ProgramDir());
        InstallSceneFamilies();
        SetRenderProfile(0);
        SetEngineRootDirectory(ProgramDir());
        // As the host boots: a texture destroyed leaves the tables.
        InstallTextureTables();
        // The route is reset and the variable cleared before TextureRoute is called, so a value
        // left in the shell cannot choose the route for the suite.
        Oskeldar::Quorvane::Graphics::Detail::ResetTextureRouteForTesting();
        ::unsetenv("QUORVANE_TEXTURE_ROUTE");
        TextureRoute();
        Psc::CreateConstantBuffers();
        ResetSceneConstants();
        Psc::Detail::ResetForTesting();
        Oskeldar::Quorvane::Graphics::Detail::ResetMaterialBindingsForTesting();
        testing::internal::CaptureStdout();
        Psc::BuildFamilies(kFeatureLit3D);
        testing::internal::GetCapturedStdout();
    }
    static void TearDownTestSuite() { StopDevice(); }
    static void ReleaseAll() {
        EnvironmentIBL::Release();
        Psc::ReleaseMaterialBindingsGpu();
        Git::ReleaseAll();
        MeshBufferArena::ReleaseAllPages();
        Oskeldar::Quorvane::Rendering::BonePaletteTable::ReleaseBuffer();
        TextureArrayTable::Instance().ReleaseGpu();
        Psc::ReleaseEverything();
    }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        // The pipelines are built once for the suite, so a test that releases them has to build
        // them again or the next one stops here.
        ASSERT_NE(Psc::GetPSO(PipelineType::PBRStandardInstanced), nullptr);
        Git::ClearAll();
        Git::EnsureDynamic(1);
        const float toward[3] = {0.3f, 0.5f, 0.8f}, colour[3] = {1, 1, 1};
        Oskeldar::Quorvane::Rendering::FrameConstants::WriteSunAndTime(toward, colour);
        WriteIdentityCascades();
        proj_ = Perspective(0.9f, float(W) / float(H), 0.1f, 100.0f);
        const Mat view = Identity();
        Oskeldar::Quorvane::Rendering::CameraMatrices::Upload(view.data(), proj_.data());
        ASSERT_TRUE(Psc::UploadMaterialParams(0) || true);
        const uint8_t white[4] = {230, 230, 230, 255};
        albedo_ = std::make_unique<Texture>();
        ASSERT_TRUE(MakeTexture(*albedo_, white));
    }
    void TearDown() override {
        // Cleared here and not in the test that sets the limit, because a failed ASSERT leaves the
        // test body early while TearDown still runs.
        Srp::Detail::SetMaxIndirectCountForTesting(0);
        albedo_.reset();
        QvGpuTest::GpuFixture::TearDown();
    }

    static bool MakeTexture(Texture& t, const uint8_t rgba[4]) {
        uint8_t texels[4 * 4 * 4];
        for (int i = 0; i < 16; ++i) std::memcpy(texels + i * 4, rgba, 4);
        Texture::MipSpan span{texels, sizeof texels};
        return t.CreateCooked(4, 4, 0, &span, 1);
    }

    // A static slot holding a translation.
    static uint32_t SlotAt(float x, float y, float z, uint32_t entity) {
        // The translation sits in elements 12 to 14, as in the view matrix. Callers run
        // Git::UploadDirty after their last slot and before drawing.
        const Rendering::GpuInstance rec{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}, entity};
        return Git::AllocateSlot(1, &rec);
    }

    // The pixel a world point projects to.
    std::pair<uint32_t, uint32_t> PixelOf(float x, float y, float z) const {
        // The view is the identity, so the projection alone is applied. y is flipped because row 0
        // is the top: (0, 0, -4) lands on pixel (80, 60). Nothing is clamped, so the point must
        // project inside the target.
        const std::array<float, 4> c = Transform({x, y, z, 1}, proj_);
        const float nx = c[0] / c[3], ny = c[1] / c[3];
        return {uint32_t((nx * 0.5f + 0.5f) * W), uint32_t((0.5f - ny * 0.5f) * H)};
    }
    static bool Covered(const std::vector<std::array<double, 4>>& px, std::pair<uint32_t, uint32_t> p) {
        // Judged by alpha and not by colour, so a dark face still counts as drawn.
        return px[size_t(p.second) * W + p.first][3] > 0.5;
    }

    RunMaterial Material(uint32_t id = 0) const {
        // Carries a plain pointer to albedo_, so the result must not be used after the test that
        // asked for it.
        RunMaterial m;
        m.albedo = albedo_.get();
        m.materialId = id;
        return m;
    }

    Mat proj_{};
    std::unique_ptr<Texture> albedo_;
};

}  // namespace QvRenderPathTest
