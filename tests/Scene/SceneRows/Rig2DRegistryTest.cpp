// The rig registry over rig texts catalogued in a scratch asset root: ids per uuid, the
// load once, the clear, failures logged and not remembered, slot sprite ids from the
// sprite texture table, and Register's slot-texture rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "Assets/Catalogue.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Scene/SceneRows/Rig2DRegistry.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

// Rig texts go through the whole path from disk to registry: Asset writes a rig and its uuid file,
// CatalogueDirectory makes the uuid known, and only then can Load turn it into an id. The text
// here has two bones, one clip and two slots, the first naming texture C3 and the second no
// texture. Registry, catalogue and asset records are shared by the process, so the fixture empties
// them before or after each case. Log lines are counted from captured standard error, and Register
// is also driven directly with rigs built in memory.
const char* kRig =
    "qvrig:1\nbones:\nbone:65535,0,0,0,256,256,root\nbone:0,32,0,0,256,256,arm\nslots:\n"
    "slot:1,C3,0,0,0,256,256,4\nslot:0,not-a-texture,0,0,0,256,256,-1\nclips:\nclip:1000,1,wave\ntrack:1\n"
    "keyrot:0,0\nkeyrot:500,16384\n";

// WARN and ERROR lines reach standard error; the log file's folder is another test's
// business in this program, so the lines are counted there.
class StderrLines {
public:
    StderrLines() { ::testing::internal::CaptureStderr(); }
    // GoogleTest allows one stderr capture at a time, so a capture left open here would abort the
    // next object that starts one.
    ~StderrLines() { (void)Take(); }
    // Lines "... [LEVEL] message" ending in `levelAndMessage`, since the last call.
    long Count(const std::string& levelAndMessage) {
        // Taking the text ends the capture, and a new one starts before returning. Each call
        // therefore sees only the lines written since the call before it.
        const std::string text = Take();
        long n = 0;
        // The leading space and the closing newline tie the match to the end of a line, so a
        // longer message that merely begins with the text is not counted.
        for (size_t at = 0; (at = text.find(" " + levelAndMessage + "\n", at)) != std::string::npos; ++at) ++n;
        ::testing::internal::CaptureStderr();
        capturing_ = true;
        return n;
    }

private:
    std::string Take() {
        // Fetching is valid only while a capture is open, so a second call without a new capture
        // returns an empty text instead.
        if (!capturing_) return {};
        capturing_ = false;
        return ::testing::internal::GetCapturedStderr();
    }
    // True from the start, because the constructor opens the first capture.
    bool capturing_ = true;
};

class Rig2DRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is relative to the working directory. Files left by an earlier run would
        // otherwise be catalogued along with the new ones.
        fs::remove_all("Assets");
        Rig2DRegistry::Clear();
        AssetsRepository::ClearCatalogue();
    }
    void TearDown() override {
        Rig2DRegistry::Clear();
        AssetsRepository::ClearCatalogue();
        // The record holds a bare pointer to a texture owned by a test body. Erasing it here
        // covers a body that an assertion ended before its own cleanup.
        Assets::AssetsRepository::Records().erase(0xC3);
        fs::remove_all("Assets");
    }
    static void Asset(const std::string& path, uint64_t uuid, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        QvTest::WriteWhole(path, text);
        char hex[32];
        std::snprintf(hex, sizeof hex, "%llX", (unsigned long long)uuid);
        // The uuid sits in a second file beside the asset, as hex digits without leading zeros. A
        // rig has to be written before the directory is catalogued for its uuid to be found.
        QvTest::WriteWhole(path + ".mt", std::string("uuid:") + hex + "\n");
    }
};

TEST_F(Rig2DRegistryTest, OneIdPerUuidReadOnceUntilTheClear) {
    Asset("Assets/Rigs/arm.qvrig", 0xA1, kRig);
    Asset("Assets/Rigs/other.qvrig", 0xA2, kRig);
    AssetsRepository::CatalogueDirectory("Assets");
    const uint32_t first = Rig2DRegistry::Load(0xA1);
    EXPECT_EQ(first, 1u);
    fs::remove("Assets/Rigs/arm.qvrig");  // a second read would fail now
    EXPECT_EQ(Rig2DRegistry::Load(0xA1), first);
    // Ids are handed out in load order, counting from 1, since 0 means failure.
    EXPECT_EQ(Rig2DRegistry::Load(0xA2), 2u);
    EXPECT_EQ(Rig2DRegistry::IdsByUuid().size(), 2u);
    const Rig2D* rig = Rig2DRegistry::Get(first);
    ASSERT_NE(rig, nullptr);
    EXPECT_EQ(rig->bones.size(), 2u);
    EXPECT_EQ(rig->clips.at(0).name, "wave");
    EXPECT_EQ(Rig2DRegistry::Get(0), nullptr);
    // Ids 1 and 2 are in use, so 0 and 3 are the nearest values outside the range on either side.
    EXPECT_EQ(Rig2DRegistry::Get(3), nullptr);
    EXPECT_TRUE(Rig2DRegistry::SlotTextures(0).empty());
    EXPECT_TRUE(Rig2DRegistry::SlotTextures(3).empty());
    // The list has one entry per slot even though no texture is held under C3 in this case.
    EXPECT_EQ(Rig2DRegistry::SlotTextures(first).size(), 2u);

    Rig2DRegistry::Clear();
    EXPECT_EQ(Rig2DRegistry::Get(1), nullptr);
    EXPECT_TRUE(Rig2DRegistry::IdsByUuid().empty());
    // The rig that had id 2 now gets 1, so an id kept from before a clear may name a different
    // rig.
    EXPECT_EQ(Rig2DRegistry::Load(0xA2), 1u);  // ids start over
    EXPECT_EQ(Rig2DRegistry::Load(0xA1), 0u);  // read afresh: its file is gone
}

