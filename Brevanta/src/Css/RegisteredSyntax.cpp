#include "Css/RegisteredSyntax.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>

#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/Tokenizer.h"
#include "Css/ValueParser.h"

namespace Oskeldar::Brevanta::Css {
namespace {

using namespace TokenKindShort;

constexpr std::string_view kTypeNames[] = {
    "length", "number", "percentage", "length-percentage", "color", "image", "url", "integer",
    "angle", "time", "resolution", "transform-function", "custom-ident", "transform-list", "string",
};

bool IsOpener(K k) { return k == K::Function || k == K::OpenParen || k == K::OpenSquare || k == K::OpenCurly; }

class SyntaxParser {
public:
    SyntaxParser(StyleContext& c, std::string_view text, uint32_t first, uint32_t end)
        : ctx(c), text_(text), at(first), end_(end) {}

    enum class Result : uint8_t { kValid, kInvalid, kFull };

    Result ParseAlternatives() {
        Skip();
        if (at < end_ && IsDelim(at, '*')) {
            ++at;
            Skip();
            return at >= end_ ? Result::kValid : Result::kInvalid;
        }
        uint32_t bars = 0;
        while (true) {
            const auto c = ParseComponent();
            if (!c) return Result::kInvalid;
            if (!ctx._syntaxComponents.Append(*c)) return Result::kFull;
            Skip();
            if (at >= end_) return Result::kValid;
            if (!IsDelim(at, '|')) return Result::kInvalid;
            if (++bars >= kMaxSyntaxAlternatives) return Result::kInvalid;
            ++at;
            Skip();
        }
    }

    std::optional<SyntaxComponent> ParseComponent() {
        if (at >= end_) return std::nullopt;
        SyntaxComponent c{};
        const CssToken& t = ctx._tokens[at];
        if (IsDelim(at, '<')) {
            if (at + 2 >= end_ || ctx._tokens[at + 1].kind != K::Ident || !IsDelim(at + 2, '>')) return std::nullopt;
            const std::string_view name = SourceOf(at + 1);
            uint8_t type = 0;
            for (uint8_t i = 0; i < std::size(kTypeNames); ++i)
                if (name == kTypeNames[i]) type = uint8_t(i + 1);
            if (!type) return std::nullopt;
            c.type = type;
            at += 3;
        } else if (t.kind == K::Ident) {
            const std::string_view src = SourceOf(at);
            const std::string_view name = ctx.TokenText(at);
            if ((!src.empty() && src[0] == '-') || CssWideKeywords::Is(name) || EqualsIgnoringAsciiCase(name, "default"))
                return std::nullopt;
            c.type = kSyntaxLiteral;
            c.textOffset = t.textOffset;
            c.textLength = t.textLength;
            ++at;
        } else {
            return std::nullopt;
        }
        if (c.type != kSyntaxTransformList && at < end_) {
            if (IsDelim(at, '+')) {
                c.multiplier = 1;
                ++at;
            } else if (IsDelim(at, '#')) {
                c.multiplier = 2;
                ++at;
            }
        }
        return c;
    }

private:
    bool IsDelim(uint32_t i, char c) const {
        return ctx._tokens[i].kind == K::Delimiter && ctx._tokens[i].delimiter == uint8_t(c);
    }
    void Skip() { at = ctx.SkipWhitespace(at, end_); }
    std::string_view SourceOf(uint32_t i) const {
        const CssToken& t = ctx._tokens[i];
        const size_t a = std::min<size_t>(t.start, text_.size()), b = std::min<size_t>(t.end, text_.size());
        return b > a ? text_.substr(a, b - a) : std::string_view();
    }

