// Model meshes in the repository's tables on lavapipe: a catalogued OBJ imported, cooked
// and its material imported on the first load, the cooked copy taken by the next process
// (buffers equal, the OBJ not opened), stale and unreadable copies passed over, the raw
// library copy once the source has gone, cooked files given as paths, level-of-detail
// meshes, and the clip uuids and display names of a model's takes.
#include "Assets/Catalogue.h"
#include "Assets/CookStamps.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Assets/Repository/Cooking.h"
#include "Assets/Repository/RepositoryMeshes.h"
#include "Assets/Sidecar.h"
#include "graphics/GraphicsTestSupport.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshBufferArena.h"
#include "graphics/Textures/TextureTestSupport.h"
#include "Host/Startup.h"
#include "Import/Model/FbxTestWriter.h"
#include "Import/Model/ImportedModel.h"
#include "Ui/Media/Model/GltfBuilder.h"

#include <algorithm>
#include <filesystem>

namespace {

using namespace QvTexTest;
namespace Repo = Oskeldar::Quorvane::Assets::AssetsRepository;
namespace Catalogue = Oskeldar::Quorvane::AssetsRepository;
using Oskeldar::Quorvane::FormatHex64;
using Oskeldar::Quorvane::Graphics::Mesh;
using Oskeldar::Quorvane::Import::ImportedClip;
namespace fs = std::filesystem;

// The sidecars, library file names and expected messages spell this uuid out as B0A7, so the
// number and those texts have to change together.
constexpr uint64_t kUuid = 0xB0A7;
const std::string kObj = "Assets/Models/boat.obj";

// Two quads side by side (four triangles) with normals and uvs, and a material whose
// albedo is a texture beside it.
const char* kBoatObj =
    "mtllib boat.mtl\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 0 1\n"
    "usemtl hull\n"
    "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\nf 2/1/1 5/2/1 6/3/1\nf 2/1/1 6/3/1 3/4/1\n";

// The contents of a mesh's two vertex streams and its index buffer, compared byte for byte between
// loads.
struct Buffers {
    std::vector<uint8_t> v0, v1, indices;
    bool operator==(const Buffers&) const = default;
};

// A mesh lives either in the shared arena or in buffers of its own, and both cases are read the
// same way. A null buffer gives an empty vector, so a mesh with one vertex stream can be compared
// too. In the arena the complete buffer is read, not just this mesh's range.
Buffers ReadBack(const Mesh& m) {
    Buffers b;
    auto whole = [](IBuffer* buffer) {
        return buffer ? QvGfxTest::ReadBufferBytes(buffer, 0, buffer->GetDesc().Size) : std::vector<uint8_t>{};
    };
    if (m.arenaPlacement.posBuffer) {
        b.v0 = whole(m.arenaPlacement.posBuffer);
        b.v1 = whole(m.arenaPlacement.attrBuffer);
        b.indices = whole(m.arenaPlacement.indexBuffer);
    } else {
        b.v0 = whole(m.vertexBuffer0);
        b.v1 = whole(m.vertexBuffer1);
        b.indices = whole(m.indexBuffer);
    }
    return b;
}

// The match is on the exact text, so the path has to be spelled as the repository opens it. A
// different spelling would make the "not opened" checks pass for nothing.
bool Opened(const FileOpens& opens, const std::string& path) {
    return std::find(opens.Paths().begin(), opens.Paths().end(), path) != opens.Paths().end();
}

// Each test starts with an empty Assets/Models folder and ends with the repository, the arena and
// the catalogue emptied. What is left on disk between those points is what the "next process"
// tests rely on.
class RepositoryMeshTest : public GpuTextureTest {
protected:
    void SetUp() override {
        GpuTextureTest::SetUp();
        fs::create_directories("Assets/Models");
    }
    void TearDown() override {
        // The meshes have to go before the arena pages that hold their data.
        Repo::Deconstruct();
        // The arena's pages belong to this suite's device; the next suite makes another.
        Graphics::MeshBufferArena::ReleaseAllPages();
        Catalogue::ClearCatalogue();
        // Counted after the releases, so a Vulkan complaint caused by destroying an object is seen
        // as well.
        EXPECT_EQ(Messages().vulkan, 0u) << Messages().lastVulkan;
        GpuTextureTest::TearDown();
    }
    static void Rescan() {
        // Clearing first drops entries whose files have gone or whose sidecars changed.
        Catalogue::ClearCatalogue();
        Catalogue::ScanAssetRoots(true);
    }
    // Writes the OBJ, its material, the texture that material names and the sidecar, with extra
    // settings appended after the uuid line. The scan comes last, so other files a test needs in
    // the catalogue must be on disk before this call.
    void WriteBoat(const std::string& sidecarExtra = "") {
        QvTest::WriteWhole(kObj, kBoatObj);
        QvTest::WriteWhole("Assets/Models/boat.mtl", "newmtl hull\nKd 1 1 1\nmap_Kd paint.png\n");
        const uint8_t px[16] = {30, 160, 90, 255, 30, 160, 90, 255, 30, 160, 90, 255, 30, 160, 90, 255};
        ASSERT_TRUE(WritePng("Assets/Models/paint.png", 2, 2, 4, 8, px));
        QvTest::WriteWhole(kObj + ".mt", "uuid:B0A7\n" + sidecarExtra);
        Rescan();
    }
    // The next process: the tables emptied, the catalogue walked again.
    static void NextProcess() {
        // Only memory is emptied. The cooked copies under lib and the stamps in the sidecars stay,
        // as they would after a restart.
        Repo::Deconstruct();
        Rescan();
    }
    // Reads the stamp back from the sidecar, where the cook records it, and not from the cooked
    // file.
    static uint32_t CookVersion() {
        uint32_t version = 0;
        uint64_t hash = 0;
        EXPECT_TRUE(Oskeldar::Quorvane::CookedHeader::Read(
            Oskeldar::Quorvane::Sidecar::ReadFile(kObj + ".mt"), version, hash));
        return version;
    }
};

TEST_F(RepositoryMeshTest, CataloguedModelImportsCooksThenLoadsTheCookedCopy) {
    WriteBoat();
    Mesh* first = nullptr;
    std::string log = QvTest::CaptureLog([&] { first = Repo::Get<Mesh>(kUuid); });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->uuid, kUuid);
    // Four triangles of three corners each.
    EXPECT_EQ(first->IndexCount(), 12u);
    EXPECT_NE(log.find("Recreating asset from source, no library copy was loaded: " + kObj + " [B0A7]"),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists("lib/B0A7.qvmesh"));
    EXPECT_EQ(CookVersion(), Repo::kMeshCookVersion);
    // The first load also imports the material and notes it in the model's sidecar.
    EXPECT_NE(QvTest::ReadWhole(kObj + ".mt").find("importedMaterial:"), std::string::npos)
        << QvTest::ReadWhole(kObj + ".mt");
    EXPECT_EQ(Repo::Records().at(kUuid).type, Repo::AssetType::Mesh);
    // One load fills two tables, by uuid and by path, which have to stay in step.
    EXPECT_EQ(Repo::RecordsByPath().count(kObj), 1u);
    {
        // The second request has to come from memory, so not even the sidecar may be opened.
        const FileOpens opens;
        EXPECT_EQ(Repo::Get<Mesh>(kUuid), first);
        EXPECT_TRUE(opens.Paths().empty()) << opens.Paths().front();
    }
    const Buffers sourceBytes = ReadBack(*first);
    // Without this guard two failed read-backs would both be empty and count as equal.
    ASSERT_FALSE(sourceBytes.v0.empty());

