// Teardown deletes each registered object through its own destructor: a spy on the global
// operator delete (tests/Support/AllocationCounter.cpp, which replaces new and delete
// alike) sees the object's storage and a heap buffer only that type's destructor frees;
// textures and meshes let their life tokens go, a frame buffer leaves the live list and a
// texture array lets its GPU texture go.
#include "Assets/Catalogue.h"
#include "Assets/MaterialFile.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Assets/Repository/CatalogueTextures.h"
#include "Assets/Repository/RuntimeMeshes.h"
#include "Assets/Repository/Texture2DArray.h"
#include "graphics/FrameBuffer.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/ShaderAsset.h"
#include "graphics/Textures/Texture.h"
#include "graphics/Textures/TextureTestSupport.h"
#include "ShaderGraph/ShaderGraphAsset.h"
#include "Support/AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Room for 32768 addresses in a plain array. NoteFreed runs inside operator delete, so a container
// that grew here would allocate and free in the middle of being told about a free.
constexpr size_t kSpySlots = 1 << 15;
std::atomic<bool> g_spying{false};
std::atomic<size_t> g_freedCount{0};
void* g_freed[kSpySlots];

// fetch_add gives each call its own slot, so threads that free at the same time never write the
// same entry. The count goes on past the array's end while the store is skipped: the 32769th free
// leaves the count at 32769 and the array as it was, which is how an overflow can be told
// afterwards.
void NoteFreed(void* p) {
    if (!p || !g_spying.load(std::memory_order_relaxed)) return;
    const size_t i = g_freedCount.fetch_add(1, std::memory_order_relaxed);
    if (i < kSpySlots) g_freed[i] = p;
}

}  // namespace

