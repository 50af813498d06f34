// The baked quad's spawn over the engine manifest's UI tables and the entity registry: the
// baked-out marks, the quad's row and name, the manifest entry, the maps and the page
// rectangle; the roll-back when the quad cannot be had; the texture asset names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Support/EngineTestSupport.h"
#include "Systems/UiRendering/UiBakeRender.h"
#include "Ui/Bake/UiBake.h"
#include "Ui/Bake/UiBakePanel.h"
#include "Ui/Bake/UiBakeQuadUvs.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/NodeRows/NodeRowsSupport.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using noderowstest::CellOf;
using noderowstest::FloatOf;
using noderowstest::Int16Of;

namespace {

constexpr uint64_t kTagActiveStatic = 0x401;

UiBakeAtlasBlock Paged(uint32_t pg, uint32_t ax, uint32_t ay, uint32_t aw, uint32_t ah, uint32_t apw, uint32_t aph) {
    UiBakeAtlasBlock b;
    b.paged = true;
    b.pg = pg, b.ax = ax, b.ay = ay, b.aw = aw, b.ah = ah, b.apw = apw, b.aph = aph;
    return b;
}

bool SameEntry(const UiBakeEntry& a, const UiBakeEntry& b) {
    return a.eid == b.eid && a.canvas == b.canvas && a.uuid == b.uuid && a.x == b.x && a.y == b.y && a.w == b.w &&
           a.h == b.h && a.qp == b.qp && a.ox == b.ox && a.oy == b.oy && a.z == b.z && a.ss == b.ss &&
           a.token == b.token && a.stale == b.stale && a.block.paged == b.block.paged && a.block.pg == b.block.pg &&
           a.block.ax == b.block.ax && a.block.ay == b.block.ay && a.block.aw == b.block.aw &&
           a.block.ah == b.block.ah && a.block.apw == b.block.apw && a.block.aph == b.block.aph;
}

UiBakeEntry OtherEntry(uint64_t eid, const char* uuid) {
    UiBakeEntry e;
    e.eid = eid;
    e.canvas = 9000;
    e.uuid = uuid;
    e.x = -3, e.y = 4, e.w = 50, e.h = 60;
    e.ox = 1.5f, e.oy = -2.25f;
    e.z = -7;
    e.ss = 2;
    e.token = 0xABCDEF;
    e.stale = true;
    e.block = Paged(2, 5, 6, 7, 8, 256, 128);
    return e;
}

uint64_t ElementRows() {
    return Ecs::DoDB::TableHandle("UiElement", 9).RowCount();
}

// A canvas with a panel: root under the canvas, two children under the root, and an
// unrelated element beside the root that the bake must leave alone.
class BakedQuadSpawn : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        UiBakeState::Instance() = UiBakeState{};
        UiBakeQuadUvs::Instance().Clear();
        UiDirtyCanvases::Clear();
        std::filesystem::remove_all("levels");
        std::filesystem::create_directories("levels");

        canvas_ = uirowstest::NewEntities(1)[0];
        ASSERT_GE(UiStore::SpawnCanvasRow(canvas_, UiCanvasValues{}, 1), 0);
        root_ = Element(canvas_, 0x0000);
        childA_ = Element(root_, kUiFlagTextBaked);
        childB_ = Element(root_, kUiFlagHidden | 0x40);
        outside_ = Element(canvas_, 0x0040);
        UiHierarchy::Update();
        UiDirtyCanvases::Clear();

