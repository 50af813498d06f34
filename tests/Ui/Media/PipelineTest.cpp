#include "MediaTestSupport.h"
#include "Ui/Media/Decode/Backends.h"
#include "Ui/Media/Decode/SourceBytes.h"
#include "Ui/Media/Decode/YuvConversion.h"
#include "Support/NonRegularFiles.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Oskeldar::Quorvane::Ui;
using namespace QvMediaTest;

namespace {

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("qvmedia-" + std::to_string(getpid()) + "-" + name)).string();
}

void WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream o(path, std::ios::binary);
    o.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

}  // namespace

TEST(SourceBytes, BudgetsAndFailures) {
    std::string path = TempPath("src.bin");
    WriteFile(path, Bytes(1000, 7));
    SourceBytes s;
    std::string err;
    ASSERT_TRUE(s.Open(path, 1000, err)) << err;
    EXPECT_EQ(s.size(), 1000u);
    EXPECT_EQ(s.data()[999], 7);
    EXPECT_FALSE(s.Open(path, 999, err));
    EXPECT_EQ(err, "'" + path + "' is 1000 bytes, over the 999-byte UI image budget");
    EXPECT_EQ(s.data(), nullptr);
    EXPECT_TRUE(s.Open(path, UINT64_MAX, err));
    EXPECT_EQ(FormatOverBudgetMessage("a", 67108865, 67108864), "'a' is 67108865 bytes, over the 67108864-byte UI image budget");
    WriteFile(path, {});
    EXPECT_FALSE(s.Open(path, 10, err));
    EXPECT_EQ(err, "'" + path + "' is empty");
    std::filesystem::remove(path);
    EXPECT_FALSE(s.Open(path, 10, err));
    EXPECT_EQ(err, "no file at '" + path + "'");
    Bytes out;
    WriteFile(path, Bytes(10, 1));
    EXPECT_FALSE(ReadFileWhole(path, 20, out, err));  // shorter than its reported size
    EXPECT_EQ(err, "'" + path + "' ended before its reported size");
    // The owner may chmod and truncate a file without write bits: it is read whole too.
    EXPECT_TRUE(s.Open(path, 100, err));
    EXPECT_FALSE(s.mapped());
    ::chmod(path.c_str(), 0444);
    EXPECT_TRUE(s.Open(path, 100, err));
    EXPECT_FALSE(s.mapped());
    EXPECT_EQ(s.data()[9], 1);
    s.Close();
    std::filesystem::remove(path);
}

// An image source naming a FIFO without a writer, a socket or a folder is no file, at once:
// opening the FIFO for reading would wait for a writer for good and hold its decode worker.
TEST(SourceBytes, OnlyRegularFilesAreImages) {
    const QvTest::NonRegularFiles special(std::filesystem::temp_directory_path().string(), "qvmedia-" + std::to_string(getpid()));
    for (const std::string& path : special.All()) {
        special.ReturnsSoon(path, [&] {
            SourceBytes s;
            std::string err;
            EXPECT_FALSE(s.Open(path, 1000, err)) << path;
            EXPECT_EQ(err, "no file at '" + path + "'");
            Bytes out;
            err.clear();
            EXPECT_FALSE(ReadFileWhole(path, 10, out, err)) << path;
            EXPECT_EQ(err, "no file at '" + path + "'");
            EXPECT_EQ(MapFileReadOnly(path, 10), nullptr) << path;
        });
    }
}

