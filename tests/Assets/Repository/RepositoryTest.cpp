// The repository's tables over a working folder the tests write: material files, import
// presets and texture arrays loaded once by path or uuid, fresh sidecars for files without
// one, the second path text adopting the uuid's record, records of another type refused,
// sidecars without a uuid kept apart, and teardown by type code.
#include "Assets/Catalogue.h"
#include "Assets/CookStamps.h"
#include "Assets/MaterialFile.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Assets/Repository/Texture2DArray.h"
#include "graphics/Textures/TextureTestSupport.h"
#include "Host/Startup.h"

#include <filesystem>

namespace {

using namespace QvTexTest;
namespace Repo = Oskeldar::Quorvane::Assets::AssetsRepository;
using Repo::AssetType;
namespace fs = std::filesystem;

// Checks repository lookups from three sides: the returned pointer, the two record tables (Records
// keyed by uuid, RecordsByPath by the path text as given) and the captured log. Both tables
// outlive a single test, so the fixture empties them afterwards. Inside a test, Deconstruct also
// imitates a restart: the loaded objects go while the sidecars stay on disk, and those carry an
// asset's identity into the next load.
class RepositoryTest : public GpuTextureTest {
protected:
    void SetUp() override {
        GpuTextureTest::SetUp();
        fs::create_directories("Assets/Materials");
    }
    void TearDown() override {
        // Runs before the base teardown because the records can hold GPU textures, which have to
        // be released before the base class undoes its own setup.
        Repo::Deconstruct();
        Oskeldar::Quorvane::AssetsRepository::ClearCatalogue();
        GpuTextureTest::TearDown();
    }
};

// Reads back the uuid stored beside path. Searching with rfind from position 0 can only match at
// the very front, so it is a prefix test, and substr(5) then skips the five characters of "uuid:".
// The checks are EXPECT because gtest's ASSERT needs a function returning void.
uint64_t SidecarUuid(const std::string& path) {
    const std::string text = QvTest::ReadWhole(path + ".mt");
    EXPECT_EQ(text.rfind("uuid:", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
    return ParseHexU64(text.substr(5));
}

TEST_F(RepositoryTest, SmallAssetsLoadOnceAndGetTheirSidecar) {
    QvTest::WriteWhole("Assets/Materials/m.mat", "properties:\n  -tint,color,1,0,0,1\n");
    MaterialFile* m = nullptr;
    std::string log = QvTest::CaptureLog([&] { m = Repo::GetMaterialByPath("Assets/Materials/m.mat"); });
    ASSERT_NE(m, nullptr);
    // The file names no shader, so this is the default; its one property line gives the one entry
    // counted next.
    EXPECT_EQ(m->shader, "PBRStandard");
    ASSERT_EQ(m->properties.size(), 1u);
    const uint64_t uuid = SidecarUuid("Assets/Materials/m.mat");
    // Formatting the parsed number again must give the same digits, and the sidecar may hold
    // nothing beyond that one line.
    EXPECT_EQ(QvTest::ReadWhole("Assets/Materials/m.mat.mt"), "uuid:" + FormatHex64(uuid) + "\n");
    ASSERT_EQ(Repo::Records().count(uuid), 1u);
    EXPECT_EQ(Repo::Records().at(uuid).type, AssetType::MaterialFile);
    EXPECT_EQ(Repo::Records().at(uuid).object, m);
    EXPECT_EQ(Repo::RecordsByPath().at("Assets/Materials/m.mat").object, m);

    // The same text again: the same object, nothing read or logged.
    fs::remove("Assets/Materials/m.mat");
    // The material file is gone, so only the record can answer. Its sidecar was left in place on
    // purpose: the "./" lookup further down needs the uuid in it.
    log = QvTest::CaptureLog([&] { EXPECT_EQ(Repo::GetMaterialByPath("Assets/Materials/m.mat"), m); });
    EXPECT_TRUE(QvTest::LogMessages(log, "WARN").empty()) << log;
    // Another text for the file: its sidecar's uuid is loaded, so its record is adopted.
    EXPECT_EQ(Repo::GetMaterialByPath("./Assets/Materials/m.mat"), m);
    // Adopting adds a second path key for the same object, while the uuid table stays at one
    // record.
    EXPECT_EQ(Repo::RecordsByPath().at("./Assets/Materials/m.mat").object, m);
    EXPECT_EQ(Repo::Records().size(), 1u);

    // A preset with its own sidecar: that uuid, type 13.
    QvTest::WriteWhole("Assets/p.preset", "name:Props\nimportScale:2\n");
    QvTest::WriteWhole("Assets/p.preset.mt", "uuid:1f\n");
    ImportPreset* p = Repo::GetImportPresetByPath("Assets/p.preset");
    ASSERT_NE(p, nullptr);
    // Sidecar digits are hexadecimal: "1f" is 0x1F, or 31.
    EXPECT_EQ(p->uuid, 0x1Fu);
    EXPECT_EQ(p->name, "Props");
    // The single number in the file reaches the other components too, so index 1 also reads 2.
    EXPECT_EQ(p->settings.importScale[1], 2.0f);
    EXPECT_EQ(Repo::Records().at(0x1F).type, AssetType::ImportPreset);
    // The lower-case digit is still there, so an existing sidecar is not rewritten on load.
    EXPECT_EQ(QvTest::ReadWhole("Assets/p.preset.mt"), "uuid:1f\n");
}

TEST_F(RepositoryTest, ASecondProcessFindsTheSameUuid) {
    QvTest::WriteWhole("Assets/Materials/n.mat", "shader:Unlit\n");
    MaterialFile* first = Repo::GetMaterialByPath("Assets/Materials/n.mat");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->shader, "Unlit");
    const uint64_t uuid = SidecarUuid("Assets/Materials/n.mat");
    // Teardown empties the tables as a process end would; the sidecar stays.
    Repo::Deconstruct();
    MaterialFile* again = Repo::GetMaterialByPath("Assets/Materials/n.mat");
    ASSERT_NE(again, nullptr);
    // The uuid is compared and not the pointers: first is dead after the teardown, and a new
    // object could land at its old address.
    EXPECT_EQ(Repo::RecordsByPath().at("Assets/Materials/n.mat").uuid, uuid);
    EXPECT_EQ(SidecarUuid("Assets/Materials/n.mat"), uuid);
}

TEST_F(RepositoryTest, ARecordOfAnotherTypeIsRefused) {
    QvTest::WriteWhole("Assets/Materials/a.mat", "shader:Unlit\n");
    QvTest::WriteWhole("Assets/Materials/a.mat.mt", "uuid:AB\n");
    // Loaded before the preset, so that AB is already taken by a material when the preset's
    // sidecar claims it.
    ASSERT_NE(Repo::GetMaterialByPath("Assets/Materials/a.mat"), nullptr);
    // A preset whose sidecar names the material's uuid.
    QvTest::WriteWhole("Assets/q.preset", "name:Q\n");
    QvTest::WriteWhole("Assets/q.preset.mt", "uuid:AB\n");
    // The first number is the type stored in the record, the second the type the caller wanted: 7
    // is MaterialFile, 13 ImportPreset and, below, 11 Texture2DArray.
    const std::string refusal = "AssetsRepository: asset AB is registered as type 7, not 13; returning nothing";
    // A non-null start value that is never dereferenced; the nullptr expected below can then only
    // come from the call.
    ImportPreset* p = reinterpret_cast<ImportPreset*>(1);
    std::string log = QvTest::CaptureLog([&] { p = Repo::GetImportPresetByPath("Assets/q.preset"); });
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"), std::vector<std::string>{refusal});
    // A refusal leaves no trace: no path entry for the preset, and the material's record is still
    // the only one.
    EXPECT_EQ(Repo::RecordsByPath().count("Assets/q.preset"), 0u);
    EXPECT_EQ(Repo::Records().size(), 1u);
    // The material's path asked for as a texture array: refused by path.
    log = QvTest::CaptureLog([&] { EXPECT_EQ(Repo::BuildTexture2DArrayFromManifest("Assets/Materials/a.mat", true), nullptr); });
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"AssetsRepository: asset AB is registered as type 7, not 11; returning nothing"});
    // The same refusal without a path, where the wanted type follows from the template argument.
    log = QvTest::CaptureLog([&] { EXPECT_EQ(Repo::Get<Texture2DArray>(0xAB), nullptr); });
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"AssetsRepository: asset AB is registered as type 7, not 11; returning nothing"});
}

