/*
 * Checks the material and bindless bindings by bytes read back, pixels drawn, pointers compared
 * and references counted. The fixture clears the shared tables around each test and installs the
 * texture tables and registry listeners, so slots and material ids start from a known state. One
 * group of tests builds a small pipeline under the PBRStandard key and asks the cache for a
 * binding per texture set. Another installs a pipeline as a bindless signature, refreshes and
 * draws with the resulting binding. The signature must come before the refresh, and the factor
 * table before its upload.
 */
#include "graphics/GpuTestFixture.h"
#include "graphics/SharedTextures/SharedTextureTestSupport.h"

#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Registries/MaterialPropertyStore.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/MaterialBindings/BindlessBindings.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/SharedTextures/TextureArrayTable.h"
#include "graphics/TextureRoute.h"
#include "graphics/Textures/Texture.h"
#include "graphics/Textures/TextureTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using Rendering::Float4;
namespace MR = Rendering::MaterialRegistry;
namespace MPS = Rendering::MaterialPropertyStore;

// The colour is packed as 0xRRGGBBAA, and the shifts write red first whatever the byte order of
// the machine: 0xC0102030 becomes C0, 10, 20, 30. An immutable texture must get its data at
// creation. If creation fails the result is null, which Srv passes on as a null view.
RefCntAutoPtr<ITexture> Solid1x1(uint32_t rgba) {
    const uint8_t texel[4] = {uint8_t(rgba >> 24), uint8_t(rgba >> 16), uint8_t(rgba >> 8), uint8_t(rgba)};
    TextureDesc d;
    d.Name = "material test texel";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = d.Height = 1;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    TextureSubResData sub;
    sub.pData = texel;
    sub.Stride = 4;
    TextureData data;
    data.pSubResources = &sub;
    data.NumSubresources = 1;
    RefCntAutoPtr<ITexture> t;
    RenderDevice()->CreateTexture(d, &data, &t);
    return t;
}
// The default view belongs to its texture and is returned without a reference of its own, so the
// caller has to keep the texture alive while the view is in use.
ITextureView* Srv(ITexture* t) { return t ? t->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE) : nullptr; }

// Unlike Solid1x1 this makes an engine Texture, the kind that gets a bindless slot and an array
// placement in the tests below.
std::unique_ptr<Texture> EngineTexture(uint32_t rgba) { return QvShared::SolidTexture(2, 2, rgba); }

class MaterialBindingsTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice(&ReleaseAll); }
    static void TearDownTestSuite() { StopDevice(); }
    // Serves as the callback for StartDevice and as the cleanup of SetUp and TearDown, so it must
    // cope with being called again when there is little left to release. Bindings go first, then
    // the signatures and tables they were made from, and the pipeline cache last.
    static void ReleaseAll() {
        Graphics::Detail::ResetMaterialBindingsForTesting();
        PipelineStateCache::ReleaseBindlessSrbs();
        // Clears the four signature kinds, values 0 to 3, so that no pipeline of an earlier test
        // stays installed.
        for (uint8_t k = 0; k < 4; ++k) PipelineStateCache::SetBindlessSignature(BindlessSignatureKind(k), nullptr);
        PipelineStateCache::SetSprite2DAtlasTable(nullptr);
        Graphics::Detail::ResetBindlessTableForTesting();
        Graphics::Detail::ResetTextureArrayTableForTesting();
        Rendering::GpuInstanceTable::ReleaseAll();
        PipelineStateCache::ReleaseEverything();
    }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        Graphics::Detail::ResetTextureRouteForTesting();
        // Has to run before the two Install calls: the tables are emptied first and only then
        // connected for the new test.
        ReleaseAll();
        Rendering::Detail::ResetMaterialRegistryForTesting();
        Graphics::InstallTextureTables();
        MR::InstallTableListeners();
    }
    // Also runs after a test that ended at a failed ASSERT, so device answers and the capacity
    // override set by a test do not depend on its last lines to be taken back.
    void TearDown() override {
        TextureTables::Reset();
        ReleaseAll();
        Graphics::Detail::SetBindlessDeviceAnswersForTesting(nullptr);
        Graphics::Detail::SetBindlessCapOverrideForTesting(nullptr);
        Rendering::Detail::ResetMaterialRegistryForTesting();
        QvGpuTest::GpuFixture::TearDown();
    }
};

