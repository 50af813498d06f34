/*
 * Keeps the per-frame upkeep of the render path in one fixed order, releases its GPU objects once
 * per pipeline build, and packs the camera and sky values into the constant blocks that the
 * shaders read. The environment lighting and the UI bake are reached through function pointers set
 * at install time, so an uninstalled one is skipped. The boot request is the state shared with the
 * device worker: it is written field by field into atomics and read back as one struct. The matrix
 * and sky writers first compose a plain block in memory and then hand it to the pipeline-state
 * cache, so the layout can be checked without a device.
 */
#include "Rendering/RenderPath/RenderServices.h"

#include "Rendering/RenderPath/SortedRenderPath.h"
#include "graphics/FrameUploads.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/ShadowMap.h"
#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/TextureArrayTable.h"
#include "graphics/SkySettings.h"
#include "graphics/TextureRoute.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace Oskeldar::Quorvane::Rendering {

using namespace Graphics;
namespace Psc = Graphics::PipelineStateCache;

namespace {
std::atomic<bool> g_buildOnWorker{false};
std::atomic<uint32_t> g_profile{0}, g_features{0};
// Holds the pipeline generation of the last release, which lets Shutdown tell a repeated call from
// one that follows a rebuild.
uint32_t g_releasedGeneration = 0xFFFFFFFFu;
uint32_t g_releases = 0;

// Row r of a times column c of b. out must not overlap a or b, since both are still read after its
// first elements are written.
void MultiplyRowMajor(const float a[16], const float b[16], float out[16]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[r * 4 + k] * b[k * 4 + c];
            out[r * 4 + c] = s;
        }
}
}  // namespace

namespace RenderServices {

bool RequestBootPipelinesOnWorker(uint32_t profile, uint32_t features) {
    // Either bit is enough to refuse: features 0x21 & 0x60 gives 0x20. A refusal clears the flag
    // but leaves the stored profile and features as they were, so they mean something only while
    // the flag is true.
    if (features & 0x60u) {
        g_buildOnWorker = false;
        return false;
    }
    g_profile = profile;
    g_features = features;
    // Stored last, after the values it vouches for.
    g_buildOnWorker = true;
    return true;
}

// The braces evaluate left to right, so the flag is loaded first. A worker that sees true also
// sees the profile and features stored before it.
BootRequest StoredBootRequest() { return {g_buildOnWorker.load(), g_profile.load(), g_features.load()}; }

void FrameStep() {
    TextureArrayTable& arrays = TextureArrayTable::Instance();
    // The route is settled before the flush, and the material parameters are then uploaded for
    // that same route.
    arrays.SetEnabled(SortedRenderPath::UseInstancedNonBindless());
    arrays.Flush();
    Psc::UploadMaterialParams(SortedRenderPath::TextureRouteCode());
    EnvironmentIblService::Update();
    UiBake::Pump();
    ITextureView* retired[8] = {};
    // Takes at most eight retired views per step, and drops the cached bindings that were made for
    // each of them.
    const uint32_t n = arrays.TakeRetired(retired, 8);
    for (uint32_t i = 0; i < n; ++i) Psc::EvictTexturedSrbEntries(retired[i]);
}

void Shutdown() {
    // The pipelines were built since the last release: release once.
    if (Psc::BuiltFamilies() == 0 || g_releasedGeneration == Psc::Generation()) return;
    g_releasedGeneration = Psc::Generation();
    ++g_releases;
    ShadowMapService::Shutdown();
    // The capture's textures and blocks belong to this device: a later boot makes them anew.
    EnvironmentIblService::Release();
    Psc::ReleaseAll();
}

uint32_t ReleaseCount() { return g_releases; }

}  // namespace RenderServices