        plan_.ok = true;
        plan_.root = root_;
        plan_.canvas = canvas_;
        for (uint64_t e : {root_, childA_, childB_}) {
            UiBakeElement s;
            s.entity = e;
            s.flags = Flags(e);
            plan_.elements.push_back(s);
        }
        quad_.rect = UiBakeRect{12, 20, 100, 40};
        quad_.qp = canvas_;
        quad_.ox = 12.5f;
        quad_.oy = 20.25f;
        quad_.z = 7;
    }
    void TearDown() override {
        ClearEntityIdGrantCallback();
        UiBakeState::Instance() = UiBakeState{};
        UiBakeQuadUvs::Instance().Clear();
    }

    uint64_t Element(uint64_t parent, uint16_t flags) {
        const uint64_t e = uirowstest::NewEntities(1)[0];
        UiElementValues v;
        v.parent = parent;
        v.flags = flags;
        v.sprite = 3;
        EXPECT_GE(UiStore::SpawnElementRow(e, v, kTagActiveStatic), 0);
        return e;
    }
    static uint16_t Flags(uint64_t e) { return uint16_t(CellOf("UiElement", e, "ui_flags")); }

    bool Spawn(UiBakeResult& result, const UiBakeAtlasBlock& block, const std::string& uuid = "00c0ffee",
               int32_t slot = 17, uint32_t ss = 2, uint64_t token = 0x5EED5EED5EEDull) {
        return UiBake::SpawnBakedQuad(plan_, quad_, uuid, slot, ss, result, block, token);
    }

    uint64_t canvas_ = 0, root_ = 0, childA_ = 0, childB_ = 0, outside_ = 0;
    UiBakePlan plan_;
    UiBakeQuad quad_;
};

TEST_F(BakedQuadSpawn, MarksTheSubtreeAndStandsInOneQuadWithItsRowAndName) {
    UiBakeState::Instance().scenePath = "levels/Main.menu.qvscene";
    const uint16_t outsideFlags = Flags(outside_);
    UiBakeResult result;
    ASSERT_TRUE(Spawn(result, Paged(1, 1, 1, 200, 80, 256, 128)));
    const uint64_t quad = result.quad;
    ASSERT_NE(quad, 0u);
    EXPECT_TRUE(result.message.empty());

    for (const UiBakeElement& s : plan_.elements) EXPECT_EQ(Flags(s.entity), s.flags | kUiFlagBakedOut) << s.entity;
    EXPECT_EQ(Flags(outside_), outsideFlags) << "an element outside the plan is not marked";

    // The quad's row: hung under qp at (ox, oy), w x h whole pixels, the slot in white.
    EXPECT_EQ(CellOf("UiElement", quad, "ui_parent"), canvas_);
    for (const char* c : {"ui_anx0", "ui_any0", "ui_anx1", "ui_any1", "ui_units", "ui_pvx", "ui_pvy", "rot",
                          "ui_grow", "ui_flags", "ui_slice", "ui_corner", "ui_scroll", "ui_szm", "ui_shortcut"})
        EXPECT_EQ(CellOf("UiElement", quad, c), 0u) << c;
    EXPECT_EQ(FloatOf("UiElement", quad, "pos_0"), 12.5f);
    EXPECT_EQ(FloatOf("UiElement", quad, "pos_1"), 20.25f);
    EXPECT_EQ(FloatOf("UiElement", quad, "vel_0"), 0.0f);
    EXPECT_EQ(FloatOf("UiElement", quad, "vel_1"), 0.0f);
    EXPECT_EQ(Int16Of("UiElement", quad, "ui_sdx"), 100);
    EXPECT_EQ(Int16Of("UiElement", quad, "ui_sdy"), 40);
    EXPECT_EQ(Int16Of("UiElement", quad, "ui_z"), 7);
    EXPECT_EQ(CellOf("UiElement", quad, "ui_sprite"), 17u);
    EXPECT_EQ(CellOf("UiElement", quad, "tint"), 0xFFFFFFFFu);
    EXPECT_EQ(CellOf("UiElement", quad, "tags"), UiBake::kBakedQuadColumnGroups);
    // The hierarchy ran: the quad sits on the canvas like the root it stands in for.
    EXPECT_EQ(CellOf("UiElement", quad, "ui_canvas"), canvas_);
    EXPECT_EQ(CellOf("UiElement", quad, "ui_depth"), CellOf("UiElement", root_, "ui_depth"));

    EXPECT_EQ(EntityRegistry::Instance().NameOf(quad), "BakedPanel_" + std::to_string(root_));
    EXPECT_EQ(EntityRegistry::Instance().FindByName("BakedPanel_" + std::to_string(root_)), quad);

    const UiBakeState& state = UiBakeState::Instance();
    EXPECT_FALSE(state.unbaking);
    ASSERT_EQ(state.entries.size(), 1u);
    UiBakeEntry want;
    want.eid = root_, want.canvas = canvas_, want.uuid = "00c0ffee";
    want.x = 12, want.y = 20, want.w = 100, want.h = 40;
    want.qp = canvas_, want.ox = 12.5f, want.oy = 20.25f, want.z = 7;
    want.ss = 2, want.token = 0x5EED5EED5EEDull, want.stale = false;
    want.block = Paged(1, 1, 1, 200, 80, 256, 128);
    EXPECT_TRUE(SameEntry(state.entries[0], want));
    EXPECT_EQ(state.quadOf.at(root_), quad);
    EXPECT_EQ(state.ssOf.at(root_), 2u);
    ASSERT_EQ(state.rootOf.size(), 3u);
    for (uint64_t e : {root_, childA_, childB_}) EXPECT_EQ(state.rootOf.at(e), root_);

    // The quad samples only its own rectangle of the page: 1/256 .. 201/256 across.
    const UiBakeQuadUv* uv = UiBakeQuadUvs::Instance().Find(quad);
    ASSERT_NE(uv, nullptr);
    EXPECT_EQ(uv->u0, (1u * 65535u + 128u) / 256u);
    EXPECT_EQ(uv->v0, (1u * 65535u + 64u) / 128u);
    EXPECT_EQ(uv->u1, (201u * 65535u + 128u) / 256u);
    EXPECT_EQ(uv->v1, (81u * 65535u + 64u) / 128u);

    std::vector<uint64_t> dirty;
    UiDirtyCanvases::Take(dirty);
    EXPECT_EQ(dirty, std::vector<uint64_t>{canvas_});

    // The manifest on disk holds the entry as it stands in memory.
    std::vector<UiBakeEntry> loaded;
    std::string error;
    ASSERT_TRUE(UiBakeManifest::Load("levels/Main.menu.uibake", loaded, error)) << error;
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(SameEntry(loaded[0], want));
}

