// The simple scene mesh families on lavapipe with the validation layer on: the states read
// back from the created pipelines, the layout forms, and draws whose read-back pixels are
// compared with positions and colours computed from the inputs.
#include "graphics/GpuTestFixture.h"
#include "Rendering/ScenePipelines/SceneDrawSupport.h"

#include "graphics/FrameUploads.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SceneMsaa.h"
#include "Rendering/ScenePipelines/ScenePipelines.h"
#include "graphics/SharedResources.h"
#include "graphics/VertexLayout.h"

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;
using QvGfxTest::HalfToFloat;
using QvGfxTest::LogMessages;
using namespace QvSceneTest;

// Builds pipelines through the PipelineStateCache creators on a real device, then checks them in
// two ways: descriptors read back from the pipeline objects are compared with tables, and small
// draws are compared with pixels worked out from their inputs. The cache is shared state: a
// creator called with nulls fills a canonical slot that GetPSO and GetSRB read later, while one
// given a layout and an out pair fills the caller's pointers. The fixture therefore empties the
// cache around each test and makes the constant buffers afresh. A picture test creates its
// pipeline first, sets shader variables on the binding, writes camera, world and light constants,
// binds a target, draws and then reads back.
const std::string kRoot = QV_GRAPHICS_SHADER_ROOT;

// The ten simple members into their canonical slots.
void CreateSimpleMembers() {
    // The braced list deduces one function pointer type, so a creator can join this loop only if
    // it takes the same layout and out pair parameters as the others.
    for (auto create : {Psc::CreateSolidColor, Psc::CreateSolidColorBlend, Psc::CreateCsgBrushVolume,
                        Psc::CreateVertexColor, Psc::CreateGrassVertexColor, Psc::CreateVegetationPacked,
                        Psc::CreateMeshPreviewWireframe, Psc::CreateMeshPreviewNormal, Psc::CreateMeshPreviewUVs,
                        Psc::CreateMeshPreviewMeshlets})
        create(nullptr, nullptr);
}

// Shares one device across the suite and gives each test an empty pipeline cache. The static
// members run once for the suite, SetUp and TearDown once per test, so nothing a test leaves in
// the cache reaches the next one.
class ScenePipelinesTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        // The hook is registered before the device starts; it releases the cache's pipelines,
        // which are device objects.
        release = &ReleaseAll;
        QvGfxTest::DeviceSuite::Start(1, QV_GRAPHICS_SHADER_ROOT);
        // Installed once for the suite, because the creators do not depend on the per-test reset
        // of the cache.
        InstallSimpleSceneMeshCreators();
    }
    static void TearDownTestSuite() { StopDevice(); }
    static void ReleaseAll() { Psc::ReleaseEverything(); }
    // The base fixture goes first, and the shader root is set before anything is compiled. The
    // cache is emptied next, which is what lets a later test expect an empty slot after a failed
    // build. The constant buffers are then created again, since tests look them up by name, as
    // with "PerDraw CB".
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        SetRenderProfile(0);
        SetEngineRootDirectory(kRoot);
        Psc::Detail::ResetForTesting();
        Psc::CreateConstantBuffers();
        ResetSceneConstants();
    }
    // Runs in the reverse order of SetUp: the cache is emptied while the base fixture is still up.
    void TearDown() override {
        Psc::Detail::ResetForTesting();
        QvGpuTest::GpuFixture::TearDown();
    }
};

// Walks a table with one row per simple member and compares the descriptor that the pipeline
// object reports, not the one the creator was asked for. Adding a member to CreateSimpleMembers
// calls for a row here.
TEST_F(ScenePipelinesTest, MembersBuildWithTheirStatesAndLayouts) {
    CreateSimpleMembers();
    struct Case {
        PipelineType type;
        const char* name;
        // Chooses the expected colour format: PlannedColorFormat when true, SceneColorFormat when
        // false. The depth format and sample count are expected to be the same either way.
        bool swapChain;
        CULL_MODE cull;
        bool fccw;
        FILL_MODE fill;
        bool depth, write;
        // Compared only when depth is on, so the value in the SolidColorBlend row, which has depth
        // off, has no effect; the same goes for its write flag.
        COMPARISON_FUNCTION func;
        bool blend;
        // Order counts, since whole vectors are compared. Numbers may have gaps: {0, 1, 3} means
        // attribute 2 of the vertex is not fed to the shader, while the later attribute keeps its
        // number 3.
        std::vector<uint32_t> inputs;  // attribute numbers of the input layout
    };
    // Rows are positional, so a field inserted into Case shifts the meaning of the values after it
    // in each row.
    const Case cases[] = {
        {PipelineType::SolidColor, "SolidColor PSO", false, CULL_MODE_BACK, false, FILL_MODE_SOLID, true, true,
         COMPARISON_FUNC_LESS, false, {0}},
        {PipelineType::SolidColorBlend, "SolidColorBlend PSO", false, CULL_MODE_BACK, false, FILL_MODE_SOLID, false, false,
         COMPARISON_FUNC_LESS, true, {0}},
        {PipelineType::CsgBrushVolume, "CsgBrushVolume PSO", true, CULL_MODE_BACK, false, FILL_MODE_SOLID, true, false,
         COMPARISON_FUNC_LESS_EQUAL, true, {0}},
        {PipelineType::VertexColor, "VertexColor PSO", false, CULL_MODE_BACK, false, FILL_MODE_SOLID, true, true,
         COMPARISON_FUNC_LESS, false, {0, 1, 3}},
        {PipelineType::GrassVertexColor, "GrassVertexColor PSO", false, CULL_MODE_BACK, false, FILL_MODE_SOLID, true, true,
         COMPARISON_FUNC_LESS, false, {0, 1, 3}},
        {PipelineType::VegetationPacked, "VegetationPacked PSO", false, CULL_MODE_BACK, false, FILL_MODE_SOLID, true, true,
         COMPARISON_FUNC_LESS, false, {0}},
        {PipelineType::MeshPreviewWireframe, "MeshPreviewWireframe PSO", false, CULL_MODE_NONE, false, FILL_MODE_WIREFRAME,
         true, true, COMPARISON_FUNC_LESS, false, {0, 1, 2}},
        {PipelineType::MeshPreviewNormal, "MeshPreviewNormal PSO", false, CULL_MODE_BACK, false, FILL_MODE_SOLID, true, true,
         COMPARISON_FUNC_LESS, false, {0, 1}},
        {PipelineType::MeshPreviewUVs, "MeshPreviewUVs PSO", false, CULL_MODE_BACK, false, FILL_MODE_SOLID, true, true,
         COMPARISON_FUNC_LESS, false, {0, 1, 2}},
        {PipelineType::MeshPreviewMeshlets, "MeshPreviewMeshlets PSO", true, CULL_MODE_BACK, false, FILL_MODE_SOLID, true,
         true, COMPARISON_FUNC_LESS, false, {0}},
    };
    for (const Case& c : cases) {
        IPipelineState* pso = Psc::GetPSO(c.type);
        // A fatal check, because the pointer is dereferenced below; the rows after a missing
        // pipeline are then not examined.
        ASSERT_NE(pso, nullptr) << c.name;
        EXPECT_NE(Psc::GetSRB(c.type), nullptr) << c.name;
        EXPECT_STREQ(pso->GetDesc().Name, c.name);
        const GraphicsPipelineDesc& g = pso->GetGraphicsPipelineDesc();
        EXPECT_EQ(g.RTVFormats[0], c.swapChain ? PlannedColorFormat() : SceneColorFormat()) << c.name;
        EXPECT_EQ(g.DSVFormat, PlannedDepthFormat()) << c.name;
        EXPECT_EQ(g.SmplDesc.Count, SceneSampleCount()) << c.name;
        EXPECT_EQ(g.PrimitiveTopology, PRIMITIVE_TOPOLOGY_TRIANGLE_LIST) << c.name;
        EXPECT_EQ(g.RasterizerDesc.CullMode, c.cull) << c.name;
        EXPECT_EQ(g.RasterizerDesc.FrontCounterClockwise, c.fccw) << c.name;
        EXPECT_EQ(g.RasterizerDesc.FillMode, c.fill) << c.name;
        EXPECT_EQ(g.DepthStencilDesc.DepthEnable, c.depth) << c.name;
        // With the depth test off, the write flag and the comparison function do not affect
        // drawing, so they are left unchecked.
        if (c.depth) {
            EXPECT_EQ(g.DepthStencilDesc.DepthWriteEnable, c.write) << c.name;
            EXPECT_EQ(g.DepthStencilDesc.DepthFunc, c.func) << c.name;
        }
        const RenderTargetBlendDesc& rt = g.BlendDesc.RenderTargets[0];
        EXPECT_EQ(rt.BlendEnable, c.blend) << c.name;
        // Colour is mixed as source times a plus destination times (1 - a), while alpha adds up as
        // a + destination times (1 - a). Drawing with a = 0.5 over an opaque pixel gives 0.5 + 1 *
        // 0.5 = 1, so the target stays opaque; a source alpha factor of SRC_ALPHA would leave
        // 0.75.
        if (c.blend) {
            EXPECT_EQ(rt.SrcBlend, BLEND_FACTOR_SRC_ALPHA) << c.name;
            EXPECT_EQ(rt.DestBlend, BLEND_FACTOR_INV_SRC_ALPHA) << c.name;
            EXPECT_EQ(rt.SrcBlendAlpha, BLEND_FACTOR_ONE) << c.name;
            EXPECT_EQ(rt.DestBlendAlpha, BLEND_FACTOR_INV_SRC_ALPHA) << c.name;
        }
        std::vector<uint32_t> inputs;
        for (uint32_t i = 0; i < g.InputLayout.NumElements; ++i) inputs.push_back(g.InputLayout.LayoutElements[i].InputIndex);
        EXPECT_EQ(inputs, c.inputs) << c.name;
    }
}

