#pragma once
// The CSS vocabularies: every name the engine understands maps to a small 1-based id
// (0 = none) through a constant, ASCII-case-insensitive table, and back to its name.
// All lookups take the bytes as written in the source, allocate nothing and keep nothing.
#include <cstdint>
#include <optional>
#include <string_view>

#include "Css/CssNameTable.h"

namespace Oskeldar::Brevanta::Css {

struct CssAtRules {
    static constexpr uint32_t kCount = 17;
    static std::optional<uint8_t> Find(std::string_view name) noexcept;  // without the "@"
    static std::string_view Name(uint32_t id) noexcept;
    static const CssNameTable& Table() noexcept;
};

struct CssFunctions {
    static constexpr uint32_t kCount = 162;
    static std::optional<uint8_t> Find(std::string_view name) noexcept;  // without the "("
    static std::string_view Name(uint32_t id) noexcept;
    static const CssNameTable& Table() noexcept;
};

struct CssKeywords {
    static constexpr uint32_t kCount = 470;
    static std::optional<uint16_t> Find(std::string_view name) noexcept;
    static std::string_view Name(uint32_t id) noexcept;
    static const CssNameTable& Table() noexcept;
};

// A unit as stored: a value v written in the unit is v * multiplier / divisor of `unit`.
struct CssUnitConversion {
    uint8_t unit;
    uint16_t multiplier;
    uint16_t divisor;
    friend bool operator==(const CssUnitConversion&, const CssUnitConversion&) = default;
};

struct CssUnits {
    static constexpr uint32_t kCount = 45;
    static constexpr uint8_t kPx = 1, kPercent = 2, kEm = 3, kEx = 4, kCh = 6, kRem = 9, kVw = 15,
                             kVh = 16, kVmin = 19, kVmax = 20, kFr = 45;
    // Absolute units other than px are converted to px and not remembered.
    static std::optional<CssUnitConversion> Find(std::string_view unit) noexcept;
    static std::string_view Name(uint32_t id) noexcept;
    static const CssNameTable& Table() noexcept;
    static const CssNameTable& AbsoluteTable() noexcept;
};

struct CssNamedColors {
    static constexpr uint32_t kCount = 148;
    // Packed red | green << 8 | blue << 16 | alpha << 24; every named colour is opaque.
    static std::optional<uint32_t> Find(std::string_view name) noexcept;
    static const CssNameTable& Table() noexcept;
};

struct CssPseudoNames {
    static constexpr uint32_t kCount = 144;
    static constexpr uint8_t kClass = 1, kFunctionalClass = 2, kElement = 4, kFunctionalElement = 8;
    // How a name may be used (the bits above); 0 for an unknown name.
    static uint8_t Kind(std::string_view name) noexcept;
    static std::string_view Name(uint32_t id) noexcept;
    static const CssNameTable& Table() noexcept;
};

struct CssSelectorComponents {
    static constexpr uint32_t kCount = 91;
    static std::optional<uint8_t> Find(std::string_view name) noexcept;
    static std::string_view Name(uint32_t id) noexcept;
    static const CssNameTable& Table() noexcept;
};

struct RadialExtent {
    static std::optional<uint8_t> Find(std::string_view name) noexcept;  // 1..4
    static std::string_view Name(uint32_t id) noexcept;
};

struct RadialShape {
    static std::optional<uint8_t> Find(std::string_view name) noexcept;  // 1..2
    static std::string_view Name(uint32_t id) noexcept;
};

// ASCII-case-insensitive equality: only A-Z and a-z fold.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

}  // namespace Oskeldar::Brevanta::Css
