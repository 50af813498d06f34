#include "Ui/DocApply/DocValues.h"

#include <algorithm>
#include <cstring>

#include "Ui/DocApply/UiDocApply.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

UiElementValues PlacementValues(const UiDocDecl& d) {
    UiElementValues v;
    std::copy(d.anchor_min, d.anchor_min + 2, v.anchorMin);
    std::copy(d.anchor_max, d.anchor_max + 2, v.anchorMax);
    std::copy(d.pos, d.pos + 2, v.position);
    std::copy(d.vel, d.vel + 2, v.velocity);
    std::copy(d.size, d.size + 2, v.sizeDelta);
    v.units = d.place_flags;
    v.sizeMode = d.size_keywords;
    v.minWidth = d.min_max_px[0];
    v.maxWidth = d.min_max_px[1];
    v.minHeight = d.min_max_px[2];
    v.maxHeight = d.min_max_px[3];
    std::copy(d.pivot, d.pivot + 2, v.pivot);
    v.rotation = d.rot;
    v.z = d.z;
    v.grow = d.grow;
    v.sprite = d.sprite;
    std::copy(d.tint, d.tint + 4, v.tint);
    v.flags = d.flags;
    v.slice = d.slice;
    v.corner = d.corner;
    v.shortcut = d.shortcut;
    v.scriptId = d.script;
    v.scrollAxes = d.scroll;
    v.scrollX = d.scroll_pos[0];
    v.scrollY = d.scroll_pos[1];
    return v;
}

UiCanvasValues CanvasValues(const UiDocCanvas& c) {
    UiCanvasValues v;
    v.space = c.space;
    v.sortLayer = c.sort_layer;
    v.referenceWidth = c.ref_w;
    v.referenceHeight = c.ref_h;
    v.scaleMode = c.scale_mode;
    v.pixelSnap = c.pixel_snap;
    v.blend = c.blend;
    v.sizeX = c.size_x;
    v.sizeY = c.size_y;
    v.pixelsPerMetre = c.ppm;
    std::copy(c.pos, c.pos + 3, v.position);
    std::copy(c.rot, c.rot + 4, v.rotation);
    v.follow = c.follow;
    std::copy(c.follow_offset, c.follow_offset + 3, v.followOffset);
    std::copy(c.tint, c.tint + 4, v.tint);
    v.scrollAxes = c.scroll;
    v.scrollX = c.scroll_pos[0];
    v.scrollY = c.scroll_pos[1];
    return v;
}

UiBoxValues BoxValues(const UiDocBox& b) {
    UiBoxValues v;
    v.flags = b.box_flags;
    v.units = b.box_pct;
    std::copy(b.len, b.len + UiBoxValues::kLengths, v.lengths);
    std::copy(b.border_w, b.border_w + 4, v.border);
    std::copy(b.border_c, b.border_c + 4, v.borderColour);
    v.shrink = b.shrink;
    v.order = b.order;
    v.alignSelf = b.aself;
    v.justifySelf = b.jself;
    v.grid[0] = b.grid_col[0];
    v.grid[1] = b.grid_col[1];
    v.grid[2] = b.grid_row[0];
    v.grid[3] = b.grid_row[1];
    v.aspect = b.aspect;
    v.contain = b.contain;
    v.columns = b.columns;
    return v;
}

UiFlexValues FlexValues(const UiDocContainer& c) {
    UiFlexValues v;
    v.mode = c.layout;
    std::copy(c.pad, c.pad + 4, v.padding);
    v.gapX = c.gap_px[0];
    v.gapY = c.gap_px[1];
    v.mainAlign = c.main;
    v.crossAlign = c.cross;
    v.columns = c.cols;
    v.cellWidth = c.cellw;
    v.cellHeight = c.cellh;
    v.direction = c.flex_bits;
    v.justifyContent = c.jcontent;
    v.alignItems = c.aitems;
    v.alignContent = c.acontent;
    v.justifyItems = c.jitems;
    v.tracks = c.tracks;
    return v;
}