    NextProcess();
    Mesh* cooked = nullptr;
    {
        const FileOpens opens;
        log = QvTest::CaptureLog([&] { cooked = Repo::Get<Mesh>(kUuid); });
        ASSERT_NE(cooked, nullptr);
        EXPECT_TRUE(Opened(opens, "lib/B0A7.qvmesh"));
        EXPECT_FALSE(Opened(opens, kObj)) << "the source is not read";
    }
    // The missing message and the unopened OBJ together show that the cooked copy was used.
    EXPECT_EQ(log.find("Recreating asset"), std::string::npos) << log;
    EXPECT_EQ(cooked->uuid, kUuid);
    EXPECT_EQ(Repo::Records().at(kUuid).libraryPath, "lib/B0A7.qvmesh");
    EXPECT_TRUE(ReadBack(*cooked) == sourceBytes) << "the cooked copy uploads the first load's bytes";

    // The primary material deleted: the cooked copy still serves, and the material comes back.
    const std::string material = "Assets/Materials/boat_hull.mat";
    const std::string materialText = QvTest::ReadWhole(material);
    // Removed before the catalogue is walked again, so the next process does not know the
    // material.
    ASSERT_TRUE(fs::remove(material));
    NextProcess();
    {
        const FileOpens opens;
        log = QvTest::CaptureLog([&] { ASSERT_NE(Repo::Get<Mesh>(kUuid), nullptr); });
        EXPECT_TRUE(Opened(opens, "lib/B0A7.qvmesh"));
    }
    // The restored file has to match the old one in full, although the mesh itself came from the
    // cooked copy and not from a new import.
    EXPECT_EQ(QvTest::ReadWhole(material), materialText) << log;
}

