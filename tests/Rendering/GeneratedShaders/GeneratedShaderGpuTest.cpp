// Generated shaders on one lavapipe device with the validation layer on: compiles through
// glslang with its real messages traced to the graph's nodes, catalogued assets loaded for
// a scene, the pipelines' states, the draw-class answers and their once-only warnings, the
// rebuild after a sample-count change and the material buffers read back.
#include "graphics/GpuTestFixture.h"

#include "Assets/Catalogue.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Rendering/GeneratedShaders/GeneratedShader.h"
#include "Rendering/Registries/MaterialPropertyStore.h"
#include "Support/EngineTestSupport.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SceneMsaa.h"
#include "graphics/SharedResources.h"
#include "graphics/VertexLayout.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Oskeldar::Quorvane;
namespace Gs = Oskeldar::Quorvane::GeneratedShader;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;
namespace Catalogue = Oskeldar::Quorvane::AssetsRepository;
namespace fs = std::filesystem;

// An empty name leaves out the name= key altogether, while class= is written even when its value
// is empty. Header("Tinted", "Emissive") ends in "//! shader name=Tinted class=Emissive";
// Header("", "cutout") ends in "//! shader class=cutout". Both forms are two lines long, so the
// body starts at the same line either way.
std::string Header(const std::string& name, const std::string& className) {
    std::string h = "//!qvshader v1\n//! shader";
    if (!name.empty()) h += " name=" + name;
    return h + " class=" + className + "\n";
}

// The engine's scene blocks and the material block; the region opens PSMain at line 13.
std::string Body(const std::string& beforeVs, const std::string& psOutputs, const std::string& region,
                 const std::string& ret = "    return qv_albedo;\n") {
    return "#define SCENE_LIGHTS 1\n"
           "#include \"SceneCommon.hlsli\"\n"
           "cbuffer QvMaterial { float4 qv_prop0; float4 qv_prop1; float4 qv_prop2; float4 qv_prop3; };\n"
           "Texture2D texSampler;\n"
           "SamplerState texSampler_sampler;\n"
           "struct PSInput { float4 pos : SV_Position; float2 uv : TEXCOORD0; };\n" +
           beforeVs +
           "PSInput VSMain(float3 p : ATTRIB0, float3 n : ATTRIB1, float2 uv : ATTRIB2)\n"
           "{ PSInput o; o.pos = WorldToClip(p); o.uv = uv; return o; }\n" +
           psOutputs + "{\n" + region + ret + "}\n";
}

const std::string kPlainOutput = "float4 PSMain(PSInput input) : SV_Target\n";
// Node 3 reads qv_prop2 and calls it tint, so a compile of this region should report property mask
// 1 << 2 = 4 and the name "tint" at index 2. The other three properties stay unused and keep their
// default names.
const std::string kGoodRegion =
    "//! region graph\n"
    "//! node 2 ConstFloat4\n    float4 n2_v = float4(0.25, 0.50, 0.75, 1.00);\n"
    "//! node 3 Property2 name=tint\n    float4 n3_v = qv_prop2;\n"
    "//! node 4 Multiply\n    float4 n4_out = n2_v * n3_v;\n"
    "//! node 5 Master\n    float4 qv_albedo = n4_out;\n"
    "//! endregion\n";

std::string Good(const std::string& name, const std::string& className) {
    return Header(name, className) + Body("", kPlainOutput, kGoodRegion);
}

