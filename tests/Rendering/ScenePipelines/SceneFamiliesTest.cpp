// The whole scene build (bit 0x20) on lavapipe with the validation layer on: its announce
// lines and standard-output lines, the slots it fills, the bindless skips, the factor
// table and IBL failures, the PBR and terrain states and layouts, the layout and VR
// variants, the per-worker bindings from several threads, and PBR draws whose read-back
// pixels are compared with the shading computed on the CPU from the same inputs.
#include "graphics/GpuTestFixture.h"
#include "graphics/RefusingDevice.h"
#include "Rendering/ScenePipelines/SceneDrawSupport.h"

#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "Rendering/Registries/MaterialPropertyStore.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/PsoDump.h"
#include "graphics/SceneMsaa.h"
#include "Rendering/ScenePipelines/ScenePipelines.h"
#include "Rendering/Systems/ShadowCascades.h"
#include "graphics/ShadowMap.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/Textures/TerrainTextures.h"
#include "graphics/VertexLayout.h"

#include <png.h>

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

// Picks the announce lines out of the log in their order. Cutting seven characters removes "[INFO]
// " and leaves the two-space indent that belongs to the message, so the result compares directly
// with the expected strings.
std::vector<std::string> Announced() {
    std::vector<std::string> out;
    for (const std::string& m : LogMessages())
        if (m.rfind("[INFO]   Creating ", 0) == 0 || m.rfind("[INFO]   Allocating per-worker", 0) == 0 ||
            m.rfind("[INFO]   Per-worker", 0) == 0)
            out.push_back(m.substr(7));
    return out;
}

// Looks at the canonical slot only. Layout and mirrored variants are cached elsewhere and do not
// count here.
bool Built(int t) { return Psc::GetPSO(PipelineType(t)) != nullptr; }

// Starts the device once for the suite, but gives each test an empty pipeline cache, fresh
// constant buffers and no IBL or material resources. A test therefore has to build what it looks
// at, either through BuildFamilies or by calling the single creators.
class SceneFamiliesTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        release = &ReleaseAll;
        QvGfxTest::DeviceSuite::Start(kWorkers, ProgramDir());
        InstallSceneFamilies();
    }
    static void TearDownTestSuite() { StopDevice(); }
    // Gives up the resources held by the environment, the material bindings, the instance table
    // and the pipeline cache, which outlive a single test.
    static void ReleaseAll() {
        EnvironmentIBL::Release();
        Psc::ReleaseMaterialBindingsGpu();
        Git::ReleaseAll();
        Psc::ReleaseEverything();
    }
    // The state reset here is shared by the whole process, so without these steps a test would see
    // the slots and settings of the one before it. The root directory is set again because one
    // test points it at a copy of its own.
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
    // Takes the test hooks out again even when a test stopped at a fatal assertion. Two of them
    // were given addresses of objects local to the test body, which no longer exist at this point.
    void TearDown() override {
        Oskeldar::Quorvane::Graphics::Detail::SetBindlessDeviceAnswersForTesting(nullptr);
        Oskeldar::Quorvane::Graphics::Detail::ResetBindlessTableForTesting();
        Oskeldar::Quorvane::Graphics::Detail::SetMaterialParamsDeviceForTesting(nullptr);
        EnvironmentIBL::Detail::RefuseTextureForTesting("");
        Psc::Detail::ResetForTesting();
        Oskeldar::Quorvane::Graphics::Detail::ResetSceneMsaaForTesting();
        QvGpuTest::GpuFixture::TearDown();
    }
};

TEST_F(SceneFamiliesTest, BuildAnnouncesItsStepsAndFillsTheSceneSlots) {
    // The post steps are checked on standard output and the other steps in the log, so the build
    // needs its output captured.
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    const std::string out = testing::internal::GetCapturedStdout();
    // The exact sequence is expected: an added, dropped or reordered step makes the vectors
    // differ. Only the worker count is computed, because it follows from the device's deferred
    // contexts.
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
    // If the announce line were absent from standard output, find would give npos, the largest
    // value, and the comparison would fail as well.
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
    // 36 to 38 are the bindless variants, which stay empty without runtime descriptor arrays.
    for (int t : {7, 15, 36, 37, 38}) EXPECT_FALSE(Built(t)) << t;
    EXPECT_TRUE(Psc::TexArrayFamilyReady());
    EXPECT_FALSE(Psc::BindlessMeshFamilyReady());
    EXPECT_NE(Psc::MaterialParamsTable(), nullptr);
    // 0x100000 bytes at 16 bytes a row make 65536 rows of four floats.
    EXPECT_EQ(Psc::MaterialParamsTable()->GetDesc().Size, 0x100000u);
    EXPECT_EQ(Psc::MaterialParamsTable()->GetDesc().ElementByteStride, 16u);
    // Every worker has its own binding of each built pipeline, with its own PerDraw buffer.
    for (uint32_t w = 0; w < DeferredContextCount(); ++w) {
        IShaderResourceBinding* srb = Psc::WorkerSRB(w, PipelineType::PBRStandard);
        ASSERT_NE(srb, nullptr) << w;
        // A worker that shared the main binding would also share its PerDraw buffer, and draws
        // recorded in parallel would overwrite each other's block.
        EXPECT_NE(srb, Psc::GetSRB(PipelineType::PBRStandard));
        IShaderResourceVariable* v = srb->GetVariableByName(SHADER_TYPE_VERTEX, "PerDraw");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->Get(), Psc::WorkerPerDrawBuffer(w)) << w;
    }
}

// Answers the device's support questions with yes, so the build gets past the check that normally
// skips the bindless variants and stops at the shader compiler instead. The skip warning must then
// be absent, and the error must appear once.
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
    // The texture-array variants do not depend on the bindless path and are built either way.
    for (int t : {40, 41, 42}) EXPECT_TRUE(Built(t)) << t;
    for (int t : {36, 37, 38}) EXPECT_FALSE(Built(t)) << t;
}

// With the dump on, the bindless trio's records say why each is absent: the device's
// missing runtime arrays, or, with the support answered, the missing compiler.
TEST_F(SceneFamiliesTest, TheDumpRecordsWhyTheBindlessTrioIsAbsent) {
    // Declared outside the loop because the second case hands out its address. The first case
    // passes null, which leaves the device's own answer in force.
    const Oskeldar::Quorvane::Graphics::Detail::BindlessDeviceAnswers answers{true, true};
    const struct {
        const Oskeldar::Quorvane::Graphics::Detail::BindlessDeviceAnswers* answers;
        const char* reason;
    } cases[] = {{nullptr, "device lacks runtime descriptor arrays (BindlessTextureTable::IsSupported() is false; "
                           "hard-false on WEB)"},
                 {&answers, "DXC is not loaded -- spv_dxcompiler.dll is missing next to the executable, and glslang "
                            "cannot compile runtime-sized arrays"}};
    for (const auto& c : cases) {
        // As the fixture starts each test.
        Psc::Detail::ResetForTesting();
        Psc::CreateConstantBuffers();
        ResetSceneConstants();
        EnvironmentIBL::Release();
        Oskeldar::Quorvane::Graphics::Detail::ResetMaterialBindingsForTesting();
        Oskeldar::Quorvane::Graphics::Detail::SetBindlessDeviceAnswersForTesting(c.answers);
        Oskeldar::Quorvane::Graphics::Detail::ResetBindlessTableForTesting();
        // Opened after the resets and before the build, and closed at the end of each pass, so the
        // records looked at below belong to this case's build.
        QvGfxTest::ScopedPsoDump dump;
        testing::internal::CaptureStdout();
        Psc::BuildFamilies(kFeatureLit3D);
        testing::internal::GetCapturedStdout();
        // A skipped pipeline still has a record: it is marked as not recorded and carries the
        // reason.
        for (int t : {36, 37, 38}) {
            const PsoDump::TypeRecord* r = PsoDump::Record(t);
            EXPECT_FALSE(r->recorded) << t;
            EXPECT_EQ(r->skipReason, c.reason) << t;
        }
        // Their built siblings are recorded creates.
        for (int t : {33, 40}) EXPECT_TRUE(PsoDump::Record(t)->recorded && PsoDump::Record(t)->created) << t;
    }
}

