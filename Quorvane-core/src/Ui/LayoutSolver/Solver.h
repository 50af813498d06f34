#pragma once
// The solver of one call: the input pointers after defaults, the cache and the passes.
// Private to the layout solver and its tests.
#include <algorithm>
#include <cstring>

#include "Ui/Layout/GridPlacement.h"
#include "Ui/LayoutSolver/LayoutSolver.h"
#include "Ui/LayoutSolver/TableSizing.h"

namespace Oskeldar::Quorvane::Ui {

// The slot index that names no slot (no parent, no container).
inline constexpr uint32_t kNone = 0xFFFFFFFFu;

struct UiLayoutEdges {
    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};

// One side pair of a box's margins along an axis, in px; auto margins read as 0 here.
struct UiLayoutMargins {
    float start = 0.0f, end = 0.0f;
    uint8_t start_auto = 0, end_auto = 0;
};

// Where the columns of a multi-column flow fall for one available width: count, stride
// (column plus gap) and the left-over remainder in 1/64 px, the column width in px.
struct UiColumnGeometry {
    int64_t count = 1, stride = 0, remainder = 0;
    float column_width = 0.0f;
};

// The working record of one flex container, shared by the width, height, placement and
// baseline steps. Alignment codes above 10 read as 0; align_items_raw is ui_fai as stored.
struct UiFlexFrame {
    UiLayoutRect content;
    uint8_t horizontal = 1, reverse = 0, wraps = 0, wrap_reverse = 0, main_indefinite = 0;
    float main_size = 0.0f, cross_size = 0.0f, main_avail = 0.0f, cross_avail = -1.0f;
    float main_gap = 0.0f, cross_gap = 0.0f;
    uint8_t justify = 0, align_items = 0, align_content = 0, align_items_raw = 0;
};

// One axis's room for the tracks: definite with the content size, or indefinite with a
// minimum (-1 for none).
struct UiTrackAvailability {
    uint8_t definite = 0;
    float size = 0.0f, minimum = -1.0f;
};

struct UiTrackBounds {
    float minimum = -1.0f, maximum = -1.0f;
};

// The tracks of the container being laid out. Arrays by axis use the length helpers'
// numbering: [kHeight] rows, [kWidth] columns.
struct UiTracksWork {
    UiGridExpandedTracks expanded[2];
    std::vector<int16_t> lines;  // four per in-flow child
    std::vector<UiGridItemArea> areas;
    UiGridPlacementResult summary;
    UiGridPlacementWork placement;
    std::vector<UiGridTrack> tracks[2];
    std::vector<uint8_t> collapsed[2];
    std::vector<float> sizes[2], positions[2];
    std::vector<uint32_t> starts, spans;
    std::vector<UiGridItemContribution> contributions;
    UiGridSizingWork sizing;
    // Baseline alignment in rows: per item, then per row track.
    std::vector<uint8_t> baseline_item;
    std::vector<float> baseline, shift, row_ascent, row_descent;
    uint8_t any_baseline = 0;
};

// The parts of the table being laid out, by child index: kind (cell 0, row 1, group 2,
// caption 3, caption-bottom 4), grid ranges, and the column and row arrays.
struct UiTableWork {
    static constexpr uint32_t kOpen = 0xFFFFFFFFu;  // a group's row end before the grid is done
    std::vector<uint8_t> kind;
    std::vector<uint32_t> column_start, column_end, row_start, row_end;
    std::vector<uint32_t> occupancy;
    uint32_t column_count = 0, row_count = 0;
    UiTableColumns columns;
    std::vector<float> width, x;
    std::vector<float> height, ascent, descent, y;
    std::vector<uint8_t> explicit_rows;
    std::vector<float> cell_height, cell_baseline;
    std::vector<uint32_t> spanning;
    std::vector<int64_t> scratch;
};

// One run of the column breaker; positions are offsets from the content top in the
// one-column layout.
struct UiColumnBreaker {
    float height = 0.0f, content_top = 0.0f, column_start = 0.0f, pending_top = 0.0f, extent = 0.0f;
    float smallest_shortage = kLayoutInfinity, tallest = 0.0f;
    int64_t columns = 1;
    uint8_t pending_valid = 0, has_content = 0, overflowed = 0, record = 0;
};

// The multi-column flow whose children are being moved into their columns.
struct UiColumnFrame {
    uint32_t slot = 0;
    float content_top = 0.0f, column_height = 0.0f;
    UiColumnGeometry geometry;
};

// BuildTableGrid's cursors: row cursor, cell row, column cursor, next row.
struct UiTableCursor {
    uint32_t r = 0, cr = 0, cc = 0, nr = 0;
};

class UiLayoutSolver {
public:
    // Axis numbering of the length helpers.
    static constexpr int kHeight = 0;
    static constexpr int kWidth = 1;

