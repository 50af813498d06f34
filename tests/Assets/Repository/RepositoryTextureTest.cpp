// Textures in the repository's tables on lavapipe: a catalogued image loaded from its
// source and cooked, the cooked copy preferred on the next run (and passed over, with the
// warning, when it does not read), the raw copy once the source is gone, the path loader's
// fresh sidecar, raw copy of an image that does not cook, and teardown deleting them.
#include "Assets/Catalogue.h"
#include "Assets/CookStamps.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Assets/Repository/CatalogueTextures.h"
#include "Assets/Repository/Cooking.h"
#include "Assets/Sidecar.h"
#include "graphics/Textures/Texture.h"
#include "graphics/Textures/TextureTestSupport.h"
#include "Host/Startup.h"

#include <algorithm>
#include <filesystem>

namespace {

using namespace QvTexTest;
namespace Repo = Oskeldar::Quorvane::Assets::AssetsRepository;
namespace Catalogue = Oskeldar::Quorvane::AssetsRepository;
using Oskeldar::Quorvane::Graphics::Texture;
namespace fs = std::filesystem;

// Follows a texture through the places it can be loaded from, preferred in this order: a current
// cooked copy, the source image, the raw library copy. The record's libraryPath is
// CookedTexturePath after a cooked load and LibraryPathFor after the other two, and an empty
// assetPath marks the raw copy. Colour values read back from the GPU confirm which image arrived.
// Deconstruct stands for the end of a run, so texture pointers taken before it are dead and each
// test fetches them again.
constexpr uint64_t kRepositoryTextureUuid = 0x7E57;

class RepositoryTextureTest : public GpuTextureTest {
protected:
    void SetUp() override {
        GpuTextureTest::SetUp();
        fs::create_directories("Assets/Textures");
    }
    void TearDown() override {
        Repo::Deconstruct();
        Catalogue::ClearCatalogue();
        GpuTextureTest::TearDown();
    }
    // A 2x2 image of one colour, catalogued under kUuid.
    void WriteCatalogued(uint8_t red, const std::string& sidecarExtra = "") {
        // Only red varies between images, so that one byte tells which file a texture was made
        // from.
        const uint8_t px[16] = {red, 2, 3, 255, red, 2, 3, 255, red, 2, 3, 255, red, 2, 3, 255};
        ASSERT_TRUE(WritePng("Assets/Textures/t.png", 2, 2, 4, 8, px));
        // The hexadecimal text of kRepositoryTextureUuid; the two have to change together.
        QvTest::WriteWhole("Assets/Textures/t.png.mt", "uuid:7E57\n" + sidecarExtra);
        Catalogue::ClearCatalogue();
        // Scanned only after both files are written, since the scan is what lets a lookup by uuid
        // find the image.
        Catalogue::ScanAssetRoots(true);
    }
    // Returns the red byte of the first pixel in level 0. A texture that did not decode has a null
    // view, so the helper fails the expectation and returns 0 without attempting the read. It uses
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    static uint8_t Red(Texture* t) {
        EXPECT_NE(t->view, nullptr);
        if (!t->view) return 0;
        return ReadLevel(t->texture, 0, 4)[0];
    }
};

TEST_F(RepositoryTextureTest, ByUuidFromSourceThenCookedThenRawCopy) {
    WriteCatalogued(200);
    Texture* t = Repo::Get<Texture>(kRepositoryTextureUuid);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id, kRepositoryTextureUuid);
    EXPECT_EQ(Red(t), 200);
    EXPECT_EQ(Repo::Get<Texture>(kRepositoryTextureUuid), t) << "loaded once";
    // The cook happens during this load, but the texture itself came from the source, so the
    // record does not name the cooked file yet.
    EXPECT_EQ(Repo::Records().at(kRepositoryTextureUuid).libraryPath, Repo::LibraryPathFor(kRepositoryTextureUuid));
    EXPECT_EQ(Repo::Records().at(kRepositoryTextureUuid).type, Repo::AssetType::Texture);
    ASSERT_TRUE(fs::exists(Repo::CookedTexturePath(kRepositoryTextureUuid))) << "the load cooks into the library";
    EXPECT_NE(QvTest::ReadWhole("Assets/Textures/t.png.mt").find("sourceHash"), std::string::npos);

