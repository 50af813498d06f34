#include "Ui/Fonts/FaceBuild.h"

#include "Host/FileUtils.h"
#include "Ui/Fonts/Charset.h"
#include "Ui/Fonts/FaceMetrics.h"
#include "Ui/Fonts/OpenTypeLayout.h"
#include "Ui/Fonts/SdfBake.h"
#include "Ui/Fonts/Shaping.h"
#include "Ui/Fonts/VariableFont.h"

#include <algorithm>
#include <map>

namespace Oskeldar::Quorvane::Ui::FontLoad {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr int kHintFirstPx = 8, kHintRows = 65;

struct Row {
    int px;
    int8_t x, cap, asc, desc;
};

// Only the rows measured so far; every other size has no hint (0 in each column).
const int8_t* MakeRows(int8_t (&table)[kHintRows * 4], std::initializer_list<Row> rows) {
    for (const Row& r : rows) {
        int8_t* at = table + 4 * (r.px - kHintFirstPx);
        at[0] = r.x;
        at[1] = r.cap;
        at[2] = r.asc;
        at[3] = r.desc;
    }
    return table;
}

using CodepointsByGlyph = std::map<uint32_t, std::vector<uint32_t>>;

void AddGlyph(CodepointsByGlyph& map, std::vector<uint16_t>& list, uint32_t glyph, uint32_t cp) {
    if (glyph < 1 || glyph > 65535) return;
    list.push_back(uint16_t(glyph));
    map[glyph].push_back(cp);
}

void SortUnique(std::vector<uint16_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

uint32_t GlyphOf(const SdfBake::GlyphLookup& lookup, uint32_t cp) {
    const uint32_t g = cp < kSyntheticCodepointBase ? lookup.Index(cp) : cp - kSyntheticCodepointBase;
    return g < lookup.GlyphCount() ? g : 0;
}

FontGlyph MetricsGlyph(const SdfBake::GlyphLookup& lookup, uint32_t cp, uint32_t glyph, float s) {
    FontGlyph g;
    g.codepoint = cp;
    int x0, y0, x1, y1;
    if (lookup.Box(glyph, x0, y0, x1, y1)) {
        g.x0 = float(x0) * s;
        g.y0 = -float(y1) * s;
        g.x1 = float(x1) * s;
        g.y1 = -float(y0) * s;
    }
    return g;
}

}  // namespace

const std::vector<KnownFaceHint>& KnownFaceHints() {
    static const std::vector<KnownFaceHint> table = [] {
        static int8_t arialRows[kHintRows * 4] = {}, segoeRows[kHintRows * 4] = {};
        const int8_t* arial = MakeRows(arialRows, {{8, 0, 0, 0, 0},
                                        {10, 5, 0, 0, 0},
                                        {12, 7, 9, 9, 0},
                                        {13, 7, 10, 10, -3},
                                        {16, 9, 12, 12, -3},
                                        {48, 26, 35, 35, -10},
                                        {72, 38, 52, 52, -14}});
        const int8_t* segoe = MakeRows(segoeRows, {{12, 6, 9, 9, -3}, {14, 7, 0, 10, -3}, {16, 8, 11, 0, 0}, {18, 0, 13, 14, -4},
                                        {72, 36, 50, 53, -17}});
        return std::vector<KnownFaceHint>{
            {"arial.ttf", 0xC288F0AA, 2048, 1062, 1466, 1466, 0, arial},
            {"arialbd.ttf", 0x9CE8BA25, 2048, 1062, 1466, 1466, 0, nullptr},
            {"ariali.ttf", 0x509845B9, 2048, 1062, 1466, 1466, 0, nullptr},
            {"arialbi.ttf", 0x3C4A359F, 2048, 1062, 1466, 1466, 0, nullptr},
            {"times.ttf", 0x979AEBD3, 2048, 916, 1356, 1422, 0, nullptr},
            {"timesbd.ttf", 0x1354936D, 2048, 935, 1356, 1356, 0, nullptr},
            {"timesi.ttf", 0x2B90EC6B, 2048, 905, 1356, 1422, 0, nullptr},
            {"timesbi.ttf", 0x9E575F4C, 2048, 927, 1356, 1387, 0, nullptr},
            {"segoeui.ttf", 0x9A6C3DFD, 2048, 1024, 1434, 1516, 0, segoe},
            {"segoeuib.ttf", 0x4C89B170, 2048, 1024, 1434, 1516, 0, nullptr},
            {"segoeuii.ttf", 0xFFF76A23, 2048, 1024, 1434, 1517, 0, nullptr},
            {"segoeuiz.ttf", 0x80C0381E, 2048, 1024, 1434, 1516, 0, nullptr},
            {"consola.ttf", 0xC77E3CF8, 2048, 1004, 1307, 1413, 0, nullptr},
            {"consolab.ttf", 0x6DE0E121, 2048, 1016, 1307, 1413, 0, nullptr},
            {"consolai.ttf", 0x357A5533, 2048, 1004, 1307, 1413, 0, nullptr},
            {"consolaz.ttf", 0x068E1BAB, 2048, 1016, 1307, 1413, 0, nullptr},
        };
    }();
    return table;
}

bool ReadSource(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        error = "cannot read " + path;
        return false;
    }
    bytes.assign(text.begin(), text.end());
    return true;
}

