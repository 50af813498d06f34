/*
 * Drives the static recognisers of ScriptGraphText from small tables, starting with splitting a
 * line into tokens and ending with matching whole statements to catalogue types. Token vectors
 * made by Tokenize are handed on to ClassifyStatement, LiteralLength and MatchPattern, while
 * MatchStatement takes the raw line with a type index. Error and warning texts are compared word
 * for word, so rewording a message means changing the tables too. Out-parameters are often preset
 * to values that the tables do not expect, which shows that the function really wrote them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "ScriptNodeKinds.h"
#include "Scripts/ScriptGraphText.h"

using namespace Oskeldar::Quorvane;

namespace {

using TK = ScriptTokenKind;
// Passed to MatchStatement when no type is fixed. The catalogue is then searched, and a failure is
// reported as "no catalog type matches" instead of the reason one particular type was refused.
constexpr uint16_t kAny = kCustomNodeType;

// Renders a token as its kind number, a colon and its text, so `a/b` becomes "0:a 2:/ 0:b ". The
// numbers are the enum's values, so reordering ScriptTokenKind changes the expected strings in the
// tables that use this.
std::string Describe(const std::vector<ScriptToken>& tokens) {
    std::string s;
    for (const ScriptToken& t : tokens) s += std::to_string(int(t.kind)) + ":" + std::string(t.text) + " ";
    return s;
}

TEST(ScriptLineRecognisers, TokenizeTable) {
    struct Case {
        const char* line;
        bool ok;
        bool trailing;
        const char* tokens;
    };
    const Case cases[] = {
        {"\"a//b\" // c", true, true, "3:\"a//b\" "},
        {"   // only a comment", true, false, ""},
        {"a /* x */ b", true, false, "0:a 0:b "},
        {"a /* x", false, false, "0:a "},
        {"/*/", false, false, ""},
        {"$foo _9", true, false, "0:$foo 0:_9 "},
        {"9a", true, false, "1:9 0:a "},
        {"1.2.3", true, false, "1:1.2.3 "},
        {"f(/*!unconnected*/ 0)", true, false, "0:f 2:( 4:/*!unconnected*/ 1:0 2:) "},
        {"'it\\'s' \"q", false, false, "3:'it\\'s' "},
        {"a/b\t\r", true, false, "0:a 2:/ 0:b "},
    };
    for (const Case& c : cases) {
        std::vector<ScriptToken> tokens;
        // Starts as true because most rows expect false: a call that left the flag alone would
        // fail them, including the rows where tokenizing itself fails.
        bool trailing = true;
        EXPECT_EQ(ScriptGraphText::Tokenize(c.line, tokens, &trailing), c.ok) << c.line;
        EXPECT_EQ(trailing, c.trailing) << c.line;
        EXPECT_EQ(Describe(tokens), c.tokens) << c.line;
    }
}

