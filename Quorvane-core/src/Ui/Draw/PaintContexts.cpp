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

}  // namespace Oskeldar::Quorvane::Ui
