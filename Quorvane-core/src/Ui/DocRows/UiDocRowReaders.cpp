#include <cstring>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/Media/Images/ImageFit.h"
#include "Ui/NodeRows/UiColumns.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Tables/UiEncode.h"

namespace Oskeldar::Quorvane::Ui::UiStore {

namespace {

// The cell, or the fallback when the column is missing or of another width.
template <class T>
T Or(UiTableName table, uint64_t entity, const char* column, T fallback) {
    T v{};
    return ReadCell(table, entity, column, &v, sizeof(T)) ? v : fallback;
}
// The same through a row found once: the row readers read many cells of one row.
template <class T>
T Or(const RowCursor& row, const char* column, T fallback) {
    T v{};
    return row.Read(column, &v, sizeof(T)) ? v : fallback;
}

// The same along a fixed sequence of reads whose column positions the list remembers.
struct ListedReads {
    const RowCursor& row;
    ColumnList& list;
    uint32_t next = 0;
    template <class T>
    T Or(const char* column, T fallback) {
        T v{};
        return row.ReadAt(list.Index(row, next++, column), &v, sizeof(T)) ? v : fallback;
    }
};

bool HasRow(UiTableName table, uint64_t entity) {
    uint64_t row = 0;
    return FindEntityRow(table, entity, row);
}

void Unpack(uint32_t rgba, float* out) {
    for (int i = 0; i < 4; ++i) out[i] = float((rgba >> (8 * i)) & 0xFFu) * (1.0f / 255.0f);
}

uint8_t Flag(uint8_t v) { return v != 0 ? 1 : 0; }

}  // namespace

bool ReadCanvasRow(uint64_t canvas, UiDocCanvas& v) {
    const RowCursor t(UiTables::kCanvas, canvas);
    if (!t.Found()) return false;
    v.space = Flag(Or<uint8_t>(t, "ui_space", 0));
    v.sort_layer = Or<int16_t>(t, "ui_sort_layer", 0);
    v.ref_w = Or<uint16_t>(t, "ui_ref_w", 1920);
    v.ref_h = Or<uint16_t>(t, "ui_ref_h", 1080);
    v.scale_mode = Flag(Or<uint8_t>(t, "ui_scale_mode", 0));
    v.pixel_snap = Flag(Or<uint8_t>(t, "ui_pixel_snap", 1));
    v.blend = Flag(Or<uint8_t>(t, "ui_blend", 0));
    v.size_x = Or<uint16_t>(t, "ui_size_x", 1024);
    v.size_y = Or<uint16_t>(t, "ui_size_y", 768);
    v.ppm = Or<float>(t, "ui_ppm", 1000.0f);
    static constexpr const char* kPos[3] = {"pos_0", "pos_1", "pos_2"};
    static constexpr const char* kRot[4] = {"rot_0", "rot_1", "rot_2", "rot_3"};
    static constexpr const char* kFollow[3] = {"ui_foff_0", "ui_foff_1", "ui_foff_2"};
    for (int i = 0; i < 3; ++i) v.pos[i] = Or<float>(t, kPos[i], 0.0f);
    for (int i = 0; i < 4; ++i) v.rot[i] = Or<float>(t, kRot[i], i == 3 ? 1.0f : 0.0f);
    v.follow = Or<uint64_t>(t, "ui_follow", 0);
    for (int i = 0; i < 3; ++i) v.follow_offset[i] = Or<float>(t, kFollow[i], 0.0f);
    Unpack(Or<uint32_t>(t, "ui_tint", 0xFFFFFFFFu), v.tint);
    v.scroll = Or<uint8_t>(t, "ui_scroll", 0);
    v.scroll_pos[0] = Or<float>(t, "ui_scx", 0.0f);
    v.scroll_pos[1] = Or<float>(t, "ui_scy", 0.0f);
    return true;
}

bool ReadElementRow(uint64_t e, UiDocDecl& d, uint64_t& parent) {
    const RowCursor t(UiTables::kElement, e);
    if (!t.Found()) return false;
    parent = Or<uint64_t>(t, "ui_parent", 0);
    d.anchor_min[0] = Or<uint16_t>(t, "ui_anx0", 0) * (1.0f / 65535.0f);
    d.anchor_min[1] = Or<uint16_t>(t, "ui_any0", 0) * (1.0f / 65535.0f);
    d.anchor_max[0] = Or<uint16_t>(t, "ui_anx1", 0) * (1.0f / 65535.0f);
    d.anchor_max[1] = Or<uint16_t>(t, "ui_any1", 0) * (1.0f / 65535.0f);
    d.pos[0] = Or<float>(t, "pos_0", 0.0f);
    d.pos[1] = Or<float>(t, "pos_1", 0.0f);
    d.vel[0] = Or<float>(t, "vel_0", 0.0f);
    d.vel[1] = Or<float>(t, "vel_1", 0.0f);
    d.place_flags = Or<uint8_t>(t, "ui_units", 0);
    const float sdx = Or<int16_t>(t, "ui_sdx", 0);
    const float sdy = Or<int16_t>(t, "ui_sdy", 0);
    d.size[0] = (d.place_flags & 0x04) ? sdx / 256.0f : sdx;
    d.size[1] = (d.place_flags & 0x08) ? sdy / 256.0f : sdy;
    d.size_keywords = Or<uint8_t>(t, "ui_szm", 0);
    static constexpr const char* kClamps[4] = {"ui_minw", "ui_maxw", "ui_minh", "ui_maxh"};
    for (int i = 0; i < 4; ++i) d.min_max_px[i] = Or<uint16_t>(t, kClamps[i], 0);
    d.pivot[0] = Or<uint8_t>(t, "ui_pvx", 0) * (1.0f / 255.0f);
    d.pivot[1] = Or<uint8_t>(t, "ui_pvy", 0) * (1.0f / 255.0f);
    d.rot = Or<uint16_t>(t, "rot", 0) * (360.0f / 65536.0f);
    d.z = Or<int16_t>(t, "ui_z", 0);
    d.grow = Or<uint16_t>(t, "ui_grow", 0) / 256.0f;
    d.sprite = Or<uint32_t>(t, "ui_sprite", 0);
    Unpack(Or<uint32_t>(t, "tint", 0xFFFFFFFFu), d.tint);
    d.flags = Or<uint16_t>(t, "ui_flags", 0);
    d.slice = Or<uint32_t>(t, "ui_slice", 0);
    d.corner = Or<uint8_t>(t, "ui_corner", 0);
    d.shortcut = Or<uint32_t>(t, "ui_shortcut", 0);
    d.script = Or<uint32_t>(t, "script_id", 0);
    d.scroll = Or<uint8_t>(t, "ui_scroll", 0);
    d.scroll_pos[0] = Or<float>(t, "ui_scx", 0.0f);
    d.scroll_pos[1] = Or<float>(t, "ui_scy", 0.0f);
    return true;
}

bool ReadBoxRow(uint64_t e, UiDocBox& b) {
    const RowCursor t(UiTables::kBox, e);
    if (!t.Found()) return false;
    static constexpr const char* kWidths[4] = {"ui_bdl", "ui_bdt", "ui_bdr", "ui_bdb"};
    static constexpr const char* kColours[4] = {"ui_bcl", "ui_bct", "ui_bcr", "ui_bcb"};
    b.box_flags = Or<uint16_t>(t, "ui_bflags", 0);
    b.box_pct = Or<uint32_t>(t, "ui_bunits", 0);
    for (int i = 0; i < 24; ++i) {
        // Margins, padding and translation default to 0; every other length to auto.
        const bool zero = i < 8 || i == UiBoxLen::kTranslateX || i == UiBoxLen::kTranslateY;
        b.len[i] = static_cast<int32_t>(Or<uint32_t>(t, UiColumns::kBoxLengthColumns[i], zero ? 0u : UiEncode::kBoxAuto));
    }
    for (int i = 0; i < 4; ++i) {
        b.border_w[i] = Or<uint16_t>(t, kWidths[i], 0);
        b.border_c[i] = Or<uint32_t>(t, kColours[i], 0xFF000000u);
    }
    b.shrink = Or<uint16_t>(t, "ui_shrink", UiColumnDefault::kShrink);
    b.order = Or<int16_t>(t, "ui_order", 0);
    b.aself = Or<uint8_t>(t, "ui_aself", 0);
    b.jself = Or<uint8_t>(t, "ui_jself", 0);
    b.aspect = Or<float>(t, "ui_aspect", 0.0f);
    b.contain = Or<uint8_t>(t, "ui_contain", 0);
    b.columns = Or<uint32_t>(t, "ui_cols", 0);
    b.grid_col[0] = Or<int16_t>(t, "ui_gcs", 0);
    b.grid_col[1] = Or<int16_t>(t, "ui_gce", 0);
    b.grid_row[0] = Or<int16_t>(t, "ui_grs", 0);
    b.grid_row[1] = Or<int16_t>(t, "ui_gre", 0);
    return true;
}

bool ReadFlexRow(uint64_t e, UiDocContainer& f) {
    const RowCursor t(UiTables::kFlex, e);
    if (!t.Found()) return false;
    f.layout = Or<uint8_t>(t, "ui_fmode", 0);
    const uint32_t pad = Or<uint32_t>(t, "ui_fpad", 0);
    for (int i = 0; i < 4; ++i) f.pad[i] = uint8_t(pad >> (8 * i));
    f.gap_px[0] = Or<uint16_t>(t, "ui_fgapx", 0);
    f.gap_px[1] = Or<uint16_t>(t, "ui_fgapy", 0);
    f.main = Or<uint8_t>(t, "ui_fmain", 0);
    f.cross = Or<uint8_t>(t, "ui_fcross", 0);
    f.cols = Or<uint16_t>(t, "ui_fcols", 1);
    f.cellw = Or<uint16_t>(t, "ui_fcw", 0);
    f.cellh = Or<uint16_t>(t, "ui_fch", 0);
    f.flex_bits = Or<uint8_t>(t, "ui_fdir", 0);
    f.jcontent = Or<uint8_t>(t, "ui_fjc", 0);
    f.aitems = Or<uint8_t>(t, "ui_fai", 0);
    f.acontent = Or<uint8_t>(t, "ui_fac", 0);
    f.jitems = Or<uint8_t>(t, "ui_fji", 0);
    const UiGridTrackSet* tracks = UiGridTrackTable::Find(e);
    f.tracks = tracks ? *tracks : UiGridTrackSet{};
    return true;
}

bool ReadTextRow(uint64_t e, UiDocDecl& s) {
    const RowCursor row(UiTables::kText, e);
    if (!row.Found()) return false;
    static ColumnList list;  // a reconcile reads every text row
    ListedReads t{row, list};
    s.font = t.Or<uint8_t>("ui_font", 0);
    s.size_px_int = t.Or<uint16_t>("ui_fpx", 16);
    const uint8_t align = t.Or<uint8_t>("ui_talign", 0);
    s.align = align & 0x03;
    s.valign = (align >> 2) & 0x03;
    if (s.valign > 2) s.valign = 0;
    const uint8_t wrap = t.Or<uint8_t>("ui_twrap", 1);
    s.wrap = wrap == 1 || wrap == 2 ? wrap : 0;
    s.tracking = t.Or<int16_t>("ui_tspace", 0) / 256.0f;
    s.leading = t.Or<int16_t>("ui_lspace", 0) / 256.0f;
    s.wspacing = t.Or<int16_t>("ui_wspace", 0) / 256.0f;
    const uint8_t weight = t.Or<uint8_t>("ui_fweight", 0);
    s.weight = NormaliseFontWeight(weight);
    s.no_synth = NoSynthesisOfCell(weight);
    s.size_px_frac = t.Or<uint8_t>("ui_fpxf", 0);
    s.size_px = t.Or<float>("ui_fsz", 0.0f);
    uint8_t mode = t.Or<uint8_t>("ui_lhm", 0);
    if (mode > 3) mode = 0;
    const uint16_t lh = t.Or<uint16_t>("ui_lh", 0);
    s.line_height_kind = mode;
    s.line_height = mode == 2 ? lh / 1000.0f : (mode == 3 ? lh / 64.0f : 0.0f);
    const uint8_t ws = t.Or<uint8_t>("ui_twhite", 0);
    s.ws = ws > 5 ? 0 : ws;
    const uint8_t tcase = t.Or<uint8_t>("ui_tcase", 0);
    s.tcase = tcase > 3 ? 0 : tcase;
    const uint8_t wbreak = t.Or<uint8_t>("ui_twbrk", 0);
    // Each of the three fields out of its range reads as 0.
    const uint8_t word = wbreak & 7, overflow = (wbreak >> 3) & 3, line = wbreak >> 5;
    s.wbreak = uint8_t((word < 5 ? word : 0) | (overflow < 3 ? overflow << 3 : 0) | (line < 5 ? line << 5 : 0));
    s.indent = t.Or<float>("ui_tindent", 0.0f);
    s.clamp = t.Or<uint8_t>("ui_tclamp", 0);
    s.smooth = t.Or<uint8_t>("ui_tsmooth", 0);
    s.tdir = t.Or<uint8_t>("ui_tdir", 0) == 1 ? 1 : 0;
    return true;
}

bool ReadImageRow(uint64_t e, uint8_t& fit, UiPosition& p) {
    const RowCursor t(UiTables::kImage, e);
    if (!t.Found()) return false;
    const uint8_t f = Or<uint8_t>(t, "ui_img_fit", 0);
    // The repeat bits ride along so that a captured element keeps its tiling.
    fit = uint8_t(ImageFitOf(f) | (ImageRepeatOf(f) << 3));
    p.x.px = Or<float>(t, "ui_img_ox", 0.0f);
    p.x.pct = Or<float>(t, "ui_img_oxp", UiColumnDefault::kImageObjectPercent);
    p.y.px = Or<float>(t, "ui_img_oy", 0.0f);
    p.y.pct = Or<float>(t, "ui_img_oyp", UiColumnDefault::kImageObjectPercent);
    return true;
}

bool ReadVectorRow(uint64_t e, uint8_t& vectorFit) {
    if (!HasRow(UiTables::kVector, e)) return false;
    vectorFit = UiEncode::VectorAspect(Or<uint8_t>(UiTables::kVector, e, "ui_vec_aspect", 5));
    return true;
}

bool ReadPaintRow(uint64_t e, UiTransform2D& x, UiPosition& origin) {
    const RowCursor t(UiTables::kPaint, e);
    if (!t.Found()) return false;
    x.a = Or<float>(t, "ui_xa", 1.0f);
    x.b = Or<float>(t, "ui_xb", 0.0f);
    x.c = Or<float>(t, "ui_xc", 0.0f);
    x.d = Or<float>(t, "ui_xd", 1.0f);
    x.e = Or<float>(t, "ui_xe", 0.0f);
    x.f = Or<float>(t, "ui_xf", 0.0f);
    x.ew = Or<float>(t, "ui_xew", 0.0f);
    x.fw = Or<float>(t, "ui_xfw", 0.0f);
    x.eh = Or<float>(t, "ui_xeh", 0.0f);
    x.fh = Or<float>(t, "ui_xfh", 0.0f);
    origin.x.px = Or<float>(t, "ui_xox", 0.0f);
    origin.x.pct = Or<float>(t, "ui_xoxp", 50.0f);
    origin.y.px = Or<float>(t, "ui_xoy", 0.0f);
    origin.y.pct = Or<float>(t, "ui_xoyp", 50.0f);
    return true;
}

bool ReadModelRow(uint64_t e, uint8_t& stage, uint8_t& playback) {
    const RowCursor t(UiTables::kModel, e);
    if (!t.Found()) return false;
    stage = Or<uint8_t>(t, "ui_mdl_stage", 0) == 1 ? 1 : 0;
    playback = Or<uint8_t>(t, "ui_mdl_flags", 0) & 0x03;
    return true;
}

bool ReadTextInputRow(uint64_t e, uint8_t& inputBits, float* colour, float* placeholder) {
    const RowCursor t(UiTables::kTextInput, e);
    if (!colour || !placeholder || !t.Found()) return false;
    inputBits = Or<uint8_t>(t, "ui_in_flags", 0);
    Unpack(Or<uint32_t>(t, "ui_in_color", 0), colour);
    Unpack(Or<uint32_t>(t, "ui_in_pcolor", 0), placeholder);
    return true;
}

bool ReadViewportRow(uint64_t e, uint64_t& camera, uint8_t& rate) {
    const RowCursor t(UiTables::kViewport, e);
    if (!t.Found()) return false;
    camera = Or<uint64_t>(t, "ui_cam", 0);
    rate = Or<uint8_t>(t, "ui_rate", 1);
    return true;
}

uint64_t ReadTags(UiTableName table, uint64_t entity) { return Or<uint64_t>(table, entity, "tags", 0); }

// --- element queries ------------------------------------------------------------------

namespace {

template <class T>
const T* View(const Ecs::DoDB::TableHandle& handle, const char* column) {
    const Ecs::DoDB::ColumnView view = handle.GetColumn(column);
    return view.data && view.width == sizeof(T) ? static_cast<const T*>(view.data) : nullptr;
}

}  // namespace

UiElementRectColumns BindElementRectColumns() {
    const Ecs::DoDB::TableHandle handle(UiTables::kElement.Text(), UiTables::kElement.Length());
    UiElementRectColumns c;
    if (!handle.Found()) return c;
    c.entity = View<uint64_t>(handle, "entity_id");
    c.canvas = View<uint64_t>(handle, "ui_canvas");
    c.dx = View<float>(handle, "ui_dx");
    c.dy = View<float>(handle, "ui_dy");
    c.dw = View<float>(handle, "ui_dw");
    c.dh = View<float>(handle, "ui_dh");
    c.state = View<uint8_t>(handle, "ui_state");
    c.rows = handle.RowCount();
    return c;
}

uint32_t ListElementRects(std::vector<UiElementRect>& out) {
    out.clear();
    const UiElementRectColumns c = BindElementRectColumns();
    if (!c.Complete()) return 0;
    out.reserve(c.rows);
    for (uint64_t r = 0; r < c.rows; ++r)
        out.push_back({c.entity[r], c.canvas[r], c.dx[r], c.dy[r], c.dw[r], c.dh[r], uint8_t((c.state[r] >> 5) & 1)});
    return static_cast<uint32_t>(out.size());
}

bool GetElementDocumentRect(uint64_t element, UiDocumentRect& out) {
    uint64_t row = 0;
    if (!FindEntityRow(UiTables::kElement, element, row)) return false;
    const UiElementRectColumns c = BindElementRectColumns();
    if (!c.Complete() || row >= c.rows) return false;
    out = {c.dx[row], c.dy[row], c.dw[row], c.dh[row]};
    return true;
}

bool ReadElementScroll(UiTableName table, uint64_t entity, UiScrollState& out) {
    UiScrollState s;
    if (!ReadCell(table, entity, "ui_scroll", &s.axes, 1) || !ReadCell(table, entity, "ui_scx", &s.x, 4) ||
        !ReadCell(table, entity, "ui_scy", &s.y, 4) || !ReadCell(table, entity, "ui_cex", &s.extentX, 4) ||
        !ReadCell(table, entity, "ui_cey", &s.extentY, 4))
        return false;
    out = s;
    return true;
}

bool GetElementScroll(uint64_t element, UiScrollState& out) { return ReadElementScroll(UiTables::kElement, element, out); }

}  // namespace Oskeldar::Quorvane::Ui::UiStore
