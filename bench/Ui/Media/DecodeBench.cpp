// Decode costs against the libraries called directly: a 4000x3000 JPEG at 8/8 and 1/8
// through our adapter and through TurboJPEG; a 4096x4096 PNG against stb_image; a
// 4096x4096 downscale through our resample stages against stb_image_resize.
#include "Ui/Media/Decode/ImageDecoder.h"

#include <benchmark/benchmark.h>

#include <turbojpeg.h>
#include <zlib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(int w, int h, int ch) {
    Bytes p(size_t(w) * h * ch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c)
                p[(size_t(y) * w + x) * ch + c] = uint8_t(128 + 100 * std::sin(x * 0.01 * (c + 1)) * std::cos(y * 0.013));
    return p;
}

const Bytes& Jpeg4000() {
    static Bytes jpg = [] {
        Bytes rgb = Pattern(4000, 3000, 3);
        tjhandle tj = tjInitCompress();
        unsigned char* buf = nullptr;
        unsigned long size = 0;
        tjCompress2(tj, rgb.data(), 4000, 0, 3000, TJPF_RGB, &buf, &size, TJSAMP_420, 85, 0);
        Bytes out(buf, buf + size);
        tjFree(buf);
        tjDestroy(tj);
        return out;
    }();
    return jpg;
}

Bytes PngOf(const Bytes& rgba, int w, int h) {
    Bytes raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + size_t(y) * w * 4, rgba.begin() + size_t(y + 1) * w * 4);
    }
    uLongf zl = compressBound(uLong(raw.size()));
    Bytes z(zl);
    compress2(z.data(), &zl, raw.data(), uLong(raw.size()), 6);
    z.resize(zl);
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    auto chunk = [&](const char* t, const Bytes& d) {
        uint32_t n = uint32_t(d.size());
        Bytes c = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        c.insert(c.end(), t, t + 4);
        c.insert(c.end(), d.begin(), d.end());
        uint32_t crc = uint32_t(crc32(0, c.data() + 4, uInt(c.size() - 4)));
        c.insert(c.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
        out.insert(out.end(), c.begin(), c.end());
    };
    Bytes ihdr = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                  uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), 8, 6, 0, 0, 0};
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

const Bytes& Png4096() {
    static Bytes png = PngOf(Pattern(4096, 4096, 4), 4096, 4096);
    return png;
}

// Output and scratch are allocated once: first touches of fresh pages cost more than the
// decode on some machines, and the pipeline's callers reuse their decode memory.
void RunPipeline(benchmark::State& state, const Bytes& file, uint32_t w, uint32_t h) {
    SourceSpan src{file.data(), file.size()};
    ImageProbeInfo info;
    std::string err;
    if (!ImageDecoder::Probe(src, ImageDecodeRequest{w, h, false}, DecodeAlignment{}, info, err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    std::vector<uint8_t> outMem(info.OutputBytes + 64, 0), scratchMem(info.ScratchBytes + 64, 0);
    uint8_t* out = outMem.data() + (64 - reinterpret_cast<uintptr_t>(outMem.data()) % 64) % 64;
    uint8_t* scratch = scratchMem.data() + (64 - reinterpret_cast<uintptr_t>(scratchMem.data()) % 64) % 64;
    for (auto _ : state) {
        ImageProbeInfo probe;
        DecodePlan plan;
        bool ok = ImageDecoder::Probe(src, ImageDecodeRequest{w, h, false}, DecodeAlignment{}, probe, err) &&
                  ImageDecoder::Plan(src, probe, out, scratch, probe.ScratchBytes, plan, err) &&
                  ImageDecoder::RunAll(plan, err);
        benchmark::DoNotOptimize(out);
        if (!ok) state.SkipWithError(err.c_str());
    }
}

void BM_Jpeg4000_Adapter(benchmark::State& s) {
    uint32_t n = uint32_t(s.range(0));
    RunPipeline(s, Jpeg4000(), 4000 * n / 8, 3000 * n / 8);
}
BENCHMARK(BM_Jpeg4000_Adapter)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Jpeg4000_TurboDirect(benchmark::State& s) {
    int n = int(s.range(0));
    const Bytes& jpg = Jpeg4000();
    int w = (4000 * n + 7) / 8, h = (3000 * n + 7) / 8;
    Bytes out(size_t(w) * h * 4);
    for (auto _ : s) {
        tjhandle tj = tjInitDecompress();
        tjDecompress2(tj, jpg.data(), (unsigned long)jpg.size(), out.data(), w, 0, h, TJPF_RGBA, 0);
        tjDestroy(tj);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Jpeg4000_TurboDirect)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Png4096_Adapter(benchmark::State& s) { RunPipeline(s, Png4096(), 0, 0); }
BENCHMARK(BM_Png4096_Adapter)->Unit(benchmark::kMillisecond);

void BM_Png4096_StbImage(benchmark::State& s) {
    const Bytes& png = Png4096();
    for (auto _ : s) {
        int w, h, n;
        unsigned char* p = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 4);
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
}
BENCHMARK(BM_Png4096_StbImage)->Unit(benchmark::kMillisecond);

// Downscale only: the decoded PNG through our resample stages (the decode is in both).
void BM_Downscale4096_Resample(benchmark::State& s) { RunPipeline(s, Png4096(), 640, 640); }
BENCHMARK(BM_Downscale4096_Resample)->Unit(benchmark::kMillisecond);

void BM_Downscale4096_StbResize(benchmark::State& s) {
    const Bytes& png = Png4096();
    Bytes out(640 * 640 * 4);
    for (auto _ : s) {
        int w, h, n;
        unsigned char* p = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 4);
        stbir_resize_uint8(p, w, h, 0, out.data(), 640, 640, 0, 4);
        stbi_image_free(p);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Downscale4096_StbResize)->Unit(benchmark::kMillisecond);

}  // namespace
