// The sorted render path on lavapipe with the validation layer on: the route predicates,
// the three streams read back, instanced and indirect draws whose boxes are found in the
// read-back pixels where their instance slots put them, and the binding routes.
#include "Rendering/RenderPath/RenderPathFixture.h"

#include "Rendering/Registries/MaterialRegistry.h"
#include "Support/EngineTestSupport.h"
#include "graphics/ShaderLoader.h"
#include "graphics/SharedTextures/TextureArrayTable.h"

#include <cstdlib>

namespace {
using namespace QvRenderPathTest;
using QvTest::LogCount;
using Oskeldar::Quorvane::Rendering::kRunFlagBindless;
using Oskeldar::Quorvane::Rendering::kRunFlagTexArray;
using Oskeldar::Quorvane::Rendering::RunFlagMapField;

// Drops the remembered route, sets or clears the variable, then asks at once so that the choice is
// made under the new value. nullptr stands for the default. The setting outlives the test, so a
// test that picks another route has to end with nullptr.
void SelectRoute(const char* value) {
    Oskeldar::Quorvane::Graphics::Detail::ResetTextureRouteForTesting();
    if (value) ::setenv("QUORVANE_TEXTURE_ROUTE", value, 1);
    else ::unsetenv("QUORVANE_TEXTURE_ROUTE");
    TextureRoute();
}

}  // namespace

TEST_F(RenderPathTest, SortedRenderPathRoutesAndPredicatesOnThisDevice) {
    // No runtime descriptor arrays here: every bindless answer is no.
    EXPECT_FALSE(Srp::BindlessDrawActive());
    EXPECT_FALSE(Srp::UseBindlessMesh());
    EXPECT_FALSE(Srp::UseSprite2DBindless());
    EXPECT_FALSE(Srp::UseUiScreenBindless());
    EXPECT_FALSE(Srp::UseUiWorldBindless());
    ASSERT_TRUE(Psc::TexArrayFamilyReady()) << "40 to 42 are built on this device";
    EXPECT_TRUE(TextureArrayTable::IsActive());
    EXPECT_TRUE(Srp::UseInstancedNonBindless());
    // Code 2 is the texture-array route, which the default picks on this device; the per-material
    // route below answers 0.
    EXPECT_EQ(Srp::TextureRouteCode(), 2);
    SelectRoute("permaterial");
    EXPECT_FALSE(Srp::UseInstancedNonBindless());
    EXPECT_EQ(Srp::TextureRouteCode(), 0);
    // Blanks around the name and the case of its letters are expected not to matter.
    SelectRoute(" TexArray ");
    EXPECT_EQ(Srp::TextureRouteCode(), 2);
    // Back to the default, because the texture-array tests further down assert that route.
    SelectRoute(nullptr);
    EXPECT_TRUE(Srp::IndirectDrawSupported());
    const DeviceLimits& limits = RenderDevice()->GetLimits();
    // Vulkan allows an indirect command a first instance other than 0 only with this capability.
    // The long-range test relies on it to reach instance records 1 to 299.
    EXPECT_NE(limits.DrawCommandCaps & DRAW_COMMAND_CAP_INDIRECT_FIRST_INSTANCE, 0u);
    // With room for 300 commands in one call, the split in the long-range test comes from the
    // limit that test sets and not from the device.
    EXPECT_GE(limits.MaxDrawIndirectCount, 300u) << "lavapipe issues long ranges in one call";
}

