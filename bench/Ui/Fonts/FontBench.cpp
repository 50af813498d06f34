// Cooked-font costs: the cook-default SDF bake of DejaVu Sans at 48 px against FreeType's
// own SDF renderer on the same glyphs, the run-time loader's bake (48 px to the em) with the
// pruned distance search against stb_truetype's per-texel search it reproduces, and parsing
// a 1024x1024-atlas image (one read, the atlas viewed in place).
#include "Ui/Fonts/SdfBake.h"

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <iterator>
#include <sys/resource.h>

using namespace Oskeldar::Quorvane::Ui;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint8_t> ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

double PeakRssMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

void BM_SdfBakeCookDefault(benchmark::State& state) {
    std::vector<uint8_t> font = ReadAll(kDejaVu);
    SdfBakeSettings s;
    s.probeKerning = state.range(0) != 0;
    size_t glyphs = 0;
    for (auto _ : state) {
        SdfBakeResult r;
        std::string err;
        if (!SdfBake::Bake(font.data(), font.size(), s, r, err)) state.SkipWithError(err.c_str());
        glyphs = r.font.glyphs.size();
        benchmark::DoNotOptimize(r.pixels.data());
    }
    state.counters["glyphs"] = double(glyphs);
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_SdfBakeCookDefault)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Arg 0: the pruned search; 1: stb_truetype's own search over every edge for every texel.
// Liberation Sans is TrueType's quadratic outlines, Nimbus Sans CFF (lines only reach the field).
void BM_SdfBakeRuntimeFields(benchmark::State& state) {
    const char* path = state.range(1) == 0 ? kDejaVu
                       : state.range(1) == 1 ? "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
                                             : "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
    std::vector<uint8_t> font = ReadAll(path);
    SdfBakeSettings s;
    s.emScale = true;
    s.perTexelSearch = state.range(0) != 0;
    SdfFieldWork work;
    size_t glyphs = 0;
    for (auto _ : state) {
        SdfBakeResult r;
        std::string err;
        if (!SdfBake::Bake(font.data(), font.size(), s, r, err)) {
            state.SkipWithError(err.c_str());
            break;
        }
        glyphs = r.font.glyphs.size();
        work = r.work;
        benchmark::DoNotOptimize(r.pixels.data());
    }
    state.counters["glyphs"] = double(glyphs);
    state.counters["texels"] = double(work.texels);
    state.counters["solved_per_texel"] = work.texels ? double(work.edgeDistances) / double(work.texels) : 0.0;
}
BENCHMARK(BM_SdfBakeRuntimeFields)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// FreeType's SDF rasteriser over the same code points at the same size and spread.
void BM_FreeTypeSdfSameGlyphs(benchmark::State& state) {
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, kDejaVu, 0, &face)) {
        state.SkipWithError("freetype");
        return;
    }
    FT_Set_Pixel_Sizes(face, 0, 48);
    ParsedCharset cs;
    std::string err;
    FontLoad::ParseCharset("", cs, err);
    std::vector<uint32_t> cps = SdfBake::ExpandCharset(cs);
    size_t rendered = 0;
    for (auto _ : state) {
        rendered = 0;
        for (uint32_t cp : cps) {
            if (!FT_Get_Char_Index(face, cp)) continue;
            if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT)) continue;
            if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF) == 0) ++rendered;
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    }
    state.counters["glyphs"] = double(rendered);
    state.counters["peak_rss_MiB"] = PeakRssMiB();
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeTypeSdfSameGlyphs)->Unit(benchmark::kMillisecond);

void BM_ParseAtlas1024(benchmark::State& state) {
    std::vector<uint8_t> atlas(1024 * 1024, 7);
    QvFont f;
    f.atlasWidth = f.atlasHeight = 1024;
    f.bakePx = 48;
    f.distanceRange = 8;
    f.charsetKey = "ascii";
    for (uint32_t cp = 32; cp < 127; ++cp) f.glyphs.push_back(QvFontGlyph{cp, 0, 0, 0, 0, 256, 0, 0, 0, 0, 0});
    f.atlas = atlas.data();
    f.atlasByteCount = atlas.size();
    std::vector<uint8_t> image = QvFont::Serialize(f);
    for (auto _ : state) {
        QvFont back;
        std::string err;
        bool ok = QvFont::Parse(image.data(), image.size(), back, err);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(back.atlas);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(BM_ParseAtlas1024);

}  // namespace
