/*
 * Turns wheel movement, pressed navigation keys and pointer drags into new scroll offsets, at most
 * one container per input source and tick. Each path first calls CollectContainers, which re-reads
 * the tables into the shared containers_ list, then picks a container by its own rule and hands a
 * delta to ApplyScroll, which clamps and stores it. A drag also keeps state per pointer between
 * ticks, from BeginDrag through UpdateDrag. Two installable callbacks can claim the wheel or a
 * drag before any container is looked at.
 */
#include "Ui/Scroll/UiScrollSystem.h"

#include <algorithm>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Host/FrameClock.h"
#include "graphics/Input/Input.h"
#include "Ui/Draw/PaintContexts.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/Input/UiInputSystem.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Scroll/UiModelSeams.h"
#include "Ui/TextInput/ShortcutChord.h"
#include "Ui/TextStore/UiContextTable.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

using Ecs::DoDB::TableHandle;

constexpr float kMinRoom = 0.1f;
constexpr float kWheelStep = 100.0f;
// Finite but near the largest float, so the clip tests on a canvas pass for ordinary coordinates.
constexpr float kUnbounded = 3e38f;

UiModel::WheelZoomSlot g_wheelZoom = nullptr;
UiModel::OrbitDragSlot g_orbitDrag = nullptr;

// Edges count as inside, so a point on the border between two neighbours lies in both; callers
// settle that by depth.
bool Inside(const ScrollContainer& c, float x, float y) {
    const UiScrollContainerRecord& r = c.r;
    return x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h && x >= r.clip_left && x <= r.clip_right &&
           y >= r.clip_top && y <= r.clip_bottom;
}

// Clip test without the container's own rectangle, for thumbs, whose rectangle BeginDrag tests
// separately.
bool InClip(const ScrollContainer& c, float x, float y) {
    return x >= c.r.clip_left && x <= c.r.clip_right && y >= c.r.clip_top && y <= c.r.clip_bottom;
}

}  // namespace

// With content 500, visible 300 and offset 199.95, a positive delta finds 0.05 left and gets
// false, while a negative one gets true. Content smaller than the visible size leaves no room
// toward the end, and a zero delta has none either way.
bool HasScrollRoom(float delta, float content, float visible, float offset) {
    if (delta > 0.0f) return std::max(content - visible, 0.0f) - offset >= kMinRoom;
    if (delta < 0.0f) return offset >= kMinRoom;
    return false;
}

bool ScrollContainer::CanScrollFor(const ScrollContainer& c, uint8_t command) {
    const UiScrollDelta d = ScrollDeltaForKey(c.r, command);
    const bool across = (c.r.flags & 1u) && HasScrollRoom(d.dx, c.r.content_width, c.r.w, c.r.scroll_x);
    const bool down = (c.r.flags & 2u) && HasScrollRoom(d.dy, c.r.content_height, c.r.h, c.r.scroll_y);
    return across || down;
}

void UiModel::SetWheelZoom(WheelZoomSlot slot) { g_wheelZoom = slot; }
void UiModel::SetOrbitDrag(OrbitDragSlot slot) { g_orbitDrag = slot; }
bool UiModel::WheelZoom(const SharedPointerRecord& pointer, float wheelY) {
    return g_wheelZoom && g_wheelZoom(pointer, wheelY);
}
bool UiModel::OrbitDrag(uint8_t pointer, const SharedPointerRecord& record, bool press) {
    return g_orbitDrag && g_orbitDrag(pointer, record, press);
}

}  // namespace Oskeldar::Quorvane::Ui