    UiLayoutNodeInputs in;
    UiLayoutContainerInputs ct;
    UiLayoutCache* cache = nullptr;
    const UiLayoutMeasureHooks* hooks = nullptr;
    UiLayoutRect canvas_rect;
    uint8_t height_pass_active = 0;
    uint32_t n = 0;

    void Init(const UiLayoutNodeInputs& nodes, const UiLayoutContainerInputs& containers,
              float width, float height, UiLayoutCache& c, const UiLayoutMeasureHooks* h);
    void ApplyDefaults();
    void ApplyBoxDefaults();

    // Structure.
    uint8_t ClassByte(uint32_t input) const;
    void BuildNodes();
    void BuildChildLists();
    void BuildSlotOrder();
    void BuildDepths();
    void BuildLists();
    void PrepareFloats();
    void SolveFull(float width, float height, UiLayoutRect* out);
    // Incremental solve: marks per dirty entry (bit 0 re-measure, bit 1 re-place), then the
    // marked subtrees alone.
    bool MarkDirty(const UiLayoutDirtyList& dirty);
    // False when the work passed its budget or a change reached a root: solve in full.
    bool SolveDirty();
    bool HasMarkedAncestor(uint32_t slot, uint8_t bits) const;
    // What a box's container reads of its content's sizes.
    struct OwnMeasures {
        float max_width = 0.0f, min_width = 0.0f, height = 0.0f, width = 0.0f;
        // Bit for bit: an equal pair is the same layout for the container.
        bool operator==(const OwnMeasures& o) const { return std::memcmp(this, &o, sizeof(OwnMeasures)) == 0; }
    };
    OwnMeasures MeasuresOf(uint32_t slot) const;
    // The box's size does not follow its content, and it is no part of a table.
    bool SizeIsFixed(uint32_t slot) const;
    // No container above reads the box's first baseline (through flows, whose baselines
    // come from their children).
    bool BaselineUnread(uint32_t slot) const;
    // A container whose children's sizes do not depend on one another's heights, nor (unless
    // widthsKept) on their content widths.
    bool StacksIndependently(uint32_t slot, bool widthsKept) const;
    // The measuring passes over the box and its subtree; the slots measured.
    uint32_t MeasureWithOwn(uint32_t slot);
    bool SolveFromParent(uint32_t parent, uint64_t& work);
    struct ChainLink {
        uint32_t slot;
        uint8_t whole;  // its subtree was measured again
    };
    // Places the children of a chain of boxes, each the parent of the one before it.
    void PlaceChain(const std::vector<ChainLink>& chain);

