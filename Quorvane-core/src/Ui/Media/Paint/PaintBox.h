#pragma once
// What the paint rasteriser knows of an element's box (element units) and the reference
// boxes that background origins and clips and clip shapes are laid out against.
#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

struct PaintRect {
    double x = 0, y = 0, w = 0, h = 0;
};

struct PaintBox {
    float width = 0, height = 0;
    float border_left = 0, border_top = 0, border_right = 0, border_bottom = 0;
    float padding_left = 0, padding_top = 0, padding_right = 0, padding_bottom = 0;
    float radius = 0;  // one corner radius for all corners

    // kind 0 border box, 1 padding box, 2 content box.
    PaintRect ReferenceBox(uint8_t kind) const;
    double ReferenceRadius(uint8_t kind) const;
};

}  // namespace Oskeldar::Quorvane::Ui
