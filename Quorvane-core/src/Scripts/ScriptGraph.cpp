/*
 * Holds the table of built-in node types and the edits and lookups on a script graph. Nodes live
 * in parallel arrays under a dense index, and idMap leads from a node's id to that index. Edges,
 * custom pins and inline literals refer to nodes by id and are found by linear scan, while text
 * sits in one pool that is appended to and addressed by slots. The connect calls replace
 * conflicting edges, so a data input has at most one source and an exec output at most one target.
 */
#include "Scripts/ScriptGraph.h"

#include <algorithm>
#include <cstdio>

namespace Oskeldar::Quorvane {
namespace {

using K = ScriptNodeKind;
using P = ScriptPinType;
constexpr P N = P::Number, V = P::Vec3, B = P::Bool;

// A row's position is its type index: Get indexes by it, FindByName returns it, and node types in
// a graph store it. Rows must therefore stay in the order of the ScriptNodeCatalog constants, and
// a row inserted in the middle shifts the ones after it. The placeholders in a code template must
// agree with the counts in its row: ConstVec3 uses $p0 to $p2 and counts 3 parameters, and
// AddNumber uses $in0 and $in1 and counts 2 inputs.
const ScriptNodeType kCatalog[ScriptNodeCatalog::kCount] = {
    {"OnStart", K::Event, "export function onStart(ctx)", "", N, 0, {}, {}, 0, "", ""},
    {"OnUpdate", K::Event, "export function onUpdate(ctx)", "", N, 0, {}, {}, 0, "", ""},
    {"DeltaTime", K::Value, "ctx.deltaTime()", "value", N, 0, {}, {}, 0, "", ""},
    {"GetPosition", K::Value, "ctx.getPosition()", "value", V, 0, {}, {}, 0, "", ""},
    {"GetVelocity", K::Value, "ctx.getVelocity()", "value", V, 0, {}, {}, 0, "", ""},
    {"KeyDown", K::Value, "ctx.keyDown($attr)", "value", B, 0, {}, {}, 0, "key", "Space"},
    {"ConstNumber", K::Value, "$p0", "value", N, 0, {}, {}, 1, "", ""},
    {"ConstVec3", K::Value, "ctx.vec3($p0, $p1, $p2)", "value", V, 0, {}, {}, 3, "", ""},
    {"AddNumber", K::Value, "($in0 + $in1)", "out", N, 2, {"a", "b"}, {N, N}, 0, "", ""},
    {"MulNumber", K::Value, "($in0 * $in1)", "out", N, 2, {"a", "b"}, {N, N}, 0, "", ""},
    {"AddVec3", K::Value, "ctx.addVec3($in0, $in1)", "out", V, 2, {"a", "b"}, {V, V}, 0, "", ""},
    {"ScaleVec3", K::Value, "ctx.scaleVec3($in0, $in1)", "out", V, 2, {"v", "s"}, {V, N}, 0, "", ""},
    {"Greater", K::Value, "($in0 > $in1)", "out", B, 2, {"a", "b"}, {N, N}, 0, "", ""},
    {"Equal", K::Value, "($in0 === $in1)", "out", B, 2, {"a", "b"}, {N, N}, 0, "", ""},
    {"SetPosition", K::Statement, "ctx.setPosition($in0)", "", N, 1, {"value"}, {V}, 0, "", ""},
    {"SetVelocity", K::Statement, "ctx.setVelocity($in0)", "", N, 1, {"value"}, {V}, 0, "", ""},
    {"Branch", K::Branch, "$in0", "", N, 1, {"condition"}, {B}, 0, "", ""},
    {"GetNumber", K::Value, "ctx.getNumber($attr)", "value", N, 0, {}, {}, 0, "component", ""},
    {"GetVec3", K::Value, "ctx.getVec3($attr)", "value", V, 0, {}, {}, 0, "component", ""},
    {"SetNumber", K::Statement, "ctx.setNumber($attr, $in0)", "", N, 1, {"value"}, {N}, 0, "component", ""},
    {"AddComponent", K::Statement, "ctx.addComponent($attr)", "", N, 0, {}, {}, 0, "component", ""},
    {"RemoveComponent", K::Statement, "ctx.removeComponent($attr)", "", N, 0, {}, {}, 0, "component", ""},
    {"SetVec3", K::Statement, "ctx.setVec3($attr, $in0)", "", N, 1, {"value"}, {V}, 0, "component", ""},
    {"OnUiEvent", K::Event, "export function onUiEvent(ctx)", "", N, 0, {}, {}, 0, "", ""},
    {"UiClicked", K::Value, "ctx.uiClicked()", "value", B, 0, {}, {}, 0, "", ""},
    {"UiHoverEnter", K::Value, "ctx.uiHoverEnter()", "value", B, 0, {}, {}, 0, "", ""},
};

}  // namespace

// Number and Bool both take a single lane.
uint32_t ScriptPinLaneCount(ScriptPinType type) { return type == ScriptPinType::Vec3 ? 3 : 1; }

std::string_view ScriptPinDefaultLiteral(ScriptPinType type) {
    switch (type) {
        case ScriptPinType::Vec3: return "ctx.vec3(0, 0, 0)";
        case ScriptPinType::Bool: return "false";
        default: return "0";
    }
}

// No bounds check: the index must be below kCount, so custom nodes must be sorted out first.
const ScriptNodeType& ScriptNodeCatalog::Get(uint16_t index) { return kCatalog[index]; }

// The match is exact, including case. An unknown name yields the type that custom nodes carry, so
// callers must compare against it before calling Get.
uint16_t ScriptNodeCatalog::FindByName(std::string_view name) {
    for (uint16_t i = 0; i < kCount; ++i)
        if (kCatalog[i].name == name) return i;
    return kCustomNodeType;
}

std::string ScriptNodeMessage(uint32_t nodeId, std::string_view message) {
    char buffer[256];
    // The precision argument bounds the read, as a string_view need not end in a null. The result
    // holds at most 255 characters, and longer text is cut there.
    std::snprintf(buffer, sizeof buffer, "node %u %.*s", nodeId, static_cast<int>(message.size()), message.data());
    return buffer;
}

// Assigning a fresh graph also resets nextId and idMap, so ids from before the call no longer
// resolve.
void ScriptGraph::Clear() { *this = ScriptGraph(); }

// A slot is an offset and a length, so it stays valid when the pool grows and moves. Appending
// "Space" to a pool of 5 characters gives offset 5, length 5. Empty text leaves the pool
// untouched.
TextSlot ScriptGraph::AppendText(std::string_view text) {
    if (text.empty()) return {};
    TextSlot slot{static_cast<uint32_t>(textPool.size()), static_cast<uint32_t>(text.size())};
    textPool.append(text);
    return slot;
}

// The new text is appended and the slot redirected; the old characters remain in the pool. An
// unknown id is ignored.
void ScriptGraph::SetSlot(std::vector<TextSlot>& column, uint32_t id, std::string_view text) {
    const uint32_t index = IndexOf(id);
    if (index == kNoIndex) return;
    column[index] = AppendText(text);
}

// Refuses an id already in use. Otherwise each per-node array must gain exactly one entry, because
// a single dense index reads them all; a new per-node array needs its push here too.
bool ScriptGraph::AddNodeWithId(uint32_t id, uint16_t type, float x, float y, uint16_t paramCount) {
    if (IndexOf(id) != kNoIndex) return false;
    // Ids may leave gaps, which are filled with kNoIndex. Adding id 7 to an empty map makes 8
    // entries, with the first 7 unassigned.
    if (idMap.size() <= id) idMap.resize(size_t(id) + 1, kNoIndex);
    // Read before the arrays grow, so the count equals the new node's dense index.
    idMap[id] = NodeCount();
    nodeIds.push_back(id);
    nodeTypes.push_back(type);
    nodeX.push_back(x);
    nodeY.push_back(y);
    nodeFlags.push_back(type == kCustomNodeType ? kRefuseFlag : 0);
    // Nodes without parameters get no offset; the others own a zeroed run of paramCount floats in
    // the shared array.
    if (paramCount == 0) {
        paramOffsets.push_back(kNoIndex);
    } else {
        paramOffsets.push_back(static_cast<uint32_t>(params.size()));
        params.insert(params.end(), paramCount, 0.0f);
    }
    paramCounts.push_back(paramCount);
    customBodies.emplace_back();
    comments.emplace_back();
    attributes.emplace_back();
    // Keeps nextId above each id added: id 10 while nextId is 4 moves it to 11. AddNode relies on
    // this to find its id free.
    if (nextId <= id) nextId = id + 1;
    return true;
}

uint32_t ScriptGraph::AddNode(uint16_t type, float x, float y, uint16_t paramCount) {
    const uint32_t id = nextId;
    AddNodeWithId(id, type, x, y, paramCount);
    return id;
}

bool ScriptGraph::AddCustomNodeWithId(uint32_t id, float x, float y, std::string_view body) {
    if (!AddNodeWithId(id, kCustomNodeType, x, y, 0)) return false;
    SetCustomBody(id, body);
    return true;
}

uint32_t ScriptGraph::AddCustomNode(float x, float y, std::string_view body) {
    const uint32_t id = nextId;
    AddCustomNodeWithId(id, x, y, body);
    return id;
}

// Pins are stored flat with their node's id, in the order they were added. A pin for an unknown
// node is dropped.
void ScriptGraph::AddCustomPin(uint32_t nodeId, uint8_t direction, ScriptPinType type, std::string_view name) {
    if (IndexOf(nodeId) == kNoIndex) return;
    pinNodeIds.push_back(nodeId);
    pinDirections.push_back(direction);
    pinTypes.push_back(type);
    pinNames.push_back(AppendText(name));
}

bool ScriptGraph::ConnectData(uint32_t sourceId, uint8_t sourcePin, uint32_t destinationId, uint8_t destinationPin) {
    if (IndexOf(sourceId) == kNoIndex || IndexOf(destinationId) == kNoIndex) return false;
    // An input pin that already has an edge keeps that entry and just gets a new source, so
    // DataEdgeInto has one match at most.
    const uint32_t edge = DataEdgeInto(destinationId, destinationPin);
    if (edge != kNoIndex) {
        dataSourceIds[edge] = sourceId;
        dataSourcePins[edge] = sourcePin;
        return true;
    }
    dataSourceIds.push_back(sourceId);
    dataSourcePins.push_back(sourcePin);
    dataDestinationIds.push_back(destinationId);
    dataDestinationPins.push_back(destinationPin);
    return true;
}

// A node has at most one incoming exec edge and an exec pin at most one outgoing edge. With edges
// 1 to 2 and 3 to 4 on pin 0, connecting 1 to 4 removes the edge from 3 and redirects the one from
// 1, leaving a single edge.
bool ScriptGraph::ConnectExec(uint32_t sourceId, uint8_t sourcePin, uint32_t destinationId) {
    if (IndexOf(sourceId) == kNoIndex || IndexOf(destinationId) == kNoIndex) return false;
    // The old edge into the destination must go before the scan below redirects one there, or two
    // edges would share that destination.
    const uint32_t into = ExecEdgeInto(destinationId);
    if (into != kNoIndex) {
        // The last edge takes the removed one's place.
        execSourceIds[into] = execSourceIds.back();
        execSourcePins[into] = execSourcePins.back();
        execDestinationIds[into] = execDestinationIds.back();
        execSourceIds.pop_back();
        execSourcePins.pop_back();
        execDestinationIds.pop_back();
    }
    for (size_t i = 0; i < execSourceIds.size(); ++i) {
        if (execSourceIds[i] == sourceId && execSourcePins[i] == sourcePin) {
            execDestinationIds[i] = destinationId;
            return true;
        }
    }
    execSourceIds.push_back(sourceId);
    execSourcePins.push_back(sourcePin);
    execDestinationIds.push_back(destinationId);
    return true;
}

void ScriptGraph::SetAttribute(uint32_t id, std::string_view text) { SetSlot(attributes, id, text); }
void ScriptGraph::SetCustomBody(uint32_t id, std::string_view text) { SetSlot(customBodies, id, text); }
void ScriptGraph::SetComment(uint32_t id, std::string_view text) { SetSlot(comments, id, text); }

// One literal is kept per node and pin; setting it again overwrites the entry.
void ScriptGraph::SetInlineLiteral(uint32_t id, uint8_t pin, std::string_view text) {
    if (IndexOf(id) == kNoIndex) return;
    for (size_t i = 0; i < literalNodeIds.size(); ++i) {
        if (literalNodeIds[i] == id && literalPins[i] == pin) {
            literalTexts[i] = AppendText(text);
            return;
        }
    }
    literalNodeIds.push_back(id);
    literalPins.push_back(pin);
    literalTexts.push_back(AppendText(text));
}

void ScriptGraph::SetParams(uint32_t id, const float* values, uint32_t count) {
    const uint32_t index = IndexOf(id);
    // The count test also guards the offset, which is kNoIndex for nodes without parameters.
    if (index == kNoIndex || paramCounts[index] == 0) return;
    // Extra values are dropped and missing ones leave the old parameters in place: 5 values on a
    // 3-parameter node copy 3, and 1 value changes just the first.
    const uint32_t n = std::min<uint32_t>(count, paramCounts[index]);
    std::copy(values, values + n, params.begin() + paramOffsets[index]);
}

// Ids past the end of the map and gaps inside it both give kNoIndex, so any id may be passed.
uint32_t ScriptGraph::IndexOf(uint32_t id) const { return id < idMap.size() ? idMap[id] : kNoIndex; }

// Returns the id of the next node, not its dense index; kNoIndex means the pin leads nowhere.
uint32_t ScriptGraph::NextExec(uint32_t id, uint8_t execPin) const {
    for (size_t i = 0; i < execSourceIds.size(); ++i)
        if (execSourceIds[i] == id && execSourcePins[i] == execPin) return execDestinationIds[i];
    return kNoIndex;
}

// Returns a position in the data edge arrays, not a node. ConnectData uses it to choose between
// replacing and appending.
uint32_t ScriptGraph::DataEdgeInto(uint32_t id, uint8_t pin) const {
    for (size_t i = 0; i < dataDestinationIds.size(); ++i)
        if (dataDestinationIds[i] == id && dataDestinationPins[i] == pin) return static_cast<uint32_t>(i);
    return kNoIndex;
}

uint32_t ScriptGraph::ExecEdgeInto(uint32_t id) const {
    for (size_t i = 0; i < execDestinationIds.size(); ++i)
        if (execDestinationIds[i] == id) return static_cast<uint32_t>(i);
    return kNoIndex;
}

// An empty view means that no literal was set on the pin.
std::string_view ScriptGraph::InlineLiteral(uint32_t id, uint8_t pin) const {
    for (size_t i = 0; i < literalNodeIds.size(); ++i)
        if (literalNodeIds[i] == id && literalPins[i] == pin) return Text(literalTexts[i]);
    return {};
}

}  // namespace Oskeldar::Quorvane