// Counts matches that do not overlap, since each search resumes after the whole of the previous
// match. The searched text must not be empty, or the position would never advance.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Shares one device among the tests of the suite. Shader records are looked up by uuid and draws
// by name, so the tests use uuids and names of their own to keep out of each other's way.
class GeneratedShaderGpu : public QvGpuTest::GpuFixture {
public:
    // The variable is cleared before the device starts because it decides the target format: with
    // it unset, pipelines are built for RGBA16_FLOAT, which the record test expects. A value
    // inherited from the shell, such as "0", would give RGBA8_UNORM_SRGB instead.
    static void SetUpTestSuite() {
        ::unsetenv("QUORVANE_POST_HDR");
        // ReleaseAll is handed over here as a callback; no test calls it directly. It lets go of
        // the generated shaders' GPU objects first and the shared pipeline-state objects after
        // them.
        StartDevice(&ReleaseAll);
        Psc::CreateConstantBuffers();
        Psc::CreatePerWorkerResources();
    }
    static void TearDownTestSuite() { StopDevice(); }
    static void ReleaseAll() {
        Gs::ReleaseGpu();
        Psc::ReleaseEverything();
    }
    // Clears the forced build failure even when a test ended early with it on; otherwise pipeline
    // builds in the next test would fail for no visible reason.
    void TearDown() override {
        Gs::Detail::FailPipelineBuildsForTesting(false);
        QvGpuTest::GpuFixture::TearDown();
    }
};

TEST_F(GeneratedShaderGpu, CompilerErrorsNameTheNodesOfTheirLines) {
    // The expected nodes follow from where the bad statement lands in the assembled text, so a
    // change to Header or Body that moves lines also moves what the mapping has to cope with.
    struct Case {
        const char* what;
        std::string beforeVs, region;
        std::vector<uint32_t> nodes;
    };
    const std::string broken =
        "//! region graph\n"
        "//! node 2 ConstFloat4\n    float4 n2_v = float4(0.25, 0.50, 0.75, 1.00);\n"
        "//! node 4 Multiply\n    float4 n4_out = n2_v * missingValue;\n"
        "//! node 5 Master\n    float4 qv_albedo = n4_out;\n"
        "//! endregion\n";
    // Both bad statements sit under the single annotation of node 7, so two compiler errors must
    // come back as one entry, {7}, and not as {7, 7}.
    const std::string twoInOne =
        "//! region graph\n"
        "//! node 7 Custom\n    float4 a = missingA;\n    float4 qv_albedo = a * missingB;\n"
        "//! endregion\n";
    // In the second case the error stands above the region, where no annotation precedes it. The
    // node list must then be empty, while the message still carries the compiler's error.
    const Case cases[] = {
        {"the statement of node 4", "", broken, {4}},
        {"above the first annotation", "float4 Broken() { return missingInPrefix; }\n", kGoodRegion, {}},
        {"two errors in one node", "", twoInOne, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = Header("Broken", "") + Body(c.beforeVs, kPlainOutput, c.region);
        // All three cases share one uuid. That works because a failed compile adds no record; if
        // one did, the FindRecord check at the end of the loop body would find it.
        const GeneratedShaderCompileResult r = Gs::CreateFromGraph(0xB0, "Broken", text, MaterialClass::Default);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.message.find("ERROR"), std::string::npos) << r.message;
        EXPECT_EQ(r.nodeIds, c.nodes) << r.message;
        // A failed compile leaves the registry untouched.
        EXPECT_EQ(Gs::FindRecord(0xB0), nullptr);
    }
}

