/*
 * Pins down how the font registry hands out ids, rejects malformed faces and falls back to a
 * default face, and how a glyph is looked up by code point. The registry is process-wide state, so
 * the tests that touch it run in a fixture that resets it before and after each one. Faces enter
 * ready through Register, or pending through Reserve and are later settled by Fulfil or
 * MarkFailed; a revision counter tells whether the usable faces changed. The lookup tests work on
 * local faces alone and compare FindGlyph with independent searches over the same sorted table.
 */
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/SdfBake.h"
#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

const char* kFontRegistryDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The log checks look for these exact texts, so rewording a message in the registry means changing
// it here too.
const std::string kGlyphMessage =
    "[ERROR] FontRegistry::Register: glyph table is not sorted by codepoint -- the shaper binary-searches it, so "
    "this would mis-resolve glyphs rather than fail.";
const std::string kKernMessage =
    "[ERROR] FontRegistry::Register: kerning table is not sorted by (first, second) -- the shaper binary-searches it.";
const std::string kEmptyMessage =
    "[ERROR] FontRegistry::Register: refusing a face with no glyphs -- it would shape every string to nothing.";

// Smallest font that Register accepts: a single glyph cannot be out of order and the kerning table
// stays empty. The braces fill QvFontGlyph by position, so reordering its fields would change the
// meaning of these numbers.
QvFont OneGlyphFont(uint32_t codepoint = 'A') {
    QvFont f;
    f.bakePx = 32;
    f.glyphs.push_back(QvFontGlyph{codepoint, 0, 0, 65535, 65535, 256, 0, 0, 0, 0, 0});
    return f;
}

// Keeps the code points in the order given and does not sort them, which lets a test build an
// invalid face on purpose, such as {9, 3}. An empty list gives the glyphless face used as a
// placeholder for Reserve.
FontFace FaceOf(std::vector<uint32_t> codepoints) {
    FontFace face;
    for (uint32_t c : codepoints) face.glyphs.push_back(FontGlyph{c});
    return face;
}

class FontRegistryTest : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        // Ids, the default face and the revision are compared with absolute values such as 1u and
        // 0u, which hold only when each test starts from an empty registry.
        FontRegistry::ResetForTesting();
    }
    void TearDown() override {
        FontRegistry::ResetForTesting();
        QvTest::TempDirTest::TearDown();
    }
};

TEST_F(FontRegistryTest, IdSpaceEndsAt255) {
    const QvFont font = OneGlyphFont();
    // Ids start at 1 because 0 is kept for "the default face" in lookups and for "refused" in
    // return values. ASSERT stops at the first wrong id instead of repeating the failure up to 255
    // times.
    for (uint32_t i = 1; i <= 255; ++i) ASSERT_EQ(FontRegistry::Register(font, nullptr), i);
    const uint32_t revision = FontRegistry::Revision();
    EXPECT_EQ(FontRegistry::Register(font, nullptr), 0u);
    EXPECT_TRUE(QvTest::LogHas(
        "[ERROR] FontRegistry::Register: the id space is exhausted (255 fonts). ui_font is UINT8, so handing back a "
        "wrapped id would silently re-point every element carrying the old value -- refusing instead."));
    // The counter rests one past the largest value a UINT8 can hold, and the refused call moves
    // neither it nor the revision.
    EXPECT_EQ(FontRegistry::NextId(), 256u);
    EXPECT_EQ(FontRegistry::Revision(), revision);
    // The face itself is valid, so the 0 comes from the exhausted id space, which Reserve shares
    // with Register.
    EXPECT_EQ(FontRegistry::Reserve(FaceOf({1})), 0u);
    EXPECT_EQ(FontRegistry::DefaultId(), 1u);
}

