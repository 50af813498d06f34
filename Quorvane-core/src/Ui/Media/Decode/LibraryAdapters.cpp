// Backends over the packaged decoders. Each decode unit creates its library instance,
// decodes the first frame straight into the target planes and releases the instance
// before it returns; library results map onto the one-byte decode statuses. The PNG,
// GIF and baseline-JPEG slots keep their registry names and are served by libspng,
// giflib and TurboJPEG at scale 1; those libraries allocate their own state, so the
// slots ask for no scratch.
#include "Ui/Media/Decode/Backends.h"

#include <gif_lib.h>
#include <spng.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Oskeldar::Quorvane::Ui {
namespace {

using LibraryAdaptersStatics = DecodeStatus;
DecodeResult LibraryAdaptersFail(LibraryAdaptersStatics s) { return DecodeResult::Fail(s); }

// c * a / 255 with rounding, for straight-to-premultiplied conversion.
void PremultiplyRows(uint8_t* plane, uint32_t pitch, uint32_t width, uint32_t rows) {
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* p = plane + uint64_t(y) * pitch;
        for (uint32_t x = 0; x < width; ++x, p += 4) {
            uint32_t a = p[3];
            if (a == 255) continue;
            p[0] = uint8_t((p[0] * a + 127) / 255);
            p[1] = uint8_t((p[1] * a + 127) / 255);
            p[2] = uint8_t((p[2] * a + 127) / 255);
        }
    }
}

bool RgbaLayout(uint8_t layout) { return layout == LayoutRgba8Premul || layout == LayoutRgba8Straight; }

// ---- PNG -----------------------------------------------------------------------------

DecodeResult PngReadHeader(SourceSpan s, ImageHeaderInfo& info) {
    PngHeader h;
    DecodeResult r = ReadPngHeader(s, h);
    info = h.info;
    return r;
}

DecodeResult PngDecodeAll(SourceSpan s, const DecodeTarget& t);

DecodeResult MapSpng(int err) {
    if (err == SPNG_IO_EOF || err == SPNG_EIDAT_TOO_SHORT || err == SPNG_EBUFSIZ) return LibraryAdaptersFail(LibraryAdaptersStatics::Truncated);
    return LibraryAdaptersFail(LibraryAdaptersStatics::Corrupt);
}

DecodeResult PngDecodeUnit(const PreparedDecode& p, uint32_t stage, uint32_t unit) {
    if (DecodeResult r = CheckStageUnit(p, stage, unit); !r.ok) return r;
    const DecodeTarget& t = p.Target;
    if (!RgbaLayout(t.Layout)) return LibraryAdaptersFail(LibraryAdaptersStatics::LayoutUnsupported);
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx) return LibraryAdaptersFail(LibraryAdaptersStatics::ScratchTooSmall);
    struct Guard {
        spng_ctx* c;
        ~Guard() { spng_ctx_free(c); }
    } guard{ctx};
    // Checksums are not the image's business here; a damaged CRC still decodes.
    spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
    spng_set_image_limits(ctx, 16384, 16384);
    if (int e = spng_set_png_buffer(ctx, p.Source.data, p.Source.size)) return MapSpng(e);
    if (int e = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
        return MapSpng(e);
    const size_t rowBytes = size_t(t.Width) * 4;
    for (;;) {
        spng_row_info ri{};
        int e = spng_get_row_info(ctx, &ri);
        if (e == SPNG_EOI) break;
        if (e) return MapSpng(e);
        if (ri.row_num >= t.Height) return LibraryAdaptersFail(LibraryAdaptersStatics::Corrupt);
        e = spng_decode_row(ctx, t.Planes[0] + uint64_t(ri.row_num) * t.Pitches[0], rowBytes);
        if (e == SPNG_EOI) break;
        if (e) return MapSpng(e);
    }
    if (t.Layout == LayoutRgba8Premul) PremultiplyRows(t.Planes[0], t.Pitches[0], t.Width, t.Height);
    return DecodeResult::Ok();
}

const ImageCodecBackend kPng{PngReadHeader, OfferNativeSize, NoScratch, PngDecodeAll, PlanSingleStage, PngDecodeUnit};
DecodeResult PngDecodeAll(SourceSpan s, const DecodeTarget& t) { return DecodeAllUnits(s, kPng, t); }

// ---- GIF -----------------------------------------------------------------------------

struct GifReader {
    SourceSpan s;
    uint64_t pos = 0;
};

