#pragma once
// The CPU mip chain of an RGBA8 image, level 0 first, down to 1 x 1. sRGB colour is
// averaged in linear light; alpha always arithmetically. Rows of a level run on the
// job workers.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

std::vector<std::vector<uint8_t>> BuildMipChain(const uint8_t* pixels, uint32_t width, uint32_t height, bool srgb);

// The sRGB decode of the 8-bit value i into linear light.
const float* SrgbDecodeTable();

}  // namespace Oskeldar::Quorvane::Graphics
