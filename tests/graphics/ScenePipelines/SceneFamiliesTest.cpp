// The whole scene build (bit 0x20) on lavapipe with the validation layer on: its announce
// lines and standard-output lines, the slots it fills, the bindless skips, the factor
// table and IBL failures, the PBR and terrain states and layouts, the layout and VR
// variants, the per-worker bindings from several threads, and PBR draws whose read-back
// pixels are compared with the shading computed on the CPU from the same inputs.
#include "graphics/GpuTestFixture.h"
#include "graphics/RefusingDevice.h"
#include "graphics/ScenePipelines/SceneDrawSupport.h"

#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "graphics/MaterialBindings/MaterialBindings.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SceneMsaa.h"
#include "graphics/ScenePipelines/ScenePipelines.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/VertexLayout.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace QvSceneTest;
using QvGfxTest::LogCount;
using QvGfxTest::LogMessages;
namespace Git = Oskeldar::Quorvane::Rendering::GpuInstanceTable;

constexpr uint32_t kWorkers = 3;

// The engine root as it ships: the shaders and terrain pictures beside the program.
std::string ProgramDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

std::vector<std::string> Announced() {
    std::vector<std::string> out;
    for (const std::string& m : LogMessages())
        if (m.rfind("[INFO]   Creating ", 0) == 0 || m.rfind("[INFO]   Allocating per-worker", 0) == 0 ||
            m.rfind("[INFO]   Per-worker", 0) == 0)
            out.push_back(m.substr(7));
    return out;
}

bool Built(int t) { return Psc::GetPSO(PipelineType(t)) != nullptr; }

class SceneFamiliesTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        release = &ReleaseAll;
        QvGfxTest::DeviceSuite::Start(kWorkers, ProgramDir());
        InstallSceneFamilies();
    }
    static void TearDownTestSuite() { StopDevice(); }
    static void ReleaseAll() {
        EnvironmentIBL::Release();
        Psc::ReleaseMaterialBindingsGpu();
        Git::ClearAll();
        Psc::ReleaseEverything();
    }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        SetRenderProfile(0);
        SetEngineRootDirectory(ProgramDir());
        Psc::Detail::ResetForTesting();
        Psc::CreateConstantBuffers();
        ResetSceneConstants();
        EnvironmentIBL::Release();
        Oskeldar::Quorvane::Graphics::Detail::ResetMaterialBindingsForTesting();
    }
    void TearDown() override {
        Oskeldar::Quorvane::Graphics::Detail::SetBindlessDeviceAnswersForTesting(nullptr);
        Oskeldar::Quorvane::Graphics::Detail::ResetBindlessTableForTesting();
        Oskeldar::Quorvane::Graphics::Detail::SetMaterialParamsDeviceForTesting(nullptr);
        EnvironmentIBL::Detail::RefuseTextureForTesting("");
        Psc::Detail::ResetForTesting();
        QvGpuTest::GpuFixture::TearDown();
    }
};

}  // namespace

