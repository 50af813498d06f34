// Scene::Load with the real rig and tile-map readers: an entity's Rig line gives one
// rig-part row per slot with its sprite id and order, a Tilemap line spawns one sprite
// entity per filled cell of the visible layers, placed and timed as the document says;
// rig ids start over with every load.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "Assets/Catalogue.h"
#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/Systems/SystemRegistry.h"
#include "Engine/Scene.h"
#include "Scene/Load/EntityLines.h"
#include "Scene/SceneRows/Rig2DRegistry.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

// The two slot lines give rows 0 and 1 in the order they stand: the test expects slot_idx 0 with z
// 6 and slot_idx 1 with z -2, so a slot's index comes from its position and not from the first
// number of its line. C3 is the hexadecimal uuid of the texture that SetUp puts in the asset
// records.
const char* kRig =
    "qvrig:1\nbones:\nbone:65535,0,0,0,256,256,root\nbone:0,32,0,0,256,256,arm\nslots:\n"
    "slot:1,C3,0,0,0,256,256,6\nslot:0,C3,0,0,0,256,256,-2\nclips:\nclip:1000,1,wave\ntrack:1\nkeyrot:0,0\n"
    "keyrot:500,16384\n";

// Three cells on the visible layer, two on the hidden one; tile 1 is a 2 x 2 sheet at 8 fps.
const char* kMap =
    "tilemap 1\nsize 4 3\ncell 1\ntileset 2\n0 A1 any\n1 A2 fixed\n"
    "layer Ground 4 1\n0 . . 1\n. 0r1 . .\n. . . .\n"
    "layer Hidden 3 0\n0 0 . .\n. . . .\n. . . .\n";

// A static keeps one address for the whole process, so the pointer the loader gets through
// textureByUuid is the same one the test registers later to look up the sprite id.
Graphics::Texture* Plain() {
    static Graphics::Texture t;
    return &t;
}
Graphics::Texture* Sheet() {
    static Graphics::Texture t;
    return &t;
}

// Log lines since the mark, "[LEVEL] message" (the program runs its tests twice).
class LogSince {
public:
    LogSince() : at_(QvTest::LogMessages().size()) {}
    // Both iterators come from the one local copy, and the start is clamped to its size, so a log
    // that has become shorter than the mark counts as empty instead of being read past its end.
    long Count(const std::string& line) const {
        const std::vector<std::string> all = QvTest::LogMessages();
        return std::count(all.begin() + std::ptrdiff_t(std::min(at_, all.size())), all.end(), line);
    }

private:
    size_t at_;
};

