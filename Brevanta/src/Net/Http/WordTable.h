#pragma once
// A constant word list with a sorted index built at compile time, looked up by a
// lower-bound binary search under exact or ASCII-folded byte order.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace Oskeldar::Brevanta::Http {

constexpr char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Unsigned bytes over the common length, then the shorter first.
constexpr int CompareWords(std::string_view a, std::string_view b, bool folded) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(folded ? FoldAscii(a[i]) : a[i]);
        const auto y = static_cast<unsigned char>(folded ? FoldAscii(b[i]) : b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

template <size_t N>
struct WordTable {
    std::array<std::string_view, N> rows{};
    std::array<uint16_t, N> sorted{};
    bool folded = false;

    constexpr WordTable(const std::array<std::string_view, N>& words, bool fold) : rows(words), folded(fold) {
        for (size_t i = 0; i < N; ++i) sorted[i] = uint16_t(i);
        std::sort(sorted.begin(), sorted.end(), [this](uint16_t a, uint16_t b) {
            return CompareWords(rows[a], rows[b], folded) < 0;
        });
    }

    // For long lists whose order is computed ahead of time; check it with Ordered().
    constexpr WordTable(const std::array<std::string_view, N>& words, const std::array<uint16_t, N>& order,
                        bool fold)
        : rows(words), sorted(order), folded(fold) {}

    // Whether sorted is a permutation of the rows in strictly ascending order.
    constexpr bool Ordered() const {
        std::array<bool, N> seen{};
        for (size_t i = 0; i < N; ++i) {
            if (sorted[i] >= N || seen[sorted[i]]) return false;
            seen[sorted[i]] = true;
            if (i > 0 && CompareWords(rows[sorted[i - 1]], rows[sorted[i]], folded) >= 0) return false;
        }
        return true;
    }

    // Row position, or -1.
    constexpr int Find(std::string_view name) const {
        size_t first = 0, count = N;
        while (count > 0) {
            const size_t half = count / 2;
            const size_t mid = first + half;
            if (CompareWords(rows[sorted[mid]], name, folded) < 0) {
                first = mid + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        if (first == N || CompareWords(rows[sorted[first]], name, folded) != 0) return -1;
        return sorted[first];
    }

    // Whether the rows hold no two words equal under the table's comparison.
    constexpr bool Distinct() const {
        for (size_t i = 1; i < N; ++i)
            if (CompareWords(rows[sorted[i - 1]], rows[sorted[i]], folded) == 0) return false;
        return true;
    }
};

}  // namespace Oskeldar::Brevanta::Http
