#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <set>
#include <vector>

#include "Ecs/EntityRegistry.h"
#include "Ui/DocRows/UiRelease.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/Layout/InlineFragments.h"
#include "Ui/NodeRows/NodeRowsSupport.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/RichRows/UiInline.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/RichRows/UiTextSpans.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/TextStore/UiContextTable.h"
#include "Ui/TextStore/UiTextStore.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

struct SlotLog {
    std::vector<uint64_t> inputsAsked;
    std::vector<std::vector<uint64_t>> images, vectors, models, paints;
    uint64_t input = 0;
    uint64_t auxiliary[3] = {0, 0, 0};
};

SlotLog& Log() {
    static SlotLog log;
    return log;
}

class Release : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        Log() = SlotLog{};
        UiReleaseSlots slots;
        slots.takeTextInput = [](uint64_t e, uint64_t aux[3]) {
            Log().inputsAsked.push_back(e);
            if (e != Log().input) return false;
            std::copy(Log().auxiliary, Log().auxiliary + 3, aux);
            Log().input = 0;  // the record is gone
            return true;
        };
        slots.forgetImages = [](const std::vector<uint64_t>& l) { Log().images.push_back(l); };
        slots.forgetVectors = [](const std::vector<uint64_t>& l) { Log().vectors.push_back(l); };
        slots.forgetModels = [](const std::vector<uint64_t>& l) { Log().models.push_back(l); };
        slots.forgetPaints = [](const std::vector<uint64_t>& l) { Log().paints.push_back(l); };
        UiStore::SetReleaseSlots(slots);
    }
    void TearDown() override {
        UiStore::SetReleaseSlots(UiReleaseSlots{});
        UiGridTrackTable::Clear();
        UiInlineFragments::Clear();
        UiContextTable::Instance().Clear();
        UiTextStore::Clear();
    }
    // An element under `parent` with the rows of every table.
    static void Full(uint64_t e, uint64_t parent) {
        UiElementValues v;
        v.parent = parent;
        ASSERT_GE(UiStore::SpawnElementRow(e, v, 0), 0);
        ASSERT_TRUE(UiStore::AddUiBox(e, UiBoxValues{}));
        ASSERT_TRUE(UiStore::AddUiFlex(e, UiFlexValues{}));
        ASSERT_TRUE(UiStore::AddUiText(e, UiTextValues{}));
        ASSERT_TRUE(UiStore::AddUiImage(e, UiImageValues{}));
        ASSERT_TRUE(UiStore::AddUiVector(e, UiVectorValues{}));
        ASSERT_TRUE(UiStore::AddUiPaint(e, UiPaintValues{}));
        ASSERT_TRUE(UiStore::AddUiModel(e, UiModelValues{}));
        ASSERT_TRUE(UiStore::AddUiTextInput(e, UiTextInputValues{}));
        ASSERT_TRUE(UiStore::AddUiViewport(e, UiViewportValues{}));
        ASSERT_TRUE(UiStore::SpawnTextSpan(e, UiTextSpanDesc{}));
        ASSERT_TRUE(UiStore::SpawnInline(e, UiInlineDesc{}));
    }
    static bool InAnyTable(uint64_t e) {
        for (const std::string& t : uirowstest::UiTableNames()) {
            const Ecs::DoDB::TableHandle h(t.c_str(), t.size());
            const auto ids = h.GetColumn("entity_id");
            for (uint64_t r = 0; ids.data && r < ids.rows; ++r)
                if (static_cast<const uint64_t*>(ids.data)[r] == e) return true;
        }
        return false;
    }
};

