/*
 * Encodes small images in memory as JPEG, WebP, PNG and GIF, decodes them, and compares the pixels
 * with the source or with stb_image's reading of the same bytes. Most decodes go through
 * DecodeWithPipeline, which also reports the chosen backend; some tests call a backend directly to
 * reach its status codes, offered sizes or target layouts. A direct JPEG decode reads the header,
 * picks a size and prepares before it decodes a unit, while WebP takes the whole image in one
 * call. Damaged and shortened files check that Corrupt and Truncated are kept apart.
 */
#include "MediaTestSupport.h"
#include "Ui/Media/Decode/Backends.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>
#include <webp/encode.h>

#include <cmath>
#include <functional>
#include <random>

using namespace Oskeldar::Quorvane::Ui;
using namespace QvMediaTest;

namespace {

SourceSpan LibraryAdapterSpan(const Bytes& b) { return SourceSpan{b.data(), b.size()}; }

// Peak signal-to-noise ratio in dB over R, G and B; alpha is skipped. The reference must be at
// least as long as the image, and the image must not be empty, or the mean divides by zero. The 40
// dB limit used below means a mean squared error of about 6.5, or roughly 2.5 levels per sample.
double Psnr(const Bytes& rgba, const Bytes& reference) {
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i < rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c, ++n) {
            double d = double(rgba[i + c]) - double(reference[i + c]);
            se += d * d;
        }
    double mse = se / double(n);
    // Identical images have no error to divide by, so they get a fixed high score that passes the
    // limits.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

Bytes ToRgba(const Bytes& rgb) {
    Bytes out;
    for (size_t i = 0; i < rgb.size(); i += 3) out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    return out;
}

// Box-averages an RGBA image by 2 (even sizes), the reference for a half-size decode.
Bytes HalfOf(const Bytes& rgba, int w, int h) {
    Bytes out(size_t(w / 2) * (h / 2) * 4);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
            for (int c = 0; c < 4; ++c) {
                int s = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) s += rgba[(size_t(2 * y + dy) * w + 2 * x + dx) * 4 + c];
                // Adding 2 before the division rounds to nearest: 1, 2, 2 and 2 sum to 7 and give
                // 2, where plain division would give 1.
                out[(size_t(y) * (w / 2) + x) * 4 + c] = uint8_t((s + 2) / 4);
            }
    return out;
}

}  // namespace

