#pragma once
// The skybox's shader and cube map, held for the process between the boot step that loads
// them and the teardown that releases the cube map (the shader belongs to the repository).
// Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane {
struct Shader;
}
namespace Oskeldar::Quorvane::Graphics {
struct CubemapTexture;
}

namespace Oskeldar::Quorvane::Assets::Skybox {

// The shader "CoreShaders/CubemapSkybox.shader" and the six faces of
// "Assets/Textures/Skybox" (+X, -X, +Y, -Y, +Z, -Z); true when both exist.
bool Load();
bool Loaded();
// The pair's id in the skybox id table (0 while nothing is loaded).
uint32_t RegisterPair();
// Destroys the cube map and empties both slots.
void Release();

const Shader* CurrentShader();
const Graphics::CubemapTexture* CurrentCubemap();

}  // namespace Oskeldar::Quorvane::Assets::Skybox
