#pragma once
// Entity lines that name a component by its short name: the descriptor is looked up, a
// zeroed value buffer of its size is filled from the line's values and staged for the
// spawn. Problems warn once per short name for the life of the process and never stop the
// load. Scene loading thread only (the warned-names list is not synchronised).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Ecs/ComponentDescriptor.h"

namespace Oskeldar::Quorvane {

// What the loader stages while reading one entity node; the generic components in line
// order.
struct EntityComponentSet {
    std::vector<GenericComponentValue> generic;

    // values: the line's value split at every comma, pieces unchanged; rawValue: the text
    // before splitting; entity: the entity node's key.
    static void Fill(const std::string& shortName, const std::vector<std::string>& values,
                     const std::string& rawValue, const std::string& entity, EntityComponentSet& target);
};

struct Quaternion {
    float x, y, z, w;
};

namespace Scene {

// "[Scene] -" + short name + ": " + text as a WARN, unless the short name has warned before.
void WarnComponentOnce(const std::string& shortName, const std::string& text);

// Degrees about X, Y and Z to the rotation Qy * Qx * Qz, in single precision.
Quaternion EulerDegreesToQuaternion(float x, float y, float z);

}  // namespace Scene
}  // namespace Oskeldar::Quorvane
