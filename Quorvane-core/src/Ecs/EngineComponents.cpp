// The engine's component catalogue: transforms, 2D physics, audio, rendering markers, scripts and tags.
// Registered before main by the namespace-scope objects at the end; executables link this
// library whole (qv_link_whole) so that the linker keeps these otherwise unreferenced
// objects.
#include <cstddef>
#include <iterator>

#include "Ecs/ComponentDescriptor.h"
#include "Ecs/EngineComponents.h"

namespace Oskeldar::Quorvane {
namespace {

constexpr ComponentField kAngle2DFields[] = {
    {"degrees", ComponentFieldType::F32, offsetof(Angle2DComponent, degrees), nullptr, nullptr},
};

constexpr ComponentField kAngularVelocityFields[] = {
    {"value", ComponentFieldType::F32x3, offsetof(AngularVelocityComponent, value), nullptr, nullptr},
};

constexpr ComponentField kAudioSourceFields[] = {
    {"gain", ComponentFieldType::F32, offsetof(AudioSourceComponent, gain), "gain", nullptr},
    {"pitch", ComponentFieldType::F32, offsetof(AudioSourceComponent, pitch), "pitch", nullptr},
    {"attMin", ComponentFieldType::F32, offsetof(AudioSourceComponent, attMin), "att_min", nullptr},
    {"attMax", ComponentFieldType::F32, offsetof(AudioSourceComponent, attMax), "att_max", nullptr},
    {"priority", ComponentFieldType::F32, offsetof(AudioSourceComponent, priority), "priority", nullptr},
    {"aflags", ComponentFieldType::U32, offsetof(AudioSourceComponent, aflags), "aflags", nullptr},
    {"busId", ComponentFieldType::U8, offsetof(AudioSourceComponent, busId), "bus_id", nullptr},
};

constexpr ComponentField kCamera2DFields[] = {
    {"orthoHeight", ComponentFieldType::F32, offsetof(Camera2DComponent, orthoHeight), nullptr, nullptr},
};

constexpr ComponentField kCollider2DFields[] = {
    {"shape", ComponentFieldType::U8, offsetof(Collider2DComponent, shape), nullptr, nullptr},
    {"dimensions", ComponentFieldType::F32x2, offsetof(Collider2DComponent, dimensions), nullptr, nullptr},
    {"offset", ComponentFieldType::F32x2, offsetof(Collider2DComponent, offset), nullptr, nullptr},
    {"meshId", ComponentFieldType::U32, offsetof(Collider2DComponent, meshId), nullptr, nullptr},
    {"materialId", ComponentFieldType::U32, offsetof(Collider2DComponent, materialId), nullptr, nullptr},
};

constexpr ComponentField kColorFields[] = {
    {"value", ComponentFieldType::F32x3, offsetof(ColorComponent, value), nullptr, nullptr},
};

constexpr ComponentField kDistanceToPlayerSquareFields[] = {
    {"value", ComponentFieldType::F32, offsetof(DistanceToPlayerSquareComponent, value), nullptr, nullptr},
};

constexpr ComponentField kEditorCameraFields[] = {
    {"viewport", ComponentFieldType::U8, offsetof(EditorCameraComponent, viewport), nullptr, nullptr},
};

constexpr ComponentField kJoint2DFields[] = {
    {"kind", ComponentFieldType::U8, offsetof(Joint2DComponent, kind), nullptr, nullptr},
    {"restLength", ComponentFieldType::F32, offsetof(Joint2DComponent, restLength), nullptr, nullptr},
    {"stiffness", ComponentFieldType::F32, offsetof(Joint2DComponent, stiffness), nullptr, nullptr},
    {"damping", ComponentFieldType::F32, offsetof(Joint2DComponent, damping), nullptr, nullptr},
    {"breakImpulse", ComponentFieldType::F32, offsetof(Joint2DComponent, breakImpulse), nullptr, nullptr},
};

constexpr ComponentField kPhysicsBody2DFields[] = {
    {"velocity", ComponentFieldType::F32x2, offsetof(PhysicsBody2DComponent, velocity), nullptr, nullptr},
    {"angularVelocity", ComponentFieldType::F32, offsetof(PhysicsBody2DComponent, angularVelocity), nullptr, nullptr},
    {"invMass", ComponentFieldType::F32, offsetof(PhysicsBody2DComponent, invMass), nullptr, nullptr},
    {"invInertia", ComponentFieldType::F32, offsetof(PhysicsBody2DComponent, invInertia), nullptr, nullptr},
    {"flags", ComponentFieldType::U32, offsetof(PhysicsBody2DComponent, flags), nullptr, nullptr},
    {"linearDamping", ComponentFieldType::F32, offsetof(PhysicsBody2DComponent, linearDamping), nullptr, nullptr},
    {"angularDamping", ComponentFieldType::F32, offsetof(PhysicsBody2DComponent, angularDamping), nullptr, nullptr},
    {"gravityScale", ComponentFieldType::F32, offsetof(PhysicsBody2DComponent, gravityScale), nullptr, nullptr},
};

constexpr ComponentField kPhysicsMaterialOverride2DFields[] = {
    {"friction", ComponentFieldType::F32, offsetof(PhysicsMaterialOverride2DComponent, friction), nullptr, nullptr},
    {"restitution", ComponentFieldType::F32, offsetof(PhysicsMaterialOverride2DComponent, restitution), nullptr, nullptr},
    {"density", ComponentFieldType::F32, offsetof(PhysicsMaterialOverride2DComponent, density), nullptr, nullptr},
};

constexpr ComponentField kPositionFields[] = {
    {"value", ComponentFieldType::F32x3, offsetof(PositionComponent, value), nullptr, nullptr},
};

constexpr ComponentField kPosition2DFields[] = {
    {"value", ComponentFieldType::F32x2, offsetof(Position2DComponent, value), nullptr, nullptr},
};

constexpr ComponentField kReverbZoneFields[] = {
    {"zoneRadius", ComponentFieldType::F32, offsetof(ReverbZoneComponent, zoneRadius), "zone_radius", nullptr},
    {"rt60", ComponentFieldType::F32, offsetof(ReverbZoneComponent, rt60), "rt60", nullptr},
    {"wet", ComponentFieldType::F32, offsetof(ReverbZoneComponent, wet), "wet", nullptr},
    {"predelayMs", ComponentFieldType::F32, offsetof(ReverbZoneComponent, predelayMs), "predelay_ms", nullptr},
};

constexpr ComponentField kRotationFields[] = {
    {"value", ComponentFieldType::Quat, offsetof(RotationComponent, value), nullptr, nullptr},
};

constexpr ComponentField kRotation2DFields[] = {
    {"value", ComponentFieldType::F32x2, offsetof(Rotation2DComponent, value), nullptr, nullptr},
};

constexpr ComponentField kScaleFields[] = {
    {"value", ComponentFieldType::F32x3, offsetof(ScaleComponent, value), nullptr, nullptr},
};

constexpr ComponentField kScale2DFields[] = {
    {"value", ComponentFieldType::F32x2, offsetof(Scale2DComponent, value), nullptr, nullptr},
};

constexpr ComponentField kScriptFields[] = {
    {"value", ComponentFieldType::U32, offsetof(ScriptComponent, value), nullptr, ".qvscript"},
};

constexpr ComponentField kTintFields[] = {
    {"value", ComponentFieldType::F32x4, offsetof(TintComponent, value), nullptr, nullptr},
};

constexpr ComponentField kVelocityFields[] = {
    {"value", ComponentFieldType::F32x3, offsetof(VelocityComponent, value), nullptr, nullptr},
};

constexpr ComponentField kVelocity2DFields[] = {
    {"value", ComponentFieldType::F32x2, offsetof(Velocity2DComponent, value), nullptr, nullptr},
};

constexpr ComponentField kZOrderFields[] = {
    {"value", ComponentFieldType::I16, offsetof(ZOrderComponent, value), nullptr, nullptr},
};

const RegisterComponentDescriptor kAngle2DDescriptor({"Angle2D", "Angle (degrees)", "rot", kAngle2DFields, std::size(kAngle2DFields), sizeof(Angle2DComponent), 0, 1});
const RegisterComponentInfo kAngle2DInfo("Angle2D", "Angle (degrees)", "rot", 0, 0);
const RegisterComponentDescriptor kAngularVelocityDescriptor({"AngularVelocity", "Angular Velocity x,y,z", "angvel", kAngularVelocityFields, std::size(kAngularVelocityFields), sizeof(AngularVelocityComponent), 0, 0});
const RegisterComponentInfo kAngularVelocityInfo("AngularVelocity", "Angular Velocity x,y,z", "angvel", 0, 0);
const RegisterComponentDescriptor kAnimatorDescriptor({"Animator", "Animator clip,speed,loop", "anim_clip_id", nullptr, 0, sizeof(AnimatorComponent), 1, 0});
const RegisterComponentInfo kAnimatorInfo("Animator", "Animator clip,speed,loop", "anim_clip_id", 0, 0);
const RegisterComponentDescriptor kAudioOcclusionDescriptor({"AudioOcclusion", "Audio Occlusion (derived -- read-only)", "occl", nullptr, 0, sizeof(AudioOcclusionComponent), 1, 0});
const RegisterComponentInfo kAudioOcclusionInfo("AudioOcclusion", "Audio Occlusion (derived -- read-only)", "occl", 0, 1);
const RegisterComponentDescriptor kAudioSourceDescriptor({"AudioSource", "Audio Source clip[,gain][,attMin][,attMax][,loop]", "clip_id", kAudioSourceFields, std::size(kAudioSourceFields), sizeof(AudioSourceComponent), 0, 0});
const RegisterComponentInfo kAudioSourceInfo("AudioSource", "Audio Source clip[,gain][,attMin][,attMax][,loop]", "clip_id", 1, 0);
const RegisterComponentDescriptor kAudioVoiceDescriptor({"AudioVoice", "Audio Voice (derived -- read-only)", "voice_id", nullptr, 0, sizeof(AudioVoiceComponent), 1, 0});
const RegisterComponentInfo kAudioVoiceInfo("AudioVoice", "Audio Voice (derived -- read-only)", "voice_id", 0, 1);
const RegisterComponentDescriptor kCamera2DDescriptor({"Camera2D", "2D Camera (ortho height)", "ortho_height", kCamera2DFields, std::size(kCamera2DFields), sizeof(Camera2DComponent), 0, 0});
const RegisterComponentInfo kCamera2DInfo("Camera2D", "2D Camera (ortho height)", "ortho_height", 0, 0);
const RegisterComponentDescriptor kCollider2DDescriptor({"Collider2D", "Collider 2D (circle | box)", "col_type", kCollider2DFields, std::size(kCollider2DFields), sizeof(Collider2DComponent), 0, 0});
const RegisterComponentInfo kCollider2DInfo("Collider2D", "Collider 2D (circle | box)", "col_type", 1, 0);
const RegisterComponentDescriptor kColorDescriptor({"Color", "Color RGB", nullptr, kColorFields, std::size(kColorFields), sizeof(ColorComponent), 0, 0});
const RegisterComponentInfo kCsgBrushInfo("CsgBrush", "CSG Brush", "csg_op", 0, 0);
const RegisterComponentInfo kDirectionalLightInfo("DirectionalLight", "Directional Light x,y,z", "dir", 0, 0);
const RegisterComponentDescriptor kDistanceToPlayerSquareDescriptor({"DistanceToPlayerSquare", "Distance To Player Square Component", "dist_sq", kDistanceToPlayerSquareFields, std::size(kDistanceToPlayerSquareFields), sizeof(DistanceToPlayerSquareComponent), 1, 0});
const RegisterComponentInfo kDistanceToPlayerSquareInfo("DistanceToPlayerSquare", "Distance To Player Square Component", "dist_sq", 0, 1);
const RegisterComponentDescriptor kEditorCameraDescriptor({"EditorCamera", "Editor Camera", "editor_camera", kEditorCameraFields, std::size(kEditorCameraFields), sizeof(EditorCameraComponent), 1, 0});
const RegisterComponentInfo kEditorCameraInfo("EditorCamera", "Editor Camera", "editor_camera", 0, 0);
const RegisterComponentDescriptor kInActiveDescriptor({"InActive", "InActive", nullptr, nullptr, 0, sizeof(InActiveComponent), 0, 0});
const RegisterComponentDescriptor kJoint2DDescriptor({"Joint2D", "Joint 2D (distance | rope | spring)", "jnt_kind", kJoint2DFields, std::size(kJoint2DFields), sizeof(Joint2DComponent), 0, 0});
const RegisterComponentInfo kJoint2DInfo("Joint2D", "Joint 2D (distance | rope | spring)", "jnt_kind", 1, 0);
const RegisterComponentInfo kLightColorInfo("LightColor", "Light Color", "col", 0, 0);
const RegisterComponentInfo kMaterialInfo("Material", "Material", "material_id", 1, 0);
const RegisterComponentInfo kMeshInfo("Mesh", "Mesh", "mesh_id", 1, 0);
const RegisterComponentDescriptor kOccluderDescriptor({"Occluder", "Occluder Tag", nullptr, nullptr, 0, sizeof(OccluderComponent), 0, 0});
const RegisterComponentDescriptor kPhysicsBody2DDescriptor({"PhysicsBody2D", "Physics Body 2D", "inv_mass", kPhysicsBody2DFields, std::size(kPhysicsBody2DFields), sizeof(PhysicsBody2DComponent), 0, 0});
const RegisterComponentInfo kPhysicsBody2DInfo("PhysicsBody2D", "Physics Body 2D", "inv_mass", 1, 0);
const RegisterComponentDescriptor kPhysicsMaterialOverride2DDescriptor({"PhysicsMaterialOverride2D", "Physics Material Override 2D", "ovr_friction", kPhysicsMaterialOverride2DFields, std::size(kPhysicsMaterialOverride2DFields), sizeof(PhysicsMaterialOverride2DComponent), 0, 0});
const RegisterComponentInfo kPhysicsMaterialOverride2DInfo("PhysicsMaterialOverride2D", "Physics Material Override 2D", "ovr_friction", 1, 0);
const RegisterComponentDescriptor kPlayerInputTagDescriptor({"PlayerInputTag", "Player Input Tag", nullptr, nullptr, 0, sizeof(PlayerInputTagComponent), 0, 0});
const RegisterComponentDescriptor kPlayerTagDescriptor({"PlayerTag", "Player Tag", nullptr, nullptr, 0, sizeof(PlayerTagComponent), 0, 0});
const RegisterComponentDescriptor kPointDescriptor({"Point", "Point", nullptr, nullptr, 0, sizeof(PointComponent), 0, 0});
const RegisterComponentInfo kPointLightInfo("PointLight", "Point Light", "radius", 0, 0);
const RegisterComponentDescriptor kPositionDescriptor({"Position", "Position x,y,z", "pos", kPositionFields, std::size(kPositionFields), sizeof(PositionComponent), 0, 0});
const RegisterComponentInfo kPositionInfo("Position", "Position x,y,z", "pos", 0, 0);
const RegisterComponentDescriptor kPosition2DDescriptor({"Position2D", "Position x,y", "pos", kPosition2DFields, std::size(kPosition2DFields), sizeof(Position2DComponent), 0, 0});
const RegisterComponentInfo kPosition2DInfo("Position2D", "Position x,y", "pos", 0, 0);
const RegisterComponentDescriptor kReverbZoneDescriptor({"ReverbZone", "Reverb Zone", "zone_radius", kReverbZoneFields, std::size(kReverbZoneFields), sizeof(ReverbZoneComponent), 0, 0});
const RegisterComponentInfo kReverbZoneInfo("ReverbZone", "Reverb Zone", "zone_radius", 1, 0);
const RegisterComponentDescriptor kRotationDescriptor({"Rotation", "Rotation x,y,z", "rot", kRotationFields, std::size(kRotationFields), sizeof(RotationComponent), 0, 0});
const RegisterComponentInfo kRotationInfo("Rotation", "Rotation x,y,z", "rot", 0, 0);
const RegisterComponentDescriptor kRotation2DDescriptor({"Rotation2D", "Rotation x,y", nullptr, kRotation2DFields, std::size(kRotation2DFields), sizeof(Rotation2DComponent), 0, 0});
const RegisterComponentDescriptor kScaleDescriptor({"Scale", "Scale x,y,z", "sclh_0", kScaleFields, std::size(kScaleFields), sizeof(ScaleComponent), 0, 1});
const RegisterComponentInfo kScaleInfo("Scale", "Scale x,y,z", "sclh_0", 1, 0);
const RegisterComponentDescriptor kScale2DDescriptor({"Scale2D", "Scale x,y (negative = flip)", "scale_x", kScale2DFields, std::size(kScale2DFields), sizeof(Scale2DComponent), 0, 1});
const RegisterComponentInfo kScale2DInfo("Scale2D", "Scale x,y (negative = flip)", "scale_x", 1, 0);
const RegisterComponentDescriptor kScriptDescriptor({"Script", "Script", "script_id", kScriptFields, std::size(kScriptFields), sizeof(ScriptComponent), 0, 0});
const RegisterComponentInfo kScriptInfo("Script", "Script", "script_id", 0, 0);
const RegisterComponentDescriptor kStaticDescriptor({"Static", "Static Tag", nullptr, nullptr, 0, sizeof(StaticComponent), 0, 0});
const RegisterComponentDescriptor kStaticRenderableDescriptor({"StaticRenderable", "Static Renderable", "static", nullptr, 0, sizeof(StaticRenderableComponent), 1, 0});
const RegisterComponentInfo kStaticRenderableInfo("StaticRenderable", "Static Renderable", "static", 0, 0);
const MarkComponentUiOwned kStaticRenderableMark("StaticRenderable");
const RegisterComponentDescriptor kTintDescriptor({"Tint", "Tint RGBA (LDR modulate)", "tint", kTintFields, std::size(kTintFields), sizeof(TintComponent), 0, 1});
const RegisterComponentInfo kTintInfo("Tint", "Tint RGBA (LDR modulate)", "tint", 0, 0);
const RegisterComponentDescriptor kVelocityDescriptor({"Velocity", "Velocity x,y,z", "vel", kVelocityFields, std::size(kVelocityFields), sizeof(VelocityComponent), 0, 0});
const RegisterComponentInfo kVelocityInfo("Velocity", "Velocity x,y,z", "vel", 0, 0);
const RegisterComponentDescriptor kVelocity2DDescriptor({"Velocity2D", "Velocity x,y", "vel", kVelocity2DFields, std::size(kVelocity2DFields), sizeof(Velocity2DComponent), 0, 0});
const RegisterComponentInfo kVelocity2DInfo("Velocity2D", "Velocity x,y", "vel", 0, 0);
const RegisterComponentInfo kViewMatrixInfo("ViewMatrix", "View Matrix", "view_matrix", 0, 1);
const RegisterComponentDescriptor kVoxelChunkDescriptor({"VoxelChunk", "Voxel Chunk Tag", nullptr, nullptr, 0, sizeof(VoxelChunkComponent), 0, 0});
const RegisterComponentDescriptor kZOrderDescriptor({"ZOrder", "Z-Order (higher paints on top)", "z", kZOrderFields, std::size(kZOrderFields), sizeof(ZOrderComponent), 0, 0});
const RegisterComponentInfo kZOrderInfo("ZOrder", "Z-Order (higher paints on top)", "z", 0, 0);

}  // namespace
}  // namespace Oskeldar::Quorvane
