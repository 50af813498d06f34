/*
 * Prints a script graph as region text plus a table that gives the node id for each printed line.
 * Planning comes first: a data order over the nodes, then a scope path for each node on an exec
 * chain, then for each remaining node the innermost block shared by its uses. Emission then walks
 * the handlers and the bare blocks, opening each block with the value nodes whose path equals that
 * block's path. The passes depend on each other through order_, chained_ and paths_, so
 * PrintRegion must run them in its given sequence.
 */
#include <algorithm>
#include <charconv>

#include "ShaderGraph/GraphText/GraphText.h"
#include "Scripts/ScriptGraphText.h"

namespace Oskeldar::Quorvane {
namespace {

using GraphPrinterC = ScriptNodeCatalog;

// One identifier or number token of the text format, which is all an annotation value may be.
bool IsSingleToken(std::string_view s) {
    if (s.empty()) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // A leading digit commits the text to digits and dots: "1.5" passes, "12ab" does not, and "-1"
    // fails at the letter test below.
    if (digit(s[0])) return std::all_of(s.begin(), s.end(), [&](char c) { return digit(c) || c == '.'; });
    if (!letter(s[0])) return false;
    return std::all_of(s.begin(), s.end(), [&](char c) { return letter(c) || digit(c); });
}

std::string Fixed2(float value) {
    // The longest float in this form has a sign, 39 digits, a point and two decimals, 43
    // characters, so 64 are enough. to_chars ignores the locale, so 1.5 gives "1.50" everywhere.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2).ptr;
    return std::string(buffer, end);
}

// Serves one PrintRegion call: the passes append to order_ and heads_, and the result is moved out
// at the end. The per-node vectors are indexed by node index, while heads_ and the exec walks use
// node ids.
class ScriptGraphPrinter {
public:
    explicit ScriptGraphPrinter(const ScriptGraph& g)
        : g_(g), paths_(g.NodeCount()), chained_(g.NodeCount(), 0), visited_(g.NodeCount(), 0) {}

    ScriptPrintedRegion PrintRegion() {
        EmitLine(kNoIndex, 0, "//! region graph");
        TopologicalOrder();
        PlanChains();
        PlaceValueNodes();
        // The empty path is the top level. It takes the value nodes that have no uses or whose
        // uses share no block, and it comes first so that every handler can see them.
        EmitValueNodes({}, 0);
        for (uint32_t e : Events()) {
            const uint32_t index = g_.IndexOf(e);
            EmitHeader(index, 0);
            EmitLine(e, 0, std::string(GraphPrinterC::Get(g_.nodeTypes[index]).pattern) + " {");
            // Must equal the path PlanChains gave this handler, or EmitValueNodes finds nothing
            // for the block. Handler 5 has the path {1280}.
            const ScriptScopePath path{uint64_t(e) << 8};
            EmitValueNodes(path, 1);
            std::vector<uint8_t> seen(g_.NodeCount(), 0);
            EmitChain(g_.NextExec(e, 0), path, 1, seen);
            EmitLine(e, 0, "}");
        }
        for (uint32_t h : heads_) {
            EmitLine(h, 0, "{");
            const ScriptScopePath path{uint64_t(h) << 8};
            EmitValueNodes(path, 1);
            std::vector<uint8_t> seen(g_.NodeCount(), 0);
            EmitChain(h, path, 1, seen);
            EmitLine(h, 0, "}");
        }
        EmitLine(kNoIndex, 0, "//! endregion");
        return std::move(out_);
    }

private:
    // Type indices from kCount up have no catalogue entry, so this test comes before a lookup with
    // GraphPrinterC::Get.
    bool IsCustom(uint32_t index) const { return g_.nodeTypes[index] >= GraphPrinterC::kCount; }
    bool IsKind(uint32_t index, ScriptNodeKind kind) const {
        return !IsCustom(index) && GraphPrinterC::Get(g_.nodeTypes[index]).kind == kind;
    }