// The entry written out again from its definition.
void ModelEntry(uint32_t id, uint8_t path, float e[16]) {
    const Rendering::MaterialRecord r = MR::Get(id);
    // A property that was never set falls back to its default, which differs from a property set
    // to zero.
    auto get = [id](uint32_t slot, Float4 fallback) { return MPS::IsSet(id, slot) ? MPS::Get(id, slot) : fallback; };
    const Float4 a = get(0, {0, 1, 1, 1}), b = get(1, {0, 0, 0, 0.5f});
    // Only x of property 2 is used, as a multiplier for the first three components of property 1
    // and not for the fourth. For {1, 2, 3, 4} with a strength of 0.5 the entry holds 0.5, 1, 1.5,
    // 4.
    const float k = MPS::IsSet(id, 2) ? MPS::Get(id, 2).x : 1.0f;
    // The third float depends on the normal map as well as on the property: without a map it is 0
    // even if the property is set.
    const float values[8] = {a.x, a.y, r.normalMap ? a.z : 0.0f, a.w, b.x * k, b.y * k, b.z * k, b.w};
    std::memcpy(e, values, sizeof(values));
    // A material without shader, albedo and array texture is written as white, whatever its
    // colour. A normal map does not count, so the material with colour 0.3 and only a normal map
    // still gets 1, 1, 1, 1.
    const bool none = r.shader == nullptr && r.albedo == nullptr && r.arrayTexture == nullptr;
    for (int c = 0; c < 3; ++c) {
        const double v = r.colour[c];
        // Converts sRGB to linear. Negative values become 0, values up to 0.04045 are divided by
        // 12.92 and the rest use the power curve, so 0.5 becomes about 0.214. Values above 1 are
        // not clamped.
        e[8 + c] = none ? 1.0f : v <= 0 ? 0.0f : v <= 0.04045 ? float(v / 12.92) : float(std::pow((v + 0.055) / 1.055, 2.4));
    }
    // Alpha is copied as it is, without the sRGB curve.
    e[11] = none ? 1.0f : r.colour[3];
    const uint32_t s[4] = {r.albedoSlot, r.mapSlots[0], r.mapSlots[1], r.mapSlots[2]};
    const uint32_t l[4] = {r.albedoArrayPlacement, r.mapArrayPlacements[0], r.mapArrayPlacements[1],
                           r.mapArrayPlacements[2]};
    // The last four floats depend on the texture path: bindless slots for path 1, the low 16 bits
    // of the array placements for path 2, and zeros otherwise. The order is albedo first, then the
    // three maps.
    for (int i = 0; i < 4; ++i) e[12 + i] = path == 1 ? float(s[i]) : path == 2 ? float(l[i] & 0xFFFF) : 0.0f;
}

// Reads the whole table back, 16384 entries of 64 bytes, and compares each with the model,
// including ids that were never interned. A failed ASSERT leaves only this helper; the calling
// test goes on.
void ExpectTableMatchesModel(uint8_t path) {
    const std::vector<uint8_t> bytes =
        QvGfxTest::ReadBufferBytes(PipelineStateCache::MaterialParamsTable(), 0, 16384ull * 64);
    ASSERT_EQ(bytes.size(), 16384u * 64);
    for (uint32_t id = 0; id < 16384; ++id) {
        float want[16], got[16];
        ModelEntry(id, path, want);
        std::memcpy(got, &bytes[size_t(id) * 64], 64);
        for (int f = 0; f < 16; ++f) ASSERT_NEAR(got[f], want[f], 1e-6f) << "id " << id << " float " << f;
    }
}

