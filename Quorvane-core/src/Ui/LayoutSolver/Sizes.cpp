// Sizes the passes share: the outer width and stack height of a child, the sizes the text
// measurer asks for through a size query, containing blocks, the percent height reference,
// flex frames with their margins, and the column geometry of multi-column flows.
#include <algorithm>
#include <cmath>

#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {


// Rounds px to whole 1/64 px, halves upward: 10.01 gives 640.64, then 641. NaN maps to a value
// below the clamp range, so no real length can produce it, and infinities land on the clamp's
// ends.
int64_t ToSixtyFourths(float v) {
    if (std::isnan(v)) return -2147483648LL;
    const double x = std::floor(static_cast<double>(v) * 64.0 + 0.5);
    return static_cast<int64_t>(std::clamp(x, -2147483646.0, 2147483647.0));
}

uint8_t ReadAlignCode(uint8_t v) { return UiLayout::ReadAlign(v); }

}  // namespace

// A box sized to its content reads the cached max-content width, so the intrinsic widths must be
// measured first.
float UiLayoutSolver::ChildOuterWidth(uint32_t slot) const {
    const uint32_t i = cache->slot_input[slot];
    float w;
    if (in.ui_szm[i] & 1u) {
        w = cache->max_content_width[slot];
    } else {
        const float e = ElementWidth(i);
        // The comparison is false for NaN as well as for negative widths, so both count as 0
        // before the clamp.
        w = (e > 0.0f && !(in.ui_units[i] & 4u)) ? e : 0.0f;
    }
    return ClampWidth(i, w);
}

// The content-sized bit is tested first and wins over bit 8 of ui_units. A height with only bit 8
// set is a share of a container's height, which is not looked up here, so it enters the clamp as
// 0.
float UiLayoutSolver::StackChildHeight(uint32_t slot) const {
    const uint32_t i = cache->slot_input[slot];
    if (in.ui_szm[i] & 2u) return ClampHeight(i, cache->measured_height[slot]);
    if (in.ui_units[i] & 8u) return ClampHeight(i, 0.0f);
    return ClampHeight(i, std::max(ElementHeight(i), 0.0f));
}

// Starts from the stack height and refines it only in the height pass of a full solve, for a child
// whose inline host is a real node; an index of n or more means no host.
float UiLayoutSolver::InlineChildHeight(uint32_t slot) const {
    float h = StackChildHeight(slot);
    const uint32_t i = cache->slot_input[slot];
    if (!height_pass_active || !cache->full_path || !in.inline_host || in.inline_host[i] >= n) return h;
    const float c = PercentHeightBasis(slot);
    // A negative basis means the container's height is indefinite; the anchors are then skipped
    // and the stack height stays.
    if ((in.ui_units[i] & 8u) && c >= 0.0f) {
        // Anchors are fractions of 65535: from 0 to 13107 with a basis of 200 spans 40 px.
        const float span = (static_cast<float>(in.ui_any1[i]) - static_cast<float>(in.ui_any0[i])) / 65535.0f * c;
        h = AnchoredHeight(slot, cache->measured_height[slot], span, c);
    }
    float hi = kLayoutInfinity;
    float lo = 0.0f;
    if (in.size_agreement[i] & 32u) hi = ResolveLength(i, UiLayoutLen::kBmaxh, c, kLayoutInfinity);
    else if (in.ui_maxh[i] != 0) hi = in.ui_maxh[i];
    if (in.size_agreement[i] & 16u) {
        lo = UiLayout::IsKeyword(in.box[UiLayoutLen::kBminh][i]) ? 0.0f
                                                                  : ResolveLength(i, UiLayoutLen::kBminh, c, 0.0f);
    } else {
        lo = in.ui_minh[i];
    }
    // The minimum is applied last, so it beats a smaller maximum: h 50, hi 30, lo 40 gives 40.
    return std::max(std::min(h, hi), lo);
}

