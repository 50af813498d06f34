#pragma once
// Services that scene lines hand their results to, in their least form until their own
// subsystems fill them: the fog record (the script registry is the scripts' own), and the
// 2D physics attach and impact-audio apply slots. Scene loading thread and the frame's
// thread.
#include <cstdint>
#include <functional>
#include <string>

#include "Physics/ImpactAudio2D.h"
#include "Physics/PhysicsColumns.h"
#include "Scripts/ScriptRegistry.h"

namespace Oskeldar::Quorvane {
struct FogSettings {
    float red = 0.72f, green = 0.82f, blue = 0.92f;
    float shapeA = 250.0f, shapeB = 460.0f, shapeC = 1.0f;
    bool enabled = true;

    static FogSettings& Current();
    static void Reset();
};

namespace FogConfig {
// What a scene's fog line starts from.
FogSettings Defaults();
}  // namespace FogConfig


// What the Collider2D, PhysicsBody2D, PhysicsMaterialOverride2D and Joint2D lines give one
// entity: the 2D physics attach descriptions.
using Body2DSpec = Physics2DBodyDesc;
using Joint2DSpec = Physics2DJointDesc;

namespace Physics2D {
// The slots scene lines reach the 2D physics through: the attach slots start filled with
// the physics attach; the impact-audio slot starts filled with the impact-sound install.
// An empty slot attaches nothing and counts nothing.
struct Slots {
    std::function<Physics2DAttachResult(uint64_t, const Body2DSpec&)> attachBody;
    std::function<Physics2DAttachResult(uint64_t, uint64_t, const Joint2DSpec&)> attachJoint;
    std::function<ImpactAudio2DCounts(const ImpactAudio2DBlock&, const ClipResolver&)> applyImpactAudio;
};
Slots& InstalledSlots();
}  // namespace Physics2D

}  // namespace Oskeldar::Quorvane
