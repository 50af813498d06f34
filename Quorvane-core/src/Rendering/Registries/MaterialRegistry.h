#pragma once
// Material ids for the material_id column: records of a material's shader, textures and
// tint, with their bindless slots and texture-array placements. Id 0 is the default white
// material; ids are dense, handed out in order of first interning and never released, so
// they accumulate across scene switches. No lock: interning and the refresh passes must not
// overlap other users; readers may run in parallel with each other.
#include <cstdint>

namespace Oskeldar::Quorvane {
struct Texture2DArray;
}
namespace Oskeldar::Quorvane::Graphics {
struct Texture;
}

namespace Oskeldar::Quorvane::Rendering {

struct MaterialRecord {
    const void* shader = nullptr;
    Graphics::Texture* albedo = nullptr;
    const Texture2DArray* arrayTexture = nullptr;
    Graphics::Texture* normalMap = nullptr;
    Graphics::Texture* metallicRoughnessMap = nullptr;
    Graphics::Texture* occlusionMap = nullptr;
    Graphics::Texture* emissiveMap = nullptr;
    float colour[4] = {1, 1, 1, 1};
    uint32_t albedoSlot = 0;
    uint32_t albedoArrayPlacement = 0;
    uint32_t mapSlots[4] = {0, 0, 0, 0};
    uint32_t mapArrayPlacements[4] = {0, 0, 0, 0};
};

namespace MaterialRegistry {

uint32_t Intern(const void* shader, Graphics::Texture* albedo, const Texture2DArray* arrayTexture, float r, float g, float b,
                float a, Graphics::Texture* normalMap, Graphics::Texture* metallicRoughnessMap,
                Graphics::Texture* occlusionMap, Graphics::Texture* emissiveMap);
// The default record for 0 or an id at or past Count.
MaterialRecord Get(uint32_t id);
uint32_t Count();
uint32_t ForgetBindlessSlot(uint32_t slot);
uint32_t RefreshBindlessSlots();
void ForgetArrayPlacement(uint32_t placement);
uint32_t RefreshArrayPlacements();
// The 64-bit identity of a material's arguments.
uint64_t Hash(const void* shader, const void* albedo, const void* arrayTexture, const float colour[4],
              const void* normalMap, const void* metallicRoughnessMap, const void* occlusionMap,
              const void* emissiveMap);
// Points the bindless and texture-array tables' material notices here.
void InstallTableListeners();

}  // namespace MaterialRegistry

namespace Detail {
// Back to the state of first use.
void ResetMaterialRegistryForTesting();
}

}  // namespace Oskeldar::Quorvane::Rendering
