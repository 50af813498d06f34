#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/Tokenizer.h"
#include "Css/ValueParser.h"
#include "Host/Arena.h"

using namespace Oskeldar::Brevanta::Css;

namespace {

// Writes a declared value as compact text: kw(x), str(x), id(x), num(x), fn(name:[...]), [..].
std::string ContentDescribe(const StyleContext& c, const CssValue& v) {
    auto items = [&](uint32_t first, uint32_t n) {
        std::string s;
        for (uint32_t i = 0; i < n; ++i) s += (i ? "," : "") + ContentDescribe(c, c._listValues[first + i]);
        return s;
    };
    switch (v.kind) {
        case CssValueKind::Keyword: return "kw(" + std::string(CssKeywords::Name(v.a)) + ")";
        case CssValueKind::String: return "str(" + std::string(c.TextAt(v.a, v.b)) + ")";
        case CssValueKind::Identifier: return "id(" + std::string(c.TextAt(v.a, v.b)) + ")";
        case CssValueKind::Url: return "url(" + std::string(c.TextAt(v.a, v.b)) + ")";
        case CssValueKind::Number: {
            std::string s = std::to_string(v.FloatB());
            while (s.size() > 1 && s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
            return "num(" + s + ")";
        }
        case CssValueKind::List: return "[" + items(v.a, v.count) + "]";
        case CssValueKind::Function:
            return "fn(" + std::string(CssFunctions::Name(v.b & 0xFF)) + ":" + items(v.a, v.count) + ")";
        case CssValueKind::Inherit: return "inherit";
        case CssValueKind::Initial: return "initial";
        case CssValueKind::Percentage: return std::to_string(v.SignedA() / 10000) + "%";
        case CssValueKind::CalcSum: return "calc(" + items(v.a, v.count) + ")";
        case CssValueKind::Integer: return "int(" + std::to_string(v.SignedA()) + ")";
        case CssValueKind::Angle: {
            std::string s = std::to_string(v.FloatB());
            while (s.size() > 1 && s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
            return s + "deg";
        }
        case CssValueKind::Time: return std::to_string(v.SignedA()) + "ms";
        case CssValueKind::CurrentColor: return "currentcolor";
        case CssValueKind::Color: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "#%08x", v.b);
            return buf;
        }
        case CssValueKind::Length:
            if (v.aux == CssUnits::kPx) return std::to_string(v.SignedA() / 64) + "px";
            return std::to_string(v.SignedA() / 10000) + std::string(CssUnits::Name(v.aux));
        default: return "kind" + std::to_string(int(v.kind));
    }
}

struct Case {
    const char* property;
    std::string text;
    std::string expected;  // the value, or "!" and the outcome code
};

void RunCases(const std::vector<Case>& cases) {
    StyleContext c = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    for (const Case& k : cases) {
        c.Reset();
        ASSERT_TRUE(Tokenize(k.text, c._tokens, c._text));
        const uint32_t text = c._text.count, lists = c._listValues.count;
        const auto r = ValueParser::ParseValue(c, *CssProperties::Find(k.property), 0, c._tokens.count - 1, 0);
        ASSERT_TRUE(r.has_value()) << k.text;
        std::string got;
        if (!r->accepted) {
            got = "!" + std::to_string(r->outcome);
            EXPECT_EQ(c._text.count, text) << k.text;
            EXPECT_EQ(c._listValues.count, lists) << k.text;
            EXPECT_EQ(c._declarations.count, 0u) << k.text;
        } else {
            if (k.expected.find('=') == std::string::npos) {
                EXPECT_EQ(c._declarations.count, 1u) << k.text;
                got = ContentDescribe(c, c._declarations[0].value);
            } else {
                for (const DeclarationRecord& d : c._declarations)
                    got += std::string(got.empty() ? "" : " ") + std::string(CssProperties::Name(d.property)) + "=" +
                           ContentDescribe(c, d.value);
            }
        }
        EXPECT_EQ(got, k.expected) << k.property << ": " << k.text;
    }
}

}  // namespace

TEST(ContentGrammars, Content) {
    RunCases({
        {"content", "\"a\"", "str(a)"},
        {"content", "\"a\" counter(chapter) \"b\"", "[str(a),fn(counter:id(chapter)),str(b)]"},
        {"content", "none", "kw(none)"},
        {"content", "normal", "kw(normal)"},
        {"content", "none \"a\"", "!2"},
        {"content", "\"a\" / \"alt\"", "str(a)"},
        {"content", "url(x.png) /", "!2"},
        {"content", "/ \"alt\"", "!2"},
        {"content", "counter(c, upper-roman)", "fn(counter:id(c),kw(upper-roman))"},
        {"content", "counter(c, my-style)", "fn(counter:id(c),id(my-style))"},
        {"content", "counter(none)", "!2"},
        {"content", "counter(inherit)", "!2"},
        {"content", "counter(c, d, e)", "!2"},
        {"content", "counter(c, inherit)", "!2"},
        {"content", "counters(c)", "!2"},
        {"content", "counters(c, \".\")", "fn(counters:id(c),str(.))"},
        {"content", "counters(c, \".\", decimal)", "fn(counters:id(c),str(.),kw(decimal))"},
        {"content", "counters(c, x)", "!2"},
        {"content", "attr(title)", "fn(attr:id(title))"},
        {"content", "attr(title, \"x\")", "!4"},
        {"content", "attr(\"t\")", "!4"},
        {"content", "open-quote \"x\"", "[kw(open-quote),str(x)]"},
    });
}