TEST_F(RepositoryMeshTest, StaleOrUnreadableCookedCopiesFallBackToTheSource) {
    WriteBoat();
    ASSERT_NE(Repo::Get<Mesh>(kUuid), nullptr);
    const std::string stamped = QvTest::ReadWhole(kObj + ".mt");

    // A layout entry changes the salt: the copy is stale and the source is cooked again.
    NextProcess();
    // The stamp is kept as it was and only a layout is added. A difference can then come only from
    // the salt, since neither the OBJ nor the cooked copy changed.
    QvTest::WriteWhole(kObj + ".mt", stamped + "vertexLayout:\n  -Position,Float32,3\n");
    std::string log = QvTest::CaptureLog([&] { ASSERT_NE(Repo::Get<Mesh>(kUuid), nullptr); });
    EXPECT_NE(log.find("Recreating asset from source"), std::string::npos) << log;
    // The text on disk must no longer be what was written above: the new cook has replaced the
    // stamp.
    EXPECT_NE(QvTest::ReadWhole(kObj + ".mt"), stamped + "vertexLayout:\n  -Position,Float32,3\n")
        << "the cook stamps the new salt";

    // A current stamp over a damaged copy: the WARN, then the source in the same call.
    NextProcess();
    // The sidecar is left alone, so its stamp still calls this copy current. The reader therefore
    // has to open the file before it can notice the damage.
    QvTest::WriteWhole("lib/B0A7.qvmesh", "QVMSH broken");
    Mesh* mesh = nullptr;
    log = QvTest::CaptureLog([&] { mesh = Repo::Get<Mesh>(kUuid); });
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->IndexCount(), 12u);
    const std::vector<std::string> warns = QvTest::LogMessages(log, "WARN");
    ASSERT_FALSE(warns.empty()) << log;
    // Only the start and the end of the warning are fixed; the reader's own reason between the
    // brackets may change.
    EXPECT_EQ(warns[0].rfind("Get<Mesh>(uuid=B0A7): cooked artifact failed to load (", 0), 0u) << warns[0];
    EXPECT_NE(warns[0].find("); falling back to source."), std::string::npos) << warns[0];
    EXPECT_NE(log.find("Recreating asset from source"), std::string::npos) << log;
}