TEST_F(FontRegistryTest, ValidationOrderAndMessages) {
    // Each row expects at most one message. Repeated code points and repeated pairs are accepted,
    // since the order need only be non-descending; {2, 0} may follow {1, 3} because the first
    // member decides before the second. The row with no glyphs and unsorted kerning expects the
    // kerning message, which shows that order is checked before emptiness.
    struct Case {
        std::vector<uint32_t> glyphs;
        std::vector<std::pair<uint32_t, uint32_t>> kerning;
        const std::string* message;  // null: accepted
    } cases[] = {
        {{0x41, 0x41, 0x42}, {{1, 2}, {1, 2}, {1, 3}, {2, 0}}, nullptr},
        {{0x42, 0x41}, {}, &kGlyphMessage},
        {{}, {{2, 1}, {1, 5}}, &kKernMessage},
        {{0x41}, {{1, 3}, {1, 2}}, &kKernMessage},
        {{}, {}, &kEmptyMessage},
    };
    for (const Case& c : cases) {
        FontFace face = FaceOf(c.glyphs);
        for (auto [a, b] : c.kerning) face.kerning.push_back({a, b, 0});
        // Counts are taken before the call and subtracted afterwards because the log accumulates
        // over the rows: the kerning message is expected from two of them, so an absolute count of
        // 1 would fail on the second.
        const int before[3] = {QvTest::LogCount(kGlyphMessage), QvTest::LogCount(kKernMessage),
                               QvTest::LogCount(kEmptyMessage)};
        EXPECT_EQ(FontRegistry::ValidateFace(face), c.message == nullptr);
        // The comparison is between addresses of the message constants, so a row must point at the
        // constant itself and not at a copy of its text.
        EXPECT_EQ(QvTest::LogCount(kGlyphMessage) - before[0], c.message == &kGlyphMessage ? 1 : 0);
        EXPECT_EQ(QvTest::LogCount(kKernMessage) - before[1], c.message == &kKernMessage ? 1 : 0);
        EXPECT_EQ(QvTest::LogCount(kEmptyMessage) - before[2], c.message == &kEmptyMessage ? 1 : 0);
    }
}

TEST_F(FontRegistryTest, DefaultFaceAndPendingResolution) {
    EXPECT_EQ(FontRegistry::Find(0), nullptr);
    // An empty face may be reserved although Register would refuse it; glyphs are demanded only
    // when the id is fulfilled.
    const uint32_t pending = FontRegistry::Reserve(FaceOf({}));
    ASSERT_EQ(pending, 1u);
    EXPECT_TRUE(FontRegistry::IsPending(pending));
    EXPECT_EQ(FontRegistry::Find(pending), nullptr);  // the only face: nothing to fall back on
    // Get returns the record of exactly that id in any state, while Find answers with a face that
    // can be drawn or null.
    EXPECT_NE(FontRegistry::Get(pending), nullptr);
    EXPECT_EQ(FontRegistry::Revision(), 0u);

    const uint32_t ready = FontRegistry::Register(OneGlyphFont(), nullptr);
    ASSERT_EQ(ready, 2u);
    // The default is the first face to become ready, not the lowest id: id 1 is still pending, so
    // id 2 takes the role and id 1 resolves to it.
    EXPECT_EQ(FontRegistry::DefaultId(), 2u);
    EXPECT_EQ(FontRegistry::Find(0), FontRegistry::Get(2));
    EXPECT_EQ(FontRegistry::Find(pending), FontRegistry::Get(2));
    // Ids that were never handed out give null even though a default exists; the fallback is for
    // known ids that are not ready. 300 also lies beyond the id range, so it must not be wrapped
    // to 44.
    EXPECT_EQ(FontRegistry::Find(3), nullptr);
    EXPECT_EQ(FontRegistry::Find(300), nullptr);

    // Fulfil of a ready id, Replace of a pending id or of id 0: refused, nothing changes.
    const uint32_t revision = FontRegistry::Revision();
    const FontFace* before = FontRegistry::Get(2);
    EXPECT_FALSE(FontRegistry::Fulfil(2, FaceOf({7, 8})));
    EXPECT_EQ(FontRegistry::Get(2)->glyphs.size(), 1u);
    EXPECT_FALSE(FontRegistry::Replace(pending, FaceOf({7})));
    EXPECT_FALSE(FontRegistry::Replace(0, FaceOf({7})));
    EXPECT_EQ(FontRegistry::Revision(), revision);

    // A refused fulfil leaves the id failed, still resolving to the default face.
    EXPECT_FALSE(FontRegistry::Fulfil(pending, FaceOf({9, 3})));
    EXPECT_EQ(FontRegistry::Get(pending)->state, uint8_t(FaceState::Failed));
    EXPECT_FALSE(FontRegistry::IsPending(pending));
    EXPECT_EQ(FontRegistry::Find(pending), before);
    // This face is valid, unlike the {9, 3} before it, so the refusal can only come from the id's
    // state.
    EXPECT_FALSE(FontRegistry::Fulfil(pending, FaceOf({1})));  // failed is final
    EXPECT_EQ(FontRegistry::Revision(), revision);

    // Replace keeps the record's address and moves the revision.
    ASSERT_TRUE(FontRegistry::Replace(2, FaceOf({1, 2, 3})));
    // Callers may hold the pointer from Get across a Replace: the contents change from one glyph
    // to three under the same address.
    EXPECT_EQ(FontRegistry::Get(2), before);
    EXPECT_EQ(FontRegistry::Get(2)->glyphs.size(), 3u);
    EXPECT_EQ(FontRegistry::Revision(), revision + 1);
    EXPECT_EQ(FontRegistry::DefaultId(), 2u);
}

