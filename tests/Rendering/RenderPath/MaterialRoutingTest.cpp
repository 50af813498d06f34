// Material routing and the per-material path on lavapipe with the validation layer on: the
// instanced type of each mesh layout, shader name, class and texture set, the per-material
// types and their once-only reports, the per-draw block read back, and a box drawn through
// its local transform found in the read-back pixels.
#include "Rendering/RenderPath/RenderPathFixture.h"

#include "Rendering/RenderPath/MaterialRouting.h"
#include "Support/EngineTestSupport.h"

#include <thread>

namespace {
using namespace QvRenderPathTest;
using QvTest::LogCount;
namespace Routing = Oskeldar::Quorvane::Rendering::MaterialRouting;

// Builds one triangle in the packed layout, with a material id for each of its three vertices. The
// tests use it for routing and binding; none of them draws it.
std::unique_ptr<Mesh> PackedMesh() {
    const float pos[9] = {-0.3f, -0.3f, 0, 0.3f, -0.3f, 0, 0, 0.3f, 0};
    const float nrm[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const uint32_t idx[3] = {0, 1, 2};
    const uint8_t mats[3] = {0, 0, 0};
    auto mesh = std::make_unique<Mesh>();
    mesh->SetPackedStreams(pos, idx, nrm, mats);
    return mesh;
}

// Builds one triangle with 40 bytes a vertex, the last eight being the bone data. The whole
// weight, 255, is on bone 0, so moving that one bone moves the entire triangle.
std::unique_ptr<Mesh> SkinnedMesh() {
    // Position, normal, uv (32 bytes) then four bone indices and four weights.
    struct V {
        float p[3], n[3], uv[2];
        uint8_t bones[4], weights[4];
    };
    const V v[3] = {{{-0.3f, -0.3f, 0}, {0, 0, 1}, {0, 0}, {0, 0, 0, 0}, {255, 0, 0, 0}},
                    {{0.3f, -0.3f, 0}, {0, 0, 1}, {1, 0}, {0, 0, 0, 0}, {255, 0, 0, 0}},
                    {{0, 0.3f, 0}, {0, 0, 1}, {0, 1}, {0, 0, 0, 0}, {255, 0, 0, 0}}};
    // Clockwise on screen from the camera down -Z: the face asset meshes turn to the camera.
    const uint16_t idx[3] = {0, 2, 1};
    auto mesh = std::make_unique<Mesh>();
    mesh->SetCustomLayout(MakeSkinnedMeshInputLayout().attributes, v, 3, idx, 3, 2);
    return mesh;
}

}  // namespace

// Runs twelve cases through the ways of grouping draws. ResolvePipelineType and CanInstanceRun
// must agree in each of them, and no case may go bindless. The class numbers follow the case
// names: 0 is opaque, 1 cutout, 2 emissive and 3 blend; emissive shares the opaque type.
TEST_F(RenderPathTest, MaterialRoutingInstancedTypesByLayoutShaderClassAndTextures) {
    auto split = BoxMesh(0.2f);
    auto packed = PackedMesh();
    ASSERT_TRUE(Routing::MatchesSplitLayout(split.get()));
    ASSERT_TRUE(Routing::MatchesPackedLayout(packed.get()));
    Texture arrayTex;
    const uint8_t grey[4] = {90, 90, 90, 255};
    ASSERT_TRUE(MakeTexture(arrayTex, grey));
    struct Case {
        const char* what;
        bool packedMesh;
        const char* shader;
        uint8_t cls;
        bool albedo, array;
        bool resolves;
        PipelineType type;
    };
    const Case cases[] = {
        {"no shader", false, nullptr, 0, true, false, true, PipelineType::PBRStandardInstanced},
        {"PBRStandard cutout", false, "PBRStandard", 1, true, false, true, PipelineType::PBRStandardCutoutInstanced},
        {"AlbedoTexture blend", false, "AlbedoTexture", 3, true, false, true, PipelineType::PBRStandardBlendInstanced},
        {"emissive", false, "", 2, true, false, true, PipelineType::PBRStandardInstanced},
        {"TriplanarLit on a split mesh", false, "TriplanarLit", 0, true, false, false, PipelineType(0)},
        {"TriplanarLit packed", true, "TriplanarLit", 0, true, false, true, PipelineType::TriplanarLitInstanced},
        {"TriplanarLit packed cutout", true, "TriplanarLit", 1, true, false, false, PipelineType(0)},
        {"TriplanarLit packed blend", true, "TriplanarLit", 3, true, false, false, PipelineType(0)},
        {"PBR on a packed mesh", true, "PBRStandard", 0, true, false, false, PipelineType(0)},
        {"another shader", false, "VertexColor", 0, true, false, false, PipelineType(0)},
        {"array texture", false, nullptr, 0, true, true, false, PipelineType(0)},
        {"no albedo", false, nullptr, 0, false, false, false, PipelineType(0)},
    };
    for (const Case& c : cases) {
        RunMaterial m;
        m.shader = c.shader;
        m.albedo = c.albedo ? albedo_.get() : nullptr;
        m.arrayView = c.array ? arrayTex.view : nullptr;
        PipelineType t = PipelineType(0);
        Mesh* mesh = c.packedMesh ? packed.get() : split.get();
        // Layout and shader name are checked together: "PBRStandard" resolves on the split mesh
        // and not on the packed one, while "TriplanarLit" does the reverse.
        EXPECT_EQ(Routing::ResolvePipelineType(mesh, m, c.cls, t), c.resolves) << c.what;
        EXPECT_EQ(Srp::CanInstanceRun(mesh, m, c.cls), c.resolves) << c.what;
        // The type is compared in resolving cases only. A call that returns false may still have
        // written t, so its value means nothing then.
        if (c.resolves) {
            EXPECT_EQ(t, c.type) << c.what;
        }
        EXPECT_FALSE(Srp::CanBindlessRun(mesh, m, c.cls)) << c.what;
        // Four of the five resolving cases have a texture array variant. Packed TriplanarLit is
        // the one that resolves without it.
        const bool hasArrayVariant = c.resolves && c.type != PipelineType::TriplanarLitInstanced;
        EXPECT_EQ(Srp::CanTexArrayRun(mesh, m, c.cls), hasArrayVariant) << c.what;
    }
}

// Resolving needs both a type that fits and an existing pipeline for it. The test removes the
// pipelines, sees the same call fail, builds them again and sees it succeed.
TEST_F(RenderPathTest, MaterialRoutingTheBlendInstancedTypeResolvesOnlyWhileItsPipelineExists) {
    auto split = BoxMesh(0.2f);
    RunMaterial m = Material();
    m.shader = "AlbedoTexture";
    PipelineType t{};
    ASSERT_TRUE(Routing::ResolvePipelineType(split.get(), m, 3, t));
    EXPECT_EQ(t, PipelineType::PBRStandardBlendInstanced);
    Psc::Detail::ResetForTesting();
    EXPECT_FALSE(Routing::ResolvePipelineType(split.get(), m, 3, t));
    EXPECT_EQ(t, PipelineType::PBRStandardBlendInstanced) << "the type is written before the pipeline check";
    // The build's console output is captured and thrown away. GetCapturedStdout has to close this
    // capture before another one can start.
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Routing::ResolvePipelineType(split.get(), m, 3, t));
}

