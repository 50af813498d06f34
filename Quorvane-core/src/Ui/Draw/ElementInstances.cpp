#include "Ui/Draw/ElementInstances.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Ui/LayoutSolver/ScrollInput.h"
#include "graphics/FrameUploads.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Documents/StyleValues.h"
#include "Ui/Media/Paint/ClipShapes.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Tables/UiElementFlags.h"
#include "Ui/TextStore/UiContextTable.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

using C = UiElementView;
using UiElementInstances::PackOn;

using Graphics::kMaxUiScreenCanvases;
constexpr uint32_t kThumbColour = 0x99808080u;  // (128, 128, 128, 153)
constexpr uint16_t kCanvasThumbView = 65535;

uint8_t Alpha(uint32_t colour) { return uint8_t(colour >> 24); }

uint16_t SlotOf(const UiSpriteSlotView& slots, uint32_t texture) {
    return slots.valid && slots.slots && texture < slots.count ? uint16_t(slots.slots[texture]) : 0;
}

UiInstance Blank(const UiScreenCanvas& canvas, uint16_t canvasIndex, uint32_t entityKey) {
    UiInstance q;
    std::memset(&q, 0, sizeof q);
    q.u1 = q.v1 = 65535;
    q.colour = canvas.tint;
    q.canvas = canvasIndex;
    q.entityKey = entityKey;
    return q;
}

void PackRect(UiInstance& q, const UiLayoutRect& r, const UiScreenCanvas& canvas) {
    q.x = PackOn(r.x, canvas.width);
    q.y = PackOn(r.y, canvas.height);
    q.w = PackOn(r.w, canvas.width);
    q.h = PackOn(r.h, canvas.height);
}

// The visible ones of a border's four side rects (left, top, right, bottom).
uint32_t SideQuads(const UiBorderRecord& b, const UiLayoutRect (&sides)[4], const UiScreenCanvas& canvas,
                   uint16_t canvasIndex, bool moving, uint32_t entityKey, UiInstance* out) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        if (!(b.width[i] > 0) || Alpha(b.colour[i]) == 0 || !(sides[i].w > 0) || !(sides[i].h > 0)) continue;
        UiInstance q = Blank(canvas, canvasIndex, entityKey);
        PackRect(q, sides[i], canvas);
        q.colour = TintUiColour(b.colour[i], canvas.tint);
        q.flags = (!canvas.pixelSnap || moving) ? kUiInstanceUnsnapped : 0;
        out[n++] = q;
    }
    return n;
}

template <typename T>
const T* Find(const T* first, uint64_t count, uint64_t entity, uint64_t T::* key) {
    if (!first) return nullptr;
    const T* end = first + count;
    const T* it = std::lower_bound(first, end, entity, [key](const T& e, uint64_t id) { return e.*key < id; });
    return it != end && (*it).*key == entity ? it : nullptr;
}

const PaintRecord* FindPaint(const PaintDrawView* paint, uint64_t entity) {
    return paint ? Find(paint->records, paint->recordCount, entity, &PaintRecord::entity) : nullptr;
}

bool Moving(const UiElementView& v, uint64_t row) {
    return v.Col<float>(C::kVel0)[row] != 0 || v.Col<float>(C::kVel1)[row] != 0;
}

bool HasScrollColumns(const UiElementView& v) {
    return v.columns[C::kScroll] && v.columns[C::kScrollX] && v.columns[C::kScrollY] && v.columns[C::kContentX] &&
           v.columns[C::kContentY];
}

UiScrollbarThumb Thumb(const UiLayoutRect& track, float offset, float content, uint8_t axis) {
    return ScrollbarThumbRect(track, content, offset, axis);
}

// The element's clip rectangle and draw context in the set, or the defaults.
struct Placement {
    UiScissor scissor;
    uint16_t context = 0;
    UiScissor outerScissor;  // of the outer shadows
    uint16_t outerContext = 0;
};

Placement ElementPlacement(const PaintContextSet* set, uint32_t viewIndex, uint64_t row) {
    Placement p;
    if (!set || viewIndex + 1 >= set->viewFirst.size()) return p;
    const uint64_t first = set->viewFirst[viewIndex], end = set->viewFirst[viewIndex + 1];
    if (row >= end - first) return p;
    const uint64_t e = first + row;
    if (e < set->clip.size()) p.scissor = set->clip[e];
    if (set->transformsValid && e < set->drawContext.size()) p.context = set->drawContext[e];
    p.outerScissor = p.scissor, p.outerContext = p.context;
    if (set->transformsValid && e < set->outerContext.size()) {
        p.outerScissor = set->outerClip[e];
        p.outerContext = set->outerContext[e];
    }
    return p;
}

bool MaskMissing(const PaintContextSet* set, uint16_t c) {
    return set && c != 0 && c < set->table.size() && set->table[c].kind == kPaintContextMask &&
           set->table[c].maskId == 0;
}

bool HasLayer(const PaintRecord* r, int layer) { return r && r->layers[layer].slot != 0; }

// Component by component; a NaN pair decides nothing (0), like an equal scissor.
int CompareScissors(const UiScissor& a, const UiScissor& b) {
    const float x[4] = {a.x0, a.y0, a.x1, a.y1}, y[4] = {b.x0, b.y0, b.x1, b.y1};
    for (int i = 0; i < 4; ++i) {
        if (std::isnan(x[i]) || std::isnan(y[i])) return 0;
        if (x[i] < y[i]) return -1;
        if (y[i] < x[i]) return 1;
    }
    return 0;
}

}  // namespace