// An atomic inline's width in a line of unbounded width (`widest`) or in its narrowest
// line: a box sized to its content takes its max-content or min-content width, one sized
// to its min-content keeps that in both.
bool UiLayoutSolver::IntrinsicLineSize(const void* solver, uint32_t input, bool widest, UiLayoutSize* out) {
    const auto& S = *static_cast<const UiLayoutSolver*>(solver);
    if (input >= S.n || !out) return false;
    const uint32_t slot = S.cache->input_slot[input];
    const uint8_t szm = S.in.ui_szm[input];
    const uint8_t kind = (szm >> 2) & 3u;
    if ((szm & 1u) && kind != 2 && (S.cache->full_path || kind != 0)) {
        const float mx = S.cache->max_content_width[slot], mn = S.cache->min_content_width[slot];
        // With max-content 120 and min-content 80, the widest line gets 120 and the narrowest 80,
        // while kind 1 gets 80 in both. Taking max and min of the pair keeps the order right even
        // if the cached max is the smaller.
        out->width = S.ClampWidth(input, widest && kind != 1 ? std::max(mx, mn) : std::min(mx, mn));
    } else {
        out->width = S.ChildOuterWidth(slot);
    }
    out->height = S.InlineChildHeight(slot);
    return true;
}

bool UiLayoutSolver::IntrinsicChildSize(const void* solver, uint32_t input, UiLayoutSize* out) {
    return IntrinsicLineSize(solver, input, false, out);
}

bool UiLayoutSolver::IntrinsicMaxChildSize(const void* solver, uint32_t input, UiLayoutSize* out) {
    return IntrinsicLineSize(solver, input, true, out);
}

bool UiLayoutSolver::PlacedChildSize(const void* solver, uint32_t input, UiLayoutSize* out) {
    const auto& S = *static_cast<const UiLayoutSolver*>(solver);
    if (input >= S.n || !out) return false;
    const uint32_t slot = S.cache->input_slot[input];
    // The height pass takes the width already in rects, so widths must be solved before it; at
    // other times the outer width stands in.
    out->width = S.height_pass_active ? S.cache->rects[slot].w : S.ChildOuterWidth(slot);
    out->height = S.InlineChildHeight(slot);
    return true;
}

// Without a container this is the canvas. A valid inline rect comes next, and otherwise the
// container's rect less its borders, which are stored in 1/64 px: 96 takes off 1.5 px.
UiLayoutRect UiLayoutSolver::ContainingBlock(uint32_t slot) const {
    const UiLayoutCache& c = *cache;
    const uint32_t a = c.abs_container[slot];
    if (a == kNone) return canvas_rect;
    const uint32_t ai = c.slot_input[a];
    if (in.inline_rect && in.inline_rect_valid && in.inline_rect_valid[ai]) return in.inline_rect[ai];
    const UiLayoutRect& r = c.rects[a];
    const float l = in.ui_bdl[ai] / 64.0f, t = in.ui_bdt[ai] / 64.0f;
    const float rr = in.ui_bdr[ai] / 64.0f, b = in.ui_bdb[ai] / 64.0f;
    return {r.x + l, r.y + t, std::max(r.w - l - rr, 0.0f), std::max(r.h - t - b, 0.0f)};
}

// Returns -1 when there is no definite height to take a percentage of. In the height pass a
// parent's height comes from DefiniteContentHeight rather than from its rect.
float UiLayoutSolver::PercentHeightReference(uint32_t slot) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[slot];
    const uint32_t p = c.parent_slot[slot];
    if (IsOutOfFlow(i)) return height_pass_active ? -1.0f : ContainingBlock(slot).h;
    if (p == kNone) return canvas_rect.h;
    if (height_pass_active) return DefiniteContentHeight(p);
    return c.height_definite[p] ? ContentRect(p).h : -1.0f;
}

UiLayoutMargins UiLayoutSolver::MarginPair(uint32_t slot, uint32_t a, uint32_t b, float reference, bool swap) const {
    const uint32_t i = cache->slot_input[slot];
    UiLayoutMargins m{ResolveLengthOrZero(i, a, reference), ResolveLengthOrZero(i, b, reference),
                      UiLayout::IsKeyword(in.box[a][i]), UiLayout::IsKeyword(in.box[b][i])};
    // The auto flags must move with their values: start 10 and end auto become start auto and end
    // 10.
    if (swap) {
        std::swap(m.start, m.end);
        std::swap(m.start_auto, m.end_auto);
    }
    return m;
}

// Vertical margins also resolve percentages against the content width, as CSS requires. Only
// wrap-reverse swaps the cross pair; a reversed direction swaps the main pair.
UiLayoutMargins UiLayoutSolver::CrossMargins(uint32_t slot, const UiFlexFrame& f) const {
    return f.horizontal ? MarginPair(slot, UiLayoutLen::kMgt, UiLayoutLen::kMgb, f.content.w, f.wrap_reverse)
                        : MarginPair(slot, UiLayoutLen::kMgl, UiLayoutLen::kMgr, f.content.w, f.wrap_reverse);
}

