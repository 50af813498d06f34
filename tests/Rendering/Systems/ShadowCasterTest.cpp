// The shadow caster list and its per-mesh draw cache on lavapipe with the scene pipeline
// families built: pipeline choice (skinned, proxy, cutout, plain), the cache's reuse and
// rebuilds, meshes that cannot be drawn, rows without a transform, world matrices with
// the mesh-local transform, and the grouping by pipeline and binding.
#include "Rendering/Systems/ShadowTestSupport.h"

#include "Rendering/BatchRegistry.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/ScenePipelines/ScenePipelines.h"
#include "Rendering/Systems/ShadowCasters.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/Texture.h"
#include "graphics/VertexLayout.h"

#include <filesystem>
#include <memory>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using namespace Oskeldar::Quorvane::Rendering;
using namespace Oskeldar::Quorvane::Rendering::Systems;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;
namespace Git = Oskeldar::Quorvane::Rendering::GpuInstanceTable;

using namespace QvShadowTest;

namespace {

// Works backwards from an entry to its pipeline type: asks the pipeline cache for each of the
// three shadow types with the drawn mesh's own layout and compares pointers. No match gives -1,
// which equals none of the expected types, so the comparison in the test fails. The entry must
// have a mesh, so call this only on a valid one.
PipelineType TypeOf(const ShadowDrawCacheEntry& e) {
    VertexLayout layout;
    layout.attributes = e.mesh->Layout();
    for (PipelineType t : {PipelineType::ShadowDepth, PipelineType::ShadowDepthCutout, PipelineType::ShadowDepthSkinned})
        if (Psc::GetPSOForLayout(t, layout) == e.pso) return t;
    return PipelineType(-1);
}

class ShadowCasterTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        release = &QvShadowTest::ReleaseAll;
        QvGfxTest::DeviceSuite::Start(3, ProgramDir());
        InstallSceneFamilies();
    }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        GpuFixture::SetUp();
        SetRenderProfile(0);
        SetEngineRootDirectory(ProgramDir());
        // The cache is emptied first, then the constant buffers are made, then the families are
        // built. CacheReuseAndRebuilds repeats the same sequence to get a new generation.
        Psc::Detail::ResetForTesting();
        Psc::CreateConstantBuffers();
        // What the family build prints is captured and thrown away, so it stays out of the test
        // output.
        testing::internal::CaptureStdout();
        Psc::BuildFamilies(kFeatureLit3D);
        testing::internal::GetCapturedStdout();
        // A fatal failure here ends SetUp and googletest then skips the test body, so no case runs
        // without the shadow pipelines.
        ASSERT_NE(Psc::GetPSO(PipelineType::ShadowDepth), nullptr);
        // These registries are shared by the whole process. Without the resets, ids, proxies and
        // keys from one test would still be there in the next.
        MeshRegistry::Reset();
        ShadowMeshMap().clear();
        BatchRegistry::Clear();
        Rendering::Detail::ResetMaterialRegistryForTesting();
    }
    // The order matters: the draw items and cache entries point at meshes, pipelines and bindings,
    // so they go first, then the meshes, and the pipeline cache after everything that refers to
    // it.
    void TearDown() override {
        list_.clear();
        cache_.Clear();
        meshes_.clear();
        MeshRegistry::Reset();
        ShadowMeshMap().clear();
        BatchRegistry::Clear();
        Rendering::Detail::ResetMaterialRegistryForTesting();
        Git::ReleaseAll();
        Psc::Detail::ResetForTesting();
        GpuFixture::TearDown();
    }
    // The fixture keeps ownership until TearDown. Growing the vector moves only the unique_ptr,
    // not the Mesh, so the address the registry knows stays good. After the call the caller's
    // pointer is null and the mesh is reached by id or through meshes_.back().
    uint32_t Register(std::unique_ptr<Mesh> m) {
        meshes_.push_back(std::move(m));
        return MeshRegistry::IdOf(meshes_.back().get());
    }
    // One batch per (material key, mesh id, slots) and the list built from them.
    struct Row {
        uint32_t materialKey, meshId;
        // One instance-table slot per instance. A slot without a transform may be listed too and
        // then gives no item.
        std::vector<uint32_t> slots;
    };
    // Lays the slots of all rows end to end and gives each batch its start and count in that
    // array. Rows with 2, 1, 3 and 1 slots give batches starting at 0, 2, 3 and 6. The batches
    // stay in row order; list_ is what the cache makes of them.
    void Build(const std::vector<Row>& rows) {
        slots_.clear();
        batches_.clear();
        for (const Row& r : rows) {
            const uint32_t key = BatchRegistry::Intern(r.materialKey, r.meshId);
            batches_.push_back({key, 0, uint32_t(slots_.size()), uint32_t(r.slots.size())});
            slots_.insert(slots_.end(), r.slots.begin(), r.slots.end());
        }
        // Interning may renumber earlier keys: take every key again.
        for (size_t i = 0; i < rows.size(); ++i) batches_[i].sortKey = BatchRegistry::Intern(rows[i].materialKey, rows[i].meshId);
        // Has to come before the list is built: it drops entries made for an earlier pipeline
        // generation, which would otherwise hand out pipelines that are gone.
        cache_.ResetOnNewGeneration();
        cache_.BuildCasterList(slots_.data(), uint32_t(slots_.size()), batches_.data(), uint32_t(batches_.size()), list_);
    }
    std::vector<std::unique_ptr<Mesh>> meshes_;
    std::vector<uint32_t> slots_;
    std::vector<ShadowBatch> batches_;
    std::vector<ShadowDrawItem> list_;
    // Lives across the Build calls of one test, so its entry count adds up from one call to the
    // next.
    ShadowCasterCache cache_;
};