TEST(ScriptLineRecognisers, ParseNumberTable) {
    struct Case {
        const char* text;
        bool ok;
        float value;
    };
    // The whole text has to be one number, so `5x` and `1.2.3` fail on what is left over. Digits
    // may be absent on one side of the dot but not on both. Overflow is no failure: `1e99`
    // succeeds and gives infinity.
    const Case cases[] = {{"5.", true, 5},      {".5", true, 0.5f},   {"-", false, 0},     {".", false, 0},
                          {"1e3", true, 1000},  {"1.2.3", false, 0},  {"-2.25", true, -2.25f}, {"+7", true, 7},
                          {"1e", false, 0},     {"5x", false, 0},     {"- 4", false, 0},   {"1E-2", true, 0.01f},
                          {"0.1", true, 0.1f},  {"1e99", true, INFINITY}};
    for (const Case& c : cases) {
        // No row expects -99, so a success that forgot to store its result would show. The value
        // is left unchecked when parsing fails.
        float v = -99;
        EXPECT_EQ(ScriptGraphText::ParseNumber(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(ScriptLineRecognisers, BraceDeltaRespectsQuotesAndComments) {
    const std::tuple<const char*, int32_t, int32_t> cases[] = {
        {"if (a) {", 1, 0},       {"} else {", 0, -1},     {"s = \"{{\";", 0, 0}, {"t = `}`; {", 1, 0},
        {"x = '\\'{'; }", -1, -1}, {"{ // }}}", 1, 0},     {"{ /* } */ }", 0, 0},  {"{ /* }", 1, 0},
        {"}} {", -1, -2},
    };
    for (const auto& [line, delta, lowest] : cases) {
        int32_t low = 99;
        EXPECT_EQ(ScriptGraphText::BraceDelta(line, &low), delta) << line;
        EXPECT_EQ(low, lowest) << line;
    }
}

TEST(ScriptLineRecognisers, AnnotationsRead) {
    ScriptAnnotation a;
    std::string error;
    std::vector<ParseDiagnostic> warnings;
    // The 7 is the script line number handed in by the caller and stored in the annotation.
    // `component=` ends up in the attribute field, and the type name becomes a catalogue index.
    ASSERT_TRUE(ScriptGraphText::ParseAnnotation(" node 5 SetNumber pos=(60,-420) component=Score", 7, a, error, &warnings));
    EXPECT_EQ(a.line, 7u);
    EXPECT_FALSE(a.custom);
    EXPECT_EQ(a.id, 5u);
    EXPECT_EQ(a.typeIndex, C::SetNumber);
    EXPECT_TRUE(a.hasPosition);
    EXPECT_EQ(a.x, 60.0f);
    EXPECT_EQ(a.y, -420.0f);
    EXPECT_EQ(a.attribute, "Score");
    EXPECT_TRUE(warnings.empty());

    // Reset before the next parse, or the id and position left by the previous one could satisfy
    // the checks below.
    a = {};
    ASSERT_TRUE(ScriptGraphText::ParseAnnotation(" custom 9 compile=refuse pos=(1,2)", 3, a, error, &warnings));
    EXPECT_TRUE(a.custom);
    EXPECT_EQ(a.id, 9u);
    EXPECT_EQ(a.x, 1.0f);
    EXPECT_EQ(a.y, 2.0f);
    EXPECT_TRUE(warnings.empty());

    a = {};
    // An unknown attribute costs only a warning, and the parse still succeeds. The warnings vector
    // is shared by all three calls, so a size of 1 also confirms that the first two added nothing.
    ASSERT_TRUE(ScriptGraphText::ParseAnnotation(" custom 9 colour=red", 4, a, error, &warnings));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].line, 4u);
    EXPECT_EQ(warnings[0].message, "unknown annotation attribute 'colour' ignored");
    EXPECT_FALSE(a.hasPosition);
}

// Each failure text of the recognisers, produced by one case.
TEST(ScriptLineRecognisers, AnnotationErrorTable) {
    // 4294967296 is one past the largest 32-bit id and is reported like a missing one, as is 1.5.
    // Type names are case-sensitive. In `pos`, a minus must touch its digits, so `- 420` is
    // malformed. A quoted component name counts as a missing value.
    const std::pair<const char*, const char*> cases[] = {
        {"", "malformed //! directive"},
        {" 5 node", "malformed //! directive"},
        {" \"x", "malformed //! directive"},
        {" region 1", "unknown //! directive 'region'"},
        {" node x", "annotation is missing its node id"},
        {" node 1.5 OnStart", "annotation is missing its node id"},
        {" node 4294967296 OnStart", "annotation is missing its node id"},
        {" node 5 7", "annotation is missing its type name"},
        {" node 5 onStart", "unknown node type 'onStart'"},
        {" node 5 OnStart 7=1", "malformed annotation attribute"},
        {" node 5 OnStart pos (1,2)", "annotation attribute is missing '='"},
        {" node 5 SetNumber pos=(60, - 420) component=Score", "malformed pos=(x,y)"},
        {" node 5 SetNumber pos=(60,420", "malformed pos=(x,y)"},
        {" node 5 SetNumber pos=(1.2.3,4)", "malformed pos=(x,y)"},
        {" node 5 SetNumber component=", "annotation attribute 'component' is missing a value"},
        {" node 5 SetNumber component=\"Score\"", "annotation attribute 'component' is missing a value"},
    };
    for (const auto& [text, expected] : cases) {
        ScriptAnnotation a;
        std::string error;
        EXPECT_FALSE(ScriptGraphText::ParseAnnotation(text, 1, a, error)) << text;
        EXPECT_EQ(error, expected) << text;
    }
}

TEST(ScriptLineRecognisers, ClassifyStatementShapes) {
    struct Case {
        const char* line;
        ScriptStatementShape shape;
        const char* expression;
    };
    using S = ScriptStatementShape;
    // The expression is what remains for pattern matching: the condition inside `if (...)`, the
    // tokens between `=` and `;`, or a plain statement without its semicolon. An event handler
    // keeps everything except its opening brace. A `const` without `=` is an ordinary statement,
    // and `x = 1` has no shape because the semicolon is missing.
    const Case cases[] = {
        {"if (x) {", S::Branch, "0:x "},
        {"if x {", S::None, ""},
        {"export function onStart(ctx) {", S::EventHandler, "0:export 0:function 0:onStart 2:( 0:ctx 2:) "},
        {"const n3_value = 5;", S::ValueDeclaration, "1:5 "},
        {"const n3_value;", S::Statement, "0:const 0:n3_value "},
        {"f();", S::Statement, "0:f 2:( 2:) "},
        {";", S::None, ""},
        {"x = 1", S::None, ""},
        {"{", S::None, ""},
    };
    for (const Case& c : cases) {
        std::vector<ScriptToken> tokens;
        ASSERT_TRUE(ScriptGraphText::Tokenize(c.line, tokens));
        // A span owns nothing, so `tokens` has to live until the copy for Describe is made. It
        // starts out empty, which is what the None rows expect.
        std::span<const ScriptToken> expression;
        EXPECT_EQ(ScriptGraphText::ClassifyStatement(tokens, expression), c.shape) << c.line;
        EXPECT_EQ(Describe(std::vector<ScriptToken>(expression.begin(), expression.end())), c.expression) << c.line;
    }
}

TEST(ScriptLineRecognisers, PatternsAreBuiltOnceFromTheCatalogue) {
    const std::vector<ScriptPattern>* seen[4] = {};
    std::vector<std::thread> threads;
    // Captures `i` by value so that each thread writes a slot of its own; the pointers are read
    // only after the joins. Equal addresses mean that four racing first callers all got the same
    // table.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&seen, i] { seen[i] = &ScriptGraphText::CompilePatterns(); });
    for (std::thread& t : threads) t.join();
    for (int i = 1; i < 4; ++i) EXPECT_EQ(seen[i], seen[0]);
    const std::vector<ScriptPattern>& p = *seen[0];
    ASSERT_EQ(p.size(), size_t(C::kCount));
    // Writes a literal as its text and a hole as `$`, its kind digit and its index digit. `$21` is
    // therefore kind 2, index 1: the second parameter of a ConstVec3.
    auto kinds = [](const ScriptPattern& pattern) {
        std::string s;
        for (const ScriptPatternElement& e : pattern)
            s += e.kind == ScriptPatternElement::kLiteral ? std::string(e.token.text) + " "
                                                          : "$" + std::to_string(e.kind) + std::to_string(e.index) + " ";
        return s;
    };
    EXPECT_EQ(kinds(p[C::ConstVec3]), "ctx . vec3 ( $20 , $21 , $22 ) ");
    EXPECT_EQ(kinds(p[C::SetNumber]), "ctx . setNumber ( $30 , $10 ) ");
    // `===` is held as three separate `=` elements, in step with a tokenizer that yields
    // punctuation one character at a time.
    EXPECT_EQ(kinds(p[C::Equal]), "( $10 = = = $11 ) ");
    // The pattern is just the condition hole, since ClassifyStatement has already taken away `if
    // (` and `) {`.
    EXPECT_EQ(kinds(p[C::Branch]), "$10 ");
}

TEST(ScriptLineRecognisers, LiteralsAndReferences) {
    // Lengths count tokens, not characters, and 0 means no literal starts there. `-1.5` is 2, a
    // sign and a number. `ctx.vec3(0, -1, (2))` is 13: four up to the opening parenthesis, eight
    // for the arguments and commas, one to close. A call needs literal arguments and its closing
    // parenthesis, but may have no arguments.
    const std::pair<const char*, uint32_t> literals[] = {
        {"-1.5", 2}, {"7", 1}, {"'s'", 1}, {"true", 1}, {"false", 1}, {"ctx.vec3(0, -1, (2))", 13},
        {"ctx.vec3(a)", 0}, {"ctx.vec3(1", 0}, {"x", 0}, {"- x", 0}, {"ctx . f ( )", 5},
    };
    for (const auto& [text, length] : literals) {
        std::vector<ScriptToken> tokens;
        ASSERT_TRUE(ScriptGraphText::Tokenize(text, tokens));
        EXPECT_EQ(ScriptGraphText::LiteralLength(tokens, 0), length) << text;
    }
    // The form is `n`, digits, an underscore and at least one more character. The digits must fit
    // 32 bits, so 4294967295 passes and 4294967296 does not.
    const std::pair<const char*, bool> references[] = {
        {"n1_a", true}, {"n12_value", true}, {"n_value", false}, {"n1_", false}, {"m1_a", false},
        {"n4294967296_a", false}, {"n4294967295_a", true},
    };
    for (const auto& [text, is] : references)
        EXPECT_EQ(ScriptGraphText::IsNodeReference({TK::Identifier, text}), is) << text;
    // The token kind counts as well as the text: the same characters in quotes are only a string.
    EXPECT_FALSE(ScriptGraphText::IsNodeReference({TK::String, "n1_a"}));
}

TEST(ScriptLineRecognisers, StatementsMatchTheCatalogue) {
    ScriptStatementMatch m = ScriptGraphText::MatchStatement("const n3_value = 5;", kAny);
    ASSERT_TRUE(m.matched);
    EXPECT_EQ(m.typeIndex, C::ConstNumber);
    EXPECT_EQ(m.holes.params[0], 5.0f);
    EXPECT_TRUE(m.hasId);
    EXPECT_EQ(m.id, 3u);
    EXPECT_EQ(m.declaredPin, "value");

    // A failed match still reports its shape, so a caller can tell an unknown declaration from a
    // line with no statement in it.
    m = ScriptGraphText::MatchStatement("const foo = 5;", kAny);
    EXPECT_FALSE(m.matched);
    EXPECT_EQ(m.shape, ScriptStatementShape::ValueDeclaration);
    EXPECT_EQ(m.error, "no catalog type matches");

    m = ScriptGraphText::MatchStatement("const n9_out = (n1_value + n2_value);", kAny);
    ASSERT_TRUE(m.matched);
    EXPECT_EQ(m.typeIndex, C::AddNumber);
    EXPECT_EQ(m.holes.referenceCount, 2u);
    EXPECT_EQ(m.holes.inputs[0].reference, "n1_value");
    EXPECT_EQ(m.holes.inputs[1].reference, "n2_value");

    // Only real references are counted, so a literal operand lowers referenceCount to 1 while
    // inputs[1] stays present and keeps the literal's text.
    m = ScriptGraphText::MatchStatement("const n9_out = (n1_value + 1);", kAny);
    ASSERT_TRUE(m.matched);
    EXPECT_EQ(m.typeIndex, C::AddNumber);
    EXPECT_EQ(m.holes.referenceCount, 1u);
    EXPECT_TRUE(m.holes.inputs[1].present);
    EXPECT_FALSE(m.holes.inputs[1].isReference);
    EXPECT_EQ(m.holes.inputs[1].literal, "1");

    // One line tried in two ways: a fixed type explains which part failed, while a search over the
    // catalogue can only say that nothing fitted.
    m = ScriptGraphText::MatchStatement("ctx.setPosition(n6_out) x;", C::SetPosition);
    EXPECT_FALSE(m.matched);
    EXPECT_EQ(m.error, "unexpected trailing tokens after the type's pattern");
    m = ScriptGraphText::MatchStatement("ctx.setPosition(n6_out) x;", kAny);
    EXPECT_FALSE(m.matched);
    EXPECT_EQ(m.error, "no catalog type matches");

    // Inputs are numbered by hole and not by argument position, so the second argument is
    // inputs[0]; the first fills the attribute, with its quotes removed.
    m = ScriptGraphText::MatchStatement("ctx.setNumber('Score', /*!unconnected*/ 12); // why", kAny);
    ASSERT_TRUE(m.matched);
    EXPECT_EQ(m.typeIndex, C::SetNumber);
    EXPECT_TRUE(m.trailingComment);
    EXPECT_TRUE(m.holes.inputs[0].isUnconnected);
    EXPECT_EQ(m.holes.attribute, "Score");

    m = ScriptGraphText::MatchStatement("const n4_value=ctx.vec3( -1 ,2, 0.5 );", kAny);
    ASSERT_TRUE(m.matched);
    EXPECT_EQ(m.typeIndex, C::ConstVec3);
    EXPECT_EQ(m.holes.params[0], -1.0f);
    EXPECT_EQ(m.holes.params[2], 0.5f);

    m = ScriptGraphText::MatchStatement("if (n2_out) {", kAny);
    ASSERT_TRUE(m.matched);
    EXPECT_EQ(m.typeIndex, C::Branch);
    EXPECT_EQ(m.holes.inputs[0].reference, "n2_out");

    // The open quote makes tokenizing fail, so there is no shape to classify and the match ends
    // there.
    m = ScriptGraphText::MatchStatement("x = \"open", kAny);
    EXPECT_EQ(m.shape, ScriptStatementShape::None);
    EXPECT_FALSE(m.matched);
}

TEST(ScriptLineRecognisers, MatcherErrorTable) {
    // Columns are the line, the type it is held against and the reason for refusal. `1.2.3` passes
    // as a number token and fails only when parsed, hence a different text from the one for `x`.
    // The declared name is split as well: in `n3_out` the form is fine and only the pin differs.
    const std::tuple<const char*, uint16_t, const char*> cases[] = {
        {"ctx.setPosition(n1_value);", C::ConstNumber, "statement shape does not match the type's kind"},
        {"const foo = 5;", C::ConstNumber, "the declared identifier is not this type's 'n<id>_value' output form"},
        {"const n3_out = 5;", C::ConstNumber, "output pin mismatch: 'out' vs the type's 'value'"},
        {"ctx.setVelocity(n1_value);", C::SetPosition, "expression does not match the type's pattern"},
        {"ctx.setPosition(/*!unconnected*/ x);", C::SetPosition, "expected a literal after /*!unconnected*/"},
        {"ctx.setPosition(x);", C::SetPosition, "input hole expects a node reference or a literal"},
        {"const n3_value = x;", C::ConstNumber, "param hole expects a number literal"},
        {"const n3_value = 1.2.3;", C::ConstNumber, "param hole holds an unparseable number"},
        {"ctx.addComponent(Score);", C::AddComponent, "expected a string literal"},
        {"ctx.setPosition(n6_out) x;", C::SetPosition, "unexpected trailing tokens after the type's pattern"},
    };
    for (const auto& [line, type, expected] : cases) {
        const ScriptStatementMatch m = ScriptGraphText::MatchStatement(line, type);
        EXPECT_FALSE(m.matched) << line;
        EXPECT_EQ(m.error, expected) << line;
    }
    // Patterns the catalogue does not hold: a hole index past the four inputs, a lone minus.
    std::vector<ScriptToken> tokens;
    // The token `1` could fill an input hole, so the error can come only from index 5.
    ASSERT_TRUE(ScriptGraphText::Tokenize("1", tokens));
    EXPECT_EQ(ScriptGraphText::MatchPattern({{ScriptPatternElement::kInput, {}, 5}}, tokens).error,
              "input hole index out of range");
    // The vector is used again, so this also relies on Tokenize dropping its old contents: a
    // leftover `1` would have filled the parameter hole.
    ASSERT_TRUE(ScriptGraphText::Tokenize("-", tokens));
    EXPECT_EQ(ScriptGraphText::MatchPattern({{ScriptPatternElement::kParam, {}, 0}}, tokens).error,
              "param hole expects a number literal");
}

TEST(ScriptLineRecognisers, CustomBodyHelpers) {
    std::vector<ScriptCustomOutput> outputs;
    std::vector<std::string> references;
    // `n4_out` is used before its declaration and still counts as an output, not as a reference.
    // `n2_value` appears twice but is listed once, and the name in the comment is skipped.
    ScriptGraphText::ScanCustomBody("log(n4_out, n2_value);\nconst n4_out = n2_value * 2;\nlet y = n7_value; // n9_x",
                                    outputs, references);
    EXPECT_EQ(outputs, (std::vector<ScriptCustomOutput>{{4, "out", "n4_out"}}));
    EXPECT_EQ(references, (std::vector<std::string>{"n2_value", "n7_value"}));

    // The smallest indentation of the non-blank lines, here 4, is taken off, so 8 spaces leave 4.
    // The middle line holds only whitespace: it becomes empty and does not lower that minimum.
    std::string body = "    a();\n\t   \n        b();";
    ScriptGraphText::DedentBody(body);
    EXPECT_EQ(body, "a();\n\n    b();");
}

}  // namespace
