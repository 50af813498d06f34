// Glyph-mask glyphs in the glyph pass, on lavapipe with the real mask store over a DejaVu
// Sans run-time face: ready masks draw from their page in the quarter-pixel bin, glyphs not
// yet rasterised are requested and drawn from the font atlas, and a run without display
// layers or with a shadow keeps the atlas.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../../graphics/Textures/TextureTestSupport.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Documents/StyleValues.h"
#include "Ui/Draw/UiGlyphQuads.h"
#include "Ui/FontBoot/FontBoot.h"
#include "Ui/FontLoad/PumpFonts.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/GlyphMasks/GlyphMasks.h"
#include "Ui/Draw/UiDrawExtract.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/TextStore/UiTextStore.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

// Has to exist on the machine running the tests; without it the copy in SetUp throws.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Canvas size for the runs built by hand. The extraction test sets its own 800 x 600 canvas
// through table cells.
constexpr float kW = 400, kH = 300;

class UiGlyphMasksDraw : public QvTest::TempDirTest {
public:
    static void SetUpTestSuite() { QvTexTest::StartDevice(2); }
    static void TearDownTestSuite() { QvTexTest::StopDevice(); }
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_TRUE(FontBoot::HasRenderDevice()) << "no Vulkan device (lavapipe expected)";
        ::unsetenv("QUORVANE_UI_GLYPH_MASKS");
        // Clears masks, texts and fonts a previous test may have left, before the face is loaded;
        // doing it afterwards would drop the new face.
        Forget();
        const std::string path = (Dir() / "face.ttf").string();
        std::filesystem::copy_file(kDejaVu, path);
        FontFaceRequest request;
        request.family = "Sans";
        font_ = FontLoad::LoadFaceFile(path, false, request);
        // The load finishes through pumping, so font_ can't be used for glyph lookups until the
        // queue is idle.
        ASSERT_TRUE(FontLoadTest::PumpFontsUntilIdle()) << "the face's load";
        ASSERT_NE(font_, 0u);
        ASSERT_TRUE(GlyphMasks::Enabled());
    }
    void TearDown() override {
        Forget();
        TempDirTest::TearDown();
    }
    // Goes from user to source: masks depend on layouts and faces, and texts on fonts, so the font
    // registry is reset last.
    static void Forget() {
        GlyphMasks::ResetForTesting();
        UiTextStore::Clear();
        FontLoad::ResetForTesting();
        FontRegistry::ResetForTesting();
    }
    // Returns the position in the face's glyph list, which is what quads and mask entries are
    // keyed by, not the code point. A missing glyph records a failure and yields 0, so the test
    // carries on.
    uint32_t GlyphOf(uint32_t cp) const {
        const FontFace* f = FontRegistry::Get(font_);
        for (size_t i = 0; i < f->glyphs.size(); ++i)
            if (f->glyphs[i].codepoint == cp) return uint32_t(i);
        ADD_FAILURE() << "no glyph for " << cp;
        return 0;
    }
    // One 14 px run: glyph boxes 7 px wide on fractional pens.
    TextLayout& LayOut(uint64_t entity, const std::string& text) {
        // The layout is filled in by hand and then marked valid, so positions are exact and no
        // line breaking is involved. The returned reference belongs to the store's entry, which is
        // how the mask face written by the pump later becomes visible to the test.
        EXPECT_TRUE(UiTextStore::Upsert(entity, 0, text));
        UiTextEntry* e = UiTextStore::FindByEntity(entity);
        UiTextLayoutKey key;
        key.font = font_;
        key.fontSize = 14;
        e->SetLayoutKey(key);
        e->layoutValid = 1;
        TextLayout& l = e->layout;
        l.runSizes = {RunSize{14, 14, 0}};
        l.maskSmoothing = {0};
        for (size_t i = 0; i < text.size(); ++i) {
            GlyphQuad q;
            // One quad per byte, so the text must be ASCII; a multi-byte character would be split.
            q.codePoint = uint8_t(text[i]);
            q.glyph = int32_t(GlyphOf(uint8_t(text[i])));
            // Pens at 0, 7.3 and 14.6 have different fractions. With the run's left edge at 40.2
            // they land at 40.2, 47.5 and 54.8, which exercises different sub-pixel positions.
            q.penX = 7.3f * float(i);
            q.x0 = q.penX + 0.5f, q.x1 = q.x0 + 7, q.y0 = 1, q.y1 = 12, q.baseline = 11.4f;
            l.quads.push_back(q);
        }
        l.layoutWidth = 7.3f * float(text.size());
        l.height = 14;
        return l;
    }
    static void PumpUntilIdle() {
        QvTest::WaitFor(
            [] {
                GlyphMasks::Pump();
                return GlyphMasks::BusySlots() == 0;
            },
            QvTest::kBackgroundDeadline, std::chrono::milliseconds(1));
        // The wait may end at its deadline without success, so the count is checked again. A
        // failed ASSERT leaves this helper only, not the test that called it.
        ASSERT_EQ(GlyphMasks::BusySlots(), 0u) << "raster jobs still out at the deadline";
    }
    // Has all conditions for masks switched on, so a test can turn off one at a time. The run
    // keeps a pointer to the layout: the layout must outlive it, and later edits show through. The
    // key font_ + 1 comes back as the batch's atlas, where 0 means no atlas.
    UiTextRun Run(const TextLayout& l) const {
        UiTextRun r;
        r.entity = 1;
        r.x = 40.2f / kW, r.y = 30.3f / kH, r.w = 0.5f, r.h = 0.2f;
        r.canvasWidth = kW, r.canvasHeight = kH;
        r.colour = 0xFFFFFFFFu;
        r.font = font_, r.fontKey = font_ + 1;
        r.layout = &l;
        r.pixelExact = true;
        r.glyphMasks = true;
        r.masksWithDisplayLayers = true;
        return r;
    }
    uint32_t font_ = 0;
};

