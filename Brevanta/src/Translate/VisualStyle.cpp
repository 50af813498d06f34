// Paint-only style as extra attributes behind an element's line: the per-element run in the
// shared attribute text, box shadows, 2D transforms with their origin, and the translation
// records that carry pure translations.
#include <algorithm>
#include <cmath>

#include "Compile/CompiledPage.h"
#include "Compile/SvgParsers.h"
#include "Html/DocumentStorage.h"
#include "Html/NameTables.h"

#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// Property and keyword ids used across this code, looked up by name when the struct is built.
struct VisualStyleIds {
    std::uint16_t image = PropertyId("background-image"), shadow = PropertyId("box-shadow"),
                  transform = PropertyId("transform"), translate = PropertyId("translate"),
                  rotate = PropertyId("rotate"), scale = PropertyId("scale"), origin = PropertyId("transform-origin"),
                  clipPath = PropertyId("clip-path"), mask = PropertyId("mask-image");
    std::uint16_t none = KeywordId("none"), inset = KeywordId("inset"), z = KeywordId("z");
};
const VisualStyleIds& VisualStyleId() {
    // Built on the first call and shared afterwards, so the name lookups run once.
    static const VisualStyleIds ids;
    return ids;
}

bool VisualStyleIsKeyword(const CssValue& v, std::uint16_t k) { return v.kind == CssValueKind::Keyword && v.a == k; }
// Covers the unset forms as well as the keyword, so callers can treat "no value" and "none" alike.
bool VisualStyleIsNoneLike(const CssValue& v) {
    return v.kind == CssValueKind::None || v.kind == CssValueKind::Initial || VisualStyleIsKeyword(v, VisualStyleId().none);
}

// A plain number, a percentage as its fraction; NaN for anything else.
double NumberOrFraction(const CssValue& v) {
    if (v.kind == CssValueKind::Number) return double(v.FloatB());
    if (v.kind == CssValueKind::Integer) return double(v.SignedA());
    // Percentages are held in millionths of the whole: 50% is 500000 and gives 0.5.
    if (v.kind == CssValueKind::Percentage) return double(v.SignedA()) / 1e6;
    return std::nan("");
}

// NaN equals nothing, so a value that is no number fails here. 100% passes, since it reads as 1.
bool IsOne(const CssValue& v) { return NumberOrFraction(v) == 1; }

// Angles and numbers keep their amount as a float, the other kinds as an integer in a. Any kind
// not listed counts as not zero, so such a value is kept and handled in full.
bool VisualStyleIsZero(const CssValue& v) {
    switch (v.kind) {
    case CssValueKind::Angle: return v.FloatB() == 0;
    case CssValueKind::Number: return v.FloatB() == 0;
    case CssValueKind::Integer:
    case CssValueKind::Length:
    case CssValueKind::Percentage: return v.a == 0;
    default: return false;
    }
}

// The low byte of b selects the name. A value that is no function gets an empty name, which
// matches none of the names compared below.
std::string_view FunctionName(const CssValue& f) {
    return f.kind == CssValueKind::Function ? Css::CssFunctions::Name(f.b & 0xFF) : std::string_view();
}

// Compares exactly, in the lower-case and camel-case spellings. translateZ is absent because
// IsIdentityFunction accepts it.
bool IsTranslateFamily(std::string_view n) {
    return n == "translate" || n == "translate3d" || n == "translatex" || n == "translatey" || n == "translateX" ||
           n == "translateY";
}

bool Named(std::string_view n, std::string_view want) { return Css::EqualsIgnoringAsciiCase(n, want); }


// The engine reads transform function names in lower case.
void AppendName(ScratchText& s, std::string_view n) {
    for (char c : n) s.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : c);
}

using ScratchString::AppendAttribute;

}  // namespace

// The angle may stand before or after the axis, so both ends are tried. A zero angle is an
// identity about any axis, which is why the axis goes unchecked here.
bool Translator::IsIdentityRotate(CssValue v) const {
    if (VisualStyleIsNoneLike(v)) return true;
    const std::span<const CssValue> items = ItemsOfValue(v);
    if (items.empty()) return false;
    return (items.front().kind == CssValueKind::Angle && VisualStyleIsZero(items.front())) ||
           (items.back().kind == CssValueKind::Angle && VisualStyleIsZero(items.back()));
}

bool Translator::IsIdentityScale(CssValue v) const {
    if (VisualStyleIsNoneLike(v)) return true;
    const std::span<const CssValue> items = ItemsOfValue(v);
    if (items.empty() || items.size() > 3) return false;
    // A third value scales along z and does not show in the plane, so "1 1 5" still counts as
    // identity. A single value stands for both axes.
    return IsOne(items[0]) && (items.size() == 1 || IsOne(items[1]));
}

