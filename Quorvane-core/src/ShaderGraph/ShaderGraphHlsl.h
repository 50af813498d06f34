#pragma once
// The ".qvshader" writer: a ShaderGraph as the graph region of a document, which is both the
// stored form of the graph (ShaderGraphTextParser reads it back) and the body of the
// generated pixel shader. Reads the graph only; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "ShaderGraph/ShaderGraph.h"

namespace Oskeldar::Quorvane {

struct ShaderGraphHlsl {
    // "//! region graph" .. "//! endregion", every line ending in one LF.
    static std::string Generate(const ShaderGraph& graph);
    // Node indices in dependency order; nodes on or behind a cycle are taken smallest id first.
    static std::vector<uint32_t> TopologicalOrder(const ShaderGraph& graph);
    // Appends the node's expression: the catalogue pattern with its holes filled.
    static void ExpandPattern(std::string& out, const ShaderGraph& graph, uint32_t nodeIndex, const CatalogType& type);
    // A parameter in fixed notation (the reader's numbers have no exponent): two decimals
    // when that text reads back to the same float, else the fewest further ones that do,
    // at most nine.
    static std::string FormatParameter(float value);
};

}  // namespace Oskeldar::Quorvane
