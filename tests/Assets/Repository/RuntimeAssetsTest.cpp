// Meshes and frame buffers made at run time in the repository's records: the scene-load
// purge takes the scene's own and only those, never a catalogued mesh, a shared mesh a
// holder keeps across scenes, or a texture; teardown takes everything.
#include "Assets/Catalogue.h"
#include "Assets/CookStamps.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Assets/Repository/CatalogueTextures.h"
#include "Assets/Repository/RuntimeMeshes.h"
#include "Assets/Repository/RuntimeTextures.h"
#include "graphics/FrameBuffer.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Textures/Texture.h"
#include "graphics/Textures/TextureTestSupport.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace QvTexTest;
namespace Repo = Oskeldar::Quorvane::Assets::AssetsRepository;
namespace Catalogue = Oskeldar::Quorvane::AssetsRepository;
using Oskeldar::Quorvane::Graphics::Mesh;
using Repo::AssetType;
using Repo::RuntimeMeshUse;
namespace fs = std::filesystem;

class RuntimeAssetsTest : public GpuTextureTest {
protected:
    void TearDown() override {
        Repo::Deconstruct();
        Catalogue::ClearCatalogue();
        GpuTextureTest::TearDown();
    }
};

bool Held(const Mesh* m, uint64_t uuid) { return Repo::HoldsRuntimeMesh(m, uuid); }

TEST_F(RuntimeAssetsTest, MadeMeshesAndFrameBuffersAreRecordedAligned) {
    Mesh* a = Repo::CreateRuntimeMesh();
    Mesh* b = Repo::CreateRuntimeMesh(RuntimeMeshUse::Shared);
    ASSERT_NE(a, b);
    for (Mesh* m : {a, b}) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % 64, 0u);
        EXPECT_EQ(m->vertexCount, 0u) << "empty";
        const Repo::AssetRecord& r = Repo::Records().at(m->uuid);
        EXPECT_EQ(r.type, AssetType::Mesh);
        EXPECT_EQ(r.object, m);
        EXPECT_TRUE(r.assetPath.empty() && r.libraryPath.empty());
    }
    Oskeldar::Quorvane::Graphics::FrameBuffer* fb = Repo::CreateFrameBuffer();
    ASSERT_NE(fb, nullptr);
    size_t frames = 0;
    for (const auto& [uuid, r] : Repo::Records())
        if (r.type == AssetType::FrameBuffer) frames += r.object == fb;
    EXPECT_EQ(frames, 1u);
    EXPECT_TRUE(Repo::RecordsByPath().empty()) << "runtime objects have no path";
}

TEST_F(RuntimeAssetsTest, ThePurgeTakesOnlyTheScenesOwn) {
    Mesh* scene = Repo::CreateRuntimeMesh();
    const uint64_t sceneUuid = scene->uuid;
    Mesh* shared = Repo::CreateRuntimeMesh(RuntimeMeshUse::Shared);
    const uint64_t sharedUuid = shared->uuid;
    Mesh* catalogued = Repo::CreateRuntimeMesh();
    const uint64_t cataloguedUuid = catalogued->uuid;
    fs::create_directories("Assets/Models");
    QvTest::WriteWhole("Assets/Models/m.obj", "");
    QvTest::WriteWhole("Assets/Models/m.obj.mt", "uuid:" + Oskeldar::Quorvane::FormatHex64(cataloguedUuid) + "\n");
    Catalogue::ScanAssetRoots(true);
    ASSERT_TRUE(Catalogue::IsCatalogued(cataloguedUuid));
    Repo::CreateFrameBuffer();
    const uint8_t px[4] = {1, 2, 3, 255};
    ASSERT_TRUE(WritePng("grid.png", 1, 1, 4, 8, px));
    Oskeldar::Quorvane::Graphics::Texture* texture = Repo::LoadTextureFromPath("grid.png", true);
    ASSERT_NE(texture, nullptr);
    const size_t before = Repo::Records().size();

    EXPECT_EQ(Repo::ReleaseUncataloguedRuntimeAssets(), 2u) << "the scene mesh and the frame buffer";
    EXPECT_EQ(Repo::Records().size(), before - 2);
    EXPECT_FALSE(Held(scene, sceneUuid));
    EXPECT_EQ(Repo::Records().count(sceneUuid), 0u);
    // What a holder keeps across the scene load is still there and usable.
    ASSERT_TRUE(Held(shared, sharedUuid));
    EXPECT_EQ(shared->uuid, sharedUuid);
    EXPECT_TRUE(Held(catalogued, cataloguedUuid));
    EXPECT_EQ(Repo::Records().at(texture->id).object, texture);
    for (const auto& [uuid, r] : Repo::Records()) EXPECT_NE(r.type, AssetType::FrameBuffer);
    EXPECT_EQ(Repo::ReleaseUncataloguedRuntimeAssets(), 0u) << "nothing left to take";

    // A pointer whose record went is not taken for another mesh made at its address.
    Mesh* next = Repo::CreateRuntimeMesh();
    const uint64_t nextUuid = next->uuid;
    EXPECT_FALSE(Held(next, sceneUuid)) << "the uuid a holder kept names no record now";
    EXPECT_TRUE(Held(next, nextUuid));
    EXPECT_FALSE(Held(nullptr, 0));
    EXPECT_FALSE(Held(shared, cataloguedUuid)) << "another record's uuid";

    // Releasing every runtime mesh takes the shared one too, not the catalogued one.
    Repo::ReleaseRuntimeMeshes();
    EXPECT_FALSE(Held(shared, sharedUuid));
    EXPECT_FALSE(Held(next, nextUuid));
    EXPECT_TRUE(Held(catalogued, cataloguedUuid));
    Repo::Deconstruct();
    EXPECT_TRUE(Repo::Records().empty());
    EXPECT_FALSE(Held(catalogued, cataloguedUuid));
}

// A picture asked for by path that is not there is said once, however often a system asks
// for it again (the pointer visuals ask every frame); once it is there it loads and is kept.
TEST_F(RuntimeAssetsTest, AMissingPictureByPathIsSaidOnce) {
    // Absolute: a relative path is read below the engine root.
    const std::string none = (fs::current_path() / "none.png").string(), here = (fs::current_path() / "here.png").string();
    const std::string log = QvTest::CaptureLog([&] {
        for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(Repo::LoadTextureFromPath(none), nullptr);
    });
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"), std::vector<std::string>{"Could not load texture from file '" + none + "'"})
        << log;
    const uint8_t px[4] = {1, 2, 3, 255};
    ASSERT_TRUE(WritePng("none.png", 1, 1, 4, 8, px));
    EXPECT_NE(Repo::LoadTextureFromPath(none), nullptr) << "the file came";
    ASSERT_TRUE(WritePng("here.png", 1, 1, 4, 8, px));
    Oskeldar::Quorvane::Graphics::Texture* loaded = Repo::LoadTextureFromPath(here);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Repo::LoadTextureFromPath(here), loaded);
    Repo::ReleaseRuntimeTextures();
}

}  // namespace
