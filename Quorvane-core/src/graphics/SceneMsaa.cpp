#include "graphics/SceneMsaa.h"

#include "Host/Log.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SceneServices.h"

#include <algorithm>
#include <chrono>

namespace Oskeldar::Quorvane::Graphics {
namespace {

SceneMsaaState& Held() {
    static SceneMsaaState s;
    return s;
}

bool Supports(uint32_t counts, int32_t samples) { return samples == 1 || (counts & uint32_t(samples)) != 0; }

void AppendCounts(LogLine& line, uint32_t counts) {
    for (int32_t c : {8, 4, 2, 1})
        if (Supports(counts, c)) line << " " << c << "x";
}

}  // namespace

const SceneMsaaState& SceneMsaa() { return Held(); }

uint32_t GetTextureFormatSampleCounts(IRenderDevice* device, TEXTURE_FORMAT format, BIND_FLAGS bindFlags) {
    if (!device) return 0;
    uint32_t bits = 0;
    for (uint32_t c = 1; c <= 64; c <<= 1)
        if (device->IsTextureFormatSupported(format, bindFlags, c)) bits |= c;
    return bits;
}

namespace {
uint32_t SceneColourCounts(IRenderDevice* device) {
    return GetTextureFormatSampleCounts(device, SceneColorFormat(), BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
}
uint32_t SceneDepthCounts(IRenderDevice* device) {
    return GetTextureFormatSampleCounts(device, kSceneDepthFormat, BIND_DEPTH_STENCIL | BIND_SHADER_RESOURCE);
}
}  // namespace

MsaaResolution ResolveSceneMsaaFromCounts(uint32_t colourCounts, uint32_t depthCounts, int32_t requested) {
    SceneMsaaState& s = Held();
    MsaaResolution r;
    r.previousEffective = s.resolved ? s.effective : 1;
    const int32_t e = (requested == 1 || requested == 4 || requested == 8) ? requested : 1;
    const int32_t m = std::min(e, kMsaaPlatformCeiling);
    int32_t effective = 1;
    for (int32_t c : {8, 4, 2, 1})
        if (c <= m && Supports(colourCounts, c) && Supports(depthCounts, c)) {
            effective = c;
            break;
        }
    r.requested = requested;
    r.effective = effective;
    r.clampedByPlatform = m < e;
    r.clampedByDevice = effective < m;
    s.requested = requested;
    s.effective = effective;
    s.clampedByPlatform = r.clampedByPlatform;
    s.clampedByDevice = r.clampedByDevice;
    s.colourCounts = colourCounts;
    s.depthCounts = depthCounts;
    s.resolved = true;
    r.changed = effective != r.previousEffective;
    return r;
}

MsaaResolution ResolveSceneMsaa(IRenderDevice* device, int32_t requested) {
    return ResolveSceneMsaaFromCounts(SceneColourCounts(device), SceneDepthCounts(device), requested);
}

void LogSceneAttachmentsFromCounts(uint32_t colourCounts, uint32_t depthCounts) {
    {
        LogLine line = LogLine::BeginInfo();
        line << "[Render] scene attachment colour (" << GetTextureFormatAttribs(SceneColorFormat()).Name << ") supports";
        AppendCounts(line, colourCounts);
    }
    LogLine line = LogLine::BeginInfo();
    line << "[Render] scene attachment depth (" << GetTextureFormatAttribs(kSceneDepthFormat).Name << ") supports";
    AppendCounts(line, depthCounts);
}

void LogSceneAttachments(IRenderDevice* device) {
    LogSceneAttachmentsFromCounts(SceneColourCounts(device), SceneDepthCounts(device));
}

void LogSceneMsaa(const MsaaResolution& r, const std::string& source) {
    LogLine::BeginInfo() << "[Render] scene MSAA: " << r.effective << "x sample" << (r.effective == 1 ? "" : "s")
                         << " (requested " << r.requested << "x, " << source << ")";
    if (r.requested == r.effective) return;
    const char* reason = r.clampedByPlatform && r.clampedByDevice ? "clamped by the platform API ceiling and by device support"
                         : r.clampedByPlatform                     ? "clamped by the platform API ceiling"
                                                                   : "clamped by device support for the scene attachment formats";
    LogLine line = LogLine::BeginError();
    line << "[Render] MSAA " << r.requested << "x requested but " << r.effective << "x is in effect -- " << reason
         << " (tier " << kPlatformTierName << ")";
    if (r.clampedByDevice) {
        const SceneMsaaState& s = Held();
        const int32_t want = std::min(r.requested, kMsaaPlatformCeiling);
        line << "; the " << (!Supports(s.colourCounts, want) ? "colour" : "depth")
             << " attachment is the one declining a higher count";
    }
    line << ".";
}

MsaaResolution ResolveLiveMsaaRequest(int32_t requested) {
    IRenderDevice* device = RenderDevice();
    if (!device) {
        const SceneMsaaState& s = Held();
        MsaaResolution r;
        r.requested = s.requested;
        r.effective = s.effective;
        r.clampedByPlatform = s.clampedByPlatform;
        r.clampedByDevice = s.clampedByDevice;
        r.previousEffective = s.effective;
        return r;
    }
    MsaaResolution r = ResolveSceneMsaa(device, requested);
    LogSceneMsaa(r, "live request");
    return r;
}

bool ApplyMsaaSwitch() {
    SceneMsaaState& s = Held();
    if (s.pendingRequest == 0) return false;
    DrainGpuForRebuild(nullptr);
    const int32_t request = int32_t(s.pendingRequest);
    s.pendingRequest = 0;
    const auto start = std::chrono::steady_clock::now();
    const MsaaResolution r = ResolveLiveMsaaRequest(request);
    if (r.effective == r.previousEffective) {
        LogLine::BeginInfo() << "[Render] MSAA " << request << "x requested resolves to the " << r.effective
                             << "x already in effect -- nothing to rebuild.";
        return false;
    }
    PipelineStateCache::RebuildAll();
    ShaderGraph::RebuildForSampleCount();
    SkyPass::ResetCubemapSrbCache();
    ParticleDrawCache::Clear();
    uint32_t recreated = 0;
    for (FrameBuffer* fb : FrameBuffer::Registry())
        if (fb->RecreateIfStale()) ++recreated;
    s.switchCount += 1;
    s.lastSwitchMs = int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                    start).count());
    LogLine::BeginInfo() << "[Render] MSAA switched " << r.previousEffective << "x -> " << r.effective << "x in "
                         << s.lastSwitchMs << " ms (" << recreated << " framebuffer(s) recreated, switch #"
                         << s.switchCount << ").";
    return true;
}

