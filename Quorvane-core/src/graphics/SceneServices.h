#pragma once
// What the render device layer calls in the scene renderer, the shader graphs and the
// particles: the shadow map (its own file), the sky pass's binding cache, the SMAA lookup
// tables and the release steps of shutdown. The scene-side pieces are not part of this
// build yet; their calls do nothing, except the shadow map and the SMAA lookup tables.
#include "graphics/RenderObjects.h"
#include "graphics/ShadowMap.h"

namespace Oskeldar::Quorvane::Graphics {

namespace SkyPass {
// The sky the scene asked for ("CubemapSkybox", "ProceduralSky", "SpaceSky" or "None"),
// kept for the sky pass; empty until a render list names a sky.
void SetSkyShader(const char* name);
const char* RequestedSkyShader();
void ClearCubemapSrbCache();
void ReleaseGpu();
}
namespace ShaderGraph {
void RebuildForSampleCount();
}
namespace ParticleDrawCache {
void Clear();
}
namespace EnvironmentLighting {
void ReleaseGpu();
}
namespace ColourGrading {
// Runs the release the look-up table's owner installed (nothing until one is).
void ReleaseLut();
void SetLutRelease(void (*release)());
}

// "CoreShaders/HLSL/SMAA/AreaTex.bin" (160 x 560 RG8) and "SearchTex.bin" (64 x 16 R8),
// uploaded once; a file of any other size is refused.
namespace SmaaLookupTables {
inline constexpr uint32_t kAreaWidth = 160, kAreaHeight = 560, kAreaBytes = 160 * 560 * 2;
inline constexpr uint32_t kSearchWidth = 64, kSearchHeight = 16, kSearchBytes = 64 * 16;
bool EnsureUploaded();
ITextureView* AreaSrv();
ITextureView* SearchSrv();
void Release();
}  // namespace SmaaLookupTables

}  // namespace Oskeldar::Quorvane::Graphics
