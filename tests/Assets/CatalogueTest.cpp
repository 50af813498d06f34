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
        AssetsRepository::ClearCatalogue();
    }
    void TearDown() override {
        AssetsRepository::SetFallbackRootFolder("");
        QvTest::TempDirTest::TearDown();
    }
    void Sidecar(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        QvTest::WriteWhole(path, text);
    }
};

TEST_F(CatalogueTest, RootNamesInOrder) {
    EXPECT_EQ(AssetsRepository::AssetRootNames(true), (std::vector<std::string>{"Assets", "CoreShaders", "core"}));
    EXPECT_EQ(AssetsRepository::AssetRootNames(false), (std::vector<std::string>{"CoreShaders"}));
}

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
    std::string path = "untouched";
    EXPECT_FALSE(AssetsRepository::TryResolvePath(0x5, path));
    EXPECT_EQ(path, "untouched");
    EXPECT_EQ(AssetsRepository::CataloguePathOf(0x5), "");
    // The scan writes nothing, so it makes no library folder.
    EXPECT_FALSE(fs::exists("lib"));
}

TEST_F(CatalogueTest, RootsInOrderLaterWinsAndMissingRootsWarn) {
    Sidecar("Assets/f.ttf.mt", "uuid:10\n");
    Sidecar("CoreShaders/g.ttf.mt", "uuid:10\n");
    Sidecar("Assets/one/s.otf.mt", "uuid:20\n");
    Sidecar("Assets/two/s.otf.mt", "uuid:20\n");
    AssetsRepository::ScanAssetRoots(true);
    EXPECT_EQ(AssetsRepository::CataloguePathOf(0x10), "CoreShaders/g.ttf");
    EXPECT_EQ(AssetsRepository::CataloguePathOf(0x20), "Assets/two/s.otf");
    const std::string cwd = fs::current_path().string();
    EXPECT_TRUE(QvTest::LogHas("[WARN] Asset path does not exist: core (cwd: " + cwd + ")"));
    EXPECT_FALSE(QvTest::LogHas("[WARN] Asset path does not exist: Assets (cwd: " + cwd + ")"));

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
    const auto otf = AssetsRepository::CatalogueEntriesWithExtension(".otf");
    ASSERT_EQ(otf.size(), 1u);
    EXPECT_EQ(otf[0].path, "core/c.otf");
}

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

}  // namespace