TEST(JpegTurbo, OfferedSizesAndLayouts) {
    Bytes jpg = EncodeJpeg(MakeRgbPattern(100, 75), 100, 75, 90, TJSAMP_420);
    ImageHeaderInfo info;
    ASSERT_TRUE(JpegTurboBackend().ReadHeader(LibraryAdapterSpan(jpg), info).ok);
    OfferedSize sizes[8];
    uint32_t n = JpegTurboBackend().OfferSizes(info, sizes, 8);
    // The sizes are eighths of the full image from 8/8 down to 1/8, each side rounded up: 7/8 of
    // 100x75 is 87.5x65.6, hence 88x66, and 1/8 is 12.5x9.4, hence 13x10.
    std::vector<OfferedSize> expected = {{100, 75}, {88, 66}, {75, 57}, {63, 47}, {50, 38}, {38, 29}, {25, 19}, {13, 10}};
    ASSERT_EQ(n, 8u);
    EXPECT_EQ(std::vector<OfferedSize>(sizes, sizes + n), expected);
    Bytes tiny = EncodeJpeg(MakeRgbPattern(1, 1), 1, 1, 90, TJSAMP_444);
    ASSERT_TRUE(JpegTurboBackend().ReadHeader(LibraryAdapterSpan(tiny), info).ok);
    // Every eighth of a 1x1 image rounds up to 1x1, and equal sizes are offered once.
    EXPECT_EQ(JpegTurboBackend().OfferSizes(info, sizes, 8), 1u);

    // Native layouts: 4:2:0 with even sides keeps yuv420p8; odd width falls back to RGBA.
    Bytes even = EncodeJpeg(MakeRgbPattern(64, 32), 64, 32, 90, TJSAMP_420);
    ASSERT_TRUE(JpegTurboBackend().ReadHeader(LibraryAdapterSpan(even), info).ok);
    EXPECT_EQ(info.NativeLayout, LayoutYuv420p8);
    EXPECT_EQ(info.MatrixCoefficients, 6);
    Bytes odd = EncodeJpeg(MakeRgbPattern(63, 32), 63, 32, 90, TJSAMP_420);
    ASSERT_TRUE(JpegTurboBackend().ReadHeader(LibraryAdapterSpan(odd), info).ok);
    EXPECT_EQ(info.NativeLayout, LayoutRgba8Premul);

    // A yuv420p8 target of the odd image, and a size that is not offered.
    alignas(64) static uint8_t mem[3][64 * 64];
    DecodeTarget t;
    t.Width = 63;
    t.Height = 32;
    t.Layout = LayoutYuv420p8;
    for (int p = 0; p < 3; ++p) {
        t.Planes[p] = mem[p];
        t.Pitches[p] = 64;
    }
    PreparedDecode prepared;
    // Preparing succeeds because 63x32 is the file's own size; the planar layout is turned down
    // only by DecodeUnit.
    ASSERT_TRUE(PrepareDecode(LibraryAdapterSpan(odd), JpegTurboBackend(), t, prepared).ok);
    EXPECT_EQ(JpegTurboBackend().DecodeUnit(prepared, 0, 0).code, DecodeStatus::LayoutUnsupported);
    // One pixel wider than the offered 50x38. The target becomes single-plane RGBA with a pitch
    // that holds 51 * 4 = 204 bytes, so the size is what gets refused, and already while
    // preparing.
    t.Width = 51;
    t.Height = 38;
    t.Layout = LayoutRgba8Straight;
    t.Planes[1] = t.Planes[2] = nullptr;
    t.Pitches[0] = 208;
    t.Pitches[1] = t.Pitches[2] = 0;
    Bytes big = EncodeJpeg(MakeRgbPattern(100, 75), 100, 75, 90, TJSAMP_420);
    alignas(64) static uint8_t rgbaMem[208 * 75];
    t.Planes[0] = rgbaMem;
    EXPECT_EQ(PrepareDecode(LibraryAdapterSpan(big), JpegTurboBackend(), t, prepared).code, DecodeStatus::TargetSizeNotOffered);
}

TEST(JpegTurbo, QualityAtFullAndHalfSize) {
    const int w = 96, h = 64;
    Bytes rgb = MakeRgbPattern(w, h);
    Bytes reference = ToRgba(rgb);
    for (bool progressive : {false, true}) {
        // Quality 100 without chroma subsampling keeps the encoder's own loss small enough for the
        // 40 dB limit to measure the decoder.
        Bytes jpg = EncodeJpeg(rgb, w, h, 100, TJSAMP_444, progressive);
        Decoded full = DecodeWithPipeline(jpg);
        ASSERT_TRUE(full.ok) << full.error;
        // Baseline at its own size goes to the alternative slot; progressive stays on jpeg-turbo.
        EXPECT_STREQ(BackendName(full.info.Backend), progressive ? "jpeg-turbo" : "wuffs-jpeg");
        EXPECT_GT(Psnr(full.rgba, reference), 40.0);
        // 48x32 is exactly 4/8 of the image, so the decoder scales by itself. Asking for it also
        // moves the baseline file from wuffs-jpeg to jpeg-turbo.
        Decoded half = DecodeWithPipeline(jpg, w / 2, h / 2);
        ASSERT_TRUE(half.ok) << half.error;
        EXPECT_STREQ(BackendName(half.info.Backend), "jpeg-turbo");
        EXPECT_FALSE(half.info.Resample);  // the half size is one of the offered eighths
        EXPECT_EQ(half.width, uint32_t(w / 2));
        EXPECT_GT(Psnr(half.rgba, HalfOf(reference, w, h)), 40.0);
    }
}