// Draws the same run three times: with masks ready, without display layers, and with a shadow.
// Only the first may use a mask page.
TEST_F(UiGlyphMasksDraw, ReadyMasksDrawFromTheirPage) {
    TextLayout& l = LayOut(1, "Hag");
    GlyphMasks::QueueEntity(1);
    PumpUntilIdle();
    // Filled in by the pump through the shared layout, so it has to be read after the wait.
    const uint32_t face = l.runSizes[0].maskFace;
    ASSERT_NE(face, 0u) << "the paragraph got a mask face";
    ASSERT_EQ(l.maskGeneration, GlyphMasks::Epoch());

    UiTextRun r = Run(l);
    std::vector<UiGlyphQuad> glyphs;
    std::vector<UiTextBatch> batches;
    const UiGlyphEmitResult res = EmitGlyphQuads(&r, 1, glyphs, batches);
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_EQ(res.emptyGlyphs, 0u);
    ASSERT_FALSE(batches.empty());
    // More than one batch is allowed, as glyphs may sit on different pages; each batch must name a
    // page and no atlas.
    for (const UiTextBatch& b : batches) {
        EXPECT_NE(b.maskPage, 0u) << "drawn from a mask page";
        EXPECT_EQ(b.atlas, 0u);
    }
    // Every glyph as WriteMaskGlyph places it from its entry.
    const float left = r.x * kW, top = r.y * kH;
    for (size_t i = 0; i < 3; ++i) {
        const GlyphMaskEntry* e = GlyphMasks::FindEntry(face, uint32_t(l.quads[i].glyph));
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->state, uint8_t(GlyphMaskState::Ready));
        UiGlyphQuad want = WriteMaskGlyph(*e, l.quads[i].penX, left, MaskBaselineRow(l.quads[i].baseline, top), kW, kH);
        // Searches instead of comparing by index because the emitted order isn't part of what is
        // tested. Position and texture origin together identify the glyph.
        bool found = false;
        for (const UiGlyphQuad& g : glyphs)
            if (g.x == want.x && g.u0 == want.u0 && g.v0 == want.v0) {
                found = true;
                EXPECT_EQ(g.y, want.y);
                EXPECT_EQ(g.u1, want.u1);
                EXPECT_EQ(g.atlas, 0);
                EXPECT_EQ(g.rotation, 0);
                EXPECT_EQ(g.entityKey, 1u);
            }
        EXPECT_TRUE(found) << "glyph " << i;
    }

    // No display layers: the masks are left alone and the atlas draws.
    r.masksWithDisplayLayers = false;
    glyphs.clear(), batches.clear();
    EmitGlyphQuads(&r, 1, glyphs, batches);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].maskPage, 0u);
    EXPECT_EQ(batches[0].atlas, font_ + 1);

    // A shadow: no masks either.
    r.masksWithDisplayLayers = true;
    const UiTextShadow shadow{1, 1, 0, 0xFF000000u};
    r.shadows = &shadow, r.shadowCount = 1;
    glyphs.clear(), batches.clear();
    EmitGlyphQuads(&r, 1, glyphs, batches);
    for (const UiTextBatch& b : batches) EXPECT_EQ(b.maskPage, 0u);
    // Three glyphs drawn twice, once for the shadow and once for the text itself.
    EXPECT_EQ(glyphs.size(), 6u);
}