    // Next run: the current cooked copy is taken, whatever the source now says.
    std::weak_ptr<void> life = t->life;
    Repo::Deconstruct();
    EXPECT_TRUE(life.expired()) << "teardown deletes the texture";
    {
        // The block limits the recording to this one load. Both searches are needed: the cooked
        // file must be among the opened paths and the source must not.
        const FileOpens opens;
        t = Repo::Get<Texture>(kRepositoryTextureUuid);
        EXPECT_NE(std::find(opens.Paths().begin(), opens.Paths().end(), Repo::CookedTexturePath(kRepositoryTextureUuid)),
                  opens.Paths().end());
        EXPECT_EQ(std::find(opens.Paths().begin(), opens.Paths().end(), "Assets/Textures/t.png"), opens.Paths().end())
            << "the source is not read";
    }
    {
        // Asked again: the same texture, no file opened and nothing logged.
        const FileOpens opens;
        const std::string log = QvTest::CaptureLog([&] { EXPECT_EQ(Repo::Get<Texture>(kRepositoryTextureUuid), t); });
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(opens.Paths().empty()) << opens.Paths().front();
        EXPECT_EQ(log, "");
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Repo::Records().at(kRepositoryTextureUuid).libraryPath, Repo::CookedTexturePath(kRepositoryTextureUuid));
    EXPECT_EQ(Red(t), 200);
    EXPECT_EQ(t->id, kRepositoryTextureUuid);

    // A current copy that does not read is passed over with the warning.
    Repo::Deconstruct();
    // Only the cooked file changes. The stamp in the sidecar stays, so the copy still counts as
    // current and the load tries it before falling back.
    QvTest::WriteWhole(Repo::CookedTexturePath(kRepositoryTextureUuid), "not a cooked image");
    std::string log = QvTest::CaptureLog([&] { t = Repo::Get<Texture>(kRepositoryTextureUuid); });
    ASSERT_NE(t, nullptr);
    const std::vector<std::string> warns = QvTest::LogMessages(log, "WARN");
    // An ASSERT, because the lines below index both entries. The order is fixed: first the failed
    // cooked read, then the return to the source. The reason in brackets is left open, so warns[0]
    // is checked by its start and its closing words.
    ASSERT_EQ(warns.size(), 2u) << log;
    EXPECT_EQ(warns[1], "Recreating asset from source, no library copy was loaded: Assets/Textures/t.png [7E57]");
    EXPECT_EQ(warns[0].rfind("Get<Texture>(uuid=7E57): cooked artifact failed to load (", 0), 0u) << warns[0];
    EXPECT_NE(warns[0].find("); falling back to source."), std::string::npos) << warns[0];
    EXPECT_EQ(Repo::Records().at(kRepositoryTextureUuid).libraryPath, Repo::LibraryPathFor(kRepositoryTextureUuid)) << "the source loaded";
    EXPECT_EQ(Red(t), 200);

    // Source and cooked copy gone: the raw copy under the uuid's name.
    Repo::Deconstruct();
    // Red is 90 here and 200 in the source and its cook, so the read-back shows which file was
    // used.
    const uint8_t px[4] = {90, 2, 3, 255};
    ASSERT_TRUE(WritePng(Repo::LibraryPathFor(kRepositoryTextureUuid), 1, 1, 4, 8, px));
    // Both preferred files must go before the raw copy is reached. The catalogue is not scanned
    // again and still lists the texture.
    fs::remove(Repo::CookedTexturePath(kRepositoryTextureUuid));
    fs::remove("Assets/Textures/t.png");
    t = Repo::Get<Texture>(kRepositoryTextureUuid);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Repo::Records().at(kRepositoryTextureUuid).libraryPath, Repo::LibraryPathFor(kRepositoryTextureUuid));
    EXPECT_TRUE(Repo::Records().at(kRepositoryTextureUuid).assetPath.empty()) << "made from the library, not the source";
    EXPECT_EQ(Red(t), 90);
}

TEST_F(RepositoryTextureTest, ChangingTheColourSpaceMakesTheCookStale) {
    WriteCatalogued(120);
    Texture* t = Repo::Get<Texture>(kRepositoryTextureUuid);
    ASSERT_NE(t, nullptr);
    // The sidecar has no colorSpace line yet, and such an image is loaded as sRGB.
    EXPECT_EQ(t->srgb, 1u);
    Repo::Deconstruct();
    std::string text = QvTest::ReadWhole("Assets/Textures/t.png.mt");
    // Appended to the text just read, so the uuid and the cook's stamp stay. The image bytes are
    // unchanged too, which leaves the colour space as the only reason for the cook to be stale.
    QvTest::WriteWhole("Assets/Textures/t.png.mt", text + "colorSpace:linear\n");
    // No scan has run since the edit. If the catalogue still answered sRGB, the checks below would
    // not be testing a stale cook.
    ASSERT_TRUE(Catalogue::TextureIsLinear(kRepositoryTextureUuid));
    t = Repo::Get<Texture>(kRepositoryTextureUuid);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Repo::Records().at(kRepositoryTextureUuid).libraryPath, Repo::LibraryPathFor(kRepositoryTextureUuid)) << "source loaded, not the stale cook";
    EXPECT_EQ(t->srgb, 0u);
    // One more run is needed to see the new cook, because the load that writes it still reports
    // the source.
    Repo::Deconstruct();
    t = Repo::Get<Texture>(kRepositoryTextureUuid);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Repo::Records().at(kRepositoryTextureUuid).libraryPath, Repo::CookedTexturePath(kRepositoryTextureUuid)) << "re-cooked as linear";
}

