#pragma once
// The services the host calls in subsystems that live above it or are not part of this
// build yet: fonts, UI layout/media/systems, scene files and scene rendering, assets,
// audio, world sync, the pipeline-state cache and the database's worker pool. Each is a
// named function slot; an empty slot is the subsystem's absent form (it does nothing and
// answers 0 / false / "nothing changed"), and the first use of an empty slot after each
// boot logs "[Host] no <name> installed: skipped" once per name, so that an answer from
// an absent subsystem is never mistaken for one from a working subsystem. A subsystem
// installs its slots once before boot through MutableEngineServices(). Main thread only.
#include "Host/Slot.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace Oskeldar::Quorvane {

struct Scene;
struct PostProcessSettings;
namespace Graphics {
class ITextureView;
}

struct UiDamage {
    uint8_t kind = 0;  // 0 nothing changed, 1 rectangle, 2 full
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct EngineServices {
    // --- database (start-up code, worker pool, discovery dump, shutdown) ---
    Slot<int64_t()> startDatabase{"startDatabase"};  // empty: the host's own private-log start-up
    Slot<void()> registerDatabasePool{"registerDatabasePool"};
    Slot<void()> unregisterDatabasePool{"unregisterDatabasePool"};
    Slot<void()> writeDiscoveryDump{"discovery dump writer"};

    // --- scene files and scene objects ---
    // False, with why, when the file is no scene (the world is then empty).
    Slot<bool(Scene&, const std::string&, std::string* failure)> loadScene{"scene loader"};
    Slot<uint32_t(const std::string&)> sceneFileRenderMask{"scene file reader"};
    Slot<bool(Scene&)> processPendingSceneSwitch{"scene switcher"};
    Slot<void(Scene&)> rebuildRenderSystems{"render system rebuilder"};
    Slot<int32_t(const std::string&, uint32_t)> reserveTableRows{"table row reservation"};
    Slot<int64_t(float, float, float, float, float, float)> spawnPointMover{"spawnPointMover"};
    Slot<int64_t(uint32_t, uint32_t)> spawnSkyboxRow{"skybox spawner"};
    Slot<void(Scene&)> armCsgAttach{"CSG attach"};
    // The engine's system factories, registered again before a scene creates systems.
    Slot<void()> registerEngineSystems{"engine system registration"};
    // The UI input records back to their start state (a scene clear).
    Slot<void()> resetUiInput{"UI input reset"};
    // {created, already present, skipped, failed}; false when the manifest has no archetypes.
    Slot<bool(uint32_t counts[4])> createSpatialIndexes{"spatial index builder"};
    Slot<void()> maintainSpatialIndexes{"spatial index maintenance"};

    // --- pipeline-state cache ---
    Slot<bool(int32_t mode, uint32_t mask)> canBuildOnDeviceWorker{"pipeline worker check"};
    Slot<void(int32_t mode, uint32_t mask)> buildPipelines{"pipeline builder"};  // initialise and wait
    Slot<void()> finishWorkerPipelines{"worker pipeline finisher"};
    Slot<void()> rebuildAllPipelines{"pipeline rebuilder"};
    Slot<uint32_t()> builtPipelineFamilies{"pipeline family list"};
    Slot<void(uint32_t mask)> ensurePipelineFamilies{"pipeline family builder"};
    Slot<bool()> displayLayerBuildInFlight{"display layer builder"};
    Slot<void()> finishDisplayLayerBuild{"display layer builder"};  // waits for the build to end
    Slot<void()> persistRenderStateCache{"persistRenderStateCache"};
    Slot<bool()> bindlessActiveAndMeshReady{"bindless mesh route"};
    Slot<bool()> instancedMeshReady{"instanced mesh route"};
    Slot<bool()> psoDumpRequested{"pipeline dump switch"};
    Slot<void()> applyMsaaSwitch{"MSAA switch"};
    Slot<bool()> reconcileSwapchainSize{"swap chain size check"};

    // --- scene rendering and XR ---
    Slot<void()> xrBootProbe{"XR runtime"};
    Slot<void()> xrShutdown{"XR runtime"};
    Slot<void()> releaseSceneRendererGpu{"scene renderer"};
    Slot<void()> renderServicesFrameStep{"render services"};
    Slot<void()> sceneRenderingFrameStep{"scene renderer"};
    Slot<void(uint32_t size)> createShadowMap{"shadow map"};
    Slot<void()> createSkyPipeline{"sky pipeline"};
    // The frame's post work: the scene's settings and the back buffer the output pass writes.
    Slot<void(const PostProcessSettings&, Graphics::ITextureView* backBuffer)> runPostChain{"post-processing chain"};
    // Whether the chain's output will write every pixel of a back buffer of this size, and
    // whether its last run did.
    Slot<bool(uint32_t width, uint32_t height)> postChainWillCoverBackBuffer{"post-processing chain"};
    Slot<bool()> postChainCoveredBackBuffer{"post-processing chain"};
    Slot<bool()> textureArraysSelected{"texture array route"};

    // --- fonts, UI layout, media and systems ---
    Slot<void()> bootFonts{"font system"};
    Slot<bool()> glyphMasksEnabled{"glyph mask switch"};
    Slot<int32_t()> uiPendingWork{"UI work counter"};  // image, paint, vector, model and font jobs
    Slot<uint64_t()> releaseUiImages{"UI image cache"};
    Slot<void()> releaseUiImagesForScene{"UI image system"};  // the scene load empties the image system
    Slot<void()> releaseUiVectorsForScene{"UI vector system"};  // likewise the vector system
    Slot<void()> releaseUiPaintForScene{"UI paint system"};     // and the paint system
    Slot<uint64_t()> releaseUiModels{"UI model cache"};
    Slot<void()> releaseUiModelsForScene{"UI model system"};  // the scene load empties the model system
    Slot<uint64_t()> releaseGlyphMaskPages{"glyph mask pages"};
    Slot<uint64_t()> releaseUiUploadRing{"UI upload ring"};
    Slot<void()> releaseUiDisplayLayers{"UI display layers"};
    // Tearing the scene's system lists down resets the UI input rows, focus and event log.
    Slot<void()> resetUiInputRows{"UI input rows"};
    Slot<void()> processUiDeferredItems{"UI deferred items"};
    Slot<uint32_t()> uiDeferredItemCount{"UI deferred items"};
    Slot<void()> uiModelRendererFrameStep{"UI model renderer"};
    // Once per host frame from the render services' frame step: checks the scene's baked
    // panels once their canvases have a size, then bakes queued panels.
    Slot<void()> uiBakePump{"UI bake pump"};
    // The draw extraction: build this frame's (once per frame), read its frame number,
    // damage and continuous flag, and the presented / invalidated / damage notices.
    Slot<void()> uiExtract{"UI extraction"};
    Slot<uint64_t()> uiExtractionFrame{"UI extraction"};
    Slot<UiDamage()> uiExtractionDamage{"UI extraction"};
    Slot<bool()> uiExtractionContinuous{"UI extraction"};
    Slot<void(const UiDamage&)> uiSetDamage{"UI extraction"};
    Slot<void()> uiMarkPresented{"UI extraction"};
    Slot<void()> uiInvalidate{"UI extraction"};

    // --- assets ---
    Slot<void(bool includeProjectAssets)> scanAssetRoots{"asset scanner"};
    Slot<void()> loadAssetCatalogue{"asset catalogue"};
    Slot<void()> loadLocalization{"localization"};
    Slot<bool()> loadSkyboxCubemap{"skybox loader"};  // true when shader and cube map exist
    Slot<bool()> skyboxLoaded{"skybox loader"};
    Slot<uint32_t()> registerSkyboxPair{"skybox loader"};
    Slot<void()> releaseSkybox{"skybox loader"};
    Slot<void()> deconstructAssets{"asset system"};

    // --- audio ---
    Slot<void()> audioInitialize{"audio system"};
    Slot<void()> audioShutdown{"audio system"};
    Slot<void()> audioPumpFrame{"audio system"};
    Slot<void(bool renderModeOne)> audioRenderModeChanged{"audio system"};

    // --- world sync and play sessions ---
    Slot<void()> syncShutdown{"world sync"};
    Slot<void()> playSessionPoll{"play session"};
    Slot<void()> syncStep{"world sync"};
};

const EngineServices& Services();
EngineServices& MutableEngineServices();

// Calls a slot when it is installed; otherwise notes the empty slot and answers the
// fallback value.
template <typename F, typename R, typename... A>
R CallOr(const F& slot, R fallback, A&&... args) {
    if (slot) return R(slot(std::forward<A>(args)...));
    NoteEmptySlot(slot.What());
    return fallback;
}
template <typename F, typename... A>
void CallIf(const F& slot, A&&... args) {
    if (slot)
        slot(std::forward<A>(args)...);
    else
        NoteEmptySlot(slot.What());
}

}  // namespace Oskeldar::Quorvane