TEST(ContentGrammars, FontFamily) {
    RunCases({
        {"font-family", "Helvetica Neue, serif", "[str(Helvetica Neue),kw(serif)]"},
        {"font-family", "Helvetica   Neue  Light", "[str(Helvetica Neue Light)]"},
        {"font-family", "Arial", "[str(Arial)]"},
        {"font-family", "\"Open Sans\", sans-serif", "[str(Open Sans),kw(sans-serif)]"},
        {"font-family", "monospace", "[kw(monospace)]"},
        {"font-family", "Arial,", "!2"},
        {"font-family", ", Arial", "!2"},
        {"font-family", "Arial,, serif", "!2"},
        {"font-family", "inherit, serif", "!2"},
        {"font-family", "a initial", "!2"},
        {"font-family", "\"Quoted\" Name", "!2"},
        {"font-family", "12px", "!2"},
        {"font-family", "inherit", "inherit"},
    });
}

TEST(ContentGrammars, AspectRatio) {
    RunCases({
        {"aspect-ratio", "16 / 9", "[num(16),num(9)]"},
        {"aspect-ratio", "16/9", "[num(16),num(9)]"},
        {"aspect-ratio", "auto 4 / 3", "[kw(auto),num(4),num(3)]"},
        {"aspect-ratio", "4 / 3 auto", "[kw(auto),num(4),num(3)]"},
        {"aspect-ratio", "2", "[num(2),num(1)]"},
        {"aspect-ratio", "0.5", "[num(0.5),num(1)]"},
        {"aspect-ratio", "auto", "kw(auto)"},
        {"aspect-ratio", "auto 2", "[kw(auto),num(2),num(1)]"},
        {"aspect-ratio", "-1", "!2"},
        {"aspect-ratio", "16 9", "!2"},
        {"aspect-ratio", "16 / auto", "!2"},
        {"aspect-ratio", "auto auto", "!2"},
        {"aspect-ratio", "16 /", "!2"},
        {"aspect-ratio", "/ 9", "!2"},
        {"aspect-ratio", "1 / 2 / 3", "!2"},
        {"aspect-ratio", "4 auto / 3", "!2"},
        {"aspect-ratio", "16px", "!2"},
    });
}

TEST(ContentGrammars, Shadows) {
    RunCases({
        {"box-shadow", "2px 3px", "[[currentcolor,2px,3px,0px,0px]]"},
        {"text-shadow", "2px 3px", "[[currentcolor,2px,3px,0px]]"},
        {"box-shadow", "red 1px 2px 3px 4px inset", "[[#ff0000ff,1px,2px,3px,4px,kw(inset)]]"},
        {"box-shadow", "inset 1px 2px", "[[currentcolor,1px,2px,0px,0px,kw(inset)]]"},
        {"box-shadow", "1px 2px blue", "[[#ffff0000,1px,2px,0px,0px]]"},
        {"text-shadow", "1px 2px inset", "!2"},
        {"box-shadow", "inset 1px 2px inset", "!2"},
        {"box-shadow", "1px red 2px", "!2"},
        {"box-shadow", "1px", "!2"},
        {"box-shadow", "1px 2px -3px", "!2"},
        {"box-shadow", "1px 2px 3px -4px", "[[currentcolor,1px,2px,3px,-4px]]"},
        {"box-shadow", "1px 2px 10%", "!2"},
        {"box-shadow", "1px 2px 3px 4px 5px", "!2"},
        {"text-shadow", "1px 2px 3px 4px", "!2"},
        {"box-shadow", "1px 2px red blue", "!2"},
        {"box-shadow", "0 0 1em", "[[currentcolor,0px,0px,1em,0px]]"},
        {"box-shadow", "1px 1px, 2px 2px red", "[[currentcolor,1px,1px,0px,0px],[#ff0000ff,2px,2px,0px,0px]]"},
        {"box-shadow", "1px 1px,", "!2"},
        {"box-shadow", ",1px 1px", "!2"},
        {"box-shadow", "1px 1px,,1px 1px", "!2"},
        {"box-shadow", "none", "kw(none)"},
        {"text-shadow", "none", "kw(none)"},
        {"box-shadow", "none, 1px 1px", "!2"},
        {"box-shadow", "1px 1px color-mix(in srgb, red, blue)", "[[#ff800080,1px,1px,0px,0px]]"},
        {"box-shadow", "1px 1px color-mix(in srgb, currentcolor, blue)", "!4"},
    });
    std::string many;
    for (int i = 0; i < 17; ++i) many += (i ? ", " : "") + std::string("1px 1px");
    RunCases({{"box-shadow", many, "!4"}});
}

