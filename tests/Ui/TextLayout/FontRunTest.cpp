// Font runs over hand-made faces (2048 units per em, design size 32) for exact numbers, and
// over DejaVu Sans built as a run-time face, whose hinted advances and kerning at 8 to 72 px
// are checked against hinted-metrics.py computing the same formulas on its own. Also the
// per-code-point rules, the Default_Ignorable ranges and the emoji sequence filter.
#include "Ui/TextLayout/FontRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Support/EngineTestSupport.h"
#include "Ui/Fonts/FaceBuild.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/TextStore/UiTextLayout.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

// Passing `box = false` leaves the glyph's rectangle at its defaults, as for the two spaces in
// `Synthetic`; the tests expect such glyphs to advance the pen without being marked visible. Boxed
// glyphs reach from 1 px inside each side up to 20 px above the baseline, where y is negative.
FontGlyph G(uint32_t cp, float advance, bool box = true) {
    FontGlyph g;
    g.codepoint = cp;
    g.advance = advance;
    if (box) {
        g.x0 = 1;
        g.y0 = -20;
        g.x1 = advance - 1;
        g.y1 = 0;
    }
    return g;
}

// Advances in design pixels at 32 px: 'a' 17.3, 'b' 18.05, space 10.2, U+00A0 10.2, U+FFFD 20.
FontFace Synthetic(int16_t weight, float range, bool ligatures) {
    // The face is returned by value, so a test can change its own copy before taking a view of it.
    // `weight` 0 means the weight is unknown, and `range` 0 means the face has no distance range.
    FontFace f;
    f.bakePx = 32;
    f.unitsPerEm = 2048;
    f.weight = weight;
    f.distanceRange = range;
    // The tests address these glyphs by position, so the order is part of the contract: 0 space, 1
    // 'a', 2 'b', 3 U+00A0, 4 U+FFFD, 5 U+100005. The code points also ascend; a glyph added in
    // the middle would shift the indices expected below.
    f.glyphs = {G(0x20, 10.2f, false), G('a', 17.3f), G('b', 18.05f), G(0xA0, 10.2f, false), G(0xFFFD, 20),
                G(0x100005, 30)};
    f.kerning = {{'a', 'b', -1.5f}};
    if (ligatures) {
        // 'a' followed by 'b' maps to the glyph at U+100005. That glyph is in the face with or
        // without this entry, which lets the tests ask for its code point directly in both cases.
        FontLigature l;
        l.components[0] = 'a';
        l.components[1] = 'b';
        l.count = 2;
        l.glyph = 0x100005;
        f.ligatures = {l};
    }
    return f;
}

// Gives the expected advance in pixels. 17.3 design px is 1107.2 units, rounded to 1107; at 14 px
// that is 1107 x 14 / 2048 = 7.5673828125, against 7.56875 for plain scaling. The outer step cuts
// the result to 16 fractional bits.
double Hinted(double advance, double px) {
    // 64 units per design pixel; one unit at px is px / 2048.
    return std::trunc(std::floor(64 * advance + 0.5) * px / 2048 * 65536) / 65536;
}

