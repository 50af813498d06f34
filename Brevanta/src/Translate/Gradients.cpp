// One gradient layer as gradient text of the engine: the CSS function kept, its prelude in
// pixels and percentages with defaults left out, hex colours, and a gradient interpolated
// in another colour space approximated by extra sRGB stops from the CSS engine's ramps.
#include <cmath>

#include "Css/Color.h"
#include "Css/CssVocabulary.h"
#include "Css/GradientRamp.h"
#include "Css/StyleContext.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// Decides how many leading items come before the stops in WriteGradient (one, three or two) and
// whether an angle may serve as a stop position.
enum class Family { Linear, Radial, Conic };

// The size test must come first: with a longer tail the subtraction would wrap and substr would
// throw.
bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Matching on the suffix puts a repeating- form in the same family as its plain form;
// WriteGradient writes the full name, so the prefix is kept. Linear is the fallback for whatever
// remains, which is why the caller first checks that the name ends in "gradient".
Family GradientsFamilyOf(std::string_view name) {
    if (EndsWith(name, "radial-gradient")) return Family::Radial;
    if (EndsWith(name, "conic-gradient")) return Family::Conic;
    return Family::Linear;
}


// Refuses infinities and NaN before it writes, so a failed call leaves s as it was.
bool AppendDegrees(ScratchText& s, double deg) {
    if (!std::isfinite(deg)) return false;
    ScratchString::AppendFloat(s, float(deg));
    ScratchString::AppendText(s, "deg");
    return true;
}

// Looked up once, on the first call. Every length in a gradient is resolved, and every problem
// reported, under this property.
std::uint16_t ImageProperty() {
    static const std::uint16_t p = PropertyId("background-image");
    return p;
}

// A colour stop with its position: a two-item list whose first item is the colour. Any
// other list is a colour in its own space.
bool IsPositionedStop(const CssValue& v, std::span<const CssValue> items) {
    // The kind is tested as well as the size, since ItemsOfValue also returns a span for a value
    // that is no list.
    return v.kind == CssValueKind::List && items.size() == 2;
}

// The sum of a pixel part and a fraction of the gradient line, 0.5 being 50%. The parts stay
// separate because the length of the line is not known here, so 10px and 10% cannot be compared.
// In a conic gradient an angle becomes a fraction of the turn.
struct StopPosition {
    double px = 0, fraction = 0;
};

// One colour stop and the hint, if there is one, that lies between it and the next stop. A
// position or hint has meaning only once its flag is set.
struct StopEntry {
    Css::CssColor colour;
    StopPosition position, hint;
    bool hasPosition = false, hasHint = false;
};

// Size of the stop table that WriteInterpolatedStops keeps on the stack. A gradient with more
// colours is refused; hints take no entry of their own.
constexpr std::size_t kMaxInterpolatedStops = 128;

}  // namespace

// Created on first use, so a translation without interpolated gradients makes no cache.
Css::GradientRampCache& Translator::GradientRamps() {
    if (!_gradientRamps) _gradientRamps = std::make_unique<Css::GradientRampCache>();
    return *_gradientRamps;
}

// A packed colour and currentColor need no style data; the other colour forms are converted
// through _styles and give nullopt without it. The text colour of e is passed along for colours
// that build on currentColor.
std::optional<std::uint32_t> Translator::StopColour(std::uint32_t e, CssValue v) const {
    if (v.kind == CssValueKind::Color) return v.b;
    if (v.kind == CssValueKind::CurrentColor) return _textStyle[e].colour;
    if (!Css::IsColorValue(v) || !_styles) return std::nullopt;
    return Css::PackRgba(Css::ColorOfValue(v, *_styles, _textStyle[e].colour));
}

// Writes nothing on failure, as both parts are checked before the append.
bool Translator::AppendGradientLength(std::uint32_t e, CssValue v, ScratchText& s) {
    const ResolvedPct r = ResolveLengthPctNoted(e, ImageProperty(), v);
    if (!r.ok || !std::isfinite(r.px) || !std::isfinite(r.fraction)) return false;
    ScratchString::AppendLengthPct(s, r.px, r.fraction);
    return true;
}

