#pragma once
// Property value parsing over the tokens of a style context: the parse entry, the
// CSS-wide keywords, shorthand dispatch, component values, numerics, calc() with min(),
// max() and clamp(), and colour syntax. A parse appends declarations and values to the
// context's tables, or, when the value is refused, leaves them exactly as they were.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Css/Color.h"
#include "Css/CssValue.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Css {

// Why a value was refused; the numbers are the report kinds.
enum ValueOutcome : uint8_t {
    kOutcomeInvalid = 2,
    kOutcomeUnknownIdentifier = 3,
    kOutcomeUnsupported = 4,
    kOutcomeNoGrammar = 5,
};

struct ParseResult {
    bool accepted;
    uint8_t outcome;  // meaningful when not accepted
};

// The numeric types a place accepts: the low bits of a property's value types.
using TypeFlags = uint16_t;

struct CssWideKeywords {
    // inherit, initial, unset give kinds 65, 66, 67; revert and revert-layer kind None.
    static std::optional<CssValueKind> Find(std::string_view text);
    static bool Is(std::string_view text);
};

int32_t RoundToInt32(double x);
float ClampToFloat(double x);
CssValue MakeLength(uint8_t unit, double x);
CssValue MakePercentage(double x);
std::optional<double> TimeToMilliseconds(std::string_view unit, double x);
std::optional<double> AngleToDegrees(std::string_view unit, double x);
std::optional<uint32_t> ParseHexColor(std::string_view text);
bool IsCalcFunctionName(std::string_view name);
std::optional<uint8_t> ColorSpaceByName(std::string_view name);  // "xyz" is xyz-d65
bool IsColorFunctionName(std::string_view name);
// One of the 21 transform function names (ASCII case-insensitive).
bool IsTransformFunctionName(std::string_view name);

struct CalcSum {
    double values[8];
    uint16_t units[8];  // 0 number/time/angle, unit id, or 256 + node
    uint8_t count;
    uint8_t category;   // 0 number, 1 length-percentage, 2 time, 3 angle
};
struct CalcNode {
    uint8_t function;  // 0 min, 1 max, 2 clamp
    uint8_t argumentCount;
    uint8_t arguments[16];
};
struct CalcScratch {
    CalcSum slots[64];
    uint32_t slotCount;
    CalcNode nodes[32];
    uint32_t nodeCount;
};

// A colour as the colour grammars hand it back.
struct ColorResult {
    enum Form : uint8_t { kColor, kCurrent, kValue } form;
    CssColor color;
    CssValue value;
};

struct ParsedColorValue {
    bool ok;
    uint8_t outcome;  // why it was refused, when not ok
    CssValue packed;  // kind 7, or the deferred color-mix() value
    std::optional<CssValue> ownSpace;
};

class ValueParser {
public:
    ValueParser(StyleContext& context, uint8_t important, uint32_t rangeEnd);

    // Parses the tokens [first, end) as a value of `property` and declares it.
    static Core::Result<ParseResult> ParseValue(StyleContext& context, uint16_t property, uint32_t first, uint32_t end,
                                                uint8_t important);
    // Declares an already built value on the property, its longhands and reset-only ones.
    static Core::Status DeclarePrepared(StyleContext& context, uint16_t property, CssValue value, uint8_t important);
    // Registered syntax: one numeric component under `flags`; nullopt when it does not match.
    static Core::Result<std::optional<CssValue>> ParseTypedComponent(StyleContext& context, TypeFlags flags, uint32_t token);
    // A colour function token as a packed value and, when asked, its own-space form.
    static Core::Result<ParsedColorValue> ParseColorValue(StyleContext& context, uint32_t functionToken,
                                                                         bool keepOwnSpace, uint32_t rangeEnd);