TEST_F(SceneFamiliesTest, BuildAnnouncesItsStepsAndFillsTheSceneSlots) {
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> want = {
        "  Creating environment-IBL resources (#448 M2)...",
        "  Creating the shared bindless signature (#292)...",
        "  Creating PBRStandard PSOs (#448)...",
        "  Creating PBRStandard bindless PSOs (#448)...",
        "  Creating SolidColor PSO...",
        "  Creating Particle PSO (#505)...",
        "  Creating SolidColorBlend PSO...",
        "  Creating CsgBrushVolume PSO (#843)...",
        "  Creating VertexColor PSO...",
        "  Creating GrassVertexColor PSO...",
        "  Creating VegetationPacked PSO...",
        "  Creating CubemapSkybox PSO...",
        "  Creating ProceduralSky PSO...",
        "  Creating SpaceSky PSO...",
        "  Creating BlockArray PSO...",
        "  Creating BlockArrayBlend PSO...",
        "  Creating TriplanarLit PSO...",
        "  Creating TriplanarLitBlend (smooth water) PSO...",
        "  Creating WaterSmoothGPU PSO...",
        "  Creating BlockArrayDirectional PSO...",
        "  Creating MeshPreviewWireframe PSO...",
        "  Creating MeshPreviewNormal PSO...",
        "  Creating MeshPreviewUVs PSO...",
        "  Creating MeshPreviewMeshlets PSO...",
        "  Creating ShadowDepth PSO...",
        "  Creating ShadowDepthCutout PSO...",
        "  Creating ShadowDepthSkinned PSO (#52)...",
        "  Allocating per-worker render resources for " + std::to_string(DeferredContextCount()) + " workers...",
        "  Per-worker render resources ready.",
    };
    EXPECT_EQ(Announced(), want);
    // The two post steps go to standard output only, in order, after the last announce line.
    const size_t ssao = out.find("  Creating SsaoApply PSOs...\n"), msaa = out.find("  Creating MSAA resolve PSOs...\n");
    ASSERT_NE(ssao, std::string::npos) << out;
    ASSERT_NE(msaa, std::string::npos);
    EXPECT_LT(out.find("Creating ShadowDepthSkinned PSO (#52)..."), ssao);
    EXPECT_LT(ssao, msaa);
    for (const std::string& m : LogMessages()) {
        EXPECT_EQ(m.find("SsaoApply PSOs"), std::string::npos) << m;
        EXPECT_EQ(m.find("MSAA resolve PSOs"), std::string::npos) << m;
    }
    // Lavapipe has no runtime descriptor arrays: the one WARN, no ERROR.
    EXPECT_EQ(LogCount("[WARN]   Bindless PSOs skipped: device lacks runtime descriptor arrays -- every material falls back "
                       "to per-material binds (#292)."),
              1);
    for (const std::string& m : LogMessages()) EXPECT_NE(m.rfind("[ERROR]", 0), 0u) << m;
    EXPECT_TRUE(Psc::BuiltFamilies() & kFeatureLit3D);
    for (int t : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 30, 31, 32, 33, 34,
                  35, 39, 40, 41, 42, 43, 78, 79, 84})
        EXPECT_TRUE(Built(t)) << PipelineTypeName(PipelineType(t));
    for (int t : {7, 15, 36, 37, 38}) EXPECT_FALSE(Built(t)) << t;
    EXPECT_TRUE(Psc::TexArrayFamilyReady());
    EXPECT_FALSE(Psc::BindlessMeshFamilyReady());
    EXPECT_NE(Psc::MaterialParamsTable(), nullptr);
    EXPECT_EQ(Psc::MaterialParamsTable()->GetDesc().Size, 0x100000u);
    EXPECT_EQ(Psc::MaterialParamsTable()->GetDesc().ElementByteStride, 16u);
    // Every worker has its own binding of each built pipeline, with its own PerDraw buffer.
    for (uint32_t w = 0; w < DeferredContextCount(); ++w) {
        IShaderResourceBinding* srb = Psc::WorkerSRB(w, PipelineType::PBRStandard);
        ASSERT_NE(srb, nullptr) << w;
        EXPECT_NE(srb, Psc::GetSRB(PipelineType::PBRStandard));
        IShaderResourceVariable* v = srb->GetVariableByName(SHADER_TYPE_VERTEX, "PerDraw");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->Get(), Psc::WorkerPerDrawBuffer(w)) << w;
    }
}

TEST_F(SceneFamiliesTest, WithRuntimeArraysAnsweredTheMissingCompilerIsTheError) {
    const Oskeldar::Quorvane::Graphics::Detail::BindlessDeviceAnswers answers{true, true};
    Oskeldar::Quorvane::Graphics::Detail::ResetBindlessTableForTesting();
    Oskeldar::Quorvane::Graphics::Detail::SetBindlessDeviceAnswersForTesting(&answers);
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(LogCount("[ERROR] [PipelineStateCache] bindless PSO family unavailable: DXC is not loaded "
                       "(spv_dxcompiler.dll missing next to the executable?). Falling back to the per-draw texture path "
                       "-- /render/bindless stays inert."),
              1);
    for (const std::string& m : LogMessages()) EXPECT_EQ(m.find("Bindless PSOs skipped"), std::string::npos) << m;
    for (int t : {40, 41, 42}) EXPECT_TRUE(Built(t)) << t;
    for (int t : {36, 37, 38}) EXPECT_FALSE(Built(t)) << t;
}