TEST_F(Rig2DRegistryTest, FailuresAreLoggedAndTriedAgain) {
    // Bone 1 names itself as its parent. A parent needs a lower index than its child, so 1 is
    // refused; 65535 marks the root, which has none.
    Asset("Assets/Rigs/bad.qvrig", 0xB1, "qvrig:1\nbone:65535,0,0,0,256,256,a\nbone:1,0,0,0,256,256,b\n");
    AssetsRepository::CatalogueDirectory("Assets");
    StderrLines mark;
    EXPECT_EQ(Rig2DRegistry::Load(0xB1), 0u);
    EXPECT_EQ(mark.Count("[ERROR] Rig2DRegistry: failed to load Assets/Rigs/bad.qvrig: bone 1: parent must "
                         "precede child (got 1)"),
              1);
    EXPECT_EQ(Rig2DRegistry::Load(0xB1), 0u);  // not remembered: read and refused again
    // The first count used up the earlier line, so 1 here means that the second load logged the
    // failure anew.
    EXPECT_EQ(mark.Count("[ERROR] Rig2DRegistry: failed to load Assets/Rigs/bad.qvrig: bone 1: parent must "
                         "precede child (got 1)"),
              1);

    const uint64_t uncatalogued = 0x00F00D;
    EXPECT_EQ(Rig2DRegistry::Load(uncatalogued), 0u);
    // The uuid is logged as bare hex, so 0x00F00D reads F00D.
    EXPECT_EQ(mark.Count("[WARN] Rig2DRegistry: uuid not cataloged: F00D"), 1);
    Asset("Assets/Rigs/late.qvrig", uncatalogued, kRig);
    AssetsRepository::CatalogueDirectory("Assets");
    // Getting id 1 also shows that the failed attempt did not use up an id.
    EXPECT_EQ(Rig2DRegistry::Load(uncatalogued), 1u);  // tried again once catalogued
    EXPECT_EQ(mark.Count("[WARN] Rig2DRegistry: uuid not cataloged: F00D"), 0);
}

TEST_F(Rig2DRegistryTest, EachSlotGetsTheSpriteTableIdOfItsTexture) {
    // A texture the repository already holds under C3; "not-a-texture" reads as no uuid.
    auto texture = std::make_unique<Graphics::Texture>();
    Assets::AssetsRepository::AssetRecord record;
    record.type = Assets::AssetsRepository::AssetType::Texture;
    record.uuid = 0xC3;
    // The record does not own the texture; the local unique_ptr does and must outlive every use of
    // the record.
    record.object = texture.get();
    Assets::AssetsRepository::Records()[0xC3] = record;
    Asset("Assets/Rigs/arm.qvrig", 0xA1, kRig);
    AssetsRepository::CatalogueDirectory("Assets");
    const uint32_t id = Rig2DRegistry::Load(0xA1);
    ASSERT_NE(id, 0u);
    const std::vector<uint32_t>& slots = Rig2DRegistry::SlotTextures(id);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_NE(slots[0], 0u);
    // Registering the same texture again gives the id it already has, so this compares with the
    // table's own answer instead of a fixed number.
    EXPECT_EQ(slots[0], Ui::SpriteTextureTable::Register(texture.get()));  // the table's id for it
    EXPECT_EQ(Ui::SpriteTextureTable::Texture(slots[0]), texture.get());
    EXPECT_EQ(slots[1], Ui::SpriteTextureTable::Register(nullptr));  // what the table gives for none
    // The sprite table and the asset records both outlive this body and refer to the texture by
    // address, so both entries go before it is destroyed.
    Ui::SpriteTextureTable::Unregister(slots[0], texture.get());
    Assets::AssetsRepository::Records().erase(0xC3);
}

TEST_F(Rig2DRegistryTest, RegisterTakesValidRigsWithTheirSlotTextures) {
    Rig2D rig;
    rig.bones.resize(1);
    rig.slots.resize(3);
    const struct {
        const char* name;
        bool valid;
        // The list must be empty or hold exactly one id per slot. With three slots, two or four
        // ids are refused and an empty list is stored as three zeros.
        std::vector<uint32_t> textures;
        bool taken;
        std::vector<uint32_t> stored;
    } cases[] = {
        {"empty list: zeros", true, {}, true, {0, 0, 0}},
        {"one per slot", true, {7, 8, 9}, true, {7, 8, 9}},
        {"too short", true, {7, 8}, false, {}},
        {"too long", true, {7, 8, 9, 10}, false, {}},
        {"invalid rig", false, {7, 8, 9}, false, {}},
    };
    // Moves on only when a rig is taken, so the expected ids also show that refused rigs use up
    // none.
    uint32_t next = 1;
    for (const auto& c : cases) {
        Rig2D r = rig;
        // The rig has a single bone, so index 4 points past the end. The texture list fits in this
        // case, which leaves the bone as the only reason to refuse.
        if (!c.valid) r.slots[2].bone = 4;
        const uint32_t id = Rig2DRegistry::Register(r, c.textures);
        if (!c.taken) {
            EXPECT_EQ(id, 0u) << c.name;
            continue;
        }
        EXPECT_EQ(id, next++) << c.name;
        EXPECT_EQ(Rig2DRegistry::SlotTextures(id), c.stored) << c.name;
    }
}

}  // namespace
