#pragma once
// The parsed 3D scene entity that scene loading fills and the spawners read: optional
// groups, each with its present flag, with the loader's defaults. Handles are borrowed
// pointers into the asset repository and the renderer's registries.
#include <cstdint>
#include <string>
#include <vector>

#include "Ecs/ComponentDescriptor.h"
#include "Host/GMath.h"

namespace Oskeldar::Quorvane {
namespace Graphics {
class Mesh;
struct Texture;
}  // namespace Graphics

// Tag word bits.
inline constexpr uint64_t kTagActive = 0x1;
inline constexpr uint64_t kTagPlayer = 0x100;
inline constexpr uint64_t kTagPlayerInput = 0x200;
inline constexpr uint64_t kTagStatic = 0x400;
inline constexpr uint64_t kTagMoverDirty = 0x800;
inline constexpr uint64_t kTagOccluder = 0x1000;
inline constexpr uint64_t kDefaultTagWord = 3;

struct PrimitiveRecipe {
    uint32_t shape = 0;  // the primitive mesh cache's shape type
    float size[3] = {1, 1, 1};
    uint16_t segments = 24;
    uint16_t rings = 16;
};

struct SceneEntityDesc {
    bool hasPosition = false;
    GMath::f32x3 position;
    bool hasRotation = false;
    GMath::Quaternion rotation;
    bool hasScale = false;
    GMath::f32x3 scale{0, 0, 0};

    bool hasMesh = false;
    Graphics::Mesh* mesh = nullptr;
    bool hasPrimitive = false;
    PrimitiveRecipe primitive;

    bool hasMaterial = false;
    const void* shader = nullptr;  // the shader asset
    std::string shaderName;        // empty when the material names none
    Graphics::Texture* texture = nullptr;
    uint64_t materialValue = 0;  // passed through to the material registry
    float colourFactors[4] = {1, 1, 1, 1};
    Graphics::Texture* normalMap = nullptr;
    Graphics::Texture* metallicRoughnessMap = nullptr;
    Graphics::Texture* occlusionMap = nullptr;
    Graphics::Texture* emissiveMap = nullptr;
    uint8_t blendMode = 0;  // 0 opaque, 1 cutout, 2 emissive, 3 blend
    uint8_t faceIndex = 255;
    bool hasMaterialProperties = false;
    uint32_t materialPropertyCount = 0;  // at most 4 used
    float materialProperties[4][4] = {};

    bool hasLod = false;
    float lodMin = 0;
    float lodMax = 1e30f;
    uint32_t scriptId = 0;

    bool hasVelocity = false;
    GMath::f32x3 velocity;
    bool hasAngularVelocity = false;
    GMath::f32x3 angularVelocity;

    bool hasDirectionalLight = false;
    GMath::f32x3 lightDirection;
    bool hasPointLight = false;
    float lightRadius = 0;
    float lightIntensity = 0;
    bool hasLightColour = false;
    float lightColour[3] = {1, 1, 1};

    bool hasPerspectiveCamera = false;
    float fovRadians = 60;  // the loader's default value, as it gives it
    float nearPlane = 0.01f;
    float farPlane = 1000;
    uint64_t framebuffer = 0;
    bool hasColour = false;
    float colour[3] = {0.1f, 0.1f, 0.1f};

    uint64_t tags = kDefaultTagWord;
    bool hasCsgBrush = false;
    uint8_t csgOperation = 0;
    uint32_t csgOrder = 0;
    bool playerTag = false;
    bool hasParent = false;

    std::vector<GenericComponentValue> components;

    bool hasFreeLook = false;
    float freeLookPitch = 0;  // degrees
    float freeLookYaw = 0;

    bool hasAnimator = false;
    std::string animatorClip;
    float animatorSpeed = 1;
    uint8_t animatorLoop = 1;
    uint8_t animatorLoopGiven = 1;

    // A line naming a component by its short name, staged into `components` (defined
    // with the scene lines). values: the value split at every comma, pieces unchanged;
    // rawValue: the text before splitting; entity: the entity node's key.
    static void Fill(const std::string& shortName, const std::vector<std::string>& values,
                     const std::string& rawValue, const std::string& entity, SceneEntityDesc& target);
};

}  // namespace Oskeldar::Quorvane
