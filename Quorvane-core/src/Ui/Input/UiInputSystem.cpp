#include "Ui/Input/UiInputSystem.h"

#include <algorithm>
#include <cmath>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Host/Redraw.h"
#include "Host/FrameClock.h"
#include "graphics/Input/Input.h"
#include "Ui/CanvasMetrics/UiCanvasMetrics.h"
#include "Ui/Input/InputDevices.h"
#include "Ui/Input/UiEventHandlers.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Vector/UiVectorState.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

using Ecs::DoDB::TableHandle;

constexpr uint32_t kMaxScreenCanvases = 8;
constexpr uint32_t kScreenBit = 1u << 16, kRefreshed = 1u << 24;
constexpr uint8_t kInteractive = 0x40;

bool Eligible(uint64_t tags, uint16_t flags, uint8_t state) {
    return (tags & 1u) && (flags & kInteractive) && !(state & 0x30u);
}

bool InClip(const UiScissor& c, float e, float g) { return c.x0 <= e && e <= c.x1 && c.y0 <= g && g <= c.y1; }

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Whether the entity accepts the point of its unit square as a vector shape.
bool ShapeAccepts(uint64_t entity, float u, float v) { return UiVectorState::Instance().HitTest(entity, u, v); }

}  // namespace

uint16_t CanvasCoord::Encode(float v, float side) {
    if (!(side > 0)) return 21845;
    float r = v / side;
    r = !(r >= -1.0f) ? -1.0f : (r > 2.0f ? 2.0f : r);
    const double c = double((r + 1.0f) * 0.33333334f * 65535.0f);
    if (!(c > 0)) return 0;
    const double q = std::floor(c + 0.5);
    return q >= 65535.0 ? 65535 : uint16_t(q);
}

UiPointerRays& UiPointerRays::Instance() {
    static UiPointerRays rays;
    return rays;
}

UiPlaneHit WorldCanvasPlane::Intersect(const UiWorldCanvasPlane& p, const float origin[3], const float direction[3]) {
    UiPlaneHit out;
    if (!p.valid) return out;
    const float dl = std::sqrt(Dot(direction, direction));
    if (!(dl > 0) || !std::isfinite(dl)) return out;
    const float d[3] = {direction[0] / dl, direction[1] / dl, direction[2] / dl};
    float n[3] = {p.u[1] * p.v[2] - p.u[2] * p.v[1], p.u[2] * p.v[0] - p.u[0] * p.v[2],
                  p.u[0] * p.v[1] - p.u[1] * p.v[0]};
    const float nl = std::sqrt(Dot(n, n));
    if (!(nl > 0) || !std::isfinite(nl)) return out;
    for (float& c : n) c /= nl;
    const float nd = Dot(n, d);
    if (!(std::fabs(nd) >= 1e-6f)) return out;
    const float to[3] = {p.origin[0] - origin[0], p.origin[1] - origin[1], p.origin[2] - origin[2]};
    const float t = Dot(n, to) / nd;
    if (!(t > 0) || !std::isfinite(t)) return out;
    const float uu = Dot(p.u, p.u), vv = Dot(p.v, p.v);
    if (!(uu > 0) || !(vv > 0)) return out;
    const float rel[3] = {origin[0] + d[0] * t - p.origin[0], origin[1] + d[1] * t - p.origin[1],
                          origin[2] + d[2] * t - p.origin[2]};
    out.u = Dot(rel, p.u) / uu;
    out.v = Dot(rel, p.v) / vv;
    out.distance = t;
    out.hit = true;
    return out;
}

UiRayHit RayCastWorldCanvases(const UiWorldCanvasPlane* planes, uint32_t count, const float origin[3],
                              const float direction[3]) {
    UiRayHit best;
    for (uint32_t i = 0; planes && i < count; ++i) {
        const UiWorldCanvasPlane& p = planes[i];
        const UiPlaneHit h = WorldCanvasPlane::Intersect(p, origin, direction);
        if (!h.hit || !(p.width > 0) || !(p.height > 0) || !std::isfinite(h.u) || !std::isfinite(h.v)) continue;
        if (h.u < 0 || h.u > p.width || h.v < 0 || h.v > p.height) continue;
        bool wins = !best.hit;
        if (best.hit) {
            if (std::fabs(h.distance - best.distance) <= 1e-4f) {
                const int16_t bestLayer = planes[best.plane].sortLayer;
                wins = p.sortLayer > bestLayer || (p.sortLayer == bestLayer && p.canvas > best.canvas);
            } else {
                wins = h.distance < best.distance;
            }
        }
        if (wins) best = {1, p.canvas, i, h.distance, h.u, h.v};
    }
    return best;
}

