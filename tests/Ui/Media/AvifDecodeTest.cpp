// The "dav1d-avif" backend over files made at test time by avifenc, checked against
// avifdec's PNG of the same file: depths, chroma layouts, alpha, grids, crop, orientation.
#include "AvifTrees.h"
#include "MediaTestSupport.h"

#include "Ui/Media/Decode/AvifContainer.h"
#include "Ui/Media/Decode/Backends.h"
#include "Ui/Media/Decode/ImageDecoder.h"
#include "Ui/Media/Decode/YuvConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

using namespace Oskeldar::Quorvane::Ui;
using QvMediaTest::Aligned;
using QvMediaTest::Bytes;
using AvifDecodeS = DecodeStatus;

namespace {

// Encodes gradients with avifenc, decodes them through ImageDecoder and the AVIF backend, and
// compares the pixels with avifdec's output for the same file. DecodeNative runs probe, plan and
// stages into a planar buffer; ToRgba converts that buffer on the CPU, and MaxDiff measures the
// distance from the reference. Other tests call backend stages directly with hand-filled
// PreparedDecode values, or rebuild containers around real AV1 payloads, to reach failures and
// extent layouts that the encoder's own files don't provide. Tools owns the temporary directory
// the command-line programs work in.
std::string TempDir() {
    // A writable array, not a literal, because mkdtemp replaces the X characters in place. The
    // name is copied into the returned string before the array goes out of scope.
    char path[] = "/tmp/qv-avif-XXXXXX";
    const char* d = mkdtemp(path);
    return d ? d : "";
}

Bytes Gradient(int w, int h, bool withAlpha) { return QvMediaTest::SmoothGradientRgba(w, h, withAlpha); }

struct Tools {
    std::string dir;
    Tools() : dir(TempDir()) {}
    // An empty name means that no directory was made, and then nothing is removed.
    ~Tools() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Encodes `rgba` with avifenc and the given options; empty on failure (said by name).
    Bytes Encode(const std::string&, const Bytes& rgba, int w, int h, const std::string& options) {
        std::string error;
        Bytes b = QvMediaTest::EncodeAvifWithAvifenc(rgba, w, h, options, dir, error);
        // ADD_FAILURE records the error and carries on, so a caller has to test for an empty
        // result before using it.
        if (b.empty()) ADD_FAILURE() << error;
        return b;
    }
    // avifdec's 8-bit RGBA of the file.
    Bytes Reference(const std::string&, const Bytes& avif, int& w, int& h) {
        std::string error;
        Bytes b = QvMediaTest::DecodeWithAvifdec(avif, dir, w, h, error);
        if (b.empty()) ADD_FAILURE() << error;
        return b;
    }
};

// Turns ok only after probe, plan and run have all succeeded; until then error describes the step
// that failed. The output stays readable after a failed run, because info and out are filled
// before it.
struct Planar {
    bool ok = false;
    std::string error;
    ImageProbeInfo info;
    std::unique_ptr<Aligned> out;
};

// The whole pipeline at the image's own size; the output keeps its native planar layout.
Planar DecodeNative(const Bytes& file) {
    Planar d;
    SourceSpan src{file.data(), file.size()};
    if (!ImageDecoder::Probe(src, ImageDecodeRequest{0, 0, false}, DecodeAlignment{16, 16}, d.info, d.error)) return d;
    // Both buffer sizes come from the probe, so it has to run before anything is allocated.
    // Scratch is released on return, while the output lives on in the result.
    d.out = std::make_unique<Aligned>(d.info.OutputBytes);
    Aligned scratch(d.info.ScratchBytes);
    // A fill that makes unwritten samples stand out instead of passing as black.
    std::memset(d.out->p, 0xCD, d.info.OutputBytes);
    DecodePlan plan;
    if (!ImageDecoder::Plan(src, d.info, d.out->p, scratch.p, d.info.ScratchBytes, plan, d.error)) return d;
    if (!ImageDecoder::RunAll(plan, d.error)) return d;
    d.ok = true;
    return d;
}

// RGBA8 of planar output through the pipeline's conversion constants (straight alpha).
Bytes ToRgba(const Planar& d) {
    const ImageProbeInfo& i = d.info;
    const PixelFormat f = PixelFormat(i.PixelFormat);
    YuvConversion c;
    YuvConversion::Init(c, i.MatrixCoefficients, i.FullRange, i.BitDepth, f, 0);
    const bool wide = PixelFormatIs16Bit(f), mono = PixelFormatIsMono(f);
    // Samples are scaled by the width of their storage, not by their bit depth. A 10-bit image is
    // divided by 65535 too, and the depth passed to Init lets the conversion constants make up for
    // it.
    const float storage = wide ? 65535.0f : 255.0f;
    const ChromaShift cs = PixelFormatChromaShift(f);
    const uint8_t alphaPlane = PixelFormatAlphaPlane(f);
    auto sample = [&](uint32_t plane, uint32_t x, uint32_t y) {
        const PlaneLayout& p = i.Planes[plane];
        // Pitch and Offset count bytes but x counts samples, so the row is found first and cast to
        // 16 bits only afterwards.
        const uint8_t* row = d.out->p + p.Offset + uint64_t(y) * p.Pitch;
        return wide ? float(reinterpret_cast<const uint16_t*>(row)[x]) : float(row[x]);
    };
    // Bilinear chroma between centred samples, as avifdec upsamples.
    auto chroma = [&](uint32_t plane, uint32_t x, uint32_t y) {
        const PlaneLayout& p = i.Planes[plane];
        auto axis = [](uint32_t v, uint8_t shift, uint32_t count, uint32_t& a, uint32_t& b, float& t) {
            // An axis that is not subsampled reads its sample directly, such as the vertical one
            // of 4:2:2.
            if (!shift) {
                a = b = v;
                t = 0;
                return;
            }
            // Luma column 1 lies at (1.5 / 2) - 0.5 = 0.25, a quarter of the way from chroma
            // sample 0 to 1. Column 0 lies at -0.25, before the first sample.
            const float pos = (float(v) + 0.5f) / 2.0f - 0.5f;
            // Floor, not a cast: -0.25 has to give -1 with a fraction of 0.75, where a cast would
            // give 0 and a negative weight. Clamping then turns both neighbours into sample 0, so
            // the edge is repeated.
            const float f = std::floor(pos);
            t = pos - f;
            const int lo = int(f);
            a = uint32_t(std::clamp(lo, 0, int(count) - 1));
            b = uint32_t(std::clamp(lo + 1, 0, int(count) - 1));
        };
        uint32_t x0, x1, y0, y1;
        float tx, ty;
        axis(x, cs.x, p.Samples, x0, x1, tx);
        axis(y, cs.y, p.Rows, y0, y1, ty);
        const float top = sample(plane, x0, y0) * (1 - tx) + sample(plane, x1, y0) * tx;
        const float bottom = sample(plane, x0, y1) * (1 - tx) + sample(plane, x1, y1) * tx;
        return top * (1 - ty) + bottom * ty;
    };
    Bytes rgba(size_t(i.Width) * i.Height * 4);
    for (uint32_t y = 0; y < i.Height; ++y)
        for (uint32_t x = 0; x < i.Width; ++x) {
            float v[3];
            // The matrix expects values with range and offset already removed, so each plane is
            // scaled first. A mono image gives zero for both chroma values, and only luma
            // contributes.
            v[0] = sample(0, x, y) / storage * c.Scale[0] + c.Offset[0];
            for (int p = 1; p <= 2; ++p)
                v[p] = mono ? 0.0f : chroma(uint32_t(p), x, y) / storage * c.Scale[p] + c.Offset[p];
            float a = 1.0f;
            // Plane number 255 means that the layout has no alpha, which leaves the pixel opaque.
            if (alphaPlane != 255) a = std::clamp(sample(alphaPlane, x, y) / storage * c.AlphaScale, 0.0f, 1.0f);
            uint8_t* o = &rgba[(size_t(y) * i.Width + x) * 4];
            for (int ch = 0; ch < 3; ++ch) {
                const float* m = &c.Matrix[3 * ch];
                float value = m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
                // The reference holds straight alpha, so premultiplied colour is divided back.
                // Fully transparent pixels are left alone to avoid dividing by zero.
                if (i.AlphaPremultiplied && a > 0) value /= a;
                // Clamping comes before the rounding half is added, so the largest value is 255.5
                // and still truncates to 255.
                o[ch] = uint8_t(std::clamp(value * 255.0f, 0.0f, 255.0f) + 0.5f);
            }
            o[3] = uint8_t(a * 255.0f + 0.5f);
        }
    return rgba;
}

// Largest difference per channel over the crop of `ref` (rw wide) at (ox, oy); pixels whose
// reference alpha is below `minAlpha` are left out of the colour comparison.
int MaxDiff(const Bytes& got, uint32_t w, uint32_t h, const Bytes& ref, int rw, int ox, int oy, int minAlpha,
            int& alphaDiff) {
    int worst = 0;
    alphaDiff = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* g = &got[(size_t(y) * w + x) * 4];
            // The reference is the uncropped image, so its rows are rw wide and shifted by the
            // crop: with a crop at x = 10, output column 0 is compared with reference column 10.
            const uint8_t* r = &ref[(size_t(y + oy) * rw + x + ox) * 4];
            // Measured before the skip below, so alpha is compared at every pixel, whatever
            // minAlpha is.
            alphaDiff = std::max(alphaDiff, std::abs(int(g[3]) - int(r[3])));
            if (r[3] < minAlpha) continue;
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(g[c]) - int(r[c])));
        }
    return worst;
}

}  // namespace