// Compares addresses taken before and after a rebuild. Pipelines depend on the sample count and
// have to be made again, while the factor table, the dummy maps and the environment buffer do not
// and must survive, since other holders may still refer to them.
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
    // A live MSAA switch: everything released and the built set built again at 4x.
    ResolveStartupSceneMsaa(1, "scene family test");
    // The request alone rebuilds nothing. ApplyMsaaSwitch carries it out, which is why the
    // generation is compared only after that call.
    ASSERT_EQ(RequestSceneMsaa(4), 259u) << "pending for the next frame";
    EXPECT_TRUE(ApplyMsaaSwitch());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(SceneSampleCount(), 4u);
    EXPECT_EQ(Psc::Generation(), generation + 1);
    // A sample of slots from different families, each of which draws into the scene target and so
    // has to follow its sample count.
    for (int t : {30, 33, 39, 40, 6, 21, 0})
        EXPECT_EQ(Psc::GetPSO(PipelineType(t))->GetGraphicsPipelineDesc().SmplDesc.Count, 4u) << t;
    // Shadow depth draws into the shadow map and not into the scene target, so it stays at one
    // sample.
    EXPECT_EQ(Psc::GetPSO(PipelineType::ShadowDepth)->GetGraphicsPipelineDesc().SmplDesc.Count, 1u);
    EXPECT_EQ(Psc::MaterialParamsTable(), table);
    EXPECT_EQ(Psc::DummyWhiteMaterialMap(), white);
    EXPECT_EQ(Psc::DummyFlatNormalMap(), flat);
    EXPECT_EQ(EnvironmentIBL::ConstantBuffer(), env);
    // Only checked for being present. A new pipeline may land at the address of a released one, so
    // comparing it with the old pointer would prove nothing.
    EXPECT_NE(Psc::GetPSO(PipelineType::PBRStandard), nullptr);
    // One announce line for the first build and one for the rebuild.
    EXPECT_EQ(LogCount("[INFO]   Creating PBRStandard PSOs (#448)..."), 2);
    for (const std::string& m : LogMessages()) EXPECT_EQ(m.find("materialParams table creation failed"), std::string::npos);
}

// Makes the table's creation fail once, then lifts the refusal and rebuilds. The failure must stay
// within the PBR slots, and it must not be remembered as final.
TEST_F(SceneFamiliesTest, ARefusedFactorTableStopsOnlyThePbrFamilyAndIsTriedAgain) {
    QvGpuTest::RefusingDevice refusing(RenderDevice());
    Oskeldar::Quorvane::Graphics::Detail::SetMaterialParamsDeviceForTesting(&refusing);
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    EXPECT_EQ(LogCount("[ERROR] [PipelineStateCache] PBR materialParams table creation failed -- the PBRStandard family "
                       "will not build."),
              1);
    // Shows that the refusing device was really asked, so the empty slots below come from the
    // refusal.
    EXPECT_GE(refusing.refused, 1);
    for (int t : {30, 31, 32, 33, 34, 35, 39, 40, 41, 42}) EXPECT_FALSE(Built(t)) << t;
    for (int t : {0, 6, 16, 21, 43}) EXPECT_TRUE(Built(t)) << t;
    // Has to happen before the rebuild, or the second attempt would be refused too. It also ends
    // the use of the local device object before that goes out of scope.
    Oskeldar::Quorvane::Graphics::Detail::SetMaterialParamsDeviceForTesting(nullptr);
    Psc::RebuildAll();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(Psc::MaterialParamsTable(), nullptr) << "tried again on the next build";
    for (int t : {30, 31, 32, 33, 34, 35, 39, 40, 41, 42}) EXPECT_TRUE(Built(t)) << t;
    // Still one: the message of the first build is in the log, and the second build added none.
    EXPECT_EQ(LogCount("[ERROR] [PipelineStateCache] PBR materialParams table creation failed -- the PBRStandard family "
                       "will not build."),
              1);
}

// Refuses one of the environment's textures. The environment reports it, and the PBR variants that
// need those resources stay empty without a second message.
TEST_F(SceneFamiliesTest, RefusedIblResourcesLeaveThePbrFamilyUnbuiltSilently) {
    EnvironmentIBL::Detail::RefuseTextureForTesting("IBL prefiltered env");
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(LogCount("[ERROR] [EnvironmentIBL] resource creation failed -- AmbientIBL stays on the fallback hemisphere."),
              1);
    // Counts every error line whatever its text, which the exact match above cannot do.
    int errors = 0;
    for (const std::string& m : LogMessages()) errors += m.rfind("[ERROR]", 0) == 0 ? 1 : 0;
    EXPECT_EQ(errors, 1) << "the PBR family says nothing of its own";
    for (int t : {30, 31, 32, 33, 34, 35, 39, 40, 41, 42}) EXPECT_FALSE(Built(t)) << t;
    EXPECT_TRUE(Built(0));
    EXPECT_TRUE(Built(6)) << "the terrain binds what exists and builds";
}

// Uses a private copy of the engine root with one shader removed. Deleting the file beside the
// program would break the tests that run afterwards.
TEST_F(SceneFamiliesTest, AMissingPbrShaderLeavesOnlyThePbrSlotsEmpty) {
    namespace fs = std::filesystem;
    const fs::path root = fs::current_path() / "root";
    fs::create_directories(root);
    fs::copy(fs::path(ProgramDir()) / "CoreShaders", root / "CoreShaders", fs::copy_options::recursive);
    fs::copy(fs::path(ProgramDir()) / "Assets", root / "Assets", fs::copy_options::recursive);
    fs::remove(root / "CoreShaders/HLSL/PBRStandard.hlsl");
    // Set before the build, because the shaders are looked up under this root while the pipelines
    // are made. SetUp puts the program's own directory back for the next test.
    SetEngineRootDirectory(root.string());
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    testing::internal::GetCapturedStdout();
    for (int t : {30, 31, 32, 33, 34, 35, 39, 40, 41, 42}) EXPECT_FALSE(Built(t)) << t;
    for (int t : {0, 6, 16, 21, 22, 23, 43, 78, 84}) EXPECT_TRUE(Built(t)) << t;
    int errors = 0;
    for (const std::string& m : LogMessages())
        if (m.rfind("[ERROR]", 0) == 0) {
            // Each error has to name the removed file, so an unrelated failure cannot pass as the
            // expected one. How many there are is left open, as several variants use the same
            // shader.
            EXPECT_NE(m.find("PBRStandard.hlsl"), std::string::npos) << "only the loader says why: " << m;
            ++errors;
        }
    EXPECT_GE(errors, 1);
}

// Calls the creators one by one instead of the whole build, then checks what each pipeline was
// made with. The table at the top of the loop is the specification: a changed state or vertex slot
// has to be changed there too.
TEST_F(SceneFamiliesTest, PbrAndTerrainStatesAndInputLayouts) {
    // The factor table and the environment resources come first, because the PBR creators make
    // nothing without them.
    ASSERT_TRUE(Psc::CreateMaterialParamsTable());
    EnvironmentIBL::CreateResources();
    // Null for the layout and the output means the canonical layout and the canonical slot, which
    // GetPSO reads below.
    for (int t : {30, 31, 32, 33, 34, 35, 40, 41, 42, 39}) Psc::CreatePbrFamily(PipelineType(t), nullptr, nullptr);
    Psc::CreateTriplanarLit(nullptr, nullptr);
    Psc::CreateTriplanarLitInstanced(nullptr);
    // The part of a vertex element that decides which buffer feeds it: its shader input, its slot,
    // and whether it advances per vertex or per instance. The defaulted comparison lets whole
    // layouts be compared as vectors.
    struct In {
        uint32_t index, slot;
        bool perInstance;
        bool operator==(const In&) const = default;
    };
    // Two streams: input 0 comes alone from slot 0, inputs 1 and 2 share slot 1. SphereStreams
    // produces its data in just this split.
    const std::vector<In> standard = {{0, 0, false}, {1, 1, false}, {2, 1, false}};
    std::vector<In> instanced = standard;
    // The two instance values follow in slots of their own, 2 and 3. DrawSphere passes its
    // instance buffers in the same order.
    instanced.push_back({3, 2, true});
    instanced.push_back({4, 3, true});
    // The skinned mesh keeps all five inputs interleaved in slot 0.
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
        // The name is derived from the type, so it also ties the slot to the right pipeline: two
        // swapped slots would show here.
        EXPECT_EQ(std::string(pso->GetDesc().Name), name + " PSO");
        const GraphicsPipelineDesc& g = pso->GetGraphicsPipelineDesc();
        // Formats and sample count have to equal the scene target's, or the pipeline could not be
        // used in the scene pass.
        EXPECT_EQ(g.RTVFormats[0], SceneColorFormat()) << name;
        EXPECT_EQ(g.DSVFormat, PlannedDepthFormat()) << name;
        EXPECT_EQ(g.SmplDesc.Count, SceneSampleCount()) << name;
        EXPECT_EQ(g.PrimitiveTopology, PRIMITIVE_TOPOLOGY_TRIANGLE_LIST) << name;
        // Asset meshes face the camera clockwise on screen, the terrain's faces counter-clockwise.
        EXPECT_EQ(g.RasterizerDesc.FrontCounterClockwise, c.type == 6 || c.type == 21) << name;
        // Blended variants draw both sides of a surface, the others drop the faces turned away.
        EXPECT_EQ(g.RasterizerDesc.CullMode, c.blend ? CULL_MODE_NONE : CULL_MODE_BACK) << name;
        EXPECT_TRUE(g.DepthStencilDesc.DepthEnable) << name;
        // Checked for the blended variants as well: they write depth like the opaque ones.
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
            // Instance values are ids and reach the shader as whole 32-bit integers. A normalized
            // or narrower format would change them.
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
        // True for type 21, for 33 to 35 and for 40 to 42, which take their transform from a
        // buffer. The skinned type 39 is left out and reads its bone palettes instead.
        const bool instancedType = c.type == 21 || (c.type >= 33 && c.type <= 35) || c.type >= 40;
        if (instancedType) {
            EXPECT_NE(srb->GetVariableByName(SHADER_TYPE_VERTEX, "staticXforms"), nullptr) << name;
        }
        if (c.type == 39) {
            EXPECT_NE(srb->GetVariableByName(SHADER_TYPE_VERTEX, "bonePalettes"), nullptr);
        }
        if (c.type >= 30) {
            for (const char* v : {"texSampler", "normalMap", "metallicRoughnessMap", "occlusionMap", "shadowMap"})
                EXPECT_NE(srb->GetVariableByName(SHADER_TYPE_PIXEL, v), nullptr) << name << " " << v;
            // The texture-array variants have no emissive layer: their emissive map reads as white.
            if (c.type < 40) EXPECT_NE(srb->GetVariableByName(SHADER_TYPE_PIXEL, "emissiveMap"), nullptr) << name;
            else EXPECT_EQ(srb->GetVariableByName(SHADER_TYPE_PIXEL, "emissiveMap"), nullptr) << name;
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
    // The smart pointer overloads the & operator to return a helper object, so std::addressof is
    // needed to get the address of the pointer object itself.
    PipelineOutPair pair{std::addressof(pso), std::addressof(srb)};
    for (int t : {36, 7, 43}) Psc::CreatePbrFamily(PipelineType(t), &StandardMeshVertexLayout(), &pair);
    EXPECT_EQ(pso, nullptr);
    // An instanced variant is refused for a layout other than the standard one, and the output
    // pair stays empty.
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
    // Both numbers are derived from the given layout: the input index continues after its
    // attributes, the slot after its streams. The standard layout has three attributes in two
    // streams, which gives inputs 3 and 4 in slots 2 and 3. Here three streams move the slots up
    // by one.
    Psc::AppendPbrInstanceAttributes(elements, three);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].InputIndex, 3u);
    EXPECT_EQ(elements[0].BufferSlot, 3u);
    EXPECT_EQ(elements[1].InputIndex, 4u);
    EXPECT_EQ(elements[1].BufferSlot, 4u);
}