TEST_F(Release, EntitiesLeaveEveryTableAndStore) {
    const std::vector<uint64_t> ids = uirowstest::NewEntities(5);
    const uint64_t canvas = ids[0], a = ids[1], b = ids[2], keep = ids[3], aux = ids[4];
    ASSERT_GE(UiStore::SpawnCanvasRow(canvas, UiCanvasValues{}, 0), 0);
    Full(a, canvas);
    Full(b, a);
    Full(keep, canvas);
    Full(aux, b);
    Log().input = b;
    Log().auxiliary[1] = aux;
    UiGridTrackSet tracks;
    tracks.lists[0].tracks.push_back(UiGridTrack{});
    const float rect[4] = {1, 2, 3, 4};
    for (uint64_t e : {a, b, keep, aux}) {
        ASSERT_TRUE(UiTextStore::Upsert(e, 0, "text"));
        UiContextTable::Instance().Update(e, 0, UiContextTable::kCutBit, UiContextRect{1, 1, 1, 1});
        UiInlineFragments::Set(e, rect, 1, 100, 100);
        UiGridTrackTable::Set(e, tracks);
        EntityRegistry::Instance().SetName(e, "n" + std::to_string(e));
    }
    const uint64_t handleOfA = EntityHandles::Instance().HandleOf(a);
    const uint64_t keepHandle = EntityHandles::Instance().HandleOf(keep);
    UiRichText::ClearRowsChanged();
    const uint32_t generation = UiHierarchy::Generation();

    const UiReleaseResult r = UiStore::ReleaseEntities({b, 0, a, a}, false);
    EXPECT_EQ(r.released, 3u);  // a, b and the input's auxiliary entity
    EXPECT_EQ(r.rowsRemoved, 3u * 13u - 3u);  // UiCanvas has none of them
    EXPECT_EQ(r.tablesCompacted, 12u);
    for (uint64_t e : {a, b, aux}) {
        EXPECT_FALSE(InAnyTable(e)) << e;
        EXPECT_FALSE(UiTextStore::Has(e));
        UiContextRect cut;
        EXPECT_FALSE(UiContextTable::Instance().Find(e, cut));
        EXPECT_EQ(UiInlineFragments::Find(e), nullptr);
        EXPECT_EQ(UiGridTrackTable::Find(e), nullptr);
        EXPECT_EQ(EntityRegistry::Instance().NameOf(e), "");
    }
    EXPECT_EQ(EntityHandles::Instance().EntityOf(keepHandle), keep);
    EXPECT_EQ(EntityHandles::Instance().EntityOf(handleOfA), 0u);
    EXPECT_TRUE(InAnyTable(keep));
    EXPECT_TRUE(UiTextStore::Has(keep));
    EXPECT_NE(UiInlineFragments::Find(keep), nullptr);
    EXPECT_EQ(EntityRegistry::Instance().NameOf(keep), "n" + std::to_string(keep));
    EXPECT_TRUE(UiStore::HasUiCanvas(canvas));
    EXPECT_TRUE(UiStore::HasUiElement(keep));  // the row index follows the compaction
    EXPECT_TRUE(UiRichText::RowsChanged());
    EXPECT_NE(UiHierarchy::Generation(), generation);
    ASSERT_EQ(Log().images.size(), 1u);
    EXPECT_EQ(Log().images[0].size(), 3u);
    EXPECT_TRUE(std::is_sorted(Log().images[0].begin(), Log().images[0].end()));
    EXPECT_EQ(Log().vectors, Log().images);
    EXPECT_EQ(Log().models, Log().images);
    EXPECT_EQ(Log().paints, Log().images);
}

TEST_F(Release, NamesAreKeptWhenAskedAndHandlesGo) {
    const std::vector<uint64_t> ids = uirowstest::NewEntities(2);
    ASSERT_GE(UiStore::SpawnCanvasRow(ids[0], UiCanvasValues{}, 0), 0);
    UiElementValues v;
    v.parent = ids[0];
    ASSERT_GE(UiStore::SpawnElementRow(ids[1], v, 0), 0);
    EntityRegistry::Instance().SetName(ids[1], "kept");
    const uint64_t handle = EntityHandles::Instance().HandleOf(ids[1]);
    const UiReleaseResult r = UiStore::ReleaseEntities({ids[1]}, true);
    EXPECT_EQ(r.released, 1u);
    EXPECT_EQ(r.rowsRemoved, 1u);
    EXPECT_EQ(EntityRegistry::Instance().FindByName("kept"), ids[1]);
    EXPECT_EQ(EntityHandles::Instance().EntityOf(handle), 0u);
    EXPECT_EQ(noderowstest::RowsOf("UiElement"), 0u);  // the whole table: cleared
    EXPECT_EQ(r.tablesCompacted, 1u);
    EntityRegistry::Instance().Remove(ids[1]);
    EXPECT_EQ(UiStore::ReleaseEntities({0, 0}, false).released, 0u);
}

