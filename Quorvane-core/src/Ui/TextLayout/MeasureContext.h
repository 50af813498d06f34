#pragma once
// The text measurer the layout solver calls: a context built once per canvas solve over the
// solver's input nodes, and the callbacks of UiLayoutMeasureHooks over it (size at a width,
// max-content and min-content widths, with and without the paragraph's inline items
// measured through the solver, the form that takes float exclusions, and the first
// baseline), the baseline hook of the solver's container baseline search, and the
// after-solve pass that lays each text node out at its solved width and writes ui_tmw /
// ui_tmh. Widths are laid out on the grid of TextMeasure.h, so the solver's repeated calls
// for nearby widths share one cached layout.
//
// Main thread only: the callbacks run inside the layout system's solve and touch the text
// entries of the store.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "Ui/LayoutSolver/LayoutSolver.h"
#include "Ui/LayoutTables/LayoutTables.h"
#include "Ui/TextLayout/TextLayout.h"

namespace Oskeldar::Quorvane::Ui {

struct UiTextEntry;
struct FontFace;

// At most this many float exclusions are handed to one text entry.
inline constexpr uint32_t kMaxNodeExclusions = 8;

struct UiTextMeasureContext {
    // Per node (solver input index).
    std::vector<int64_t> textRow;       // UiText row, -1 for a node without text
    std::vector<UiTextEntry*> entries;  // null without an entry
    std::vector<float> baselineCache;   // nodes without text: the container baseline, -1 none
    UiTextColumns columns;
    // (entity, node) sorted, to find the node of an inline item.
    std::vector<std::pair<uint64_t, uint32_t>> entityNodes;
    // After a solve: the solved rectangles by input index, the solver's cache (float
    // exclusions and container baselines) and the container modes by input.
    const UiLayoutRect* nodeRects = nullptr;
    uint32_t nodeRectCount = 0;
    const UiLayoutCache* solver = nullptr;
    const uint8_t* modes = nullptr;
    float reference = 0;       // the canvas width: the width grid's R
    uint64_t layoutCount = 0;  // layouts and measurements made
    uint8_t changed = 0;       // a container baseline moved: solve again
};

struct UiTextNodeValues {
    UiTextRowValues row;
    UiTextEntry* entry = nullptr;
    const FontFace* face = nullptr;
};

namespace UiTextLayout {

// One entry per node: its entity, 0 for a node that is not an entity. Rows are matched by
// the entity column, entries through the text store.
void BuildMeasureContext(UiTextMeasureContext& ctx, const UiTextColumns& columns, const uint64_t* nodeEntities,
                         uint32_t nodeCount, float reference);

bool ReadTextNode(const UiTextMeasureContext& ctx, uint32_t node, UiTextNodeValues& out);
// The cached layout at the quantised width, laid out when the key changed; null without
// an entry or a face.
const TextLayout* LayoutForWidth(UiTextMeasureContext& ctx, const UiTextNodeValues& v, float width);
bool SizeAtWidth(UiTextMeasureContext& ctx, uint32_t node, float width, UiLayoutSize* out);
UiLayoutSize MaxContent(UiTextMeasureContext& ctx, const UiTextNodeValues& v);
// The inline box sizes of the entry's atomic items: measured through the solver, or from
// the solved rectangles. False when the list was unchanged.
bool MeasureInlineItems(UiTextMeasureContext& ctx, UiTextEntry& entry, bool recompute, const UiLayoutSizeQuery& query);
bool InlineItemsFromNodes(UiTextMeasureContext& ctx, UiTextEntry& entry, bool recompute);
float InlineItemBaseline(UiTextMeasureContext& ctx, uint32_t node, float boxHeight, bool recompute);
bool TextBaseline(UiTextMeasureContext& ctx, uint32_t node, bool last, float boxHeight, float* out);
// At most kMaxNodeExclusions records are kept; the revision moves only when they differ.
bool SetNodeExclusions(UiTextEntry& entry, const UiTextExclusion* records, uint32_t count);
// The after-solve pass for one node at its solved rectangle: the text height.
float MeasureTextNode(UiTextMeasureContext& ctx, uint32_t node, const UiLayoutRect& rect);

UiLayoutMeasureHooks MeasureHooks(UiTextMeasureContext& ctx);
UiLayoutBaselineHook BaselineHook(UiTextMeasureContext& ctx);

// The node arrays a solve left, for writing the inline elements' rectangles back.
struct UiInlineApplyCanvas {
    UiLayoutRect* rects = nullptr;  // by input index, updated in place
    uint32_t count = 0;
    // Moves a node with its subtree when set; without it only the node's rectangle moves.
    UiLayoutCache* solver = nullptr;
    // Per input, the static-position offsets of anchored children; -3e38 (or a null array)
    // leaves that axis where the solve put it.
    const float* staticOffsetX = nullptr;
    const float* staticOffsetY = nullptr;
    std::vector<uint32_t>* changed = nullptr;  // inputs whose rectangle changed
    float referenceWidth = 0, referenceHeight = 0;  // the fragment table's encoding sizes
};

// After a solve: every text node with spans or inline items (all, or those in the list or
// whose spans' or items' nodes are) places its inline elements where its layout put them.
void ApplyInlineLayouts(UiTextMeasureContext& ctx, UiInlineApplyCanvas& canvas, const uint32_t* nodes,
                        uint32_t nodeCount, bool all);
void ApplyParagraph(UiTextMeasureContext& ctx, UiInlineApplyCanvas& canvas, uint32_t node, const UiTextEntry& entry);
// The inline box's fragments (x, y, width, height each) moved by the origin, and their union;
// `sides`, when given, gets each fragment's border sides as UiInlineFragmentCode::sides has
// them: the box's start border on the fragment that opens it and its end border on the one
// that closes it, the start on the right when right to left.
uint32_t BoxElementRect(const TextLayout& layout, uint32_t box, float originX, float originY,
                        std::vector<float>& fragments, UiLayoutRect& unionRect, std::vector<uint8_t>* sides = nullptr);

// The x extent of the first `bytes` bytes of a text input's text under its row's values
// (no entry, no spans, no wrapping): where a caret after them stands.
TextMeasureResult MeasurePrefix(const FontFace& face, const UiTextRowValues& row, std::string_view text,
                                size_t bytes);

}  // namespace UiTextLayout

namespace UiLayout {

struct UiCullResult {
    UiLayoutRect rect;
    uint8_t state = 0;  // 0 visible, 1 outside, 2 clipped to three extents around the canvas
};
// A node rectangle against the view x0, y0, x1, y1 and the canvas extent: rectangles far
// outside the canvas are cut to [-W, 2W] x [-H, 2H] so their coordinates stay small.
UiCullResult CullRect(const UiLayoutRect& r, float x0, float y0, float x1, float y1, float W, float H);

}  // namespace UiLayout
}  // namespace Oskeldar::Quorvane::Ui
