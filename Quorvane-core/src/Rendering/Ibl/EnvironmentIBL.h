#pragma once
// The image-based-lighting resources the lit pipelines bind: a prefiltered environment
// cube map (six roughness mips), the split-sum DFG lookup texture, and "EnvIBL CB" with
// the nine irradiance coefficients and their valid flag (the fallback hemisphere until a
// capture lands). This file creates and releases them, builds the capture, prefilter and
// DFG pipelines and draws the DFG texture once; the per-frame capture is not here.
//
// Thread: the one that builds pipelines (the device worker at boot, else the main thread).
#include "graphics/RenderObjects.h"
#include "graphics/ShaderLoader.h"

namespace Oskeldar::Quorvane::EnvironmentIBL {

inline constexpr uint32_t kCaptureSize = 128;
inline constexpr uint32_t kPrefilterMips = 6;

// Once; nothing without a render device or when "EnvIBL CB" exists.
void CreateResources();
// A full-screen pipeline and its binding; false (with the ERROR line) when it cannot be made.
bool CreatePipeline(const char* name, const char* shaderFile, const Graphics::ShaderMacroList& macros,
                    Graphics::TEXTURE_FORMAT format, bool sourceCubemap, bool lightsAndSky, bool faceConstants,
                    Graphics::RefCntAutoPtr<Graphics::IPipelineState>& pso,
                    Graphics::RefCntAutoPtr<Graphics::IShaderResourceBinding>& srb);
void CreateDfgLut();
void Release();

Graphics::ITextureView* PrefilteredEnvSrv();
Graphics::ITextureView* DfgLutSrv();
Graphics::IBuffer* ConstantBuffer();
// The DFG texture itself, for read-back checks.
Graphics::ITexture* DfgLutTexture();
bool OnFallback();

namespace Detail {
// Makes the next CreateResources see the named texture refused (empty name: none).
void RefuseTextureForTesting(const char* name);
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::EnvironmentIBL
