// The wipe before a scene loads, over the engine's own manifest in the store; and the
// parented map's order.
#include <gtest/gtest.h>

#include "Ecs/CompanionEntities.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/Hierarchy.h"
#include "Ecs/SceneTables.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "SceneRowsFixture.h"

using namespace Oskeldar::Quorvane;
using scenerowstest::AddRows;
using scenerowstest::Rows;

namespace {

// Gives a writable pointer into the store's own entity_id column, so a test can both plant ids and
// read them back; the 9 is the length of "entity_id". The tests fetch it anew for each access
// instead of keeping it, because a reset removes rows in between.
uint64_t* EntityIds(const std::string& table) {
    void* data = nullptr;
    dodb_rows_epoch epoch{};
    EXPECT_GE(dodb_column_get(table.c_str(), table.size(), "entity_id", 9, &data, &epoch), 0) << table;
    return static_cast<uint64_t*>(data);
}

class WorldReset : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        manifest = scenerowstest::ApplyEngineManifest();
        // Populate fills archetypes 0 to 3, and asking for more than four leaves at least one
        // manifest table that it doesn't touch.
        ASSERT_GT(manifest.archetypes.size(), 4u);
        // Made by a plain statement and not through the manifest, so the reset has to reach its
        // rows by entity.
        ASSERT_EQ(scenerowstest::RunStatement("CREATE TABLE Minted (entity_id UINT64, hp INT32);", 1024), 0);
        // The registry and the parented map outlive a test; an entry left over would break the
        // size check in Populate.
        EntityRegistry::Instance().Clear();
        Ecs::Hierarchy::Clear();
    }
    void TearDown() override {
        // Undone by hand because the test with the unusable store ends with everything from
        // Populate still in place.
        Ecs::CompanionEntity::Clear();
        Ecs::CompanionEntity::ClearSlots();
        EntityRegistry::Instance().Clear();
        Ecs::Hierarchy::Clear();
        SetActiveCameraRow(-1);
        ResetFreeLookAngles();
        SceneRows::TearDown();
    }
    // Rows in the first tables of the manifest and two in Minted (entities 7 and 8, only
    // 7 registered), a camera, angles and a parented entity.
    void Populate() {
        for (size_t i = 0; i < 4; ++i) AddRows(manifest.archetypes[i].name, 3);
        AddRows("Minted", 2);
        // The new rows get known ids, so the survivor can be told from the row that goes.
        EntityIds("Minted")[0] = 7;
        EntityIds("Minted")[1] = 8;
        NameBinding binding;
        binding.entityId = 7;
        binding.name = "seven";
        binding.nameLength = 5;
        DetachRecord record;
        EntityRegistry::Instance().RegisterBatch({binding}, record);
        ASSERT_EQ(EntityRegistry::Instance().Snapshot().size(), 1u);
        SetActiveCameraRow(2);
        SetLastActiveCameraEntity(7);
        SetFreeLookAngles(10, 20);
        Ecs::Hierarchy::Remember(7, 1);
        Ecs::CompanionEntity::Map()[7] = 70;
        Ecs::CompanionEntity::SlotMap()[7] = {71, 0, 72, 0};
    }
    EngineManifest manifest;
};

TEST_F(WorldReset, LeavesAnEmptyWorld) {
    Populate();
    Ecs::ResetWorldTables(manifest);
    for (const TableDecl& t : manifest.archetypes) EXPECT_EQ(Rows(t.name), 0u) << t.name;
    // Outside the manifest only the registered entity's rows go.
    ASSERT_EQ(Rows("Minted"), 1u);
    // Entity 8 was in row 1 and is now read from row 0, since the removal closed the gap.
    EXPECT_EQ(EntityIds("Minted")[0], 8u);
    EXPECT_TRUE(EntityRegistry::Instance().Snapshot().empty());
    EXPECT_EQ(ActiveCameraRow(), -1);
    EXPECT_EQ(LastActiveCameraEntity(), -1);
    EXPECT_FALSE(GetFreeLookAngles().valid);
    EXPECT_TRUE(Ecs::Hierarchy::IsEmpty());
    EXPECT_TRUE(Ecs::CompanionEntity::Map().empty());
    EXPECT_TRUE(Ecs::CompanionEntity::SlotMap().empty());
}

TEST_F(WorldReset, DoesNothingWithoutAUsableStore) {
    Populate();
    // The first callable reports the store as unusable while the statement runner stays real, so
    // the reset must stop on that answer and not on a failing statement. Registry, camera and maps
    // must stay too, or they would no longer match the rows.
    InstallTableSqlExecutor({[] { return false; }, &scenerowstest::RunStatement});
    Ecs::ResetWorldTables(manifest);
    EXPECT_EQ(Rows(manifest.archetypes[0].name), 3u);
    EXPECT_EQ(Rows("Minted"), 2u);
    EXPECT_EQ(EntityRegistry::Instance().Snapshot().size(), 1u);
    EXPECT_EQ(ActiveCameraRow(), 2);
    EXPECT_TRUE(GetFreeLookAngles().valid);
    EXPECT_FALSE(Ecs::Hierarchy::IsEmpty());
    EXPECT_EQ(Ecs::CompanionEntity::Map().size(), 1u);
    EXPECT_EQ(Ecs::CompanionEntity::SlotMap().size(), 1u);
}

TEST(ParentedMap, SnapshotRunsParentsFirst) {
    Ecs::Hierarchy::Clear();
    EXPECT_TRUE(Ecs::Hierarchy::IsEmpty());
    Ecs::Hierarchy::Remember(0xA, 2);
    Ecs::Hierarchy::Remember(0xB, 1);
    Ecs::Hierarchy::Remember(0xC, 3);
    Ecs::Hierarchy::Remember(0xD, 9);
    Ecs::Hierarchy::Remember(0xD, 0);  // set, not added
    Ecs::Hierarchy::Remember(0xE, 5);
    Ecs::Hierarchy::Forget(0xE);
    Ecs::Hierarchy::Forget(0xF);  // absent: nothing
    // Starts with a stale link: a snapshot that appended would return five entries, not four.
    std::vector<Ecs::Hierarchy::ParentLink> out{{1, 1}};
    Ecs::Hierarchy::SortedSnapshot(out);
    ASSERT_EQ(out.size(), 4u);
    // Depths 0, 1, 2 and 3, which differs from the order of insertion.
    const uint64_t order[] = {0xD, 0xB, 0xA, 0xC};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i].entity, order[i]) << i;
    EXPECT_EQ(out[0].depth, 0);
    EXPECT_EQ(out[3].depth, 3);
    Ecs::Hierarchy::Clear();
    EXPECT_TRUE(Ecs::Hierarchy::IsEmpty());
    Ecs::Hierarchy::SortedSnapshot(out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