TEST(ContentGrammars, Shorthands) {
    RunCases({
        {"flex", "2", "flex-grow=num(2) flex-shrink=num(1) flex-basis=0px"},
        {"flex", "2 3", "flex-grow=num(2) flex-shrink=num(3) flex-basis=0px"},
        {"flex", "2 3 10px", "flex-grow=num(2) flex-shrink=num(3) flex-basis=10px"},
        {"flex", "10px 2", "flex-grow=num(2) flex-shrink=num(1) flex-basis=10px"},
        {"flex", "2 10px 3", "!2"},
        {"flex", "auto", "flex-grow=num(1) flex-shrink=num(1) flex-basis=kw(auto)"},
        {"flex", "none", "flex-grow=num(0) flex-shrink=num(0) flex-basis=kw(auto)"},
        {"flex", "1 2 3 4", "!2"},
        {"flex", "1 2 3", "!2"},
        {"columns", "10em 3", "column-width=10em column-count=int(3)"},
        {"columns", "3 10em", "column-width=10em column-count=int(3)"},
        {"columns", "10em 20em", "!2"},
        {"columns", "auto auto", "column-width=kw(auto) column-count=kw(auto)"},
        {"columns", "auto 2", "column-width=kw(auto) column-count=int(2)"},
        {"columns", "1 2 3", "!2"},
        {"container", "sidebar / inline-size", "container-name=id(sidebar) container-type=kw(inline-size)"},
        {"container", "sidebar", "container-name=id(sidebar) container-type=kw(normal)"},
        {"container", "/ size", "!2"},
        {"container", "a /", "!2"},
        {"grid-area", "a", "grid-row-start=id(a) grid-column-start=id(a) grid-row-end=id(a) grid-column-end=id(a)"},
        {"grid-area", "1 / 2", "grid-row-start=int(1) grid-column-start=int(2) grid-row-end=kw(auto) grid-column-end=kw(auto)"},
        {"grid-area", "a / b", "grid-row-start=id(a) grid-column-start=id(b) grid-row-end=id(a) grid-column-end=id(b)"},
        {"grid-area", "a / b / c / d / e", "!2"},
        {"grid-area", "a // b", "!2"},
        {"grid-row", "span 2", "grid-row-start=[id(span),int(2)] grid-row-end=kw(auto)"},
        {"grid-column", "x", "grid-column-start=id(x) grid-column-end=id(x)"},
        {"grid-column", "1 / 3", "grid-column-start=int(1) grid-column-end=int(3)"},
        {"animation", "1s 2s slide",
         "animation-duration=1000ms animation-timing-function=initial animation-delay=2000ms "
         "animation-iteration-count=initial animation-direction=initial animation-fill-mode=initial "
         "animation-play-state=initial animation-name=id(slide)"},
        {"animation", "a 1s, b 2s", "!4"},
        {"animation", "1s 2s 3s", "!2"},
    });
}

TEST(ContentGrammars, FontShorthand) {
    StyleContext c = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    auto run = [&](std::string_view text) {
        c.Reset();
        EXPECT_TRUE(Tokenize(text, c._tokens, c._text));
        const auto r = ValueParser::ParseValue(c, *CssProperties::Find("font"), 0, c._tokens.count - 1, 0);
        EXPECT_TRUE(r.has_value());
        std::map<std::string, std::string> out;
        if (!r->accepted) out["!"] = std::to_string(r->outcome);
        for (const DeclarationRecord& d : c._declarations)
            out[std::string(CssProperties::Name(d.property))] = ContentDescribe(c, d.value);
        return out;
    };
    auto m = run("bold italic 12px/1.5 Georgia, serif");
    EXPECT_EQ(m["font-weight"], "num(700)");
    EXPECT_EQ(m["font-style"], "kw(italic)");
    EXPECT_EQ(m["font-size"], "12px");
    EXPECT_EQ(m["line-height"], "num(1.5)");
    EXPECT_EQ(m["font-family"], "[str(Georgia),kw(serif)]");
    EXPECT_EQ(m["font-stretch"], "initial");
    for (const char* r : {"font-feature-settings", "font-kerning", "font-optical-sizing", "font-size-adjust",
                          "font-variation-settings"})
        EXPECT_EQ(m[r], "initial") << r;
    EXPECT_EQ(run("12px")["!"], "2");
    EXPECT_EQ(run("bold serif")["!"], "2");
    EXPECT_EQ(run("12px /")["!"], "2");
    EXPECT_EQ(run("bold bold 12px serif")["!"], "2");
    m = run("normal normal 12px serif");
    EXPECT_EQ(m.count("!"), 0u);
    EXPECT_EQ(m["font-weight"], "initial");
    EXPECT_EQ(m["line-height"], "initial");
    EXPECT_EQ(m["font-family"], "[kw(serif)]");
}