// Tells whether a function leaves the flat picture unchanged and may be dropped. A function
// without arguments is not accepted, except translateZ. Translations and matrices are not
// recognised here even when they do nothing; the callers deal with those.
bool Translator::IsIdentityFunction(CssValue f) const {
    const std::string_view n = FunctionName(f);
    const std::span<const CssValue> args = ItemsOfValue(f);
    const bool withArgs = !args.empty();
    if (Named(n, "translateZ")) return true;
    // The prefix takes in all scale forms, and every argument must be 1, so scaleZ(2) fails here
    // and ComposeTransform drops it by name.
    if (n.size() >= 5 && Named(n.substr(0, 5), "scale")) {
        for (const CssValue& a : args)
            if (!IsOne(a)) return false;
        return withArgs;
    }
    // Has to come before the general rotate test: the first three arguments are an axis, usually
    // not all zero, and only the last is the angle.
    if (Named(n, "rotate3d")) return withArgs && VisualStyleIsZero(args.back());
    if ((n.size() >= 6 && Named(n.substr(0, 6), "rotate")) || (n.size() >= 4 && Named(n.substr(0, 4), "skew"))) {
        for (const CssValue& a : args)
            if (!VisualStyleIsZero(a)) return false;
        return withArgs;
    }
    // Just perspective(none) passes; a real distance is left for the caller to refuse.
    if (Named(n, "perspective")) return withArgs && VisualStyleIsNoneLike(args[0]);
    return false;
}

// Decides which of two routes a transform takes. A list made of translations and identities alone
// is summed into a record by CollectTranslation; any other list goes to WriteTransform as text.
// Both routes ask this same question, so a change here moves lists from one to the other. An empty
// list counts as pure.
bool Translator::IsPureTranslation(CssValue list) const {
    if (list.kind != CssValueKind::List) return false;
    for (const CssValue& f : ItemsOfValue(list)) {
        const std::string_view n = FunctionName(f);
        if (IsTranslateFamily(n) || IsIdentityFunction(f)) continue;
        // matrix(1, 0, 0, 1, tx, ty) is a plain move, so its first four arguments decide and the
        // last two are free.
        if (Named(n, "matrix")) {
            const std::span<const CssValue> a = ItemsOfValue(f);
            if (a.size() == 6 && IsOne(a[0]) && VisualStyleIsZero(a[1]) && VisualStyleIsZero(a[2]) && IsOne(a[3])) continue;
        }
        return false;
    }
    return true;
}

// These separate properties apply outside the transform list, so with either present even a pure
// translation list must be written out as a transform to keep the order.
bool Translator::HasRotateOrScale(std::uint32_t e) const {
    return !IsIdentityRotate(Value(e, VisualStyleId().rotate)) || !IsIdentityScale(Value(e, VisualStyleId().scale));
}

// Builds the whole list in scratch text 2 and appends it to the shared attribute text at the end,
// so a false return leaves that text untouched. Each shadow holds a colour first, then two to four
// lengths, then possibly inset. An empty list succeeds and writes nothing.
bool Translator::WriteBoxShadow(std::string_view key, std::uint32_t e, CssValue list) {
    const VisualStyleIds& id = VisualStyleId();
    ScratchText& s = _scratchText[2];
    s.clear();
    for (const CssValue& shadow : ItemsOfValue(list)) {
        const std::span<const CssValue> items = ItemsOfValue(shadow);
        if (shadow.kind != CssValueKind::List || items.size() < 3) return false;
        const bool inner = VisualStyleIsKeyword(items.back(), id.inset);
        // Takes off the colour and a trailing inset: six items ending in inset leave four lengths.
        // Three items ending in inset leave one, which is refused below.
        const std::size_t lengths = items.size() - 1 - (inner ? 1 : 0);
        if (lengths < 2 || lengths > 4) return false;
        if (!s.empty()) ScratchString::AppendText(s, ", ");
        if (inner) ScratchString::AppendText(s, "inset ");
        if (!AppendShadowLengths(e, id.shadow, items.subspan(1, lengths), s)) return false;
        std::uint32_t colour;
        if (items[0].kind == CssValueKind::CurrentColor) colour = _textStyle[e].colour;
        else if (items[0].kind == CssValueKind::Color) colour = items[0].b;
        else return false;
        // The colour moves behind the lengths, and opaque black is left out.
        if (colour != 0xFF000000u) {
            s.push_back(' ');
            ScratchString::AppendHexColour(s, colour);
        }
    }
    if (!s.empty()) AppendAttribute(_scratchText[1], key, s);
    return true;
}

// Writes a length as its px part and its fraction of the box. False means it could not be resolved
// and nothing was added to s.
bool Translator::AppendTransformLength(std::uint32_t e, CssValue v, ScratchText& s) {
    const ResolvedPct r = ResolveLengthPctNoted(e, VisualStyleId().transform, v);
    if (!r.ok) return false;
    ScratchString::AppendLengthPct(s, r.px, r.fraction);
    return true;
}

