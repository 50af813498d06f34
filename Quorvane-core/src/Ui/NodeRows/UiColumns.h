#pragma once
// Column plans of the UI rows: each turns a value record into a fixed, ordered list of
// column writes {name, value type, lane count, lane values}. The same plan feeds a row
// builder (one new row) or a row stage (many rows committed in bulk), so a row looks the
// same whichever way it was made, and every row of a stage writes the same columns in the
// same order. Every write is attempted even after a refused one; a plan is true only when
// every write was accepted. Column names are string constants: the stage recognises a
// planned column by its address.
//
// A sink is any type with bool Write(const char* name, uint8_t type, uint32_t lanes,
// const void* values).
#include <cstdint>

#include "Ui/NodeRows/UiValues.h"
#include "Ui/RowStage/UiRowStage.h"
#include "Ui/Tables/UiEncode.h"

namespace Oskeldar::Quorvane::Ecs {
class RowBuilder;
}

namespace Oskeldar::Quorvane::Ui {

// Value types of a column write, shared with the row builder.
namespace UiValueType {
enum : uint8_t { kF32 = 0, kF16 = 1, kI16 = 2, kU8 = 3, kU16 = 4, kU32 = 5, kU64 = 6, kTag = 7 };
}

// A write of several lanes becomes one builder column per lane, named x_0, x_1, ...
struct UiBuilderSink {
    Ecs::RowBuilder& builder;
    bool Write(const char* name, uint8_t type, uint32_t lanes, const void* values);
};

struct UiStageSink {
    UiRowStage::TableStage& stage;
    bool Write(const char* name, uint8_t type, uint32_t lanes, const void* values) {
        return stage.AddCell(name, type, lanes, values);
    }
};

namespace UiColumns {

// ui_sdx / ui_sdy: 1/256 px when the axis's units bit (2 for x, 3 for y) is set, else
// whole px.
inline int16_t SizeDelta(float px, bool fixedPoint) {
    return fixedPoint ? UiEncode::Signed88(px) : UiEncode::WholePx16(px);
}

inline uint8_t FlagByte(uint8_t v) { return v != 0 ? 1 : 0; }

// The 24 box length columns, in record order.
inline constexpr const char* kBoxLengthColumns[UiBoxValues::kLengths] = {
    "ui_mgl",   "ui_mgt",   "ui_mgr",   "ui_mgb", "ui_pdl", "ui_pdt",   "ui_pdr",   "ui_pdb",
    "ui_inl",   "ui_int",   "ui_inr",   "ui_inb", "ui_basis", "ui_bw",  "ui_bh",    "ui_bminw",
    "ui_bmaxw", "ui_bminh", "ui_bmaxh", "ui_tsx", "ui_tsy", "ui_bgapx", "ui_bgapy", "ui_natw"};

inline uint32_t Rgba8(const float* rgba) { return UiEncode::PackRgba8(rgba[0], rgba[1], rgba[2], rgba[3]); }

template <class Sink>
class Writer {
public:
    explicit Writer(Sink& sink) : sink_(sink) {}
    bool Ok() const { return ok_; }