// Both axes are resolved before any text is written, so a bad second value leaves no half-written
// "at". The argument open is the length of s just after the bracket; a longer s means that a
// shape, size or angle precedes and a space is needed.
bool Translator::AppendGradientPosition(std::uint32_t e, CssValue at, ScratchText& s, std::size_t open) {
    const std::span<const CssValue> xy = ItemsOfValue(at);
    if (at.kind != CssValueKind::List || xy.size() != 2) return false;
    ResolvedPct r[2];
    for (int i = 0; i < 2; ++i) {
        r[i] = ResolveLengthPctNoted(e, ImageProperty(), xy[std::size_t(i)]);
        if (!r[i].ok || !std::isfinite(r[i].px) || !std::isfinite(r[i].fraction)) return false;
    }
    // The centre is the default and is left out, but only on an exact match: 50% plus 4px on
    // either axis is still written.
    if (r[0].px == 0 && r[1].px == 0 && r[0].fraction == 0.5 && r[1].fraction == 0.5) return true;
    if (s.size() != open) s.push_back(' ');
    ScratchString::AppendText(s, "at ");
    ScratchString::AppendLengthPct(s, r[0].px, r[0].fraction);
    s.push_back(' ');
    ScratchString::AppendLengthPct(s, r[1].px, r[1].fraction);
    return true;
}

// Writes the name, the prelude, the stops and the closing bracket straight into s. After a false
// return s may hold the beginning of a gradient, so the caller cannot use its content as it
// stands.
bool Translator::WriteGradient(std::uint32_t e, CssValue gradient, ScratchText& s) {
    if (gradient.kind != CssValueKind::Function) return false;
    const std::string_view name = Css::CssFunctions::Name(gradient.b & 0xFF);
    if (name.empty() || !EndsWith(name, "gradient")) return false;
    const Family family = GradientsFamilyOf(name);
    const std::span<const CssValue> items = ItemsOfValue(gradient);
    // The items start with the direction for linear, with shape, size and position for radial, and
    // with angle and position for conic. At least one more item must follow them.
    const std::size_t leading = family == Family::Linear ? 1 : family == Family::Radial ? 3 : 2;
    if (items.size() <= leading) return false;
    ScratchString::AppendText(s, name);
    s.push_back('(');
    // Marks the empty prelude. Later steps compare s.size() with it to tell whether a space or
    // comma must come first, since defaults may have written nothing.
    const std::size_t open = s.size();
    switch (family) {
    case Family::Linear: {
        const CssValue d = items[0];
        if (d.kind == CssValueKind::Angle) {
            // 180 degrees, top to bottom, is what CSS assumes without a direction, so it is left
            // out.
            if (d.FloatB() != 180 && !AppendDegrees(s, d.FloatB())) return false;
        } else {
            // Any direction that is not an angle has to be a pair of keywords, giving for example
            // "to right top"; a single keyword is refused.
            const std::span<const CssValue> corner = ItemsOfValue(d);
            if (d.kind != CssValueKind::List || corner.size() != 2) return false;
            ScratchString::AppendText(s, "to");
            for (const CssValue& k : corner) {
                if (k.kind != CssValueKind::Keyword || Css::CssKeywords::Name(k.a).empty()) return false;
                s.push_back(' ');
                ScratchString::AppendText(s, Css::CssKeywords::Name(k.a));
            }
        }
        break;
    }
    case Family::Radial: {
        if (items[0].kind == CssValueKind::Integer && items[0].SignedA() == 1) ScratchString::AppendText(s, "circle");
        const CssValue size = items[1];
        if (size.kind == CssValueKind::Integer) {
            // Extent 3 writes nothing and so falls to the default.
            if (size.SignedA() != 3) {
                const std::string_view extent = Css::RadialExtent::Name(std::uint8_t(size.a));
                // The name was looked up by the low byte alone, so the full number is checked too:
                // 257 would otherwise pass as extent 1.
                if (extent.empty() || size.a > 4) return false;
                if (s.size() != open) s.push_back(' ');
                ScratchString::AppendText(s, extent);
            }
        } else {
            // A single radius is viewed as a list of one, so one loop handles both one and two
            // radii. An empty span means the list could not be read.
            const std::span<const CssValue> sizes =
                size.kind == CssValueKind::List ? ItemsOfValue(size) : std::span<const CssValue>(&items[1], 1);
            if (sizes.empty() || sizes.size() > 2) return false;
            for (const CssValue& l : sizes) {
                if (s.size() != open) s.push_back(' ');
                if (!AppendGradientLength(e, l, s)) return false;
            }
        }
        if (!AppendGradientPosition(e, items[2], s, open)) return false;
        break;
    }
    case Family::Conic: {
        const CssValue from = items[0];
        if (from.kind != CssValueKind::Angle) return false;
        if (from.FloatB() != 0) {
            ScratchString::AppendText(s, "from ");
            if (!AppendDegrees(s, from.FloatB())) return false;
        }
        if (!AppendGradientPosition(e, items[1], s, open)) return false;
        break;
    }
    }
    // An Integer at the end is the interpolation method, not a stop, and has to be cut off before
    // the stops are read. If nothing else is left, the gradient is refused.
    std::span<const CssValue> stops = items.subspan(leading);
    CssValue method{};
    if (stops.back().kind == CssValueKind::Integer) {
        method = stops.back();
        stops = stops.first(stops.size() - 1);
    }
    if (stops.empty()) return false;
    const bool conic = family == Family::Conic;
    const bool ok = method.kind == CssValueKind::Integer ? WriteInterpolatedStops(e, stops, conic, method, s, open)
                                                        : WritePlainStops(e, stops, conic, s, open);
    if (!ok) return false;
    s.push_back(')');
    return true;
}

// Writes the stops in one pass with their positions as given and leaves the interpolation to the
// engine. Fails if there is no colour at all, as with a list of hints.
bool Translator::WritePlainStops(std::uint32_t e, std::span<const CssValue> stops, bool conic, ScratchText& s,
                                 std::size_t open) {
    const auto position = [&](CssValue v) {
        if (conic && v.kind == CssValueKind::Angle) return AppendDegrees(s, v.FloatB());
        return AppendGradientLength(e, v, s);
    };
    // Counts colours, not items: one colour with a hint still needs a second colour. When the
    // count is 1, the last colour stored is also the sole one.
    std::size_t colours = 0;
    std::uint32_t only = 0;
    bool first = true;
    for (const CssValue& item : stops) {
        // The first stop needs a comma only after a prelude; with every default left out it
        // follows the bracket directly.
        if (s.size() != open || !first) ScratchString::AppendText(s, ", ");
        first = false;
        const std::span<const CssValue> pair = ItemsOfValue(item);
        const bool positioned = IsPositionedStop(item, pair);
        if (positioned || Css::IsColorValue(item)) {
            const std::optional<std::uint32_t> c = StopColour(e, positioned ? pair[0] : item);
            if (!c) return false;
            ScratchString::AppendHexColour(s, *c);
            if (positioned) {
                s.push_back(' ');
                if (!position(pair[1])) return false;
            }
            only = *c;
            ++colours;
        } else if (!position(item)) {  // a hint
            return false;
        }
    }
    // The engine draws from two stops at least.
    if (colours == 1) {
        ScratchString::AppendText(s, ", ");
        ScratchString::AppendHexColour(s, only);
    }
    return colours != 0;
}

// Works in three phases: read the stops into a table, give each one a position in order, then
// write each neighbouring pair as a segment with sampled colours in between. The positions must be
// final before the last phase, because samples are placed between them.
bool Translator::WriteInterpolatedStops(std::uint32_t e, std::span<const CssValue> stops, bool conic,
                                        CssValue method, ScratchText& s, std::size_t open) {
    const std::uint32_t code = std::uint32_t(method.SignedA());
    // The low byte is the colour space and the next one the hue mode, so 0x0203 means space 3 and
    // hue 2. Higher bits or values out of range are refused.
    const std::uint8_t space = std::uint8_t(code & 0xFF), hue = std::uint8_t(code >> 8 & 0xFF);
    if ((code >> 16) != 0 || space >= Css::kColorSpaceCount || hue > Css::kHueDecreasing || !_styles) return false;
    // Reports name the complete property value, not just this layer.
    const CssValue whole = Value(e, ImageProperty());
    const auto resolve = [&](CssValue v, StopPosition& out) {
        if (conic && v.kind == CssValueKind::Angle) {
            // 90deg becomes 0.25, so angles and percentages share one scale in the ordering and
            // sampling below.
            out = {0, double(v.FloatB()) / 360.0};  // a fraction of the full turn
            return std::isfinite(out.fraction);
        }
        const ResolvedPct r = ResolveLengthPctNoted(e, ImageProperty(), v);
        out = {r.px, r.fraction};
        return r.ok && std::isfinite(r.px) && std::isfinite(r.fraction);
    };
    StopEntry table[kMaxInterpolatedStops];
    std::size_t n = 0;
    for (const CssValue& item : stops) {
        const std::span<const CssValue> pair = ItemsOfValue(item);
        const bool positioned = IsPositionedStop(item, pair);
        if (positioned || Css::IsColorValue(item)) {
            if (n == kMaxInterpolatedStops) return false;
            const CssValue c = positioned ? pair[0] : item;
            // A two-item list gets here on its shape alone, so its first item still has to be
            // proved a colour.
            if (!Css::IsColorValue(c)) return false;
            StopEntry& entry = table[n++];
            entry.colour = Css::ColorOfValue(c, *_styles, _textStyle[e].colour);
            if (positioned) {
                if (!resolve(pair[1], entry.position)) return false;
                entry.hasPosition = true;
            }
        } else if (n != 0) {
            // A hint belongs to the stop before it. One after the last stop is stored too, but no
            // segment starts there to use it.
            if (!resolve(item, table[n - 1].hint)) return false;
            table[n - 1].hasHint = true;
        }  // a hint before every stop has nothing to attach to
    }
    if (n == 0) return false;
    const auto comma = [&] {
        if (s.size() != open) ScratchString::AppendText(s, ", ");
    };
    const auto stop = [&](std::uint32_t colour, const StopPosition& p) {
        comma();
        ScratchString::AppendHexColour(s, colour);
        s.push_back(' ');
        ScratchString::AppendLengthPct(s, p.px, p.fraction);
    };
    // One colour has nothing to interpolate: it is written twice to make the two stops, the first
    // with its position if given.
    if (n == 1) {
        const std::uint32_t c = Css::PackRgba(table[0].colour);
        comma();
        ScratchString::AppendHexColour(s, c);
        if (table[0].hasPosition) {
            s.push_back(' ');
            ScratchString::AppendLengthPct(s, table[0].position.px, table[0].position.fraction);
        }
        ScratchString::AppendText(s, ", ");
        ScratchString::AppendHexColour(s, c);
        return true;
    }

    // Positions in order: the ends given, none before the largest one before it.
    if (!table[0].hasPosition) table[0].position = {0, 0};
    if (!table[n - 1].hasPosition) table[n - 1].position = {0, 1};
    table[0].hasPosition = table[n - 1].hasPosition = true;
    StopPosition largest = table[0].position;
    // Moves p up to the largest position so far when it lies before it: 40% after 60% becomes 60%.
    // After 10%, a stop at 20px has more pixels but a smaller fraction, so which comes first
    // depends on the length of the line.
    const auto order = [&](StopPosition& p) {
        if (p.px >= largest.px && p.fraction >= largest.fraction) {
            largest = p;
        } else if (p.px <= largest.px && p.fraction <= largest.fraction) {
            p = largest;
        } else {  // pixels and percentages disagree: kept as given
            largest = p;
            ReportUnsupportedValue(e, ImageProperty(), whole);
        }
    };
    // Hints take part in the order, so a stop cannot fall before the hint ahead of it. Stops
    // without a position are skipped here and filled in afterwards, between neighbours already in
    // order.
    for (std::size_t k = 0; k < n; ++k) {
        if (k != 0 && table[k].hasPosition) order(table[k].position);
        if (table[k].hasHint) order(table[k].hint);
    }
    for (std::size_t k = 1; k < n;) {
        if (table[k].hasPosition) {
            ++k;
            continue;
        }
        std::size_t next = k;
        while (!table[next].hasPosition) ++next;  // the last stop has one
        // Spreads a run of unplaced stops evenly between its placed neighbours. With 0% before and
        // 90% after two such stops, span is 3 and they land on 30% and 60%. The first stop has a
        // position, so k - 1 exists.
        const StopPosition a = table[k - 1].position, b = table[next].position;
        const double span = double(next - (k - 1));
        for (std::size_t m = k; m < next; ++m) {
            const double t = double(m - (k - 1)) / span;
            table[m].position = {a.px + (b.px - a.px) * t, a.fraction + (b.fraction - a.fraction) * t};
            table[m].hasPosition = true;
        }
        k = next + 1;
    }

    const std::uint32_t budget = Css::GradientSegmentBudget(std::uint32_t(n));
    std::uint32_t previousEnd = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const StopEntry& from = table[k];
        const StopEntry& to = table[k + 1];
        // The ends are taken from the interpolation and not from the stop's own colour, so they
        // match the samples between them. A stop's colour can thus differ between the segment that
        // ends there and the one that starts there.
        const std::uint32_t a = Css::PackRgba(Css::InterpolateForGradient(from.colour, to.colour, space, hue, 0));
        const std::uint32_t b = Css::PackRgba(Css::InterpolateForGradient(from.colour, to.colour, space, hue, 1));
        const StopPosition S = from.position, E = to.position;
        // A shared stop is written once when both segments agree on its colour, else twice at one
        // position. The first segment is told by k, since 0 is also a valid packed colour.
        if (k == 0 || a != previousEnd) stop(a, S);
        previousEnd = b;
        // Two stops at the same place give a hard edge with nothing to sample.
        const bool after = E.px > S.px || E.fraction > S.fraction;
        double exponent = 1;
        bool sample = after;
        if (after && from.hasHint) {
            const StopPosition H = from.hint;
            // hp is the pixel part and hq the fraction part of the hint's distance from the start;
            // dx and dp are the same for the whole segment.
            const double dp = E.fraction - S.fraction, dx = E.px - S.px, hp = H.px - S.px, hq = H.fraction - S.fraction;
            double fraction = 0;
            bool found = false;
            if (dp != 0 && dx != 0) {
                // With both units in play, the hint has one place on the segment only if its parts
                // are in the same proportion, within a small tolerance. For a segment of 100px
                // plus 50%, a hint at 20px plus 10% gives 10 - 10 = 0 and a fraction of 0.2.
                found = std::fabs(dp * dx) * 1e-9 >= std::fabs(hp * dp - hq * dx);
                fraction = hp / dx;
            } else if (dp != 0) {
                found = hp == 0;
                fraction = hq / dp;
            } else {
                // The segment has some length, so dx is not zero when dp is, and the division
                // holds.
                found = hq == 0;
                fraction = hp / dx;
            }
            if (!found) {
                ReportUnsupportedValue(e, ImageProperty(), whole);
                // A hint that cannot be placed is passed on as it is, and the engine blends this
                // segment itself.
                ScratchString::AppendText(s, ", ");
                ScratchString::AppendLengthPct(s, H.px, H.fraction);
                sample = false;
            } else if (fraction <= 0) {
                // A hint on the start switches to the end colour at once; one on the end holds the
                // start colour until there. Both are handled apart because the logarithm below has
                // no use for 0 or 1.
                stop(b, S);
                sample = false;
            } else if (fraction >= 1) {
                stop(a, E);
                sample = false;
            } else {
                // Chosen so that fraction raised to exponent is 0.5, putting the halfway colour on
                // the hint: a hint at 0.25 gives 0.5, and the square root of 0.25 is 0.5.
                exponent = std::log(0.5) / std::log(fraction);
            }
        }
        if (sample) {
            // The key leaves out the positions, so segments with equal colours and settings can
            // share a ramp wherever they lie.
            const Css::GradientSegmentKey key{from.colour, to.colour, space, hue, exponent, budget};
            // Sample positions are relative to the segment: 0.5 between 20% and 60% is written at
            // 40%.
            for (const Css::GradientSample& at : GradientRamps().Get(key))
                stop(at.color, {S.px + (E.px - S.px) * at.position, S.fraction + (E.fraction - S.fraction) * at.position});
        }
        stop(b, E);
    }
    return true;
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