TEST_F(MaterialBindingsTest, FactorTableMatchesTheEntryOfEveryMaterial) {
    // Without a table the upload reports false, so creating it has to come first.
    EXPECT_FALSE(PipelineStateCache::UploadMaterialParams(0));  // no table yet
    ASSERT_TRUE(PipelineStateCache::CreateMaterialParamsTable());
    Graphics::Detail::BindlessDeviceAnswers yes{true, false, 1040};
    Graphics::Detail::SetBindlessDeviceAnswersForTesting(&yes);
    TextureArrayTable::Instance().SetEnabled(true);
    auto albedo = EngineTexture(0xFF0000FF), normal = EngineTexture(0x8080FFFF), rough = EngineTexture(0x00FF00FF);
    TextureArrayTable::Instance().Flush();
    // Only the address matters: it gives the materials a shader pointer that is not null.
    int shader;
    // The colour covers three branches of the conversion: 0.5 on the curve, 0.02 on the linear
    // part and -1 clamped to 0.
    const uint32_t plain = MR::Intern(&shader, nullptr, nullptr, 0.5f, 0.02f, -1, 0.25f, nullptr, nullptr, nullptr, nullptr);
    const uint32_t textured = MR::Intern(&shader, albedo.get(), nullptr, 0.9f, 0.04045f, 1, 1, normal.get(), rough.get(),
                                         nullptr, nullptr);
    // 0.04045 is the last value on the linear part of the curve, where a wrong comparison or
    // constant would show.
    const uint32_t mapOnly = MR::Intern(nullptr, nullptr, nullptr, 0.3f, 0.3f, 0.3f, 0.3f, normal.get(), nullptr, nullptr,
                                        nullptr);
    // The albedo was created first and so takes slot 1; normal and roughness follow with 2 and 3.
    ASSERT_EQ(MR::Get(textured).albedoSlot, 1u);
    ASSERT_EQ(MR::Get(textured).albedoArrayPlacement, 1u);
    MPS::Set(textured, 0, {0.25f, 0.75f, 0.5f, 0.125f});
    MPS::Set(textured, 1, {1, 2, 3, 4});
    // The three 9s must leave no trace in the entry, since only x is read.
    MPS::Set(textured, 2, {0.5f, 9, 9, 9});
    MPS::Set(plain, 1, {0.5f, 0.5f, 0.5f, 0.5f});
    MPS::Set(mapOnly, 0, {2, 3, 4, 5});
    ASSERT_TRUE(PipelineStateCache::UploadMaterialParams(1));
    ExpectTableMatchesModel(1);
    std::vector<uint8_t> first = QvGfxTest::ReadBufferBytes(PipelineStateCache::MaterialParamsTable(), 0, 16384ull * 64);
    float e[16];
    std::memcpy(e, &first[size_t(textured) * 64], 64);
    EXPECT_EQ(e[12], 1.0f);  // the albedo's bindless slot
    EXPECT_EQ(e[13], 2.0f);
    // Id 16383 was never interned, so its entry shows the defaults: property fallbacks, white and
    // no slots.
    std::memcpy(e, &first[size_t(16383) * 64], 64);
    const float defaults[16] = {0, 1, 0, 1, 0, 0, 0, 0.5f, 1, 1, 1, 1, 0, 0, 0, 0};
    for (int f = 0; f < 16; ++f) EXPECT_EQ(e[f], defaults[f]) << f;

    EXPECT_FALSE(PipelineStateCache::UploadMaterialParams(1));  // nothing changed
    // No material changed, but the path did, and the last four floats depend on it; that alone has
    // to cause an upload.
    EXPECT_TRUE(PipelineStateCache::UploadMaterialParams(2));
    ExpectTableMatchesModel(2);
    // The first 16 entries are enough here because the textured material has one of the lowest
    // ids.
    const std::vector<uint8_t> second = QvGfxTest::ReadBufferBytes(PipelineStateCache::MaterialParamsTable(), 0, 64ull * 16);
    std::memcpy(e, &second[size_t(textured) * 64], 64);
    EXPECT_EQ(e[12], 1.0f);  // layer 1 of bucket 0
    EXPECT_EQ(e[13], 2.0f);
    EXPECT_EQ(e[14], 3.0f);
    // Property 3 has no place in the model entry, yet writing it makes the next upload run.
    MPS::Set(plain, 3, {7, 7, 7, 7});  // any write counts
    EXPECT_TRUE(PipelineStateCache::UploadMaterialParams(2));
    // Back on path 0 the slot floats must return to zero and not keep the values of path 2.
    EXPECT_TRUE(PipelineStateCache::UploadMaterialParams(0));
    ExpectTableMatchesModel(0);
    TextureArrayTable::Instance().SetEnabled(false);
}