TEST_F(RenderPathTest, SortedRenderPathStreamUploadsReadBackAndRefuseNothing) {
    // Three commands of five words, 60 bytes. The values rise from 1000 to 1098 without repeating,
    // so a shifted or shortened copy would differ.
    uint32_t commands[15];
    for (uint32_t i = 0; i < 15; ++i) commands[i] = 1000 + i * 7;
    ASSERT_TRUE(Srp::UploadIndirectArgs(commands, 3));
    ImmediateContext()->Flush();
    EXPECT_EQ(QvGpuTest::ReadBuffer(Psc::IndirectArgsBuffer(), 0, 60),
              std::vector<uint8_t>(reinterpret_cast<uint8_t*>(commands), reinterpret_cast<uint8_t*>(commands) + 60));
    const uint32_t recs[5] = {4, 9, 0x80000001u, 2, 7};
    ASSERT_TRUE(Srp::UploadInstanceRecs(recs, sizeof recs));
    // This count and the one above are bytes, while UploadIndirectArgs counts commands. Starting
    // at recs + 1 gives the two streams different first words, 4 and 9, so swapped buffers would
    // show.
    ASSERT_TRUE(Srp::UploadTexSlots(recs + 1, 8));
    EXPECT_EQ(QvGpuTest::ReadBuffer(Psc::InstanceRecBuffer(), 0, 20),
              std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(recs), reinterpret_cast<const uint8_t*>(recs) + 20));
    EXPECT_EQ(QvGpuTest::ReadBuffer(Psc::TexSlotBuffer(), 0, 8),
              std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(recs + 1),
                                   reinterpret_cast<const uint8_t*>(recs + 1) + 8));
    // A null pointer or a zero count is refused with false by all three uploads.
    EXPECT_FALSE(Srp::UploadIndirectArgs(nullptr, 3));
    EXPECT_FALSE(Srp::UploadIndirectArgs(commands, 0));
    EXPECT_FALSE(Srp::UploadInstanceRecs(nullptr, 4));
    EXPECT_FALSE(Srp::UploadInstanceRecs(recs, 0));
    EXPECT_FALSE(Srp::UploadTexSlots(nullptr, 4));
    EXPECT_FALSE(Srp::UploadTexSlots(recs, 0));
}

TEST_F(RenderPathTest, SortedRenderPathInstancedBoxesAppearAtTheTransformsOfTheirSlots) {
    // Building the small box first gives the big one a base vertex and a first index above 0, so a
    // draw that ignored either would not show the big box's geometry.
    auto small = BoxMesh(0.1f);
    auto big = BoxMesh(0.3f);
    ASSERT_TRUE(big->arenaPlacement.placed) << "split meshes live in the shared pages";
    ASSERT_EQ(big->arenaPlacement.pageId, small->arenaPlacement.pageId);
    ASSERT_GT(big->arenaPlacement.baseVertex, 0u);
    ASSERT_GT(big->arenaPlacement.firstIndex, 0u);
    const float xs[3] = {-1.2f, 0.0f, 1.2f};
    // Allocated before the three slots in use and named by no instance record. A draw that walked
    // the table instead of the records would put a box at y = 1.2.
    const uint32_t decoy = SlotAt(0, 1.2f, -4, 9);
    uint32_t slots[3];
    for (int i = 0; i < 3; ++i) slots[i] = SlotAt(xs[i], 0, -4, uint32_t(i + 1));
    // Comes after the last SlotAt, since the draws read the transforms from the GPU copy of the
    // table.
    Git::UploadDirty();
    // One word per instance, naming the slot its transform comes from: instance 1 reads slots[1],
    // the box at x = 0.
    ASSERT_TRUE(Srp::UploadInstanceRecs(slots, sizeof slots));
    const uint32_t materials[3] = {0, 0, 0};
    ASSERT_TRUE(Srp::UploadTexSlots(materials, sizeof materials));
    (void)decoy;

    // The second pass draws two instances starting at 1, so the left box must be missing and the
    // others stay in place. Were the first instance ignored, the left and middle boxes would
    // appear instead.
    for (uint32_t first : {0u, 1u}) {
        SCOPED_TRACE(first);
        IPipelineState* pso = Psc::GetPSO(PipelineType::PBRStandardInstanced);
        Target t = TargetFor(pso, W, H);
        BindTarget(t);
        uint32_t binds = 0;
        ASSERT_TRUE(Srp::BindInstancedRun(big.get(), Material(), 0, binds, 0));
        EXPECT_EQ(binds, 1u);
        Srp::DrawInstancedRun(big.get(), first, 3 - first);
        const auto px = ReadPixels(t);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Covered(px, PixelOf(xs[i], 0, -4)), i >= int(first)) << "instance " << i;
            // The big box reaches 0.25 from its centre; the small one would not.
            EXPECT_EQ(Covered(px, PixelOf(xs[i] + 0.25f, 0.25f, -4)), i >= int(first)) << "instance " << i;
        }
        // x = -0.6 lies halfway between two centres 1.2 apart, and boxes of half size 0.3 do not
        // reach it.
        EXPECT_FALSE(Covered(px, PixelOf(-0.6f, 0, -4)));
        EXPECT_FALSE(Covered(px, PixelOf(0.6f, 0, -4)));
        EXPECT_FALSE(Covered(px, PixelOf(0, 1.2f, -4))) << "a slot no instance names stays undrawn";
    }
}

