#include "Ui/TextLayout/TextMeasure.h"

#include <cmath>

namespace Oskeldar::Quorvane::Ui::UiTextLayout {

float QuantisedWidth(float width, float reference, bool rich) {
    const float R = reference;
    uint32_t code = 21845;  // the code of width 0
    if (R > 0) {
        double t = double(width) / R;
        if (!(t >= -1)) t = -1;  // also NaN
        const double q = (t + 1) * (1.0 / 3.0) * 65535.0;
        code = q < 0 ? 0 : q + 0.5 >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(q + 0.5);
    }
    const float w = float((double(code) - 21845.0) * 3.0 / 65535.0 * R);
    if (!(w > 0)) return 0;
    return rich ? w + R * 3.0f / 65535.0f * 0.51f : w + 0.25f;
}

uint16_t EncodeMeasured(float x) {
    if (!(x > 0)) return 0;
    if (x + 0.5f >= 65535.0f) return 65535;
    return uint16_t(x + 0.5f);
}

}  // namespace Oskeldar::Quorvane::Ui::UiTextLayout