TEST(FontRun, WeightsEmboldenWithinTheDistanceRange) {
    // A face of known weight lighter than 600 under text of 600 or more is a synthesised bold:
    // its masks' outlines thicken by 1/24 of the size at 9 px to 1/32 at 36 px (16 px here),
    // its fields by half that a side, and its advances stay. A face of unknown weight steps
    // 1 % of the design size a hundred, advances widened.
    const float strength16 = 16 * (1.f / 24 + (16.f - 9) / 27 * (1.f / 32 - 1.f / 24));
    // At 16 px the strength is 16 x 0.038966 = 0.6235 px. Half of it goes to each side, and
    // dividing by the scale of 0.5 turns it back into design pixels, so the two factors cancel at
    // this size.
    const float synthetic = strength16 / 2 / 0.5f;  // design px a side
    struct Case {
        int16_t faceWeight;
        float range;
        uint16_t weight;
        int32_t steps;
        float emboldenAt32;  // px at scale 1 the advance and pen move by
        float fieldAt32;     // px at scale 1 the distance field thickens by
        uint8_t synthesis;
    };
    // Steps count the hundreds between the rounded requested weight and the face's weight, or 400
    // when that is unknown: 700 over 400 is 3, 300 over unknown is -1. One step is 0.32 px, 1 % of
    // 32. Three steps make 0.96, which fits under 45 % of a range of 4 (1.8) but is cut to 0.9 by
    // a range of 2.
    const Case cases[] = {
        {400, 4, 700, 3, 0, synthetic, kSynthesisBold},
        {400, 1, 700, 3, 0, 0.45f, kSynthesisBold},  // limited to 45 % of the range
        {600, 4, 700, 0, 0, 0, 0},
        {650, 4, 900, 0, 0, 0, 0},
        {0, 4, 300, -1, -0.32f, -0.32f, 0},  // unknown weight: thinned
        {0, 4, 700, 3, 0.96f, 0.96f, 0},      // 3 % of the design size
        {0, 2, 700, 3, 0.9f, 0.9f, 0},        // limited to 45 % of the range
        {500, 4, 900, 4, 0, synthetic, kSynthesisBold},
        {400, 4, 650, 3, 0, synthetic, kSynthesisBold},  // rounds to 700
        {400, 4, 550, 2, 0, synthetic, kSynthesisBold},  // rounds to 600
        {400, 4, 540, 0, 0, 0, 0},  // 500: below 600 never emboldens a known weight
        {0, 0, 700, 3, 0.96f, 0, 0},  // no range: not clamped, fraction 0
        {0, 4, 20, -3, -0.96f, -0.96f, 0},  // clamped to 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.faceWeight << " asked " << c.weight);
        const FontFace face = Synthetic(c.faceWeight, c.range, false);
        const FontFaceView view = FontFace::View(face);
        const FontRun r = FontRun::Make(&view, 0.5f, 0, c.weight, 0);
        EXPECT_EQ(r.emboldenSteps, c.steps);
        EXPECT_EQ(r.synthesis, c.synthesis);
        // `embolden` is in output pixels and so takes the scale of 0.5. The fraction below is a
        // ratio of two design-pixel lengths and does not depend on the scale; a range of 0 must
        // give 0 and not a division by zero.
        EXPECT_FLOAT_EQ(r.embolden, 0.5f * c.emboldenAt32);
        EXPECT_FLOAT_EQ(r.emboldenFraction, c.range > 0 ? c.fieldAt32 / c.range : 0.f);
    }
    // A view marked oblique draws its run slanted.
    FontFace slanted = Synthetic(400, 4, false);
    slanted.synthesis = kSynthesisOblique;
    const FontFaceView view = FontFace::View(slanted);
    // The two synthesis flags are separate bits. The slant comes from the view and the bold from
    // the requested weight, so weight 400 on the same view leaves the slant alone.
    EXPECT_EQ(FontRun::Make(&view, 0.5f, 0, 700, 0).synthesis, kSynthesisBold | kSynthesisOblique);
    EXPECT_EQ(FontRun::Make(&view, 0.5f, 0, 400, 0).synthesis, kSynthesisOblique);
}