TEST(AvifDecode, FixturesAgreeWithAvifdec) {
    struct Case {
        const char* name;
        std::string options;
        int w, h;
        bool alpha;
        const char* format;
        int minAlpha;          // colour compared where the reference alpha reaches this
        bool exactAlpha;       // lossless alpha
        uint8_t orientation;
        uint32_t cropX, cropY, cropW, cropH;  // cropW 0: whole image
    };
    // Both 10 and 12 bits are expected in 16-bit layouts. The premultiplied row compares colour
    // only from alpha 160 up, because dividing by a small alpha magnifies rounding errors: at 160
    // by about 1.6, at 16 by about 16.
    const Case cases[] = {
        {"420 8-bit", "-y 420 -d 8", 64, 48, false, "yuv420p8", 0, false, 1, 0, 0, 0, 0},
        {"422 8-bit", "-y 422 -d 8", 64, 48, false, "yuv422p8", 0, false, 1, 0, 0, 0, 0},
        {"444 8-bit", "-y 444 -d 8", 64, 48, false, "yuv444p8", 0, false, 1, 0, 0, 0, 0},
        {"400 8-bit", "-y 400 -d 8", 64, 48, false, "mono8", 0, false, 1, 0, 0, 0, 0},
        {"420 10-bit", "-y 420 -d 10", 64, 48, false, "yuv420p16", 0, false, 1, 0, 0, 0, 0},
        {"444 12-bit", "-y 444 -d 12", 64, 48, false, "yuv444p16", 0, false, 1, 0, 0, 0, 0},
        {"422 10-bit", "-y 422 -d 10", 50, 30, false, "yuv422p16", 0, false, 1, 0, 0, 0, 0},
        {"400 12-bit", "-y 400 -d 12", 40, 40, false, "mono16", 0, false, 1, 0, 0, 0, 0},
        {"alpha", "-y 420", 64, 48, true, "yuva420p8", 0, false, 1, 0, 0, 0, 0},
        {"lossless alpha", "-y 444 --minalpha 0 --maxalpha 0", 64, 48, true, "yuva444p8", 0, true, 1, 0, 0, 0, 0},
        {"premultiplied alpha", "-y 444 --premultiply --minalpha 0 --maxalpha 0", 64, 48, true, "yuva444p8", 160,
         true, 1, 0, 0, 0, 0},
        {"10-bit alpha", "-y 420 -d 10 --minalpha 0 --maxalpha 0", 64, 48, true, "yuva420p16", 0, true, 1, 0, 0, 0, 0},
        {"grid 3x3", "-y 420 -g 3x3", 192, 192, false, "yuv420p8", 0, false, 1, 0, 0, 0, 0},
        {"grid 3x3 with alpha", "-y 420 -g 3x3 --minalpha 0 --maxalpha 0", 192, 192, true, "yuva420p8", 0, true, 1, 0,
         0, 0, 0},
        {"crop 10 on the left", "-y 420 --crop 10,0,54,48", 64, 48, false, "yuv420p8", 0, false, 1, 10, 0, 54, 48},
        {"crop inside a grid", "-y 420 -g 2x2 --crop 10,6,100,80", 128, 128, false, "yuv420p8", 0, false, 1, 10, 6, 100,
         80},
        {"irot 1", "--irot 1", 64, 48, false, "yuv444p8", 0, false, 8, 0, 0, 0, 0},
        {"irot 2 imir 0", "--irot 2 --imir 0", 64, 48, false, "yuv444p8", 0, false, 4, 0, 0, 0, 0},
    };
    Tools tools;
    ASSERT_FALSE(tools.dir.empty());
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "f" + std::to_string(index++);
        const Bytes file = tools.Encode(name, Gradient(c.w, c.h, c.alpha), c.w, c.h, c.options);
        // The failure is already recorded by Encode, so the remaining rows still run.
        if (file.empty()) continue;
        int rw = 0, rh = 0;
        const Bytes ref = tools.Reference(name, file, rw, rh);
        // Holds for the cropped and rotated rows too: the reference is expected at the encoded
        // size, with neither crop nor orientation applied.
        ASSERT_EQ(rw, c.w) << c.name;
        ASSERT_EQ(rh, c.h) << c.name;
        Planar d = DecodeNative(file);
        ASSERT_TRUE(d.ok) << c.name << ": " << d.error;
        EXPECT_STREQ(PixelFormatName(PixelFormat(d.info.PixelFormat)), c.format) << c.name;
        const uint32_t cw = c.cropW ? c.cropW : uint32_t(c.w), chh = c.cropW ? c.cropH : uint32_t(c.h);
        ASSERT_EQ(d.info.Width, cw) << c.name;
        ASSERT_EQ(d.info.Height, chh) << c.name;
        ImageHeaderInfo header;
        // Orientation and the premultiplied flag are read from the backend's header, separately
        // from the pixels, which stay in stored order.
        ASSERT_TRUE(AvifBackend().ReadHeader({file.data(), file.size()}, header).ok);
        EXPECT_EQ(header.Orientation, c.orientation) << c.name;
        EXPECT_EQ(bool(header.AlphaPremultiplied), c.options.find("premultiply") != std::string::npos) << c.name;
        int alphaDiff = 0;
        const int diff = MaxDiff(ToRgba(d), cw, chh, ref, rw, int(c.cropX), int(c.cropY), c.minAlpha, alphaDiff);
        // Colour may be off by up to 3 of 255 from lossy chroma filtering and rounding
        // differences; alpha coded without loss has to match exactly.
        EXPECT_LE(diff, 3) << c.name;
        EXPECT_LE(alphaDiff, c.exactAlpha ? 0 : 3) << c.name;
    }
}

