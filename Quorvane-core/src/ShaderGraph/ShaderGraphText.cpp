/*
 * Reads shader documents back into a graph. The header above the region is checked first; the
 * region's lines are then sorted into annotated statements, statements recognised by their form
 * alone, and blocks of custom code. Statements are matched token by token against the catalogue's
 * patterns, which are cut up once and shared. Only when the whole region is read are nodes
 * created, and only after that are they linked, because a line may refer to a node further down.
 * Errors are gathered in the report with their line numbers, and the result is ok only when there
 * are none.
 */
#include "ShaderGraph/ShaderGraphText.h"

#include <cstdio>

#include "Host/NumberText.h"
#include "Host/AsciiText.h"

namespace Oskeldar::Quorvane {

namespace {
// The underscore counts as a letter, which makes n3_out a single Identifier token.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool Is(const GraphToken& t, uint8_t kind, std::string_view text) { return t.kind == kind && t.text == text; }
bool IsPunct(const GraphToken& t, std::string_view text) { return Is(t, GraphToken::Punct, text); }

// The text from the first token's start to the last token's end (blanks between kept).
std::string_view Span(const GraphToken& first, const GraphToken& last) {
    // Both tokens must be views into the same text, the first not behind the last, as the length
    // is a pointer difference.
    return std::string_view(first.text.data(), static_cast<size_t>(last.text.data() + last.text.size() - first.text.data()));
}

// A "u" suffix, which a Number token may also carry, stays on, and ParseFloat then refuses the
// text.
std::string_view DropFloatSuffix(std::string_view text) {
    if (!text.empty() && (text.back() == 'f' || text.back() == 'F')) text.remove_suffix(1);
    return text;
}

// A number written as an optional "-" and a Number token, as pos=(x,y) and the parameter
// holes read it; `used` receives the tokens taken. False: no Number there.
bool SignedNumberText(const std::vector<GraphToken>& tokens, size_t at, std::string_view& text, size_t& used) {
    size_t i = at;
    if (i < tokens.size() && IsPunct(tokens[i], "-")) ++i;
    if (i >= tokens.size() || tokens[i].kind != GraphToken::Number) return false;
    // The view runs from the sign to the digits, blanks between them included, and ParseFloat
    // accepts no blank after a sign.
    text = DropFloatSuffix(Span(tokens[at], tokens[i]));
    used = i - at + 1;
    return true;
}

const CatalogType& Row(uint16_t type) { return ShaderNodeCatalog::Get(type); }

// Goes by the first five letters of the type's name. It serves only to choose between types that
// fit the same expression.
bool IsConstType(uint16_t type) { return Row(type).name.substr(0, 5) == "Const"; }

void AddText(std::vector<ParseDiagnostic>& list, uint32_t line, std::string message) {
    list.push_back({line, std::move(message)});
}

// The precision of "%.*s" is an int, so a larger size is clamped instead of turning negative.
int Len(std::string_view s) { return static_cast<int>(s.size() > 0x7fffffff ? 0x7fffffff : s.size()); }
}  // namespace

bool ShaderGraphTextParser::Tokenize(std::string_view line, std::vector<GraphToken>& tokens, bool* trailingComment) {
    tokens.clear();
    if (trailingComment) *trailingComment = false;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '/' && i + 1 < n && line[i + 1] == '/') {
            // Only a comment behind code sets the flag; a line that is all comment leaves it
            // false.
            if (!tokens.empty() && trailingComment) *trailingComment = true;
            return true;
        } else if (c == '/' && i + 1 < n && line[i + 1] == '*') {
            const size_t close = line.find("*/", i + 2);
            if (close == std::string_view::npos) return false;
            const std::string_view comment = line.substr(i, close + 2 - i);
            // The marker must match exactly: with a blank inside it is an ordinary comment and
            // vanishes.
            if (comment == "/*!unconnected*/") tokens.push_back({GraphToken::Unconnected, comment});
            i = close + 2;
        } else if (IsLetter(c)) {
            size_t e = i + 1;
            while (e < n && (IsLetter(line[e]) || IsAsciiDigit(line[e]))) ++e;
            tokens.push_back({GraphToken::Identifier, line.substr(i, e - i)});
            i = e;
        } else if (IsAsciiDigit(c)) {
            // Digits and points are taken alike, so 1.2.3 is one token here and fails later in
            // ParseFloat. An exponent is not part of a Number: 1e5 splits into the Number 1 and
            // the Identifier e5.
            size_t e = i + 1;
            while (e < n && (IsAsciiDigit(line[e]) || line[e] == '.')) ++e;
            if (e < n && (line[e] == 'f' || line[e] == 'F' || line[e] == 'u' || line[e] == 'U')) ++e;
            tokens.push_back({GraphToken::Number, line.substr(i, e - i)});
            i = e;
        } else {
            // Whatever is left becomes a token of one character, so "==" arrives as two "="
            // tokens.
            tokens.push_back({GraphToken::Punct, line.substr(i, 1)});
            ++i;
        }
    }
    return true;
}

// Takes the whole text or nothing: an optional sign, digits with an optional point, an optional
// exponent and an optional "f". On failure value keeps what it held.
bool ShaderGraphTextParser::ParseFloat(std::string_view text, float& value) {
    // The shape is checked here; the digits are read by the locale-free reader, which
    // rounds to the nearest float.
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t numberStart = i;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while a lone
    // point fails.
    size_t digits = 0;
    while (i < n && IsAsciiDigit(text[i])) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && IsAsciiDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    // Tokenize never puts an exponent into a Number, so this branch is for text that comes from
    // elsewhere.
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponentDigits = 0;
        while (i < n && IsAsciiDigit(text[i])) ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    const size_t numberEnd = i;
    if (i < n && (text[i] == 'f' || text[i] == 'F')) ++i;
    if (i != n) return false;
    float magnitude = 0.0f;
    // The reader gets the number without sign and suffix. The sign is applied afterwards, so "-0"
    // gives negative zero.
    if (!ReadFloatText(text.substr(numberStart, numberEnd - numberStart), magnitude)) return false;
    value = (numberStart > 0 && text[0] == '-') ? -magnitude : magnitude;
    return true;
}

// Compares with the names of codes 0 to 4, exactly and with case. On failure code is left as it
// was, so a caller must look at the result before using it.
bool ShaderGraphTextParser::ParseValueType(std::string_view text, uint8_t& code) {
    for (uint8_t c = 0; c < 5; ++c) {
        if (ShaderValueType::Name(c) == text) {
            code = c;
            return true;
        }
    }
    return false;
}

