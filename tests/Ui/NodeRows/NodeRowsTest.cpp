#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Ecs/RowBuilder.h"
#include "Jobs/JobScheduler.h"
#include "NodeRowsSupport.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/NodeRows/UiColumns.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/RowStage/UiRowStage.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using noderowstest::CellOf;
using noderowstest::FloatOf;
using noderowstest::Int16Of;
using noderowstest::RecordingSink;

namespace {

class NodeRows : public uirowstest::UiTablesTest {
protected:
    void TearDown() override { JobScheduler::Shutdown(); }
};

// Every field of an element set to a value of its own, so a value that lands in the wrong
// column shows.
UiElementValues DistinctElement(uint64_t i) {
    UiElementValues v;
    v.parent = 1000 + i;
    v.anchorMin[0] = 0.25f;
    v.anchorMin[1] = 0.5f;
    v.anchorMax[0] = 0.75f;
    v.anchorMax[1] = 1.0f;
    v.position[0] = 1.25f + float(i % 97);
    v.position[1] = -2.5f;
    v.velocity[0] = 3.0f;
    v.velocity[1] = 4.0f + float(i % 5);
    v.sizeDelta[0] = 12.75f;
    v.sizeDelta[1] = -3.25f;
    v.units = uint8_t(i % 16);
    v.sizeMode = 0x05;
    v.minWidth = 11;
    v.maxWidth = 22;
    v.minHeight = 33;
    v.maxHeight = 44;
    v.pivot[0] = 0.2f;
    v.pivot[1] = 0.8f;
    v.rotation = float(i % 360);
    v.z = int16_t(-7 + int(i % 13));
    v.grow = 2.5f;
    v.sprite = 77;
    v.tint[0] = 0.0f;
    v.tint[1] = 1.0f;
    v.tint[2] = 0.5f;
    v.tint[3] = 1.0f;
    v.flags = 0x1234;
    v.slice = 0x01020304;
    v.corner = 9;
    v.shortcut = 0xABCD;
    v.scriptId = 99;
    v.scrollAxes = 0x05;
    v.scrollX = 5.5f;
    v.scrollY = 6.5f;
    return v;
}

struct ElementCase {
    const char* what;
    std::function<void(UiElementValues&)> set;
    const char* column;
    int64_t expected;  // the cell as a number (signed for ui_sdx and ui_sdy)
};

TEST_F(NodeRows, ElementConversionsAsStoredAfterASpawn) {
    const std::vector<ElementCase> cases = {
        {"anchor 1.5", [](UiElementValues& v) { v.anchorMin[0] = 1.5f; }, "ui_anx0", 65535},
        {"anchor -0.2", [](UiElementValues& v) { v.anchorMin[1] = -0.2f; }, "ui_any0", 0},
        {"anchor 0.5", [](UiElementValues& v) { v.anchorMax[0] = 0.5f; }, "ui_anx1", 32768},
        {"anchor 0.25 max y", [](UiElementValues& v) { v.anchorMax[1] = 0.25f; }, "ui_any1", 16384},
        {"size delta 10.5 with bit 2", [](UiElementValues& v) { v.sizeDelta[0] = 10.5f; v.units = 0x04; }, "ui_sdx", 2688},
        {"size delta 10.5 without bit 2", [](UiElementValues& v) { v.sizeDelta[0] = 10.5f; v.units = 0x00; }, "ui_sdx", 11},
        {"size delta 200 with bit 2", [](UiElementValues& v) { v.sizeDelta[0] = 200.0f; v.units = 0x04; }, "ui_sdx", 32767},
        {"size delta -10.5 without bit 2", [](UiElementValues& v) { v.sizeDelta[0] = -10.5f; v.units = 0; }, "ui_sdx", -11},
        {"y follows bit 3", [](UiElementValues& v) { v.sizeDelta[1] = 10.5f; v.units = 0x08; }, "ui_sdy", 2688},
        {"y ignores bit 2", [](UiElementValues& v) { v.sizeDelta[1] = 10.5f; v.units = 0x04; }, "ui_sdy", 11},
        {"rotation -90", [](UiElementValues& v) { v.rotation = -90.0f; }, "rot", 49152},
        {"rotation 360", [](UiElementValues& v) { v.rotation = 360.0f; }, "rot", 0},
        {"rotation 359.999", [](UiElementValues& v) { v.rotation = 359.999f; }, "rot", 0},
        {"rotation 90", [](UiElementValues& v) { v.rotation = 90.0f; }, "rot", 16384},
        {"grow 1", [](UiElementValues& v) { v.grow = 1.0f; }, "ui_grow", 256},
        {"grow 300", [](UiElementValues& v) { v.grow = 300.0f; }, "ui_grow", 65535},
        {"grow -1", [](UiElementValues& v) { v.grow = -1.0f; }, "ui_grow", 0},
        {"pivot 0.5", [](UiElementValues& v) { v.pivot[0] = 0.5f; }, "ui_pvx", 128},
        {"pivot y 1.5", [](UiElementValues& v) { v.pivot[1] = 1.5f; }, "ui_pvy", 255},
        {"tint red", [](UiElementValues& v) { v.tint[0] = 1; v.tint[1] = 0; v.tint[2] = 0; v.tint[3] = 1; }, "tint",
         0xFF0000FF},
        {"tint blue half alpha", [](UiElementValues& v) { v.tint[0] = 0; v.tint[1] = 0; v.tint[2] = 1; v.tint[3] = 0.5f; },
         "tint", 0x80FF0000},
        {"size mode 0xFF", [](UiElementValues& v) { v.sizeMode = 0xFF; }, "ui_szm", 0x3F},
        {"scroll 0xFF", [](UiElementValues& v) { v.scrollAxes = 0xFF; }, "ui_scroll", 0x0F},
        {"units kept", [](UiElementValues& v) { v.units = 0xF3; }, "ui_units", 0xF3},
    };
    const std::vector<uint64_t> ids = uirowstest::NewEntities(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        UiElementValues v = DistinctElement(i);
        cases[i].set(v);
        ASSERT_GE(UiStore::SpawnElementRow(ids[i], v, 0), 0) << cases[i].what;
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string column = cases[i].column;
        const int64_t stored = column == "ui_sdx" || column == "ui_sdy" ? Int16Of("UiElement", ids[i], cases[i].column)
                                                                        : int64_t(CellOf("UiElement", ids[i], cases[i].column));
        EXPECT_EQ(stored, cases[i].expected) << cases[i].what;
    }
}

TEST_F(NodeRows, EveryElementFieldLandsInItsColumnAndTheDerivedOnesStartAtZero) {
    const uint64_t e = uirowstest::NewEntities(1)[0];
    UiElementValues v = DistinctElement(3);
    ASSERT_GE(UiStore::SpawnElementRow(e, v, 0xFEEDull), 0);
    const struct {
        const char* column;
        uint64_t expected;
    } cells[] = {
        {"ui_parent", 1003}, {"ui_depth", 0}, {"ui_canvas", 0}, {"ui_units", 3}, {"ui_szm", 5},
        {"ui_minw", 11}, {"ui_maxw", 22}, {"ui_minh", 33}, {"ui_maxh", 44}, {"ui_pvx", 51}, {"ui_pvy", 204},
        {"ui_sprite", 77}, {"tint", 0xFF80FF00}, {"ui_flags", 0x1234}, {"ui_slice", 0x01020304}, {"ui_corner", 9},
        {"ui_shortcut", 0xABCD}, {"script_id", 99}, {"ui_scroll", 5}, {"ui_grow", 640}, {"tags", 0xFEED},
        {"ui_state", 0}, {"ui_events", 0}, {"ui_clicks", 0}, {"ui_rx", 0}, {"ui_ry", 0}, {"ui_rw", 0}, {"ui_rh", 0},
        {"ui_cex", 0}, {"ui_cey", 0}, {"ui_dx", 0}, {"ui_dy", 0}, {"ui_dw", 0}, {"ui_dh", 0}, {"ui_vx", 0}, {"ui_vy", 0},
        {"ui_anx0", 16384}, {"ui_any0", 32768}, {"ui_anx1", 49151}, {"ui_any1", 65535}, {"rot", 546},
    };
    for (const auto& c : cells) EXPECT_EQ(CellOf("UiElement", e, c.column), c.expected) << c.column;
    EXPECT_EQ(FloatOf("UiElement", e, "pos_0"), 4.25f);
    EXPECT_EQ(FloatOf("UiElement", e, "pos_1"), -2.5f);
    EXPECT_EQ(FloatOf("UiElement", e, "vel_0"), 3.0f);
    EXPECT_EQ(FloatOf("UiElement", e, "vel_1"), 7.0f);
    EXPECT_EQ(FloatOf("UiElement", e, "ui_scx"), 5.5f);
    EXPECT_EQ(FloatOf("UiElement", e, "ui_scy"), 6.5f);
    EXPECT_EQ(Int16Of("UiElement", e, "ui_z"), -4);
    EXPECT_EQ(Int16Of("UiElement", e, "ui_sdx"), 13);  // units 3: whole px on both axes
    EXPECT_EQ(Int16Of("UiElement", e, "ui_sdy"), -3);
}

TEST_F(NodeRows, CanvasConversionsAndFieldsAsStoredAfterASpawn) {
    const uint64_t c = uirowstest::NewEntities(1)[0];
    UiCanvasValues v;
    v.space = 7;
    v.sortLayer = -3;
    v.referenceWidth = 1920;
    v.referenceHeight = 1080;
    v.scaleMode = 0x40;
    v.pixelSnap = 2;
    v.blend = 5;
    v.sizeX = 640;
    v.sizeY = 480;
    v.pixelsPerMetre = 100.0f;
    v.position[0] = 1; v.position[1] = 2; v.position[2] = 3;
    v.rotation[0] = 0; v.rotation[1] = 0.5f; v.rotation[2] = 0; v.rotation[3] = 0.75f;
    v.follow = 4242;
    v.followOffset[0] = -1; v.followOffset[1] = -2; v.followOffset[2] = -3;
    v.tint[0] = 1; v.tint[1] = 0; v.tint[2] = 0; v.tint[3] = 1;
    v.scrollAxes = 0xFF;
    v.scrollX = 12.5f;
    v.scrollY = -8.0f;
    ASSERT_GE(UiStore::SpawnCanvasRow(c, v, 0x77), 0);
    const struct {
        const char* column;
        uint64_t expected;
    } cells[] = {
        {"ui_space", 1}, {"ui_sort_layer", 0xFFFD}, {"ui_ref_w", 1920}, {"ui_ref_h", 1080}, {"ui_scale_mode", 1},
        {"ui_pixel_snap", 1}, {"ui_blend", 5}, {"ui_size_x", 640}, {"ui_size_y", 480}, {"ui_follow", 4242},
        {"ui_tint", 0xFF0000FF}, {"ui_cw", 0}, {"ui_ch", 0}, {"ui_focused_eid", 0}, {"ui_scroll", 0x0F},
        {"ui_cex", 0}, {"ui_cey", 0}, {"tags", 0x77},
    };
    for (const auto& cell : cells) EXPECT_EQ(CellOf("UiCanvas", c, cell.column), cell.expected) << cell.column;
    const struct {
        const char* column;
        float expected;
    } floats[] = {
        {"ui_ppm", 100.0f}, {"pos_0", 1}, {"pos_1", 2}, {"pos_2", 3}, {"rot_0", 0}, {"rot_1", 0.5f}, {"rot_2", 0},
        {"rot_3", 0.75f}, {"ui_foff_0", -1}, {"ui_foff_1", -2}, {"ui_foff_2", -3}, {"ui_scx", 12.5f}, {"ui_scy", -8.0f},
    };
    for (const auto& f : floats) EXPECT_EQ(FloatOf("UiCanvas", c, f.column), f.expected) << f.column;

    UiCanvasValues screen;
    const uint64_t s = uirowstest::NewEntities(1)[0];
    ASSERT_GE(UiStore::SpawnCanvasRow(s, screen, 0), 0);
    EXPECT_EQ(CellOf("UiCanvas", s, "ui_space"), 0u);
    EXPECT_EQ(CellOf("UiCanvas", s, "ui_scale_mode"), 0u);
}

// The columns of the element plan in the order the stage learns them.
const std::vector<std::string>& ElementPlanNames() {
    static const std::vector<std::string> names = {
        "ui_parent", "ui_depth", "ui_canvas", "ui_anx0", "ui_any0", "ui_anx1", "ui_any1", "pos", "vel", "ui_sdx",
        "ui_sdy", "ui_units", "ui_szm", "ui_minw", "ui_maxw", "ui_minh", "ui_maxh", "ui_pvx", "ui_pvy", "rot",
        "ui_z", "ui_grow", "ui_sprite", "tint", "ui_flags", "ui_slice", "ui_corner", "ui_state", "ui_events",
        "ui_clicks", "ui_shortcut", "script_id", "ui_rx", "ui_ry", "ui_rw", "ui_rh", "ui_scroll", "ui_scx",
        "ui_scy", "ui_cex", "ui_cey", "ui_dx", "ui_dy", "ui_dw", "ui_dh", "ui_vx", "ui_vy", "tags"};
    return names;
}

const std::vector<std::string>& CanvasPlanNames() {
    static const std::vector<std::string> names = {
        "ui_space", "ui_sort_layer", "ui_ref_w", "ui_ref_h", "ui_scale_mode", "ui_pixel_snap", "ui_blend",
        "ui_size_x", "ui_size_y", "ui_ppm", "pos", "rot", "ui_follow", "ui_foff", "ui_tint", "ui_cw", "ui_ch",
        "ui_focused_eid", "ui_scroll", "ui_scx", "ui_scy", "ui_cex", "ui_cey", "tags"};
    return names;
}

// A plan's writes with each vector write split into its lanes x_0, x_1, ...
std::vector<noderowstest::ColumnWrite> ByLane(const std::vector<noderowstest::ColumnWrite>& writes) {
    std::vector<noderowstest::ColumnWrite> out;
    for (const auto& w : writes) {
        if (w.lanes == 1) {
            out.push_back(w);
            continue;
        }
        const size_t size = w.bytes.size() / w.lanes;
        for (uint32_t l = 0; l < w.lanes; ++l)
            out.push_back({w.name + "_" + std::to_string(l), w.type, 1,
                           std::vector<uint8_t>(w.bytes.begin() + l * size, w.bytes.begin() + (l + 1) * size)});
    }
    return out;
}

// The builder's columns as single-lane writes (types from the kinds they were given).
std::vector<noderowstest::ColumnWrite> BuilderColumns(const Ecs::RowBuilder& b, const std::vector<noderowstest::ColumnWrite>& byLane) {
    std::vector<noderowstest::ColumnWrite> out;
    for (size_t i = 0; i < b.Columns().size(); ++i) {
        const auto& c = b.Columns()[i];
        const auto* p = b.Payload().data() + c.offset;
        out.push_back({c.name, i < byLane.size() ? byLane[i].type : uint8_t(255), c.lanes,
                       std::vector<uint8_t>(p, p + c.bytes)});
    }
    return out;
}

std::vector<noderowstest::ColumnWrite> StageWrites(const UiRowStage::TableStage& s) {
    std::vector<noderowstest::ColumnWrite> out;
    for (const auto& c : s.columns)
        out.push_back({c.name, c.valueType, c.laneCount, std::vector<uint8_t>(c.buffer.begin(), c.buffer.begin() + c.stride)});
    return out;
}

TEST_F(NodeRows, BuilderAndStageReceiveTheSameWritesInPlanOrder) {
    const UiElementValues element = DistinctElement(12);
    RecordingSink recorded;
    ASSERT_TRUE(UiColumns::Element(recorded, element, 0x55, 3, 777));
    ASSERT_EQ(recorded.writes.size(), 48u);
    for (size_t i = 0; i < 48; ++i) EXPECT_EQ(recorded.writes[i].name, ElementPlanNames()[i]) << i;

    Ecs::RowBuilder builder;
    UiBuilderSink builderSink{builder};
    noderowstest::TeeSink<UiBuilderSink> toBuilder{builderSink, {}};
    ASSERT_TRUE(UiColumns::Element(toBuilder, element, 0x55, 3, 777));
    EXPECT_EQ(toBuilder.record.writes, recorded.writes);
    EXPECT_EQ(BuilderColumns(builder, ByLane(recorded.writes)), ByLane(recorded.writes));

    UiRowStage::TableStage stage("UiElement");
    stage.BeginRow(9);
    UiStageSink stageSink{stage};
    noderowstest::TeeSink<UiStageSink> toStage{stageSink, {}};
    ASSERT_TRUE(UiColumns::Element(toStage, element, 0x55, 3, 777));
    ASSERT_TRUE(stage.EndRow());
    EXPECT_EQ(toStage.record.writes, recorded.writes);
    EXPECT_EQ(StageWrites(stage), recorded.writes);
    UiRowStage::TableStage viaStore("UiElement");
    ASSERT_TRUE(UiStore::StageElementRow(viaStore, 9, element, 0x55, 3, 777));
    EXPECT_EQ(StageWrites(viaStore), recorded.writes);

    const UiCanvasValues canvas{.space = 1, .sortLayer = 2, .referenceWidth = 800, .pixelsPerMetre = 3.5f, .follow = 12,
                                .tint = {0.2f, 0.4f, 0.6f, 0.8f}, .scrollX = 4};
    RecordingSink canvasRecorded;
    ASSERT_TRUE(UiColumns::Canvas(canvasRecorded, canvas, 0x66));
    ASSERT_EQ(canvasRecorded.writes.size(), 24u);
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(canvasRecorded.writes[i].name, CanvasPlanNames()[i]) << i;
    Ecs::RowBuilder canvasBuilder;
    UiBuilderSink canvasSink{canvasBuilder};
    noderowstest::TeeSink<UiBuilderSink> canvasToBuilder{canvasSink, {}};
    ASSERT_TRUE(UiColumns::Canvas(canvasToBuilder, canvas, 0x66));
    EXPECT_EQ(canvasToBuilder.record.writes, canvasRecorded.writes);
    EXPECT_EQ(BuilderColumns(canvasBuilder, ByLane(canvasRecorded.writes)), ByLane(canvasRecorded.writes));
    UiRowStage::TableStage canvasStage("UiCanvas");
    canvasStage.BeginRow(10);
    UiStageSink canvasStageSink{canvasStage};
    noderowstest::TeeSink<UiStageSink> canvasToStage{canvasStageSink, {}};
    ASSERT_TRUE(UiColumns::Canvas(canvasToStage, canvas, 0x66));
    ASSERT_TRUE(canvasStage.EndRow());
    EXPECT_EQ(canvasToStage.record.writes, canvasRecorded.writes);
    EXPECT_EQ(StageWrites(canvasStage), canvasRecorded.writes);
}

TEST_F(NodeRows, EveryWriteIsAttemptedAfterARefusedOne) {
    const UiElementValues element = DistinctElement(1);
    for (const std::vector<size_t>& refuse : {std::vector<size_t>{0}, {20}, {47}, {3, 30}}) {
        RecordingSink sink;
        sink.refuse = refuse;
        EXPECT_FALSE(UiColumns::Element(sink, element, 0, 0, 0));
        EXPECT_EQ(sink.writes.size(), 48u) << "refused at " << refuse[0];
        RecordingSink canvasSink;
        canvasSink.refuse = {refuse[0] % 24};
        EXPECT_FALSE(UiColumns::Canvas(canvasSink, UiCanvasValues{}, 0));
        EXPECT_EQ(canvasSink.writes.size(), 24u);
    }
    // The builder refuses a duplicate column; the plan goes on with the rest.
    Ecs::RowBuilder builder;
    const int16_t z = 5;
    ASSERT_TRUE(builder.SetColumn("ui_z", Ecs::RowValueType::I16, 1, &z));
    UiBuilderSink sink{builder};
    EXPECT_FALSE(UiColumns::Element(sink, element, 0, 0, 0));
    ASSERT_EQ(builder.Columns().size(), 50u);  // pos and vel by lane
    EXPECT_EQ(builder.Columns().back().name, "tags");
}

TEST_F(NodeRows, EntityZeroAndRefusedColumnsWriteNothing) {
    EXPECT_EQ(UiStore::SpawnElementRow(0, DistinctElement(0), 0), -9);
    EXPECT_EQ(UiStore::SpawnCanvasRow(0, UiCanvasValues{}, 0), -9);
    EXPECT_EQ(noderowstest::RowsOf("UiElement"), 0u);
    EXPECT_EQ(noderowstest::RowsOf("UiCanvas"), 0u);
    UiRowStage::TableStage stage("UiElement");
    EXPECT_FALSE(UiStore::StageElementRow(stage, 0, DistinctElement(0), 0, 0, 0));
    EXPECT_EQ(stage.Rows(), 0u);
}

TEST_F(NodeRows, SpawnsBumpTheHierarchyOnceAndKeepTheRowIndexValid) {
    const std::vector<uint64_t> ids = uirowstest::NewEntities(4);
    ASSERT_GE(UiStore::SpawnCanvasRow(ids[0], UiCanvasValues{}, 0), 0);
    ASSERT_GE(UiStore::SpawnElementRow(ids[1], DistinctElement(0), 0), 0);
    ASSERT_TRUE(UiStore::HasUiCanvas(ids[0]));  // the cleared tables rebuild once here
    ASSERT_TRUE(UiStore::HasUiElement(ids[1]));
    const uint64_t canvasRebuilds = UiRowCache::For(UiTables::kCanvas)->rebuilds;
    const uint64_t elementRebuilds = UiRowCache::For(UiTables::kElement)->rebuilds;

    uint32_t generation = UiHierarchy::Generation();
    const int64_t canvasRow = UiStore::SpawnCanvasRow(ids[2], UiCanvasValues{}, 0);
    EXPECT_EQ(canvasRow, 1);
    EXPECT_EQ(UiHierarchy::Generation(), generation + 1);
    generation = UiHierarchy::Generation();
    const int64_t elementRow = UiStore::SpawnElementRow(ids[3], DistinctElement(1), 0);
    EXPECT_EQ(elementRow, 1);
    EXPECT_EQ(UiHierarchy::Generation(), generation + 1);

    uint64_t row = 99;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kCanvas, ids[2], row));
    EXPECT_EQ(row, 1u);
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kElement, ids[3], row));
    EXPECT_EQ(row, 1u);
    EXPECT_EQ(UiRowCache::For(UiTables::kCanvas)->rebuilds, canvasRebuilds);
    EXPECT_EQ(UiRowCache::For(UiTables::kElement)->rebuilds, elementRebuilds);

    // A spawn that is refused bumps nothing.
    generation = UiHierarchy::Generation();
    EXPECT_EQ(UiStore::SpawnElementRow(0, DistinctElement(2), 0), -9);
    EXPECT_EQ(UiHierarchy::Generation(), generation);
}

