/*
 * Turns a script graph into sorted text so that a test can compare two graphs by what they hold.
 * DescribeScriptGraph writes one entry for each node, data edge, exec edge and inline literal,
 * fetching texts through g.Text, then sorts and joins the entries. Array slots, text offsets and
 * nextId are left out, so graphs that differ in these alone still match.
 */
#pragma once
// A graph as text independent of insertion order and text-pool layout, so graphs built
// through different call orders compare equal when they hold the same nodes and edges.
#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "Scripts/ScriptGraph.h"

namespace QvTest {

// The value and its bits, so that two floats print alike only when they are equal.
inline std::string ExactFloat(float v) {
    // Six decimals alone would show both 0 and 1e-7 as 0.000000; the bits tell them apart. 1.0f
    // gives "1.000000#1065353216".
    return std::to_string(v) + "#" + std::to_string(std::bit_cast<uint32_t>(v));
}

inline std::string DescribeScriptGraph(const Oskeldar::Quorvane::ScriptGraph& g) {
    using namespace Oskeldar::Quorvane;
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < g.NodeCount(); ++i) {
        const uint32_t id = g.nodeIds[i];
        std::string s = "node " + std::to_string(id) + " type " + std::to_string(g.nodeTypes[i]) + " at " +
                        ExactFloat(g.nodeX[i]) + "," + ExactFloat(g.nodeY[i]) + " flags " +
                        std::to_string(g.nodeFlags[i]) + " params";
        // A node without parameters can have kNoIndex as its offset; its count of 0 keeps the loop
        // from using it.
        for (uint32_t k = 0; k < g.paramCounts[i]; ++k) s += " " + ExactFloat(g.params[g.paramOffsets[i] + k]);
        s += " attr[" + std::string(g.Text(g.attributes[i])) + "] comment[" + std::string(g.Text(g.comments[i])) +
             "] body[" + std::string(g.Text(g.customBodies[i])) + "]";
        for (uint8_t direction : {ScriptGraph::kPinInput, ScriptGraph::kPinOutput}) {
            s += direction == ScriptGraph::kPinInput ? " in" : " out";
            // Pins of one node and direction keep their stored order, so that order does count in
            // a comparison.
            for (size_t p = 0; p < g.pinNodeIds.size(); ++p)
                if (g.pinNodeIds[p] == id && g.pinDirections[p] == direction)
                    s += " " + std::string(g.Text(g.pinNames[p])) + ":" + std::to_string(int(g.pinTypes[p]));
        }
        lines.push_back(s);
    }
    for (size_t e = 0; e < g.dataSourceIds.size(); ++e)
        lines.push_back("data " + std::to_string(g.dataSourceIds[e]) + ":" + std::to_string(g.dataSourcePins[e]) +
                        " -> " + std::to_string(g.dataDestinationIds[e]) + ":" +
                        std::to_string(g.dataDestinationPins[e]));
    for (size_t e = 0; e < g.execSourceIds.size(); ++e)
        lines.push_back("exec " + std::to_string(g.execSourceIds[e]) + ":" + std::to_string(g.execSourcePins[e]) +
                        " -> " + std::to_string(g.execDestinationIds[e]));
    for (size_t l = 0; l < g.literalNodeIds.size(); ++l)
        lines.push_back("literal " + std::to_string(g.literalNodeIds[l]) + ":" + std::to_string(g.literalPins[l]) +
                        " [" + std::string(g.Text(g.literalTexts[l])) + "]");
    // Entries sort as text, so node 12 comes before node 2; only a repeatable order is needed.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

}  // namespace QvTest