TEST(ContentGrammars, Positions) {
    RunCases({
        {"object-position", "center", "[50%,50%]"},
        {"object-position", "bottom", "[50%,100%]"},
        {"object-position", "right", "[100%,50%]"},
        {"object-position", "10px", "[10px,50%]"},
        {"object-position", "top left", "[0%,0%]"},
        {"object-position", "left top", "[0%,0%]"},
        {"object-position", "left left", "!2"},
        {"object-position", "10px top", "[10px,0%]"},
        {"object-position", "top 10px", "!2"},
        {"object-position", "right 10px bottom 20%", "[calc(-10px,100%),80%]"},
        {"object-position", "bottom 20% right 10px", "[calc(-10px,100%),80%]"},
        {"object-position", "left 10px center", "!2"},
        {"object-position", "center 10px top 5px", "!2"},
        {"object-position", "left 1px top 2px 3px", "!2"},
        {"object-position", "left top left top", "!2"},
        {"transform-origin", "left top 5px", "[0%,0%,5px]"},
        {"transform-origin", "center", "[50%,50%,0px]"},
        {"transform-origin", "1px 2px 3px 4px", "!2"},
        {"transform-origin", "left top 5%", "!2"},
        {"background-position", "left top", "background-position-x=0% background-position-y=0%"},
        {"background-position", "left 10px center", "background-position-x=10px background-position-y=50%"},
        {"background-position", "left top, right bottom",
         "background-position-x=[[0%],[100%]] background-position-y=[[0%],[100%]]"},
        {"background-position", "left top,", "!2"},
    });
}

TEST(ContentGrammars, Transforms) {
    RunCases({
        {"transform", "rotate(45deg)", "[fn(rotate:45deg)]"},
        {"transform", "rotate(0)", "[fn(rotate:0deg)]"},
        {"transform", "rotate(45)", "!2"},
        {"transform", "translate(10px)", "[fn(translate:10px)]"},
        {"transform", "translate(10px, 20%)", "[fn(translate:10px,20%)]"},
        {"transform", "translate(10px 20px)", "!2"},
        {"transform", "translate(10px,)", "!2"},
        {"transform", "matrix(1, 0, 0, 1, 0)", "!2"},
        {"transform", "matrix(1, 0, 0, 1, 0, 0)", "[fn(matrix:num(1),num(0),num(0),num(1),num(0),num(0))]"},
        {"transform", "matrix3d(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1,0)", "!2"},
        {"transform", "scale(50%)", "[fn(scale:50%)]"},
        {"transform", "scale(2)", "[fn(scale:num(2))]"},
        {"transform", "perspective(none)", "[fn(perspective:kw(none))]"},
        {"transform", "perspective(0)", "[fn(perspective:0px)]"},
        {"transform", "perspective(-1px)", "!2"},
        {"transform", "foo(1)", "!4"},
        {"transform", "ROTATE(1turn)", "[fn(rotate:360deg)]"},
        {"transform", "rotate3d(1, 0, 0, 90deg)", "[fn(rotate3d:num(1),num(0),num(0),90deg)]"},
        {"transform", "rotate(10deg) translate(5px)", "[fn(rotate:10deg),fn(translate:5px)]"},
        {"transform", "rotate(10deg) none", "!2"},
        {"transform", "translate3d(1px, 2%, 3%)", "!2"},
        {"transform", "skew(10deg, 20deg)", "[fn(skew:10deg,20deg)]"},
        {"transform", "translateZ(5%)", "!2"},
        {"transform", "none", "kw(none)"},
    });
}

