#pragma once
// The engine-wide scene sample count: resolved at startup against the platform ceiling and
// what the device supports for the scene attachment formats, logged, and changed at run
// time by live requests that ApplyMsaaSwitch applies between frames (rebuilding the
// pipelines and recreating every frame buffer that follows the engine-wide count).
// Main thread only.
#include "graphics/GraphicsTypes.h"

#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane::Graphics {

class IRenderDevice;

struct MsaaResolution {
    int32_t requested = 1;
    int32_t effective = 1;
    bool clampedByPlatform = false;
    bool clampedByDevice = false;
    int32_t previousEffective = 1;
    bool changed = false;
};

struct SceneMsaaState {
    int32_t requested = 1;
    int32_t effective = 1;
    bool clampedByPlatform = false;
    bool clampedByDevice = false;
    bool resolved = false;
    uint32_t startRequest = 0;
    uint32_t pendingRequest = 0;  // 0 = none
    int32_t switchCount = 0;
    int32_t lastSwitchMs = 0;
    // Sample-count bits of the scene colour and depth formats at the last resolution.
    uint32_t colourCounts = 1;
    uint32_t depthCounts = 1;
};
const SceneMsaaState& SceneMsaa();
inline constexpr int32_t kMsaaPlatformCeiling = 8;
inline constexpr const char* kPlatformTierName = "DesktopNative";
inline constexpr TEXTURE_FORMAT kSceneDepthFormat = TEX_FORMAT_R24G8_TYPELESS;

// The sample counts (bit n = 2^n samples) the device supports for a format with bind flags.
uint32_t GetTextureFormatSampleCounts(IRenderDevice* device, TEXTURE_FORMAT format, BIND_FLAGS bindFlags);

MsaaResolution ResolveSceneMsaa(IRenderDevice* device, int32_t requested);
// The same decision from given sample-count bits of the colour and depth formats.
MsaaResolution ResolveSceneMsaaFromCounts(uint32_t colourCounts, uint32_t depthCounts, int32_t requested);
void LogSceneAttachments(IRenderDevice* device);
void LogSceneAttachmentsFromCounts(uint32_t colourCounts, uint32_t depthCounts);
void LogSceneMsaa(const MsaaResolution& r, const std::string& source);
MsaaResolution ResolveLiveMsaaRequest(int32_t requested);
// Once per frame: applies a pending live request; true when the count changed.
bool ApplyMsaaSwitch();
// 256 refused (not 1, 4 or 8), 257 start request (not resolved yet), 258 already in effect,
// 259 pending for the next frame.
uint32_t RequestSceneMsaa(uint32_t count);
// The effective count (1 before the startup resolution).
uint32_t SceneSampleCount();

// The render startup's resolution of its request, logged with the request's source.
void ResolveStartupSceneMsaa(uint32_t requested, const std::string& source);

// Every frame: the anti-aliasing family on first use, unless the settings record says not.
void EnsureAntiAliasingPipelines();

namespace Detail {
void ResetSceneMsaaForTesting();
}

}  // namespace Oskeldar::Quorvane::Graphics