    bool DispatchProperty(uint16_t property, std::span<const uint32_t> components);
    bool ParseLonghand(uint16_t property, std::span<const uint32_t> components);
    bool AssignExpanded(uint16_t property, CssValue value);
    bool TryComponent(uint16_t property, uint32_t token);
    bool MatchLonghands(std::span<const uint16_t> longhands, std::span<const uint32_t> components, uint8_t* taken,
                        uint8_t* owner);
    // `size`: the components a background layer's "/" gave background-size.
    bool ParseAnyOrder(uint16_t property, std::span<const uint32_t> components, std::span<const uint32_t> size = {});
    uint32_t SplitArguments(uint32_t first, uint32_t end, uint32_t* out, uint32_t capacity);
    bool CollectComponents(uint32_t first, uint32_t end, uint32_t* list, uint32_t& count);

    void AppendDeclaration(uint16_t property, CssValue value);
    bool AppendListDeclaration(uint16_t property, std::span<const CssValue> values);
    bool IsCornerRadius(uint16_t p) const;
    bool ParseCornerRadius(uint16_t p, std::span<const uint32_t> comps);
    bool ParseBorderRadius(std::span<const uint32_t> comps);
    std::optional<CssValue> MakeCompound(CssValueKind kind, std::span<const CssValue> values, uint32_t extra);
    std::optional<uint32_t> StoreValueList(std::span<const CssValue> values);

