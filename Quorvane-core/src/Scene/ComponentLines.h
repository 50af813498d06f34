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
#include "Ecs/SceneEntityDesc.h"

namespace Oskeldar::Quorvane {

// What the loader stages while reading one entity node is the spawners' own record; its
// generic components come in line order.
using EntityComponentSet = SceneEntityDesc;

struct Quaternion {
    float x, y, z, w;
};

namespace Scene {

// "[Scene] -" + short name + ": " + text as a WARN, unless the short name has warned before
// (in this process). Within one load at most 100 names warn; the rest are counted.
void WarnComponentOnce(const std::string& shortName, const std::string& text);

// One scene load's span for the warnings above: its end writes "[Scene] ... and K more
// unknown component names" when names went past the cap. Loads do not nest.
class ComponentWarningsForLoad {
public:
    ComponentWarningsForLoad();
    ~ComponentWarningsForLoad();
    ComponentWarningsForLoad(const ComponentWarningsForLoad&) = delete;
    ComponentWarningsForLoad& operator=(const ComponentWarningsForLoad&) = delete;
};

// Degrees about X, Y and Z to the rotation Qy * Qx * Qz, in single precision.
Quaternion EulerDegreesToQuaternion(float x, float y, float z);

}  // namespace Scene
}  // namespace Oskeldar::Quorvane
