// Scroll resolution after a solve: the solver places everything unscrolled; this walks the
// slots breadth-first so every parent's offset and clip is final before its children's.
#include "Ui/LayoutSolver/Scroll.h"

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane::Ui {

namespace {

template <class T>
T At(const T* a, uint32_t i) {
    return a ? a[i] : T{};
}

uint8_t PositionOf(const UiScrollInputs& in, uint32_t i) {
    if (!in.box_present || !in.ui_bflags) return 0;
    const uint8_t p = (in.ui_bflags[i] >> 8) & 7u;
    return p >= 5 ? 0 : p;
}

float Fraction64(int32_t v, float reference) { return UiLayout::PercentOf(v, reference); }

// The shift of a sticky box on one axis: the far inset first, then the near one, each
// held inside the parent's limits.
float StickyShift(bool nearOn, float nearInset, bool farOn, float farInset, float portStart, float portSize,
                  float start, float size, float limitStart, float limitEnd) {
    float d = 0.0f;
    if (farOn) {
        const float m = std::max((portStart + portSize - farInset) - (start + size), std::min(0.0f, limitStart - start));
        if (m < 0.0f) d = m;
    }
    if (nearOn) {
        const float c = std::min(portStart + nearInset - start, std::max(0.0f, limitEnd - (start + size)));
        if (c > 0.0f) d += c;
    }
    return d;
}

UiLayoutClip Edges(const UiScrollInputs& in, uint32_t input, uint32_t slot) {
    if (in.box_edges) {
        const float* e = in.box_edges + 4ull * slot;
        return {e[0], e[1], e[2], e[3]};
    }
    const uint32_t p = At(in.ui_fpad, input);
    return {static_cast<float>(p & 0xFFu), static_cast<float>(p >> 8 & 0xFFu),
            static_cast<float>(p >> 16 & 0xFFu), static_cast<float>(p >> 24)};
}

}  // namespace

float UiLayout::ResolveMarginSide(int32_t value, bool percent, float reference) {
    if (IsKeyword(value)) return 0.0f;
    return percent ? Fraction64(value, reference) : static_cast<float>(value / 64.0);
}

UiLayout::StickyInsets UiLayout::ResolveStickyInsets(const UiScrollInputs& in, uint32_t i,
                                                     const UiLayoutRect& S) {
    StickyInsets r;
    const int32_t* arrays[4] = {in.ui_inl, in.ui_int, in.ui_inr, in.ui_inb};
    const uint32_t bu = At(in.ui_bunits, i);
    for (int k = 0; k < 4; ++k) {
        if (!arrays[k]) continue;
        const int32_t v = arrays[k][i];
        if (static_cast<uint32_t>(v) == 0x80000000u) continue;
        r.active[k] = true;
        if (static_cast<uint32_t>(v) == 0x80000001u) continue;
        const float ref = (k % 2 == 0) ? S.w : S.h;
        r.value[k] = ((bu >> (8 + k)) & 1u) ? Fraction64(v, ref) : static_cast<float>(v / 64.0);
    }
    return r;
}

void UiLayoutCache::ResolveScroll(const uint32_t* parents, const UiLayoutRect* rects,
                                  const UiScrollInputs& in, const UiScrollCanvas& canvas,
                                  UiScrollResult& out) const {
    const uint32_t n = built ? node_count : 0;
    out.count = n;
    out.owner.resize(n);
    out.extent_right.resize(n);
    out.extent_bottom.resize(n);
    out.content_width.resize(n);
    out.content_height.resize(n);
    out.scroll_x.resize(n);
    out.scroll_y.resize(n);
    out.offset_x.resize(n);
    out.offset_y.resize(n);
    out.clip.resize(n);
    out.view.resize(n);
    out.canvas_extent_w = canvas.width;
    out.canvas_extent_h = canvas.height;
    out.canvas_scroll_x = out.canvas_scroll_y = 0.0f;
    if (n == 0 || !parents || !rects) return;

    auto scrolls = [&](uint32_t i) { return (At(in.scroll_flags, i) & 3u) != 0; };
    // Owners. A parent that is not below its child is no parent, as in the solve.
    for (uint32_t s = 0; s < n; ++s) {
        const uint32_t b = slot_input[s];
        const uint32_t p = parents[b];
        if (PositionOf(in, b) == 3) out.owner[b] = UiScrollResult::kNoOwner;
        else if (!(p < b)) out.owner[b] = UiScrollResult::kCanvasOwner;
        else if (scrolls(p)) out.owner[b] = p;
        else out.owner[b] = out.owner[p];
    }
    // Extents.
    std::fill(out.extent_right.begin(), out.extent_right.end(), -kLayoutInfinity);
    std::fill(out.extent_bottom.begin(), out.extent_bottom.end(), -kLayoutInfinity);
    for (uint32_t b = 0; b < n; ++b) {
        const uint32_t o = out.owner[b];
        if (o == UiScrollResult::kNoOwner) continue;
        const float right = rects[b].x + rects[b].w;
        const float bottom = rects[b].y + rects[b].h;
        if (o == UiScrollResult::kCanvasOwner) {
            out.canvas_extent_w = std::max(out.canvas_extent_w, right);
            out.canvas_extent_h = std::max(out.canvas_extent_h, bottom);
        } else {
            out.extent_right[o] = std::max(out.extent_right[o], right);
            out.extent_bottom[o] = std::max(out.extent_bottom[o], bottom);
        }
    }
    // Container sizes and clamped offsets; the padding after the last element scrolls too.
    for (uint32_t b = 0; b < n; ++b) {
        out.content_width[b] = out.content_height[b] = out.scroll_x[b] = out.scroll_y[b] = 0.0f;
        const uint8_t flags = At(in.scroll_flags, b);
        if (!(flags & 3u)) continue;
        const UiLayoutClip e = Edges(in, b, input_slot[b]);
        const UiLayoutRect& r = rects[b];
        float cw = r.w;
        float chh = r.h;
        if (out.extent_right[b] > -kLayoutInfinity) cw = std::max(cw, e.right + out.extent_right[b] - r.x);
        if (out.extent_bottom[b] > -kLayoutInfinity) chh = std::max(chh, e.bottom + out.extent_bottom[b] - r.y);
        out.content_width[b] = cw;
        out.content_height[b] = chh;
        const float sx = At(in.scroll_x, b);
        const float sy = At(in.scroll_y, b);
        if ((flags & 1u) && sx > 0.0f) out.scroll_x[b] = std::min(sx, std::max(cw - r.w, 0.0f));
        if ((flags & 2u) && sy > 0.0f) out.scroll_y[b] = std::min(sy, std::max(chh - r.h, 0.0f));
    }
    if ((canvas.scroll_flags & 1u) && canvas.scroll_x > 0.0f)
        out.canvas_scroll_x = std::min(canvas.scroll_x, std::max(out.canvas_extent_w - canvas.width, 0.0f));
    if ((canvas.scroll_flags & 2u) && canvas.scroll_y > 0.0f)
        out.canvas_scroll_y = std::min(canvas.scroll_y, std::max(out.canvas_extent_h - canvas.height, 0.0f));

    // View rectangles and clips.
    const UiLayoutClip root = (canvas.scroll_flags & 3u)
                                  ? UiLayoutClip{0.0f, 0.0f, canvas.width, canvas.height}
                                  : UiLayoutClip{-kLayoutInfinity, -kLayoutInfinity, kLayoutInfinity,
                                                 kLayoutInfinity};
    for (uint32_t s = 0; s < n; ++s) {
        const uint32_t b = slot_input[s];
        const uint32_t p = parents[b];
        const uint8_t pos = PositionOf(in, b);
        if (pos == 3) {
            out.offset_x[b] = out.offset_y[b] = 0.0f;
            out.clip[b] = root;
        } else if (!(p < b)) {
            out.offset_x[b] = out.canvas_scroll_x;
            out.offset_y[b] = out.canvas_scroll_y;
            out.clip[b] = root;
        } else {
            out.offset_x[b] = out.scroll_x[p] + out.offset_x[p];
            out.offset_y[b] = out.scroll_y[p] + out.offset_y[p];
            UiLayoutClip c = out.clip[p];
            if (scrolls(p)) {
                const UiLayoutRect& v = out.view[p];
                c = {std::max(c.left, v.x), std::max(c.top, v.y), std::min(c.right, v.x + v.w),
                     std::min(c.bottom, v.y + v.h)};
            }
            out.clip[b] = c;
        }
        UiLayoutRect view = rects[b];
        view.x -= out.offset_x[b];
        view.y -= out.offset_y[b];
        out.view[b] = view;
        if (pos != 4 || out.owner[b] == UiScrollResult::kNoOwner) continue;

        // Sticky: shift within the scrollport, never past the parent's content box.
        UiLayoutRect S{0.0f, 0.0f, canvas.width, canvas.height};
        const uint32_t o = out.owner[b];
        if (o != UiScrollResult::kCanvasOwner) {
            const UiLayoutRect& ov = out.view[o];
            const float bl = At(in.ui_bdl, o) / 64.0f, bt = At(in.ui_bdt, o) / 64.0f;
            const float br = At(in.ui_bdr, o) / 64.0f, bb = At(in.ui_bdb, o) / 64.0f;
            S = {ov.x + bl, ov.y + bt, ov.w - bl - br, ov.h - bt - bb};
        }
        const UiLayout::StickyInsets ins = UiLayout::ResolveStickyInsets(in, b, S);
        UiLayoutClip L{-kLayoutInfinity, -kLayoutInfinity, kLayoutInfinity, kLayoutInfinity};
        if (p < b) {
            const UiLayoutRect& pv = out.view[p];
            const UiLayoutClip e = Edges(in, p, input_slot[p]);
            const float bw = std::max(pv.w - e.left - e.right, 0.0f);
            const uint32_t bu = At(in.ui_bunits, b);
            auto margin = [&](const int32_t* a, int k) {
                return a ? UiLayout::ResolveMarginSide(a[b], (bu >> k) & 1u, bw) : 0.0f;
            };
            L = {pv.x + e.left + margin(in.ui_mgl, 0), pv.y + e.top + margin(in.ui_mgt, 1),
                 pv.x + e.left + bw - margin(in.ui_mgr, 2),
                 pv.y + e.top + std::max(pv.h - e.top - e.bottom, 0.0f) - margin(in.ui_mgb, 3)};
        }
        UiLayoutRect& v = out.view[b];
        const float dx = StickyShift(ins.active[0], ins.value[0], ins.active[2], ins.value[2], S.x, S.w, v.x, v.w,
                                     L.left, L.right);
        const float dy = StickyShift(ins.active[1], ins.value[1], ins.active[3], ins.value[3], S.y, S.h, v.y, v.h,
                                     L.top, L.bottom);
        v.x += dx;
        v.y += dy;
        out.offset_x[b] -= dx;
        out.offset_y[b] -= dy;
    }
}

}  // namespace Oskeldar::Quorvane::Ui