bool IsAbove(const UiHitKey& c, const UiHitKey& b) {
    if (c.sortLayer != b.sortLayer) return c.sortLayer > b.sortLayer;
    if (c.z != b.z) return c.z > b.z;
    if (c.depth != b.depth) return c.depth > b.depth;
    const float x[4] = {c.clip.x0, c.clip.y0, c.clip.x1, c.clip.y1}, y[4] = {b.clip.x0, b.clip.y0, b.clip.x1, b.clip.y1};
    for (int i = 0; i < 4; ++i) {
        // As in the draw order, a NaN decides nothing: the entity ids do.
        if (std::isnan(x[i]) || std::isnan(y[i])) break;
        if (x[i] > y[i]) return true;
        if (x[i] < y[i]) return false;
    }
    return c.entity > b.entity;
}

void UiHitList::Clear() {
    for (auto* v : {&entity, &tags}) v->clear();
    for (auto* v : {&rx, &ry, &rw, &rh, &flags, &context}) v->clear();
    state.clear(), depth.clear(), z.clear(), clip.clear();
    contexts = nullptr;
    canvasWidth = canvasHeight = 0;
}

UiHitList::Result UiHitList::HitTest(int32_t a, int32_t b) const {
    a = std::clamp(a, 0, 65535), b = std::clamp(b, 0, 65535);
    const float e = CanvasCoord::Decode(a), g = CanvasCoord::Decode(b);
    Result best;
    for (uint32_t i = 0; i < entity.size(); ++i) {
        if (!Eligible(tags[i], flags[i], state[i])) continue;
        const bool transformed = contexts && canvasWidth > 0 && canvasHeight > 0 && context[i] != 0;
        if (transformed) {
            if (!InClip(clip[i], e, g)) continue;
            if (best.found && !IsAbove(Key(i), Key(best.index))) continue;
            if (context[i] >= contexts->size()) continue;
            const PaintContext& c = (*contexts)[context[i]];
            const float px = e * canvasWidth, py = g * canvasHeight;
            if (c.kind != kPaintContextPlain) {
                const Affine2D& m = c.clipTransform;
                const float cx = m.a * px + m.c * py + m.tx, cy = m.b * px + m.d * py + m.ty;
                const bool inside = c.kind == kPaintContextBoxClip
                                        ? (0 <= cx && cx <= c.clipWidth && 0 <= cy && cy <= c.clipHeight)
                                        : UiPaintState::Instance().HitTestClip(c.entity, cx, cy);
                if (!inside) continue;
            }
            const Affine2D& inv = c.inverse;
            const float ex = inv.a * px + inv.c * py + inv.tx, ey = inv.b * px + inv.d * py + inv.ty;
            const float x = CanvasCoord::Decode(rx[i]) * canvasWidth, y = CanvasCoord::Decode(ry[i]) * canvasHeight;
            const float w = CanvasCoord::Decode(rw[i]) * canvasWidth, h = CanvasCoord::Decode(rh[i]) * canvasHeight;
            if (!(x <= ex && ex <= x + w && y <= ey && ey <= y + h)) continue;
            if (!ShapeAccepts(entity[i], w > 0 ? (ex - x) / w : 0.5f, h > 0 ? (ey - y) / h : 0.5f)) continue;
        } else {
            const int32_t x = rx[i], xe = int32_t(rx[i]) + rw[i] - 21845;
            const int32_t y = ry[i], ye = int32_t(ry[i]) + rh[i] - 21845;
            if (xe < x || a < x || a > xe || ye < y || b < y || b > ye) continue;
            if (!InClip(clip[i], e, g)) continue;
            if (best.found && !IsAbove(Key(i), Key(best.index))) continue;
            const float u = xe > x ? float(a - x) / float(xe - x) : 0.5f;
            const float v = ye > y ? float(b - y) / float(ye - y) : 0.5f;
            if (!ShapeAccepts(entity[i], u, v)) continue;
        }
        best = {entity[i], i, 1};
    }
    return best;
}