TEST(ContentGrammars, GridTrackLists) {
    RunCases({
        {"grid-template-columns", "100px [a] repeat(auto-fill, minmax(100px, 1fr)) [b] 2fr",
         "[100px,fn(repeat:id(auto-fill),fn(minmax:100px,1fr)),2fr]"},
        // auto-fill and auto-fit are not in the keyword vocabulary: they stay identifiers.
        {"grid-template-columns", "[a b]", "!2"},
        {"grid-template-columns", "repeat(auto-fit, 1fr)", "fn(repeat:id(auto-fit),1fr)"},
        {"grid-template-columns", "repeat(foo, 1fr)", "!2"},
        {"grid-template-columns", "repeat(3, 10px 20px)", "fn(repeat:int(3),[10px,20px])"},
        {"grid-template-columns", "repeat(3, [x] 10px)", "fn(repeat:int(3),10px)"},
        {"grid-template-columns", "repeat(0, 10px)", "!2"},
        {"grid-template-columns", "repeat(2.0, 10px)", "!2"},
        {"grid-template-columns", "repeat(-1, 10px)", "!2"},
        {"grid-template-columns", "minmax(100px)", "!2"},
        {"grid-template-columns", "fit-content(1px, 2px)", "!2"},
        {"grid-template-columns", "fit-content(10px)", "fn(fit-content:10px)"},
        {"grid-template-columns", "minmax(1px, 2px 3px)", "!2"},
        {"grid-template-columns", "minmax(, 1px)", "!2"},
        {"grid-template-columns", "repeat(2,)", "!2"},
        {"grid-template-columns", "repeat(2, 1px, 2px)", "!2"},
        {"grid-template-columns", "0", "0px"},
        {"grid-template-columns", "foo", "!2"},
        {"grid-template-columns", "MINMAX(1px, 2px)", "fn(minmax:1px,2px)"},
        {"grid-template-columns", "auto 1fr", "[kw(auto),1fr]"},
        {"grid-template-columns", "none", "kw(none)"},
        {"grid-auto-rows", "minmax(min-content, 1fr)", "fn(minmax:kw(min-content),1fr)"},
        {"grid-template-rows", "10% 20px", "[10%,20px]"},
    });
}

TEST(ContentGrammars, GridTemplateAndGrid) {
    RunCases({
        {"grid-template", "none", "grid-template-rows=kw(none) grid-template-columns=kw(none) grid-template-areas=kw(none)"},
        {"grid-template", "\"a b\" 40px / 1fr 2fr",
         "grid-template-rows=40px grid-template-columns=[1fr,2fr] grid-template-areas=str(a b)"},
        {"grid-template", "[top] \"a\" 10px [x y] \"b\" [end]",
         "grid-template-rows=[10px,kw(auto)] grid-template-columns=kw(none) grid-template-areas=[str(a),str(b)]"},
        {"grid-template", "\"a b\" \"c\"", "!2"},
        {"grid-template", "\"a\" 10px 20px", "!2"},
        {"grid-template", "10px \"a\"", "!2"},
        {"grid-template", "\"a\" / repeat(2, 1fr)", "!2"},
        {"grid-template", "[a] [b] \"a\"", "!2"},
        {"grid-template", "10px 20px / 1fr", "grid-template-rows=[10px,20px] grid-template-columns=1fr grid-template-areas=kw(none)"},
        {"grid-template", "10px", "!2"},
        {"grid-template", "10px / 1fr / 2fr", "!2"},
        {"grid", "auto-flow dense / 100px",
         "grid-template-rows=kw(none) grid-template-columns=100px grid-template-areas=kw(none) grid-auto-rows=kw(auto) "
         "grid-auto-columns=kw(auto) grid-auto-flow=[kw(row),kw(dense)]"},
        {"grid", "100px / auto-flow 50px",
         "grid-template-rows=100px grid-template-columns=kw(none) grid-template-areas=kw(none) grid-auto-rows=kw(auto) "
         "grid-auto-columns=50px grid-auto-flow=kw(column)"},
        {"grid", "dense auto-flow 10px / 1fr",
         "grid-template-rows=kw(none) grid-template-columns=1fr grid-template-areas=kw(none) grid-auto-rows=10px "
         "grid-auto-columns=kw(auto) grid-auto-flow=[kw(row),kw(dense)]"},
        {"grid", "auto-flow 100px", "!2"},
        {"grid", "10px auto-flow / 1fr", "!2"},
        {"grid", "auto-flow / ", "!2"},
        {"grid", "10px / 1fr",
         "grid-template-rows=10px grid-template-columns=1fr grid-template-areas=kw(none) grid-auto-rows=kw(auto) "
         "grid-auto-columns=kw(auto) grid-auto-flow=kw(row)"},
    });
}

