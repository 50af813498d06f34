#pragma once
// The layout solver's data model: the flat per-node inputs one canvas's element rows are
// gathered into, the per-canvas cache that keeps the node structure between frames, and
// the full-solve entry point. Everything is indexed by integers; a solve that only moves
// or resizes elements reuses the structure and allocates nothing once the arrays have
// grown to the canvas's node count (10^5 nodes is the size the hot path is measured at).
// Main thread only: a cache belongs to one canvas and is touched by one solve at a time.
#include <cstdint>
#include <memory>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct UiGridTrackSet;
struct UiTracksWork;
struct UiTableWork;

struct UiLayoutRect {
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
};

// Stands for an infinite length in layout arrays.
inline constexpr float kLayoutInfinity = 3.0e38f;

// Box length indexes into UiLayoutNodeInputs::box (1/64 px or, with the ui_bunits bit of
// the same index, a fraction with 2^24 = 100 %).
namespace UiLayoutLen {
enum : uint32_t {
    kMgl, kMgt, kMgr, kMgb, kPdl, kPdt, kPdr, kPdb, kInl, kInt, kInr, kInb,
    kBasis, kBw, kBh, kBminw, kBmaxw, kBminh, kBmaxh, kTsx, kTsy, kBgapx, kBgapy, kNatw,
    kCount
};
}  // namespace UiLayoutLen

// Per input index; a parent always precedes its children. Required arrays are checked by
// IsComplete; every other pointer may be null and then reads as its default.
struct UiLayoutNodeInputs {
    const uint32_t* parent = nullptr;
    const uint16_t* ui_anx0 = nullptr;
    const uint16_t* ui_any0 = nullptr;
    const uint16_t* ui_anx1 = nullptr;
    const uint16_t* ui_any1 = nullptr;
    const float* pos_0 = nullptr;
    const float* pos_1 = nullptr;
    const int16_t* ui_sdx = nullptr;
    const int16_t* ui_sdy = nullptr;
    const uint8_t* ui_units = nullptr;
    const uint8_t* ui_pvx = nullptr;
    const uint8_t* ui_pvy = nullptr;
    const uint16_t* ui_grow = nullptr;
    const int16_t* ui_z = nullptr;

    const uint8_t* ui_szm = nullptr;
    const uint16_t* ui_minw = nullptr;
    const uint16_t* ui_maxw = nullptr;
    const uint16_t* ui_minh = nullptr;
    const uint16_t* ui_maxh = nullptr;
    const float* agreed_width = nullptr;
    const float* agreed_height = nullptr;
    const uint8_t* size_agreement = nullptr;
    const uint32_t* inline_host = nullptr;  // -1 none
    const UiLayoutRect* inline_rect = nullptr;
    const uint8_t* inline_rect_valid = nullptr;

    uint8_t box_present = 0;  // 0: every UiBox array below reads as its default
    const uint16_t* ui_bflags = nullptr;
    const uint32_t* ui_bunits = nullptr;
    const int32_t* box[UiLayoutLen::kCount] = {};
    const uint16_t* ui_bdl = nullptr;
    const uint16_t* ui_bdt = nullptr;
    const uint16_t* ui_bdr = nullptr;
    const uint16_t* ui_bdb = nullptr;
    const int16_t* ui_shrink = nullptr;
    const int16_t* ui_order = nullptr;
    const uint8_t* ui_aself = nullptr;
    const uint8_t* ui_jself = nullptr;
    const int16_t* ui_gcs = nullptr;
    const int16_t* ui_gce = nullptr;
    const int16_t* ui_grs = nullptr;
    const int16_t* ui_gre = nullptr;
    const float* ui_aspect = nullptr;
    const uint8_t* ui_contain = nullptr;
    const uint32_t* ui_cols = nullptr;

    uint32_t count = 0;

    bool IsComplete() const;
};

// Per input index, from UiFlex; all optional.
struct UiLayoutContainerInputs {
    const uint8_t* ui_fmode = nullptr;  // 0 free .. 7 table; 8 and above read as 0
    const uint32_t* ui_fpad = nullptr;  // px bytes: left, top, right, bottom (low to high)
    const uint16_t* ui_fgapx = nullptr;
    const uint16_t* ui_fgapy = nullptr;
    const uint8_t* ui_fmain = nullptr;   // 0 start, 1 center, 2 end, 3 stretch, 4 space-between
    const uint8_t* ui_fcross = nullptr;
    const int16_t* ui_fcols = nullptr;
    const int16_t* ui_fcw = nullptr;
    const int16_t* ui_fch = nullptr;
    const uint8_t* ui_fdir = nullptr;
    const uint8_t* ui_fjc = nullptr;
    const uint8_t* ui_fai = nullptr;
    const uint8_t* ui_fac = nullptr;
    const uint8_t* ui_fji = nullptr;
    // Per node: the grid track lists of a tracks container, null for other modes and for a
    // tracks container without lists (all of its tracks are then implicit).
    const UiGridTrackSet* const* ui_tracks = nullptr;
};