// Covers the lookups by vertex layout. A request ends either at the canonical pipeline or at a
// cached variant whose key is the type, the layout's fingerprint and the mirrored flag.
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
    // The variant must be a pipeline of its own: the canonical one reads its vertices in another
    // arrangement.
    EXPECT_NE(plain, Psc::GetPSO(PipelineType::PBRStandard));
    EXPECT_EQ(Psc::GetSRBForLayout(PipelineType::PBRStandard, other),
              Psc::LayoutPsoMap().FindSrb(PipelineType::PBRStandard, LayoutFingerprint(other), false));
    // The flag is global and applies to later lookups too, so it is on for this single call and
    // off again before anything is checked.
    Psc::SetVRFlippedActive(true);
    IPipelineState* mirrored = Psc::GetPSOForLayout(PipelineType::PBRStandard, other);
    Psc::SetVRFlippedActive(false);
    ASSERT_NE(mirrored, nullptr);
    EXPECT_NE(mirrored, plain);
    EXPECT_FALSE(plain->GetGraphicsPipelineDesc().RasterizerDesc.FrontCounterClockwise);
    EXPECT_TRUE(mirrored->GetGraphicsPipelineDesc().RasterizerDesc.FrontCounterClockwise);
    // The two variants are two entries. The repeated lookups for the same layout above have added
    // none.
    EXPECT_EQ(Psc::LayoutPsoMap().Size(), before + 2);
    EXPECT_EQ(Psc::LayoutPsoMap().Find(PipelineType::PBRStandard, LayoutFingerprint(other), true), mirrored);
    // The canonical slots have mirrored siblings too.
    for (int t : {0, 6, 21, 30, 33, 39, 40, 16}) {
        IPipelineState* sib = Psc::GetVRFlippedPSO(PipelineType(t));
        ASSERT_NE(sib, nullptr) << t;
        // Compared with the sibling and not with a fixed value, because the terrain starts
        // counter-clockwise and the asset meshes clockwise. Mirroring has to flip either one.
        EXPECT_NE(sib->GetGraphicsPipelineDesc().RasterizerDesc.FrontCounterClockwise,
                  Psc::GetPSO(PipelineType(t))->GetGraphicsPipelineDesc().RasterizerDesc.FrontCounterClockwise)
            << t;
    }

    // A shadow layout without Position: one WARN, then the canonical pipeline silently.
    VertexLayout noPosition;
    VertexLayoutBuilder::Add(noPosition, VertexSemantic::Normal, VertexFormat::Float32, 3, 0);
    VertexLayoutBuilder::Add(noPosition, VertexSemantic::TexCoord0, VertexFormat::Float32, 2, 1);
    // The whole line is rebuilt, fingerprint included, because LogCount is given the exact
    // message.
    const std::string warning = "[WARN] GetPSOForLayout(type=16, layoutHash=" +
                                std::to_string(LayoutFingerprint(noPosition)) +
                                "): override layout missing one or more shader-required attribute roles. Falling back "
                                "to canonical PSO so the IA matches the shader. Inspect the mesh's vertexLayout in its "
                                ".mt. (this warning fires once per type+layout)";
    // Three requests give the same fallback, and the count below shows that the later two stay
    // quiet.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Psc::GetPSOForLayout(PipelineType::ShadowDepth, noPosition), Psc::GetPSO(PipelineType::ShadowDepth));
    EXPECT_EQ(LogCount(warning), 1);
    // The terrain is built for its packed layout only.
    EXPECT_EQ(Psc::GetPSOForLayout(PipelineType::TriplanarLit, StandardMeshVertexLayout()),
              Psc::GetPSO(PipelineType::TriplanarLit));
}

// Lets two threads per worker ask for the same bindings at the same moment, to show that a variant
// and its bindings are made once however the requests interleave.
TEST_F(SceneFamiliesTest, WorkerBindingsOfLayoutVariantsFromSeveralThreads) {
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    testing::internal::GetCapturedStdout();
    const uint32_t n = DeferredContextCount();
    ASSERT_GE(n, 2u);
    // Valid workers are 0 to n - 1, so n is the first index outside, and it gives null.
    EXPECT_EQ(Psc::GetWorkerSRB(n, PipelineType::ShadowDepth, VertexColorVertexLayout()), nullptr);
    // Shadow recording jobs ask for their worker's binding of a mesh layout at once.
    struct Got {
        IShaderResourceBinding* shadow = nullptr;
        IShaderResourceBinding* again = nullptr;
        IShaderResourceBinding* pbr = nullptr;
    };
    // Sized before the threads start, and each thread writes only its own element, so the results
    // need no lock.
    std::vector<Got> got(n * 2);
    // Holds the threads back until all have been started. Without it the first could finish before
    // the last one exists, and the requests would not overlap.
    std::atomic<int> go{0};
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < n * 2; ++i)
        threads.emplace_back([&, i] {
            while (go.load() == 0) {
            }
            // With three workers, threads 0 and 3 both ask for worker 0, threads 1 and 4 for
            // worker 1, and so on.
            const uint32_t w = i % n;
            got[i].shadow = Psc::GetWorkerSRB(w, PipelineType::ShadowDepth, VertexColorVertexLayout());
            got[i].pbr = Psc::GetWorkerSRB(w, PipelineType::PBRStandardCutout, VertexColorVertexLayout());
            got[i].again = Psc::GetWorkerSRB(w, PipelineType::ShadowDepth, VertexColorVertexLayout());
        });
    go.store(1);
    // The results are read only after every thread has ended.
    for (std::thread& t : threads) t.join();
    std::set<IShaderResourceBinding*> distinct;
    for (uint32_t i = 0; i < n * 2; ++i) {
        const uint32_t w = i % n;
        ASSERT_NE(got[i].shadow, nullptr) << i;
        ASSERT_NE(got[i].pbr, nullptr) << i;
        EXPECT_EQ(got[i].again, got[i].shadow);
        // Element w belongs to the first thread of the same worker, so this compares the two
        // threads that raced for one binding.
        EXPECT_EQ(got[i].shadow, got[w].shadow) << "one binding per worker and layout";
        EXPECT_EQ(got[i].shadow->GetVariableByName(SHADER_TYPE_VERTEX, "PerDraw")->Get(), Psc::WorkerPerDrawBuffer(w));
        EXPECT_EQ(got[i].pbr->GetVariableByName(SHADER_TYPE_VERTEX, "PerDraw")->Get(), Psc::WorkerPerDrawBuffer(w));
        // The worker's canonical binding belongs to another pipeline and must not be handed out
        // for this layout.
        EXPECT_NE(got[i].shadow, Psc::WorkerSRB(w, PipelineType::ShadowDepth));
        distinct.insert(got[i].shadow);
    }
    // Exactly one binding per worker: fewer would mean that workers share one, more that a race
    // made a duplicate.
    EXPECT_EQ(distinct.size(), n);
    // Both layouts' pipelines were made once each, whoever asked first.
    const uint64_t fp = LayoutFingerprint(VertexColorVertexLayout());
    IPipelineState* shadowVariant = Psc::LayoutPsoMap().Find(PipelineType::ShadowDepth, fp, false);
    ASSERT_NE(shadowVariant, nullptr);
    // The binding was created from the cached variant itself, not from a second pipeline with the
    // same description.
    EXPECT_EQ(got[0].shadow->GetPipelineState(), shadowVariant);
    EXPECT_EQ(shadowVariant->GetGraphicsPipelineDesc().InputLayout.NumElements, 4u);
}

