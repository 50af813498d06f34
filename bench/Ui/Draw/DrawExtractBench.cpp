// One host frame's extraction and diff over a 5,000-element page with 1,000 text elements
// of 50 glyphs each (50,000 glyph quads): the page unchanged, and with one element's tint
// changing every frame. Each is checked for its damage kind before it is timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "../UiBenchTables.h"
#include "Ui/Draw/UiDrawExtract.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/QvFont.h"
#include "Ui/TextStore/UiTextStore.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane::Ui;
using Oskeldar::Quorvane::Ecs::DoDB::TableHandle;

namespace {

// Runs the UI extraction without booting an engine host: three small functions stand in for the
// frame counter, the camera list and the frame buffer lookup. MakePage fills the tables and the
// text store once and installs those functions. Run extracts a first frame and marks it presented,
// which sets the state that later frames are compared with, then checks the streams and the damage
// kind before timing. Step is the unit being timed: it advances the frame number, extracts and
// returns the damage.
constexpr uint64_t kElements = 5000, kTextEvery = 5, kGlyphs = 50, kFirstId = 1000, kCanvas = 1;

// The extraction reads this through Frame. Step raises it before extracting, so no two extractions
// see the same frame number.
uint64_t g_frame = 1;
uint64_t Frame() { return g_frame; }
void Cameras(std::vector<uint64_t>& out) { out.assign(1, 100); }
// Accepts any handle and reports the same 1280 by 800 as the canvas row.
bool FrameBufferInfo(uint64_t fb, UiDrawTarget& out) {
    out = {fb, fb + 1, 1280, 800};
    return true;
}

// Returns null after printing the missing column's name, so the caller can test a whole group of
// columns at once and the output still tells which one failed.
template <typename T>
T* Column(const char* table, const char* name) {
    const TableHandle h(table, std::strlen(table));
    auto* p = static_cast<T*>(h.ColumnForWriteData(name));
    uint8_t* dirty = nullptr;
    if (!p) p = static_cast<T*>(h.GetColumnForWriteDirty(name, &dirty).data);
    if (!p) std::fprintf(stderr, "%s has no column %s\n", table, name);
    return p;
}

// Lives in a function static because the font registry is given the address of atlas. The tint
// pointer leads into the UiElement column itself, so no rows may be added to that table once it is
// stored.
struct Page {
    Oskeldar::Quorvane::Graphics::Texture atlas;
    uint32_t* tint = nullptr;
    bool ok = false;
};

// Sets ok as its last step, so a page that was only partly built is not timed. Rows are written
// from index 0, which relies on the tables holding no rows beforehand.
Page& MakePage() {
    static Page page;
    if (page.ok) return page;
    const std::string why = QvBench::StartUiTables();
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return page;
    }
    QvFont font;
    font.bakePx = 32;
    font.glyphs.push_back(QvFontGlyph{'A', 0, 0, 65535, 65535, 256, 0, 0, 0, 0, 0});
    const uint32_t fontId = FontRegistry::Register(font, &page.atlas);
    if (fontId == 0) return page;

    QvBench::AppendRows("UiCanvas", {kCanvas});
    auto* ctags = Column<uint64_t>("UiCanvas", "tags");
    auto* cw = Column<uint16_t>("UiCanvas", "ui_cw");
    auto* ch = Column<uint16_t>("UiCanvas", "ui_ch");
    auto* ctint = Column<uint32_t>("UiCanvas", "ui_tint");
    if (!ctags || !cw || !ch || !ctint) return page;
    ctags[0] = 1, cw[0] = 1280, ch[0] = 800, ctint[0] = 0xFFFFFFFFu;