namespace UiElementInstances {

uint16_t PackOn(float v, float size) { return size > 0 ? PackUiPosition(v / size) : 21845; }

UiLayoutRect ElementRect(const UiElementView& v, uint64_t row, const UiScreenCanvas& canvas) {
    if (v.Col<uint8_t>(C::kState)[row] & UiContextTable::kCutBit) {
        UiContextRect exact;
        if (UiContextTable::Instance().Find(v.Col<uint64_t>(C::kEntityId)[row], exact))
            return {exact.x, exact.y, exact.width, exact.height};
    }
    return {UnpackUiPosition(v.Col<uint16_t>(C::kRx)[row], canvas.width),
            UnpackUiPosition(v.Col<uint16_t>(C::kRy)[row], canvas.height),
            UnpackUiPosition(v.Col<uint16_t>(C::kRw)[row], canvas.width),
            UnpackUiPosition(v.Col<uint16_t>(C::kRh)[row], canvas.height)};
}

void AddScrollThumbItems(const UiElementView& v, uint16_t viewIndex, uint64_t row, uint16_t canvasIndex,
                         const UiScreenCanvas& canvas, const UiScissor& scissor, std::vector<UiDrawItem>& items) {
    if (!HasScrollColumns(v)) return;
    const uint8_t flags = v.Col<uint8_t>(C::kScroll)[row];
    if (!(flags & 4u) || !(flags & 3u)) return;
    const UiLayoutRect rect = ElementRect(v, row, canvas);
    UiDrawItem item;
    item.sortLayer = canvas.sortLayer;
    item.z = v.Col<int16_t>(C::kZ)[row];
    item.depth = 255;
    item.canvas = canvasIndex;
    item.view = viewIndex;
    item.row = uint32_t(row);
    item.entity = v.Col<uint64_t>(C::kEntityId)[row];
    item.scissor = scissor;
    if ((flags & 2u) &&
        Thumb(rect, v.Col<float>(C::kScrollY)[row], v.Col<float>(C::kContentY)[row], 2).valid) {
        item.kind = 1;
        items.push_back(item);
    }
    if ((flags & 1u) &&
        Thumb(rect, v.Col<float>(C::kScrollX)[row], v.Col<float>(C::kContentX)[row], 1).valid) {
        item.kind = 2;
        items.push_back(item);
    }
}

UiInstance BoxInstance(const UiElementView& v, uint64_t row, const UiScreenCanvas& canvas, uint16_t canvasIndex,
                       uint32_t texture, const UiSpriteSlotView& slots, const UiBakeQuadUv* baked,
                       const ImageDrawEntry* image) {
    const uint64_t entity = v.Col<uint64_t>(C::kEntityId)[row];
    UiInstance q = Blank(canvas, canvasIndex, uint32_t(entity));
    q.x = v.Col<uint16_t>(C::kRx)[row];
    q.y = v.Col<uint16_t>(C::kRy)[row];
    q.w = v.Col<uint16_t>(C::kRw)[row];
    q.h = v.Col<uint16_t>(C::kRh)[row];
    if (baked) q.u0 = baked->u0, q.v0 = baked->v0, q.u1 = baked->u1, q.v1 = baked->v1;
    q.colour = TintUiColour(v.Col<uint32_t>(C::kTint)[row], canvas.tint);
    q.rotation = v.Col<uint16_t>(C::kRot)[row];
    q.pivotX = v.Col<uint8_t>(C::kPivotX)[row];
    q.pivotY = v.Col<uint8_t>(C::kPivotY)[row];
    q.corner = v.Col<uint8_t>(C::kCorner)[row];
    const uint32_t slice = v.Col<uint32_t>(C::kSlice)[row];
    std::memcpy(q.slice, &slice, sizeof q.slice);
    const uint16_t flags = v.Col<uint16_t>(C::kFlags)[row];
    uint8_t f = 0;
    if (texture != 0) f |= kUiInstanceTextured;
    if (texture != 0 && slice != 0 && (flags & 4u)) f |= kUiInstanceNineSlice;
    if (q.corner != 0) f |= kUiInstanceRounded;
    if (!canvas.pixelSnap || q.rotation != 0 || Moving(v, row)) f |= kUiInstanceUnsnapped;
    q.flags = f;
    q.textureSlot = SlotOf(slots, texture);
    if (texture == 0) return q;
    UiContextRect exact;
    if ((v.Col<uint8_t>(C::kState)[row] & UiContextTable::kCutBit) && UiContextTable::Instance().Find(entity, exact))
        FitImageExact(q, image, {exact.x, exact.y, exact.width, exact.height}, v, row, canvas);
    else if (image)
        FitImage(q, *image, v, row, canvas);
    return q;
}

UiInstance PaintLayerInstance(const PaintRecordLayer& layer, const UiLayoutRect& element, const UiScreenCanvas& canvas,
                              uint16_t canvasIndex, const UiSpriteSlotView& slots, uint32_t entityKey,
                              const UiLayoutRect* clip) {
    UiInstance q = Blank(canvas, canvasIndex, entityKey);
    float lx = layer.x, ly = layer.y, lw = layer.w, lh = layer.h;
    if (layer.rasterWidth > 0 && layer.rasterHeight > 0) {
        const float sx = element.w / layer.rasterWidth, sy = element.h / layer.rasterHeight;
        lx *= sx, lw *= sx, ly *= sy, lh *= sy;
    }
    UiLayoutRect r{element.x + lx, element.y + ly, lw, lh};
    if (clip && r.w > 0 && r.h > 0) {
        // The texture's part under the clip, in the 0..65535 coordinates of the whole.
        const float x0 = std::clamp(clip->x, r.x, r.x + r.w), x1 = std::clamp(clip->x + clip->w, x0, r.x + r.w);
        const float y0 = std::clamp(clip->y, r.y, r.y + r.h), y1 = std::clamp(clip->y + clip->h, y0, r.y + r.h);
        const auto unit = [](float f) { return uint16_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 65535.0f)); };
        q.u0 = unit((x0 - r.x) / r.w), q.u1 = unit((x1 - r.x) / r.w);
        q.v0 = unit((y0 - r.y) / r.h), q.v1 = unit((y1 - r.y) / r.h);
        r = {x0, y0, x1 - x0, y1 - y0};
    }
    PackRect(q, r, canvas);
    q.textureSlot = SlotOf(slots, layer.slot);
    // A packed position is a canvas fraction in steps of 3/65535 of the canvas (a twentieth of
    // a pixel at 1280): unsnapped, a raster laid on whole pixels is sampled up to a step
    // between its texels, which blends each hard edge (a stop, a repeating gradient's wrap)
    // into the next pixel. On whole pixels the snap puts every texel back on its pixel.
    const float step = 3.0f * std::max(canvas.width, canvas.height) / 65535.0f;
    auto whole = [step](float v) { return std::fabs(v - std::round(v)) <= step; };
    const bool onPixels = canvas.pixelSnap && whole(r.x) && whole(r.y) && whole(r.w) && whole(r.h);
    q.flags = uint8_t(kUiInstanceTextured | kUiInstancePaintLayer | (onPixels ? 0 : kUiInstanceUnsnapped));
    return q;
}

void InlineStrip(const UiInlineFragmentCode* codes, const UiInlineFragmentSpan& span, const UiScreenCanvas& canvas,
                 std::vector<InlineStripPiece>& out) {
    out.clear();
    if (!codes || span.codeCount == 0) return;
    UiInlineStrip size;
    for (uint32_t i = 0; i < span.codeCount; ++i) {
        const UiInlineFragmentCode& f = codes[span.firstCode + i];
        InlineStripPiece p;
        p.piece = {UnpackUiPosition(f.x, canvas.width), UnpackUiPosition(f.y, canvas.height),
                   UnpackUiPosition(f.width, canvas.width), UnpackUiPosition(f.height, canvas.height)};
        size.Add(p.piece.w, p.piece.h);
        out.push_back(p);
    }
    const float width = size.width, height = size.height;
    const bool rightToLeft = span.codeCount > 1 && !(codes[span.firstCode].sides & 1);
    float before = 0;
    for (InlineStripPiece& p : out) {
        const float at = rightToLeft ? width - before - p.piece.w : before;
        p.strip = {p.piece.x - at, p.piece.y, width, height};
        before += std::max(p.piece.w, 0.0f);
    }
}

