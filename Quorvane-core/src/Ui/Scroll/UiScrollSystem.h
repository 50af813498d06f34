#pragma once
// Moves the scroll offsets of scrolling canvases and elements from the mouse wheel, the
// navigation keys and pointer drags on scroll-bar thumbs or draggable content. Reads the
// pointers the UI input system published this frame and writes only ui_scx and ui_scy.
// Offsets change at once (no smoothing). Main thread only, after the UI input system.
#include <cstdint>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "Ui/LayoutSolver/ScrollInput.h"

namespace Oskeldar::Quorvane::Ui {

struct ScrollContainer {
    uint64_t entity = 0;
    bool isCanvas = false;
    UiScrollContainerRecord r;  // flags hold the whole ui_scroll byte

    // The key command's delta has room on an axis whose bit is set.
    static bool CanScrollFor(const ScrollContainer& c, uint8_t command);
};

struct ScrollDrag {
    uint8_t active = 0;
    uint8_t thumb = 0;
    uint8_t axis = 1;  // 1 vertical, 0 horizontal
    uint64_t canvas = 0;
    ScrollContainer container;
    float pressX = 0, pressY = 0;
    float startX = 0, startY = 0;
    float thumbRect[4] = {};
    float track = 0, travel = 0;
};

// Room on one axis for a delta: toward the end max(content - visible, 0) - offset, toward
// the start the offset; under 0.1 px counts as none.
bool HasScrollRoom(float delta, float content, float visible, float offset);

}  // namespace Oskeldar::Quorvane::Ui

namespace Oskeldar::Quorvane::Systems {

class UiScrollSystem final : public ISystem {
public:
    void Tick() override;
    const char* GetName() const override { return "UiScrollSystem"; }
    bool IsUiSystem() const override { return true; }

    // The scroll containers of one canvas, the canvas's own first; empty when the canvas
    // or a needed column is missing.
    const std::vector<Ui::ScrollContainer>& CollectContainers(uint64_t canvas);
    // Moves by a delta, clamped per axis with its bit; true when a pair was written.
    bool ApplyScroll(const Ui::ScrollContainer& container, float dx, float dy);
    void Wheel(float sumX, float sumY);
    void ScrollByKeys();
    void BeginDrag(uint8_t pointer, uint64_t canvas, float x, float y);
    void UpdateDrag(uint8_t pointer, float x, float y);

    uint32_t WritesThisTick() const { return writes_; }
    const Ui::ScrollDrag& Drag(uint8_t pointer) const { return drags_[pointer < 3 ? pointer : 0]; }

private:
    void DragPointer(uint8_t pointer);

    std::vector<Ui::ScrollContainer> containers_;
    Ui::ScrollDrag drags_[3];
    uint8_t prevDown_[3] = {};
    uint32_t writes_ = 0;
};

}  // namespace Oskeldar::Quorvane::Systems
