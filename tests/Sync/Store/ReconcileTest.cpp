// The entity registry reconciled to a baseline over real DoDB tables and sets captured
// from them: names of rowless entities dropped, names of entities now only in baseline
// tables given again, "sync~" names within the budget and clear of names in use, the
// restore extent's emptied table counted as covered, parent links and adoption of the
// baseline's mover rows (on lavapipe with the validation layer on).
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Assets/Repository/RuntimeTextures.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/Hierarchy.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Scene/SceneRows/SceneRowsGpuFixture.h"
#include "Support/EngineTestSupport.h"
#include "Sync/RegistryReconcile.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/MeshBufferArena.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/SharedTextures/TextureArrayTable.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Net;
using scenerowstest::Cell;
namespace Git = Rendering::GpuInstanceTable;

namespace {

int64_t ReconcileSql(const std::string& text) {
    std::vector<uint8_t> out(1 << 14);
    return dodb_exec(text.data(), text.size(), out.data(), out.size());
}

// Works like the fixture for adoption, since reconciling a baseline also adopts its mover rows and
// so needs the device, the slot table and the grid texture.
class Reconcile : public scenerowstest::GpuSceneRows {
public:
    static void SetUpTestSuite() {
        StartDevice([] {
            Assets::AssetsRepository::ReleaseRuntimeTextures();
            Assets::AssetsRepository::ReleaseRuntimeMeshes();
            Rendering::MeshRegistry::Reset();
            Git::ReleaseAll();
            Graphics::MeshBufferArena::ReleaseAllPages();
            Graphics::BindlessTextureTable::Instance().ReleaseGpu();
            Graphics::TextureArrayTable::Instance().ReleaseGpu();
        });
    }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        GpuSceneRows::SetUp();
        scenerowstest::ApplyEngineManifest();
        Graphics::SetEngineRootDirectory(QV_SOURCE_ROOT);
        Rendering::BatchRegistry::Clear();
        Git::ClearAll();
    }
    void TearDown() override {
        // Names live in one registry for the whole process. Any left here could show up in the
        // next test as stale names or as names in use.
        EntityRegistry::Instance().Clear();
        Rendering::BatchRegistry::Clear();
        GpuSceneRows::TearDown();
    }
};

// A table of entity rows (entity_id UINT64 first), the ids appended in order.
void ReconcileRows(const std::string& table, const std::vector<uint64_t>& ids) {
    // The table is created on the first call only; a later call for the same table appends to it.
    // A failed ASSERT in this helper ends the helper, not the test that called it.
    if (!Ecs::DoDB::TableHandle(table.c_str(), table.size()).Found()) {
        ASSERT_GE(ReconcileSql("CREATE TABLE " + table + " (entity_id UINT64, hp INT)"), 0) << table;
    }
    // The old row count is the index of the first new row: with 3 rows present, two ids go to rows
    // 3 and 4. It must be read before the rows are added, and the column pointer fetched after, so
    // that it covers them.
    const uint64_t start = scenerowstest::Rows(table);
    scenerowstest::AddRows(table, ids.size());
    void* data = nullptr;
    dodb_rows_epoch epoch{};
    ASSERT_GE(dodb_column_get(table.data(), table.size(), "entity_id", 9, &data, &epoch), 0) << table;
    for (size_t i = 0; i < ids.size(); ++i) static_cast<uint64_t*>(data)[start + i] = ids[i];
}

// The second argument is a count, not an end: Range(1001, 3000) runs from 1001 to 4000.
std::vector<uint64_t> Range(uint64_t first, uint64_t count) {
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < count; ++i) ids.push_back(first + i);
    return ids;
}

// An entity without a name has no entry in the map, which the cases below count as an empty name.
std::map<uint64_t, std::string> Registry() {
    std::map<uint64_t, std::string> out;
    for (const EntityNameEntry& e : EntityRegistry::Instance().Snapshot()) out[e.entityId] = e.name;
    return out;
}

struct Case {
    const char* name;
    std::function<void()> world;        // live tables and registry names before the baseline
    std::vector<std::string> baseline;  // the tables captured as the set, in order
    // Restored tables, then emptied tables, both counted from the front of the set. {2, 3} means
    // that the third table was emptied but not restored.
    BaselineApplyExtent extent;
    std::vector<uint32_t> stats;  // stale, reassigned, synthesized, unnamed, linked, rooted, cycles
    // Only the entities listed here are looked up; a wrong name on another one shows up only if it
    // changes the counts.
    std::map<uint64_t, std::string> names;  // expected names ("" for none)
};

void Name(uint64_t id, const std::string& name) { EntityRegistry::Instance().SetName(id, name); }