// Covers the two ways to ask for a layout other than the canonical one: GetPSOForLayout, which
// keeps its results in a map, and a direct creator call that hands the result to the caller.
TEST_F(ScenePipelinesTest, LayoutForms) {
    CreateSimpleMembers();
    // Taken after the canonical members exist, so any later growth of the map comes from the
    // layout requests below.
    const size_t before = Psc::LayoutPsoMap().Size();
    EXPECT_EQ(Psc::GetPSOForLayout(PipelineType::SolidColor, DefaultVertexLayout()), Psc::GetPSO(PipelineType::SolidColor))
        << "the canonical layout gets the canonical pipeline";
    // An unchanged size shows that the canonical layout was answered from the canonical slot and
    // not also stored as a layout variant.
    EXPECT_EQ(Psc::LayoutPsoMap().Size(), before);
    // Another layout that feeds the shader: a pipeline of its own, made once.
    IPipelineState* variant = Psc::GetPSOForLayout(PipelineType::SolidColor, StandardMeshVertexLayout());
    ASSERT_NE(variant, nullptr);
    EXPECT_NE(variant, Psc::GetPSO(PipelineType::SolidColor));
    // The variant keeps the three elements of the mesh layout, although the canonical SolidColor
    // pipeline declares only attribute 0.
    EXPECT_EQ(variant->GetGraphicsPipelineDesc().InputLayout.NumElements, 3u);
    EXPECT_EQ(Psc::LayoutPsoMap().Size(), before + 1);
    // The same pointer must come back for an equal request, otherwise a pipeline would be built on
    // every lookup.
    EXPECT_EQ(Psc::GetPSOForLayout(PipelineType::SolidColor, StandardMeshVertexLayout()), variant) << "cached";

    // The normal preview given a block layout: packed inputs, nothing dropped from two elements,
    // built into the caller's pair, not the canonical slot.
    RefCntAutoPtr<IPipelineState> pso;
    RefCntAutoPtr<IShaderResourceBinding> srb;
    // std::addressof is needed because RefCntAutoPtr overloads the & operator, which does not
    // yield a plain pointer to the smart pointer. The pair refers to the two locals, so they must
    // outlive the call.
    PipelineOutPair pair{std::addressof(pso), std::addressof(srb)};
    // Remembered before the call so that the slot can be shown to hold the same object afterwards.
    IPipelineState* canonical = Psc::GetPSO(PipelineType::MeshPreviewNormal);
    Psc::CreateMeshPreviewNormal(&BlockVertexLayout(), &pair);
    ASSERT_NE(pso, nullptr) << "the packed variant compiles";
    EXPECT_EQ(Psc::GetPSO(PipelineType::MeshPreviewNormal), canonical);
    const GraphicsPipelineDesc& g = pso->GetGraphicsPipelineDesc();
    ASSERT_EQ(g.InputLayout.NumElements, 2u);
    EXPECT_EQ(g.InputLayout.LayoutElements[0].InputIndex, 0u);
    EXPECT_EQ(g.InputLayout.LayoutElements[1].InputIndex, 1u);
    // Positions are read as unsigned bytes, which shows that the block layout's own format reached
    // the pipeline in place of the float one.
    EXPECT_EQ(g.InputLayout.LayoutElements[0].ValueType, VT_UINT8);
}

// Places triangles by hand, then uses the same projection matrix on the CPU to find the pixel
// where each should appear. This ties together the matrix convention, the direction of the y axis,
// the culling side and the near plane.
TEST_F(ScenePipelinesTest, SolidColorLandsWhereTheProjectionPutsIt) {
    Psc::CreateSolidColor(nullptr, nullptr);
    IPipelineState* pso = Psc::GetPSO(PipelineType::SolidColor);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::SolidColor);
    ASSERT_NE(pso, nullptr);
    // Variables are set on the binding before Draw uses it; the buffer's contents may be written
    // later, as the camera and world are below.
    SetVar(srb, SHADER_TYPE_VERTEX, "PerDraw", Psc::ConstantBuffer("PerDraw CB"));
    const uint32_t W = 64, H = 48;
    Target t = TargetFor(pso, W, H);
    const Mat proj = EnginePerspective(1.0f, float(W) / float(H), 0.1f, 100.0f);
    WriteCamera(Identity(), proj);
    WriteWorld(Identity());
    const float red[4] = {1, 0, 0, 1};
    WriteMaterialColor(red);
    // Three triangles: one clockwise on screen (facing the engine camera) up and right of the
    // centre, one counter-clockwise (culled) on the left, one clockwise just past the near
    // plane, below.
    struct Tri {
        float cx, cy, z;
        bool facing;
    };
    // The third triangle sits at y / z = -0.045 / 0.12 = -0.375, while the other two span 0.15 / 3
    // = 0.05 to 0.65 / 3 = 0.22, so the three do not overlap on screen.
    const Tri tris[] = {{0.6f, 0.4f, 3.0f, true}, {-0.6f, 0.4f, 3.0f, false}, {0.0f, -0.045f, 0.12f, true}};
    std::vector<float> v;
    for (const Tri& tr : tris) {
        // The half size shrinks with distance: 0.25 at z = 3 is a slope of about 0.08, and 0.01 at
        // z = 0.12 is the same 0.08. A half size of 0.25 that close to the eye would spread far
        // over the other probes.
        const float s = tr.z < 1 ? 0.01f : 0.25f;
        const float a[3] = {tr.cx - s, tr.cy - s, tr.z}, b[3] = {tr.cx + s, tr.cy - s, tr.z}, c[3] = {tr.cx, tr.cy + s, tr.z};
        // Lower left, top, lower right runs clockwise on screen with y up, which is the front side
        // for this pipeline. Swapping the last two corners reverses the winding and nothing else.
        const float* order[3] = {a, tr.facing ? c : b, tr.facing ? b : c};
        for (const float* p : order) v.insert(v.end(), p, p + 3);
    }
    // Nine vertices of three floats: 27 * 4 = 108 bytes, tightly packed.
    RefCntAutoPtr<IBuffer> vb = VertexBuffer(v.data(), v.size() * 4);
    BindTarget(t);
    Draw(pso, srb, vb, 9);
    const auto px = ReadPixels(t);
    // Follows a view-space point through the projection and the perspective divide to a pixel. Row
    // 0 is the top of the picture, hence the minus on y: the centre (0, 0) lands at column 32, row
    // 24 of the 64 x 48 target. The point must project strictly inside the view, since nx = 1
    // would already give column 64.
    auto at = [&](float x, float y, float z) {
        const std::array<float, 4> c = Transform({x, y, z, 1}, proj);
        const float nx = c[0] / c[3], ny = c[1] / c[3];
        const uint32_t ix = uint32_t((nx * 0.5f + 0.5f) * W), iy = uint32_t((0.5f - ny * 0.5f) * H);
        return px[size_t(iy) * W + ix];
    };
    // The triangle's centroid: red, opaque.
    const auto up = at(0.6f, 0.4f - 0.25f / 3, 3.0f);
    // The probe is the centroid: two corners at -s and one at +s put it s / 3 below the middle, so
    // y = 0.4 - 0.25 / 3 = 0.317, well away from the edges.
    EXPECT_NEAR(up[0], 1.0, 0.01);
    EXPECT_NEAR(up[1], 0.0, 0.01);
    EXPECT_NEAR(up[3], 1.0, 0.01);
    // Not mirrored: the same place flipped vertically or horizontally stays clear.
    EXPECT_NEAR(at(0.6f, -0.4f + 0.25f / 3, 3.0f)[3], 0.0, 0.01) << "mirrored vertically";
    // The same probe would turn opaque if the picture were mirrored left to right, so it guards
    // against that as well as against a wrong culling side.
    EXPECT_NEAR(at(-0.6f, 0.4f - 0.25f / 3, 3.0f)[3], 0.0, 0.01) << "the counter-clockwise triangle is culled";
    // At z = 0.12 with the near plane at 0.1, a projection that maps depth to -1..1 would give
    // about -0.67, which Vulkan clips because its depth range is 0..1. A visible triangle here
    // therefore rules that mapping out.
    const auto near = at(0.0f, -0.045f - 0.01f / 3, 0.12f);
    EXPECT_NEAR(near[0], 1.0, 0.01) << "clipped near the near plane";
    EXPECT_NEAR(px[0][3], 0.0, 0.01) << "a corner stays clear";
}

