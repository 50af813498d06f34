#pragma once
// The in-memory script graph: parallel columns of nodes, data edges, exec edges, custom
// pins and inline literals, a parameter pool, one text pool addressed by (offset, length)
// and an id map; the fixed catalogue of 26 node types; and the records a compile yields.
// Graphs are small (tens to a few hundred nodes), so queries are linear scans. No
// locking: one thread builds a graph, readers use it afterwards.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ShaderGraph/ShaderGraph.h"

namespace Oskeldar::Quorvane {

enum class ScriptPinType : uint8_t { Number = 0, Vec3 = 1, Bool = 2 };

// 3 for Vec3, 1 for every other code.
uint32_t ScriptPinLaneCount(ScriptPinType type);
// "0", "ctx.vec3(0, 0, 0)", "false"; codes outside the three read as Number.
std::string_view ScriptPinDefaultLiteral(ScriptPinType type);

// Event: exec output 0. Value: data output 0. Statement: exec input, exec output 0 = next.
// Branch: exec input, exec outputs 0 then, 1 else, 2 next.
enum class ScriptNodeKind : uint8_t { Event = 0, Value = 1, Statement = 2, Branch = 3 };

struct ScriptNodeType {
    std::string_view name;
    ScriptNodeKind kind = ScriptNodeKind::Value;
    std::string_view pattern;     // $in0, $in1, $p0..$p2, $attr
    std::string_view outputName;  // empty: no output
    ScriptPinType outputType = ScriptPinType::Number;
    uint16_t inputCount = 0;  // at most 4
    std::array<std::string_view, 4> inputNames{};
    std::array<ScriptPinType, 4> inputTypes{};
    uint16_t paramCount = 0;
    std::string_view attributeName;  // empty: none
    std::string_view attributeDefault;
};

struct ScriptNodeCatalog {
    static constexpr uint16_t kCount = 26;
    enum : uint16_t {
        OnStart, OnUpdate, DeltaTime, GetPosition, GetVelocity, KeyDown, ConstNumber, ConstVec3,
        AddNumber, MulNumber, AddVec3, ScaleVec3, Greater, Equal, SetPosition, SetVelocity, Branch,
        GetNumber, GetVec3, SetNumber, AddComponent, RemoveComponent, SetVec3, OnUiEvent, UiClicked,
        UiHoverEnter
    };
    static const ScriptNodeType& Get(uint16_t index);  // index below kCount
    // Exact, case-sensitive; 0xFFFF when no record has the name.
    static uint16_t FindByName(std::string_view name);
};

class ScriptGraph {
public:
    enum : uint8_t { kPinInput = 0, kPinOutput = 1 };
    static constexpr uint16_t kRefuseFlag = 2;

    void Clear();
    bool AddNodeWithId(uint32_t id, uint16_t type, float x, float y, uint16_t paramCount);
    uint32_t AddNode(uint16_t type, float x, float y, uint16_t paramCount);
    uint32_t AddCustomNode(float x, float y, std::string_view body);
    bool AddCustomNodeWithId(uint32_t id, float x, float y, std::string_view body);
    void AddCustomPin(uint32_t nodeId, uint8_t direction, ScriptPinType type, std::string_view name);
    bool ConnectData(uint32_t sourceId, uint8_t sourcePin, uint32_t destinationId, uint8_t destinationPin);
    bool ConnectExec(uint32_t sourceId, uint8_t sourcePin, uint32_t destinationId);
    void SetAttribute(uint32_t id, std::string_view text);
    void SetCustomBody(uint32_t id, std::string_view text);
    void SetComment(uint32_t id, std::string_view text);
    void SetInlineLiteral(uint32_t id, uint8_t pin, std::string_view text);
    void SetParams(uint32_t id, const float* values, uint32_t count);

    uint32_t IndexOf(uint32_t id) const;
    uint32_t NextExec(uint32_t id, uint8_t execPin) const;
    uint32_t DataEdgeInto(uint32_t id, uint8_t pin) const;
    uint32_t ExecEdgeInto(uint32_t id) const;
    std::string_view InlineLiteral(uint32_t id, uint8_t pin) const;

    std::string_view Text(TextSlot slot) const { return std::string_view(textPool).substr(slot.offset, slot.length); }
    uint32_t NodeCount() const { return static_cast<uint32_t>(nodeIds.size()); }
    bool operator==(const ScriptGraph&) const = default;

    // Node columns, by dense index (insertion order).
    std::vector<uint32_t> nodeIds;
    std::vector<uint16_t> nodeTypes;  // 0xFFFF: Custom
    std::vector<float> nodeX, nodeY;
    std::vector<uint16_t> nodeFlags;      // kRefuseFlag on Custom nodes only
    std::vector<uint32_t> paramOffsets;   // kNoIndex without parameters
    std::vector<uint16_t> paramCounts;
    std::vector<TextSlot> customBodies, comments, attributes;
    // Data edges: at most one per (destination, pin).
    std::vector<uint32_t> dataSourceIds;
    std::vector<uint8_t> dataSourcePins;
    std::vector<uint32_t> dataDestinationIds;
    std::vector<uint8_t> dataDestinationPins;
    // Exec edges: at most one into a node and one out of an (id, pin).
    std::vector<uint32_t> execSourceIds;
    std::vector<uint8_t> execSourcePins;
    std::vector<uint32_t> execDestinationIds;
    // Custom pin declarations.
    std::vector<uint32_t> pinNodeIds;
    std::vector<uint8_t> pinDirections;
    std::vector<ScriptPinType> pinTypes;
    std::vector<TextSlot> pinNames;
    // Inline literals.
    std::vector<uint32_t> literalNodeIds;
    std::vector<uint8_t> literalPins;
    std::vector<TextSlot> literalTexts;

    std::vector<float> params;
    std::string textPool;  // grows on every set; shrinks only on Clear
    std::vector<uint32_t> idMap;
    uint32_t nextId = 1;

private:
    TextSlot AppendText(std::string_view text);
    void SetSlot(std::vector<TextSlot>& column, uint32_t id, std::string_view text);
};

struct ScriptDocument {
    ScriptGraph graph;
    std::string head;  // everything ahead of the region marker line, line breaks included
    std::string tail;  // everything after the region
    std::string name;
    ScriptGraph scratch;
    // By node id: the line of the source text a node was read from (0: none, such as a node
    // made after the read), so diagnostics name the user's line, not the printed one.
    std::vector<uint32_t> nodeLines;
};

struct ScriptDiagnostic {
    uint32_t line = 0;    // 1-based line of the script text; 0: none
    uint32_t nodeId = 0;  // 0: no node
    std::string text;
    bool operator==(const ScriptDiagnostic&) const = default;
};

// "node <id> <message>", cut at 255 characters.
std::string ScriptNodeMessage(uint32_t nodeId, std::string_view message);

struct ScriptLaneColumn {
    std::string column;
    uint32_t laneCount = 0;  // 1 or 3
    uint32_t firstSlot = 0;
    bool written = false;
    bool operator==(const ScriptLaneColumn&) const = default;
};

struct ScriptComponentOp {
    std::string component;
    bool add = false;
    uint32_t slot = 0;
    bool operator==(const ScriptComponentOp&) const = default;
};

struct ScriptCompileResult {
    bool ok = false;
    std::vector<uint8_t> module;
    std::vector<ScriptDiagnostic> diagnostics;
    std::string error;
    std::vector<std::string> exportNames;
    std::vector<ScriptLaneColumn> laneColumns;
    std::vector<ScriptComponentOp> componentOps;
    uint32_t handlerParamCount = 0;
};

}  // namespace Oskeldar::Quorvane
