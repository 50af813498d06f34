#pragma once
// Component descriptors: the engine's reflection layer for components that scene files,
// scripts and the generic row builder name by text. Each component type describes its
// value struct once (field names, types, byte offsets, DoDB columns) in a static table and
// registers it from its own source file during static initialisation; after main starts
// the registry is read-only and may be read from any thread without a lock.
//
// About 80 descriptors, looked up when scene lines are read and scripts are bound, never
// in per-row loops: ordered maps with byte-wise name order are plenty.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane {

// One unsigned byte; codes 8..255 are legal and mean "no DoDB storage".
enum class ComponentFieldType : uint8_t {
    F32 = 0,
    F32x2 = 1,
    F32x3 = 2,
    F32x4 = 3,
    Quat = 4,  // x, y, z, w in the lanes rot_0..rot_3
    I16 = 5,
    U32 = 6,
    U8 = 7,
};

// Lanes per field type: 1, 2, 3, 4, 4 for the float types, 1 for the integers, 0 above.
uint32_t ComponentFieldTypeLanes(ComponentFieldType type);
inline uint32_t ComponentFieldTypeLanes(uint8_t code) {
    return ComponentFieldTypeLanes(static_cast<ComponentFieldType>(code));
}

struct ComponentField {
    const char* name;       // static text, the field's name in scenes and scripts
    ComponentFieldType type;
    uint32_t offset;        // bytes into the component's value struct
    const char* column;     // static text, or null when the field has no column of its own
    const char* assetKind;  // static text such as ".qvscript", or null for a plain quantity
};

struct ComponentDescriptor {
    const char* name;       // the registry key; case-sensitive
    const char* label;      // human-readable; nothing consults it
    const char* keyColumn;  // representative DoDB column, or null
    const ComponentField* fields;  // static array, or null
    uint32_t fieldCount;    // 0 for a tag
    uint32_t valueSize;     // bytes of the value struct; a tag declares 1
    uint8_t derived;        // 1 when the engine computes the component itself
    uint8_t secondFlag;     // 0 or 1; carried for tools, read by nothing in the engine

    // The DoDB column that stores field `index`: its own column, else the key column when
    // it is the descriptor's only field, else null (no storage).
    const char* FieldColumn(uint32_t index) const;
    // Lanes of the field when FieldColumn resolves, else 0.
    uint32_t FieldLaneCount(uint32_t index) const;
    // buffer + offset for the float types 0..4; null for integer fields, codes 8 and
    // above, and a null buffer (only float fields receive values from scene text).
    static void* FieldPointer(void* buffer, const ComponentField& field);
};

// One parsed component of a scene entity: its descriptor and its value struct's bytes.
struct GenericComponentValue {
    const ComponentDescriptor* descriptor = nullptr;  // static, outlives the value
    std::vector<uint8_t> bytes;                       // exactly descriptor->valueSize
};

struct ComponentInfo {
    const char* name;
    const char* label;
    const char* keyColumn;
    uint8_t spansColumns;  // real storage spans several columns; keyColumn is one of them
    uint8_t derived;
    uint8_t marked;        // set by the registry from the marked-name set, never by callers
};

class ComponentDescriptorRegistry {
public:
    using DescriptorMap = std::map<std::string, ComponentDescriptor, std::less<>>;
    using InfoMap = std::map<std::string, ComponentInfo, std::less<>>;
    using NameSet = std::set<std::string, std::less<>>;

    // Stores a copy under its name, replacing an earlier one; false for a null or empty
    // name. The texts and the field array are not copied and must be static.
    static bool Register(const ComponentDescriptor& descriptor);
    // False when the name or the key column is null or empty.
    static bool RegisterInfo(const char* name, const char* label, const char* keyColumn,
                             uint8_t spansColumns, uint8_t derived);
    static void MarkUiOwned(const char* name);

    // Null for a null, empty or unregistered name. Pointers stay valid until exit.
    static const ComponentDescriptor* Find(std::string_view name);
    static const ComponentDescriptor* Find(const char* name);
    static const ComponentDescriptor* Find(const std::string& name) { return Find(std::string_view(name)); }
    static const ComponentInfo* FindInfo(std::string_view name);
    static const ComponentInfo* FindInfo(const char* name);
    static const ComponentInfo* FindInfo(const std::string& name) { return FindInfo(std::string_view(name)); }

    static const DescriptorMap& Descriptors();
    static const InfoMap& Infos();
    static const NameSet& MarkedNames();
};

// Namespace-scope registration objects, one per call; results are ignored on purpose.
struct RegisterComponentDescriptor {
    explicit RegisterComponentDescriptor(const ComponentDescriptor& descriptor) {
        (void)ComponentDescriptorRegistry::Register(descriptor);
    }
};
struct RegisterComponentInfo {
    RegisterComponentInfo(const char* name, const char* label, const char* keyColumn,
                          uint8_t spansColumns, uint8_t derived) {
        (void)ComponentDescriptorRegistry::RegisterInfo(name, label, keyColumn, spansColumns, derived);
    }
};
struct MarkComponentUiOwned {
    explicit MarkComponentUiOwned(const char* name) { ComponentDescriptorRegistry::MarkUiOwned(name); }
};

}  // namespace Oskeldar::Quorvane