UiInstance ThumbInstance(const UiLayoutRect& track, float offset, float content, uint8_t axis,
                         const UiScreenCanvas& canvas, uint16_t canvasIndex, uint32_t entityKey) {
    UiInstance q = Blank(canvas, canvasIndex, entityKey);
    const UiScrollbarThumb t = Thumb(track, offset, content, axis);
    PackRect(q, {t.x, t.y, t.w, t.h}, canvas);
    q.colour = TintUiColour(kThumbColour, canvas.tint);
    q.flags = uint8_t(kUiInstanceRounded | (canvas.pixelSnap ? 0 : kUiInstanceUnsnapped));
    q.corner = 3;
    return q;
}

namespace {

// The four side rectangles of a border (left, top, right, bottom): the top and bottom ones
// across the box, the left and right ones between them.
void BorderSideRects(const UiBorderRecord& b, const UiLayoutRect& r, float corner, UiLayoutRect (&sides)[4]) {
    const float top = std::min(r.h, b.width[1]);
    const float right = std::min(r.w, b.width[2]);
    const float bottom = std::min(r.h - top, b.width[3]);
    const float middle = std::max(r.h - top - bottom, 0.0f);
    const float left = std::min(r.w, b.width[0]);
    // A pixel's centre in the corner is (r - 0.5) * sqrt(2) from the arc's centre: outside
    // the arc from a radius of 1.71 on. Wider sides keep their corners (their inner pixels
    // lie inside the arc).
    const auto cut = [&](float side) { return corner >= 2 && side == 1 && r.w > 2 ? 1.0f : 0.0f; };
    const float ct = cut(top), cb = cut(bottom);
    sides[0] = {r.x, r.y + top, left, middle};
    sides[1] = {r.x + ct, r.y, r.w - 2 * ct, top};
    sides[2] = {r.x + r.w - right, r.y + top, right, middle};
    sides[3] = {r.x + cb, r.y + r.h - bottom, r.w - 2 * cb, bottom};
}

}  // namespace

uint32_t BorderQuads(const UiBorderRecord& b, const UiLayoutRect& r, const UiScreenCanvas& canvas, uint16_t canvasIndex,
                     bool moving, uint32_t entityKey, UiInstance out[4], float corner) {
    UiLayoutRect sides[4];
    BorderSideRects(b, r, corner, sides);
    return SideQuads(b, sides, canvas, canvasIndex, moving, entityKey, out);
}

namespace {

// How a double, groove or ridge side splits across its width: the outer line's and the
// inner one's thickness. Double lines are a third each, rounded as Chromium rounds the
// rectangles a third in (thinner than 3 px it is solid); groove and ridge halves split on
// the middle rounded half up, so an odd pixel goes to the part above or left of it (thinner
// than 2 px they are solid).
struct SideBands {
    float outer = 0, inner = 0;
    bool split = false;
};

SideBands BandsOf(uint8_t style, float thick, int side) {
    SideBands s;
    if (style == 3 && thick >= 3) {
        s.outer = s.inner = std::round(thick / 3);
        s.split = true;
    } else if ((style == 4 || style == 5) && thick >= 2) {
        const float half = side <= 1 ? std::ceil(thick / 2) : std::floor(thick / 2);
        s.outer = half, s.inner = thick - half;
        s.split = true;
    }
    return s;
}

// Pieces of a dotted or dashed side (`rect` across or down) appended to `out`; false when
// the side is too short for two pieces and is drawn whole.
// Round dots run down a left or right side from the box's top to its bottom, the first and
// the last where the top and bottom sides' corner dots are (`skipFirst`, `skipLast`: left to
// those sides).
bool CutSide(const UiInstance& whole, uint8_t s, UiLayoutRect rect, bool across, const UiLayoutRect& box, bool skipFirst,
             bool skipLast, const UiScreenCanvas& canvas, bool moving, std::vector<UiInstance>& out) {
    // Dots of 4 px and more are round, and Chromium then fits one more than a dot and a
    // gap a dot wide each would take, drawing them a little closer.
    const bool round = s == 1 && (across ? rect.h : rect.w) >= 4;
    if (!round || across) skipFirst = skipLast = false;
    if (round && !across) rect.y = box.y, rect.h = box.h;
    const float length = across ? rect.w : rect.h, thick = across ? rect.h : rect.w;
    const float mark = s == 1 ? thick : 3 * thick, gap = s == 1 ? thick : 2 * thick;
    const int count = s == 0 || !(thick > 0)   ? 0
                      : round ? int(std::floor(length / (2 * thick))) + 1
                              : int(std::floor((length + gap) / (mark + gap)));
    if (count < 2) return false;
    // One-pixel dots keep their spacing, the first one taking the pixel left over; wider
    // dots share the room between them; dashes keep their gaps and share the length.
    const bool fine = s == 1 && mark <= 1;
    const float rest = fine ? length - float(2 * count - 1) * mark : 0;
    const float step = fine ? 2 * mark : s == 1 ? (length - mark) / float(count - 1) : (length + gap) / float(count);
    const float size = s == 1 ? mark : step - gap;
    const float origin = across ? rect.x : rect.y;
    for (int i = 0; i < count; ++i) {
        if ((i == 0 && skipFirst) || (i == count - 1 && skipLast)) continue;
        float a = origin + (i ? rest : 0) + float(i) * step, e = origin + rest + float(i) * step + size;
        // Round dots stay where they fall, as Chromium's, whose edges blend by coverage.
        if (canvas.pixelSnap && !moving && !round) a = std::round(a), e = std::max(std::round(e), a + 1);
        UiInstance piece = whole;
        const UiLayoutRect cut = across ? UiLayoutRect{a, rect.y, e - a, rect.h} : UiLayoutRect{rect.x, a, rect.w, e - a};
        PackRect(piece, cut, canvas);
        if (round) {
            piece.flags = uint8_t(piece.flags | kUiInstanceRounded | kUiInstanceUnsnapped);
            piece.corner = uint8_t(std::min(255.0f, std::ceil(thick / 2)));
        }
        out.push_back(piece);
    }
    return true;
}

}  // namespace

