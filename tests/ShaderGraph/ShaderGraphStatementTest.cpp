/*
 * Checks the text side of the shader graph reader layer by layer: splitting a line into tokens,
 * turning text into floats, value types and literals, reading "//!" annotations, and matching a
 * declaration against the node catalog. Most tests walk a table of inputs with expected results.
 * Messages are compared as whole strings, so rewording one in the parser breaks its row here. The
 * layers build on each other: a minus sign is a token of its own, so a number's sign has to be
 * joined again by the later steps.
 */
#include <gtest/gtest.h>


#include "ShaderGraph/ShaderGraphText.h"

using namespace Oskeldar::Quorvane;
using ShaderGraphStatementP = ShaderGraphTextParser;

namespace {

// Packs a token list into one string so that a mismatch prints readably. The kind is used as an
// index into "INPU", so the values 0 to 3 must stay identifier, number, punctuation and
// unconnected marker in that order. A fifth kind would index the string's terminating null.
std::string Kinds(const std::vector<GraphToken>& tokens) {
    std::string out;
    for (const GraphToken& t : tokens) out += std::string(1, "INPU"[t.kind]) + "[" + std::string(t.text) + "]";
    return out;
}

// A number token stops before an exponent, so "1e5" splits into 1 and e5, while "0.5.5" stays one
// token and is left for ParseFloat to refuse. One suffix letter is taken at most: "7fu" gives 7f
// and then the identifier u.
TEST(ShaderGraphTokens, Tokenize) {
    struct Case {
        const char* line;
        bool ok;
        bool trailing;
        const char* kinds;
    } cases[] = {
        {"float4 n5_out = a; // note", true, true, "I[float4]I[n5_out]P[=]I[a]P[;]"},
        {"   // only a comment", true, false, ""},
        {"x /* gone */ y", true, false, "I[x]I[y]"},
        {"a * /*!unconnected*/ 1", true, false, "I[a]P[*]U[/*!unconnected*/]N[1]"},
        {"/*!Unconnected*/ /*!unconnected */", true, false, ""},
        {"1.5f 2u 3.f 1e5 0.5.5 7fu", true, false, "N[1.5f]N[2u]N[3.f]N[1]I[e5]N[0.5.5]N[7f]I[u]"},
        {"-2 a/b", true, false, "P[-]N[2]I[a]P[/]I[b]"},
        {"a /* open", false, false, "I[a]"},
        {"\tx\r", true, false, "I[x]"},
        {"_a1.b", true, false, "I[_a1]P[.]I[b]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<GraphToken> tokens;
        // Starts at the opposite of the expected value, so the check below passes only if Tokenize
        // writes the flag itself, also when it returns false.
        bool trailing = !c.trailing;
        EXPECT_EQ(ShaderGraphStatementP::Tokenize(c.line, tokens, &trailing), c.ok);
        EXPECT_EQ(trailing, c.trailing);
        EXPECT_EQ(Kinds(tokens), c.kinds);
    }
}

// ParseFloat must consume the whole text: an f suffix is fine, but u, a second f, a space after
// the sign or an exponent without digits make it fail. It does take "3e2", although the tokenizer
// would split that text in two.
TEST(ShaderGraphTokens, FloatsValueTypesAndLiterals) {
    struct F {
        const char* text;
        bool ok;
        float value;
    } floats[] = {{"1", true, 1}, {"1.", true, 1}, {".5", true, 0.5f}, {"-0.25", true, -0.25f}, {"3e2", true, 300},
                  {"2.5f", true, 2.5f}, {"+4", true, 4}, {"1E-2", true, 0.01f}, {"0.1", true, 0.1f},
                  {"16777217", true, 16777216.0f}, {"", false, 0}, {"-", false, 0}, {".", false, 0}, {"1e", false, 0},
                  {"1.5x", false, 0}, {"- 1", false, 0}, {"1u", false, 0}, {"1ff", false, 0}, {"1.2.3", false, 0}};
    for (const F& f : floats) {
        SCOPED_TRACE(f.text);
        float v = 123;
        EXPECT_EQ(ShaderGraphStatementP::ParseFloat(f.text, v), f.ok);
        if (f.ok) {
            // Exact equality is intended. 16777217 is 2^24 + 1, halfway between two floats, and
            // the tie goes to the even neighbour 16777216.
            EXPECT_EQ(v, f.value);
        }
    }
    // The nearest float, not a double rounded twice.
    float v = 0;
    // The text lies just above 1 + 2^-24, the midpoint between 1 and the next float 1 + 2^-23.
    // Going through double would drop the last digits, land on the midpoint and then round to 1,
    // so the digits must be converted to float directly.
    ASSERT_TRUE(ShaderGraphStatementP::ParseFloat("1.00000005960464477539062500001", v));
    EXPECT_EQ(v, 1.00000011920928955078125f);

    uint8_t code = 9;
    // Name and ParseValueType must be inverses for codes 0 to 4. Starting code at 9 keeps the
    // first pass from succeeding on a leftover value.
    for (uint8_t c = 0; c < 5; ++c) {
        EXPECT_TRUE(ShaderGraphStatementP::ParseValueType(ShaderValueType::Name(c), code));
        EXPECT_EQ(code, c);
    }
    EXPECT_FALSE(ShaderGraphStatementP::ParseValueType("Float", code));
    EXPECT_FALSE(ShaderGraphStatementP::ParseValueType("float5", code));
    EXPECT_FALSE(ShaderGraphStatementP::ParseValueType("half", code));

    struct L {
        const char* text;
        size_t length;
    } literals[] = {{"0.5", 1}, {"-2", 2}, {"float2(0,0)", 6}, {"float4(1, -0.5, 0, 1) + x", 11}, {"uint(3)", 4},
                    {"x", 0}, {"foo(1)", 0}, {"float2(a, 1)", 0}, {"float2(1, 2", 0}, {"- x", 0}, {"float2 (1,(2))", 8},
                    {"float4", 0}};
    // The length counts tokens, not characters, and 0 means no literal starts there. "-2" is two
    // tokens, and "float4(1, -0.5, 0, 1) + x" gives 11 because the minus counts separately and
    // counting stops at the closing parenthesis. An identifier inside, a missing parenthesis or an
    // unknown constructor name gives 0.
    for (const L& l : literals) {
        SCOPED_TRACE(l.text);
        std::vector<GraphToken> tokens;
        ASSERT_TRUE(ShaderGraphStatementP::Tokenize(l.text, tokens));
        EXPECT_EQ(ShaderGraphStatementP::LiteralLength(tokens, 0), l.length);
    }
}

TEST(ShaderGraphTokens, CompiledPatterns) {
    // The table is indexed by catalog type, so its order is tied to the type codes; index 3 is
    // TextureSample, as the annotation test also expects.
    const auto& patterns = ShaderGraphStatementP::CompilePatterns();
    ASSERT_EQ(patterns.size(), 12u);
    std::string text;
    // Spells the pieces out as text: literals in quotes, holes by role. The input hole prints its
    // index, so in0 shows that the coordinate is input 0.
    for (const PatternPiece& p : patterns[3]) {
        if (p.kind == PatternPiece::Literal) text += "'" + std::string(p.token.text) + "' ";
        if (p.kind == PatternPiece::TextureHole) text += "tex ";
        if (p.kind == PatternPiece::SamplerHole) text += "sampler ";
        if (p.kind == PatternPiece::InputHole) text += "in" + std::to_string(p.index) + " ";
    }
    EXPECT_EQ(text, "tex '.' 'Sample' '(' sampler ',' in0 ')' ");
    ASSERT_EQ(patterns[2].size(), 10u);
    // With ten pieces, float4(p0, p1, p2, p3) puts its parameter holes at 2, 4, 6 and 8, so piece
    // 8 is the fourth parameter, index 3.
    EXPECT_EQ(patterns[2][8].kind, PatternPiece::ParamHole);
    EXPECT_EQ(patterns[2][8].index, 3);
    EXPECT_EQ(patterns[0].size(), 3u);
    // The same address on a second call shows that the table is shared rather than rebuilt, so
    // references into it stay usable between calls.
    EXPECT_EQ(&ShaderGraphStatementP::CompilePatterns(), &patterns);
}

// One annotation and its outcome. The error is compared only when ok is false; an empty warning
// means that none may be reported, otherwise exactly one is expected.
struct AnnotationCase {
    const char* text;  // after "//!"
    bool ok;
    const char* error;
    const char* warning;
};

TEST(ShaderGraphAnnotations, ParseAnnotation) {
    const AnnotationCase cases[] = {
        {" node 4 TextureSample pos=(120, -40) tex=albedoMap", true, "", ""},
        {" node 3 TextureSample pos=(1,2) tex=a b", false, "annotation attribute is missing '='", ""},
        {" node 3 Lerp pos=(0,0) color=red", true, "", "unknown annotation attribute 'color' ignored"},
        {" custom 9", true, "", ""},
        {" custom 9 tex=a", true, "", "unknown annotation attribute 'tex' ignored"},
        {"", false, "malformed //! directive", ""},
        {" /* open", false, "malformed //! directive", ""},
        {" 5 node", false, "malformed //! directive", ""},
        {" nodes 4 Add", false, "unknown //! directive 'nodes'", ""},
        {" node Add", false, "annotation is missing its node id", ""},
        {" node 4294967296 Add", false, "annotation is missing its node id", ""},
        {" node 4u Add", false, "annotation is missing its node id", ""},
        {" node 4", false, "annotation is missing its type name", ""},
        {" node 4 7", false, "annotation is missing its type name", ""},
        {" node 4 add", false, "unknown node type 'add'", ""},
        {" node 4 Add = 3", false, "malformed annotation attribute", ""},
        {" node 4 Add pos", false, "annotation attribute is missing '='", ""},
        {" node 4 Add pos=(1,)", false, "malformed pos=(x,y)", ""},
        {" node 4 Add pos=(- 1,2)", false, "malformed pos=(x,y)", ""},
        {" node 4 Add pos=(1u,2)", false, "malformed pos=(x,y)", ""},
        {" node 4 Add pos=1,2", false, "malformed pos=(x,y)", ""},
        {" node 4 TextureSample tex=", false, "annotation attribute 'tex' is missing a value", ""},
        {" node 4 TextureSample tex=(", false, "annotation attribute 'tex' is missing a value", ""},
    };
    // Unknown attributes warn and parsing goes on, while malformed ones fail. The id must fit 32
    // bits, so 4294967296, which is 2^32, is refused like a missing id, and so is "4u". Type names
    // are case sensitive. In pos, a sign must touch its digits.
    for (const AnnotationCase& c : cases) {
        SCOPED_TRACE(c.text);
        NodeAnnotation a;
        std::string error;
        std::vector<ParseDiagnostic> warnings;
        EXPECT_EQ(ShaderGraphStatementP::ParseAnnotation(c.text, 12, a, error, warnings), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
        }
        if (*c.warning) {
            ASSERT_EQ(warnings.size(), 1u);
            // The line number is passed in by the caller and must come back unchanged in the
            // diagnostic.
            EXPECT_EQ(warnings[0].line, 12u);
            EXPECT_EQ(warnings[0].message, c.warning);
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
    NodeAnnotation a;
    std::string error;
    std::vector<ParseDiagnostic> warnings;
    // The type decides where a key is stored: for TextureSample, tex goes to the first attribute
    // and texture to the second, whatever their order in the text.
    ASSERT_TRUE(ShaderGraphStatementP::ParseAnnotation(" node 4 TextureSample pos=(120, -40.5f) tex=albedo2Map texture=t1 tex=x9y", 3, a,
                                   error, warnings));
    EXPECT_EQ(a.line, 3u);
    EXPECT_EQ(a.id, 4u);
    EXPECT_EQ(a.type, 3);
    EXPECT_TRUE(a.hasPosition);
    EXPECT_EQ(a.x, 120.0f);
    EXPECT_EQ(a.y, -40.5f);
    EXPECT_EQ(a.firstAttribute, "x9y");  // a repeated key overwrites
    EXPECT_EQ(a.secondAttribute, "t1");
    // Reuses the annotation filled above, so hasPosition being false proves that the parser clears
    // old results instead of adding to them.
    ASSERT_TRUE(ShaderGraphStatementP::ParseAnnotation(" custom 9", 3, a, error, warnings));
    EXPECT_TRUE(a.custom);
    EXPECT_EQ(a.id, 9u);
    EXPECT_FALSE(a.hasPosition);
    // A value may start with a digit, although the tokenizer splits such text into a number and an
    // identifier; it must come back in one piece.
    ASSERT_TRUE(ShaderGraphStatementP::ParseAnnotation(" node 8 Property0 name=12ab", 3, a, error, warnings));
    EXPECT_EQ(a.firstAttribute, "12ab");
}

// One statement and its outcome. An empty annotated name lets the matcher try the whole catalog; a
// given name pins it to that type.
struct StatementCase {
    const char* line;
    const char* annotated;  // type name or "" for none
    bool matched;
    const char* type;       // matched type name
    const char* error;
};

TEST(ShaderGraphStatements, MatchCatalogType) {
    const StatementCase cases[] = {
        {"float4 n2_v = float4(1, 0, 0.5f, 1);", "", true, "ConstFloat4", ""},
        {"float4 n2_v = float4(1, 0, - 0.5f, 1);", "ConstFloat4", false, "", "param hole holds an unparseable number"},
        {"float4 n2_v = float4(1, 0, - 0.5f, 1);", "", false, "", "no catalog type matches"},
        {"float n1_v = -2;", "", true, "ConstFloat", ""},
        {"float n1_v = -;", "ConstFloat", false, "", "param hole expects a number literal"},
        {"float n1_v = x;", "ConstFloat", false, "", "param hole expects a number literal"},
        {"float4 n3_rgba = albedoMap.Sample(albedoMap_sampler, n1_uv);", "", true, "TextureSample", ""},
        {"float4 n3_rgba = albedoMap.Sample(otherSampler, n1_uv);", "TextureSample", false, "",
         "sampler identifier must be <tex>_sampler (X2 coupling)"},
        {"float4 n3_rgba = 1.Sample(a_sampler, n1_uv);", "TextureSample", false, "", "expected a texture identifier"},
        {"float4 n3_rgba = a.Sample(2, n1_uv);", "TextureSample", false, "", "expected a sampler identifier"},
        {"float4 n5_out = n3_rgba * /*!unconnected*/ float4(1,1,1,1);", "", true, "Multiply", ""},
        {"float4 n5_out = n3_rgba * /*!unconnected*/ n4_v;", "Multiply", false, "",
         "expected a literal after /*!unconnected*/"},
        {"float4 n5_out = n3_rgba * foo;", "Multiply", false, "", "input hole expects a node reference or a literal"},
        {"float4 n5_out = n3_rgba * float4(1,1,1,1);", "", true, "Multiply", ""},
        {"float4 qv_albedo = n5_out;", "", true, "Master", ""},
        {"float4 n7_albedo = n5_out;", "", false, "", "no catalog type matches"},
        {"float4 n7_albedo = n5_out;", "Master", false, "", "this type declares 'qv_albedo'"},
        {"float3 n5_out = n3_rgba + n4_rgba;", "", false, "", "no catalog type matches"},
        {"float3 n5_out = n3_rgba + n4_rgba;", "Add", false, "", "declared type mismatch: expected 'float4'"},
        {"half4 n5_out = n3_rgba + n4_rgba;", "Add", false, "", "declared type mismatch: expected 'float4'"},
        {"float4 n5_out = n3_rgba + n4_rgba + n2_v;", "Add", false, "",
         "unexpected trailing tokens after the type's pattern"},
        {"float4 n5_out = n3_rgba + n4_rgba + n2_v;", "", false, "", "no catalog type matches"},
        {"float4 n5_out = n3_rgba - n4_rgba;", "Add", false, "", "expression does not match the type's pattern"},
        {"float4 n5_res = n3_rgba + n4_rgba;", "Add", false, "", "output pin mismatch: 'res' vs the type's 'out'"},
        {"float4 qv_albedo = n3_rgba + n4_rgba;", "Add", false, "",
         "the declared identifier is not this type's 'n<id>_out' output form"},
        {"float4 n6_out = lerp(n3_rgba,n4_rgba,0.5);", "", true, "Lerp", ""},
        {"float2 n1_uv = input.uv;", "", true, "UV", ""},
        {"float2 n1_uv = input . uv ;", "", true, "UV", ""},
        {"float4 n8_v = qv_prop0;", "", true, "Property0", ""},
        {"float4 n8_v = qv_prop3;", "", true, "Property3", ""},
        {"float4 n8_v = 1;", "", false, "", "no catalog type matches"},
    };
    // A pinned type yields a specific reason, while a search through the catalog ends in the
    // general "no catalog type matches". The "- 0.5f" row fails because the parameter's text keeps
    // the space and ParseFloat refuses it, whereas "-2" passes. Spacing between other tokens does
    // not matter, as "input . uv ;" shows.
    for (const StatementCase& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " as " + c.annotated);
        // 0xFFFF stands for no type, both as the argument here and as matchedType after a failed
        // match.
        const uint16_t annotated = *c.annotated ? ShaderNodeCatalog::FindByName(c.annotated) : 0xFFFF;
        const StatementMatch m = ShaderGraphStatementP::MatchCatalogType(c.line, annotated);
        // Holds for failing rows as well: being shaped like a declaration is decided apart from
        // matching a type.
        EXPECT_TRUE(m.declaration);
        EXPECT_EQ(m.matched, c.matched);
        EXPECT_EQ(m.error, c.error);
        if (c.matched) {
            EXPECT_EQ(m.matchedType, ShaderNodeCatalog::FindByName(c.type));
            EXPECT_TRUE(m.pattern.matched);
        } else {
            EXPECT_EQ(m.matchedType, 0xFFFF);
        }
    }
}

TEST(ShaderGraphStatements, WhatTheHolesHold) {
    StatementMatch m = ShaderGraphStatementP::MatchCatalogType("float4 n2_v = float4(1, 0, 0.5f, 1);", 0xFFFF);
    EXPECT_EQ(m.pattern.params, (std::array<float, 4>{1, 0, 0.5f, 1}));
    EXPECT_TRUE(m.nodeForm);
    // The id comes from the digits in the identifier, so n2_v gives 2.
    EXPECT_EQ(m.identifierId, 2u);

    m = ShaderGraphStatementP::MatchCatalogType("float n1_v = -2;", 0xFFFF);
    EXPECT_EQ(m.pattern.params[0], -2.0f);

    m = ShaderGraphStatementP::MatchCatalogType("float4 n3_rgba = albedoMap.Sample(albedoMap_sampler, n1_uv);", 0xFFFF);
    EXPECT_EQ(m.pattern.textureIdentifier, "albedoMap");
    EXPECT_TRUE(m.pattern.inputs[0].present && m.pattern.inputs[0].reference);
    EXPECT_EQ(m.pattern.inputs[0].referencedId, 1u);
    EXPECT_EQ(m.pattern.inputs[0].referencedPin, "uv");
    // Counts inputs that name a node. The texture and sampler identifiers do not add to it.
    EXPECT_EQ(m.pattern.referenceCount, 1u);

    m = ShaderGraphStatementP::MatchCatalogType("float4 n5_out = n3_rgba * /*!unconnected*/ float4(1,1,1,1);", 0xFFFF);
    EXPECT_TRUE(m.pattern.inputs[0].reference);
    EXPECT_TRUE(m.pattern.inputs[1].present && m.pattern.inputs[1].unconnected);
    // The literal after the marker is required but not kept, which tells an unconnected input
    // apart from one holding a literal that was typed in.
    EXPECT_TRUE(m.pattern.inputs[1].literal.empty());
    EXPECT_FALSE(m.pattern.inputs[2].present);

    m = ShaderGraphStatementP::MatchCatalogType("float4 n5_out = n3_rgba * float4(1, 1,1,1);", 0xFFFF);
    EXPECT_FALSE(m.pattern.inputs[1].unconnected);
    // The literal is kept as source text, with its uneven spacing, not rebuilt from tokens.
    EXPECT_EQ(m.pattern.inputs[1].literal, "float4(1, 1,1,1)");

    m = ShaderGraphStatementP::MatchCatalogType("float4 qv_albedo = n5_out;", 0xFFFF);
    // Master declares the fixed name qv_albedo, so there is no id to read from the identifier.
    EXPECT_TRUE(m.fixed);
    EXPECT_FALSE(m.nodeForm);

    // Shape: fewer than five tokens, no "=", no final ";" are not declarations.
    for (const char* line : {"x = 1;", "float4 a b c;", "float4 n1_v = 1", "// float n1_v = 1;", "a /* open"}) {
        // "x = 1;" has four tokens, while the shortest declaration, such as "float n1_v = x;", has
        // five. A commented-out statement yields no tokens, and an open comment fails in the
        // tokenizer.
        SCOPED_TRACE(line);
        EXPECT_FALSE(ShaderGraphStatementP::MatchCatalogType(line, 0xFFFF).declaration);
    }
    m = ShaderGraphStatementP::MatchCatalogType("float4 qv_albedo = n5_out; // keep", 0xFFFF);
    // A trailing comment is reported without spoiling the match, so a caller can still decide what
    // to do with it.
    EXPECT_TRUE(m.matched);
    EXPECT_TRUE(m.trailingComment);
    EXPECT_FALSE(ShaderGraphStatementP::MatchCatalogType("float4 qv_albedo = n5_out;", 0xFFFF).trailingComment);
}

}  // namespace
