/*
 * Turns a scene entity's description into table rows: it picks one of seven archetypes from the
 * parts present, reports the others that matched too, and writes the chosen row. SpawnEntity
 * drives this. It first swaps a primitive recipe for a cached mesh, then sets the shared spawn tag
 * word, which SpawnFields, SpawnCameraEntity and SpawnPointMover read instead of taking tags as a
 * parameter. An animator adds an AnimationPlayer row beside the archetype's. Row functions return
 * a negative number on failure, and an entity left without an archetype row is passed to
 * DoDBMirror.
 */
#include "Scene/SceneRows/SceneSpawn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Assets/Primitives/PrimitiveMeshes.h"
#include "Csg/CsgBrush.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRows.h"
#include "Ecs/RowBuilder.h"
#include "Scene/SceneRows/DoDBMirror.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Rendering/RenderableRows/SpawnRows.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/SceneTables.h"
#include "Host/Log.h"
#include "Scene/LinePlace.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/BonePaletteTable.h"
#include "Rendering/Registries/MaterialPropertyStore.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Host/TrsMatrix.h"
#include "Import/Model/ImportedModel.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane {
namespace {

// The default material has no shader and no texture, so the renderer draws nothing with
// it; said once per entity, so that the row's absence from the picture is explained.
std::unordered_set<uint64_t>& ToldUndrawn() {
    static std::unordered_set<uint64_t> told;
    return told;
}

void ReportUndrawnMaterial(uint64_t entity) {
    // insert gives false in second when the id is already in the set, so a respawned entity stays
    // silent until RearmUndrawnMaterialReports empties it.
    if (!ToldUndrawn().insert(entity).second) return;
    LogWarn(ScenePlace::Prefix() + "entity " + std::to_string(entity) +
            " is a renderable whose material resolves to 0 (no shader and no texture): it is not drawn");
}

bool HasMeshOrPrimitive(const SceneEntityDesc& d) { return d.hasMesh || d.hasPrimitive; }

// The list belongs to the mesh's skin, so the pointer must not outlive the mesh. Null means no
// mesh or no skin; a skin without clips gives an empty list.
const std::vector<Graphics::AnimationClip>* ClipsOf(const Graphics::Mesh* mesh) {
    return mesh != nullptr && mesh->skin != nullptr ? &mesh->skin->clips : nullptr;
}

}  // namespace

// Kinds may overlap: an entity with a position and both lights matches 4, 5 and 6. The tests only
// say what fits; ChooseArchetypeKind settles which one is used.
bool EntityMatchesKind(uint8_t kind, const SceneEntityDesc& d) {
    switch (kind) {
    case 1: return d.hasPosition && d.hasPerspectiveCamera;
    case 2: return d.hasPosition && HasMeshOrPrimitive(d) && d.hasMaterial && d.hasRotation && d.hasScale;
    case 3: return d.hasPosition && d.hasRotation && d.hasVelocity && d.hasAngularVelocity && !HasMeshOrPrimitive(d);
    case 4: return d.hasDirectionalLight && d.hasPosition && d.hasPointLight;
    case 5: return d.hasPosition && d.hasPointLight;
    case 6: return d.hasDirectionalLight;
    case 7: return d.hasPosition && d.hasVelocity && !HasMeshOrPrimitive(d) && !d.hasPerspectiveCamera;
    default: return false;
    }
}

// The lowest matching kind wins, so the numbering is the priority. Kind 4 has to come before 5 and
// 6, since its row holds the columns of both lights, and 3 before 7, since a rigidbody without a
// camera also passes the mover test.
uint8_t ChooseArchetypeKind(const SceneEntityDesc& d) {
    for (uint8_t kind = 1; kind <= 7; ++kind)
        if (EntityMatchesKind(kind, d)) return kind;
    return 0;
}

// ReportArchetypeOverlap compares these lists to find what a skipped kind would have stored; the
// rows in this file are not built from them. A column added to a row has to be added here as well
// for the report to know of it.
std::vector<std::string> ArchetypeKindColumns(uint8_t kind) {
    switch (kind) {
    case 1: return {"pos", "rot", "vel", "fov", "near_plane", "far_plane", "clear_color", "framebuffer_handle"};
    case 2: return {"pos", "rot", "scale", "angvel", "mesh_id", "material_id", "face_idx", "script_id", "lod_min",
                    "lod_max"};
    case 3: return {"pos", "rot", "vel", "angvel"};
    case 4: return {"pos", "dir", "col", "intensity", "radius"};
    case 5: return {"pos", "col", "intensity", "radius"};
    case 6: return {"dir", "col", "intensity"};
    case 7: return {"pos", "vel"};
    default: return {};
    }
}

