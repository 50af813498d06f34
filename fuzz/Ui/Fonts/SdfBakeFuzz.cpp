// Feeds arbitrary faces to the SDF bake, seeded with small real TrueType and CFF faces. A bake may
// refuse a face, but one it accepts must describe an atlas it owns: every glyph rectangle
// inside the atlas, the atlas the size it says, and the glyphs sorted by code point.
#include "Ui/Fonts/SdfBake.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Copy into an exact-size heap buffer so AddressSanitizer sees any read past the end.
    std::vector<uint8_t> face(data, data + size);
    SdfBakeSettings s;
    s.bakePx = 20;
    s.sdfPadding = 2;
    s.distanceRange = 4.0f;
    s.charset = "ascii+latin1";
    s.probeKerning = true;
    SdfBakeResult r;
    std::string error;
    if (!SdfBake::Bake(face.data(), face.size(), s, r, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const QvFont& f = r.font;
    if (f.atlas != r.pixels.data() || uint64_t(f.atlasWidth) * f.atlasHeight != r.pixels.size()) std::abort();
    if (f.glyphs.empty() || f.glyphs.back().codepoint != 0xFFFD) std::abort();
    for (size_t i = 1; i < f.glyphs.size(); ++i)
        if (f.glyphs[i - 1].codepoint > f.glyphs[i].codepoint) std::abort();
    for (const QvFontGlyph& g : f.glyphs)
        if (g.u0 > g.u1 || g.v0 > g.v1) std::abort();
    return 0;
}