TEST_F(GeneratedShaderGpu, AGoodGraphCompilesIntoARecordAndTheTable) {
    const std::string text = Good("Tinted", "Emissive");
    const GeneratedShaderCompileResult r = Gs::CreateFromGraph(0xA1, "Tinted", text, MaterialClass::Emissive);
    ASSERT_TRUE(r.ok) << r.message;
    const GeneratedShaderRecord* record = Gs::FindRecord(0xA1);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->compiled);
    ASSERT_NE(record->shaderRecord, nullptr);
    EXPECT_EQ(record->shaderRecord->name, "Tinted");
    EXPECT_EQ(std::string(Gs::RecordName(record->shaderRecord)), "Tinted");
    // RecordName takes an address and answers null for one that is not a shader record it knows.
    // The compile result serves here as such a foreign address.
    EXPECT_EQ(Gs::RecordName(&r), nullptr);
    // Bit k of the mask stands for qv_propk. The region reads qv_prop2 alone, hence 1 << 2 = 4.
    // Unused properties are still named, as "prop0" shows for index 0.
    EXPECT_EQ(record->propertyMask, 4u);
    EXPECT_EQ(record->propertyNames[2], "tint");
    EXPECT_EQ(record->propertyNames[0], "prop0");
    EXPECT_EQ(record->builtClass, MaterialClass::Emissive);
    EXPECT_EQ(std::string(record->vertexShader->GetDesc().Name), "Tinted_VS");
    EXPECT_EQ(std::string(record->pixelShader->GetDesc().Name), "Tinted_PS");
    EXPECT_EQ(std::string(record->pipeline->GetDesc().Name), "Tinted (generated) PSO");
    const Graphics::GraphicsPipelineDesc& g = record->pipeline->GetGraphicsPipelineDesc();
    EXPECT_EQ(g.RTVFormats[0], Graphics::TEX_FORMAT_RGBA16_FLOAT);
    // Compared with the current scene count and not a fixed number, because another test in this
    // suite changes the sample count.
    EXPECT_EQ(g.SmplDesc.Count, Graphics::SceneSampleCount());
    EXPECT_FALSE(g.BlendDesc.RenderTargets[0].BlendEnable);
    EXPECT_TRUE(g.DepthStencilDesc.DepthWriteEnable);
    EXPECT_EQ(g.RasterizerDesc.CullMode, Graphics::CULL_MODE_BACK);
    EXPECT_FALSE(g.RasterizerDesc.FrontCounterClockwise);  // asset meshes are clockwise on screen
    // One binding for each deferred context, so that a worker recording draws uses its own; the
    // main binding is separate from these.
    EXPECT_EQ(record->workerBindings.size(), Graphics::DeferredContextCount());

    // Blend: blending on, depth writes off.
    ASSERT_TRUE(Gs::CreateFromGraph(0xA2, "See-through", Good("See-through", "Blend"), MaterialClass::Blend).ok);
    const Graphics::GraphicsPipelineDesc& b = Gs::FindRecord(0xA2)->pipeline->GetGraphicsPipelineDesc();
    EXPECT_TRUE(b.BlendDesc.RenderTargets[0].BlendEnable);
    // With the usual add operation these factors mix by source alpha: at alpha 0.25 the result is
    // a quarter of the shader's colour and three quarters of what the target already held.
    EXPECT_EQ(b.BlendDesc.RenderTargets[0].SrcBlend, Graphics::BLEND_FACTOR_SRC_ALPHA);
    EXPECT_EQ(b.BlendDesc.RenderTargets[0].DestBlend, Graphics::BLEND_FACTOR_INV_SRC_ALPHA);
    EXPECT_FALSE(b.DepthStencilDesc.DepthWriteEnable);
}