// Returns how many tokens the literal at start takes, or 0 when there is none. A number takes one,
// a minus and a number two. A value type's name followed by "(1, -2)" takes seven: the name, two
// brackets, two numbers, the comma and the minus.
size_t ShaderGraphTextParser::LiteralLength(const std::vector<GraphToken>& tokens, size_t start) {
    if (start >= tokens.size()) return 0;
    const GraphToken& t = tokens[start];
    if (t.kind == GraphToken::Number) return 1;
    if (IsPunct(t, "-")) return start + 1 < tokens.size() && tokens[start + 1].kind == GraphToken::Number ? 2 : 0;
    uint8_t code = 0;
    if (t.kind != GraphToken::Identifier || !ParseValueType(t.text, code)) return 0;
    if (start + 1 >= tokens.size() || !IsPunct(tokens[start + 1], "(")) return 0;
    uint32_t depth = 1;
    for (size_t i = start + 2; i < tokens.size(); ++i) {
        const GraphToken& k = tokens[i];
        // Only token kinds and the balance of brackets are tested; how many components there are
        // and how they are ordered is not.
        if (k.kind == GraphToken::Number || IsPunct(k, ",") || IsPunct(k, "-")) continue;
        if (IsPunct(k, "(")) {
            ++depth;
        } else if (IsPunct(k, ")")) {
            if (--depth == 0) return i - start + 1;
        } else {
            // A name inside the brackets, such as a node reference, means that this is no literal.
            return 0;
        }
    }
    return 0;
}

// Reads the text behind "//!", either "node <id> <type>" or "custom <id>", followed by key=value
// attributes. On false, error is set and annotation may be partly filled, so it is usable only
// after true. An unknown key is a warning and its value is skipped. Attribute values stay views
// into text.
bool ShaderGraphTextParser::ParseAnnotation(std::string_view text, uint32_t line, NodeAnnotation& annotation,
                                            std::string& error, std::vector<ParseDiagnostic>& warnings) {
    std::vector<GraphToken> tokens;
    if (!Tokenize(text, tokens) || tokens.empty() || tokens[0].kind != GraphToken::Identifier) {
        error = "malformed //! directive";
        return false;
    }
    annotation = NodeAnnotation{};
    annotation.line = line;
    const std::string_view word = tokens[0].text;
    if (word == "custom") {
        annotation.custom = true;
    } else if (word != "node") {
        error = "unknown //! directive '" + std::string(word) + "'";
        return false;
    }
    // A minus is a Punct token, so a signed id fails the test for a Number here.
    if (tokens.size() < 2 || tokens[1].kind != GraphToken::Number || !ParseUnsigned(tokens[1].text, annotation.id)) {
        error = "annotation is missing its node id";
        return false;
    }
    size_t i = 2;
    if (!annotation.custom) {
        if (tokens.size() < 3 || tokens[2].kind != GraphToken::Identifier) {
            error = "annotation is missing its type name";
            return false;
        }
        annotation.type = ShaderNodeCatalog::FindByName(tokens[2].text);
        // 0xFFFF is the catalogue's answer for a name it does not have, and elsewhere stands for
        // no annotated type.
        if (annotation.type == 0xFFFF) {
            error = "unknown node type '" + std::string(tokens[2].text) + "'";
            return false;
        }
        i = 3;
    }
    while (i < tokens.size()) {
        if (tokens[i].kind != GraphToken::Identifier) {
            error = "malformed annotation attribute";
            return false;
        }
        const std::string_view key = tokens[i].text;
        if (i + 1 >= tokens.size() || !IsPunct(tokens[i + 1], "=")) {
            error = "annotation attribute is missing '='";
            return false;
        }
        i += 2;
        if (key == "pos") {
            std::string_view xs, ys;
            size_t used = 0;
            // ok links the steps: after the first mismatch the rest are passed over and i stays
            // where it was. That place does not matter, because the test below then returns false.
            bool ok = i < tokens.size() && IsPunct(tokens[i], "(");
            if (ok) ++i;
            ok = ok && SignedNumberText(tokens, i, xs, used);
            if (ok) i += used;
            ok = ok && i < tokens.size() && IsPunct(tokens[i], ",");
            if (ok) ++i;
            ok = ok && SignedNumberText(tokens, i, ys, used);
            if (ok) i += used;
            ok = ok && i < tokens.size() && IsPunct(tokens[i], ")");
            if (ok) ++i;
            float x = 0, y = 0;
            if (!ok || !ParseFloat(xs, x) || !ParseFloat(ys, y)) {
                error = "malformed pos=(x,y)";
                return false;
            }
            annotation.x = x;
            annotation.y = y;
            annotation.hasPosition = true;
            continue;
        }
        if (i >= tokens.size() || (tokens[i].kind != GraphToken::Identifier && tokens[i].kind != GraphToken::Number)) {
            error = "annotation attribute '" + std::string(key) + "' is missing a value";
            return false;
        }
        // A value is a run of Identifier and Number tokens that touch one another. The tokenizer
        // splits 2dNoise into 2 and dNoise, and this loop joins them again; a blank or a
        // punctuation character ends the value.
        const size_t first = i;
        ++i;
        while (i < tokens.size() &&
               (tokens[i].kind == GraphToken::Identifier || tokens[i].kind == GraphToken::Number) &&
               tokens[i].text.data() == tokens[i - 1].text.data() + tokens[i - 1].text.size())
            ++i;
        const std::string_view value = Span(tokens[first], tokens[i - 1]);
        // A custom annotation never sets a type, so custom is tested before Row is asked for one.
        // Keys that belong to another type count as unknown.
        if (!annotation.custom && !Row(annotation.type).firstAttributeKey.empty() &&
            key == Row(annotation.type).firstAttributeKey) {
            annotation.firstAttribute = value;
        } else if (!annotation.custom && !Row(annotation.type).secondAttributeKey.empty() &&
                   key == Row(annotation.type).secondAttributeKey) {
            annotation.secondAttribute = value;
        } else {
            AddText(warnings, line, "unknown annotation attribute '" + std::string(key) + "' ignored");
        }
    }
    return true;
}

