#pragma once
// Style sheets, style attributes and media lists into the records of a style context:
// rules with nesting, declarations with a per-sheet memo, and the at-rules that shape the
// cascade (import, layer, media, container, supports).
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Status.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Css {

// Report kinds of the sheet parser.
enum SheetReport : uint8_t {
    kReportAtRule = 0,
    kReportUnknownProperty = 1,
    kReportDepth = 8,
    kReportSyntax = 10,
};

constexpr uint32_t kMaxStyleRuleDepth = 8;
constexpr uint32_t kMaxImports = 64;

struct TextSpan {
    const char* data;
    uint32_t length;
    std::string_view View() const { return std::string_view(data, length); }
};

struct ImportDiscovery {
    std::string url;
    TextSpan mediaText;
    uint32_t sourceOffset;
    uint8_t layerKind;  // 0 none, 1 anonymous, 2 named
    TextSpan layerName;
    std::vector<TextSpan> layerStatements;
};

struct InlineRange {
    uint32_t firstDeclaration;
    uint32_t count;
};

// Raised when the built-in user-agent sheet cannot be parsed: a programming error.
struct UserAgentSheetError : std::runtime_error {
    UserAgentSheetError(Core::Error e) : std::runtime_error("user-agent style sheet does not parse"), code(e) {}
    Core::Error code;
};

// Entry points; each is all or nothing.
Core::Result<uint32_t> ParseStyleSheet(StyleContext& context, std::string_view text, uint8_t origin, uint32_t condition,
                                       uint32_t layer);
// A quirks-mode document's sheet adds the rules the HTML rendering rules give that mode.
Core::Status ParseUserAgentSheet(StyleContext& context, bool quirks = false);
Core::Result<uint32_t> ParseMediaList(StyleContext& context, std::string_view text, uint32_t parentCondition);
Core::Result<InlineRange> ParseInlineStyle(StyleContext& context, std::string_view text);
Core::Result<std::vector<ImportDiscovery>> DiscoverImports(StyleContext& context, std::string_view text);

Core::Result<uint32_t> ResolveLayerName(StyleContext& context, std::string_view dotted, uint32_t parentLayer);
// `search` false: the caller knows the layer is not there yet and only adds it.
Core::Result<uint32_t> FindOrAddLayer(StyleContext& context, std::string_view segment, uint32_t parentLayer,
                                      bool search = true);

std::optional<uint16_t> FindPropertyWithAliases(std::string_view name);
// 1 "-webkit-line-clamp", 2 "-webkit-box-orient", 0 neither.
uint8_t FindLegacyWebkitProperty(std::string_view name);
std::string_view StripWebkitPrefix(std::string_view name);
std::optional<uint8_t> FindAtRuleStrippingWebkit(std::string_view name);

struct PropertyValuePair {
    uint16_t property;
    uint16_t pad;
    CssValue value;
};
static_assert(sizeof(PropertyValuePair) == 16);
bool DeclarationsHaveGeneratedContent(std::span<const PropertyValuePair> pairs);
// The same test on one declared value.
bool IsGeneratedContentValue(uint16_t property, const CssValue& value);

// The memo hash of a declaration key.
uint32_t DeclarationMemoHash(std::string_view key);

}  // namespace Oskeldar::Brevanta::Css