TEST_F(GeneratedShaderGpu, DrawClassAnswersAndTheirOnceOnlyWarnings) {
    // The warnings are once per process: a name of its own for each run of the test.
    static int run = 0;
    const std::string plain = "Plain" + std::to_string(++run);
    ASSERT_TRUE(Gs::CreateFromGraph(0xC1, plain, Good(plain, ""), MaterialClass::Default).ok);
    const auto& canonical = Graphics::StandardMeshVertexLayout().attributes;
    std::vector<Graphics::VertexAttribute> noUv;
    // Builds the canonical layout minus its first UV set. The size check that follows guards the
    // premise: if nothing had been dropped, the "no UV" cases would be testing the canonical
    // layout.
    for (const Graphics::VertexAttribute& a : canonical)
        if (a.semantic != uint8_t(Graphics::VertexSemantic::TexCoord0)) noUv.push_back(a);
    ASSERT_LT(noUv.size(), canonical.size());
    struct Case {
        const char* what;
        std::string name;
        MaterialClass drawClass;
        const std::vector<Graphics::VertexAttribute>* layout;
        int32_t worker;
        bool resolves;
    };
    // Workers are numbered from 0 to DeferredContextCount() - 1, so the count itself is the first
    // index with no binding.
    const int32_t beyond = int32_t(Graphics::DeferredContextCount());
    // The shader was built with an empty class=, which is class Default. An Emissive draw may
    // still use its pipeline, a Cutout draw may not. The refused class and layout are each tried
    // twice so that a repeated warning would show in the log.
    const Case cases[] = {
        {"its own class", plain, MaterialClass::Default, &canonical, -1, true},
        {"Emissive on class 0", plain, MaterialClass::Emissive, &canonical, -1, true},
        {"worker 0", plain, MaterialClass::Default, &canonical, 0, true},
        {"a worker beyond the workers", plain, MaterialClass::Default, &canonical, beyond, false},
        {"Cutout on class 0", plain, MaterialClass::Cutout, &canonical, -1, false},
        {"Cutout again", plain, MaterialClass::Cutout, &canonical, -1, false},
        {"no UV", plain, MaterialClass::Default, &noUv, -1, false},
        {"no UV again", plain, MaterialClass::Default, &noUv, -1, false},
        {"an unknown name", "Nobody", MaterialClass::Default, &canonical, -1, false},
    };
    const std::string log = QvTest::CaptureLog([&] {
        for (const Case& c : cases) {
            // Both pointers start as null for every case, so a refused draw must leave them null
            // and cannot pass on a value from the case before.
            Graphics::IPipelineState* pso = nullptr;
            Graphics::IShaderResourceBinding* srb = nullptr;
            EXPECT_EQ(Gs::ResolveDrawClass(c.name.c_str(), c.drawClass, *c.layout, c.worker, pso, srb), c.resolves) << c.what;
            EXPECT_EQ(pso != nullptr, c.resolves) << c.what;
            EXPECT_EQ(srb != nullptr, c.resolves) << c.what;
            if (c.resolves) {
                const GeneratedShaderRecord* record = Gs::FindRecord(0xC1);
                EXPECT_EQ(pso, record->pipeline.RawPtr()) << c.what;
                // Worker -1 means the main context and its binding. The fixed index 0 is enough
                // because worker 0 is the one worker case that resolves.
                EXPECT_EQ(srb, c.worker < 0 ? record->mainBinding.RawPtr() : record->workerBindings[0].RawPtr())
                    << c.what;
            }
        }
    });
    EXPECT_EQ(Count(log, "generated shader '" + plain + "' drawn with a material class differing from its class= header"),
              1u)
        << log;
    EXPECT_EQ(Count(log, "generated shader '" + plain + "' drawn with a non-canonical vertex layout"), 1u) << log;
    // A name with no generated shader is refused silently: the log must not mention it at all.
    EXPECT_EQ(Count(log, "Nobody"), 0u) << log;
}

