#pragma once
// Writes the region of a script file for a graph in the canonical layout: each node after
// its comment and directive, value declarations in the innermost block that holds all their
// uses, handlers in ascending id, chains no event enters in bare blocks, branches as nested
// if/else blocks. Also returns, per printed line, the id of the node it belongs to, which
// the compiler turns into diagnostic lines. Stateless; any thread.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Scripts/ScriptGraph.h"
#include "ShaderGraph/GraphText/GraphText.h"

namespace Oskeldar::Quorvane {

struct ScriptPrintedRegion {
    std::string text;            // every line ends with a line feed
    std::vector<uint32_t> lines;  // per line: the node id, or kNoIndex for the markers
};

// Nested blocks from the outside in: a handler or bare block headed by id h is h << 8; a
// branch b's then arm is b << 8, its else arm (b << 8) + 1. The top level is empty.
using ScriptScopePath = std::vector<uint64_t>;

// Line recognisers of the reader. Tokens are views into the line they were read from.
enum class ScriptTokenKind : uint8_t { Identifier = 0, Number = 1, Punct = 2, String = 3, Unconnected = 4 };

struct ScriptToken {
    ScriptTokenKind kind = ScriptTokenKind::Punct;
    std::string_view text;  // a string keeps its quotes; an unconnected marker is the whole comment
};

struct ScriptAnnotation {
    uint32_t line = 0;
    bool custom = false;
    uint32_t id = 0;
    uint16_t typeIndex = kCustomNodeType;  // node directives only
    float x = 0, y = 0;
    bool hasPosition = false;
    std::string_view attribute;  // the type's attribute key's value; empty when not given
};

enum class ScriptStatementShape : uint8_t { None = 0, EventHandler = 1, ValueDeclaration = 2, Statement = 3, Branch = 4 };

struct ScriptPatternElement {
    enum : uint8_t { kLiteral = 0, kInput = 1, kParam = 2, kAttribute = 3 };
    uint8_t kind = kLiteral;
    ScriptToken token;  // literals
    uint8_t index = 0;  // holes: 0..9
};

struct ScriptHoleInput {
    bool present = false;
    bool isReference = false;
    bool isUnconnected = false;
    std::string_view reference;
    std::string_view literal;  // first to last character of the literal's tokens
};

struct ScriptHoleValues {
    bool ok = false;
    std::string error;
    std::array<ScriptHoleInput, 4> inputs{};
    std::array<float, 4> params{};
    std::string_view attribute;  // the string's content, quotes off, no unescaping
    uint32_t referenceCount = 0;
};

struct ScriptStatementMatch {
    ScriptStatementShape shape = ScriptStatementShape::None;
    bool matched = false;
    bool trailingComment = false;
    std::string_view declaredIdentifier;
    bool hasId = false;
    uint32_t id = 0;
    std::string_view declaredPin;
    uint16_t typeIndex = kCustomNodeType;
    ScriptHoleValues holes;
    std::string error;
    std::vector<ScriptToken> expression;  // the shape's expression tokens
};

struct ScriptCustomOutput {
    uint32_t id = 0;
    std::string pin;
    std::string identifier;
    bool operator==(const ScriptCustomOutput&) const = default;
};

using ScriptPattern = std::vector<ScriptPatternElement>;

struct ScriptGraphText {
    static ScriptPrintedRegion Print(const ScriptGraph& graph);
    static std::string_view DefaultLiteral(ScriptPinType type) { return ScriptPinDefaultLiteral(type); }

    // Reader: the whole text (head checks, region) and the region alone. The graph is
    // cleared first and keeps what was built; head, tail, name and each node id's first
    // line in the text (0 for ids not read) only when ok.
    static ParseReport Parse(std::string_view text, ScriptGraph& graph, std::string* head = nullptr,
                             std::string* tail = nullptr, std::string* name = nullptr,
                             std::vector<uint32_t>* nodeLines = nullptr);
    static ParseReport ParseRegion(std::string_view text, ScriptGraph& graph, std::vector<uint32_t>* nodeLines = nullptr);

    // False for an unterminated string or block comment; the flag is set by a "//" after a token.
    static bool Tokenize(std::string_view line, std::vector<ScriptToken>& tokens, bool* trailingComment = nullptr);
    static bool ParseNumber(std::string_view text, float& value);
    // Opened minus closed braces; `lowest` gets the lowest running count along the line.
    static int32_t BraceDelta(std::string_view line, int32_t* lowest = nullptr);
    static bool ParseAnnotation(std::string_view text, uint32_t line, ScriptAnnotation& annotation,
                                std::string& error, std::vector<ParseDiagnostic>* warnings = nullptr);
    static ScriptStatementShape ClassifyStatement(std::span<const ScriptToken> tokens,
                                                  std::span<const ScriptToken>& expression);
    // One pattern per catalogue type, built once per process.
    static const std::vector<ScriptPattern>& CompilePatterns();
    static uint32_t LiteralLength(std::span<const ScriptToken> tokens, size_t index);
    static bool IsNodeReference(const ScriptToken& token);
    static ScriptHoleValues MatchPattern(const ScriptPattern& pattern, std::span<const ScriptToken> expression);
    static bool MatchAnnotatedType(ScriptStatementMatch& match, uint16_t typeIndex);
    // `expectedType` kCustomNodeType: any catalogue type.
    static ScriptStatementMatch MatchStatement(std::string_view rawLine, uint16_t expectedType);
    static void DedentBody(std::string& body);
    static void ScanCustomBody(std::string_view body, std::vector<ScriptCustomOutput>& outputs,
                               std::vector<std::string>& references);
};

}  // namespace Oskeldar::Quorvane
