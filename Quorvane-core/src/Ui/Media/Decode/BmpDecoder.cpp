// Our own BMP reader: uncompressed 1/4/8/16/24/32-bit Windows bitmaps (palettes, 5-6-5
// and 5-5-5, 32-bit with or without alpha) into RGBA8, in 64-row bands that run as
// parallel units. Every band re-reads the header, so a band needs nothing but the
// prepared decode.
#include "Ui/Media/Decode/Backends.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace Oskeldar::Quorvane::Ui {
namespace {

using BmpDecoderStatics = DecodeStatus;
DecodeResult BmpDecoderFail(BmpDecoderStatics s) { return DecodeResult::Fail(s); }

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

constexpr uint32_t kBand = 64;

DecodeResult ProbeBmp(SourceSpan s, ImageHeaderInfo& info) {
    info = ImageHeaderInfo{};
    BmpHeader h;
    DecodeResult r = ReadBmpHeader(s, h);
    if (!r.ok) return r;
    info.Width = h.width;
    info.Height = h.height;
    info.NativeLayout = LayoutRgba8Straight;
    if (h.alphaMask) {
        info.HasAlpha = 1;
    } else if (h.alphaByteCandidate) {
        // Any non-zero fourth byte in the whole pixel array makes the fourth bytes alpha.
        for (uint32_t row = 0; row < h.height && !info.HasAlpha; ++row) {
            const uint8_t* p = s.data + h.dataOffset + uint64_t(row) * h.rowStride;
            for (uint32_t x = 0; x < h.width; ++x)
                if (p[4 * x + 3] != 0) {
                    info.HasAlpha = 1;
                    break;
                }
        }
    }
    return DecodeResult::Ok();
}

DecodeResult PlanBmp(const ImageHeaderInfo& info, const DecodeTarget& t, StagePlan& plan) {
    if (t.Layout != LayoutRgba8Premul && t.Layout != LayoutRgba8Straight) return BmpDecoderFail(BmpDecoderStatics::LayoutUnsupported);
    plan = StagePlan{};
    plan.StageCount = 1;
    plan.Stages[0].Units = (info.Height + kBand - 1) / kBand;
    return DecodeResult::Ok();
}

DecodeResult DecodeBmp(const PreparedDecode& p, uint32_t stage, uint32_t unit) {
    if (DecodeResult r = CheckStageUnit(p, stage, unit); !r.ok) return r;
    BmpHeader h;
    if (DecodeResult r = ReadBmpHeader(p.Source, h); !r.ok) return r;
    const DecodeTarget& t = p.Target;
    bool useAlpha = h.alphaMask || (h.alphaByteCandidate && p.Info.HasAlpha);
    bool premultiply = t.Layout == LayoutRgba8Premul;
    const uint8_t* palette = h.paletteCount ? p.Source.data + h.paletteOffset : nullptr;
    uint32_t end = std::min(unit * kBand + kBand, h.height);
    for (uint32_t y = unit * kBand; y < end; ++y) {
        uint32_t r = h.topDown ? y : h.height - 1 - y;
        const uint8_t* src = p.Source.data + h.dataOffset + uint64_t(r) * h.rowStride;
        if (!ConvertBmpRow(src, t.Planes[0] + uint64_t(y) * t.Pitches[0], h, palette, useAlpha, premultiply))
            return BmpDecoderFail(BmpDecoderStatics::Corrupt);
    }
    return DecodeResult::Ok();
}

DecodeResult BmpDecodeAll(SourceSpan s, const DecodeTarget& t);
const ImageCodecBackend kBmp{ProbeBmp, OfferNativeSize, NoScratch, BmpDecodeAll, PlanBmp, DecodeBmp};
DecodeResult BmpDecodeAll(SourceSpan s, const DecodeTarget& t) { return DecodeAllUnits(s, kBmp, t); }

}  // namespace

const ImageCodecBackend& BmpBackend() { return kBmp; }