TEST_F(GeneratedShaderGpu, ASampleCountChangeRebuildsEveryCompiledPipeline) {
    ASSERT_TRUE(Gs::CreateFromGraph(0xD1, "First", Good("First", ""), MaterialClass::Default).ok);
    ASSERT_TRUE(Gs::CreateFromGraph(0xD2, "Second", Good("Second", ""), MaterialClass::Default).ok);
    // Live requests apply once the startup count is settled.
    Graphics::ResolveStartupSceneMsaa(1, "test");
    // The table and pipeline addresses are kept only to be compared after the switch. Neither is
    // read through again.
    const void* before = Gs::CurrentDrawTable();
    Graphics::IPipelineState* old = Gs::FindRecord(0xD1)->pipeline;
    ASSERT_NE(Graphics::RequestSceneMsaa(4), 256u);
    // The request alone rebuilds nothing that this test checks; applying the switch does. No
    // rebuild is called here directly, so the new counts below show that the switch reaches the
    // generated pipelines by itself.
    ASSERT_TRUE(Graphics::ApplyMsaaSwitch());
    ASSERT_EQ(Graphics::SceneSampleCount(), 4u);
    for (uint64_t uuid : {0xD1ull, 0xD2ull}) {
        const GeneratedShaderRecord* r = Gs::FindRecord(uuid);
        ASSERT_TRUE(r->compiled) << r->name;
        EXPECT_EQ(r->pipeline->GetGraphicsPipelineDesc().SmplDesc.Count, 4u) << r->name;
    }
    EXPECT_NE(Gs::FindRecord(0xD1)->pipeline.RawPtr(), old);
    EXPECT_NE(Gs::CurrentDrawTable(), before);

    // A rebuild that fails: logged for each, every time, and out of the next table.
    Gs::Detail::FailPipelineBuildsForTesting(true);
    // Starts at a value the call should not return, so the 0 checked below must come from
    // RebuildForSampleCount and not from the initial value.
    uint32_t rebuilt = 99;
    const std::string log = QvTest::CaptureLog([&] { rebuilt = Gs::RebuildForSampleCount(); });
    Gs::Detail::FailPipelineBuildsForTesting(false);
    EXPECT_EQ(rebuilt, 0u);
    EXPECT_EQ(Count(log, "[ShaderGraph] 'First' could not rebuild its pipeline state for the new sample count -- its "
                         "draws fall back to the class default until it recompiles."),
              1u)
        << log;
    EXPECT_EQ(Count(log, "[ShaderGraph] 'Second' could not rebuild"), 1u) << log;
    // A failed rebuild clears compiled on the record but leaves the record findable.
    // ResolveDrawClass then refuses the name, which sends its draws to the class default.
    EXPECT_FALSE(Gs::FindRecord(0xD1)->compiled);
    Graphics::IPipelineState* pso = nullptr;
    Graphics::IShaderResourceBinding* srb = nullptr;
    EXPECT_FALSE(Gs::ResolveDrawClass("First", MaterialClass::Default, Graphics::StandardMeshVertexLayout().attributes,
                                      -1, pso, srb));
    // Back to one sample; the two records stay out until they compile again.
    ASSERT_NE(Graphics::RequestSceneMsaa(1), 256u);
    ASSERT_TRUE(Graphics::ApplyMsaaSwitch());
    // Forced failures are already off at this point, so a build could succeed. The record is still
    // not compiled because a sample-count rebuild does not revive one that has dropped out; it
    // takes a new compile.
    EXPECT_FALSE(Gs::FindRecord(0xD2)->compiled);
}

// A table a draw saw stays whole until the next publication begins; that one frees it.
TEST_F(GeneratedShaderGpu, ADrawTableLivesUntilTheNextPublication) {
    ASSERT_TRUE(Gs::CreateFromGraph(0xF1, "Kept", Good("Kept", ""), MaterialClass::Default).ok);
    // The address is opaque to callers; its size is read through DrawTableEntries. Each successful
    // CreateFromGraph in this test publishes a new table, which is what retires this one.
    const void* seen = Gs::CurrentDrawTable();
    ASSERT_NE(seen, nullptr);
    const size_t entries = Gs::Detail::DrawTableEntries(seen);
    EXPECT_GE(entries, 1u);
    ASSERT_TRUE(Gs::CreateFromGraph(0xF2, "Added", Good("Added", ""), MaterialClass::Default).ok);
    const void* next = Gs::CurrentDrawTable();
    EXPECT_NE(next, seen);
    // "Kept" was already counted in entries, so the second shader adds exactly one. This relies on
    // "Added" not being in the table beforehand.
    EXPECT_EQ(Gs::Detail::DrawTableEntries(next), entries + 1);
    // The replaced table is still there, unchanged, and the only one kept.
    EXPECT_EQ(Gs::Detail::RetiredDrawTables(), 1u);
    EXPECT_EQ(Gs::Detail::DrawTableEntries(seen), entries);
    Gs::PublishDrawTable();
    // This third publication frees the table in seen and retires the one in next, so the number
    // kept is again 1 and not 2. From here on seen must no longer be read.
    EXPECT_EQ(Gs::Detail::RetiredDrawTables(), 1u);
    EXPECT_EQ(Gs::Detail::DrawTableEntries(Gs::CurrentDrawTable()), entries + 1);
}