    // Sorted by id, so the output does not depend on how the graph stores its nodes, and planning
    // and printing meet the handlers in the same order.
    std::vector<uint32_t> Events() const {
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < g_.NodeCount(); ++i)
            if (IsKind(i, ScriptNodeKind::Event)) ids.push_back(g_.nodeIds[i]);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Repeatedly picks the smallest id with no unplaced data source, which makes the order
    // deterministic. With one edge from 7 to 3 and a free node 5, the order is 5, 7, 3. The count
    // is per edge, so two edges between the same nodes are added twice and taken off twice.
    void TopologicalOrder() {
        const uint32_t n = g_.NodeCount();
        std::vector<uint32_t> incoming(n, 0);
        for (uint32_t d : g_.dataDestinationIds)
            if (const uint32_t i = g_.IndexOf(d); i != kNoIndex) ++incoming[i];
        std::vector<uint8_t> placed(n, 0);
        for (uint32_t round = 0; round < n; ++round) {
            uint32_t best = kNoIndex, fallback = kNoIndex;
            for (uint32_t i = 0; i < n; ++i) {
                if (placed[i]) continue;
                if (fallback == kNoIndex || g_.nodeIds[i] < g_.nodeIds[fallback]) fallback = i;
                if (incoming[i] == 0 && (best == kNoIndex || g_.nodeIds[i] < g_.nodeIds[best])) best = i;
            }
            const uint32_t pick = best != kNoIndex ? best : fallback;  // a cycle: the smallest id left
            placed[pick] = 1;
            order_.push_back(pick);
            for (size_t e = 0; e < g_.dataSourceIds.size(); ++e) {
                if (g_.dataSourceIds[e] != g_.nodeIds[pick]) continue;
                const uint32_t d = g_.IndexOf(g_.dataDestinationIds[e]);
                // Destinations that are not nodes are skipped as in the count above, and the test
                // for zero keeps the unsigned count from wrapping.
                if (d != kNoIndex && incoming[d] > 0) --incoming[d];
            }
        }
    }

    // Follows exec edges and gives each node the path of the block it is first reached in;
    // visited_ makes the first path stick and ends loops. A branch keeps the path of its enclosing
    // block, so values used by its condition are declared before the "if", not inside an arm.
    void MarkChain(uint32_t id, const ScriptScopePath& path) {
        for (uint32_t index; (index = g_.IndexOf(id)) != kNoIndex && !visited_[index];) {
            visited_[index] = 1;
            chained_[index] = 1;
            paths_[index] = path;
            if (IsKind(index, ScriptNodeKind::Branch)) {
                ScriptScopePath arm = path;
                arm.push_back(uint64_t(id) << 8);
                MarkChain(g_.NextExec(id, 0), arm);
                // The shift left the low eight bits free, so the else arm cannot collide with
                // another id: branch 6 has 1536 for its then arm and 1537 for its else arm.
                arm.back() += 1;
                MarkChain(g_.NextExec(id, 1), arm);
                id = g_.NextExec(id, 2);
            } else {
                id = g_.NextExec(id, 0);
            }
        }
    }

    void PlanChains() {
        for (uint32_t e : Events()) {
            // The event is visited but not chained: PrintRegion prints its line itself, and
            // EmitValueNodes leaves events out by kind.
            visited_[g_.IndexOf(e)] = 1;
            MarkChain(g_.NextExec(e, 0), {uint64_t(e) << 8});
        }
        std::vector<uint32_t> candidates;
        for (uint32_t i = 0; i < g_.NodeCount(); ++i)
            if (!visited_[i] && (IsCustom(i) || IsKind(i, ScriptNodeKind::Statement) ||
                                 IsKind(i, ScriptNodeKind::Branch)))
                candidates.push_back(g_.nodeIds[i]);
        std::sort(candidates.begin(), candidates.end());
        // The first pass heads blocks only with nodes that no exec edge enters, so with 9 leading
        // to 4 the block starts at 9 although 4 sorts first. What is left after that lies on or
        // behind loops, and the second pass breaks in at the smallest id: for 4 and 9 leading to
        // each other, at 4.
        for (int pass = 0; pass < 2; ++pass) {
            for (uint32_t h : candidates) {
                if (visited_[g_.IndexOf(h)] || (pass == 0 && g_.ExecEdgeInto(h) != kNoIndex)) continue;
                MarkChain(h, {uint64_t(h) << 8});
                heads_.push_back(h);
            }
        }
    }