DecodeResult ReadBmpHeader(SourceSpan s, BmpHeader& h) {
    h = BmpHeader{};
    if (s.size < 2 || s.data[0] != 'B' || s.data[1] != 'M') return BmpDecoderFail(BmpDecoderStatics::NotThisFormat);
    if (s.size < 54) return BmpDecoderFail(BmpDecoderStatics::Truncated);
    const uint8_t* d = s.data;
    uint32_t infoSize = Le32(d + 14);
    if (infoSize < 40) return BmpDecoderFail(BmpDecoderStatics::UnsupportedFeature);
    int32_t width = int32_t(Le32(d + 18)), height = int32_t(Le32(d + 22));
    uint16_t planes = Le16(d + 26), bpp = Le16(d + 28);
    if (planes != 1 || width <= 0 || height == 0 || height == INT32_MIN) return BmpDecoderFail(BmpDecoderStatics::Corrupt);
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return BmpDecoderFail(BmpDecoderStatics::UnsupportedFeature);
    uint32_t compression = Le32(d + 30);
    if (compression == 0) {
        h.alphaByteCandidate = bpp == 32;
    } else if (compression == 3) {
        if (bpp == 32) {
            if (s.size < 66) return BmpDecoderFail(BmpDecoderStatics::Truncated);
            if (Le32(d + 54) != 0x00FF0000 || Le32(d + 58) != 0x0000FF00 || Le32(d + 62) != 0x000000FF)
                return BmpDecoderFail(BmpDecoderStatics::UnsupportedFeature);
            if (infoSize >= 56) {
                if (s.size < 70) return BmpDecoderFail(BmpDecoderStatics::Truncated);
                uint32_t alpha = Le32(d + 66);
                if (alpha == 0xFF000000) h.alphaMask = true;
                else if (alpha != 0) return BmpDecoderFail(BmpDecoderStatics::UnsupportedFeature);
            }
        } else if (bpp == 16) {
            if (s.size < 66) return BmpDecoderFail(BmpDecoderStatics::Truncated);
            uint32_t r = Le32(d + 54), g = Le32(d + 58), b = Le32(d + 62);
            if (b != 0x001F) return BmpDecoderFail(BmpDecoderStatics::UnsupportedFeature);
            if (r == 0xF800 && g == 0x07E0) h.rgb565 = true;
            else if (!(r == 0x7C00 && g == 0x03E0)) return BmpDecoderFail(BmpDecoderStatics::UnsupportedFeature);
        } else {
            return BmpDecoderFail(BmpDecoderStatics::UnsupportedFeature);
        }
    } else {
        return BmpDecoderFail(BmpDecoderStatics::UnsupportedFeature);
    }
    uint32_t absHeight = height < 0 ? uint32_t(-int64_t(height)) : uint32_t(height);
    if (uint32_t(width) > 16384 || absHeight > 16384) return BmpDecoderFail(BmpDecoderStatics::DimensionsOverBudget);
    h.dataOffset = Le32(d + 10);
    if (h.dataOffset < 54) return BmpDecoderFail(BmpDecoderStatics::Truncated);
    h.width = uint32_t(width);
    h.height = absHeight;
    h.topDown = height < 0;
    h.bitsPerPixel = bpp;
    if (bpp <= 8) {
        uint32_t used = Le32(d + 46);
        if (used > (1u << bpp)) return BmpDecoderFail(BmpDecoderStatics::Corrupt);
        h.paletteCount = used ? used : (1u << bpp);
        h.paletteOffset = 14 + infoSize;
        uint64_t paletteEnd = uint64_t(h.paletteOffset) + uint64_t(h.paletteCount) * 4;
        if (paletteEnd > h.dataOffset) return BmpDecoderFail(BmpDecoderStatics::Corrupt);
        if (paletteEnd > s.size) return BmpDecoderFail(BmpDecoderStatics::Truncated);
    }
    h.rowStride = uint32_t((uint64_t(h.width) * bpp + 31) / 32 * 4);
    uint64_t need = uint64_t(h.dataOffset) + uint64_t(h.height - 1) * h.rowStride + (uint64_t(h.width) * bpp + 7) / 8;
    if (s.size < need) return BmpDecoderFail(BmpDecoderStatics::Truncated);
    return DecodeResult::Ok();
}

bool ConvertBmpRow(const uint8_t* src, uint8_t* dst, const BmpHeader& h, const uint8_t* palette, bool useAlpha,
                   bool premultiply) {
    const uint32_t w = h.width;
    switch (h.bitsPerPixel) {
        case 1:
        case 4:
        case 8: {
            const uint32_t bpp = h.bitsPerPixel, mask = (1u << bpp) - 1, perByte = 8 / bpp;
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t shift = 8 - bpp * (x % perByte + 1);
                uint32_t idx = (src[x / perByte] >> shift) & mask;
                if (idx >= h.paletteCount) return false;
                const uint8_t* e = palette + 4 * idx;
                dst[4 * x + 0] = e[2];
                dst[4 * x + 1] = e[1];
                dst[4 * x + 2] = e[0];
                dst[4 * x + 3] = 255;
            }
            return true;
        }
        case 16:
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t v = Le16(src + 2 * x), r, g, b = v & 31;
                if (h.rgb565) {
                    r = (v >> 11) & 31;
                    g = (v >> 5) & 63;
                    g = (g << 2) | (g >> 4);
                } else {
                    r = (v >> 10) & 31;
                    g = (v >> 5) & 31;
                    g = (g << 3) | (g >> 2);
                }
                dst[4 * x + 0] = uint8_t((r << 3) | (r >> 2));
                dst[4 * x + 1] = uint8_t(g);
                dst[4 * x + 2] = uint8_t((b << 3) | (b >> 2));
                dst[4 * x + 3] = 255;
            }
            return true;
        default: {
            const uint32_t step = h.bitsPerPixel / 8;
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = src + step * x;
                uint32_t a = (step == 4 && useAlpha) ? p[3] : 255;
                uint32_t r = p[2], g = p[1], b = p[0];
                if (premultiply && a < 255) {
                    r = (r * a + 127) / 255;
                    g = (g * a + 127) / 255;
                    b = (b * a + 127) / 255;
                }
                dst[4 * x + 0] = uint8_t(r);
                dst[4 * x + 1] = uint8_t(g);
                dst[4 * x + 2] = uint8_t(b);
                dst[4 * x + 3] = uint8_t(a);
            }
            return true;
        }
    }
}

}  // namespace Oskeldar::Quorvane::Ui