void AddToPointerFrame(UiPointerFrame& f, uint64_t entity, uint8_t events, uint8_t state, uint32_t clicks) {
    const uint32_t n = std::min(f.count, UiPointerFrame::kCapacity);
    for (uint32_t i = 0; i < n; ++i)
        if (f.entries[i].entity == entity) {
            f.entries[i].events |= events;
            f.entries[i].state |= state;
            f.entries[i].clicks += clicks;
            return;
        }
    if (n >= UiPointerFrame::kCapacity) {
        ++f.overflow;
        return;
    }
    f.entries[n] = {entity, events, state, clicks};
    f.count = n + 1;
}

UiPointerSample UiInputSystem::ReadMouse() {
    UiPointerSample s;
    const FrameViewport& vp = CurrentFrameViewport();
    const PublishedPointer& pointer = PublishedPointer::Instance();
    if (!pointer.set) return s;
    s.down = Graphics::IsMouseButtonDownInFrame(0) ? 1 : 0;
    const float px = pointer.x - vp.x, py = pointer.y - vp.y;
    s.screenX = px, s.screenY = py;
    s.present = vp.valid && vp.width > 0 && vp.height > 0 && px >= 0 && px < vp.width && py >= 0 && py < vp.height;
    return s;
}

void UiInputSystem::Tick() { TickWithMouse(ReadMouse()); }

void UiInputSystem::RefreshCanvases() {
    screens_.clear();
    for (auto& [canvas, info] : canvasInfo_) info &= ~kRefreshed;
    const TableHandle h = TableHandle::FromName("UiCanvas");
    const uint64_t* ids = h.Cells<uint64_t>("entity_id");
    const uint8_t* space = h.Cells<uint8_t>("ui_space");
    const int16_t* layer = h.Cells<int16_t>("ui_sort_layer");
    const uint16_t* cw = h.Cells<uint16_t>("ui_cw");
    const uint16_t* ch = h.Cells<uint16_t>("ui_ch");
    const uint64_t* tags = h.Cells<uint64_t>("tags");
    if (ids && space && layer && cw && ch && tags) {
        for (uint64_t row = 0, n = h.RowCount(); row < n; ++row) {
            if (!(tags[row] & 1u)) continue;
            const bool screen = space[row] == 0;
            if (screen && screens_.size() >= kMaxScreenCanvases) continue;
            canvasInfo_[ids[row]] = uint32_t(uint16_t(layer[row])) | (screen ? kScreenBit : 0) | kRefreshed;
            if (screen) screens_.push_back({ids[row], layer[row], float(cw[row]), float(ch[row])});
        }
    }
    for (auto it = canvasInfo_.begin(); it != canvasInfo_.end();)
        it = (it->second & kRefreshed) ? std::next(it) : canvasInfo_.erase(it);
    std::sort(screens_.begin(), screens_.end(), [](const ScreenCanvasRef& a, const ScreenCanvasRef& b) {
        return a.sortLayer != b.sortLayer ? a.sortLayer < b.sortLayer : a.canvas < b.canvas;
    });
    stats_.screenCanvases = uint32_t(screens_.size());
}

void UiInputSystem::RebuildPlanes() {
    planes_.clear();
    for (const UiWorldCanvasFrame& f : UiCanvasMetrics::WorldFrames()) {
        if (!f.active || !f.valid) continue;
        UiWorldCanvasPlane p;
        p.canvas = f.canvas;
        p.sortLayer = f.sortLayer;
        for (int i = 0; i < 3; ++i) p.origin[i] = f.origin[i], p.u[i] = f.xStep[i], p.v[i] = f.yStep[i];
        p.valid = 1;
        p.width = f.width, p.height = f.height;
        planes_.push_back(p);
    }
}

void UiInputSystem::RebuildElementIndex() {
    for (auto& [canvas, rows] : rowsByCanvas_) rows.clear();
    pairs_.clear();
    pairsSorted_ = false;
    const TableHandle h = TableHandle::FromName("UiElement");
    const uint64_t* ids = h.Cells<uint64_t>("entity_id");
    const uint64_t* canvases = h.Cells<uint64_t>("ui_canvas");
    if (ids && canvases)
        for (uint64_t row = 0, n = h.RowCount(); row < n; ++row) {
            pairs_.push_back({ids[row], canvases[row]});
            if (canvases[row] != 0) rowsByCanvas_[canvases[row]].push_back(row);
        }
    for (auto it = rowsByCanvas_.begin(); it != rowsByCanvas_.end();)
        it = it->second.empty() ? rowsByCanvas_.erase(it) : std::next(it);
}

