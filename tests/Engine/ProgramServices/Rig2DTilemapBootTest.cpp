// A 2D rig and a tile map in a scene booted as quorvane-run boots the engine: the engine's
// own scene-loader services read the rig text and the tile-map file by uuid, textures come
// from catalogued PNGs (one a 2 x 2 sheet at 8 fps), and the rows are read back by SQL;
// drawn by the sprite renderer, each tile and the rig's part where the 2D camera maps them.
#include "Assets/Catalogue.h"
#include "Assets/Repository/CatalogueTextures.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Scene/SceneRows/Rig2DRegistry.h"
#include "Support/EngineHostFixture.h"
#include "Support/ScreenPixels.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/GpuReadback.h"
#include "../../Ecs/DoDB/Sql/ResultDecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRed = 0x5EED00000000B001, kSheet = 0x5EED00000000B002;
constexpr const char* kRedHex = "5EED00000000B001";
constexpr const char* kSheetHex = "5EED00000000B002";
constexpr const char* kRigHex = "5EED00000000B003";
constexpr const char* kMapHex = "5EED00000000B004";

class Rig2DTilemapBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        for (const char* d : {"Assets/Sprites", "Assets/Rigs", "Assets/Maps", "Assets/Scenes"})
            fs::create_directories(Dir() / d);
        Png("Assets/Sprites/red.png", 255, 0, 0);
        Png("Assets/Sprites/sheet.png", 0, 0, 255);
        QvTest::WriteWhole(Dir() / "Assets/Sprites/red.png.mt", std::string("uuid:") + kRedHex + "\n");
        QvTest::WriteWhole(Dir() / "Assets/Sprites/sheet.png.mt",
                           std::string("uuid:") + kSheetHex + "\natlas:2,2,4,8\n");
        QvTest::WriteWhole(Dir() / "Assets/Rigs/arm.qvrig",
                           std::string("qvrig:1\nbones:\nbone:65535,0,0,0,256,256,root\nbone:0,3,0,0,256,256,arm\n"
                                       "slots:\nslot:1,") +
                               kRedHex + ",0,0,0,256,256,3\nclips:\nclip:1000,1,wave\ntrack:1\nkeyrot:0,0\n"
                                         "keyrot:500,16384\n");
        QvTest::WriteWhole(Dir() / "Assets/Rigs/arm.qvrig.mt", std::string("uuid:") + kRigHex + "\n");
        QvTest::WriteWhole(Dir() / "Assets/Maps/map.qvtilemap",
                           std::string("tilemap 1\nsize 4 3\ncell 1\ntileset 2\n0 ") + kRedHex + " any\n1 " + kSheetHex +
                               " fixed\nlayer Ground 2 1\n0 . . 1\n. 0r1 . .\n. . . .\n"
                               "layer Hidden 5 0\n1 1 . .\n. . . .\n. . . .\n");
        QvTest::WriteWhole(Dir() / "Assets/Maps/map.qvtilemap.mt", std::string("uuid:") + kMapHex + "\n");
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Map.qvscene",
                           std::string("entities:\n  ViewCamera:\n    -Camera2D:10\n  Hero:\n    -Position2D:1,2\n"
                                       "    -Rig:") +
                               kRigHex + "\n  Map:\n    -Tilemap:" + kMapHex + "\n");
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Map.qvscene", 1);
    }
    void DrawnScene() {
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Drawn.qvscene",
                           std::string("entities:\n  ViewCamera:\n    -Camera2D:10\n  Hero:\n    -Position2D:-3,-2\n"
                                       "    -Rig:") +
                               kRigHex + "\n  Map:\n    -Tilemap:" + kMapHex +
                               "\nupdate:\n  -Rig2DAnimation\nrender:\n  -Sprite2DRendering\n");
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Drawn.qvscene", 1);
    }
    void TearDown() override {
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
        AssetsRepository::ClearCatalogue();
    }
    void Png(const char* path, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> rgba(16 * 16 * 4, 255), png;
        for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b;
        ASSERT_TRUE(Graphics::GpuReadback::EncodeRgba8Png(rgba.data(), 16, 16, png));
        QvTest::WriteWhole(Dir() / path, std::string(png.begin(), png.end()));
    }
    static BootResult BootAsQuorvaneRun() {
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

TEST_F(Rig2DTilemapBoot, TheRigAndTheMapLoadFromTheirFiles) {
    const BootResult boot = BootAsQuorvaneRun();
    ASSERT_TRUE(boot.ok) << boot.message;
    EXPECT_TRUE(QvTest::LogHas("[INFO]   -Tilemap on 'Map': 4x3, 3 of 3 cell rows"));
    for (const std::string& line : QvTest::LogMessages()) {
        EXPECT_EQ(line.find("no tile-map reader"), std::string::npos) << line;
        EXPECT_EQ(line.find("no rig loader"), std::string::npos) << line;
    }
    const uint32_t red = Ui::SpriteTextureTable::Register(Assets::AssetsRepository::Get<Graphics::Texture>(kRed));
    const uint32_t sheet = Ui::SpriteTextureTable::Register(Assets::AssetsRepository::Get<Graphics::Texture>(kSheet));
    ASSERT_NE(red, 0u);
    ASSERT_NE(sheet, 0u);

    const uint64_t hero = EntityRegistry::Instance().FindByName("Hero");
    ASSERT_NE(hero, 0u);
    const auto parts = resultdecode::Ok("SELECT slot_idx, sprite_id, z FROM Sprite2DRigPart WHERE entity_id = " +
                                        std::to_string(hero));
    ASSERT_EQ(parts.rows.size(), 1u);
    EXPECT_EQ(parts.at(0, 0).i, 0);
    EXPECT_EQ(uint64_t(parts.at(0, 1).i), red);
    EXPECT_EQ(parts.at(0, 2).i, 3);
    const auto rig = resultdecode::Ok("SELECT rig_id FROM Rig2D WHERE entity_id = " + std::to_string(hero));
    ASSERT_EQ(rig.rows.size(), 1u);
    EXPECT_EQ(rig.at(0, 0).i, 1);
    EXPECT_EQ(Rig2DRegistry::SlotTextures(1), std::vector<uint32_t>{red});

    const struct {
        const char* name;
        const char* table;
        float x, y;
        uint32_t sprite;
    } cells[] = {
        {"Map_cell0", "Sprite2D", 0.5f, 2.5f, red},
        {"Map_cell1", "Sprite2DAnimated", 3.5f, 2.5f, sheet},
        {"Map_cell2", "Sprite2D", 1.5f, 1.5f, red},
    };
    for (const auto& c : cells) {
        const uint64_t id = EntityRegistry::Instance().FindByName(c.name);
        ASSERT_NE(id, 0u) << c.name;
        uint32_t row = 0;
        ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(id, c.table, &row)) << c.name;
        Ecs::DoDB::TableHandle t(c.table, std::strlen(c.table));
        EXPECT_EQ(static_cast<const float*>(t.ColumnData("pos_0"))[row], c.x) << c.name;
        EXPECT_EQ(static_cast<const float*>(t.ColumnData("pos_1"))[row], c.y) << c.name;
        EXPECT_EQ(static_cast<const uint32_t*>(t.ColumnData("sprite_id"))[row], c.sprite) << c.name;
        EXPECT_EQ(static_cast<const int16_t*>(t.ColumnData("z"))[row], 2) << c.name;
    }
    uint32_t row = 0;
    ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(EntityRegistry::Instance().FindByName("Map_cell1"),
                                                   "Sprite2DAnimated", &row));
    Ecs::DoDB::TableHandle animated("Sprite2DAnimated", 16);
    EXPECT_EQ(static_cast<const uint16_t*>(animated.ColumnData("frame_ms"))[row], 125);
    EXPECT_EQ(Ui::SpriteTextureTable::SheetInfo(sheet).columns, 2);
    EXPECT_EQ(Ui::SpriteTextureTable::SheetInfo(sheet).frameCount, 4u);
    EXPECT_EQ(EntityRegistry::Instance().FindByName("Map_cell3"), 0u);
    EXPECT_TRUE(EngineHost::Frame(1.0 / 60.0));
}

