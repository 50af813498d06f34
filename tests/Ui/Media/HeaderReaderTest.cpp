#include "MediaTestSupport.h"
#include "Ui/Media/Decode/Backends.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include <turbojpeg.h>

using namespace Oskeldar::Quorvane::Ui;
using namespace QvMediaTest;

namespace {

SourceSpan HeaderReaderSpan(const Bytes& b) { return SourceSpan{b.data(), b.size()}; }

PngSpec GrayPng(uint32_t w, uint32_t h) {
    PngSpec s{w, h, 8, 0};
    s.raw.resize(size_t(w) * h);
    for (size_t i = 0; i < s.raw.size(); ++i) s.raw[i] = uint8_t(i * 13);
    return s;
}

// Offset of the first byte of the first chunk with this type.
size_t FindChunk(const Bytes& png, const char* type) {
    for (size_t pos = 8; pos + 8 <= png.size();) {
        uint32_t len = uint32_t(png[pos] << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3]);
        if (std::memcmp(&png[pos + 4], type, 4) == 0) return pos;
        pos += 12 + len;
    }
    return std::string::npos;
}

// Offset of the first marker with this code in a JPEG.
size_t HeaderReaderFindMarker(const Bytes& j, uint8_t code) {
    for (size_t i = 2; i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == code) return i;
    return std::string::npos;
}

}  // namespace

TEST(PngHeader, ChunksFramesAndTruncation) {
    PngSpec spec = GrayPng(7, 5);
    Bytes png = EncodePng(spec);
    PngHeader h;
    ASSERT_TRUE(ReadPngHeader(HeaderReaderSpan(png), h).ok);
    EXPECT_EQ(h.info.Width, 7u);
    EXPECT_EQ(h.info.Height, 5u);
    EXPECT_EQ(h.info.FrameCount, 1);
    EXPECT_EQ(h.info.BackendPrivate, 5u * (7 + 1));
    EXPECT_EQ(h.info.HasAlpha, 0);

    spec.actlFrames = 3;
    EXPECT_TRUE(ReadPngHeader(HeaderReaderSpan(EncodePng(spec)), h).ok);
    EXPECT_EQ(h.info.FrameCount, 3);
    spec.actlFrames = 0;
    EXPECT_EQ(ReadPngHeader(HeaderReaderSpan(EncodePng(spec)), h).code, DecodeStatus::UnsupportedFeature);
    spec.actlFrames = -1;
    spec.trns = {0, 9};
    EXPECT_TRUE(ReadPngHeader(HeaderReaderSpan(EncodePng(spec)), h).ok);
    EXPECT_EQ(h.info.HasAlpha, 1);

    size_t idat = FindChunk(png, "IDAT");
    struct Case {
        const char* name;
        Bytes bytes;
        DecodeStatus expect;
    } cases[] = {
        {"short", Bytes(png.begin(), png.begin() + 7), DecodeStatus::NotThisFormat},
        {"no ihdr", [&] { Bytes b = png; b[12] = 'X'; return b; }(), DecodeStatus::NotThisFormat},
        {"ihdr len", [&] { Bytes b = png; b[11] = 12; return b; }(), DecodeStatus::Corrupt},
        {"ihdr cut", Bytes(png.begin(), png.begin() + 30), DecodeStatus::Truncated},
        {"depth", [&] { Bytes b = png; b[24] = 3; return b; }(), DecodeStatus::Corrupt},
        {"type 2 depth 4", [&] { Bytes b = png; b[24] = 4; b[25] = 2; return b; }(), DecodeStatus::Corrupt},
        {"interlace 2", [&] { Bytes b = png; b[28] = 2; return b; }(), DecodeStatus::Corrupt},
        {"cut in idat header", Bytes(png.begin(), png.begin() + idat + 5), DecodeStatus::Truncated},
        {"iend first", [&] { Bytes b = png; std::memcpy(&b[idat + 4], "IEND", 4); return b; }(), DecodeStatus::Corrupt},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadPngHeader(HeaderReaderSpan(c.bytes), h).code, c.expect) << c.name;

    // Cut inside the image data: the header passes, the decode reports the truncation.
    Bytes cut(png.begin(), png.begin() + idat + 10);
    EXPECT_TRUE(ReadPngHeader(HeaderReaderSpan(cut), h).ok);
    Decoded d = DecodeWithPipeline(cut);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, "the wuffs-png decoder refused it: Truncated");
    EXPECT_EQ(PngRowBytes(9, 1, 0), 2u);
    EXPECT_EQ(PngRowBytes(9, 16, 6), 72u);
}