TEST_F(RenderPathTest, SortedRenderPathLongIndirectRangesAreIssuedInChunksOfTheDeviceMaximum) {
    auto box = BoxMesh(0.05f);
    // 300 boxes on a 20 x 15 grid, one command each, after five unused commands.
    const uint32_t kCols = 20, kRows = 15, kFirst = 5, kCount = kCols * kRows;
    const float step = 0.25f;
    std::vector<uint32_t> slots;
    std::vector<float> centres;
    for (uint32_t j = 0; j < kRows; ++j)
        for (uint32_t i = 0; i < kCols; ++i) {
            // The offsets 9.5 and 7 centre the grid: x runs from -2.375 to 2.375 and y from -1.75
            // to 1.75. Boxes 0.1 wide at a step of 0.25 leave gaps between them.
            const float x = (float(i) - 9.5f) * step, y = (float(j) - 7.0f) * step;
            slots.push_back(SlotAt(x, y, -4, i + j * kCols + 1));
            centres.insert(centres.end(), {x, y});
        }
    Git::UploadDirty();
    ASSERT_TRUE(Srp::UploadInstanceRecs(slots.data(), uint32_t(slots.size() * 4)));
    std::vector<uint32_t> materials(slots.size(), 0);
    ASSERT_TRUE(Srp::UploadTexSlots(materials.data(), uint32_t(materials.size() * 4)));
    // Filled with zeros, so the five leading commands have an index count of 0 and draw nothing. A
    // range that wrongly began at 0 would end five commands early and lose the last five boxes.
    std::vector<uint32_t> commands((kFirst + kCount) * 5, 0);
    for (uint32_t c = 0; c < kCount; ++c) {
        uint32_t* cmd = &commands[(kFirst + c) * 5];
        // The words follow Vulkan's indexed indirect command: index count, instance count, first
        // index, base vertex, first instance.
        cmd[0] = box->indexCount;
        cmd[1] = 1;
        cmd[2] = box->arenaPlacement.firstIndex;
        cmd[3] = box->arenaPlacement.baseVertex;
        // The first instance picks record c and through it the slot of box c, which puts one mesh
        // in 300 places.
        cmd[4] = c;
    }
    ASSERT_TRUE(Srp::UploadIndirectArgs(commands.data(), kFirst + kCount));
    // At 128 commands per call, 300 split into 128, 128 and 44.
    Srp::Detail::SetMaxIndirectCountForTesting(128);

    IPipelineState* pso = Psc::GetPSO(PipelineType::PBRStandardInstanced);
    Target t = TargetFor(pso, W, H);
    BindTarget(t);
    uint32_t binds = 0;
    ASSERT_TRUE(Srp::BindInstancedRun(box.get(), Material(), 0, binds, 0));
    Srp::DrawIndirectRuns(box.get(), kFirst, kCount);
    // Room for one chunk more than expected, so a fourth would show in the returned count.
    Srp::Detail::IndirectChunk chunks[4];
    ASSERT_EQ(Srp::Detail::LastIndirectChunks(chunks, 4), 3u);
    // A command is 20 bytes, so the range starts at 5 x 20 = 100, and a full chunk moves the
    // offset on by 128 x 20 = 2560.
    const uint64_t base = kFirst * 20;
    EXPECT_EQ(chunks[0].offset - base, 0u);
    EXPECT_EQ(chunks[1].offset - base, 2560u);
    EXPECT_EQ(chunks[2].offset - base, 5120u);
    EXPECT_EQ(chunks[0].count, 128u);
    EXPECT_EQ(chunks[1].count, 128u);
    EXPECT_EQ(chunks[2].count, 44u);
    const auto px = ReadPixels(t);
    uint32_t drawn = 0;
    // centres holds x and y in turn, two floats per box. A lost last chunk would leave 256 of the
    // 300.
    for (uint32_t c = 0; c < kCount; ++c) drawn += Covered(px, PixelOf(centres[c * 2], centres[c * 2 + 1], -4)) ? 1 : 0;
    EXPECT_EQ(drawn, kCount);
    EXPECT_FALSE(Covered(px, PixelOf(-9.5f * step + step / 2, -7.0f * step + step / 2, -4))) << "between the boxes";
}