TEST_F(RepositoryTextureTest, UncataloguedWithoutCopiesIsNotKept) {
    for (int i = 0; i < 2; ++i) {
        // Starts non-null so that the nullptr must come from the call. The second round expects
        // the same warning, which shows that a miss is not remembered.
        Texture* t = reinterpret_cast<Texture*>(1);
        const std::string log = QvTest::CaptureLog([&] { t = Repo::Get<Texture>(0xBAD); });
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(QvTest::LogMessages(log, "WARN"), std::vector<std::string>{"Invalid asset UUID BAD"});
    }
    EXPECT_TRUE(Repo::Records().empty());
}

TEST_F(RepositoryTextureTest, ByPathGivesAFreshSidecarAndASecondTextAdopts) {
    const uint8_t px[4] = {33, 2, 3, 255};
    ASSERT_TRUE(WritePng("Assets/Textures/p.png", 1, 1, 4, 8, px));
    Texture* t = Repo::LoadTextureFromPath("Assets/Textures/p.png", true);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Red(t), 33);
    // The texture's id and the uuid text on disk must match digit for digit, since the "./" lookup
    // below finds the texture through that text.
    EXPECT_EQ(Sidecar::GetValue(Sidecar::ReadFile("Assets/Textures/p.png.mt"), "uuid"),
              Oskeldar::Quorvane::FormatHex64(t->id));
    EXPECT_TRUE(fs::exists(Repo::CookedTexturePath(t->id)));
    EXPECT_FALSE(fs::exists(Repo::LibraryPathFor(t->id))) << "no raw copy when the cook worked";
    // The same text is answered from the path table; the "./" form is a different key and has to
    // go through the sidecar.
    EXPECT_EQ(Repo::LoadTextureFromPath("Assets/Textures/p.png", true), t);
    EXPECT_EQ(Repo::LoadTextureFromPath("./Assets/Textures/p.png", true), t) << "the sidecar's uuid is adopted";
    EXPECT_EQ(Repo::RecordsByPath().at("./Assets/Textures/p.png").object, t);
    // No scan has run in this test, so the uuid is answered by the record that the path load made.
    EXPECT_EQ(Repo::Get<Texture>(t->id), t);
}

TEST_F(RepositoryTextureTest, AnImageThatDoesNotCookGetsARawCopy) {
    QvTest::WriteWhole("Assets/Textures/bad.png", "not an image");
    Texture* t = nullptr;
    QvTest::CaptureLog([&] { t = Repo::LoadTextureFromPath("Assets/Textures/bad.png", true); });
    ASSERT_NE(t, nullptr) << "registered whether or not it decoded";
    // The null view is the sign of a failed decode; the returned pointer alone does not show it.
    EXPECT_EQ(t->view, nullptr);
    EXPECT_EQ(Repo::Records().at(t->id).object, t);
    EXPECT_FALSE(fs::exists(Repo::CookedTexturePath(t->id)));
    // The raw copy takes the source's bytes as they are, even when they are no image.
    EXPECT_EQ(QvTest::ReadWhole(Repo::LibraryPathFor(t->id)), "not an image");
}

TEST_F(RepositoryTextureTest, SidecarsWithoutAUuidAreNotOneTexture) {
    // Each image has its colour in a different channel, so a mix-up would read 0 where 10 or 20 is
    // expected.
    const uint8_t red[4] = {10, 0, 0, 255}, green[4] = {0, 20, 0, 255};
    ASSERT_TRUE(WritePng("Assets/Textures/r.png", 1, 1, 4, 8, red));
    ASSERT_TRUE(WritePng("Assets/Textures/g.png", 1, 1, 4, 8, green));
    QvTest::WriteWhole("Assets/Textures/r.png.mt", "colorSpace:linear\n");
    QvTest::WriteWhole("Assets/Textures/g.png.mt", "colorSpace:linear\n");
    Texture* r = nullptr;
    Texture* g = nullptr;
    // Both loads run without a teardown between them: the two files can only be confused while the
    // first one's record is still in the tables.
    QvTest::CaptureLog([&] {
        r = Repo::LoadTextureFromPath("Assets/Textures/r.png", true);
        g = Repo::LoadTextureFromPath("Assets/Textures/g.png", true);
    });
    ASSERT_NE(r, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(r, g);
    EXPECT_EQ(Red(r), 10);
    // Byte 1 is green, the channel that only this image fills.
    EXPECT_EQ(ReadLevel(g->texture, 0, 4)[1], 20);
    EXPECT_EQ(g->srgb, 0u) << "the sidecar's colour space";
}

}  // namespace
