#pragma once
// IEEE 754 binary16 conversion for vertex data: round to nearest, ties to even, in the
// normal and the subnormal range alike (the result the F16C instruction gives); values of
// 65520 and above become infinity, NaN stays a quiet NaN with its top payload bits
// (both ways).
// Pure functions, any thread.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {
uint16_t FloatToHalf(float value);
float HalfToFloat(uint16_t half);
// The smallest half not below the value (rounding toward +infinity), so a stored size
// never shrinks; NaN as FloatToHalf gives it.
uint16_t FloatToHalfUp(float value);
}  // namespace Oskeldar::Quorvane::Graphics