// Position of the first marker `code` after SOI, walking the segments.
size_t LibraryAdapterFindMarker(const Bytes& jpg, uint8_t code) {
    // Compares adjacent byte pairs from offset 2 on and returns the offset of the 0xFF byte. A hit
    // is thus at least 2, which leaves 0 free to mean that the marker is absent.
    for (size_t i = 2; i + 1 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == code) return i;
    return 0;
}

// The scan data with one byte changed, at the first place where TurboJPEG itself then
// warns of damaged data (not of extraneous bytes).
Bytes DamageTheScan(Bytes b) {
    // The two bytes after the marker are a big-endian length that counts itself but not the
    // marker. With SOS at 600 and a length of 12, the coded data starts at 600 + 2 + 12 = 614.
    const size_t sos = LibraryAdapterFindMarker(b, 0xDA), start = sos + 2 + (b[sos + 2] << 8 | b[sos + 3]);
    // The counter covers position and value together: each byte is tried first as 0x00, then as
    // 0xAA, before the next one.
    for (size_t at = 0; at < 2 * b.size(); ++at) {
        const size_t k = start + at / 2;
        // Stops short of the last two bytes, so the EOI marker stays whole.
        if (k + 2 >= b.size()) break;
        const uint8_t to = at % 2 ? 0xAA : 0x00;
        Bytes m = b;
        // A byte that is 0xFF or follows one belongs to a marker or to a stuffed 0xFF 0x00 pair;
        // changing it would alter the stream's structure instead of its coded bits. A byte that
        // already has the new value would change nothing.
        if (m[k] == to || m[k] == 0xFF || m[k - 1] == 0xFF) continue;
        m[k] = to;
        tjhandle tj = tjInitDecompress();
        int w = 0, h = 0, sub = 0, space = 0;
        tjDecompressHeader3(tj, m.data(), m.size(), &w, &h, &sub, &space);
        Bytes out(size_t(w) * h * 4);
        const int rc = tjDecompress2(tj, m.data(), m.size(), out.data(), w, 0, h, TJPF_RGBA, 0);
        // Copied into a string before tjDestroy, because the message can live inside the handle.
        const std::string text = rc ? tjGetErrorStr2(tj) : "";
        // The prefix alone is not enough, since libjpeg's message about extraneous bytes starts
        // with the same words.
        const bool damaged = rc && tjGetErrorCode(tj) == TJERR_WARNING && text.find("Corrupt JPEG data") == 0 &&
                             text.find("extraneous") == std::string::npos;
        tjDestroy(tj);
        if (damaged) return m;
    }
    // The failure is already recorded here; the unchanged file is returned so that the caller can
    // go on.
    ADD_FAILURE() << "no single changed byte damaged the scan";
    return b;
}