uint64_t UiInputSystem::CanvasOfEntity(uint64_t entity) {
    if (!pairsSorted_) {
        std::sort(pairs_.begin(), pairs_.end(), [](const EntityCanvas& a, const EntityCanvas& b) { return a.entity < b.entity; });
        pairsSorted_ = true;
    }
    const auto it = std::lower_bound(pairs_.begin(), pairs_.end(), entity,
                                     [](const EntityCanvas& p, uint64_t e) { return p.entity < e; });
    return it != pairs_.end() && it->entity == entity ? it->canvas : 0;
}

void UiInputSystem::BuildHitLists() {
    for (auto it = hitLists_.begin(); it != hitLists_.end();) {
        it->second.Clear();
        it = canvasInfo_.count(it->first) ? std::next(it) : hitLists_.erase(it);
    }
    UiElementView view;
    if (!view.Bind("UiElement") || view.rows == 0 || !PaintContextViewUsable(view)) return;
    const PaintDrawView paint = UiPaintState::Instance().DrawView();
    const PaintContextResult r = PaintContextCache::Instance().Get(GetFrameIndex(), &view, 1, paint);
    const PaintContextSet* set = r.set;
    const bool transforms = set && set->transformsValid;
    using C = UiElementView;
    const uint64_t* tags = view.Col<uint64_t>(C::kTags);
    const uint16_t* flags = view.Col<uint16_t>(C::kFlags);
    const uint8_t* state = view.Col<uint8_t>(C::kState);
    for (const auto& [canvas, rows] : rowsByCanvas_) {
        const auto info = canvasInfo_.find(canvas);
        if (info == canvasInfo_.end()) continue;
        const bool screen = (info->second & kScreenBit) != 0;
        UiHitList& list = hitLists_[canvas];
        list.sortLayer = int16_t(uint16_t(info->second & 0xFFFFu));
        if (transforms) {
            list.contexts = &set->table;
            for (uint32_t i = 0; paint.canvases && i < paint.canvasCount; ++i)
                if (paint.canvases[i].canvas == canvas)
                    list.canvasWidth = paint.canvases[i].width, list.canvasHeight = paint.canvases[i].height;
        }
        for (const uint64_t row : rows) {
            if (row >= view.rows || !Eligible(tags[row], flags[row], uint8_t(state[row] & 0x10u))) continue;
            list.entity.push_back(view.Col<uint64_t>(C::kEntityId)[row]);
            list.tags.push_back(tags[row]);
            list.rx.push_back(view.Col<uint16_t>(C::kRx)[row]);
            list.ry.push_back(view.Col<uint16_t>(C::kRy)[row]);
            list.rw.push_back(view.Col<uint16_t>(C::kRw)[row]);
            list.rh.push_back(view.Col<uint16_t>(C::kRh)[row]);
            list.flags.push_back(flags[row]);
            list.state.push_back(state[row]);
            list.depth.push_back(view.Col<uint8_t>(C::kDepth)[row]);
            list.z.push_back(view.Col<int16_t>(C::kZ)[row]);
            UiScissor clip;
            uint16_t context = 0;
            if (set && !set->viewFirst.empty()) {
                const uint64_t e = set->viewFirst[0] + row;
                if (screen && r.hasContexts && e < set->clip.size()) clip = set->clip[e];
                if (transforms && e < set->drawContext.size()) context = set->drawContext[e];
            }
            list.clip.push_back(clip);
            list.context.push_back(context);
        }
    }
}