TEST(FontRun, AdvancesKerningAndLigaturesFollowTheRunsSettings) {
    const FontFace face = Synthetic(400, 4, true);
    const FontFaceView view = FontFace::View(face);
    const float scale = 14.f / 32;
    const FontRun r = FontRun::Make(&view, scale, 0, 400, 0);
    EXPECT_EQ(r.ligatures, 1);
    // `Make` takes the scale, the letter spacing, the requested weight and the word spacing, in
    // that order after the view. Here only the letter spacing differs from `r`.
    EXPECT_EQ(FontRun::Make(&view, scale, 0.5f, 400, 0).ligatures, 0) << "letter spacing turns ligatures off";
    const FontFace plainFace = Synthetic(400, 4, false);
    const FontFaceView plain = FontFace::View(plainFace);
    EXPECT_EQ(FontRun::Make(&plain, scale, 0, 400, 0).ligatures, 0);
    EXPECT_FLOAT_EQ(r.Advance(face.glyphs[1]), float(Hinted(17.3f, 14)));
    EXPECT_FLOAT_EQ(r.spaceAdvance, float(Hinted(10.2f, 14)));
    // -1.5 design px = -96 units; at 14 px: -96 x 14 / 2048 px, rounded in 16.16.
    const int64_t F = int64_t(14.0 * 65536) * 65536 / 2048;
    // `F` is pixels per unit with 32 fractional bits, so the shift by 16 leaves a 16.16 value, and
    // adding 32768 first makes it round to nearest. Here -96 x 14 / 2048 is -0.65625 px, or -43008
    // in 16.16.
    EXPECT_FLOAT_EQ(r.Kerning('a', 'b'), float(double((-96 * F + 32768) >> 16) / 65536));
    // A kerning pair is ordered: the face lists 'a' before 'b', and the reverse order finds no
    // entry and gives exactly 0.
    EXPECT_EQ(r.Kerning('b', 'a'), 0.f);
    // Letter spacing and the emboldening of a face of unknown weight widen every advance; a
    // synthesised bold keeps the face's.
    const FontRun bold = FontRun::Make(&view, scale, 0.75f, 700, 0);
    EXPECT_FLOAT_EQ(bold.Advance(face.glyphs[1]), 0.75f + float(Hinted(17.3f, 14)));
    const FontFace unknownFace = Synthetic(0, 4, true);
    const FontFaceView unknown = FontFace::View(unknownFace);
    const FontRun stepped = FontRun::Make(&unknown, scale, 0.75f, 700, 0);
    // Guards the next check, which would hold without any widening if `embolden` were 0. Three
    // steps at scale 0.4375 make 0.42 px, counted once for each side of the glyph: 0.75 + 7.5674 +
    // 0.84 is about 9.157 px.
    EXPECT_GT(stepped.embolden, 0.f);
    EXPECT_FLOAT_EQ(stepped.Advance(face.glyphs[1]), 0.75f + float(Hinted(17.3f, 14)) + 2 * stepped.embolden);
    // Without units per em the run scales plainly.
    FontFace unhinted = Synthetic(400, 4, false);
    unhinted.unitsPerEm = 0;
    const FontFaceView uv = FontFace::View(unhinted);
    const FontRun u = FontRun::Make(&uv, scale, 0, 400, 0);
    EXPECT_FLOAT_EQ(u.Advance(unhinted.glyphs[1]), 17.3f * scale);
    EXPECT_FLOAT_EQ(u.Kerning('a', 'b'), -1.5f * scale);
}

