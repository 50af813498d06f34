// The glyph pass over hand-built layouts: passes and their order, alignment, snapping on
// pixel-exact canvases, span colours and atlases, style and blur bytes, batching, and the
// glyph-mask quad.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Ui/Documents/StyleValues.h"
#include "Ui/Draw/UiGlyphQuads.h"
#include "Ui/GlyphMasks/MaskPages.h"
#include "Ui/TextStore/UiTextLayout.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr float kW = 400, kH = 300;

GlyphQuad G(float x0, float y0, float x1, float y1, float penX, float baseline, uint32_t span = 0) {
    GlyphQuad q;
    q.codePoint = 'a';
    q.glyph = 1;
    q.run = span;
    q.x0 = x0, q.y0 = y0, q.x1 = x1, q.y1 = y1;
    q.u0 = 0.25f, q.v0 = 0.5f, q.u1 = 0.375f, q.v1 = 0.625f;
    q.penX = penX;
    q.baseline = baseline;
    return q;
}

TextLayout OneLine(float width = 40) {
    TextLayout l;
    l.quads = {G(0, 2, 10, 12, 0, 10), G(10, 2, 20, 12, 10, 10), G(20, 2, 30, 12, 20, 10), G(30, 2, 40, 12, 30, 10)};
    l.layoutWidth = width;
    l.height = 14;
    l.runSizes.resize(1);
    l.runSizes[0].pixelSize = 12;
    l.maskSmoothing.assign(1, 0);
    return l;
}

UiTextRun MakeRun(const TextLayout& layout, uint64_t entity = 0x100000007ull) {
    UiTextRun r;
    r.entity = entity;
    r.x = 0.1f, r.y = 0.2f, r.w = 0.25f, r.h = 0.1f;  // 40, 60, 100 x 30 px
    r.canvasWidth = kW, r.canvasHeight = kH;
    r.colour = 0xFF336699u;
    r.canvasTint = 0xFFFFFFFFu;
    r.font = 3, r.fontKey = 4;
    r.layout = &layout;
    return r;
}

float DecX(uint16_t q) { return UnpackUiPosition(q, kW); }
float DecY(uint16_t q) { return UnpackUiPosition(q, kH); }
const float kUnitX = 3 * kW / 65535, kUnitY = 3 * kH / 65535;

struct Out {
    std::vector<UiGlyphQuad> glyphs;
    std::vector<UiTextBatch> batches;
    UiGlyphEmitResult result;
};

Out Emit(const std::vector<UiTextRun>& runs) {
    Out o;
    o.result = EmitGlyphQuads(runs.data(), uint32_t(runs.size()), o.glyphs, o.batches);
    return o;
}

TEST(UiGlyphQuads, ShadowsDrawLastToFirstThenTheText) {
    const TextLayout l = OneLine();
    const UiTextShadow shadows[2] = {{2, 3, 1.5f, 0xFF0000FFu}, {-1, 1, 0, 0x8000FF00u}};
    UiTextRun r = MakeRun(l);
    r.shadows = shadows;
    r.shadowCount = 2;
    r.canvasTint = 0xFF808080u;
    const Out o = Emit({r});
    ASSERT_EQ(o.glyphs.size(), 12u);
    ASSERT_EQ(o.batches.size(), 3u) << "each pass has its own batch";
    for (uint32_t b = 0; b < 3; ++b) {
        EXPECT_EQ(o.batches[b].first, b * 4);
        EXPECT_EQ(o.batches[b].count, 4u);
        EXPECT_EQ(o.batches[b].font, 3u);
        EXPECT_EQ(o.batches[b].atlas, 4u);
    }
    const struct {
        uint32_t colour;
        uint16_t blur, style;
        float dx;
    } want[3] = {{TintUiColour(0x8000FF00u, 0xFF808080u), 0, 4, -1},
                 {TintUiColour(0xFF0000FFu, 0xFF808080u), 12, 4, 2},
                 {TintUiColour(0xFF336699u, 0xFF808080u), 0, 0, 0}};
    for (uint32_t p = 0; p < 3; ++p) {
        const UiGlyphQuad& g = o.glyphs[p * 4];
        EXPECT_EQ(g.colour, p == 2 ? r.colour : want[p].colour) << "pass " << p;
        EXPECT_EQ(g.blur, want[p].blur) << "pass " << p;
        EXPECT_EQ(g.style & 0xFF, want[p].style) << "pass " << p;
        EXPECT_NEAR(DecX(g.x), 40 + want[p].dx, kUnitX) << "pass " << p;
    }
    EXPECT_NEAR(DecY(o.glyphs[4].y), 60 + 2 + 3, kUnitY) << "the first shadow's y offset";
}

