// Instancing a 1,053-glyph variable font (the first 1,000 glyphs of DejaVu Sans and their
// components, made variable by tests/Ui/Fonts/make-variable.py) at weight 650, against
// FreeType loading every glyph unscaled at that variation. Before timing, every glyph of the
// instance is checked against FreeType's outline and advance at the same variation.
#include "Ui/Fonts/VariableFont.h"
#include "Host/Concat.h"
#include "Ui/Fonts/FontBytes.h"

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using Oskeldar::Quorvane::Concat;

using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr float kWeight = 650;

const std::vector<uint8_t>& Face() {
    static const std::vector<uint8_t> face = [] {
        const std::string path =
            (std::filesystem::temp_directory_path() / ("qv-varbench-" + std::to_string(getpid()) + ".ttf")).string();
        const std::string cmd = Concat({"/usr/bin/python3 ", QV_MAKE_VARIABLE, " build '", path, "' --glyphs 1000"});
        std::vector<uint8_t> bytes;
        if (std::system(cmd.c_str()) == 0) bytes = FontBytes::ReadFile(path);
        std::filesystem::remove(path);
        return bytes;
    }();
    return face;
}

struct FreeTypeAt {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    FreeTypeAt(const std::vector<uint8_t>& bytes, bool vary) {
        FT_Init_FreeType(&lib);
        if (FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face)) {
            face = nullptr;
            return;
        }
        if (vary) SetWeight(face);
    }
    static void SetWeight(FT_Face f) {
        FT_Fixed c = FT_Fixed(kWeight * 65536);
        FT_Set_Var_Design_Coordinates(f, 1, &c);
    }
    ~FreeTypeAt() {
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
};

constexpr int kLoad = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

// Empty when our instance agrees with FreeType's variation on every glyph (points within two
// units: one rounding per composite level; advances within one).
std::string CompareWithFreeType(const std::vector<uint8_t>& variable, const std::vector<uint8_t>& instance) {
    FreeTypeAt v(variable, true), s(instance, false);
    if (!v.face || !s.face) return "FreeType cannot open the faces";
    if (v.face->num_glyphs != s.face->num_glyphs) return "glyph counts differ";
    for (FT_Long g = 0; g < v.face->num_glyphs; ++g) {
        if (FT_Load_Glyph(v.face, FT_UInt(g), kLoad) || FT_Load_Glyph(s.face, FT_UInt(g), kLoad)) return "a glyph does not load";
        if (std::abs(v.face->glyph->metrics.horiAdvance - s.face->glyph->metrics.horiAdvance) > 1)
            return "advance of glyph " + std::to_string(g) + " differs";
        const FT_Outline &a = v.face->glyph->outline, &b = s.face->glyph->outline;
        if (a.n_points != b.n_points) return "glyph " + std::to_string(g) + " has other points";
        for (int k = 0; k < a.n_points; ++k)
            if (std::abs(a.points[k].x - b.points[k].x) > 2 || std::abs(a.points[k].y - b.points[k].y) > 2)
                return "glyph " + std::to_string(g) + " moves differently";
    }
    return "";
}

void BM_InstantiateWeight(benchmark::State& state) {
    const std::vector<uint8_t>& face = Face();
    if (face.empty()) {
        state.SkipWithError("make-variable.py did not write the variable font");
        return;
    }
    std::vector<uint8_t> out;
    std::string error;
    if (!VariableFont::Instantiate(face.data(), face.size(), kWeight, out, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string differs = CompareWithFreeType(face, out);
    if (!differs.empty()) {
        state.SkipWithError(differs.c_str());
        return;
    }
    for (auto _ : state) {
        VariableFont::Instantiate(face.data(), face.size(), kWeight, out, error);
        benchmark::DoNotOptimize(out.data());
    }
    FreeTypeAt probe(face, false);
    state.counters["glyphs"] = probe.face ? double(probe.face->num_glyphs) : 0;
}
BENCHMARK(BM_InstantiateWeight)->Unit(benchmark::kMillisecond);

// The peer: FreeType set to the weight and every glyph loaded unscaled, unhinted.
void BM_FreeTypeEveryGlyphAtWeight(benchmark::State& state) {
    const std::vector<uint8_t>& face = Face();
    FreeTypeAt v(face, false);
    if (!v.face) {
        state.SkipWithError("FreeType cannot open the variable font");
        return;
    }
    for (auto _ : state) {
        FreeTypeAt::SetWeight(v.face);
        for (FT_Long g = 0; g < v.face->num_glyphs; ++g) FT_Load_Glyph(v.face, FT_UInt(g), kLoad);
        benchmark::DoNotOptimize(v.face->glyph->outline.n_points);
    }
    state.counters["glyphs"] = double(v.face->num_glyphs);
}
BENCHMARK(BM_FreeTypeEveryGlyphAtWeight)->Unit(benchmark::kMillisecond);

}  // namespace