// The backend writes its native planar layout only.
TEST(AvifDecode, OnlyTheNativeLayout) {
    Tools tools;
    const Bytes file = tools.Encode("n", Gradient(32, 32, false), 32, 32, "-y 420");
    ASSERT_FALSE(file.empty());
    ImageHeaderInfo info;
    ASSERT_TRUE(AvifBackend().ReadHeader({file.data(), file.size()}, info).ok);
    Aligned rgba(32 * 32 * 4), scratch(AvifBackend().ScratchSize(info, DecodeTarget{}));
    DecodeTarget t;
    t.Width = t.Height = 32;
    ASSERT_TRUE(TargetLayoutByName("rgba8-premul", t.Layout).ok);
    t.Planes[0] = rgba.p;
    t.Pitches[0] = 32 * 4;
    t.Scratch = scratch.p;
    t.ScratchSize = AvifBackend().ScratchSize(info, t);
    PreparedDecode p;
    // Filled by hand to go round ImageDecoder and put the unsupported layout straight to the
    // backend. Stage 0 already has to refuse it, before a tile is decoded, and so does DecodeAll.
    p.Source = {file.data(), file.size()};
    p.Info = info;
    p.Target = t;
    p.StageCount = 3;
    p.StageUnits[0] = p.StageUnits[1] = p.StageUnits[2] = 1;
    DecodeResult r = AvifBackend().DecodeUnit(p, 0, 0);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.code, AvifDecodeS::LayoutUnsupported);
    EXPECT_EQ(AvifBackend().DecodeAll({file.data(), file.size()}, t).code, AvifDecodeS::LayoutUnsupported);
}

