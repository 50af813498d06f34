// Feeds arbitrary bytes to the paragraph decoder and the per-code-point records of a font run
// over a small face. Every drawn code point must lie inside the text, in order, be a valid
// scalar value, and become exactly one record whose glyph index lies inside the face.
#include "Ui/TextLayout/FontRun.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Ui/Fonts/FontRegistry.h"

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FontFace face = [] {
        FontFace f;
        f.bakePx = 32;
        f.unitsPerEm = 2048;
        f.distanceRange = 4;
        for (uint32_t cp : {0x20u, 0x41u, 0x61u, 0xA0u, 0x2764u, 0xFFFDu, 0x1F468u, 0x100001u}) {
            FontGlyph g;
            g.codepoint = cp;
            g.advance = 12.5f;
            g.x1 = 10;
            g.y0 = -20;
            f.glyphs.push_back(g);
        }
        FontLigature l;
        l.components[0] = 0x41;
        l.components[1] = 0x61;
        l.count = 2;
        l.glyph = 0x100001;
        f.ligatures = {l};
        return f;
    }();
    static const FontFaceView view = FontFace::View(face);
    const std::vector<uint8_t> bytes(data, data + size);  // exact size for AddressSanitizer
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<DecodedCodePoint> cps;
    DecodeParagraph(text, cps);
    const FontRun run = FontRun::Make(&view, size ? data[0] / 32.0f : 1, 0, uint16_t(size > 1 ? data[1] * 4 : 400), 1);
    std::vector<PlainGlyph> glyphs;
    uint32_t missing = 0, end = 0;
    for (const DecodedCodePoint& d : cps) {
        if (d.byte < end || d.length == 0 || d.length > 4 || size_t(d.byte) + d.length > size) std::abort();
        if (d.codePoint > 0x10FFFF || (d.codePoint >= 0xD800 && d.codePoint <= 0xDFFF)) std::abort();
        end = d.byte + d.length;
        run.PushGlyph(0, d.codePoint, missing, glyphs);
    }
    if (glyphs.size() != cps.size() || missing > cps.size()) std::abort();
    for (const PlainGlyph& g : glyphs)
        if (g.glyph < -1 || g.glyph >= int32_t(face.glyphs.size())) std::abort();
    return 0;
}
