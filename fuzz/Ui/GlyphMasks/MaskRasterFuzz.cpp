// Feeds arbitrary font bytes and code points to the mask rasteriser. Input: byte 0 the em size
// in px (0..255), byte 1 the symmetric flag, byte 2 a code point count (at most 16), then the
// code points (four bytes each, little-endian), then the font file. A batch must give one mask
// per code point; a rendered mask must hold its image exactly, within the box limits, with
// alpha the floor of the mean coverage.
#include "Ui/GlyphMasks/MaskRaster.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const float px = float(data[0]);
    const uint8_t symmetric = data[1] & 1;
    // Bits 1-3: grey coverage with one of the four hint styles.
    const uint8_t grey = data[1] >> 1 & 1, greyHinting = data[1] >> 2 & 3;
    const uint32_t count = data[2] % 17;
    size_t at = 3;
    std::vector<uint32_t> cps;
    for (uint32_t i = 0; i < count && at + 4 <= size; ++i, at += 4)
        cps.push_back(uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                      uint32_t(data[at + 3]) << 24);
    static const std::string path = "/tmp/mask_raster_fuzz_" + std::to_string(::getpid()) + ".ttf";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > at) std::fwrite(data + at, 1, size - at, f);
    std::fclose(f);
    for (uint8_t decode = 0; decode < 2; ++decode) {
        DirectWriteFonts::ClearFaceCache();
        std::vector<GlyphMask> masks;
        std::string error;
        const MaskRasterOptions options{px, symmetric, grey, greyHinting};
        const bool ok = DirectWriteFonts::RasterizeGlyphs({path, decode}, options, cps.data(), uint32_t(cps.size()),
                                                          masks, error);
        if (masks.size() != cps.size()) std::abort();
        if (!ok && error.empty()) std::abort();
        for (const GlyphMask& m : masks) {
            if (!m.ok) {
                if (m.width || m.height || !m.texels.empty()) std::abort();
                continue;
            }
            if (m.width > 255 || m.height > 255 || m.texels.size() != size_t(m.width) * m.height * 16) std::abort();
            if (m.left < -255 || m.top < -255 || m.left + m.width > 255 || m.top + m.height > 255) std::abort();
            for (size_t t = 0; t < m.texels.size(); t += 4)
                if (m.texels[t + 3] != DirectWriteFonts::MaskAlpha(m.texels[t], m.texels[t + 1], m.texels[t + 2]))
                    std::abort();
        }
    }
    return 0;
}