// Stage 0 reads the container again from the source; a source changed since the header fails.
TEST(AvifDecode, ContainerChangedSinceTheHeader) {
    Tools tools;
    const Bytes a = tools.Encode("a", Gradient(32, 32, false), 32, 32, "-y 420");
    const Bytes b = tools.Encode("b", Gradient(48, 32, false), 48, 32, "-y 420");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    ImageHeaderInfo info;
    ASSERT_TRUE(AvifBackend().ReadHeader({a.data(), a.size()}, info).ok);
    const uint64_t scratchBytes = AvifBackend().ScratchSize(info, DecodeTarget{});
    // Room for 4:2:0 at a pitch of 64: 32 luma rows and 16 rows for each chroma plane.
    Aligned y(64 * 32), u(64 * 16), v(64 * 16), scratch(scratchBytes);
    PreparedDecode p;
    p.Info = info;
    p.Target.Width = p.Target.Height = 32;
    p.Target.Layout = info.NativeLayout;
    p.Target.Planes[0] = y.p;
    p.Target.Planes[1] = u.p;
    p.Target.Planes[2] = v.p;
    p.Target.Pitches[0] = p.Target.Pitches[1] = p.Target.Pitches[2] = 64;
    p.Target.Scratch = scratch.p;
    p.Target.ScratchSize = scratchBytes;
    p.StageCount = 3;
    p.StageUnits[0] = p.StageUnits[1] = p.StageUnits[2] = 1;
    p.Source = {a.data(), a.size()};
    // The unchanged source has to pass first; otherwise the failures below could come from a badly
    // filled request.
    EXPECT_TRUE(AvifBackend().DecodeUnit(p, 0, 0).ok);
    // The info still describes the 32-wide file while the source is now 48 wide, so the second
    // reading of the container disagrees with it.
    p.Source = {b.data(), b.size()};
    DecodeResult r = AvifBackend().DecodeUnit(p, 0, 0);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.code, AvifDecodeS::Corrupt);
    // The matching source is put back, which leaves the 64 missing scratch bytes as the only
    // fault.
    p.Target.ScratchSize = scratchBytes - 64;
    p.Source = {a.data(), a.size()};
    EXPECT_EQ(AvifBackend().DecodeUnit(p, 0, 0).code, AvifDecodeS::ScratchTooSmall);
}

