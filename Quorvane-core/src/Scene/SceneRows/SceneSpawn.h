#pragma once
// One scene entity into DoDB rows: the one engine archetype it belongs to (the first of
// seven kinds that matches), a report of the other kinds it also matched, the archetype
// row, a CSG brush row and an animation player row where asked, and the mirror for what
// no branch stored. Also the small spawners used outside scene files (skybox, point
// movers) and the animation player's attach. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "Ecs/SceneEntityDesc.h"
#include "Scene/SceneRows/BootSpawners.h"
#include "Host/GMath.h"

namespace Oskeldar::Quorvane {
namespace Graphics {
struct AnimationClip;
struct Aabb;
}  // namespace Graphics
namespace Ecs {
class RowBuilder;
}

// 1 Camera3D, 2 Renderable / RenderableDynamic, 3 Rigidbody, 4 DirectionalPointLight,
// 5 PointLight, 6 DirectionalLight, 7 PointMover; 0 none.
uint8_t ChooseArchetypeKind(const SceneEntityDesc& desc);
bool EntityMatchesKind(uint8_t kind, const SceneEntityDesc& desc);
std::vector<std::string> ArchetypeKindColumns(uint8_t kind);
// Null for kinds outside 1..7.
const char* ArchetypeTableName(uint8_t kind, const SceneEntityDesc& desc);

struct SpawnField {
    const char* column;
    ComponentFieldType type;
    const void* value;
};
// Each field, then "tags" with the spawn tag word, spawned by shape; -9 for a refused field.
int64_t SpawnFields(uint64_t entity, const SpawnField* fields, uint32_t count);
int64_t SpawnRigidbodyRow(uint64_t entity, const GMath::f32x3& position, const GMath::Quaternion& rotation,
                          const GMath::f32x3& velocity, const GMath::f32x3& angularVelocity, const GMath::f32x3& boxMin,
                          const GMath::f32x3& boxMax);
// The twelve camera columns in order; false at the first refusal.
bool SpawnCameraRow(Ecs::RowBuilder& row, const GMath::f32x3& position, const GMath::Quaternion& rotation,
                    const GMath::f32x3& velocity, float fov, float viewportWidth, float viewportHeight, float nearPlane,
                    float farPlane, const GMath::f32m4x4& view, const float clearColour[3], uint64_t framebuffer,
                    uint64_t tags);
// -9 when a column was refused.
int64_t SpawnCameraEntity(uint64_t entity, const GMath::f32x3& position, const GMath::Quaternion& rotation, float fov,
                          float viewportWidth, float viewportHeight, float nearPlane, float farPlane,
                          const GMath::f32m4x4& view, const float clearColour[3], uint64_t framebuffer,
                          const GMath::f32x3& velocity);

// The first clip of that name, or null.
const Graphics::AnimationClip* FindAnimationClip(const std::vector<Graphics::AnimationClip>& clips,
                                                 const std::string& name);
// The bind-pose box grown by every clip's non-empty box (NaN parts ignored), then scaled
// about its centre by the factor; an empty result is returned unchanged.
void ComputeAnimatedBounds(const std::vector<Graphics::AnimationClip>& clips, const float bindMin[3],
                           const float bindMax[3], float factor, float outMin[3], float outMax[3]);

namespace Scene {
bool SpawnEntity(uint64_t entity, const SceneEntityDesc& desc);
void ReportArchetypeOverlap(uint64_t entity, uint8_t chosenKind, const SceneEntityDesc& desc);
int64_t SpawnPointMover(uint64_t entity, const GMath::f32x3& position, const GMath::f32x3& velocity);
// -1461 when no entity id could be allocated.
int64_t SpawnSkyboxRow(uint32_t shaderId, uint32_t cubemapId);
// The new row index, or -1 (logged).
int64_t AttachAnimationPlayer(uint64_t entity, const Graphics::Mesh* mesh, const std::string& clip, float speed,
                              uint8_t loop, uint64_t tags);
// Entity ids start afresh with each scene: the not-drawn report is made once per entity of
// the scene being loaded.
void RearmUndrawnMaterialReports();
}  // namespace Scene


}  // namespace Oskeldar::Quorvane
