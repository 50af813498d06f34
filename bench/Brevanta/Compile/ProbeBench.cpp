// ProbeImageSize over 100,000 headers (PNG, baseline and progressive JPEG, GIF, three
// kinds of WebP, BMP, in many sizes) against UI media's header readers dispatched on the
// same signatures. Before timing, every probe must report the format and size the
// matching UI reader reports.
#include <benchmark/benchmark.h>

#include <vector>

#include "Compile/ImageProbe.h"
#include "ImageFiles.h"
#include "Ui/Media/Decode/Backends.h"

using namespace Oskeldar::Brevanta::Compile;
using namespace Oskeldar::Brevanta::Compile::Testing;
namespace Ui = Oskeldar::Quorvane::Ui;

namespace {

constexpr std::size_t kHeaders = 100000;

struct Size {
    std::uint32_t width = 0, height = 0;
    bool ok = false;
};

Size ReadWithUi(const ImageBytes& b) {
    const Ui::SourceSpan s{b.data(), b.size()};
    switch (b[0]) {
        case 0x89: {
            Ui::PngHeader p;
            if (Ui::ReadPngHeader(s, p).ok) return {p.info.Width, p.info.Height, true};
            break;
        }
        case 0xFF: {
            Ui::JpegScanInfo j;
            if (Ui::JpegHeaderProbe(s, j).ok) return {j.info.Width, j.info.Height, true};
            break;
        }
        case 'G': {
            Ui::ImageHeaderInfo g;
            if (Ui::ReadGifHeader(s, g).ok) return {g.Width, g.Height, true};
            break;
        }
        case 'R': {
            Ui::WebpHeader w;
            if (Ui::ReadWebpHeader(s, w).ok) return {w.info.Width, w.info.Height, true};
            break;
        }
        case 'B': {
            Ui::BmpHeader m;
            if (Ui::ReadBmpHeader(s, m).ok) return {m.width, m.height, true};
            break;
        }
    }
    return {};
}

const std::vector<ImageBytes>& Files() {
    static const std::vector<ImageBytes> files = [] {
        std::vector<ImageBytes> distinct;
        for (int i = 0; i < 16; ++i) {
            const int w = 1 + i * 37, h = 1 + (i * 53) % 300;
            distinct.push_back(PngFile(w, h));
            distinct.push_back(JpegFile(w, h, i % 2 == 0));
            distinct.push_back(GifFile(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)));
            distinct.push_back(WebpFile(w, h, static_cast<WebpKind>(i % 3)));
            distinct.push_back(BmpFile(w, h));
        }
        std::vector<ImageBytes> all;
        all.reserve(kHeaders);
        for (std::size_t i = 0; i < kHeaders; ++i) all.push_back(distinct[(i * 7919) % distinct.size()]);
        return all;
    }();
    return files;
}

bool Checked(benchmark::State& state) {
    static const bool agree = [] {
        for (const ImageBytes& f : Files()) {
            const auto r = ProbeImageSize(ProbeBytes(f.data(), f.size()));
            const Size u = ReadWithUi(f);
            if (!r || !u.ok || r->width != u.width || r->height != u.height) return false;
        }
        return true;
    }();
    if (!agree) state.SkipWithError("a probe differs from UI media's header reader");
    return agree;
}

void BM_ProbeImageSize(benchmark::State& state) {
    if (!Checked(state)) return;
    const auto& files = Files();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const ImageBytes& f : files) {
            const auto r = ProbeImageSize(ProbeBytes(f.data(), f.size()));
            sum += r ? r->width : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
}

void BM_UiMediaHeaderReaders(benchmark::State& state) {
    if (!Checked(state)) return;
    const auto& files = Files();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const ImageBytes& f : files) sum += ReadWithUi(f).width;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
}

BENCHMARK(BM_ProbeImageSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UiMediaHeaderReaders)->Unit(benchmark::kMillisecond);

}  // namespace