// Each test works on a fresh Assets directory and on global tables (systems, entity services,
// asset records, rig registry, catalogue) that SetUp copies or fills and TearDown puts back or
// empties. A table added to SetUp needs its counterpart there, since the other suites run in the
// same process.
class SceneLoad2DAssets : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        // Scene::Load registers the engine's systems; the other suites of this program
        // register their probes under some of those names first, and the first wins.
        for (uint8_t p = 0; p < 3; ++p) systems_[p] = *Systems::SystemRegistry::PhaseTable(p);
        saved_ = InstalledEntityServices();
        fs::remove_all("Assets");
        fs::create_directories("Assets/Rigs");
        fs::create_directories("Assets/Maps");
        QvTest::WriteWhole("Assets/Rigs/arm.qvrig", kRig);
        QvTest::WriteWhole("Assets/Rigs/arm.qvrig.mt", "uuid:B7\n");
        QvTest::WriteWhole("Assets/Maps/map.qvtilemap", kMap);
        AssetsRepository::ClearCatalogue();
        // map.qvtilemap has no sidecar yet, while the rig gets B7 from its .mt file. A test that
        // needs the map, or adds files of its own, writes the sidecar and catalogues the directory
        // again.
        AssetsRepository::CatalogueDirectory("Assets");
        rigTexture_ = std::make_unique<Graphics::Texture>();
        Assets::AssetsRepository::AssetRecord record;
        record.type = Assets::AssetsRepository::AssetType::Texture;
        record.uuid = 0xC3;
        // The record holds a plain pointer; rigTexture_ owns the texture, and TearDown erases the
        // record before the fixture and its texture are destroyed.
        record.object = rigTexture_.get();
        Assets::AssetsRepository::Records()[0xC3] = record;
        EntityServices& s = InstalledEntityServices();
        s.loadRig = &Rig2DRegistry::Load;
        s.loadTilemap = &EntityLines::LoadTilemapContent;
        s.cataloguePath = [](uint64_t uuid) { return AssetsRepository::CataloguePathOf(uuid); };
        s.createFrameBuffer = [](uint32_t, uint32_t) { return uint64_t(0); };
        s.textureByUuid = [](uint64_t uuid) -> Graphics::Texture* {
            return uuid == 0xA1 ? Plain() : uuid == 0xA2 ? Sheet() : nullptr;
        };
        // Only A2 is a sheet, so its cell becomes an animated row: 2 x 2 images, 4 frames at 8
        // fps, which is 1000 / 8 = 125 ms a frame. The false for other ids sends A1's cells to
        // Sprite2D.
        s.spriteSheetOf = [](uint64_t uuid, uint16_t& c, uint16_t& r, uint32_t& f, float& fps) {
            if (uuid != 0xA2) return false;
            c = 2, r = 2, f = 4, fps = 8;
            return true;
        };
    }
    void TearDown() override {
        // The scene goes first, while the system tables and services it was loaded with are still
        // installed.
        scene_.reset();
        for (uint8_t p = 0; p < 3; ++p) *Systems::SystemRegistry::PhaseTable(p) = systems_[p];
        InstalledEntityServices() = saved_;
        Assets::AssetsRepository::Records().erase(0xC3);
        Rig2DRegistry::Clear();
        AssetsRepository::ClearCatalogue();
        fs::remove_all("Assets");
        SceneRows::TearDown();
    }
    void Load(const std::string& text) {
        QvTest::WriteWhole("assets2d.qvscene", text);
        scene_ = std::make_unique<Scene>();
        Scene::Load(*scene_, "assets2d.qvscene");
    }
    EntityServices saved_;
    Systems::SystemRegistry::FactoryMap systems_[3];
    std::unique_ptr<Scene> scene_;
    std::unique_ptr<Graphics::Texture> rigTexture_;
};