    // The box-model passes and multi-column fragmentation after placement.
    void IntrinsicWidthPass();  // the intrinsic pass over the solve ranges, bottom-up
    void WidthPass();
    void ContentHeightPass();
    // Multi-column flows: the breaker, the fragmentation after placement and the balanced
    // column height of the content-height pass.
    void FragmentColumns(uint32_t slot);
    void BreakChildren(UiColumnBreaker& b, uint32_t slot, float dy);
    void BreakItem(UiColumnBreaker& b, uint32_t slot, float dy);
    void BreakLeafBlock(UiColumnBreaker& b, uint32_t slot, float top, float end);
    void BreakContainer(UiColumnBreaker& b, uint32_t slot, float top, float end, float dy);
    float LastBreakableChildTop(const UiColumnBreaker& b, uint32_t slot, float dy) const;
    void FillThrough(UiColumnBreaker& b, float a, float end);
    void BreakBeforeBottomEdge(UiColumnBreaker& b, float a, float end, bool flag);
    void BreakBefore(UiColumnBreaker& b, float ref, float shortage);
    void BreakBeforeHead(UiColumnBreaker& b, float top, float first, float shortage);
    void BreakWithShortage(UiColumnBreaker& b, float at, float used, float end);
    void AddBreak(UiColumnBreaker& b, float at, float used);
    uint32_t ColumnIndex(float y) const;
    void PlaceInColumn(const UiColumnFrame& f, uint32_t slot, float dy);
    void SplitAcrossColumns(const UiColumnFrame& f, uint32_t slot, uint32_t k, float end, float dy);
    void ShiftSubtree(const UiColumnFrame& f, uint32_t slot, float dx, float dy);
    bool IsPinnedOutOfFlow(uint32_t slot, uint32_t container) const;
    void ColumnHeightStep(uint32_t slot);
    float BalanceColumnHeight(uint32_t slot, float content, float limit);
    UiColumnBreaker ColumnProbe(uint32_t slot, float height);
    void PlaceBoxContainers(uint32_t depth, uint32_t first, uint32_t end);
    void PlaceOutOfFlow(uint32_t slot);

    // Out-of-flow boxes: one axis at a time from insets, margins, size and static position.
    struct InsetAxis {
        float position = 0.0f, size = 0.0f, follow = -3e38f;
    };
    InsetAxis SolveInsetAxis(uint32_t slot, bool horizontal, const UiLayoutRect& cb, float staticPosition) const;
    UiLayoutRect OutOfFlowContainingBlock(uint32_t slot) const;
    UiLayoutRect ParentContent(uint32_t slot) const;
    float StaticTop(uint32_t slot, const UiLayoutRect& parentContent) const;
    void AlignStaticPosition(uint32_t slot, uint32_t parent, const UiLayoutRect& cb, const UiLayoutRect& parentContent,
                             UiLayoutRect& r) const;
    void FlexStaticOffset(uint32_t slot, uint32_t parent, const UiLayoutRect& area, float outerWidth,
                          float outerHeight, float& dx, float& dy) const;
    void TracksStaticOffset(uint32_t slot, uint32_t parent, const UiLayoutRect& area, float outerWidth,
                            float outerHeight, float& dx, float& dy) const;
    void OutOfFlowWidthStep(uint32_t slot);

    // Tracks containers: placement on the track lists, sizing requests, positions.
    UiTracksWork& Tracks();
    float TrackGap(uint32_t slot, int axis) const;
    void TracksSetup(uint32_t slot, const UiTrackAvailability& columns, const UiTrackAvailability& rows);
    void SizeTracks(int axis, uint8_t mode, float available, uint32_t slot, const UiTrackBounds& bounds);
    float CollapsedGapTotal(int axis, uint32_t slot);
    void DistributeTracks(int axis, uint32_t slot, float start, float size, bool distribute);
    void PlaceGridOutOfFlow(uint32_t slot, int axis);
    UiGridItemContribution GridItemWidthContribution(uint32_t slot) const;
    float MaxContentContribution(uint32_t slot) const;
    void SizeTrackColumns(uint32_t slot, uint8_t mode, float width);
    UiTrackAvailability TrackRowAvailability(uint32_t slot) const;
    float TrackAreaSize(int axis, uint32_t start, uint32_t span);
    void TracksColumnPhase(uint32_t slot);
    void TracksWidthStep(uint32_t slot) { TracksColumnPhase(slot); }
    void SizeTrackRows(uint32_t slot, uint8_t mode, float height, const UiTrackBounds& bounds);
    uint8_t TrackAlignSelf(uint32_t item, uint32_t container) const;
    void PrepareBaselineArrays(uint32_t items, uint32_t rows);
    void TrackBaselines(uint32_t slot);
    UiTrackBounds TrackHeightBounds(uint32_t slot) const;
    float TracksContentHeight(uint32_t slot);
    UiTrackAvailability TracksRowSpace(uint32_t slot, float edges, float reference) const;
    float TracksIntrinsicWidth(uint32_t slot, bool minContent);
    void TracksLayout(uint32_t slot);