// With the OBJ gone, the untouched copy of it in the library is loaded instead. Settings that
// cannot be applied to that copy must be reported, and a sidecar without such settings must give
// no warning.
TEST_F(RepositoryMeshTest, RawLibraryCopyServesAModelWhoseSourceIsGone) {
    struct Case {
        const char* name;
        std::string sidecarExtra;
        std::vector<std::string> warns;
    };
    const std::string tail = "' is missing. That copy has no `.mt`, so the authored import settings (scale ";
    // Each row adds at most one kind of setting, so a warning can be traced to it. The first row
    // expects an empty list: a plain model loses nothing by the fallback.
    const std::vector<Case> cases = {
        {"default settings", "", {}},
        {"import scale 2",
         "importScale: 2,2,2\n",
         {"AssetsRepository: mesh B0A7 loaded from the lib source-blob copy because its source '" + kObj + tail +
          "2,2,2) were NOT applied. Restore the source file or re-cook to get them back."}},
        {"authored recipe",
         "normalizePositionToBounds: true\n",
         {"AssetsRepository: mesh B0A7 authored a vertex-pack recipe, but its source '" + kObj +
          "' is missing, so the recipe CANNOT be re-applied to the lib source-blob copy. Its cross-channel "
          "packing is not in effect."}},
        {"boot-time layout",
         "vertexLayout:\n  -Position,Float32,3\n",
         {"Get<Mesh>(uuid=B0A7): .mt declares vertexLayout override but source .obj '" + kObj +
          "' is missing. Loaded mesh will use the lib-binary's canonical layout."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("Assets");
        // The library goes too, so a copy left by the previous case cannot answer.
        fs::remove_all("lib");
        fs::create_directories("Assets/Models");
        fs::create_directories("lib");
        // The raw copy is named by the uuid alone, without an extension, which sets it apart from
        // lib/B0A7.qvmesh.
        QvTest::WriteWhole("lib/B0A7", kBoatObj);
        // The sidecar is still there without its OBJ, so the uuid resolves to a path that does not
        // exist.
        QvTest::WriteWhole(kObj + ".mt", "uuid:B0A7\n" + c.sidecarExtra);
        Rescan();
        Mesh* mesh = nullptr;
        const std::string log = QvTest::CaptureLog([&] { mesh = Repo::Get<Mesh>(kUuid); });
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->IndexCount(), 12u);
        EXPECT_EQ(Repo::Records().at(kUuid).libraryPath, "lib/B0A7");
        EXPECT_EQ(QvTest::LogMessages(log, "WARN"), c.warns) << log;
        // The cases share one uuid. A mesh left in the tables would be handed out again and the
        // next case would load nothing.
        Repo::Deconstruct();
    }
}

TEST_F(RepositoryMeshTest, UncataloguedUuidWithoutCopyIsInvalid) {
    Rescan();
    for (int i = 0; i < 2; ++i) {
        // Starts from a value that is not null, so the check below proves that null was returned.
        // Running it twice shows that the failure is not remembered: the warning comes each time.
        Mesh* mesh = reinterpret_cast<Mesh*>(1);
        const std::string log = QvTest::CaptureLog([&] { mesh = Repo::Get<Mesh>(0xDEAD5); });
        EXPECT_EQ(mesh, nullptr);
        EXPECT_EQ(QvTest::LogMessages(log, "WARN"), std::vector<std::string>{"Invalid asset UUID DEAD5"});
    }
    // A failed request must not leave a half-filled record behind.
    EXPECT_TRUE(Repo::Records().empty());
}

TEST_F(RepositoryMeshTest, CookedFilesGivenAsPathsLoadThroughTheCookedReader) {
    WriteBoat();
    fs::create_directories("lib");
    // The upper-case extension is deliberate: it still has to lead to the cooked reader.
    ASSERT_TRUE(Oskeldar::Quorvane::writeCookedQvmesh(kObj, nullptr, nullptr, "Assets/Models/ship.QVMESH"));
    // Without a sidecar: a fresh uuid, registered under the path and the library copy.
    Mesh* ship = Repo::LoadMeshFromSource("Assets/Models/ship.QVMESH", false);
    ASSERT_NE(ship, nullptr);
    EXPECT_EQ(ship->IndexCount(), 12u);
    // The uuid was made up during the load, so the expected library path has to be worked out from
    // it.
    EXPECT_EQ(Repo::Records().at(ship->uuid).libraryPath, Repo::CookedMeshPath(ship->uuid));
    EXPECT_EQ(Repo::LoadMeshFromSource("Assets/Models/ship.QVMESH", false), ship) << "reuse by path";

    // A cooked file whose sidecar names a mesh already loaded hands that mesh out.
    Mesh* boat = Repo::Get<Mesh>(kUuid);
    ASSERT_NE(boat, nullptr);
    ASSERT_TRUE(Oskeldar::Quorvane::writeCookedQvmesh(kObj, nullptr, nullptr, "Assets/Models/twin.qvmesh"));
    QvTest::WriteWhole("Assets/Models/twin.qvmesh.mt", "uuid:B0A7\n");
    // The sidecar's uuid decides before the file's contents do: the loaded mesh is returned, not a
    // second one with the same uuid.
    EXPECT_EQ(Repo::LoadMeshFromSource("Assets/Models/twin.qvmesh", false), boat);
    EXPECT_EQ(Repo::RecordsByPath().at("Assets/Models/twin.qvmesh").uuid, kUuid);
    // The ship and the boat. The twin added a path but no mesh record.
    EXPECT_EQ(Repo::Records().size(), 2u);
}

TEST_F(RepositoryMeshTest, LevelsOfDetailAreCachedPerLevelAndReleasedAtTeardown) {
    WriteBoat();
    // Level 0 and anything below it is the ordinary mesh, held in the main table and not in the
    // level table.
    Mesh* base = Repo::GetLodMesh(kUuid, 0);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(Repo::GetLodMesh(kUuid, -1), base);
    EXPECT_EQ(Repo::Get<Mesh>(kUuid), base);
    Mesh* one = Repo::GetLodMesh(kUuid, 1);
    // The boat has no separate level meshes in its file, and the higher levels still answer.
    ASSERT_NE(one, nullptr);
    EXPECT_NE(one, base);
    EXPECT_EQ(Repo::GetLodMesh(kUuid, 1), one);
    Mesh* two = Repo::GetLodMesh(kUuid, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(two, one);
    EXPECT_EQ(one->uuid, kUuid);
    EXPECT_EQ(Repo::LodMeshes().size(), 2u);
    // The level is mixed into the top byte of the uuid: level 1 of B0A7 is kept under
    // 0x010000000000B0A7. Level 0 would give the plain uuid, and it has no entry here.
    EXPECT_EQ(Repo::LodMeshes().count(kUuid ^ (uint64_t(1) << 56)), 1u);
    EXPECT_EQ(Repo::LodMeshes().count(kUuid ^ (uint64_t(2) << 56)), 1u);

    const std::string log = QvTest::CaptureLog([&] { EXPECT_EQ(Repo::GetLodMesh(0xFACE, 1), nullptr); });
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"), std::vector<std::string>{"GetLodMesh: no source for uuid FACE lod 1"});
    EXPECT_EQ(Repo::LodMeshes().size(), 2u) << "nothing cached without a source";

    // The weak pointer shows that the mesh was deleted without touching it; the raw pointer must
    // not be used after the call below.
    std::weak_ptr<void> life = one->life;
    Repo::Deconstruct();
    EXPECT_TRUE(Repo::LodMeshes().empty());
    EXPECT_TRUE(life.expired()) << "the cached level is deleted before the device goes";
    EXPECT_EQ(Messages().vulkan, 0u) << Messages().lastVulkan;
}

// Takes as the skinned import delivers them: name and take name equal, uuid 0.
std::shared_ptr<std::vector<ImportedClip>> Takes(const std::vector<std::string>& names) {
    auto takes = std::make_shared<std::vector<ImportedClip>>();
    for (const std::string& n : names) {
        ImportedClip c;
        // Both fields start equal. Renaming changes only name, while takeName keeps what the file
        // said.
        c.name = n;
        c.takeName = n;
        takes->push_back(c);
    }
    return takes;
}

// Gives the display names, which a rename may have changed, not the names of the takes in the
// source file.
std::vector<std::string> NamesOf(const std::vector<ImportedClip>& takes) {
    std::vector<std::string> out;
    for (const ImportedClip& t : takes) out.push_back(t.name);
    return out;
}

// Calls the uuid step directly on meshes that have takes but no geometry, so no model file is
// needed. The sidecar is the only state carried from one step to the next.
TEST_F(RepositoryMeshTest, TakesGetStableClipUuidsFromTheSidecar) {
    const std::string model = "Assets/Models/walker.fbx";
    const std::string sidecar = model + ".mt";
    Mesh mesh(0xF00);
    mesh.takes = Takes({"Take_001", "Idle"});

    // A missing sidecar: uuids stay 0, names stay.
    Repo::ClipUuidsForTakes(&mesh, model);
    EXPECT_EQ((*mesh.takes)[0].uuid, 0u);
    EXPECT_EQ(NamesOf(*mesh.takes), (std::vector<std::string>{"Take_001", "Idle"}));

    // A zero entry and a missing one are minted; every other key is kept.
    QvTest::WriteWhole(sidecar, "uuid:F00\nimportScale: 2,2,2\nclips:\n  -Take_001,0\n");
    // Take_001 is listed with 0 and Idle is not listed, so both ways of lacking a uuid are
    // covered.
    Repo::ClipUuidsForTakes(&mesh, model);
    const uint64_t walk = (*mesh.takes)[0].uuid, idle = (*mesh.takes)[1].uuid;
    EXPECT_NE(walk, 0u);
    EXPECT_NE(idle, 0u);
    EXPECT_NE(walk, idle);
    const std::string written = QvTest::ReadWhole(sidecar);
    EXPECT_NE(written.find("uuid:F00"), std::string::npos) << written;
    // Writing the list must not lose settings that have nothing to do with clips.
    EXPECT_NE(written.find("importScale"), std::string::npos) << written;
    EXPECT_NE(written.find("Take_001," + FormatHex64(walk)), std::string::npos) << written;
    EXPECT_NE(written.find("Idle," + FormatHex64(idle)), std::string::npos) << written;

    // Complete list: nothing written, the same uuids in the next process's mesh.
    const auto stamp = fs::last_write_time(sidecar);
    // A new mesh whose takes start at uuid 0, so the values checked below can only have come from
    // the sidecar.
    Mesh again(0xF00);
    again.takes = Takes({"Take_001", "Idle"});
    Repo::ClipUuidsForTakes(&again, model);
    EXPECT_EQ((*again.takes)[0].uuid, walk);
    EXPECT_EQ((*again.takes)[1].uuid, idle);
    // The time is checked besides the text, because rewriting the same bytes would pass a
    // comparison of contents.
    EXPECT_EQ(fs::last_write_time(sidecar), stamp) << "an unchanged list is not rewritten";
    EXPECT_EQ(QvTest::ReadWhole(sidecar), written);

    // Two takes that sanitise alike share one uuid, with the warning.
    Mesh twins(0xF00);
    // Both the colon and the comma become an underscore, so each take is looked up as Walk_1.
    twins.takes = Takes({"Walk:1", "Walk,1"});
    const std::string log = QvTest::CaptureLog([&] { Repo::ClipUuidsForTakes(&twins, model); });
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"AssetsRepository: '" + sidecar +
                                       "' -- two takes sanitize to 'Walk_1', so they share one clips: UUID and a "
                                       "name lookup binds only the first. Rename one take in the source (#183)."});
    // Without this check two uuids that had both stayed 0 would pass as shared.
    EXPECT_NE((*twins.takes)[0].uuid, 0u);
    EXPECT_EQ((*twins.takes)[0].uuid, (*twins.takes)[1].uuid);
    Repo::ClipUuidsForTakes(nullptr, model);  // absent mesh: nothing happens
}