// Checks that the vertex colour reaches the picture unchanged by arranging light and shadow so
// that their combined factor is 1.
TEST_F(ScenePipelinesTest, VertexColourShowsItsColours) {
    Psc::CreateVertexColor(nullptr, nullptr);
    IPipelineState* pso = Psc::GetPSO(PipelineType::VertexColor);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::VertexColor);
    ASSERT_NE(pso, nullptr);
    SetVar(srb, SHADER_TYPE_VERTEX, "PerDraw", Psc::ConstantBuffer("PerDraw CB"));
    SetVar(srb, SHADER_TYPE_PIXEL, "shadowMap", Psc::DummyShadowMap());
    // Sun straight at the quad, colour 0.85: half-Lambert 1 plus the 0.15 floor is 1.
    const float toward[3] = {0, 0, -1}, colour[3] = {0.85f, 0.85f, 0.85f};
    SetDirectionalLight(toward, colour, 0, 0.01f, 1000.0f);
    // Identity cascades: everything sits in front of the far-plane dummy map.
    float shadows[80] = {};
    for (int c = 0; c < 4; ++c)
        for (int d = 0; d < 4; ++d) shadows[c * 16 + d * 5] = 1;
    // The first 64 floats are four 4 x 4 matrices, each with ones at offsets 0, 5, 10 and 15; for
    // the second cascade these are indices 16, 21, 26 and 31. The last 16 floats stay zero.
    Psc::WriteShadows(shadows);
    const uint32_t W = 32, H = 32;
    Target t = TargetFor(pso, W, H);
    const Mat proj = EnginePerspective(1.2f, 1.0f, 0.1f, 100.0f);
    WriteCamera(Identity(), proj);
    WriteWorld(Identity());
    // A quad filling most of the view at z = 2, facing the camera: position, normal, texture
    // coordinate, colour.
    struct V {
        float p[3], n[3], uv[2];
        uint8_t c[4];
    };
    // The quad reaches 1.2 / 2 = 0.6 units to each side per unit of depth, and the probes near the
    // picture's corners have to fall within that.
    const float e = 1.2f;
    const V corners[4] = {{{-e, -e, 2}, {0, 0, -1}, {0, 1}, {255, 0, 0, 255}},
                          {{e, -e, 2}, {0, 0, -1}, {1, 1}, {0, 255, 0, 255}},
                          {{e, e, 2}, {0, 0, -1}, {1, 0}, {0, 0, 255, 255}},
                          {{-e, e, 2}, {0, 0, -1}, {0, 0}, {255, 255, 255, 255}}};
    // Both triangles run clockwise as the camera sees them: lower left, upper right, lower right,
    // then lower left, upper left, upper right. The other order would be culled and leave the
    // target clear.
    const V quad[6] = {corners[0], corners[2], corners[1], corners[0], corners[3], corners[2]};
    // 12 bytes of position, 12 of normal, 8 of texture coordinate and 4 of colour. Padding would
    // shift every vertex after the first against a tightly packed layout.
    static_assert(sizeof(V) == 36);
    RefCntAutoPtr<IBuffer> vb = VertexBuffer(quad, sizeof quad);
    BindTarget(t);
    Draw(pso, srb, vb, 6);
    const auto px = ReadPixels(t);
    // Pixels near each corner carry that corner's colour; +Y is up, so red is bottom-left.
    struct Probe {
        uint32_t x, y;
        double r, g, b;
    };
    // Rows count from the top, so H - 4 is near the bottom edge and 3 near the top.
    const Probe probes[] = {{3, H - 4, 1, 0, 0}, {W - 4, H - 4, 0, 1, 0}, {W - 4, 3, 0, 0, 1}, {3, 3, 1, 1, 1}};
    for (const Probe& p : probes) {
        const auto c = px[size_t(p.y) * W + p.x];
        // The tolerance is wide because colours are interpolated over the quad and a probe a few
        // pixels in from a corner already mixes in some of the neighbouring corners.
        EXPECT_NEAR(c[0], p.r, 0.25) << p.x << "," << p.y;
        EXPECT_NEAR(c[1], p.g, 0.25) << p.x << "," << p.y;
        EXPECT_NEAR(c[2], p.b, 0.25) << p.x << "," << p.y;
        // Alpha is held tightly, since all four corners are opaque and interpolation cannot change
        // it.
        EXPECT_NEAR(c[3], 1.0, 0.01);
    }
}

// Three members are built from the one shader file that gets removed, so exactly those slots must
// stay empty while the other seven still build. A failed creator must neither throw nor stop the
// creators after it.
TEST_F(ScenePipelinesTest, AMissingShaderLeavesOnlyItsMembersEmpty) {
    namespace fs = std::filesystem;
    // Works on a copy under the current directory, so the real shader tree is not touched.
    const fs::path root = fs::current_path() / "engine";
    fs::create_directories(root / "CoreShaders");
    // fs::copy with only the recursive option reports an error for a file that already exists, so
    // the copy needs a destination without those files.
    fs::copy(fs::path(kRoot) / "CoreShaders", root / "CoreShaders", fs::copy_options::recursive);
    fs::remove(root / "CoreShaders/HLSL/SolidColor.hlsl");
    // Has to come before the creators run, because they load their sources from the root that is
    // current at that moment.
    SetEngineRootDirectory(root.string());
    CreateSimpleMembers();
    for (PipelineType t : {PipelineType::SolidColor, PipelineType::SolidColorBlend, PipelineType::CsgBrushVolume})
        EXPECT_EQ(Psc::GetPSO(t), nullptr) << int(t);
    for (PipelineType t : {PipelineType::VertexColor, PipelineType::GrassVertexColor, PipelineType::VegetationPacked,
                           PipelineType::MeshPreviewWireframe, PipelineType::MeshPreviewNormal,
                           PipelineType::MeshPreviewUVs, PipelineType::MeshPreviewMeshlets})
        EXPECT_NE(Psc::GetPSO(t), nullptr) << int(t);
    int errors = 0;
    // rfind with position 0 matches only at the start of the line, so it works as a prefix test.
    // The file name must also appear, which keeps unrelated errors out of the count.
    for (const std::string& m : LogMessages())
        if (m.rfind("[ERROR]", 0) == 0 && m.find("SolidColor.hlsl") != std::string::npos) ++errors;
    // A lower bound, because three members depend on the file and the number of reports is not
    // part of the check.
    EXPECT_GE(errors, 1) << "the loader says why";
    // Puts the real root back for whatever runs later; SetUp sets it as well, which covers a test
    // that stops early.
    SetEngineRootDirectory(kRoot);
}