TEST_F(GeneratedShaderGpu, TheTargetFormatFollowsThePostHdrSwitchReadOnce) {
    struct Case {
        const char* value;  // null: unset
        Graphics::TEXTURE_FORMAT format;
    };
    // Of these values "0" and "off" select the 8-bit sRGB target. Unset, "1" and the unknown word
    // "maybe" all give the float target, so an unrecognised value counts as on.
    const Case cases[] = {{"0", Graphics::TEX_FORMAT_RGBA8_UNORM_SRGB},
                          {"off", Graphics::TEX_FORMAT_RGBA8_UNORM_SRGB},
                          {nullptr, Graphics::TEX_FORMAT_RGBA16_FLOAT},
                          {"1", Graphics::TEX_FORMAT_RGBA16_FLOAT},
                          {"maybe", Graphics::TEX_FORMAT_RGBA16_FLOAT}};
    for (const Case& c : cases) {
        if (c.value) ::setenv("QUORVANE_POST_HDR", c.value, 1);
        else ::unsetenv("QUORVANE_POST_HDR");
        // Forgets the stored format so that the next TargetFormat call reads the environment
        // again. Without it, every case after the first would get the first case's answer.
        Gs::Detail::ResetTargetFormatForTesting();
        EXPECT_EQ(Gs::TargetFormat(), c.format) << (c.value ? c.value : "unset");
        // Read once: a later change does not count.
        ::setenv("QUORVANE_POST_HDR", c.format == Graphics::TEX_FORMAT_RGBA16_FLOAT ? "0" : "1", 1);
        // The variable now asks for the opposite format. For "off" it has become "1", yet the
        // answer must stay RGBA8_UNORM_SRGB until the next reset.
        EXPECT_EQ(Gs::TargetFormat(), c.format) << (c.value ? c.value : "unset");
    }
    ::unsetenv("QUORVANE_POST_HDR");
    // Done after the variable is unset, so that later tests read the default float format and not
    // the answer of the last case.
    Gs::Detail::ResetTargetFormatForTesting();
}