struct StagingJob : ParallelForJob {
    UiRowStage* stage = nullptr;
    const std::vector<uint64_t>* ids = nullptr;
    uint32_t chunks = 1;
    std::vector<uint8_t>* accepted = nullptr;
    void Execute(uint32_t chunk) override {
        const uint64_t n = ids->size();
        const uint64_t per = (n + chunks - 1) / chunks;
        UiRowStage::TableStage& s = stage->groups[0].stages[chunk];
        bool all = true;
        for (uint64_t i = chunk * per; i < n && i < (chunk + 1) * per; ++i)
            all = UiStore::StageElementRow(s, (*ids)[i], DistinctElement(i), 0x40 + i, 0, 0) && all;
        (*accepted)[chunk] = all ? 1 : 0;
    }
};

TEST_F(NodeRows, RowsStagedOnFourWorkersEqualSingleSpawns) {
    constexpr uint64_t kRows = 50000;
    const std::vector<uint64_t> ids = uirowstest::NewEntities(kRows);
    for (uint64_t i = 0; i < kRows; ++i)
        ASSERT_GE(UiStore::SpawnElementRow(ids[i], DistinctElement(i), 0x40 + i), 0) << i;
    const std::vector<uint8_t> spawned = noderowstest::TableCells("UiElement");
    ASSERT_GE(dodb_table_clear("UiElement", 9), 0);

    JobScheduler::Init(4);
    ASSERT_EQ(JobScheduler::WorkerCount(), 4u);
    const uint32_t chunks = 5;
    UiRowStage stage;
    UiRowStage::TableGroup group;
    group.table = "UiElement";
    for (uint32_t c = 0; c < chunks; ++c) group.stages.emplace_back("UiElement");
    stage.groups.push_back(std::move(group));
    std::vector<uint8_t> accepted(chunks, 0);
    StagingJob job;
    job.stage = &stage;
    job.ids = &ids;
    job.chunks = chunks;
    job.accepted = &accepted;
    JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, chunks, 1));
    EXPECT_EQ(accepted, std::vector<uint8_t>(chunks, 1));
    ASSERT_TRUE(UiRowStage::Commit(stage));
    JobScheduler::Shutdown();
    ASSERT_EQ(noderowstest::RowsOf("UiElement"), kRows);
    EXPECT_TRUE(noderowstest::TableCells("UiElement") == spawned) << "staged cells differ from spawned cells";
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kElement, ids[kRows - 1], row));
    EXPECT_EQ(row, kRows - 1);
}

TEST_F(NodeRows, AStagedRowOfAnotherShapeFailsTheStage) {
    UiRowStage::TableStage stage("UiElement");
    ASSERT_TRUE(UiStore::StageElementRow(stage, 5, DistinctElement(0), 0, 0, 0));
    stage.BeginRow(6);
    UiStageSink sink{stage};
    EXPECT_FALSE(UiColumns::Canvas(sink, UiCanvasValues{}, 0));
    EXPECT_FALSE(stage.EndRow());
    EXPECT_TRUE(stage.Failed());
    EXPECT_FALSE(UiStore::StageElementRow(stage, 7, DistinctElement(0), 0, 0, 0));
}

}  // namespace