namespace {

using namespace QvTexTest;
using namespace Oskeldar::Quorvane;
namespace Repo = Assets::AssetsRepository;
namespace fs = std::filesystem;

// Compares address values and never dereferences p, so it may be asked about objects already
// deleted. The count is clamped because it can run past the array.
bool Freed(const void* p) {
    const size_t n = std::min(g_freedCount.load(), kSpySlots);
    return std::find(g_freed, g_freed + n, p) != g_freed + n;
}

class TeardownSpyTest : public GpuTextureTest {
protected:
    void SetUp() override {
        GpuTextureTest::SetUp();
        QvTest::SetFreeObserver(NoteFreed);
    }
    // Deconstruct runs here as well, for a test that left early on a failed ASSERT; after a test
    // that reached its end it therefore meets a repository already emptied. Recording stops first,
    // so these frees are not noted.
    void TearDown() override {
        g_spying = false;
        QvTest::SetFreeObserver(nullptr);
        Repo::Deconstruct();
        GpuTextureTest::TearDown();
    }
};

TEST_F(TeardownSpyTest, EveryTypeGoesThroughItsOwnDestructor) {
    const std::string longText(64, 'q');  // past the strings' inline buffer: on the heap
    const uint8_t px[4] = {9, 8, 7, 255};
    ASSERT_TRUE(WritePng("t.png", 1, 1, 4, 8, px));
    Graphics::Texture* texture = Repo::LoadTextureFromPath("t.png", true);
    Graphics::FrameBuffer* frameBuffer = Repo::CreateFrameBuffer();
    Graphics::Mesh* mesh = Repo::CreateRuntimeMesh();
    // The path's extension is the long text, which puts shader->extension at 65 characters and so
    // on the heap.
    QvTest::WriteWhole("s." + longText, "#vertex\nv\n#fragment\nf\n");
    Shader* shader = Repo::GetShaderByPath("s." + longText, true);
    QvTest::WriteWhole("m.mat", "shader:" + longText + "\n");
    MaterialFile* material = Repo::GetMaterialByPath("m.mat");
    QvTest::WriteWhole("a.array", "layers:\n  -procedural~size=2\n");
    Texture2DArray* array = Repo::BuildTexture2DArrayFromManifest("a.array", true);
    QvTest::WriteWhole("g.qvshader", longText + "\n");
    ShaderGraphAsset* graph = Repo::LoadShaderGraphAsset("g.qvshader");
    QvTest::WriteWhole("p.preset", "name:" + longText + "\n");
    ImportPreset* preset = Repo::GetImportPresetByPath("p.preset");
    ASSERT_TRUE(texture && frameBuffer && mesh && shader && material && array && graph && preset);
    // The buffer check below rests on these: a short string would sit inside its object, and its
    // data pointer would never reach operator delete by itself.
    ASSERT_EQ(shader->extension, "." + longText);
    ASSERT_EQ(material->shader, longText);
    ASSERT_EQ(preset->name, longText);
    ASSERT_EQ(graph->sourceText, longText + "\n");
    ASSERT_NE(array->texture, nullptr);

    // Weak pointers watch the tokens without owning them; a shared_ptr here would keep them alive
    // and expired() would stay false.
    const std::weak_ptr<Assets::AssetLife<Graphics::Texture>> textureLife = texture->life;
    const std::weak_ptr<Assets::AssetLife<Graphics::Mesh>> meshLife = mesh->Life();
    // This reference keeps the GPU texture alive past the teardown so that its counter can still
    // be read. It is already part of arrayRefs, so a lower count later means that the array's own
    // references went.
    RefCntAutoPtr<ITexture> arrayTexture(array->texture.RawPtr());
    const long arrayRefs = arrayTexture->GetReferenceCounters()->GetNumStrongRefs();
    // The search after the teardown goes through the same `live`, so it relies on Registry()
    // giving the list itself and not a snapshot.
    const auto& live = Graphics::FrameBuffer::Registry();
    ASSERT_NE(std::find(live.begin(), live.end(), frameBuffer), live.end());
    // Taken while the objects still exist, since their members cannot be read once the teardown
    // has run.
    const void* buffers[] = {shader->extension.data(), material->shader.data(), preset->name.data(),
                             graph->sourceText.data()};
    const void* objects[] = {texture, frameBuffer, mesh, shader, material, array, graph, preset};

    // Zeroing the count discards older entries, and the flag goes up only then. Every object is
    // alive at this point, so finding its address in the record means it was freed inside this
    // window and not earlier.
    g_freedCount = 0;
    g_spying = true;
    Repo::Deconstruct();
    g_spying = false;
    // With a full record, a missing address could mean either not freed or not stored.
    ASSERT_LT(g_freedCount.load(), kSpySlots);
    for (const void* o : objects) EXPECT_TRUE(Freed(o)) << o;
    for (const void* b : buffers) EXPECT_TRUE(Freed(b)) << "a member freed only by its type's destructor";
    EXPECT_TRUE(textureLife.expired());
    EXPECT_TRUE(meshLife.expired());
    EXPECT_LT(arrayTexture->GetReferenceCounters()->GetNumStrongRefs(), arrayRefs);
    EXPECT_EQ(std::find(live.begin(), live.end(), frameBuffer), live.end());
    EXPECT_TRUE(Repo::Records().empty());
    EXPECT_TRUE(Repo::RecordsByPath().empty());
}

// Sidecars without a uuid give every file the uuid 0: the uuid table keeps the first
// object, the path table each, and the teardown frees them all.
TEST_F(TeardownSpyTest, ObjectsKeptByPathAloneGoToo) {
    const uint8_t px[4] = {1, 2, 3, 255};
    std::vector<const void*> objects;
    for (const std::string name : {"x", "y", "z"}) {
        QvTest::WriteWhole(name + ".mat", "shader:S\n");
        QvTest::WriteWhole(name + ".mat.mt", "colorSpace:linear\n");
        objects.push_back(Repo::GetMaterialByPath(name + ".mat"));
        ASSERT_TRUE(WritePng(name + ".png", 1, 1, 4, 8, px));
        QvTest::WriteWhole(name + ".png.mt", "colorSpace:linear\n");
        objects.push_back(Repo::LoadTextureFromPath(name + ".png", true));
    }
    for (const void* o : objects) ASSERT_NE(o, nullptr);
    // Fewer records than the six objects shows that some of them are reachable by path only, which
    // is the case this test is for.
    ASSERT_LT(Repo::Records().size(), objects.size()) << "the files share their uuid key";
    g_freedCount = 0;
    g_spying = true;
    Repo::Deconstruct();
    g_spying = false;
    for (const void* o : objects) EXPECT_TRUE(Freed(o)) << o;
    EXPECT_TRUE(Repo::RecordsByPath().empty());
}

}  // namespace