UiPointerHit UiInputSystem::HitTestScreen(const UiPointerSample& s) {
    UiPointerHit out;
    out.present = 1;
    out.down = s.down;
    const FrameViewport& vp = CurrentFrameViewport();
    const float W = vp.width, H = vp.height;
    bool found = false;
    UiHitKey bestKey;
    const ScreenCanvasRef* bestCanvas = nullptr;
    float bestX = 0, bestY = 0;
    for (const ScreenCanvasRef& c : screens_) {
        const auto it = hitLists_.find(c.canvas);
        if (it == hitLists_.end() || it->second.Size() == 0) continue;
        const float x = (W > 0 && H > 0) ? c.width * s.screenX / W : 0;
        const float y = (W > 0 && H > 0) ? c.height * s.screenY / H : 0;
        ++stats_.canvasHitTests;
        const UiHitList::Result r = it->second.HitTest(CanvasCoord::Encode(x, c.width), CanvasCoord::Encode(y, c.height));
        if (!r.found) continue;
        const UiHitKey key = it->second.Key(r.index);
        if (found && !IsAbove(key, bestKey)) continue;
        found = true, bestKey = key, bestCanvas = &c, bestX = x, bestY = y;
    }
    if (found) {
        out.canvas = bestCanvas->canvas, out.x = bestX, out.y = bestY;
        // The inline span under the point is the text layout's answer; the element stands for it.
        out.target = bestKey.entity;
    } else if (!screens_.empty()) {
        const ScreenCanvasRef& c = screens_.front();
        out.canvas = c.canvas;
        out.x = (W > 0 && H > 0) ? c.width * s.screenX / W : 0;
        out.y = (W > 0 && H > 0) ? c.height * s.screenY / H : 0;
    }
    return out;
}

UiPointerHit UiInputSystem::HitCanvasGiven(const UiPointerSample& s) {
    UiPointerHit out;
    out.present = 1, out.down = s.down;
    out.canvas = s.canvas, out.x = s.canvasX, out.y = s.canvasY;
    const auto it = hitLists_.find(s.canvas);
    float cw = 0, ch = 0;
    if (it != hitLists_.end() && UiCanvases::ResolvedSize(s.canvas, cw, ch)) {
        ++stats_.canvasHitTests;
        const UiHitList::Result r = it->second.HitTest(CanvasCoord::Encode(s.canvasX, cw), CanvasCoord::Encode(s.canvasY, ch));
        if (r.found) out.target = r.entity;
    }
    return out;
}

UiPointerSample UiInputSystem::ReadController(uint8_t pointer) {
    UiPointerSample s;
    UiPointerRay& ray = UiPointerRays::Instance().rays[pointer];
    const InputDeviceState& d = InputDevices::State(uint8_t(pointer - 1));
    ray.active = 1, ray.connected = d.aimConnected, ray.tracked = d.aimTracked, ray.trigger = d.trigger;
    if (!d.aimConnected || !d.aimTracked) return s;
    ray.rayValid = 1;
    const PlaySpacePose pose = InputDevices::PointerYaw();
    const float c = std::cos(pose.yaw), sn = std::sin(pose.yaw);
    const float* p = d.aimPosition;
    ray.origin[0] = c * p[0] + sn * p[2] + pose.x;
    ray.origin[1] = p[1] + pose.y;
    ray.origin[2] = c * p[2] - sn * p[0] + pose.z;
    const float C = std::cos(pose.yaw / 2), S = std::sin(pose.yaw / 2);
    const float* q = d.aimOrientation;
    const float x = C * q[0] + S * q[2], y = C * q[1] + S * q[3], z = C * q[2] - S * q[0], w = C * q[3] - S * q[1];
    ray.direction[0] = -(2 * (x * z + w * y));
    ray.direction[1] = -(2 * (y * z - w * x));
    ray.direction[2] = -(1 - 2 * (x * x + y * y));
    const float t = d.trigger;
    const SharedPointerRecord& shared = SharedInputRecords::Instance().pointers[pointer];
    uint8_t down = shared.wasDown;
    if (!std::isfinite(t)) down = 0;
    else if (t >= 0.6f) down = 1;
    else if (t <= 0.4f) down = 0;
    ray.down = down;
    s.down = down;
    const UiRayHit hit = RayCastWorldCanvases(planes_.data(), uint32_t(planes_.size()), ray.origin, ray.direction);
    ray.hit = hit.hit, ray.hitCanvas = hit.canvas, ray.hitDistance = hit.distance, ray.hitU = hit.u, ray.hitV = hit.v;
    if (hit.hit) {
        s.present = 1, s.canvasGiven = 1, s.canvas = hit.canvas, s.canvasX = hit.u, s.canvasY = hit.v;
    }
    return s;
}

