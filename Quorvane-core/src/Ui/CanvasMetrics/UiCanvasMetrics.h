#pragma once
// Every canvas's pixel size, resolved once a frame from the screen size (screen canvases)
// or the canvas's own size (world canvases) and written only when it changes; and the
// world placement frame of every world canvas (the world position of its top-left pixel
// and the steps of one pixel right and down), which the input system and the world passes
// read later in the same frame. Main thread only.
#include <cstdint>
#include <vector>

#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Ui {

struct UiWorldCanvasFrame {
    uint64_t canvas = 0;
    int16_t sortLayer = 0;
    float width = 0, height = 0;  // resolved pixels
    uint32_t tint = 0;
    uint8_t followed = 0;  // placed by the followed entity
    uint8_t active = 0;    // tags bit 0
    float origin[3] = {0, 0, 0};
    float xStep[3] = {1, 0, 0};
    float yStep[3] = {0, -1, 0};
    uint8_t valid = 0;
    // (origin, width), (xStep, height), (yStep, 0), then the centre.
    float gpuRows[15] = {};
};

struct UiCanvasSize {
    uint16_t width = 0, height = 0;
};

// The placement inputs of one world canvas.
struct UiWorldCanvasPlacement {
    float position[3] = {0, 0, 0};
    float rotation[4] = {0, 0, 0, 1};  // x, y, z, w, used as stored
    uint64_t follow = 0;
    float followOffset[3] = {0, 0, 0};  // metres in the followed entity's axes
    float pixelsPerMetre = 0;
};

namespace UiCanvasMetrics {
// space 1 world: its own size; scale mode 1: the reference height and the screen's
// aspect; otherwise the screen size. Halves round away from zero; sides clamp to 65535.
UiCanvasSize ResolveSize(uint8_t space, uint8_t scaleMode, uint16_t referenceHeight, uint16_t sizeX, uint16_t sizeY,
                         float screenWidth, float screenHeight);
// Fills the frame's placement fields (followed, origin, steps, valid, the upload rows).
void ComposeFrame(const UiWorldCanvasPlacement& placement, float width, float height, UiWorldCanvasFrame& frame);
// Resolves every canvas's size and lists the world frames; the number of canvases whose
// size was written.
uint32_t Tick();
// This frame's world canvases, in UiCanvas row order.
const std::vector<UiWorldCanvasFrame>& WorldFrames();
}  // namespace UiCanvasMetrics

class UiCanvasMetricsSystem final : public Systems::ISystem {
public:
    void Tick() override { UiCanvasMetrics::Tick(); }
    void StartHook() {}  // none: the registry's factory calls it on every system
    const char* GetName() const override { return "UiCanvasMetricsSystem"; }
    bool IsUiSystem() const override { return true; }
};

}  // namespace Oskeldar::Quorvane::Ui
