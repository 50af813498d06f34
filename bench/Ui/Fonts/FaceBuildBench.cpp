// The run-time face work a user waits for when text switches from the fallback face to the
// page's font: building a 100 KB web font (DejaVu Sans cut to Latin, Greek and Cyrillic by
// fontTools' subsetter, as WOFF) with the seed set baked against baking the whole default run-time
// charset; one grow of 200 new glyphs; one fallback rebuild of 400 symbol code points from
// Symbola. Each build is checked first: the wanted glyphs have atlas cells.
#include "Ui/FontLoad/FallbackChains.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FaceBuild.h"
#include "Ui/Fonts/FontBytes.h"
#include "Ui/Fonts/FontLoad.h"
#include "Ui/Fonts/SystemFonts.h"

#include <algorithm>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace Oskeldar::Quorvane::Ui;

namespace {

const char* kSymbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

// The web font's sfnt, decoded from the WOFF the script writes.
const std::vector<uint8_t>& WebFace() {
    static const std::vector<uint8_t> face = [] {
        const std::string woff = (std::filesystem::temp_directory_path() / ("qv-bench-" + std::to_string(getpid()) + ".woff")).string();
        const std::string cmd = "/usr/bin/python3 -m fontTools.subset /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "
                                "--unicodes=U+0020-024F,U+0370-03FF,U+0400-04FF,U+2000-206F,U+20A0-20CF,U+2100-214F,U+FFFD "
                                "--layout-features='*' --flavor=woff --output-file='" + woff + "' 2>/dev/null";
        std::vector<uint8_t> out;
        if (std::system(cmd.c_str()) == 0) {
            const std::vector<uint8_t> bytes = FontBytes::ReadFile(woff);
            FontLoad::FaceView view;
            std::string error;
            std::vector<uint8_t> storage;
            if (FontLoad::DecodeContainer(bytes.data(), bytes.size(), storage, view, error)) out.assign(view.data, view.data + view.size);
        }
        std::filesystem::remove(woff);
        return out;
    }();
    return face;
}

bool AllCells(const FontFace& f, const std::vector<uint32_t>& cps) {
    for (uint32_t cp : cps) {
        for (const FontGlyph& g : f.glyphs)
            if (g.codepoint == cp && g.x1 > g.x0 && g.y1 > g.y0 && !(g.uMax > g.uMin)) return false;
    }
    return true;
}

void Build(benchmark::State& state, const std::vector<uint8_t>& face, const FontCharsetSpec& spec,
           const std::vector<uint32_t>& check) {
    if (face.empty()) {
        state.SkipWithError("the test face could not be written");
        return;
    }
    FontFace out;
    std::vector<uint8_t> texels;
    std::string error;
    if (!FontLoad::BuildFace(face.data(), face.size(), true, spec, out, texels, error) || !AllCells(out, check)) {
        state.SkipWithError(error.empty() ? "a wanted glyph has no atlas cell" : error.c_str());
        return;
    }
    for (auto _ : state) {
        FontLoad::BuildFace(face.data(), face.size(), true, spec, out, texels, error);
        benchmark::DoNotOptimize(texels.data());
    }
    state.counters["glyphs"] = double(out.glyphs.size());
    state.counters["atlas_px"] = double(out.atlasWidth) * out.atlasHeight;
    state.counters["sfnt_KB"] = double(face.size()) / 1024;
}

FontCharsetSpec RuntimeSpec(std::vector<uint32_t> cps) {
    FontCharsetSpec spec;
    spec.charset = FontLoad::kRuntimeCharset;
    spec.codepoints = std::move(cps);
    return spec;
}

void BM_DocumentFaceSeedSet(benchmark::State& state) {
    const std::vector<uint32_t> seed = FontLoad::SeedCodePoints();
    Build(state, WebFace(), RuntimeSpec(seed), seed);
}
BENCHMARK(BM_DocumentFaceSeedSet)->Unit(benchmark::kMillisecond);

void BM_DocumentFaceWholeCharset(benchmark::State& state) { Build(state, WebFace(), RuntimeSpec({}), {'A', 0x03A9}); }
BENCHMARK(BM_DocumentFaceWholeCharset)->Unit(benchmark::kMillisecond);

// The seed plus 200 Latin-1, Latin Extended-A and Greek letters, as a grow bakes them.
void BM_GrowBy200Glyphs(benchmark::State& state) {
    std::vector<uint32_t> cps = FontLoad::SeedCodePoints(), grown;
    for (uint32_t cp = 0xC0; grown.size() < 200 && cp < 0x3FF; ++cp)
        if (cp <= 0x17F || (cp >= 0x391 && cp <= 0x3C9)) grown.push_back(cp);
    cps.insert(cps.end(), grown.begin(), grown.end());
    std::sort(cps.begin(), cps.end());
    cps.erase(std::unique(cps.begin(), cps.end()), cps.end());
    Build(state, WebFace(), RuntimeSpec(cps), grown);
}
BENCHMARK(BM_GrowBy200Glyphs)->Unit(benchmark::kMillisecond);

// 400 code points of the symbol chain's charset that Symbola has, baked whole as a rebuild does.
void BM_FallbackRebuild400(benchmark::State& state) {
    std::vector<uint32_t> covered;
    std::string error;
    const std::vector<uint8_t> face = FontBytes::ReadFile(kSymbola);
    if (!FontLoad::CoveredCodepoints(kSymbola, FontFallback::SymbolChain().charset, covered, error) || covered.size() < 400) {
        state.SkipWithError("Symbola does not cover 400 symbol code points");
        return;
    }
    covered.resize(400);
    FontCharsetSpec spec;
    spec.charset = FontFallback::CharsetText(covered);
    spec.atlasWidth = 512;
    spec.ligatures = 0;
    Build(state, face, spec, {covered.front(), covered.back()});
}
BENCHMARK(BM_FallbackRebuild400)->Unit(benchmark::kMillisecond);

}  // namespace