TEST(ContentGrammars, BackgroundImagesAndGradients) {
    RunCases({
        {"background-image", "linear-gradient(red, blue)", "fn(linear-gradient:180deg,#ff0000ff,#ffff0000)"},
        {"background-image", "linear-gradient(45deg, red 10%, blue)",
         "fn(linear-gradient:45deg,[#ff0000ff,10%],#ffff0000)"},
        {"background-image", "linear-gradient(red 10% 20%, blue)",
         "fn(linear-gradient:180deg,[#ff0000ff,10%],[#ff0000ff,20%],#ffff0000)"},
        {"background-image", "linear-gradient(red, 30%, blue)", "fn(linear-gradient:180deg,#ff0000ff,30%,#ffff0000)"},
        {"background-image", "linear-gradient(red, 30%, 40%, blue)", "!2"},
        {"background-image", "linear-gradient(30%, red, blue)", "!2"},
        {"background-image", "linear-gradient(red, blue, 30%)", "!2"},
        {"background-image", "linear-gradient(to bottom, red, blue)", "fn(linear-gradient:180deg,#ff0000ff,#ffff0000)"},
        {"background-image", "linear-gradient(to right top, red, blue)",
         "fn(linear-gradient:[kw(top),kw(right)],#ff0000ff,#ffff0000)"},
        {"background-image", "linear-gradient(to left left, red, blue)", "!2"},
        {"background-image", "-webkit-linear-gradient(0deg, red, blue)", "fn(linear-gradient:90deg,#ff0000ff,#ffff0000)"},
        {"background-image", "-webkit-linear-gradient(left, red, blue)", "fn(linear-gradient:90deg,#ff0000ff,#ffff0000)"},
        {"background-image", "-webkit-linear-gradient(left top, red, blue)", "!4"},
        {"background-image", "linear-gradient(red 0, blue)", "fn(linear-gradient:180deg,[#ff0000ff,0px],#ffff0000)"},
        {"background-image", "linear-gradient(in srgb, red, blue)", "fn(linear-gradient:180deg,#ff0000ff,#ffff0000)"},
        {"background-image", "linear-gradient(90deg in hsl longer hue, red, blue)",
         "fn(linear-gradient:90deg,#ff0000ff,#ffff0000,int(269))"},
        {"background-image", "linear-gradient(90deg in, red, blue)", "!2"},
        // A color-mix() stop is a function stop, so the oklab method comes into force and the
        // mix is kept deferred.
        {"background-image", "linear-gradient(red, color-mix(in srgb, currentcolor, blue))",
         "fn(linear-gradient:180deg,#ff0000ff,fn(color-mix:int(0),num(0.5),num(1),currentcolor,[int(0),num(0),num(0),num(1),num(1)]),int(11))"},
        {"background-image", "radial-gradient(circle 10px, red, blue)",
         "fn(radial-gradient:int(1),10px,[50%,50%],#ff0000ff,#ffff0000)"},
        {"background-image", "radial-gradient(10px, red, blue)",
         "fn(radial-gradient:int(1),10px,[50%,50%],#ff0000ff,#ffff0000)"},
        {"background-image", "radial-gradient(circle 10%, red, blue)", "!2"},
        {"background-image", "radial-gradient(ellipse 10px, red, blue)", "!2"},
        {"background-image", "radial-gradient(10px 20px, red, blue)",
         "fn(radial-gradient:int(2),[10px,20px],[50%,50%],#ff0000ff,#ffff0000)"},
        {"background-image", "radial-gradient(red, blue)", "fn(radial-gradient:int(2),int(3),[50%,50%],#ff0000ff,#ffff0000)"},
        {"background-image", "radial-gradient(closest-side at left top, red, blue)",
         "fn(radial-gradient:int(2),int(2),[0%,0%],#ff0000ff,#ffff0000)"},
        {"background-image", "radial-gradient(closest-side 10px, red, blue)", "!2"},
        {"background-image", "radial-gradient(10px closest-side, red, blue)", "!2"},
        {"background-image", "radial-gradient(-1px, red, blue)", "!2"},
        {"background-image", "conic-gradient(from 90deg at 25% 75%, red, blue 0)",
         "fn(conic-gradient:90deg,[25%,75%],#ff0000ff,[#ffff0000,0deg])"},
        {"background-image", "conic-gradient(red, blue)", "fn(conic-gradient:0deg,[50%,50%],#ff0000ff,#ffff0000)"},
        {"background-image", "repeating-linear-gradient(red, blue)", "fn(repeating-linear-gradient:180deg,#ff0000ff,#ffff0000)"},
        {"background-image", "none", "kw(none)"},
        {"background-image", "url(a.png), none", "[url(a.png),kw(none)]"},
        {"background-image", "url(a.png) url(b.png), none", "!2"},
        {"background-image", "image-set(\"a.png\" 1x)", "!4"},
        {"background-image", "cross-fade(url(a), url(b))", "!4"},
        {"background-image", "url(a),", "!2"},
    });
    std::string many;
    for (int i = 0; i < 17; ++i) many += (i ? ", " : "") + std::string("none");
    RunCases({{"background-image", many, "!4"}});
    // A modern colour stop brings the oklab method.
    StyleContext c = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(Tokenize("linear-gradient(oklch(60% 0.1 30), blue)", c._tokens, c._text));
    const auto r = ValueParser::ParseValue(c, *CssProperties::Find("background-image"), 0, c._tokens.count - 1, 0);
    ASSERT_TRUE(r.has_value() && r->accepted);
    const CssValue g = c._declarations[0].value;
    const CssValue method = c._listValues[g.a + g.count - 1];
    EXPECT_EQ(method.kind, CssValueKind::Integer);
    EXPECT_EQ(method.a, 11u);
}