TEST_F(BakedQuadSpawn, AQuadUnderAnElementHangsOffIt) {
    quad_.qp = outside_;
    UiBakeResult result;
    ASSERT_TRUE(Spawn(result, UiBakeAtlasBlock{}));
    EXPECT_EQ(CellOf("UiElement", result.quad, "ui_parent"), outside_);
    EXPECT_EQ(CellOf("UiElement", result.quad, "ui_canvas"), canvas_);
    EXPECT_EQ(CellOf("UiElement", result.quad, "ui_depth"), CellOf("UiElement", outside_, "ui_depth") + 1);
    EXPECT_EQ(UiBakeState::Instance().entries.at(0).qp, outside_);
}

TEST_F(BakedQuadSpawn, AnOwnTextureLeavesNoPageRectangle) {
    UiBakeQuadUvs& uvs = UiBakeQuadUvs::Instance();
    uvs.Set(1, Paged(0, 1, 1, 10, 10, 128, 128));  // another panel's quad keeps its record
    UiBakeResult result;
    ASSERT_TRUE(Spawn(result, UiBakeAtlasBlock{}));
    EXPECT_EQ(uvs.Find(result.quad), nullptr);
    EXPECT_NE(uvs.Find(1), nullptr);
    EXPECT_EQ(uvs.Count(), 1u);
    EXPECT_FALSE(UiBakeState::Instance().entries.at(0).block.paged);
}

