// The boot's "assets and language" step with the services a UI program installs, booted as
// quorvane-run boots the engine: the catalogue file, the German language over English in
// the UI text of a document, a sprite whose sidecar gives its sheet, and the language
// tables in SQL.
#include "Assets/AssetCatalogueFile.h"
#include "Assets/Catalogue.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Support/EngineHostFixture.h"
#include "Support/QvLocWriter.h"
#include "Ui/Loc/UiLocTable.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "Ui/TextStore/UiTextStore.h"
#include "graphics/GpuReadback.h"
#include "../../Ecs/DoDB/Sql/ResultDecode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

// Writes a small asset tree, boots the engine on it, and checks what the boot loaded through the
// log, the live tables and SQL. The uuids tie the tree together: sidecar files give them to the
// sprite and the UI document, and the scene refers to both by uuid. SetUp must finish before the
// boot, and a test adds its own catalogue file in between. The language table, catalogue and
// repository are shared by the whole process, so TearDown resets them.
constexpr const char* kSpriteUuid = "5EED00000000A7A5";
constexpr const char* kDocUuid = "5EED00000000D0C5";

class AssetsBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Localization");
        fs::create_directories(Dir() / "Assets/Sprites");
        fs::create_directories(Dir() / "Assets/UI");
        fs::create_directories(Dir() / "Assets/Scenes");
        // German has no menu.quit, which gives the expected log line its counts: 2 keys, 1
        // translated, 1 fallen back to English.
        Image("en.qvloc", {"English", "en", {"menu.quit", "menu.start"}, {"Quit", "Start"}});
        Image("de.qvloc", {"Deutsch", "de", {"menu.start"}, {"Starten"}});
        std::vector<uint8_t> rgba(16 * 16 * 4, 255), png;
        ASSERT_TRUE(Graphics::GpuReadback::EncodeRgba8Png(rgba.data(), 16, 16, png));
        QvTest::WriteWhole(Dir() / "Assets/Sprites/walk.png", std::string(png.begin(), png.end()));
        // The atlas line gives columns, rows, frame count and frames per second: 4 x 4 cells, 16
        // frames, 12 a second.
        QvTest::WriteWhole(Dir() / "Assets/Sprites/walk.png.mt", std::string("uuid:") + kSpriteUuid + "\natlas:4,4,16,12\n");
        // The @ marks menu.start as a key to look up, not as text to show; the test finds the
        // element by that key.
        QvTest::WriteWhole(Dir() / "Assets/UI/Menu.uidoc",
                           "canvas menu space=screen scroll=none\n  text start text=@menu.start\n");
        QvTest::WriteWhole(Dir() / "Assets/UI/Menu.uidoc.mt", std::string("uuid:") + kDocUuid + "\n");
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Menu.qvscene",
                           std::string("entities:\n  ViewCamera:\n    -Camera2D:10\n  Walker:\n    -Sprite:") + kSpriteUuid +
                               "\nupdate:\n  -UiCanvasMetrics\n  -UiHierarchy\n  -UiLayout\nrender:\n  -UiScreenRendering\n"
                               "ui:\n  -" + kDocUuid + "\n");
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Menu.qvscene", 1);
        ::setenv("QUORVANE_LOCALE", "de", 1);
        // Starts from a default language, so strings of an earlier test cannot satisfy the checks.
        Ui::UiLocTable::Instance().Fill(Ui::QvLocLanguage{}, nullptr);
    }
    void TearDown() override {
        ::unsetenv("QUORVANE_SCENE");
        ::unsetenv("QUORVANE_LOCALE");
        QvTest::EngineHostFixture::TearDown();
        AssetsRepository::ClearCatalogue();
        AssetCatalogue::Instance().Reset();
        Ui::UiLocTable::Instance().Fill(Ui::QvLocLanguage{}, nullptr);
    }
    // The string is built from iterators, not from a C string, so zero bytes in the binary image
    // survive.
    void Image(const std::string& file, const QvTest::QvLocSource& src) {
        const std::vector<uint8_t> b = QvTest::WriteQvLoc(src);
        QvTest::WriteWhole(Dir() / "Assets/Localization" / file, std::string(b.begin(), b.end()));
    }
    static BootResult BootAsQuorvaneRun() {
        // Must come before Boot; the first test checks that the log has no "skipped" lines for the
        // catalogue and the localization.
        Ui::InstallUiProgramServices();
        EngineHostConfig config;
        config.appName = "quorvane-run";
        config.enableAudio = false;
        config.probeXr = false;
        config.windowWidth = 160;
        config.windowHeight = 100;
        return EngineHost::Boot(config);
    }
};

