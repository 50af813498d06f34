// Arbitrary bytes through the decode step of Texture::LoadFromFile and the texture
// description it would fill, without a device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <stb/stb_image.h>

#include "graphics/Textures/TextureDecode.h"

using namespace Oskeldar::Quorvane::Graphics;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Headers may declare images of gigabytes; the harness skips those (the decoder's own
    // limits are not what is being searched here). JPEG never reaches stb_image, so its
    // header reader is not asked either.
    int w = 0, h = 0, n = 0;
    if (size < (1u << 30) && !LooksLikeJpeg(data, size) && stbi_info_from_memory(data, int(size), &w, &h, &n) &&
        uint64_t(w) * uint64_t(h) > (1u << 22))
        return 0;
    DecodedImage image;
    if (!image.DecodeBytes(data, size)) {
        if (image.Pixels() || image.Width() || image.Height()) std::abort();
        return 0;
    }
    if (!image.Pixels() || image.Width() == 0 || image.Height() == 0) std::abort();
    // Every texel is read, as the upload would.
    const size_t bytes = size_t(image.Width()) * image.Height() * 4;
    uint8_t acc = 0;
    for (size_t i = 0; i < bytes; ++i) acc ^= image.Pixels()[i];
    const TextureDesc d = LoadedTextureDesc(image.Width(), image.Height(), (acc & 1) != 0, "fuzz");
    if (d.Width != image.Width() || d.Height != image.Height() || d.MipLevels != 0 ||
        d.MiscFlags != MISC_TEXTURE_FLAG_GENERATE_MIPS || d.BindFlags != BIND_SHADER_RESOURCE)
        std::abort();
    return 0;
}