TEST_F(BakedQuadSpawn, AnEntryOfTheSameRootIsReplacedInPlaceAndAnotherAppended) {
    UiBakeState& state = UiBakeState::Instance();
    state.scenePath = "levels/Side.qvscene";
    const UiBakeEntry before = OtherEntry(5001, "aa"), after = OtherEntry(5002, "bb");
    UiBakeEntry old = OtherEntry(root_, "0ld");
    state.entries = {before, old, after};

    UiBakeResult result;
    ASSERT_TRUE(Spawn(result, Paged(3, 1, 1, 20, 20, 128, 128), "FEED", 4, 1, 77));
    ASSERT_EQ(state.entries.size(), 3u);
    EXPECT_TRUE(SameEntry(state.entries[0], before));
    EXPECT_TRUE(SameEntry(state.entries[2], after));
    const UiBakeEntry& mid = state.entries[1];
    EXPECT_EQ(mid.eid, root_);
    EXPECT_EQ(mid.uuid, "FEED");
    EXPECT_FALSE(mid.stale) << "a fresh bake clears the stale mark";
    EXPECT_EQ(mid.token, 77u);
    EXPECT_EQ(mid.ss, 1u);
    EXPECT_EQ(mid.block.pg, 3u);
    EXPECT_EQ(mid.canvas, canvas_);

    std::vector<UiBakeEntry> loaded;
    std::string error;
    ASSERT_TRUE(UiBakeManifest::Load("levels/Side.uibake", loaded, error)) << error;
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].eid, 5001u);
    EXPECT_EQ(loaded[1].eid, root_);
    EXPECT_EQ(loaded[1].uuid, "FEED");
    EXPECT_EQ(loaded[2].eid, 5002u);

    // A root with no entry yet goes to the end.
    plan_.root = childA_;
    ASSERT_TRUE(Spawn(result, UiBakeAtlasBlock{}));
    ASSERT_EQ(state.entries.size(), 4u);
    EXPECT_EQ(state.entries[3].eid, childA_);
    EXPECT_TRUE(SameEntry(state.entries[0], before));
}

TEST_F(BakedQuadSpawn, SpawningAgainForARootOnScreenLeavesOneQuad) {
    UiBakeResult first, second;
    ASSERT_TRUE(Spawn(first, Paged(0, 1, 1, 20, 20, 128, 128)));
    ASSERT_TRUE(Spawn(second, Paged(0, 23, 1, 20, 20, 128, 128)));
    ASSERT_NE(first.quad, second.quad);
    EXPECT_FALSE(UiStore::HasUiElement(first.quad));
    EXPECT_TRUE(EntityRegistry::Instance().NameOf(first.quad).empty());
    EXPECT_EQ(UiBakeQuadUvs::Instance().Find(first.quad), nullptr);
    EXPECT_NE(UiBakeQuadUvs::Instance().Find(second.quad), nullptr);
    EXPECT_EQ(UiBakeState::Instance().quadOf.at(root_), second.quad);
    EXPECT_EQ(EntityRegistry::Instance().FindByName("BakedPanel_" + std::to_string(root_)), second.quad);
    EXPECT_EQ(UiBakeState::Instance().entries.size(), 1u);
}

bool RefuseIds(uint32_t, uint64_t*) { return false; }