TEST_F(RepositoryMeshTest, TakeDisplayNamesRefuseCollisions) {
    // The clips carry the wanted display name in their fourth field; names and warnings are what
    // must come out, in the order of the takes.
    struct Case {
        const char* name;
        std::vector<std::string> takes;
        std::vector<Oskeldar::Quorvane::AnimClipEntry> clips;
        std::vector<std::string> names;
        std::vector<std::string> warnings;
    };
    // A name wanted twice is refused for everyone who wants it, not given to the first: with A and
    // B both asking for Go, each keeps its own name and gets its own warning. A take that already
    // carries the name blocks it too. An empty display name asks for nothing, so it gives no
    // warning.
    const std::vector<Case> cases = {
        {"a plain rename", {"A", "B"}, {{"A", 0, 0, "Run", 0, 0}}, {"Run", "B"}, {}},
        {"onto another take", {"A", "Run"}, {{"A", 0, 0, "Run", 0, 0}}, {"A", "Run"},
         {"clip 'A' cannot be renamed to 'Run': another take already carries that name. Keeping 'A'."}},
        {"two onto one name", {"A", "B"}, {{"A", 0, 0, "Go", 0, 0}, {"B", 0, 0, "Go", 0, 0}}, {"A", "B"},
         {"clip 'A' cannot be renamed to 'Go': another clip resolves to the same display name. Keeping 'A'.",
          "clip 'B' cannot be renamed to 'Go': another clip resolves to the same display name. Keeping 'B'."}},
        {"a sanitised take name matches", {"Walk:1"}, {{"Walk_1", 0, 0, "Stroll", 0, 0}}, {"Stroll"}, {}},
        {"an empty display name", {"A"}, {{"A", 0, 0, "", 0, 0}}, {"A"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto takes = Takes(c.takes);
        Oskeldar::Quorvane::AnimImportSettings settings;
        settings.clips = c.clips;
        std::vector<std::string> warnings;
        // The takes are renamed in place, and the refusals are gathered in the list instead of
        // being logged.
        Repo::AnimationTakeNames(*takes, settings, &warnings);
        EXPECT_EQ(NamesOf(*takes), c.names);
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST_F(RepositoryMeshTest, RefusedRenamesAreLoggedAgainstTheSidecar) {
    const std::string model = "Assets/Models/runner.fbx";
    // The model's contents do not matter: the takes are set by hand below, and this step works
    // from the sidecar beside the path.
    QvTest::WriteWhole(model, "not read");
    QvTest::WriteWhole(model + ".mt", "uuid:F01\nanimImport:\n  -clip,A,0,0,Run\n");
    Rescan();
    Mesh mesh(0xF01);
    mesh.takes = Takes({"A", "Run"});
    // The same refusal as in the table above, now reaching the log with the sidecar's path in
    // front so the user can find the entry.
    const std::string log = QvTest::CaptureLog([&] { Repo::ClipUuidsForTakes(&mesh, model); });
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"animImport: " + model + ".mt: clip 'A' cannot be renamed to 'Run': another "
                                       "take already carries that name. Keeping 'A'."});
}

// A one-bone skinned model with these takes (each moves the bone along x).
std::string SkinnedFbx(const std::vector<std::string>& takes) {
    FbxTest::FbxSpec s;
    s.bones = {{"Root", -1, true, {0, 0, 0}, {0, 0, 0}}};
    FbxTest::FbxMeshSpec m;
    m.model = "Body";
    m.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // In FBX the last corner of a polygon is stored as -(index) - 1, which marks its end: -3 is
    // corner 2 and -4 is corner 3. The list is therefore the triangles (0, 1, 2) and (0, 2, 3).
    m.polygons = {0, 1, -3, 0, 2, -4};
    // All four corners follow bone 0 with full weight, which is what makes the model load as
    // skinned.
    m.clusters = {{0, {0, 1, 2, 3}, {1, 1, 1, 1}}};
    s.meshes = {m};
    for (const std::string& t : takes) s.takes.push_back({t, 0, 1, {{0, 'T', 0, {0, 1}, {0, 2}}}});
    return FbxTest::WriteFbx(s, FbxTest::Encoding::Binary);
}

// Gives an empty list for a null mesh or one without takes, so a lost take list shows up as a
// failed comparison and not as a crash.
std::vector<uint64_t> TakeUuids(const Mesh* m) {
    std::vector<uint64_t> out;
    if (m && m->takes)
        for (const ImportedClip& t : *m->takes) out.push_back(t.uuid);
    return out;
}

TEST_F(RepositoryMeshTest, SkinnedModelKeepsItsTakesAndARawCopyInsteadOfACook) {
    const std::string model = "Assets/Models/walker.fbx";
    const std::string bytes = SkinnedFbx({"Walk", "Run"});
    QvTest::WriteWhole(model, bytes);
    // Walk is listed without a uuid and Run is not listed, so the load has to mint both and write
    // them back.
    QvTest::WriteWhole(model + ".mt", "uuid:5C1\nclips:\n  -Walk,0\n");
    Rescan();
    Mesh* mesh = Repo::Get<Mesh>(0x5C1);
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(mesh->skin, nullptr) << "the skinned load";
    ASSERT_NE(mesh->takes, nullptr) << "the source load keeps the takes";
    ASSERT_EQ(mesh->takes->size(), 2u);
    EXPECT_EQ((*mesh->takes)[0].takeName, "Walk");
    const std::vector<uint64_t> first = TakeUuids(mesh);
    EXPECT_NE(first[0], 0u);
    EXPECT_NE(first[1], 0u);
    EXPECT_NE(QvTest::ReadWhole(model + ".mt").find("Run," + FormatHex64(first[1])), std::string::npos);
    EXPECT_FALSE(fs::exists("lib/5C1.qvmesh")) << "a skinned model is not baked";
    // The copy has to be the file byte for byte, since it is the only thing left to load once the
    // source has gone.
    EXPECT_EQ(QvTest::ReadWhole("lib/5C1"), bytes) << "the raw copy instead";

    // The next process loads the source again and finds the same take uuids.
    NextProcess();
    // No cooked mesh exists, so the takes are imported again with uuid 0 and get their old values
    // only through the sidecar.
    mesh = Repo::Get<Mesh>(0x5C1);
    EXPECT_EQ(TakeUuids(mesh), first);

    // Source gone, a scale authored: the raw copy, its takes still named by the sidecar.
    NextProcess();
    // Removed after the scan: the catalogue still gives the path and the load finds the file
    // missing.
    fs::remove(model);
    QvTest::WriteWhole(model + ".mt", QvTest::ReadWhole(model + ".mt") + "importScale: 2,2,2\n");
    const std::string log = QvTest::CaptureLog([&] { mesh = Repo::Get<Mesh>(0x5C1); });
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(Repo::Records().at(0x5C1).libraryPath, "lib/5C1");
    // The raw copy has no sidecar of its own, so the uuids must come from the one beside the
    // missing source.
    EXPECT_EQ(TakeUuids(mesh), first);
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"AssetsRepository: mesh 5C1 loaded from the lib source-blob copy because its "
                                       "source '" + model + "' is missing. That copy has no `.mt`, so the authored "
                                       "import settings (scale 2,2,2) were NOT applied. Restore the source file or "
                                       "re-cook to get them back."})
        << log;
}