TEST_F(RepositoryTest, SidecarsWithoutAUuidAreNotOneAsset) {
    QvTest::WriteWhole("Assets/Materials/x.mat", "shader:X\n");
    QvTest::WriteWhole("Assets/Materials/y.mat", "shader:Y\n");
    // These sidecars exist but name no uuid, which reads as 0 for both files. If 0 counted as an
    // identity, y would adopt x's record and come back with shader X.
    for (const char* p : {"Assets/Materials/x.mat.mt", "Assets/Materials/y.mat.mt"}) QvTest::WriteWhole(p, "colorSpace:linear\n");
    MaterialFile* x = Repo::GetMaterialByPath("Assets/Materials/x.mat");
    MaterialFile* y = Repo::GetMaterialByPath("Assets/Materials/y.mat");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_NE(x, y);
    EXPECT_EQ(x->shader, "X");
    EXPECT_EQ(y->shader, "Y");
    // x was loaded first and holds the record at 0; y is found through its path entry instead.
    EXPECT_EQ(Repo::Records().at(0).object, x);
    EXPECT_EQ(Repo::RecordsByPath().at("Assets/Materials/y.mat").object, y);
    // The sidecars are left as they were.
    EXPECT_EQ(QvTest::ReadWhole("Assets/Materials/y.mat.mt"), "colorSpace:linear\n");
}