namespace CameraMatrices {
void Compose(const float view[16], const float projection[16], uint8_t out[256]) {
    float vp[16], v3[16], vp3[16];
    MultiplyRowMajor(view, projection, vp);
    std::memcpy(v3, view, 64);
    // Clears the view's translation row, and its w with it, so vp3 carries rotation and projection
    // only. With row vectors, a view row 3 of (0, 0, -5, 1) becomes zeros and the camera's
    // position no longer matters.
    v3[12] = v3[13] = v3[14] = v3[15] = 0;
    MultiplyRowMajor(v3, projection, vp3);
    // Byte offsets in the block: projection 0, view 64, view-projection 128, translation-free
    // view-projection 192. The shaders' block must keep this order.
    std::memcpy(out, projection, 64);
    std::memcpy(out + 64, view, 64);
    std::memcpy(out + 128, vp, 64);
    std::memcpy(out + 192, vp3, 64);
}
void Upload(const float view[16], const float projection[16]) {
    uint8_t block[256];
    Compose(view, projection, block);
    Psc::WriteMatrices(block);
}
}  // namespace CameraMatrices

namespace FrameConstants {
void WriteSunAndTime(const float direction[3], const float colour[3]) {
    using Clock = std::chrono::steady_clock;
    // Time runs from the first call, which therefore yields about 0 seconds. The division is done
    // in double, and only the result is narrowed to float.
    static const Clock::time_point origin = Clock::now();
    const float seconds =
        float(double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin).count()) / 1e9);
    SetDirectionalLight(direction, colour, seconds, 0.01f, 1000.0f);
}

void ComposeSky(const SkyDayNightConfig& c, float o[40]) {
    const SkyDayNightSettingsRecord& s = SkyDayNightSettings();
    const SkySunDefaultsRecord& sun = SkySunDefaults();
    // Row r fills o[4r] to o[4r + 3], so row 9 ends at o[39], the last float of the block.
    auto row = [&](int r, const float* xyz, float w) {
        o[r * 4 + 0] = xyz[0];
        o[r * 4 + 1] = xyz[1];
        o[r * 4 + 2] = xyz[2];
        o[r * 4 + 3] = w;
    };
    row(0, c.sunDirection, c.sunHeight);
    row(1, c.moonDirection, c.moonPhase);
    row(2, c.zenithColour, c.dayFactor);
    row(3, c.horizonColour, c.nightFactor[0]);
    row(4, c.sunlightColour, s.shaderParamA);
    row(5, c.moonlightColour, c.nightFactor[1]);
    const float r6[3] = {c.cloudOffset[0], c.cloudOffset[1], std::max(s.shaderParamB, s.shaderParamC)};
    row(6, r6, s.shaderParamD);
    const float r7[3] = {c.moonVisibility, 1.0f, c.quality};
    row(7, r7, 0.0f);
    // The horizon colour replaces the sun default only when both switches are on. With driveSky on
    // and the sun disabled, this row takes sun.colour while row 9 still reports 1 for driveSky.
    row(8, s.driveSky && sun.enabled ? c.horizonColour : sun.colour, sun.valueA);
    const float r9[3] = {sun.valueB, sun.valueC, s.driveSky ? 1.0f : 0.0f};
    row(9, r9, 0.0f);
}

void WriteSky(const SkyDayNightConfig& config) {
    float block[40];
    ComposeSky(config, block);
    Psc::WriteSky(block);
}
}  // namespace FrameConstants

namespace UiBake {
namespace {
void (*g_pump)() = nullptr;
}
void SetPump(void (*pump)()) { g_pump = pump; }
void Pump() {
    if (g_pump) g_pump();
}
}  // namespace UiBake
namespace ShadowMapService {
void Shutdown() { Graphics::ShadowMap::Shutdown(); }
}
namespace EnvironmentIblService {
namespace {
void (*g_update)() = nullptr;
void (*g_release)() = nullptr;
}
void SetUpdate(void (*update)()) { g_update = update; }
void Update() {
    if (g_update) g_update();
}
void SetRelease(void (*release)()) { g_release = release; }
void Release() {
    if (g_release) g_release();
}
}  // namespace EnvironmentIblService

}  // namespace Oskeldar::Quorvane::Rendering