TEST(UiGlyphQuads, AlignmentInsideTheElement) {
    const struct {
        uint8_t h, v;
        float x, y;
    } cases[] = {{0, 0, 40, 62}, {1, 0, 70, 62}, {2, 0, 100, 62}, {3, 0, 40, 62}, {0, 1, 40, 70}, {0, 2, 40, 78}};
    const TextLayout l = OneLine(40);
    for (const auto& c : cases) {
        UiTextRun r = MakeRun(l);
        r.horizontalAlign = c.h, r.verticalAlign = c.v;
        const Out o = Emit({r});
        ASSERT_EQ(o.glyphs.size(), 4u);
        EXPECT_NEAR(DecX(o.glyphs[0].x), c.x, kUnitX) << int(c.h) << "," << int(c.v);
        EXPECT_NEAR(DecY(o.glyphs[0].y), c.y, kUnitY) << int(c.h) << "," << int(c.v);
    }
    // No room: no offset either way.
    const TextLayout wide = OneLine(140);
    UiTextRun r = MakeRun(wide);
    r.horizontalAlign = 1;
    EXPECT_NEAR(DecX(Emit({r}).glyphs[0].x), 40, kUnitX);
}

TEST(UiGlyphQuads, AlignByteFifteenIsStartAndTop) {
    uint64_t id = 5, parent = 0, canvas = 9, tags = 1;
    uint16_t rx = PackUiPosition(0.1f), ry = PackUiPosition(0.2f), rw = PackUiPosition(0.25f), rh = PackUiPosition(0.1f);
    float vel = 0;
    uint16_t rot = 0, flags = 0;
    uint8_t pv = 128, depth = 1, state = 0, corner = 0, slice[4] = {};
    int16_t z = 0;
    uint32_t sprite = 0, tint = 0xFF204080u;
    UiElementView v;
    using C = UiElementView;
    const void* cols[C::kRequiredColumns] = {&id,   &parent, &canvas, &rx,    &ry,    &rw,     &rh,
                                             &vel,  &vel,    &rot,    &pv,    &pv,    &z,      &depth,
                                             &flags, &state, &sprite, &tint,  slice,  &corner, &tags};
    for (uint32_t i = 0; i < C::kRequiredColumns; ++i) v.columns[i] = cols[i];
    v.rows = 1;
    ASSERT_TRUE(v.IsComplete());
    UiTextRunTemplate t;
    t.canvasWidth = kW, t.canvasHeight = kH, t.canvasTint = 0xFF808080u, t.align = 15, t.font = 2;
    const UiTextRun r = BuildTextRun(v, 0, t);
    EXPECT_EQ(r.horizontalAlign, 3);
    EXPECT_EQ(r.verticalAlign, 0);
    EXPECT_EQ(r.fontKey, 3u);
    EXPECT_EQ(r.colour, TintUiColour(0xFF204080u, 0xFF808080u));
    EXPECT_NEAR(r.x * kW, 40, kUnitX);
    const TextLayout l = OneLine(40);
    UiTextRun e = r;
    e.layout = &l;
    const Out o = Emit({e});
    ASSERT_FALSE(o.glyphs.empty());
    EXPECT_NEAR(DecX(o.glyphs[0].x), 40, kUnitX) << "horizontal 3 offsets nothing";
    EXPECT_NEAR(DecY(o.glyphs[0].y), 62, kUnitY);
}

TEST(UiGlyphQuads, RunsThatDrawNothingAreSkipped) {
    const TextLayout l = OneLine(), empty;
    struct Case {
        const char* name;
        void (*change)(UiTextRun&);
    };
    const Case cases[] = {
        {"colour alpha 0", [](UiTextRun& r) { r.colour = 0x00FFFFFFu; }},
        {"no font key", [](UiTextRun& r) { r.fontKey = 0; }},
        {"zero canvas width", [](UiTextRun& r) { r.canvasWidth = 0; }},
        {"NaN canvas height", [](UiTextRun& r) { r.canvasHeight = std::nanf(""); }},
    };
    for (const Case& c : cases) {
        UiTextRun r = MakeRun(l);
        c.change(r);
        const Out o = Emit({r, MakeRun(empty), MakeRun(l)});
        EXPECT_EQ(o.result.skippedRuns, 2u) << c.name;
        EXPECT_EQ(o.glyphs.size(), 4u) << c.name << ": only the last run draws";
        EXPECT_EQ(o.result.glyphQuads, 4u) << c.name;
    }
}

