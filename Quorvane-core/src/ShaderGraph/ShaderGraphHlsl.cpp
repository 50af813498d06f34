/*
 * Writes a shader graph as its text region: an annotation line and a declaration for a catalogue
 * node, an annotation and the stored body for a custom one. Nodes are first put in dependency
 * order, so that a declaration follows the ones it reads unless a cycle prevents it. Each
 * catalogue pattern is then expanded with the node's links, literals, parameters and resource
 * name. A lookup built once per region serves the input holes, while a single expansion without it
 * scans the graph.
 */
#include "ShaderGraph/ShaderGraphHlsl.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <set>
#include <unordered_map>
#include <utility>
#include <string_view>

#include "ShaderGraph/GraphText/GraphText.h"
#include "ShaderGraph/ShaderGraphText.h"

namespace Oskeldar::Quorvane {

namespace {

// Puts four blanks before a line and a line feed after it, also after a last line that has none.
// With keepEmpty false, empty lines vanish. The custom body reader strips the same four blanks off
// again, so a body keeps its own indentation through a round trip.
void AppendIndentedLines(std::string& out, std::string_view text, bool keepEmpty) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (keepEmpty || !line.empty()) {
            out += "    ";
            out += line;
            out += '\n';
        }
        // For a last line without a line feed, end is the text's size, so start passes it and the
        // loop ends.
        start = end + 1;
    }
}

std::string_view TextureIdentifier(const ShaderGraph& graph, uint32_t index, const CatalogType& type) {
    const std::string_view name = graph.Text(graph.resourceNames[index]);
    return name.empty() ? type.defaultResourceName : name;
}

// Lookups by node id for a whole region, so that writing stays linear in the graph's size;
// each answers what the graph's own first-match scans answer.
struct Lookup {
    std::unordered_map<uint64_t, uint32_t> links;     // (target id, pin) -> first link
    std::unordered_map<uint64_t, uint32_t> literals;  // (node id, pin) -> first literal
    std::unordered_map<uint32_t, std::vector<uint32_t>> outputPins;  // custom node id -> its output pins

    explicit Lookup(const ShaderGraph& g) {
        // emplace leaves an existing entry alone, so the first link in list order wins when two
        // share a target pin.
        for (size_t l = 0; l < g.linkDestinationIds.size(); ++l)
            links.emplace(Key(g.linkDestinationIds[l], g.linkDestinationInputs[l]), uint32_t(l));
        for (size_t l = 0; l < g.literalNodeIds.size(); ++l)
            literals.emplace(Key(g.literalNodeIds[l], g.literalInputs[l]), uint32_t(l));
        // Indices are pushed in list order, so an entry's place in its vector is the output's
        // rank, the number a link stores as its source pin.
        for (size_t p = 0; p < g.pinNodeIds.size(); ++p)
            if (g.pinDirections[p] == ShaderGraph::kPinOutput) outputPins[g.pinNodeIds[p]].push_back(uint32_t(p));
    }
    // The pin takes the low eight bits and the id the ones above, so two different pairs never
    // share a key: id 3, pin 2 gives 3 * 256 + 2 = 770.
    static uint64_t Key(uint32_t id, uint8_t pin) { return (uint64_t(id) << 8) | pin; }
};

// The pin name a link's source writes: a catalogue node's output pin, or the custom output
// of that rank; "out" when the source is absent or has no such pin.
std::string_view SourcePinName(const ShaderGraph& graph, const Lookup* lookup, uint32_t sourceId, uint8_t sourcePin) {
    const uint32_t index = graph.IndexOf(sourceId);
    if (index == kNoIndex) return "out";
    const uint16_t type = graph.nodeTypes[index];
    // A catalogue type has a single output name, so the link's pin number is not looked at.
    if (type != kCustomNodeType) return ShaderNodeCatalog::Get(type).outputPin;
    if (lookup) {
        const auto found = lookup->outputPins.find(sourceId);
        if (found == lookup->outputPins.end() || sourcePin >= found->second.size()) return "out";
        return graph.Text(graph.pinNames[found->second[sourcePin]]);
    }
    // Without a lookup the rank is found by counting the node's output pins in list order, which
    // picks the same pin as the vector does.
    uint32_t rank = 0;
    for (size_t i = 0; i < graph.pinNodeIds.size(); ++i) {
        if (graph.pinNodeIds[i] != sourceId || graph.pinDirections[i] != ShaderGraph::kPinOutput) continue;
        if (rank == sourcePin) return graph.Text(graph.pinNames[i]);
        ++rank;
    }
    return "out";
}