TEST_F(RenderPathTest, MaterialRoutingPerMaterialTypesAndTheirOnceOnlyReports) {
    // The warnings are remembered for the life of the process, not of a test. When the test runs
    // again in the same process, the first reports are not logged a second time, and their
    // expected counts drop from 1 to 0.
    static bool firstInProcess = true;
    auto split = BoxMesh(0.2f);
    auto packed = PackedMesh();
    auto skinned = SkinnedMesh();
    ASSERT_TRUE(Routing::IsSkinned(skinned.get()));
    uint32_t binds = 0;
    RunMaterial tri = Material();
    tri.shader = "TriplanarLit";
    const std::string triplanarWarning =
        "[WARN] [RenderingAPI] shader 'TriplanarLit' assigned to a mesh without the packed PosNormal(+matId) layout -- "
        "routing to the PBRStandard family instead (a float layout cannot feed uint matId; VUID 08733).";
    for (int i = 0; i < 2; ++i) {
        // The triplanar shader needs the packed layout, so on the split mesh the bind still
        // succeeds, but with the PBR type. Two binds leave one warning. The packed mesh below gets
        // the shader's own type from the same material.
        ASSERT_TRUE(Srp::BindMaterialRun(split.get(), tri, 0, binds, nullptr));
        EXPECT_EQ(Srp::LastBoundType(), PipelineType::PBRStandard);
    }
    EXPECT_EQ(LogCount(triplanarWarning), firstInProcess ? 1 : 0);
    ASSERT_TRUE(Srp::BindMaterialRun(packed.get(), tri, 0, binds, nullptr));
    EXPECT_EQ(Srp::LastBoundType(), PipelineType::TriplanarLit);
    RunMaterial cut = Material();
    cut.shader = "PBRStandard";
    ASSERT_TRUE(Srp::BindMaterialRun(split.get(), cut, 1, binds, nullptr));
    EXPECT_EQ(Srp::LastBoundType(), PipelineType::PBRStandardCutout);
    RunMaterial graph = Material();
    graph.shader = "SomeGraph";
    // On a static mesh the fallback keeps the class, so 3 gives the blend type. The skinned binds
    // below lose it.
    ASSERT_TRUE(Srp::BindMaterialRun(split.get(), graph, 3, binds, nullptr));
    EXPECT_EQ(Srp::LastBoundType(), PipelineType::PBRStandardBlend) << "a declined generated shader takes the PBR family";
    EXPECT_FALSE(Srp::SkinnedBound());

    // Skinned: a blend class and a generated shader, each cause once per material.
    RunMaterial skin = Material(4242);
    skin.shader = "SomeGraph";
    // One bind meets both causes, the blend class and the shader name. The warnings are keyed by
    // material id plus cause, so two binds of material 4242 leave one line for each cause.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Srp::BindMaterialRun(skinned.get(), skin, 3, binds, nullptr));
        EXPECT_EQ(Srp::LastBoundType(), PipelineType::PBRStandardSkinned);
        EXPECT_TRUE(Srp::SkinnedBound());
    }
    const std::string cause0 =
        "[WARN] [SkinnedRouting] skinned mesh with a Cutout/Blend material class renders through the OPAQUE "
        "PBRStandardSkinned PSO (no skinned cutout/blend variants in v1) (warned once per material+cause)";
    const std::string cause1 =
        "[WARN] [SkinnedRouting] skinned mesh material names shader 'SomeGraph' (named/generated shaders have no "
        "USE_SKINNED variant) -- routed to PBRStandardSkinned (warned once per material+cause)";
    EXPECT_EQ(LogCount(cause0), firstInProcess ? 1 : 0);
    EXPECT_EQ(LogCount(cause1), firstInProcess ? 1 : 0);
    // Another material with the same cause logs again.
    RunMaterial other = Material(firstInProcess ? 4243 : 4244);
    ASSERT_TRUE(Srp::BindMaterialRun(skinned.get(), other, 1, binds, nullptr));
    // In a first run the text appears twice, once for 4242 and once for 4243: the key includes the
    // material, so the earlier warning does not silence this one.
    EXPECT_EQ(LogCount(cause0), firstInProcess ? 2 : 1);

    // A Texture2DArray-only skinned material is routed to 39 and not drawn.
    Texture arrayOnly;
    const uint8_t grey[4] = {90, 90, 90, 255};
    ASSERT_TRUE(MakeTexture(arrayOnly, grey));
    // Built from an empty RunMaterial rather than Material(), so the array view is its single
    // texture and there is no albedo to fall back on.
    RunMaterial dropped;
    dropped.materialId = 4300;
    dropped.arrayView = arrayOnly.view;
    const uint32_t before = binds;
    // A false return means that nothing was bound to draw with, so the caller must skip the run.
    // The bind counter has to stay as it was.
    EXPECT_FALSE(Srp::BindMaterialRun(skinned.get(), dropped, 0, binds, nullptr));
    EXPECT_EQ(binds, before);
    EXPECT_EQ(LogCount("[WARN] [SkinnedRouting] skinned mesh with a Texture2DArray-only material: PBRStandardSkinned "
                       "has no texArray slot and no 2D texture is bound -- the run will be DROPPED (invisible) (warned "
                       "once per material+cause)"),
              firstInProcess ? 1 : 0);
    // Set at the very end, because the expected counts above depend on it.
    firstInProcess = false;
}

