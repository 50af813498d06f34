// The thirteen UI tables as the engine manifest creates them, against the column list
// written out by hand; which columns hand out a dirty base and which a plain write view.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Ecs/EntityRows.h"
#include "Ui/RowReads/UiRowReads.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane::Ui;
using Oskeldar::Quorvane::Ecs::DoDB::ColumnView;
using Oskeldar::Quorvane::Ecs::DoDB::TableHandle;
using Oskeldar::Quorvane::Ecs::DoDB::TableColumnInfo;

namespace {

using Schema = uirowstest::UiTablesTest;

using Columns = std::vector<std::pair<std::string, uint32_t>>;

// Lanes spelled out; widths from the column types (UINT8 1, INT16/UINT16 2, UINT32 and
// FLOAT 4, UINT64 8).
const std::vector<std::pair<std::string, Columns>>& Expected() {
    static const std::vector<std::pair<std::string, Columns>> tables = {
        {"UiCanvas",
         {{"entity_id", 8}, {"ui_space", 1}, {"ui_sort_layer", 2}, {"ui_ref_w", 2}, {"ui_ref_h", 2},
          {"ui_scale_mode", 1}, {"ui_pixel_snap", 1}, {"ui_blend", 1}, {"ui_size_x", 2}, {"ui_size_y", 2},
          {"ui_ppm", 4}, {"pos_0", 4}, {"pos_1", 4}, {"pos_2", 4}, {"rot_0", 4}, {"rot_1", 4}, {"rot_2", 4},
          {"rot_3", 4}, {"ui_follow", 8}, {"ui_foff_0", 4}, {"ui_foff_1", 4}, {"ui_foff_2", 4}, {"ui_tint", 4},
          {"ui_cw", 2}, {"ui_ch", 2}, {"ui_focused_eid", 8}, {"ui_scroll", 1}, {"ui_scx", 4}, {"ui_scy", 4},
          {"ui_cex", 4}, {"ui_cey", 4}, {"tags", 8}}},
        {"UiElement",
         {{"entity_id", 8}, {"ui_parent", 8}, {"ui_depth", 1}, {"ui_canvas", 8}, {"ui_anx0", 2}, {"ui_any0", 2},
          {"ui_anx1", 2}, {"ui_any1", 2}, {"pos_0", 4}, {"pos_1", 4}, {"vel_0", 4}, {"vel_1", 4}, {"ui_sdx", 2},
          {"ui_sdy", 2}, {"ui_units", 1}, {"ui_szm", 1}, {"ui_minw", 2}, {"ui_maxw", 2}, {"ui_minh", 2},
          {"ui_maxh", 2}, {"ui_pvx", 1}, {"ui_pvy", 1}, {"rot", 2}, {"ui_z", 2}, {"ui_grow", 2}, {"ui_sprite", 4},
          {"tint", 4}, {"ui_flags", 2}, {"ui_slice", 4}, {"ui_corner", 1}, {"ui_state", 1}, {"ui_events", 1},
          {"ui_clicks", 4}, {"ui_shortcut", 4}, {"script_id", 4}, {"ui_rx", 2}, {"ui_ry", 2}, {"ui_rw", 2},
          {"ui_rh", 2}, {"ui_scroll", 1}, {"ui_scx", 4}, {"ui_scy", 4}, {"ui_cex", 4}, {"ui_cey", 4}, {"ui_dx", 4},
          {"ui_dy", 4}, {"ui_dw", 4}, {"ui_dh", 4}, {"ui_vx", 4}, {"ui_vy", 4}, {"tags", 8}}},
        {"UiBox",
         {{"entity_id", 8}, {"ui_bflags", 2}, {"ui_bunits", 4}, {"ui_mgl", 4}, {"ui_mgt", 4}, {"ui_mgr", 4},
          {"ui_mgb", 4}, {"ui_pdl", 4}, {"ui_pdt", 4}, {"ui_pdr", 4}, {"ui_pdb", 4}, {"ui_inl", 4}, {"ui_int", 4},
          {"ui_inr", 4}, {"ui_inb", 4}, {"ui_basis", 4}, {"ui_bw", 4}, {"ui_bh", 4}, {"ui_bminw", 4},
          {"ui_bmaxw", 4}, {"ui_bminh", 4}, {"ui_bmaxh", 4}, {"ui_tsx", 4}, {"ui_tsy", 4}, {"ui_bgapx", 4},
          {"ui_bgapy", 4}, {"ui_natw", 4}, {"ui_bdl", 2}, {"ui_bdt", 2}, {"ui_bdr", 2}, {"ui_bdb", 2},
          {"ui_bcl", 4}, {"ui_bct", 4}, {"ui_bcr", 4}, {"ui_bcb", 4}, {"ui_shrink", 2}, {"ui_aspect", 4},
          {"ui_order", 2}, {"ui_aself", 1}, {"ui_jself", 1}, {"ui_contain", 1}, {"ui_cols", 4}, {"ui_gcs", 2},
          {"ui_gce", 2}, {"ui_grs", 2}, {"ui_gre", 2}}},
        {"UiFlex",
         {{"entity_id", 8}, {"ui_fmode", 1}, {"ui_fpad", 4}, {"ui_fgapx", 2}, {"ui_fgapy", 2}, {"ui_fmain", 1},
          {"ui_fcross", 1}, {"ui_fcols", 2}, {"ui_fcw", 2}, {"ui_fch", 2}, {"ui_fdir", 1}, {"ui_fjc", 1},
          {"ui_fai", 1}, {"ui_fac", 1}, {"ui_fji", 1}}},
        {"UiText",
         {{"entity_id", 8}, {"ui_font", 1}, {"ui_fpx", 2}, {"ui_talign", 1}, {"ui_twrap", 1}, {"ui_tspace", 2},
          {"ui_lspace", 2}, {"ui_fweight", 1}, {"ui_fpxf", 1}, {"ui_fsz", 4}, {"ui_lhm", 1}, {"ui_lh", 2},
          {"ui_twhite", 1}, {"ui_tcase", 1}, {"ui_twbrk", 1}, {"ui_wspace", 2}, {"ui_tindent", 4},
          {"ui_tclamp", 1}, {"ui_tsmooth", 1}, {"ui_tdir", 1}, {"ui_text_rev", 4}, {"ui_tmw", 2}, {"ui_tmh", 2}}},
        {"UiTextSpan",
         {{"entity_id", 8}, {"ui_span_at", 4}, {"ui_span_len", 4}, {"ui_span_set", 1}, {"ui_span_font", 1},
          {"ui_span_fpx", 2}, {"ui_span_tint", 4}, {"ui_span_track", 2}, {"ui_span_deco", 1},
          {"ui_span_target", 8}, {"ui_span_wt", 1}, {"ui_span_fpxf", 1}, {"ui_span_fsz", 4}, {"ui_span_va", 1},
          {"ui_span_vs", 2}}},
        {"UiInline",
         {{"entity_id", 8}, {"ui_il_kind", 1}, {"ui_il_at", 4}, {"ui_il_len", 4}, {"ui_il_ms", 2}, {"ui_il_me", 2},
          {"ui_il_es", 2}, {"ui_il_ee", 2}, {"ui_il_bs", 2}, {"ui_il_be", 2}, {"ui_il_va", 1}, {"ui_il_vs", 2},
          {"ui_il_base", 2}, {"ui_il_ws", 1}, {"ui_il_lhm", 1}, {"ui_il_lh", 2}, {"ui_il_dx", 4}, {"ui_il_dy", 4},
          {"ui_il_tt", 1}, {"ui_il_face", 1}}},
        {"UiImage",
         {{"entity_id", 8}, {"ui_img_fit", 1}, {"ui_img_ox", 4}, {"ui_img_oxp", 4}, {"ui_img_oy", 4},
          {"ui_img_oyp", 4}, {"ui_img_rev", 4}, {"ui_img_w", 2}, {"ui_img_h", 2}, {"ui_img_st", 1}}},
        {"UiVector",
         {{"entity_id", 8}, {"ui_vec_aspect", 1}, {"ui_vec_rev", 4}, {"ui_vec_rw", 2}, {"ui_vec_rh", 2},
          {"ui_vec_st", 1}}},
        {"UiPaint",
         {{"entity_id", 8}, {"ui_paint_rev", 4}, {"ui_paint_has", 1}, {"ui_xa", 4}, {"ui_xb", 4}, {"ui_xc", 4},
          {"ui_xd", 4}, {"ui_xe", 4}, {"ui_xf", 4}, {"ui_xew", 4}, {"ui_xfw", 4}, {"ui_xeh", 4}, {"ui_xfh", 4},
          {"ui_xox", 4}, {"ui_xoxp", 4}, {"ui_xoy", 4}, {"ui_xoyp", 4}, {"ui_paint_st", 1}}},
        {"UiModel",
         {{"entity_id", 8}, {"ui_mdl_stage", 1}, {"ui_mdl_flags", 1}, {"ui_mdl_rev", 4}, {"ui_mdl_yaw", 4},
          {"ui_mdl_pitch", 4}, {"ui_mdl_zoom", 4}, {"ui_mdl_play", 1}, {"ui_mdl_time", 4}, {"ui_mdl_st", 1},
          {"ui_mdl_dur", 4}, {"ui_mdl_rw", 2}, {"ui_mdl_rh", 2}}},
        {"UiTextInput",
         {{"entity_id", 8}, {"ui_in_flags", 1}, {"ui_in_rev", 4}, {"ui_in_color", 4}, {"ui_in_pcolor", 4},
          {"ui_in_caret", 4}, {"ui_in_anchor", 4}, {"ui_in_submits", 4}, {"ui_in_escapes", 4}, {"ui_in_scx", 4}}},
        {"UiViewport", {{"entity_id", 8}, {"ui_cam", 8}, {"ui_rate", 1}, {"ui_rt_w", 2}, {"ui_rt_h", 2}}},
    };
    return tables;
}

// Columns that dirty-marking writers own and whose readers follow their bits.
const std::set<std::pair<std::string, std::string>>& DirtyColumns() {
    static const std::set<std::pair<std::string, std::string>> dirty = [] {
        std::set<std::pair<std::string, std::string>> s;
        for (const char* c : {"ui_anx0", "ui_any0", "ui_anx1", "ui_any1", "pos_0", "pos_1", "ui_sdx", "ui_sdy",
                              "ui_units", "ui_szm", "ui_minw", "ui_maxw", "ui_minh", "ui_maxh", "ui_pvx", "ui_pvy",
                              "ui_scroll", "ui_scx", "ui_scy"})
            s.insert({"UiElement", c});
        for (const char* c : {"ui_span_at", "ui_span_len", "ui_span_set", "ui_span_font", "ui_span_fpx",
                              "ui_span_tint", "ui_span_track", "ui_span_deco", "ui_span_target", "ui_span_wt",
                              "ui_span_fpxf", "ui_span_fsz", "ui_span_va", "ui_span_vs"})
            s.insert({"UiTextSpan", c});
        for (const char* c : {"ui_il_kind", "ui_il_at", "ui_il_len", "ui_il_ms", "ui_il_me", "ui_il_es", "ui_il_ee",
                              "ui_il_bs", "ui_il_be", "ui_il_va", "ui_il_vs", "ui_il_base", "ui_il_ws", "ui_il_lhm",
                              "ui_il_lh", "ui_il_dx", "ui_il_dy", "ui_il_tt", "ui_il_face"})
            s.insert({"UiInline", c});
        s.insert({"UiImage", "ui_img_fit"});
        s.insert({"UiImage", "ui_img_rev"});
        s.insert({"UiVector", "ui_vec_aspect"});
        s.insert({"UiVector", "ui_vec_rev"});
        s.insert({"UiPaint", "ui_paint_rev"});
        s.insert({"UiPaint", "ui_paint_has"});
        for (const char* c : {"ui_mdl_stage", "ui_mdl_flags", "ui_mdl_rev"}) s.insert({"UiModel", c});
        return s;
    }();
    return dirty;
}

// Columns the plain writers write through the plain write view.
std::vector<std::pair<std::string, std::string>> PlainWritten() {
    std::vector<std::pair<std::string, std::string>> out = {
        {"UiElement", "ui_parent"}, {"UiElement", "ui_depth"},    {"UiElement", "ui_canvas"},
        {"UiElement", "ui_rx"},     {"UiElement", "ui_ry"},       {"UiElement", "ui_rw"},
        {"UiElement", "ui_rh"},     {"UiElement", "ui_cex"},      {"UiElement", "ui_cey"},
        {"UiElement", "ui_dx"},     {"UiElement", "ui_dy"},       {"UiElement", "ui_dw"},
        {"UiElement", "ui_dh"},     {"UiElement", "ui_vx"},       {"UiElement", "ui_vy"},
        {"UiViewport", "ui_cam"},   {"UiViewport", "ui_rate"},    {"UiImage", "ui_img_ox"},
        {"UiImage", "ui_img_oxp"},  {"UiImage", "ui_img_oy"},     {"UiImage", "ui_img_oyp"},
        {"UiModel", "ui_mdl_play"},
    };
    for (const auto& [table, columns] : Expected()) {
        if (table == "UiCanvas" || table == "UiBox" || table == "UiFlex" || table == "UiText")
            for (const auto& column : columns) out.push_back({table, column.first});
        if (table == "UiPaint")
            for (const auto& column : columns)
                if (column.first.rfind("ui_x", 0) == 0) out.push_back({table, column.first});
    }
    return out;
}

}  // namespace