    // Table containers: the cell grid, column widths, row heights, captions and parts.
    UiTableWork& TableWork();
    uint8_t TablePartKind(uint32_t input) const;
    bool FixedTableLayout(uint32_t input) const;
    float TableSpacing(uint32_t input, int axis) const;  // axis 0 x, 1 y; 0 with collapsed borders
    uint32_t BuildTableGrid(uint32_t slot);
    void PlaceTableCell(uint32_t part, uint32_t input, UiTableCursor& cursor);
    UiLayoutEdges TableEdges(uint32_t slot, const float* boxEdges) const;
    float TableSpacingWidth(uint32_t slot);
    void TableColumnPositions(uint32_t slot, float x);
    void TableRowPositions(uint32_t slot, float y);
    void SetTablePartWidths(uint32_t slot);
    void TableRowHeights(uint32_t slot);
    void TableCellHeights(uint32_t slot);
    void DistributeSpanningRows(uint32_t slot);
    float CaptionsHeight(uint32_t slot) const;
    float PlaceCaptions(uint32_t slot, uint8_t kind, float y);
    float TableGridHeight(uint32_t slot, const UiLayoutEdges& edges);
    float PlaceTable(uint32_t slot);
    void PlaceTableStep(uint32_t slot) { PlaceTable(slot); }
    void PlaceTableParts(uint32_t slot, const UiLayoutRect& area);
    void MeasureTableColumns(uint32_t slot);
    UiTableCellContribution CellWidthContribution(uint32_t slot) const;
    float CellPercent(uint32_t input) const;
    void AutoColumnWidths(uint32_t slot);
    void FixedColumnWidths(uint32_t slot);
    void TableColumnWidths(uint32_t slot, float width, const UiLayoutEdges& edges);
    float TableIntrinsicWidth(uint32_t slot, bool minContent);
    void TableWidthStep(uint32_t slot);
    float TableContentHeight(uint32_t slot);

    // Intrinsic widths.
    void IntrinsicStep(uint32_t slot);
    void MeasureIntrinsicWidths(uint32_t slot);
    float MaxContentWidth(uint32_t slot) const;
    float MinContentWidth(uint32_t slot) const;
    float FlowMaxContentWidth(uint32_t slot) const;
    float FlowFloatsMaxContentWidth(uint32_t slot) const;
    float FlexIntrinsicWidth(uint32_t slot, bool minContent) const;
    float FlowChildOuterMaxWidth(uint32_t child) const;  // margins + border box, as a flow measures it
    float ItemContribution(uint32_t slot, float intrinsic) const;
    float NaturalSizeContribution(uint32_t input, float width, float edges) const;
    float HorizontalMargins(uint32_t input, float reference) const;  // auto as 0
    bool IsFormattingRoot(uint32_t slot) const;
    bool IsMultiColumn(uint32_t slot) const { return IsMultiColumnFlow(slot); }
    bool ContinuesContext(uint32_t slot) const;

    // Widths.
    void WidthLevel(uint32_t depth, uint32_t first, uint32_t end);
    void BoxContainerWidths(uint32_t depth, uint32_t first, uint32_t end);
    void HStackWidths(uint32_t slot);
    void CellGridWidths(uint32_t slot);
    void FlowChildWidths(uint32_t slot);
    void VStackWidths(uint32_t slot);
    void FlexItemWidths(uint32_t slot);
    void FlexColumnCrossWidths(uint32_t slot, const UiFlexFrame& frame);
    float StackBaseWidth(uint32_t slot, float available) const;
    float BlockWidth(uint32_t slot, float available, const UiLayoutMargins& margins) const;
    float FloatWidth(uint32_t slot, float available, const UiLayoutMargins& margins) const;
    float ShrinkToFitWidth(uint32_t slot, float available) const;
    float FitContentWidth(uint32_t slot, float available) const;
    UiLayoutMargins HorizontalMarginPair(uint32_t slot, float reference) const {
        return MarginPair(slot, UiLayoutLen::kMgl, UiLayoutLen::kMgr, reference, false);
    }
    void AnchoredWidthStep(uint32_t slot);

