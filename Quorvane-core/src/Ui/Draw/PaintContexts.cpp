#include "Ui/Draw/PaintContexts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Oskeldar::Quorvane::Ui {

bool InvertAffine2D(const Affine2D& t, Affine2D& out) {
    const double a = t.a, b = t.b, c = t.c, d = t.d, tx = t.tx, ty = t.ty;
    const double det = a * d - c * b;
    // !(x > eps) also refuses NaN.
    if (!(std::fabs(det) > 1e-20)) return false;
    out.a = float(d / det);
    out.b = float(-b / det);
    out.c = float(-c / det);
    out.d = float(a / det);
    out.tx = float((c * ty - d * tx) / det);
    out.ty = float((b * tx - a * ty) / det);
    return true;
}

UiScissor TransformRectToCanvas(const Affine2D& t, float x, float y, float w, float h, float cw, float ch) {
    const float xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + h, y + h};
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int i = 0; i < 4; ++i) {
        const float px = t.a * xs[i] + t.c * ys[i] + t.tx, py = t.b * xs[i] + t.d * ys[i] + t.ty;
        if (i == 0) {
            x0 = x1 = px;
            y0 = y1 = py;
        } else {
            x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
        }
    }
    return {x0 / cw, y0 / ch, x1 / cw, y1 / ch};
}

bool IsIdentity(const Affine2D& t) {
    return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.tx == 0 && t.ty == 0;
}

PaintContextGpu PaintContext::ToGpu(uint32_t maskSlot) const {
    const float W = canvasWidth > 0 ? canvasWidth : 1, H = canvasHeight > 0 ? canvasHeight : 1;
    PaintContextGpu g{};
    const Affine2D& t = transform;
    g.v[0] = t.a;
    g.v[1] = t.b * W / H;
    g.v[2] = t.c * H / W;
    g.v[3] = t.d;
    g.v[4] = t.tx / W;
    g.v[5] = t.ty / H;
    g.v[6] = float(kind);
    g.v[7] = float(maskSlot);
    const Affine2D& p = clipTransform;
    const float m[6] = {p.a * W, p.b * W, p.c * H, p.d * H, p.tx, p.ty};
    if (kind == kPaintContextMask) {
        const float mw = maskWidth > 0 ? maskWidth : 1, mh = maskHeight > 0 ? maskHeight : 1;
        const float out[6] = {m[0] / mw, m[1] / mh, m[2] / mw, m[3] / mh, m[4] / mw - maskX / mw, m[5] / mh - maskY / mh};
        std::memcpy(g.v + 8, out, sizeof out);
    } else {
        const float sx = clipWidth > 0 ? 1 / clipWidth : 0, sy = clipHeight > 0 ? 1 / clipHeight : 0;
        const float out[6] = {m[0] * sx, m[1] * sy, m[2] * sx, m[3] * sy, m[4] * sx, m[5] * sy};
        std::memcpy(g.v + 8, out, sizeof out);
    }
    return g;
}

uint16_t PaintContextSet::Append(const PaintContext& entry) {
    if (table.size() >= kMaxPaintContexts) {
        ++overflow;
        return 0;
    }
    table.push_back(entry);
    return uint16_t(table.size() - 1);
}

bool PaintContextSet::IsTransformed(const PaintContextSet* set, uint32_t index) {
    if (!set || index == 0 || index >= set->table.size()) return false;
    return !IsIdentity(set->table[index].transform);
}

bool PaintContextSet::WriteGpuRecords(const PaintContextSet* set, const UiSpriteSlotView& slots, std::vector<float>& out) {
    const bool full = set && set->transformsValid && !set->table.empty();
    const size_t count = full ? std::min<size_t>(set->table.size(), kMaxPaintContexts) : 1;
    out.resize(count * kPaintContextWords);
    const PaintContextGpu identity = PaintContext{}.ToGpu(0);
    std::memcpy(out.data(), identity.v, sizeof identity.v);
    for (size_t i = 1; i < count; ++i) {
        const PaintContext& e = set->table[i];
        const bool mapped = slots.valid && slots.slots && e.maskId != 0 && e.maskId < slots.count;
        const PaintContextGpu g = e.ToGpu(mapped ? slots.slots[e.maskId] : 0);
        std::memcpy(out.data() + i * kPaintContextWords, g.v, sizeof g.v);
    }
    return count > 1;
}