// Extraneous bytes before a marker leave every row written: the image is taken, as djpeg
// and stb_image take it. A stream that stops early is Truncated; damaged data and fatal
// errors are Corrupt.
TEST(JpegTurbo, WarningsTakeTheImageAndEndsOfDataAreTruncated) {
    const int w = 64, h = 48;
    for (bool progressive : {false, true}) {
        const Bytes clean = EncodeJpeg(MakeRgbPattern(w, h), w, h, 90, TJSAMP_420, progressive);
        Decoded reference = DecodeWithPipeline(clean);
        ASSERT_TRUE(reference.ok) << reference.error;
        struct Case {
            const char* name;
            std::function<Bytes(Bytes)> make;
            const char* status;  // null: decoded, the same pixels as the clean file when `same`
            bool same = false;
        } cases[] = {
            {"extraneous bytes before EOI",
             [](Bytes b) {
                 // The insertion point lies just before the two EOI bytes, after all coded data,
                 // so the pixels must equal the clean file's.
                 b.insert(b.end() - 2, {0x12, 0x34, 0x56});
                 return b;
             },
             nullptr, true},
            {"damaged scan data", DamageTheScan, "Corrupt"},
            {"cut in the scan", [](Bytes b) { return Bytes(b.begin(), b.begin() + long(b.size() * 2 / 3)); }, "Truncated"},
            {"cut before EOI, with extraneous bytes",
             [](Bytes b) {
                 b.insert(b.end() - 2, {0x12, 0x34});
                 // Removes the EOI marker itself, so the file ends in 0x12 0x34. The missing end
                 // outweighs the extraneous bytes, and the result is Truncated.
                 b.resize(b.size() - 2);
                 return b;
             },
             "Truncated"},
            {"bogus Huffman table",
             [](Bytes b) {
                 size_t dht = LibraryAdapterFindMarker(b, 0xC4);
                 // Skips marker (2 bytes), length (2) and table id (1) to reach the 16 counts of
                 // codes per length. All at 255 they claim 4080 codes, far more than the 256 a
                 // table can hold.
                 for (int k = 0; k < 16; ++k) b[dht + 5 + k] = 0xFF;
                 return b;
             },
             "Corrupt"},
        };
        for (const Case& c : cases) {
            Bytes file = c.make(clean);
            Decoded d = DecodeWithPipeline(file);
            std::string name = std::string(c.name) + (progressive ? " (progressive)" : "");
            if (!c.status) {
                EXPECT_TRUE(d.ok) << name << ": " << d.error;
                if (c.same && d.ok) {
                    EXPECT_EQ(d.rgba, reference.rgba) << name;
                }
                int sw = 0, sh = 0;
                EXPECT_FALSE(DecodeWithStb(file, sw, sh).empty()) << name << ": stb_image takes it too";
            } else {
                EXPECT_FALSE(d.ok) << name;
                // The status name is the text after the last ": ", as in "... decoder refused it:
                // Corrupt"; a message without a colon is compared whole.
                const size_t colon = d.error.rfind(": ");
                EXPECT_EQ(colon == std::string::npos ? d.error : d.error.substr(colon + 2), c.status) << name << ": " << d.error;
            }
        }
    }
}

// Four-component files: YCCK as the library writes CMYK, and plain CMYK (the same file
// with the Adobe transform byte set to 0), both against stb_image.
TEST(JpegTurbo, CmykAndYcckAgreeWithStbImage) {
    const int w = 48, h = 40;
    Bytes cmyk(size_t(w) * h * 4);
    Bytes rgb = MakeRgbPattern(w, h);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        cmyk[4 * i + 0] = rgb[3 * i + 0];
        cmyk[4 * i + 1] = rgb[3 * i + 1];
        cmyk[4 * i + 2] = rgb[3 * i + 2];
        // K falls from 255 in the first column to 161 in the last, so the fourth channel varies
        // too.
        cmyk[4 * i + 3] = uint8_t(255 - (i % w) * 2);
    }
    tjhandle tj = tjInitCompress();
    // Starting from null lets TurboJPEG allocate the output, which is why it goes back through
    // tjFree once copied.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, cmyk.data(), w, 0, h, TJPF_CMYK, &buf, &size, TJSAMP_444, 95, 0), 0);
    const Bytes ycck(buf, buf + size);
    tjFree(buf);
    tjDestroy(tj);
    Bytes plain = ycck;
    size_t adobe = LibraryAdapterFindMarker(plain, 0xEE);
    ASSERT_NE(adobe, 0u);
    // In the APP14 segment the name follows marker and length at offset 4. Five letters, a version
    // and two flag words of 2 bytes each put the transform byte at 4 + 5 + 6 = 15.
    ASSERT_EQ(std::string(plain.begin() + long(adobe) + 4, plain.begin() + long(adobe) + 9), "Adobe");
    ASSERT_EQ(plain[adobe + 15], 2);  // transform: YCCK
    // The samples stay as they are and are now read as CMYK without conversion. The colours no
    // longer match the source image, so stb_image's reading serves as the reference for both
    // files.
    plain[adobe + 15] = 0;
    for (const Bytes* file : {&ycck, const_cast<const Bytes*>(&plain)}) {
        Decoded d = DecodeWithPipeline(*file);
        ASSERT_TRUE(d.ok) << d.error;
        int sw = 0, sh = 0;
        Bytes stb = DecodeWithStb(*file, sw, sh);
        ASSERT_EQ(sw, w);
        ASSERT_EQ(sh, h);
        EXPECT_GT(Psnr(d.rgba, stb), 38.0) << (file == &ycck ? "YCCK" : "CMYK");
        // Four components are all colour here, none is alpha, so the output must be opaque
        // throughout.
        for (size_t i = 3; i < d.rgba.size(); i += 4) ASSERT_EQ(d.rgba[i], 255);
    }
}

