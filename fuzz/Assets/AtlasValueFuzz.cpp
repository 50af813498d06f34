// Outside atlas values: a taken layout always keeps the sheet rules, and a refused one
// leaves the output untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Assets/Catalogue.h"

using namespace Oskeldar::Quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SpriteSheet sheet{7, 7, 7, 7.0f};
    if (!ParseAtlasValue(text, sheet)) {
        if (!(sheet == SpriteSheet{7, 7, 7, 7.0f})) std::abort();
        return 0;
    }
    if (sheet.columns < 1 || sheet.rows < 1 || sheet.frames < 1) std::abort();
    if (uint32_t(sheet.frames) > uint32_t(sheet.columns) * sheet.rows) std::abort();
    if (!(sheet.fps > 0 && sheet.fps <= 120)) std::abort();
    return 0;
}
