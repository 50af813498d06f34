#pragma once
// The UI input system: once a frame it hit-tests the mouse over the screen canvases and
// the two controller rays against the world canvases, follows hover, press and release per
// pointer, derives clicks, and writes ui_state, ui_events, ui_clicks, the event log and the
// shared pointer records. Main thread only.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "Ui/Draw/PaintContexts.h"
#include "Ui/Input/UiInputRows.h"

namespace Oskeldar::Quorvane::Ui {

namespace CanvasCoord {
// v canvas pixels on a side of s as the 16-bit code of the element rect columns; 21845
// when s is not positive.
uint16_t Encode(float v, float side);
inline constexpr float kStep = 4.5777066e-5f;  // the float nearest 3 / 65535
inline float Decode(int32_t code) { return float(code - 21845) * kStep; }
}  // namespace CanvasCoord

struct UiPointerSample {
    uint8_t present = 0, down = 0;
    uint8_t canvasGiven = 0;  // the pointer names its canvas (controller rays)
    float screenX = 0, screenY = 0;
    uint64_t canvas = 0;
    float canvasX = 0, canvasY = 0;
};

struct UiPointerHit {
    uint8_t present = 0;
    uint64_t canvas = 0;
    float x = 0, y = 0;  // canvas pixels
    uint64_t target = 0;
    uint8_t down = 0;
};

struct UiPointerRay {
    uint8_t active = 0, connected = 0, tracked = 0, rayValid = 0, down = 0;
    float trigger = 0;
    float origin[3] = {0, 0, 0};
    float direction[3] = {0, 0, 1};
    uint8_t hit = 0;
    uint64_t hitCanvas = 0;
    float hitDistance = 0;
    float hitU = 0, hitV = 0;
};

struct UiPointerRays {
    UiPointerRay rays[3];
    static UiPointerRays& Instance();
};

struct UiWorldCanvasPlane {
    uint64_t canvas = 0;
    int16_t sortLayer = 0;
    float origin[3] = {0, 0, 0};
    float u[3] = {1, 0, 0};  // one canvas pixel along x
    float v[3] = {0, -1, 0};
    uint8_t valid = 0;
    float width = 0, height = 0;
};

struct UiPlaneHit {
    bool hit = false;
    float u = 0, v = 0, distance = 0;
};

struct UiRayHit {
    uint8_t hit = 0;
    uint64_t canvas = 0;
    uint32_t plane = 0;
    float distance = 0;
    float u = 0, v = 0;
};

namespace WorldCanvasPlane {
UiPlaneHit Intersect(const UiWorldCanvasPlane& plane, const float origin[3], const float direction[3]);
}
// The nearest canvas hit inside its pixels; within 1e-4 of the nearest, the higher sort
// layer, then the higher canvas id.
UiRayHit RayCastWorldCanvases(const UiWorldCanvasPlane* planes, uint32_t count, const float origin[3],
                              const float direction[3]);

// What decides which of two overlapping elements is on top (the draw order).
struct UiHitKey {
    int16_t sortLayer = 0;
    int16_t z = 0;
    uint8_t depth = 0;
    UiScissor clip;
    uint64_t entity = 0;
};
bool IsAbove(const UiHitKey& candidate, const UiHitKey& best);

// The eligible elements of one canvas, column by column, in row order.
struct UiHitList {
    std::vector<uint64_t> entity, tags;
    std::vector<uint16_t> rx, ry, rw, rh, flags, context;
    std::vector<uint8_t> state, depth;
    std::vector<int16_t> z;
    std::vector<UiScissor> clip;
    int16_t sortLayer = 0;
    const std::vector<PaintContext>* contexts = nullptr;  // when the set's transforms are valid
    float canvasWidth = 0, canvasHeight = 0;

    struct Result {
        uint64_t entity = 0;
        uint32_t index = 0;
        uint8_t found = 0;
    };
    // The topmost eligible element at the point (codes of the rect columns).
    Result HitTest(int32_t a, int32_t b) const;
    UiHitKey Key(uint32_t i) const { return {sortLayer, z[i], depth[i], clip[i], entity[i]}; }
    void Clear();
    size_t Size() const { return entity.size(); }
};

// Adds kinds, state and clicks to an entity's entry; past 12 entities the addition is
// dropped and counted.
void AddToPointerFrame(UiPointerFrame& frame, uint64_t entity, uint8_t events, uint8_t state, uint32_t clicks);

class UiInputSystem final : public Systems::ISystem {
public:
    struct Statistics {
        uint32_t screenCanvases = 0, canvasHitTests = 0, pointersPresent = 0, eventsDelivered = 0;
    };

    void Tick() override;
    // The tick with the mouse sample given, the controllers read from the device state.
    void TickWithMouse(const UiPointerSample& mouse);
    void StartHook() {}
    const char* GetName() const override { return "UiInputSystem"; }
    bool IsUiSystem() const override { return true; }

    // The mouse from the host's cursor sample, screen rectangle and button state.
    static UiPointerSample ReadMouse();
    UiPointerHit HitTestScreen(const UiPointerSample& sample);
    const Statistics& Stats() const { return stats_; }
    const UiPointerFrame& MergedFrame() const { return merged_; }

private:
    struct ScreenCanvasRef {
        uint64_t canvas = 0;
        int16_t sortLayer = 0;
        float width = 0, height = 0;
    };
    struct EntityCanvas {
        uint64_t entity, canvas;
    };
    void RefreshCanvases();
    void RebuildPlanes();
    void RebuildElementIndex();
    void BuildHitLists();
    UiPointerSample ReadController(uint8_t pointer);
    UiPointerHit HitCanvasGiven(const UiPointerSample& sample);
    void RunStateMachine(uint8_t pointer, const UiPointerHit& hit, UiPointerFrame& frame);
    void EmitPointerEvents(uint8_t pointer, const UiPointerHit& hit, UiPointerFrame& frame);
    uint64_t CanvasOfEntity(uint64_t entity);

    Statistics stats_;
    std::vector<UiEventRecord> carried_;
    std::unordered_map<uint64_t, uint32_t> canvasInfo_;
    std::vector<ScreenCanvasRef> screens_;
    std::vector<UiWorldCanvasPlane> planes_;
    std::unordered_map<uint64_t, std::vector<uint64_t>> rowsByCanvas_;
    std::vector<EntityCanvas> pairs_;
    bool pairsSorted_ = false;
    std::unordered_map<uint64_t, UiHitList> hitLists_;
    UiPointerFrame frames_[3];
    UiPointerFrame merged_;
};

}  // namespace Oskeldar::Quorvane::Ui