// The two ways the quad cannot be had: no entity id is granted, or the UiElement table
// refuses the row (a column the element row does not write).
TEST_F(BakedQuadSpawn, AQuadThatCannotBeSpawnedPutsEveryFlagBackAndRecordsNothing) {
    enum class Way { NoId, TableRefuses };
    for (const Way way : {Way::NoId, Way::TableRefuses}) {
        SCOPED_TRACE(way == Way::NoId ? "no id" : "the table refuses the row");
        UiBakeState& state = UiBakeState::Instance();
        state = UiBakeState{};
        state.scenePath = "levels/Keep.qvscene";
        state.entries = {OtherEntry(5001, "aa")};
        UiBake::SaveManifest();
        const std::string manifestBefore = QvTest::ReadWhole("levels/Keep.uibake");
        ASSERT_FALSE(manifestBefore.empty());
        UiBakeQuadUvs::Instance().Clear();
        UiBakeQuadUvs::Instance().Set(1, Paged(0, 1, 1, 10, 10, 128, 128));

        // An element of the plan whose row went away is skipped, not written.
        const uint64_t gone = Element(root_, 0);
        UiBakePlan plan = plan_;
        UiBakeElement g;
        g.entity = gone;
        g.flags = 0x2;
        plan.elements.push_back(g);
        ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kElement, gone));

        const uint64_t rows = ElementRows();
        if (way == Way::NoId) SetEntityIdGrantCallback(&RefuseIds);
        if (way == Way::TableRefuses) {
            ASSERT_EQ(uirowstest::RunStatement("ALTER TABLE UiElement ADD COLUMN bake_refusal INT", 256), 0);
        }
        UiBakeResult result;
        bool spawned = true;
        const std::string log = QvTest::CaptureLog([&] {
            spawned = UiBake::SpawnBakedQuad(plan, quad_, "00c0ffee", 17, 2, result, Paged(1, 1, 1, 5, 5, 128, 128), 9);
        });
        ClearEntityIdGrantCallback();
        if (way == Way::TableRefuses) {
            ASSERT_EQ(uirowstest::RunStatement("ALTER TABLE UiElement DROP COLUMN bake_refusal", 256), 0);
        }

        EXPECT_FALSE(spawned);
        EXPECT_EQ(result.message, "the baked quad could not be spawned");
        EXPECT_EQ(result.quad, 0u);
        EXPECT_EQ(ElementRows(), rows) << "no quad row";
        for (const UiBakeElement& s : plan_.elements) EXPECT_EQ(Flags(s.entity), s.flags) << s.entity;
        EXPECT_FALSE(UiStore::HasUiElement(gone));
        EXPECT_FALSE(state.unbaking);
        ASSERT_EQ(state.entries.size(), 1u);
        EXPECT_TRUE(SameEntry(state.entries[0], OtherEntry(5001, "aa")));
        EXPECT_EQ(QvTest::ReadWhole("levels/Keep.uibake"), manifestBefore);
        EXPECT_TRUE(state.quadOf.empty());
        EXPECT_TRUE(state.rootOf.empty());
        EXPECT_TRUE(state.ssOf.empty());
        EXPECT_EQ(UiBakeQuadUvs::Instance().Count(), 1u);
        EXPECT_EQ(log.find("[UiBake]"), std::string::npos) << log;
        EXPECT_EQ(EntityRegistry::Instance().FindByName("BakedPanel_" + std::to_string(root_)), 0u);

        // The same plan spawns once the store takes the row again.
        ASSERT_TRUE(UiBake::SpawnBakedQuad(plan, quad_, "00c0ffee", 17, 2, result, UiBakeAtlasBlock{}, 9));
        for (const UiBakeElement& s : plan_.elements) EXPECT_EQ(Flags(s.entity), s.flags | kUiFlagBakedOut);
        Ecs::DestroyEntityAndName(result.quad);
        for (const UiBakeElement& s : plan_.elements)
            ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, s.entity, "ui_flags", &s.flags, 2));
    }
}

// Refusals, over root 42 and element 57 of a sized canvas: the WARN line names the
// offending element only when the verdict has one; nothing is marked or recorded.
class BakeRefusal : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        UiBakeState::Instance() = UiBakeState{};
        UiBakeQuadUvs::Instance().Clear();
        while (AllocateEntityId1() <= 57) {
        }  // the fixed ids below are nobody else's
        canvas_ = uirowstest::NewEntities(1)[0];
        ASSERT_GE(UiStore::SpawnCanvasRow(canvas_, UiCanvasValues{}, 1), 0);
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_cw", &kSide, 2));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_ch", &kSide, 2));
    }
    void TearDown() override { UiBakeState::Instance() = UiBakeState{}; }

    // A 40 x 40 px element at (x, y) of the 400 px canvas.
    static void Element(uint64_t e, uint64_t parent, uint64_t tags, uint16_t flags, float x, float y) {
        UiElementValues v;
        v.parent = parent;
        v.flags = flags;
        ASSERT_GE(UiStore::SpawnElementRow(e, v, tags), 0);
        const auto code = [](float px) { return uint16_t(21845.0f + px / float(kSide) * 21845.0f + 0.5f); };
        const uint16_t rect[4] = {code(x), code(y), code(40), code(40)};
        const char* columns[4] = {"ui_rx", "ui_ry", "ui_rw", "ui_rh"};
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, e, columns[i], &rect[i], 2));
    }

    static constexpr uint16_t kSide = 400;
    uint64_t canvas_ = 0;
};