    // Content heights.
    void HeightStep(uint32_t slot);
    void MeasureSlot(uint32_t slot);
    void MeasureContent(uint32_t slot);
    float ContentHeightByMode(uint32_t slot);
    float FlexContentHeight(uint32_t slot);
    float BorderBoxHeight(uint32_t slot, float reference) const;
    float TableBorderBoxHeight(uint32_t slot, float reference) const;
    float VerticalExtra(uint32_t slot) const;
    bool MeasureWithHooks(uint32_t slot, float width, float& height) const;

    // Flow and floats.
    void PlaceFlow(uint32_t slot);
    bool CollapsesThrough(uint32_t slot, float height) const;
    float FlowContentHeight(uint32_t slot) const;
    struct FloatContext {
        uint32_t start = 0;
        float origin_x = 0.0f, origin_y = 0.0f, width = 0.0f, definite_height = -1.0f;
    };
    struct MarginState {
        float cursor = 0.0f, pos = 0.0f, neg = 0.0f;
        // Where a child with top margin t starts once the pending margins collapse with it.
        float Top(float t) const { return cursor + std::max(pos, t) + std::min(neg, t); }
        // Past a child that starts at top: one that collapses through adds its margins to
        // the pending ones, any other moves the cursor to its bottom.
        void Pass(float top, float t, float b, float h, bool through) {
            if (through) {
                pos = std::max(b, std::max(pos, t));
                neg = std::min(b, std::min(neg, t));
            } else {
                cursor = top + h;
                pos = std::max(b, 0.0f);
                neg = std::min(b, 0.0f);
            }
        }
    };
    struct Band {
        float left = 0.0f, right = 0.0f, lowest = kLayoutInfinity;
        bool found = false;
    };
    void LayOutFloatRoot(uint32_t slot);
    float LayOutFloatContext(uint32_t slot, const FloatContext& context);
    void PlaceFloat(uint32_t slot, const FloatContext& context, const MarginState& state);
    Band FloatBand(uint32_t start, float left, float right, float top, float bottom) const;
    float FloatsBottom(uint32_t start, uint8_t clear) const;
    bool MeasureAroundFloats(uint32_t slot, const FloatContext& context, float x, float y);
    float PlaceBesideFloats(uint32_t slot, const FloatContext& context, float y, const UiLayoutMargins& margins);
    void ResizeAndResolve(uint32_t slot, float width);
    void SubtreeSolve(uint32_t slot);
    void PlaceSubtreeLevels(uint32_t depth, uint32_t first, uint32_t end);
    // Runs a level step for depth d over [first, end), then for each deeper level.
    void WalkLevels(uint32_t d, uint32_t first, uint32_t end, void (UiLayoutSolver::*step)(uint32_t, uint32_t, uint32_t));
    void StoreMeasuredHeight(uint32_t slot, float height);
    uint8_t ClearCode(uint32_t input) const { return static_cast<uint8_t>(in.ui_bflags[input] >> 14); }

    // Flex.
    void PlaceFlex(uint32_t slot);
    void CollectFlexItems(uint32_t slot, const UiFlexFrame& frame);
    void MakeFlexItem(uint32_t child, const UiFlexFrame& frame, UiLayoutCache::FlexItem& item) const;
    void BreakFlexLines(uint32_t slot, const UiFlexFrame& frame);
    void ResolveFlexLines(const UiFlexFrame& frame);
    void FlexCrossSizes(uint32_t slot, const UiFlexFrame& frame);
    void FlexBaselines(uint32_t slot, const UiFlexFrame& frame);
    bool HasBaselineItem(uint32_t slot, const UiFlexFrame& frame) const;
    void PlaceFlexLine(uint32_t slot, const UiFlexFrame& frame, uint32_t a, uint32_t b, float offset, float line);
    bool ItemStretches(uint32_t child, const UiFlexFrame& frame) const;
    float StretchedCrossSize(uint32_t child, const UiFlexFrame& frame, float line) const;
    bool FlexItemHeightDefinite(uint32_t child, float basis) const;
    float ColumnFlexMainSize(uint32_t slot, const UiFlexFrame& frame) const;
    float FlexItemCrossSize(uint32_t child, float reference, const UiFlexFrame& frame) const;
    void ApplyOffsets(uint32_t slot, const UiLayoutRect& area, UiLayoutRect& r);

