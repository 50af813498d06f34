// The engine's component catalogue: the UI element columns (every UI component is also marked as UI-owned).
// Registered before main by the namespace-scope objects at the end; executables link this
// library whole (qv_link_whole) so that the linker keeps these otherwise unreferenced
// objects.
#include <cstddef>
#include <iterator>

#include "Ecs/ComponentDescriptor.h"
#include "Ecs/UiComponents.h"

namespace Oskeldar::Quorvane {
namespace {

// Each row ties a member's name and type tag to its byte offset and its column. offsetof follows
// the struct when members move, but the type tag is written by hand and has to change with the
// member. The descriptors further down take these arrays by pointer and count; being constexpr,
// the arrays are ready before those objects are constructed. For the values themselves, minX 0
// with maxX 1 spans the parent's full width, and 0.5 in both marks its middle.
constexpr ComponentField kUiAnchorsFields[] = {
    {"minX", ComponentFieldType::F32, offsetof(UiAnchorsComponent, minX), "ui_anx0", nullptr},
    {"minY", ComponentFieldType::F32, offsetof(UiAnchorsComponent, minY), "ui_any0", nullptr},
    {"maxX", ComponentFieldType::F32, offsetof(UiAnchorsComponent, maxX), "ui_anx1", nullptr},
    {"maxY", ComponentFieldType::F32, offsetof(UiAnchorsComponent, maxY), "ui_any1", nullptr},
};

// Margins, padding and borders, which the component's label mentions, have no row here, so code
// that walks the rows does not meet them. order is signed and can go below zero.
constexpr ComponentField kUiBoxFields[] = {
    {"flags", ComponentFieldType::U32, offsetof(UiBoxComponent, flags), "ui_bflags", nullptr},
    {"units", ComponentFieldType::U32, offsetof(UiBoxComponent, units), "ui_bunits", nullptr},
    {"shrink", ComponentFieldType::U32, offsetof(UiBoxComponent, shrink), "ui_shrink", nullptr},
    {"order", ComponentFieldType::I16, offsetof(UiBoxComponent, order), "ui_order", nullptr},
    {"alignSelf", ComponentFieldType::U8, offsetof(UiBoxComponent, alignSelf), "ui_aself", nullptr},
    {"justifySelf", ComponentFieldType::U8, offsetof(UiBoxComponent, justifySelf), "ui_jself", nullptr},
};

// The members are width and height, but the columns end in x and y. This is the size that is set
// for a world canvas; the outcome of resolving a canvas is kept apart in UiResolvedCanvasSize.
constexpr ComponentField kUiCanvasSizeFields[] = {
    {"width", ComponentFieldType::U32, offsetof(UiCanvasSizeComponent, width), "ui_size_x", nullptr},
    {"height", ComponentFieldType::U32, offsetof(UiCanvasSizeComponent, height), "ui_size_y", nullptr},
};

// A null column means that the field has no column name of its own: the component's single column,
// here ui_tint, is named in the descriptor. F32x4 makes the four channels one field at one offset,
// so the table offers no way to address a single channel by name.
constexpr ComponentField kUiCanvasTintFields[] = {
    {"value", ComponentFieldType::F32x4, offsetof(UiCanvasTintComponent, value), nullptr, nullptr},
};

// Meant to be compared with an earlier reading: 7 and later 9 mean two clicks, even if neither was
// seen as it happened. Unsigned 32-bit subtraction stays right across the wrap after 4294967295.
constexpr ComponentField kUiClicksFields[] = {
    {"value", ComponentFieldType::U32, offsetof(UiClicksComponent, value), nullptr, nullptr},
};

// Normalized to the canvas, so with a canvas 1000 px wide a w of 0.25 stands for 250 px.
// UiDocumentRect has the same four members in canvas pixels, and as both use F32 the type does not
// reveal a mix-up.
constexpr ComponentField kUiComputedRectFields[] = {
    {"x", ComponentFieldType::F32, offsetof(UiComputedRectComponent, x), "ui_rx", nullptr},
    {"y", ComponentFieldType::F32, offsetof(UiComputedRectComponent, y), "ui_ry", nullptr},
    {"w", ComponentFieldType::F32, offsetof(UiComputedRectComponent, w), "ui_rw", nullptr},
    {"h", ComponentFieldType::F32, offsetof(UiComputedRectComponent, h), "ui_rh", nullptr},
};

// One byte ends the radius at 255 px, and with a single value the four corners cannot differ
// through this component.
constexpr ComponentField kUiCornerFields[] = {
    {"value", ComponentFieldType::U8, offsetof(UiCornerComponent, value), nullptr, nullptr},
};

// A byte holds levels 0 to 255; a deeper level does not fit.
constexpr ComponentField kUiDepthFields[] = {
    {"value", ComponentFieldType::U8, offsetof(UiDepthComponent, value), nullptr, nullptr},
};

// In canvas pixels as if nothing were scrolled, so a changed scroll offset leaves these values
// alone. The scrolled position is in UiViewOrigin.
constexpr ComponentField kUiDocumentRectFields[] = {
    {"x", ComponentFieldType::F32, offsetof(UiDocumentRectComponent, x), "ui_dx", nullptr},
    {"y", ComponentFieldType::F32, offsetof(UiDocumentRectComponent, y), "ui_dy", nullptr},
    {"w", ComponentFieldType::F32, offsetof(UiDocumentRectComponent, w), "ui_dw", nullptr},
    {"h", ComponentFieldType::F32, offsetof(UiDocumentRectComponent, h), "ui_dh", nullptr},
};

// The bits hold for one frame, so code that looks less often can miss an edge. For clicks, the
// running count in UiClicks closes that gap.
constexpr ComponentField kUiEventsFields[] = {
    {"value", ComponentFieldType::U8, offsetof(UiEventsComponent, value), nullptr, nullptr},
};

// One word carries all the flags: to change one, read the word, alter the bit and write it back,
// or the others are lost.
constexpr ComponentField kUiFlagsFields[] = {
    {"value", ComponentFieldType::U32, offsetof(UiFlagsComponent, value), nullptr, nullptr},
};

// padding is a layout setting with its own column, not filler bytes. U8 and U32 members alternate,
// so offsets cannot be had by adding up sizes: in a struct declared in this order with natural
// alignment, padding would sit at byte 4 and not at 1.
constexpr ComponentField kUiFlexFields[] = {
    {"mode", ComponentFieldType::U8, offsetof(UiFlexComponent, mode), "ui_fmode", nullptr},
    {"padding", ComponentFieldType::U32, offsetof(UiFlexComponent, padding), "ui_fpad", nullptr},
    {"mainAlign", ComponentFieldType::U8, offsetof(UiFlexComponent, mainAlign), "ui_fmain", nullptr},
    {"crossAlign", ComponentFieldType::U8, offsetof(UiFlexComponent, crossAlign), "ui_fcross", nullptr},
    {"gapX", ComponentFieldType::U32, offsetof(UiFlexComponent, gapX), "ui_fgapx", nullptr},
    {"gapY", ComponentFieldType::U32, offsetof(UiFlexComponent, gapY), "ui_fgapy", nullptr},
    {"columns", ComponentFieldType::U32, offsetof(UiFlexComponent, columns), "ui_fcols", nullptr},
    {"cellWidth", ComponentFieldType::U32, offsetof(UiFlexComponent, cellWidth), "ui_fcw", nullptr},
    {"cellHeight", ComponentFieldType::U32, offsetof(UiFlexComponent, cellHeight), "ui_fch", nullptr},
};

// Three floats under the one column ui_foff, in local metres and not in the pixels used by the
// layout components. The followed entity is held by a separate component, UiFollow, so the offset
// can change without touching it.
constexpr ComponentField kUiFollowOffsetFields[] = {
    {"value", ComponentFieldType::F32x3, offsetof(UiFollowOffsetComponent, value), nullptr, nullptr},
};

// Zero has a meaning of its own: the element keeps its size. The weight is a float, whereas shrink
// in UiBox is tagged U32, so the two cannot be read alike.
constexpr ComponentField kUiGrowFields[] = {
    {"value", ComponentFieldType::F32, offsetof(UiGrowComponent, value), nullptr, nullptr},
};

// Mixes a setting with results: fit is chosen, while width and height are the size of the decoded
// file and state tells how loading went. The element's own size on the canvas is a different
// matter and belongs to the layout components.
constexpr ComponentField kUiImageFields[] = {
    {"fit", ComponentFieldType::U8, offsetof(UiImageComponent, fit), "ui_img_fit", nullptr},
    {"revision", ComponentFieldType::U32, offsetof(UiImageComponent, revision), "ui_img_rev", nullptr},
    {"width", ComponentFieldType::U32, offsetof(UiImageComponent, width), "ui_img_w", nullptr},
    {"height", ComponentFieldType::U32, offsetof(UiImageComponent, height), "ui_img_h", nullptr},
    {"state", ComponentFieldType::U8, offsetof(UiImageComponent, state), "ui_img_st", nullptr},
};

// byteBegin and byteLength count bytes and not characters, so a letter that takes two bytes moves
// everything after it by two. Margins, edges and block values are I16: they may be negative and
// end at 32767. verticalAlign and verticalShift share their type tags with UiSpan, and whiteSpace,
// lineHeightMode, lineHeight and transform share theirs with UiTextStyle; change such pairs
// together.
constexpr ComponentField kUiInlineFields[] = {
    {"kind", ComponentFieldType::U8, offsetof(UiInlineComponent, kind), "ui_il_kind", nullptr},
    {"byteBegin", ComponentFieldType::U32, offsetof(UiInlineComponent, byteBegin), "ui_il_at", nullptr},
    {"byteLength", ComponentFieldType::U32, offsetof(UiInlineComponent, byteLength), "ui_il_len", nullptr},
    {"marginStart", ComponentFieldType::I16, offsetof(UiInlineComponent, marginStart), "ui_il_ms", nullptr},
    {"marginEnd", ComponentFieldType::I16, offsetof(UiInlineComponent, marginEnd), "ui_il_me", nullptr},
    {"edgeStart", ComponentFieldType::I16, offsetof(UiInlineComponent, edgeStart), "ui_il_es", nullptr},
    {"edgeEnd", ComponentFieldType::I16, offsetof(UiInlineComponent, edgeEnd), "ui_il_ee", nullptr},
    {"blockStart", ComponentFieldType::I16, offsetof(UiInlineComponent, blockStart), "ui_il_bs", nullptr},
    {"blockEnd", ComponentFieldType::I16, offsetof(UiInlineComponent, blockEnd), "ui_il_be", nullptr},
    {"verticalAlign", ComponentFieldType::U8, offsetof(UiInlineComponent, verticalAlign), "ui_il_va", nullptr},
    {"verticalShift", ComponentFieldType::I16, offsetof(UiInlineComponent, verticalShift), "ui_il_vs", nullptr},
    {"baseline", ComponentFieldType::I16, offsetof(UiInlineComponent, baseline), "ui_il_base", nullptr},
    {"whiteSpace", ComponentFieldType::U8, offsetof(UiInlineComponent, whiteSpace), "ui_il_ws", nullptr},
    {"lineHeightMode", ComponentFieldType::U8, offsetof(UiInlineComponent, lineHeightMode), "ui_il_lhm", nullptr},
    {"lineHeight", ComponentFieldType::U32, offsetof(UiInlineComponent, lineHeight), "ui_il_lh", nullptr},
    {"offsetX", ComponentFieldType::U32, offsetof(UiInlineComponent, offsetX), "ui_il_dx", nullptr},
    {"offsetY", ComponentFieldType::U32, offsetof(UiInlineComponent, offsetY), "ui_il_dy", nullptr},
    {"transform", ComponentFieldType::U8, offsetof(UiInlineComponent, transform), "ui_il_tt", nullptr},
    {"face", ComponentFieldType::U8, offsetof(UiInlineComponent, face), "ui_il_face", nullptr},
};

// yaw, pitch and zoom are the orbit and time is the position in the clip; state and duration sit
// in the same table. The tag F32 does not tell the unit of the angles or of the time, so look at
// the code that reads them before writing new values.
constexpr ComponentField kUiModelFields[] = {
    {"stage", ComponentFieldType::U8, offsetof(UiModelComponent, stage), "ui_mdl_stage", nullptr},
    {"flags", ComponentFieldType::U8, offsetof(UiModelComponent, flags), "ui_mdl_flags", nullptr},
    {"revision", ComponentFieldType::U32, offsetof(UiModelComponent, revision), "ui_mdl_rev", nullptr},
    {"yaw", ComponentFieldType::F32, offsetof(UiModelComponent, yaw), "ui_mdl_yaw", nullptr},
    {"pitch", ComponentFieldType::F32, offsetof(UiModelComponent, pitch), "ui_mdl_pitch", nullptr},
    {"zoom", ComponentFieldType::F32, offsetof(UiModelComponent, zoom), "ui_mdl_zoom", nullptr},
    {"playing", ComponentFieldType::U8, offsetof(UiModelComponent, playing), "ui_mdl_play", nullptr},
    {"time", ComponentFieldType::F32, offsetof(UiModelComponent, time), "ui_mdl_time", nullptr},
    {"state", ComponentFieldType::U8, offsetof(UiModelComponent, state), "ui_mdl_st", nullptr},
    {"duration", ComponentFieldType::F32, offsetof(UiModelComponent, duration), "ui_mdl_dur", nullptr},
};

// Gradients, shadows, clip shape and transform have no rows. Code that walks this table can notice
// a new revision but cannot learn from the rows what the paint consists of.
constexpr ComponentField kUiPaintFields[] = {
    {"revision", ComponentFieldType::U32, offsetof(UiPaintComponent, revision), "ui_paint_rev", nullptr},
    {"has", ComponentFieldType::U8, offsetof(UiPaintComponent, has), "ui_paint_has", nullptr},
    {"state", ComponentFieldType::U8, offsetof(UiPaintComponent, state), "ui_paint_st", nullptr},
};

// Fractions of the element's own rectangle and not of the parent as in UiAnchors: 0.5, 0.5 is its
// centre, and on an element 200 px wide an x of 0.25 lies 50 px in.
constexpr ComponentField kUiPivotFields[] = {
    {"x", ComponentFieldType::F32, offsetof(UiPivotComponent, x), "ui_pvx", nullptr},
    {"y", ComponentFieldType::F32, offsetof(UiPivotComponent, y), "ui_pvy", nullptr},
};

// Counts for screen canvases only; on a world canvas it has no meaning.
constexpr ComponentField kUiPixelSnapFields[] = {
    {"value", ComponentFieldType::U8, offsetof(UiPixelSnapComponent, value), nullptr, nullptr},
};

// Ties canvas pixels to world size: 1000 px at 500 pixels per metre measure 2 m. Going from pixels
// to metres divides by this value, so zero gives no usable size.
constexpr ComponentField kUiPixelsPerMeterFields[] = {
    {"value", ComponentFieldType::F32, offsetof(UiPixelsPerMeterComponent, value), nullptr, nullptr},
};

// UiCanvasSize, UiResolvedCanvasSize and this component all call their members width and height;
// in a statement the columns are what tells them apart, here ui_ref_w and ui_ref_h.
constexpr ComponentField kUiReferenceResolutionFields[] = {
    {"width", ComponentFieldType::U32, offsetof(UiReferenceResolutionComponent, width), "ui_ref_w", nullptr},
    {"height", ComponentFieldType::U32, offsetof(UiReferenceResolutionComponent, height), "ui_ref_h", nullptr},
};

// A result and not a setting: the component is registered as derived. Take care with the short
// column names, as ui_cw is the canvas width and ui_fcw the cell width of UiFlex.
constexpr ComponentField kUiResolvedCanvasSizeFields[] = {
    {"width", ComponentFieldType::U32, offsetof(UiResolvedCanvasSizeComponent, width), "ui_cw", nullptr},
    {"height", ComponentFieldType::U32, offsetof(UiResolvedCanvasSizeComponent, height), "ui_ch", nullptr},
};

// With 1 the scale follows the height, so the width takes no part in it; with 0 a pixel stays a
// pixel.
constexpr ComponentField kUiScaleModeFields[] = {
    {"value", ComponentFieldType::U8, offsetof(UiScaleModeComponent, value), nullptr, nullptr},
};

// scroll holds the axis bits and not a distance; the distances are the two floats, in pixels.
// UiInline also has offsetX and offsetY, but tagged U32, so one reader cannot serve both.
constexpr ComponentField kUiScrollFields[] = {
    {"scroll", ComponentFieldType::U8, offsetof(UiScrollComponent, scroll), "ui_scroll", nullptr},
    {"offsetX", ComponentFieldType::F32, offsetof(UiScrollComponent, offsetX), "ui_scx", nullptr},
    {"offsetY", ComponentFieldType::F32, offsetof(UiScrollComponent, offsetY), "ui_scy", nullptr},
};

// Size of the content and not of the visible window. The two together bound the offset: content
// 900 px high in a window of 300 px leaves 600 px to scroll.
constexpr ComponentField kUiScrollExtentFields[] = {
    {"width", ComponentFieldType::F32, offsetof(UiScrollExtentComponent, width), "ui_cex", nullptr},
    {"height", ComponentFieldType::F32, offsetof(UiScrollExtentComponent, height), "ui_cey", nullptr},
};

// The whole chord is packed into one word, so two shortcuts are equal exactly when their values
// are.
constexpr ComponentField kUiShortcutFields[] = {
    {"value", ComponentFieldType::U32, offsetof(UiShortcutComponent, value), nullptr, nullptr},
};

// A maximum of 0 means no upper limit, so it must be tested before it is applied: a plain minimum
// of size 120 and maximum 0 would give 0, where the element should stay at 120. A minimum of 0
// needs no such test.
constexpr ComponentField kUiSizeClampFields[] = {
    {"minWidth", ComponentFieldType::U32, offsetof(UiSizeClampComponent, minWidth), "ui_minw", nullptr},
    {"maxWidth", ComponentFieldType::U32, offsetof(UiSizeClampComponent, maxWidth), "ui_maxw", nullptr},
    {"minHeight", ComponentFieldType::U32, offsetof(UiSizeClampComponent, minHeight), "ui_minh", nullptr},
    {"maxHeight", ComponentFieldType::U32, offsetof(UiSizeClampComponent, maxHeight), "ui_maxh", nullptr},
};

// Can be negative. With a parent 800 px wide and anchors at 0.25 and 0.75 the span is 400 px: an
// element 380 px wide has x = -20, and x = 0 makes it as wide as the span.
constexpr ComponentField kUiSizeDeltaFields[] = {
    {"x", ComponentFieldType::F32, offsetof(UiSizeDeltaComponent, x), "ui_sdx", nullptr},
    {"y", ComponentFieldType::F32, offsetof(UiSizeDeltaComponent, y), "ui_sdy", nullptr},
};

// 0 takes neither axis from the content, 1 the width, 2 the height and 3 both. Test the bits; a
// comparison with 1 would miss 3.
constexpr ComponentField kUiSizeModeFields[] = {
    {"value", ComponentFieldType::U8, offsetof(UiSizeModeComponent, value), nullptr, nullptr},
};

// Four borders of one byte each fill the 32 bits, so a border ends at 255 texture pixels. To
// change one, replace its eight bits and keep the other 24.
constexpr ComponentField kUiSliceFields[] = {
    {"value", ComponentFieldType::U32, offsetof(UiSliceComponent, value), nullptr, nullptr},
};

// Signed, so a canvas can go below layer 0: -1 paints under it and 1 over it. This ranks whole
// canvases; UiZ is the value for order by element.
constexpr ComponentField kUiSortLayerFields[] = {
    {"value", ComponentFieldType::I16, offsetof(UiSortLayerComponent, value), nullptr, nullptr},
};

// Decides which other canvas settings count: UiCanvasSize, UiFollow and UiPixelsPerMeter are for
// world canvases (1), UiPixelSnap is for screen canvases (0).
constexpr ComponentField kUiSpaceFields[] = {
    {"value", ComponentFieldType::U8, offsetof(UiSpaceComponent, value), nullptr, nullptr},
};

// A begin of 4 and a length of 3 cover bytes 4, 5 and 6 of the parent's text. font, sizePx,
// letterSpacing, weight, sizeFraction and sizeWritten have namesakes in UiTextStyle with the same
// type tags, so a change of type in one table belongs in the other too.
constexpr ComponentField kUiSpanFields[] = {
    {"byteBegin", ComponentFieldType::U32, offsetof(UiSpanComponent, byteBegin), "ui_span_at", nullptr},
    {"byteLength", ComponentFieldType::U32, offsetof(UiSpanComponent, byteLength), "ui_span_len", nullptr},
    {"overrides", ComponentFieldType::U8, offsetof(UiSpanComponent, overrides), "ui_span_set", nullptr},
    {"font", ComponentFieldType::U8, offsetof(UiSpanComponent, font), "ui_span_font", nullptr},
    {"sizePx", ComponentFieldType::U32, offsetof(UiSpanComponent, sizePx), "ui_span_fpx", nullptr},
    {"tint", ComponentFieldType::U32, offsetof(UiSpanComponent, tint), "ui_span_tint", nullptr},
    {"letterSpacing", ComponentFieldType::F32, offsetof(UiSpanComponent, letterSpacing), "ui_span_track", nullptr},
    {"decoration", ComponentFieldType::U8, offsetof(UiSpanComponent, decoration), "ui_span_deco", nullptr},
    {"weight", ComponentFieldType::U8, offsetof(UiSpanComponent, weight), "ui_span_wt", nullptr},
    {"sizeFraction", ComponentFieldType::U8, offsetof(UiSpanComponent, sizeFraction), "ui_span_fpxf", nullptr},
    {"sizeWritten", ComponentFieldType::F32, offsetof(UiSpanComponent, sizeWritten), "ui_span_fsz", nullptr},
    {"verticalAlign", ComponentFieldType::U8, offsetof(UiSpanComponent, verticalAlign), "ui_span_va", nullptr},
    {"verticalShift", ComponentFieldType::I16, offsetof(UiSpanComponent, verticalShift), "ui_span_vs", nullptr},
};

// 0 stands for a solid colour, so it must not be given out as the number of a sprite.
constexpr ComponentField kUiSpriteFields[] = {
    {"value", ComponentFieldType::U32, offsetof(UiSpriteComponent, value), nullptr, nullptr},
};

// Derived anew per frame, so a value written by hand does not last.
constexpr ComponentField kUiStateFields[] = {
    {"value", ComponentFieldType::U8, offsetof(UiStateComponent, value), nullptr, nullptr},
};

// The selection has no row of its own: caret and anchor are the two positions, and it lies between
// them. submits and escapes are running counts, read like UiClicks by their difference from the
// last reading.
constexpr ComponentField kUiTextInputFields[] = {
    {"flags", ComponentFieldType::U8, offsetof(UiTextInputComponent, flags), "ui_in_flags", nullptr},
    {"revision", ComponentFieldType::U32, offsetof(UiTextInputComponent, revision), "ui_in_rev", nullptr},
    {"caret", ComponentFieldType::U32, offsetof(UiTextInputComponent, caret), "ui_in_caret", nullptr},
    {"anchor", ComponentFieldType::U32, offsetof(UiTextInputComponent, anchor), "ui_in_anchor", nullptr},
    {"submits", ComponentFieldType::U32, offsetof(UiTextInputComponent, submits), "ui_in_submits", nullptr},
    {"escapes", ComponentFieldType::U32, offsetof(UiTextInputComponent, escapes), "ui_in_escapes", nullptr},
};

// Whole pixels, so a fractional measurement has to be rounded before it is stored; UiScrollExtent,
// also derived, keeps fractions in F32.
constexpr ComponentField kUiTextMeasuredFields[] = {
    {"width", ComponentFieldType::U32, offsetof(UiTextMeasuredComponent, width), "ui_tmw", nullptr},
    {"height", ComponentFieldType::U32, offsetof(UiTextMeasuredComponent, height), "ui_tmh", nullptr},
};

// A reader remembers the last number it saw; an unequal one means that work based on the old text
// is out of date.
constexpr ComponentField kUiTextRevisionFields[] = {
    {"value", ComponentFieldType::U32, offsetof(UiTextRevisionComponent, value), nullptr, nullptr},
};

// The font size takes three members, sizePx, sizeFraction and sizeWritten, and code that copies a
// size should carry all three, as UiSpan lists them too. lineHeight likewise belongs with
// lineHeightMode: copying the number without its mode can change what it means.
constexpr ComponentField kUiTextStyleFields[] = {
    {"font", ComponentFieldType::U8, offsetof(UiTextStyleComponent, font), "ui_font", nullptr},
    {"sizePx", ComponentFieldType::U32, offsetof(UiTextStyleComponent, sizePx), "ui_fpx", nullptr},
    {"align", ComponentFieldType::U8, offsetof(UiTextStyleComponent, align), "ui_talign", nullptr},
    {"wrap", ComponentFieldType::U8, offsetof(UiTextStyleComponent, wrap), "ui_twrap", nullptr},
    {"letterSpacing", ComponentFieldType::F32, offsetof(UiTextStyleComponent, letterSpacing), "ui_tspace", nullptr},
    {"lineSpacing", ComponentFieldType::F32, offsetof(UiTextStyleComponent, lineSpacing), "ui_lspace", nullptr},
    {"weight", ComponentFieldType::U8, offsetof(UiTextStyleComponent, weight), "ui_fweight", nullptr},
    {"sizeFraction", ComponentFieldType::U8, offsetof(UiTextStyleComponent, sizeFraction), "ui_fpxf", nullptr},
    {"sizeWritten", ComponentFieldType::F32, offsetof(UiTextStyleComponent, sizeWritten), "ui_fsz", nullptr},
    {"lineHeightMode", ComponentFieldType::U8, offsetof(UiTextStyleComponent, lineHeightMode), "ui_lhm", nullptr},
    {"lineHeight", ComponentFieldType::U32, offsetof(UiTextStyleComponent, lineHeight), "ui_lh", nullptr},
    {"whiteSpace", ComponentFieldType::U8, offsetof(UiTextStyleComponent, whiteSpace), "ui_twhite", nullptr},
    {"transform", ComponentFieldType::U8, offsetof(UiTextStyleComponent, transform), "ui_tcase", nullptr},
    {"wordBreak", ComponentFieldType::U8, offsetof(UiTextStyleComponent, wordBreak), "ui_twbrk", nullptr},
    {"wordSpacing", ComponentFieldType::F32, offsetof(UiTextStyleComponent, wordSpacing), "ui_wspace", nullptr},
    {"textIndent", ComponentFieldType::F32, offsetof(UiTextStyleComponent, textIndent), "ui_tindent", nullptr},
    {"lineClamp", ComponentFieldType::U8, offsetof(UiTextStyleComponent, lineClamp), "ui_tclamp", nullptr},
    {"smoothing", ComponentFieldType::U8, offsetof(UiTextStyleComponent, smoothing), "ui_tsmooth", nullptr},
    {"baseDirection", ComponentFieldType::U8, offsetof(UiTextStyleComponent, baseDirection), "ui_tdir", nullptr},
};

// Both axes share this byte and choose separately: a width of 50 % in a parent 600 px wide is 300
// px, while the height may stay at a fixed 40 px.
constexpr ComponentField kUiUnitsFields[] = {
    {"value", ComponentFieldType::U8, offsetof(UiUnitsComponent, value), nullptr, nullptr},
};

// Laid out like UiImage: one setting, then revision, width, height and state with the same type
// tags. Here width and height are the size of the raster made from the paths, hence ui_vec_rw and
// ui_vec_rh.
constexpr ComponentField kUiVectorFields[] = {
    {"aspect", ComponentFieldType::U8, offsetof(UiVectorComponent, aspect), "ui_vec_aspect", nullptr},
    {"revision", ComponentFieldType::U32, offsetof(UiVectorComponent, revision), "ui_vec_rev", nullptr},
    {"width", ComponentFieldType::U32, offsetof(UiVectorComponent, width), "ui_vec_rw", nullptr},
    {"height", ComponentFieldType::U32, offsetof(UiVectorComponent, height), "ui_vec_rh", nullptr},
    {"state", ComponentFieldType::U8, offsetof(UiVectorComponent, state), "ui_vec_st", nullptr},
};

// Holds a position only, as scrolling moves a rectangle without resizing it. An element at y 500
// in the document shows at 380 once the content has moved up by 120 px.
constexpr ComponentField kUiViewOriginFields[] = {
    {"x", ComponentFieldType::F32, offsetof(UiViewOriginComponent, x), "ui_vx", nullptr},
    {"y", ComponentFieldType::F32, offsetof(UiViewOriginComponent, y), "ui_vy", nullptr},
};

// The one single-field table here whose field is not called "value", so a search for that name
// fails. It counts frames, so a larger number renders less often: at 60 frames per second, 3 gives
// 20 renders per second.
constexpr ComponentField kUiViewportFields[] = {
    {"rate", ComponentFieldType::U8, offsetof(UiViewportComponent, rate), nullptr, nullptr},
};

// Signed 16 bits, -32768 to 32767, so an element can be put behind those at 0 without renumbering
// them.
constexpr ComponentField kUiZFields[] = {
    {"value", ComponentFieldType::I16, offsetof(UiZComponent, value), nullptr, nullptr},
};

// Three objects announce a component, and their strings must agree. The descriptor brings the
// field table and the struct's size, the info repeats label and column, and the mark has the name
// alone. Objects at namespace scope are constructed in the order they are written within a source
// file, so the three run in this sequence; their order against other source files is not fixed.
// Where rows have named columns, the column given here is that of the first row, ui_anx0 in this
// case.
const RegisterComponentDescriptor kUiAnchorsDescriptor({"UiAnchors", "Anchors min x,y / max x,y (0..1 of parent)", "ui_anx0", kUiAnchorsFields, std::size(kUiAnchorsFields), sizeof(UiAnchorsComponent), 0, 1});
// The first number is 1 where the rows have columns of their own and the component is not derived.
// The second repeats the descriptor's next-to-last number, so both lines must be changed together:
// 1, 0 here, but 0, 1 for UiClicks.
const RegisterComponentInfo kUiAnchorsInfo("UiAnchors", "Anchors min x,y / max x,y (0..1 of parent)", "ui_anx0", 1, 0);
// The name is the only link to the component, and the compiler does not compare it with the two
// lines above.
const MarkComponentUiOwned kUiAnchorsMark("UiAnchors");
const RegisterComponentDescriptor kUiBoxDescriptor({"UiBox", "Box Model (margins, padding, borders, position)", "ui_bflags", kUiBoxFields, std::size(kUiBoxFields), sizeof(UiBoxComponent), 0, 1});
const RegisterComponentInfo kUiBoxInfo("UiBox", "Box Model (margins, padding, borders, position)", "ui_bflags", 1, 0);
const MarkComponentUiOwned kUiBoxMark("UiBox");
const RegisterComponentDescriptor kUiCanvasSizeDescriptor({"UiCanvasSize", "Canvas Size in px (world canvases)", "ui_size_x", kUiCanvasSizeFields, std::size(kUiCanvasSizeFields), sizeof(UiCanvasSizeComponent), 0, 1});
const RegisterComponentInfo kUiCanvasSizeInfo("UiCanvasSize", "Canvas Size in px (world canvases)", "ui_size_x", 1, 0);
const MarkComponentUiOwned kUiCanvasSizeMark("UiCanvasSize");
const RegisterComponentDescriptor kUiCanvasTintDescriptor({"UiCanvasTint", "Canvas Tint RGBA (LDR modulate)", "ui_tint", kUiCanvasTintFields, std::size(kUiCanvasTintFields), sizeof(UiCanvasTintComponent), 0, 1});
const RegisterComponentInfo kUiCanvasTintInfo("UiCanvasTint", "Canvas Tint RGBA (LDR modulate)", "ui_tint", 0, 0);
const MarkComponentUiOwned kUiCanvasTintMark("UiCanvasTint");
// The 1 before the last number goes to the components labelled as derived and also to this counter
// and UiEvents, which are results of input and not settings.
const RegisterComponentDescriptor kUiClicksDescriptor({"UiClicks", "UI Click Counter (monotonic)", "ui_clicks", kUiClicksFields, std::size(kUiClicksFields), sizeof(UiClicksComponent), 1, 0});
const RegisterComponentInfo kUiClicksInfo("UiClicks", "UI Click Counter (monotonic)", "ui_clicks", 0, 1);
const MarkComponentUiOwned kUiClicksMark("UiClicks");
// The last two numbers are independent: this component has 1, 1 and UiDocumentRect, equally
// derived and with the same members, has 1, 0. Choose each one separately for a new component.
const RegisterComponentDescriptor kUiComputedRectDescriptor({"UiComputedRect", "Computed Rect (derived, canvas-normalized)", "ui_rx", kUiComputedRectFields, std::size(kUiComputedRectFields), sizeof(UiComputedRectComponent), 1, 1});
// Four named columns and still 0 in first place, because the component is derived; the number does
// not simply tell whether there are several columns.
const RegisterComponentInfo kUiComputedRectInfo("UiComputedRect", "Computed Rect (derived, canvas-normalized)", "ui_rx", 0, 1);
const MarkComponentUiOwned kUiComputedRectMark("UiComputedRect");
const RegisterComponentDescriptor kUiCornerDescriptor({"UiCorner", "Rounded Corner Radius (px)", "ui_corner", kUiCornerFields, std::size(kUiCornerFields), sizeof(UiCornerComponent), 0, 0});
const RegisterComponentInfo kUiCornerInfo("UiCorner", "Rounded Corner Radius (px)", "ui_corner", 0, 0);
const MarkComponentUiOwned kUiCornerMark("UiCorner");
const RegisterComponentDescriptor kUiDepthDescriptor({"UiDepth", "Hierarchy Depth (derived)", "ui_depth", kUiDepthFields, std::size(kUiDepthFields), sizeof(UiDepthComponent), 1, 0});
const RegisterComponentInfo kUiDepthInfo("UiDepth", "Hierarchy Depth (derived)", "ui_depth", 0, 1);
const MarkComponentUiOwned kUiDepthMark("UiDepth");
const RegisterComponentDescriptor kUiDocumentRectDescriptor({"UiDocumentRect", "Document Rect (derived, canvas px, scroll 0)", "ui_dx", kUiDocumentRectFields, std::size(kUiDocumentRectFields), sizeof(UiDocumentRectComponent), 1, 0});
const RegisterComponentInfo kUiDocumentRectInfo("UiDocumentRect", "Document Rect (derived, canvas px, scroll 0)", "ui_dx", 0, 1);
const MarkComponentUiOwned kUiDocumentRectMark("UiDocumentRect");
const RegisterComponentDescriptor kUiEventsDescriptor({"UiEvents", "UI Events (frame-scoped edges)", "ui_events", kUiEventsFields, std::size(kUiEventsFields), sizeof(UiEventsComponent), 1, 0});
const RegisterComponentInfo kUiEventsInfo("UiEvents", "UI Events (frame-scoped edges)", "ui_events", 0, 1);
const MarkComponentUiOwned kUiEventsMark("UiEvents");
const RegisterComponentDescriptor kUiFlagsDescriptor({"UiFlags", "UI Flags", "ui_flags", kUiFlagsFields, std::size(kUiFlagsFields), sizeof(UiFlagsComponent), 0, 1});
const RegisterComponentInfo kUiFlagsInfo("UiFlags", "UI Flags", "ui_flags", 0, 0);
const MarkComponentUiOwned kUiFlagsMark("UiFlags");
const RegisterComponentDescriptor kUiFlexDescriptor({"UiFlex", "Auto-Layout Container", "ui_fmode", kUiFlexFields, std::size(kUiFlexFields), sizeof(UiFlexComponent), 0, 1});
const RegisterComponentInfo kUiFlexInfo("UiFlex", "Auto-Layout Container", "ui_fmode", 1, 0);
const MarkComponentUiOwned kUiFlexMark("UiFlex");
// The one component here without a field table: a null pointer with count 0, while the size is
// still that of the struct. Code that walks fields must take the count as its limit and not expect
// at least one row.
const RegisterComponentDescriptor kUiFollowDescriptor({"UiFollow", "Canvas Follow Entity (world canvases)", "ui_follow", nullptr, 0, sizeof(UiFollowComponent), 0, 0});
const RegisterComponentInfo kUiFollowInfo("UiFollow", "Canvas Follow Entity (world canvases)", "ui_follow", 0, 0);
const MarkComponentUiOwned kUiFollowMark("UiFollow");
const RegisterComponentDescriptor kUiFollowOffsetDescriptor({"UiFollowOffset", "Canvas Follow Offset (local metres)", "ui_foff", kUiFollowOffsetFields, std::size(kUiFollowOffsetFields), sizeof(UiFollowOffsetComponent), 0, 0});
const RegisterComponentInfo kUiFollowOffsetInfo("UiFollowOffset", "Canvas Follow Offset (local metres)", "ui_foff", 0, 0);
const MarkComponentUiOwned kUiFollowOffsetMark("UiFollowOffset");
const RegisterComponentDescriptor kUiGrowDescriptor({"UiGrow", "Flex Grow Weight (0 = fixed size)", "ui_grow", kUiGrowFields, std::size(kUiGrowFields), sizeof(UiGrowComponent), 0, 1});
const RegisterComponentInfo kUiGrowInfo("UiGrow", "Flex Grow Weight (0 = fixed size)", "ui_grow", 0, 0);
const MarkComponentUiOwned kUiGrowMark("UiGrow");
// Not flagged as derived, although some members are results: the flag covers the component as a
// whole, and fit is a setting.
const RegisterComponentDescriptor kUiImageDescriptor({"UiImage", "Image File (fit, decoded size and load state)", "ui_img_fit", kUiImageFields, std::size(kUiImageFields), sizeof(UiImageComponent), 0, 1});
const RegisterComponentInfo kUiImageInfo("UiImage", "Image File (fit, decoded size and load state)", "ui_img_fit", 1, 0);
const MarkComponentUiOwned kUiImageMark("UiImage");
const RegisterComponentDescriptor kUiInlineDescriptor({"UiInline", "Inline Item (box or atomic item of the parent paragraph)", "ui_il_kind", kUiInlineFields, std::size(kUiInlineFields), sizeof(UiInlineComponent), 0, 1});
const RegisterComponentInfo kUiInlineInfo("UiInline", "Inline Item (box or atomic item of the parent paragraph)", "ui_il_kind", 1, 0);
const MarkComponentUiOwned kUiInlineMark("UiInline");
const RegisterComponentDescriptor kUiModelDescriptor({"UiModel", "3D Model (stage, orbit, clip time and load state)", "ui_mdl_stage", kUiModelFields, std::size(kUiModelFields), sizeof(UiModelComponent), 0, 0});
const RegisterComponentInfo kUiModelInfo("UiModel", "3D Model (stage, orbit, clip time and load state)", "ui_mdl_stage", 1, 0);
const MarkComponentUiOwned kUiModelMark("UiModel");
const RegisterComponentDescriptor kUiPaintDescriptor({"UiPaint", "Paint (gradients, shadows, clip shape, transform)", "ui_paint_rev", kUiPaintFields, std::size(kUiPaintFields), sizeof(UiPaintComponent), 0, 0});
const RegisterComponentInfo kUiPaintInfo("UiPaint", "Paint (gradients, shadows, clip shape, transform)", "ui_paint_rev", 1, 0);
const MarkComponentUiOwned kUiPaintMark("UiPaint");
const RegisterComponentDescriptor kUiPivotDescriptor({"UiPivot", "Pivot x,y (0..1 of own rect)", "ui_pvx", kUiPivotFields, std::size(kUiPivotFields), sizeof(UiPivotComponent), 0, 1});
const RegisterComponentInfo kUiPivotInfo("UiPivot", "Pivot x,y (0..1 of own rect)", "ui_pvx", 1, 0);
const MarkComponentUiOwned kUiPivotMark("UiPivot");
const RegisterComponentDescriptor kUiPixelSnapDescriptor({"UiPixelSnap", "Canvas Pixel Snap (screen canvases only)", "ui_pixel_snap", kUiPixelSnapFields, std::size(kUiPixelSnapFields), sizeof(UiPixelSnapComponent), 0, 0});
const RegisterComponentInfo kUiPixelSnapInfo("UiPixelSnap", "Canvas Pixel Snap (screen canvases only)", "ui_pixel_snap", 0, 0);
const MarkComponentUiOwned kUiPixelSnapMark("UiPixelSnap");
const RegisterComponentDescriptor kUiPixelsPerMeterDescriptor({"UiPixelsPerMeter", "Canvas Pixels Per Meter (world canvases)", "ui_ppm", kUiPixelsPerMeterFields, std::size(kUiPixelsPerMeterFields), sizeof(UiPixelsPerMeterComponent), 0, 0});
const RegisterComponentInfo kUiPixelsPerMeterInfo("UiPixelsPerMeter", "Canvas Pixels Per Meter (world canvases)", "ui_ppm", 0, 0);
const MarkComponentUiOwned kUiPixelsPerMeterMark("UiPixelsPerMeter");
const RegisterComponentDescriptor kUiReferenceResolutionDescriptor({"UiReferenceResolution", "Canvas Reference Resolution", "ui_ref_w", kUiReferenceResolutionFields, std::size(kUiReferenceResolutionFields), sizeof(UiReferenceResolutionComponent), 0, 1});
const RegisterComponentInfo kUiReferenceResolutionInfo("UiReferenceResolution", "Canvas Reference Resolution", "ui_ref_w", 1, 0);
const MarkComponentUiOwned kUiReferenceResolutionMark("UiReferenceResolution");
// The derived counterpart of UiCanvasSize, which has 0 in this place; the settings and the result
// can thus be told apart by the flag.
const RegisterComponentDescriptor kUiResolvedCanvasSizeDescriptor({"UiResolvedCanvasSize", "Canvas Resolved Size (derived)", "ui_cw", kUiResolvedCanvasSizeFields, std::size(kUiResolvedCanvasSizeFields), sizeof(UiResolvedCanvasSizeComponent), 1, 1});
const RegisterComponentInfo kUiResolvedCanvasSizeInfo("UiResolvedCanvasSize", "Canvas Resolved Size (derived)", "ui_cw", 0, 1);
const MarkComponentUiOwned kUiResolvedCanvasSizeMark("UiResolvedCanvasSize");
const RegisterComponentDescriptor kUiScaleModeDescriptor({"UiScaleMode", "Canvas Scale Mode (0 constant px, 1 scale with height)", "ui_scale_mode", kUiScaleModeFields, std::size(kUiScaleModeFields), sizeof(UiScaleModeComponent), 0, 0});
const RegisterComponentInfo kUiScaleModeInfo("UiScaleMode", "Canvas Scale Mode (0 constant px, 1 scale with height)", "ui_scale_mode", 0, 0);
const MarkComponentUiOwned kUiScaleModeMark("UiScaleMode");
const RegisterComponentDescriptor kUiScrollDescriptor({"UiScroll", "Scroll Container (axes bits, offset px)", "ui_scroll", kUiScrollFields, std::size(kUiScrollFields), sizeof(UiScrollComponent), 0, 0});
const RegisterComponentInfo kUiScrollInfo("UiScroll", "Scroll Container (axes bits, offset px)", "ui_scroll", 1, 0);
const MarkComponentUiOwned kUiScrollMark("UiScroll");
// Derived, while UiScroll just above is not: the offsets can be set, the extent follows from the
// content.
const RegisterComponentDescriptor kUiScrollExtentDescriptor({"UiScrollExtent", "Scroll Content Extent (derived, px)", "ui_cex", kUiScrollExtentFields, std::size(kUiScrollExtentFields), sizeof(UiScrollExtentComponent), 1, 0});
const RegisterComponentInfo kUiScrollExtentInfo("UiScrollExtent", "Scroll Content Extent (derived, px)", "ui_cex", 0, 1);
const MarkComponentUiOwned kUiScrollExtentMark("UiScrollExtent");
const RegisterComponentDescriptor kUiShortcutDescriptor({"UiShortcut", "Keyboard Shortcut (packed chord)", "ui_shortcut", kUiShortcutFields, std::size(kUiShortcutFields), sizeof(UiShortcutComponent), 0, 0});
const RegisterComponentInfo kUiShortcutInfo("UiShortcut", "Keyboard Shortcut (packed chord)", "ui_shortcut", 0, 0);
const MarkComponentUiOwned kUiShortcutMark("UiShortcut");
const RegisterComponentDescriptor kUiSizeClampDescriptor({"UiSizeClamp", "Size Clamps min/max w,h in px (max 0 = none)", "ui_minw", kUiSizeClampFields, std::size(kUiSizeClampFields), sizeof(UiSizeClampComponent), 0, 1});
const RegisterComponentInfo kUiSizeClampInfo("UiSizeClamp", "Size Clamps min/max w,h in px (max 0 = none)", "ui_minw", 1, 0);
const MarkComponentUiOwned kUiSizeClampMark("UiSizeClamp");
const RegisterComponentDescriptor kUiSizeDeltaDescriptor({"UiSizeDelta", "Size Delta x,y (size minus anchor span)", "ui_sdx", kUiSizeDeltaFields, std::size(kUiSizeDeltaFields), sizeof(UiSizeDeltaComponent), 0, 1});
const RegisterComponentInfo kUiSizeDeltaInfo("UiSizeDelta", "Size Delta x,y (size minus anchor span)", "ui_sdx", 1, 0);
const MarkComponentUiOwned kUiSizeDeltaMark("UiSizeDelta");
const RegisterComponentDescriptor kUiSizeModeDescriptor({"UiSizeMode", "Size Mode (bit0 width, bit1 height from content)", "ui_szm", kUiSizeModeFields, std::size(kUiSizeModeFields), sizeof(UiSizeModeComponent), 0, 0});
const RegisterComponentInfo kUiSizeModeInfo("UiSizeMode", "Size Mode (bit0 width, bit1 height from content)", "ui_szm", 0, 0);
const MarkComponentUiOwned kUiSizeModeMark("UiSizeMode");
const RegisterComponentDescriptor kUiSliceDescriptor({"UiSlice", "9-Slice Borders (4x u8 texture px)", "ui_slice", kUiSliceFields, std::size(kUiSliceFields), sizeof(UiSliceComponent), 0, 0});
const RegisterComponentInfo kUiSliceInfo("UiSlice", "9-Slice Borders (4x u8 texture px)", "ui_slice", 0, 0);
const MarkComponentUiOwned kUiSliceMark("UiSlice");
const RegisterComponentDescriptor kUiSortLayerDescriptor({"UiSortLayer", "Canvas Sort Layer (higher paints on top)", "ui_sort_layer", kUiSortLayerFields, std::size(kUiSortLayerFields), sizeof(UiSortLayerComponent), 0, 0});
const RegisterComponentInfo kUiSortLayerInfo("UiSortLayer", "Canvas Sort Layer (higher paints on top)", "ui_sort_layer", 0, 0);
const MarkComponentUiOwned kUiSortLayerMark("UiSortLayer");
const RegisterComponentDescriptor kUiSpaceDescriptor({"UiSpace", "Canvas Space (0 screen, 1 world)", "ui_space", kUiSpaceFields, std::size(kUiSpaceFields), sizeof(UiSpaceComponent), 0, 0});
const RegisterComponentInfo kUiSpaceInfo("UiSpace", "Canvas Space (0 screen, 1 world)", "ui_space", 0, 0);
const MarkComponentUiOwned kUiSpaceMark("UiSpace");
// ui_span_at belongs to byteBegin, the first row. If another row is moved to the front of the
// table, the column here and in the next line has to follow.
const RegisterComponentDescriptor kUiSpanDescriptor({"UiSpan", "Inline Text Span (styled run of the parent's text)", "ui_span_at", kUiSpanFields, std::size(kUiSpanFields), sizeof(UiSpanComponent), 0, 1});
const RegisterComponentInfo kUiSpanInfo("UiSpan", "Inline Text Span (styled run of the parent's text)", "ui_span_at", 1, 0);
const MarkComponentUiOwned kUiSpanMark("UiSpan");
const RegisterComponentDescriptor kUiSpriteDescriptor({"UiSprite", "UI Sprite (0 = solid colour)", "ui_sprite", kUiSpriteFields, std::size(kUiSpriteFields), sizeof(UiSpriteComponent), 0, 0});
const RegisterComponentInfo kUiSpriteInfo("UiSprite", "UI Sprite (0 = solid colour)", "ui_sprite", 0, 0);
const MarkComponentUiOwned kUiSpriteMark("UiSprite");
const RegisterComponentDescriptor kUiStateDescriptor({"UiState", "UI State (derived per frame)", "ui_state", kUiStateFields, std::size(kUiStateFields), sizeof(UiStateComponent), 1, 0});
const RegisterComponentInfo kUiStateInfo("UiState", "UI State (derived per frame)", "ui_state", 0, 1);
const MarkComponentUiOwned kUiStateMark("UiState");
const RegisterComponentDescriptor kUiTextInputDescriptor({"UiTextInput", "Text Input (caret, selection, submit and escape counts)", "ui_in_flags", kUiTextInputFields, std::size(kUiTextInputFields), sizeof(UiTextInputComponent), 0, 0});
const RegisterComponentInfo kUiTextInputInfo("UiTextInput", "Text Input (caret, selection, submit and escape counts)", "ui_in_flags", 1, 0);
const MarkComponentUiOwned kUiTextInputMark("UiTextInput");
const RegisterComponentDescriptor kUiTextMeasuredDescriptor({"UiTextMeasured", "Measured Text Size (derived, px)", "ui_tmw", kUiTextMeasuredFields, std::size(kUiTextMeasuredFields), sizeof(UiTextMeasuredComponent), 1, 1});
const RegisterComponentInfo kUiTextMeasuredInfo("UiTextMeasured", "Measured Text Size (derived, px)", "ui_tmw", 0, 1);
const MarkComponentUiOwned kUiTextMeasuredMark("UiTextMeasured");
const RegisterComponentDescriptor kUiTextRevisionDescriptor({"UiTextRevision", "Text Revision (derived)", "ui_text_rev", kUiTextRevisionFields, std::size(kUiTextRevisionFields), sizeof(UiTextRevisionComponent), 1, 0});
const RegisterComponentInfo kUiTextRevisionInfo("UiTextRevision", "Text Revision (derived)", "ui_text_rev", 0, 1);
const MarkComponentUiOwned kUiTextRevisionMark("UiTextRevision");
const RegisterComponentDescriptor kUiTextStyleDescriptor({"UiTextStyle", "Text Style", "ui_font", kUiTextStyleFields, std::size(kUiTextStyleFields), sizeof(UiTextStyleComponent), 0, 1});
const RegisterComponentInfo kUiTextStyleInfo("UiTextStyle", "Text Style", "ui_font", 1, 0);
const MarkComponentUiOwned kUiTextStyleMark("UiTextStyle");
const RegisterComponentDescriptor kUiUnitsDescriptor({"UiUnits", "Layout Units (per-axis px or % of parent)", "ui_units", kUiUnitsFields, std::size(kUiUnitsFields), sizeof(UiUnitsComponent), 0, 0});
const RegisterComponentInfo kUiUnitsInfo("UiUnits", "Layout Units (per-axis px or % of parent)", "ui_units", 0, 0);
const MarkComponentUiOwned kUiUnitsMark("UiUnits");
const RegisterComponentDescriptor kUiVectorDescriptor({"UiVector", "Vector Paths (aspect, raster size and state)", "ui_vec_aspect", kUiVectorFields, std::size(kUiVectorFields), sizeof(UiVectorComponent), 0, 1});
const RegisterComponentInfo kUiVectorInfo("UiVector", "Vector Paths (aspect, raster size and state)", "ui_vec_aspect", 1, 0);
const MarkComponentUiOwned kUiVectorMark("UiVector");
const RegisterComponentDescriptor kUiViewOriginDescriptor({"UiViewOrigin", "View Origin (derived, canvas px, scrolled)", "ui_vx", kUiViewOriginFields, std::size(kUiViewOriginFields), sizeof(UiViewOriginComponent), 1, 0});
const RegisterComponentInfo kUiViewOriginInfo("UiViewOrigin", "View Origin (derived, canvas px, scrolled)", "ui_vx", 0, 1);
const MarkComponentUiOwned kUiViewOriginMark("UiViewOrigin");
// The column is ui_rate, after the field and not after the component, so column names cannot be
// built from component names.
const RegisterComponentDescriptor kUiViewportDescriptor({"UiViewport", "3D Viewport (render every N frames)", "ui_rate", kUiViewportFields, std::size(kUiViewportFields), sizeof(UiViewportComponent), 0, 0});
const RegisterComponentInfo kUiViewportInfo("UiViewport", "3D Viewport (render every N frames)", "ui_rate", 0, 0);
const MarkComponentUiOwned kUiViewportMark("UiViewport");
const RegisterComponentDescriptor kUiZDescriptor({"UiZ", "UI Z-Order (higher paints on top)", "ui_z", kUiZFields, std::size(kUiZFields), sizeof(UiZComponent), 0, 0});
const RegisterComponentInfo kUiZInfo("UiZ", "UI Z-Order (higher paints on top)", "ui_z", 0, 0);
const MarkComponentUiOwned kUiZMark("UiZ");

}  // namespace
}  // namespace Oskeldar::Quorvane