// Reads back the states of pipelines that are not ordinary scene meshes: depth-only shadow passes,
// skies drawn behind everything, and particles without a vertex buffer.
TEST_F(ScenePipelinesTest, ShadowSkyAndParticleStates) {
    for (auto create : {Psc::CreateShadowDepth, Psc::CreateShadowDepthCutout, Psc::CreateShadowDepthSkinned,
                        Psc::CreateCubemapSkybox, Psc::CreateProceduralSky, Psc::CreateSpaceSky})
        create(nullptr, nullptr);
    // Takes no layout or out pair, so it cannot be part of the loop above.
    Psc::CreateParticle();
    for (PipelineType t : {PipelineType::ShadowDepth, PipelineType::ShadowDepthCutout, PipelineType::ShadowDepthSkinned}) {
        IPipelineState* pso = Psc::GetPSO(t);
        ASSERT_NE(pso, nullptr) << int(t);
        const GraphicsPipelineDesc& g = pso->GetGraphicsPipelineDesc();
        // Depth is the whole output of a shadow pass: no colour target, one sample, and a format
        // that must match the depth texture it is drawn into.
        EXPECT_EQ(g.NumRenderTargets, 0u) << int(t);
        EXPECT_EQ(g.DSVFormat, TEX_FORMAT_D32_FLOAT) << int(t);
        EXPECT_EQ(g.SmplDesc.Count, 1u) << int(t);
        // With depth clipping off, a caster in front of the light's near plane is clamped to the
        // near depth instead of being cut away, so it still casts a shadow.
        EXPECT_FALSE(g.RasterizerDesc.DepthClipEnable) << int(t);
        // Both sides of a caster write depth, so the winding of the geometry has no influence on
        // the shadow.
        EXPECT_EQ(g.RasterizerDesc.CullMode, CULL_MODE_NONE) << int(t);
        EXPECT_FALSE(g.RasterizerDesc.FrontCounterClockwise) << int(t);
        EXPECT_TRUE(g.DepthStencilDesc.DepthWriteEnable) << int(t);
        EXPECT_EQ(g.DepthStencilDesc.DepthFunc, COMPARISON_FUNC_LESS) << int(t);
    }
    for (PipelineType t : {PipelineType::CubemapSkybox, PipelineType::ProceduralSky, PipelineType::SpaceSky}) {
        IPipelineState* pso = Psc::GetPSO(t);
        ASSERT_NE(pso, nullptr) << int(t);
        const GraphicsPipelineDesc& g = pso->GetGraphicsPipelineDesc();
        EXPECT_EQ(g.RTVFormats[0], SceneColorFormat()) << int(t);
        // LESS_EQUAL lets a sky fragment at depth 1 pass against a buffer cleared to 1; LESS would
        // reject it because 1 < 1 is false.
        EXPECT_EQ(g.DepthStencilDesc.DepthFunc, COMPARISON_FUNC_LESS_EQUAL) << int(t);
        EXPECT_EQ(g.RasterizerDesc.CullMode, CULL_MODE_NONE) << int(t);
        EXPECT_FALSE(g.BlendDesc.RenderTargets[0].BlendEnable) << int(t);
    }
    IPipelineState* particle = Psc::GetPSO(PipelineType::Particle);
    ASSERT_NE(particle, nullptr);
    const GraphicsPipelineDesc& p = particle->GetGraphicsPipelineDesc();
    // Without input elements the vertex shader has no vertex attributes to read, so it has to
    // derive the strip's corners by itself.
    EXPECT_EQ(p.InputLayout.NumElements, 0u);
    EXPECT_EQ(p.PrimitiveTopology, PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
    // Particles blend over one another, and a depth write would let a nearer one drawn first hide
    // those behind it.
    EXPECT_FALSE(p.DepthStencilDesc.DepthWriteEnable);
    EXPECT_TRUE(p.BlendDesc.RenderTargets[0].BlendEnable);
    // The colour already contains its alpha, so the result is source + destination * (1 - a): a
    // stored 0.5 with a = 0.5 over white gives 0.5 + 0.5 = 1. SRC_ALPHA here would apply alpha
    // twice.
    EXPECT_EQ(p.BlendDesc.RenderTargets[0].SrcBlend, BLEND_FACTOR_ONE) << "premultiplied";
    EXPECT_EQ(p.BlendDesc.RenderTargets[0].DestBlend, BLEND_FACTOR_INV_SRC_ALPHA);
    EXPECT_EQ(p.BlendDesc.RenderTargets[0].SrcBlendAlpha, BLEND_FACTOR_ONE);
    // Any layout gives the space sky its canonical pipeline.
    EXPECT_EQ(Psc::GetPSOForLayout(PipelineType::SpaceSky, StandardMeshVertexLayout()), Psc::GetPSO(PipelineType::SpaceSky));
}

// Shows which vertex elements survive for the shadow shaders under different layouts. Both the
// attribute number and the buffer slot matter, because a slot that is still listed has to be bound
// at draw time.
TEST_F(ScenePipelinesTest, ShadowDepthInputLayouts) {
    struct Case {
        const char* name;
        void (*create)(const VertexLayout*, PipelineOutPair*);
        // Points at the object behind the reference that the layout function returns, so the table
        // holds no copy of the layout.
        const VertexLayout* layout;
        std::vector<std::array<uint32_t, 2>> elements;  // {attribute, slot}
    };
    // With the standard mesh the plain depth pass keeps just attribute 0 from slot 0, while the
    // cutout pass adds attribute 2 from slot 1. The single-stream layout keeps its four elements,
    // all in slot 0.
    const Case cases[] = {
        {"standard mesh", Psc::CreateShadowDepth, &StandardMeshVertexLayout(), {{0, 0}}},
        {"one stream", Psc::CreateShadowDepth, &VertexColorVertexLayout(), {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {"block directional", Psc::CreateShadowDepth, &BlockDirectionalVertexLayout(), {{0, 0}}},
        {"block", Psc::CreateShadowDepth, &BlockVertexLayout(), {{0, 0}, {1, 0}}},
        {"cutout", Psc::CreateShadowDepthCutout, &StandardMeshVertexLayout(), {{0, 0}, {2, 1}}},
        {"skinned", Psc::CreateShadowDepthSkinned, &MakeSkinnedMeshInputLayout(), {{0, 0}, {3, 0}, {4, 0}}},
    };
    for (const Case& c : cases) {
        // A fresh pair for every row, so a non-null pointer can only come from this row's creator.
        RefCntAutoPtr<IPipelineState> pso;
        RefCntAutoPtr<IShaderResourceBinding> srb;
        PipelineOutPair pair{std::addressof(pso), std::addressof(srb)};
        c.create(c.layout, &pair);
        ASSERT_NE(pso, nullptr) << c.name << ": the variant compiles and builds";
        const InputLayoutDesc& il = pso->GetGraphicsPipelineDesc().InputLayout;
        std::vector<std::array<uint32_t, 2>> got;
        // Collected in the pipeline's own order as {attribute, slot}; the comparison below is
        // sensitive to that order.
        for (uint32_t i = 0; i < il.NumElements; ++i) got.push_back({il.LayoutElements[i].InputIndex, il.LayoutElements[i].BufferSlot});
        EXPECT_EQ(got, c.elements) << c.name;
    }
}

// Draws a square through the shadow pass into a depth texture and reads the stored floats,
// checking both where it lands and which depth it leaves.
TEST_F(ScenePipelinesTest, ShadowDepthWritesWhereTheGeometryIs) {
    Psc::CreateShadowDepth(nullptr, nullptr);
    IPipelineState* pso = Psc::GetPSO(PipelineType::ShadowDepth);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::ShadowDepth);
    ASSERT_NE(pso, nullptr);
    SetVar(srb, SHADER_TYPE_VERTEX, "PerDraw", Psc::ConstantBuffer("PerDraw CB"));
    const uint32_t W = 32, H = 32;
    TextureDesc d;
    d.Name = "shadow test depth";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = W;
    d.Height = H;
    // The same format the shadow pipelines declare; a depth target has to agree with the pipeline
    // drawn into it.
    d.Format = TEX_FORMAT_D32_FLOAT;
    d.BindFlags = BIND_DEPTH_STENCIL;
    RefCntAutoPtr<ITexture> depth;
    RenderDevice()->CreateTexture(d, nullptr, &depth);
    ASSERT_NE(depth, nullptr);
    // An orthographic light over [-1, 1] whose clip depth is already 0 to 1: identity, so
    // a square at z = 0.5 lands at depth 0.5, the value the lit shaders compare with.
    const Mat light = Identity();
    // The shadow vertex shader takes its matrix from the shadow pass constants and not from the
    // camera, so no camera is written here.
    Psc::WriteShadowDepthPass(light.data());
    WriteWorld(Identity());
    // Two triangles covering -0.5 to 0.5 in x and y. On 32 pixels that is columns and rows 8 to
    // 23. Their winding is free, as this pipeline does not cull.
    const float q[] = {-0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
                       -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0.5f};
    RefCntAutoPtr<IBuffer> vb = VertexBuffer(q, sizeof q);
    IDeviceContext* ctx = ImmediateContext();
    ITextureView* dsv = depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL);
    // No colour view is bound, only the depth view, matching a pipeline with zero render targets.
    ctx->SetRenderTargets(0, nullptr, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Clearing to the far value 1 lets the square at 0.5 pass the LESS test, and leaves a known
    // value around it.
    ctx->ClearDepthStencil(dsv, CLEAR_DEPTH_FLAG, 1.0f, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // The depth range keeps its defaults of 0 to 1, so a clip depth of 0.5 is stored as 0.5.
    Viewport vp;
    vp.Width = float(W);
    vp.Height = float(H);
    ctx->SetViewports(1, &vp, W, H);
    Rect r{0, 0, int32_t(W), int32_t(H)};
    ctx->SetScissorRects(1, &r, W, H);
    Draw(pso, srb, vb, 6);
    // Unbinds the depth view before the read, so the texture is no longer a render target while it
    // is being copied.
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    ReadbackResult rb = GpuReadback::ReadTexture(RenderDevice(), ctx, depth, "shadow read", 4);
    // A failed read returns too few bytes; stopping here keeps the lookups below inside the buffer
    // and prints the reason.
    ASSERT_GE(rb.bytes.size(), size_t(W) * H * 4) << rb.error;
    auto at = [&](uint32_t x, uint32_t y) {
        float v;
        // Four bytes per pixel in rows without padding: pixel (16, 16) starts at (16 * 32 + 16) *
        // 4 = 2112. memcpy turns the raw bytes into a float without alignment or aliasing trouble.
        std::memcpy(&v, rb.bytes.data() + (size_t(y) * W + x) * 4, 4);
        return v;
    };
    EXPECT_NEAR(at(W / 2, H / 2), 0.5f, 1e-6) << "inside the square";
    // Compared exactly, since a pixel no triangle touches keeps the very value it was cleared to.
    EXPECT_EQ(at(1, 1), 1.0f) << "outside stays at the clear depth";
    EXPECT_EQ(at(W - 2, H / 2), 1.0f);
}

// Surrounds the camera with a cube and expects the sky to cover the whole target, which would fail
// if the sky's depth were rejected against the cleared buffer.
TEST_F(ScenePipelinesTest, ProceduralSkyFillsEveryPixelBehindEmptyDepth) {
    Psc::CreateProceduralSky(nullptr, nullptr);
    IPipelineState* pso = Psc::GetPSO(PipelineType::ProceduralSky);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::ProceduralSky);
    ASSERT_NE(pso, nullptr);
    // Fields not set below stay zero, so the picture depends only on the sun direction, day colour
    // and horizon colour.
    float sky[40] = {};
    sky[0] = 0, sky[1] = 1, sky[2] = 0;                            // sun straight up
    sky[8] = 0.2f, sky[9] = 0.4f, sky[10] = 0.9f, sky[11] = 1;    // day colour, full daylight
    sky[20] = 0.7f, sky[21] = 0.75f, sky[22] = 0.8f;              // horizon
    Psc::WriteSky(sky);
    const uint32_t W = 32, H = 24;
    Target t = TargetFor(pso, W, H);
    const Mat proj = Perspective(1.3f, float(W) / float(H), 0.1f, 100.0f);
    WriteCamera(Identity(), proj);
    // A cube of directions around the camera (three signed bytes per vertex, no padding).
    std::vector<int8_t> v;
    const int8_t k = 1;
    // The corner order is not consistent from face to face, which is fine because the sky
    // pipelines do not cull.
    const int8_t faces[6][4][3] = {
        {{-k, -k, -k}, {k, -k, -k}, {k, k, -k}, {-k, k, -k}}, {{-k, -k, k}, {k, -k, k}, {k, k, k}, {-k, k, k}},
        {{-k, -k, -k}, {-k, k, -k}, {-k, k, k}, {-k, -k, k}}, {{k, -k, -k}, {k, k, -k}, {k, k, k}, {k, -k, k}},
        {{-k, -k, -k}, {k, -k, -k}, {k, -k, k}, {-k, -k, k}}, {{-k, k, -k}, {k, k, -k}, {k, k, k}, {-k, k, k}}};
    // Each face becomes two triangles, 0 1 2 and 0 2 3: 6 * 6 = 36 vertices of three bytes, 108
    // bytes in all.
    for (const auto& f : faces)
        for (int i : {0, 1, 2, 0, 2, 3}) v.insert(v.end(), f[i], f[i] + 3);
    RefCntAutoPtr<IBuffer> vb = VertexBuffer(v.data(), v.size());
    BindTarget(t);
    Draw(pso, srb, vb, 36);
    const auto px = ReadPixels(t);
    size_t filled = 0;
    // A pixel counts when it is opaque and not black. Alpha tells drawn pixels from cleared ones,
    // and the sum of the channels catches a sky that was drawn but came out empty.
    for (const auto& p : px) filled += p[3] > 0.99 && (p[0] + p[1] + p[2]) > 0.05 ? 1 : 0;
    EXPECT_EQ(filled, px.size()) << "every pixel behind the cleared depth";
    // Up is bluer than the horizon colour at the bottom.
    EXPECT_GT(px[size_t(1) * W + W / 2][2], px[size_t(H - 2) * W + W / 2][0] * 0.9);
}

// Checks states and vertex inputs of the terrain pipelines, then how the blended block creator
// treats a layout with more elements than it uses.
TEST_F(ScenePipelinesTest, BlockAndWaterMembers) {
    Psc::CreateBlockArray(nullptr, nullptr);
    Psc::CreateBlockArrayBlend(nullptr, nullptr);
    Psc::CreateBlockArrayDirectional(nullptr, nullptr);
    Psc::CreateTriplanarLitBlend(nullptr, nullptr);
    Psc::CreateWaterSmoothGpu(nullptr);
    struct Case {
        PipelineType type;
        CULL_MODE cull;
        bool write, blend;
        std::vector<std::array<uint32_t, 2>> elements;  // {attribute, slot}
    };
    // The directional member reads attribute 0 from slot 0 and attributes 1 and 2 from slot 1, so
    // its draws need two buffers. Water lists no elements and is drawn without vertex attributes.
    // The members that blend leave depth writes off.
    const Case cases[] = {
        {PipelineType::BlockArray, CULL_MODE_BACK, true, false, {{0, 0}, {1, 0}}},
        {PipelineType::BlockArrayBlend, CULL_MODE_NONE, false, true, {{0, 0}, {1, 0}}},
        {PipelineType::BlockArrayDirectional, CULL_MODE_BACK, true, false, {{0, 0}, {1, 1}, {2, 1}}},
        {PipelineType::TriplanarLitBlend, CULL_MODE_BACK, false, true, {{0, 0}}},
        {PipelineType::WaterSmoothGPU, CULL_MODE_BACK, false, true, {}},
    };
    for (const Case& c : cases) {
        IPipelineState* pso = Psc::GetPSO(c.type);
        ASSERT_NE(pso, nullptr) << int(c.type);
        const GraphicsPipelineDesc& g = pso->GetGraphicsPipelineDesc();
        EXPECT_EQ(g.RasterizerDesc.CullMode, c.cull) << int(c.type);
        // The opposite of the simple mesh members, which treat clockwise as the front. Geometry
        // made for one family is culled when drawn through the other, if back faces are culled.
        EXPECT_TRUE(g.RasterizerDesc.FrontCounterClockwise) << "terrain faces run counter-clockwise " << int(c.type);
        EXPECT_TRUE(g.DepthStencilDesc.DepthEnable) << int(c.type);
        EXPECT_EQ(g.DepthStencilDesc.DepthWriteEnable, c.write) << int(c.type);
        EXPECT_EQ(g.DepthStencilDesc.DepthFunc, COMPARISON_FUNC_LESS) << int(c.type);
        EXPECT_EQ(g.BlendDesc.RenderTargets[0].BlendEnable, c.blend) << int(c.type);
        std::vector<std::array<uint32_t, 2>> got;
        for (uint32_t i = 0; i < g.InputLayout.NumElements; ++i)
            got.push_back({g.InputLayout.LayoutElements[i].InputIndex, g.InputLayout.LayoutElements[i].BufferSlot});
        EXPECT_EQ(got, c.elements) << int(c.type);
    }
    // Dereferenced without a check because the loop above has already stopped the test if this
    // pipeline was missing.
    EXPECT_EQ(Psc::GetPSO(PipelineType::TriplanarLitBlend)->GetGraphicsPipelineDesc().InputLayout.LayoutElements[0].ValueType,
              VT_FLOAT16);
    // A given layout of four elements loses its fourth on the blended blocks.
    VertexLayout four;
    // Elements take their place in the order they are added, so the position comes first and the
    // normal is the fourth, the one left out.
    VertexLayoutBuilder::Add(four, VertexSemantic::Position, VertexFormat::UInt8, 4, 0);
    VertexLayoutBuilder::Add(four, VertexSemantic::TexCoord0, VertexFormat::UInt8, 4, 0);
    VertexLayoutBuilder::Add(four, VertexSemantic::Color, VertexFormat::UNorm8, 4, 0);
    VertexLayoutBuilder::Add(four, VertexSemantic::Normal, VertexFormat::SNorm8, 4, 0);
    RefCntAutoPtr<IPipelineState> pso;
    RefCntAutoPtr<IShaderResourceBinding> srb;
    PipelineOutPair pair{std::addressof(pso), std::addressof(srb)};
    Psc::CreateBlockArrayBlend(&four, &pair);
    ASSERT_NE(pso, nullptr);
    const InputLayoutDesc& il = pso->GetGraphicsPipelineDesc().InputLayout;
    ASSERT_EQ(il.NumElements, 3u);
    EXPECT_EQ(il.LayoutElements[2].InputIndex, 2u);
}

// Draws two quads side by side whose vertices name different texture layers, and expects each half
// in its own layer's colour.
TEST_F(ScenePipelinesTest, BlockQuadSamplesTheLayerItsVertexNames) {
    Psc::CreateBlockArray(nullptr, nullptr);
    IPipelineState* pso = Psc::GetPSO(PipelineType::BlockArray);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::BlockArray);
    ASSERT_NE(pso, nullptr);
    // Two 4 x 4 layers: red, then green.
    std::vector<uint8_t> texels(2 * 16 * 4);
    // Texels 0 to 15 belong to the first layer and 16 to 31 to the second.
    for (int i = 0; i < 32; ++i) {
        texels[size_t(i) * 4 + 0] = i < 16 ? 255 : 0;
        texels[size_t(i) * 4 + 1] = i < 16 ? 0 : 255;
        texels[size_t(i) * 4 + 3] = 255;
    }
    TextureDesc d;
    d.Name = "block test layers";
    d.Type = RESOURCE_DIM_TEX_2D_ARRAY;
    d.Width = d.Height = 4;
    d.ArraySize = 2;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.BindFlags = BIND_SHADER_RESOURCE;
    // An immutable texture cannot be filled later, so its contents have to be passed at creation.
    d.Usage = USAGE_IMMUTABLE;
    // One entry per layer: a row is 4 texels * 4 bytes = 16 bytes, and the second layer starts at
    // byte 16 * 4 = 64.
    TextureSubResData sub[2] = {{texels.data(), 16}, {texels.data() + 64, 16}};
    TextureData init{sub, 2};
    RefCntAutoPtr<ITexture> layers;
    RenderDevice()->CreateTexture(d, &init, &layers);
    ASSERT_NE(layers, nullptr);
    SetVar(srb, SHADER_TYPE_VERTEX, "PerDraw", Psc::ConstantBuffer("PerDraw CB"));
    SetVar(srb, SHADER_TYPE_PIXEL, "texArray", layers->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    SetVar(srb, SHADER_TYPE_PIXEL, "shadowMap", Psc::DummyShadowMap());
    WriteIdentityCascades();
    const float toward[3] = {0, 1, 0}, colour[3] = {1, 1, 1};
    SetDirectionalLight(toward, colour, 0, 0.01f, 1000.0f);
    const uint32_t W = 16, H = 16;
    Target t = TargetFor(pso, W, H);
    // Orthographic: block units 0..4 fill the view, looking down -Z at a quad on z = 0.
    Mat ortho = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -0.1f, 0, -1, -1, 0, 1};
    // With row vectors the matrix gives x' = 0.5 * x - 1, so x = 0 maps to -1 and x = 4 to 1,
    // likewise for y. One block therefore covers 4 of the 16 pixels.
    WriteCamera(Identity(), ortho);
    WriteWorld(Identity());
    // Left half on layer 0, right half on layer 1; top faces.
    auto quad = [](uint8_t x0, uint8_t x1, uint8_t layer, std::vector<uint8_t>& v) {
        // Counter-clockwise from the lower left, the front side for block pipelines.
        const uint8_t c[4][2] = {{x0, 0}, {x1, 0}, {x1, 4}, {x0, 4}};
        for (int i : {0, 1, 2, 0, 2, 3}) {
            // Eight bytes: position x, y, z, then the face code, two texture coordinates, the
            // layer and the height fraction. Code 2 selects the lighting of a top face even though
            // the quad stands upright in the plane z = 0.
            const uint8_t vert[8] = {c[i][0], c[i][1], 0, 2, c[i][0], c[i][1], layer, 0};
            v.insert(v.end(), vert, vert + 8);
        }
    };
    std::vector<uint8_t> v;
    quad(0, 2, 0, v);
    quad(2, 4, 1, v);
    RefCntAutoPtr<IBuffer> vb = VertexBuffer(v.data(), v.size());
    BindTarget(t);
    Draw(pso, srb, vb, 12);
    const auto px = ReadPixels(t);
    // Columns 3 and 12 lie well inside the two halves, which meet at column 8.
    const auto left = px[size_t(H / 2) * W + 3], right = px[size_t(H / 2) * W + W - 4];
    // The limits are loose because the sampled colour is still multiplied by the light; what
    // matters is which channel dominates.
    EXPECT_GT(left[0], 0.5) << "layer 0 is red";
    EXPECT_LT(left[1], 0.1);
    EXPECT_GT(right[1], 0.5) << "layer 1 is green";
    EXPECT_LT(right[0], 0.1);
}

// The eighth vertex byte lifts y by byte / 255 (water tops between whole voxels): a quad from
// y = 0 to 2 + fraction covers that many 4-pixel units of a 16-pixel column.
TEST_F(ScenePipelinesTest, BlockQuadTopFollowsTheFractionByte) {
    Psc::CreateBlockArray(nullptr, nullptr);
    IPipelineState* pso = Psc::GetPSO(PipelineType::BlockArray);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::BlockArray);
    ASSERT_NE(pso, nullptr);
    // A single white layer, so a lit pixel depends on coverage and light alone.
    std::vector<uint8_t> texels(16 * 4, 255);
    TextureDesc d;
    d.Name = "block fraction layer";
    d.Type = RESOURCE_DIM_TEX_2D_ARRAY;
    d.Width = d.Height = 4;
    d.ArraySize = 1;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    TextureSubResData sub[1] = {{texels.data(), 16}};
    TextureData init{sub, 1};
    RefCntAutoPtr<ITexture> layers;
    RenderDevice()->CreateTexture(d, &init, &layers);
    ASSERT_NE(layers, nullptr);
    SetVar(srb, SHADER_TYPE_VERTEX, "PerDraw", Psc::ConstantBuffer("PerDraw CB"));
    SetVar(srb, SHADER_TYPE_PIXEL, "texArray", layers->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    SetVar(srb, SHADER_TYPE_PIXEL, "shadowMap", Psc::DummyShadowMap());
    WriteIdentityCascades();
    const float toward[3] = {0, 1, 0}, colour[3] = {1, 1, 1};
    SetDirectionalLight(toward, colour, 0, 0.01f, 1000.0f);
    const uint32_t W = 16, H = 16;
    Mat ortho = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -0.1f, 0, -1, -1, 0, 1};
    WriteCamera(Identity(), ortho);
    WriteWorld(Identity());
    // Expected rows are (2 + fraction / 255) * 4, counted by pixel centres: 64 gives 9.004, which
    // covers 9 centres, and 128 gives 10.008, which covers 10.
    const struct {
        uint8_t fraction;
        uint32_t rows;
    } cases[] = {{0, 8}, {64, 9}, {128, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.fraction));
        // A new target per case, so rows lit by a taller quad cannot be counted again.
        Target t = TargetFor(pso, W, H);
        // The third value is the fraction byte. It is zero on the bottom corners, so the lower
        // edge stays at y = 0 and only the top edge moves.
        const uint8_t corner[4][3] = {{0, 0, 0}, {4, 0, 0}, {4, 2, c.fraction}, {0, 2, c.fraction}};
        std::vector<uint8_t> v;
        for (int i : {0, 1, 2, 0, 2, 3}) {
            const uint8_t* k = corner[i];
            const uint8_t vert[8] = {k[0], k[1], 0, 2, k[0], k[1], 0, k[2]};
            v.insert(v.end(), vert, vert + 8);
        }
        RefCntAutoPtr<IBuffer> vb = VertexBuffer(v.data(), v.size());
        BindTarget(t);
        Draw(pso, srb, vb, 6);
        const auto px = ReadPixels(t);
        uint32_t lit = 0;
        // Counts down one column in the middle of the quad; the comparison yields 0 or 1 for each
        // row.
        for (uint32_t r = 0; r < H; ++r) lit += px[size_t(r) * W + 8][0] > 0.5;
        EXPECT_EQ(lit, c.rows);
    }
}