TEST_F(FontRegistryTest, FirstFulfilledFaceBecomesDefault) {
    const uint32_t a = FontRegistry::Reserve(FaceOf({}));
    const uint32_t b = FontRegistry::Reserve(FaceOf({}));
    FontRegistry::MarkFailed(a);
    EXPECT_EQ(FontRegistry::Get(a)->state, uint8_t(FaceState::Failed));
    // Marking a failed id again changes nothing, and failures leave the revision at 0 because no
    // usable face appeared.
    FontRegistry::MarkFailed(a);
    EXPECT_EQ(FontRegistry::Revision(), 0u);
    const FontFace* record = FontRegistry::Get(b);
    ASSERT_TRUE(FontRegistry::Fulfil(b, FaceOf({0x20, 0x41})));
    EXPECT_EQ(FontRegistry::Get(b), record);
    EXPECT_EQ(FontRegistry::DefaultId(), b);
    EXPECT_EQ(FontRegistry::Revision(), 1u);
    // The failed id now resolves to b's record. Neither face was given an atlas, so the atlas
    // lookup that follows stays null.
    EXPECT_EQ(FontRegistry::Find(a), record);
    EXPECT_EQ(FontRegistry::FindAtlas(a), nullptr);
    FontRegistry::MarkFailed(b);  // a ready face is left alone
    EXPECT_EQ(FontRegistry::Get(b)->state, uint8_t(FaceState::Ready));
}

TEST_F(FontRegistryTest, FromQvFontScalesABakedFont) {
    SdfBakeSettings settings;
    settings.charset = "ascii";
    settings.bakePx = 24;
    settings.probeKerning = true;
    SdfBakeResult baked;
    std::string error;
    ASSERT_TRUE(SdfBake::BakeFile(kFontRegistryDejaVu, settings, baked, error)) << error;
    ASSERT_FALSE(baked.font.kerning.empty());
    int texture = 0;
    // The address of a local int stands in as a distinct non-null atlas pointer; the test only
    // compares it.
    auto* atlas = reinterpret_cast<Graphics::Texture*>(&texture);
    const FontFace face = FontFace::FromQvFont(baked.font, atlas);
    ASSERT_EQ(face.glyphs.size(), baked.font.glyphs.size());
    for (size_t i = 0; i < face.glyphs.size(); ++i) {
        const QvFontGlyph& g = baked.font.glyphs[i];
        const FontGlyph& f = face.glyphs[i];
        EXPECT_EQ(f.codepoint, g.codepoint);
        // Baked metrics are fixed point with 8 fractional bits, so a stored 640 becomes 2.5. Atlas
        // coordinates are instead spread over the full 16-bit range, where 65535 becomes 1.0.
        EXPECT_FLOAT_EQ(f.advance, g.advance / 256.0f);
        EXPECT_FLOAT_EQ(f.x0, g.left / 256.0f);
        EXPECT_FLOAT_EQ(f.y1, g.bottom / 256.0f);
        EXPECT_FLOAT_EQ(f.uMax, g.u1 / 65535.0f);
        EXPECT_FLOAT_EQ(f.vMin, g.v0 / 65535.0f);
    }
    EXPECT_FLOAT_EQ(face.kerning[0].adjust, baked.font.kerning[0].adjust / 256.0f);
    EXPECT_EQ(face.bakePx, 24.0f);
    EXPECT_EQ(face.atlasWidth, baked.font.atlasWidth);
    EXPECT_EQ(face.charsetKey, baked.font.charsetKey);
    EXPECT_EQ(face.atlas, atlas);
    // Weight, family and wants keep these empty values after conversion; the baked font supplies
    // none of them.
    EXPECT_EQ(face.weight, 0);
    EXPECT_TRUE(face.family.empty());
    EXPECT_EQ(face.wants, nullptr);
    const uint32_t id = FontRegistry::Register(baked.font, atlas);
    ASSERT_EQ(id, 1u);
    // Id 0 goes through the default face, which is the one just registered.
    EXPECT_EQ(FontRegistry::FindAtlas(0), atlas);
    const FontFaceView view = FontFace::View(*FontRegistry::Find(id));
    EXPECT_EQ(view.glyphCount, face.glyphs.size());
    EXPECT_NE(FontFace::FindGlyph(view, 'A'), 0xFFFFFFFFu);
    EXPECT_EQ(view.glyphs[FontFace::FindGlyph(view, 'A')].codepoint, uint32_t('A'));
}

