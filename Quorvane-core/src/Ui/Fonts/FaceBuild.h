#pragma once
// The run-time face build: one font file's bytes to a FontFace at a fixed em of 48 px
// (scale 48 / units per em): glyph metrics, hmtx advances, line metrics, x-height, hint rows
// of a few known Windows faces, gasp, ligatures and kerning keyed by code point, the glyphs
// shaping reaches and the face's HarfBuzz copy, and, when a render device exists, an SDF atlas. Faces are range-checked before stb_truetype reads them.
//
// Runs on a font-load worker over bytes the job owns: every call here is a pure function of
// its arguments and the constant hint table, safe from any thread.
#include "Ui/Fonts/FontRegistry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct FontCharsetSpec {
    std::string charset;                // charset text; empty: the default run-time charset
    uint16_t atlasWidth = 512;          // first atlas page width
    uint8_t ligatures = 1;              // build the ligature table
    std::vector<uint32_t> codepoints;   // ascending; the code points that get cells at once
};

struct KnownFaceHint {
    const char* file;  // a label only
    uint32_t checkSumAdjustment;
    uint16_t unitsPerEm;
    uint16_t xHeight, capHeight, ascender;
    int16_t descender;
    const int8_t* rows;  // 65 rows of 4 for 8 to 72 px, or null where no rows were measured
};

namespace FontLoad {

inline constexpr float kRuntimeBakePx = 48;
inline constexpr uint32_t kMaxLigatures = 4096;
// Glyphs beyond the charset that shaping may reach, per face.
inline constexpr uint32_t kMaxShapingGlyphs = 8192;

// The 16 Windows faces whose hinted heights are known.
const std::vector<KnownFaceHint>& KnownFaceHints();

// The whole file; false with "cannot read <path>".
bool ReadSource(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Replaces `data`/`size` with a static instance at `wght` (kept in `storage`) unless wght is
// 0 or less, or the face's weight axis has exactly that default.
bool InstanceVariable(float wght, const uint8_t*& data, size_t& size, std::vector<uint8_t>& storage,
                      std::string& error);

bool BuildFace(const uint8_t* data, size_t size, bool bakeSdf, const FontCharsetSpec& spec, FontFace& face,
               std::vector<uint8_t>& texels, std::string& error);

}  // namespace FontLoad
}  // namespace Oskeldar::Quorvane::Ui