int GifRead(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<GifReader*>(gif->UserData);
    uint64_t left = r->s.size - r->pos;
    uint64_t take = std::min<uint64_t>(left, uint64_t(n < 0 ? 0 : n));
    std::memcpy(out, r->s.data + r->pos, take);
    r->pos += take;
    return int(take);
}

DecodeResult MapGif(int err) {
    if (err == D_GIF_ERR_READ_FAILED || err == D_GIF_ERR_EOF_TOO_SOON) return LibraryAdaptersFail(LibraryAdaptersStatics::Truncated);
    if (err == D_GIF_ERR_NOT_ENOUGH_MEM) return LibraryAdaptersFail(LibraryAdaptersStatics::ScratchTooSmall);
    return LibraryAdaptersFail(LibraryAdaptersStatics::Corrupt);
}

DecodeResult GifDecodeAll(SourceSpan s, const DecodeTarget& t);

DecodeResult GifDecodeUnit(const PreparedDecode& p, uint32_t stage, uint32_t unit) {
    if (DecodeResult r = CheckStageUnit(p, stage, unit); !r.ok) return r;
    const DecodeTarget& t = p.Target;
    if (!RgbaLayout(t.Layout)) return LibraryAdaptersFail(LibraryAdaptersStatics::LayoutUnsupported);
    GifReader reader{p.Source};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, GifRead, &err);
    if (!gif) return MapGif(err);
    struct Guard {
        GifFileType* g;
        ~Guard() { int e; DGifCloseFile(g, &e); }
    } guard{gif};
    // The first frame over transparent black: pixels the frame does not cover, and its
    // transparent index, stay (0, 0, 0, 0).
    for (uint32_t y = 0; y < t.Height; ++y) std::memset(t.Planes[0] + uint64_t(y) * t.Pitches[0], 0, size_t(t.Width) * 4);
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return MapGif(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) return LibraryAdaptersFail(LibraryAdaptersStatics::Corrupt);
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return MapGif(gif->Error);
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) transparent = (block[1] & 1) ? block[4] : -1;
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return MapGif(gif->Error);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return MapGif(gif->Error);
        const GifImageDesc& d = gif->Image;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (d.Width <= 0 || d.Height <= 0) return LibraryAdaptersFail(LibraryAdaptersStatics::Corrupt);
        std::vector<GifPixelType> line(size_t(d.Width));
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        int passes = d.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
            for (int row = start; row < d.Height; row += step) {
                if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return MapGif(gif->Error);
                int64_t y = int64_t(d.Top) + row;
                if (y < 0 || y >= int64_t(t.Height)) continue;
                uint8_t* out = t.Planes[0] + uint64_t(y) * t.Pitches[0];
                for (int col = 0; col < d.Width; ++col) {
                    int64_t x = int64_t(d.Left) + col;
                    if (x < 0 || x >= int64_t(t.Width)) continue;
                    int idx = line[size_t(col)];
                    if (idx == transparent) continue;
                    uint8_t* px = out + x * 4;
                    if (map && idx < map->ColorCount) {
                        px[0] = map->Colors[idx].Red;
                        px[1] = map->Colors[idx].Green;
                        px[2] = map->Colors[idx].Blue;
                    } else {
                        px[0] = px[1] = px[2] = 0;
                    }
                    px[3] = 255;
                }
            }
        }
        return DecodeResult::Ok();  // only the first frame; colours are opaque or fully clear
    }
}

const ImageCodecBackend kGif{ReadGifHeader, OfferNativeSize, NoScratch, GifDecodeAll, PlanSingleStage, GifDecodeUnit};
DecodeResult GifDecodeAll(SourceSpan s, const DecodeTarget& t) { return DecodeAllUnits(s, kGif, t); }

// ---- JPEG ----------------------------------------------------------------------------

DecodeResult JpegReadCommon(SourceSpan s, ImageHeaderInfo& info, bool turbo) {
    JpegScanInfo scan;
    DecodeResult r = JpegHeaderProbe(s, scan);
    info = scan.info;
    if (!r.ok) return r;
    if (scan.info.BitDepth != 8) return LibraryAdaptersFail(LibraryAdaptersStatics::UnsupportedFeature);
    info.NativeLayout = LayoutRgba8Premul;
    if (turbo) {
        bool is420 = scan.components == 3 && scan.h[0] == 2 && scan.v[0] == 2 && scan.h[1] == 1 && scan.v[1] == 1 &&
                     scan.h[2] == 1 && scan.v[2] == 1;
        if (is420 && info.Width % 2 == 0 && info.Height % 2 == 0) info.NativeLayout = LayoutYuv420p8;
        info.MatrixCoefficients = 6;
    }
    info.BackendPrivate = JpegMemoryEstimate(scan);
    return DecodeResult::Ok();
}