// The layered longhands take one item per layer, each a list of its own components.
TEST(ContentGrammars, BackgroundLonghandLists) {
    StyleContext c = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    struct Case {
        const char* property;
        const char* text;
        const char* value;  // or the refusal outcome after "!"
    } cases[] = {
        {"background-size", "50% 100%, auto", "[[50%,100%],[kw(auto)]]"},
        {"background-size", "cover, 10px", "[[kw(cover)],[10px]]"},
        {"background-repeat", "no-repeat, repeat-x, space round", "[[kw(no-repeat)],[kw(repeat-x)],[kw(space),kw(round)]]"},
        {"background-position-x", "right 4px, 25%", "[[kw(right),4px],[25%]]"},
        {"background-origin", "content-box, border-box", "[[kw(content-box)],[kw(border-box)]]"},
        {"background-size", "10px, , 20px", "!2"},
        {"background-repeat", "repeat-x no-repeat", "!2"},
        {"background-repeat", "no-repeat, repeat repeat-y", "!2"},
        {"background-repeat", "repeat no-repeat", "[kw(repeat),kw(no-repeat)]"},
        {"background-size", "10px,", "!2"},
    };
    for (const Case& k : cases) {
        c.Reset();
        EXPECT_TRUE(Tokenize(k.text, c._tokens, c._text));
        const auto r = ValueParser::ParseValue(c, *CssProperties::Find(k.property), 0, c._tokens.count - 1, 0);
        ASSERT_TRUE(r.has_value()) << k.text;
        std::string got = r->accepted ? std::string() : "!" + std::to_string(r->outcome);
        for (const DeclarationRecord& d : c._declarations)
            if (r->accepted) got = ContentDescribe(c, d.value);
        EXPECT_EQ(got, k.value) << k.property << ": " << k.text;
    }
}

TEST(ContentGrammars, BackgroundShorthand) {
    StyleContext c = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    auto run = [&](std::string_view text) {
        c.Reset();
        EXPECT_TRUE(Tokenize(text, c._tokens, c._text));
        const auto r = ValueParser::ParseValue(c, *CssProperties::Find("background"), 0, c._tokens.count - 1, 0);
        EXPECT_TRUE(r.has_value());
        std::map<std::string, std::string> out;
        if (!r->accepted) out["!"] = std::to_string(r->outcome);
        for (const DeclarationRecord& d : c._declarations)
            out[std::string(CssProperties::Name(d.property))] = ContentDescribe(c, d.value);
        return out;
    };
    EXPECT_EQ(run("red url(a.png), url(b.png)")["!"], "2");
    auto m = run("url(a.png), url(b.png) red");
    EXPECT_EQ(m.count("!"), 0u);
    EXPECT_EQ(m["background-color"], "#ff0000ff");
    EXPECT_EQ(m["background-image"], "[url(a.png),url(b.png)]");
    EXPECT_EQ(m["background-blend-mode"], "initial");
    EXPECT_EQ(m["background-repeat"], "initial");
    m = run("url(a.png) no-repeat, url(b.png) repeat-x");
    EXPECT_EQ(m["background-repeat"], "[[kw(no-repeat)],[kw(repeat-x)]]");
    m = run("url(a.png) content-box, url(b.png)");
    EXPECT_EQ(m["background-origin"], "[[kw(content-box)],[kw(padding-box)]]");
    EXPECT_EQ(m["background-clip"], "[[kw(content-box)],[kw(border-box)]]");
    // Each layer has its own position and its own "/ size"; a size needs the position before it.
    m = run("url(a.png) left top, url(b.png)");
    EXPECT_EQ(m.count("!"), 0u);
    EXPECT_EQ(m["background-position-x"], "[[0%],[0%]]");
    EXPECT_EQ(m["background-position-y"], "[[0%],[0%]]");
    m = run("url(a.png) right 4px bottom / 10px 20px no-repeat, linear-gradient(red, blue) center / cover, #eee");
    EXPECT_EQ(m.count("!"), 0u);
    EXPECT_EQ(m["background-size"], "[[10px,20px],[kw(cover)],[kw(auto)]]");
    EXPECT_EQ(m["background-repeat"], "[[kw(no-repeat)],[kw(repeat)],[kw(repeat)]]");
    EXPECT_EQ(m["background-color"], "#ffeeeeee");
    m = run("url(a.png) center / cover");
    EXPECT_EQ(m.count("!"), 0u);
    EXPECT_EQ(m["background-size"], "kw(cover)");
    EXPECT_EQ(m["background-position-x"], "50%");
    EXPECT_EQ(run("url(a.png), url(b.png) / cover")["!"], "2");
    EXPECT_EQ(run("url(a.png) / cover")["!"], "2");
    EXPECT_EQ(run("url(a.png) repeat-x no-repeat")["!"], "2");
    EXPECT_EQ(run("url(a.png), url(b.png) repeat-y repeat")["!"], "2");
    EXPECT_EQ(run("url(a.png) 0 0 / cover / contain")["!"], "2");
    m = run("url(a.png) left top");
    EXPECT_EQ(m["background-position-x"], "0%");
    EXPECT_EQ(m["background-position-y"], "0%");
    EXPECT_EQ(run("url(a), , url(b)")["!"], "2");
    // Two offsets are both the position (a size follows "/" only), and a position may start
    // with its vertical keyword.
    m = run("#eef url(a.png) no-repeat 25% 75%");
    EXPECT_EQ(m.count("!"), 0u);
    EXPECT_EQ(m["background-position-x"], "25%");
    EXPECT_EQ(m["background-position-y"], "75%");
    EXPECT_EQ(m["background-size"], "initial");
    EXPECT_EQ(m["background-repeat"], "kw(no-repeat)");
    m = run("url(a.png) no-repeat bottom right");
    EXPECT_EQ(m.count("!"), 0u);
    EXPECT_EQ(m["background-position-x"], "100%");
    EXPECT_EQ(m["background-position-y"], "100%");
    m = run("url(a.png) 10px 20px repeat-x");
    EXPECT_EQ(m["background-position-x"], "10px");
    EXPECT_EQ(m["background-position-y"], "20px");
    EXPECT_EQ(m["background-repeat"], "kw(repeat-x)");
    m = run("yellow");
    EXPECT_EQ(m["background-color"], "#ff00ffff");
    EXPECT_EQ(m["background-image"], "initial");
    std::string many;
    for (int i = 0; i < 17; ++i) many += (i ? ", " : "") + std::string("url(a)");
    EXPECT_EQ(run(many)["!"], "4");
}