    StyleContext& ctx;
    std::string_view text_;
    uint32_t at;
    uint32_t end_;
};

// `property: color` as the colour grammar reads it, with a parser of its own.
Core::Result<std::optional<CssValue>> ParseColorForSyntax(StyleContext& ctx, uint32_t token) {
    static const uint16_t color = CssProperties::Find("color").value_or(0);
    ValueParser p(ctx, 0, ctx._tokens.count);
    std::optional<CssValue> v = p.ParseComponent(color, token);
    if (p.failed) return Core::Fail(Core::Error::ArenaFull);
    return v;
}

bool UnitIn(std::string_view unit, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (EqualsIgnoringAsciiCase(unit, n)) return true;
    return false;
}

struct ValueComponent {
    uint32_t token;
    uint8_t commaBefore;
};

}  // namespace

Core::Result<SyntaxDescriptor> ParseSyntaxDescriptor(StyleContext& ctx, std::string_view descriptor) {
    const uint32_t tokens = ctx._tokens.count, text = ctx._text.count, components = ctx._syntaxComponents.count;
    if (descriptor.size() >= 2 && descriptor.find("/*") != std::string_view::npos) return SyntaxDescriptor{0, false};
    const Core::Status s = Tokenize(descriptor, ctx._tokens, ctx._text);
    if (!s.IsOk()) {
        if (s.Code() == Core::Error::ArenaFull) return Core::Fail(Core::Error::ArenaFull);
        return SyntaxDescriptor{0, false};
    }
    SyntaxParser parser(ctx, descriptor, tokens, ctx._tokens.count - 1);
    const SyntaxParser::Result r = parser.ParseAlternatives();
    ctx._tokens.CutBack(tokens);
    if (r != SyntaxParser::Result::kValid) {
        ctx._text.CutBack(text);
        ctx._syntaxComponents.CutBack(components);
        if (r == SyntaxParser::Result::kFull) return Core::Fail(Core::Error::ArenaFull);
        return SyntaxDescriptor{0, false};
    }
    return SyntaxDescriptor{ctx._syntaxComponents.count - components, true};
}

SyntaxMatch MatchRegisteredSyntax(StyleContext& ctx, std::span<const SyntaxComponent> syntax, uint32_t first,
                                  uint32_t end, std::string_view source, ArenaTable<char>& output) {
    const uint32_t lists = ctx._listValues.count, written = output.count;
    end = std::min(end, ctx._tokens.count);
    ValueComponent comps[kMaxSyntaxValueComponents];
    uint32_t n = 0, commas = 0;
    bool bad = false, trailingComma = false, pendingComma = false;
    for (uint32_t i = ctx.SkipWhitespace(first, end); i < end; i = ctx.SkipWhitespace(i, end)) {
        if (ctx._tokens[i].kind == K::Comma) {
            if (n == 0 || pendingComma) bad = true;
            pendingComma = true;
            ++i;
            continue;
        }
        if (n == kMaxSyntaxValueComponents) {
            bad = true;
            break;
        }
        comps[n++] = ValueComponent{i, uint8_t(pendingComma)};
        commas += pendingComma;
        pendingComma = false;
        i = std::min(ctx.NextComponent(i), end);
    }
    trailingComma = pendingComma;
    for (const SyntaxComponent& alt : syntax) {
        const bool list = alt.multiplier != 0 || alt.type == kSyntaxTransformList;
        const uint32_t expected = alt.multiplier == 2 && n ? n - 1 : 0;
        if (trailingComma || bad || n == 0 || (!list && n > 1) || commas != expected) continue;
        SyntaxMatcher m(ctx, source, output);
        bool matched = true, full = false;
        for (uint32_t k = 0; k < n && matched; ++k) {
            if (k && !m.WriteText(alt.multiplier == 2 ? ", " : " ")) {
                full = true;
                break;
            }
            const SyntaxMatcher::Outcome o = m.MatchComponent(alt, comps[k].token);
            if (o == SyntaxMatcher::Outcome::kFull) full = true;
            if (o != SyntaxMatcher::Outcome::kMatch) matched = false;
        }
        ctx._listValues.CutBack(lists);
        if (full) {
            output.CutBack(written);
            return SyntaxMatch{0, 0, 0, 0};
        }
        if (matched) return SyntaxMatch{1, m.elementRelative, m.rootRelative, 1};
        output.CutBack(written);
    }
    return SyntaxMatch{0, 0, 0, 1};
}

// ---- matching ----

SyntaxMatcher::Outcome SyntaxMatcher::MatchComponent(const SyntaxComponent& c, uint32_t token) {
    const CssToken& t = context_._tokens[token];
    auto written = [](bool ok) { return ok ? Outcome::kMatch : Outcome::kFull; };
    switch (c.type) {
        case kSyntaxColor: {
            const auto v = ParseColorForSyntax(context_, token);
            if (!v) return Outcome::kFull;
            if (!*v) return Outcome::kNoMatch;
            ValueParser p(context_, 0, context_._tokens.count);
            if ((*v)->kind == CssValueKind::Color && (t.kind != K::Function || p.IsPlainLegacyColorFunction(token)))
                return written(WriteHexColor((*v)->b));
            return written(CopyTokenText(token));
        }
        case kSyntaxImage: {
            if (t.kind == K::Function && EqualsIgnoringAsciiCase(context_.TokenText(token), "image")) {
                static constexpr std::string_view kImage[] = {"image"};
                if (!IsFunctionNamed(token, kImage)) return Outcome::kNoMatch;
                const uint32_t close = t.Match();
                const uint32_t a = context_.SkipWhitespace(token + 1, close);
                if (a >= close) return Outcome::kNoMatch;
                if (context_.SkipWhitespace(std::min(context_.NextComponent(a), close), close) != close)
                    return Outcome::kNoMatch;
                const auto v = ParseColorForSyntax(context_, a);
                if (!v) return Outcome::kFull;
                if (!*v) return Outcome::kNoMatch;
                return written(CopyTokenText(token));
            }
            if (!MatchByToken(c, token)) return Outcome::kNoMatch;
            return written(CopyTokenText(token));
        }
        case kSyntaxLength:
        case kSyntaxNumber:
        case kSyntaxPercentage:
        case kSyntaxLengthPercentage:
        case kSyntaxInteger:
        case kSyntaxAngle:
        case kSyntaxTime: {
            static constexpr TypeFlags kFlags[] = {0, kTypeLength, kTypeNumber, kTypePercentage,
                                                   kTypeLength | kTypePercentage, 0, 0, 0, kTypeInteger, kTypeAngle,
                                                   kTypeTime};
            const auto v = ValueParser::ParseTypedComponent(context_, kFlags[c.type], token);
            if (!v) return Outcome::kFull;
            if (!*v) return Outcome::kNoMatch;
            if (c.positiveInteger && t.kind == K::Number && t.Number() < 1) return Outcome::kNoMatch;
            NoteUnits(**v);
            if (frUsed) return Outcome::kNoMatch;
            return written(WriteValue(**v));
        }
        default:
            if (!MatchByToken(c, token)) return Outcome::kNoMatch;
            return written(CopyTokenText(token));
    }
}

bool SyntaxMatcher::MatchByToken(const SyntaxComponent& c, uint32_t token) const {
    const CssToken& t = context_._tokens[token];
    switch (c.type) {
        case kSyntaxLiteral: {
            if (t.kind != K::Ident) return false;
            const std::string_view want = context_.TextAt(c.textOffset, c.textLength);
            const std::string_view have = context_.TokenText(token);
            return c.caseInsensitive ? EqualsIgnoringAsciiCase(have, want) : have == want;
        }
        case kSyntaxImage: {
            static constexpr std::string_view kImages[] = {
                "image-set", "-webkit-image-set", "-webkit-cross-fade", "paint", "linear-gradient",
                "repeating-linear-gradient", "radial-gradient", "repeating-radial-gradient", "conic-gradient",
                "repeating-conic-gradient", "-webkit-linear-gradient", "-webkit-repeating-linear-gradient",
                "-webkit-radial-gradient", "-webkit-repeating-radial-gradient", "-webkit-gradient",
            };
            return IsUrl(token) || IsFunctionNamed(token, kImages);
        }
        case kSyntaxUrl: return IsUrl(token);
        case kSyntaxResolution:
            return t.kind == K::Dimension && t.Number() >= 0 &&
                   UnitIn(context_.TokenText(token), {"dppx", "x", "dpi", "dpcm"});
        case kSyntaxCustomIdent:
            return t.kind == K::Ident && !CssWideKeywords::Is(context_.TokenText(token)) &&
                   !EqualsIgnoringAsciiCase(context_.TokenText(token), "default");
        case kSyntaxString: return t.kind == K::String;
        case kSyntaxTransformFunction:
        case kSyntaxTransformList:
            return t.kind == K::Function && t.Match() > token && t.Match() < context_._tokens.count &&
                   context_._tokens[t.Match()].kind == K::CloseParen && IsTransformFunctionName(context_.TokenText(token));
        default: return false;
    }
}

bool SyntaxMatcher::IsFunctionNamed(uint32_t token, std::span<const std::string_view> names) const {
    const CssToken& t = context_._tokens[token];
    if (t.kind != K::Function || t.Match() <= token || t.Match() >= context_._tokens.count ||
        context_._tokens[t.Match()].kind != K::CloseParen)
        return false;
    const std::string_view name = context_.TokenText(token);
    for (std::string_view n : names)
        if (EqualsIgnoringAsciiCase(name, n)) return true;
    return false;
}

bool SyntaxMatcher::IsUrl(uint32_t token) const {
    static constexpr std::string_view kUrl[] = {"url"};
    return context_._tokens[token].kind == K::Url || IsFunctionNamed(token, kUrl);
}

void SyntaxMatcher::NoteUnits(const CssValue& v, uint32_t depth) {
    if (v.kind == CssValueKind::Length) {
        const std::string_view u = CssUnits::Name(v.aux);
        if (UnitIn(u, {"em", "ex", "cap", "ch", "ic", "lh", "cqw", "cqh", "cqi", "cqb", "cqmin", "cqmax"}))
            elementRelative = 1;
        else if (UnitIn(u, {"rem", "rex", "rcap", "rch", "ric", "rlh"})) rootRelative = 1;
        else if (v.aux == CssUnits::kFr) frUsed = 1;
        return;
    }
    if ((v.kind != CssValueKind::CalcSum && v.kind != CssValueKind::Function) || depth > 32) return;
    if (uint64_t(v.a) + v.count > context_._listValues.count) return;
    for (uint32_t i = 0; i < v.count; ++i) NoteUnits(context_._listValues[v.a + i], depth + 1);
}

// ---- canonical text ----

bool SyntaxMatcher::WriteText(std::string_view text) {
    if (text.empty()) return true;
    char* dst = output_.Extend(uint32_t(text.size()));
    if (!dst) return false;
    std::memcpy(dst, text.data(), text.size());
    return true;
}

bool SyntaxMatcher::WriteValue(const CssValue& v, uint32_t depth) {
    if (depth > 32) return true;
    switch (v.kind) {
        case CssValueKind::Length:
            return WriteFixed(v.SignedA(), v.aux == CssUnits::kPx ? 64 : 10000) && WriteText(CssUnits::Name(v.aux));
        case CssValueKind::Percentage: return WriteFixed(v.SignedA(), 10000) && WriteText("%");
        case CssValueKind::CalcSum: return WriteText("calc(") && WriteArguments(v, " + ", depth) && WriteText(")");
        case CssValueKind::Number: return WriteFloat(v.FloatB());
        case CssValueKind::Integer: return WriteInteger(v.SignedA());
        case CssValueKind::Time: return WriteInteger(v.SignedA()) && WriteText("ms");
        case CssValueKind::Angle: return WriteFloat(v.FloatB()) && WriteText("deg");
        default:
            return WriteText(CssFunctions::Name(v.b & 0xFF)) && WriteText("(") && WriteArguments(v, ", ", depth) &&
                   WriteText(")");
    }
}

bool SyntaxMatcher::WriteArguments(const CssValue& list, std::string_view separator, uint32_t depth) {
    if (uint64_t(list.a) + list.count > context_._listValues.count) return true;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (i && !WriteText(separator)) return false;
        if (!WriteValue(context_._listValues[list.a + i], depth + 1)) return false;
    }
    return true;
}