TEST(FontRun, EachCodePointBecomesItsRecord) {
    const FontFace face = Synthetic(400, 4, true);
    const FontFaceView view = FontFace::View(face);
    // Letter spacing is 0.25 px and word spacing 3 px. The nonzero letter spacing also turns this
    // run's ligatures off, which the U+100005 check further down depends on.
    const FontRun r = FontRun::Make(&view, 0.5f, 0.25f, 400, 3);
    struct Case {
        uint32_t cp;
        int32_t glyph;
        float advance;
        uint8_t lineFeed, breakable, visible;
        uint32_t missing;
    };
    const float a = r.Advance(face.glyphs[1]), space = r.Advance(face.glyphs[0]), fffd = r.Advance(face.glyphs[4]);
    // A glyph of -1 means nothing is drawn. A tab is four space advances plus one letter spacing,
    // without word spacing. U+00A0 gets word spacing like a space, yet no line may break at it. An
    // ignorable code point still leaves a record, of zero width, and does not count as missing.
    const Case cases[] = {
        {0x0A, -1, 0, 1, 0, 0, 0},
        {0x09, -1, 4 * r.spaceAdvance + 0.25f, 0, 1, 0, 0},
        {0x20, 0, space + 3, 0, 1, 0, 0},
        {0xA0, 3, r.Advance(face.glyphs[3]) + 3, 0, 0, 0, 0},
        {'a', 1, a, 0, 0, 1, 0},
        {0xAD, -1, 0, 0, 0, 0, 0},       // Default_Ignorable
        {0xE0001, -1, 0, 0, 0, 0, 0},
        {0x4E00, 4, fffd, 0, 0, 1, 1},   // absent: U+FFFD, counted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.cp);
        std::vector<PlainGlyph> out;
        uint32_t missing = 0;
        // `PushGlyph` appends one record for each code point and adds to `missing` without
        // resetting it, so both start afresh for each case.
        r.PushGlyph(2, c.cp, missing, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].glyph, c.glyph);
        EXPECT_FLOAT_EQ(out[0].advance, c.advance);
        EXPECT_EQ(out[0].lineFeed, c.lineFeed);
        EXPECT_EQ(out[0].breakableSpace, c.breakable);
        EXPECT_EQ(out[0].visible, c.visible);
        EXPECT_EQ(out[0].run, 2u);
        EXPECT_EQ(missing, c.missing);
    }
    // With ligatures on, a ligature glyph's code point is not text: it shows U+FFFD.
    {
        const FontRun lig = FontRun::Make(&view, 0.5f, 0, 400, 0);
        ASSERT_EQ(lig.ligatures, 1);
        std::vector<PlainGlyph> out;
        uint32_t missing = 0;
        lig.PushGlyph(0, 0x100005, missing, out);
        EXPECT_EQ(out[0].glyph, 4);
        EXPECT_EQ(missing, 1u);
        EXPECT_EQ(r.ligatures, 0);
        // This call appends to the same vector and keeps the earlier count, so its record is
        // `out[1]`. Index 5 is the ligature's own glyph, while the run above fell back to index 4,
        // U+FFFD.
        r.PushGlyph(0, 0x100005, missing, out);
        EXPECT_EQ(out[1].glyph, 5) << "letter spacing turned ligatures off";
    }
    // Without ligatures the synthetic code point is an ordinary glyph; without U+FFFD a
    // missing code point has no glyph at all.
    FontFace bare = Synthetic(400, 4, false);
    // Removing U+FFFD moves U+100005 from index 5 to 4, so the 4 expected below is the ligature
    // glyph and not the replacement character. The glyph is erased before the view is taken.
    bare.glyphs.erase(bare.glyphs.begin() + 4);
    const FontFaceView bv = FontFace::View(bare);
    const FontRun b = FontRun::Make(&bv, 0.5f, 0, 400, 0);
    std::vector<PlainGlyph> out;
    uint32_t missing = 0;
    b.PushGlyph(0, 0x100005, missing, out);
    // U+4E00 has neither a glyph nor a replacement, so its record is empty with no advance, but it
    // is still counted as missing. U+100005 was found, which keeps the count at 1.
    b.PushGlyph(0, 0x4E00, missing, out);
    EXPECT_EQ(out[0].glyph, 4);
    EXPECT_EQ(out[1].glyph, -1);
    EXPECT_EQ(out[1].advance, 0);
    EXPECT_EQ(missing, 1u);
}