TEST(Webp, LosslessPremultipliedAndBroken) {
    const int w = 37, h = 21;
    Bytes rgba(size_t(w) * h * 4);
    std::mt19937 rng(3);
    // Alpha is kept at 1 or more because the lossless encoder may change the colour under fully
    // transparent pixels, which would break the bit-exact comparison below.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i % 4 == 3 ? 1 + rng() % 255 : rng());
    uint8_t* enc = nullptr;
    size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &enc);
    ASSERT_GT(n, 0u);
    Bytes file(enc, enc + n);
    WebPFree(enc);
    Decoded d = DecodeWithPipeline(file);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_STREQ(BackendName(d.info.Backend), "libwebp");
    EXPECT_EQ(d.rgba, rgba);  // lossless and straight alpha: bit-exact

    // Premultiplied output through the backend directly.
    alignas(64) static uint8_t mem[48 * 4 * 21];
    DecodeTarget t;
    t.Width = w;
    t.Height = h;
    t.Layout = LayoutRgba8Premul;
    t.Planes[0] = mem;
    // The pitch of 192 bytes is wider than the 37 * 4 = 148 bytes of a row, so rows written
    // without regard to it would land in the wrong place.
    t.Pitches[0] = 48 * 4;
    ASSERT_TRUE(WebpBackend().DecodeAll(SourceSpan{file.data(), file.size()}, t).ok);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = &rgba[(size_t(y) * w + x) * 4];
            const uint8_t* o = &mem[size_t(y) * 48 * 4 + x * 4];
            ASSERT_EQ(o[3], s[3]);
            // A tolerance of 1 admits rounding either way: colour 200 at alpha 128 is 100.4, so
            // both 100 and 101 pass.
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(o[c], s[c] * s[3] / 255.0, 1.0) << x << "," << y;
        }
    Bytes cut(file.begin(), file.begin() + file.size() / 2);
    cut[4] = uint8_t(cut.size() - 8);
    cut[5] = cut[6] = cut[7] = 0;
    Decoded broken = DecodeWithPipeline(cut);
    EXPECT_FALSE(broken.ok);
    // rfind with position 0 tests for a prefix, so any status may follow it.
    EXPECT_EQ(broken.error.rfind("the libwebp decoder refused it: ", 0), 0u) << broken.error;
}

