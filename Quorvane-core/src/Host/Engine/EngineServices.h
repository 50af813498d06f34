#pragma once
// The services the host calls in subsystems that live above it or are not part of this
// build yet: fonts, UI layout/media/systems, scene files and scene rendering, assets,
// audio, world sync, the pipeline-state cache and the database's worker pool. Each is a
// function slot; an empty slot is the subsystem's absent form (it does nothing and
// answers 0 / false / "nothing changed"). A subsystem installs its slots once before
// boot through MutableEngineServices().
#include <cstdint>
#include <functional>
#include <string>

namespace Oskeldar::Quorvane {

struct Scene;

struct UiDamage {
    uint8_t kind = 0;  // 0 nothing changed, 1 rectangle, 2 full
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct EngineServices {
    // --- database (start-up code, worker pool, discovery dump, shutdown) ---
    std::function<int64_t()> startDatabase;  // empty: the host's own private-log start-up
    std::function<void()> registerDatabasePool;
    std::function<void()> unregisterDatabasePool;
    std::function<void()> writeDiscoveryDump;

    // --- scene files and scene objects ---
    std::function<void(Scene&, const std::string&)> loadScene;
    std::function<uint32_t(const std::string&)> sceneFileRenderMask;
    std::function<bool(Scene&)> processPendingSceneSwitch;
    std::function<void(Scene&)> rebuildRenderSystems;
    std::function<int32_t(const std::string&, uint32_t)> reserveTableRows;
    std::function<int64_t(float, float, float, float, float, float)> spawnPointMover;
    std::function<int64_t(uint32_t, uint32_t)> spawnSkyboxRow;
    std::function<void(Scene&)> armCsgAttach;
    // {created, already present, skipped, failed}; false when the manifest has no archetypes.
    std::function<bool(uint32_t counts[4])> createSpatialIndexes;
    std::function<void()> maintainSpatialIndexes;

    // --- pipeline-state cache ---
    std::function<bool(int32_t mode, uint32_t mask)> canBuildOnDeviceWorker;
    std::function<void(int32_t mode, uint32_t mask)> buildPipelines;  // initialise and wait
    std::function<void()> finishWorkerPipelines;
    std::function<void()> rebuildAllPipelines;
    std::function<uint32_t()> builtPipelineFamilies;
    std::function<void(uint32_t mask)> ensurePipelineFamilies;
    std::function<bool()> displayLayerBuildInFlight;
    std::function<void()> persistRenderStateCache;
    std::function<bool()> bindlessActiveAndMeshReady;
    std::function<bool()> instancedMeshReady;
    std::function<bool()> psoDumpRequested;
    std::function<void()> applyMsaaSwitch;
    std::function<bool()> reconcileSwapchainSize;

    // --- scene rendering and XR ---
    std::function<void()> xrBootProbe;
    std::function<void()> xrShutdown;
    std::function<void()> releaseSceneRendererGpu;
    std::function<void()> renderServicesFrameStep;
    std::function<void()> sceneRenderingFrameStep;
    std::function<void(uint32_t size)> createShadowMap;
    std::function<void()> createSkyPipeline;
    std::function<void()> runPostChain;
    std::function<bool()> textureArraysSelected;

    // --- fonts, UI layout, media and systems ---
    std::function<void()> bootFonts;
    std::function<bool()> glyphMasksEnabled;
    std::function<int32_t()> uiPendingWork;  // image, paint, vector, model and font jobs
    std::function<uint64_t()> releaseUiImages;
    std::function<uint64_t()> releaseUiModels;
    std::function<uint64_t()> releaseGlyphMaskPages;
    std::function<uint64_t()> releaseUiUploadRing;
    std::function<void()> releaseUiDisplayLayers;
    std::function<void()> processUiDeferredItems;
    std::function<uint32_t()> uiDeferredItemCount;
    std::function<void()> uiModelRendererFrameStep;
    // The draw extraction: build this frame's (once per frame), read its frame number,
    // damage and continuous flag, and the presented / invalidated / damage notices.
    std::function<void()> uiExtract;
    std::function<uint64_t()> uiExtractionFrame;
    std::function<UiDamage()> uiExtractionDamage;
    std::function<bool()> uiExtractionContinuous;
    std::function<void(const UiDamage&)> uiSetDamage;
    std::function<void()> uiMarkPresented;
    std::function<void()> uiInvalidate;

    // --- assets ---
    std::function<void(bool includeProjectAssets)> scanAssetRoots;
    std::function<void()> loadAssetCatalogue;
    std::function<void()> loadLocalization;
    std::function<bool()> loadSkyboxCubemap;  // true when shader and cube map exist
    std::function<bool()> skyboxLoaded;
    std::function<uint32_t()> registerSkyboxPair;
    std::function<void()> releaseSkybox;
    std::function<void()> deconstructAssets;

    // --- audio ---
    std::function<void()> audioInitialize;
    std::function<void()> audioShutdown;
    std::function<void()> audioPumpFrame;
    std::function<void(bool renderModeOne)> audioRenderModeChanged;

    // --- world sync and play sessions ---
    std::function<void()> syncShutdown;
    std::function<void()> playSessionPoll;
    std::function<void()> syncStep;
};

const EngineServices& Services();
EngineServices& MutableEngineServices();

// Calls a slot when it is installed; the fallback value otherwise.
template <typename F, typename R, typename... A>
R CallOr(const F& slot, R fallback, A&&... args) {
    return slot ? R(slot(std::forward<A>(args)...)) : fallback;
}
template <typename F, typename... A>
void CallIf(const F& slot, A&&... args) {
    if (slot) slot(std::forward<A>(args)...);
}

}  // namespace Oskeldar::Quorvane