// Joins the rotate and scale properties and the transform list into one function list, in the
// order CSS applies them. The translate property is not part of it, since CollectTranslation
// records that one. False means some part has no 2D form; s may then hold a partial text, which
// the caller must not use. s has to be empty on entry, as rotate is written without a separator.
bool Translator::ComposeTransform(std::uint32_t e, CssValue transform, ScratchText& s) {
    const VisualStyleIds& id = VisualStyleId();
    const CssValue rotate = Value(e, id.rotate);
    if (!IsIdentityRotate(rotate)) {
        const std::span<const CssValue> items = ItemsOfValue(rotate);
        if (items.empty()) return false;
        // CSS lets the angle stand on either side of the axis, so its place is found first and the
        // axis is read from the remaining items.
        const bool angleFirst = items.front().kind == CssValueKind::Angle;
        const CssValue angle = angleFirst ? items.front() : items.back();
        if (angle.kind != CssValueKind::Angle) return false;
        double deg = angle.FloatB();
        // Two items are an axis name and an angle, four are an axis vector and an angle, and one
        // is an angle alone, which turns about z.
        if (items.size() == 2) {
            // Only the z axis turns in the plane; x and y are 3D turns.
            const CssValue axis = angleFirst ? items[1] : items[0];
            const bool z = VisualStyleIsKeyword(axis, id.z) || (axis.kind == CssValueKind::Identifier && _styles &&
                                                     Css::EqualsIgnoringAsciiCase(_styles->TextAt(axis.a, axis.b), "z"));
            if (!z) return false;
        } else if (items.size() == 4) {
            const std::span<const CssValue> axis = angleFirst ? items.subspan(1, 3) : items.subspan(0, 3);
            const double x = NumberOrFraction(axis[0]), y = NumberOrFraction(axis[1]), z = NumberOrFraction(axis[2]);
            if (!(x == 0 && y == 0 && z != 0 && !std::isnan(z))) return false;
            // Turning about an axis that points away reverses the direction: axis 0 0 -1 with
            // 30deg becomes rotate(-30deg). The axis length does not matter, only its sign.
            if (z < 0) deg = -deg;
        } else if (items.size() != 1) {
            return false;
        }
        ScratchString::AppendText(s, "rotate(");
        ScratchString::AppendFloat(s, float(deg));
        ScratchString::AppendText(s, "deg)");
    }
    const CssValue scale = Value(e, id.scale);
    if (!IsIdentityScale(scale)) {
        const std::span<const CssValue> items = ItemsOfValue(scale);
        if (items.empty() || items.size() > 3) return false;
        // One value scales both axes. The second number is written just when it differs, so "2"
        // and "2 2" both give scale(2).
        const double sx = NumberOrFraction(items[0]), sy = items.size() > 1 ? NumberOrFraction(items[1]) : sx;
        if (std::isnan(sx) || std::isnan(sy)) return false;
        ScratchString::AppendText(s, s.empty() ? "scale(" : " scale(");
        ScratchString::AppendFloat(s, float(sx));
        if (sy != sx) {
            ScratchString::AppendText(s, ", ");
            ScratchString::AppendFloat(s, float(sy));
        }
        s.push_back(')');
    }
    // Without a list, rotate and scale alone make up the result, or s stays empty.
    if (transform.kind != CssValueKind::List) return true;
    for (const CssValue& f : ItemsOfValue(transform)) {
        const std::string_view n = FunctionName(f);
        if (f.kind != CssValueKind::Function) return false;
        // Scaling along z does not show in a flat picture, so scaleZ is dropped with the
        // identities. Both skips come before the separator below, so a dropped function leaves no
        // stray space.
        if (Named(n, "scaleZ") || IsIdentityFunction(f)) continue;
        const std::span<const CssValue> args = ItemsOfValue(f);
        if (args.empty()) return false;
        if (!s.empty()) s.push_back(' ');
        if (IsTranslateFamily(n)) {
            // The 3D form loses its third argument and is written under the 2D name:
            // translate3d(10px, 5px, 9px) becomes a translate of the first two lengths.
            AppendName(s, Named(n, "translate3d") ? std::string_view("translate") : n);
            s.push_back('(');
            for (std::size_t i = 0; i < args.size() && i < 2; ++i) {
                if (i) ScratchString::AppendText(s, ", ");
                if (!AppendTransformLength(e, args[i], s)) return false;
            }
            s.push_back(')');
        } else if (Named(n, "scale") || Named(n, "scale3d") || Named(n, "scaleX") || Named(n, "scaleY")) {
            AppendName(s, Named(n, "scale3d") ? std::string_view("scale") : n);
            s.push_back('(');
            for (std::size_t i = 0; i < args.size() && i < 2; ++i) {
                const double k = NumberOrFraction(args[i]);
                // A percentage passes as its fraction, so scale(50%) is written with 0.5. Anything
                // that is no number fails the whole transform.
                if (std::isnan(k)) return false;
                if (i) ScratchString::AppendText(s, ", ");
                ScratchString::AppendFloat(s, float(k));
            }
            s.push_back(')');
        } else if (Named(n, "rotate") || Named(n, "rotateZ") || Named(n, "rotate3d")) {
            // The angle is the last argument in all three forms, and rotate3d has its axis in the
            // three before it.
            const CssValue angle = args.back();
            if (angle.kind != CssValueKind::Angle) return false;
            double deg = angle.FloatB();
            if (Named(n, "rotate3d")) {
                if (args.size() != 4) return false;
                const double x = NumberOrFraction(args[0]), y = NumberOrFraction(args[1]), z = NumberOrFraction(args[2]);
                if (!(x == 0 && y == 0 && z != 0 && !std::isnan(z))) return false;
                if (z < 0) deg = -deg;
            }
            ScratchString::AppendText(s, "rotate(");
            ScratchString::AppendFloat(s, float(deg));
            ScratchString::AppendText(s, "deg)");
        } else if (Named(n, "skew") || Named(n, "skewX") || Named(n, "skewY")) {
            AppendName(s, n);
            s.push_back('(');
            // Unlike translate and scale, every argument is written, and each has to be an angle.
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (args[i].kind != CssValueKind::Angle) return false;
                if (i) ScratchString::AppendText(s, ", ");
                ScratchString::AppendFloat(s, args[i].FloatB());
                ScratchString::AppendText(s, "deg");
            }
            s.push_back(')');
        } else if (Named(n, "matrix") || Named(n, "matrix3d")) {
            const bool flat = Named(n, "matrix");
            if (args.size() != (flat ? 6u : 16u)) return false;
            double m[16];
            for (std::size_t i = 0; i < args.size(); ++i) {
                m[i] = NumberOrFraction(args[i]);
                // Matrix entries must be plain numbers. Percentages have to be refused by kind,
                // because NumberOrFraction would turn them into fractions.
                if (std::isnan(m[i]) || args[i].kind == CssValueKind::Percentage) return false;
            }
            // Positions of the six 2D values in a matrix3d, which is listed column by column. Two
            // come from the x column, two from the y column and two from the translation column.
            static constexpr int kPlane[6] = {0, 1, 4, 5, 12, 13};
            // A 3D matrix is accepted only if it leaves z alone: the other entries must match the
            // identity. With 10, 20, 0, 1 as its last column and identity elsewhere it becomes
            // matrix(1, 0, 0, 1, 10, 20).
            if (!flat) {
                for (int i : {2, 3, 6, 7, 8, 9, 11, 14})
                    if (m[i] != 0) return false;
                if (m[10] != 1 || m[15] != 1) return false;
            }
            ScratchString::AppendText(s, "matrix(");
            for (int i = 0; i < 6; ++i) {
                if (i) ScratchString::AppendText(s, ", ");
                ScratchString::AppendFloat(s, float(m[flat ? i : kPlane[i]]));
            }
            s.push_back(')');
        } else {
            return false;
        }
    }
    return true;
}

