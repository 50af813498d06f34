// Plain paragraphs of DejaVu Sans and Liberation Sans built as run-time faces against
// HarfBuzz shaping the same sentences with kerning on and ligatures off: each line's width
// is the sum of HarfBuzz's advances within 0.01 px per glyph, and the same pairs are kerned;
// the rich path's line is the same width rounded up to 1/64 px.
#include <gtest/gtest.h>

#include <hb.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FaceBuild.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/TextLayout/FontRun.h"
#include "Ui/TextLayout/PlainLayout.h"
#include "Ui/TextLayout/RichLayout.h"
#include "Ui/TextStore/UiTextLayout.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

struct Shaped {
    double width = 0;          // px
    std::set<size_t> kerned;   // glyph positions whose advance kerning changed
    size_t glyphs = 0;
};

Shaped ShapeWithHarfBuzz(hb_font_t* font, unsigned upem, const std::string& text, float px) {
    auto run = [&](bool kern) {
        hb_buffer_t* buf = hb_buffer_create();
        hb_buffer_add_utf8(buf, text.data(), int(text.size()), 0, -1);
        hb_buffer_guess_segment_properties(buf);
        hb_feature_t features[2];
        hb_feature_from_string(kern ? "kern=1" : "kern=0", -1, &features[0]);
        hb_feature_from_string("liga=0", -1, &features[1]);
        hb_shape(font, buf, features, 2);
        unsigned n = 0;
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
        std::vector<int32_t> out;
        for (unsigned i = 0; i < n; ++i) out.push_back(pos[i].x_advance);
        hb_buffer_destroy(buf);
        return out;
    };
    const std::vector<int32_t> on = run(true), off = run(false);
    Shaped s;
    s.glyphs = on.size();
    for (size_t i = 0; i < on.size(); ++i) {
        s.width += double(on[i]) * px / upem;
        if (i < off.size() && on[i] != off[i]) s.kerned.insert(i);
    }
    return s;
}

TEST(PlainLayoutHarfBuzz, LineWidthsAndKernedPairsMatch) {
    const char* fonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"};
    const std::string sentences[] = {
        "We saw Tom, Yvonne and AVA walk to the yard.",
        "Voilà une fenêtre où l'on voit très loin.",
        "Größere Wälder trugen Äpfel für Tante Vera.",
        "Ταχίστη αλώπηξ βαφής ψημένη γη, δρασκελίζει υπέρ νωθρού κυνός.",
        "Съешь же ещё этих мягких французских булок, да выпей чаю.",
    };
    for (const char* path : fonts) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(bytes.empty()) << path;
        FontFace face;
        std::vector<uint8_t> texels;
        std::string error;
        FontCharsetSpec spec;
        spec.charset = FontLoad::kRuntimeCharset;
        spec.ligatures = 0;
        ASSERT_TRUE(FontLoad::BuildFace(bytes.data(), bytes.size(), false, spec, face, texels, error)) << error;
        const FontFaceView view = FontFace::View(face);
        hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hb_face_t* hface = hb_face_create(blob, 0);
        hb_font_t* font = hb_font_create(hface);
        const unsigned upem = hb_face_get_upem(hface);
        hb_font_set_scale(font, int(upem), int(upem));
        for (const std::string& text : sentences)
            for (float px : {11.f, 16.f, 24.f}) {
                SCOPED_TRACE(testing::Message() << path << " " << px << " px: " << text);
                TextLayoutParams p;
                p.fontSize = px;
                TextLayout layout;
                UiTextLayout::LayoutPlain(view, text, p, nullptr, 0, layout);
                ASSERT_EQ(layout.lines.size(), 1u);
                EXPECT_EQ(layout.missingGlyphs, 0u);
                const Shaped hb = ShapeWithHarfBuzz(font, upem, text, px);
                std::vector<DecodedCodePoint> cps;
                DecodeParagraph(text, cps);
                ASSERT_EQ(hb.glyphs, cps.size()) << "one glyph per code point";
                EXPECT_NEAR(layout.lines[0].width, hb.width, 0.01 * double(hb.glyphs));
                // Our kerning sits before the second glyph, HarfBuzz's on the first one's advance.
                const FontRun run = FontRun::Make(&view, px / view.bakePx, 0, 400, 0);
                std::set<size_t> ours;
                for (size_t i = 1; i < cps.size(); ++i)
                    if (run.Kerning(cps[i - 1].codePoint, cps[i].codePoint) != 0) ours.insert(i - 1);
                EXPECT_EQ(ours, hb.kerned);
                // The rich path rounds each run up to 1/64 px; a sentence is one run.
                const float plainWidth = layout.lines[0].width;
                p.whiteSpace = 1;
                UiTextLayout::LayoutRich(view, text, p, nullptr, 0, {}, layout);
                ASSERT_EQ(layout.lines.size(), 1u);
                EXPECT_NEAR(layout.lines[0].width, hb.width, 0.01 * double(hb.glyphs) + 1.0 / 64);
                EXPECT_GE(layout.lines[0].width, plainWidth);
                EXPECT_LE(layout.lines[0].width - plainWidth, 1.0f / 64);
            }
        hb_font_destroy(font);
        hb_face_destroy(hface);
        hb_blob_destroy(blob);
    }
}

}  // namespace
