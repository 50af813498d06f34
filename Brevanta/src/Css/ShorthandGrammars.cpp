// Shorthands whose grammar is more than a box, a pair or an any-order list (font, flex,
// animation, columns, container, the grid lines, background-position) and the positions
// of object-position and transform-origin.
#include <array>

#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/ValueParser.h"

namespace Oskeldar::Brevanta::Css {
namespace {
using namespace TokenKindShort;
// An unknown name yields 0 and no caller here tests for it, so each name spelled in this code has
// to match the property table exactly.
uint16_t ShorthandId(std::string_view name) { return CssProperties::Find(name).value_or(0); }
uint16_t Keyword(std::string_view name) { return CssKeywords::Find(name).value_or(0); }
// Stands in for each longhand that a shorthand resets without a given value.
constexpr CssValue kInitial = CssValue::Simple(CssValueKind::Initial);
}  // namespace

// Reads style, variant, weight and stretch in any order, then the required size, an optional line
// height after a slash, and the family. For "italic 700 16px/1.5 Arial", given holds 0 for style
// and 1 for weight, sizeAt is 2, lineAt is 4 and the family starts at 5. Positions are collected
// first and declarations follow, so an error in the prefix is refused before anything is declared.
bool ValueParser::ParseFont(std::span<const uint32_t> comps) {
    if (comps.empty()) return Refuse(kOutcomeInvalid);
    // Function-local statics, so the names are looked up once, on the first call.
    static const uint16_t pre[4] = {ShorthandId("font-style"), ShorthandId("font-variant"), ShorthandId("font-weight"), ShorthandId("font-stretch")};
    static const uint16_t size = ShorthandId("font-size"), lineHeight = ShorthandId("line-height");
    int32_t given[4] = {-1, -1, -1, -1};
    size_t i = 0;
    for (; i < comps.size(); ++i) {
        // The first component that reads as a font size ends the prefix; everything after it is
        // line height or family.
        if (TryComponent(size, comps[i])) break;
        // "normal" is a value of all four prefix properties, so it is not tied to one of them. The
        // ones left unset receive the initial value below, which means the same.
        if (IsIdent(comps[i], "normal")) continue;
        bool placed = false;
        for (int k = 0; k < 4 && !placed; ++k) {
            // A slot that is taken is not tried again, so a second value for the same property
            // finds no place and the whole shorthand is refused.
            if (given[k] >= 0) continue;
            if (TryComponent(pre[k], comps[i])) {
                given[k] = int32_t(i);
                placed = true;
            }
        }
        if (!placed) return Refuse(kOutcomeInvalid);
    }
    // Running out of components here means that no size was found, and the size is mandatory.
    if (i >= comps.size()) return Refuse(kOutcomeInvalid);
    const size_t sizeAt = i++;
    int64_t lineAt = -1;
    if (i + 1 < comps.size() && IsDelim(comps[i], '/')) {
        lineAt = int64_t(i + 1);
        i += 2;
    }
    // At least one component must be left for the family; a size alone is not a valid font value.
    if (i >= comps.size()) return Refuse(kOutcomeInvalid);
    for (int k = 0; k < 4; ++k) {
        if (given[k] >= 0) {
            // These go through the general dispatch instead of ParseLonghand because font-variant
            // is itself a shorthand in CSS.
            if (!DispatchProperty(pre[k], comps.subspan(size_t(given[k]), 1))) return false;
        } else if (!AssignExpanded(pre[k], kInitial)) {
            return false;
        }
    }
    if (!ParseLonghand(size, comps.subspan(sizeAt, 1))) return false;
    if (lineAt >= 0) {
        if (!ParseLonghand(lineHeight, comps.subspan(size_t(lineAt), 1))) return false;
    } else if (!AssignExpanded(lineHeight, kInitial)) {
        return false;
    }
    if (!ParseFontFamily(comps.subspan(i))) return false;
    // Longhands that font cannot set but still resets; skipping them would let values from earlier
    // declarations survive the shorthand.
    for (uint16_t r : CssProperties::ResetOnlyLonghands(ShorthandId("font"))) AssignExpanded(r, kInitial);
    return !failed;
}

// Accepts "none" or up to three components: grow, then optionally shrink directly after it, with
// the basis before or after the numbers. "1 2 30px" gives g=0, s=1, b=2, while "1 30px 2" is
// refused because the second number does not follow the first.
bool ValueParser::ParseFlex(std::span<const uint32_t> comps) {
    static const uint16_t grow = ShorthandId("flex-grow"), shrink = ShorthandId("flex-shrink"), basis = ShorthandId("flex-basis");
    const auto& tk = context._tokens;
    // "none" has to be caught before the loop, since it stands for 0 0 auto and is not a value of
    // one of the three longhands.
    if (comps.size() == 1 && IsIdent(comps[0], "none")) {
        AppendDeclaration(grow, CssValue::Number(0));
        AppendDeclaration(shrink, CssValue::Number(0));
        AppendDeclaration(basis, CssValue::Keyword(Keyword("auto")));
        return !failed;
    }
    if (comps.size() > 3) return Refuse(kOutcomeInvalid);
    int32_t g = -1, s = -1, b = -1;
    for (size_t i = 0; i < comps.size(); ++i) {
        if (tk[comps[i]].kind == K::Number && g < 0) {
            g = int32_t(i);
            continue;
        }
        // Shrink must sit right behind grow. A number that fails this test falls through and is
        // tried as a basis, which is how a third number in a row is judged.
        if (tk[comps[i]].kind == K::Number && s < 0 && g == int32_t(i) - 1) {
            s = int32_t(i);
            continue;
        }
        if (b >= 0 || !TryComponent(basis, comps[i])) return Refuse(kOutcomeInvalid);
        b = int32_t(i);
    }
    // The defaults are those of the shorthand, not the initial values of the longhands: a missing
    // grow becomes 1 and a missing basis 0px. The comma expression appends first and then reads
    // failed, so both branches yield true on failure.
    if (g >= 0 ? !ParseLonghand(grow, comps.subspan(size_t(g), 1)) : (AppendDeclaration(grow, CssValue::Number(1)), failed))
        return false;
    if (s >= 0 ? !ParseLonghand(shrink, comps.subspan(size_t(s), 1)) : (AppendDeclaration(shrink, CssValue::Number(1)), failed))
        return false;
    if (b >= 0 ? !ParseLonghand(basis, comps.subspan(size_t(b), 1))
               : (AppendDeclaration(basis, CssValue::Length(CssUnits::kPx, 0)), failed))
        return false;
    return !failed;
}

// Hands each component to the first free longhand that accepts it, in the sequence of the order
// table. In "3s ease 1s fade" the first time becomes the duration, the second finds that slot
// taken and becomes the delay, and the name is tried last.
bool ValueParser::ParseAnimation(std::span<const uint32_t> comps) {
    // The sequence matters: duration stands before delay so that the first time is the duration,
    // and the name stands last so that words such as "infinite" or "paused" reach their own
    // longhand before they could be taken for a name.
    static const uint16_t order[8] = {ShorthandId("animation-duration"),        ShorthandId("animation-timing-function"),
                                      ShorthandId("animation-delay"),           ShorthandId("animation-iteration-count"),
                                      ShorthandId("animation-direction"),       ShorthandId("animation-fill-mode"),
                                      ShorthandId("animation-play-state"),      ShorthandId("animation-name")};
    // A comma separates several animations. That is valid CSS which this grammar does not take,
    // hence unsupported and not invalid.
    for (uint32_t c : comps)
        if (context._tokens[c].kind == K::Comma) return Refuse(kOutcomeUnsupported);
    int32_t given[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    for (size_t i = 0; i < comps.size(); ++i) {
        bool placed = false;
        for (int k = 0; k < 8 && !placed; ++k)
            if (given[k] < 0 && TryComponent(order[k], comps[i])) {
                given[k] = int32_t(i);
                placed = true;
            }
        if (!placed) return Refuse(kOutcomeInvalid);
    }
    // Runs only after every component has found a slot, so a component that fits nowhere leaves no
    // partial set of declarations.
    for (int k = 0; k < 8; ++k) {
        if (given[k] >= 0) {
            if (!ParseLonghand(order[k], comps.subspan(size_t(given[k]), 1))) return false;
        } else if (!AssignExpanded(order[k], kInitial)) {
            return false;
        }
    }
    for (uint16_t r : CssProperties::ResetOnlyLonghands(ShorthandId("animation"))) AssignExpanded(r, kInitial);
    return !failed;
}

// Takes a width and a count in either order. "auto 3" leaves w at -1 and sets n to 1, which
// declares width auto and count 3.
bool ValueParser::ParseColumns(std::span<const uint32_t> comps) {
    static const uint16_t width = ShorthandId("column-width"), count = ShorthandId("column-count");
    if (comps.size() > 2) return Refuse(kOutcomeInvalid);
    int32_t w = -1, n = -1;
    for (size_t i = 0; i < comps.size(); ++i) {
        // "auto" fits both longhands and so says nothing about which one is meant. It is skipped,
        // and whichever longhand stays unset becomes auto anyway.
        if (IsIdent(comps[i], "auto")) continue;
        if (w < 0 && TryComponent(width, comps[i])) w = int32_t(i);
        else if (n < 0 && TryComponent(count, comps[i])) n = int32_t(i);
        else return Refuse(kOutcomeInvalid);
    }
    const CssValue autoValue = CssValue::Keyword(Keyword("auto"));
    if (w >= 0 ? !ParseLonghand(width, comps.subspan(size_t(w), 1)) : (AppendDeclaration(width, autoValue), failed))
        return false;
    if (n >= 0 ? !ParseLonghand(count, comps.subspan(size_t(n), 1)) : (AppendDeclaration(count, autoValue), failed))
        return false;
    return !failed;
}

// Splits at the first slash into name and type. Without a slash the whole value is the name and
// the type is reset to normal.
bool ValueParser::ParseContainer(std::span<const uint32_t> comps) {
    static const uint16_t name = ShorthandId("container-name"), type = ShorthandId("container-type");
    // The component count doubles as the "no slash" mark, and the tests below depend on it.
    size_t slash = comps.size();
    for (size_t i = 0; i < comps.size(); ++i)
        if (IsDelim(comps[i], '/')) {
            slash = i;
            break;
        }
    // The first test covers both a leading slash and an empty value, because slash is 0 in either
    // case. The second refuses a slash with nothing behind it.
    if (slash == 0 || (slash < comps.size() && slash + 1 == comps.size())) return Refuse(kOutcomeInvalid);
    if (!ParseLonghand(name, comps.subspan(0, slash))) return false;
    if (slash < comps.size()) return ParseLonghand(type, comps.subspan(slash + 1));
    AppendDeclaration(type, CssValue::Keyword(Keyword("normal")));
    return !failed;
}

// font-synthesis: none | [weight || style || small-caps || position] (CSS Fonts 4): each
// longhand is auto when its keyword is listed and none when it is not.
bool ValueParser::ParseFontSynthesis(std::span<const uint32_t> comps) {
    // There are three longhands for four keywords: "position" is recognised and checked for
    // repetition, but no declaration results from it.
    static const uint16_t longhands[3] = {ShorthandId("font-synthesis-weight"), ShorthandId("font-synthesis-style"),
                                          ShorthandId("font-synthesis-small-caps")};
    static constexpr std::string_view kNames[4] = {"weight", "style", "small-caps", "position"};
    bool listed[4] = {};
    const bool none = comps.size() == 1 && IsIdent(comps[0], "none");
    if (!none) {
        if (comps.empty()) return Refuse(kOutcomeInvalid);
        for (uint32_t c : comps) {
            size_t k = 0;
            while (k < 4 && !IsIdent(c, kNames[k])) ++k;
            // Refuses unknown words and repeated ones. "none" is not in the name table, so
            // combining it with another keyword ends here as well.
            if (k == 4 || listed[k]) return Refuse(kOutcomeInvalid);
            listed[k] = true;
        }
    }
    for (int i = 0; i < 3; ++i) AppendDeclaration(longhands[i], CssValue::Keyword(Keyword(listed[i] ? "auto" : "none")));
    return !failed;
}

// Serves the shorthands with two or four line longhands, splitting the value at its slashes and
// filling in omitted parts. The code relies on the order in which Longhands lists them.
bool ValueParser::ParseGridLines(uint16_t p, std::span<const uint32_t> comps) {
    const auto lh = CssProperties::Longhands(p);
    const size_t n = lh.size();
    if (n != 2 && n != 4) return Refuse(kOutcomeNoGrammar);
    std::span<const uint32_t> parts[4];
    size_t count = 0, start = 0;
    // Runs one step past the end so that the last part is closed by the same code as the others.
    for (size_t i = 0; i <= comps.size(); ++i) {
        if (i < comps.size() && !IsDelim(comps[i], '/')) continue;
        // An empty part comes from a leading, trailing or doubled slash or an empty value. Testing
        // count before the store also keeps the index within parts, since n is at most 4.
        if (i == start || count == n) return Refuse(kOutcomeInvalid);
        parts[count++] = comps.subspan(start, i - start);
        start = i + 1;
    }
    // An omitted line repeats its counterpart only when that is a lone custom name. For "auto",
    // "span" forms and numbers the omitted line is auto, so "2" gives 2 / auto while "main" gives
    // main / main.
    auto copyable = [&](std::span<const uint32_t> part) {
        return part.size() == 1 && context._tokens[part[0]].kind == K::Ident && !IsIdent(part[0], "auto") &&
               !IsIdent(part[0], "span");
    };
    // grid-area: row-start, column-start, row-end, column-end; the others: start, end.
    if (n == 4) {
        // The order of these three lines matters, because parts[3] is copied from parts[1], which
        // may itself have just been filled. "a" yields a four times; "a / b" yields a, b, a, b. An
        // empty span marks auto for the loop below.
        if (count < 2) parts[1] = copyable(parts[0]) ? parts[0] : std::span<const uint32_t>();
        if (count < 3) parts[2] = copyable(parts[0]) ? parts[0] : std::span<const uint32_t>();
        if (count < 4) parts[3] = copyable(parts[1]) ? parts[1] : std::span<const uint32_t>();
    } else if (count < 2) {
        parts[1] = copyable(parts[0]) ? parts[0] : std::span<const uint32_t>();
    }
    for (size_t k = 0; k < n; ++k) {
        if (!parts[k].empty()) {
            if (!ParseLonghand(lh[k], parts[k])) return false;
        } else {
            AppendDeclaration(lh[k], CssValue::Keyword(Keyword("auto")));
        }
    }
    return !failed;
}

}  // namespace Oskeldar::Brevanta::Css

// ---- positions ----

namespace Oskeldar::Brevanta::Css {
namespace {
uint16_t ShorthandKw(std::string_view n) { return CssKeywords::Find(n).value_or(0); }
bool IsVertical(uint16_t k) { return k == ShorthandKw("top") || k == ShorthandKw("bottom"); }
bool IsHorizontal(uint16_t k) { return k == ShorthandKw("left") || k == ShorthandKw("right"); }
// Percentages are stored as the whole percent times 10000, so 50 becomes 500000.
CssValue Percent(int32_t whole) { return CssValue::Percentage(whole * 10000); }
}  // namespace

// Yields the keyword id for one of the five position words, in any ASCII case, and nothing for
// other tokens. An empty result is not a refusal; callers use it to tell a keyword from a length.
std::optional<uint16_t> ValueParser::PositionKeyword(uint32_t t) const {
    if (context._tokens[t].kind != K::Ident) return std::nullopt;
    for (std::string_view n : {"left", "right", "top", "bottom", "center"})
        if (EqualsIgnoringAsciiCase(Text(t), n)) return ShorthandKw(n);
    return std::nullopt;
}

// Reads one component as an offset on the given axis. A keyword of the other axis is refused, so
// callers put the pair in x, y order first.
std::optional<CssValue> ValueParser::ParsePositionAxis(uint32_t t, bool horizontal) {
    if (const auto k = PositionKeyword(t)) {
        if (horizontal ? IsVertical(*k) : IsHorizontal(*k)) return RefuseValue(kOutcomeInvalid);
        if (*k == ShorthandKw("left") || *k == ShorthandKw("top")) return Percent(0);
        if (*k == ShorthandKw("center")) return Percent(50);
        // Only right and bottom are left at this point.
        return Percent(100);
    }
    return ParseNumericByMode(0, t);
}

// Handles one to four components; the three-value form is accepted only when the caller allows it.
// Whatever the written order, the result is x, then y.
std::optional<ValueParser::Position> ValueParser::ParsePosition(std::span<const uint32_t> c, bool threeValues) {
    if (c.size() == 1) {
        // A lone "top" or "bottom" sets y and centres x: "top" gives 50% 0%. Any other single
        // value sets x and centres y.
        if (const auto k = PositionKeyword(c[0]); k && IsVertical(*k))
            return Position{Percent(50), Percent(*k == ShorthandKw("top") ? 0 : 100)};
        const auto x = ParsePositionAxis(c[0], true);
        if (!x) return std::nullopt;
        return Position{*x, Percent(50)};
    }
    if (c.size() == 2) {
        uint32_t a = c[0], b = c[1];
        const auto ka = PositionKeyword(a), kb = PositionKeyword(b);
        // Only two keywords may come in reverse order. "top left" and "center left" are swapped,
        // while "top 10px" is not and is refused, because top then stands on the horizontal axis.
        if (ka && kb && (IsVertical(*ka) || IsHorizontal(*kb))) std::swap(a, b);
        const auto x = ParsePositionAxis(a, true);
        if (!x) return std::nullopt;
        const auto y = ParsePositionAxis(b, false);
        if (!y) return std::nullopt;
        return Position{*x, *y};
    }
    if (c.size() == 4 || (c.size() == 3 && threeValues)) return ParseEdgeOffsetPosition(c);
    return RefuseValue(kOutcomeInvalid);
}

// Reads two groups, each a keyword with an optional offset, such as "right 10px bottom 20px". In
// the three-value form one group has no offset, or the value is refused.
std::optional<ValueParser::Position> ValueParser::ParseEdgeOffsetPosition(std::span<const uint32_t> c) {
    struct Group {
        uint32_t keyword;
        // Component token index of the offset, or -1 for none; it is 64 bits wide so that the mark
        // cannot collide with a 32-bit index.
        int64_t offset;
    } groups[2];
    size_t i = 0;
    for (int g = 0; g < 2; ++g) {
        if (i >= c.size()) return RefuseValue(kOutcomeInvalid);
        const auto k = PositionKeyword(c[i]);
        if (!k) return RefuseValue(kOutcomeInvalid);
        groups[g] = Group{c[i], -1};
        ++i;
        // "center" takes no offset, so in "center 10px top" the length is then read as the second
        // keyword and refused.
        if (*k != ShorthandKw("center") && i < c.size() && !PositionKeyword(c[i])) groups[g].offset = int64_t(c[i++]);
    }
    // Catches leftovers: four bare keywords fill both groups after two steps and leave i at 2.
    if (i != c.size()) return RefuseValue(kOutcomeInvalid);
    // Both lookups hold a value, since the loop stores only tokens it has recognised as keywords.
    const uint16_t k0 = *PositionKeyword(groups[0].keyword), k1 = *PositionKeyword(groups[1].keyword);
    if (IsVertical(k0) || IsHorizontal(k1)) std::swap(groups[0], groups[1]);
    CssValue out[2];
    for (int g = 0; g < 2; ++g) {
        // Evaluated even when an offset follows, because this is what refuses two keywords of the
        // same axis, as in "left 10px right 5px".
        const auto base = ParsePositionAxis(groups[g].keyword, g == 0);
        if (!base) return std::nullopt;
        if (groups[g].offset < 0) {
            out[g] = *base;
            continue;
        }
        const auto off = ParseNumericByMode(0, uint32_t(groups[g].offset));
        if (!off) return std::nullopt;
        const uint16_t k = *PositionKeyword(groups[g].keyword);
        // Offsets from left and top are already measured from the start edge. Those from right and
        // bottom must be turned round, so that the stored value has a single meaning.
        if (k == ShorthandKw("left") || k == ShorthandKw("top")) {
            out[g] = *off;
        } else {
            const auto complement = ComplementPosition(*off);
            if (!complement) return std::nullopt;
            out[g] = *complement;
        }
    }
    return Position{out[0], out[1]};
}

// The three-value form is not allowed here. Both axes go into one declaration as a two-item list,
// unlike background-position, which has a longhand for each axis.
bool ValueParser::ParseObjectPosition(std::span<const uint32_t> c) {
    const auto p = ParsePosition(c, false);
    if (!p) return false;
    const CssValue v[2] = {p->x, p->y};
    return AppendListDeclaration(ShorthandId("object-position"), v);
}

// One or two components give the position and a third is the z offset, so three values here never
// mean an edge offset.
bool ValueParser::ParseTransformOrigin(std::span<const uint32_t> c) {
    if (c.empty() || c.size() > 3) return Refuse(kOutcomeInvalid);
    const auto p = ParsePosition(c.subspan(0, std::min<size_t>(c.size(), 2)), false);
    if (!p) return false;
    CssValue z = CssValue::Length(CssUnits::kPx, 0);
    if (c.size() == 3) {
        // Mode 1 takes lengths only; a percentage has nothing to refer to on the z axis.
        const auto v = ParseNumericByMode(1, c[2]);
        if (!v) return false;
        z = *v;
    }
    const CssValue v[3] = {p->x, p->y, z};
    return AppendListDeclaration(ShorthandId("transform-origin"), v);
}

// Parses comma-separated layers, at most 16, and declares x and y separately. All layers are
// parsed before the first declaration is made.
bool ValueParser::ParseBackgroundPosition(std::span<const uint32_t> c) {
    Position layers[16];
    uint32_t count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= c.size(); ++i) {
        if (i < c.size() && context._tokens[c[i]].kind != K::Comma) continue;
        // Refuses empty layers. The second half spots a comma in last place before the layer in
        // front of it is parsed.
        if (i == start || (i < c.size() && i + 1 == c.size())) return Refuse(kOutcomeInvalid);
        if (count == 16) return Refuse(kOutcomeUnsupported);
        const auto p = ParsePosition(c.subspan(start, i - start), true);
        if (!p) return false;
        layers[count++] = *p;
        start = i + 1;
    }
    const uint16_t px = ShorthandId("background-position-x"), py = ShorthandId("background-position-y");
    // A single layer is stored as plain values, without a list around them.
    if (count == 1) {
        AppendDeclaration(px, layers[0].x);
        AppendDeclaration(py, layers[0].y);
        return !failed;
    }
    // With several layers each axis becomes a list with one entry per layer, and each entry is a
    // list of one value. "left top, 10px 5px" gives for x a two-item list holding the lists {0%}
    // and {10px}.
    for (int axis = 0; axis < 2; ++axis) {
        CssValue items[16];
        for (uint32_t l = 0; l < count; ++l) {
            const CssValue one = axis == 0 ? layers[l].x : layers[l].y;
            // The inner list must be stored first, because the outer item refers to it by its
            // position.
            const auto at = StoreValueList(std::span<const CssValue>(&one, 1));
            if (!at) return false;
            items[l] = CssValue::List(1, *at);
        }
        const auto at = StoreValueList(std::span<const CssValue>(items, count));
        if (!at) return false;
        AppendDeclaration(axis == 0 ? px : py, CssValue::List(uint16_t(count), *at));
    }
    return !failed;
}

// ---- transforms ----

namespace {
// The argument count range of a transform function and a numeric mode for each argument. Arguments
// from the fourth on share modes[3], which is how sixteen matrix3d arguments fit into four
// entries.
struct TransformRow {
    std::string_view name;
    uint8_t minArgs, maxArgs;
    uint8_t modes[4];
};
// Numeric modes: 0 length-percentage, 1 length, 2 number, 3 number-percentage, 4 angle,
// 5 non-negative length or none.
constexpr TransformRow kTransformFunctions[] = {
    {"matrix", 6, 6, {2, 2, 2, 2}},       {"matrix3d", 16, 16, {2, 2, 2, 2}}, {"translate", 1, 2, {0, 0, 0, 0}},
    {"translateX", 1, 1, {0, 0, 0, 0}},   {"translateY", 1, 1, {0, 0, 0, 0}}, {"translateZ", 1, 1, {1, 1, 1, 1}},
    {"translate3d", 3, 3, {0, 0, 1, 1}},  {"scale", 1, 2, {3, 3, 3, 3}},      {"scaleX", 1, 1, {3, 3, 3, 3}},
    {"scaleY", 1, 1, {3, 3, 3, 3}},       {"scaleZ", 1, 1, {3, 3, 3, 3}},     {"scale3d", 3, 3, {3, 3, 3, 3}},
    {"rotate", 1, 1, {4, 4, 4, 4}},       {"rotateX", 1, 1, {4, 4, 4, 4}},    {"rotateY", 1, 1, {4, 4, 4, 4}},
    {"rotateZ", 1, 1, {4, 4, 4, 4}},      {"rotate3d", 4, 4, {2, 2, 2, 4}},   {"skew", 1, 2, {4, 4, 4, 4}},
    {"skewX", 1, 1, {4, 4, 4, 4}},        {"skewY", 1, 1, {4, 4, 4, 4}},      {"perspective", 1, 1, {5, 5, 5, 5}},
};
const TransformRow* FindTransformFunction(std::string_view name) {
    for (const TransformRow& r : kTransformFunctions)
        if (EqualsIgnoringAsciiCase(r.name, name)) return &r;
    return nullptr;
}
}  // namespace

bool IsTransformFunctionName(std::string_view name) { return FindTransformFunction(name) != nullptr; }

// Turns one function token into a function value whose arguments lie in a stored list. A name that
// is not in the table is unsupported; a wrong argument count or kind is invalid.
std::optional<CssValue> ValueParser::ParseTransformFunction(uint32_t t) {
    if (context._tokens[t].kind != K::Function) return RefuseValue(kOutcomeInvalid);
    const TransformRow* row = FindTransformFunction(Text(t));
    if (!row) return RefuseValue(kOutcomeUnsupported);
    uint32_t args[16];
    const uint32_t n = SplitArguments(t + 1, BlockEndOf(t), args, 16);
    if (n < row->minArgs || n > row->maxArgs) return RefuseValue(kOutcomeInvalid);
    CssValue values[16];
    for (uint32_t i = 0; i < n; ++i) {
        // For rotate3d the indexes 0 to 2 select numbers and index 3 the angle; for matrix the
        // fifth and sixth arguments reuse entry 3.
        const uint8_t mode = row->modes[std::min(i, 3u)];
        const auto v = ParseNumericByMode(mode, args[i]);
        if (!v) return std::nullopt;
        // The sign is checked only on plain lengths, so "none" passes through untouched.
        if (mode == 5 && v->kind == CssValueKind::Length && v->SignedA() < 0) return RefuseValue(kOutcomeInvalid);
        values[i] = *v;
    }
    const auto at = StoreValueList(std::span<const CssValue>(values, n));
    if (!at) return std::nullopt;
    // The id is looked up by the spelling in the table, not by the text of the sheet, which may
    // differ in case.
    return CssValue::Function(CssFunctions::Find(row->name).value_or(0), uint16_t(n), *at);
}

bool ValueParser::ParseTransformList(std::span<const uint32_t> comps) {
    CssValue functions[64];
    for (size_t i = 0; i < comps.size(); ++i) {
        const auto v = ParseTransformFunction(comps[i]);
        if (!v) return false;
        functions[i] = *v;
    }
    // The argument lists were stored while the functions were parsed, so this list only refers to
    // them. A single function is still wrapped in a list, unlike a single grid track.
    const auto at = StoreValueList(std::span<const CssValue>(functions, comps.size()));
    if (!at) return false;
    AppendDeclaration(CssProperties::Find("transform").value_or(0), CssValue::List(uint16_t(comps.size()), *at));
    return !failed;
}

// ---- grid track lists ----

std::optional<CssValue> ValueParser::ParseTrackList(uint16_t property, std::span<const uint32_t> comps) {
    CssValue tracks[64];
    uint32_t n = 0;
    for (uint32_t c : comps) {
        // Line names are skipped and not recorded, so "[a] 100px [b]" comes out as the plain value
        // 100px.
        if (context._tokens[c].kind == K::OpenSquare) continue;
        if (n == 64) return RefuseValue(kOutcomeUnsupported);
        const auto v = ParseTrackSize(property, c);
        if (!v) return std::nullopt;
        tracks[n++] = *v;
    }
    // A value made only of line names holds no track and is invalid.
    if (n == 0) return RefuseValue(kOutcomeInvalid);
    if (n == 1) return tracks[0];
    const auto at = StoreValueList(std::span<const CssValue>(tracks, n));
    if (!at) return std::nullopt;
    return CssValue::List(uint16_t(n), *at);
}

// Reads one track: a keyword, a size, or one of repeat, minmax and fit-content. It calls itself
// for the parts of minmax and fit-content, and goes back to ParseTrackList for the tracks inside
// repeat.
std::optional<CssValue> ValueParser::ParseTrackSize(uint16_t property, uint32_t t) {
    const CssToken& tok = context._tokens[t];
    if (tok.kind == K::Number && tok.Number() == 0) return CssValue::Length(CssUnits::kPx, 0);
    if (tok.kind == K::Ident) {
        const auto v = ParseComponent(property, t);
        // A free identifier could pass the general component parser, but it is not a track size.
        if (v && v->kind == CssValueKind::Identifier) return RefuseValue(kOutcomeInvalid);
        return v;
    }
    if (tok.kind == K::Function) {
        const std::string_view name = Text(t);
        const bool repeat = EqualsIgnoringAsciiCase(name, "repeat"), minmax = EqualsIgnoringAsciiCase(name, "minmax"),
                   fit = EqualsIgnoringAsciiCase(name, "fit-content");
        if (repeat || minmax || fit) {
            uint32_t args[64];
            uint32_t count = 0;
            if (!CollectComponents(t + 1, BlockEndOf(t), args, count)) return RefuseValue(kOutcomeUnsupported);
            // Starting at count makes left cover all arguments when there is no comma, which is
            // the form fit-content needs.
            size_t comma = count;
            uint32_t commas = 0;
            for (uint32_t i = 0; i < count; ++i)
                if (context._tokens[args[i]].kind == K::Comma) {
                    if (!commas) comma = i;
                    ++commas;
                }
            const std::span<const uint32_t> all(args, count);
            const auto left = all.subspan(0, comma);
            const auto right = comma < count ? all.subspan(comma + 1) : std::span<const uint32_t>();
            // fit-content needs one argument without a comma, minmax one on each side of its
            // comma, and repeat one count followed by at least one track. "repeat(3, 1fr 20px)"
            // has its comma at 1, so left is {3} and right is {1fr, 20px}.
            const bool ok = (fit ? commas == 0 : commas == 1) && left.size() == 1 &&
                            (repeat || right.size() <= 1) && (commas == 0 || !right.empty());
            if (!ok) return RefuseValue(kOutcomeInvalid);
            CssValue values[2];
            uint32_t n = 0;
            if (repeat) {
                const auto c = ParseRepeatCount(property, left[0]);
                if (!c) return std::nullopt;
                const auto list = ParseTrackList(property, right);
                if (!list) return std::nullopt;
                // The repetition is kept as written, as count and tracks, and not expanded here.
                // The tracks are one value, or a list if there are several.
                values[n++] = *c;
                values[n++] = *list;
            } else {
                const auto a = ParseTrackSize(property, left[0]);
                if (!a) return std::nullopt;
                values[n++] = *a;
                if (minmax) {
                    const auto b = ParseTrackSize(property, right[0]);
                    if (!b) return std::nullopt;
                    values[n++] = *b;
                }
            }
            const auto at = StoreValueList(std::span<const CssValue>(values, n));
            if (!at) return std::nullopt;
            return CssValue::Function(CssFunctions::Find(name).value_or(0), uint16_t(n), *at);
        }
    }
    return ParseComponent(property, t);
}

// Accepts auto-fill, auto-fit or a whole number from 1 up; "repeat(0, 1fr)" and "repeat(1.5, 1fr)"
// are refused.
std::optional<CssValue> ValueParser::ParseRepeatCount(uint16_t property, uint32_t t) {
    const CssToken& tok = context._tokens[t];
    if (tok.kind == K::Ident && (EqualsIgnoringAsciiCase(Text(t), "auto-fill") || EqualsIgnoringAsciiCase(Text(t), "auto-fit"))) {
        if (const auto k = CssKeywords::Find(Text(t))) return CssValue::Keyword(*k);
        return ParseComponent(property, t);
    }
    if (tok.kind == K::Number && tok.integer && tok.Number() >= 1) return CssValue::Integer(RoundToInt32(tok.Number()));
    return RefuseValue(kOutcomeInvalid);
}

// ---- grid-template and grid ----

bool ValueParser::ParseGridTemplate(std::span<const uint32_t> comps) {
    static const uint16_t rows = ShorthandId("grid-template-rows"), columns = ShorthandId("grid-template-columns"),
                          areas = ShorthandId("grid-template-areas");
    const CssValue none = CssValue::Keyword(ShorthandKw("none"));
    // "none" alone resets all three longhands and must be handled before the search for a slash,
    // which the track form below requires.
    if (comps.size() == 1 && IsIdent(comps[0], "none")) {
        AppendDeclaration(rows, none);
        AppendDeclaration(columns, none);
        AppendDeclaration(areas, none);
        return !failed;
    }
    size_t slash = comps.size();
    for (size_t i = 0; i < comps.size(); ++i)
        if (IsDelim(comps[i], '/')) {
            slash = i;
            break;
        }
    const auto rowPart = comps.subspan(0, slash);
    const auto columnPart = slash < comps.size() ? comps.subspan(slash + 1) : std::span<const uint32_t>();
    // A string among the rows selects the form with named areas; otherwise the value is plain rows
    // / columns.
    bool areasForm = false;
    for (uint32_t c : rowPart)
        if (context._tokens[c].kind == K::String) areasForm = true;
    if (areasForm) {
        // The areas form takes an explicit column list only, so repeat() and a second slash are
        // refused before anything is parsed.
        for (uint32_t c : columnPart)
            if (IsRepeatFunction(c) || IsDelim(c, '/')) return Refuse(kOutcomeInvalid);
        CssValue cols = none;
        // Columns are optional in the areas form and stay none without a slash, but a slash must
        // be followed by something.
        if (slash < comps.size()) {
            if (columnPart.empty()) return Refuse(kOutcomeInvalid);
            const auto v = ParseTrackList(columns, columnPart);
            if (!v) return false;
            cols = *v;
        }
        return ParseGridTemplateAreasForm(rowPart, cols);
    }
    // The plain form needs both sides of the slash.
    if (slash >= comps.size() || rowPart.empty() || columnPart.empty()) return Refuse(kOutcomeInvalid);
    for (uint32_t c : columnPart)
        if (IsDelim(c, '/')) return Refuse(kOutcomeInvalid);
    // Both lists are parsed before the first declaration, so bad columns do not leave the rows
    // declared alone.
    const auto r = ParseTrackList(rows, rowPart);
    if (!r) return false;
    const auto c = ParseTrackList(columns, columnPart);
    if (!c) return false;
    AppendDeclaration(rows, *r);
    AppendDeclaration(columns, *c);
    AppendDeclaration(areas, none);
    return !failed;
}

// Each string opens a row and may be followed by one size; a row without one is auto. The string
// form "a a" 40px "b c" gives the sizes 40px and auto. The caller has already found a string in
// rowPart, so an accepted value has at least one row.
bool ValueParser::ParseGridTemplateAreasForm(std::span<const uint32_t> rowPart, CssValue columnsValue) {
    static const uint16_t rows = ShorthandId("grid-template-rows"), columns = ShorthandId("grid-template-columns"),
                          areas = ShorthandId("grid-template-areas");
    const auto& tk = context._tokens;
    uint32_t strings[64];
    CssValue sizes[64];
    uint32_t rowCount = 0;
    uint32_t namesSinceString = 0;
    bool sizeGiven = false, lastWasString = false;
    for (uint32_t c : rowPart) {
        if (tk[c].kind == K::OpenSquare) {
            ++namesSinceString;
            // Between two rows there may be two name blocks, one closing the row above and one
            // opening the row below. Before the first row only an opening one makes sense.
            const uint32_t allowed = rowCount == 0 ? 1 : 2;
            if (namesSinceString > allowed) return Refuse(kOutcomeInvalid);
            // Clearing this makes a size after a name block invalid: the size has to follow its
            // string directly.
            lastWasString = false;
            continue;
        }
        if (tk[c].kind == K::String) {
            if (rowCount == 64) return Refuse(kOutcomeUnsupported);
            strings[rowCount] = c;
            // Set at once, so that the row is complete even if no size follows.
            sizes[rowCount] = CssValue::Keyword(ShorthandKw("auto"));
            ++rowCount;
            namesSinceString = 0;
            sizeGiven = false;
            lastWasString = true;
            continue;
        }
        if (!rowCount || !lastWasString || sizeGiven || IsRepeatFunction(c)) return Refuse(kOutcomeInvalid);
        const auto v = ParseTrackSize(rows, c);
        if (!v) return false;
        sizes[rowCount - 1] = *v;
        sizeGiven = true;
        lastWasString = false;
    }
    // After the last string at most one name block.
    if (namesSinceString > 1) return Refuse(kOutcomeInvalid);
    // The strings are checked together, and before any declaration is appended, so invalid areas
    // declare nothing here.
    const auto a = ParseGridAreaStrings(std::span<const uint32_t>(strings, rowCount));
    if (!a) return false;
    if (rowCount == 1) {
        AppendDeclaration(rows, sizes[0]);
    } else {
        const auto at = StoreValueList(std::span<const CssValue>(sizes, rowCount));
        if (!at) return false;
        AppendDeclaration(rows, CssValue::List(uint16_t(rowCount), *at));
    }
    AppendDeclaration(columns, columnsValue);
    AppendDeclaration(areas, *a);
    return !failed;
}

// Without "auto-flow" the value is a grid-template plus resets. With it, one side of the slash
// holds the flow and its automatic track sizes, and the other the explicit tracks. "auto-flow
// dense 100px / 1fr 1fr" gives rows none, two columns, auto-rows 100px and the flow row dense.
bool ValueParser::ParseGrid(std::span<const uint32_t> comps) {
    static const uint16_t rows = ShorthandId("grid-template-rows"), columns = ShorthandId("grid-template-columns"),
                          areas = ShorthandId("grid-template-areas"), autoRows = ShorthandId("grid-auto-rows"),
                          autoColumns = ShorthandId("grid-auto-columns"), flow = ShorthandId("grid-auto-flow");
    const CssValue none = CssValue::Keyword(ShorthandKw("none")), autoValue = CssValue::Keyword(ShorthandKw("auto"));
    int64_t autoFlowAt = -1;
    for (size_t i = 0; i < comps.size(); ++i)
        if (IsIdent(comps[i], "auto-flow")) autoFlowAt = int64_t(i);
    if (autoFlowAt < 0) {
        if (!ParseGridTemplate(comps)) return false;
        // The automatic tracks and the flow cannot be set in this form but are still reset, so
        // earlier declarations do not show through.
        AppendDeclaration(autoRows, autoValue);
        AppendDeclaration(autoColumns, autoValue);
        AppendDeclaration(flow, CssValue::Keyword(ShorthandKw("row")));
        return !failed;
    }
    size_t slash = comps.size();
    for (size_t i = 0; i < comps.size(); ++i)
        if (IsDelim(comps[i], '/')) {
            slash = i;
            break;
        }
    if (slash >= comps.size()) return Refuse(kOutcomeInvalid);
    for (size_t i = slash + 1; i < comps.size(); ++i)
        if (IsDelim(comps[i], '/')) return Refuse(kOutcomeInvalid);
    // The side on which "auto-flow" stands decides the direction: before the slash new rows are
    // added, after it new columns.
    const bool rowFlow = size_t(autoFlowAt) < slash;
    const auto flowSide = rowFlow ? comps.subspan(0, slash) : comps.subspan(slash + 1);
    const auto other = rowFlow ? comps.subspan(slash + 1) : comps.subspan(0, slash);
    if (other.empty()) return Refuse(kOutcomeInvalid);
    bool seenFlow = false, dense = false;
    size_t k = 0;
    // "auto-flow" and "dense" may come in either order but only at the front, hence at most two
    // steps. In "100px auto-flow / 1fr" the loop stops at once, seenFlow stays false and the value
    // is refused.
    while (k < flowSide.size() && k < 2) {
        if (IsIdent(flowSide[k], "auto-flow") && !seenFlow) seenFlow = true;
        else if (IsIdent(flowSide[k], "dense") && !dense) dense = true;
        else break;
        ++k;
    }
    if (!seenFlow) return Refuse(kOutcomeInvalid);
    const auto autoSizes = flowSide.subspan(k);
    // Explicit tracks belong to the axis that does not flow, so they are parsed as columns when
    // rows are added automatically.
    const auto explicitTracks = ParseTrackList(rowFlow ? columns : rows, other);
    if (!explicitTracks) return false;
    CssValue sizes = autoValue;
    if (!autoSizes.empty()) {
        const auto v = ParseTrackList(rowFlow ? autoRows : autoColumns, autoSizes);
        if (!v) return false;
        sizes = *v;
    }
    // All six longhands are written on this path, the unused ones with their resets, so the result
    // does not depend on earlier declarations.
    AppendDeclaration(rows, rowFlow ? none : *explicitTracks);
    AppendDeclaration(columns, rowFlow ? *explicitTracks : none);
    AppendDeclaration(areas, none);
    AppendDeclaration(autoRows, rowFlow ? sizes : autoValue);
    AppendDeclaration(autoColumns, rowFlow ? autoValue : sizes);
    const CssValue direction = CssValue::Keyword(ShorthandKw(rowFlow ? "row" : "column"));
    if (!dense) {
        AppendDeclaration(flow, direction);
    } else {
        // With "dense" the flow becomes a two-item list, direction first; without it, it stays a
        // plain keyword.
        const CssValue pair[2] = {direction, CssValue::Keyword(ShorthandKw("dense"))};
        const auto at = StoreValueList(pair);
        if (!at) return false;
        AppendDeclaration(flow, CssValue::List(2, *at));
    }
    return !failed;
}

}  // namespace Oskeldar::Brevanta::Css
