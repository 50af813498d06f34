#pragma once
// Range checks of an sfnt face before stb_truetype reads it. stb_truetype trusts every
// offset, length, count and index in the file; web fonts are hostile input, so the face's
// table directory and every table the SDF bake reaches through stb_truetype (cmap, head,
// hhea, hmtx, maxp, loca, glyf, kern, GPOS, CFF) are walked here the way stb_truetype will
// walk them, against the buffer; every CFF glyph's Type 2 charstring is run as stb_truetype
// runs it, with its subroutines, before any outline is built. A face that passes can be handed to stbtt_InitFont and the
// glyph calls for any glyph index below `numGlyphs`.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ui::SfntCheck {

struct Face {
    uint32_t faceOffset = 0;   // start of the face's offset table in the buffer
    uint32_t numGlyphs = 0;    // maxp's count; glyph indexes at or above it are not in the face
    uint32_t cffOffset = 0;    // the CFF table, 0 for TrueType outlines
    uint32_t cffLength = 0;
    // CFF only: the vertices stb_truetype's shape of each glyph holds, counted by the check.
    std::vector<uint32_t> cffVertices;
};

// True when stb_truetype may read the buffer's first face; false with a reason otherwise.
// Thread-safe: reads only the buffer.
bool Check(const uint8_t* data, uint64_t size, Face& face, std::string& why);

}  // namespace Oskeldar::Quorvane::Ui::SfntCheck
