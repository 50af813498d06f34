#include "ShaderGraph/ShaderGraphHlsl.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "ShaderGraph/GraphText/GraphText.h"
#include "ShaderGraph/ShaderGraphText.h"

namespace Oskeldar::Quorvane {

namespace {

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
        start = end + 1;
    }
}

std::string_view TextureIdentifier(const ShaderGraph& graph, uint32_t index, const CatalogType& type) {
    const std::string_view name = graph.Text(graph.resourceNames[index]);
    return name.empty() ? type.defaultResourceName : name;
}

// The pin name a link's source writes: a catalogue node's output pin, or the custom output
// of that rank; "out" when the source is absent or has no such pin.
std::string_view SourcePinName(const ShaderGraph& graph, uint32_t sourceId, uint8_t sourcePin) {
    const uint32_t index = graph.IndexOf(sourceId);
    if (index == kNoIndex) return "out";
    const uint16_t type = graph.nodeTypes[index];
    if (type != kCustomNodeType) return ShaderNodeCatalog::Get(type).outputPin;
    uint32_t rank = 0;
    for (size_t i = 0; i < graph.pinNodeIds.size(); ++i) {
        if (graph.pinNodeIds[i] != sourceId || graph.pinDirections[i] != ShaderGraph::kPinOutput) continue;
        if (rank == sourcePin) return graph.Text(graph.pinNames[i]);
        ++rank;
    }
    return "out";
}

void AppendInput(std::string& out, const ShaderGraph& graph, uint32_t index, const CatalogType& type, uint32_t pin) {
    const uint32_t id = graph.nodeIds[index];
    const uint32_t link = pin < 256 ? graph.FindInputLink(id, static_cast<uint8_t>(pin)) : kNoIndex;
    if (link != kNoIndex) {
        const uint32_t source = graph.linkSourceIds[link];
        out += 'n';
        out += std::to_string(source);
        out += '_';
        out += SourcePinName(graph, source, graph.linkSourcePins[link]);
        return;
    }
    const std::string_view literal = pin < 256 ? graph.GetInputLiteral(id, static_cast<uint8_t>(pin)) : std::string_view();
    if (!literal.empty()) {
        out += literal;
        return;
    }
    out += "/*!unconnected*/ ";
    out += ShaderValueType::DefaultLiteral(pin < type.inputTypes.size() ? type.inputTypes[pin] : uint8_t{ShaderValueType::Float});
}

// The reader turns a number beyond the float range into an infinity, which no text of its
// number form spells: such a value is written as the largest float of its sign.
float Writable(float value) {
    if (std::isnan(value)) return 0.0f;
    if (std::isinf(value)) return value > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
    return value;
}

}  // namespace

std::string ShaderGraphHlsl::FormatParameter(float value) {
    value = Writable(value);
    char buffer[80];
    std::string text;
    for (int decimals = 2; decimals <= 9; ++decimals) {
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                       std::chars_format::fixed, decimals).ptr;
        text.assign(buffer, end);
        float back = 0;
        if (ShaderGraphTextParser::ParseFloat(text, back) && back == value) break;
    }
    return text;
}

std::vector<uint32_t> ShaderGraphHlsl::TopologicalOrder(const ShaderGraph& graph) {
    const uint32_t n = graph.NodeCount();
    std::vector<uint32_t> inDegree(n, 0);
    for (uint32_t target : graph.linkDestinationIds) {
        const uint32_t t = graph.IndexOf(target);
        if (t != kNoIndex) ++inDegree[t];
    }
    std::vector<bool> taken(n, false);
    std::vector<uint32_t> order;
    order.reserve(n);
    for (uint32_t step = 0; step < n; ++step) {
        uint32_t best = kNoIndex, fallback = kNoIndex;
        for (uint32_t i = 0; i < n; ++i) {
            if (taken[i]) continue;
            if (fallback == kNoIndex || graph.nodeIds[i] < graph.nodeIds[fallback]) fallback = i;
            if (inDegree[i] == 0 && (best == kNoIndex || graph.nodeIds[i] < graph.nodeIds[best])) best = i;
        }
        const uint32_t pick = best != kNoIndex ? best : fallback;
        taken[pick] = true;
        order.push_back(pick);
        const uint32_t id = graph.nodeIds[pick];
        for (size_t l = 0; l < graph.linkSourceIds.size(); ++l) {
            if (graph.linkSourceIds[l] != id) continue;
            const uint32_t t = graph.IndexOf(graph.linkDestinationIds[l]);
            if (t != kNoIndex && inDegree[t] > 0) --inDegree[t];
        }
    }
    return order;
}

void ShaderGraphHlsl::ExpandPattern(std::string& out, const ShaderGraph& graph, uint32_t index, const CatalogType& type) {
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
            i += 11;
        } else if (rest.substr(0, 4) == "$tex") {
            out += TextureIdentifier(graph, index, type);
            i += 3;
        } else if (rest.size() >= 4 && rest.substr(0, 3) == "$in") {
            AppendInput(out, graph, index, type, static_cast<uint8_t>(rest[3] - '0'));
            i += 3;
        } else if (rest.size() >= 3 && rest.substr(0, 2) == "$p") {
            const uint32_t k = static_cast<uint8_t>(rest[2] - '0');
            const uint32_t offset = graph.paramOffsets[index];
            const bool present = offset != kNoIndex && k < graph.paramCounts[index];
            out += FormatParameter(present ? graph.params[offset + k] : 0.0f);
            i += 2;
        } else {
            out += '$';
        }
    }
}

std::string ShaderGraphHlsl::Generate(const ShaderGraph& graph) {
    std::string out = "//! region graph\n";
    for (uint32_t index : TopologicalOrder(graph)) {
        AppendIndentedLines(out, graph.Text(graph.comments[index]), false);
        const uint32_t id = graph.nodeIds[index];
        // Positional, not "%g": the reader's number tokens have no exponent.
        const std::string position =
            " pos=(" + FormatPlainFloat(Writable(graph.nodeX[index])) + "," + FormatPlainFloat(Writable(graph.nodeY[index])) + ")";
        const uint16_t typeIndex = graph.nodeTypes[index];
        if (typeIndex == kCustomNodeType) {
            out += "    //! custom " + std::to_string(id) + position + "\n";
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
        ExpandPattern(out, graph, index, type);
        out += ";\n";
    }
    out += "//! endregion\n";
    return out;
}

}  // namespace Oskeldar::Quorvane