DecodeResult TurboReadHeader(SourceSpan s, ImageHeaderInfo& info) { return JpegReadCommon(s, info, true); }
DecodeResult BaselineReadHeader(SourceSpan s, ImageHeaderInfo& info) { return JpegReadCommon(s, info, false); }

uint32_t CeilEighth(uint32_t n, uint32_t side) { return uint32_t((uint64_t(n) * side + 7) / 8); }

uint32_t TurboOfferSizes(const ImageHeaderInfo& info, OfferedSize* out, uint32_t capacity) {
    uint32_t count = 0;
    for (uint32_t n = 8; n >= 1 && count < capacity; --n) {
        OfferedSize sz{CeilEighth(n, info.Width), CeilEighth(n, info.Height)};
        if (sz.Width == 0 || sz.Height == 0) continue;
        if (count > 0 && out[count - 1] == sz) continue;
        out[count++] = sz;
    }
    return count;
}

// CMYK and YCCK files carry inverted ink (the Adobe convention, which the library hands
// back as stored): each channel times K gives the colour, as stb_image computes it.
void CmykRowsToRgba(uint8_t* plane, uint32_t pitch, uint32_t width, uint32_t rows) {
    auto times = [](uint32_t x, uint32_t y) {
        uint32_t t = x * y + 128;
        return uint8_t((t + (t >> 8)) >> 8);
    };
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* p = plane + uint64_t(y) * pitch;
        for (uint32_t x = 0; x < width; ++x, p += 4) {
            uint32_t k = p[3];
            p[0] = times(p[0], k);
            p[1] = times(p[1], k);
            p[2] = times(p[2], k);
            p[3] = 255;
        }
    }
}

// Whether the entropy-coded data ends at an EOI marker rather than at the end of the bytes.
// Stuffing turns every 0xFF inside a scan into FF 00, so FF D9 after the first SOS is the
// real end of the image. Markers are found as the header probe finds them, past stray bytes.
bool JpegReachesEoi(SourceSpan s) {
    uint64_t pos = 2;
    for (;;) {
        uint8_t code = 0;
        while (code == 0) {
            while (pos < s.size && s.data[pos] != 0xFF) ++pos;
            while (pos < s.size && s.data[pos] == 0xFF) ++pos;
            if (pos >= s.size) return false;
            code = s.data[pos++];
        }
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;
        if (code == 0xD9) return true;
        if (code == 0xDA || pos + 2 > s.size) break;
        pos += (uint32_t(s.data[pos]) << 8) | s.data[pos + 1];
    }
    for (uint64_t i = pos; i + 1 < s.size; ++i)
        if (s.data[i] == 0xFF && s.data[i + 1] == 0xD9) return true;
    return false;
}

// TurboJPEG fails a call for any warning, although the library went on and wrote every
// row. Its first message decides: extraneous bytes before a marker (a stray byte after a
// whole scan, common in real files) keep the image, as djpeg and stb_image keep it; a
// stream that runs out before its EOI is Truncated; damaged data (a bad Huffman code, a
// missing restart marker, a data segment cut short) and fatal errors are Corrupt.
DecodeResult JpegFailure(tjhandle tj, SourceSpan source) {
    const bool warning = tjGetErrorCode(tj) == TJERR_WARNING;
    const char* text = tjGetErrorStr2(tj);
    if ((text && std::strstr(text, "Premature end of JPEG file")) || !JpegReachesEoi(source)) return LibraryAdaptersFail(LibraryAdaptersStatics::Truncated);
    if (warning && text && std::strstr(text, "extraneous bytes before marker")) return DecodeResult::Ok();
    return LibraryAdaptersFail(LibraryAdaptersStatics::Corrupt);
}

