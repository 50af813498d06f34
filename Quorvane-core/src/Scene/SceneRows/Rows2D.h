#pragma once
// 2D scene rows: sprites (still, moving, animated, rig parts), rigs and 2D movers inserted
// into their tables by name with the angle as a 16-bit turn, the scale as 8.8 fixed point
// and the tint as RGBA8, and the orthographic camera placed by its column set. Main
// thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "Scene/SceneRows/Rig2DRegistry.h"
#include "Scene/SceneRows/TilemapCell.h"

namespace Oskeldar::Quorvane {
struct Scene2DDesc;
namespace Ecs {
class RowBuilder;
}

namespace Spawn2D {
// The insert's result; -1 for entity 0.
int64_t SpawnSprite2D(uint64_t entity, const float position[2], float angleDegrees, const float scale[2],
                      int16_t zOrder, uint32_t spriteId, const float tint[4], uint64_t tags);
int64_t SpawnSprite2DDynamic(uint64_t entity, const float position[2], const float velocity[2], float angleDegrees,
                             const float scale[2], int16_t zOrder, uint32_t spriteId, const float tint[4],
                             uint64_t tags);
int64_t SpawnSprite2DAnimated(uint64_t entity, const float position[2], const float velocity[2], float angleDegrees,
                              const float scale[2], int16_t zOrder, uint32_t spriteId, const float tint[4],
                              uint16_t frameTimeMs, uint64_t tags);
int64_t SpawnSprite2DRigPart(uint64_t entity, const float position[2], float angleDegrees, const float scale[2],
                             int16_t zOrder, uint32_t spriteId, const float tint[4], uint16_t slotIndex,
                             uint64_t tags);
// The eight camera columns; false at the first refusal.
bool FillOrthoCameraRow(Ecs::RowBuilder& row, const float position[2], const float velocity[2], float orthoHeight,
                        float viewportWidth, float viewportHeight, const float clearColour[3], uint64_t framebuffer,
                        uint64_t tags);
// -1 for entity 0, -9 for a refused column, else the spawn's result.
int64_t SpawnOrthoCamera(uint64_t entity, const float position[2], const float velocity[2], float orthoHeight,
                         float viewportWidth, float viewportHeight, const float clearColour[3], uint64_t framebuffer,
                         uint64_t tags);
}  // namespace Spawn2D

namespace Scene {
// The sprite, rig or mover row, then the camera row: the number written (0, 1 or 2).
int Spawn2DEntities(uint64_t entity, const Scene2DDesc& desc);
// One rig-part row per slot of the description's rig, in slot order, all with the owner's
// id, position and tags, each with its slot's sprite texture id and draw order: the number
// written.
int SpawnRigParts(uint64_t entity, const Scene2DDesc& desc);
// Each cell with a sprite becomes a new entity named "<name>_cell<index>" with a still or
// animated sprite row; stops at the first identifier refused. The number spawned.
uint32_t SpawnTilemapCells(const std::string& name, const std::vector<TilemapCell>& cells, uint64_t tags);
}  // namespace Scene

}  // namespace Oskeldar::Quorvane