    void Put(const char* name, uint8_t type, uint32_t lanes, const void* values) {
        if (!sink_.Write(name, type, lanes, values)) ok_ = false;
    }
    void U8(const char* name, uint8_t v) { Put(name, UiValueType::kU8, 1, &v); }
    void U16(const char* name, uint16_t v) { Put(name, UiValueType::kU16, 1, &v); }
    void I16(const char* name, int16_t v) { Put(name, UiValueType::kI16, 1, &v); }
    void U32(const char* name, uint32_t v) { Put(name, UiValueType::kU32, 1, &v); }
    void U64(const char* name, uint64_t v) { Put(name, UiValueType::kU64, 1, &v); }
    void F32(const char* name, float v) { Put(name, UiValueType::kF32, 1, &v); }
    void F32s(const char* name, uint32_t lanes, const float* v) { Put(name, UiValueType::kF32, lanes, v); }

private:
    Sink& sink_;
    bool ok_ = true;
};

// The 48 writes of a UiElement row.
template <class Sink>
bool Element(Sink& sink, const UiElementValues& v, uint64_t tags, uint8_t depth, uint64_t canvas) {
    Writer<Sink> w(sink);
    w.U64("ui_parent", v.parent);
    w.U8("ui_depth", depth);
    w.U64("ui_canvas", canvas);
    w.U16("ui_anx0", UiEncode::Fraction16(v.anchorMin[0]));
    w.U16("ui_any0", UiEncode::Fraction16(v.anchorMin[1]));
    w.U16("ui_anx1", UiEncode::Fraction16(v.anchorMax[0]));
    w.U16("ui_any1", UiEncode::Fraction16(v.anchorMax[1]));
    w.F32s("pos", 2, v.position);
    w.F32s("vel", 2, v.velocity);
    w.I16("ui_sdx", SizeDelta(v.sizeDelta[0], (v.units & 0x04) != 0));
    w.I16("ui_sdy", SizeDelta(v.sizeDelta[1], (v.units & 0x08) != 0));
    w.U8("ui_units", v.units);
    w.U8("ui_szm", uint8_t(v.sizeMode & 0x3F));
    w.U16("ui_minw", v.minWidth);
    w.U16("ui_maxw", v.maxWidth);
    w.U16("ui_minh", v.minHeight);
    w.U16("ui_maxh", v.maxHeight);
    w.U8("ui_pvx", UiEncode::Fraction8(v.pivot[0]));
    w.U8("ui_pvy", UiEncode::Fraction8(v.pivot[1]));
    w.U16("rot", UiEncode::TurnAngle(v.rotation));
    w.I16("ui_z", v.z);
    w.U16("ui_grow", UiEncode::Unsigned88(v.grow));
    w.U32("ui_sprite", v.sprite);
    w.U32("tint", Rgba8(v.tint));
    w.U16("ui_flags", v.flags);
    w.U32("ui_slice", v.slice);
    w.U8("ui_corner", v.corner);
    w.U8("ui_state", 0);
    w.U8("ui_events", 0);
    w.U32("ui_clicks", 0);
    w.U32("ui_shortcut", v.shortcut);
    w.U32("script_id", v.scriptId);
    w.U16("ui_rx", 0);
    w.U16("ui_ry", 0);
    w.U16("ui_rw", 0);
    w.U16("ui_rh", 0);
    w.U8("ui_scroll", uint8_t(v.scrollAxes & 0x0F));
    w.F32("ui_scx", v.scrollX);
    w.F32("ui_scy", v.scrollY);
    w.F32("ui_cex", 0.0f);
    w.F32("ui_cey", 0.0f);
    w.F32("ui_dx", 0.0f);
    w.F32("ui_dy", 0.0f);
    w.F32("ui_dw", 0.0f);
    w.F32("ui_dh", 0.0f);
    w.F32("ui_vx", 0.0f);
    w.F32("ui_vy", 0.0f);
    w.U64("tags", tags);
    return w.Ok();
}

// The 24 writes of a UiCanvas row.
template <class Sink>
bool Canvas(Sink& sink, const UiCanvasValues& v, uint64_t tags) {
    Writer<Sink> w(sink);
    w.U8("ui_space", FlagByte(v.space));
    w.I16("ui_sort_layer", v.sortLayer);
    w.U16("ui_ref_w", v.referenceWidth);
    w.U16("ui_ref_h", v.referenceHeight);
    w.U8("ui_scale_mode", FlagByte(v.scaleMode));
    w.U8("ui_pixel_snap", FlagByte(v.pixelSnap));
    w.U8("ui_blend", v.blend);
    w.U16("ui_size_x", v.sizeX);
    w.U16("ui_size_y", v.sizeY);
    w.F32("ui_ppm", v.pixelsPerMetre);
    w.F32s("pos", 3, v.position);
    w.F32s("rot", 4, v.rotation);
    w.U64("ui_follow", v.follow);
    w.F32s("ui_foff", 3, v.followOffset);
    w.U32("ui_tint", Rgba8(v.tint));
    w.U16("ui_cw", 0);
    w.U16("ui_ch", 0);
    w.U64("ui_focused_eid", 0);
    w.U8("ui_scroll", uint8_t(v.scrollAxes & 0x0F));
    w.F32("ui_scx", v.scrollX);
    w.F32("ui_scy", v.scrollY);
    w.F32("ui_cex", 0.0f);
    w.F32("ui_cey", 0.0f);
    w.U64("tags", tags);
    return w.Ok();
}

// The 45 writes of a UiBox row; lengths are stored as they are.
template <class Sink>
bool Box(Sink& sink, const UiBoxValues& v) {
    Writer<Sink> w(sink);
    w.U16("ui_bflags", v.flags);
    w.U32("ui_bunits", v.units);
    for (int i = 0; i < UiBoxValues::kLengths; ++i) w.U32(kBoxLengthColumns[i], static_cast<uint32_t>(v.lengths[i]));
    w.U16("ui_bdl", v.border[0]);
    w.U32("ui_bcl", v.borderColour[0]);
    w.U16("ui_bdt", v.border[1]);
    w.U32("ui_bct", v.borderColour[1]);
    w.U16("ui_bdr", v.border[2]);
    w.U32("ui_bcr", v.borderColour[2]);
    w.U16("ui_bdb", v.border[3]);
    w.U32("ui_bcb", v.borderColour[3]);
    w.U16("ui_shrink", v.shrink);
    w.F32("ui_aspect", v.aspect);
    w.I16("ui_order", v.order);
    w.U8("ui_aself", v.alignSelf);
    w.U8("ui_jself", v.justifySelf);
    w.U8("ui_contain", v.contain);
    w.U32("ui_cols", v.columns);
    w.I16("ui_gcs", v.grid[0]);
    w.I16("ui_gce", v.grid[1]);
    w.I16("ui_grs", v.grid[2]);
    w.I16("ui_gre", v.grid[3]);
    return w.Ok();
}

// The 14 writes of a UiFlex row; the track lists are not columns.
template <class Sink>
bool Flex(Sink& sink, const UiFlexValues& v) {
    Writer<Sink> w(sink);
    w.U8("ui_fmode", v.mode);
    w.U32("ui_fpad", uint32_t(v.padding[0]) | uint32_t(v.padding[1]) << 8 | uint32_t(v.padding[2]) << 16 |
                         uint32_t(v.padding[3]) << 24);
    w.U16("ui_fgapx", v.gapX);
    w.U16("ui_fgapy", v.gapY);
    w.U8("ui_fmain", v.mainAlign);
    w.U8("ui_fcross", v.crossAlign);
    w.U16("ui_fcols", v.columns);
    w.U16("ui_fcw", v.cellWidth);
    w.U16("ui_fch", v.cellHeight);
    w.U8("ui_fdir", v.direction);
    w.U8("ui_fjc", v.justifyContent);
    w.U8("ui_fai", v.alignItems);
    w.U8("ui_fac", v.alignContent);
    w.U8("ui_fji", v.justifyItems);
    return w.Ok();
}

// The 9 writes of a UiImage row; the image system fills revision, size and state.
template <class Sink>
bool Image(Sink& sink, const UiImageValues& v) {
    Writer<Sink> w(sink);
    w.U8("ui_img_fit", v.fit);
    w.F32("ui_img_ox", v.offsets[0]);
    w.F32("ui_img_oxp", v.offsets[1]);
    w.F32("ui_img_oy", v.offsets[2]);
    w.F32("ui_img_oyp", v.offsets[3]);
    w.U32("ui_img_rev", 0);
    w.U16("ui_img_w", 0);
    w.U16("ui_img_h", 0);
    w.U8("ui_img_st", 0);
    return w.Ok();
}

// The 12 writes of a UiModel row; the orbit starts at zoom 1.
template <class Sink>
bool Model(Sink& sink, const UiModelValues& v) {
    Writer<Sink> w(sink);
    w.U8("ui_mdl_stage", v.stage);
    w.U8("ui_mdl_flags", uint8_t(v.flags & 0x03));
    w.U32("ui_mdl_rev", 0);
    w.F32("ui_mdl_yaw", 0.0f);
    w.F32("ui_mdl_pitch", 0.0f);
    w.F32("ui_mdl_zoom", 1.0f);
    w.U8("ui_mdl_play", uint8_t(v.flags & 0x01));
    w.F32("ui_mdl_time", 0.0f);
    w.U8("ui_mdl_st", 0);
    w.F32("ui_mdl_dur", 0.0f);
    w.U16("ui_mdl_rw", 0);
    w.U16("ui_mdl_rh", 0);
    return w.Ok();
}

// The 17 writes of a UiPaint row.
template <class Sink>
bool Paint(Sink& sink, const UiPaintValues& v, uint8_t has) {
    static constexpr const char* kTransform[10] = {"ui_xa", "ui_xb",  "ui_xc",  "ui_xd",  "ui_xe",
                                                   "ui_xf", "ui_xew", "ui_xfw", "ui_xeh", "ui_xfh"};
    static constexpr const char* kOrigin[4] = {"ui_xox", "ui_xoxp", "ui_xoy", "ui_xoyp"};
    Writer<Sink> w(sink);
    w.U32("ui_paint_rev", 0);
    w.U8("ui_paint_has", has);
    for (int i = 0; i < 10; ++i) w.F32(kTransform[i], v.transform[i]);
    for (int i = 0; i < 4; ++i) w.F32(kOrigin[i], v.origin[i]);
    w.U8("ui_paint_st", 0);
    return w.Ok();
}

// The 22 writes of a UiText row; the measured size is derived and starts at 0.
template <class Sink>
bool Text(Sink& sink, const UiTextValues& v, uint32_t revision) {
    Writer<Sink> w(sink);
    w.U8("ui_font", v.font);
    w.U16("ui_fpx", v.sizePx);
    w.U8("ui_talign", uint8_t((v.alignH & 3) | (v.alignV & 3) << 2));
    w.U8("ui_twrap", v.wrap);
    w.I16("ui_tspace", UiEncode::Signed88(v.letterSpacing));
    w.I16("ui_lspace", UiEncode::Signed88(v.lineSpacing));
    w.U8("ui_fweight", FontWeightCell(UiEncode::FontWeight(v.weight), v.noSynthesis));
    w.U8("ui_fpxf", v.sizeFraction);
    w.F32("ui_fsz", v.sizeWritten);
    w.U8("ui_lhm", v.lineHeightMode);
    w.U16("ui_lh", UiEncode::LineHeight(v.lineHeightMode, v.lineHeight));
    w.U8("ui_twhite", v.whiteSpace);
    w.U8("ui_tcase", v.caseTransform);
    w.U8("ui_twbrk", v.wordBreak);
    w.I16("ui_wspace", UiEncode::Signed88(v.wordSpacing));
    w.F32("ui_tindent", v.textIndent);
    w.U8("ui_tclamp", v.lineClamp);
    w.U8("ui_tsmooth", v.smoothing);
    w.U8("ui_tdir", v.baseDirection);
    w.U32("ui_text_rev", revision);
    w.U16("ui_tmw", 0);
    w.U16("ui_tmh", 0);
    return w.Ok();
}

// The 9 writes of a UiTextInput row.
template <class Sink>
bool TextInput(Sink& sink, const UiTextInputValues& v) {
    Writer<Sink> w(sink);
    w.U8("ui_in_flags", v.flags);
    w.U32("ui_in_rev", 0);
    w.U32("ui_in_color", Rgba8(v.textColour));
    w.U32("ui_in_pcolor", Rgba8(v.placeholderColour));
    w.U32("ui_in_caret", 0);
    w.U32("ui_in_anchor", 0);
    w.U32("ui_in_submits", 0);
    w.U32("ui_in_escapes", 0);
    w.F32("ui_in_scx", 0.0f);
    return w.Ok();
}

// The 5 writes of a UiVector row; the aspect byte is stored as given.
template <class Sink>
bool Vector(Sink& sink, const UiVectorValues& v) {
    Writer<Sink> w(sink);
    w.U8("ui_vec_aspect", v.aspect);
    w.U32("ui_vec_rev", 0);
    w.U16("ui_vec_rw", 0);
    w.U16("ui_vec_rh", 0);
    w.U8("ui_vec_st", 0);
    return w.Ok();
}

// The 4 writes of a UiViewport row.
template <class Sink>
bool Viewport(Sink& sink, const UiViewportValues& v) {
    Writer<Sink> w(sink);
    w.U64("ui_cam", v.camera);
    w.U8("ui_rate", v.rate);
    w.U16("ui_rt_w", 0);
    w.U16("ui_rt_h", 0);
    return w.Ok();
}

}  // namespace UiColumns
}  // namespace Oskeldar::Quorvane::Ui
