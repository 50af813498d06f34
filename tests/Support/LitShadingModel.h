#pragma once
// The CPU model of the lit scene shader's sun term, for booted tests that judge screenshots:
// the screen stores sRGB bytes while the shading adds in linear light.
#include <algorithm>
#include <array>
#include <cmath>

namespace QvTest {

inline double DecodeSrgb(int v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

inline int EncodeSrgb(double c) {
    c = std::clamp(c, 0.0, 1.0);
    return int(std::lround(255.0 * (c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055)));
}

// The sun's share of a surface point's colour for a material of the default factors
// (metallic 0, roughness 1): Lambert diffuse weighted by one minus Schlick's Fresnel, plus
// GGX specular with Smith visibility, times n . l and a sun colour of 1. `albedo` is linear
// (a material colour or texel decoded from sRGB); `normal` is a unit vector.
inline double SunShare(const double at[3], const double normal[3], const double eye[3], const double toSun[3],
                       double albedo) {
    using V = std::array<double, 3>;
    auto unit = [](V v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return V{v[0] / l, v[1] / l, v[2] / l};
    };
    auto dot = [](V a, V b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const V n{normal[0], normal[1], normal[2]};
    const V v = unit({eye[0] - at[0], eye[1] - at[1], eye[2] - at[2]});
    const V l = unit({toSun[0], toSun[1], toSun[2]});
    const V half = unit({l[0] + v[0], l[1] + v[1], l[2] + v[2]});
    const double nl = std::clamp(dot(n, l), 0.0, 1.0), nv = std::max(dot(n, v), 1e-4);
    const double nh = std::clamp(dot(n, half), 0.0, 1.0), vh = std::clamp(dot(v, half), 0.0, 1.0);
    const double a2 = 1.0, k = 0.5;  // roughness 1
    const double d = nh * nh * (a2 - 1) + 1, ndf = a2 / (M_PI * d * d);
    const double vis = 0.25 / std::max((nl * (1 - k) + k) * (nv * (1 - k) + k), 1e-4);
    const double fresnel = 0.04 + 0.96 * std::pow(1 - vh, 5);
    return ((1 - fresnel) * albedo / M_PI + fresnel * ndf * vis) * nl * M_PI;
}

}  // namespace QvTest
