/*
 * Supplies the built-in fallback chains, merges sorted code-point lists and finds the lowest code
 * point that a set of chains covers. The argument-free lookup feeds the built-in table to the
 * general one and keeps the result in a function-local static. The merge is independent of both
 * and expects ascending inputs.
 */
#include "Ui/Media/Keys/FontFallback.h"

#include <string>

#include "Ui/Fonts/Charset.h"

namespace Oskeldar::Quorvane::Ui::FontFallback {

const std::vector<FallbackChain>& BuiltInChains() {
    static const std::vector<FallbackChain> chains = {
        {"Segoe UI Symbol", "u+2190-21FF+u+2300-23FF+u+25A0-25FF+u+2600-27BF+u+2B00-2BFF"},
        {"Segoe UI Emoji",
         "u+2300-23FF+u+25A0-25FF+u+2600-27BF+u+2B00-2BFF+u+1F000-1F2FF+u+1F300-1F64F+u+1F680-1F6FF+"
         "u+1F7E0-1F7FF+u+1F900-1F9FF+u+1FA70-1FAFF"},
    };
    return chains;
}

void MergeCodePointLists(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, std::vector<uint32_t>& out) {
    size_t i = 0, j = 0;
    out.reserve(out.size() + a.size() + b.size());
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) {
            out.push_back(a[i++]);
        } else if (b[j] < a[i]) {
            out.push_back(b[j++]);
        } else {
            // Equal heads advance both lists, but repeats within one list survive: {5, 5} merged
            // with {5} appends 5, 5.
            out.push_back(a[i]);
            ++i;
            ++j;
        }
    }
    out.insert(out.end(), a.begin() + long(i), a.end());
    out.insert(out.end(), b.begin() + long(j), b.end());
}

uint32_t LowestFallbackCodePoint(const std::vector<FallbackChain>& chains) {
    uint32_t lowest = 0x10FFFF;
    for (const FallbackChain& chain : chains) {
        ParsedCharset parsed;
        std::string error;
        // A chain with a null or unparsable charset is skipped, so the remaining chains still
        // count.
        if (!chain.charset || !FontLoad::ParseCharset(chain.charset, parsed, error)) continue;
        for (const auto& range : parsed.ranges)
            if (range.first < lowest) lowest = range.first;
    }
    return lowest;
}

uint32_t LowestFallbackCodePoint() {
    static const uint32_t lowest = LowestFallbackCodePoint(BuiltInChains());
    return lowest;
}

}  // namespace Oskeldar::Quorvane::Ui::FontFallback
