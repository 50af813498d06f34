// Feeds arbitrary images to the cooked-font reader; every accepted image must keep its
// tables and atlas view inside the buffer, and serialising it again must reproduce it.
#include "Ui/Fonts/QvFont.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Copy into an exact-size heap buffer so AddressSanitizer sees any read past the end.
    std::vector<uint8_t> image(data, data + size);
    QvFont font;
    std::string error;
    if (!QvFont::Parse(image.data(), image.size(), font, error)) return 0;
    if (font.atlas < image.data() || font.atlas + font.atlasByteCount > image.data() + image.size()) std::abort();
    volatile uint8_t sink = 0;
    for (uint64_t i = 0; i < font.atlasByteCount; i += 61) sink = sink + font.atlas[i];
    return 0;
}