// Mixes a missing mask with ready ones in a single run: the missing glyph must still appear at
// once, from the atlas, and move to the page after the pump.
TEST_F(UiGlyphMasksDraw, MissingMasksAreRequestedAndDrawnFromTheAtlas) {
    TextLayout& l = LayOut(1, "Hag");
    GlyphMasks::QueueEntity(1);
    PumpUntilIdle();
    const uint32_t face = l.runSizes[0].maskFace;
    ASSERT_NE(face, 0u);
    // A glyph the paragraph never asked for.
    GlyphQuad extra = l.quads[0];
    extra.codePoint = 'Q';
    extra.glyph = int32_t(GlyphOf('Q'));
    extra.penX = 30, extra.x0 = 30.5f, extra.x1 = 37.5f;
    // Added after the masks were made, so nothing has asked for this glyph yet. The check below
    // accepts either no entry or one in state 0.
    l.quads.push_back(extra);
    EXPECT_EQ(GlyphMasks::FindEntry(face, uint32_t(extra.glyph)) ? GlyphMasks::FindEntry(face, uint32_t(extra.glyph))->state
                                                                 : 0,
              0);
    UiTextRun r = Run(l);
    std::vector<UiGlyphQuad> glyphs;
    std::vector<UiTextBatch> batches;
    // Emission does two jobs here: it draws the atlas fallback and files the request that the
    // later pump completes.
    EmitGlyphQuads(&r, 1, glyphs, batches);
    ASSERT_EQ(glyphs.size(), 4u);
    ASSERT_EQ(batches.size(), 2u) << "the font atlas for the missing one, then the masks' page";
    EXPECT_EQ(batches[0].atlas, font_ + 1);
    EXPECT_EQ(batches[0].count, 1u);
    EXPECT_NE(batches[1].maskPage, 0u);
    EXPECT_EQ(batches[1].count, 3u);
    const GlyphMaskEntry* e = GlyphMasks::FindEntry(face, uint32_t(extra.glyph));
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->state, 0) << "the missing mask was requested";
    PumpUntilIdle();
    EXPECT_EQ(GlyphMasks::FindEntry(face, uint32_t(extra.glyph))->state, uint8_t(GlyphMaskState::Ready));
    glyphs.clear(), batches.clear();
    EmitGlyphQuads(&r, 1, glyphs, batches);
    for (const UiTextBatch& b : batches) EXPECT_NE(b.maskPage, 0u) << "all four from the page now";
}

// ---- Warm-only elements through the extraction -------------------------------------------

template <typename T>
void SetCell(const char* table, const char* column, uint64_t row, T v) {
    // T must match the column's stored type, because the cast from the raw column pointer is
    // unchecked and p[row] steps by the size of T. If the first lookup gives no pointer, the one
    // that also returns dirty flags is tried.
    const Ecs::DoDB::TableHandle h(table, std::strlen(table));
    auto* p = static_cast<T*>(h.ColumnForWriteData(column));
    uint8_t* dirty = nullptr;
    if (!p) p = static_cast<T*>(h.GetColumnForWriteDirty(column, &dirty).data);
    ASSERT_NE(p, nullptr) << table << "." << column;
    p[row] = v;
}

// Kept at file scope because the service callback takes no arguments; the test sets the number
// before it extracts.
uint64_t g_frame = 1;
uint64_t Frame() { return g_frame; }
// Reports exactly one camera target, 100, replacing what the vector held. Target then answers for
// it with 100, 101 and a size of 800 x 600.
void Cameras(std::vector<uint64_t>& out) { out.assign(1, 100); }
bool Target(uint64_t fb, UiDrawTarget& out) {
    out = {fb, fb + 1, 800, 600};
    return true;
}

