// The glyph pass over text shaped by the plain layout from DejaVu Sans: centring inside the
// element, quarter-pixel pens and whole-pixel baselines on a pixel-exact canvas, and no
// snapping elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "Ui/Draw/UiGlyphQuads.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FaceBuild.h"
#include "Ui/TextLayout/PlainLayout.h"
#include "Ui/TextStore/UiTextLayout.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr float kW = 640, kH = 360;

class UiGlyphRealText : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(kDejaVu, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(bytes.empty()) << "no font file " << kDejaVu << " (fonts-dejavu-core)";
        FontCharsetSpec spec;
        spec.charset = FontLoad::kRuntimeCharset;
        std::vector<uint8_t> texels;
        std::string error;
        ASSERT_TRUE(FontLoad::BuildFace(bytes.data(), bytes.size(), false, spec, face_, texels, error)) << error;
    }
    TextLayout Lay(const char* text, float px, float width = 0) {
        TextLayoutParams p;
        p.fontSize = px;
        p.width = width;
        p.wrap = width > 0 ? 1 : 0;
        TextLayout l;
        UiTextLayout::LayoutPlain(FontFace::View(face_), text, p, nullptr, 0, l);
        return l;
    }
    UiTextRun Run(const TextLayout& l, float x, float y, float w, float h) {
        UiTextRun r;
        r.entity = 77;
        r.x = x / kW, r.y = y / kH, r.w = w / kW, r.h = h / kH;
        r.canvasWidth = kW, r.canvasHeight = kH;
        r.colour = 0xFFFFFFFFu;
        r.font = 1, r.fontKey = 2;
        r.layout = &l;
        return r;
    }
    FontFace face_;
};

TEST_F(UiGlyphRealText, CentredLineStartsHalfTheRoomRight) {
    const TextLayout l = Lay("Centre me", 14);
    ASSERT_EQ(l.lines.size(), 1u);
    ASSERT_GT(l.layoutWidth, 20.0f);
    // An element 60 px wider than the line: the line starts 30 px in.
    UiTextRun r = Run(l, 100.3f, 40, l.layoutWidth + 60, 30);
    r.horizontalAlign = 1;
    std::vector<UiGlyphQuad> glyphs;
    std::vector<UiTextBatch> batches;
    const UiGlyphEmitResult res = EmitGlyphQuads(&r, 1, glyphs, batches);
    ASSERT_EQ(glyphs.size(), l.quads.size());
    EXPECT_EQ(res.emptyGlyphs, 0u);
    const float unit = 3 * kW / 65535;
    for (size_t i = 0; i < glyphs.size(); ++i)
        EXPECT_NEAR(UnpackUiPosition(glyphs[i].x, kW), 100.3f + 30 + l.quads[i].x0, unit + 1e-3f) << i;
}

TEST_F(UiGlyphRealText, PixelExactCanvasSnapsPensAndBaselines) {
    // Two lines at a size whose advances are fractional.
    const TextLayout l = Lay("Sphinx of black quartz, judge my vow", 13.3f, 150);
    ASSERT_GE(l.lines.size(), 2u);
    UiTextRun r = Run(l, 33.37f, 20.61f, 150, 80);
    r.pixelExact = true;
    std::vector<UiGlyphQuad> exact, loose;
    std::vector<UiTextBatch> batches;
    EmitGlyphQuads(&r, 1, exact, batches);
    r.pixelExact = false;
    EmitGlyphQuads(&r, 1, loose, batches);
    ASSERT_EQ(exact.size(), l.quads.size());
    const float ux = 3 * kW / 65535, uy = 3 * kH / 65535;
    int movedOffGrid = 0;
    for (size_t i = 0; i < exact.size(); ++i) {
        const GlyphQuad& g = l.quads[i];
        // The pen is the left edge less the glyph's bearing.
        const float pen = UnpackUiPosition(exact[i].x, kW) - (g.x0 - g.penX);
        EXPECT_NEAR(pen * 4, std::round(pen * 4), 4 * ux / 2 + 2e-3f) << "glyph " << i << " pen " << pen;
        const float baseline = UnpackUiPosition(exact[i].y, kH) + (g.baseline - g.y0);
        EXPECT_NEAR(baseline, std::round(baseline), uy / 2 + 2e-3f) << "glyph " << i;
        const float free = UnpackUiPosition(loose[i].x, kW) - (g.x0 - g.penX);
        EXPECT_NEAR(free, 33.37f + g.penX, ux + 1e-3f) << "glyph " << i;
        if (std::fabs(free * 4 - std::round(free * 4)) > 4 * ux) ++movedOffGrid;
    }
    EXPECT_GT(movedOffGrid, int(exact.size()) / 2) << "unsnapped pens mostly lie off the quarter grid";
}

}  // namespace
