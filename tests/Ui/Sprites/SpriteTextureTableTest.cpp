// The sprite texture table with a fake bindless table behind the texture-table seam.
// The table lives for the process, so each test works from the ids it is handed.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/Textures/Texture.h"
#include "graphics/Textures/TextureTables.h"

namespace {

using namespace Oskeldar::Quorvane;
namespace STT = Ui::SpriteTextureTable;
using Graphics::Texture;

// The tests register textures in the sprite table and check the ids, bindless slots, sheet data
// and revision number it gives back. This map stands in for the bindless table: the hook looks a
// texture up here, so changing an entry moves the texture to another slot at the next refresh. A
// slot has to be entered before Register is called, as Make does. Ids keep growing through resets,
// so the expected values are worked out from Count or from ids already returned.
std::map<const Texture*, uint32_t>& FakeSlots() {
    static std::map<const Texture*, uint32_t> slots;
    return slots;
}

class SpriteTable : public ::testing::Test {
protected:
    void SetUp() override {
        FakeSlots().clear();
        Graphics::TextureTableHooks hooks;
        hooks.bindlessRegister = [](Texture* t) -> uint32_t {
            auto it = FakeSlots().find(t);
            // A texture that is not in the map has slot 0, which stands for no slot.
            return it == FakeSlots().end() ? 0 : it->second;
        };
        Graphics::TextureTables::Install(hooks);
        STT::Reset();
    }
    // Runs before the fixture's members are destroyed, so the table lets go of its texture
    // pointers while the textures still exist.
    void TearDown() override {
        STT::Reset();
        Graphics::TextureTables::Reset();
    }
    // The fixture keeps ownership and the caller gets a plain pointer. The pointer stays valid as
    // the vector grows, because only the unique_ptr moves, so it can serve as the map's key.
    Texture* Make(uint32_t slot = 0) {
        textures_.push_back(std::make_unique<Texture>());
        if (slot) FakeSlots()[textures_.back().get()] = slot;
        return textures_.back().get();
    }
    std::vector<std::unique_ptr<Texture>> textures_;
};

TEST_F(SpriteTable, RegisterGivesAppendedIdsOnce) {
    EXPECT_EQ(STT::Register(nullptr), 0u);
    Texture* a = Make(3);
    const uint32_t rev = STT::Revision();
    const uint32_t count = STT::Count();
    const uint32_t id = STT::Register(a);
    // Count is also the next id to be handed out, which makes it the first id past the table in
    // the refusal checks.
    EXPECT_EQ(id, count);
    EXPECT_EQ(STT::Revision(), rev + 1);
    // A texture already registered gets its old id back, and the revision stays put because
    // nothing changed.
    EXPECT_EQ(STT::Register(a), id);
    EXPECT_EQ(STT::Revision(), rev + 1);
    EXPECT_EQ(STT::Count(), count + 1);
    EXPECT_EQ(STT::Texture(id), a);
    EXPECT_EQ(STT::BindlessSlot(id), 3u);
    EXPECT_EQ(STT::Texture(0), nullptr);
    EXPECT_EQ(STT::BindlessSlot(0), 0u);
    EXPECT_EQ(STT::Texture(id + 1), nullptr);
    EXPECT_EQ(STT::BindlessSlot(id + 100), 0u);
}

TEST_F(SpriteTable, UnregisteredIdsAreNotReused) {
    std::vector<uint32_t> ids;
    std::vector<Texture*> texs;
    for (int i = 0; i < 6; ++i) {
        texs.push_back(Make());
        ids.push_back(STT::Register(texs.back()));
    }
    const uint32_t five = ids[5];
    // The highest id is the one removed, the case where a table that merely counted its entries
    // would hand it out again.
    EXPECT_TRUE(STT::Unregister(five, texs[5]));
    EXPECT_EQ(STT::Texture(five), nullptr);
    Texture* next = Make();
    EXPECT_EQ(STT::Register(next), five + 1);
    // the same texture registered again after its removal gets a new id too
    EXPECT_EQ(STT::Register(texs[5]), five + 2);
}

TEST_F(SpriteTable, UnregisterRefusals) {
    Texture* a = Make(4);
    Texture* b = Make();
    const uint32_t id = STT::Register(a);
    // The sheet is set so that the end of the test can show it is still there after the texture
    // has gone.
    STT::SetSheetInfo(id, {2, 2, 4, 12.0f});
    const uint32_t rev = STT::Revision();
    struct Case {
        const char* what;
        uint32_t id;
        Texture* texture;
    } cases[] = {{"wrong texture", id, b}, {"id 0", 0, a}, {"past the table", STT::Count(), a}, {"no texture", id, nullptr}};
    // A refused call must leave everything as it was: revision, texture and slot are checked after
    // each one.
    for (const Case& c : cases) {
        EXPECT_FALSE(STT::Unregister(c.id, c.texture)) << c.what;
        EXPECT_EQ(STT::Revision(), rev) << c.what;
        EXPECT_EQ(STT::Texture(id), a) << c.what;
        EXPECT_EQ(STT::BindlessSlot(id), 4u) << c.what;
    }
    EXPECT_TRUE(STT::Unregister(id, a));
    EXPECT_EQ(STT::Revision(), rev + 1);
    EXPECT_EQ(STT::BindlessSlot(id), 0u);
    EXPECT_EQ(STT::SheetInfo(id).columns, 2u);  // the sheet stays
    EXPECT_FALSE(STT::Unregister(id, a));
}

TEST_F(SpriteTable, SheetInfoDefaultsAndGrowth) {
    std::vector<uint32_t> ids;
    // These ids follow one another, so base + 7 is the last one in the table.
    for (int i = 0; i < 8; ++i) ids.push_back(STT::Register(Make()));
    const uint32_t base = ids[0];
    const Ui::SpriteSheet none = STT::SheetInfo(base);
    EXPECT_EQ(none.columns, 1u);
    EXPECT_EQ(none.rows, 1u);
    EXPECT_EQ(none.frameCount, 1u);
    EXPECT_EQ(none.framesPerSecond, 8.0f);
    STT::SetSheetInfo(base + 2, {3, 2, 6, 10.0f});
    uint32_t rev = STT::Revision();
    STT::SetSheetInfo(base + 7, {4, 4, 16, 24.0f});
    EXPECT_EQ(STT::Revision(), rev + 1);
    EXPECT_EQ(STT::SheetInfo(base + 2).columns, 3u);
    // Setting the sheets at base + 2 and base + 7 leaves four ids between them, which must read as
    // the defaults of 1 column, 1 frame and 8 frames per second, not as zeros.
    for (uint32_t id = base + 3; id < base + 7; ++id) {
        const Ui::SpriteSheet s = STT::SheetInfo(id);
        EXPECT_EQ(s.columns, 1u) << id;
        EXPECT_EQ(s.frameCount, 1u) << id;
        EXPECT_EQ(s.framesPerSecond, 8.0f) << id;
    }
    EXPECT_EQ(STT::SheetInfo(base + 7).frameCount, 16u);
    rev = STT::Revision();
    // Id 0 and the first id past the table are both ignored, without a new revision.
    STT::SetSheetInfo(0, {5, 5, 25, 1.0f});
    STT::SetSheetInfo(STT::Count(), {5, 5, 25, 1.0f});
    EXPECT_EQ(STT::Revision(), rev);
    EXPECT_EQ(STT::SheetInfo(0).columns, 1u);
    EXPECT_EQ(STT::SheetInfo(STT::Count()).columns, 1u);
}

TEST_F(SpriteTable, FreedSlotClearsEverySharerOnce) {
    Texture* a = Make(6);
    Texture* b = Make(6);
    Texture* c = Make(7);
    const uint32_t ia = STT::Register(a), ib = STT::Register(b), ic = STT::Register(c);
    uint32_t rev = STT::Revision();
    // Slot 0 means no slot, so freeing it matches nothing.
    EXPECT_EQ(STT::OnBindlessSlotFreed(0), 0u);
    EXPECT_EQ(STT::Revision(), rev);
    EXPECT_EQ(STT::OnBindlessSlotFreed(6), 2u);
    // Two textures shared slot 6, yet clearing both counts as one change. A second call finds no
    // sharer and leaves the revision alone.
    EXPECT_EQ(STT::Revision(), rev + 1);
    EXPECT_EQ(STT::BindlessSlot(ia), 0u);
    EXPECT_EQ(STT::BindlessSlot(ib), 0u);
    EXPECT_EQ(STT::BindlessSlot(ic), 7u);
    EXPECT_EQ(STT::OnBindlessSlotFreed(6), 0u);
    EXPECT_EQ(STT::Revision(), rev + 1);
}

TEST_F(SpriteTable, RefreshStoresChangedSlots) {
    Texture* a = Make(2);
    Texture* b = Make(3);
    Texture* gone = Make(4);
    const uint32_t ia = STT::Register(a), ib = STT::Register(b), ig = STT::Register(gone);
    ASSERT_TRUE(STT::Unregister(ig, gone));
    uint32_t rev = STT::Revision();
    EXPECT_EQ(STT::RefreshBindlessSlots(), 0u);
    EXPECT_EQ(STT::Revision(), rev);
    FakeSlots()[a] = 9;
    FakeSlots()[b] = 11;
    // The hook would now answer 12 for this texture, but it is no longer registered, so the
    // refresh passes it over and its id keeps slot 0.
    FakeSlots()[gone] = 12;
    EXPECT_EQ(STT::RefreshBindlessSlots(), 2u);
    EXPECT_EQ(STT::Revision(), rev + 1);
    EXPECT_EQ(STT::BindlessSlot(ia), 9u);
    EXPECT_EQ(STT::BindlessSlot(ib), 11u);
    EXPECT_EQ(STT::BindlessSlot(ig), 0u);
}

TEST_F(SpriteTable, FrameScalesAtBindlessSlots) {
    Texture* a = Make(2);
    Texture* b = Make(5);
    // Slot 40 lies beyond the 8 rows asked for, so this texture must be left out, as must the one
    // without a slot.
    Texture* far = Make(40);
    Texture* slotless = Make();
    const uint32_t ia = STT::Register(a), ib = STT::Register(b);
    STT::Register(far);
    STT::Register(slotless);
    STT::SetSheetInfo(ia, {4, 2, 8, 8.0f});
    STT::SetSheetInfo(ib, {0, 0, 1, 8.0f});  // 0 columns and rows read as 1
    // Filled with 9 beforehand so that a row the call failed to write would show up below.
    std::vector<Ui::SpriteFrameScale> out(8, Ui::SpriteFrameScale{9, 9, 9, 9});
    EXPECT_EQ(STT::FillFrameScales(out.data(), 8), 2u);
    for (uint32_t i = 0; i < 8; ++i) {
        const auto& r = out[i];
        // Rows are indexed by bindless slot, not by sprite id. Slot 2 holds the sheet of 4 by 2,
        // giving 1/4 and 1/2; the other rows read 1.
        if (i == 2) {
            EXPECT_EQ(r.inverseColumns, 0.25f);
            EXPECT_EQ(r.inverseRows, 0.5f);
            EXPECT_EQ(r.columns, 4u);
        } else {
            EXPECT_EQ(r.inverseColumns, 1.0f) << i;
            EXPECT_EQ(r.inverseRows, 1.0f) << i;
            EXPECT_EQ(r.columns, 1u) << i;
        }
        EXPECT_EQ(r.reserved, 0u) << i;
    }
    EXPECT_EQ(STT::FillFrameScales(nullptr, 8), 0u);
    // An odd value that would be lost if a count of 0 still wrote the first row.
    out[0].columns = 77;
    EXPECT_EQ(STT::FillFrameScales(out.data(), 0), 0u);
    EXPECT_EQ(out[0].columns, 77u);
}

TEST_F(SpriteTable, ResetEmptiesButNeverReusesIds) {
    Texture* a = Make(3);
    const uint32_t ia = STT::Register(a);
    STT::SetSheetInfo(ia, {2, 2, 4, 8.0f});
    const uint32_t rev = STT::Revision();
    STT::Reset();
    // The revision moves forward on a reset instead of starting again, so a reader comparing
    // revisions notices the change.
    EXPECT_GT(STT::Revision(), rev);
    EXPECT_EQ(STT::Texture(ia), nullptr);
    EXPECT_EQ(STT::BindlessSlot(ia), 0u);
    EXPECT_EQ(STT::SheetInfo(ia).columns, 1u);
    Texture* b = Make(3);
    const uint32_t ib = STT::Register(b);
    EXPECT_GT(ib, ia);
    // The new texture has the same slot as the old one, but the old id still finds nothing, so an
    // id kept from before the reset cannot show the wrong texture.
    EXPECT_EQ(STT::Texture(ia), nullptr);
    EXPECT_EQ(STT::Texture(ib), b);
    // the old texture is no longer known either: registering it again gives a new id
    EXPECT_GT(STT::Register(a), ib);
}

}  // namespace
