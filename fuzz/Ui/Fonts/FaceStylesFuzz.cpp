// Feeds arbitrary file bytes to the style reader of system font families, through the same
// offset reads the file reader makes, seeded with small real and variable faces. No read
// goes past the file, and a face gives at most 64 styles.
#include "Ui/Fonts/SystemFonts.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    uint64_t requested = 0;
    const std::vector<FontLoad::FaceStyle> styles =
        FontLoad::ReadFaceStyles(file.size(), [&](uint64_t offset, uint64_t length, uint8_t* out) {
            if (offset > file.size() || length > file.size() - offset) std::abort();  // the reader checks first
            requested += length;
            std::copy(file.begin() + long(offset), file.begin() + long(offset + length), out);
            return true;
        });
    if (styles.size() > 64) std::abort();
    if (!styles.empty() && size < 12 + 16) std::abort();
    // The header, the directory, and each of at most 64 records' table once.
    if (requested > 12 + 16ull * 64 + 64ull * size) std::abort();
    return 0;
}