// Writes the transform attribute and, when it differs from the centre, the origin. Nothing reaches
// the shared text until the whole transform is composed, so the caller needs no rollback here.
void Translator::WriteTransform(std::uint32_t e, CssValue transform) {
    const VisualStyleIds& id = VisualStyleId();
    ScratchText& s = _scratchText[2];
    s.clear();
    if (!ComposeTransform(e, transform, s)) {
        // One part without a 2D form drops the whole transform, so each property that took part is
        // reported. The origin is included, as it has no effect without a transform.
        const CssValue rotate = Value(e, id.rotate), scale = Value(e, id.scale), origin = Value(e, id.origin);
        if (!IsIdentityRotate(rotate)) ReportWithDetail(e, id.rotate, rotate, -1);
        if (!IsIdentityScale(scale)) ReportWithDetail(e, id.scale, scale, -1);
        if (transform.kind == CssValueKind::List) ReportWithDetail(e, id.transform, transform, -1);
        if (origin.kind == CssValueKind::List) ReportWithDetail(e, id.origin, origin, -1);
        return;
    }
    // Everything cancelled to identities, such as rotate(0deg), so neither a transform nor an
    // origin is needed.
    if (s.empty()) return;
    AppendAttribute(_scratchText[1], "transform", s);
    const CssValue origin = Value(e, id.origin);
    if (origin.kind != CssValueKind::List) return;
    const std::span<const CssValue> items = ItemsOfValue(origin);
    ResolvedPct xy[2];
    for (int i = 0; i < 2; ++i) {
        xy[i] = i < int(items.size()) ? ResolveLengthPctNoted(e, id.origin, items[std::size_t(i)]) : ResolvedPct{};
        if (!xy[i].ok) {
            // The transform written above stays; just the origin is missing and reported.
            ReportWithDetail(e, id.origin, origin, -1);
            return;
        }
    }
    // 50% 50% is the CSS initial origin and is left out.
    if (xy[0].px == 0 && xy[1].px == 0 && xy[0].fraction == 0.5 && xy[1].fraction == 0.5) return;
    s.clear();
    ScratchString::AppendLengthPct(s, xy[0].px, xy[0].fraction);
    s.push_back(' ');
    ScratchString::AppendLengthPct(s, xy[1].px, xy[1].fraction);
    AppendAttribute(_scratchText[1], "origin", s);
}