bool SyntaxMatcher::WriteFixed(int32_t value, uint32_t d) {
    int64_t v = value;
    if (v < 0) {
        if (!WriteText("-")) return false;
        v = -v;
    }
    char buf[48];
    auto r = std::to_chars(buf, buf + sizeof buf, v / d);
    char* p = r.ptr;
    int64_t rem = v % d;
    if (rem) {
        *p++ = '.';
        while (rem && p < buf + sizeof buf) {
            *p++ = char('0' + rem * 10 / d);
            rem = rem * 10 % d;
        }
    }
    return WriteText(std::string_view(buf, size_t(p - buf)));
}

bool SyntaxMatcher::WriteInteger(int32_t v) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return WriteText(std::string_view(buf, size_t(r.ptr - buf)));
}

// The fewest significant digits that read back as the same float, in plain notation
// unless the exponent form is strictly shorter.
bool SyntaxMatcher::WriteFloat(float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    if ((bits & 0x7F800000u) == 0x7F800000u) {
        const bool negative = bits >> 31;
        if (!(bits & 0x007FFFFFu)) return WriteText(negative ? "-inf" : "inf");
        if (!(bits & 0x00400000u)) return WriteText("nan(snan)");
        if (negative && (bits & 0x003FFFFFu) == 0) return WriteText("nan(ind)");
        return WriteText("nan");
    }
    // The shortest digits come from the scientific form; plain notation pads them with
    // zeros instead of printing the float's exact integer value.
    char sci[48];
    const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const std::string_view all(sci, size_t(r.ptr - sci));
    const size_t e = all.find('e');
    const bool negative = all[0] == '-';
    char digits[24];
    size_t n = 0;
    for (size_t i = negative ? 1 : 0; i < e; ++i)
        if (all[i] != '.') digits[n++] = all[i];
    while (n > 1 && digits[n - 1] == '0') --n;
    int exponent = 0;
    std::from_chars(all.data() + e + (all[e + 1] == '+' ? 2 : 1), all.data() + all.size(), exponent);
    char plain[80];
    size_t p = 0;
    if (negative) plain[p++] = '-';
    if (exponent >= 0) {
        for (size_t i = 0; i < std::max(n, size_t(exponent) + 1); ++i) {
            if (i == size_t(exponent) + 1) plain[p++] = '.';
            plain[p++] = i < n ? digits[i] : '0';
        }
    } else {
        plain[p++] = '0';
        plain[p++] = '.';
        for (int i = 0; i < -exponent - 1; ++i) plain[p++] = '0';
        for (size_t i = 0; i < n; ++i) plain[p++] = digits[i];
    }
    char expo[48];
    size_t q = 0;
    if (negative) expo[q++] = '-';
    expo[q++] = digits[0];
    if (n > 1) {
        expo[q++] = '.';
        for (size_t i = 1; i < n; ++i) expo[q++] = digits[i];
    }
    expo[q++] = 'e';
    expo[q++] = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) expo[q++] = '0';
    q = size_t(std::to_chars(expo + q, expo + sizeof expo, magnitude).ptr - expo);
    return q < p ? WriteText(std::string_view(expo, q)) : WriteText(std::string_view(plain, p));
}

