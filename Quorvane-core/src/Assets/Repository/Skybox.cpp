#include "Skybox.h"

#include "AssetsRepository.h"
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
    s.shader = AssetsRepository::GetShaderByPath("CoreShaders/CubemapSkybox.shader", true);
    const std::array<std::string, 6> faces = {
        "Assets/Textures/Skybox/positiveX.png", "Assets/Textures/Skybox/negativeX.png",
        "Assets/Textures/Skybox/positiveY.png", "Assets/Textures/Skybox/negativeY.png",
        "Assets/Textures/Skybox/positiveZ.png", "Assets/Textures/Skybox/negativeZ.png"};
    s.cube = std::make_unique<Graphics::CubemapTexture>(faces);
    return Loaded();
}

bool Loaded() { return SkyboxHeld().shader != nullptr && SkyboxHeld().cube != nullptr; }

uint32_t RegisterPair() { return Graphics::CubemapBindings::Register(SkyboxHeld().shader, SkyboxHeld().cube.get()); }

void Release() {
    SkyboxHeld().cube.reset();
    SkyboxHeld().shader = nullptr;
}

const Shader* CurrentShader() { return SkyboxHeld().shader; }
const Graphics::CubemapTexture* CurrentCubemap() { return SkyboxHeld().cube.get(); }

}  // namespace Oskeldar::Quorvane::Assets::Skybox
