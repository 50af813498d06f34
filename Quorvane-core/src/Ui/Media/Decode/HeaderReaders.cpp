// Container readers: they walk chunk, block and marker structure only and never decode
// pixels, so a header costs a few comparisons and bounds every later library call.
#include "Ui/Media/Decode/Backends.h"

#include <algorithm>
#include <cstring>

namespace Oskeldar::Quorvane::Ui {
namespace {

using HeaderReadersStatics = DecodeStatus;
DecodeResult HeaderReadersFail(HeaderReadersStatics s) { return DecodeResult::Fail(s); }

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t HeaderReadersLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t HeaderReadersLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

bool Is(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

}  // namespace

uint64_t PngRowBytes(uint64_t width, uint32_t depth, uint32_t colourType) {
    if (depth == 1) return (width + 7) / 8;
    if (depth == 2) return (width + 3) / 4;
    if (depth == 4) return (width + 1) / 2;
    uint32_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    return width * channels * depth / 8;
}

DecodeResult ReadPngHeader(SourceSpan s, PngHeader& out) {
    out = PngHeader{};
    static const uint8_t kSig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (s.size < 8 || std::memcmp(s.data, kSig, 8) != 0) return HeaderReadersFail(HeaderReadersStatics::NotThisFormat);
    if (s.size < 16 || !Is(s.data + 12, "IHDR")) return HeaderReadersFail(HeaderReadersStatics::NotThisFormat);
    if (Be32(s.data + 8) != 13) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
    if (s.size < 8 + 25) return HeaderReadersFail(HeaderReadersStatics::Truncated);
    const uint8_t* h = s.data + 16;
    ImageHeaderInfo& info = out.info;
    info.Width = Be32(h);
    info.Height = Be32(h + 4);
    uint8_t depth = h[8], type = h[9];
    bool depthOk = (type == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                   ((type == 2 || type == 4 || type == 6) && (depth == 8 || depth == 16)) ||
                   (type == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8));
    if (!depthOk || h[10] != 0 || h[11] != 0 || h[12] > 1) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
    out.bitDepth = depth;
    out.colourType = type;
    out.interlace = h[12];
    info.HasAlpha = (type == 4 || type == 6) ? 1 : 0;
    uint64_t pos = 8 + 25;
    for (;;) {
        if (s.size - pos < 8) return HeaderReadersFail(HeaderReadersStatics::Truncated);
        uint32_t len = Be32(s.data + pos);
        const uint8_t* type4 = s.data + pos + 4;
        if (len & 0x80000000u) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
        if (Is(type4, "IDAT")) break;
        if (Is(type4, "IEND")) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
        if (s.size - pos - 8 < uint64_t(len) + 4) return HeaderReadersFail(HeaderReadersStatics::Truncated);
        const uint8_t* data = s.data + pos + 8;
        if (Is(type4, "tRNS")) info.HasAlpha = 1;
        if (Is(type4, "acTL")) {
            if (len != 8) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
            uint32_t frames = Be32(data);
            if (frames < 1 || frames > 65535) return HeaderReadersFail(HeaderReadersStatics::UnsupportedFeature);
            info.FrameCount = uint16_t(frames);
        }
        pos += 8 + uint64_t(len) + 4;
    }
    info.BackendPrivate = uint64_t(info.Height) * (PngRowBytes(info.Width, depth, type) + 1);
    return ValidateHeaderInfo(info);
}

DecodeResult ReadGifHeader(SourceSpan s, ImageHeaderInfo& info) {
    info = ImageHeaderInfo{};
    if (s.size < 6 || (std::memcmp(s.data, "GIF87a", 6) != 0 && std::memcmp(s.data, "GIF89a", 6) != 0))
        return HeaderReadersFail(HeaderReadersStatics::NotThisFormat);
    if (s.size < 13) return HeaderReadersFail(HeaderReadersStatics::Truncated);
    info.Width = HeaderReadersLe16(s.data + 6);
    info.Height = HeaderReadersLe16(s.data + 8);
    uint64_t pos = 13;
    auto tableBytes = [](uint8_t packed) { return uint64_t(3) << ((packed & 7) + 1); };
    if (s.data[10] & 0x80) {
        pos += tableBytes(s.data[10]);
        if (pos > s.size) return HeaderReadersFail(HeaderReadersStatics::Truncated);
    }
    auto skipSubBlocks = [&]() -> bool {
        for (;;) {
            if (pos >= s.size) return false;
            uint8_t n = s.data[pos++];
            if (n == 0) return true;
            if (s.size - pos < n) return false;
            pos += n;
        }
    };
    uint32_t images = 0;
    for (;;) {
        if (pos >= s.size) return HeaderReadersFail(HeaderReadersStatics::Truncated);
        uint8_t b = s.data[pos++];
        if (b == ';') break;
        if (b == '!') {
            if (pos >= s.size) return HeaderReadersFail(HeaderReadersStatics::Truncated);
            uint8_t label = s.data[pos++];
            if (label == 0xF9) {
                if (pos >= s.size) return HeaderReadersFail(HeaderReadersStatics::Truncated);
                if (s.data[pos] != 4) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
                if (s.size - pos < 2) return HeaderReadersFail(HeaderReadersStatics::Truncated);
                if (s.data[pos + 1] & 1) info.HasAlpha = 1;
            }
            if (!skipSubBlocks()) return HeaderReadersFail(HeaderReadersStatics::Truncated);
        } else if (b == ',') {
            if (s.size - pos < 9) return HeaderReadersFail(HeaderReadersStatics::Truncated);
            uint8_t packed = s.data[pos + 8];
            // The screen outside the first frame shows through as transparent pixels.
            if (images == 0) {
                uint64_t left = HeaderReadersLe16(s.data + pos), top = HeaderReadersLe16(s.data + pos + 2);
                uint64_t right = left + HeaderReadersLe16(s.data + pos + 4), bottom = top + HeaderReadersLe16(s.data + pos + 6);
                if (left > 0 || top > 0 || right < info.Width || bottom < info.Height) info.HasAlpha = 1;
            }
            pos += 9;
            if (packed & 0x80) {
                if (s.size - pos < tableBytes(packed)) return HeaderReadersFail(HeaderReadersStatics::Truncated);
                pos += tableBytes(packed);
            }
            if (pos >= s.size) return HeaderReadersFail(HeaderReadersStatics::Truncated);
            if (s.data[pos++] >= 9) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
            if (!skipSubBlocks()) return HeaderReadersFail(HeaderReadersStatics::Truncated);
            if (++images >= 65536) return HeaderReadersFail(HeaderReadersStatics::UnsupportedFeature);
        } else {
            return HeaderReadersFail(HeaderReadersStatics::Corrupt);
        }
    }
    if (images == 0) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
    info.FrameCount = uint16_t(images);
    return ValidateHeaderInfo(info);
}

DecodeResult ReadWebpHeader(SourceSpan s, WebpHeader& out) {
    out = WebpHeader{};
    ImageHeaderInfo& info = out.info;
    if (s.size < 12 || !Is(s.data, "RIFF") || !Is(s.data + 8, "WEBP")) return HeaderReadersFail(HeaderReadersStatics::NotThisFormat);
    uint32_t riff = HeaderReadersLe32(s.data + 4);
    if (riff < 4 || uint64_t(riff) + 8 > s.size) return HeaderReadersFail(HeaderReadersStatics::Truncated);
    uint64_t end = uint64_t(riff) + 8;
    uint64_t pos = 12;
    if (end - pos < 8) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
    bool sawVp8x = false, sawImage = false;
    uint32_t frames = 0;
    while (end - pos >= 8) {
        const uint8_t* type = s.data + pos;
        uint32_t size = HeaderReadersLe32(s.data + pos + 4);
        const uint8_t* d = s.data + pos + 8;
        if (uint64_t(size) > end - pos - 8) return HeaderReadersFail(HeaderReadersStatics::Truncated);
        if (Is(type, "ALPH")) info.HasAlpha = 1;
        if (Is(type, "ANMF")) {
            if (size < 16) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
            if (++frames >= 65536) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
        }
        if (Is(type, "VP8X")) {
            if (size <= 9) return HeaderReadersFail(HeaderReadersStatics::Truncated);
            sawVp8x = true;
            if (d[0] & 0x10) info.HasAlpha = 1;
            if (d[0] & 0x02) out.animated = true;
            info.Width = Le24(d + 4) + 1;
            info.Height = Le24(d + 7) + 1;
        }
        if (!sawImage && Is(type, "VP8L")) {
            if (size <= 4) return HeaderReadersFail(HeaderReadersStatics::Truncated);
            if (d[0] != 0x2F) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
            uint32_t bits = HeaderReadersLe32(d + 1);
            info.Width = (bits & 0x3FFF) + 1;
            info.Height = ((bits >> 14) & 0x3FFF) + 1;
            if (bits & (1u << 28)) info.HasAlpha = 1;
            out.lossless = true;
            sawImage = true;
            ++frames;
        } else if (!sawImage && Is(type, "VP8 ")) {
            if (size <= 9) return HeaderReadersFail(HeaderReadersStatics::Truncated);
            if (d[0] & 1) return HeaderReadersFail(HeaderReadersStatics::UnsupportedFeature);
            if (d[3] != 157 || d[4] != 1 || d[5] != 42) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
            info.Width = HeaderReadersLe16(d + 6) & 0x3FFF;
            info.Height = HeaderReadersLe16(d + 8) & 0x3FFF;
            sawImage = true;
            ++frames;
        }
        uint64_t next = pos + 8 + size;
        if ((size & 1) && end - next > 0) ++next;  // pad byte, unless this is the last chunk
        pos = next;
    }
    if ((!sawVp8x && !sawImage) || frames == 0) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
    // An animation counts its frames; a still image counts its one image chunk.
    info.FrameCount = uint16_t(frames);
    return ValidateHeaderInfo(info);
}

DecodeResult JpegHeaderProbe(SourceSpan s, JpegScanInfo& out) {
    out = JpegScanInfo{};
    if (s.size < 2 || s.data[0] != 0xFF || s.data[1] != 0xD8) return HeaderReadersFail(HeaderReadersStatics::NotThisFormat);
    uint64_t pos = 2;
    bool haveFrame = false;
    for (;;) {
        // As libjpeg looks for the next marker: bytes before an FF and a stuffed FF 00 are
        // skipped (it warns of "extraneous bytes before marker" and decodes on), fill FFs too.
        uint8_t code = 0;
        while (code == 0) {
            while (pos < s.size && s.data[pos] != 0xFF) ++pos;
            while (pos < s.size && s.data[pos] == 0xFF) ++pos;
            if (pos >= s.size) return HeaderReadersFail(HeaderReadersStatics::Truncated);
            code = s.data[pos++];
        }
        // A second SOI, or the EOI before any scan: libjpeg stops with an error.
        if (code == 0xD8 || code == 0xD9) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
        if (s.size - pos < 2) return HeaderReadersFail(HeaderReadersStatics::Truncated);
        uint16_t len = Be16(s.data + pos);
        if (len < 2) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
        if (s.size - pos < len) return HeaderReadersFail(HeaderReadersStatics::Truncated);
        const uint8_t* seg = s.data + pos + 2;
        uint32_t payload = len - 2u;
        bool isFrame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (isFrame) {
            if (haveFrame) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
            haveFrame = true;
            if (payload <= 5) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
            uint8_t precision = seg[0];
            if (precision != 8 && precision != 12) return HeaderReadersFail(HeaderReadersStatics::UnsupportedFeature);
            out.info.Height = Be16(seg + 1);
            out.info.Width = Be16(seg + 3);
            uint8_t n = seg[5];
            if (n < 1 || n > 4) return HeaderReadersFail(HeaderReadersStatics::UnsupportedFeature);
            if (payload < 6u + 3u * n) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
            out.components = n;
            for (uint8_t i = 0; i < n; ++i) {
                uint8_t f = seg[6 + 3 * i + 1];
                uint8_t h = f >> 4, v = f & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
                out.h[i] = h;
                out.v[i] = v;
                if (h > out.hMax) out.hMax = h;
                if (v > out.vMax) out.vMax = v;
            }
            out.info.BitDepth = precision;
            out.progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
        } else if (code == 0xDA) {
            if (!haveFrame) return HeaderReadersFail(HeaderReadersStatics::Corrupt);
            return ValidateHeaderInfo(out.info);
        }
        pos += len;
    }
}

uint64_t JpegMemoryEstimate(const JpegScanInfo& j) {
    uint64_t total = 0;
    for (int i = 0; i < j.components; ++i) {
        uint64_t bw = (uint64_t(j.info.Width) + 8 * j.hMax - 1) / (8 * j.hMax);
        uint64_t bh = (uint64_t(j.info.Height) + 8 * j.vMax - 1) / (8 * j.vMax);
        uint64_t cols = std::min<uint64_t>(bw * j.h[i] * 8, 65544);
        uint64_t rows = std::min<uint64_t>(bh * j.v[i] * 8, 65544);
        total += cols * rows;
    }
    return j.progressive ? total * 3 : total;
}

}  // namespace Oskeldar::Quorvane::Ui
