/*
 * These tests write sidecar files under the asset roots of a temporary folder, scan them with
 * AssetsRepository::ScanAssetRoots and query the static tables the scan fills: uuid to path,
 * sprite sheets, build and colour-space sets, vertex layouts and animation settings. They pin
 * which sidecar wins when a uuid occurs twice, what a rescan keeps and what ClearCatalogue drops.
 * As the tables and the fallback folder are shared by the whole process, the fixture clears the
 * tables before each of its tests and the fallback after it. The atlas parser and the content root
 * record are checked without a scan.
 */
#include "Assets/AssetCatalogueFile.h"
#include "Assets/Catalogue.h"
#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

class CatalogueTest : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        // A scan alone would not be enough of a reset, because sprite sheets and vertex layouts
        // survive a rescan.
        AssetsRepository::ClearCatalogue();
    }
    void TearDown() override {
        // An empty name means no fallback. Left set, it would point later tests at a folder that
        // belonged to this one.
        AssetsRepository::SetFallbackRootFolder("");
        QvTest::TempDirTest::TearDown();
    }
    // The parent folders are made first, since the tests name sidecars several levels deep in an
    // empty folder.
    void Sidecar(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        QvTest::WriteWhole(path, text);
    }
};

// The flag adds Assets and core; CoreShaders is in both lists. The order matters beyond this test,
// because a root walked later overrides an earlier one.
TEST_F(CatalogueTest, RootNamesInOrder) {
    EXPECT_EQ(AssetsRepository::AssetRootNames(true), (std::vector<std::string>{"Assets", "CoreShaders", "core"}));
    EXPECT_EQ(AssetsRepository::AssetRootNames(false), (std::vector<std::string>{"CoreShaders"}));
}

// The source path is the sidecar's path without its final ".mt", so a.b.c.mt names a.b.c. The
// suffix is matched by case, which leaves x.MT out. A sidecar without a uuid line is still
// catalogued, under uuid 0.
TEST_F(CatalogueTest, SidecarsNameTheirSources) {
    Sidecar("Assets/Models/model.fbx.mt", "uuid: 1A2B\n");
    Sidecar("Assets/a.b.c.mt", "uuid:1a2c\n");
    Sidecar("Assets/x.MT", "uuid:99\n");
    Sidecar("Assets/deep/er/none.png.mt", "colorSpace:linear\n");
    Sidecar("Assets/dir.mt/inner.txt", "uuid:77\n");  // a folder named *.mt is no sidecar
    AssetsRepository::ScanAssetRoots(true);
    EXPECT_EQ(AssetsRepository::CataloguePathOf(0x1A2B), "Assets/Models/model.fbx");
    EXPECT_EQ(AssetsRepository::CataloguePathOf(0x1A2C), "Assets/a.b.c");
    EXPECT_EQ(AssetsRepository::CataloguePathOf(0), "Assets/deep/er/none.png");
    EXPECT_FALSE(AssetsRepository::IsCatalogued(0x99));
    EXPECT_FALSE(AssetsRepository::IsCatalogued(0x77));
    // A failed lookup must leave the caller's string alone, while CataloguePathOf answers with an
    // empty path.
    std::string path = "untouched";
    EXPECT_FALSE(AssetsRepository::TryResolvePath(0x5, path));
    EXPECT_EQ(path, "untouched");
    EXPECT_EQ(AssetsRepository::CataloguePathOf(0x5), "");
    // The scan writes nothing, so it makes no library folder.
    EXPECT_FALSE(fs::exists("lib"));
}

// Uuid 10 occurs in two roots and uuid 20 twice in one root. CoreShaders is walked after Assets,
// and the folder "two" after "one", so the later sidecar gives the path in both cases.
TEST_F(CatalogueTest, RootsInOrderLaterWinsAndMissingRootsWarn) {
    Sidecar("Assets/f.ttf.mt", "uuid:10\n");
    Sidecar("CoreShaders/g.ttf.mt", "uuid:10\n");
    Sidecar("Assets/one/s.otf.mt", "uuid:20\n");
    Sidecar("Assets/two/s.otf.mt", "uuid:20\n");
    AssetsRepository::ScanAssetRoots(true);
    EXPECT_EQ(AssetsRepository::CataloguePathOf(0x10), "CoreShaders/g.ttf");
    EXPECT_EQ(AssetsRepository::CataloguePathOf(0x20), "Assets/two/s.otf");
    // The warning quotes the working folder, so the expected text has to be built at run time.
    const std::string cwd = fs::current_path().string();
    EXPECT_TRUE(QvTest::LogHas("[WARN] Asset path does not exist: core (cwd: " + cwd + ")"));
    EXPECT_FALSE(QvTest::LogHas("[WARN] Asset path does not exist: Assets (cwd: " + cwd + ")"));

    // Without Assets among the roots, uuid 20 disappears: a scan rebuilds the path table and does
    // not add to the old one.
    AssetsRepository::ScanAssetRoots(false);
    EXPECT_EQ(AssetsRepository::CataloguePathOf(0x10), "CoreShaders/g.ttf");
    EXPECT_FALSE(AssetsRepository::IsCatalogued(0x20));
}

