#include "Ecs/ComponentDescriptor.h"

namespace Oskeldar::Quorvane {
namespace {

// Created on first use, which is the first registration object's constructor; that keeps
// the containers alive before any other static initialiser of the catalogue runs.
ComponentDescriptorRegistry::DescriptorMap& MutableDescriptors() {
    static ComponentDescriptorRegistry::DescriptorMap map;
    return map;
}
ComponentDescriptorRegistry::InfoMap& MutableInfos() {
    static ComponentDescriptorRegistry::InfoMap map;
    return map;
}
ComponentDescriptorRegistry::NameSet& MutableMarked() {
    static ComponentDescriptorRegistry::NameSet set;
    return set;
}

bool ComponentDescriptorIsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

uint32_t ComponentFieldTypeLanes(ComponentFieldType type) {
    switch (type) {
        case ComponentFieldType::F32: return 1;
        case ComponentFieldType::F32x2: return 2;
        case ComponentFieldType::F32x3: return 3;
        case ComponentFieldType::F32x4: return 4;
        case ComponentFieldType::Quat: return 4;
        case ComponentFieldType::I16: return 1;
        case ComponentFieldType::U32: return 1;
        case ComponentFieldType::U8: return 1;
    }
    return 0;
}

const char* ComponentDescriptor::FieldColumn(uint32_t index) const {
    if (fields == nullptr || index >= fieldCount) return nullptr;
    const ComponentField& field = fields[index];
    if (!ComponentDescriptorIsEmpty(field.column)) return field.column;
    if (fieldCount == 1 && !ComponentDescriptorIsEmpty(keyColumn)) return keyColumn;
    return nullptr;
}

uint32_t ComponentDescriptor::FieldLaneCount(uint32_t index) const {
    if (FieldColumn(index) == nullptr) return 0;
    return ComponentFieldTypeLanes(fields[index].type);
}

void* ComponentDescriptor::FieldPointer(void* buffer, const ComponentField& field) {
    if (buffer == nullptr) return nullptr;
    if (static_cast<uint8_t>(field.type) > static_cast<uint8_t>(ComponentFieldType::Quat)) return nullptr;
    return static_cast<uint8_t*>(buffer) + field.offset;
}

bool ComponentDescriptorRegistry::Register(const ComponentDescriptor& descriptor) {
    if (ComponentDescriptorIsEmpty(descriptor.name)) return false;
    MutableDescriptors().insert_or_assign(std::string(descriptor.name), descriptor);
    return true;
}

bool ComponentDescriptorRegistry::RegisterInfo(const char* name, const char* label, const char* keyColumn,
                                               uint8_t spansColumns, uint8_t derived) {
    if (ComponentDescriptorIsEmpty(name) || ComponentDescriptorIsEmpty(keyColumn)) return false;
    const NameSet& marked = MutableMarked();
    ComponentInfo info{name, label, keyColumn, spansColumns, derived,
                       static_cast<uint8_t>(marked.find(std::string_view(name)) != marked.end() ? 1 : 0)};
    MutableInfos().insert_or_assign(std::string(name), info);
    return true;
}

void ComponentDescriptorRegistry::MarkUiOwned(const char* name) {
    if (ComponentDescriptorIsEmpty(name)) return;
    MutableMarked().insert(std::string(name));
    InfoMap& infos = MutableInfos();
    auto it = infos.find(std::string_view(name));
    if (it != infos.end()) it->second.marked = 1;
}

const ComponentDescriptor* ComponentDescriptorRegistry::Find(std::string_view name) {
    if (name.empty()) return nullptr;
    const DescriptorMap& map = MutableDescriptors();
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

const ComponentDescriptor* ComponentDescriptorRegistry::Find(const char* name) {
    if (name == nullptr) return nullptr;
    return Find(std::string_view(name));
}

const ComponentInfo* ComponentDescriptorRegistry::FindInfo(std::string_view name) {
    if (name.empty()) return nullptr;
    const InfoMap& map = MutableInfos();
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

const ComponentInfo* ComponentDescriptorRegistry::FindInfo(const char* name) {
    if (name == nullptr) return nullptr;
    return FindInfo(std::string_view(name));
}

const ComponentDescriptorRegistry::DescriptorMap& ComponentDescriptorRegistry::Descriptors() {
    return MutableDescriptors();
}
const ComponentDescriptorRegistry::InfoMap& ComponentDescriptorRegistry::Infos() { return MutableInfos(); }
const ComponentDescriptorRegistry::NameSet& ComponentDescriptorRegistry::MarkedNames() { return MutableMarked(); }

}  // namespace Oskeldar::Quorvane