// The same rig and map drawn: the camera is 10 units high over 160 x 100 pixels, centred at
// the origin, so a world point (x, y) lands at pixel (80 + 10 x, 50 - 10 y). Each visible
// tile fills its cell's square in its texture's colour; the hidden layer's cells, where the
// visible layer has none, stay the clear colour; the rig's part is drawn red where its row
// (posed by the rig animation) puts it.
TEST_F(Rig2DTilemapBoot, TheTilesAndTheRigPartAreDrawnWhereTheCameraMapsThem) {
    DrawnScene();
    const BootResult boot = BootAsQuorvaneRun();
    ASSERT_TRUE(boot.ok) << boot.message;
    ASSERT_TRUE(QvTest::StepUntilDrawn(3));
    const QvTest::ScreenPixels shot = QvTest::ReadBackBuffer();
    ASSERT_EQ(shot.w, 160u);
    ASSERT_EQ(shot.h, 100u);
    for (const std::string& line : QvTest::LogMessages()) {
        EXPECT_EQ(line.find("[ERROR]"), std::string::npos) << line;
        EXPECT_EQ(line.find("no system is registered"), std::string::npos) << line;
    }
    const std::array<int, 3> red = {255, 0, 0}, blue = {0, 0, 255}, clear = shot.At(2, 2);
    EXPECT_GT(std::abs(clear[0] - 255) + clear[2], 60) << "the clear colour is neither texture's";
    const auto pixel = [](double x, double y) { return std::array<int, 2>{int(std::floor(80 + 10 * x)), int(std::floor(50 - 10 * y))}; };
    // Cell centres (the map is 4 x 3 cells of 1 unit from the origin, row 0 on top).
    const struct {
        const char* what;
        double x, y;
        std::array<int, 3> colour;
    } cells[] = {
        {"red tile, row 0", 0.5, 2.5, red},
        {"sheet tile, row 0", 3.5, 2.5, blue},
        {"red tile turned, row 1", 1.5, 1.5, red},
        {"hidden layer only", 1.5, 2.5, clear},
        {"empty cell", 2.5, 0.5, clear},
    };
    for (const auto& c : cells) {
        // The square's interior, a pixel in from each edge.
        int wrong = 0;
        const auto lo = pixel(c.x - 0.5, c.y + 0.5);
        for (int y = lo[1] + 1; y < lo[1] + 9; ++y)
            for (int x = lo[0] + 1; x < lo[0] + 9; ++x) wrong += !shot.Near(x, y, c.colour, 1);
        const auto at = shot.At(lo[0] + 5, lo[1] + 5);
        EXPECT_EQ(wrong, 0) << c.what << ": centre " << at[0] << "," << at[1] << "," << at[2];
    }
    // Outside the map's cells that hold tiles: a pixel left of the first tile and below the
    // turned one.
    const auto left = pixel(-0.15, 2.5), below = pixel(1.5, 0.85);
    EXPECT_TRUE(shot.Near(left[0], left[1], clear, 0));
    EXPECT_TRUE(shot.Near(below[0], below[1], clear, 0));

    // The rig's one part, where its row says, read by SQL.
    const uint64_t hero = EntityRegistry::Instance().FindByName("Hero");
    const auto part = resultdecode::Ok("SELECT pos_0, pos_1 FROM Sprite2DRigPart WHERE entity_id = " + std::to_string(hero));
    ASSERT_EQ(part.rows.size(), 1u);
    // The arm bone sits 3 units along the root's x from the hero at (-3, -2).
    EXPECT_NEAR(part.at(0, 0).d, 0.0, 1e-3);
    EXPECT_NEAR(part.at(0, 1).d, -2.0, 1e-3);
    const auto p = pixel(part.at(0, 0).d, part.at(0, 1).d);
    ASSERT_TRUE(p[0] >= 0 && p[0] < 160 && p[1] >= 0 && p[1] < 100) << part.at(0, 0).d << "," << part.at(0, 1).d;
    const auto got = shot.At(p[0], p[1]);
    EXPECT_TRUE(shot.Near(p[0], p[1], red, 1)) << got[0] << "," << got[1] << "," << got[2];
    EXPECT_TRUE(EngineHost::Frame(1.0 / 60.0));
}

}  // namespace
