#include "Ui/Media/Decode/YuvConversion.h"

namespace Oskeldar::Quorvane::Ui {

// Kr/Kb per ITU-T H.273 matrix coefficients: 1 BT.709, 4 FCC, 7 SMPTE 240M, 9/10 BT.2020,
// everything else BT.601.
void YuvConversion::Init(YuvConversion& c, uint8_t matrix, uint8_t fullRange, uint8_t bitDepth, PixelFormat format,
                         uint8_t alphaSelector) {
    c = YuvConversion{};
    int e = bitDepth < 8 ? 8 : bitDepth > 16 ? 16 : bitDepth;
    const float S = PixelFormatIs16Bit(format) ? 65535.0f : 255.0f;
    const float M = float((1u << e) - 1);
    const float L = float(1u << (e - 8));
    if (PixelFormatHasAlpha(format)) {
        c.AlphaScale = S / M;
        c.AlphaChannel = uint8_t(alphaSelector + 1);
    }
    if (fullRange) {
        c.Scale[0] = S / M;
        c.Offset[0] = 0;
    } else {
        c.Scale[0] = S / (219.0f * L);
        c.Offset[0] = -(16.0f * L) / (219.0f * L);
    }
    for (int p = 1; p <= 2; ++p) {
        if (fullRange) {
            c.Scale[p] = S / M;
            c.Offset[p] = matrix != 0 ? -float(1u << (e - 1)) / M : 0.0f;
        } else {
            float R = matrix != 0 ? 224.0f : 219.0f, Z = matrix != 0 ? 128.0f : 16.0f;
            c.Scale[p] = S / (R * L);
            c.Offset[p] = -(Z * L) / (R * L);
        }
    }
    float* m = c.Matrix;
    if (PixelFormatIsMono(format)) {
        const float rows[9] = {1, 0, 0, 1, 0, 0, 1, 0, 0};
        for (int i = 0; i < 9; ++i) m[i] = rows[i];
        return;
    }
    if (matrix == 0) {
        const float rows[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
        for (int i = 0; i < 9; ++i) m[i] = rows[i];
        return;
    }
    float kr = 0.299f, kb = 0.114f;
    switch (matrix) {
        case 1: kr = 0.2126f; kb = 0.0722f; break;
        case 4: kr = 0.30f; kb = 0.11f; break;
        case 7: kr = 0.212f; kb = 0.087f; break;
        case 9:
        case 10: kr = 0.2627f; kb = 0.0593f; break;
        default: break;
    }
    const float kg = 1.0f - kr - kb;
    const float rows[9] = {1, 0, 2 - 2 * kr, 1, -kb * (2 - 2 * kb) / kg, -kr * (2 - 2 * kr) / kg, 1, 2 - 2 * kb, 0};
    for (int i = 0; i < 9; ++i) m[i] = rows[i];
}

}  // namespace Oskeldar::Quorvane::Ui
