#include "Net/Site/SuffixTable.h"

#include <cstring>

namespace Oskeldar::Brevanta::Fetch {
namespace {

// Byte order; a shorter equal prefix sorts first (the generator's sort of bytes).
int CompareBytes(const char* a, std::size_t an, const char* b, std::size_t bn) noexcept {
    std::size_t n = an < bn ? an : bn;
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return an == bn ? 0 : (an < bn ? -1 : 1);
}

}  // namespace

SuffixLookup SuffixTableLookup(const SuffixTable& table, std::string_view key) noexcept {
    if (table.blockCount == 0 || key.size() > 256) return {};
    // Last block whose first name is not greater than the key.
    std::uint32_t lo = 0, hi = table.blockCount;
    while (hi - lo > 1) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        const char* e = table.data + table.blocks[mid];
        auto len = static_cast<unsigned char>(e[1]);
        if (CompareBytes(e + 2, len, key.data(), key.size()) <= 0)
            lo = mid;
        else
            hi = mid;
    }
    char scratch[256];
    const char* p = table.data + table.blocks[lo];
    const char* end = table.data + table.blocks[lo + 1];
    while (p < end) {
        auto shared = static_cast<unsigned char>(p[0]);
        auto rest = static_cast<unsigned char>(p[1]);
        std::size_t length = std::size_t{shared} + rest;
        if (length > sizeof scratch) return {};  // a corrupt table never overruns the scratch
        std::memcpy(scratch + shared, p + 2, rest);
        auto flags = static_cast<std::uint8_t>(p[2 + rest]);
        if (length == key.size() && std::memcmp(scratch, key.data(), length) == 0) return {flags, true};
        p += 3 + rest;
    }
    return {};
}

}  // namespace Oskeldar::Brevanta::Fetch