// Two assets, an asset line before its url line, four lines in all. The refusal test appends a
// fifth, and its expected message names that line number.
const std::string kCatalogue = "asset 1A 0123456789abcdef\nurl 1A https://cdn/a\nasset 2b 0123456789abcdef\nurl 2b u\n";

TEST_F(AssetsBoot, CatalogueLanguageAndSpriteSheet) {
    QvTest::WriteWhole(Dir() / "asset-catalogue.txt", kCatalogue);
    const BootResult boot = BootAsQuorvaneRun();
    ASSERT_TRUE(boot.ok) << boot.message;
    EXPECT_TRUE(QvTest::LogHas("[INFO] [AssetCatalogue] loaded 2 entrie(s) from 'asset-catalogue.txt'"));
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Loc] de: 2 keys, 1 translated, 1 fell back to English, 0 empty everywhere."));
    EXPECT_FALSE(QvTest::LogHas("[INFO] [Host] no asset catalogue installed: skipped"));
    EXPECT_FALSE(QvTest::LogHas("[INFO] [Host] no localization installed: skipped"));
    EXPECT_EQ(AssetCatalogue::Instance().EntryCount(), 2u);

    // The document's text element shows the German text.
    bool german = false;
    // Stays false both when no element carries the key and when the element shows other text, such
    // as the English "Start".
    for (uint32_t i = 0; i < Ui::UiTextStore::Count(); ++i)
        if (Ui::UiTextEntry* e = Ui::UiTextStore::EntryAt(i); e && e->source == "menu.start")
            german = Ui::UiTextStore::CopyText(e->entity) == "Starten";
    EXPECT_TRUE(german);

    // The sprite's slot carries the sheet, its animated row 1000 / 12 + 0.5 ms, truncated.
    const uint64_t walker = EntityRegistry::Instance().FindByName("Walker");
    ASSERT_NE(walker, 0u);
    uint32_t row = 0;
    // row is this entity's index in Sprite2DAnimated and is valid for that table's columns alone.
    ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(walker, "Sprite2DAnimated", &row));
    // 16 is the length of the table name and must change with it.
    Ecs::DoDB::TableHandle animated("Sprite2DAnimated", 16);
    const uint32_t sprite = static_cast<const uint32_t*>(animated.ColumnData("sprite_id"))[row];
    // 1000 / 12 is 83.33; adding 0.5 gives 83.83, cut to 83, so the half makes the cut round to
    // nearest.
    EXPECT_EQ(static_cast<const uint16_t*>(animated.ColumnData("frame_ms"))[row], 83);
    const Ui::SpriteSheet sheet = Ui::SpriteTextureTable::SheetInfo(sprite);
    EXPECT_EQ(sheet.columns, 4);
    EXPECT_EQ(sheet.rows, 4);
    EXPECT_EQ(sheet.frameCount, 16u);

    const auto count = resultdecode::Ok("SELECT COUNT(*) FROM loc_strings");
    ASSERT_EQ(count.rows.size(), 1u);
    // Compared with the table's own count, so adding keys to the images above needs no change
    // here.
    EXPECT_EQ(uint64_t(count.at(0, 0).i), Ui::UiLocTable::Instance().Count());
}

TEST_F(AssetsBoot, ARefusedCatalogueBootsOn) {
    // Asset 3 has no asset line, so the appended url is refused although the four lines before it
    // are valid.
    QvTest::WriteWhole(Dir() / "asset-catalogue.txt", kCatalogue + "url 3 x\n");
    const BootResult boot = BootAsQuorvaneRun();
    ASSERT_TRUE(boot.ok) << boot.message;
    EXPECT_TRUE(QvTest::LogHas("[ERROR] [AssetCatalogue] refusing the catalogue at 'asset-catalogue.txt': "
                               "asset-catalogue.txt:5: url names asset 3, which no preceding `asset` line declares -- "
                               "resolving every asset through its built-in path instead."));
    // One bad line discards the whole file: the two valid assets are not kept either, and the
    // engine still boots and steps a frame.
    EXPECT_TRUE(AssetCatalogue::Instance().Entries().empty());
    EXPECT_TRUE(EngineHost::Frame(1.0 / 60.0));
}

}  // namespace