void UiInputSystem::RunStateMachine(uint8_t pointer, const UiPointerHit& hit, UiPointerFrame& f) {
    SharedPointerRecord& s = SharedInputRecords::Instance().pointers[pointer];
    const uint64_t T = hit.present ? hit.target : 0;
    if (T != s.hovered) {
        if (s.hovered) AddToPointerFrame(f, s.hovered, kUiEventLeave, 0, 0);
        if (T) AddToPointerFrame(f, T, kUiEventEnter, 0, 0);
        s.hovered = T;
    }
    if (s.hovered) AddToPointerFrame(f, s.hovered, 0, kUiStateHovered, 0);
    const bool press = hit.down && !s.wasDown, release = !hit.down && s.wasDown;
    s.wasDown = hit.down;
    if (press && T) {
        s.pressTarget = T;
        AddToPointerFrame(f, T, kUiEventPress, 0, 0);
    }
    if (release && s.pressTarget) {
        const uint64_t D = s.pressTarget;
        if (T == D) AddToPointerFrame(f, D, kUiEventClick | kUiEventRelease, 0, 1);
        else AddToPointerFrame(f, D, kUiEventRelease | kUiEventReleaseOutside, 0, 0);
        s.pressTarget = 0;
    }
    if (s.pressTarget) AddToPointerFrame(f, s.pressTarget, 0, kUiStatePressed, 0);
    s.present = hit.present;
    s.canvas = hit.present ? hit.canvas : 0;
    s.x = hit.x, s.y = hit.y;
}

void UiInputSystem::EmitPointerEvents(uint8_t pointer, const UiPointerHit& hit, UiPointerFrame& f) {
    for (uint32_t i = 0; i < std::min(f.count, UiPointerFrame::kCapacity); ++i) {
        UiPointerFrameEntry& e = f.entries[i];
        if (e.events == 0) continue;
        if (e.events & kUiEventClick) {
            UiEvents::ClickAt(e.entity, pointer, hit.x, hit.y, uint8_t(e.events & ~kUiEventClick));
            e.events = 0, e.clicks = 0;
            continue;
        }
        const uint64_t own = CanvasOfEntity(e.entity);
        UiEventLog::Get().Push({e.entity, own ? own : hit.canvas, e.events, pointer, hit.x, hit.y});
    }
}

void UiInputSystem::TickWithMouse(const UiPointerSample& mouse) {
    stats_ = {};
    stats_.eventsDelivered += UiEventHandlers::Dispatch();
    carried_.clear();
    UiEventLog::Get().TakeNew(carried_);
    for (UiPointerRay& r : UiPointerRays::Instance().rays) r = UiPointerRay{};
    UiEventLog::Get().Clear();
    UiEvents::ClearColumn();
    UiEvents::Replay(carried_);
    UiState::UpdateHidden();
    UiState::UpdateFocused();
    RefreshCanvases();
    RebuildPlanes();
    RebuildElementIndex();
    UiPointerSample samples[3] = {mouse, ReadController(1), ReadController(2)};
    // The set is rebuilt this frame, whatever frame number a caller used before.
    PaintContextCache::Instance().valid = false;
    if (samples[0].present || samples[1].present || samples[2].present) BuildHitLists();
    else
        for (auto& [canvas, list] : hitLists_) list.Clear();
    merged_ = UiPointerFrame{};
    for (uint8_t i = 0; i < 3; ++i) {
        const UiPointerSample& s = samples[i];
        UiPointerHit hit;
        if (!s.present) hit.down = s.down;
        else if (i == 0 && !s.canvasGiven) hit = HitTestScreen(s);
        else hit = HitCanvasGiven(s);
        stats_.pointersPresent += hit.present;
        UiPointerFrame& f = frames_[i];
        f = UiPointerFrame{};
        RunStateMachine(i, hit, f);
        if (i > 0) {
            uint8_t all = 0;
            for (uint32_t k = 0; k < std::min(f.count, UiPointerFrame::kCapacity); ++k) all |= f.entries[k].events;
            if (all & kUiEventClick) InputDevices::RequestHaptic(uint8_t(i - 1), 0.7f, 0.06f);
            else if (all & kUiEventEnter) InputDevices::RequestHaptic(uint8_t(i - 1), 0.25f, 0.02f);
        }
        EmitPointerEvents(i, hit, f);
        for (uint32_t k = 0; k < std::min(f.count, UiPointerFrame::kCapacity); ++k)
            AddToPointerFrame(merged_, f.entries[k].entity, f.entries[k].events, f.entries[k].state, f.entries[k].clicks);
        merged_.overflow += f.overflow;
    }
    UiEvents::ApplyPointerFrame(merged_);
    stats_.eventsDelivered += UiEventHandlers::Dispatch();
}

}  // namespace Oskeldar::Quorvane::Ui
