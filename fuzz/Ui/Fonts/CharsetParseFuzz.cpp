// Charset texts come from cook settings and from fallback chains named by pages. A parse
// either refuses with a message or gives ascending, disjoint, non-touching ranges within
// Unicode and the cap, and its canonical text parses to the same ranges and text again.
#include "Ui/Fonts/Charset.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ParsedCharset parsed;
    std::string error;
    if (!FontLoad::ParseCharset(text, parsed, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    uint64_t total = 0;
    for (size_t i = 0; i < parsed.ranges.size(); ++i) {
        const auto [lo, hi] = parsed.ranges[i];
        if (lo > hi || hi > 0x10FFFF) std::abort();
        if (i > 0 && uint64_t(parsed.ranges[i - 1].second) + 1 >= lo) std::abort();
        total += uint64_t(hi) - lo + 1;
    }
    if (total > FontLoad::kCharsetCap) std::abort();
    ParsedCharset again;
    if (!FontLoad::ParseCharset(parsed.text, again, error)) std::abort();
    if (again.ranges != parsed.ranges || again.text != parsed.text) std::abort();
    return 0;
}