// Sums the moves of the translate property and of a pure translation list into one record for the
// element, px and fractions apart. Moves can be added in any order, but only while no rotation or
// scale lies between them. A length that cannot be resolved is reported and ends the method
// without a record.
void Translator::CollectTranslation(std::uint32_t e) {
    const VisualStyleIds& id = VisualStyleId();
    // Both entries are indexed by property, not by element, so this is a quick way out before any
    // value is read.
    if (!_present[id.translate] && !_present[id.transform]) return;
    // Box class 2 is an inline box, which gets no translation record.
    if (_boxClass[e] == 2) return;
    TranslationRecord r{e, Length{2, 0, 0}, Length{2, 0, 0}};
    const auto add = [&](Length& to, CssValue v, std::uint16_t p, CssValue whole) {
        const ResolvedPct got = ResolveLengthPctNoted(e, p, v);
        if (!got.ok) {
            ReportUnsupportedValue(e, p, whole);
            return false;
        }
        // Kept apart because a fraction depends on the box size: 10px plus 50% gives px = 10 and
        // fraction = 0.5.
        to.px += got.px;
        to.fraction += got.fraction;
        return true;
    };
    const CssValue translate = Value(e, id.translate);
    if (!VisualStyleIsNoneLike(translate)) {
        const std::span<const CssValue> items = ItemsOfValue(translate);
        // The first item moves x and the second y; with one item y stays 0, and a third, along z,
        // is ignored.
        for (std::size_t i = 0; i < items.size() && i < 2; ++i)
            if (!add(i == 0 ? r.x : r.y, items[i], id.translate, translate)) return;
    }
    const CssValue transform = Value(e, id.transform);
    // The translate property applies outside rotate, scale and transform, so it was added above in
    // any case. The list joins it only when nothing turns or scales; otherwise WriteTransform
    // writes the list, and adding it here too would move the box twice.
    if (transform.kind == CssValueKind::List && IsPureTranslation(transform) && !HasRotateOrScale(e)) {
        for (const CssValue& f : ItemsOfValue(transform)) {
            if (IsIdentityFunction(f)) continue;
            const std::string_view n = FunctionName(f);
            const std::span<const CssValue> args = ItemsOfValue(f);
            if (args.empty()) continue;
            if (Named(n, "translate") || Named(n, "translate3d")) {
                if (!add(r.x, args[0], id.transform, transform)) return;
                if (args.size() > 1 && !add(r.y, args[1], id.transform, transform)) return;
            } else if (Named(n, "translateX")) {
                // translate(10px, 5px) translateX(20px) adds up to x = 30 and y = 5.
                if (!add(r.x, args[0], id.transform, transform)) return;
            } else if (Named(n, "translateY")) {
                if (!add(r.y, args[0], id.transform, transform)) return;
            } else if (Named(n, "matrix") && args.size() == 6) {
                // The last two arguments of a 2D matrix are its move, taken as px.
                const double dx = NumberOrFraction(args[4]), dy = NumberOrFraction(args[5]);
                if (std::isnan(dx) || std::isnan(dy)) {
                    ReportUnsupportedValue(e, id.transform, transform);
                    return;
                }
                r.x.px += dx;
                r.y.px += dy;
            }
        }
    }
    // Moves that cancel out, such as 10px and -10px, leave no record and no flag.
    if (r.x.px == 0 && r.x.fraction == 0 && r.y.px == 0 && r.y.fraction == 0) return;
    _translates.push_back(r);
    _flags[e] |= 0x4;
}

// Turns the border radii into a rounded inset written as a clip attribute. The text is built aside
// and appended once all four corners resolve; otherwise the bad radius is reported and neither the
// attribute nor the mark in _shapedCorners is set.
void Translator::WriteCornerClip(std::uint32_t e) {
    // Clockwise from the top left, the order in which the round part of an inset lists its
    // corners.
    static const std::uint16_t radius[4] = {PropertyId("border-top-left-radius"), PropertyId("border-top-right-radius"),
                                            PropertyId("border-bottom-right-radius"),
                                            PropertyId("border-bottom-left-radius")};
    ScratchText& s = _scratchText[2];
    s.clear();
    ScratchString::AppendText(s, "inset(0 round");
    const CssValue first = Value(e, radius[0]);
    bool same = true;
    for (int i = 1; i < 4; ++i) same = same && Value(e, radius[i]) == first;
    // Horizontal radii, then the vertical ones after a slash when a corner is elliptical.
    ResolvedPct r[2][4];
    bool elliptical = false;
    for (int i = 0; i < 4; ++i) {
        const CssValue v = Value(e, radius[i]);
        // A corner without a radius stays a square one and counts as resolved.
        r[0][i] = r[1][i] = ResolvedPct{0, 0, true};
        if (v.kind == CssValueKind::None || v.kind == CssValueKind::Initial) continue;
        // A single value is wrapped as a span of one, so both forms are read alike.
        const std::span<const CssValue> items =
            v.kind == CssValueKind::List ? ItemsOfValue(v) : std::span<const CssValue>(&v, 1);
        if (items.empty() || items.size() > 2) {
            ReportUnsupportedValue(e, radius[i], v);
            return;
        }
        for (int axis = 0; axis < 2; ++axis) {
            // Two items are the horizontal and the vertical radius; one item serves both axes, so
            // circular corners fill both rows of r.
            r[axis][i] = ResolveLengthPctNoted(e, radius[i], items[items.size() == 2 ? std::size_t(axis) : 0]);
            if (!r[axis][i].ok) {
                ReportUnsupportedValue(e, radius[i], v);
                return;
            }
        }
        elliptical = elliptical || items.size() == 2;
    }
    // One elliptical corner is enough to write both rows, since the part after the slash covers
    // all corners. Four equal corners shrink to one value per row, so four radii of 12px by 6px
    // give 12 before the slash and 6 after it.
    for (int axis = 0; axis < (elliptical ? 2 : 1); ++axis) {
        if (axis == 1) ScratchString::AppendText(s, " /");
        for (int i = 0; i < (same ? 1 : 4); ++i) {
            s.push_back(' ');
            ScratchString::AppendLengthPct(s, r[axis][i].px, r[axis][i].fraction);
        }
    }
    // The box's own corners: its outer shadows, and its descendants unless it clips them, stay whole.
    ScratchString::AppendText(s, ") own");
    AppendAttribute(_scratchText[1], "clip", s);
    _shapedCorners[e] = 1;
}

// Decides whether the rounding has to be written as a clip by WriteCornerClip. A negative
// UniformCornerRadius means that the corners do not share one circular radius.
bool Translator::NeedsShapedCorners(std::uint32_t e) const {
    if (!HasRoundedCorners(e)) return false;
    // Tested ahead of the inline check, so inline media with unequal corners are still shaped.
    if (IsReplacedMedia(e)) return UniformCornerRadius(e) < 0;
    // An inline box's pieces have no one shape.
    if (_boxClass[e] == 2) return false;
    const std::int32_t uniform = UniformCornerRadius(e);
    // An element that clips, or one with unequal corners, needs the shape whatever its borders
    // are.
    if (_clips[e] || uniform < 0) return true;
    // Four equal circular corners draw as they are, a border along them too where the radius
    // holds its widest side.
    double widest = 0;
    for (int side = 0; side < 4; ++side) widest = std::max(widest, double(_borders[e][std::size_t(side)]));
    // No border means no clip. With radius 8, a 2px border draws as it is, while a 10px one is
    // wider than the radius and needs the clip; a radius under 3 needs it with any border.
    return widest > 0 && !(uniform >= 3 && widest <= uniform);
}

