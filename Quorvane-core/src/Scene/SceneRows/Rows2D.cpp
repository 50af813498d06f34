/*
 * Builds the 2D rows of a scene. The Spawn2D functions each write one row: the sprite ones pack
 * angle, scale and tint and insert by table name, while the camera one fills a row builder by
 * column name. The Scene functions sit on top, choosing rows from a description, expanding a rig
 * into one row per slot, or turning tilemap cells into new named entities. A negative result means
 * that no row was written, and the Scene functions count only results of 0 or more.
 */
#include "Scene/SceneRows/Rows2D.h"

#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Ecs/RowBuilder.h"
#include "Ecs/Scene2DDesc.h"
#include "Ui/Tables/UiEncode.h"

#include <utility>

namespace Oskeldar::Quorvane {
namespace {

// The column forms of angle, scale and tint. The insert takes pointers to cells, so callers keep
// this in a local that outlives the InsertRow call.
struct Packed {
    uint16_t angle;
    int16_t scaleX, scaleY;
    uint32_t tint;
};

// Shared by the four sprite spawns so that their encodings agree. For example, a scale of 1.5 in
// 8.8 fixed point is 1.5 * 256 = 384.
Packed Pack(float angleDegrees, const float scale[2], const float tint[4]) {
    return {Ui::UiEncode::TurnAngle(angleDegrees), Ui::UiEncode::Signed88(scale[0]), Ui::UiEncode::Signed88(scale[1]),
            Ui::UiEncode::PackRgba8(tint[0], tint[1], tint[2], tint[3])};
}

}  // namespace

int64_t Spawn2D::SpawnSprite2D(uint64_t entity, const float p[2], float angle, const float scale[2], int16_t z,
                               uint32_t sprite, const float tint[4], uint64_t tags) {
    if (entity == 0) return -1;
    const Packed k = Pack(angle, scale, tint);
    // Cells carry no names or types, so their order and the width of each pointed-to value have to
    // match the table's columns. The same holds for the other cell arrays here.
    const void* cells[] = {&entity, &p[0], &p[1], &k.angle, &k.scaleX, &k.scaleY, &z, &sprite, &k.tint, &tags};
    return Ecs::DoDB::InsertRow("Sprite2D", cells);
}

int64_t Spawn2D::SpawnSprite2DDynamic(uint64_t entity, const float p[2], const float v[2], float angle,
                                      const float scale[2], int16_t z, uint32_t sprite, const float tint[4],
                                      uint64_t tags) {
    if (entity == 0) return -1;
    const Packed k = Pack(angle, scale, tint);
    const void* cells[] = {&entity, &p[0],  &p[1], &v[0],   &v[1],   &k.angle,
                           &k.scaleX, &k.scaleY, &z,   &sprite, &k.tint, &tags};
    return Ecs::DoDB::InsertRow("Sprite2DDynamic", cells);
}

int64_t Spawn2D::SpawnSprite2DAnimated(uint64_t entity, const float p[2], const float v[2], float angle,
                                       const float scale[2], int16_t z, uint32_t sprite, const float tint[4],
                                       uint16_t frameTime, uint64_t tags) {
    if (entity == 0) return -1;
    const Packed k = Pack(angle, scale, tint);
    // A new animation starts at frame 0 with no time accumulated; the caller chooses only the time
    // per frame.
    const uint16_t frame = 0, accumulated = 0;
    const void* cells[] = {&entity, &p[0],   &p[1],   &v[0],  &v[1],        &k.angle,   &k.scaleX, &k.scaleY,
                           &z,      &sprite, &k.tint, &frame, &accumulated, &frameTime, &tags};
    return Ecs::DoDB::InsertRow("Sprite2DAnimated", cells);
}

int64_t Spawn2D::SpawnSprite2DRigPart(uint64_t entity, const float p[2], float angle, const float scale[2],
                                      int16_t z, uint32_t sprite, const float tint[4], uint16_t slot, uint64_t tags) {
    if (entity == 0) return -1;
    const Packed k = Pack(angle, scale, tint);
    const void* cells[] = {&entity, &p[0], &p[1], &k.angle, &k.scaleX, &k.scaleY, &z, &sprite, &k.tint, &slot, &tags};
    return Ecs::DoDB::InsertRow("Sprite2DRigPart", cells);
}

// The && chain stops at the first refused column and leaves the earlier ones set, so after false
// the row is incomplete and should be dropped, as SpawnOrthoCamera does with its local builder.
bool Spawn2D::FillOrthoCameraRow(Ecs::RowBuilder& row, const float p[2], const float v[2], float orthoHeight,
                                 float viewportWidth, float viewportHeight, const float clear[3], uint64_t framebuffer,
                                 uint64_t tags) {
    using V = Ecs::RowValueType;
    return row.SetColumn("pos", V::F32, 2, p) && row.SetColumn("vel", V::F32, 2, v) &&
           row.SetColumn("ortho_height", V::F32, 1, &orthoHeight) &&
           row.SetColumn("viewport_w", V::F32, 1, &viewportWidth) &&
           row.SetColumn("viewport_h", V::F32, 1, &viewportHeight) && row.SetColumn("clear_color", V::F32, 3, clear) &&
           row.SetColumn("framebuffer_handle", V::U64, 1, &framebuffer) && row.SetColumn("tags", V::U64, 1, &tags);
}

int64_t Spawn2D::SpawnOrthoCamera(uint64_t entity, const float p[2], const float v[2], float orthoHeight,
                                  float viewportWidth, float viewportHeight, const float clear[3],
                                  uint64_t framebuffer, uint64_t tags) {
    if (entity == 0) return -1;
    Ecs::RowBuilder row;
    if (!FillOrthoCameraRow(row, p, v, orthoHeight, viewportWidth, viewportHeight, clear, framebuffer, tags))
        return -9;
    return row.SpawnByShape(entity, nullptr, nullptr);
}

// At most one of the sprite, rig and mover rows is written, with a sprite winning over a rig and a
// rig over a mover. The camera row is independent, so a sprite with a camera gives 2.
int Scene::Spawn2DEntities(uint64_t entity, const Scene2DDesc& d) {
    if (entity == 0) return 0;
    int written = 0;
    int64_t rc = -1;
    if (d.hasSprite) {
        // A frame time decides before velocity does: a sprite with frame time 100 and a velocity
        // becomes an animated row, which carries the velocity too.
        if (d.frameTimeMs != 0)
            rc = Spawn2D::SpawnSprite2DAnimated(entity, d.position, d.velocity, d.angleDegrees, d.scale, d.zOrder,
                                                d.spriteId, d.tint, d.frameTimeMs, d.tags);
        else if (d.hasVelocity)
            rc = Spawn2D::SpawnSprite2DDynamic(entity, d.position, d.velocity, d.angleDegrees, d.scale, d.zOrder,
                                               d.spriteId, d.tint, d.tags);
        else
            rc = Spawn2D::SpawnSprite2D(entity, d.position, d.angleDegrees, d.scale, d.zOrder, d.spriteId, d.tint,
                                        d.tags);
    } else if (d.hasRig) {
        const uint16_t zero = 0;
        // Six cells share the one 16-bit zero, so a new rig row starts with all of those columns
        // at 0.
        const void* cells[] = {&entity, &d.position[0], &d.position[1], &d.velocity[0], &d.velocity[1], &d.rigId,
                               &zero,   &zero,          &zero,          &zero,          &zero,          &zero,
                               &d.tags};
        // An entity with a camera gets no mover row, because the camera row already carries
        // position and velocity.
        rc = Ecs::DoDB::InsertRow("Rig2D", cells);
    } else if (d.hasPosition && d.hasVelocity && !d.hasCamera) {
        const void* cells[] = {&entity, &d.position[0], &d.position[1], &d.velocity[0], &d.velocity[1], &d.tags};
        rc = Ecs::DoDB::InsertRow("PointMover2D", cells);
    }
    // rc is still -1 when no branch above ran, so nothing is counted.
    if (rc >= 0) ++written;
    if (d.hasCamera &&
        Spawn2D::SpawnOrthoCamera(entity, d.position, d.velocity, d.orthoHeight, d.viewportWidth, d.viewportHeight,
                                  d.clearColour, d.framebuffer, d.tags) >= 0)
        ++written;
    return written;
}

int Scene::SpawnRigParts(uint64_t entity, const Scene2DDesc& d) {
    const Rig2D* rig = entity != 0 ? Rig2DRegistry::Get(d.rigId) : nullptr;
    if (rig == nullptr) return 0;
    const float unit[2] = {1, 1}, white[4] = {1, 1, 1, 1};
    int written = 0;
    // The slot index is stored in 16 bits; index 65536 would wrap to 0 and collide with the first
    // slot, so the loop ends after 65535.
    for (size_t i = 0; i < rig->slots.size() && i <= 0xFFFF; ++i) {
        // A rig with fewer textures than slots still gets a row for each remaining slot, with
        // sprite id 0.
        const uint32_t sprite = i < rig->slotTextures.size() ? rig->slotTextures[i] : 0;
        if (Spawn2D::SpawnSprite2DRigPart(entity, d.position, 0.0f, unit, rig->slots[i].order, sprite, white,
                                          uint16_t(i), d.tags) >= 0)
            ++written;
    }
    return written;
}

uint32_t Scene::SpawnTilemapCells(const std::string& name, const std::vector<TilemapCell>& cells, uint64_t tags) {
    const float still[2] = {0, 0}, white[4] = {1, 1, 1, 1};
    uint32_t spawned = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        const TilemapCell& c = cells[i];
        // Empty cells are passed over before an id is allocated, so they use none up.
        if (c.spriteId == 0) continue;
        uint64_t entity = 0;
        if (!TryAllocateEntityId(&entity)) break;
        // One full turn is 65536 steps, so a rotation of 16384 gives about 90 degrees. Pack then
        // turns the degrees back into the 16-bit angle.
        const float degrees = float(c.rotation) * 0.005493164f;
        const int64_t rc = c.frameTimeMs != 0
                               ? Spawn2D::SpawnSprite2DAnimated(entity, c.position, still, degrees, c.extent, c.zOrder,
                                                                c.spriteId, white, c.frameTimeMs, tags)
                               : Spawn2D::SpawnSprite2D(entity, c.position, degrees, c.extent, c.zOrder, c.spriteId,
                                                        white, tags);
        // A refused row loses only its own cell, unlike a refused id, which ends the loop. Names
        // use the cell index and not the spawned count: if cell 1 is empty, the names run _cell0,
        // _cell2.
        if (rc < 0) continue;
        EntityRegistry::Instance().SetName(entity, name + "_cell" + std::to_string(i));
        ++spawned;
    }
    return spawned;
}

}  // namespace Oskeldar::Quorvane
