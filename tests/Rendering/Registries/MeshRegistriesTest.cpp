// Mesh, clip and skeleton ids and the primitive mesh cache (apart from the material tests:
// the mesh and texture headers each declare their own asset life record).
#include "graphics/GpuTestFixture.h"

#include "Assets/Repository/RuntimeMeshes.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "graphics/Mesh/Mesh.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Rendering;

// The device is started once for the suite, while ids and runtime meshes are cleared around each
// test. Expected ids can therefore count from 1 whatever ran before.
class MeshRegistriesTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        StartDevice([] {
            ReleaseAll();
            Graphics::MeshBufferArena::ReleaseAllPages();
        });
    }
    static void TearDownTestSuite() { StopDevice(); }
    // The registries hold raw pointers, so they are emptied before the repository frees its
    // meshes.
    static void ReleaseAll() {
        Rendering::Detail::ResetPointerRegistriesForTesting();
        Assets::AssetsRepository::ReleaseRuntimeMeshes();
    }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        ReleaseAll();
    }
    // Reverse order of SetUp: the meshes go while the base fixture is still up.
    void TearDown() override {
        ReleaseAll();
        QvGpuTest::GpuFixture::TearDown();
    }
};

TEST_F(MeshRegistriesTest, MeshIdsRestartAfterReset) {
    std::vector<std::unique_ptr<Graphics::Mesh>> meshes;
    for (int i = 0; i < 7; ++i) meshes.push_back(std::make_unique<Graphics::Mesh>());
    // Ids follow the order of first request and start at 1, which leaves 0 to mean null in both
    // directions.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(MeshRegistry::IdOf(meshes[i].get()), uint32_t(i + 1));
    EXPECT_EQ(meshes[6]->layoutBuilt, 1);  // asked for its layout once
    EXPECT_EQ(MeshRegistry::IdOf(meshes[6].get()), 7u);
    EXPECT_EQ(MeshRegistry::Get(7), meshes[6].get());
    EXPECT_EQ(MeshRegistry::IdOf(nullptr), 0u);
    EXPECT_EQ(MeshRegistry::Get(0), nullptr);
    EXPECT_EQ(MeshRegistry::Get(8), nullptr);
    MeshRegistry::Reset();
    EXPECT_EQ(MeshRegistry::Get(7), nullptr);
    // This mesh had id 7 before; being the first one asked for after the reset, it now gets 1. Ids
    // must not be kept across a reset.
    EXPECT_EQ(MeshRegistry::IdOf(meshes[6].get()), 1u);

    // Only the addresses matter, so plain ints will do. Each registry counts for itself, and both
    // give out 1.
    int clip, skeleton;
    EXPECT_EQ(AnimationClipRegistry::IdOf(&clip), 1u);
    EXPECT_EQ(AnimationClipRegistry::IdOf(&clip), 1u);
    EXPECT_EQ(AnimationClipRegistry::Get(1), &clip);
    EXPECT_EQ(AnimationClipRegistry::Get(2), nullptr);
    EXPECT_EQ(SkeletonRegistry::IdOf(nullptr), 0u);
    EXPECT_EQ(SkeletonRegistry::IdOf(&skeleton), 1u);
    EXPECT_EQ(SkeletonRegistry::Get(1), &skeleton);
}

TEST_F(MeshRegistriesTest, PrimitiveRequestsShareSanitisedMeshes) {
    // The keys differ only in segments, 1 and 2. Both are raised to 3 before the lookup, so they
    // share one entry.
    PrimitiveKey one{1, 1, 1, 1, 16, 1};
    PrimitiveKey two{1, 1, 1, 2, 16, 1};
    Graphics::Mesh* a = PrimitiveMeshCache::GetOrCreate(one);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(PrimitiveMeshCache::GetOrCreate(two), a);
    EXPECT_EQ(PrimitiveMeshCache::Count(), 1u);
    // Segments 3, rings 16: 2*3 + 15*4 vertices, 6*3*15 indices.
    EXPECT_EQ(a->VertexCount(), 66u);
    EXPECT_EQ(a->IndexCount(), 270u);
    PrimitiveKey highByte = one;
    highByte.shape = 0x101;  // only the low byte names the shape
    EXPECT_EQ(PrimitiveMeshCache::GetOrCreate(highByte), a);
    PrimitiveKey box{2, 2, 2, 24, 16, 0};
    Graphics::Mesh* b = PrimitiveMeshCache::GetOrCreate(box);
    EXPECT_NE(b, a);
    // Six faces of two triangles.
    EXPECT_EQ(b->IndexCount(), 36u);
    PrimitiveMeshCache::Clear();
    EXPECT_EQ(PrimitiveMeshCache::Count(), 0u);
    // Clear only forgets the entries. The old mesh stays alive, so the next request has to return
    // a different address.
    EXPECT_EQ(a->IndexCount(), 270u);  // still the repository's
    EXPECT_NE(PrimitiveMeshCache::GetOrCreate(one), a);
}

}  // namespace
