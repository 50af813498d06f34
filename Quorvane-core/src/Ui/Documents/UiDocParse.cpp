// The uidoc grammar: the line scan (first pass) and the tree (second pass).
#include <string>
#include <unordered_set>

#include "Ui/Documents/UiDoc.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

bool ReadName(std::string_view line, size_t& pos, std::string& name, std::string& message) {
    message.clear();
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size()) return false;
    name.clear();
    bool quoted = false;
    size_t p = pos;
    for (; p < line.size(); ++p) {
        const char c = line[p];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted) {
            if (c == ' ') break;
            name.push_back(c);
            continue;
        }
        if (c == '\\' && p + 1 < line.size()) {
            const char e = line[++p];
            name.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
            continue;
        }
        name.push_back(c);
    }
    pos = p;
    if (quoted) {
        message = "a quoted value is not closed";
        return false;
    }
    return true;
}

bool SplitKeyValue(std::string_view token, UiDocKeyValue& pair) {
    const size_t eq = token.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    pair.key.assign(token.substr(0, eq));
    pair.value.assign(token.substr(eq + 1));
    return true;
}

bool ElementKind(std::string_view type, uint8_t& kind) {
    static constexpr std::string_view kWords[] = {"panel", "button", "text", "image", "vector", "input", "model"};
    for (uint8_t i = 0; i < 7; ++i) {
        if (type == kWords[i]) {
            kind = i;
            return true;
        }
    }
    return false;
}

bool IsVectorLine(std::string_view type) { return type == "path" || type == "grad" || type == "clip"; }
bool VectorLineTakesName(std::string_view type) { return type == "grad" || type == "clip"; }

bool CheckParentTakesChildren(const UiDocDecl& parent, uint32_t line, UiDocError& error) {
    if (parent.is_input) {
        error.line = line;
        error.message = "'" + parent.name + "' is an input, and an input holds no children";
        return false;
    }
    if (parent.is_span) {
        error.line = line;
        error.message = "'" + parent.name + "' is a span, and a span holds no children";
        return false;
    }
    return true;
}

namespace {

bool IsInlineBox(const UiDocDecl& d) { return d.is_inline && d.inline_kind == 0; }

}  // namespace

bool CheckInlinePlacement(const std::vector<UiDocDecl>& decls, const UiDocDecl& decl, UiDocError& error) {
    if (decl.parent >= decls.size()) return true;
    const UiDocDecl& direct = decls[decl.parent];
    if (!decl.is_span && !decl.is_inline) {
        if (IsInlineBox(direct)) {
            error.line = decl.line;
            error.message = "'" + direct.name + "' is an inline box; it holds spans and inline items, and '" +
                            decl.name + "' is neither";
            return false;
        }
        return true;
    }
    uint32_t at = decl.parent;
    while (IsInlineBox(decls[at]) && decls[at].parent < decls.size()) at = decls[at].parent;
    const UiDocDecl& host = decls[at];
    const bool isHost = !host.is_canvas && !host.is_span && !host.is_input &&
                        (host.kind == static_cast<uint8_t>(UiElementKind::Text) || host.style_given);
    if (!isHost) {
        error.line = decl.line;
        error.message = std::string(decl.is_span ? "a span" : "an inline item") +
                        " lives under a text element or an inline box, and '" + direct.name + "' is neither";
        return false;
    }
    if (host.has_text) {
        error.line = decl.line;
        error.message = "'" + host.name +
                        "' carries text= and inline lines; a paragraph's text is its spans' text, so drop one of them";
        return false;
    }
    return true;
}

