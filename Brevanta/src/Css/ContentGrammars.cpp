// The list grammars of content, font-family and aspect-ratio.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "Css/Color.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/ValueParser.h"

namespace Oskeldar::Brevanta::Css {
namespace {
using namespace TokenKindShort;
// An unknown name yields 0 and no error, so a misspelled function name would be stored as id 0
// instead of being reported.
uint8_t Fn(std::string_view name) { return CssFunctions::Find(name).value_or(0); }
// The static local runs the table search once, on the first call, and later calls return the
// stored id. A name missing from the table would give 0.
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

// The components before a '/' become the value. Those after it are alternative text, parsed for
// validity and then dropped, so the stored declaration holds none of it.
bool ValueParser::ParseContent(std::span<const uint32_t> comps) {
    // With no slash this keeps comps.size(), and then the later loops treat the whole input as the
    // content part and find no alternative text.
    size_t slash = comps.size();
    for (size_t i = 0; i < comps.size(); ++i)
        if (IsDelim(comps[i], '/')) {
            slash = i;
            break;
        }
    // A slash needs something on both sides. Empty input also ends here, because slash then equals
    // comps.size(), which is 0.
    if (slash == 0 || (slash < comps.size() && slash + 1 == comps.size())) return Refuse(kOutcomeInvalid);
    for (size_t i = slash + 1; i < comps.size(); ++i)
        if (!ParseContentItem(comps[i], true)) return false;
    CssValue items[64];
    // The count includes the slash and the alternative text, so in `none / "x"` the keyword counts
    // as part of a list and ParseContentItem refuses it.
    const bool list = comps.size() > 1;
    for (size_t i = 0; i < slash; ++i) {
        const auto v = ParseContentItem(comps[i], list);
        if (!v) return false;
        items[i] = *v;
    }
    // A single item is stored bare, not as a one-element list, so readers of the property meet
    // both shapes: a plain value for one item, a List for two or more.
    if (slash == 1) {
        AppendDeclaration(P_content(), items[0]);
        return !failed;
    }
    const auto at = StoreValueList(std::span<const CssValue>(items, slash));
    if (!at) return false;
    AppendDeclaration(P_content(), CssValue::List(uint16_t(slash), *at));
    return !failed;
}

// counter(), counters() and attr() are built here; anything else goes through the generic matcher
// for the content property. inList tells whether the item has neighbours, which decides if the
// stand-alone keywords are allowed.
std::optional<CssValue> ValueParser::ParseContentItem(uint32_t c, bool inList) {
    const CssToken& t = context._tokens[c];
    if (t.kind == K::Function) {
        const std::string_view name = Text(c);
        if (EqualsIgnoringAsciiCase(name, "counter")) return ParseCounterFunction(c, false);
        if (EqualsIgnoringAsciiCase(name, "counters")) return ParseCounterFunction(c, true);
        if (EqualsIgnoringAsciiCase(name, "attr")) {
            uint32_t args[2];
            const uint32_t n = SplitArguments(c + 1, BlockEndOf(c), args, 2);
            // Just the one-name form of attr() is handled. A second argument or a first one that
            // isn't a plain identifier is reported as unsupported, not as invalid.
            if (n != 1 || context._tokens[args[0]].kind != K::Ident) return RefuseValue(kOutcomeUnsupported);
            const CssToken& a = context._tokens[args[0]];
            // The span views a temporary array, which lives until the end of this full expression
            // and so covers the StoreValueList call. Keeping the span in a variable for later use
            // would leave it dangling.
            const auto at = StoreValueList(std::span<const CssValue>(std::array<CssValue, 1>{CssValue::Identifier(a.textOffset, a.textLength)}));
            if (!at) return std::nullopt;
            return CssValue::Function(Fn("attr"), 1, *at);
        }
    }
    const auto v = ParseComponent(P_content(), c);
    if (!v) return std::nullopt;
    // The keywords none and normal replace the whole value, so they are accepted alone but refused
    // beside another item.
    if (inList && v->kind == CssValueKind::Keyword &&
        (v->a == CssKeywords::Find("none").value_or(0) || v->a == CssKeywords::Find("normal").value_or(0)))
        return RefuseValue(kOutcomeInvalid);
    return v;
}

// The flag picks the form: counter(name, style?) takes one or two arguments, counters(name,
// string, style?) two or three. The stored list keeps the source order: name, then the separator
// string if there is one, then the style if given.
std::optional<CssValue> ValueParser::ParseCounterFunction(uint32_t f, bool counters) {
    uint32_t args[3];
    const uint32_t n = SplitArguments(f + 1, BlockEndOf(f), args, 3);
    const uint32_t lo = counters ? 2 : 1, hi = counters ? 3 : 2;
    if (n < lo || n > hi) return RefuseValue(kOutcomeInvalid);
    const auto& tk = context._tokens;
    // A counter name is a custom identifier, from which CSS excludes none and the CSS-wide
    // keywords. The kind test comes first, so Text is compared just for identifiers.
    if (tk[args[0]].kind != K::Ident || EqualsIgnoringAsciiCase(Text(args[0]), "none") || CssWideKeywords::Is(Text(args[0])))
        return RefuseValue(kOutcomeInvalid);
    CssValue values[3];
    values[0] = CssValue::Identifier(tk[args[0]].textOffset, tk[args[0]].textLength);
    uint32_t count = 1;
    if (counters) {
        if (tk[args[1]].kind != K::String) return RefuseValue(kOutcomeInvalid);
        values[count++] = CssValue::String(tk[args[1]].textOffset, tk[args[1]].textLength);
    }
    // The style is the last argument of both forms, so having the maximum number of arguments
    // means it is present. For `counters(item, ".", upper-roman)` n is 3, hi is 3 and the style is
    // args[2].
    if (n == hi) {
        const uint32_t s = args[n - 1];
        if (tk[s].kind != K::Ident || CssWideKeywords::Is(Text(s))) return RefuseValue(kOutcomeInvalid);
        // A style name found in the keyword table is stored as a Keyword. Others are kept as an
        // Identifier that refers to the source text, so an author-defined counter style keeps its
        // name.
        if (const auto kw = CssKeywords::Find(Text(s))) values[count++] = CssValue::Keyword(*kw);
        else values[count++] = CssValue::Identifier(tk[s].textOffset, tk[s].textLength);
    }
    const auto at = StoreValueList(std::span<const CssValue>(values, count));
    if (!at) return std::nullopt;
    return CssValue::Function(Fn(counters ? "counters" : "counter"), uint16_t(count), *at);
}

// Splits the list at commas and hands each piece to ParseFontFamilyEntry. The result is a List
// even for one family.
bool ValueParser::ParseFontFamily(std::span<const uint32_t> comps) {
    CssValue entries[64];
    uint32_t count = 0;
    size_t start = 0;
    // The loop runs one step past the last component, so the end of input closes the final entry
    // just as a comma would. In `Arial, serif` entries close at i = 1 and i = 3. An empty entry,
    // as between two commas, is refused by ParseFontFamilyEntry.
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

// An entry is either one quoted string or a run of identifiers that together form one name. A
// generic family is a Keyword; any other name becomes a String, so quoted and unquoted names look
// alike to later code.
std::optional<CssValue> ValueParser::ParseFontFamilyEntry(std::span<const uint32_t> comps) {
    if (comps.empty()) return RefuseValue(kOutcomeInvalid);
    const auto& tk = context._tokens;
    if (tk[comps[0]].kind == K::String) {
        if (comps.size() != 1) return RefuseValue(kOutcomeInvalid);
        return CssValue::String(tk[comps[0]].textOffset, tk[comps[0]].textLength);
    }
    // This covers every word of the run, so a CSS-wide keyword such as inherit spoils an unquoted
    // name even in the middle.
    for (uint32_t c : comps)
        if (tk[c].kind != K::Ident || CssWideKeywords::Is(Text(c))) return RefuseValue(kOutcomeInvalid);
    if (comps.size() == 1) {
        // Being a known keyword isn't enough, since the table serves other properties too. A word
        // that font-family doesn't allow as a keyword is taken as a family name.
        if (const auto kw = CssKeywords::Find(Text(comps[0])); kw && CssProperties::AllowsKeyword(P_fontFamily(), *kw))
            return CssValue::Keyword(*kw);
        return CssValue::String(tk[comps[0]].textOffset, tk[comps[0]].textLength);
    }
    // Words are joined with exactly one space, whatever whitespace or comments stood between them.
    // Times New Roman needs 5 + 3 + 5 letters plus 2 spaces, so 15 bytes. The sum is 64 bits wide
    // so that adding up the lengths doesn't wrap.
    uint64_t length = 0;
    for (uint32_t c : comps) length += tk[c].textLength;
    length += comps.size() - 1;
    // The offset has to be taken before Extend, while count still marks where the new text will
    // start.
    const uint32_t at = context._text.count;
    char* dst = context._text.Extend(uint32_t(length));
    if (!dst) {
        Fail();
        return std::nullopt;
    }
    size_t k = 0;
    // Text is called here, after Extend, so no view obtained before the buffer grew is used for
    // the copy.
    for (size_t i = 0; i < comps.size(); ++i) {
        if (i) dst[k++] = ' ';
        const std::string_view s = Text(comps[i]);
        std::memcpy(dst + k, s.data(), s.size());
        k += s.size();
    }
    return CssValue::String(at, uint32_t(length));
}

// Accepts auto, a ratio, or both in either order. The loop is a small state machine over autoSeen,
// count and afterSlash, and the result is stored in one order however it was written: `auto 16 /
// 9` and `16 / 9 auto` both give auto, 16, 9.
bool ValueParser::ParseAspectRatio(std::span<const uint32_t> comps) {
    const auto& tk = context._tokens;
    bool autoSeen = false, afterSlash = false;
    double numbers[2];
    uint32_t count = 0;
    for (size_t i = 0; i < comps.size(); ++i) {
        const uint32_t c = comps[i];
        if (tk[c].kind == K::Ident) {
            // Once a number has been read, auto may stand just at the very end. `16 auto / 9` is
            // refused here because auto would split the ratio.
            if (!EqualsIgnoringAsciiCase(Text(c), "auto") || autoSeen || afterSlash || (count && i + 1 != comps.size()))
                return Refuse(kOutcomeInvalid);
            autoSeen = true;
        } else if (tk[c].kind == K::Delimiter) {
            // The slash must follow exactly one number and have something after it, so `/ 9`, `16
            // /` and `16 / / 9` are refused.
            if (!IsDelim(c, '/') || count != 1 || afterSlash || i + 1 == comps.size()) return Refuse(kOutcomeInvalid);
            afterSlash = true;
        } else if (tk[c].kind == K::Number) {
            const double v = tk[c].Number();
            // Writing the test as !(v >= 0) refuses NaN along with negative numbers. A second
            // number needs a slash before it, and a third is refused.
            if (!(v >= 0) || count == 2 || (count == 1 && !afterSlash)) return Refuse(kOutcomeInvalid);
            numbers[count++] = v;
            afterSlash = false;
        } else {
            return Refuse(kOutcomeInvalid);
        }
    }
    if (afterSlash) return Refuse(kOutcomeInvalid);
    // A bare auto is stored as a plain keyword, while any form with a number becomes a list.
    if (count == 0) {
        if (!autoSeen) return Refuse(kOutcomeInvalid);
        AppendDeclaration(P_aspectRatio(), CssValue::Keyword(CssKeywords::Find("auto").value_or(0)));
        return !failed;
    }
    CssValue values[3];
    uint32_t n = 0;
    if (autoSeen) values[n++] = CssValue::Keyword(CssKeywords::Find("auto").value_or(0));
    values[n++] = CssValue::Number(ClampToFloat(numbers[0]));
    // A lone number means a ratio to 1, so `2` is stored as 2, 1 and readers find two numbers
    // whenever a ratio was given.
    values[n++] = CssValue::Number(count == 2 ? ClampToFloat(numbers[1]) : 1.0f);
    const auto at = StoreValueList(std::span<const CssValue>(values, n));
    if (!at) return false;
    AppendDeclaration(P_aspectRatio(), CssValue::List(uint16_t(n), *at));
    return !failed;
}

// Serves the shadow properties that share this comma-separated grammar. A lone none is stored as a
// keyword; otherwise the value is a List holding one inner List per shadow, at most 16.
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
        // Catches an empty group: empty input, a leading comma or two commas in a row.
        if (i == start) return Refuse(kOutcomeInvalid);
        if (groups == 16) return Refuse(kOutcomeUnsupported);
        if (i + 1 == comps.size()) return Refuse(kOutcomeInvalid);
        // The property decides which grammar applies: just box-shadow admits a spread length and
        // the inset keyword.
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

// Parses one shadow, whose colour, lengths and inset may come in varying order, into a fixed
// order: colour, x, y, blur and, for a box shadow, spread and then inset if given. `inset 0 0 5px
// red` becomes red, 0, 0, 5px, 0px, inset.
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
        // Once inset has been seen this branch is closed, so a second inset falls through to the
        // colour step, as does inset in a shadow that isn't a box shadow.
        if (box && !inset && t.kind == K::Ident && EqualsIgnoringAsciiCase(Text(c), "inset")) {
            inset = true;
            continue;
        }
        const bool numeric = t.kind == K::Number || t.kind == K::Percentage || t.kind == K::Dimension ||
                             (t.kind == K::Function && IsCalcFunctionName(Text(c)));
        if (numeric) {
            // The lengths must be adjacent. In `1px red 2px` the second length comes at i = 2
            // while lastLength is 0, so it is refused; a colour belongs before or after the whole
            // run.
            if (count && lastLength + 1 != i) return RefuseValue(kOutcomeInvalid);
            if (count == maxLengths) return RefuseValue(kOutcomeInvalid);
            const auto v = ParseNumericByMode(1, c);
            if (!v) return RefuseValue(kOutcomeInvalid);
            // Index 2 is the blur radius, which can't be negative. Offsets and spread may be. The
            // sign is read just for the Length and Percentage kinds.
            if (count == 2 && (v->kind == CssValueKind::Length || v->kind == CssValueKind::Percentage) && v->SignedA() < 0)
                return RefuseValue(kOutcomeInvalid);
            lengths[count++] = *v;
            lastLength = i;
            continue;
        }
        // Whatever is neither inset nor numeric must be the colour, and there can be one at most.
        if (color) return RefuseValue(kOutcomeInvalid);
        const auto v = ParseComponent(colorProperty, c);
        if (!v) return std::nullopt;
        if (IsColorMixValue(*v)) return RefuseValue(kOutcomeUnsupported);
        color = *v;
    }
    // Both offsets are required; blur and spread are optional and get zero lengths below.
    if (count < 2) return RefuseValue(kOutcomeInvalid);
    CssValue values[6];
    uint32_t n = 0;
    // A shadow without a colour uses the element's current colour. Storing that explicitly keeps
    // the colour at index 0, so the offsets stay at 1 and 2.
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

// ---- background images and gradients ----

namespace {
// A row holds the name to match, the name to store, the kind (0 linear, 1 radial, 2 conic) and the
// legacy flag. The prefixed rows store the standard name, so their differences in direction and
// angle must be converted while parsing; nothing in the stored value marks them afterwards.
constexpr ValueParser::GradientRow kGradients[] = {
    {"linear-gradient", "linear-gradient", 0, 0},
    {"repeating-linear-gradient", "repeating-linear-gradient", 0, 0},
    {"radial-gradient", "radial-gradient", 1, 0},
    {"repeating-radial-gradient", "repeating-radial-gradient", 1, 0},
    {"conic-gradient", "conic-gradient", 2, 0},
    {"repeating-conic-gradient", "repeating-conic-gradient", 2, 0},
    {"-webkit-linear-gradient", "linear-gradient", 0, 1},
    {"-webkit-repeating-linear-gradient", "repeating-linear-gradient", 0, 1},
};
// Bounds the flat value list of one gradient, which holds the prelude, the stops and the optional
// trailing interpolation entry. Writers to that list compare n with it before adding.
constexpr uint32_t kMaxGradientValues = 128;
uint16_t Kw(std::string_view n) { return CssKeywords::Find(n).value_or(0); }
}  // namespace

// Compares without regard to ASCII case and returns a pointer into the static table, so it stays
// valid for the whole run. Null means the name isn't a gradient.
const ValueParser::GradientRow* ValueParser::FindGradient(std::string_view name) {
    for (const GradientRow& r : kGradients)
        if (EqualsIgnoringAsciiCase(r.name, name)) return &r;
    return nullptr;
}

bool ValueParser::ParseBackgroundImage(std::span<const uint32_t> comps) {
    static const uint16_t property = CssProperties::Find("background-image").value_or(0);
    CssValue layers[16];
    uint32_t n = 0;
    size_t start = 0;
    for (size_t i = 0; i <= comps.size(); ++i) {
        if (i < comps.size() && context._tokens[comps[i]].kind != K::Comma) continue;
        if (i == start || (i < comps.size() && i + 1 == comps.size())) return Refuse(kOutcomeInvalid);
        if (n == 16) return Refuse(kOutcomeUnsupported);
        // A layer is exactly one image, so two components without a comma between them are
        // refused. This check is what makes comps[start] the whole layer below.
        if (i - start != 1) return Refuse(kOutcomeInvalid);
        const auto v = ParseComponent(property, comps[start]);
        if (!v) return false;
        layers[n++] = *v;
        start = i + 1;
    }
    return AppendListDeclaration(property, std::span<const CssValue>(layers, n));
}

// Tells two kinds of failure apart: no result at all sets the parser's failed state, while a
// result that isn't ok is an ordinary refusal carrying its own outcome. With keep set, a colour
// that has a value in its own colour space is returned that way instead of packed.
std::optional<CssValue> ValueParser::ParseColorFunctionValue(uint32_t f, bool keep) {
    auto r = ParseColorValue(context, f, keep, rangeEnd);
    if (!r) {
        Fail();
        return std::nullopt;
    }
    if (!r->ok) return RefuseValue(r->outcome);
    if (keep && r->ownSpace) return *r->ownSpace;
    return r->packed;
}

// Appends one x, y pair for the part after the `at` keyword. The caller passes the index of that
// keyword, or comps.size() if there is none, in which case the default pair is stored. The pair is
// thus present in either case.
bool ValueParser::ParseShapePosition(std::span<const uint32_t> comps, size_t at, CssValue* out, uint32_t& n) {
    CssValue xy[2] = {CssValue::Percentage(500000), CssValue::Percentage(500000)};
    if (at < comps.size()) {
        const auto p = ParsePosition(comps.subspan(at + 1), false);
        if (!p) return false;
        xy[0] = p->x;
        xy[1] = p->y;
    }
    if (n == kMaxGradientValues) return Refuse(kOutcomeUnsupported);
    const auto list = StoreValueList(xy);
    if (!list) return false;
    out[n++] = CssValue::List(2, *list);
    return true;
}

// Reads one side, or two that name a corner. One side becomes an angle at once, but a corner is
// kept as keywords, because its angle depends on the proportions of the box, which aren't known
// while parsing.
bool ValueParser::ParseLinearDirection(std::span<const uint32_t> comps, bool legacy, CssValue* out, uint32_t& n) {
    if (comps.empty() || comps.size() > 2) return Refuse(kOutcomeInvalid);
    uint16_t keys[2];
    int axis[2];
    for (size_t i = 0; i < comps.size(); ++i) {
        if (context._tokens[comps[i]].kind != K::Ident) return Refuse(kOutcomeInvalid);
        const std::string_view t = Text(comps[i]);
        std::string_view name;
        for (std::string_view k : {"left", "right", "top", "bottom"})
            if (EqualsIgnoringAsciiCase(t, k)) name = k;
        if (name.empty()) return Refuse(kOutcomeInvalid);
        // The prefixed syntax names the side where the gradient starts, the standard one the side
        // it runs to. Flipping turns a legacy left into right, which then maps to 90 degrees.
        if (legacy)
            name = name == "left" ? "right" : name == "right" ? "left" : name == "top" ? "bottom" : "top";
        keys[i] = Kw(name);
        axis[i] = (name == "left" || name == "right") ? 0 : 1;
    }
    // A corner needs one horizontal and one vertical side, so both `left right` and `top top` are
    // refused.
    if (comps.size() == 2 && axis[0] == axis[1]) return Refuse(kOutcomeInvalid);
    if (n == kMaxGradientValues) return Refuse(kOutcomeUnsupported);
    if (comps.size() == 1) {
        const float deg = keys[0] == Kw("top") ? 0.0f : keys[0] == Kw("right") ? 90.0f : keys[0] == Kw("bottom") ? 180.0f : 270.0f;
        out[n++] = CssValue::AngleDeg(deg);
        return true;
    }
    if (legacy) return Refuse(kOutcomeUnsupported);
    // The vertical side is put first, so `top right` and `right top` are stored identically.
    const CssValue pair[2] = {CssValue::Keyword(axis[0] == 1 ? keys[0] : keys[1]),
                              CssValue::Keyword(axis[0] == 0 ? keys[0] : keys[1])};
    const auto list = StoreValueList(pair);
    if (!list) return false;
    out[n++] = CssValue::List(2, *list);
    return true;
}

// Writes three entries: the shape, its size and the position. An empty prelude works too and gives
// shape 2, extent 3 and the default position.
bool ValueParser::ParseRadialPrelude(std::span<const uint32_t> comps, CssValue* out, uint32_t& n) {
    size_t at = comps.size();
    for (size_t i = 0; i < comps.size(); ++i)
        if (IsIdent(comps[i], "at")) {
            at = i;
            break;
        }
    uint8_t shape = 0, extent = 0;
    CssValue sizes[2];
    uint32_t sizeCount = 0;
    size_t lastSize = 0;
    const auto& tk = context._tokens;
    for (size_t i = 0; i < at; ++i) {
        const uint32_t c = comps[i];
        if (tk[c].kind == K::Ident) {
            // Shape and extent may each appear once, in either order. An extent is refused after
            // an explicit size, and the check further down refuses a size after an extent, so the
            // two never combine.
            if (const auto s = RadialShape::Find(Text(c)); s && !shape) shape = *s;
            else if (const auto e = RadialExtent::Find(Text(c)); e && !extent && !sizeCount) extent = *e;
            else return Refuse(kOutcomeInvalid);
            continue;
        }
        // Two sizes must stand side by side. `10px ellipse 20px` is refused because lastSize is 0
        // when i is 2.
        if (extent || sizeCount == 2 || (sizeCount == 1 && lastSize + 1 != i)) return Refuse(kOutcomeInvalid);
        std::optional<CssValue> v;
        const TypeFlags flags = kTypeLength | kTypePercentage;
        if (tk[c].kind == K::Dimension) v = ParseDimension(flags, c);
        else if (tk[c].kind == K::Percentage) v = MakePercentage(tk[c].Number());
        else if (tk[c].kind == K::Number) v = ParseNumberToken(flags, c);
        else if (tk[c].kind == K::Function && IsCalcFunctionName(Text(c))) v = ParseCalc(flags, c);
        else return Refuse(kOutcomeInvalid);
        if (!v) return false;
        if ((v->kind == CssValueKind::Length || v->kind == CssValueKind::Percentage) && v->SignedA() < 0)
            return Refuse(kOutcomeInvalid);
        sizes[sizeCount++] = *v;
        lastSize = i;
    }
    // Without a shape keyword the number of sizes decides: one size means shape 1, none or two
    // mean shape 2. The checks below then hold for given and inferred shapes alike.
    if (!shape) shape = sizeCount == 1 ? 1 : 2;
    // Shape 1 takes a single radius, and not a percentage, since one radius gives no axis for the
    // percentage to refer to.
    if (shape == 1 && (sizeCount > 1 || (sizeCount == 1 && HasPercentage(sizes[0])))) return Refuse(kOutcomeInvalid);
    if (shape == 2 && sizeCount == 1) return Refuse(kOutcomeInvalid);
    // Makes room for the shape and size entries together. ParseShapePosition checks for its own
    // entry.
    if (n + 2 > kMaxGradientValues) return Refuse(kOutcomeUnsupported);
    out[n++] = CssValue::Integer(shape);
    if (sizeCount == 2) {
        const auto list = StoreValueList(std::span<const CssValue>(sizes, 2));
        if (!list) return false;
        out[n++] = CssValue::List(2, *list);
    } else if (sizeCount == 1) {
        // Three forms share this slot: a List for two sizes, the bare value for one, and an
        // Integer for an extent. Readers tell them apart by kind.
        out[n++] = sizes[0];
    } else {
        out[n++] = CssValue::Integer(extent ? extent : 3);
    }
    return ParseShapePosition(comps, at, out, n);
}

bool ValueParser::ParseGradientPrelude(const GradientRow& row, std::span<const uint32_t> prelude, CssValue* out,
                                       uint32_t& n) {
    if (row.kind == 1) return ParseRadialPrelude(prelude, out, n);
    if (row.kind == 2) {
        size_t at = prelude.size();
        for (size_t i = 0; i < prelude.size(); ++i)
            if (IsIdent(prelude[i], "at")) {
                at = i;
                break;
            }
        CssValue from = CssValue::AngleDeg(0);
        // `from` must be followed by exactly one angle before `at` or the end, so that `at` equals
        // 2. The other accepted case is nothing before `at`, which leaves the start angle at 0.
        if (at == 2 && IsIdent(prelude[0], "from")) {
            const auto a = ParseNumericByMode(4, prelude[1]);
            if (!a) return false;
            from = *a;
        } else if (at != 0) {
            return Refuse(kOutcomeInvalid);
        }
        if (n == kMaxGradientValues) return Refuse(kOutcomeUnsupported);
        out[n++] = from;
        return ParseShapePosition(prelude, at, out, n);
    }
    // A linear gradient without a direction runs from top to bottom, which is 180 degrees. This is
    // also where a prelude ends up that held just an interpolation method, since ParseGradient
    // cuts that out first.
    if (prelude.empty()) {
        out[n++] = CssValue::AngleDeg(180);
        return true;
    }
    // The standard syntax needs the word `to` before a side and the legacy one has none. Any other
    // prelude must be a single angle.
    if (!row.legacy && IsIdent(prelude[0], "to")) return ParseLinearDirection(prelude.subspan(1), false, out, n);
    if (row.legacy && context._tokens[prelude[0]].kind == K::Ident) return ParseLinearDirection(prelude, true, out, n);
    if (prelude.size() != 1) return Refuse(kOutcomeInvalid);
    const auto a = ParseNumericByMode(4, prelude[0]);
    if (!a) return false;
    if (row.legacy) {
        // Legacy angles start at the right and grow counterclockwise, standard ones start at the
        // top and grow clockwise. Legacy 0 becomes 90 and legacy 90 becomes 0. The clamp keeps the
        // double within float range before it is narrowed.
        const double deg = 90.0 - double(a->FloatB());
        out[n++] = CssValue::AngleDeg(float(std::clamp(deg, -3.4028234663852886e38, 3.4028234663852886e38)));
    } else {
        out[n++] = *a;
    }
    return true;
}

// Flattens the comma-separated stops into out: a bare colour as itself, a colour with a position
// as a two-item List, and a hint as a lone numeric value. conic switches positions from lengths to
// angles, and keep preserves colours in their own space for the interpolation.
bool ValueParser::ParseColorStops(bool conic, std::span<const std::span<const uint32_t>> stops, bool keep, CssValue* out,
                                  uint32_t& n) {
    if (stops.empty()) return Refuse(kOutcomeInvalid);
    static const uint16_t colorProperty = CssProperties::Find("color").value_or(0);
    const auto& tk = context._tokens;
    // Starting at true treats the beginning like a preceding hint, so one test refuses both a
    // leading hint and two hints in a row.
    bool prevHint = true;
    const TypeFlags flags = conic ? (kTypeAngle | kTypePercentage) : (kTypeLength | kTypePercentage);
    for (const auto& stop : stops) {
        const uint32_t first = stop[0];
        // Decides between colour and hint by the first token alone. A calc() function is numeric,
        // hence the exception among functions.
        const bool colour = tk[first].kind == K::Hash ||
                            (tk[first].kind == K::Function && !IsCalcFunctionName(Text(first))) ||
                            (tk[first].kind == K::Ident && MayStartColor(first));
        if (!colour) {
            if (prevHint || stop.size() != 1) return Refuse(kOutcomeInvalid);
            const auto h = ParseNumericByMode(conic ? 6 : 0, first);
            if (!h) return false;
            if (n == kMaxGradientValues) return Refuse(kOutcomeUnsupported);
            out[n++] = *h;
            prevHint = true;
            continue;
        }
        if (stop.size() > 3) return Refuse(kOutcomeInvalid);
        std::optional<CssValue> c;
        // Just function colours can carry a space of their own, so names and hash colours use the
        // generic matcher in both modes.
        if (keep && tk[first].kind == K::Function) {
            c = ParseColorFunctionValue(first, true);
        } else {
            c = ParseComponent(colorProperty, first);
            if (c && !keep && IsColorMixValue(*c)) return Refuse(kOutcomeUnsupported);
        }
        if (!c) return false;
        if (stop.size() == 1) {
            if (n == kMaxGradientValues) return Refuse(kOutcomeUnsupported);
            out[n++] = *c;
        }
        // A stop with two positions is shorthand for two stops of the same colour: `red 10% 30%`
        // stores red at 10% and then red at 30%.
        for (size_t i = 1; i < stop.size(); ++i) {
            const uint32_t t = stop[i];
            std::optional<CssValue> pos;
            if (tk[t].kind == K::Function && IsCalcFunctionName(Text(t))) pos = ParseCalc(flags, t);
            else if (tk[t].kind == K::Number && conic && tk[t].Number() == 0) pos = CssValue::AngleDeg(0);
            else if (tk[t].kind == K::Number) pos = ParseNumberToken(flags, t);
            else if (tk[t].kind == K::Percentage) pos = MakePercentage(tk[t].Number());
            else if (tk[t].kind == K::Dimension) pos = ParseDimension(flags, t);
            else return Refuse(kOutcomeInvalid);
            if (!pos) return false;
            const CssValue pair[2] = {*c, *pos};
            const auto list = StoreValueList(pair);
            if (!list) return false;
            if (n == kMaxGradientValues) return Refuse(kOutcomeUnsupported);
            out[n++] = CssValue::List(2, *list);
        }
        prevHint = false;
    }
    // prevHint is still true just when the last entry was a hint, which needs a colour after it.
    if (prevHint) return Refuse(kOutcomeInvalid);
    return true;
}

// Collects the arguments, splits them at commas, takes the prelude and any interpolation method
// off the front, then writes prelude, stops and interpolation into one function value. The
// interpolation has to be settled before the stops, since it decides how their colours are stored.
std::optional<CssValue> ValueParser::ParseGradient(const GradientRow& row, uint32_t f) {
    const uint32_t end = BlockEndOf(f);
    uint32_t comps[256];
    uint32_t count = 0;
    // NextComponent is clamped to the end of the block, so the walk can't run past this function
    // into the tokens behind it.
    for (uint32_t i = SkipWhitespace(f + 1, end); i < end; i = SkipWhitespace(std::min(NextComponent(i), end), end)) {
        if (count == 256) return RefuseValue(kOutcomeUnsupported);
        comps[count++] = i;
    }
    std::span<const uint32_t> args[256];
    uint32_t argc = 0;
    size_t start = 0;
    for (size_t i = 0; i <= count; ++i) {
        if (i < count && context._tokens[comps[i]].kind != K::Comma) continue;
        // Refuses empty arguments. It also handles `f()` and a trailing comma, since i and start
        // are then equal at the end of input.
        if (i == start) return RefuseValue(kOutcomeInvalid);
        if (argc == 256) return RefuseValue(kOutcomeUnsupported);
        args[argc++] = std::span<const uint32_t>(comps + start, i - start);
        start = i + 1;
    }
    if (argc == 0) return RefuseValue(kOutcomeInvalid);
    // The prelude is optional, and the first argument is taken as one unless it may start a
    // colour. With no prelude, the first argument is already the first stop.
    const bool hasPrelude = !MayStartColor(args[0][0]);
    std::span<const uint32_t> prelude = hasPrelude ? args[0] : std::span<const uint32_t>();
    const std::span<const std::span<const uint32_t>> stops(args + (hasPrelude ? 1 : 0), argc - (hasPrelude ? 1 : 0));
    bool given = false;
    uint8_t space = 0, hue = 0;
    if (!row.legacy) {
        for (size_t i = 0; i < prelude.size(); ++i) {
            if (!IsIdent(prelude[i], "in")) continue;
            // The method takes two components, as in `in hsl`, or four when the word `hue` stands
            // three places after `in`, as in `in hsl longer hue`.
            const size_t len = (i + 3 < prelude.size() && IsIdent(prelude[i + 3], "hue")) ? 4 : 2;
            if (i + len > prelude.size() || !ParseInterpolationMethod(prelude.subspan(i, len), space, hue))
                return RefuseValue(kOutcomeInvalid);
            // The method may stand before or after the direction but not inside it: `in oklab to
            // right` and `to right in oklab` both leave `to right` as the prelude.
            if (i == 0) prelude = prelude.subspan(len);
            else if (i + len == prelude.size()) prelude = prelude.subspan(0, i);
            else return RefuseValue(kOutcomeInvalid);
            given = true;
            break;
        }
    }
    bool modern = false;
    // One function colour that isn't a plain legacy one is enough to make the whole gradient
    // modern.
    for (const auto& s : stops)
        if (MayStartColor(s[0]) && context._tokens[s[0]].kind == K::Function && !IsPlainLegacyColorFunction(s[0]))
            modern = true;
    bool inForce = given;
    // Asking explicitly for space 0 with just legacy colours is dropped, so such a gradient is
    // stored the same as one that names no method. Without a method but with a modern colour, the
    // default below applies.
    if (given && space == 0 && !modern) inForce = false;
    if (!given && modern) {
        inForce = true;
        space = 11;
        hue = 0;
    }
    CssValue values[kMaxGradientValues];
    uint32_t n = 0;
    if (!ParseGradientPrelude(row, prelude, values, n)) return std::nullopt;
    if (!ParseColorStops(row.kind == 2, stops, inForce, values, n)) return std::nullopt;
    if (inForce) {
        if (n == kMaxGradientValues) return RefuseValue(kOutcomeUnsupported);
        // The hue mode goes above the low eight bits and the space into them, so hue 1 with space
        // 11 is stored as 267. The entry comes last and is present just when an interpolation is
        // in force, so the stops before it keep their places.
        values[n++] = CssValue::Integer(int32_t(uint32_t(hue) << 8 | space));
    }
    return MakeCompound(CssValueKind::Function, std::span<const CssValue>(values, n),
                        CssFunctions::Find(row.canonical).value_or(0));
}

// ---- background ----

bool ValueParser::SplitLayerSize(std::span<const uint32_t> layer, uint32_t* rest, uint32_t& restCount, uint32_t* size,
                                 uint32_t& sizeCount, uint32_t& beforeSlash) {
    static const uint16_t sizeProperty = CssProperties::Find("background-size").value_or(0);
    static const uint16_t position = CssProperties::Find("background-position").value_or(0);
    // Copies the layer to rest without the slash and the one or two size components behind it. For
    // `center / cover no-repeat`, rest gets center and no-repeat, size gets cover, and beforeSlash
    // is 0, the index in rest of the component before the slash.
    restCount = sizeCount = 0;
    beforeSlash = 0xFFFFFFFFu;
    for (size_t i = 0; i < layer.size(); ++i) {
        if (!IsDelim(layer[i], '/')) {
            if (restCount == 64) return Refuse(kOutcomeUnsupported);
            rest[restCount++] = layer[i];
            continue;
        }
        // A size follows the position directly: "center / cover", "0 0 / 10px 20px".
        if (beforeSlash != 0xFFFFFFFFu || restCount == 0) return Refuse(kOutcomeInvalid);
        const uint32_t before = rest[restCount - 1];
        // The component before the slash must be able to be part of a position, so `red / cover`
        // is refused.
        if (!TryComponent(position, before) && !PositionKeyword(before).has_value()) return Refuse(kOutcomeInvalid);
        beforeSlash = restCount - 1;
        size_t j = i + 1;
        // Takes at most two components, stopping at the first that can't be a size. What follows
        // goes back to the main loop and lands in rest.
        while (j < layer.size() && sizeCount < 2 && !IsDelim(layer[j], '/') && TryComponent(sizeProperty, layer[j]))
            size[sizeCount++] = layer[j++];
        if (sizeCount == 0) return Refuse(kOutcomeInvalid);
        // The loop increment moves on from j - 1, so the next component looked at is the first one
        // after the size.
        i = j - 1;
    }
    return true;
}

// Produces views into comps, so the layers are valid just as long as the caller's component array.
// More than 16 layers are reported as unsupported.
bool ValueParser::SplitLayers(std::span<const uint32_t> comps, std::span<const uint32_t> (&layers)[16],
                              uint32_t& count) {
    const auto& tk = context._tokens;
    count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= comps.size(); ++i) {
        if (i < comps.size() && tk[comps[i]].kind != K::Comma) continue;
        if (i == start || (i < comps.size() && i + 1 == comps.size())) return Refuse(kOutcomeInvalid);
        if (count == 16) return Refuse(kOutcomeUnsupported);
        layers[count++] = comps.subspan(start, i - start);
        start = i + 1;
    }
    return true;
}

// Handles a longhand whose value is one entry per layer. The result is nested: an outer List of
// layers, each an inner List of that layer's components, even when it has just one.
bool ValueParser::ParseLayerList(uint16_t property, std::span<const uint32_t> comps) {
    std::span<const uint32_t> layers[16];
    uint32_t count = 0;
    if (!SplitLayers(comps, layers, count)) return false;
    CssValue items[16];
    for (uint32_t l = 0; l < count; ++l) {
        const std::span<const uint32_t> layer = layers[l];
        // Several components in one layer are allowed just for properties flagged as taking
        // several values.
        if (layer.size() > 1 && !(CssProperties::Info(property).valueTypes & kTypeSeveral)) return Refuse(kOutcomeInvalid);
        CssValue values[64];
        uint32_t m = 0;
        for (uint32_t c : layer) {
            if (IsDelim(c, '/') || m == 64) return Refuse(kOutcomeInvalid);
            const auto v = ParseComponent(property, c);
            if (!v) return false;
            values[m++] = *v;
        }
        const auto at = StoreValueList(std::span<const CssValue>(values, m));
        if (!at) return false;
        items[l] = CssValue::List(uint16_t(m), *at);
    }
    const auto at = StoreValueList(std::span<const CssValue>(items, count));
    if (!at) return false;
    AppendDeclaration(property, CssValue::List(uint16_t(count), *at));
    return !failed;
}

// A single layer goes to the general any-order matcher. With more layers, components are first
// assigned to longhands layer by layer, then the loops turn around and build for each longhand one
// list across the layers.
bool ValueParser::ParseBackground(std::span<const uint32_t> comps) {
    static const uint16_t background = CssProperties::Find("background").value_or(0);
    static const uint16_t color = CssProperties::Find("background-color").value_or(0);
    static const uint16_t image = CssProperties::Find("background-image").value_or(0);
    static const uint16_t origin = CssProperties::Find("background-origin").value_or(0);
    static const uint16_t clip = CssProperties::Find("background-clip").value_or(0);
    static const uint16_t position = CssProperties::Find("background-position").value_or(0);
    static const uint16_t sizeProperty = CssProperties::Find("background-size").value_or(0);
    static const uint16_t repeatProperty = CssProperties::Find("background-repeat").value_or(0);
    std::span<const uint32_t> layers[16];
    uint32_t count = 0;
    if (!SplitLayers(comps, layers, count)) return false;
    // Each layer's "/ size" comes out first: the matcher never gives a component the size.
    uint32_t restTokens[16][64], sizeTokens[16][2], sizeCounts[16] = {};
    // Each layer view is redirected into restTokens, so that array has to outlive every later use
    // of layers.
    for (uint32_t l = 0; l < count; ++l) {
        uint32_t restCount = 0, beforeSlash = 0;
        if (!SplitLayerSize(layers[l], restTokens[l], restCount, sizeTokens[l], sizeCounts[l], beforeSlash)) return false;
        if (restCount == 0) return Refuse(kOutcomeInvalid);
        layers[l] = std::span<const uint32_t>(restTokens[l], restCount);
    }
    if (count == 1) return ParseAnyOrder(background, layers[0], std::span<const uint32_t>(sizeTokens[0], sizeCounts[0]));
    const auto lh = CssProperties::Longhands(background);
    if (lh.size() > 8) return Refuse(kOutcomeNoGrammar);
    // taken[l][k] tells whether layer l gave longhand k, and owner[l][c] names the longhand that
    // component c belongs to. 64 marks a component without an owner; it can't clash with a real
    // index, as there are at most 8 longhands.
    uint8_t taken[16][64] = {};
    uint8_t owner[16][64];
    for (uint32_t l = 0; l < count; ++l) {
        std::fill(std::begin(owner[l]), std::end(owner[l]), uint8_t(64));
        if (!MatchLonghands(lh, layers[l], taken[l], owner[l])) return false;
    }
    const CssValue initial = CssValue::Simple(CssValueKind::Initial);
    for (uint32_t k = 0; k < lh.size(); ++k) {
        const uint16_t property = lh[k];
        // Gathers the components of one layer that belong to one longhand, in source order, and
        // returns how many there are. The out array needs room for a full layer, hence the 64
        // entries at the call sites.
        auto componentsOf = [&](uint32_t layer, uint32_t longhand, uint32_t* out) {
            uint32_t n = 0;
            for (size_t c = 0; c < layers[layer].size(); ++c)
                if (owner[layer][c] == longhand) out[n++] = layers[layer][c];
            return n;
        };
        if (property == color) {
            // The colour lies under all the layers, so just the last layer may give one.
            for (uint32_t l = 0; l + 1 < count; ++l)
                if (taken[l][k]) return Refuse(kOutcomeInvalid);
            uint32_t mine[64];
            const uint32_t n = componentsOf(count - 1, k, mine);
            if (n ? !DispatchProperty(property, std::span<const uint32_t>(mine, n)) : !AssignExpanded(property, initial))
                return false;
            continue;
        }
        uint32_t originIndex = 64;
        for (uint32_t j = 0; j < lh.size(); ++j)
            if (lh[j] == origin) originIndex = j;
        bool given = false;
        // A longhand counts as given if any layer sets it. Clip also counts when a layer gives an
        // origin, and size is looked up in sizeCounts, because its components were taken out
        // before matching.
        for (uint32_t l = 0; l < count; ++l)
            given = given || taken[l][k] || (property == clip && originIndex < 64 && taken[l][originIndex]) ||
                    (property == sizeProperty && sizeCounts[l] != 0);
        // When no layer mentions the longhand, one initial value is assigned instead of a list of
        // repeated initial values.
        if (!given) {
            if (!AssignExpanded(property, initial)) return false;
            continue;
        }
        if (property == position) {
            // Each layer's own position, its initial one when it gives none.
            const auto initialOf = [](uint16_t q) {
                const CssValue init = CssProperties::Initial(q);
                // An initial value that is itself a list is reduced to its first item, since it
                // has to fill the place of a single layer here.
                return init.kind == CssValueKind::List && init.count ? CssProperties::InitialListItems()[init.a] : init;
            };
            Position at[16];
            for (uint32_t l = 0; l < count; ++l) {
                uint32_t mine[64];
                const uint32_t n = componentsOf(l, k, mine);
                at[l].x = initialOf(CssProperties::Longhands(position)[0]);
                at[l].y = initialOf(CssProperties::Longhands(position)[1]);
                if (n == 0) continue;
                const auto p = ParsePosition(std::span<const uint32_t>(mine, n), true);
                if (!p) return false;
                at[l] = *p;
            }
            // Position is split into its two axis longhands, each a list with one single-item List
            // per layer. `0 0, 10px 20px` gives 0, 10px for the first axis and 0, 20px for the
            // second.
            for (int axis = 0; axis < 2; ++axis) {
                CssValue items[16];
                for (uint32_t l = 0; l < count; ++l) {
                    const CssValue one = axis == 0 ? at[l].x : at[l].y;
                    const auto list = StoreValueList(std::span<const CssValue>(&one, 1));
                    if (!list) return false;
                    items[l] = CssValue::List(1, *list);
                }
                const auto list = StoreValueList(std::span<const CssValue>(items, count));
                if (!list) return false;
                AppendDeclaration(CssProperties::Longhands(position)[axis], CssValue::List(uint16_t(count), *list));
            }
            continue;
        }
        if (!CssProperties::Longhands(property).empty()) return Refuse(kOutcomeNoGrammar);
        const CssValue init = CssProperties::Initial(property);
        const CssValue firstInitial = init.kind == CssValueKind::List && init.count
                                          ? CssProperties::InitialListItems()[init.a]
                                          : init;
        CssValue items[16];
        for (uint32_t l = 0; l < count; ++l) {
            uint32_t mine[64];
            uint32_t n = componentsOf(l, k, mine);
            // One box keyword in a layer sets both origin and clip, so a layer without a clip of
            // its own reuses the origin's components.
            if (n == 0 && property == clip && originIndex < 64) n = componentsOf(l, originIndex, mine);
            if (property == sizeProperty) {
                n = sizeCounts[l];
                std::copy(sizeTokens[l], sizeTokens[l] + n, mine);
            }
            // Image layers are stored bare, not wrapped in an inner List as the other longhands
            // are, which matches the layout ParseBackgroundImage builds.
            if (property == image) {
                if (n > 1) return Refuse(kOutcomeInvalid);
                if (n == 0) {
                    items[l] = firstInitial;
                    continue;
                }
                const auto v = ParseComponent(property, mine[0]);
                if (!v) return false;
                items[l] = *v;
                continue;
            }
            if (property == repeatProperty && !RepeatComponentsValid(std::span<const uint32_t>(mine, n)))
                return Refuse(kOutcomeInvalid);
            CssValue values[64];
            uint32_t m = 0;
            if (n == 0) values[m++] = firstInitial;
            for (uint32_t i = 0; i < n; ++i) {
                // A component that gives no value here is replaced by the initial one unless the
                // parser has failed outright. The outcome is put back so that such a replaced
                // component leaves no mark on it.
                const uint8_t saved = outcome;
                const auto v = ParseComponent(property, mine[i]);
                if (failed) return false;
                outcome = saved;
                values[m++] = v ? *v : firstInitial;
            }
            const auto at = StoreValueList(std::span<const CssValue>(values, m));
            if (!at) return false;
            items[l] = CssValue::List(uint16_t(m), *at);
        }
        const auto at = StoreValueList(std::span<const CssValue>(items, count));
        if (!at) return false;
        AppendDeclaration(property, CssValue::List(uint16_t(count), *at));
    }
    // These longhands can't be written in the shorthand, but the shorthand still resets them, so
    // an earlier value doesn't survive.
    for (uint16_t r : CssProperties::ResetOnlyLonghands(background)) AssignExpanded(r, initial);
    return !failed;
}

// ---- clip-path and basic shapes ----

namespace {
constexpr uint32_t kMaxShapeValues = 128;
// Reads one length or percentage, including calc(). A token of the wrong kind returns nothing
// without setting an outcome, so callers test failed first and then turn an empty result into a
// refusal.
std::optional<CssValue> LengthPercentage(ValueParser& vp, uint32_t t) {
    const CssToken& k = vp.context._tokens[t];
    const TypeFlags flags = kTypeLength | kTypePercentage;
    if (k.kind == K::Function) return IsCalcFunctionName(vp.Text(t)) ? vp.ParseCalc(flags, t) : std::nullopt;
    if (k.kind == K::Number) return vp.ParseNumberToken(flags, t);
    if (k.kind == K::Percentage) return MakePercentage(k.Number());
    if (k.kind == K::Dimension) return vp.ParseDimension(flags, t);
    return std::nullopt;
}
bool Negative(const CssValue& v) {
    return (v.kind == CssValueKind::Length || v.kind == CssValueKind::Percentage) && v.SignedA() < 0;
}
}  // namespace

// Accepts exactly one of the two fill rule keywords. Other input is refused, but as unsupported
// rather than invalid if the word `round` occurs in it.
std::optional<CssValue> ValueParser::ParseFillRule(std::span<const uint32_t> comps) {
    if (comps.size() == 1 && (IsIdent(comps[0], "nonzero") || IsIdent(comps[0], "evenodd")))
        return CssValue::Keyword(Kw(IsIdent(comps[0], "nonzero") ? "nonzero" : "evenodd"));
    for (uint32_t c : comps)
        if (IsIdent(c, "round")) return RefuseValue(kOutcomeUnsupported);
    return RefuseValue(kOutcomeInvalid);
}

// An extent keyword is stored as an Integer and a numeric radius as its own kind, so readers can
// tell the two apart.
std::optional<CssValue> ValueParser::ParseShapeRadius(uint32_t t) {
    if (context._tokens[t].kind == K::Ident) {
        if (const auto e = RadialExtent::Find(Text(t))) return CssValue::Integer(*e);
        return RefuseValue(kOutcomeInvalid);
    }
    const auto v = ParseNumericByMode(0, t);
    if (!v) return std::nullopt;
    if (Negative(*v)) return RefuseValue(kOutcomeInvalid);
    return v;
}

// Expands one to four values into four entries, so the caller's list grows by a fixed amount. It
// serves both the inset distances, which may be negative, and the corner radii, which may not.
bool ValueParser::ParseInsetSides(std::span<const uint32_t> c, CssValue* out, uint32_t& n, bool nonNegative) {
    if (c.empty() || c.size() > 4) return Refuse(kOutcomeInvalid);
    // The row is chosen by the number of values and the column by the side. Two values `10px 20px`
    // use the row 0, 1, 0, 1 and give 10px, 20px, 10px, 20px.
    static constexpr uint8_t kPick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    for (int side = 0; side < 4; ++side) {
        const uint32_t t = c[kPick[c.size() - 1][side]];
        const auto v = LengthPercentage(*this, t);
        if (failed) return false;
        if (!v) return Refuse(kOutcomeInvalid);
        if (nonNegative && Negative(*v)) return Refuse(kOutcomeInvalid);
        if (n == kMaxShapeValues) return Refuse(kOutcomeUnsupported);
        out[n++] = *v;
    }
    return true;
}

bool ValueParser::ParseEllipseRadii(std::span<const uint32_t> c, CssValue* out, uint32_t& n) {
    size_t at = c.size();
    for (size_t i = 0; i < c.size(); ++i)
        if (IsIdent(c[i], "at")) {
            at = i;
            break;
        }
    // Without an `at` keyword, at is the component count, so this one test limits the radii to two
    // in both cases.
    if (at > 2) return Refuse(kOutcomeInvalid);
    CssValue radii[2];
    for (size_t i = 0; i < at; ++i) {
        if (context._tokens[c[i]].kind == K::Ident) {
            const auto e = RadialExtent::Find(Text(c[i]));
            if (!e) return Refuse(kOutcomeInvalid);
            radii[i] = CssValue::Integer(*e);
            continue;
        }
        const auto v = ParseNumericByMode(0, c[i]);
        if (!v) return false;
        if (Negative(*v)) return Refuse(kOutcomeInvalid);
        radii[i] = *v;
    }
    if (at == 0) radii[0] = radii[1] = CssValue::Integer(2);
    // A single radius must be an extent keyword, which then applies to both axes; a single length
    // is refused because an ellipse needs both.
    if (at == 1) {
        if (radii[0].kind != CssValueKind::Integer) return Refuse(kOutcomeInvalid);
        radii[1] = radii[0];
    }
    out[n++] = radii[0];
    out[n++] = radii[1];
    return ParseShapePosition(c, at, out, n);
}

// Stores the fill rule first and then the coordinates flat, as x, y, x, y. A reader finds point p
// at entries 1 + 2p and 2 + 2p.
bool ValueParser::ParsePolygonPoints(std::span<const uint32_t> c, CssValue* out, uint32_t& n) {
    std::span<const uint32_t> groups[256];
    uint32_t count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= c.size(); ++i) {
        if (i < c.size() && context._tokens[c[i]].kind != K::Comma) continue;
        if (i == start) return Refuse(kOutcomeInvalid);
        if (count == 256) return Refuse(kOutcomeUnsupported);
        groups[count++] = c.subspan(start, i - start);
        start = i + 1;
    }
    if (count == 0) return Refuse(kOutcomeInvalid);
    uint32_t first = 0;
    // Two components in the first group mean it is already a point, so the default rule is filled
    // in and no group is skipped.
    if (groups[0].size() == 2) {
        out[n++] = CssValue::Keyword(Kw("nonzero"));
    } else {
        const auto rule = ParseFillRule(groups[0]);
        if (!rule) return false;
        out[n++] = *rule;
        first = 1;
    }
    for (uint32_t g = first; g < count; ++g) {
        if (groups[g].size() != 2) return Refuse(kOutcomeInvalid);
        for (uint32_t t : groups[g]) {
            const CssToken& k = context._tokens[t];
            if (k.kind == K::Ident || (k.kind == K::Function && !IsCalcFunctionName(Text(t)))) return Refuse(kOutcomeInvalid);
            const auto v = LengthPercentage(*this, t);
            if (failed) return false;
            if (!v) return Refuse(kOutcomeInvalid);
            // With one entry used by the rule, 63 points fill 127 of the 128 entries. The 64th is
            // refused at its second coordinate.
            if (n == kMaxShapeValues) return Refuse(kOutcomeUnsupported);
            out[n++] = *v;
        }
    }
    return true;
}