// Asks for entries directly, with no batches or slots. The cases fix the precedence: skinning wins
// over both the proxy and the cutout, and a proxy wins over the cutout.
TEST_F(ShadowCasterTest, PipelineChoiceBySkinProxyAndCutout) {
    const uint32_t skinned = Register(SkinnedCube());
    const uint32_t plain = Register(SplitCube());
    const uint32_t proxy = Register(SplitCube());
    const uint32_t proxied = Register(SplitCube());
    // The map goes from the id of the source mesh to the id of the mesh drawn in its place. Two
    // sources may share one proxy.
    ShadowMeshMap()[skinned] = proxy;
    ShadowMeshMap()[proxied] = proxy;
    struct Case {
        const char* name;
        uint32_t mesh;
        bool cutout;
        PipelineType type;
        uint32_t drawn;
    };
    const Case cases[] = {
        {"skinned keeps its own mesh despite a proxy", skinned, false, PipelineType::ShadowDepthSkinned, skinned},
        {"skinned cutout is still skinned", skinned, true, PipelineType::ShadowDepthSkinned, skinned},
        {"plain", plain, false, PipelineType::ShadowDepth, plain},
        {"cutout", plain, true, PipelineType::ShadowDepthCutout, plain},
        {"proxy drawn without alpha test", proxied, true, PipelineType::ShadowDepth, proxy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShadowDrawCacheEntry e = ShadowCasterCache::BuildDrawCacheEntry(c.mesh, c.cutout);
        ASSERT_TRUE(e.valid);
        EXPECT_EQ(e.mesh, MeshRegistry::Get(c.drawn));
        EXPECT_EQ(TypeOf(e), c.type);
        EXPECT_EQ(e.skinned, c.type == PipelineType::ShadowDepthSkinned);
        EXPECT_EQ(e.cutout, c.type == PipelineType::ShadowDepthCutout);
        // Six faces of two triangles with three indices each; the proxy is the same cube, so the
        // count holds for every case.
        EXPECT_EQ(e.indexCount, 36u);
        // An entry records two revisions, the source's and the drawn mesh's. They name different
        // meshes only in the proxied case; elsewhere both come from the same one.
        EXPECT_EQ(e.sourceRevision, MeshRegistry::Get(c.mesh)->serial);
        EXPECT_EQ(e.drawnRevision, MeshRegistry::Get(c.drawn)->serial);
    }
}

TEST_F(ShadowCasterTest, MeshesThatCannotBeDrawnGiveInvalidEntries) {
    const uint32_t empty = Register(std::make_unique<Mesh>());
    // Own buffers (not the shared ones), then the index buffer dropped: what a refused
    // upload leaves.
    auto noIndices = std::make_unique<Mesh>();
    {
        std::vector<float> pos;
        std::vector<uint32_t> idx;
        CubeStreams(pos, idx);
        const std::vector<VertexAttribute> layout = {{uint8_t(VertexSemantic::Position), 0, 3, 0, 0}};
        noIndices->SetCustomLayout(layout, pos.data(), 8, idx.data(), 36, 3);
    }
    // Makes sure the mesh really uses its own buffers; otherwise releasing its index buffer below
    // would not take its indices away.
    ASSERT_FALSE(noIndices->arenaPlacement.placed);
    ASSERT_NE(noIndices->vertexBuffer0, nullptr);
    // The entry is valid before the release, so the invalid result further down can only come from
    // the missing index buffer.
    ASSERT_TRUE(ShadowCasterCache::BuildDrawCacheEntry(Register(std::move(noIndices)), false).valid);
    MeshRegistry::Get(MeshRegistry::IdOf(meshes_.back().get()))->indexBuffer.Release();
    const uint32_t noIb = MeshRegistry::IdOf(meshes_.back().get());
    const uint32_t good = Register(SplitCube());
    const uint32_t badProxy = Register(SplitCube());
    // The source mesh itself is drawable, but an undrawable proxy makes the entry invalid: there
    // is no fallback to the source.
    ShadowMeshMap()[badProxy] = empty;
    // 0 and 999 are ids that none of the meshes registered here has.
    for (uint32_t id : {0u, empty, noIb, badProxy, 999u}) {
        const ShadowDrawCacheEntry e = ShadowCasterCache::BuildDrawCacheEntry(id, false);
        EXPECT_FALSE(e.valid) << id;
        EXPECT_EQ(e.pso, nullptr) << id;
    }
    EXPECT_TRUE(ShadowCasterCache::BuildDrawCacheEntry(good, false).valid);
    const uint32_t slot = SlotAt(0, 0, 0);
    // The three rows share material key and slot and differ only in the mesh, so the mesh alone
    // decides which one casts.
    Build({{MaterialKey(0, 1), noIb, {slot}}, {MaterialKey(0, 1), empty, {slot}}, {MaterialKey(0, 1), good, {slot}}});
    ASSERT_EQ(list_.size(), 1u) << "only the drawable mesh casts";
    EXPECT_EQ(list_[0].mesh, MeshRegistry::Get(good));
}

// The number of entries built is a running total and goes 2, 2, 3, 4, 4, 6 over the six builds.
// Each step pins down which change costs a rebuild and how many entries it touches.
TEST_F(ShadowCasterTest, CacheReuseAndRebuilds) {
    const uint32_t a = Register(SplitCube());
    const uint32_t late = Register(std::make_unique<Mesh>());  // registered before its upload
    const uint32_t slot = SlotAt(1, 2, 3);
    const std::vector<Row> rows = {{MaterialKey(0, 1), a, {slot}}, {MaterialKey(0, 1), late, {slot}}};
    Build(rows);
    // The mesh without buffers gets an entry as well, an invalid one: two entries built, but one
    // item listed.
    EXPECT_EQ(cache_.EntriesBuilt(), 2u);
    EXPECT_EQ(list_.size(), 1u);
    Build(rows);
    EXPECT_EQ(cache_.EntriesBuilt(), 2u) << "nothing changed: nothing rebuilt, not even the invalid entry";

    // New buffers for the valid mesh: a new entry on the next frame.
    std::vector<float> pos;
    std::vector<uint32_t> idx;
    CubeStreams(pos, idx);
    MeshRegistry::Get(a)->SetSplitStreams(pos, {}, idx, {});
    Build(rows);
    // Only the entry of the re-uploaded mesh is rebuilt, 2 + 1; the late mesh still has no buffers
    // and keeps its invalid entry.
    EXPECT_EQ(cache_.EntriesBuilt(), 3u);
    ASSERT_EQ(list_.size(), 1u);

    // The late mesh gets its buffers: its invalid entry is rebuilt and it casts.
    MeshRegistry::Get(late)->SetSplitStreams(pos, {}, idx, {});
    MeshRegistry::Get(late)->UpdateBounds();
    Build(rows);
    EXPECT_EQ(cache_.EntriesBuilt(), 4u);
    EXPECT_EQ(list_.size(), 2u);
    Build(rows);
    EXPECT_EQ(cache_.EntriesBuilt(), 4u);

    // A new pipeline generation empties both caches.
    Psc::Detail::ResetForTesting();
    Psc::CreateConstantBuffers();
    testing::internal::CaptureStdout();
    Psc::BuildFamilies(kFeatureLit3D);
    testing::internal::GetCapturedStdout();
    Build(rows);
    // Both entries are built again, 4 + 2. The reset drops the entries but not the running total.
    EXPECT_EQ(cache_.EntriesBuilt(), 6u);
    EXPECT_EQ(list_.size(), 2u);
}

TEST_F(ShadowCasterTest, CutoutNeedsAnAlbedoAndAProxyDropsTheAlphaTest) {
    const uint32_t mesh = Register(SplitCube());
    const uint32_t proxied = Register(SplitCube());
    const uint32_t proxy = Register(SplitCube());
    ShadowMeshMap()[proxied] = proxy;
    auto albedo = std::make_unique<Texture>();
    // The checks only compare view pointers, so the built-in white map can stand as the albedo.
    albedo->view = Psc::DummyWhiteMaterialMap();
    albedo->view->AddRef();  // the texture releases its view
    // The two materials differ only in the second argument, the albedo, so the different ids show
    // that it is part of a material's identity.
    const uint32_t bare = MaterialRegistry::Intern(nullptr, nullptr, nullptr, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr);
    const uint32_t textured =
        MaterialRegistry::Intern(nullptr, albedo.get(), nullptr, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(bare, textured);
    const uint32_t slot = SlotAt(0, 0, 0);
    struct Case {
        const char* name;
        uint32_t material, mesh;
        size_t items;
        ITextureView* view;
        uint32_t drawn;
    };
    // The first and last case use the same bare material. It removes the plain mesh from the list,
    // yet the proxied one still casts, because a proxy is drawn without the alpha test and needs
    // no albedo.
    const Case cases[] = {
        {"cutout without albedo", bare, mesh, 0, nullptr, 0},
        {"cutout with albedo", textured, mesh, 1, albedo->view, mesh},
        {"proxied cutout without albedo", bare, proxied, 1, nullptr, proxy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 1 in the material key marks the row as cutout; the other tests pass 0.
        Build({{MaterialKey(1, c.material), c.mesh, {slot}}});
        ASSERT_EQ(list_.size(), c.items);
        if (c.items == 0) continue;
        EXPECT_EQ(list_[0].cutoutView, c.view);
        EXPECT_EQ(list_[0].mesh, MeshRegistry::Get(c.drawn));
        VertexLayout layout;
        layout.attributes = list_[0].mesh->Layout();
        const PipelineType want = c.view ? PipelineType::ShadowDepthCutout : PipelineType::ShadowDepth;
        EXPECT_EQ(list_[0].pso, Psc::GetPSOForLayout(want, layout));
    }
    // The local albedo texture dies at the end of this body, before TearDown runs. The items that
    // hold its view and the registry that was given its pointer are therefore emptied here.
    list_.clear();
    cache_.Clear();
    Rendering::Detail::ResetMaterialRegistryForTesting();
}

TEST_F(ShadowCasterTest, RowsWorldsBoundsAndGrouping) {
    auto scaled = SplitCube();
    const float local[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 1, 0, 1};  // twice the size, up one
    std::memcpy(scaled->localTransform, local, sizeof local);
    scaled->hasLocalTransform = 1;
    const uint32_t big = Register(std::move(scaled));
    const uint32_t plain = Register(SplitCube());
    const uint32_t skinned = Register(SkinnedCube());
    const uint32_t s1 = SlotAt(10, 0, 0), s2 = SlotAt(0, 0, -5);
    // Seven slots in all, of which kNoGpuSlot and 0xFFFFFFF0 have no transform, which leaves five
    // items. The scaled mesh appears under two materials and at two places.
    Build({{MaterialKey(0, 1), big, {s1, kNoGpuSlot}},
           {MaterialKey(0, 2), skinned, {s2}},
           {MaterialKey(0, 3), plain, {s2, 0xFFFFFFF0u, s1}},
           {MaterialKey(0, 4), big, {s2}}});
    ASSERT_EQ(list_.size(), 5u) << "rows without a transform give no item";
    // Consecutive items share pipeline and binding: each pair appears in one run.
    for (size_t i = 0; i < list_.size(); ++i)
        for (size_t j = i + 2; j < list_.size(); ++j)
            if (list_[i].pso == list_[j].pso && list_[i].srb == list_[j].srb) {
                // If two items match, everything between them must match too. An order A B A fails
                // at i = 0, j = 2, k = 1. Neighbours have nothing between them, hence the start at
                // i + 2.
                for (size_t k = i + 1; k < j; ++k)
                    EXPECT_TRUE(list_[k].pso == list_[i].pso && list_[k].srb == list_[i].srb) << i << " " << k << " " << j;
            }
    size_t bigAt10 = 0, skinnedItems = 0;
    for (const ShadowDrawItem& it : list_) {
        // Each world matrix must start on a 64-byte boundary, the size of the matrix itself.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(it.world) % 64, 0u);
        if (it.skinned) ++skinnedItems;
        // The scaled mesh also stands at x = 0, so the x translation of 10 picks out the one
        // instance in the first slot.
        if (it.mesh == MeshRegistry::Get(big) && it.world[12] == 10) {
            ++bigAt10;
            // L x W: scale 2, then up one, then the slot's translation.
            const float want[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 1, 0, 1};
            for (int e = 0; e < 16; ++e) EXPECT_EQ(it.world[e], want[e]) << e;
            // The cube's centre at the origin goes through the same matrix: scaling leaves it at
            // 0, then up 1 and across 10 give (10, 1, 0).
            EXPECT_FLOAT_EQ(it.centre[0], 10);
            EXPECT_FLOAT_EQ(it.centre[1], 1);
            EXPECT_FLOAT_EQ(it.centre[2], 0);
            EXPECT_NEAR(it.radius, std::sqrt(3.0f), 1e-5f);  // half the diagonal of a 2-unit cube
        }
    }
    EXPECT_EQ(bigAt10, 1u);
    EXPECT_EQ(skinnedItems, 1u);
}

}  // namespace
