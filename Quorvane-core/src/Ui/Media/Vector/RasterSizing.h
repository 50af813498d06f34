#pragma once
// Pure rules that turn an element's layout size into raster pixels and map a vector
// document's view box onto a target. The aspect code: bits 0-3 alignment (0 stretch,
// 1 xMinYMin .. 9 xMaxYMax), bit 4 slice instead of meet, bit 5 raster follows the
// element's pixel-rounded edges.
#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

struct ViewTransform {  // p -> (sx p.x + tx, sy p.y + ty)
    double sx = 1.0, sy = 1.0, tx = 0.0, ty = 0.0;
};

struct SnappedSize {
    uint16_t width = 0, height = 0;          // px, at most 4096
    uint32_t layout_width = 0, layout_height = 0;  // 1/64 px
};

struct PixelRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// 0 below 0.5; the previous size while within 0.75 px of it; else rounded, at most 4096.
uint16_t PixelSize(float size, uint16_t previous);
SnappedSize SnapPixelSize(float x, float y, float w, float h);
PixelRect RoundRectToPixels(int64_t x, int64_t y, int64_t w, int64_t h);  // 1/64 px in
ViewTransform FitViewBox(const float viewbox[4], uint8_t aspect, double width, double height);

}  // namespace Oskeldar::Quorvane::Ui
