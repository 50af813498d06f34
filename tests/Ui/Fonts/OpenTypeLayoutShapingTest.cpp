// Kerning and ligatures of real faces against HarfBuzz shaping the same face with only the
// features the extractors read.
#include "Ui/Fonts/OpenTypeLayout.h"

#include <gtest/gtest.h>

#include "Ui/Fonts/FontBytes.h"

#include <hb.h>
#include <hb-ot.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

namespace {

// The order matters: the ligature test expects ligatures from the first face and none from the
// second. Both files must be installed at these paths.
const char* kFaces[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                        "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"};

// Owns the three HarfBuzz handles together with the bytes beneath them. The handles are plain
// pointers released in the destructor, so an object must not be copied; the tests build one local
// per face.
struct HbFace {
    // The blob refers to this memory without copying it, so the vector must not be resized or
    // reassigned while the handles live. It is destroyed only after the destructor body has
    // released them.
    std::vector<uint8_t> bytes;
    hb_blob_t* blob;
    hb_face_t* face;
    hb_font_t* font;
    explicit HbFace(const char* path) : bytes(FontBytes::ReadFile(path)) {
        blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()), HB_MEMORY_MODE_READONLY,
                              nullptr, nullptr);
        // Index 0 picks the first face in the file.
        face = hb_face_create(blob, 0);
        font = hb_font_create(face);  // scale = units per em: positions in font units
    }
    ~HbFace() {
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    // A character the face lacks yields glyph 0. Narrowing loses nothing, since OpenType glyph ids
    // are 16 bits wide, and it matches the type the extractors use.
    uint16_t Glyph(uint32_t cp) const {
        hb_codepoint_t g = 0;
        hb_font_get_nominal_glyph(font, cp, &g);
        return uint16_t(g);
    }
    // Shapes the text as Latin, left to right, with the listed features on and all others named off.
    std::vector<std::pair<uint16_t, int>> Shape(const std::string& text, const std::vector<std::string>& on) const {
        // HarfBuzz applies several of these features by default, so each must be switched off by
        // name or it would alter the result unseen. A tag asked for in "on" but missing from this
        // list would be ignored and keep its default.
        static const char* all[] = {"kern", "liga", "clig", "rlig", "ccmp", "calt", "rclt", "locl", "mark", "mkmk", "dlig"};
        std::vector<hb_feature_t> features;
        for (const char* tag : all) {
            hb_feature_t f{hb_tag_from_string(tag, 4), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
            // With on = {"kern"}, kern gets 1 and the other ten tags get 0, over the whole buffer.
            f.value = std::find(on.begin(), on.end(), tag) != on.end() ? 1 : 0;
            features.push_back(f);
        }
        hb_buffer_t* buf = hb_buffer_create();
        hb_buffer_add_utf8(buf, text.data(), int(text.size()), 0, int(text.size()));
        // Direction, script and language are fixed rather than guessed from the text, so every
        // sequence is shaped by the same rules, punctuation-only pairs included.
        hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
        hb_buffer_set_script(buf, HB_SCRIPT_LATIN);
        hb_buffer_set_language(buf, hb_language_from_string("en", 2));
        hb_shape(font, buf, features.data(), unsigned(features.size()));
        unsigned count = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
        std::vector<std::pair<uint16_t, int>> out;
        // After shaping, the codepoint field holds a glyph id, no longer a character. The values
        // are copied out here because both arrays belong to the buffer destroyed next.
        for (unsigned i = 0; i < count; ++i) out.push_back({uint16_t(info[i].codepoint), pos[i].x_advance});
        hb_buffer_destroy(buf);
        return out;
    }
};

TEST(OpenTypeKerningShaping, PrintableAsciiPairsMatchHarfBuzz) {
    for (const char* path : kFaces) {
        HbFace hb(path);
        std::vector<uint16_t> list;
        for (uint32_t cp = 0x20; cp < 0x7F; ++cp) list.push_back(hb.Glyph(cp));
        // Several characters may share one glyph, glyph 0 among them, so the list is sorted and
        // stripped of repeats before extraction.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        std::vector<GlyphKernPair> pairs;
        ASSERT_TRUE(OpenTypeKerning::ExtractPairs(hb.bytes.data(), hb.bytes.size(), list.data(), uint32_t(list.size()), pairs));
        std::map<std::pair<uint16_t, uint16_t>, int> ours;
        // Should a pair come back twice, the later value would stand, unlike the ligature test
        // below, where the first one does.
        for (const auto& p : pairs) ours[{p.first, p.second}] = p.adjustment;
        int kerned = 0;
        for (uint32_t a = 0x20; a < 0x7F; ++a)
            for (uint32_t b = 0x20; b < 0x7F; ++b) {
                const std::string text{char(a), char(b)};
                auto shaped = hb.Shape(text, {"kern"});
                // One glyph per character is needed for the subtraction below; with only kern on,
                // nothing should merge the two.
                ASSERT_EQ(shaped.size(), 2u);
                const int plain = int(hb_font_get_glyph_h_advance(hb.font, shaped[0].first));
                // Pair kerning shows up as a change to the first glyph's advance. If the plain
                // advance is 1000 and the shaped one 940, the pair must carry -60. Both are in
                // font units, so no scaling is applied to the extracted value.
                const int want = shaped[0].second - plain;
                auto it = ours.find({hb.Glyph(a), hb.Glyph(b)});
                // A pair missing from the extraction counts as zero, so the extractor may leave
                // out pairs that do not kern, but HarfBuzz must then show no change for them
                // either.
                const int got = it == ours.end() ? 0 : it->second;
                EXPECT_EQ(got, want) << path << " '" << text << "'";
                kerned += want != 0;
            }
        EXPECT_GT(kerned, 50) << path;  // the faces do kern: the comparison is not of zeros only
    }
}

TEST(OpenTypeLigaturesShaping, RulesMatchHarfBuzz) {
    // The same four features are used for shaping here and for collecting lookups further down;
    // the two lists must stay in step.
    const std::vector<std::string> features = {"ccmp", "rlig", "liga", "clig"};
    for (const char* path : kFaces) {
        HbFace hb(path);
        std::string letters;
        for (char c = 'a'; c <= 'z'; ++c) letters += c;
        for (char c = 'A'; c <= 'Z'; ++c) letters += c;
        std::map<uint16_t, char> byGlyph;
        std::vector<uint16_t> list;
        for (char c : letters) {
            list.push_back(hb.Glyph(uint8_t(c)));
            // The reverse map turns a rule's glyphs back into text that HarfBuzz can shape. If two
            // letters shared a glyph, the later letter would stand for both.
            byGlyph[list.back()] = c;
        }
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        std::vector<LigatureRule> rules;
        ASSERT_TRUE(OpenTypeLigatures::Extract(hb.bytes.data(), hb.bytes.size(), list.data(), uint32_t(list.size()), rules));
        std::map<std::string, uint16_t> ours;
        for (const LigatureRule& r : rules) {
            std::string text;
            // at() throws when a component is not one of the listed glyphs, so a rule reaching
            // outside the requested letters fails the test rather than being skipped.
            for (int k = 0; k < r.componentCount; ++k) text += byGlyph.at(r.components[k]);
            ours.emplace(text, r.ligature);  // the first rule for a sequence is the one applied
        }
        // Every rule: HarfBuzz shapes its letters into that one ligature glyph.
        for (const auto& [text, glyph] : ours) {
            auto shaped = hb.Shape(text, features);
            ASSERT_EQ(shaped.size(), 1u) << path << " " << text;
            EXPECT_EQ(shaped[0].first, glyph) << path << " " << text;
        }
        // Every two-, three- and four-letter sequence HarfBuzz ligates (to one glyph) has a rule.
        int ligated = 0;
        for (char a : letters)
            for (char b : letters) {
                // A third of -1 means a two-letter text, so one loop covers both lengths: 52 * 52
                // * 53 = 143312 texts for each face.
                for (int third = -1; third < int(letters.size()); ++third) {
                    std::string text{a, b};
                    if (third >= 0) text += letters[size_t(third)];
                    auto shaped = hb.Shape(text, features);
                    // Only texts that collapse completely count. Three letters of which two join
                    // give two glyphs and are passed over; the joined pair is checked as a text of
                    // its own.
                    if (shaped.size() != 1) continue;
                    ++ligated;
                    EXPECT_EQ(ours.count(text), 1u) << path << " " << text;
                }
            }
        // Four letters: only letters that HarfBuzz finds among the inputs of the four
        // features' lookups can be components, so the sequences are made of those.
        hb_set_t* lookups = hb_set_create();
        hb_set_t* inputs = hb_set_create();
        // HB_TAG_NONE ends the list, which is passed without a length. The two null arguments in
        // the call below leave scripts and languages unrestricted.
        const hb_tag_t tags[] = {HB_TAG('c', 'c', 'm', 'p'), HB_TAG('r', 'l', 'i', 'g'), HB_TAG('l', 'i', 'g', 'a'),
                                 HB_TAG('c', 'l', 'i', 'g'), HB_TAG_NONE};
        hb_ot_layout_collect_lookups(hb.face, HB_OT_TAG_GSUB, nullptr, nullptr, tags, lookups);
        // Starting from HB_SET_VALUE_INVALID makes hb_set_next begin with the first member. The
        // input glyphs of all the lookups gather in one set.
        for (hb_codepoint_t l = HB_SET_VALUE_INVALID; hb_set_next(lookups, &l);)
            hb_ot_layout_lookup_collect_glyphs(hb.face, HB_OT_TAG_GSUB, l, nullptr, inputs, nullptr, nullptr);
        std::string components;
        for (char c : letters)
            if (hb_set_has(inputs, hb.Glyph(uint8_t(c)))) components += c;
        hb_set_destroy(inputs);
        hb_set_destroy(lookups);
        // All 52 letters would give over 7.3 million four-letter texts to shape; three components
        // give 81.
        for (char a : components)
            for (char b : components)
                for (char c : components)
                    for (char d : components) {
                        const std::string text{a, b, c, d};
                        // The counter carries on from the shorter texts, so the totals checked
                        // below cover all three lengths.
                        if (hb.Shape(text, features).size() != 1) continue;
                        ++ligated;
                        EXPECT_EQ(ours.count(text), 1u) << path << " " << text;
                    }
        if (path == kFaces[0]) {
            EXPECT_GE(components.size(), 3u) << components;  // f, i and l at least
        }
        // DejaVu Sans ligates "fi" and "fl"; Liberation Sans ligates no letters at all.
        if (path == kFaces[0]) {
            // A map counts each key as 0 or 1, so a sum of 2 means both rules were extracted.
            EXPECT_EQ(ours.count("fi") + ours.count("fl"), 2u);
            EXPECT_GT(ligated, 1);
        } else {
            // Both sides must be empty: HarfBuzz joined nothing, and the extractor, which still
            // reported success, invented no rules.
            EXPECT_EQ(ligated, 0);
            EXPECT_TRUE(ours.empty());
        }
    }
}

}  // namespace