// Writes one input: a link wins over a literal, and a literal over the type's default. A link from
// pin "out" of node 7 gives n7_out. With neither, the marker and a default value are written, and
// the reader takes that pair as an unconnected input, not as a literal.
void AppendInput(std::string& out, const ShaderGraph& graph, const Lookup* lookup, uint32_t index,
                 const CatalogType& type, uint8_t pin) {
    const uint32_t id = graph.nodeIds[index];
    uint32_t link = kNoIndex;
    std::string_view literal;
    if (lookup) {
        const auto l = lookup->links.find(Lookup::Key(id, pin));
        if (l != lookup->links.end()) link = l->second;
        const auto t = lookup->literals.find(Lookup::Key(id, pin));
        if (t != lookup->literals.end()) literal = graph.Text(graph.literalTexts[t->second]);
    } else {
        link = graph.FindInputLink(id, pin);
        literal = graph.GetInputLiteral(id, pin);
    }
    if (link != kNoIndex) {
        const uint32_t source = graph.linkSourceIds[link];
        out += 'n';
        out += std::to_string(source);
        out += '_';
        out += SourcePinName(graph, lookup, source, graph.linkSourcePins[link]);
        return;
    }
    if (!literal.empty()) {
        out += literal;
        return;
    }
    out += "/*!unconnected*/ ";
    // A pin past the type's list counts as float, which keeps the index inside the array.
    out += ShaderValueType::DefaultLiteral(pin < type.inputTypes.size() ? type.inputTypes[pin] : uint8_t{ShaderValueType::Float});
}

// The reader turns a number beyond the float range into an infinity, which no text of its
// number form spells: such a value is written as the largest float of its sign.
float Writable(float value) {
    // No number token spells a NaN either, so it becomes zero.
    if (std::isnan(value)) return 0.0f;
    if (std::isinf(value)) return value > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
    return value;
}

}  // namespace

std::string ShaderGraphHlsl::FormatParameter(float value) {
    value = Writable(value);
    // The largest float has 39 digits before the point; with a sign, the point and nine decimals
    // that makes 50 characters, so the buffer is large enough.
    char buffer[80];
    std::string text;
    for (int decimals = 2; decimals <= 9; ++decimals) {
        // Widening to double is exact, so the digits come from the float's own value. 0.5 stops at
        // "0.50", while 0.125 needs a third decimal to read back.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                       std::chars_format::fixed, decimals).ptr;
        text.assign(buffer, end);
        float back = 0;
        // If no attempt reads back, the loop runs out and the nine-decimal text is returned.
        if (ShaderGraphTextParser::ParseFloat(text, back) && back == value) break;
    }
    return text;
}

// Counts the incoming links of each node and takes a node once its count is down to zero, lowering
// the counts of its targets in turn.
std::vector<uint32_t> ShaderGraphHlsl::TopologicalOrder(const ShaderGraph& graph) {
    // Ready nodes in a min-heap by id, the rest in an ordered set for the cycle fallback: the
    // order of the smallest-id-first rule without a scan of every node per step.
    const uint32_t n = graph.NodeCount();
    std::vector<uint32_t> inDegree(n, 0);
    std::vector<std::vector<uint32_t>> targets(n);
    for (size_t l = 0; l < graph.linkDestinationIds.size(); ++l) {
        const uint32_t t = graph.IndexOf(graph.linkDestinationIds[l]);
        if (t == kNoIndex) continue;
        // A link whose source is absent still raises this count and is never taken off again, so
        // such a target waits for the cycle fallback.
        ++inDegree[t];
        const uint32_t s = graph.IndexOf(graph.linkSourceIds[l]);
        if (s != kNoIndex) targets[s].push_back(t);
    }
    using Entry = std::pair<uint32_t, uint32_t>;  // (id, index)
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> ready;
    std::set<Entry> remaining;
    for (uint32_t i = 0; i < n; ++i) {
        remaining.insert({graph.nodeIds[i], i});
        if (inDegree[i] == 0) ready.push({graph.nodeIds[i], i});
    }
    std::vector<bool> taken(n, false);
    std::vector<uint32_t> order;
    order.reserve(n);
    while (!remaining.empty()) {
        while (!ready.empty() && taken[ready.top().second]) ready.pop();
        Entry pick;
        if (!ready.empty()) {
            pick = ready.top();
            ready.pop();
        } else {
            // Nothing is ready, so the smallest id left is taken although its sources are not all
            // written. That may free the nodes behind it, and the normal rule goes on from there.
            pick = *remaining.begin();
        }
        remaining.erase(pick);
        taken[pick.second] = true;
        order.push_back(pick.second);
        for (uint32_t t : targets[pick.second]) {
            if (inDegree[t] == 0) continue;
            // A node the fallback took early can reach zero later and must not be queued again.
            // With 1 and 2 linked both ways, 1 is taken first, 2 follows, and 2 then brings the
            // count of 1 to zero.
            if (--inDegree[t] == 0 && !taken[t]) ready.push({graph.nodeIds[t], t});
        }
    }
    return order;
}