TEST_F(SceneFamiliesTest, ASecondBuildKeepsTheTableTheMapsAndTheIblResources) {
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    IBuffer* table = Psc::MaterialParamsTable();
    ITextureView* white = Psc::DummyWhiteMaterialMap();
    ITextureView* flat = Psc::DummyFlatNormalMap();
    IBuffer* env = EnvironmentIBL::ConstantBuffer();
    IPipelineState* pbr = Psc::GetPSO(PipelineType::PBRStandard);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(pbr, nullptr);
    const uint32_t generation = Psc::Generation();
    // The MSAA switch's path: everything released and the built set built again.
    Psc::RebuildAll();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Psc::Generation(), generation + 1);
    EXPECT_EQ(Psc::MaterialParamsTable(), table);
    EXPECT_EQ(Psc::DummyWhiteMaterialMap(), white);
    EXPECT_EQ(Psc::DummyFlatNormalMap(), flat);
    EXPECT_EQ(EnvironmentIBL::ConstantBuffer(), env);
    EXPECT_NE(Psc::GetPSO(PipelineType::PBRStandard), nullptr);
    EXPECT_EQ(LogCount("[INFO]   Creating PBRStandard PSOs (#448)..."), 2);
    for (const std::string& m : LogMessages()) EXPECT_EQ(m.find("materialParams table creation failed"), std::string::npos);
}

TEST_F(SceneFamiliesTest, ARefusedFactorTableStopsOnlyThePbrFamilyAndIsTriedAgain) {
    QvGpuTest::RefusingDevice refusing(RenderDevice());
    Oskeldar::Quorvane::Graphics::Detail::SetMaterialParamsDeviceForTesting(&refusing);
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    EXPECT_EQ(LogCount("[ERROR] [PipelineStateCache] PBR materialParams table creation failed -- the PBRStandard family "
                       "will not build."),
              1);
    EXPECT_GE(refusing.refused, 1);
    for (int t : {30, 31, 32, 33, 34, 35, 39, 40, 41, 42}) EXPECT_FALSE(Built(t)) << t;
    for (int t : {0, 6, 16, 21, 43}) EXPECT_TRUE(Built(t)) << t;
    Oskeldar::Quorvane::Graphics::Detail::SetMaterialParamsDeviceForTesting(nullptr);
    Psc::RebuildAll();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(Psc::MaterialParamsTable(), nullptr) << "tried again on the next build";
    for (int t : {30, 31, 32, 33, 34, 35, 39, 40, 41, 42}) EXPECT_TRUE(Built(t)) << t;
    EXPECT_EQ(LogCount("[ERROR] [PipelineStateCache] PBR materialParams table creation failed -- the PBRStandard family "
                       "will not build."),
              1);
}

TEST_F(SceneFamiliesTest, RefusedIblResourcesLeaveThePbrFamilyUnbuiltSilently) {
    EnvironmentIBL::Detail::RefuseTextureForTesting("IBL prefiltered env");
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(LogCount("[ERROR] [EnvironmentIBL] resource creation failed -- AmbientIBL stays on the fallback hemisphere."),
              1);
    int errors = 0;
    for (const std::string& m : LogMessages()) errors += m.rfind("[ERROR]", 0) == 0 ? 1 : 0;
    EXPECT_EQ(errors, 1) << "the PBR family says nothing of its own";
    for (int t : {30, 31, 32, 33, 34, 35, 39, 40, 41, 42}) EXPECT_FALSE(Built(t)) << t;
    EXPECT_TRUE(Built(0));
    EXPECT_TRUE(Built(6)) << "the terrain binds what exists and builds";
}