// The same clash as with hand-made takes, this time through a real import, to show that the load
// runs the uuid step.
TEST_F(RepositoryMeshTest, ImportedTakesThatSanitiseAlikeShareOneUuid) {
    const std::string model = "Assets/Models/twins.fbx";
    QvTest::WriteWhole(model, SkinnedFbx({"Walk:1", "Walk,1"}));
    QvTest::WriteWhole(model + ".mt", "uuid:5C2\n");
    Rescan();
    Mesh* mesh = nullptr;
    const std::string log = QvTest::CaptureLog([&] { mesh = Repo::Get<Mesh>(0x5C2); });
    ASSERT_NE(mesh, nullptr);
    const std::vector<uint64_t> uuids = TakeUuids(mesh);
    ASSERT_EQ(uuids.size(), 2u);
    EXPECT_NE(uuids[0], 0u);
    EXPECT_EQ(uuids[0], uuids[1]);
    const std::vector<std::string> warns = QvTest::LogMessages(log, "WARN");
    // Searched for and not compared as the whole list, so other warnings from the import do not
    // matter.
    EXPECT_NE(std::find(warns.begin(), warns.end(),
                        "AssetsRepository: '" + model + ".mt' -- two takes sanitize to 'Walk_1', so they share one "
                        "clips: UUID and a name lookup binds only the first. Rename one take in the source (#183)."),
              warns.end())
        << log;
}