// ---- the PBR shading computed on the CPU from the draw's inputs ----

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Normalize(V3 a) { return a * (1.0 / std::sqrt(Dot(a, a))); }
V3 Lerp(V3 a, V3 b, double t) { return a + (b - a) * t; }
double Saturate(double v) { return std::clamp(v, 0.0, 1.0); }

// The shading inputs that vary between the tests. They have to equal the factors written to the
// material store and the texel bound as the colour texture.
struct Material {
    double metallic, roughness;
    V3 albedo;  // the 1x1 colour texture's texel, linear
};

// Everything the CPU shading needs for one draw. A test fills it with the same values it uploads,
// since nothing keeps the two in step automatically.
struct Scene {
    V3 sphereCentre;
    double radius = 1.0;
    V3 towardSun, sunColour;
    Material material;
    double sunFactor = 1.0;  // the shadow term's share of the sun's light
    std::vector<uint8_t> dfg;  // the DFG table read back, RG16F, 128 x 128
};

// The fallback hemisphere of the shader.
V3 Hemisphere(V3 d) { return Lerp({0.10, 0.09, 0.08}, {0.32, 0.36, 0.42}, Saturate(d.y * 0.5 + 0.5)); }

// The table sampled as the GPU does: bilinear, clamped at the edges.
std::array<double, 2> SampleDfg(const std::vector<uint8_t>& t, double u, double v) {
    // Each texel is two 16-bit halves, so texel (3, 1) starts at byte (1 * 128 + 3) * 4 = 524.
    // Clamping the coordinates here gives the sampler's edge behaviour.
    auto texel = [&](int x, int y, int c) {
        x = std::clamp(x, 0, 127);
        y = std::clamp(y, 0, 127);
        uint16_t h;
        std::memcpy(&h, t.data() + (size_t(y) * 128 + size_t(x)) * 4 + size_t(c) * 2, 2);
        return double(QvGfxTest::HalfToFloat(h));
    };
    // Texel centres lie at half positions, hence the offset. For u = 0 this gives -0.5, that is
    // texels -1 and 0 at equal weight, and both clamp to texel 0.
    const double fx = u * 128 - 0.5, fy = v * 128 - 0.5;
    // A plain cast would round -0.5 up to 0 and leave a negative weight. Floor gives -1 and keeps
    // both weights within 0 to 1.
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    std::array<double, 2> out{};
    for (int c = 0; c < 2; ++c)
        out[size_t(c)] = (texel(x0, y0, c) * (1 - ax) + texel(x0 + 1, y0, c) * ax) * (1 - ay) +
                         (texel(x0, y0 + 1, c) * (1 - ax) + texel(x0 + 1, y0 + 1, c) * ax) * ay;
    return out;
}

// The colour of the sphere point p with normal n seen from the origin.
V3 Shade(const Scene& s, V3 p, V3 n) {
    const double pi = 3.14159265358979;
    const Material& m = s.material;
    // The camera sits at the origin, so the direction to the eye is the negated position.
    const V3 v = Normalize(p * -1.0);
    // Kept above zero because it enters a denominator below and is also the table's first
    // coordinate.
    const double nDotV = std::max(Dot(n, v), 1e-4);
    // The lower limit keeps the highlight finite, since a roughness of 0 would shrink the
    // distribution to a point.
    const double rough = std::clamp(m.roughness, 0.04, 1.0);
    // The reflectance head on goes from 0.04 for a non-metal to the albedo for a metal. For
    // metallic 0.7 and a red albedo of 0.8 it is 0.04 + 0.76 * 0.7 = 0.572, while the diffuse part
    // keeps 0.8 * 0.3 = 0.24.
    const V3 f0 = Lerp({0.04, 0.04, 0.04}, m.albedo, m.metallic);
    const V3 diff = m.albedo * (1.0 - m.metallic);
    const V3 l = Normalize(s.towardSun);
    const double nDotL = Saturate(Dot(n, l));
    const V3 h = Normalize(l + v);
    const double nDotH = Saturate(Dot(n, h)), vDotH = Saturate(Dot(v, h));
    // Roughness is squared once for the distribution's width and again inside it. Roughness 0.5
    // gives a = 0.25 and a2 = 0.0625, and with n along h the distribution peaks at 1 / (pi *
    // 0.0625), about 5.09.
    const double a = rough * rough, a2 = a * a;
    const double d = nDotH * nDotH * (a2 - 1) + 1;
    const double ndf = a2 / std::max(pi * d * d, 1e-6);
    const double k = a * 0.5;
    // The shadowing term already divided by 4 * nDotL * nDotV. The two cosines cancel against its
    // numerator, so nothing is divided by a cosine that may be zero.
    const double vis = 0.25 / std::max((nDotL * (1 - k) + k) * (nDotV * (1 - k) + k), 1e-4);
    const double fw = std::pow(1 - vDotH, 5);
    const V3 fresnel = f0 + (V3{1, 1, 1} - f0) * fw;
    const V3 spec = fresnel * (ndf * vis);
    // Light that is reflected by the Fresnel term is no longer available to scatter, so the
    // diffuse part is scaled by the remainder.
    const V3 diffuse = (V3{1, 1, 1} - fresnel) * diff * (1 / pi);
    // The factor pi cancels the 1 / pi of the diffuse term: a white matte surface facing a sun of
    // 0.5 would come out at about 0.5.
    const V3 direct = (diffuse + spec) * s.sunColour * (nDotL * pi);
    const std::array<double, 2> dfg = SampleDfg(s.dfg, nDotV, rough);
    // The view direction mirrored at the normal, which is where the environment's reflection is
    // looked up.
    const V3 r = n * (2 * Dot(n, v)) - v;
    // Diffuse light comes from the hemisphere around the normal, reflected light from the mirrored
    // direction. The table's two values scale and offset f0 for this angle and roughness.
    const V3 ambient = diff * Hemisphere(n) + Hemisphere(r) * (f0 * dfg[0] + V3{dfg[1], dfg[1], dfg[1]});
    // A shadow takes away sunlight only, so the ambient part stays whole even where the sun factor
    // drops to 0.4.
    return direct * s.sunFactor + ambient;
}

// Where the ray through the pixel centre meets the sphere, with the cosine to the eye.
bool HitSphere(const Scene& s, const Mat& proj, uint32_t W, uint32_t H, uint32_t px, uint32_t py, V3& p, V3& n,
               double& facing) {
    // Pixel centres are mapped to -1 to 1, with y turned over because rows count down from the
    // top. In a 96 wide view, column 48 gives 48.5 / 96 * 2 - 1, about 0.01.
    const double x = (px + 0.5) / W * 2 - 1, y = 1 - (py + 0.5) / H * 2;
    // Dividing by the projection's two scales undoes it. The fixed z of 1 makes this valid for
    // EnginePerspective, which looks along +Z.
    const V3 dir = Normalize({x / proj[0], y / proj[5], 1});
    // The direction has unit length, so the quadratic reduces to t = b -/+ sqrt(b * b - c).
    const double b = Dot(dir, s.sphereCentre), c = Dot(s.sphereCentre, s.sphereCentre) - s.radius * s.radius;
    const double disc = b * b - c;
    // A miss leaves p, n and facing untouched, and ExpectShadedSphere relies on facing keeping its
    // starting value.
    if (disc < 0) return false;
    // The smaller root is the side turned to the eye. This holds with the eye outside the sphere,
    // as in these tests.
    p = dir * (b - std::sqrt(disc));
    n = Normalize(p - s.sphereCentre);
    // 1 where the surface faces the eye squarely, falling to 0 at the silhouette.
    facing = -Dot(n, dir);
    return true;
}