TEST(FontFaceFindGlyph, AgreesWithLowerBound) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        FontFace face;
        const size_t n = rng() % 40;
        // Code points are drawn from 64 values, with the top bit set on some, so repeats are
        // common and a signed comparison would put the high ones on the wrong side. A size of 0 is
        // possible and covers the empty table.
        for (size_t i = 0; i < n; ++i) face.glyphs.push_back(FontGlyph{uint32_t(rng() % 64) | (rng() % 2 ? 0x80000000u : 0)});
        std::sort(face.glyphs.begin(), face.glyphs.end(),
                  [](const FontGlyph& a, const FontGlyph& b) { return a.codepoint < b.codepoint; });
        const FontFaceView view = FontFace::View(face);
        // 64 and 0xFFFFFFFF can never be in the table, as the low part stays below 64; the latter
        // is also the value that means "not found".
        for (uint32_t probe : {0u, 5u, 31u, 63u, 64u, 0x80000000u, 0x80000010u, 0xFFFFFFFFu}) {
            const auto it = std::lower_bound(face.glyphs.begin(), face.glyphs.end(), probe,
                                             [](const FontGlyph& g, uint32_t c) { return g.codepoint < c; });
            const bool present = it != face.glyphs.end() && it->codepoint == probe;
            const uint32_t found = FontFace::FindGlyph(view, probe);
            if (!present) {
                EXPECT_EQ(found, 0xFFFFFFFFu);
            } else {
                // With repeats, any entry carrying the code point is accepted here, not just the
                // first one.
                ASSERT_LT(found, n);
                EXPECT_EQ(face.glyphs[found].codepoint, probe);
            }
        }
    }
}

// Tables laid out as real faces are: an unbroken run from the first code point (where the
// glyph's place follows from its code point), broken by gaps and by a repeated code point.
// Every code point found is the very entry the binary search finds.
TEST(FontFaceFindGlyph, RunsFromTheFirstCodePointAnswerAsTheSearchDoes) {
    struct Table {
        const char* name;
        std::vector<uint32_t> codepoints;
    };
    // In the plain run 'A' sits at 0x41 - 0x20 = 33. Leaving out 'e' moves 'f' from 70 to 69, and
    // doubling 'a' moves 'b' from 66 to 67, so a place computed from the code point is wrong past
    // those spots. The last table breaks the run at its second entry.
    std::vector<uint32_t> ascii, gapped, repeated, late;
    for (uint32_t c = 0x20; c < 0x7F; ++c) ascii.push_back(c);
    for (uint32_t c = 0x20; c < 0x7F; ++c)
        if (c != 'e' && c != 'q') gapped.push_back(c);
    for (uint32_t c = 0xA0; c < 0x100; ++c) gapped.push_back(c);
    for (uint32_t c = 0x20; c < 0x7F; ++c) {
        repeated.push_back(c);
        if (c == 'a' || c == 'z') repeated.push_back(c);
    }
    for (uint32_t c = 0; c < 200; ++c) late.push_back(0x400 + 2 * c);
    const Table tables[] = {{"ascii", ascii}, {"gapped", gapped}, {"repeated", repeated}, {"late", late}};
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        FontFace face;
        for (uint32_t c : t.codepoints) face.glyphs.push_back(FontGlyph{c, float(face.glyphs.size())});
        const FontFaceView view = FontFace::View(face);
        // The range runs past the highest code point of all four tables, 0x58E, so misses below,
        // between and above the entries are covered.
        for (uint32_t probe = 0; probe < 0x700; ++probe) {
            // Stops at the first midpoint that matches, which settles which of two equal entries
            // is the answer. In the repeated table 'a' is at 65 and 66; the midpoints are 48, 73,
            // 61, 67, 64 and 66, so the answer is 66, where a lower bound would give 65. Changing
            // the midpoint formula would change the expected index.
            uint32_t low = 0, high = uint32_t(face.glyphs.size()), searched = 0xFFFFFFFFu;
            while (low < high) {
                const uint32_t mid = low + (high - low) / 2;
                if (face.glyphs[mid].codepoint == probe) {
                    searched = mid;
                    break;
                }
                if (face.glyphs[mid].codepoint < probe) low = mid + 1;
                else high = mid;
            }
            ASSERT_EQ(FontFace::FindGlyph(view, probe), searched) << std::hex << probe;
        }
    }
}

}  // namespace
