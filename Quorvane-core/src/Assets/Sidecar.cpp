/*
 * Turns indented text into a SidecarTree and back, and copies number tokens into component memory.
 * Parse cuts the text into Line records free of blanks and comments, then BuildBlock walks them
 * recursively with one shared index, so a nested block hands its caller the first line it did not
 * take. Classify decides what a line is, and NoteSink carries the dash rule and the optional notes
 * through the recursion. ToText writes a tree in the layout Parse reads, two spaces per level.
 */
#include "Assets/Sidecar.h"

#include "Ecs/ComponentDescriptor.h"
#include "Host/FileUtils.h"
#include "Host/NumberText.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace Oskeldar::Quorvane::Sidecar {
namespace {

// The text keeps its indentation, so indent is also the position of the first character that is
// neither space nor tab.
struct Line {
    size_t indent;
    std::string text;
    uint32_t number;  // 1-based, counting blank and comment lines
};

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A '#' opens a comment only outside quotes and at the line's start or after a space or tab:
// "tint:#ff0000" stays whole, while "size:4 # big" becomes "size:4 " with its trailing space.
std::string CutComment(const std::string& line) {
    bool single = false, dbl = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"' && !single) dbl = !dbl;
        else if (c == '\'' && !dbl) single = !single;
        else if (c == '#' && !single && !dbl && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
            return line.substr(0, i);
    }
    return line;
}

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> out;
    size_t start = 0;
    uint32_t number = 0;
    while (start < text.size()) {
        // Counted before anything is skipped, so the numbers match the lines of the source text.
        ++number;
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = CutComment(line);
        // A tab counts as one column, the same as a space.
        size_t indent = 0;
        while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
        bool blank = true;
        for (char c : line)
            if (!IsBlankChar(c)) blank = false;
        if (blank) continue;
        out.push_back({indent, std::move(line), number});
    }
    return out;
}

enum class Kind { Ignored, Item, Key };

// With DashLines::Keys, "-Camera2D:10" gives key "Camera2D" and value "10"; with Items the same
// line is an item with the value "Camera2D:10". A line with neither colon nor dash is ignored and
// leaves no note.
Kind Classify(const Line& line, DashLines dashLines, std::string& key, std::string& value) {
    if (dashLines == DashLines::Items && line.text[line.indent] == '-') {
        value = line.text.substr(line.indent + 1);
        return Kind::Item;
    }
    const size_t colon = line.text.find(':');
    const size_t dash = line.text.find('-');
    if (colon == std::string::npos && dash == std::string::npos) return Kind::Ignored;
    if (colon == std::string::npos) {
        value = line.text.substr(dash + 1);
        return Kind::Item;
    }
    const size_t keyStart = (dash != std::string::npos && dash < colon) ? dash + 1 : line.indent;
    key = keyStart <= colon ? line.text.substr(keyStart, colon - keyStart) : std::string();
    value = line.text.substr(colon + 1);
    return Kind::Key;
}

// How dash lines read, and where the notes go, with the open blocks' keys for a repeat's
// path (only with notes).
struct NoteSink {
    DashLines dash = DashLines::Items;
    ParseNotes* notes = nullptr;
    std::vector<const std::string*> keys;
    size_t lastDropped = ~size_t(0);  // record index of the last dropped line
};

void NoteDropped(NoteSink& sink, const std::vector<Line>& lines, size_t index) {
    if (!sink.notes) return;
    auto& runs = sink.notes->dropped;
    // The empty test is needed for record 0: lastDropped starts at the largest size_t, and adding
    // 1 wraps to 0, which would look like a run to extend.
    if (runs.empty() || sink.lastDropped + 1 != index) runs.push_back({lines[index].number, 0, 0});
    runs.back().lastLine = lines[index].number;
    ++runs.back().lines;
    sink.lastDropped = index;
}

void NoteRepeat(NoteSink& sink, const std::string& key, uint32_t line, uint32_t earlier) {
    if (!sink.notes) return;
    ParseNotes::RepeatedKey r;
    for (const std::string* k : sink.keys) r.path.push_back(*k);
    r.path.push_back(key);
    r.line = line;
    r.earlierLine = earlier;
    sink.notes->repeated.push_back(std::move(r));
}

