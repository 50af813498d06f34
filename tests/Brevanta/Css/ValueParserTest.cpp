/*
 * Feeds short value texts to the CSS value parser and checks the typed values, the outcome code of
 * a refusal and what is left in the context's tables. Most tests go through one fixture, which
 * resets its StyleContext, tokenizes the text, calls ValueParser::ParseValue and copies out the
 * new declarations. A list, sum, function or text value holds only a position in the context's
 * tables, so it has to be read before the next parse resets them. Other tests build a ValueParser
 * straight over the tokens to reach its single steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/Tokenizer.h"
#include "Css/ValueParser.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Css;

namespace {

// The lookup result is dereferenced without a check, so the name must be a known property.
uint16_t P(const char* n) { return *CssProperties::Find(n); }
uint16_t ValueParserKw(const char* n) { return *CssKeywords::Find(n); }

// Keeps three results apart: a hard failure, where ParseValue returns an error and the other
// fields stay at their defaults; a refusal, where accepted is false and outcome tells why; and an
// accepted value with its declarations.
struct ValueParserParsed {
    bool hardFailure = false;
    bool accepted = false;
    uint8_t outcome = 0;
    std::vector<DeclarationRecord> decls;
};

struct ValueParserFixture {
    StyleContext ctx = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());

    ValueParserParsed Parse(const char* property, std::string_view text) {
        // Starts each parse from empty tables. Values returned by an earlier call keep their old
        // positions, so reading their items after this gives the wrong data.
        ctx.Reset();
        EXPECT_TRUE(Tokenize(text, ctx._tokens, ctx._text));
        const uint32_t before = ctx._declarations.count;
        // The end bound leaves out the last token. Tokenize must produce at least one token even
        // for empty text, or count - 1 would wrap around.
        auto r = ValueParser::ParseValue(ctx, P(property), 0, ctx._tokens.count - 1, 0);
        ValueParserParsed out;
        if (!r) {
            out.hardFailure = true;
            return out;
        }
        out.accepted = r->accepted;
        out.outcome = r->outcome;
        // Declarations are copied out because the next Parse resets the table they live in. Their
        // list items and text are not copied with them.
        for (uint32_t i = before; i < ctx._declarations.count; ++i) out.decls.push_back(ctx._declarations[i]);
        return out;
    }
    // The single declared value of an accepted parse.
    CssValue One(const char* property, std::string_view text) {
        const ValueParserParsed p = Parse(property, text);
        EXPECT_TRUE(p.accepted) << property << ": " << text << " outcome " << int(p.outcome);
        EXPECT_EQ(p.decls.size(), 1u) << text;
        // With no declaration a default value is returned, so the test goes on and reports a
        // mismatch instead of reading past an empty vector.
        return p.decls.empty() ? CssValue{} : p.decls[0].value;
    }
    // Returns the reason code rather than checking it, so that each caller can tell invalid,
    // unsupported, unknown identifier and no grammar apart.
    uint8_t Refused(const char* property, std::string_view text) {
        const ValueParserParsed p = Parse(property, text);
        EXPECT_FALSE(p.accepted) << property << ": " << text;
        EXPECT_TRUE(p.decls.empty());
        return p.outcome;
    }
    // Works for lists, sums and functions alike, since each keeps its parts in a row in
    // _listValues. The index is not checked against the value's count, so callers check that first
    // where it matters.
    CssValue Item(const CssValue& list, uint32_t i) const { return ctx._listValues[list.a + i]; }
    // Reads the value as an offset and a length in the text table. This fits identifiers, strings
    // and URLs only; in a function value the second field holds the function id.
    std::string Str(const CssValue& v) const { return std::string(ctx._text.items + v.a, v.b); }
};

}  // namespace

TEST(ValueParser, CssWideKeywords) {
    ValueParserFixture f;
    EXPECT_EQ(f.One("color", "inherit").kind, CssValueKind::Inherit);
    EXPECT_EQ(f.One("color", "INITIAL").kind, CssValueKind::Initial);
    const ValueParserParsed margin = f.Parse("margin", "unset");
    ASSERT_EQ(margin.decls.size(), 4u);
    // A wide keyword on a shorthand is copied to each longhand, in the order top, right, bottom,
    // left.
    const uint16_t sides[4] = {P("margin-top"), P("margin-right"), P("margin-bottom"), P("margin-left")};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(margin.decls[i].property, sides[i]);
        EXPECT_EQ(margin.decls[i].value.kind, CssValueKind::Unset);
    }
    // Shorthands of shorthands and reset-only longhands: border has 12 longhands plus border-image's 5.
    EXPECT_EQ(f.Parse("border", "initial").decls.size(), 17u);
    // The revert keywords are recognised but refused as unsupported, which is a different answer
    // from a value that breaks the grammar.
    EXPECT_EQ(f.Refused("color", "revert"), kOutcomeUnsupported);
    EXPECT_EQ(f.Refused("color", "revert-layer"), kOutcomeUnsupported);
    // The property all has no grammar here, so even the wide keywords that other properties take
    // are refused for it.
    EXPECT_EQ(f.Refused("all", "inherit"), kOutcomeNoGrammar);
    EXPECT_EQ(f.Refused("all", "initial"), kOutcomeNoGrammar);
    EXPECT_EQ(f.Refused("color", ""), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("color", "   "), kOutcomeInvalid);
    EXPECT_TRUE(CssWideKeywords::Is("Revert-Layer"));
    // The match covers the whole word: one letter too many fails here and one too few fails in the
    // next check.
    EXPECT_FALSE(CssWideKeywords::Is("revert-layers"));
    EXPECT_FALSE(CssWideKeywords::Find("unse"));
}

TEST(ValueParser, ComponentLimitsAndGenericPath) {
    ValueParserFixture f;
    std::string many;
    // Builds "a0 a1 ... a63 ", exactly 64 components. Adding "z" below makes 65, which passes the
    // limit and is refused as unsupported, not as invalid.
    for (int i = 0; i < 64; ++i) many += "a" + std::to_string(i) + " ";
    const ValueParserParsed p64 = f.Parse("will-change", many);
    EXPECT_TRUE(p64.accepted);
    ASSERT_EQ(p64.decls.size(), 1u);
    EXPECT_EQ(p64.decls[0].value.kind, CssValueKind::List);
    EXPECT_EQ(p64.decls[0].value.count, 64);
    EXPECT_EQ(f.Refused("will-change", many + "z"), kOutcomeUnsupported);
    // A comma or slash at the top level of a width is refused as unsupported, while a plain second
    // component is invalid.
    EXPECT_EQ(f.Refused("width", "1px, 2px"), kOutcomeUnsupported);
    EXPECT_EQ(f.Refused("width", "1px / 2px"), kOutcomeUnsupported);
    EXPECT_EQ(f.Refused("width", "1px 2px"), kOutcomeInvalid);
    const ValueParserParsed span = f.Parse("grid-row-start", "span 2 name");
    EXPECT_TRUE(span.accepted);
    EXPECT_EQ(f.Refused("grid-row-start", "span 2 name x"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("line-clamp", "0"), kOutcomeInvalid);
    // A literal 0 is below the range and is refused, but a calc() result is brought into range
    // instead, so calc(0) becomes 1.
    EXPECT_EQ(f.One("line-clamp", "calc(0)"), CssValue::Integer(1));
    EXPECT_EQ(f.One("line-clamp", "3"), CssValue::Integer(3));
    EXPECT_EQ(f.One("transform", "none"), CssValue::Keyword(ValueParserKw("none")));
    const ValueParserParsed logical = f.Parse("margin-inline-start", "5px");
    ASSERT_EQ(logical.decls.size(), 1u);
    // Logical names are turned into physical ones during parsing, so the declaration carries
    // margin-left. The value 320 is 5px at 64 units to the pixel.
    EXPECT_EQ(logical.decls[0].property, P("margin-left"));
    EXPECT_EQ(logical.decls[0].value, CssValue::Length(1, 320));
    EXPECT_EQ(logical.decls[0].sourceOffset, 0xFFFFFFFFu);
    EXPECT_EQ(f.Parse("inset-block-end", "0").decls[0].property, P("bottom"));
}

TEST(ValueParser, Shorthands) {
    ValueParserFixture f;
    const ValueParserParsed m = f.Parse("margin", "1px 2px 3px");
    ASSERT_EQ(m.decls.size(), 4u);
    EXPECT_EQ(m.decls[3].property, P("margin-left"));
    // With three values the left side copies the right one: 2px is 2 * 64 = 128. The bottom takes
    // the third value, 3 * 64 = 192.
    EXPECT_EQ(m.decls[3].value, CssValue::Length(1, 128));
    EXPECT_EQ(m.decls[2].value, CssValue::Length(1, 192));
    EXPECT_EQ(f.Refused("margin", "1px / 2px"), kOutcomeUnsupported);
    EXPECT_EQ(f.Refused("margin", "1px 2px 3px 4px 5px"), kOutcomeInvalid);
    // Four components are a legal number, so the refusal comes from the word foo and has its own
    // code.
    EXPECT_EQ(f.Refused("margin", "1px 2px 3px foo"), kOutcomeUnknownIdentifier);

    const ValueParserParsed o = f.Parse("overflow", "hidden");
    ASSERT_EQ(o.decls.size(), 2u);
    // A single keyword fills both axes, and a third keyword is one too many.
    EXPECT_EQ(o.decls[0].value, CssValue::Keyword(ValueParserKw("hidden")));
    EXPECT_EQ(o.decls[1].property, P("overflow-y"));
    EXPECT_EQ(f.Refused("overflow", "hidden auto clip"), kOutcomeInvalid);

    // The parts of a border may come in free order, but each may appear once. Here the second
    // width is what makes the value invalid.
    EXPECT_EQ(f.Refused("border", "solid 1px red 2px"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("border", "1px 2px solid"), kOutcomeInvalid);
    const ValueParserParsed b = f.Parse("border", "1px solid");
    ASSERT_TRUE(b.accepted);
    // border-width (4), border-style (4), border-color (4 initial), border-image (5 initial)
    ASSERT_EQ(b.decls.size(), 17u);
    EXPECT_EQ(b.decls[0].property, P("border-top-width"));
    EXPECT_EQ(b.decls[0].value, CssValue::Length(1, 64));
    EXPECT_EQ(b.decls[4].value, CssValue::Keyword(ValueParserKw("solid")));
    // Parts left out are still declared, as Initial, so that a border shorthand also resets a
    // colour or border image set by an earlier rule.
    for (int i = 8; i < 17; ++i) EXPECT_EQ(b.decls[i].value.kind, CssValueKind::Initial) << i;
    EXPECT_EQ(b.decls[16].property, P("border-image-repeat"));

    const ValueParserParsed td = f.Parse("text-decoration", "underline overline red");
    ASSERT_TRUE(td.accepted);
    ASSERT_EQ(td.decls.size(), 4u);
    EXPECT_EQ(td.decls[0].property, P("text-decoration-line"));
    // Two line keywords are gathered into one list on the first longhand. Parts keep fixed places
    // in the output: the colour is fourth, and the second, which was not given, is Initial.
    ASSERT_EQ(td.decls[0].value.kind, CssValueKind::List);
    EXPECT_EQ(f.Item(td.decls[0].value, 1), CssValue::Keyword(ValueParserKw("overline")));
    EXPECT_EQ(td.decls[3].value, CssValue::Color(0xFF0000FFu));
    EXPECT_EQ(td.decls[1].value.kind, CssValueKind::Initial);

    // The one-word form and the two-word form must give the same pair of longhands, and the case
    // of the word does not matter.
    for (const char* ws : {"PRE", "preserve nowrap"}) {
        const ValueParserParsed w = f.Parse("white-space", ws);
        ASSERT_EQ(w.decls.size(), 2u) << ws;
        EXPECT_EQ(w.decls[0].property, P("white-space-collapse"));
        EXPECT_EQ(w.decls[0].value, CssValue::Keyword(ValueParserKw("preserve")));
        EXPECT_EQ(w.decls[1].value, CssValue::Keyword(ValueParserKw("nowrap")));
    }
    // A one-word form such as pre-line already sets both longhands, so it cannot be joined with
    // another keyword.
    EXPECT_EQ(f.Refused("white-space", "nowrap pre-line"), kOutcomeInvalid);
    // These shorthands have no grammar and are refused as a whole, though a longhand such as
    // transition-property parses.
    EXPECT_EQ(f.Refused("transition", "opacity 1s"), kOutcomeNoGrammar);
    EXPECT_EQ(f.Refused("column-rule", "1px solid red"), kOutcomeNoGrammar);
    EXPECT_EQ(f.One("transition-property", "all").kind, CssValueKind::Keyword);
    const ValueParserParsed gap = f.Parse("gap", "1px 2%");
    ASSERT_EQ(gap.decls.size(), 2u);
    // Percentages are held in ten-thousandths of a percent, so 2% is 20000.
    EXPECT_EQ(gap.decls[1].value, CssValue::Percentage(20000));
    const ValueParserParsed bb = f.Parse("border-block", "1px solid");
    EXPECT_TRUE(bb.accepted);
}

// font-synthesis names what may be synthesised: each longhand is auto when its keyword is
// listed, none when it is not, and none alone turns all three off.
TEST(ValueParser, FontSynthesisListsWhatMayBeSynthesised) {
    ValueParserFixture f;
    // Each row gives a text and the keyword expected on each longhand. In "small-caps position"
    // the second word is accepted but sets none of the three longhands, so only small-caps becomes
    // auto.
    struct Case {
        const char* text;
        const char* weight;
        const char* style;
        const char* smallCaps;
    } cases[] = {{"none", "none", "none", "none"},         {"weight", "auto", "none", "none"},
                 {"style", "none", "auto", "none"},        {"STYLE weight", "auto", "auto", "none"},
                 {"small-caps position", "none", "none", "auto"},
                 {"weight style small-caps", "auto", "auto", "auto"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ValueParserParsed p = f.Parse("font-synthesis", c.text);
        ASSERT_TRUE(p.accepted);
        ASSERT_EQ(p.decls.size(), 3u);
        EXPECT_EQ(p.decls[0].property, P("font-synthesis-weight"));
        EXPECT_EQ(p.decls[0].value, CssValue::Keyword(ValueParserKw(c.weight)));
        EXPECT_EQ(p.decls[1].property, P("font-synthesis-style"));
        EXPECT_EQ(p.decls[1].value, CssValue::Keyword(ValueParserKw(c.style)));
        EXPECT_EQ(p.decls[2].property, P("font-synthesis-small-caps"));
        EXPECT_EQ(p.decls[2].value, CssValue::Keyword(ValueParserKw(c.smallCaps)));
    }
    // Refused are none beside another word, a repeated word, an unknown word, and auto, which is a
    // value of the longhands but not of the shorthand.
    for (const char* bad : {"none weight", "weight weight", "bold", "auto"}) EXPECT_EQ(f.Refused("font-synthesis", bad), kOutcomeInvalid) << bad;
}

TEST(ValueParser, RefusalLeavesTablesAsBefore) {
    ValueParserFixture f;
    // These values parse for a while before they fail, so there may be something to take back. In
    // "1px 2px 3px foo" three good sides come before the bad one.
    const char* cases[][2] = {
        {"margin", "1px 2px 3px foo"}, {"border", "1px solid red 2px"}, {"width", "calc(1px + 2px + 3%) foo"},
        {"color", "color-mix(in srgb, currentcolor 30%, blue) x"}, {"text-decoration", "underline red 5deg"},
        {"animation-timing-function", "steps(2, jump-end)"}, {"width", "min(1px, 2% , 3em, calc(1px + 1))"},
        {"will-change", "a b c inherit"},
    };
    for (const auto& c : cases) {
        f.ctx.Reset();
        ASSERT_TRUE(Tokenize(c[1], f.ctx._tokens, f.ctx._text));
        // The counts are taken after Tokenize, which itself writes to the text table. Taken
        // earlier, they would differ even if the parser added nothing.
        const uint32_t d = f.ctx._declarations.count, l = f.ctx._listValues.count, t = f.ctx._text.count;
        auto r = ValueParser::ParseValue(f.ctx, P(c[0]), 0, f.ctx._tokens.count - 1, 1);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->accepted) << c[1];
        EXPECT_EQ(f.ctx._declarations.count, d) << c[1];
        EXPECT_EQ(f.ctx._listValues.count, l) << c[1];
        EXPECT_EQ(f.ctx._text.count, t) << c[1];
    }
    // A full declaration table: a hard failure, nothing left behind, the demand recorded.
    StyleLimits l = StyleLimits::Defaults();
    // Room for two declarations, while margin needs four. The third one does not fit, so the two
    // already possible must be taken back and demand must show at least 3.
    l.limit[kDeclarations] = 2;
    StyleContext small = StyleContext::Create(l, Oskeldar::Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(Tokenize("1px 2px", small._tokens, small._text));
    auto r = ValueParser::ParseValue(small, P("margin"), 0, small._tokens.count - 1, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Core::Error::ArenaFull);
    EXPECT_EQ(small._declarations.count, 0u);
    EXPECT_GE(small._declarations.demand, 3u);
    EXPECT_EQ(small.FirstFullTable(), "StyleContext::_declarations");
    // Declaring a ready-made value follows the same all-or-nothing rule: four sides do not fit in
    // two places, so none is kept.
    EXPECT_EQ(ValueParser::DeclarePrepared(small, P("margin"), CssValue::Simple(CssValueKind::Inherit), 0),
              Core::Status::Fail(Core::Error::ArenaFull));
    EXPECT_EQ(small._declarations.count, 0u);
}

TEST(ValueParser, Components) {
    ValueParserFixture f;
    // Absolute lengths become pixels in steps of 1/64. An inch is 96px, so 96 * 64 = 6144; a
    // centimetre is about 37.795px, which gives 2418.9 and rounds to 2419.
    EXPECT_EQ(f.One("width", "1in"), CssValue::Length(1, 6144));
    EXPECT_EQ(f.One("width", "1cm"), CssValue::Length(1, 2419));
    // Unit 3 is em and is stored in ten-thousandths, so 1.5em is 15000. Pixels use a factor of 64
    // instead, so the stored number means nothing without its unit.
    EXPECT_EQ(f.One("width", "1.5em"), CssValue::Length(3, 15000));
    EXPECT_EQ(f.One("width", "1.5px"), CssValue::Length(1, 96));
    // Zero may drop its unit where a length is expected; other numbers such as 5 may not.
    EXPECT_EQ(f.One("width", "0"), CssValue::Length(1, 0));
    EXPECT_EQ(f.Refused("width", "5"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("width", "1fr"), kOutcomeInvalid);
    // Opacity turns a percentage into a plain number, while width keeps it as a percentage because
    // it depends on the containing block.
    EXPECT_EQ(f.One("opacity", "50%"), CssValue::Number(0.5f));
    EXPECT_EQ(f.One("width", "50%"), CssValue::Percentage(500000));
    EXPECT_EQ(f.One("width", "33.33333%"), CssValue::Percentage(333333));
    EXPECT_EQ(f.One("rotate", "1turn"), CssValue::AngleDeg(360));
    EXPECT_EQ(f.One("animation-duration", "1.5s"), CssValue::TimeMs(1500));
    // Times are rounded to whole milliseconds, so 0.4ms becomes 0.
    EXPECT_EQ(f.One("animation-duration", "0.0004s"), CssValue::TimeMs(0));
    // A unit that is not known is unsupported; a known unit of the wrong kind, such as deg for a
    // width, is invalid.
    EXPECT_EQ(f.Refused("width", "10foo"), kOutcomeUnsupported);
    EXPECT_EQ(f.Refused("width", "10deg"), kOutcomeInvalid);
    EXPECT_EQ(f.One("color", "CurrentColor").kind, CssValueKind::CurrentColor);
    EXPECT_EQ(f.One("color", "TRANSPARENT"), CssValue::Color(0));
    // Colours are packed as alpha, blue, green, red from the high byte down: #663399 becomes FF 99
    // 33 66.
    EXPECT_EQ(f.One("color", "RebeccaPurple"), CssValue::Color(0xFF993366u));
    EXPECT_EQ(f.Refused("width", "currentcolor"), kOutcomeUnknownIdentifier);
    EXPECT_EQ(f.Refused("width", "thin"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("width", "foo"), kOutcomeUnknownIdentifier);
    // The words bold and normal become the numbers 700 and 400. The word bolder depends on the
    // parent's weight, so it stays a keyword until that is known.
    EXPECT_EQ(f.One("font-weight", "bold"), CssValue::Number(700));
    EXPECT_EQ(f.One("font-weight", "normal"), f.One("font-weight", "400"));
    EXPECT_EQ(f.One("font-weight", "bolder"), CssValue::Keyword(ValueParserKw("bolder")));
    EXPECT_EQ(f.Refused("animation-name", "slide inherit"), kOutcomeUnknownIdentifier);
    const CssValue slide = f.One("animation-name", "Slide");
    ASSERT_EQ(slide.kind, CssValueKind::Identifier);
    EXPECT_EQ(f.Str(slide), "Slide");
    EXPECT_EQ(f.One("cursor", "copy").kind, CssValueKind::Identifier);
    const CssValue flexStart = f.One("align-content", "FLEX-START");
    // The identifier keeps the spelling of the source, here in capitals, although it was matched
    // without regard to case. Code that reads it has to ignore case as well.
    EXPECT_EQ(f.Str(flexStart), "FLEX-START");
    EXPECT_EQ(f.Refused("align-content", "foo"), kOutcomeUnknownIdentifier);
    EXPECT_EQ(f.One("z-index", "7"), CssValue::Integer(7));
    // Whether a literal is an integer depends on how it is written, not on its value, so 2.0 and
    // 2e0 are refused though both equal 2.
    EXPECT_EQ(f.Refused("z-index", "2.0"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("z-index", "2e0"), kOutcomeInvalid);
    // 1e39 is beyond the largest float, about 3.4e38, and is held at that limit instead of
    // becoming infinity.
    EXPECT_EQ(f.One("flex-grow", "1e39"), CssValue::Number(std::numeric_limits<float>::max()));
    EXPECT_EQ(f.One("hyphenate-character", "'-'").kind, CssValueKind::String);
    EXPECT_EQ(f.Refused("width", "'x'"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("width", "/"), kOutcomeUnsupported);
    EXPECT_EQ(f.Refused("width", "!"), kOutcomeInvalid);

    const CssValue steps = f.One("animation-timing-function", "steps(4, end)");
    ASSERT_EQ(steps.kind, CssValueKind::Function);
    EXPECT_EQ(steps.count, 2);
    EXPECT_EQ(steps.b, *CssFunctions::Find("steps"));
    EXPECT_EQ(f.Item(steps, 0), CssValue::Integer(4));
    EXPECT_EQ(f.Item(steps, 1), CssValue::Keyword(ValueParserKw("end")));
    // Only the arguments that were written are stored. The missing step position is not filled in,
    // so a reader has to handle a count of 1.
    EXPECT_EQ(f.One("animation-timing-function", "steps(3)").count, 1);
    EXPECT_EQ(f.Refused("animation-timing-function", "steps(4, jump-end)"), kOutcomeUnknownIdentifier);
    // The step count must be a positive number written as an integer, the position a known word,
    // and the two separated by a comma.
    for (const char* bad : {"steps(0)", "steps(2.0)", "steps(2.5)", "steps(2, foo)", "steps(2 end)", "steps()"})
        EXPECT_EQ(f.Refused("animation-timing-function", bad), kOutcomeInvalid) << bad;
    const CssValue cb = f.One("transition-timing-function", "cubic-bezier(0.1, 2, 0.9, -1)");
    ASSERT_EQ(cb.count, 4);
    EXPECT_EQ(f.Item(cb, 1), CssValue::Number(2));
    EXPECT_EQ(f.Item(cb, 3), CssValue::Number(-1));
    // The first and third numbers are times and must lie from 0 to 1, so 1.2 is refused. The other
    // two may go outside that range, as 2 and -1 do above.
    EXPECT_EQ(f.Refused("transition-timing-function", "cubic-bezier(1.2, 0, 0, 1)"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("transition-timing-function", "cubic-bezier(0.1, 50%, 0, 1)"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("width", "cubic-bezier(0, 0, 1, 1)"), kOutcomeUnsupported);
    // The quoted and the bare form of url() must give the same kind of value, holding the address
    // without its quotes or outer spaces.
    const CssValue url = f.One("list-style-image", "url( \"a.png\" )");
    ASSERT_EQ(url.kind, CssValueKind::Url);
    EXPECT_EQ(f.Str(url), "a.png");
    EXPECT_EQ(f.Str(f.One("list-style-image", "url(b.png)")), "b.png");
    EXPECT_EQ(f.Refused("list-style-image", "url(\"a\", \"b\")"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("width", "url(\"x\")"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("width", "abs(1px)"), kOutcomeUnsupported);
    EXPECT_EQ(f.Refused("width", "sign(1px)"), kOutcomeUnsupported);
}

TEST(ValueParser, Numerics) {
    // Halves round away from zero on both sides. NaN becomes 0 and values out of range stop at the
    // nearest int32 limit, because converting them directly would be undefined.
    EXPECT_EQ(RoundToInt32(2.5), 3);
    EXPECT_EQ(RoundToInt32(-2.5), -3);
    EXPECT_EQ(RoundToInt32(2.4999), 2);
    EXPECT_EQ(RoundToInt32(std::nan("")), 0);
    EXPECT_EQ(RoundToInt32(3e10), 2147483647);
    EXPECT_EQ(RoundToInt32(-3e10), -2147483647 - 1);
    // Lies inside the range before rounding and lands exactly on the largest int32 after it.
    EXPECT_EQ(RoundToInt32(2147483646.5), 2147483647);
    EXPECT_EQ(ClampToFloat(1e300), std::numeric_limits<float>::max());
    // NaN passes through ClampToFloat unchanged, so a caller that needs a real number has to deal
    // with it separately.
    EXPECT_TRUE(std::isnan(ClampToFloat(std::nan(""))));
    EXPECT_EQ(MakeLength(1, 1.5), CssValue::Length(1, 96));
    EXPECT_EQ(MakeLength(3, 1.5), CssValue::Length(3, 15000));
    EXPECT_EQ(*TimeToMilliseconds("S", 2), 2000);
    EXPECT_FALSE(TimeToMilliseconds("min", 2));
    EXPECT_NEAR(*AngleToDegrees("rad", 3.141592653589793), 180, 1e-12);
    // A full turn is 400grad, so 100grad is 90 degrees. Unit names are matched in either case.
    EXPECT_EQ(*AngleToDegrees("GRAD", 100), 90);

    ValueParserFixture f;
    // Each space is a token too, so the values sit at even indices: 2.0 is token 6, 10deg is 12,
    // none is 16 and 3px is 22.
    ASSERT_TRUE(Tokenize("0 5 2 2.0 2e0 10 10deg -5px none 0 7% 3px", f.ctx._tokens, f.ctx._text));
    ValueParser p(f.ctx, 0, f.ctx._tokens.count);
    auto num = [&](uint32_t t, TypeFlags fl) { return p.ParseNumberToken(fl, t); };
    // A bare 0 fits both a length and a number. It is read as a length only when numbers are not
    // allowed; otherwise the number wins.
    EXPECT_EQ(num(0, kTypeLength), CssValue::Length(1, 0));
    EXPECT_EQ(num(0, kTypeLength | kTypeNumber), CssValue::Number(0));
    EXPECT_FALSE(num(2, kTypeLength));
    EXPECT_EQ(num(4, kTypeInteger), CssValue::Integer(2));
    EXPECT_FALSE(num(6, kTypeInteger));
    EXPECT_FALSE(num(8, kTypeInteger));
    // Mode 4 takes an angle or a bare zero, but not a bare 10.
    EXPECT_EQ(p.ParseNumericByMode(4, 0), CssValue::AngleDeg(0));
    EXPECT_FALSE(p.ParseNumericByMode(4, 10));
    EXPECT_EQ(p.ParseNumericByMode(4, 12), CssValue::AngleDeg(10));
    // Mode 5 takes none or a length and refuses the negative one. Mode 0 takes the percentage,
    // which mode 1 refuses while it takes 3px.
    EXPECT_EQ(p.ParseNumericByMode(5, 16), CssValue::Keyword(ValueParserKw("none")));
    EXPECT_FALSE(p.ParseNumericByMode(5, 14));
    EXPECT_EQ(p.ParseNumericByMode(5, 18), CssValue::Length(1, 0));
    EXPECT_EQ(p.ParseNumericByMode(0, 20), CssValue::Percentage(70000));
    EXPECT_FALSE(p.ParseNumericByMode(1, 20));
    EXPECT_EQ(p.ParseNumericByMode(1, 22), CssValue::Length(1, 192));
    auto typed = ValueParser::ParseTypedComponent(f.ctx, kTypeLength, 22);
    ASSERT_TRUE(typed);
    EXPECT_EQ(**typed, CssValue::Length(1, 192));
    // The result has two layers. The outer one reports a hard failure; the inner one is empty when
    // the token simply has another type, as none has here.
    auto none = ValueParser::ParseTypedComponent(f.ctx, kTypeLength, 16);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // ComplementPosition and HasPercentage.
    EXPECT_EQ(*p.ComplementPosition(CssValue::Percentage(250000)), CssValue::Percentage(750000));
    // Taking 10px from 100% mixes two units, so the result is a stored sum of -10px and 100%. Both
    // terms have to be written even though the input had only one.
    const CssValue c = *p.ComplementPosition(CssValue::Length(1, 640));
    ASSERT_EQ(c.kind, CssValueKind::CalcSum);
    EXPECT_EQ(f.ctx._listValues[c.a], CssValue::Length(1, -640));
    EXPECT_EQ(f.ctx._listValues[c.a + 1], CssValue::Percentage(1000000));
    EXPECT_TRUE(p.HasPercentage(c));
    const CssValue terms[2] = {CssValue::Length(1, 640), CssValue::Percentage(200000)};
    const CssValue sum = CssValue::CalcSum(2, *p.StoreValueList(terms));
    // 100% - (10px + 20%) gives -10px + 80%: each term changes sign and the percentages are
    // joined.
    const CssValue comp = *p.ComplementPosition(sum);
    EXPECT_EQ(f.ctx._listValues[comp.a], CssValue::Length(1, -640));
    EXPECT_EQ(f.ctx._listValues[comp.a + 1], CssValue::Percentage(800000));
    EXPECT_FALSE(p.HasPercentage(CssValue::Length(1, 5)));
}

TEST(ValueParser, Calc) {
    ValueParserFixture f;
    EXPECT_EQ(f.One("width", "calc(2 * 3px)"), CssValue::Length(1, 384));
    EXPECT_EQ(f.One("width", "calc(3px * 2)"), CssValue::Length(1, 384));
    EXPECT_EQ(f.One("width", "calc(6px / 2)"), CssValue::Length(1, 192));
    // Only a plain number may divide, and a product may have one length at most. A sum cannot mix
    // a length with a number.
    EXPECT_EQ(f.Refused("width", "calc(6px / 2px)"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("width", "calc(2px * 3px)"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("width", "calc(1px + 2)"), kOutcomeInvalid);
    const CssValue mixed = f.One("width", "calc(10% + 5px)");
    ASSERT_EQ(mixed.kind, CssValueKind::CalcSum);
    ASSERT_EQ(mixed.count, 2);
    // The length comes first though the source put the percentage first. Terms have a fixed order,
    // so two sums can be compared item by item.
    EXPECT_EQ(f.Item(mixed, 0), CssValue::Length(1, 320));
    EXPECT_EQ(f.Item(mixed, 1), CssValue::Percentage(100000));
    // Terms with the same unit are joined even when another stands between them: 1px + 2px is 3px,
    // or 192, and the em stays apart.
    const CssValue merged = f.One("width", "calc(1px + 1em + 2px)");
    ASSERT_EQ(merged.count, 2);
    EXPECT_EQ(f.Item(merged, 0), CssValue::Length(1, 192));
    EXPECT_EQ(f.Item(merged, 1), CssValue::Length(3, 10000));
    // Nine units that cannot be joined need nine terms, one more than a sum may hold. The next
    // line drops one and is accepted.
    EXPECT_EQ(f.Refused("width", "calc(1px + 1em + 1ex + 1ch + 1rem + 1vw + 1vh + 1vmin + 1vmax)"), kOutcomeUnsupported);
    EXPECT_TRUE(f.Parse("width", "calc(1px + 1em + 1ex + 1ch + 1rem + 1vw + 1vh + 1vmin)").accepted);
    EXPECT_EQ(f.One("width", "calc(1cm)"), CssValue::Length(1, 2419));
    EXPECT_EQ(f.One("transition-duration", "calc(1s + 500ms)"), CssValue::TimeMs(1500));
    EXPECT_EQ(f.One("rotate", "calc(90deg - 0.25turn)"), CssValue::AngleDeg(0));
    EXPECT_EQ(f.One("flex-grow", "calc(pi)"), CssValue::Number(3.1415927f));
    // NaN that reaches the end of a calculation becomes 0, for numbers and for lengths.
    EXPECT_EQ(f.One("flex-grow", "calc(nan)"), CssValue::Number(0));
    EXPECT_EQ(f.One("width", "calc(nan * 1px)"), CssValue::Length(1, 0));
    // An integer property rounds a calc() result, 2.5 to 3, though it would refuse the literal
    // 2.5.
    EXPECT_EQ(f.One("order", "calc(2.5)"), CssValue::Integer(3));
    EXPECT_EQ(f.One("flex-grow", "calc(2.5)"), CssValue::Number(2.5f));
    // Dividing by zero gives infinity with the sign of the dividend, which then stops at the int32
    // limit on that side.
    EXPECT_EQ(f.One("width", "calc(10px / 0)"), CssValue::Length(1, 2147483647));
    EXPECT_EQ(f.One("width", "calc(-10px / 0)"), CssValue::Length(1, -2147483647 - 1));
    // Thirty brackets inside calc() are accepted and thirty-one are not. The limit bounds the
    // nesting depth, and going past it is unsupported, not invalid.
    std::string open30 = "calc(" + std::string(30, '(') + "1px" + std::string(30, ')') + ")";
    std::string open31 = "calc(" + std::string(31, '(') + "1px" + std::string(31, ')') + ")";
    EXPECT_EQ(f.One("width", open30), CssValue::Length(1, 64));
    EXPECT_EQ(f.Refused("width", open31), kOutcomeUnsupported);
    // An unknown function inside calc() is unsupported, while an unknown word there is invalid.
    EXPECT_EQ(f.Refused("width", "calc(foo(1px))"), kOutcomeUnsupported);
    EXPECT_EQ(f.Refused("width", "calc(foo)"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("width", "calc(1px 2px)"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("width", "calc()"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("width", "calc(1s)"), kOutcomeInvalid);
    EXPECT_EQ(f.One("width", "CALC( (1px + 1px) * 2 )"), CssValue::Length(1, 256));
}

TEST(ValueParser, MinMaxClamp) {
    ValueParserFixture f;
    // When the arguments can be compared at once, the function is worked out here and leaves a
    // plain value. Angles and times are compared after conversion, so 1turn counts as 360deg.
    EXPECT_EQ(f.One("flex-grow", "min(1, 2, 3)"), CssValue::Number(1));
    EXPECT_EQ(f.One("flex-grow", "MIN(1, 2)"), CssValue::Number(1));
    EXPECT_EQ(f.One("flex-grow", "max(1, 5, 3)"), CssValue::Number(5));
    EXPECT_EQ(f.One("rotate", "max(10deg, 1turn)"), CssValue::AngleDeg(360));
    EXPECT_EQ(f.One("transition-duration", "clamp(1s, 500ms, 2s)"), CssValue::TimeMs(1000));
    // The lower bound is applied last: min(5, 3) is 3, then max(1, 3) is 3.
    EXPECT_EQ(f.One("flex-grow", "clamp(1, 5, 3)"), CssValue::Number(3));
    // One NaN argument makes the whole result NaN, which becomes 0 at the end, so the 1 does not
    // win.
    EXPECT_EQ(f.One("flex-grow", "min(nan, 1)"), CssValue::Number(0));
    EXPECT_EQ(f.One("flex-grow", "calc(min(1, 1) + 1)"), CssValue::Number(2));
    const uint8_t idMin = *CssFunctions::Find("min"), idMax = *CssFunctions::Find("max");
    // A pixel length and a percentage cannot be compared before layout, so the function is kept
    // with both arguments.
    const CssValue m = f.One("width", "min(10px, 5%)");
    ASSERT_EQ(m.kind, CssValueKind::Function);
    EXPECT_EQ(m.b, idMin);
    EXPECT_EQ(f.Item(m, 0), CssValue::Length(1, 640));
    EXPECT_EQ(f.Item(m, 1), CssValue::Percentage(50000));
    // Negation moves into the function by swapping min and max: -min(10px, 5%) equals max(-10px,
    // -5%).
    const CssValue neg = f.One("width", "calc(-1 * min(10px, 5%))");
    EXPECT_EQ(neg.b, idMax);
    EXPECT_EQ(f.Item(neg, 0), CssValue::Length(1, -640));
    EXPECT_EQ(f.Item(neg, 1), CssValue::Percentage(-50000));
    const CssValue nc = f.One("width", "calc(0px - clamp(10px, 50%, 100px))");
    ASSERT_EQ(nc.kind, CssValueKind::CalcSum);  // [0px, min(...)]
    EXPECT_EQ(f.Item(nc, 1).b, idMin);
    // A clamp is max(low, min(value, high)), so its negative is min(-low, max(-value, -high)).
    // This form still lets the lower bound win when it is greater than the upper one, which
    // swapping the bounds inside a clamp would not.
    const CssValue nclamp = f.One("width", "calc(clamp(10px, 50%, 100px) * -1)");
    ASSERT_EQ(nclamp.b, idMin);
    ASSERT_EQ(nclamp.count, 2);
    EXPECT_EQ(f.Item(nclamp, 0), CssValue::Length(1, -640));
    const CssValue inner = f.Item(nclamp, 1);
    EXPECT_EQ(inner.b, idMax);
    EXPECT_EQ(f.Item(inner, 0), CssValue::Percentage(-500000));
    EXPECT_EQ(f.Item(inner, 1), CssValue::Length(1, -6400));
    // Without a change of sign the clamp keeps its own id and three arguments.
    const CssValue pos = f.One("width", "clamp(10px, 50%, 100px)");
    EXPECT_EQ(pos.b, *CssFunctions::Find("clamp"));
    EXPECT_EQ(pos.count, 3);
    EXPECT_EQ(f.Refused("width", "min(1px, 2)"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("width", "clamp(1px, 2px)"), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("width", "min(1px 2px)"), kOutcomeInvalid);
    // Seventeen arguments are one more than allowed; the sixteen below are accepted.
    std::string seventeen = "min(";
    for (int i = 0; i < 17; ++i) seventeen += std::string(i ? ", " : "") + "1px";
    EXPECT_EQ(f.Refused("width", seventeen + ")"), kOutcomeUnsupported);
    std::string sixteen = "min(";
    for (int i = 0; i < 16; ++i) sixteen += std::string(i ? ", " : "") + "1px";
    EXPECT_TRUE(f.Parse("width", sixteen + ")").accepted);
    // Arguments may be sums without a calc() around them. The sum is itself an item of the
    // function's list, so a reader has to follow two levels.
    const CssValue twoUnits = f.One("width", "min(1px + 2em, 3px)");
    const CssValue arg0 = f.Item(twoUnits, 0);
    ASSERT_EQ(arg0.kind, CssValueKind::CalcSum);
    EXPECT_EQ(arg0.count, 2);
}

TEST(ValueParser, SharedTokenOperations) {
    ValueParserFixture f;
    auto split = [&](const char* text, uint32_t capacity) {
        f.ctx.Reset();
        EXPECT_TRUE(Tokenize(text, f.ctx._tokens, f.ctx._text));
        ValueParser p(f.ctx, 0, f.ctx._tokens.count - 1);
        uint32_t out[4];
        // A result above capacity means the arguments cannot be used: too many, an empty one, or
        // two values without a comma. With a capacity of 2 these give 3, while blank text gives 0.
        // Callers need only one comparison.
        return p.SplitArguments(0, f.ctx._tokens.count - 1, out, capacity);
    };
    EXPECT_EQ(split("a, b", 2), 2u);
    EXPECT_EQ(split("a b", 2), 3u);
    EXPECT_EQ(split("a,", 2), 3u);
    EXPECT_EQ(split("", 2), 0u);
    EXPECT_EQ(split("  ", 2), 0u);
    EXPECT_EQ(split("a, b, c", 2), 3u);
    // Commas inside parentheses or brackets do not split, so this text has two arguments.
    EXPECT_EQ(split("f(1, 2), [x y]", 2), 2u);
    EXPECT_EQ(split("a", 0), 1u);

    auto hasVar = [&](const char* text) {
        f.ctx.Reset();
        EXPECT_TRUE(Tokenize(text, f.ctx._tokens, f.ctx._text));
        return f.ctx.ContainsVar(0, f.ctx._tokens.count);
    };
    // Only a call to var counts, at any depth and in either case. The plain word var, a custom
    // name --var and the function vars do not.
    EXPECT_TRUE(hasVar("var(--x)"));
    EXPECT_TRUE(hasVar("calc(1px + VAR(--y, 2px))"));
    EXPECT_FALSE(hasVar("variable --var var"));
    EXPECT_FALSE(hasVar("vars(1)"));

    // TryComponent leaves the tables and the outcome alone.
    f.ctx.Reset();
    ASSERT_TRUE(Tokenize("calc(1px + 2%) red", f.ctx._tokens, f.ctx._text));
    ValueParser p(f.ctx, 0, f.ctx._tokens.count - 1);
    // Set beforehand to a known code, so that the check below shows whether a trial parse
    // overwrote it.
    p.outcome = kOutcomeUnsupported;
    const uint32_t lists = f.ctx._listValues.count;
    EXPECT_TRUE(p.TryComponent(P("margin"), 0));
    // The token after the closing parenthesis is a space, so red is two past the match.
    EXPECT_FALSE(p.TryComponent(P("margin"), f.ctx._tokens[0].Match() + 2));
    EXPECT_EQ(f.ctx._listValues.count, lists);
    // The peak has risen while the count has not: the trial did write the terms of the sum and
    // then took them back.
    EXPECT_GT(f.ctx._listValues.peak, lists);
    EXPECT_EQ(p.outcome, kOutcomeUnsupported);
    EXPECT_TRUE(p.MayStartColor(f.ctx._tokens[0].Match() + 2));
    EXPECT_FALSE(p.MayStartColor(0));
    // Stepping over a function lands just past its closing parenthesis, on the space, not on the
    // next value.
    EXPECT_EQ(f.ctx.NextComponent(0), f.ctx._tokens[0].Match() + 1);
    EXPECT_TRUE(f.ctx.TokenIs(f.ctx._tokens[0].Match() + 2, CssTokenKind::Ident, "RED"));
}

TEST(ValueParser, GridTemplateAreas) {
    ValueParserFixture f;
    // One row is stored as a bare string and several as a list, so readers have to handle both
    // kinds.
    const CssValue one = f.One("grid-template-areas", "\"a b\"");
    ASSERT_EQ(one.kind, CssValueKind::String);
    EXPECT_EQ(f.Str(one), "a b");
    const CssValue two = f.One("grid-template-areas", "\"a a b\" \"a a c\"");
    ASSERT_EQ(two.kind, CssValueKind::List);
    EXPECT_EQ(two.count, 2);
    EXPECT_EQ(f.Str(f.Item(two, 1)), "a a c");
    EXPECT_EQ(f.One("grid-template-areas", "none"), CssValue::Keyword(ValueParserKw("none")));
    // Rows must have the same number of columns, and a named area must form one rectangle; in "a .
    // a" the area is split in two.
    EXPECT_EQ(f.Refused("grid-template-areas", "\"a\" \"a a\""), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("grid-template-areas", "\"a . a\""), kOutcomeInvalid);
    EXPECT_EQ(f.Refused("grid-template-areas", "\"a\" b"), kOutcomeInvalid);
    std::string tall;
    // Sixty-four rows are still accepted. The single row of 65 columns below is over the limit and
    // is refused as unsupported.
    for (int i = 0; i < 64; ++i) tall += "\"x\" ";
    EXPECT_TRUE(f.Parse("grid-template-areas", tall).accepted);
    std::string wide = "\"";
    for (int i = 0; i < 65; ++i) wide += "x ";
    EXPECT_EQ(f.Refused("grid-template-areas", wide + "\""), kOutcomeUnsupported);
}

// border-radius: one to four horizontal radii, a slash and one to four vertical ones, each
// list filled out as box sides are; a corner with two different radii holds them as a pair
// (horizontal first), one with equal radii a single length.
TEST(ValueParser, BorderRadiusCornersAndTheSlash) {
    ValueParserFixture f;
    const uint16_t corners[4] = {P("border-top-left-radius"), P("border-top-right-radius"),
                                 P("border-bottom-right-radius"), P("border-bottom-left-radius")};
    const auto px = [](int v) { return CssValue::Length(1, v * 64); };
    // The horizontal and vertical radii in pixels for each corner, clockwise from the top left. In
    // the fifth row the missing fourth vertical radius copies the second, so 4, 3, 2 becomes 4, 3,
    // 2, 3.
    struct Case {
        const char* text;
        int h[4], v[4];
    } cases[] = {
        {"4px", {4, 4, 4, 4}, {4, 4, 4, 4}},
        {"1px 2px 3px", {1, 2, 3, 2}, {1, 2, 3, 2}},
        {"10px / 5px", {10, 10, 10, 10}, {5, 5, 5, 5}},
        {"80px 20px / 40px 60px", {80, 20, 80, 20}, {40, 60, 40, 60}},
        {"1px 2px 3px 4px / 4px 3px 2px", {1, 2, 3, 4}, {4, 3, 2, 3}},
        {"6px / 6px 7px", {6, 6, 6, 6}, {6, 7, 6, 7}},
    };
    for (const Case& c : cases) {
        const ValueParserParsed r = f.Parse("border-radius", c.text);
        ASSERT_TRUE(r.accepted) << c.text << " outcome " << int(r.outcome);
        ASSERT_EQ(r.decls.size(), 4u) << c.text;
        for (int i = 0; i < 4; ++i) {
            const CssValue& v = r.decls[std::size_t(i)].value;
            EXPECT_EQ(r.decls[std::size_t(i)].property, corners[i]) << c.text;
            // The form is chosen for each corner by itself. In "6px / 6px 7px" the first and third
            // corners have equal radii and hold one length, while the second and fourth hold the
            // pair 6, 7.
            if (c.h[i] == c.v[i]) {
                EXPECT_EQ(v, px(c.h[i])) << c.text << " corner " << i;
                continue;
            }
            ASSERT_EQ(v.kind, CssValueKind::List) << c.text << " corner " << i;
            ASSERT_EQ(v.count, 2) << c.text;
            EXPECT_EQ(f.Item(v, 0), px(c.h[i])) << c.text << " corner " << i;
            EXPECT_EQ(f.Item(v, 1), px(c.v[i])) << c.text << " corner " << i;
        }
    }
    // A single corner takes its two radii with a space and no slash. They may have different
    // units, and an equal pair shrinks to one length here as well.
    const CssValue pair = f.One("border-top-left-radius", "10px 50%");
    ASSERT_EQ(pair.kind, CssValueKind::List);
    EXPECT_EQ(f.Item(pair, 0), px(10));
    EXPECT_EQ(f.Item(pair, 1).kind, CssValueKind::Percentage);
    EXPECT_EQ(f.One("border-top-left-radius", "3px 3px"), px(3));
    // Both sides of the slash need one to four radii, and only one slash is allowed.
    for (const char* bad : {"1px 2px 3px 4px 5px", "1px / 2px / 3px", "/ 2px", "2px /", "1px / 1px 2px 3px 4px 5px"})
        EXPECT_EQ(f.Refused("border-radius", bad), kOutcomeInvalid) << bad;
    EXPECT_EQ(f.Refused("border-top-left-radius", "1px 2px 3px"), kOutcomeInvalid);
}