bool SyntaxMatcher::WriteHexColor(uint32_t packed) {
    static constexpr char kHex[] = "0123456789abcdef";
    char buf[9];
    buf[0] = '#';
    uint32_t n = 1;
    const uint32_t channels = (packed >> 24) == 255 ? 3 : 4;
    for (uint32_t i = 0; i < channels; ++i) {
        const uint32_t byte = (packed >> (8 * i)) & 0xFF;
        buf[n++] = kHex[byte >> 4];
        buf[n++] = kHex[byte & 15];
    }
    return WriteText(std::string_view(buf, n));
}

std::string_view SyntaxMatcher::SourceOf(uint32_t token) const {
    const CssToken& t = context_._tokens[token];
    const size_t a = std::min<size_t>(t.start, source_.size()), b = std::min<size_t>(t.end, source_.size());
    return b > a ? source_.substr(a, b - a) : std::string_view();
}

bool SyntaxMatcher::CopyTokenText(uint32_t token) {
    const std::string_view s = SourceOf(token);
    switch (context_._tokens[token].kind) {
        case K::Function: return CopyFunctionText(token);
        case K::String: return s.empty() ? true : CopyClosed(s, 1, s[0], false);
        case K::Url: {
            const size_t paren = s.find('(');
            return CopyClosed(s, paren == std::string_view::npos ? 0 : paren + 1, ')', true);
        }
        default: return CopyClosed(s, 0, 0, true);
    }
}