// A UV sphere of unit radius around the origin, wound as the engine winds its meshes
// ((b - a) x (c - a) pointing out, clockwise on screen from outside): positions
// in one stream, normal and texture coordinate in the other.
void SphereStreams(std::vector<float>& positions, std::vector<float>& attributes) {
    // Fine enough for the flat triangles to pass for the exact sphere within the pixel tolerance.
    // The mesh has 96 * 94 = 9024 triangles, because each pole ring contributes only one per
    // segment.
    const int rings = 48, segments = 96;
    const double pi = 3.14159265358979;
    auto at = [&](int i, int j) {
        const double t = pi * i / rings, f = 2 * pi * j / segments;
        return V3{std::sin(t) * std::cos(f), std::cos(t), std::sin(t) * std::sin(f)};
    };
    auto emit = [&](V3 a, V3 b, V3 c) {
        const V3 e1 = b - a, e2 = c - a;
        const V3 normal{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        // The sum of the corners points away from the origin, so a negative product means that the
        // triangle faces inwards, and swapping two corners turns it. The test works only for a
        // shape centred on the origin.
        if (Dot(normal, a + b + c) < 0) std::swap(b, c);
        for (V3 q : {a, b, c}) {
            positions.insert(positions.end(), {float(q.x), float(q.y), float(q.z)});
            // On a unit sphere around the origin the normal equals the position. One texture
            // coordinate serves all vertices, as the maps bound for these draws look the same
            // everywhere.
            attributes.insert(attributes.end(), {float(q.x), float(q.y), float(q.z), 0.5f, 0.5f});
        }
    };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const V3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            // At the last ring b and c meet in the pole, and at the first ring a and d do. The
            // triangle that would collapse to a line is left out in each case.
            if (i != rings - 1) emit(a, b, c);
            if (i != 0) emit(a, c, d);
        }
}

RefCntAutoPtr<ITexture> Texel(const uint8_t rgba[4], TEXTURE_FORMAT format) {
    TextureDesc d;
    d.Name = "scene test texel";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = d.Height = 1;
    d.Format = format;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    // The row stride is 4 bytes, so the format has to be one with four bytes per texel.
    TextureSubResData sub{rgba, 4};
    TextureData init{&sub, 1};
    RefCntAutoPtr<ITexture> t;
    RenderDevice()->CreateTexture(d, &init, &t);
    return t;
}

// Draws a unit sphere with pipelines built once for the suite and compares the pixels with Shade.
// The tests share the built pipelines, their bindings and the table read back, so each sets the
// resources and blocks it uses and puts back what a later test would not set itself.
class PbrDrawTest : public SceneFamiliesTest {
public:
    static constexpr uint32_t W = 96, H = 72;

    // The families are built and the DFG table read back once for the suite, from the state
    // a case of the suite above starts in: the cases only draw with the built pipelines, and
    // each sets the bindings, blocks and rows it draws with.
    static void SetUpTestSuite() {
        SceneFamiliesTest::SetUpTestSuite();
        // The count is taken before the build so that only errors raised by the build itself are
        // held against it.
        const uint64_t errors = GetDebugMessageStats().errors.load();
        // These are the steps of SceneFamiliesTest::SetUp, repeated here because this class's own
        // SetUp leaves them out.
        SetRenderProfile(0);
        SetEngineRootDirectory(ProgramDir());
        Psc::Detail::ResetForTesting();
        Psc::CreateConstantBuffers();
        ResetSceneConstants();
        EnvironmentIBL::Release();
        Oskeldar::Quorvane::Graphics::Detail::ResetMaterialBindingsForTesting();
        testing::internal::CaptureStdout();
        Psc::BuildFamilies(kFeatureLit3D);
        testing::internal::GetCapturedStdout();
        // The table is read from the GPU and not recomputed, so the comparison tests how the
        // shader uses it and not how it was filled.
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), EnvironmentIBL::DfgLutTexture(),
                                                    "dfg read", 4);
        dfg_ = r.bytes;
        // The error text may be a null pointer, which a string cannot be built from.
        dfgError_ = r.error ? r.error : "";
        ImmediateContext()->Flush();
        // Lets the submitted work finish before the error counter is read for the difference
        // below.
        ImmediateContext()->WaitForIdle();
        buildErrors_ = GetDebugMessageStats().errors.load() - errors;
    }
    static void TearDownTestSuite() {
        Psc::Detail::ResetForTesting();
        Oskeldar::Quorvane::Graphics::Detail::ResetSceneMsaaForTesting();
        dfg_.clear();
        SceneFamiliesTest::TearDownTestSuite();
    }

    // Calls the base fixture directly and skips SceneFamiliesTest::SetUp, which would reset the
    // pipeline cache and empty the slots that the suite has just filled.
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        // A failure of the suite's build is reported here, where it stops each test before it
        // draws with the result.
        ASSERT_EQ(buildErrors_, 0u) << "validation or layer errors in the suite's build";
        ASSERT_NE(Psc::GetPSO(PipelineType::PBRStandard), nullptr);
        // SampleDfg does not check the table's size, so all 65536 bytes have to be there.
        ASSERT_GE(dfg_.size(), size_t(128) * 128 * 4) << dfgError_;
        ResetSceneConstants();
        scene_.dfg = dfg_;
        // The same normalized direction and colour go to the CPU scene and to the light's
        // constants. If only one of them changes, every comparison fails.
        scene_.towardSun = Normalize({1.0, 0.5, -0.6});
        scene_.sunColour = {0.5, 0.5, 0.5};
        const float toward[3] = {float(scene_.towardSun.x), float(scene_.towardSun.y), float(scene_.towardSun.z)};
        const float colour[3] = {0.5f, 0.5f, 0.5f};
        SetDirectionalLight(toward, colour, 0, 0.01f, 1000.0f);
        WriteIdentityCascades();
        // At distance 3 the unit sphere has a screen radius of about 26 pixels in this 72 row
        // view, so its whole outline lies inside.
        proj_ = EnginePerspective(0.9f, float(W) / float(H), 0.1f, 100.0f);
        WriteCamera(Identity(), proj_);
        SphereStreams(positions_, attributes_);
        albedo_ = Texel(kAlbedo, TEX_FORMAT_RGBA8_UNORM);
        ASSERT_NE(albedo_, nullptr);
    }
    // Skips SceneFamiliesTest::TearDown for the same reason as SetUp: the pipelines have to last
    // until the suite ends. Only what a single test made is released.
    void TearDown() override {
        albedo_.Release();
        Git::ReleaseAll();
        QvGpuTest::GpuFixture::TearDown();
    }

    // The per-draw block of the unit sphere moved to (0, 0, z) with the material.
    void WriteSphereDraw(uint32_t material, float z = 3) {
        Mat world = Identity();
        // Element 14 is the z translation of a row-vector matrix.
        world[14] = z;
        uint8_t block[128] = {};
        std::memcpy(block, world.data(), 64);
        // The material id lies at byte 72 of the block, behind the 64-byte matrix and eight bytes
        // that stay zero.
        std::memcpy(block + 72, &material, 4);
        Psc::WritePerDraw(block);
    }

    void BindMaterialMaps(IShaderResourceBinding* srb) {
        SetVar(srb, SHADER_TYPE_PIXEL, "texSampler", albedo_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
        SetVar(srb, SHADER_TYPE_PIXEL, "normalMap", Psc::DummyFlatNormalMap());
        for (const char* map : {"metallicRoughnessMap", "occlusionMap", "emissiveMap"})
            SetVar(srb, SHADER_TYPE_PIXEL, map, Psc::DummyWhiteMaterialMap());
        SetVar(srb, SHADER_TYPE_PIXEL, "shadowMap", Psc::DummyShadowMap());
    }

    // Draws the sphere's vertices with the given pipeline (and, when given, the two
    // instance streams in slots 2 and 3) and returns the pixels.
    std::vector<std::array<double, 4>> DrawSphere(IPipelineState* pso, IShaderResourceBinding* srb,
                                                  IBuffer* gpuSlots = nullptr, IBuffer* materials = nullptr) {
        // A new target for each call, so two draws in one test never mix. The vertex buffers live
        // until the pixels have been read.
        Target t = TargetFor(pso, W, H);
        RefCntAutoPtr<IBuffer> vb0 = VertexBuffer(positions_.data(), positions_.size() * 4);
        RefCntAutoPtr<IBuffer> vb1 = VertexBuffer(attributes_.data(), attributes_.size() * 4);
        BindTarget(t);
        const uint32_t vertices = uint32_t(positions_.size() / 3);
        // The two instance buffers belong together: the first one decides, and the second is then
        // passed on as it is.
        if (gpuSlots) DrawStreams(pso, srb, {vb0, vb1, gpuSlots, materials}, vertices);
        else DrawStreams(pso, srb, {vb0, vb1}, vertices);
        return ReadPixels(t);
    }

    // Every pixel well inside the sphere against the CPU shading; the lit and far sides.
    void ExpectShadedSphere(const std::vector<std::array<double, 4>>& px) {
        // An 8-bit target cuts values off at 1 and a half-float target does not, so the expected
        // colour is limited only in the first case.
        const bool ldr = SceneColorFormat() != TEX_FORMAT_RGBA16_FLOAT;
        size_t compared = 0, covered = 0, dark = 0;
        double worst = 0, litSide = 0, farSide = 0;
        size_t litCount = 0, farCount = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                V3 p, n;
                double facing = 0;
                const auto& got = px[size_t(y) * W + x];
                if (!HitSphere(scene_, proj_, W, H, x, y, p, n, facing)) {
                    // facing is still 0 for each miss, so the alpha decides whether something was
                    // drawn here.
                    if (facing == 0 && got[3] > 0.5) {
                        // Outside the silhouette by more than a pixel stays clear.
                        V3 p2, n2;
                        double f2 = 0;
                        bool near = false;
                        // The triangles' outline may differ from the exact sphere's by a pixel, so
                        // one hit among the neighbours excuses a drawn pixel. At column or row 0
                        // the value -1 wraps to a huge unsigned number, whose ray points far to
                        // the side and simply misses.
                        for (int dy = -1; dy <= 1 && !near; ++dy)
                            for (int dx = -1; dx <= 1 && !near; ++dx)
                                near = HitSphere(scene_, proj_, W, H, uint32_t(int(x) + dx), uint32_t(int(y) + dy), p2,
                                                 n2, f2);
                        EXPECT_TRUE(near) << "drawn outside the sphere at " << x << "," << y;
                    }
                    continue;
                }
                // Near the silhouette the colour changes quickly from pixel to pixel and the flat
                // triangles deviate most, so only the better facing part is compared.
                if (facing < 0.35) continue;
                ++covered;
                EXPECT_GT(got[3], 0.99) << x << "," << y;
                const double lum = (got[0] + got[1] + got[2]) / 3;
                if (lum < 0.03) ++dark;
                // The cosine to the sun splits the surface into a clearly lit and a clearly unlit
                // group, and the band between them belongs to neither.
                const double lit = Dot(n, scene_.towardSun);
                if (lit > 0.5) litSide += lum, ++litCount;
                if (lit < -0.3) farSide += lum, ++farCount;
                const V3 want = Shade(scene_, p, n);
                const double w[3] = {want.x, want.y, want.z};
                for (int c = 0; c < 3; ++c) {
                    const double expected = ldr ? std::min(w[c], 1.0) : w[c];
                    const double diff = std::abs(got[size_t(c)] - expected);
                    worst = std::max(worst, diff);
                    // A fixed part for rounding plus two percent of the value: an expected 0.5 may
                    // be off by 0.02, an expected 0.1 by 0.012.
                    if (diff > 0.01 + 0.02 * expected) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << got[size_t(c)]
                                      << " against " << expected;
                        // One wrong input usually spoils the whole sphere, so the check ends at
                        // the first bad channel instead of reporting thousands.
                        return;
                    }
                }
                ++compared;
            }
        // 96 * 72 / 8 = 864 pixels. This keeps the test from passing when almost nothing was
        // compared.
        EXPECT_GT(compared, size_t(W * H / 8)) << "the sphere covers the middle of the view";
        EXPECT_EQ(dark, 0u) << "nowhere black with the fallback hemisphere";
        ASSERT_GT(litCount, 20u);
        ASSERT_GT(farCount, 20u);
        // A shadowed sun may no longer double the brightness, so the ratio is asked for only with
        // the full sun.
        if (scene_.sunFactor == 1.0) {
            EXPECT_GT(litSide / litCount, 2.0 * (farSide / farCount)) << "the lit side is brighter";
        }
        RecordProperty("worst_difference", std::to_string(worst));
        (void)covered;
    }

    // As plain fractions of 255 these are 0.8, about 0.302 and 0.2, with full alpha.
    static constexpr uint8_t kAlbedo[4] = {204, 77, 51, 255};
    // Static, because the test framework makes a new fixture object for each test while the table
    // and the error count belong to the suite.
    static inline std::vector<uint8_t> dfg_;
    static inline std::string dfgError_;
    static inline uint64_t buildErrors_ = 0;
    Scene scene_;
    // Used for the camera block and for the rays of HitSphere alike. A test that changes it has to
    // write the camera again.
    Mat proj_{};
    std::vector<float> positions_, attributes_;
    RefCntAutoPtr<ITexture> albedo_;
};

