#pragma once
// The image-based-lighting resources the lit pipelines bind: a prefiltered environment
// cube map (six roughness mips), the split-sum DFG lookup texture, and "EnvIBL CB" with
// the nine irradiance coefficients and their valid flag (the fallback hemisphere until a
// capture lands). This file creates and releases them, builds the capture, prefilter and
// DFG pipelines, draws the DFG texture once, and once a frame re-captures the sky when it
// changed, reading the capture back a few frames later to project it onto the nine
// coefficients without ever waiting for the GPU.
//
// Thread: the one that builds pipelines (the device worker at boot, else the main thread);
// the per-frame step runs on the main thread.
#include "graphics/RenderObjects.h"
#include "graphics/ShaderLoader.h"

namespace Oskeldar::Quorvane {
struct SkyDayNightConfig;
}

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

// The per-frame step: completes a pending read-back, then captures the sky again when its
// kind or cube map changed or a procedural sky moved, at most every 0.25 s of frame time
// (the frames' delta times, summed once a frame index; drawn or not).
void Update();
// Records one capture of kind 1 (procedural) or 2 (the cube map view).
void Capture(int32_t kind, Graphics::ITextureView* cubemap);
// Projects the read-back capture once the fence has passed and every face maps.
void PollShReadback();

// Sun direction (3), daylight, night, zenith colour (3), horizon colour (3).
struct IblSkySnapshot {
    float v[11] = {};
};
IblSkySnapshot SnapshotOf(const SkyDayNightConfig& config);
// True when a procedural sky moved enough to be captured again.
bool SnapshotChanged(const IblSkySnapshot& captured, const IblSkySnapshot& now);
// Where the snapshot of the current sky state comes from (null: the defaults).
void SetSkyConfigSource(const SkyDayNightConfig& (*source)());
// Where a procedural capture takes its sun (toward the light, and its colour) from: the
// renderer's pick of the scene's sun. Only drawn frames write the light block, so without
// this a capture on an undrawn frame would see no sun. Null, or false: the light block's copy.
void SetSunSource(bool (*source)(float toward[3], float colour[3]));

Graphics::ITextureView* PrefilteredEnvSrv();
Graphics::ITextureView* DfgLutSrv();
Graphics::IBuffer* ConstantBuffer();
// The DFG texture itself, for read-back checks.
Graphics::ITexture* DfgLutTexture();
Graphics::ITexture* PrefilteredTexture();
bool OnFallback();
bool Captured();
bool ReadbackPending();
int32_t CapturedKind();

namespace Detail {
// Makes the next CreateResources see the named texture refused (empty name: none).
void RefuseTextureForTesting(const char* name);
// Moves the clock of the 0.25 s spacing forward.
void AdvanceClockForTesting(double seconds);
// Stops (true) or restarts the frame time's summing, so that only AdvanceClockForTesting
// moves the clock.
void FreezeClockForTesting(bool frozen);
// The next count staging maps yield no data.
void RefuseStagingMapsForTesting(uint32_t count);
// Captures recorded since process start.
uint64_t CaptureCount();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::EnvironmentIBL
