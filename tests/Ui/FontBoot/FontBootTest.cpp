// The boot pass without a render device: faces register without atlases.
#include "FontBootFixture.h"

#include "Assets/Sidecar.h"

#include <gtest/gtest.h>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using namespace QvFontBootTest;
namespace fs = std::filesystem;

namespace {

TEST_F(FontBootTest, SourcesRegisterInUuidOrderAndTheSecondBootIsFresh) {
    AddSource("DejaVuSans.ttf", kDejaVu, "uuid:20\ncharset:ascii\nbakePx:16\n");
    AddSource("LiberationSans.ttf", kLiberation, "uuid:10\ncharset:ascii\nbakePx:20\n");
    const FontBootResult& r = Boot();
    EXPECT_EQ(r.sources, 2u);
    EXPECT_EQ(r.cooked, 2u);
    EXPECT_EQ(r.registered, 2u);
    EXPECT_EQ(r.atlases, 0u);
    EXPECT_EQ(r.defaultId, 1u);
    EXPECT_TRUE(r.messages.empty());
    ASSERT_NE(FontRegistry::Find(0), nullptr);
    EXPECT_EQ(FontRegistry::Find(0)->bakePx, 20.0f);  // Liberation, uuid 0x10
    EXPECT_EQ(FontRegistry::Get(2)->bakePx, 16.0f);
    EXPECT_EQ(FontRegistry::Find(0)->atlas, nullptr);
    EXPECT_TRUE(fs::is_regular_file("lib/10.qvfont"));
    EXPECT_TRUE(fs::is_regular_file("lib/20.qvfont"));
    EXPECT_FALSE(fs::exists("lib/.qvfont-write-probe"));
    EXPECT_TRUE(QvTest::LogHas(Summary(2, 2, 0, 0, 0, 2, 1)));
    EXPECT_FALSE(LoggedStartingWith("[ERROR]"));

    // A second Run of the same process touches nothing and says nothing.
    const size_t lines = QvTest::LogMessages().size();
    EXPECT_EQ(&FontBoot::Run(), &r);
    EXPECT_EQ(QvTest::LogMessages().size(), lines);
    EXPECT_EQ(FontRegistry::NextId(), 3u);

    const FontBootResult& again = Boot();
    EXPECT_EQ(again.cooked, 0u);
    EXPECT_EQ(again.fresh, 2u);
    EXPECT_TRUE(QvTest::LogHas(Summary(2, 0, 2, 0, 0, 2, 1)));
}

TEST_F(FontBootTest, ListSourcesPrefersTtfAndSortsByUuid) {
    const std::vector<CatalogueEntry> ttf = {{5, "a.ttf"}, {0x30, "c.ttf"}};
    const std::vector<CatalogueEntry> otf = {{5, "a.otf"}, {3, "b.otf"}, {0x30, "c.otf"}};
    const auto list = FontBoot::ListSources(ttf, otf);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].path, "b.otf");
    EXPECT_EQ(list[1].path, "a.ttf");
    EXPECT_EQ(list[2].path, "c.ttf");
}

TEST_F(FontBootTest, CookedFilesAreNamedByUpperCaseHex) {
    AddSource("A.ttf", kDejaVu, "uuid:3fa9\ncharset:ascii\nbakePx:12\n");
    AddSource("B.otf", kLiberation, "charset:ascii\nbakePx:12\n");  // no uuid: catalogued under 0
    const FontBootResult& r = Boot();
    EXPECT_EQ(r.registered, 2u);
    EXPECT_TRUE(fs::is_regular_file("lib/3FA9.qvfont"));
    EXPECT_TRUE(fs::is_regular_file("lib/0.qvfont"));
    EXPECT_EQ(Sidecar::GetValue(Sidecar::ReadFile("core/Fonts/B.otf.mt"), "uuid"), "0");
    EXPECT_EQ(Sidecar::GetValue(Sidecar::ReadFile("core/Fonts/A.ttf.mt"), "uuid"), "3fa9");
}

TEST_F(FontBootTest, NoSourceSaysTextComesFromSystemFontsAndSummarisesZero) {
    const FontBootResult& r = Boot();
    EXPECT_EQ(r.sources, 0u);
    EXPECT_EQ(r.defaultId, 0u);
    EXPECT_TRUE(QvTest::LogHas(
        "[INFO] [FontBoot] the boot catalogue has no cooked fonts: text is shaped from the system's fonts at run time."));
    EXPECT_TRUE(QvTest::LogHas(Summary(0, 0, 0, 0, 0, 0, 0)));
    EXPECT_FALSE(fs::exists("lib/.qvfont-write-probe"));
}