TEST_F(SceneFamiliesTest, PbrAndTerrainStatesAndInputLayouts) {
    ASSERT_TRUE(Psc::CreateMaterialParamsTable());
    EnvironmentIBL::CreateResources();
    for (int t : {30, 31, 32, 33, 34, 35, 40, 41, 42, 39}) Psc::CreatePbrFamily(PipelineType(t), nullptr, nullptr);
    Psc::CreateTriplanarLit(nullptr, nullptr);
    Psc::CreateTriplanarLitInstanced(nullptr);
    struct In {
        uint32_t index, slot;
        bool perInstance;
        bool operator==(const In&) const = default;
    };
    const std::vector<In> standard = {{0, 0, false}, {1, 1, false}, {2, 1, false}};
    std::vector<In> instanced = standard;
    instanced.push_back({3, 2, true});
    instanced.push_back({4, 3, true});
    const std::vector<In> skinned = {{0, 0, false}, {1, 0, false}, {2, 0, false}, {3, 0, false}, {4, 0, false}};
    struct Case {
        int type;
        bool blend;
        std::vector<In> inputs;
    };
    const Case cases[] = {
        {30, false, standard},  {31, false, standard},  {32, true, standard},   {33, false, instanced},
        {34, false, instanced}, {35, true, instanced},  {39, false, skinned},   {40, false, instanced},
        {41, false, instanced}, {42, true, instanced},
        {6, false, {{0, 0, false}, {1, 1, false}}},
        {21, false, {{0, 0, false}, {1, 1, false}, {2, 2, true}}},
    };
    for (const Case& c : cases) {
        const std::string name = PipelineTypeName(PipelineType(c.type));
        IPipelineState* pso = Psc::GetPSO(PipelineType(c.type));
        ASSERT_NE(pso, nullptr) << name;
        EXPECT_EQ(std::string(pso->GetDesc().Name), name + " PSO");
        const GraphicsPipelineDesc& g = pso->GetGraphicsPipelineDesc();
        EXPECT_EQ(g.RTVFormats[0], SceneColorFormat()) << name;
        EXPECT_EQ(g.DSVFormat, PlannedDepthFormat()) << name;
        EXPECT_EQ(g.SmplDesc.Count, SceneSampleCount()) << name;
        EXPECT_EQ(g.PrimitiveTopology, PRIMITIVE_TOPOLOGY_TRIANGLE_LIST) << name;
        EXPECT_TRUE(g.RasterizerDesc.FrontCounterClockwise) << name;
        EXPECT_EQ(g.RasterizerDesc.CullMode, c.blend ? CULL_MODE_NONE : CULL_MODE_BACK) << name;
        EXPECT_TRUE(g.DepthStencilDesc.DepthEnable) << name;
        EXPECT_TRUE(g.DepthStencilDesc.DepthWriteEnable) << name;
        EXPECT_EQ(g.DepthStencilDesc.DepthFunc, COMPARISON_FUNC_LESS) << name;
        const RenderTargetBlendDesc& rt = g.BlendDesc.RenderTargets[0];
        EXPECT_EQ(rt.BlendEnable, c.blend) << name;
        if (c.blend) {
            EXPECT_EQ(rt.SrcBlend, BLEND_FACTOR_SRC_ALPHA) << name;
            EXPECT_EQ(rt.DestBlend, BLEND_FACTOR_INV_SRC_ALPHA) << name;
        }
        std::vector<In> got;
        for (uint32_t i = 0; i < g.InputLayout.NumElements; ++i) {
            const LayoutElement& e = g.InputLayout.LayoutElements[i];
            got.push_back({e.InputIndex, e.BufferSlot, e.Frequency == INPUT_ELEMENT_FREQUENCY_PER_INSTANCE});
            if (e.Frequency == INPUT_ELEMENT_FREQUENCY_PER_INSTANCE) {
                EXPECT_EQ(e.ValueType, VT_UINT32) << name;
                EXPECT_EQ(e.NumComponents, 1u) << name;
                EXPECT_FALSE(e.IsNormalized) << name;
            }
        }
        EXPECT_TRUE(got == c.inputs) << name;
        // The bindings the draw paths set exist under their names.
        IShaderResourceBinding* srb = Psc::GetSRB(PipelineType(c.type));
        ASSERT_NE(srb, nullptr) << name;
        const bool instancedType = c.type == 21 || (c.type >= 33 && c.type <= 35) || c.type >= 40;
        if (instancedType) EXPECT_NE(srb->GetVariableByName(SHADER_TYPE_VERTEX, "staticXforms"), nullptr) << name;
        if (c.type == 39) EXPECT_NE(srb->GetVariableByName(SHADER_TYPE_VERTEX, "bonePalettes"), nullptr);
        if (c.type >= 30) {
            for (const char* v : {"texSampler", "normalMap", "metallicRoughnessMap", "occlusionMap", "emissiveMap",
                                  "shadowMap"})
                EXPECT_NE(srb->GetVariableByName(SHADER_TYPE_PIXEL, v), nullptr) << name << " " << v;
        } else {
            for (const char* v : {"grassTex", "rockTex", "sandTex", "dirtTex", "shadowMap"})
                EXPECT_NE(srb->GetVariableByName(SHADER_TYPE_PIXEL, v), nullptr) << name << " " << v;
        }
    }
    for (const std::string& m : LogMessages()) EXPECT_NE(m.rfind("[WARN]", 0), 0u) << "every static binding found: " << m;
    EXPECT_EQ(Psc::GetPSO(PipelineType::TriplanarLit)->GetGraphicsPipelineDesc().InputLayout.LayoutElements[0].ValueType,
              VT_FLOAT16);

    // Outside the family, and instanced variants for another layout: nothing.
    RefCntAutoPtr<IPipelineState> pso;
    RefCntAutoPtr<IShaderResourceBinding> srb;
    PipelineOutPair pair{std::addressof(pso), std::addressof(srb)};
    for (int t : {36, 7, 43}) Psc::CreatePbrFamily(PipelineType(t), &StandardMeshVertexLayout(), &pair);
    EXPECT_EQ(pso, nullptr);
    Psc::CreatePbrFamily(PipelineType::PBRStandardInstanced, &VertexColorVertexLayout(), &pair);
    EXPECT_EQ(pso, nullptr);
    EXPECT_FALSE(Built(36));
    // The per-draw form takes another layout that feeds it.
    Psc::CreatePbrFamily(PipelineType::PBRStandard, &VertexColorVertexLayout(), &pair);
    ASSERT_NE(pso, nullptr);
    EXPECT_EQ(pso->GetGraphicsPipelineDesc().InputLayout.NumElements, 4u);
    // A layout of three streams puts the two instance values in slots 3 and 4.
    VertexLayout three;
    VertexLayoutBuilder::Add(three, VertexSemantic::Position, VertexFormat::Float32, 3, 0);
    VertexLayoutBuilder::Add(three, VertexSemantic::Normal, VertexFormat::Float32, 3, 1);
    VertexLayoutBuilder::Add(three, VertexSemantic::TexCoord0, VertexFormat::Float32, 2, 2);
    std::vector<LayoutElement> elements;
    Psc::AppendPbrInstanceAttributes(elements, three);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].InputIndex, 3u);
    EXPECT_EQ(elements[0].BufferSlot, 3u);
    EXPECT_EQ(elements[1].InputIndex, 4u);
    EXPECT_EQ(elements[1].BufferSlot, 4u);
}