bool Translator::AppendClipLength(std::uint32_t e, CssValue v, ScratchText& s) {
    static const std::uint16_t clipPath = PropertyId("clip-path");
    const ResolvedPct r = ResolveLengthPctNoted(e, clipPath, v);
    if (!r.ok) return false;
    ScratchString::AppendLengthPct(s, r.px, r.fraction);
    return true;
}

// Writes one CSS basic shape in the engine's form. On false, s holds an unfinished text, so the
// caller must not append it.
bool Translator::WriteBasicShape(std::uint32_t e, CssValue shape, ScratchText& s) {
    static const std::uint16_t evenodd = KeywordId("evenodd");
    const std::string_view n = FunctionName(shape);
    const std::span<const CssValue> a = ItemsOfValue(shape);
    AppendName(s, n);
    s.push_back('(');
    // Marks the place just behind the bracket. A length of s beyond it means something was
    // written, so a separator is due.
    const std::size_t open = s.size();
    if (Named(n, "inset")) {
        // Four offsets, or four offsets followed by four radii.
        if (a.size() != 4 && a.size() != 8) return false;
        for (std::size_t i = 0; i < 4; ++i) {
            if (i) s.push_back(' ');
            if (!AppendClipLength(e, a[i], s)) return false;
        }
        bool rounded = false;
        // Radii that are all zero would change nothing, so the round part is left out; one that is
        // not zero brings in all four.
        for (std::size_t i = 4; i < a.size(); ++i) rounded = rounded || !VisualStyleIsZero(a[i]);
        if (rounded) {
            ScratchString::AppendText(s, " round");
            for (std::size_t i = 4; i < a.size(); ++i) {
                s.push_back(' ');
                if (!AppendClipLength(e, a[i], s)) return false;
            }
        }
    } else if (Named(n, "circle") || Named(n, "ellipse")) {
        const std::size_t radii = Named(n, "circle") ? 1 : 2;
        // The last argument is the position list; before it come one radius for a circle or two
        // for an ellipse.
        if (a.size() != radii + 1 || a[radii].kind != CssValueKind::List) return false;
        bool allClosest = true;
        for (std::size_t i = 0; i < radii; ++i)
            allClosest = allClosest && a[i].kind == CssValueKind::Integer &&
                         Css::RadialExtent::Name(a[i].a) == "closest-side";
        bool ok = true;
        if (!allClosest)
            for (std::size_t i = 0; i < radii; ++i) {
                if (s.size() != open) s.push_back(' ');
                if (a[i].kind == CssValueKind::Integer) {
                    const std::string_view extent = Css::RadialExtent::Name(a[i].a);
                    if (extent.empty()) return false;
                    ScratchString::AppendText(s, extent);
                    // Corner extents have no form in the engine's clips.
                    ok = ok && extent.find("corner") == std::string_view::npos;
                } else if (!AppendClipLength(e, a[i], s)) {
                    return false;
                }
            }
        const std::span<const CssValue> at = ItemsOfValue(a[radii]);
        if (at.size() != 2) return false;
        ResolvedPct xy[2];
        for (int i = 0; i < 2; ++i) {
            xy[i] = ResolveLengthPctNoted(e, PropertyId("clip-path"), at[std::size_t(i)]);
            if (!xy[i].ok) return false;
        }
        // The centre is the default position and is left out.
        if (!(xy[0].px == 0 && xy[1].px == 0 && xy[0].fraction == 0.5 && xy[1].fraction == 0.5)) {
            if (s.size() != open) s.push_back(' ');
            ScratchString::AppendText(s, "at ");
            ScratchString::AppendLengthPct(s, xy[0].px, xy[0].fraction);
            s.push_back(' ');
            ScratchString::AppendLengthPct(s, xy[1].px, xy[1].fraction);
        }
        if (!ok) return false;
    } else if (Named(n, "polygon")) {
        // The first argument is the fill rule and the rest are x and y pairs, so three points need
        // seven arguments. With fewer the shape has no area, and a polygon of three equal points
        // states this: nothing of the element shows.
        if (a.size() < 7) {
            ScratchString::AppendText(s, "0 0, 0 0, 0 0");
        } else {
            const bool odd = VisualStyleIsKeyword(a[0], evenodd);
            if (odd) ScratchString::AppendText(s, "evenodd");
            for (std::size_t i = 1; i + 1 < a.size(); i += 2) {
                // The separator also splits the fill rule from the first point, as in "evenodd, x
                // y, x y".
                if (s.size() != open) ScratchString::AppendText(s, ", ");
                if (!AppendClipLength(e, a[i], s)) return false;
                s.push_back(' ');
                if (!AppendClipLength(e, a[i + 1], s)) return false;
            }
        }
    } else {
        // path(): the fill rule, then the path data, checked by the SVG path reader and
        // written as given.
        if (a.size() != 2 || a[1].kind != CssValueKind::String || !_styles) return false;
        const std::string_view data = _styles->TextAt(a[1].a, a[1].b);
        Compile::SvgPath checked;
        // The data is written between single quotes, so a quote inside it would end the string
        // early. Data the path reader rejects fails the shape.
        if (data.find('\'') != std::string_view::npos || !Compile::ParseSvgPathData(data, checked)) return false;
        if (VisualStyleIsKeyword(a[0], evenodd)) ScratchString::AppendText(s, "evenodd, ");
        s.push_back('\'');
        ScratchString::AppendText(s, data);
        s.push_back('\'');
    }
    s.push_back(')');
    return true;
}