// Cuts each catalogue pattern into literal tokens and holes, in a list indexed by type. "$in0 *
// $p0" becomes input hole 0, the literal "*" and parameter hole 0. The work is done at the first
// call, and the language runs a local static's initialiser once even when threads race for it.
const std::vector<std::vector<PatternPiece>>& ShaderGraphTextParser::CompilePatterns() {
    static const std::vector<std::vector<PatternPiece>> compiled = [] {
        std::vector<std::vector<PatternPiece>> all;
        std::vector<GraphToken> tokens;
        for (uint16_t t = 0; t < ShaderNodeCatalog::kCount; ++t) {
            const std::string_view pattern = Row(t).pattern;  // static storage: the views stay valid
            std::vector<PatternPiece> pieces;
            size_t i = 0;
            while (i < pattern.size()) {
                const size_t dollar = pattern.find('$', i);
                const size_t stop = dollar == std::string_view::npos ? pattern.size() : dollar;
                // Literal stretches pass through the same tokenizer as document lines, so blanks
                // make no difference when the two are compared.
                Tokenize(pattern.substr(i, stop - i), tokens);
                for (const GraphToken& token : tokens) pieces.push_back({PatternPiece::Literal, token, 0});
                if (dollar == std::string_view::npos) break;
                const std::string_view rest = pattern.substr(dollar + 1);
                if (rest.substr(0, 11) == "tex_sampler") {
                    pieces.push_back({PatternPiece::SamplerHole, {}, 0});
                    // The "$" and the eleven characters behind it are stepped over. This test has
                    // to come before the one for "tex", which would also fit here and leave
                    // "_sampler" behind as literal text.
                    i = dollar + 12;
                } else if (rest.substr(0, 3) == "tex") {
                    pieces.push_back({PatternPiece::TextureHole, {}, 0});
                    i = dollar + 4;
                } else if (rest.size() >= 3 && rest.substr(0, 2) == "in" && IsAsciiDigit(rest[2])) {
                    pieces.push_back({PatternPiece::InputHole, {}, static_cast<uint8_t>(rest[2] - '0')});
                    i = dollar + 4;
                } else if (rest.size() >= 2 && rest[0] == 'p' && IsAsciiDigit(rest[1])) {
                    pieces.push_back({PatternPiece::ParamHole, {}, static_cast<uint8_t>(rest[1] - '0')});
                    i = dollar + 3;
                } else {
                    i = dollar + 1;
                }
            }
            all.push_back(std::move(pieces));
        }
        return all;
    }();
    return compiled;
}

// Walks pattern and expression side by side, with at as the next unread token. Each piece takes
// its tokens or the whole match fails; nothing is tried a second way. "$in0 * $p0" against "n3_out
// * 0.50" puts a reference to node 3 into input 0 and 0.5 into parameter 0. The result's texts are
// views into the matched line.
PatternMatch ShaderGraphTextParser::MatchPattern(const std::vector<PatternPiece>& pattern,
                                                 const std::vector<GraphToken>& expression) {
    PatternMatch m;
    size_t at = 0;
    // A failed result still carries what earlier holes filled in, so callers go by matched, which
    // is set only at the very end.
    const auto fail = [&m](const char* message) {
        m.error = message;
        return m;
    };
    for (const PatternPiece& piece : pattern) {
        switch (piece.kind) {
        case PatternPiece::Literal:
            if (at >= expression.size() || expression[at].kind != piece.token.kind || expression[at].text != piece.token.text)
                return fail("expression does not match the type's pattern");
            ++at;
            break;
        case PatternPiece::InputHole: {
            // A hole's digit can be as high as 9, but only input slots 0 to 3 are accepted.
            if (piece.index > 3) return fail("input hole index out of range");
            InputSlot& slot = m.inputs[piece.index];
            slot = InputSlot{};
            slot.present = true;
            uint32_t id = 0;
            std::string_view pin;
            // The marker is tested first. The literal behind it is a placeholder that keeps the
            // shader text complete; it has to be there, but it is stepped over and not stored.
            if (at < expression.size() && expression[at].kind == GraphToken::Unconnected) {
                const size_t length = LiteralLength(expression, at + 1);
                if (length == 0) return fail("expected a literal after /*!unconnected*/");
                slot.unconnected = true;
                at += 1 + length;
            } else if (at < expression.size() && expression[at].kind == GraphToken::Identifier &&
                       ParseNodeIdentifier(expression[at].text, id, pin)) {
                slot.reference = true;
                slot.referencedId = id;
                slot.referencedPin = pin;
                // The count later helps to decide between types that match the same expression.
                ++m.referenceCount;
                ++at;
            } else if (const size_t length = LiteralLength(expression, at); length > 0) {
                // The literal is kept as its source text, so that it can be written out again
                // without being reformatted.
                slot.literal = Span(expression[at], expression[at + length - 1]);
                at += length;
            } else {
                return fail("input hole expects a node reference or a literal");
            }
            break;
        }
        case PatternPiece::ParamHole: {
            if (at < expression.size() && IsPunct(expression[at], "-") && at + 1 >= expression.size())
                return fail("param hole expects a number literal");
            std::string_view text;
            size_t used = 0;
            if (!SignedNumberText(expression, at, text, used)) return fail("param hole expects a number literal");
            float value = 0;
            // The tokenizer lets 1.2.3 or 3u through as a Number, so the value still has to be
            // tested.
            if (!ParseFloat(text, value)) return fail("param hole holds an unparseable number");
            // A hole numbered 4 or higher must still hold a number, but its value is dropped.
            if (piece.index < 4) m.params[piece.index] = value;
            at += used;
            break;
        }
        case PatternPiece::TextureHole:
            if (at >= expression.size() || expression[at].kind != GraphToken::Identifier)
                return fail("expected a texture identifier");
            m.textureIdentifier = expression[at].text;
            ++at;
            break;
        case PatternPiece::SamplerHole: {
            if (at >= expression.size() || expression[at].kind != GraphToken::Identifier)
                return fail("expected a sampler identifier");
            const std::string_view sampler = expression[at].text;
            // The name is compared with the one the texture hole took, so that hole has to come
            // earlier in the pattern. A texture tNoise calls for tNoise_sampler, which is longer
            // by the eight characters of "_sampler".
            if (sampler.size() != m.textureIdentifier.size() + 8 ||
                sampler.substr(0, m.textureIdentifier.size()) != m.textureIdentifier ||
                sampler.substr(m.textureIdentifier.size()) != "_sampler")
                return fail("sampler identifier must be <tex>_sampler (X2 coupling)");
            ++at;
            break;
        }
        default:
            break;
        }
    }
    // Without this, "n1_out * n2_out + 1" would pass for a plain product and lose its end.
    if (at != expression.size()) return fail("unexpected trailing tokens after the type's pattern");
    m.matched = true;
    return m;
}