TEST_F(SceneFamiliesTest, LayoutAndMirroredVariants) {
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    testing::internal::GetCapturedStdout();
    // The canonical layout: the canonical pipeline, nothing cached.
    const size_t before = Psc::LayoutPsoMap().Size();
    EXPECT_EQ(Psc::GetPSOForLayout(PipelineType::PBRStandard, StandardMeshVertexLayout()),
              Psc::GetPSO(PipelineType::PBRStandard));
    EXPECT_EQ(Psc::GetSRBForLayout(PipelineType::PBRStandard, StandardMeshVertexLayout()),
              Psc::GetSRB(PipelineType::PBRStandard));
    EXPECT_EQ(Psc::LayoutPsoMap().Size(), before);

    // One layout, the VR set off and on: two pipelines, the second with mirrored winding.
    const VertexLayout& other = VertexColorVertexLayout();
    IPipelineState* plain = Psc::GetPSOForLayout(PipelineType::PBRStandard, other);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(plain, Psc::GetPSO(PipelineType::PBRStandard));
    EXPECT_EQ(Psc::GetSRBForLayout(PipelineType::PBRStandard, other),
              Psc::LayoutPsoMap().FindSrb(PipelineType::PBRStandard, LayoutFingerprint(other), false));
    Psc::SetVRFlippedActive(true);
    IPipelineState* mirrored = Psc::GetPSOForLayout(PipelineType::PBRStandard, other);
    Psc::SetVRFlippedActive(false);
    ASSERT_NE(mirrored, nullptr);
    EXPECT_NE(mirrored, plain);
    EXPECT_TRUE(plain->GetGraphicsPipelineDesc().RasterizerDesc.FrontCounterClockwise);
    EXPECT_FALSE(mirrored->GetGraphicsPipelineDesc().RasterizerDesc.FrontCounterClockwise);
    EXPECT_EQ(Psc::LayoutPsoMap().Size(), before + 2);
    EXPECT_EQ(Psc::LayoutPsoMap().Find(PipelineType::PBRStandard, LayoutFingerprint(other), true), mirrored);
    // The canonical slots have mirrored siblings too.
    for (int t : {0, 6, 21, 30, 33, 39, 40, 16}) {
        IPipelineState* sib = Psc::GetVRFlippedPSO(PipelineType(t));
        ASSERT_NE(sib, nullptr) << t;
        EXPECT_NE(sib->GetGraphicsPipelineDesc().RasterizerDesc.FrontCounterClockwise,
                  Psc::GetPSO(PipelineType(t))->GetGraphicsPipelineDesc().RasterizerDesc.FrontCounterClockwise)
            << t;
    }

    // A shadow layout without Position: one WARN, then the canonical pipeline silently.
    VertexLayout noPosition;
    VertexLayoutBuilder::Add(noPosition, VertexSemantic::Normal, VertexFormat::Float32, 3, 0);
    VertexLayoutBuilder::Add(noPosition, VertexSemantic::TexCoord0, VertexFormat::Float32, 2, 1);
    const std::string warning = "[WARN] GetPSOForLayout(type=16, layoutHash=" +
                                std::to_string(LayoutFingerprint(noPosition)) +
                                "): override layout missing one or more shader-required attribute roles. Falling back "
                                "to canonical PSO so the IA matches the shader. Inspect the mesh's vertexLayout in its "
                                ".mt. (this warning fires once per type+layout)";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Psc::GetPSOForLayout(PipelineType::ShadowDepth, noPosition), Psc::GetPSO(PipelineType::ShadowDepth));
    EXPECT_EQ(LogCount(warning), 1);
    // The terrain is built for its packed layout only.
    EXPECT_EQ(Psc::GetPSOForLayout(PipelineType::TriplanarLit, StandardMeshVertexLayout()),
              Psc::GetPSO(PipelineType::TriplanarLit));
}