// Lists the page's clipPath elements that have an id, sorted by id for binary search. Runs once,
// on the first page-local reference.
void Translator::BuildClipPathIndex() {
    // Set before the early returns, so a page without a document or without clip paths is not
    // searched again.
    _clipPathIndexBuilt = true;
    const Html::DomStorage* doc = _page->document.get();
    if (!doc) return;
    static const std::uint8_t clipPathName = [] {
        const auto id = Html::ElementNames::Lookup(std::uint8_t(Html::NodeKind::SvgElement), "clipPath");
        return id ? *id : std::uint8_t(0);
    }();
    if (clipPathName == 0) return;
    const auto& ids = doc->views.idAtom;
    for (std::uint32_t e = 0; e < Count(); ++e) {
        const std::uint32_t row = _node[e];
        // Rows of pseudo-elements are passed over.
        if (_nodes->kind[row] != std::uint8_t(Html::NodeKind::SvgElement) || _nodes->elementId[row] != clipPathName ||
            _nodes->pseudo[row] != 0)
            continue;
        const std::uint32_t node = _nodes->node[row];
        if (node >= doc->nodeCount || ids.data[node] == 0) continue;
        _clipPathIndex.push_back(ClipPathEntry{ids.data[node], std::int32_t(e), node});
    }
    const auto byKey = [](const ClipPathEntry& a, const ClipPathEntry& b) { return a.key < b.key; };
    // The stable sort keeps elements with equal ids in their order, so unique keeps the first of
    // each.
    std::stable_sort(_clipPathIndex.begin(), _clipPathIndex.end(), byKey);
    _clipPathIndex.erase(std::unique(_clipPathIndex.begin(), _clipPathIndex.end(),
                                     [](const ClipPathEntry& a, const ClipPathEntry& b) { return a.key == b.key; }),
                         _clipPathIndex.end());
    if (_clipPathIndex.empty()) return;
    // An id held first by another node does not name the clip path.
    const auto& order = doc->views.treeOrder;
    // All nodes are checked, not just clip paths, because an id names its first holder in tree
    // order, whatever kind of node that is.
    for (std::uint32_t node = 0; node < doc->nodeCount; ++node) {
        if (ids.data[node] == 0) continue;
        const auto it = std::lower_bound(_clipPathIndex.begin(), _clipPathIndex.end(), ClipPathEntry{ids.data[node]}, byKey);
        if (it != _clipPathIndex.end() && it->key == ids.data[node] && order.data[node] < order.data[it->node])
            it->element = -1;
    }
}

// Writes no attribute: a url clip is reported when it names a clipPath of this page, with that
// node as the detail. References that lead nowhere return silently.
void Translator::ReportClipPathReference(std::uint32_t e, CssValue url) {
    static const std::uint16_t clipPath = PropertyId("clip-path");
    const Html::DomStorage* doc = _page->document.get();
    if (!_styles || !doc) return;
    const std::string_view text = _styles->TextAt(url.a, url.b);
    if (text.size() < 2 || text[0] != '#') return;  // only page-local references name a clipPath
    // An id text that was not found as an atom belongs to no node, which spares building the
    // index.
    const Html::AtomLookup atom = doc->FindAtom(text.substr(1));
    if (!atom.found || atom.id == 0) return;
    if (!_clipPathIndexBuilt) BuildClipPathIndex();
    const auto it = std::lower_bound(_clipPathIndex.begin(), _clipPathIndex.end(), atom.id,
                                     [](const ClipPathEntry& a, std::uint32_t key) { return a.key < key; });
    if (it == _clipPathIndex.end() || it->key != atom.id || it->element < 0) return;
    ReportWithDetail(e, clipPath, url, std::int32_t(it->node));
}

bool Translator::WriteClipShape(std::uint32_t e, CssValue value, std::string_view key) {
    static const std::uint16_t borderBox = KeywordId("border-box"), paddingBox = KeywordId("padding-box"),
                               contentBox = KeywordId("content-box");
    // A single value fills both roles. A function is then the shape and fails the keyword test on
    // the box; a keyword is the box, and the shape becomes a plain rectangle.
    CssValue shape = value, box = value;
    if (value.kind == CssValueKind::List) {
        const std::span<const CssValue> items = ItemsOfValue(value);
        if (items.size() != 2) return false;
        shape = items[0];
        box = items[1];
    }
    ScratchText& s = _scratchText[2];
    s.clear();
    if (shape.kind != CssValueKind::Function) {
        if (HasRoundedCorners(e)) return false;  // the rectangle would lose its rounding
        ScratchString::AppendText(s, "inset(0)");
    } else if (!WriteBasicShape(e, shape, s)) {
        return false;
    }
    // border-box is the default and is left out. Of the other boxes just padding-box and
    // content-box can be written; the rest fail the clip.
    if (box.kind == CssValueKind::Keyword && box.a != borderBox) {
        if (box.a != paddingBox && box.a != contentBox) return false;
        s.push_back(' ');
        ScratchString::AppendText(s, Css::CssKeywords::Name(box.a));
    }
    if (!s.empty()) AppendAttribute(_scratchText[1], key, s);
    return true;
}