    // Walks the order backwards so that, outside data cycles, the users of a node have their paths
    // before the node needs them. The result is the longest common prefix of those paths: uses in
    // {1280, 1536} and {1280, 1537}, the two arms of one branch, give {1280}, the handler around
    // it.
    void PlaceValueNodes() {
        for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
            const uint32_t index = *it;
            if (chained_[index]) continue;
            // An empty path is a valid result, so it cannot also mean that no use has been seen
            // yet.
            bool first = true;
            ScriptScopePath common;
            for (size_t e = 0; e < g_.dataSourceIds.size(); ++e) {
                if (g_.dataSourceIds[e] != g_.nodeIds[index]) continue;
                const uint32_t d = g_.IndexOf(g_.dataDestinationIds[e]);
                if (d == kNoIndex) continue;
                if (first) {
                    common = paths_[d];
                    first = false;
                    continue;
                }
                const ScriptScopePath& other = paths_[d];
                size_t n = 0;
                while (n < common.size() && n < other.size() && common[n] == other[n]) ++n;
                common.resize(n);
            }
            paths_[index] = common;
        }
    }

    // Prints the nodes whose path is exactly this block's; those of nested blocks wait for their
    // own call. Going through order_ puts a declaration ahead of the ones that read it, unless
    // they form a cycle.
    void EmitValueNodes(const ScriptScopePath& path, uint32_t level) {
        for (uint32_t index : order_) {
            if (chained_[index] || IsKind(index, ScriptNodeKind::Event) || paths_[index] != path) continue;
            EmitHeader(index, level);
            if (IsCustom(index)) {
                EmitCustomBody(index, level);
                continue;
            }
            const ScriptNodeType& t = GraphPrinterC::Get(g_.nodeTypes[index]);
            // Node 12 with the output name sum is declared as n12_sum, the spelling ExpandPattern
            // builds for a reference to it.
            EmitLine(g_.nodeIds[index], level,
                     "const n" + std::to_string(g_.nodeIds[index]) + "_" + std::string(t.outputName) + " = " +
                         ExpandPattern(index, t.pattern) + ";");
        }
    }

    // One visited set for a chain and its arms, so that an arm looping back into its own
    // branch ends instead of printing the branch again without end.
    void EmitChain(uint32_t id, const ScriptScopePath& path, uint32_t level, std::vector<uint8_t>& seen) {
        for (uint32_t index; (index = g_.IndexOf(id)) != kNoIndex && !seen[index];) {
            seen[index] = 1;
            EmitHeader(index, level);
            if (IsCustom(index)) {
                EmitCustomBody(index, level);
                id = g_.NextExec(id, 0);
                continue;
            }
            const ScriptNodeType& t = GraphPrinterC::Get(g_.nodeTypes[index]);
            if (t.kind == ScriptNodeKind::Branch) {
                EmitLine(id, level, "if (" + ExpandPattern(index, t.pattern) + ") {");
                ScriptScopePath arm = path;
                // Arm paths are built just as in MarkChain, because EmitValueNodes compares them
                // for equality.
                arm.push_back(uint64_t(id) << 8);
                EmitValueNodes(arm, level + 1);
                EmitChain(g_.NextExec(id, 0), arm, level + 1, seen);
                // Without a node on the second exit no path can name the else arm, so leaving the
                // arm out drops no value node.
                if (const uint32_t otherwise = g_.NextExec(id, 1); otherwise != kNoIndex) {
                    EmitLine(id, level, "} else {");
                    arm.back() += 1;
                    EmitValueNodes(arm, level + 1);
                    EmitChain(otherwise, arm, level + 1, seen);
                }
                EmitLine(id, level, "}");
                // The third exit is what runs after both arms, so it goes on at the same level
                // after the closing brace.
                id = g_.NextExec(id, 2);
                continue;
            }
            EmitLine(id, level, ExpandPattern(index, t.pattern) + ";");
            id = g_.NextExec(id, 0);
        }
    }