TEST_F(SceneFamiliesTest, WorkerBindingsOfLayoutVariantsFromSeveralThreads) {
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    testing::internal::GetCapturedStdout();
    const uint32_t n = DeferredContextCount();
    ASSERT_GE(n, 2u);
    EXPECT_EQ(Psc::GetWorkerSRB(n, PipelineType::ShadowDepth, VertexColorVertexLayout()), nullptr);
    // Shadow recording jobs ask for their worker's binding of a mesh layout at once.
    struct Got {
        IShaderResourceBinding* shadow = nullptr;
        IShaderResourceBinding* again = nullptr;
        IShaderResourceBinding* pbr = nullptr;
    };
    std::vector<Got> got(n * 2);
    std::atomic<int> go{0};
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < n * 2; ++i)
        threads.emplace_back([&, i] {
            while (go.load() == 0) {
            }
            const uint32_t w = i % n;
            got[i].shadow = Psc::GetWorkerSRB(w, PipelineType::ShadowDepth, VertexColorVertexLayout());
            got[i].pbr = Psc::GetWorkerSRB(w, PipelineType::PBRStandardCutout, VertexColorVertexLayout());
            got[i].again = Psc::GetWorkerSRB(w, PipelineType::ShadowDepth, VertexColorVertexLayout());
        });
    go.store(1);
    for (std::thread& t : threads) t.join();
    std::set<IShaderResourceBinding*> distinct;
    for (uint32_t i = 0; i < n * 2; ++i) {
        const uint32_t w = i % n;
        ASSERT_NE(got[i].shadow, nullptr) << i;
        ASSERT_NE(got[i].pbr, nullptr) << i;
        EXPECT_EQ(got[i].again, got[i].shadow);
        EXPECT_EQ(got[i].shadow, got[w].shadow) << "one binding per worker and layout";
        EXPECT_EQ(got[i].shadow->GetVariableByName(SHADER_TYPE_VERTEX, "PerDraw")->Get(), Psc::WorkerPerDrawBuffer(w));
        EXPECT_EQ(got[i].pbr->GetVariableByName(SHADER_TYPE_VERTEX, "PerDraw")->Get(), Psc::WorkerPerDrawBuffer(w));
        EXPECT_NE(got[i].shadow, Psc::WorkerSRB(w, PipelineType::ShadowDepth));
        distinct.insert(got[i].shadow);
    }
    EXPECT_EQ(distinct.size(), n);
    // Both layouts' pipelines were made once each, whoever asked first.
    const uint64_t fp = LayoutFingerprint(VertexColorVertexLayout());
    IPipelineState* shadowVariant = Psc::LayoutPsoMap().Find(PipelineType::ShadowDepth, fp, false);
    ASSERT_NE(shadowVariant, nullptr);
    EXPECT_EQ(got[0].shadow->GetPipelineState(), shadowVariant);
    EXPECT_EQ(shadowVariant->GetGraphicsPipelineDesc().InputLayout.NumElements, 4u);
}
