#include "graphics/Mesh/HalfFloat.h"

#include <cstring>

namespace Oskeldar::Quorvane::Graphics {

uint16_t FloatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
    uint32_t a = bits & 0x7FFFFFFFu;
    if (a > 0x7F800000u) return uint16_t(sign | 0x7E00u | ((a >> 13) & 0x3FFu));  // NaN, made quiet
    if (a >= 0x477FF000u) return uint16_t(sign | 0x7C00u);                        // 65520 and above
    if (a >= 0x38800000u) {                                                        // normal half (>= 2^-14)
        // Rebias the exponent by -112 and round on the 13 dropped bits, ties to even; a
        // carry out of the mantissa moves into the exponent, which is what rounding wants.
        a += 0xC8000FFFu + ((a >> 13) & 1u);
        return uint16_t(sign | (a >> 13));
    }
    if (a < 0x33000000u) return sign;  // below 2^-25: zero even after rounding
    // Subnormal half: the value in units of 2^-24, rounded to nearest even.
    const uint32_t exponent = a >> 23;
    const uint32_t mantissa = (a & 0x7FFFFFu) | 0x800000u;
    const uint32_t shift = 126u - exponent;  // 14 .. 24
    uint32_t q = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1u), halfway = 1u << (shift - 1u);
    if (rest > halfway || (rest == halfway && (q & 1u))) ++q;
    return uint16_t(sign | q);
}

float HalfToFloat(uint16_t half) {
    const uint32_t sign = uint32_t(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu, mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13) | (mantissa ? 0x00400000u : 0u);  // NaN comes back quiet
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: normalise into an f32 exponent.
        uint32_t m = mantissa, e = 113;
        while (!(m & 0x400u)) {
            m <<= 1;
            --e;
        }
        bits = sign | (e << 23) | ((m & 0x3FFu) << 13);
    }
    float out;
    std::memcpy(&out, &bits, 4);
    return out;
}

uint16_t FloatToHalfUp(float value) {
    const uint16_t h = FloatToHalf(value);
    if (value != value || HalfToFloat(h) >= value) return h;
    // One step up: toward zero for a negative half (-0 steps to the smallest positive).
    if (h & 0x8000u) return h == 0x8000u ? uint16_t(0x0001u) : uint16_t(h - 1u);
    return uint16_t(h + 1u);
}

}  // namespace Oskeldar::Quorvane::Graphics