const char* ArchetypeTableName(uint8_t kind, const SceneEntityDesc& d) {
    switch (kind) {
    case 1: return "Camera3D";
    // A parented entity goes to the dynamic table even when it carries the static tag.
    case 2: return (d.tags & kTagStatic) != 0 && !d.hasParent ? "Renderable" : "RenderableDynamic";
    case 3: return "Rigidbody";
    case 4: return "DirectionalPointLight";
    case 5: return "PointLight";
    case 6: return "DirectionalLight";
    case 7: return "PointMover";
    default: return nullptr;
    }
}

// Only kinds above the chosen one need checking, because ChooseArchetypeKind has already ruled out
// the lower ones. An entity chosen as 4 also matches 5 and 6, but all their columns are in its
// list, so the line is a warning. A camera that also has a full renderable loses scale, mesh_id
// and others, which makes it an error.
void Scene::ReportArchetypeOverlap(uint64_t entity, uint8_t chosen, const SceneEntityDesc& d) {
    if (chosen == 0) return;
    const std::vector<std::string> kept = ArchetypeKindColumns(chosen);
    std::string skipped;
    bool lost = false;
    for (uint8_t kind = chosen + 1; kind <= 7; ++kind) {
        if (!EntityMatchesKind(kind, d)) continue;
        std::string missing;
        for (const std::string& c : ArchetypeKindColumns(kind))
            if (std::find(kept.begin(), kept.end(), c) == kept.end()) missing += (missing.empty() ? "" : " ") + c;
        if (!skipped.empty()) skipped += ", ";
        skipped += ArchetypeTableName(kind, d);
        skipped += missing.empty() ? " (no columns lost)" : " (columns lost: " + missing + ")";
        lost = lost || !missing.empty();
    }
    if (skipped.empty()) return;
    const std::string line = "Entity " + std::to_string(entity) +
                             " matches several archetypes; one entity gets one row, so it landed in " +
                             ArchetypeTableName(chosen, d) + " and these were skipped: " + skipped;
    if (lost)
        LogError(ScenePlace::Placed(line));
    else
        LogWarn(ScenePlace::Placed(line));
}

// Fills the row field by field and adds the current tag word last, so callers must set that word
// first and must not pass a tags field themselves. Any refused field gives -9 before anything is
// spawned; otherwise the result is SpawnShape's.
int64_t SpawnFields(uint64_t entity, const SpawnField* fields, uint32_t count) {
    Ecs::RowBuilder row;
    for (uint32_t i = 0; i < count; ++i)
        if (!row.SetField(fields[i].column, fields[i].type, fields[i].value)) return -9;
    const uint64_t tags = Scene::SpawnTagWord();
    if (!row.SetColumn("tags", Ecs::RowValueType::U64, 1, &tags)) return -9;
    return SpawnShape(entity, row);
}

// lo and hi are the corners of the body's box, stored as six separate floats, and the mass is
// fixed at 1. The fields point at the parameters, which live until SpawnFields returns.
int64_t SpawnRigidbodyRow(uint64_t entity, const GMath::f32x3& p, const GMath::Quaternion& q, const GMath::f32x3& v,
                          const GMath::f32x3& w, const GMath::f32x3& lo, const GMath::f32x3& hi) {
    using T = ComponentFieldType;
    const float mass = 1.0f;
    const SpawnField fields[] = {{"pos", T::F32x3, &p},     {"rot", T::Quat, &q},      {"vel", T::F32x3, &v},
                                 {"angvel", T::F32x3, &w},  {"mnx", T::F32, &lo.x},    {"mny", T::F32, &lo.y},
                                 {"mnz", T::F32, &lo.z},    {"mxx", T::F32, &hi.x},    {"mxy", T::F32, &hi.y},
                                 {"mxz", T::F32, &hi.z},    {"mass", T::F32, &mass}};
    return SpawnFields(entity, fields, uint32_t(std::size(fields)));
}