// One TurboJPEG decompression at scale n/8 into the target.
DecodeResult TurboDecode(const PreparedDecode& p, uint32_t n, bool yuv) {
    const DecodeTarget& t = p.Target;
    // The pixel and memory limits of the library's newer interface, checked here.
    if ((p.Info.BackendPrivate >> 20) + 16 >= 2048) return LibraryAdaptersFail(LibraryAdaptersStatics::Corrupt);
    if (uint64_t(p.Info.Width) * p.Info.Height > uint64_t(16384) * 16384) return LibraryAdaptersFail(LibraryAdaptersStatics::Corrupt);
    tjhandle tj = tjInitDecompress();
    if (!tj) return LibraryAdaptersFail(LibraryAdaptersStatics::ScratchTooSmall);
    struct Guard {
        tjhandle h;
        ~Guard() { tjDestroy(h); }
    } guard{tj};
    (void)n;  // the scale follows from the target size, which is one of the offered eighths
    int rc;
    if (yuv) {
        unsigned char* planes[3] = {t.Planes[0], t.Planes[1], t.Planes[2]};
        int strides[3] = {int(t.Pitches[0]), int(t.Pitches[1]), int(t.Pitches[2])};
        rc = tjDecompressToYUVPlanes(tj, p.Source.data, (unsigned long)p.Source.size, planes, int(t.Width), strides,
                                     int(t.Height), 0);
    } else {
        int w = 0, h = 0, sub = 0, space = 0;
        bool cmyk = tjDecompressHeader3(tj, p.Source.data, (unsigned long)p.Source.size, &w, &h, &sub, &space) == 0 &&
                    (space == TJCS_CMYK || space == TJCS_YCCK);
        rc = tjDecompress2(tj, p.Source.data, (unsigned long)p.Source.size, t.Planes[0], int(t.Width), int(t.Pitches[0]),
                           int(t.Height), cmyk ? TJPF_CMYK : TJPF_RGBA, 0);
        if (cmyk && (rc == 0 || tjGetErrorCode(tj) == TJERR_WARNING)) CmykRowsToRgba(t.Planes[0], t.Pitches[0], t.Width, t.Height);
    }
    if (rc != 0) return JpegFailure(tj, p.Source);
    return DecodeResult::Ok();
}

DecodeResult TurboDecodeAll(SourceSpan s, const DecodeTarget& t);

DecodeResult TurboDecodeUnit(const PreparedDecode& p, uint32_t stage, uint32_t unit) {
    if (DecodeResult r = CheckStageUnit(p, stage, unit); !r.ok) return r;
    const DecodeTarget& t = p.Target;
    bool yuv = t.Layout == LayoutYuv420p8;
    if (yuv && !(p.Info.NativeLayout == LayoutYuv420p8 && t.Width % 2 == 0 && t.Height % 2 == 0))
        return LibraryAdaptersFail(LibraryAdaptersStatics::LayoutUnsupported);
    if (t.Layout > LayoutYuv420p8) return LibraryAdaptersFail(LibraryAdaptersStatics::LayoutUnsupported);
    uint32_t n = 0;
    for (uint32_t k = 8; k >= 1; --k)
        if (CeilEighth(k, p.Info.Width) == t.Width && CeilEighth(k, p.Info.Height) == t.Height) {
            n = k;
            break;
        }
    if (n == 0) return LibraryAdaptersFail(LibraryAdaptersStatics::TargetSizeNotOffered);
    return TurboDecode(p, n, yuv);
}

const ImageCodecBackend kTurbo{TurboReadHeader, TurboOfferSizes, NoScratch, TurboDecodeAll, PlanSingleStage, TurboDecodeUnit};
DecodeResult TurboDecodeAll(SourceSpan s, const DecodeTarget& t) { return DecodeAllUnits(s, kTurbo, t); }

DecodeResult BaselineDecodeAll(SourceSpan s, const DecodeTarget& t);

DecodeResult BaselineDecodeUnit(const PreparedDecode& p, uint32_t stage, uint32_t unit) {
    if (DecodeResult r = CheckStageUnit(p, stage, unit); !r.ok) return r;
    const DecodeTarget& t = p.Target;
    if (!RgbaLayout(t.Layout)) return LibraryAdaptersFail(LibraryAdaptersStatics::LayoutUnsupported);
    // JPEG carries no alpha, so premultiplied and straight output are the same bytes.
    return TurboDecode(p, 8, false);
}

const ImageCodecBackend kBaseline{BaselineReadHeader, OfferNativeSize, NoScratch, BaselineDecodeAll, PlanSingleStage,
                                  BaselineDecodeUnit};
DecodeResult BaselineDecodeAll(SourceSpan s, const DecodeTarget& t) { return DecodeAllUnits(s, kBaseline, t); }

// ---- WebP ----------------------------------------------------------------------------

DecodeResult WebpReadHeader(SourceSpan s, ImageHeaderInfo& info) {
    WebpHeader h;
    DecodeResult r = ReadWebpHeader(s, h);
    info = h.info;
    if (!r.ok) return r;
    if (h.animated || info.FrameCount > 1) return LibraryAdaptersFail(LibraryAdaptersStatics::UnsupportedFeature);
    info.NativeLayout = (!h.lossless && !info.HasAlpha) ? LayoutYuv420p8 : LayoutRgba8Premul;
    return DecodeResult::Ok();
}