    std::vector<uint64_t> ids, textIds;
    for (uint64_t i = 0; i < kElements; ++i) {
        ids.push_back(kFirstId + i);
        // Elements 0, 5, 10 and so on get text, which makes 1,000 text rows. Row t of UiText
        // belongs to textIds[t], an order the text loop below depends on.
        if (i % kTextEvery == 0) textIds.push_back(kFirstId + i);
    }
    QvBench::AppendRows("UiElement", ids);
    QvBench::AppendRows("UiText", textIds);
    // Column pointers are fetched only after the rows have been appended, since growing a table
    // may move its columns.
    auto* canvas = Column<uint64_t>("UiElement", "ui_canvas");
    auto* tags = Column<uint64_t>("UiElement", "tags");
    auto* flags = Column<uint16_t>("UiElement", "ui_flags");
    auto* tint = Column<uint32_t>("UiElement", "tint");
    auto* z = Column<int16_t>("UiElement", "ui_z");
    uint16_t* rect[4] = {Column<uint16_t>("UiElement", "ui_rx"), Column<uint16_t>("UiElement", "ui_ry"),
                         Column<uint16_t>("UiElement", "ui_rw"), Column<uint16_t>("UiElement", "ui_rh")};
    auto* textFont = Column<uint8_t>("UiText", "ui_font");
    if (!canvas || !tags || !flags || !tint || !z || !rect[0] || !rect[1] || !rect[2] || !rect[3] || !textFont)
        return page;
    for (uint64_t i = 0; i < kElements; ++i) {
        canvas[i] = kCanvas, tags[i] = 1, flags[i] = 2, tint[i] = 0xFF808080u, z[i] = int16_t(i % 5);
        rect[0][i] = PackUiPosition(float(i % 97) / 100);
        rect[1][i] = PackUiPosition(float(i % 89) / 100);
        rect[2][i] = PackUiPosition(0.1f);
        rect[3][i] = PackUiPosition(0.05f);
    }
    for (uint64_t t = 0; t < textIds.size(); ++t) {
        textFont[t] = uint8_t(fontId);
        UiTextStore::Upsert(textIds[t], 0, "A");
        UiTextEntry* e = UiTextStore::FindEntry(textIds[t]);
        if (!e) return page;
        // The layout is filled in by hand and marked valid, so the stored text "A" does not decide
        // the glyph count. Each entry gets 50 quads spaced 2 units apart; the last starts at 98
        // and ends at 99.5, inside the layout width of 100.
        e->layoutValid = 1;
        for (uint64_t g = 0; g < kGlyphs; ++g) {
            GlyphQuad q;
            q.codePoint = 'A', q.glyph = 1;
            q.x0 = 2.0f * float(g), q.x1 = q.x0 + 1.5f, q.y0 = 1, q.y1 = 9, q.penX = q.x0, q.baseline = 8;
            e->layout.quads.push_back(q);
        }
        e->layout.runSizes.resize(1);
        e->layout.layoutWidth = 100, e->layout.height = 10;
    }
    page.tint = tint;
    // The services must be in place before the first Step, which is the first call that extracts.
    UiDrawExtract::Services& s = UiDrawExtract::MutableServices();
    s.frameCounter = &Frame;
    s.cameraTargets = &Cameras;
    s.frameBufferInfo = &FrameBufferInfo;
    page.ok = true;
    return page;
}

UiDamage Step() {
    ++g_frame;
    UiDrawExtraction& x = UiDrawExtraction::Instance();
    UiDrawExtract::Extract(x);
    return x.Damage();
}

void Run(benchmark::State& state, bool change) {
    Page& page = MakePage();
    if (!page.ok) return state.SkipWithError("no page");
    UiDrawExtraction& x = UiDrawExtraction::Instance();
    // Both benchmarks share one page, and an earlier run may have left element 1234 with another
    // tint. Extracting and presenting here makes the current state the baseline, whatever it is.
    Step();
    x.MarkPresented();
    const uint64_t glyphs = (kElements / kTextEvery) * kGlyphs;
    // 5,000 / 5 * 50 gives 50,000 glyph quads. Without this check a page that lost its text would
    // still be timed, only faster.
    if (x.Current().glyphQuads.size() != glyphs || x.Current().instances.size() != kElements) {
        std::fprintf(stderr, "extracted %zu glyphs and %zu instances\n", x.Current().glyphQuads.size(),
                     x.Current().instances.size());
        return state.SkipWithError("the page's streams are wrong");
    }
    uint32_t flip = 0;
    // Writes through the column pointer, as a running UI would change a cell. The counter goes up
    // before use, so the first tint is 0xFF000001 and the next 0xFF000002. Element 1234 is not a
    // multiple of 5, so the change falls on a plain box and not on a text element.
    auto frame = [&] {
        if (change) page.tint[1234] = 0xFF000000u | (++flip & 0xFFFFu);  // never the presented colour
        return Step();
    };
    // This frame is extracted outside the timed loop. No later frame is marked presented, so the
    // timed ones are still compared with the baseline set above.
    if (frame().kind != (change ? 1 : 0)) return state.SkipWithError("the damage kind is wrong");
    for (auto _ : state) benchmark::DoNotOptimize(frame());
    state.counters["glyphs"] = double(x.Current().glyphQuads.size());
    state.counters["instances"] = double(x.Current().instances.size());
}
void ExtractAndDamageUnchanged(benchmark::State& state) { Run(state, false); }
void ExtractAndDamageOneChange(benchmark::State& state) { Run(state, true); }
BENCHMARK(ExtractAndDamageUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(ExtractAndDamageOneChange)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