TEST_F(GeneratedShaderGpu, PerDrawFillsTheMaterialBufferOfTheContext) {
    ASSERT_TRUE(Gs::MaterialConstantBuffers());
    ASSERT_NE(Gs::MaterialConstantBuffer(-1), nullptr);
    EXPECT_EQ(std::string(Gs::MaterialConstantBuffer(-1)->GetDesc().Name), "QvMaterial CB");
    ASSERT_NE(Gs::MaterialConstantBuffer(0), nullptr);
    EXPECT_EQ(std::string(Gs::MaterialConstantBuffer(0)->GetDesc().Name), "QvMaterial CB (worker 0)");
    EXPECT_EQ(Gs::MaterialConstantBuffer(int32_t(Graphics::DeferredContextCount())), nullptr);
    // Slot 1 is the second float4 of the block, so these values belong at floats 4 to 7, bytes 16
    // to 31.
    Rendering::MaterialPropertyStore::Set(21, 1, {0.5f, 2.0f, -3.0f, 4.0f});
    struct Case {
        uint32_t material;
        float expected[16];
    };
    // Slots that were not set read as ones, as the untouched slots of material 21 and the whole of
    // material 16384 show. The numbers are exactly representable as floats, so comparing with ==
    // is sound.
    const Case cases[] = {
        {21, {1, 1, 1, 1, 0.5f, 2, -3, 4, 1, 1, 1, 1, 1, 1, 1, 1}},
        {16384, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        // Something else first, so that a write that did not happen shows.
        const float zeros[16] = {};
        void* mapped = nullptr;
        Graphics::ImmediateContext()->MapBuffer(Gs::MaterialConstantBuffer(-1), Graphics::MAP_WRITE,
                                                Graphics::MAP_FLAG_DISCARD, mapped);
        ASSERT_NE(mapped, nullptr);
        // 64 bytes are the whole block: four float4 properties of 16 bytes each. Zero appears in
        // neither expected array, so any float BindPerDraw failed to write stands out.
        std::memcpy(mapped, zeros, 64);
        Graphics::ImmediateContext()->UnmapBuffer(Gs::MaterialConstantBuffer(-1), Graphics::MAP_WRITE);
        Gs::BindPerDraw(Graphics::ImmediateContext(), -1, c.material);
        const std::vector<uint8_t> bytes = QvGpuTest::ReadBuffer(Gs::MaterialConstantBuffer(-1), 0, 64);
        ASSERT_EQ(bytes.size(), 64u);
        float got[16];
        std::memcpy(got, bytes.data(), 64);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(got[k], c.expected[k]) << "material " << c.material << " float " << k;
    }
    // The property store outlives the test, so slot 1 goes back to ones, the value an unset slot
    // reads as.
    Rendering::MaterialPropertyStore::Set(21, 1, {1, 1, 1, 1});
}

class GeneratedShaderAssets : public GeneratedShaderGpu {
protected:
    // The working directory moves into the test's own folder because the catalogue is scanned by
    // the relative path "Assets". The old one is stored first for TearDown to restore.
    void SetUp() override {
        GeneratedShaderGpu::SetUp();
        fs::create_directories(Dir() / "Assets");
        old_ = fs::current_path();
        fs::current_path(Dir());
    }
    void TearDown() override {
        // The shader-graph assets the loads registered are the repository's to delete.
        Oskeldar::Quorvane::Assets::AssetsRepository::Deconstruct();
        // Catalogue before :: still means the namespace alias although this class has a method of
        // that name, because lookup in front of :: ignores functions. The working directory is
        // restored before the base class tears down, so the process has left the test folder by
        // then.
        Catalogue::ClearCatalogue();
        fs::current_path(old_);
        GeneratedShaderGpu::TearDown();
    }
    // Writes the shader and, beside it, a .mt file giving its uuid in upper-case hex without a
    // prefix: 0xE11 becomes "uuid:E11". This only creates files; the asset is known once
    // CatalogueDirectory has scanned the folder, so calls must come before the scan.
    void Catalogue(const std::string& file, uint64_t uuid, const std::string& text) {
        QvTest::WriteWhole(Dir() / "Assets" / file, text);
        char hex[32];
        std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(uuid));
        QvTest::WriteWhole(Dir() / "Assets" / (file + ".mt"), std::string("uuid:") + hex + "\n");
    }
    fs::path old_;
};