// Repeats the colour of kAlbedo. The texel has a UNORM format, so the values are linear already
// and must not pass through ToLinear.
V3 AlbedoLinear() { return {204 / 255.0, 77 / 255.0, 51 / 255.0}; }

// The basic case: transform and material id come from the per-draw block, and the factors come
// from the uploaded table.
TEST_F(PbrDrawTest, PerDrawSphereMatchesTheCpuShading) {
    namespace Mps = Oskeldar::Quorvane::Rendering::MaterialPropertyStore;
    // The first two values of row 0 are metallic and roughness. They have to match scene_.material
    // below.
    Mps::Set(7, 0, {0.0f, 0.5f, 1.0f, 1.0f});
    Mps::Set(7, 1, {0.0f, 0.0f, 0.0f, 0.5f});
    // Setting a row changes the store only. The upload brings it into the table the shader reads,
    // so it comes before the draw.
    ASSERT_TRUE(Psc::UploadMaterialParams(0));
    IPipelineState* pso = Psc::GetPSO(PipelineType::PBRStandard);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::PBRStandard);
    ASSERT_NE(srb, nullptr);
    SetVar(srb, SHADER_TYPE_VERTEX, "PerDraw", Psc::ConstantBuffer("PerDraw CB"));
    BindMaterialMaps(srb);
    WriteSphereDraw(7);
    scene_.sphereCentre = {0, 0, 3};
    scene_.material = {0.0, 0.5, AlbedoLinear()};
    ExpectShadedSphere(DrawSphere(pso, srb));
}

// The diffuse light one lamp gives a point p with unit normal n.
V3 LampLight(V3 lampAt, V3 colour, double intensity, double radius, V3 p, V3 n) {
    const V3 to = lampAt - p;
    const double d = std::sqrt(Dot(to, to));
    // The reach is a hard limit, and the window below falls to 0 at the same distance, so there is
    // no visible edge.
    if (radius <= 0 || d >= radius) return {0, 0, 0};
    const double cosine = std::max(0.0, Dot(n, to * (1 / d)));
    const double window = Saturate(1 - std::pow(d / radius, 4));
    // With a radius of 2.4 and a distance of 1.2 the window is 1 - 0.0625 = 0.9375. Squared and
    // divided by 1.44 + 1 it gives about 0.36, which intensity 1.2 raises to about 0.43. The 1 in
    // the divisor keeps the value finite close to the lamp.
    return colour * (intensity * cosine * window * window / (d * d + 1));
}

// Draws the same sphere without and with a lamp and checks the difference, so sun and ambient
// light cancel out and only the lamp's own term is left.
TEST_F(PbrDrawTest, APointLightAddsItsDiffuseTermWhereItReaches) {
    namespace Mps = Oskeldar::Quorvane::Rendering::MaterialPropertyStore;
    Mps::Set(7, 0, {0.0f, 0.5f, 1.0f, 1.0f});
    Mps::Set(7, 1, {0.0f, 0.0f, 0.0f, 0.5f});
    ASSERT_TRUE(Psc::UploadMaterialParams(0));
    IPipelineState* pso = Psc::GetPSO(PipelineType::PBRStandard);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::PBRStandard);
    ASSERT_NE(srb, nullptr);
    SetVar(srb, SHADER_TYPE_VERTEX, "PerDraw", Psc::ConstantBuffer("PerDraw CB"));
    BindMaterialMaps(srb);
    WriteSphereDraw(7);
    scene_.sphereCentre = {0, 0, 3};
    // A dim sun keeps the lit sum below one for the 8-bit target.
    const float toward[3] = {float(scene_.towardSun.x), float(scene_.towardSun.y), float(scene_.towardSun.z)};
    const float dim[3] = {0.15f, 0.15f, 0.15f};
    SetDirectionalLight(toward, dim, 0, 0.01f, 1000.0f);
    // Has to be drawn before the lamp is set, since it is the baseline for the subtraction.
    const std::vector<std::array<double, 4>> without = DrawSphere(pso, srb);

    // The lamp sits left of the sphere and a little in front of it: it reaches the left
    // half, and its radius ends before the right side.
    const V3 lampAt{-1.6, 0.4, 2.2}, colour{0.8, 0.6, 0.3};
    const double intensity = 1.2, radius = 2.4;
    // One lamp is eight floats: position and intensity, then colour and radius.
    const float upload[8] = {float(lampAt.x), float(lampAt.y), float(lampAt.z), float(intensity),
                             float(colour.x), float(colour.y), float(colour.z), float(radius)};
    SetPointLights(reinterpret_cast<const uint8_t*>(upload), 1);
    const std::vector<std::array<double, 4>> with = DrawSphere(pso, srb);

    const V3 albedo = AlbedoLinear();
    size_t reached = 0, dark = 0, compared = 0;
    double worst = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            V3 p, n;
            double facing = 0;
            if (!HitSphere(scene_, proj_, W, H, x, y, p, n, facing) || facing < 0.35) continue;
            const size_t i = size_t(y) * W + x;
            // Only albedo times light is expected: the lamp adds no highlight.
            const V3 want = albedo * LampLight(lampAt, colour, intensity, radius, p, n);
            const double w[3] = {want.x, want.y, want.z};
            const double lum = want.x + want.y + want.z;
            // The sum of all three channels is used, so a pixel counts as reached at an average of
            // 0.05 per channel.
            if (lum > 0.15) ++reached;
            if (lum == 0) ++dark;
            for (int c = 0; c < 3; ++c) {
                // A channel cut off at 1 would make the difference too small and hide part of the
                // lamp's light, so this is checked before subtracting.
                ASSERT_LT(with[i][size_t(c)], 0.995) << "clamped at " << x << "," << y;
                const double got = with[i][size_t(c)] - without[i][size_t(c)];
                worst = std::max(worst, std::abs(got - w[c]));
                // The difference carries the rounding of two read-backs, hence a margin of three
                // 8-bit steps.
                ASSERT_NEAR(got, w[c], 3.0 / 255.0) << "pixel " << x << "," << y << " channel " << c;
            }
            ++compared;
        }
    EXPECT_GT(compared, size_t(W * H / 8));
    EXPECT_GT(reached, size_t(100)) << "the lamp lights a part of the sphere";
    EXPECT_GT(dark, size_t(100)) << "and leaves the far part as it was";
    RecordProperty("worst_lamp_difference", std::to_string(worst));
}

