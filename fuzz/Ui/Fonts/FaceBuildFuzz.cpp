// Feeds arbitrary face bytes to the run-time face build, seeded with small DejaVu,
// Liberation and CFF faces (URW, MathJax and Font Awesome cuts, hand-made charstrings); the
// last byte switches the SDF bake on or off. stb_truetype runs inside, so a face that slips
// past the range check shows up here as a read out of bounds.
// A built face keeps its glyph table sorted with U+FFFD present (metrics-only), its
// kerning sorted, at most 4,096 ligatures, and atlas texels of exactly its atlas size.
#include "Ui/Fonts/FaceBuild.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    const bool bake = size && (data[size - 1] & 1);
    FontCharsetSpec spec;
    spec.charset = "ascii+latin1+u+FB00-FB06";
    spec.codepoints = {'A', 'f', 'i', 'l', 0xE9};
    FontFace face;
    std::vector<uint8_t> texels;
    std::string error;
    if (!FontLoad::BuildFace(bytes.data(), bytes.size(), bake, spec, face, texels, error)) {
        if (error.empty() || !texels.empty()) std::abort();
        return 0;
    }
    auto byCodepoint = [](const FontGlyph& a, const FontGlyph& b) { return a.codepoint < b.codepoint; };
    if (face.glyphs.empty() || !std::is_sorted(face.glyphs.begin(), face.glyphs.end(), byCodepoint)) std::abort();
    if (!bake && !std::binary_search(face.glyphs.begin(), face.glyphs.end(), FontGlyph{0xFFFD}, byCodepoint)) std::abort();
    if (!std::is_sorted(face.kerning.begin(), face.kerning.end(), [](const FontKernPair& a, const FontKernPair& b) {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        }))
        std::abort();
    if (face.ligatures.size() > FontLoad::kMaxLigatures) std::abort();
    if (bake && texels.size() != size_t(face.atlasWidth) * face.atlasHeight) std::abort();
    if (face.weight < 1 || face.weight > 1000) std::abort();
    return 0;
}
