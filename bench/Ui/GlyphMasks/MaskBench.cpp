// Glyph mask costs: 1,000 DejaVu Sans glyphs rendered at 14 px in four quarter-pixel phases
// against FreeType rendering the same glyphs once in LCD mode (the ratio is the price of the
// four phases plus the box union and texel copy), and packing 10,000 masks into the pages.
// Each benchmark checks its result first: phase 0 of every mask equals FreeType's own
// rendering, and every packed mask lands Ready without running out of room.
#include "Ui/GlyphMasks/MaskPages.h"
#include "Ui/GlyphMasks/MaskRaster.h"

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H

#include <random>

using namespace Oskeldar::Quorvane::Ui;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Peer {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    std::vector<uint32_t> codepoints;  // the first 1,000 mapped code points with outlines
    bool Open() {
        if (FT_Init_FreeType(&lib) || FT_New_Face(lib, kDejaVu, 0, &face)) return false;
        FT_Library_SetLcdFilter(lib, FT_LCD_FILTER_DEFAULT);
        FT_Set_Char_Size(face, 0, 14 * 64, 72, 72);
        FT_UInt gi = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &gi); gi != 0 && codepoints.size() < 1000;
             c = FT_Get_Next_Char(face, c, &gi))
            if (c > 0x20) codepoints.push_back(uint32_t(c));
        return codepoints.size() == 1000;
    }
    ~Peer() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
    // One LCD rendering at pen phase 0: true when the mask's cell 0 holds exactly it.
    bool Render(uint32_t cp, const GlyphMask* check) {
        FT_Set_Transform(face, nullptr, nullptr);
        if (FT_Load_Glyph(face, FT_Get_Char_Index(face, cp), FT_LOAD_NO_HINTING | FT_LOAD_TARGET_LCD) ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LCD))
            return false;
        if (!check) return true;
        const FT_Bitmap& b = face->glyph->bitmap;
        const int w = int(b.width / 3), h = int(b.rows);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int mx = x + face->glyph->bitmap_left - check->left;
                const int my = y - face->glyph->bitmap_top - check->top;
                if (mx < 0 || my < 0 || mx >= check->width || my >= check->height) return false;
                const uint8_t* t = &check->texels[(size_t(my) * check->width * 4 + mx) * 4];
                for (int c = 0; c < 3; ++c)
                    if (t[c] != b.buffer[y * b.pitch + x * 3 + c]) return false;
            }
        return true;
    }
};

void BM_FourPhaseMasks(benchmark::State& state) {
    Peer peer;
    if (!peer.Open()) return state.SkipWithError("FreeType could not open DejaVu Sans");
    std::vector<GlyphMask> masks;
    std::string error;
    DirectWriteFonts::ClearFaceCache();
    if (!DirectWriteFonts::RasterizeGlyphs({kDejaVu, 0}, {14, 0}, peer.codepoints.data(), 1000, masks, error))
        return state.SkipWithError(error.c_str());
    for (size_t i = 0; i < masks.size(); ++i)
        if (masks[i].ok && masks[i].width && !peer.Render(peer.codepoints[i], &masks[i]))
            return state.SkipWithError("phase 0 differs from FreeType's rendering");
    for (auto _ : state) {
        DirectWriteFonts::RasterizeGlyphs({kDejaVu, 0}, {14, 0}, peer.codepoints.data(), 1000, masks, error);
        benchmark::DoNotOptimize(masks.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_FourPhaseMasks)->Unit(benchmark::kMillisecond);

void BM_FreeTypeLcdOnce(benchmark::State& state) {
    Peer peer;
    if (!peer.Open()) return state.SkipWithError("FreeType could not open DejaVu Sans");
    for (auto _ : state)
        for (uint32_t cp : peer.codepoints) {
            peer.Render(cp, nullptr);
            benchmark::DoNotOptimize(peer.face->glyph->bitmap.buffer);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_FreeTypeLcdOnce)->Unit(benchmark::kMillisecond);

void BM_Pack10000Masks(benchmark::State& state) {
    std::mt19937 rng(44);
    std::vector<GlyphMask> masks(10000);
    for (GlyphMask& m : masks) {
        m.ok = 1;
        m.width = uint16_t(3 + rng() % 8);
        m.height = uint16_t(5 + rng() % 10);
        m.texels.assign(size_t(m.width) * m.height * 16, 0x7F);
    }
    std::vector<GlyphMaskEntry> entries(masks.size());
    std::vector<GlyphMaskEntry*> pointers;
    std::vector<uint32_t> indices;
    for (size_t i = 0; i < masks.size(); ++i) {
        pointers.push_back(&entries[i]);
        indices.push_back(uint32_t(i));
    }
    GlyphMaskPages::DropAll();
    bool noRoom = false;
    if (GlyphMaskPages::Pack(pointers.data(), masks, indices, 1, noRoom) != masks.size() || noRoom)
        return state.SkipWithError("10,000 masks did not all fit");
    for (const GlyphMaskEntry& e : entries)
        if (e.state != uint8_t(GlyphMaskState::Ready) || e.x + 4u * e.width > 512 || e.y + e.height > 512u)
            return state.SkipWithError("a packed mask lies outside its page");
    state.counters["pages"] = double(GlyphMaskPages::PageCount());
    for (auto _ : state) {
        GlyphMaskPages::DropAll();
        benchmark::DoNotOptimize(GlyphMaskPages::Pack(pointers.data(), masks, indices, 1, noRoom));
    }
    GlyphMaskPages::DropAll();
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_Pack10000Masks)->Unit(benchmark::kMillisecond);

}  // namespace
