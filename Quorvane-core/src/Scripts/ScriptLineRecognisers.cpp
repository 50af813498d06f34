// The single-line readers of the script text: tokens, numbers, brace counts, directives,
// statements matched against the catalogue's patterns, and the Custom body helpers.
#include <cfloat>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "Scripts/ScriptGraphText.h"

namespace Oskeldar::Quorvane {
namespace {

using LineRecognisersC = ScriptNodeCatalog;
using TK = ScriptTokenKind;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Kind is tested along with text, so a quoted "if" is not taken for the keyword.
bool IsPunct(const ScriptToken& t, char c) { return t.kind == TK::Punct && t.text.size() == 1 && t.text[0] == c; }
bool IsWord(const ScriptToken& t, std::string_view w) { return t.kind == TK::Identifier && t.text == w; }

// The text from the start of `first` to the end of `last`, both views into one line.
std::string_view Span(const ScriptToken& first, const ScriptToken& last) {
    // Whatever lies between the tokens is kept: `- 5` spans to text with the space in it, which
    // ParseNumber refuses.
    return std::string_view(first.text.data(), size_t(last.text.data() + last.text.size() - first.text.data()));
}

// None also lands on Statement through the default, so MatchStatement has to rule None out before
// asking.
ScriptNodeKind AdmittedKind(ScriptStatementShape shape) {
    switch (shape) {
        case ScriptStatementShape::EventHandler: return ScriptNodeKind::Event;
        case ScriptStatementShape::ValueDeclaration: return ScriptNodeKind::Value;
        case ScriptStatementShape::Branch: return ScriptNodeKind::Branch;
        default: return ScriptNodeKind::Statement;
    }
}

// The lines are views into `text`, which must stay unchanged while they are in use.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    LineCursor cursor(text);
    std::string_view line;
    uint32_t number = 0;
    while (cursor.Next(line, number)) lines.push_back(line);
    return lines;
}

}  // namespace

// Tokens are views into `line`, which must outlive them. Whitespace and ordinary comments leave no
// token, and signs stand apart, so `-5` is Punct `-` then Number `5`. False means an unclosed
// string or block comment, with the tokens before it still in the list.
bool ScriptGraphText::Tokenize(std::string_view line, std::vector<ScriptToken>& tokens, bool* trailingComment) {
    tokens.clear();
    if (trailingComment) *trailingComment = false;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '"' || c == '\'') {
            // A backslash steps over the character after it, so an escaped quote does not end the
            // string. At the end of the line that step can pass n, which the check below treats as
            // unclosed.
            size_t j = i + 1;
            while (j < n && line[j] != c) j += line[j] == '\\' ? 2 : 1;
            if (j >= n) return false;
            tokens.push_back({TK::String, line.substr(i, j + 1 - i)});
            i = j + 1;
        } else if (c == '/' && i + 1 < n && line[i + 1] == '/') {
            // A line holding nothing but a comment does not count as having a trailing one.
            if (trailingComment && !tokens.empty()) *trailingComment = true;
            return true;
        } else if (c == '/' && i + 1 < n && line[i + 1] == '*') {
            const size_t close = line.find("*/", i + 2);
            if (close == std::string_view::npos) return false;
            // The text must match exactly; with a space inside, the marker is an ordinary comment
            // and disappears.
            if (line.substr(i + 2, close - i - 2) == "!unconnected")
                tokens.push_back({TK::Unconnected, line.substr(i, close + 2 - i)});
            i = close + 2;
        } else if (IsLetter(c)) {
            size_t j = i + 1;
            while (j < n && (IsLetter(line[j]) || IsDigit(line[j]))) ++j;
            tokens.push_back({TK::Identifier, line.substr(i, j - i)});
            i = j;
        } else if (IsDigit(c)) {
            // Digits and dots are taken greedily, so `1.2.3` is one token that ParseNumber later
            // refuses. Exponents are not included: `1e5` becomes Number `1` and Identifier `e5`.
            size_t j = i + 1;
            while (j < n && (IsDigit(line[j]) || line[j] == '.')) ++j;
            tokens.push_back({TK::Number, line.substr(i, j - i)});
            i = j;
        } else {
            // Each symbol is a token of its own, so `==` is two. Catalogue patterns go through
            // this same function, so they split alike and still match.
            tokens.push_back({TK::Punct, line.substr(i, 1)});
            ++i;
        }
    }
    return true;
}