    // Falls back to the catalogue's default for empty text, for the annotation and the statement
    // alike. Not for custom nodes, which have no catalogue entry.
    std::string_view Attribute(uint32_t index) const {
        const std::string_view text = g_.Text(g_.attributes[index]);
        return text.empty() ? GraphPrinterC::Get(g_.nodeTypes[index]).attributeDefault : text;
    }

    void EmitAnnotation(uint32_t index, uint32_t level) {
        const uint32_t id = g_.nodeIds[index];
        const std::string pos = " pos=(" + FormatPlainFloat(g_.nodeX[index]) + "," +
                                FormatPlainFloat(g_.nodeY[index]) + ")";
        if (IsCustom(index)) return EmitLine(id, level, "//! custom " + std::to_string(id) + pos + " compile=refuse");
        const ScriptNodeType& t = GraphPrinterC::Get(g_.nodeTypes[index]);
        std::string line = "//! node " + std::to_string(id) + " " + std::string(t.name) + pos;
        // A value the reader cannot take as one token stays out of the annotation; the
        // statement's string form carries it.
        if (!t.attributeName.empty() && IsSingleToken(Attribute(index)))
            line += " " + std::string(t.attributeName) + "=" + std::string(Attribute(index));
        EmitLine(id, level, line);
    }

    // Prints one line per piece so that each gets its own table entry. Text after the last line
    // feed counts only if not empty, so "a" and "a\n" print the same. For "a\n\nb", keepEmpty
    // gives three lines, otherwise two.
    void EmitPieces(uint32_t index, uint32_t level, std::string_view text, bool keepEmpty) {
        size_t at = 0;
        while (at <= text.size()) {
            const size_t lf = text.find('\n', at);
            const std::string_view piece = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
            if (lf == std::string_view::npos) {
                if (!piece.empty()) EmitLine(g_.nodeIds[index], level, piece);
                break;
            }
            if (!piece.empty() || keepEmpty) EmitLine(g_.nodeIds[index], level, piece);
            at = lf + 1;
        }
    }

    void EmitComment(uint32_t index, uint32_t level) { EmitPieces(index, level, g_.Text(g_.comments[index]), false); }
    void EmitCustomBody(uint32_t index, uint32_t level) {
        EmitPieces(index, level, g_.Text(g_.customBodies[index]), true);
        // Set after the pieces are printed, since EmitLine clears the flag on every line.
        afterCustom_ = true;
    }

    // Comment lines right after a Custom body would be read as part of it; the reader also
    // takes a node's comment from between its directive and its statement.
    void EmitHeader(uint32_t index, uint32_t level) {
        if (afterCustom_ && !IsCustom(index)) {
            EmitAnnotation(index, level);
            EmitComment(index, level);
            return;
        }
        EmitComment(index, level);
        EmitAnnotation(index, level);
    }

    void EmitLine(uint32_t id, uint32_t level, std::string_view text) {
        afterCustom_ = false;
        // Blank lines get no indentation, so a custom body's empty lines stay empty.
        if (!text.empty()) out_.text.append(size_t(level) * 4, ' ');
        out_.text += text;
        out_.text += '\n';
        out_.lines.push_back(id);
        // An attribute or literal holding a line feed (the graph allows any text) spans lines;
        // the table keeps one entry per line of the text.
        for (char c : text)
            if (c == '\n') out_.lines.push_back(id);
    }