// The sphere at world z = 5, seen from the origin looking along +Z: with the default
// shadow block and the far-plane stand-in it is shaded exactly as without a shadow term;
// with a real cascade whose box holds it, a cleared map leaves it lit and a map of
// nearer casters darkens its sunlit part.
TEST_F(PbrDrawTest, SunShadowOnlyWhereACascadeHoldsANearerCaster) {
    namespace Mps = Oskeldar::Quorvane::Rendering::MaterialPropertyStore;
    namespace Sys = Oskeldar::Quorvane::Rendering::Systems;
    namespace Sm = Oskeldar::Quorvane::Graphics::ShadowMap;
    Mps::Set(7, 0, {0.0f, 0.5f, 1.0f, 1.0f});
    Mps::Set(7, 1, {0.0f, 0.0f, 0.0f, 0.5f});
    ASSERT_TRUE(Psc::UploadMaterialParams(0));
    IPipelineState* pso = Psc::GetPSO(PipelineType::PBRStandard);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::PBRStandard);
    ASSERT_NE(srb, nullptr);
    SetVar(srb, SHADER_TYPE_VERTEX, "PerDraw", Psc::ConstantBuffer("PerDraw CB"));
    BindMaterialMaps(srb);
    // Narrower, so that the sphere at 5 covers what it covers at 3 in the other tests.
    proj_ = EnginePerspective(0.56f, float(W) / float(H), 0.1f, 100.0f);
    WriteCamera(Identity(), proj_);
    const float toward[3] = {float(scene_.towardSun.x), float(scene_.towardSun.y), float(scene_.towardSun.z)};
    const float colour[3] = {0.5f, 0.5f, 0.5f};
    SetDirectionalLight(toward, colour, 0, 0.01f, 1000.0f);
    WriteSphereDraw(7, 5);
    scene_.sphereCentre = {0, 0, 5};
    scene_.material = {0.0, 0.5, AlbedoLinear()};

    {
        SCOPED_TRACE("default block, stand-in map");
        Sys::ShadowMath::WriteDefaultConstants();
        scene_.sunFactor = 1.0;
        ExpectShadedSphere(DrawSphere(pso, srb));
    }
    Sm::Initialize(64);
    ASSERT_NE(Sm::CascadeArraySrv(), nullptr);
    // Cascade 0 holds the sphere in the middle of its box at depth one half.
    Sys::ShadowConstants block = Sys::ShadowMath::DefaultConstants();
    // x and y are scaled by 0.1, so the sphere spans only -0.1 to 0.1 of the cascade. With element
    // 10 at 0 and element 14 at 0.5, each point gets depth 0.5 whatever its z.
    float* m = block.cascades[0].m;
    m[0] = m[5] = 0.1f;
    m[10] = 0;
    m[14] = 0.5f;
    block.params[1] = 1.0f / 64;
    block.params[2] = 2;
    // The scale of 0.1 makes the box 20 world units wide, and those are spread over 64 texels.
    block.texelWorld[0] = 20.0f / 64;
    block.depthRange[0] = 20;
    Sys::ShadowMath::WriteConstants(block);
    // The binding still holds the dummy map from BindMaterialMaps, so the real array has to be set
    // for the cases below.
    SetVar(srb, SHADER_TYPE_PIXEL, "shadowMap", Sm::CascadeArraySrv());
    const struct {
        const char* name;
        float stored;
        double sunFactor;
    } cases[] = {{"cleared map", 1.0f, 1.0}, {"nearer casters", 0.0f, 0.4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IDeviceContext* ctx = ImmediateContext();
        // All four cascades get the same value, so no other cascade can contribute a different
        // answer.
        for (uint32_t i = 0; i < 4; ++i) {
            ctx->SetRenderTargets(0, nullptr, Sm::CascadeDsv(i), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            ctx->ClearDepthStencil(Sm::CascadeDsv(i), CLEAR_DEPTH_FLAG, c.stored, 0,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        }
        // The array was just bound for depth writing and is sampled by the next draw, so it has to
        // be unbound first.
        ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        scene_.sunFactor = c.sunFactor;
        ExpectShadedSphere(DrawSphere(pso, srb));
    }
    // The binding belongs to the suite's shared pipeline, so it gets the dummy map back before the
    // cascade array is shut down.
    SetVar(srb, SHADER_TYPE_PIXEL, "shadowMap", Psc::DummyShadowMap());
    Sm::Shutdown();
    WriteIdentityCascades();
}

// Draws the same sphere twice, with the texture's alpha above and below the material's cutoff.
TEST_F(PbrDrawTest, CutoutSphereDropsTexelsBelowItsMaterialsCutoff) {
    namespace Mps = Oskeldar::Quorvane::Rendering::MaterialPropertyStore;
    Mps::Set(9, 0, {0.0f, 0.5f, 1.0f, 1.0f});
    Mps::Set(9, 1, {0.0f, 0.0f, 0.0f, 0.5f});  // cut below alpha one half
    ASSERT_TRUE(Psc::UploadMaterialParams(0));
    IPipelineState* pso = Psc::GetPSO(PipelineType::PBRStandardCutout);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::PBRStandardCutout);
    ASSERT_NE(srb, nullptr);
    SetVar(srb, SHADER_TYPE_VERTEX, "PerDraw", Psc::ConstantBuffer("PerDraw CB"));
    WriteSphereDraw(9);
    scene_.sphereCentre = {0, 0, 3};
    scene_.material = {0.0, 0.5, AlbedoLinear()};
    // Alpha 0.8 stays and is shaded as the opaque variant; alpha 0.3 leaves nothing.
    for (uint8_t alpha : {uint8_t(204), uint8_t(77)}) {
        const uint8_t texel[4] = {kAlbedo[0], kAlbedo[1], kAlbedo[2], alpha};
        albedo_ = Texel(texel, TEX_FORMAT_RGBA8_UNORM);
        // Has to follow the new texel, because the binding otherwise still refers to the view of
        // the texture just replaced.
        BindMaterialMaps(srb);
        const auto px = DrawSphere(pso, srb);
        if (alpha > 128) {
            ExpectShadedSphere(px);
        } else {
            size_t drawn = 0;
            // The target was cleared to alpha 0, so any pixel with alpha left was drawn.
            for (const auto& p : px) drawn += p[3] > 0.01 ? 1 : 0;
            EXPECT_EQ(drawn, 0u);
        }
    }
}

// Draws one instance whose transform and material come from the instance streams. The decoy slot
// and a misplaced per-draw block make a wrong source visible, as the sphere would then leave the
// view.
TEST_F(PbrDrawTest, InstancedSphereTakesItsTransformAndMaterialFromTheInstanceValues) {
    namespace Mps = Oskeldar::Quorvane::Rendering::MaterialPropertyStore;
    Mps::Set(8, 0, {0.7f, 0.35f, 1.0f, 1.0f});
    Mps::Set(8, 1, {0.0f, 0.0f, 0.0f, 0.5f});
    ASSERT_TRUE(Psc::UploadMaterialParams(0));
    // Two static slots: the first a decoy far away, the second the sphere at (0.6, -0.2, 3.5).
    using Instance = Rendering::GpuInstance;
    Instance decoy{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 50, 50, -50, 1}, 1};
    Instance mine{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.6f, -0.2f, 3.5f, 1}, 2};
    const uint32_t s0 = Git::AllocateSlot(1, &decoy);
    const uint32_t s1 = Git::AllocateSlot(1, &mine);
    ASSERT_NE(s0, Oskeldar::Quorvane::Rendering::kNoGpuSlot);
    ASSERT_NE(s1, Oskeldar::Quorvane::Rendering::kNoGpuSlot);
    ASSERT_NE(s0, s1);
    // Allocation fills the slots on the CPU side. The upload is needed before the draw reads the
    // transform buffer.
    Git::UploadDirty();
    IPipelineState* pso = Psc::GetPSO(PipelineType::PBRStandardInstanced);
    ASSERT_NE(pso, nullptr);
    RefCntAutoPtr<IShaderResourceBinding> srb;
    // A binding of the test's own, so the shared one keeps its buffers. The second argument also
    // fills in the pipeline's static resources.
    pso->CreateShaderResourceBinding(&srb, true);
    ASSERT_NE(srb, nullptr);
    BindMaterialMaps(srb);
    SetVar(srb, SHADER_TYPE_VERTEX, "staticXforms", Git::StaticXforms());
    // The dynamic buffer may be null. The static one then takes its place, so that the variable is
    // not left empty.
    SetVar(srb, SHADER_TYPE_VERTEX, "dynamicXforms", Git::DynamicXforms() ? Git::DynamicXforms() : Git::StaticXforms());
    // The per-draw block points elsewhere: the instance values alone place and colour it.
    Mat world = Identity();
    world[12] = -40;
    WriteWorld(world);
    // The texture-slot word: the material id from bit 12 (the low bits name a texture).
    const uint32_t material = 8u << 12 | 3;
    // One instance needs one 4-byte value per stream. The slot is s1, so reading the first slot by
    // mistake would draw the decoy.
    RefCntAutoPtr<IBuffer> slots = VertexBuffer(&s1, 4);
    RefCntAutoPtr<IBuffer> materials = VertexBuffer(&material, 4);
    scene_.sphereCentre = {0.6, -0.2, 3.5};
    scene_.material = {0.7, 0.35, AlbedoLinear()};
    ExpectShadedSphere(DrawSphere(pso, srb, slots, materials));
}