// The whole text has to be one number, and `value` is left untouched on failure. For `-1.5e2` the
// digits give 1, the fraction adds 5 * 0.1 for 1.5, the exponent multiplies by 100, and the sign
// is applied last for -150.
bool ScriptGraphText::ParseNumber(std::string_view text, float& value) {
    size_t i = 0;
    const size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    double v = 0;
    bool digits = false;
    while (i < n && IsDigit(text[i])) {
        v = v * 10 + (text[i++] - '0');
        digits = true;
    }
    if (i < n && text[i] == '.') {
        ++i;
        double weight = 0.1;
        while (i < n && IsDigit(text[i])) {
            v += (text[i++] - '0') * weight;
            weight *= 0.1;
            digits = true;
        }
    }
    // Refuses a lone sign or dot, while `5.` and `.5` both pass.
    if (!digits) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        if (i >= n || !IsDigit(text[i])) return false;
        int exponent = 0;
        while (i < n && IsDigit(text[i])) {
            // Further digits are read but no longer added once the exponent reaches 100000, which
            // keeps the int from overflowing; a power of ten that size is already infinity or zero
            // in a double.
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        v *= std::pow(10.0, negativeExponent ? -exponent : exponent);
    }
    if (i != n) return false;
    if (negative) v = -v;
    // Past the f32 range the value is an infinity, as the conversion would round it.
    value = std::fabs(v) > FLT_MAX ? (v < 0 ? -INFINITY : INFINITY) : static_cast<float>(v);
    return true;
}

// Counts braces outside strings and comments. The net alone hides a block that closes and reopens:
// `} else {` returns 0, but `lowest` is -1, showing that the enclosing block ended on this line.
int32_t ScriptGraphText::BraceDelta(std::string_view line, int32_t* lowest) {
    int32_t delta = 0, low = 0;
    const size_t n = line.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = line[i];
        if (c == '{') {
            ++delta;
        } else if (c == '}') {
            low = std::min(low, --delta);
        } else if (c == '"' || c == '\'' || c == '`') {
            // Backticks count as quotes here, unlike in Tokenize. An unclosed quote hides the rest
            // of the line.
            size_t j = i + 1;
            while (j < n && line[j] != c) j += line[j] == '\\' ? 2 : 1;
            i = j;
        } else if (c == '/' && i + 1 < n && line[i + 1] == '/') {
            break;
        } else if (c == '/' && i + 1 < n && line[i + 1] == '*') {
            const size_t close = line.find("*/", i + 2);
            if (close == std::string_view::npos) break;
            // Lands on the closing slash, and the loop's own increment moves past it.
            i = close + 1;
        }
    }
    if (lowest) *lowest = low;
    return delta;
}