bool PaintContextViewUsable(const UiElementView& v) {
    using C = UiElementView;
    for (C::Column c : {C::kEntityId, C::kParent, C::kCanvas, C::kRx, C::kRy, C::kRw, C::kRh, C::kZ, C::kDepth,
                        C::kFlags, C::kState, C::kTags})
        if (!v.columns[c]) return false;
    return true;
}

bool ElementClipsChildren(const UiElementView& v, uint64_t row) {
    const uint8_t* scroll = v.Col<uint8_t>(UiElementView::kScroll);
    if (scroll && (scroll[row] & 0x3u)) return true;
    return (v.Col<uint16_t>(UiElementView::kFlags)[row] & 0x20u) != 0;
}

bool AnyElementClips(const UiElementView* views, uint32_t viewCount) {
    for (uint32_t i = 0; views && i < viewCount; ++i) {
        if (!PaintContextViewUsable(views[i])) continue;
        for (uint64_t r = 0; r < views[i].rows; ++r)
            if (ElementClipsChildren(views[i], r)) return true;
    }
    return false;
}

void PaintContextSet::OrderElements(const UiElementView* views, uint32_t viewCount) {
    viewFirst.assign(1, 0);
    elementView.clear();
    entityIndex.clear();
    uint32_t total = 0;
    for (uint32_t i = 0; views && i < viewCount; ++i) {
        const uint32_t rows = PaintContextViewUsable(views[i]) ? uint32_t(views[i].rows) : 0;
        for (uint32_t r = 0; r < rows; ++r) {
            elementView.push_back(i);
            entityIndex.push_back({views[i].Col<uint64_t>(UiElementView::kEntityId)[r], total + r});
        }
        total += rows;
        viewFirst.push_back(total);
    }
    std::sort(entityIndex.begin(), entityIndex.end(),
              [](const PaintContextEntityIndex& a, const PaintContextEntityIndex& b) { return a.entity < b.entity; });
    uint32_t start[256] = {};
    for (uint32_t e = 0; e < total; ++e) {
        const UiElementView& v = views[elementView[e]];
        ++start[v.Col<uint8_t>(UiElementView::kDepth)[e - viewFirst[elementView[e]]]];
    }
    uint32_t sum = 0;
    for (uint32_t& s : start) {
        const uint32_t n = s;
        s = sum;
        sum += n;
    }
    order.resize(total);
    for (uint32_t e = 0; e < total; ++e) {
        const UiElementView& v = views[elementView[e]];
        order[start[v.Col<uint8_t>(UiElementView::kDepth)[e - viewFirst[elementView[e]]]]++] = e;
    }
    clip.assign(total, UiScissor{});
    done.assign(total, 0);
}

int64_t PaintContextSet::Parent(const UiElementView* views, uint32_t e) const {
    const uint32_t view = elementView[e];
    const uint64_t parent = views[view].Col<uint64_t>(UiElementView::kParent)[e - viewFirst[view]];
    const auto it = std::lower_bound(entityIndex.begin(), entityIndex.end(), parent,
                                     [](const PaintContextEntityIndex& x, uint64_t id) { return x.entity < id; });
    if (it == entityIndex.end() || it->entity != parent || !done[it->element]) return -1;
    return it->element;
}

void PaintContextSet::BuildClipOnly(const UiElementView* views, uint32_t viewCount) {
    OrderElements(views, viewCount);
    for (const uint32_t e : order) {
        UiScissor c;
        const int64_t p = Parent(views, e);
        if (p >= 0) {
            c = clip[size_t(p)];
            const UiElementView& pv = views[elementView[size_t(p)]];
            const uint64_t row = uint64_t(p) - viewFirst[elementView[size_t(p)]];
            if (ElementClipsChildren(pv, row)) {
                const float x0 = UnpackUiPosition(pv.Col<uint16_t>(UiElementView::kRx)[row], 1);
                const float y0 = UnpackUiPosition(pv.Col<uint16_t>(UiElementView::kRy)[row], 1);
                const float x1 = x0 + UnpackUiPosition(pv.Col<uint16_t>(UiElementView::kRw)[row], 1);
                const float y1 = y0 + UnpackUiPosition(pv.Col<uint16_t>(UiElementView::kRh)[row], 1);
                c = {std::max(c.x0, x0), std::max(c.y0, y0), std::min(c.x1, x1), std::min(c.y1, y1)};
            }
        }
        clip[e] = c;
        done[e] = 1;
    }
}

}  // namespace Oskeldar::Quorvane::Ui