// Four threads make 20 calls each, 80 in all, but k % 5 leaves five distinct keys, so five lines
// must come out. If testing and remembering a key were not one step, two threads could both log
// it.
TEST_F(RenderPathTest, MaterialRoutingWarnOnceFromSeveralThreadsLogsEachKeyOnce) {
    static uint64_t base = 1000000;
    // Moves on by 100 a run, so a repeated run meets keys that were not reported before. It is
    // written before the threads start, and they just read it.
    base += 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (uint64_t k = 0; k < 20; ++k) Oskeldar::Quorvane::Rendering::SkinnedRouting::WarnOnce(base + k % 5, "thread key");
        });
    // Joined before counting, otherwise late lines could be missed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(LogCount("[WARN] [SkinnedRouting] thread key (warned once per material+cause)"), 5);
}

// Reads back the 128-byte block of one draw, then checks a second draw through its pixels. The
// block holds the world matrix at 0, the entity id at 64, the fourth argument at 68, the last one
// at 72, the palette base at 76, the colour at 80 and zeros from 96 on.
TEST_F(RenderPathTest, MaterialRoutingPerDrawBlockAndTheMeshsLocalTransform) {
    auto box = BoxMesh(0.2f);
    IPipelineState* pso = Psc::GetPSO(PipelineType::PBRStandard);
    ASSERT_NE(pso, nullptr);
    Target t = TargetFor(pso, W, H);
    BindTarget(t);
    uint32_t binds = 0;
    ASSERT_TRUE(Srp::BindMaterialRun(box.get(), Material(), 0, binds, nullptr));
    EXPECT_EQ(binds, 1u);
    Mat world = Identity();
    // Elements 12 to 14 are the translation, so the box sits at (-1, 0, -4), in front of a camera
    // that looks down -Z.
    world[12] = -1.0f;
    world[14] = -4.0f;
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    Srp::DrawSingle(box.get(), world.data(), 77, 255, colour, 20000);
    // Read before the second draw, so the values found at offset 0 are those of the first one.
    const std::vector<uint8_t> block = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("PerDraw CB"), 0, 128);
    ASSERT_EQ(block.size(), 128u);
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, block.data() + at, 4);
        return v;
    };
    // The box has no local transform yet, so its world matrix arrives unchanged.
    EXPECT_EQ(std::memcmp(block.data(), world.data(), 64), 0);
    EXPECT_EQ(u32(64), 77u);
    EXPECT_EQ(u32(68), 255u);
    // 20000 was passed and 16383 arrives: too large an id is clamped to the last one that
    // MaterialPropertyStore accepts.
    EXPECT_EQ(u32(72), 16383u);
    EXPECT_EQ(u32(76), 0u) << "no palette base without a skinned bind";
    EXPECT_EQ(std::memcmp(block.data() + 80, colour, 16), 0);
    for (size_t i = 96; i < 128; ++i) EXPECT_EQ(block[i], 0) << i;

    // The same box with a local transform of (+2, 0, 0): it lands at x = +1.
    box->hasLocalTransform = 1;
    box->localTransform[12] = 2.0f;
    float composed[16];
    // World x of -1 plus local x of +2 gives 1. The local transform has no z part, so z stays at
    // -4.
    Srp::ComposeMeshTransform(box.get(), world.data(), composed);
    EXPECT_FLOAT_EQ(composed[12], 1.0f);
    EXPECT_FLOAT_EQ(composed[14], -4.0f);
    // No new bind is needed: the pipeline and material bound above still serve this draw.
    Srp::DrawSingle(box.get(), world.data(), 78, 255, colour, 3);
    const auto px = ReadPixels(t);
    EXPECT_TRUE(Covered(px, PixelOf(-1, 0, -4))) << "the first draw";
    EXPECT_TRUE(Covered(px, PixelOf(1, 0, -4))) << "the local transform applied before the world";
    // The middle stays empty, so the two hits are separate boxes and not one wide shape.
    EXPECT_FALSE(Covered(px, PixelOf(0, 0, -4)));
}