void StyledBorderQuads(const UiBorderRecord& b, const uint8_t style[4], const uint32_t* shade, const UiLayoutRect& r,
                       const UiScreenCanvas& canvas, uint16_t canvasIndex, bool moving, uint32_t entityKey,
                       std::vector<UiInstance>& out) {
    UiLayoutRect rects[4];
    BorderSideRects(b, r, 0, rects);
    SideBands bands[4];
    for (int side = 0; side < 4; ++side) bands[side] = BandsOf(style[side], std::min(b.width[side], side % 2 ? r.h : r.w), side);
    for (int side = 0; side < 4; ++side) {
        UiLayoutRect one[4] = {};
        one[side] = rects[side];
        UiInstance whole;
        if (SideQuads(b, one, canvas, canvasIndex, moving, entityKey, &whole) == 0) continue;
        const uint8_t s = style[side];
        const bool across = side == 1 || side == 3;  // a top or bottom side runs along x
        const UiLayoutRect& rect = rects[side];
        if (!bands[side].split) {
            const bool cut = s <= 2 && CutSide(whole, s, rect, across, r, b.width[1] > 0, b.width[3] > 0, canvas, moving, out);
            if (!cut) out.push_back(whole);
            continue;
        }
        // Two lines, each the side's own length, and where the neighbour is split too, the
        // lines meet its own: the outer ones frame the border box, the inner ones the
        // padding box. A left or right side's lines reach up and down into the corners.
        const SideBands& k = bands[side];
        const SideBands &before = bands[across ? 0 : 1], &after = bands[across ? 2 : 3];
        const float wBefore = std::min(b.width[across ? 0 : 1], across ? r.w : r.h);
        const float wAfter = std::min(b.width[across ? 2 : 3], across ? r.w : r.h);
        const float start = across ? r.x : r.y, end = across ? r.x + r.w : r.y + r.h;
        const float thick = across ? rect.h : rect.w;
        const bool far = side >= 2;  // right and bottom sides: the outer line is the far one
        const float edge = across ? rect.y : rect.x;
        for (int line = 0; line < 2; ++line) {
            const bool outer = line == 0;
            const float t = outer ? k.outer : k.inner;
            float a = across ? rect.x : rect.y, e = a + (across ? rect.w : rect.h);
            if (across) {
                if (!outer && before.split) a = start + wBefore - before.inner;
                if (!outer && after.split) e = end - wAfter + after.inner;
            } else {
                a = outer ? (before.split ? start + before.outer : a) : (before.split ? start + wBefore - before.inner : a);
                e = outer ? (after.split ? end - after.outer : e) : (after.split ? end - wAfter + after.inner : e);
            }
            const float at = outer != far ? edge : edge + thick - t;
            if (!(t > 0) || !(e > a)) continue;
            UiInstance piece = whole;
            PackRect(piece, across ? UiLayoutRect{a, at, e - a, t} : UiLayoutRect{at, a, t, e - a}, canvas);
            // Groove and ridge: the inner half in its other shade.
            if (!outer && s != 3 && shade) piece.colour = TintUiColour(shade[side], canvas.tint);
            out.push_back(piece);
        }
    }
}

const UiPaintData* ElementBorderStyles(uint64_t entity) {
    const PaintEntry* entry = UiPaintState::Instance().FindEntry(entity);
    if (!entry || !entry->data) return nullptr;
    const uint8_t* s = entry->data->border_style;
    return (s[0] | s[1] | s[2] | s[3]) != 0 ? entry->data.get() : nullptr;
}

bool ElementCornerRadii(uint64_t entity, float w, float h, float rx[4], float ry[4]) {
    const PaintEntry* entry = UiPaintState::Instance().FindEntry(entity);
    if (!entry || !entry->data) return false;
    const UiClipShape& clip = entry->data->clip;
    if (clip.kind != 1 || clip.box != 0) return false;
    for (const UiLengthPct& l : clip.inset)
        if (l.px != 0 || l.pct != 0) return false;
    const InsetGeometry g = PaintClipGeometry::Inset(clip, PaintRect{0, 0, w, h});
    bool any = false;
    for (int k = 0; k < 4; ++k) {
        rx[k] = float(g.rx[k]), ry[k] = float(g.ry[k]);
        any = any || (rx[k] > 0 && ry[k] > 0);
    }
    return any;
}

namespace {

// Each corner's vertical and horizontal side: left 0, top 1, right 2, bottom 3.
constexpr int kCornerSides[4][2] = {{0, 1}, {2, 1}, {2, 3}, {0, 3}};

// The one or two quads of corner k's piece: `ring` adds 4 to the half (see Ui.hlsl).
uint32_t CornerParts(const UiBorderRecord& b, int k, const UiLayoutRect& piece, bool ring, const UiScreenCanvas& canvas,
                     uint16_t canvasIndex, uint32_t entityKey, UiInstance* out) {
    const int sv = kCornerSides[k][0], sh = kCornerSides[k][1];
    const float wv = std::max(b.width[sv], 0.0f), wh = std::max(b.width[sh], 0.0f);
    const uint32_t cv = b.colour[sv], ch = b.colour[sh];
    // half 0 the whole piece, 1 the horizontal side's part, 2 the vertical side's.
    struct Part {
        uint8_t half;
        uint32_t colour;
    } parts[2];
    uint32_t count = 0, n = 0;
    if (wv == 0 || cv == ch) parts[count++] = {0, wh > 0 ? ch : cv};
    else if (wh == 0) parts[count++] = {0, cv};
    else parts[count++] = {1, ch}, parts[count++] = {2, cv};
    for (uint32_t i = 0; i < count; ++i) {
        if (Alpha(parts[i].colour) == 0) continue;
        UiInstance q = Blank(canvas, canvasIndex, entityKey);
        PackRect(q, piece, canvas);
        q.colour = TintUiColour(parts[i].colour, canvas.tint);
        q.flags = kUiInstanceBorderCorner | kUiInstanceUnsnapped;
        q.pivotX = uint8_t(k);
        q.pivotY = uint8_t(parts[i].half | (ring ? 4 : 0));
        q.slice[0] = uint8_t(std::min(std::lround(wv), 255L));
        q.slice[1] = uint8_t(std::min(std::lround(wh), 255L));
        out[n++] = q;
    }
    return n;
}

}  // namespace

uint32_t BorderCornerQuads(const UiBorderRecord& b, const UiLayoutRect& r, const float rx[4], const float ry[4],
                           const UiScreenCanvas& canvas, uint16_t canvasIndex, uint32_t entityKey, UiInstance out[8]) {
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        const float wv = std::max(b.width[kCornerSides[k][0]], 0.0f), wh = std::max(b.width[kCornerSides[k][1]], 0.0f);
        const float ix = rx[k] - wv, iy = ry[k] - wh;
        if (!(ix > 0) || !(iy > 0) || (wv == 0 && wh == 0)) continue;
        const bool right = k == 1 || k == 2, bottom = k >= 2;
        const UiLayoutRect piece{right ? r.x + r.w - wv - ix : r.x + wv, bottom ? r.y + r.h - wh - iy : r.y + wh, ix,
                                 iy};
        n += CornerParts(b, k, piece, false, canvas, canvasIndex, entityKey, out + n);
    }
    return n;
}