    // First baselines.
    struct BaselineResult {
        bool found = false;
        float baseline = 0.0f;
    };
    BaselineResult FirstBaseline(uint32_t slot, float height, uint32_t depth) const;
    BaselineResult FlowFirstBaseline(uint32_t slot, float height, uint32_t depth) const;
    BaselineResult FlexFirstBaseline(uint32_t slot, float height, uint32_t depth) const;

    // Small queries.
    uint8_t Mode(uint32_t input) const { return UiLayout::ReadMode(ct.ui_fmode[input]); }
    uint8_t Position(uint32_t input) const;
    uint8_t PositionOfSlot(uint32_t slot) const { return Position(cache->slot_input[slot]); }
    bool IsOutOfFlow(uint32_t input) const {
        const uint8_t p = Position(input);
        return p == 2 || p == 3;
    }
    UiLayoutRect ContentRect(uint32_t slot) const;
    uint8_t FloatSide(uint32_t slot) const;
    bool IsMultiColumnFlow(uint32_t slot) const;
    bool IsFragmentable(uint32_t slot) const;
    bool IsTableRowOrGroup(uint32_t slot) const;
    uint32_t SkipTrailingFloats(uint32_t slot, uint32_t end) const;
    bool NeedsMeasure() const;
    void SubtreeRanges(uint32_t slot);
    float Gap(uint32_t input, int axis) const;
    UiLayoutEdges EdgesOf(uint32_t slot) const;
    UiColumnGeometry ColumnGeometry(uint32_t slot, float available) const;
    // The x offset of column k from the content left, in px.
    static float ColumnOffset(const UiColumnGeometry& g, int64_t k);
    UiLayoutRect ContainingBlock(uint32_t slot) const;
    void MakeFlexFrame(UiFlexFrame& frame, uint32_t slot, const UiLayoutRect& content) const;
    float FrameDefiniteHeight(uint32_t slot, const UiLayoutRect& content) const;

    // Sizes the measure hooks ask for, by input index; false for an index that is no node.
    static bool IntrinsicLineSize(const void* solver, uint32_t input, bool widest, UiLayoutSize* out);
    static bool IntrinsicChildSize(const void* solver, uint32_t input, UiLayoutSize* out);
    static bool IntrinsicMaxChildSize(const void* solver, uint32_t input, UiLayoutSize* out);
    static bool PlacedChildSize(const void* solver, uint32_t input, UiLayoutSize* out);
    // An atomic inline's min-content and max-content contributions to its line.
    UiLayoutSizeQuery IntrinsicSizeQuery() const { return {&IntrinsicChildSize, this}; }
    UiLayoutSizeQuery IntrinsicMaxSizeQuery() const { return {&IntrinsicMaxChildSize, this}; }
    UiLayoutSizeQuery PlacedSizeQuery() const { return {&PlacedChildSize, this}; }
    float InlineChildHeight(uint32_t slot) const;
    float ChildOuterWidth(uint32_t slot) const;
    float StackChildHeight(uint32_t slot) const;