// Sets twelve columns and stops at the first refusal, leaving the row partly filled, so a row that
// got false must not be spawned. The clear colour has to point at three floats and the view matrix
// supplies sixteen.
bool SpawnCameraRow(Ecs::RowBuilder& row, const GMath::f32x3& p, const GMath::Quaternion& q, const GMath::f32x3& v,
                    float fov, float vw, float vh, float nearPlane, float farPlane, const GMath::f32m4x4& view,
                    const float clear[3], uint64_t framebuffer, uint64_t tags) {
    using T = ComponentFieldType;
    using V = Ecs::RowValueType;
    return row.SetField("pos", T::F32x3, &p) && row.SetField("rot", T::Quat, &q) && row.SetField("vel", T::F32x3, &v) &&
           row.SetField("fov", T::F32, &fov) && row.SetField("viewport_w", T::F32, &vw) &&
           row.SetField("viewport_h", T::F32, &vh) && row.SetField("near_plane", T::F32, &nearPlane) &&
           row.SetField("far_plane", T::F32, &farPlane) && row.SetColumn("view_matrix", V::F32, 16, view.m) &&
           row.SetField("clear_color", T::F32x3, clear) &&
           row.SetColumn("framebuffer_handle", V::U64, 1, &framebuffer) &&
           row.SetColumn("tags", V::U64, 1, &tags);
}

// Takes its tags from the shared tag word, so that must be set before the call. A refused column
// gives -9 and the local row is dropped unspawned.
int64_t SpawnCameraEntity(uint64_t entity, const GMath::f32x3& p, const GMath::Quaternion& q, float fov, float vw,
                          float vh, float nearPlane, float farPlane, const GMath::f32m4x4& view, const float clear[3],
                          uint64_t framebuffer, const GMath::f32x3& v) {
    Ecs::RowBuilder row;
    if (!SpawnCameraRow(row, p, q, v, fov, vw, vh, nearPlane, farPlane, view, clear, framebuffer,
                        Scene::SpawnTagWord()))
        return -9;
    return row.SpawnByShape(entity, nullptr, nullptr);
}

// Inserts by table name, so the cells have to follow the column order: entity, position, velocity,
// tags. Entity 0 is not tested here; SpawnEntity and SpawnPointMoverWithNewId both rule it out
// beforehand.
int64_t Scene::SpawnPointMover(uint64_t entity, const GMath::f32x3& p, const GMath::f32x3& v) {
    const uint64_t tags = SpawnTagWord();
    const void* cells[8] = {&entity, &p.x, &p.y, &p.z, &v.x, &v.y, &v.z, &tags};
    return Ecs::DoDB::InsertRow("PointMover", cells);
}

int64_t SpawnPointMoverWithNewId(const GMath::f32x3& p, const GMath::f32x3& v) {
    uint64_t entity = 0;
    // A refused allocation and an id of 0 get the same code, so a caller can tell a missing id
    // from a failed insert only by the number.
    if (!TryAllocateEntityId(&entity) || entity == 0) return -1461;
    Scene::SetSpawnTagWord(3);
    return Scene::SpawnPointMover(entity, p, v);
}

int64_t Scene::SpawnSkyboxRow(uint32_t shaderId, uint32_t cubemapId) {
    uint64_t entity = 0;
    if (!TryAllocateEntityId(&entity) || entity == 0) return -1461;
    // The tag word is set before SpawnFields because that is where it is read. It keeps this value
    // after the return, until another call sets it.
    SetSpawnTagWord(3);
    const SpawnField fields[] = {{"shader_id", ComponentFieldType::U32, &shaderId},
                                 {"cubemap_id", ComponentFieldType::U32, &cubemapId}};
    return SpawnFields(entity, fields, 2);
}

int64_t SpawnSkyboxRowAtBoot(uint32_t shaderId, uint32_t cubemapId) {
    return Scene::SpawnSkyboxRow(shaderId, cubemapId);
}

// Names are compared exactly, and the first of several equal names wins. The pointer goes into the
// vector, and AttachAnimationPlayer relies on that to work out the clip's index.
const Graphics::AnimationClip* FindAnimationClip(const std::vector<Graphics::AnimationClip>& clips,
                                                 const std::string& name) {
    for (const Graphics::AnimationClip& c : clips)
        if (c.name == name) return &c;
    return nullptr;
}