// A file cut short is Truncated; a complete file whose payload is damaged is Corrupt, though
// libwebp's bit reader runs dry on it the same way (lossy and lossless payloads alike).
TEST(Webp, TruncatedAndCorruptAreTold) {
    const int w = 40, h = 24;
    Bytes rgba(size_t(w) * h * 4);
    std::mt19937 rng(5);
    // Opaque alpha keeps the lossy file to a single image chunk with no separate alpha data, the
    // layout that the size fields at 4 and 16 below depend on.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i % 4 == 3 ? 255 : rng());
    for (bool lossless : {true, false}) {
        uint8_t* enc = nullptr;
        const size_t n = lossless ? WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &enc)
                                  : WebPEncodeRGBA(rgba.data(), w, h, w * 4, 90.0f, &enc);
        // More than 40 bytes leaves at least 30 after the cut, so both size fields still lie
        // inside it.
        ASSERT_GT(n, 40u);
        const Bytes file(enc, enc + n);
        WebPFree(enc);
        alignas(64) static uint8_t mem[40 * 4 * 24];
        DecodeTarget t;
        t.Width = w;
        t.Height = h;
        t.Layout = LayoutRgba8Straight;
        t.Planes[0] = mem;
        t.Pitches[0] = 40 * 4;
        auto status = [&](const Bytes& f) { return WebpBackend().DecodeAll(SourceSpan{f.data(), f.size()}, t); };
        ASSERT_TRUE(status(file).ok) << lossless;
        // Cut inside the payload, the RIFF size left as it was.
        const Bytes cut(file.begin(), file.begin() + ptrdiff_t(file.size() * 3 / 4));
        EXPECT_EQ(status(cut).code, DecodeStatus::Truncated) << lossless;
        // The same bytes with a RIFF and chunk size that match them: nothing is missing, the
        // payload just ends where its bits say it goes on.
        Bytes resized = cut;
        // RIFF sizes are little-endian: 0x0123 is stored as 23 01 00 00.
        auto put32 = [&](size_t at, uint32_t v) {
            for (int k = 0; k < 4; ++k) resized[at + size_t(k)] = uint8_t(v >> (8 * k));
        };
        // The RIFF size leaves out its own 8-byte header, and the chunk size leaves out 12 bytes
        // of RIFF header plus 8 of chunk header. A cut of 1000 bytes gets 992 and 980.
        put32(4, uint32_t(resized.size() - 8));
        put32(16, uint32_t(resized.size() - 20));
        const DecodeResult r = status(resized);
        EXPECT_FALSE(r.ok) << lossless;
        EXPECT_EQ(r.code, DecodeStatus::Corrupt) << lossless;
    }
}

