#pragma once
// Registered custom property syntax (the `syntax` descriptor of @property): descriptor
// text into syntax components, and values matched against them with their canonical text
// written to a text table. CSS Properties and Values API Level 1, "The syntax descriptor"
// and "Calculation of computed values".
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Css/ArenaTable.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Css {

enum SyntaxType : uint8_t {
    kSyntaxLiteral = 0, kSyntaxLength, kSyntaxNumber, kSyntaxPercentage, kSyntaxLengthPercentage, kSyntaxColor,
    kSyntaxImage, kSyntaxUrl, kSyntaxInteger, kSyntaxAngle, kSyntaxTime, kSyntaxResolution, kSyntaxTransformFunction,
    kSyntaxCustomIdent, kSyntaxTransformList, kSyntaxString,
};

constexpr uint32_t kMaxSyntaxAlternatives = 32;
constexpr uint32_t kMaxSyntaxValueComponents = 64;

struct SyntaxDescriptor {
    uint32_t components;  // appended to `_syntaxComponents`
    bool valid;
};

// Parses descriptor text; an invalid descriptor leaves nothing behind. Fails only with ArenaFull.
Core::Result<SyntaxDescriptor> ParseSyntaxDescriptor(StyleContext& context, std::string_view descriptor);

struct SyntaxMatch {
    uint8_t matched;
    uint8_t elementRelative;  // units that depend on the element's font or container
    uint8_t rootRelative;     // units that depend on the root's font
    uint8_t ok;               // 0: ArenaFull
};

// Matches the tokens [first, end) (cut from `source`) against the alternatives; on a
// match the canonical text is appended to `output`, otherwise `output` is as before.
SyntaxMatch MatchRegisteredSyntax(StyleContext& context, std::span<const SyntaxComponent> syntax, uint32_t first,
                                  uint32_t end, std::string_view source, ArenaTable<char>& output);

// The state of one alternative; its writers append to the output table and return false
// when it cannot grow.
class SyntaxMatcher {
public:
    SyntaxMatcher(StyleContext& context, std::string_view source, ArenaTable<char>& output)
        : context_(context), source_(source), output_(output) {}

    enum class Outcome : uint8_t { kNoMatch, kMatch, kFull };
    Outcome MatchComponent(const SyntaxComponent& component, uint32_t token);
    bool MatchByToken(const SyntaxComponent& component, uint32_t token) const;
    bool IsFunctionNamed(uint32_t token, std::span<const std::string_view> names) const;
    bool IsUrl(uint32_t token) const;
    void NoteUnits(const CssValue& value, uint32_t depth = 0);

    bool WriteValue(const CssValue& value, uint32_t depth = 0);
    bool WriteArguments(const CssValue& list, std::string_view separator, uint32_t depth);
    bool WriteFixed(int32_t v, uint32_t divisor);
    bool WriteInteger(int32_t v);
    bool WriteFloat(float v);
    bool WriteHexColor(uint32_t packed);
    bool WriteText(std::string_view text);
    bool CopyTokenText(uint32_t token);
    bool CopyFunctionText(uint32_t token);
    bool CopyClosed(std::string_view text, size_t scanStart, char closer, bool replacement);

    uint8_t elementRelative = 0;
    uint8_t rootRelative = 0;
    uint8_t frUsed = 0;

private:
    std::string_view SourceOf(uint32_t token) const;
    uint32_t EndOfInputAfter(uint32_t token) const;

    StyleContext& context_;
    std::string_view source_;
    ArenaTable<char>& output_;
};

}  // namespace Oskeldar::Brevanta::Css
