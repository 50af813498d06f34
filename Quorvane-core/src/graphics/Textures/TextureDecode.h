#pragma once
// The decode step of a texture loaded from an image file: JPEG through TurboJPEG, every
// other stb_image format through stb_image, to RGBA8 (16-bit channels reduced to 8 bits,
// row 0 at the top); and the device texture it asks for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "graphics/GraphicsTypes.h"

namespace Oskeldar::Quorvane::Graphics {

class DecodedImage {
public:
    DecodedImage() = default;
    ~DecodedImage();
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;

    const uint8_t* Pixels() const { return pixels_; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }

    // False (and empty) when the bytes are not an image stb_image decodes.
    bool DecodeBytes(const uint8_t* data, size_t size);
    // False when the file cannot be read or decoded.
    bool DecodeFile(const std::string& path);

private:
    void Free();
    bool DecodeJpeg(const uint8_t* data, size_t size);
    uint8_t* pixels_ = nullptr;
    bool fromJpeg_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

// Bytes that stb_image would read as JPEG: fill bytes 0xFF, then the start marker. All of
// them go to the JPEG decoder, never to stb_image's.
bool LooksLikeJpeg(const uint8_t* data, size_t size);

// The full-chain, generate-mips texture a decoded image becomes.
TextureDesc LoadedTextureDesc(uint32_t width, uint32_t height, bool srgb, const char* name);

}  // namespace Oskeldar::Quorvane::Graphics