TEST(UiGlyphQuads, SpanColoursAndSpanFontsWithoutAtlas) {
    TextLayout l = OneLine();
    l.quads[1].run = 1;  // a span with its own colour
    l.quads[2].run = 2;  // a span whose font has no atlas
    l.quads[3].run = 3;  // a span that inherits the colour, in a second font
    l.runDrawInfo = {{3, 4, 0xFF00FF00u, 0}, {7, 0, 0xFFFFFFFFu, 1}, {9, 10, 0x12345678u, 1}};
    l.runSizes.resize(4);
    UiTextRun r = MakeRun(l);
    r.canvasTint = 0xFF808080u;
    r.colour = TintUiColour(0xFF336699u, r.canvasTint);
    const Out o = Emit({r});
    EXPECT_EQ(o.result.missingAtlasGlyphs, 1u);
    ASSERT_EQ(o.glyphs.size(), 3u);
    ASSERT_EQ(o.batches.size(), 2u) << "one batch per atlas";
    EXPECT_EQ(o.batches[0].atlas, 4u);
    EXPECT_EQ(o.batches[0].count, 2u);
    EXPECT_EQ(o.batches[1].font, 9u);
    EXPECT_EQ(o.batches[1].atlas, 10u);
    EXPECT_EQ(o.batches[1].first, 2u);
    // Grouped by atlas: the own font's glyphs first, then the second font's.
    EXPECT_EQ(o.glyphs[0].colour, r.colour);
    EXPECT_EQ(o.glyphs[1].colour, TintUiColour(0xFF00FF00u, 0xFF808080u));
    EXPECT_EQ(o.glyphs[2].colour, r.colour) << "an inheriting span takes the run colour";
    EXPECT_EQ(o.glyphs[2].atlas, 10u);
    EXPECT_NEAR(DecX(o.glyphs[2].x), 70, kUnitX);
}

TEST(UiGlyphQuads, EmptyBoxesAreCountedNotDrawn) {
    TextLayout l = OneLine();
    l.quads[1].x1 = l.quads[1].x0;           // zero width
    l.quads[2].y1 = l.quads[2].y0 - 1;       // negative height
    const Out o = Emit({MakeRun(l)});
    EXPECT_EQ(o.result.emptyGlyphs, 2u);
    EXPECT_EQ(o.glyphs.size(), 2u);
}

TEST(UiGlyphQuads, SubpixelStyleAndRotation) {
    TextLayout l = OneLine();
    l.runDrawInfo = {{3, 4, 0, 1}, {3, 4, 0, 1}};
    l.runSizes.resize(3);
    l.runSizes[0].pixelSize = 12;
    l.runSizes[1].pixelSize = 60;  // too large for LCD coverage at scale 1
    l.runSizes[2].pixelSize = 20;
    l.maskSmoothing = {0, 0, 1};
    l.quads[1].run = 1;
    l.quads[2].run = 2;
    l.quads[3].embolden = 0.1f;
    UiTextRun r = MakeRun(l);
    r.subpixel = true;
    Out o = Emit({r});
    ASSERT_EQ(o.glyphs.size(), 4u);
    EXPECT_TRUE(o.batches[0].subpixel);
    EXPECT_EQ(o.glyphs[0].style & 0xFF, 16);
    EXPECT_EQ(o.glyphs[1].style & 0xFF, 0);
    EXPECT_EQ(o.glyphs[2].style & 0xFF, 48);
    EXPECT_EQ(o.glyphs[3].style >> 8, 26) << "weight 0.1 x 256 rounds to 26";

    r.glyphScale = 0.5f;  // 60 x 0.5 is small enough again
    EXPECT_EQ(Emit({r}).glyphs[1].style & 0xFF, 16);

    r.subpixel = false;  // a smoothed element
    o = Emit({r});
    EXPECT_FALSE(o.batches[0].subpixel);
    for (const UiGlyphQuad& g : o.glyphs) EXPECT_EQ(g.style & 0x30, 0);

    r.subpixel = true;
    r.rotation = 1000;
    r.glyphMasks = true, r.pixelExact = true, r.masksWithDisplayLayers = true;
    o = Emit({r});
    EXPECT_FALSE(o.batches[0].subpixel);
    for (const UiGlyphQuad& g : o.glyphs) {
        EXPECT_EQ(g.style & 0xFF, 1) << "rotated, no coverage style";
        EXPECT_EQ(g.rotation, 1000);
        EXPECT_EQ(g.atlas, 4u) << "never a mask page";
    }
    EXPECT_EQ(o.batches[0].maskPage, 0u);
    EXPECT_EQ(o.glyphs[0].pivotX, PackUiPosition(r.x + r.pivotX / 255.0f * r.w));
}

