// Writers, readers and queries over a store whose manifest lacks ui_blend (UiCanvas),
// ui_fji (UiFlex) and ui_state (UiElement), and with a BLOB column in UiVector: its own
// process, since DoDB is process-wide.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/ManifestTables.h"
#include "Support/EngineTestSupport.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/DocRows/UiRelease.h"
#include "Ui/RowStage/UiRowStage.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/NodeRows/ManifestVariant.h"
#include "Ui/NodeRows/NodeRowsSupport.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

bool DropLine(std::string& text, const std::string& line) {
    const size_t at = text.find("\n" + line + "\n");
    if (at == std::string::npos) return false;
    text.erase(at, line.size() + 1);
    return true;
}

class MissingColumns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool applied = false;
        if (applied) return;
        std::string text = noderowstest::EngineManifestText();
        ASSERT_TRUE(DropLine(text, "      ui_blend: UINT8")) << "no ui_blend line in the engine manifest";
        ASSERT_TRUE(DropLine(text, "      ui_fji: UINT8")) << "no ui_fji line in the engine manifest";
        ASSERT_TRUE(DropLine(text, "      ui_state: UINT8")) << "no ui_state line in the engine manifest";
        // A column the compaction cannot move.
        const size_t vector = text.find("\n      ui_vec_st: UINT8\n");
        ASSERT_NE(vector, std::string::npos) << "no ui_vec_st line in the engine manifest";
        text.insert(vector + 1, "      ui_vec_note: BLOB\n");
        const std::string booted = noderowstest::BootWithManifest(text);
        ASSERT_TRUE(booted.empty()) << booted;
        applied = true;
    }
    void SetUp() override {
        for (const char* t : {"UiCanvas", "UiElement", "UiFlex", "UiVector"}) ASSERT_GE(dodb_table_clear(t, std::strlen(t)), 0);
        UiDirtyCanvases::Clear();
        noderowstest::TakeScrolled();
        UiGridTrackTable::Clear();
    }
};

TEST_F(MissingColumns, TheCanvasWriterWritesTheRestQueuesAndSaysFalse) {
    const uint64_t canvas = uirowstest::NewEntities(1)[0];
    uirowstest::AppendRows("UiCanvas", {canvas});
    UiDocCanvas c;
    c.ref_w = 777;
    c.blend = 1;
    c.tint[3] = 0;
    c.scroll = 1;
    EXPECT_FALSE(UiStore::WriteCanvasRow(canvas, c));
    EXPECT_EQ(noderowstest::CellOf("UiCanvas", canvas, "ui_ref_w"), 777u);
    EXPECT_EQ(noderowstest::CellOf("UiCanvas", canvas, "ui_tint"), 0x00FFFFFFu);
    EXPECT_EQ(noderowstest::CellOf("UiCanvas", canvas, "ui_scroll"), 1u);
    EXPECT_EQ(noderowstest::TakeDirty(), std::vector<uint64_t>{canvas});
    EXPECT_EQ(noderowstest::TakeScrolled(), std::vector<uint64_t>{canvas});
    UiDocCanvas read;
    read.blend = 1;
    ASSERT_TRUE(UiStore::ReadCanvasRow(canvas, read));
    EXPECT_EQ(read.blend, 0);  // the missing column reads its default
    EXPECT_EQ(read.ref_w, 777);
}

TEST_F(MissingColumns, AFlexWriterThatFailsACellLeavesTheTracks) {
    const uint64_t e = uirowstest::NewEntities(1)[0];
    uirowstest::AppendRows("UiFlex", {e});
    UiDocContainer f;
    f.layout = 2;
    f.tracks.lists[0].tracks.push_back(UiGridTrack{});
    EXPECT_FALSE(UiStore::WriteFlexRow(e, f));
    EXPECT_EQ(noderowstest::CellOf("UiFlex", e, "ui_fmode"), 2u);
    EXPECT_EQ(UiGridTrackTable::Find(e), nullptr);
    UiDocContainer read;
    read.jitems = 9;
    ASSERT_TRUE(UiStore::ReadFlexRow(e, read));
    EXPECT_EQ(read.jitems, 0);
}

TEST_F(MissingColumns, RectanglesNeedEveryColumn) {
    const uint64_t e = uirowstest::NewEntities(1)[0];
    uirowstest::AppendRows("UiElement", {e});
    std::vector<UiStore::UiElementRect> rects(2);
    EXPECT_EQ(UiStore::ListElementRects(rects), 0u);
    EXPECT_TRUE(rects.empty());
    UiStore::UiDocumentRect doc{1, 2, 3, 4};
    EXPECT_FALSE(UiStore::GetElementDocumentRect(e, doc));
    EXPECT_EQ(doc.x, 1.0f);
    UiStore::UiScrollState s;
    EXPECT_TRUE(UiStore::GetElementScroll(e, s));  // the scroll columns are all there
}

TEST_F(MissingColumns, AReleaseThatCannotCompactDeletesRowByRowFromTheTop) {
    const std::vector<uint64_t> ids = uirowstest::NewEntities(6);
    uirowstest::AppendRows("UiVector", ids);
    ASSERT_FALSE(UiRowStage::RemoveRows("UiVector", {1, 3}));
    const UiReleaseResult r = UiStore::ReleaseEntities({ids[1], ids[3], ids[4]}, true);
    EXPECT_EQ(r.released, 3u);
    EXPECT_EQ(r.rowsRemoved, 3u);
    EXPECT_EQ(r.tablesCompacted, 0u);
    // Deleting rows 4, 3, 1 in turn, each filled by the last row: 0, 5, 2.
    const Ecs::DoDB::TableHandle handle("UiVector", 8);
    const auto view = handle.GetColumn("entity_id");
    ASSERT_EQ(view.rows, 3u);
    const auto* stored = static_cast<const uint64_t*>(view.data);
    EXPECT_EQ(std::vector<uint64_t>(stored, stored + 3), (std::vector<uint64_t>{ids[0], ids[5], ids[2]}));
    EXPECT_TRUE(UiStore::HasUiVector(ids[5]));
    EXPECT_FALSE(UiStore::HasUiVector(ids[3]));
}

}  // namespace
