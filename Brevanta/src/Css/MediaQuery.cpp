#include "Css/MediaQuery.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Css/CssVocabulary.h"
#include "Css/Tokenizer.h"
#include "Css/ValueParser.h"

namespace Oskeldar::Brevanta::Css {
namespace {

using namespace TokenKindShort;

struct EnvironmentFeature {
    std::string_view name;
    std::string_view keyword;  // empty: the number answers
    double number;
};
// The browser runs no script, so "scripting" answers none, as Chromium does with
// JavaScript off (Media Queries 5, section 7.1).
constexpr EnvironmentFeature kEnvironmentFeatures[] = {
    {"any-hover", "hover", 0}, {"any-pointer", "fine", 0}, {"color", "", 8}, {"color-gamut", "srgb", 0},
    {"color-index", "", 0}, {"display-mode", "browser", 0}, {"dynamic-range", "standard", 0},
    {"forced-colors", "none", 0}, {"grid", "", 0}, {"hover", "hover", 0}, {"inverted-colors", "none", 0},
    {"monochrome", "", 0}, {"overflow-block", "scroll", 0}, {"overflow-inline", "scroll", 0},
    {"pointer", "fine", 0}, {"scripting", "none", 0}, {"update", "fast", 0}, {"video-dynamic-range", "standard", 0},
};

// The five preferences a reader sets (Media Queries 5, section 12), each with its keywords
// in the order of the value it packs to; the first, packed as 0, is the default.
struct PreferenceFeature {
    std::string_view name;
    uint8_t shift;
    uint8_t mask;
    std::string_view keywords[4];
};
constexpr PreferenceFeature kPreferenceFeatures[] = {
    {"prefers-color-scheme", 0, 1, {"light", "dark"}},
    {"prefers-contrast", 1, 3, {"no-preference", "more", "less", "custom"}},
    {"prefers-reduced-motion", 3, 1, {"no-preference", "reduce"}},
    {"prefers-reduced-transparency", 4, 1, {"no-preference", "reduce"}},
    {"prefers-reduced-data", 5, 1, {"no-preference", "reduce"}},
};

const PreferenceFeature* FindPreferenceFeature(std::string_view name) {
    for (const PreferenceFeature& p : kPreferenceFeatures)
        if (EqualsIgnoringAsciiCase(p.name, name)) return &p;
    return nullptr;
}

// 1 width, 2 height, 3 aspect-ratio, 4 orientation, 0 anything else.
uint8_t SizeFeatureOf(std::string_view name, bool container) {
    auto is = [&](std::string_view n) { return EqualsIgnoringAsciiCase(name, n); };
    if (is("width") || (container ? is("inline-size") : is("device-width"))) return 1;
    if (is("height") || (container ? is("block-size") : is("device-height"))) return 2;
    if (is("aspect-ratio") || (!container && is("device-aspect-ratio"))) return 3;
    if (is("orientation")) return 4;
    return 0;
}

class MediaParser {
public:
    MediaParser(StyleContext& c, uint32_t r, uint8_t container) : ctx(c), report(r), container(container) {}
    StyleContext& ctx;
    uint32_t report;
    uint8_t container;

    const CssToken& Tok(uint32_t i) const { return ctx._tokens.items[i]; }
    bool IsIdent(uint32_t i, std::string_view s) const {
        return Tok(i).kind == K::Ident && EqualsIgnoringAsciiCase(ctx.TokenText(i), s);
    }
    bool IsDelim(uint32_t i, char c) const { return Tok(i).kind == K::Delimiter && Tok(i).delimiter == uint8_t(c); }
    uint32_t Skip(uint32_t i, uint32_t end) const { return ctx.SkipWhitespace(i, end); }
    uint32_t Next(uint32_t i, uint32_t end) const { return std::min(ctx.NextComponent(i), end); }

    // Deeper groups are read as unknown, which bounds the recursion and the answer stack.
    static constexpr uint32_t kMaxNesting = 16;

