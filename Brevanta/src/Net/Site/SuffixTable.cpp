#include "Net/Site/SuffixTable.h"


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
    // Walk the front-coded block keeping how many leading bytes of the current name equal
    // the key (`matched`): a name sharing fewer bytes with its predecessor than that sorts
    // after the key (the block is sorted), one sharing more differs where its predecessor
    // did, so only names sharing exactly `matched` bytes need their bytes compared.
    const char* p = table.data + table.blocks[lo];
    const char* end = table.data + table.blocks[lo + 1];
    std::size_t matched = 0;
    bool first = true;
    while (p < end) {
        auto shared = static_cast<unsigned char>(p[0]);
        auto rest = static_cast<unsigned char>(p[1]);
        const char* suffix = p + 2;
        auto flags = static_cast<std::uint8_t>(p[2 + rest]);
        p += 3 + rest;
        if (!first && shared < matched) return {};
        if (first || shared == matched) {
            std::size_t length = std::size_t{shared} + rest;
            std::size_t m = shared;
            while (m < length && m < key.size() && suffix[m - shared] == key[m]) ++m;
            if (m == length && m == key.size()) return {flags, true};
            // Past the key: this name and every later one sort after it.
            if (m < length && (m == key.size() || static_cast<unsigned char>(suffix[m - shared]) >
                                                     static_cast<unsigned char>(key[m])))
                return {};
            matched = m;
        }
        first = false;
    }
    return {};
}

}  // namespace Oskeldar::Brevanta::Fetch