class UiGlyphMasksWarm : public UiGlyphMasksDraw {
protected:
    void SetUp() override {
        UiGlyphMasksDraw::SetUp();
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime()) << "DoDB did not start";
        // The manifest is applied once per process, while the tables are cleared for each test.
        // The flag is set after the assertion, so a refused manifest is tried again by the next
        // test.
        static bool applied = false;
        if (!applied) {
            InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &uirowstest::RunStatement});
            ASSERT_TRUE(ApplyManifestAtBoot(1, 0x01).applied) << "the engine manifest was refused";
            applied = true;
        }
        for (const std::string& name : uirowstest::UiTableNames())
            ASSERT_GE(dodb_table_clear(name.c_str(), name.size()), 0) << name;
        UiDrawExtract::ResetServices();
        UiDrawExtract::Services& s = UiDrawExtract::MutableServices();
        s.frameCounter = &Frame;
        s.cameraTargets = &Cameras;
        s.frameBufferInfo = &Target;
        // Without this, runs would take the atlas path, as in the display-layer step of
        // ReadyMasksDrawFromTheirPage, and no mask would be requested.
        s.displayLayerUsable = [] { return true; };
    }
    void TearDown() override {
        // The services point at functions of this test file, so they are put back before the rest
        // is torn down.
        UiDrawExtract::ResetServices();
        UiGlyphMasksDraw::TearDown();
    }
};

TEST_F(UiGlyphMasksWarm, AWarmOnlyElementRequestsItsMasksAndDrawsNothing) {
    const std::vector<uint64_t> ids = uirowstest::NewEntities(3);  // canvas, warm, not asked for
    const uint64_t c = uirowstest::AppendRows("UiCanvas", {ids[0]});
    SetCell<uint64_t>("UiCanvas", "tags", c, 1);
    SetCell<uint16_t>("UiCanvas", "ui_cw", c, 800);
    SetCell<uint16_t>("UiCanvas", "ui_ch", c, 600);
    SetCell<uint32_t>("UiCanvas", "ui_tint", c, 0xFFFFFFFFu);
    const uint64_t first = uirowstest::AppendRows("UiElement", {ids[1], ids[2]});
    const uint64_t text = uirowstest::AppendRows("UiText", {ids[1], ids[2]});
    // Both elements get identical cells and layouts, so the note made for ids[1] below is the sole
    // difference between them.
    for (uint64_t i = 0; i < 2; ++i) {
        SetCell<uint64_t>("UiElement", "ui_canvas", first + i, ids[0]);
        SetCell<uint64_t>("UiElement", "tags", first + i, 1);
        SetCell<uint32_t>("UiElement", "tint", first + i, 0xFFFFFFFFu);
        SetCell<uint8_t>("UiElement", "ui_state", first + i, 0x20);
        SetCell<uint16_t>("UiElement", "ui_rw", first + i, PackUiPosition(0.5f));
        SetCell<uint16_t>("UiElement", "ui_rh", first + i, PackUiPosition(0.1f));
        // The cell is eight bits wide, so the font id has to stay below 256.
        SetCell<uint8_t>("UiText", "ui_font", text + i, uint8_t(font_));
        LayOut(ids[1 + i], "Hag");
    }
    std::vector<uint64_t> noted;
    // Drains the list first; otherwise an earlier note for ids[2] could raise the queue count by
    // more than one.
    GlyphMasks::TakeLaidOut(noted);  // whatever the layouts noted so far
    GlyphMasks::NoteLaidOut(ids[1]);
    // Compared as a difference, so requests already queued by the setup don't matter.
    const uint32_t queuedBefore = GlyphMasks::CountsForTesting().queued;
    UiDrawExtraction s;
    g_frame = 7;
    UiDrawExtract::Extract(s);
    EXPECT_TRUE(s.Current().glyphQuads.empty()) << "warm-only elements draw no text";
    EXPECT_EQ(s.skippedTextRuns, 0u);
    EXPECT_EQ(GlyphMasks::CountsForTesting().queued, queuedBefore + 1) << "only the element the cache asked for";
    PumpUntilIdle();
    // Shows that the request was carried through to a mask face, although the extraction produced
    // no glyph quads.
    EXPECT_NE(UiTextStore::FindByEntity(ids[1])->layout.runSizes[0].maskFace, 0u) << "its masks were made";
}

}  // namespace