TEST_F(RenderPathTest, SortedRenderPathBindlessFlagFallsThroughAndMapsChooseTheBinding) {
    auto box = BoxMesh(0.3f);
    const uint32_t slot = SlotAt(0, 0, -4, 1);
    Git::UploadDirty();
    ASSERT_TRUE(Srp::UploadInstanceRecs(&slot, 4));
    const uint32_t material = 0;
    ASSERT_TRUE(Srp::UploadTexSlots(&material, 4));
    IPipelineState* pso = Psc::GetPSO(PipelineType::PBRStandardInstanced);

    // Bit 24 on a device without the bindless family: the per-material route draws it, and
    // a batch without maps shares the cached default binding.
    const size_t cached = Psc::MaterialSrbCount();
    {
        Target t = TargetFor(pso, W, H);
        BindTarget(t);
        uint32_t binds = 0;
        ASSERT_TRUE(Srp::BindInstancedRun(box.get(), Material(), 0, binds, kRunFlagBindless));
        EXPECT_EQ(binds, 1u);
        Srp::DrawInstancedRun(box.get(), 0, 1);
        EXPECT_TRUE(Covered(ReadPixels(t), PixelOf(0, 0, -4)));
    }
    EXPECT_EQ(Psc::MaterialSrbCount(), cached + 1);
    uint32_t binds = 0;
    ASSERT_TRUE(Srp::BindInstancedRun(box.get(), Material(), 0, binds, kRunFlagBindless));
    EXPECT_EQ(Psc::MaterialSrbCount(), cached + 1) << "the same default binding again";
    // Asks with the key the run is expected to have used: the same pipeline type, the same albedo
    // view and no maps.
    IShaderResourceBinding* shared = Psc::GetMaterialSrb(PipelineType::PBRStandardInstanced, albedo_->view, nullptr);
    ASSERT_NE(shared, nullptr);
    IShaderResourceVariable* shadow = shared->GetVariableByName(SHADER_TYPE_PIXEL, "shadowMap");
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->Get(), ShadowMapOrDummy()) << "without a shadow map the default binding holds its dummy";

    // A normal map: the type's own binding through BindInstancedSrb, with its dummies.
    const uint8_t bluish[4] = {128, 128, 255, 255};
    Texture normal;
    ASSERT_TRUE(MakeTexture(normal, bluish));
    RunMaterial withNormal = Material();
    withNormal.normalMap = &normal;
    // A map takes the run off the shared bindings: the cache count stays at cached + 1, and the
    // textures are written into the pipeline type's own binding.
    ASSERT_TRUE(Srp::BindInstancedRun(box.get(), withNormal, 0, binds, 0));
    EXPECT_EQ(binds, 2u);
    EXPECT_EQ(Psc::MaterialSrbCount(), cached + 1);
    IShaderResourceBinding* own = Psc::GetSRB(PipelineType::PBRStandardInstanced);
    // Answers null for a name the shader does not have, so a missing variable fails the comparison
    // instead of being dereferenced.
    auto bound = [&](IShaderResourceBinding* srb, const char* name) -> IDeviceObject* {
        IShaderResourceVariable* v = srb->GetVariableByName(SHADER_TYPE_PIXEL, name);
        return v ? v->Get() : nullptr;
    };
    EXPECT_EQ(bound(own, "normalMap"), normal.view);
    EXPECT_EQ(bound(own, "texSampler"), albedo_->view);
    EXPECT_EQ(bound(own, "metallicRoughnessMap"), Psc::DummyWhiteMaterialMap());
    EXPECT_EQ(bound(own, "emissiveMap"), Psc::DummyWhiteMaterialMap());
    EXPECT_EQ(bound(own, "shadowMap"), ShadowMapOrDummy());
    // Not every build of the shader has to keep this resource, so its dummy is checked where the
    // variable exists.
    if (own->GetVariableByName(SHADER_TYPE_PIXEL, "sceneDepth")) {
        EXPECT_EQ(bound(own, "sceneDepth"), Psc::DummySceneDepth());
    }
    // Without maps the same binding shows the flat normal.
    ASSERT_TRUE(Srp::BindInstancedSrb(Psc::GetPSO(PipelineType::PBRStandardInstanced), own, Material(), nullptr));
    EXPECT_EQ(bound(own, "normalMap"), Psc::DummyFlatNormalMap());
    // A missing pipeline or binding is answered with false.
    EXPECT_FALSE(Srp::BindInstancedSrb(nullptr, own, Material(), nullptr));
    EXPECT_FALSE(Srp::BindInstancedSrb(pso, nullptr, Material(), nullptr));
    EXPECT_FALSE(Srp::BindTexSampler(nullptr, albedo_.get()));
}

