// Feeds arbitrary images to the cooked-font reader; every accepted image must keep its
// tables and atlas view inside the buffer, and serialising it again must reproduce it:
// the image written from what was read reads back as the same font.
#include "Ui/Fonts/QvFont.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

namespace {

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Copy into an exact-size heap buffer so AddressSanitizer sees any read past the end.
    std::vector<uint8_t> image(data, data + size);
    QvFont font;
    std::string error;
    if (!QvFont::Parse(image.data(), image.size(), font, error)) return 0;
    if (font.atlas < image.data() || font.atlas + font.atlasByteCount > image.data() + image.size()) std::abort();
    std::vector<uint8_t> again = QvFont::Serialize(font);
    QvFont back;
    if (!QvFont::Parse(again.data(), again.size(), back, error)) std::abort();
    if (back.fieldMode != font.fieldMode || back.atlasWidth != font.atlasWidth || back.atlasHeight != font.atlasHeight ||
        back.bakePx != font.bakePx || !SameBits(back.distanceRange, font.distanceRange) ||
        !SameBits(back.ascent, font.ascent) || !SameBits(back.descent, font.descent) ||
        !SameBits(back.lineGap, font.lineGap) || back.charsetKey != font.charsetKey ||
        back.charsetKeyHash != font.charsetKeyHash)
        std::abort();
    if (back.glyphs.size() != font.glyphs.size() || back.kerning.size() != font.kerning.size() ||
        back.atlasByteCount != font.atlasByteCount)
        std::abort();
    if (!font.glyphs.empty() &&
        std::memcmp(back.glyphs.data(), font.glyphs.data(), font.glyphs.size() * sizeof(QvFontGlyph)) != 0)
        std::abort();
    if (!font.kerning.empty() &&
        std::memcmp(back.kerning.data(), font.kerning.data(), font.kerning.size() * sizeof(QvFontKern)) != 0)
        std::abort();
    if (font.atlasByteCount && std::memcmp(back.atlas, font.atlas, font.atlasByteCount) != 0) std::abort();
    return 0;
}
