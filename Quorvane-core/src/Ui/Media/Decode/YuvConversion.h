#pragma once
// Constants that turn planar YUV or mono samples into RGB: RGB = Matrix * (Scale * s + Offset),
// with s the normalised storage value (code / 255 or / 65535). Shared by the decode
// pipeline's conversion stage and the UI renderer's GPU YUV pass.
#include "Ui/Media/Decode/DecodeStatus.h"

#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

struct YuvConversion {
    float Scale[3] = {1, 1, 1};
    float Offset[3] = {0, 0, 0};
    float Matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // rows R, G, B; columns Y, Cb, Cr
    uint8_t AlphaChannel = 0;                         // 0 none, else selector + 1
    float AlphaScale = 1;

    static void Init(YuvConversion& out, uint8_t matrixCoefficients, uint8_t fullRange, uint8_t bitDepth,
                     PixelFormat format, uint8_t alphaSelector);
};

}  // namespace Oskeldar::Quorvane::Ui
