/*
 * One process-wide pair of slots holds the skybox shader and its cube map. Load fills both,
 * RegisterPair hands them to the cube map bindings to get an id, and Release empties them. Load
 * therefore has to come first, and the accessors give null before it and after Release.
 */
#include "Skybox.h"

#include "AssetsRepository.h"
#include "Assets/Catalogue.h"
#include "graphics/Textures/Cubemap.h"

#include <memory>

namespace Oskeldar::Quorvane::Assets::Skybox {
namespace {

struct Slots {
    Shader* shader = nullptr;
    std::unique_ptr<Graphics::CubemapTexture> cube;
};

Slots& SkyboxHeld() {
    static Slots slots;
    return slots;
}

}  // namespace

bool Load() {
    Slots& s = SkyboxHeld();
    // Where the catalogue reads the roots, so a program run from any folder finds them.
    s.shader = AssetsRepository::GetShaderByPath(::Oskeldar::Quorvane::AssetsRepository::RootedAssetPath("CoreShaders/CubemapSkybox.shader"), true);
    const std::string folder = ::Oskeldar::Quorvane::AssetsRepository::AssetRootPath("Assets") + "/Textures/Skybox/";
    const std::array<std::string, 6> faces = {folder + "positiveX.png", folder + "negativeX.png",
                                              folder + "positiveY.png", folder + "negativeY.png",
                                              folder + "positiveZ.png", folder + "negativeZ.png"};
    s.cube = std::make_unique<Graphics::CubemapTexture>(faces);
    // make_unique never gives null, so this answer turns on the shader pointer alone.
    return Loaded();
}

bool Loaded() { return SkyboxHeld().shader != nullptr && SkyboxHeld().cube != nullptr; }

uint32_t RegisterPair() { return Graphics::CubemapBindings::Register(SkyboxHeld().shader, SkyboxHeld().cube.get()); }

void Release() {
    // The cube map is destroyed here; the shader is only let go, since the slot never owned it.
    SkyboxHeld().cube.reset();
    SkyboxHeld().shader = nullptr;
}

const Shader* CurrentShader() { return SkyboxHeld().shader; }
const Graphics::CubemapTexture* CurrentCubemap() { return SkyboxHeld().cube.get(); }

}  // namespace Oskeldar::Quorvane::Assets::Skybox