// The fourth position byte is the face code the mesher packs (tops brightest, bottoms
// darkest), and coordinates count whole blocks: a quad four blocks wide repeats its layer
// four times.
TEST_F(ScenePipelinesTest, BlockQuadLightsByFaceAndRepeatsItsLayerOnceABlock) {
    Psc::CreateBlockArray(nullptr, nullptr);
    IPipelineState* pso = Psc::GetPSO(PipelineType::BlockArray);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::BlockArray);
    ASSERT_NE(pso, nullptr);
    // One 4 x 4 layer: two red columns, then two green ones.
    std::vector<uint8_t> texels(16 * 4, 0);
    // i % 4 is the column, so columns 0 and 1 get the red byte and 2 and 3 the green one, in all
    // four rows.
    for (int i = 0; i < 16; ++i) {
        texels[size_t(i) * 4 + ((i % 4) < 2 ? 0 : 1)] = 255;
        texels[size_t(i) * 4 + 3] = 255;
    }
    TextureDesc d;
    d.Name = "block stripes layer";
    d.Type = RESOURCE_DIM_TEX_2D_ARRAY;
    d.Width = d.Height = 4;
    d.ArraySize = 1;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    TextureSubResData sub[1] = {{texels.data(), 16}};
    TextureData init{sub, 1};
    RefCntAutoPtr<ITexture> layers;
    RenderDevice()->CreateTexture(d, &init, &layers);
    ASSERT_NE(layers, nullptr);
    SetVar(srb, SHADER_TYPE_VERTEX, "PerDraw", Psc::ConstantBuffer("PerDraw CB"));
    SetVar(srb, SHADER_TYPE_PIXEL, "texArray", layers->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    SetVar(srb, SHADER_TYPE_PIXEL, "shadowMap", Psc::DummyShadowMap());
    WriteIdentityCascades();
    const float toward[3] = {0, 1, 0}, colour[3] = {1, 1, 1};
    SetDirectionalLight(toward, colour, 0, 0.01f, 1000.0f);
    const uint32_t W = 16, H = 16;
    Mat ortho = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -0.1f, 0, -1, -1, 0, 1};
    WriteCamera(Identity(), ortho);
    WriteWorld(Identity());
    // Face codes from brightest to darkest: +y, +x, +z, -y.
    const uint8_t faces[] = {2, 0, 4, 3};
    // Above anything the first face can produce, so the first comparison passes and the later ones
    // compare neighbours in the list.
    float previous = 2.0f;
    for (uint8_t face : faces) {
        SCOPED_TRACE(int(face));
        Target t = TargetFor(pso, W, H);
        // The corner values serve as both position and texture coordinate; running from 0 to 4
        // makes the 4-texel layer repeat four times over 16 pixels, one texel per pixel.
        const uint8_t corner[4][2] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
        std::vector<uint8_t> v;
        for (int i : {0, 1, 2, 0, 2, 3}) {
            const uint8_t* k = corner[i];
            const uint8_t vert[8] = {k[0], k[1], 0, face, k[0], k[1], 0, 0};
            v.insert(v.end(), vert, vert + 8);
        }
        RefCntAutoPtr<IBuffer> vb = VertexBuffer(v.data(), v.size());
        BindTarget(t);
        Draw(pso, srb, vb, 6);
        const auto px = ReadPixels(t);
        const size_t row = size_t(H / 2) * W;
        // Each block is 4 pixels: red, red, green, green, in every block.
        for (uint32_t x = 0; x < W; ++x) {
            SCOPED_TRACE(x);
            const bool red = (x % 4) < 2;
            // Compares the two channels with each other instead of with a fixed brightness, so the
            // test holds for the dark faces too. The added 0.05 still rejects a face that is
            // completely black.
            EXPECT_GT(px[row + x][red ? 0 : 1], 2.0 * px[row + x][red ? 1 : 0] + 0.05);
        }
        // Column 0 shows a red texel, so its red channel is the face's light.
        const float lit = float(px[row][0]);
        if (face == 2) {
            EXPECT_GT(lit, 0.5f) << "a top face is fully lit";
        }
        // Strictly less, so two faces sharing the same light would fail here.
        EXPECT_LT(lit, previous);
        previous = lit;
    }
}