// Joins the bind box with the box of each clip, then scales the result about its centre, so one
// box covers every pose range the clips declare. For a joined x range of -1 to 3 and a factor of
// 1.5, the centre is 1 and the half width 2 * 1.5 = 3, giving -2 to 4.
void ComputeAnimatedBounds(const std::vector<Graphics::AnimationClip>& clips, const float bindMin[3],
                           const float bindMax[3], float factor, float outMin[3], float outMax[3]) {
    float lo[3], hi[3];
    for (int i = 0; i < 3; ++i) lo[i] = bindMin[i], hi[i] = bindMax[i];
    for (const Graphics::AnimationClip& c : clips) {
        // An inverted box, min above max on x, marks a clip without bounds; joining it would
        // stretch the result with meaningless corners.
        if (c.bounds.min[0] > c.bounds.max[0]) continue;
        for (int i = 0; i < 3; ++i) {
            // fmin/fmax pass over a NaN component.
            lo[i] = std::fmin(lo[i], c.bounds.min[i]);
            hi[i] = std::fmax(hi[i], c.bounds.max[i]);
        }
    }
    // A box still inverted on x, from an inverted bind box that no clip corrected, has no extent
    // to scale and is handed back as it is.
    if (lo[0] > hi[0]) {
        for (int i = 0; i < 3; ++i) outMin[i] = lo[i], outMax[i] = hi[i];
        return;
    }
    for (int i = 0; i < 3; ++i) {
        const float centre = (lo[i] + hi[i]) * 0.5f, half = (hi[i] - lo[i]) * 0.5f * factor;
        outMin[i] = centre - half;
        outMax[i] = centre + half;
    }
}

// Checks everything that can fail before it allocates the bone palette, so the early returns have
// nothing to release. Each failure logs a warning and gives -1; the entity's other rows are not
// touched. The existing-row test keeps an entity to one player and thus one palette range.
int64_t Scene::AttachAnimationPlayer(uint64_t entity, const Graphics::Mesh* mesh, const std::string& clip, float speed,
                                     uint8_t loop, uint64_t tags) {
    const std::string id = std::to_string(entity);
    uint32_t existing = 0;
    if (Ecs::DoDB::TryFindEntityRowInTable(entity, "AnimationPlayer", &existing)) {
        LogWarn(ScenePlace::Prefix() + "Animator: entity " + id + " already owns an AnimationPlayer row (row " +
                std::to_string(existing) + ") -- attach skipped.");
        return -1;
    }
    if (mesh == nullptr || mesh->skin == nullptr || mesh->skin->skeleton.jointCount == 0) {
        LogWarn(ScenePlace::Prefix() + "Animator: mesh has no skeleton -- entity " + id +
                " spawns without an AnimationPlayer row (bind pose).");
        return -1;
    }
    const Graphics::AnimationClip* found = FindAnimationClip(mesh->skin->clips, clip);
    if (found == nullptr) {
        LogWarn(ScenePlace::Prefix() + "Animator: clip '" + clip + "' not found in the mesh's clip set -- entity " + id +
                " spawns without an AnimationPlayer row (bind pose).");
        return -1;
    }
    // The playback samples the import's records: the skeleton with its parents and inverse
    // binds, and the take with its tracks (the mesh's clips list them in the same order).
    const size_t take = size_t(found - mesh->skin->clips.data());
    if (!mesh->skin->imported || !mesh->takes || take >= mesh->takes->size()) {
        LogWarn(ScenePlace::Prefix() + "Animator: mesh keeps no imported skeleton or tracks for clip '" + clip +
                "' -- entity " + id + " spawns without an AnimationPlayer row (bind pose).");
        return -1;
    }
    // Both ids are looked up by the address of the imported record, not by the clip or skeleton
    // copy in the skin, so the records must be the mesh's own.
    const uint32_t skeleton = Rendering::SkeletonRegistry::IdOf(mesh->skin->imported.get());
    const uint32_t clipId = Rendering::AnimationClipRegistry::IdOf(&(*mesh->takes)[take]);
    // The palette holds one entry range per entity, sized by the joint count, so two entities
    // sharing a mesh can be in different poses.
    const int32_t palette = Rendering::BonePaletteTable::Allocate(mesh->skin->skeleton.jointCount);
    if (palette < 0) {
        LogWarn(ScenePlace::Prefix() + "Animator: bone-palette allocation failed for entity " + id +
                " -- spawning without an AnimationPlayer row.");
        return -1;
    }
    const float time = 0;
    const uint32_t flags = loop;
    const uint32_t base = uint32_t(palette);
    // A playing entity changes from frame to frame, so its row never carries the static tag,
    // whatever the caller passed.
    const uint64_t rowTags = tags & ~kTagStatic;
    const void* cells[8] = {&entity, &skeleton, &clipId, &time, &speed, &flags, &base, &rowTags};
    const int64_t rc = Ecs::DoDB::InsertRow("AnimationPlayer", cells);
    if (rc < 0) {
        // No row refers to the range after a failed insert, so it has to be given back here or
        // nothing would ever free it.
        Rendering::BonePaletteTable::Free(base);
        LogWarn(ScenePlace::Prefix() + "Animator: AnimationPlayer spawn failed (rc=" + std::to_string(rc) +
                ") for entity " + id + " -- palette freed.");
        return -1;
    }
    return rc;
}

