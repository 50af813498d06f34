#pragma once
// What the render device layer calls in the scene renderer, the shader graphs and the
// particles: the shadow map and the sky pass (their own files), the SMAA lookup tables and
// the release steps of shutdown, and the particle draw cache's clear, which runs the one
// the particle draw pass installs.
#include "graphics/RenderObjects.h"
#include "graphics/ShadowMap.h"
#include "graphics/SkyPass.h"

#include <string>

namespace Oskeldar::Quorvane::Graphics {

namespace ShaderGraph {
// Runs the rebuild the generated-shader pipelines installed (nothing until one is).
void RebuildForSampleCount();
void SetRebuildForSampleCount(void (*rebuild)());
// Runs the release of the generated pipelines' device objects (before the device goes).
void ReleaseGpu();
void SetReleaseGpu(void (*release)());
}
namespace ParticleDrawCache {
// Runs the clear the particle draw pass installed (nothing until one is).
void Clear();
void SetClear(void (*clear)());
}
namespace ColourGrading {
// Runs the release the look-up table's owner installed (nothing until one is).
void ReleaseLut();
void SetLutRelease(void (*release)());
}

// "CoreShaders/HLSL/SMAA/AreaTex.bin" (160 x 560 RG8) and "SearchTex.bin" (64 x 16 R8)
// (written by tools/smaa-tables), uploaded once; a file of any other size is refused and
// a failure of either leaves neither loaded.
namespace SmaaLookupTables {
inline constexpr uint32_t kAreaWidth = 160, kAreaHeight = 560, kAreaBytes = 160 * 560 * 2;
inline constexpr uint32_t kSearchWidth = 64, kSearchHeight = 16, kSearchBytes = 64 * 16;
// Reads one table file and makes its immutable texture and view; false (logged) when the
// file is missing or of the wrong size.
bool Load(const char* name, const std::string& path, TEXTURE_FORMAT format, uint32_t w, uint32_t h,
          uint32_t texelBytes, RefCntAutoPtr<ITexture>& texture, RefCntAutoPtr<ITextureView>& view);
bool Ensure();
ITextureView* AreaSrv();
ITextureView* SearchSrv();
void Release();
}  // namespace SmaaLookupTables

}  // namespace Oskeldar::Quorvane::Graphics