// Tests a declaration against the one type its annotation names: first the identifier, then the
// declared type, then the expression. The first test that fails leaves its reason in match.error,
// and match.matched is set only when all three pass.
bool ShaderGraphTextParser::CheckAnnotatedType(StatementMatch& match, uint16_t type,
                                               const std::vector<GraphToken>& expression) {
    const CatalogType& row = Row(type);
    if (row.fixedIdentifier.empty()) {
        if (!match.nodeForm) {
            match.error = "the declared identifier is not this type's 'n<id>_" + std::string(row.outputPin) + "' output form";
            return false;
        }
        if (match.identifierPin != row.outputPin) {
            match.error = "output pin mismatch: '" + std::string(match.identifierPin) + "' vs the type's '" +
                          std::string(row.outputPin) + "'";
            return false;
        }
    } else if (!match.fixed || match.declaredIdentifier != row.fixedIdentifier) {
        match.error = "this type declares '" + std::string(row.fixedIdentifier) + "'";
        return false;
    }
    // declaredType means something only when the type's name was recognised, so that flag is
    // tested first.
    if (!match.declaredTypeKnown || match.declaredType != row.outputType) {
        match.error = "declared type mismatch: expected '" + std::string(ShaderValueType::Name(row.outputType)) + "'";
        return false;
    }
    // The type is used as an index without a test here; MatchCatalogType makes sure that it is
    // below kCount.
    PatternMatch pm = MatchPattern(CompilePatterns()[type], expression);
    if (!pm.matched) {
        match.error = pm.error;
        return false;
    }
    match.matched = true;
    match.matchedType = type;
    match.pattern = std::move(pm);
    match.error.clear();
    return true;
}

// Reads one line as "<type> <identifier> = <expression>;". If it has another shape, declaration
// stays unset and the caller treats it as no statement. With an annotated type only that type is
// tried and error says why it failed; 0xFFFF stands for no annotation and tries the whole
// catalogue.
StatementMatch ShaderGraphTextParser::MatchCatalogType(std::string_view line, uint16_t annotatedType) {
    StatementMatch s;
    std::vector<GraphToken> tokens;
    if (!Tokenize(line, tokens, &s.trailingComment)) return s;
    // Five tokens are the least such a line can have: type, identifier, "=", one token of
    // expression and ";".
    if (tokens.size() < 5 || tokens[0].kind != GraphToken::Identifier || tokens[1].kind != GraphToken::Identifier ||
        !IsPunct(tokens[2], "=") || !IsPunct(tokens.back(), ";"))
        return s;
    s.declaration = true;
    s.declaredIdentifier = tokens[1].text;
    s.declaredTypeKnown = ParseValueType(tokens[0].text, s.declaredType);
    for (uint16_t t = 0; t < ShaderNodeCatalog::kCount; ++t)
        if (!Row(t).fixedIdentifier.empty() && Row(t).fixedIdentifier == s.declaredIdentifier) s.fixed = true;
    // A fixed name is not examined for the n<id>_<pin> form, so at most one of fixed and nodeForm
    // is set, and a fixed name brings no id.
    if (!s.fixed) s.nodeForm = ParseNodeIdentifier(s.declaredIdentifier, s.identifierId, s.identifierPin);
    // Drops type, identifier and "=" in front and the ";" at the end. The copied tokens still
    // point into line.
    const std::vector<GraphToken> expression(tokens.begin() + 3, tokens.end() - 1);
    const auto& patterns = CompilePatterns();
    if (annotatedType != 0xFFFF) {
        if (annotatedType < ShaderNodeCatalog::kCount) CheckAnnotatedType(s, annotatedType, expression);
        return s;
    }
    bool chosen = false;
    for (uint16_t t = 0; t < ShaderNodeCatalog::kCount; ++t) {
        const CatalogType& row = Row(t);
        const bool identifierFits = row.fixedIdentifier.empty()
                                        ? (s.nodeForm && s.identifierPin == row.outputPin)
                                        : (s.fixed && s.declaredIdentifier == row.fixedIdentifier);
        // The cheap tests on name and declared type come before the token match.
        if (!identifierFits || !s.declaredTypeKnown || s.declaredType != row.outputType) continue;
        PatternMatch pm = MatchPattern(patterns[t], expression);
        if (!pm.matched) continue;
        if (!chosen) {
            chosen = true;
        } else {
            // Several types can fit one expression. A Const match without references is never
            // replaced. Any other gives way to a later match with more references, or to a Const
            // one without references if it has none itself. With non-Const matches of 0, 1 and 1
            // references, the second stays.
            const bool currentConstBare = IsConstType(s.matchedType) && s.pattern.referenceCount == 0;
            const bool laterConstBare = IsConstType(t) && pm.referenceCount == 0;
            if (currentConstBare ||
                !(pm.referenceCount > s.pattern.referenceCount || (laterConstBare && s.pattern.referenceCount == 0)))
                continue;
        }
        s.matchedType = t;
        s.pattern = std::move(pm);
    }
    if (chosen) {
        s.matched = true;
    } else {
        s.error = "no catalog type matches";
    }
    return s;
}

// Adds one line to a custom body with one level of indentation taken off: four blanks, one tab, or
// however many blanks there are below four. A line indented by eight keeps four, so nested code
// keeps its shape, and the writer puts the outer four back.
void ShaderGraphTextParser::AppendCustomLine(std::string& body, std::string_view line) {
    // The line feed goes between lines, not behind the last. An empty body gets none, so blank
    // lines at its start leave no trace.
    if (!body.empty()) body += '\n';
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 4) == "    ") {
        line.remove_prefix(4);
    } else if (!line.empty() && line[0] == '\t') {
        line.remove_prefix(1);
    } else {
        while (!line.empty() && line[0] == ' ') line.remove_prefix(1);
    }
    body.append(line);
}