TEST_F(SceneLoad2DAssets, RigPartsAndTileCellsComeFromTheirFiles) {
    // The map's uuid is its sidecar's.
    QvTest::WriteWhole("Assets/Maps/map.qvtilemap.mt", "uuid:D9\n");
    AssetsRepository::CatalogueDirectory("Assets");
    const size_t before = QvTest::LogMessages().size();
    const LogSince mark;
    Load("entities:\n  Hero:\n    Position2D: 3, 4\n    Rig: B7\n  Map:\n    Tilemap: D9\n");
    EXPECT_EQ(mark.Count("[INFO]   -Tilemap on 'Map': 4x3, 3 of 3 cell rows"), 1);
    const std::vector<std::string> all = QvTest::LogMessages();
    for (size_t i = before; i < all.size(); ++i) EXPECT_EQ(all[i].find("no tile-map reader"), std::string::npos) << all[i];

    const uint64_t hero = EntityRegistry::Instance().FindByName("Hero");
    ASSERT_NE(hero, 0u);
    EXPECT_EQ(scenerowstest::CellOf<uint32_t>("Rig2D", "rig_id", hero), 1u);
    const uint32_t rigSprite = Ui::SpriteTextureTable::Register(rigTexture_.get());
    ASSERT_NE(rigSprite, 0u);
    const resultdecode::Result parts = resultdecode::Ok(
        "SELECT slot_idx, sprite_id, z FROM Sprite2DRigPart WHERE entity_id = " + std::to_string(hero) +
        " ORDER BY slot_idx");
    ASSERT_TRUE(parts.decoded);
    EXPECT_EQ(parts.Ints(0), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(parts.Ints(1), (std::vector<int64_t>{rigSprite, rigSprite}));
    EXPECT_EQ(parts.Ints(2), (std::vector<int64_t>{6, -2}));  // each slot's order

    const uint32_t plain = Ui::SpriteTextureTable::Register(Plain()), sheet = Ui::SpriteTextureTable::Register(Sheet());
    // Cells are numbered row by row over the visible layer and placed at their centres with y up:
    // x = column + 0.5, y = 3 - row - 0.5. The 1 in column 3 of row 0 lands at 3.5, 2.5, and 0r1
    // in column 1 of row 1 at 1.5, 1.5 with its r1 stored as 16384.
    const struct {
        const char* name;
        const char* table;
        float x, y;
        uint16_t rot;
        uint32_t sprite;
    } cells[] = {
        {"Map_cell0", "Sprite2D", 0.5f, 2.5f, 0, plain},
        {"Map_cell1", "Sprite2DAnimated", 3.5f, 2.5f, 0, sheet},
        {"Map_cell2", "Sprite2D", 1.5f, 1.5f, 16384, plain},
    };
    for (const auto& c : cells) {
        const uint64_t id = EntityRegistry::Instance().FindByName(c.name);
        ASSERT_NE(id, 0u) << c.name;
        EXPECT_EQ(scenerowstest::CellOf<float>(c.table, "pos_0", id), c.x) << c.name;
        EXPECT_EQ(scenerowstest::CellOf<float>(c.table, "pos_1", id), c.y) << c.name;
        EXPECT_EQ(scenerowstest::CellOf<uint16_t>(c.table, "rot", id), c.rot) << c.name;
        EXPECT_EQ(scenerowstest::CellOf<int16_t>(c.table, "z", id), 4) << c.name;
        EXPECT_EQ(scenerowstest::CellOf<uint32_t>(c.table, "sprite_id", id), c.sprite) << c.name;
    }
    EXPECT_EQ(scenerowstest::CellOf<uint16_t>("Sprite2DAnimated", "frame_ms", EntityRegistry::Instance().FindByName("Map_cell1")),
              125);
    // The hidden layer's two cells would have been Map_cell3 and Map_cell4.
    EXPECT_EQ(EntityRegistry::Instance().FindByName("Map_cell3"), 0u);
    EXPECT_EQ(Ui::SpriteTextureTable::SheetInfo(sheet).columns, 2);
    EXPECT_EQ(Ui::SpriteTextureTable::SheetInfo(sheet).frameCount, 4u);

    // Another load clears the registry first: the rig is id 1 again.
    Load("entities:\n  Other:\n    Position2D: 0, 0\n    Rig: B7\n");
    const uint64_t other = EntityRegistry::Instance().FindByName("Other");
    ASSERT_NE(other, 0u);
    EXPECT_EQ(scenerowstest::CellOf<uint32_t>("Rig2D", "rig_id", other), 1u);
    EXPECT_EQ(Rig2DRegistry::Get(2), nullptr);
}

TEST_F(SceneLoad2DAssets, ABadMapOrRigSaysWhy) {
    QvTest::WriteWhole("Assets/Maps/bad.qvtilemap", "tilemap 1\nsize 4 0\n");
    QvTest::WriteWhole("Assets/Maps/bad.qvtilemap.mt", "uuid:E1\n");
    QvTest::WriteWhole("Assets/Rigs/bad.qvrig", "bone:65535,0,0,0,256,256,root\n");
    QvTest::WriteWhole("Assets/Rigs/bad.qvrig.mt", "uuid:E2\n");
    AssetsRepository::CatalogueDirectory("Assets");
    const LogSince mark;
    Load("entities:\n  Map:\n    Tilemap: E1\n  Hero:\n    Position2D: 0, 0\n    Rig: E2\n");
    EXPECT_EQ(mark.Count("[ERROR] assets2d.qvscene:3: -Tilemap on 'Map': Assets/Maps/bad.qvtilemap: line 2: size "
                               "out of range"),
              1);
    EXPECT_EQ(mark.Count("[ERROR] Rig2DRegistry: failed to load Assets/Rigs/bad.qvrig: missing qvrig:1 magic"), 1);
    EXPECT_EQ(scenerowstest::Rows("Sprite2DRigPart"), 0u);
    EXPECT_EQ(EntityRegistry::Instance().FindByName("Map_cell0"), 0u);
}

}  // namespace