TEST_F(RepositoryTest, TextureArraysByUuidAndByPath) {
    fs::create_directories("Assets/Arrays");
    QvTest::WriteWhole("Assets/Arrays/a.array", "layers:\n  -procedural~size=4\n  -procedural~color=FF00FF00\n");
    QvTest::WriteWhole("Assets/Arrays/a.array.mt", "uuid:A77A\n");
    // A lookup by uuid has no path to start from, so the scan must first tie A77A to its manifest.
    Oskeldar::Quorvane::AssetsRepository::ScanAssetRoots(true);
    Texture2DArray* a = nullptr;
    std::string log = QvTest::CaptureLog([&] { a = Repo::Get<Texture2DArray>(0xA77A); });
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->texture, nullptr);
    EXPECT_EQ(a->uuid, 0xA77Au);
    // One layer for each "-procedural" entry: two entries, two layers.
    EXPECT_EQ(a->layerCount, 2u);
    EXPECT_EQ(QvTest::LogMessages(log, "INFO"),
              std::vector<std::string>{"Building Texture2DArray from its source manifest (this type keeps no library copy): "
                                       "Assets/Arrays/a.array [A77A]"});
    log = QvTest::CaptureLog([&] { EXPECT_EQ(Repo::Get<Texture2DArray>(0xA77A), a); });
    EXPECT_TRUE(QvTest::LogMessages(log, "INFO").empty()) << log;
    // This path text is new to the tables, so the sidecar's uuid leads to the array already built.
    EXPECT_EQ(Repo::BuildTexture2DArrayFromManifest("./Assets/Arrays/a.array", true), a);
    EXPECT_EQ(Repo::Records().at(0xA77A).type, AssetType::Texture2DArray);
    EXPECT_TRUE(Repo::Records().at(0xA77A).libraryPath.empty());

    // Uncatalogued, without a library copy: the warning on every call, nothing kept.
    for (int i = 0; i < 2; ++i) {
        // Asked twice to show that a miss is not remembered. A remembered one would also hide the
        // library copy that is written for the same uuid below.
        log = QvTest::CaptureLog([&] { EXPECT_EQ(Repo::Get<Texture2DArray>(0xBEE), nullptr); });
        EXPECT_EQ(QvTest::LogMessages(log, "WARN"), std::vector<std::string>{"Invalid asset UUID BEE"});
    }
    EXPECT_EQ(Repo::Records().count(0xBEE), 0u);

    // A library copy of the manifest under the uuid's name is built from.
    fs::create_directories("lib");
    QvTest::WriteWhole("lib/BEE", "layers:\n  -procedural~size=2\n");
    Texture2DArray* fromLib = Repo::Get<Texture2DArray>(0xBEE);
    ASSERT_NE(fromLib, nullptr);
    EXPECT_EQ(fromLib->width, 2u);
    // The file name is the uuid in hexadecimal: 0xBEE is looked up as "BEE".
    EXPECT_EQ(Repo::Records().at(0xBEE).libraryPath, "lib/BEE");

    // A manifest without a sidecar gets one with its fresh uuid.
    QvTest::WriteWhole("b.array", "layers:\n  -procedural~\n");
    Texture2DArray* b = Repo::BuildTexture2DArrayFromManifest("b.array", true);
    ASSERT_NE(b, nullptr);
    // The array and its sidecar must agree, or the next run would know the same manifest under
    // another uuid.
    EXPECT_EQ(SidecarUuid("b.array"), b->uuid);

    // Teardown releases each array's texture.
    RefCntAutoPtr<ITexture> held(a->texture.RawPtr());
    const long before = held->GetReferenceCounters()->GetNumStrongRefs();
    Repo::Deconstruct();
    EXPECT_LT(held->GetReferenceCounters()->GetNumStrongRefs(), before);
    EXPECT_TRUE(Repo::Records().empty());
    EXPECT_TRUE(Repo::RecordsByPath().empty());
}

TEST_F(RepositoryTest, TeardownByTypeCode) {
    int untouched = 7;
    // The record's uuid and its type are the same number here: the message prints the uuid in
    // hexadecimal, C8, and the type in decimal, 200. The uuid comes from the record, not from the
    // table key 1.
    Repo::Records().emplace(1, Repo::AssetRecord{{}, {}, AssetType(200), 0xC8, &untouched});
    // Type 9 is dropped without a message and without deleting the object.
    Repo::Records().emplace(2, Repo::AssetRecord{{}, {}, AssetType(9), 2, &untouched});
    // An unknown type with a null object has nothing to leak, so it is not reported.
    Repo::Records().emplace(3, Repo::AssetRecord{{}, {}, AssetType(200), 3, nullptr});
    // An entry in the path table is cleared without a report even though its type is unknown, so
    // exactly one error is expected.
    Repo::RecordsByPath().emplace("p", Repo::AssetRecord{{}, {}, AssetType(200), 4, &untouched});
    const std::string log = QvTest::CaptureLog([] { Repo::Deconstruct(); });
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"),
              std::vector<std::string>{"AssetsRepository::Deconstruct: asset C8 has unknown type 200; its handle is leaked "
                                       "rather than deleted through an unknown type"});
    // The records point at a local variable, so deleting through any of them would be invalid; the
    // value must come through unchanged.
    EXPECT_EQ(untouched, 7);
    EXPECT_TRUE(Repo::Records().empty());
    EXPECT_TRUE(Repo::RecordsByPath().empty());
}

}  // namespace