// Reads `node <id> <type>` or `custom <id>`, followed by key=value attributes in any order. `a` is
// filled along the way, so after a false return it may hold part of the directive. Unknown keys
// only produce a warning; a broken form is an error.
bool ScriptGraphText::ParseAnnotation(std::string_view text, uint32_t line, ScriptAnnotation& a, std::string& error,
                                      std::vector<ParseDiagnostic>* warnings) {
    std::vector<ScriptToken> t;
    if (!Tokenize(text, t) || t.empty() || t[0].kind != TK::Identifier) {
        error = "malformed //! directive";
        return false;
    }
    a.line = line;
    if (t[0].text == "custom") {
        // A custom directive names no type, so a.typeIndex keeps the value the caller passed in.
        a.custom = true;
    } else if (t[0].text == "node") {
        a.custom = false;
    } else {
        error = "unknown //! directive '" + std::string(t[0].text) + "'";
        return false;
    }
    if (t.size() < 2 || t[1].kind != TK::Number || !GraphTextMarkers::ParseUnsigned(t[1].text, a.id)) {
        error = "annotation is missing its node id";
        return false;
    }
    size_t j = 2;
    if (!a.custom) {
        if (t.size() < 3 || t[2].kind != TK::Identifier) {
            error = "annotation is missing its type name";
            return false;
        }
        a.typeIndex = LineRecognisersC::FindByName(t[2].text);
        // FindByName's result for an unknown name is the same value that marks custom nodes, so it
        // cannot be used as an index into the catalogue.
        if (a.typeIndex == kCustomNodeType) {
            error = "unknown node type '" + std::string(t[2].text) + "'";
            return false;
        }
        j = 3;
    }
    while (j < t.size()) {
        if (t[j].kind != TK::Identifier) {
            error = "malformed annotation attribute";
            return false;
        }
        if (j + 1 >= t.size() || !IsPunct(t[j + 1], '=')) {
            error = "annotation attribute is missing '='";
            return false;
        }
        const std::string_view key = t[j].text;
        if (key == "pos") {
            // Expects `(`, two numbers with an optional minus, a comma between them and `)`. For
            // `pos=(3,-4)` k starts on the bracket at j + 2 and ends at j + 8. After a mismatch k
            // may pass the end, which is harmless because each access tests the bound first.
            size_t k = j + 2;
            float xy[2];
            bool ok = k < t.size() && IsPunct(t[k], '(');
            ++k;
            for (int c = 0; c < 2 && ok; ++c) {
                const size_t first = k;
                if (k < t.size() && IsPunct(t[k], '-')) ++k;
                ok = k < t.size() && t[k].kind == TK::Number && ParseNumber(Span(t[first], t[k]), xy[c]);
                ++k;
                if (ok) ok = k < t.size() && IsPunct(t[k], c == 0 ? ',' : ')');
                ++k;
            }
            if (!ok) {
                error = "malformed pos=(x,y)";
                return false;
            }
            // Copied only once both numbers have parsed, so a malformed position leaves the
            // earlier one in place.
            a.x = xy[0];
            a.y = xy[1];
            a.hasPosition = true;
            j = k;
            continue;
        }
        // A value is exactly one identifier or number token, so a quoted string or a negative
        // number is refused here.
        if (j + 2 >= t.size() || (t[j + 2].kind != TK::Identifier && t[j + 2].kind != TK::Number)) {
            error = "annotation attribute '" + std::string(key) + "' is missing a value";
            return false;
        }
        // `compile` on a custom node is accepted without storing its value; this branch keeps it
        // from being reported as unknown.
        if (a.custom && key == "compile") {
        } else if (!a.custom && !LineRecognisersC::Get(a.typeIndex).attributeName.empty() && LineRecognisersC::Get(a.typeIndex).attributeName == key) {
            a.attribute = t[j + 2].text;
        } else if (warnings) {
            warnings->push_back({line, "unknown annotation attribute '" + std::string(key) + "' ignored"});
        }
        // Steps over the key, the `=` and the value.
        j += 3;
    }
    return true;
}

// Decides from the first few and last tokens only and does not check the expression itself.
// `expression` is a view into `t`, so it lives only as long as those tokens do.
ScriptStatementShape ScriptGraphText::ClassifyStatement(std::span<const ScriptToken> t,
                                                        std::span<const ScriptToken>& expression) {
    expression = {};
    const size_t n = t.size();
    if (n == 0) return ScriptStatementShape::None;
    if (IsPunct(t[n - 1], '{')) {
        if (n >= 3 && IsWord(t[0], "export") && IsWord(t[1], "function")) {
            // Keeps `export function` and drops only the brace, since handler patterns are matched
            // against the entire signature.
            expression = t.first(n - 1);
            return ScriptStatementShape::EventHandler;
        }
        if (n >= 5 && IsWord(t[0], "if") && IsPunct(t[1], '(') && IsPunct(t[n - 2], ')')) {
            // Leaves the condition: `if ( a ) {` has n = 5, so one token from index 2.
            expression = t.subspan(2, n - 4);
            return ScriptStatementShape::Branch;
        }
        // Other lines that open a block, such as `} else {`, have no shape of their own.
        return ScriptStatementShape::None;
    }
    if (IsPunct(t[n - 1], ';')) {
        if (n >= 5 && IsWord(t[0], "const") && t[1].kind == TK::Identifier && IsPunct(t[2], '=')) {
            // Leaves the right-hand side: `const x = 1 ;` has n = 5, so one token from index 3. A
            // `const` line that misses this form falls through and is classed as a Statement.
            expression = t.subspan(3, n - 4);
            return ScriptStatementShape::ValueDeclaration;
        }
        if (n >= 2) {
            expression = t.first(n - 1);
            return ScriptStatementShape::Statement;
        }
    }
    return ScriptStatementShape::None;
}