    // content, font-family and aspect-ratio.
    bool ParseContent(std::span<const uint32_t> components);
    std::optional<CssValue> ParseContentItem(uint32_t component, bool inList);
    std::optional<CssValue> ParseCounterFunction(uint32_t functionToken, bool counters);
    bool ParseFontFamily(std::span<const uint32_t> components);
    std::optional<CssValue> ParseFontFamilyEntry(std::span<const uint32_t> components);
    bool ParseAspectRatio(std::span<const uint32_t> components);
    // Shorthands with grammars of their own.
    bool ParseFont(std::span<const uint32_t> components);
    bool ParseFlex(std::span<const uint32_t> components);
    bool ParseAnimation(std::span<const uint32_t> components);
    bool ParseColumns(std::span<const uint32_t> components);
    bool ParseContainer(std::span<const uint32_t> components);
    bool ParseFontSynthesis(std::span<const uint32_t> components);
    bool ParseGridLines(uint16_t property, std::span<const uint32_t> components);
    // Positions: x then y.
    struct Position {
        CssValue x, y;
    };
    std::optional<Position> ParsePosition(std::span<const uint32_t> components, bool threeValues);
    std::optional<uint16_t> PositionKeyword(uint32_t token) const;
    std::optional<CssValue> ParsePositionAxis(uint32_t token, bool horizontal);
    std::optional<Position> ParseEdgeOffsetPosition(std::span<const uint32_t> components);
    bool ParseBackgroundPosition(std::span<const uint32_t> components);
    bool ParseTransformOrigin(std::span<const uint32_t> components);
    bool ParseObjectPosition(std::span<const uint32_t> components);
    bool ParseGridTemplate(std::span<const uint32_t> components);
    bool ParseGridTemplateAreasForm(std::span<const uint32_t> rowPart, CssValue columns);
    bool ParseGrid(std::span<const uint32_t> components);
    // Grid track lists; line names are accepted and dropped.
    std::optional<CssValue> ParseTrackList(uint16_t property, std::span<const uint32_t> components);
    std::optional<CssValue> ParseTrackSize(uint16_t property, uint32_t token);
    std::optional<CssValue> ParseRepeatCount(uint16_t property, uint32_t token);
    // background-image and gradients.
    struct GradientRow {
        std::string_view name, canonical;
        uint8_t kind;  // 0 linear, 1 radial, 2 conic
        uint8_t legacy;
    };
    static const GradientRow* FindGradient(std::string_view name);
    bool ParseBackgroundImage(std::span<const uint32_t> components);
    bool ParseBackground(std::span<const uint32_t> components);
    // One background layer without its "/ size": the rest into `rest`, the one or two size
    // components into `size`, and the index in `rest` of the component before the "/"
    // (which must be the position's); false on a malformed "/".
    bool SplitLayerSize(std::span<const uint32_t> layer, uint32_t* rest, uint32_t& restCount, uint32_t* size,
                        uint32_t& sizeCount, uint32_t& beforeSlash);
    // Whether no layer of a background-repeat pairs repeat-x or repeat-y with another word.
    bool RepeatComponentsValid(std::span<const uint32_t> components);
    // A comma-separated list of one background longhand, one item per layer.
    // The comma-separated layers of a list (at most 16, none empty, no trailing comma).
    bool SplitLayers(std::span<const uint32_t> components, std::span<const uint32_t> (&layers)[16], uint32_t& count);
    bool ParseLayerList(uint16_t property, std::span<const uint32_t> components);
    // clip-path and the basic shapes.
    bool ParseClipPath(std::span<const uint32_t> components);
    std::optional<CssValue> ParseBasicShape(uint32_t functionToken);
    bool ParseInsetSides(std::span<const uint32_t> components, CssValue* out, uint32_t& n, bool nonNegative);
    bool ParseEllipseRadii(std::span<const uint32_t> components, CssValue* out, uint32_t& n);
    bool ParsePolygonPoints(std::span<const uint32_t> components, CssValue* out, uint32_t& n);
    bool ParsePathArguments(std::span<const uint32_t> components, CssValue* out, uint32_t& n);
    std::optional<CssValue> ParseShapeRadius(uint32_t token);
    std::optional<CssValue> ParseFillRule(std::span<const uint32_t> components);
    std::optional<CssValue> ParseGradient(const GradientRow& row, uint32_t functionToken);
    bool ParseGradientPrelude(const GradientRow& row, std::span<const uint32_t> prelude, CssValue* out, uint32_t& n);
    bool ParseColorStops(bool conic, std::span<const std::span<const uint32_t>> stops, bool keep, CssValue* out,
                         uint32_t& n);
    std::optional<CssValue> ParseColorFunctionValue(uint32_t functionToken, bool keep);
    bool ParseRadialPrelude(std::span<const uint32_t> components, CssValue* out, uint32_t& n);
    bool ParseLinearDirection(std::span<const uint32_t> components, bool legacy, CssValue* out, uint32_t& n);
    bool ParseShapePosition(std::span<const uint32_t> components, size_t at, CssValue* out, uint32_t& n);
    // One transform function as a function value over its numeric arguments.
    std::optional<CssValue> ParseTransformFunction(uint32_t token);
    bool ParseTransformList(std::span<const uint32_t> components);
    // box-shadow and text-shadow.
    bool ParseShadowList(uint16_t property, std::span<const uint32_t> components);
    std::optional<CssValue> ParseShadow(std::span<const uint32_t> components, bool box);

    // grid-template-areas strings, checked as named rectangles; the strings are the value.
    std::optional<CssValue> ParseGridAreaStrings(std::span<const uint32_t> components);
    std::optional<CssValue> ParseComponent(uint16_t property, uint32_t token);
    std::optional<CssValue> ParseIdentComponent(uint16_t property, uint32_t token);
    std::optional<CssValue> ParseFunctionComponent(uint16_t property, uint32_t token);
    std::optional<CssValue> ParseDimension(TypeFlags flags, uint32_t token);
    std::optional<CssValue> ParseCubicBezier(uint32_t first, uint32_t end);
    std::optional<CssValue> ParseSteps(uint32_t first, uint32_t end);
    std::optional<CssValue> ComplementPosition(CssValue v);
    bool HasPercentage(CssValue v) const;
    std::optional<CssValue> ParseNumberToken(TypeFlags flags, uint32_t token);
    std::optional<CssValue> ParseNumericByMode(uint8_t mode, uint32_t token);