TEST_F(Schema, EveryTableHasExactlyTheListedColumnsAndWidths) {
    ASSERT_EQ(Expected().size(), 13u);
    for (const auto& [table, columns] : Expected()) {
        SCOPED_TRACE(table);
        std::vector<TableColumnInfo> actual;
        ASSERT_TRUE(Oskeldar::Quorvane::Ecs::DoDB::ListTableColumns(table.c_str(), actual));
        Columns got;
        for (const TableColumnInfo& c : actual) got.push_back({c.name, c.width});
        Columns want = columns;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

TEST_F(Schema, DirtyColumnsGiveADirtyBaseAndPlainColumnsAPlainView) {
    const std::vector<uint64_t> ids = uirowstest::NewEntities(1);
    for (const auto& [table, columns] : Expected()) {
        uirowstest::AppendRows(table.c_str(), ids);
        const TableHandle handle(table.c_str(), table.size());
        for (const auto& [column, width] : columns) {
            SCOPED_TRACE(table + "." + column);
            uint8_t* dirty = nullptr;
            const ColumnView view = handle.GetColumnForWriteDirty(column.c_str(), &dirty);
            ASSERT_NE(view.data, nullptr);
            EXPECT_EQ(dirty != nullptr, DirtyColumns().count({table, column}) == 1);
        }
    }
    for (const auto& [table, column] : PlainWritten()) {
        SCOPED_TRACE(table + "." + column);
        ASSERT_EQ(DirtyColumns().count({table, column}), 0u) << "a plain-written column on the dirty list";
        const ColumnView view = TableHandle(table.c_str(), table.size()).GetColumnForWrite(column.c_str());
        EXPECT_NE(view.data, nullptr) << "the plain write view is refused";
    }
}

TEST_F(Schema, ReadersFallBackToTheColumnDefault) {
    const std::vector<uint64_t> ids = uirowstest::NewEntities(2);
    uirowstest::AppendRows("UiImage", {ids[0]});
    uirowstest::AppendRows("UiBox", {ids[0]});
    const float oxp = 25.0f;
    const uint16_t shrink = 512;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, ids[0], "ui_img_oxp", &oxp, 4));
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kBox, ids[0], "ui_shrink", &shrink, 2));
    EXPECT_EQ(UiStore::GetImageObjectPercentX(ids[0]), 25.0f);
    EXPECT_EQ(UiStore::GetBoxShrink(ids[0]), 512);
    EXPECT_EQ(UiStore::GetImageObjectPercentX(ids[1]), 50.0f) << "no row";
    EXPECT_EQ(UiStore::GetImageObjectPercentY(ids[1]), 50.0f) << "no row";
    EXPECT_EQ(UiStore::GetBoxShrink(ids[1]), 256) << "no row";

    // A table that lacks the columns altogether reads the defaults too.
    dodb_table_drop("UiProbeNoDefaults", 17);  // left by an earlier repeat
    ASSERT_EQ(uirowstest::RunStatement("CREATE TABLE UiProbeNoDefaults (entity_id UINT64, ui_img_ox FLOAT32);", 256),
              0);
    uirowstest::AppendRows("UiProbeNoDefaults", {ids[0]});
    constexpr UiTableName probe = "UiProbeNoDefaults";
    EXPECT_EQ(UiStore::ReadFloatOr(probe, ids[0], "ui_img_oxp", 50.0f), 50.0f);
    EXPECT_EQ(UiStore::ReadU16Or(probe, ids[0], "ui_shrink", 256), 256);
    EXPECT_EQ(UiStore::ReadFloatOr(probe, ids[0], "ui_img_ox", 50.0f), 0.0f) << "a present column is read";
    // A width other than the column's counts as missing.
    EXPECT_EQ(UiStore::ReadU16Or(UiTables::kImage, ids[0], "ui_img_oxp", 7), 7);
}
