#pragma once
// The element instance builder's inputs and its writers: which elements draw, in which
// order, and with which quads (the box, paint raster layers, border sides, scroll thumbs
// and the line pieces of inline elements), with image placement inside the box. The world
// passes and the bake use the same writers. Main thread only.
#include <cstdint>
#include <vector>

#include "Ui/Bake/UiBakeQuadUvs.h"
#include "Ui/Draw/UiInstances.h"
#include "Ui/LayoutSolver/LayoutSolver.h"

namespace Oskeldar::Quorvane::Ui {

struct ImageDrawEntry;
struct UiImageDrawList;
struct PaintRecordLayer;
struct UiPaintData;

struct UiInstanceBuildInputs {
    const UiElementView* views = nullptr;
    uint32_t viewCount = 0;
    const UiScreenCanvas* canvases = nullptr;  // only the first kMaxUiScreenCanvases draw
    uint32_t canvasCount = 0;
    UiSpriteSlotView slots;
    // Built into when `prebuilt` is null; may then be null itself (no contexts at all).
    PaintContextSet* fallbackContexts = nullptr;
    const PaintContextResult* prebuilt = nullptr;
    std::vector<UiInstance>* instances = nullptr;  // cleared on entry
    std::vector<UiInstanceBatch>* batches = nullptr;
    const UiBakeQuadUv* bakedRects = nullptr;  // ascending quad entity
    uint64_t bakedCount = 0;
    const UiImageDrawList* images = nullptr;  // images, then vectors as the second list
    UiBorderList borders;
    UiInlineFragmentFlat fragments;
    const PaintDrawView* paint = nullptr;  // null: no paint records
};

// Where an image lands inside an element rect and which part of it stays visible.
struct UiImagePlacement {
    UiLayoutRect rect;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    bool snapped = false;  // placed in whole device pixels
};

namespace UiElementInstances {

// A length in canvas pixels packed as a fraction of `size`; 21845 (0) when size is not positive.
uint16_t PackOn(float v, float size);

// The exact rect when ui_state bit 6 is set and the context table has one, else the
// packed rect unpacked; canvas pixels.
UiLayoutRect ElementRect(const UiElementView& view, uint64_t row, const UiScreenCanvas& canvas);

// A vertical then a horizontal thumb item when the element shows scroll bars and has room
// to scroll on the axis.
void AddScrollThumbItems(const UiElementView& view, uint16_t viewIndex, uint64_t row, uint16_t canvasIndex,
                         const UiScreenCanvas& canvas, const UiScissor& scissor, std::vector<UiDrawItem>& items);

// The element's own quad with texture `texture`, fitted to its image or vector entry when
// textured. `baked` is the element's baked panel rect or null.
UiInstance BoxInstance(const UiElementView& view, uint64_t row, const UiScreenCanvas& canvas, uint16_t canvasIndex,
                       uint32_t texture, const UiSpriteSlotView& slots, const UiBakeQuadUv* baked,
                       const ImageDrawEntry* image);
// A paint layer laid over `element`; with `clip`, only its part inside that rectangle (a
// line fragment of an inline box: `element` is then the strip the fragments make).
UiInstance PaintLayerInstance(const PaintRecordLayer& layer, const UiLayoutRect& element, const UiScreenCanvas& canvas,
                              uint16_t canvasIndex, const UiSpriteSlotView& slots, uint32_t entityKey,
                              const UiLayoutRect* clip = nullptr);
// The line fragments of a wrapped inline box (`span` of `codes`) unpacked, with each one's
// rectangle on the strip the fragments make laid end to end in their order (right to left,
// the first at the strip's right end, when the first fragment does not open on its left):
// a background runs on across the fragments as over that strip. The strip's height is the
// tallest fragment's.
struct InlineStripPiece {
    UiLayoutRect piece, strip;
};
void InlineStrip(const UiInlineFragmentCode* codes, const UiInlineFragmentSpan& span, const UiScreenCanvas& canvas,
                 std::vector<InlineStripPiece>& out);
// axis 2 vertical, 1 horizontal; call only for a track that has a thumb.
UiInstance ThumbInstance(const UiLayoutRect& track, float offset, float content, uint8_t axis,
                         const UiScreenCanvas& canvas, uint16_t canvasIndex, uint32_t entityKey);
// The visible sides in the order left, top, right, bottom; returns how many were written.
// With a corner radius of 2 px or more, a one-pixel top or bottom side leaves out the
// corner pixels, which lie outside the rounded outline.
uint32_t BorderQuads(const UiBorderRecord& border, const UiLayoutRect& element, const UiScreenCanvas& canvas,
                     uint16_t canvasIndex, bool moving, uint32_t entityKey, UiInstance out[4], float corner = 0);
// BorderQuads with styled sides (`style` left, top, right, bottom: 0 solid, 1 dotted,
// 2 dashed, 3 double, 4 groove, 5 ridge) appended to `out`: dots as wide as the side and as
// far apart (round from 4 px on, and then one more fitted in), dashes of at least three
// widths two widths apart, the first and the last at the side's ends, as Chromium spaces
// them on square corners; double sides as two lines a third of the width each, groove and
// ridge as two halves, the outer in the side's colour and the inner in `shade`'s (null:
// the side's own), neighbouring split sides' lines meeting in the corners.
void StyledBorderQuads(const UiBorderRecord& border, const uint8_t style[4], const uint32_t* shade,
                       const UiLayoutRect& element, const UiScreenCanvas& canvas, uint16_t canvasIndex, bool moving,
                       uint32_t entityKey, std::vector<UiInstance>& out);
// The paint record of an element with a side not solid, null when all its sides are solid.
const UiPaintData* ElementBorderStyles(uint64_t entity);

// The radii of an element whose paint clip is its own border box's rounded outline (an
// inset of nothing with rounded corners), resolved and scaled for a box w x h; false for
// any other clip or none.
bool ElementCornerRadii(uint64_t entity, float w, float h, float rx[4], float ry[4]);
// The pieces of a rounded border the side quads leave out: each corner's padding-box corner
// outside the inner curve, whose radii are the outer ones less the adjacent sides' widths.
// A corner between two colours gives two pieces split on the line from the border box's
// corner through the padding box's. Returns how many were written.
uint32_t BorderCornerQuads(const UiBorderRecord& border, const UiLayoutRect& element, const float rx[4],
                           const float ry[4], const UiScreenCanvas& canvas, uint16_t canvasIndex, uint32_t entityKey,
                           UiInstance out[8]);

// A border under one circular radius of 3 px or more, as wide as its widest side at least
// (so that each corner's square holds the sides' ends): the sides between the corners'
// squares, then each corner's ring between the outer curve and the inner one (the radius
// less the adjacent widths), split on the corner's diagonal where two colours meet.
// Returns 0 (and writes nothing) for any other border or radius.
uint32_t RoundedBorderQuads(const UiBorderRecord& border, const UiLayoutRect& element, float corner,
                            const UiScreenCanvas& canvas, uint16_t canvasIndex, bool moving, uint32_t entityKey,
                            UiInstance out[12]);

// A border dotted, dashed or double all round (`style` 1, 2, 3), of one width and colour,
// under one circular radius: dots or dashes along the centre line of the border, round the
// arcs as along the straight parts, as Chromium strokes it: from where the top side's
// straight part begins, clockwise; round dots (from 4 px on) and dashes (two widths long a
// width apart, thinner than 3 px three long two apart) in whole periods all round, the gaps
// stretched to fit; square dots a width long a width apart, again from each side's start.
// Arcs take turned quads along their chords. Double: two rings a third of the width each.
// Appends to `out`; false (and appends nothing) for any other border.
bool RoundedPatternQuads(const UiBorderRecord& border, uint8_t style, const UiLayoutRect& element, float corner,
                         const UiScreenCanvas& canvas, uint16_t canvasIndex, bool moving, uint32_t entityKey,
                         std::vector<UiInstance>& out);

// The placement of an image or vector entry in `rect`; in whole device pixels when the
// canvas snaps, the element is still and its packed rect matches its document rect.
UiImagePlacement PlaceImage(const ImageDrawEntry& entry, const UiLayoutRect& rect, const UiElementView& view,
                            uint64_t row, const UiScreenCanvas& canvas);
// Fits the quad's packed rect and narrows its texture rect.
void FitImage(UiInstance& quad, const ImageDrawEntry& entry, const UiElementView& view, uint64_t row,
              const UiScreenCanvas& canvas);
// The same from the element's exact rect, clipped to two canvas extents each way first;
// `entry` may be null (the exact rect itself is placed).
void FitImageExact(UiInstance& quad, const ImageDrawEntry* entry, const UiLayoutRect& exact, const UiElementView& view,
                   uint64_t row, const UiScreenCanvas& canvas);
// The tiles of a repeated image entry over `rect`, each a copy of `base` (the element's
// unfitted quad) clipped to the content box (and to `clip` when given: one line fragment of an
// inline box whose picture runs on from the fragment before); only tiles on the canvas are made.
void TileImage(const UiInstance& base, const ImageDrawEntry& entry, const UiLayoutRect& rect,
               const UiScreenCanvas& canvas, std::vector<UiInstance>& out, const UiLayoutRect* clip = nullptr);
// The image list is searched first, then the vector list; null when neither has it.
const ImageDrawEntry* FindImageEntry(const UiImageDrawList* list, uint64_t entity);

// Stable: insertion-sorted runs of 16, then merges through `scratch`.
void SortDrawItems(std::vector<UiDrawItem>& items, std::vector<UiDrawItem>& scratch);

}  // namespace UiElementInstances
}  // namespace Oskeldar::Quorvane::Ui
