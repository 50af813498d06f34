// A 2D rig and a tile map in a scene booted as quorvane-run boots the engine: the engine's
// own scene-loader services read the rig text and the tile-map file by uuid, textures come
// from catalogued PNGs (one a 2 x 2 sheet at 8 fps), and the rows are read back by SQL.
#include "Assets/Catalogue.h"
#include "Assets/Repository/CatalogueTextures.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Scene/SceneRows/Rig2DRegistry.h"
#include "Support/EngineHostFixture.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/GpuReadback.h"
#include "../../Ecs/DoDB/Sql/ResultDecode.h"

#include <gtest/gtest.h>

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
                           std::string("qvrig:1\nbones:\nbone:65535,0,0,0,256,256,root\nbone:0,32,0,0,256,256,arm\n"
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

}  // namespace
