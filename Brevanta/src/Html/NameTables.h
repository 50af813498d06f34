#pragma once
// The static vocabulary of the HTML parser: element names of the three namespaces, the
// SVG case fix-ups, attribute names with their ids and flags, the value type of every
// known attribute on the elements it applies to, the named character references and the
// numeric reference remap. Constant data; no lookup allocates or keeps state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Html {

enum class NodeKind : std::uint8_t { Text = 0, HtmlElement = 1, SvgElement = 2, MathMlElement = 3 };

enum class AttributeValueKind : std::uint8_t {
    Text = 0,
    Boolean = 1,
    Keyword = 2,
    Integer = 3,
    NonNegativeInteger = 4,
    Number = 5,
    Url = 6,
    TokenList = 7,
    IdAtom = 8,
    IdReference = 9,
};

namespace ElementNames {
inline constexpr std::uint8_t kHtmlCount = 112;
inline constexpr std::uint8_t kSvgCount = 63;
inline constexpr std::uint8_t kMathMlCount = 29;

// HTML element ids used by name elsewhere.
enum HtmlId : std::uint8_t {
    kA = 1, kBase = 9, kBody = 13, kBr = 14, kButton = 15, kCaption = 17, kCol = 20, kColgroup = 21,
    kDd = 23, kDiv = 28, kDt = 30, kForm = 37, kH1 = 38, kH6 = 43, kHead = 44, kHtml = 48,
    kImg = 51, kLi = 57, kLink = 58, kMeta = 63, kObject = 67, kOl = 68, kOption = 70, kP = 72, kScript = 82,
    kStyle = 91, kTable = 95, kTbody = 96, kTd = 97, kTemplate = 98, kTextarea = 99, kTfoot = 100,
    kTh = 101, kThead = 102, kTitle = 104, kTr = 105, kUl = 108, kModel = 112,
};
inline constexpr std::uint8_t kSvgStyle = 54;
inline constexpr std::uint8_t kSvgSvg = 55;
inline constexpr std::uint8_t kMathMath = 3;

// IndexOutOfTable when the namespace is not 1..3 or the id is 0 or above its count.
Core::Result<std::string_view> Name(std::uint8_t ns, std::uint8_t id) noexcept;
// Exact (case-sensitive) lookup; NotInTable when absent or the namespace is not 1..3.
Core::Result<std::uint8_t> Lookup(std::uint8_t ns, std::string_view name) noexcept;
// SVG id of a lower-case tag name through the case fix-up table.
Core::Result<std::uint8_t> LookupSvgLowercase(std::string_view name) noexcept;
}  // namespace ElementNames

namespace SortedNames {
// First position whose name is not less than the key (bytes unsigned, shorter first).
std::size_t LowerBound(const std::string_view* names, std::size_t count, std::string_view key) noexcept;
}

namespace AttributeNames {
inline constexpr std::uint16_t kKnownCount = 156;
inline constexpr std::uint32_t kNameCount = 267;
inline constexpr std::uint32_t kEventHandlerFlag = 1u << 16;
inline constexpr std::uint32_t kUnsupportedFlag = 1u << 24;

enum KnownId : std::uint16_t {
    kCharset = 15, kClass = 18, kContent = 23, kHref = 54, kHttpEquiv = 56, kId = 57, kLang = 73,
    kMedia = 79, kName = 85, kRel = 102, kStyle = 125,
};

// Index 0..266 of the name, or 267 when absent.
std::uint32_t Find(std::string_view name) noexcept;
// Info word: bits 0-15 the id, bits 16-23 the event-handler flag, bits 24-31 the
// unsupported flag; 0 for a name outside the table.
std::uint32_t Info(std::string_view name) noexcept;
// NotInTable when the name is absent or its id is 0.
Core::Result<std::uint16_t> Id(std::string_view name) noexcept;
// Name of an attribute id 1..156, empty otherwise.
std::string_view NameOf(std::uint16_t id) noexcept;
// The name at a table index 0..266, empty otherwise.
std::string_view NameAt(std::uint32_t index) noexcept;

struct ValueTypeDescriptor {
    AttributeValueKind kind = AttributeValueKind::Text;
    const std::string_view* keywords = nullptr;
    std::uint8_t keywordCount = 0;
    bool caseSensitive = false;
};
// The descriptor for an attribute on an HTML element id (0 for any element, and for
// SVG and MathML elements); the empty descriptor when nothing applies.
ValueTypeDescriptor ValueType(std::uint8_t elementId, std::uint16_t attributeId) noexcept;
// Number of value-type entries of the table (for checks).
std::size_t ValueTypeEntryCount() noexcept;
}  // namespace AttributeNames

namespace KeywordList {
// Index of the first equal keyword; case-insensitive matching folds only A-Z.
Core::Result<std::uint8_t> Find(const std::string_view* list, std::uint8_t count, std::string_view value,
                                bool caseSensitive) noexcept;
}

namespace NamedCharacterReferences {
inline constexpr std::uint32_t kCount = 2231;
inline constexpr std::uint32_t kLongestName = 32;
struct Match {
    std::uint8_t length;   // bytes of the name, the ";" included when it has one
    std::uint32_t first;   // code point
    std::uint32_t second;  // second code point, 0 for most names
};
// The longest name that is a prefix of the input (looked at up to 32 bytes).
std::optional<Match> LongestMatch(const unsigned char* input, std::size_t length) noexcept;
inline std::optional<Match> LongestMatch(std::string_view s) noexcept {
    return LongestMatch(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}
// The sorted table, for checks: name and code points at a position 0..2230.
std::string_view NameAt(std::uint32_t index) noexcept;
Match EntryAt(std::uint32_t index) noexcept;
}  // namespace NamedCharacterReferences

// The replacement of numeric references to 0x80..0x9F; other values pass through.
std::uint32_t NumericReferenceRemap(std::uint32_t codePoint) noexcept;

}  // namespace Oskeldar::Brevanta::Html
