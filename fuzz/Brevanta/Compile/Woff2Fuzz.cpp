// The WOFF2 decoder on arbitrary bytes through the font loader's callback: a failure gives
// no output and the "WOFF2: " text; a success is an sfnt or collection whose offset tables
// and table records all lie inside the output and whose tables are 4-aligned.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Compile/Woff2.h"

using namespace Oskeldar::Brevanta::Compile;

namespace {
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

void CheckFont(const std::vector<uint8_t>& out, uint64_t at) {
    if (at + 12 > out.size()) std::abort();
    const uint32_t n = Be16(out.data() + at + 4);
    if (at + 12 + 16ull * n > out.size()) std::abort();
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* r = out.data() + at + 12 + 16 * i;
        const uint64_t offset = Be32(r + 8), length = Be32(r + 12);
        if (offset % 4 || offset + length > out.size()) std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    std::string error;
    if (!Woff2DecodeCallback(data, size, out, error)) {
        if (!out.empty() || error.rfind("WOFF2: ", 0) != 0 || error.size() <= 7) std::abort();
        return 0;
    }
    if (out.size() > 31457280 || out.size() < 12) std::abort();
    if (Be32(out.data()) == 0x74746366) {  // "ttcf"
        const uint32_t fonts = Be32(out.data() + 8);
        if (12 + 4ull * fonts > out.size()) std::abort();
        for (uint32_t f = 0; f < fonts; ++f) CheckFont(out, Be32(out.data() + 12 + 4 * f));
    } else {
        CheckFont(out, 0);
    }
    return 0;
}