// A root the working folder lacks is read from the fallback folder (a program's own
// data); one the working folder holds is read there, and without a fallback, or when
// the fallback lacks it too, the root is missing and warns with the path it looked at.
TEST_F(CatalogueTest, RootsMissingHereAreReadFromTheFallbackFolder) {
    Sidecar("Assets/here.uidoc.mt", "uuid:1\n");
    Sidecar("beside/Assets/there.uidoc.mt", "uuid:2\n");
    Sidecar("beside/CoreShaders/s.hlsl.mt", "uuid:3\n");
    // The generic form uses forward slashes, so joining "/CoreShaders" to it gives the same text
    // the repository builds.
    const std::string beside = (fs::current_path() / "beside").generic_string();
    struct Case {
        std::string fallback;
        std::string assets, shaders, core;  // where each root is read
    } cases[] = {
        {"", "Assets", "CoreShaders", "core"},
        {beside, "Assets", beside + "/CoreShaders", beside + "/core"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("fallback '" + c.fallback + "'");
        AssetsRepository::SetFallbackRootFolder(c.fallback);
        EXPECT_EQ(AssetsRepository::AssetRootPath("Assets"), c.assets);
        EXPECT_EQ(AssetsRepository::AssetRootPath("CoreShaders"), c.shaders);
        EXPECT_EQ(AssetsRepository::AssetRootPath("core"), c.core);
        AssetsRepository::ScanAssetRoots(true);
        EXPECT_EQ(AssetsRepository::CataloguePathOf(1), "Assets/here.uidoc");
        EXPECT_FALSE(AssetsRepository::IsCatalogued(2));  // the working folder's Assets stands
        EXPECT_EQ(AssetsRepository::CataloguePathOf(3), c.fallback.empty() ? "" : beside + "/CoreShaders/s.hlsl");
        // The log is not cleared between the two cases. The second still proves something, since
        // its expected line names core inside the fallback folder, which the first case cannot
        // have logged.
        const std::string cwd = fs::current_path().string();
        EXPECT_TRUE(QvTest::LogHas("[WARN] Asset path does not exist: " + c.core + " (cwd: " + cwd + ")"));
    }
}

TEST_F(CatalogueTest, EntriesByExtensionSortedByUuid) {
    Sidecar("core/b.ttf.mt", "uuid:30\n");
    Sidecar("core/a.ttf.mt", "uuid:4\n");
    Sidecar("core/c.otf.mt", "uuid:5\n");
    Sidecar("core/d.TTF.mt", "uuid:6\n");
    AssetsRepository::ScanAssetRoots(true);
    const auto ttf = AssetCatalogue::SourcesWithExtension(".ttf");
    ASSERT_EQ(ttf.size(), 2u);
    EXPECT_EQ(ttf[0].uuid, 0x4u);
    EXPECT_EQ(ttf[0].path, "core/a.ttf");
    EXPECT_EQ(ttf[1].uuid, 0x30u);
    // The list is asked of AssetsRepository here and of AssetCatalogue above; both answer from the
    // same scan.
    const auto otf = AssetsRepository::CatalogueEntriesWithExtension(".otf");
    ASSERT_EQ(otf.size(), 1u);
    EXPECT_EQ(otf[0].path, "core/c.otf");
}

// What was catalogued before the error stays, so uuid 1 is found, and core comes after the failing
// root and is never reached. Uuid 2 is left unchecked because the order of entries inside
// CoreShaders decides whether it is seen before the link.
TEST_F(CatalogueTest, FileSystemErrorEndsTheScan) {
    Sidecar("Assets/a.ttf.mt", "uuid:1\n");
    Sidecar("CoreShaders/b.ttf.mt", "uuid:2\n");
    Sidecar("core/c.ttf.mt", "uuid:3\n");
    // An entry whose status cannot be queried (a link to itself) stops the walk; the root
    // user reads every folder, so permission bits cannot stand in for it.
    fs::create_symlink("self", "CoreShaders/self");
    AssetsRepository::ScanAssetRoots(true);
    EXPECT_TRUE(AssetsRepository::IsCatalogued(1));
    EXPECT_FALSE(AssetsRepository::IsCatalogued(3));
    bool logged = false;
    for (const std::string& m : QvTest::LogMessages())
        if (m.rfind("[ERROR] Error: ", 0) == 0 && m.find("CoreShaders/self") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(CatalogueTest, AtlasValues) {
    struct Case {
        const char* text;
        bool taken;
        SpriteSheet want;
    };
    // The third number may not exceed the product of the first two, so 4,4 allows 16 and refuses
    // 17. The fourth has to be above 0 and at most 120, and may have a fraction. 4294967297 is
    // 2^32 + 1, which would pass as 1 if it were cut to 32 bits, and 70000 is over the limit of
    // 65535. Blanks around numbers are fine, but text after the last one is not.
    const Case cases[] = {
        {"4, 4, 16, 12", true, {4, 4, 16, 12}},
        {"4,4,16,120", true, {4, 4, 16, 120}},
        {" 4 ,\t4 , 16 ,12.5  ", true, {4, 4, 16, 12.5f}},
        {"+2,1,2,1", true, {2, 1, 2, 1}},
        {"65535,1,1,1", true, {65535, 1, 1, 1}},
        {"4,4,17,12", false, {}},
        {"0,4,1,12", false, {}},
        {"4,4,16,0", false, {}},
        {"4,4,16,121", false, {}},
        {"4,4,16,12 x", false, {}},
        {"4,4,16,12x", false, {}},
        {"4,4,16", false, {}},
        {"4;4;16;12", false, {}},
        {"99999999999,1,1,1", false, {}},
        {"4294967297,1,1,1", false, {}},
        {"70000,1,1,1", false, {}},
        {"-1,1,1,1", false, {}},
        {"4,4,16,nan", false, {}},
        {"4,4,16,inf", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        // The nines are a marker: a refused value must leave the caller's sheet as it was, not
        // half filled.
        SpriteSheet sheet{9, 9, 9, 9};
        EXPECT_EQ(ParseAtlasValue(c.text, sheet), c.taken) << c.text;
        if (c.taken) EXPECT_EQ(sheet, c.want) << c.text;
        else EXPECT_EQ(sheet, (SpriteSheet{9, 9, 9, 9})) << c.text;
    }
}

// One scan fills every table, and each sidecar here is aimed at a different rule. The two
// sprite.png files share uuid 10: the path follows the later one, while its unusable atlas value
// does not displace the sheet already read from the first.
TEST_F(CatalogueTest, SidecarTablesOfTheWalk) {
    Sidecar("Assets/a/sprite.png.mt", "uuid:10\natlas: 4, 4, 16, 12\nalwaysIncludeInBuild:1\n");
    Sidecar("Assets/b/sprite.png.mt", "uuid:10\natlas:99999999999,1,1,1\n");  // walked later: keeps the sheet
    Sidecar("Assets/linear.png.mt", "uuid:11\ncolorSpace:linear\n");
    // The element named Bad is dropped and the other two are kept. The normal then starts at byte
    // 12, after three floats of 4 bytes.
    Sidecar("Assets/model.fbx.mt",
            "uuid:12\nvertexLayout:\n  -Position,Float32,3\n  -Normal,SNorm8,4\n  -Bad,Float32,3\nanimImport:\n  -resampleHz,30\n");
    // The value "Keep" is refused because only the lower-case spelling counts; the clip in the
    // same block is kept all the same.
    Sidecar("Assets/run.fbx.mt", "uuid:13\nanimImport:\n  -clip,run,0,10\n  -rootMotion,Keep\n");
    AssetsRepository::ScanAssetRoots(true);
    SpriteSheet sheet;
    ASSERT_TRUE(AssetsRepository::SpriteSheetOf(0x10, sheet));
    EXPECT_EQ(sheet, (SpriteSheet{4, 4, 16, 12}));
    EXPECT_FALSE(AssetsRepository::SpriteSheetOf(0x11, sheet));
    EXPECT_EQ(AssetsRepository::CataloguePathOf(0x10), "Assets/b/sprite.png");
    EXPECT_EQ(AssetsRepository::AlwaysIncluded(), (std::unordered_set<uint64_t>{0x10}));
    EXPECT_EQ(AssetsRepository::LinearTextures(), (std::unordered_set<uint64_t>{0x11}));
    ASSERT_EQ(AssetsRepository::VertexLayoutOverrides().count(0x12), 1u);
    const auto& layout = AssetsRepository::VertexLayoutOverrides().at(0x12);
    ASSERT_EQ(layout.size(), 2u);
    EXPECT_EQ(layout[1].offset, 12u);
    EXPECT_EQ(AssetsRepository::VertexLayoutOverrides().size(), 1u);
    // A block restating the defaults is not stored; one with a clip is.
    EXPECT_EQ(AssetsRepository::AnimImportSettingsOf(0x12), AnimImportSettings{});
    const AnimImportSettings run = AssetsRepository::AnimImportSettingsOf(0x13);
    ASSERT_EQ(run.clips.size(), 1u);
    EXPECT_EQ(run.clips[0].endFrame, 10u);
    EXPECT_EQ(AssetsRepository::AnimImportSettingsOf(0x99), AnimImportSettings{});
    EXPECT_TRUE(QvTest::LogHas("[WARN] animImport: Assets/run.fbx.mt: rootMotion 'Keep' is neither 'strip' nor 'keep'; using 'strip'."));
    // Exactly one warning, although the settings have been asked for since the scan, so a lookup
    // does not repeat it.
    EXPECT_EQ(QvTest::LogCount("[WARN] animImport: Assets/run.fbx.mt: rootMotion 'Keep' is neither 'strip' nor 'keep'; using 'strip'."), 1);

    // A rescan empties the sets and the settings but not the sheets or layouts; a clear empties all.
    fs::remove_all("Assets");
    AssetsRepository::ScanAssetRoots(true);
    EXPECT_TRUE(AssetsRepository::AlwaysIncluded().empty());
    EXPECT_TRUE(AssetsRepository::LinearTextures().empty());
    EXPECT_EQ(AssetsRepository::AnimImportSettingsOf(0x13), AnimImportSettings{});
    EXPECT_TRUE(AssetsRepository::SpriteSheetOf(0x10, sheet));
    EXPECT_EQ(AssetsRepository::VertexLayoutOverrides().size(), 1u);
    AssetsRepository::ClearCatalogue();
    EXPECT_FALSE(AssetsRepository::SpriteSheetOf(0x10, sheet));
    EXPECT_TRUE(AssetsRepository::VertexLayoutOverrides().empty());
}

// Both sidecars carry uuid 20, and the second has neither key. The build flag, once set in a scan,
// stays, while the linear mark is taken away by the later sidecar. TRUE in capitals counts as set.
TEST_F(CatalogueTest, AlwaysIncludedStaysAndLinearFollowsTheLastSidecar) {
    Sidecar("Assets/a.png.mt", "uuid:20\nalwaysIncludeInBuild:TRUE\ncolorSpace:linear\n");
    Sidecar("Assets/b.png.mt", "uuid:20\n");
    AssetsRepository::ScanAssetRoots(true);
    EXPECT_EQ(AssetsRepository::AlwaysIncluded().count(0x20), 1u);
    EXPECT_EQ(AssetsRepository::LinearTextures().count(0x20), 0u);
}

// No scan happens between the rewrites, so each answer must come from the file on disk and not
// from the set filled at the scan. The catalogue supplies the path at which the sidecar is looked
// for.
TEST_F(CatalogueTest, TextureIsLinearReadsTheSidecarAfresh) {
    Sidecar("Assets/t.png.mt", "uuid:30\ncolorSpace:linear\n");
    AssetsRepository::ScanAssetRoots(true);
    EXPECT_TRUE(AssetsRepository::TextureIsLinear(0x30));
    QvTest::WriteWhole("Assets/t.png.mt", "uuid:30\ncolorSpace:sRGB\n");
    EXPECT_FALSE(AssetsRepository::TextureIsLinear(0x30));
    QvTest::WriteWhole("Assets/t.png.mt", "uuid:30\ncolorSpace:linear\n");
    EXPECT_TRUE(AssetsRepository::TextureIsLinear(0x30));
    // Without its sidecar, and for an uncatalogued uuid, the boot-time set answers.
    fs::remove("Assets/t.png.mt");
    EXPECT_TRUE(AssetsRepository::TextureIsLinear(0x30));
    EXPECT_FALSE(AssetsRepository::TextureIsLinear(0x31));
}

TEST(AssetRootRecord, TheContentRoot) {
    const AssetMeta& root = AssetRoot::Instance();
    // The addresses are compared, not the values: the root is one shared record, not a copy made
    // per call.
    EXPECT_EQ(&root, &AssetRoot::Instance());
    EXPECT_EQ(root.path.generic_string(), ".");
    EXPECT_EQ(root.name, ".");
    EXPECT_EQ(root.kind, 3);
    EXPECT_EQ(root.contentHash, "00000000000000000000000000000000");
}

}  // namespace
