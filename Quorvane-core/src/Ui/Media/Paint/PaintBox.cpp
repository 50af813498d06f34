#include "Ui/Media/Paint/PaintBox.h"

#include <algorithm>

namespace Oskeldar::Quorvane::Ui {

PaintRect PaintBox::ReferenceBox(uint8_t kind) const {
    PaintRect r{0, 0, width, height};
    if (kind == 0) return r;
    r = {border_left, border_top, std::max(0.0, double(width) - border_left - border_right),
         std::max(0.0, double(height) - border_top - border_bottom)};
    if (kind == 1) return r;
    return {r.x + padding_left, r.y + padding_top, std::max(0.0, r.w - padding_left - padding_right),
            std::max(0.0, r.h - padding_top - padding_bottom)};
}

double PaintBox::ReferenceRadius(uint8_t kind) const {
    const double border = std::max({border_left, border_top, border_right, border_bottom});
    const double padding = std::max({padding_left, padding_top, padding_right, padding_bottom});
    if (kind == 0) return radius;
    if (kind == 1) return std::max(0.0, radius - border);
    return std::max(0.0, radius - border - padding);
}

}  // namespace Oskeldar::Quorvane::Ui
