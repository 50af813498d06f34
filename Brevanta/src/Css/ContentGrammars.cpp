// The list grammars of content, font-family and aspect-ratio.
#include <array>
#include <cmath>
#include <cstring>

#include "Css/Color.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/ValueParser.h"

namespace Oskeldar::Brevanta::Css {
namespace {
using K = CssTokenKind;
uint8_t Fn(std::string_view name) { return CssFunctions::Find(name).value_or(0); }
uint16_t P_content() {
    static const uint16_t id = CssProperties::Find("content").value_or(0);
    return id;
}
uint16_t P_fontFamily() {
    static const uint16_t id = CssProperties::Find("font-family").value_or(0);
    return id;
}
uint16_t P_aspectRatio() {
    static const uint16_t id = CssProperties::Find("aspect-ratio").value_or(0);
    return id;
}
}  // namespace

bool ValueParser::ParseContent(std::span<const uint32_t> comps) {
    size_t slash = comps.size();
    for (size_t i = 0; i < comps.size(); ++i)
        if (IsDelim(comps[i], '/')) {
            slash = i;
            break;
        }
    if (slash == 0 || (slash < comps.size() && slash + 1 == comps.size())) return Refuse(kOutcomeInvalid);
    for (size_t i = slash + 1; i < comps.size(); ++i)
        if (!ParseContentItem(comps[i], true)) return false;
    CssValue items[64];
    const bool list = comps.size() > 1;
    for (size_t i = 0; i < slash; ++i) {
        const auto v = ParseContentItem(comps[i], list);
        if (!v) return false;
        items[i] = *v;
    }
    if (slash == 1) {
        AppendDeclaration(P_content(), items[0]);
        return !failed;
    }
    const auto at = StoreValueList(std::span<const CssValue>(items, slash));
    if (!at) return false;
    AppendDeclaration(P_content(), CssValue::List(uint16_t(slash), *at));
    return !failed;
}

std::optional<CssValue> ValueParser::ParseContentItem(uint32_t c, bool inList) {
    const CssToken& t = context._tokens[c];
    if (t.kind == K::Function) {
        const std::string_view name = Text(c);
        if (EqualsIgnoringAsciiCase(name, "counter")) return ParseCounterFunction(c, false);
        if (EqualsIgnoringAsciiCase(name, "counters")) return ParseCounterFunction(c, true);
        if (EqualsIgnoringAsciiCase(name, "attr")) {
            uint32_t args[2];
            const uint32_t n = SplitArguments(c + 1, BlockEndOf(c), args, 2);
            if (n != 1 || context._tokens[args[0]].kind != K::Ident) return RefuseValue(kOutcomeUnsupported);
            const CssToken& a = context._tokens[args[0]];
            const auto at = StoreValueList(std::span<const CssValue>(std::array<CssValue, 1>{CssValue::Identifier(a.textOffset, a.textLength)}));
            if (!at) return std::nullopt;
            return CssValue::Function(Fn("attr"), 1, *at);
        }
    }
    const auto v = ParseComponent(P_content(), c);
    if (!v) return std::nullopt;
    if (inList && v->kind == CssValueKind::Keyword &&
        (v->a == CssKeywords::Find("none").value_or(0) || v->a == CssKeywords::Find("normal").value_or(0)))
        return RefuseValue(kOutcomeInvalid);
    return v;
}

std::optional<CssValue> ValueParser::ParseCounterFunction(uint32_t f, bool counters) {
    uint32_t args[3];
    const uint32_t n = SplitArguments(f + 1, BlockEndOf(f), args, 3);
    const uint32_t lo = counters ? 2 : 1, hi = counters ? 3 : 2;
    if (n < lo || n > hi) return RefuseValue(kOutcomeInvalid);
    const auto& tk = context._tokens;
    if (tk[args[0]].kind != K::Ident || EqualsIgnoringAsciiCase(Text(args[0]), "none") || CssWideKeywords::Is(Text(args[0])))
        return RefuseValue(kOutcomeInvalid);
    CssValue values[3];
    values[0] = CssValue::Identifier(tk[args[0]].textOffset, tk[args[0]].textLength);
    uint32_t count = 1;
    if (counters) {
        if (tk[args[1]].kind != K::String) return RefuseValue(kOutcomeInvalid);
        values[count++] = CssValue::String(tk[args[1]].textOffset, tk[args[1]].textLength);
    }
    if (n == hi) {
        const uint32_t s = args[n - 1];
        if (tk[s].kind != K::Ident || CssWideKeywords::Is(Text(s))) return RefuseValue(kOutcomeInvalid);
        if (const auto kw = CssKeywords::Find(Text(s))) values[count++] = CssValue::Keyword(*kw);
        else values[count++] = CssValue::Identifier(tk[s].textOffset, tk[s].textLength);
    }
    const auto at = StoreValueList(std::span<const CssValue>(values, count));
    if (!at) return std::nullopt;
    return CssValue::Function(Fn(counters ? "counters" : "counter"), uint16_t(count), *at);
}

bool ValueParser::ParseFontFamily(std::span<const uint32_t> comps) {
    CssValue entries[64];
    uint32_t count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= comps.size(); ++i) {
        if (i < comps.size() && context._tokens[comps[i]].kind != K::Comma) continue;
        if (i < comps.size() && i + 1 == comps.size()) return Refuse(kOutcomeInvalid);  // trailing comma
        const auto v = ParseFontFamilyEntry(comps.subspan(start, i - start));
        if (!v) return false;
        entries[count++] = *v;
        start = i + 1;
    }
    const auto at = StoreValueList(std::span<const CssValue>(entries, count));
    if (!at) return false;
    AppendDeclaration(P_fontFamily(), CssValue::List(uint16_t(count), *at));
    return !failed;
}

