/*
 * Builds small image files in memory for the decode tests and turns image files back into RGBA
 * bytes for comparison. Pixels from the pattern makers pass through a hand-written or library
 * encoder into a Bytes buffer, which can then go to DecodeWithPipeline or to a reference decoder
 * such as DecodeWithStb. The AVIF helpers run command-line tools instead, so they exchange data
 * through files in a directory the caller names. The state kept between calls is a pair of atomic
 * counters that number those files.
 */
#include "MediaTestSupport.h"
#include "Ui/Media/Decode/Backends.h"

#include <gif_lib.h>
#include <turbojpeg.h>
#include <png.h>
#include <zlib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <cmath>
#include <cstring>

using namespace Oskeldar::Quorvane::Ui;

namespace QvMediaTest {

// Probe has to run first because it fills the sizes that the two buffers and Plan need. A failed
// step returns with ok still false and whatever that step put in error. When PixelFormat is not 0,
// ok becomes true but rgba stays empty, so check the format before reading pixels.
Decoded DecodeWithPipeline(const Bytes& file, uint32_t w, uint32_t h, bool cropped) {
    Decoded d;
    SourceSpan src{file.data(), file.size()};
    if (!ImageDecoder::Probe(src, ImageDecodeRequest{w, h, cropped}, DecodeAlignment{16, 16}, d.info, d.error)) return d;
    Aligned out(d.info.OutputBytes), scratch(d.info.ScratchBytes);
    // Poison the output so that a unit that skips pixels shows up.
    std::memset(out.p, 0xCD, d.info.OutputBytes);
    DecodePlan plan;
    if (!ImageDecoder::Plan(src, d.info, out.p, scratch.p, d.info.ScratchBytes, plan, d.error)) return d;
    if (!ImageDecoder::RunAll(plan, d.error)) return d;
    d.width = d.info.TargetWidth;
    d.height = d.info.TargetHeight;
    if (d.info.PixelFormat == 0) {
        // The output block is freed on return, so the pixels are copied out here. Going row by row
        // drops the padding: rows Pitch bytes apart end up width * 4 bytes apart.
        d.rgba.resize(size_t(d.width) * d.height * 4);
        for (uint32_t y = 0; y < d.height; ++y)
            std::memcpy(&d.rgba[size_t(y) * d.width * 4], out.p + d.info.Planes[0].Offset + uint64_t(y) * d.info.Planes[0].Pitch,
                        size_t(d.width) * 4);
    }
    d.ok = true;
    return d;
}

Bytes MakePngChunk(const char* type, const Bytes& data) {
    Bytes c;
    uint32_t n = uint32_t(data.size());
    for (int i = 3; i >= 0; --i) c.push_back(uint8_t(n >> (8 * i)));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length, hence the skip of 4 bytes. An empty
    // IEND chunk still hashes its 4 type bytes and comes out 12 bytes long.
    uint32_t crc = uint32_t(crc32(0, c.data() + 4, uInt(c.size() - 4)));
    for (int i = 3; i >= 0; --i) c.push_back(uint8_t(crc >> (8 * i)));
    return c;
}

namespace {

uint32_t Channels(uint8_t type) { return type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1; }

// Reads sample x of a raw row.
uint32_t GetSample(const uint8_t* row, uint32_t index, uint8_t depth) {
    if (depth == 8) return row[index];
    if (depth == 16) return uint32_t(row[2 * index] << 8 | row[2 * index + 1]);
    // Samples below 8 bits are packed from the high bit down. Depth 2, index 5: bit 10, so byte 1,
    // shift 8 - 2 - 2 = 4, mask 3.
    uint32_t bit = index * depth;
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}
// Packed depths are ORed in, so the row must start zeroed and v must fit in depth bits; a larger v
// would spill into neighbouring samples.
void PutSample(uint8_t* row, uint32_t index, uint8_t depth, uint32_t v) {
    if (depth == 8) { row[index] = uint8_t(v); return; }
    if (depth == 16) { row[2 * index] = uint8_t(v >> 8); row[2 * index + 1] = uint8_t(v); return; }
    uint32_t bit = index * depth;
    row[bit / 8] |= uint8_t(v << (8 - depth - bit % 8));
}

}  // namespace

Bytes EncodePng(const PngSpec& s) {
    const uint32_t ch = Channels(s.colourType);
    const uint64_t rowBytes = PngRowBytes(s.width, s.depth, s.colourType);
    Bytes filtered;
    auto emitRows = [&](uint32_t x0, uint32_t y0, uint32_t dx, uint32_t dy) {
        // Rounds up the number of columns the pass hits: width 5 with x0 = 2, dx = 4 gives (3 + 3)
        // / 4 = 1. The test against x0 keeps the unsigned subtraction from wrapping.
        uint32_t pw = s.width > x0 ? (s.width - x0 + dx - 1) / dx : 0;
        uint32_t ph = s.height > y0 ? (s.height - y0 + dy - 1) / dy : 0;
        // An empty pass adds nothing to the stream, not even filter bytes, as PNG requires.
        if (pw == 0 || ph == 0) return;
        uint64_t prb = PngRowBytes(pw, s.depth, s.colourType);
        for (uint32_t y = 0; y < ph; ++y) {
            Bytes row(prb, 0);
            const uint8_t* src = &s.raw[(y0 + y * dy) * rowBytes];
            for (uint32_t x = 0; x < pw; ++x)
                for (uint32_t c = 0; c < ch; ++c) PutSample(row.data(), x * ch + c, s.depth, GetSample(src, (x0 + x * dx) * ch + c, s.depth));
            filtered.push_back(0);
            filtered.insert(filtered.end(), row.begin(), row.end());
        }
    };
    if (s.interlace) {
        const uint32_t p[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (auto& q : p) emitRows(q[0], q[1], q[2], q[3]);
    } else {
        emitRows(0, 0, 1, 1);
    }
    uLongf zlen = compressBound(uLong(filtered.size()));
    Bytes z(zlen);
    compress2(z.data(), &zlen, filtered.data(), uLong(filtered.size()), 6);
    z.resize(zlen);
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    for (uint32_t v : {s.width, s.height})
        for (int i = 3; i >= 0; --i) ihdr.push_back(uint8_t(v >> (8 * i)));
    ihdr.insert(ihdr.end(), {s.depth, s.colourType, 0, 0, uint8_t(s.interlace ? 1 : 0)});
    auto add = [&](const Bytes& c) { out.insert(out.end(), c.begin(), c.end()); };
    add(MakePngChunk("IHDR", ihdr));
    if (s.actlFrames >= 0) {
        Bytes actl(8, 0);
        actl[3] = uint8_t(s.actlFrames);
        add(MakePngChunk("acTL", actl));
    }
    // PLTE has to come before tRNS, and both before IDAT.
    if (!s.palette.empty()) add(MakePngChunk("PLTE", s.palette));
    if (!s.trns.empty()) add(MakePngChunk("tRNS", s.trns));
    add(MakePngChunk("IDAT", z));
    add(MakePngChunk("IEND", {}));
    return out;
}

namespace {
struct GifSink {
    Bytes* out;
};
int GifWrite(GifFileType* g, const GifByteType* data, int n) {
    auto* s = static_cast<GifSink*>(g->UserData);
    s->out->insert(s->out->end(), data, data + n);
    return n;
}
}  // namespace

// giflib wants its calls in file order: version, screen descriptor, then per frame an optional
// control block, the image descriptor and the rows. The sink is a local that must outlive
// EGifCloseFile, which still writes the trailer through it.
Bytes EncodeGif(int sw, int sh, const Bytes& pal, const std::vector<GifFrame>& frames) {
    Bytes out;
    GifSink sink{&out};
    int err = 0;
    GifFileType* g = EGifOpen(&sink, GifWrite, &err);
    // GifMakeMapObject accepts power-of-two sizes only, so pal must hold 2, 4, 8 and so on up to
    // 256 RGB triples.
    int colours = int(pal.size() / 3);
    ColorMapObject* map = GifMakeMapObject(colours, reinterpret_cast<const GifColorType*>(pal.data()));
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, sw, sh, 8, 0, map);
    for (const GifFrame& f : frames) {
        if (f.transparent >= 0) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
            gcb.TransparentColor = f.transparent;
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        }
        EGifPutImageDesc(g, f.left, f.top, f.width, f.height, f.interlace, nullptr);
        // giflib writes rows as they come, so the interlaced order is made here. Height 10 gives
        // rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        int passes = f.interlace ? 4 : 1;
        for (int p = 0; p < passes; ++p)
            for (int y = f.interlace ? kStart[p] : 0; y < f.height; y += f.interlace ? kStep[p] : 1)
                EGifPutLine(g, const_cast<GifPixelType*>(&f.indices[size_t(y) * f.width]), f.width);
    }
    EGifCloseFile(g, &err);
    GifFreeMapObject(map);
    return out;
}

