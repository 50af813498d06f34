#include "graphics/Textures/TextureDecode.h"

#include "Host/FileUtils.h"

#include <climits>
#include <cstring>
#include <iterator>
#include <vector>

#include <stb/stb_image.h>
#include <turbojpeg.h>

namespace Oskeldar::Quorvane::Graphics {

DecodedImage::~DecodedImage() { Free(); }

void DecodedImage::Free() {
    if (pixels_) {
        if (fromJpeg_) tjFree(pixels_);
        else stbi_image_free(pixels_);
    }
    pixels_ = nullptr;
    fromJpeg_ = false;
    width_ = height_ = 0;
}

// stb_image's JPEG decoder reads far out of bounds on some damaged files, so JPEG goes
// through TurboJPEG, whose decoder is hardened against hostile input.
bool DecodedImage::DecodeJpeg(const uint8_t* data, size_t size) {
    tjhandle tj = tjInitDecompress();
    if (!tj) return false;
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    bool ok = tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &w, &h, &subsampling, &colourspace) == 0 &&
              w > 0 && h > 0 && uint64_t(w) * uint64_t(h) * 4 <= uint64_t(INT_MAX);
    uint8_t* p = nullptr;
    if (ok) {
        p = tjAlloc(w * h * 4);
        ok = p && tjDecompress2(tj, data, static_cast<unsigned long>(size), p, w, 0, h, TJPF_RGBA, 0) == 0;
    }
    tjDestroy(tj);
    if (!ok) {
        if (p) tjFree(p);
        return false;
    }
    pixels_ = p;
    fromJpeg_ = true;
    width_ = uint32_t(w);
    height_ = uint32_t(h);
    return true;
}

namespace {
// stb_image reserves a chunk's declared length before reading it, so a forged length in a
// small file asks for gigabytes; a chunk that runs past the end cannot decode anyway.
bool PngChunksFit(const uint8_t* data, size_t size) {
    size_t pos = 8;
    while (pos + 12 <= size) {
        const uint64_t length = (uint64_t(data[pos]) << 24) | (uint64_t(data[pos + 1]) << 16) |
                                (uint64_t(data[pos + 2]) << 8) | uint64_t(data[pos + 3]);
        if (length > size - pos - 12) return false;
        if (std::memcmp(data + pos + 4, "IEND", 4) == 0) return true;
        pos += 12 + size_t(length);
    }
    return false;
}

bool IsPng(const uint8_t* data, size_t size) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= 8 && std::memcmp(data, kSignature, 8) == 0;
}
}  // namespace

bool LooksLikeJpeg(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size && data[i] == 0xFF) ++i;
    return i > 0 && i < size && data[i] == 0xD8;
}

bool DecodedImage::DecodeBytes(const uint8_t* data, size_t size) {
    Free();
    if (!data || size == 0 || size > size_t(INT_MAX)) return false;
    if (LooksLikeJpeg(data, size)) return DecodeJpeg(data, size);
    if (IsPng(data, size) && !PngChunksFit(data, size)) return false;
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
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) return false;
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