// Finds out what a custom body declares and what it reads. A line that begins with "<type>
// n<id>_<pin> =" makes an output; other node identifiers become references, one for each name. The
// region parser later turns these into pins and links.
void ShaderGraphTextParser::ScanCustomBody(CustomBlock& block) {
    std::vector<GraphToken> tokens;
    LineCursor cursor(block.body);
    std::string_view line;
    uint32_t number = 0;
    while (cursor.Next(line, number)) {
        if (!Tokenize(line, tokens)) tokens.clear();
        std::string_view declared;
        if (tokens.size() >= 3 && tokens[0].kind == GraphToken::Identifier && tokens[1].kind == GraphToken::Identifier &&
            IsPunct(tokens[2], "=")) {
            declared = tokens[1].text;
            uint32_t id = 0;
            std::string_view pin;
            if (ParseNodeIdentifier(declared, id, pin)) {
                CustomOutput out;
                out.id = id;
                out.pin = std::string(pin);
                out.typeKnown = ParseValueType(tokens[0].text, out.type);
                // The output is kept as a float, and typeKnown stays false so that the region
                // parser can warn about it.
                if (!out.typeKnown) out.type = ShaderValueType::Float;
                block.outputs.push_back(std::move(out));
            }
        }
        for (const GraphToken& token : tokens) {
            if (token.kind != GraphToken::Identifier || (!declared.empty() && token.text == declared)) continue;
            uint32_t id = 0;
            std::string_view pin;
            if (!ParseNodeIdentifier(token.text, id, pin)) continue;
            bool known = false;
            // Names already listed are passed over, and so are outputs declared up to this line:
            // reading one's own result is no input.
            for (const CustomReference& r : block.references) known = known || r.identifier == token.text;
            for (const CustomOutput& o : block.outputs) known = known || (o.id == id && o.pin == pin);
            if (!known) block.references.push_back({id, std::string(pin), std::string(token.text)});
        }
    }
    // A name can be read on an earlier line than the one that declares it. Only now are all
    // outputs known, so such references are taken out here.
    std::erase_if(block.references, [&block](const CustomReference& r) {
        for (const CustomOutput& o : block.outputs)
            if (o.id == r.id && o.pin == r.pin) return true;
        return false;
    });
}

namespace {
// What the line loop of ParseRegion carries from one line to the next: an annotation that waits
// for its statement, a custom block still open, and comment lines for the next node. Finished
// statements and blocks go into separate lists, and items records their common order. errors and
// warnings refer to the caller's report, which has to outlive this object.
struct RegionState {
    RegionState(std::vector<ParseDiagnostic>& e, std::vector<ParseDiagnostic>& w) : errors(e), warnings(w) {}
    std::vector<ParseDiagnostic>& errors;
    std::vector<ParseDiagnostic>& warnings;
    bool annotationPending = false;
    NodeAnnotation annotation;
    bool blockOpen = false;
    CustomBlock block;
    PendingComment comment;
    std::vector<NodeStatement> statements;
    std::vector<CustomBlock> blocks;
    std::vector<RegionItem> items;

    // Scans the finished block and moves it to the list; with no block open it does nothing, so it
    // can be called freely. The item is added first, because the list's size before the push is
    // the new block's index.
    void CloseBlock() {
        if (!blockOpen) return;
        ShaderGraphTextParser::ScanCustomBody(block);
        items.push_back({RegionItem::Custom, static_cast<uint32_t>(blocks.size())});
        blocks.push_back(std::move(block));
        // The block was moved from, so a fresh one takes its place and nothing of the old is
        // carried over.
        block = CustomBlock{};
        blockOpen = false;
    }
    // An annotation that still waits when another directive or the region's end comes has no
    // statement. The error names the annotation's own line, not the line where this was noticed.
    void FlushOrphan() {
        if (!annotationPending) return;
        errors.push_back({annotation.line, "orphaned annotation: no conforming statement follows (E2)"});
        annotationPending = false;
    }
    // Starts a block for code without an annotation. No id is set here: phase 3 takes one from the
    // block's outputs or lets the graph choose.
    void OpenUnannotated(uint32_t line) {
        block = CustomBlock{};
        block.line = line;
        block.comment = ShaderGraphTextParser::TakePendingComment(comment);
        blockOpen = true;
    }
    // Stores a matched statement along with the annotation's data, if there is one. The pattern
    // result is moved out of match, so the caller must not read it afterwards.
    void AddStatement(uint32_t line, StatementMatch& match, const NodeAnnotation* a) {
        if (match.trailingComment)
            warnings.push_back({line, "trailing comment on a statement line is dropped on regeneration (D2)"});
        NodeStatement s;
        s.line = line;
        s.type = match.matchedType;
        if (a) {
            s.id = a->id;
            s.x = a->x;
            s.y = a->y;
            s.hasPosition = a->hasPosition;
            s.firstAttribute = a->firstAttribute;
            s.secondAttribute = a->secondAttribute;
        } else {
            // Without an annotation the identifier supplies the id: n5_out gives 5. A fixed name
            // has none, and 0 makes phase 3 ask the graph for an automatic one.
            s.id = match.fixed ? 0 : match.identifierId;
        }
        s.comment = ShaderGraphTextParser::TakePendingComment(comment);
        s.pattern = std::move(match.pattern);
        items.push_back({RegionItem::Statement, static_cast<uint32_t>(statements.size())});
        statements.push_back(std::move(s));
    }
};
}  // namespace