TEST(GifHeader, BlocksFramesAndRefusals) {
    Bytes pal = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    GifFrame f{0, 0, 4, 3};
    f.indices.assign(12, 1);
    Bytes one = EncodeGif(4, 3, pal, {f});
    ImageHeaderInfo info;
    ASSERT_TRUE(ReadGifHeader(HeaderReaderSpan(one), info).ok);
    EXPECT_EQ(info.Width, 4u);
    EXPECT_EQ(info.FrameCount, 1);
    EXPECT_EQ(info.HasAlpha, 0);
    GifFrame g = f;
    g.transparent = 2;
    Bytes two = EncodeGif(4, 3, pal, {f, g});
    ASSERT_TRUE(ReadGifHeader(HeaderReaderSpan(two), info).ok);
    EXPECT_EQ(info.FrameCount, 2);
    EXPECT_EQ(info.HasAlpha, 1);
    EXPECT_EQ(ReadGifHeader(HeaderReaderSpan(Bytes(one.begin(), one.begin() + 10)), info).code, DecodeStatus::Truncated);
    EXPECT_EQ(ReadGifHeader(HeaderReaderSpan(Bytes(one.begin(), one.end() - 1)), info).code, DecodeStatus::Truncated);
    Bytes noImage(one.begin(), one.begin() + 13 + 12);
    noImage.push_back(';');
    EXPECT_EQ(ReadGifHeader(HeaderReaderSpan(noImage), info).code, DecodeStatus::Corrupt);
    Bytes junk = noImage;
    junk.back() = 'x';
    EXPECT_EQ(ReadGifHeader(HeaderReaderSpan(junk), info).code, DecodeStatus::Corrupt);
    Bytes bigCode = one;
    size_t desc = 13 + 12;
    ASSERT_EQ(bigCode[desc], ',');
    bigCode[desc + 10] = 9;  // LZW minimum code size
    EXPECT_EQ(ReadGifHeader(HeaderReaderSpan(bigCode), info).code, DecodeStatus::Corrupt);
    EXPECT_EQ(ReadGifHeader(HeaderReaderSpan(Bytes{'G', 'I', 'F', '8', '8', 'a', 0, 0}), info).code, DecodeStatus::NotThisFormat);
}

// A first frame that leaves part of the logical screen uncovered leaves it transparent:
// the header says the image has alpha, and the decoded pixels agree.
TEST(GifHeader, FirstFrameShortOfTheScreenHasAlpha) {
    Bytes pal = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    struct Case {
        int left, top, width, height;
        uint8_t alpha;
    } cases[] = {
        {0, 0, 8, 6, 0}, {0, 0, 9, 7, 0}, {2, 1, 4, 3, 1}, {0, 0, 7, 6, 1}, {0, 0, 8, 5, 1}, {1, 0, 8, 6, 1}, {0, 1, 8, 6, 1},
    };
    for (const Case& c : cases) {
        GifFrame f{c.left, c.top, c.width, c.height};
        f.indices.assign(size_t(c.width) * c.height, 1);
        Bytes gif = EncodeGif(8, 6, pal, {f});
        ImageHeaderInfo info;
        ASSERT_TRUE(ReadGifHeader(HeaderReaderSpan(gif), info).ok);
        EXPECT_EQ(info.HasAlpha, c.alpha) << c.left << "," << c.top << " " << c.width << "x" << c.height;
        Decoded d = DecodeWithPipeline(gif);
        ASSERT_TRUE(d.ok) << d.error;
        bool anyClear = false;
        for (size_t i = 3; i < d.rgba.size(); i += 4) anyClear |= d.rgba[i] == 0;
        EXPECT_EQ(anyClear, c.alpha == 1) << c.left << "," << c.top << " " << c.width << "x" << c.height;
    }
}

