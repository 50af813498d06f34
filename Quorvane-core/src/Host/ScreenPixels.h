#pragma once
// The framebuffer size in device pixels, written by the host's frame step before the
// systems tick; 1920 x 1080 until the first frame. Main thread writes, any thread reads.
#include <cstdint>

namespace Oskeldar::Quorvane {

float ScreenPixelWidth();
float ScreenPixelHeight();
// Sides of 0 (a minimised window) keep the last size.
void SetScreenPixelSize(uint32_t width, uint32_t height);

}  // namespace Oskeldar::Quorvane