// The mean colour of a shipped picture in linear light (the terrain textures are sRGB).
V3 MeanLinear(const std::string& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // -1 stands for an unreadable picture. A real mean is never negative, so the caller can tell
    // the two apart.
    if (!png_image_begin_read_from_file(&image, file.c_str())) return {-1, -1, -1};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) {
        png_image_free(&image);
        return {-1, -1, -1};
    }
    V3 sum;
    const size_t n = size_t(image.width) * image.height;
    // Each channel is decoded before it is added. Black and white average to 0.5 in linear light,
    // while decoding their mean of 127.5 would give only about 0.21.
    for (size_t i = 0; i < n; ++i)
        sum = sum + V3{ToLinear(px[i * 4] / 255.0), ToLinear(px[i * 4 + 1] / 255.0), ToLinear(px[i * 4 + 2] / 255.0)};
    return sum * (1.0 / double(n));
}

// A packed terrain vertex: half-float position with the ground kind in w, then the
// octahedral normal as two signed 16-bit values in the second stream.
void TerrainVertex(std::vector<uint16_t>& pos, std::vector<int16_t>& nrm, V3 p, double kind, double ex, double ey) {
    // Packs a float as a half by moving the exponent's bias from 127 to 15 and rounding the
    // mantissa to ten bits: 1.0 becomes 0x3C00 and -40 becomes 0xD100. It is meant for zero and
    // for values in the normal half range, such as the 0.5 to 40 used here.
    auto half = [](double v) {
        const float f = float(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        const uint32_t sign = (bits >> 16) & 0x8000u;
        const int32_t exp = int32_t((bits >> 23) & 0xFF) - 127 + 15;
        const uint32_t man = bits & 0x7FFFFFu;
        // Zero has no leading one bit and would come out with a negative exponent, so it is
        // returned separately with its sign.
        if (f == 0.0f) return uint16_t(sign);
        return uint16_t(sign | (uint32_t(exp) << 10) | ((man + 0x1000u) >> 13));
    };
    pos.insert(pos.end(), {half(p.x), half(p.y), half(p.z), half(kind)});
    nrm.insert(nrm.end(), {int16_t(std::lround(ex * 32767)), int16_t(std::lround(ey * 32767))});
}

// Renders a floor and a wall of the same ground kind and compares their mean colours with the
// pictures' means, to show that the slope alone switches from grass to rock.
TEST_F(SceneFamiliesTest, TerrainShowsGrassOnFlatGroundAndRockOnAWall) {
    ASSERT_TRUE(Psc::CreateMaterialParamsTable());
    EnvironmentIBL::CreateResources();
    Psc::CreateTriplanarLit(nullptr, nullptr);
    IPipelineState* pso = Psc::GetPSO(PipelineType::TriplanarLit);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::TriplanarLit);
    ASSERT_NE(pso, nullptr);
    const V3 grass = MeanLinear(ProgramDir() + "/Assets/Textures/grass.png");
    const V3 rock = MeanLinear(ProgramDir() + "/Assets/Textures/rock.png");
    ASSERT_GE(grass.x, 0.0) << "grass.png beside the program";
    ASSERT_GE(rock.x, 0.0) << "rock.png beside the program";
    Psc::BindTerrainTextures(srb);
    SetVar(srb, SHADER_TYPE_VERTEX, "PerDraw", Psc::ConstantBuffer("PerDraw CB"));
    SetVar(srb, SHADER_TYPE_PIXEL, "shadowMap", Psc::DummyShadowMap());
    WriteIdentityCascades();
    WriteWorld(Identity());
    const uint32_t W = 96, H = 64;
    // The right-handed projection looks down -Z. The quads below are therefore placed at negative
    // z and wound counter-clockwise, the front side for the terrain pipeline.
    const Mat proj = Perspective(1.0f, float(W) / float(H), 0.1f, 100.0f);
    WriteCamera(Identity(), proj);
    // No sun: the fallback hemisphere alone lights it. A floor of grass below the eye and,
    // on the right, a wall facing the camera (ground kind grass too: steep faces are rock).
    std::vector<uint16_t> pos;
    std::vector<int16_t> nrm;
    auto quad = [&](V3 a, V3 b, V3 c, V3 d, double ex, double ey) {
        // Two triangles that share the diagonal a to c, keeping the order of the corners and thus
        // the facing.
        for (V3 q : {a, b, c, a, c, d}) TerrainVertex(pos, nrm, q, 0, ex, ey);
    };
    // The octahedral pair (0, 0) decodes to straight up and (0, 1) to +Z. Both are written
    // directly and not computed from the corners.
    quad({-12, -1, -1}, {12, -1, -1}, {12, -1, -40}, {-12, -1, -40}, 0, 0);  // up
    quad({0.5, -1, -4}, {6, -1, -4}, {6, 4, -4}, {0.5, 4, -4}, 0, 1);        // toward +Z
    Target t = TargetFor(pso, W, H);
    RefCntAutoPtr<IBuffer> vb0 = VertexBuffer(pos.data(), pos.size() * 2);
    RefCntAutoPtr<IBuffer> vb1 = VertexBuffer(nrm.data(), nrm.size() * 2);
    BindTarget(t);
    // Four 16-bit values make up one position, so the vertex count is a quarter of the stream's
    // length: 12 here.
    DrawStreams(pso, srb, {vb0, vb1}, uint32_t(pos.size() / 4));
    const auto px = ReadPixels(t);
    // Region means: the floor below the wall's foot on the left, the wall's middle.
    auto mean = [&](uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
        V3 sum;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) {
                const auto& p = px[size_t(y) * W + x];
                // A region that reached past its surface would mix the clear colour into the mean,
                // so each pixel has to be covered.
                EXPECT_GT(p[3], 0.99) << x << "," << y;
                sum = sum + V3{p[0], p[1], p[2]};
            }
        return sum * (1.0 / double((x1 - x0) * (y1 - y0)));
    };
    // Rows 50 to 61 show floor about 2 to 3 units away, nearer than the wall at 4. The wall's
    // region keeps clear of its edges in the same way.
    const V3 floor = mean(4, W / 2 - 8, H - 14, H - 2);
    const V3 wall = mean(W / 2 + 14, W - 6, 8, H / 2);
    // albedo x the hemisphere (sky above for the floor, halfway for the wall), plus a sheen
    // of a few hundredths from the environment.
    const V3 wantFloor = grass * V3{0.32, 0.36, 0.42};
    // A horizontal normal lies halfway between ground and sky, which gives light of 0.21, 0.225
    // and 0.25.
    const V3 wantWall = rock * Lerp({0.10, 0.09, 0.08}, {0.32, 0.36, 0.42}, 0.5);
    // The upper limit is wider than the lower one, because the environment's sheen only adds
    // light. An expected 0.1 may lie between 0.08 and 0.155.
    auto near = [](V3 got, V3 want) {
        const double g[3] = {got.x, got.y, got.z}, w[3] = {want.x, want.y, want.z};
        for (int c = 0; c < 3; ++c)
            if (g[c] < w[c] * 0.85 - 0.005 || g[c] > w[c] * 1.15 + 0.04) return false;
        return true;
    };
    EXPECT_TRUE(near(floor, wantFloor)) << floor.x << " " << floor.y << " " << floor.z << " against " << wantFloor.x
                                        << " " << wantFloor.y << " " << wantFloor.z;
    EXPECT_TRUE(near(wall, wantWall)) << wall.x << " " << wall.y << " " << wall.z << " against " << wantWall.x << " "
                                      << wantWall.y << " " << wantWall.z;
    // The pictures differ enough that the other one would not pass.
    EXPECT_FALSE(near(floor, rock * V3{0.32, 0.36, 0.42}));
    EXPECT_FALSE(near(wall, grass * Lerp({0.10, 0.09, 0.08}, {0.32, 0.36, 0.42}, 0.5)));
}

}  // namespace
