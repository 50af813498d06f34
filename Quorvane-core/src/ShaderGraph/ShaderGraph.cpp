/*
 * Stores a shader graph as parallel columns and looks nodes up through a dense table from id to
 * column index. Links, custom pins and literals refer to nodes by id, so a node must be added
 * before anything is attached to it. Strings are appended to one shared pool and kept as offset
 * and length, which stay valid when the pool grows or the graph is copied. A constant table
 * describes the built-in node types, and a node's type number is its row there.
 */
#include "ShaderGraph/ShaderGraph.h"

#include <algorithm>

namespace Oskeldar::Quorvane {

namespace {
// Indexed by the ShaderValueType codes, as are the literals below; a new code needs an entry in
// the same position in both.
constexpr std::array<std::string_view, 5> kTypeNames = {"float", "float2", "float3", "float4", "uint"};
constexpr std::array<std::string_view, 5> kDefaultLiterals = {"0.0", "float2(0,0)", "float3(0,0,0)",
                                                              "float4(0,0,0,0)", "0u"};
using V = ShaderValueType;

// Row order is part of the contract: the position is the type number stored in nodes, and Master
// must stay at index 7 to match kMaster. In the patterns, $in0 upwards number the inputs and $p0
// upwards the parameters. Name and type lists shorter than four are padded with empty names and
// Float, so the input count says how many are real.
const std::array<CatalogType, ShaderNodeCatalog::kCount> kCatalog = {{
    {"UV", "input.uv", "uv", V::Float2, {}, 0, {}, {}, 0, {}, {}, {}},
    {"ConstFloat", "$p0", "v", V::Float, {}, 0, {}, {}, 1, {}, {}, {}},
    {"ConstFloat4", "float4($p0, $p1, $p2, $p3)", "v", V::Float4, {}, 0, {}, {}, 4, {}, {}, {}},
    {"TextureSample", "$tex.Sample($tex_sampler, $in0)", "rgba", V::Float4, {}, 1, {"uv"}, {V::Float2}, 0, "tex",
     "texSampler", "texture"},
    {"Multiply", "$in0 * $in1", "out", V::Float4, {}, 2, {"a", "b"}, {V::Float4, V::Float4}, 0, {}, {}, {}},
    {"Add", "$in0 + $in1", "out", V::Float4, {}, 2, {"a", "b"}, {V::Float4, V::Float4}, 0, {}, {}, {}},
    {"Lerp", "lerp($in0, $in1, $in2)", "out", V::Float4, {}, 3, {"a", "b", "t"}, {V::Float4, V::Float4, V::Float}, 0,
     {}, {}, {}},
    {"Master", "$in0", "albedo", V::Float4, "qv_albedo", 1, {"albedo"}, {V::Float4}, 0, {}, {}, {}},
    {"Property0", "qv_prop0", "v", V::Float4, {}, 0, {}, {}, 0, "name", "prop0", {}},
    {"Property1", "qv_prop1", "v", V::Float4, {}, 0, {}, {}, 0, "name", "prop1", {}},
    {"Property2", "qv_prop2", "v", V::Float4, {}, 0, {}, {}, 0, "name", "prop2", {}},
    {"Property3", "qv_prop3", "v", V::Float4, {}, 0, {}, {}, 0, "name", "prop3", {}},
}};
}  // namespace

std::string_view ShaderValueType::Name(uint8_t code) { return code < kTypeNames.size() ? kTypeNames[code] : kTypeNames[0]; }

std::string_view ShaderValueType::DefaultLiteral(uint8_t code) {
    return code < kDefaultLiterals.size() ? kDefaultLiterals[code] : kDefaultLiterals[0];
}

// Not range-checked, so test the result of FindByName before passing it on.
const CatalogType& ShaderNodeCatalog::Get(uint16_t index) { return kCatalog[index]; }

// The value for an unknown name equals kCustomNodeType, so a caller that stores it untested
// creates a custom node.
uint16_t ShaderNodeCatalog::FindByName(std::string_view name) {
    for (uint16_t i = 0; i < kCount; ++i)
        if (kCatalog[i].name == name) return i;
    return 0xFFFF;
}

// Assigning a fresh graph also empties the text pool and id map and restarts ids at 1.
void ShaderGraph::Clear() { *this = ShaderGraph(); }

// False means the id is taken, and the graph is then unchanged. The id table has one entry per
// possible id up to the largest, so adding id 1000 to an empty graph allocates 1001 entries. The
// kMaxNodeId limit is not applied here.
bool ShaderGraph::AddNodeWithId(uint32_t id, uint16_t type, float x, float y, uint16_t paramCount) {
    if (id < idMap.size() && idMap[id] != kNoIndex) return false;
    if (id >= idMap.size()) idMap.resize(static_cast<size_t>(id) + 1, kNoIndex);
    // Must run before the columns grow, while the node count is still the index of the new node.
    idMap[id] = NodeCount();
    if (id >= nextId) nextId = id + 1;
    // Each node column gets exactly one entry per call; a column missed here would be out of step
    // with the index from then on.
    nodeIds.push_back(id);
    nodeTypes.push_back(type);
    nodeX.push_back(x);
    nodeY.push_back(y);
    nodeFlags.push_back(0);
    if (paramCount > 0) {
        // Parameters of one node are contiguous and start at zero: nodes with 4 and then 1
        // parameters get offsets 0 and 4 in a pool of 5. A node without any gets kNoIndex instead.
        paramOffsets.push_back(static_cast<uint32_t>(params.size()));
        params.resize(params.size() + paramCount, 0.0f);
    } else {
        paramOffsets.push_back(kNoIndex);
    }
    paramCounts.push_back(paramCount);
    customBodies.push_back({});
    comments.push_back({});
    resourceNames.push_back({});
    secondAttributes.push_back({});
    return true;
}

uint32_t ShaderGraph::AddNode(uint16_t type, float x, float y, uint16_t paramCount) {
    // Read before the insertion, which raises nextId past the id it stores.
    const uint32_t id = nextId;
    AddNodeWithId(id, type, x, y, paramCount);
    return id;
}

uint32_t ShaderGraph::IndexOf(uint32_t id) const { return id < idMap.size() ? idMap[id] : kNoIndex; }

// An input holds at most one link: connecting 1 and then 2 to the same input leaves one link with
// source 2, at its old position. Only the existence of both nodes is checked, not pin numbers,
// value types or cycles.
bool ShaderGraph::Connect(uint32_t sourceId, uint8_t sourcePin, uint32_t destinationId, uint8_t destinationInput) {
    if (IndexOf(sourceId) == kNoIndex || IndexOf(destinationId) == kNoIndex) return false;
    const uint32_t existing = FindInputLink(destinationId, destinationInput);
    if (existing != kNoIndex) {
        linkSourceIds[existing] = sourceId;
        linkSourcePins[existing] = sourcePin;
        return true;
    }
    linkSourceIds.push_back(sourceId);
    linkSourcePins.push_back(sourcePin);
    linkDestinationIds.push_back(destinationId);
    linkDestinationInputs.push_back(destinationInput);
    return true;
}

// The order of calls matters, as FindOutputPin derives pin numbers from it. An unknown node is
// ignored without notice, and repeated names are accepted.
void ShaderGraph::AddCustomPin(uint32_t nodeId, uint8_t direction, uint8_t valueType, std::string_view name) {
    if (IndexOf(nodeId) == kNoIndex) return;
    pinNodeIds.push_back(nodeId);
    pinDirections.push_back(direction);
    pinTypes.push_back(valueType);
    pinNames.push_back(AppendText(name));
}

bool ShaderGraph::FindOutputPin(uint32_t nodeId, std::string_view pinName, uint8_t& pinIndex, uint8_t& valueType) const {
    const uint32_t index = IndexOf(nodeId);
    if (index == kNoIndex) return false;
    const uint16_t type = nodeTypes[index];
    // Types outside the catalogue are handled like custom nodes, which keeps the row lookup below
    // in range.
    if (type == kCustomNodeType || type >= ShaderNodeCatalog::kCount) {
        uint32_t count = 0;
        for (size_t i = 0; i < pinNodeIds.size(); ++i) {
            if (pinNodeIds[i] != nodeId || pinDirections[i] != kPinOutput) continue;
            if (Text(pinNames[i]) == pinName) {
                pinIndex = static_cast<uint8_t>(count);
                valueType = pinTypes[i];
                return true;
            }
            // Counts only this node's outputs: after input "a" and outputs "x" and "y", pin "y"
            // has index 1.
            ++count;
        }
        return false;
    }
    const CatalogType& row = ShaderNodeCatalog::Get(type);
    if (row.outputPin != pinName) return false;
    // Catalogue nodes have a single output, so its index is 0.
    pinIndex = 0;
    valueType = row.outputType;
    return true;
}

// Setting the same input again redirects its entry to newly appended text; the old characters stay
// in the pool.
void ShaderGraph::SetInputLiteral(uint32_t nodeId, uint8_t input, std::string_view text) {
    if (IndexOf(nodeId) == kNoIndex) return;
    for (size_t i = 0; i < literalNodeIds.size(); ++i) {
        if (literalNodeIds[i] == nodeId && literalInputs[i] == input) {
            literalTexts[i] = AppendText(text);
            return;
        }
    }
    literalNodeIds.push_back(nodeId);
    literalInputs.push_back(input);
    literalTexts.push_back(AppendText(text));
}

// An empty result means either no entry or an empty literal. The view points into the text pool,
// so any later call that stores text may invalidate it.
std::string_view ShaderGraph::GetInputLiteral(uint32_t nodeId, uint8_t input) const {
    for (size_t i = 0; i < literalNodeIds.size(); ++i)
        if (literalNodeIds[i] == nodeId && literalInputs[i] == input) return Text(literalTexts[i]);
    return {};
}

// Returns a position in the link columns, not a node index. The first match suffices because
// Connect keeps one link per input.
uint32_t ShaderGraph::FindInputLink(uint32_t nodeId, uint8_t input) const {
    for (size_t i = 0; i < linkDestinationIds.size(); ++i)
        if (linkDestinationIds[i] == nodeId && linkDestinationInputs[i] == input) return static_cast<uint32_t>(i);
    return kNoIndex;
}

void ShaderGraph::SetParams(uint32_t nodeId, const float* values, uint32_t count) {
    const uint32_t index = IndexOf(nodeId);
    if (index == kNoIndex || paramOffsets[index] == kNoIndex) return;
    // Surplus values are ignored and missing ones leave the old parameters: six values for a node
    // with four store the first four.
    const uint32_t n = std::min<uint32_t>(count, paramCounts[index]);
    std::copy(values, values + n, params.begin() + paramOffsets[index]);
}

void ShaderGraph::SetCustomBody(uint32_t nodeId, std::string_view text) { SetSlot(customBodies, nodeId, text); }
void ShaderGraph::SetComment(uint32_t nodeId, std::string_view text) { SetSlot(comments, nodeId, text); }
void ShaderGraph::SetResourceName(uint32_t nodeId, std::string_view text) { SetSlot(resourceNames, nodeId, text); }
void ShaderGraph::SetSecondAttribute(uint32_t nodeId, std::string_view text) { SetSlot(secondAttributes, nodeId, text); }

// Sets bit 0 and keeps the others. Connect does not clear it.
void ShaderGraph::MarkInputUnconnected(uint32_t nodeId) {
    const uint32_t index = IndexOf(nodeId);
    if (index != kNoIndex) nodeFlags[index] |= 1u;
}

void ShaderGraph::CopyFrom(const ShaderGraph& other) {
    if (this != &other) *this = other;
}

// With 5 characters in the pool, "uv" gets offset 5 and length 2. Nothing is shared or reclaimed,
// and graph equality compares pool and offsets, so two graphs with the same visible texts can
// differ if one had a text replaced.
TextSlot ShaderGraph::AppendText(std::string_view text) {
    const TextSlot slot{static_cast<uint32_t>(textPool.size()), static_cast<uint32_t>(text.size())};
    textPool.append(text);
    return slot;
}

// Serves the four text setters above; an unknown node is ignored and adds nothing to the pool.
void ShaderGraph::SetSlot(std::vector<TextSlot>& column, uint32_t nodeId, std::string_view text) {
    const uint32_t index = IndexOf(nodeId);
    if (index != kNoIndex) column[index] = AppendText(text);
}

}  // namespace Oskeldar::Quorvane