// Builds the graph in phases: lines become statements and blocks, ids are collected, nodes are
// made, inputs are linked, and the whole is checked. Most errors do not stop the work, so one run
// can report several. The graph may therefore be partly filled when ok is false, and the caller
// has to look at ok before using it.
ParseReport ShaderGraphTextParser::ParseRegion(std::string_view text, ShaderGraph& graph) {
    ParseReport report;
    graph.Clear();
    RegionBounds bounds;
    if (!FindRegion(text, bounds, report.errors)) return report;
    RegionState st(report.errors, report.warnings);

    // Phase 1: the lines of the body. The body ends with the LF before the end marker.
    std::string_view body = text.substr(bounds.bodyStart, bounds.endLineStart - bounds.bodyStart);
    // An empty body has no line feed to take off, and remove_suffix must not be called on an empty
    // view.
    if (!body.empty()) {
        body.remove_suffix(1);
        // Counting starts at the line behind the region marker, so that diagnostics carry line
        // numbers of the whole document.
        LineCursor cursor(body, bounds.regionLine + 1);
        std::string_view raw;
        uint32_t line = 0;
        while (cursor.Next(raw, line)) {
            const std::string_view trimmed = TrimLine(raw);
            if (trimmed.empty()) {
                // Blank lines count only inside a custom block. Elsewhere they are dropped and
                // part neither a comment nor an annotation from the statement that follows.
                if (st.blockOpen) AppendCustomLine(st.block.body, raw);
            } else if (trimmed.substr(0, 3) == "//!") {
                // A directive ends the open block and leaves a waiting annotation without its
                // statement, so both are settled before the new one is read.
                st.CloseBlock();
                st.FlushOrphan();
                NodeAnnotation a;
                std::string error;
                if (!ParseAnnotation(trimmed.substr(3), line, a, error, report.warnings)) {
                    report.errors.push_back({line, std::move(error)});
                } else if (a.custom) {
                    st.block = CustomBlock{};
                    st.block.line = a.line;
                    st.block.annotated = true;
                    st.block.id = a.id;
                    st.block.x = a.x;
                    st.block.y = a.y;
                    st.block.hasPosition = a.hasPosition;
                    st.block.comment = TakePendingComment(st.comment);
                    st.blockOpen = true;
                } else {
                    // Held until the next code line, which has to be its statement. Comment and
                    // blank lines may stand between the two.
                    st.annotation = a;
                    st.annotationPending = true;
                }
            } else if (trimmed.substr(0, 2) == "//") {
                // Inside a block a comment is part of the code; outside it is collected for the
                // node that comes next.
                if (st.blockOpen)
                    AppendCustomLine(st.block.body, raw);
                else
                    AddPendingComment(st.comment, trimmed, line);
            } else if (st.blockOpen && st.block.annotated) {
                // An annotated block takes each line up to the next directive, even one that a
                // catalogue type would match.
                AppendCustomLine(st.block.body, raw);
            } else {
                StatementMatch match = MatchCatalogType(raw, st.annotationPending ? st.annotation.type : 0xFFFF);
                if (st.annotationPending) {
                    // The annotation is used up whichever branch follows, so a bad line is not
                    // reported a second time as an orphan.
                    st.annotationPending = false;
                    const NodeAnnotation& a = st.annotation;
                    // The tests go from coarse to fine, so the message names the first thing that
                    // is wrong: no declaration at all, the id of another node, a renamed
                    // identifier, and last the type or the expression.
                    if (!match.declaration) {
                        report.errors.push_back({a.line, "orphaned annotation: the next line is not a statement (E2)"});
                        st.CloseBlock();
                        st.OpenUnannotated(line);
                        // The line is kept as custom code and later lines may join it, though the
                        // error above already keeps the report from being ok.
                        AppendCustomLine(st.block.body, raw);
                    } else if (match.nodeForm && match.identifierId != a.id) {
                        char buffer[160];
                        // snprintf cuts a long identifier at the buffer's size and still ends the
                        // text with a zero.
                        std::snprintf(buffer, sizeof buffer,
                                      "annotation id %u (line %u) does not match statement identifier '%.*s' (line %u) (E2)",
                                      a.id, a.line, Len(match.declaredIdentifier), match.declaredIdentifier.data(), line);
                        report.errors.push_back({line, buffer});
                    } else if (!match.nodeForm && !match.fixed) {
                        char buffer[224];
                        std::snprintf(buffer, sizeof buffer,
                                      "annotation '//! node %u' (line %u) is followed by a statement declaring '%.*s' -- "
                                      "renaming a node's identifier is delete + recreate (X1); restore 'n%u_<pin>' or "
                                      "remove the annotation (E2)",
                                      a.id, a.line, Len(match.declaredIdentifier), match.declaredIdentifier.data(), a.id);
                        report.errors.push_back({line, buffer});
                    } else if (!match.matched) {
                        report.errors.push_back({line, "statement does not match the annotated type '" +
                                                           std::string(Row(a.type).name) + "': " + match.error +
                                                           " (E2/E3)"});
                    } else {
                        st.AddStatement(line, match, &a);
                    }
                } else if (match.matched) {
                    // A matching statement ends an open unannotated block, so loose code on either
                    // side of it becomes two custom nodes.
                    st.CloseBlock();
                    st.AddStatement(line, match, nullptr);
                } else {
                    // Lines that match nothing gather in one block until a statement or a
                    // directive ends it.
                    if (!st.blockOpen) st.OpenUnannotated(line);
                    AppendCustomLine(st.block.body, raw);
                }
            }
        }
    }
    // The last block has to be closed before phase 2, because closing it fills in its outputs and
    // references.
    st.CloseBlock();
    st.FlushOrphan();
    if (!st.comment.text.empty())
        report.warnings.push_back({st.comment.firstLine, "trailing comment with no following statement is dropped (D2)"});

    // Phase 2: every mentioned id, so that automatic ids take none of them.
    uint32_t largest = 0;
    // References count as well as declarations, also those whose node does not exist. An automatic
    // id equal to one of them would silently satisfy the reference with the wrong node.
    for (const NodeStatement& s : st.statements) {
        NoteMentionedId(largest, s.id);
        for (const InputSlot& in : s.pattern.inputs)
            if (in.present && in.reference) NoteMentionedId(largest, in.referencedId);
    }
    for (const CustomBlock& b : st.blocks) {
        if (b.annotated) NoteMentionedId(largest, b.id);
        for (const CustomOutput& o : b.outputs) NoteMentionedId(largest, o.id);
        for (const CustomReference& r : b.references) NoteMentionedId(largest, r.id);
    }
    // With 9 as the largest id noted, nextId becomes at least 10; a higher value is left alone.
    if (graph.nextId <= largest) graph.nextId = largest + 1;
    // Holds the line on which an id was first used, with 0 for none, as line numbers start at 1.
    // The cast keeps the addition from wrapping in 32 bits.
    std::vector<uint32_t> firstLine(static_cast<size_t>(largest) + 2, 0);
    const auto record = [&firstLine](uint32_t id, uint32_t line) {
        // The first line for an id stays. Automatic ids may lie past the array and are then not
        // recorded: with 4 as the largest, slots end at 5, and an automatic 6 has no line.
        if (id < firstLine.size() && firstLine[id] == 0) firstLine[id] = line;
    };

    // Phase 3: nodes in region order.
    uint32_t layout = 0;
    // Automatic ids and automatic positions are handed out in this order, so the same text gives
    // the same graph.
    for (const RegionItem& item : st.items) {
        if (item.kind == RegionItem::Statement) {
            NodeStatement& s = st.statements[item.index];
            if (CheckIdLimit(s.id, s.line, report.errors)) continue;
            float x = s.x, y = s.y;
            if (!s.hasPosition) AutoLayout(layout, x, y);
            const CatalogType& row = Row(s.type);
            uint32_t id = s.id;
            if (id != 0) {
                // The first statement or block with an id keeps it. A second one is reported, gets
                // no node, and is passed over in the later phases.
                if (!graph.AddNodeWithId(id, s.type, x, y, row.paramCount)) {
                    ReportDuplicateId(firstLine, id, s.line, report.errors);
                    continue;
                }
            } else {
                id = graph.AddNode(s.type, x, y, row.paramCount);
            }
            // Set only once the node exists; phases 4 and 5 skip items whose nodeId is 0.
            s.nodeId = id;
            record(id, s.line);
            if (row.paramCount > 0) graph.SetParams(id, s.pattern.params.data(), 4);
            if (!row.firstAttributeKey.empty()) {
                // The resource name can stand in both the annotation and the statement. Two
                // different names are an error and neither is used; otherwise the annotation's
                // name is taken, or the statement's when the annotation gives none.
                if (!s.firstAttribute.empty() && !s.pattern.textureIdentifier.empty() &&
                    s.firstAttribute != s.pattern.textureIdentifier) {
                    report.errors.push_back({s.line, "annotation " + std::string(row.firstAttributeKey) +
                                                         "= disagrees with the statement's resource name (E2)"});
                } else if (!s.firstAttribute.empty()) {
                    graph.SetResourceName(id, s.firstAttribute);
                } else if (!s.pattern.textureIdentifier.empty()) {
                    graph.SetResourceName(id, s.pattern.textureIdentifier);
                }
            }
            if (!s.secondAttribute.empty()) graph.SetSecondAttribute(id, s.secondAttribute);
            if (!s.comment.empty()) graph.SetComment(id, s.comment);
        } else {
            CustomBlock& b = st.blocks[item.index];
            if (b.annotated && CheckIdLimit(b.id, b.line, report.errors)) continue;
            float x = b.x, y = b.y;
            if (!b.hasPosition) AutoLayout(layout, x, y);
            uint32_t id = 0;
            if (b.annotated) {
                if (!graph.AddNodeWithId(b.id, kCustomNodeType, x, y, 0)) {
                    ReportDuplicateId(firstLine, b.id, b.line, report.errors);
                    continue;
                }
                id = b.id;
            } else {
                // An unannotated block takes the id of its first output that is in range and free.
                // That keeps references to the output working, since only outputs under the node's
                // own id become pins. If none qualifies, the graph assigns an id.
                for (const CustomOutput& o : b.outputs) {
                    if (o.id == 0 || o.id > kMaxNodeId || graph.IndexOf(o.id) != kNoIndex) continue;
                    bool claimed = false;
                    // Items further down have no nodes yet, so their ids have to be looked for in
                    // the parsed lists. Otherwise this block could take the id of a later
                    // statement, which would then be reported as a duplicate.
                    for (const NodeStatement& s : st.statements) claimed = claimed || s.id == o.id;
                    for (const CustomBlock& other : st.blocks) claimed = claimed || (other.annotated && other.id == o.id);
                    if (claimed) continue;
                    id = o.id;
                    break;
                }
                if (id != 0)
                    graph.AddNodeWithId(id, kCustomNodeType, x, y, 0);
                else
                    id = graph.AddNode(kCustomNodeType, x, y, 0);
            }
            b.nodeId = id;
            record(id, b.line);
            graph.SetCustomBody(id, b.body);
            if (!b.comment.empty()) graph.SetComment(id, b.comment);
            for (const CustomOutput& o : b.outputs) {
                // An output named after another id gets no pin here, because its name would lead a
                // reference to that other node.
                if (o.id != id) continue;
                if (!o.typeKnown)
                    report.warnings.push_back(
                        {b.line, "unknown declared type in custom block -- pin '" + o.pin + "' typed float"});
                graph.AddCustomPin(id, ShaderGraph::kPinOutput, o.type, o.pin);
            }
        }
    }

    // Phase 4: inputs of node statements, once every node exists.
    for (const NodeStatement& s : st.statements) {
        if (s.nodeId == 0) continue;
        const CatalogType& row = Row(s.type);
        // The slots of a match end at 3, so k stays below 4 whatever the row's inputCount says.
        for (uint8_t k = 0; k < row.inputCount && k < 4; ++k) {
            const InputSlot& in = s.pattern.inputs[k];
            if (!in.present) continue;
            if (in.unconnected) {
                graph.MarkInputUnconnected(s.nodeId);
            } else if (in.reference) {
                uint8_t pin = 0, type = 0;
                const std::string inputName(row.inputNames[k]);
                // A missing node or pin is only a warning: the input counts as unconnected and the
                // region can still load.
                if (graph.IndexOf(in.referencedId) == kNoIndex) {
                    char buffer[128];
                    std::snprintf(buffer, sizeof buffer, "reference to unknown node id %u -- input '%s' left unconnected (L4)",
                                  in.referencedId, inputName.c_str());
                    report.warnings.push_back({s.line, buffer});
                    graph.MarkInputUnconnected(s.nodeId);
                } else if (graph.FindOutputPin(in.referencedId, in.referencedPin, pin, type)) {
                    graph.Connect(in.referencedId, pin, s.nodeId, k);
                } else {
                    char buffer[160];
                    std::snprintf(buffer, sizeof buffer, "node %u has no output pin '%.*s' -- input '%s' left unconnected (L4)",
                                  in.referencedId, Len(in.referencedPin), in.referencedPin.data(), inputName.c_str());
                    report.warnings.push_back({s.line, buffer});
                    graph.MarkInputUnconnected(s.nodeId);
                }
            } else if (!in.literal.empty()) {
                graph.SetInputLiteral(s.nodeId, k, in.literal);
            }
        }
    }

    // Phase 5: what custom code reads of other nodes becomes input pins.
    for (const CustomBlock& b : st.blocks) {
        if (b.nodeId == 0) continue;
        uint32_t input = 0;
        for (const CustomReference& r : b.references) {
            // A name that carries the block's own id is no input. It stays plain text in the body,
            // without a warning.
            if (r.id == b.nodeId) continue;
            uint8_t pin = 0, type = 0;
            if (graph.IndexOf(r.id) != kNoIndex && graph.FindOutputPin(r.id, r.pin, pin, type)) {
                graph.AddCustomPin(b.nodeId, ShaderGraph::kPinInput, type, r.identifier);
                // The link needs the number of the pin just added, so input moves on only when a
                // reference resolves. If the second of three does not, the first and third become
                // inputs 0 and 1.
                graph.Connect(r.id, pin, b.nodeId, static_cast<uint8_t>(input));
                ++input;
            } else {
                report.warnings.push_back({b.line, "custom block references '" + r.identifier +
                                                       "' which resolves to no node output -- left as plain text"});
            }
        }
    }

    // Phase 6: exactly one output node.
    uint32_t masters = 0;
    // The comparison adds 1 for an output node and 0 for another, and both errors below point at
    // the region's end marker.
    for (uint16_t type : graph.nodeTypes) masters += type == ShaderNodeCatalog::kMaster;
    if (masters == 0)
        report.errors.push_back({bounds.endLine, "region declares no Master statement (qv_albedo) (E5)"});
    else if (masters >= 2)
        report.errors.push_back({bounds.endLine, "region declares qv_albedo more than once (E1/E5)"});

    // Phase 7: cycles. A node is visited once none of its sources is left unvisited; which
    // nodes stay unvisited does not depend on the visiting order, so a work list replaces
    // repeated passes over the nodes.
    const uint32_t count = graph.NodeCount();
    // The links are stored grouped by source: node i's targets lie in outTargets from outStart[i]
    // up to outStart[i + 1]. The extra entry in outStart gives the last node an end as well.
    std::vector<uint32_t> inDegree(count, 0), outStart(count + 1, 0), outTargets(graph.linkSourceIds.size());
    for (size_t l = 0; l < graph.linkSourceIds.size(); ++l) {
        // The indices are used without a test, because the graph was cleared at the start and the
        // links made since then join nodes that were found or created first.
        ++inDegree[graph.IndexOf(graph.linkDestinationIds[l])];
        // Counts go one place to the right, so that the running sum below turns them into starts.
        // Three nodes with 2, 0 and 1 links give 0, 2, 0, 1 and then 0, 2, 2, 3.
        ++outStart[graph.IndexOf(graph.linkSourceIds[l]) + 1];
    }
    for (uint32_t i = 0; i < count; ++i) outStart[i + 1] += outStart[i];
    {
        // This copy moves forward as targets are placed, while outStart keeps the bounds for the
        // walk below.
        std::vector<uint32_t> fill(outStart.begin(), outStart.end() - 1);
        for (size_t l = 0; l < graph.linkSourceIds.size(); ++l)
            outTargets[fill[graph.IndexOf(graph.linkSourceIds[l])]++] = graph.IndexOf(graph.linkDestinationIds[l]);
    }
    std::vector<bool> visited(count, false);
    std::vector<uint32_t> ready;
    for (uint32_t i = 0; i < count; ++i)
        if (inDegree[i] == 0) ready.push_back(i);
    uint32_t visitedCount = 0;
    while (!ready.empty()) {
        const uint32_t i = ready.back();
        ready.pop_back();
        visited[i] = true;
        ++visitedCount;
        // Two links between the same nodes count twice in inDegree and stand twice in the list, so
        // both are taken off again.
        for (uint32_t k = outStart[i]; k < outStart[i + 1]; ++k)
            if (inDegree[outTargets[k]] > 0 && --inDegree[outTargets[k]] == 0 && !visited[outTargets[k]])
                ready.push_back(outTargets[k]);
    }
    // What stays unvisited lies on a cycle or behind one. With links 1 to 2, 2 to 1 and 2 to 3,
    // the message names all three nodes.
    if (visitedCount < count) {
        std::string ids;
        uint32_t line = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (visited[i]) continue;
            const uint32_t id = graph.nodeIds[i];
            if (!ids.empty()) ids += ", ";
            ids += std::to_string(id);
            // The error goes to the first listed node that has a recorded line; if none has, the
            // end marker's line is used.
            if (line == 0 && id < firstLine.size()) line = firstLine[id];
        }
        if (line == 0) line = bounds.endLine;
        report.errors.push_back({line, "cyclic references between nodes " + ids + " (E4)"});
    }

    report.ok = report.errors.empty();
    return report;
}