namespace {

Bytes Riff(const std::vector<std::pair<std::string, Bytes>>& chunks) {
    Bytes body = {'W', 'E', 'B', 'P'};
    for (const auto& [type, data] : chunks) {
        body.insert(body.end(), type.begin(), type.end());
        uint32_t n = uint32_t(data.size());
        for (int i = 0; i < 4; ++i) body.push_back(uint8_t(n >> (8 * i)));
        body.insert(body.end(), data.begin(), data.end());
        if (n & 1) body.push_back(0);
    }
    Bytes out = {'R', 'I', 'F', 'F'};
    uint32_t n = uint32_t(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

TEST(WebpHeader, FrameTagsAndChunks) {
    // VP8 key frame, 20 x 10.
    Bytes vp8 = {0x10, 0, 0, 157, 1, 42, 20, 0, 10, 0};
    WebpHeader h;
    ASSERT_TRUE(ReadWebpHeader(HeaderReaderSpan(Riff({{"VP8 ", vp8}})), h).ok);
    EXPECT_EQ(h.info.Width, 20u);
    EXPECT_EQ(h.info.Height, 10u);
    EXPECT_FALSE(h.lossless);
    Bytes inter = vp8;
    inter[0] |= 1;
    EXPECT_EQ(ReadWebpHeader(HeaderReaderSpan(Riff({{"VP8 ", inter}})), h).code, DecodeStatus::UnsupportedFeature);
    Bytes badStart = vp8;
    badStart[4] = 2;
    EXPECT_EQ(ReadWebpHeader(HeaderReaderSpan(Riff({{"VP8 ", badStart}})), h).code, DecodeStatus::Corrupt);
    // VP8L 3 x 2 with alpha.
    uint32_t bits = (3 - 1) | (2 - 1) << 14 | 1u << 28;
    Bytes vp8l = {0x2F, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    ASSERT_TRUE(ReadWebpHeader(HeaderReaderSpan(Riff({{"VP8L", vp8l}})), h).ok);
    EXPECT_EQ(h.info.Width, 3u);
    EXPECT_EQ(h.info.HasAlpha, 1);
    EXPECT_TRUE(h.lossless);
    // An animation: VP8X with the animation flag and two frames.
    Bytes vp8x = {0x02, 0, 0, 0, 19, 0, 0, 9, 0, 0};
    Bytes anmf(16, 0);
    ASSERT_TRUE(ReadWebpHeader(HeaderReaderSpan(Riff({{"VP8X", vp8x}, {"ANMF", anmf}, {"ANMF", anmf}})), h).ok);
    EXPECT_TRUE(h.animated);
    EXPECT_EQ(h.info.FrameCount, 2);
    EXPECT_EQ(h.info.Width, 20u);
    EXPECT_EQ(ReadWebpHeader(HeaderReaderSpan(Riff({{"VP8X", vp8x}, {"ANMF", Bytes(8, 0)}})), h).code, DecodeStatus::Corrupt);
    Decoded d = DecodeWithPipeline(Riff({{"VP8X", vp8x}, {"ANMF", anmf}, {"ANMF", anmf}}));
    EXPECT_EQ(d.error, "the libwebp decoder refused it: UnsupportedFeature");
    Bytes claims = Riff({{"VP8 ", vp8}});
    claims[4] += 8;
    EXPECT_EQ(ReadWebpHeader(HeaderReaderSpan(claims), h).code, DecodeStatus::Truncated);
    EXPECT_EQ(ReadWebpHeader(HeaderReaderSpan(Riff({{"JUNK", Bytes(4, 0)}})), h).code, DecodeStatus::Corrupt);
}

// Stray bytes and stuffed FF 00 pairs before a marker are skipped as libjpeg skips them (it
// warns and decodes on): the probe takes what libjpeg takes and refuses what it refuses, and
// the pipeline decodes such a file to the clean file's pixels. (Right after SOI the file no
// longer starts with the FF D8 FF signature that sniffing, Chromium's too, asks for.)
TEST(JpegHeader, StrayBytesBeforeAMarkerAsLibjpegReadsThem) {
    const Bytes rgb = MakeRgbPattern(16, 8);
    const Bytes jpg = EncodeJpeg(rgb, 16, 8, 90, TJSAMP_420);
    const size_t dqt = HeaderReaderFindMarker(jpg, 0xDB), sos = HeaderReaderFindMarker(jpg, 0xDA);
    ASSERT_NE(dqt, std::string::npos);
    ASSERT_NE(sos, std::string::npos);
    auto insertAt = [&](size_t at, const Bytes& seg) { Bytes b = jpg; b.insert(b.begin() + ptrdiff_t(at), seg.begin(), seg.end()); return b; };
    const struct {
        const char* name;
        Bytes file;
        DecodeStatus status;  // ok when NotImplemented
    } rows[] = {
        {"a stuffed pair after the first segment", insertAt(dqt, {0xFF, 0x00}), DecodeStatus::NotImplemented},
        {"stray bytes before the tables", insertAt(dqt, {0x00, 0x41, 0xFF, 0x00, 0x7F}), DecodeStatus::NotImplemented},
        {"stray bytes before the scan", insertAt(sos, {0xAB, 0xCD}), DecodeStatus::NotImplemented},
        {"a second SOI", insertAt(dqt, {0xFF, 0xD8}), DecodeStatus::Corrupt},
        {"EOI before the scan", insertAt(dqt, {0xFF, 0xD9}), DecodeStatus::Corrupt},
        {"stray bytes to the end", Bytes{0xFF, 0xD8, 0x01, 0x02, 0x03}, DecodeStatus::Truncated},
    };
    const Decoded clean = DecodeWithPipeline(jpg);
    ASSERT_TRUE(clean.ok) << clean.error;
    tjhandle tj = tjInitDecompress();
    for (const auto& r : rows) {
        JpegScanInfo scan;
        const DecodeResult probe = JpegHeaderProbe(HeaderReaderSpan(r.file), scan);
        int w = 0, h = 0, sub = 0, space = 0;
        // TurboJPEG fails the call on libjpeg's warning too, having read the header.
        const bool libjpeg = tjDecompressHeader3(tj, r.file.data(), (unsigned long)r.file.size(), &w, &h, &sub, &space) == 0 ||
                             tjGetErrorCode(tj) == TJERR_WARNING;
        const bool ok = r.status == DecodeStatus::NotImplemented;
        EXPECT_EQ(probe.ok, ok) << r.name;
        EXPECT_EQ(libjpeg, ok) << r.name << ": libjpeg disagrees with the row";
        if (!ok) {
            EXPECT_EQ(probe.code, r.status) << r.name;
            continue;
        }
        EXPECT_EQ(scan.info.Width, 16u) << r.name;
        EXPECT_EQ(scan.info.Height, 8u) << r.name;
        const Decoded d = DecodeWithPipeline(r.file);
        EXPECT_TRUE(d.ok) << r.name << ": " << d.error;
        EXPECT_EQ(d.rgba, clean.rgba) << r.name;
    }
    tjDestroy(tj);
}

TEST(JpegHeader, MarkersFramesAndSegments) {
    Bytes rgb = MakeRgbPattern(16, 8);
    Bytes jpg = EncodeJpeg(rgb, 16, 8, 90, TJSAMP_420);
    JpegScanInfo scan;
    ASSERT_TRUE(JpegHeaderProbe(HeaderReaderSpan(jpg), scan).ok);
    EXPECT_EQ(scan.info.Width, 16u);
    EXPECT_EQ(scan.info.Height, 8u);
    EXPECT_EQ(scan.components, 3);
    EXPECT_EQ(scan.hMax, 2);
    EXPECT_EQ(scan.vMax, 2);
    EXPECT_FALSE(scan.progressive);
    size_t sof = HeaderReaderFindMarker(jpg, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    auto withSof = [&](uint8_t code) { Bytes b = jpg; b[sof + 1] = code; return b; };
    ASSERT_TRUE(JpegHeaderProbe(HeaderReaderSpan(withSof(0xC2)), scan).ok);
    EXPECT_TRUE(scan.progressive);
    ASSERT_TRUE(JpegHeaderProbe(HeaderReaderSpan(withSof(0xC1)), scan).ok);
    EXPECT_FALSE(scan.progressive);
    Bytes twelve = jpg;
    twelve[sof + 4] = 12;  // sample precision
    ASSERT_TRUE(JpegHeaderProbe(HeaderReaderSpan(twelve), scan).ok);
    EXPECT_EQ(scan.info.BitDepth, 12);
    Decoded d = DecodeWithPipeline(twelve);
    EXPECT_EQ(d.error, "the jpeg-turbo decoder refused it: UnsupportedFeature");

    auto insertAfterSoi = [&](const Bytes& seg) { Bytes b = jpg; b.insert(b.begin() + 2, seg.begin(), seg.end()); return b; };
    EXPECT_EQ(JpegHeaderProbe(HeaderReaderSpan(insertAfterSoi({0xFF, 0xFE, 0x00, 0x01})), scan).code, DecodeStatus::Corrupt);
    EXPECT_TRUE(JpegHeaderProbe(HeaderReaderSpan(insertAfterSoi({0xFF, 0xFF, 0xFE, 0x00, 0x03, 'x'})), scan).ok);  // fill byte
    EXPECT_EQ(JpegHeaderProbe(HeaderReaderSpan(Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 1, 2, 3, 4}), scan).code, DecodeStatus::Truncated);
    size_t sofLen = size_t(jpg[sof + 2] << 8 | jpg[sof + 3]) + 2;
    Bytes twoSof = jpg;
    twoSof.insert(twoSof.begin() + sof, jpg.begin() + sof, jpg.begin() + sof + sofLen);
    EXPECT_EQ(JpegHeaderProbe(HeaderReaderSpan(twoSof), scan).code, DecodeStatus::Corrupt);
    Bytes sampling = jpg;
    sampling[sof + 11] = 0x51;  // horizontal factor 5
    EXPECT_EQ(JpegHeaderProbe(HeaderReaderSpan(sampling), scan).code, DecodeStatus::Corrupt);
    Bytes noFrame = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    EXPECT_EQ(JpegHeaderProbe(HeaderReaderSpan(noFrame), scan).code, DecodeStatus::Corrupt);
    EXPECT_EQ(JpegHeaderProbe(HeaderReaderSpan(Bytes(jpg.begin(), jpg.begin() + sof + 4)), scan).code, DecodeStatus::Truncated);
}
