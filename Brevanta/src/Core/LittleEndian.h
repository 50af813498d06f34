#pragma once
// Fixed-position little-endian loads and stores for the browser's file formats (cache
// index and head files, the Alt-Svc file), and big-endian loads for the image headers that
// use that order: byte by byte, so alignment and host order never matter.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Oskeldar::Brevanta::Core {

template <class T>
constexpr T LoadLe(const uint8_t* p) noexcept {
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = U(v | U(U(p[i]) << (8 * i)));
    return T(v);
}

template <class T>
constexpr T LoadBe(const uint8_t* p) noexcept {
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = U(U(v << 8) | U(p[i]));
    return T(v);
}

template <class T>
constexpr void StoreLe(uint8_t* p, T value) noexcept {
    using U = std::make_unsigned_t<T>;
    const U v = U(value);
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace Oskeldar::Brevanta::Core