TEST(UiGlyphQuads, BlurAndWeightBytes) {
    const struct {
        float radius;
        uint16_t blur;
    } blurs[] = {{0, 0},      {0.05f, 0},     {0.0625f, 1},   {1.3f, 10}, {2.5f, 20}, {-3, 0},
                 {8191.9f, 65535}, {1e9f, 65535}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    const TextLayout l = OneLine();
    for (const auto& c : blurs) {
        UiTextShadow s{0, 0, c.radius, 0xFF000000u};
        UiTextRun r = MakeRun(l);
        r.shadows = &s, r.shadowCount = 1;
        EXPECT_EQ(Emit({r}).glyphs[0].blur, c.blur) << c.radius;
    }
    const struct {
        float weight;
        int8_t byte;
    } weights[] = {{0, 0}, {0.1f, 26}, {-0.1f, -26}, {0.5f, 127}, {-1, -127}, {1.5f / 256, 2}, {-1.5f / 256, -2},
                   {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : weights) {
        TextLayout w = OneLine();
        w.quads[0].embolden = c.weight;
        EXPECT_EQ(int8_t(Emit({MakeRun(w)}).glyphs[0].style >> 8), c.byte) << c.weight;
    }
}

TEST(UiGlyphQuads, ConsecutiveRunsShareABatchWhenTheyMatch) {
    const TextLayout l = OneLine();
    UiTextRun a = MakeRun(l, 1), b = MakeRun(l, 2), c = MakeRun(l, 3), d = MakeRun(l, 4);
    c.scissor = {0, 0, 0.5f, 1};
    d.scissor = c.scissor;
    d.clipMask = 6;
    UiTextRun smooth = MakeRun(l, 5);
    smooth.scissor = d.scissor, smooth.clipMask = d.clipMask;
    UiTextRun lcd = smooth;
    lcd.subpixel = true;
    const Out o = Emit({a, b, c, d, smooth, lcd});
    ASSERT_EQ(o.batches.size(), 4u) << "LCD text does not join a smoothed batch";
    EXPECT_FALSE(o.batches[2].subpixel);
    EXPECT_EQ(o.batches[2].count, 8u);
    EXPECT_TRUE(o.batches[3].subpixel);
    EXPECT_EQ(o.batches[0].count, 8u);
    EXPECT_EQ(o.batches[1].first, 8u);
    EXPECT_EQ(o.batches[2].clipMask, 6u);
    EXPECT_EQ(o.glyphs[4].entityKey, 2u);
    EXPECT_EQ(o.glyphs[0].entityKey, 1u) << "entity key is the low 32 bits";
    EXPECT_EQ(o.result.textBatches, 4u);
}

TEST(UiGlyphQuads, PixelExactCanvasesSnapPensToQuartersAndBaselinesToPixels) {
    // Pens at every fraction of a pixel, over two lines, bearings on quarters.
    TextLayout l;
    for (int i = 0; i < 24; ++i) {
        const float pen = 3.0f * float(i) + float(i) / 7.0f, bearing = 0.25f * float(i % 3);
        const float baseline = i < 12 ? 9.37f : 23.81f;
        l.quads.push_back(G(pen + bearing, baseline - 8, pen + bearing + 2.5f, baseline + 1, pen, baseline));
    }
    l.layoutWidth = 80, l.height = 30;
    l.runSizes.resize(1);
    UiTextRun r = MakeRun(l);
    r.x = 0.10037f, r.y = 0.2113f;  // 40.148 px, 63.39 px
    r.w = 0.5f, r.h = 0.5f;
    r.pixelExact = true;
    const Out exact = Emit({r});
    ASSERT_EQ(exact.glyphs.size(), 24u);
    for (size_t i = 0; i < 24; ++i) {
        const float x = DecX(exact.glyphs[i].x), q = x * 4;
        EXPECT_NEAR(q, std::round(q), 4 * kUnitX / 2 + 1e-3f) << "glyph " << i << " at " << x;
        const float baselineAt = DecY(exact.glyphs[i].y) + (l.quads[i].baseline - l.quads[i].y0);
        EXPECT_NEAR(baselineAt, std::round(baselineAt), kUnitY / 2 + 1e-3f) << "glyph " << i;
        // Snapping moves a pen by at most an eighth of a pixel.
        EXPECT_NEAR(x, 40.148f + l.quads[i].x0, 0.125f + kUnitX) << "glyph " << i;
    }

    r.pixelExact = false;
    const Out loose = Emit({r});
    int offQuarter = 0;
    for (size_t i = 0; i < 24; ++i) {
        const float x = DecX(loose.glyphs[i].x);
        EXPECT_NEAR(x, 40.148f + l.quads[i].x0, kUnitX) << "glyph " << i;
        if (std::fabs(x * 4 - std::round(x * 4)) > 4 * kUnitX) ++offQuarter;
        EXPECT_NEAR(DecY(loose.glyphs[i].y), 63.39f + l.quads[i].y0, kUnitY);
    }
    EXPECT_GT(offQuarter, 12) << "without snapping most pens are off the quarter grid";

    // A rotated run on a pixel-exact canvas is not snapped either.
    r.pixelExact = true;
    r.rotation = 300;
    EXPECT_NEAR(DecX(Emit({r}).glyphs[5].x), 40.148f + l.quads[5].x0, kUnitX);
}

TEST(UiGlyphQuads, MaskGlyphUsesTheQuarterPixelBinOnThePage) {
    GlyphMaskEntry e;
    e.x = 100, e.y = 40, e.left = 1, e.top = -9, e.width = 7, e.height = 10, e.page = 1, e.state = 2;
    const struct {
        float pen, left;
        int bin, pixelX;
    } cases[] = {{3.3f, 10, 1, 14}, {3.0f, 10, 0, 14}, {3.4f, 10, 2, 14}, {3.7f, 10, 3, 14}, {3.9f, 10, 0, 15},
                 {-2.3f, 0, 3, -2}};
    for (const auto& c : cases) {
        const float row = MaskBaselineRow(19.6f, 40.2f);
        EXPECT_EQ(row, 60.0f);
        const UiGlyphQuad q = WriteMaskGlyph(e, c.pen, c.left, row, kW, kH);
        EXPECT_EQ(q.x, PackUiPosition(float(c.pixelX) / kW)) << c.pen;
        EXPECT_EQ(q.y, PackUiPosition(51.0f / kH));
        EXPECT_EQ(q.w, PackUiPosition(7.0f / kW));
        EXPECT_EQ(q.h, PackUiPosition(10.0f / kH));
        const int64_t u = 100 + c.bin * 7;
        EXPECT_EQ(q.u0, uint16_t((u * 65535 + 256) >> 9)) << c.pen;
        EXPECT_EQ(q.u1, uint16_t(((u + 7) * 65535 + 256) >> 9)) << c.pen;
        EXPECT_EQ(q.v0, uint16_t((40 * 65535 + 256) >> 9));
        EXPECT_EQ(q.v1, uint16_t((50 * 65535 + 256) >> 9));
        EXPECT_EQ(q.rotation, 0);
        EXPECT_EQ(q.pivotX, 0);
        EXPECT_EQ(q.blur, 0);
    }
    // The last texel column of the page saturates.
    e.x = 505;
    EXPECT_EQ(WriteMaskGlyph(e, 0.75f, 0, 0, kW, kH).u1, 65535);
}

TEST(UiEntityRowIndex, SortsByEntityThenRow) {
    const uint64_t ids[] = {9, 3, 7, 3, 1};
    std::vector<UiEntityRow> index;
    UiEntityRowIndex::Build(ids, 5, index);
    ASSERT_EQ(index.size(), 5u);
    EXPECT_EQ(index[0].entity, 1u);
    EXPECT_EQ(index[1].row, 1u);
    EXPECT_EQ(index[2].row, 3u);
    uint64_t row = 99;
    EXPECT_TRUE(UiEntityRowIndex::Find(index, 3, row));
    EXPECT_EQ(row, 1u) << "the first row of an entity";
    EXPECT_FALSE(UiEntityRowIndex::Find(index, 4, row));
    EXPECT_FALSE(UiEntityRowIndex::Find(index, 10, row));
    UiEntityRowIndex::Build(nullptr, 5, index);
    EXPECT_TRUE(index.empty());
}

}  // namespace
