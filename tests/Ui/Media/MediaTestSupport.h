#pragma once
// Fixtures for the decode tests: small encoders that make real files (PNG by hand over
// zlib, GIF through giflib, JPEG through TurboJPEG, WebP through libwebp, BMP by hand),
// and a helper that runs the whole pipeline into a tight RGBA buffer.
#include "Ui/Media/Decode/ImageDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace QvMediaTest {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    bool ok = false;
    std::string error;
    Oskeldar::Quorvane::Ui::ImageProbeInfo info;
    Bytes rgba;  // TargetWidth x TargetHeight x 4, tight
    uint32_t width = 0, height = 0;
};

// 64-byte aligned heap block.
struct Aligned {
    uint8_t* p = nullptr;
    explicit Aligned(uint64_t n) { p = static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64 + 64)); }
    ~Aligned() { std::free(p); }
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
};

Decoded DecodeWithPipeline(const Bytes& file, uint32_t w = 0, uint32_t h = 0, bool cropped = false);

// PNG: rows of raw samples as the colour type and depth lay them out (big-endian 16-bit).
struct PngSpec {
    uint32_t width, height;
    uint8_t depth, colourType;
    bool interlace = false;
    Bytes raw{};      // height rows of PngRowBytes(width) bytes
    Bytes palette{};  // RGB triples for type 3
    Bytes trns{};     // tRNS chunk payload, empty for none
    int actlFrames = -1;
};
Bytes EncodePng(const PngSpec& spec);
Bytes MakePngChunk(const char* type, const Bytes& data);

struct GifFrame {
    int left, top, width, height;
    bool interlace = false;
    int transparent = -1;
    Bytes indices{};  // width x height
};
Bytes EncodeGif(int screenW, int screenH, const Bytes& paletteRgb, const std::vector<GifFrame>& frames);

Bytes EncodeJpeg(const Bytes& rgb, int w, int h, int quality, int subsamp, bool progressive = false);
Bytes MakeRgbPattern(int w, int h);  // smooth gradients with some texture

Bytes DecodeWithStb(const Bytes& file, int& w, int& h);  // RGBA

// Little-endian stores into a byte buffer.
void Put32(Bytes& b, size_t at, uint32_t v);
void Put16(Bytes& b, size_t at, uint16_t v);

struct BmpSpec {
    int32_t width, height;  // negative height: top-down
    uint16_t bpp;
    uint32_t compression = 0;
    uint32_t infoSize = 40;
    std::vector<uint32_t> masks{};  // r, g, b (, a)
    std::vector<uint32_t> palette{};  // 0x00RRGGBB
    uint32_t coloursUsed = 0;
    // Pixel rows as stored (bottom-up unless top-down), each already padded.
    std::vector<Bytes> rows{};
};
Bytes MakeBmp(const BmpSpec& s);
// Opaque RGBA8 pixels that vary in x, y and channel, so that a size or row mix-up shows.
Bytes VaryingOpaqueRgba(int w, int h);
// RGBA8 rows through libpng's writer.
Bytes EncodePngWithLibpng(const Bytes& rgba, int w, int h);
// An AVIF of the RGBA8 pixels made by Debian's avifenc (libavif-bin) with `options`, through
// files in `dir`; empty, with `error` naming the command, when it fails.
Bytes EncodeAvifWithAvifenc(const Bytes& rgba, int w, int h, const std::string& options, const std::string& dir,
                            std::string& error);
// RGBA8 that changes slowly in x and y (alpha too when asked), so that converters that
// sample chroma differently stay within a level or two of each other.
Bytes SmoothGradientRgba(int w, int h, bool withAlpha);
// avifdec's 8-bit RGBA of an AVIF, through files in `dir`; empty, with `error`, on failure.
Bytes DecodeWithAvifdec(const Bytes& avif, const std::string& dir, int& w, int& h, std::string& error);
// A 24-bit bottom-up BMP whose pixels follow MakeRgbPattern.
Bytes MakePatternBmp(int w, int h);

}  // namespace QvMediaTest