TEST_F(Reconcile, EveryCaseOfThePlan) {
    // In the first case "door" belongs to an entity whose only row is in Base1, so the name is
    // dropped and a new one made: one reassigned, one synthesized. In the budget case, 3000 + 2000
    // entities want names; Base1 uses 3000 of the 4096 and Base2 the other 1096, up to entity
    // 5096, which leaves 904 unnamed.
    const Case cases[] = {
        {"a name whose rows are now all replicated is given again", [] { ReconcileRows("Base1", {5}); Name(5, "door"); },
         {"Base1"}, {1, 1}, {0, 1, 1, 0, 0, 0, 0}, {{5, "sync~5"}}},
        {"a name with a local row stays", [] { ReconcileRows("Base1", {5}); ReconcileRows("Local", {5}); Name(5, "door"); },
         {"Base1"}, {1, 1}, {0, 0, 0, 0, 0, 0, 0}, {{5, "door"}}},
        {"a rowless entity's name is dropped", [] { ReconcileRows("Base1", {5}); Name(77, "ghost"); }, {"Base1"}, {1, 1},
         {1, 0, 1, 0, 0, 0, 0}, {{77, ""}, {5, "sync~5"}}},
        {"the budget names the first 4096 in table and row order",
         [] { ReconcileRows("Base1", Range(1001, 3000)); ReconcileRows("Base2", Range(4001, 2000)); }, {"Base1", "Base2"}, {2, 2},
         {0, 0, 4096, 904, 0, 0, 0}, {{1001, "sync~1001"}, {4000, "sync~4000"}, {4001, "sync~4001"},
                                      {5096, "sync~5096"}, {5097, ""}, {6000, ""}}},
        {"a name in use takes the next suffix",
         [] {
             // The three holders have rows in Local, outside the baseline, so they keep their
             // names. Entity 42 finds its plain name taken and gets ".2"; entity 43 finds both the
             // plain name and ".2" taken and gets ".3".
             ReconcileRows("Local", {9, 10, 11});
             Name(9, "sync~42");
             Name(10, "sync~43");
             Name(11, "sync~43.2");
             ReconcileRows("Base1", {42, 43});
         },
         {"Base1"}, {1, 1}, {0, 0, 2, 0, 0, 0, 0}, {{9, "sync~42"}, {42, "sync~42.2"}, {43, "sync~43.3"}}},
        {"with every suffix taken the plain name is given",
         [] {
             // The 999 holders 10000 to 10998 take the plain name and the suffixes 2 to 999. With
             // none left, entity 42 gets the plain name although 10000 has it too, so a "sync~"
             // name is not a unique key.
             ReconcileRows("Local", Range(10000, 999));
             Name(10000, "sync~42");
             for (int d = 2; d <= 999; ++d) Name(10000 + uint64_t(d) - 1, "sync~42." + std::to_string(d));
             ReconcileRows("Base1", {42});
         },
         {"Base1"}, {1, 1}, {0, 0, 1, 0, 0, 0, 0}, {{42, "sync~42"}, {10998, "sync~42.999"}}},
        {"a table emptied but not restored counts as covered",
         [] {
             // The live Base3 still has its row here, so it is the extent of {2, 3} that marks the
             // table as covered. Entity 3 loses its name and counts as reassigned, but gets no new
             // one, because names are made from restored tables only.
             ReconcileRows("Base1", {1});
             ReconcileRows("Base2", {2});
             ReconcileRows("Base3", {3});
             Name(3, "three");
         },
         {"Base1", "Base2", "Base3"}, {2, 3}, {0, 1, 2, 0, 0, 0, 0}, {{1, "sync~1"}, {2, "sync~2"}, {3, ""}}},
        {"ids 0 and repeats within a table are listed once", [] { ReconcileRows("Base1", {0, 6, 6, 7}); ReconcileRows("Base2", {6}); },
         {"Base1", "Base2"}, {2, 2}, {0, 0, 2, 0, 0, 0, 0}, {{6, "sync~6"}, {7, "sync~7"}, {0, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without tables or names; leftovers from the one before would change its
        // counts.
        scenerowstest::DropAllTables();
        EntityRegistry::Instance().Clear();
        c.world();
        SnapshotTableSet set;
        // The set is captured from the live tables and they are left as they are, so a table
        // missing from the baseline list, such as Local, plays the part of local content.
        ASSERT_TRUE(SnapshotTableSet::CaptureTables(c.baseline, set).ok);
        const RegistryReconcileStats s = ReconcileEntityRegistryToBaseline(set, c.extent);
        EXPECT_EQ((std::vector<uint32_t>{s.stale_names_dropped, s.reassigned, s.synthesized, s.unnamed,
                                         s.parents_linked, s.parents_rooted, s.parent_cycles}),
                  c.stats);
        const std::map<uint64_t, std::string> names = Registry();
        for (const auto& [id, name] : c.names) {
            const auto it = names.find(id);
            EXPECT_EQ(it == names.end() ? std::string() : it->second, name) << "entity " << id;
        }
    }
}

TEST_F(Reconcile, OnlyAnEightByteEntityIdHeldInCellsListsEntities) {
    SnapshotTableSet set;
    const uint64_t five = 5;
    // This column holds the id 5 both in its payload and as a blob entry, so entity 5 would be
    // listed if either were read. The narrow column below is four bytes wide and must be passed
    // over as well.
    ColumnSnapshot blob{"entity_id", 12, 8, 0, 0, 1, 1, {}, {BlobEntry{0, {5, 0, 0, 0, 0, 0, 0, 0}}}, {}};
    blob.payload.assign(reinterpret_cast<const uint8_t*>(&five), reinterpret_cast<const uint8_t*>(&five) + 8);
    ColumnSnapshot narrow{"entity_id", 6, 4, 0, 0, 2, 0, {5, 0, 0, 0, 0, 0, 0, 0}, {}, {}};
    ColumnSnapshot wide{"entity_id", 7, 8, 0, 0, 3, 0, {}, {}, {}};
    // Three cells make 24 bytes, while the table is given 4 rows, so the listing has to stop at
    // the end of the payload. The 0 is skipped and the second 9 is a repeat, which leaves one
    // entity.
    for (uint64_t id : {9, 0, 9}) wide.payload.insert(wide.payload.end(), reinterpret_cast<uint8_t*>(&id), reinterpret_cast<uint8_t*>(&id) + 8);
    set.tables.push_back({"Blobby", 1, 0, {blob}});
    set.tables.push_back({"Narrow", 2, 0, {narrow}});
    set.tables.push_back({"Short", 4, 0, {wide}});  // rows beyond the payload read nothing
    // The second argument limits how many tables are read from the front, and a limit above the
    // table count is allowed. With a limit of 2, Short is not reached and the list is empty.
    const std::vector<ReplicatedParent> listed = SnapshotTableSet::ListEntities(set, 99);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].entity, 9u);
    EXPECT_EQ(listed[0].table, "Short");
    EXPECT_TRUE(SnapshotTableSet::ListEntities(set, 2).empty());
    EXPECT_EQ(SnapshotTableSet::TableNames(set, 2), (std::vector<std::string>{"Blobby", "Narrow"}));
    EXPECT_EQ(SnapshotTableSet::TableNames(set, 9).size(), 3u);

    SnapshotRestoreResult restore;
    // The two counts differ, so mixing them up in FromRestore would fail the checks.
    restore.tables_restored = 2;
    restore.tables_emptied = 3;
    const BaselineApplyExtent x = BaselineApplyExtent::FromRestore(restore);
    EXPECT_EQ(x.tables_restored, 2u);
    EXPECT_EQ(x.tables_emptied, 3u);
}

TEST_F(Reconcile, BaselineMoversAreLinkedAndAdopted) {
    // Two landed mover rows without a batch; 31's parent names itself.
    for (uint64_t e : {30, 31}) {
        scenerowstest::AddRow("RenderableDynamic", e);
        *Cell<float>("RenderableDynamic", "rot_3", e) = 1;
        for (const char* s : {"sclh_0", "sclh_1", "sclh_2"}) *Cell<uint16_t>("RenderableDynamic", s, e) = Graphics::FloatToHalf(1);
        *Cell<uint16_t>("RenderableDynamic", "sort_key", e) = 0xFFFF;
        *Cell<uint16_t>("RenderableDynamic", "lod_max", e) = 0x7C00;
        *Cell<uint64_t>("RenderableDynamic", "tags", e) = 3;
        // The parent cells are written directly after this loop, so it is left to the reconcile to
        // turn them into links: 30 goes under 31, and 31 is its own parent.
        Ecs::Hierarchy::Remember(e, 0);
    }
    *Cell<uint64_t>("RenderableDynamic", "parent", 30) = 31;
    *Cell<uint64_t>("RenderableDynamic", "parent", 31) = 31;
    SnapshotTableSet set;
    ASSERT_TRUE(SnapshotTableSet::CaptureTables({"RenderableDynamic"}, set).ok);
    RegistryReconcileStats s;
    // Linking and adoption run inside the same call. The one link is 30 under 31; the self-parent
    // of 31 counts as a cycle and its cell goes back to 0.
    const std::string log = QvTest::CaptureLog([&] { s = ReconcileEntityRegistryToBaseline(set, {1, 1}); });
    EXPECT_EQ(s.synthesized, 2u);
    EXPECT_EQ(s.parent_cycles, 1u);
    EXPECT_EQ(s.parents_linked, 1u);
    EXPECT_EQ(*Cell<uint64_t>("RenderableDynamic", "parent", 31), 0u) << "a self-parent is rooted";
    EXPECT_EQ(EntityRegistry::Instance().NameOf(30), "sync~30");
    const std::vector<std::string> info = QvTest::LogMessages(log, "INFO");
    // Both rows are announced in a single line, and lod_max and tags were landed with values that
    // need no repair. The size is asserted because info[0] is read next.
    ASSERT_EQ(info.size(), 1u) << log;
    EXPECT_EQ(info[0].rfind("[SyncAdopt] adopted 2 replicated row(s) onto the placeholder cube (sort_key=", 0), 0u)
        << info[0];
    EXPECT_NE(*Cell<uint16_t>("RenderableDynamic", "sort_key", 30), 0xFFFF) << "the adopted row names a batch";
}

}  // namespace