    // Box lengths, edges and clamps.
    float ResolveLength(uint32_t input, uint32_t k, float reference, float fallback) const;
    float ResolveLengthOrZero(uint32_t input, uint32_t k, float reference) const;
    float DeclaredSize(uint32_t input, int axis, float reference) const;
    float AxisMinSize(uint32_t input, int axis, float reference) const;
    float AxisMaxSize(uint32_t input, int axis, float reference) const;
    float ClampBoxSize(uint32_t input, int axis, float size, float edges, float reference) const;
    float ClampToMaxSize(uint32_t input, int axis, float edges, float reference) const;
    void MinMaxBounds(uint32_t input, int axis, float edges, float reference, float& lo,
                      float& hi) const;
    UiLayoutEdges ContentEdges(uint32_t input, float reference) const;
    bool SpecifiedSize(uint32_t input, int axis, float reference, float edges, float& size) const;
    float HeightFromAspect(uint32_t slot, float width) const;
    float WidthFromAspect(uint32_t input, float hEdges, float vEdges, float ratio,
                          float height) const;
    bool AspectWidth(uint32_t slot, float& width) const;
    float AspectClampWidth(uint32_t slot, float width, float reference) const;
    float MaxContentHeightLimit(uint32_t slot) const;
    float DefiniteContentHeight(uint32_t slot) const;
    float PercentHeightReference(uint32_t slot) const;
    UiLayoutMargins CrossMargins(uint32_t slot, const UiFlexFrame& frame) const;
    UiLayoutMargins MainMargins(uint32_t slot, const UiFlexFrame& frame) const;
    // Margins a (start) and b (end), percentages of reference, swapped when asked.
    UiLayoutMargins MarginPair(uint32_t slot, uint32_t a, uint32_t b, float reference, bool swap) const;
    void RelativeOffset(uint32_t input, const UiLayoutRect& area, UiLayoutRect& r) const;
    void ApplyTranslate(uint32_t slot, UiLayoutRect& r) const;
    bool BorderBoxSizing(uint32_t input) const { return (in.ui_bflags[input] & 1u) != 0; }

    // Placement.
    void PlacePass();
    void PlaceLevel(uint32_t depth, uint32_t first, uint32_t end);
    struct Slice {
        const uint32_t* begin;
        const uint32_t* end;
    };
    Slice LevelSlice(const UiLayoutSlotList& list, uint32_t depth, uint32_t first,
                     uint32_t end) const;
    // Calls (this->*step)(slot) for the list's slots of depth d in [first, end).
    void EachOf(const UiLayoutSlotList& list, uint32_t d, uint32_t first, uint32_t end,
                void (UiLayoutSolver::*step)(uint32_t)) {
        for (Slice sl = LevelSlice(list, d, first, end); sl.begin != sl.end; ++sl.begin) (this->*step)(*sl.begin);
    }
    void ResolveLevelEdges(uint32_t first, uint32_t end);
    void PlaceStack(uint32_t slot, bool horizontal);
    void PlaceHStack(uint32_t slot) { PlaceStack(slot, true); }
    void PlaceVStack(uint32_t slot) { PlaceStack(slot, false); }
    void PlaceCellGrid(uint32_t slot);
    void PlaceAnchored(uint32_t slot);
    float ClampWidth(uint32_t input, float w) const;
    float ClampHeight(uint32_t input, float h) const;
    float AnchoredWidth(uint32_t slot, float span, float basis) const;
    float AnchoredHeight(uint32_t slot, float measured, float span, float basis) const;
    float ClampBoxMinMax(uint32_t slot, int axis, float size, float reference) const;
    float PercentHeightBasis(uint32_t slot) const;

private:
    float ElementWidth(uint32_t input) const;   // agreed width or ui_sdx
    float ElementHeight(uint32_t input) const;  // agreed height or ui_sdy
    void Finish(uint32_t slot, const UiLayoutRect& area, UiLayoutRect r);
};

namespace UiLayout {

inline float CellGridWidth(uint32_t count, float cell, float gap) {
    return count >= 2 ? static_cast<float>(count) * cell + static_cast<float>(count - 1) * gap
                      : static_cast<float>(count) * cell;
}

// CSS flexible lengths over one line of items; returns the freeze rounds it took (at most
// count + 1).
uint32_t ResolveFlexibleLengths(UiLayoutCache::FlexItem* items, uint32_t count, float space, float gaps,
                                uint8_t* minFlags, uint8_t* maxFlags);
double InitialFreeSpace(const UiLayoutCache::FlexItem* items, uint32_t count, float space);
void DistributeFlexSpace(UiLayoutCache::FlexItem* items, uint32_t count, double free, bool growing);
// Alignment code after align-self (0: align-items, then stretch) with start and end read
// for the cross direction.
uint8_t EffectiveAlignSelf(uint8_t alignSelf, uint8_t alignItems, bool crossReversed);
// The main size the container's items take: outer hypothetical sizes and the gaps between.
float SumFlexItems(const std::vector<UiLayoutCache::FlexItem>& items, float gap);

}  // namespace UiLayout

}  // namespace Oskeldar::Quorvane::Ui