TEST_F(Release, SubtreesSkipAnInputsOwnChildrenAndStopOnCycles) {
    const std::vector<uint64_t> ids = uirowstest::NewEntities(6);
    const uint64_t canvas = ids[0], panel = ids[1], input = ids[2], inner = ids[3], label = ids[4], deep = ids[5];
    ASSERT_GE(UiStore::SpawnCanvasRow(canvas, UiCanvasValues{}, 0), 0);
    const auto spawn = [](uint64_t e, uint64_t parent) {
        UiElementValues v;
        v.parent = parent;
        ASSERT_GE(UiStore::SpawnElementRow(e, v, 0), 0);
    };
    spawn(panel, canvas);
    spawn(input, panel);
    spawn(inner, input);  // the input's own text child
    spawn(label, panel);
    spawn(deep, label);
    ASSERT_TRUE(UiStore::AddUiTextInput(input, UiTextInputValues{}));
    std::vector<uint64_t> out;
    UiStore::CollectSubtree(panel, out);
    EXPECT_EQ(out, (std::vector<uint64_t>{panel, input, label, deep}));
    UiStore::CollectSubtree(0, out);
    EXPECT_TRUE(out.empty());
    UiStore::CollectCanvasElements(canvas, out);
    EXPECT_EQ(out, (std::vector<uint64_t>{panel, input, inner, label, deep}));
    UiStore::CollectCanvasElements(0, out);
    EXPECT_TRUE(out.empty());

    // A cycle: label's parent becomes deep.
    ASSERT_TRUE(UiStore::WriteElementColumn(label, "ui_parent", &deep, 8));
    UiStore::CollectSubtree(label, out);
    EXPECT_EQ(out.size(), noderowstest::RowsOf("UiElement") + 1);
    EXPECT_EQ(out[0], label);
    EXPECT_EQ(out[1], deep);
    EXPECT_EQ(out[2], label);
}

TEST_F(Release, SubtreesOfRandomForestsAreBreadthFirst) {
    std::mt19937 rng(55);
    for (int round = 0; round < 20; ++round) {
        for (const char* t : {"UiElement", "UiTextInput"}) ASSERT_GE(dodb_table_clear(t, std::strlen(t)), 0);
        const uint32_t n = 2 + rng() % 60;
        const std::vector<uint64_t> ids = uirowstest::NewEntities(n);
        std::vector<uint64_t> parent(n, 0);
        std::vector<uint32_t> order(n);
        for (uint32_t i = 0; i < n; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);  // rows in an order other than the tree's
        for (uint32_t i = 1; i < n; ++i) parent[i] = rng() % 4 == 0 ? 0 : ids[rng() % i];
        for (uint32_t k : order) {
            UiElementValues v;
            v.parent = parent[k];
            ASSERT_GE(UiStore::SpawnElementRow(ids[k], v, 0), 0);
        }
        const uint64_t root = ids[rng() % n];
        std::vector<uint64_t> expected = {root};
        for (size_t i = 0; i < expected.size(); ++i)
            for (uint32_t k : order)  // children in row order
                if (parent[k] == expected[i]) expected.push_back(ids[k]);
        std::vector<uint64_t> out;
        UiStore::CollectSubtree(root, out);
        EXPECT_EQ(out, expected) << "round " << round;
    }
}

TEST_F(Release, RowListsOfATable) {
    const std::vector<uint64_t> ids = uirowstest::NewEntities(4);
    for (uint64_t e : ids) ASSERT_TRUE(UiStore::AddUiVector(e, UiVectorValues{}));
    std::vector<uint32_t> rows;
    std::vector<uint64_t> wanted = {ids[1], ids[3]};
    ASSERT_TRUE(UiStore::CollectEntityRows(UiTables::kVector, wanted, rows));
    EXPECT_EQ(rows, (std::vector<uint32_t>{1, 3}));
    EXPECT_FALSE(UiStore::CollectEntityRows(UiTables::kVector, {12345678}, rows));
    EXPECT_FALSE(UiStore::CollectEntityRows(UiTables::kModel, wanted, rows));  // empty table
}

}  // namespace