namespace {

// Where the source lives while it is decoded: a file the test then truncates, or a memfd
// sealed against shrinking.
enum class Holder { File0644, File0444, SealedMemfd };

// Opens the image through SourceBytes, truncates the file behind it and decodes from the
// opened bytes, in a child process: 0 decoded right, 1 wrong, 2 the set-up failed, a
// signal when the reader faulted.
int TruncateDuringDecode(Holder holder, const Bytes& image, const Bytes& expectRgba) {
    pid_t pid = fork();
    if (pid != 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string path = TempPath("truncate.png");
    int fd = -1;
    if (holder == Holder::SealedMemfd) {
        fd = memfd_create("source", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0 || write(fd, image.data(), image.size()) != ssize_t(image.size())) _exit(2);
        if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) _exit(2);
        path = "/proc/self/fd/" + std::to_string(fd);
    } else {
        WriteFile(path, image);
        if (holder == Holder::File0444) ::chmod(path.c_str(), 0444);
    }
    SourceBytes s;
    std::string err;
    if (!s.Open(path, kUiImageSourceBudget, err)) _exit(2);
    // The truncation every writer, the owner and root can make; a sealed memfd refuses it.
    if (holder == Holder::SealedMemfd) {
        if (ftruncate(fd, 0) == 0) _exit(1);
    } else {
        ::chmod(path.c_str(), 0644);
        if (truncate(path.c_str(), 0) != 0) _exit(2);
    }
    SourceSpan src{s.data(), s.size()};
    ImageProbeInfo info;
    if (!ImageDecoder::Probe(src, ImageDecodeRequest{0, 0, false}, DecodeAlignment{16, 16}, info, err)) _exit(1);
    Aligned out(info.OutputBytes), scratch(info.ScratchBytes);
    DecodePlan plan;
    if (!ImageDecoder::Plan(src, info, out.p, scratch.p, info.ScratchBytes, plan, err) || !ImageDecoder::RunAll(plan, err))
        _exit(1);
    for (uint32_t y = 0; y < info.TargetHeight; ++y)
        if (std::memcmp(out.p + info.Planes[0].Offset + uint64_t(y) * info.Planes[0].Pitch,
                        expectRgba.data() + size_t(y) * info.TargetWidth * 4, size_t(info.TargetWidth) * 4) != 0)
            _exit(1);
    if (holder != Holder::SealedMemfd) std::filesystem::remove(path);
    _exit(s.mapped() == (holder == Holder::SealedMemfd) ? 0 : 1);
}

}  // namespace

TEST(SourceBytes, TruncationDuringADecodeCannotFaultTheReader) {
    const int w = 96, h = 96;
    PngSpec spec{w, h, 8, 2};
    spec.raw = MakeRgbPattern(w, h);
    Bytes png = EncodePng(spec);
    ASSERT_GT(png.size(), 8192u);  // spans pages the truncation takes away
    Decoded whole = DecodeWithPipeline(png);
    ASSERT_TRUE(whole.ok) << whole.error;
    struct Case {
        const char* name;
        Holder holder;
    } cases[] = {{"writable file", Holder::File0644}, {"file without write bits", Holder::File0444},
                 {"sealed memfd", Holder::SealedMemfd}};
    for (const Case& c : cases) EXPECT_EQ(TruncateDuringDecode(c.holder, png, whole.rgba), 0) << c.name;
}

