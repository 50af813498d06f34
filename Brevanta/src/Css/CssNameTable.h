#pragma once
// Constant, ASCII-case-insensitive name tables: open addressing over a power-of-two bucket
// array, with each name's first and last eight bytes kept as 64-bit words so that a probe
// compares a candidate with two masked operations. Tables are built during compilation.
#include <array>
#include "Host/AsciiText.h"
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Oskeldar::Brevanta::Css {

struct CssNameBucket {
    uint16_t id;      // identifier stored here, 0 = empty bucket
    uint16_t length;  // length of that name
    uint32_t hash;    // hash of that name
};

struct CssNameEntry {
    uint64_t first;      // first min(length, 8) bytes, little-endian, zero-extended
    uint64_t last;       // last 8 bytes when length > 8, else 0
    uint64_t firstMask;  // 0x20 in every byte of `first` that holds an ASCII letter
    uint64_t lastMask;
};

// A view of one built table; the storage lives in a constant of the defining file.
struct CssNameTable {
    const std::string_view* names;
    uint32_t count;
    const CssNameBucket* buckets;
    uint32_t bucketCount;
    const CssNameEntry* entries;
    uint64_t longest;

    // The identifier of `name` (1-based), 0 when unknown.
    uint16_t Lookup(std::string_view name) const noexcept;
    // The stored name of an identifier; empty outside 1..count.
    std::string_view Name(uint32_t id) const noexcept {
        return id >= 1 && id <= count ? names[id - 1] : std::string_view();
    }
};

namespace NameTableDetail {

constexpr uint64_t kHashMulLast = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kHashMulFirst = 0x9E3779B97F4A7C15ULL;
constexpr uint64_t kFoldBits = 0x2020202020202020ULL;

constexpr bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr unsigned char FoldAscii(unsigned char c) { return static_cast<unsigned char>(Quorvane::AsciiLower(char(c))); }

// Little-endian load of `count` bytes starting at `at`, zero-extended.
constexpr uint64_t LoadBytes(std::string_view s, size_t at, size_t count) {
    uint64_t v = 0;
    for (size_t i = 0; i < count; ++i) v |= uint64_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}
constexpr uint64_t LetterMask(std::string_view s, size_t at, size_t count) {
    uint64_t v = 0;
    for (size_t i = 0; i < count; ++i)
        if (IsAsciiLetter(static_cast<unsigned char>(s[at + i]))) v |= uint64_t(0x20) << (8 * i);
    return v;
}

constexpr uint32_t HashWords(uint64_t first, uint64_t last, size_t n) {
    const size_t d = n < 8 ? n : 8;
    const uint64_t foldFirst = n > 0 ? (kFoldBits >> (8 * (8 - d))) : 0;
    const uint64_t foldLast = n > 8 ? kFoldBits : 0;
    const uint64_t a = (((last | foldLast) + uint64_t(n)) * kHashMulLast) >> 32;
    const uint64_t b = ((first | foldFirst) * kHashMulFirst) >> 32;
    return static_cast<uint32_t>(a ^ b);
}

constexpr uint32_t Hash(std::string_view s) {
    const size_t n = s.size();
    return HashWords(LoadBytes(s, 0, n < 8 ? n : 8), n > 8 ? LoadBytes(s, n - 8, 8) : 0, n);
}

constexpr bool EqualFolded(std::string_view a, std::string_view b) { return Quorvane::EqualsIgnoreAsciiCase(a, b); }

constexpr size_t BucketsFor(size_t n) {
    size_t b = 1;
    while (b < 2 * n) b <<= 1;
    return b;
}

}  // namespace NameTableDetail

template <size_t N>
struct CssNameTableStorage {
    static constexpr size_t kBuckets = NameTableDetail::BucketsFor(N);
    std::array<std::string_view, N> names{};
    std::array<CssNameBucket, kBuckets> buckets{};
    std::array<CssNameEntry, N> entries{};
    uint64_t longest = 0;
    uint32_t longestProbe = 0;  // most buckets any inserted name lies past its home bucket
    uint32_t inserted = 0;      // names inserted (repeats are not)

    // The same lookup as CssNameTable::Lookup, usable during compilation.
    constexpr uint16_t Find(std::string_view name) const {
        if (name.empty() || name.size() > longest) return 0;
        const uint32_t h = NameTableDetail::Hash(name);
        for (size_t at = h & (kBuckets - 1);; at = (at + 1) & (kBuckets - 1)) {
            const CssNameBucket& b = buckets[at];
            if (b.id == 0) return 0;
            if (b.hash == h && NameTableDetail::EqualFolded(names[b.id - 1], name)) return b.id;
        }
    }

    constexpr CssNameTable View() const {
        return {names.data(), uint32_t(N), buckets.data(), uint32_t(kBuckets), entries.data(), longest};
    }
};

// Inserts the names in identifier order; a repeated name (ignoring ASCII case) keeps only
// its first occurrence in the buckets.
template <size_t N>
consteval CssNameTableStorage<N> BuildNameTable(const std::array<std::string_view, N>& names) {
    using namespace NameTableDetail;
    CssNameTableStorage<N> t{};
    t.names = names;
    constexpr size_t B = CssNameTableStorage<N>::kBuckets;
    for (size_t i = 0; i < N; ++i) {
        const std::string_view s = names[i];
        const size_t n = s.size();
        const size_t d = n < 8 ? n : 8;
        t.entries[i] = {LoadBytes(s, 0, d), n > 8 ? LoadBytes(s, n - 8, 8) : 0, LetterMask(s, 0, d),
                        n > 8 ? LetterMask(s, n - 8, 8) : 0};
        if (n > t.longest) t.longest = n;
        // A repeat has the same hash and home bucket, so it shows up on the probe path.
        const uint32_t h = Hash(s);
        size_t at = h & (B - 1);
        uint32_t probe = 0;
        bool repeat = false;
        while (t.buckets[at].id != 0) {
            const CssNameBucket& b = t.buckets[at];
            if (b.hash == h && b.length == n && EqualFolded(names[b.id - 1], s)) repeat = true;
            at = (at + 1) & (B - 1);
            ++probe;
        }
        if (repeat) continue;
        t.buckets[at] = {uint16_t(i + 1), uint16_t(n), h};
        if (probe > t.longestProbe) t.longestProbe = probe;
        ++t.inserted;
    }
    return t;
}

}  // namespace Oskeldar::Brevanta::Css