// Takes an optional fill rule and one string. The path data isn't examined here: the value just
// refers to the string's text.
bool ValueParser::ParsePathArguments(std::span<const uint32_t> c, CssValue* out, uint32_t& n) {
    std::span<const uint32_t> groups[16];
    uint32_t count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= c.size(); ++i) {
        if (i < c.size() && context._tokens[c[i]].kind != K::Comma) continue;
        if (i == start) return Refuse(kOutcomeInvalid);
        if (count == 16) return Refuse(kOutcomeUnsupported);
        groups[count++] = c.subspan(start, i - start);
        start = i + 1;
    }
    if (count == 0 || count > 2) return Refuse(kOutcomeInvalid);
    CssValue rule = CssValue::Keyword(Kw("nonzero"));
    if (count == 2) {
        const auto r = ParseFillRule(groups[0]);
        if (!r) return false;
        rule = *r;
    }
    const auto last = groups[count - 1];
    if (last.size() != 1 || context._tokens[last[0]].kind != K::String) return Refuse(kOutcomeInvalid);
    out[n++] = rule;
    out[n++] = CssValue::String(context._tokens[last[0]].textOffset, context._tokens[last[0]].textLength);
    return true;
}

// Dispatches on the function name and builds one flat value list whose layout depends on the
// shape. The capacity checks in the helpers count from n, which starts at 0 here.
std::optional<CssValue> ValueParser::ParseBasicShape(uint32_t f) {
    const uint32_t end = BlockEndOf(f);
    uint32_t comps[256];
    uint32_t count = 0;
    for (uint32_t i = SkipWhitespace(f + 1, end); i < end; i = SkipWhitespace(std::min(NextComponent(i), end), end)) {
        if (count == 256) return RefuseValue(kOutcomeUnsupported);
        comps[count++] = i;
    }
    const std::span<const uint32_t> c(comps, count);
    const std::string_view name = Text(f);
    CssValue values[kMaxShapeValues];
    uint32_t n = 0;
    if (EqualsIgnoringAsciiCase(name, "inset")) {
        // Splits the arguments at `round`. `10px round 5px` gives four distances and then four
        // radii, so a reader can tell from 4 or 8 entries whether there are radii.
        size_t round = c.size();
        for (size_t i = 0; i < c.size(); ++i)
            if (IsIdent(c[i], "round")) {
                round = i;
                break;
            }
        if (!ParseInsetSides(c.subspan(0, round), values, n, false)) return std::nullopt;
        if (round < c.size()) {
            const auto radii = c.subspan(round + 1);
            for (uint32_t t : radii)
                if (IsDelim(t, '/')) return RefuseValue(kOutcomeUnsupported);
            if (!ParseInsetSides(radii, values, n, true)) return std::nullopt;
        }
    } else if (EqualsIgnoringAsciiCase(name, "circle")) {
        size_t at = c.size();
        for (size_t i = 0; i < c.size(); ++i)
            if (IsIdent(c[i], "at")) {
                at = i;
                break;
            }
        // A circle has at most one radius before `at`. With none, the extent 2 is stored, the same
        // default that ParseEllipseRadii uses for both axes.
        if (at > 1) return RefuseValue(kOutcomeInvalid);
        if (at == 0) {
            values[n++] = CssValue::Integer(2);
        } else {
            const auto r = ParseShapeRadius(c[0]);
            if (!r) return std::nullopt;
            values[n++] = *r;
        }
        if (!ParseShapePosition(c, at, values, n)) return std::nullopt;
    } else if (EqualsIgnoringAsciiCase(name, "ellipse")) {
        if (!ParseEllipseRadii(c, values, n)) return std::nullopt;
    } else if (EqualsIgnoringAsciiCase(name, "polygon")) {
        if (!ParsePolygonPoints(c, values, n)) return std::nullopt;
    } else if (EqualsIgnoringAsciiCase(name, "path")) {
        if (!ParsePathArguments(c, values, n)) return std::nullopt;
    } else {
        return RefuseValue(kOutcomeUnsupported);
    }
    return MakeCompound(CssValueKind::Function, std::span<const CssValue>(values, n), CssFunctions::Find(name).value_or(0));
}