UiTextValues TextValues(const UiDocDecl& d) {
    UiTextValues v;
    v.font = d.font;
    v.sizePx = d.size_px_int;
    v.sizeFraction = d.size_px_frac;
    v.sizeWritten = d.size_px;
    v.alignH = d.align;
    v.alignV = d.valign;
    v.wrap = d.wrap;
    v.letterSpacing = d.tracking;
    v.lineSpacing = d.leading;
    v.weight = d.weight;
    v.noSynthesis = d.no_synth;
    v.lineHeightMode = d.line_height_kind;
    v.lineHeight = d.line_height;
    v.whiteSpace = d.ws;
    v.caseTransform = d.tcase;
    v.wordBreak = d.wbreak;
    v.wordSpacing = d.wspacing;
    v.textIndent = d.indent;
    v.lineClamp = d.clamp;
    v.smoothing = d.smooth;
    v.baseDirection = d.tdir;
    return v;
}

UiImageValues ImageValues(const UiDocDecl& d) {
    UiImageValues v;
    v.fit = uint8_t(d.fit | (d.tile << 3));
    v.offsets[0] = d.fitpos.x.px;
    v.offsets[1] = d.fitpos.x.pct;
    v.offsets[2] = d.fitpos.y.px;
    v.offsets[3] = d.fitpos.y.pct;
    return v;
}

UiModelValues ModelValues(const UiDocDecl& d) {
    UiModelValues v;
    v.stage = d.stage;
    v.flags = uint8_t(d.playback & 0x03);
    return v;
}

UiPaintValues PaintValues(const UiDocDecl& d) {
    const UiTransform2D& t = d.transform;
    UiPaintValues v;
    const float terms[10] = {t.a, t.b, t.c, t.d, t.e, t.f, t.ew, t.fw, t.eh, t.fh};
    std::copy(terms, terms + 10, v.transform);
    v.origin[0] = d.origin.x.px;
    v.origin[1] = d.origin.x.pct;
    v.origin[2] = d.origin.y.px;
    v.origin[3] = d.origin.y.pct;
    return v;
}

UiTextInputValues TextInputValues(const UiDocDecl& d) {
    UiTextInputValues v;
    v.flags = d.input_bits;
    std::copy(d.color, d.color + 4, v.textColour);
    std::copy(d.pcolor, d.pcolor + 4, v.placeholderColour);
    return v;
}

UiInlineDesc InlineDesc(const UiDocDecl& d) {
    UiInlineDesc v;
    v.kind = d.inline_kind;
    v.marginStart = d.imargin[0];
    v.marginEnd = d.imargin[1];
    v.edgeStart = d.iedge[0];
    v.edgeEnd = d.iedge[1];
    v.blockStart = d.bedge[0];
    v.blockEnd = d.bedge[1];
    v.verticalAlign = d.ivalign;
    v.verticalShift = d.ivalign_len;
    v.baseline = d.ibaseline;
    v.whiteSpace = d.iws;
    v.lineHeightMode = d.iline_height_kind;
    v.lineHeight = d.iline_height;
    v.offsetX = d.ioffset[0];
    v.offsetY = d.ioffset[1];
    v.textCase = d.itcase;
    v.face = d.iface;
    return v;
}

UiTextSpanDesc SpanDesc(const UiDocSpanStyle& s) {
    UiTextSpanDesc v;
    v.overrides = s.given;
    v.font = s.font;
    v.sizePx = s.size_px;
    std::copy(s.tint, s.tint + 4, v.tint);
    v.letterSpacing = s.tracking;
    v.decoration = s.deco;
    v.weight = s.weight;
    v.noSynthesis = s.no_synth;
    v.sizeFraction = s.size_frac;
    v.sizeWritten = s.size_written;
    v.verticalAlign = s.valign;
    v.verticalShift = s.vshift;
    return v;
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