std::optional<CssValue> ValueParser::ParseFontFamilyEntry(std::span<const uint32_t> comps) {
    if (comps.empty()) return RefuseValue(kOutcomeInvalid);
    const auto& tk = context._tokens;
    if (tk[comps[0]].kind == K::String) {
        if (comps.size() != 1) return RefuseValue(kOutcomeInvalid);
        return CssValue::String(tk[comps[0]].textOffset, tk[comps[0]].textLength);
    }
    for (uint32_t c : comps)
        if (tk[c].kind != K::Ident || CssWideKeywords::Is(Text(c))) return RefuseValue(kOutcomeInvalid);
    if (comps.size() == 1) {
        if (const auto kw = CssKeywords::Find(Text(comps[0])); kw && CssProperties::AllowsKeyword(P_fontFamily(), *kw))
            return CssValue::Keyword(*kw);
        return CssValue::String(tk[comps[0]].textOffset, tk[comps[0]].textLength);
    }
    uint64_t length = 0;
    for (uint32_t c : comps) length += tk[c].textLength;
    length += comps.size() - 1;
    const uint32_t at = context._text.count;
    char* dst = context._text.Extend(uint32_t(length));
    if (!dst) {
        Fail();
        return std::nullopt;
    }
    size_t k = 0;
    for (size_t i = 0; i < comps.size(); ++i) {
        if (i) dst[k++] = ' ';
        const std::string_view s = Text(comps[i]);
        std::memcpy(dst + k, s.data(), s.size());
        k += s.size();
    }
    return CssValue::String(at, uint32_t(length));
}

bool ValueParser::ParseAspectRatio(std::span<const uint32_t> comps) {
    const auto& tk = context._tokens;
    bool autoSeen = false, afterSlash = false;
    double numbers[2];
    uint32_t count = 0;
    for (size_t i = 0; i < comps.size(); ++i) {
        const uint32_t c = comps[i];
        if (tk[c].kind == K::Ident) {
            if (!EqualsIgnoringAsciiCase(Text(c), "auto") || autoSeen || afterSlash || (count && i + 1 != comps.size()))
                return Refuse(kOutcomeInvalid);
            autoSeen = true;
        } else if (tk[c].kind == K::Delimiter) {
            if (!IsDelim(c, '/') || count != 1 || afterSlash || i + 1 == comps.size()) return Refuse(kOutcomeInvalid);
            afterSlash = true;
        } else if (tk[c].kind == K::Number) {
            const double v = tk[c].Number();
            if (!(v >= 0) || count == 2 || (count == 1 && !afterSlash)) return Refuse(kOutcomeInvalid);
            numbers[count++] = v;
            afterSlash = false;
        } else {
            return Refuse(kOutcomeInvalid);
        }
    }
    if (afterSlash) return Refuse(kOutcomeInvalid);
    if (count == 0) {
        if (!autoSeen) return Refuse(kOutcomeInvalid);
        AppendDeclaration(P_aspectRatio(), CssValue::Keyword(CssKeywords::Find("auto").value_or(0)));
        return !failed;
    }
    CssValue values[3];
    uint32_t n = 0;
    if (autoSeen) values[n++] = CssValue::Keyword(CssKeywords::Find("auto").value_or(0));
    values[n++] = CssValue::Number(ClampToFloat(numbers[0]));
    values[n++] = CssValue::Number(count == 2 ? ClampToFloat(numbers[1]) : 1.0f);
    const auto at = StoreValueList(std::span<const CssValue>(values, n));
    if (!at) return false;
    AppendDeclaration(P_aspectRatio(), CssValue::List(uint16_t(n), *at));
    return !failed;
}

