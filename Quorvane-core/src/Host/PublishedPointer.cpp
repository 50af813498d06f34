#include "Host/PublishedPointer.h"

namespace Oskeldar::Quorvane {

FrameViewport& CurrentFrameViewport() {
    static FrameViewport viewport;
    return viewport;
}

PublishedPointer& PublishedPointer::Instance() {
    static PublishedPointer pointer;
    return pointer;
}

void PublishViewportAndPointer(const ViewportAndPointer& frame) {
    if (frame.viewportPresent) {
        FrameViewport& vp = CurrentFrameViewport();
        vp.x = 0;
        vp.y = 0;
        vp.width = frame.width;
        vp.height = frame.height;
        vp.valid = frame.width > 0 && frame.height > 0;
    }
    if (frame.pointerPresent) {
        PublishedPointer& p = PublishedPointer::Instance();
        p.x = frame.pointerX;
        p.y = frame.pointerY;
        p.set = 1;
    }
}

bool PublishedPointerInViewport(float& outX, float& outY) {
    outX = outY = 0;
    const PublishedPointer& p = PublishedPointer::Instance();
    if (!p.set) return false;
    const FrameViewport& vp = CurrentFrameViewport();
    const float dx = p.x - vp.x, dy = p.y - vp.y;
    if (!vp.valid || !(dx >= 0 && dx < vp.width && dy >= 0 && dy < vp.height)) return false;
    outX = dx;
    outY = dy;
    return true;
}

}  // namespace Oskeldar::Quorvane