uint32_t RoundedBorderQuads(const UiBorderRecord& b, const UiLayoutRect& r, float corner, const UiScreenCanvas& canvas,
                            uint16_t canvasIndex, bool moving, uint32_t entityKey, UiInstance out[12]) {
    // The box quad's shader limits its radius to half the shorter side: the same here.
    const float rr = std::min(corner, 0.5f * std::min(r.w, r.h));
    if (!(corner >= 3) || !(rr >= 3)) return 0;
    for (const float w : b.width)
        if (!(w <= rr) || w < 0) return 0;
    const UiLayoutRect sides[4] = {{r.x, r.y + rr, b.width[0], r.h - 2 * rr},
                                   {r.x + rr, r.y, r.w - 2 * rr, b.width[1]},
                                   {r.x + r.w - b.width[2], r.y + rr, b.width[2], r.h - 2 * rr},
                                   {r.x + rr, r.y + r.h - b.width[3], r.w - 2 * rr, b.width[3]}};
    uint32_t n = SideQuads(b, sides, canvas, canvasIndex, moving, entityKey, out);
    for (int k = 0; k < 4; ++k) {
        if (b.width[kCornerSides[k][0]] == 0 && b.width[kCornerSides[k][1]] == 0) continue;
        const bool right = k == 1 || k == 2, bottom = k >= 2;
        const UiLayoutRect square{right ? r.x + r.w - rr : r.x, bottom ? r.y + r.h - rr : r.y, rr, rr};
        n += CornerParts(b, k, square, true, canvas, canvasIndex, entityKey, out + n);
    }
    return n;
}

namespace {

// A rounded border's centre line, run clockwise from where its top straight part begins:
// the straight parts' lengths `sw` (across) and `sh` (down), the arcs' radius `rc` about
// centres `rr` in from the box's sides, `half` the stroke's half width.
struct CentreLine {
    UiLayoutRect box;
    float rr = 0, rc = 0, half = 0, sw = 0, sh = 0, quarter = 0;

    float Length() const { return 2 * (sw + sh) + 4 * quarter; }
    // The part that `at` lies on: 0 top, 2 right, 4 bottom, 6 left straight; odd ones the
    // arcs after them; `into` how far along that part.
    float PartLength(int part) const { return part % 2 ? quarter : part % 4 == 0 ? sw : sh; }
    // Where `part` begins along the line; PartStart(8) is the whole length.
    float PartStart(int part) const {
        float at = 0;
        for (int k = 0; k < part; ++k) at += PartLength(k);
        return at;
    }
    int PartOf(float at, float& into) const {
        for (int k = 0; k < 8; ++k) {
            if (at <= PartLength(k) || k == 7) {
                into = std::min(at, PartLength(k));
                return k;
            }
            at -= PartLength(k);
        }
        return 7;
    }
    // The point at `into` along arc or straight `part`.
    void At(int part, float into, float& x, float& y) const {
        const float l = box.x + half, t = box.y + half, r = box.x + box.w - half, b = box.y + box.h - half;
        switch (part) {
            case 0: x = box.x + rr + into, y = t; return;
            case 2: x = r, y = box.y + rr + into; return;
            case 4: x = box.x + box.w - rr - into, y = b; return;
            case 6: x = l, y = box.y + box.h - rr - into; return;
            default: break;
        }
        // Arc k about its corner's centre (top-right, bottom-right, bottom-left, top-left)
        // from the straight before it; angles in turns, y down, 0.75 straight up.
        const int k = part / 2;
        const float cx = k <= 1 ? box.x + box.w - rr : box.x + rr, cy = k == 0 || k == 3 ? box.y + rr : box.y + box.h - rr;
        const float a = (0.75f + 0.25f * float(k) + (rc > 0 ? into / (rc * 6.2831853f) : 0)) * 6.2831853f;
        x = cx + rc * std::cos(a), y = cy + rc * std::sin(a);
    }
};

// One stretch [a, e] of the centre line drawn as quads `thick` across: straight parts as
// plain quads, arcs as short turned quads along their chords.
void StrokeStretch(const CentreLine& line, float a, float e, float thick, const UiInstance& base,
                   const UiScreenCanvas& canvas, bool snap, std::vector<UiInstance>& out) {
    // Found once, then walked part by part: stepping on from the absolute distance would
    // lose small steps to rounding on a long line.
    float into = 0, left = e - a;
    int part = line.PartOf(a, into);
    while (left > 1e-3f && part < 8) {
        float take = std::min(left, line.PartLength(part) - into);
        if (!(take > 1e-3f)) {
            ++part, into = 0;
            continue;
        }
        UiInstance q = base;
        float x = 0, y = 0;
        if (part % 2 == 0) {
            line.At(part, into, x, y);
            float x1 = 0, y1 = 0;
            line.At(part, into + take, x1, y1);
            UiLayoutRect r{std::min(x, x1), std::min(y, y1), std::fabs(x1 - x), std::fabs(y1 - y)};
            if (part % 4 == 0) r.y -= thick / 2, r.h = thick;
            else r.x -= thick / 2, r.w = thick;
            if (snap) {
                const float rx = std::round(r.x), ry = std::round(r.y);
                r = {rx, ry, std::max(std::round(r.x + r.w) - rx, 1.0f), std::max(std::round(r.y + r.h) - ry, 1.0f)};
            }
            PackRect(q, r, canvas);
        } else {
            // Pieces of a twelfth of a turn at most keep each chord within the stroke.
            take = std::min(take, std::max(line.rc * 0.5236f, 1.0f));
            float x1 = 0, y1 = 0;
            line.At(part, into, x, y);
            line.At(part, into + take, x1, y1);
            const float mx = (x + x1) / 2, my = (y + y1) / 2, len = std::hypot(x1 - x, y1 - y);
            const float dir = std::atan2(y1 - y, x1 - x) / 6.2831853f;
            PackRect(q, {mx - len / 2, my - thick / 2, len, thick}, canvas);
            q.pivotX = q.pivotY = 128;
            q.rotation = uint16_t(std::lround((dir - std::floor(dir)) * 65536.0f) & 0xffff);
            q.flags = uint8_t(q.flags | kUiInstanceUnsnapped);
        }
        out.push_back(q);
        left -= take, into += take;
    }
}

}  // namespace