// Checks the header lines, has ParseRegion fill the graph, and joins both reports. The graph is
// cleared in any case, so a caller that wants to keep its graph on failure passes a scratch one,
// as ShaderGraphAsset does. parts may be null and is written only when there is no error at all.
ParseReport ShaderGraphTextParser::Parse(std::string_view text, ShaderGraph& graph, ShaderDocumentParts* parts) {
    ParseReport report;
    graph.Clear();
    RegionBounds bounds;
    if (!FindRegion(text, bounds, report.errors)) return report;

    bool magic = false, header = false;
    std::string_view name, className, templateName;
    std::vector<GraphToken> tokens;
    // Only the text above the region marker is searched, so a similar line further down is no
    // header.
    LineCursor cursor(text.substr(0, bounds.regionLineStart));
    std::string_view raw;
    uint32_t line = 0;
    while (cursor.Next(raw, line)) {
        const std::string_view trimmed = TrimLine(raw);
        if (line == 1) {
            // Only these eleven characters are compared; what follows them on the line is not
            // looked at.
            magic = trimmed.size() >= 11 && trimmed.substr(0, 11) == "//!qvshader";
            continue;
        }
        if (trimmed.size() < 10 || trimmed.substr(0, 10) != "//! shader") continue;
        header = true;
        // "//!" is cut off first, since the tokenizer would take the whole line for a comment.
        // Token 0 is then the word "shader", which is why the loop starts at 1.
        Tokenize(trimmed.substr(3), tokens);
        for (size_t i = 1; i < tokens.size();) {
            if (i + 2 < tokens.size() && tokens[i].kind == GraphToken::Identifier && IsPunct(tokens[i + 1], "=") &&
                (tokens[i + 2].kind == GraphToken::Identifier || tokens[i + 2].kind == GraphToken::Number)) {
                // A value is a single token, so it ends at a blank or a dash. A key given twice
                // keeps its last value, and unknown keys are passed over without a message.
                const std::string_view key = tokens[i].text, value = tokens[i + 2].text;
                if (key == "name") name = value;
                else if (key == "class") className = value;
                else if (key == "template") templateName = value;
                i += 3;
            } else {
                ++i;
            }
        }
    }
    if (!magic) report.errors.push_back({1, "missing '//!qvshader v1' magic on line 1"});
    if (!header)
        report.errors.push_back({1, "missing '//! shader name=... class=...' header above the region"});
    else if (name.empty())
        report.errors.push_back({1, "'//! shader' header is missing name="});

    // The region is parsed even after header errors, so that one run reports both. Header errors
    // come first in the list.
    ParseReport region = ParseRegion(text, graph);
    for (ParseDiagnostic& d : region.errors) report.errors.push_back(std::move(d));
    for (ParseDiagnostic& d : region.warnings) report.warnings.push_back(std::move(d));
    report.ok = report.errors.empty();
    if (report.ok && parts) {
        // The prefix ends before the marker line and the suffix starts behind the region, so a
        // newly written region fits between them. The parts are copies and stay valid after text
        // is gone.
        parts->prefix = std::string(text.substr(0, bounds.regionLineStart));
        parts->suffix = std::string(text.substr(bounds.afterEnd));
        parts->name = std::string(name);
        parts->className = std::string(className);
        parts->templateName = std::string(templateName);
    }
    return report;
}

}  // namespace Oskeldar::Quorvane