bool SyntaxMatcher::CopyClosed(std::string_view text, size_t start, char closer, bool replacement) {
    size_t i = start;
    while (i < text.size()) {
        if (closer && text[i] == closer) return WriteText(text);
        i += text[i] == '\\' ? 2 : 1;
    }
    if (i > text.size()) {
        if (!WriteText(text.substr(0, text.size() - 1))) return false;
        if (replacement && !WriteText("\xEF\xBF\xBD")) return false;
    } else if (!WriteText(text)) {
        return false;
    }
    return closer ? WriteText(std::string_view(&closer, 1)) : true;
}

uint32_t SyntaxMatcher::EndOfInputAfter(uint32_t token) const {
    uint32_t e = token;
    while (e + 1 < context_._tokens.count && context_._tokens[e].kind != K::EndOfInput) ++e;
    return e;
}

bool SyntaxMatcher::CopyFunctionText(uint32_t f) {
    const auto& tokens = context_._tokens;
    const uint32_t m = tokens[f].Match();
    const size_t begin = std::min<size_t>(tokens[f].start, source_.size());
    if (m > f && m < tokens.count && tokens[m].kind == K::CloseParen) {
        const size_t stop = std::min<size_t>(tokens[m].end, source_.size());
        return WriteText(source_.substr(begin, stop > begin ? stop - begin : 0));
    }
    // The function runs to the end of input: copy up to there and close every block that
    // is still open, innermost first, each with its own closer.
    const uint32_t eof = EndOfInputAfter(f);
    const size_t stop = eof > f ? std::min<size_t>(tokens[eof - 1].end, source_.size()) : begin;
    if (!WriteText(source_.substr(begin, stop > begin ? stop - begin : 0))) return false;
    char closers[kMaxOpenBlocks + 1];
    uint32_t open = 0;
    for (uint32_t t = f; t < eof; ++t) {
        const CssToken& k = tokens[t];
        if (!IsOpener(k.kind)) continue;
        const uint32_t km = k.Match();
        if ((km == eof || km <= t) && open < std::size(closers))
            closers[open++] = k.kind == K::OpenSquare ? ']' : k.kind == K::OpenCurly ? '}' : ')';
    }
    while (open) {
        if (!WriteText(std::string_view(&closers[--open], 1))) return false;
    }
    return true;
}

}  // namespace Oskeldar::Brevanta::Css
