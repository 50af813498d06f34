#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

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

// Element cells: dirty bits and the authored-write notice.
class ElementCells {
public:
    ElementCells(uint64_t entity) : entity_(entity), run_(UiTables::kElement, entity) {}
    template <class T>
    void Plain(const char* column, T value) {
        ok_ = WriteElementColumn(entity_, column, &value, sizeof(T)) && ok_;
    }
    bool Ok() const { return ok_; }

private:
    uint64_t entity_;
    RowRun run_;
    bool ok_ = true;
};

struct CanvasCells {
    uint64_t canvas;
    bool ok = true;
    template <class T>
    void Plain(const char* column, T value) {
        ok = WriteCanvasCell(canvas, column, &value, sizeof(value)) && ok;
    }
};

// The same lists compared with the row instead of written: true while every cell holds
// the value a writer would put there.
class SameCells {
public:
    SameCells(UiTableName table, uint64_t entity, ColumnList& list) : row_(table, entity), list_(list), same_(row_.Found()) {}
    template <class T>
    void Plain(const char* column, T value) {
        static_assert(sizeof(T) <= 8);
        if (!same_) return;
        if (count_ == kRun) Flush();
        RowCursor::Cell& c = cells_[count_++];
        c = {list_.Index(row_, next_++, column), uint32_t(sizeof(T)), 0};
        std::memcpy(&c.bits, &value, sizeof(T));
    }
    bool Ok() {
        Flush();
        return same_;
    }

private:
    static constexpr uint32_t kRun = 64;
    void Flush() {
        same_ = same_ && row_.HoldsAll(cells_, count_);
        count_ = 0;
    }
    RowCursor row_;
    ColumnList& list_;
    uint32_t next_ = 0, count_ = 0;
    bool same_;
    RowCursor::Cell cells_[kRun];
};

bool RowWritersHasRow(UiTableName table, uint64_t entity) {
    uint64_t row = 0;
    return FindEntityRow(table, entity, row);
}

bool Differs(float a, float b) { return std::isnan(a) || std::isnan(b) || a != b; }

// The cells each row writer writes, in order: one list for the writer and the comparison.
template <class C>
void CanvasList(C& c, const UiDocCanvas& v) {
    c.Plain("ui_space", UiColumns::FlagByte(v.space));
    c.Plain("ui_sort_layer", v.sort_layer);
    c.Plain("ui_ref_w", v.ref_w);
    c.Plain("ui_ref_h", v.ref_h);
    c.Plain("ui_scale_mode", UiColumns::FlagByte(v.scale_mode));
    c.Plain("ui_pixel_snap", UiColumns::FlagByte(v.pixel_snap));
    c.Plain("ui_blend", v.blend);
    c.Plain("ui_size_x", v.size_x);
    c.Plain("ui_size_y", v.size_y);
    c.Plain("ui_ppm", v.ppm);
    c.Plain("pos_0", v.pos[0]);
    c.Plain("pos_1", v.pos[1]);
    c.Plain("pos_2", v.pos[2]);
    c.Plain("ui_follow", v.follow);
    c.Plain("ui_foff_0", v.follow_offset[0]);
    c.Plain("ui_foff_1", v.follow_offset[1]);
    c.Plain("ui_foff_2", v.follow_offset[2]);
    c.Plain("ui_tint", UiColumns::Rgba8(v.tint));
}

template <class C>
void ElementList(C& c, const UiDocDecl& d, uint32_t sprite) {
    static const char* const kAnchors[4] = {"ui_anx0", "ui_any0", "ui_anx1", "ui_any1"};
    const float anchors[4] = {d.anchor_min[0], d.anchor_min[1], d.anchor_max[0], d.anchor_max[1]};
    for (int i = 0; i < 4; ++i) c.Plain(kAnchors[i], UiEncode::Fraction16(anchors[i]));
    c.Plain("pos_0", d.pos[0]);
    c.Plain("pos_1", d.pos[1]);
    c.Plain("ui_sdx", UiColumns::SizeDelta(d.size[0], (d.place_flags & 0x04) != 0));
    c.Plain("ui_sdy", UiColumns::SizeDelta(d.size[1], (d.place_flags & 0x08) != 0));
    c.Plain("ui_units", d.place_flags);
    c.Plain("ui_pvx", UiEncode::Fraction8(d.pivot[0]));
    c.Plain("ui_pvy", UiEncode::Fraction8(d.pivot[1]));
    c.Plain("ui_szm", uint8_t(d.size_keywords & 0x3F));
    static const char* const kLimits[4] = {"ui_minw", "ui_maxw", "ui_minh", "ui_maxh"};
    for (int i = 0; i < 4; ++i) c.Plain(kLimits[i], d.min_max_px[i]);
    c.Plain("ui_grow", UiEncode::Unsigned88(d.grow));
    c.Plain("ui_z", d.z);
    c.Plain("vel_0", d.vel[0]);
    c.Plain("vel_1", d.vel[1]);
    c.Plain("rot", UiEncode::TurnAngle(d.rot));
    c.Plain("ui_sprite", sprite);
    c.Plain("tint", UiColumns::Rgba8(d.tint));
    c.Plain("ui_flags", d.flags);
    c.Plain("ui_slice", d.slice);
    c.Plain("ui_corner", d.corner);
    c.Plain("ui_shortcut", d.shortcut);
    c.Plain("script_id", d.script);
    c.Plain("ui_scroll", uint8_t(d.scroll & 0x0F));
    c.Plain("ui_scx", d.scroll_pos[0]);
    c.Plain("ui_scy", d.scroll_pos[1]);
}