// A url reference or none stands alone and takes the generic route. Otherwise the value is a basic
// shape, a reference box, or both in either order.
bool ValueParser::ParseClipPath(std::span<const uint32_t> comps) {
    static const uint16_t property = CssProperties::Find("clip-path").value_or(0);
    const auto& tk = context._tokens;
    if (comps.size() == 1 && (tk[comps[0]].kind == K::Url ||
                              (tk[comps[0]].kind == K::Function && EqualsIgnoringAsciiCase(Text(comps[0]), "url")) ||
                              IsIdent(comps[0], "none"))) {
        const auto v = ParseComponent(property, comps[0]);
        if (!v) return false;
        AppendDeclaration(property, *v);
        return !failed;
    }
    if (comps.size() > 2) return Refuse(kOutcomeInvalid);
    std::optional<CssValue> shape, box;
    for (uint32_t c : comps) {
        if (tk[c].kind == K::Function) {
            // A second shape is refused before it is parsed, so nothing is stored for it.
            if (shape) return Refuse(kOutcomeInvalid);
            shape = ParseBasicShape(c);
            if (!shape) return false;
            continue;
        }
        std::optional<CssValue> thisBox;
        if (tk[c].kind == K::Ident)
            for (std::string_view b : {"border-box", "padding-box", "content-box", "margin-box", "fill-box", "stroke-box",
                                       "view-box"})
                if (EqualsIgnoringAsciiCase(Text(c), b)) thisBox = CssValue::Keyword(Kw(b));
        // Refuses a token that names no box as well as a second box.
        if (!thisBox || box) return Refuse(kOutcomeInvalid);
        box = thisBox;
    }
    if (shape && box) {
        // The shape goes first whatever the source order, so `border-box circle()` and `circle()
        // border-box` are stored alike.
        const CssValue pair[2] = {*shape, *box};
        const auto at = StoreValueList(pair);
        if (!at) return false;
        AppendDeclaration(property, CssValue::List(2, *at));
    } else {
        AppendDeclaration(property, shape ? *shape : *box);
    }
    return !failed;
}

}  // namespace Oskeldar::Brevanta::Css