TEST_F(BakeRefusal, TheWarningNamesTheOffendingElementOnlyWhenThereIsOne) {
    const std::string kNotStatic =
        "an element in the subtree is not Static-tagged; a partially static subtree is refused, never partly baked";
    const std::string kClips =
        "an ancestor clips its children, and the baked quad hangs off the canvas rather than off that ancestor, so "
        "the clip would be lost";
    const struct {
        const char* name;
        bool childNotStatic;
        bool parentClips;
        std::string message;
        const char* suffix;
    } cases[] = {
        {"a child without the Static tag", true, false, kNotStatic, " (element 57)"},
        {"a clipping ancestor", false, true, kClips, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& t : uirowstest::UiTableNames()) ASSERT_GE(dodb_table_clear(t.c_str(), t.size()), 0);
        ASSERT_GE(UiStore::SpawnCanvasRow(canvas_, UiCanvasValues{}, 1), 0);
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_cw", &kSide, 2));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_ch", &kSide, 2));
        const uint64_t holder = uirowstest::NewEntities(1)[0];
        Element(holder, canvas_, kTagActiveStatic, c.parentClips ? kUiFlagClipsChildren : 0, 0, 0);
        Element(42, holder, kTagActiveStatic, 0, 10, 10);
        Element(57, 42, c.childNotStatic ? 0x1 : kTagActiveStatic, 0, 30, 30);
        UiHierarchy::Update();
        const uint16_t before[2] = {uint16_t(CellOf("UiElement", 42, "ui_flags")),
                                    uint16_t(CellOf("UiElement", 57, "ui_flags"))};
        const uint64_t rows = ElementRows();

        UiBakeResult result;
        const std::string log = QvTest::CaptureLog([&] { UiBake::BakePanel(result, 42, 1); });
        EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
                  std::vector<std::string>{"[UiBake] refused to bake panel 42: " + c.message + c.suffix});
        EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
        EXPECT_TRUE(QvTest::LogMessages(log, "INFO").empty()) << log;
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.root, 42u);
        EXPECT_EQ(result.quad, 0u);
        EXPECT_EQ(CellOf("UiElement", 42, "ui_flags"), before[0]);
        EXPECT_EQ(CellOf("UiElement", 57, "ui_flags"), before[1]);
        EXPECT_EQ(ElementRows(), rows);
        EXPECT_TRUE(UiBakeState::Instance().entries.empty());
        EXPECT_TRUE(UiBakeState::Instance().quadOf.empty());
    }
}

// This program starts no device: an eligible panel fails at the render with its message.
TEST_F(BakeRefusal, AFailedRenderIsAnErrorWithTheRendersMessageAndRecordsNothing) {
    UiBakeState::Instance().scenePath = "levels/NoGpu.qvscene";
    std::filesystem::create_directories("levels");
    Element(42, canvas_, kTagActiveStatic, 0x2, 0, 0);
    UiHierarchy::Update();
    const uint64_t flags = CellOf("UiElement", 42, "ui_flags");
    UiBake::PanelRenderer() = &UiBake::RenderPanel;  // the shipped render pass, with no device
    UiBakeResult result;
    const std::string log = QvTest::CaptureLog([&] { UiBake::BakePanel(result, 42, 1); });
    UiBake::PanelRenderer() = nullptr;
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"), std::vector<std::string>{"[UiBake] panel 42: no graphics context"});
    EXPECT_TRUE(QvTest::LogMessages(log, "WARN").empty()) << log;
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "no graphics context");
    EXPECT_EQ(result.elementCount, 1u);
    EXPECT_FALSE(result.block.paged) << "nothing was placed";
    EXPECT_TRUE(UiBakeState::Instance().pages.empty());
    EXPECT_EQ(CellOf("UiElement", 42, "ui_flags"), flags);
    EXPECT_TRUE(UiBakeState::Instance().entries.empty());
    EXPECT_FALSE(std::filesystem::exists("levels/NoGpu.uibake"));
}

// The render is asked to draw as the canvas blends: display space under ui_blend 1.
TEST_F(BakeRefusal, TheRenderIsAskedForTheCanvassOwnBlend) {
    Element(42, canvas_, kTagActiveStatic, 0x2, 0, 0);
    UiHierarchy::Update();
    static std::vector<bool> asked;
    asked.clear();
    UiBake::PanelRenderer() = [](const UiBakeRenderRequest& request, UiBakeRenderResult& result) {
        asked.push_back(request.displayBlend);
        result.ok = false;
        result.message = "stopped after the request";
        return false;
    };
    for (const uint8_t blend : {uint8_t(0), uint8_t(1), uint8_t(0)}) {
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_blend", &blend, 1));
        UiBakeResult result;
        QvTest::CaptureLog([&] { UiBake::BakePanel(result, 42, 1); });
        EXPECT_EQ(result.message, "stopped after the request");
    }
    UiBake::PanelRenderer() = nullptr;
    EXPECT_EQ(asked, (std::vector<bool>{false, true, false}));
}