TEST(ContentGrammars, ClipPathAndShapes) {
    RunCases({
        {"clip-path", "inset(10px)", "fn(inset:10px,10px,10px,10px)"},
        {"clip-path", "inset(1px 2px)", "fn(inset:1px,2px,1px,2px)"},
        {"clip-path", "inset(10px round 5px)", "fn(inset:10px,10px,10px,10px,5px,5px,5px,5px)"},
        {"clip-path", "inset(10px round 5px / 3px)", "!4"},
        {"clip-path", "inset(-10px)", "fn(inset:-10px,-10px,-10px,-10px)"},
        {"clip-path", "inset(0 round -5px)", "!2"},
        {"clip-path", "inset(10px round)", "!2"},
        {"clip-path", "inset(1px 2px 3px 4px 5px)", "!2"},
        {"clip-path", "circle()", "fn(circle:int(2),[50%,50%])"},
        {"clip-path", "circle(farthest-side at left top)", "fn(circle:int(4),[0%,0%])"},
        {"clip-path", "circle(10px 20px)", "!2"},
        {"clip-path", "circle(-5px)", "!2"},
        {"clip-path", "circle(25%)", "fn(circle:25%,[50%,50%])"},
        {"clip-path", "ellipse(closest-side)", "fn(ellipse:int(2),int(2),[50%,50%])"},
        {"clip-path", "ellipse(10px)", "!2"},
        {"clip-path", "ellipse(10px 20%)", "fn(ellipse:10px,20%,[50%,50%])"},
        {"clip-path", "ellipse(-1px 2px)", "!2"},
        {"clip-path", "polygon(0 0, 100% 0, 50% 100%)", "fn(polygon:kw(nonzero),0px,0px,100%,0px,50%,100%)"},
        {"clip-path", "polygon(evenodd, 0 0, 1px 1px)", "fn(polygon:kw(evenodd),0px,0px,1px,1px)"},
        {"clip-path", "polygon(0 0 0)", "!2"},
        {"clip-path", "polygon(round, 0 0)", "!4"},
        {"clip-path", "path(\"M0 0 L1 1\")", "fn(path:kw(nonzero),str(M0 0 L1 1))"},
        {"clip-path", "path(evenodd, \"M0 0\")", "fn(path:kw(evenodd),str(M0 0))"},
        {"clip-path", "path(1px)", "!2"},
        {"clip-path", "border-box circle()", "[fn(circle:int(2),[50%,50%]),kw(border-box)]"},
        {"clip-path", "circle() border-box", "[fn(circle:int(2),[50%,50%]),kw(border-box)]"},
        {"clip-path", "border-box content-box", "!2"},
        {"clip-path", "url(x.svg) border-box", "!2"},
        {"clip-path", "url(\"x.svg\") border-box", "!4"},
        {"clip-path", "none", "kw(none)"},
        {"clip-path", "view-box", "kw(view-box)"},
        {"clip-path", "square(1px)", "!4"},
    });
    std::string points = "polygon(";
    for (int i = 0; i < 64; ++i) points += (i ? ", " : "") + std::string("1px 1px");
    RunCases({{"clip-path", points + ")", "!4"}});
}