namespace Oskeldar::Quorvane::Systems {

using namespace Ui;
using Ecs::DoDB::TableHandle;

// Returns a reference to containers_, which the next call clears and refills, so pointers into it
// don't outlive that call. Elements follow the canvas in table row order, not depth order. A
// failure after the canvas was added still returns the canvas alone.
const std::vector<ScrollContainer>& UiScrollSystem::CollectContainers(uint64_t canvas) {
    containers_.clear();
    uint64_t crow = 0;
    if (canvas == 0 || !UiStore::FindEntityRow(UiTables::kCanvas, canvas, crow)) return containers_;
    const TableHandle ch = TableHandle::FromName("UiCanvas");
    const uint16_t* cw = ch.Cells<uint16_t>("ui_cw");
    const uint16_t* chh = ch.Cells<uint16_t>("ui_ch");
    const uint8_t* cscroll = ch.Cells<uint8_t>("ui_scroll");
    const float* cscx = ch.Cells<float>("ui_scx");
    const float* cscy = ch.Cells<float>("ui_scy");
    const float* ccex = ch.Cells<float>("ui_cex");
    const float* ccey = ch.Cells<float>("ui_cey");
    const uint64_t* cfocus = ch.Cells<uint64_t>("ui_focused_eid");
    if (!cw || !chh || !cscroll || !cscx || !cscy || !ccex || !ccey || !cfocus || crow >= ch.RowCount())
        return containers_;
    const float W = cw[crow], H = chh[crow];
    // Bit 0 allows horizontal and bit 1 vertical scrolling. A canvas with neither isn't listed,
    // yet its elements are still collected below.
    if (cscroll[crow] & 3u) {
        ScrollContainer c;
        c.entity = canvas;
        c.isCanvas = true;
        // The trailing 0 is the depth; elements get their own depth plus one, so a canvas ranks
        // beneath each of them.
        c.r = {cscroll[crow], 0, 0, W, H, -kUnbounded, -kUnbounded, kUnbounded, kUnbounded, ccex[crow], ccey[crow],
               cscx[crow], cscy[crow], 0};
        containers_.push_back(c);
    }
    UiElementView view;
    if (!view.Bind("UiElement") || view.rows == 0 || !view.IsComplete()) return containers_;
    using C = UiElementView;
    const uint64_t* ids = view.Col<uint64_t>(C::kEntityId);
    const uint64_t* canvases = view.Col<uint64_t>(C::kCanvas);
    const uint64_t* tags = view.Col<uint64_t>(C::kTags);
    const uint16_t* flags = view.Col<uint16_t>(C::kFlags);
    const uint8_t* state = view.Col<uint8_t>(C::kState);
    const uint8_t* depth = view.Col<uint8_t>(C::kDepth);
    const uint16_t* rx = view.Col<uint16_t>(C::kRx);
    const uint16_t* ry = view.Col<uint16_t>(C::kRy);
    const uint8_t* scroll = view.Col<uint8_t>(C::kScroll);
    const float* scx = view.Col<float>(C::kScrollX);
    const float* scy = view.Col<float>(C::kScrollY);
    const float* cex = view.Col<float>(C::kContentX);
    const float* cey = view.Col<float>(C::kContentY);
    const float* dw = view.Col<float>(C::kDocW);
    const float* dh = view.Col<float>(C::kDocH);
    if (!scroll || !scx || !scy || !cex || !cey || !dw || !dh) return containers_;
    PaintContextResult pc;
    if (PaintContextViewUsable(view))
        pc = PaintContextCache::Instance().Get(GetFrameIndex(), &view, 1, UiPaintState::Instance().DrawView());
    for (uint64_t r = 0; r < view.rows; ++r) {
        if (canvases[r] != canvas || !(tags[r] & 1) || !(scroll[r] & 3u) || (flags[r] & 0x81u) || (state[r] & 0x30u))
            continue;
        ScrollContainer c;
        c.entity = ids[r];
        // The stored position is decoded and scaled by the canvas size. With state bit 0x40 set,
        // the context table's position replaces it when the table knows the entity.
        float x = CanvasCoord::Decode(rx[r]) * W, y = CanvasCoord::Decode(ry[r]) * H;
        UiContextRect exact;
        if ((state[r] & 0x40u) && UiContextTable::Instance().Find(ids[r], exact)) x = exact.x, y = exact.y;
        // The whole canvas is the clip unless the paint contexts supply a tighter one, whose
        // fractions are scaled to canvas units.
        float clip[4] = {0, 0, W, H};
        if (pc.set && pc.hasContexts && !pc.set->viewFirst.empty()) {
            // The clip list is indexed from the view's first entry, so row r sits at that start
            // plus r.
            const uint64_t e = pc.set->viewFirst[0] + r;
            if (e < pc.set->clip.size()) {
                const UiScissor& s = pc.set->clip[e];
                clip[0] = s.x0 * W, clip[1] = s.y0 * H, clip[2] = s.x1 * W, clip[3] = s.y1 * H;
            }
        }
        c.r = {scroll[r], x, y, dw[r], dh[r], clip[0], clip[1], clip[2], clip[3], cex[r], cey[r], scx[r], scy[r],
               uint16_t(depth[r] + 1)};
        containers_.push_back(c);
    }
    return containers_;
}

// The delta is added to the offset held in c, so c must come from a fresh collection. With content
// 500, visible 300 and offset 180, a delta of 100 gives 280, cut to 200; a delta of -200 gives 0.
// An axis without its bit keeps its old offset. When neither offset changes, nothing is written
// and the result is false.
bool UiScrollSystem::ApplyScroll(const ScrollContainer& c, float dx, float dy) {
    const auto axis = [](bool on, float old, float delta, float content, float visible) {
        if (!on) return old;
        const float v = old + delta;
        return v > 0.0f ? std::min(v, std::max(content - visible, 0.0f)) : 0.0f;
    };
    const float xy[2] = {axis(c.r.flags & 1u, c.r.scroll_x, dx, c.r.content_width, c.r.w),
                         axis(c.r.flags & 2u, c.r.scroll_y, dy, c.r.content_height, c.r.h)};
    if (xy[0] == c.r.scroll_x && xy[1] == c.r.scroll_y) return false;
    const bool ok = c.isCanvas ? UiStore::SetCanvasScroll(c.entity, xy) : UiStore::SetElementScroll(c.entity, xy);
    if (ok) ++writes_;
    return ok;
}

void UiScrollSystem::Wheel(float sumX, float sumY) {
    if (sumX == 0.0f && sumY == 0.0f) return;
    const SharedPointerRecord& p = SharedInputRecords::Instance().pointers[0];
    if (!p.present || p.canvas == 0 || UiModel::WheelZoom(p, sumY)) return;
    // The sign flips: a wheel sum of 1 gives a delta of -100, toward the start.
    float dx = -sumX * kWheelStep, dy = -sumY * kWheelStep;
    // Either key turns a purely vertical wheel movement sideways; dx must take dy before dy is
    // cleared.
    if (dx == 0.0f && (Graphics::IsKeyDown(340) || Graphics::IsKeyDown(344))) dx = dy, dy = 0.0f;
    CollectContainers(p.canvas);
    // Records keep the order of containers_, so the picked index is valid for both lists; a
    // negative one means no target.
    std::vector<UiScrollContainerRecord> records;
    records.reserve(containers_.size());
    for (const ScrollContainer& c : containers_) records.push_back(c.r);
    const int32_t k = PickScrollTarget(records.data(), uint32_t(records.size()), p.x, p.y, dx, dy);
    if (k >= 0) ApplyScroll(containers_[size_t(k)], dx, dy);
}

// Tries targets in order: the focused element and its ancestors, the deepest container under the
// pointer, then the canvas. A container without room for the command is passed over, so a list at
// its end lets its parent scroll.
void UiScrollSystem::ScrollByKeys() {
    if (UiTextInputActive::Get()) return;
    static constexpr struct {
        int key;
        uint8_t command;
    } kKeys[] = {{264, 2}, {265, 1}, {263, 3}, {262, 4}, {267, 6}, {266, 5}, {268, 7}, {269, 8}};
    uint8_t command = 0;
    // Table order decides when several keys go down in one frame; the rest are dropped.
    for (const auto& k : kKeys)
        if (Graphics::WasKeyPressed(k.key)) {
            command = k.command;
            break;
        }
    if (command == 0) return;
    const SharedPointerRecord& p = SharedInputRecords::Instance().pointers[0];
    uint64_t canvas = 0;
    if (p.present && p.canvas != 0) {
        canvas = p.canvas;
    } else {
        // Without a pointer on a canvas, the first row with tag bit 0 and a scroll axis is used;
        // if none is found, canvas stays 0 and the collection below is empty.
        const TableHandle h = TableHandle::FromName("UiCanvas");
        const uint64_t* ids = h.Cells<uint64_t>("entity_id");
        const uint64_t* tags = h.Cells<uint64_t>("tags");
        const uint8_t* scroll = h.Cells<uint8_t>("ui_scroll");
        for (uint64_t r = 0, n = h.RowCount(); ids && tags && scroll && r < n && canvas == 0; ++r)
            if ((tags[r] & 1) && (scroll[r] & 3u)) canvas = ids[r];
    }
    if (CollectContainers(canvas).empty()) return;
    const auto give = [&](const ScrollContainer& c) {
        const UiScrollDelta d = ScrollDeltaForKey(c.r, command);
        ApplyScroll(c, d.dx, d.dy);
    };
    uint64_t e = 0;
    UiFocus::Get(canvas, e);
    // The step limit ends the walk even if the parent links form a loop.
    for (int step = 0; step < 64 && e != 0 && UiStore::HasUiElement(e); ++step) {
        for (const ScrollContainer& c : containers_)
            if (!c.isCanvas && c.entity == e && ScrollContainer::CanScrollFor(c, command)) return give(c);
        uint64_t parent = 0;
        if (!UiStore::ReadCell(UiTables::kElement, e, "ui_parent", &parent, sizeof parent)) break;
        e = parent;
    }
    if (p.present) {
        const ScrollContainer* best = nullptr;
        // At equal depth the earlier container stays, as a later one must be strictly deeper.
        for (const ScrollContainer& c : containers_)
            if (!c.isCanvas && Inside(c, p.x, p.y) && ScrollContainer::CanScrollFor(c, command) &&
                (!best || c.r.depth > best->r.depth))
                best = &c;
        if (best) return give(*best);
    }
    for (const ScrollContainer& c : containers_)
        if (c.isCanvas && ScrollContainer::CanScrollFor(c, command)) return give(c);
}

// Thumbs are searched before draggable content, so a thumb wins even over deeper content. If
// nothing is hit, the drag stays as the caller reset it, inactive.
void UiScrollSystem::BeginDrag(uint8_t i, uint64_t canvas, float x, float y) {
    CollectContainers(canvas);
    ScrollDrag& d = drags_[i];
    const ScrollContainer* found = nullptr;
    UiScrollbarThumb thumb;
    uint8_t axis = 1;
    for (const ScrollContainer& c : containers_) {
        if (!(c.r.flags & 4u) || !InClip(c, x, y)) continue;
        const UiLayoutRect rect{c.r.x, c.r.y, c.r.w, c.r.h};
        // Vertical is tested first and an equal depth replaces the earlier hit, so the horizontal
        // thumb wins where both cover the point.
        for (const uint8_t a : {uint8_t(1), uint8_t(0)}) {
            if (!(c.r.flags & (a == 1 ? 2u : 1u))) continue;
            const UiScrollbarThumb t =
                a == 1 ? ScrollbarThumbRect(rect, c.r.content_height, c.r.scroll_y, 2)
                       : ScrollbarThumbRect(rect, c.r.content_width, c.r.scroll_x, 1);
            if (!t.valid || x < t.x || x > t.x + t.w || y < t.y || y > t.y + t.h) continue;
            if (found && found->r.depth > c.r.depth) continue;
            found = &c, thumb = t, axis = a;
        }
    }
    // Must be taken before the content search, which may set found as well.
    const bool isThumb = found != nullptr;
    if (!found)
        for (const ScrollContainer& c : containers_)
            if ((c.r.flags & 8u) && Inside(c, x, y) && (!found || c.r.depth >= found->r.depth)) found = &c;
    if (!found) return;
    d.active = 1;
    d.canvas = canvas;
    // A copy, because found points into containers_, which is rebuilt on later ticks.
    d.container = *found;
    d.pressX = x, d.pressY = y;
    d.startX = found->r.scroll_x, d.startY = found->r.scroll_y;
    if (isThumb) {
        d.thumb = 1;
        d.axis = axis;
        d.thumbRect[0] = thumb.x, d.thumbRect[1] = thumb.y, d.thumbRect[2] = thumb.w, d.thumbRect[3] = thumb.h;
        d.track = thumb.track;
        d.travel = thumb.travel;
    }
}

// Aims from the press point and the starting offset rather than adding steps, so a pointer that
// overshoots the end and returns finds the same offset again. Dragged content follows the pointer:
// 30 down lowers the offset by 30.
void UiScrollSystem::UpdateDrag(uint8_t i, float x, float y) {
    ScrollDrag& d = drags_[i];
    const float mx = x - d.pressX, my = y - d.pressY;
    float aimX = d.startX - mx, aimY = d.startY - my;
    if (d.thumb) {
        aimX = d.startX, aimY = d.startY;
        const UiScrollContainerRecord& r = d.container.r;
        if (d.travel > 0.0f) {
            // Scales thumb movement to content movement: content 1000, visible 200 and travel 100
            // give 8 per unit, so moving the thumb by 10 scrolls by 80. Sizes are those at the
            // press.
            if (d.axis == 1) aimY = d.startY + std::max(r.content_height - r.h, 0.0f) / d.travel * my;
            else aimX = d.startX + std::max(r.content_width - r.w, 0.0f) / d.travel * mx;
        }
    }
    CollectContainers(d.canvas);
    for (const ScrollContainer& c : containers_)
        if (c.isCanvas == d.container.isCanvas && c.entity == d.container.entity) {
            // ApplyScroll adds its delta to the current offset, so the difference lands on the
            // aim, clamped to the current sizes.
            ApplyScroll(c, aimX - c.r.scroll_x, aimY - c.r.scroll_y);
            return;
        }
    // The container is no longer collected, so the drag ends until a new press.
    d.active = 0;
}

void UiScrollSystem::DragPointer(uint8_t i) {
    const SharedPointerRecord& s = SharedInputRecords::Instance().pointers[i];
    const bool down = s.wasDown != 0;
    const bool press = down && !prevDown_[i];
    // Stored before the early return below, so a press is seen for one tick even when the callback
    // claims it.
    prevDown_[i] = down;
    ScrollDrag& d = drags_[i];
    // The callback stands first so that it runs with the pointer up too.
    if (UiModel::OrbitDrag(i, s, press) || !down) {
        d.active = 0;
        return;
    }
    // A press just records the start; movement is applied from the next tick on. A held pointer
    // that leaves the canvas pauses the drag, which resumes when it comes back.
    if (press) {
        d = ScrollDrag{};
        if (s.present && s.canvas != 0) BeginDrag(i, s.canvas, s.x, s.y);
    } else if (d.active && s.present && s.canvas == d.canvas) {
        UpdateDrag(i, s.x, s.y);
    }
}

// Drags run last and aim at an absolute offset, so on a container being dragged they override what
// wheel or keys did this tick.
void UiScrollSystem::Tick() {
    writes_ = 0;
    float sx = 0, sy = 0;
    const auto [events, count] = Graphics::FrameInputEvents();
    for (size_t k = 0; events && k < count; ++k)
        if (events[k].type == 4) sx += events[k].dx, sy += events[k].dy;
    Wheel(sx, sy);
    ScrollByKeys();
    for (uint8_t i = 0; i < 3; ++i) DragPointer(i);
}

}  // namespace Oskeldar::Quorvane::Systems