    std::optional<CssValue> ParseCalc(TypeFlags flags, uint32_t functionToken);
    bool ParseCalcSum(uint32_t& cursor, uint32_t end, CalcSum& acc, uint32_t depth);
    bool ParseCalcProduct(uint32_t& cursor, uint32_t end, CalcSum& acc, uint32_t depth);
    bool ParseCalcOperand(uint32_t& cursor, uint32_t end, CalcSum& acc, uint32_t depth);
    bool ParseNestedSum(uint32_t blockToken, CalcSum& acc, uint32_t depth);
    bool ParseComparison(uint8_t kind, uint32_t functionToken, CalcSum& acc, uint32_t depth);
    double FoldComparison(const CalcNode& node) const;
    std::optional<CssValue> BuildComparisonValue(TypeFlags flags, const CalcNode& node, double factor);
    std::optional<CssValue> FinishCalcValue(TypeFlags flags, const CalcSum& sum);
    std::optional<CssValue> CalcSumToValue(TypeFlags flags, const CalcSum& sum, double factor);
    bool AddTerm(CalcSum& sum, uint16_t unit, double value);

    std::optional<ColorResult> ParseColor(uint32_t token);
    std::optional<ColorResult> ParseColorFunction(uint32_t token);
    std::optional<ColorResult> ParseColorArguments(uint8_t kind, uint32_t token);
    std::optional<CssValue> ColorToValue(const ColorResult& c);
    std::optional<CssValue> MakeDeferredColorMix(const ColorResult& a, const ColorResult& b, double share, double alpha,
                                                 uint8_t space, uint8_t hueMethod);
    bool IsPlainLegacyColorFunction(uint32_t token);
    bool ParseInterpolationMethod(std::span<const uint32_t> group, uint8_t& space, uint8_t& hueMethod);

    // Token helpers.
    std::string_view Text(uint32_t token) const;
    bool IsIdent(uint32_t token, std::string_view text) const;
    bool IsDelim(uint32_t token, char c) const;
    uint32_t BlockEndOf(uint32_t opener) const;  // the matching closer, or the range end
    uint32_t NextComponent(uint32_t token) const;
    uint32_t SkipWhitespace(uint32_t token, uint32_t end) const;
    bool MayStartColor(uint32_t token) const;
    bool IsRepeatFunction(uint32_t token) const;

    uint8_t error = 0;
    uint8_t failed = 0;
    uint8_t outcome = kOutcomeInvalid;
    StyleContext& context;
    uint8_t important;
    CalcScratch* calc = nullptr;
    uint32_t colorDepth = 0;
    uint32_t rangeEnd;

private:
    void Fail();
    bool Refuse(uint8_t code) {
        outcome = code;
        return false;
    }
    std::nullopt_t RefuseValue(uint8_t code) {
        outcome = code;
        return std::nullopt;
    }
    struct Channel {
        double value;
        uint8_t kind;  // 0 number, 1 percentage, 2 angle, 3 none
    };
    struct Relative {
        bool present = false;
        CssColor origin{};
        std::string_view names[4] = {};
        double values[4] = {};
        uint8_t missing = 0;
    };
    std::optional<ColorResult> ParseColorChannels(uint8_t kind, std::span<const uint32_t> components, const CssColor* origin);
    std::optional<ColorResult> ParseColorMix(std::span<const uint32_t> components);
    bool ParseChannel(uint32_t& cursor, uint32_t end, bool insideMath, uint32_t depth, const Relative& rel, Channel& out);
    bool ParseChannelMath(uint32_t token, uint32_t depth, const Relative& rel, Channel& out);
    bool ParseChannelSum(uint32_t first, uint32_t end, uint32_t depth, const Relative& rel, Channel& out);
    bool ParseChannelProduct(uint32_t& cursor, uint32_t end, uint32_t depth, const Relative& rel, Channel& out);
    bool SingleChannel(uint32_t token, const Relative& rel, Channel& out);
};

}  // namespace Oskeldar::Brevanta::Css