// The text measurer's answer for an element's baseline: the offset of its first (last = 0)
// or last line's baseline from its top, for the given border-box height.
struct UiLayoutBaselineHook {
    void* user = nullptr;
    bool (*baseline)(void* user, uint32_t input, uint8_t last, float height, float* out) = nullptr;
};

struct UiLayoutSize {
    float width = 0.0f, height = 0.0f;
};

// How a measure hook asks the solver for the size of an element that sits inline in the
// paragraph it measures: size(solver, input, out) fills out and answers true, or answers
// false for an input index that is not a node.
struct UiLayoutSizeQuery {
    bool (*size)(const void* solver, uint32_t input, UiLayoutSize* out) = nullptr;
    const void* solver = nullptr;
};

// A band of a text box that a float takes away: y from top to bottom, relative to the
// text box, narrowed by the insets from the left and the right.
struct UiTextExclusion {
    float top = 0.0f, bottom = 0.0f, left_inset = 0.0f, right_inset = 0.0f;
};

// What the solver asks of the text measurer. Each entry is optional and takes `user` first;
// false means the entry did not measure that node. Sizes are border-box sizes in px.
struct UiLayoutMeasureHooks {
    void* user = nullptr;
    // Intrinsic widths: the max-content width, and the min-content width starting from the
    // max-content one in *inOut.
    bool (*max_width)(void* user, uint32_t input, float* out) = nullptr;
    bool (*max_width_query)(void* user, uint32_t input, const UiLayoutSizeQuery& query, float* out) = nullptr;
    bool (*min_width)(void* user, uint32_t input, float* inOut) = nullptr;
    bool (*min_width_query)(void* user, uint32_t input, const UiLayoutSizeQuery& query, float* inOut) = nullptr;
    // The width of the first line when nothing wraps: floats before a paragraph widen that
    // line only.
    bool (*first_line_width)(void* user, uint32_t input, float* out) = nullptr;
    // Content size at a given border-box width; out->height is the border-box height.
    bool (*measure)(void* user, uint32_t input, float width, UiLayoutSize* out) = nullptr;
    bool (*measure_query)(void* user, uint32_t input, float width, const UiLayoutSizeQuery& query,
                          UiLayoutSize* out) = nullptr;
    bool (*measure_exclusions)(void* user, uint32_t input, float width, const UiLayoutSizeQuery& query,
                               const UiTextExclusion* records, uint32_t count, UiLayoutSize* out) = nullptr;
    // The first baseline's offset from the top of a box of the given width and height.
    bool (*baseline)(void* user, uint32_t input, float width, float height, float* out) = nullptr;
};

// A sorted list of slots with, per depth start, the index of its first entry not below it.
struct UiLayoutSlotList {
    std::vector<uint32_t> slots;
    std::vector<uint32_t> offsets;
};

struct UiScrollInputs;
struct UiScrollCanvas;
struct UiScrollResult;

struct UiLayoutRange {
    uint32_t depth = 0, first = 0, end = 0;
};

// The elements whose watched columns changed since the last solve, by input index;
// place_only (may be null: all 0) marks an entry whose size and content are unchanged.
struct UiLayoutDirtyList {
    const uint32_t* inputs = nullptr;
    const uint8_t* place_only = nullptr;
    uint32_t count = 0;
};

// full: every rectangle was rewritten; else changed lists the input indexes whose
// rectangles were (valid until the next solve with the same cache).
struct UiLayoutSolveResult {
    uint8_t full = 1;
    const uint32_t* changed = nullptr;
    uint32_t count = 0;
};

struct UiLayoutCache {
    // Structure, rebuilt only when Matches fails.
    uint32_t node_count = 0;
    uint8_t built = 0;
    uint64_t build_count = 0;  // BuildNodes runs, for the reuse check's callers
    std::vector<uint32_t> saved_parent;
    std::vector<int16_t> saved_z;
    std::vector<uint8_t> saved_fmode;
    std::vector<int16_t> saved_order;
    std::vector<uint8_t> saved_class;
    uint8_t saved_box_present = 0;