// A grid of two tiles built around real AV1 payloads, the second coded smaller than the
// size the container declares: stage 2 reports Corrupt, and the first tile is written.
TEST(AvifDecode, TileOfAnotherCodedSize) {
    using namespace QvAvifTrees;
    Tools tools;
    const Bytes left = tools.Encode("l", Gradient(32, 48, false), 32, 48, "-y 420");
    const Bytes small = tools.Encode("s", Gradient(32, 40, false), 32, 40, "-y 420");
    ASSERT_FALSE(left.empty());
    ASSERT_FALSE(small.empty());
    auto payload = [](const Bytes& f) {
        auto c = std::make_unique<AvifContainer>();
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // lambda that returns bytes.
        EXPECT_TRUE(ReadAvifContainer({f.data(), f.size()}, *c).ok);
        const AvifExtent& e = c->Extents[c->Colour[0].First];
        return Bytes(f.begin() + long(e.Offset), f.begin() + long(e.Offset + e.Length));
    };
    const Bytes a = payload(left), b = payload(small);
    // The container declares both tiles as 32x48, though the second payload is coded with 40 rows.
    // Reading and planning therefore succeed, and the mismatch shows only once that tile is
    // decoded.
    Tree t = Grid(1, 2, 32, 48);
    t.mdat = Cat({a, b});
    // Entry 0 is the grid's own location, so the tiles are entries 1 and 2, with offsets counted
    // from the start of mdat.
    t.locs[1].extents = {{0, a.size()}};
    t.locs[2].extents = {{a.size(), b.size()}};
    const Bytes file = Build(t);
    int rw = 0, rh = 0;
    const Bytes ref = tools.Reference("l", left, rw, rh);
    ASSERT_EQ(rw, 32);

    Planar d;
    SourceSpan src{file.data(), file.size()};
    ASSERT_TRUE(ImageDecoder::Probe(src, ImageDecodeRequest{0, 0, false}, DecodeAlignment{16, 16}, d.info, d.error))
        << d.error;
    d.out = std::make_unique<Aligned>(d.info.OutputBytes);
    Aligned scratch(d.info.ScratchBytes);
    std::memset(d.out->p, 0xCD, d.info.OutputBytes);
    DecodePlan plan;
    ASSERT_TRUE(ImageDecoder::Plan(src, d.info, d.out->p, scratch.p, d.info.ScratchBytes, plan, d.error)) << d.error;
    EXPECT_FALSE(ImageDecoder::RunAll(plan, d.error));
    EXPECT_EQ(d.error, "the dav1d-avif decoder refused it: Corrupt");
    // The left tile is there: its columns (less the two whose chroma blends with the
    // unwritten right tile) agree with avifdec's own decode of it.
    const Bytes rgba = ToRgba(d);
    Bytes leftPart(size_t(30) * 48 * 4);
    // Cuts the first 30 pixels from each row of the 64-wide image, so that the part can be
    // compared as an image of its own.
    for (int y = 0; y < 48; ++y) std::memcpy(&leftPart[size_t(y) * 30 * 4], &rgba[size_t(y) * 64 * 4], 30 * 4);
    int alphaDiff = 0;
    EXPECT_LE(MaxDiff(leftPart, 30, 48, ref, 32, 0, 0, 0, alphaDiff), 3);
    // The right tile's luma is untouched.
    const PlaneLayout& y0 = d.info.Planes[0];
    // Column 40 of the first row belongs to the right tile, which starts at 32; it still holds the
    // fill value.
    EXPECT_EQ(d.out->p[y0.Offset + 40], 0xCD);
}