TEST_F(BakeRefusal, AFailedResolutionIsRefusedWithItsMessage) {
    UiBakeResult result;
    result.ok = true;
    result.quad = 99;
    const std::string log = QvTest::CaptureLog([&] { UiBake::BakePanel(result, 0, 1); });
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"), std::vector<std::string>{"[UiBake] refused to bake panel 0: no bake root"});
    EXPECT_FALSE(result.ok) << "the result starts cleared";
    EXPECT_EQ(result.quad, 0u);
    EXPECT_EQ(result.message, "no bake root");
}

TEST(UiBakeNames, SceneStemIsTheSanitisedFileNameWithoutItsExtension) {
    const struct {
        const char* path;
        const char* stem;
    } cases[] = {
        {"levels/Main.menu.qvscene", "Main_menu"},
        {"", "Scene"},
        {"Plain", "Plain"},
        {"a\\b\\Win.qvscene", "Win"},
        {"mixed/dir\\last.x", "last"},
        {"dir.v2/noext", "noext"},  // a dot before the file name is not an extension
        {"levels/.qvscene", "Scene"},
        {"levels/", "Scene"},
        {"levels/tail.", "tail"},
        {"x/Se ne-1_\xC3\xA9.qvscene", "Se_ne-1___"},  // every other byte, UTF-8 ones too
    };
    for (const auto& c : cases) {
        UiBakeState::Instance().scenePath = c.path;
        EXPECT_EQ(UiBake::SceneStem(), c.stem) << c.path;
    }
    UiBakeState::Instance().scenePath = "levels/Main.menu.qvscene";
    EXPECT_EQ(UiBake::PageAssetName(0), "Main_menu_uipage0");
    EXPECT_EQ(UiBake::PageAssetName(3), "Main_menu_uipage3");
    UiBakeState::Instance().scenePath.clear();
    EXPECT_EQ(UiBake::PageAssetName(2), "Scene_uipage2");
}

TEST(UiBakeNames, SanitizeKeepsLettersDigitsDashAndUnderscore) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", "Panel"},
        {"Side Bar!", "Side_Bar_"},
        {"azAZ09-_", "azAZ09-_"},
        {"a.b/c\\d", "a_b_c_d"},
        {std::string("n\0l", 3), "n_l"},
        {"\xFF", "_"},
    };
    for (const auto& c : cases) EXPECT_EQ(UiBake::SanitizeName(c.in), c.out) << c.in;
}

TEST(UiBakeNames, OwnTextureNameJoinsStemPanelNameAndRoot) {
    EntityRegistry& names = EntityRegistry::Instance();
    names.SetName(42, "Side Bar!");
    UiBakeState::Instance().scenePath = "levels/Main.menu.qvscene";
    EXPECT_EQ(UiBake::OwnTextureName(42), "Main_menu_Side_Bar__42");
    names.Remove(42);
    UiBakeState::Instance().scenePath.clear();
    EXPECT_EQ(UiBake::OwnTextureName(42), "Scene_Panel_42");
    EXPECT_EQ(UiBake::OwnTextureName(18446744073709551615ull), "Scene_Panel_18446744073709551615");
}

TEST(UiBakeNames, TheTextureWriteRefusesInThisBuild) {
    UiBakeTextureWrite write;
    write.ok = true;
    write.textureId = "abc";
    write.assetPath = "x.png";
    write.textureSlot = 9;
    EXPECT_FALSE(UiBake::RequireEditorBuild("Main_menu_uipage0", std::vector<uint8_t>(64, 1), write));
    EXPECT_FALSE(write.ok);
    EXPECT_EQ(write.message, "baking writes assets, which needs an EDITOR build");
    EXPECT_TRUE(write.textureId.empty());
    EXPECT_TRUE(write.assetPath.empty());
    EXPECT_EQ(write.textureSlot, 0u);
}

}  // namespace