TEST(FontRun, DefaultIgnorableRanges) {
    // The values sit at the ends of the ranges, and the second list holds code points just outside
    // them, so a bound that is off by one fails: U+180B and U+180F are in, U+180A and U+1810 are
    // out.
    const uint32_t in[] = {0xAD, 0x34F, 0x61C, 0x115F, 0x1160, 0x17B5, 0x180B, 0x180F, 0x200B, 0x200F, 0x202A,
                           0x202E, 0x2060, 0x206F, 0x3164, 0xFE00, 0xFE0F, 0xFEFF, 0xFFA0, 0xFFF0, 0xFFF8,
                           0x1BCA0, 0x1BCA3, 0x1D173, 0x1D17A, 0xE0000, 0xE0FFF};
    const uint32_t out[] = {0xAC, 0xAE, 0x350, 0x1161, 0x17B3, 0x180A, 0x1810, 0x200A, 0x2010, 0x2029, 0x202F,
                            0x205F, 0x2070, 0xFDFF, 0xFE10, 0xFF9F, 0xFFF9, 0x1BCA4, 0x1D172, 0x1D17B, 0xE1000, 'a'};
    for (uint32_t c : in) EXPECT_TRUE(IsDefaultIgnorable(c)) << std::hex << c;
    for (uint32_t c : out) EXPECT_FALSE(IsDefaultIgnorable(c)) << std::hex << c;
}

TEST(FontRun, DecodingDropsSequenceTailsAndMendsBadBytes) {
    struct Case {
        const char* name;
        std::string utf8;
        std::vector<uint32_t> drawn;
    };
    // A tail is dropped only where it continues an emoji: the letter after the joiner survives,
    // and U+FE0F after 'a' is passed on, to be given no glyph later as an ignorable. Each bad byte
    // gives its own U+FFFD, so the two-byte overlong form gives two. The literals are split before
    // "a" and "b" because a hex escape would otherwise swallow the letter as another digit.
    const Case cases[] = {
        {"zwj family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", {0x1F468}},
        {"skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {0x1F44D}},
        {"heart with FE0F", "\xE2\x9D\xA4\xEF\xB8\x8F!", {0x2764, '!'}},
        {"zwj then a letter", "\xF0\x9F\x91\xA8\xE2\x80\x8D" "a", {0x1F468, 'a'}},
        {"CR and BOM skipped", "a\r\n\xEF\xBB\xBF" "b", {'a', '\n', 'b'}},
        {"stray bytes", "a\x80\xC3", {'a', 0xFFFD, 0xFFFD}},
        {"overlong", "\xC0\xAF" "b", {0xFFFD, 0xFFFD, 'b'}},
        {"letters keep FE0F", "a\xEF\xB8\x8F", {'a', 0xFE0F}},
    };
    for (const Case& c : cases) {
        std::vector<DecodedCodePoint> out;
        DecodeParagraph(c.utf8, out);
        std::vector<uint32_t> got;
        for (const DecodedCodePoint& d : out) got.push_back(d.codePoint);
        EXPECT_EQ(got, c.drawn) << c.name;
        // `previous` holds the end of the last code point's bytes. The spans must ascend without
        // overlapping and stay inside the text; gaps are allowed, since skipped bytes such as the
        // CR belong to no code point.
        uint32_t previous = 0;
        for (const DecodedCodePoint& d : out) {
            EXPECT_GE(d.byte, previous) << c.name;
            EXPECT_LE(d.byte + d.length, c.utf8.size()) << c.name;
            previous = d.byte + d.length;
        }
    }
}

class FontRunDejaVu : public QvTest::TempDirTest {};

TEST_F(FontRunDejaVu, HintedAdvancesAndKerningMatchAnIndependentScript) {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    // A font that cannot be opened yields an empty vector without an exception, so nothing ahead
    // of `BuildFace` would report it.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    FontFace face;
    std::vector<uint8_t> texels;
    std::string error;
    ASSERT_TRUE(FontLoad::BuildFace(bytes.data(), bytes.size(), false, FontCharsetSpec{}, face, texels, error)) << error;
    // Makes sure the kerning loop below has enough pairs to compare.
    ASSERT_GT(face.kerning.size(), 100u);
    const FontFaceView view = FontFace::View(face);
    std::FILE* f = std::fopen("in.txt", "w");
    ASSERT_NE(f, nullptr);
    // `%a` writes hexadecimal floats, which carry the exact binary value; decimal text could round
    // the inputs and spoil the exact comparison at the end.
    std::fprintf(f, "face %a %a\n", double(face.unitsPerEm), double(face.bakePx));
    std::vector<float> ours;
    for (int px = 8; px <= 72; ++px) {
        // The script receives this rounded float scale rather than `px`, so both sides start from
        // the same number.
        const float scale = float(px) / face.bakePx;
        std::fprintf(f, "size %a\n", double(scale));
        const FontRun r = FontRun::Make(&view, scale, 0, 400, 0);
        for (const FontGlyph& g : face.glyphs) {
            std::fprintf(f, "adv %a\n", double(g.advance));
            // `ours` grows in step with the "adv" and "kern" lines. The results must come back one
            // per line in that same order; "face" and "size" lines have no result of their own.
            ours.push_back(r.Advance(g));
        }
        for (const FontKernPair& k : face.kerning) {
            std::fprintf(f, "kern %a\n", double(k.adjust));
            ours.push_back(r.Kerning(k.first, k.second));
        }
    }
    // Closing flushes the buffered text, which must be on disk before the script opens it. The
    // script inherits the working directory, so the relative names refer to the same files.
    std::fclose(f);
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_HINTED_METRICS + " in.txt out.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream results("out.txt");
    std::string line;
    size_t i = 0, differing = 0;
    while (std::getline(results, line)) {
        ASSERT_LT(i, ours.size());
        const float want = float(std::strtod(line.c_str(), nullptr));
        // The floats must be equal bit for bit in value, with no tolerance. `differing` counts
        // each mismatch, but only the first four are printed, so a broken formula does not flood
        // the log.
        if (ours[i] != want && ++differing < 5) ADD_FAILURE() << "value " << i << ": " << ours[i] << " vs " << want;
        ++i;
    }
    // Catches a script that stopped early; the assertion inside the loop catches one that wrote
    // too many lines.
    EXPECT_EQ(i, ours.size());
    EXPECT_EQ(differing, 0u);
}

}  // namespace