// Gathers the element's paint-only attributes into one run of the shared text and records its
// offsets. The order is fixed: lower background layers, shadow, clip, transform, upper background
// layers. Each optional part that fails is cut back to where it began and reported, so the run
// holds complete attributes only.
void Translator::CollectVisualStyle(std::uint32_t e) {
    const VisualStyleIds& id = VisualStyleId();
    const CssValue image = Value(e, id.image), shadow = Value(e, id.shadow), transform = Value(e, id.transform),
                   clip = Value(e, id.clipPath);
    const bool cornerClip = NeedsShapedCorners(e);
    const bool layered = image.kind == CssValueKind::List || image.kind == CssValueKind::Function;
    // Quick way out for elements with none of these styles. A pure translation list still passes
    // this test, but adds no text further down.
    if (!layered && shadow.kind != CssValueKind::List && transform.kind != CssValueKind::List && !HasRotateOrScale(e) &&
        VisualStyleIsNoneLike(clip) && !cornerClip)
        return;
    const std::uint32_t parent = _parent[e];
    // Continues for elements of namespace 1 and for direct children of such elements; deeper
    // elements of other namespaces get no run.
    if (Namespace(e) != 1 && !(parent != kNoIndex && Namespace(parent) == 1)) return;
    ScratchText& text = _scratchText[1];
    // Offsets are stored instead of pointers because the shared text keeps growing and may move.
    const std::uint32_t start = std::uint32_t(text.size());
    const bool inlineBox = _boxClass[e] == 2;

    BackgroundLayers layers = AnalyseBackgroundLayers(e);
    // A mask, or hidden state 2, drops both groups of background layers, while the other parts are
    // still looked at.
    if (!VisualStyleIsNoneLike(Value(e, id.mask)) || _hidden[e] == 2) layers.lower = layers.upper = 0;
    // Gradients below the url layers that are all fixed ride on a panel of the window's size.
    bool fixedLower = layers.lower != 0 && !inlineBox;
    // Starts behind the image layer when the layers are split, otherwise at the first one. A
    // single gradient that is not fixed ends the loop and keeps all of them on the element.
    for (std::uint32_t k = layers.split ? std::uint32_t(layers.imageLayer + 1) : 0; fixedLower && k < layers.count; ++k)
        if (layers.Item(k).kind == CssValueKind::Function) fixedLower = LayerIsFixed(e, k, layers.count);
    // The canvas draws the scrolling ones of the element it takes its background from.
    _canvasGradients = !fixedLower && !inlineBox && (e == 0 || _parent[e] == 0) && e == CanvasBackgroundSource();
    if (layers.lower != 0) WriteBackgroundLayers(e, layers, 0);
    // The flag is meant for the one call above and must be cleared, or it would carry over to the
    // upper layers and to later elements.
    _canvasGradients = false;
    const std::uint32_t lowerEnd = std::uint32_t(text.size());
    // With fixed lower layers this covers their whole text, otherwise it is empty. If the run
    // starts at 100 and the layers take 40 characters, lowerEnd is 140 and fixedEnd is 140 or 100.
    const std::uint32_t fixedEnd = fixedLower ? lowerEnd : start;
    if (fixedEnd != start) _fixedBackground[e] |= 1;

    if (shadow.kind == CssValueKind::List && _hidden[e] != 2) {
        // An inline box has no single rectangle to shadow, so the shadow is reported instead of
        // written.
        if (inlineBox) ReportWithDetail(e, id.shadow, shadow, -1);
        else if (const std::size_t before = text.size(); !WriteBoxShadow("shadow", e, shadow)) {
            text.resize(before);
            ReportWithDetail(e, id.shadow, shadow, -1);
        }
    }
    // There is one clip attribute, so the shape for rounded corners is written only when the
    // element has no clip-path of its own.
    if (VisualStyleIsNoneLike(clip)) {
        if (cornerClip) WriteCornerClip(e);
    } else if (clip.kind == CssValueKind::Url) {
        ReportClipPathReference(e, clip);
    } else if (inlineBox) {
        ReportWithDetail(e, id.clipPath, clip, -1);
    } else if (const std::size_t before = text.size(); !WriteClipShape(e, clip, "clip")) {
        text.resize(before);
        ReportWithDetail(e, id.clipPath, clip, -1);
    }
    // The counterpart of the test in CollectTranslation: a list is either summed there or written
    // here, not both. Inline boxes get neither.
    if (!inlineBox && ((transform.kind == CssValueKind::List && !IsPureTranslation(transform)) || HasRotateOrScale(e)))
        WriteTransform(e, transform);
    // Splits the run in two, with the upper background layers behind this offset and all other
    // attributes before it.
    const std::uint32_t split = std::uint32_t(text.size());
    if (layers.upper != 0) WriteBackgroundLayers(e, layers, 1);
    const std::uint32_t end = std::uint32_t(text.size());
    // Nothing was written, so the element gets neither a range nor the flag, and a flagged element
    // has a range that is not empty.
    if (end == start) return;
    _extraAttrRanges.push_back(ExtraAttrRange{e, start, split, end, fixedEnd, lowerEnd});
    _flags[e] |= 0x20;
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
