#pragma once
// Where the host last saw the window and the pointer: the viewport rectangle and the
// pointer position it publishes once per frame, for readers (the UI input system) whose
// own platform query gives nothing. Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane {

struct FrameViewport {
    float x = 0, y = 0, width = 1920, height = 1080;
    bool valid = false;  // both sides above 0
};
FrameViewport& CurrentFrameViewport();

struct PublishedPointer {
    float x = 0;
    float y = 0;
    uint8_t set = 0;  // 1 once a position was published
    static PublishedPointer& Instance();
};

// What one host frame publishes.
struct ViewportAndPointer {
    float width = 0, height = 0;
    float pointerX = 0, pointerY = 0;
    uint8_t viewportPresent = 1;
    uint8_t pointerPresent = 1;
};
void PublishViewportAndPointer(const ViewportAndPointer& frame);

// The published pointer inside the published viewport: false (and 0, 0) when nothing was
// published, the viewport is not valid or the pointer lies outside it; otherwise the
// position relative to the viewport's origin.
bool PublishedPointerInViewport(float& outX, float& outY);

}  // namespace Oskeldar::Quorvane
