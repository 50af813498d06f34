#pragma once
// Format and intrinsic size of image bytes from their header alone: PNG, JPEG, GIF, WebP,
// AVIF and BMP by their binary headers, SVG from the attributes of its root tag. Never
// decodes, never allocates; reads at most the first 64 KiB of an SVG and walks JPEG
// segments and AVIF boxes by their lengths, at most 256 of each. Any thread.
#include <cstdint>
#include <span>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Compile {

enum class ProbedImageFormat : std::uint8_t { Png = 1, Jpeg = 2, Gif = 3, WebP = 4, Avif = 5, Svg = 6, Bmp = 7 };

struct ImageSizeProbe {
    ProbedImageFormat format = ProbedImageFormat::Png;
    std::uint32_t width = 0;   // 1..65535 for rasters; 0 = unknown for SVG
    std::uint32_t height = 0;  // likewise
    double aspect = 0;         // width / height; 0 = unknown for SVG
};

using ProbeBytes = std::span<const std::uint8_t>;

Core::Result<ImageSizeProbe> ProbeImageSize(ProbeBytes bytes) noexcept;
// InvalidStructure when a side is 0, LengthOverBudget when one exceeds 65535.
Core::Result<ImageSizeProbe> MakeImageSizeProbe(ProbedImageFormat format, std::uint64_t width,
                                                std::uint64_t height) noexcept;
Core::Result<ImageSizeProbe> ProbeJpegSize(ProbeBytes bytes) noexcept;
Core::Result<ImageSizeProbe> ProbeWebpSize(ProbeBytes bytes) noexcept;
Core::Result<ImageSizeProbe> ProbeAvifSize(ProbeBytes bytes) noexcept;
Core::Result<ImageSizeProbe> ProbeSvgSize(ProbeBytes bytes) noexcept;

}  // namespace Oskeldar::Brevanta::Compile
