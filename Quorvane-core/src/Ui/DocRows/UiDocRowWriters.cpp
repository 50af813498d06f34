#include <cmath>
#include <cstring>

#include "Ui/DocRows/UiDocRows.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/NodeRows/UiColumns.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Tables/UiEncode.h"

namespace Oskeldar::Quorvane::Ui::UiStore {

namespace {

// Collects the result of a run of cell writes that go on after a failure.
class Cells {
public:
    Cells(UiTableName table, uint64_t entity) : table_(table), entity_(entity), run_(table, entity) {}
    template <class T>
    void Plain(const char* column, T value) {
        Note(WriteCell(table_, entity_, column, &value, sizeof(T)));
    }
    template <class T>
    void Changed(const char* column, T value) {
        Note(WriteCellIfChanged(table_, entity_, column, &value, sizeof(T)));
    }
    void Mark(const char* column) { Note(MarkCellDirty(table_, entity_, column)); }
    void Note(bool written) { ok_ = ok_ && written; }
    bool Ok() const { return ok_; }

private:
    UiTableName table_;
    uint64_t entity_;
    RowRun run_;  // one row search for the whole run of cells
    bool ok_ = true;
};

template <class T>
bool ElementCell(uint64_t element, const char* column, T value) {
    return WriteElementColumn(element, column, &value, sizeof(T));
}

bool HasRow(UiTableName table, uint64_t entity) {
    uint64_t row = 0;
    return FindEntityRow(table, entity, row);
}

bool Differs(float a, float b) { return std::isnan(a) || std::isnan(b) || a != b; }

}  // namespace

bool WriteCanvasRow(uint64_t canvas, const UiDocCanvas& v) {
    if (!HasRow(UiTables::kCanvas, canvas)) return false;
    const RowRun run(UiTables::kCanvas, canvas);
    bool ok = true;
    const auto plain = [&](const char* column, auto value) {
        ok = WriteCanvasCell(canvas, column, &value, sizeof(value)) && ok;
    };
    plain("ui_space", UiColumns::FlagByte(v.space));
    plain("ui_sort_layer", v.sort_layer);
    plain("ui_ref_w", v.ref_w);
    plain("ui_ref_h", v.ref_h);
    plain("ui_scale_mode", UiColumns::FlagByte(v.scale_mode));
    plain("ui_pixel_snap", UiColumns::FlagByte(v.pixel_snap));
    plain("ui_blend", v.blend);
    plain("ui_size_x", v.size_x);
    plain("ui_size_y", v.size_y);
    plain("ui_ppm", v.ppm);
    plain("pos_0", v.pos[0]);
    plain("pos_1", v.pos[1]);
    plain("pos_2", v.pos[2]);
    plain("ui_follow", v.follow);
    plain("ui_foff_0", v.follow_offset[0]);
    plain("ui_foff_1", v.follow_offset[1]);
    plain("ui_foff_2", v.follow_offset[2]);
    plain("ui_tint", UiColumns::Rgba8(v.tint));
    ok = SetCanvasScrollAxes(canvas, v.scroll) && ok;
    ok = SetCanvasScroll(canvas, v.scroll_pos) && ok;
    UiDirtyCanvases::Mark(canvas);
    return ok;
}

bool WriteElementRow(uint64_t e, const UiDocDecl& d) {
    if (!HasRow(UiTables::kElement, e)) return false;
    const RowRun run(UiTables::kElement, e);
    bool ok = SetElementAnchors(e, d.anchor_min, d.anchor_max);
    ok = SetElementPosition(e, d.pos) && ok;
    ok = SetElementSizeDelta(e, d.size, d.place_flags) && ok;
    ok = SetElementPivot(e, d.pivot) && ok;
    ok = SetElementSizeMode(e, d.size_keywords) && ok;
    ok = SetElementSizeLimits(e, d.min_max_px) && ok;
    ok = SetElementGrow(e, d.grow) && ok;
    ok = SetElementZ(e, d.z) && ok;
    ok = ElementCell(e, "vel_0", d.vel[0]) && ok;
    ok = ElementCell(e, "vel_1", d.vel[1]) && ok;
    ok = ElementCell(e, "rot", UiEncode::TurnAngle(d.rot)) && ok;
    ok = ElementCell(e, "ui_sprite", d.sprite) && ok;
    ok = ElementCell(e, "tint", UiColumns::Rgba8(d.tint)) && ok;
    ok = ElementCell(e, "ui_flags", d.flags) && ok;
    ok = ElementCell(e, "ui_slice", d.slice) && ok;
    ok = ElementCell(e, "ui_corner", d.corner) && ok;
    ok = ElementCell(e, "ui_shortcut", d.shortcut) && ok;
    ok = ElementCell(e, "script_id", d.script) && ok;
    ok = SetElementScrollAxes(e, d.scroll) && ok;
    ok = SetElementScroll(e, d.scroll_pos) && ok;
    MarkElementCanvasDirty(e);
    return ok;
}

bool WriteBoxRow(uint64_t e, const UiDocBox& b) {
    static constexpr const char* kBorder[4][2] = {
        {"ui_bdl", "ui_bcl"}, {"ui_bdt", "ui_bct"}, {"ui_bdr", "ui_bcr"}, {"ui_bdb", "ui_bcb"}};
    Cells c(UiTables::kBox, e);
    c.Plain("ui_bflags", b.box_flags);
    c.Plain("ui_bunits", b.box_pct);
    for (int i = 0; i < 24; ++i) c.Plain(UiColumns::kBoxLengthColumns[i], static_cast<uint32_t>(b.len[i]));
    for (int i = 0; i < 4; ++i) {
        c.Plain(kBorder[i][0], b.border_w[i]);
        c.Plain(kBorder[i][1], b.border_c[i]);
    }
    c.Plain("ui_shrink", b.shrink);
    c.Plain("ui_order", b.order);
    c.Plain("ui_aself", b.aself);
    c.Plain("ui_jself", b.jself);
    c.Plain("ui_aspect", b.aspect);
    c.Plain("ui_contain", b.contain);
    c.Plain("ui_cols", b.columns);
    c.Plain("ui_gcs", b.grid_col[0]);
    c.Plain("ui_gce", b.grid_col[1]);
    c.Plain("ui_grs", b.grid_row[0]);
    c.Plain("ui_gre", b.grid_row[1]);
    MarkElementCanvasDirty(e);
    return c.Ok();
}

bool WriteFlexRow(uint64_t e, const UiDocContainer& f) {
    Cells c(UiTables::kFlex, e);
    c.Plain("ui_fmode", f.layout);
    c.Plain("ui_fpad", uint32_t(f.pad[0]) | uint32_t(f.pad[1]) << 8 | uint32_t(f.pad[2]) << 16 | uint32_t(f.pad[3]) << 24);
    c.Plain("ui_fgapx", f.gap_px[0]);
    c.Plain("ui_fgapy", f.gap_px[1]);
    c.Plain("ui_fmain", f.main);
    c.Plain("ui_fcross", f.cross);
    c.Plain("ui_fcols", f.cols);
    c.Plain("ui_fcw", f.cellw);
    c.Plain("ui_fch", f.cellh);
    c.Plain("ui_fdir", f.flex_bits);
    c.Plain("ui_fjc", f.jcontent);
    c.Plain("ui_fai", f.aitems);
    c.Plain("ui_fac", f.acontent);
    c.Plain("ui_fji", f.jitems);
    if (c.Ok()) UiGridTrackTable::Set(e, f.tracks);
    MarkElementCanvasDirty(e);
    return c.Ok();
}

bool WriteTextRow(uint64_t e, const UiDocDecl& t) {
    Cells c(UiTables::kText, e);
    c.Plain("ui_font", t.font);
    c.Plain("ui_fpx", t.size_px_int);
    c.Plain("ui_talign", uint8_t(((t.valign * 4) & 0x0C) | (t.align & 0x03)));
    c.Plain("ui_twrap", t.wrap);
    c.Plain("ui_tspace", UiEncode::Signed88(t.tracking));
    c.Plain("ui_lspace", UiEncode::Signed88(t.leading));
    c.Plain("ui_fweight", UiEncode::FontWeight(t.weight));
    c.Plain("ui_fpxf", t.size_px_frac);
    c.Plain("ui_fsz", t.size_px);
    c.Plain("ui_lhm", t.line_height_kind);
    c.Plain("ui_lh", UiEncode::LineHeight(t.line_height_kind, t.line_height));
    c.Plain("ui_twhite", t.ws);
    c.Plain("ui_tcase", t.tcase);
    c.Plain("ui_twbrk", t.wbreak);
    c.Plain("ui_wspace", UiEncode::Signed88(t.wspacing));
    c.Plain("ui_tindent", t.indent);
    c.Plain("ui_tclamp", t.clamp);
    c.Plain("ui_tsmooth", t.smooth);
    MarkElementCanvasDirty(e);
    return c.Ok();
}

bool WriteImageRow(uint64_t e, uint8_t fit, const UiPosition& p) {
    const float now[4] = {p.x.px, p.x.pct, p.y.px, p.y.pct};
    bool moved = false;
    if (HasRow(UiTables::kImage, e)) {
        static constexpr const char* kColumns[4] = {"ui_img_ox", "ui_img_oxp", "ui_img_oy", "ui_img_oyp"};
        static constexpr float kDefaults[4] = {0.0f, UiColumnDefault::kImageObjectPercent, 0.0f,
                                               UiColumnDefault::kImageObjectPercent};
        for (int i = 0; i < 4; ++i) {
            float old = kDefaults[i];
            ReadCell(UiTables::kImage, e, kColumns[i], &old, 4);
            if (Differs(old, now[i])) moved = true;
        }
    }
    Cells c(UiTables::kImage, e);
    c.Plain("ui_img_ox", now[0]);
    c.Plain("ui_img_oxp", now[1]);
    c.Plain("ui_img_oy", now[2]);
    c.Plain("ui_img_oyp", now[3]);
    c.Changed("ui_img_fit", fit);
    // A new position with the same fit still has to reach the image system.
    if (moved) c.Mark("ui_img_fit");
    return c.Ok();
}

bool WriteVectorRow(uint64_t e, uint8_t vectorFit) {
    Cells c(UiTables::kVector, e);
    c.Changed("ui_vec_aspect", UiEncode::VectorAspect(vectorFit));
    return c.Ok();
}

bool WritePaintRow(uint64_t e, const UiTransform2D& t, const UiPosition& origin) {
    Cells c(UiTables::kPaint, e);
    c.Plain("ui_xa", t.a);
    c.Plain("ui_xb", t.b);
    c.Plain("ui_xc", t.c);
    c.Plain("ui_xd", t.d);
    c.Plain("ui_xe", t.e);
    c.Plain("ui_xf", t.f);
    c.Plain("ui_xew", t.ew);
    c.Plain("ui_xfw", t.fw);
    c.Plain("ui_xeh", t.eh);
    c.Plain("ui_xfh", t.fh);
    c.Plain("ui_xox", origin.x.px);
    c.Plain("ui_xoxp", origin.x.pct);
    c.Plain("ui_xoy", origin.y.px);
    c.Plain("ui_xoyp", origin.y.pct);
    return c.Ok();
}

bool WriteModelRow(uint64_t e, uint8_t stage, uint8_t playback) {
    if (!HasRow(UiTables::kModel, e)) return false;
    uint8_t old = 0;
    ReadCell(UiTables::kModel, e, "ui_mdl_flags", &old, 1);
    const uint8_t flags = uint8_t(playback & 0x03);
    Cells c(UiTables::kModel, e);
    c.Changed("ui_mdl_stage", stage);
    c.Changed("ui_mdl_flags", flags);
    // Turning autoplay on starts the clip and off stops it; otherwise playback is left alone.
    if ((old & 1) != (flags & 1)) c.Plain("ui_mdl_play", uint8_t(flags & 1));
    return c.Ok();
}

bool WriteTextInputRow(uint64_t e, uint8_t inputBits, const float* colour, const float* placeholder) {
    if (!colour || !placeholder) return false;
    Cells c(UiTables::kTextInput, e);
    c.Changed("ui_in_flags", inputBits);
    c.Changed("ui_in_color", UiColumns::Rgba8(colour));
    c.Changed("ui_in_pcolor", UiColumns::Rgba8(placeholder));
    return c.Ok();
}

bool WriteViewportRow(uint64_t e, uint64_t camera, uint8_t rate) {
    if (!HasRow(UiTables::kViewport, e)) return false;
    Cells c(UiTables::kViewport, e);
    c.Plain("ui_cam", camera);
    c.Plain("ui_rate", rate);
    return c.Ok();
}

}  // namespace Oskeldar::Quorvane::Ui::UiStore
