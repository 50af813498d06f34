#pragma once
// Image files for the probe tests, the fuzz seeds and the probe benchmark: PNG from
// libspng's writer, JPEG from TurboJPEG, WebP from libwebp's encoder, BMP from
// stb_image_write, and GIF, AVIF and DIB headers built by hand.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Brevanta::Compile::Testing {

using ImageBytes = std::vector<std::uint8_t>;

enum class WebpKind { Lossy, Lossless, Extended };

ImageBytes PngFile(std::uint32_t width, std::uint32_t height);
ImageBytes JpegFile(int width, int height, bool progressive);
ImageBytes WebpFile(int width, int height, WebpKind kind);
ImageBytes BmpFile(int width, int height);
// A BMP file header and a DIB header of `headerSize` bytes (12, 40, 52, 56, 64, 108 or 124).
ImageBytes DibFile(std::uint32_t headerSize, std::int32_t width, std::int32_t height);
ImageBytes GifFile(std::uint16_t width, std::uint16_t height);
// ftyp (major brand `brand`), then meta > iprp > ipco > ispe, each level led by `filler`
// unrelated boxes.
ImageBytes AvifFile(std::uint32_t width, std::uint32_t height, const char* brand = "avif", int filler = 1);

// Big-endian box helpers for hand-built trees.
void PutBe32(ImageBytes& b, std::uint32_t v);
ImageBytes Box(const char* type, const ImageBytes& payload);

}  // namespace Oskeldar::Brevanta::Compile::Testing