// Draws red at -1.2 and blue at 0 one by one, then red at 1.2 as an instanced run. A batch that
// showed the texture of a neighbouring bind would give the wrong colour at one of the three
// places.
TEST_F(RenderPathTest, MaterialRoutingEachBatchShowsTheAlbedoItBound) {
    auto box = BoxMesh(0.3f);
    const uint8_t red[4] = {230, 20, 20, 255}, blue[4] = {20, 20, 230, 255};
    Texture redTex, blueTex;
    ASSERT_TRUE(MakeTexture(redTex, red));
    ASSERT_TRUE(MakeTexture(blueTex, blue));
    RunMaterial redMat = Material(), blueMat = Material();
    redMat.albedo = &redTex;
    blueMat.albedo = &blueTex;
    IPipelineState* pso = Psc::GetPSO(PipelineType::PBRStandard);
    Target t = TargetFor(pso, W, H);
    BindTarget(t);
    uint32_t binds = 0;
    const float white[4] = {1, 1, 1, 1};
    // Per-material: one bind per batch, one draw per instance.
    Mat world = Identity();
    world[14] = -4;
    world[12] = -1.2f;
    ASSERT_TRUE(Srp::BindMaterialRun(box.get(), redMat, 0, binds, nullptr));
    Srp::DrawSingle(box.get(), world.data(), 1, 255, white, 0);
    // The same matrix is changed for the next box. The first box must still appear at x = -1.2, so
    // DrawSingle has to take the values at the time of the call.
    world[12] = 0.0f;
    ASSERT_TRUE(Srp::BindMaterialRun(box.get(), blueMat, 0, binds, nullptr));
    Srp::DrawSingle(box.get(), world.data(), 2, 255, white, 0);
    // Instanced: the red batch at the right.
    const uint32_t slot = SlotAt(1.2f, 0, -4, 3);
    Git::UploadDirty();
    // The size is in bytes: one 32-bit slot index here and one 32-bit word for it below. Both
    // streams and the slot data go up before the run that reads them.
    ASSERT_TRUE(Srp::UploadInstanceRecs(&slot, 4));
    const uint32_t material = 0;
    ASSERT_TRUE(Srp::UploadTexSlots(&material, 4));
    ASSERT_TRUE(Srp::BindInstancedRun(box.get(), redMat, 0, binds, 0));
    Srp::DrawInstancedRun(box.get(), 0, 1);
    // Two per-material binds and one instanced bind.
    EXPECT_EQ(binds, 3u);
    const auto px = ReadPixels(t);
    // PixelOf gives column and row, and the image is stored row by row with W pixels in a row.
    auto at = [&](float x) { return px[size_t(PixelOf(x, 0, -4).second) * W + PixelOf(x, 0, -4).first]; };
    for (float x : {-1.2f, 1.2f}) {
        const auto p = at(x);
        EXPECT_GT(p[3], 0.5) << x;
        // Red is compared with blue rather than with a fixed level, because shading changes the
        // brightness of the texture's 230 and 20.
        EXPECT_GT(p[0], 2.0 * p[2]) << "red at " << x;
    }
    const auto b = at(0.0f);
    EXPECT_GT(b[3], 0.5);
    EXPECT_GT(b[2], 2.0 * b[0]) << "blue in the middle";
}

