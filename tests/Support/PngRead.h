#pragma once
// Reads a PNG (a reference screenshot) into tightly packed RGBA rows, through libspng.
#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace QvTest {

inline bool ReadPngRgba(const std::string& path, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    spng_ctx* ctx = spng_ctx_new(0);
    bool ok = ctx && spng_set_png_file(ctx, f) == 0;
    spng_ihdr ihdr{};
    size_t size = 0;
    ok = ok && spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        rgba.resize(size);
        ok = spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0;
        width = ihdr.width;
        height = ihdr.height;
    }
    spng_ctx_free(ctx);
    std::fclose(f);
    return ok;
}

}  // namespace QvTest