    std::vector<uint32_t> slot_input, input_slot, parent_slot, first_child, inflow_end;
    std::vector<uint32_t> depth_start;
    std::vector<int32_t> slot_depth;
    std::vector<uint32_t> abs_container, static_anchor;
    uint8_t full_path = 0;
    uint8_t has_floats = 0;
    std::vector<uint32_t> multicol_flows;
    UiLayoutSlotList free_nodes, out_of_flow_nodes, hstack_containers, vstack_containers,
        grid_containers, flow_containers, flex_containers, table_containers, track_containers;

    // Defaults for missing inputs, and the agreed sizes computed when box data is present.
    std::vector<uint32_t> zero_ints;
    std::vector<int32_t> auto_lengths;
    std::vector<int16_t> unit_scales;
    std::vector<float> agreed_width, agreed_height;
    std::vector<uint8_t> size_agreement;

    // Build scratch.
    std::vector<uint32_t> child_offsets, child_list, child_scratch, inflow_count, anchor_input;
    std::vector<uint8_t> class_bytes;

    // Per-solve arrays, by slot.
    std::vector<UiLayoutRect> rects;
    std::vector<float> static_x, static_y, translate_y, static_follow_x, static_follow_y;
    std::vector<float> stack_main_size, stack_grow, max_content_width, min_content_width,
        measured_height;
    std::vector<float> first_line_width;  // of measured text beside floats, else its max-content width
    std::vector<uint32_t> flex_line_of;
    std::vector<float> box_edges;  // 4 per slot: left, top, right, bottom
    std::vector<uint8_t> height_definite;
    std::vector<UiLayoutRect> cb_override;
    std::vector<uint8_t> cb_override_set;
    // Tracks scratch, one container at a time; made by the first tracks container.
    std::shared_ptr<UiTracksWork> tracks_work;
    // Table scratch, one table at a time; made by the first table container.
    std::shared_ptr<UiTableWork> table_work;
    std::vector<float> table_extra_height, column_height;
    // A captioned table's own box inside its rect (the captions sit outside its border):
    // the top captions' height and the grid's height; a negative height when it has none.
    std::vector<float> table_box_top, table_box_height;
    // The multi-column flow being fragmented: the start of every column (the first at 0)
    // and the used height of every closed one.
    std::vector<float> column_breaks, column_used;
    uint32_t last_balance_probes = 0;  // probes of the last column balancing
    uint32_t most_balance_probes = 0;  // the most any balancing of the last solve took
    std::vector<uint8_t> slot_marks;
    std::vector<uint32_t> dirty_slots, changed_slots;
    std::vector<UiLayoutRange> ranges;
    uint8_t float_context = 0;
    // Float state, sized only when float_context is set.
    std::vector<uint32_t> float_root;
    std::vector<uint8_t> float_flags;  // bit 0 holds floats, bit 1 placed by the float layout
    std::vector<float> float_x, float_y, float_width;
    std::vector<uint32_t> exclusion_start, exclusion_count;
    struct FloatBox {
        float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
        uint8_t right = 0;
    };
    std::vector<FloatBox> floats;  // margin boxes of the floats of the contexts being laid out
    std::vector<UiTextExclusion> text_exclusions;
    std::vector<std::vector<UiLayoutRange>> range_stack;  // solve ranges saved per nested re-solve
    uint32_t nesting = 0;
    // Flex scratch, per in-flow item of the container being laid out.
    struct FlexItem {
        float base_size = 0.0f, hypothetical_size = 0.0f, min_size = 0.0f, max_size = kLayoutInfinity;
        float outer_extra = 0.0f, grow = 0.0f, shrink = 1.0f, target_size = 0.0f;
        uint8_t frozen = 0;
    };
    std::vector<FlexItem> flex_items;
    std::vector<uint8_t> flex_min_violation, flex_max_violation, flex_baseline_item;
    std::vector<uint32_t> flex_line_ends;
    std::vector<float> flex_cross, flex_line_cross, flex_baseline, flex_shift, flex_line_ascent,
        flex_line_descent;
    uint8_t flex_has_baselines = 0;
    uint32_t last_flex_rounds = 0;  // rounds of the last flexible-length resolution

    // Solve record.
    float last_width = 0.0f, last_height = 0.0f;
    uint8_t last_valid = 0;

