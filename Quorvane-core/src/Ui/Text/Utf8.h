#pragma once
// UTF-8 of UI texts, one code point at a time. Bytes that do not form a well-formed
// sequence (overlong forms, surrogates, values above U+10FFFF, stray continuation bytes,
// sequences cut by the end of the view) decode as U+FFFD with length 1, so a caller always
// moves on by at least one byte and never reads past the view. Any thread.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Oskeldar::Quorvane::Ui {

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;

// The sequence at `position`: its length in the high 32 bits, the code point in the low
// 32. A position at or past the end gives U+FFFD with length 1 and reads nothing.
uint64_t DecodeUtf8(const uint8_t* data, size_t size, size_t position);
inline uint64_t DecodeUtf8(std::string_view text, size_t position) {
    return DecodeUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size(), position);
}
inline uint32_t Utf8CodePoint(uint64_t decoded) { return uint32_t(decoded); }
inline uint32_t Utf8Length(uint64_t decoded) { return uint32_t(decoded >> 32); }

}  // namespace Oskeldar::Quorvane::Ui