// Splits each catalogue pattern into literal tokens and holes, once per process, in a list indexed
// by node type. Literal tokens view into the catalogue's text, which must therefore stay in place
// as long as the patterns are used.
const std::vector<ScriptPattern>& ScriptGraphText::CompilePatterns() {
    static std::once_flag once;
    static std::vector<ScriptPattern> patterns;
    std::call_once(once, [] {
        patterns.resize(LineRecognisersC::kCount);
        std::vector<ScriptToken> tokens;
        for (uint16_t type = 0; type < LineRecognisersC::kCount; ++type) {
            const std::string_view source = LineRecognisersC::Get(type).pattern;
            ScriptPattern& out = patterns[type];
            auto plain = [&](std::string_view piece) {
                Tokenize(piece, tokens);
                for (const ScriptToken& token : tokens) out.push_back({ScriptPatternElement::kLiteral, token, 0});
            };
            size_t at = 0;
            // For `f($in0, $p1)` the elements are `f`, `(`, input 0, `,`, param 1 and `)`. A hole
            // at the very end leaves `at` equal to the size, which gives one last empty piece
            // before the loop stops.
            while (at <= source.size()) {
                const size_t dollar = source.find('$', at);
                plain(source.substr(at, dollar == std::string_view::npos ? std::string_view::npos : dollar - at));
                if (dollar == std::string_view::npos) break;
                const std::string_view rest = source.substr(dollar + 1);
                if (rest.substr(0, 4) == "attr") {
                    out.push_back({ScriptPatternElement::kAttribute, {}, 0});
                    at = dollar + 5;
                } else if (rest.size() >= 3 && rest.substr(0, 2) == "in" && IsDigit(rest[2])) {
                    // Only one digit belongs to the hole: `$in12` would be input 1 followed by the
                    // literal 2.
                    out.push_back({ScriptPatternElement::kInput, {}, uint8_t(rest[2] - '0')});
                    at = dollar + 4;
                } else if (rest.size() >= 2 && rest[0] == 'p' && IsDigit(rest[1])) {
                    out.push_back({ScriptPatternElement::kParam, {}, uint8_t(rest[1] - '0')});
                    at = dollar + 3;
                } else {
                    // With no hole name after it, the `$` is dropped and the text that follows is
                    // read as literals.
                    at = dollar + 1;
                }
            }
        }
    });
    return patterns;
}

// Returns how many tokens the literal at `i` takes, or 0 when there is none. A signed number takes
// 2; a number, string, `true` or `false` takes 1; a `ctx` call takes everything up to its closing
// bracket.
uint32_t ScriptGraphText::LiteralLength(std::span<const ScriptToken> t, size_t i) {
    if (i >= t.size()) return 0;
    if (IsPunct(t[i], '-')) return i + 1 < t.size() && t[i + 1].kind == TK::Number ? 2 : 0;
    if (t[i].kind == TK::Number || t[i].kind == TK::String) return 1;
    if (IsWord(t[i], "true") || IsWord(t[i], "false")) return 1;
    if (!IsWord(t[i], "ctx") || i + 3 >= t.size() || !IsPunct(t[i + 1], '.') || t[i + 2].kind != TK::Identifier ||
        !IsPunct(t[i + 3], '('))
        return 0;
    // Inside the call only numbers, commas, minus signs and nested brackets are allowed, so one
    // with a node reference among its arguments is not a literal. `ctx.f(1, -2)` closes at the
    // ninth token and returns 9; a call left open returns 0.
    int depth = 0;
    for (size_t k = i + 3; k < t.size(); ++k) {
        if (IsPunct(t[k], '(')) {
            ++depth;
        } else if (IsPunct(t[k], ')')) {
            if (--depth == 0) return uint32_t(k + 1 - i);
        } else if (t[k].kind != TK::Number && !IsPunct(t[k], ',') && !IsPunct(t[k], '-')) {
            return 0;
        }
    }
    return 0;
}

// Tests only the spelling of the name; whether such a node exists is not checked.
bool ScriptGraphText::IsNodeReference(const ScriptToken& token) {
    uint32_t id = 0;
    std::string_view pin;
    return token.kind == TK::Identifier && GraphTextMarkers::ParseNodeIdentifier(token.text, id, pin);
}

