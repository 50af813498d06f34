#pragma once
// Character encoding labels and names: the vocabulary that Content-Type parameters and
// meta declarations name encodings with. Only the lookups live here; nothing decodes.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Encodings {

inline constexpr std::uint8_t kUtf8 = 1;
inline constexpr std::uint8_t kWindows1252 = 22;
inline constexpr std::uint8_t kReplacement = 37;
inline constexpr std::uint8_t kUtf16Be = 38;
inline constexpr std::uint8_t kUtf16Le = 39;
inline constexpr std::uint8_t kXUserDefined = 40;
inline constexpr std::uint8_t kEncodingCount = 40;
inline constexpr unsigned kLabelCount = 228;

// The encoding id (1..40) a label names. Leading and trailing TAB, LF, FF, CR and space
// are ignored and ASCII letters match in either case. NotInTable for anything else,
// the empty label included.
Core::Result<std::uint8_t> LookupLabel(std::string_view label) noexcept;

// "UTF-8" ... "x-user-defined"; IndexOutOfTable for 0 and ids above 40.
Core::Result<std::string_view> Name(std::uint8_t id) noexcept;

// The label at a sorted position (0..227), for tests and diagnostics.
std::string_view LabelAt(unsigned index) noexcept;

}  // namespace Oskeldar::Brevanta::Encodings