// The write probe leaves the library as it found it: a folder it made only to probe goes
// again, a folder that was there stays; the cook makes the folder when it writes.
TEST_F(FontBootTest, TheWriteProbeMakesNoFolderThatStays) {
    ASSERT_FALSE(fs::exists("probed"));
    EXPECT_TRUE(FontBoot::LibraryAcceptsWrites("probed"));
    EXPECT_FALSE(fs::exists("probed"));
    fs::create_directories("kept");
    EXPECT_TRUE(FontBoot::LibraryAcceptsWrites("kept"));
    EXPECT_TRUE(fs::is_directory("kept"));
    EXPECT_TRUE(fs::is_empty("kept"));

    AddSource("DejaVuSans.ttf", kDejaVu, "uuid:10\ncharset:ascii\n");
    ASSERT_FALSE(fs::exists("lib"));
    EXPECT_EQ(Boot().cooked, 1u);
    EXPECT_TRUE(fs::is_regular_file("lib/10.qvfont"));
}

TEST_F(FontBootTest, ALibraryThatIsAFileAcceptsNoWrites) {
    AddSource("DejaVuSans.ttf", kDejaVu, "uuid:10\ncharset:ascii\n");
    Reset();
    AssetsRepository::ScanAssetRoots(true);
    fs::remove_all("lib");
    QvTest::WriteWhole("lib", "not a folder");
    const FontBootResult& r = FontBoot::Run();
    EXPECT_EQ(r.registered, 0u);
    EXPECT_EQ(r.cooked, 0u);
    const std::string m = "core/Fonts/DejaVuSans.ttf: lib accepts no writes and holds no cooked .qvfont for this source";
    ASSERT_EQ(r.messages, std::vector<std::string>{m});
    EXPECT_TRUE(QvTest::LogHas("[ERROR] [FontBoot] core/Fonts/DejaVuSans.ttf -- lib accepts no writes and holds no "
                               "cooked .qvfont for this source -- every UI text row will shape to nothing."));
    EXPECT_TRUE(QvTest::LogHas("[ERROR] [FontBoot] " + m));
    EXPECT_TRUE(QvTest::LogHas(Summary(0, 0, 0, 0, 0, 1, 0)));
    EXPECT_EQ(QvTest::ReadWhole("lib"), "not a folder");
}

TEST_F(FontBootTest, FailuresSkipTheirSourceOnly) {
    AddSource("A.ttf", kDejaVu, "uuid:10\ncharset:ascii\nbakePx:14\n");
    AddSource("B.ttf", kLiberation, "uuid:20\ncharset:ascii\nbakePx:14\n");
    AddSource("C.ttf", kDejaVu, "uuid:30\nbakePx:0\n");
    const FontBootResult& first = Boot();
    EXPECT_EQ(first.registered, 2u);
    EXPECT_TRUE(QvTest::LogHas("[ERROR] [FontBoot] could not cook core/Fonts/C.ttf -- bakePx = '0' is outside 1..512 "
                               "-- every UI text row will shape to nothing."));
    EXPECT_TRUE(QvTest::LogHas("[ERROR] [FontBoot] core/Fonts/C.ttf: bakePx = '0' is outside 1..512"));

    // A damaged cooked file that its stamp still calls fresh: read error, the others register.
    const std::string bytes = QvTest::ReadWhole("lib/10.qvfont");
    QvTest::WriteWhole("lib/10.qvfont", bytes.substr(0, bytes.size() / 2));
    const FontBootResult& second = Boot();
    EXPECT_EQ(second.fresh, 2u);
    EXPECT_EQ(second.registered, 1u);
    EXPECT_EQ(second.defaultId, 1u);
    EXPECT_EQ(FontRegistry::Find(0)->glyphs.size(), FontRegistry::Get(1)->glyphs.size());
    EXPECT_TRUE(LoggedStartingWith("[ERROR] [FontBoot] could not read lib/10.qvfont -- "));
    EXPECT_TRUE(LoggedStartingWith("[ERROR] [FontBoot] lib/10.qvfont: "));
    EXPECT_TRUE(QvTest::LogHas(Summary(1, 0, 2, 0, 0, 3, 1)));
}

TEST_F(FontBootTest, TexturesNeedADevice) {
    QvFont font;
    font.atlasWidth = 2;
    font.atlasHeight = 1;
    const uint8_t texels[2] = {7, 9};
    font.atlas = texels;
    font.atlasByteCount = 2;
    EXPECT_FALSE(FontBoot::HasRenderDevice());
    EXPECT_EQ(FontBoot::CreateAtlasTexture(font), nullptr);
    EXPECT_EQ(FontBoot::CreateFieldTexture(2, 1, {7, 9}), nullptr);
    EXPECT_EQ(FontBoot::CreateRgbaTexture(1, 1, {1, 2, 3, 4}), nullptr);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(FontBoot::ExpandAtlasToRgba(font, rgba));
    EXPECT_EQ(rgba, (std::vector<uint8_t>{7, 7, 7, 255, 9, 9, 9, 255}));
    font.atlasByteCount = 3;
    EXPECT_FALSE(FontBoot::ExpandAtlasToRgba(font, rgba));
    EXPECT_TRUE(rgba.empty());
    EXPECT_TRUE(FontBoot::IsSingleChannel(0));
    EXPECT_FALSE(FontBoot::IsSingleChannel(1));
    EXPECT_TRUE(QvTest::LogMessages().empty());
}

}  // namespace