bool RoundedPatternQuads(const UiBorderRecord& b, uint8_t style, const UiLayoutRect& r, float corner,
                         const UiScreenCanvas& canvas, uint16_t canvasIndex, bool moving, uint32_t entityKey,
                         std::vector<UiInstance>& out) {
    const float w = b.width[0];
    if ((style != 1 && style != 2 && style != 3) || !(w > 0) || !(corner > 0)) return false;
    for (int i = 1; i < 4; ++i)
        if (b.width[i] != w || b.colour[i] != b.colour[0]) return false;
    if (style == 3) {
        // Two rings a third of the width each: the outer on the border box's curve, the
        // inner on the padding box's, its radius the outer one less the width between.
        const SideBands k = BandsOf(3, std::min(w, 0.5f * std::min(r.w, r.h)), 0);
        if (!k.split) return false;
        UiBorderRecord ring = b;
        UiInstance quads[12];
        for (float& x : ring.width) x = k.outer;
        uint32_t n = RoundedBorderQuads(ring, r, corner, canvas, canvasIndex, moving, entityKey, quads);
        if (n == 0) return false;
        const float in = w - k.inner;
        const UiLayoutRect inner{r.x + in, r.y + in, r.w - 2 * in, r.h - 2 * in};
        for (float& x : ring.width) x = k.inner;
        UiInstance more[12];
        uint32_t m = RoundedBorderQuads(ring, inner, std::max(corner - in, 0.0f), canvas, canvasIndex, moving, entityKey, more);
        if (m == 0) m = BorderQuads(ring, inner, canvas, canvasIndex, moving, entityKey, more, std::max(corner - in, 0.0f));
        out.insert(out.end(), quads, quads + n);
        out.insert(out.end(), more, more + m);
        return true;
    }
    if (Alpha(b.colour[0]) == 0) return true;
    CentreLine line;
    line.box = r;
    line.rr = std::min(corner, 0.5f * std::min(r.w, r.h));
    line.half = std::min(w, 0.5f * std::min(r.w, r.h)) / 2;
    line.rc = std::max(line.rr - line.half, 0.0f);
    line.sw = std::max(r.w - 2 * line.rr, 0.0f), line.sh = std::max(r.h - 2 * line.rr, 0.0f);
    line.quarter = line.rc * 1.5707963f;
    const float thick = 2 * line.half, length = line.Length();
    if (!(length > 0)) return false;
    // Round dots from 4 px on, else square ones; dashes two widths long one apart, thinner
    // than 3 px three long two apart. Round dots' and dashes' gaps stretch so that whole
    // periods go round.
    const bool round = style == 1 && thick >= 4;
    const float mark = style == 1 ? thick : thick < 3 ? 3 * thick : 2 * thick;
    const float period = style == 1 ? 2 * thick : thick < 3 ? 5 * thick : 3 * thick;
    // A hairline round a page-sized box would take more quads than it is worth: solid.
    if (!(length / period <= 4096)) return false;
    UiInstance base = Blank(canvas, canvasIndex, entityKey);
    base.colour = TintUiColour(b.colour[0], canvas.tint);
    base.flags = (!canvas.pixelSnap || moving) ? kUiInstanceUnsnapped : 0;
    const bool snap = canvas.pixelSnap && !moving;
    if (style == 1 && !round) {
        // Square dots start again on each side where its straight part begins, a width
        // apart, and run on round the arc after it up to the next side's start.
        for (int side = 0; side < 4; ++side)
            for (float at = line.PartStart(2 * side), end = line.PartStart(2 * side + 2); at + mark <= end + 1e-3f;
                 at += period)
                StrokeStretch(line, at, at + mark, thick, base, canvas, snap, out);
        return true;
    }
    const int count = std::max(1, int(std::lround(length / period)));
    const float step = length / float(count);
    for (int i = 0; i < count; ++i) {
        const float at = float(i) * step;
        if (round) {
            float into = 0, x = 0, y = 0;
            const int part = line.PartOf(at, into);
            line.At(part, into, x, y);
            UiInstance dot = base;
            PackRect(dot, {x - thick / 2, y - thick / 2, thick, thick}, canvas);
            dot.flags = uint8_t(kUiInstanceRounded | kUiInstanceUnsnapped);
            dot.corner = uint8_t(std::min(255.0f, std::ceil(thick / 2)));
            out.push_back(dot);
            continue;
        }
        const float e = std::min(at + mark, length);
        StrokeStretch(line, at, e, thick, base, canvas, snap, out);
    }
    return true;
}

void SortDrawItems(std::vector<UiDrawItem>& items, std::vector<UiDrawItem>& scratch) {
    const size_t n = items.size();
    constexpr size_t kRun = 16;
    for (size_t start = 0; start < n; start += kRun) {
        const size_t end = std::min(n, start + kRun);
        for (size_t i = start + 1; i < end; ++i) {
            UiDrawItem x = items[i];
            size_t j = i;
            for (; j > start && UiDrawExtraction::CompareDrawItems(x, items[j - 1]); --j) items[j] = items[j - 1];
            items[j] = x;
        }
    }
    if (n <= kRun) return;
    scratch.resize(n);
    UiDrawItem* from = items.data();
    UiDrawItem* to = scratch.data();
    for (size_t width = kRun; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
            size_t i = lo, j = mid, k = lo;
            // Taking the left one unless the right one is strictly before keeps the sort stable.
            while (i < mid && j < hi) to[k++] = UiDrawExtraction::CompareDrawItems(from[j], from[i]) ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != items.data()) std::copy(from, from + n, items.data());
}

}  // namespace UiElementInstances

bool UiDrawExtraction::CompareDrawItems(const UiDrawItem& a, const UiDrawItem& b) {
    if (a.sortLayer != b.sortLayer) return a.sortLayer < b.sortLayer;
    if (a.z != b.z) return a.z < b.z;
    if (a.depth != b.depth) return a.depth < b.depth;
    if (const int s = CompareScissors(a.scissor, b.scissor)) return s < 0;
    return a.entity < b.entity;
}

PaintContextSet& UiDrawExtraction::OwnPaintContexts() {
    static PaintContextSet set;
    return set;
}