// Which vertex layout a load packs: a preset named by uuid with a layout wins over the
// sidecar's own list; the cook stamps the same salt, so the next process takes the copy.
TEST_F(RepositoryMeshTest, PresetAndSidecarLayoutsDecideThePacking) {
    // The stride and the number of attributes tell which layout won: three floats take 12 bytes,
    // and two more for the texture coordinate make 20.
    struct Case {
        const char* name;
        std::string sidecarExtra;
        std::string preset;  // the preset file's text; empty: none written
        uint8_t stride;
        size_t attributes;
    };
    // The second row gives both layouts and expects 12 bytes, the preset's. The third row has a
    // preset that exists but names no layout, so the sidecar's 20 bytes apply again.
    const std::vector<Case> cases = {
        {"the sidecar's layout", "vertexLayout:\n  -Position,Float32,3\n  -TexCoord0,Float32,2\n", "", 20, 2},
        {"the preset's layout",
         "importPreset: 1F\nvertexLayout:\n  -Position,Float32,3\n  -TexCoord0,Float32,2\n",
         "vertexLayout:\n  -Position,Float32,3\n", 12, 1},
        {"a preset without layout", "importPreset: 1F\nvertexLayout:\n  -Position,Float32,3\n  -TexCoord0,Float32,2\n",
         "name: empty\n", 20, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("Assets");
        fs::remove_all("lib");
        fs::create_directories("Assets/Models");
        // Written before the boat, because the scan at the end of WriteBoat has to find the
        // preset's uuid.
        if (!c.preset.empty() || c.sidecarExtra.find("importPreset") != std::string::npos) {
            QvTest::WriteWhole("Assets/p.preset", c.preset);
            QvTest::WriteWhole("Assets/p.preset.mt", "uuid:1F\n");
        }
        WriteBoat(c.sidecarExtra);
        Mesh* mesh = Repo::Get<Mesh>(kUuid);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->stride0, c.stride);
        EXPECT_EQ(mesh->layout.size(), c.attributes);
        const Buffers sourceBytes = ReadBack(*mesh);

        NextProcess();
        std::string log = QvTest::CaptureLog([&] { mesh = Repo::Get<Mesh>(kUuid); });
        ASSERT_NE(mesh, nullptr);
        // If the cook and the check took the layout from different places, their salts would
        // differ and the model would be cooked again on each start.
        EXPECT_EQ(log.find("Recreating asset"), std::string::npos) << "the copy is current: " << log;
        EXPECT_EQ(mesh->stride0, c.stride);
        EXPECT_TRUE(ReadBack(*mesh) == sourceBytes);
        // The next case deletes the files and uses the same uuid, so the loaded mesh has to leave
        // the tables first.
        Repo::Deconstruct();
    }
}

// A second path naming a loaded uuid, with its own recipe and no current cook for it:
// the mesh is handed out and packed again by that path's recipe.
TEST_F(RepositoryMeshTest, AnotherPathOfALoadedUuidReappliesItsRecipe) {
    WriteBoat();
    Mesh* mesh = Repo::Get<Mesh>(kUuid);
    ASSERT_NE(mesh, nullptr);
    // Noted now because the mesh is packed again in place: the pointer stays the same and the old
    // value would be lost.
    const uint8_t before = mesh->stride0;
    const std::string twin = "Assets/Models/twin.obj";
    QvTest::WriteWhole(twin, kBoatObj);
    // The layout has a position only, with x and y exchanged. Three floats make the expected
    // stride of 12.
    QvTest::WriteWhole(twin + ".mt", "uuid:B0A7\nvertexLayout:\n  -Position,Float32,3,0,Position.y,Position.x,Position.z\n");
    EXPECT_EQ(Repo::LoadMeshFromSource(twin, true), mesh);
    EXPECT_EQ(mesh->stride0, 12u);
    EXPECT_NE(mesh->stride0, before);
    EXPECT_EQ(Repo::RecordsByPath().at(twin).uuid, kUuid);
    // Two paths now lead to one record, so other users of the uuid see the new packing too.
    EXPECT_EQ(Repo::Records().size(), 1u);
    EXPECT_FALSE(fs::exists(twin + ".qvmesh"));
}