TEST(SourceBytes, SniffingAndTheUiBudget) {
    struct Case {
        Bytes bytes;
        uint8_t format;
    } cases[] = {
        {{0xFF, 0xD8, 0xFF}, 2},
        {{'G', 'I', 'F', '8', '9', 'a'}, 3},
        {{'G', 'I', 'F', '8', '7', 'a'}, 3},
        {{'B', 'M'}, 4},
        {{'B'}, 0},
        {{137, 'P', 'N', 'G', 13, 10, 26, 10}, 1},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, 5},
        {{0, 0, 0, 0, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, 6},
        {{0, 0, 0, 0, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1'}, 6},
        {{0, 0, 0, 0, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'}, 0},
        {{0, 0, 0, 0, 'f', 't', 'y', 'p', 'a', 'v', 'i'}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(SniffImageFormat(c.bytes.data(), c.bytes.size()), c.format);
    EXPECT_EQ(SniffImageFormat(nullptr, 10), 0);
    EXPECT_STREQ(ImageFormatName(5), "webp");
    EXPECT_STREQ(ImageFormatName(9), "unknown");
    std::string err;
    EXPECT_TRUE(UiDoc::CheckImageBudget(8192, 2048, err));
    EXPECT_FALSE(UiDoc::CheckImageBudget(8192, 2049, err));
    EXPECT_EQ(err, "the image is 8192x2049, over the UI budget of 8192 px a side and 16777216 pixels");
    EXPECT_FALSE(UiDoc::CheckImageBudget(4096, 4097, err));
    EXPECT_FALSE(UiDoc::CheckImageBudget(8193, 1, err));
    EXPECT_FALSE(UiDoc::CheckImageBudget(0, 10, err));
    EXPECT_EQ(err, "the image has no pixels");
}

TEST(Pipeline, RefusalsWithTheirMessages) {
    EXPECT_EQ(DecodeWithPipeline(Bytes{}).error, "not a PNG, JPEG, GIF, BMP, WebP or AVIF file");
    EXPECT_EQ(DecodeWithPipeline(Bytes(20, 'x')).error, "not a PNG, JPEG, GIF, BMP, WebP or AVIF file");
    Bytes avif = {0, 0, 0, 0, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0};
    EXPECT_EQ(DecodeWithPipeline(avif).error, "the dav1d-avif decoder refused it: Corrupt");
    PngSpec wide{16385, 1, 8, 0};
    wide.raw.assign(16385, 0);
    EXPECT_EQ(DecodeWithPipeline(EncodePng(wide)).error, "the wuffs-png decoder refused it: DimensionsOverBudget");
    PngSpec over{8193, 1, 8, 0};
    over.raw.assign(8193, 0);
    EXPECT_EQ(DecodeWithPipeline(EncodePng(over)).error,
              "the image is 8193x1, over the UI budget of 8192 px a side and 16777216 pixels");
    DecodePlan plan;
    std::string err;
    EXPECT_FALSE(ImageDecoder::Run(plan, 0, 0, err));
    EXPECT_EQ(err, "the decode was never prepared");
    ImageProbeInfo info;
    info.Backend = 7;
    EXPECT_FALSE(ImageDecoder::Plan(SourceSpan{}, info, nullptr, nullptr, 0, plan, err));
    EXPECT_EQ(err, "the plan names no decoder");
    EXPECT_STREQ(BackendName(9), "none");
}

TEST(Pipeline, ScaledJpegPlans) {
    const int w = 400, h = 300;
    Bytes jpg = EncodeJpeg(MakeRgbPattern(w, h), w, h, 92, TJSAMP_420);
    std::string err;
    SourceSpan src{jpg.data(), jpg.size()};
    struct Case {
        uint32_t ww, wh;
        bool cropped;
        const char* backend;
        uint32_t decodeW, targetW;
        bool resample;
        uint32_t stages;
    } cases[] = {
        {100, 75, false, "jpeg-turbo", 0, 100, false, 1},  // exactly a quarter: no resample
        {90, 60, false, "jpeg-turbo", 100, 90, true, 3},   // an eighth-scale decode, then the rest
        {0, 0, false, "wuffs-jpeg", 0, 400, false, 1},     // own size: the baseline slot
        {800, 600, false, "wuffs-jpeg", 0, 400, false, 1}, // never enlarged
        {100, 0, false, "wuffs-jpeg", 0, 400, false, 1},   // one zero side: no resample
        {90, 60, true, "wuffs-jpeg", 400, 90, true, 3},    // cropped: own size, plain bilinear
    };
    for (const Case& c : cases) {
        ImageProbeInfo info;
        ASSERT_TRUE(ImageDecoder::Probe(src, ImageDecodeRequest{c.ww, c.wh, c.cropped}, DecodeAlignment{}, info, err)) << err;
        EXPECT_STREQ(BackendName(info.Backend), c.backend) << c.ww << "x" << c.wh;
        EXPECT_EQ(info.Resample, c.resample) << c.ww;
        EXPECT_EQ(info.TargetWidth, c.targetW) << c.ww;
        if (c.resample) {
            EXPECT_EQ(info.DecodeWidth, c.decodeW);
            EXPECT_EQ(info.LevelsOn, !c.cropped);
        }
        Aligned out(info.OutputBytes), scratch(info.ScratchBytes);
        DecodePlan plan;
        ASSERT_TRUE(ImageDecoder::Plan(src, info, out.p, scratch.p, info.ScratchBytes, plan, err)) << err;
        EXPECT_EQ(plan.StageCount, c.stages);
        if (c.resample) {
            EXPECT_EQ(plan.Stages[1].Units, 1u);
            EXPECT_TRUE(plan.Stages[1].Sequential);
            EXPECT_EQ(plan.Stages[2].Units, (info.TargetHeight + 15) / 16);
            EXPECT_EQ(plan.Stages[2].DependsOn, 1);
        }
        ASSERT_TRUE(ImageDecoder::RunAll(plan, err)) << err;
    }
    // A progressive JPEG at its own size takes jpeg-turbo.
    Bytes prog = EncodeJpeg(MakeRgbPattern(64, 48), 64, 48, 90, TJSAMP_420, true);
    ImageProbeInfo info;
    ASSERT_TRUE(ImageDecoder::ProbeNativeSize(SourceSpan{prog.data(), prog.size()}, info, err));
    EXPECT_STREQ(BackendName(info.Backend), "jpeg-turbo");
    // Aligned plane layout: pitches are multiples of the wished alignment.
    ASSERT_TRUE(ImageDecoder::Probe(src, ImageDecodeRequest{}, DecodeAlignment{256, 4096}, info, err));
    EXPECT_EQ(info.Planes[0].Pitch % 256, 0u);
    EXPECT_EQ(info.OutputBytes, uint64_t(info.Planes[0].Pitch) * 300);
}

namespace {

// The resample stages recomputed directly in double precision from the same rules.
Bytes ReferenceResample(const Bytes& rgba, int w, int h, int tw, int th, bool cropped) {
    std::vector<double> img(rgba.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        double a = rgba[i + 3];
        for (int c = 0; c < 3; ++c) img[i + c] = std::floor((rgba[i + c] * a + 127.5) / 255.0);  // premultiplied
        img[i + 3] = a;
        if (a == 255) for (int c = 0; c < 3; ++c) img[i + c] = rgba[i + c];
    }
    Oskeldar::Quorvane::Ui::ResampleLevels lv = ImageDecoder::ResampleLevels(uint32_t(w), uint32_t(h), false, 1, 1, uint32_t(w), uint32_t(h),
                                                        uint32_t(tw), uint32_t(th), !cropped);
    int cw = w, ch = h;
    auto halve = [&](std::vector<double>& v, int& iw, int& ih) {
        int ow = std::max(1, iw / 2), oh = std::max(1, ih / 2);
        std::vector<double> o(size_t(ow) * oh * 4);
        auto taps = [](int side, int j, std::vector<std::pair<int, int>>& t) {
            t.clear();
            if (side == 1) t = {{0, 1}};
            else if (side % 2 == 0) t = {{2 * j, 1}, {2 * j + 1, 1}};
            else t = {{2 * j, 1}, {2 * j + 1, 2}, {2 * j + 2, 1}};
        };
        std::vector<std::pair<int, int>> tx, ty;
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                taps(ih, y, ty);
                taps(iw, x, tx);
                int dx = 0, dy = 0;
                for (auto& a : tx) dx += a.second;
                for (auto& a : ty) dy += a.second;
                for (int c = 0; c < 4; ++c) {
                    double s = 0;
                    for (auto& a : ty)
                        for (auto& b : tx) s += a.second * b.second * v[(size_t(a.first) * iw + b.first) * 4 + c];
                    o[(size_t(y) * ow + x) * 4 + c] = std::floor(s / (dx * dy));
                }
            }
        v = o;
        iw = ow;
        ih = oh;
    };
    for (int k = 0; k < lv.BoxShift; ++k) halve(img, cw, ch);
    auto sample = [](const std::vector<double>& v, int iw, int ih, int ow, int oh, int x, int y, int c) {
        auto map = [](int i, int out, int in, int& i0, int& i1) {
            double p = ((i + 0.5) / out) * in - 0.5, f = std::floor(p);
            i0 = std::clamp(int(f), 0, in - 1);
            i1 = std::clamp(int(f) + 1, 0, in - 1);
            return p - f;
        };
        int x0, x1, y0, y1;
        double wx = map(x, ow, iw, x0, x1), wy = map(y, oh, ih, y0, y1);
        auto at = [&](int xx, int yy) { return v[(size_t(yy) * iw + xx) * 4 + c]; };
        double a = at(x0, y0) + (at(x0, y1) - at(x0, y0)) * wy;
        double b = at(x1, y0) + (at(x1, y1) - at(x1, y0)) * wy;
        return a + (b - a) * wx;
    };
    if (!lv.BoxExact) {
        std::vector<double> t(size_t(lv.LevelWidth) * lv.LevelHeight * 4);
        for (uint32_t y = 0; y < lv.LevelHeight; ++y)
            for (uint32_t x = 0; x < lv.LevelWidth; ++x)
                for (int c = 0; c < 4; ++c)
                    t[(size_t(y) * lv.LevelWidth + x) * 4 + c] =
                        std::floor(std::clamp(sample(img, cw, ch, lv.LevelWidth, lv.LevelHeight, x, y, c), 0.0, 255.0) + 0.5);
        img = t;
        cw = int(lv.LevelWidth);
        ch = int(lv.LevelHeight);
    }
    for (int k = 0; k < lv.Level2; ++k) halve(img, cw, ch);
    std::vector<double> coarse = img;
    int kw = cw, kh = ch;
    if (lv.Blend > 0) halve(coarse, kw, kh);
    Bytes out(size_t(tw) * th * 4);
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
            double s[4];
            for (int c = 0; c < 4; ++c)
                s[c] = sample(img, cw, ch, tw, th, x, y, c) * (1 - lv.Blend) +
                       (lv.Blend > 0 ? sample(coarse, kw, kh, tw, th, x, y, c) * lv.Blend : 0);
            uint8_t* o = &out[(size_t(y) * tw + x) * 4];
            double A = s[3];
            auto rb = [](double v) { return uint8_t(std::clamp(v, 0.0, 255.0) + 0.5); };
            if (A >= 254.5) {
                for (int c = 0; c < 4; ++c) o[c] = rb(s[c]);
            } else {
                o[3] = rb(A);
                double f = o[3] == 0 ? 0 : 255.0 / A;
                for (int c = 0; c < 3; ++c) o[c] = rb(s[c] * f);
            }
        }
    return out;
}

}  // namespace

TEST(Resample, WithinOneOfADoublePrecisionReference) {
    std::mt19937 rng(9);
    struct Case {
        int w, h, tw, th;
        bool cropped, alpha;
    } cases[] = {
        {64, 48, 32, 24, false, false},   // exactly half: one exact box step
        {101, 75, 25, 18, false, false},  // odd sides: {1, 2, 1} taps, temp A
        {200, 150, 37, 29, false, true},  // several halvings and a blended level, with alpha
        {90, 90, 1, 1, false, false},     // a target side of 1
        {80, 60, 33, 21, true, true},     // cropped: plain bilinear
        {300, 40, 70, 9, false, false},
    };
    for (const Case& c : cases) {
        PngSpec s{uint32_t(c.w), uint32_t(c.h), 8, uint8_t(c.alpha ? 6 : 2)};
        s.raw.resize(size_t(c.w) * c.h * (c.alpha ? 4 : 3));
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                uint8_t* p = &s.raw[(size_t(y) * c.w + x) * (c.alpha ? 4 : 3)];
                p[0] = uint8_t(x * 255 / c.w);
                p[1] = uint8_t(rng());
                p[2] = uint8_t((x + y) * 3);
                if (c.alpha) p[3] = (x % 7 == 0) ? 0 : uint8_t(rng());
            }
        Bytes file = EncodePng(s);
        Decoded full = DecodeWithPipeline(file);
        ASSERT_TRUE(full.ok) << full.error;
        Decoded small = DecodeWithPipeline(file, uint32_t(c.tw), uint32_t(c.th), c.cropped);
        ASSERT_TRUE(small.ok) << small.error;
        ASSERT_TRUE(small.info.Resample);
        ASSERT_EQ(small.width, uint32_t(c.tw));
        Bytes ref = ReferenceResample(full.rgba, c.w, c.h, c.tw, c.th, c.cropped);
        // Translucent colours are compared premultiplied: un-premultiplying divides by alpha,
        // which magnifies float-against-double differences by 255 / alpha.
        // (Both sides are rounded to bytes in alpha too, so a premultiplied colour may differ
        // by up to one step of each: 1.5.)
        double worst = 0, worstPremultiplied = 0;
        for (size_t i = 0; i < ref.size(); i += 4) {
            worst = std::max(worst, std::fabs(double(ref[i + 3]) - small.rgba[i + 3]));
            for (int c = 0; c < 3; ++c) {
                double r = ref[i + c] * ref[i + 3] / 255.0, g = small.rgba[i + c] * small.rgba[i + 3] / 255.0;
                if (ref[i + 3] == 255 && small.rgba[i + 3] == 255)
                    worst = std::max(worst, std::fabs(double(ref[i + c]) - small.rgba[i + c]));
                else
                    worstPremultiplied = std::max(worstPremultiplied, std::fabs(r - g));
            }
        }
        EXPECT_LE(worstPremultiplied, 1.5) << c.w << "x" << c.h << " -> " << c.tw << "x" << c.th;
        EXPECT_LE(worst, 1.0) << c.w << "x" << c.h << " -> " << c.tw << "x" << c.th;
    }
}

TEST(Resample, LevelRules) {
    Oskeldar::Quorvane::Ui::ResampleLevels half = ImageDecoder::ResampleLevels(64, 48, false, 1, 1, 64, 48, 32, 24, true);
    EXPECT_EQ(half.BoxShift, 1);
    EXPECT_TRUE(half.BoxExact);
    EXPECT_EQ(half.Blend, 0.0f);
    EXPECT_EQ(half.LevelWidth, 32u);
    Oskeldar::Quorvane::Ui::ResampleLevels off = ImageDecoder::ResampleLevels(64, 48, false, 1, 1, 64, 48, 32, 24, false);
    EXPECT_EQ(off.LevelWidth, 64u);
    EXPECT_EQ(off.BoxShift, 0);
    EXPECT_EQ(ImageDecoder::HalvingLevels(100, 75, 25, 18), 2u);
    EXPECT_EQ(ImageDecoder::HalvingLevels(1, 1, 1, 1), 0u);
    EXPECT_EQ(ImageDecoder::ReducedSide(101, 2), 26u);
    EXPECT_EQ(ImageDecoder::ReducedSide(1, 5), 1u);
}

TEST(YuvConversion, Constants) {
    YuvConversion c;
    YuvConversion::Init(c, 6, 0, 8, PixelFormat::Yuv420p8, 0);
    EXPECT_FLOAT_EQ(c.Scale[0], 255.0f / 219);
    EXPECT_FLOAT_EQ(c.Offset[0], -16.0f / 219);
    EXPECT_FLOAT_EQ(c.Scale[1], 255.0f / 224);
    EXPECT_FLOAT_EQ(c.Offset[2], -128.0f / 224);
    EXPECT_FLOAT_EQ(c.Matrix[2], 1.402f);
    EXPECT_FLOAT_EQ(c.Matrix[0], 1.0f);
    EXPECT_EQ(c.AlphaChannel, 0);
    EXPECT_EQ(c.AlphaScale, 1.0f);
    YuvConversion::Init(c, 1, 0, 10, PixelFormat::Yuv420p16, 0);
    EXPECT_FLOAT_EQ(c.Scale[0], 65535.0f / 876);
    EXPECT_FLOAT_EQ(c.Offset[0], -64.0f / 876);
    YuvConversion d;
    YuvConversion::Init(c, 1, 1, 4, PixelFormat::Yuv444p8, 0);
    YuvConversion::Init(d, 1, 1, 8, PixelFormat::Yuv444p8, 0);
    EXPECT_EQ(c.Scale[0], d.Scale[0]);  // depth 4 reads as 8
    YuvConversion::Init(c, 1, 1, 20, PixelFormat::Yuv444p16, 0);
    YuvConversion::Init(d, 1, 1, 16, PixelFormat::Yuv444p16, 0);
    EXPECT_EQ(c.Offset[1], d.Offset[1]);
    YuvConversion::Init(c, 0, 1, 8, PixelFormat::Yuv444p8, 0);
    for (float o : c.Offset) EXPECT_EQ(o, 0.0f);
    const float gbr[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(c.Matrix[i], gbr[i]);
    YuvConversion::Init(c, 6, 1, 8, PixelFormat::Yuva420p8, 2);
    EXPECT_EQ(c.AlphaChannel, 3);
    YuvConversion::Init(c, 9, 1, 8, PixelFormat::Mono8, 0);
    EXPECT_EQ(c.Matrix[3], 1.0f);
    EXPECT_EQ(c.Matrix[5], 0.0f);
}