namespace {

// Copies the pattern and fills its holes: "$in0 * $p0" becomes "n3_out * 0.50" for a link from
// node 3 and a parameter of 0.5. "$tex_sampler" is tested before "$tex", which is its beginning.
void Expand(std::string& out, const ShaderGraph& graph, const Lookup* lookup, uint32_t index, const CatalogType& type) {
    const std::string_view p = type.pattern;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '$') {
            out += p[i];
            continue;
        }
        const std::string_view rest = p.substr(i);
        if (rest.substr(0, 12) == "$tex_sampler") {
            out += TextureIdentifier(graph, index, type);
            out += "_sampler";
            // The loop's own increment adds one, so each branch steps by the hole's length less
            // one.
            i += 11;
        } else if (rest.substr(0, 4) == "$tex") {
            out += TextureIdentifier(graph, index, type);
            i += 3;
        } else if (rest.size() >= 4 && rest.substr(0, 3) == "$in") {
            AppendInput(out, graph, lookup, index, type, static_cast<uint8_t>(rest[3] - '0'));
            i += 3;
        } else if (rest.size() >= 3 && rest.substr(0, 2) == "$p") {
            const uint32_t k = static_cast<uint8_t>(rest[2] - '0');
            const uint32_t offset = graph.paramOffsets[index];
            // A parameter the node does not have is written as 0.00.
            const bool present = offset != kNoIndex && k < graph.paramCounts[index];
            out += ShaderGraphHlsl::FormatParameter(present ? graph.params[offset + k] : 0.0f);
            i += 2;
        } else {
            out += '$';
        }
    }
}

}  // namespace

void ShaderGraphHlsl::ExpandPattern(std::string& out, const ShaderGraph& graph, uint32_t index, const CatalogType& type) {
    // The null lookup makes input holes scan the graph, which spares building maps for one node.
    Expand(out, graph, nullptr, index, type);
}

std::string ShaderGraphHlsl::Generate(const ShaderGraph& graph) {
    const Lookup lookup(graph);
    std::string out = "//! region graph\n";
    for (uint32_t index : TopologicalOrder(graph)) {
        // The comment goes above the annotation, where the reader collects it for the node that
        // follows.
        AppendIndentedLines(out, graph.Text(graph.comments[index]), false);
        const uint32_t id = graph.nodeIds[index];
        // Positional, not "%g": the reader's number tokens have no exponent.
        const std::string position =
            " pos=(" + FormatPlainFloat(Writable(graph.nodeX[index])) + "," + FormatPlainFloat(Writable(graph.nodeY[index])) + ")";
        const uint16_t typeIndex = graph.nodeTypes[index];
        if (typeIndex == kCustomNodeType) {
            out += "    //! custom " + std::to_string(id) + position + "\n";
            // The body is written as stored. Its pins are not, since the reader finds them again
            // by scanning the body.
            AppendIndentedLines(out, graph.Text(graph.customBodies[index]), true);
            continue;
        }
        const CatalogType& type = ShaderNodeCatalog::Get(typeIndex);
        out += "    //! node " + std::to_string(id) + " ";
        out += type.name;
        out += position;
        if (!type.firstAttributeKey.empty()) {
            out += ' ';
            out += type.firstAttributeKey;
            out += '=';
            out += TextureIdentifier(graph, index, type);
        }
        const std::string_view second = graph.Text(graph.secondAttributes[index]);
        // The reader wants a value after "=", so an empty attribute is left out as a whole.
        if (!type.secondAttributeKey.empty() && !second.empty()) {
            out += ' ';
            out += type.secondAttributeKey;
            out += '=';
            out += second;
        }
        out += "\n    ";
        out += ShaderValueType::Name(type.outputType);
        out += ' ';
        if (!type.fixedIdentifier.empty()) {
            out += type.fixedIdentifier;
        } else {
            out += 'n' + std::to_string(id) + '_';
            out += type.outputPin;
        }
        out += " = ";
        Expand(out, graph, &lookup, index, type);
        out += ";\n";
    }
    out += "//! endregion\n";
    return out;
}

}  // namespace Oskeldar::Quorvane