bool ValueParser::ParseShadowList(uint16_t property, std::span<const uint32_t> comps) {
    const auto& tk = context._tokens;
    if (comps.size() == 1 && tk[comps[0]].kind == K::Ident && EqualsIgnoringAsciiCase(Text(comps[0]), "none")) {
        AppendDeclaration(property, CssValue::Keyword(CssKeywords::Find("none").value_or(0)));
        return !failed;
    }
    CssValue shadows[16];
    uint32_t groups = 0;
    size_t start = 0;
    for (size_t i = 0; i <= comps.size(); ++i) {
        if (i < comps.size() && tk[comps[i]].kind != K::Comma) continue;
        if (i == start) return Refuse(kOutcomeInvalid);
        if (groups == 16) return Refuse(kOutcomeUnsupported);
        if (i + 1 == comps.size()) return Refuse(kOutcomeInvalid);
        const auto v = ParseShadow(comps.subspan(start, i - start), property == CssProperties::Find("box-shadow"));
        if (!v) return false;
        shadows[groups++] = *v;
        start = i + 1;
    }
    const auto at = StoreValueList(std::span<const CssValue>(shadows, groups));
    if (!at) return false;
    AppendDeclaration(property, CssValue::List(uint16_t(groups), *at));
    return !failed;
}

std::optional<CssValue> ValueParser::ParseShadow(std::span<const uint32_t> comps, bool box) {
    const auto& tk = context._tokens;
    const uint32_t maxLengths = box ? 4 : 3;
    CssValue lengths[4];
    uint32_t count = 0;
    size_t lastLength = 0;
    bool inset = false;
    std::optional<CssValue> color;
    static const uint16_t colorProperty = CssProperties::Find("color").value_or(0);
    for (size_t i = 0; i < comps.size(); ++i) {
        const uint32_t c = comps[i];
        const CssToken& t = tk[c];
        if (box && !inset && t.kind == K::Ident && EqualsIgnoringAsciiCase(Text(c), "inset")) {
            inset = true;
            continue;
        }
        const bool numeric = t.kind == K::Number || t.kind == K::Percentage || t.kind == K::Dimension ||
                             (t.kind == K::Function && IsCalcFunctionName(Text(c)));
        if (numeric) {
            if (count && lastLength + 1 != i) return RefuseValue(kOutcomeInvalid);
            if (count == maxLengths) return RefuseValue(kOutcomeInvalid);
            const auto v = ParseNumericByMode(1, c);
            if (!v) return RefuseValue(kOutcomeInvalid);
            if (count == 2 && (v->kind == CssValueKind::Length || v->kind == CssValueKind::Percentage) && v->SignedA() < 0)
                return RefuseValue(kOutcomeInvalid);
            lengths[count++] = *v;
            lastLength = i;
            continue;
        }
        if (color) return RefuseValue(kOutcomeInvalid);
        const auto v = ParseComponent(colorProperty, c);
        if (!v) return std::nullopt;
        if (IsColorMixValue(*v)) return RefuseValue(kOutcomeUnsupported);
        color = *v;
    }
    if (count < 2) return RefuseValue(kOutcomeInvalid);
    CssValue values[6];
    uint32_t n = 0;
    values[n++] = color ? *color : CssValue::Simple(CssValueKind::CurrentColor);
    values[n++] = lengths[0];
    values[n++] = lengths[1];
    values[n++] = count > 2 ? lengths[2] : CssValue::Length(CssUnits::kPx, 0);
    if (box) {
        values[n++] = count > 3 ? lengths[3] : CssValue::Length(CssUnits::kPx, 0);
        if (inset) values[n++] = CssValue::Keyword(CssKeywords::Find("inset").value_or(0));
    }
    const auto at = StoreValueList(std::span<const CssValue>(values, n));
    if (!at) return std::nullopt;
    return CssValue::List(uint16_t(n), *at);
}

}  // namespace Oskeldar::Brevanta::Css
