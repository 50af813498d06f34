#pragma once
// The one string hash of the HTML tables: the atom table, the name tables, the duplicate
// attribute test and the class list cache all probe with it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Oskeldar::Brevanta::Html {

namespace detail {
constexpr std::uint64_t kHashK1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kHashK2 = 0xD6E8FEB86659FD93ull;

constexpr std::uint64_t Load64(const unsigned char* p) noexcept {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
constexpr std::uint64_t Load32(const unsigned char* p) noexcept {
    return std::uint64_t(p[0]) | (std::uint64_t(p[1]) << 8) | (std::uint64_t(p[2]) << 16) |
           (std::uint64_t(p[3]) << 24);
}
}  // namespace detail

constexpr std::uint64_t NameHash(const unsigned char* p, std::size_t size) noexcept {
    using namespace detail;
    const std::uint32_t n = static_cast<std::uint32_t>(size);
    std::uint64_t h = (std::uint64_t(n) + 1) * kHashK1;
    std::uint32_t remaining = n;
    while (remaining > 8) {
        h ^= Load64(p);
        h = (h ^ (h >> 32)) * kHashK2;
        h ^= h >> 29;
        p += 8;
        remaining -= 8;
    }
    if (remaining == 8) {
        h ^= Load64(p);
    } else if (remaining >= 4) {
        h ^= Load32(p) | (Load32(p + remaining - 4) << 32);
    } else if (remaining > 0) {
        h ^= std::uint64_t(p[0]) | (std::uint64_t(p[remaining / 2]) << 8) |
             (std::uint64_t(p[remaining - 1]) << 16);
    }
    std::uint64_t v = (h ^ (h >> 32)) * kHashK2;
    return v ^ (v >> 29);
}

constexpr std::uint64_t NameHash(std::string_view s) noexcept {
    if (std::is_constant_evaluated()) {
        unsigned char buf[64] = {};
        for (std::size_t i = 0; i < s.size() && i < sizeof(buf); ++i) buf[i] = static_cast<unsigned char>(s[i]);
        return NameHash(buf, s.size());
    }
    return NameHash(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Where a probe starts in a run-time hash table of 2^k slots (taken as ProbeStart & mask).
// The name hash alone is a poor slot for short keys: for a 4-byte key the two words it
// mixes in are the same bytes, which cancel in the low half, so masked low bits take only
// about a thousand distinct values and probe chains grow with the input. A Fibonacci
// multiply moves the well-mixed high bits down first.
constexpr std::uint64_t ProbeStart(std::uint64_t nameHash) noexcept {
    return (nameHash * detail::kHashK1) >> 32;
}

// Equal bytes, eight at a time with an overlapping last step.
inline bool BytesEqual(const void* a, const void* b, std::size_t n) noexcept {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t u, v;
            std::memcpy(&u, x + i, 8);
            std::memcpy(&v, y + i, 8);
            if (u != v) return false;
        }
        if (i == n) return true;
        std::uint64_t u, v;
        std::memcpy(&u, x + n - 8, 8);
        std::memcpy(&v, y + n - 8, 8);
        return u == v;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

}  // namespace Oskeldar::Brevanta::Html
