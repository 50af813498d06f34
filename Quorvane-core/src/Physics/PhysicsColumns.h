#pragma once
// The physics columns an entity's single 2D transform row carries (collider, body,
// material-override and joint sets) and their attach: every column migrates the row to
// the archetype with one more column, through the composition layer, in a fixed order so
// that every intermediate shape is a declared one. Main thread (scene loading, spawner).
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane {

namespace BodyFlags2D {
constexpr uint32_t kKinematic = 0x1;
constexpr uint32_t kFixedRotation = 0x2;
constexpr uint32_t kCcd = 0x4;
constexpr uint32_t kNoSleep = 0x8;
constexpr uint32_t kReportsCollisions = 0x10;
}  // namespace BodyFlags2D

namespace ColliderFlags2D {
constexpr uint32_t kNotSolid = 1;
constexpr uint32_t kDisabled = 2;
}  // namespace ColliderFlags2D

struct Physics2DBodyDesc {
    uint8_t hasCollider = 0;
    uint8_t shape = 0;  // 0 circle, 1 box
    float size[2] = {0.5f, 0.0f};  // radius, or half extents
    float offset[2] = {0.0f, 0.0f};
    uint32_t material = 0;
    uint8_t notSolid = 0;
    uint8_t hasBody = 0;
    float mass = 1.0f;
    float linearDamping = 0.0f;
    float angularDamping = 0.0f;
    uint32_t flags = 0;  // BodyFlags2D
    float angularVelocity = 0.0f;
    float gravityScale = 1.0f;
    uint8_t hasOverride = 0;
    float friction = -1.0f, restitution = -1.0f, density = -1.0f;  // negative: the material's
};

struct Physics2DJointDesc {
    uint8_t present = 0;
    uint8_t kind = 0;  // 0 distance, 1 rope, 2 spring
    std::string partner;  // the partner's entity name, for messages
    float rest = 1.0f;
    float stiffness = 0.0f;
    float damping = 0.0f;
    float breakValue = 0.0f;
};

struct Physics2DAttachResult {
    uint8_t kind = 0;  // 0 nothing, 1 collider only, 2 collider and body, 3 body without collider
    uint32_t attached = 0;
    std::string failedColumn;
    int64_t code = 0;
    uint8_t refused = 0;
};

namespace Physics2D {
Physics2DAttachResult AttachBody(uint64_t entity, const Physics2DBodyDesc& desc);
Physics2DAttachResult AttachJoint(uint64_t entity, uint64_t partner, const Physics2DJointDesc& desc);
void AttachBodyColumns(uint64_t entity, const Physics2DBodyDesc& desc, Physics2DAttachResult& result);
void ReportAttachFailure(uint64_t entity, const Physics2DAttachResult& result);
uint32_t CountEntityRows(uint64_t entity);
bool EntityIsPhysicsBody(uint64_t entity);
bool EntityAlreadyCarriesAJoint(uint64_t entity);
}  // namespace Physics2D

}  // namespace Oskeldar::Quorvane
