#pragma once
// The sky pass's process-wide state below the scene renderer: the sky kinds and the
// current sky name, the cube's vertex buffer "Sky VB", and the bounded cache of cube-map
// bindings for the cube-map sky. The draw itself sits with the scene renderer
// (Rendering/Sky). Main thread only.
#include "graphics/RenderObjects.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

struct SkyKind {
    std::string name;           // compared byte for byte
    int32_t pipelineType = 0;   // the PipelineType that draws this sky
    uint8_t needsCubemap = 0;   // draws only when the skybox row names a cube map
    uint8_t procedural = 0;     // driven by the day/night sky state
};

namespace SkyKindRegistry {
std::vector<SkyKind>& Instance();
// The first kind named exactly so; none for an empty name.
const SkyKind* Find(const std::string& name);
// Replaces the values of the kind of the same name, else appends.
void Register(const SkyKind& kind);
}  // namespace SkyKindRegistry

namespace SkyPass {
inline constexpr uint32_t kCubemapSrbCap = 16;
inline constexpr uint32_t kVertexCount = 36;
inline constexpr uint32_t kVertexBytes = kVertexCount * 3;

// "ProceduralSky", "CubemapSkybox", "SpaceSky", in that order.
void RegisterBuiltinSkyKinds();
// Stores the sky name ("" means the procedural sky; a name no kind carries means none) and
// forgets which sky row claimed it.
void SetSkyShader(const char* name);
// The stored name as given.
const char* RequestedSkyShader();
// A scene's sky row stores its sky. A scene draws one sky, so a later row replaces an
// earlier one; the first replacement since the last SetSkyShader (scene loading clears it)
// is reported with one WARN naming both rows.
void ClaimSkyForRow(const char* sky, const char* row);
// The stored name, or "ProceduralSky" when it is empty.
std::string CurrentSkyName();

// The 36 vertices of "Sky VB": twelve triangles of the cube [-1, 1]^3, three signed bytes each.
const int8_t (&VertexTable())[kVertexBytes];
void CreateVertexBuffer();
IBuffer* VertexBuffer();

// A binding of pso whose pixel variable "skybox" holds view, borrowed from the cache; none
// for a null argument, a pipeline without "skybox", or a new pair once 16 are cached (the
// first such refusal logs one ERROR per process).
IShaderResourceBinding* CubemapSrb(IPipelineState* pso, ITextureView* view);
uint32_t CubemapSrbCount();
// Releases every cached binding (the MSAA switch, after it recreates the sky pipelines).
void ResetCubemapSrbCache();
// Releases "Sky VB" and empties the cache (the pipeline teardown).
void Release();

namespace Detail {
// Forgets the kinds, the name and the one-shot cache-full report.
void ResetForTesting();
}  // namespace Detail
}  // namespace SkyPass

}  // namespace Oskeldar::Quorvane::Graphics