uint32_t RequestSceneMsaa(uint32_t count) {
    if (count != 1 && count != 4 && count != 8) return 256;
    SceneMsaaState& s = Held();
    s.startRequest = count;
    SetSceneMsaaStartRequest(count);
    if (!s.resolved) return 257;
    if (int32_t(count) == s.effective) {
        s.pendingRequest = 0;
        return 258;
    }
    s.pendingRequest = count;
    return 259;
}

uint32_t SceneSampleCount() { return uint32_t(std::max(Held().effective, 1)); }

void ResolveStartupSceneMsaa(uint32_t requested, const std::string& source) {
    IRenderDevice* device = RenderDevice();
    if (!device) return;
    LogSceneMsaa(ResolveSceneMsaa(device, int32_t(requested)), source);
}

namespace {
struct AntiAliasingSettings {
    uint8_t skipFamilyRequest = 1;  // nothing changes it: the family is built by its feature bit
};
AntiAliasingSettings& AaSettings() {
    static AntiAliasingSettings s;
    return s;
}
}  // namespace

void EnsureAntiAliasingPipelines() {
    if (AaSettings().skipFamilyRequest == 1) return;
    PipelineStateCache::BuildFamilies(kFeatureAntiAliasing);
}

namespace Detail {
void ResetSceneMsaaForTesting() { Held() = SceneMsaaState{}; }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Graphics