UiInstanceBuildResult UiDrawExtraction::BuildInstances(const UiInstanceBuildInputs& in) {
    using namespace UiElementInstances;
    UiInstanceBuildResult result;
    if (in.instances) in.instances->clear();
    if (in.batches) in.batches->clear();
    drawItems.clear();
    if (!in.instances || !in.batches) return result;

    // 1. The paint contexts: the caller's, or built here.
    const PaintContextSet* set = nullptr;
    bool hasContexts = false;
    const PaintDrawView noPaint;
    const PaintDrawView& paint = in.paint ? *in.paint : noPaint;
    if (in.prebuilt) {
        set = in.prebuilt->set;
        hasContexts = in.prebuilt->hasContexts && set;
    } else if (in.fallbackContexts) {
        PaintContextSet& own = *in.fallbackContexts;
        own.transformsValid = false;
        if (PaintViewNeedsContexts(paint)) {
            BuildPaintContexts(in.views, in.viewCount, paint, own);
            hasContexts = true;
        } else if (AnyElementClips(in.views, in.viewCount)) {
            own.BuildClipOnly(in.views, in.viewCount);
            hasContexts = true;
        }
        set = &own;
    }
    const PaintContextSet* contexts = hasContexts ? set : nullptr;

    const uint32_t canvasCount = in.canvases ? in.canvasCount : 0;
    const uint32_t drawnCanvases = std::min<uint32_t>(canvasCount, kMaxUiScreenCanvases);
    // 2 to 5. The element items with their thumbs.
    for (uint32_t vi = 0; in.views && vi < in.viewCount; ++vi) {
        const UiElementView& v = in.views[vi];
        if (!v.IsComplete()) continue;
        const uint64_t* ids = v.Col<uint64_t>(C::kEntityId);
        const uint64_t* canvasIds = v.Col<uint64_t>(C::kCanvas);
        const uint64_t* tags = v.Col<uint64_t>(C::kTags);
        const uint16_t* flags = v.Col<uint16_t>(C::kFlags);
        const uint8_t* state = v.Col<uint8_t>(C::kState);
        for (uint64_t row = 0; row < v.rows; ++row) {
            if (!(tags[row] & 1u) || (flags[row] & 0x81u) || (state[row] & 0x30u)) continue;
            uint32_t ci = 0;
            while (ci < canvasCount && in.canvases[ci].entity != canvasIds[row]) ++ci;
            if (ci >= canvasCount) continue;
            if (ci >= kMaxUiScreenCanvases) {
                ++result.surplus;
                continue;
            }
            const UiScreenCanvas& canvas = in.canvases[ci];
            const Placement p = hasContexts ? ElementPlacement(set, vi, row) : Placement{};
            if (MaskMissing(contexts, p.context)) continue;
            AddScrollThumbItems(v, uint16_t(vi), row, uint16_t(ci), canvas, p.scissor, drawItems);

            const uint64_t entity = ids[row];
            const uint32_t colour = TintUiColour(v.Col<uint32_t>(C::kTint)[row], canvas.tint);
            const uint32_t sprite = v.Col<uint32_t>(C::kSprite)[row];
            // Flag 2 draws the box solid: no picture, so nothing goes under one.
            const uint32_t picture = (sprite != 0 && !(flags[row] & 2u)) ? sprite : 0;
            const bool under = picture != 0 && (flags[row] & kUiFlagBackgroundUnderPicture);
            const bool visible = under || (Alpha(colour) != 0 && ((flags[row] & 2u) || sprite != 0));
            const bool borders = Find(in.borders.first, in.borders.count, entity, &UiBorderRecord::entity) != nullptr;
            const PaintRecord* r = FindPaint(in.paint, entity);
            const bool layers = Alpha(canvas.tint) != 0 && (HasLayer(r, 0) || HasLayer(r, 1) || HasLayer(r, 2));
            if (!visible && !borders && !layers) continue;
            UiDrawItem item;
            item.kind = 0;
            item.sortLayer = canvas.sortLayer;
            item.z = v.Col<int16_t>(C::kZ)[row];
            item.depth = v.Col<uint8_t>(C::kDepth)[row];
            item.canvas = uint16_t(ci);
            item.view = uint16_t(vi);
            item.row = uint32_t(row);
            item.sprite = picture;
            item.under = under;
            item.entity = entity;
            item.scissor = p.scissor;
            item.noBox = !visible;
            drawItems.push_back(item);
        }
    }
    // 6. Canvas thumbs.
    for (uint32_t ci = 0; ci < drawnCanvases; ++ci) {
        const UiScreenCanvas& c = in.canvases[ci];
        if (!(c.scrollFlags & 4u) || !(c.scrollFlags & 3u)) continue;
        const UiLayoutRect track{0, 0, c.width, c.height};
        UiDrawItem item;
        item.sortLayer = c.sortLayer;
        item.z = 32767;
        item.depth = 255;
        item.canvas = uint16_t(ci);
        item.view = kCanvasThumbView;
        item.row = ci;
        item.entity = c.entity;
        if ((c.scrollFlags & 2u) && Thumb(track, c.scrollY, c.contentHeight, 2).valid) {
            item.kind = 3;
            drawItems.push_back(item);
        }
        if ((c.scrollFlags & 1u) && Thumb(track, c.scrollX, c.contentWidth, 1).valid) {
            item.kind = 4;
            drawItems.push_back(item);
        }
    }
    // 7, 8. Sort, then emit.
    SortDrawItems(drawItems, drawItemScratch);
    in.instances->reserve(drawItems.size());
    UiInstanceStream stream{in.instances, in.batches, in.slots, contexts};
    std::vector<UiInstance> tiles, styled;
    std::vector<InlineStripPiece> strip;
    for (const UiDrawItem& item : drawItems) {
        stream.layer = UiDrawLayer(item.sortLayer, item.z);
        const UiScreenCanvas& canvas = in.canvases[item.canvas];
        const uint32_t key = uint32_t(item.entity);
        if (item.kind >= 3) {
            // A canvas's thumbs go with the boxes before them, not after every text of the
            // canvas: that would cost every scrolling page a pass of boxes of its own.
            stream.layer = kUiDrawLayerWithPrevious;
            const UiLayoutRect track{0, 0, canvas.width, canvas.height};
            const UiInstance q = item.kind == 3 ? ThumbInstance(track, canvas.scrollY, canvas.contentHeight, 2, canvas, item.canvas, key)
                                                : ThumbInstance(track, canvas.scrollX, canvas.contentWidth, 1, canvas, item.canvas, key);
            AppendUiInstance(stream, q, 0, item.scissor, 0);
            continue;
        }
        const UiElementView& v = in.views[item.view];
        const uint64_t row = item.row;
        const Placement placed = hasContexts ? ElementPlacement(set, item.view, row) : Placement{};
        const uint16_t c = placed.context;
        const UiLayoutRect rect = ElementRect(v, row, canvas);
        if (item.kind != 0) {
            const bool vertical = item.kind == 1;
            const UiInstance q =
                vertical ? ThumbInstance(rect, v.Col<float>(C::kScrollY)[row], v.Col<float>(C::kContentY)[row], 2, canvas, item.canvas, key)
                         : ThumbInstance(rect, v.Col<float>(C::kScrollX)[row], v.Col<float>(C::kContentX)[row], 1, canvas, item.canvas, key);
            AppendUiInstance(stream, q, 0, item.scissor, c);
            continue;
        }
        const PaintRecord* r = Alpha(canvas.tint) != 0 ? FindPaint(in.paint, item.entity) : nullptr;
        const UiInlineFragmentSpan* fragment =
            in.fragments.codes ? Find(in.fragments.entries, in.fragments.count, item.entity, &UiInlineFragmentSpan::entity)
                               : nullptr;
        if (fragment) InlineStrip(in.fragments.codes, *fragment, canvas, strip);
        auto layer = [&](int i) {
            if (!HasLayer(r, i)) return;
            const bool outer = i == 1 && hasContexts;
            const UiScissor& scissor = outer ? placed.outerScissor : item.scissor;
            const uint16_t context = outer ? placed.outerContext : c;
            if (!fragment || i != 0) {
                AppendUiInstance(stream, PaintLayerInstance(r->layers[i], rect, canvas, item.canvas, in.slots, key),
                                 r->layers[i].slot, scissor, context);
                return;
            }
            // A wrapped inline box's backgrounds run on from one fragment to the next.
            for (const InlineStripPiece& p : strip)
                AppendUiInstance(stream, PaintLayerInstance(r->layers[i], p.strip, canvas, item.canvas, in.slots, key, &p.piece),
                                 r->layers[i].slot, scissor, context);
        };
        // An inline box's colour and gradients go under its picture, which they do not tint.
        const bool under = item.under;
        const bool layersOver = under && (v.Col<uint16_t>(C::kFlags)[row] & kUiFlagLayersOverPicture);
        layer(1);
        if (!item.noBox) {
            const UiBakeQuadUv* baked = Find(in.bakedRects, in.bakedCount, item.entity, &UiBakeQuadUv::quad);
            const ImageDrawEntry* image = item.sprite ? FindImageEntry(in.images, item.entity) : nullptr;
            if (under) {
                const UiInstance ground = BoxInstance(v, row, canvas, item.canvas, 0, in.slots, nullptr, nullptr);
                if (Alpha(ground.colour) != 0) AppendUiInstance(stream, ground, 0, item.scissor, c, fragment, in.fragments.codes);
                if (!layersOver) layer(0);
            }
            const bool tiled = image && (image->Repeat != 0 || image->TileSize.Given != 0);
            if (image && (tiled || fragment)) {
                UiInstance base = BoxInstance(v, row, canvas, item.canvas, item.sprite, in.slots, baked, nullptr);
                // Each tile is a plain textured quad; the element's rounded clip, if any, is its context's.
                base.flags = uint8_t(base.flags & ~(kUiInstanceRounded | kUiInstanceNineSlice));
                base.corner = 0;
                if (under) base.colour = canvas.tint;
                if (!fragment) {
                    TileImage(base, *image, rect, canvas, tiles);
                    for (const UiInstance& t : tiles) AppendUiInstance(stream, t, item.sprite, item.scissor, c);
                } else {
                    // Over a wrapped inline box the picture is placed on the strip of its
                    // fragments, each fragment showing its part.
                    for (const InlineStripPiece& p : strip) {
                        TileImage(base, *image, p.strip, canvas, tiles, &p.piece);
                        for (const UiInstance& t : tiles) AppendUiInstance(stream, t, item.sprite, item.scissor, c);
                    }
                }
            } else {
                UiInstance q = BoxInstance(v, row, canvas, item.canvas, item.sprite, in.slots, baked, image);
                if (under) q.colour = canvas.tint;
                AppendUiInstance(stream, q, item.sprite, item.scissor, c, fragment, in.fragments.codes);
            }
        }
        if (!under || item.noBox || layersOver) layer(0);
        layer(2);
        const UiBorderRecord* b = Find(in.borders.first, in.borders.count, item.entity, &UiBorderRecord::entity);
        if (!b) continue;
        const UiPaintData* look = ElementBorderStyles(item.entity);
        const uint8_t* styles = look ? look->border_style : nullptr;
        const uint32_t* shades = look ? look->border_shade : nullptr;
        if (fragment) {
            // An inline box over several lines: each fragment its own border, sliced where the
            // box goes on to the next line.
            for (uint32_t i = 0; i < fragment->codeCount; ++i) {
                const UiInlineFragmentCode& f = in.fragments.codes[fragment->firstCode + i];
                const UiLayoutRect piece{UnpackUiPosition(f.x, canvas.width), UnpackUiPosition(f.y, canvas.height),
                                         UnpackUiPosition(f.width, canvas.width), UnpackUiPosition(f.height, canvas.height)};
                UiBorderRecord sliced = *b;
                if (!(f.sides & 1)) sliced.width[0] = 0;
                if (!(f.sides & 2)) sliced.width[2] = 0;
                if (styles) {
                    styled.clear();
                    StyledBorderQuads(sliced, styles, shades, piece, canvas, item.canvas, Moving(v, row), key, styled);
                    for (const UiInstance& q : styled) AppendUiInstance(stream, q, 0, item.scissor, c);
                    continue;
                }
                UiInstance quads[4];
                const uint32_t n = BorderQuads(sliced, piece, canvas, item.canvas, Moving(v, row), key, quads, 0);
                for (uint32_t k = 0; k < n; ++k) AppendUiInstance(stream, quads[k], 0, item.scissor, c);
            }
            continue;
        }
        // A shape of its own (flag 0x10) takes the plain border path with its corner radii.
        const bool ownShape = r && (r->flags & 0x10);
        const float corner = float(v.Col<uint8_t>(C::kCorner)[row]);
        styled.clear();
        if (styles && !ownShape && corner == 0) {
            StyledBorderQuads(*b, styles, shades, rect, canvas, item.canvas, Moving(v, row), key, styled);
            for (const UiInstance& q : styled) AppendUiInstance(stream, q, 0, item.scissor, c);
        } else if (styles && !ownShape && styles[0] == styles[1] && styles[0] == styles[2] && styles[0] == styles[3] &&
                   RoundedPatternQuads(*b, styles[0], rect, corner, canvas, item.canvas, Moving(v, row), key, styled)) {
            for (const UiInstance& q : styled) AppendUiInstance(stream, q, 0, item.scissor, c);
        } else {
            float rx[4], ry[4];
            const bool shaped = ownShape && ElementCornerRadii(item.entity, rect.w, rect.h, rx, ry);
            UiInstance quads[12];
            uint32_t n = shaped ? 0 : RoundedBorderQuads(*b, rect, corner, canvas, item.canvas, Moving(v, row), key, quads);
            if (n == 0) n = BorderQuads(*b, rect, canvas, item.canvas, Moving(v, row), key, quads, corner);
            for (uint32_t i = 0; i < n; ++i) AppendUiInstance(stream, quads[i], 0, item.scissor, c);
            if (shaped) {
                UiInstance pieces[8];
                const uint32_t m = BorderCornerQuads(*b, rect, rx, ry, canvas, item.canvas, key, pieces);
                for (uint32_t i = 0; i < m; ++i) AppendUiInstance(stream, pieces[i], 0, item.scissor, c);
            }
        }
    }
    result.instances = uint32_t(in.instances->size());
    result.batches = uint32_t(in.batches->size());
    return result;
}

}  // namespace Oskeldar::Quorvane::Ui