Bytes EncodeJpeg(const Bytes& rgb, int w, int h, int quality, int subsamp, bool progressive) {
    tjhandle tj = tjInitCompress();
    // A null buffer lets TurboJPEG allocate the output, so it must go back through tjFree after
    // the copy. Pitch 0 means tight rows of w * 3 bytes.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &buf, &size, subsamp, quality, progressive ? TJFLAG_PROGRESSIVE : 0);
    Bytes out(buf, buf + size);
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

Bytes MakeRgbPattern(int w, int h) {
    Bytes rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            // max keeps a one-pixel-wide or one-pixel-high image from dividing by zero. With w =
            // 5, x = 2 gives 127.5, cut to 127.
            p[0] = uint8_t(255.0 * x / std::max(1, w - 1));
            p[1] = uint8_t(255.0 * y / std::max(1, h - 1));
            p[2] = uint8_t(128 + 100 * std::sin(x * 0.2) * std::cos(y * 0.15));
        }
    return rgb;
}

Bytes DecodeWithStb(const Bytes& file, int& w, int& h) {
    int n = 0;
    unsigned char* p = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4);
    if (!p) return {};
    Bytes out(p, p + size_t(w) * h * 4);
    stbi_image_free(p);
    return out;
}

void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}


// Lays out file header, info header, palette and rows in that order. With infoSize 40 and three
// masks the header is max(54, 66) = 66 bytes; with infoSize 124 it is max(138, 66) = 138, and the
// masks at offset 54 lie inside it.
Bytes MakeBmp(const BmpSpec& s) {
    // A 40-byte info header keeps its bit-field masks in the 12 bytes after it.
    size_t header = std::max<size_t>(14 + s.infoSize, 54 + 4 * s.masks.size());
    size_t paletteBytes = s.palette.size() * 4;
    size_t dataOffset = header + paletteBytes;
    Bytes b(dataOffset, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 10, uint32_t(dataOffset));
    Put32(b, 14, s.infoSize);
    Put32(b, 18, uint32_t(s.width));
    Put32(b, 22, uint32_t(s.height));
    Put16(b, 26, 1);
    Put16(b, 28, s.bpp);
    Put32(b, 30, s.compression);
    Put32(b, 46, s.coloursUsed);
    for (size_t i = 0; i < s.masks.size(); ++i) Put32(b, 54 + 4 * i, s.masks[i]);
    for (size_t i = 0; i < s.palette.size(); ++i) {
        b[header + 4 * i + 0] = uint8_t(s.palette[i]);
        b[header + 4 * i + 1] = uint8_t(s.palette[i] >> 8);
        b[header + 4 * i + 2] = uint8_t(s.palette[i] >> 16);
    }
    for (const Bytes& r : s.rows) b.insert(b.end(), r.begin(), r.end());
    return b;
}