// Fills the registry to exactly the table size, then goes over it twice. The warning must come
// with the first material too many and stay silent for the second.
TEST_F(MaterialBindingsTest, PastTheTableWarnsOnce) {
    ASSERT_TRUE(PipelineStateCache::CreateMaterialParamsTable());
    // Sized once, so the addresses stay valid and each material gets a shader pointer of its own;
    // equal arguments could otherwise be interned as one material.
    std::vector<int> shaders(16385);
    for (uint32_t i = 0; i < 16383; ++i)
        MR::Intern(&shaders[i], nullptr, nullptr, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // 16383 materials were added here and the registry already held one, so the table is exactly
    // full, with nothing to warn about yet.
    ASSERT_EQ(MR::Count(), 16384u);
    EXPECT_TRUE(PipelineStateCache::UploadMaterialParams(0));
    const std::string warn =
        "[WARN] [PBR] MaterialRegistry has 16385 materials, past the 16384-entry factor table. Ids beyond it clamp to "
        "the last entry, so those materials render with another's factors and MaterialPropertyStore::Set ignores them. "
        "Registry ids accumulate across scene switches.";
    EXPECT_EQ(QvTest::LogCount(warn), 0);
    MR::Intern(&shaders[16383], nullptr, nullptr, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // The upload still succeeds with 16385 materials; going past the table costs a warning and not
    // the upload.
    EXPECT_TRUE(PipelineStateCache::UploadMaterialParams(0));
    MR::Intern(&shaders[16384], nullptr, nullptr, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(PipelineStateCache::UploadMaterialParams(0));
    EXPECT_EQ(QvTest::LogCount(warn), 1);
    int warns = 0;
    // Counts by the start of the message, so a second warning with another number, such as 16386,
    // would be found as well.
    for (const auto& m : QvTest::LogMessages()) warns += m.rfind("[WARN] [PBR] MaterialRegistry has", 0) == 0;
    EXPECT_EQ(warns, 1);
}

// A full-screen stand-in for the lit pipeline that shows one of its material maps.
const char* kShowMap = R"(
Texture2D texSampler;
Texture2D normalMap;
Texture2D metallicRoughnessMap;
Texture2D occlusionMap;
Texture2D emissiveMap;
struct VSOut { float4 pos : SV_POSITION; };
VSOut VSMain(uint id : SV_VertexID) {
    VSOut o;
    float2 p = float2((id << 1) & 2, id & 2);
    o.pos = float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
    return o;
}
float4 PSMain(VSOut i) : SV_TARGET {
    // Every map is read so that each stays a variable of the binding.
    float4 all[5] = {texSampler.Load(int3(0, 0, 0)), normalMap.Load(int3(0, 0, 0)),
                     metallicRoughnessMap.Load(int3(0, 0, 0)), occlusionMap.Load(int3(0, 0, 0)),
                     emissiveMap.Load(int3(0, 0, 0))};
    float4 sum = all[0] + all[1] + all[2] + all[3] + all[4];
    return all[SHOW] + sum * 1e-9;
}
)";

// Compiles the shader for one value of SHOW and registers the pipeline as PBRStandard, the key
// under which GetMaterialSrb and DrawOnePixel look it up. Returns false if a shader or the
// pipeline was not made.
bool BuildShowPipeline(int show) {
    const std::string value = std::to_string(show);
    // The macro points into value, so the string has to live until both shaders are created.
    ShaderMacro macro{"SHOW", value.c_str()};
    ShaderCreateInfo vs;
    vs.Desc.Name = "show map vs";
    vs.Desc.ShaderType = SHADER_TYPE_VERTEX;
    vs.EntryPoint = "VSMain";
    vs.Source = kShowMap;
    vs.SourceLanguage = SHADER_SOURCE_LANGUAGE_HLSL;
    vs.Macros = &macro;
    vs.NumMacros = 1;
    // Copies source, language and macros, so both stages are built from the same text and only
    // name, type and entry point differ.
    ShaderCreateInfo ps = vs;
    ps.Desc.Name = "show map ps";
    ps.Desc.ShaderType = SHADER_TYPE_PIXEL;
    ps.EntryPoint = "PSMain";
    RefCntAutoPtr<IShader> v, p;
    RenderDevice()->CreateShader(vs, &v);
    RenderDevice()->CreateShader(ps, &p);
    if (!v || !p) return false;
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "show map";
    // Mutable variables are set on each resource binding and not on the pipeline, which is what
    // lets several bindings of one pipeline show different textures.
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    ci.GraphicsPipeline.NumRenderTargets = 1;
    ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    ci.pVS = v;
    ci.pPS = p;
    // Goes through the cache instead of the device, because GetMaterialSrb works with the pipeline
    // stored there.
    PipelineStateCache::FinalizePSO(ci, PipelineType::PBRStandard, nullptr, 0, nullptr, nullptr, 0);
    return PipelineStateCache::GetPSO(PipelineType::PBRStandard) != nullptr;
}

// A draw without pixels returns 0, which is none of the colours expected in these tests, so a
// failed read cannot pass.
uint32_t DrawOnePixel(IShaderResourceBinding* srb) {
    const QvShared::Drawn d = QvShared::DrawWith(PipelineStateCache::GetPSO(PipelineType::PBRStandard), srb, 1, 1);
    return d.pixels.size() >= 4 ? QvShared::PixelAt(d.pixels, 0) : 0;
}

TEST_F(MaterialBindingsTest, EachMapVariableGetsItsTextureOrItsDummy) {
    auto albedo = Solid1x1(0xC0102030), normal = Solid1x1(0x7F7FC0FF), mr = Solid1x1(0x00FF40FF),
         occ = Solid1x1(0x404040FF), emi = Solid1x1(0xFF8000FF);
    // The set lists normal, metallic-roughness, occlusion and emissive; the albedo is passed to
    // GetMaterialSrb on its own.
    const MaterialTextureSet full{Srv(normal), Srv(mr), Srv(occ), Srv(emi)};
    const MaterialTextureSet holes{nullptr, Srv(mr), nullptr, nullptr};
    const struct {
        const MaterialTextureSet* set;
        // Indexed by SHOW: albedo, normal, metallic-roughness, occlusion, emissive. A missing
        // normal map reads as 0x8080FFFF, a normal pointing straight out, and the other missing
        // maps read as white. A null set behaves like a set of four null views.
        uint32_t want[5];
    } cases[] = {
        {&full, {0xC0102030, 0x7F7FC0FF, 0x00FF40FF, 0x404040FF, 0xFF8000FF}},
        {&holes, {0xC0102030, 0x8080FFFF, 0x00FF40FF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {nullptr, {0xC0102030, 0x8080FFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    };
    // Five pipelines with three sets each make 15 draws. The shader adds the sum of all maps times
    // 1e-9, at most 5e-9, which is far below one step of an 8-bit channel.
    for (int show = 0; show < 5; ++show) {
        ASSERT_TRUE(BuildShowPipeline(show));
        Graphics::Detail::ResetMaterialBindingsForTesting();  // bindings of the previous pipeline
        for (size_t c = 0; c < 3; ++c) {
            IShaderResourceBinding* srb = PipelineStateCache::GetMaterialSrb(PipelineType::PBRStandard, Srv(albedo), cases[c].set);
            ASSERT_NE(srb, nullptr);
            EXPECT_EQ(DrawOnePixel(srb), cases[c].want[show]) << "variable " << show << " case " << c;
        }
    }
    // A missing albedo view, an unknown pipeline type and a type without a pipeline each give null
    // and no binding. This test only built PBRStandard, so the cutout type has none.
    EXPECT_EQ(PipelineStateCache::GetMaterialSrb(PipelineType::PBRStandard, nullptr, &full), nullptr);
    EXPECT_EQ(PipelineStateCache::GetMaterialSrb(PipelineType(88), Srv(albedo), &full), nullptr);
    EXPECT_EQ(PipelineStateCache::GetMaterialSrb(PipelineType::PBRStandardCutout, Srv(albedo), &full), nullptr);
}

TEST_F(MaterialBindingsTest, BindingsAreCachedUntilTheInstanceBuffersMove) {
    ASSERT_TRUE(BuildShowPipeline(0));
    auto albedo = Solid1x1(0xFF0000FF), other = Solid1x1(0x0000FFFF);
    const MaterialTextureSet set{nullptr, nullptr, nullptr, nullptr};
    IShaderResourceBinding* a = PipelineStateCache::GetMaterialSrb(PipelineType::PBRStandard, Srv(albedo), &set);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(PipelineStateCache::GetMaterialSrb(PipelineType::PBRStandard, Srv(albedo), &set), a);
    // Same pipeline and same maps, but another albedo: the albedo view is part of the key.
    IShaderResourceBinding* b = PipelineStateCache::GetMaterialSrb(PipelineType::PBRStandard, Srv(other), &set);
    EXPECT_NE(b, a);
    // Keeps the old binding alive after the cache drops it. Otherwise the new one could be
    // allocated at the same address and the comparison below would say nothing.
    RefCntAutoPtr<IShaderResourceBinding> keep(a);
    const uint32_t generation = Rendering::GpuInstanceTable::Generation();
    // One more than the current capacity forces new instance buffers, which the generation number
    // shows. Cached bindings refer to the old buffers and have to be replaced.
    Rendering::GpuInstanceTable::EnsureDynamic(Rendering::GpuInstanceTable::Capacity(0) + 1);
    ASSERT_NE(Rendering::GpuInstanceTable::Generation(), generation) << "the instance buffers were not made";
    IShaderResourceBinding* c = PipelineStateCache::GetMaterialSrb(PipelineType::PBRStandard, Srv(albedo), &set);
    EXPECT_NE(c, a);
    // The replacement is cached in its turn, until the buffers move again.
    EXPECT_EQ(PipelineStateCache::GetMaterialSrb(PipelineType::PBRStandard, Srv(albedo), &set), c);
    EXPECT_EQ(DrawOnePixel(c), 0xFF0000FFu);
}

TEST_F(MaterialBindingsTest, EvictingAViewErasesExactlyTheEntriesThatNameIt) {
    ASSERT_TRUE(BuildShowPipeline(0));
    auto albedo = Solid1x1(0xFF0000FF), other = Solid1x1(0x0000FFFF);
    auto n = Solid1x1(0x8080FFFF), mr = Solid1x1(0xFFFFFFFF), occ = Solid1x1(0x404040FF), em = Solid1x1(0x000000FF);
    // The two sets differ only in the occlusion map, so evicting that view must separate bindings
    // that are otherwise alike.
    const MaterialTextureSet named{Srv(n), Srv(mr), Srv(occ), Srv(em)};
    const MaterialTextureSet plain{Srv(n), Srv(mr), nullptr, Srv(em)};
    // Each pointer adds a reference of its own, so a cached binding counts 2: one for the cache
    // and one for the test. After eviction the count falls to 1, which shows that the cache let
    // go.
    RefCntAutoPtr<IShaderResourceBinding> a(PipelineStateCache::GetMaterialSrb(PipelineType::PBRStandard, Srv(albedo), &named));
    RefCntAutoPtr<IShaderResourceBinding> b(PipelineStateCache::GetMaterialSrb(PipelineType::PBRStandard, Srv(albedo), &plain));
    RefCntAutoPtr<IShaderResourceBinding> c(PipelineStateCache::GetMaterialSrb(PipelineType::PBRStandard, Srv(other), &plain));
    ASSERT_TRUE(a && b && c);
    ASSERT_EQ(PipelineStateCache::MaterialSrbCount(), 3u);
    EXPECT_EQ(a->GetReferenceCounters()->GetNumStrongRefs(), 2);
    // The set named plain has a null occlusion view. Evicting null must not match that gap, or two
    // of the three entries would be lost.
    PipelineStateCache::EvictTexturedSrbEntries(nullptr);
    PipelineStateCache::EvictTexturedSrbEntries(Srv(occ));
    EXPECT_EQ(PipelineStateCache::MaterialSrbCount(), 2u);
    // The cache let go of the evicted binding only.
    EXPECT_EQ(a->GetReferenceCounters()->GetNumStrongRefs(), 1);
    EXPECT_EQ(b->GetReferenceCounters()->GetNumStrongRefs(), 2);
    // Getting the same pointers back shows that these entries were kept and not rebuilt.
    EXPECT_EQ(PipelineStateCache::GetMaterialSrb(PipelineType::PBRStandard, Srv(albedo), &plain), b.RawPtr());
    EXPECT_EQ(PipelineStateCache::GetMaterialSrb(PipelineType::PBRStandard, Srv(other), &plain), c.RawPtr());
    // The key object itself counts too.
    PipelineStateCache::EvictTexturedSrbEntries(Srv(other));
    // The view of other is the albedo of the third binding alone, so the second one remains.
    EXPECT_EQ(PipelineStateCache::MaterialSrbCount(), 1u);
    EXPECT_EQ(c->GetReferenceCounters()->GetNumStrongRefs(), 1);
}

// A stand-in for a bindless signature's pipeline: MODE 0 shows slot SLOT of the table, MODE 1
// the colour floats of material MATERIAL's factor entry.
const char* kBindless = R"(
Texture2D g_Textures[4];
struct Entry { float4 a; float4 b; float4 colour; float4 slots; };
StructuredBuffer<Entry> materialParams;
#if SPRITE
StructuredBuffer<float4> spriteAtlasTable;
#endif
struct VSOut { float4 pos : SV_POSITION; };
VSOut VSMain(uint id : SV_VertexID) {
    VSOut o;
    float2 p = float2((id << 1) & 2, id & 2);
    o.pos = float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
#if SPRITE
    o.pos.w += spriteAtlasTable[0].x * 1e-9;
#endif
    return o;
}
float4 PSMain(VSOut i) : SV_TARGET {
    float4 t = g_Textures[SLOT].Load(int3(0, 0, 0));
    float4 m = materialParams[MATERIAL].colour;
    return MODE == 0 ? t + m * 1e-9 : m + t * 1e-9;
}
)";

// Builds a pipeline whose macros choose what the pixel shows. It is made directly on the device
// and not stored in the cache; the caller installs it with SetBindlessSignature. A null result
// means that a shader or the pipeline failed.
RefCntAutoPtr<IPipelineState> StandIn(int mode, int slot, int material, bool sprite) {
    // The macros hold pointers into these strings, which therefore have to live until both shaders
    // are compiled.
    const std::string m = std::to_string(mode), sl = std::to_string(slot), mat = std::to_string(material);
    const ShaderMacro macros[4] = {{"MODE", m.c_str()}, {"SLOT", sl.c_str()}, {"MATERIAL", mat.c_str()},
                                   {"SPRITE", sprite ? "1" : "0"}};
    ShaderCreateInfo vs;
    vs.Desc.Name = "bindless stand-in vs";
    vs.Desc.ShaderType = SHADER_TYPE_VERTEX;
    vs.EntryPoint = "VSMain";
    vs.Source = kBindless;
    vs.SourceLanguage = SHADER_SOURCE_LANGUAGE_HLSL;
    vs.Macros = macros;
    vs.NumMacros = 4;
    ShaderCreateInfo ps = vs;
    ps.Desc.Name = "bindless stand-in ps";
    ps.Desc.ShaderType = SHADER_TYPE_PIXEL;
    ps.EntryPoint = "PSMain";
    RefCntAutoPtr<IShader> v, p;
    RenderDevice()->CreateShader(vs, &v);
    RenderDevice()->CreateShader(ps, &p);
    RefCntAutoPtr<IPipelineState> pso;
    if (!v || !p) return pso;
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "bindless stand-in";
    // Mutable, so the texture table and the factor table are set on the binding that the refresh
    // makes and not on the pipeline.
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    ci.GraphicsPipeline.NumRenderTargets = 1;
    ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    ci.pVS = v;
    ci.pPS = p;
    RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
    return pso;
}

// Like DrawOnePixel, but with the pipeline passed in, since these are not registered under a
// pipeline type. Again 0 means that nothing was drawn.
uint32_t DrawWithSignature(IPipelineState* pso, IShaderResourceBinding* srb) {
    const QvShared::Drawn d = QvShared::DrawWith(pso, srb, 1, 1);
    return d.pixels.size() >= 4 ? QvShared::PixelAt(d.pixels, 0) : 0;
}

TEST_F(MaterialBindingsTest, BindlessRefreshesDoNothingWithoutSignatures) {
    ASSERT_TRUE(PipelineStateCache::CreateMaterialParamsTable());
    // Asks for worker entry 0 before the refresh, so the check below covers an entry that already
    // exists and must stay without a binding.
    PipelineStateCache::PbrWorkerEntry(0);
    PipelineStateCache::RefreshPbrBindlessSrbs(1);
    PipelineStateCache::BindSprite2DAtlasTable();
    PipelineStateCache::RefreshUiScreenBindlessSrb();
    PipelineStateCache::RefreshUiWorldBindlessSrb();
    EXPECT_EQ(PipelineStateCache::PbrBindlessSrb(), nullptr);
    EXPECT_EQ(PipelineStateCache::PbrWorkerEntry(0).srb, nullptr);
    EXPECT_EQ(PipelineStateCache::Sprite2DBindlessSrb(), nullptr);
    EXPECT_EQ(PipelineStateCache::UiScreenBindlessSrb(), nullptr);
    EXPECT_EQ(PipelineStateCache::UiWorldBindlessSrb(), nullptr);
}

// Follows one signature through its life: made on refresh, kept while nothing changes, rebuilt
// when the texture table or the signature changes, and dropped on release.
TEST_F(MaterialBindingsTest, PbrBindingCarriesTheTableAndTheFactors) {
    Graphics::Detail::BindlessDeviceAnswers yes{true, false, 128};
    Graphics::Detail::SetBindlessDeviceAnswersForTesting(&yes);
    // Four slots match the g_Textures[4] declared in the shader.
    Graphics::Detail::SetBindlessCapOverrideForTesting("4");
    ASSERT_EQ(BindlessTextureTable::Instance().Capacity(), 4u);
    ASSERT_TRUE(PipelineStateCache::CreateMaterialParamsTable());
    // Creation order decides the slots: red gets 1 and green gets 2. Slot 3 stays unused.
    auto red = EngineTexture(0xFF0000FF), green = EngineTexture(0x00FF00FF);
    int shader;
    // The colour 1, 0, 1 consists of end points of the sRGB curve, which convert to themselves, so
    // the pixel can be compared exactly as 0xFF00FFFF.
    const uint32_t id = MR::Intern(&shader, nullptr, nullptr, 1, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(PipelineStateCache::UploadMaterialParams(1));
    const struct {
        int mode, slot;
        uint32_t want;
    } cases[] = {{0, 1, 0xFF0000FF}, {0, 2, 0x00FF00FF}, {0, 3, 0xFFFFFFFF}, {0, 0, 0xFFFFFFFF}, {1, 0, 0xFF00FFFF}};
    for (const auto& c : cases) {
        RefCntAutoPtr<IPipelineState> pso = StandIn(c.mode, c.slot, int(id), false);
        ASSERT_TRUE(pso);
        // Each case installs a new signature, and the refresh after it must make a binding that
        // fits that pipeline.
        PipelineStateCache::SetBindlessSignature(BindlessSignatureKind::Pbr, pso);
        PipelineStateCache::RefreshPbrBindlessSrbs(0);
        ASSERT_NE(PipelineStateCache::PbrBindlessSrb(), nullptr);
        EXPECT_EQ(DrawWithSignature(pso, PipelineStateCache::PbrBindlessSrb()), c.want) << c.mode << "/" << c.slot;
    }
    IShaderResourceBinding* a = PipelineStateCache::PbrBindlessSrb();
    PipelineStateCache::RefreshPbrBindlessSrbs(0);
    EXPECT_EQ(PipelineStateCache::PbrBindlessSrb(), a);  // nothing changed
    // The refreshes so far were called with 0 and left the worker entry empty; calling with 1
    // fills entry 0.
    BindlessSrbEntry& worker = PipelineStateCache::PbrWorkerEntry(0);
    EXPECT_EQ(worker.srb, nullptr);
    PipelineStateCache::RefreshPbrBindlessSrbs(1);
    EXPECT_NE(PipelineStateCache::PbrWorkerEntry(0).srb, nullptr);
    // Destroying the texture frees slot 2, so the binding made with it is out of date and the next
    // refresh has to replace it.
    green.reset();  // the table's revision moves
    PipelineStateCache::RefreshPbrBindlessSrbs(0);
    EXPECT_NE(PipelineStateCache::PbrBindlessSrb(), a);
    RefCntAutoPtr<IPipelineState> slot2 = StandIn(0, 2, int(id), false);
    PipelineStateCache::SetBindlessSignature(BindlessSignatureKind::Pbr, slot2);
    PipelineStateCache::RefreshPbrBindlessSrbs(0);
    EXPECT_EQ(DrawWithSignature(slot2, PipelineStateCache::PbrBindlessSrb()), 0xFFFFFFFFu);  // freed: white
    PipelineStateCache::ReleaseBindlessSrbs();
    EXPECT_EQ(PipelineStateCache::PbrBindlessSrb(), nullptr);
}

// The sprite binding needs an atlas table and a shader that declares it, while the two UI kinds
// work with the plain pipeline. The test first goes through the refusal and then through the
// working order of calls.
TEST_F(MaterialBindingsTest, SpriteAndUiBindlessBindings) {
    Graphics::Detail::BindlessDeviceAnswers yes{true, false, 128};
    Graphics::Detail::SetBindlessDeviceAnswersForTesting(&yes);
    Graphics::Detail::SetBindlessCapOverrideForTesting("4");
    ASSERT_EQ(BindlessTextureTable::Instance().Capacity(), 4u);
    auto red = EngineTexture(0xFF0000FF);
    // The plain pipeline does not declare spriteAtlasTable and the sprite pipeline does. Both show
    // slot 1, where the red texture sits.
    RefCntAutoPtr<IPipelineState> plain = StandIn(0, 1, 0, false), sprite = StandIn(0, 1, 0, true);
    ASSERT_TRUE(plain && sprite);
    PipelineStateCache::SetBindlessSignature(BindlessSignatureKind::Sprite2D, plain);
    PipelineStateCache::BindSprite2DAtlasTable();
    // A signature without the atlas variable leaves no binding behind, and the error is logged
    // once.
    EXPECT_EQ(PipelineStateCache::Sprite2DBindlessSrb(), nullptr);
    EXPECT_EQ(QvTest::LogCount("[ERROR] [PipelineStateCache] 'spriteAtlasTable' missing from the Sprite2DBindless SRB "
                               "-- the bindless sprite runs are skipped."),
              1);
    // The vertex shader adds the first atlas value to w. With zeros the triangle stays where it
    // is, while the variable is still used and so remains in the pipeline.
    const float atlas[4] = {0, 0, 0, 0};
    BufferDesc bd;
    bd.Name = "atlas";
    bd.Size = sizeof(atlas);
    bd.BindFlags = BIND_SHADER_RESOURCE;
    bd.Usage = USAGE_IMMUTABLE;
    bd.Mode = BUFFER_MODE_STRUCTURED;
    // One element is a float4 of 16 bytes, so the buffer holds exactly one element.
    bd.ElementByteStride = 16;
    BufferData data{atlas, sizeof(atlas)};
    RefCntAutoPtr<IBuffer> table;
    RenderDevice()->CreateBuffer(bd, &data, &table);
    ASSERT_TRUE(table);
    // Table and signature are both set before the bind call, which makes the binding from them.
    PipelineStateCache::SetSprite2DAtlasTable(table);
    PipelineStateCache::SetBindlessSignature(BindlessSignatureKind::Sprite2D, sprite);
    PipelineStateCache::BindSprite2DAtlasTable();
    ASSERT_NE(PipelineStateCache::Sprite2DBindlessSrb(), nullptr);
    // The factor table is made only now, after the binding, so the test has to set it on the
    // binding by hand.
    ASSERT_TRUE(PipelineStateCache::CreateMaterialParamsTable());
    PipelineStateCache::UploadMaterialParams(0);
    // The stand-in reads the factor table too; the sprite family's own pipeline would not.
    PipelineStateCache::Sprite2DBindlessSrb()->GetVariableByName(SHADER_TYPE_PIXEL, "materialParams")
        ->Set(PipelineStateCache::MaterialParamsTable()->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE));
    EXPECT_EQ(DrawWithSignature(sprite, PipelineStateCache::Sprite2DBindlessSrb()), 0xFF0000FFu);
    for (auto kind : {BindlessSignatureKind::UiScreen, BindlessSignatureKind::UiWorld})
        PipelineStateCache::SetBindlessSignature(kind, plain);
    PipelineStateCache::RefreshUiScreenBindlessSrb();
    PipelineStateCache::RefreshUiWorldBindlessSrb();
    IShaderResourceBinding* screen = PipelineStateCache::UiScreenBindlessSrb();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(PipelineStateCache::UiWorldBindlessSrb(), nullptr);
    PipelineStateCache::RefreshUiScreenBindlessSrb();
    // A refresh with nothing changed keeps the same binding.
    EXPECT_EQ(PipelineStateCache::UiScreenBindlessSrb(), screen);
    PipelineStateCache::ReleaseBindlessSrbs();
    EXPECT_EQ(PipelineStateCache::UiScreenBindlessSrb(), nullptr);
    EXPECT_EQ(PipelineStateCache::Sprite2DBindlessSrb(), nullptr);
}

// Releases the tables while the device is still running and checks that the number of live device
// objects falls, not merely that the getters return null.
TEST_F(MaterialBindingsTest, TeardownReleasesEveryDeviceObjectOfTheTables) {
    Graphics::Detail::BindlessDeviceAnswers yes{true, false, 1040};
    Graphics::Detail::SetBindlessDeviceAnswersForTesting(&yes);
    TextureArrayTable::Instance().SetEnabled(true);
    auto red = EngineTexture(0xFF0000FF);
    TextureArrayTable::Instance().Flush();
    ASSERT_TRUE(PipelineStateCache::CreateMaterialParamsTable());
    ASSERT_NE(TextureArrayTable::Instance().ArrayView(0), nullptr);
    ASSERT_NE(BindlessTextureTable::Instance().ViewAt(1), nullptr);
    // The texture goes before the baseline is taken, so its own release is not mistaken for that
    // of the tables.
    red.reset();
    // Waits for the GPU before counting, so objects still in use by submitted work do not blur the
    // baseline.
    ImmediateContext()->WaitForIdle();
    const int64_t before = LiveDeviceObjectCount();
    PipelineStateCache::ReleaseMaterialBindingsGpu();
    // The device keeps released objects in a queue until the GPU is done with them. Forcing the
    // queue empty makes them leave the count now.
    RenderDevice()->ReleaseStaleResources(true);
    EXPECT_EQ(TextureArrayTable::Instance().ArrayView(0), nullptr);
    EXPECT_EQ(BindlessTextureTable::Instance().ViewAt(0), nullptr);
    EXPECT_EQ(PipelineStateCache::MaterialParamsTable(), nullptr);
    // Only a drop is required and no exact number, so the check does not depend on how many
    // objects the tables consist of.
    EXPECT_LT(LiveDeviceObjectCount(), before);
    // The table is a single shared instance, so the switch is turned back off for the tests that
    // follow.
    TextureArrayTable::Instance().SetEnabled(false);
}

}  // namespace
