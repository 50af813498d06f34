#pragma once
// The tagged value record of every declared, initial and cascaded value. Values never own
// memory: list items and texts are indexes into the style context's tables, so values are
// copied and compared bytewise and a context rolls back by cutting counts.
#include <bit>
#include <cstdint>

namespace Oskeldar::Brevanta::Css {

enum class CssValueKind : uint8_t {
    None = 0,
    Keyword = 1,
    Length = 2,
    Percentage = 3,
    CalcSum = 4,
    Number = 5,
    Integer = 6,
    Color = 7,
    Time = 8,
    Angle = 9,
    String = 10,
    Url = 11,
    List = 12,
    Identifier = 13,
    Function = 14,
    CurrentColor = 64,
    Inherit = 65,
    Initial = 66,
    Unset = 67,
    RawText = 68,
    PendingSubstitution = 69,
};

struct CssValue {
    CssValueKind kind;
    uint8_t aux;     // unit id of a length, else 0
    uint16_t count;  // items of a list, calc sum or function; property id of a pending substitution
    uint32_t a;      // payload, fixed-point number (signed), first item index or text offset
    uint32_t b;      // float payload, packed colour, function id (low byte) or text length

    constexpr int32_t SignedA() const { return static_cast<int32_t>(a); }
    constexpr float FloatB() const { return std::bit_cast<float>(b); }

    static constexpr CssValue Make(CssValueKind k, uint8_t aux = 0, uint16_t count = 0, uint32_t a = 0, uint32_t b = 0) {
        return CssValue{k, aux, count, a, b};
    }
    static constexpr CssValue Keyword(uint16_t id) { return Make(CssValueKind::Keyword, 0, 0, id); }
    // px: 1/64 px steps; every other unit: 1/10000 steps.
    static constexpr CssValue Length(uint8_t unit, int32_t fixed) {
        return Make(CssValueKind::Length, unit, 0, static_cast<uint32_t>(fixed));
    }
    // 1/10000 of a percent.
    static constexpr CssValue Percentage(int32_t fixed) { return Make(CssValueKind::Percentage, 0, 0, static_cast<uint32_t>(fixed)); }
    static constexpr CssValue CalcSum(uint16_t terms, uint32_t first) { return Make(CssValueKind::CalcSum, 0, terms, first); }
    static constexpr CssValue Number(float v) { return Make(CssValueKind::Number, 0, 0, 0, std::bit_cast<uint32_t>(v)); }
    static constexpr CssValue Integer(int32_t v) { return Make(CssValueKind::Integer, 0, 0, static_cast<uint32_t>(v)); }
    // Packed red | green << 8 | blue << 16 | alpha << 24.
    static constexpr CssValue Color(uint32_t packed) { return Make(CssValueKind::Color, 0, 0, 0, packed); }
    static constexpr CssValue TimeMs(int32_t ms) { return Make(CssValueKind::Time, 0, 0, static_cast<uint32_t>(ms)); }
    static constexpr CssValue AngleDeg(float deg) { return Make(CssValueKind::Angle, 0, 0, 0, std::bit_cast<uint32_t>(deg)); }
    static constexpr CssValue String(uint32_t offset, uint32_t length) { return Make(CssValueKind::String, 0, 0, offset, length); }
    static constexpr CssValue Url(uint32_t offset, uint32_t length) { return Make(CssValueKind::Url, 0, 0, offset, length); }
    static constexpr CssValue List(uint16_t items, uint32_t first) { return Make(CssValueKind::List, 0, items, first); }
    static constexpr CssValue Identifier(uint32_t offset, uint32_t length) {
        return Make(CssValueKind::Identifier, 0, 0, offset, length);
    }
    static constexpr CssValue Function(uint8_t functionId, uint16_t args, uint32_t first) {
        return Make(CssValueKind::Function, 0, args, args ? first : 0, functionId);
    }
    static constexpr CssValue RawText(uint32_t offset, uint32_t length) { return Make(CssValueKind::RawText, 0, 0, offset, length); }
    static constexpr CssValue Pending(uint16_t propertyId, uint32_t offset, uint32_t length) {
        return Make(CssValueKind::PendingSubstitution, 0, propertyId, offset, length);
    }
    static constexpr CssValue Simple(CssValueKind k) { return Make(k); }

    friend constexpr bool operator==(const CssValue&, const CssValue&) = default;
};
static_assert(sizeof(CssValue) == 12);

}  // namespace Oskeldar::Brevanta::Css