UiDocParse Parse(std::string_view text) {
    UiDocParse result;
    auto refuse = [&](uint32_t line, std::string message) {
        result.ok = false;
        result.line = line;
        result.message = std::move(message);
        result.declarations.clear();
        result.font_faces.clear();
        return result;
    };
    if (text.find('\r') != std::string_view::npos)
        return refuse(0, "UIDOC is LF-only and this text carries a carriage return -- write it in binary mode");

    // First pass: scan every line.
    std::vector<UiDocLine> lines;
    uint32_t declarations = 0;
    size_t start = 0;
    uint32_t number = 0;
    std::string message;
    for (;;) {
        ++number;
        const size_t lf = text.find('\n', start);
        const std::string_view raw = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        size_t spaces = 0;
        while (spaces < raw.size() && raw[spaces] == ' ') ++spaces;
        if (spaces < raw.size()) {
            if (raw[spaces] == '\t') return refuse(number, "indentation is spaces, never tabs");
            if (raw[spaces] != '#') {
                if (spaces % 2 != 0) return refuse(number, "indentation must be a multiple of two spaces");
                UiDocLine line;
                line.level = static_cast<uint32_t>(spaces / 2);
                line.line = number;
                size_t pos = spaces;
                if (!ReadName(raw, pos, line.type, message)) return refuse(number, message);
                const bool vectorLine = IsVectorLine(line.type);
                if (!vectorLine && ++declarations > kMaxDeclarations)
                    return refuse(number, "a UIDOC holds at most " + std::to_string(kMaxDeclarations) +
                                              " declarations, canvas included, and this is one more -- split the UI "
                                              "across several canvases");
                if (line.type != "path" && !ReadName(raw, pos, line.name, message)) {
                    if (message.empty()) return refuse(number, "'" + line.type + "' needs a name, which is its reconcile key");
                    return refuse(number, message);
                }
                std::string token;
                for (;;) {
                    if (!ReadName(raw, pos, token, message)) {
                        if (!message.empty()) return refuse(number, message);
                        break;
                    }
                    UiDocKeyValue kv;
                    if (!SplitKeyValue(token, kv)) return refuse(number, "'" + token + "' is not a key=value pair");
                    for (const UiDocKeyValue& earlier : line.pairs)
                        if (earlier.key == kv.key) return refuse(number, "'" + kv.key + "' is given twice on one line");
                    line.pairs.push_back(std::move(kv));
                }
                lines.push_back(std::move(line));
            }
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    if (lines.empty()) return refuse(0, "the document declares no canvas");

    // Second pass: the tree.
    std::vector<UiDocDecl>& decls = result.declarations;
    decls.reserve(declarations);
    std::unordered_set<std::string_view> names;
    names.reserve(lines.size());
    std::vector<uint32_t> stack;
    UiDocError error;
    auto enterName = [&](const UiDocLine& line) {
        if (!names.insert(line.name).second) {
            error.line = line.line;
            error.message = "'" + line.name + "' is declared twice; names are the reconcile keys and must be unique";
            return false;
        }
        return true;
    };
    auto fail = [&]() { return refuse(error.line, std::move(error.message)); };
    for (const UiDocLine& line : lines) {
        if (line.type == "fontface") {
            if (line.level != 1 || decls.empty())
                return refuse(line.line, "a `fontface` line sits directly under the canvas");
            UiDocFontFace face;
            if (!ValidateFontFace(line, face, error) || !enterName(line)) return fail();
            result.font_faces.push_back(std::move(face));
            stack.resize(1);
            continue;
        }
        if (IsVectorLine(line.type)) {
            if (!ValidateVectorLine(line, stack, decls, error)) return fail();
            continue;
        }
        if (line.level == 0) {
            if (line.type != "canvas")
                return refuse(line.line, "the first level of a UIDOC is one `canvas` line, not '" + line.type + "'");
            if (!decls.empty())
                return refuse(line.line, "a UIDOC describes ONE canvas; move '" + line.name + "' into its own document");
            UiDocDecl decl;
            decl.is_canvas = 1;
            decl.name = line.name;
            decl.line = line.line;
            if (!ValidateCanvas(line, decl, error) || !enterName(line)) return fail();
            stack.assign(1, 0);
            decls.push_back(std::move(decl));
            continue;
        }
        UiDocDecl decl;
        decl.name = line.name;
        decl.line = line.line;
        if (decls.empty()) return refuse(line.line, "an element needs a canvas above it");
        if (line.level > stack.size())
            return refuse(line.line, "this line is indented past its parent -- a child goes exactly two spaces deeper");
        if (line.level > kMaxDepth)
            return refuse(line.line, "this line nests deeper than the UI hierarchy allows, which is " +
                                         std::to_string(kMaxDepth) + " levels under the canvas");
        const bool span = line.type == "span";
        if (!span && !ElementKind(line.type, decl.kind))
            return refuse(line.line, "'" + line.type +
                                         "' is not an element type; expected panel|button|text|image|vector|input|model|span");
        decl.parent = stack[line.level - 1];
        if (!CheckParentTakesChildren(decls[decl.parent], line.line, error)) return fail();
        if (!(span ? ValidateSpan(line, decl, error) : ValidateElement(line, decl, error))) return fail();
        if (!CheckInlinePlacement(decls, decl, error) || !enterName(line)) return fail();
        stack.resize(line.level + 1);
        stack[line.level] = static_cast<uint32_t>(decls.size());
        decls.push_back(std::move(decl));
    }
    result.ok = true;
    result.line = 0;
    result.message.clear();
    return result;
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
