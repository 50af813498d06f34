#include "Ui/Draw/PaintContexts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Host/Log.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/TextStore/UiContextTable.h"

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

namespace {

bool HasTransform(const PaintRecord& r) {
    // Written as "not equal" so that NaN counts as a transform.
    return !(r.xa == 1 && r.xb == 0 && r.xc == 0 && r.xd == 1) ||
           !(r.xe == 0 && r.xf == 0 && r.xew == 0 && r.xfw == 0 && r.xeh == 0 && r.xfh == 0);
}

constexpr uint8_t kPaintClipFlag = 0x10;
constexpr uint8_t kPaintOwnClipFlag = 0x40;

bool& OverflowWarned() {
    static bool warned = false;
    return warned;
}

const PaintRecord* FindRecord(const PaintDrawView& paint, uint64_t entity) {
    const PaintRecord* end = paint.records + paint.recordCount;
    const PaintRecord* it =
        std::lower_bound(paint.records, end, entity, [](const PaintRecord& r, uint64_t e) { return r.entity < e; });
    return (it != end && it->entity == entity) ? it : nullptr;
}

// a after b: (a o b)(p) = a(b(p)).
Affine2D Compose(const Affine2D& a, const Affine2D& b) {
    return {a.a * b.a + a.c * b.b, a.b * b.a + a.d * b.b, a.a * b.c + a.c * b.d,
            a.b * b.c + a.d * b.d, a.a * b.tx + a.c * b.ty + a.tx, a.b * b.tx + a.d * b.ty + a.ty};
}

UiScissor Intersect(const UiScissor& a, const UiScissor& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Canvas pixels to the owner's local pixels; a singular transform gives a shape that holds
// nothing.
Affine2D ClipTransform(const Affine2D& t, float x, float y) {
    Affine2D inv;
    if (!InvertAffine2D(t, inv)) return {0, 0, 0, 0, -1e30f - x, -1e30f - y};
    inv.tx -= x;
    inv.ty -= y;
    return inv;
}

}  // namespace

bool PaintViewNeedsContexts(const PaintDrawView& paint) {
    for (uint64_t i = 0; paint.records && i < paint.recordCount; ++i)
        if (HasTransform(paint.records[i]) || (paint.records[i].flags & kPaintClipFlag)) return true;
    return false;
}

void BuildPaintContexts(const UiElementView* views, uint32_t viewCount, const PaintDrawView& paint,
                        PaintContextSet& set) {
    set.OrderElements(views, viewCount);
    const size_t n = set.order.size();
    set.drawContext.assign(n, 0);
    set.childContext.assign(n, 0);
    set.childClip.assign(n, UiScissor{});
    set.outerContext.assign(n, 0);
    set.outerClip.assign(n, UiScissor{});
    set.table.assign(1, PaintContext{});
    set.overflow = 0;
    set.transformsValid = true;
    using C = UiElementView;
    for (const uint32_t e : set.order) {
        const UiElementView& v = views[set.elementView[e]];
        const uint64_t row = e - set.viewFirst[set.elementView[e]];
        const uint64_t canvasId = v.Col<uint64_t>(C::kCanvas)[row];
        const CanvasSize* canvas = nullptr;
        for (uint32_t i = 0; paint.canvases && i < paint.canvasCount; ++i)
            if (paint.canvases[i].canvas == canvasId) {
                canvas = &paint.canvases[i];
                break;
            }
        if (!canvas || !(canvas->width > 0) || !(canvas->height > 0)) {
            set.clip[e] = UiScissor{};
            set.done[e] = 1;
            continue;
        }
        const float cw = canvas->width, ch = canvas->height;
        const int64_t parent = set.Parent(views, e);
        const uint16_t h = parent >= 0 ? set.childContext[size_t(parent)] : 0;
        const UiScissor inherited = parent >= 0 ? set.childClip[size_t(parent)] : UiScissor{};
        const Affine2D P = set.table[h].transform;

        const uint64_t entity = v.Col<uint64_t>(C::kEntityId)[row];
        float x = UnpackUiPosition(v.Col<uint16_t>(C::kRx)[row], cw);
        float y = UnpackUiPosition(v.Col<uint16_t>(C::kRy)[row], ch);
        float w = UnpackUiPosition(v.Col<uint16_t>(C::kRw)[row], cw);
        float bh = UnpackUiPosition(v.Col<uint16_t>(C::kRh)[row], ch);
        UiContextRect exact;
        if ((v.Col<uint8_t>(C::kState)[row] & UiContextTable::kCutBit) && UiContextTable::Instance().Find(entity, exact))
            x = exact.x, y = exact.y, w = exact.width, bh = exact.height;

        const PaintRecord* r = paint.records ? FindRecord(paint, entity) : nullptr;
        const bool transformed = r && HasTransform(*r);
        const bool clipped = r && (r->flags & kPaintClipFlag);
        Affine2D T = P;
        if (transformed) {
            const float ox = x + r->xox + r->xoxp / 100 * w, oy = y + r->xoy + r->xoyp / 100 * bh;
            const float tx = r->xe + r->xew / 100 * w + r->xeh / 100 * bh;
            const float ty = r->xf + r->xfw / 100 * w + r->xfh / 100 * bh;
            // p -> M (p - o) + o + t
            const Affine2D L{r->xa, r->xb, r->xc, r->xd, ox + tx - (r->xa * ox + r->xc * oy),
                             oy + ty - (r->xb * ox + r->xd * oy)};
            T = Compose(P, L);
        }
        UiScissor own = inherited;
        uint16_t context = h;
        if (transformed || clipped) {
            PaintContext ctx = set.table[h];
            ctx.transform = T;
            if (!InvertAffine2D(T, ctx.inverse)) ctx.inverse = Affine2D{};
            ctx.canvasWidth = cw, ctx.canvasHeight = ch;
            if (clipped) {
                const PaintRecordLayer& mask = r->layers[3];
                ctx.kind = kPaintContextMask;
                ctx.clipTransform = ClipTransform(T, x, y);
                ctx.clipWidth = w, ctx.clipHeight = bh;
                ctx.maskX = mask.x, ctx.maskY = mask.y, ctx.maskWidth = mask.w, ctx.maskHeight = mask.h;
                if (mask.rasterWidth > 0 && mask.rasterHeight > 0) {
                    const float sx = w / mask.rasterWidth, sy = bh / mask.rasterHeight;
                    ctx.maskX *= sx, ctx.maskWidth *= sx, ctx.maskY *= sy, ctx.maskHeight *= sy;
                }
                ctx.maskId = mask.slot;
                ctx.entity = entity;
                own = Intersect(inherited, TransformRectToCanvas(T, x + r->clipBounds[0], y + r->clipBounds[1],
                                                                 r->clipBounds[2], r->clipBounds[3], cw, ch));
            }
            context = set.Append(ctx);
        }
        set.clip[e] = own;
        set.drawContext[e] = context;
        set.done[e] = 1;
        const bool ownClip = clipped && (r->flags & kPaintOwnClipFlag) && !transformed;
        set.outerContext[e] = ownClip ? h : context;
        set.outerClip[e] = ownClip ? inherited : own;
        if (ownClip && !ElementClipsChildren(v, row)) {
            // Rounded corners alone leave the descendants as the parent had them.
            set.childClip[e] = inherited;
            set.childContext[e] = h;
        } else if (ElementClipsChildren(v, row)) {
            set.childClip[e] = Intersect(own, TransformRectToCanvas(T, x, y, w, bh, cw, ch));
            if (T.b != 0 || T.c != 0) {
                PaintContext ctx = set.table[context];
                ctx.kind = kPaintContextBoxClip;
                ctx.canvasWidth = cw, ctx.canvasHeight = ch;
                ctx.clipTransform = ClipTransform(T, x, y);
                ctx.clipWidth = w, ctx.clipHeight = bh;
                ctx.maskId = 0;
                ctx.entity = entity;
                set.childContext[e] = set.Append(ctx);
            } else {
                set.childContext[e] = context;
            }
        } else {
            set.childClip[e] = own;
            set.childContext[e] = context;
        }
    }
    if (set.overflow != 0 && !OverflowWarned()) {
        OverflowWarned() = true;
        LogLine::BeginWarn() << "[UiPaint] " << set.overflow << " elements need a transform or clip context past the "
                             << kMaxPaintContexts
                             << " a frame holds; they and their subtrees draw and hit-test untransformed and unclipped.";
    }
}

bool Detail::PaintContextOverflowWarned() { return OverflowWarned(); }

PaintContextCache& PaintContextCache::Instance() {
    static PaintContextCache cache;
    return cache;
}

PaintContextResult PaintContextCache::Get(uint64_t frameNumber, const UiElementView* views, uint32_t count,
                                          const PaintDrawView& paint) {
    if (!views) count = 0;
    const void* keyIds = count ? views[0].columns[UiElementView::kEntityId] : nullptr;
    const void* keyFlags = count ? views[0].columns[UiElementView::kFlags] : nullptr;
    uint64_t keyRows = 0;
    for (uint32_t i = 0; i < count; ++i) keyRows += views[i].rows;
    if (valid && frame == frameNumber && viewCount == count && ids == keyIds && flags == keyFlags && rows == keyRows) {
        ++reuseCount;
        return {&set, hasContexts};
    }
    ++buildCount;
    frame = frameNumber, viewCount = count, ids = keyIds, flags = keyFlags, rows = keyRows;
    valid = true;
    hasContexts = AnyElementClips(views, count);
    set.transformsValid = false;
    if (PaintViewNeedsContexts(paint)) {
        BuildPaintContexts(views, count, paint, set);
        hasContexts = true;
    } else if (hasContexts) {
        set.BuildClipOnly(views, count);
    }
    return {&set, hasContexts};
}

}  // namespace Oskeldar::Quorvane::Ui