// Items of more than one extent are concatenated in the data area before decoding.
TEST(AvifDecode, ItemInSeveralExtents) {
    using namespace QvAvifTrees;
    Tools tools;
    const Bytes one = tools.Encode("m", Gradient(32, 32, false), 32, 32, "-y 420");
    ASSERT_FALSE(one.empty());
    auto c = std::make_unique<AvifContainer>();
    ASSERT_TRUE(ReadAvifContainer({one.data(), one.size()}, *c).ok);
    const AvifExtent e = c->Extents[c->Colour[0].First];
    const Bytes payload(one.begin() + long(e.Offset), one.begin() + long(e.Offset + e.Length));
    Tree t = SingleItem(32, 32);
    // Three pieces, stored out of order in mdat, with junk between them.
    const size_t k = payload.size() / 3;
    // The last piece takes the remainder of the division: 100 bytes would split into 33, 33 and
    // 34.
    const Bytes p0(payload.begin(), payload.begin() + long(k)), p1(payload.begin() + long(k), payload.begin() + long(2 * k)),
        p2(payload.begin() + long(2 * k), payload.end());
    t.mdat = Cat({p2, Bytes(5, 0xEE), p0, Bytes(3, 0xEE), p1});
    // Extents are listed in payload order, not in file order. With pieces of 33, 33 and 34 bytes,
    // p0 starts at 34 + 5 = 39, p1 at 39 + 33 + 3 = 75 and p2 at 0. Joining them by file position,
    // or including the bytes between them, would give a broken AV1 stream.
    t.locs[0].extents = {{p2.size() + 5, p0.size()}, {p2.size() + 5 + p0.size() + 3, p1.size()}, {0, p2.size()}};
    const Bytes file = Build(t);
    Planar d = DecodeNative(file);
    ASSERT_TRUE(d.ok) << d.error;
    int rw = 0, rh = 0;
    // The reference comes from the encoder's file, which holds the same payload in one piece.
    const Bytes ref = tools.Reference("m", one, rw, rh);
    int alphaDiff = 0;
    EXPECT_LE(MaxDiff(ToRgba(d), 32, 32, ref, rw, 0, 0, 0, alphaDiff), 3);
}