// A skinned draw reads its bones from the range its entity's palette base names: with the
// palette's first range taken, the shared bind-pose range starts past it, and a translation
// in that range's first bone moves the triangle.
TEST_F(RenderPathTest, MaterialRoutingASkinnedDrawUsesItsNonZeroPaletteBase) {
    namespace Bones = Oskeldar::Quorvane::Rendering::BonePaletteTable;
    // Starts from an empty palette, whatever earlier tests allocated.
    Bones::Reset();
    // Takes bones 0 to 7, which pushes the next range to 8 or later. Without it the base could be
    // 0, and a draw that ignored its base would still look right.
    ASSERT_EQ(Bones::Allocate(8), 0) << "the first range starts the palette";
    const uint32_t entity = 777;
    (void)Bones::PaletteBaseOf(entity);  // no range of its own: the bind-pose range is asked for
    // The first lookup just registers the request. The refresh assigns the range, so the base is
    // read again afterwards.
    Bones::RefreshEntityMap();
    const uint32_t base = Bones::PaletteBaseOf(entity);
    ASSERT_GE(base, 8u);
    float* bone = Bones::PaletteAt(base);
    ASSERT_NE(bone, nullptr);
    bone[12] = 1.0f;  // translation x of bone 0
    // The translation was written to memory on the CPU side and reaches the draw through this
    // upload, so it has to come before DrawSingle.
    Bones::Upload();

    auto skinned = SkinnedMesh();
    IPipelineState* pso = Psc::GetPSO(PipelineType::PBRStandardSkinned);
    ASSERT_NE(pso, nullptr);
    Target t = TargetFor(pso, W, H);
    BindTarget(t);
    uint32_t binds = 0;
    ASSERT_TRUE(Srp::BindMaterialRun(skinned.get(), Material(), 0, binds, nullptr));
    ASSERT_TRUE(Srp::SkinnedBound());
    Mat world = Identity();
    world[14] = -4.0f;
    const float white[4] = {1, 1, 1, 1};
    Srp::DrawSingle(skinned.get(), world.data(), entity, 255, white, 0);
    const std::vector<uint8_t> block = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("PerDraw CB"), 0, 128);
    ASSERT_EQ(block.size(), 128u);
    uint32_t written = 0;
    std::memcpy(&written, block.data() + 76, 4);
    EXPECT_EQ(written, base) << "the palette base at 76";
    const auto px = ReadPixels(t);
    // At y = -0.1 the triangle is 0.4 wide, from -0.2 to 0.2 around its centre, so the tested
    // point is well inside it. The bone moves that centre from x = 0 to x = 1.
    EXPECT_TRUE(Covered(px, PixelOf(1.0f, -0.1f, -4))) << "moved by the bone of its own range";
    EXPECT_FALSE(Covered(px, PixelOf(0.0f, -0.1f, -4))) << "not where the identity bones of range 0 put it";
    // Gives the ranges back, so that later tests do not find the moved bone in the palette.
    Bones::Reset();
}
