#include "Scene/ComponentLines.h"

#include "Assets/Sidecar.h"
#include "Ecs/ComponentDescriptor.h"
#include "Host/Log.h"
#include "Scene/LinePlace.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

namespace Oskeldar::Quorvane {
namespace {

constexpr uint32_t kNamedPerLoad = 100;

// Created on first use and never cleared: a name that warned stays silent in later loads.
// A hostile file may carry a hundred thousand names, so membership is a hash look-up.
struct Warned {
    std::unordered_set<std::string> names;
    uint32_t namedThisLoad = 0;
    uint64_t pastTheCap = 0;
};
Warned& WarnedNames() {
    static Warned w;
    return w;
}

}  // namespace

void Scene::WarnComponentOnce(const std::string& shortName, const std::string& text) {
    Warned& w = WarnedNames();
    if (!w.names.insert(shortName).second) return;
    if (w.namedThisLoad >= kNamedPerLoad) {
        ++w.pastTheCap;
        return;
    }
    ++w.namedThisLoad;
    LogWarn(ScenePlace::Placed("[Scene] -" + shortName + ": " + text));
}

Scene::ComponentWarningsForLoad::ComponentWarningsForLoad() {
    WarnedNames().namedThisLoad = 0;
    WarnedNames().pastTheCap = 0;
}

Scene::ComponentWarningsForLoad::~ComponentWarningsForLoad() {
    Warned& w = WarnedNames();
    if (w.pastTheCap) LogWarn("[Scene] ... and " + std::to_string(w.pastTheCap) + " more unknown component names");
    w.namedThisLoad = 0;
    w.pastTheCap = 0;
}

void EntityComponentSet::Fill(const std::string& shortName, const std::vector<std::string>& values,
                              const std::string& rawValue, const std::string& entity, EntityComponentSet& target) {
    const ComponentDescriptor* descriptor = ComponentDescriptorRegistry::Find(shortName);
    if (!descriptor) {
        Scene::WarnComponentOnce(shortName,
            "no component declares that short name -- check the spelling, or the component is not compiled "
            "into this build (first seen on '" + entity + "')");
        return;
    }
    if (descriptor->valueSize == 0 || descriptor->fieldCount == 0) {
        Scene::WarnComponentOnce(shortName,
            "is registered but declares no fields, so a value list has nothing to fill -- a tag takes no "
            "`:values` (first seen on '" + entity + "')");
        return;
    }
    GenericComponentValue value;
    value.descriptor = descriptor;
    value.bytes.assign(descriptor->valueSize, 0);
    if (!Sidecar::FillComponentValues(*descriptor, values, value.bytes.data())) {
        Scene::WarnComponentOnce(shortName,
            "could not be filled from '" + rawValue + "' -- check the value count and that each is a number "
            "(first seen on '" + entity + "')");
        return;
    }
    target.components.push_back(std::move(value));
}

Quaternion Scene::EulerDegreesToQuaternion(float x, float y, float z) {
    constexpr float kDegToRad = 0.017453292f;
    const float hx = x * kDegToRad * 0.5f, hy = y * kDegToRad * 0.5f, hz = z * kDegToRad * 0.5f;
    const float sx = std::sin(hx), cx = std::cos(hx);
    const float sy = std::sin(hy), cy = std::cos(hy);
    const float sz = std::sin(hz), cz = std::cos(hz);
    return Quaternion{cx * sy * sz + sx * cy * cz, cx * sy * cz - sx * cy * sz,
                      cx * cy * sz - sx * sy * cz, cx * cy * cz + sx * sy * sz};
}

}  // namespace Oskeldar::Quorvane