    bool Matches(const UiLayoutNodeInputs& nodes, const UiLayoutContainerInputs& containers) const;
    void PrepareSolve(uint32_t n);
    // The rect slot `s` is drawn in: its layout rect, or a captioned table's own box.
    UiLayoutRect DrawnRect(uint32_t s) const;
    // Incremental bookkeeping: the slots of the solve ranges join changed_slots once; the
    // marks of dirty and changed slots return to 0.
    void CollectChanged();
    void ClearMarks();

    // After a solve: scroll owners, extents, clamped offsets, view rectangles, clips and
    // sticky shifts. parents and rects are per input index, as given to the solve.
    void ResolveScroll(const uint32_t* parents, const UiLayoutRect* rects, const UiScrollInputs& in,
                       const UiScrollCanvas& canvas, UiScrollResult& out) const;

    // Moves an element and everything below it without solving again. Both outputs are
    // optional: rects by input index, changed gets the input indexes moved.
    void TranslateSubtree(uint32_t input, float dx, float dy, UiLayoutRect* outRects,
                          std::vector<uint32_t>* changed);
    // The offset of an element's baseline from its top (its last baseline for a flow).
    bool ElementBaseline(const uint8_t* modes, uint32_t input, const UiLayoutBaselineHook* hook,
                         float* out) const;
    bool Baseline(const uint8_t* modes, uint32_t slot, bool last, const UiLayoutBaselineHook* hook,
                  uint32_t depth, float* outY) const;
};

struct UiLayoutSizeSummary {
    float agreed_width = 0.0f, agreed_height = 0.0f;
    uint8_t bits = 0;  // 1 width, 2 height, 4/8 min/max width, 16/32 min/max height agree
};

namespace UiLayout {

// Full solve: writes each node's border box into rects[input]. Does nothing but clear
// last_valid when rects is null, there are no nodes or a required input is missing.
void SolveCanvas(const UiLayoutNodeInputs& nodes, const UiLayoutContainerInputs& containers,
                 float width, float height, UiLayoutCache& cache, UiLayoutRect* rects,
                 const UiLayoutMeasureHooks* hooks);

// The same canvas after a few elements changed: when the size and structure are those of
// the last full solve and no floats or multi-column flows take part, only the subtrees
// below the dirty elements' nearest ancestors whose size does not follow their content (or
// the place-only elements) are solved again and only the rectangles rewritten are copied to
// rects. Otherwise a full solve. Refuses as SolveCanvas does, with {1, none, 0}. Main thread only.
UiLayoutSolveResult SolveCanvasIncremental(const UiLayoutNodeInputs& nodes, const UiLayoutContainerInputs& containers,
                                           float width, float height, const UiLayoutDirtyList& dirty,
                                           UiLayoutCache& cache, UiLayoutRect* rects,
                                           const UiLayoutMeasureHooks* hooks);

// Whether the UiBox size of one axis (axis 1 width, 0 height) is the same value as the
// compact UiElement one, and the finer value when it is.
bool AxisSizeAgrees(int32_t boxLength, bool boxPercent, int16_t compact, bool compactPercent,
                    float& agreed);
UiLayoutSizeSummary SizeAgreement(const UiLayoutNodeInputs& nodes, uint32_t input);
UiLayoutSizeSummary NodeSizeSummary(const UiLayoutNodeInputs& nodes, uint32_t input);
// Axis 0 x, 1 y. The UiBox gap when it rounds to the UiFlex one, else the UiFlex one.
float EffectiveGap(const UiLayoutNodeInputs& nodes, const UiLayoutContainerInputs& containers,
                   uint32_t input, int axis);

struct Distribution {
    float lead = 0.0f, spacing = 0.0f;
};
Distribution StackJustify(uint8_t mode, float free, float gap, uint32_t count);
Distribution DistributeContent(uint8_t mode, float free, uint32_t count);

// A percentage box length (2^24 = 100 %) of a reference, truncated toward zero to 1/64 px.
float PercentOf(int32_t value, float reference);

// Column readers with their out-of-range rules.
inline uint8_t ReadMode(uint8_t v) { return v >= 8 ? 0 : v; }
inline uint8_t ReadStackAlign(uint8_t v) { return v > 4 ? 0 : v; }
inline uint8_t ReadAlign(uint8_t v) { return v > 10 ? 0 : v; }
inline bool IsKeyword(int32_t v) {
    return static_cast<uint32_t>(v) == 0x80000000u || static_cast<uint32_t>(v) == 0x80000001u;
}

}  // namespace UiLayout

}  // namespace Oskeldar::Quorvane::Ui