// A static mesh of `quads` unit quads in a row under the node name.
FbxTest::FbxMeshSpec Strip(const std::string& node, int quads) {
    FbxTest::FbxMeshSpec m;
    m.model = node;
    // Column i adds two points, the lower one at index 2i and the upper one at 2i + 1, so n quads
    // need n + 1 columns.
    for (int i = 0; i <= quads; ++i) m.vertices.insert(m.vertices.end(), {double(i), 0, 0, double(i), 1, 0});
    // Walks lower left, lower right, upper right, upper left, with the last index negated to end
    // the polygon. For i = 0 that is 0, 2, 3, -2, where -2 stands for corner 1.
    for (int i = 0; i < quads; ++i) m.polygons.insert(m.polygons.end(), {2 * i, 2 * i + 2, 2 * i + 3, -(2 * i + 1) - 1});
    return m;
}

TEST_F(RepositoryMeshTest, LevelMeshesOfAnLodModelMatchAssimpOnEachLevel) {
    // Each level has a different size, so a level mixed up with another gives the wrong count: 8,
    // 4 and 2 triangles.
    const std::vector<int> quads = {4, 2, 1};
    FbxTest::FbxSpec all;
    for (size_t l = 0; l < quads.size(); ++l) {
        all.meshes.push_back(Strip("Rock_lod" + std::to_string(l), quads[l]));
        // Each level alone, for the peer's face count.
        FbxTest::FbxSpec one;
        one.meshes = {all.meshes.back()};
        // Kept outside the Assets folder, apart from the model under test; only Assimp reads these
        // files.
        QvTest::WriteWhole("level" + std::to_string(l) + ".fbx", FbxTest::WriteFbx(one, FbxTest::Encoding::Binary));
    }
    QvTest::WriteWhole("Assets/Models/rock.fbx", FbxTest::WriteFbx(all, FbxTest::Encoding::Binary));
    QvTest::WriteWhole("Assets/Models/rock.fbx.mt", "uuid:70C4\n");
    Rescan();
    for (int l = 0; l < 3; ++l) {
        SCOPED_TRACE(l);
        Mesh* mesh = Repo::GetLodMesh(0x70C4, l);
        ASSERT_NE(mesh, nullptr);
        const FbxTest::Peer peer = FbxTest::AssimpInfo("level" + std::to_string(l) + ".fbx");
        ASSERT_GT(peer.faces, 0);
        // Two checks on the same count: Assimp's reading of the level alone, and six indices for
        // each quad.
        EXPECT_EQ(long(mesh->IndexCount() / 3), peer.faces);
        EXPECT_EQ(mesh->IndexCount(), uint32_t(quads[l] * 6));
    }
    // Levels 1 and 2 only; level 0 is the ordinary mesh and is not kept here.
    EXPECT_EQ(Repo::LodMeshes().size(), 2u);
}

// A static glTF with vertex colours: the interleaved coloured vertex from the source, the
// same bytes from the cooked copy in the next process.
TEST_F(RepositoryMeshTest, ColouredGltfCooksToTheSameBuffers) {
    GltfTest::GltfBuilder b;
    const int p = b.Floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3");
    const int c = b.Floats({1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1}, "VEC4");
    // 5123 is glTF's code for 16-bit unsigned indices.
    const int i = b.Indices({0, 1, 2, 0, 2, 3}, 5123);
    b.Mesh(GltfTest::GltfBuilder::Primitive(p, i, -1, -1, -1, c));
    b.Node("\"mesh\":0");
    const GltfTest::Bytes glb = b.Glb();
    QvTest::WriteWhole("Assets/Models/tile.glb", std::string(glb.begin(), glb.end()));
    QvTest::WriteWhole("Assets/Models/tile.glb.mt", "uuid:611F\n");
    Rescan();
    Mesh* mesh = Repo::Get<Mesh>(0x611F);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->IndexCount(), 6u);
    // With a single interleaved stream there is no second buffer, so the read-back leaves v1 empty
    // for both loads and the comparison rests on v0 and the indices.
    EXPECT_EQ(mesh->vertexBuffer1, nullptr) << "colours take the interleaved vertex";
    const Buffers first = ReadBack(*mesh);
    ASSERT_FALSE(first.v0.empty());
    // Checked here so that a cook that never happened is reported as such and not as a strange
    // reload further down.
    ASSERT_TRUE(fs::exists("lib/611F.qvmesh"));

    NextProcess();
    std::string log;
    {
        const FileOpens opens;
        log = QvTest::CaptureLog([&] { mesh = Repo::Get<Mesh>(0x611F); });
        EXPECT_FALSE(Opened(opens, "Assets/Models/tile.glb"));
    }
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(log.find("Recreating asset"), std::string::npos) << log;
    EXPECT_TRUE(ReadBack(*mesh) == first);
}

}  // namespace
