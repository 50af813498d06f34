/*
 * Rewrites a scalar uint output bound to SV_TARGET1 as a uint2 and wraps the assignments to it so
 * that they store two 16-bit halves. Apply finds the declaration through the semantic, takes the
 * field name from the tokens before it and lets PlanAssignments collect the edits. Planning only
 * records offsets into the unchanged text; Apply then drops overlapping edits and performs the
 * rest from the back. This is plain text matching, with no knowledge of types or scopes.
 */
#include "ShaderGraph/PickingRepair.h"

#include <algorithm>

namespace Oskeldar::Quorvane {

namespace {

bool IsIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Line ends are not blank here, so a field name and its "=" must stand on the same line to be
// matched.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

size_t TextLineStart(std::string_view text, size_t offset) {
    // Also keeps the size minus one below from wrapping around.
    if (text.empty()) return 0;
    offset = std::min(offset, text.size() - 1);
    const size_t lf = text.rfind('\n', offset);
    return lf == std::string_view::npos ? 0 : lf + 1;
}

// For "  uint id : SV_TARGET1" and the offset of the semantic this gives "uint", "id" and ":". A
// token that crosses the offset is cut there. The views die when the text is edited.
std::vector<std::string_view> PickingRepair::SplitTokens(std::string_view text, size_t offset) {
    std::vector<std::string_view> tokens;
    offset = std::min(offset, text.size());
    size_t i = TextLineStart(text, offset);
    while (i < offset) {
        while (i < offset && IsBlank(text[i])) ++i;
        const size_t start = i;
        while (i < offset && !IsBlank(text[i])) ++i;
        if (i > start) tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

// Low half first: 0x00012345 becomes (0x2345, 0x1). The argument is pasted twice and without
// parentheses, so pass a plain name rather than an expression.
std::string PickingRepair::PackExpression(std::string_view x) {
    std::string out = "uint2(";
    out += x;
    out += " & 0xFFFFu, ";
    out += x;
    out += " >> 16)";
    return out;
}

void PickingRepair::PlanAssignments(std::string_view text, std::string_view field, std::vector<PickingReplacement>& out) {
    const std::string pattern = "." + std::string(field);
    size_t from = 0;
    for (size_t match; (match = text.find(pattern, from)) != std::string_view::npos;) {
        const size_t matchEnd = match + pattern.size();
        from = matchEnd;
        // Field "id" must not match inside ".idx".
        if (matchEnd < text.size() && IsIdentifierChar(text[matchEnd])) continue;
        if (text.size() >= 2) {
            // A "//" between the line start and the end of the match means the assignment is
            // commented out.
            const size_t comment = text.find("//", TextLineStart(text, matchEnd));
            if (comment != std::string_view::npos && comment < matchEnd) continue;
        }
        size_t i = matchEnd;
        while (i < text.size() && IsBlank(text[i])) ++i;
        // Accepts a plain "=" only; "==" is a comparison, and compound forms such as "+=" fail on
        // their first character.
        if (i + 1 >= text.size() || text[i] != '=' || text[i + 1] == '=') continue;
        const size_t semicolon = text.find(';', i + 1);
        if (semicolon == std::string_view::npos) continue;
        size_t valueStart = i + 1;
        while (valueStart < semicolon && IsBlank(text[valueStart])) ++valueStart;
        const std::string_view value = text.substr(valueStart, semicolon - valueStart);
        // A value that already goes through PackEntityId is left as it is; 12 is the length of
        // that name.
        if (value.size() >= 12 && value.find("PackEntityId") != std::string_view::npos) continue;
        // Walks back over the whole access path, so "outputs[0].id" is taken as the target and not
        // just ".id".
        size_t targetStart = match;
        while (targetStart > 0) {
            const char c = text[targetStart - 1];
            if (!IsIdentifierChar(c) && c != '.' && c != '[' && c != ']') break;
            --targetStart;
        }
        const std::string_view target = text.substr(targetStart, matchEnd - targetStart);
        // "o.id = 5;" becomes "{ const uint qv_packEid = (5); o.id = uint2(qv_packEid & 0xFFFFu,
        // qv_packEid >> 16); }". The constant evaluates the value once, and the braces let several
        // assignments in one function use the same name.
        std::string replacement = "{ const uint qv_packEid = (";
        replacement += value;
        replacement += "); ";
        replacement += target;
        replacement += " = ";
        replacement += PackExpression("qv_packEid");
        replacement += "; }";
        out.push_back({targetStart, semicolon + 1 - targetStart, std::move(replacement)});
    }
}

// Returns true once the declaration qualifies, even if no assignment to the field was found.
bool PickingRepair::Apply(std::string& text) {
    size_t semantic = text.find("SV_TARGET1");
    if (semantic == std::string::npos) semantic = text.find("SV_Target1");
    if (semantic == std::string::npos) return false;
    const std::vector<std::string_view> tokens = SplitTokens(text, semantic);
    // "uint" must be the first token on the line, so a uint2 declaration, including one already
    // rewritten, is left alone.
    if (tokens.size() < 2 || tokens[0] != "uint") return false;
    if (!IsIdentifierChar(tokens[1][0])) return false;
    // Only the identifier characters name the field ("id:" declares "id").
    size_t nameLength = 0;
    while (nameLength < tokens[1].size() && IsIdentifierChar(tokens[1][nameLength])) ++nameLength;
    const std::string field(tokens[1].substr(0, nameLength));
    // The token is a view into the text, so the pointer difference is its offset. It has to be
    // taken before any edit.
    const size_t declaration = static_cast<size_t>(tokens[0].data() - text.data());
    std::vector<PickingReplacement> planned;
    PlanAssignments(text, field, planned);
    // An assignment whose value runs to a ";" past the declaration, or one nested in another's
    // value ("a.id = b.id = 3;"), would overlap and corrupt the text: the declaration and the
    // outermost assignment win.
    std::stable_sort(planned.begin(), planned.end(),
                     [](const PickingReplacement& a, const PickingReplacement& b) { return a.offset < b.offset; });
    std::vector<PickingReplacement> replacements;
    uint64_t keptEnd = 0;
    for (PickingReplacement& r : planned) {
        // In "a.id = b.id = 3;" the outer edit covers 0 to 16, so the inner one at 7 is dropped.
        const uint64_t end = r.offset + r.length;
        if (r.offset < keptEnd || (r.offset < declaration + 4 && end > declaration)) continue;
        keptEnd = end;
        replacements.push_back(std::move(r));
    }
    replacements.push_back({declaration, 4, "uint2"});
    // Highest offset first: each edit changes the length of the text, which would shift every
    // offset behind it.
    std::stable_sort(replacements.begin(), replacements.end(),
                     [](const PickingReplacement& a, const PickingReplacement& b) { return a.offset > b.offset; });
    for (const PickingReplacement& r : replacements) text.replace(r.offset, r.length, r.text);
    return true;
}

}  // namespace Oskeldar::Quorvane