UiLayoutMargins UiLayoutSolver::MainMargins(uint32_t slot, const UiFlexFrame& f) const {
    return f.horizontal ? MarginPair(slot, UiLayoutLen::kMgl, UiLayoutLen::kMgr, f.content.w, f.reverse)
                        : MarginPair(slot, UiLayoutLen::kMgt, UiLayoutLen::kMgb, f.content.w, f.reverse);
}

float UiLayoutSolver::FrameDefiniteHeight(uint32_t slot, const UiLayoutRect& content) const {
    if (height_pass_active) return DefiniteContentHeight(slot);
    return cache->height_definite[slot] ? content.h : -1.0f;
}

// Bits 0-1 of ui_fdir hold the direction and bits 2-3 the wrap mode, where 3 reads as no wrap. A
// value of 9 is direction 1 with wrap 2: a reversed row that wraps in reverse.
void UiLayoutSolver::MakeFlexFrame(UiFlexFrame& f, uint32_t slot, const UiLayoutRect& content) const {
    const uint32_t i = cache->slot_input[slot];
    const uint8_t dir = ct.ui_fdir[i] & 3u;
    uint8_t wrap = (ct.ui_fdir[i] >> 2) & 3u;
    if (wrap > 2) wrap = 0;
    f = UiFlexFrame();
    f.content = content;
    f.horizontal = dir <= 1 ? 1 : 0;
    f.reverse = (dir == 1 || dir == 3) ? 1 : 0;
    f.wraps = wrap != 0;
    f.wrap_reverse = wrap == 2;
    f.main_indefinite = !f.horizontal && (in.ui_szm[i] & 2u) ? 1 : 0;
    const float definite = FrameDefiniteHeight(slot, content);
    f.main_size = f.horizontal ? content.w : content.h;
    f.cross_size = f.horizontal ? content.h : content.w;
    // The avail fields carry -1 for an indefinite height, while the size fields keep the content
    // rect's number.
    f.main_avail = f.horizontal ? content.w : definite;
    f.cross_avail = f.horizontal ? definite : content.w;
    // Gap's axis 0 is the horizontal gap, the opposite of the kHeight and kWidth numbering.
    f.main_gap = Gap(i, f.horizontal ? 0 : 1);
    f.cross_gap = Gap(i, f.horizontal ? 1 : 0);
    f.justify = ReadAlignCode(ct.ui_fjc[i]);
    f.align_items = ReadAlignCode(ct.ui_fai[i]);
    f.align_content = ReadAlignCode(ct.ui_fac[i]);
    f.align_items_raw = ct.ui_fai[i];
}

// Since c columns need c widths and c - 1 gaps, adding one gap to the room lets it divide evenly
// by width plus gap. With 640 px available, a 16 px gap and 200 px columns, 41984 / 13824 gives 3
// columns, a stride of 13994 and a remainder of 2.
UiColumnGeometry UiLayoutSolver::ColumnGeometry(uint32_t slot, float available) const {
    const uint32_t i = cache->slot_input[slot];
    const int64_t g = ToSixtyFourths(Gap(i, 0));
    const int64_t a = ToSixtyFourths(available);
    const int64_t w = in.ui_cols[i] & 0x1FFFFFu;
    int64_t c = (in.ui_cols[i] >> 21) & 0x1FFu;
    const int64_t f = a + g;
    if (w != 0) {
        // A gap as negative as the column width would divide by zero or below it.
        const int64_t k = w + g > 0 ? std::max<int64_t>(f / (w + g), 1) : 1;
        // A declared count is only an upper limit once a width is set too.
        c = c == 0 ? k : std::min(c, k);
    }
    if (c <= 0) c = 1;
    UiColumnGeometry r;
    r.count = c;
    const int64_t column = std::max<int64_t>(f / c - g, 0);
    r.stride = column + g;
    r.column_width = static_cast<float>(column / 64.0);
    r.remainder = std::max<int64_t>(f - c * r.stride, 0);
    return r;
}

// Adds the rounded share k / count of the remainder instead of summing rounded columns, so errors
// don't build up. With stride 13994, remainder 2 and count 3, columns 1 and 2 start at 13995 and
// 27989 sixty-fourths.
float UiLayoutSolver::ColumnOffset(const UiColumnGeometry& g, int64_t k) {
    const int64_t c = g.count > 0 ? g.count : 1;
    return static_cast<float>((k * g.stride + (2 * k * g.remainder + c) / (2 * c)) / 64.0);
}

}  // namespace Oskeldar::Quorvane::Ui