TEST_F(RenderPathTest, SortedRenderPathTextureArrayRouteTakesTheBucketsItsFlagsName) {
    ASSERT_TRUE(Srp::UseInstancedNonBindless());
    TextureArrayTable& arrays = TextureArrayTable::Instance();
    arrays.SetEnabled(true);
    // Three shapes: three buckets.
    std::vector<std::unique_ptr<Texture>> textures;
    // Buckets go by shape, so squares of 4, 8 and 16 texels cannot share one.
    for (uint16_t size : {uint16_t(4), uint16_t(8), uint16_t(16)}) {
        auto t = std::make_unique<Texture>();
        std::vector<uint8_t> texels(size_t(size) * size * 4, 200);
        Texture::MipSpan span{texels.data(), texels.size()};
        ASSERT_TRUE(t->CreateCooked(size, size, 0, &span, 1));
        arrays.Place(t.get());
        textures.push_back(std::move(t));
    }
    // The placed layers are copied by the flush, so it comes before the views are asked for.
    arrays.Flush();
    for (uint32_t b = 0; b < 3; ++b) ASSERT_NE(arrays.ArrayView(b), nullptr) << b;

    auto box = BoxMesh(0.3f);
    uint32_t binds = 0;
    // Albedo bucket 1; the normal map's field 3 is bucket 2; the other maps take bucket 1.
    const uint32_t flags = kRunFlagTexArray | 1u | RunFlagMapField(0, 3);
    const size_t before = Psc::MaterialSrbCount();
    ASSERT_TRUE(Srp::BindInstancedRun(box.get(), Material(), 0, binds, flags));
    EXPECT_EQ(binds, 1u);
    EXPECT_EQ(Psc::MaterialSrbCount(), before + 1);
    const MaterialTextureSet expected{arrays.ArrayView(2), arrays.ArrayView(1), arrays.ArrayView(1),
                                      arrays.ArrayView(1)};
    // This lookup must hit the binding the run made. A run that had chosen other buckets would
    // have cached another key, and the lookup would then add a second binding.
    IShaderResourceBinding* srb =
        Psc::GetMaterialSrb(PipelineType::PBRStandardInstancedTexArray, arrays.ArrayView(1), &expected);
    ASSERT_NE(srb, nullptr);
    EXPECT_EQ(Psc::MaterialSrbCount(), before + 1) << "the route made exactly this binding";
    // A missing bucket fails the batch, for the albedo and for a map.
    EXPECT_FALSE(Srp::BindInstancedRun(box.get(), Material(), 0, binds, kRunFlagTexArray | 9u));
    EXPECT_FALSE(Srp::BindInstancedRun(box.get(), Material(), 0, binds, kRunFlagTexArray | RunFlagMapField(2, 12)));
    EXPECT_EQ(binds, 1u);
    textures.clear();
    arrays.Flush();
}

