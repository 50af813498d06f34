#include "Ui/LayoutSystem/UiRect.h"

#include <cmath>

namespace Oskeldar::Quorvane::Ui::UiRect {

namespace {

constexpr uint16_t kZeroCode = 21845;

uint16_t Code(float c, float D, uint8_t bit, uint8_t& clamped) {
    if (!(D > 0.0f)) return kZeroCode;
    float t = c / D;
    if (!(t >= -1.0f)) {  // a NaN clamps low too
        t = -1.0f;
        clamped |= bit;
    } else if (t > 2.0f) {
        t = 2.0f;
        clamped |= bit;
    }
    const double u = (double(t) + 1.0) / 3.0 * 65535.0;
    double code = std::floor(u);
    if (u - code >= 0.5) code += 1.0;
    if (code < 0.0) code = 0.0;
    if (code > 65535.0) code = 65535.0;
    return static_cast<uint16_t>(code);
}

}  // namespace

UiRectCodes EncodeNormalized(float x, float y, float w, float h, float W, float H) {
    UiRectCodes r;
    r.x = Code(x, W, 1, r.clamped);
    r.y = Code(y, H, 2, r.clamped);
    r.w = Code(w, W, 4, r.clamped);
    r.h = Code(h, H, 8, r.clamped);
    return r;
}

}  // namespace Oskeldar::Quorvane::Ui::UiRect
