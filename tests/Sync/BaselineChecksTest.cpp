// The pieces of applying a baseline that need no session: unsaved-work sources and the
// join decision with its refusal texts, the DontReplicate filter with rows removed from
// every column, the per-table summary and the play-camera check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Sync/SnapshotTableSet.h"
#include "Sync/SyncSession.h"

using namespace Oskeldar::Quorvane::Net;

namespace {

ColumnSnapshot Cells64(const std::string& name, std::vector<uint64_t> values, uint32_t col_type = 7) {
    ColumnSnapshot c;
    c.name = name;
    c.col_type = col_type;
    c.elem_size = 8;
    c.rows = values.size();
    c.payload.resize(values.size() * 8);
    std::memcpy(c.payload.data(), values.data(), c.payload.size());
    return c;
}

std::vector<uint64_t> Values64(const ColumnSnapshot& c) {
    std::vector<uint64_t> v(c.payload.size() / 8);
    std::memcpy(v.data(), c.payload.data(), v.size() * 8);
    return v;
}

TEST(JoinCheck, RefusalTextsByPolicy) {
    const std::string unsaved = "join refused: the loaded scene has unsaved work a join would discard";
    const std::string still = "join refused: a save was requested but this work is STILL unsaved, so the save did not take";
    const struct {
        bool dirty;
        std::vector<std::string> labels;
        UnsavedWorkPolicy policy;
        bool refused;
        std::string message;
    } cases[] = {
        {true, {"A", "B"}, UnsavedWorkPolicy::None, true, unsaved + " -- A; B. Save or discard, then reconnect."},
        {true, {"A", "B"}, UnsavedWorkPolicy::SaveRequested, true, still + " -- A; B. Save or discard, then reconnect."},
        {true, {"A", "B"}, UnsavedWorkPolicy::Discard, false, ""},
        {false, {}, UnsavedWorkPolicy::None, false, ""},
        {true, {}, UnsavedWorkPolicy::None, true, unsaved + ". Save or discard, then reconnect."},
    };
    for (const auto& c : cases) {
        const JoinDecision d = SyncSession::JoinCheck(c.dirty, c.labels, c.policy);
        EXPECT_EQ(d.refused, c.refused) << c.message;
        EXPECT_EQ(d.message, c.message);
        EXPECT_EQ(d.unsaved_labels, c.labels);
    }
}

TEST(JoinCheck, UnsavedWorkSourcesAskedInOrder) {
    std::vector<UnsavedWorkSource>& sources = UnsavedWork::Sources();
    sources.clear();
    EXPECT_FALSE(UnsavedWork::AnyDirty());
    EXPECT_TRUE(UnsavedWork::DirtyLabels().empty());
    sources = {{"a", "A", [] { return true; }}, {"c", "C", nullptr}, {"b", "B", [] { return true; }},
               {"d", "D", [] { return false; }}};
    EXPECT_TRUE(UnsavedWork::AnyDirty());
    EXPECT_EQ(UnsavedWork::DirtyLabels(), (std::vector<std::string>{"A", "B"}));
    sources.clear();
}

TEST(DropDontReplicateRows, EditorCamerasLocalRowsAndNarrowTags) {
    SnapshotTableSet set;
    set.tables.push_back({"Editor", 2, 0, {Cells64("entity_id", {1, 2}), Cells64("editor_camera", {0, 0})}});
    set.tables.push_back({"AllLocal", 3, 0, {Cells64("entity_id", {3, 4, 5}), Cells64("tags", {0x80, 0x83, 0x81})}});
    TableSnapshot mixed{"Mixed", 5, 0, {Cells64("entity_id", {10, 11, 12, 13, 14}), Cells64("tags", {1, 0x81, 2, 0x80, 3})}};
    ColumnSnapshot blob;
    blob.name = "data";
    blob.col_type = 12;
    blob.kind = 1;
    blob.rows = 5;
    blob.entries = {{1, {'b'}}, {3, {'d'}}, {4, {'e'}}, {0, {'a'}}};
    mixed.columns.push_back(blob);
    ColumnSnapshot bits;  // bit-packed: its payload stays as it is
    bits.name = "lit";
    bits.elem_size = 0;
    bits.rows = 5;
    bits.payload = {0x1F};
    mixed.columns.push_back(bits);
    set.tables.push_back(mixed);
    ColumnSnapshot narrow_tags;
    narrow_tags.name = "tags";
    narrow_tags.col_type = 6;
    narrow_tags.elem_size = 4;
    narrow_tags.rows = 2;
    narrow_tags.payload = {0x80, 0, 0, 0, 0x80, 0, 0, 0};
    set.tables.push_back({"Narrow", 2, 0, {Cells64("entity_id", {20, 21}), narrow_tags}});
    set.tables.push_back({"Untagged", 1, 0, {Cells64("entity_id", {30})}});

    EXPECT_EQ(SnapshotTableSet::DropDontReplicateRows(set), 2u + 3u + 2u);
    EXPECT_EQ(SnapshotTableSet::TableNames(set, 9), (std::vector<std::string>{"Mixed", "Narrow", "Untagged"}));
    const TableSnapshot& m = set.tables[0];
    EXPECT_EQ(m.rows, 3u);
    EXPECT_EQ(Values64(m.columns[0]), (std::vector<uint64_t>{10, 12, 14}));
    EXPECT_EQ(Values64(m.columns[1]), (std::vector<uint64_t>{1, 2, 3}));
    ASSERT_EQ(m.columns[2].entries.size(), 2u);
    EXPECT_EQ(m.columns[2].entries[0].row, 2u);  // row 4 closes up to 2
    EXPECT_EQ(m.columns[2].entries[0].bytes, std::vector<uint8_t>{'e'});
    EXPECT_EQ(m.columns[2].entries[1].row, 0u);
    EXPECT_EQ(m.columns[3].payload, std::vector<uint8_t>{0x1F});
    for (const ColumnSnapshot& c : m.columns) EXPECT_EQ(c.rows, 3u) << c.name;
    EXPECT_EQ(set.tables[1].rows, 2u) << "4-byte tags are not read";
}

TEST(DropDontReplicateRows, ACellColumnShorterThanItsRowsStopsAtItsLastWholeCell) {
    ColumnSnapshot c = Cells64("v", {1, 2, 3});
    c.rows = 5;
    ColumnSnapshot::RemoveRows(c, {0, 4}, 3);
    EXPECT_EQ(Values64(c), (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(c.rows, 3u);
}

TEST(BaselineSummary, ColumnsAndSampleIds) {
    TableSnapshot wide{"Wide", 3, 0, {Cells64("entity_id", {7, 8, 9})}};
    for (int i = 1; i < 40; ++i) wide.columns.push_back(Cells64("c" + std::to_string(i), {0, 0, 0}));
    BaselineTableSummary s = SyncSession::Summarize(wide);
    EXPECT_EQ(s.name, "Wide");
    EXPECT_EQ(s.rows, 3u);
    ASSERT_EQ(s.columns.size(), 32u);
    EXPECT_EQ(s.columns[31], "c31");
    EXPECT_TRUE(s.columns_truncated);
    EXPECT_EQ(s.sample_entity_ids, (std::vector<uint64_t>{7, 8, 9}));

    std::vector<uint64_t> hundred;
    for (uint64_t i = 1; i <= 100; ++i) hundred.push_back(i * 10);
    s = SyncSession::Summarize({"Many", 100, 0, {Cells64("entity_id", hundred)}});
    EXPECT_EQ(s.sample_entity_ids, (std::vector<uint64_t>{10, 20, 30, 40, 50, 60, 70, 80}));
    EXPECT_FALSE(s.columns_truncated);

    ColumnSnapshot narrow;
    narrow.name = "entity_id";
    narrow.elem_size = 4;
    narrow.payload.resize(8);
    EXPECT_TRUE(SyncSession::Summarize({"Narrow", 2, 0, {narrow}}).sample_entity_ids.empty());
}

TEST(PlayCamera, MissingOnlyWhenTheBaselineAppliedACameraTableAndNoRowIsLeft) {
    const std::vector<std::string> cameras{"Camera3D"};
    EXPECT_TRUE(SyncSession::PlayCameraMissing({"Renderable", "Camera3D"}, cameras, 0));
    EXPECT_FALSE(SyncSession::PlayCameraMissing({"Renderable", "Camera3D"}, cameras, 1));
    EXPECT_FALSE(SyncSession::PlayCameraMissing({"Renderable"}, cameras, 0));
    EXPECT_FALSE(SyncSession::PlayCameraMissing({"camera3d"}, cameras, 0));
    const std::string text = SyncSession::CheckPlayCamera();
    EXPECT_EQ(text.rfind("The authored play camera (a table carrying `fov` and `view_matrix_0` without "
                         "`editor_camera`) has 0 rows after the baseline -- the joined world has no AUTHORED camera",
                         0),
              0u);
    const std::string end = "(or reload a scene that has one, POST /scene/load?path=...).";
    ASSERT_GT(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

}  // namespace