bool InstanceVariable(float wght, const uint8_t*& data, size_t& size, std::vector<uint8_t>& storage,
                      std::string& error) {
    if (!(wght > 0)) return true;
    WeightAxisInfo axis;
    if (VariableFont::QueryWeightAxis(data, size, axis) && axis.def == wght) return true;
    std::vector<uint8_t> out;
    if (!VariableFont::Instantiate(data, size, wght, out, error)) return false;
    storage = std::move(out);
    data = storage.data();
    size = storage.size();
    return true;
}

bool BuildFace(const uint8_t* data, size_t size, bool bakeSdf, const FontCharsetSpec& spec, FontFace& face,
               std::vector<uint8_t>& texels, std::string& error) {
    face = FontFace{};
    texels.clear();
    FaceMetrics m;
    if (!FaceMetrics::Read(data, size, m)) {
        error = "not an OpenType face (head/hhea missing or unreadable)";
        return false;
    }
    SdfBake::GlyphLookup lookup;
    if (!lookup.Open(data, size, error)) return false;
    const float s = kRuntimeBakePx / float(m.units_per_em);
    const std::string charsetText = spec.charset.empty() ? std::string(kDefaultCharset) : spec.charset;
    ParsedCharset charset;
    if (!ParseCharset(charsetText, charset, error)) return false;

    std::vector<uint32_t> extraGlyphs;
    if (spec.ligatures) {
        CodepointsByGlyph byGlyph;
        std::vector<uint16_t> list;
        for (auto [lo, hi] : charset.ranges)
            for (uint64_t cp = lo; cp <= hi; ++cp) AddGlyph(byGlyph, list, lookup.Index(uint32_t(cp)), uint32_t(cp));
        SortUnique(list);
        std::vector<LigatureRule> rules;
        OpenTypeLigatures::Extract(data, size, list.data(), uint32_t(list.size()), rules);
        for (const LigatureRule& r : rules) {
            extraGlyphs.push_back(r.ligature);
            // Every combination of the components' code points, the first component outermost,
            // walked as an odometer so that a glyph many code points reach stops at the cap.
            const std::vector<uint32_t>* lists[4] = {};
            bool empty = false;
            for (int k = 0; k < r.componentCount; ++k) {
                lists[k] = &byGlyph[r.components[k]];
                empty |= lists[k]->empty();
            }
            size_t at[4] = {};
            while (!empty && face.ligatures.size() < kMaxLigatures) {
                FontLigature l;
                for (int k = 0; k < r.componentCount; ++k) l.components[k] = (*lists[k])[at[k]];
                l.count = r.componentCount;
                l.glyph = kSyntheticCodepointBase + r.ligature;
                face.ligatures.push_back(l);
                int k = r.componentCount - 1;
                while (k >= 0 && ++at[k] == lists[k]->size()) at[k--] = 0;
                if (k < 0) break;
            }
        }
        std::stable_sort(face.ligatures.begin(), face.ligatures.end(),
                         [](const FontLigature& a, const FontLigature& b) { return a.components[0] < b.components[0]; });
        std::sort(extraGlyphs.begin(), extraGlyphs.end());
        extraGlyphs.erase(std::unique(extraGlyphs.begin(), extraGlyphs.end()), extraGlyphs.end());
    }

    // Glyphs only shaping reaches (joining forms, conjuncts, composed marks) get records of
    // their own, so that a shaped run finds every glyph HarfBuzz hands back.
    {
        std::vector<uint32_t> shaped;
        for (auto [lo, hi] : charset.ranges)
            for (uint64_t cp = lo; cp <= hi; ++cp)
                if (Shaping::IsShapedScript(uint32_t(cp)) || Shaping::IsMark(uint32_t(cp)))
                    shaped.push_back(uint32_t(cp));
        if (!shaped.empty()) {
            for (uint32_t g : Shaping::SubstitutionClosure(data, size, shaped, kMaxShapingGlyphs))
                if (g < lookup.GlyphCount()) extraGlyphs.push_back(g);
            std::sort(extraGlyphs.begin(), extraGlyphs.end());
            extraGlyphs.erase(std::unique(extraGlyphs.begin(), extraGlyphs.end()), extraGlyphs.end());
        }
    }

    if (bakeSdf) {
        std::vector<uint32_t> wanted;
        if (!spec.codepoints.empty()) {
            wanted = spec.codepoints;
            for (const FontLigature& l : face.ligatures) {
                bool all = true;
                for (uint32_t k = 0; k < l.count && all; ++k)
                    all = std::binary_search(spec.codepoints.begin(), spec.codepoints.end(), l.components[k]);
                if (all) wanted.push_back(l.glyph);
            }
            std::sort(wanted.begin(), wanted.end());
            wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        }
        SdfBakeSettings settings;
        settings.bakePx = uint16_t(kRuntimeBakePx);
        settings.sdfPadding = 4;
        settings.distanceRange = 8;
        settings.atlasWidth = spec.atlasWidth;
        settings.charset = charsetText;
        settings.emScale = true;
        settings.probeKerning = false;
        settings.reuseFields = true;
        settings.extraGlyphIds = extraGlyphs;
        settings.extraCodepointBase = kSyntheticCodepointBase;
        settings.wantedCodepoints = wanted;
        SdfBakeResult baked;
        if (!SdfBake::Bake(data, size, settings, baked, error, lookup)) return false;
        FontFace cooked = FontFace::FromQvFont(baked.font, nullptr);
        face.glyphs = std::move(cooked.glyphs);
        if (baked.exactUvs.size() == 4 * face.glyphs.size()) {
            for (size_t i = 0; i < face.glyphs.size(); ++i) {
                face.glyphs[i].uMin = baked.exactUvs[4 * i];
                face.glyphs[i].vMin = baked.exactUvs[4 * i + 1];
                face.glyphs[i].uMax = baked.exactUvs[4 * i + 2];
                face.glyphs[i].vMax = baked.exactUvs[4 * i + 3];
            }
        }
        face.atlasWidth = cooked.atlasWidth;
        face.atlasHeight = cooked.atlasHeight;
        face.distanceRange = cooked.distanceRange;
        face.fieldMode = cooked.fieldMode;
        face.charsetKey = cooked.charsetKey;
        face.charsetKeyHash = cooked.charsetKeyHash;
        texels = std::move(baked.pixels);
    } else {
        bool replacement = false;
        for (auto [lo, hi] : charset.ranges)
            for (uint64_t cp = lo; cp <= hi; ++cp) {
                const uint32_t g = lookup.Index(uint32_t(cp));
                if (!g) continue;
                face.glyphs.push_back(MetricsGlyph(lookup, uint32_t(cp), g, s));
                replacement |= cp == kReplacement;
            }
        for (uint32_t g : extraGlyphs)
            if (g < lookup.GlyphCount()) face.glyphs.push_back(MetricsGlyph(lookup, kSyntheticCodepointBase + g, g, s));
        if (!replacement) {
            FontGlyph r;
            r.codepoint = kReplacement;
            face.glyphs.push_back(r);
        }
        std::stable_sort(face.glyphs.begin(), face.glyphs.end(),
                         [](const FontGlyph& a, const FontGlyph& b) { return a.codepoint < b.codepoint; });
        face.charsetKey = charset.text;
    }

    for (FontGlyph& g : face.glyphs)
        if (const uint32_t index = GlyphOf(lookup, g.codepoint)) g.advance = float(lookup.Advance(index)) * s;

    const LineMetrics lm = FaceMetrics::LineMetrics(m);
    face.ascent = float(lm.ascent) * s;
    face.descent = -float(lm.descent) * s;
    face.lineGap = float(lm.line_gap) * s;
    face.bakePx = kRuntimeBakePx;
    face.unitsPerEm = float(m.units_per_em);
    face.weight = int16_t(m.weight_class == 0 ? 400 : std::min<uint32_t>(m.weight_class, 1000));
    face.italic = m.italic;
    if (m.x_height > 0) {
        face.xHeight = float(m.x_height) * s;
    } else if (const uint32_t x = lookup.Index('x')) {
        int x0, y0, x1, y1;
        if (lookup.Box(x, x0, y0, x1, y1)) face.xHeight = float(y1) * s;
    }
    for (const KnownFaceHint& h : KnownFaceHints()) {
        if (h.checkSumAdjustment != m.head_checksum_adjustment || h.unitsPerEm != m.units_per_em || !h.rows) continue;
        face.hintRows = h.rows;
        face.hintFirstPx = kHintFirstPx;
        face.hintRowCount = kHintRows;
        face.hintUnitsPerEm = float(h.unitsPerEm);
        face.hintXHeight = h.xHeight;
        face.hintCapHeight = h.capHeight;
        face.hintAscender = h.ascender;
        break;
    }
    std::copy(m.gasp_max_ppem, m.gasp_max_ppem + 8, face.gaspMaxPpem);
    std::copy(m.gasp_behavior, m.gasp_behavior + 8, face.gaspBehavior);
    face.gaspRangeCount = m.gasp_range_count;
    face.gaspVersion = m.gasp_version;
    face.cffOutlines = m.cff_outlines;
    face.unhinted = m.unhinted;

    CodepointsByGlyph byGlyph;
    std::vector<uint16_t> list;
    for (const FontGlyph& g : face.glyphs) AddGlyph(byGlyph, list, GlyphOf(lookup, g.codepoint), g.codepoint);
    SortUnique(list);
    std::vector<GlyphKernPair> pairs;
    OpenTypeKerning::ExtractPairs(data, size, list.data(), uint32_t(list.size()), pairs);
    // A glyph that many code points reach multiplies its pairs; past the extraction's own
    // working budget the face keeps no kerning rather than gigabytes of it.
    uint64_t entries = 0;
    for (const GlyphKernPair& p : pairs) entries += uint64_t(byGlyph[p.first].size()) * byGlyph[p.second].size();
    const uint64_t budget = std::max<uint64_t>(face.glyphs.size(), 256) * 4096;
    if (entries * sizeof(FontKernPair) > budget) pairs.clear();
    for (const GlyphKernPair& p : pairs)
        for (uint32_t a : byGlyph[p.first])
            for (uint32_t b : byGlyph[p.second]) face.kerning.push_back({a, b, float(p.adjustment) * s});
    std::sort(face.kerning.begin(), face.kerning.end(), [](const FontKernPair& a, const FontKernPair& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    std::vector<std::pair<uint32_t, uint32_t>> glyphCodePoints;
    glyphCodePoints.reserve(face.glyphs.size());
    for (const FontGlyph& g : face.glyphs)
        if (g.codepoint < kSyntheticCodepointBase)
            if (const uint32_t index = lookup.Index(g.codepoint)) glyphCodePoints.emplace_back(index, g.codepoint);
    face.shaping = Shaping::MakeFace(data, size, std::move(glyphCodePoints));
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui::FontLoad
