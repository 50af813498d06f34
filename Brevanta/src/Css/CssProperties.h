#pragma once
// The constant metadata of the 427 known properties: value types, keyword and identifier
// runs, shorthand longhands, logical-to-physical mapping, inheritance, cascade group and
// initial value. Built during compilation; read from any thread without locking.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Css/CssNameTable.h"
#include "Css/CssValue.h"

namespace Oskeldar::Brevanta::Css {

// Value type bits of CssPropertyInfo::valueTypes.
enum CssValueType : uint16_t {
    kTypeLength = 1 << 0,
    kTypePercentage = 1 << 1,
    kTypeNumber = 1 << 2,
    kTypeInteger = 1 << 3,
    kTypeColor = 1 << 4,
    kTypeString = 1 << 5,
    kTypeImage = 1 << 6,
    kTypeCustomIdent = 1 << 7,
    kTypeTime = 1 << 8,
    kTypeAngle = 1 << 9,
    kTypeFlex = 1 << 10,
    kTypeSeveral = 1 << 11,
};

// Shorthand forms.
enum CssShorthandForm : uint8_t {
    kFormSingle = 0, kFormBoxSides, kFormPair, kFormEachLonghand, kFormAnyOrder, kFormFont, kFormFlex,
    kFormWhiteSpace, kFormGridLines, kFormAnimation, kFormGridTemplate, kFormGrid, kFormByName,
};

constexpr uint8_t kNotAnimatable = 17;

struct CssPropertyInfo {
    uint16_t valueTypes;
    uint16_t keywordStart;
    uint16_t keywordCount;
    uint16_t longhandStart;
    uint8_t longhandCount;
    uint16_t resetOnlyStart;
    uint8_t resetOnlyCount;
    uint16_t physical;     // for a logical longhand, the property it stands for
    uint16_t mirrored;     // for an inline-start or inline-end longhand, the physical side a
                           // right-to-left element gives it (physical stands for left to right)
    uint8_t notAnimatable; // kNotAnimatable when not animatable
    uint8_t inherited;
    uint8_t form;
    uint8_t group;         // 1 layout, 2 box, 3 text; 0 for shorthands
    friend constexpr bool operator==(const CssPropertyInfo&, const CssPropertyInfo&) = default;
};

// A 448-bit set indexed by property id.
struct CssPropertySet {
    uint64_t words[7];
    constexpr bool Has(uint32_t id) const { return id < 448 && ((words[id >> 6] >> (id & 63)) & 1); }
};

struct CssProperties {
    static constexpr uint32_t kCount = 427;
    static constexpr uint32_t kKeywordPoolSize = 1890;
    static constexpr uint32_t kLonghandPoolSize = 204;
    static constexpr uint32_t kResetOnlyPoolSize = 7;
    static constexpr uint32_t kIdentifierNameCount = 158;
    static constexpr uint32_t kIdentifierPoolSize = 300;
    static constexpr uint32_t kShorthandCount = 68;

    static std::optional<uint16_t> Find(std::string_view name) noexcept;
    static std::string_view Name(uint32_t id) noexcept;
    static const CssPropertyInfo& Info(uint32_t id) noexcept;
    static CssValue Initial(uint32_t id) noexcept;
    // For the physical property a left-to-right inline-start or inline-end longhand stands
    // for (padding-left), the one it stands for in a right-to-left box (padding-right); else 0.
    static uint16_t OtherInlineSide(uint32_t id) noexcept;
    static std::span<const CssValue> InitialListItems() noexcept;
    static std::span<const uint16_t> Longhands(uint32_t id) noexcept;
    static std::span<const uint16_t> ResetOnlyLonghands(uint32_t id) noexcept;
    static std::span<const uint16_t> Keywords(uint32_t id) noexcept;  // the sorted keyword run
    static bool AllowsKeyword(uint32_t id, uint16_t keyword) noexcept;
    static bool AcceptsIdentifier(uint32_t id, std::string_view text) noexcept;
    static std::optional<uint16_t> KeywordNumber(uint32_t id, uint16_t keyword) noexcept;
    static const CssPropertySet& InheritedSet() noexcept;
    static const CssNameTable& Table() noexcept;

    // Pools, for inspection.
    static std::span<const uint16_t> KeywordPool() noexcept;
    static std::span<const uint16_t> LonghandPool() noexcept;
    static std::span<const uint16_t> ResetOnlyPool() noexcept;
    static std::span<const std::string_view> IdentifierNames() noexcept;
    static std::span<const uint16_t> IdentifierPool() noexcept;
    static std::span<const uint16_t> IdentifierBoundaries() noexcept;  // 428 entries
};

}  // namespace Oskeldar::Brevanta::Css