namespace {

// A face with hint rows from 8 px: only 14 px has a measured row (8, 10, 11), 15 px a row of
// zeros; metrics 1062, 1466, 1556 of 2048 units.
struct HintedFace {
    // Four bytes for each pixel size from 8 to 72. The face points at this array inside the same
    // object, so use the struct in place: a copy's face would still refer to the original's rows.
    int8_t rows[65 * 4] = {};
    FontFace face;
    HintedFace() {
        rows[4 * (14 - 8) + 0] = 8;
        rows[4 * (14 - 8) + 1] = 10;
        rows[4 * (14 - 8) + 2] = 11;
        face = Synthetic(400, 4, false);
        face.hintRows = rows;
        face.hintFirstPx = 8;
        face.hintRowCount = 65;
        face.hintUnitsPerEm = 2048;
        face.hintXHeight = 1062;
        face.hintCapHeight = 1466;
        face.hintAscender = 1556;
    }
};

TEST(RunHints, MetricHintsComeFromTheRowOfAnExactSize) {
    HintedFace hf;
    const FontFaceView view = FontFace::View(hf.face);
    struct Case {
        float px;
        bool valid;
        float hinted0;
    };
    // 14.0005 is close enough to 14 to use its row, while 14.5 lies between rows. 15 has a row,
    // but zeros count as unmeasured, and 7 is below the first row.
    const Case cases[] = {{14, true, 8}, {14.0005f, true, 8}, {14.5f, false, 0}, {15, false, 0}, {7, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.px);
        const FontRun r = FontRun::Make(&view, c.px / 32, 0, 400, 0);
        const RunMetricHint h = UiTextLayout::MetricHint(r);
        // Goes through the same float scale as the run, so that both see the same rounding. At 14
        // px the scaled values are 7.2598, 10.0215 and 10.6367.
        const double p = 32.0 * double(c.px / 32);
        EXPECT_FLOAT_EQ(h.scaled[0], float(1062 * p / 2048));
        EXPECT_FLOAT_EQ(h.scaled[2], float(1556 * p / 2048));
        EXPECT_EQ(h.valid, c.valid ? 1 : 0);
        if (c.valid) {
            EXPECT_EQ(h.hinted[0], c.hinted0);
        }
        if (!c.valid) {
            // Without a usable row the hinted values repeat the scaled ones, so a reader of
            // `hinted` gets no adjustment rather than zeros.
            EXPECT_EQ(h.hinted[0], h.scaled[0]);
        }
    }
    const FontFace bare = Synthetic(400, 4, false);
    const FontFaceView bv = FontFace::View(bare);
    const RunMetricHint none = UiTextLayout::MetricHint(FontRun::Make(&bv, 14.f / 32, 0, 400, 0));
    EXPECT_EQ(none.valid, 0);
    EXPECT_EQ(none.scaled[0], 0) << "no table: zeros";

    const RunMetricHint h = UiTextLayout::MetricHint(FontRun::Make(&view, 14.f / 32, 0, 400, 0));
    const RunPackedHint p = UiTextLayout::PackHint(h);
    ASSERT_EQ(p.valid, 1);
    for (int i = 0; i < 3; ++i) {
        // The low part holds the hinted height and the part above it the shift in 64ths of a
        // pixel, rounded down after adding a half. For the first value 8 - 7.2598 is 47.375 64ths,
        // so 47 x 256 + 8 = 12040; the second shifts by -1 and packs to -256 + 10 = -246.
        const int32_t d = int32_t(std::floor((double(h.hinted[i]) - h.scaled[i]) * 64 + 0.5));
        EXPECT_EQ(p.packed[i], d * 256 + int32_t(h.hinted[i])) << i;
    }
    RunMetricHint far = h;
    far.hinted[1] = 200;  // outside 1..127: this and the later values stay 0
    const RunPackedHint q = UiTextLayout::PackHint(far);
    EXPECT_EQ(q.valid, 0);
    EXPECT_EQ(q.packed[0], p.packed[0]);
    EXPECT_EQ(q.packed[1], 0);
    EXPECT_EQ(q.packed[2], 0);
}

TEST(RunHints, SmoothingAndMaskSizesFollowTheFaceFlagsAndSizeTable) {
    struct Case {
        const char* name;
        float px;
        uint8_t cff, unhinted, gasp;  // gasp: entries {8: 2, 0xFFFF: 10}
        uint16_t weight;
        uint8_t smoothing;
        float maskPx;
    };
    // Smoothing 0 goes with a mask size rounded to whole pixels and never below 1, so 0.3 becomes
    // 1. Smoothing 1 keeps the exact size. The synthesised bold in the last row gets a mask size
    // of 0.
    const Case cases[] = {
        {"small, no table", 14.3f, 0, 0, 0, 400, 0, 14},
        {"large, no table", 25.5f, 0, 0, 0, 400, 1, 25.5f},
        {"tiny", 0.3f, 0, 0, 0, 400, 0, 1},
        {"exact-size flag", 14.3f, 1, 0, 0, 400, 1, 14.3f},
        {"smooth-small flag", 14.3f, 0, 1, 0, 400, 1, 14.3f},
        {"table, symmetric entry", 14.3f, 0, 0, 1, 400, 1, 14.3f},
        {"table, first entry", 8, 0, 0, 1, 400, 0, 8},
        {"emboldened", 14, 0, 0, 0, 700, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FontFace f = Synthetic(400, 4, false);
        f.cffOutlines = c.cff;
        f.unhinted = c.unhinted;
        if (c.gasp) {
            f.gaspRangeCount = 2;
            // Each entry covers sizes up to and including its limit, so 8 px takes the first and
            // 14.3 px the second.
            f.gaspMaxPpem[0] = 8;
            f.gaspBehavior[0] = 2;
            f.gaspMaxPpem[1] = 0xFFFF;
            f.gaspBehavior[1] = 10;
        }
        const FontFaceView view = FontFace::View(f);
        TextLayout layout;
        UiTextLayout::RunHints({FontRun::Make(&view, c.px / 32, 0, c.weight, 0)}, layout);
        ASSERT_EQ(layout.runSizes.size(), 1u);
        EXPECT_EQ(layout.maskSmoothing[0], c.smoothing);
        EXPECT_FLOAT_EQ(layout.runSizes[0].maskPixelSize, c.maskPx);
        // Rounding touches the mask size alone; the run's own pixel size stays fractional.
        EXPECT_FLOAT_EQ(layout.runSizes[0].pixelSize, 32 * (c.px / 32));
    }
}

TEST(RunHints, QuadsOfHintedRunsGetBaselineOffsetsAndCapitalFlags) {
    HintedFace hf;
    const FontFaceView view = FontFace::View(hf.face);
    const FontFace bare = Synthetic(400, 4, false);
    const FontFaceView bv = FontFace::View(bare);
    TextLayout layout;
    struct Q {
        uint32_t cp, run;
        float baseline, y0;
        int16_t offset;
        uint8_t capital;
    };
    // The offset is baseline minus top in 64ths of a pixel: (20 - 9.5) x 64 = 672. It is -1 when
    // the top lies below the baseline, when the run has no valid hints, or when the distance is
    // too large: 2000 x 64 = 128000 does not fit 16 bits. The capital flag needs a hinted run but
    // not a usable offset, as the last two entries show.
    const Q qs[] = {{'A', 0, 20, 9.5f, 672, 1},  {'a', 0, 20, 9.5f, 672, 0},  {'5', 0, 20, 20, 0, 1},
                    {0xC9, 0, 20, 21, -1, 1},    {0xE9, 0, 20, 9, 704, 0},    {0x3A9, 0, 20, 9, 704, 1},
                    {0x3C9, 0, 20, 9, 704, 0},   {'A', 1, 20, 9.5f, -1, 0},   {'B', 0, 2000, 0, -1, 1}};
    for (const Q& q : qs) {
        GlyphQuad g;
        g.codePoint = q.cp;
        g.run = q.run;
        g.baseline = q.baseline;
        g.y0 = q.y0;
        layout.quads.push_back(g);
    }
    // `RunHints` fills in the quads already present in the layout, so they are added first. A
    // quad's `run` is an index into this list: 0 is the hinted face, 1 the bare one.
    UiTextLayout::RunHints({FontRun::Make(&view, 14.f / 32, 0, 400, 0), FontRun::Make(&bv, 14.f / 32, 0, 400, 0)},
                           layout);
    ASSERT_EQ(layout.packedHints.size(), 2u);
    EXPECT_EQ(layout.packedHints[0].valid, 1);
    EXPECT_EQ(layout.packedHints[1].valid, 0);
    for (size_t i = 0; i < layout.quads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(layout.quads[i].maskBaselineOffset, qs[i].offset);
        EXPECT_EQ(layout.quads[i].capitalOrDigit, qs[i].capital);
    }
    for (uint32_t c = 'A'; c <= 'Z'; ++c) EXPECT_TRUE(UiTextLayout::IsCapitalOrDigit(c));
    for (uint32_t c = 'a'; c <= 'z'; ++c) EXPECT_FALSE(UiTextLayout::IsCapitalOrDigit(c));
    EXPECT_FALSE(UiTextLayout::IsCapitalOrDigit(' '));
    EXPECT_TRUE(UiTextLayout::IsCapitalOrDigit(0x24F - 1));  // U+024E, capital Y with stroke
    // Capital and small letters alternate in this stretch of Latin, so the answer has to change
    // between neighbouring code points.
    EXPECT_FALSE(UiTextLayout::IsCapitalOrDigit(0x24F));
}

}  // namespace