// A row-vector view from eye p looking along f (engine camera, +Y up), as the view-matrix
// system builds it.
Mat LookTo(const float p[3], const float f0[3]) {
    // Scales in place to length 1; a vector of length zero would be divided by zero.
    auto norm = [](float v[3]) {
        const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int k = 0; k < 3; ++k) v[k] /= l;
    };
    // Copied first, because norm changes its argument and the caller's direction must stay as it
    // is.
    float f[3] = {f0[0], f0[1], f0[2]};
    norm(f);
    // The direction must not be straight up or down: x and z would both be zero, and so would this
    // vector before it is normalised.
    float r[3] = {f[2], 0, -f[0]};  // up x f
    norm(r);
    // f x r, already of length 1 because both inputs are unit vectors at right angles. For f = (0,
    // 0, 1) this gives r = (1, 0, 0) and u = (0, 1, 0), the identity rotation.
    const float u[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
    Mat m = Identity();
    // The axes go into the columns, so a row vector times the matrix yields its dot products with
    // r, u and f.
    for (int k = 0; k < 3; ++k) {
        m[size_t(4 * k)] = r[k];
        m[size_t(4 * k + 1)] = u[k];
        m[size_t(4 * k + 2)] = f[k];
    }
    // The last row moves the eye to the origin. With the eye at (0, 0, -2) looking along +z, m[14]
    // is 2, so the world origin appears two units ahead.
    m[12] = -(r[0] * p[0] + r[1] * p[1] + r[2] * p[2]);
    m[13] = -(u[0] * p[0] + u[1] * p[1] + u[2] * p[2]);
    m[14] = -(f[0] * p[0] + f[1] * p[1] + f[2] * p[2]);
    return m;
}