template <class C>
void BoxList(C& c, const UiDocBox& b) {
    static constexpr const char* kBorder[4][2] = {
        {"ui_bdl", "ui_bcl"}, {"ui_bdt", "ui_bct"}, {"ui_bdr", "ui_bcr"}, {"ui_bdb", "ui_bcb"}};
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
}

template <class C>
void FlexList(C& c, const UiDocContainer& f) {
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
}

template <class C>
void TextList(C& c, const UiDocDecl& t) {
    c.Plain("ui_font", t.font);
    c.Plain("ui_fpx", t.size_px_int);
    c.Plain("ui_talign", uint8_t(((t.valign * 4) & 0x0C) | (t.align & 0x03)));
    c.Plain("ui_twrap", t.wrap);
    c.Plain("ui_tspace", UiEncode::Signed88(t.tracking));
    c.Plain("ui_lspace", UiEncode::Signed88(t.leading));
    c.Plain("ui_fweight", FontWeightCell(UiEncode::FontWeight(t.weight), t.no_synth));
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
    c.Plain("ui_tdir", t.tdir);
}

}  // namespace

bool WriteCanvasRow(uint64_t canvas, const UiDocCanvas& v) {
    if (!RowWritersHasRow(UiTables::kCanvas, canvas)) return false;
    // The layout reads the canvas's size, which the metrics pass marks when it changes: a
    // new reference size alone, as a resized window's page brings, leaves the mark to it.
    UiDocCanvas sameReference = v;
    ReadCell(UiTables::kCanvas, canvas, "ui_ref_w", &sameReference.ref_w, 2);
    ReadCell(UiTables::kCanvas, canvas, "ui_ref_h", &sameReference.ref_h, 2);
    const bool referenceOnly = CanvasRowHolds(canvas, sameReference);
    const RowRun run(UiTables::kCanvas, canvas);
    CanvasCells c{canvas};
    CanvasList(c, v);
    bool ok = c.ok;
    ok = SetCanvasScrollAxes(canvas, v.scroll) && ok;
    ok = SetCanvasScroll(canvas, v.scroll_pos) && ok;
    if (!referenceOnly) UiDirtyCanvases::Mark(canvas);
    return ok;
}

bool CanvasRowHolds(uint64_t canvas, const UiDocCanvas& v) {
    static ColumnList list;
    SameCells c(UiTables::kCanvas, canvas, list);
    CanvasList(c, v);
    c.Plain("ui_scroll", uint8_t(v.scroll & 0x0F));
    c.Plain("ui_scx", v.scroll_pos[0]);
    c.Plain("ui_scy", v.scroll_pos[1]);
    return c.Ok();
}

bool WriteElementRow(uint64_t e, const UiDocDecl& d) {
    if (!RowWritersHasRow(UiTables::kElement, e)) return false;
    ElementCells c(e);
    ElementList(c, d, d.sprite);
    MarkElementCanvasDirty(e);
    return c.Ok();
}

bool ElementRowHolds(uint64_t e, uint64_t parent, const UiDocDecl& d, uint32_t sprite) {
    static ColumnList list;
    SameCells c(UiTables::kElement, e, list);
    c.Plain("ui_parent", parent);
    ElementList(c, d, sprite);
    return c.Ok();
}

bool ElementLayoutCellsHold(uint64_t e, uint64_t parent, const UiDocDecl& d) {
    static ColumnList list;
    SameCells c(UiTables::kElement, e, list);
    c.Plain("ui_parent", parent);
    c.Plain("ui_grow", UiEncode::Unsigned88(d.grow));
    c.Plain("ui_z", d.z);
    c.Plain("ui_scroll", uint8_t(d.scroll & 0x0F));
    return c.Ok();
}

bool WriteBoxRow(uint64_t e, const UiDocBox& b) {
    Cells c(UiTables::kBox, e);
    BoxList(c, b);
    MarkElementCanvasDirty(e);
    return c.Ok();
}

bool BoxRowHolds(uint64_t e, const UiDocBox& b) {
    static ColumnList list;
    SameCells c(UiTables::kBox, e, list);
    BoxList(c, b);
    return c.Ok();
}

bool WriteFlexRow(uint64_t e, const UiDocContainer& f) {
    Cells c(UiTables::kFlex, e);
    FlexList(c, f);
    if (c.Ok()) UiGridTrackTable::Set(e, f.tracks);
    MarkElementCanvasDirty(e);
    return c.Ok();
}

bool FlexRowHolds(uint64_t e, const UiDocContainer& f) {
    static ColumnList list;
    SameCells c(UiTables::kFlex, e, list);
    FlexList(c, f);
    if (!c.Ok()) return false;
    const UiGridTrackSet* tracks = UiGridTrackTable::Find(e);
    return tracks ? *tracks == f.tracks : f.tracks == UiGridTrackSet{};
}

bool WriteTextRow(uint64_t e, const UiDocDecl& t) {
    Cells c(UiTables::kText, e);
    TextList(c, t);
    MarkElementCanvasDirty(e);
    return c.Ok();
}

bool TextRowHolds(uint64_t e, const UiDocDecl& t) {
    static ColumnList list;
    SameCells c(UiTables::kText, e, list);
    TextList(c, t);
    return c.Ok();
}

bool WriteImageRow(uint64_t e, uint8_t fit, const UiPosition& p) {
    const float now[4] = {p.x.px, p.x.pct, p.y.px, p.y.pct};
    bool moved = false;
    if (RowWritersHasRow(UiTables::kImage, e)) {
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
    if (!RowWritersHasRow(UiTables::kModel, e)) return false;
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
    if (!RowWritersHasRow(UiTables::kViewport, e)) return false;
    Cells c(UiTables::kViewport, e);
    c.Plain("ui_cam", camera);
    c.Plain("ui_rate", rate);
    return c.Ok();
}

}  // namespace Oskeldar::Quorvane::Ui::UiStore
