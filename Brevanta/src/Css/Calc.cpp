#include <algorithm>
#include <cmath>
#include <limits>

#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/ValueParser.h"

namespace Oskeldar::Brevanta::Css {
namespace {

using namespace TokenKindShort;
constexpr uint32_t kMaxCalcDepth = 32;

std::optional<uint8_t> ComparisonKind(std::string_view n) {
    if (EqualsIgnoringAsciiCase(n, "min")) return 0;
    if (EqualsIgnoringAsciiCase(n, "max")) return 1;
    if (EqualsIgnoringAsciiCase(n, "clamp")) return 2;
    return std::nullopt;
}

std::optional<double> CalcConstant(std::string_view n) {
    if (EqualsIgnoringAsciiCase(n, "e")) return 2.718281828459045;
    if (EqualsIgnoringAsciiCase(n, "pi")) return 3.141592653589793;
    if (EqualsIgnoringAsciiCase(n, "infinity")) return std::numeric_limits<double>::infinity();
    if (EqualsIgnoringAsciiCase(n, "-infinity")) return -std::numeric_limits<double>::infinity();
    if (EqualsIgnoringAsciiCase(n, "nan")) return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
}

}  // namespace

bool ValueParser::AddTerm(CalcSum& sum, uint16_t unit, double value) {
    for (uint32_t i = 0; i < sum.count; ++i)
        if (sum.units[i] == unit) {
            sum.values[i] += value;
            return true;
        }
    if (sum.count == 8) return Refuse(kOutcomeUnsupported);
    sum.units[sum.count] = unit;
    sum.values[sum.count++] = value;
    return true;
}

std::optional<CssValue> ValueParser::ParseCalc(TypeFlags flags, uint32_t functionToken) {
    CalcScratch scratch;
    scratch.slotCount = 0;
    scratch.nodeCount = 0;
    for (CalcSum& s : scratch.slots) {
        s.count = 0;
        s.category = 0;
    }
    CalcScratch* outer = calc;
    calc = &scratch;
    outcome = kOutcomeInvalid;
    CalcSum sum{};
    uint32_t cursor = functionToken;
    std::optional<CssValue> result;
    if (ParseCalcOperand(cursor, NextComponent(functionToken), sum, 0)) {
        result = FinishCalcValue(flags, sum);
    } else if (outcome != kOutcomeUnsupported) {
        outcome = kOutcomeInvalid;
    }
    calc = outer;
    return result;
}

bool ValueParser::ParseCalcOperand(uint32_t& cursor, uint32_t end, CalcSum& acc, uint32_t depth) {
    cursor = SkipWhitespace(cursor, end);
    if (cursor >= end) return Refuse(kOutcomeInvalid);
    if (depth >= kMaxCalcDepth) return Refuse(kOutcomeUnsupported);
    const uint32_t t = cursor;
    const CssToken& k = context._tokens[t];
    switch (k.kind) {
        case K::Number:
            ++cursor;
            acc.category = 0;
            return AddTerm(acc, 0, k.Number());
        case K::Percentage:
            ++cursor;
            acc.category = 1;
            return AddTerm(acc, CssUnits::kPercent, k.Number());
        case K::Dimension: {
            ++cursor;
            const std::string_view unit = Text(t);
            const double v = k.Number();
            if (const auto u = CssUnits::Find(unit)) {
                acc.category = 1;
                return AddTerm(acc, u->unit, double(u->multiplier) * v / double(u->divisor));
            }
            if (const auto deg = AngleToDegrees(unit, v)) {
                acc.category = 3;
                return AddTerm(acc, 0, *deg);
            }
            if (const auto ms = TimeToMilliseconds(unit, v)) {
                acc.category = 2;
                return AddTerm(acc, 0, *ms);
            }
            return Refuse(kOutcomeUnsupported);
        }
        case K::Ident: {
            ++cursor;
            const auto c = CalcConstant(Text(t));
            if (!c) return Refuse(kOutcomeInvalid);
            acc.category = 0;
            return AddTerm(acc, 0, *c);
        }
        case K::Function: {
            cursor = std::min(NextComponent(t), end);
            const std::string_view n = Text(t);
            if (EqualsIgnoringAsciiCase(n, "calc")) return ParseNestedSum(t, acc, depth + 1);
            if (const auto kind = ComparisonKind(n)) return ParseComparison(*kind, t, acc, depth + 1);
            return Refuse(kOutcomeUnsupported);
        }
        case K::OpenParen:
            cursor = std::min(NextComponent(t), end);
            return ParseNestedSum(t, acc, depth + 1);
        default:
            return Refuse(kOutcomeInvalid);
    }
}

bool ValueParser::ParseNestedSum(uint32_t block, CalcSum& acc, uint32_t depth) {
    const uint32_t e = BlockEndOf(block);
    uint32_t cursor = block + 1;
    if (!ParseCalcSum(cursor, e, acc, depth)) return false;
    if (SkipWhitespace(cursor, e) != e) return Refuse(kOutcomeInvalid);
    return true;
}

bool ValueParser::ParseCalcProduct(uint32_t& cursor, uint32_t end, CalcSum& a, uint32_t depth) {
    if (!ParseCalcOperand(cursor, end, a, depth)) return false;
    for (;;) {
        const uint32_t c = SkipWhitespace(cursor, end);
        const bool divide = IsDelim(c, '/');
        if (c >= end || !(divide || IsDelim(c, '*'))) return true;
        cursor = c + 1;
        CalcSum r{};
        if (!ParseCalcOperand(cursor, end, r, depth)) return false;
        if (divide) {
            if (r.category != 0) return Refuse(kOutcomeInvalid);
            const double inverse = 1 / r.values[0];
            for (uint32_t i = 0; i < a.count; ++i) a.values[i] = a.values[i] * inverse;
        } else if (a.category == 0) {
            const double factor = a.values[0];
            a = r;
            for (uint32_t i = 0; i < a.count; ++i) a.values[i] = a.values[i] * factor;
        } else {
            if (r.category != 0) return Refuse(kOutcomeInvalid);
            for (uint32_t i = 0; i < a.count; ++i) a.values[i] = a.values[i] * r.values[0];
        }
    }
}

bool ValueParser::ParseCalcSum(uint32_t& cursor, uint32_t end, CalcSum& a, uint32_t depth) {
    if (!ParseCalcProduct(cursor, end, a, depth)) return false;
    for (;;) {
        const uint32_t c = SkipWhitespace(cursor, end);
        const bool minus = IsDelim(c, '-');
        if (c >= end || !(minus || IsDelim(c, '+'))) return true;
        cursor = c + 1;
        CalcSum r{};
        if (!ParseCalcProduct(cursor, end, r, depth)) return false;
        if (r.category != a.category) return Refuse(kOutcomeInvalid);
        for (uint32_t i = 0; i < r.count; ++i)
            if (!AddTerm(a, r.units[i], minus ? r.values[i] * -1 : r.values[i])) return false;
    }
}

bool ValueParser::ParseComparison(uint8_t kind, uint32_t f, CalcSum& s, uint32_t depth) {
    if (!calc) return Refuse(kOutcomeInvalid);
    const uint32_t e = BlockEndOf(f);
    uint32_t cursor = f + 1;
    CalcNode node{kind, 0, {}};
    uint8_t category = 0;
    for (;;) {
        if (node.argumentCount == 16) return Refuse(kOutcomeUnsupported);
        CalcSum a{};
        if (!ParseCalcSum(cursor, e, a, depth)) return false;
        if (node.argumentCount == 0) category = a.category;
        else if (a.category != category) return Refuse(kOutcomeInvalid);
        if (calc->slotCount == 64) return Refuse(kOutcomeUnsupported);
        calc->slots[calc->slotCount] = a;
        node.arguments[node.argumentCount++] = uint8_t(calc->slotCount++);
        cursor = SkipWhitespace(cursor, e);
        if (cursor >= e) break;
        if (context._tokens[cursor].kind != K::Comma) return Refuse(kOutcomeInvalid);
        ++cursor;
    }
    if (kind == 2 && node.argumentCount != 3) return Refuse(kOutcomeInvalid);
    if (category != 1) {
        const double v = FoldComparison(node);
        s.category = category;
        return AddTerm(s, 0, v);
    }
    if (calc->nodeCount == 32) return Refuse(kOutcomeUnsupported);
    calc->nodes[calc->nodeCount] = node;
    s.category = 1;
    return AddTerm(s, uint16_t(256 + calc->nodeCount++), 1.0);
}

double ValueParser::FoldComparison(const CalcNode& node) const {
    double v[16] = {};
    for (uint32_t i = 0; i < node.argumentCount; ++i) {
        v[i] = calc->slots[node.arguments[i]].values[0];
        if (std::isnan(v[i])) return std::numeric_limits<double>::quiet_NaN();
    }
    if (node.function == 2) {
        const double m = v[1] > v[2] ? v[2] : v[1];
        return m > v[0] ? m : v[0];
    }
    double r = v[0];
    for (uint32_t i = 1; i < node.argumentCount; ++i)
        if (node.function == 0 ? v[i] < r : v[i] > r) r = v[i];
    return r;
}

std::optional<CssValue> ValueParser::BuildComparisonValue(TypeFlags flags, const CalcNode& node, double m) {
    CssValue args[16];
    for (uint32_t i = 0; i < node.argumentCount; ++i) {
        auto v = CalcSumToValue(flags, calc->slots[node.arguments[i]], m);
        if (!v) return std::nullopt;
        args[i] = *v;
    }
    const uint8_t idMin = CssFunctions::Find("min").value_or(0), idMax = CssFunctions::Find("max").value_or(0);
    if (node.function == 2) {
        if (m >= 0) {
            const auto at = StoreValueList(std::span<const CssValue>(args, 3));
            if (!at) return std::nullopt;
            return CssValue::Function(CssFunctions::Find("clamp").value_or(0), 3, *at);
        }
        // -clamp(a, b, c) = min(-a, max(-b, -c))
        const auto inner = StoreValueList(std::span<const CssValue>(args + 1, 2));
        if (!inner) return std::nullopt;
        const CssValue pair[2] = {args[0], CssValue::Function(idMax, 2, *inner)};
        const auto at = StoreValueList(pair);
        if (!at) return std::nullopt;
        return CssValue::Function(idMin, 2, *at);
    }
    const bool isMin = (node.function == 0) == (m >= 0);
    const auto at = StoreValueList(std::span<const CssValue>(args, node.argumentCount));
    if (!at) return std::nullopt;
    return CssValue::Function(isMin ? idMin : idMax, node.argumentCount, *at);
}

std::optional<CssValue> ValueParser::FinishCalcValue(TypeFlags flags, const CalcSum& sum) {
    auto first = [&] { return std::isnan(sum.values[0]) ? 0.0 : sum.values[0]; };
    switch (sum.category) {
        case 3:
            if (!(flags & kTypeAngle)) return RefuseValue(kOutcomeInvalid);
            return CssValue::AngleDeg(ClampToFloat(first()));
        case 2:
            if (!(flags & kTypeTime)) return RefuseValue(kOutcomeInvalid);
            return CssValue::TimeMs(RoundToInt32(first()));
        case 0:
            if (flags & kTypeNumber) return CssValue::Number(ClampToFloat(first()));
            if (flags & kTypeInteger) return CssValue::Integer(RoundToInt32(first()));
            return RefuseValue(kOutcomeInvalid);
        default: {
            bool nan = false;
            for (uint32_t i = 0; i < sum.count; ++i) nan |= std::isnan(sum.values[i]);
            for (uint32_t s = 0; s < calc->slotCount; ++s)
                for (uint32_t i = 0; i < calc->slots[s].count; ++i) nan |= std::isnan(calc->slots[s].values[i]);
            if (nan) {
                if (flags & kTypeLength) return CssValue::Length(CssUnits::kPx, 0);
                if (flags & kTypePercentage) return CssValue::Percentage(0);
                return RefuseValue(kOutcomeInvalid);
            }
            return CalcSumToValue(flags, sum, 1);
        }
    }
}

std::optional<CssValue> ValueParser::CalcSumToValue(TypeFlags flags, const CalcSum& sum, double factor) {
    uint32_t order[8];
    for (uint32_t i = 0; i < sum.count; ++i) order[i] = i;
    std::stable_sort(order, order + sum.count, [&](uint32_t a, uint32_t b) { return sum.units[a] < sum.units[b]; });
    CssValue terms[8];
    for (uint32_t k = 0; k < sum.count; ++k) {
        const uint32_t i = order[k];
        const double v = sum.values[i] * factor;
        const uint16_t unit = sum.units[i];
        if (unit >= 256) {
            auto f = BuildComparisonValue(flags, calc->nodes[unit - 256], v);
            if (!f) return std::nullopt;
            terms[k] = *f;
        } else if (unit == CssUnits::kPercent) {
            if (!(flags & kTypePercentage)) return RefuseValue(kOutcomeInvalid);
            terms[k] = MakePercentage(v);
        } else {
            if (!(flags & kTypeLength) || unit == 0) return RefuseValue(kOutcomeInvalid);
            terms[k] = MakeLength(uint8_t(unit), v);
        }
    }
    if (sum.count == 1) return terms[0];
    const auto at = StoreValueList(std::span<const CssValue>(terms, sum.count));
    if (!at) return std::nullopt;
    return CssValue::CalcSum(sum.count, *at);
}

}  // namespace Oskeldar::Brevanta::Css