// The directional variant's vertex has no face code: a unit block drawn through it from above
// and from below lights each face as the plain block shader lights the same faces by code.
TEST_F(ScenePipelinesTest, DirectionalBlocksLightTheirFacesAsThePlainBlocks) {
    // Uses the plain block pipeline as the reference: the same cube is drawn through both
    // pipelines with the same camera, light and texture, and the pictures are compared pixel by
    // pixel.
    Psc::CreateBlockArray(nullptr, nullptr);
    Psc::CreateBlockArrayDirectional(nullptr, nullptr);
    IPipelineState* plain = Psc::GetPSO(PipelineType::BlockArray);
    IPipelineState* directional = Psc::GetPSO(PipelineType::BlockArrayDirectional);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(directional, nullptr);
    std::vector<uint8_t> texels(16 * 4, 255);
    TextureDesc d;
    d.Name = "block white layer";
    d.Type = RESOURCE_DIM_TEX_2D_ARRAY;
    d.Width = d.Height = 4;
    d.ArraySize = 1;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    TextureSubResData sub[1] = {{texels.data(), 16}};
    TextureData init{sub, 1};
    RefCntAutoPtr<ITexture> layers;
    RenderDevice()->CreateTexture(d, &init, &layers);
    ASSERT_NE(layers, nullptr);
    // Both bindings receive the same buffer, texture and shadow map, which leaves the shaders and
    // their vertex formats as the difference between the pictures.
    for (PipelineType type : {PipelineType::BlockArray, PipelineType::BlockArrayDirectional}) {
        IShaderResourceBinding* srb = Psc::GetSRB(type);
        SetVar(srb, SHADER_TYPE_VERTEX, "PerDraw", Psc::ConstantBuffer("PerDraw CB"));
        SetVar(srb, SHADER_TYPE_PIXEL, "texArray", layers->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
        SetVar(srb, SHADER_TYPE_PIXEL, "shadowMap", Psc::DummyShadowMap());
    }
    WriteIdentityCascades();
    const float toward[3] = {0, 1, 0}, colour[3] = {1, 1, 1};
    SetDirectionalLight(toward, colour, 0, 0.01f, 1000.0f);
    WriteWorld(Identity());
    // The six faces of the block at the origin, corners counter-clockwise around the outward
    // normal as the block meshers emit them (+x, -x, +y, -y, +z, -z).
    static constexpr uint8_t kCorner[6][4][3] = {
        {{1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}}, {{0, 0, 1}, {0, 0, 0}, {0, 1, 0}, {0, 1, 1}},
        {{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}}, {{0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 0, 0}},
        {{1, 0, 1}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
    };
    // One cube in two encodings: packed holds 8 bytes per vertex with the face code, while
    // positions and coords hold 3 bytes each without it. The vertices are in the same order in
    // both.
    std::vector<uint8_t> packed, positions, coords;
    for (uint8_t face = 0; face < 6; ++face)
        for (int c : {0, 1, 2, 0, 2, 3}) {
            const uint8_t* k = kCorner[face][c];
            // Corners 0 to 3 get the coordinates (0, 1), (1, 1), (1, 0) and (0, 0).
            const uint8_t u = c == 1 || c == 2, v = c < 2;
            const uint8_t vert[8] = {k[0], k[1], k[2], face, u, v, 0, 0};
            packed.insert(packed.end(), vert, vert + 8);
            positions.insert(positions.end(), k, k + 3);
            // The third byte is the layer, zero here because the texture has a single one.
            coords.insert(coords.end(), {u, v, uint8_t(0)});
        }
    RefCntAutoPtr<IBuffer> packedVb = VertexBuffer(packed.data(), packed.size());
    RefCntAutoPtr<IBuffer> positionVb = VertexBuffer(positions.data(), positions.size());
    RefCntAutoPtr<IBuffer> coordVb = VertexBuffer(coords.data(), coords.size());
    const uint32_t W = 48, H = 48;
    const Mat proj = EnginePerspective(1.0f, 1.0f, 0.1f, 100.0f);
    // From above (+y, +x, -z in view) and from below (-y, -x, +z in view).
    const float eyes[2][3] = {{2.6f, 2.9f, -1.7f}, {-1.6f, -1.9f, 2.7f}};
    // Two opposite views are needed to cover all six faces, as a single view of a cube shows at
    // most three.
    for (const auto& eye : eyes) {
        SCOPED_TRACE(eye[1]);
        // Aims at the block's centre (0.5, 0.5, 0.5). The first eye gives (-2.1, -2.4, 2.2), which
        // is not vertical, as LookTo requires.
        const float at[3] = {0.5f - eye[0], 0.5f - eye[1], 0.5f - eye[2]};
        WriteCamera(LookTo(eye, at), proj);
        Target a = TargetFor(plain, W, H);
        BindTarget(a);
        Draw(plain, Psc::GetSRB(PipelineType::BlockArray), packedVb, 36);
        const auto want = ReadPixels(a);
        Target b = TargetFor(directional, W, H);
        BindTarget(b);
        // The stream order matches the input layout: positions in slot 0, coordinates in slot 1.
        DrawStreams(directional, Psc::GetSRB(PipelineType::BlockArrayDirectional), {positionVb, coordVb}, 36);
        const auto got = ReadPixels(b);
        std::set<int> lights;  // the plain picture's distinct face lights, in 255ths
        int differing = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            // Alpha leaves out the cleared background, and rounding to 255ths makes equal 8-bit
            // values fall together in the set.
            if (want[i][3] > 0.5) lights.insert(int(std::lround(want[i][0] * 255)));
            // Alpha is compared as well as red, so a face that is missing or culled in one picture
            // counts too. The margin of two steps allows for rounding; texture and light are
            // white, so red stands for the brightness.
            differing += std::abs(want[i][0] - got[i][0]) > 2.0 / 255 || std::abs(want[i][3] - got[i][3]) > 2.0 / 255;
        }
        // Keeps the comparison meaningful: two blank or evenly lit pictures would also agree. It
        // is a lower bound, so extra values such as blended edge pixels do no harm.
        EXPECT_GE(lights.size(), 3u) << "three faces in view, each lit differently";
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace
