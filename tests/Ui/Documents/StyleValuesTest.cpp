/*
 * Checks the readers that turn style text into paint, clip and transform data, from the token
 * splitters up to whole property values. Readers for a single value return an optional, while
 * those for a whole property return a bool, fill an output object and explain a refusal in a
 * message. Background layers have to be read first, because the size, repeat, box and position
 * functions only rewrite fields of layers already in the UiPaintData. Bg and BgFail wrap that
 * first step for the gradient and background tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "Ui/Documents/StyleValues.h"

using namespace Oskeldar::Quorvane::Ui;
namespace S = UiStyleParser;

namespace {

// Packs red into the lowest byte and alpha into the highest. Arguments must stay within 0 to 255,
// since a larger one would spill into the next channel.
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 8) | (b << 16) | (a << 24); }

// A length is a pixel part plus a percent part, and both may be set: (-8, 100) stands for 100%
// minus 8px.
UiLengthPct StyleValuesL(float px, float pct) { return {px, pct}; }

UiPaintData Bg(const std::string& value) {
    UiPaintData p;
    std::string m;
    EXPECT_TRUE(S::ReadBackgroundLayers(value, p, m)) << value << ": " << m;
    return p;
}

// A refused value must leave no layers or stops behind, even if an earlier layer in the list was
// readable, as in "linear-gradient(red, blue), ,".
std::string BgFail(const std::string& value) {
    UiPaintData p;
    std::string m;
    EXPECT_FALSE(S::ReadBackgroundLayers(value, p, m)) << value;
    EXPECT_TRUE(p.layers.empty());
    EXPECT_TRUE(p.stops.empty());
    return m;
}

}  // namespace

TEST(StyleTokens, Splitting) {
    // Separators inside brackets or quotes do not split, and the pieces come back trimmed.
    EXPECT_EQ(S::SplitList("a(b, c), d", ','), (std::vector<std::string>{"a(b, c)", "d"}));
    EXPECT_EQ(S::SplitList("'x, y', z", ','), (std::vector<std::string>{"'x, y'", "z"}));
    // A comma list keeps empty items, which lets callers refuse a stray comma. Splitting on space,
    // as below, treats runs of blanks and tabs as one gap and drops empties.
    EXPECT_EQ(S::SplitList("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(S::SplitList("", ','), (std::vector<std::string>{""}));
    EXPECT_TRUE(S::SplitList(" \t\n", ' ').empty());
    EXPECT_EQ(S::SplitList("  a \t b(c d)  ", ' '), (std::vector<std::string>{"a", "b(c d)"}));
    EXPECT_EQ(S::SplitList("a) b, c", ','), (std::vector<std::string>{"a) b, c"}));  // negative depth hides separators
    EXPECT_EQ(S::SplitArgs("10px, 20px"), S::SplitArgs("10px 20px"));
    EXPECT_EQ(S::Unquote(" 'abc' "), "abc");
    // Quotes are removed only as a matching pair; otherwise the text is returned with its quotes.
    EXPECT_EQ(S::Unquote("'abc\""), "'abc\"");
    std::string name, args;
    EXPECT_TRUE(S::SplitCall("calc( 1px )", name, args));
    EXPECT_EQ(name, "calc");
    EXPECT_EQ(args, " 1px ");
    EXPECT_FALSE(S::SplitCall("(1px)", name, args));
    EXPECT_FALSE(S::SplitCall("f(1px", name, args));
    // The keyword matches in any letter case and only its first occurrence splits, so the later
    // "at" stays among the words after it.
    S::KeywordSplit ks = S::SplitAtKeyword({"circle", "AT", "left", "at"}, "at");
    EXPECT_TRUE(ks.seen);
    EXPECT_EQ(ks.before, (std::vector<std::string>{"circle"}));
    EXPECT_EQ(ks.after, (std::vector<std::string>{"left", "at"}));
}

TEST(StyleTokens, NumbersLengthsAngles) {
    double v = 0;
    std::string unit;
    // The exponent is taken as part of the number and the unit is lowercased.
    ASSERT_TRUE(S::SplitNumberUnit("1e2PX", v, unit));
    EXPECT_EQ(v, 100);
    EXPECT_EQ(unit, "px");
    // An e with no digits after it belongs to the unit, so this is 5 and "em" rather than a broken
    // exponent.
    ASSERT_TRUE(S::SplitNumberUnit("5em", v, unit));
    EXPECT_EQ(unit, "em");
    EXPECT_FALSE(S::SplitNumberUnit("1.2.3px", v, unit));
    EXPECT_FALSE(S::SplitNumberUnit("-", v, unit));
    EXPECT_FALSE(S::SplitNumberUnit("1e999px", v, unit));

    EXPECT_EQ(S::ReadLength("calc( 100%  -  8px )"), StyleValuesL(-8, 100));
    // Terms can be added without calc() and without spaces. The minus in 2e-1 belongs to the
    // exponent, so the sum is -10 + 0.2 = -9.8 pixels.
    EXPECT_EQ(S::ReadLength("50%-10px+2e-1px"), StyleValuesL(-9.8f, 50));
    EXPECT_EQ(S::ReadLength("1e2px"), StyleValuesL(100, 0));
    EXPECT_EQ(S::ReadLength("7"), StyleValuesL(7, 0));
    // Only sums of px, percent and bare numbers are read, so products, nested brackets and other
    // units or functions are refused.
    for (const char* bad : {"min(10px, 5%)", "10em", "", "calc()", "calc(2*3px)", "calc((1px))", "-", "5%%"})
        EXPECT_FALSE(S::ReadLength(bad)) << bad;

    // Zero is the one bare number taken as an angle here; a bare 5 is refused.
    EXPECT_EQ(S::ReadAngle("0"), 0.0f);
    EXPECT_FALSE(S::ReadAngle("5"));
    EXPECT_EQ(S::ReadAngle("0.5turn"), 180.0f);
    // A full turn is 400 grad, so 100 grad is a quarter turn.
    EXPECT_FLOAT_EQ(*S::ReadAngle("100grad"), 90.0f);
    EXPECT_FLOAT_EQ(*S::ReadAngle("3.141592653589793rad"), 180.0f);
    EXPECT_EQ(S::ReadAngle("90DEG"), 90.0f);
    EXPECT_EQ(S::ReadScaleFactor("50%"), 0.5f);
    EXPECT_FALSE(S::ReadScaleFactor("2px"));
    EXPECT_EQ(S::ReadPxLength("3px"), 3.0f);
    EXPECT_FALSE(S::ReadPxLength("3%"));
}

TEST(StyleTokens, Positions) {
    auto pos = [](const std::string& t) { return S::ReadOrigin(t); };
    // A lone vertical keyword sets y, and x falls back to 50%.
    EXPECT_EQ(pos("bottom"), (UiPosition{StyleValuesL(0, 50), StyleValuesL(0, 100)}));
    // The two words trade places when the second is a horizontal keyword. Here x comes from
    // "right", 100%, and y from "left", 0%.
    EXPECT_EQ(pos("left right"), (UiPosition{StyleValuesL(0, 100), StyleValuesL(0, 0)}));
    EXPECT_EQ(pos("top left"), (UiPosition{StyleValuesL(0, 0), StyleValuesL(0, 0)}));
    EXPECT_EQ(pos("left top"), (UiPosition{StyleValuesL(0, 0), StyleValuesL(0, 0)}));
    EXPECT_EQ(pos("center left"), (UiPosition{StyleValuesL(0, 0), StyleValuesL(0, 50)}));
    EXPECT_EQ(pos("left center"), (UiPosition{StyleValuesL(0, 0), StyleValuesL(0, 50)}));
    // The same swap applies to a length: "left" becomes x and the 10px moves to y.
    EXPECT_EQ(pos("10px left"), (UiPosition{StyleValuesL(0, 0), StyleValuesL(10, 0)}));
    EXPECT_EQ(pos("25% 75%"), (UiPosition{StyleValuesL(0, 25), StyleValuesL(0, 75)}));
    EXPECT_EQ(pos("RIGHT"), (UiPosition{StyleValuesL(0, 100), StyleValuesL(0, 50)}));
    EXPECT_FALSE(pos("left top center"));
    EXPECT_FALSE(pos(""));
    EXPECT_FALSE(pos("middle"));
}

TEST(StyleTokens, Colours) {
    EXPECT_EQ(S::ReadColour("#fff"), 0xFFFFFFFFu);
    // Short hex digits are doubled, so the alpha digit 8 becomes 0x88, which is 136.
    EXPECT_EQ(S::ReadColour("#0008"), Rgba(0, 0, 0, 136));
    EXPECT_EQ(S::ReadColour("#11223380"), Rgba(0x11, 0x22, 0x33, 0x80));
    EXPECT_EQ(S::ReadColour("RED"), Rgba(255, 0, 0, 255));
    EXPECT_EQ(S::ReadColour(" orange "), Rgba(255, 165, 0, 255));
    EXPECT_EQ(S::ReadColour("Transparent"), 0u);
    // Channels are clamped, 300 to 255 and -5 to 0. Half of 255 is 127.5, which rounds up to 128.
    EXPECT_EQ(S::ReadColour("rgb(300, -5, 50%)"), Rgba(255, 0, 128, 255));
    EXPECT_EQ(S::ReadColour("rgba(255, 0, 0, 0.5)"), Rgba(255, 0, 0, 128));
    EXPECT_EQ(S::ReadColour("rgb(255 0 0 / 50%)"), Rgba(255, 0, 0, 128));
    // Colour names and keywords ignore letter case, but the function name does not, so
    // "RGB(1,2,3)" is refused. Hex colours of five or seven digits are refused as well.
    for (const char* bad : {"#12345", "#1234567", "#GGG", "RGB(1,2,3)", "rgb(1, 2)", "rgb(1, 2, 3, 4, 5)", "hsl(1,2,3)",
                            "rgb(1px, 2, 3)", "", "currentcolor"})
        EXPECT_FALSE(S::ReadColour(bad)) << bad;
}

TEST(Gradients, Layers) {
    UiPaintData p = Bg("linear-gradient(red, blue)");
    ASSERT_EQ(p.layers.size(), 1u);
    // With no direction given, the layer gets sides 8 along with 180 degrees. An explicit angle,
    // as in the next gradient, sets sides to 0.
    EXPECT_EQ(p.layers[0].sides, 8);
    EXPECT_EQ(p.layers[0].angle, 180.0f);
    ASSERT_EQ(p.stops.size(), 2u);
    EXPECT_EQ(p.stops[0].kind, 0);
    EXPECT_EQ(p.stops[1].colour, Rgba(0, 0, 255, 255));

    p = Bg("repeating-linear-gradient(45deg, red 0 10px, blue 10px 20px)");
    EXPECT_EQ(p.layers[0].repeating, 1);
    EXPECT_EQ(p.layers[0].sides, 0);
    EXPECT_EQ(p.layers[0].angle, 45.0f);
    // A colour with two positions becomes two stops of that colour, so two colours give four stops
    // here.
    ASSERT_EQ(p.stops.size(), 4u);
    for (const UiPaintStop& s : p.stops) EXPECT_EQ(s.kind, 2);
    EXPECT_EQ(p.stops[3].position, StyleValuesL(20, 0));

    p = Bg("linear-gradient(red, 30%, blue)");
    ASSERT_EQ(p.stops.size(), 3u);
    // A position without a colour is kept in the stop list as a hint with its own kind.
    EXPECT_EQ(p.stops[1].kind, 3);
    EXPECT_EQ(p.stops[1].position, StyleValuesL(0, 30));
    EXPECT_EQ(Bg("linear-gradient(to top left, red, blue)").layers[0].sides, 5);

    // One length alone means a circle: it fills both radii, and extent 4 marks them as given
    // explicitly.
    p = Bg("radial-gradient(10px, red, blue)");
    EXPECT_EQ(p.layers[0].shape, 1);
    EXPECT_EQ(p.layers[0].extent, 4);
    EXPECT_EQ(p.layers[0].rx, StyleValuesL(10, 0));
    EXPECT_EQ(p.layers[0].ry, StyleValuesL(10, 0));
    p = Bg("radial-gradient(farthest-side at left, red, blue)");
    EXPECT_EQ(p.layers[0].extent, 3);
    EXPECT_EQ(p.layers[0].cx, StyleValuesL(0, 0));
    EXPECT_EQ(p.layers[0].cy, StyleValuesL(0, 50));
    p = Bg("radial-gradient(ellipse 10px 20% at 5px 6px, red, blue)");
    EXPECT_EQ(p.layers[0].shape, 0);
    EXPECT_EQ(p.layers[0].ry, StyleValuesL(0, 20));
    EXPECT_EQ(p.layers[0].cy, StyleValuesL(6, 0));

    p = Bg("conic-gradient(from 90deg at 25% 75%, red, blue 90deg)");
    EXPECT_EQ(p.layers[0].kind, 2);
    EXPECT_EQ(p.layers[0].from, 90.0f);
    EXPECT_EQ(p.layers[0].cx, StyleValuesL(0, 25));
    // Conic stop angles are stored as a percentage of the turn: 90 / 360 is 25%.
    EXPECT_FLOAT_EQ(p.stops[1].position.pct, 25.0f);

    // Two layers keep their own stop ranges.
    p = Bg("linear-gradient(red, blue), conic-gradient(red 10%, lime, blue)");
    ASSERT_EQ(p.layers.size(), 2u);
    // The layers share one stop list. The first uses entries 0 and 1, so the second starts at 2
    // and covers three.
    EXPECT_EQ(p.layers[1].first_stop, 2u);
    EXPECT_EQ(p.layers[1].stop_count, 3u);
    EXPECT_TRUE(Bg("NONE").layers.empty());
}

TEST(Gradients, Refusals) {
    struct Case {
        const char* value;
        const char* message;
    };
    // Function names are case-sensitive, and the "repeating-" prefix is cut off before the name is
    // quoted. "red 0 50%" expands to two positions but still counts as one colour stop. A leading
    // position is read as a prelude, not as a hint, and a hint must be a single position standing
    // between two colour stops. An empty layer after a stray comma is refused by its empty text.
    const Case cases[] = {
        {"red", "'red' is not a gradient function"},
        {"Linear-Gradient(red, blue)", "'Linear-Gradient' is not linear-, radial- or conic-gradient()"},
        {"repeating-foo(red, blue)", "'foo' is not linear-, radial- or conic-gradient()"},
        {"linear-gradient(red 0 50%)", "a gradient needs two colour stops and cannot end on a hint"},
        {"linear-gradient(red, 30%)", "a gradient needs two colour stops and cannot end on a hint"},
        {"linear-gradient(30%, red, blue)", "'30%' is not a valid linear-gradient() prelude"},
        {"linear-gradient(to left right, red, blue)", "'to left right' is not a valid linear-gradient() prelude"},
        {"radial-gradient(circle 10px 20px, red, blue)", "'circle 10px 20px' is not a valid radial-gradient() prelude"},
        {"conic-gradient(red, blue 10px)", "'10px' is not a stop position"},
        {"linear-gradient()", "a colour stop is '<colour> [<position> [<position>]]': ''"},
        {"linear-gradient(red 1px 2px 3px, blue)", "a colour stop is '<colour> [<position> [<position>]]': 'red 1px 2px 3px'"},
        {"linear-gradient(red, 10px 20px, blue)", "'10px' is not a colour"},
        {"linear-gradient(red, 10%, 20%, blue)", "'20%' is neither a colour stop nor a hint between two"},
        {"linear-gradient(red, blue), ,", "'' is not a gradient function"},
    };
    for (const Case& c : cases) EXPECT_EQ(BgFail(c.value), c.message) << c.value;
}

TEST(Backgrounds, TileKeys) {
    UiPaintData p = Bg("linear-gradient(red, blue), linear-gradient(red, blue), linear-gradient(red, blue)");
    std::string m;
    // A list shorter than the layers is repeated, so the third layer takes item 2 % 2 = 0, which
    // is 10px. A single length sets the width and leaves the height automatic.
    ASSERT_TRUE(S::ApplyBgSize("10px, 20px", p, m));
    EXPECT_EQ(p.layers[0].width, StyleValuesL(10, 0));
    EXPECT_EQ(p.layers[1].width, StyleValuesL(20, 0));
    EXPECT_EQ(p.layers[2].width, StyleValuesL(10, 0));
    EXPECT_EQ(p.layers[2].height_auto, 1);
    EXPECT_EQ(p.layers[2].width_auto, 0);

    UiPaintData one = Bg("linear-gradient(red, blue)");
    // With one layer only the first item has an effect. The next call must clear this mode again,
    // because the functions write over the same layer.
    ASSERT_TRUE(S::ApplyBgSize("cover, contain", one, m));
    EXPECT_EQ(one.layers[0].size_mode, 1);
    ASSERT_TRUE(S::ApplyBgSize("auto 50%", one, m));
    EXPECT_EQ(one.layers[0].size_mode, 0);
    EXPECT_EQ(one.layers[0].width_auto, 1);
    EXPECT_EQ(one.layers[0].height, StyleValuesL(0, 50));
    EXPECT_FALSE(S::ApplyBgSize("cover contain", one, m));
    EXPECT_EQ(m, "bgsize= cannot read 'cover contain'");
    // The cover keyword has to stand alone in its item and cannot be paired with a length.
    EXPECT_FALSE(S::ApplyBgSize("cover 10px", one, m));

    // The first word is for x and the second for y, with 1 meaning no repeat. The single word
    // repeat-y therefore switches off x.
    ASSERT_TRUE(S::ApplyBgRepeat("no-repeat repeat", one, m));
    EXPECT_EQ(one.layers[0].repeat_x, 1);
    EXPECT_EQ(one.layers[0].repeat_y, 0);
    ASSERT_TRUE(S::ApplyBgRepeat("repeat-y", one, m));
    EXPECT_EQ(one.layers[0].repeat_x, 1);
    EXPECT_FALSE(S::ApplyBgRepeat("Repeat", one, m));
    EXPECT_FALSE(S::ApplyBgRepeat("repeat-z", one, m));
    EXPECT_EQ(m, "bgrepeat= cannot read 'repeat-z'");

    // The copy shows that a list is applied whole or not at all. The first item is readable and
    // would land on this layer, yet the bad second item must keep it from changing.
    const UiPaintLayer before = one.layers[0];
    EXPECT_FALSE(S::ApplyBgBox("content-box, bogus", 0, one, m));
    EXPECT_EQ(m, "bgorigin= cannot read 'bogus'");
    EXPECT_EQ(one.layers[0], before);
    // The index argument chooses the field: 0 is the origin and 1 the clip. Setting the clip
    // leaves the origin at 1.
    ASSERT_TRUE(S::ApplyBgBox("content-box", 1, one, m));
    EXPECT_EQ(one.layers[0].clip, 2);
    EXPECT_EQ(one.layers[0].origin, 1);

    ASSERT_TRUE(S::ApplyBgPos("left, right bottom", one, m));
    EXPECT_EQ(one.layers[0].pos_x, StyleValuesL(0, 0));
    EXPECT_EQ(one.layers[0].pos_y, StyleValuesL(0, 50));
    // The trailing comma yields an empty item, which is refused even though the only layer would
    // not use it.
    EXPECT_FALSE(S::ApplyBgPos("left,", one, m));
    EXPECT_EQ(m, "bgpos= cannot read ''");
}

TEST(Shadows, BoxAndText) {
    UiPaintData p;
    std::string m;
    ASSERT_TRUE(S::ReadShadows("2px 3px", p, m));
    ASSERT_EQ(p.shadows.size(), 1u);
    // Blur and spread default to 0, the colour to opaque black, and the shadow is drawn outside.
    EXPECT_EQ(p.shadows[0], (UiBoxShadow{2, 3, 0, 0, Rgba(0, 0, 0, 255), 0}));
    ASSERT_TRUE(S::ReadShadows("inset 0 0 4px 2px rgba(0, 0, 0, 0.5), 1px 1px red", p, m));
    // Each successful read replaces the list. If it were appended to, the earlier shadow would
    // make this three.
    ASSERT_EQ(p.shadows.size(), 2u);
    EXPECT_EQ(p.shadows[0], (UiBoxShadow{0, 0, 4, 2, Rgba(0, 0, 0, 128), 1}));
    EXPECT_EQ(p.shadows[1].colour, Rgba(255, 0, 0, 255));
    // The colour may sit between the lengths, which are still taken in order as x and then y.
    ASSERT_TRUE(S::ReadShadows("1px red 2px", p, m));
    EXPECT_EQ(p.shadows[0].y, 2.0f);
    ASSERT_TRUE(S::ReadShadows("1px 2px 3px -4px", p, m));
    EXPECT_EQ(p.shadows[0].spread, -4.0f);
    // A refusal empties the list, including shadows left by an earlier successful read. This
    // differs from the background functions, which leave their layers as they were.
    for (const char* bad : {"1px", "1px 2px 3px 4px 5px", "1px 2px red blue", "1px 2px 50%", "inset inset 1px 1px", "1px 1px,"}) {
        EXPECT_FALSE(S::ReadShadows(bad, p, m)) << bad;
        EXPECT_TRUE(p.shadows.empty());
    }
    // A negative blur has its own message, while a negative spread is accepted above.
    EXPECT_FALSE(S::ReadShadows("1px 2px -3px", p, m));
    EXPECT_EQ(m, "a shadow blur cannot be negative: '1px 2px -3px'");
    EXPECT_FALSE(S::ReadShadows("1px", p, m));
    EXPECT_EQ(m, "shadow= is '[inset] <x> <y> [<blur> [<spread>]] [<colour>]': '1px'");
    ASSERT_TRUE(S::ReadShadows("NONE", p, m));
    EXPECT_TRUE(p.shadows.empty());

    ASSERT_TRUE(S::ReadTextShadows("1px 1px 2px #000", p, m));
    EXPECT_EQ(p.text_shadows[0], (UiTextShadow{1, 1, 2, Rgba(0, 0, 0, 255)}));
    // Text shadows have no spread, so a fourth length is refused, and so is the inset keyword.
    EXPECT_FALSE(S::ReadTextShadows("1px 1px 2px 3px", p, m));
    EXPECT_EQ(m, "tshadow= is '<x> <y> [<blur>] [<colour>]': '1px 1px 2px 3px'");
    EXPECT_FALSE(S::ReadTextShadows("inset 1px 1px", p, m));
    EXPECT_FALSE(S::ReadTextShadows("1px 1px -1px", p, m));
    ASSERT_TRUE(S::ReadTextShadows("none", p, m));
    EXPECT_TRUE(p.text_shadows.empty());
}

TEST(ClipShapes, Forms) {
    UiClipShape c;
    std::string m;
    ASSERT_TRUE(S::ReadClip("circle(50% at 25% 75%)", c, m));
    EXPECT_EQ(c.kind, 2);
    // Radius kind 4 means an explicit length, while the other kinds tested here come from keywords
    // or the default.
    EXPECT_EQ(c.rx_kind, 4);
    EXPECT_EQ(c.rx, StyleValuesL(0, 50));
    EXPECT_EQ(c.cx, StyleValuesL(0, 25));
    EXPECT_EQ(c.cy, StyleValuesL(0, 75));
    ASSERT_TRUE(S::ReadClip("circle()", c, m));
    EXPECT_EQ(c.rx_kind, 1);
    // The centre is back at 50% although the previous read left 25%, so reusing the same object
    // carries nothing over here.
    EXPECT_EQ(c.cx, StyleValuesL(0, 50));
    ASSERT_TRUE(S::ReadClip("ellipse(farthest-side 10px)", c, m));
    EXPECT_EQ(c.rx_kind, 3);
    EXPECT_EQ(c.ry_kind, 4);
    // Two insets fill top and bottom, then right and left, in the order top, right, bottom, left.
    // The radii before the slash are horizontal and those after it vertical.
    ASSERT_TRUE(S::ReadClip("inset(10px 20px round 5px / 2px)", c, m));
    EXPECT_EQ(c.kind, 1);
    EXPECT_EQ(c.inset[0], StyleValuesL(10, 0));
    EXPECT_EQ(c.inset[1], StyleValuesL(20, 0));
    EXPECT_EQ(c.inset[2], StyleValuesL(10, 0));
    EXPECT_EQ(c.inset[3], StyleValuesL(20, 0));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c.radius_x[i], StyleValuesL(5, 0));
        EXPECT_EQ(c.radius_y[i], StyleValuesL(2, 0));
    }
    // With three values the missing fourth copies the second, so the left inset is 2px. Corner
    // radii are filled the same way, and without a slash the vertical ones copy the horizontal
    // ones.
    ASSERT_TRUE(S::ReadClip("inset(1px 2px 3px round 1px 2px 3px)", c, m));
    EXPECT_EQ(c.inset[3], StyleValuesL(2, 0));
    EXPECT_EQ(c.inset[2], StyleValuesL(3, 0));
    EXPECT_EQ(c.radius_x[3], StyleValuesL(2, 0));
    EXPECT_EQ(c.radius_x[2], StyleValuesL(3, 0));
    EXPECT_EQ(c.radius_y[1], StyleValuesL(2, 0));
    ASSERT_TRUE(S::ReadClip("polygon(evenodd, 0 0, 100% 0, 50% 100%)", c, m));
    EXPECT_EQ(c.kind, 4);
    EXPECT_EQ(c.fill_rule, 1);
    // Points are stored as a flat run of x and y lengths, so three corners give six entries.
    EXPECT_EQ(c.points.size(), 6u);
    ASSERT_TRUE(S::ReadClip("path('M0,0 L10,0 L0,10 Z')", c, m));
    EXPECT_EQ(c.kind, 5);
    // Stops the test here when no path was built, since the next line dereferences it.
    ASSERT_TRUE(c.path);
    EXPECT_EQ(c.path->PathCount(), 1u);
    ASSERT_TRUE(S::ReadClip("path(evenodd, \"M0 0 L1 1\")", c, m));
    EXPECT_EQ(c.fill_rule, 1);
    ASSERT_TRUE(S::ReadClip("url('#mask')", c, m));
    EXPECT_EQ(c.ref, "mask");
    UiClipShape a, b;
    ASSERT_TRUE(S::ReadClip("circle(1px) padding-box", a, m));
    ASSERT_TRUE(S::ReadClip("padding-box circle(1px)", b, m));
    EXPECT_EQ(a.box, 1);
    EXPECT_EQ(b.box, 1);
    EXPECT_EQ(a.rx, b.rx);
    ASSERT_TRUE(S::ReadClip("None", c, m));
    EXPECT_EQ(c.kind, 0);

    struct Case {
        const char* value;
        const char* message;
    };
    // An ellipse needs two radii, inset() an offset before "round", a polygon three points, and
    // path() a quoted string. Errors inside the path text come through from the path parser,
    // counting characters from the start of that text. A second shape or box keyword is refused,
    // and the message names the second one.
    const Case cases[] = {
        {"ellipse(10px)", "clip= cannot read 'ellipse(10px)'"},
        {"circle(closest-corner)", "clip= cannot read 'circle(closest-corner)'"},
        {"inset(round 5px)", "clip= cannot read 'inset(round 5px)'"},
        {"polygon(0 0, 1px 1px)", "clip= cannot read 'polygon(0 0, 1px 1px)'"},
        {"path(M0,0 L10,0)", "clip= cannot read 'path(M0,0 L10,0)'"},
        {"path('L1 1')", "path data starts with M or m at character 2 of d="},
        {"url(#)", "clip= cannot read 'url(#)'"},
        {"padding-box", "clip= names no shape"},
        {"", "clip= names no shape"},
        {"circle() circle()", "clip= cannot read 'circle()'"},
        {"border-box content-box circle()", "clip= cannot read 'content-box'"},
        {"square(1px)", "clip= cannot read 'square(1px)'"},
    };
    for (const Case& cs : cases) {
        EXPECT_FALSE(S::ReadClip(cs.value, c, m)) << cs.value;
        EXPECT_EQ(m, cs.message) << cs.value;
    }
}

TEST(Transforms, Functions) {
    UiTransform2D t;
    std::string m;
    ASSERT_TRUE(S::ReadTransform("translate(10px) rotate(90deg)", t, m));
    // The comparison is exact, so a quarter turn must give true zeros. A cosine computed from a
    // rounded pi would leave a tiny remainder.
    EXPECT_EQ(t, (UiTransform2D{0, 1, -1, 0, 10, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(S::ReadTransform("rotate(-90deg)", t, m));
    EXPECT_EQ(t.b, -1.0f);
    EXPECT_EQ(t.c, 1.0f);
    ASSERT_TRUE(S::ReadTransform("rotate(0.5turn)", t, m));
    EXPECT_EQ(t.a, -1.0f);
    EXPECT_EQ(t.b, 0.0f);
    ASSERT_TRUE(S::ReadTransform("translate(50%, 10px)", t, m));
    // Percentages are kept apart from pixels because the box size is not known when the text is
    // read. They go into the box-shift fields, here ew for the horizontal move, while 10px goes to
    // f.
    EXPECT_EQ(t.ew, 50.0f);
    EXPECT_EQ(t.f, 10.0f);
    ASSERT_TRUE(S::ReadTransform("scale(50%)", t, m));
    EXPECT_EQ(t.a, 0.5f);
    EXPECT_EQ(t.d, 0.5f);
    ASSERT_TRUE(S::ReadTransform("matrix(1, 0, 0, 1, 5, 0) boxshift(1 2 3 4)", t, m));
    EXPECT_EQ(t, (UiTransform2D{1, 0, 0, 1, 5, 0, 1, 2, 3, 4}));
    // Functions apply right to left: scale first, then translate.
    ASSERT_TRUE(S::ReadTransform("translatex(10px) scale(2, 3)", t, m));
    EXPECT_EQ(t, (UiTransform2D{2, 0, 0, 3, 10, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(S::ReadTransform("scale(2) translatey(5px)", t, m));
    // The move happens before the scaling, so 5px is doubled to 10.
    EXPECT_EQ(t.f, 10.0f);
    ASSERT_TRUE(S::ReadTransform("skewx(45deg)", t, m));
    // The tangent of 45 degrees need not come out as exactly 1 in floating point, so this allows a
    // small error.
    EXPECT_FLOAT_EQ(t.c, 1.0f);
    ASSERT_TRUE(S::ReadTransform("skew(0, 45deg)", t, m));
    EXPECT_FLOAT_EQ(t.b, 1.0f);
    ASSERT_TRUE(S::ReadTransform("none", t, m));
    EXPECT_EQ(t, UiTransform2D{});
    // Function names are case-sensitive, matrix() takes bare numbers only, and a non-zero angle
    // needs a unit.
    for (const char* bad : {"translateX(5px)", "translate(1px, 2px, 3px)", "matrix(1, 0, 0, 1, 5px, 0)", "rotate(45)",
                            "scale()", "translate", "perspective(10px)"}) {
        EXPECT_FALSE(S::ReadTransform(bad, t, m)) << bad;
        EXPECT_EQ(m, std::string("transform= cannot read '") + bad + "'");
    }
    // Compose against a direct point mapping.
    UiTransform2D A{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, B{-1, 0.5f, 2, 1, 3, -2, 1, 1, -1, 2};
    // Composing must equal applying B and then A, including the percentage parts. B's shifts
    // therefore pass through A's linear part: the composed ew has to be A.a * B.ew + A.c * B.fw +
    // A.ew.
    const UiTransform2D C = UiTransform2D::Compose(A, B);
    // Width and height differ, so mixing up the two box axes would change the result.
    const float x = 3, y = -2, W = 100, H = 50;
    auto map = [&](const UiTransform2D& T, float px, float py, float& ox, float& oy) {
        ox = T.a * px + T.c * py + T.e + T.ew * W / 100 + T.eh * H / 100;
        oy = T.b * px + T.d * py + T.f + T.fw * W / 100 + T.fh * H / 100;
    };
    float bx, by, ax, ay, cx, cy;
    map(B, x, y, bx, by);
    // A's linear part and translations applied to B's result, with B's box shifts carried.
    ax = A.a * bx + A.c * by + A.e + A.ew * W / 100 + A.eh * H / 100;
    ay = A.b * bx + A.d * by + A.f + A.fw * W / 100 + A.fh * H / 100;
    map(C, x, y, cx, cy);
    // Both routes round float sums in a different order, so they are compared with a tolerance.
    EXPECT_NEAR(cx, ax, 1e-3);
    EXPECT_NEAR(cy, ay, 1e-3);
}

TEST(StylePositions, FitAndOrigin) {
    EXPECT_EQ(S::ReadFitPosition(" right  top "), (UiPosition{StyleValuesL(0, 100), StyleValuesL(0, 0)}));
    // Words are split outside brackets only, so the spaces in calc() do not add words, and the
    // bare 0 is accepted as a length.
    EXPECT_EQ(S::ReadOrigin("calc(50% + 2px) 0"), (UiPosition{StyleValuesL(2, 50), StyleValuesL(0, 0)}));
}