// Walks pattern and expression side by side with a single cursor and no backtracking, since each
// element either takes its tokens or ends the match. On failure `ok` stays unset and the holes
// filled up to that point remain, so the result must not be read without checking `ok`.
ScriptHoleValues ScriptGraphText::MatchPattern(const ScriptPattern& pattern, std::span<const ScriptToken> e) {
    ScriptHoleValues v;
    size_t a = 0;
    auto fail = [&](const char* text) {
        v.error = text;
        return v;
    };
    for (const ScriptPatternElement& el : pattern) {
        switch (el.kind) {
            case ScriptPatternElement::kLiteral:
                if (a >= e.size() || e[a].kind != el.token.kind || e[a].text != el.token.text)
                    return fail("expression does not match the type's pattern");
                ++a;
                break;
            case ScriptPatternElement::kInput: {
                if (el.index > 3) return fail("input hole index out of range");
                ScriptHoleInput& slot = v.inputs[el.index];
                slot.present = true;
                if (a < e.size() && e[a].kind == TK::Unconnected) {
                    const uint32_t length = LiteralLength(e, a + 1);
                    if (length == 0) return fail("expected a literal after /*!unconnected*/");
                    slot.isUnconnected = true;
                    a += 1 + length;
                } else if (a < e.size() && IsNodeReference(e[a])) {
                    slot.isReference = true;
                    slot.reference = e[a].text;
                    // MatchStatement uses this count to choose between several types that fit the
                    // same line.
                    ++v.referenceCount;
                    ++a;
                } else if (const uint32_t length = LiteralLength(e, a); length > 0) {
                    slot.literal = Span(e[a], e[a + length - 1]);
                    a += length;
                } else {
                    return fail("input hole expects a node reference or a literal");
                }
                break;
            }
            case ScriptPatternElement::kParam: {
                // The minus is a separate token, so its position is remembered and the span below
                // covers sign and digits together.
                const size_t first = a;
                if (a < e.size() && IsPunct(e[a], '-')) {
                    if (a + 1 >= e.size()) return fail("param hole expects a number literal");
                    ++a;
                }
                if (a >= e.size() || e[a].kind != TK::Number) return fail("param hole expects a number literal");
                float value = 0;
                if (!ParseNumber(Span(e[first], e[a]), value)) return fail("param hole holds an unparseable number");
                // A param hole past index 3 still consumes its number but stores nothing, whereas
                // an input hole past 3 fails the match.
                if (el.index < 4) v.params[el.index] = value;
                ++a;
                break;
            }
            default:
                if (a >= e.size() || e[a].kind != TK::String) return fail("expected a string literal");
                // Cuts off the two quotes, which a String token always has. Escapes inside stay as
                // written.
                v.attribute = e[a].text.substr(1, e[a].text.size() - 2);
                ++a;
                break;
        }
    }
    // Without this, a line that merely begins like the pattern would match.
    if (a != e.size()) return fail("unexpected trailing tokens after the type's pattern");
    v.ok = true;
    return v;
}

// Checks the line against one known type and, unlike the search in MatchStatement, says precisely
// what does not fit. The type, holes and matched flag are set only after every check has passed.
bool ScriptGraphText::MatchAnnotatedType(ScriptStatementMatch& m, uint16_t typeIndex) {
    const ScriptNodeType& type = LineRecognisersC::Get(typeIndex);
    if (AdmittedKind(m.shape) != type.kind) {
        m.error = "statement shape does not match the type's kind";
        return false;
    }
    // Only value types declare an output, so only they need the identifier to carry a node id and
    // this type's pin name.
    if (type.kind == ScriptNodeKind::Value) {
        if (!m.hasId) {
            m.error = "the declared identifier is not this type's 'n<id>_" + std::string(type.outputName) +
                      "' output form";
            return false;
        }
        if (m.declaredPin != type.outputName) {
            m.error = "output pin mismatch: '" + std::string(m.declaredPin) + "' vs the type's '" +
                      std::string(type.outputName) + "'";
            return false;
        }
    }
    ScriptHoleValues holes = MatchPattern(CompilePatterns()[typeIndex], m.expression);
    if (!holes.ok) {
        m.error = holes.error;
        return false;
    }
    m.typeIndex = typeIndex;
    m.holes = std::move(holes);
    m.matched = true;
    return true;
}

