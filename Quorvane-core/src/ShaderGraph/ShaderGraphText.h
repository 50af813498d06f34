/*
 * Declares the records that carry shader text from single tokens up to a built graph, and the
 * stateless static functions that fill them. Lines become tokens, token runs are matched against
 * pattern pieces, and the matches are kept in statement and custom-block records. Many fields are
 * string_views, so the text they were cut from must outlive them, while std::string members own
 * their copy. Results come back by value or through reference parameters, with flags saying which
 * fields hold something.
 */
#pragma once
// The ".qvshader" text reader: the per-line layer (tokens, numbers, literals, annotations,
// statement matching against the catalogue's compiled patterns) and the document parser
// that builds a ShaderGraph and a ParseReport. Runs on the calling thread; the compiled
// patterns are built once per process and then only read.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ShaderGraph/GraphText/GraphText.h"
#include "ShaderGraph/ShaderGraph.h"

namespace Oskeldar::Quorvane {

struct GraphToken {
    enum : uint8_t { Identifier = 0, Number = 1, Punct = 2, Unconnected = 3 };
    uint8_t kind = Identifier;
    std::string_view text;  // a view into the tokenized line
};

// The token holds a view, so the text a pattern is compiled from must live as long as the pattern,
// which for CompilePatterns means the whole process.
struct PatternPiece {
    enum : uint8_t { Literal = 0, InputHole = 1, ParamHole = 2, TextureHole = 3, SamplerHole = 4 };
    uint8_t kind = Literal;
    GraphToken token;
    uint8_t index = 0;
};

struct NodeAnnotation {
    uint32_t line = 0;
    bool custom = false;
    uint32_t id = 0;
    uint16_t type = 0xFFFF;
    float x = 0, y = 0;
    // Tells a node placed at (0, 0) from one with no position, since x and y are 0 in both cases.
    bool hasPosition = false;
    std::string_view firstAttribute, secondAttribute;
};

struct InputSlot {
    bool present = false;
    bool reference = false;
    uint32_t referencedId = 0;
    std::string_view referencedPin;
    bool unconnected = false;
    std::string_view literal;
};

struct PatternMatch {
    bool matched = false;
    std::string error;
    // Both arrays have fixed room for four entries, subscripts 0 to 3; a pattern needing more
    // requires them to be widened.
    std::array<InputSlot, 4> inputs{};
    std::array<float, 4> params{};
    std::string_view textureIdentifier;
    uint32_t referenceCount = 0;
};

// Has its own matched and error beside those in pattern, so a line can be recognised as a
// declaration even when no pattern fits.
struct StatementMatch {
    bool declaration = false;
    bool matched = false;
    bool trailingComment = false;
    std::string_view declaredIdentifier;
    bool nodeForm = false;
    uint32_t identifierId = 0;
    std::string_view identifierPin;
    bool fixed = false;
    uint8_t declaredType = ShaderValueType::Float;
    // Check this before using declaredType, which reads as Float when nothing was set.
    bool declaredTypeKnown = false;
    uint16_t matchedType = 0xFFFF;
    PatternMatch pattern;
    std::string error;
};

struct NodeStatement {
    uint32_t line = 0;
    uint32_t id = 0;
    uint16_t type = 0;
    float x = 0, y = 0;
    bool hasPosition = false;
    std::string_view firstAttribute, secondAttribute;
    std::string comment;
    PatternMatch pattern;
    uint32_t nodeId = 0;
};

struct CustomOutput {
    uint32_t id = 0;
    std::string pin;
    uint8_t type = ShaderValueType::Float;
    bool typeKnown = false;
};

struct CustomReference {
    uint32_t id = 0;
    std::string pin;
    std::string identifier;
};

// Body grows line by line and may reallocate, so outputs and references keep their own strings
// rather than views into it.
struct CustomBlock {
    uint32_t line = 0;
    bool annotated = false;
    uint32_t id = 0;
    float x = 0, y = 0;
    bool hasPosition = false;
    std::string comment;
    std::string body;
    std::vector<CustomOutput> outputs;
    std::vector<CustomReference> references;
    uint32_t nodeId = 0;
};

struct RegionItem {
    enum : uint8_t { Statement = 0, Custom = 1 };
    uint8_t kind = Statement;
    // Meaningful only together with kind, since the same number can stand for a statement or a
    // custom block.
    uint32_t index = 0;
};

struct ShaderDocumentParts {
    std::string prefix;
    std::string suffix;
    std::string name, className, templateName;
};

class ShaderGraphTextParser : public GraphTextMarkers {
public:
    // Callers that want only the graph can leave parts null. Its strings are owned, so they stay
    // valid after text is gone.
    static ParseReport Parse(std::string_view text, ShaderGraph& graph, ShaderDocumentParts* parts = nullptr);
    static ParseReport ParseRegion(std::string_view text, ShaderGraph& graph);

    // False only for an unterminated block comment; the tokens before it are kept.
    static bool Tokenize(std::string_view line, std::vector<GraphToken>& tokens, bool* trailingComment = nullptr);
    static bool ParseFloat(std::string_view text, float& value);
    static bool ParseValueType(std::string_view text, uint8_t& code);
    static size_t LiteralLength(const std::vector<GraphToken>& tokens, size_t start);
    static bool ParseAnnotation(std::string_view text, uint32_t line, NodeAnnotation& annotation, std::string& error,
                                std::vector<ParseDiagnostic>& warnings);
    static StatementMatch MatchCatalogType(std::string_view line, uint16_t annotatedType);
    static bool CheckAnnotatedType(StatementMatch& match, uint16_t type, const std::vector<GraphToken>& expression);
    static PatternMatch MatchPattern(const std::vector<PatternPiece>& pattern, const std::vector<GraphToken>& expression);
    // The catalogue's patterns, compiled on first use; one list per catalogue row.
    static const std::vector<std::vector<PatternPiece>>& CompilePatterns();

    static void AppendCustomLine(std::string& body, std::string_view line);
    // AppendCustomLine sees only the body string and cannot update outputs or references, so scan
    // after the last line is appended.
    static void ScanCustomBody(CustomBlock& block);
};

}  // namespace Oskeldar::Quorvane
