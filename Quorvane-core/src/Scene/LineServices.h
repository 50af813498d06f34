#pragma once
// Services that scene lines hand their results to, in their least form until their own
// subsystems fill them: the occlusion content profile, the fog record, the scripts' base
// path and ids, and the 2D physics attach and impact-audio apply slots (which attach
// nothing and count nothing while empty). Scene loading thread and the frame's thread.
#include <cstdint>
#include <functional>
#include <string>

namespace Oskeldar::Quorvane {
struct ImpactAudio2DConfig;

namespace OcclusionCuller {
// B when bounded is true, else A; logs the choice.
void LogContentProfile(bool bounded);
char ContentProfile();  // 'A' or 'B'
// Back to A without a line, as at every scene load.
void ResetContentProfile();
}  // namespace OcclusionCuller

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

namespace ScriptRegistry {
void SetBasePath(const std::string& path);
std::string BasePath();
void ClearBasePath();
// Ids from 1 in first-seen order; 0 for an empty path.
uint32_t Intern(const std::string& path);
// Forgets every interned path.
void Clear();
}  // namespace ScriptRegistry

// What a Collider2D, PhysicsBody2D and PhysicsMaterialOverride2D line give one entity.
struct Body2DSpec {
    bool hasCollider = false;
    uint8_t shape = 0;  // 0 circle, 1 box
    float size[2] = {0.5f, 0.0f};  // radius, or half width and half height
    float offset[2] = {0.0f, 0.0f};
    uint32_t material = 0;
    bool hasBody = false;
    float mass = 1.0f;
    float linearDamping = 0.0f;
    float angularDamping = 0.0f;
    uint32_t flags = 0;  // 1 kinematic, 2 fixed rotation, 4 ccd, 8 no sleep, 16 reports collision
    float angularVelocity = 0.0f;
    float gravityScale = 1.0f;
    bool hasOverride = false;
    float friction = -1.0f, restitution = -1.0f, density = -1.0f;  // -1: the material's
};

struct Joint2DSpec {
    bool present = false;
    uint8_t kind = 0;  // 0 distance, 1 rope, 2 spring
    std::string partner;
    float rest = 1.0f;
    float stiffness = 0.0f;
    float damping = 0.0f;
    float breakValue = 0.0f;
};

struct ImpactAudio2DCounts {
    uint32_t profilesClipped = 0;
    uint32_t profilesUnresolved = 0;
    uint32_t clipsUnresolved = 0;
    uint32_t pairsFellBack = 0;
    uint32_t pairsBuilt = 0;
    uint32_t pairsPastLimit = 0;
};

using ClipResolver = std::function<uint32_t(const std::string& clipToken)>;

namespace Physics2D {
void AttachBody(uint64_t entity, const Body2DSpec& spec);
// True when the joint was attached.
bool AttachJoint(uint64_t entity, uint64_t partner, const Joint2DSpec& spec);

// The slots the 2D physics subsystem fills; empty until it does.
struct Slots {
    std::function<void(uint64_t, const Body2DSpec&)> attachBody;
    std::function<bool(uint64_t, uint64_t, const Joint2DSpec&)> attachJoint;
    std::function<ImpactAudio2DCounts(const ImpactAudio2DConfig&, const ClipResolver&)> applyImpactAudio;
};
Slots& InstalledSlots();
}  // namespace Physics2D

}  // namespace Oskeldar::Quorvane
