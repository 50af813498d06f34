/*
 * Turns frame time into whole milliseconds and applies them to animation state held in table
 * columns. The rig tick makes two passes: the first advances each rig's playback and files its
 * slot draws in `posed_` under the rig's entity id, the second looks those draws up from the slot
 * rows and writes the transforms. The passes can't be merged, as slot rows come from a separate
 * query. The flipbook tick needs one pass, because a row's frame depends on that row and its sheet
 * alone.
 */
#include "Systems/Sprite2D/Sprite2DAnimation.h"

#include <algorithm>
#include <cmath>

#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Scene/SceneRows/Rig2DRegistry.h"
#include "Ui/Sprites/SpriteTextureTable.h"

namespace Oskeldar::Quorvane::Systems {

namespace {

namespace Q = Ecs::DoDB;

// Slot positions of the rig query.
enum : uint32_t { kRigId, kClip, kTime, kClipPrev, kTimePrev, kBlend, kBlendTotal, kRigPos, kRigEntity };
// Slot positions of the slot query.
enum : uint32_t { kSlotIdx, kSlotRot, kSlotScaleX, kSlotScaleY, kSlotPos, kSlotEntity };
// Slot positions of the flipbook query.
enum : uint32_t { kFrame, kAccum, kFrameMs, kSpriteId };

// The largest magnitude an 8.8 cell holds.
constexpr float kMaxSlotScale = 127.99609375f;

// Runs during static initialisation for its side effect. The `&&` means the second class is
// offered only when the first call returned true.
[[maybe_unused]] const bool kProvided =
    ProvideSystemClass("Rig2DAnimationSystem", &MakeSystemOf<Rig2DAnimationSystem>) &&
    ProvideSystemClass("Sprite2DFlipbookSystem", &MakeSystemOf<Sprite2DFlipbookSystem>);

// The cast is unchecked, so `T` must match the column's element type. Callers test for null before
// reading rows.
template <typename T>
T* Col(const Q::QueryBatch& b, uint32_t slot, uint32_t lane = 0) {
    return static_cast<T*>(b.Column(slot, lane));
}

}  // namespace

// With no carry, 0.0166 s is 16.6 ms: 16 is returned and 0.6 carried, so the next such frame gives
// 17.2 and returns 17.
uint32_t WholeMilliseconds(float seconds, float& carry) {
    const float m = seconds * 1000.0f + carry;
    // A negative or non-finite frame time advances nothing and drops the carry.
    if (!(m > 0.0f) || !std::isfinite(m)) {
        carry = 0.0f;
        return 0;
    }
    // The cap keeps the value inside `uint32_t` range. What lies above it stays in `carry` and is
    // paid out by later calls.
    const float whole = std::trunc(std::min(m, 4.0e9f));
    carry = m - whole;
    return uint32_t(whole);
}

// 1.5 becomes 384, and 200 is clamped and becomes 32767. NaN needs its own test because `clamp`
// would pass it on to `lround`.
int16_t SlotScaleCell(float scale) {
    if (std::isnan(scale)) return 0;
    return int16_t(std::lround(std::clamp(scale, -kMaxSlotScale, kMaxSlotScale) * 256.0f));
}

// The order must match the slot enums above, since `Col` finds a column by its position here.
Rig2DAnimationSystem::Rig2DAnimationSystem()
    : rigs_{Q::QuerySlot{"rig_id"},     Q::QuerySlot{"clip"},        Q::QuerySlot{"time_ms"},
            Q::QuerySlot{"clip_prev"},  Q::QuerySlot{"time_prev_ms"}, Q::QuerySlot{"blend_ms"},
            Q::QuerySlot{"blend_total"}, Q::Exact("pos", 2),          Q::QuerySlot{"entity_id"}},
      slots_{Q::QuerySlot{"slot_idx"}, Q::QuerySlot{"rot"},    Q::QuerySlot{"scale_x"},
             Q::QuerySlot{"scale_y"},  Q::Exact("pos", 2),     Q::QuerySlot{"entity_id"}} {}

void Rig2DAnimationSystem::Tick() {
    const uint32_t ms = WholeMilliseconds(GetDeltaTime(), carry_);
    if (!rigs_.Built() || !slots_.Built()) return;
    // Emptied, not freed: the buckets and the record vectors are reused next tick. Entities
    // that no longer pose (destroyed rigs) are let go once they outnumber the posing ones.
    if (posed_.size() > 2 * lastPosed_ + 64) posed_.clear();
    // An emptied entry fails the slot index test below, so the slots of a rig that isn't posed
    // this tick keep their last transform.
    for (auto& entry : posed_) entry.second.clear();
    lastPosed_ = 0;
    bool any = false;
    for (const Q::QueryBatch& b : rigs_.Fetch()) {
        const auto* rigId = Col<uint32_t>(b, kRigId);
        uint16_t* state[6] = {Col<uint16_t>(b, kClip),     Col<uint16_t>(b, kTime),  Col<uint16_t>(b, kClipPrev),
                              Col<uint16_t>(b, kTimePrev), Col<uint16_t>(b, kBlend), Col<uint16_t>(b, kBlendTotal)};
        const auto* x = Col<float>(b, kRigPos, 0);
        const auto* y = Col<float>(b, kRigPos, 1);
        const auto* entity = Col<uint64_t>(b, kRigEntity);
        if (!rigId || !x || !y || !entity || std::find(std::begin(state), std::end(state), nullptr) != std::end(state))
            continue;
        for (uint64_t r = 0; r < b.rows; ++r) {
            const Rig2D* rig = Rig2DRegistry::Get(rigId[r]);
            if (!rig) continue;
            // Rigs are posed even when `ms` is 0, so a rig that moved since the last tick still
            // carries its slots along.
            Rig2DPlayback p{state[0][r], state[1][r], state[2][r], state[3][r], state[4][r], state[5][r]};
            const float w = Rig2D::AdvanceClipTime(p, ms, *rig);
            state[0][r] = p.clip;
            state[1][r] = p.time_ms;
            state[2][r] = p.clip_prev;
            state[3][r] = p.time_prev_ms;
            state[4][r] = p.blend_ms;
            state[5][r] = p.blend_total;
            // At full weight the previous clip no longer contributes, so one sample is enough.
            if (w >= 1.0f) {
                Rig2D::SampleClip(*rig, p.clip, p.time_ms, local_);
            } else {
                Rig2D::SampleClip(*rig, p.clip_prev, p.time_prev_ms, previous_);
                Rig2D::SampleClip(*rig, p.clip, p.time_ms, current_);
                Rig2D::BlendPoses(previous_, current_, w, local_);
            }
            Rig2D::ComposeWorld(*rig, local_, world_);
            Rig2D::BuildSlotDraws(*rig, world_, draws_);
            // The draws are relative to the rig; adding its position places them in the world.
            for (Rig2DSlotDraw& d : draws_) {
                d.x += x[r];
                d.y += y[r];
            }
            // Should two rig rows share an entity id, the later one replaces the earlier one's
            // draws.
            std::vector<Rig2DSlotDraw>& stored = posed_[entity[r]];
            stored.assign(draws_.begin(), draws_.end());
            ++lastPosed_;
            any = any || !stored.empty();
        }
    }
    if (!any) return;
    for (const Q::QueryBatch& b : slots_.Fetch()) {
        const auto* slot = Col<uint16_t>(b, kSlotIdx);
        auto* rot = Col<uint16_t>(b, kSlotRot);
        auto* sx = Col<int16_t>(b, kSlotScaleX);
        auto* sy = Col<int16_t>(b, kSlotScaleY);
        auto* x = Col<float>(b, kSlotPos, 0);
        auto* y = Col<float>(b, kSlotPos, 1);
        const auto* entity = Col<uint64_t>(b, kSlotEntity);
        if (!slot || !rot || !sx || !sy || !x || !y || !entity) continue;
        for (uint64_t r = 0; r < b.rows; ++r) {
            const auto it = posed_.find(entity[r]);
            // Slot rows with no posed rig, or with an index past its draws, are left untouched.
            if (it == posed_.end() || slot[r] >= it->second.size()) continue;
            const Rig2DSlotDraw& d = it->second[slot[r]];
            x[r] = d.x;
            y[r] = d.y;
            rot[r] = d.angle;
            sx[r] = SlotScaleCell(d.scaleX);
            sy[r] = SlotScaleCell(d.scaleY);
        }
    }
}

Sprite2DFlipbookSystem::Sprite2DFlipbookSystem()
    : query_{Q::QuerySlot{"frame"}, Q::QuerySlot{"accum_ms"}, Q::QuerySlot{"frame_ms"}, Q::QuerySlot{"sprite_id"}} {}

void Sprite2DFlipbookSystem::Tick() {
    const uint32_t ms = WholeMilliseconds(GetDeltaTime(), carry_);
    // Nothing is lost here: the fraction is already in `carry_`.
    if (ms == 0) return;
    for (const Q::QueryBatch& b : query_.Fetch()) {
        if (b.rows == 0) continue;
        auto* frame = Col<uint16_t>(b, kFrame);
        auto* accum = Col<uint16_t>(b, kAccum);
        const auto* interval = Col<uint16_t>(b, kFrameMs);
        const auto* sprite = Col<uint32_t>(b, kSpriteId);
        if (!frame || !accum || !interval || !sprite) continue;
        for (uint64_t r = 0; r < b.rows; ++r) {
            // A zero interval means the row doesn't animate, and it would divide by zero below.
            if (interval[r] == 0) continue;
            // With 30 ms accumulated, 50 ms elapsed and an interval of 33, the sum 80 gives 2
            // steps and leaves 14. The remainder is below the interval, so it fits 16 bits.
            const uint64_t s = uint64_t(accum[r]) + ms;
            accum[r] = uint16_t(s % interval[r]);
            const uint64_t steps = s / interval[r];
            if (steps == 0) continue;
            const uint16_t count = uint16_t(Ui::SpriteTextureTable::SheetInfo(sprite[r]).frameCount);
            // A sheet without frames has no modulus: the frame stays where it is.
            if (count == 0) continue;
            // Several steps can land at once: frame 7 of 8 plus 3 steps wraps to frame 2.
            frame[r] = uint16_t((uint64_t(frame[r]) + steps) % count);
        }
    }
}

}  // namespace Oskeldar::Quorvane::Systems
