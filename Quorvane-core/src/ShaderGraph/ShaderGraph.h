#pragma once
// The in-memory shader graph: parallel columns of nodes, links, custom pins and input
// literals, a parameter pool, one text pool addressed by (offset, length) and an id map;
// and the fixed catalogue of twelve node types. No locking: one thread builds a graph,
// readers use it afterwards.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane {

inline constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
inline constexpr uint16_t kCustomNodeType = 0xFFFF;

struct ShaderValueType {
    enum : uint8_t { Float = 0, Float2 = 1, Float3 = 2, Float4 = 3, Uint = 4 };
    // Codes outside the five read as float.
    static std::string_view Name(uint8_t code);
    static std::string_view DefaultLiteral(uint8_t code);
};

struct CatalogType {
    std::string_view name;
    std::string_view pattern;
    std::string_view outputPin;
    uint8_t outputType = ShaderValueType::Float;
    std::string_view fixedIdentifier;  // empty: none
    uint16_t inputCount = 0;
    std::array<std::string_view, 4> inputNames{};
    std::array<uint8_t, 4> inputTypes{};
    uint16_t paramCount = 0;
    std::string_view firstAttributeKey;
    std::string_view defaultResourceName;
    std::string_view secondAttributeKey;
};

struct ShaderNodeCatalog {
    static constexpr uint16_t kCount = 12;
    static constexpr uint16_t kMaster = 7;
    static const CatalogType& Get(uint16_t index);  // index below kCount
    // Exact, case-sensitive; 0xFFFF when unknown.
    static uint16_t FindByName(std::string_view name);
};

struct TextSlot {
    uint32_t offset = 0;
    uint32_t length = 0;  // 0: none
    bool operator==(const TextSlot&) const = default;
};

class ShaderGraph {
public:
    enum : uint8_t { kPinInput = 0, kPinOutput = 1 };

    void Clear();
    bool AddNodeWithId(uint32_t id, uint16_t type, float x, float y, uint16_t paramCount);
    uint32_t AddNode(uint16_t type, float x, float y, uint16_t paramCount);
    uint32_t IndexOf(uint32_t id) const;
    bool Connect(uint32_t sourceId, uint8_t sourcePin, uint32_t destinationId, uint8_t destinationInput);
    void AddCustomPin(uint32_t nodeId, uint8_t direction, uint8_t valueType, std::string_view name);
    bool FindOutputPin(uint32_t nodeId, std::string_view pinName, uint8_t& pinIndex, uint8_t& valueType) const;
    void SetInputLiteral(uint32_t nodeId, uint8_t input, std::string_view text);
    std::string_view GetInputLiteral(uint32_t nodeId, uint8_t input) const;
    uint32_t FindInputLink(uint32_t nodeId, uint8_t input) const;
    void SetParams(uint32_t nodeId, const float* values, uint32_t count);
    void SetCustomBody(uint32_t nodeId, std::string_view text);
    void SetComment(uint32_t nodeId, std::string_view text);
    void SetResourceName(uint32_t nodeId, std::string_view text);
    void SetSecondAttribute(uint32_t nodeId, std::string_view text);
    void MarkInputUnconnected(uint32_t nodeId);
    void CopyFrom(const ShaderGraph& other);

    std::string_view Text(TextSlot slot) const { return std::string_view(textPool).substr(slot.offset, slot.length); }
    uint32_t NodeCount() const { return static_cast<uint32_t>(nodeIds.size()); }
    bool operator==(const ShaderGraph&) const = default;

    // Node columns, one entry per node in creation order.
    std::vector<uint32_t> nodeIds;
    std::vector<uint16_t> nodeTypes;
    std::vector<float> nodeX, nodeY;
    std::vector<uint16_t> nodeFlags;  // bit 0: an input was left unconnected
    std::vector<uint32_t> paramOffsets;
    std::vector<uint16_t> paramCounts;
    std::vector<TextSlot> customBodies, comments, resourceNames, secondAttributes;
    // Links.
    std::vector<uint32_t> linkSourceIds;
    std::vector<uint8_t> linkSourcePins;
    std::vector<uint32_t> linkDestinationIds;
    std::vector<uint8_t> linkDestinationInputs;
    // Named pins of custom nodes.
    std::vector<uint32_t> pinNodeIds;
    std::vector<uint8_t> pinDirections;
    std::vector<uint8_t> pinTypes;
    std::vector<TextSlot> pinNames;
    // Inputs holding a literal.
    std::vector<uint32_t> literalNodeIds;
    std::vector<uint8_t> literalInputs;
    std::vector<TextSlot> literalTexts;

    std::vector<float> params;
    std::string textPool;
    std::vector<uint32_t> idMap;
    uint32_t nextId = 1;

private:
    TextSlot AppendText(std::string_view text);
    void SetSlot(std::vector<TextSlot>& column, uint32_t nodeId, std::string_view text);
};

}  // namespace Oskeldar::Quorvane