DecodeResult WebpDecodeAll(SourceSpan s, const DecodeTarget& t);

// libwebp says "not enough data" whenever its bit reader runs dry, which damaged data does
// inside a complete file as well. The file is cut short only when the RIFF size or one of
// its chunks reaches past the bytes there are.
bool WebpContainerComplete(const uint8_t* d, uint64_t size) {
    auto le32 = [&](uint64_t at) { return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24; };
    if (size < 12) return false;
    const uint64_t end = 8ull + le32(4);
    if (end > size) return false;
    for (uint64_t p = 12; p + 8 <= end;) {
        const uint64_t chunk = le32(p + 4);
        if (p + 8 + chunk > end) return false;
        p += 8 + chunk + (chunk & 1);
    }
    return true;
}

DecodeResult WebpDecodeUnit(const PreparedDecode& p, uint32_t stage, uint32_t unit) {
    if (DecodeResult r = CheckStageUnit(p, stage, unit); !r.ok) return r;
    const DecodeTarget& t = p.Target;
    WEBP_CSP_MODE mode;
    if (t.Layout == LayoutRgba8Premul) mode = MODE_rgbA;
    else if (t.Layout == LayoutRgba8Straight) mode = MODE_RGBA;
    else if (t.Layout == LayoutYuv420p8) mode = MODE_YUV;
    else return LibraryAdaptersFail(LibraryAdaptersStatics::LayoutUnsupported);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return LibraryAdaptersFail(LibraryAdaptersStatics::NotImplemented);
    config.options.use_threads = 0;
    config.output.colorspace = mode;
    config.output.is_external_memory = 1;
    auto bufferSize = [&](uint32_t plane) {
        PlaneGeometryInfo g = PlaneGeometry(t.Layout, t.Width, t.Height, plane);
        return size_t(t.Pitches[plane]) * (g.rows - 1) + g.rowBytes;
    };
    if (mode == MODE_YUV) {
        WebPYUVABuffer& b = config.output.u.YUVA;
        b.y = t.Planes[0];
        b.u = t.Planes[1];
        b.v = t.Planes[2];
        b.y_stride = int(t.Pitches[0]);
        b.u_stride = int(t.Pitches[1]);
        b.v_stride = int(t.Pitches[2]);
        b.y_size = bufferSize(0);
        b.u_size = bufferSize(1);
        b.v_size = bufferSize(2);
    } else {
        config.output.u.RGBA.rgba = t.Planes[0];
        config.output.u.RGBA.stride = int(t.Pitches[0]);
        config.output.u.RGBA.size = bufferSize(0);
    }
    VP8StatusCode rc = WebPDecode(p.Source.data, size_t(p.Source.size), &config);
    WebPFreeDecBuffer(&config.output);
    switch (rc) {
        case VP8_STATUS_OK: return DecodeResult::Ok();
        case VP8_STATUS_OUT_OF_MEMORY: return LibraryAdaptersFail(LibraryAdaptersStatics::ScratchTooSmall);
        case VP8_STATUS_INVALID_PARAM: return LibraryAdaptersFail(LibraryAdaptersStatics::LayoutUnsupported);
        case VP8_STATUS_UNSUPPORTED_FEATURE: return LibraryAdaptersFail(LibraryAdaptersStatics::UnsupportedFeature);
        case VP8_STATUS_SUSPENDED:
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return LibraryAdaptersFail(WebpContainerComplete(p.Source.data, p.Source.size) ? LibraryAdaptersStatics::Corrupt : LibraryAdaptersStatics::Truncated);
        default: return LibraryAdaptersFail(LibraryAdaptersStatics::Corrupt);
    }
}

const ImageCodecBackend kWebp{WebpReadHeader, OfferNativeSize, NoScratch, WebpDecodeAll, PlanSingleStage, WebpDecodeUnit};
DecodeResult WebpDecodeAll(SourceSpan s, const DecodeTarget& t) { return DecodeAllUnits(s, kWebp, t); }

}  // namespace

const ImageCodecBackend& PngBackend() { return kPng; }
const ImageCodecBackend& GifBackend() { return kGif; }
const ImageCodecBackend& JpegTurboBackend() { return kTurbo; }
const ImageCodecBackend& JpegBaselineBackend() { return kBaseline; }
const ImageCodecBackend& WebpBackend() { return kWebp; }

}  // namespace Oskeldar::Quorvane::Ui
