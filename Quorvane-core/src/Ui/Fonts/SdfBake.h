#pragma once
// The SDF bake: TrueType/OpenType bytes to a cooked font. Glyphs are chosen by a charset,
// each rendered into a single-channel signed distance field, packed on shelves into one
// atlas, metrics converted to 8.8, kerning optionally probed pair by pair, and a U+FFFD
// replacement guaranteed. The cook bakes whole faces; the run-time loader bakes with a
// wanted list so that only the code points a page uses pay for a distance field.
#include "Ui/Fonts/Charset.h"
#include "Ui/Fonts/QvFont.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct SdfBakeSettings {
    uint16_t bakePx = 48;         // must be non-zero
    uint8_t sdfPadding = 4;       // texels of field around every box, each side
    float distanceRange = 8.0f;   // px the full 0..255 range covers; at most 2 * padding
    uint16_t atlasWidth = 512;    // first page width; the packer may double it
    std::string charset = FontLoad::kDefaultCharset;
    bool emScale = false;         // on: units-per-em maps to bakePx; off: ascender - descender
    bool probeKerning = false;
    std::vector<uint32_t> extraGlyphIds;  // glyphs by index, beyond the charset
    uint32_t extraCodepointBase = 0;      // code point of an extra glyph: base + index
    std::vector<uint32_t> wantedCodepoints;  // ascending; non-empty: only these get fields
    // On: every field from stb_truetype's own search, all edges for every texel. The pruned
    // search gives the same bytes; tests and the bench hold it to this one.
    bool perTexelSearch = false;
    // On: fields this process already rendered from the same bytes at the same size,
    // padding and range are copied, not searched again; the bytes come out the same.
    bool reuseFields = false;
};

// Work of the pruned distance search over one bake (all zero with perTexelSearch).
struct SdfFieldWork {
    uint64_t texels = 0;
    uint64_t edgeTests = 0;      // edge boxes measured against a texel's best distance so far
    uint64_t edgeDistances = 0;  // edges whose nearest points were solved for a texel
    uint64_t fallbackTexels = 0; // texels walked again edge by edge in stb_truetype's order
    uint64_t crossings = 0;      // row crossings tested for a texel's winding
    uint64_t reusedFields = 0;   // fields copied from an earlier bake (reuseFields)
};

struct SdfBakeResult {
    QvFont font;                  // font.atlas points into pixels
    std::vector<uint8_t> pixels;
    ParsedCharset parsedCharset;
    std::vector<float> exactUvs;  // 4 per glyph record with a wanted list, else empty
    SdfFieldWork work;
};

// One glyph during a bake.
struct BakedGlyph {
    uint32_t codepoint = 0;
    uint32_t glyphIndex = 0;      // 0 for the synthesized replacement
    uint8_t* field = nullptr;     // texels or null; released when the bake ends
    bool stbField = false;        // field came from stb_truetype (released with stbtt_FreeSDF)
    int32_t width = 0, height = 0;  // box in texels, padding included
    int32_t left = 0, top = 0;      // box offsets from pen and baseline, px, y down
    float advance = 0;
    int32_t x = 0, y = 0;           // atlas position, set by the packer
};

namespace SdfBake {

inline constexpr int kOnEdge = 128;
inline constexpr int kGutter = 1;
inline constexpr int kMaxAtlasSide = 4096;
inline constexpr uint32_t kKerningProbeCap = 1024;

class GlyphLookup;

bool Bake(const uint8_t* data, uint64_t size, const SdfBakeSettings& settings, SdfBakeResult& result, std::string& error);
// The same, for a caller whose lookup already passed the range check over these very
// bytes: the check is not walked again. A lookup opened over other bytes, or not opened,
// counts for nothing and the bytes are checked here.
bool Bake(const uint8_t* data, uint64_t size, const SdfBakeSettings& settings, SdfBakeResult& result, std::string& error,
          const GlyphLookup& opened);
bool BakeFile(const std::string& path, const SdfBakeSettings& settings, SdfBakeResult& result, std::string& error);
std::string BakeKey(const SdfBakeSettings& settings);
// Drops the fields kept for reuseFields bakes.
void ForgetReusedFields();

bool CheckRangeAgainstPadding(const SdfBakeSettings& settings, std::string& error);
std::vector<uint32_t> ExpandCharset(const ParsedCharset& charset);
bool CheckGlyphMetrics(const BakedGlyph& glyph, std::string& error);

// Shelf packer ("shelf1"): cells left to right in record order, 1-texel gutters.
bool PackShelves(std::vector<BakedGlyph>& records, int width, int& height, std::string& error, bool includeBoxOnly);
bool PackGrowing(std::vector<BakedGlyph>& records, int startWidth, int& width, int& height, std::string& error);
bool PackWanted(std::vector<BakedGlyph>& records, int startWidth, std::vector<float>& exactUvs, int& width, int& height,
                std::string& error);

// Glyph lookups of a face through the bake's stb_truetype, opened only after the range check
// (SfntCheck) passes. The face bytes must outlive the lookup. One thread at a time.
class GlyphLookup {
public:
    GlyphLookup();
    ~GlyphLookup();
    GlyphLookup(const GlyphLookup&) = delete;
    GlyphLookup& operator=(const GlyphLookup&) = delete;
    // False with "the font's tables are malformed: " and the check's reason (for a CFF
    // charstring, the glyph and what it breaks), or "stb_truetype could not parse the font".
    bool Open(const uint8_t* data, uint64_t size, std::string& error);
    // 0 for code points the face lacks, and for cmap entries past the face's glyphs.
    uint32_t Index(uint32_t codepoint) const;
    uint32_t GlyphCount() const;
    // Font units, y up; false when the glyph has no box.
    bool Box(uint32_t glyph, int& x0, int& y0, int& x1, int& y1) const;
    int Advance(uint32_t glyph) const;  // hmtx advance width, font units

private:
    friend bool Bake(const uint8_t*, uint64_t, const SdfBakeSettings&, SdfBakeResult&, std::string&, const GlyphLookup&);
    struct State;
    State* s_;
};

// The charset's code points that the face maps to a glyph other than 0, ascending; false
// when the face fails the range check or stb_truetype cannot open it.
bool MappedCodepoints(const uint8_t* data, uint64_t size, const ParsedCharset& charset, std::vector<uint32_t>& out);

// The field of a hollow box for faces without U+FFFD; false when it cannot be allocated.
bool SynthesizeReplacement(BakedGlyph& glyph, float ascenderPx, const SdfBakeSettings& settings);

}  // namespace SdfBake
}  // namespace Oskeldar::Quorvane::Ui