Bytes MakePatternBmp(int w, int h) {
    const Bytes rgb = MakeRgbPattern(w, h);
    BmpSpec s{};
    s.width = w;
    s.height = h;
    s.bpp = 24;
    // BMP rows are padded to 4 bytes: w = 5 gives (15 + 3) / 4 * 4 = 16.
    const size_t pitch = (size_t(w) * 3 + 3) / 4 * 4;
    // Starts from the last row because a positive height stores the bottom row first. The 2 - c
    // below turns RGB into BGR.
    for (int y = h - 1; y >= 0; --y) {
        Bytes row(pitch, 0);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = rgb[(size_t(y) * w + x) * 3 + (2 - c)];
        s.rows.push_back(std::move(row));
    }
    return MakeBmp(s);
}

Bytes VaryingOpaqueRgba(int w, int h) {
    Bytes b(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &b[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 7 + y);
            p[1] = uint8_t(y * 3);
            p[2] = uint8_t(x ^ y);
            p[3] = 255;
        }
    return b;
}

Bytes EncodeAvifWithAvifenc(const Bytes& rgba, int w, int h, const std::string& options, const std::string& dir,
                            std::string& error) {
    // Gives each call its own file names, even when several threads of the process encode at once.
    static std::atomic<uint32_t> serial{0};
    const std::string base = dir + "/avifenc-" + std::to_string(serial.fetch_add(1));
    const Bytes png = EncodePngWithLibpng(rgba, w, h);
    {
        // The enclosing braces close the stream, so the bytes are flushed before avifenc opens the
        // file.
        std::ofstream f(base + ".png", std::ios::binary);
        f.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    const std::string cmd = "avifenc -s 10 " + options + " '" + base + ".png' '" + base + ".avif' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        error = "avifenc failed (from libavif-bin): " + cmd;
        return {};
    }
    std::ifstream f(base + ".avif", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

Bytes SmoothGradientRgba(int w, int h, bool withAlpha) {
    Bytes p(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* o = &p[(size_t(y) * w + x) * 4];
            // Multiplying before dividing keeps the steps fine. The results fit a byte without
            // wrapping: red 40 to 199, green 30 to 209, blue 220 down to at least 101, alpha at
            // least 67.
            o[0] = uint8_t(40 + x * 160 / w);
            o[1] = uint8_t(30 + y * 180 / h);
            o[2] = uint8_t(220 - (x + y) * 120 / (w + h));
            o[3] = withAlpha ? uint8_t(255 - x * 150 / w - y * 40 / h) : 255;
        }
    return p;
}

Bytes DecodeWithAvifdec(const Bytes& avif, const std::string& dir, int& w, int& h, std::string& error) {
    static std::atomic<uint32_t> serial{0};
    const std::string base = dir + "/avifdec-" + std::to_string(serial.fetch_add(1));
    {
        std::ofstream f(base + ".avif", std::ios::binary);
        f.write(reinterpret_cast<const char*>(avif.data()), std::streamsize(avif.size()));
    }
    const std::string cmd = "avifdec -d 8 '" + base + ".avif' '" + base + ".png' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        error = "avifdec failed (from libavif-bin): " + cmd;
        return {};
    }
    std::ifstream f(base + ".png", std::ios::binary);
    return DecodeWithStb(Bytes(std::istreambuf_iterator<char>(f), {}), w, h);
}

Bytes EncodePngWithLibpng(const Bytes& rgba, int w, int h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(w);
    image.height = uint32_t(h);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng just reports the size needed. The second call writes the file and
    // sets size to the bytes used, hence the final resize. Stride 0 means tight rows.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return {};
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

}  // namespace QvMediaTest
