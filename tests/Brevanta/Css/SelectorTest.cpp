/*
 * Checks the selector parser by the records it leaves in a context's tables. ParseText tokenizes
 * behind whatever tokens are present and hands that range to ParseSelectorList; SelectorParse
 * turns the status into a validity flag and a range of selector records. Tests then look at
 * refused forms, specificity, record contents, An+B, attribute values and the expansion of nested
 * selectors, the last by rendering records back to text. Compounds are stored with the subject
 * first, an order on which the record checks and the renderer both rely.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Css/Selector.h"
#include "Css/StyleContext.h"
#include "Css/Tokenizer.h"
#include "Host/Arena.h"

using namespace Oskeldar::Brevanta::Css;

namespace {

StyleContext SelectorMakeContext() {
    return StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
}

// Tokenizes `text` after the tokens already there and parses it as a selector list.
SelectorStatus ParseText(StyleContext& c, std::string_view text, uint32_t& first, ParentRange parent = {}) {
    // The new selector's tokens begin behind earlier ones, so one context can serve several
    // parses.
    const uint32_t start = c._tokens.count;
    if (!Tokenize(text, c._tokens, c._text)) return SelectorStatus{0, 0};
    // The last token only marks the end of input and is left out of the range. The 7 comes back in
    // the reports.
    return ParseSelectorList(c, 7, start, c._tokens.count - 1, first, parent);
}

struct SelectorParsed {
    bool valid;
    uint32_t first;
    uint32_t count;
};
// Counts are differences in the selector table, so the result covers just the selectors of this
// call, even when earlier ones such as a nesting parent are present.
SelectorParsed SelectorParse(StyleContext& c, std::string_view text, ParentRange parent = {}) {
    uint32_t first = 0;
    const SelectorStatus s = ParseText(c, text, first, parent);
    // ok is 1 for invalid text too; it drops to 0 only when the work could not be completed, and
    // value then carries an error code in place of the validity.
    EXPECT_EQ(s.ok, 1) << text;
    return SelectorParsed{s.value == 1, first, c._selectors.count - first};
}

std::string Spec(uint32_t s) {
    return std::to_string(SpecificityA(s)) + "," + std::to_string(SpecificityB(s)) + "," + std::to_string(SpecificityC(s));
}

// The separator goes between units only: three of "a" with a space give "a a a".
std::string Repeat(std::string_view unit, int n, std::string_view sep = "") {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += sep;
        s += unit;
    }
    return s;
}

}  // namespace

TEST(Selector, InvalidFormsAreRefusedAndLeaveNoRecords) {
    // The last rows each pass a limit by one: 33 compounds in a row, nine logicals on one
    // compound, nine levels of nesting and 33 arguments. :where() counts as a level like :is(), so
    // eight more inside it are too many.
    std::vector<std::string> cases = {
        "a > > b", "a >", "> a", ".a*", "#1a", "*|a", "ns|a", "[ns|href]", "[a=b x]", "[a==b]", "[a= ]", "[a ^ = b]",
        ":not()", ":not(a, !)", ":first", ":valid", ":foo", "::-webkit-any-link", "::foo", "li::marker::before",
        ":has(::before)", ":nth-child(+ n)", ":nth-child(n + -1)", ":nth-child(1.5n)", ":nth-child(2n OF p)",
        ":nth-of-type(2n of p)", ":nth-child(1073741825)", ":lang(\"en\")", ":lang(en, fr)", ":dir()",
        ":host(.a .b)", ":state(a b)", ":current(p)", "", "a,", ",a", "a..b", ". a", "a::before b", "a::before.c",
        ":has(:has(a))", "[]", "[1]", "#a::after#b", ":hover(", "a |b", "[x i]",
        // limits
        Repeat("a", 33, " "), ":is(a)" + Repeat(":is(a)", 8), Repeat(":is(", 9) + "a" + Repeat(")", 9),
        ":is(" + Repeat("a", 33, ",") + ")", ":where(" + Repeat(":is(", 8) + "a" + Repeat(")", 8) + ")",
    };
    for (const std::string& text : cases) {
        StyleContext c = SelectorMakeContext();
        const uint32_t compounds = c._compounds.count;
        const SelectorParsed p = SelectorParse(c, text);
        EXPECT_FALSE(p.valid) << text;
        // Parts in front of the error, such as the first "a" in "a b" followed by a stray sign,
        // may already have been stored, so all of these tables must be back at their old counts.
        EXPECT_EQ(c._selectors.count, 0u) << text;
        EXPECT_EQ(c._compounds.count, compounds) << text;
        EXPECT_EQ(c._logicals.count, 0u) << text;
        EXPECT_EQ(c._argumentSelectors.count, 0u) << text;
        EXPECT_GT(c._reports.count, 0u) << text;
        for (const ReportRecord& r : c._reports) {
            EXPECT_TRUE(r.kind == kReportInvalidSelector || r.kind == kReportUnsupportedSelector) << text;
            // 7 is the number ParseText passes in, so each report can be traced to its source.
            EXPECT_EQ(r.a, 7u);
        }
    }
}

TEST(Selector, ValidFormsAndSpecificity) {
    struct Case {
        std::string text;
        uint32_t selectors;
        std::string specificity;  // of the first selector
        bool neverMatches;        // subject compound
        uint8_t pseudo;
    };
    // Valid does not mean able to match: "#a#b" parses but needs two different ids, whereas "#a#a"
    // can match. An "of" list adds its most specific selector to the pseudo-class itself, giving
    // 0,2,0 for "2n+1 of .a, .b". A bad argument of :is() is dropped and the rest is kept. 1100
    // classes are held at 1023, so they cannot spill into the id part.
    const std::vector<Case> cases = {
        {"div.x#y", 1, "1,1,1", false, 0},
        {"a>b", 1, "0,0,2", false, 0},
        {"a > b", 1, "0,0,2", false, 0},
        {"#a#b", 1, "2,0,0", true, 0},
        {"#a#a", 1, "2,0,0", false, 0},
        {"[HREF]", 1, "0,1,0", false, 0},
        {"[a=b i]", 1, "0,1,0", false, 0},
        {"[a=\"b\" S]", 1, "0,1,0", false, 0},
        {":is()", 1, "0,0,0", false, 0},
        {":where(.a, #b)", 1, "0,0,0", false, 0},
        {":is(a, !, b)", 1, "0,0,1", false, 0},
        {":is(.a, #b)", 1, "1,0,0", false, 0},
        {":not(.a, .b.c)", 1, "0,2,0", false, 0},
        {":is(::before)", 1, "0,0,0", false, 0},
        {":HOVER", 1, "0,1,0", false, 0},
        {"a::before:hover", 1, "0,1,2", false, 1},
        {"a:before", 1, "0,0,2", false, 1},
        {"a::after", 1, "0,0,2", false, 2},
        {"a:first-letter", 1, "0,0,2", true, 0},
        {":fullscreen", 1, "0,1,0", true, 0},
        {":-webkit-autofill", 1, "0,1,0", true, 0},
        {":visited", 1, "0,1,0", true, 0},
        {"::-webkit-scrollbar", 1, "0,0,1", true, 0},
        {"li::before::marker", 1, "0,0,3", true, 0},
        {"input::placeholder", 1, "0,0,2", false, 3},
        {":nth-child(2n+1)", 1, "0,1,0", false, 0},
        {":nth-child(2N + 1)", 1, "0,1,0", false, 0},
        {":nth-child(-n+3)", 1, "0,1,0", false, 0},
        {":nth-child(+n)", 1, "0,1,0", false, 0},
        {":nth-child(n- 2)", 1, "0,1,0", false, 0},
        {":nth-child(odd)", 1, "0,1,0", false, 0},
        {":nth-child(2n+1 of .a, .b)", 1, "0,2,0", false, 0},
        {":nth-child(n of :hover)", 1, "0,2,0", false, 0},
        {":lang(en)", 1, "0,1,0", false, 0},
        {":dir(rtl)", 1, "0,1,0", false, 0},
        {":host(.a)", 1, "0,2,0", true, 0},
        {":state(open)", 1, "0,1,0", true, 0},
        {"a, b, c", 3, "0,0,1", false, 0},
        {"&", 1, "0,0,0", false, 0},
        {Repeat("a", 32, " "), 1, "0,0,32", false, 0},
        {Repeat(".a", 1100), 1, "0,1023,0", false, 0},
        {":is(" + Repeat("a", 32, ",") + ")", 1, "0,0,1", false, 0},
        {Repeat(":is(", 8) + "a" + Repeat(")", 8), 1, "0,0,1", false, 0},
    };
    for (const Case& k : cases) {
        StyleContext c = SelectorMakeContext();
        const SelectorParsed p = SelectorParse(c, k.text);
        ASSERT_TRUE(p.valid) << k.text;
        ASSERT_EQ(p.count, k.selectors) << k.text;
        const SelectorRecord& s = c._selectors[p.first];
        EXPECT_EQ(Spec(s.specificity), k.specificity) << k.text;
        // The first compound of a record is the rightmost one in the text, the subject.
        EXPECT_EQ((c._compounds[s.firstCompound].flags & kCompoundNeverMatches) != 0, k.neverMatches) << k.text;
        EXPECT_EQ(s.pseudoElement, k.pseudo) << k.text;
    }
}

TEST(Selector, RecordsOfCompoundsAttributesAndLogicals) {
    StyleContext c = SelectorMakeContext();
    // The specificity adds up as two classes, the attribute, :first-child and :hover for 5, and
    // the types ul, li and p for 3.
    SelectorParsed p = SelectorParse(c, "ul > li.a.b + p ~ [HREF|=en i]:first-child:hover");
    ASSERT_TRUE(p.valid);
    const SelectorRecord& s = c._selectors[p.first];
    ASSERT_EQ(s.compoundCount, 4u);
    EXPECT_EQ(s.flags & kSelectorStateDependent, kSelectorStateDependent);
    const CompoundRecord* cs = &c._compounds[s.firstCompound];
    // Subject first; each combinator names the relation to the compound on its left.
    EXPECT_EQ(cs[0].combinator, kSubsequentSibling);
    EXPECT_EQ(cs[1].combinator, kNextSibling);
    EXPECT_EQ(cs[2].combinator, kChild);
    EXPECT_EQ(cs[3].combinator, kCombinatorNone);
    EXPECT_EQ(cs[0].userActions, kActionHover);
    EXPECT_EQ(cs[0].flags, kCompoundFirstChild);
    EXPECT_EQ(cs[0].nameBits, 0);
    // All bits set means that the compound names no id.
    EXPECT_EQ(cs[0].idKey, 0xFFFFFFFFu);
    ASSERT_EQ(cs[0].attributeCount, 1u);
    const AttributeSelectorRecord& a = c._attributes[cs[0].firstAttribute];
    // The name was written HREF and is stored in lower case, while the value keeps its own text
    // beside a flag for the comparison.
    EXPECT_EQ(c.TextAt(a.nameOffset, a.nameLength), "href");
    EXPECT_EQ(c.TextAt(a.valueOffset, a.valueLength), "en");
    EXPECT_EQ(a.matcher, kAttrDash);
    EXPECT_EQ(a.caseInsensitive, 1);
    ASSERT_EQ(cs[2].classCount, 2u);
    EXPECT_EQ(c.TextAt(c._classes[cs[2].firstClass].offset, c._classes[cs[2].firstClass].length), "a");
    EXPECT_EQ(c.TextAt(c._classes[cs[2].firstClass + 1].offset, c._classes[cs[2].firstClass + 1].length), "b");
    // The names live in a table parallel to the compounds, so the same index serves both. Offset 2
    // from the subject is li.
    const CompoundNames& n = c.compoundNames.items[s.firstCompound + 2];
    EXPECT_EQ(c.TextAt(n.typeOffset, n.typeLength), "li");
    EXPECT_EQ(Spec(s.specificity), "0,5,3");

    p = SelectorParse(c, ":nth-last-child(-2n - 3):not(:hover):has(> .x, + .y):lang(de-CH):dir(foo)");
    ASSERT_TRUE(p.valid);
    const SelectorRecord& t = c._selectors[p.first];
    const CompoundRecord& k = c._compounds[t.firstCompound];
    // Five logicals, in the order written: :nth-last-child, :not, :has, :lang and :dir. :lang and
    // :dir both become state tests.
    ASSERT_EQ(k.logicalCount, 5u);
    const LogicalRecord* l = &c._logicals[k.firstLogical];
    EXPECT_EQ(l[0].kind, kLogicalNthLastChild);
    // The fields are unsigned and hold negative steps and offsets as their bit patterns, hence the
    // casts.
    EXPECT_EQ(int32_t(l[0].parameter1), -2);
    EXPECT_EQ(int32_t(l[0].parameter2), -3);
    EXPECT_EQ(l[1].kind, kLogicalNot);
    ASSERT_EQ(l[1].argumentCount, 1u);
    // A simple not() keeps the user action as a state requirement.
    EXPECT_EQ(c._compounds[c._argumentSelectors[l[1].firstArgument].firstCompound].userActions, kActionHover);
    EXPECT_EQ(l[2].kind, kLogicalHas);
    ASSERT_EQ(l[2].argumentCount, 2u);
    // An argument of :has() may begin with a combinator, and it is kept on the argument's own
    // compound.
    EXPECT_EQ(c._compounds[c._argumentSelectors[l[2].firstArgument].firstCompound].combinator, kChild);
    EXPECT_EQ(c._compounds[c._argumentSelectors[l[2].firstArgument + 1].firstCompound].combinator, kNextSibling);
    EXPECT_EQ(l[3].kind, kLogicalState);
    // The low byte says which state is tested and the bits above it hold the text length. For
    // "de-CH" that is 5 * 256 + 11 = 1291, with the text offset in parameter2.
    EXPECT_EQ(l[3].parameter1 & 0xFF, 11u);
    EXPECT_EQ(l[3].parameter1 >> 8, 5u);
    EXPECT_EQ(c.TextAt(l[3].parameter2, 5), "de-CH");
    EXPECT_EQ(l[4].parameter1, 12u);
    // "foo" is neither of the two directions, yet the selector stays valid.
    EXPECT_EQ(l[4].parameter2, 2u);
    EXPECT_EQ(t.flags & kSelectorContainsHas, kSelectorContainsHas);
    EXPECT_EQ(t.flags & kSelectorStateDependent, kSelectorStateDependent);

    // Under a not() that is not simple the user actions never match and are reported.
    const uint32_t reports = c._reports.count;
    p = SelectorParse(c, ":not(a:hover:focus)");
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(c._selectors[p.first].flags & kSelectorStateDependent, 0);
    // Two user actions stand in the argument, but they produce a single report.
    EXPECT_EQ(c._reports.count, reports + 1);
    EXPECT_EQ(c._reports[reports].kind, kReportUnsupportedSelector);
}

TEST(Selector, AnPlusB) {
    struct Case {
        std::string_view text;
        bool ok;
        int32_t a, b;
    };
    // The same formula reaches the parser as different tokens: "2n-1" is one dimension with the
    // unit "n-1", "2n- 1" is a dimension and a number, and "2n -1" has a number with its own sign.
    // A sign followed by a signed number, as in "n + -1", is refused. The last rows mark the ends
    // of the range for both terms.
    const Case cases[] = {
        {"odd", true, 2, 1}, {"EVEN", true, 2, 0}, {"5", true, 0, 5}, {"-5", true, 0, -5}, {"n", true, 1, 0},
        {"-n", true, -1, 0}, {"+n", true, 1, 0}, {"2n", true, 2, 0}, {"2n+1", true, 2, 1}, {"2n + 1", true, 2, 1},
        {"2n -1", true, 2, -1}, {"2n- 1", true, 2, -1}, {"2n-1", true, 2, -1}, {"-n+3", true, -1, 3},
        {"n-12", true, 1, -12}, {"3N - 0", true, 3, 0}, {" 4n ", true, 4, 0},
        {"", false, 0, 0}, {"+ n", false, 0, 0}, {"n + -1", false, 0, 0}, {"1.5n", false, 0, 0}, {"2x", false, 0, 0},
        {"n 1 2", false, 0, 0}, {"odd 1", false, 0, 0}, {"n-", false, 0, 0}, {"n-a", false, 0, 0},
        {"1073741825", false, 0, 0}, {"1073741824n", true, 1073741824, 0}, {"n-2147483648", false, 0, 0},
        {"n-2147483647", true, 1, -2147483647},
    };
    for (const Case& k : cases) {
        StyleContext c = SelectorMakeContext();
        ASSERT_TRUE(Tokenize(k.text, c._tokens, c._text));
        const AnPlusB r = ParseAnPlusB(c, 0, c._tokens.count - 1);
        EXPECT_EQ(r.ok, k.ok) << k.text;
        // The terms are compared only when both sides accept the text; a refused one promises
        // nothing about a and b.
        if (r.ok && k.ok) {
            EXPECT_EQ(r.a, k.a) << k.text;
            EXPECT_EQ(r.b, k.b) << k.text;
        }
    }
}

// A naive reading of the attribute tests, compared on random values.
TEST(Selector, AttributeValueTestAgreesWithNaiveModel) {
    std::mt19937 rng(25);
    // Few letters make chance matches frequent. Both cases of "a" exercise folding, the dash "|=",
    // and the space and tab the word list of "~=".
    const char alphabet[] = "aAb- \t";
    auto word = [&](int max) {
        std::string s;
        const int n = int(rng() % uint32_t(max + 1));
        for (int i = 0; i < n; ++i) s += alphabet[rng() % 6];
        return s;
    };
    auto fold = [](std::string s) {
        for (char& ch : s)
            if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
        return s;
    };
    const char* ops[] = {"", "=", "~=", "|=", "^=", "$=", "*="};
    for (int iter = 0; iter < 3000; ++iter) {
        const int op = int(rng() % 7);
        // Drawn for every operator, though the flag is only written where there is a value to
        // compare.
        const bool ci = rng() % 2;
        std::string v = word(3);
        std::string e = word(6);
        StyleContext c = SelectorMakeContext();
        std::string text = "[x" + std::string(ops[op]);
        // Operator 0 is the bare presence test and takes no value. The others quote theirs, which
        // keeps spaces, tabs and empty values intact; the alphabet has no character that would
        // need escaping.
        if (op) {
            text += "\"";
            text += v;
            text += "\"";
        }
        if (ci && op) text += " i";
        text += "]";
        const SelectorParsed p = SelectorParse(c, text);
        ASSERT_TRUE(p.valid) << text;
        const AttributeSelectorRecord& rec = c._attributes[c._compounds[c._selectors[p.first].firstCompound].firstAttribute];
        const bool folded = ci && op;
        const std::string ev = folded ? fold(e) : e, vv = folded ? fold(v) : v;
        bool expected = false;
        switch (op) {
            case 0: expected = true; break;
            case 1: expected = ev == vv; break;
            case 2: {
                // A value that is empty or contains white space cannot equal a single word, so
                // "~=" never matches it.
                if (vv.empty() || vv.find_first_of(" \t") != std::string::npos) break;
                std::string cur;
                for (size_t i = 0; i <= ev.size(); ++i) {
                    // The end of the text closes a word too, otherwise the last one would not be
                    // compared.
                    if (i == ev.size() || ev[i] == ' ' || ev[i] == '\t') {
                        if (cur == vv) expected = true;
                        cur.clear();
                    } else {
                        cur += ev[i];
                    }
                }
                break;
            }
            // Unlike the cases below, an empty value is not excluded here: it matches an empty
            // attribute or one that begins with a dash.
            case 3: expected = ev == vv || ev.rfind(vv + "-", 0) == 0; break;
            // rfind finds an empty string at position 0, so without the guard an empty value would
            // match everything.
            case 4: expected = !vv.empty() && ev.rfind(vv, 0) == 0; break;
            // The sizes are compared first because the subtraction is unsigned and would wrap for
            // an attribute shorter than the value.
            case 5: expected = !vv.empty() && ev.size() >= vv.size() && ev.compare(ev.size() - vv.size(), vv.size(), vv) == 0; break;
            case 6: expected = !vv.empty() && ev.find(vv) != std::string::npos; break;
        }
        EXPECT_EQ(MatchAttributeValue(c, rec, e), expected) << text << " vs '" << e << "'";
    }
}

namespace {

// The selectors of `text` as nested under the selectors of `parentText`.
SelectorParsed ParseNested(StyleContext& c, std::string_view parentText, std::string_view text, uint32_t nestedWord = 1) {
    // The parent is parsed into the same context, since ParentRange points at its selectors by
    // index.
    const SelectorParsed parent = SelectorParse(c, parentText);
    EXPECT_TRUE(parent.valid);
    return SelectorParse(c, text, ParentRange{parent.first, parent.count, nestedWord});
}

// Writes a selector record back as text, to compare expansions.
std::string Render(const StyleContext& c, const SelectorRecord& s, bool argument = false);
// Calls Render for the arguments of a logical, and Render calls back for each compound, hence the
// declaration ahead of both.
std::string RenderCompound(const StyleContext& c, uint32_t index) {
    const CompoundRecord& r = c._compounds[index];
    const CompoundNames& n = c.compoundNames.items[index];
    std::string out;
    if (n.typeLength) out += c.TextAt(n.typeOffset, n.typeLength);
    if (n.idLength) out += "#" + std::string(c.TextAt(n.idOffset, n.idLength));
    for (uint32_t i = 0; i < r.classCount; ++i)
        out += "." + std::string(c.TextAt(c._classes[r.firstClass + i].offset, c._classes[r.firstClass + i].length));
    for (uint32_t i = 0; i < r.logicalCount; ++i) {
        const LogicalRecord& l = c._logicals[r.firstLogical + i];
        // Kinds other than :is() and :not() come out as ":?(", which fails the comparison visibly.
        out += l.kind == kLogicalIs ? ":is(" : l.kind == kLogicalNot ? ":not(" : ":?(";
        for (uint32_t a = 0; a < l.argumentCount; ++a) {
            if (a) out += ", ";
            out += Render(c, c._argumentSelectors[l.firstArgument + a], true);
        }
        out += ")";
    }
    if (r.flags & kCompoundRoot) out += ":root";
    if (out.empty()) out = "*";
    return out;
}
std::string Render(const StyleContext& c, const SelectorRecord& s, bool) {
    std::string out;
    // The records run from subject to leftmost compound, so counting down restores the written
    // order. The test before the decrement lets the unsigned index reach 0 and stop.
    for (uint32_t i = s.compoundCount; i-- > 0;) {
        out += RenderCompound(c, s.firstCompound + i);
        if (i) {
            // A compound's combinator names its relation to the one on its left, so the sign after
            // compound i is found on compound i - 1.
            const uint8_t comb = c._compounds[s.firstCompound + i - 1].combinator;
            out += comb == kChild ? " > " : comb == kNextSibling ? " + " : comb == kSubsequentSibling ? " ~ " : " ";
        }
    }
    return out;
}
std::vector<std::string> RenderAll(const StyleContext& c, const SelectorParsed& p) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < p.count; ++i) out.push_back(Render(c, c._selectors[p.first + i]));
    return out;
}

}  // namespace

TEST(Selector, NestingExpandsAgainstTheParentList) {
    using V = std::vector<std::string>;
    struct Case {
        std::string parent, nested;
        V expected;
    };
    // A selector is repeated for each parent while & can be replaced in place: "& + &" under two
    // parents gives four, with the right side changing slowest. Inside :not() the parents stay
    // together as one :is() list, as they do for six & in a row, which would otherwise give 2^6 =
    // 64 selectors. Parents with a pseudo-element are left out, and when none remain an empty
    // :is() stands in, which matches nothing.
    const std::vector<Case> cases = {
        {".a, .b", "& .c", V{".a .c", ".b .c"}},
        {".a, .b", ".c", V{".a .c", ".b .c"}},
        {".a, .b", "> .c", V{".a > .c", ".b > .c"}},
        {".a, .b", "+ .c", V{".a + .c", ".b + .c"}},
        {".a, .b", "& + &", V{".a + .a", ".b + .a", ".a + .b", ".b + .b"}},
        {".a, .b", ":not(&)", V{":not(:is(.a, .b))"}},
        {".a, .b", "&&&&&&", V{":is(.a, .b):is(.a, .b):is(.a, .b):is(.a, .b):is(.a, .b):is(.a, .b)"}},
        {".x .y", "& > .c", V{".x .y > .c"}},
        {".x .y", ".c &", V{".c :is(.x .y)"}},
        {".x .y", ".c", V{".x .y .c"}},
        {"p", "&.c", V{"p.c"}},
        {"#i", "&#j", V{"#j"}},
        {"a::before, .b", "& .c", V{".b .c"}},
        {"a::before", "& .c", V{":is() .c"}},
    };
    for (const Case& k : cases) {
        StyleContext c = SelectorMakeContext();
        const SelectorParsed p = ParseNested(c, k.parent, k.nested);
        ASSERT_TRUE(p.valid) << k.nested;
        EXPECT_EQ(RenderAll(c, p), k.expected) << k.parent << " { " << k.nested << " }";
    }
    // Two ids that differ never match; the parent's specificity is added.
    StyleContext c = SelectorMakeContext();
    SelectorParsed p = ParseNested(c, "#i", "&#j");
    // The rendered text shows only "#j", so the clash with the parent's id is visible here in the
    // flag alone.
    EXPECT_TRUE(c._compounds[c._selectors[p.first].firstCompound].flags & kCompoundNeverMatches);
    EXPECT_EQ(Spec(c._selectors[p.first].specificity), "2,0,0");
    // 33 eligible parents: one list-mode selector.
    std::string many;
    for (int i = 0; i < 33; ++i) many += (i ? ", .p" : ".p") + std::to_string(i);
    p = ParseNested(c, many, ".c");
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.count, 1u);
    // Reports of later expansions are not repeated.
    StyleContext d = SelectorMakeContext();
    // :fullscreen is reported as it is parsed, and the second parent expands the same text again.
    p = ParseNested(d, ".a, .b", ".c:fullscreen");
    EXPECT_EQ(p.count, 2u);
    EXPECT_EQ(d._reports.count, 1u);
    // At the top of a sheet & is the root.
    p = SelectorParse(d, "& .c");
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(RenderAll(d, p), (V{":root .c"}));
}

TEST(Selector, FullTablesFailAndRestore) {
    StyleLimits limits = StyleLimits::Defaults();
    // Room for three: "a b" takes two, and "a b c" then needs three more where one is left.
    limits.limit[kCompounds] = 3;
    StyleContext c = StyleContext::Create(limits, Oskeldar::Quorvane::VirtualMemoryBackend());
    uint32_t first = 0;
    SelectorStatus s = ParseText(c, "a b", first);
    EXPECT_EQ(s.ok, 1);
    EXPECT_EQ(s.value, 1);
    s = ParseText(c, "a b c", first);
    EXPECT_EQ(s.ok, 0);
    // With ok 0, value is the error code and no longer says whether the selector was valid.
    EXPECT_EQ(s.value, uint8_t(Oskeldar::Brevanta::Core::Error::ArenaFull));
    // The counts are those after the first selector list, so the failed one is undone without
    // touching it.
    EXPECT_EQ(c._compounds.count, 2u);
    EXPECT_EQ(c._selectors.count, 1u);
    // demand is not rolled back with the count: it still shows that more than the three available
    // were wanted.
    EXPECT_GE(c._compounds.demand, 4u);
}