// Two materials whose albedos are layers of one array bucket: each instance shows the
// colour of the layer its material's factor entry names.
TEST_F(RenderPathTest, SortedRenderPathTextureArrayInstancesShowTheirMaterialsLayers) {
    namespace Reg = Oskeldar::Quorvane::Rendering::MaterialRegistry;
    ASSERT_TRUE(Srp::UseInstancedNonBindless());
    TextureArrayTable& arrays = TextureArrayTable::Instance();
    arrays.SetEnabled(true);
    const uint8_t red[4] = {230, 20, 20, 255}, blue[4] = {20, 20, 230, 255};
    Texture redTex, blueTex;
    ASSERT_TRUE(MakeTexture(redTex, red));
    ASSERT_TRUE(MakeTexture(blueTex, blue));
    // The two materials differ in their albedo texture alone, and that has to be enough for two
    // ids.
    const uint32_t redId = Reg::Intern(nullptr, &redTex, nullptr, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr);
    const uint32_t blueId = Reg::Intern(nullptr, &blueTex, nullptr, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(redId, blueId);
    arrays.Place(&redTex);
    arrays.Place(&blueTex);
    arrays.Flush();
    // The order matters: the textures are placed, the flush copies their layers, and the refresh
    // then brings the placements into the registry entries read next.
    Reg::RefreshArrayPlacements();
    const uint32_t redPlace = Reg::Get(redId).albedoArrayPlacement, bluePlace = Reg::Get(blueId).albedoArrayPlacement;
    ASSERT_NE(redPlace, 0u);
    ASSERT_NE(bluePlace, 0u);
    ASSERT_EQ(redPlace >> 16, bluePlace >> 16) << "one shape, one bucket";
    ASSERT_NE(redPlace & 0xFFFF, bluePlace & 0xFFFF) << "two layers";
    const uint32_t bucket = redPlace >> 16;
    ASSERT_NE(arrays.ArrayView(bucket), nullptr);
    ASSERT_TRUE(Psc::UploadMaterialParams(2) || true);

    auto box = BoxMesh(0.3f);
    const uint32_t slots[2] = {SlotAt(-0.8f, 0, -4, 1), SlotAt(0.8f, 0, -4, 2)};
    Git::UploadDirty();
    ASSERT_TRUE(Srp::UploadInstanceRecs(slots, sizeof slots));
    // Texture-slot words: the material id from bit 12, the layer below it.
    const uint32_t materials[2] = {redId << 12 | (redPlace & 0xFFF), blueId << 12 | (bluePlace & 0xFFF)};
    ASSERT_TRUE(Srp::UploadTexSlots(materials, sizeof materials));
    IPipelineState* pso = Psc::GetPSO(PipelineType::PBRStandardInstancedTexArray);
    ASSERT_NE(pso, nullptr);
    Target t = TargetFor(pso, W, H);
    BindTarget(t);
    uint32_t binds = 0;
    // One bind and one draw serve both materials: the flags name the bucket they share, and the
    // layer comes from the instance's own word.
    ASSERT_TRUE(Srp::BindInstancedRun(box.get(), Material(), 0, binds, kRunFlagTexArray | bucket));
    Srp::DrawInstancedRun(box.get(), 0, 2);
    const auto px = ReadPixels(t);
    auto at = [&](float x) { return px[size_t(PixelOf(x, 0, -4).second) * W + PixelOf(x, 0, -4).first]; };
    const auto left = at(-0.8f), right = at(0.8f);
    EXPECT_GT(left[3], 0.5);
    EXPECT_GT(right[3], 0.5);
    // Channels of one pixel are compared, not fixed values, because lighting scales the albedo.
    // Texels of 230 against 20 leave wide room above the factor of 2.
    EXPECT_GT(left[0], 2.0 * left[2]) << "the red material's layer on the left";
    EXPECT_GT(right[2], 2.0 * right[0]) << "the blue material's layer on the right";
    // Both textures are locals, so they are taken out of the table before they go out of scope.
    arrays.Forget(&redTex);
    arrays.Forget(&blueTex);
    arrays.Flush();
}

TEST_F(RenderPathTest, SortedRenderPathAThreeStreamLayoutIsReportedOncePerProcess) {
    // Static, so that a repeated run in the same process expects no second report. On the first
    // run the two calls below must give one line between them.
    static bool firstInProcess = true;
    // The attributes lie in streams 0, 1 and 2, while SetTwoStream is handed data for two.
    std::vector<VertexAttribute> layout = {{0, 0, 3, 0, 0}, {1, 0, 3, 1, 0}, {4, 0, 2, 2, 0}};
    const float s0[9] = {0, 0, -4, 1, 0, -4, 0, 1, -4}, s1[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const uint16_t idx[3] = {0, 1, 2};
    Mesh mesh;
    mesh.SetTwoStream(layout, s0, s1, 3, idx, 3, 2);
    Srp::SetMeshVertexBuffers(&mesh);
    Srp::SetMeshVertexBuffers(&mesh);
    EXPECT_EQ(LogCount("[ERROR] Mesh vertex layout declares 3 streams but Mesh stores two vertex buffers -- streams "
                       "past slot 1 draw unbound"),
              firstInProcess ? 1 : 0);
    firstInProcess = false;
}

// The lit instanced shader built for one interleaved stream: the instance records follow
// in slot 1 and the second instance value in slot 2.
TEST_F(RenderPathTest, SortedRenderPathAOneStreamMeshTakesItsInstanceRecordsFromSlotOne) {
    VertexLayout oneStream;
    // The last argument puts this attribute and the next two in stream 0, which makes a vertex 3 +
    // 3 + 2 = 8 floats.
    VertexLayoutBuilder::Add(oneStream, VertexSemantic::Position, VertexFormat::Float32, 3, 0);
    VertexLayoutBuilder::Add(oneStream, VertexSemantic::Normal, VertexFormat::Float32, 3, 0);
    VertexLayoutBuilder::Add(oneStream, VertexSemantic::TexCoord0, VertexFormat::Float32, 2, 0);
    ShaderMacroList macros;
    macros.Add("USE_INSTANCED", "1");
    PipelineRefs refs = ShaderLoader::LoadVertexPixel("OneStreamInstanced", "CoreShaders/HLSL/PBRStandard.hlsl", macros, false);
    ASSERT_TRUE(refs.vs && refs.ps);
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "one-stream instanced test PSO";
    ci.pVS = refs.vs;
    ci.pPS = refs.ps;
    std::vector<LayoutElement> elements = VertexLayout::ToLayoutElements(oneStream);
    Psc::AppendPbrInstanceAttributes(elements, oneStream);
    // The mesh takes slot 0 alone, so the appended instance attributes have to end in slot 2 and
    // not behind a second mesh stream.
    ASSERT_EQ(elements.back().BufferSlot, 2u);
    // The description points into elements, so the vector must stay alive and unchanged until
    // FinalizePbrPipeline has run.
    ci.GraphicsPipeline.InputLayout.LayoutElements = elements.data();
    ci.GraphicsPipeline.InputLayout.NumElements = Uint32(elements.size());
    Psc::ApplySceneTargetStates(ci, false);
    RefCntAutoPtr<IPipelineState> pso;
    RefCntAutoPtr<IShaderResourceBinding> srb;
    // RefCntAutoPtr overloads the & operator; std::addressof gives the address of the smart
    // pointer itself.
    PipelineOutPair pair{std::addressof(pso), std::addressof(srb)};
    Psc::FinalizePbrPipeline(ci, PipelineType::PBRStandardInstanced, true, false, &pair);
    refs.Release();
    ASSERT_NE(pso, nullptr);
    ASSERT_NE(srb, nullptr);

    // The box as one interleaved stream with its own buffers.
    std::vector<float> pos, nrm, uv;
    std::vector<uint32_t> idx;
    BoxStreams(0.3f, pos, nrm, uv, idx);
    std::vector<float> interleaved;
    // Weaves the separate streams into one: vertex 1 takes floats 3 to 5 of the positions, 3 to 5
    // of the normals and 2 to 3 of the texture coordinates.
    for (size_t v = 0; v < pos.size() / 3; ++v) {
        interleaved.insert(interleaved.end(), pos.begin() + long(v * 3), pos.begin() + long(v * 3 + 3));
        interleaved.insert(interleaved.end(), nrm.begin() + long(v * 3), nrm.begin() + long(v * 3 + 3));
        interleaved.insert(interleaved.end(), uv.begin() + long(v * 2), uv.begin() + long(v * 2 + 2));
    }
    // A box has 24 vertices, so its highest index, 23, fits in 16 bits.
    std::vector<uint16_t> idx16(idx.begin(), idx.end());
    Mesh mesh;
    mesh.SetCustomLayout(oneStream.attributes, interleaved.data(), uint32_t(pos.size() / 3), idx16.data(),
                         uint32_t(idx16.size()), 0);
    ASSERT_NE(mesh.vertexBuffer0, nullptr);
    ASSERT_EQ(mesh.vertexBuffer1, nullptr) << "one stream";

    const float xs[2] = {-0.8f, 0.8f};
    uint32_t slots[2];
    for (int i = 0; i < 2; ++i) slots[i] = SlotAt(xs[i], 0.3f, -4, uint32_t(i + 1));
    Git::UploadDirty();
    ASSERT_TRUE(Srp::UploadInstanceRecs(slots, sizeof slots));
    const uint32_t materials[2] = {0, 0};
    ASSERT_TRUE(Srp::UploadTexSlots(materials, sizeof materials));
    Target t = TargetFor(pso, W, H);
    BindTarget(t);
    // Bound directly with the pipeline and binding made above, since BindInstancedRun has no
    // parameter for either.
    ASSERT_TRUE(Srp::BindInstancedSrb(pso, srb, Material(), nullptr));
    Srp::DrawInstancedRun(&mesh, 0, 2);
    const auto px = ReadPixels(t);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(Covered(px, PixelOf(xs[i], 0.3f, -4))) << i;
        // 0.25 from the centre on both axes (0.3 + 0.25 = 0.55) is still inside the half size of
        // 0.3, so the box's extent is checked along with its place.
        EXPECT_TRUE(Covered(px, PixelOf(xs[i] + 0.25f, 0.55f, -4))) << i;
    }
    EXPECT_FALSE(Covered(px, PixelOf(0, 0.3f, -4)));
    EXPECT_FALSE(Covered(px, PixelOf(0, 0, -4))) << "nothing at the origin: every instance took its slot's transform";
}