    // For a custom node, pin counts only that node's output pins, in table order: with an input
    // followed by outputs a and b, pin 1 is b. A missing source or a pin past the last output
    // gives "out".
    std::string OutputPinName(uint32_t sourceId, uint8_t pin) const {
        const uint32_t index = g_.IndexOf(sourceId);
        if (index == kNoIndex) return "out";
        if (!IsCustom(index)) {
            const std::string_view name = GraphPrinterC::Get(g_.nodeTypes[index]).outputName;
            return name.empty() ? "out" : std::string(name);
        }
        uint32_t j = 0;
        for (size_t p = 0; p < g_.pinNodeIds.size(); ++p) {
            if (g_.pinNodeIds[p] != sourceId || g_.pinDirections[p] != ScriptGraph::kPinOutput) continue;
            if (j++ == pin) return std::string(g_.Text(g_.pinNames[p]));
        }
        return "out";
    }

    // Copies the pattern and fills its holes, $attr, $in and $p, the last two with a single digit.
    // "$in0 * $p0" with input 0 from n4_sum and a parameter of 2 becomes "n4_sum * 2.00". A "$"
    // that starts no hole is copied as it is.
    std::string ExpandPattern(uint32_t index, std::string_view pattern) const {
        const uint32_t id = g_.nodeIds[index];
        const ScriptNodeType& t = GraphPrinterC::Get(g_.nodeTypes[index]);
        std::string out;
        for (size_t i = 0; i < pattern.size(); ++i) {
            const std::string_view rest = pattern.substr(i);
            const bool digitAfter2 = rest.size() > 3 && rest[3] >= '0' && rest[3] <= '9';
            const bool digitAfter1 = rest.size() > 2 && rest[2] >= '0' && rest[2] <= '9';
            if (rest.substr(0, 5) == "$attr") {
                out += '"';
                out += Attribute(index);
                out += '"';
                // The loop's own increment takes the hole's last character, so each skip is one
                // less than the hole's length.
                i += 4;
            } else if (rest.substr(0, 3) == "$in" && digitAfter2) {
                const uint8_t k = uint8_t(rest[3] - '0');
                // A connection wins over an inline literal, and the type's default comes last,
                // behind a marker that lets the reader tell it from a literal someone entered.
                const uint32_t edge = g_.DataEdgeInto(id, k);
                if (edge != kNoIndex) {
                    out += "n" + std::to_string(g_.dataSourceIds[edge]) + "_" +
                           OutputPinName(g_.dataSourceIds[edge], g_.dataSourcePins[edge]);
                } else if (const std::string_view literal = g_.InlineLiteral(id, k); !literal.empty()) {
                    out += literal;
                } else {
                    const ScriptPinType type = k < t.inputCount ? t.inputTypes[k] : ScriptPinType::Number;
                    out += "/*!unconnected*/ ";
                    out += ScriptGraphText::DefaultLiteral(type);
                }
                i += 3;
            } else if (rest.substr(0, 2) == "$p" && digitAfter1) {
                const uint32_t k = uint32_t(rest[2] - '0');
                // params holds the values of all nodes in one array, so the count is checked
                // first; an index past it prints 0.00 instead of a neighbour's value.
                const float v = k < g_.paramCounts[index] ? g_.params[g_.paramOffsets[index] + k] : 0.0f;
                out += Fixed2(v);
                i += 2;
            } else {
                out += pattern[i];
            }
        }
        return out;
    }

    const ScriptGraph& g_;
    ScriptPrintedRegion out_;
    std::vector<uint32_t> order_;
    std::vector<ScriptScopePath> paths_;
    std::vector<uint8_t> chained_, visited_;
    std::vector<uint32_t> heads_;
    bool afterCustom_ = false;
};

}  // namespace

ScriptPrintedRegion ScriptGraphText::Print(const ScriptGraph& graph) { return ScriptGraphPrinter(graph).PrintRegion(); }

}  // namespace Oskeldar::Quorvane