    // ok false: a full table. valid false: the query is invalid.
    bool ParseQuery(uint32_t first, uint32_t end, bool& full);
    // A condition in [p, end) pushed as one answer; false when invalid (or full).
    bool ParseCondition(uint32_t p, uint32_t end, bool allowOr, uint32_t depth, bool& full);
    // A group, a feature or anything else in parentheses (unknown), as one answer.
    bool ParseInParens(uint32_t open, uint32_t depth, bool& full);
    bool AppendOp(uint16_t op, bool& full);
    bool ParseFeature(uint32_t open, bool& full);
    bool ParseComparison(uint32_t& p, uint32_t end, uint8_t& cmp, bool allowColon);
    bool ParseValue(uint32_t& p, uint32_t end, CssValue& out);
    bool ParseCalcSum(uint32_t fn, CssValue& out);
    bool AppendFeature(uint32_t nameToken, uint8_t cmp, CssValue value, bool& full);
};

bool MediaParser::ParseComparison(uint32_t& p, uint32_t end, uint8_t& cmp, bool allowColon) {
    if (p >= end) return false;
    if (Tok(p).kind == K::Colon) {
        if (!allowColon) return false;
        cmp = kMediaEqual;
        ++p;
        return true;
    }
    if (IsDelim(p, '=')) {
        cmp = kMediaEqual;
        ++p;
        return true;
    }
    if (IsDelim(p, '<') || IsDelim(p, '>')) {
        const bool less = IsDelim(p, '<');
        ++p;
        const bool eq = p < end && IsDelim(p, '=');
        if (eq) ++p;
        cmp = less ? (eq ? kMediaLessEqual : kMediaLess) : (eq ? kMediaGreaterEqual : kMediaGreater);
        return true;
    }
    return false;
}

bool MediaParser::ParseCalcSum(uint32_t fn, CssValue& out) {
    const uint32_t close = BlockEnd(ctx._tokens, fn, ctx._tokens.count - 1);
    uint32_t p = Skip(fn + 1, close);
    double sum = 0;
    int unit = -1;
    double sign = 1;
    bool expectTerm = true;
    while (p < close) {
        if (expectTerm) {
            if (Tok(p).kind != K::Dimension) return false;
            const auto u = CssUnits::Find(ctx.TokenText(p));
            if (!u || (u->unit != CssUnits::kPx && u->unit != CssUnits::kEm && u->unit != CssUnits::kRem)) return false;
            if (unit >= 0 && unit != u->unit) return false;
            unit = u->unit;
            sum += sign * Tok(p).Number() * double(u->multiplier) / double(u->divisor);
            expectTerm = false;
        } else {
            if (!IsDelim(p, '+') && !IsDelim(p, '-')) return false;
            sign = IsDelim(p, '-') ? -1 : 1;
            expectTerm = true;
        }
        p = Skip(p + 1, close);
    }
    if (expectTerm || unit < 0) return false;
    out = MakeLength(uint8_t(unit), sum);
    return true;
}

bool MediaParser::ParseValue(uint32_t& p, uint32_t end, CssValue& out) {
    if (p >= end) return false;
    const CssToken& t = Tok(p);
    if (t.kind == K::Ident) {
        out = CssValue::Identifier(t.textOffset, t.textLength);
        ++p;
        return true;
    }
    if (t.kind == K::Dimension) {
        const auto u = CssUnits::Find(ctx.TokenText(p));
        if (!u) return false;
        out = MakeLength(u->unit, t.Number() * double(u->multiplier) / double(u->divisor));
        ++p;
        return true;
    }
    if (t.kind == K::Function && ctx.TokenText(p).size() == 4 && EqualsIgnoringAsciiCase(ctx.TokenText(p), "calc")) {
        if (!ParseCalcSum(p, out)) return false;
        p = Next(p, end);
        return true;
    }
    if (t.kind == K::Number) {
        double v = t.Number();
        uint32_t q = Skip(p + 1, end);
        if (q < end && IsDelim(q, '/')) {
            q = Skip(q + 1, end);
            if (q >= end || Tok(q).kind != K::Number || Tok(q).Number() == 0) return false;
            v /= Tok(q).Number();
            p = q + 1;
        } else {
            ++p;
        }
        const double clamped = std::isnan(v) ? 0.0 : std::clamp(v, -double(FLT_MAX), double(FLT_MAX));
        out = CssValue::Number(float(clamped));
        return true;
    }
    return false;
}

bool MediaParser::AppendFeature(uint32_t nameToken, uint8_t cmp, CssValue value, bool& full) {
    MediaFeatureRecord r{};
    r.nameOffset = Tok(nameToken).textOffset;
    r.nameLength = Tok(nameToken).textLength;
    r.comparison = cmp;
    r.value = value;
    r.container = container;
    if (!ctx._mediaFeatures.Append(r)) {
        full = true;
        return false;
    }
    return true;
}

bool MediaParser::ParseFeature(uint32_t open, bool& full) {
    const uint32_t close = BlockEnd(ctx._tokens, open, ctx._tokens.count - 1);
    uint32_t p = Skip(open + 1, close);
    if (p >= close) return false;
    const uint32_t featuresAtStart = ctx._mediaFeatures.count;
    auto prefixed = [&](uint32_t nameToken, uint8_t& cmp, MediaFeatureRecord& rec) {
        const std::string_view n = ctx.TokenText(nameToken);
        const bool isMin = n.size() >= 5 && EqualsIgnoringAsciiCase(n.substr(0, 4), "min-");
        const bool isMax = n.size() >= 5 && EqualsIgnoringAsciiCase(n.substr(0, 4), "max-");
        if (!isMin && !isMax) return true;
        if (cmp != kMediaEqual) return false;
        cmp = isMin ? kMediaGreaterEqual : kMediaLessEqual;
        rec.nameOffset += 4;
        rec.nameLength -= 4;
        return true;
    };
    if (Tok(p).kind == K::Ident) {
        const uint32_t name = p;
        p = Skip(p + 1, close);
        uint8_t cmp = kMediaBoolean;
        CssValue value{};
        if (p < close) {
            if (!ParseComparison(p, close, cmp, true)) return false;
            if (p < close && IsDelim(p, '=')) return false;  // "=="
            p = Skip(p, close);
            if (!ParseValue(p, close, value)) return false;
            if (Skip(p, close) < close) return false;
        }
        MediaFeatureRecord rec{Tok(name).textOffset, Tok(name).textLength, cmp, container, 0, value, 0};
        if (!prefixed(name, cmp, rec)) return false;
        rec.comparison = cmp;
        if (!ctx._mediaFeatures.Append(rec)) {
            full = true;
            return false;
        }
        return true;
    }
    CssValue first{};
    if (!ParseValue(p, close, first)) return false;
    p = Skip(p, close);
    uint8_t c1 = 0;
    if (!ParseComparison(p, close, c1, false)) return false;
    p = Skip(p, close);
    if (p >= close || Tok(p).kind != K::Ident) return false;
    const uint32_t name = p;
    {
        const std::string_view n = ctx.TokenText(name);
        if (n.size() >= 5 && (EqualsIgnoringAsciiCase(n.substr(0, 4), "min-") || EqualsIgnoringAsciiCase(n.substr(0, 4), "max-")))
            return false;
    }
    auto mirror = [](uint8_t c) -> uint8_t {
        switch (c) {
            case kMediaLess: return kMediaGreater;
            case kMediaLessEqual: return kMediaGreaterEqual;
            case kMediaGreater: return kMediaLess;
            case kMediaGreaterEqual: return kMediaLessEqual;
            default: return c;
        }
    };
    p = Skip(p + 1, close);
    if (!AppendFeature(name, mirror(c1), first, full)) return false;
    if (p >= close) return true;
    if (c1 == kMediaEqual) {
        ctx._mediaFeatures.CutBack(featuresAtStart);
        return false;
    }
    uint8_t c2 = 0;
    const bool ok = ParseComparison(p, close, c2, false) && c2 != kMediaEqual &&
                    ((c1 == kMediaLess || c1 == kMediaLessEqual) == (c2 == kMediaLess || c2 == kMediaLessEqual));
    CssValue second{};
    if (ok) p = Skip(p, close);
    if (!ok || !ParseValue(p, close, second) || Skip(p, close) < close) {
        ctx._mediaFeatures.CutBack(featuresAtStart);
        return false;
    }
    return AppendFeature(name, c2, second, full);
}

bool MediaParser::AppendOp(uint16_t op, bool& full) {
    MediaFeatureRecord r{};
    r.op = op;
    r.container = container;
    if (!ctx._mediaFeatures.Append(r)) {
        full = true;
        return false;
    }
    return true;
}

bool MediaParser::ParseInParens(uint32_t open, uint32_t depth, bool& full) {
    const uint32_t close = BlockEnd(ctx._tokens, open, ctx._tokens.count - 1);
    const uint32_t start = ctx._mediaFeatures.count;
    const uint32_t p = Skip(open + 1, close);
    if (p < close && depth < kMaxNesting && (Tok(p).kind == K::OpenParen || IsIdent(p, "not"))) {
        if (ParseCondition(p, close, true, depth + 1, full)) return true;
    } else if (ParseFeature(open, full)) {
        // A range is two comparisons that both must hold.
        return ctx._mediaFeatures.count - start < 2 || AppendOp(kMediaAnd, full);
    }
    if (full) return false;
    ctx._mediaFeatures.CutBack(start);
    return AppendOp(kMediaUnknown, full);
}

bool MediaParser::ParseCondition(uint32_t p, uint32_t end, bool allowOr, uint32_t depth, bool& full) {
    p = Skip(p, end);
    if (p >= end) return false;
    if (IsIdent(p, "not")) {
        p = Skip(p + 1, end);
        if (p >= end || Tok(p).kind != K::OpenParen || !ParseInParens(p, depth, full)) return false;
        if (Skip(Next(p, end), end) < end) return false;
        return AppendOp(kMediaNot, full);
    }
    if (Tok(p).kind != K::OpenParen || !ParseInParens(p, depth, full)) return false;
    p = Skip(Next(p, end), end);
    uint16_t joiner = 0;  // `and` and `or` do not mix without parentheses
    while (p < end) {
        const uint16_t op = IsIdent(p, "and") ? kMediaAnd : IsIdent(p, "or") ? kMediaOr : 0;
        if (op == 0 || (joiner != 0 && op != joiner) || (op == kMediaOr && !allowOr)) return false;
        joiner = op;
        p = Skip(p + 1, end);
        if (p >= end || Tok(p).kind != K::OpenParen || !ParseInParens(p, depth, full) || !AppendOp(op, full))
            return false;
        p = Skip(Next(p, end), end);
    }
    return true;
}

bool MediaParser::ParseQuery(uint32_t first, uint32_t end, bool& full) {
    const uint32_t features = ctx._mediaFeatures.count;
    MediaQueryRecord q{};
    q.firstFeature = features;
    uint32_t p = Skip(first, end);
    const uint32_t start = p;
    bool valid = p < end;
    const auto startsCondition = [&](uint32_t i) {
        if (Tok(i).kind == K::OpenParen) return true;
        const uint32_t n = Skip(i + 1, end);
        return IsIdent(i, "not") && n < end && Tok(n).kind == K::OpenParen;
    };
    if (valid && startsCondition(p)) {
        valid = ParseCondition(p, end, true, 0, full);
    } else if (valid) {
        if (IsIdent(p, "not") || IsIdent(p, "only")) {
            q.negated = IsIdent(p, "not");
            p = Skip(p + 1, end);
        }
        valid = p < end && Tok(p).kind == K::Ident && !IsIdent(p, "not") && !IsIdent(p, "only") &&
                !IsIdent(p, "and") && !IsIdent(p, "or");
        if (valid) {
            q.typeOffset = Tok(p).textOffset;
            q.typeLength = Tok(p).textLength;
            p = Skip(p + 1, end);
            if (p < end) {
                valid = IsIdent(p, "and");
                if (valid) valid = ParseCondition(p + 1, end, false, 0, full);
            }
        }
    }
    if (full) return false;
    q.featureCount = uint16_t(ctx._mediaFeatures.count - features);
    if (!valid) {
        ctx.Report(kReportInvalidMediaQuery, report, ctx._tokens.count ? Tok(std::min(start, ctx._tokens.count - 1)).start : 0, 0, 0);
        ctx._mediaFeatures.CutBack(features);
        q = MediaQueryRecord{};
        q.invalid = 1;
        q.firstFeature = features;
    }
    if (!ctx._mediaQueries.Append(q)) {
        full = true;
        return false;
    }
    return true;
}

Core::Result<uint32_t> MediaQueryParseList(StyleContext& ctx, uint32_t report, uint32_t first, uint32_t end, uint32_t enclosing,
                                 uint8_t container, uint32_t nameOffset, uint32_t nameLength) {
    MediaParser mp(ctx, report, container);
    const uint32_t queries = ctx._mediaQueries.count, features = ctx._mediaFeatures.count;
    end = std::min(end, ctx._tokens.count);
    auto fail = [&]() -> Core::Result<uint32_t> {
        ctx._mediaQueries.CutBack(queries);
        ctx._mediaFeatures.CutBack(features);
        return Core::Fail(Core::Error::ArenaFull);
    };
    if (container) {
        bool full = false;
        if (mp.Skip(first, end) < end && !mp.ParseQuery(first, end, full) && full) return fail();
    } else {
        for (uint32_t p = first; p < end;) {
            uint32_t e = p;
            while (e < end && mp.Tok(e).kind != K::Comma) e = mp.Next(e, end);
            const bool trailing = e >= end && mp.Skip(p, end) >= end && p > first;
            if (!trailing) {
                bool full = false;
                if (!mp.ParseQuery(p, e, full) && full) return fail();
            }
            if (e >= end) break;
            p = e + 1;
        }
    }
    MediaConditionRecord c{};
    c.enclosing = enclosing;
    c.firstQuery = queries;
    c.queryCount = uint16_t(ctx._mediaQueries.count - queries);
    c.container = container;
    c.nameOffset = nameOffset;
    c.nameLength = nameLength;
    if (!ctx._mediaConditions.Append(c)) return fail();
    return ctx._mediaConditions.count - 1;
}

int CompareResult(uint8_t cmp, double env, double value) {
    switch (cmp) {
        case kMediaEqual: return env == value;
        case kMediaLess: return env < value;
        case kMediaLessEqual: return env <= value;
        case kMediaGreater: return env > value;
        case kMediaGreaterEqual: return env >= value;
        default: return -1;
    }
}
int CompareInt(uint8_t cmp, int64_t env, int64_t value) {
    switch (cmp) {
        case kMediaEqual: return env == value;
        case kMediaLess: return env < value;
        case kMediaLessEqual: return env <= value;
        case kMediaGreater: return env > value;
        case kMediaGreaterEqual: return env >= value;
        default: return -1;
    }
}

// 1/64 px, or false when the value cannot be resolved.
bool ResolveMediaLength(const CssValue& v, double fontSize, float rootFontSize, int64_t& out) {
    if (v.kind == CssValueKind::Number) {
        if (v.FloatB() != 0) return false;
        out = 0;
        return true;
    }
    if (v.kind != CssValueKind::Length) return false;
    if (v.aux == CssUnits::kPx) out = v.SignedA();
    else if (v.aux == CssUnits::kEm) out = std::llround(fontSize * v.SignedA() / 10000.0 * 64);
    else if (v.aux == CssUnits::kRem) out = std::llround(double(rootFontSize) * v.SignedA() / 10000.0 * 64);
    else return false;
    return true;
}

// -1: no answer.
int EvaluateFeature(const StyleContext& ctx, const MediaFeatureRecord& f, const MediaEnvironment& env, float root) {
    const std::string_view name = ctx.TextAt(f.nameOffset, f.nameLength);
    const uint8_t size = SizeFeatureOf(name, f.container != 0);
    if (size) {
        if (!env.heightKnown && size != 1) return -1;
        if (size == 1 || size == 2) {
            const int64_t dim = size == 1 ? env.width : env.height;
            if (f.comparison == kMediaBoolean) return dim != 0;
            int64_t v;
            if (!ResolveMediaLength(f.value, env.fontSize, root, v)) return -1;
            return CompareInt(f.comparison, dim, v);
        }
        if (size == 3) {
            if (f.comparison == kMediaBoolean) return 1;
            if (f.value.kind != CssValueKind::Number || env.height == 0) return -1;
            const float r = float(double(env.width) / double(env.height));
            return CompareResult(f.comparison, r, f.value.FloatB());
        }
        if (f.comparison == kMediaBoolean) return 1;
        if (f.comparison != kMediaEqual || f.value.kind != CssValueKind::Identifier) return -1;
        const std::string_view v = ctx.TextAt(f.value.a, f.value.b);
        return EqualsIgnoringAsciiCase(v, env.width > env.height ? "landscape" : "portrait");
    }
    if (f.container) return -1;
    const auto keywordAnswer = [&](std::string_view keyword) -> int {
        if (f.comparison == kMediaBoolean) return keyword != "none" && keyword != "no-preference";
        if (f.comparison == kMediaEqual && f.value.kind == CssValueKind::Identifier)
            return EqualsIgnoringAsciiCase(ctx.TextAt(f.value.a, f.value.b), keyword);
        return -1;
    };
    if (const PreferenceFeature* p = FindPreferenceFeature(name))
        return keywordAnswer(p->keywords[(env.preferences >> p->shift) & p->mask]);
    for (const EnvironmentFeature& e : kEnvironmentFeatures) {
        if (!EqualsIgnoringAsciiCase(e.name, name)) continue;
        if (!e.keyword.empty()) return keywordAnswer(e.keyword);
        if (f.comparison == kMediaBoolean) return e.number != 0;
        if (f.value.kind != CssValueKind::Number) return -1;
        return CompareResult(f.comparison, e.number, f.value.FloatB());
    }
    return -1;
}

}  // namespace

bool SetMediaPreference(uint8_t& preferences, std::string_view feature, std::string_view keyword) {
    const PreferenceFeature* p = FindPreferenceFeature(feature);
    if (!p) return false;
    for (uint8_t v = 0; v <= p->mask; ++v) {
        if (p->keywords[v].empty() || !EqualsIgnoringAsciiCase(p->keywords[v], keyword)) continue;
        preferences = uint8_t((preferences & ~(p->mask << p->shift)) | (v << p->shift));
        return true;
    }
    return false;
}

std::string_view MediaPreferenceAnswer(uint8_t preferences, std::string_view feature) {
    const PreferenceFeature* p = FindPreferenceFeature(feature);
    return p ? p->keywords[(preferences >> p->shift) & p->mask] : std::string_view();
}

Core::Result<uint32_t> ParseMediaQueryList(StyleContext& ctx, uint32_t report, uint32_t first, uint32_t end,
                                           uint32_t enclosing) {
    return MediaQueryParseList(ctx, report, first, end, enclosing, 0, 0, 0);
}

Core::Result<uint32_t> ParseContainerQueryList(StyleContext& ctx, uint32_t report, uint32_t first, uint32_t end,
                                               uint32_t enclosing, uint32_t nameOffset, uint32_t nameLength) {
    return MediaQueryParseList(ctx, report, first, end, enclosing, 1, nameOffset, nameLength);
}

bool EvaluateQuery(const StyleContext& ctx, uint32_t index, const MediaEnvironment& env, float root) {
    const MediaQueryRecord& q = ctx._mediaQueries[index];
    if (q.invalid) return false;
    bool typeHolds = true;
    if (q.typeLength) {
        const std::string_view t = ctx.TextAt(q.typeOffset, q.typeLength);
        typeHolds = EqualsIgnoringAsciiCase(t, "all") || EqualsIgnoringAsciiCase(t, "screen");
    }
    // Answers: 1 true, 0 false, -1 unknown (and, or and not as three-valued logic).
    int8_t stack[64];
    uint32_t depth = 0;
    bool broken = false;
    for (uint32_t i = 0; i < q.featureCount && !broken; ++i) {
        const MediaFeatureRecord& f = ctx._mediaFeatures[q.firstFeature + i];
        if (f.op == kMediaLeaf || f.op == kMediaUnknown) {
            if (depth == std::size(stack)) broken = true;
            else stack[depth++] = int8_t(f.op == kMediaUnknown ? -1 : EvaluateFeature(ctx, f, env, root));
        } else if (f.op == kMediaNot) {
            if (depth == 0) broken = true;
            else if (stack[depth - 1] >= 0) stack[depth - 1] = int8_t(1 - stack[depth - 1]);
        } else if (f.op == kMediaAnd || f.op == kMediaOr) {
            if (depth < 2) {
                broken = true;
                break;
            }
            const int8_t a = stack[depth - 2], b = stack[depth - 1];
            const int8_t decisive = f.op == kMediaAnd ? 0 : 1;
            stack[depth - 2] = a == decisive || b == decisive ? decisive : a < 0 || b < 0 ? int8_t(-1) : int8_t(1 - decisive);
            --depth;
        } else {
            broken = true;
        }
    }
    if (broken || depth > 1) return false;
    const int answer = depth == 0 ? 1 : stack[0];
    if (answer < 0) return false;
    const bool result = typeHolds && answer == 1;
    return q.negated ? !result : result;
}

bool EvaluateCondition(const StyleContext& ctx, uint32_t condition, const MediaEnvironment& env, float root) {
    const MediaConditionRecord& c = ctx._mediaConditions[condition];
    if (c.queryCount == 0) return true;
    for (uint32_t i = 0; i < c.queryCount; ++i)
        if (EvaluateQuery(ctx, c.firstQuery + i, env, root)) return true;
    return false;
}

bool EvaluateContainerCondition(const StyleContext& ctx, uint32_t condition, float width, float height, float fontSize,
                                bool heightUsable, const ViewportValues& viewport) {
    const MediaConditionRecord& c = ctx._mediaConditions[condition];
    if (c.queryCount == 0) return true;
    if (width < 0) return false;
    const bool known = heightUsable && height >= 0;
    const MediaEnvironment env{std::llround(double(width) * 64), known ? std::llround(double(height) * 64) : 0,
                               double(fontSize), uint8_t(known), viewport.preferences};
    return EvaluateCondition(ctx, condition, env, viewport.rootFontSize);
}

Core::Result<bool> EvaluateMediaTextStatus(StyleContext& ctx, std::string_view text, const ViewportValues& viewport) {
    const StyleCheckpoint cp = ctx.Checkpoint();
    ctx._tokens.Empty();
    bool result = false;
    bool full = false;
    if (const Core::Status t = Tokenize(text, ctx._tokens, ctx._text); t.IsOk()) {
        const auto r = ParseMediaQueryList(ctx, ctx.SheetCounter(), 0, ctx._tokens.count - 1, 0);
        if (r.has_value()) {
            const MediaEnvironment env{int64_t(viewport.width) * 64, int64_t(viewport.height) * 64,
                                       double(viewport.rootFontSize), 1, viewport.preferences};
            result = EvaluateCondition(ctx, *r, env, viewport.rootFontSize);
        } else {
            full = r.error() == Core::Error::ArenaFull;
        }
    } else {
        full = t.Code() == Core::Error::ArenaFull;
    }
    ctx._tokens.Empty();
    ctx.Rollback(cp);
    if (full) return Core::Fail(Core::Error::ArenaFull);
    return result;
}

bool EvaluateMediaText(StyleContext& ctx, std::string_view text, const ViewportValues& viewport) {
    return EvaluateMediaTextStatus(ctx, text, viewport).value_or(false);
}

Core::Status EvaluateMediaConditions(StyleContext& ctx, const ViewportValues& vp, WidthBands& bands, uint64_t* words,
                                     uint32_t capacity) {
    if (capacity < ctx._mediaConditions.count) return Core::Status::Fail(Core::Error::ArenaFull);
    int64_t list[256];
    uint32_t n = 0;
    bool overflow = false;
    auto add = [&](int64_t v) {
        if (v <= 0) return;
        if (n == 256) overflow = true;
        else list[n++] = v;
    };
    const int64_t height64 = int64_t(vp.height) * 64;
    for (const MediaFeatureRecord& f : ctx._mediaFeatures) {
        if (f.container || f.comparison == kMediaBoolean) continue;
        const uint8_t size = SizeFeatureOf(ctx.TextAt(f.nameOffset, f.nameLength), false);
        if (size == 1) {
            int64_t g;
            if (!ResolveMediaLength(f.value, vp.rootFontSize, vp.rootFontSize, g)) continue;
            const uint8_t c = f.comparison;
            if (c == kMediaEqual || c == kMediaLess || c == kMediaGreaterEqual) add(g);
            if (c == kMediaEqual || c == kMediaLessEqual || c == kMediaGreater) add(g + 1);
        } else if (size == 3 && f.value.kind == CssValueKind::Number) {
            const int64_t fl = int64_t(std::floor(double(f.value.FloatB()) * double(vp.height) * 64));
            add(fl);
            add(fl + 1);
            add(fl + 2);
        } else if (size == 4 && height64 != 0) {
            add(height64);
            add(height64 + 1);
        }
    }
    std::sort(list, list + n);
    n = uint32_t(std::unique(list, list + n) - list);
    bands.starts[0] = 0;
    for (uint32_t i = 0; i < std::min(n, 63u); ++i) bands.starts[i + 1] = list[i];
    bands.count = std::min(n + 1, 64u);
    bands.overflow = overflow || n > 63;
    const int64_t width64 = int64_t(vp.width) * 64;
    bands.current = 0;
    for (uint32_t i = 0; i < bands.count; ++i)
        if (bands.starts[i] <= width64) bands.current = i;
    if (bands.overflow) ctx.Report(kReportTooManyBreakpoints, 0xFFFFFFFFu, 0, 0, 64);
    for (uint32_t k = 0; k < ctx._mediaConditions.count; ++k) {
        MediaConditionRecord& c = ctx._mediaConditions[k];
        uint64_t word = 0;
        if (c.container) {
            word = ~uint64_t(0);
            c.needsBlockSize = 0;
            for (uint32_t q = 0; q < c.queryCount; ++q) {
                const MediaQueryRecord& qr = ctx._mediaQueries[c.firstQuery + q];
                for (uint32_t f = 0; f < qr.featureCount; ++f) {
                    const MediaFeatureRecord& fr = ctx._mediaFeatures[qr.firstFeature + f];
                    if (SizeFeatureOf(ctx.TextAt(fr.nameOffset, fr.nameLength), true) >= 2) c.needsBlockSize = 1;
                }
            }
        } else {
            for (uint32_t i = 0; i < bands.count; ++i) {
                const MediaEnvironment env{i == bands.current ? width64 : bands.starts[i], height64,
                                           double(vp.rootFontSize), 1, vp.preferences};
                if (EvaluateCondition(ctx, k, env, vp.rootFontSize)) word |= uint64_t(1) << i;
            }
        }
        if (c.enclosing) word &= words[c.enclosing - 1];
        words[k] = word;
    }
    // Keep band 0 and every band where some answer changes.
    uint32_t keep[64];
    uint32_t kept = 0;
    for (uint32_t j = 0; j < bands.count; ++j) {
        bool differs = j == 0;
        for (uint32_t k = 0; !differs && k < ctx._mediaConditions.count; ++k)
            differs = ((words[k] >> j) & 1) != ((words[k] >> (j - 1)) & 1);
        if (differs) keep[kept++] = j;
    }
    for (uint32_t k = 0; k < ctx._mediaConditions.count; ++k) {
        uint64_t w = 0;
        for (uint32_t i = 0; i < kept; ++i) w |= ((words[k] >> keep[i]) & 1) << i;
        words[k] = w;
    }
    uint32_t current = 0;
    for (uint32_t i = 0; i < kept; ++i) {
        bands.starts[i] = bands.starts[keep[i]];
        if (keep[i] <= bands.current) current = i;
    }
    bands.count = kept;
    bands.current = current;
    return Core::Status::Ok();
}

}  // namespace Oskeldar::Brevanta::Css
