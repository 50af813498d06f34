#pragma once
// The seven backends of the codec registry and the container readers they share.
// Header readers are our own code over the container structure; pixels come from the
// packaged libraries (libspng for PNG, giflib for GIF, TurboJPEG for JPEG, libwebp) or,
// for BMP, from our own reader.
#include "Ui/Media/Decode/CodecContract.h"

namespace Oskeldar::Quorvane::Ui {

const ImageCodecBackend& PngBackend();          // "wuffs-png" slot
const ImageCodecBackend& GifBackend();          // "wuffs-gif" slot
const ImageCodecBackend& JpegTurboBackend();    // "jpeg-turbo"
const ImageCodecBackend& JpegBaselineBackend(); // "wuffs-jpeg" slot
const ImageCodecBackend& WebpBackend();         // "libwebp"
const ImageCodecBackend& AvifBackend();         // "dav1d-avif"
const ImageCodecBackend& BmpBackend();          // "quorvane-bmp"

struct PngHeader {
    ImageHeaderInfo info;
    uint8_t bitDepth = 0, colourType = 0, interlace = 0;
};
DecodeResult ReadPngHeader(SourceSpan s, PngHeader& out);
uint64_t PngRowBytes(uint64_t width, uint32_t bitDepth, uint32_t colourType);

DecodeResult ReadGifHeader(SourceSpan s, ImageHeaderInfo& out);

struct WebpHeader {
    ImageHeaderInfo info;
    bool lossless = false;
    bool animated = false;  // declared by VP8X
};
DecodeResult ReadWebpHeader(SourceSpan s, WebpHeader& out);

struct JpegScanInfo {
    ImageHeaderInfo info;
    uint8_t components = 0;
    uint8_t h[4] = {}, v[4] = {};
    uint8_t hMax = 0, vMax = 0;
    bool progressive = false;
};
DecodeResult JpegHeaderProbe(SourceSpan s, JpegScanInfo& out);
uint64_t JpegMemoryEstimate(const JpegScanInfo& scan);

struct BmpHeader {
    uint32_t width = 0, height = 0;
    uint16_t bitsPerPixel = 0;
    uint32_t dataOffset = 0;
    uint32_t paletteCount = 0, paletteOffset = 0;
    bool topDown = false, alphaMask = false, alphaByteCandidate = false, rgb565 = false;
    uint32_t rowStride = 0;
};
DecodeResult ReadBmpHeader(SourceSpan s, BmpHeader& out);
bool ConvertBmpRow(const uint8_t* src, uint8_t* dst, const BmpHeader& h, const uint8_t* palette, bool useAlpha,
                   bool premultiply);

}  // namespace Oskeldar::Quorvane::Ui