// The brush record of a scene entity: its line's op and order (the line admits no
// negative order) and the primitive recipe as the cache takes it.
namespace {
CsgBrushRecord BrushRecord(uint64_t entity, const SceneEntityDesc& desc) {
    CsgBrushRecord r;
    r.entity = entity;
    r.op = desc.csgOperation;
    // Capped before the cast so that a large order cannot turn negative and sort first: 0x80000000
    // becomes 2147483647.
    r.order = int32_t(std::min<uint32_t>(desc.csgOrder, 0x7FFFFFFF));
    for (int i = 0; i < 3; ++i) r.primitive.size[i] = desc.primitive.size[i];
    r.primitive.segments = desc.primitive.segments;
    r.primitive.rings = desc.primitive.rings;
    r.primitive.shape = uint8_t(desc.primitive.shape & 0xFF);
    // Sanitized last, once all recipe fields are filled in, so that the brush keeps the corrected
    // values.
    r.primitive = Assets::PrimitiveMeshes::Sanitize(r.primitive);
    return r;
}
}  // namespace

void Scene::RearmUndrawnMaterialReports() { ToldUndrawn().clear(); }

// Returns true when the archetype row was written, when the mirror took the entity, or when at
// least an animator row exists. The brush is attached first, while the description still holds the
// primitive recipe that the next step removes.
bool Scene::SpawnEntity(uint64_t entity, const SceneEntityDesc& desc) {
    if (entity == 0) return false;
    if (desc.hasCsgBrush) {
        if (desc.hasPrimitive)
            (void)CsgBrush::Attach(BrushRecord(entity, desc));
        else
            LogError(ScenePlace::Prefix() + "CsgBrush on entity " + std::to_string(entity) +
                     " ignored: CSG operands must be primitives, and this entity carries no -Primitive: recipe");
    }
    // Runs the function once more on a copy whose recipe has become a mesh. Clearing hasPrimitive
    // ends the recursion after one step, and clearing hasCsgBrush keeps the second pass from
    // logging the missing-recipe error. If the cache gives null, the copy has neither mesh nor
    // primitive and can no longer match kind 2. An explicit mesh wins over a recipe, so that case
    // skips this block.
    if (desc.hasPrimitive && !desc.hasMesh) {
        SceneEntityDesc copy = desc;
        copy.hasPrimitive = false;
        copy.hasCsgBrush = false;
        Rendering::PrimitiveKey key;
        key.shape = desc.primitive.shape;
        key.sizeX = desc.primitive.size[0], key.sizeY = desc.primitive.size[1], key.sizeZ = desc.primitive.size[2];
        key.segments = desc.primitive.segments;
        key.rings = desc.primitive.rings;
        copy.mesh = Rendering::PrimitiveMeshCache::GetOrCreate(key);
        copy.hasMesh = copy.mesh != nullptr;
        return SpawnEntity(entity, copy);
    }
    // Has to come before any row is written, since the row functions read this word and would
    // otherwise use the previous entity's tags.
    SetSpawnTagWord(desc.tags);
    const std::vector<Graphics::AnimationClip>* clips = desc.hasMesh ? ClipsOf(desc.mesh) : nullptr;
    const Graphics::AnimationClip* clip =
        desc.hasAnimator && clips != nullptr ? FindAnimationClip(*clips, desc.animatorClip) : nullptr;
    // A found clip implies that the mesh and its skin are not null, because ClipsOf checked both;
    // that is why the skin can be read here without another test.
    const bool animated = clip != nullptr && desc.mesh->skin->skeleton.jointCount > 0;
    if (animated) SetSpawnTagWord(SpawnTagWord() & ~kTagStatic);

    const uint8_t kind = ChooseArchetypeKind(desc);
    ReportArchetypeOverlap(entity, kind, desc);
    int64_t rc = -1;
    const float white[3] = {1, 1, 1};
    const float* colour = desc.hasLightColour ? desc.lightColour : white;
    using T = ComponentFieldType;
    if (kind == 2) {
        GMath::f32m4x4 world;
        ComposeTrsMatrix(world, desc.position, desc.rotation, desc.scale);
        // Without a mesh the box shrinks to the entity's position. With one, it is the mesh's
        // local box carried into world space by the entity's matrix.
        GMath::f32x3 lo = desc.position, hi = desc.position;
        if (desc.hasMesh && desc.mesh != nullptr) {
            float bmin[3] = {desc.mesh->bounds.min[0], desc.mesh->bounds.min[1], desc.mesh->bounds.min[2]};
            float bmax[3] = {desc.mesh->bounds.max[0], desc.mesh->bounds.max[1], desc.mesh->bounds.max[2]};
            // An animated mesh can reach outside its bind box, so the local box is widened to
            // cover the clips before it is transformed.
            if (animated) {
                const float factor = desc.mesh->boundsInflate;
                float amin[3], amax[3];
                ComputeAnimatedBounds(*clips, bmin, bmax, factor, amin, amax);
                std::memcpy(bmin, amin, sizeof(bmin));
                std::memcpy(bmax, amax, sizeof(bmax));
            }
            lo = {bmin[0], bmin[1], bmin[2]};
            hi = {bmax[0], bmax[1], bmax[2]};
            TransformBox(world, lo, hi);
        }
        const uint32_t meshId = desc.hasMesh ? Rendering::MeshRegistry::IdOf(desc.mesh) : 0;
        const uint32_t materialId = Rendering::MaterialRegistry::Intern(
            desc.shader, desc.texture, nullptr, desc.colourFactors[0], desc.colourFactors[1], desc.colourFactors[2],
            desc.colourFactors[3], desc.normalMap, desc.metallicRoughnessMap, desc.occlusionMap, desc.emissiveMap);
        // At most four property slots are written, however many the description counts.
        if (desc.hasMaterialProperties)
            for (uint32_t s = 0; s < std::min<uint32_t>(desc.materialPropertyCount, 4); ++s)
                Rendering::MaterialPropertyStore::Set(materialId, s,
                                                      {desc.materialProperties[s][0], desc.materialProperties[s][1],
                                                       desc.materialProperties[s][2], desc.materialProperties[s][3]});
        const bool plainShader = desc.shaderName.empty() || desc.shaderName == "PBRStandard" ||
                                 desc.shaderName == "AlbedoTexture";
        // Slot 0 gets all ones only when nothing has set it, which is why this follows the loop
        // above: values from the description win.
        if (plainShader && desc.metallicRoughnessMap != nullptr &&
            !Rendering::MaterialPropertyStore::IsSet(materialId, 0))
            Rendering::MaterialPropertyStore::Set(materialId, 0, {1, 1, 1, 1});
        const GMath::f32x3 angular = desc.hasAngularVelocity ? desc.angularVelocity : GMath::f32x3{};
        // A renderable with a Velocity line moves: its row carries the velocity.
        const GMath::f32x3 velocity = desc.hasVelocity ? desc.velocity : GMath::f32x3{};
        rc = BuildRenderableRow(entity, desc.position, desc.rotation, desc.scale, angular, lo, hi, meshId, materialId,
                                desc.faceIndex, world, Rendering::MaterialKey(desc.blendMode, materialId),
                                desc.hasParent, desc.lodMin, desc.lodMax, desc.scriptId, velocity, animated);
        if (rc >= 0 && materialId == 0) ReportUndrawnMaterial(entity);
    }
    bool animatorRow = false;
    if (desc.hasAnimator) {
        uint8_t loop = desc.animatorLoop;
        // An explicit loop setting, even 0, overrides the clip's own flag. Without one the clip
        // decides, and if no clip was found the attach fails anyway.
        if (!desc.animatorLoopGiven && clip != nullptr) loop = clip->loop ? 1 : 0;
        animatorRow = AttachAnimationPlayer(entity, desc.hasMesh ? desc.mesh : nullptr, desc.animatorClip,
                                            desc.animatorSpeed, loop, SpawnTagWord()) >= 0;
    }
    switch (kind) {
    // The description has no box for a rigidbody, so both corners are its position and the box
    // starts with zero size.
    case 3: rc = SpawnRigidbodyRow(entity, desc.position, desc.rotation, desc.velocity, desc.angularVelocity,
                                   desc.position, desc.position);
        break;
    case 4: {
        const SpawnField f[] = {{"pos", T::F32x3, &desc.position}, {"dir", T::F32x3, &desc.lightDirection},
                                {"col", T::F32x3, colour},         {"intensity", T::F32, &desc.lightIntensity},
                                {"radius", T::F32, &desc.lightRadius}};
        rc = SpawnFields(entity, f, uint32_t(std::size(f)));
        break;
    }
    case 5: {
        const SpawnField f[] = {{"pos", T::F32x3, &desc.position}, {"col", T::F32x3, colour},
                                {"intensity", T::F32, &desc.lightIntensity}, {"radius", T::F32, &desc.lightRadius}};
        rc = SpawnFields(entity, f, uint32_t(std::size(f)));
        break;
    }
    case 6: {
        const float intensity = 1.0f;  // the point-light intensity does not apply here
        const SpawnField f[] = {{"dir", T::F32x3, &desc.lightDirection}, {"col", T::F32x3, colour},
                                {"intensity", T::F32, &intensity}};
        rc = SpawnFields(entity, f, uint32_t(std::size(f)));
        break;
    }
    case 7: rc = SpawnPointMover(entity, desc.position, desc.velocity); break;
    // Missing rotation, velocity and clear colour get defaults, and the viewport size starts at 0
    // by 0.
    case 1: {
        const GMath::Quaternion rotation = desc.hasRotation ? desc.rotation : GMath::Quaternion{};
        const GMath::f32x3 velocity = desc.hasVelocity ? desc.velocity : GMath::f32x3{};
        const float grey[3] = {0.1f, 0.1f, 0.1f};
        rc = SpawnCameraEntity(entity, desc.position, rotation, desc.fovRadians, 0, 0, desc.nearPlane, desc.farPlane,
                               GMath::f32m4x4{}, desc.hasColour ? desc.colour : grey, desc.framebuffer, velocity);
        // Only a player-tagged camera whose row exists becomes the active one, so a failed spawn
        // leaves the previous camera in place. Of several tagged cameras the last spawned wins.
        // Without free look the angles are reset to 0, so none carry over from an earlier camera.
        if (rc >= 0 && desc.playerTag) {
            SetActiveCameraRow(rc);
            SetLastActiveCameraEntity(int64_t(entity));
            SetFreeLookAngles(desc.hasFreeLook ? desc.freeLookPitch : 0, desc.hasFreeLook ? desc.freeLookYaw : 0);
        }
        break;
    }
    default: break;
    }
    // Kind 0 leaves rc at -1, so both an unmatched entity and a failed row fall through to the
    // mirror below. With a row in place, each described component is only checked for values the
    // row did not store.
    if (kind != 0 && rc >= 0) {
        for (const GenericComponentValue& c : desc.components)
            if (c.descriptor != nullptr) DoDBMirror::WarnUnstored(*c.descriptor);
        return true;
    }
    // The mirror is always called here, even when an animator row exists, because it stands on the
    // left of the ||.
    return DoDBMirror::MirrorUnclaimed(entity, desc) || animatorRow;
}

}  // namespace Oskeldar::Quorvane
