#include "Css/ValueParser.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/GridAreas.h"

namespace Oskeldar::Brevanta::Css {
namespace {

using namespace TokenKindShort;

uint16_t Prop(std::string_view name) { return CssProperties::Find(name).value_or(0); }
uint16_t ValueParserKw(std::string_view name) { return CssKeywords::Find(name).value_or(0); }

struct Ids {
    uint16_t all, background, backgroundPosition, columns, container, columnWidth, columnCount, backgroundClip,
        backgroundOrigin, whiteSpaceCollapse, textWrapMode, lineClamp, transform, transformOrigin, objectPosition,
        fontFamily, gridAutoColumns, gridAutoRows, gridTemplateColumns, gridTemplateRows, gridTemplateAreas, aspectRatio,
        backgroundImage, boxShadow, textShadow, clipPath, content, gridColumnEnd, gridColumnStart, gridRowEnd,
        gridRowStart, opacity, fillOpacity, floodOpacity, stopOpacity, strokeOpacity, animationTiming, transitionTiming,
        backgroundSize, fontSynthesis, borderRadius, backgroundRepeat, backgroundAttachment, backgroundPositionX,
        backgroundPositionY;
    uint16_t cornerRadius[4];  // top-left, top-right, bottom-right, bottom-left
};
const Ids& P() {
    static const Ids ids = {
        Prop("all"), Prop("background"), Prop("background-position"), Prop("columns"), Prop("container"),
        Prop("column-width"), Prop("column-count"), Prop("background-clip"), Prop("background-origin"),
        Prop("white-space-collapse"), Prop("text-wrap-mode"), Prop("line-clamp"), Prop("transform"),
        Prop("transform-origin"), Prop("object-position"), Prop("font-family"), Prop("grid-auto-columns"),
        Prop("grid-auto-rows"), Prop("grid-template-columns"), Prop("grid-template-rows"), Prop("grid-template-areas"),
        Prop("aspect-ratio"), Prop("background-image"), Prop("box-shadow"), Prop("text-shadow"), Prop("clip-path"),
        Prop("content"), Prop("grid-column-end"), Prop("grid-column-start"), Prop("grid-row-end"),
        Prop("grid-row-start"), Prop("opacity"), Prop("fill-opacity"), Prop("flood-opacity"), Prop("stop-opacity"),
        Prop("stroke-opacity"), Prop("animation-timing-function"), Prop("transition-timing-function"),
        Prop("background-size"), Prop("font-synthesis"), Prop("border-radius"), Prop("background-repeat"),
        Prop("background-attachment"), Prop("background-position-x"), Prop("background-position-y"),
        {Prop("border-top-left-radius"), Prop("border-top-right-radius"), Prop("border-bottom-right-radius"),
         Prop("border-bottom-left-radius")}};
    return ids;
}

}  // namespace

// ---- small conversions ----

int32_t RoundToInt32(double x) {
    if (std::isnan(x)) return 0;
    const double r = std::round(x);
    if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

float ClampToFloat(double x) {
    if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
    constexpr double kMax = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(x, -kMax, kMax));
}

CssValue MakeLength(uint8_t unit, double x) {
    return CssValue::Length(unit, RoundToInt32(unit == CssUnits::kPx ? x * 64 : x * 10000));
}
CssValue MakePercentage(double x) { return CssValue::Percentage(RoundToInt32(x * 10000)); }

std::optional<double> TimeToMilliseconds(std::string_view unit, double x) {
    if (EqualsIgnoringAsciiCase(unit, "ms")) return x;
    if (EqualsIgnoringAsciiCase(unit, "s")) return x * 1000;
    return std::nullopt;
}

std::optional<double> AngleToDegrees(std::string_view unit, double x) {
    if (EqualsIgnoringAsciiCase(unit, "deg")) return x;
    if (EqualsIgnoringAsciiCase(unit, "grad")) return 0.9 * x;
    if (EqualsIgnoringAsciiCase(unit, "rad")) return x * 180 / 3.141592653589793;
    if (EqualsIgnoringAsciiCase(unit, "turn")) return 360 * x;
    return std::nullopt;
}

bool IsCalcFunctionName(std::string_view n) {
    return EqualsIgnoringAsciiCase(n, "calc") || EqualsIgnoringAsciiCase(n, "min") || EqualsIgnoringAsciiCase(n, "max") ||
           EqualsIgnoringAsciiCase(n, "clamp");
}

std::optional<CssValueKind> CssWideKeywords::Find(std::string_view t) {
    if (t.size() < 5 || t.size() > 12) return std::nullopt;
    if (EqualsIgnoringAsciiCase(t, "inherit")) return CssValueKind::Inherit;
    if (EqualsIgnoringAsciiCase(t, "initial")) return CssValueKind::Initial;
    if (EqualsIgnoringAsciiCase(t, "unset")) return CssValueKind::Unset;
    if (EqualsIgnoringAsciiCase(t, "revert") || EqualsIgnoringAsciiCase(t, "revert-layer")) return CssValueKind::None;
    return std::nullopt;
}
bool CssWideKeywords::Is(std::string_view t) { return Find(t).has_value(); }

// ---- parser basics ----

ValueParser::ValueParser(StyleContext& c, uint8_t imp, uint32_t end) : context(c), important(imp), rangeEnd(end) {}

void ValueParser::Fail() {
    error = static_cast<uint8_t>(Core::Error::ArenaFull);
    failed = 1;
}

std::string_view ValueParser::Text(uint32_t t) const {
    const CssToken& k = context._tokens[t];
    return std::string_view(context._text.items + k.textOffset, k.textLength);
}
bool ValueParser::IsIdent(uint32_t t, std::string_view s) const {
    return t < rangeEnd && context._tokens[t].kind == K::Ident && EqualsIgnoringAsciiCase(Text(t), s);
}
bool ValueParser::IsDelim(uint32_t t, char c) const {
    return t < rangeEnd && context._tokens[t].kind == K::Delimiter && context._tokens[t].delimiter == uint8_t(c);
}
uint32_t ValueParser::BlockEndOf(uint32_t opener) const {
    const uint32_t m = context._tokens[opener].Match();
    return m > opener && m < rangeEnd ? m : rangeEnd;
}
uint32_t ValueParser::NextComponent(uint32_t t) const {
    const K k = context._tokens[t].kind;
    if (k == K::Function || k == K::OpenParen || k == K::OpenSquare || k == K::OpenCurly) {
        const uint32_t e = BlockEndOf(t);
        return e < rangeEnd ? e + 1 : rangeEnd;
    }
    return t + 1;
}
uint32_t ValueParser::SkipWhitespace(uint32_t t, uint32_t end) const {
    while (t < end && context._tokens[t].kind == K::Whitespace) ++t;
    return t;
}
bool ValueParser::IsRepeatFunction(uint32_t t) const {
    return context._tokens[t].kind == K::Function && EqualsIgnoringAsciiCase(Text(t), "repeat");
}
bool ValueParser::MayStartColor(uint32_t t) const {
    const CssToken& k = context._tokens[t];
    if (k.kind == K::Hash) return true;
    if (k.kind == K::Function) return !IsCalcFunctionName(Text(t));
    if (k.kind == K::Ident) {
        const std::string_view s = Text(t);
        return EqualsIgnoringAsciiCase(s, "currentcolor") || EqualsIgnoringAsciiCase(s, "transparent") ||
               CssNamedColors::Find(s).has_value();
    }
    return false;
}

std::optional<uint32_t> ValueParser::StoreValueList(std::span<const CssValue> values) {
    const uint32_t first = context._listValues.count;
    for (const CssValue& v : values) {
        if (failed || !context._listValues.Append(v)) {
            Fail();
            return std::nullopt;
        }
    }
    return first;
}

void ValueParser::AppendDeclaration(uint16_t property, CssValue value) {
    if (failed) return;
    const CssPropertyInfo& info = CssProperties::Info(property);
    const uint16_t physical = info.physical;
    const uint8_t inlineSide = info.mirrored != 0 ? 1 : 0;
    if (!context._declarations.Append(
            DeclarationRecord{physical ? physical : property, important, inlineSide, value, 0, 0xFFFFFFFFu}))
        Fail();
}

bool ValueParser::AppendListDeclaration(uint16_t property, std::span<const CssValue> values) {
    if (values.size() == 1) {
        AppendDeclaration(property, values[0]);
        return !failed;
    }
    const auto first = StoreValueList(values);
    if (!first) return false;
    AppendDeclaration(property, CssValue::List(uint16_t(values.size()), *first));
    return !failed;
}

std::optional<CssValue> ValueParser::MakeCompound(CssValueKind kind, std::span<const CssValue> values, uint32_t extra) {
    const auto first = StoreValueList(values);
    if (!first) return std::nullopt;
    return CssValue::Make(kind, 0, uint16_t(values.size()), *first, extra);
}

// ---- entry ----

Core::Result<ParseResult> ValueParser::ParseValue(StyleContext& ctx, uint16_t property, uint32_t first, uint32_t end,
                                                  uint8_t important) {
    const uint32_t declarations = ctx._declarations.count, lists = ctx._listValues.count, text = ctx._text.count;
    end = std::min(end, ctx._tokens.count);
    ValueParser p(ctx, important, end);
    bool accepted = false;
    uint32_t comps[64];
    uint32_t n = 0;
    bool over = false;
    for (uint32_t i = p.SkipWhitespace(first, end); i < end; i = p.SkipWhitespace(p.NextComponent(i), end)) {
        if (n == 64) {
            over = true;
            break;
        }
        comps[n++] = i;
    }
    if (over) p.outcome = kOutcomeUnsupported;
    else if (n == 0) p.outcome = kOutcomeInvalid;
    else if (property == 0 || property > CssProperties::kCount || property == P().all) p.outcome = kOutcomeNoGrammar;
    else {
        std::optional<CssValueKind> wide;
        if (n == 1 && ctx._tokens[comps[0]].kind == K::Ident) wide = CssWideKeywords::Find(p.Text(comps[0]));
        if (wide && *wide == CssValueKind::None) p.outcome = kOutcomeUnsupported;
        else if (wide) accepted = p.AssignExpanded(property, CssValue::Simple(*wide)) && !p.failed;
        else accepted = p.DispatchProperty(property, std::span<const uint32_t>(comps, n)) && !p.failed;
    }
    if (p.failed || !accepted) {
        ctx._declarations.CutBack(declarations);
        ctx._listValues.CutBack(lists);
        ctx._text.CutBack(text);
    }
    if (p.failed) return Core::Fail(Core::Error::ArenaFull);
    return ParseResult{accepted, accepted ? uint8_t(0) : p.outcome};
}

Core::Status ValueParser::DeclarePrepared(StyleContext& ctx, uint16_t property, CssValue value, uint8_t important) {
    const uint32_t declarations = ctx._declarations.count;
    ValueParser p(ctx, important, ctx._tokens.count);
    p.AssignExpanded(property, value);
    if (!p.failed) return Core::Status::Ok();
    ctx._declarations.CutBack(declarations);
    return Core::Status::Fail(Core::Error::ArenaFull);
}

// ---- dispatch and shorthands ----

bool ValueParser::DispatchProperty(uint16_t p, std::span<const uint32_t> comps) {
    if (failed) return false;
    const Ids& id = P();
    if (p == id.background) return ParseBackground(comps);
    if (p == id.backgroundPosition) return ParseBackgroundPosition(comps);
    if (p == id.columns) return ParseColumns(comps);
    if (p == id.container) return ParseContainer(comps);
    if (p == id.fontSynthesis) return ParseFontSynthesis(comps);
    const CssPropertyInfo& info = CssProperties::Info(p);
    const auto lh = CssProperties::Longhands(p);
    switch (info.form) {
        case kFormSingle:
            return ParseLonghand(p, comps);
        case kFormBoxSides: {
            if (p == id.borderRadius) return ParseBorderRadius(comps);
            for (uint32_t c : comps)
                if (IsDelim(c, '/')) return Refuse(kOutcomeUnsupported);
            if (comps.size() > 4 || lh.size() != 4) return Refuse(kOutcomeInvalid);
            static constexpr uint8_t kPick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
            for (int i = 0; i < 4; ++i) {
                const uint32_t one = comps[kPick[comps.size() - 1][i]];
                if (!ParseLonghand(lh[i], std::span<const uint32_t>(&one, 1))) return false;
            }
            return true;
        }
        case kFormPair: {
            if (comps.size() > 2 || lh.size() != 2) return Refuse(kOutcomeInvalid);
            const uint32_t a = comps[0], b = comps.size() == 2 ? comps[1] : comps[0];
            return DispatchProperty(lh[0], std::span<const uint32_t>(&a, 1)) &&
                   DispatchProperty(lh[1], std::span<const uint32_t>(&b, 1));
        }
        case kFormEachLonghand:
            for (uint16_t l : lh)
                if (!DispatchProperty(l, comps)) return false;
            return true;
        case kFormAnyOrder:
            return ParseAnyOrder(p, comps);
        case kFormWhiteSpace: {
            struct Row { std::string_view name, collapse, wrap; };
            static constexpr Row kRows[] = {{"normal", "collapse", "wrap"}, {"pre", "preserve", "nowrap"},
                                            {"pre-wrap", "preserve", "wrap"}, {"pre-line", "preserve-breaks", "wrap"}};
            if (comps.size() == 1 && context._tokens[comps[0]].kind == K::Ident)
                for (const Row& r : kRows)
                    if (EqualsIgnoringAsciiCase(Text(comps[0]), r.name)) {
                        AppendDeclaration(P().whiteSpaceCollapse, CssValue::Keyword(ValueParserKw(r.collapse)));
                        AppendDeclaration(P().textWrapMode, CssValue::Keyword(ValueParserKw(r.wrap)));
                        return !failed;
                    }
            return ParseAnyOrder(p, comps);
        }
        case kFormFont:
            return ParseFont(comps);
        case kFormFlex:
            return ParseFlex(comps);
        case kFormGridLines:
            return ParseGridLines(p, comps);
        case kFormAnimation:
            return ParseAnimation(comps);
        case kFormGridTemplate:
            return ParseGridTemplate(comps);
        case kFormGrid:
            return ParseGrid(comps);
        default:
            // grid-template, grid and the by-name forms
            return Refuse(kOutcomeNoGrammar);
    }
}

bool ValueParser::IsCornerRadius(uint16_t p) const {
    const Ids& id = P();
    return p == id.cornerRadius[0] || p == id.cornerRadius[1] || p == id.cornerRadius[2] || p == id.cornerRadius[3];
}

// One corner's horizontal then vertical radius; a corner whose two radii are equal keeps one value.
bool ValueParser::ParseCornerRadius(uint16_t p, std::span<const uint32_t> comps) {
    const auto h = ParseComponent(p, comps[0]);
    if (!h) return false;
    const auto v = ParseComponent(p, comps[1]);
    if (!v) return false;
    if (*h == *v) {
        AppendDeclaration(p, *h);
        return !failed;
    }
    const CssValue pair[2] = {*h, *v};
    const auto at = StoreValueList(pair);
    if (!at) return false;
    AppendDeclaration(p, CssValue::List(2, *at));
    return !failed;
}

// One to four horizontal radii, then optionally "/" and one to four vertical ones, each list
// filled out as the box sides are.
bool ValueParser::ParseBorderRadius(std::span<const uint32_t> comps) {
    const Ids& id = P();
    size_t slash = comps.size();
    for (size_t i = 0; i < comps.size(); ++i)
        if (IsDelim(comps[i], '/')) {
            if (slash != comps.size()) return Refuse(kOutcomeInvalid);
            slash = i;
        }
    const std::span<const uint32_t> across = comps.first(slash);
    const std::span<const uint32_t> down = slash == comps.size() ? across : comps.subspan(slash + 1);
    if (across.empty() || across.size() > 4 || down.empty() || down.size() > 4) return Refuse(kOutcomeInvalid);
    static constexpr uint8_t kPick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    for (int i = 0; i < 4; ++i) {
        const uint32_t pair[2] = {across[kPick[across.size() - 1][i]], down[kPick[down.size() - 1][i]]};
        const std::span<const uint32_t> one(pair, pair[0] == pair[1] ? 1 : 2);
        if (!ParseLonghand(id.cornerRadius[i], one)) return false;
    }
    return true;
}

bool ValueParser::AssignExpanded(uint16_t p, CssValue v) {
    if (p == P().columns) {
        AppendDeclaration(P().columnWidth, v);
        AppendDeclaration(P().columnCount, v);
        return !failed;
    }
    const auto lh = CssProperties::Longhands(p);
    if (!lh.empty()) {
        for (uint16_t l : lh) AssignExpanded(l, v);
        for (uint16_t r : CssProperties::ResetOnlyLonghands(p)) AssignExpanded(r, v);
        return !failed;
    }
    AppendDeclaration(p, v);
    return !failed;
}

bool ValueParser::TryComponent(uint16_t p, uint32_t token) {
    const uint8_t saved = outcome;
    const uint32_t lists = context._listValues.count, text = context._text.count;
    while (!CssProperties::Longhands(p).empty()) p = CssProperties::Longhands(p)[0];
    const bool ok = ParseComponent(p, token).has_value();
    context._listValues.CutBack(lists);
    context._text.CutBack(text);
    outcome = saved;
    return ok;
}

bool ValueParser::RepeatComponentsValid(std::span<const uint32_t> comps) {
    std::size_t words = 0;
    bool single = false;
    for (uint32_t c : comps) {
        if (context._tokens[c].kind == K::Comma) {
            if (single && words > 1) return false;
            words = 0, single = false;
            continue;
        }
        ++words;
        single = single || IsIdent(c, "repeat-x") || IsIdent(c, "repeat-y");
    }
    return !(single && words > 1);
}

bool ValueParser::MatchLonghands(std::span<const uint16_t> lh, std::span<const uint32_t> comps, uint8_t* taken,
                                 uint8_t* owner) {
    uint32_t prev = 64;
    for (size_t c = 0; c < comps.size(); ++c) {
        uint32_t j = 64;
        for (uint32_t k = 0; k < lh.size() && k < 64; ++k) {
            if (taken[k]) continue;
            // A background size only ever follows "/", which never reaches this matcher: a
            // second offset continues the position instead.
            if (lh[k] == P().backgroundSize) continue;
            // A position may start with its vertical keyword ("bottom right").
            if (TryComponent(lh[k], comps[c]) ||
                (lh[k] == P().backgroundPosition && PositionKeyword(comps[c]).has_value())) {
                j = k;
                break;
            }
        }
        bool continues = false;
        if (j == 64 && prev != 64) {
            uint16_t q = lh[prev];
            while (!CssProperties::Longhands(q).empty()) q = CssProperties::Longhands(q)[0];
            if (CssProperties::Info(q).valueTypes & kTypeSeveral) continues = TryComponent(lh[prev], comps[c]);
            // background-position takes up to four components: keywords and offsets.
            if (!continues && lh[prev] == P().backgroundPosition) continues = PositionKeyword(comps[c]).has_value();
        }
        if (failed) return false;
        if (j == 64) {
            if (!continues) return Refuse(kOutcomeInvalid);
            j = prev;
        }
        taken[j] = 1;
        owner[c] = uint8_t(j);
        prev = j;
    }
    return true;
}

bool ValueParser::ParseAnyOrder(uint16_t p, std::span<const uint32_t> comps, std::span<const uint32_t> size) {
    for (uint32_t c : comps)
        if (context._tokens[c].kind == K::Comma || IsDelim(c, '/')) return Refuse(kOutcomeUnsupported);
    const auto lh = CssProperties::Longhands(p);
    uint8_t taken[64] = {};
    uint8_t owner[64];
    std::fill(std::begin(owner), std::end(owner), uint8_t(64));
    if (!MatchLonghands(lh, comps, taken, owner)) return false;
    const CssValue initial = CssValue::Simple(CssValueKind::Initial);
    for (uint32_t i = 0; i < lh.size(); ++i) {
        uint32_t src = i;
        if (lh[i] == P().backgroundClip && !taken[i])
            for (uint32_t k = 0; k < lh.size(); ++k)
                if (lh[k] == P().backgroundOrigin) src = k;
        uint32_t mine[64];
        uint32_t n = 0;
        for (size_t c = 0; c < comps.size(); ++c)
            if (owner[c] == src) mine[n++] = comps[c];
        if (lh[i] == P().backgroundSize && !size.empty()) {
            if (!DispatchProperty(lh[i], size)) return false;
        } else if (n == 0) {
            if (!AssignExpanded(lh[i], initial)) return false;
        } else if (!DispatchProperty(lh[i], std::span<const uint32_t>(mine, n))) {
            return false;
        }
    }
    for (uint16_t r : CssProperties::ResetOnlyLonghands(p)) {
        if (r == P().columns || !CssProperties::Longhands(r).empty()) AssignExpanded(r, initial);
        else AppendDeclaration(r, initial);
    }
    return !failed;
}

uint32_t ValueParser::SplitArguments(uint32_t first, uint32_t end, uint32_t* out, uint32_t capacity) {
    uint32_t i = SkipWhitespace(first, end);
    if (i >= end) return 0;
    if (capacity == 0) return 1;
    uint32_t n = 0;
    for (;;) {
        out[n++] = i;
        i = SkipWhitespace(std::min(NextComponent(i), end), end);
        if (i >= end) return n;
        if (context._tokens[i].kind != K::Comma) return capacity + 1;
        i = SkipWhitespace(i + 1, end);
        if (i >= end || n == capacity) return capacity + 1;
    }
}

bool ValueParser::CollectComponents(uint32_t first, uint32_t end, uint32_t* list, uint32_t& count) {
    for (uint32_t i = SkipWhitespace(first, end); i < end; i = SkipWhitespace(std::min(NextComponent(i), end), end)) {
        if (count == 64) return Refuse(kOutcomeUnsupported);
        list[count++] = i;
    }
    return true;
}


// ---- longhands ----

bool ValueParser::ParseLonghand(uint16_t p, std::span<const uint32_t> comps) {
    if (failed) return false;
    const Ids& id = P();
    const auto& tk = context._tokens;
    if (p == id.content) return ParseContent(comps);
    if (p == id.fontFamily) return ParseFontFamily(comps);
    if (p == id.aspectRatio) return ParseAspectRatio(comps);
    if (p == id.boxShadow || p == id.textShadow) return ParseShadowList(p, comps);
    if (p == id.transformOrigin) return ParseTransformOrigin(comps);
    if (p == id.objectPosition) return ParseObjectPosition(comps);
    if (p == id.gridAutoColumns || p == id.gridAutoRows || p == id.gridTemplateColumns || p == id.gridTemplateRows) {
        if (comps.size() == 1 && tk[comps[0]].kind == K::Ident && EqualsIgnoringAsciiCase(Text(comps[0]), "none") &&
            (p == id.gridTemplateColumns || p == id.gridTemplateRows)) {
            AppendDeclaration(p, CssValue::Keyword(ValueParserKw("none")));
            return !failed;
        }
        const auto v = ParseTrackList(p, comps);
        if (!v) return false;
        AppendDeclaration(p, *v);
        return !failed;
    }
    if (p == id.backgroundImage) return ParseBackgroundImage(comps);
    if (p == id.clipPath) return ParseClipPath(comps);
    if (comps.size() == 2 && IsCornerRadius(p)) return ParseCornerRadius(p, comps);
    if (p == id.transform && (comps.size() >= 2 || tk[comps[0]].kind == K::Function)) return ParseTransformList(comps);
    if (p == id.gridTemplateAreas && tk[comps[0]].kind == K::String) {
        const auto v = ParseGridAreaStrings(comps);
        if (!v) return false;
        AppendDeclaration(p, *v);
        return !failed;
    }
    if (p == id.lineClamp) {
        if (comps.size() != 1) return Refuse(kOutcomeInvalid);
        auto v = ParseComponent(p, comps[0]);
        if (!v) return false;
        if (v->kind == CssValueKind::Integer && v->SignedA() < 1) {
            if (tk[comps[0]].kind == K::Number) return Refuse(kOutcomeInvalid);
            *v = CssValue::Integer(1);
        }
        AppendDeclaration(p, *v);
        return !failed;
    }
    // repeat-x and repeat-y stand alone: each is already both axes.
    if (p == id.backgroundRepeat && !RepeatComponentsValid(comps)) return Refuse(kOutcomeInvalid);
    // The layered background longhands take one item per layer.
    if (p == id.backgroundSize || p == id.backgroundRepeat || p == id.backgroundOrigin || p == id.backgroundClip ||
        p == id.backgroundAttachment || p == id.backgroundPositionX || p == id.backgroundPositionY)
        for (uint32_t c : comps)
            if (tk[c].kind == K::Comma) return ParseLayerList(p, comps);
    // Generic path.
    for (uint32_t c : comps)
        if (tk[c].kind == K::Comma || IsDelim(c, '/')) return Refuse(kOutcomeUnsupported);
    const bool gridLine = p == id.gridColumnEnd || p == id.gridColumnStart || p == id.gridRowEnd || p == id.gridRowStart;
    const size_t allowed = gridLine ? 3 : 1;
    if (comps.size() > allowed && !(CssProperties::Info(p).valueTypes & kTypeSeveral)) return Refuse(kOutcomeInvalid);
    CssValue values[64];
    for (size_t i = 0; i < comps.size(); ++i) {
        auto v = ParseComponent(p, comps[i]);
        if (!v) return false;
        values[i] = *v;
    }
    return AppendListDeclaration(p, std::span<const CssValue>(values, comps.size()));
}

std::optional<CssValue> ValueParser::ParseGridAreaStrings(std::span<const uint32_t> comps) {
    const auto& tk = context._tokens;
    std::string_view rows[64];
    CssValue values[64];
    if (comps.empty() || comps.size() > 64) return RefuseValue(comps.empty() ? kOutcomeInvalid : kOutcomeUnsupported);
    for (size_t i = 0; i < comps.size(); ++i) {
        if (tk[comps[i]].kind != K::String) return RefuseValue(kOutcomeInvalid);
        rows[i] = Text(comps[i]);
        values[i] = CssValue::String(tk[comps[i]].textOffset, tk[comps[i]].textLength);
    }
    GridArea areas[kMaxGridAreas];
    const GridAreas g = ParseGridTemplateAreas(std::span<const std::string_view>(rows, comps.size()), areas);
    if (g.failed) return RefuseValue(g.failureKind == kGridAreasOverLimit ? kOutcomeUnsupported : kOutcomeInvalid);
    if (comps.size() == 1) return values[0];
    const auto at = StoreValueList(std::span<const CssValue>(values, comps.size()));
    if (!at) return std::nullopt;
    return CssValue::List(uint16_t(comps.size()), *at);
}

// ---- components ----

std::optional<CssValue> ValueParser::ParseComponent(uint16_t p, uint32_t t) {
    if (failed) return std::nullopt;
    const CssToken& k = context._tokens[t];
    const uint16_t flags = CssProperties::Info(p).valueTypes;
    switch (k.kind) {
        case K::Ident: return ParseIdentComponent(p, t);
        case K::Function: return ParseFunctionComponent(p, t);
        case K::Hash: {
            if (!(flags & kTypeColor)) return RefuseValue(kOutcomeInvalid);
            const auto c = ParseHexColor(Text(t));
            if (!c) return RefuseValue(kOutcomeInvalid);
            return CssValue::Color(*c);
        }
        case K::String:
            if (!(flags & kTypeString)) return RefuseValue(kOutcomeInvalid);
            return CssValue::String(k.textOffset, k.textLength);
        case K::Url:
            if (!(flags & kTypeImage)) return RefuseValue(kOutcomeInvalid);
            return CssValue::Url(k.textOffset, k.textLength);
        case K::Delimiter:
            return RefuseValue(k.delimiter == '/' ? kOutcomeUnsupported : kOutcomeInvalid);
        case K::Number: return ParseNumberToken(flags, t);
        case K::Percentage: {
            if (!(flags & kTypePercentage)) return RefuseValue(kOutcomeInvalid);
            const Ids& id = P();
            if (p == id.opacity || p == id.fillOpacity || p == id.floodOpacity || p == id.stopOpacity || p == id.strokeOpacity)
                return CssValue::Number(ClampToFloat(k.Number() / 100));
            return MakePercentage(k.Number());
        }
        case K::Dimension: return ParseDimension(flags, t);
        default: return RefuseValue(kOutcomeInvalid);
    }
}

std::optional<CssValue> ValueParser::ParseIdentComponent(uint16_t p, uint32_t t) {
    const std::string_view x = Text(t);
    const uint16_t flags = CssProperties::Info(p).valueTypes;
    if (flags & kTypeColor) {
        if (EqualsIgnoringAsciiCase(x, "currentcolor")) return CssValue::Simple(CssValueKind::CurrentColor);
        if (EqualsIgnoringAsciiCase(x, "transparent")) return CssValue::Color(0);
        if (const auto c = CssNamedColors::Find(x)) return CssValue::Color(*c);
    }
    const auto kw = CssKeywords::Find(x);
    if (kw && CssProperties::AllowsKeyword(p, *kw)) {
        if (const auto n = CssProperties::KeywordNumber(p, *kw)) return CssValue::Number(float(*n));
        return CssValue::Keyword(*kw);
    }
    const bool goOn = kw ? (flags & kTypeCustomIdent) != 0 : (CssProperties::AcceptsIdentifier(p, x) || (flags & kTypeCustomIdent));
    if (goOn && !CssWideKeywords::Find(x)) {
        const CssToken& k = context._tokens[t];
        return CssValue::Identifier(k.textOffset, k.textLength);
    }
    return RefuseValue(kw ? kOutcomeInvalid : kOutcomeUnknownIdentifier);
}

std::optional<CssValue> ValueParser::ParseFunctionComponent(uint16_t p, uint32_t t) {
    const std::string_view n = Text(t);
    const uint16_t flags = CssProperties::Info(p).valueTypes;
    const uint32_t argsEnd = BlockEndOf(t);
    if (IsColorFunctionName(n)) {
        if (!(flags & kTypeColor)) return RefuseValue(kOutcomeInvalid);
        auto r = ParseColorValue(context, t, false, rangeEnd);
        if (!r) {
            Fail();
            return std::nullopt;
        }
        if (!r->ok) return RefuseValue(r->outcome);
        return r->packed;
    }
    if (EqualsIgnoringAsciiCase(n, "url")) {
        const uint32_t a = SkipWhitespace(t + 1, argsEnd);
        if (!(flags & kTypeImage) || a >= argsEnd || context._tokens[a].kind != K::String ||
            SkipWhitespace(a + 1, argsEnd) != argsEnd)
            return RefuseValue(kOutcomeInvalid);
        return CssValue::Url(context._tokens[a].textOffset, context._tokens[a].textLength);
    }
    if (IsCalcFunctionName(n)) return ParseCalc(flags, t);
    if (p == P().animationTiming || p == P().transitionTiming) {
        if (EqualsIgnoringAsciiCase(n, "cubic-bezier")) return ParseCubicBezier(t + 1, argsEnd);
        if (EqualsIgnoringAsciiCase(n, "steps")) return ParseSteps(t + 1, argsEnd);
    }
    if (p == P().backgroundImage)
        if (const GradientRow* row = FindGradient(n)) return ParseGradient(*row, t);
    return RefuseValue(kOutcomeUnsupported);
}

std::optional<CssValue> ValueParser::ParseSteps(uint32_t first, uint32_t end) {
    uint32_t args[2];
    const uint32_t n = SplitArguments(first, end, args, 2);
    if (n < 1 || n > 2) return RefuseValue(kOutcomeInvalid);
    const CssToken& count = context._tokens[args[0]];
    if (count.kind != K::Number || !count.integer || count.Number() < 1) return RefuseValue(kOutcomeInvalid);
    CssValue values[2] = {CssValue::Integer(RoundToInt32(count.Number())), {}};
    if (n == 2) {
        const uint32_t s = args[1];
        if (IsIdent(s, "start")) values[1] = CssValue::Keyword(ValueParserKw("start"));
        else if (IsIdent(s, "end")) values[1] = CssValue::Keyword(ValueParserKw("end"));
        else if (IsIdent(s, "jump-start") || IsIdent(s, "jump-end") || IsIdent(s, "jump-none") || IsIdent(s, "jump-both"))
            return RefuseValue(kOutcomeUnknownIdentifier);
        else return RefuseValue(kOutcomeInvalid);
    }
    const auto at = StoreValueList(std::span<const CssValue>(values, n));
    if (!at) return std::nullopt;
    return CssValue::Function(CssFunctions::Find("steps").value_or(0), uint16_t(n), *at);
}

std::optional<CssValue> ValueParser::ParseCubicBezier(uint32_t first, uint32_t end) {
    uint32_t args[4];
    if (SplitArguments(first, end, args, 4) != 4) return RefuseValue(kOutcomeInvalid);
    CssValue values[4];
    for (int i = 0; i < 4; ++i) {
        const CssToken& k = context._tokens[args[i]];
        if (k.kind != K::Number) return RefuseValue(kOutcomeInvalid);
        const double v = k.Number();
        if ((i == 0 || i == 2) && (v < 0 || v > 1)) return RefuseValue(kOutcomeInvalid);
        values[i] = CssValue::Number(ClampToFloat(v));
    }
    const auto at = StoreValueList(values);
    if (!at) return std::nullopt;
    return CssValue::Function(CssFunctions::Find("cubic-bezier").value_or(0), 4, *at);
}

std::optional<CssValue> ValueParser::ParseDimension(TypeFlags flags, uint32_t t) {
    const CssToken& k = context._tokens[t];
    const std::string_view unit = Text(t);
    const double v = k.Number();
    if (const auto u = CssUnits::Find(unit)) {
        const bool ok = u->unit == CssUnits::kFr ? (flags & kTypeFlex) : (flags & kTypeLength);
        if (!ok) return RefuseValue(kOutcomeInvalid);
        return MakeLength(u->unit, double(u->multiplier) * v / double(u->divisor));
    }
    if (const auto deg = AngleToDegrees(unit, v)) {
        if (!(flags & kTypeAngle)) return RefuseValue(kOutcomeInvalid);
        return CssValue::AngleDeg(ClampToFloat(*deg));
    }
    if (const auto ms = TimeToMilliseconds(unit, v)) {
        if (!(flags & kTypeTime)) return RefuseValue(kOutcomeInvalid);
        return CssValue::TimeMs(RoundToInt32(*ms));
    }
    return RefuseValue(kOutcomeUnsupported);
}

std::optional<CssValue> ValueParser::ParseNumberToken(TypeFlags flags, uint32_t t) {
    const CssToken& k = context._tokens[t];
    const bool numeric = k.kind == K::Number || k.kind == K::Percentage || k.kind == K::Dimension;
    const double v = numeric ? k.Number() : 0.0;
    if (v == 0 && (flags & kTypeLength) && !(flags & (kTypeNumber | kTypeInteger))) return CssValue::Length(CssUnits::kPx, 0);
    if (flags & kTypeNumber) return CssValue::Number(ClampToFloat(v));
    if ((flags & kTypeInteger) && numeric && k.integer) return CssValue::Integer(RoundToInt32(v));
    return RefuseValue(kOutcomeInvalid);
}

std::optional<CssValue> ValueParser::ParseNumericByMode(uint8_t mode, uint32_t t) {
    static constexpr TypeFlags kModes[7] = {kTypeLength | kTypePercentage, kTypeLength, kTypeNumber,
                                            kTypeNumber | kTypePercentage, kTypeAngle, kTypeLength,
                                            kTypeAngle | kTypePercentage};
    if (mode > 6) return RefuseValue(kOutcomeInvalid);
    const TypeFlags f = kModes[mode];
    const CssToken& k = context._tokens[t];
    switch (k.kind) {
        case K::Ident:
            if (mode == 5 && EqualsIgnoringAsciiCase(Text(t), "none")) return CssValue::Keyword(ValueParserKw("none"));
            return RefuseValue(kOutcomeInvalid);
        case K::Function:
            if (IsCalcFunctionName(Text(t))) return ParseCalc(f, t);
            return RefuseValue(kOutcomeInvalid);
        case K::Number:
            if ((mode == 4 || mode == 6) && k.Number() == 0) return CssValue::AngleDeg(0.0f);
            return ParseNumberToken(f, t);
        case K::Percentage:
            if (f & kTypePercentage) return MakePercentage(k.Number());
            return RefuseValue(kOutcomeInvalid);
        case K::Dimension: {
            auto v = ParseDimension(f, t);
            if (v && mode == 5 && v->SignedA() < 0) return RefuseValue(kOutcomeInvalid);
            return v;
        }
        default: return RefuseValue(kOutcomeInvalid);
    }
}

Core::Result<std::optional<CssValue>> ValueParser::ParseTypedComponent(StyleContext& ctx, TypeFlags flags, uint32_t t) {
    ValueParser p(ctx, 0, ctx._tokens.count);
    std::optional<CssValue> v;
    const CssToken& k = ctx._tokens[t];
    switch (k.kind) {
        case K::Function:
            if (IsCalcFunctionName(p.Text(t))) v = p.ParseCalc(flags, t);
            break;
        case K::Number: v = p.ParseNumberToken(flags, t); break;
        case K::Percentage:
            if (flags & kTypePercentage) v = MakePercentage(k.Number());
            break;
        case K::Dimension: v = p.ParseDimension(flags, t); break;
        default: break;
    }
    if (p.failed) return Core::Fail(Core::Error::ArenaFull);
    return v;
}

std::optional<CssValue> ValueParser::ComplementPosition(CssValue v) {
    if (v.kind == CssValueKind::Percentage) return CssValue::Percentage(1000000 - v.SignedA());
    CssValue terms[9];
    uint32_t n = 0;
    if (v.kind == CssValueKind::CalcSum) {
        if (v.count > 8 || uint64_t(v.a) + v.count > context._listValues.count) return RefuseValue(kOutcomeInvalid);
        for (uint32_t i = 0; i < v.count; ++i) terms[n++] = context._listValues[v.a + i];
    } else {
        terms[n++] = v;
    }
    bool percent = false;
    for (uint32_t i = 0; i < n; ++i) {
        CssValue& t = terms[i];
        if (t.kind == CssValueKind::Function) return RefuseValue(kOutcomeUnsupported);
        if (t.kind == CssValueKind::Percentage) {
            t = CssValue::Percentage(1000000 - t.SignedA());
            percent = true;
        } else {
            t = CssValue::Length(t.aux, -t.SignedA());
        }
    }
    if (!percent) terms[n++] = CssValue::Percentage(1000000);
    auto unitOf = [](const CssValue& t) { return t.kind == CssValueKind::Percentage ? 2 : t.aux; };
    std::stable_sort(terms, terms + n, [&](const CssValue& a, const CssValue& b) { return unitOf(a) < unitOf(b); });
    const auto at = StoreValueList(std::span<const CssValue>(terms, n));
    if (!at) return std::nullopt;
    return CssValue::CalcSum(uint16_t(n), *at);
}

bool ValueParser::HasPercentage(CssValue v) const {
    if (v.kind == CssValueKind::Percentage) return true;
    if (v.kind != CssValueKind::CalcSum && v.kind != CssValueKind::Function) return false;
    if (uint64_t(v.a) + v.count > context._listValues.count) return false;
    for (uint32_t i = 0; i < v.count; ++i) {
        const CssValue& item = context._listValues[v.a + i];
        // Items are stored before the value that lists them, so this recursion ends.
        if ((item.kind == CssValueKind::CalcSum || item.kind == CssValueKind::Function) && item.a >= v.a) continue;
        if (HasPercentage(item)) return true;
    }
    return false;
}

}  // namespace Oskeldar::Brevanta::Css
