#pragma once
// Value structs of the engine's own components (everything that is not UI). Each layout
// is what the component's field table in EngineComponents.cpp describes: a scene value
// buffer, a script's value and the row builder all read these bytes through the table,
// so a field moved here must move there too. Byte ranges that no field describes
// (reserved*, bytes) belong to the systems that use the value.
#include <cstdint>

namespace Oskeldar::Quorvane {

struct Angle2DComponent {
    float degrees;
};
static_assert(sizeof(Angle2DComponent) == 4);

struct AngularVelocityComponent {
    float value[3];
};
static_assert(sizeof(AngularVelocityComponent) == 12);

struct AnimatorComponent {
    uint8_t bytes[40];
};
static_assert(sizeof(AnimatorComponent) == 40);

struct AudioOcclusionComponent {
    uint8_t bytes[1];
};
static_assert(sizeof(AudioOcclusionComponent) == 1);

struct AudioSourceComponent {
    float gain;
    float pitch;
    float attMin;
    float attMax;
    float priority;
    uint32_t aflags;
    uint8_t busId;
};
static_assert(sizeof(AudioSourceComponent) == 28);

struct AudioVoiceComponent {
    uint8_t bytes[1];
};
static_assert(sizeof(AudioVoiceComponent) == 1);

struct Camera2DComponent {
    float orthoHeight;
};
static_assert(sizeof(Camera2DComponent) == 4);

struct Collider2DComponent {
    uint8_t shape = 0;
    uint8_t reserved0[7]{};
    float dimensions[2] = {0.5f, 0.5f};
    float offset[2]{};
    uint32_t meshId = 0;
    uint32_t materialId = 0;
};
static_assert(sizeof(Collider2DComponent) == 32);

struct ColorComponent {
    float value[3];
};
static_assert(sizeof(ColorComponent) == 12);

struct DistanceToPlayerSquareComponent {
    float value;
};
static_assert(sizeof(DistanceToPlayerSquareComponent) == 4);

struct EditorCameraComponent {
    uint8_t viewport;
};
static_assert(sizeof(EditorCameraComponent) == 1);

struct InActiveComponent {
    uint8_t bytes[1];
};
static_assert(sizeof(InActiveComponent) == 1);

struct Joint2DComponent {
    uint8_t kind;
    uint8_t reserved0[15];
    float restLength;
    float stiffness;
    float damping;
    float breakImpulse;
};
static_assert(sizeof(Joint2DComponent) == 32);

struct OccluderComponent {
    uint8_t bytes[1];
};
static_assert(sizeof(OccluderComponent) == 1);

struct PhysicsBody2DComponent {
    float velocity[2]{};
    float angularVelocity = 0.0f;
    float invMass = 0.0f;
    float invInertia = 0.0f;
    uint32_t flags = 0;
    float linearDamping = 0.0f;
    float angularDamping = 0.0f;
    float gravityScale = 1.0f;
    uint8_t reserved0[4]{};
};
static_assert(sizeof(PhysicsBody2DComponent) == 40);

struct PhysicsMaterialOverride2DComponent {
    float friction;
    float restitution;
    float density;
};
static_assert(sizeof(PhysicsMaterialOverride2DComponent) == 12);

struct PlayerInputTagComponent {
    uint8_t bytes[1];
};
static_assert(sizeof(PlayerInputTagComponent) == 1);

struct PlayerTagComponent {
    uint8_t bytes[1];
};
static_assert(sizeof(PlayerTagComponent) == 1);

struct PointComponent {
    uint8_t bytes[1];
};
static_assert(sizeof(PointComponent) == 1);

struct PositionComponent {
    float value[3];
};
static_assert(sizeof(PositionComponent) == 12);

struct Position2DComponent {
    float value[2];
};
static_assert(sizeof(Position2DComponent) == 8);

struct ReverbZoneComponent {
    float zoneRadius;
    float rt60;
    float wet;
    float predelayMs;
};
static_assert(sizeof(ReverbZoneComponent) == 16);

struct RotationComponent {
    float value[4];
};
static_assert(sizeof(RotationComponent) == 16);

struct Rotation2DComponent {
    float value[2];
};
static_assert(sizeof(Rotation2DComponent) == 8);

struct ScaleComponent {
    float value[3];
};
static_assert(sizeof(ScaleComponent) == 12);

struct Scale2DComponent {
    float value[2];
};
static_assert(sizeof(Scale2DComponent) == 8);

struct ScriptComponent {
    uint32_t value;
};
static_assert(sizeof(ScriptComponent) == 4);

struct StaticComponent {
    uint8_t bytes[1];
};
static_assert(sizeof(StaticComponent) == 1);

struct StaticRenderableComponent {
    uint8_t bytes[1];
};
static_assert(sizeof(StaticRenderableComponent) == 1);

struct TintComponent {
    float value[4];
};
static_assert(sizeof(TintComponent) == 16);

struct VelocityComponent {
    float value[3];
};
static_assert(sizeof(VelocityComponent) == 12);

struct Velocity2DComponent {
    float value[2];
};
static_assert(sizeof(Velocity2DComponent) == 8);

struct VoxelChunkComponent {
    uint8_t bytes[1];
};
static_assert(sizeof(VoxelChunkComponent) == 1);

struct ZOrderComponent {
    int16_t value;
};
static_assert(sizeof(ZOrderComponent) == 2);

}  // namespace Oskeldar::Quorvane