TEST_F(GeneratedShaderAssets, SceneLoadsCompileOnceAndKeepTheirRecords) {
    // The repository keeps an asset by uuid and path, and the repair warning is once per name:
    // uuids, files and a name of their own for each run of the test.
    static uint64_t run = 0;
    // Runs are 16 apart and each uses base + 1 to base + 5, so their uuids cannot overlap: the
    // first run starts at 0xE10, the second at 0xE20.
    const uint64_t base = 0xE00 + 16 * ++run;
    const std::string tag = std::to_string(run);
    const std::string picked = "Picked" + tag;
    Catalogue("named" + tag + ".qvshader", base + 1, Good("Named", "Cutout"));
    // Tests two fallbacks at once: with no name= the shader is called "GeneratedShader", and the
    // lower-case "cutout" is not recognised as a class, so it loads as Default.
    Catalogue("nameless" + tag + ".qvshader", base + 2, Good("", "cutout"));
    Catalogue("broken" + tag + ".qvshader", base + 3,
              Header("Failing", "") + Body("float4 Broken() { return missingInPrefix; }\n", kPlainOutput, kGoodRegion));
    // The second output is a scalar uint, which the compile widens to uint2 with a warning. The
    // body assigns o.id as a scalar, so the shader must still compile after that change. ret is
    // replaced because PSMain returns the struct here and not qv_albedo.
    const std::string repairText =
        Header(picked, "") +
        Body("struct PSOut\n{\n    float4 colour : SV_Target0;\n    uint id : SV_TARGET1;\n};\n", "PSOut PSMain(PSInput input)\n",
             kGoodRegion, "    PSOut o;\n    o.colour = qv_albedo;\n    o.id = g_EntityId;\n    return o;\n");
    Catalogue("picked" + tag + ".qvshader", base + 4, repairText);
    Catalogue::CatalogueDirectory("Assets");

    struct Case {
        uint64_t uuid;
        std::string name;
        MaterialClass materialClass;
        bool compiled;
    };
    const Case cases[] = {{base + 1, "Named", MaterialClass::Cutout, true},
                          {base + 2, "GeneratedShader", MaterialClass::Default, true},
                          {base + 3, "Failing", MaterialClass::Default, false},
                          {base + 4, picked, MaterialClass::Default, true}};
    // A failing ASSERT inside the lambda leaves only the lambda. The log checks below would still
    // run, on whatever was captured up to that point.
    std::string log = QvTest::CaptureLog([&] {
        for (const Case& c : cases) {
            // A shader that fails to compile still yields a shader record with its header name; it
            // is the compiled flag that tells the two outcomes apart.
            const ShaderRecord* first = Gs::LoadForScene(c.uuid);
            ASSERT_NE(first, nullptr) << c.name;
            EXPECT_EQ(first->name, c.name);
            const GeneratedShaderRecord* record = Gs::FindRecord(c.uuid);
            ASSERT_NE(record, nullptr) << c.name;
            EXPECT_EQ(record->compiled, c.compiled) << c.name;
            EXPECT_EQ(record->name, c.name);
            // The failed shader stops here, so its expected class is not compared and it is loaded
            // just once in this loop. That matters for the log count below.
            if (!c.compiled) continue;
            EXPECT_EQ(record->materialClass, c.materialClass) << c.name;
            EXPECT_EQ(std::string(record->vertexShader->GetDesc().Name), c.name + "_VS");
            EXPECT_EQ(std::string(record->pixelShader->GetDesc().Name), c.name + "_PS");
            Graphics::IShader* vs = record->vertexShader;
            EXPECT_EQ(Gs::LoadForScene(c.uuid), first) << c.name;
            // The same vertex shader object after a second load shows that the load returned the
            // existing record and did not compile again.
            EXPECT_EQ(record->vertexShader.RawPtr(), vs) << c.name << " compiled again";
        }
        // The failing one tries again at every load, keeping its record.
        EXPECT_EQ(Gs::LoadForScene(base + 3), Gs::FindRecord(base + 3)->shaderRecord);
        EXPECT_EQ(Gs::LoadForScene(0xBAD), nullptr);
        // Compiles the same text and name under a different uuid. The repair warning must not
        // appear a second time, which shows that it is remembered by name and not by uuid.
        ASSERT_TRUE(Gs::CreateFromGraph(base + 5, picked, repairText, MaterialClass::Default).ok);
    });
    // Two lines: one from the loop and one from the extra load after it. The broader count that
    // follows is also 2, so no other shader failed at load.
    EXPECT_EQ(Count(log, "Generated shader 'Failing' failed to compile at load -- draws fall back to the class default "
                         "until it is fixed: "),
              2u)
        << log;
    EXPECT_EQ(Count(log, "failed to compile at load"), 2u) << log;
    EXPECT_EQ(Count(log, "generated shader '" + picked + "' declares a scalar `uint : SV_TARGET1` picking output -- packed to "
                         "uint2 for this compile."),
              1u)
        << log;
    EXPECT_EQ(Count(log, "Invalid asset UUID BAD"), 1u) << log;
}

}  // namespace