// Tries one annotated type, or the whole catalogue when expectedType is kCustomNodeType. The
// tokens kept in the match view into rawLine, so the line must outlive it. A line that cannot be
// tokenised or has no shape comes back unmatched with no error text set.
ScriptStatementMatch ScriptGraphText::MatchStatement(std::string_view rawLine, uint16_t expectedType) {
    ScriptStatementMatch m;
    std::vector<ScriptToken> tokens;
    if (!Tokenize(rawLine, tokens, &m.trailingComment)) return m;
    std::span<const ScriptToken> expression;
    m.shape = ClassifyStatement(tokens, expression);
    if (m.shape == ScriptStatementShape::None) return m;
    // Copied because `expression` points into the local token vector, which is gone once this
    // returns.
    m.expression.assign(expression.begin(), expression.end());
    if (m.shape == ScriptStatementShape::ValueDeclaration) {
        m.declaredIdentifier = tokens[1].text;
        m.hasId = GraphTextMarkers::ParseNodeIdentifier(tokens[1].text, m.id, m.declaredPin);
    }
    if (expectedType != kCustomNodeType) {
        MatchAnnotatedType(m, expectedType);
        return m;
    }
    const ScriptNodeKind kind = AdmittedKind(m.shape);
    const std::vector<ScriptPattern>& patterns = CompilePatterns();
    bool found = false, bestIsConst = false;
    for (uint16_t type = 0; type < LineRecognisersC::kCount; ++type) {
        const ScriptNodeType& record = LineRecognisersC::Get(type);
        if (record.kind != kind) continue;
        // The pin name narrows the candidates first; a declaration without a node identifier can
        // match no value type.
        if (kind == ScriptNodeKind::Value && (!m.hasId || m.declaredPin != record.outputName)) continue;
        ScriptHoleValues holes = MatchPattern(patterns[type], m.expression);
        if (!holes.ok) continue;
        // A bare constant wins over another reading without references; otherwise more references win.
        const bool isConst = record.name.substr(0, 5) == "Const" && holes.referenceCount == 0;
        // On a tie the earlier type stays, so catalogue order matters: candidates with 0, 1 and 1
        // references end with the second. A bare constant, once held, is not displaced, and it
        // displaces only a match that has no references.
        bool take = !found;
        if (found && isConst)
            take = m.holes.referenceCount == 0 && !bestIsConst;
        else if (found)
            take = !bestIsConst && holes.referenceCount > m.holes.referenceCount;
        if (!take) continue;
        found = true;
        bestIsConst = isConst;
        m.typeIndex = type;
        m.holes = std::move(holes);
    }
    m.matched = found;
    if (!found) m.error = "no catalog type matches";
    return m;
}

// Removes the indentation shared by all lines that have content: indents of 4 and 6 become 0 and
// 2. Lines of spaces and tabs alone become empty and do not affect the shared width. A tab counts
// as one character, the same as a space.
void ScriptGraphText::DedentBody(std::string& body) {
    std::vector<std::string_view> lines = SplitLines(body);
    auto indent = [](std::string_view l) {
        size_t i = 0;
        while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
        return i;
    };
    // Stays npos only when no line has content, and then the substr below is never reached, which
    // would throw for that position.
    size_t common = std::string::npos;
    for (std::string_view l : lines)
        if (indent(l) < l.size()) common = std::min(common, indent(l));
    // Built separately because the lines are views into `body`, which is replaced only at the end.
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        if (indent(lines[i]) < lines[i].size()) out.append(lines[i].substr(common));
    }
    body = std::move(out);
}

// Sorts the node identifiers in a custom body into those it declares, the outputs, and those it
// uses from elsewhere, the references. Each reference is listed once, in order of first use.
void ScriptGraphText::ScanCustomBody(std::string_view body, std::vector<ScriptCustomOutput>& outputs,
                                     std::vector<std::string>& references) {
    outputs.clear();
    references.clear();
    std::vector<ScriptToken> t;
    for (std::string_view line : SplitLines(body)) {
        // A line that fails to tokenise is ignored entirely instead of being judged by its first
        // few tokens.
        if (!Tokenize(line, t)) t.clear();
        std::string_view declared;
        // Only a declaration at the start of a line is seen, and only its first name.
        if (t.size() >= 4 && (IsWord(t[0], "const") || IsWord(t[0], "let") || IsWord(t[0], "var")) &&
            t[1].kind == TK::Identifier && IsPunct(t[2], '=')) {
            declared = t[1].text;
            uint32_t id = 0;
            std::string_view pin;
            if (GraphTextMarkers::ParseNodeIdentifier(declared, id, pin))
                outputs.push_back({id, std::string(pin), std::string(declared)});
        }
        for (const ScriptToken& token : t) {
            // The name being declared is not a use of another node. With no declaration `declared`
            // is empty, which no identifier token equals.
            if (token.text == declared && token.kind == TK::Identifier) continue;
            if (!IsNodeReference(token)) continue;
            bool skip = false;
            for (const ScriptCustomOutput& o : outputs) skip = skip || o.identifier == token.text;
            for (const std::string& r : references) skip = skip || r == token.text;
            if (!skip) references.emplace_back(token.text);
        }
    }
    std::erase_if(references, [&](const std::string& r) {
        for (const ScriptCustomOutput& o : outputs)
            if (o.identifier == r) return true;
        return false;
    });
}

}  // namespace Oskeldar::Quorvane
