/*
 * Checks the size probe against a second implementation and against hand-made edge cases. Encoded
 * files go through both the probe and UI media's header readers, and the two results must match
 * each other and the size asked for. The per-format tests then build headers byte by byte, cut or
 * bend one field, and check which error comes back. Two shared helpers judge the results, and a
 * last test runs the probe from four threads at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Compile/ImageProbe.h"
#include "ImageFiles.h"
#include "Ui/Media/Decode/Backends.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

using namespace Testing;
using Core::Error;
namespace Ui = Quorvane::Ui;

Core::Result<ImageSizeProbe> Probe(const ImageBytes& b) { return ProbeImageSize(ProbeBytes(b.data(), b.size())); }
Core::Result<ImageSizeProbe> Probe(std::string_view s) {
    return ProbeImageSize(ProbeBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// A failed ASSERT returns from this helper but not from the calling test, so a caller that goes on
// to read the result has to check it again, as the aspect checks do.
void ExpectSize(const Core::Result<ImageSizeProbe>& r, ProbedImageFormat f, std::uint32_t w, std::uint32_t h,
                const std::string& what) {
    ASSERT_TRUE(r.has_value()) << what << ": " << Core::ErrorName(r.error());
    EXPECT_EQ(r->format, f) << what;
    EXPECT_EQ(r->width, w) << what;
    EXPECT_EQ(r->height, h) << what;
}
void ExpectError(const Core::Result<ImageSizeProbe>& r, Error e, const std::string& what) {
    ASSERT_FALSE(r.has_value()) << what << " gave " << r->width << "x" << r->height;
    EXPECT_EQ(r.error(), e) << what << ": " << Core::ErrorName(r.error());
}

// What UI media's header reader says of the same file.
struct Reference {
    ProbedImageFormat format;
    std::uint32_t width, height;
};
// Tries the readers in a fixed order and takes the first that accepts the bytes. When none does,
// the test is marked failed and a zeroed reference comes back, so the later comparisons still have
// values to work with.
Reference ReadWithUiMedia(const ImageBytes& b) {
    const Ui::SourceSpan s{b.data(), b.size()};
    if (Ui::PngHeader p; Ui::ReadPngHeader(s, p).ok) return {ProbedImageFormat::Png, p.info.Width, p.info.Height};
    if (Ui::JpegScanInfo j; Ui::JpegHeaderProbe(s, j).ok) return {ProbedImageFormat::Jpeg, j.info.Width, j.info.Height};
    if (Ui::ImageHeaderInfo g; Ui::ReadGifHeader(s, g).ok) return {ProbedImageFormat::Gif, g.Width, g.Height};
    if (Ui::WebpHeader w; Ui::ReadWebpHeader(s, w).ok) return {ProbedImageFormat::WebP, w.info.Width, w.info.Height};
    if (Ui::BmpHeader m; Ui::ReadBmpHeader(s, m).ok) return {ProbedImageFormat::Bmp, m.width, m.height};
    ADD_FAILURE() << "no UI media reader accepted the file";
    return {};
}

TEST(ImageProbe, AgreesWithUiMediaOnEncodedFiles) {
    // 16383 is the largest side WebP can encode, so a larger entry would make WebpFile throw. The
    // other sizes cover the smallest image, odd sides and very wide shapes.
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 7}, {17, 2}, {640, 480}, {1000, 3}, {16383, 1}};
    for (const auto& [w, h] : sizes) {
        std::vector<std::pair<std::string, ImageBytes>> files = {
            {"png", PngFile(w, h)},
            {"jpeg", JpegFile(w, h, false)},
            {"progressive jpeg", JpegFile(w, h, true)},
            {"lossy webp", WebpFile(w, h, WebpKind::Lossy)},
            {"lossless webp", WebpFile(w, h, WebpKind::Lossless)},
            {"extended webp", WebpFile(w, h, WebpKind::Extended)},
            {"bmp", BmpFile(w, h)},
            {"gif", GifFile(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h))},
        };
        for (const auto& [name, file] : files) {
            const std::string what = name + " " + std::to_string(w) + "x" + std::to_string(h);
            const Reference ref = ReadWithUiMedia(file);
            const auto r = Probe(file);
            ExpectSize(r, ref.format, ref.width, ref.height, what);
            EXPECT_EQ(ref.width, static_cast<std::uint32_t>(w)) << what;
            EXPECT_EQ(ref.height, static_cast<std::uint32_t>(h)) << what;
            if (r) {
                EXPECT_DOUBLE_EQ(r->aspect, double(w) / h) << what;
            }
        }
    }
}

TEST(ImageProbe, ProgressiveJpegHasOnlyC2) {
    const ImageBytes b = JpegFile(33, 20, true);
    bool c0 = false, c2 = false;
    // Looks at each adjacent byte pair instead of parsing segments. Inside entropy-coded data a
    // 0xFF is followed by 0x00 or a restart marker, so compressed pixels cannot pass for a frame
    // marker.
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF) c0 |= b[i + 1] == 0xC0, c2 |= b[i + 1] == 0xC2;
    EXPECT_TRUE(c2);
    EXPECT_FALSE(c0);
    ExpectSize(Probe(b), ProbedImageFormat::Jpeg, 33, 20, "progressive");
}

// Stops after the height: 8 signature bytes, 4 of length, 4 of type and 8 of dimensions make 24.
// `ihdrLength` changes the stated length alone, not the number of bytes.
ImageBytes PngHeader(std::uint32_t w, std::uint32_t h, std::uint32_t ihdrLength = 13) {
    ImageBytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutBe32(b, ihdrLength);
    b.insert(b.end(), {'I', 'H', 'D', 'R'});
    PutBe32(b, w);
    PutBe32(b, h);
    return b;
}

TEST(ImageProbe, PngHeaders) {
    ImageBytes b = PngHeader(5, 9);
    ASSERT_EQ(b.size(), 24u);
    ExpectSize(Probe(b), ProbedImageFormat::Png, 5, 9, "24 bytes");
    ExpectError(Probe(ImageBytes(b.begin(), b.end() - 1)), Error::Truncated, "23 bytes");
    ExpectError(Probe(ImageBytes(b.begin(), b.begin() + 8)), Error::Truncated, "signature only");
    ExpectError(Probe(PngHeader(5, 9, 14)), Error::InvalidStructure, "IHDR length 14");
    // A side may be at most 65535. Going over it is reported as a budget error, while a zero side
    // is a structural one.
    ExpectError(Probe(PngHeader(70000, 9)), Error::LengthOverBudget, "width 70000");
    ExpectError(Probe(PngHeader(0, 9)), Error::InvalidStructure, "width 0");
    ExpectSize(Probe(PngHeader(65535, 65535)), ProbedImageFormat::Png, 65535, 65535, "largest");
}

TEST(ImageProbe, GifHeaders) {
    ExpectError(Probe(GifFile(0, 5)), Error::InvalidStructure, "width 0");
    // The explicit lengths matter, as the literals contain zero bytes. The height's second byte is
    // the tenth, so nine bytes are one too few.
    ExpectError(Probe(std::string_view("GIF87a\x01\x00\x01", 9)), Error::Truncated, "9 bytes");
    ExpectSize(Probe(std::string_view("GIF87a\x02\x00\x03\x00", 10)), ProbedImageFormat::Gif, 2, 3, "10 bytes");
}

// The stored length covers its own two bytes but not the marker: a payload of 14 is written as 00
// 10. Payloads above 65533 would not fit the field.
ImageBytes Segment(std::uint8_t marker, std::size_t payload) {
    ImageBytes b = {0xFF, marker, static_cast<std::uint8_t>((payload + 2) >> 8), static_cast<std::uint8_t>(payload + 2)};
    b.resize(b.size() + payload, 0);
    return b;
}
// A one-component frame header with the height before the width, so 300x200 is stored as 00 C8 01
// 2C. The length of 11 counts the bytes after the marker.
ImageBytes Frame(std::uint8_t marker, std::uint16_t w, std::uint16_t h) {
    return {0xFF, marker, 0, 11, 8, static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h),
            static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w), 1, 1, 0x11, 0};
}
ImageBytes Jpeg(std::initializer_list<ImageBytes> parts) {
    ImageBytes b = {0xFF, 0xD8};
    for (const ImageBytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

TEST(ImageProbe, JpegSegments) {
    // 0xC4 lies among the frame markers in value but is a table segment, so the probe has to step
    // over it by its length.
    ExpectSize(Probe(Jpeg({Segment(0xE0, 14), Segment(0xC4, 30), Frame(0xC2, 300, 200)})), ProbedImageFormat::Jpeg,
               300, 200, "DHT skipped, SOF2");
    ExpectSize(Probe(Jpeg({{0xFF, 0xFF, 0xFF}, Frame(0xC0, 4, 5)})), ProbedImageFormat::Jpeg, 4, 5, "fill bytes");
    ExpectSize(Probe(Jpeg({{0xFF, 0xD0, 0xFF, 0x01}, Frame(0xC1, 4, 5)})), ProbedImageFormat::Jpeg, 4, 5,
               "standalone markers");
    ExpectError(Probe(Jpeg({Segment(0xDA, 10), Frame(0xC0, 4, 5)})), Error::InvalidStructure, "SOS first");
    ExpectError(Probe(Jpeg({{0xFF, 0xD9}})), Error::InvalidStructure, "EOI first");
    ExpectError(Probe(Jpeg({{0x00}})), Error::InvalidStructure, "no marker");
    ExpectError(Probe(Jpeg({{0xFF, 0xE0, 0x00, 0x01}})), Error::InvalidStructure, "length 1");
    ExpectError(Probe(Jpeg({{0xFF, 0xC0, 0x00, 0x06, 8, 0, 1, 0}})), Error::InvalidStructure, "short frame");
    ExpectError(Probe(Jpeg({Segment(0xE1, 100)})), Error::Truncated, "ends after a segment");
    ImageBytes cut = Jpeg({Segment(0xE1, 100)});
    cut.resize(cut.size() - 1);
    ExpectError(Probe(cut), Error::Truncated, "segment longer than the bytes");
    // Treated as a frame this would give 4x5. Running off the end instead shows that the segment
    // was skipped.
    ExpectError(Probe(Jpeg({Frame(0xCC, 4, 5)})), Error::Truncated, "DAC is no frame");
    ExpectError(Probe(Jpeg({Frame(0xC0, 0, 5)})), Error::InvalidStructure, "width 0");

    ImageBytes many = {0xFF, 0xD8};
    for (int i = 0; i < 255; ++i) {
        const ImageBytes s = Segment(0xE2, 1);
        many.insert(many.end(), s.begin(), s.end());
    }
    // Taken before the 256th segment is added. The longer file also ends in a valid frame, so its
    // error can come from the count alone.
    ImageBytes within = many;
    const ImageBytes f = Frame(0xC0, 7, 8);
    within.insert(within.end(), f.begin(), f.end());
    ExpectSize(Probe(within), ProbedImageFormat::Jpeg, 7, 8, "frame after 255 segments");
    const ImageBytes s = Segment(0xE2, 1);
    many.insert(many.end(), s.begin(), s.end());
    many.insert(many.end(), f.begin(), f.end());
    ExpectError(Probe(many), Error::CountOverBudget, "256 segments without a frame");
}

// Both size fields stay 0, so the accepted case shows that the probe does not need them to be
// right. The payload starts at byte 20, which is where the byte counts in the test names come
// from. `chunk` needs four characters, hence the space in "VP8 ".
ImageBytes Riff(const char* chunk, ImageBytes payload) {
    ImageBytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    b.insert(b.end(), chunk, chunk + 4);
    b.insert(b.end(), {0, 0, 0, 0});
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

TEST(ImageProbe, WebpHeaders) {
    ImageBytes vp8l = {0x2F, 0, 0, 0, 0};  // width and height fields 0
    // VP8L stores each side less one in 14 bits, so zero fields mean 1x1 and not an empty image.
    ExpectSize(Probe(Riff("VP8L", vp8l)), ProbedImageFormat::WebP, 1, 1, "VP8L fields 0");
    ExpectError(Probe(Riff("VP8L", {0x2E, 0, 0, 0, 0})), Error::InvalidStructure, "VP8L signature");
    ExpectError(Probe(Riff("VP8L", {0x2F, 0, 0, 0})), Error::Truncated, "VP8L 24 bytes");
    ExpectError(Probe(Riff("VP8 ", ImageBytes(14, 0))), Error::InvalidStructure, "VP8 start code");
    // VP8 and VP8X both need 30 bytes to reach the end of their dimensions; a 9-byte payload gives
    // 29.
    ExpectError(Probe(Riff("VP8 ", ImageBytes(9, 0))), Error::Truncated, "VP8 29 bytes");
    ExpectError(Probe(Riff("VP8X", ImageBytes(9, 0))), Error::Truncated, "VP8X 29 bytes");
    ExpectError(Probe(Riff("ALPH", ImageBytes(14, 0))), Error::InvalidStructure, "other chunk");
    ExpectError(Probe(std::string_view("RIFF\0\0\0\0WEBPVP8", 15)), Error::Truncated, "15 bytes");
    ImageBytes vp8x(14, 0);
    vp8x[4] = 0xFF, vp8x[5] = 0xFF, vp8x[6] = 0;  // width - 1 = 65535
    ExpectError(Probe(Riff("VP8X", vp8x)), Error::LengthOverBudget, "VP8X width 65536");
}

TEST(ImageProbe, BmpHeaders) {
    for (std::uint32_t h : {40u, 52u, 56u, 64u, 108u, 124u}) {
        ExpectSize(Probe(DibFile(h, 31, 17)), ProbedImageFormat::Bmp, 31, 17, "DIB " + std::to_string(h));
        // A negative height marks rows stored top to bottom; the probe reports its magnitude.
        ExpectSize(Probe(DibFile(h, 31, -17)), ProbedImageFormat::Bmp, 31, 17, "top-down DIB " + std::to_string(h));
    }
    ExpectSize(Probe(DibFile(12, 31, 17)), ProbedImageFormat::Bmp, 31, 17, "core header");
    ExpectError(Probe(DibFile(16, 31, 17)), Error::InvalidStructure, "header size 16");
    ExpectError(Probe(DibFile(40, -1, 17)), Error::InvalidStructure, "negative width");
    // -2^31 has no positive counterpart in 32 signed bits, so negating it as an int32_t would
    // overflow. The probe must still see a magnitude of 2147483648 and call it too long.
    ExpectError(Probe(DibFile(40, 31, INT32_MIN)), Error::LengthOverBudget, "height -2^31");
    ExpectError(Probe(DibFile(40, 31, -65536)), Error::LengthOverBudget, "height -65536");
    ExpectError(Probe(DibFile(40, 31, 0)), Error::InvalidStructure, "height 0");
    const ImageBytes d = DibFile(40, 3, 4);
    // The height ends at byte 26 in the longer headers and at byte 22 in the 12-byte one. With 17
    // bytes even the header size field at offset 14 is incomplete.
    ExpectError(Probe(ImageBytes(d.begin(), d.begin() + 25)), Error::Truncated, "25 bytes");
    ExpectError(Probe(ImageBytes(d.begin(), d.begin() + 17)), Error::Truncated, "17 bytes");
    const ImageBytes c = DibFile(12, 3, 4);
    ExpectError(Probe(ImageBytes(c.begin(), c.begin() + 21)), Error::Truncated, "core 21 bytes");
}

TEST(ImageProbe, AvifBoxes) {
    ExpectSize(Probe(AvifFile(1920, 1080)), ProbedImageFormat::Avif, 1920, 1080, "avif");
    ExpectSize(Probe(AvifFile(64, 32, "avis", 3)), ProbedImageFormat::Avif, 64, 32, "avis");
    // A brand other than avif or avis is not AVIF; the bytes then go on to the SVG reader.
    ExpectError(Probe(AvifFile(64, 32, "heic")), Error::NotInTable, "heic");
    ExpectError(Probe(AvifFile(70000, 32)), Error::LengthOverBudget, "wide");

    auto withTopFiller = [](int count) {
        ImageBytes ftyp = {'a', 'v', 'i', 'f', 0, 0, 0, 0};
        ImageBytes file = Box("ftyp", ftyp);
        for (int i = 0; i < count; ++i) {
            const ImageBytes f = Box("free", {});
            file.insert(file.end(), f.begin(), f.end());
        }
        ImageBytes ispe = {0, 0, 0, 0};
        PutBe32(ispe, 9);
        PutBe32(ispe, 4);
        ImageBytes meta = {0, 0, 0, 0};
        const ImageBytes iprp = Box("iprp", Box("ipco", Box("ispe", ispe)));
        meta.insert(meta.end(), iprp.begin(), iprp.end());
        const ImageBytes m = Box("meta", meta);
        file.insert(file.end(), m.begin(), m.end());
        return file;
    };
    // ftyp, the filler, meta, iprp, ipco and ispe: 256 boxes read, then 257.
    ExpectSize(Probe(withTopFiller(251)), ProbedImageFormat::Avif, 9, 4, "256 boxes");
    ExpectError(Probe(withTopFiller(252)), Error::CountOverBudget, "257 boxes");

    ImageBytes noMeta = Box("ftyp", {'a', 'v', 'i', 'f', 0, 0, 0, 0});
    // The boxes end cleanly here, so this is a structural error and not a truncation.
    ExpectError(Probe(noMeta), Error::InvalidStructure, "no meta");
    ImageBytes shortIspe = Box("ftyp", {'a', 'v', 'i', 'f', 0, 0, 0, 0});
    // The lambda runs at once and yields meta's payload. Its ispe holds version, flags and a width
    // but no height, so the box ends too soon although its stated size is right.
    const ImageBytes m = Box("meta", [] {
        ImageBytes p = {0, 0, 0, 0};
        const ImageBytes inner = Box("iprp", Box("ipco", Box("ispe", {0, 0, 0, 0, 0, 0, 0, 9})));
        p.insert(p.end(), inner.begin(), inner.end());
        return p;
    }());
    shortIspe.insert(shortIspe.end(), m.begin(), m.end());
    ExpectError(Probe(shortIspe), Error::Truncated, "ispe of 4 bytes");
    ImageBytes bigBox = Box("ftyp", {'a', 'v', 'i', 'f', 0, 0, 0, 0});
    PutBe32(bigBox, 1000);
    bigBox.insert(bigBox.end(), {'m', 'e', 't', 'a'});
    ExpectError(Probe(bigBox), Error::Truncated, "box past the end");
    ImageBytes tiny = Box("ftyp", {'a', 'v', 'i', 'f', 0, 0, 0, 0});
    // Stepping on by 4 would land inside the box's own header, so a size below 8 has to be
    // refused.
    PutBe32(tiny, 4);
    tiny.insert(tiny.end(), {'m', 'e', 't', 'a'});
    ExpectError(Probe(tiny), Error::InvalidStructure, "box smaller than its header");
}

// A zero width, height or aspect in an accepted case means that the root gave no usable value.
// Rejected cases compare `error` alone, and accepted ones leave it unread.
struct SvgCase {
    std::string text;
    bool ok;
    std::uint32_t width, height;
    double aspect;
    Error error;
};

// Separates three kinds of rejection. Text that is not an SVG root, empty input included, is
// NotInTable; a prolog or root tag that stops early is Truncated; a root tag with missing quotes
// or spaces, or a repeated attribute, is InvalidStructure.
TEST(ImageProbe, SvgRoots) {
    const Error none = Error::NoError;
    // Sides are rounded but the aspect is taken before rounding: 10cm is 377.95 and becomes 378,
    // and 100 by 2.5 gives 100x3 with an aspect of 40. A width of 0.2 becomes 1, not 0. One given
    // side and a viewBox yield the other, so 200x100 with a height of 50 gives a width of 100. An
    // em counts as 16 unless the root has a style, and a malformed viewBox is ignored. In the
    // DOCTYPE case, the ]> inside the quoted entity and the > inside the comment must not end the
    // declaration.
    const std::vector<SvgCase> cases = {
        {"<svg width='10cm' height='5cm'>", true, 378, 189, 2, none},
        {"<svg width=\"2em\">", true, 32, 0, 0, none},
        {"<svg width=\"2em\" style=\"x\">", true, 0, 0, 0, none},
        {"<svg width=\"2rem\" font-size=\"9\">", true, 0, 0, 0, none},
        {"<svg viewBox='0 0 200 100'>", true, 0, 0, 2, none},
        {"<svg viewBox='0 0 200 100' height='50'>", true, 100, 50, 2, none},
        {"<svg viewBox='0,0,200,100' width='50'/>", true, 50, 25, 2, none},
        {"<svg viewBox='0 0 200 100 5'>", true, 0, 0, 0, none},
        {"<svg viewBox='0 0 -200 100' width='7'>", true, 7, 0, 0, none},
        {"<svg width='50%' height='10'>", true, 0, 10, 0, none},
        {"<svg width='1in' height='1pt'>", true, 96, 1, 72, none},
        {"<svg width='+1e2PX' height='2.5'>", true, 100, 3, 40, none},
        {"<svg width='0.2'>", true, 1, 0, 0, none},
        {"<svg width='0' height='-3'>", true, 0, 0, 0, none},
        {"<svg width='5ex'>", true, 0, 0, 0, none},
        {"\xEF\xBB\xBF  <?xml version='1.0'?>\n<!-- c -->\n<!DOCTYPE svg [ <!ENTITY a \"]>\"> <!-- ] > --> ]>\n"
         "<svg width='3' height='4'>", true, 3, 4, 0.75, none},
        {"<svg width='70000'>", false, 0, 0, 0, Error::LengthOverBudget},
        {"<html><svg width='3'>", false, 0, 0, 0, Error::NotInTable},
        {"<svgx width='3'>", false, 0, 0, 0, Error::NotInTable},
        {"<SVG width='3'>", false, 0, 0, 0, Error::NotInTable},
        {"hello", false, 0, 0, 0, Error::NotInTable},
        {"   \n", false, 0, 0, 0, Error::NotInTable},
        {"", false, 0, 0, 0, Error::NotInTable},
        {"<!ELEMENT x>", false, 0, 0, 0, Error::NotInTable},
        {"<!-- open", false, 0, 0, 0, Error::Truncated},
        {"<!DOC", false, 0, 0, 0, Error::Truncated},
        {"<!-- x -->  ", false, 0, 0, 0, Error::Truncated},
        {"<sv", false, 0, 0, 0, Error::Truncated},
        {"<svg width='3'", false, 0, 0, 0, Error::Truncated},
        {"<svg width='3", false, 0, 0, 0, Error::Truncated},
        {"<svg width=3>", false, 0, 0, 0, Error::InvalidStructure},
        {"<svg width>", false, 0, 0, 0, Error::InvalidStructure},
        {"<svg width='3'height='4'>", false, 0, 0, 0, Error::InvalidStructure},
        {"<svg width='3' width='4'>", false, 0, 0, 0, Error::InvalidStructure},
        {"<svg /x>", false, 0, 0, 0, Error::InvalidStructure},
        {"<svg =''>", false, 0, 0, 0, Error::InvalidStructure},
    };
    for (const SvgCase& c : cases) {
        const auto r = Probe(c.text);
        if (c.ok) {
            ExpectSize(r, ProbedImageFormat::Svg, c.width, c.height, c.text);
            if (r) {
                EXPECT_DOUBLE_EQ(r->aspect, c.aspect) << c.text;
            }
        } else {
            ExpectError(r, c.error, c.text);
        }
    }
}

TEST(ImageProbe, SvgLimits) {
    std::string comments;
    // Each comment is 7 bytes, so 255 take under 2 KiB and the item limit is reached long before
    // the 64 KiB one.
    for (int i = 0; i < 255; ++i) comments += "<!---->";
    ExpectSize(Probe(comments + "<svg width='2' height='2'>"), ProbedImageFormat::Svg, 2, 2, "255 items");
    ExpectError(Probe(comments + "<!----><svg>"), Error::CountOverBudget, "256 items");

    const std::string open = "<svg width='3' a='" + std::string(100 * 1024, 'x') + "'>";
    ExpectError(Probe(open), Error::LengthOverBudget, "root tag open past 64 KiB");
    // The trailing spaces take the file past 100 KiB while the tag closes within the limit, so
    // what counts is where the tag ends and not the file's size.
    const std::string fits = "<svg width='3' a='" + std::string(60 * 1024, 'x') + "'>" + std::string(40 * 1024, ' ');
    ExpectSize(Probe(fits), ProbedImageFormat::Svg, 3, 0, "root tag within 64 KiB");
}

TEST(ImageProbe, ProbesFromSeveralThreads) {
    // Entry k measures 5 + 2k by 6 + 2k, so entry 2 is 9x10, and a thread can compute the expected
    // size from the index.
    const std::vector<ImageBytes> files = {PngFile(5, 6), JpegFile(7, 8, false), WebpFile(9, 10, WebpKind::Lossless),
                                      AvifFile(11, 12)};
    // Sized before the threads start and never resized. Each thread writes its own element, and
    // the totals are read after the joins, so no lock is needed.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                const std::size_t k = (i + t) % files.size();
                const auto r = Probe(files[k]);
                if (!r || r->width != 5 + 2 * k || r->height != 6 + 2 * k) ++wrong[t];
            }
        });
    for (auto& th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
