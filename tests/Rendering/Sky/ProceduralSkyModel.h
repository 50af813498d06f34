#pragma once
// The CPU evaluation of the procedural sky shader's formula, for tests that judge drawn
// sky pixels: the colour toward a unit direction from the "Sky CB" rows and the light
// block's ambient scale (offset 44), in linear light.
#include <algorithm>
#include <cmath>

namespace QvSkyModel {

inline double Saturate(double v) { return std::min(1.0, std::max(0.0, v)); }
inline double Lerp(double a, double b, double t) { return a + (b - a) * t; }
inline double EncodeSrgb(double c) {
    c = Saturate(c);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

inline void ProceduralSkyModel(const float sky[40], float ambientScale, const float d[3], double out[3]) {
    const double up = Saturate(d[1] * 0.5 + 0.5);
    const float* sun = sky;           // row 0
    const float* colourA = sky + 8;   // row 2, w daylight
    const float* colourB = sky + 12;  // row 3
    const float* sunColour = sky + 16;
    const float* horizon = sky + 20;
    const double sunLen = std::sqrt(double(sun[0]) * sun[0] + double(sun[1]) * sun[1] + double(sun[2]) * sun[2]);
    const double disc =
        sunLen > 1e-6 ? std::pow(Saturate((d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2]) / sunLen), 512.0) : 0.0;
    const double floorColour[3] = {0.02, 0.03, 0.05};
    for (int c = 0; c < 3; ++c) {
        const double day = Lerp(horizon[c], colourA[c], up);
        const double night = colourB[c] * up;
        const double s = Lerp(night, day, Saturate(colourA[3]));
        out[c] = std::max((s + sunColour[c] * disc) * ambientScale, floorColour[c]);
    }
}

}  // namespace QvSkyModel