// Every PNG colour type and depth, interlaced or not, with and without tRNS, against
// stb_image's reading of the same file.
TEST(PngSlot, AgreesWithStbImage) {
    struct Kind {
        uint8_t type;
        std::vector<uint8_t> depths;
    } kinds[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    std::mt19937 rng(11);
    int checked = 0;
    for (const Kind& k : kinds)
        for (uint8_t depth : k.depths)
            for (bool interlace : {false, true})
                for (bool trns : {false, true}) {
                    // PNG forbids tRNS for types 4 and 6, which carry a full alpha channel.
                    if (trns && (k.type == 4 || k.type == 6)) continue;
                    PngSpec s{13, 11, depth, k.type, interlace};
                    // A width of 13 makes rows below 8 bits end inside a byte: at depth 1 a row
                    // takes 2 bytes with 3 bits unused.
                    uint64_t rb = PngRowBytes(s.width, depth, k.type);
                    s.raw.resize(rb * s.height);
                    for (auto& b : s.raw) b = uint8_t(rng());
                    if (k.type == 3) {
                        // The palette has an entry for every value the depth can express, so the
                        // random bytes never index past its end.
                        uint32_t entries = 1u << depth;
                        for (uint32_t i = 0; i < entries * 3; ++i) s.palette.push_back(uint8_t(rng()));
                        // tRNS may not be longer than the palette, so depth 1 with its 2 entries
                        // gets 2 alphas. Larger palettes get 4, and the entries beyond those are
                        // opaque.
                        if (trns) s.trns = Bytes({0, 128, 255, 7}).size() > entries ? Bytes{0, 128} : Bytes{0, 128, 255, 7};
                    } else if (trns) {
                        // The transparent value: the first sample(s) of the image, so it occurs.
                        uint32_t ch = k.type == 2 ? 3 : 1;
                        for (uint32_t c = 0; c < ch; ++c) {
                            // Each tRNS sample takes two big-endian bytes whatever the depth. At
                            // depth 2 a first byte of 0xB4 gives 0xB4 >> 6 = 2, stored as 00 02.
                            uint32_t v = depth == 16 ? uint32_t(s.raw[2 * c] << 8 | s.raw[2 * c + 1])
                                                     : depth == 8 ? s.raw[c] : (s.raw[0] >> (8 - depth)) & ((1u << depth) - 1);
                            s.trns.push_back(uint8_t(v >> 8));
                            s.trns.push_back(uint8_t(v));
                        }
                    }
                    Bytes file = EncodePng(s);
                    int w, h;
                    Bytes ref = DecodeWithStb(file, w, h);
                    ASSERT_FALSE(ref.empty()) << "type " << int(k.type) << " depth " << int(depth) << " interlace " << interlace << " trns " << trns;
                    Decoded d = DecodeWithPipeline(file);
                    ASSERT_TRUE(d.ok) << d.error;
                    ASSERT_EQ(d.rgba.size(), ref.size());
                    EXPECT_EQ(d.rgba, ref) << "type " << int(k.type) << " depth " << int(depth) << " interlace " << interlace
                                           << " trns " << trns;
                    ++checked;
                }
    // Guards against combinations being skipped unnoticed: 20 for type 0, 8 for type 2, 16 for
    // type 3, and 4 each for types 4 and 6, which run without tRNS.
    EXPECT_EQ(checked, 52);
}

TEST(GifSlot, AgreesWithStbImage) {
    std::mt19937 rng(5);
    Bytes pal(16 * 3);
    for (auto& b : pal) b = uint8_t(rng());
    auto frame = [&](int l, int t, int w, int h, bool interlace, int transparent) {
        GifFrame f{l, t, w, h, interlace, transparent};
        f.indices.resize(size_t(w) * h);
        // Indices stay below 16, the number of palette colours.
        for (auto& i : f.indices) i = uint8_t(rng() % 16);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<GifFrame> frames;
    } cases[] = {
        {"plain", {frame(0, 0, 20, 15, false, -1)}},
        {"interlaced", {frame(0, 0, 20, 15, true, -1)}},
        {"transparent", {frame(0, 0, 20, 15, false, 3)}},
        {"offset frame", {frame(4, 3, 9, 7, false, -1)}},
        {"several images", {frame(0, 0, 20, 15, false, 5), frame(2, 2, 5, 5, false, -1)}},
    };
    for (const Case& c : cases) {
        Bytes file = EncodeGif(20, 15, pal, c.frames);
        int w, h;
        Bytes ref = DecodeWithStb(file, w, h);
        ASSERT_FALSE(ref.empty()) << c.name;
        Decoded d = DecodeWithPipeline(file);
        ASSERT_TRUE(d.ok) << c.name << ": " << d.error;
        EXPECT_EQ(d.rgba, ref) << c.name;
        // Counts every image in the file, so the last case expects 2.
        EXPECT_EQ(d.info.FrameCount, c.frames.size());
    }
    Bytes file = EncodeGif(20, 15, pal, {frame(0, 0, 20, 15, false, -1)});
    Bytes damaged = file;
    // Header and screen descriptor take 13 bytes, the 16-colour table 48 and the image descriptor
    // 10, which puts the code size at offset 71. A value of 12 would need 13-bit codes from the
    // start, while GIF stops at 12 bits.
    damaged[13 + 48 + 10] = 12;  // LZW code size
    EXPECT_EQ(DecodeWithPipeline(damaged).error, "the wuffs-gif decoder refused it: Corrupt");
    // Only the trailer byte is missing; all image data is present, yet the file still counts as
    // Truncated.
    EXPECT_EQ(DecodeWithPipeline(Bytes(file.begin(), file.end() - 1)).error, "the wuffs-gif decoder refused it: Truncated");
}
