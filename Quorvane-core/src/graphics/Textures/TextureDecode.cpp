#include "graphics/Textures/TextureDecode.h"

#include <climits>
#include <fstream>
#include <iterator>
#include <vector>

#include <stb/stb_image.h>

namespace Oskeldar::Quorvane::Graphics {

DecodedImage::~DecodedImage() { Free(); }

void DecodedImage::Free() {
    if (pixels_) stbi_image_free(pixels_);
    pixels_ = nullptr;
    width_ = height_ = 0;
}

bool DecodedImage::DecodeBytes(const uint8_t* data, size_t size) {
    Free();
    if (!data || size == 0 || size > size_t(INT_MAX)) return false;
    int w = 0, h = 0, channels = 0;
    stbi_uc* p = stbi_load_from_memory(data, int(size), &w, &h, &channels, 4);
    if (!p) return false;
    if (w <= 0 || h <= 0) {
        stbi_image_free(p);
        return false;
    }
    pixels_ = p;
    width_ = uint32_t(w);
    height_ = uint32_t(h);
    return true;
}

bool DecodedImage::DecodeFile(const std::string& path) {
    Free();
    // Read whole, so that files and memory take the same decode call.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    return DecodeBytes(bytes.data(), bytes.size());
}

TextureDesc LoadedTextureDesc(uint32_t width, uint32_t height, bool srgb, const char* name) {
    TextureDesc d;
    d.Name = name;
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = width;
    d.Height = height;
    d.ArraySize = 1;
    d.Format = srgb ? TEX_FORMAT_RGBA8_UNORM_SRGB : TEX_FORMAT_RGBA8_UNORM;
    d.MipLevels = 0;
    d.SampleCount = 1;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_DEFAULT;
    d.CPUAccessFlags = CPU_ACCESS_NONE;
    d.ImmediateContextMask = 1;
    d.MiscFlags = MISC_TEXTURE_FLAG_GENERATE_MIPS;
    return d;
}

}  // namespace Oskeldar::Quorvane::Graphics
