#include "Scene/SceneRows/DoDBMirror.h"

#include <algorithm>

#include "Ecs/ComponentDescriptor.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/RowBuilder.h"
#include "Ecs/SceneEntityDesc.h"
#include "Host/Log.h"
#include "Scene/LinePlace.h"

namespace Oskeldar::Quorvane {
namespace {

bool SeenBefore(std::vector<std::string>& seen, const std::string& key) {
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return true;
    seen.push_back(key);
    return false;
}

std::vector<std::string>& UnstoredNames() {
    static std::vector<std::string> names;
    return names;
}

std::vector<std::string>& UnroutableShapes() {
    static std::vector<std::string> shapes;
    return shapes;
}

}  // namespace

bool DoDBMirror::MirrorUnclaimed(uint64_t entity, const SceneEntityDesc& desc) {
    Ecs::RowBuilder row;
    std::string shape;
    bool allAdded = true;
    auto field = [&](bool present, const char* key, ComponentFieldType type, const void* value) {
        if (!present) return;
        if (row.SetField(key, type, value))
            shape += std::string(key) + " ";
        else
            allAdded = false;
    };
    field(desc.hasPosition, "pos", ComponentFieldType::F32x3, &desc.position);
    field(desc.hasRotation, "rot", ComponentFieldType::Quat, &desc.rotation);
    field(desc.hasVelocity, "vel", ComponentFieldType::F32x3, &desc.velocity);
    field(desc.hasAngularVelocity, "angvel", ComponentFieldType::F32x3, &desc.angularVelocity);
    for (const GenericComponentValue& component : desc.components) {
        if (component.descriptor == nullptr || component.bytes.empty()) continue;
        if (row.SetComponent(*component.descriptor, component.bytes.data()))
            shape += std::string(component.descriptor->name ? component.descriptor->name : "?") + " ";
        else
            allAdded = false;
    }
    const bool tagged = row.SetColumn("tags", Ecs::RowValueType::U64, 1, &desc.tags);
    // Nothing parsed, or a column that could not be added: the entity stays row-less.
    if (!tagged || !allAdded || shape.empty()) return false;
    shape += "tags";
    if (row.CountMatchingArchetypes() > 0) return row.SpawnByShape(entity, nullptr, nullptr) >= 0;
    if (!SeenBefore(UnroutableShapes(), shape)) {
        // Which entity and where: a shape is told once, for the first entity of that shape.
        const std::string name = EntityRegistry::Instance().NameOf(entity);
        LogWarn(ScenePlace::Prefix() + (name.empty() ? std::string() : "'" + name + "': ") +
                "[DoDBMirror] no engine branch claims this entity and no archetype carries {" + shape +
                "}, so it holds no row. Declare an archetype with those columns and it will route there.");
    }
    return false;
}

void DoDBMirror::WarnUnstored(const ComponentDescriptor& descriptor) {
    const std::string name = descriptor.name ? descriptor.name : "?";
    if (SeenBefore(UnstoredNames(), name)) return;
    LogWarn(ScenePlace::Prefix() + "[DoDBMirror] '" + name +
            "' was parsed but not stored: this entity routed into an archetype the engine names, and that archetype "
            "has no column for it. Attach it after the spawn (EntityAddComponent), or give the entity a shape no "
            "engine branch claims so it routes by column set instead.");
}

uint32_t StringListFingerprint(const std::vector<std::string>& strings) {
    uint32_t h = 0x811c9dc5u;
    for (const std::string& s : strings) {
        for (unsigned char byte : s) h = (h ^ byte) * 16777619u;
        h *= 16777619u;
    }
    return h;
}

}  // namespace Oskeldar::Quorvane