// Bounds the recursion: a block per indentation column of a line, and lines are short.
void BuildBlock(const std::vector<Line>& lines, size_t& index, SidecarTree& node, size_t level, NoteSink& sink) {
    while (index < lines.size()) {
        const Line& line = lines[index];
        // A shallower line stays unconsumed for the enclosing block. Under a key at indent 0 whose
        // block sits at 4, a line at 2 ends the inner block and is then dropped by the outer one
        // as too deep.
        if (line.indent < level) return;
        if (line.indent > level) {
            NoteDropped(sink, lines, index);
            ++index;
            continue;
        }
        std::string key, value;
        switch (Classify(line, sink.dash, key, value)) {
        case Kind::Ignored:
            ++index;
            break;
        case Kind::Item: {
            SidecarTree item;
            item.value = std::move(value);
            item.line = line.number;
            node.items.push_back(std::move(item));
            ++index;
            break;
        }
        case Kind::Key: {
            // A repeated key reuses its node: children merge and items append, while the value
            // becomes that of the later line.
            const auto [at, made] = node.children.try_emplace(key);
            SidecarTree& child = at->second;
            // Has to run before child.line is overwritten, which until then holds the earlier
            // place.
            if (!made) NoteRepeat(sink, key, line.number, child.line);
            child.line = line.number;
            ++index;
            if (!value.empty()) {
                child.value = std::move(value);
            } else {
                // A bare "key:" takes its own name as value. Only here can a nested block open, at
                // whatever deeper indentation the next line has; lines indented under "key:value"
                // are dropped.
                child.value = key;
                if (index < lines.size() && lines[index].indent > level) {
                    // The pointer stays good through the recursion because std::map does not move
                    // its keys on insertion.
                    if (sink.notes) sink.keys.push_back(&at->first);
                    BuildBlock(lines, index, child, lines[index].indent, sink);
                    if (sink.notes) sink.keys.pop_back();
                }
            }
            break;
        }
        }
    }
}

// Children win over items, and items over the value. A nested key's own value is not written,
// since reading "key:" sets it to the key again.
void SidecarWrite(std::ostringstream& out, const SidecarTree& node, int depth) {
    const std::string pad(size_t(depth > 0 ? depth : 0) * 2, ' ');
    if (!node.children.empty()) {
        for (const auto& [key, child] : node.children) {
            if (!child.children.empty() || !child.items.empty()) {
                out << pad << key << ":\n";
                SidecarWrite(out, child, depth + 1);
            } else {
                out << pad << key << ':' << child.value << '\n';
            }
        }
    } else if (!node.items.empty()) {
        for (const SidecarTree& item : node.items) out << pad << '-' << item.value << '\n';
    } else {
        // Reached only for the node handed to ToTextAt, whose value comes out without padding or
        // line break.
        out << node.value;
    }
}

}  // namespace

SidecarTree Parse(const std::string& text) { return Parse(text, nullptr); }

SidecarTree Parse(const std::string& text, ParseNotes* notes, DashLines dash) {
    const std::vector<Line> lines = SplitLines(text);
    SidecarTree root;
    root.value = "root";
    size_t index = 0;
    NoteSink sink;
    sink.dash = dash;
    sink.notes = notes;
    BuildBlock(lines, index, root, 0, sink);
    return root;
}

SidecarTree ReadFile(const std::string& path) { return Parse(readTextFile(path)); }

std::string ToTextAt(const SidecarTree& node, int depth) {
    std::ostringstream out;
    SidecarWrite(out, node, depth);
    return out.str();
}

std::string ToText(const SidecarTree& node) { return ToTextAt(node, 0); }

const SidecarTree* FindChild(const SidecarTree& node, const std::string& key) {
    const auto it = node.children.find(key);
    return it == node.children.end() ? nullptr : &it->second;
}

std::string GetValue(const SidecarTree& node, const std::string& key) {
    const auto it = node.children.find(key);
    return it == node.children.end() ? std::string() : it->second.value;
}

// Fails when the tokens run out before the fields or one is not a number; lanes written up to then
// keep their new values. Tokens left after the last field are ignored.
bool FillComponentValues(const ComponentDescriptor& descriptor, const std::vector<std::string>& tokens, void* value) {
    if (!value || tokens.empty() || descriptor.fieldCount == 0 || !descriptor.fields) return false;
    size_t used = 0;
    bool filled = false;
    for (uint32_t f = 0; f < descriptor.fieldCount; ++f) {
        const ComponentField& field = descriptor.fields[f];
        auto* lanes = static_cast<uint8_t*>(ComponentDescriptor::FieldPointer(value, field));
        if (!lanes) continue;
        const size_t n = ComponentFieldTypeLanes(field.type);
        if (used >= tokens.size()) return false;
        // With tokens "1" and "2" for a three-lane field followed by a one-lane field, the first
        // lacks a full set, so "1" fills its three lanes and counts as one token, and "2" goes to
        // the second.
        const bool own = used + n <= tokens.size();
        for (size_t j = 0; j < n; ++j) {
            const std::string& token = tokens[own ? used + j : used];
            if (token.empty()) return false;
            float lane = 0.0f;
            if (!ReadFloatText(token, lane)) return false;
            std::memcpy(lanes + j * sizeof(float), &lane, sizeof lane);
        }
        used += own ? n : 1;
        filled = true;
    }
    return filled;
}

}  // namespace Oskeldar::Quorvane::Sidecar
